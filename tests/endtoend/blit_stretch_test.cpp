// Stretched blits through the loaded modules' device functions: a surface written through a lock, blitted by pfnBlt
// into a rectangle of the render target of another size (which the driver draws as a textured quad on the 3D
// engine), presented, and the frame the display controller shows compared with Direct3D 9's StretchRect computed
// here. StretchRect maps the centre of destination pixel (x, y) of the rectangle [L, R) x [T, B) to the source
// point (SL + (x - L + 1/2) SW / (R - L), ST + (y - T + 1/2) SH / (B - T)) of the SW x SH source rectangle at
// (SL, ST), in texels of the source surface; D3DTEXF_POINT reads the texel whose area [i, i + 1) holds it,
// D3DTEXF_LINEAR mixes the four texels whose centres (i + 1/2) surround it, with texel indices clamped to the
// surface (a linear stretch of a sub-rectangle reads its neighbours at the edges, as the hardware's texture
// sampling does). Channels are stored as round(value x 255). Pixels outside the rectangle keep the clear colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/texture_sampling.h"
#include "tests/endtoend/pixel_fixture.h"

namespace {

using namespace orx_test::pixels;
namespace sampling = orx_test::sampling;

// The source is wider than high, so that a swap of the two scales shows.
constexpr uint32_t kSourceWidth = 32, kSourceHeight = 24;

// Every texel differs from its neighbours in R, G and B, by steps that keep linear mixes between whole values
// apart from the texels themselves.
uint32_t SourceTexel(uint32_t i, uint32_t j) {
    return 0xFF000000u | (6 * i + 11) << 16 | (9 * j + 20) << 8 | ((i * 5 + j * 7) & 0xFF);
}

enum class Filter { Point, Linear };

// Direct3D 9's StretchRect of `src` into `dst` at destination pixel (x, y) inside `dst`. A point sample that lies
// within 1/64 texel of a texel edge has the texel on either side as its answer (a 1 : 2 point reduction puts every
// centre exactly on an edge), so the answers are up to four: each axis on its own side or across its edge.
struct StretchAnswers {
    uint32_t colours[4];
};
StretchAnswers StretchReference(const RECT& src, const RECT& dst, Filter filter, int x, int y) {
    const double sw = src.right - src.left, sh = src.bottom - src.top;
    const double w = dst.right - dst.left, h = dst.bottom - dst.top;
    const double u = src.left + (x - dst.left + 0.5) * sw / w;
    const double v = src.top + (y - dst.top + 0.5) * sh / h;
    const auto texel = [](uint32_t i, uint32_t j) { return SourceTexel(i, j); };
    const auto sample = [&](double su, double sv) {
        return sampling::Pack(sampling::Sample(filter == Filter::Linear, sampling::AddressMode::Clamp,
                                               su / kSourceWidth, sv / kSourceHeight, kSourceWidth, kSourceHeight,
                                               texel));
    };
    constexpr double kEdge = 1.0 / 64;
    const auto across = [&](double t) {
        return filter == Filter::Point && std::abs(t - std::round(t)) < kEdge ? std::round(t) - 0.5 : t;
    };
    return StretchAnswers{{sample(u, v), sample(across(u), v), sample(u, across(v)), sample(across(u), across(v))}};
}

class BlitStretch : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        source_ = Create("stretch source", D3DDDIFMT_A8R8G8B8, 0, kSourceWidth, kSourceHeight, 0x7700);
        ASSERT_NE(source_, nullptr);
        std::vector<uint32_t> texels(kSourceWidth * kSourceHeight);
        for (uint32_t j = 0; j < kSourceHeight; ++j)
            for (uint32_t i = 0; i < kSourceWidth; ++i)
                texels[j * kSourceWidth + i] = SourceTexel(i, j);
        ASSERT_TRUE(Write(source_, texels.data(), 4 * kSourceWidth, kSourceHeight));
    }

    D3DDDI_HANDLE source_ = nullptr;
};

