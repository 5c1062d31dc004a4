// The 3D engine's back end against Direct3D 9's stencil and depth-bias rules, each reference computed here:
//   - the stencil test (reference & mask) func (stored & mask), then the depth test; the operation on a stencil
//     fail, a depth fail or a pass, written through the write mask into the top byte of the depth words; with
//     two-sided stencil the counter-clockwise triangles take the back face's; a pixel the alpha test discards
//     changes no stencil;
//   - D3DRS_SLOPESCALEDEPTHBIAS: the depth offset by the bias times the triangle's largest depth slope.
// Coverage is d3d9_coverage.h's top-left rule; positions lie on the 1/256 grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "d3d9_coverage.h"
#include "platform/adapter/raster3d.h"

namespace raster3d_stencil_test {

namespace {

namespace r = plat::adapter::raster;
using orx_test::d3d9::Covers;
using orx_test::d3d9::Point;

constexpr uint32_t kW = 32, kH = 24;

struct Frame {
    std::vector<uint32_t> colour = std::vector<uint32_t>(kW * kH, 0xFF000000u);
    std::vector<uint32_t> depth = std::vector<uint32_t>(kW * kH, 0x00FFFFFFu);
    r::State State() {
        r::State s;
        s.target = {reinterpret_cast<uint8_t*>(colour.data()), colour.size() * 4, kW * 4, kW, kH, r::Format::A8R8G8B8};
        s.depth = {reinterpret_cast<uint8_t*>(depth.data()), depth.size() * 4, kW * 4, kW, kH, r::Format::X8R8G8B8};
        s.depthBits = 24;
        s.cull = r::Cull::None;
        s.varyings = 1;
        s.shader = [](void*, const r::PixelIn& in, float rgba[4]) {
            std::memcpy(rgba, in.varying[0], 16);
            return true;
        };
        return s;
    }
    uint32_t Stencil(int x, int y) const { return depth[size_t(y) * kW + x] >> 24; }
    uint32_t Depth(int x, int y) const { return depth[size_t(y) * kW + x] & 0xFFFFFF; }
};

r::Vertex V(const Point& p, double z, float alpha = 1.0f) {
    r::Vertex v;
    v.x = static_cast<float>(p.x);
    v.y = static_cast<float>(p.y);
    v.z = static_cast<float>(z);
    v.rhw = 1.0f;
    v.varying[0][0] = v.varying[0][1] = v.varying[0][2] = 1.0f;
    v.varying[0][3] = alpha;
    return v;
}

void Draw(const r::State& s, const Point t[3], double z, r::Stats* stats, float alpha = 1.0f) {
    r::DrawTriangle(s, V(t[0], z, alpha), V(t[1], z, alpha), V(t[2], z, alpha), stats);
}

// Twice the signed area on the screen, y down: positive for a clockwise triangle.
bool Clockwise(const Point t[3]) {
    return (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x) > 0;
}

// Every operation by its Direct3D 9 definition, on values where saturation and wrapping differ.
TEST(Raster3DStencil, EachOperationLeavesDirect3DsValue) {
    struct Case {
        r::StencilOp op;
        uint32_t stored, result;
    };
    constexpr uint32_t kRef = 0x5A;
    const Case cases[] = {
        {r::StencilOp::Keep, 0x37, 0x37},    {r::StencilOp::Zero, 0x37, 0x00},    {r::StencilOp::Replace, 0x37, kRef},
        {r::StencilOp::IncrSat, 0xFE, 0xFF}, {r::StencilOp::IncrSat, 0xFF, 0xFF}, {r::StencilOp::DecrSat, 0x01, 0x00},
        {r::StencilOp::DecrSat, 0x00, 0x00}, {r::StencilOp::Invert, 0x0F, 0xF0},  {r::StencilOp::Incr, 0xFF, 0x00},
        {r::StencilOp::Incr, 0x10, 0x11},    {r::StencilOp::Decr, 0x00, 0xFF},    {r::StencilOp::Decr, 0x10, 0x0F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r::StencilResult(c.op, c.stored, kRef), c.result) << int(c.op) << " on " << c.stored;
}

// A shadow-volume pass: the depth buffer holds a near occluder (z 0.3) over the left half; a clockwise and a
// counter-clockwise triangle at z 0.5, overlapping, with two-sided stencil: the clockwise one increments on a depth
// fail and decrements on a pass, the counter-clockwise one the reverse. Then a triangle with EQUAL against a
// reference under a mask draws only where the masked stencil matches, and a translucent one the alpha test
// discards changes nothing. The stencil bytes and the colours against the counts computed here; the depth bits are
// untouched by the stencil writes.
TEST(Raster3DStencil, TwoSidedOperationsThenAnEqualTestDrawWhatDirect3DDraws) {
    Frame f;
    constexpr uint32_t kOccluder = uint32_t(0.3 * 0xFFFFFF + 0.5), kStartStencil = 0x40;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            f.depth[y * kW + x] = kStartStencil << 24 | (x < kW / 2 ? kOccluder : 0xFFFFFFu);
    const Point cw[3] = {{2, 2}, {28, 6}, {6, 21}};
    const Point ccw[3] = {{4, 3}, {10, 22}, {30, 14}};
    ASSERT_TRUE(Clockwise(cw));
    ASSERT_FALSE(Clockwise(ccw));
    r::State s = f.State();
    s.depthTest = true;
    s.depthFunc = r::Compare::LessEqual;
    s.writeMask = 0;
    s.stencil = s.twoSidedStencil = true;
    s.stencilFront = {r::Compare::Always, r::StencilOp::Keep, r::StencilOp::Incr, r::StencilOp::Decr, 0xFF, 0xFF};
    s.stencilBack = {r::Compare::Always, r::StencilOp::Keep, r::StencilOp::Decr, r::StencilOp::Incr, 0xFF, 0xFF};
    r::Stats stats;
    Draw(s, cw, 0.5, &stats);
    Draw(s, ccw, 0.5, &stats);
    int hidden = 0, lit = 0;
    std::vector<uint32_t> want(kW * kH);
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            const bool behind = x < int(kW / 2);
            int v = int(kStartStencil);
            if (Covers(cw, x, y))
                v += behind ? 1 : -1;
            if (Covers(ccw, x, y))
                v += behind ? -1 : 1;
            want[size_t(y) * kW + x] = uint32_t(v) & 0xFF;
            EXPECT_EQ(f.Stencil(x, y), want[size_t(y) * kW + x]) << x << "," << y;
            EXPECT_EQ(f.Depth(x, y), behind ? kOccluder : 0xFFFFFFu) << x << "," << y;
            hidden += behind && Covers(cw, x, y) && !Covers(ccw, x, y);
            lit += !behind && Covers(ccw, x, y) && !Covers(cw, x, y);
        }
    ASSERT_GT(hidden, 10);
    ASSERT_GT(lit, 10);
    EXPECT_EQ(f.colour[0], 0xFF000000u) << "colour writes were off";

    // EQUAL 0x41 under mask 0x0F (0x41 and 0x3F differ there, 0x40 too), counter-clockwise, over the whole frame:
    // one-sided, so the front face applies to it; passing pixels have their stencil replaced through write mask
    // 0xF0. A translucent triangle discarded by the alpha test first: it would zero every stencil it reached.
    const Point all[3] = {{0, 0}, {0, 48}, {64, 0}};
    r::State t = f.State();
    t.stencil = true;
    t.alphaTest = true;
    t.alphaFunc = r::Compare::Greater;
    t.alphaRef = 0x80;
    t.stencilFront = {r::Compare::Always, r::StencilOp::Zero, r::StencilOp::Zero, r::StencilOp::Zero, 0xFF, 0xFF};
    Draw(t, all, 0.5, &stats, 0.25f);
    t.stencilRef = 0xA1;
    t.stencilFront = {r::Compare::Equal, r::StencilOp::Invert, r::StencilOp::Invert, r::StencilOp::Replace, 0x0F, 0xF0};
    t.stencilBack = {r::Compare::Never, r::StencilOp::Zero, r::StencilOp::Zero, r::StencilOp::Zero, 0xFF, 0xFF};
    Draw(t, all, 0.5, &stats);
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            const uint32_t before = want[size_t(y) * kW + x];
            const bool passes = (before & 0x0F) == (0xA1 & 0x0F);
            const uint32_t after = passes ? (before & 0x0F) | (0xA1 & 0xF0) : (before & 0x0F) | (~before & 0xF0);
            EXPECT_EQ(f.Stencil(x, y), after) << x << "," << y;
            EXPECT_EQ(f.colour[size_t(y) * kW + x], passes ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
}

// A depth buffer of 16-bit words has no stencil bits: the test is not run on it (the engine's caller refuses it).
TEST(Raster3DStencil, SixteenBitDepthWordsKeepTheirDepthUnderAStencilState) {
    std::vector<uint32_t> colour(kW * kH, 0xFF000000u);
    std::vector<uint16_t> depth(kW * kH, 0xFFFF);
    r::State s;
    s.target = {reinterpret_cast<uint8_t*>(colour.data()), colour.size() * 4, kW * 4, kW, kH, r::Format::A8R8G8B8};
    s.depth = {reinterpret_cast<uint8_t*>(depth.data()), depth.size() * 2, kW * 2, kW, kH, r::Format::R5G6B5};
    s.depthBits = 16;
    s.cull = r::Cull::None;
    s.stencil = true;
    s.stencilFront = {r::Compare::Always, r::StencilOp::Zero, r::StencilOp::Zero, r::StencilOp::Zero, 0xFF, 0xFF};
    r::Stats stats;
    const Point t[3] = {{0, 0}, {0, 48}, {64, 0}};
    Draw(s, t, 0.5, &stats);
    for (uint16_t d : depth)
        ASSERT_EQ(d, 0xFFFF);
}

// The slope-scaled bias: a triangle whose depth rises 1/64 per pixel along x and 1/128 along y, drawn with slope
// bias 2 and with -2: each stored depth is the plane's z at the centre plus or minus 2 x 1/64, clamped to [0, 1].
TEST(Raster3DStencil, SlopeScaledBiasOffsetsByTheLargestDepthSlope) {
    const Point t[3] = {{0, 0}, {64, 0}, {0, 48}};
    auto plane = [](double x, double y) { return 0.25 + x / 64 + y / 128; };
    for (float bias : {2.0f, -2.0f, 0.0f}) {
        SCOPED_TRACE(bias);
        Frame f;
        r::State s = f.State();
        s.depthWrite = true;
        s.slopeScaleDepthBias = bias;
        r::Stats stats;
        r::Vertex a = V(t[0], plane(t[0].x, t[0].y)), b = V(t[1], plane(t[1].x, t[1].y)),
                  c = V(t[2], plane(t[2].x, t[2].y));
        r::DrawTriangle(s, a, b, c, &stats);
        int checked = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                if (!Covers(t, x, y))
                    continue;
                const double z = std::clamp(plane(x, y) + bias / 64.0, 0.0, 1.0);
                const int64_t want = std::llround(z * 0xFFFFFF);
                EXPECT_LE(std::abs(int64_t(f.Depth(x, y)) - want), 1) << x << "," << y;
                ++checked;
            }
        EXPECT_GT(checked, 100);
    }
}

} // namespace

} // namespace raster3d_stencil_test
