// Phase cleanup of the native pixel optimiser: phase by phase, a MOV whose readers can all read its source
// instead disappears (its readers rewritten), a MOV of a value nothing else reads is folded into the
// instruction that computed it (a pass-through fetch, alone or as one of a two-channel pair, takes that
// computation into its own place), and an ADD of a half-biased value feeding a doubled DP3 becomes the DP3's
// bias modifier. At each boundary, two pass-through halves of one multiplication become one MUL of the next
// phase, the second of two identical DP3 or CMP pass-throughs and every pass-through the next phase never reads
// go, the slots above move down and the next phase's reads follow (never past a fetch that keeps its slot).
// Removals are kept in per-phase flag arrays and each phase is compacted once it is done. Temporaries are
// compared by their five-bit numbers throughout.
#include <cstdint>
#include <cstring>

#include "UserModeDX/shader/ps_link.h"

const uint8_t MOVE_CLASS_LIMITS[PS_MOVE_CLASSES] = {2, 2, 2, 3, 2, 0xFF};

namespace {

constexpr uint32_t kAll = 0xF;
constexpr uint32_t kMoveRgb = PS_MASK_R | PS_MASK_G | PS_MASK_B;
constexpr uint32_t kScaleLowBits = 7;
constexpr uint32_t kSamplerWords = 16;
constexpr uint32_t kDescPairBits = 0x30;     // bits 4 and 5: a descriptor that covers two registers
constexpr uint32_t kTextureClassesLimit = 2; // classes 1 and 2 together
// ScaleControl values of a DP3 that doubles its result, or its source 0, or its source 1.
constexpr uint32_t kResultTimes2 = 1, kSource0Doubled = PS_SCALE_PER_SOURCE | 1,
                   kSource1Doubled = PS_SCALE_PER_SOURCE | 2;

uint32_t F(const NATIVE_PS_INSTR& i, PS_FIELD f) {
    return GetPsField(i, f);
}
void MovePut(NATIVE_PS_INSTR& i, PS_FIELD f, uint32_t v) {
    SetPsField(i, f, v);
}
uint32_t MoveOp(const NATIVE_PS_INSTR& i) {
    return F(i, PS_OPCODE);
}
bool OpReads(uint32_t op, uint32_t k) {
    return (NATIVE_OPCODE_OPERANDS[op & 31] >> k & 1) != 0;
}
uint32_t MoveSlot(uint32_t swizzle, uint32_t slot) {
    return swizzle >> (2 * slot) & 3;
}
bool MoveWritesTemp(const NATIVE_PS_INSTR& i) {
    return F(i, PS_DST_SEL) < PS_DSTSEL_COLOR;
}
uint32_t MoveDstTemp(const NATIVE_PS_INSTR& i) {
    return F(i, PS_DST_SEL) | F(i, PS_DST_TEMP_HIGH) << 4;
}
bool Writes(const NATIVE_PS_INSTR& i, uint32_t temp) {
    return MoveWritesTemp(i) && MoveDstTemp(i) == temp;
}
bool SrcIsTemp(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (F(i, PS_SRC_SEL[k]) & 0x70) == PS_SEL_TEMP;
}
uint32_t SrcTemp(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (F(i, PS_SRC_SEL[k]) & 0xF) | F(i, PS_SRC_TEMP_HIGH[k]) << 4;
}
bool SrcReadsTemp(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t temp) {
    return SrcIsTemp(i, k) && SrcTemp(i, k) == temp;
}
bool MoveCoIssued(const NATIVE_PS_INSTR& i) {
    return F(i, PS_ALPHA_COISSUE) != 0;
}

// The positions an instruction reads: those of its opcode, and with AlphaCoIssue those any of its three A
// slots names (an A slot of a position the opcode does not read still names an alpha operand).
uint32_t ReadPositions(const NATIVE_PS_INSTR& i) {
    const uint32_t op = MoveOp(i);
    if (op >= NPS_RESERVED_28)
        return 0;
    uint32_t positions = NATIVE_OPCODE_OPERANDS[op] & 7;
    if (MoveCoIssued(i))
        for (uint32_t k = 0; k < 3; ++k)
            if (MoveSlot(F(i, PS_SRC_SWIZZLE[k]), PS_CHANNEL_A) < 3)
                positions |= 1u << MoveSlot(F(i, PS_SRC_SWIZZLE[k]), PS_CHANNEL_A);
    return positions;
}

// The channels of source k's register an instruction reads (reductions by their fixed slots, a co-issued
// alpha by its A slots).
uint32_t MoveChannelsRead(const NATIVE_PS_INSTR& i, uint32_t k) {
    static constexpr uint8_t kReductionSlots[7][3] = {{0x7, 0x7, 0x0}, {0x5, 0x7, 0x1}, {0xF, 0xF, 0x0},
                                                      {0x5, 0xF, 0x5}, {0x5, 0x5, 0x1}, {0x5, 0xF, 0x5},
                                                      {0xF, 0xF, 0x5}};
    const uint32_t op = MoveOp(i);
    if (op >= NPS_RESERVED_28)
        return 0;
    uint32_t read = 0;
    if (MoveCoIssued(i) && (F(i, PS_WRITE_MASK) & PS_MASK_A) != 0)
        for (uint32_t j = 0; j < 3; ++j)
            if (MoveSlot(F(i, PS_SRC_SWIZZLE[j]), PS_CHANNEL_A) == k)
                read = PS_MASK_A;
    if (!OpReads(op, k))
        return read;
    uint32_t slots = op >= NPS_DP3 && op <= NPS_DP2ADD ? kReductionSlots[op - NPS_DP3][k] : F(i, PS_WRITE_MASK);
    if (MoveCoIssued(i))
        slots &= kMoveRgb;
    const uint32_t swz = F(i, PS_SRC_SWIZZLE[k]);
    for (uint32_t s = 0; s < 4; ++s)
        if ((slots >> s & 1) != 0)
            read |= 1u << MoveSlot(swz, s);
    return read;
}

// Whether channels `mask` of `temp`, as they stand before instruction `from`, are read before being
// overwritten (with `lastPhase`, temporary 0 is read at the end).
bool ChannelsReadLater(const NATIVE_PS_INSTR* code, uint32_t from, uint32_t count, const uint8_t* flags, uint32_t temp,
                       uint32_t mask, bool lastPhase) {
    for (uint32_t j = from; j < count && mask != 0; ++j) {
        if (flags[j] != 0)
            continue;
        for (uint32_t k = 0; k < 3; ++k)
            if (SrcReadsTemp(code[j], k, temp) && (MoveChannelsRead(code[j], k) & mask) != 0)
                return true;
        if (Writes(code[j], temp))
            mask &= ~F(code[j], PS_WRITE_MASK);
    }
    return lastPhase && temp == 0 && mask != 0;
}

// The packed coordinate set: texture-result registers whose descriptor word (bit 13) says they are read
// directly as packed coordinates; a descriptor that covers a pair adds the next register as well.
uint32_t PackedCoordinateSet(const PS_VARIANT* v) {
    if (v == nullptr)
        return 0;
    uint32_t set = 0, r = 0;
    for (uint32_t w = 0; w < kSamplerWords && r < 32; ++w) {
        const uint32_t word = v->Descriptor[w];
        if ((word & PS_DESC_SAMPLED_DIRECTLY) != 0) {
            set |= 1u << r;
            if ((word & kDescPairBits) == kDescPairBits && r + 1 < 32) {
                set |= 1u << (r + 1);
                ++r;
            }
        }
        ++r;
    }
    return set;
}

// Checks the reader with its reads of the move's destination taken from the move's source: the read-port
// rule, the accepted formats and the class limits.
bool RewrittenReaderFits(const NATIVE_PS_INSTR& q, const PS_MOVE_RECORD& m, uint32_t packed) {
    NATIVE_PS_INSTR r = q;
    RewriteMoveReader(&r, &m);
    const uint32_t positions = ReadPositions(r);
    uint32_t counts[PS_MOVE_CLASSES] = {};
    for (uint32_t k = 0; k < 3; ++k) {
        if ((positions >> k & 1) == 0)
            continue;
        if ((NATIVE_SOURCE_FORMATS[MoveOp(r)][k] >> F(r, PS_SRC_FORMAT[k]) & 1) == 0 && OpReads(MoveOp(r), k))
            return false;
        uint32_t number = 0;
        ++counts[ClassifySourceSelect(F(r, PS_SRC_SEL[k]), packed, &number)];
    }
    for (uint32_t c = 0; c < PS_MOVE_CLASSES; ++c)
        if (counts[c] > MOVE_CLASS_LIMITS[c])
            return false;
    if (counts[1] + counts[2] > kTextureClassesLimit)
        return false;
    return SourceSelectsAllowed(F(r, PS_SRC0_SEL), F(r, PS_SRC1_SEL), F(r, PS_SRC2_SEL)) != 0;
}

} // namespace

uint32_t ClassifySourceSelect(uint32_t sel, uint32_t packed, uint32_t* number) {
    uint32_t n = 0, cls = 5;
    if ((sel & 0x40) != 0) {
        n = sel & 0x3F;
        cls = 0;
    } else if ((sel & 0x20) != 0) {
        n = sel & 0x1F;
        cls = (packed >> n & 1) != 0 ? 2 : 1;
    } else if ((sel & 0x10) != 0) {
        n = sel & 0xF;
        cls = 3;
    } else if ((sel & 0x08) != 0) {
        n = sel & 3;
        cls = 4;
    } else {
        n = sel & 3;
    }
    if (number != nullptr)
        *number = n;
    return cls;
}

uint32_t WritesFullRegister(const NATIVE_PS_INSTR& i) {
    const uint32_t mask = F(i, PS_WRITE_MASK);
    if (F(i, PS_DST_FORMAT) == 1)
        return (mask & (PS_MASK_B | PS_MASK_R)) == (PS_MASK_B | PS_MASK_R) ? 1 : 0;
    return mask == kAll ? 1 : 0;
}

