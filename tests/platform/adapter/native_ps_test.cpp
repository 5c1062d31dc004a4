// The native pixel executor's selecting opcodes and its fetch-slot destinations. Instructions are built from the
// format's field table, with the operands where the drivers put them: Direct3D's lrp d, s0, s1, s2 is stored as
// the engine's LRP with s1 in source A, s0 in source B and s2 in source C, and cmp d, s0, s1, s2 as the engine's CMP
// with s1 in A, the tested s0 in B and s2 in C. Results are compared with Direct3D 9's meaning, computed here:
// lrp = s0 s1 + (1 - s0) s2 and cmp = s0 >= 0 ? s1 : s2, per component, with values for which the reading that
// takes the control from source A gives other numbers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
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

// The fields beside the opcode, each against the Direct3D 9 result it stands for: a five-bit temporary number (a
// value written to temporary 17 and read back must not land in temporary 1), the scale code of a multiply-add
// (mad_x4 d, s0, s1, s2 scales only the product once the link has folded the shift into the product), of an add and
// of a multiply, the result negation, and the co-issued alpha: a pair such as mul r0.rgb, s0, s1 + add r0.a, s2, s0
// is one instruction whose A slots name the operands of the alpha's multiply-add.
constexpr uint32_t kMad = 1, kAdd = 2, kMul = 3, kSrgbToLinear = 15;
constexpr uint32_t kSrc0TempHigh = 1u << 23, kCoIssue = 1u << 24, kSrc1TempHigh = 1u << 25;

struct FieldCase {
    const char* name;
    uint32_t opcode;
    uint32_t scaleCode; // the scale-control group with bit 22 clear (8: no scale, no doubling)
    bool negate;
    std::array<float, 4> (*want)(const Vec& s0, const Vec& s1, const Vec& s2);
};

Vec Each(const Vec& x, const Vec& y, const Vec& z, float (*f)(float, float, float)) {
    return {f(x[0], y[0], z[0]), f(x[1], y[1], z[1]), f(x[2], y[2], z[2]), f(x[3], y[3], z[3])};
}

TEST(NativePixelExecutor, ScaleCodeAndResultNegationKeepDirect3DMeaning) {
    const Vec s0 = {0.25f, -0.5f, 0.75f, 0.125f}, s1 = {0.5f, 0.25f, -1.0f, 2.0f}, s2 = {0.1f, 0.2f, 0.3f, 0.4f};
    const FieldCase cases[] = {
        {"mad, product x4", kMad, 2, false,
         [](const Vec& a, const Vec& b, const Vec& c) {
             return Each(a, b, c, [](float x, float y, float z) { return 4 * x * y + z; });
         }},
        {"mad, product /2", kMad, 7, false,
         [](const Vec& a, const Vec& b, const Vec& c) {
             return Each(a, b, c, [](float x, float y, float z) { return x * y / 2 + z; });
         }},
        {"add, first term x2", kAdd, 1, false,
         [](const Vec& a, const Vec& b, const Vec& c) {
             return Each(a, b, c, [](float x, float, float z) { return 2 * x + z; });
         }},
        {"mul x8", kMul, 3, false,
         [](const Vec& a, const Vec& b, const Vec& c) {
             return Each(a, b, c, [](float x, float y, float) { return 8 * x * y; });
         }},
        {"mov /4", kNativePsMov, 6, false,
         [](const Vec& a, const Vec& b, const Vec& c) {
             return Each(a, b, c, [](float x, float, float) { return x / 4; });
         }},
        {"negated mad", kMad, 8, true,
         [](const Vec& a, const Vec& b, const Vec& c) {
             return Each(a, b, c, [](float x, float y, float z) { return -(x * y + z); });
         }},
    };
    for (const FieldCase& t : cases) {
        SCOPED_TRACE(t.name);
        nps::State s;
        SetConstant(&s, 0, s0);
        SetConstant(&s, 1, s1);
        SetConstant(&s, 2, s2);
        auto in = NativePsInstruction(t.opcode, kOutput0, Const(0), Const(1), Const(2));
        in[2] = (in[2] & ~(0xFu << 19)) | t.scaleCode << 19;
        if (t.negate)
            in[0] |= 1u << 20;
        ASSERT_TRUE(nps::Run(in.data(), 1, &s));
        const Vec want = t.want(s0, s1, s2);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(s.output[0][k], want[k]) << "channel " << k;
    }
}

