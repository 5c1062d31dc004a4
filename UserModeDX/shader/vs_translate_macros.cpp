// Vertex translators that expand one Direct3D instruction into a short native sequence: the matrix macros,
// SUB, ABS, POW, NRM, LRP, CRS, SGN, the FRC of z and w, the driver's FLR, DPH, biased address load and SWZ,
// EXPP, LOGP, SINCOS, and the multiply-add rewrites in front of the plain MAD.
//
// Every record an expansion writes goes through the operand encoders, and a record that cannot be encoded
// refuses the whole instruction: nothing the engine cannot run is dropped silently.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/shader/vs_emit.h"
#include "UserModeDX/state/state_services.h"

using namespace vs_emit;

namespace {

constexpr uint32_t kX = 1, kY = 2, kZ = 4, kW = 8, kXY = 3, kZW = 12;

// Driver constants: c2 = (0, 0.5, 1, -1).
constexpr uint32_t kDriverC2 = 2;

bool IsTemp(const SHADER_DST_DECODED& d) {
    return d.Type == D3DSPR_TEMP;
}

bool IsVersion2(SHADER_INSN_DECODED* insn) {
    return StateOf(insn)->VersionToken >= D3DVS_VERSION(2, 0);
}

bool IsKindShared(CONTEXT_3D* context) {
    return context->owner != nullptr && context->owner->Kind == HAL_CONTEXT_KIND_SHARED;
}

uint32_t Mask(SHADER_INSN_DECODED* insn) {
    return insn->Dst.WriteMask & 0xF;
}

// ---- matrix macros
struct MatrixShape {
    uint32_t Rows;
    uint32_t NativeOpcode;
    uint32_t LastFlag;
    uint8_t Order[4];   // the component (and row) of each record, in emission order
    uint8_t RefuseRows; // bit k: refused when the destination is row k
};

// M4x4 and M3x4 write w first, so a destination equal to row 0 of an M4x4 would change the w that the x
// record's four-component dot product still reads: refused like rows 1 to 3. Every macro refuses a
// destination equal to source 0, which later records read after earlier ones have written it.
constexpr MatrixShape kM4x4{4, NVS_DP4, NVS_SEQ_LAST_M4, {3, 0, 1, 2}, 0xF};
constexpr MatrixShape kM4x3{3, NVS_DP4, NVS_SEQ_LAST_M3, {0, 1, 2, 0}, 0x6};
constexpr MatrixShape kM3x4{4, NVS_DP3, NVS_SEQ_LAST_M4, {3, 0, 1, 2}, 0xE};
constexpr MatrixShape kM3x3{3, NVS_DP3, NVS_SEQ_LAST_M3, {0, 1, 2, 0}, 0x6};
constexpr MatrixShape kM3x2{2, NVS_DP3, NVS_SEQ_LAST_M3x2, {0, 1, 0, 0}, 0x3};

uint32_t Matrix(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, const MatrixShape& m) {
    if (!Complete(insn, 2))
        return 0;
    const SHADER_SRC_DECODED& s0 = insn->Src[0];
    const SHADER_SRC_DECODED& s1 = insn->Src[1];
    for (uint32_t c = 0; c < 4; ++c)
        if (s1.Select[c] != c)
            return 0;
    if (s1.Modifier != kModNone)
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    if (SameRegister(d, s0))
        return 0;
    for (uint32_t k = 0; k < m.Rows; ++k)
        if ((m.RefuseRows & (1u << k)) != 0 && d.Type == s1.Type && d.Register == s1.Register + k)
            return 0;
    // Only the components the destination's mask names are written.
    uint32_t emitted = 0;
    for (uint32_t k = 0; k < m.Rows; ++k)
        if ((Mask(insn) & (1u << m.Order[k])) != 0)
            ++emitted;
    Emitter e(context, insn, cursor);
    uint32_t done = 0;
    for (uint32_t k = 0; k < m.Rows; ++k) {
        const uint32_t comp = m.Order[k];
        if ((Mask(insn) & (1u << comp)) == 0)
            continue;
        SHADER_SRC_DECODED row = s1;
        row.Register = s1.Register + comp;
        ++done;
        e.Op(m.NativeOpcode, Dest(d, 1u << comp), {From(s0), From(row)}, done < emitted ? NVS_SEQ_MORE : m.LastFlag);
    }
    return e.Result();
}

// ---- the multiply-add rewrites
// A source as the encoder writes it: kind, full register number, swizzle and negation.
struct NativeSource {
    uint32_t Kind;
    uint32_t Register;
    uint32_t Swizzle;
    uint32_t Negate;
};

bool SameSource(const NativeSource& a, const NativeSource& b) {
    return a.Kind == b.Kind && a.Register == b.Register && a.Swizzle == b.Swizzle;
}

// The native form of a plain source of this instruction without handing out a temporary: false for a
// temporary never written, relative addressing or a modifier other than NEG.
bool NativeOf(VS_COMPILE_STATE* state, const SHADER_SRC_DECODED& s, NativeSource* out) {
    if (s.Relative != 0 || !PlainModifier(s))
        return false;
    out->Swizzle = (s.Select[0] & 3) << 6 | (s.Select[1] & 3) << 4 | (s.Select[2] & 3) << 2 | (s.Select[3] & 3);
    out->Negate = s.Modifier == kModNeg ? 1 : 0;
    switch (s.Type) {
        case D3DSPR_TEMP:
            if (s.Register >= 16 || state->Work->TempMap[s.Register] == VS_TEMP_UNASSIGNED)
                return false;
            out->Kind = 1;
            out->Register = state->Work->TempMap[s.Register];
            return true;
        case D3DSPR_INPUT:
            out->Kind = 0;
            out->Register = s.Register;
            return true;
        case D3DSPR_CONST:
            out->Kind = 2;
            out->Register = s.Register;
            return true;
        default:
            return false;
    }
}

// Case 3: MUL t, a, b directly followed by MAD d, a, b, -t (in either order of a and b, with an odd number
// of negations among the five operands) computes a·b − a·b. Replaced by a move of driver c2.x (0.0) where
// that is exact: the multiply wrote a temporary without saturation that is neither of its own sources, the
// MAD reads it with the identity swizzle, and the MAD writes only components the multiply wrote.
bool CancellingMultiplyAdd(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR* const* cursor, const NATIVE_VS_INSTR* start) {
    const NATIVE_VS_INSTR* here = *cursor;
    if ((here->Word[3] & NVS_AFTER_MUL) == 0 || here == start)
        return false;
    const NATIVE_VS_INSTR& mul = here[-1];
    const uint32_t* w = mul.Word;
    if ((w[1] >> 27) != NVS_MUL || (w[0] & 0x100) != 0 || (w[0] & 0x800) != 0 || ((w[0] >> 12) & 7) != 0)
        return false;
    if ((w[3] & (NVS_FIX_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1 | NVS_DRIVER_CONST_SRC0 | NVS_DRIVER_CONST_SRC1)) != 0)
        return false;
    const uint32_t bank = (w[0] >> 15) & 0xF;
    NativeSource m0{(w[1] >> 25) & 3, (w[1] >> 21) & 0xF, (w[1] >> 12) & 0xFF, (w[1] >> 20) & 1};
    NativeSource m1{(w[1] >> 10) & 3, (w[1] >> 6) & 0xF, (w[1] & 0x1F) << 3 | w[0] >> 29, (w[1] >> 5) & 1};
    if (m0.Kind == 2)
        m0.Register |= bank << 4;
    if (m1.Kind == 2)
        m1.Register |= bank << 4;
    const uint32_t mulDst = w[0] & 0xF;
    const uint32_t mulMask = (w[0] >> 4) & 0xF;
    if ((m0.Kind == 1 && m0.Register == mulDst) || (m1.Kind == 1 && m1.Register == mulDst))
        return false;

    VS_COMPILE_STATE* state = StateOf(insn);
    const SHADER_SRC_DECODED& t = insn->Src[2];
    if (t.Type != D3DSPR_TEMP || t.Relative != 0 || !PlainModifier(t))
        return false;
    for (uint32_t c = 0; c < 4; ++c)
        if (t.Select[c] != c)
            return false;
    NativeSource a{}, b{}, tn{};
    if (!NativeOf(state, insn->Src[0], &a) || !NativeOf(state, insn->Src[1], &b) || !NativeOf(state, t, &tn))
        return false;
    if (tn.Register != mulDst || (Mask(insn) & ~mulMask) != 0)
        return false;
    const bool same = (SameSource(a, m0) && SameSource(b, m1)) || (SameSource(a, m1) && SameSource(b, m0));
    if (!same)
        return false;
    return ((m0.Negate + m1.Negate + a.Negate + b.Negate + tn.Negate) & 1) != 0;
}

constexpr uint32_t kAppMadRewrites = 92;

// The MAD rewrites of application 92 apply only under its profile bits.
bool MadProfile(CONTEXT_3D* context) {
    return context->owner != nullptr && TestGamePatchFlags(context->owner, 0, GAME_PATCH_2H_APP_CASES, kAppMadRewrites);
}

// Case 1: MAD d.y, (input, constant), -t becomes MUL d, s0, s1 and ADD d, d.yyyy, s2. The temporary must
// differ from d, which the multiply overwrites before the add reads it.
bool ProfileCase1(SHADER_INSN_DECODED* insn) {
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED* s = insn->Src;
    if (!IsTemp(d) || Mask(insn) != kY || d.ResultModifier != 0)
        return false;
    const bool inputConst = (s[0].Type == D3DSPR_INPUT && s[1].Type == D3DSPR_CONST) ||
                            (s[0].Type == D3DSPR_CONST && s[1].Type == D3DSPR_INPUT);
    return inputConst && s[0].Modifier == kModNone && s[1].Modifier == kModNone && s[2].Type == D3DSPR_TEMP &&
           s[2].Modifier == kModNeg && !SameRegister(d, s[2]);
}

// Case 2: MAD d.xy, colour input, c.xyyy, c'.zwww.
bool ProfileCase2(SHADER_INSN_DECODED* insn) {
    const SHADER_SRC_DECODED* s = insn->Src;
    if (!IsTemp(insn->Dst) || Mask(insn) != kXY || s[0].Type != D3DSPR_INPUT || s[1].Type != D3DSPR_CONST ||
        s[2].Type != D3DSPR_CONST)
        return false;
    static constexpr uint32_t kXyyy[4] = {0, 1, 1, 1}, kZwww[4] = {2, 3, 3, 3};
    for (uint32_t c = 0; c < 4; ++c)
        if (s[1].Select[c] != kXyyy[c] || s[2].Select[c] != kZwww[c])
            return false;
    const VS_COMPILE_STATE* state = StateOf(insn);
    for (uint32_t k = 0; k < state->DeclCount && k < VS_MAX_DCL; ++k)
        if (state->Decl[k].Register == s[0].Register)
            return state->Decl[k].Usage == D3DDECLUSAGE_COLOR;
    return false;
}

} // namespace

