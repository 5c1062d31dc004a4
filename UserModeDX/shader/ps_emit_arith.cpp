// The pixel columns of the arithmetic and declaration rows: the checks that accept or refuse an instruction
// for the version being compiled, and the emitters that write its intermediate records, with the constant
// folds (DEF values 1.0 and 0.0 become built-in vectors; doubling and halving become shifts) and the
// expansions of instructions the engine has no opcode for (SUB, MIN, MAX, SGE, SLT, CND, ABS).
#include <bit>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/state/state_services.h"

namespace {

// The register type of a built-in vector.
constexpr uint32_t kTypeLiteral = PS_KIND_LITERAL;

// Built-in vectors of the literal selects.
constexpr uint32_t kLiteralZero = 0;
constexpr uint32_t kLiteralOne = 1;
constexpr uint32_t kLiteralHalf = 2;

// Direct3D source modifiers.
constexpr uint32_t kModNone = 0, kModNeg = 1, kModBias = 2, kModBiasNeg = 3, kModSign = 4, kModSignNeg = 5,
                   kModComp = 6, kModX2 = 7, kModX2Neg = 8, kModAbs = 11, kModAbsNeg = 12;
// The saturate bit of a decoded result modifier.
constexpr uint32_t kResultSaturate = 1;

// The capability word holding the adapter's constant count.
constexpr uint32_t kCapsConstants = 10;

// Channel masks handed to the swizzle fills: DP4 consumes four components and DP3 the three of B,
// G and R, whichever channels the destination writes.
constexpr uint32_t kMaskAll = 0xF;
constexpr uint32_t kMaskBgr = PS_MASK_B | PS_MASK_G | PS_MASK_R;

// Missing limits read as 0. The checks accept a register number only below the limit, so without a
// HAL context or its limits they refuse the register.
uint32_t Caps(const HAL_CONTEXT* hal, uint32_t word) {
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[word] : 0;
}

// The four selectors name component 3, so each channel reads the same component of the built-in
// vector. The modifier still applies on top, which lets a negated constant fold to a negated
// literal.
SHADER_SRC_DECODED Literal(uint32_t which, uint32_t modifier = kModNone) {
    SHADER_SRC_DECODED s{};
    SetDecodedSrc(&s, kTypeLiteral, which, modifier, 3, 3, 3, 3);
    return s;
}

// Reads a temporary with the identity swizzle. The number is the compile's own, as
// AllocPixelTempRegister hands it out, and not a Direct3D register number; D3DTempNumber
// translates back.
SHADER_SRC_DECODED TempSrc(uint32_t number, uint32_t modifier = kModNone) {
    SHADER_SRC_DECODED s{};
    SetDecodedSrc(&s, D3DSPR_TEMP, number, modifier, 0, 1, 2, 3);
    return s;
}

// A source that is a constant defined by DEF whose selected components (the first `count`) all equal v.
bool IsDefConstant(const SHADER_INSN_DECODED* insn, const SHADER_SRC_DECODED& src, float v, uint32_t count = 4) {
    // The modifier is not looked at here: a caller either carries it over, as FoldDefLiteral does,
    // or first requires that there is none. A constant whose DEF bits are not set in full has no
    // value known at compile time and gives false.
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || src.Type != D3DSPR_CONST || src.Register >= PS_CONSTANTS ||
        (state->ConstKind[src.Register] & PS_CONST_DEFINED) != PS_CONST_DEFINED)
        return false;
    // Values are compared as the swizzle selects them: c0 = (2, 5, 5, 5) read as c0.xxxx matches
    // 2.0, read as c0.xyzw it does not. A count of 3 leaves the w selector untested, for a caller
    // that does not write w.
    for (uint32_t c = 0; c < count; ++c)
        if (state->ConstValues[src.Register][src.Select[c] & 3] != v)
            return false;
    return true;
}

// The literal a DEF constant of value 1.0 or 0.0 stands for, keeping the source's modifier; else unchanged.
void FoldDefLiteral(const SHADER_INSN_DECODED* insn, SHADER_SRC_DECODED* src) {
    // The source's own swizzle can be dropped together with the register: its four selected
    // components were found equal, so the replicated literal reads the same value.
    if (IsDefConstant(insn, *src, 1.0f))
        *src = Literal(kLiteralOne, src->Modifier);
    else if (IsDefConstant(insn, *src, 0.0f))
        *src = Literal(kLiteralZero, src->Modifier);
}

// The modifier with its negation toggled; false for modifiers without a negated twin.
bool ToggleNegate(uint32_t modifier, uint32_t* out) {
    // The modifiers pair up as plain and negated forms. The complement, 1 - x, has no partner and
    // ends in the default case; WriteDifference and EmitPsSub copy such a source through a MOV
    // first and then negate the plain temporary. On false, *out is left unwritten.
    switch (modifier) {
        case kModNone:
            *out = kModNeg;
            return true;
        case kModNeg:
            *out = kModNone;
            return true;
        case kModBias:
            *out = kModBiasNeg;
            return true;
        case kModBiasNeg:
            *out = kModBias;
            return true;
        case kModSign:
            *out = kModSignNeg;
            return true;
        case kModSignNeg:
            *out = kModSign;
            return true;
        case kModX2:
            *out = kModX2Neg;
            return true;
        case kModX2Neg:
            *out = kModX2;
            return true;
        case kModAbs:
            *out = kModAbsNeg;
            return true;
        case kModAbsNeg:
            *out = kModAbs;
            return true;
        default:
            return false;
    }
}

// A four-bit result shift code (1 ×2, 2 ×4, 3 ×8, 13 ÷8, 14 ÷4, 15 ÷2) moved by `by` steps; false when the
// result would leave ×8 to ÷8, the range the engine's shift field holds.
bool MoveShift(uint32_t code, int32_t by, uint32_t* out) {
    // The code is a four-bit two's complement exponent: 13 reads as -3 and 15 as -1. Moving 15
    // (÷2) by +1 gives 0, no shift. Moving 3 (×8) by +1 gives 4 and is refused, so the caller has
    // to write the real operation instead.
    const int32_t s = (code & 0xF) < 8 ? static_cast<int32_t>(code & 0xF) : static_cast<int32_t>(code & 0xF) - 16;
    const int32_t moved = s + by;
    if (moved < -3 || moved > 3)
        return false;
    *out = static_cast<uint32_t>(moved >= 0 ? moved : 16 + moved);
    return true;
}

// Builds from Dst and source 0 of the instruction it is given. The folds below therefore copy the
// instruction, cut Present down to one source and edit the operand before they call this; shift
// and saturation travel along in Dst.
uint32_t WriteMov(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return WritePixelRecord(hal, insn, cursor, BuildUnaryNativeInstr, NPS_MOV, PS_FILL_BY_WRITE_MASK, 0, 0);
}

// Native ADD: slot 0 plus slot 2.
uint32_t WriteAdd(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_DST_DECODED& dst,
                  const SHADER_SRC_DECODED& a, const SHADER_SRC_DECODED& b, SHADER_IR_RECORD** cursor) {
    // The native ADD leaves slot 1 out: the present bits announce sources 0 and 2, b goes into
    // Src[2] and the fill of slot 1 is 0. An operand put into Src[1] would not be announced.
    SHADER_INSN_DECODED s = PsSyntheticInsn(insn, D3DSIO_ADD, PS_PRESENT_DST_SRC1 | (SHADER_HAS_SRC0 << 2));
    s.Dst = dst;
    s.Src[0] = a;
    s.Src[2] = b;
    return WritePixelRecord(hal, &s, cursor, BuildTernaryNativeInstr, NPS_ADD, PS_FILL_BY_WRITE_MASK, 0,
                            PS_FILL_BY_WRITE_MASK);
}

// A one-instruction temporary, or false when none is left.
bool TakeTemp(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, uint32_t* number) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr)
        return false;
    const uint32_t t = AllocPixelTempRegister(hal, state, PS_USE_ONE_INSTRUCTION);
    // Two bounds apply: the allocator's own marker for "none left", and the size of tables such as
    // TempMap, which are indexed with this number.
    if (t >= PixelTempNone(state) || t >= PS_TEMP_NUMBERS)
        return false;
    *number = t;
    return true;
}

// Carries no shift and no result modifier, so intermediate values are neither scaled nor clamped;
// those belong on the record that writes the real destination.
SHADER_DST_DECODED TempDst(uint32_t number, uint32_t mask = kMaskAll) {
    SHADER_DST_DECODED d{};
    SetDecodedDst(&d, D3DSPR_TEMP, number, 0, 0, mask, 0);
    return d;
}

// t = a - b into a fresh one-instruction temporary (full mask, no modifier or shift); a complement on b is
// applied first by a move into a temporary of its own.
bool WriteDifference(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_SRC_DECODED& a,
                     SHADER_SRC_DECODED b, SHADER_IR_RECORD** cursor, uint32_t* t) {
    // 1 - x has no negated form, so the complement must be evaluated before the subtraction. With
    // b = 1 - r1, the temporary c receives 1 - r1 and the ADD then reads -c.
    if (b.Modifier == kModComp) {
        uint32_t c = 0;
        if (!TakeTemp(hal, insn, &c))
            return false;
        SHADER_INSN_DECODED mov = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
        mov.Dst = TempDst(c);
        mov.Src[0] = b;
        if (WriteMov(hal, &mov, cursor) == 0)
            return false;
        b = TempSrc(c);
    }
    uint32_t negated = 0;
    // The negation is tried before the temporary is taken, so a modifier without a twin costs no
    // register. The subtraction is an ADD of the negated operand: a - 2x becomes a + (-2x) by the
    // switch from kModX2 to kModX2Neg.
    if (!ToggleNegate(b.Modifier, &negated) || !TakeTemp(hal, insn, t))
        return false;
    b.Modifier = negated;
    return WriteAdd(hal, insn, TempDst(*t), a, b, cursor) != 0;
}

// The register files an instruction may write: temporaries, texture registers and the colour and
// depth outputs. Constants, inputs and samplers are refused as destinations.
bool DstTypeAllowed(uint32_t type) {
    return type == D3DSPR_TEMP || type == D3DSPR_TEXTURE || type == D3DSPR_COLOROUT || type == D3DSPR_DEPTHOUT;
}

bool SourcesAreNotSamplers(const SHADER_INSN_DECODED* insn) {
    // Looks just at the sources marked present; the type left in an absent slot does not count.
    for (uint32_t k = 0; k < 3; ++k)
        if (PsHasSource(insn, k) && insn->Src[k].Type == D3DSPR_SAMPLER)
            return false;
    return true;
}

} // namespace

