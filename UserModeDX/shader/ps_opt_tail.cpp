// The tail of the last phase: the instruction that computes the colour's alpha and the one that computes its
// RGB become one co-issued instruction (the alpha part reads the A channels of up to three of the RGB
// instruction's operand positions), and the final saturating move of the colour disappears into it.
//
// The alpha part of a co-issued multiply-add instruction is a multiply-add of the operands its three A
// selectors name: a selector 0 to 2 takes the A channel of the register in that operand position (with that
// position's modifier and doubling), a selector 3 takes no register (the multiplicands 0 and 1, the addend 0),
// so MOV, ADD, MUL and MAD alphas fit: 3,3,p / p,3,q / p,q,3 / p,q,r.
#include <bit>
#include <cstdint>

#include "UserModeDX/shader/ps_link.h"

namespace {

constexpr uint32_t kOptTailRgb = PS_MASK_R | PS_MASK_G | PS_MASK_B;
constexpr uint32_t kOptTailAll = 0xF;
constexpr uint32_t kNoPosition = 4;
constexpr uint32_t kNoOperand = 3; // an A selector that takes no register
constexpr uint32_t kOptTailScaleLowBits = 7;
constexpr uint32_t kFinalFormatLow = 2, kFinalFormatHigh = 3;
// Shift codes of x2 and x4.
constexpr uint32_t kShiftTimes2 = 1, kShiftTimes4 = 2;
// The colour's final move: temporary 0 of format 2, all channels, saturated, from temporary 0 as it is.
constexpr uint32_t kFinalMoveWord0 = 0x19F00;
constexpr uint32_t kFinalMoveWord1 = 0xE8017210;
constexpr uint32_t kFinalMoveWord2 = 0x0005C802;
// Word0 bits applied to a whole result: fix-up, export, shift, result negation and auxiliary flag (bits 13,
// 14, 17 to 21); with the three source modifiers (bits 22 to 30) those of a plain instruction.
constexpr uint32_t kResultWord0Bits = 0x003E6000;
constexpr uint32_t kPlainWord0Bits = 0x7FFE6000;

uint32_t OptTailF(const NATIVE_PS_INSTR& i, PS_FIELD f) {
    return GetPsField(i, f);
}
void OptTailPut(NATIVE_PS_INSTR& i, PS_FIELD f, uint32_t v) {
    SetPsField(i, f, v);
}
uint32_t OptTailOp(const NATIVE_PS_INSTR& i) {
    return OptTailF(i, PS_OPCODE);
}
bool OptTailRemoved(const NATIVE_PS_INSTR& i) {
    return OptTailOp(i) == NPS_REMOVED;
}
bool OptTailOpReads(uint32_t op, uint32_t k) {
    return (NATIVE_OPCODE_OPERANDS[op & 31] >> k & 1) != 0;
}
bool MulAddFamily(uint32_t op) {
    return op < PS_NATIVE_TRAIT_OPCODES && (NATIVE_OPCODE_TRAITS[op] & PS_TRAIT_COISSUE_FORM) != 0;
}
uint32_t OptTailSlot(uint32_t swizzle, uint32_t slot) {
    return swizzle >> (2 * slot) & 3;
}
uint32_t OptTailWithSlot(uint32_t swizzle, uint32_t slot, uint32_t value) {
    return (swizzle & ~(3u << (2 * slot))) | (value & 3) << (2 * slot);
}
bool OptTailWritesTemp(const NATIVE_PS_INSTR& i) {
    return OptTailF(i, PS_DST_SEL) < PS_DSTSEL_COLOR;
}
uint32_t OptTailDstTemp(const NATIVE_PS_INSTR& i) {
    return OptTailF(i, PS_DST_SEL) | OptTailF(i, PS_DST_TEMP_HIGH) << 4;
}
bool WritesTemp0Only(const NATIVE_PS_INSTR& i, uint32_t mask) {
    return OptTailWritesTemp(i) && OptTailDstTemp(i) == 0 && OptTailF(i, PS_PASS_THROUGH) == 0 &&
           OptTailF(i, PS_WRITE_MASK) == mask;
}
bool OptTailSrcIsTemp(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (OptTailF(i, PS_SRC_SEL[k]) & 0x70) == PS_SEL_TEMP;
}
uint32_t OptTailSrcTemp(const NATIVE_PS_INSTR& i, uint32_t k) {
    return (OptTailF(i, PS_SRC_SEL[k]) & 0xF) | OptTailF(i, PS_SRC_TEMP_HIGH[k]) << 4;
}
uint32_t ScaleControl(const NATIVE_PS_INSTR& i) {
    return OptTailF(i, PS_SCALE_CONTROL);
}
bool Doubles(const NATIVE_PS_INSTR& i, uint32_t k) {
    const uint32_t sc = ScaleControl(i);
    return (sc & PS_SCALE_PER_SOURCE) != 0 && (sc >> k & 1) != 0;
}
// A saturation that applies to the colour (bit 16) or the alpha (bit 15): an instruction that is not co-issued
// saturates only with both bits.
bool SaturatesColour(const NATIVE_PS_INSTR& i) {
    return OptTailF(i, PS_ALPHA_COISSUE) != 0 ? (OptTailF(i, PS_SATURATE) & 2) != 0 : OptTailF(i, PS_SATURATE) == 3;
}
bool SaturatesAlpha(const NATIVE_PS_INSTR& i) {
    return OptTailF(i, PS_ALPHA_COISSUE) != 0 ? (OptTailF(i, PS_SATURATE) & 1) != 0 : OptTailF(i, PS_SATURATE) == 3;
}

// The channels of source k's register an instruction reads (reductions by their fixed slots, a co-issued
// instruction's alpha by its A selectors).
uint32_t OptTailChannelsRead(const NATIVE_PS_INSTR& i, uint32_t k) {
    static constexpr uint8_t kReductionSlots[7][3] = {{0x7, 0x7, 0x0}, {0x5, 0x7, 0x1}, {0xF, 0xF, 0x0},
                                                      {0x5, 0xF, 0x5}, {0x5, 0x5, 0x1}, {0x5, 0xF, 0x5},
                                                      {0xF, 0xF, 0x5}};
    const uint32_t op = OptTailOp(i);
    if (op >= NPS_RESERVED_28)
        return 0;
    const bool co = OptTailF(i, PS_ALPHA_COISSUE) != 0;
    uint32_t read = 0;
    if (co && (OptTailF(i, PS_WRITE_MASK) & PS_MASK_A) != 0)
        for (uint32_t j = 0; j < 3; ++j)
            if (OptTailSlot(OptTailF(i, PS_SRC_SWIZZLE[j]), 3) == k)
                read = PS_MASK_A;
    if (!OptTailOpReads(op, k))
        return read;
    uint32_t slots = op >= NPS_DP3 && op <= NPS_DP2ADD ? kReductionSlots[op - NPS_DP3][k] : OptTailF(i, PS_WRITE_MASK);
    if (co)
        slots &= kOptTailRgb;
    const uint32_t swz = OptTailF(i, PS_SRC_SWIZZLE[k]);
    for (uint32_t s = 0; s < 4; ++s)
        if ((slots >> s & 1) != 0)
            read |= 1u << OptTailSlot(swz, s);
    return read;
}

uint32_t TempChannelsRead(const NATIVE_PS_INSTR& i, uint32_t temp) {
    uint32_t read = 0;
    for (uint32_t k = 0; k < 3; ++k)
        if (OptTailSrcIsTemp(i, k) && OptTailSrcTemp(i, k) == temp)
            read |= OptTailChannelsRead(i, k);
    return read;
}

// The link's per-instruction counts in Word3 for a rewritten instruction: distinct channels each read
// source names, and the channels written.
void OptTailRecountChannels(NATIVE_PS_INSTR& i) {
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t seen = 0;
        const uint32_t swizzle = OptTailF(i, PS_SRC_SWIZZLE[k]);
        for (uint32_t slot = 0; slot < 4; ++slot)
            seen |= 1u << OptTailSlot(swizzle, slot);
        OptTailPut(i, PS_SRC_CHANNEL_COUNT[k],
                   OptTailOpReads(OptTailOp(i), k) ? static_cast<uint32_t>(std::popcount(seen)) : 0);
    }
    OptTailPut(i, PS_WRITTEN_COUNT, static_cast<uint32_t>(std::popcount(OptTailF(i, PS_WRITE_MASK))));
}

