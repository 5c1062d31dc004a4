// The encoders, numerically: one-instruction programs compiled by the driver (with the fixture's emitters)
// run on the record interpreter and, as tokens, on the Direct3D reference; both must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

using namespace orx_test::ps;

// Only V, C and T are filled, drawn in that order from the caller's generator; `in{}` leaves the
// rest, including the textures, at zero. The range of -2 to 2 gives negative values and values
// above 1, so saturate and the source modifiers have something to change.
psi::Inputs RandomInputs(std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    psi::Inputs in{};
    for (auto& v : in.V)
        for (float& x : v)
            x = value(rng);
    for (auto& c : in.C)
        for (float& x : c)
            x = value(rng);
    for (auto& t : in.T)
        for (float& x : t)
            x = value(rng);
    return in;
}

// Decodes two bits per component, lowest pair first: 0xE4 gives "xyzw" and 0x1B gives "wzyx". It
// serves only the failure messages.
std::string Letters(uint32_t swizzle) {
    std::string s;
    for (uint32_t k = 0; k < 4; ++k)
        s += "xyzw"[(swizzle >> (2 * k)) & 3];
    return s;
}

class PsNumericTest : public PixelTest {
protected:
    // Compiles the stream, runs both interpreters, and compares r1 (and r0 when asked) within tolerance.
    void Compare(const std::vector<uint32_t>& tokens, const psi::Inputs& in, const std::string& what,
                 float tolerance = 1e-5f) {
        // A failed ASSERT returns from Compare alone, so the calling loop still goes on to its
        // next case.
        ASSERT_EQ(CreatePs(1, tokens), 0u) << what;
        psi::Outputs ref, native;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(tokens, in, &ref, &error)) << what << ": " << error;
        ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error, PsState(1)->TexSlots))
            << what << ": " << error;
        // The program decides which of r0 and r1 is checked: a register whose second Renumber
        // entry is zero is skipped.
        for (uint32_t rn : {0u, 1u}) {
            if (PsState(1)->Renumber[rn][1] == 0)
                continue;
            // The compiled program may hold the register under another number, so the native
            // result is indexed by t and the reference by rn.
            const uint32_t t = TempOf(1, rn);
            // The tolerance grows with the expected value: at 1e-5, a reference of 0 allows 1e-5
            // and a reference of 99 allows 1e-3. Components outside the write mask are compared
            // too, so both runs must start them from the same contents.
            for (uint32_t c = 0; c < 4; ++c)
                EXPECT_NEAR(native.Temp[t][c], ref.Temp[rn][c], tolerance * (1.0f + std::fabs(ref.Temp[rn][c])))
                    << what << " r" << rn << "."
                    << "xyzw"[c];
        }
        // Each call creates its shader under handle 1, so the handle is released here before the
        // next call uses it again.
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
};

TEST_F(PsNumericTest, MovAddMulMadOverModifiersSwizzlesMasksShiftsAndSaturate) {
    // The fixed seed makes the draws repeat from run to run. Adding, removing or reordering a draw
    // below changes every later case.
    std::mt19937 rng(2024);
    const uint32_t opcodes[4] = {MOV, ADD, MUL, MAD};
    const uint32_t shifts[7] = {0, 1, 2, 3, 13, 14, 15};
    int cases = 0;
    for (uint32_t op : opcodes) {
        const uint32_t sources = op == MOV ? 1 : (op == MAD ? 3 : 2);
        for (uint32_t source = 0; source < sources; ++source) {
            for (uint32_t modifier = 0; modifier <= 8; ++modifier) {
                for (int round = 0; round < 3; ++round) {
                    const psi::Inputs in = RandomInputs(rng);
                    // A braced list is evaluated left to right, which fixes the order of the
                    // draws. The two constants come from separate ranges, c0 to c7 and c8 to c15,
                    // so they are never the same register.
                    Src src[3] = {c(rng() % 8), v(rng() % 2), c(8 + rng() % 8)};
                    // All three sources get a swizzle even when the opcode takes fewer, because
                    // the message prints all three. Only the source under test carries the
                    // modifier.
                    for (uint32_t k = 0; k < 3; ++k) {
                        src[k].swizzle = static_cast<uint32_t>(rng() & 0xFF);
                        src[k].mod = k == source ? modifier : 0;
                    }
                    Dst d = dr(0); // the result of a 1.4 program: it outlives the program
                    // Gives 1 to 15, so the mask is never empty.
                    d.mask = 1 + static_cast<uint32_t>(rng() % 15);
                    // Direct3D stores the shift as a signed four-bit power of two, so 13, 14 and
                    // 15 mean -3, -2 and -1: divide by 8, 4 and 2.
                    d.shift = shifts[rng() % 7];
                    if (rng() % 2)
                        d = d.sat();
                    Stream st(1, 4);
                    if (sources == 1)
                        st.op(op, d, {src[0]});
                    else if (sources == 2)
                        st.op(op, d, {src[0], src[1]});
                    else
                        st.op(op, d, {src[0], src[1], src[2]});
                    const std::string what = "op " + std::to_string(op) + " modifier " + std::to_string(modifier) +
                                             " on source " + std::to_string(source) + " mask " +
                                             std::to_string(d.mask) + " shift " + std::to_string(d.shift) + " sat " +
                                             std::to_string(d.mod) + " swizzles " + Letters(src[0].swizzle) + " " +
                                             Letters(src[1].swizzle) + " " + Letters(src[2].swizzle);
                    Compare(st.end(), in, what);
                    ++cases;
                }
            }
        }
    }
    // Three rounds, nine modifiers and 1 + 2 + 2 + 3 sources make 216 cases, so a loop that
    // silently shrinks fails here.
    EXPECT_EQ(cases, 3 * 9 * (1 + 2 + 2 + 3));
}