// ---- checks

uint32_t CheckPsStandard(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    // Only the destination has to be present here. The number of sources is not tested, which is
    // why emitters such as EmitPsMul look at Present again before they read their operands.
    if ((insn->Present & SHADER_HAS_DST) == 0 || !DstTypeAllowed(insn->Dst.Type))
        return 0;
    return SourcesAreNotSamplers(insn) ? 1 : 0;
}

uint32_t CheckPsAccept(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD**) {
    return 1;
}

uint32_t CheckPsMov(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1 || !DstTypeAllowed(insn->Dst.Type))
        return 0;
    // An output register cannot be read back and a sampler holds no value to copy, so neither can
    // be the source of a move.
    const uint32_t t = insn->Src[0].Type;
    return t == D3DSPR_COLOROUT || t == D3DSPR_DEPTHOUT || t == D3DSPR_SAMPLER ? 0 : 1;
}

uint32_t CheckPsDp3(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    if ((insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    const uint32_t type = insn->Dst.Type;
    // Below version 1.4 the dot product may also go to a texture register; from 1.4 on this check
    // accepts a temporary alone.
    if (PsVersionOf(insn) >= D3DPS_VERSION(1, 4) ? type != D3DSPR_TEMP
                                                 : (type != D3DSPR_TEMP && type != D3DSPR_TEXTURE))
        return 0;
    return SourcesAreNotSamplers(insn) ? 1 : 0;
}

// Comparisons that leave a CMP behind mark the compile state.
uint32_t CheckPsCompare(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr)
        return 0;
    // The mark is set during the check, before a record exists. The operands are not examined
    // here; the emitters test Present themselves.
    state->MoreFlags |= PS_MORE_CMP;
    return 1;
}

uint32_t CheckPsDef(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0 || insn->Dst.Type != D3DSPR_CONST)
        return 0;
    const uint32_t n = insn->Dst.Register;
    // Both limits are needed: the first is the adapter's count, the second the size of the state's
    // tables that n indexes below. Without a HAL context the first limit is 0 and the DEF is
    // refused.
    if (n >= Caps(hal, kCapsConstants) || n >= PS_CONSTANTS)
        return 0;
    // The payload holds raw token bits, so 0x3F800000 is stored as 1.0. IsDefConstant compares
    // against these values, hence a DEF must have passed this check before an instruction that
    // could fold its constant is emitted. A second DEF of the same register overwrites the first.
    for (uint32_t k = 0; k < 4; ++k)
        state->ConstValues[n][k] = std::bit_cast<float>(insn->Src[0].Payload[k]);
    state->ConstKind[n] |= PS_CONST_DEFINED;
    RequestDefConstantSlot(hal != nullptr ? hal->Current3D : nullptr, state, state->ConstValues[n],
                           PsVersionOf(insn) < D3DPS_VERSION(2, 0) ? 1u : 0u, kMaskAll, PS_STATE_CLEARED_EACH);
    return 1;
}

uint32_t RequestDefConstantSlot(CONTEXT_3D*, PS_COMPILE_STATE*, const float*, uint32_t, uint32_t, uint32_t) {
    return 0;
}

// ---- emitters

uint32_t EmitPsNop(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    // A NOP carries no operand; one that claims any is malformed.
    return insn != nullptr && insn->Present == 0 ? 1 : 0;
}

uint32_t EmitPsDef(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD**) {
    return 1; // the check stored the values: nothing to write
}

uint32_t EmitPsMov(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    // The folding is done on a copy, so the decoded instruction keeps its operands. The saturation
    // test that follows looks at the source as it stands after the fold.
    SHADER_INSN_DECODED mov = *insn;
    FoldDefLiteral(insn, &mov.Src[0]);
    // Interpolated inputs already lie in [0, 1]: saturating them again changes nothing.
    if (mov.Src[0].Type == D3DSPR_INPUT && mov.Src[0].Modifier == kModNone && mov.Dst.Shift == 0)
        mov.Dst.ResultModifier &= ~kResultSaturate;
    return WriteMov(hal, &mov, cursor);
}

namespace {

// Demands exact equality, down to the four selectors. r0.xyzw and r0.xyzz count as different even
// when the write mask hides w; that merely costs a fold and cannot change a result.
bool SameOperand(const SHADER_SRC_DECODED& a, const SHADER_SRC_DECODED& b) {
    return a.Type == b.Type && a.Register == b.Register && a.Modifier == b.Modifier &&
           std::memcmp(a.Select, b.Select, sizeof a.Select) == 0;
}

// ADD of slot 0 and slot 2 with the folds of the instruction: the same operand twice is a doubled MOV.
uint32_t EmitSum(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_SRC_DECODED second, SHADER_IR_RECORD** cursor) {
    // x + x = 2x. An unmodified operand takes the doubling as its ×2 modifier; one that already
    // has a modifier gets it through the result shift instead. If the shift stands at ×8 there is
    // no room, and the plain ADD below is written. SUB d, r0, -r0 also lands here, because
    // EmitPsSub has toggled its second operand.
    if (SameOperand(insn->Src[0], second)) {
        SHADER_INSN_DECODED mov = *insn;
        mov.Present = PS_PRESENT_DST_SRC1;
        uint32_t shift = 0;
        if (mov.Src[0].Modifier == kModNone) {
            mov.Src[0].Modifier = kModX2;
            return WriteMov(hal, &mov, cursor);
        }
        if (MoveShift(mov.Dst.Shift, 1, &shift)) {
            mov.Dst.Shift = shift;
            return WriteMov(hal, &mov, cursor);
        }
    }
    // The literal keeps the operand's modifier, which may be the negation made by EmitPsSub: SUB
    // d, r0, c0 with c0 = 1 becomes r0 + (-1).
    if (IsDefConstant(insn, second, 1.0f))
        second = Literal(kLiteralOne, second.Modifier);
    return WriteAdd(hal, insn, insn->Dst, insn->Src[0], second, cursor);
}

} // namespace

uint32_t EmitPsAdd(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if (!PsHasSource(insn, 1))
        return 0;
    return EmitSum(hal, insn, insn->Src[1], cursor);
}

uint32_t EmitPsSub(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if (!PsHasSource(insn, 1))
        return 0;
    // SUB adds the negated second operand. It goes through EmitSum and not WriteDifference, so
    // that the folds and the instruction's own destination apply. A complement needs a MOV first,
    // so the second of two records can fail after the first was written.
    return EmitAtomically(cursor, [&]() -> uint32_t {
        SHADER_SRC_DECODED second = insn->Src[1];
        if (second.Modifier == kModComp) {
            uint32_t c = 0;
            if (!TakeTemp(hal, insn, &c))
                return 0;
            SHADER_INSN_DECODED mov = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
            mov.Dst = TempDst(c);
            mov.Src[0] = second;
            if (WriteMov(hal, &mov, cursor) == 0)
                return 0;
            second = TempSrc(c);
        }
        uint32_t negated = 0;
        if (!ToggleNegate(second.Modifier, &negated))
            return 0;
        second.Modifier = negated;
        return EmitSum(hal, insn, second, cursor);
    });
}

uint32_t EmitPsMad(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    // 2x - 1 of an unmodified source is the sign modifier.
    if (insn->Src[0].Modifier == kModNone && insn->Src[1].Modifier == kModNone && insn->Src[2].Modifier == kModNone &&
        IsDefConstant(insn, insn->Src[0], 2.0f) && IsDefConstant(insn, insn->Src[2], -1.0f)) {
        // Recognised in one operand order: the constant 2 in source 0, x in source 1 and the
        // constant -1 in source 2. For x = 0.75 the sign modifier gives 0.5. Shift and saturation
        // stay in the copied destination.
        SHADER_INSN_DECODED mov = *insn;
        mov.Present = PS_PRESENT_DST_SRC1;
        mov.Src[0] = insn->Src[1];
        mov.Src[0].Modifier = kModSign;
        return WriteMov(hal, &mov, cursor);
    }
    return EmitAtomically(cursor, [&]() -> uint32_t {
        SHADER_INSN_DECODED mad = *insn;
        PS_COMPILE_STATE* state = PsStateOf(insn);
        if (state != nullptr && ReadsThreeTextureOperands(hal, state, insn) != 0) {
            // The engine reads at most two texture operands: the third goes through a temporary first.
            uint32_t t = 0;
            if (!TakeTemp(hal, insn, &t))
                return 0;
            // Multiplying by the literal one copies the operand with its modifier already applied.
            SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
            mul.Dst = TempDst(t);
            mul.Src[0] = insn->Src[2];
            mul.Src[1] = Literal(kLiteralOne);
            if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                                 PS_FILL_BY_WRITE_MASK, 0) == 0)
                return 0;
            // The temporary is read without a modifier: carrying the old one over would apply it a
            // second time.
            mad.Src[2] = TempSrc(t);
        }
        return WritePixelRecord(hal, &mad, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                                PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
    });
}

uint32_t EmitPsMul(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    // The folds look at source 1 alone and need it unmodified, because the value compared is the
    // one DEF stored; -c0 with c0 = 2 would otherwise be taken for a factor of 2.
    if (PsVersionOf(insn) >= D3DPS_VERSION(2, 0) && insn->Src[1].Modifier == kModNone) {
        SHADER_INSN_DECODED mov = *insn;
        mov.Present = PS_PRESENT_DST_SRC1;
        uint32_t negated = 0;
        // A factor of -1 becomes a toggled negation on the other operand. If that operand is a
        // complement there is nothing to toggle, and the real MUL at the end is written.
        if (IsDefConstant(insn, insn->Src[1], -1.0f) && ToggleNegate(mov.Src[0].Modifier, &negated)) {
            mov.Src[0].Modifier = negated;
            return WriteMov(hal, &mov, cursor);
        }
        static constexpr struct {
            float Value;
            int32_t Shift;
        } kScales[] = {{4.0f, 2}, {2.0f, 1}, {0.5f, -1}};
        for (const auto& scale : kScales) {
            uint32_t shift = 0;
            // A power of two moves into the result shift: a factor of 0.5 on an instruction
            // already shifted by ×2 leaves no shift at all. A factor of 4 on top of ×4 would need
            // ×16, which MoveShift refuses, so the MUL is written as it came.
            if (IsDefConstant(insn, insn->Src[1], scale.Value) && MoveShift(mov.Dst.Shift, scale.Shift, &shift)) {
                mov.Dst.Shift = shift;
                return WriteMov(hal, &mov, cursor);
            }
        }
    }
    return WritePixelRecord(hal, insn, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                            PS_FILL_BY_WRITE_MASK, 0);
}

