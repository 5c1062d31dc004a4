// The native pixel optimiser: after the link has written a program into its phase buffers, it folds export
// moves, removes dead code and repeated exports, merges split channel writes and, with the post-optimisation
// setting, works across phases, eliminates moves and merges and packs pass-through fetch slots. Every rewrite
// keeps the program's results; a rule that cannot be met leaves the words unchanged. OptimizeRemoved instructions are
// marked with the removed opcode and dropped by the final compaction.
#include <algorithm>
#include <bit>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kProgramLimit = 192; // instructions in all phases together
constexpr uint32_t kOptimizeTemps = 32;
constexpr uint32_t kTextureResults = 32;
constexpr uint32_t kConstantSlots = 64;
constexpr uint32_t kOptimizeAllChannels = 0xF;
constexpr uint32_t kNoIndex = 0xFFFFFFFF;
// Word0 bits 13 to 24: format fix-up, export, saturate, shift, result negation, auxiliary flag, source 0 modifier.
constexpr uint32_t kFetchPlainBits = 0x01FFE000;
// Word0 bits 0 to 12: destination select, pass-through, destination format and write mask.
constexpr uint32_t kDestinationBits = 0x1FFF;
constexpr uint32_t kOptimizeTempHighBit = 0x80000000;
// ScaleControl bits 19 to 21 within the field.
constexpr uint32_t kOptimizeScaleLowBits = 7;
constexpr uint32_t kScaleRefused = 255;
// Temporaries a shared fetch group may collect into.
constexpr uint32_t kGroupTemps = 16;

// The native slot the link gave Direct3D constant n, or PS_CONST_SLOT_NONE when it has none.
uint32_t NativeSlotOfConstant(const PS_COMPILE_STATE* state, uint32_t n) {
    const PS_CONST_ENTRY& e = state->ConstLayout.Entries[PS_DRIVER_CONSTANTS + n];
    return (e.Flags & PS_CONST_ENTRY_ALLOCATED) != 0 && e.Slot < PS_CONST_SLOTS ? e.Slot : PS_CONST_SLOT_NONE;
}

