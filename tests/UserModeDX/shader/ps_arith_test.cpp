// The driver's own pixel columns of the arithmetic and declaration rows, on the real opcode table: which
// instructions each version accepts, the records the folds and expansions write, and (numerically, against
// the Direct3D reference) that what they write computes what the instruction means.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test::ps_arith_test {
namespace {

using namespace orx_test::ps;

// Index into limits_ of the entry that bounds the register number of a DEF. The tests set it to
// 32, where c31 is accepted and c32 refused, and to 7, where even c7 is refused.
constexpr uint32_t kCapsConstants = 10;
// Opcode numbers as they stand in the low bits of an instruction token. 0x10 to 0x24 are
// Direct3D's own; 0x66, 0x67 and 0x6B belong to the driver, and the dialect test writes the same
// three as raw words.
constexpr uint32_t LIT = 0x10, DST = 0x11, POW = 0x20, CRS = 0x21, SGN = 0x22, NRM = 0x24, DPH = 0x66, FLR = 0x67,
                   SLT_FRAGMENT = 0x6B;

// Shared state of these tests is one context and one set of adapter limits. Most tests create a
// shader under handle 1, run its records, and delete it so that the next program can take the same
// handle.
class PsArithTest : public PixelTest {
protected:
    // The base set-up runs first, so the real opcode table and the limit of 32 constants have the
    // last word over whatever it put there.
    void SetUp() override {
        PixelTest::SetUp();
        context_.opcodeTable = SHADER_OPCODE_TABLE;
        limits_[kCapsConstants] = 32;
    }

