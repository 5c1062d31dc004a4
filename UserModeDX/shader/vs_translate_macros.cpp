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

namespace {

constexpr uint32_t kX = 1, kY = 2, kZ = 4, kW = 8, kXY = 3, kZW = 12;

// Driver constants: c2 = (0, 0.5, 1, -1).
constexpr uint32_t kDriverC2 = 2;

bool MacrosIsTemp(const SHADER_DST_DECODED& d) {
    return d.Type == D3DSPR_TEMP;
}

bool IsVersion2(SHADER_INSN_DECODED* insn) {
    return vs_emit::StateOf(insn)->VersionToken >= D3DVS_VERSION(2, 0);
}

bool MacrosIsKindShared(CONTEXT_3D* context) {
    return context->owner != nullptr && context->owner->Kind == HAL_CONTEXT_KIND_SHARED;
}

uint32_t MacrosMask(SHADER_INSN_DECODED* insn) {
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
    if (!vs_emit::Complete(insn, 2))
        return 0;
    const SHADER_SRC_DECODED& s0 = insn->Src[0];
    const SHADER_SRC_DECODED& s1 = insn->Src[1];
    for (uint32_t c = 0; c < 4; ++c)
        if (s1.Select[c] != c)
            return 0;
    if (s1.Modifier != vs_emit::kModNone)
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    if (vs_emit::SameRegister(d, s0))
        return 0;
    for (uint32_t k = 0; k < m.Rows; ++k)
        if ((m.RefuseRows & (1u << k)) != 0 && d.Type == s1.Type && d.Register == s1.Register + k)
            return 0;
    // Only the components the destination's mask names are written.
    uint32_t emitted = 0;
    for (uint32_t k = 0; k < m.Rows; ++k)
        if ((MacrosMask(insn) & (1u << m.Order[k])) != 0)
            ++emitted;
    vs_emit::Emitter e(context, insn, cursor);
    uint32_t done = 0;
    for (uint32_t k = 0; k < m.Rows; ++k) {
        const uint32_t comp = m.Order[k];
        if ((MacrosMask(insn) & (1u << comp)) == 0)
            continue;
        SHADER_SRC_DECODED row = s1;
        row.Register = s1.Register + comp;
        ++done;
        e.Op(m.NativeOpcode, vs_emit::Dest(d, 1u << comp), {vs_emit::From(s0), vs_emit::From(row)},
             done < emitted ? NVS_SEQ_MORE : m.LastFlag);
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
    if (s.Relative != 0 || !vs_emit::PlainModifier(s))
        return false;
    out->Swizzle = (s.Select[0] & 3) << 6 | (s.Select[1] & 3) << 4 | (s.Select[2] & 3) << 2 | (s.Select[3] & 3);
    out->Negate = s.Modifier == vs_emit::kModNeg ? 1 : 0;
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

    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    const SHADER_SRC_DECODED& t = insn->Src[2];
    if (t.Type != D3DSPR_TEMP || t.Relative != 0 || !vs_emit::PlainModifier(t))
        return false;
    for (uint32_t c = 0; c < 4; ++c)
        if (t.Select[c] != c)
            return false;
    NativeSource a{}, b{}, tn{};
    if (!NativeOf(state, insn->Src[0], &a) || !NativeOf(state, insn->Src[1], &b) || !NativeOf(state, t, &tn))
        return false;
    if (tn.Register != mulDst || (MacrosMask(insn) & ~mulMask) != 0)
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
    if (!MacrosIsTemp(d) || MacrosMask(insn) != kY || d.ResultModifier != 0)
        return false;
    const bool inputConst = (s[0].Type == D3DSPR_INPUT && s[1].Type == D3DSPR_CONST) ||
                            (s[0].Type == D3DSPR_CONST && s[1].Type == D3DSPR_INPUT);
    return inputConst && s[0].Modifier == vs_emit::kModNone && s[1].Modifier == vs_emit::kModNone &&
           s[2].Type == D3DSPR_TEMP && s[2].Modifier == vs_emit::kModNeg && !vs_emit::SameRegister(d, s[2]);
}

// Case 2: MAD d.xy, colour input, c.xyyy, c'.zwww.
bool ProfileCase2(SHADER_INSN_DECODED* insn) {
    const SHADER_SRC_DECODED* s = insn->Src;
    if (!MacrosIsTemp(insn->Dst) || MacrosMask(insn) != kXY || s[0].Type != D3DSPR_INPUT || s[1].Type != D3DSPR_CONST ||
        s[2].Type != D3DSPR_CONST)
        return false;
    static constexpr uint32_t kXyyy[4] = {0, 1, 1, 1}, kZwww[4] = {2, 3, 3, 3};
    for (uint32_t c = 0; c < 4; ++c)
        if (s[1].Select[c] != kXyyy[c] || s[2].Select[c] != kZwww[c])
            return false;
    const VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    for (uint32_t k = 0; k < state->DeclCount && k < VS_MAX_DCL; ++k)
        if (state->Decl[k].Register == s[0].Register)
            return state->Decl[k].Usage == D3DDECLUSAGE_COLOR;
    return false;
}

} // namespace

uint32_t TranslateVsMad(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 3))
        return 0;
    vs_emit::Emitter e(context, insn, cursor);
    const SHADER_SRC_DECODED* s = insn->Src;
    const SHADER_DST_DECODED& d = insn->Dst;
    if (MadProfile(context)) {
        if (ProfileCase1(insn)) {
            e.Op(NVS_MUL, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::From(s[0]), vs_emit::From(s[1])});
            e.Op(NVS_ADD, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::Temp(d.Register, "yyyy"), vs_emit::From(s[2])});
            return e.Result();
        }
        if (ProfileCase2(insn)) {
            // r2 and c6 are the shader's own temporary 2 and constant 6.
            e.Op(NVS_MUL, vs_emit::TempDst(2, kW), {vs_emit::From(s[0]), vs_emit::AppConst(6, "xxxx")});
            e.Op(NVS_MAD, vs_emit::Dest(d, MacrosMask(insn)),
                 {vs_emit::Temp(2, "wwww"), vs_emit::From(s[1]), vs_emit::From(s[2])});
            return e.Result();
        }
    }
    if (CancellingMultiplyAdd(insn, cursor, context->nativeScratch)) {
        e.Op(NVS_MOV, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::DriverConst(kDriverC2, "xxxx")});
        return e.Result();
    }
    e.Op(NVS_MAD, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::From(s[0]), vs_emit::From(s[1]), vs_emit::From(s[2])});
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
    if (!vs_emit::Complete(insn, 2))
        return 0;
    SHADER_SRC_DECODED s1{};
    if (!vs_emit::Negated(insn->Src[1], &s1))
        return 0;
    vs_emit::Emitter e(context, insn, cursor);
    e.Op(NVS_ADD, vs_emit::Dest(insn->Dst, MacrosMask(insn)), {vs_emit::From(insn->Src[0]), vs_emit::From(s1)});
    return e.Result();
}