// Point sampling is exact; a linear mix is computed by the engine in single precision, so a channel may differ
// from the reference's rounding by one step.
TEST_F(BlitStretch, EachStretchShowsDirect3DsStretchRectOfTheSource) {
    constexpr RECT kWhole{0, 0, LONG(kSourceWidth), LONG(kSourceHeight)};
    const struct {
        const char* name;
        RECT src, dst;
        Filter filter;
    } cases[] = {
        {"point, twice as large", kWhole, RECT{300, 200, 364, 248}, Filter::Point},
        {"point, half as large", kWhole, RECT{301, 203, 317, 215}, Filter::Point},
        {"point, by 5/3 and 3/5", RECT{2, 4, 17, 19}, RECT{100, 400, 109, 425}, Filter::Point},
        {"point, a sub-rectangle by 5/8 and 3/5", RECT{7, 3, 22, 18}, RECT{517, 91, 541, 116}, Filter::Point},
        {"linear, twice as large", kWhole, RECT{300, 200, 364, 248}, Filter::Linear},
        {"linear, half as large", kWhole, RECT{301, 203, 317, 215}, Filter::Linear},
        {"linear, by 5/3 and 3/5", RECT{2, 4, 17, 19}, RECT{100, 400, 109, 425}, Filter::Linear},
        {"linear, a sub-rectangle by 5/8 and 3/5", RECT{7, 3, 22, 18}, RECT{517, 91, 541, 116}, Filter::Linear},
    };
    auto& d = Driver();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run::ClearTarget(d), S_OK);
        D3DDDIARG_BLT blt{};
        blt.hSrcResource = source_;
        blt.SrcRect = c.src;
        blt.hDstResource = session_->Target();
        blt.DstRect = c.dst;
        blt.Flags = c.filter == Filter::Point ? D3DDDIBLT_POINT : D3DDDIBLT_LINEAR;
        ASSERT_EQ(d.funcs.pfnBlt(d.handle, &blt), S_OK);
        run::DrawStep step = session_->DrawAndPresent({});
        ASSERT_EQ(step.presented, S_OK);
        ASSERT_TRUE(step.waited);
        EXPECT_TRUE(step.refusals.empty()) << step.Describe();
        // The stretch is the engine's draw: a blit the driver did on the processor would not be this test's.
        EXPECT_GE(step.engineDraws, 1u) << step.Describe();
        const auto& frame = step.frame;
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        ASSERT_EQ(frame.height, uint32_t(kHeight));
        const int tolerance = c.filter == Filter::Linear ? 1 : 0;
        uint64_t wrong = 0;
        for (int y = c.dst.top - 2; y < c.dst.bottom + 2; ++y)
            for (int x = c.dst.left - 2; x < c.dst.right + 2; ++x) {
                const bool inside = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom;
                StretchAnswers want{{run::kClearColor, run::kClearColor, run::kClearColor, run::kClearColor}};
                if (inside)
                    want = StretchReference(c.src, c.dst, c.filter, x, y);
                const uint32_t found = FramePixel(frame, x, y);
                bool matched = false;
                for (uint32_t colour : want.colours)
                    matched = matched || Near(found, colour, tolerance);
                if (!matched && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found << ", expected "
                                  << want.colours[0];
            }
        EXPECT_EQ(wrong, 0u) << step.Describe();
    }
}

// A stretch that also converts: the A8R8G8B8 source stretched into an R5G6B5 surface, which is then copied at
// its size into the target. Writing a channel c (in [0, 1]) to n bits stores round(c (2^n - 1)); reading it back
// gives the stored value / (2^n - 1), stored again as round(value x 255). Each stage is exact for point sampling.
TEST_F(BlitStretch, AStretchIntoR5G6B5KeepsFiveSixFiveBitsOfEachChannel) {
    auto& d = Driver();
    constexpr uint32_t kMiddleWidth = 48, kMiddleHeight = 40;
    D3DDDI_HANDLE middle =
        Create("stretch middle", D3DDDIFMT_R5G6B5, D3DDDI_RESOURCE_RENDERTARGET, kMiddleWidth, kMiddleHeight, 0x7701);
    ASSERT_NE(middle, nullptr);
    ASSERT_EQ(run::ClearTarget(d), S_OK);
    // Twice as wide and 5/3 as high: the point samples stay clear of texel edges.
    const RECT src{4, 0, 28, 24}, mid{0, 0, LONG(kMiddleWidth), LONG(kMiddleHeight)};
    D3DDDIARG_BLT stretch{};
    stretch.hSrcResource = source_;
    stretch.SrcRect = src;
    stretch.hDstResource = middle;
    stretch.DstRect = mid;
    stretch.Flags = D3DDDIBLT_POINT;
    ASSERT_EQ(d.funcs.pfnBlt(d.handle, &stretch), S_OK);
    constexpr LONG kX = 600, kY = 300;
    D3DDDIARG_BLT copy{};
    copy.hSrcResource = middle;
    copy.SrcRect = mid;
    copy.hDstResource = session_->Target();
    copy.DstRect = RECT{kX, kY, kX + LONG(kMiddleWidth), kY + LONG(kMiddleHeight)};
    copy.Flags = D3DDDIBLT_POINT;
    ASSERT_EQ(d.funcs.pfnBlt(d.handle, &copy), S_OK);
    run::DrawStep step = session_->DrawAndPresent({});
    ASSERT_EQ(step.presented, S_OK);
    ASSERT_TRUE(step.waited);
    EXPECT_TRUE(step.refusals.empty()) << step.Describe();
    const auto& frame = step.frame;
    ASSERT_EQ(frame.width, uint32_t(kWidth));
    const auto through = [](uint32_t v, uint32_t shift, uint32_t bits) {
        const uint32_t top = (1u << bits) - 1;
        const auto stored = uint32_t(std::lround((v >> shift & 0xFF) * double(top) / 255));
        return uint32_t(std::lround(stored * 255.0 / top)) << shift;
    };
    uint64_t wrong = 0;
    for (int y = 0; y < int(kMiddleHeight); ++y)
        for (int x = 0; x < int(kMiddleWidth); ++x) {
            const uint32_t texel = StretchReference(src, mid, Filter::Point, x, y).colours[0];
            const uint32_t want = through(texel, 16, 5) | through(texel, 8, 6) | through(texel, 0, 5);
            const uint32_t found = FramePixel(frame, kX + x, kY + y) & 0xFFFFFF;
            if (found != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found << ", expected " << want
                              << " (from " << texel << ")";
        }
    EXPECT_EQ(wrong, 0u) << step.Describe();
}

} // namespace