uint32_t OptimizeF(const NATIVE_PS_INSTR& i, PS_FIELD f) {
    return GetPsField(i, f);
}
void OptimizePut(NATIVE_PS_INSTR& i, PS_FIELD f, uint32_t v) {
    SetPsField(i, f, v);
}
uint32_t OptimizeOp(const NATIVE_PS_INSTR& i) {
    return OptimizeF(i, PS_OPCODE);
}
bool OptimizeRemoved(const NATIVE_PS_INSTR& i) {
    return OptimizeOp(i) == NPS_REMOVED;
}
void OptimizeRemove(NATIVE_PS_INSTR& i) {
    OptimizePut(i, PS_OPCODE, NPS_REMOVED);
}
bool IsFetch(const NATIVE_PS_INSTR& i) {
    return (OptimizeF(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0;
}
uint32_t FetchSlot(const NATIVE_PS_INSTR& i) {
    return OptimizeF(i, PS_DST_SEL) & 0x1F;
}
bool IsPassThrough(const NATIVE_PS_INSTR& i) {
    return IsFetch(i) && OptimizeF(i, PS_PASS_THROUGH) != 0;
}
bool OptimizeWritesTemp(const NATIVE_PS_INSTR& i) {
    return OptimizeF(i, PS_DST_SEL) < PS_DSTSEL_COLOR;
}
uint32_t OptimizeDstTemp(const NATIVE_PS_INSTR& i) {
    return OptimizeF(i, PS_DST_SEL) | OptimizeF(i, PS_DST_TEMP_HIGH) << 4;
}
bool OptimizeWrites(const NATIVE_PS_INSTR& i, uint32_t temp) {
    return OptimizeWritesTemp(i) && OptimizeDstTemp(i) == temp;
}
uint32_t OptimizeMask(const NATIVE_PS_INSTR& i) {
    return OptimizeF(i, PS_WRITE_MASK);
}
bool OptimizeOpReads(uint32_t op, uint32_t k) {
    return (NATIVE_OPCODE_OPERANDS[op & 31] >> k & 1) != 0;
}
bool OptimizePerChannel(uint32_t op) {
    return op < PS_NATIVE_TRAIT_OPCODES && (NATIVE_OPCODE_TRAITS[op] & PS_TRAIT_PER_CHANNEL) != 0;
}
uint32_t SrcSel(const NATIVE_PS_INSTR& i, uint32_t k) {
    return OptimizeF(i, PS_SRC_SEL[k]);
}
bool OptimizeSrcIsTemp(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (SrcSel(i, k) & 0x70) == PS_SEL_TEMP;
}
uint32_t OptimizeSrcTemp(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (SrcSel(i, k) & 0xF) | OptimizeF(i, PS_SRC_TEMP_HIGH[k]) << 4;
}
bool OptimizeSrcReadsTemp(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t temp) {
    return OptimizeSrcIsTemp(i, k) && OptimizeSrcTemp(i, k) == temp;
}
bool SrcIsTexture(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (SrcSel(i, k) & 0x60) == PS_SEL_TEXTURE;
}
uint32_t OptimizeSwz(const NATIVE_PS_INSTR& i, uint32_t k) {
    return OptimizeF(i, PS_SRC_SWIZZLE[k]);
}
uint32_t Slot(uint32_t swizzle, uint32_t slot) {
    return swizzle >> (2 * slot) & 3;
}
bool OptimizeCoIssued(const NATIVE_PS_INSTR& i) {
    return OptimizeF(i, PS_ALPHA_COISSUE) != 0;
}
uint32_t ScaleBits(const NATIVE_PS_INSTR& i) {
    return OptimizeF(i, PS_SCALE_CONTROL) & kOptimizeScaleLowBits;
}
int32_t Log2OfCode(uint32_t code) {
    return SCALE_CODE_LOG2[code & 7];
}
// A composed exponent is encodable when a defined shift code expresses it (÷8 to ×8).
bool ExponentFits(int32_t e) {
    return e >= -3 && e <= 3;
}
uint32_t CodeOfExponent(int32_t e) {
    return static_cast<uint32_t>(e) & 7;
}

// The result slots whose selectors matter for source k of a reduction (channel masks), per opcode 5 to 11.
constexpr uint8_t kReductionSlots[7][3] = {
    {0x7, 0x7, 0x0}, // 5 DP3
    {0x5, 0x7, 0x1}, // 6
    {0xF, 0xF, 0x0}, // 7 DP4
    {0x5, 0xF, 0x5}, // 8
    {0x5, 0x5, 0x1}, // 9
    {0x5, 0xF, 0x5}, // 10
    {0x5, 0xF, 0x5}, // 11 (source 0 all channels unless of format 1)
};

// The channels of source k's register the instruction reads: the selectors of the slots that matter, and for a
// co-issued instruction channel A when the A part names this source.
uint32_t OptimizeChannelsRead(const NATIVE_PS_INSTR& i, uint32_t k) {
    const uint32_t op = OptimizeOp(i);
    if (op >= NPS_RESERVED_28)
        return 0;
    // A co-issued alpha part reads channel A of the register any of the three A slots names, whatever
    // position that is and whether or not the opcode reads the position holding the slot.
    uint32_t alpha = 0;
    if (OptimizeCoIssued(i) && (OptimizeMask(i) & PS_MASK_A) != 0)
        for (uint32_t j = 0; j < 3; ++j)
            if (Slot(OptimizeSwz(i, j), 3) == k)
                alpha = PS_MASK_A;
    if (!OptimizeOpReads(op, k))
        return alpha;
    uint32_t slots = OptimizeMask(i);
    if (op >= NPS_DP3 && op <= NPS_DP2ADD) {
        slots = kReductionSlots[op - NPS_DP3][k];
        if (op == NPS_DP2ADD && k == 0 && OptimizeF(i, PS_SRC0_FORMAT) != 1)
            slots = kOptimizeAllChannels;
    }
    const uint32_t swz = OptimizeSwz(i, k);
    uint32_t read = 0;
    if (OptimizeCoIssued(i)) {
        for (uint32_t s = 0; s < 3; ++s)
            if ((slots >> s & 1) != 0)
                read |= 1u << Slot(swz, s);
        return read | alpha;
    }
    for (uint32_t s = 0; s < 4; ++s)
        if ((slots >> s & 1) != 0)
            read |= 1u << Slot(swz, s);
    return read;
}

// The channels of `temp` the instruction reads through any source its opcode reads.
uint32_t OptimizeTempChannelsRead(const NATIVE_PS_INSTR& i, uint32_t temp) {
    uint32_t read = 0;
    for (uint32_t k = 0; k < 3; ++k)
        if (OptimizeSrcReadsTemp(i, k, temp))
            read |= OptimizeChannelsRead(i, k);
    return read;
}

// The channels of texture-result register n the instruction reads.
uint32_t TextureChannelsRead(const NATIVE_PS_INSTR& i, uint32_t n) {
    uint32_t read = 0;
    for (uint32_t k = 0; k < 3; ++k)
        if (SrcIsTexture(i, k) && (SrcSel(i, k) & 0x1F) == n)
            read |= OptimizeChannelsRead(i, k);
    return read;
}

// Physical channels B and R of a two-channel register; each holds a pair of logical channels.
constexpr uint32_t kPairMask = PS_MASK_B | PS_MASK_R;

// The logical channels a set of physical channels of a two-channel register stands for: B or G the pair B, G;
// R or A the pair R, A.
uint32_t PairChannels(uint32_t physical) {
    return ((physical & (PS_MASK_B | PS_MASK_G)) != 0 ? PS_MASK_B | PS_MASK_G : 0) |
           ((physical & (PS_MASK_R | PS_MASK_A)) != 0 ? PS_MASK_R | PS_MASK_A : 0);
}

// The logical channels source k reads: its channels, widened to whole pairs for a two-channel source.
uint32_t LogicalChannelsRead(const NATIVE_PS_INSTR& i, uint32_t k) {
    const uint32_t read = OptimizeChannelsRead(i, k);
    return OptimizeF(i, PS_SRC_FORMAT[k]) == 1 ? PairChannels(read) : read;
}

// Whether channels `mask` of `temp` written before instruction `from` reach the end of the phase.
bool ChannelsReachEnd(const NATIVE_PS_INSTR* code, uint32_t from, uint32_t count, uint32_t temp, uint32_t mask) {
    for (uint32_t j = from; j < count && mask != 0; ++j)
        if (!OptimizeRemoved(code[j]) && OptimizeWrites(code[j], temp))
            mask &= ~OptimizeMask(code[j]);
    return mask != 0;
}

// Whether an instruction in [first, end), other than `skip`, reads channels `mask` of `temp` before they are
// overwritten.
bool TempReadFrom(const NATIVE_PS_INSTR* code, uint32_t first, uint32_t skip, uint32_t end, uint32_t temp,
                  uint32_t mask) {
    for (uint32_t j = first; j < end && mask != 0; ++j) {
        if (j == skip || OptimizeRemoved(code[j]))
            continue;
        if ((OptimizeTempChannelsRead(code[j], temp) & mask) != 0)
            return true;
        if (OptimizeWrites(code[j], temp))
            mask &= ~OptimizeMask(code[j]);
    }
    return false;
}

uint32_t OptimizeSetting(const CONTEXT_3D* c, uint32_t index) {
    const HAL_CONTEXT* hal = c != nullptr ? c->owner : nullptr;
    return hal != nullptr && hal->Settings != nullptr ? hal->Settings[index] : 0;
}

} // namespace

uint32_t GetNativeOpcodeOperands(uint32_t opcode) {
    return opcode < PS_NATIVE_OPCODES ? NATIVE_OPCODE_OPERANDS[opcode] : 0;
}

const uint8_t NATIVE_SOURCE_FORMATS[PS_NATIVE_OPCODES][3] = {
    {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, // 0-4
    {5, 5, 7}, {2, 5, 2}, {5, 5, 7}, {2, 5, 2}, {2, 2, 7}, // 5-9
    {2, 5, 2}, {7, 5, 7}, {7, 7, 7}, {4, 4, 4}, {1, 7, 7}, // 10-14
    {4, 7, 7}, {3, 7, 7}, {3, 7, 7}, {3, 7, 7}, {3, 7, 7}, // 15-19
    {7, 7, 7}, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}, // 20-24
    {4, 4, 4}, {4, 4, 4}, {4, 4, 4}, {7, 7, 7}, {7, 7, 7}, // 25-29
    {0, 0, 0}, {0, 0, 0},                                  // 30, 31
};
const int8_t SCALE_CODE_LOG2[8] = {0, 1, 2, 3, -4, -3, -2, -1};
const uint8_t SCALE_CONTROL_AS_SHIFT[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 1, 2, 255, 255, 255, 255};
const uint8_t SCALE_CONTROL_FOR_SRC0[16] = {8, 9, 255, 255, 255, 255, 255, 255, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t SCALE_CONTROL_FOR_SRC1[16] = {8, 10, 11, 255, 255, 255, 255, 255, 8, 10, 10, 11, 12, 14, 14, 15};
const uint8_t SCALE_CONTROL_FOR_SRC2[16] = {8, 9, 11, 255, 255, 255, 255, 255, 8, 9, 10, 11, 12, 13, 14, 15};

void UpdateTempLiveness(const NATIVE_PS_INSTR& instr, uint8_t* live) {
    if (OptimizeWritesTemp(instr))
        live[OptimizeDstTemp(instr)] &= static_cast<uint8_t>(~OptimizeMask(instr));
    for (uint32_t k = 0; k < 3; ++k) {
        if (!OptimizeSrcIsTemp(instr, k))
            continue;
        const uint32_t swz = OptimizeSwz(instr, k);
        uint32_t read = 0;
        const uint32_t slots = OptimizeCoIssued(instr) ? 3 : 4;
        for (uint32_t s = 0; s < slots; ++s)
            read |= 1u << Slot(swz, s);
        if (OptimizeCoIssued(instr))
            for (uint32_t j = 0; j < 3; ++j)
                if (Slot(OptimizeSwz(instr, j), 3) == k)
                    read |= PS_MASK_A;
        live[OptimizeSrcTemp(instr, k)] |= static_cast<uint8_t>(read);
    }
}

void FoldExportMove(NATIVE_PS_INSTR* phase, uint32_t count, uint32_t index) {
    if (phase == nullptr || index >= count)
        return;
    NATIVE_PS_INSTR& mov = phase[index];
    uint32_t c = OptimizeMask(mov);
    // Only a plain move: its exported value is then exactly what the producers wrote.
    if (OptimizeF(mov, PS_SRC0_MOD) != 0 || ScaleBits(mov) != 0 || OptimizeF(mov, PS_DST_SHIFT) != 0 ||
        OptimizeF(mov, PS_SATURATE) != 0 || OptimizeF(mov, PS_NEGATE_RESULT) != 0 ||
        OptimizeF(mov, PS_FORMAT_FIXUP) != 0 || OptimizeF(mov, PS_AUX_FLAG21) != 0 || OptimizeCoIssued(mov))
        return;
    for (uint32_t s = 0; s < 4; ++s)
        if ((c >> s & 1) != 0 && Slot(OptimizeSwz(mov, 0), s) != s)
            return;
    const uint32_t x = OptimizeDstTemp(mov);
    for (uint32_t j = index; j-- > 0;) {
        NATIVE_PS_INSTR& q = phase[j];
        if (OptimizeRemoved(q) || !OptimizeWrites(q, x))
            continue;
        const uint32_t e = OptimizeMask(q);
        if ((e & c) == 0)
            continue;
        if ((e & ~c) != 0)
            return;
        OptimizePut(q, PS_EXPORT, 1);
        c &= ~e;
        if (c == 0) {
            OptimizeRemove(mov);
            return;
        }
    }
}

uint32_t SourceSelectsAllowed(uint32_t sel0, uint32_t sel1, uint32_t sel2) {
    const uint32_t sel[3] = {sel0, sel1, sel2};
    auto cls = [](uint32_t s, uint32_t base, uint32_t span) { return s >= base && s < base + span; };
    uint32_t textures = 0, constants = 0, inputs = 0;
    for (uint32_t s : sel) {
        textures += cls(s, PS_SEL_TEXTURE, 0x20) ? 1 : 0;
        constants += cls(s, PS_SEL_CONSTANT, 0x40) ? 1 : 0;
        inputs += cls(s, PS_SEL_INPUT, 8) ? 1 : 0;
    }
    const bool thirdRepeats = sel2 == sel0 || sel2 == sel1;
    if (textures == 3)
        return thirdRepeats ? 1 : 0;
    if (textures > 0)
        return 1;
    if (constants == 3 || (constants == 0 && inputs == 3))
        return thirdRepeats ? 1 : 0;
    return 1;
}

uint32_t TempReadAfter(const NATIVE_PS_INSTR* code, uint32_t position, uint32_t count, uint32_t temp, uint32_t mask,
                       uint32_t skip) {
    return TempReadFrom(code, position + 1, skip, count, temp, mask) ? 1 : 0;
}

uint32_t TempWrittenInRange(const NATIVE_PS_INSTR* code, uint32_t first, uint32_t end, uint32_t temp, uint32_t mask) {
    for (uint32_t j = first; j < end; ++j)
        if (!OptimizeRemoved(code[j]) && OptimizeWrites(code[j], temp) && (OptimizeMask(code[j]) & mask) != 0)
            return 1;
    return 0;
}

uint32_t ProducerSourcesClobbered(const NATIVE_PS_INSTR* code, uint32_t producer, uint32_t end, uint32_t paired) {
    const NATIVE_PS_INSTR& q = code[producer];
    if (paired != 0 && OptimizeF(q, PS_SRC1_FORMAT) != 1)
        return 1;
    for (uint32_t k = 0; k < 3; ++k) {
        if (!OptimizeOpReads(OptimizeOp(q), k) || !OptimizeSrcIsTemp(q, k))
            continue;
        // The producer's own write counts: a producer that reads what it writes cannot run later.
        if (TempWrittenInRange(code, producer, end, OptimizeSrcTemp(q, k), kOptimizeAllChannels) != 0)
            return 1;
    }
    return 0;
}

void RotateFetchMap(uint8_t* map, uint32_t index, uint32_t amount) {
    if (map == nullptr || amount == 0 || index >= PS_OPT_SLOT_MAP_ENTRIES || amount > index)
        return;
    const uint8_t last = map[index];
    for (uint32_t j = index; j > index - amount; --j)
        map[j] = map[j - 1];
    map[index - amount] = last;
}

uint32_t ComposeProducerIntoMove(NATIVE_PS_INSTR* mov, const NATIVE_PS_INSTR* producer) {
    const uint32_t op = OptimizeOp(*producer);
    const bool composable = op <= NPS_LRP || op == NPS_CMP || op == NPS_DRIVER_62 || (op >= NPS_LOG && op <= NPS_FRC) ||
                            op == NPS_DRIVER_63 || op == NPS_DRIVER_64;
    if (!composable)
        return 0;
    const NATIVE_PS_INSTR m = *mov;
    const NATIVE_PS_INSTR& q = *producer;
    const int32_t e = Log2OfCode(OptimizeF(m, PS_DST_SHIFT)) + ((ScaleBits(m) & 1) != 0 ? 1 : 0) +
                      Log2OfCode(OptimizeF(q, PS_DST_SHIFT));
    const uint32_t negate =
        (OptimizeF(m, PS_SRC0_MOD) & PS_MOD_NEGATE) ^ OptimizeF(m, PS_NEGATE_RESULT) ^ OptimizeF(q, PS_NEGATE_RESULT);
    // One word cannot stand for both a negated saturation and a saturated negation.
    if (!ExponentFits(e) || (negate != 0 && OptimizeF(q, PS_SATURATE) != 0))
        return 0;
    NATIVE_PS_INSTR r = q;
    r.Word0 = q.Word0 & ~(kDestinationBits | kOptimizeTempHighBit);
    r.Word0 |= m.Word0 & (kDestinationBits | kOptimizeTempHighBit);
    OptimizePut(r, PS_EXPORT, OptimizeF(m, PS_EXPORT));
    OptimizePut(r, PS_DST_SHIFT, CodeOfExponent(e));
    OptimizePut(r, PS_NEGATE_RESULT, negate);
    OptimizePut(r, PS_FORMAT_FIXUP, OptimizeF(m, PS_FORMAT_FIXUP) | OptimizeF(q, PS_FORMAT_FIXUP));
    OptimizePut(r, PS_SATURATE, OptimizeF(m, PS_SATURATE) | OptimizeF(q, PS_SATURATE));
    OptimizePut(r, PS_AUX_FLAG21, OptimizeF(m, PS_AUX_FLAG21));
    const uint32_t msw = OptimizeSwz(m, 0);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t qsw = OptimizeSwz(q, k);
        uint32_t sw = 0;
        for (uint32_t s = 0; s < 4; ++s)
            sw |= Slot(qsw, Slot(msw, s)) << (2 * s);
        OptimizePut(r, PS_SRC_SWIZZLE[k], sw);
    }
    OptimizePut(r, PS_WRITTEN_COUNT, OptimizeF(m, PS_WRITTEN_COUNT));
    OptimizePut(r, PS_FIXED_SLOT_FETCH, OptimizeF(m, PS_FIXED_SLOT_FETCH));
    *mov = r;
    return 1;
}

namespace {

// The channels of the move's source it reads for its written channels.
uint32_t MoveReads(const NATIVE_PS_INSTR& mov) {
    return OptimizeChannelsRead(mov, 0);
}

// Folding backwards: the producer q of the moved temporary performs its work into the move's destination.
uint32_t FoldIntoProducer(NATIVE_PS_INSTR* code, uint32_t index, uint32_t count, uint32_t lastPhase) {
    NATIVE_PS_INSTR& mov = code[index];
    const uint32_t t = OptimizeSrcTemp(mov, 0);
    const uint32_t reads = MoveReads(mov);
    uint32_t qi = kNoIndex, fetchesBetween = 0;
    for (uint32_t j = index; j-- > 0;) {
        if (OptimizeRemoved(code[j]))
            continue;
        if (OptimizeWrites(code[j], t) && (OptimizeMask(code[j]) & reads) != 0) {
            qi = j;
            break;
        }
        if (IsFetch(code[j]))
            ++fetchesBetween;
    }
    if (qi == kNoIndex)
        return 0;
    const NATIVE_PS_INSTR& q = code[qi];
    const bool identity = (OptimizeSwz(mov, 0) == PS_SWIZZLE_IDENTITY);
    const uint32_t movMod = OptimizeF(mov, PS_SRC0_MOD);
    const bool movScales = OptimizeF(mov, PS_DST_SHIFT) != 0 || (ScaleBits(mov) & 1) != 0;
    if (OptimizeF(q, PS_EXPORT) != 0 || OptimizeF(q, PS_NEGATE_RESULT) != 0 || OptimizeF(q, PS_AUX_FLAG21) != 0)
        return 0;
    if (OptimizeF(q, PS_FORMAT_FIXUP) != 0 && (!identity || OptimizeF(mov, PS_DST_SHIFT) != 0))
        return 0;
    // A saturated producer keeps its value only when the move neither scales nor negates it.
    if (OptimizeF(q, PS_SATURATE) != 0 && movScales)
        return 0;
    if ((movMod & (PS_MOD_BIAS | PS_MOD_COMPLEMENT)) != 0)
        return 0;
    if (OptimizeF(mov, PS_SRC0_FORMAT) == 1 &&
        ((Slot(OptimizeSwz(mov, 0), PS_CHANNEL_B) & 1) != 0 || (Slot(OptimizeSwz(mov, 0), PS_CHANNEL_R) & 1) != 0))
        return 0;
    if (OptimizeF(mov, PS_DST_FORMAT) == 0 && OptimizeOp(q) >= NPS_CMP && OptimizeOp(q) <= NPS_RSQ)
        return 0;
    if ((OptimizeMask(q) & reads) != reads)
        return 0;
    // A co-issued producer's A parts name operands: only a move that keeps every slot in place composes.
    if (OptimizeCoIssued(q) && !identity)
        return 0;
    // The producer disappears: nothing else may read what it wrote, and the colour leaves the last phase in
    // temporary 0.
    if (TempReadAfter(code, qi, count, t, OptimizeMask(q), index) != 0)
        return 0;
    if (lastPhase != 0 && t == 0) {
        // Channels of temporary 0 the producer wrote and nobody overwrote before the end keep the colour.
        uint32_t left = OptimizeMask(q);
        for (uint32_t j = qi + 1; j < count; ++j)
            if (j != index && !OptimizeRemoved(code[j]) && OptimizeWrites(code[j], 0))
                left &= ~OptimizeMask(code[j]);
        if (left != 0)
            return 0;
    }
    if (IsFetch(mov)) {
        if (fetchesBetween != 0)
            return 0;
        NATIVE_PS_INSTR composed = mov;
        if (ComposeProducerIntoMove(&composed, &q) == 0)
            return 0;
        code[qi] = composed;
        OptimizeRemove(mov);
        return 1;
    }
    if (ProducerSourcesClobbered(code, qi, index, 0) != 0)
        return 0;
    NATIVE_PS_INSTR composed = mov;
    if (ComposeProducerIntoMove(&composed, &q) == 0)
        return 0;
    mov = composed;
    OptimizeRemove(code[qi]);
    return 1;
}

// The scaling a reader takes over from the move at source position k; false when it cannot.
bool CarryScale(const NATIVE_PS_INSTR& mov, NATIVE_PS_INSTR& reader, uint32_t k, bool doublingMode) {
    const uint32_t op = OptimizeOp(reader);
    const uint32_t sc = OptimizeF(reader, PS_SCALE_CONTROL);
    const bool movDoubles = (ScaleBits(mov) & 1) != 0;
    if (!movDoubles)
        return true;
    const bool product = op == NPS_MUL || op == NPS_MAD;
    const bool bilinear = product || op == NPS_DP3 || op == NPS_DP4;
    const bool scalesSource0 = op == NPS_MOV || op == NPS_ADD;
    if (doublingMode) {
        const bool readsSource1 = OptimizeOpReads(op, 1);
        const uint8_t* table = k == 0 ? (readsSource1 ? SCALE_CONTROL_FOR_SRC1 : SCALE_CONTROL_FOR_SRC0)
                                      : (k == 1 ? SCALE_CONTROL_FOR_SRC0 : SCALE_CONTROL_FOR_SRC2);
        // A scale code becomes doublings only where it scales the product (or source 0 of MOV and ADD), and a
        // doubling moves between sources 0 and 1 only in a product.
        if (sc < PS_SCALE_PER_SOURCE && sc != 0) {
            if (!(bilinear || (scalesSource0 && sc == 1)))
                return false;
            if (op == NPS_DP3 || op == NPS_DP4)
                return false;
        }
        if (table == SCALE_CONTROL_FOR_SRC1 && (sc & 1) != 0 && !bilinear)
            return false;
        const uint32_t remapped = table[sc & 15];
        if (remapped == kScaleRefused)
            return false;
        if ((remapped >> k & 1) != 0)
            return false;
        OptimizePut(reader, PS_SCALE_CONTROL, remapped | 1u << k);
        return true;
    }
    // Scale mode: the reader's scale code carries the move's factor.
    if (op == NPS_CMP || op == NPS_LRP)
        return false;
    const uint32_t asShift = SCALE_CONTROL_AS_SHIFT[sc & 15];
    if (asShift == kScaleRefused)
        return false;
    const int32_t readerExp = Log2OfCode(asShift);
    if (k == 0 || k == 1) {
        if (!(bilinear || (scalesSource0 && k == 0)))
            return false;
        const int32_t e = readerExp + 1;
        if (!ExponentFits(e))
            return false;
        OptimizePut(reader, PS_SCALE_CONTROL, CodeOfExponent(e));
        return true;
    }
    if (!(op == NPS_MAD || op == NPS_ADD))
        return false;
    const int32_t e = readerExp - 1;
    const int32_t shift = Log2OfCode(OptimizeF(reader, PS_DST_SHIFT)) + 1;
    if (!ExponentFits(e) || !ExponentFits(shift) || OptimizeF(reader, PS_SATURATE) != 0)
        return false;
    OptimizePut(reader, PS_SCALE_CONTROL, CodeOfExponent(e));
    OptimizePut(reader, PS_DST_SHIFT, CodeOfExponent(shift));
    return true;
}

// Rewrites source k of the reader to read the move's source; false (reader unchanged) when a rule refuses.
bool RewriteReader(const NATIVE_PS_INSTR& mov, NATIVE_PS_INSTR& reader, uint32_t k) {
    const uint32_t op = OptimizeOp(reader);
    const uint32_t movMod = OptimizeF(mov, PS_SRC0_MOD);
    const uint32_t readerMod = OptimizeF(reader, PS_SRC_MOD[k]);
    const bool movPlain = movMod == 0 && (ScaleBits(mov) & 1) == 0;
    if (OptimizeCoIssued(reader))
        return false;
    if (OptimizeF(mov, PS_FORMAT_FIXUP) != 0 &&
        ((OptimizeChannelsRead(reader, k) & PS_MASK_A) != 0 || OptimizeF(reader, PS_DST_SHIFT) != 0))
        return false;
    if ((NATIVE_SOURCE_FORMATS[op][k] >> OptimizeF(mov, PS_SRC0_FORMAT) & 1) == 0)
        return false;
    if ((movMod & PS_MOD_BIAS) != 0 && (readerMod & PS_MOD_BIAS) != 0)
        return false;
    // Per-source formats other than 2 take the move's factors as scale codes, where a bias cannot follow.
    bool allFormat2 = OptimizeF(mov, PS_SRC0_FORMAT) == 2;
    for (uint32_t j = 0; j < 3; ++j)
        if (j != k && OptimizeOpReads(op, j) && OptimizeF(reader, PS_SRC_FORMAT[j]) != 2)
            allFormat2 = false;
    if ((movMod & PS_MOD_BIAS) != 0 && !allFormat2)
        return false;
    // Bias and complement of the reader apply before the move's negation and doubling: only a plain move.
    if ((readerMod & (PS_MOD_BIAS | PS_MOD_COMPLEMENT)) != 0 && !movPlain)
        return false;
    NATIVE_PS_INSTR r = reader;
    OptimizePut(r, PS_SRC_SEL[k], SrcSel(mov, 0));
    OptimizePut(r, PS_SRC_TEMP_HIGH[k], OptimizeF(mov, PS_SRC0_TEMP_HIGH));
    OptimizePut(r, PS_SRC_FORMAT[k], OptimizeF(mov, PS_SRC0_FORMAT));
    uint32_t sw = 0;
    for (uint32_t s = 0; s < 4; ++s)
        sw |= Slot(OptimizeSwz(mov, 0), Slot(OptimizeSwz(reader, k), s)) << (2 * s);
    OptimizePut(r, PS_SRC_SWIZZLE[k], sw);
    OptimizePut(r, PS_SRC_MOD[k], readerMod ^ movMod);
    if ((ScaleBits(mov) & 1) != 0 && !CarryScale(mov, r, k, allFormat2))
        return false;
    if (SourceSelectsAllowed(SrcSel(r, 0), SrcSel(r, 1), SrcSel(r, 2)) == 0)
        return false;
    reader = r;
    return true;
}

// Propagating forwards: every later reader of the move's destination reads the move's source instead.
uint32_t PropagateMove(NATIVE_PS_INSTR* code, uint32_t index, uint32_t count, uint32_t lastPhase) {
    NATIVE_PS_INSTR& mov = code[index];
    if (!OptimizeWritesTemp(mov) || OptimizeF(mov, PS_EXPORT) != 0 || OptimizeF(mov, PS_SATURATE) != 0 ||
        OptimizeF(mov, PS_DST_SHIFT) != 0 || OptimizeF(mov, PS_NEGATE_RESULT) != 0 ||
        OptimizeF(mov, PS_AUX_FLAG21) != 0)
        return 0;
    const uint32_t d = OptimizeDstTemp(mov);
    uint32_t unchanged = OptimizeMask(mov);
    const bool srcTemp = OptimizeSrcIsTemp(mov, 0);
    const uint32_t srcT = srcTemp ? OptimizeSrcTemp(mov, 0) : 0;
    const uint32_t srcReads = MoveReads(mov);
    // A move that overwrites what it reads leaves nothing to read in its place.
    bool sourceIntact = !(srcTemp && srcT == d && (OptimizeMask(mov) & srcReads) != 0);
    bool complete = true;
    for (uint32_t j = index + 1; j < count && unchanged != 0; ++j) {
        NATIVE_PS_INSTR& r = code[j];
        if (OptimizeRemoved(r))
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            if (!OptimizeSrcReadsTemp(r, k, d))
                continue;
            const uint32_t read = OptimizeChannelsRead(r, k);
            if ((read & OptimizeMask(mov)) == 0 || read == 0)
                continue;
            if ((read & ~unchanged) != 0 || !sourceIntact || !RewriteReader(mov, r, k))
                complete = false;
        }
        if (srcTemp && OptimizeWrites(r, srcT) && (OptimizeMask(r) & srcReads) != 0)
            sourceIntact = false;
        if (OptimizeWrites(r, d))
            unchanged &= ~OptimizeMask(r);
    }
    if (!complete)
        return 0;
    if (lastPhase != 0 && d == 0 && unchanged != 0)
        return 0;
    OptimizeRemove(mov);
    return 1;
}

} // namespace

