// Numeric equivalence of the translations: each program runs in the Direct3D reference interpreter and, once
// compiled, in the native-record interpreter, on seeded random inputs. The whole output vertex (every
// component of every output, written or not) and every component of every temporary the program reads must
// agree within the case's tolerance, and the same output components must be written: a component an
// instruction does not write keeps its value.
#include <cmath>
#include <cstring>
#include <random>

#include "tests/UserModeDX/shader/shader_fixture.h"
#include "tests/UserModeDX/shader/vs_interpreters.h"

namespace {

using namespace orx_test::vs;
using orx_test::ShaderTest;
using orx_test::interp::Inputs;
using orx_test::interp::Outputs;
using orx_test::interp::Vec4;

// Turns each table entry into a NumericCase and hands it to NumericTest::Check, which compiles the
// tokens, draws random inputs, runs both interpreters and compares their results. The tables group
// cases by concern: the macros in ordinary use, destinations that alias a source or are outputs,
// partial write masks, scalar sources, and the rewrites of MAD. Check sets the chip type itself,
// but takes the application id and patch word from hal_ as the caller left them, so a test that
// changes those must do so before the call and restore them after it. The handle passed to Check
// also seeds the random numbers.
constexpr float kPi = 3.14159265f;
// The public D3DSINCOSCONST1 and D3DSINCOSCONST2.
constexpr Vec4 kSinCos1{-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f};
// Together the two constants hold the series for half the angle a: sin(a/2) = a * (0.5 - a²/48 +
// a⁴/3840 - a⁶/645120) and cos(a/2) = 1 - a²/8 + a⁴/384 - a⁶/46080. The expansion then doubles the
// angle with sin a = 2 * sin(a/2) * cos(a/2) and cos a = 1 - 2 * sin²(a/2), where the 1 is again
// kSinCos2.z. Cutting the series off costs most at the ends of the range: at a = π the sine comes
// out near -0.0018 instead of 0, which is why these cases allow 3e-3.
constexpr Vec4 kSinCos2{-0.020833334f, -0.12500000f, 1.0f, 0.50000000f};
// The program-text assembler's c0.
constexpr Vec4 kAsmC0{0.0f, -1.0f, 1.0f, 0.5f};

using Accept = bool (*)(const Inputs&);

// The trailing members have defaults and the tables fill them by position, so a case that needs
// accept also has to spell out the constants and the chip before it.
struct NumericCase {
    const char* what;
    std::vector<uint32_t> tokens;
    // Inputs v4 to v15 are not drawn and stay zero, so a case should read v0 to v3. The range has
    // to fit the instruction: pow stays within 0.25 to 4 because its base goes through a
    // logarithm, while flr uses -8 to 8 because floor and truncation differ below zero.
    float lo, hi; // range of v0 to v3
    // The bound is absolute up to 1 and relative above it: with 1e-5, a reference of 100 may be
    // missed by 1e-3 and a reference of 0.01 by 1e-5. A tolerance of 0 demands equal values and
    // suits instructions that only select, compare or copy.
    float tol;    // per component: |native - reference| <= tol * max(1, |reference|)
    // Register number and value, written over the random constants. Needed wherever an expansion
    // relies on the contents of a constant, such as the SINCOS coefficients or the c0 that swz
    // takes its 0, 1 and -1 from.
    std::vector<std::pair<uint32_t, Vec4>> constants = {};
    uint32_t chip = 9;
    // Rejects draws that sit on a discontinuity, where a rounding difference in the last bit would
    // give results far apart. Null accepts each draw.
    Accept accept = nullptr;
};

// Driver opcodes of text programs, in a vs_2_0 stream: opcode with its length, then the parameter tokens.
Stream& NumericDriver(Stream& s, uint32_t opcode, std::initializer_list<uint32_t> params) {
    // The parameter count is the instruction length in the bits from 24 up: 0x68 with a
    // destination, a source and a selector word becomes 0x03000068.
    s.raw(opcode | static_cast<uint32_t>(params.size()) << 24);
    for (uint32_t p : params)
        s.raw(p);
    // Hands back the stream it was given, so the MOV that makes the result visible can be chained
    // on.
    return s;
}

// Packs the selector word of opcode 0x68 with the x selector in the lowest byte. Values 0 to 3
// pick a source component, 4 gives zero, 5 gives one, and adding 0x10 negates. Selectors(0x02,
// 0x13, 0x04, 0x15) is 0x15041302 and yields (z, -w, 0, -1).
uint32_t Selectors(uint8_t x, uint8_t y, uint8_t z, uint8_t w) {
    // The bytes promote to int before the shift. Up to 16 bits that cannot overflow, but a byte of
    // 0x80 or more shifted by 24 would not fit a signed int, so w is made unsigned first.
    return x | y << 8 | z << 16 | static_cast<uint32_t>(w) << 24;
}

float Frac(float f) {
    return f - std::floor(f);
}

// The vs_1_1 LOGP splits log2|x| into floor and fraction. Close to a power of two the interpreters
// may round to different sides: for x near 8 one may report exponent 2 with a mantissa near 2, the
// other exponent 3 with a mantissa near 1. Both are fair, but no tolerance covers the gap.
bool AwayFromIntegerLog(const Inputs& in) {
    const float l = std::log2(std::fabs(in.V[0][0]));
    // Also rejects x = 0: the logarithm is then minus infinity, the difference is not a number,
    // and the comparison is false.
    return std::fabs(l - std::nearbyint(l)) > 1e-3f;
}

// An address load turns a fraction into a register number, so a tiny difference near a whole
// number selects another, unrelated constant. A v0.x of 6.999 has the fraction 0.999 and is
// dropped; 6.9 is kept. Only v0.x is looked at, so cases using this filter must take their address
// from it.
bool AwayFromAddressBand(const Inputs& in) {
    return Frac(in.V[0][0]) < 0.998f && Frac(in.V[0][0]) > 0.002f;
}

// Normalising divides by the length, which magnifies rounding as the vector shrinks and has no
// finite result at zero. (0.1, 0.1, 0.1) has a squared length of 0.03 and is dropped. w is left
// out because the length is a three-component product.
bool AwayFromZeroLength(const Inputs& in) {
    const Vec4& v = in.V[0];
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 0.05f;
}

// MOVA rounds to the nearest integer, so its jump lies at one half: 7.4996 could become 7 or 8 and
// is dropped. Fractions just above a whole number are dropped as well. All four components must
// pass, which is stricter than a case reading v0.x alone needs.
bool AwayFromHalves(const Inputs& in) {
    for (uint32_t c = 0; c < 4; ++c)
        if (std::fabs(Frac(in.V[0][c]) - 0.5f) < 1e-3f || Frac(in.V[0][c]) < 1e-3f)
            return false;
    return true;
}

class NumericTest : public ShaderTest {
protected:
    // The ASSERT macros return from Check alone, so a failing case does not stop the loop in the
    // calling test. On success the program is deleted at the end, which is what allows callers to
    // pass the same handle again and again.
    void Check(const NumericCase& c, int32_t handle) {
        SCOPED_TRACE(c.what);
        // Goes before Create, because the chip type decides how SINCOS is expanded.
        context_.chipType = c.chip;
        ASSERT_EQ(Create(handle, c.tokens), 0u);
        VS_PROGRAM* p = Program(handle);
        ASSERT_EQ(p->CannotRunOnHardware, 0u) << p->CannotRunOpcode;
        // Where each Direct3D temporary lives in the native register file.
        uint8_t tempMap[16];
        // The map is reached through the context and not through the program, so it is copied
        // right after the compile it belongs to, before another compile can replace it.
        std::memcpy(tempMap, GetVsTranslateWork(&hal_)->TempMap, sizeof tempMap);
        // A fixed seed makes a failure repeatable. Cases that share a handle start from the same
        // random sequence, each scaled to its own range; giving a case another handle changes its
        // inputs.
        std::mt19937 rng(1234u + static_cast<uint32_t>(handle));
        std::uniform_real_distribution<float> input(c.lo, c.hi), constant(-2.0f, 2.0f);
        uint32_t runs = 0;
        // Stops after 100 accepted draws, or after 400 attempts so that a filter that rejects
        // nearly everything cannot loop forever.
        for (uint32_t iteration = 0; iteration < 400 && runs < 100; ++iteration) {
            // Created afresh in each pass, so registers that are not drawn below, as well as the
            // integer and boolean constants, are zero in both interpreters.
            Inputs in{};
            for (uint32_t r = 0; r < 4; ++r)
                for (float& f : in.V[r])
                    f = input(rng);
            // Random values in c0 to c63 make a wrong register number visible, as two constants
            // are hardly ever equal. The relative reads stay inside this span: c20 plus an address
            // of about 20 ends near c40.
            for (uint32_t r = 0; r < 64; ++r)
                for (float& f : in.C[r])
                    f = constant(rng);
            // Has to follow the random fill, which would otherwise overwrite the fixed values.
            for (const auto& [reg, value] : c.constants)
                in.C[reg] = value;
            // A rejected draw still uses up an iteration, so a filter must let through at least
            // one draw in eight to reach the 50 runs required below.
            if (c.accept != nullptr && !c.accept(in))
                continue;
            ++runs;
            Outputs ref{}, nat{};
            std::string error;
            // The reference reads the original tokens and never sees the translator's output, so
            // an error in an expansion cannot cancel itself out.
            ASSERT_TRUE(orx_test::interp::RunReference(c.tokens, in, &ref, &error)) << error;
            ASSERT_TRUE(orx_test::interp::RunNative(p->NativeCode, p->CompileState->NativeCount, in, &nat, &error))
                << error;
            for (uint32_t o = 0; o < orx_test::interp::kOutputs; ++o) {
                // Compared before the values: writing an extra component with the value it already
                // had would otherwise go unnoticed.
                ASSERT_EQ(nat.Mask[o], ref.Mask[o]) << "output " << o;
                for (uint32_t k = 0; k < 4; ++k) {
                    const float r = ref.Value[o][k], n = nat.Value[o][k];
                    // Written as less-or-equal so that a result that is not a number fails, since
                    // the comparison is then false.
                    ASSERT_LE(std::fabs(n - r), c.tol * std::fmax(1.0f, std::fabs(r)))
                        << "output " << o << " component " << k << " input " << in.V[0][0] << " reference " << r
                        << " native " << n;
                }
            }
            for (uint32_t t = 0; t < 16; ++t) {
                // The reference marks the temporaries the program reads. The others are skipped
                // because their contents cannot influence a result.
                if ((ref.TempRead & (1u << t)) == 0)
                    continue;
                // A temporary the translation never mapped was never touched: it keeps its starting value.
                const Vec4 n = tempMap[t] != VS_TEMP_UNASSIGNED ? nat.Temp[tempMap[t] & 15] : Vec4{};
                // The two sides number temporaries differently, so Direct3D r[t] is compared with
                // the native register the translation gave it. This catches a spoiled component
                // even when the program never copies it to an output.
                for (uint32_t k = 0; k < 4; ++k) {
                    const float r = ref.Temp[t][k];
                    ASSERT_LE(std::fabs(n[k] - r), c.tol * std::fmax(1.0f, std::fabs(r)))
                        << "temporary r" << t << " component " << k << " input " << in.V[0][0] << " reference " << r
                        << " native " << n[k];
                }
            }
        }
        // Keeps a case from passing on too little evidence: if the filter and the range fit badly
        // together, few or no draws are compared and the case fails here.
        EXPECT_GE(runs, 50u);
        // Frees the handle, which the next call may use again.
        SHADER_HANDLE_ARGS del{handle, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
};

// Builds the table at run time because the driver opcodes need a named stream to append to. Where
// a case computes into a temporary, a final MOV copies it to an output with the same mask, so
// components the program never wrote are not read.
std::vector<NumericCase> MacroCases() {
    std::vector<NumericCase> cases = {
        {"abs", Stream(2, 0).op(ABS, r(0), {v(0)}).op(MOV, oT(0), {t(0)}).end(), -4, 4, 0},
        {"abs of a negated source",
         Stream(2, 0).op(ABS, r(0).m("xz"), {v(1).neg().s("wzyx")}).op(MOV, oT(0).m("xz"), {t(0)}).end(), -4, 4, 0},
        {"sub", Stream(1, 1).op(SUB, oT(0), {v(0), v(1).neg()}).op(SUB, oT(1), {v(2), c(3).s("y")}).end(), -4, 4, 0},
        {"pow", Stream(2, 0).op(POW, r(1).m("yz"), {v(0).s("x"), v(1).s("w")}).op(MOV, oT(0).m("yz"), {t(1)}).end(),
         0.25f, 4, 2e-5f},
        {"nrm",
         Stream(2, 0).op(NRM, r(1), {v(0)}).op(MOV, oT(0), {t(1)}).end(),
         -2,
         2,
         1e-5f,
         {},
         9,
         AwayFromZeroLength},
        {"lrp", Stream(2, 0).op(LRP, r(0), {v(0), v(1), v(2).s("yxwz")}).op(MOV, oT(0), {t(0)}).end(), -4, 4, 1e-5f},
        {"crs", Stream(2, 0).op(CRS, r(0).m("xyz"), {v(0), v(1)}).op(MOV, oT(0).m("xyz"), {t(0)}).end(), -4, 4, 1e-5f},
        {"crs of x only",
         Stream(2, 0).op(MOV, r(0), {v(2)}).op(CRS, r(0).m("x"), {v(0).s("wzyx"), c(3)}).op(MOV, oT(0), {t(0)}).end(),
         -4, 4, 1e-5f},
        {"sgn", Stream(2, 0).op(SGN, r(0), {v(0), t(1), t(2)}).op(MOV, oT(0), {t(0)}).end(), -2, 2, 0},
        {"sincos on the generic chips",
         Stream(2, 0).op(SINCOS, r(0).m("xy"), {v(0).s("z"), c(0), c(1)}).op(MOV, oT(0).m("xy"), {t(0)}).end(),
         -kPi,
         kPi,
         3e-3f,
         {{0, kSinCos1}, {1, kSinCos2}}},
        // The coefficients stored in reverse and read through a reversing swizzle: the addends cannot be read in
        // place for both series at once, so the series go one component at a time.
        {"sincos of swizzled coefficient constants",
         Stream(2, 0)
             .op(SINCOS, r(0).m("xy"), {v(0).s("z"), c(0).s("wzyx"), c(1).s("wzyx")})
             .op(MOV, oT(0).m("xy"), {t(0)})
             .end(),
         -kPi,
         kPi,
         3e-3f,
         {{0, {kSinCos1[3], kSinCos1[2], kSinCos1[1], kSinCos1[0]}},
          {1, {kSinCos2[3], kSinCos2[2], kSinCos2[1], kSinCos2[0]}}}},
        {"sine only",
         Stream(2, 0).op(SINCOS, r(0).m("y"), {v(0).s("x"), c(0), c(1)}).op(MOV, oT(0).m("y"), {t(0)}).end(),
         -kPi,
         kPi,
         3e-3f,
         {{0, kSinCos1}, {1, kSinCos2}}},
        {"sincos on chip type 11",
         Stream(2, 0).op(SINCOS, r(0).m("xy"), {v(0).s("z"), c(0), c(1)}).op(MOV, oT(0).m("xy"), {t(0)}).end(),
         -kPi,
         kPi,
         1e-6f,
         {{0, kSinCos1}, {1, kSinCos2}},
         11},
        {"expp of vs_1_1", Stream(1, 1).op(EXPP, r(0), {v(0).s("x")}).op(MOV, oT(0), {t(0)}).end(), -6, 6, 1e-5f},
        {"expp of vs_1_1, x and w", Stream(1, 1).op(EXPP, oT(1).m("xw"), {v(0).s("y")}).end(), -6, 6, 1e-5f},
        {"expp of vs_2_0", Stream(2, 0).op(EXPP, r(0).m("x"), {v(0).s("x")}).op(MOV, oT(0).m("x"), {t(0)}).end(), -6, 6,
         1e-5f},
        {"logp of vs_1_1",
         Stream(1, 1).op(LOGP, r(0), {v(0).s("x")}).op(MOV, oT(0), {t(0)}).end(),
         -40,
         40,
         1e-5f,
         {},
         9,
         AwayFromIntegerLog},
        {"logp of vs_1_1, y without x",
         Stream(1, 1).op(LOGP, r(0).m("yw"), {v(0).s("x")}).op(MOV, oT(0).m("yw"), {t(0)}).end(),
         -40,
         40,
         1e-5f,
         {},
         9,
         AwayFromIntegerLog},
        {"logp of vs_2_0", Stream(2, 0).op(LOGP, r(0).m("z"), {v(0).s("x")}).op(MOV, oT(0).m("z"), {t(0)}).end(), -40,
         40, 1e-5f},
        {"frc of vs_2_0, all four", Stream(2, 0).op(FRC, r(0), {v(0).s("wzyx")}).op(MOV, oT(0), {t(0)}).end(), -8, 8,
         1e-6f},
        {"frc of vs_2_0, z and w",
         Stream(2, 0).op(MOV, r(0), {v(1)}).op(FRC, r(0).m("zw"), {t(0)}).op(MOV, oT(0), {t(0)}).end(), -8, 8, 1e-6f},
        {"frc of vs_1_1, y", Stream(1, 1).op(FRC, r(0).m("y"), {v(0)}).op(MOV, oT(0).m("y"), {t(0)}).end(), -8, 8,
         1e-6f},
        {"m4x4", Stream(1, 1).op(M4x4, oPos(), {v(0), c(10)}).end(), -4, 4, 1e-5f},
        {"m4x3", Stream(1, 1).op(M4x3, r(0).m("xyz"), {v(0), c(20)}).op(MOV, oT(0).m("xyz"), {t(0)}).end(), -4, 4,
         1e-5f},
        {"m3x4", Stream(1, 1).op(M3x4, oT(1), {v(0), c(30)}).end(), -4, 4, 1e-5f},
        {"m3x3", Stream(1, 1).op(M3x3, oD(0).m("xyz"), {v(1), c(40)}).end(), -4, 4, 1e-5f},
        {"m3x2", Stream(1, 1).op(M3x2, r(3).m("xy"), {v(2), c(12)}).op(MOV, oT(2).m("xy"), {t(3)}).end(), -4, 4, 1e-5f},
        {"m4x4 of a temporary matrix",
         Stream(1, 1)
             .op(MOV, r(1), {v(0)})
             .op(MOV, r(2), {v(1)})
             .op(MOV, r(3), {v(2)})
             .op(MOV, r(4), {v(3)})
             .op(M4x4, r(0), {v(1), t(1)})
             .op(MOV, oT(0), {t(0)})
             .end(),
         -4, 4, 1e-5f},
        {"the vs_1_1 address load feeding a relative read",
         Stream(1, 1).op(MOV, a0(), {v(0).s("x")}).op(MOV, oT(0), {c(10).rel()}).end(),
         0,
         20,
         0,
         {},
         9,
         AwayFromAddressBand},
        {"the vs_1_1 address load of a constant",
         Stream(1, 1).op(ADD, r(0), {v(0), c(1)}).op(MOV, a0(), {t(0).s("x")}).op(MOV, oT(0), {c(20).rel()}).end(),
         0,
         20,
         0,
         {{1, Vec4{0.25f, 0, 0, 0}}},
         9,
         AwayFromAddressBand},
        {"mova",
         Stream(2, 0).op(MOVA, a0().m("y"), {v(0).s("x")}).op(MOV, oT(0), {c(10).rel(1)}).end(),
         0,
         20,
         0,
         {},
         9,
         AwayFromHalves},
    };
    // driver opcodes
    Stream flr(2, 0);
    // The swizzle moves the components before the floor is taken: v0 = (1.5, -0.25, 2, 3.75) gives
    // r0 = (3, -1, 2, 1). It shows that the expansion, which handles x and y apart from z and w,
    // keeps the source swizzle in both halves.
    NumericDriver(flr, 0x67, {DstToken(r(0)), SrcToken(v(0).s("wyzx"))}).op(MOV, oT(0), {t(0)});
    cases.push_back({"flr", flr.end(), -8, 8, 0});
    Stream flrXy(2, 0);
    // Without z and w the expansion is shorter, two records instead of four, so it needs a numeric
    // case of its own.
    NumericDriver(flrXy, 0x67, {DstToken(r(0).m("xy")), SrcToken(v(0))}).op(MOV, oT(0).m("xy"), {t(0)});
    cases.push_back({"flr of x and y", flrXy.end(), -8, 8, 0});
    Stream flrSame(2, 0);
    // Loads the whole register first; the output then shows the floored y next to x, z and w,
    // which must come through unchanged.
    flrSame.op(MOV, r(0), {v(0)});
    NumericDriver(flrSame, 0x67, {DstToken(r(0).m("y")), SrcToken(t(0))}).op(MOV, oT(0), {t(0)});
    cases.push_back({"flr of y into its own source", flrSame.end(), -8, 8, 0});
    Stream dph(2, 0);
    // DPH adds the fourth component of the swizzled second source to a three-component product.
    // With yzwx the result is v0.x * c5.y + v0.y * c5.z + v0.z * c5.w + c5.x, so taking w without
    // the swizzle would be noticed.
    NumericDriver(dph, 0x66, {DstToken(oT(0)), SrcToken(v(0)), SrcToken(c(5).s("yzwx"))});
    cases.push_back({"dph", dph.end(), -4, 4, 1e-5f});
    Stream swz(2, 0);
    // Expected result: (v1.z, -v1.w, 0, -1). The expansion multiplies the swizzled source by 1,
    // -1, 0, 0 and adds 0, 0, 0, -1, picking these numbers from c0 by swizzle.
    NumericDriver(swz, 0x68, {DstToken(oT(0)), SrcToken(v(1)), Selectors(0x02, 0x13, 0x04, 0x15)});
    // With the mask xw the result is x = 1 and w = -v2.y; the selectors of y and z are not used.
    NumericDriver(swz, 0x68, {DstToken(oT(1).m("xw")), SrcToken(v(2)), Selectors(0x05, 0x00, 0x00, 0x11)});
    // c0 must hold (0, -1, 1, 0.5) here. With the random c0 the products and addends taken from it
    // would be meaningless.
    cases.push_back({"swz of an input", swz.end(), -4, 4, 0, {{0, kAsmC0}}});
    Stream swzConst(2, 0);
    // A constant source is first moved to the scratch, as c0 is needed in the same record. The
    // selectors ask for (c21.w, 1, c21.y, -0); a negative zero compares equal to zero, so the
    // tolerance of 0 still holds.
    NumericDriver(swzConst, 0x68, {DstToken(oT(0)), SrcToken(c(21)), Selectors(0x03, 0x05, 0x01, 0x14)});
    // The identity selection: each component is multiplied by 1 and gets 0 added, so c22 must
    // arrive bit for bit.
    NumericDriver(swzConst, 0x68, {DstToken(oT(1)), SrcToken(c(22)), Selectors(0x00, 0x01, 0x02, 0x03)});
    // Takes nothing from c23: the four components are -1, which depends on the addend alone.
    NumericDriver(swzConst, 0x68, {DstToken(oT(2)), SrcToken(c(23)), Selectors(0x15, 0x15, 0x15, 0x15)});
    cases.push_back({"swz of constants", swzConst.end(), -4, 4, 0, {{0, kAsmC0}}});
    Stream arl(2, 0);
    // The address itself cannot be compared, so it is used to read c[a0.x + 10]. An address that
    // is off by one returns a different random constant and fails the tolerance of 0.
    NumericDriver(arl, 0x65, {DstToken(a0()), SrcToken(v(0).s("x"))}).op(MOV, oT(0), {c(10).rel(0)});
    cases.push_back({"the biased address load feeding a relative read",
                     arl.end(),
                     0,
                     20,
                     0,
                     {{0, kAsmC0}},
                     9,
                     AwayFromAddressBand});
    return cases;
}

// All cases run under handle 1, which Check releases each time, and so they draw from the same
// random sequence.
TEST_F(NumericTest, MacroExpansionsComputeTheInstruction) {
    for (const NumericCase& c : MacroCases())
        Check(c, 1);
}

// Destinations the plain expansions cannot use (an output, which is never read back, or a register that is also
// a source the expansion still reads) run on the hardware path through the scratch, with the instruction's
// Direct3D meaning; so does a vs_2_0 program that uses all of POW, NRM, CRS, LRP, SGN and ABS.
TEST_F(NumericTest, OutputsAndAliasedDestinationsRunOnTheHardwarePath) {
    // In the aliased cases the first record of the plain expansion would destroy a source. For lrp
    // r0, v0, v1, r0 it writes v1 - r0 into r0, and the second record then adds r0 where it needs
    // the old value. For pow r0.yz, v0.x, r0.y the logarithm lands on r0.y, the exponent, before
    // the multiply. A MOV loads r0 beforehand, so a lost source shows as a wrong number instead of
    // a harmless zero.
    const NumericCase cases[] = {
        {"pow into an output", Stream(2, 0).op(POW, oT(0).m("xw"), {v(0).s("x"), v(1).s("y")}).end(), 0.25f, 4, 2e-5f},
        {"pow r0, v0.x, r0.y",
         Stream(2, 0)
             .op(MOV, r(0), {v(1)})
             .op(POW, r(0).m("yz"), {v(0).s("x"), t(0).s("y")})
             .op(MOV, oT(0), {t(0)})
             .end(),
         0.25f, 4, 2e-5f},
        {"nrm into an output", Stream(2, 0).op(NRM, oT(0), {v(0)}).end(), -2, 2, 1e-5f, {}, 9, AwayFromZeroLength},
        {"nrm r0, r0",
         Stream(2, 0).op(MOV, r(0), {v(0)}).op(NRM, r(0).m("xyz"), {t(0)}).op(MOV, oT(0), {t(0)}).end(),
         -2,
         2,
         1e-5f,
         {},
         9,
         AwayFromZeroLength},
        {"lrp into an output", Stream(2, 0).op(LRP, oT(1), {v(0), v(1), v(2).s("wzyx")}).end(), -4, 4, 1e-5f},
        {"lrp r0, r0, v1, v2",
         Stream(2, 0).op(MOV, r(0), {v(0)}).op(LRP, r(0), {t(0), v(1), v(2)}).op(MOV, oT(0), {t(0)}).end(), -4, 4,
         1e-5f},
        {"lrp r0.xz, v0, v1, r0",
         Stream(2, 0)
             .op(MOV, r(0), {v(2)})
             .op(LRP, r(0).m("xz"), {v(0), v(1), t(0).s("yxwz")})
             .op(MOV, oT(0), {t(0)})
             .end(),
         -4, 4, 1e-5f},
        {"crs into an output", Stream(2, 0).op(CRS, oT(2).m("xyz"), {v(0), v(1).s("wzyx")}).end(), -4, 4, 1e-5f},
        {"crs r0, r0, v1",
         Stream(2, 0).op(MOV, r(0), {v(0)}).op(CRS, r(0).m("xyz"), {t(0), v(1)}).op(MOV, oT(0), {t(0)}).end(), -4, 4,
         1e-5f},
        {"crs r0.yz, v0, r0",
         Stream(2, 0).op(MOV, r(0), {v(1)}).op(CRS, r(0).m("yz"), {v(0), t(0)}).op(MOV, oT(0), {t(0)}).end(), -4, 4,
         1e-5f},
        {"all six in one vs_2_0 program",
         Stream(2, 0)
             .op(NRM, r(0), {v(0)})
             .op(CRS, r(1).m("xyz"), {t(0), v(1)})
             .op(POW, r(2).m("x"), {v(2).s("x"), v(3).s("y")})
             .op(LRP, r(3), {v(3), t(1).s("xyzz"), v(2)})
             .op(SGN, r(4), {v(1), t(5), t(6)})
             .op(ABS, r(7), {t(3)})
             .op(MOV, oPos(), {v(0)})
             .op(MOV, oT(0), {t(0)})
             .op(MOV, oT(1), {t(1)})
             .op(MOV, oT(2).m("x"), {t(2)})
             .op(MOV, oT(3), {t(4)})
             .op(ADD, oT(4), {t(7), t(3)})
             .end(),
         0.25f, 2, 5e-5f},
    };
    // Each case gets its own handle, the first being 41, and with it a different random sequence.
    int32_t handle = 40;
    for (const NumericCase& c : cases)
        Check(c, ++handle);
}

// Each expansion writes only the components of its destination's mask: the register's other components,
// loaded before it, reach the output unchanged.
TEST_F(NumericTest, ExpansionsKeepTheComponentsOutsideTheirMask) {
    // The coefficients sit in c1 and c2 here because the first case takes its angle from c0.x,
    // which stays random between -2 and 2.
    const std::vector<std::pair<uint32_t, Vec4>> sinCos = {{1, kSinCos1}, {2, kSinCos2}};
    // The pattern is the same throughout: fill r0, run the expansion with a partial mask, copy r0
    // out whole. The risk is real for SINCOS, whose form for x and y uses both components of the
    // destination for intermediate values; with a mask of y alone that would ruin x, so another
    // form has to be taken. The sgn case also loads r1 and r2, its work registers, with nonzero
    // values first.
    const NumericCase cases[] = {
        {"sincos r0.y of c0.x, then the whole r0 to the position",
         Stream(2, 0)
             .op(MOV, r(0), {v(0)})
             .op(SINCOS, r(0).m("y"), {c(0).s("x"), c(1), c(2)})
             .op(MOV, oPos(), {t(0)})
             .end(),
         -4, 4, 3e-3f, sinCos},
        {"sincos r0.x",
         Stream(2, 0)
             .op(MOV, r(0), {v(1)})
             .op(SINCOS, r(0).m("x"), {v(0).s("y"), c(1), c(2)})
             .op(MOV, oT(0), {t(0)})
             .end(),
         -kPi, kPi, 3e-3f, sinCos},
        {"sincos r0.xy keeps z and w",
         Stream(2, 0)
             .op(MOV, r(0), {v(1)})
             .op(SINCOS, r(0).m("xy"), {v(0).s("w"), c(1), c(2)})
             .op(MOV, oT(0), {t(0)})
             .end(),
         -kPi, kPi, 3e-3f, sinCos},
        {"nrm r0.yz",
         Stream(2, 0).op(MOV, r(0), {v(1)}).op(NRM, r(0).m("yz"), {v(0)}).op(MOV, oT(0), {t(0)}).end(),
         -2,
         2,
         1e-5f,
         {},
         9,
         AwayFromZeroLength},
        {"pow r0.z",
         Stream(2, 0)
             .op(MOV, r(0), {v(2)})
             .op(POW, r(0).m("z"), {v(0).s("x"), v(1).s("w")})
             .op(MOV, oT(0), {t(0)})
             .end(),
         0.25f, 4, 2e-5f},
        {"lrp r0.yw",
         Stream(2, 0).op(MOV, r(0), {v(3)}).op(LRP, r(0).m("yw"), {v(0), v(1), v(2)}).op(MOV, oT(0), {t(0)}).end(), -4,
         4, 1e-5f},
        {"crs r0.xz",
         Stream(2, 0).op(MOV, r(0), {v(2)}).op(CRS, r(0).m("xz"), {v(0), v(1)}).op(MOV, oT(0), {t(0)}).end(), -4, 4,
         1e-5f},
        {"sgn r0.xz and its two work registers",
         Stream(2, 0)
             .op(MOV, r(0), {v(3)})
             .op(MOV, r(1), {v(1)})
             .op(MOV, r(2), {v(2)})
             .op(SGN, r(0).m("xz"), {v(0), t(1), t(2)})
             .op(MOV, oT(0), {t(0)})
             .end(),
         -2, 2, 0},
        {"m4x4 r0.xz",
         Stream(1, 1).op(MOV, r(0), {v(3)}).op(M4x4, r(0).m("xz"), {v(0), c(10)}).op(MOV, oT(0), {t(0)}).end(), -4, 4,
         1e-5f},
        {"m3x3 r0.xy",
         Stream(1, 1).op(MOV, r(0), {v(3)}).op(M3x3, r(0).m("xy"), {v(0), c(10)}).op(MOV, oT(0), {t(0)}).end(), -4, 4,
         1e-5f},
        {"m3x2 r0.y",
         Stream(1, 1).op(MOV, r(0), {v(3)}).op(M3x2, r(0).m("y"), {v(0), c(10)}).op(MOV, oT(0), {t(0)}).end(), -4, 4,
         1e-5f},
        {"expp of vs_1_1, r0.yz",
         Stream(1, 1).op(MOV, r(0), {v(1)}).op(EXPP, r(0).m("yz"), {v(0).s("x")}).op(MOV, oT(0), {t(0)}).end(), -6, 6,
         1e-5f},
        {"logp of vs_1_1, r0.xz",
         Stream(1, 1).op(MOV, r(0), {v(1)}).op(LOGP, r(0).m("xz"), {v(0).s("x")}).op(MOV, oT(0), {t(0)}).end(),
         -40,
         40,
         1e-5f,
         {},
         9,
         AwayFromIntegerLog},
        {"frc of vs_2_0, r0.yw",
         Stream(2, 0).op(MOV, r(0), {v(1)}).op(FRC, r(0).m("yw"), {v(0)}).op(MOV, oT(0), {t(0)}).end(), -8, 8, 1e-6f},
    };
    // Reuses handle 2 for the whole table, so these cases also share one random sequence.
    for (const NumericCase& c : cases)
        Check(c, 2);
}

// RCP, RSQ, EXP, LOG, EXPP and LOGP of vs_1_1 read the w component of a source without a replicate swizzle.
// With c0 = (1, 1, 1, 0.25) a read of any other component gives the results of 1.0.
TEST_F(NumericTest, ScalarSourcesWithoutAReplicateSwizzleReadW) {
    // The sources carry no swizzle on purpose. EXPP and LOGP write to temporaries and are copied
    // out afterwards, the other four write their outputs directly.
    const std::vector<uint32_t> tokens = Stream(1, 1)
                                             .op(RCP, oT(0), {c(0)})
                                             .op(RSQ, oT(1), {c(0)})
                                             .op(EXP, oT(2), {c(0)})
                                             .op(LOG, oT(3), {c(0)})
                                             .op(EXPP, r(0), {c(0)})
                                             .op(LOGP, r(1), {c(0)})
                                             .op(MOV, oT(4), {t(0)})
                                             .op(MOV, oT(5), {t(1)})
                                             .end();
    const Vec4 quarterInW{1.0f, 1.0f, 1.0f, 0.25f};
    // 2 to the power 0.25, used for the EXP result and for the z component of EXPP.
    const float exp2Quarter = 1.18920712f;
    // Indexed by texture coordinate. For EXPP the floor of 0.25 is 0, hence 2^0 = 1 in x and 0.25
    // in y. For LOGP the logarithm is exactly -2, so the exponent is -2 and the mantissa 0.25 /
    // 2^-2 = 1.
    const Vec4 expected[6] = {
        {4.0f, 4.0f, 4.0f, 4.0f}, // 1 / 0.25
        {2.0f, 2.0f, 2.0f, 2.0f}, // 1 / sqrt(0.25)
        {exp2Quarter, exp2Quarter, exp2Quarter, exp2Quarter},
        {-2.0f, -2.0f, -2.0f, -2.0f},     // log2(0.25)
        {1.0f, 0.25f, exp2Quarter, 1.0f}, // 2^floor, fraction, 2^w, 1
        {-2.0f, 1.0f, -2.0f, 1.0f},       // exponent, mantissa, log2, 1
    };
    // Only shows that the two interpreters agree. Both could read the wrong component in the same
    // way, which is why the worked values are compared separately below.
    Check(NumericCase{"scalar instructions of c0", tokens, -1, 1, 1e-5f, {{0, quarterInW}}}, 3);

    // Check has already deleted its program, so the tokens are compiled once more for a single run
    // with known input.
    ASSERT_EQ(Create(4, tokens), 0u);
    VS_PROGRAM* p = Program(4);
    ASSERT_EQ(p->CannotRunOnHardware, 0u);
    Inputs in{};
    // The program reads no other register, so the remaining inputs can stay zero.
    in.C[0] = quarterInW;
    Outputs ref{}, nat{};
    std::string error;
    ASSERT_TRUE(orx_test::interp::RunReference(tokens, in, &ref, &error)) << error;
    ASSERT_TRUE(orx_test::interp::RunNative(p->NativeCode, p->CompileState->NativeCount, in, &nat, &error)) << error;
    for (uint32_t n = 0; n < 6; ++n) {
        for (uint32_t k = 0; k < 4; ++k) {
            // The two sides are checked separately, so a failure tells whether the reference or
            // the translation is off.
            EXPECT_NEAR(ref.Value[orx_test::interp::kOutTex0 + n][k], expected[n][k], 1e-5f)
                << "reference, output " << n << " component " << k;
            EXPECT_NEAR(nat.Value[orx_test::interp::kOutTex0 + n][k], expected[n][k], 1e-5f)
                << "native, output " << n << " component " << k;
        }
    }
}

// The MAD rewrites: each one that applies must compute what the MAD does; where it does not apply the MAD
// stays a MAD.
TEST_F(NumericTest, MultiplyAddRewrites) {
    // The application id and the patch word are part of a case because some rewrites are tied to
    // them. The listing shows whether the rewrite took place; the numeric check shows that the
    // result is still that of the MAD.
    struct Case {
        const char* what;
        uint32_t app, profile;
        std::vector<uint32_t> tokens;
        std::vector<std::string> listing;
    };
    // A MAD that subtracts the product just computed is always zero and becomes a MOV of the
    // driver's zero. The sign is counted over the three operands: with r0 = -v0 * c1.x, adding r0
    // to c1.x * v0 cancels, whereas r0 = v0 * c1 added to the same product doubles it. The rewrite
    // must also be given up when the multiply has overwritten its own source, or when the MAD
    // writes a component the multiply did not, because the two products then differ.
    const Case cases[] = {
        {"cancelling multiply-add",
         0,
         0,
         Stream(1, 1).op(MUL, r(0), {v(0), c(1)}).op(MAD, r(1), {v(0), c(1), t(0).neg()}).op(MOV, oT(0), {t(1)}).end(),
         {"mul r0.xyzw, v0.xyzw, c1.xyzw", "mov r1.xyzw, c2.xxxx", "mov o0.xyzw, r1.xyzw"}},
        {"cancelling, sources exchanged and negated",
         0,
         0,
         Stream(1, 1)
             .op(MUL, r(0).m("xyz"), {v(0).neg(), c(1).s("x")})
             .op(MAD, r(1).m("xz"), {c(1).s("x"), v(0), t(0)})
             .op(MOV, oT(0).m("xz"), {t(1)})
             .end(),
         {"mul r0.xyz, -v0.xyzw, c1.xxxx", "mov r1.xz, c2.xxxx", "mov o0.xz, r1.xyzw"}},
        {"the multiply overwrote its own source",
         0,
         0,
         Stream(1, 1)
             .op(MOV, r(0), {v(1)})
             .op(MUL, r(0), {t(0), c(1)})
             .op(MAD, r(1), {t(0), c(1), t(0).neg()})
             .op(MOV, oT(0), {t(1)})
             .end(),
         {"mov r0.xyzw, v1.xyzw", "mul r0.xyzw, r0.xyzw, c1.xyzw", "mad r1.xyzw, r0.xyzw, c1.xyzw, -r0.xyzw",
          "mov o0.xyzw, r1.xyzw"}},
        {"the MAD writes more than the multiply",
         0,
         0,
         Stream(1, 1)
             .op(MOV, r(0), {v(1)})
             .op(MUL, r(0).m("x"), {v(0), c(1)})
             .op(MAD, r(1).m("xy"), {v(0), c(1), t(0).neg()})
             .op(MOV, oT(0).m("xy"), {t(1)})
             .end(),
         {"mov r0.xyzw, v1.xyzw", "mul r0.x, v0.xyzw, c1.xyzw", "mad r1.xy, v0.xyzw, c1.xyzw, -r0.xyzw",
          "mov o0.xy, r1.xyzw"}},
        {"an even count of negations",
         0,
         0,
         Stream(1, 1).op(MUL, r(0), {v(0), c(1)}).op(MAD, r(1), {v(0), c(1), t(0)}).op(MOV, oT(0), {t(1)}).end(),
         {"mul r0.xyzw, v0.xyzw, c1.xyzw", "mad r1.xyzw, v0.xyzw, c1.xyzw, r0.xyzw", "mov o0.xyzw, r1.xyzw"}},
        {"case 1 under the profile",
         92,
         0x80,
         Stream(1, 1)
             .op(MOV, r(1), {v(1)})
             .op(MAD, r(0).m("y"), {v(0), c(3), t(1).neg()})
             .op(MOV, oT(0).m("y"), {t(0)})
             .end(),
         {"mov r0.xyzw, v1.xyzw", "mul r1.y, v0.xyzw, c3.xyzw", "add r1.y, r1.yyyy, -r0.xyzw", "mov o0.y, r1.xyzw"}},
        {"case 1 without the profile",
         92,
         0,
         Stream(1, 1)
             .op(MOV, r(1), {v(1)})
             .op(MAD, r(0).m("y"), {v(0), c(3), t(1).neg()})
             .op(MOV, oT(0).m("y"), {t(0)})
             .end(),
         {"mov r0.xyzw, v1.xyzw", "mad r1.y, v0.xyzw, c3.xyzw, -r0.xyzw", "mov o0.y, r1.xyzw"}},
        {"case 1 for another application",
         93,
         0x180,
         Stream(1, 1)
             .op(MOV, r(1), {v(1)})
             .op(MAD, r(0).m("y"), {v(0), c(3), t(1).neg()})
             .op(MOV, oT(0).m("y"), {t(0)})
             .end(),
         {"mov r0.xyzw, v1.xyzw", "mad r1.y, v0.xyzw, c3.xyzw, -r0.xyzw", "mov o0.y, r1.xyzw"}},
        {"the colour pattern stays a MAD",
         0,
         0,
         Stream(1, 1)
             .dcl(kColor, 0, dv(1))
             .op(MAD, r(0).m("xy"), {v(1), c(10).s("xyyy"), c(10).s("zwww")})
             .op(MOV, oT(0).m("xy"), {t(0)})
             .end(),
         {"mov r2.xyzw, c10.zwww", "mad r0.xy, v1.xyzw, c10.xyyy, r2.xyzw", "mov o0.xy, r0.xyzw"}},
    };
    // Each case keeps its own handle from 1 to 9 and is not deleted, so the handles 30 and 50 used
    // below have to stay clear of that span.
    int32_t h = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before Create and left in place until after Check, which compiles the tokens a
        // second time and must get the same rewrite.
        hal_.ApplicationId = c.app;
        hal_.GamePatch[5] = c.profile;
        ASSERT_EQ(Create(h, c.tokens), 0u);
        EXPECT_EQ(Listing(h), c.listing);
        // Handle 30 is released by Check and can be used in each pass. The small tolerance leaves
        // room for a split into MUL and ADD.
        Check(NumericCase{c.what, c.tokens, -4, 4, 1e-6f}, 30);
        // Reset in each pass, so that the following compile starts without a profile.
        hal_.ApplicationId = 0;
        hal_.GamePatch[5] = 0;
        ++h;
    }
    // The colour pattern under the profile: the application's own r2.w and c6 (a different computation, so
    // only its form is checked).
    hal_.ApplicationId = 92;
    // Application 92 with this bit selects the colour rewrite. In the table above the same MAD,
    // compiled without it, keeps v1 as its multiplier.
    hal_.GamePatch[5] = 0x100;
    ASSERT_EQ(Create(50, Stream(1, 1)
                             .dcl(kColor, 0, dv(1))
                             .op(MOV, r(2), {v(0)})
                             .op(MAD, r(0).m("xy"), {v(1), c(10).s("xyyy"), c(10).s("zwww")})
                             .end()),
              0u);
    // Direct3D r2 was mapped to native r0 by the first MOV, so the inserted MUL writes r2.w, and
    // the MAD multiplies by that value instead of by v1. The r2 in the third record is the scratch
    // holding c10.zwww, not the program's r2.
    EXPECT_EQ(Listing(50),
              (std::vector<std::string>{"mov r0.xyzw, v0.xyzw", "mul r0.w, v1.xyzw, c6.xxxx", "mov r2.xyzw, c10.zwww",
                                        "mad r1.xy, r0.wwww, c10.xyyy, r2.xyzw"}));
    // The tokens never name c6; it enters through the rewrite and must still be marked as used by
    // the program. Bit 6 of the first word stands for c6.
    EXPECT_NE(Program(50)->CompileState->UsedConstants[0] & (1u << 6), 0u); // c6 is the application's
    // Clears the id and the patch word again, as the loop does after each case.
    hal_.ApplicationId = 0;
    hal_.GamePatch[5] = 0;
}

} // namespace