TEST(NativePixelExecutor, TemporariesAreFiveBitNumbers) {
    nps::State s;
    SetConstant(&s, 0, {1, 2, 3, 4});
    SetConstant(&s, 1, {5, 6, 7, 8});
    const auto low = NativePsInstruction(kNativePsMov, 1, Const(0), 1, 0);
    auto high = NativePsInstruction(kNativePsMov, 1, Const(1), 1, 0);
    high[0] |= 1u << 31;                                                   // temporary 17
    auto sum = NativePsInstruction(kAdd, kOutput0, 0x10 + 1, 1, 0x10 + 1); // temporary 17 + temporary 1
    sum[2] |= kSrc0TempHigh;
    auto product = NativePsInstruction(kMul, kOutput0 + 1, 0x10 + 1, 0x10 + 1, 0); // temporary 1 x temporary 17
    product[2] |= kSrc1TempHigh;
    std::array<uint32_t, 16> words{};
    for (int i = 0; i < 4; ++i) {
        const auto& in = i == 0 ? low : i == 1 ? high : i == 2 ? sum : product;
        std::copy(in.begin(), in.end(), words.begin() + 4 * i);
    }
    ASSERT_TRUE(nps::Run(words.data(), 4, &s));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.output[0][k], float(k + 1) + float(k + 5));
        EXPECT_EQ(s.output[1][k], float(k + 1) * float(k + 5));
    }
}

// Co-issued pairs: the colour channels by the opcode, the alpha as slot 0 x slot 1 + slot 2 of the operands
// the A selectors name (3: none, the identity of its position), each with its own operand's modifier.
TEST(NativePixelExecutor, CoIssuedAlphaRunsTheOperandsItsSelectorsName) {
    const Vec s0 = {0.25f, 0.5f, 0.75f, 0.6f}, s1 = {0.5f, 0.25f, 0.1f, 0.3f}, s2 = {0.1f, 0.2f, 0.3f, 0.2f};
    struct Case {
        const char* name;
        uint32_t opcode;
        uint32_t alphaSlots[3];
        uint32_t src2Modifier; // 4: complement of source C
        float wantAlpha;
        float wantColour0; // channel B of the colour result
    } cases[] = {
        // mul r.rgb, s0, s1 + add r.a, s2, s0
        {"mul + add", kMul, {2, 3, 0}, 0, s2[3] + s0[3], s0[0] * s1[0]},
        // mad r.rgb, s0, s1, s2 + mul r.a, s1, 1 - s2
        {"mad + mul with complement", kMad, {1, 2, 3}, 4, s1[3] * (1 - s2[3]), s0[0] * s1[0] + (1 - s2[0])},
        // mov r.rgb, s0 + mov r.a, s1
        {"mov + mov", kNativePsMov, {1, 3, 3}, 0, s1[3], s0[0]},
        // add r.rgb, s0, s2 + mad r.a, s0, s1, s2
        {"add + mad", kAdd, {0, 1, 2}, 0, s0[3] * s1[3] + s2[3], s0[0] + s2[0]},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        nps::State s;
        SetConstant(&s, 0, s0);
        SetConstant(&s, 1, s1);
        SetConstant(&s, 2, s2);
        auto in = NativePsInstruction(t.opcode, kOutput0, Const(0), Const(1), Const(2));
        in[2] |= kCoIssue;
        const uint32_t fields[3][2] = {{1, 13}, {1, 30}, {2, 15}}; // the A slot of each swizzle: word, bit
        for (int k = 0; k < 3; ++k)
            in[fields[k][0]] = (in[fields[k][0]] & ~(3u << fields[k][1])) | t.alphaSlots[k] << fields[k][1];
        in[0] |= t.src2Modifier << 28;
        ASSERT_TRUE(nps::Run(in.data(), 1, &s));
        EXPECT_FLOAT_EQ(s.output[0][3], t.wantAlpha);
        EXPECT_FLOAT_EQ(s.output[0][0], t.wantColour0);
    }
}