uint32_t RenameInstructionRegisters(NATIVE_PS_INSTR* phase, uint32_t index, uint32_t count, uint32_t lastPhase,
                                    uint8_t* map, int32_t fetches) {
    if (phase == nullptr || index >= count || count > PS_PHASE_BUFFER_INSTRS)
        return 0;
    NATIVE_PS_INSTR& mov = phase[index];
    if (OptimizeOp(mov) != NPS_MOV)
        return 0;
    if ((OptimizeF(mov, PS_SRC0_MOD) & PS_MOD_COMPLEMENT) != 0 || OptimizeCoIssued(mov) ||
        (OptimizeF(mov, PS_SCALE_CONTROL) & 6) != 0)
        return 0;
    if (OptimizeF(mov, PS_SRC0_FORMAT) == 1 && OptimizeF(mov, PS_DST_FORMAT) != 1) {
        const uint32_t m = OptimizeMask(mov);
        if (((m & PS_MASK_R) != 0) != ((m & PS_MASK_G) != 0) || ((m & PS_MASK_B) != 0) != ((m & PS_MASK_A) != 0))
            return 0;
    }
    if (OptimizeSrcIsTemp(mov, 0) && FoldIntoProducer(phase, index, count, lastPhase) != 0) {
        RotateFetchMap(map, fetches < 0 ? 0 : static_cast<uint32_t>(fetches), 0);
        return 1;
    }
    return PropagateMove(phase, index, count, lastPhase);
}