uint32_t TranslateVsMad(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 3))
        return 0;
    Emitter e(context, insn, cursor);
    const SHADER_SRC_DECODED* s = insn->Src;
    const SHADER_DST_DECODED& d = insn->Dst;
    if (MadProfile(context)) {
        if (ProfileCase1(insn)) {
            e.Op(NVS_MUL, Dest(d, Mask(insn)), {From(s[0]), From(s[1])});
            e.Op(NVS_ADD, Dest(d, Mask(insn)), {Temp(d.Register, "yyyy"), From(s[2])});
            return e.Result();
        }
        if (ProfileCase2(insn)) {
            // r2 and c6 are the shader's own temporary 2 and constant 6.
            e.Op(NVS_MUL, TempDst(2, kW), {From(s[0]), AppConst(6, "xxxx")});
            e.Op(NVS_MAD, Dest(d, Mask(insn)), {Temp(2, "wwww"), From(s[1]), From(s[2])});
            return e.Result();
        }
    }
    if (CancellingMultiplyAdd(insn, cursor, context->nativeScratch)) {
        e.Op(NVS_MOV, Dest(d, Mask(insn)), {DriverConst(kDriverC2, "xxxx")});
        return e.Result();
    }
    e.Op(NVS_MAD, Dest(d, Mask(insn)), {From(s[0]), From(s[1]), From(s[2])});
    return e.Result();
}