uint32_t TranslateVsAbs(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    SHADER_SRC_DECODED neg{};
    if (!vs_emit::Negated(insn->Src[0], &neg))
        return 0;
    vs_emit::Emitter e(context, insn, cursor);
    e.Op(NVS_MAX, vs_emit::Dest(insn->Dst, MacrosMask(insn)), {vs_emit::From(insn->Src[0]), vs_emit::From(neg)});
    return e.Result();
}

uint32_t TranslateVsPow(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 2))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    if (!MacrosIsTemp(d) || vs_emit::SameRegister(d, insn->Src[1])) {
        // An output cannot be read back and a destination equal to the exponent would be overwritten before
        // the multiply reads it: the logarithm and the product go through the scratch's x.
        vs_emit::Emitter e(context, insn, cursor);
        e.Op(NVS_LOG, vs_emit::ScratchDst(kX), {vs_emit::From(insn->Src[0])});
        e.Op(NVS_MUL, vs_emit::ScratchDst(kX), {vs_emit::Scratch("xxxx"), vs_emit::From(insn->Src[1])});
        e.Op(NVS_EXP, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::Scratch("xxxx")});
        return e.Result();
    }
    const uint32_t a = vs_emit::FirstComponent(MacrosMask(insn));
    vs_emit::Emitter e(context, insn, cursor);
    e.Op(NVS_LOG, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::From(insn->Src[0])});
    SHADER_SRC_DECODED da{};
    da.Type = d.Type;
    da.Register = d.Register;
    for (uint32_t c = 0; c < 4; ++c)
        da.Select[c] = a;
    e.Op(NVS_MUL, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::From(da), vs_emit::From(insn->Src[1])});
    e.Op(NVS_EXP, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::From(da)});
    return e.Result();
}