void RemapNativeTemps(NATIVE_PS_INSTR* phase, uint32_t count, const uint8_t* map) {
    if (phase == nullptr || map == nullptr)
        return;
    for (uint32_t j = 0; j < count; ++j) {
        if (OptimizeRemoved(phase[j]))
            continue;
        for (uint32_t k = 0; k < 3; ++k)
            if (SrcIsTexture(phase[j], k))
                OptimizePut(phase[j], PS_SRC_SEL[k], PS_SEL_TEXTURE | (map[SrcSel(phase[j], k) & 0x1F] & 0x1F));
    }
}

uint32_t TextureResultReadIn(const NATIVE_PS_INSTR* code, uint32_t count, uint32_t n) {
    for (uint32_t j = 0; j < count; ++j) {
        if (OptimizeRemoved(code[j]))
            continue;
        for (uint32_t k = 0; k < 3; ++k)
            if ((k == 0 || OptimizeOpReads(OptimizeOp(code[j]), k)) && SrcIsTexture(code[j], k) &&
                (SrcSel(code[j], k) & 0x1F) == n)
                return 1;
    }
    return 0;
}

int32_t FindScaledCoordinateFetch(const NATIVE_PS_INSTR* code, uint32_t count, uint32_t n) {
    for (uint32_t j = 0; j < count; ++j) {
        const NATIVE_PS_INSTR& f = code[j];
        if (OptimizeRemoved(f) || !IsFetch(f) || FetchSlot(f) != n)
            continue;
        const uint32_t sel1 = SrcSel(f, 1);
        if (NATIVE_OPCODE_OPERANDS[OptimizeOp(f)] == (PS_OPERAND_SRC0 | PS_OPERAND_SRC1) && SrcIsTexture(f, 0) &&
            sel1 >= PS_SEL_CONSTANT)
            return static_cast<int32_t>(j);
        return -1;
    }
    return -1;
}