uint32_t WritesRgbWithFixup(const NATIVE_PS_INSTR& i) {
    return F(i, PS_DST_FORMAT) != 1 && (F(i, PS_WRITE_MASK) & kMoveRgb) == kMoveRgb && F(i, PS_FORMAT_FIXUP) != 0 ? 1
                                                                                                                  : 0;
}

uint32_t WrittenChannelSet(const NATIVE_PS_INSTR& i) {
    const uint32_t mask = F(i, PS_WRITE_MASK);
    if (F(i, PS_DST_FORMAT) != 1)
        return mask;
    uint32_t set = 0;
    if ((mask & PS_MASK_B) != 0)
        set |= PS_MASK_B | PS_MASK_G;
    if ((mask & PS_MASK_R) != 0)
        set |= PS_MASK_R | PS_MASK_A;
    return set;
}

uint32_t SourceChannelsWritten(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t set) {
    const uint32_t op = MoveOp(i);
    uint32_t slots = F(i, PS_WRITE_MASK);
    if (F(i, PS_DST_FORMAT) == 1)
        slots &= PS_MASK_B | PS_MASK_R;
    if (op == NPS_DP3 || op == NPS_DP3_THREE)
        slots = kMoveRgb;
    else if (op >= NPS_DP4 && op <= NPS_DP2ADD)
        slots = kAll;
    const uint32_t swz = F(i, PS_SRC_SWIZZLE[k]);
    for (uint32_t s = 0; s < 4; ++s) {
        if ((slots >> s & 1) == 0)
            continue;
        uint32_t channel = MoveSlot(swz, s);
        if (s == PS_CHANNEL_A && MoveCoIssued(i)) {
            // The A slot names a position; the alpha part reads channel A of the register there.
            bool named = false;
            for (uint32_t j = 0; j < 3; ++j)
                named = named || MoveSlot(F(i, PS_SRC_SWIZZLE[j]), PS_CHANNEL_A) == k;
            if (!named)
                continue;
            channel = PS_CHANNEL_A;
        }
        if ((set >> channel & 1) == 0)
            return 0;
    }
    return 1;
}

uint32_t ReaderChannelsAvailable(const NATIVE_PS_INSTR& i, const PS_MOVE_RECORD* m, uint32_t set, uint32_t fixup) {
    if (m == nullptr)
        return 0;
    for (uint32_t k = 0; k < 3; ++k) {
        if ((ReadPositions(i) >> k & 1) == 0 || !SrcReadsTemp(i, k, m->DstTemp))
            continue;
        if (set == 0) {
            if (fixup != 0 && (MoveChannelsRead(i, k) & ~kMoveRgb) != 0)
                return 0;
            continue;
        }
        if ((MoveChannelsRead(i, k) & ~set) != 0)
            return 0;
    }
    return 1;
}

uint32_t MoveSwizzleIsPlain(const NATIVE_PS_INSTR& i, uint32_t* named) {
    const uint32_t swz = F(i, PS_SRC0_SWIZZLE);
    const bool pair = F(i, PS_DST_FORMAT) == 1;
    uint32_t set = 0;
    for (uint32_t s = 0; s < 4; ++s)
        if (!pair || s == PS_CHANNEL_B || s == PS_CHANNEL_R)
            set |= 1u << MoveSlot(swz, s);
    if (named != nullptr)
        *named = set;
    if (pair)
        return MoveSlot(swz, PS_CHANNEL_B) == PS_CHANNEL_B && MoveSlot(swz, PS_CHANNEL_R) == PS_CHANNEL_R ? 1 : 0;
    return swz == PS_SWIZZLE_IDENTITY ? 1 : 0;
}

uint32_t SourceChannelsCovered(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t set) {
    const uint32_t op = MoveOp(i);
    if (k > 2 || op >= NPS_RESERVED_28)
        return 0;
    const uint32_t swz = F(i, PS_SRC_SWIZZLE[k]);
    // The slots that count: a channel-wise operation reads through the slots of the channels it writes; a
    // reduction's value depends on the slots it multiplies, whatever it writes: B, G and R for DP3, all four
    // for the other dot-product forms (a superset where they read fewer). A co-issued instruction's A slots
    // name positions: its alpha reads channel A of position k when one of them names k and it writes A.
    uint32_t slots = F(i, PS_WRITE_MASK);
    if (op == NPS_DP3)
        slots = kMoveRgb;
    else if (op > NPS_DP3 && op <= NPS_DP2ADD)
        slots = kAll;
    uint32_t channels = 0;
    if (MoveCoIssued(i)) {
        slots &= kMoveRgb;
        if ((F(i, PS_WRITE_MASK) & PS_MASK_A) != 0)
            for (uint32_t j = 0; j < 3; ++j)
                if (MoveSlot(F(i, PS_SRC_SWIZZLE[j]), PS_CHANNEL_A) == k)
                    channels |= PS_MASK_A;
    }
    for (uint32_t s = 0; s < 4; ++s)
        if ((slots >> s & 1) != 0)
            channels |= 1u << MoveSlot(swz, s);
    // A two-channel source holds two logical channels in each physical one.
    if (F(i, PS_SRC_FORMAT[k]) == 1) {
        if ((channels & (PS_MASK_B | PS_MASK_G)) != 0)
            channels |= PS_MASK_B | PS_MASK_G;
        if ((channels & (PS_MASK_R | PS_MASK_A)) != 0)
            channels |= PS_MASK_R | PS_MASK_A;
    }
    return (channels & ~set) != 0 ? 1 : 0;
}

uint32_t ReaderNeedsMoreChannels(const NATIVE_PS_INSTR& i, const PS_MOVE_RECORD* m, uint32_t set) {
    if (m == nullptr)
        return 1;
    const uint32_t positions = ReadPositions(i);
    for (uint32_t k = 0; k < 3; ++k)
        if ((positions >> k & 1) != 0 && SrcReadsTemp(i, k, m->DstTemp) && SourceChannelsCovered(i, k, set) != 0)
            return 1;
    return 0;
}

void RewriteMoveReader(NATIVE_PS_INSTR* q, const PS_MOVE_RECORD* m) {
    if (q == nullptr || m == nullptr)
        return;
    const NATIVE_PS_INSTR& mov = m->Move;
    const uint32_t positions = ReadPositions(*q);
    const uint32_t movSwz = F(mov, PS_SRC0_SWIZZLE);
    for (uint32_t k = 0; k < 3; ++k) {
        if ((positions >> k & 1) == 0 || !SrcReadsTemp(*q, k, m->DstTemp))
            continue;
        const uint32_t op = MoveOp(*q);
        // A packed coordinate is read through the move's own swizzle.
        const bool copySwizzle =
            m->SourceClass == 2 &&
            ((k == 0 && (op == NPS_DP3 || op == NPS_RCP || op == NPS_RSQ)) || (k == 1 && op == NPS_DP3));
        if (copySwizzle)
            MovePut(*q, PS_SRC_SWIZZLE[k], movSwz);
        MovePut(*q, PS_SRC_SEL[k], F(mov, PS_SRC0_SEL));
        MovePut(*q, PS_SRC_TEMP_HIGH[k], F(mov, PS_SRC0_TEMP_HIGH));
        MovePut(*q, PS_SRC_FORMAT[k], F(mov, PS_SRC0_FORMAT));
        MovePut(*q, PS_SRC_MOD[k], F(*q, PS_SRC_MOD[k]) ^ F(mov, PS_SRC0_MOD));
        if (copySwizzle)
            continue;
        const uint32_t swz = F(*q, PS_SRC_SWIZZLE[k]);
        uint32_t composed = swz;
        const uint32_t slots = MoveCoIssued(*q) ? 3 : 4;
        for (uint32_t s = 0; s < slots; ++s)
            composed = (composed & ~(3u << (2 * s))) | MoveSlot(movSwz, MoveSlot(swz, s)) << (2 * s);
        MovePut(*q, PS_SRC_SWIZZLE[k], composed);
    }
}

uint32_t CheckMoveReader(const NATIVE_PS_INSTR& q, PS_MOVE_RECORD* m, uint32_t position, uint32_t packed) {
    if (m == nullptr)
        return 0;
    const NATIVE_PS_INSTR& mov = m->Move;
    const uint32_t positions = ReadPositions(q);
    bool reads = false;
    for (uint32_t k = 0; k < 3; ++k)
        reads = reads || ((positions >> k & 1) != 0 && SrcReadsTemp(q, k, m->DstTemp));
    if (!reads)
        return 1;
    // A co-issued reader's alpha takes channel A wherever its position reads: left as it is.
    if (MoveCoIssued(q))
        return 0;
    const uint32_t movMod = F(mov, PS_SRC0_MOD);
    const uint32_t movSwz = F(mov, PS_SRC0_SWIZZLE);
    for (uint32_t k = 0; k < 3; ++k) {
        if ((positions >> k & 1) == 0 || !SrcReadsTemp(q, k, m->DstTemp))
            continue;
        const uint32_t swz = F(q, PS_SRC_SWIZZLE[k]);
        const uint32_t readerMod = F(q, PS_SRC_MOD[k]);
        if (m->SourceClass == 2) {
            const uint32_t op = MoveOp(q);
            uint32_t compare = 0xFF;
            if (op == NPS_DP3)
                compare = 0x3F;
            else if (op == NPS_RCP || op == NPS_RSQ)
                compare = 0x30 | 0xC0;
            if ((swz & compare) != (movSwz & compare))
                return 0;
        } else {
            if (F(mov, PS_FORMAT_FIXUP) != 0)
                for (uint32_t s = 0; s < 4; ++s)
                    if ((F(q, PS_WRITE_MASK) >> s & 1) != 0 && MoveSlot(swz, s) == PS_CHANNEL_A)
                        return 0;
            if ((k == 1 || k == 2) && (movMod & (PS_MOD_BIAS | PS_MOD_COMPLEMENT)) != 0 &&
                (F(q, PS_SRC2_MOD) & PS_MOD_NEGATE) != 0)
                return 0;
            if (k == 1 && MoveOp(q) == NPS_MAD && F(q, PS_DST_FORMAT) != 1 && F(q, PS_SRC1_FORMAT) == 1 &&
                F(mov, PS_SRC0_FORMAT) != 1 && (F(q, PS_SRC0_FORMAT) == 1 || F(q, PS_SRC2_FORMAT) == 1))
                return 0;
        }
        if ((movMod & PS_MOD_BIAS) != 0 && (readerMod & PS_MOD_BIAS) != 0)
            return 0;
        // Modifiers compose by their negation bit alone: the reader's bias or complement would apply after
        // the move's modifier.
        if ((readerMod & (PS_MOD_BIAS | PS_MOD_COMPLEMENT)) != 0 && movMod != 0)
            return 0;
    }
    if ((F(mov, PS_FORMAT_FIXUP) != 0 && F(q, PS_DST_SHIFT) != 0) ||
        (F(mov, PS_DST_SHIFT) != 0 && F(q, PS_FORMAT_FIXUP) != 0))
        return 0;
    if (!RewrittenReaderFits(q, *m, packed))
        return 0;
    if (m->Readers == PS_PHASE_BUFFER_INSTRS)
        return 0;
    m->Reader[m->Readers++] = static_cast<uint8_t>(position);
    return 1;
}

