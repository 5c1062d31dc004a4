// The token programs of the engine's 3D copy forms: each has the length of its form's table and computes its
// formula on sample texels, run by the test's own ps_2_0 evaluator (ps_eval.h). The BT.601 rows are the
// published ones; the references below compute every formula directly from the taps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "UserModeDX/resource/blt3d_programs.h"
#include "ps_eval.h"

namespace {

using blt3d_eval::Inputs;
using blt3d_eval::Result;
using blt3d_eval::Run;
using blt3d_eval::Vec4;

constexpr float kTolerance = 2e-4f;

const BLT3D_PROGRAM& Program(uint32_t index) {
    const BLT3D_PROGRAM* p = FindBlt3DProgram(index);
    if (!p) {
        ADD_FAILURE() << "no program " << index;
        static const BLT3D_PROGRAM none{};
        return none;
    }
    return *p;
}

Result RunProgram(uint32_t index, const Inputs& in) {
    const BLT3D_PROGRAM& p = Program(index);
    Result r = Run(p.Tokens, p.Bytes, in);
    EXPECT_EQ(r.Error, "") << "program " << index;
    return r;
}

void ExpectNear(const Vec4& got, const Vec4& want, uint32_t channels = 4) {
    for (uint32_t i = 0; i < channels; ++i)
        EXPECT_NEAR(got[i], want[i], kTolerance) << "channel " << i;
}

// BT.601, as the formulas give them.
Vec4 YuvToRgb(const Vec4& t) {
    const float y = t[0], u = t[1], v = t[2];
    return {1.164f * y + 1.596f * v - 0.8708f, 1.164f * y - 0.391f * u - 0.813f * v + 0.5293f,
            1.164f * y + 2.018f * u - 1.0818f, 1.0f};
}
Vec4 RgbToYuv(const Vec4& t, float constantScale = 1.0f) {
    const float r = t[0], g = t[1], b = t[2];
    return {0.257f * r + 0.504f * g + 0.098f * b + 0.0625f * constantScale,
            -0.148f * r - 0.291f * g + 0.439f * b + 0.5f * constantScale,
            0.439f * r - 0.368f * g - 0.071f * b + 0.5f * constantScale, 1.0f};
}

// Texture i samples as a constant texel; coordinates are not used.
Inputs ConstantTextures(std::vector<Vec4> texels) {
    Inputs in;
    in.Sample = [texels](uint32_t s, float, float) { return texels.at(s); };
    return in;
}

// Eight neighbour taps: set j carries u = j, the sampler answers tap j.
Inputs Taps(const std::array<Vec4, 8>& taps) {
    Inputs in;
    for (uint32_t j = 0; j < 8; ++j)
        in.T[j] = {static_cast<float>(j), 0.0f, 0.0f, 0.0f};
    in.Sample = [taps](uint32_t, float u, float) { return taps.at(static_cast<size_t>(u)); };
    return in;
}

float Gy(const std::array<Vec4, 8>& n, int c) {
    return (n[0][c] + 2 * n[1][c] + n[2][c]) - (n[5][c] + 2 * n[6][c] + n[7][c]);
}
float Gx(const std::array<Vec4, 8>& n, int c) {
    return (n[0][c] + 2 * n[3][c] + n[5][c]) - (n[2][c] + 2 * n[4][c] + n[7][c]);
}

TEST(Blt3DPrograms, EveryProgramHasItsTableLengthAndAWellFormedStream) {
    struct Length {
        uint32_t first, last, bytes;
    };
    const Length table[] = {{1, 1, 144},   {2, 2, 108},   {3, 3, 120},   {4, 4, 140},   {5, 5, 60},    {6, 6, 124},
                            {7, 7, 552},   {8, 8, 592},   {9, 9, 1044},  {10, 10, 972}, {11, 12, 636}, {13, 14, 676},
                            {15, 16, 272}, {21, 21, 136}, {22, 22, 200}, {59, 59, 224}, {61, 61, 252}, {62, 62, 148},
                            {63, 63, 260}, {64, 64, 360}, {71, 71, 184}};
    for (const Length& l : table)
        for (uint32_t i = l.first; i <= l.last; ++i)
            EXPECT_EQ(Program(i).Bytes, l.bytes) << "program " << i;
    for (uint32_t i = 39; i <= 54; ++i) {
        EXPECT_GE(Program(i).Bytes, 720u) << i;
        EXPECT_LE(Program(i).Bytes, 780u) << i;
    }
    EXPECT_EQ(FindBlt3DProgram(11)->Tokens, FindBlt3DProgram(12)->Tokens) << "one program under two indices";
    EXPECT_EQ(FindBlt3DProgram(13)->Tokens, FindBlt3DProgram(14)->Tokens);
    for (uint32_t i : {0u, 17u, 23u, 55u, 60u, 72u})
        EXPECT_EQ(FindBlt3DProgram(i), nullptr) << i;
    // Each stream: the ps_2_0 version token, instructions whose length fields walk exactly to the end token.
    uint32_t count = 0;
    const BLT3D_PROGRAM* all = Blt3DPrograms(&count);
    EXPECT_EQ(count, 40u);
    for (uint32_t k = 0; k < count; ++k) {
        const BLT3D_PROGRAM& p = all[k];
        SCOPED_TRACE(p.Index);
        ASSERT_EQ(p.Bytes % 4, 0u);
        const uint32_t n = p.Bytes / 4;
        EXPECT_EQ(p.Tokens[0], 0xFFFF0200u);
        uint32_t i = 1;
        while (i < n && p.Tokens[i] != 0x0000FFFFu) {
            const uint32_t t = p.Tokens[i];
            i += 1 + ((t & 0xFFFF) == 0xFFFE ? (t >> 16) & 0x7FFF : (t >> 24) & 0xF);
        }
        EXPECT_EQ(i, n - 1) << "the end token is the last";
    }
}

TEST(Blt3DPrograms, SingleTextureFormulas) {
    const Vec4 t{0.3f, 0.5f, 0.9f, 0.1f};
    ExpectNear(RunProgram(1, ConstantTextures({t})).Color, {0.1f, 0.5f, 1.3f, -0.3f});
    ExpectNear(RunProgram(2, ConstantTextures({t})).Color, {0.9f, 0.1f, 0.3f, 0.5f});
    ExpectNear(RunProgram(5, ConstantTextures({t})).Color, t);
    // Two textures: texture 1 over texture 0 by its alpha.
    const Vec4 over{0.8f, 0.2f, 0.4f, 0.25f};
    ExpectNear(RunProgram(3, ConstantTextures({t, over})).Color,
               {0.25f * 0.8f + 0.75f * 0.3f, 0.25f * 0.2f + 0.75f * 0.5f, 0.25f * 0.4f + 0.75f * 0.9f,
                0.25f * 0.25f + 0.75f * 0.1f});
    // Three planes: x and w of texture 0, y of texture 2, z of texture 1.
    ExpectNear(
        RunProgram(4, ConstantTextures({{0.1f, 0.0f, 0.0f, 0.7f}, {0.0f, 0.0f, 0.3f, 0.0f}, {0.0f, 0.6f, 0.0f, 0.0f}}))
            .Color,
        {0.1f, 0.6f, 0.3f, 0.7f});
}

TEST(Blt3DPrograms, MatrixAndDifferenceForms) {
    Inputs in = ConstantTextures({{0.2f, 0.4f, 0.6f, 1.0f}, {0.1f, 0.3f, 0.5f, 1.0f}});
    in.C[0] = {1.0f, 2.0f, 3.0f, 0.5f};
    in.C[1] = {-1.0f, 0.0f, 1.0f, 0.25f};
    in.C[2] = {0.5f, 0.5f, 0.5f, -1.0f};
    ExpectNear(RunProgram(6, in).Color, {0.2f + 0.8f + 1.8f + 0.5f, -0.2f + 0.6f + 0.25f, 0.6f - 1.0f, 1.0f});
    // 21: c0 t0 - c1 t1.
    Inputs d = ConstantTextures({{0.2f, 0.4f, 0.6f, 1.0f}, {0.1f, 0.3f, 0.5f, 1.0f}});
    d.C[0] = {3.0f, 3.0f, 3.0f, 3.0f};
    d.C[1] = {2.0f, 2.0f, 2.0f, 2.0f};
    ExpectNear(RunProgram(21, d).Color, {0.4f, 0.6f, 0.8f, 1.0f});
    // 22: (c3 t0 - c4 t1) through c0 to c2; the alphas of 1 give the difference a fourth channel of 1.
    in.C[3] = d.C[0];
    in.C[4] = d.C[1];
    const Vec4 e{0.4f, 0.6f, 0.8f, 1.0f};
    ExpectNear(RunProgram(22, in).Color,
               {e[0] + 2 * e[1] + 3 * e[2] + 0.5f, -e[0] + e[2] + 0.25f, 0.5f * (e[0] + e[1] + e[2]) - 1.0f, 1.0f});
}

TEST(Blt3DPrograms, ReliefOnAStepEdge) {
    // The left column bright, the others dark: only Gx sees the edge.
    std::array<Vec4, 8> taps{};
    for (uint32_t j : {0u, 3u, 5u})
        taps[j] = {0.5f, 0.25f, 0.125f, 1.0f};
    const Result r = RunProgram(7, Taps(taps));
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(r.Color[c], (Gy(taps, c) + Gx(taps, c) + 1.0f) * 0.5f, kTolerance);
    EXPECT_NEAR(r.Color[0], 1.5f, kTolerance);
    // A flat neighbourhood: mid-grey.
    std::array<Vec4, 8> flat;
    flat.fill({0.3f, 0.3f, 0.3f, 0.3f});
    ExpectNear(RunProgram(7, Taps(flat)).Color, {0.5f, 0.5f, 0.5f, 0.5f});
    // 8: then c0 to c2 on (x, y, z, 1), w as in 7.
    Inputs in = Taps(taps);
    in.C[0] = {1, 0, 0, 0.25f};
    in.C[1] = {0, 2, 0, 0};
    in.C[2] = {0, 0, 0, 1};
    const Vec4 g = r.Color;
    ExpectNear(RunProgram(8, in).Color, {g[0] + 0.25f, 2 * g[1], 1.0f, g[3]});
}

TEST(Blt3DPrograms, EdgeStrengthPerChannelAndInRgb) {
    std::array<Vec4, 8> taps = {{{0.9f, 0.4f, 0.6f, 0.7f},
                                 {0.8f, 0.5f, 0.5f, 0.2f},
                                 {0.2f, 0.6f, 0.4f, 0.2f},
                                 {0.7f, 0.5f, 0.55f, 0.2f},
                                 {0.1f, 0.45f, 0.5f, 0.2f},
                                 {0.6f, 0.5f, 0.45f, 0.2f},
                                 {0.3f, 0.52f, 0.5f, 0.2f},
                                 {0.05f, 0.48f, 0.6f, 0.2f}}};
    const Result edges = RunProgram(11, Taps(taps));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(edges.Color[c], std::sqrt(Gx(taps, c) * Gx(taps, c) + Gy(taps, c) * Gy(taps, c)), 1e-3f);
    EXPECT_FLOAT_EQ(edges.Color[3], 0.7f) << "n0's w";
    // 9: every tap turned into RGB first, the strength per RGB channel, back to YUV.
    std::array<Vec4, 8> rgb;
    for (uint32_t j = 0; j < 8; ++j)
        rgb[j] = YuvToRgb(taps[j]);
    Vec4 strength{0, 0, 0, 1};
    for (int c = 0; c < 3; ++c)
        strength[c] = std::sqrt(Gx(rgb, c) * Gx(rgb, c) + Gy(rgb, c) * Gy(rgb, c));
    Vec4 want = RgbToYuv(strength);
    want[3] = 0.7f;
    ExpectNear(RunProgram(9, Taps(taps)).Color, want);
    // A flat neighbourhood has no edge anywhere (no division by zero on the way).
    std::array<Vec4, 8> flat;
    flat.fill({0.5f, 0.5f, 0.5f, 1.0f});
    ExpectNear(RunProgram(11, Taps(flat)).Color, {0, 0, 0, 1});
    ExpectNear(RunProgram(9, Taps(flat)).Color, RgbToYuv({0, 0, 0, 1}));
    // 13 and 10: the matrix on the strengths.
    Inputs in = Taps(taps);
    in.C[0] = {0, 0, 1, 0};
    in.C[1] = {0, 1, 0, 0};
    in.C[2] = {1, 0, 0, 0.5f};
    const Result m = RunProgram(13, in);
    EXPECT_NEAR(m.Color[0], edges.Color[2], kTolerance);
    EXPECT_NEAR(m.Color[2], edges.Color[0] + 0.5f, kTolerance);
    const Result m10 = RunProgram(10, in);
    EXPECT_NEAR(m10.Color[0], strength[2], 1e-3f);
    EXPECT_NEAR(m10.Color[2], strength[0] + 0.5f, 1e-3f);
}

TEST(Blt3DPrograms, LineDeinterlacingByRowParity) {
    // Set 0 carries the row in texels; set 1 the texel itself, sets 2 and 3 the rows above and below.
    const Vec4 self{0.9f, 0.9f, 0.9f, 0.9f}, above{0.2f, 0.2f, 0.2f, 0.2f}, below{0.6f, 0.6f, 0.6f, 0.6f};
    const auto run = [&](uint32_t program, float row, float threshold) {
        Inputs in;
        in.T[0] = {0.5f, row + 0.5f, 0, 0};
        in.T[1] = {1, 0, 0, 0};
        in.T[2] = {2, 0, 0, 0};
        in.T[3] = {3, 0, 0, 0};
        in.C[0] = {0.5f, 0.5f, 0.5f, 0.5f};
        in.C[1] = {threshold, threshold, threshold, threshold};
        in.Sample = [&](uint32_t, float u, float) { return u < 1.5f ? self : u < 2.5f ? above : below; };
        return RunProgram(program, in).Color[0];
    };
    const float mean = 0.4f;
    // 15: odd rows kept, even rows the mean, row 0 (above c1 = 1) from the row below.
    EXPECT_NEAR(run(15, 3, 1), 0.9f, kTolerance);
    EXPECT_NEAR(run(15, 4, 1), mean, kTolerance);
    EXPECT_NEAR(run(15, 0, 1), 0.6f, kTolerance);
    // 16: even rows kept, odd rows the mean, from row c1 = 9 on the row above.
    EXPECT_NEAR(run(16, 4, 9), 0.9f, kTolerance);
    EXPECT_NEAR(run(16, 3, 9), mean, kTolerance);
    EXPECT_NEAR(run(16, 9, 9), 0.2f, kTolerance);
}

TEST(Blt3DPrograms, ColourKeyDiscardsWithinThreeOf1024) {
    const auto killed = [](Vec4 texel) {
        Inputs in = ConstantTextures({texel});
        in.C[0] = {1023.0f / 1024, 0.0f, 1023.0f / 1024, 0.0f};
        return RunProgram(59, in).Killed;
    };
    EXPECT_TRUE(killed({1023.0f / 1024, 0, 1023.0f / 1024, 1}));
    EXPECT_TRUE(killed({1020.0f / 1024, 0, 1023.0f / 1024, 1})) << "exactly 3 / 1024 away";
    EXPECT_TRUE(killed({1022.0f / 1024, 1.0f / 1024, 1022.0f / 1024, 1}));
    EXPECT_FALSE(killed({1019.0f / 1024, 0, 1023.0f / 1024, 1})) << "4 / 1024 away";
    EXPECT_FALSE(killed({1023.0f / 1024, 0, 1023.0f / 1024 - 3.1f / 1024, 1}));
    // A kept texel is copied.
    Inputs in = ConstantTextures({{0.1f, 0.2f, 0.3f, 0.4f}});
    ExpectNear(RunProgram(59, in).Color, {0.1f, 0.2f, 0.3f, 0.4f});
}

TEST(Blt3DPrograms, NonlinearStretchScalesTheCentreAndKeepsTheEdges) {
    const float k = 0.75f;
    const auto sampled = [&](float u) {
        Inputs in;
        in.T[0] = {u, 0.25f, 0, 0};
        in.C[0] = {0.5f, 0.5f, 0.5f, 0.5f};
        in.C[1] = {1.0f / 64, 1.0f / 32, 1.0f - k, k};
        float at = -1, atV = -1;
        in.Sample = [&](uint32_t, float su, float sv) {
            at = su;
            atV = sv;
            return Vec4{su, sv, 0, 1};
        };
        RunProgram(61, in);
        EXPECT_FLOAT_EQ(atV, 0.25f) << "v unchanged";
        return at;
    };
    EXPECT_NEAR(sampled(0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(sampled(1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(sampled(0.5f), 0.5f, 1e-6f);
    // Near the centre the slope is c1.w; on each side the formula.
    EXPECT_NEAR((sampled(0.501f) - 0.5f) / 0.001f, k, 1e-3f);
    const float d = 0.3f;
    EXPECT_NEAR(sampled(0.5f - d), 0.5f - d * (2 * (1 - k) * d + k), 1e-6f);
}

TEST(Blt3DPrograms, TonalRangeAndTheBt601Rows) {
    const Vec4 lumaRange{0.1f, 0.9f, 1.0f / 0.8f, 0.0f};
    const auto mapped = [&](float y) { return std::clamp((y - 0.1f) / 0.8f, 0.0f, 1.0f); };
    for (float y : {0.05f, 0.1f, 0.5f, 0.95f}) {
        SCOPED_TRACE(y);
        Inputs in = ConstantTextures({{y, 0.3f, 0.7f, 0.5f}});
        in.C[0] = lumaRange;
        in.C[1] = {1, 0, 0, 0};
        ExpectNear(RunProgram(62, in).Color, {mapped(y), 0.3f, 0.7f, 0.5f});
        ExpectNear(RunProgram(63, in).Color, YuvToRgb({mapped(y), 0.3f, 0.7f, 1}));
    }
    const Vec4 rgb{0.8f, 0.4f, 0.2f, 0.0f};
    Inputs in = ConstantTextures({rgb});
    in.C[0] = lumaRange;
    in.C[1] = {1, 0, 0, 0};
    Vec4 yuv = RgbToYuv(rgb);
    yuv[0] = mapped(yuv[0]);
    ExpectNear(RunProgram(64, in).Color, YuvToRgb(yuv));
    // 71: the constant terms scale with the texel's fourth channel.
    for (float w : {1.0f, 0.5f}) {
        const Vec4 texel{0.8f, 0.4f, 0.2f, w};
        ExpectNear(RunProgram(71, ConstantTextures({texel})).Color, RgbToYuv(texel, w), 3);
    }
    // The published rows on black and white.
    ExpectNear(RunProgram(71, ConstantTextures({{0, 0, 0, 1}})).Color, {0.0625f, 0.5f, 0.5f}, 3);
    ExpectNear(RunProgram(71, ConstantTextures({{1, 1, 1, 1}})).Color, {0.9215f, 0.5f, 0.5f}, 3);
}

// The adaptive 8-tap filter of one phase, from the taps and the constants.
Vec4 EightTapReference(const std::array<Vec4, 8>& taps, int phase, const Vec4* c) {
    const auto tap = [&](int j) { return taps[std::clamp(j, 0, 7)]; };
    const float weights[4] = {c[9][0], c[0][0], c[6][0], -c[8][0]};
    Vec4 out{};
    for (int ch = 0; ch < 4; ++ch) {
        float sum = weights[0] * tap(phase)[ch];
        for (int d = 1; d <= 3; ++d)
            sum += weights[d] * (tap(phase - d)[ch] + tap(phase + d)[ch]);
        float lo = taps[0][ch], hi = taps[0][ch];
        for (const Vec4& t : taps) {
            lo = std::min(lo, t[ch]);
            hi = std::max(hi, t[ch]);
        }
        const float v = hi - lo - c[3][ch] >= 0 ? tap(phase)[ch] : sum;
        out[ch] = 2 * v - c[10][ch];
    }
    return out;
}

TEST(Blt3DPrograms, AdaptiveEightTapFiltersPerPhase) {
    std::array<Vec4, 8> taps;
    for (uint32_t j = 0; j < 8; ++j) {
        const float v = 0.1f * static_cast<float>(j) + 0.05f;
        taps[j] = {v, 0.5f - 0.03f * static_cast<float>(j), 0.5f, 1.0f};
    }
    const float values[11] = {0.25f, 0.625f, 1, 0, 0, 32, 0.125f, 0.875f, 0.0625f, 0.375f, 0.5f};
    for (float spread : {2.0f, 0.1f}) { // c3 = 2 S: above the taps' spread (filtered), below it (own tap)
        for (int phase = 0; phase < 8; ++phase) {
            SCOPED_TRACE(testing::Message() << "phase " << phase << " spread " << spread);
            Inputs in = Taps(taps);
            for (int i = 0; i < 11; ++i)
                in.C[i] = {values[i], values[i], values[i], values[i]};
            in.C[3] = {spread, spread, spread, spread};
            const Vec4 want = EightTapReference(taps, phase, in.C);
            ExpectNear(RunProgram(39 + phase, in).Color, want);
            Vec4 yuv = want;
            yuv[3] = 1;
            ExpectNear(RunProgram(47 + phase, in).Color, YuvToRgb(yuv));
        }
    }
}

} // namespace