// Step 1 of the co-issue: the RGB instruction's result shift, which would scale the alpha as well, becomes
// doublings of its sources. False when it cannot (the instruction is then left for step 2 to refuse).
bool ShiftIntoDoublings(NATIVE_PS_INSTR& r) {
    const uint32_t shift = OptTailF(r, PS_DST_SHIFT);
    if (shift == 0)
        return true;
    const uint32_t op = OptTailOp(r);
    bool allFormat2 = true;
    for (uint32_t k = 0; k < 3; ++k)
        if (OptTailOpReads(op, k) && OptTailF(r, PS_SRC_FORMAT[k]) != 2)
            allFormat2 = false;
    // Other formats take the factor only as a result-scale code, which the alpha would share.
    if (!allFormat2)
        return false;
    const uint32_t sc = ScaleControl(r);
    if ((sc & PS_SCALE_PER_SOURCE) == 0 && sc != 0)
        return false;
    const bool product = op == NPS_MUL || op == NPS_MAD;
    const bool readsSource2 = OptTailOpReads(op, 2);
    const uint32_t doubled = (sc & PS_SCALE_PER_SOURCE) != 0 ? sc & kOptTailScaleLowBits : 0;
    if (shift == kShiftTimes4) {
        // x4 as (2a)(2b): only a product of sources 0 and 1 without an addend.
        if (op != NPS_MUL || doubled != 0)
            return false;
        OptTailPut(r, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 3);
    } else if (shift == kShiftTimes2) {
        // x2 as a doubled factor of the product (or the moved or added source 0) and a doubled addend.
        if ((readsSource2 && (doubled & 4) != 0) || (doubled & 3) == 3)
            return false;
        uint32_t add = (doubled & 1) == 0 ? 1u : 2u;
        if (add == 2 && !product)
            return false;
        if (readsSource2)
            add |= 4;
        OptTailPut(r, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | doubled | add);
    } else {
        return false;
    }
    OptTailPut(r, PS_DST_SHIFT, 0);
    return true;
}

