// The optimiser's pattern shortcuts. The power shortcut: the compiler expands pow(x, e) per channel as three
// logarithms, a multiply by the exponent constant and three exponentials; when the constants say the exponent
// is 1.0 or 2.0, the seven instructions become one: |x| (pow takes the absolute value of its base) or x * x.
// The recognised shader's patterns: its constants c1 = (2, -1, 1) and c2.x = 0.5 (the link sets shortcut bit 1
// only when they hold) turn 2t - 1 into a biased, doubled move, 0.5y into a halving move and a power of 1 into
// an absolute value.
#include <bit>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kSequenceLength = 7;
constexpr uint32_t kLogs = 3;
constexpr uint32_t kMulIndex = 3;
// Word0 bits 13 to 30: format fix-up, export, saturate, shift, result negation, auxiliary flag and the three
// source modifiers; a plain instruction has none of them.
constexpr uint32_t kModifierBits = 0x7FFFE000;
constexpr uint32_t kScaleCodeBits = 7;
constexpr uint32_t kRgb = PS_MASK_R | PS_MASK_G | PS_MASK_B;
// The logarithms and exponentials work channel by channel in the order R, G, B.
constexpr uint32_t kChannelOrder[kLogs] = {PS_CHANNEL_R, PS_CHANNEL_G, PS_CHANNEL_B};
// The multiply's source 0 swizzle: B, G and R in place, A from B.
constexpr uint32_t kMulSwizzle = PS_CHANNEL_B | PS_CHANNEL_G << 2 | PS_CHANNEL_R << 4 | PS_CHANNEL_B << 6;
constexpr uint32_t kSlotNumberBits = 0x3F;

uint32_t Broadcast(uint32_t channel) {
    return channel | channel << 2 | channel << 4 | channel << 6;
}
// The link's per-instruction counts in Word3: distinct channels each read source's swizzle names, and the
// channels written; a rewrite that changes the sources or the mask sets them again.
void RecountChannels(NATIVE_PS_INSTR& i) {
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t seen = 0;
        const uint32_t swizzle = GetPsField(i, PS_SRC_SWIZZLE[k]);
        for (uint32_t slot = 0; slot < 4; ++slot)
            seen |= 1u << (swizzle >> (2 * slot) & 3);
        const bool read = (NATIVE_OPCODE_OPERANDS[GetPsField(i, PS_OPCODE)] >> k & 1) != 0;
        SetPsField(i, PS_SRC_CHANNEL_COUNT[k], read ? static_cast<uint32_t>(std::popcount(seen)) : 0);
    }
    SetPsField(i, PS_WRITTEN_COUNT, static_cast<uint32_t>(std::popcount(GetPsField(i, PS_WRITE_MASK))));
}
uint32_t DstTemp(const NATIVE_PS_INSTR& i) {
    return GetPsField(i, PS_DST_SEL) | GetPsField(i, PS_DST_TEMP_HIGH) << 4;
}
bool PatternWritesTemp(const NATIVE_PS_INSTR& i, uint32_t temp) {
    return GetPsField(i, PS_DST_SEL) < PS_DSTSEL_COLOR && DstTemp(i) == temp;
}
bool ReadsTemp(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t temp) {
    const uint32_t sel = GetPsField(i, PS_SRC_SEL[k]);
    return (sel & 0x70) == PS_SEL_TEMP && ((sel & 0xF) | GetPsField(i, PS_SRC_TEMP_HIGH[k]) << 4) == temp;
}
// No destination or source modifier, no scaling or doubling, no co-issue.
bool PatternPlain(const NATIVE_PS_INSTR& i) {
    return (i.Word0 & kModifierBits) == 0 && (GetPsField(i, PS_SCALE_CONTROL) & kScaleCodeBits) == 0 &&
           GetPsField(i, PS_ALPHA_COISSUE) == 0;
}
// A LOG or EXP of temporary `temp` into itself, one channel from that channel broadcast.
bool ScalarStep(const NATIVE_PS_INSTR& i, uint32_t op, uint32_t temp, uint32_t channel) {
    return GetPsField(i, PS_OPCODE) == op && PatternPlain(i) && PatternWritesTemp(i, temp) &&
           GetPsField(i, PS_WRITE_MASK) == 1u << channel && ReadsTemp(i, 0, temp) &&
           GetPsField(i, PS_SRC0_SWIZZLE) == Broadcast(channel);
}