uint32_t TranslateVsM4x4(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Matrix(context, insn, cursor, kM4x4);
}

uint32_t TranslateVsM4x3(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Matrix(context, insn, cursor, kM4x3);
}

uint32_t TranslateVsM3x4(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Matrix(context, insn, cursor, kM3x4);
}

uint32_t TranslateVsM3x3(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Matrix(context, insn, cursor, kM3x3);
}

uint32_t TranslateVsM3x2(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Matrix(context, insn, cursor, kM3x2);
}

uint32_t TranslateVsSub(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 2))
        return 0;
    SHADER_SRC_DECODED s1{};
    if (!Negated(insn->Src[1], &s1))
        return 0;
    Emitter e(context, insn, cursor);
    e.Op(NVS_ADD, Dest(insn->Dst, Mask(insn)), {From(insn->Src[0]), From(s1)});
    return e.Result();
}

uint32_t TranslateVsAbs(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    SHADER_SRC_DECODED neg{};
    if (!Negated(insn->Src[0], &neg))
        return 0;
    Emitter e(context, insn, cursor);
    e.Op(NVS_MAX, Dest(insn->Dst, Mask(insn)), {From(insn->Src[0]), From(neg)});
    return e.Result();
}

uint32_t TranslateVsPow(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 2))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    if (!IsTemp(d) || SameRegister(d, insn->Src[1])) {
        // An output cannot be read back and a destination equal to the exponent would be overwritten before
        // the multiply reads it: the logarithm and the product go through the scratch's x.
        Emitter e(context, insn, cursor);
        e.Op(NVS_LOG, ScratchDst(kX), {From(insn->Src[0])});
        e.Op(NVS_MUL, ScratchDst(kX), {Scratch("xxxx"), From(insn->Src[1])});
        e.Op(NVS_EXP, Dest(d, Mask(insn)), {Scratch("xxxx")});
        return e.Result();
    }
    const uint32_t a = FirstComponent(Mask(insn));
    Emitter e(context, insn, cursor);
    e.Op(NVS_LOG, Dest(d, Mask(insn)), {From(insn->Src[0])});
    SHADER_SRC_DECODED da{};
    da.Type = d.Type;
    da.Register = d.Register;
    for (uint32_t c = 0; c < 4; ++c)
        da.Select[c] = a;
    e.Op(NVS_MUL, Dest(d, Mask(insn)), {From(da), From(insn->Src[1])});
    e.Op(NVS_EXP, Dest(d, Mask(insn)), {From(da)});
    return e.Result();
}