// The alpha instruction's operands, in its own source order, and their count per opcode.
bool AlphaOperands(uint32_t op, uint32_t* operands, uint32_t* n) {
    switch (op) {
        case NPS_MOV:
            operands[0] = 0;
            *n = 1;
            return true;
        case NPS_ADD:
            operands[0] = 0;
            operands[1] = 2;
            *n = 2;
            return true;
        case NPS_MUL:
            operands[0] = 0;
            operands[1] = 1;
            *n = 2;
            return true;
        case NPS_MAD:
            operands[0] = 0;
            operands[1] = 1;
            operands[2] = 2;
            *n = 3;
            return true;
        default:
            return false;
    }
}

} // namespace

uint32_t TailInstructionsDepend(const NATIVE_PS_INSTR& a, const NATIVE_PS_INSTR& b) {
    if (OptTailWritesTemp(a) && (TempChannelsRead(b, OptTailDstTemp(a)) & OptTailF(a, PS_WRITE_MASK)) != 0)
        return 1;
    if (OptTailWritesTemp(b) && (TempChannelsRead(a, OptTailDstTemp(b)) & OptTailF(b, PS_WRITE_MASK)) != 0)
        return 1;
    return 0;
}

uint32_t FindCoIssueSourceSlot(NATIVE_PS_INSTR* instr, uint32_t used, uint32_t sel, uint32_t tempHigh,
                               uint32_t format) {
    if (instr == nullptr)
        return kNoPosition;
    NATIVE_PS_INSTR& r = *instr;
    const uint32_t op = OptTailOp(r);
    auto reads = [&](uint32_t k) {
        return OptTailF(r, PS_SRC_SEL[k]) == sel && OptTailF(r, PS_SRC_TEMP_HIGH[k]) == tempHigh &&
               OptTailF(r, PS_SRC_FORMAT[k]) == format;
    };
    // A position the opcode reads serves when it already reads the register plainly.
    for (uint32_t k = 0; k < 3; ++k)
        if (OptTailOpReads(op, k) && (used >> k & 1) == 0 && reads(k) && !Doubles(r, k) &&
            OptTailF(r, PS_SRC_MOD[k]) == 0)
            return k;
    // Positions the opcode does not read hold temporary 0, so that only real operands meet the read-port rule.
    for (uint32_t k = 1; k < 3; ++k)
        if (!OptTailOpReads(op, k) && (used >> k & 1) == 0) {
            OptTailPut(r, PS_SRC_SEL[k], PS_SEL_TEMP);
            OptTailPut(r, PS_SRC_TEMP_HIGH[k], 0);
        }
    for (uint32_t k = 1; k < 3; ++k) {
        if (OptTailOpReads(op, k) || (used >> k & 1) != 0)
            continue;
        if ((NATIVE_SOURCE_FORMATS[op][k] >> format & 1) == 0)
            continue;
        const uint32_t sels[3] = {OptTailF(r, PS_SRC0_SEL), k == 1 ? sel : OptTailF(r, PS_SRC1_SEL),
                                  k == 2 ? sel : OptTailF(r, PS_SRC2_SEL)};
        if (SourceSelectsAllowed(sels[0], sels[1], sels[2]) == 0)
            continue;
        OptTailPut(r, PS_SRC_SEL[k], sel);
        OptTailPut(r, PS_SRC_TEMP_HIGH[k], tempHigh);
        OptTailPut(r, PS_SRC_FORMAT[k], format);
        OptTailPut(r, PS_SRC_MOD[k], 0);
        if ((ScaleControl(r) & PS_SCALE_PER_SOURCE) != 0)
            OptTailPut(r, PS_SCALE_CONTROL, ScaleControl(r) & ~(1u << k));
        return k;
    }
    return kNoPosition;
}

