// The 3D engine's back end against Direct3D 9's stencil, depth-bias, clipping and point-sprite rules, each reference
// computed here:
//   - the stencil test (reference & mask) func (stored & mask), then the depth test; the operation on a stencil
//     fail, a depth fail or a pass, written through the write mask into the top byte of the depth words; with
//     two-sided stencil the counter-clockwise triangles take the back face's; a pixel the alpha test discards
//     changes no stencil;
//   - D3DRS_SLOPESCALEDEPTHBIAS: the depth offset by the bias times the triangle's largest depth slope;
//   - clipping to 0 <= z <= w: the part of a primitive inside, cut in clip space and then projected (the reference
//     clips the clip-space polygon itself); a user clip plane in the engine's screen form keeps the side its flag
//     names; a point sprite's pixels take the coordinates of their centres across the sprite.
// Coverage is d3d9_coverage.h's top-left rule; positions lie on the 1/256 grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "d3d9_coverage.h"
#include "platform/adapter/raster3d.h"

namespace raster3d_state_test {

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
TEST(Raster3DState, EachOperationLeavesDirect3DsValue) {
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
TEST(Raster3DState, TwoSidedOperationsThenAnEqualTestDrawWhatDirect3DDraws) {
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
TEST(Raster3DState, SixteenBitDepthWordsKeepTheirDepthUnderAStencilState) {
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
TEST(Raster3DState, SlopeScaledBiasOffsetsByTheLargestDepthSlope) {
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

// ---------------------------------------------------------------- clipping

struct Clip4 {
    double x, y, z, w;
};

// The viewport of the frame: X = (x / w + 1) 16, Y = (1 - y / w) 12, depth z / w.
r::Vertex Project(const Clip4& c) {
    r::Vertex v;
    v.x = static_cast<float>((c.x / c.w + 1) * kW / 2);
    v.y = static_cast<float>((1 - c.y / c.w) * kH / 2);
    v.z = static_cast<float>(c.z / c.w);
    v.rhw = static_cast<float>(1 / c.w);
    v.varying[0][0] = v.varying[0][1] = v.varying[0][2] = v.varying[0][3] = 1.0f;
    return v;
}

// The reference: the polygon clipped to z >= 0 and z <= w in clip space, projected, as a fan of screen triangles.
std::vector<std::array<Point, 3>> ClippedFan(std::vector<Clip4> polygon) {
    for (int plane = 0; plane < 2; ++plane) {
        std::vector<Clip4> kept;
        for (size_t i = 0; i < polygon.size(); ++i) {
            const Clip4 &p = polygon[i], &q = polygon[(i + 1) % polygon.size()];
            const double dp = plane == 0 ? p.z : p.w - p.z, dq = plane == 0 ? q.z : q.w - q.z;
            if (dp >= 0)
                kept.push_back(p);
            if ((dp >= 0) != (dq >= 0)) {
                const double t = dp / (dp - dq);
                kept.push_back(
                    {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t, p.w + (q.w - p.w) * t});
            }
        }
        polygon = kept;
    }
    std::vector<std::array<Point, 3>> fan;
    for (size_t i = 1; i + 1 < polygon.size(); ++i) {
        std::array<Point, 3> t;
        for (int k = 0; k < 3; ++k) {
            const r::Vertex v = Project(polygon[k == 0 ? 0 : i + k - 1]);
            t[k] = {v.x, v.y};
        }
        fan.push_back(t);
    }
    return fan;
}

// Whether the centre (x, y) lies within 1/100 of a pixel of an edge of the fan.
bool NearAnEdge(const std::vector<std::array<Point, 3>>& fan, int x, int y) {
    for (const auto& t : fan)
        for (int k = 0; k < 3; ++k) {
            const Point a = t[k], b = t[(k + 1) % 3];
            const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
            if (length == 0)
                continue;
            const double along = ((x - a.x) * dx + (y - a.y) * dy) / (length * length);
            if (along >= 0 && along <= 1 && std::fabs((x - a.x) * dy - (y - a.y) * dx) / length < 0.01)
                return true;
        }
    return false;
}

// Triangles through the near plane with a vertex behind the eye (w < 0), through the far plane, wholly outside and
// wholly inside: the engine's pieces cover exactly the centres of the clipped, projected polygon, and their depth
// stays inside [0, 1] (the near pieces reach depth 0 at the cut).
TEST(Raster3DState, ClippingDrawsThePartInsideTheNearAndFarPlanes) {
    struct Case {
        const char* name;
        Clip4 v[3];
        bool drawsSomething;
    };
    const Case cases[] = {
        {"a vertex behind the eye", {{-0.7, 0.9, 2.1, 2.6}, {0.55, 0.85, -1.6, -1.1}, {0.4, -1.2, 1.3, 1.8}}, true},
        {"two vertices before the near plane",
         {{-0.3, -0.2, -0.2, 0.3}, {0.8, 0.7, 1.6, 2.1}, {0.9, -0.6, -0.3, 0.2}},
         true},
        {"a vertex past the far plane", {{-0.9, -0.8, 0.4, 1}, {0.1, 0.9, 1.7, 1}, {0.85, -0.75, 0.3, 1}}, true},
        {"past the far plane", {{-0.9, -0.8, 1.4, 1}, {0.1, 0.9, 1.7, 1}, {0.85, -0.75, 1.3, 1}}, false},
        {"inside", {{-0.9, -0.8, 0.4, 1}, {0.1, 0.9, 0.7, 1}, {0.85, -0.75, 0.3, 1}}, true},
    };
    const r::DepthClip clip{0.0f, 1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        r::State s = f.State();
        s.depthWrite = true;
        r::Stats stats;
        r::Vertex piece[r::kMaxClipVertices];
        const size_t n = r::ClipTriangle(clip, Project(c.v[0]), Project(c.v[1]), Project(c.v[2]), 0, piece);
        for (size_t i = 1; i + 1 < n; ++i)
            r::DrawTriangle(s, piece[0], piece[i], piece[i + 1], &stats);
        const auto fan = ClippedFan({c.v[0], c.v[1], c.v[2]});
        int drawn = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                bool covered = false;
                for (const auto& t : fan)
                    covered = covered || Covers(t.data(), x, y);
                drawn += covered;
                if (NearAnEdge(fan, x, y))
                    continue; // the engine snaps the cut vertices to 1/256 of a pixel: either answer is right

                EXPECT_EQ(f.colour[size_t(y) * kW + x], covered ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
            }
        EXPECT_EQ(drawn > 20, c.drawsSomething) << drawn;
    }
}

// Lines and points: a segment from behind the eye ends at the near plane (its cut end at depth 0, on the segment's
// projection); a point is kept or dropped whole.
TEST(Raster3DState, ClippingCutsLinesAndDropsPointsOutside) {
    const r::DepthClip clip{0.25f, 0.75f};
    r::Vertex a = Project({0.5, 0.5, -1.0, -0.5}), b = Project({-0.5, -0.25, 1.0, 2.0});
    ASSERT_TRUE(r::ClipLine(clip, &a, &b, 0));
    EXPECT_FLOAT_EQ(a.z, 0.25f);
    EXPECT_NEAR(b.z, 0.5f, 1e-6);
    // The cut end lies where the clip-space segment meets z / w = 0.25: t with (-1 + 2t) = 0.25 (-0.5 + 2.5t).
    const double t = 0.875 / 1.375;
    const r::Vertex cut = Project({0.5 - t, 0.5 - 0.75 * t, -1 + 2 * t, -0.5 + 2.5 * t});
    EXPECT_NEAR(a.x, cut.x, 1e-4);
    EXPECT_NEAR(a.y, cut.y, 1e-4);
    r::Vertex c = Project({0, 0, 0.9, 1}), d = Project({0.5, 0.5, 0.8, 1});
    EXPECT_FALSE(r::ClipLine(clip, &c, &d, 0));
    EXPECT_TRUE(r::PointInside(clip, Project({0, 0, 0.5, 1})));
    EXPECT_FALSE(r::PointInside(clip, Project({0, 0, 0.2, 1})));
    EXPECT_FALSE(r::PointInside(clip, Project({0, 0, 0.5, -1})));
}

// A user clip plane in the engine's screen form keeps x X + y Y + Z + w >= 0, or <= 0 with its flag, Z the pixel's
// depth before any bias: a plane through the sloped depth of the triangle, with and without the flag, and with a
// slope bias that must not move the cut.
TEST(Raster3DState, AUserClipPlaneKeepsTheSideItsFlagNames) {
    const Point t[3] = {{0, 0}, {64, 0}, {0, 48}};
    auto depth = [](double x, double y) { return 0.2 + x / 64 + y / 128; };
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative ? "negative" : "positive");
        Frame f;
        r::State s = f.State();
        s.slopeScaleDepthBias = 4.0f;
        s.clipPlanes = 1;
        s.clipPlane[0] = {-0.01f, 0.03f, -0.6f, negative};
        r::Stats stats;
        r::DrawTriangle(s, V(t[0], depth(t[0].x, t[0].y)), V(t[1], depth(t[1].x, t[1].y)),
                        V(t[2], depth(t[2].x, t[2].y)), &stats);
        int kept = 0, cut = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                if (!Covers(t, x, y))
                    continue;
                const double d = -0.01 * x + 0.03 * y + depth(x, y) - 0.6;
                if (std::fabs(d) < 1e-5)
                    continue; // on the plane, within rounding
                const bool keep = negative ? d <= 0 : d >= 0;
                (keep ? kept : cut) += 1;
                EXPECT_EQ(f.colour[size_t(y) * kW + x], keep ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
            }
        EXPECT_GT(kept, 40);
        EXPECT_GT(cut, 40);
    }
}

// A point sprite of 7 pixels at (12.25, 9.5): each pixel's varying holds the coordinates of its centre across the
// sprite, (x - left) / 7 and (y - top) / 7, and 0 and 1 after them.
TEST(Raster3DState, ASpritesPixelsTakeTheirCentresCoordinates) {
    Frame f;
    r::State s = f.State();
    s.varyings = 3;
    s.pointSprites = true;
    s.spriteVaryings = 1u << 2;
    s.shader = [](void*, const r::PixelIn& in, float rgba[4]) {
        std::memcpy(rgba, in.varying[2], 16);
        return true;
    };
    r::Vertex v = V({12.25, 9.5}, 0.5);
    r::Stats stats;
    r::DrawPoint(s, v, 7.0f, &stats);
    const double left = 12.25 - 3.5, top = 9.5 - 3.5;
    int drawn = 0;
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            const bool inside =
                x >= std::ceil(left) && x < std::ceil(left + 7) && y >= std::ceil(top) && y < std::ceil(top + 7);
            const uint32_t c = f.colour[size_t(y) * kW + x];
            if (!inside) {
                EXPECT_EQ(c, 0xFF000000u) << x << "," << y;
                continue;
            }
            ++drawn;
            const double u = (x - left) / 7, w = (y - top) / 7;
            EXPECT_NEAR(((c >> 16) & 0xFF) / 255.0, u, 0.5 / 255 + 1e-6) << x << "," << y;
            EXPECT_NEAR(((c >> 8) & 0xFF) / 255.0, w, 0.5 / 255 + 1e-6) << x << "," << y;
            EXPECT_EQ(c & 0xFF, 0u);
            EXPECT_EQ(c >> 24, 0xFFu);
        }
    EXPECT_EQ(drawn, 49);
}

} // namespace

} // namespace raster3d_state_test