// A co-issued instruction saturates its two parts apart: bit 15 the alpha, bit 16 the colour channels.
TEST(NativePixelExecutor, CoIssuedSaturationSplitsAlphaFromColour) {
    for (const uint32_t saturate : {1u, 2u}) {
        SCOPED_TRACE(saturate);
        nps::State s;
        SetConstant(&s, 0, {1.5f, -0.5f, 2.0f, 3.0f});
        auto in = NativePsInstruction(kNativePsMov, kOutput0, Const(0), 1, 0);
        in[2] |= kCoIssue;
        in[1] = (in[1] & ~(3u << 13)) | 0u << 13; // alpha of source 0
        in[1] = (in[1] & ~(3u << 30)) | 3u << 30; // no operand: 1
        in[2] = (in[2] & ~(3u << 15)) | 3u << 15; // no operand: 0
        in[0] |= saturate << 15;
        ASSERT_TRUE(nps::Run(in.data(), 1, &s));
        const bool alpha = saturate == 1, colour = saturate == 2;
        EXPECT_EQ(s.output[0][3], alpha ? 1.0f : 3.0f);
        EXPECT_EQ(s.output[0][0], colour ? 1.0f : 1.5f);
        EXPECT_EQ(s.output[0][1], colour ? 0.0f : -0.5f);
    }
}

// The texel conversion from sRGB follows IEC 61966-2-1 on the colour channels (both segments of the curve) and
// leaves alpha alone.
TEST(NativePixelExecutor, SrgbToLinearFollowsThePublishedCurve) {
    nps::State s;
    const Vec in = {0.02f, 0.5f, 1.0f, 0.5f};
    SetConstant(&s, 0, in);
    ASSERT_TRUE(nps::Run(NativePsInstruction(kSrgbToLinear, kOutput0, Const(0), 1, 0).data(), 1, &s));
    EXPECT_NEAR(s.output[0][0], 0.02 / 12.92, 1e-6);
    EXPECT_NEAR(s.output[0][1], 0.2140411, 1e-5); // ((0.5 + 0.055) / 1.055)^2.4
    EXPECT_NEAR(s.output[0][2], 1.0, 1e-6);
    EXPECT_EQ(s.output[0][3], 0.5f);
}

// Opcode 11 as the compiler stores Direct3D's dp2add d, s0, s1, s2: source A read x, y, x, y, source B y, x, y, x
// (positions named by Direct3D's x, y, z, w, which the engine holds in R, G, B, A) and source C replicating s2's
// chosen component. Every channel holds Direct3D's s0.x s1.x + s0.y s1.y + s2; the values are chosen so that a
// reading of like channels (A.R B.R + A.G B.G) gives another number.
TEST(NativePixelExecutor, TwoComponentDotAddKeepsDirect3DMeaningAsTheCompilerLaysItOut) {
    // Swizzle bytes: the selector of native position k (B, G, R, A) in bits 2k; channel codes B 0, G 1, R 2, A 3.
    constexpr uint32_t kCodeOf[4] = {2, 1, 0, 3}; // Direct3D x, y, z, w
    constexpr uint32_t kX = 0, kY = 1, kZ = 2, kW = 3;
    // A swizzle reading Direct3D components p[0..3] in the x, y, z, w positions (R, G, B, A).
    auto swizzle = [&](std::array<uint32_t, 4> p) {
        return kCodeOf[p[2]] | kCodeOf[p[1]] << 2 | kCodeOf[p[0]] << 4 | kCodeOf[p[3]] << 6;
    };
    auto native = [](const Vec& v) { return Vec{v[2], v[1], v[0], v[3]}; }; // x y z w -> B G R A
    struct Case {
        const char* name;
        Vec s0, s1, s2;
        uint32_t component; // of s2
    } cases[] = {
        {"s2.z", {0.5f, -2.0f, 9.0f, 7.0f}, {3.0f, 0.25f, -5.0f, 6.0f}, {0.0f, 0.0f, 0.125f, 0.0f}, kZ},
        {"s2.w", {1.5f, 0.75f, -4.0f, 8.0f}, {-0.5f, 2.0f, 6.0f, 7.0f}, {0.0f, 0.0f, 0.0f, -1.0f}, kW},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        nps::State s;
        SetConstant(&s, 0, native(t.s0));
        SetConstant(&s, 1, native(t.s1));
        SetConstant(&s, 2, native(t.s2));
        auto in = NativePsInstruction(11, kOutput0, Const(0), Const(1), Const(2));
        const uint32_t k = t.component;
        in[1] =
            (in[1] & ~(0xFFu << 7 | 0xFFu << 24)) | swizzle({kX, kY, kX, kY}) << 7 | swizzle({kY, kX, kY, kX}) << 24;
        in[2] = (in[2] & ~(0xFFu << 9)) | swizzle({k, k, k, k}) << 9;
        ASSERT_TRUE(nps::Run(in.data(), 1, &s));
        const float want = t.s0[0] * t.s1[0] + t.s0[1] * t.s1[1] + t.s2[k];
        ASSERT_NE(want, t.s0[0] * t.s1[1] + t.s0[1] * t.s1[0] + t.s2[k]) << "the values tell the readings apart";
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(s.output[0][c], want) << "channel " << c;
    }
}