uint32_t EmitPsDp3(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    // A dot product with a unit axis vector is a replicated component.
    if (insn->Src[0].Modifier == kModNone) {
        const PS_COMPILE_STATE* state = PsStateOf(insn);
        const SHADER_SRC_DECODED& axis = insn->Src[0];
        if (state != nullptr && axis.Type == D3DSPR_CONST && axis.Register < PS_CONSTANTS &&
            (state->ConstKind[axis.Register] & PS_CONST_DEFINED) == PS_CONST_DEFINED) {
            const float* v = state->ConstValues[axis.Register];
            // The constant's w plays no part, since DP3 sums three products. With c0 = (0, 1, 0,
            // 9) as source 0 the result is the second component of source 1, taken through that
            // source's own swizzle: for r1.zxyw this is r1.x.
            const float x = v[axis.Select[0]], y = v[axis.Select[1]], z = v[axis.Select[2]];
            int32_t component = -1;
            if (x == 1.0f && y == 0.0f && z == 0.0f)
                component = 0;
            else if (x == 0.0f && y == 1.0f && z == 0.0f)
                component = 1;
            else if (x == 0.0f && y == 0.0f && z == 1.0f)
                component = 2;
            if (component >= 0) {
                SHADER_INSN_DECODED mov = *insn;
                mov.Present = PS_PRESENT_DST_SRC1;
                mov.Src[0] = insn->Src[1];
                // A dot product delivers one value to the channels it writes, so the picked
                // selector is copied into the four positions. Source 1's modifier stays and
                // applies to that component.
                const uint32_t pick = insn->Src[1].Select[component];
                for (uint32_t& s : mov.Src[0].Select)
                    s = pick;
                return WriteMov(hal, &mov, cursor);
            }
        }
    }
    // The fills name the three colour channels and not the write mask: a DP3 that writes x alone
    // still needs the y and z products.
    return WritePixelRecord(hal, insn, cursor, BuildBinaryNativeInstr, NPS_DP3, kMaskBgr, kMaskBgr, 0, 0,
                            PS_IR2_DOT_PRODUCT);
}

uint32_t EmitPsDp4(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    // As with DP3, the components read depend on the operation and not on the destination's mask;
    // here there are four.
    return WritePixelRecord(hal, insn, cursor, BuildBinaryNativeInstr, NPS_DP4, kMaskAll, kMaskAll, 0, 0,
                            PS_IR2_DOT_PRODUCT);
}

uint32_t EmitPsFrc(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return WritePixelRecord(hal, insn, cursor, BuildUnaryNativeInstr, NPS_FRC, PS_FILL_BY_WRITE_MASK, 0, 0);
}

namespace {

// t = src0 - src1, then CMP into the destination: `tested` negated or not picks which of the two sources wins.
uint32_t EmitMinMax(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, bool max) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        if (!WriteDifference(hal, insn, insn->Src[0], insn->Src[1], cursor, &t))
            return 0;
        // CMP takes source 1 when the tested value is at least zero. With src0 = 5 and src1 = 3, t
        // = 2: MIN tests 2 and takes 3, MAX tests -2 and takes 5. Equal operands give t = 0 and
        // source 1 either way.
        return WritePixelCmp(hal, insn, insn->Dst, insn->Src[1], TempSrc(t, max ? kModNeg : kModNone), insn->Src[0],
                             cursor);
    });
}

// t = src0 - src1, then t >= 0 ? whenNotLess : whenLess.
uint32_t EmitSetCompare(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t whenNotLess,
                        uint32_t whenLess) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        if (!WriteDifference(hal, insn, insn->Src[0], insn->Src[1], cursor, &t))
            return 0;
        // Equal sources give a difference of 0, which counts as not less: SGE then yields 1 and
        // SLT 0. The two emitters differ just in the order of the literals they pass.
        return WritePixelCmp(hal, insn, insn->Dst, Literal(whenNotLess), TempSrc(t), Literal(whenLess), cursor);
    });
}

} // namespace

uint32_t EmitPsMin(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitMinMax(hal, insn, cursor, false);
}

uint32_t EmitPsMax(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitMinMax(hal, insn, cursor, true);
}

uint32_t EmitPsSge(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitSetCompare(hal, insn, cursor, kLiteralOne, kLiteralZero);
}

uint32_t EmitPsSltFragment(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitSetCompare(hal, insn, cursor, kLiteralZero, kLiteralOne);
}

uint32_t EmitPsCnd(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        // The difference is taken as 0.5 - src0 so that the strict test src0 > 0.5 falls on the
        // negative side. src0 = 0.5 gives 0 and picks source 2; src0 = 0.75 gives -0.25 and picks
        // source 1.
        if (!WriteDifference(hal, insn, Literal(kLiteralHalf), insn->Src[0], cursor, &t))
            return 0;
        return WritePixelCmp(hal, insn, insn->Dst, insn->Src[2], TempSrc(t), insn->Src[1], cursor);
    });
}

uint32_t EmitPsAbs(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1)
        return 0;
    // The operand serves as its own test, so one CMP suffices and no temporary is needed: x >= 0
    // keeps x, otherwise -x is taken. If the operand is already read as -x, the alternative is
    // plain x: for x = 3 the test sees -3 and the result is 3.
    SHADER_SRC_DECODED negated = insn->Src[0];
    negated.Modifier = insn->Src[0].Modifier == kModNeg ? kModNone : kModNeg;
    return WritePixelCmp(hal, insn, insn->Dst, insn->Src[0], insn->Src[0], negated, cursor);
}

namespace {

// Game-patch word 2L bit 11: a saturated CMP clamps its result by two more comparisons instead.
constexpr uint32_t kPatch2LCmpSaturate = 0x800;

// The CMP without its saturate bit, then: t = v - 1, v = t >= 0 ? 1 : v, v = v >= 0 ? v : 0, where v is the
// destination (a temporary) or, for another destination, a temporary of its own that the last CMP copies out.
uint32_t WriteSaturatedCmp(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_SRC_DECODED& chosen,
                           const SHADER_SRC_DECODED& otherwise, SHADER_IR_RECORD** cursor) {
    // The instruction's shift belongs to this first CMP. The clamping steps work on the value
    // after shifting, so the destinations they write through have the shift removed; leaving it in
    // would scale the result again.
    SHADER_DST_DECODED first = insn->Dst;
    first.ResultModifier &= ~kResultSaturate;
    SHADER_DST_DECODED value = first;
    value.ResultModifier = 0;
    value.Shift = 0;
    if (insn->Dst.Type != D3DSPR_TEMP) {
        uint32_t own = 0;
        if (!TakeTemp(hal, insn, &own))
            return 0;
        first.Type = D3DSPR_TEMP;
        first.Register = own;
        // The private temporary takes over the instruction's write mask, so the comparisons work
        // on the channels that will be copied out.
        value = TempDst(own, insn->Dst.WriteMask);
    }
    SHADER_SRC_DECODED v{};
    SetDecodedSrc(&v, value.Type, value.Register, kModNone, 0, 1, 2, 3);
    if (WritePixelCmp(hal, insn, first, chosen, insn->Src[0], otherwise, cursor) == 0)
        return 0;
    uint32_t t = 0;
    // The upper bound comes first: 1.75 gives t = 0.75 and becomes 1, while 0.25 gives -0.75 and
    // stays. The last CMP then turns negative values into 0, so -0.5 ends as 0.
    if (!WriteDifference(hal, insn, v, Literal(kLiteralOne), cursor, &t) ||
        WritePixelCmp(hal, insn, value, Literal(kLiteralOne), TempSrc(t), v, cursor) == 0)
        return 0;
    SHADER_DST_DECODED last = insn->Dst;
    last.ResultModifier &= ~kResultSaturate;
    last.Shift = 0;
    return WritePixelCmp(hal, insn, last, v, v, Literal(kLiteralZero), cursor);
}

} // namespace

uint32_t EmitPsCmp(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // The two candidates may become literals, keeping their modifiers; the tested operand,
        // source 0, is passed on as it is.
        SHADER_SRC_DECODED chosen = insn->Src[1], otherwise = insn->Src[2];
        FoldDefLiteral(insn, &chosen);
        FoldDefLiteral(insn, &otherwise);
        PS_COMPILE_STATE* state = PsStateOf(insn);
        if (state != nullptr && ReadsThreeTextureOperands(hal, state, insn) != 0) {
            uint32_t t = 0;
            if (!TakeTemp(hal, insn, &t))
                return 0;
            // The same detour as in EmitPsMad: a product with one puts source 2, modifier applied,
            // into a temporary, and the CMP then reads that temporary plainly.
            SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
            mul.Dst = TempDst(t);
            mul.Src[0] = insn->Src[2];
            mul.Src[1] = Literal(kLiteralOne);
            if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                                 PS_FILL_BY_WRITE_MASK, 0) == 0)
                return 0;
            otherwise = TempSrc(t);
        }
        // Without the saturate bit or without the patch bit one record is enough. A null HAL
        // context has no patch words to read, so the CMP then keeps its own saturate bit.
        if ((insn->Dst.ResultModifier & kResultSaturate) == 0 || hal == nullptr ||
            (hal->GamePatch[GAME_PATCH_2_LOW] & kPatch2LCmpSaturate) == 0)
            return WritePixelCmp(hal, insn, insn->Dst, chosen, insn->Src[0], otherwise, cursor);
        return WriteSaturatedCmp(hal, insn, chosen, otherwise, cursor);
    });
}