enum class PowForm { None, AllB, AllR };

// The form of the seven live instructions `seq`, or None; the multiply's constant slot in `constantSlot`.
PowForm MatchPowSequence(const NATIVE_PS_INSTR* const* seq, uint32_t* constantSlot) {
    const NATIVE_PS_INSTR& first = *seq[0];
    if (GetPsField(first, PS_DST_SEL) >= PS_DSTSEL_COLOR)
        return PowForm::None;
    const uint32_t r = DstTemp(first);
    for (uint32_t k = 0; k < kLogs; ++k)
        if (!ScalarStep(*seq[k], NPS_LOG, r, kChannelOrder[k]) ||
            !ScalarStep(*seq[kMulIndex + 1 + k], NPS_EXP, r, kChannelOrder[k]))
            return PowForm::None;
    const NATIVE_PS_INSTR& mul = *seq[kMulIndex];
    if (GetPsField(mul, PS_OPCODE) != NPS_MUL || !PatternPlain(mul) || !PatternWritesTemp(mul, r) ||
        GetPsField(mul, PS_WRITE_MASK) != kRgb || !ReadsTemp(mul, 0, r) ||
        GetPsField(mul, PS_SRC0_SWIZZLE) != kMulSwizzle)
        return PowForm::None;
    const uint32_t sel = GetPsField(mul, PS_SRC1_SEL);
    if ((sel & PS_SEL_CONSTANT) == 0)
        return PowForm::None;
    *constantSlot = sel & kSlotNumberBits;
    const uint32_t swizzle = GetPsField(mul, PS_SRC1_SWIZZLE);
    if (swizzle == Broadcast(PS_CHANNEL_B))
        return PowForm::AllB;
    if (swizzle == Broadcast(PS_CHANNEL_R))
        return PowForm::AllR;
    return PowForm::None;
}

