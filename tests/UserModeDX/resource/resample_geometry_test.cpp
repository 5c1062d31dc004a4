// The geometry of resampled render targets: companion sizes and transforms (checked against the target's
// corners landing inside the companion), the mode chooser, bounds and weights, planes re-expressed over
// companion coordinates, the split of a tall half-size resolve, the resolve programs (walked token by token)
// and the resample-size slot of resource creation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "resample_fixture.h"

namespace {

using ResampleGeometry = orx_test::HalTest;

uintptr_t Fw(float f) {
    return std::bit_cast<uint32_t>(f);
}
// The narrowing cast must come first, because std::bit_cast accepts only types of equal size and
// uintptr_t may be 64 bits wide.
float Ff(uintptr_t w) {
    return std::bit_cast<float>(static_cast<uint32_t>(w));
}

// The device with the tile sizes of every pixel size: rows of 256 bytes, tiles of 16 rows.
struct Context : orx_test::ResampleDevice {
    explicit Context(uint32_t limit) : ResampleDevice(limit) {
        // The loop includes the maximum itself, so both tile tables are filled for each index from
        // 0 to HW_TILE_BYTES_PER_PIXEL_MAX. The split test depends on these sizes for its pitch
        // and its whole tiles.
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = 256;
            gpu[0].TileTable[HW_TILE_ROWS + b] = 16;
        }
    }
    // Words 0 to 3 mean the same for each kind asked here. From word 4 on the meaning depends on
    // the kind, so the tests add those inputs themselves; words they leave alone stay zero.
    RESAMPLE_QUERY Query(uint32_t kind, uint32_t mode, uint32_t width, uint32_t height) {
        RESAMPLE_QUERY q{};
        q.Words[0] = kind;
        q.Words[1] = mode;
        q.Words[2] = width;
        q.Words[3] = height;
        return q;
    }
};

TEST_F(ResampleGeometry, CompanionSizesAndTransformsKeepTheTargetInside) {
    struct Case {
        uint32_t mode, width, height, limit, resampledWidth, resampledHeight;
    };
    // For a target w x h, mode 1 gives w+h both ways (640+480 = 1120), mode 2 gives 2w+h by w+2h
    // (250 x 200), and mode 3 gives 3w+h by w+3h (224 x 160). Modes 4 to 6 are these shapes with
    // the longer side at the limit: mode 5 turns 250 x 200 into 128 x 102, since 200 * 128 / 250 =
    // 102.4 is cut to 102. Mode 7 gives h by 2w, so 640 x 480 becomes 480 x 1280.
    const Case cases[] = {
        {1, 640, 480, 1024, 1120, 1120}, {2, 100, 50, 1024, 250, 200},   {3, 64, 32, 1024, 224, 160},
        {5, 100, 50, 128, 128, 102},     {5, 50, 100, 128, 102, 128},    {4, 512, 512, 1024, 1024, 1024},
        {6, 640, 480, 1024, 1024, 887},  {7, 640, 480, 1024, 480, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.width << " x " << c.height);
        Context x(c.limit);
        // The mode and the target size go in; the zeroed fields receive the companion size and the
        // coefficients A to F.
        RESAMPLE_TRANSFORM t{c.mode, c.width, c.height, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(ResampleTransform(&x.hal, &t), RE_OK);
        EXPECT_EQ(t.ResampledWidth, c.resampledWidth);
        EXPECT_EQ(t.ResampledHeight, c.resampledHeight);
        // The same numbers are asked for through the query, so the direct call and the query
        // cannot drift apart unnoticed.
        RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_SIZE, c.mode, c.width, c.height);
        ASSERT_EQ(QueryResampleGeometry(&x.hal, &q), RE_OK);
        EXPECT_EQ(q.Words[4], c.resampledWidth);
        EXPECT_EQ(q.Words[5], c.resampledHeight);
        // The target's corner pixels land inside the companion.
        for (float px : {0.0f, c.width - 1.0f})
            for (float py : {0.0f, c.height - 1.0f}) {
                // The transform is affine, so if the four corner pixels land inside the companion,
                // each pixel between them does too.
                const float X = t.A * px + t.B * py + t.E, Y = t.C * px + t.D * py + t.F;
                EXPECT_GE(X, 0.0f) << px << "," << py;
                EXPECT_GE(Y, 0.0f) << px << "," << py;
                EXPECT_LE(X, float(t.ResampledWidth)) << px << "," << py;
                EXPECT_LE(Y, float(t.ResampledHeight)) << px << "," << py;
            }
    }
    Context x(1024);
    // Mode 8 is one past the last mode, 7, and must be refused.
    RESAMPLE_TRANSFORM bad{8, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ResampleTransform(&x.hal, &bad), RE_BAD_REQUEST);
}