namespace {

// A fetch whose slot no pass may change: one that samples, or the link's fixed-slot fetch.
bool SlotPinned(const NATIVE_PS_INSTR& f) {
    return !IsPassThrough(f) || OptimizeF(f, PS_FIXED_SLOT_FETCH) != 0;
}

// Moving a scaled coordinate one phase later: a pass-through of phase k + 1 that alone reads what a scaling
// pass-through of phase k sends takes over the scaling, and phase k sends the unscaled value.
void ExchangeScaledCoordinates(NATIVE_PS_INSTR* a, uint32_t na, NATIVE_PS_INSTR* b, uint32_t nb) {
    for (uint32_t j = 0; j < nb; ++j) {
        NATIVE_PS_INSTR& p = b[j];
        if (OptimizeRemoved(p) || OptimizeOp(p) != NPS_MOV || !IsPassThrough(p) || !SrcIsTexture(p, 0) ||
            OptimizeCoIssued(p))
            continue;
        if ((p.Word0 & ~kDestinationBits & ~kOptimizeTempHighBit) != 0 || ScaleBits(p) != 0)
            continue;
        bool inPlace = true;
        for (uint32_t s = 0; s < 4; ++s)
            if ((OptimizeMask(p) >> s & 1) != 0 && Slot(OptimizeSwz(p, 0), s) != s)
                inPlace = false;
        const uint32_t reg = SrcSel(p, 0) & 0x1F;
        if (!inPlace)
            continue;
        bool otherReader = false;
        for (uint32_t i = 0; i < nb && !otherReader; ++i)
            if (i != j && !OptimizeRemoved(b[i]) && TextureChannelsRead(b[i], reg) != 0)
                otherReader = true;
        if (otherReader)
            continue;
        const int32_t fi = FindScaledCoordinateFetch(a, na, reg);
        if (fi < 0)
            continue;
        NATIVE_PS_INSTR& f = a[fi];
        // A sampling fetch keeps its phase and slot.
        if (SlotPinned(f) || OptimizeF(f, PS_EXPORT) != 0 || OptimizeCoIssued(f))
            continue;
        NATIVE_PS_INSTR moved = f;
        moved.Word0 = (f.Word0 & ~(kDestinationBits | kOptimizeTempHighBit)) | (p.Word0 & kDestinationBits);
        OptimizePut(moved, PS_SRC0_SEL, PS_SEL_TEXTURE | reg);
        OptimizePut(moved, PS_SRC0_TEMP_HIGH, 0);
        OptimizePut(moved, PS_FIXED_SLOT_FETCH, 0);
        NATIVE_PS_INSTR plain = f;
        plain.Word0 = f.Word0 & (kDestinationBits & ~0x1E00u);
        OptimizePut(plain, PS_WRITE_MASK, kOptimizeAllChannels);
        OptimizePut(plain, PS_PASS_THROUGH, 1);
        OptimizePut(plain, PS_DST_FORMAT, OptimizeF(f, PS_SRC0_FORMAT));
        OptimizePut(plain, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
        OptimizePut(plain, PS_OPCODE, NPS_MOV);
        OptimizePut(plain, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE);
        OptimizePut(plain, PS_ALPHA_COISSUE, 0);
        p = moved;
        f = plain;
    }
}

} // namespace

uint32_t MergePassThroughFetches(NATIVE_PS_INSTR* a, uint32_t na, NATIVE_PS_INSTR* b, uint32_t nb, uint8_t* map) {
    if (a == nullptr || b == nullptr || map == nullptr)
        return 0;
    ExchangeScaledCoordinates(a, na, b, nb);
    // Merging duplicates: an identical pass-through of the same register keeps only its first fetch.
    uint32_t keptIndex[PS_OPT_SLOT_MAP_ENTRIES];
    uint32_t kept = 0, next = 0, removedCount = 0;
    uint32_t target[PS_OPT_SLOT_MAP_ENTRIES];
    uint32_t dropped[PS_OPT_SLOT_MAP_ENTRIES];
    uint32_t fetchIndex[PS_OPT_SLOT_MAP_ENTRIES];
    uint32_t fetches = 0;
    for (uint32_t j = 0; j < na; ++j) {
        const NATIVE_PS_INSTR& f = a[j];
        if (OptimizeRemoved(f) || !IsFetch(f))
            continue;
        if (fetches == PS_OPT_SLOT_MAP_ENTRIES)
            return 0;
        uint32_t same = kNoIndex;
        if (OptimizeOp(f) == NPS_MOV && !SlotPinned(f) && SrcIsTexture(f, 0) && OptimizeF(f, PS_EXPORT) == 0)
            for (uint32_t q = 0; q < kept && same == kNoIndex; ++q) {
                const NATIVE_PS_INSTR& g = a[keptIndex[q]];
                if ((g.Word0 & ~0x3Fu) == (f.Word0 & ~0x3Fu) && g.Word1 == f.Word1 && g.Word2 == f.Word2 &&
                    g.Word3 == f.Word3)
                    same = q;
            }
        fetchIndex[fetches] = j;
        if (same != kNoIndex) {
            target[fetches] = same;
            dropped[fetches] = 1;
            ++removedCount;
        } else {
            if (OptimizeOp(f) == NPS_MOV && IsPassThrough(f) && SrcIsTexture(f, 0))
                keptIndex[kept++] = j;
            target[fetches] = next++;
            dropped[fetches] = 0;
        }
        ++fetches;
    }
    if (removedCount == 0)
        return 0;
    // Kept-slot numbering by position; a pinned fetch must keep its number, else the boundary stays as it is.
    uint32_t newSlot[PS_OPT_SLOT_MAP_ENTRIES];
    for (uint32_t i = 0; i < fetches; ++i) {
        if (dropped[i] != 0)
            continue;
        newSlot[i] = target[i];
        const NATIVE_PS_INSTR& f = a[fetchIndex[i]];
        if (SlotPinned(f) && newSlot[i] != FetchSlot(f))
            return 0;
        if (FetchSlot(f) >= PS_OPT_SLOT_MAP_ENTRIES)
            return 0;
    }
    for (uint32_t i = 0; i < PS_OPT_SLOT_MAP_ENTRIES; ++i)
        map[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < fetches; ++i) {
        NATIVE_PS_INSTR& f = a[fetchIndex[i]];
        if (dropped[i] == 0)
            map[FetchSlot(f)] = static_cast<uint8_t>(newSlot[i]);
    }
    for (uint32_t i = 0; i < fetches; ++i) {
        NATIVE_PS_INSTR& f = a[fetchIndex[i]];
        if (dropped[i] != 0) {
            map[FetchSlot(f)] = map[FetchSlot(a[keptIndex[target[i]]])];
            OptimizeRemove(f);
        }
    }
    for (uint32_t i = 0; i < fetches; ++i)
        if (dropped[i] == 0)
            OptimizePut(a[fetchIndex[i]], PS_DST_SEL, PS_DSTSEL_FETCH | newSlot[i]);
    return removedCount;
}

void CollectFetchUses(const NATIVE_PS_INSTR* code, uint32_t count, uint32_t* table) {
    if (code == nullptr || table == nullptr)
        return;
    for (uint32_t j = 0; j < count; ++j) {
        const NATIVE_PS_INSTR& i = code[j];
        if (OptimizeRemoved(i))
            continue;
        for (uint32_t n = 0; n < kTextureResults; ++n) {
            uint32_t read = TextureChannelsRead(i, n);
            // A co-issued reader takes its alpha without a swizzle: the register keeps its layout.
            if (read != 0 && OptimizeCoIssued(i))
                read = kOptimizeAllChannels;
            table[2 * n] |= read << PS_USE_READ_SHIFT;
        }
    }
}

namespace {

// The member of `members[0, upto)` whose fetch computes what fetch `members[upto]` computes in channels
// `read` and still delivers them, or kNoIndex. The two must have the same words apart from the slot and the
// write mask (so each channel is the same function of the same source channels), the earlier one must be a
// pass-through that packs, be read in those channels and write them, and no temporary the later one reads
// may be written between the two.
template <typename MemberT>
uint32_t EarlierSameResult(const NATIVE_PS_INSTR* code, const MemberT* members, uint32_t upto, uint32_t read) {
    constexpr uint32_t kSlotAndMask = 0x3F | 0xF << 9;
    const NATIVE_PS_INSTR& f = code[members[upto].Index];
    for (uint32_t i = 0; i < upto; ++i) {
        const MemberT& e = members[i];
        const NATIVE_PS_INSTR& x = code[e.Index];
        if (!e.Packable || e.Group == kNoIndex || e.Reuses != kNoIndex || (read & ~(e.Read & OptimizeMask(x))) != 0)
            continue;
        if (((x.Word0 ^ f.Word0) & ~kSlotAndMask) != 0 || x.Word1 != f.Word1 || x.Word2 != f.Word2 ||
            x.Word3 != f.Word3)
            continue;
        bool clobbered = false;
        for (uint32_t k = 0; k < 3 && !clobbered; ++k)
            clobbered = OptimizeOpReads(OptimizeOp(f), k) && OptimizeSrcIsTemp(f, k) &&
                        TempWrittenInRange(code, e.Index + 1, members[upto].Index, OptimizeSrcTemp(f, k),
                                           kOptimizeAllChannels) != 0;
        if (!clobbered)
            return i;
    }
    return kNoIndex;
}

} // namespace

uint32_t PackPassThroughFetches(NATIVE_PS_INSTR* code, uint32_t count, uint32_t capacity, uint32_t* table) {
    if (code == nullptr || table == nullptr)
        return 0;
    uint32_t written = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (OptimizeRemoved(code[j]))
            continue;
        if (OptimizeWritesTemp(code[j]))
            written |= 1u << OptimizeDstTemp(code[j]);
        for (uint32_t k = 0; k < 3; ++k)
            if (OptimizeSrcIsTemp(code[j], k))
                written |= 1u << OptimizeSrcTemp(code[j], k);
    }
    // Group membership by fetch: the group, the positions of its channels.
    struct Member {
        uint32_t Index;
        uint32_t Group; // kNoIndex: removed
        uint8_t Position[4];
        uint32_t Read;
        bool Packable;
        uint32_t Reuses; // the earlier member whose result it takes, or kNoIndex
    };
    Member members[PS_OPT_SLOT_MAP_ENTRIES];
    struct Group {
        uint32_t Taken;
        uint32_t Members;
        uint32_t Format;
        uint32_t Slot;
        uint32_t Temp;
    };
    Group groups[PS_OPT_SLOT_MAP_ENTRIES];
    uint32_t records = 0, groupCount = 0, removedCount = 0, reusedCount = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const NATIVE_PS_INSTR& f = code[j];
        if (OptimizeRemoved(f) || !IsFetch(f))
            continue;
        if (records == PS_OPT_SLOT_MAP_ENTRIES || FetchSlot(f) >= kTextureResults)
            return 0;
        Member& m = members[records++];
        m.Index = j;
        m.Reuses = kNoIndex;
        m.Read = table[2 * FetchSlot(f)] >> PS_USE_READ_SHIFT & kOptimizeAllChannels;
        for (uint32_t s = 0; s < 4; ++s)
            m.Position[s] = static_cast<uint8_t>(s);
        // The link's fixed-slot fetch forms a group of its own and keeps its slot.
        // Its channels move to other positions: only an operation that is the same in every channel packs
        // (the colour conversions pass alpha unchanged).
        const bool packable = !SlotPinned(f) && OptimizePerChannel(OptimizeOp(f)) && OptimizeOp(f) != NPS_UNARY_14 &&
                              OptimizeOp(f) != NPS_SRGB_TO_LINEAR && !OptimizeCoIssued(f) &&
                              OptimizeF(f, PS_EXPORT) == 0;
        m.Packable = packable;
        if (packable && m.Read == 0) {
            m.Group = kNoIndex;
            ++removedCount;
            continue;
        }
        // An earlier pass-through that computes the same value in every channel this one is read in: the next
        // phase reads that result, and this fetch goes. Repeated sends of a texture result are the merging
        // pass's, which leaves the boundary into the last phase alone.
        if (packable && (m.Read & ~OptimizeMask(f)) == 0 && !(OptimizeOp(f) == NPS_MOV && SrcIsTexture(f, 0))) {
            m.Reuses = EarlierSameResult(code, members, records - 1, m.Read);
            if (m.Reuses != kNoIndex) {
                m.Group = members[m.Reuses].Group;
                ++reusedCount;
                continue;
            }
        }
        const uint32_t a = static_cast<uint32_t>(std::popcount(m.Read));
        uint32_t g = kNoIndex;
        if (packable && a < 4)
            for (uint32_t q = 0; q < groupCount && g == kNoIndex; ++q)
                if (groups[q].Format == OptimizeF(f, PS_DST_FORMAT) &&
                    4 - static_cast<uint32_t>(std::popcount(groups[q].Taken)) >= a &&
                    groups[q].Taken != kOptimizeAllChannels)
                    g = q;
        if (g == kNoIndex) {
            g = groupCount++;
            groups[g] = {packable && a < 4 ? 0u : kOptimizeAllChannels, 0, OptimizeF(f, PS_DST_FORMAT), 0, 0};
            if (!(packable && a < 4)) {
                groups[g].Members = 1;
                m.Group = g;
                continue;
            }
        }
        Group& gr = groups[g];
        uint32_t pos = static_cast<uint32_t>(std::popcount(gr.Taken));
        for (uint32_t c = 0; c < 4; ++c)
            if ((m.Read >> c & 1) != 0) {
                m.Position[c] = static_cast<uint8_t>(pos);
                gr.Taken |= 1u << pos;
                ++pos;
            }
        ++gr.Members;
        m.Group = g;
    }
    uint32_t shared = 0;
    for (uint32_t g = 0; g < groupCount; ++g)
        shared += groups[g].Members > 1 ? 1 : 0;
    if (removedCount == 0 && reusedCount == 0 && shared == 0)
        return 0;
    // A single-member pass-through group packs nothing: it keeps its channels in place. A fetch that reuses
    // an earlier result reads it where the earlier one's channels went.
    for (uint32_t i = 0; i < records; ++i)
        if (members[i].Reuses == kNoIndex && members[i].Group != kNoIndex && groups[members[i].Group].Members == 1)
            for (uint32_t s = 0; s < 4; ++s)
                members[i].Position[s] = static_cast<uint8_t>(s);
    for (uint32_t i = 0; i < records; ++i)
        if (members[i].Reuses != kNoIndex)
            std::memcpy(members[i].Position, members[members[i].Reuses].Position, 4);
    // Slot numbers: single-member groups first, in order, then the shared groups with their temporaries.
    uint32_t next = 0;
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t g = members[i].Group;
        if (g != kNoIndex && members[i].Reuses == kNoIndex && groups[g].Members == 1)
            groups[g].Slot = next++;
    }
    uint32_t freeTemps = ~written & ((1u << kGroupTemps) - 1);
    for (uint32_t g = 0; g < groupCount; ++g) {
        if (groups[g].Members == 1)
            continue;
        if (freeTemps == 0)
            return 0;
        groups[g].Slot = next++;
        groups[g].Temp = static_cast<uint32_t>(std::countr_zero(freeTemps));
        freeTemps &= freeTemps - 1;
    }
    if (count + shared > capacity)
        return 0;
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t g = members[i].Group;
        const NATIVE_PS_INSTR& f = code[members[i].Index];
        if (g != kNoIndex && SlotPinned(f) && groups[g].Slot != FetchSlot(f))
            return 0;
    }
    // The rewrite: the use words record group and positions for the next phase's reads.
    for (uint32_t i = 0; i < records; ++i) {
        Member& m = members[i];
        NATIVE_PS_INSTR& f = code[m.Index];
        const uint32_t n = FetchSlot(f);
        uint32_t& use = table[2 * n];
        use &= ~((1u << PS_USE_READ_SHIFT) - 1);
        if (m.Group == kNoIndex) {
            OptimizeRemove(f);
            continue;
        }
        Group& gr = groups[m.Group];
        use |= m.Group | PS_USE_VALID;
        for (uint32_t c = 0; c < 4; ++c)
            use |= static_cast<uint32_t>(m.Position[c]) << (PS_USE_POSITION_SHIFT + 2 * c);
        table[2 * m.Group + 1] = gr.Slot << PS_GROUP_SLOT_SHIFT;
        if (m.Reuses != kNoIndex) {
            OptimizeRemove(f);
            continue;
        }
        if (gr.Members == 1) {
            OptimizePut(f, PS_DST_SEL, PS_DSTSEL_FETCH | gr.Slot);
            continue;
        }
        NATIVE_PS_INSTR r = f;
        OptimizePut(r, PS_DST_SEL, gr.Temp & 0xF);
        OptimizePut(r, PS_DST_TEMP_HIGH, gr.Temp >> 4);
        OptimizePut(r, PS_PASS_THROUGH, 0);
        uint32_t mask = 0;
        uint32_t sw[3] = {OptimizeSwz(f, 0), OptimizeSwz(f, 1), OptimizeSwz(f, 2)};
        uint32_t nsw[3] = {sw[0], sw[1], sw[2]};
        for (uint32_t c = 0; c < 4; ++c) {
            if ((m.Read >> c & 1) == 0)
                continue;
            const uint32_t pos = m.Position[c];
            mask |= 1u << pos;
            for (uint32_t k = 0; k < 3; ++k)
                nsw[k] = (nsw[k] & ~(3u << (2 * pos))) | Slot(sw[k], c) << (2 * pos);
        }
        for (uint32_t k = 0; k < 3; ++k)
            OptimizePut(r, PS_SRC_SWIZZLE[k], nsw[k]);
        OptimizePut(r, PS_WRITE_MASK, mask);
        f = r;
    }
    uint32_t appended = 0;
    for (uint32_t g = 0; g < groupCount; ++g) {
        if (groups[g].Members == 1)
            continue;
        NATIVE_PS_INSTR x{0, PS_DEFAULT_WORD1 & ~0x1FFFFu, 0, 0};
        OptimizePut(x, PS_DST_SEL, PS_DSTSEL_FETCH | groups[g].Slot);
        OptimizePut(x, PS_PASS_THROUGH, 1);
        OptimizePut(x, PS_WRITE_MASK, groups[g].Taken);
        OptimizePut(x, PS_DST_FORMAT, groups[g].Format);
        OptimizePut(x, PS_SRC0_SEL, PS_SEL_TEMP | (groups[g].Temp & 0xF));
        OptimizePut(x, PS_SRC0_TEMP_HIGH, groups[g].Temp >> 4);
        OptimizePut(x, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
        OptimizePut(x, PS_SRC0_FORMAT, groups[g].Format);
        code[count + appended++] = x;
    }
    return (records - groupCount) << 16 | appended;
}

void RemapPackedFetchReads(NATIVE_PS_INSTR* code, uint32_t count, const uint32_t* table) {
    if (code == nullptr || table == nullptr)
        return;
    for (uint32_t j = 0; j < count; ++j) {
        NATIVE_PS_INSTR& i = code[j];
        if (OptimizeRemoved(i))
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            if (!SrcIsTexture(i, k))
                continue;
            const uint32_t use = table[2 * (SrcSel(i, k) & 0x1F)];
            if ((use & PS_USE_VALID) == 0)
                continue;
            const uint32_t group = use & PS_USE_GROUP_MASK;
            OptimizePut(i, PS_SRC_SEL[k], PS_SEL_TEXTURE | (table[2 * group + 1] >> PS_GROUP_SLOT_SHIFT & 0x1F));
            const uint32_t sw = OptimizeSwz(i, k);
            uint32_t nsw = 0;
            const uint32_t slots = OptimizeCoIssued(i) ? 3 : 4;
            for (uint32_t s = 0; s < 4; ++s) {
                const uint32_t c = Slot(sw, s);
                const uint32_t pos = s < slots ? (use >> (PS_USE_POSITION_SHIFT + 2 * c) & 3) : c;
                nsw |= pos << (2 * s);
            }
            OptimizePut(i, PS_SRC_SWIZZLE[k], nsw);
        }
    }
}

