// The pixel columns of the one-source rows (RCP, RSQ, EXP, LOG), DCL, the SINCOS series with SIN and COS of
// programs from text, the two-component dot forms (DP2ADD, BEM), SWZ and the driver's three-source rows, on
// the real opcode table: checks, the records written, and numerically what they compute.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "UserModeDX/hal/app_detect.h"
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test::ps_series_test {
namespace {

using namespace orx_test::ps;

// An index into the fixture's limits_ array, not a number of constants. SetUp stores 32 at this
// entry.
constexpr uint32_t kCapsConstants = 10;
// Each value doubles as a row index of the opcode table, which is why the test of the two emitters
// can replace table_[OP62] and table_[OP64] through the same names the streams use.
constexpr uint32_t SINCOS = 0x25, BEM = 0x59, OP62 = 0x62, OP63 = 0x63, OP64 = 0x64, SWZ = 0x68, SIN = 0x69, COS = 0x6A;
// A bit or-ed into the GAME_PATCH_2_LOW word. With it set, RSQ takes the magnitude of its operand,
// so -4 gives 0.5.
constexpr uint32_t kPatch2LRsqAbs = 0x400;

// The published SINCOS coefficient constants (D3DSINCOSCONST1 and D3DSINCOSCONST2).
constexpr psi::Vec4 kSinCos1 = {-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f};
// The two vectors go in as a pair and in this order: c1 and c2 for SINCOS, c2 and c3 for SIN and
// COS, whose programs keep c0 and c1 for the values below.
constexpr psi::Vec4 kSinCos2 = {-0.020833334f, -0.12500000f, 1.0f, 0.50000000f};
// Constant registers 0 and 1 of programs from text.
constexpr psi::Vec4 kTextC0 = {0.0f, -1.0f, 1.0f, 0.5f};
// The last entry, 0.5 / pi, is 1 / (2 * pi), the reciprocal of z, so the vector holds both factors
// between radians and whole turns. No SIN or COS token names c0 or c1, so a test of those rows has
// to fill them itself.
constexpr psi::Vec4 kTextC1 = {std::numbers::pi_v<float>, 0.5f, 2.0f * std::numbers::pi_v<float>,
                               0.5f / std::numbers::pi_v<float>};

// Two ways to check a result share handle 1. RunRecords hands back one temporary for tests that
// know the expected number, while Compare runs the reference on the same tokens and inputs and
// compares the two. Both compile, run and delete within one call, so the handle is free again for
// the next program.
class PsSeriesTest : public PixelTest {
protected:
    // The base set-up goes first, so the real table and the limit stored here are the values that
    // stay.
    void SetUp() override {
        PixelTest::SetUp();
        context_.opcodeTable = SHADER_OPCODE_TABLE;
        limits_[kCapsConstants] = 32;
    }

    // DeletePixelShader takes the handle by address. Passing the by-value parameter keeps whatever
    // it may write away from the caller.
    void Delete(int32_t handle) { DeletePixelShader(&hal_, &handle); }

    // Compiles and runs the records; the compile's temporary of rN after the run.
    psi::Vec4 RunRecords(const std::vector<uint32_t>& tokens, const psi::Inputs& in, uint32_t rn,
                         const std::string& what) {
        // EXPECT stands here because gtest's ASSERT macros return without a value and so cannot be
        // used in a function that returns one. After a failure the body therefore runs on.
        EXPECT_EQ(CreatePs(1, tokens), 0u) << what;
        psi::Outputs native;
        std::string error;
        EXPECT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << what << ": " << error;
        // The compile may put rN into another temporary, so the result is looked up through
        // TempOf. That lookup goes by the handle and has to come before Delete.
        const psi::Vec4 out = native.Temp[TempOf(1, rn)];
        Delete(1);
        return out;
    }

    // Compiles, runs both interpreters and compares the channels of `mask` of r0 and the channels of the colour
    // outputs written (temporaries other than r0 end with the program).
    void Compare(const std::vector<uint32_t>& tokens, const psi::Inputs& in, const std::string& what,
                 uint32_t mask = 0xF, float tolerance = 1e-5f) {
        // A failing ASSERT leaves Compare alone, not the test that called it, so a loop over
        // programs goes on with its next entry.
        ASSERT_EQ(CreatePs(1, tokens), 0u) << what;
        psi::Outputs ref, native;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(tokens, in, &ref, &error)) << what << ": " << error;
        ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << what << ": " << error;
        // The bound is absolute near zero and relative for large values: with a tolerance of 1e-5
        // a wanted 0 allows 1e-5 and a wanted 99 allows 1e-3.
        auto near = [&](float got, float want, const std::string& where) {
            EXPECT_NEAR(got, want, tolerance * (1.0f + std::fabs(want))) << what << " " << where;
        };
        // Bit k of the mask stands for "xyzw"[k], so 0x3 compares x and y. Both sides are read at
        // index 0 without TempOf, which relies on r0 ending the program in temporary 0.
        for (uint32_t k = 0; k < 4; ++k)
            if ((mask >> k) & 1)
                near(native.Temp[0][k], ref.Temp[0][k], std::string("r0.") + "xyzw"[k]);
        for (uint32_t o = 0; o < 4; ++o) {
            // The write masks must agree before values count. A channel written by one side alone
            // fails here, since the loop below looks only at channels the reference wrote.
            EXPECT_EQ(native.ColorMask[o], ref.ColorMask[o]) << what << " oC" << o;
            for (uint32_t k = 0; k < 4; ++k)
                if ((ref.ColorMask[o] >> k) & 1)
                    near(native.Color[o][k], ref.Color[o][k], "oC" + std::to_string(o) + "." + "xyzw"[k]);
        }
        Delete(1);
    }
};

// The seed comes in with the generator, so a failing round can be repeated. Adding or moving a
// draw changes every value drawn after it.
psi::Inputs RandomInputs(std::mt19937& rng, float low, float high) {
    std::uniform_real_distribution<float> value(low, high);
    psi::Inputs in{};
    // Dividing by |low| + |high| keeps the magnitude within [0, 1]. For the range 0.1 to 3.0 the
    // results lie between 0.1 / 3.1 = 0.032 and 3.0 / 3.1 = 0.968, so RCP, RSQ and LOG of an input
    // stay away from zero.
    for (auto& vv : in.V)
        for (float& x : vv)
            x = std::fabs(value(rng)) / (std::fabs(high) + std::fabs(low)); // colours lie in [0, 1]
    // Constants keep the sign and the full range of the draw, unlike the inputs above.
    for (auto& cc : in.C)
        for (float& x : cc)
            x = value(rng);
    return in;
}

// The selector word of SWZ: per channel a byte, 0-3 a component, 4 zero, 5 one, +16 negated.
uint32_t SwzWord(uint8_t x, uint8_t y, uint8_t z, uint8_t w) {
    // SwzWord(4, 5, 21, 16) gives 0x10150504, x in the lowest byte. Only w needs the cast: a
    // uint8_t is promoted to int, and a byte of 128 or more shifted by 24 would not fit a signed
    // int.
    return x | y << 8 | z << 16 | static_cast<uint32_t>(w) << 24;
}

// The expected number is what CreatePs returns, 0 for an accepted program and 1 for a refused one.
// These are whole compiles, so a refusal can come from any step of the create.
TEST_F(PsSeriesTest, ChecksAcceptOrRefuse) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t expected;
    };
    // SIN and COS want one component repeated: "y" stands for yyyy and passes, "xyxy" names two
    // and is refused. SWZ carries its selector word as a raw token behind the source, where 5 is
    // the highest plain selector and 6 is refused.
    const Case cases[] = {
        {"RCP", Stream(2, 0).op(RCP, dr(0), {c(0).s("x")}).end(), 0},
        {"RCP into a sampler-reading form", Stream(2, 0).op(RCP, dr(0), {s(0)}).end(), 1},
        {"RSQ oC0", Stream(2, 0).op(RSQ, doC(0), {c(0).s("x")}).end(), 0},
        {"EXP LOG", Stream(2, 0).op(EXP, dr(0), {c(0).s("x")}).op(LOG, dr(1), {c(0).s("y")}).end(), 0},
        {"DCL v1", Stream(2, 0).dcl(kDclPlain, dv(1)).op(MOV, dr(0), {v(1)}).end(), 0},
        {"DCL t7", Stream(2, 0).dcl(kDclPlain, dt(7)).op(MOV, dr(0), {c(0)}).end(), 0},
        {"DCL s15", Stream(2, 0).dcl(DclSampler(2), ds(15)).op(MOV, dr(0), {c(0)}).end(), 0},
        {"SINCOS", Stream(2, 0).op(SINCOS, dr(0).m("xy"), {c(0).s("w"), c(1), c(2)}).end(), 0},
        {"DP2ADD", Stream(2, 0).op(DP2ADD, dr(0), {c(0), c(1), c(2).s("x")}).end(), 0},
        {"BEM", Stream(1, 4).op(BEM, dr(1).m("xy"), {c(0), c(1)}).end(), 0},
        {"0x62", Stream(2, 0).op(OP62, dr(0), {c(0), c(1), c(2)}).end(), 0},
        {"SIN of a replicate", Stream(2, 0).op(SIN, dr(0), {c(4).s("y"), c(2), c(3)}).end(), 0},
        {"COS of a swizzle that is no replicate", Stream(2, 0).op(COS, dr(0), {c(4).s("xyxy"), c(2), c(3)}).end(), 1},
        {"SWZ", Stream(2, 0).op(SWZ, dr(0), {c(4)}).raw(SwzWord(0, 1, 2, 3)).end(), 0},
        {"SWZ with a selector past one", Stream(2, 0).op(SWZ, dr(0), {c(4)}).raw(SwzWord(6, 1, 2, 3)).end(), 1},
    };
    // Handle 1 serves all the cases, so an accepted program is deleted before the next create. A
    // refused one leaves nothing to delete.
    for (const Case& k : cases) {
        EXPECT_EQ(CreatePs(1, k.tokens), k.expected) << k.what;
        if (k.expected == 0)
            Delete(1);
    }
}