uint32_t EmitPsLrp(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr)
        return 0;
    // Towards one half: s0 * (s1 - 0.5) + 0.5, the bias of s1 and the built-in half.
    if (insn->Src[1].Modifier == kModNone && insn->Src[2].Modifier == kModNone && insn->Dst.WriteMask == 0x7 &&
        IsDefConstant(insn, insn->Src[2], 0.5f, 3)) {
        // LRP is s0 * (s1 - s2) + s2. With s2 = 0.5 the difference is just the bias modifier on
        // s1, which saves the temporary: s0 = 0.5 and s1 = 1 give 0.25 + 0.5 = 0.75. The mask has
        // to be xyz because three components of the constant were compared.
        SHADER_INSN_DECODED mad = *insn;
        mad.Src[1].Modifier = kModBias;
        mad.Src[2] = Literal(kLiteralHalf);
        return WritePixelRecord(hal, &mad, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                                PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
    }
    bool modified = insn->Dst.ResultModifier != 0 || insn->Dst.Shift != 0;
    for (uint32_t k = 0; k < 3; ++k)
        modified = modified || insn->Src[k].Modifier != kModNone;
    // The native LRP is left to compiles with a negative handle, and there just for instructions
    // free of modifiers and shifts that do not read three texture operands.
    if (state->Handle >= 0 || modified || ReadsThreeTextureOperands(hal, state, insn) != 0) {
        return EmitAtomically(cursor, [&]() -> uint32_t {
            uint32_t t = 0;
            // t = s1 - s2, then t * s0 + s2, with source 2 still in place from the copied
            // instruction. For s0 = 0.25, s1 = 8 and s2 = 4, t is 4 and the result 5. Shift and
            // saturation sit on the MAD alone and so apply once.
            if (!WriteDifference(hal, insn, insn->Src[1], insn->Src[2], cursor, &t))
                return 0;
            SHADER_INSN_DECODED mad = *insn;
            mad.Src[0] = TempSrc(t);
            mad.Src[1] = insn->Src[0];
            return WritePixelRecord(hal, &mad, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                                    PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
        });
    }
    // The driver's own shaders: the engine's LRP weighs by its slot 1.
    SHADER_INSN_DECODED lrp = *insn;
    lrp.Src[0] = insn->Src[1];
    lrp.Src[1] = insn->Src[0];
    return WritePixelRecord(hal, &lrp, cursor, BuildTernaryNativeInstr, NPS_LRP, PS_FILL_BY_WRITE_MASK,
                            PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
}

namespace {

// The Direct3D number of a decoded temporary (decoded temporaries carry the compile's numbers).
uint32_t D3DTempNumber(const PS_COMPILE_STATE* state, uint32_t number) {
    // A number outside the map yields PS_D3D_TEMPS, which MatrixRow's range test then rejects
    // whatever the row.
    return number < PS_TEMP_NUMBERS ? state->TempMap[0][number].D3DNumber : PS_D3D_TEMPS;
}

// The register `row` rows after a matrix operand, or false when it lies outside the register file or (for a
// temporary) was never written.
bool MatrixRow(const PS_COMPILE_STATE* state, const SHADER_SRC_DECODED& first, uint32_t row, uint32_t* number) {
    if (first.Type == D3DSPR_TEMP) {
        // The rows of a matrix are neighbours by Direct3D number, whereas the compile's numbers
        // need not be adjacent. The number is therefore taken back to Direct3D, advanced by the
        // row, and mapped forward again through Renumber. Adding the row to the decoded number
        // directly could name an unrelated temporary.
        const uint32_t d3d = D3DTempNumber(state, first.Register) + row;
        if (d3d >= PS_D3D_TEMPS || state->Renumber[d3d][1] == 0)
            return false;
        *number = state->Renumber[d3d][0];
        return true;
    }
    // Constants and inputs are numbered directly. Other register types get a limit of 0, so they
    // fail at row 0 already.
    const uint32_t limit = first.Type == D3DSPR_CONST ? PS_CONSTANTS : (first.Type == D3DSPR_INPUT ? PS_INPUTS : 0);
    if (first.Register + row >= limit)
        return false;
    *number = first.Register + row;
    return true;
}

// The same register of the same file, temporaries compared by their Direct3D numbers.
bool SameRegister(const PS_COMPILE_STATE* state, uint32_t typeA, uint32_t numberA, uint32_t typeB, uint32_t numberB) {
    if (typeA != typeB)
        return false;
    if (typeA == D3DSPR_TEMP)
        return D3DTempNumber(state, numberA) == D3DTempNumber(state, numberB);
    return numberA == numberB;
}

uint32_t MatrixRows(uint32_t opcode) {
    // This is the number of dot products and thus of result channels. Whether a row has three or
    // four components is decided separately in EmitPsMatrix. An opcode not listed counts as two
    // rows.
    switch (opcode) {
        case D3DSIO_M4x4:
        case D3DSIO_M3x4:
            return 4;
        case D3DSIO_M4x3:
        case D3DSIO_M3x3:
            return 3;
        default:
            return 2;
    }
}

} // namespace

uint32_t CheckPsMatrix(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2 ||
        !DstTypeAllowed(insn->Dst.Type))
        return 0;
    const SHADER_SRC_DECODED& m = insn->Src[1];
    // The expansion replaces just the register number from row to row, so the matrix operand has
    // to be plain: identity swizzle here, no modifier below.
    for (uint32_t c = 0; c < 4; ++c)
        if (m.Select[c] != c)
            return 0;
    if (m.Modifier != kModNone || !SourcesAreNotSamplers(insn))
        return 0;
    // The vector is read again for each row, after earlier rows have written their channels, so it
    // must not share the destination's register.
    if (SameRegister(state, insn->Dst.Type, insn->Dst.Register, insn->Src[0].Type, insn->Src[0].Register))
        return 0;
    const uint32_t rows = MatrixRows(insn->Opcode);
    for (uint32_t k = 0; k < rows; ++k) {
        uint32_t number = 0;
        if (!MatrixRow(state, m, k, &number))
            return 0;
        // Row 0 may be the destination itself: it is read by the same record that writes x, and
        // later records read other registers. A later row would already have lost its x by the
        // time it is read.
        if (k != 0 && SameRegister(state, insn->Dst.Type, insn->Dst.Register, m.Type, number))
            return 0;
    }
    return 1;
}

uint32_t EmitPsMatrix(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    const bool four = insn->Opcode == D3DSIO_M4x4 || insn->Opcode == D3DSIO_M4x3;
    const uint32_t rows = MatrixRows(insn->Opcode);
    return EmitAtomically(cursor, [&]() -> uint32_t {
        for (uint32_t k = 0; k < rows; ++k) {
            // A channel outside the mask costs no record. A mask that covers none of the rows
            // gives success with nothing written.
            if ((insn->Dst.WriteMask & (1u << k)) == 0)
                continue;
            // Row k writes channel k: M4x4 into d.xz becomes two DP4, row 0 into x and row 2 into
            // z. The copy also hands shift and saturation to each of them, which is right because
            // no record reads another's result.
            SHADER_INSN_DECODED dot = *insn;
            dot.Dst.WriteMask = 1u << k;
            if (!MatrixRow(state, insn->Src[1], k, &dot.Src[1].Register))
                return 0;
            const uint32_t fill = four ? kMaskAll : kMaskBgr;
            if (WritePixelRecord(hal, &dot, cursor, BuildBinaryNativeInstr, four ? NPS_DP4 : NPS_DP3, fill, fill, 0, 0,
                                 PS_IR2_DOT_PRODUCT) == 0)
                return 0;
        }
        return 1;
    });
}

uint32_t CheckPsNrm(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || CheckPsStandard(hal, insn, cursor) == 0 || !PsHasSource(insn, 0))
        return 0;
    // EmitPsNrm may put the length into the destination's x before its last record reads the
    // source again. Normalising a register in place would then scale an overwritten x, so it is
    // refused.
    return SameRegister(state, insn->Dst.Type, insn->Dst.Register, insn->Src[0].Type, insn->Src[0].Register) ? 0 : 1;
}

uint32_t EmitPsNrm(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // The length goes to dst.x when the result is a temporary that writes x anyway, else to a temporary of
        // its own (an output register cannot be read back).
        SHADER_DST_DECODED length = insn->Dst;
        // The intermediate values must be raw: saturating the squared length would clamp 25 to 1.
        // Shift and result modifier are therefore dropped here and return with the final MUL.
        length.WriteMask = 0x1;
        length.ResultModifier = 0;
        length.Shift = 0;
        if ((insn->Dst.WriteMask & 0x1) == 0 || insn->Dst.Type != D3DSPR_TEMP) {
            uint32_t t = 0;
            if (!TakeTemp(hal, insn, &t))
                return 0;
            length = TempDst(t, 0x1);
        }
        SHADER_SRC_DECODED lengthX{};
        // The x channel is replicated because the final MUL scales the written channels by one
        // common factor.
        SetDecodedSrc(&lengthX, length.Type, length.Register, kModNone, 0, 0, 0, 0);
        // The one channel goes from squared length to inverse length: (3, 0, 4) gives 25 after the
        // DP3 and 0.2 after the RSQ, and the MUL yields (0.6, 0, 0.8).
        SHADER_INSN_DECODED dot = PsSyntheticInsn(insn, D3DSIO_DP3, PS_PRESENT_DST_SRC2);
        dot.Dst = length;
        dot.Src[0] = insn->Src[0];
        dot.Src[1] = insn->Src[0];
        if (WritePixelRecord(hal, &dot, cursor, BuildBinaryNativeInstr, NPS_DP3, kMaskBgr, kMaskBgr, 0, 0,
                             PS_IR2_DOT_PRODUCT) == 0)
            return 0;
        SHADER_INSN_DECODED rsq = PsSyntheticInsn(insn, D3DSIO_RSQ, PS_PRESENT_DST_SRC1);
        rsq.Dst = length;
        rsq.Src[0] = lengthX;
        if (WritePixelRecord(hal, &rsq, cursor, BuildUnaryNativeInstr, NPS_RSQ, PS_FILL_BY_WRITE_MASK, 0, 0) == 0)
            return 0;
        SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
        mul.Dst = insn->Dst;
        mul.Src[0] = insn->Src[0];
        // When the length sits in the destination's own x, this record both reads and overwrites
        // it. That works because scaling is a single record: splitting it by channel would lose
        // the factor once x is written.
        mul.Src[1] = lengthX;
        return WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                                PS_FILL_BY_WRITE_MASK, 0);
    });
}

uint32_t EmitPsFlr(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        if (!TakeTemp(hal, insn, &t))
            return 0;
        SHADER_INSN_DECODED frc = PsSyntheticInsn(insn, D3DSIO_FRC, PS_PRESENT_DST_SRC1);
        frc.Dst = TempDst(t);
        frc.Src[0] = insn->Src[0];
        if (WritePixelRecord(hal, &frc, cursor, BuildUnaryNativeInstr, NPS_FRC, PS_FILL_BY_WRITE_MASK, 0, 0) == 0)
            return 0;
        // floor(x) = x - frac(x): 2.75 gives 0.75 and then 2, -1.25 gives 0.75 and then -2. Both
        // records read the source with the same modifier, so the result is the floor of the
        // modified value.
        return WriteAdd(hal, insn, insn->Dst, insn->Src[0], TempSrc(t, kModNeg), cursor);
    });
}