int32_t FindPlainTextureMove(const NATIVE_PS_INSTR* code, uint32_t position, uint32_t sel, uint32_t high,
                             uint32_t mask) {
    const uint32_t temp = (sel & 0xF) | high << 4;
    for (uint32_t j = position; j-- > 0;) {
        const NATIVE_PS_INSTR& m = code[j];
        if (OptimizeRemoved(m) || !OptimizeWrites(m, temp) || (OptimizeMask(m) & mask) == 0)
            continue;
        const uint32_t w0 = m.Word0 & ~(kDestinationBits | kOptimizeTempHighBit);
        const uint32_t sc = OptimizeF(m, PS_SCALE_CONTROL);
        const bool plain = OptimizeOp(m) == NPS_MOV && w0 == 0 && OptimizeF(m, PS_DST_FORMAT) <= 1 &&
                           !OptimizeCoIssued(m) && SrcIsTexture(m, 0) && OptimizeSwz(m, 0) == PS_SWIZZLE_IDENTITY &&
                           OptimizeF(m, PS_SRC0_FORMAT) == 2 &&
                           (sc == 0 || sc == 1 || sc == PS_SCALE_PER_SOURCE || sc == PS_SCALE_PER_SOURCE + 1) &&
                           (OptimizeMask(m) & mask) == mask;
        return plain ? static_cast<int32_t>(j) : -1;
    }
    return -1;
}

uint32_t TempReadBetween(const NATIVE_PS_INSTR* code, uint32_t first, uint32_t skip, uint32_t end, uint32_t sel,
                         uint32_t high, uint32_t mask) {
    return TempReadFrom(code, first, skip, end, (sel & 0xF) | high << 4, mask) ? 1 : 0;
}

uint32_t FoldAddOfTextureMoves(NATIVE_PS_INSTR* code, uint32_t count, uint32_t lastPhase) {
    if (code == nullptr)
        return count;
    for (uint32_t j = 0; j < count; ++j) {
        NATIVE_PS_INSTR& add = code[j];
        if (OptimizeRemoved(add) || OptimizeOp(add) != NPS_ADD || !OptimizeSrcIsTemp(add, 0) ||
            !OptimizeSrcIsTemp(add, 2))
            continue;
        if (OptimizeF(add, PS_SRC0_MOD) != 0 || OptimizeF(add, PS_SRC2_MOD) != 0 || OptimizeCoIssued(add) ||
            ScaleBits(add) != 0 || OptimizeF(add, PS_SRC0_FORMAT) >= 2 || (OptimizeF(add, PS_SRC2_FORMAT) & 2) != 0)
            continue;
        int32_t mi[2];
        const uint32_t pos[2] = {0, 2};
        bool ok = true;
        for (uint32_t s = 0; s < 2 && ok; ++s) {
            const uint32_t k = pos[s];
            const uint32_t read = OptimizeChannelsRead(add, k);
            mi[s] = FindPlainTextureMove(code, j, SrcSel(add, k), OptimizeF(add, PS_SRC_TEMP_HIGH[k]), read);
            if (mi[s] < 0 || read == 0) {
                ok = false;
                break;
            }
            const NATIVE_PS_INSTR& m = code[mi[s]];
            const uint32_t t = OptimizeDstTemp(m);
            if (TempReadBetween(code, static_cast<uint32_t>(mi[s]) + 1, j, count, SrcSel(add, k),
                                OptimizeF(add, PS_SRC_TEMP_HIGH[k]), OptimizeMask(m)) != 0)
                ok = false;
            // Readers after the ADD of the other source's register count too: the same move may serve both.
            if (lastPhase != 0 && t == 0 &&
                ChannelsReachEnd(code, static_cast<uint32_t>(mi[s]) + 1, count, 0, OptimizeMask(m)))
                ok = false;
            // The ADD must not overwrite what the other move still provides before it reads.
            if (TempWrittenInRange(code, static_cast<uint32_t>(mi[s]) + 1, j, t, read) != 0)
                ok = false;
        }
        if (!ok)
            continue;
        // Both sources' moves must keep their texture value until the ADD: a move that serves one source must
        // not be overwritten by the other.
        NATIVE_PS_INSTR r = add;
        for (uint32_t s = 0; s < 2; ++s) {
            const uint32_t k = pos[s];
            const NATIVE_PS_INSTR& m = code[mi[s]];
            OptimizePut(r, PS_SRC_SEL[k], SrcSel(m, 0));
            OptimizePut(r, PS_SRC_TEMP_HIGH[k], 0);
            OptimizePut(r, PS_SRC_FORMAT[k], OptimizeF(m, PS_SRC0_FORMAT));
            OptimizePut(r, PS_SRC_MOD[k], OptimizeF(m, PS_SRC0_MOD));
        }
        const uint32_t d0 = ScaleBits(code[mi[0]]) & 1, d2 = ScaleBits(code[mi[1]]) & 1;
        OptimizePut(r, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | d0 | d2 << 2);
        if (SourceSelectsAllowed(SrcSel(r, 0), SrcSel(r, 1), SrcSel(r, 2)) == 0)
            continue;
        add = r;
        OptimizeRemove(code[mi[0]]);
        OptimizeRemove(code[mi[1]]);
    }
    return count;
}