TEST_F(PsSeriesTest, DeclarationsRecordMasksAndSamplerTypes) {
    ASSERT_EQ(CreatePs(1, Stream(2, 0)
                              .dcl(kDclPlain, dt(0).m("xyz"))
                              .dcl(kDclPlain, dt(3).m("xy"))
                              .dcl(kDclPlain, dt(5).m("x"))
                              .dcl(DclSampler(3), ds(2))
                              .dcl(DclSampler(2), ds(0))
                              .op(MOV, dr(0), {c(0)})
                              .end()),
              0u);
    const PS_COMPILE_STATE* state = PsState(1);
    ASSERT_NE(state, nullptr);
    // The second entry counts the declared components: 3 for t0.xyz, 2 for t3.xy and 1 for t5.x.
    // The first holds the xyz mask, 0x7, for t0.
    EXPECT_EQ(state->TexcoordInput[0][0], 0x7);
    EXPECT_EQ(state->TexcoordInput[0][1], 3);
    EXPECT_EQ(state->TexcoordInput[3][1], 2);
    EXPECT_EQ(state->TexcoordInput[5][1], 1);
    // One more than the highest declared index, not the number of declarations: t0, t3 and t5 give
    // 6.
    EXPECT_EQ(state->DeclaredTexcoords, 6);
    EXPECT_EQ(state->SamplerType[2], 3);
    EXPECT_EQ(state->SamplerType[0], 2);
    // Again the highest index plus one, here from s2. The later declaration of s0 must not lower
    // it.
    EXPECT_EQ(state->HighestSampler, 3);
    Delete(1);
    // Beyond the adapter's counts (8 coordinates, 16 samplers) and inputs past v1: refused.
    EXPECT_EQ(CreatePs(2, Stream(2, 0).dcl(kDclPlain, dv(2)).op(MOV, dr(0), {c(0)}).end()), 1u);
    // With four samplers s3 is the last one, so s4 is refused although the same declaration would
    // pass under the 16 of before.
    limits_[1] = 4;
    EXPECT_EQ(CreatePs(3, Stream(2, 0).dcl(DclSampler(2), ds(4)).op(MOV, dr(0), {c(0)}).end()), 1u);
}