    // Compiles, runs the reference and the records, and compares r0 (and r1 when used) within tolerance.
    void Compare(const std::vector<uint32_t>& tokens, const psi::Inputs& in, const std::string& what,
                 float tolerance = 1e-5f) {
        // CreatePs returns 0 for an accepted program. The reference run below interprets the
        // tokens themselves, while the second run executes the records this call produced, so a
        // difference between them comes from the compilation.
        ASSERT_EQ(CreatePs(1, tokens), 0u) << what;
        psi::Outputs ref, native;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(tokens, in, &ref, &error)) << what << ": " << error;
        ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << what << ": " << error;
        for (uint32_t rn : {0u, 1u}) {
            // A zero entry is taken to mean that the program does not use this temporary. That is
            // how a program writing only r0 passes without a comparison of r1.
            if (PsState(1)->Renumber[rn][1] == 0)
                continue;
            // The records use the compiler's numbering, the reference the token numbering. Native
            // results are therefore indexed with tn and reference results with rn; using one index
            // for both would compare unrelated registers.
            const uint32_t tn = TempOf(1, rn);
            // The margin grows with the expected value: a reference of 3 with the default
            // tolerance allows 1e-5 * (1 + 3) = 4e-5, while a reference of 0 still allows 1e-5.
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_NEAR(native.Temp[tn][k], ref.Temp[rn][k], tolerance * (1.0f + std::fabs(ref.Temp[rn][k])))
                    << what << " r" << rn << "."
                    << "xyzw"[k];
        }
        // Deletion takes the handle by address, so it needs a variable. Without it the next
        // program in the caller's loop would be created under a handle that is still in use.
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
};

// Draws from the caller's generator and advances it, so each call gives new values while the fixed
// seeds keep a run repeatable. The bounds apply directly to the constants; colours are folded to
// non-negative values and halved, so bounds of magnitude 2 or less keep them within 0 to 1.
psi::Inputs RandomInputs(std::mt19937& rng, float low = -2.0f, float high = 2.0f) {
    std::uniform_real_distribution<float> value(low, high);
    // Value initialisation zeroes whatever the two loops below do not fill.
    psi::Inputs in{};
    for (auto& vv : in.V)
        for (float& x : vv)
            x = std::fabs(value(rng)) / 2.0f; // interpolated colours lie in [0, 1]
    // Constants keep their sign, unlike the colours. Tests that need positive operands, such as a
    // power or a length to divide by, pass a positive lower bound.
    for (auto& cc : in.C)
        for (float& x : cc)
            x = value(rng);
    return in;
}

// Only the result of the create call matters here: 0 for accepted, 1 for refused. What the
// accepted programs compute is checked by the numerical tests further down.
TEST_F(PsArithTest, ChecksAcceptOrRefusePerVersion) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t expected;
    };
    // The matrix rows turn on which registers the expansion touches. M3x3 with matrix r1 reads r1,
    // r2 and r3, so destination r2 is refused and r4 accepted. M4x4 with matrix c29 needs c29 to
    // c32, one past the last constant. A matrix operand may not carry a swizzle. NRM and CRS may
    // not write a register they read, whichever source it is, so each has refused rows and one
    // accepted row that differs only in its registers.
    const Case cases[] = {
        {"MOV r0, c0", Stream(2, 0).op(MOV, dr(0), {c(0)}).end(), 0},
        {"MOV oC0, v0", Stream(2, 0).op(MOV, doC(0), {v(0)}).end(), 0},
        {"ADD r0, r1, c0 after a def", Stream(2, 0).def(dc(0), 1, 2, 3, 4).op(ADD, dr(0), {c(0), c(0)}).end(), 0},
        {"DEF c31", Stream(2, 0).def(dc(31), 1, 1, 1, 1).op(MOV, dr(0), {c(31)}).end(), 0},
        {"DEF c32", Stream(2, 0).def(dc(32), 1, 1, 1, 1).op(MOV, dr(0), {c(0)}).end(), 1},
        {"DP3 r0 in 1.4", Stream(1, 4).op(DP3, dr(0), {c(0), c(1)}).end(), 0},
        {"DP3 oC0 in 2.0", Stream(2, 0).op(DP3, doC(0), {c(0), c(1)}).end(), 1},
        {"LIT", Stream(2, 0).op(LIT, dr(0), {c(0)}).end(), 0},
        {"DST", Stream(2, 0).op(DST, dr(0), {c(0), c(1)}).end(), 0},
        {"SLT", Stream(2, 0).op(SLT, dr(0), {c(0), c(1)}).end(), 1},
        {"SGN", Stream(2, 0).op(SGN, dr(0), {c(0)}).end(), 1},
        {"MIN", Stream(2, 0).op(MIN, dr(0), {c(0), c(1)}).end(), 0},
        {"CND in 1.4", Stream(1, 4).op(CND, dr(0), {c(0), c(1), c(2)}).end(), 0},
        {"ABS", Stream(2, 0).op(ABS, dr(0), {c(0)}).end(), 0},
        {"M3x3 r2, r0, r1 writes a row it reads",
         Stream(2, 0)
             .op(MOV, dr(0), {c(0)})
             .op(MOV, dr(1), {c(1)})
             .op(MOV, dr(2), {c(2)})
             .op(MOV, dr(3), {c(3)})
             .op(M3x3, dr(2), {r(0), r(1)})
             .end(),
         1},
        {"M3x3 r4, r0, r1",
         Stream(2, 0)
             .op(MOV, dr(0), {c(0)})
             .op(MOV, dr(1), {c(1)})
             .op(MOV, dr(2), {c(2)})
             .op(MOV, dr(3), {c(3)})
             .op(M3x3, dr(4), {r(0), r(1)})
             .end(),
         0},
        {"M4x4 r0, r0, c0", Stream(2, 0).op(MOV, dr(0), {c(8)}).op(M4x4, dr(0), {r(0), c(0)}).end(), 1},
        {"M4x4 r1, r0, c0", Stream(2, 0).op(MOV, dr(0), {c(8)}).op(M4x4, dr(1), {r(0), c(0)}).end(), 0},
        {"M4x4 with rows past c31", Stream(2, 0).op(M4x4, dr(1), {c(8), c(29)}).end(), 1},
        {"M4x4 with a swizzled matrix", Stream(2, 0).op(M4x4, dr(1), {c(8), c(0).s("yxzw")}).end(), 1},
        {"NRM r0, r0", Stream(2, 0).op(MOV, dr(0), {c(0)}).op(NRM, dr(0), {r(0)}).end(), 1},
        {"NRM r1, r0", Stream(2, 0).op(MOV, dr(0), {c(0)}).op(NRM, dr(1), {r(0)}).end(), 0},
        {"CRS r0, r0, c1", Stream(2, 0).op(MOV, dr(0), {c(0)}).op(CRS, dr(0).m("xyz"), {r(0), c(1)}).end(), 1},
        {"CRS r1, c0, r1", Stream(2, 0).op(MOV, dr(1), {c(0)}).op(CRS, dr(1).m("xyz"), {c(0), r(1)}).end(), 1},
        {"CRS r1, r0, c1", Stream(2, 0).op(MOV, dr(0), {c(0)}).op(CRS, dr(1).m("xyz"), {r(0), c(1)}).end(), 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(CreatePs(1, k.tokens), k.expected) << k.what;
        // Handle 1 serves all cases. An accepted shader has to be deleted before the next create,
        // while a refused case goes straight on to the next one.
        if (k.expected == 0) {
            int32_t handle = 1;
            DeletePixelShader(&hal_, &handle);
        }
    }
}