TEST_F(ResampleGeometry, TheChooserFallsBackWhenTheCompanionIsTooLarge) {
    struct Case {
        const char* name;
        uint32_t requested, width, height, limit, application, flags, result, mode;
    };
    // A companion that does not fit moves from mode m to its scaled form m + 3. Mode 1 first tries
    // mode 7, which needs twice the width below the limit: at 200 x 400 with limit 512, 200+400 =
    // 600 is too large but 2 * 200 = 400 fits, so mode 7 wins. At 640 x 480 with limit 1024, 1280
    // does not fit and mode 4 remains. The rows for application 296 have room to spare at 4096, so
    // there the height alone decides: 600 falls back, 512 does not.
    const Case cases[] = {
        {"fits", 1, 640, 480, 2048, 0, 0, RE_OK, 1},
        {"too large, twice the width not below the limit", 1, 640, 480, 1024, 0, 0, RE_OK, 4},
        {"too large, the half-size grid fits", 1, 200, 400, 512, 0, 0, RE_OK, 7},
        {"only mode 1 has the half-size grid", 2, 200, 400, 512, 0, 0, RE_OK, 5},
        {"mode 3 scaled", 3, 640, 480, 1024, 0, 0, RE_OK, 6},
        {"the application taller than 512", 1, 640, 600, 4096, 296, 0, RE_OK, 4},
        {"the application at 512", 1, 640, 512, 4096, 296, 0, RE_OK, 1},
        {"flag bits 1 and 2 turn mode 1 into the half-size grid", 1, 640, 480, 2048, 0, 6, RE_OK, 7},
        {"one flag bit alone does not", 1, 640, 480, 2048, 0, 2, RE_OK, 1},
        {"a requested mode outside 1 to 3", 4, 640, 480, 2048, 0, 0, RE_BAD_REQUEST, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x(c.limit);
        x.hal.ApplicationId = c.application;
        RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_CHOOSE_MODE, c.requested, c.width, c.height);
        // For this kind word 4 carries the flags in and word 5 brings the chosen mode out.
        q.Words[4] = c.flags;
        ASSERT_EQ(QueryResampleGeometry(&x.hal, &q), c.result);
        // A refused request promises no mode, so the zero in that row is not compared.
        if (c.result == RE_OK) {
            EXPECT_EQ(q.Words[5], c.mode);
        }
    }
}

TEST_F(ResampleGeometry, PlanesAreReExpressedOverCompanionCoordinates) {
    Context x(1024);
    // The half-size grid's transform has determinant 2: (gx, gy) becomes (-gy, gx / 2).
    RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_PLANE, 7, 640, 480);
    // Words 4 to 6 are the plane's x gradient, y gradient and value at the origin; words 7 to 9
    // return the same three over companion coordinates. Here gx = 3 and gy = -8 give 8 and 1.5.
    q.Words[4] = Fw(3.0f);
    q.Words[5] = Fw(-8.0f);
    q.Words[6] = Fw(0.25f);
    ASSERT_EQ(QueryResampleGeometry(&x.hal, &q), RE_OK);
    EXPECT_FLOAT_EQ(Ff(q.Words[7]), 8.0f);
    EXPECT_FLOAT_EQ(Ff(q.Words[8]), 1.5f);
    // Every mode: the new plane at a pixel's companion position gives the old plane's value at the pixel.
    for (uint32_t mode = 1; mode <= 7; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        RESAMPLE_TRANSFORM t{mode, 64, 48, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(ResampleTransform(&x.hal, &t), RE_OK);
        const float gx = 0.125f, gy = -0.0625f, z0 = 0.5f;
        RESAMPLE_QUERY p = x.Query(RESAMPLE_QUERY_PLANE, mode, 64, 48);
        p.Words[4] = Fw(gx);
        p.Words[5] = Fw(gy);
        p.Words[6] = Fw(z0);
        ASSERT_EQ(QueryResampleGeometry(&x.hal, &p), RE_OK);
        for (float px : {0.0f, 17.0f, 63.0f})
            for (float py : {0.0f, 9.0f, 47.0f}) {
                const float X = t.A * px + t.B * py + t.E, Y = t.C * px + t.D * py + t.F;
                // The tolerance allows for float rounding, as the new gradients come from
                // inverting the transform.
                EXPECT_NEAR(Ff(p.Words[7]) * X + Ff(p.Words[8]) * Y + Ff(p.Words[9]), gx * px + gy * py + z0, 1e-3);
            }
    }
}