// The last exponential becomes `op` over the base register (temporary `temp`, with the base's format) on R, G
// and B: MOV-like |x| as CMP (x >= 0 ? x : -x), or MUL x * x.
void RewriteAsBaseOperation(NATIVE_PS_INSTR& last, uint32_t op, uint32_t temp, uint32_t format) {
    NATIVE_PS_INSTR n{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    n.Word3 = last.Word3;
    SetPsField(n, PS_OPCODE, op);
    SetPsField(n, PS_DST_SEL, GetPsField(last, PS_DST_SEL));
    SetPsField(n, PS_DST_TEMP_HIGH, GetPsField(last, PS_DST_TEMP_HIGH));
    SetPsField(n, PS_DST_FORMAT, GetPsField(last, PS_DST_FORMAT));
    SetPsField(n, PS_WRITE_MASK, kRgb);
    const uint32_t sources = op == NPS_CMP ? 3 : 2;
    for (uint32_t k = 0; k < sources; ++k) {
        SetPsField(n, PS_SRC_SEL[k], PS_SEL_TEMP | (temp & 0xF));
        SetPsField(n, PS_SRC_TEMP_HIGH[k], temp >> 4);
        SetPsField(n, PS_SRC_SWIZZLE[k], kMulSwizzle);
        SetPsField(n, PS_SRC_FORMAT[k], format);
    }
    if (op == NPS_CMP)
        SetPsField(n, PS_SRC2_MOD, PS_MOD_NEGATE);
    RecountChannels(n);
    last = n;
}

// The next live instruction after `j`, or `count`.
uint32_t NextLive(const NATIVE_PS_INSTR* phase, uint32_t j, uint32_t count) {
    for (++j; j < count; ++j)
        if (GetPsField(phase[j], PS_OPCODE) != NPS_REMOVED)
            return j;
    return count;
}
bool ReadsConstant(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t slot, uint32_t channel) {
    return slot < PS_CONST_SLOTS && GetPsField(i, PS_SRC_SEL[k]) == (PS_SEL_CONSTANT | slot) &&
           GetPsField(i, PS_SRC_SWIZZLE[k]) == Broadcast(channel);
}
bool ReadsTexture(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (GetPsField(i, PS_SRC_SEL[k]) & 0x60) == PS_SEL_TEXTURE;
}
// No source modifier, scaling, doubling or co-issue: the destination's own bits may stay.
bool PlainSources(const NATIVE_PS_INSTR& i) {
    return GetPsField(i, PS_SRC0_MOD) == 0 && GetPsField(i, PS_SRC1_MOD) == 0 && GetPsField(i, PS_SRC2_MOD) == 0 &&
           (GetPsField(i, PS_SCALE_CONTROL) & kScaleCodeBits) == 0 && GetPsField(i, PS_ALPHA_COISSUE) == 0;
}
// Source 0 of `i` takes source k's register, swizzle and format.
void MoveSourceToFirst(NATIVE_PS_INSTR& i, uint32_t k) {
    const uint32_t sel = GetPsField(i, PS_SRC_SEL[k]), swz = GetPsField(i, PS_SRC_SWIZZLE[k]),
                   format = GetPsField(i, PS_SRC_FORMAT[k]), high = GetPsField(i, PS_SRC_TEMP_HIGH[k]);
    SetPsField(i, PS_SRC0_SEL, sel);
    SetPsField(i, PS_SRC0_SWIZZLE, swz);
    SetPsField(i, PS_SRC0_FORMAT, format);
    SetPsField(i, PS_SRC0_TEMP_HIGH, high);
}

// MAD x <- c1.x * t + c1.y, that is 2t - 1: MOV x <- t biased and doubled, (t - 0.5) * 2.
bool RewriteDoubledBias(NATIVE_PS_INSTR& i, uint32_t slotC1) {
    if (GetPsField(i, PS_OPCODE) != NPS_MAD || !PlainSources(i) || !ReadsConstant(i, 0, slotC1, PS_CHANNEL_R) ||
        !ReadsTexture(i, 1) || !ReadsConstant(i, 2, slotC1, PS_CHANNEL_G))
        return false;
    MoveSourceToFirst(i, 1);
    SetPsField(i, PS_OPCODE, NPS_MOV);
    SetPsField(i, PS_SRC0_MOD, PS_MOD_BIAS);
    SetPsField(i, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1);
    RecountChannels(i);
    return true;
}

// MUL x <- c2.x * y, that is y / 2: MOV x <- y with the result shift one step lower, when it stays encodable
// and the result is not both negated and saturated.
bool RewriteHalving(NATIVE_PS_INSTR& i, uint32_t slotC2) {
    constexpr int32_t kLowestShift = -3; // divide by 8
    if (GetPsField(i, PS_OPCODE) != NPS_MUL || !PlainSources(i) || !ReadsConstant(i, 0, slotC2, PS_CHANNEL_R))
        return false;
    const int32_t shift = SCALE_CODE_LOG2[GetPsField(i, PS_DST_SHIFT)] - 1;
    if (shift < kLowestShift || (GetPsField(i, PS_NEGATE_RESULT) != 0 && GetPsField(i, PS_SATURATE) != 0))
        return false;
    MoveSourceToFirst(i, 1);
    SetPsField(i, PS_OPCODE, NPS_MOV);
    SetPsField(i, PS_DST_SHIFT, static_cast<uint32_t>(shift) & 7);
    RecountChannels(i);
    return true;
}

// LOG r.x <- r.xxxx; MUL r.x <- r.xxxx * c1.zzzz; EXP r.x <- r.xxxx, a power of 1: CMP r.x <- |r.x|.
bool RewriteUnitPower(NATIVE_PS_INSTR* phase, uint32_t j, uint32_t count, uint32_t slotC1) {
    const NATIVE_PS_INSTR& log = phase[j];
    if (GetPsField(log, PS_DST_SEL) >= PS_DSTSEL_COLOR)
        return false;
    const uint32_t r = DstTemp(log);
    const uint32_t m = NextLive(phase, j, count);
    const uint32_t e = NextLive(phase, m, count);
    if (e >= count || !ScalarStep(log, NPS_LOG, r, PS_CHANNEL_R) || !ScalarStep(phase[e], NPS_EXP, r, PS_CHANNEL_R))
        return false;
    const NATIVE_PS_INSTR& mul = phase[m];
    if (GetPsField(mul, PS_OPCODE) != NPS_MUL || !PatternPlain(mul) || !PatternWritesTemp(mul, r) ||
        GetPsField(mul, PS_WRITE_MASK) != PS_MASK_R || !ReadsTemp(mul, 0, r) ||
        GetPsField(mul, PS_SRC0_SWIZZLE) != Broadcast(PS_CHANNEL_R) || !ReadsConstant(mul, 1, slotC1, PS_CHANNEL_B))
        return false;
    NATIVE_PS_INSTR& exp = phase[e];
    const uint32_t format = GetPsField(log, PS_SRC0_FORMAT);
    SetPsField(exp, PS_OPCODE, NPS_CMP);
    for (uint32_t k = 0; k < 3; ++k) {
        SetPsField(exp, PS_SRC_SEL[k], PS_SEL_TEMP | (r & 0xF));
        SetPsField(exp, PS_SRC_TEMP_HIGH[k], r >> 4);
        SetPsField(exp, PS_SRC_SWIZZLE[k], Broadcast(PS_CHANNEL_R));
        SetPsField(exp, PS_SRC_FORMAT[k], format);
    }
    SetPsField(exp, PS_SRC2_MOD, PS_MOD_NEGATE);
    RecountChannels(exp);
    SetPsField(phase[j], PS_OPCODE, NPS_REMOVED);
    SetPsField(phase[m], PS_OPCODE, NPS_REMOVED);
    return true;
}

} // namespace