uint32_t CollectMoveReaders(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, PS_MOVE_RECORD* m,
                            uint32_t packed, const uint8_t* flags) {
    if (code == nullptr || m == nullptr || flags == nullptr)
        return 0;
    const NATIVE_PS_INSTR& mov = code[index];
    // 1. A MOV into a temporary, neither it nor the instruction after it co-issued.
    if (MoveOp(mov) != NPS_MOV || !MoveWritesTemp(mov) || F(mov, PS_PASS_THROUGH) != 0 || MoveCoIssued(mov))
        return 0;
    if (after > 0 && MoveCoIssued(code[index + 1]))
        return 0;
    // 2. Full or partial. A partial MOV leaves the channels it does not write as they were: its readers may
    // take its source only where they read nothing else of its destination.
    bool full = WritesFullRegister(mov) != 0 && F(mov, PS_WRITE_MASK) == kAll;
    bool fixupFromTexture = full && F(mov, PS_FORMAT_FIXUP) != 0 && (F(mov, PS_SRC0_SEL) & 0x60) == PS_SEL_TEXTURE;
    if (!full && WritesRgbWithFixup(mov) != 0 && (F(mov, PS_SRC0_SEL) & 0x60) == PS_SEL_TEXTURE)
        full = fixupFromTexture = true;
    // 3. The record.
    std::memset(m, 0, sizeof *m);
    m->Move = mov;
    m->DstTemp = MoveDstTemp(mov);
    m->SourceClass = ClassifySourceSelect(F(mov, PS_SRC0_SEL), packed, &m->SourceNumber);
    m->Partial = full ? 0 : 1;
    if (after == 0)
        return 1;
    // The channels the MOV wrote, for a partial one in a plain register format and without the texture
    // fix-up (a two-channel or fixed-up value has channels the reader cannot take one by one).
    uint32_t written = kAll;
    if (!full) {
        if (F(mov, PS_DST_FORMAT) == 1 || F(mov, PS_SRC0_FORMAT) == 1 || F(mov, PS_FORMAT_FIXUP) != 0)
            return 0;
        written = WrittenChannelSet(mov);
    }
    const bool sourceTemp = m->SourceClass == 3;
    const uint32_t sourceTempNumber = SrcTemp(mov, 0);
    // 4. The later instructions, until the destination is overwritten in every channel.
    uint32_t overwritten = 0;
    bool touched = false;
    for (uint32_t d = 1; d <= after; ++d) {
        const NATIVE_PS_INSTR& q = code[index + d];
        if (flags[index + d] != 0)
            continue;
        if (!touched && CheckMoveReader(q, m, d, packed) == 0)
            return 0;
        const uint32_t op = MoveOp(q);
        const bool src0Names = SrcReadsTemp(q, 0, m->DstTemp), src1Names = SrcReadsTemp(q, 1, m->DstTemp),
                   src2Names = SrcReadsTemp(q, 2, m->DstTemp);
        if (op >= NPS_LOG && op <= NPS_RSQ && src0Names && F(mov, PS_SRC0_FORMAT) == 2)
            return 0;
        if (F(mov, PS_SRC0_FORMAT) != 1) {
            if ((op == NPS_DP3_THREE || op == NPS_DP4_THREE || op == NPS_DOT_THREE_B) && (src0Names || src2Names))
                return 0;
            if (op == NPS_DOT_THREE_A && (src0Names || src1Names))
                return 0;
        }
        if (full) {
            // Before the destination is touched every reader was listed; after it, only readers of channels
            // written since pass, and they read those new values.
            if (ReaderChannelsAvailable(q, m, overwritten, fixupFromTexture ? 1 : 0) == 0)
                return 0;
        } else if (!touched) {
            // A listed reader of a partial MOV reads only channels the MOV wrote.
            if (ReaderNeedsMoreChannels(q, m, written) != 0)
                return 0;
        } else if (ReaderNeedsMoreChannels(q, m, overwritten | (kAll & ~written)) != 0) {
            // Once touched, a channel the MOV wrote may be read only after it is written again; the channels
            // it left alone keep the value they had before it.
            return 0;
        }
        if (Writes(q, m->DstTemp)) {
            touched = true;
            overwritten |= WritesFullRegister(q) != 0 && F(q, PS_WRITE_MASK) == kAll ? kAll : WrittenChannelSet(q);
        }
        if (sourceTemp && MoveWritesTemp(q) && MoveDstTemp(q) == sourceTempNumber && !touched)
            return 0;
        // Every channel the MOV wrote has been written again: later reads never see its value.
        if ((written & ~overwritten) == 0)
            return 1;
    }
    return 1;
}

uint32_t FoldHalfBiasIntoDot(NATIVE_PS_INSTR* code, uint32_t index, uint8_t* flags, uint32_t after, uint32_t packed,
                             uint32_t lastPhase) {
    if (code == nullptr || flags == nullptr || after == 0 || flags[index + 1] != 0)
        return 0;
    const NATIVE_PS_INSTR& x = code[index];
    // 1. ADD of all four channels into a temporary of format 2, nothing applied to its result.
    if (MoveOp(x) != NPS_ADD || !MoveWritesTemp(x) || F(x, PS_WRITE_MASK) != kAll || F(x, PS_DST_FORMAT) != 2 ||
        F(x, PS_PASS_THROUGH) != 0 || F(x, PS_NEGATE_RESULT) != 0 || F(x, PS_FORMAT_FIXUP) != 0 ||
        F(x, PS_AUX_FLAG21) != 0 || F(x, PS_EXPORT) != 0 || F(x, PS_SATURATE) != 0 || F(x, PS_DST_SHIFT) != 0 ||
        (F(x, PS_SCALE_CONTROL) & kScaleLowBits) != 0 || MoveCoIssued(x))
        return 0;
    // 2. One operand the negated built-in half, the other y read plainly.
    uint32_t y = 3;
    if (F(x, PS_SRC0_SEL) == PS_SEL_HALF && F(x, PS_SRC0_MOD) == PS_MOD_NEGATE)
        y = 2;
    else if (F(x, PS_SRC2_SEL) == PS_SEL_HALF && F(x, PS_SRC2_MOD) == PS_MOD_NEGATE)
        y = 0;
    if (y == 3 || F(x, PS_SRC_SWIZZLE[y]) != PS_SWIZZLE_IDENTITY || F(x, PS_SRC_MOD[y]) != 0)
        return 0;
    const uint32_t t = MoveDstTemp(x);
    const uint32_t ySel = F(x, PS_SRC_SEL[y]), yHigh = F(x, PS_SRC_TEMP_HIGH[y]), yFormat = F(x, PS_SRC_FORMAT[y]);
    // y is read one instruction later: not when x itself overwrites it.
    if (SrcReadsTemp(x, y, t))
        return 0;
    // 3. The DP3 after it.
    NATIVE_PS_INSTR d = code[index + 1];
    if (MoveOp(d) != NPS_DP3 || MoveCoIssued(d))
        return 0;
    const uint32_t sc = F(d, PS_SCALE_CONTROL);
    const bool reads0 = SrcReadsTemp(d, 0, t), reads1 = SrcReadsTemp(d, 1, t);
    if (reads0 == reads1)
        return 0;
    const uint32_t k = reads0 ? 0 : 1;
    const uint32_t mod = F(d, PS_SRC_MOD[k]);
    if ((mod & ~PS_MOD_NEGATE) != 0)
        return 0;
    // Nothing else reads x's result: neither after the DP3 nor (in the last phase) at the end.
    if (ChannelsReadLater(code, index + 2, index + 1 + after, flags, t,
                          Writes(d, t) ? kAll & ~F(d, PS_WRITE_MASK) : kAll, lastPhase != 0))
        return 0;
    if (reads0 && (sc == kResultTimes2 || sc == kSource0Doubled)) {
        // 4. Sources exchanged: the other operand first, y biased second.
        NATIVE_PS_INSTR r = d;
        MovePut(r, PS_SRC0_SEL, F(d, PS_SRC1_SEL));
        MovePut(r, PS_SRC0_TEMP_HIGH, F(d, PS_SRC1_TEMP_HIGH));
        MovePut(r, PS_SRC0_SWIZZLE, F(d, PS_SRC1_SWIZZLE));
        MovePut(r, PS_SRC0_FORMAT, F(d, PS_SRC1_FORMAT));
        MovePut(r, PS_SRC0_MOD, F(d, PS_SRC1_MOD));
        MovePut(r, PS_SRC1_SEL, ySel);
        MovePut(r, PS_SRC1_TEMP_HIGH, yHigh);
        MovePut(r, PS_SRC1_SWIZZLE, F(d, PS_SRC0_SWIZZLE));
        MovePut(r, PS_SRC1_FORMAT, yFormat);
        MovePut(r, PS_SRC1_MOD, mod | PS_MOD_BIAS);
        MovePut(r, PS_SRC0_CHANNEL_COUNT, F(d, PS_SRC1_CHANNEL_COUNT));
        MovePut(r, PS_SRC1_CHANNEL_COUNT, F(d, PS_SRC0_CHANNEL_COUNT));
        d = r;
    } else if (reads1 && (sc == kResultTimes2 || sc == kSource1Doubled)) {
        // 5. y biased in place.
        MovePut(d, PS_SRC1_SEL, ySel);
        MovePut(d, PS_SRC1_TEMP_HIGH, yHigh);
        MovePut(d, PS_SRC1_FORMAT, yFormat);
        MovePut(d, PS_SRC1_MOD, mod | PS_MOD_BIAS);
    } else {
        return 0;
    }
    MovePut(d, PS_SCALE_CONTROL, kResultTimes2);
    for (uint32_t j = 0; j < 2; ++j)
        if ((NATIVE_SOURCE_FORMATS[NPS_DP3][j] >> F(d, PS_SRC_FORMAT[j]) & 1) == 0)
            return 0;
    if (SourceSelectsAllowed(F(d, PS_SRC0_SEL), F(d, PS_SRC1_SEL), F(d, PS_SRC2_SEL)) == 0)
        return 0;
    (void)packed;
    code[index + 1] = d;
    return 1;
}