TEST_F(ResampleGeometry, BoundsAndWeightsOfARectangle) {
    struct Case {
        const char* name;
        uint32_t mode, chip, revision, gamePatch;
        std::vector<uintptr_t> words; // 8 to 20
    };
    // The input rectangle is 10, 20, 30, 40 (left, top, right, bottom). In mode 7 the axes swap
    // and y runs backwards: x goes from 480 - 40 = 440 to 480 - 20 - 1 = 459, and y from 2 * 10 =
    // 20 to 2 * 30 - 1 = 59. The other modes listed with values answer with the whole companion,
    // its size less one: 1119 for 1120. A short list compares just its leading words.
    const Case cases[] = {
        {"half-size grid", 7, 0, 5, 0, {Fw(440.0f), Fw(20.0f), Fw(459.0f), Fw(59.0f), 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mode 1", 1, 0, 5, 0, {Fw(0.0f), Fw(0.0f), Fw(1119.0f), Fw(1119.0f), 0, 64, 64, 0, 449, 13, 489, 13, 1}},
        {"mode 2 weights", 2, 0, 5, 0, {Fw(0.0f), Fw(0.0f), Fw(1759.0f), Fw(1599.0f), 128, 128, 128, 128}},
        {"mode 6 weights", 6, 0, 5, 0, {Fw(0.0f), Fw(0.0f), Fw(1023.0f), Fw(886.0f), 171, 192, 192, 171}},
        {"early revision of the checked chip", 1, 9, 2, 0, {}},
        {"the game patch", 1, 0, 5, 0x8000, {}},
        {"a later revision", 1, 9, 3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x(1024);
        x.gpu[0].Head.ChipType = c.chip;
        // This replaces the revision 5 set by the fixture, so a row can pose as an early chip.
        x.gpu[0].Head.Revision = c.revision;
        x.hal.GamePatch[0] = c.gamePatch;
        RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_BOUNDS, c.mode, 640, 480);
        q.Words[4] = 10;
        q.Words[5] = 20;
        q.Words[6] = 30;
        q.Words[7] = 40;
        // The filler makes an unwritten word visible: an expected 0 passes only if the query
        // really stored it.
        for (uint32_t i = 8; i <= 20; ++i)
            q.Words[i] = 0xEEEE;
        ASSERT_EQ(QueryResampleGeometry(&x.hal, &q), RE_OK);
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(q.Words[8 + i], c.words[i]) << "word " << 8 + i;
        if (c.mode != 7) {
            // Word 20 is cleared by the game patch bit or by chip type 9 below revision 3;
            // revision 3 itself already gets 1. Mode 7 is left out because its row expects 0 there
            // regardless.
            EXPECT_EQ(q.Words[20], (c.gamePatch || (c.chip == 9 && c.revision < 3)) ? 0u : 1u);
        }
    }
    Context x(1024);
    RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_BOUNDS, 9, 640, 480);
    EXPECT_EQ(QueryResampleGeometry(&x.hal, &q), RE_BAD_REQUEST);
}

TEST_F(ResampleGeometry, TallHalfSizeResolvesSplitIntoTwoPasses) {
    constexpr uint32_t L = 1024;
    constexpr uintptr_t kAddress = 0x100000;
    constexpr uint32_t kPitch = 1000;                      // rounded up to 1024 (tile width 256 bytes)
    // 1024 rows are exactly 64 tiles of 16 rows, so the lower part starts on a tile boundary, at
    // 0x100000 + 0x100000 = 0x200000.
    constexpr uintptr_t kAdvance = 1024 * uintptr_t{1024}; // 1024 rows (whole tiles of 16) of 1024 bytes
    struct Case {
        const char* name;
        uint32_t mode, width, state;
        RECT target, other;
        uintptr_t resultState, straddles, split;
        RECT outTarget, outOther;
        uint32_t height;
        uintptr_t address;
        uint32_t result;
    };
    const RECT other{0, 0, 1024, 200};
    // A 640 wide target needs 1280 companion rows, more than the 1024 allowed, so it is cut at
    // target column 512, half the limit. Width 400 needs 800 rows and stays whole. The result
    // state is 1 for no split, 2 for the upper part (1024 rows) and 3 for the lower (1280 - 1024 =
    // 256 rows at the advanced address). A straddling target is cut midway here, 256 to 512 and
    // 512 to 768, and the other rectangle is cut at its own middle, 512.
    const Case cases[] = {
        {"another mode", 1, 640, 0, {0, 0, 640, 100}, other, 1, 0, 0, {0, 0, 640, 100}, other, 1280, kAddress, 0},
        {"narrow enough", 7, 400, 0, {0, 0, 400, 100}, other, 1, 0, 0, {0, 0, 400, 100}, other, 1280, kAddress, 0},
        {"left of the half", 7, 640, 0, {0, 0, 500, 100}, other, 2, 0, 1, {0, 0, 500, 100}, other, L, kAddress, 0},
        {"right of the half",
         7,
         640,
         0,
         {600, 0, 640, 100},
         other,
         3,
         0,
         1,
         {600, 0, 640, 100},
         other,
         256,
         kAddress + kAdvance,
         0},
        {"straddling: the upper pass",
         7,
         640,
         0,
         {256, 0, 768, 100},
         other,
         2,
         1,
         1,
         {256, 0, 512, 100},
         {0, 0, 512, 200},
         L,
         kAddress,
         0},
        {"straddling: the lower pass",
         7,
         640,
         3,
         {256, 0, 768, 100},
         other,
         3,
         0,
         1,
         {512, 0, 768, 100},
         {512, 0, 1024, 200},
         256,
         kAddress + kAdvance,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x(L);
        // The query changes the height and address of this surface in place, so each case needs a
        // fresh one. The lower pass, too, starts from the full companion, not from what the upper
        // pass left behind.
        HAL_SURFACE companion{};
        companion.AlignedAddress = kAddress;
        companion.AlignedPitch = kPitch;
        companion.BytesPerPixel = 4;
        companion.Height = 1280;
        // The query words take addresses, so the constant case rectangles are copied into locals
        // that outlive the call.
        RECT target = c.target, side = c.other, outTarget{}, outOther{};
        RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_SPLIT, c.mode, c.width, 480);
        q.Words[4] = c.state;
        q.Words[5] = reinterpret_cast<uintptr_t>(&target);
        q.Words[6] = reinterpret_cast<uintptr_t>(&side);
        q.Words[7] = reinterpret_cast<uintptr_t>(&outTarget);
        q.Words[8] = reinterpret_cast<uintptr_t>(&outOther);
        q.Words[9] = reinterpret_cast<uintptr_t>(&companion);
        q.Words[12] = 1280;
        ASSERT_EQ(QueryResampleGeometry(&x.hal, &q), c.result);
        EXPECT_EQ(q.Words[4], c.resultState);
        // Word 10 is 1 when a second pass is still owed: the caller then asks again with state 3,
        // and that answer has 0 here.
        EXPECT_EQ(q.Words[10], c.straddles);
        EXPECT_EQ(q.Words[11], c.split);
        const auto same = [](const RECT& a, const RECT& b) {
            return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        };
        EXPECT_TRUE(same(outTarget, c.outTarget)) << outTarget.left << " " << outTarget.right;
        EXPECT_TRUE(same(outOther, c.outOther)) << outOther.left << " " << outOther.right;
        EXPECT_EQ(companion.Height, c.height);
        EXPECT_EQ(companion.AlignedAddress, c.address);
    }
    Context x(L);
    RECT r{};
    HAL_SURFACE s{};
    RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_SPLIT, 7, 640, 480);
    q.Words[4] = 5;
    // All the pointers are valid, so the unknown state 5 is what gets the request refused.
    for (uint32_t i : {5u, 6u, 7u, 8u})
        q.Words[i] = reinterpret_cast<uintptr_t>(&r);
    q.Words[9] = reinterpret_cast<uintptr_t>(&s);
    EXPECT_EQ(QueryResampleGeometry(&x.hal, &q), RE_BAD_REQUEST);
}