TEST_F(PsSeriesTest, RecordsOfTheOneSourceRowsAndTheDotForms) {
    struct Shape {
        const char* what;
        std::vector<uint32_t> tokens;
        std::vector<std::string> listing;
    };
    // 1 / -x equals -(1 / x), so RCP can negate its result: for x = 4 both give -0.25. An
    // exponential has no such rule, 2^-y is not -(2^y), so the negated operand has to be computed
    // into a temporary first.
    const Shape shapes[] = {
        {"RCP moves a negation to the result",
         Stream(2, 0).op(RCP, dr(0), {c(0).s("x").neg()}).end(),
         {"rcp r0.rgba_neg, c0.rrrr"}},
        {"RCP of an input reads a kept copy",
         Stream(2, 0).op(RCP, dr(0), {v(0).s("x")}).end(),
         {"mov r1.rgba, v0", "rcp r0.rgba, r1.rrrr"}},
        {"EXP of a negated source goes through a product with one",
         Stream(2, 0).op(EXP, dr(0), {c(0).s("y").neg()}).end(),
         {"mul r1.r, -c0.gggg, one.aaaa", "exp r0.rgba, r1.rrrr"}},
        {"LOG", Stream(2, 0).op(LOG, dr(0).m("x"), {c(0).s("z")}).end(), {"log r0.r, c0.bbbb"}},
        // Constants print with their native slot, which the link assigns (0 until then).
        {"the driver's three-source rows",
         Stream(2, 0).op(MOV, dr(1), {c(1)}).op(OP63, dr(0), {c(0), r(1), c(2)}).end(),
         {"mov r1.rgba, c0", "op26 r0.rgba, c0, r1, c0"}},
    };
    // The whole listing is compared, so an extra record fails as surely as a wrong one.
    for (const Shape& s : shapes) {
        ASSERT_EQ(CreatePs(1, s.tokens), 0u) << s.what;
        EXPECT_EQ(PsListing(1), s.listing) << s.what;
        Delete(1);
    }
    // DP2ADD and BEM: one record of opcode 11; BEM names the bump matrix of its stage (r1: constant 5).
    ASSERT_EQ(CreatePs(1, Stream(2, 0).op(DP2ADD, dr(0), {c(0), c(1), c(2).s("x")}).end()), 0u);
    ASSERT_EQ(RecordCount(1), 1u);
    EXPECT_EQ(GetPsField(Records(1)[0].Instr, PS_OPCODE), NPS_DP2ADD);
    EXPECT_NE(Records(1)[0].Flags2 & PS_IR2_DOT_PRODUCT, 0u);
    Delete(1);
    ASSERT_EQ(CreatePs(1, Stream(1, 4).op(BEM, dr(1).m("xy"), {c(0), c(1)}).end()), 0u);
    ASSERT_GE(RecordCount(1), 1u);
    const SHADER_IR_RECORD& bem = Records(1)[0];
    EXPECT_EQ(GetPsField(bem.Instr, PS_OPCODE), NPS_DP2ADD);
    EXPECT_EQ(bem.Src[1].Kind, PS_KIND_DRIVER_CONSTANT);
    // Stage n has its matrix at driver constant 40 + n + 4, and the destination r1 picks stage 1,
    // hence 45. BemMatchesTheReference fills that same entry.
    EXPECT_EQ(bem.Src[1].Number, 40u + 1u + 4u);
    Delete(1);
    // SINCOS writes eight records; SIN four more around it and a final move.
    ASSERT_EQ(CreatePs(1, Stream(2, 0).op(SINCOS, dr(0).m("xy"), {c(0).s("w"), c(1), c(2)}).end()), 0u);
    EXPECT_EQ(RecordCount(1), 8u);
    Delete(1);
    ASSERT_EQ(CreatePs(1, Stream(2, 0).op(SIN, dr(0), {c(4).s("x"), c(2), c(3)}).end()), 0u);
    EXPECT_EQ(RecordCount(1), 13u);
    Delete(1);
}

