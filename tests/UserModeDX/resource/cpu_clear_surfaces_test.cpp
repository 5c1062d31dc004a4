// The processor's clear of a whole render operation and the stencil byte of a texel: the cleared texels are
// compared with the Direct3D 9 meaning of a clear (colour value under the write mask in every target, depth
// stored as the fixed-point fraction of the depth format, stencil in its own byte, the parts not cleared kept)
// computed here, on surfaces with canary bytes after their images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/clear_doubles.h"
#include "doubles/cpu_map_doubles.h"

namespace cpu_clear_surfaces_test {

namespace {

constexpr uint32_t S8 = 2050, D16 = 4129, D24X8 = 8254, D24S8 = 8255, A8R8G8B8 = 8252, R5G6B5 = 4124;
constexpr uint8_t CANARY = 0xC5;
constexpr uint32_t CANARY_BYTES = 32;

struct Context {
    Context() {
        engine.Ops = ResourceEngineOpsRow(1);
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        hal.EngineLimits = limits;
        limits[4] = 4; // render-target slots
        orx_test::CpuMap() = {};
        orx_test::Capture() = {};
    }
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
    uint32_t limits[32]{};
};

struct Surface {
    // Rows of 64 pixels whatever the width: the row the engine's block alignment gives every format here.
    static constexpr uint32_t kRowPixels = 64;
    Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t fill)
        : bytes(size_t(kRowPixels) * ((format >> 8) & 0xFF) / 8 * height + CANARY_BYTES, 0) {
        s.Format = format;
        s.Pool = 1;
        s.Width = width;
        s.AlignedWidth = kRowPixels;
        s.Height = s.AlignedHeight = height;
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = s.BitsPerPixel / 8;
        s.Pitch = s.AlignedPitch = kRowPixels * s.BytesPerPixel;
        s.Size = static_cast<uint32_t>(bytes.size() - CANARY_BYTES);
        s.CpuAddress = bytes.data();
        for (uint32_t i = 0; i < kRowPixels * height; ++i)
            std::memcpy(bytes.data() + size_t{i} * s.BytesPerPixel, &fill, s.BytesPerPixel);
        std::memset(bytes.data() + s.Size, CANARY, CANARY_BYTES);
    }
    uint32_t At(uint32_t x, uint32_t y) const {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + size_t{y} * s.Pitch + size_t{x} * s.BytesPerPixel, s.BytesPerPixel);
        return v;
    }
    bool CanaryIntact() const {
        for (uint32_t i = 0; i < CANARY_BYTES; ++i)
            if (bytes[s.Size + i] != CANARY)
                return false;
        return true;
    }
    std::vector<uint8_t> bytes;
    HAL_SURFACE s{};
};

// Every texel: `inside` inside the rectangle, `outside` elsewhere.
void ExpectTexels(const Surface& t, const CONTEXT3D_RECT& r, uint32_t inside, uint32_t outside) {
    for (uint32_t y = 0; y < t.s.Height; ++y)
        for (uint32_t x = 0; x < t.s.Width; ++x) {
            const bool in =
                int32_t(x) >= r.left && int32_t(x) < r.right && int32_t(y) >= r.top && int32_t(y) < r.bottom;
            ASSERT_EQ(t.At(x, y), in ? inside : outside) << "texel " << x << ", " << y;
        }
    EXPECT_TRUE(t.CanaryIntact());
}

// The depth a clear stores: the fraction z of the range in an n-bit fixed-point depth, z clamped to [0, 1].
uint32_t FixedDepth(float z, uint32_t bits) {
    const double clamped = std::isnan(z) ? 0.0 : std::fmin(std::fmax(double(z), 0.0), 1.0);
    return static_cast<uint32_t>(std::floor(clamped * double((uint64_t{1} << bits) - 1)));
}

TEST(CpuStencilByte, ReadAndWriteOfStencilHoldingTexels) {
    uint8_t s8 = 0x5C;
    EXPECT_EQ(ReadStencilByte(&s8, S8), 0x5Cu);
    WriteStencilByte(&s8, 0x1A3, S8);
    EXPECT_EQ(s8, 0xA3);
    uint32_t d24s8 = 0xA1234567;
    EXPECT_EQ(ReadStencilByte(&d24s8, D24S8), 0xA1u);
    WriteStencilByte(&d24s8, 0x7E, D24S8);
    EXPECT_EQ(d24s8, 0x7E234567u); // the depth bits kept
    // Formats without stencil read 0 and are not written.
    uint32_t other = 0xA1234567;
    for (const uint32_t format : {D24X8, D16, A8R8G8B8}) {
        EXPECT_EQ(ReadStencilByte(&other, format), 0u);
        WriteStencilByte(&other, 0x11, format);
        EXPECT_EQ(other, 0xA1234567u);
    }
    EXPECT_EQ(ReadStencilByte(nullptr, S8), 0u);
}