uint32_t TranslateVsNrm(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED& s0 = insn->Src[0];
    // The squared length and its reciprocal square root go through the scratch, so that the destination's
    // components outside its mask keep their values. Only the last record writes the destination, reading the
    // source in the same record: an output, or the source itself, is a destination like any other.
    vs_emit::Emitter e(context, insn, cursor);
    e.Op(NVS_DP3, vs_emit::ScratchDst(kX), {vs_emit::From(s0), vs_emit::From(s0)});
    e.Op(NVS_RSQ, vs_emit::ScratchDst(kX), {vs_emit::Scratch("xxxx")});
    e.Op(NVS_MUL, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::From(s0), vs_emit::Scratch("xxxx")});
    return e.Result();
}

uint32_t TranslateVsLrp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 3))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED* s = insn->Src;
    SHADER_SRC_DECODED negS2{};
    if (!vs_emit::Negated(s[2], &negS2))
        return 0;
    vs_emit::Emitter e(context, insn, cursor);
    if (!MacrosIsTemp(d) || vs_emit::SameRegister(d, s[0]) || vs_emit::SameRegister(d, s[2])) {
        // When the destination cannot hold the difference (an output is not read back, and a destination equal
        // to s0 or s2 would change a source the multiply-add still reads): (1 - s0) s2 = s2 - s0 s2 goes through
        // the scratch, and s0 s1 is added to it as the cross product adds its scratch term.
        SHADER_SRC_DECODED negS0{};
        if (!vs_emit::Negated(s[0], &negS0))
            return 0;
        e.Op(NVS_MAD, vs_emit::ScratchDst(MacrosMask(insn)),
             {vs_emit::From(negS0), vs_emit::From(s[2]), vs_emit::From(s[2])});
        e.Op(NVS_MAD, vs_emit::Dest(d, MacrosMask(insn)),
             {vs_emit::From(s[0]), vs_emit::From(s[1]), vs_emit::Scratch("xyzw")});
        return e.Result();
    }
    e.Op(NVS_ADD, vs_emit::Dest(d, MacrosMask(insn)), {vs_emit::From(s[1]), vs_emit::From(negS2)});
    e.Op(NVS_MAD, vs_emit::Dest(d, MacrosMask(insn)),
         {vs_emit::From(s[0]), vs_emit::Temp(d.Register, "xyzw"), vs_emit::From(s[2])});
    return e.Result();
}