TEST_F(PsSeriesTest, OneSourceRowsMatchTheReference) {
    std::mt19937 rng(61);
    for (int round = 0; round < 10; ++round) {
        psi::Inputs in = RandomInputs(rng, 0.1f, 3.0f);
        // c5 brings in the signs that the positive range of the other constants leaves out. Its x
        // runs from -0.7 to -1.6 and is negated for RCP. EXP takes x as it is and z negated, which
        // gives 2^2.5, about 5.66.
        in.C[5] = {-0.7f - 0.1f * round, 1.3f, -2.5f, 0.25f};
        // The second RCP program reads v0 again after the reciprocal, so a kept copy that
        // disturbed the input would show in oC1. Where a program writes part of oC1, Compare
        // checks the write mask as well.
        const struct {
            const char* what;
            Stream stream;
        } programs[] = {
            {"RCP", Stream(2, 0).op(RCP, dr(0), {c(0).s("y")}).op(RCP, doC(1).m("xz"), {c(5).s("x").neg()})},
            {"RCP of an input, then the input again",
             Stream(2, 0).op(RCP, dr(0), {v(0).s("z")}).op(ADD, doC(1), {v(0), c(2)})},
            {"RSQ", Stream(2, 0).op(RSQ, dr(0), {c(1).s("w")}).op(RSQ, doC(1).m("y"), {v(1).s("x")})},
            {"EXP", Stream(2, 0).op(EXP, dr(0), {c(5).s("x")}).op(EXP, doC(1), {c(5).s("z").neg()})},
            {"LOG", Stream(2, 0).op(LOG, dr(0), {c(3).s("x")}).op(LOG, doC(1).m("w"), {v(2).s("y")})},
            {"DP2ADD", Stream(2, 0)
                           .op(DP2ADD, dr(0), {c(0), c(1).s("yxwz"), c(2).s("z")})
                           .op(DP2ADD, doC(1).m("y"), {c(5).neg(), c(3), c(4).s("x")})},
        };
        for (const auto& p : programs)
            Compare(p.stream.end(), in, std::string(p.what) + " round " + std::to_string(round), 0xF, 1e-4f);
    }
    // RSQ under the absolute-value patch: a negative operand reads as its magnitude.
    hal_.GamePatch[GAME_PATCH_2_LOW] |= kPatch2LRsqAbs;
    // RunPsReference gets only tokens and inputs and knows nothing of the patch, so the expected
    // value is written out here: 1 / sqrt(|-4|) = 0.5.
    psi::Inputs in{};
    in.C[5] = {-4.0f, 9.0f, 0, 0};
    const psi::Vec4 r0 = RunRecords(Stream(2, 0).op(RSQ, dr(0), {c(5).s("x")}).end(), in, 0, "RSQ |x|");
    // RSQ gives one scalar, and the full write mask must repeat it in all four channels.
    for (float x : r0)
        EXPECT_NEAR(x, 0.5f, 1e-6f);
}