TEST_F(ResampleGeometry, ResolveProgramsAreWholePixelShaderStreams) {
    struct Case {
        uint32_t mode, samples, id, dwords, filter, fetches, extra;
        std::vector<float> x, y;
    };
    const std::vector<float> twoX{0, -0.5f}, twoY{0, 0.5f};
    // Modes 1 and 7 share one program of two samples, and the scaled modes 4 to 6 share one that
    // takes a single sample with filter 2. In mode 3 the fetch count, 10, exceeds the 8 samples,
    // and it is the one mode with an extra constant pair.
    const Case cases[] = {
        {1, 2, 0x37, 37, 1, 2, 0, twoX, twoY},
        {7, 2, 0x37, 37, 1, 2, 0, twoX, twoY},
        {2, 5, 0x38, 73, 1, 5, 0, {0, 1, 0, -1, 0}, {0, 0, 1, 0, -1}},
        {3,
         8,
         0x39,
         135,
         1,
         10,
         1,
         {0.5f, -0.5f, -0.5f, 1.5f, 0.5f, -1.5f, -0.5f, -0.5f},
         {-0.5f, 0.5f, -0.5f, -0.5f, 1.5f, 0.5f, -1.5f, 1.5f}},
        {4, 1, 0x3a, 15, 2, 1, 0, {0}, {0}},
        {5, 1, 0x3a, 15, 2, 1, 0, {0}, {0}},
        {6, 1, 0x3a, 15, 2, 1, 0, {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        Context x(1024);
        RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_RESOLVE_PROGRAM, c.mode, 640, 480);
        ASSERT_EQ(QueryResampleGeometry(&x.hal, &q), RE_OK);
        EXPECT_EQ(q.Words[4], c.samples);
        EXPECT_EQ(q.Words[7], c.extra);
        EXPECT_EQ(q.Words[9], c.id);
        EXPECT_EQ(q.Words[11], c.dwords);
        EXPECT_EQ(q.Words[12], c.filter);
        // Words 5, 6, 8 and 10 hold addresses of tables that the query hands out; the test reads
        // them and frees nothing.
        const float* xs = reinterpret_cast<const float*>(q.Words[5]);
        const float* ys = reinterpret_cast<const float*>(q.Words[6]);
        for (uint32_t i = 0; i < c.samples; ++i) {
            EXPECT_EQ(xs[i], c.x[i]) << i;
            EXPECT_EQ(ys[i], c.y[i]) << i;
        }
        if (c.extra) {
            const float* e = reinterpret_cast<const float*>(q.Words[8]);
            EXPECT_EQ(e[0], 0.0f);
            EXPECT_EQ(e[1], 1.0f);
        } else {
            EXPECT_EQ(q.Words[8], 0u);
        }
        // Walk the stream: the version, instructions by their length fields, the end token last.
        const uint32_t* t = reinterpret_cast<const uint32_t*>(q.Words[10]);
        // This is the Direct3D version token of pixel shader 2.0.
        ASSERT_EQ(t[0], 0xFFFF0200u);
        uint32_t i = 1, fetches = 0, outputs = 0;
        while (i < c.dwords - 1) {
            const uint32_t opcode = t[i] & 0xFFFF;
            // Opcode 0x42 is the texture load. The second test below counts a mov (0x01) whose
            // destination token is colour output 0 with all four channels written.
            if (opcode == 0x42)
                ++fetches;
            if (opcode == 0x01 && t[i + 1] == 0x800F0800)
                ++outputs;
            // Bits 24 to 27 count the tokens after the instruction token, hence the 1 added: a mov
            // with length 2 advances by 3. Stepping by length keeps constant data from being
            // mistaken for opcodes.
            i += 1 + ((t[i] >> 24) & 0xF);
        }
        // A wrong length field would step past the end token, so landing exactly on it shows that
        // the lengths add up.
        EXPECT_EQ(i, c.dwords - 1);
        EXPECT_EQ(t[c.dwords - 1], 0x0000FFFFu);
        EXPECT_EQ(fetches, c.fetches);
        EXPECT_EQ(outputs, 1u);
    }
    Context x(1024);
    RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_RESOLVE_PROGRAM, 0, 640, 480);
    EXPECT_EQ(QueryResampleGeometry(&x.hal, &q), RE_BAD_REQUEST);
}