namespace {

// Forms of a copy of a texture result: the channels of J it defines, whether it is the shifted form, and whether
// it copies two-channel pairs.
struct TextureCopy {
    uint32_t Defined;
    bool Shifted;
    bool Pairs = false;
};

bool PlainTextureCopy(const NATIVE_PS_INSTR& m, TextureCopy* form) {
    if (OptimizeOp(m) != NPS_MOV || !OptimizeWritesTemp(m) || !SrcIsTexture(m, 0) || OptimizeCoIssued(m) ||
        ScaleBits(m) != 0)
        return false;
    if ((m.Word0 & ~(kDestinationBits | kOptimizeTempHighBit)) != 0 || OptimizeF(m, PS_PASS_THROUGH) != 0)
        return false;
    const uint32_t mask = OptimizeMask(m), sw = OptimizeSwz(m, 0);
    // A two-channel copy: physical B holds the pair B, G and physical R the pair R, A, so B and R in place
    // copy all four logical channels. A copy that changes the format is not a copy.
    if (OptimizeF(m, PS_SRC0_FORMAT) == 1 || OptimizeF(m, PS_DST_FORMAT) == 1) {
        if (OptimizeF(m, PS_SRC0_FORMAT) != 1 || OptimizeF(m, PS_DST_FORMAT) != 1 || (mask & kPairMask) != kPairMask ||
            Slot(sw, PS_CHANNEL_B) != PS_CHANNEL_B || Slot(sw, PS_CHANNEL_R) != PS_CHANNEL_R)
            return false;
        *form = {kOptimizeAllChannels, false, true};
        return true;
    }
    auto inPlace = [&](uint32_t channels) {
        for (uint32_t s = 0; s < 4; ++s)
            if ((channels >> s & 1) != 0 && Slot(sw, s) != s)
                return false;
        return true;
    };
    if (mask == kOptimizeAllChannels && sw == PS_SWIZZLE_IDENTITY) {
        *form = {kOptimizeAllChannels, false};
        return true;
    }
    if (mask == (PS_MASK_B | PS_MASK_G | PS_MASK_R) && inPlace(mask)) {
        *form = {mask, false};
        return true;
    }
    if (mask == (PS_MASK_B | PS_MASK_R | PS_MASK_A) && Slot(sw, PS_CHANNEL_B) == PS_CHANNEL_B &&
        Slot(sw, PS_CHANNEL_R) == PS_CHANNEL_G && Slot(sw, PS_CHANNEL_A) == PS_CHANNEL_R) {
        *form = {mask, true};
        return true;
    }
    return false;
}

// Stage 1, step 1: readers of copies of texture results read the texture results.
void ForwardTextureCopies(NATIVE_PS_INSTR* code, uint32_t count, bool lastPhase) {
    for (uint32_t i = 0; i < count; ++i) {
        NATIVE_PS_INSTR& m = code[i];
        TextureCopy form{};
        if (OptimizeRemoved(m) || !PlainTextureCopy(m, &form))
            continue;
        const uint32_t j = OptimizeDstTemp(m), n = SrcSel(m, 0) & 0x1F;
        uint32_t w = form.Defined;
        uint32_t start = i + 1;
        if (form.Shifted) {
            // The shifted form needs the move of n + 1 into B, G and R of J right behind it: then only channel A
            // of J still holds n's value (its R channel).
            if (start >= count || n + 1 >= kTextureResults)
                continue;
            const NATIVE_PS_INSTR& nx = code[start];
            TextureCopy next{};
            if (!PlainTextureCopy(nx, &next) || next.Shifted || next.Pairs || !OptimizeWrites(nx, j) ||
                OptimizeMask(nx) != (PS_MASK_B | PS_MASK_G | PS_MASK_R) || (SrcSel(nx, 0) & 0x1F) != n + 1)
                continue;
            w = PS_MASK_A;
            ++start;
        }
        bool stopped = false;
        NATIVE_PS_INSTR rewritten[PS_PHASE_BUFFER_INSTRS];
        uint32_t touched[PS_PHASE_BUFFER_INSTRS];
        uint32_t touchedCount = 0;
        uint32_t e = start;
        for (; e < count && w != 0 && !stopped; ++e) {
            NATIVE_PS_INSTR r = code[e];
            if (OptimizeRemoved(r))
                continue;
            bool changed = false;
            for (uint32_t k = 0; k < 3 && !stopped; ++k) {
                if (!OptimizeSrcReadsTemp(r, k, j))
                    continue;
                // A pair copy is read as pairs only: another format would take the pair words apart.
                if (form.Pairs && (OptimizeF(r, PS_SRC_FORMAT[k]) != 1 || OptimizeCoIssued(r))) {
                    stopped = true;
                    break;
                }
                const uint32_t read = form.Pairs ? LogicalChannelsRead(r, k) : OptimizeChannelsRead(r, k);
                if (read == 0)
                    continue;
                if (form.Shifted && (read & PS_MASK_A) == 0)
                    continue;
                if ((read & ~w) != 0 || (form.Shifted && OptimizeCoIssued(r))) {
                    stopped = true;
                    break;
                }
                uint32_t others = 0;
                if (NATIVE_OPCODE_OPERANDS[OptimizeOp(r)] == (PS_OPERAND_SRC0 | PS_OPERAND_SRC1 | PS_OPERAND_SRC2) ||
                    (NATIVE_OPCODE_OPERANDS[OptimizeOp(r)] & 7) == 7)
                    for (uint32_t q = 0; q < 3; ++q)
                        if (q != k && SrcIsTexture(r, q) && (SrcSel(r, q) & 0x1F) != n)
                            ++others;
                // The reader must accept the texture result's format in this position.
                if (others >= 2 || (NATIVE_SOURCE_FORMATS[OptimizeOp(r)][k] >> OptimizeF(m, PS_SRC0_FORMAT) & 1) == 0) {
                    stopped = true;
                    break;
                }
                NATIVE_PS_INSTR t = r;
                OptimizePut(t, PS_SRC_SEL[k], PS_SEL_TEXTURE | n);
                OptimizePut(t, PS_SRC_TEMP_HIGH[k], 0);
                OptimizePut(t, PS_SRC_FORMAT[k], OptimizeF(m, PS_SRC0_FORMAT));
                if (form.Shifted) {
                    uint32_t sw = OptimizeSwz(r, k), nsw = 0;
                    for (uint32_t s = 0; s < 4; ++s)
                        nsw |= (Slot(sw, s) == PS_CHANNEL_A ? PS_CHANNEL_R : Slot(sw, s)) << (2 * s);
                    OptimizePut(t, PS_SRC_SWIZZLE[k], nsw);
                }
                if (SourceSelectsAllowed(SrcSel(t, 0), SrcSel(t, 1), SrcSel(t, 2)) == 0) {
                    stopped = true;
                    break;
                }
                r = t;
                changed = true;
            }
            if (stopped)
                break;
            if (changed) {
                rewritten[touchedCount] = r;
                touched[touchedCount++] = e;
            }
            if (OptimizeWrites(r, j)) {
                // Of a pair copy, a two-channel write replaces whole pairs; what another format's write leaves
                // of a pair is not known, so the copy stays.
                if (form.Pairs && OptimizeF(r, PS_DST_FORMAT) != 1) {
                    stopped = true;
                    break;
                }
                w &= ~(form.Pairs ? PairChannels(OptimizeMask(r) & kPairMask) : OptimizeMask(r));
            }
        }
        if (stopped)
            continue;
        // The colour leaves the last phase in temporary 0: a copy into it whose channels reach the end stays.
        const bool keep = lastPhase && j == 0 && w != 0;
        for (uint32_t t = 0; t < touchedCount; ++t)
            code[touched[t]] = rewritten[t];
        if (!keep)
            OptimizeRemove(m);
    }
}

// Stage 2, step A: writes of a sampling fetch's coordinate temporary that nothing reads.
void RemoveDeadCoordinateWrites(NATIVE_PS_INSTR* code, uint32_t count) {
    for (uint32_t fi = 0; fi < count; ++fi) {
        const NATIVE_PS_INSTR& f = code[fi];
        if (OptimizeRemoved(f) || !IsFetch(f) || OptimizeF(f, PS_PASS_THROUGH) != 0 ||
            (f.Word0 & kFetchPlainBits) != 0 || OptimizeF(f, PS_DST_FORMAT) != 0 || OptimizeOp(f) != NPS_MOV ||
            OptimizeCoIssued(f) || ScaleBits(f) != 0 || !OptimizeSrcIsTemp(f, 0))
            continue;
        const uint32_t t = OptimizeSrcTemp(f, 0);
        if (OptimizeChannelsRead(f, 0) == kOptimizeAllChannels)
            continue;
        uint32_t live = 0;
        for (uint32_t j = count; j-- > 0;) {
            NATIVE_PS_INSTR& i = code[j];
            if (OptimizeRemoved(i))
                continue;
            const uint32_t read = OptimizeTempChannelsRead(i, t);
            const bool readsAny = read != 0;
            bool oddFormat = false;
            for (uint32_t k = 0; k < 3; ++k)
                if (OptimizeSrcReadsTemp(i, k, t) && OptimizeChannelsRead(i, k) != 0)
                    oddFormat = oddFormat || OptimizeF(i, PS_SRC_FORMAT[k]) != 0;
            const bool writes = OptimizeWrites(i, t) && OptimizeF(i, PS_EXPORT) == 0;
            if (!readsAny && !writes)
                continue;
            if ((writes && OptimizeF(i, PS_DST_FORMAT) != 0) || (readsAny && oddFormat))
                break;
            if (writes) {
                if ((OptimizeMask(i) & live) == 0) {
                    OptimizeRemove(i);
                    continue;
                }
                live &= ~OptimizeMask(i);
            }
            if (readsAny) {
                live |= read;
                if (live == kOptimizeAllChannels && j < fi)
                    break;
            }
        }
    }
}

// Stage 2, step B: a fetch computes its own source value instead of reading it from a temporary.
void FoldComputationIntoFetches(NATIVE_PS_INSTR* code, uint32_t count) {
    for (uint32_t fi = 0; fi < count; ++fi) {
        NATIVE_PS_INSTR& f = code[fi];
        if (OptimizeRemoved(f) || !IsFetch(f) || (f.Word0 & kFetchPlainBits) != 0 || OptimizeOp(f) != NPS_MOV ||
            OptimizeCoIssued(f) || ScaleBits(f) != 0 || !OptimizeSrcIsTemp(f, 0))
            continue;
        const uint32_t t = OptimizeSrcTemp(f, 0);
        uint32_t qi = kNoIndex;
        bool blocked = false;
        for (uint32_t j = fi; j-- > 0;) {
            if (OptimizeRemoved(code[j]))
                continue;
            if (OptimizeWrites(code[j], t)) {
                qi = j;
                break;
            }
            if (OptimizeTempChannelsRead(code[j], t) != 0) {
                blocked = true;
                break;
            }
        }
        if (blocked || qi == kNoIndex)
            continue;
        NATIVE_PS_INSTR& q = code[qi];
        if (OptimizeF(q, PS_EXPORT) != 0 || OptimizeOp(q) >= NPS_RESERVED_28)
            continue;
        const bool pairs = OptimizeF(q, PS_DST_FORMAT) == 1;
        const uint32_t countMask = pairs ? (PS_MASK_B | PS_MASK_R) : kOptimizeAllChannels;
        const uint32_t qm = OptimizeMask(q) & countMask, fm = OptimizeMask(f) & countMask;
        const uint32_t sw = OptimizeSwz(f, 0);
        bool fold = false;
        if (qm == fm) {
            switch (qm) {
                case PS_MASK_B:
                case PS_MASK_R:
                case PS_MASK_B | PS_MASK_R:
                case PS_MASK_G | PS_MASK_R:
                case PS_MASK_B | PS_MASK_G | PS_MASK_R:
                case kOptimizeAllChannels: {
                    fold = true;
                    for (uint32_t s = 0; s < 4; ++s)
                        if ((qm >> s & 1) != 0 && Slot(sw, s) != s)
                            fold = false;
                    break;
                }
                default:
                    break;
            }
        }
        bool moved = false;
        if (!fold && qm == PS_MASK_B && fm == PS_MASK_R && Slot(sw, PS_CHANNEL_R) == PS_CHANNEL_B &&
            !(OptimizeOp(q) >= NPS_DP3 && OptimizeOp(q) <= NPS_DP2ADD) && OptimizePerChannel(OptimizeOp(q)) &&
            !OptimizeCoIssued(q)) {
            moved = true;
            for (uint32_t k = 0; k < 3; ++k)
                if (OptimizeOpReads(OptimizeOp(q), k) &&
                    Slot(OptimizeSwz(q, k), PS_CHANNEL_B) != Slot(OptimizeSwz(q, k), PS_CHANNEL_R))
                    moved = false;
            fold = moved;
        }
        // A reduction's channels are not its sources' channels: only a fold in place keeps them.
        if (!fold || (pairs && !moved && qm != fm))
            continue;
        if (TempReadFrom(code, fi + 1, kNoIndex, count, t, kOptimizeAllChannels))
            continue;
        bool fetchBetween = false;
        for (uint32_t j = qi + 1; j < fi; ++j)
            if (!OptimizeRemoved(code[j]) && IsFetch(code[j]))
                fetchBetween = true;
        if (!fetchBetween) {
            q.Word0 = (q.Word0 & ~(kDestinationBits | kOptimizeTempHighBit)) | (f.Word0 & kDestinationBits);
            if (moved) {
                // The producer wrote B; the fetch's R channel takes the same selectors from the R slots.
                OptimizePut(q, PS_WRITE_MASK, OptimizeMask(f));
            }
            OptimizePut(q, PS_FIXED_SLOT_FETCH, OptimizeF(f, PS_FIXED_SLOT_FETCH));
            OptimizeRemove(f);
            continue;
        }
        if (ProducerSourcesClobbered(code, qi, fi, 0) != 0)
            continue;
        NATIVE_PS_INSTR r = q;
        r.Word0 = (q.Word0 & ~(kDestinationBits | kOptimizeTempHighBit)) | (f.Word0 & kDestinationBits);
        OptimizePut(r, PS_FIXED_SLOT_FETCH, OptimizeF(f, PS_FIXED_SLOT_FETCH));
        f = r;
        OptimizeRemove(q);
    }
}

} // namespace

uint32_t OptimizeAcrossPhases(NATIVE_PS_INSTR* const* phases, const uint16_t* counts, uint32_t phaseCount) {
    if (phases == nullptr || counts == nullptr || phaseCount < 2 || phaseCount > PS_PHASES)
        return 0;
    for (uint32_t p = phaseCount; p-- > 1;) {
        NATIVE_PS_INSTR* code = phases[p];
        NATIVE_PS_INSTR* prev = phases[p - 1];
        if (code == nullptr || prev == nullptr)
            continue;
        ForwardTextureCopies(code, counts[p], p + 1 == phaseCount);
        uint32_t used[kTextureResults] = {};
        for (uint32_t j = 0; j < counts[p]; ++j)
            if (!OptimizeRemoved(code[j]))
                for (uint32_t k = 0; k < 3; ++k)
                    if (SrcIsTexture(code[j], k))
                        used[SrcSel(code[j], k) & 0x1F] |= LogicalChannelsRead(code[j], k);
        // Trimming the previous phase's pass-throughs to the channels read.
        for (uint32_t j = 0; j < counts[p - 1]; ++j) {
            NATIVE_PS_INSTR& f = prev[j];
            if (OptimizeRemoved(f) || !IsPassThrough(f) || OptimizeF(f, PS_EXPORT) != 0 || OptimizeCoIssued(f))
                continue;
            const uint32_t n = FetchSlot(f);
            if (used[n] != 0) {
                // Channels read that the fetch never wrote stay unwritten.
                if ((OptimizeMask(f) & used[n]) != 0) {
                    OptimizePut(f, PS_WRITE_MASK, OptimizeMask(f) & used[n]);
                    // A reduction reads fixed slots: only a channel-by-channel fetch takes the fill.
                    if (OptimizePerChannel(OptimizeOp(f)))
                        FillSrc0SwizzleByMask(&f, OptimizeMask(f));
                }
            } else {
                OptimizePut(f, PS_OPCODE, NPS_MOV);
                OptimizePut(f, PS_SRC0_SEL, PS_SEL_CONSTANT);
                OptimizePut(f, PS_SRC0_TEMP_HIGH, 0);
                // The other positions take the one-source defaults, so no select rule can fail.
                OptimizePut(f, PS_SRC1_SEL, PS_SEL_ONE);
                OptimizePut(f, PS_SRC1_TEMP_HIGH, 0);
                OptimizePut(f, PS_SRC2_SEL, PS_SEL_ZERO);
                OptimizePut(f, PS_SRC2_TEMP_HIGH, 0);
            }
        }
    }
    for (uint32_t k = 0; k + 1 < phaseCount; ++k) {
        if (phases[k] == nullptr)
            continue;
        RemoveDeadCoordinateWrites(phases[k], counts[k]);
        FoldComputationIntoFetches(phases[k], counts[k]);
    }
    return phaseCount;
}