TEST_F(PsNumericTest, CoIssuedPairsReadTheValuesBeforeThePair) {
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        const psi::Inputs in = RandomInputs(rng);
        // r1 = c0 first; then a pair: r1.rgb = r1 * c1, r0.a = r1 + c2 (reads r1 before the pair writes it)
        const auto tokens = Stream(1, 1)
                                .op(MOV, dr(1), {c(0)})
                                .op(MUL, dr(1).m("xyz"), {r(1), c(1)})
                                .co()
                                .op(ADD, dr(0).m("w"), {r(1), c(2)})
                                .end();
        Compare(tokens, in, "co-issue round " + std::to_string(round));
    }
}

TEST_F(PsNumericTest, Ps20CoordinatesAreLoadedOnceAndRead) {
    std::mt19937 rng(5);
    for (int round = 0; round < 10; ++round) {
        const psi::Inputs in = RandomInputs(rng);
        // t0 is read by two instructions under different swizzles, while t1 is declared with xy
        // only and read as xyxy, which stays inside that mask. For example, r1.x is t0.w * c1.x +
        // t1.x.
        const auto tokens = Stream(2, 0)
                                .dcl(kDclPlain, dt(0))
                                .dcl(kDclPlain, dt(1).m("xy"))
                                .op(ADD, dr(0), {t(0), c(0)})
                                .op(MAD, dr(1), {t(0).s("wzyx"), c(1), t(1).s("xyxy")})
                                .end();
        // the declared masks of the coordinates come from the DCL emitter of a later module: full here
        Compare(tokens, in, "ps_2_0 round " + std::to_string(round));
    }
}

TEST_F(PsNumericTest, VersionRefusalsHitWellFormedShaders) {
    // ps_2_x and ps_3_0 streams the reference runs are refused by the compile.
    const std::vector<std::vector<uint32_t>> streams = {
        Stream(2, 1).op(ADD, dr(0), {c(0), c(1)}).op(MOV, doC(0), {r(0)}).end(),
        Stream(3, 0).dcl(kDclPlain, dv(0)).op(MUL, dr(0), {v(0), c(1)}).op(MOV, doC(0), {r(0)}).end(),
        Stream::WithVersion(Version(3, 0)).op(MOV, doC(0), {c(3)}).end(),
    };
    psi::Inputs in{};
    in.V[0] = {0.5f, 0.25f, 1.0f, 2.0f};
    in.C[0] = {1, 2, 3, 4};
    in.C[1] = {2, 2, 2, 2};
    in.C[3] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (const auto& tokens : streams) {
        psi::Outputs out;
        std::string error;
        // The reference runs first, so a malformed stream fails here and cannot pass as a version
        // refusal. The mask 0xF shows that all four components of the colour were written; the
        // colour values are not checked.
        ASSERT_TRUE(psi::RunPsReference(tokens, in, &out, &error)) << error;
        EXPECT_EQ(out.ColorMask[0], 0xFu);
        EXPECT_EQ(CreatePs(2, tokens), 1u);
    }
}

TEST(PsReference, FetchesSampleTheFixtureTexture) {
    psi::Inputs in{};
    // Each texel holds its own x and y in the first two channels, so a fetched colour tells which
    // texel was hit.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            in.Tex[1].Texel[y][x] = {static_cast<float>(x), static_cast<float>(y), 0.5f, 1.0f};
    // On the 4x4 texture, 0.3 and 0.6 scale to 1.2 and 2.4, texel (1, 2). Divided by w = 2 they
    // become 0.15 and 0.3, texel (0, 1).
    in.T[1] = {0.3f, 0.6f, 0, 2.0f};
    // Outside 0 to 1 on purpose, to exercise wrapping: 1.3 wraps to 0.3 and -0.2 to 0.8, which
    // gives texel (1, 3).
    in.T[0] = {1.3f, -0.2f, 0, 1.0f};
    psi::Outputs out;
    std::string error;
    // ps_1_1 tex t1 samples stage 1 at coordinate set 1 (point, wrap)
    ASSERT_TRUE(psi::RunPsReference(Stream(1, 1).op(TEX, dt(1), {}).op(MOV, dr(0), {t(1)}).end(), in, &out, &error))
        << error;
    EXPECT_EQ(out.Temp[0], (psi::Vec4{1, 2, 0.5f, 1}));
    // ps_2_0 texld, texldp (control 1: divided by w) and texldb (no levels: no effect)
    ASSERT_TRUE(psi::RunPsReference(
        Stream(2, 0).op(TEX, dr(0), {t(1), s(1)}).op(TEX, dr(1), {t(1), s(1)}, 1).op(TEX, dr(2), {t(0), s(1)}, 2).end(),
        in, &out, &error))
        << error;
    EXPECT_EQ(out.Temp[0], (psi::Vec4{1, 2, 0.5f, 1}));
    EXPECT_EQ(out.Temp[1], (psi::Vec4{0, 1, 0.5f, 1}));
    EXPECT_EQ(out.Temp[2], (psi::Vec4{1, 3, 0.5f, 1}));
}

} // namespace
} // namespace orx_test
