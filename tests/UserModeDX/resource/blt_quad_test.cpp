// A scissor rectangle and a clip plane of a target drawn through its resampled companion: the rectangle's
// companion bounds, sample weights and register fields, the plane re-expressed over companion pixels, and the
// requests that cannot be answered.
#include <gtest/gtest.h>

#include <cstring>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "resample_fixture.h"

namespace blt_quad_test {

namespace {

using BltQuad = orx_test::HalTest;

using Device = orx_test::ResampleDevice;

BLT_QUAD_REQUEST Scissor(uint32_t resample, uint32_t width, uint32_t height, int32_t l, int32_t t, int32_t r,
                         int32_t b) {
    BLT_QUAD_REQUEST q{};
    q.Mode = BLT_QUAD_MODE_SCISSOR;
    q.ResampleWord = resample;
    q.TargetWidth = width;
    q.TargetHeight = height;
    q.Rect[0] = l;
    q.Rect[1] = t;
    q.Rect[2] = r;
    q.Rect[3] = b;
    return q;
}

TEST_F(BltQuad, ScissorRectanglesMapIntoTheCompanion) {
    struct Case {
        const char* name;
        uint32_t resample;
        float rect[4];
        uint8_t bytes[4];
        uint32_t words[5];
    };
    // 640 x 480, rectangle (10, 20, 30, 40). Mode 1 maps (x, y) to (x - y + 479.5, x + y + 0.5) in a
    // 1120 x 1120 companion: the corner (9.5, 39.5) lands at X 449.5 and (Y + 4) / 4 = 13.375, the corner
    // (29.5, 19.5) at X 489.5, (Y + 4) / 4 = 13.375; the scissor is the whole companion. The half-size grid
    // (mode 7) turns the rectangle: (480 - 40, 2 * 10, 480 - 1 - 20, 2 * 30 - 1), with no weights.
    const Case cases[] = {
        {"rotated grid of two samples", 1, {0, 0, 1119, 1119}, {0, 64, 64, 0}, {449, 13, 489, 13, 1}},
        {"half-size grid", 7, {440, 20, 459, 59}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(2048);
        BLT_QUAD_REQUEST q = Scissor(c.resample, 640, 480, 10, 20, 30, 40);
        std::memset(q.Bytes, 0xEE, sizeof q.Bytes);
        std::memset(q.Words, 0xEE, sizeof q.Words);
        ASSERT_EQ(SetupBltQuad(&d.hal, &q), RE_OK);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(q.RectOut[i], c.rect[i]) << "rectangle " << i;
            EXPECT_EQ(q.Bytes[i], c.bytes[i]) << "byte " << i;
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(q.Words[i], c.words[i]) << "word " << i;
    }
}

TEST_F(BltQuad, ResamplingIsLeftOffWhereTheGamePatchAsks) {
    Device d(2048);
    d.hal.GamePatch[0] = 0x8000;
    BLT_QUAD_REQUEST q = Scissor(1, 640, 480, 10, 20, 30, 40);
    ASSERT_EQ(SetupBltQuad(&d.hal, &q), RE_OK);
    EXPECT_EQ(q.Words[4] & 1, 0u);
    EXPECT_EQ(q.Words[0], 449u);
}

TEST_F(BltQuad, ClipPlanesGoThroughTheInverseTransform) {
    Device d(2048);
    // The half-size grid of 640 x 480: X = 479.0625 - y, Y = 2x + 0.5 (determinant 2). The plane
    // 3x - 8y + 0.25 over target pixels, written over companion pixels with x = (Y - 0.5) / 2 and
    // y = 479.0625 - X, is 8X + 1.5Y + (-0.75 - 3832.5 + 0.25) = 8X + 1.5Y - 3833.
    BLT_QUAD_REQUEST q{};
    q.Mode = BLT_QUAD_MODE_CLIP_PLANE;
    q.ResampleWord = 7;
    q.TargetWidth = 640;
    q.TargetHeight = 480;
    q.Plane[0] = 3.0f;
    q.Plane[1] = -8.0f;
    q.Plane[2] = 0.25f;
    ASSERT_EQ(SetupBltQuad(&d.hal, &q), RE_OK);
    EXPECT_FLOAT_EQ(q.PlaneOut[0], 8.0f);
    EXPECT_FLOAT_EQ(q.PlaneOut[1], 1.5f);
    EXPECT_FLOAT_EQ(q.PlaneOut[2], -3833.0f);
    // The inputs are left as they were.
    EXPECT_FLOAT_EQ(q.Plane[0], 3.0f);
    EXPECT_FLOAT_EQ(q.Plane[2], 0.25f);
}

TEST_F(BltQuad, RequestsItCannotAnswerFailAndLeaveTheResultsAlone) {
    struct Case {
        const char* name;
        uint32_t mode, resample;
    };
    const Case cases[] = {
        {"no resampling", BLT_QUAD_MODE_SCISSOR, 0},
        {"an unknown resampling mode", BLT_QUAD_MODE_SCISSOR, 9},
        {"a plane of an unknown resampling mode", BLT_QUAD_MODE_CLIP_PLANE, 8},
        {"a quad mode other than 4 and 5", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(2048);
        BLT_QUAD_REQUEST q = Scissor(c.resample, 640, 480, 10, 20, 30, 40);
        q.Mode = c.mode;
        q.RectOut[2] = 77.0f;
        q.Words[0] = 0xABCD;
        q.PlaneOut[0] = 5.0f;
        EXPECT_EQ(SetupBltQuad(&d.hal, &q), RE_FAILURE);
        EXPECT_FLOAT_EQ(q.RectOut[2], 77.0f);
        EXPECT_EQ(q.Words[0], 0xABCDu);
        EXPECT_FLOAT_EQ(q.PlaneOut[0], 5.0f);
    }
    Device d(2048);
    EXPECT_EQ(SetupBltQuad(&d.hal, nullptr), RE_FAILURE);
    BLT_QUAD_REQUEST q = Scissor(1, 640, 480, 10, 20, 30, 40);
    EXPECT_EQ(SetupBltQuad(nullptr, &q), RE_FAILURE);
}

} // namespace

} // namespace blt_quad_test