uint32_t TranslateVsNrm(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED& s0 = insn->Src[0];
    // The squared length and its reciprocal square root go through the scratch, so that the destination's
    // components outside its mask keep their values. Only the last record writes the destination, reading the
    // source in the same record: an output, or the source itself, is a destination like any other.
    Emitter e(context, insn, cursor);
    e.Op(NVS_DP3, ScratchDst(kX), {From(s0), From(s0)});
    e.Op(NVS_RSQ, ScratchDst(kX), {Scratch("xxxx")});
    e.Op(NVS_MUL, Dest(d, Mask(insn)), {From(s0), Scratch("xxxx")});
    return e.Result();
}

uint32_t TranslateVsLrp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 3))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED* s = insn->Src;
    SHADER_SRC_DECODED negS2{};
    if (!Negated(s[2], &negS2))
        return 0;
    Emitter e(context, insn, cursor);
    if (!IsTemp(d) || SameRegister(d, s[0]) || SameRegister(d, s[2])) {
        // When the destination cannot hold the difference (an output is not read back, and a destination equal
        // to s0 or s2 would change a source the multiply-add still reads): (1 - s0) s2 = s2 - s0 s2 goes through
        // the scratch, and s0 s1 is added to it as the cross product adds its scratch term.
        SHADER_SRC_DECODED negS0{};
        if (!Negated(s[0], &negS0))
            return 0;
        e.Op(NVS_MAD, ScratchDst(Mask(insn)), {From(negS0), From(s[2]), From(s[2])});
        e.Op(NVS_MAD, Dest(d, Mask(insn)), {From(s[0]), From(s[1]), Scratch("xyzw")});
        return e.Result();
    }
    e.Op(NVS_ADD, Dest(d, Mask(insn)), {From(s[1]), From(negS2)});
    e.Op(NVS_MAD, Dest(d, Mask(insn)), {From(s[0]), Temp(d.Register, "xyzw"), From(s[2])});
    return e.Result();
}

uint32_t TranslateVsCrs(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 2))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED* s = insn->Src;
    SHADER_SRC_DECODED negS1{};
    if (!Negated(Swizzled(s[1], "yzxw"), &negS1))
        return 0;
    // Only x, y and z exist in a cross product; a mask naming fewer writes fewer.
    const uint32_t mask = Mask(insn) & 7;
    Emitter e(context, insn, cursor);
    if (!IsTemp(d) || SameRegister(d, s[0]) || SameRegister(d, s[1])) {
        // The first product goes through the scratch when the destination cannot hold it (an output, or a
        // source the multiply-add still reads).
        e.Op(NVS_MUL, ScratchDst(mask), {From(Swizzled(s[0], "yzxw")), From(Swizzled(s[1], "zxyw"))});
        e.Op(NVS_MAD, Dest(d, mask), {From(negS1), From(Swizzled(s[0], "zxyw")), Scratch("xyzw")});
        return e.Result();
    }
    e.Op(NVS_MUL, Dest(d, mask), {From(Swizzled(s[0], "yzxw")), From(Swizzled(s[1], "zxyw"))});
    e.Op(NVS_MAD, Dest(d, mask), {From(negS1), From(Swizzled(s[0], "zxyw")), Temp(d.Register, "xyzw")});
    return e.Result();
}

