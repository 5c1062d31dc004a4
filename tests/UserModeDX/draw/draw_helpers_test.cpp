// Small draw helpers: the ARGB colour word as four floats, and whether another 3D context than the hardware
// context's own is the process-wide current one.
#include <gtest/gtest.h>

#include <memory>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace draw_helpers_test {
namespace {

// A D3DCOLOR holds alpha in bits 24-31, red in 16-23, green in 8-15 and blue in 0-7.
struct COLOR_CASE {
    uint32_t color;
    uint8_t a, r, g, b;
};

TEST(DrawHelpersTest, ColorWordBecomesRedGreenBlueAlphaScaledOrNot) {
    const COLOR_CASE cases[] = {
        {0x00000000, 0x00, 0x00, 0x00, 0x00}, {0xFFFFFFFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x80FF4000, 0x80, 0xFF, 0x40, 0x00}, {0x01020304, 0x01, 0x02, 0x03, 0x04},
        {0xFF000080, 0xFF, 0x00, 0x00, 0x80},
    };
    for (const COLOR_CASE& c : cases) {
        SCOPED_TRACE(c.color);
        const float want[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
        for (const float scale : {1.0f, 0.5f, 4.0f, 0.0f}) {
            float scaled[4] = {-1, -1, -1, -1};
            float unscaled[4] = {-1, -1, -1, -1};
            ColorToFloat4(c.color, scale, scaled, 0);
            ColorToFloat4(c.color, scale, unscaled, 1);
            for (int i = 0; i < 4; ++i) {
                EXPECT_FLOAT_EQ(scaled[i], want[i] * scale) << i;
                EXPECT_FLOAT_EQ(unscaled[i], want[i]) << i;
            }
        }
    }
    ColorToFloat4(0xFFFFFFFF, 1.0f, nullptr, 0); // no output: nothing written, no crash
}

class Context3DChangedTest : public ::testing::Test {
protected:
    void SetUp() override { ResetContext3DProcessState(); }
    void TearDown() override { ResetContext3DProcessState(); }
    HAL_CONTEXT hal_{};
    CONTEXT_3D own_{};
    CONTEXT_3D other_{};
};

TEST_F(Context3DChangedTest, ReportsWhetherTheCurrentContextIsAnotherOne) {
    hal_.Current3D = &own_;
    Context3DProcessState().current = &own_;
    EXPECT_EQ(Context3DChanged(&hal_), 0u);
    Context3DProcessState().current = &other_;
    EXPECT_EQ(Context3DChanged(&hal_), 1u);
    Context3DProcessState().current = nullptr;
    EXPECT_EQ(Context3DChanged(&hal_), 1u);
    // A hardware context without a 3D context of its own: any current one is another.
    hal_.Current3D = nullptr;
    EXPECT_EQ(Context3DChanged(&hal_), 0u);
    Context3DProcessState().current = &other_;
    EXPECT_EQ(Context3DChanged(&hal_), 1u);
    EXPECT_EQ(Context3DChanged(nullptr), 1u);
}

} // namespace
} // namespace draw_helpers_test
