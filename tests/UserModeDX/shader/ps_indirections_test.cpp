// The texture-indirection limit on ps_2_0 token streams: chains up to four loads deep stay as they are, deeper
// chains move the coordinate computations of their self-feeding loads to fresh temporaries without changing
// what the shader computes, and streams beyond the limit's tables are left alone.
#include <gtest/gtest.h>

#include <random>

#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

using namespace orx_test::ps;

constexpr uint32_t kGlobalLimitIndirections = 1u << 18;

// texld r0, t0 then `more` times: add r0, r0, c0 / texld r0, r0 (each load one level deeper); the result to oC0.
std::vector<uint32_t> Chain(uint32_t more, uint32_t padding = 0) {
    Stream st(2, 0);
    st.dcl(kDclPlain, dt(0)).dcl(DclSampler(2), ds(0));
    for (uint32_t k = 0; k < padding; ++k)
        st.op(MOV, dr(5), {c(1)});
    st.op(TEX, dr(0), {t(0), s(0)});
    for (uint32_t k = 0; k < more; ++k)
        st.op(ADD, dr(0), {r(0), c(0)}).op(TEX, dr(0), {r(0), s(0)});
    return st.op(MOV, doC(0), {r(0)}).end();
}

psi::Inputs Textured(std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    psi::Inputs in{};
    for (auto& row : in.Tex[0].Texel)
        for (auto& texel : row)
            for (float& x : texel)
                x = value(rng);
    for (float& x : in.T[0])
        x = value(rng);
    for (float& x : in.C[0])
        x = value(rng);
    return in;
}

// The temporary numbers the stream's instructions name, in order.
std::vector<uint32_t> Registers(const std::vector<uint32_t>& tokens) {
    std::vector<uint32_t> out;
    for (size_t i = 1; i < tokens.size() && tokens[i] != kEnd;) {
        const uint32_t length = (tokens[i] >> 24) & 0xF;
        for (uint32_t k = 1; k <= length; ++k)
            if (((tokens[i + k] >> 28) & 7) == 0 && ((tokens[i + k] >> 11) & 3) == 0 && (tokens[i] & 0xFFFF) != DCL &&
                (tokens[i] & 0xFFFF) != DEF)
                out.push_back(tokens[i + k] & 0x7FF);
        i += 1 + length;
    }
    return out;
}

TEST(PsIndirections, DepthFourStaysDepthFiveIsRenamed) {
    std::vector<uint32_t> four = Chain(3);
    const std::vector<uint32_t> fourBefore = four;
    EXPECT_EQ(LimitTextureIndirections(nullptr, four.data(), static_cast<uint32_t>(four.size() * 4)), 0u);
    EXPECT_EQ(four, fourBefore);

    std::vector<uint32_t> five = Chain(4);
    const std::vector<uint32_t> fiveBefore = five;
    ASSERT_EQ(LimitTextureIndirections(nullptr, five.data(), static_cast<uint32_t>(five.size() * 4)), 1u);
    // The first self-feeding load has no earlier reader of r0; the later three move to r1, r2 and r3: the add
    // still reads r0 and writes the fresh register, the load reads it and writes r0.
    EXPECT_EQ(Registers(five), (std::vector<uint32_t>{0,    // texld r0, t0
                                                      0, 0, // add r0, r0
                                                      0, 0, // texld r0, r0
                                                      1, 0, // add r1, r0
                                                      0, 1, // texld r0, r1
                                                      2, 0, 0, 2, 3, 0, 0, 3, 0}));

    // Both streams compute the same.
    std::mt19937 rng(12);
    for (int round = 0; round < 8; ++round) {
        const psi::Inputs in = Textured(rng);
        psi::Outputs a, b;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(fiveBefore, in, &a, &error)) << error;
        ASSERT_TRUE(psi::RunPsReference(five, in, &b, &error)) << error;
        EXPECT_EQ(a.Color[0], b.Color[0]) << round;
    }
}

TEST(PsIndirections, StreamsBeyondTheTablesAreLeftAlone) {
    // 128 kept instructions at most: padding pushes a depth-5 chain past them.
    std::vector<uint32_t> big = Chain(4, 120);
    const std::vector<uint32_t> before = big;
    EXPECT_EQ(LimitTextureIndirections(nullptr, big.data(), static_cast<uint32_t>(big.size() * 4)), 0u);
    EXPECT_EQ(big, before);
    // 1.x streams and streams without an end token: untouched.
    std::vector<uint32_t> old = Stream(1, 4).op(MOV, dr(0), {c(0)}).end();
    EXPECT_EQ(LimitTextureIndirections(nullptr, old.data(), static_cast<uint32_t>(old.size() * 4)), 0u);
    std::vector<uint32_t> cut = Chain(4);
    cut.pop_back();
    const std::vector<uint32_t> cutBefore = cut;
    EXPECT_EQ(LimitTextureIndirections(nullptr, cut.data(), static_cast<uint32_t>(cut.size() * 4)), 0u);
    EXPECT_EQ(cut, cutBefore);
}

class PsIndirectionCompile : public PixelTest {};

TEST_F(PsIndirectionCompile, TheCompileRewritesItsCopyNeverTheCallersStream) {
    // The caller's stream lies on a read-only page: the limit rewrites the compile's copy (a write to the
    // caller's page would fault); the five dependent loads are then refused for their depth, nothing left.
    hal_.CompatibilityFlags |= kGlobalLimitIndirections;
    const std::vector<uint32_t> tokens = Chain(4);
    std::vector<uint32_t> rewritten = tokens;
    ASSERT_EQ(LimitTextureIndirections(nullptr, rewritten.data(), static_cast<uint32_t>(rewritten.size() * 4)), 1u);
    ASSERT_EQ(CreatePs(2, Stream(2, 0).op(MOV, doC(0), {c(0)}).end()), 0u); // the handle table exists
    const size_t before = plat::win32::HeapLiveBlocks();
    EXPECT_EQ(CreatePs(1, tokens), 1u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

} // namespace
} // namespace orx_test