TEST_F(ResampleGeometry, ConstantsAndCoefficients) {
    Context x(1024);
    RESAMPLE_QUERY q = x.Query(RESAMPLE_QUERY_SHADER_CONSTANTS, 2, 100, 50);
    ASSERT_EQ(QueryResampleGeometry(&x.hal, &q), RE_OK);
    const float rows[12] = {2, 2, 1, 1, -1, 1, 0, 0, 50, 1, 0, 0};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(Ff(q.Words[4 + i]), rows[i]) << i;

    // State 3 is the lower pass of a split resolve. Its surface starts 1024 rows down, so the y
    // offset drops by that much: target column 600 maps to 2 * 600 + 0.5 = 1200.5 in the whole
    // companion and to 176.5 in the lower part.
    for (const auto& [state, f] : {std::pair{0u, 0.5f}, std::pair{3u, 0.5f - 1024.0f}}) {
        RESAMPLE_QUERY k = x.Query(RESAMPLE_QUERY_COEFFICIENTS, 7, 640, 480);
        k.Words[4] = state;
        ASSERT_EQ(QueryResampleGeometry(&x.hal, &k), RE_OK);
        // In mode 7 companion x is 479.0625 - y and companion y is 2x plus the offset f. These
        // values are exact in a float, so they can be compared for equality.
        const float expected[6] = {0, 2, -1, 0, 480 - 0.9375f, f};
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(Ff(k.Words[5 + i]), expected[i]) << i;
    }
    for (uint32_t kind : {0u, 9u}) {
        RESAMPLE_QUERY k = x.Query(kind, 1, 640, 480);
        EXPECT_EQ(QueryResampleGeometry(&x.hal, &k), RE_BAD_REQUEST);
    }
}