uint32_t TranslateVsSgn(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 3))
        return 0;
    const SHADER_SRC_DECODED* s = insn->Src;
    // SGN's operand rules: s1 and s2, the work space the shader gives up, are two distinct temporaries and
    // neither is s0. A stream that breaks them is left to the CPU path.
    if (s[1].Type != D3DSPR_TEMP || s[2].Type != D3DSPR_TEMP || s[1].Relative != 0 || s[2].Relative != 0 ||
        s[1].Register == s[2].Register ||
        (s[0].Type == D3DSPR_TEMP && (s[0].Register == s[1].Register || s[0].Register == s[2].Register)))
        return 0;
    // The expansion itself works in the scratch only, two components of the source at a time: scratch.xy the
    // "greater than 0" of the pair, scratch.zw its "less than 0", then d = scratch.xy - scratch.zw. Neither
    // s1, s2 nor the destination's components outside its mask change, and the z and w pair is read before
    // anything of the destination's z and w is written.
    SHADER_SRC_DECODED negS0{};
    if (!Negated(s[0], &negS0))
        return 0;
    const uint32_t mask = Mask(insn);
    Emitter e(context, insn, cursor);
    static constexpr const char* kPair[2] = {"xyxy", "zwzw"};
    static constexpr uint32_t kPairMask[2] = {kXY, kZW};
    for (uint32_t half = 0; half < 2; ++half) {
        if ((mask & kPairMask[half]) == 0)
            continue;
        const SHADER_SRC_DECODED pair = Swizzled(s[0], kPair[half]);
        const SHADER_SRC_DECODED negPair = Swizzled(negS0, kPair[half]);
        e.Op(NVS_SLT, ScratchDst(kXY), {From(negPair), From(pair)});
        e.Op(NVS_SLT, ScratchDst(kZW), {From(pair), From(negPair)});
        Operand below = Scratch("zwzw");
        below.Src.Modifier = kModNeg;
        e.Op(NVS_ADD, Dest(insn->Dst, mask & kPairMask[half]), {Scratch("xyxy"), below});
    }
    return e.Result();
}

uint32_t TranslateVsFrcExpand(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const uint32_t mask = Mask(insn);
    Emitter e(context, insn, cursor);
    e.Op(NVS_MOV, ScratchDst(0xF), {From(insn->Src[0])});
    if ((mask & kXY) != 0)
        e.Op(NVS_FRC, Dest(d, mask & kXY), {From(insn->Src[0])});
    e.Op(NVS_FRC, ScratchDst(kXY), {Scratch("zwzw")});
    e.Op(NVS_MOV, Dest(d, mask & kZW), {Scratch("xyxy")});
    return e.Result();
}

// Driver FLR: the floor as the source less its fraction.
uint32_t TranslateVsFlr(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED& s0 = insn->Src[0];
    const uint32_t mask = Mask(insn);
    Emitter e(context, insn, cursor);
    if ((mask & kZW) != 0) {
        // The fractions land in the destination before the subtraction reads the source again.
        if (SameRegister(d, s0))
            return 0;
        e.Op(NVS_FRC, ScratchDst(kXY), {From(Swizzled(s0, "zwzw"))});
        e.Op(NVS_MOV, Dest(d, mask & kZW), {Scratch("zwxy")});
        if ((mask & kXY) != 0)
            e.Op(NVS_FRC, Dest(d, mask & kXY), {From(s0)});
        SHADER_SRC_DECODED dsrc{};
        dsrc.Type = d.Type;
        dsrc.Register = d.Register;
        for (uint32_t c = 0; c < 4; ++c)
            dsrc.Select[c] = c;
        dsrc.Modifier = kModNeg;
        e.Op(NVS_ADD, Dest(d, mask), {From(s0), From(dsrc)});
    } else {
        e.Op(NVS_FRC, ScratchDst(mask & kXY), {From(s0)});
        Operand negScratch = Scratch("xyzw");
        negScratch.Src.Modifier = kModNeg;
        e.Op(NVS_ADD, Dest(d, mask), {From(s0), negScratch});
    }
    return e.Result();
}