uint32_t TranslateVsCrs(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 2))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED* s = insn->Src;
    SHADER_SRC_DECODED negS1{};
    if (!vs_emit::Negated(vs_emit::Swizzled(s[1], "yzxw"), &negS1))
        return 0;
    // Only x, y and z exist in a cross product; a mask naming fewer writes fewer.
    const uint32_t mask = MacrosMask(insn) & 7;
    vs_emit::Emitter e(context, insn, cursor);
    if (!MacrosIsTemp(d) || vs_emit::SameRegister(d, s[0]) || vs_emit::SameRegister(d, s[1])) {
        // The first product goes through the scratch when the destination cannot hold it (an output, or a
        // source the multiply-add still reads).
        e.Op(NVS_MUL, vs_emit::ScratchDst(mask),
             {vs_emit::From(vs_emit::Swizzled(s[0], "yzxw")), vs_emit::From(vs_emit::Swizzled(s[1], "zxyw"))});
        e.Op(NVS_MAD, vs_emit::Dest(d, mask),
             {vs_emit::From(negS1), vs_emit::From(vs_emit::Swizzled(s[0], "zxyw")), vs_emit::Scratch("xyzw")});
        return e.Result();
    }
    e.Op(NVS_MUL, vs_emit::Dest(d, mask),
         {vs_emit::From(vs_emit::Swizzled(s[0], "yzxw")), vs_emit::From(vs_emit::Swizzled(s[1], "zxyw"))});
    e.Op(NVS_MAD, vs_emit::Dest(d, mask),
         {vs_emit::From(negS1), vs_emit::From(vs_emit::Swizzled(s[0], "zxyw")), vs_emit::Temp(d.Register, "xyzw")});
    return e.Result();
}

uint32_t TranslateVsSgn(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 3))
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
    if (!vs_emit::Negated(s[0], &negS0))
        return 0;
    const uint32_t mask = MacrosMask(insn);
    vs_emit::Emitter e(context, insn, cursor);
    static constexpr const char* kPair[2] = {"xyxy", "zwzw"};
    static constexpr uint32_t kPairMask[2] = {kXY, kZW};
    for (uint32_t half = 0; half < 2; ++half) {
        if ((mask & kPairMask[half]) == 0)
            continue;
        const SHADER_SRC_DECODED pair = vs_emit::Swizzled(s[0], kPair[half]);
        const SHADER_SRC_DECODED negPair = vs_emit::Swizzled(negS0, kPair[half]);
        e.Op(NVS_SLT, vs_emit::ScratchDst(kXY), {vs_emit::From(negPair), vs_emit::From(pair)});
        e.Op(NVS_SLT, vs_emit::ScratchDst(kZW), {vs_emit::From(pair), vs_emit::From(negPair)});
        vs_emit::Operand below = vs_emit::Scratch("zwzw");
        below.Src.Modifier = vs_emit::kModNeg;
        e.Op(NVS_ADD, vs_emit::Dest(insn->Dst, mask & kPairMask[half]), {vs_emit::Scratch("xyxy"), below});
    }
    return e.Result();
}

uint32_t TranslateVsFrcExpand(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const uint32_t mask = MacrosMask(insn);
    vs_emit::Emitter e(context, insn, cursor);
    e.Op(NVS_MOV, vs_emit::ScratchDst(0xF), {vs_emit::From(insn->Src[0])});
    if ((mask & kXY) != 0)
        e.Op(NVS_FRC, vs_emit::Dest(d, mask & kXY), {vs_emit::From(insn->Src[0])});
    e.Op(NVS_FRC, vs_emit::ScratchDst(kXY), {vs_emit::Scratch("zwzw")});
    e.Op(NVS_MOV, vs_emit::Dest(d, mask & kZW), {vs_emit::Scratch("xyxy")});
    return e.Result();
}