TEST_F(ResampleGeometry, ResampleSizeSlotChoosesTheModeFromTheDescriptor) {
    struct Case {
        const char* name;
        uint32_t kind, sub, flags, width, height, limit, result, mode, resampledWidth, resampledHeight;
    };
    // Bit 0 of the flags is the request itself; without it the slot refuses. Flags 7 add bits 1
    // and 2, which turn level 1 into mode 7 as in the chooser. Kind 7 asks for level 3, whose 2400
    // x 2080 exceeds 1024, so it is scaled to mode 6.
    const Case cases[] = {
        {"not requested", 1, 0, 0, 640, 480, 2048, RE_BAD_REQUEST, 0, 0, 0},
        {"kind 1, sub-kind 0: level 1", 1, 0, 1, 640, 480, 2048, RE_OK, 1, 1120, 1120},
        {"kind 1, sub-kind 2: level 3", 1, 2, 1, 64, 32, 2048, RE_OK, 3, 224, 160},
        {"kind 1, sub-kind 3", 1, 3, 1, 640, 480, 2048, RE_BAD_REQUEST, 0, 0, 0},
        {"kind 2: level 1", 2, 0, 1, 640, 480, 2048, RE_OK, 1, 1120, 1120},
        {"kind 4: level 2", 4, 0, 1, 100, 50, 512, RE_OK, 2, 250, 200},
        {"kind 7: level 3, scaled", 7, 0, 1, 640, 480, 1024, RE_OK, 6, 1024, 887},
        {"kind 11", 11, 0, 1, 640, 480, 2048, RE_BAD_REQUEST, 0, 0, 0},
        {"the half-size grid by flags", 1, 0, 7, 640, 480, 2048, RE_OK, 7, 480, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x(c.limit);
        // The third field packs the kind in the low five bits and the sub-kind above them: kind 1
        // with sub-kind 2 is 1 | 2 << 5 = 65.
        MULTISAMPLE_DESC d{1.0f, 1.0f, c.kind | c.sub << 5, c.flags};
        HAL_SURFACE surface{};
        RESAMPLE_SIZE_REQUEST r{&d, c.width, c.height, &surface, 0, 0};
        ASSERT_EQ(ResourceEngineGetResampleSize(&x.hal, &r), c.result);
        if (c.result != RE_OK)
            continue;
        // The answer arrives in two places: the mode as attribute 27 of the surface, the companion
        // size in the request.
        EXPECT_EQ(GetSurfaceAttribute(&surface, 27), c.mode);
        EXPECT_EQ(r.ResampledWidth, c.resampledWidth);
        EXPECT_EQ(r.ResampledHeight, c.resampledHeight);
    }
}

} // namespace