TEST_F(PsSeriesTest, SinCosMatchesTheReferenceOverMinusPiToPi) {
    psi::Inputs in{};
    in.C[1] = kSinCos1;
    in.C[2] = kSinCos2;
    // 33 angles in steps of pi / 16, both ends included, with k = 16 at zero.
    for (int k = 0; k <= 32; ++k) {
        const float angle = -std::numbers::pi_v<float> + k * (2.0f * std::numbers::pi_v<float> / 32.0f);
        // The angle sits in w, and the other components hold unrelated numbers so that a wrong
        // selector gives a visibly wrong sine.
        in.C[0] = {0.3f, -0.2f, 0.1f, angle};
        // The series is accurate to about 2e-3 at the ends of the range.
        Compare(Stream(2, 0).op(MOV, dr(0), {c(3)}).op(SINCOS, dr(0).m("xy"), {c(0).s("w"), c(1), c(2)}).end(), in,
                "sincos " + std::to_string(angle), 0x3, 3e-3f);
    }
}

// Saturation clamps both results to [0, 1]. At k = 1 the angle is -3 pi / 4, sine and cosine are
// both about -0.707, and both channels have to read 0.
TEST_F(PsSeriesTest, SaturatedSinCosMatchesTheReference) {
    psi::Inputs in{};
    in.C[1] = kSinCos1;
    in.C[2] = kSinCos2;
    for (int k = 0; k <= 8; ++k) {
        const float angle = -std::numbers::pi_v<float> + k * (2.0f * std::numbers::pi_v<float> / 8.0f);
        in.C[0] = {0.3f, -0.2f, 0.1f, angle};
        Compare(Stream(2, 0).op(MOV, dr(0), {c(3)}).op(SINCOS, dr(0).m("xy").sat(), {c(0).s("w"), c(1), c(2)}).end(),
                in, "sincos_sat " + std::to_string(angle), 0x3, 3e-3f);
    }
}

TEST_F(PsSeriesTest, SinAndCosOfProgramsFromTextReduceTheirAngle) {
    psi::Inputs in{};
    in.C[0] = kTextC0;
    in.C[1] = kTextC1;
    in.C[2] = kSinCos1;
    in.C[3] = kSinCos2;
    std::mt19937 rng(5);
    // The range reaches past three periods on either side. An angle of 7 has to come down to 7 - 2
    // pi = 0.717 before the series can give sin 7 = 0.657.
    std::uniform_real_distribution<float> angle(-20.0f, 20.0f);
    for (int round = 0; round < 16; ++round) {
        const float x = angle(rng);
        in.C[4] = {0, x, 0, 0};
        const psi::Vec4 sn = RunRecords(Stream(2, 0).op(SIN, dr(0), {c(4).s("y"), c(2), c(3)}).end(), in, 0, "sin");
        const psi::Vec4 cs =
            RunRecords(Stream(2, 0).op(COS, dr(0).m("xz"), {c(4).s("y"), c(2), c(3)}).end(), in, 0, "cos");
        // SIN writes the sine to all four channels. COS above writes x and z only, so just those
        // two are looked at.
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(sn[k], std::sin(x), 3e-3f) << x;
        EXPECT_NEAR(cs[0], std::cos(x), 3e-3f) << x;
        EXPECT_NEAR(cs[2], std::cos(x), 3e-3f) << x;
    }
}