// Driver FLR: the floor as the source less its fraction.
uint32_t TranslateVsFlr(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED& s0 = insn->Src[0];
    const uint32_t mask = MacrosMask(insn);
    vs_emit::Emitter e(context, insn, cursor);
    if ((mask & kZW) != 0) {
        // The fractions land in the destination before the subtraction reads the source again.
        if (vs_emit::SameRegister(d, s0))
            return 0;
        e.Op(NVS_FRC, vs_emit::ScratchDst(kXY), {vs_emit::From(vs_emit::Swizzled(s0, "zwzw"))});
        e.Op(NVS_MOV, vs_emit::Dest(d, mask & kZW), {vs_emit::Scratch("zwxy")});
        if ((mask & kXY) != 0)
            e.Op(NVS_FRC, vs_emit::Dest(d, mask & kXY), {vs_emit::From(s0)});
        SHADER_SRC_DECODED dsrc{};
        dsrc.Type = d.Type;
        dsrc.Register = d.Register;
        for (uint32_t c = 0; c < 4; ++c)
            dsrc.Select[c] = c;
        dsrc.Modifier = vs_emit::kModNeg;
        e.Op(NVS_ADD, vs_emit::Dest(d, mask), {vs_emit::From(s0), vs_emit::From(dsrc)});
    } else {
        e.Op(NVS_FRC, vs_emit::ScratchDst(mask & kXY), {vs_emit::From(s0)});
        vs_emit::Operand negScratch = vs_emit::Scratch("xyzw");
        negScratch.Src.Modifier = vs_emit::kModNeg;
        e.Op(NVS_ADD, vs_emit::Dest(d, mask), {vs_emit::From(s0), negScratch});
    }
    return e.Result();
}

// Driver DPH: three-component dot product plus the w of source 1.
uint32_t TranslateVsDph(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 2))
        return 0;
    vs_emit::Emitter e(context, insn, cursor);
    e.Op(NVS_DP3, vs_emit::ScratchDst(0xF), {vs_emit::From(insn->Src[0]), vs_emit::From(insn->Src[1])});
    e.Op(NVS_ADD, vs_emit::Dest(insn->Dst, MacrosMask(insn)),
         {vs_emit::Scratch("xyzw"), vs_emit::From(vs_emit::Replicated(insn->Src[1], 3))});
    return e.Result();
}

namespace {
constexpr uint32_t kAppBiasX1 = 339;
constexpr uint32_t kAppBiasX2 = 236;
} // namespace

// Driver address load with bias: a0 = source − c0.w, with c0 = (0, −1, 1, 0.5) the assembler's constant 0,
// rounded by the load (two applications subtract c0.x instead).
uint32_t TranslateVsArl(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    const HAL_CONTEXT* hal = context->owner;
    const bool byX = hal != nullptr && (hal->ApplicationId == kAppBiasX1 || hal->ApplicationId == kAppBiasX2);
    vs_emit::Operand bias = vs_emit::AppConst(0, byX ? "xxxx" : "wwww");
    bias.Src.Modifier = vs_emit::kModNeg;
    vs_emit::Emitter e(context, insn, cursor);
    e.Op(NVS_ADD, vs_emit::ScratchDst(0xF), {vs_emit::From(insn->Src[0]), bias});
    e.Op(NVS_ARL, vs_emit::Dest(insn->Dst, MacrosMask(insn)), {vs_emit::Scratch("xxxx")});
    return e.Result();
}

// Driver SWZ: each component a component of the source, 0 or 1, each optionally negated, as one MAD with the
// assembler's c0 = (0, −1, 1, 0.5): d = s.sel · c0.k + c0.a.
uint32_t TranslateVsSwz(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    const SHADER_SRC_DECODED& s = insn->Src[0];
    const uint32_t mask = MacrosMask(insn);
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
    vs_emit::Emitter e(context, insn, cursor);
    vs_emit::Operand src = vs_emit::From(base);
    if (s.Type == D3DSPR_CONST) {
        SHADER_SRC_DECODED whole = s;
        for (uint32_t c = 0; c < 4; ++c)
            whole.Select[c] = c;
        whole.Modifier = vs_emit::kModNone;
        e.Op(NVS_MOV, vs_emit::ScratchDst(0xF), {vs_emit::From(whole)});
        src = vs_emit::Scratch("xyzw");
        for (uint32_t c = 0; c < 4; ++c)
            src.Src.Select[c] = base.Select[c];
        src.Src.Modifier = s.Modifier;
        if (!identity && !replicated) {
            // The addend's swizzle would be moved through the scratch, which holds the source: multiply and
            // add as two records instead.
            e.Op(NVS_MUL, vs_emit::ScratchDst(0xF), {src, vs_emit::From(mul)});
            e.Op(NVS_ADD, vs_emit::Dest(insn->Dst, mask), {vs_emit::Scratch("xyzw"), vs_emit::From(add)});
            return e.Result();
        }
    }
    e.Op(NVS_MAD, vs_emit::Dest(insn->Dst, mask), {src, vs_emit::From(mul), vs_emit::From(add)});
    return e.Result();
}