uint32_t PropagateMovesInPhase(NATIVE_PS_INSTR* code, uint32_t count, uint32_t lastPhase, uint32_t packed,
                               uint8_t* flags) {
    if (code == nullptr || flags == nullptr || count > PS_PHASE_BUFFER_INSTRS)
        return 0;
    uint32_t passThroughs = 0, fetches = 0;
    PS_MOVE_RECORD m;
    for (uint32_t j = 0; j < count; ++j) {
        NATIVE_PS_INSTR& i = code[j];
        if (flags[j] != 0 || MoveOp(i) == NPS_REMOVED)
            continue;
        if (F(i, PS_EXPORT) != 0 || F(i, PS_SATURATE) != 0 || F(i, PS_DST_SHIFT) != 0 ||
            (F(i, PS_SCALE_CONTROL) & kScaleLowBits) != 0 || F(i, PS_NEGATE_RESULT) != 0 || F(i, PS_AUX_FLAG21) != 0)
            continue;
        // 1. Fetch numbering.
        if ((F(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0) {
            if (F(i, PS_PASS_THROUGH) != 0 && fetches < 32)
                passThroughs |= 1u << fetches;
            ++fetches;
        }
        const uint32_t after = count - 1 - j;
        if (CollectMoveReaders(code, j, after, &m, packed, flags) != 0) {
            // 2. The MOV's value reaches no reader any more; in the last phase temporary 0's channels that reach
            // the end are the colour, and keep the MOV.
            const bool colour = lastPhase != 0 && m.DstTemp == 0 &&
                                ChannelsReadLater(code, j + 1, count, flags, 0, F(i, PS_WRITE_MASK), true);
            // A MOV that stays and overwrites its own source leaves its readers as they are: the source they
            // would read is gone.
            const bool ownSource = m.SourceClass == 3 && SrcTemp(i, 0) == m.DstTemp;
            if (!(colour && ownSource))
                for (uint32_t r = 0; r < m.Readers; ++r)
                    RewriteMoveReader(&code[j + m.Reader[r]], &m);
            if (!colour)
                flags[j] = 1;
            continue;
        }
        // 3. An ADD of a half-biased value into a doubled DP3.
        if (FoldHalfBiasIntoDot(code, j, flags, after, packed, lastPhase) != 0)
            flags[j] = 1;
    }
    return passThroughs;
}

// ---- producer folding: a MOV of a temporary disappears into the instruction that computed it

namespace {

// Opcodes whose channels are computed alike, so that a MOV's swizzle can be composed into their sources.
bool SwizzleComposes(uint32_t op) {
    return op <= NPS_LRP || op == NPS_CMP || op == NPS_DRIVER_62 || (op >= NPS_LOG && op <= NPS_FRC) ||
           op == NPS_DRIVER_63 || op == NPS_DRIVER_64;
}
// Opcodes whose every result channel holds the same value: any swizzle of their result is the result. Not the
// two-component dot form: it pairs R with G and B with A, so R and B hold one sum and G and A another.
bool Reduction(uint32_t op) {
    return op >= NPS_DP3 && op < NPS_DP2ADD;
}
// The saturation an instruction applies to its channels (both bits unless it is co-issued).
uint32_t SaturateBits(const NATIVE_PS_INSTR& i) {
    const uint32_t sat = F(i, PS_SATURATE);
    return MoveCoIssued(i) ? sat : (sat == 3 ? 3u : 0u);
}
bool SwizzlePlainFor(const NATIVE_PS_INSTR& p) {
    const uint32_t mask = F(p, PS_WRITE_MASK), swz = F(p, PS_SRC0_SWIZZLE);
    for (uint32_t s = 0; s < 4; ++s)
        if ((mask >> s & 1) != 0 && MoveSlot(swz, s) != s)
            return false;
    return true;
}
// Whether an unflagged instruction in [first, end) writes temporary `temp`.
bool TempWrittenBetween(const NATIVE_PS_INSTR* code, const uint8_t* flags, uint32_t first, uint32_t end,
                        uint32_t temp) {
    for (uint32_t j = first; j < end; ++j)
        if (flags[j] == 0 && Writes(code[j], temp))
            return true;
    return false;
}

// The producer q and the MOV p combined into one instruction with p's destination; false when the words
// cannot express it (the exponent out of range, or a negation meeting a saturation).
bool CombineProducer(const NATIVE_PS_INSTR& q, const NATIVE_PS_INSTR& p, NATIVE_PS_INSTR* out) {
    const int32_t e = SCALE_CODE_LOG2[F(q, PS_DST_SHIFT)] + SCALE_CODE_LOG2[F(p, PS_DST_SHIFT)];
    if (e < -3 || e > 3)
        return false;
    const uint32_t negate = F(q, PS_NEGATE_RESULT) ^ F(p, PS_NEGATE_RESULT) ^ (F(p, PS_SRC0_MOD) & PS_MOD_NEGATE);
    const uint32_t sat = SaturateBits(q) | SaturateBits(p);
    if (negate != 0 && sat != 0)
        return false;
    NATIVE_PS_INSTR r = q;
    if (!Reduction(MoveOp(q)) && !SwizzlePlainFor(p))
        ComposeMoveSwizzle(&r, &p);
    MovePut(r, PS_DST_SEL, F(p, PS_DST_SEL));
    MovePut(r, PS_DST_TEMP_HIGH, F(p, PS_DST_TEMP_HIGH));
    MovePut(r, PS_PASS_THROUGH, F(p, PS_PASS_THROUGH));
    MovePut(r, PS_DST_FORMAT, F(p, PS_DST_FORMAT));
    MovePut(r, PS_WRITE_MASK, F(p, PS_WRITE_MASK));
    MovePut(r, PS_EXPORT, F(p, PS_EXPORT));
    MovePut(r, PS_SATURATE, sat);
    MovePut(r, PS_AUX_FLAG21, F(q, PS_AUX_FLAG21) | F(p, PS_AUX_FLAG21));
    MovePut(r, PS_DST_SHIFT, static_cast<uint32_t>(e) & 7);
    MovePut(r, PS_NEGATE_RESULT, negate);
    MovePut(r, PS_FORMAT_FIXUP, F(q, PS_FORMAT_FIXUP) & F(p, PS_FORMAT_FIXUP));
    MovePut(r, PS_WRITTEN_COUNT, F(p, PS_WRITTEN_COUNT));
    MovePut(r, PS_FIXED_SLOT_FETCH, F(p, PS_FIXED_SLOT_FETCH));
    *out = r;
    return true;
}

} // namespace

void ComposeMoveSwizzle(NATIVE_PS_INSTR* q, const NATIVE_PS_INSTR* p) {
    if (q == nullptr || p == nullptr || (MoveOp(*q) >= NPS_DP3 && MoveOp(*q) <= NPS_DOT_THREE_A))
        return;
    const NATIVE_PS_INSTR before = *q;
    const uint32_t mask = F(*p, PS_WRITE_MASK), pSwz = F(*p, PS_SRC0_SWIZZLE);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t swz = F(before, PS_SRC_SWIZZLE[k]);
        uint32_t composed = swz;
        for (uint32_t s = 0; s < 4; ++s)
            if ((mask >> s & 1) != 0)
                composed = (composed & ~(3u << (2 * s))) | MoveSlot(swz, MoveSlot(pSwz, s)) << (2 * s);
        MovePut(*q, PS_SRC_SWIZZLE[k], composed);
    }
}

// The channels an instruction reads of temporary `temp` (five-bit number): every position its opcode reads
// and, with AlphaCoIssue, every position its A slots name. The channels are those the position's slots name
// (all four slots; a co-issued A slot stands for channel A), widened by the two-channel rule for a source of
// format 1: a superset of what the instruction reads, so that no reader is missed.
uint32_t TempReadChannels(const NATIVE_PS_INSTR& i, uint32_t temp, uint32_t* set) {
    const uint32_t positions = ReadPositions(i);
    uint32_t channels = 0;
    bool reads = false;
    for (uint32_t k = 0; k < 3; ++k) {
        if ((positions >> k & 1) == 0 || !SrcReadsTemp(i, k, temp))
            continue;
        reads = true;
        const uint32_t swz = F(i, PS_SRC_SWIZZLE[k]);
        uint32_t named = 0;
        for (uint32_t s = 0; s < 4; ++s)
            named |= 1u << (s == PS_CHANNEL_A && MoveCoIssued(i) ? PS_CHANNEL_A : MoveSlot(swz, s));
        if (F(i, PS_SRC_FORMAT[k]) == 1) {
            if ((named & (PS_MASK_B | PS_MASK_G)) != 0)
                named |= PS_MASK_B | PS_MASK_G;
            if ((named & (PS_MASK_R | PS_MASK_A)) != 0)
                named |= PS_MASK_R | PS_MASK_A;
        }
        channels |= named;
    }
    if (set != nullptr)
        *set |= channels;
    return reads ? 1 : 0;
}

void FillTwoChannelSwizzles(NATIVE_PS_INSTR* i) {
    if (i == nullptr)
        return;
    const uint32_t op = MoveOp(*i);
    if (op >= NPS_RESERVED_28)
        return;
    const bool source1 = !(op == NPS_MOV || op == NPS_ADD || (op >= NPS_UNARY_14 && op <= NPS_FRC));
    const bool source2 = op == NPS_MAD || op == NPS_ADD || op == NPS_LRP || op == NPS_DP3_THREE ||
                         (op >= NPS_DP4_THREE && op <= NPS_DRIVER_62) || op >= NPS_BINARY_21;
    const bool affected[3] = {true, source1, source2};
    for (uint32_t k = 0; k < 3; ++k) {
        if (!affected[k])
            continue;
        const uint32_t swz = F(*i, PS_SRC_SWIZZLE[k]);
        // B takes the R slot's selector, G the A slot's.
        const uint32_t filled = MoveSlot(swz, PS_CHANNEL_R) | MoveSlot(swz, PS_CHANNEL_A) << 2 | (swz & 0xF0);
        MovePut(*i, PS_SRC_SWIZZLE[k], filled);
    }
}

namespace {

// What a MOV passes on through the two-channel form: a pass-through fetch of B and G (nothing else) whose
// source slots hold the pair in both halves (R, A, R, A for the high pair; B, G, B, G for the low one).
constexpr uint32_t kSwizzleHighPair = 0xEE, kSwizzleLowPair = 0x44;

bool IsPassThroughMove(const NATIVE_PS_INSTR& i) {
    return MoveOp(i) == NPS_MOV && (F(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0 && F(i, PS_PASS_THROUGH) != 0 &&
           F(i, PS_FIXED_SLOT_FETCH) == 0 && !MoveCoIssued(i);
}

// Two pass-through MOVs of the same operand with the same modifiers: every word equal but the fetch slot and
// source 0's swizzle (and the channel counts the swizzle gives).
bool SameMoveButSlotAndSwizzle(const NATIVE_PS_INSTR& a, const NATIVE_PS_INSTR& b) {
    constexpr uint32_t kWord0 = ~0x3Fu;        // above DstSel
    constexpr uint32_t kWord1 = ~(0xFFu << 7); // all but Src0Swizzle
    constexpr uint32_t kWord3 = ~0xFu;         // all but Src0ChannelCount
    return (a.Word0 & kWord0) == (b.Word0 & kWord0) && (a.Word1 & kWord1) == (b.Word1 & kWord1) && a.Word2 == b.Word2 &&
           (a.Word3 & kWord3) == (b.Word3 & kWord3);
}

// Pass-through patterns of a MOV p (tried in this order).
enum PassThroughPattern : uint32_t { kNoPattern = 0, kPaired = 1, kPartnerBefore = 3, kPartnerAfter = 5, kPlain = 6 };

bool IsPlainPassThrough(const NATIVE_PS_INSTR& p) {
    return IsPassThroughMove(p) && F(p, PS_SRC0_SWIZZLE) == PS_SWIZZLE_IDENTITY;
}

} // namespace

// p and the instruction after it pass one temporary on as two two-channel halves: p the high pair (R, A) and
// p + 1 the low pair (B, G), both into B and G of neighbouring fetch slots, alike in every other word.
uint32_t IsPairedPassThrough(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, const uint8_t* flags) {
    if (code == nullptr || flags == nullptr || after == 0 || flags[index + 1] != 0)
        return 0;
    const NATIVE_PS_INSTR& p = code[index];
    const NATIVE_PS_INSTR& n = code[index + 1];
    constexpr uint32_t kLowPair = PS_MASK_B | PS_MASK_G;
    if (!IsPassThroughMove(p) || !IsPassThroughMove(n) || !SrcIsTemp(p, 0) || !SrcIsTemp(n, 0) ||
        SrcTemp(n, 0) != SrcTemp(p, 0))
        return 0;
    if (F(p, PS_WRITE_MASK) != kLowPair || F(n, PS_WRITE_MASK) != kLowPair)
        return 0;
    if (F(p, PS_SRC0_SWIZZLE) != kSwizzleHighPair || F(n, PS_SRC0_SWIZZLE) != kSwizzleLowPair)
        return 0;
    return SameMoveButSlotAndSwizzle(p, n) ? 1 : 0;
}

// A pass-through p without A whose partner fetch carries the rest: code 5 when p's slots hold B, R and A (the
// partner p + 1 after it), code 3 when they hold B, G and R (the partner p - 1 before it); 0 otherwise. The
// partner passes on constant slot 0 or the same operand as p, alike in every other word, its written channels
// read in place.
uint32_t FindPassThroughPartner(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, const uint8_t* flags) {
    if (code == nullptr || flags == nullptr)
        return 0;
    const NATIVE_PS_INSTR& p = code[index];
    if (!IsPassThroughMove(p) || (F(p, PS_WRITE_MASK) & PS_MASK_A) != 0 || !SrcIsTemp(p, 0))
        return 0;
    const uint32_t swz = F(p, PS_SRC0_SWIZZLE);
    const uint32_t b = MoveSlot(swz, PS_CHANNEL_B), g = MoveSlot(swz, PS_CHANNEL_G), r = MoveSlot(swz, PS_CHANNEL_R);
    uint32_t pattern = 0, partner = 0;
    if (b == PS_CHANNEL_B && g == PS_CHANNEL_R && r == PS_CHANNEL_A) {
        if (after == 0)
            return 0;
        pattern = kPartnerAfter;
        partner = index + 1;
    } else if (b == PS_CHANNEL_B && g == PS_CHANNEL_G && r == PS_CHANNEL_R) {
        if (index == 0)
            return 0;
        pattern = kPartnerBefore;
        partner = index - 1;
    } else {
        return 0;
    }
    const NATIVE_PS_INSTR& m = code[partner];
    if (flags[partner] != 0 || !IsPassThroughMove(m))
        return 0;
    if (F(m, PS_SRC0_SEL) == PS_SEL_CONSTANT)
        return pattern;
    if (!SrcIsTemp(m, 0) || SrcTemp(m, 0) != SrcTemp(p, 0) || !SameMoveButSlotAndSwizzle(m, p))
        return 0;
    const uint32_t mswz = F(m, PS_SRC0_SWIZZLE), mask = F(m, PS_WRITE_MASK);
    for (uint32_t s = 0; s < 4; ++s)
        if ((mask >> s & 1) != 0 && MoveSlot(mswz, s) != s)
            return 0;
    return pattern;
}

namespace {

uint32_t PatternOf(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t count, const uint8_t* flags) {
    const uint32_t after = count - 1 - index;
    if (IsPairedPassThrough(code, index, after, flags) != 0)
        return kPaired;
    if (const uint32_t partner = FindPassThroughPartner(code, index, after, flags); partner != 0)
        return partner;
    return IsPlainPassThrough(code[index]) ? kPlain : kNoPattern;
}

// Whether channels of `temp` that the producer wrote are read from instruction `from` on before being written
// again (in the last phase temporary 0 is read at the end).
bool ProducerValueReadLater(const NATIVE_PS_INSTR* code, uint32_t from, uint32_t count, const uint8_t* flags,
                            uint32_t temp, bool lastPhase) {
    uint32_t live = kAll;
    for (uint32_t j = from; j < count && live != 0; ++j) {
        if (flags[j] != 0)
            continue;
        uint32_t read = 0;
        if (TempReadChannels(code[j], temp, &read) != 0 && (read & live) != 0)
            return true;
        if (Writes(code[j], temp))
            live &= ~F(code[j], PS_WRITE_MASK);
    }
    return lastPhase && temp == 0 && live != 0;
}

// Each source swizzle of a code-5 exchange: the R selector moves into the G slot and the A selector into the
// R slot (so p's B, G and R take the producer's B, R and A).
void ShiftHighPairDown(NATIVE_PS_INSTR* i) {
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t swz = F(*i, PS_SRC_SWIZZLE[k]);
        const uint32_t moved = MoveSlot(swz, PS_CHANNEL_B) | MoveSlot(swz, PS_CHANNEL_R) << 2 |
                               MoveSlot(swz, PS_CHANNEL_A) << 4 | MoveSlot(swz, PS_CHANNEL_A) << 6;
        MovePut(*i, PS_SRC_SWIZZLE[k], moved);
    }
}

} // namespace

void FoldMovesIntoProducers(NATIVE_PS_INSTR* code, uint32_t count, uint32_t lastPhase, uint8_t* flags) {
    if (code == nullptr || flags == nullptr || count > PS_PHASE_BUFFER_INSTRS)
        return;
    for (uint32_t j = 1; j < count; ++j) {
        NATIVE_PS_INSTR& p = code[j];
        // 1. A MOV of a temporary T, its source modifier at most a negation.
        if (flags[j] != 0 || MoveOp(p) != NPS_MOV || !SrcIsTemp(p, 0) || MoveCoIssued(p) ||
            (F(p, PS_SCALE_CONTROL) & kScaleLowBits) != 0 || (F(p, PS_SRC0_MOD) & ~PS_MOD_NEGATE) != 0)
            continue;
        // A two-channel source is read through its B and R slots, each of which must name B or R.
        if (F(p, PS_SRC0_FORMAT) == 1 && ((MoveSlot(F(p, PS_SRC0_SWIZZLE), PS_CHANNEL_B) & 1) != 0 ||
                                          (MoveSlot(F(p, PS_SRC0_SWIZZLE), PS_CHANNEL_R) & 1) != 0))
            continue;
        if (lastPhase != 0 && j + 1 == count && MoveWritesTemp(p) && MoveDstTemp(p) == 0)
            continue;
        const uint32_t t = SrcTemp(p, 0);
        const bool fetch = (F(p, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0;
        // 2. The pass-through pattern; a pattern with a partner after p reads T there too.
        const uint32_t pattern = PatternOf(code, j, count, flags);
        const bool partnerAfter = pattern == kPaired || pattern == kPartnerAfter;
        // 3. Back to the producer.
        uint32_t qi = j;
        bool ok = true;
        for (uint32_t i = j; i-- > 0;) {
            if (flags[i] != 0)
                continue;
            const NATIVE_PS_INSTR& x = code[i];
            if (Writes(x, t)) {
                qi = i;
                break;
            }
            // Without a pattern p's write moves to the producer's place: not past another fetch.
            if (fetch && pattern == kNoPattern && (F(x, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0) {
                ok = false;
                break;
            }
            // An instruction between reads T (it needs the producer's value there), or meets p's destination.
            bool readsDst = false;
            for (uint32_t k = 0; k < 3; ++k)
                readsDst = readsDst || (MoveWritesTemp(p) && (ReadPositions(x) >> k & 1) != 0 &&
                                        SrcReadsTemp(x, k, MoveDstTemp(p)));
            const bool writesDst = F(x, PS_DST_SEL) == F(p, PS_DST_SEL) &&
                                   (!MoveWritesTemp(p) || F(x, PS_DST_TEMP_HIGH) == F(p, PS_DST_TEMP_HIGH));
            if (TempReadChannels(x, t, nullptr) != 0 || readsDst || writesDst) {
                ok = false;
                break;
            }
        }
        if (!ok || qi == j)
            continue;
        const NATIVE_PS_INSTR& q = code[qi];
        // 3.1 The producer writes all of T and nothing but T's value is lost.
        if (F(q, PS_WRITE_MASK) != kAll || WritesFullRegister(q) == 0 || F(q, PS_EXPORT) != 0 ||
            F(q, PS_PASS_THROUGH) != 0)
            continue;
        if ((F(q, PS_FORMAT_FIXUP) != 0 && (F(p, PS_DST_SHIFT) != 0 || !SwizzlePlainFor(p))) ||
            (F(q, PS_DST_SHIFT) != 0 && F(p, PS_FORMAT_FIXUP) != 0) ||
            (SaturateBits(q) != 0 &&
             (F(p, PS_DST_SHIFT) != 0 || (F(p, PS_SRC0_MOD) & PS_MOD_NEGATE) != 0 || F(p, PS_NEGATE_RESULT) != 0)))
            continue;
        // A permuting MOV, and the two-channel patterns, move channels within an operation: only one whose
        // channels are computed alike (a co-issued alpha is not), or one whose channels all hold the same value.
        const bool permutes = !SwizzlePlainFor(p) || pattern == kPaired || pattern == kPartnerAfter;
        if (permutes && (MoveCoIssued(q) || (!Reduction(MoveOp(q)) && !SwizzleComposes(MoveOp(q)))))
            continue;
        if (F(p, PS_DST_FORMAT) != 1 && ((MoveOp(q) == NPS_CMP && F(q, PS_SRC1_FORMAT) == 1) ||
                                         (MoveOp(q) == NPS_MAD && F(q, PS_SRC1_FORMAT) != 1 &&
                                          (F(q, PS_SRC0_FORMAT) == 1 || F(q, PS_SRC2_FORMAT) == 1))))
            continue;
        // Nothing after p (after its partner, which reads T too) reads what the producer wrote.
        if (ProducerValueReadLater(code, partnerAfter ? j + 2 : j + 1, count, flags, t, lastPhase != 0))
            continue;
        // A pattern moves the producer's channels by its own rule (below), not by p's swizzle.
        NATIVE_PS_INSTR moved = p;
        if (pattern != kNoPattern)
            MovePut(moved, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
        NATIVE_PS_INSTR combined;
        if (!CombineProducer(q, moved, &combined))
            continue;
        if (pattern == kNoPattern) {
            // 4. Fold: the producer writes the MOV's destination in its own place.
            code[qi] = combined;
            flags[j] = 1;
            continue;
        }
        // 5. Exchange: the fetch computes the producer's value in its own place (so does a partner after it
        // that passes T on); the producer's sources must still hold there.
        NATIVE_PS_INSTR& partner = code[j + (partnerAfter ? 1 : 0)];
        const bool partnerTakes =
            pattern == kPaired || (pattern == kPartnerAfter && F(partner, PS_SRC0_SEL) != PS_SEL_CONSTANT);
        bool clobbered = false;
        for (uint32_t k = 0; k < 3; ++k)
            if ((ReadPositions(q) >> k & 1) != 0 && SrcIsTemp(q, k) &&
                TempWrittenBetween(code, flags, qi, partnerTakes ? j + 1 : j, SrcTemp(q, k)))
                clobbered = true;
        if (clobbered)
            continue;
        MovePut(combined, PS_FORMAT_FIXUP, F(q, PS_FORMAT_FIXUP));
        if (partnerTakes) {
            NATIVE_PS_INSTR taken = combined;
            MovePut(taken, PS_DST_SEL, F(partner, PS_DST_SEL));
            partner = taken;
        }
        if (!Reduction(MoveOp(q))) {
            if (pattern == kPaired)
                FillTwoChannelSwizzles(&combined);
            else if (pattern == kPartnerAfter)
                ShiftHighPairDown(&combined);
        }
        p = combined;
        flags[qi] = 1;
    }
}

// ---- fetch pairs at a phase boundary: duplicate pass-throughs merged, unread ones dropped

namespace {

bool IsFetchInstr(const NATIVE_PS_INSTR& i) {
    return (F(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0;
}
uint32_t FetchSlotOf(const NATIVE_PS_INSTR& i) {
    return F(i, PS_DST_SEL) & 0x1F;
}
bool PassThroughFetch(const NATIVE_PS_INSTR& i) {
    return IsFetchInstr(i) && F(i, PS_PASS_THROUGH) != 0;
}
// A fetch whose slot must stay: one that samples (its texture comes with its slot), or the link's fixed one.
bool SlotFixed(const NATIVE_PS_INSTR& i) {
    return !PassThroughFetch(i) || F(i, PS_FIXED_SLOT_FETCH) != 0;
}

// Whether the slots above n can move down by one: no fetch there keeps its slot.
bool SlotsAboveMovable(const NATIVE_PS_INSTR* code, uint32_t count, const uint8_t* flags, uint32_t n) {
    for (uint32_t j = 0; j < count; ++j)
        if (flags[j] == 0 && IsFetchInstr(code[j]) && FetchSlotOf(code[j]) > n && SlotFixed(code[j]))
            return false;
    return true;
}

// Every fetch of phase i into a slot above n moves down by one.
void LowerFetchSlotsAbove(NATIVE_PS_INSTR* code, uint32_t count, const uint8_t* flags, uint32_t n) {
    for (uint32_t j = 0; j < count; ++j)
        if (flags[j] == 0 && IsFetchInstr(code[j]) && FetchSlotOf(code[j]) > n)
            MovePut(code[j], PS_DST_SEL, F(code[j], PS_DST_SEL) - 1);
}

uint32_t FetchResultUnused(const NATIVE_PS_INSTR* code, uint32_t count, uint32_t n, const uint8_t* flags) {
    if (code == nullptr || flags == nullptr)
        return 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (flags[j] != 0 || MoveOp(code[j]) == NPS_REMOVED)
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t sel = F(code[j], PS_SRC_SEL[k]);
            if ((sel & 0x60) == PS_SEL_TEXTURE && (sel & 0x1F) == n)
                return 0;
        }
    }
    return 1;
}

void RenumberFetchReadsAfter(NATIVE_PS_INSTR* code, uint32_t count, uint32_t n, const uint8_t* flags) {
    if (code == nullptr || flags == nullptr)
        return;
    for (uint32_t j = 0; j < count; ++j) {
        if (flags[j] != 0 || MoveOp(code[j]) == NPS_REMOVED)
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t sel = F(code[j], PS_SRC_SEL[k]);
            if ((sel & 0x60) == PS_SEL_TEXTURE && (sel & 0x1F) > n)
                MovePut(code[j], PS_SRC_SEL[k], sel - 1);
        }
    }
}

uint32_t IsDuplicatePassThroughPair(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, const uint8_t* flags) {
    if (code == nullptr || flags == nullptr || after == 0 || flags[index + 1] != 0)
        return 0;
    const NATIVE_PS_INSTR& x = code[index];
    const NATIVE_PS_INSTR& y = code[index + 1];
    if ((MoveOp(x) != NPS_DP3 && MoveOp(x) != NPS_CMP) || F(x, PS_DST_FORMAT) != 0 || !PassThroughFetch(x) ||
        !PassThroughFetch(y) || FetchSlotOf(y) != FetchSlotOf(x) + 1 || F(x, PS_DST_SEL) + 1 != F(y, PS_DST_SEL))
        return 0;
    constexpr uint32_t kAboveDstSel = ~0x3Fu;
    return x.Word1 == y.Word1 && x.Word2 == y.Word2 && x.Word3 == y.Word3 &&
                   (x.Word0 & kAboveDstSel) == (y.Word0 & kAboveDstSel)
               ? 1
               : 0;
}

void RemapDuplicateFetchReads(NATIVE_PS_INSTR* code, uint32_t count, uint32_t n, const uint8_t* flags) {
    if (code == nullptr || flags == nullptr)
        return;
    // The two slots hold the same value in the same channels: every read of the second reads the first.
    for (uint32_t j = 0; j < count; ++j) {
        if (flags[j] != 0 || MoveOp(code[j]) == NPS_REMOVED)
            continue;
        for (uint32_t k = 0; k < 3; ++k)
            if (F(code[j], PS_SRC_SEL[k]) == (PS_SEL_TEXTURE | (n + 1)))
                MovePut(code[j], PS_SRC_SEL[k], PS_SEL_TEXTURE | n);
    }
}

} // namespace

// ---- fetch pairs at a phase boundary: two multiplying halves become one multiplication in the next phase

namespace {

// The half patterns of a multiplying pair on the operand that passes on whole: X carries its R and A in B and
// G while X + 1 carries B and G in place, or X carries B, R and A in B, G and R while X + 1 carries B, G and R
// in place.
bool HalfPattern(uint32_t x, uint32_t y) {
    const bool first = MoveSlot(x, PS_CHANNEL_G) == PS_CHANNEL_A && MoveSlot(x, PS_CHANNEL_B) == PS_CHANNEL_R &&
                       MoveSlot(y, PS_CHANNEL_G) == PS_CHANNEL_G && MoveSlot(y, PS_CHANNEL_B) == PS_CHANNEL_B;
    const bool second = MoveSlot(x, PS_CHANNEL_R) == PS_CHANNEL_A && MoveSlot(x, PS_CHANNEL_G) == PS_CHANNEL_R &&
                        MoveSlot(x, PS_CHANNEL_B) == PS_CHANNEL_B && MoveSlot(y, PS_CHANNEL_R) == PS_CHANNEL_R &&
                        MoveSlot(y, PS_CHANNEL_G) == PS_CHANNEL_G && MoveSlot(y, PS_CHANNEL_B) == PS_CHANNEL_B;
    return first || second;
}

// A source whose every channel holds the same value: a built-in vector, or four equal swizzle slots.
bool Replicated(const NATIVE_PS_INSTR& i, uint32_t k) {
    const uint32_t swz = F(i, PS_SRC_SWIZZLE[k]);
    return F(i, PS_SRC_SEL[k]) <= PS_SEL_HALF || swz == (swz & 3) * 0x55;
}

bool FormatsAccepted(const NATIVE_PS_INSTR& i) {
    for (uint32_t k = 0; k < 3; ++k)
        if (OpReads(MoveOp(i), k) && (NATIVE_SOURCE_FORMATS[MoveOp(i)][k] >> F(i, PS_SRC_FORMAT[k]) & 1) == 0)
            return false;
    return SourceSelectsAllowed(F(i, PS_SRC0_SEL), F(i, PS_SRC1_SEL), F(i, PS_SRC2_SEL)) != 0;
}

// A pass-through MUL of a multiplying pair: its result passed on as the product alone (no result modifier,
// scale or co-issue).
bool PlainMulPassThrough(const NATIVE_PS_INSTR& i) {
    constexpr uint32_t kResultBits = 0x3FE000; // FormatFixup to AuxFlag21
    return MoveOp(i) == NPS_MUL && (F(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0 && F(i, PS_PASS_THROUGH) != 0 &&
           F(i, PS_FIXED_SLOT_FETCH) == 0 && F(i, PS_DST_FORMAT) == 0 && !MoveCoIssued(i) &&
           (i.Word0 & kResultBits) == 0 && (F(i, PS_SCALE_CONTROL) & kScaleLowBits) == 0;
}

// Source k of `from` copied into source 0 of `to` (select, temp-high bit, swizzle, format, modifier).
void MoveSource(NATIVE_PS_INSTR& to, const NATIVE_PS_INSTR& from, uint32_t k) {
    MovePut(to, PS_SRC0_SEL, F(from, PS_SRC_SEL[k]));
    MovePut(to, PS_SRC0_TEMP_HIGH, F(from, PS_SRC_TEMP_HIGH[k]));
    MovePut(to, PS_SRC0_SWIZZLE, F(from, PS_SRC_SWIZZLE[k]));
    MovePut(to, PS_SRC0_FORMAT, F(from, PS_SRC_FORMAT[k]));
    MovePut(to, PS_SRC0_MOD, F(from, PS_SRC_MOD[k]));
    MovePut(to, PS_SRC0_CHANNEL_COUNT, F(from, PS_SRC_CHANNEL_COUNT[k]));
}

} // namespace

uint32_t CanShareTexCoordSource(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t s, const uint8_t* flags) {
    if (code == nullptr || flags == nullptr || s > 2)
        return 0;
    const NATIVE_PS_INSTR& x = code[index];
    const NATIVE_PS_INSTR& y = code[index + 1];
    // 1. A temporary read through the half patterns.
    if (!SrcIsTemp(x, s) || !HalfPattern(F(x, PS_SRC_SWIZZLE[s]), F(y, PS_SRC_SWIZZLE[s])))
        return 0;
    // 2. Computed by the nearest instruction before X, in all four channels alike.
    uint32_t w = index;
    while (w > 0 && flags[w - 1] != 0)
        --w;
    if (w == 0)
        return 0;
    const NATIVE_PS_INSTR& W = code[w - 1];
    if (!Writes(W, SrcTemp(x, s)) || F(W, PS_WRITE_MASK) != kAll || MoveCoIssued(W))
        return 0;
    // 3. The operation gives every channel the same value: a three-channel dot product does; a channel-wise
    // operation does when every source it reads does (14 and 15 treat alpha apart, so never).
    const uint32_t op = MoveOp(W);
    if (op == NPS_DP3)
        return 1;
    if (op >= NPS_RESERVED_28 || op == NPS_UNARY_14 || op == NPS_SRGB_TO_LINEAR || !Replicated(W, 0))
        return 0;
    if (op == NPS_MOV || (op >= NPS_LOG && op <= NPS_FRC))
        return 1;
    if (op == NPS_ADD)
        return Replicated(W, 2) ? 1 : 0;
    if (!Replicated(W, 1))
        return 0;
    if (op == NPS_MUL || op == NPS_DP4)
        return 1;
    return Replicated(W, 2) ? 1 : 0;
}

uint32_t MergeAdjacentMulFetches(NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, const uint8_t* flags,
                                 PS_MERGED_FETCH_PAIR* pair) {
    if (code == nullptr || flags == nullptr || pair == nullptr || after == 0 || flags[index + 1] != 0)
        return 0;
    const NATIVE_PS_INSTR x = code[index];
    const NATIVE_PS_INSTR y = code[index + 1];
    // 1. Two plain pass-through MULs of the same operands into neighbouring slots, B and G written, A not.
    if (!PlainMulPassThrough(x) || !PlainMulPassThrough(y) || FetchSlotOf(y) != FetchSlotOf(x) + 1 ||
        F(x, PS_SCALE_CONTROL) != F(y, PS_SCALE_CONTROL))
        return 0;
    constexpr uint32_t kLowPair = PS_MASK_B | PS_MASK_G;
    const uint32_t mx = F(x, PS_WRITE_MASK), my = F(y, PS_WRITE_MASK);
    if ((mx & kLowPair) != kLowPair || (my & kLowPair) != kLowPair || ((mx | my) & PS_MASK_A) != 0 ||
        (mx & PS_MASK_R) != (my & PS_MASK_R))
        return 0;
    for (uint32_t k = 0; k < 2; ++k)
        if (F(x, PS_SRC_SEL[k]) != F(y, PS_SRC_SEL[k]) || F(x, PS_SRC_TEMP_HIGH[k]) != F(y, PS_SRC_TEMP_HIGH[k]) ||
            F(x, PS_SRC_MOD[k]) != F(y, PS_SRC_MOD[k]) || F(x, PS_SRC_FORMAT[k]) != F(y, PS_SRC_FORMAT[k]))
            return 0;
    // The two slots carry only these halves into the next phase.
    const uint32_t n = FetchSlotOf(x);
    for (uint32_t j = 0; j <= index + after; ++j)
        if (j != index && j != index + 1 && flags[j] == 0 && IsFetchInstr(code[j]) &&
            (FetchSlotOf(code[j]) == n || FetchSlotOf(code[j]) == n + 1))
            return 0;
    // 2. and 3. The operand read in halves passes on whole; the other must hold one value in every channel.
    uint32_t full = 2, shared = 0;
    for (uint32_t f = 0; f < 2 && full == 2; ++f) {
        const uint32_t o = 1 - f;
        if (F(x, PS_SRC_FORMAT[f]) != 2 || !HalfPattern(F(x, PS_SRC_SWIZZLE[f]), F(y, PS_SRC_SWIZZLE[f])))
            continue;
        if (!Replicated(x, o)) {
            if (CanShareTexCoordSource(code, index, o, flags) == 0)
                return 0;
            shared = 1;
        }
        full = f;
    }
    if (full == 2)
        return 0;
    // X passes the whole operand on, in all four channels of format 2; X + 1 the other operand.
    NATIVE_PS_INSTR wx{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    MovePut(wx, PS_DST_SEL, F(x, PS_DST_SEL));
    MovePut(wx, PS_PASS_THROUGH, 1);
    MovePut(wx, PS_DST_FORMAT, 2);
    MovePut(wx, PS_WRITE_MASK, kAll);
    MovePut(wx, PS_WRITTEN_COUNT, 4);
    MoveSource(wx, x, full);
    MovePut(wx, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    MovePut(wx, PS_SRC0_CHANNEL_COUNT, 4);
    NATIVE_PS_INSTR wy{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    MovePut(wy, PS_DST_SEL, F(y, PS_DST_SEL));
    MovePut(wy, PS_PASS_THROUGH, 1);
    MovePut(wy, PS_WRITE_MASK, my);
    MovePut(wy, PS_WRITTEN_COUNT, F(y, PS_WRITTEN_COUNT));
    MoveSource(wy, y, 1 - full);
    if (!FormatsAccepted(wx) || !FormatsAccepted(wy))
        return 0;
    pair->Before[0] = x;
    pair->Before[1] = y;
    pair->Full = full;
    pair->Shared = shared;
    code[index] = wx;
    code[index + 1] = wy;
    return 1;
}

uint32_t RemapMergedFetchReads(NATIVE_PS_INSTR* code, uint32_t count, uint32_t n, uint8_t* flags,
                               const PS_MERGED_FETCH_PAIR* pair) {
    if (code == nullptr || flags == nullptr || pair == nullptr || count > PS_PHASE_BUFFER_INSTRS || n + 1 >= 32)
        return 0;
    // The readers of slots n and n + 1: exactly two MOVs, the first reading n and the second n + 1.
    uint32_t at[2] = {}, readers = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (flags[j] != 0 || MoveOp(code[j]) >= NPS_RESERVED_28)
            continue;
        bool reads = false;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t sel = F(code[j], PS_SRC_SEL[k]);
            reads = reads || ((ReadPositions(code[j]) >> k & 1) != 0 && (sel & 0x60) == PS_SEL_TEXTURE &&
                              ((sel & 0x1F) == n || (sel & 0x1F) == n + 1));
        }
        if (!reads)
            continue;
        if (readers == 2)
            return 0;
        at[readers++] = j;
    }
    if (readers != 2)
        return 0;
    const NATIVE_PS_INSTR& h1 = code[at[0]];
    const NATIVE_PS_INSTR& h2 = code[at[1]];
    constexpr uint32_t kAllowedResultBits = 0x1F8000; // Saturate, DstShift and NegateResult, alike in both
    constexpr uint32_t kResultBits = 0x3FE000;
    for (const NATIVE_PS_INSTR* h : {&h1, &h2})
        if (MoveOp(*h) != NPS_MOV || !MoveWritesTemp(*h) || MoveCoIssued(*h) || F(*h, PS_SRC0_FORMAT) != 0 ||
            F(*h, PS_DST_FORMAT) != 0 || F(*h, PS_SRC0_MOD) != 0 || (F(*h, PS_SCALE_CONTROL) & kScaleLowBits) != 0 ||
            (h->Word0 & kResultBits & ~kAllowedResultBits) != 0)
            return 0;
    if (F(h1, PS_SRC0_SEL) != (PS_SEL_TEXTURE | n) || F(h2, PS_SRC0_SEL) != (PS_SEL_TEXTURE | (n + 1)) ||
        MoveDstTemp(h1) != MoveDstTemp(h2) || (h1.Word0 & kResultBits) != (h2.Word0 & kResultBits) ||
        F(h1, PS_SCALE_CONTROL) != F(h2, PS_SCALE_CONTROL))
        return 0;
    // 1. to 4. The two kinds of halves: R and A then B and G, or R, A and B then B, G and R.
    const uint32_t m1 = F(h1, PS_WRITE_MASK), m2 = F(h2, PS_WRITE_MASK);
    const bool kind1 = m1 == (PS_MASK_R | PS_MASK_A) && m2 == (PS_MASK_B | PS_MASK_G);
    const bool kind2 = m1 == (PS_MASK_R | PS_MASK_A | PS_MASK_B) && m2 == (PS_MASK_B | PS_MASK_G | PS_MASK_R);
    if (!kind1 && !kind2)
        return 0;
    // Nothing between the halves reads or writes their destination: the MUL writes it at the second.
    const uint32_t d = MoveDstTemp(h1);
    for (uint32_t j = at[0] + 1; j < at[1]; ++j)
        if (flags[j] == 0 && (TempReadChannels(code[j], d, nullptr) != 0 || Writes(code[j], d)))
            return 0;
    // Each channel c of the destination was (the whole operand's channel c) times (the other operand's
    // channel that slot n + 1 now holds where the second half's swizzle names it for c).
    const uint32_t f = pair->Full, o = 1 - f;
    const uint32_t swz2 = F(h2, PS_SRC0_SWIZZLE);
    const NATIVE_PS_INSTR& y = pair->Before[1];
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t h = (m2 >> c & 1) != 0 ? 1 : 0; // the half whose write of c stands
        const NATIVE_PS_INSTR& before = pair->Before[h];
        const uint32_t sel = MoveSlot(F(h == 1 ? h2 : h1, PS_SRC0_SWIZZLE), c);
        const uint32_t sel2 = MoveSlot(swz2, c);
        if ((F(before, PS_WRITE_MASK) >> sel & 1) == 0 || MoveSlot(F(before, PS_SRC_SWIZZLE[f]), sel) != c)
            return 0;
        if ((F(y, PS_WRITE_MASK) >> sel2 & 1) == 0)
            return 0;
        if (pair->Shared == 0 && MoveSlot(F(before, PS_SRC_SWIZZLE[o]), sel) != MoveSlot(F(y, PS_SRC_SWIZZLE[o]), sel2))
            return 0;
    }
    // The rewrite: the second half multiplies slot n + 1 (as it read it) by slot n, in all four channels.
    NATIVE_PS_INSTR mul = h2;
    MovePut(mul, PS_OPCODE, NPS_MUL);
    MovePut(mul, PS_WRITE_MASK, kAll);
    MovePut(mul, PS_WRITTEN_COUNT, 4);
    MovePut(mul, PS_SRC1_SEL, F(h1, PS_SRC0_SEL));
    MovePut(mul, PS_SRC1_TEMP_HIGH, 0);
    MovePut(mul, PS_SRC1_SWIZZLE, PS_SWIZZLE_IDENTITY);
    MovePut(mul, PS_SRC1_FORMAT, 2);
    MovePut(mul, PS_SRC1_MOD, F(h1, PS_SRC0_MOD));
    MovePut(mul, PS_SRC1_CHANNEL_COUNT, 4);
    if (!FormatsAccepted(mul))
        return 0;
    flags[at[0]] = 1;
    code[at[1]] = mul;
    return 1;
}

namespace {

uint32_t OptimizeFetchPairs(NATIVE_PS_INSTR* code, uint32_t count, NATIVE_PS_INSTR* next, uint32_t nextCount,
                            uint8_t* flags, uint8_t* nextFlags, uint32_t* counter) {
    if (code == nullptr || next == nullptr || flags == nullptr || nextFlags == nullptr || counter == nullptr)
        return 0;
    uint32_t changed = 0;
    for (uint32_t j = 0; j < count; ++j) {
        NATIVE_PS_INSTR& x = code[j];
        if (flags[j] != 0 || MoveOp(x) == NPS_REMOVED || !PassThroughFetch(x) || SlotFixed(x))
            continue;
        const uint32_t n = FetchSlotOf(x);
        // 1. Two multiplying halves pass their operands on; the next phase multiplies them once (or, when
        // its reads are not the two halves this needs, the pair stays as it was).
        PS_MERGED_FETCH_PAIR pair;
        if (MergeAdjacentMulFetches(code, j, count - 1 - j, flags, &pair) != 0) {
            if (RemapMergedFetchReads(next, nextCount, n, nextFlags, &pair) != 0) {
                changed = 1;
                continue;
            }
            code[j] = pair.Before[0];
            code[j + 1] = pair.Before[1];
        }
        // Slots move down only where no sampling fetch keeps its slot above.
        if (IsDuplicatePassThroughPair(code, j, count - 1 - j, flags) != 0 && !SlotFixed(code[j + 1]) &&
            SlotsAboveMovable(code, count, flags, n + 1)) {
            // 2. The second of two identical pass-throughs goes; the next phase reads the first.
            flags[j + 1] = 1;
            ++*counter;
            RemapDuplicateFetchReads(next, nextCount, n, nextFlags);
            RenumberFetchReadsAfter(next, nextCount, n, nextFlags);
            LowerFetchSlotsAbove(code, count, flags, n);
            continue;
        }
        if (FetchResultUnused(next, nextCount, n, nextFlags) != 0 && SlotsAboveMovable(code, count, flags, n)) {
            // 3. A pass-through nothing reads goes, with every other write of its slot.
            bool fixedHere = false;
            for (uint32_t i = 0; i < count; ++i)
                fixedHere = fixedHere ||
                            (flags[i] == 0 && IsFetchInstr(code[i]) && FetchSlotOf(code[i]) == n && SlotFixed(code[i]));
            if (fixedHere)
                continue;
            for (uint32_t i = 0; i < count; ++i)
                if (flags[i] == 0 && IsFetchInstr(code[i]) && FetchSlotOf(code[i]) == n) {
                    flags[i] = 1;
                    ++*counter;
                }
            RenumberFetchReadsAfter(next, nextCount, n, nextFlags);
            LowerFetchSlotsAbove(code, count, flags, n);
        }
    }
    return changed;
}

} // namespace

void OptimizePhaseMoves(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors) {
    (void)context;
    (void)state;
    if (cursors == nullptr)
        return;
    NATIVE_PS_INSTR* code[PS_PHASES] = {};
    uint32_t counts[PS_PHASES] = {};
    uint32_t phases = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        if (cursors->Cursor[p] == nullptr || cursors->Instructions[p] > PS_PHASE_BUFFER_INSTRS)
            continue;
        code[p] = cursors->Cursor[p] - cursors->Instructions[p];
        counts[p] = cursors->Instructions[p];
        if (counts[p] != 0)
            phases = p + 1;
    }
    if (phases == 0)
        return;
    // 1. The packed coordinate set; 2. the flag arrays (this phase and the next).
    const uint32_t packed = PackedCoordinateSet(cursors->Variant);
    uint8_t flagArrays[2][PS_PHASE_BUFFER_INSTRS] = {};
    uint32_t current = 0;
    for (uint32_t i = 0; i < phases; ++i) {
        if (code[i] == nullptr)
            continue;
        uint8_t* flags = flagArrays[current];
        uint8_t* next = flagArrays[current ^ 1];
        std::memset(next, 0, PS_PHASE_BUFFER_INSTRS);
        // 3.1 Removed instructions are flagged.
        for (uint32_t j = 0; j < counts[i]; ++j)
            if (MoveOp(code[i][j]) == NPS_REMOVED)
                flags[j] = 1;
        // 3.2 Moves propagated into their readers.
        const bool last = i + 1 == phases;
        PropagateMovesInPhase(code[i], counts[i], last ? 1 : 0, packed, flags);
        // Moves folded into their producers, then propagated once more.
        FoldMovesIntoProducers(code[i], counts[i], last ? 1 : 0, flags);
        PropagateMovesInPhase(code[i], counts[i], last ? 1 : 0, packed, flags);
        // 3.3 The boundary to the next phase: its reads follow the fetch slots that go or move.
        if (!last && code[i + 1] != nullptr) {
            for (uint32_t j = 0; j < counts[i + 1]; ++j)
                if (MoveOp(code[i + 1][j]) == NPS_REMOVED)
                    next[j] = 1;
            uint32_t freed = 0;
            if (OptimizeFetchPairs(code[i], counts[i], code[i + 1], counts[i + 1], flags, next, &freed) != 0)
                FoldMovesIntoProducers(code[i], counts[i], last ? 1 : 0, flags);
            if (freed != 0 && cursors->Variant != nullptr && i < 3)
                cursors->Variant->CarryCorrection[i] += freed;
        }
        // 3.4 Compaction of the phase.
        uint32_t kept = 0;
        for (uint32_t j = 0; j < counts[i]; ++j)
            if (flags[j] == 0 && MoveOp(code[i][j]) != NPS_REMOVED)
                code[i][kept++] = code[i][j];
        cursors->Cursor[i] = code[i] + kept;
        cursors->Instructions[i] = static_cast<uint16_t>(kept);
        std::memset(flags, 0, PS_PHASE_BUFFER_INSTRS);
        current ^= 1;
    }
}