TEST_F(PsSeriesTest, SwzPicksComponentsConstantsAndNegations) {
    psi::Inputs in{};
    // SWZ names c4 alone in its tokens, yet its selectors 4 and 5 ask for zero and one. c0 is
    // filled with the vector that holds both.
    in.C[0] = kTextC0;
    in.C[4] = {1.5f, -2.0f, 3.25f, 7.0f};
    const struct {
        uint32_t word;
        psi::Vec4 expected;
    } cases[] = {
        {SwzWord(3, 2, 1, 0), {7.0f, 3.25f, -2.0f, 1.5f}},
        {SwzWord(4, 5, 16 + 5, 16 + 0), {0.0f, 1.0f, -1.0f, -1.5f}},
        {SwzWord(16 + 1, 0, 4, 2), {2.0f, 1.5f, 0.0f, 3.25f}},
    };
    // The values are copied or negated but not computed, so they are compared exactly. In the
    // second case 21 is one negated, -1, and 16 is x negated, -1.5.
    for (const auto& k : cases) {
        const psi::Vec4 r0 = RunRecords(Stream(2, 0).op(SWZ, dr(0), {c(4)}).raw(k.word).end(), in, 0, "swz");
        for (uint32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(r0[ch], k.expected[ch]) << std::hex << k.word << " " << ch;
    }
}

TEST_F(PsSeriesTest, TheLoweringsTwoEmittersWriteOneRecordEach) {
    // No row holds them: two rows of a table copy stand in for the lowering that calls them.
    for (uint32_t k = 0; k < SHADER_OPCODE_ROWS; ++k)
        table_[k] = SHADER_OPCODE_TABLE[k];
    // The rows are changed in the fixture's copy after the loop has filled it, so
    // SHADER_OPCODE_TABLE stays as it is for the other tests.
    table_[OP62].pfnEmitPs = EmitPsTernary11;
    table_[OP64].pfnEmitPs = EmitPsSrgbToLinear;
    // The compile finds its emitters through this pointer, so it has to be set before CreatePs.
    context_.opcodeTable = table_.data();
    ASSERT_EQ(CreatePs(1, Stream(2, 0)
                              .op(MOV, dr(1), {c(1)})
                              .op(OP62, dr(0).m("xy"), {r(1).s("yxyx"), c(2), r(1).s("xyyx")})
                              .op(OP64, doC(0), {r(1), c(0), c(0)})
                              .end()),
              0u);
    // Swizzles print in slot order B, G, R, A; source 2 is filled by B and R (G takes R's selector, A takes B's).
    EXPECT_EQ(PsListing(1),
              (std::vector<std::string>{"mov r1.rgba, c0", "dp2a r0.rg, r1.grgr, c0, r1.grrg", "srgb oC.rgba, r1"}));
    int32_t handle = 1;
    DeletePixelShader(&hal_, &handle);
}

// BEM adds the bump matrix times source 1 to source 0, as TEXBEM moves its coordinate.
TEST_F(PsSeriesTest, BemMatchesTheReference) {
    std::mt19937 rng(9);
    for (int round = 0; round < 6; ++round) {
        psi::Inputs in = RandomInputs(rng, -1.0f, 1.0f);
        in.BumpMatrix[1] = {0.5f, -0.25f, 0.75f, 1.5f};
        // The reference reads BumpMatrix[1] while the records read driver constant 45, so the same
        // matrix is stored in both places.
        in.DriverConstant[40 + 1 + 4] = in.BumpMatrix[1];
        // Compare looks at r0 only, so r1 is moved there at the end. The first move gives r1 its z
        // and w, which BEM does not write.
        Compare(Stream(1, 4).op(MOV, dr(1), {c(7)}).op(BEM, dr(1).m("xy"), {c(0), c(1)}).op(MOV, dr(0), {r(1)}).end(),
                in, "bem round " + std::to_string(round), 0x3, 1e-5f);
    }
}

} // namespace
} // namespace orx_test::ps_series_test