void SimplifyKnownShaderPatterns(PS_COMPILE_STATE* state, NATIVE_PS_INSTR* phase, uint32_t count) {
    if (state == nullptr || phase == nullptr)
        return;
    auto slotOf = [&](uint32_t n) -> uint32_t {
        const PS_CONST_ENTRY& e = state->ConstLayout.Entries[PS_DRIVER_CONSTANTS + n];
        return (e.Flags & PS_CONST_ENTRY_ALLOCATED) != 0 && e.Slot < PS_CONST_SLOTS ? e.Slot : PS_CONST_SLOT_NONE;
    };
    const uint32_t slotC1 = slotOf(1), slotC2 = slotOf(2);
    for (uint32_t j = 0; j < count; ++j) {
        if (GetPsField(phase[j], PS_OPCODE) == NPS_REMOVED)
            continue;
        if (!RewriteDoubledBias(phase[j], slotC1) && !RewriteHalving(phase[j], slotC2))
            RewriteUnitPower(phase, j, count, slotC1);
    }
}

uint32_t SimplifyPowSequence(NATIVE_PS_INSTR* phase, uint32_t count, uint32_t bits, uint32_t slotC0, uint32_t slotC1) {
    if (phase == nullptr)
        return 0;
    // The sequence is seven consecutive live instructions; removed ones in between do not run.
    NATIVE_PS_INSTR* seq[kSequenceLength];
    for (uint32_t start = 0; start < count; ++start) {
        if (GetPsField(phase[start], PS_OPCODE) == NPS_REMOVED)
            continue;
        uint32_t n = 0;
        for (uint32_t j = start; j < count && n < kSequenceLength; ++j)
            if (GetPsField(phase[j], PS_OPCODE) != NPS_REMOVED)
                seq[n++] = &phase[j];
        if (n < kSequenceLength)
            return 0;
        uint32_t slot = PS_CONST_SLOTS;
        const PowForm form = MatchPowSequence(seq, &slot);
        uint32_t op = NPS_REMOVED;
        if (form == PowForm::AllB && slot == slotC0 && (bits & DRAW_POW_HALF) != 0)
            op = NPS_CMP;
        else if (form == PowForm::AllB && slot == slotC0 && (bits & DRAW_POW_DOUBLE) != 0)
            op = NPS_MUL;
        else if (form == PowForm::AllR && slot == slotC1 && (bits & DRAW_POW_SECOND) != 0)
            op = NPS_CMP;
        if (op == NPS_REMOVED)
            continue;
        // The base is the register the logarithms read, with the format they read it in.
        const uint32_t temp = DstTemp(*seq[0]);
        const uint32_t format = GetPsField(*seq[0], PS_SRC0_FORMAT);
        for (uint32_t k = 0; k + 1 < kSequenceLength; ++k)
            SetPsField(*seq[k], PS_OPCODE, NPS_REMOVED);
        RewriteAsBaseOperation(*seq[kSequenceLength - 1], op, temp, format);
        return 1;
    }
    return 0;
}