namespace {

// The per-phase pass: export folding, dead code, repeated exports and merging of split channel writes.
void OptimizePhase(NATIVE_PS_INSTR* code, uint32_t count, bool lastPhase) {
    for (uint32_t i = 0; i < count; ++i) {
        const NATIVE_PS_INSTR& m = code[i];
        if (!OptimizeRemoved(m) && OptimizeF(m, PS_EXPORT) != 0 && OptimizeOp(m) == NPS_MOV && OptimizeWritesTemp(m) &&
            OptimizeSrcIsTemp(m, 0) && OptimizeSrcTemp(m, 0) == OptimizeDstTemp(m))
            FoldExportMove(code, count, i);
    }
    uint8_t live[kOptimizeTemps] = {};
    uint32_t textureReaders[kTextureResults] = {};
    uint32_t constantReaders[kConstantSlots] = {};
    if (lastPhase)
        live[0] = kOptimizeAllChannels;
    auto exportMove = [](const NATIVE_PS_INSTR& i) {
        return !OptimizeRemoved(i) && OptimizeF(i, PS_EXPORT) != 0 && OptimizeOp(i) == NPS_MOV;
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (!exportMove(code[i]))
            continue;
        const uint32_t sel = SrcSel(code[i], 0);
        if (sel >= PS_SEL_CONSTANT)
            ++constantReaders[sel - PS_SEL_CONSTANT];
        else if (sel >= PS_SEL_TEXTURE)
            ++textureReaders[sel - PS_SEL_TEXTURE];
    }
    // A repeated export is dropped only when an earlier one tests exactly the same value.
    auto sameExportBefore = [&](uint32_t c) {
        const NATIVE_PS_INSTR& x = code[c];
        for (uint32_t j = 0; j < c; ++j) {
            const NATIVE_PS_INSTR& y = code[j];
            if (exportMove(y) && OptimizeWritesTemp(y) &&
                (y.Word0 & ~(0x3Fu | kOptimizeTempHighBit)) == (x.Word0 & ~(0x3Fu | kOptimizeTempHighBit)) &&
                (y.Word1 & 0x1FFFF) == (x.Word1 & 0x1FFFF) && y.Word2 == x.Word2)
                return true;
        }
        return false;
    };
    for (uint32_t c = count; c-- > 0;) {
        NATIVE_PS_INSTR& i = code[c];
        if (OptimizeRemoved(i))
            continue;
        if (exportMove(i) && OptimizeWritesTemp(i) && live[OptimizeDstTemp(i)] == 0) {
            const uint32_t sel = SrcSel(i, 0);
            uint32_t* counter = sel >= PS_SEL_CONSTANT  ? &constantReaders[sel - PS_SEL_CONSTANT]
                                : sel >= PS_SEL_TEXTURE ? &textureReaders[sel - PS_SEL_TEXTURE]
                                                        : nullptr;
            if (counter != nullptr && *counter > 0 && --*counter > 0 && sameExportBefore(c)) {
                OptimizeRemove(i);
                continue;
            }
        }
        if (OptimizeF(i, PS_EXPORT) == 0 && OptimizeWritesTemp(i) &&
            (live[OptimizeDstTemp(i)] & OptimizeMask(i)) == 0) {
            OptimizeRemove(i);
            continue;
        }
        if (c > 0 && OptimizeOp(i) < NPS_RESERVED_28 && OptimizePerChannel(OptimizeOp(i)) && !IsFetch(i)) {
            NATIVE_PS_INSTR& p = code[c - 1];
            constexpr uint32_t kWord1Kept = 0x00FE007F | 0x18000; // source 0 select and format, source 1 select
            constexpr uint32_t kWord2Swizzle2 = 0x1FE00;
            bool same = (p.Word0 & ~0x1E00u) == (i.Word0 & ~0x1E00u) &&
                        (p.Word1 & kWord1Kept) == (i.Word1 & kWord1Kept) &&
                        (p.Word2 & ~kWord2Swizzle2) == (i.Word2 & ~kWord2Swizzle2);
            if (same && OptimizeWritesTemp(i))
                for (uint32_t k = 0; k < 3; ++k)
                    if (OptimizeSrcReadsTemp(i, k, OptimizeDstTemp(i)))
                        same = false;
            if (same) {
                const uint32_t m = OptimizeMask(i);
                OptimizePut(p, PS_WRITE_MASK, OptimizeMask(p) | m);
                for (uint32_t k = 0; k < 3; ++k) {
                    uint32_t sw = OptimizeSwz(p, k);
                    for (uint32_t s = 0; s < 4; ++s)
                        if ((m >> s & 1) != 0)
                            sw = (sw & ~(3u << (2 * s))) | Slot(OptimizeSwz(i, k), s) << (2 * s);
                    OptimizePut(p, PS_SRC_SWIZZLE[k], sw);
                }
                OptimizeRemove(i);
                continue;
            }
        }
        UpdateTempLiveness(i, live);
    }
}

} // namespace

uint32_t OptimizeNativePixelProgram(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors) {
    if (state == nullptr || cursors == nullptr)
        return 0;
    NATIVE_PS_INSTR* code[PS_PHASES] = {};
    uint16_t counts[PS_PHASES] = {};
    uint32_t capacity[PS_PHASES] = {};
    uint32_t phases = 0, total = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        if (cursors->Cursor[p] == nullptr || cursors->Instructions[p] > PS_PHASE_BUFFER_INSTRS) {
            if (cursors->Instructions[p] != 0)
                state->Flags16 |= PS_F16_OVERFLOW;
            continue;
        }
        code[p] = cursors->Cursor[p] - cursors->Instructions[p];
        counts[p] = cursors->Instructions[p];
        const ptrdiff_t room = cursors->End[p] != nullptr ? cursors->End[p] - code[p] : counts[p];
        capacity[p] = static_cast<uint32_t>(std::clamp<ptrdiff_t>(room, counts[p], PS_PHASE_BUFFER_INSTRS));
        if (counts[p] != 0)
            phases = p + 1;
        total += counts[p];
    }
    if (total == 0)
        return 0;
    PS_VARIANT* variant = cursors->Variant;
    if (variant != nullptr)
        std::memset(variant->CarryCorrection, 0, sizeof variant->CarryCorrection);
    auto correct = [&](uint32_t boundary, uint32_t freed) {
        if (variant != nullptr && boundary < 3)
            variant->CarryCorrection[boundary] += freed;
    };
    const bool post = OptimizeSetting(context, DS_VKTDW_PPS_PostOptimization) != 0;
    if (post && phases > 1)
        OptimizeAcrossPhases(code, counts, phases);
    for (uint32_t p = 0; p < phases; ++p)
        if (code[p] != nullptr)
            OptimizePhase(code[p], counts[p], p + 1 == phases);
    if (post) {
        OptimizePhaseMoves(context, state, cursors);
        // The phase cleanup compacts each phase: the later passes work on the new counts.
        for (uint32_t p = 0; p < phases; ++p)
            if (code[p] != nullptr)
                counts[p] = cursors->Instructions[p];
        const ENGINE_DRAW_STATE* draw =
            context != nullptr
                ? (context->engineDrawState != nullptr ? context->engineDrawState : context->shaderSupport)
                : nullptr;
        const uint32_t pow = draw != nullptr ? draw->powShortcutWord : 0;
        if (code[0] != nullptr && (state->Flags & PS_STATE_KNOWN_STREAM) != 0 && (pow & DRAW_POW_HALF) != 0)
            SimplifyKnownShaderPatterns(state, code[0], counts[0]);
        const uint32_t powBits = pow & (DRAW_POW_HALF | DRAW_POW_DOUBLE | DRAW_POW_SECOND);
        if (code[0] != nullptr && (state->Flags & PS_STATE_PATTERNS) != 0 && powBits != 0)
            SimplifyPowSequence(code[0], counts[0], powBits, NativeSlotOfConstant(state, 0),
                                NativeSlotOfConstant(state, 1));
        uint8_t map[PS_OPT_SLOT_MAP_ENTRIES];
        for (uint32_t k = 0; k + 2 < phases; ++k) {
            if (code[k] == nullptr || code[k + 1] == nullptr)
                continue;
            const uint32_t freed = MergePassThroughFetches(code[k], counts[k], code[k + 1], counts[k + 1], map);
            if (freed != 0) {
                correct(k, freed);
                RemapNativeTemps(code[k + 1], counts[k + 1], map);
            }
        }
        for (uint32_t i = 0; i < phases; ++i) {
            if (code[i] == nullptr)
                continue;
            for (uint32_t e = 0; e < PS_OPT_SLOT_MAP_ENTRIES; ++e)
                map[e] = static_cast<uint8_t>(e);
            int32_t fetches = -1;
            for (uint32_t j = 0; j < counts[i]; ++j) {
                if (OptimizeRemoved(code[i][j]))
                    continue;
                if (IsFetch(code[i][j]))
                    ++fetches;
                if (OptimizeOp(code[i][j]) == NPS_MOV)
                    RenameInstructionRegisters(code[i], j, counts[i], i + 1 == phases ? 1 : 0, map, fetches);
            }
            if (i + 1 < phases && code[i + 1] != nullptr)
                RemapNativeTemps(code[i + 1], counts[i + 1], map);
        }
        for (uint32_t i = 0; i < phases; ++i)
            if (code[i] != nullptr)
                FoldAddOfTextureMoves(code[i], counts[i], i + 1 == phases ? 1 : 0);
        for (uint32_t k = 0; k + 1 < phases; ++k) {
            if (code[k] == nullptr || code[k + 1] == nullptr)
                continue;
            uint32_t table[2 * PS_OPT_SLOT_MAP_ENTRIES] = {};
            CollectFetchUses(code[k + 1], counts[k + 1], table);
            const uint32_t r = PackPassThroughFetches(code[k], counts[k], capacity[k], table);
            if (r != 0) {
                correct(k, r >> 16);
                counts[k] = static_cast<uint16_t>(counts[k] + (r & 0xFF));
                RemapPackedFetchReads(code[k + 1], counts[k + 1], table);
            }
        }
        const uint32_t last = phases - 1;
        if (code[last] != nullptr) {
            const uint32_t dropped = RewritePhaseTail(code[last], counts[last]);
            counts[last] = static_cast<uint16_t>(counts[last] - std::min<uint32_t>(dropped, counts[last]));
        }
    }
    // Compaction: the instructions not removed move down in order; both counts take the new size.
    uint32_t sum = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        if (code[p] == nullptr)
            continue;
        uint32_t kept = 0;
        for (uint32_t j = 0; j < counts[p]; ++j)
            if (!OptimizeRemoved(code[p][j]))
                code[p][kept++] = code[p][j];
        cursors->Cursor[p] = code[p] + kept;
        cursors->Instructions[p] = static_cast<uint16_t>(kept);
        sum += kept;
    }
    return sum > kProgramLimit ? PS_LINK_TOO_LARGE : 0;
}