uint32_t TranslateVsExpp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    // One component of the source: its w as swizzled (the replicated one, or w itself without a replicate
    // swizzle).
    const SHADER_SRC_DECODED s0 = vs_emit::Replicated(insn->Src[0], 3);
    const uint32_t mask = MacrosMask(insn);
    vs_emit::Emitter e(context, insn, cursor);
    if (IsVersion2(insn) && !MacrosIsKindShared(context)) {
        e.Op(NVS_EXP, vs_emit::Dest(d, mask), {vs_emit::From(s0)});
        return e.Result();
    }
    if ((mask & kXY) != 0)
        e.Op(NVS_MOV, vs_emit::ScratchDst(kY), {vs_emit::From(s0)});
    if ((mask & kZ) != 0)
        e.Op(NVS_EXP, vs_emit::Dest(d, kZ), {vs_emit::From(s0)});
    if ((mask & kW) != 0)
        e.Op(NVS_MOV, vs_emit::Dest(d, kW), {vs_emit::DriverConst(kDriverC2, "zzzz")});
    if ((mask & kXY) != 0)
        e.Op(NVS_FRC, vs_emit::ScratchDst(kX), {vs_emit::Scratch("yyyy")});
    if ((mask & kY) != 0)
        e.Op(NVS_MOV, vs_emit::Dest(d, kY), {vs_emit::Scratch("xxxx")});
    if ((mask & kX) != 0) {
        vs_emit::Operand frac = vs_emit::Scratch("xxxx");
        frac.Src.Modifier = vs_emit::kModNeg;
        e.Op(NVS_ADD, vs_emit::ScratchDst(kW), {vs_emit::Scratch("yyyy"), frac});
        e.Op(NVS_EXP, vs_emit::Dest(d, kX), {vs_emit::Scratch("wwww")});
    }
    return e.Result();
}