uint32_t EmitPsDph(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        if (!TakeTemp(hal, insn, &t))
            return 0;
        SHADER_INSN_DECODED dot = PsSyntheticInsn(insn, D3DSIO_DP3, PS_PRESENT_DST_SRC2);
        // The sum of products waits in a temporary and not in the destination, because the ADD
        // still needs w of source 1, which may be the same register.
        dot.Dst = TempDst(t);
        dot.Src[0] = insn->Src[0];
        dot.Src[1] = insn->Src[1];
        if (WritePixelRecord(hal, &dot, cursor, BuildBinaryNativeInstr, NPS_DP3, kMaskBgr, kMaskBgr, 0, 0,
                             PS_IR2_DOT_PRODUCT) == 0)
            return 0;
        // The added term is the fourth selected component of source 1, with that source's modifier
        // kept. (1, 2, 3) against (4, 5, 6, 7) gives 32 from the DP3 and 39 in the end.
        SHADER_SRC_DECODED w = insn->Src[1];
        for (uint32_t& s : w.Select)
            s = insn->Src[1].Select[3];
        return WriteAdd(hal, insn, insn->Dst, TempSrc(t), w, cursor);
    });
}

uint32_t CheckPsCrs(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || CheckPsStandard(hal, insn, cursor) == 0 ||
        (insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    // The first record writes the destination before the second reads the sources again.
    for (uint32_t k = 0; k < 2; ++k)
        if (SameRegister(state, insn->Dst.Type, insn->Dst.Register, insn->Src[k].Type, insn->Src[k].Register))
            return 0;
    return 1;
}

namespace {

// The source read through a rotation of its x, y and z selectors (w kept).
SHADER_SRC_DECODED Rotated(const SHADER_SRC_DECODED& src, uint32_t a, uint32_t b, uint32_t c) {
    // The rotation works on the selectors, so it composes with a swizzle the program wrote:
    // Rotated(src, 2, 0, 1) of r0.yzxw reads r0.xyz.
    SHADER_SRC_DECODED r = src;
    r.Select[0] = src.Select[a];
    r.Select[1] = src.Select[b];
    r.Select[2] = src.Select[c];
    return r;
}

} // namespace

uint32_t EmitPsCrs(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // The first product lands in the destination when it is a temporary, else in a temporary of its own
        // (an output register cannot be read back).
        SHADER_DST_DECODED first = insn->Dst;
        // The first product is subtracted later and must stay raw: clamping -0.5 to 0 here would
        // falsify the difference. The MAD carries the instruction's shift and saturation.
        first.ResultModifier = 0;
        first.Shift = 0;
        if (insn->Dst.Type != D3DSPR_TEMP) {
            uint32_t t = 0;
            if (!TakeTemp(hal, insn, &t))
                return 0;
            first = TempDst(t, insn->Dst.WriteMask);
        }
        SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
        mul.Dst = first;
        // The first record forms s0.zxy * s1.yzx, and the MAD below s0.yzx * s1.zxy minus that
        // product. For (1, 0, 0) and (0, 1, 0) the z channel is 1 * 1 - 0 * 0 = 1, which gives (0,
        // 0, 1).
        mul.Src[0] = Rotated(insn->Src[0], 2, 0, 1);
        mul.Src[1] = Rotated(insn->Src[1], 1, 2, 0);
        if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, 0) == 0)
            return 0;
        SHADER_INSN_DECODED mad = PsSyntheticInsn(insn, D3DSIO_MAD, PS_PRESENT_DST_SRC3);
        mad.Dst = insn->Dst;
        mad.Src[0] = Rotated(insn->Src[0], 1, 2, 0);
        mad.Src[1] = Rotated(insn->Src[1], 2, 0, 1);
        SetDecodedSrc(&mad.Src[2], first.Type, first.Register, kModNeg, 0, 1, 2, 3);
        return WritePixelRecord(hal, &mad, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                                PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
    });
}

namespace {
// The applications whose power constants the constant upload adjusts.
constexpr uint32_t kPowAdjustedAppA = 268, kPowAdjustedAppB = 399;
} // namespace

uint32_t EmitPsPow(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        if (!TakeTemp(hal, insn, &t))
            return 0;
        // x^y = 2^(y * log2 x): 4^3 runs through log2 4 = 2 and 2 * 3 = 6 to 64. One temporary
        // carries the steps, and the destination is first written by the EXP, so it may share a
        // register with either source.
        SHADER_INSN_DECODED log = PsSyntheticInsn(insn, D3DSIO_LOG, PS_PRESENT_DST_SRC1);
        log.Dst = TempDst(t);
        log.Src[0] = insn->Src[0];
        if (WritePixelRecord(hal, &log, cursor, BuildUnaryNativeInstr, NPS_LOG, PS_FILL_BY_WRITE_MASK, 0, 0) == 0)
            return 0;
        SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
        mul.Dst = TempDst(t);
        mul.Src[0] = TempSrc(t);
        mul.Src[1] = insn->Src[1];
        if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, 0) == 0)
            return 0;
        SHADER_INSN_DECODED exp = PsSyntheticInsn(insn, D3DSIO_EXP, PS_PRESENT_DST_SRC1);
        exp.Dst = insn->Dst;
        exp.Src[0] = TempSrc(t);
        if (WritePixelRecord(hal, &exp, cursor, BuildUnaryNativeInstr, NPS_EXP, PS_FILL_BY_WRITE_MASK, 0, 0) == 0)
            return 0;
        // Two applications get their power constants adjusted before each draw.
        PS_COMPILE_STATE* state = PsStateOf(insn);
        // The mark needs one of the two applications and the patch bit together. It is set after
        // the three records are written, so an expansion that fails leaves the state unmarked.
        if (state != nullptr && hal != nullptr &&
            (hal->ApplicationId == kPowAdjustedAppA || hal->ApplicationId == kPowAdjustedAppB) &&
            (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0)
            state->Flags16 |= PS_F16_POW_CONSTANTS;
        return 1;
    });
}

// ---- the one-source rows, declarations, the series and the two-component dot forms

namespace {

// Game-patch word 2L bit 10: RSQ reads the absolute value of its operand first.
constexpr uint32_t kPatch2LRsqAbs = 0x400;
// The format class of interpolated inputs that the one-source operations cannot read directly.
constexpr uint32_t kInputCopyClass = 2;
// Bump-matrix driver constants follow the stage number by this many.
constexpr uint32_t kBumpMatrixBase = 4;

bool IsNegated(uint32_t modifier) {
    // These are the negated halves of the pairs in ToggleNegate; a modifier added there needs its
    // negated form listed here as well, or EXP would receive it directly.
    return modifier == kModNeg || modifier == kModBiasNeg || modifier == kModSignNeg || modifier == kModX2Neg ||
           modifier == kModAbsNeg;
}

// The source read through a reordering of its own selectors.
SHADER_SRC_DECODED Pick(const SHADER_SRC_DECODED& src, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    // The picks go through the swizzle the source already has: r1.wzyx picked with 0, 0, 0, 0
    // reads r1.wwww. Replacing the selectors outright would read r1.xxxx instead.
    SHADER_SRC_DECODED r = src;
    r.Select[0] = src.Select[x & 3];
    r.Select[1] = src.Select[y & 3];
    r.Select[2] = src.Select[z & 3];
    r.Select[3] = src.Select[w & 3];
    return r;
}

SHADER_SRC_DECODED RegisterSrc(uint32_t type, uint32_t number, uint32_t x, uint32_t y, uint32_t z, uint32_t w,
                               uint32_t modifier = kModNone) {
    // The selectors here name the register's components directly, in contrast to Pick, which goes
    // through an existing swizzle.
    SHADER_SRC_DECODED s{};
    SetDecodedSrc(&s, type, number, modifier, x, y, z, w);
    return s;
}

SHADER_DST_DECODED RegisterDst(uint32_t type, uint32_t number, uint32_t mask) {
    SHADER_DST_DECODED d{};
    SetDecodedDst(&d, type, number, 0, 0, mask, 0);
    return d;
}

// An input of the format class the one-source operations cannot read is copied once into a kept temporary,
// and the input is mapped onto it: this and every later reader read the copy. false when no temporary is
// left or the move could not be written.
bool CopyInputSource(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, SHADER_SRC_DECODED* src) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr)
        return false;
    if (src->Type != D3DSPR_INPUT)
        return true;
    uint32_t kind = 0, location = 0, cls = 0;
    if (LookupShaderRegister(state, D3DSPR_INPUT, src->Register, &kind, &location, &cls, 0) == 0)
        return false;
    // After the remap below, the lookup reports a temporary for this input. A later instruction
    // that reads it therefore leaves here, and no second copy is made.
    if (kind != PS_KIND_INPUT || cls != kInputCopyClass)
        return true;
    // PS_USE_DEFINED and not PS_USE_ONE_INSTRUCTION: the copy must outlive this instruction, since
    // later readers of the input are sent to it.
    const uint32_t t = AllocPixelTempRegister(hal, state, PS_USE_DEFINED);
    if (t >= PixelTempNone(state) || t >= PS_TEMP_NUMBERS)
        return false;
    SHADER_INSN_DECODED mov = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
    mov.Dst = TempDst(t);
    // Copied with the identity swizzle and no modifier, so the copy suits later readers too. This
    // reader's own swizzle and modifier stay on src and apply when the temporary is read.
    mov.Src[0] = RegisterSrc(D3DSPR_INPUT, src->Register, 0, 1, 2, 3);
    if (WriteMov(hal, &mov, cursor) == 0)
        return false;
    // The move has to be written before this call, because it names the input by the very number
    // that is now redirected to the temporary.
    MapShaderRegister(state->Context, state, D3DSPR_INPUT, src->Register, PS_KIND_TEMP, t, 3, 0);
    src->Type = D3DSPR_TEMP;
    src->Register = t;
    return true;
}