// The folds can only replace a constant whose value is known at compile time, so the check of a
// DEF has to leave its four values and a mark in the compile state.
TEST_F(PsArithTest, DefChecksStoreTheValuesForTheFolds) {
    // The components differ from each other, so values stored in the wrong order would fail the
    // comparisons below.
    ASSERT_EQ(CreatePs(1, Stream(2, 0).def(dc(7), 1.5f, -2, 0, 4).op(MOV, dr(0), {c(7)}).end()), 0u);
    const PS_COMPILE_STATE* state = PsState(1);
    // An ASSERT, because the lines below read through the pointer.
    ASSERT_NE(state, nullptr);
    // Masked with the flag, so other bits in the same word cannot disturb the comparison.
    EXPECT_EQ(state->ConstKind[7] & PS_CONST_DEFINED, PS_CONST_DEFINED);
    EXPECT_EQ(state->ConstValues[7][0], 1.5f);
    EXPECT_EQ(state->ConstValues[7][1], -2.0f);
    EXPECT_EQ(state->ConstValues[7][3], 4.0f);
    // The neighbour c6 has no DEF and must stay unmarked; otherwise a fold could use values that
    // no program gave.
    EXPECT_EQ(state->ConstKind[6] & PS_CONST_DEFINED, 0u);
    // An adapter with fewer constants refuses a DEF beyond them.
    limits_[kCapsConstants] = 7;
    // With a limit of 7 the valid registers are c0 to c6, so the DEF of c7 that passed above now
    // fails. The limit is therefore consulted at each create. Handle 2 is used because shader 1
    // still exists.
    EXPECT_EQ(CreatePs(2, Stream(2, 0).def(dc(7), 1, 1, 1, 1).op(MOV, dr(0), {c(0)}).end()), 1u);
}

// The records of one instruction after DEFs, as text. Constants print with their native slot, which the
// link assigns later (0 until then); the sign modifier is the engine's bias with doubling.
struct Shape {
    const char* what;
    std::vector<uint32_t> tokens;
    // One string per record, in order. The whole list is compared, so a surplus record fails as
    // surely as a wrong one.
    std::vector<std::string> listing;
};