// Driver DPH: three-component dot product plus the w of source 1.
uint32_t TranslateVsDph(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 2))
        return 0;
    Emitter e(context, insn, cursor);
    e.Op(NVS_DP3, ScratchDst(0xF), {From(insn->Src[0]), From(insn->Src[1])});
    e.Op(NVS_ADD, Dest(insn->Dst, Mask(insn)), {Scratch("xyzw"), From(Replicated(insn->Src[1], 3))});
    return e.Result();
}

namespace {
constexpr uint32_t kAppBiasX1 = 339;
constexpr uint32_t kAppBiasX2 = 236;
} // namespace

// Driver address load with bias: a0 = source − c0.w, with c0 = (0, −1, 1, 0.5) the assembler's constant 0,
// rounded by the load (two applications subtract c0.x instead).
uint32_t TranslateVsArl(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    const HAL_CONTEXT* hal = context->owner;
    const bool byX = hal != nullptr && (hal->ApplicationId == kAppBiasX1 || hal->ApplicationId == kAppBiasX2);
    Operand bias = AppConst(0, byX ? "xxxx" : "wwww");
    bias.Src.Modifier = kModNeg;
    Emitter e(context, insn, cursor);
    e.Op(NVS_ADD, ScratchDst(0xF), {From(insn->Src[0]), bias});
    e.Op(NVS_ARL, Dest(insn->Dst, Mask(insn)), {Scratch("xxxx")});
    return e.Result();
}

// Driver SWZ: each component a component of the source, 0 or 1, each optionally negated, as one MAD with the
// assembler's c0 = (0, −1, 1, 0.5): d = s.sel · c0.k + c0.a.
uint32_t TranslateVsSwz(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    const SHADER_SRC_DECODED& s = insn->Src[0];
    const uint32_t mask = Mask(insn);
    SHADER_SRC_DECODED base = s;
    SHADER_SRC_DECODED mul = SHADER_SRC_DECODED{};
    mul.Type = D3DSPR_CONST;
    SHADER_SRC_DECODED add = mul;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t selector = s.Select[c] & 0xF;
        const bool negate = (s.Select[c] & 0xF0) != 0;
        if (selector > 5)
            return 0;
        base.Select[c] = selector <= 3 ? selector : 0;
        if (selector <= 3) {
            mul.Select[c] = negate ? 1 : 2;
            add.Select[c] = 0;
        } else if (selector == 4) {
            mul.Select[c] = 0;
            add.Select[c] = 0;
        } else {
            mul.Select[c] = 0;
            add.Select[c] = negate ? 1 : 2;
        }
    }
    // Whether source 2 (the addend) can be read in place: identity on the written components or one
    // replicated component.
    bool identity = true, replicated = true;
    int first = -1;
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask & (1u << c)) == 0)
            continue;
        identity = identity && add.Select[c] == c;
        if (first < 0)
            first = static_cast<int>(add.Select[c]);
        replicated = replicated && add.Select[c] == static_cast<uint32_t>(first);
    }
    Emitter e(context, insn, cursor);
    Operand src = From(base);
    if (s.Type == D3DSPR_CONST) {
        SHADER_SRC_DECODED whole = s;
        for (uint32_t c = 0; c < 4; ++c)
            whole.Select[c] = c;
        whole.Modifier = kModNone;
        e.Op(NVS_MOV, ScratchDst(0xF), {From(whole)});
        src = Scratch("xyzw");
        for (uint32_t c = 0; c < 4; ++c)
            src.Src.Select[c] = base.Select[c];
        src.Src.Modifier = s.Modifier;
        if (!identity && !replicated) {
            // The addend's swizzle would be moved through the scratch, which holds the source: multiply and
            // add as two records instead.
            e.Op(NVS_MUL, ScratchDst(0xF), {src, From(mul)});
            e.Op(NVS_ADD, Dest(insn->Dst, mask), {Scratch("xyzw"), From(add)});
            return e.Result();
        }
    }
    e.Op(NVS_MAD, Dest(insn->Dst, mask), {src, From(mul), From(add)});
    return e.Result();
}