// One record of a one-source native operation after the input copy.
uint32_t EmitScalar(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t opcode) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // The steps below rewrite this copy's source in turn, each reading what the one before
        // left: the input copy first, then the special case of the opcode, then the operation
        // itself.
        SHADER_INSN_DECODED op = *insn;
        if (!CopyInputSource(hal, insn, cursor, &op.Src[0]))
            return 0;
        if (opcode == NPS_RCP && op.Src[0].Modifier == kModNeg) {
            // 1 / -x = -(1 / x): the negation moves to the result.
            op.Src[0].Modifier = kModNone;
            // For x = 4, both 1 / -4 and -(1 / 4) are -0.25. Just the plain negation is moved; the
            // other negated modifiers also change the magnitude and stay on the operand.
            op.Dst.Work[PS_DST_WORK_FLAGS] |= PS_DSTFLAG_NEGATE;
        }
        if (opcode == NPS_RSQ && hal != nullptr && (hal->GamePatch[GAME_PATCH_2_LOW] & kPatch2LRsqAbs) != 0) {
            // |x| into one channel of a temporary first (the channel the x selector names).
            uint32_t t = 0;
            if (!TakeTemp(hal, insn, &t))
                return 0;
            // For an operand read as r0.z the channel is 2, so the absolute value is written to
            // t.z and read back as t.zzzz. The operand's modifier is spent in the ABS, and the RSQ
            // reads the temporary plainly.
            const uint32_t channel = op.Src[0].Select[0] & 3;
            SHADER_INSN_DECODED abs = PsSyntheticInsn(insn, D3DSIO_ABS, PS_PRESENT_DST_SRC1);
            abs.Dst = TempDst(t, 1u << channel);
            abs.Src[0] = Pick(op.Src[0], 0, 0, 0, 0);
            if (EmitPsAbs(hal, &abs, cursor) == 0)
                return 0;
            op.Src[0] = RegisterSrc(D3DSPR_TEMP, t, channel, channel, channel, channel);
        }
        if (opcode == NPS_EXP && IsNegated(op.Src[0].Modifier)) {
            // The exponent takes no negated operand: the source times one into a temporary first.
            uint32_t t = 0;
            if (!TakeTemp(hal, insn, &t))
                return 0;
            SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
            // Only x is written, holding the operand with its negation already applied; the EXP
            // then reads t.x without a modifier.
            mul.Dst = TempDst(t, 0x1);
            mul.Src[0] = op.Src[0];
            mul.Src[1] = Literal(kLiteralOne);
            if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                                 PS_FILL_BY_WRITE_MASK, 0) == 0)
                return 0;
            op.Src[0] = RegisterSrc(D3DSPR_TEMP, t, 0, 0, 0, 0);
        }
        return WritePixelRecord(hal, &op, cursor, BuildUnaryNativeInstr, opcode, PS_FILL_BY_WRITE_MASK, 0, 0);
    });
}

// The fills of the two-component dot form: source 0 by B and R when it is read in format 1, source 2 by B and
// R, source 1 as encoded.
uint32_t WriteTernary11(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t flags2) {
    // WritePixelRecord does not serve here, because the fill of source 0 depends on the format
    // that the builder has put into the record, which is known only after the build.
    SHADER_IR_RECORD* record = ReservePixelRecord(hal, *cursor);
    if (record == nullptr || BuildTernaryNativeInstr(hal, insn, record) == 0)
        return 0;
    SetPsField(record->Instr, PS_OPCODE, NPS_DP2ADD);
    record->Flags2 |= flags2;
    constexpr uint32_t kBlueRed = PS_MASK_B | PS_MASK_R;
    if (GetPsField(record->Instr, PS_SRC0_FORMAT) == 1)
        FillSrc0SwizzleByMask(&record->Instr, kBlueRed);
    FillSrc2SwizzleByMask(&record->Instr, kBlueRed);
    ++*cursor;
    return 1;
}

} // namespace

uint32_t EmitPsRcp(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitScalar(hal, insn, cursor, NPS_RCP);
}

uint32_t EmitPsRsq(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitScalar(hal, insn, cursor, NPS_RSQ);
}

uint32_t EmitPsExp(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitScalar(hal, insn, cursor, NPS_EXP);
}

uint32_t EmitPsLog(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitScalar(hal, insn, cursor, NPS_LOG);
}

namespace {

// Word numbers in the engine limits, read through Caps by CheckPsDcl.
constexpr uint32_t kCapsTexcoordInputs = 0;
constexpr uint32_t kCapsSamplers = 1;
// The texture type of a sampler declaration: bits 27 to 30 of the declaration token.
constexpr uint32_t kDclTextureTypeShift = 27;
constexpr uint32_t kDclTextureTypeMask = 0xF;

// The component count a declared mask stands for: x one, xyz three, xyzw four, any other two.
uint8_t DeclaredComponents(uint32_t mask) {
    switch (mask & 0xF) {
        case 0x1:
            return 1;
        case 0x7:
            return 3;
        case 0xF:
            return 4;
        default:
            return 2;
    }
}

} // namespace

uint32_t CheckPsDcl(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    if ((insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    const uint32_t n = insn->Dst.Register;
    // Texture coordinates and samplers are held against both the adapter's limit and the size of
    // the table that EmitPsDcl fills. Other register types outside these three cases are accepted,
    // and EmitPsDcl records nothing for them.
    switch (insn->Dst.Type) {
        case D3DSPR_INPUT:
            return n <= 1 ? 1 : 0;
        case D3DSPR_TEXTURE:
            return n < Caps(hal, kCapsTexcoordInputs) && n < PS_TEXCOORD_INPUTS ? 1 : 0;
        case D3DSPR_SAMPLER:
            return n < Caps(hal, kCapsSamplers) && n < PS_SAMPLERS ? 1 : 0;
        default:
            return 1;
    }
}

uint32_t EmitPsDcl(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr)
        return 0;
    const uint32_t n = insn->Dst.Register;
    if (insn->Dst.Type == D3DSPR_TEXTURE && n < PS_TEXCOORD_INPUTS) {
        state->TexcoordInput[n][0] = static_cast<uint8_t>(insn->Dst.WriteMask);
        state->TexcoordInput[n][1] = DeclaredComponents(insn->Dst.WriteMask);
        // This is the highest declared number plus one and not a count of declarations: t0 and t5
        // alone give 6. The comparison makes the order of the declarations irrelevant.
        if (n + 1 > state->DeclaredTexcoords)
            state->DeclaredTexcoords = static_cast<uint8_t>(n + 1);
    } else if (insn->Dst.Type == D3DSPR_SAMPLER && n < PS_SAMPLERS) {
        // The first payload word of source 0 is the declaration token here. 0x90000000 shifted
        // right by 27 gives 0x12, and the mask drops the token's top bit and leaves 2.
        state->SamplerType[n] =
            static_cast<uint8_t>((insn->Src[0].Payload[0] >> kDclTextureTypeShift) & kDclTextureTypeMask);
        if (n + 1 > state->HighestSampler)
            state->HighestSampler = static_cast<uint8_t>(n + 1);
    }
    return 1;
}

namespace {

// The SINCOS series on register d (a temporary) of the replicated angle s with the coefficient constants c1
// and c2: half-angle sine and cosine by their polynomials, then the double-angle forms. d.x = cos, d.y = sin;
// d.z holds the squared angle.
uint32_t WriteSinCosSeries(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, uint32_t dType, uint32_t d,
                           const SHADER_SRC_DECODED& s, const SHADER_SRC_DECODED& c1, const SHADER_SRC_DECODED& c2,
                           SHADER_IR_RECORD** cursor) {
    auto dsrc = [&](uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t m = kModNone) {
        return RegisterSrc(dType, d, x, y, z, w, m);
    };
    auto binary = [&](uint32_t mask, const SHADER_SRC_DECODED& a, const SHADER_SRC_DECODED& b) {
        SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
        mul.Dst = RegisterDst(dType, d, mask);
        mul.Src[0] = a;
        mul.Src[1] = b;
        return WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                                PS_FILL_BY_WRITE_MASK, 0);
    };
    auto mad = [&](const SHADER_SRC_DECODED& a, const SHADER_SRC_DECODED& b, const SHADER_SRC_DECODED& c) {
        SHADER_INSN_DECODED m = PsSyntheticInsn(insn, D3DSIO_MAD, PS_PRESENT_DST_SRC3);
        // The MADs write x and y together, so the sine polynomial in x and the cosine polynomial
        // in y advance in the same record.
        m.Dst = RegisterDst(dType, d, 0x3);
        m.Src[0] = a;
        m.Src[1] = b;
        m.Src[2] = c;
        return WritePixelRecord(hal, &m, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                                PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
    };
    // With z = s * s, the three MADs evaluate x = ((z * c1.x + c1.w) * z + c2.x) * z + c2.w and y
    // = ((z * c1.y + c1.z) * z + c2.y) * z + c2.z. Multiplying x by s makes it the odd sine
    // series. The order is fixed, as each record reads what the previous one left in d; w is not
    // written, so an angle kept there survives.
    if (binary(0x4, s, s) == 0 ||                                                 // d.z = s * s
        mad(dsrc(2, 2, 2, 2), Pick(c1, 0, 1, 1, 1), Pick(c1, 3, 2, 2, 2)) == 0 || // first coefficients
        mad(dsrc(0, 1, 1, 1), dsrc(2, 2, 2, 2), Pick(c2, 0, 1, 1, 1)) == 0 ||     // second
        mad(dsrc(0, 1, 1, 1), dsrc(2, 2, 2, 2), Pick(c2, 3, 2, 2, 2)) == 0 ||     // third
        binary(0x1, dsrc(0, 0, 0, 0), s) == 0 ||                                  // d.x = sin(s / 2)
        binary(0x3, dsrc(0, 1, 1, 1), dsrc(0, 0, 0, 0)) == 0)                     // sin^2, sin cos
        return 0;
    // Doubling turns x into 2 sin^2 of the half angle and y into 2 sin cos, which is the sine of
    // the full angle. The ×2 source modifier does it without a second operand.
    SHADER_INSN_DECODED twice = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1); // ADD d.xy = d.xy + d.xy
    twice.Dst = RegisterDst(dType, d, 0x3);
    twice.Src[0] = dsrc(0, 1, 1, 1, kModX2);
    if (WriteMov(hal, &twice, cursor) == 0)
        return 0;
    // cos s = 1 - 2 sin^2(s / 2). The 1 is read from c2.z, the constant term of the cosine
    // polynomial, so the caller's constant must hold it there. For s = pi / 2 the squared sine is
    // 0.5 and the result 0.
    return WriteAdd(hal, insn, RegisterDst(dType, d, 0x1), dsrc(0, 0, 0, 0, kModNeg), Pick(c2, 2, 2, 2, 2), cursor);
}

} // namespace