TEST_F(PsArithTest, FoldsAndExpansionsWriteTheseRecords) {
    // Two rows are worth working through. In the MAD row the factors are 2 and v0 and the addend
    // is -1; for v0 = 0.75 that is 2 * 0.75 - 1 = 0.5, the same as bias and doubling, (0.75 - 0.5)
    // * 2. In the DP3 row the constant is (0, 1, 0, 5): the product leaves only the green channel,
    // and the 5 in w has no effect because DP3 reads three components.
    const Shape shapes[] = {
        {"MOV of DEF 1.0 reads the built-in one",
         Stream(2, 0).def(dc(0), 1, 1, 1, 1).op(MOV, dr(0), {c(0)}).end(),
         {"mov r0.rgba, one.aaaa"}},
        {"MOV of DEF 0.0 reads the built-in zero",
         Stream(2, 0).def(dc(0), 0, 0, 0, 0).op(MOV, dr(0), {c(0)}).end(),
         {"mov r0.rgba, zero.aaaa"}},
        {"ADD of the same operand twice is a doubled move",
         Stream(2, 0).op(ADD, dr(0), {v(0), v(0)}).end(),
         {"mov r0.rgba, v0_x2"}},
        {"MUL by DEF 2.0 in 2.0 is a shift",
         Stream(2, 0).def(dc(2), 2, 2, 2, 2).op(MUL, dr(0), {v(0), c(2)}).end(),
         {"mov_x2 r0.rgba, v0"}},
        {"MUL by DEF 2.0 in 1.4 stays a MUL",
         Stream(1, 4).def(dc(2), 1, 1, 1, 1).op(MUL, dr(0), {v(0), c(2)}).end(),
         {"mul r0.rgba, v0, c0"}},
        {"MAD 2x - 1 is the sign modifier",
         Stream(2, 0).def(dc(0), 2, 2, 2, 2).def(dc(1), -1, -1, -1, -1).op(MAD, dr(0), {c(0), v(0), c(1)}).end(),
         {"mov r0.rgba, v0_bias_x2"}},
        {"DP3 with the unit y axis is a replicated component",
         Stream(2, 0).def(dc(0), 0, 1, 0, 5).op(DP3, dr(0), {c(0), v(0)}).end(),
         {"mov r0.rgba, v0.gggg"}},
    };
    for (const Shape& s : shapes) {
        // Stops the test at a refused program, since the listing below needs a compiled shader.
        ASSERT_EQ(CreatePs(1, s.tokens), 0u) << s.what;
        EXPECT_EQ(PsListing(1), s.listing) << s.what;
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
}

// The result shift is an exponent: shl(3) means x8 and shl(2) means x4. Turning x + x into a move
// needs one more doubling, so x8 would become x16, which has no encoding here, while x4 becomes x8
// and still fits.
TEST_F(PsArithTest, ShiftFoldsThatWouldLeaveTheRangeAreNotApplied) {
    // ADD of the same negated operand with a x8 result: raising the shift would leave the range.
    ASSERT_EQ(CreatePs(1, Stream(1, 4).op(ADD, dr(0).shl(3), {c(1).neg(), c(1).neg()}).end()), 0u);
    // One record in both cases, so the opcode of record 0 alone tells whether the fold took place.
    ASSERT_EQ(RecordCount(1), 1u);
    EXPECT_EQ(GetPsField(Records(1)[0].Instr, PS_OPCODE), NPS_ADD);
    // With x4 it folds into a move with x8.
    ASSERT_EQ(CreatePs(2, Stream(1, 4).op(ADD, dr(0).shl(2), {c(1).neg(), c(1).neg()}).end()), 0u);
    // The first shader is still alive under handle 1, hence the second handle.
    ASSERT_EQ(RecordCount(2), 1u);
    EXPECT_EQ(GetPsField(Records(2)[0].Instr, PS_OPCODE), NPS_MOV);
}

// Each program runs with fresh inputs in each round, and Compare checks it against the reference.
// The fixed seed makes a failing label and round reproducible.
TEST_F(PsArithTest, ArithmeticMatchesTheReference) {
    std::mt19937 rng(44);
    struct Program {
        const char* what;
        // Holds the unfinished stream; end() is called only when the tokens are handed to Compare.
        Stream stream;
    };
    // Twelve rounds take round % 4 through the four channels three times, so the 0.5 edge set
    // below falls on each channel with three sets of random values.
    for (int round = 0; round < 12; ++round) {
        // modifier(6) is the Direct3D complement, 1 - x. Rows with partial masks such as xz or yw
        // check the write mask along with the arithmetic. Rows that use both r0 and r1 put two
        // instructions into one compile, so they also cover the renumbering of temporaries.
        const Program programs[] = {
            {"SUB", Stream(2, 0).op(SUB, dr(0), {c(0), c(1).s("yzxw")}).op(MOV, dr(1), {c(4)})},
            {"SUB 1.4 complement", Stream(1, 4).op(SUB, dr(0), {c(0), c(1).modifier(6)}).op(ADD, dr(1), {c(2), c(3)})},
            {"MIN", Stream(2, 0).op(MIN, dr(0), {c(0), c(1)})},
            {"MAX", Stream(2, 0).op(MAX, dr(0), {c(0).neg(), c(1).s("wzyx")})},
            {"SGE", Stream(2, 0).op(SGE, dr(0), {c(0), c(1)})},
            {"CND around 0.5", Stream(1, 4).op(CND, dr(0), {c(0), c(1), c(2)})},
            {"ABS", Stream(2, 0).op(ABS, dr(0), {c(0).neg()})},
            {"FRC", Stream(2, 0).op(FRC, dr(0), {c(0)})},
            {"DP3 DP4", Stream(2, 0).op(DP3, dr(0), {c(0), c(1)}).op(DP4, dr(1), {c(2), c(3)})},
            {"MAD MUL masks",
             Stream(2, 0).op(MAD, dr(0).m("xz"), {c(0), c(1), c(2)}).op(MUL, dr(1).m("yw"), {c(3), c(4)})},
            {"folds of DEF constants", Stream(2, 0)
                                           .def(dc(8), 2, 2, 2, 2)
                                           .def(dc(9), -1, -1, -1, -1)
                                           .def(dc(10), 0.5f, 0.5f, 0.5f, 0.5f)
                                           .op(MAD, dr(0), {c(8), c(1), c(9)})
                                           .op(MUL, dr(1), {c(2), c(10)})},
            {"MUL by -1 and DP3 with the z axis", Stream(2, 0)
                                                      .def(dc(9), -1, -1, -1, -1)
                                                      .def(dc(11), 0, 0, 1, 0)
                                                      .op(MUL, dr(0), {c(2).s("wzyx"), c(9)})
                                                      .op(DP3, dr(1), {c(11), c(3).s("yxwz")})},
            {"MOV of an input drops a saturate it cannot need", Stream(2, 0).op(MOV, dr(0).sat(), {v(0)})},
            {"LRP", Stream(2, 0).op(LRP, dr(0), {c(0), c(1), c(2)}).op(LRP, dr(1), {c(3).neg(), c(4), c(5)})},
            {"LRP 1.4 with modifiers", Stream(1, 4).op(LRP, dr(0).m("xyz"), {c(0), c(1).modifier(6), c(2).neg()})},
            {"LRP towards DEF one half",
             Stream(2, 0).def(dc(10), 0.5f, 0.5f, 0.5f, 0.5f).op(LRP, dr(0).m("xyz"), {c(0), c(1), c(10)})},
            {"CMP", Stream(2, 0).op(CMP, dr(0), {c(0), c(1), c(2)}).op(CMP, dr(1).m("yw"), {c(3).neg(), c(4), c(5)})},
            {"CMP of DEF one and zero",
             Stream(2, 0).def(dc(12), 1, 1, 1, 1).def(dc(13), 0, 0, 0, 0).op(CMP, dr(0), {c(0), c(12), c(13)})},
        };
        for (const Program& p : programs) {
            // Bounds of -1 and 1 give constants of both signs, which SGE, CMP, ABS and the negated
            // operands need to reach both of their outcomes.
            psi::Inputs in = RandomInputs(rng, -1.0f, 1.0f);
            // The records read DEF constants from the constant file, where the driver uploads them.
            in.C[8] = {2, 2, 2, 2};
            // These values must stay equal to the DEFs in the programs above. A constant that is
            // not folded away is read from this file, so a mismatch would look like wrong
            // arithmetic. Programs without a DEF read only c0 to c5 and are not affected.
            in.C[9] = {-1, -1, -1, -1};
            in.C[10] = {0.5f, 0.5f, 0.5f, 0.5f};
            in.C[11] = {0, 0, 1, 0};
            in.C[12] = {1, 1, 1, 1};
            in.C[13] = {0, 0, 0, 0};
            // CND: straddle the 0.5 edge.
            in.C[0][round % 4] = 0.5f;
            // CND selects its second operand only above 0.5, so the channel set to exactly 0.5
            // must give the third. The label carries the round so that a failure names the inputs.
            Compare(p.stream.end(), in, std::string(p.what) + " round " + std::to_string(round));
        }
    }
}

// The Direct3D opcode SLT is refused in the acceptance test above; this one goes through the
// driver's own opcode 0x6B.
TEST_F(PsArithTest, FragmentSltMatchesItsMeaning) {
    // The fragment-program SLT has no Direct3D token form: its two records are checked against its meaning.
    std::mt19937 rng(7);
    for (int round = 0; round < 10; ++round) {
        psi::Inputs in = RandomInputs(rng);
        // Random floats would hardly ever be equal, so one channel per round is made equal on
        // purpose. It tells "less than" from "less or equal".
        in.C[1][round % 4] = in.C[0][round % 4]; // equal channels give 0
        const auto tokens = Stream(2, 0).op(SLT_FRAGMENT, dr(0), {c(0), c(1)}).end();
        ASSERT_EQ(CreatePs(1, tokens), 0u);
        psi::Outputs native;
        std::string error;
        ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << error;
        // Compared exactly, because the result is a selected 1 or 0 and has no rounding to allow
        // for.
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(native.Temp[TempOf(1, 0)][k], in.C[0][k] < in.C[1][k] ? 1.0f : 0.0f) << round << " " << k;
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
}

// Chains a matrix product into a normalisation, so the second expansion works on what the first
// one left in r0, including the w that the product does not write.
TEST_F(PsArithTest, MatrixProductsAndNormalisationMatchTheirMeaning) {
    // No reference form: the records are compared with the products and the normalisation computed here.
    std::mt19937 rng(3);
    for (int round = 0; round < 8; ++round) {
        // All inputs are at least 0.25, so each dot product of four terms is at least 4 * 0.0625 =
        // 0.25 and the length at least about 0.43. The division by the length below can never meet
        // zero.
        psi::Inputs in = RandomInputs(rng, 0.25f, 2.0f);
        const bool xLess = round % 2 == 1; // NRM with a mask without x keeps x (decision in the design notes)
        // r0 and r1 are filled first so that untouched channels have a known value: r0.w keeps
        // c20.w because M4x3 writes xyz, and r1.x keeps c21.x in the rounds where NRM has the mask
        // yzw.
        const auto tokens = Stream(2, 0)
                                .op(MOV, dr(0), {c(20)})
                                .op(M4x3, dr(0).m("xyz"), {c(8), c(0)})
                                .op(MOV, dr(1), {c(21)})
                                .op(NRM, xLess ? dr(1).m("yzw") : dr(1), {r(0)})
                                .op(MOV, doC(1), {r(1)}) // temporaries other than r0 end with the program
                                .end();
        ASSERT_EQ(CreatePs(1, tokens), 0u);
        psi::Outputs native;
        std::string error;
        ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << error;
        float m[3]{};
        // The vector is c8 and the matrix rows are c0, c1 and c2; each result component is the
        // four-component dot product of the vector with one row.
        for (uint32_t row = 0; row < 3; ++row)
            for (uint32_t k = 0; k < 4; ++k)
                m[row] += in.C[8][k] * in.C[row][k];
        const psi::Vec4& r0 = native.Temp[TempOf(1, 0)];
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(r0[k], m[k], 1e-4f * (1 + std::fabs(m[k]))) << round << " row " << k;
        // Exact, since w is only copied from c20 by the first MOV.
        EXPECT_EQ(r0[3], in.C[20][3]) << "M4x3 leaves w";
        const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // r1 is read through colour output 1, because its own register may no longer hold it at
        // the end of the program.
        const psi::Vec4& r1 = native.Color[1];
        const float w = in.C[20][3];
        // The length comes from x, y and z alone, but the scaling applies to all four channels, so
        // w is expected as w / length and not as its old value.
        const float expected[4] = {xLess ? in.C[21][0] : m[0] / length, m[1] / length, m[2] / length, w / length};
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(r1[k], expected[k], 1e-3f * (1 + std::fabs(expected[k]))) << round << " nrm " << k;
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
}

// Four instructions with independent constants share one program. r0 is read from its temporary
// and r1 to r3 through colour outputs 1 to 3.
TEST_F(PsArithTest, PowerCrossFloorAndHomogeneousDotMatchTheirMeaning) {
    // No reference form: the records are compared with values computed here.
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        // The lower bound of 0.25 keeps the base of the power positive; a negative base with a
        // fractional exponent has no real result.
        psi::Inputs in = RandomInputs(rng, 0.25f, 2.0f);
        // The x channel runs from -1.75 in round 0 to 1.75 in round 7, crossing zero between
        // rounds 3 and 4: -0.25 has the floor -1 and 0.25 the floor 0. A truncation would give 0
        // for both. The 3.0 in w is already whole and must stay as it is.
        in.C[5] = {-1.75f + 0.5f * round, 2.5f, -0.25f, 3.0f};
        // POW takes one channel of each source, here c0.y and c1.z, and writes the same result to
        // x and y. The swizzle on the second CRS source checks that the expansion combines it with
        // its own channel rotations.
        const auto tokens = Stream(2, 0)
                                .op(POW, dr(0).m("xy"), {c(0).s("y"), c(1).s("z")})
                                .op(CRS, dr(1).m("xyz"), {c(2), c(3).s("yxzw")})
                                .op(FLR, dr(2), {c(5)})
                                .op(DPH, dr(3), {c(6), c(7)})
                                .op(MOV, doC(1), {r(1)}) // temporaries other than r0 end with the program
                                .op(MOV, doC(2), {r(2)})
                                .op(MOV, doC(3), {r(3)})
                                .end();
        ASSERT_EQ(CreatePs(1, tokens), 0u);
        psi::Outputs native;
        std::string error;
        ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << error;
        const auto& C = in.C;
        const float pw = std::pow(C[0][1], C[1][2]);
        const psi::Vec4& r0 = native.Temp[TempOf(1, 0)];
        // pw is positive, so the scaled margin needs no absolute value.
        EXPECT_NEAR(r0[0], pw, 1e-3f * (1 + pw)) << round;
        EXPECT_NEAR(r0[1], pw, 1e-3f * (1 + pw)) << round;
        // c3 with x and y exchanged, matching the yxzw swizzle in the program.
        const psi::Vec4 b = {C[3][1], C[3][0], C[3][2], C[3][3]};
        const float cross[3] = {C[2][1] * b[2] - C[2][2] * b[1], C[2][2] * b[0] - C[2][0] * b[2],
                                C[2][0] * b[1] - C[2][1] * b[0]};
        const psi::Vec4& r1 = native.Color[1];
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(r1[k], cross[k], 1e-4f * (1 + std::fabs(cross[k]))) << round << " crs " << k;
        const psi::Vec4& r2 = native.Color[2];
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(r2[k], std::floor(C[5][k]), 1e-5f) << round << " flr " << k;
        // The homogeneous dot product takes w of the first operand as 1, so only c7.w is added and
        // c6.w must have no influence.
        const float dph = C[6][0] * C[7][0] + C[6][1] * C[7][1] + C[6][2] * C[7][2] + C[7][3];
        const psi::Vec4& r3 = native.Color[3];
        // The scalar result is expected in all four channels.
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(r3[k], dph, 1e-4f * (1 + std::fabs(dph))) << round << " dph " << k;
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
}

// With the patch bit set, a saturated CMP is clamped by extra comparisons in place of the saturate
// bit. The numbers must not change, and the end of the test checks the form of the records.
TEST_F(PsArithTest, SaturatedCmpUnderTheClampPatchMatchesTheReference) {
    constexpr uint32_t kPatch2LCmpSaturate = 0x800;
    // The bit has to be set before the shaders are created, since it changes the records that are
    // written. The OR keeps other patches in the word.
    hal_.GamePatch[GAME_PATCH_2_LOW] |= kPatch2LCmpSaturate;
    std::mt19937 rng(19);
    for (int round = 0; round < 8; ++round) {
        // Values well outside [0, 1] on both sides, and the edges themselves.
        psi::Inputs in = RandomInputs(rng, -3.0f, 3.0f);
        // c1 and c2 are the two values CMP selects from, so placing 1 and 0 there tests the limits
        // of the clamp itself. The two edges move through the channels with the round.
        in.C[1][round % 4] = 1.0f;
        in.C[2][(round + 1) % 4] = 0.0f;
        struct Program {
            const char* what;
            std::vector<uint32_t> tokens;
            bool colour; // compare oC0, else r0
        };
        // In the second row r0 first receives c5 and CMP then writes y and w only. x and z must
        // keep c5 unclamped, even at values such as -2.5, so the clamp has to respect the write
        // mask.
        const Program programs[] = {
            {"r0", Stream(2, 0).op(CMP, dr(0).sat(), {c(0), c(1), c(2)}).end(), false},
            {"r0.yw over r0",
             Stream(2, 0).op(MOV, dr(0), {c(5)}).op(CMP, dr(0).m("yw").sat(), {c(0).neg(), c(1), c(2)}).end(), false},
            {"oC0", Stream(2, 0).op(CMP, doC(0).sat(), {c(0), c(1), c(2)}).end(), true},
        };
        for (const Program& p : programs) {
            const std::string what = std::string(p.what) + " round " + std::to_string(round);
            // Compare looks at temporaries only and deletes the shader itself, so the colour
            // output row goes through the same steps separately below.
            if (!p.colour) {
                Compare(p.tokens, in, what);
                continue;
            }
            ASSERT_EQ(CreatePs(1, p.tokens), 0u) << what;
            psi::Outputs ref, native;
            std::string error;
            ASSERT_TRUE(psi::RunPsReference(p.tokens, in, &ref, &error)) << what << ": " << error;
            ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << what << ": " << error;
            // A fixed margin is enough, as saturated results lie between 0 and 1.
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_NEAR(native.Color[0][k], ref.Color[0][k], 1e-5f) << what << " " << k;
            int32_t handle = 1;
            DeletePixelShader(&hal_, &handle);
        }
    }
    // The patch clamps by comparisons: no record of the program keeps a saturate bit.
    ASSERT_EQ(CreatePs(1, Stream(2, 0).op(CMP, dr(0).sat(), {c(0), c(1), c(2)}).end()), 0u);
    // A plain CMP would need fewer records, so this confirms that the clamp was expanded before
    // the loop looks for saturate bits.
    ASSERT_GE(RecordCount(1), 4u);
    for (uint32_t k = 0; k < RecordCount(1); ++k)
        EXPECT_EQ(GetPsField(Records(1)[k].Instr, PS_SATURATE), 0u) << k;
}

// The mark needs both an application number and a patch bit: 268 without a patch and 400 with one
// both stay unmarked. For 399 the value 0x80 alone is enough.
TEST_F(PsArithTest, PowerMarksTheConstantAdjustmentForItsTwoApplications) {
    struct Case {
        uint32_t application;
        uint32_t patch2High;
        bool marked;
    };
    const Case cases[] = {
        {268, GAME_PATCH_2H_APP_CASES, true},  {399, GAME_PATCH_2H_APP_CASES, true}, {399, 0x80, true}, {268, 0, false},
        {400, GAME_PATCH_2H_APP_CASES, false},
    };
    for (const Case& k : cases) {
        // Application and patch word are set before the create call, because the compilation
        // decides the flag.
        hal_.ApplicationId = k.application;
        hal_.GamePatch[GAME_PATCH_2_HIGH] = k.patch2High;
        ASSERT_EQ(CreatePs(1, Stream(2, 0).op(POW, dr(0), {c(0).s("x"), c(1).s("x")}).end()), 0u);
        // Only the flag is tested. The comparison with zero turns the masked word into a bool that
        // can be compared with the expected one.
        EXPECT_EQ((PsState(1)->Flags16 & PS_F16_POW_CONSTANTS) != 0, k.marked) << k.application << " " << k.patch2High;
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
}

// Calls the emitter directly. Its return values run opposite to those of CreatePs: 1 means done
// and 0 means refused, so the zeroed instruction succeeds and the one with a destination does not.
TEST_F(PsArithTest, NopWithOperandsIsRefusedByItsEmitter) {
    SHADER_INSN_DECODED insn{};
    // A null cursor is enough because a NOP writes no record. The final check that it is still
    // null confirms that neither call advanced it.
    SHADER_IR_RECORD* cursor = nullptr;
    EXPECT_EQ(EmitPsNop(&hal_, &insn, &cursor), 1u);
    insn.Present = SHADER_HAS_DST;
    EXPECT_EQ(EmitPsNop(&hal_, &insn, &cursor), 0u);
    EXPECT_EQ(cursor, nullptr);
}

// Repeats NRM and CRS with a colour output as the destination, where the expansions cannot rely on
// reading back the register they write.
TEST_F(PsArithTest, NormalisationAndCrossProductIntoColourOutputsMatchTheirMeaning) {
    std::mt19937 rng(23);
    for (int round = 0; round < 6; ++round) {
        // Positive inputs keep the length of c3 away from zero.
        psi::Inputs in = RandomInputs(rng, 0.25f, 2.0f);
        // Both expansions read back what their first records wrote: here that may not be the output register.
        const auto tokens = Stream(2, 0).op(NRM, doC(0), {c(3)}).op(CRS, doC(1).m("xyz"), {c(4), c(5)}).end();
        ASSERT_EQ(CreatePs(1, tokens), 0u);
        psi::Outputs native;
        std::string error;
        ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << error;
        const psi::Vec4& v = in.C[3];
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // As with a temporary, all four channels are divided by the length of xyz, w included.
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(native.Color[0][k], v[k] / length, 1e-3f * (1 + std::fabs(v[k] / length))) << k;
        const psi::Vec4 &a = in.C[4], &b = in.C[5];
        const float cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        // CRS was given the mask xyz, so w of colour output 1 is not defined by this program and
        // is left unchecked.
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(native.Color[1][k], cross[k], 1e-4f * (1 + std::fabs(cross[k]))) << "crs " << k;
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
}

} // namespace
} // namespace orx_test::ps_arith_test