uint32_t TranslateVsExpp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    // One component of the source: its w as swizzled (the replicated one, or w itself without a replicate
    // swizzle).
    const SHADER_SRC_DECODED s0 = Replicated(insn->Src[0], 3);
    const uint32_t mask = Mask(insn);
    Emitter e(context, insn, cursor);
    if (IsVersion2(insn) && !IsKindShared(context)) {
        e.Op(NVS_EXP, Dest(d, mask), {From(s0)});
        return e.Result();
    }
    if ((mask & kXY) != 0)
        e.Op(NVS_MOV, ScratchDst(kY), {From(s0)});
    if ((mask & kZ) != 0)
        e.Op(NVS_EXP, Dest(d, kZ), {From(s0)});
    if ((mask & kW) != 0)
        e.Op(NVS_MOV, Dest(d, kW), {DriverConst(kDriverC2, "zzzz")});
    if ((mask & kXY) != 0)
        e.Op(NVS_FRC, ScratchDst(kX), {Scratch("yyyy")});
    if ((mask & kY) != 0)
        e.Op(NVS_MOV, Dest(d, kY), {Scratch("xxxx")});
    if ((mask & kX) != 0) {
        Operand frac = Scratch("xxxx");
        frac.Src.Modifier = kModNeg;
        e.Op(NVS_ADD, ScratchDst(kW), {Scratch("yyyy"), frac});
        e.Op(NVS_EXP, Dest(d, kX), {Scratch("wwww")});
    }
    return e.Result();
}

uint32_t TranslateVsLogp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    // One component of the source, as for EXPP.
    const SHADER_SRC_DECODED s0 = Replicated(insn->Src[0], 3);
    const uint32_t mask = Mask(insn);
    Emitter e(context, insn, cursor);
    if (IsVersion2(insn)) {
        e.Op(NVS_LOG, Dest(d, mask), {From(s0)});
        return e.Result();
    }
    // The mantissa reads the source again after the destination's other components are written.
    if ((mask & kY) != 0 && SameRegister(d, s0))
        return 0;
    if ((mask & kXY) != 0) {
        e.Op(NVS_LOG, ScratchDst(kY), {From(s0)});
        e.Op(NVS_FRC, ScratchDst(kX), {Scratch("yyyy")});
    }
    if ((mask & kZ) != 0)
        e.Op(NVS_LOG, Dest(d, kZ), {From(s0)});
    if ((mask & kW) != 0)
        e.Op(NVS_MOV, Dest(d, kW), {DriverConst(kDriverC2, "zzzz")});
    if ((mask & kX) != 0) {
        Operand frac = Scratch("xxxx");
        frac.Src.Modifier = kModNeg;
        e.Op(NVS_ADD, Dest(d, kX), {Scratch("yyyy"), frac});
    }
    if ((mask & kY) != 0) {
        if ((mask & kX) != 0) {
            Operand negX = Temp(d.Register, "xxxx");
            negX.Src.Type = d.Type;
            negX.Src.Modifier = kModNeg;
            e.Op(NVS_EXP, Dest(d, kY), {negX});
        } else {
            Operand logv = Scratch("yyyy");
            logv.Src.Modifier = kModNeg;
            e.Op(NVS_ADD, ScratchDst(kZ), {Scratch("xxxx"), logv});
            e.Op(NVS_EXP, Dest(d, kY), {Scratch("zzzz")});
        }
        Operand dy = Temp(d.Register, "yyyy");
        dy.Src.Type = d.Type;
        e.Op(NVS_MUL, Dest(d, kY), {From(s0), dy});
        Operand negY = dy;
        negY.Src.Modifier = kModNeg;
        e.Op(NVS_MAX, Dest(d, kY), {dy, negY});
    }
    return e.Result();
}

namespace {

// True when `src`, as the added source of a multiply-add that writes `mask`, is read in place: its selectors
// are the identity on those components or one component for all of them. The encoder moves any other addend
// whole through the scratch first.
bool AddendInPlace(const SHADER_SRC_DECODED& src, uint32_t mask) {
    bool identity = true, replicated = true;
    int first = -1;
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask & (1u << c)) == 0)
            continue;
        const int select = static_cast<int>(src.Select[c] & 3);
        identity = identity && select == static_cast<int>(c);
        if (first < 0)
            first = select;
        replicated = replicated && select == first;
    }
    return identity || replicated;
}

} // namespace