uint32_t TranslateVsLogp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!vs_emit::Complete(insn, 1))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    // One component of the source, as for EXPP.
    const SHADER_SRC_DECODED s0 = vs_emit::Replicated(insn->Src[0], 3);
    const uint32_t mask = MacrosMask(insn);
    vs_emit::Emitter e(context, insn, cursor);
    if (IsVersion2(insn)) {
        e.Op(NVS_LOG, vs_emit::Dest(d, mask), {vs_emit::From(s0)});
        return e.Result();
    }
    // The mantissa reads the source again after the destination's other components are written.
    if ((mask & kY) != 0 && vs_emit::SameRegister(d, s0))
        return 0;
    if ((mask & kXY) != 0) {
        e.Op(NVS_LOG, vs_emit::ScratchDst(kY), {vs_emit::From(s0)});
        e.Op(NVS_FRC, vs_emit::ScratchDst(kX), {vs_emit::Scratch("yyyy")});
    }
    if ((mask & kZ) != 0)
        e.Op(NVS_LOG, vs_emit::Dest(d, kZ), {vs_emit::From(s0)});
    if ((mask & kW) != 0)
        e.Op(NVS_MOV, vs_emit::Dest(d, kW), {vs_emit::DriverConst(kDriverC2, "zzzz")});
    if ((mask & kX) != 0) {
        vs_emit::Operand frac = vs_emit::Scratch("xxxx");
        frac.Src.Modifier = vs_emit::kModNeg;
        e.Op(NVS_ADD, vs_emit::Dest(d, kX), {vs_emit::Scratch("yyyy"), frac});
    }
    if ((mask & kY) != 0) {
        if ((mask & kX) != 0) {
            vs_emit::Operand negX = vs_emit::Temp(d.Register, "xxxx");
            negX.Src.Type = d.Type;
            negX.Src.Modifier = vs_emit::kModNeg;
            e.Op(NVS_EXP, vs_emit::Dest(d, kY), {negX});
        } else {
            vs_emit::Operand logv = vs_emit::Scratch("yyyy");
            logv.Src.Modifier = vs_emit::kModNeg;
            e.Op(NVS_ADD, vs_emit::ScratchDst(kZ), {vs_emit::Scratch("xxxx"), logv});
            e.Op(NVS_EXP, vs_emit::Dest(d, kY), {vs_emit::Scratch("zzzz")});
        }
        vs_emit::Operand dy = vs_emit::Temp(d.Register, "yyyy");
        dy.Src.Type = d.Type;
        e.Op(NVS_MUL, vs_emit::Dest(d, kY), {vs_emit::From(s0), dy});
        vs_emit::Operand negY = dy;
        negY.Src.Modifier = vs_emit::kModNeg;
        e.Op(NVS_MAX, vs_emit::Dest(d, kY), {dy, negY});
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
    if (!vs_emit::Complete(insn, 3))
        return 0;
    const SHADER_DST_DECODED& d = insn->Dst;
    const SHADER_SRC_DECODED* s = insn->Src;
    if (!MacrosIsTemp(d) || vs_emit::SameRegister(d, s[0]) || s[1].Type != D3DSPR_CONST || s[2].Type != D3DSPR_CONST)
        return 0;
    const uint32_t mask = MacrosMask(insn);
    // The angle: one component of source 0, its w as swizzled (the replicated component).
    const SHADER_SRC_DECODED angle = vs_emit::Replicated(s[0], 3);
    vs_emit::Emitter e(context, insn, cursor);
    if (UmdChipTraits(context->chipType).NativeSinCos) {
        if ((mask & kX) != 0)
            e.Op(NVS_COS, vs_emit::Dest(d, kX), {vs_emit::From(angle)});
        if ((mask & kY) != 0)
            e.Op(NVS_SIN, vs_emit::Dest(d, kY), {vs_emit::From(angle)});
        return e.Result();
    }
    // A Taylor form in x², from the constants D3DSINCOSCONST1 and D3DSINCOSCONST2 in s1 and s2, then
    // sin x = 2 sin(x/2) cos(x/2) and cos x = 1 − 2 sin²(x/2). The destination's components outside the mask
    // keep their values, and no addend may be moved through the scratch, which holds the running values.
    if (mask == kXY && AddendInPlace(s[1], kZW) && AddendInPlace(s[2], kXY) && AddendInPlace(s[2], kZW)) {
        // Both series side by side, eight records: x² in scratch.x, the sine's series in w and the cosine's in
        // z of the scratch (the constants' own w and z are their addends there), the middle step in the
        // destination's x and y, which the result overwrites.
        e.Op(NVS_MUL, vs_emit::ScratchDst(kX), {vs_emit::From(angle), vs_emit::From(angle)});
        e.Op(NVS_MAD, vs_emit::ScratchDst(kZW),
             {vs_emit::Scratch("xxxx"), vs_emit::From(vs_emit::Swizzled(s[1], "xxyx")), vs_emit::From(s[1])});
        e.Op(NVS_MAD, vs_emit::Dest(d, kXY), {vs_emit::Scratch("wzzz"), vs_emit::Scratch("xxxx"), vs_emit::From(s[2])});
        vs_emit::Operand series = vs_emit::Temp(d.Register, "xxyx");
        series.Src.Type = d.Type;
        e.Op(NVS_MAD, vs_emit::ScratchDst(kZW), {series, vs_emit::Scratch("xxxx"), vs_emit::From(s[2])});
        e.Op(NVS_MUL, vs_emit::ScratchDst(kW), {vs_emit::Scratch("wwww"), vs_emit::From(angle)});
        e.Op(NVS_MUL, vs_emit::ScratchDst(kZW), {vs_emit::Scratch("xyzw"), vs_emit::Scratch("wwww")});
        e.Op(NVS_ADD, vs_emit::Dest(d, kXY), {vs_emit::Scratch("wzzz"), vs_emit::Scratch("wzzz")});
        vs_emit::Operand twiceSquare = vs_emit::Temp(d.Register, "xxxx");
        twiceSquare.Src.Type = d.Type;
        twiceSquare.Src.Modifier = vs_emit::kModNeg;
        e.Op(NVS_ADD, vs_emit::Dest(d, kX), {twiceSquare, vs_emit::From(vs_emit::Swizzled(s[2], "z"))});
        return e.Result();
    }
    // One component at a time: sin(x/2) in scratch.x and cos(x/2) in scratch.y, x² in z. Every multiply-add
    // writes one component, so its addend is always read in place.
    e.Op(NVS_MUL, vs_emit::ScratchDst(kZ), {vs_emit::From(angle), vs_emit::From(angle)});
    e.Op(NVS_MAD, vs_emit::ScratchDst(kX),
         {vs_emit::Scratch("zzzz"), vs_emit::From(vs_emit::Swizzled(s[1], "x")),
          vs_emit::From(vs_emit::Swizzled(s[1], "w"))});
    e.Op(NVS_MAD, vs_emit::ScratchDst(kX),
         {vs_emit::Scratch("xxxx"), vs_emit::Scratch("zzzz"), vs_emit::From(vs_emit::Swizzled(s[2], "x"))});
    e.Op(NVS_MAD, vs_emit::ScratchDst(kX),
         {vs_emit::Scratch("xxxx"), vs_emit::Scratch("zzzz"), vs_emit::From(vs_emit::Swizzled(s[2], "w"))});
    e.Op(NVS_MUL, vs_emit::ScratchDst(kX), {vs_emit::Scratch("xxxx"), vs_emit::From(angle)});
    if ((mask & kY) != 0) {
        e.Op(NVS_MAD, vs_emit::ScratchDst(kY),
             {vs_emit::Scratch("zzzz"), vs_emit::From(vs_emit::Swizzled(s[1], "y")),
              vs_emit::From(vs_emit::Swizzled(s[1], "z"))});
        e.Op(NVS_MAD, vs_emit::ScratchDst(kY),
             {vs_emit::Scratch("yyyy"), vs_emit::Scratch("zzzz"), vs_emit::From(vs_emit::Swizzled(s[2], "y"))});
        e.Op(NVS_MAD, vs_emit::ScratchDst(kY),
             {vs_emit::Scratch("yyyy"), vs_emit::Scratch("zzzz"), vs_emit::From(vs_emit::Swizzled(s[2], "z"))});
        e.Op(NVS_MUL, vs_emit::ScratchDst(kY), {vs_emit::Scratch("yyyy"), vs_emit::Scratch("xxxx")});
        e.Op(NVS_ADD, vs_emit::Dest(d, kY), {vs_emit::Scratch("yyyy"), vs_emit::Scratch("yyyy")});
    }
    if ((mask & kX) != 0) {
        e.Op(NVS_MUL, vs_emit::ScratchDst(kX), {vs_emit::Scratch("xxxx"), vs_emit::Scratch("xxxx")});
        e.Op(NVS_ADD, vs_emit::ScratchDst(kX), {vs_emit::Scratch("xxxx"), vs_emit::Scratch("xxxx")});
        vs_emit::Operand negX = vs_emit::Scratch("xxxx");
        negX.Src.Modifier = vs_emit::kModNeg;
        e.Op(NVS_ADD, vs_emit::Dest(d, kX), {negX, vs_emit::From(vs_emit::Swizzled(s[2], "z"))});
    }
    return e.Result();
}
