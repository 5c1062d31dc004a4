// The native pixel executor's selecting opcodes and its fetch-slot destinations. Instructions are built from the
// format's field table, with the operands where the drivers put them: Direct3D's lrp d, s0, s1, s2 is stored as
// the engine's LRP with s1 in source A, s0 in source B and s2 in source C, and cmp d, s0, s1, s2 as the engine's CMP
// with s1 in A, the tested s0 in B and s2 in C. Results are compared with Direct3D 9's meaning, computed here:
// lrp = s0 s1 + (1 - s0) s2 and cmp = s0 >= 0 ? s1 : s2, per component, with values for which the reading that
// takes the control from source A gives other numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/adapter/native_ps.h"

namespace {

namespace nps = plat::adapter::nps;
using Vec = std::array<float, 4>; // the engine's channel order B, G, R, A

constexpr uint32_t kLrp = 4, kCmp = 12, kNativePsMov = 0;
constexpr uint32_t kOutput0 = 0x10;
constexpr uint32_t Const(uint32_t n) {
    return 0x40 + n;
}

std::array<uint32_t, 4> NativePsInstruction(uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b, uint32_t c,
                                            bool passThrough = false) {
    constexpr uint32_t kIdentity = 0xE4, kAllChannels = 0xF, kNoDoubling = 8;
    return {dst | uint32_t(passThrough) << 6 | kAllChannels << 9, a | kIdentity << 7 | b << 17 | kIdentity << 24,
            c << 2 | kIdentity << 9 | kNoDoubling << 19 | opcode << 27, 0};
}

void SetConstant(nps::State* s, uint32_t n, const Vec& v) {
    for (int k = 0; k < 4; ++k)
        s->constant[n][k] = v[k];
}

TEST(NativePixelExecutor, LrpAndCmpStoredAsTheDriversStoreThemKeepDirect3DMeaning) {
    const Vec s0 = {0.25f, -0.5f, 0.75f, 0.0f}; // weight of lrp; tested operand of cmp (one negative, one zero)
    const Vec s1 = {0.8f, 0.2f, 0.4f, 0.6f};
    const Vec s2 = {0.1f, 0.9f, 0.3f, 0.5f};
    nps::State s;
    SetConstant(&s, 0, s0);
    SetConstant(&s, 1, s1);
    SetConstant(&s, 2, s2);
    const auto lrp = NativePsInstruction(kLrp, kOutput0, Const(1), Const(0), Const(2));
    const auto cmp = NativePsInstruction(kCmp, kOutput0 + 1, Const(1), Const(0), Const(2));
    std::array<uint32_t, 8> words{};
    std::copy(lrp.begin(), lrp.end(), words.begin());
    std::copy(cmp.begin(), cmp.end(), words.begin() + 4);
    ASSERT_TRUE(nps::Run(words.data(), 2, &s));
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const float wantLrp = s0[k] * s1[k] + (1 - s0[k]) * s2[k];
        const float wantCmp = s0[k] >= 0 ? s1[k] : s2[k];
        EXPECT_FLOAT_EQ(s.output[0][k], wantLrp);
        EXPECT_FLOAT_EQ(s.output[1][k], wantCmp);
    }
    // The values tell the readings apart: with the control taken from source A both results would differ.
    bool lrpDiffers = false, cmpDiffers = false;
    for (int k = 0; k < 4; ++k) {
        lrpDiffers |= s1[k] * s0[k] + (1 - s1[k]) * s2[k] != s.output[0][k];
        cmpDiffers |= (s1[k] >= 0 ? s0[k] : s2[k]) != s.output[1][k];
    }
    EXPECT_TRUE(lrpDiffers);
    EXPECT_TRUE(cmpDiffers);
}

// A destination 0x20 + n writes fetch slot n: the value under the write mask, whether it carries the value (the
// pass-through flag) or names coordinates; a later write without the flag turns the slot back into a fetch.
TEST(NativePixelExecutor, FetchSlotDestinationsKeepTheValueAndWhetherItIsCarried) {
    nps::State s;
    SetConstant(&s, 0, {0.5f, 0.25f, 0.125f, 1.0f});
    SetConstant(&s, 1, {2.0f, 3.0f, 4.0f, 5.0f});
    std::array<uint32_t, 12> words{};
    const auto carried = NativePsInstruction(kNativePsMov, nps::kDestinationFetch + 3, Const(0), 1, 0, true);
    const auto fetch = NativePsInstruction(kNativePsMov, nps::kDestinationFetch + 7, Const(1), 1, 0);
    const auto temp = NativePsInstruction(kNativePsMov, 2, Const(1), 1, 0); // temporary 2
    std::copy(carried.begin(), carried.end(), words.begin());
    std::copy(fetch.begin(), fetch.end(), words.begin() + 4);
    std::copy(temp.begin(), temp.end(), words.begin() + 8);
    ASSERT_TRUE(nps::Run(words.data(), 3, &s));
    EXPECT_EQ(s.fetchWritten, 1u << 3 | 1u << 7);
    EXPECT_EQ(s.fetchCarried, 1u << 3);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.fetch[3][k], s.constant[0][k]);
        EXPECT_EQ(s.fetch[7][k], s.constant[1][k]);
        EXPECT_EQ(s.temp[2][k], s.constant[1][k]);
    }
    // Slot 3 written again without the flag: now a fetch.
    ASSERT_TRUE(nps::Run(NativePsInstruction(kNativePsMov, nps::kDestinationFetch + 3, Const(1), 1, 0).data(), 1, &s));
    EXPECT_EQ(s.fetchCarried, 0u);
    EXPECT_EQ(s.fetch[3][2], 4.0f);
}

} // namespace