// Render targets: each non-null target of the device's slots gets its own value under its own mask inside
// the rectangle; each clear between the rotation brackets.
TEST(CpuClearSurfaces, RenderTargetsTakeTheirValuesUnderTheirMasks) {
    Context ctx;
    Surface a(A8R8G8B8, 8, 6, 0x11223344), b(R5G6B5, 8, 6, 0x1357), beyond(A8R8G8B8, 8, 6, 0x99999999);
    CONTEXT3D_RECT rect{1, 2, 7, 5};
    CLEAR_REQUEST record{};
    record.Flags = RENDER_OP_TARGETS;
    record.Rect = &rect;
    record.Targets[0] = &a.s;
    record.FillValues[0][0] = 0xFF806040;
    record.WriteMasks[0][0] = 0x00FFFFFF; // alpha not written
    record.Targets[2] = &b.s;
    record.FillValues[2][0] = 0xF800;
    record.WriteMasks[2][0] = 0xFFFF;
    ctx.limits[4] = 3;
    record.Targets[3] = &beyond.s; // past the device's three slots
    record.FillValues[3][0] = 0;
    record.WriteMasks[3][0] = 0xFFFFFFFF;
    ASSERT_EQ(CpuClearSurfaces(&ctx.hal, &record), 0u);
    ExpectTexels(a, rect, 0x11806040, 0x11223344);
    ExpectTexels(b, rect, 0xF800, 0x1357);
    ExpectTexels(beyond, rect, 0x99999999, 0x99999999);
    EXPECT_EQ(orx_test::Capture().Steps, (std::vector<std::string>{"<", ">", "<", ">"}));
}

// Depth and stencil: a 24-bit depth with its stencil byte, each part cleared alone keeping the other, a 16-bit
// depth, and depths outside [0, 1] clamped.
TEST(CpuClearSurfaces, DepthAndStencilAsTheDepthFormatStoresThem) {
    struct Row {
        uint32_t format, flags;
        float z;
        uint32_t stencil, before, expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {D24S8, RENDER_OP_DEPTH | RENDER_OP_STENCIL, 0.5f, 0xAB, 0x12345678, 0xAB000000 | FixedDepth(0.5f, 24)},
        {D24S8, RENDER_OP_DEPTH, 0.25f, 0xAB, 0x12345678, 0x12000000 | FixedDepth(0.25f, 24)},
        {D24S8, RENDER_OP_STENCIL, 0.25f, 0x1CD, 0x12345678, 0xCD345678},
        {D24S8, RENDER_OP_DEPTH, 1.0f, 0, 0x12345678, 0x12FFFFFF},
        {D24S8, RENDER_OP_DEPTH, 7.0f, 0, 0x12345678, 0x12FFFFFF},
        {D24S8, RENDER_OP_DEPTH, -3.0f, 0, 0x12345678, 0x12000000},
        {D24S8, RENDER_OP_DEPTH, nan, 0, 0x12345678, 0x12000000},
        {D24X8, RENDER_OP_DEPTH, 0.75f, 0, 0x12345678, 0x12000000 | FixedDepth(0.75f, 24)},
        {D16, RENDER_OP_DEPTH, 0.5f, 0, 0x1234, FixedDepth(0.5f, 16)},
        {D16, RENDER_OP_DEPTH, 1.0f, 0, 0x1234, 0xFFFF},
        {D16, RENDER_OP_DEPTH | RENDER_OP_STENCIL, 0.1f, 0xFF, 0x1234, FixedDepth(0.1f, 16)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "format " << r.format << ", flags " << r.flags << ", z " << r.z);
        Context ctx;
        Surface ds(r.format, 5, 4, r.before);
        CONTEXT3D_RECT rect{0, 1, 4, 4};
        CLEAR_REQUEST record{};
        record.Flags = r.flags;
        record.Rect = &rect;
        record.DepthStencil = &ds.s;
        record.Depth = r.z;
        record.Stencil = r.stencil;
        ASSERT_EQ(CpuClearSurfaces(&ctx.hal, &record), 0u);
        ExpectTexels(ds, rect, r.expected, r.before);
        EXPECT_EQ(orx_test::Capture().Steps, (std::vector<std::string>{"<", ">"}));
    }
}

// What is refused: no record or rectangle; a rectangle outside a target is reported and writes nothing, while
// the other surfaces are still cleared.
TEST(CpuClearSurfaces, RefusalsAndFailuresAreReported) {
    Context ctx;
    EXPECT_EQ(CpuClearSurfaces(&ctx.hal, nullptr), RE_BAD_REQUEST);
    CLEAR_REQUEST record{};
    record.Flags = RENDER_OP_TARGETS;
    EXPECT_EQ(CpuClearSurfaces(&ctx.hal, &record), RE_BAD_REQUEST);

    Surface small(A8R8G8B8, 2, 2, 0x01010101), ds(D24S8, 8, 8, 0x12345678);
    CONTEXT3D_RECT rect{0, 0, 4, 4};
    record.Rect = &rect;
    record.Flags = RENDER_OP_TARGETS | RENDER_OP_DEPTH;
    record.Targets[0] = &small.s;
    record.FillValues[0][0] = 0xFFFFFFFF;
    record.WriteMasks[0][0] = 0xFFFFFFFF;
    record.DepthStencil = &ds.s;
    record.Depth = 0.0f;
    EXPECT_NE(CpuClearSurfaces(&ctx.hal, &record), 0u);
    ExpectTexels(small, CONTEXT3D_RECT{0, 0, 0, 0}, 0, 0x01010101);
    ExpectTexels(ds, rect, 0x12000000, 0x12345678);
}

} // namespace

} // namespace cpu_clear_surfaces_test