namespace {

// Stretches that convert into each 16-bit format an application may render to, and a stretch from that 16-bit
// surface: the A8R8G8B8 source is stretched (point) into a surface of the format, which is then stretched to
// twice its size into the target. The public format definitions give the stored value of each channel (a channel
// c in [0, 1] stored in n bits is round(c (2^n - 1)), X1R5G5B5 five bits each with the top bit unused,
// A4R4G4B4 four bits each); reading the surface back gives stored / (2^n - 1) per channel, stored in the target
// as round(value x 255). The second stretch puts the centre of target pixel (X, Y) on the point
// ((X - left) / 2 + 1/4, (Y - top) / 2 + 1/4) of the 16-bit surface, a quarter texel inside its texel.
TEST_F(BlitStretch, StretchesIntoAndFromSixteenBitFormatsKeepTheirBitsOfEachChannel) {
    constexpr uint32_t kFormatX1R5G5B5 = 24, kFormatA4R4G4B4 = 26; // D3DFORMAT values
    const struct {
        const char* name;
        uint32_t format;
        uint32_t redBits, greenBits, blueBits;
    } cases[] = {
        {"R5G6B5", D3DDDIFMT_R5G6B5, 5, 6, 5},
        {"X1R5G5B5", kFormatX1R5G5B5, 5, 5, 5},
        {"A4R4G4B4", kFormatA4R4G4B4, 4, 4, 4},
    };
    auto& d = Driver();
    constexpr uint32_t kMiddleWidth = 48, kMiddleHeight = 40;
    const RECT src{4, 0, 28, 24}, mid{0, 0, LONG(kMiddleWidth), LONG(kMiddleHeight)};
    constexpr LONG kX = 500, kY = 260;
    const RECT out{kX, kY, kX + 2 * LONG(kMiddleWidth), kY + 2 * LONG(kMiddleHeight)};
    const auto through = [](uint32_t v, uint32_t shift, uint32_t bits) {
        const uint32_t top = (1u << bits) - 1;
        const auto stored = uint32_t(std::lround((v >> shift & 0xFF) * double(top) / 255));
        return uint32_t(std::lround(stored * 255.0 / top)) << shift;
    };
    uintptr_t handle = 0x7710;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        D3DDDI_HANDLE middle =
            Create("stretch middle", c.format, D3DDDI_RESOURCE_RENDERTARGET, kMiddleWidth, kMiddleHeight, handle++);
        ASSERT_NE(middle, nullptr);
        ASSERT_EQ(run::ClearTarget(d), S_OK);
        D3DDDIARG_BLT into{};
        into.hSrcResource = source_;
        into.SrcRect = src;
        into.hDstResource = middle;
        into.DstRect = mid;
        into.Flags = D3DDDIBLT_POINT;
        ASSERT_EQ(d.funcs.pfnBlt(d.handle, &into), S_OK);
        D3DDDIARG_BLT from{};
        from.hSrcResource = middle;
        from.SrcRect = mid;
        from.hDstResource = session_->Target();
        from.DstRect = out;
        from.Flags = D3DDDIBLT_POINT;
        ASSERT_EQ(d.funcs.pfnBlt(d.handle, &from), S_OK);
        run::DrawStep step = session_->DrawAndPresent({});
        ASSERT_EQ(step.presented, S_OK);
        ASSERT_TRUE(step.waited);
        EXPECT_TRUE(step.refusals.empty()) << step.Describe();
        EXPECT_GE(step.engineDraws, 2u) << step.Describe();
        const auto& frame = step.frame;
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        uint64_t wrong = 0;
        for (int y = out.top - 2; y < out.bottom + 2; ++y)
            for (int x = out.left - 2; x < out.right + 2; ++x) {
                const bool inside = x >= out.left && x < out.right && y >= out.top && y < out.bottom;
                uint32_t want = run::kClearColor & 0xFFFFFF;
                if (inside) {
                    const int mx = (x - out.left) / 2, my = (y - out.top) / 2;
                    const uint32_t texel = StretchReference(src, mid, Filter::Point, mx, my).colours[0];
                    want =
                        through(texel, 16, c.redBits) | through(texel, 8, c.greenBits) | through(texel, 0, c.blueBits);
                }
                const uint32_t found = FramePixel(frame, x, y) & 0xFFFFFF;
                if (found != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found << ", expected "
                                  << want;
            }
        EXPECT_EQ(wrong, 0u) << step.Describe();
    }
    ExpectNoEngineFaults();
}

} // namespace