uint32_t EmitPsSinCos(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // The series' records carry no result modifier: a saturated or shifted result is moved out at the end.
        if (insn->Dst.Type == D3DSPR_TEMP && (insn->Dst.ResultModifier & kResultSaturate) == 0 && insn->Dst.Shift == 0)
            return WriteSinCosSeries(hal, insn, insn->Dst.Type, insn->Dst.Register, Pick(insn->Src[0], 3, 3, 3, 3),
                                     insn->Src[1], insn->Src[2], cursor);
        // The series reads its own results back: another destination gets them from a temporary.
        uint32_t t = 0;
        // The angle is the source's fourth selected component, replicated; sources 1 and 2 supply
        // the coefficients, which is why three sources must be present.
        if (!TakeTemp(hal, insn, &t) || WriteSinCosSeries(hal, insn, D3DSPR_TEMP, t, Pick(insn->Src[0], 3, 3, 3, 3),
                                                          insn->Src[1], insn->Src[2], cursor) == 0)
            return 0;
        SHADER_INSN_DECODED out = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
        // This MOV applies the instruction's mask, shift and saturation to the finished values.
        // Clamping inside the series would damage negative intermediate results.
        out.Dst = insn->Dst;
        out.Src[0] = RegisterSrc(D3DSPR_TEMP, t, 0, 1, 2, 3);
        return WriteMov(hal, &out, cursor);
    });
}

namespace {

// The instruction's destination narrowed to the channels of `mask` (x = bit 0); its modifiers kept.
SHADER_DST_DECODED DstChannels(const SHADER_INSN_DECODED* insn, uint32_t mask) {
    SHADER_DST_DECODED d = insn->Dst;
    // The result may be an empty mask, for example the y part of an instruction that writes x
    // alone. MoveInto and MultiplyInto then succeed without writing a record.
    d.WriteMask &= mask;
    return d;
}

// A component of a driver constant, replicated.
SHADER_SRC_DECODED DriverComponent(uint32_t constant, uint32_t component, uint32_t modifier = kModNone) {
    return RegisterSrc(PS_KIND_DRIVER_CONSTANT, constant, component, component, component, component, modifier);
}

uint32_t MoveInto(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_DST_DECODED& dst,
                  const SHADER_SRC_DECODED& src, SHADER_IR_RECORD** cursor) {
    if (dst.WriteMask == 0)
        return 1;
    SHADER_INSN_DECODED mov = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
    mov.Dst = dst;
    mov.Src[0] = src;
    return WriteMov(hal, &mov, cursor);
}

uint32_t MultiplyInto(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_DST_DECODED& dst,
                      const SHADER_SRC_DECODED& a, const SHADER_SRC_DECODED& b, SHADER_IR_RECORD** cursor) {
    if (dst.WriteMask == 0)
        return 1;
    SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
    mul.Dst = dst;
    mul.Src[0] = a;
    mul.Src[1] = b;
    return WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                            PS_FILL_BY_WRITE_MASK, 0);
}

} // namespace

// LIT: x and w 1; y max(src.x, 0); z, when src.x > 0, max(src.y, 0) to the power src.w bounded to +-128, else 0.
uint32_t EmitPsLit(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        if (!TakeTemp(hal, insn, &t))
            return 0;
        // Zero and one come from components 0 and 2 of a driver constant here, where the
        // comparisons further up use built-in literals.
        const SHADER_SRC_DECODED zero = DriverComponent(PS_DCONST_LIT_BOUNDS, 0);
        const SHADER_SRC_DECODED one = DriverComponent(PS_DCONST_LIT_BOUNDS, 2);
        const auto tc = [t](uint32_t c, uint32_t modifier = kModNone) {
            return RegisterSrc(D3DSPR_TEMP, t, c, c, c, c, modifier);
        };
        // t.xy = max(src.xy, 0); t.w = src.w bounded to [-128, 128].
        SHADER_INSN_DECODED clamp = PsSyntheticInsn(insn, D3DSIO_MAX, PS_PRESENT_DST_SRC2);
        // The channels of t have fixed roles: x and y hold the clamped src.x and src.y, z the
        // logarithm, and w first the bounded exponent and then the finished power.
        clamp.Dst = TempDst(t, 0x3);
        clamp.Src[0] = insn->Src[0];
        clamp.Src[1] = zero;
        if (EmitPsMax(hal, &clamp, cursor) == 0)
            return 0;
        clamp = PsSyntheticInsn(insn, D3DSIO_MIN, PS_PRESENT_DST_SRC2);
        clamp.Dst = TempDst(t, 0x8);
        clamp.Src[0] = insn->Src[0];
        clamp.Src[1] = DriverComponent(PS_DCONST_LIT_POWER, 0);
        if (EmitPsMin(hal, &clamp, cursor) == 0)
            return 0;
        clamp = PsSyntheticInsn(insn, D3DSIO_MAX, PS_PRESENT_DST_SRC2);
        clamp.Dst = TempDst(t, 0x8);
        clamp.Src[0] = tc(3);
        // One stored bound serves both sides: it is read plainly for the MIN above and negated for
        // this MAX.
        clamp.Src[1] = DriverComponent(PS_DCONST_LIT_POWER, 0, kModNeg);
        if (EmitPsMax(hal, &clamp, cursor) == 0)
            return 0;
        // t.w = 2^(t.w x log2 t.y): the power of the clamped y.
        SHADER_INSN_DECODED log = PsSyntheticInsn(insn, D3DSIO_LOG, PS_PRESENT_DST_SRC1);
        log.Dst = TempDst(t, 0x4);
        log.Src[0] = tc(1);
        // For src.y = 0.5 and src.w = 2 the logarithm is -1, the product -2, and the EXP below
        // gives 0.25, which is 0.5 squared.
        if (EmitPsLog(hal, &log, cursor) == 0 || MultiplyInto(hal, insn, TempDst(t, 0x8), tc(3), tc(2), cursor) == 0)
            return 0;
        SHADER_INSN_DECODED exp = PsSyntheticInsn(insn, D3DSIO_EXP, PS_PRESENT_DST_SRC1);
        exp.Dst = TempDst(t, 0x8);
        exp.Src[0] = tc(3);
        if (EmitPsExp(hal, &exp, cursor) == 0)
            return 0;
        // The destination is first written here, after the last read of the source, so LIT of a
        // register into itself works.
        if (MoveInto(hal, insn, DstChannels(insn, 0x9), one, cursor) == 0 ||
            MoveInto(hal, insn, DstChannels(insn, 0x2), tc(0), cursor) == 0)
            return 0;
        const SHADER_DST_DECODED z = DstChannels(insn, 0x4);
        // After the clamp t.x is zero or more, so -t.x >= 0 holds just for src.x <= 0 and picks
        // zero. A positive src.x makes the test negative and lets the power in t.w through.
        return z.WriteMask == 0 ? 1 : WritePixelCmp(hal, insn, z, zero, tc(0, kModNeg), tc(3), cursor);
    });
}

// DST: (1, src0.y x src1.y, src0.z, src1.w).
uint32_t EmitPsDst(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // The narrowed masks keep the channels aligned: writing y alone multiplies the two y
        // components, and z and w are copied the same way. (-, 2, 3, -) and (-, 4, -, 5) give (1,
        // 8, 3, 5).
        if (MultiplyInto(hal, insn, DstChannels(insn, 0x2), insn->Src[0], insn->Src[1], cursor) == 0 ||
            MoveInto(hal, insn, DstChannels(insn, 0x4), insn->Src[0], cursor) == 0 ||
            MoveInto(hal, insn, DstChannels(insn, 0x8), insn->Src[1], cursor) == 0)
            return 0;
        return MoveInto(hal, insn, DstChannels(insn, 0x1), DriverComponent(PS_DCONST_LIT_BOUNDS, 2), cursor);
    });
}

uint32_t EmitPsBem(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & PS_PRESENT_DST_SRC2) != PS_PRESENT_DST_SRC2)
        return 0;
    // The stage whose bump matrix applies is the destination's Direct3D register number.
    const uint32_t stage =
        insn->Dst.Type == D3DSPR_TEMP ? D3DTempNumber(state, insn->Dst.Register) : insn->Dst.Register;
    // The program supplies two sources, but the native form takes three: the matrix row pair from
    // a driver constant is put between them, so the instruction is rebuilt with three present.
    SHADER_INSN_DECODED bem = PsSyntheticInsn(insn, D3DSIO_BEM, PS_PRESENT_DST_SRC3);
    bem.Dst = insn->Dst;
    // As TEXBEM lays it out: the perturbation (source 1) in a product slot crosswise against the matrix, the
    // base (source 0) in the added slot, so that x' = x + M00 du + M10 dv and y' = y + M01 du + M11 dv.
    bem.Src[0] = Pick(insn->Src[1], 1, 0, 1, 0);
    // Stage 2 reads driver constant 6. Within a channel pair the slots multiply crosswise: (dv,
    // du) against components 0 and 2 gives dv * c.z + du * c.x. The constant therefore has to hold
    // M00, M01, M10, M11 in that order.
    bem.Src[1] = RegisterSrc(PS_KIND_DRIVER_CONSTANT, stage + kBumpMatrixBase, 0, 2, 1, 3);
    bem.Src[2] = Pick(insn->Src[0], 0, 1, 1, 0);
    return WriteTernary11(hal, &bem, cursor, 0);
}

uint32_t EmitPsDp2Add(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    // Each channel pair multiplies crosswise: source 0 read x, y, x, y against source 1 read y, x, y, x gives
    // x * x + y * y in every pair.
    SHADER_INSN_DECODED dot = *insn;
    // With (1, 2) in source 0 and (3, 4) in source 1, the slots read 1, 2 and 4, 3; crosswise that
    // is 1 * 3 + 2 * 4 = 11. Source 2 is left as decoded and is added to the sum.
    dot.Src[0] = Pick(insn->Src[0], 0, 1, 0, 1);
    dot.Src[1] = Pick(insn->Src[1], 1, 0, 1, 0);
    return WriteTernary11(hal, &dot, cursor, PS_IR2_DOT_PRODUCT);
}

uint32_t EmitPsTernary11(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    // The sources go through as they stand, without the crosswise reordering of EmitPsDp2Add and
    // without the dot-product mark.
    return WriteTernary11(hal, insn, cursor, 0);
}

uint32_t EmitPsSrgbToLinear(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1)
        return 0;
    // The fill covers four channels even if fewer are written, unlike the other one-source
    // operations here, which fill by the write mask.
    return WritePixelRecord(hal, insn, cursor, BuildUnaryNativeInstr, NPS_SRGB_TO_LINEAR, kMaskAll, 0, 0);
}