uint32_t TranslateVsSinCos(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!Complete(insn, 3))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED* s = insn->Src;
    if (!IsTemp(d) || SameRegister(d, s[0]) || s[1].Type != D3DSPR_CONST || s[2].Type != D3DSPR_CONST)
        return 0;
    const uint32_t mask = Mask(insn);
    // The angle: one component of source 0, its w as swizzled (the replicated component).
    const SHADER_SRC_DECODED angle = Replicated(s[0], 3);
    Emitter e(context, insn, cursor);
    if (UmdChipTraits(context->chipType).NativeSinCos) {
        if ((mask & kX) != 0)
            e.Op(NVS_COS, Dest(d, kX), {From(angle)});
        if ((mask & kY) != 0)
            e.Op(NVS_SIN, Dest(d, kY), {From(angle)});
        return e.Result();
    }
    // A Taylor form in x², from the constants D3DSINCOSCONST1 and D3DSINCOSCONST2 in s1 and s2, then
    // sin x = 2 sin(x/2) cos(x/2) and cos x = 1 − 2 sin²(x/2). The destination's components outside the mask
    // keep their values, and no addend may be moved through the scratch, which holds the running values.
    if (mask == kXY && AddendInPlace(s[1], kZW) && AddendInPlace(s[2], kXY) && AddendInPlace(s[2], kZW)) {
        // Both series side by side, eight records: x² in scratch.x, the sine's series in w and the cosine's in
        // z of the scratch (the constants' own w and z are their addends there), the middle step in the
        // destination's x and y, which the result overwrites.
        e.Op(NVS_MUL, ScratchDst(kX), {From(angle), From(angle)});
        e.Op(NVS_MAD, ScratchDst(kZW), {Scratch("xxxx"), From(Swizzled(s[1], "xxyx")), From(s[1])});
        e.Op(NVS_MAD, Dest(d, kXY), {Scratch("wzzz"), Scratch("xxxx"), From(s[2])});
        Operand series = Temp(d.Register, "xxyx");
        series.Src.Type = d.Type;
        e.Op(NVS_MAD, ScratchDst(kZW), {series, Scratch("xxxx"), From(s[2])});
        e.Op(NVS_MUL, ScratchDst(kW), {Scratch("wwww"), From(angle)});
        e.Op(NVS_MUL, ScratchDst(kZW), {Scratch("xyzw"), Scratch("wwww")});
        e.Op(NVS_ADD, Dest(d, kXY), {Scratch("wzzz"), Scratch("wzzz")});
        Operand twiceSquare = Temp(d.Register, "xxxx");
        twiceSquare.Src.Type = d.Type;
        twiceSquare.Src.Modifier = kModNeg;
        e.Op(NVS_ADD, Dest(d, kX), {twiceSquare, From(Swizzled(s[2], "z"))});
        return e.Result();
    }
    // One component at a time: sin(x/2) in scratch.x and cos(x/2) in scratch.y, x² in z. Every multiply-add
    // writes one component, so its addend is always read in place.
    e.Op(NVS_MUL, ScratchDst(kZ), {From(angle), From(angle)});
    e.Op(NVS_MAD, ScratchDst(kX), {Scratch("zzzz"), From(Swizzled(s[1], "x")), From(Swizzled(s[1], "w"))});
    e.Op(NVS_MAD, ScratchDst(kX), {Scratch("xxxx"), Scratch("zzzz"), From(Swizzled(s[2], "x"))});
    e.Op(NVS_MAD, ScratchDst(kX), {Scratch("xxxx"), Scratch("zzzz"), From(Swizzled(s[2], "w"))});
    e.Op(NVS_MUL, ScratchDst(kX), {Scratch("xxxx"), From(angle)});
    if ((mask & kY) != 0) {
        e.Op(NVS_MAD, ScratchDst(kY), {Scratch("zzzz"), From(Swizzled(s[1], "y")), From(Swizzled(s[1], "z"))});
        e.Op(NVS_MAD, ScratchDst(kY), {Scratch("yyyy"), Scratch("zzzz"), From(Swizzled(s[2], "y"))});
        e.Op(NVS_MAD, ScratchDst(kY), {Scratch("yyyy"), Scratch("zzzz"), From(Swizzled(s[2], "z"))});
        e.Op(NVS_MUL, ScratchDst(kY), {Scratch("yyyy"), Scratch("xxxx")});
        e.Op(NVS_ADD, Dest(d, kY), {Scratch("yyyy"), Scratch("yyyy")});
    }
    if ((mask & kX) != 0) {
        e.Op(NVS_MUL, ScratchDst(kX), {Scratch("xxxx"), Scratch("xxxx")});
        e.Op(NVS_ADD, ScratchDst(kX), {Scratch("xxxx"), Scratch("xxxx")});
        Operand negX = Scratch("xxxx");
        negX.Src.Modifier = kModNeg;
        e.Op(NVS_ADD, Dest(d, kX), {negX, From(Swizzled(s[2], "z"))});
    }
    return e.Result();
}