uint32_t TryCoIssueAlpha(NATIVE_PS_INSTR* rgb, const NATIVE_PS_INSTR* alpha) {
    if (rgb == nullptr || alpha == nullptr)
        return 0;
    // Work on a copy: the RGB instruction changes only when the whole co-issue succeeds.
    NATIVE_PS_INSTR r = *rgb;
    const NATIVE_PS_INSTR& a = *alpha;
    const uint32_t rop = OptTailOp(r);
    if (!MulAddFamily(rop) || OptTailF(r, PS_ALPHA_COISSUE) != 0)
        return 0;
    // 1. The result shift into source doublings.
    if (!ShiftIntoDoublings(r))
        return 0;
    // 2. The RGB instruction: exactly R, G and B of temporary 0, nothing applied to the whole result.
    if (!WritesTemp0Only(r, kOptTailRgb) || (r.Word0 & kResultWord0Bits) != 0)
        return 0;
    // 3. The alpha instruction: a plain MOV, ADD, MUL or MAD of A channels into A of temporary 0.
    uint32_t operands[3], n = 0;
    if (!AlphaOperands(OptTailOp(a), operands, &n) || !WritesTemp0Only(a, PS_MASK_A) ||
        (a.Word0 & kPlainWord0Bits) != 0 || (ScaleControl(a) & kOptTailScaleLowBits) != 0 ||
        OptTailF(a, PS_ALPHA_COISSUE) != 0)
        return 0;
    for (uint32_t j = 0; j < n; ++j)
        if (OptTailSlot(OptTailF(a, PS_SRC_SWIZZLE[operands[j]]), PS_CHANNEL_A) != PS_CHANNEL_A)
            return 0;
    const uint32_t sc = ScaleControl(r);
    if ((sc & PS_SCALE_PER_SOURCE) == 0 && sc != 0)
        return 0;
    if (rop == NPS_MOV && OptTailF(r, PS_SRC0_FORMAT) == 2)
        for (uint32_t j = 0; j < n; ++j)
            if (OptTailF(a, PS_SRC_FORMAT[operands[j]]) != OptTailF(r, PS_SRC0_FORMAT))
                return 0;
    // 4. An operand position of the RGB instruction for each register the alpha reads.
    uint32_t position[3] = {kNoOperand, kNoOperand, kNoOperand};
    uint32_t used = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t k = operands[j];
        const uint32_t p = FindCoIssueSourceSlot(&r, used, OptTailF(a, PS_SRC_SEL[k]), OptTailF(a, PS_SRC_TEMP_HIGH[k]),
                                                 OptTailF(a, PS_SRC_FORMAT[k]));
        if (p == kNoPosition)
            return 0;
        used |= 1u << p;
        position[k] = p;
    }
    // 5. The A selectors: the alpha's multiplicands in the first two, its addend in the third.
    uint32_t selectors[3] = {kNoOperand, kNoOperand, kNoOperand};
    switch (OptTailOp(a)) {
        case NPS_MAD:
            selectors[0] = position[0];
            selectors[1] = position[1];
            selectors[2] = position[2];
            break;
        case NPS_ADD:
            selectors[0] = position[0];
            selectors[2] = position[2];
            break;
        case NPS_MUL:
            selectors[0] = position[0];
            selectors[1] = position[1];
            break;
        default: // MOV
            if (rop == NPS_LRP)
                selectors[0] = position[0];
            else
                selectors[2] = position[0];
            break;
    }
    for (uint32_t k = 0; k < 3; ++k)
        OptTailPut(r, PS_SRC_SWIZZLE[k], OptTailWithSlot(OptTailF(r, PS_SRC_SWIZZLE[k]), PS_CHANNEL_A, selectors[k]));
    *rgb = r;
    return 1;
}