uint32_t EmitPsDriverTernary(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    // The default also covers opcodes other than 0x63 and 0x64; the table row that leads here
    // decides which those are. The three native operations share one operand layout.
    uint32_t opcode = NPS_DRIVER_62;
    if (insn->Opcode == 0x63)
        opcode = NPS_DRIVER_63;
    else if (insn->Opcode == 0x64)
        opcode = NPS_DRIVER_64;
    return WritePixelRecord(hal, insn, cursor, BuildTernaryNativeInstr, opcode, PS_FILL_BY_WRITE_MASK,
                            PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
}

namespace {

// Selector bytes of SWZ: the low four bits name a component (0 to 3), zero (4) or one (5); 16 and above
// negate. Components of constant register 0 = (0, -1, 1, 0.5) that give the multiplier and the addend.
constexpr uint32_t kSwzZero = 4, kSwzOne = 5, kSwzNegated = 16;
constexpr uint32_t kC0Zero = 0, kC0MinusOne = 1, kC0One = 2;

} // namespace

uint32_t EmitPsSwz(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if ((insn->Present & PS_PRESENT_DST_SRC1) != PS_PRESENT_DST_SRC1)
        return 0;
    // Each channel becomes component * multiplier + addend, so a single MAD covers selection,
    // negation and the fixed values 0, 1 and -1. Multiplier and addend are both read from constant
    // register 0, which must hold (0, -1, 1, 0.5) when the program runs.
    SHADER_INSN_DECODED mad = *insn;
    mad.Present = PS_PRESENT_DST_SRC3;
    uint32_t multiplier[4]{}, addend[4]{};
    for (uint32_t c = 0; c < 4; ++c) {
        // Byte 0x12 selects component 2 and is at least 16, so the channel is z * -1 + 0. Byte
        // 0x15 gives multiplier 0 and addend -1. A negated zero stays 0. Low bits above 5 fail the
        // instruction before a record is written.
        const uint32_t byte = insn->Src[0].Payload[c] & 0xFF;
        const uint32_t which = byte & 0xF;
        const bool negated = byte >= kSwzNegated;
        if (which > kSwzOne)
            return 0;
        if (which <= 3) {
            mad.Src[0].Select[c] = which;
            multiplier[c] = negated ? kC0MinusOne : kC0One;
            addend[c] = kC0Zero;
        } else {
            mad.Src[0].Select[c] = 0;
            multiplier[c] = kC0Zero;
            addend[c] = which == kSwzZero ? kC0Zero : (negated ? kC0MinusOne : kC0One);
        }
    }
    mad.Src[1] = RegisterSrc(D3DSPR_CONST, 0, multiplier[0], multiplier[1], multiplier[2], multiplier[3]);
    mad.Src[2] = RegisterSrc(D3DSPR_CONST, 0, addend[0], addend[1], addend[2], addend[3]);
    return WritePixelRecord(hal, &mad, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                            PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
}

uint32_t CheckPsSinCosScalar(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    if (CheckPsStandard(hal, insn, cursor) == 0 || !PsHasSource(insn, 0))
        return 0;
    const uint32_t* s = insn->Src[0].Select;
    // The expansion reads a single angle, so the source has to name one component four times:
    // r0.yyyy passes, r0.xyzw is refused.
    return s[0] == s[1] && s[1] == s[2] && s[2] == s[3] ? 1 : 0;
}

namespace {

// Constant register 1 of programs from text: (pi, 0.5, 2 pi, 1 / (2 pi)).
constexpr uint32_t kC1Pi = 0, kC1Half = 1, kC1TwoPi = 2, kC1InverseTwoPi = 3;

// t.w = the angle reduced to [-pi, pi), then SINCOS of t.w into t; the result moves from t's `result` channel.
uint32_t EmitScalarSinCos(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t result) {
    if ((insn->Present & PS_PRESENT_DST_SRC3) != PS_PRESENT_DST_SRC3)
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t t = 0;
        if (!TakeTemp(hal, insn, &t))
            return 0;
        // Constant register 1 must hold the four values listed above when the program runs. The
        // series coefficients come separately, as sources 1 and 2 of the instruction.
        const SHADER_SRC_DECODED c1 = RegisterSrc(D3DSPR_CONST, 1, 0, 1, 2, 3);
        SHADER_INSN_DECODED mov = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
        mov.Dst = TempDst(t, 0x1);
        mov.Src[0] = Pick(insn->Src[0], 0, 0, 0, 0);
        if (WriteMov(hal, &mov, cursor) == 0)
            return 0;
        // For an angle of 2.5 pi this gives 1.25 + 0.5 = 1.75, the FRC leaves 0.75, and 0.75 * 2
        // pi - pi is pi / 2. The half turn added here and the pi subtracted after the FRC centre
        // the period on zero, where the series is applied.
        SHADER_INSN_DECODED scale = PsSyntheticInsn(insn, D3DSIO_MAD, PS_PRESENT_DST_SRC3); // t.x = x / 2 pi + 0.5
        scale.Dst = TempDst(t, 0x1);
        scale.Src[0] = RegisterSrc(D3DSPR_TEMP, t, 0, 0, 0, 0);
        scale.Src[1] = Pick(c1, kC1InverseTwoPi, kC1InverseTwoPi, kC1InverseTwoPi, kC1InverseTwoPi);
        scale.Src[2] = Pick(c1, kC1Half, kC1Half, kC1Half, kC1Half);
        if (WritePixelRecord(hal, &scale, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK) == 0)
            return 0;
        SHADER_INSN_DECODED frc = PsSyntheticInsn(insn, D3DSIO_FRC, PS_PRESENT_DST_SRC1);
        frc.Dst = TempDst(t, 0x1);
        frc.Src[0] = RegisterSrc(D3DSPR_TEMP, t, 0, 0, 0, 0);
        if (WritePixelRecord(hal, &frc, cursor, BuildUnaryNativeInstr, NPS_FRC, PS_FILL_BY_WRITE_MASK, 0, 0) == 0)
            return 0;
        SHADER_INSN_DECODED wrap = PsSyntheticInsn(insn, D3DSIO_MAD, PS_PRESENT_DST_SRC3); // t.w = t.x * 2 pi - pi
        // The reduced angle goes into w because WriteSinCosSeries overwrites x, y and z of this
        // temporary while it still reads the angle.
        wrap.Dst = TempDst(t, 0x8);
        wrap.Src[0] = RegisterSrc(D3DSPR_TEMP, t, 0, 0, 0, 0);
        wrap.Src[1] = Pick(c1, kC1TwoPi, kC1TwoPi, kC1TwoPi, kC1TwoPi);
        wrap.Src[2] = Pick(c1, kC1Pi, kC1Pi, kC1Pi, kC1Pi);
        wrap.Src[2].Modifier = kModNeg;
        if (WritePixelRecord(hal, &wrap, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK) == 0)
            return 0;
        if (WriteSinCosSeries(hal, insn, D3DSPR_TEMP, t, RegisterSrc(D3DSPR_TEMP, t, 3, 3, 3, 3), insn->Src[1],
                              insn->Src[2], cursor) == 0)
            return 0;
        SHADER_INSN_DECODED out = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
        out.Dst = insn->Dst;
        out.Src[0] = RegisterSrc(D3DSPR_TEMP, t, result, result, result, result);
        return WriteMov(hal, &out, cursor);
    });
}

} // namespace

uint32_t EmitPsSin(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    // The series leaves the sine in channel 1 and the cosine in channel 0, so EmitPsSin and
    // EmitPsCos differ in this number alone.
    return EmitScalarSinCos(hal, insn, cursor, 1);
}

uint32_t EmitPsCos(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitScalarSinCos(hal, insn, cursor, 0);
}

// ---- the small tools every pixel emitter shares

SHADER_INSN_DECODED PsSyntheticInsn(const SHADER_INSN_DECODED* insn, uint32_t opcode, uint32_t present) {
    // The helper instruction starts zeroed and inherits just the compile state and TexDepth. The
    // caller must fill Dst and the sources that `present` announces. Shift and saturation of the
    // original come along only where the caller copies insn->Dst.
    SHADER_INSN_DECODED s{};
    s.ShaderKind = SHADER_KIND_PIXEL;
    s.CompileState = insn->CompileState;
    s.TexDepth = insn->TexDepth;
    s.Opcode = opcode;
    s.Present = present;
    return s;
}

uint32_t WritePixelRecord(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor,
                          PS_RECORD_BUILDER build, uint32_t opcode, uint32_t fill0, uint32_t fill1, uint32_t fill2,
                          uint32_t irFlags, uint32_t flags2) {
    // The cursor is not moved until the record is complete, so a failed build returns 0 with the
    // cursor where it was.
    SHADER_IR_RECORD* record = ReservePixelRecord(hal, *cursor);
    if (record == nullptr || build(hal, insn, record) == 0)
        return 0;
    // The builders serve several operations, for instance the ternary one MAD, CMP, LRP and ADD,
    // so the opcode is put in after the build.
    SetPsField(record->Instr, PS_OPCODE, opcode);
    record->Flags |= irFlags;
    record->Flags2 |= flags2;
    // The mask is read back from the built instruction because the fills work on native channel
    // bits such as PS_MASK_B. PS_FILL_BY_WRITE_MASK stands for this mask, another non-zero value
    // is used as it is, and 0 leaves the slot's swizzle as encoded.
    const uint32_t mask = GetPsField(record->Instr, PS_WRITE_MASK);
    const auto by = [mask](uint32_t fill) { return fill == PS_FILL_BY_WRITE_MASK ? mask : fill; };
    if (fill0 != 0)
        FillSrc0SwizzleByMask(&record->Instr, by(fill0));
    if (fill1 != 0)
        FillSrc1SwizzleByMask(&record->Instr, by(fill1));
    if (fill2 != 0)
        FillSrc2SwizzleByMask(&record->Instr, by(fill2));
    ++*cursor;
    return 1;
}

uint32_t WritePixelCmp(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_DST_DECODED& dst,
                       const SHADER_SRC_DECODED& chosen, const SHADER_SRC_DECODED& tested,
                       const SHADER_SRC_DECODED& otherwise, SHADER_IR_RECORD** cursor) {
    // The native slots are chosen, tested, otherwise, whereas the Direct3D CMP names the tested
    // value first; EmitPsCmp therefore passes its sources in the order 1, 0, 2. A tested value of
    // zero or more selects `chosen`.
    SHADER_INSN_DECODED s = PsSyntheticInsn(insn, D3DSIO_CMP, PS_PRESENT_DST_SRC3);
    s.Dst = dst;
    s.Src[0] = chosen;
    s.Src[1] = tested;
    s.Src[2] = otherwise;
    return WritePixelRecord(hal, &s, cursor, BuildTernaryNativeInstr, NPS_CMP, PS_FILL_BY_WRITE_MASK,
                            PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK);
}