// The depth output (destination 0x18) takes the B channel, as the compiler writes it (write mask B); a write
// without B leaves it unwritten. Word 0 bit 14 (export) is Direct3D's texkill: a negative value in any written
// channel discards the pixel, one in an unwritten channel does not.
TEST(NativePixelExecutor, DepthOutputAndExportedKill) {
    constexpr uint32_t kDepth = 0x18, kExport = 1u << 14, kMaskShift = 9;
    constexpr uint32_t kMaskB = 0x1, kMaskBGR = 0x7, kMaskAll = 0xF;
    struct Case {
        const char* name;
        uint32_t destination, mask;
        bool exported;
        Vec value; // B G R A
        bool depthWritten;
        float depth;
        bool killed;
    } cases[] = {
        {"depth from B", kDepth, kMaskB, false, {0.375f, 0.5f, 0.75f, 1.0f}, true, 0.375f, false},
        {"depth write without B", kDepth, 0x2, false, {0.375f, 0.5f, 0.75f, 1.0f}, false, 0.0f, false},
        {"texkill xyz, z negative", 3, kMaskBGR, true, {-0.25f, 0.5f, 0.75f, 1.0f}, false, 0.0f, true},
        {"texkill xyz, w negative only", 3, kMaskBGR, true, {0.25f, 0.5f, 0.75f, -1.0f}, false, 0.0f, false},
        {"texkill xyzw, w negative", 3, kMaskAll, true, {0.25f, 0.5f, 0.75f, -1.0f}, false, 0.0f, true},
        {"texkill of zeros", 3, kMaskAll, true, {0.0f, 0.0f, 0.0f, 0.0f}, false, 0.0f, false},
        {"negative without export", 3, kMaskAll, false, {-1.0f, -1.0f, -1.0f, -1.0f}, false, 0.0f, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        nps::State s;
        SetConstant(&s, 0, t.value);
        auto in = NativePsInstruction(kNativePsMov, t.destination, Const(0), 1, 0);
        in[0] = (in[0] & ~(0xFu << kMaskShift)) | t.mask << kMaskShift | (t.exported ? kExport : 0);
        ASSERT_TRUE(nps::Run(in.data(), 1, &s));
        EXPECT_EQ(s.depthWritten, t.depthWritten);
        EXPECT_EQ(s.depth, t.depth);
        EXPECT_EQ(s.killed, t.killed);
    }
}

// What has no defined meaning is refused, and the refusal names the instruction: an opcode without arithmetic,
// a scale code where the format gives it no place, a co-issue on a reduction.
TEST(NativePixelExecutor, UndefinedFormsAreRefusedAtTheirInstruction) {
    struct Case {
        const char* name;
        std::array<uint32_t, 4> in;
    };
    auto scaled = NativePsInstruction(kLrp, kOutput0, Const(0), Const(1), Const(2));
    scaled[2] = (scaled[2] & ~(0xFu << 19)) | 1u << 19;
    auto coIssuedDot = NativePsInstruction(5, kOutput0, Const(0), Const(1), 0);
    coIssuedDot[2] |= kCoIssue;
    const Case cases[] = {
        {"one-source opcode 25", NativePsInstruction(25, kOutput0, Const(0), 1, 0)},
        {"two-source opcode 21", NativePsInstruction(21, kOutput0, Const(0), Const(1), 0)},
        {"three-operand dot form 6", NativePsInstruction(6, kOutput0, Const(0), Const(1), Const(2))},
        {"scale code on lrp", scaled},
        {"co-issued dp3", coIssuedDot},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        nps::State s;
        SetConstant(&s, 0, {0.5f, 0.5f, 0.5f, 0.5f});
        std::array<uint32_t, 8> words{};
        const auto first = NativePsInstruction(kNativePsMov, kOutput0 + 1, Const(0), 1, 0);
        std::copy(first.begin(), first.end(), words.begin());
        std::copy(t.in.begin(), t.in.end(), words.begin() + 4);
        size_t at = 99;
        EXPECT_FALSE(nps::Run(words.data(), 2, &s, &at));
        EXPECT_EQ(at, 1u);
        EXPECT_EQ(s.output[0][0], 0.0f); // the refused instruction wrote nothing
    }
}

// The forms the drivers send beyond the shader compiler's: the sRGB encoding of a colour output (IEC 61966-2-1,
// computed here), a complemented and biased argument of the fixed-function program, the fog blend's co-issued
// interpolation whose alpha comes from source A alone, and register pairs (format 1) whose positions hold two
// channels each.
TEST(NativePixelExecutor, FormsOfTheDriversOutsideTheCompilerKeepTheirMeaning) {
    constexpr uint32_t kAlphaFromA = 0x24; // B G R from B G R, the A slot naming operand 0
    const Vec c0 = {0.2f, 0.6f, 0.9f, 0.35f}, c1 = {0.25f, 0.5f, 0.75f, 0.4f}, c2 = {0.1f, 0.3f, 0.7f, 0.8f};
    auto srgb = [](float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; };
    struct Case {
        const char* name;
        std::array<uint32_t, 4> in;
        Vec want;
    };
    auto complementBias = NativePsInstruction(2, kOutput0, Const(0), 1, Const(1));
    complementBias[0] |= 6u << 22; // source A: 1 - x - 0.5
    auto fog = NativePsInstruction(kLrp, kOutput0, Const(0), Const(1), Const(2));
    fog[1] = (fog[1] & ~(0xFFu << 7)) | kAlphaFromA << 7; // B and C keep the identity: A slot 3, no operand
    fog[2] |= 1u << 24;
    auto pairs = NativePsInstruction(kNativePsMov, kOutput0, Const(0), 1, 0);
    pairs[1] = (pairs[1] & ~(0xFFu << 7)) | (1u | 2u << 4) << 7 | 1u << 15; // slot B names G (pair B, G), R names R
    pairs[0] = (pairs[0] & ~(0xFu << 9)) | 1u << 7 | 0x5u << 9;             // format-1 write of B and R
    const Case cases[] = {
        {"sRGB encoding of the colour channels",
         NativePsInstruction(14, kOutput0, Const(0), 1, 0),
         {srgb(c0[0]), srgb(c0[1]), srgb(c0[2]), c0[3]}},
        {"complemented and biased argument",
         complementBias,
         {0.5f - c0[0] + c1[0], 0.5f - c0[1] + c1[1], 0.5f - c0[2] + c1[2], 0.5f - c0[3] + c1[3]}},
        {"co-issued interpolation keeps the alpha of source A",
         fog,
         {c1[0] * c0[0] + (1 - c1[0]) * c2[0], c1[1] * c0[1] + (1 - c1[1]) * c2[1], c1[2] * c0[2] + (1 - c1[2]) * c2[2],
          c0[3]}},
        {"register pairs read and write two channels a position", pairs, {c0[0], c0[1], c0[2], c0[3]}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        nps::State s;
        SetConstant(&s, 0, c0);
        SetConstant(&s, 1, c1);
        SetConstant(&s, 2, c2);
        for (float& x : s.output[0])
            x = -9.0f;
        ASSERT_TRUE(nps::Run(t.in.data(), 1, &s));
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(s.output[0][k], t.want[k], 1e-6f) << "channel " << k;
    }
}

} // namespace