uint32_t RewritePhaseTail(NATIVE_PS_INSTR* phase, uint32_t count) {
    if (phase == nullptr || count < 2 || count > PS_PHASE_BUFFER_INSTRS)
        return 0;
    // The live instructions from the end: removed ones do not run and take no part.
    uint32_t live[3];
    uint32_t found = 0;
    for (uint32_t j = count; j-- > 0 && found < 3;)
        if (!OptTailRemoved(phase[j]))
            live[found++] = j;
    if (found == 0)
        return 0;
    const NATIVE_PS_INSTR& last = phase[live[0]];
    const uint32_t lastMask = OptTailF(last, PS_WRITE_MASK);
    // 1. A last instruction that writes only the alpha or only the RGB of the colour stands for itself and a
    // final move after it; the move is a local copy, never written behind the phase, and adds no saturation
    // of its own (the program never had one).
    const bool imagined = OptTailWritesTemp(last) && OptTailDstTemp(last) == 0 && OptTailF(last, PS_DST_FORMAT) == 2 &&
                          OptTailF(last, PS_PASS_THROUGH) == 0 && (lastMask == PS_MASK_A || lastMask == kOptTailRgb);
    NATIVE_PS_INSTR fin;
    uint32_t pIndex, qIndex;
    bool hasQ;
    if (imagined) {
        fin = {kFinalMoveWord0, kFinalMoveWord1, kFinalMoveWord2, last.Word3};
        OptTailPut(fin, PS_SATURATE, 0);
        pIndex = live[0];
        hasQ = found >= 2;
        qIndex = hasQ ? live[1] : 0;
    } else {
        if (found < 2)
            return 0;
        fin = last;
        pIndex = live[1];
        hasQ = found >= 3;
        qIndex = hasQ ? live[2] : 0;
    }
    // 2. The final move: temporary 0 as it is into all of temporary 0, saturation the only thing it adds.
    if (OptTailOp(fin) != NPS_MOV || !WritesTemp0Only(fin, kOptTailAll) ||
        OptTailF(fin, PS_DST_FORMAT) < kFinalFormatLow || OptTailF(fin, PS_DST_FORMAT) > kFinalFormatHigh ||
        (fin.Word0 & kPlainWord0Bits) != 0 || (ScaleControl(fin) & kOptTailScaleLowBits) != 0 ||
        OptTailF(fin, PS_ALPHA_COISSUE) != 0 || OptTailF(fin, PS_SRC0_SEL) != PS_SEL_TEMP ||
        OptTailF(fin, PS_SRC0_TEMP_HIGH) != 0 || OptTailF(fin, PS_SRC0_SWIZZLE) != PS_SWIZZLE_IDENTITY)
        return 0;
    const uint32_t finSatAlpha = SaturatesAlpha(fin) ? 1 : 0, finSatColour = SaturatesColour(fin) ? 1 : 0;
    NATIVE_PS_INSTR& p = phase[pIndex];
    // The co-issued result: alpha and colour each saturated when either step saturated them.
    auto finish = [&](NATIVE_PS_INSTR& out, uint32_t satAlpha, uint32_t satColour) {
        OptTailPut(out, PS_ALPHA_COISSUE, 1);
        OptTailPut(out, PS_WRITE_MASK, kOptTailAll);
        OptTailPut(out, PS_DST_FORMAT, OptTailF(fin, PS_DST_FORMAT));
        OptTailPut(out, PS_SATURATE, (satAlpha | finSatAlpha) | (satColour | finSatColour) << 1);
        OptTailRecountChannels(out);
    };
    // The slots the rewrite empties are marked removed; the answer is how many of them end the phase.
    auto drop = [&](std::initializer_list<uint32_t> slots) -> uint32_t {
        for (uint32_t s : slots)
            OptTailPut(phase[s], PS_OPCODE, NPS_REMOVED);
        uint32_t trailing = 0;
        while (trailing < slots.size() && trailing < count && OptTailRemoved(phase[count - 1 - trailing]))
            ++trailing;
        return trailing;
    };
    const uint32_t pMask = OptTailF(p, PS_WRITE_MASK);
    if (WritesTemp0Only(p, PS_MASK_A) && OptTailF(p, PS_FORMAT_FIXUP) == 0) {
        // 4.1: the instruction before computes the RGB and takes the alpha.
        if (hasQ) {
            NATIVE_PS_INSTR q = phase[qIndex];
            if (MulAddFamily(OptTailOp(q)) && TailInstructionsDepend(q, p) == 0 && TryCoIssueAlpha(&q, &p) != 0) {
                finish(q, SaturatesAlpha(p) ? 1 : 0, SaturatesColour(phase[qIndex]) ? 1 : 0);
                phase[qIndex] = q;
                return imagined ? drop({pIndex}) : drop({pIndex, live[0]});
            }
        }
        // 4.2: the final move computes the RGB (temporary 0 as it is) and takes the alpha.
        NATIVE_PS_INSTR m = fin;
        OptTailPut(m, PS_WRITE_MASK, kOptTailRgb);
        OptTailPut(m, PS_SRC0_SWIZZLE,
                   OptTailWithSlot(OptTailF(m, PS_SRC0_SWIZZLE), PS_CHANNEL_A,
                                   OptTailSlot(OptTailF(m, PS_SRC0_SWIZZLE), PS_CHANNEL_B)));
        OptTailPut(m, PS_SATURATE, 0);
        if (TryCoIssueAlpha(&m, &p) != 0) {
            finish(m, SaturatesAlpha(p) ? 1 : 0, 0);
            phase[pIndex] = m;
            return imagined ? 0 : drop({live[0]});
        }
        return 0;
    }
    if (WritesTemp0Only(p, kOptTailRgb) && MulAddFamily(OptTailOp(p)) && pMask == kOptTailRgb) {
        // 5.1: the instruction before computes the alpha; the RGB instruction takes it and moves up.
        if (hasQ) {
            NATIVE_PS_INSTR co = p;
            const NATIVE_PS_INSTR& q = phase[qIndex];
            if (TailInstructionsDepend(p, q) == 0 && TryCoIssueAlpha(&co, &q) != 0) {
                finish(co, SaturatesAlpha(q) ? 1 : 0, SaturatesColour(p) ? 1 : 0);
                phase[qIndex] = co;
                return imagined ? drop({pIndex}) : drop({pIndex, live[0]});
            }
        }
        // 5.2: the final move's alpha (temporary 0's A as it is) joins the RGB instruction.
        NATIVE_PS_INSTR m = fin;
        OptTailPut(m, PS_WRITE_MASK, PS_MASK_A);
        const uint32_t a = OptTailSlot(OptTailF(m, PS_SRC0_SWIZZLE), PS_CHANNEL_A);
        OptTailPut(m, PS_SRC0_SWIZZLE, a | a << 2 | a << 4 | a << 6);
        OptTailPut(m, PS_SATURATE, 0);
        NATIVE_PS_INSTR co = p;
        if (TryCoIssueAlpha(&co, &m) != 0) {
            finish(co, 0, SaturatesColour(p) ? 1 : 0);
            p = co;
            return imagined ? 0 : drop({live[0]});
        }
    }
    return 0;
}
