// The 3D engine's back end against Direct3D 9's rasterisation rules, each reference computed here:
//   - coverage: d3d9_coverage.h (the top-left rule in its sample-nudge form, independent of how the engine
//     classifies edges);
//   - interpolation: barycentric weights of the pixel centre, attributes over w divided by 1/w;
//   - depth LESSEQUAL, SRCALPHA/INVSRCALPHA blending, the cull modes, the scissor, write masks and the alpha test
//     as Direct3D 9 defines them; texture filtering: point takes texel floor(u w), linear the four texels around
//     u w - 0.5, with wrap, mirror and clamp addressing.
// Scenes use positions on the 1/256 grid so that the reference's exact arithmetic and the engine's snapping agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "d3d9_coverage.h"
#include "platform/adapter/raster3d.h"

namespace raster3d_test {

namespace {

namespace r = plat::adapter::raster;

constexpr uint32_t kW = 32, kH = 24;
constexpr double kColourTolerance = 1.0 / 255 + 1e-6; // one step of an 8-bit channel

using orx_test::d3d9::Covers;
using orx_test::d3d9::Point;

// The barycentric weights of point (x, y).
void Weights(const Point t[3], double x, double y, double l[3]) {
    const double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    l[0] = ((t[2].x - t[1].x) * (y - t[1].y) - (t[2].y - t[1].y) * (x - t[1].x)) / area;
    l[1] = ((t[0].x - t[2].x) * (y - t[2].y) - (t[0].y - t[2].y) * (x - t[2].x)) / area;
    l[2] = 1 - l[0] - l[1];
}

// A 32-bit target and a 24-bit depth buffer.
struct Raster3dFrame {
    std::vector<uint32_t> colour = std::vector<uint32_t>(kW * kH, 0xFF000000u);
    std::vector<uint32_t> depth = std::vector<uint32_t>(kW * kH, 0x00FFFFFFu);
    r::State State() {
        r::State s;
        s.target = {reinterpret_cast<uint8_t*>(colour.data()), colour.size() * 4, kW * 4, kW, kH, r::Format::A8R8G8B8};
        s.depth = {reinterpret_cast<uint8_t*>(depth.data()), depth.size() * 4, kW * 4, kW, kH, r::Format::X8R8G8B8};
        s.cull = r::Cull::None;
        return s;
    }
    uint32_t At(int x, int y) const { return colour[size_t(y) * kW + x]; }
};

double Channel(uint32_t argb, int k) {
    const int shift[4] = {16, 8, 0, 24};
    return ((argb >> shift[k]) & 0xFF) / 255.0;
}

// The shader of most scenes: varying 0 is the colour.
bool ColourShader(void*, const r::PixelIn& in, float rgba[4]) {
    std::memcpy(rgba, in.varying[0], 16);
    return true;
}

// Counts how often each pixel is shaded.
struct Counter {
    std::vector<int> hits = std::vector<int>(kW * kH, 0);
};
bool CountShader(void* c, const r::PixelIn& in, float rgba[4]) {
    ++static_cast<Counter*>(c)->hits[size_t(in.y) * kW + in.x];
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1.0f;
    return true;
}

r::Vertex V(double x, double y, double z = 0.5, double rhw = 1.0, std::array<float, 4> c = {1, 1, 1, 1}) {
    r::Vertex v;
    v.x = static_cast<float>(x);
    v.y = static_cast<float>(y);
    v.z = static_cast<float>(z);
    v.rhw = static_cast<float>(rhw);
    std::memcpy(v.varying[0], c.data(), 16);
    return v;
}

// ---------------------------------------------------------------- coverage and the fill rule

struct CoverageCase {
    const char* name;
    std::vector<Point> triangles; // three points each
};

// Triangles that share edges (horizontal, vertical, diagonal, vertices on pixel centres and between them): every
// centre of their union is shaded exactly once, and exactly the centres the reference covers.
TEST(Raster3D, SharedEdgesShadeEveryCentreOnceAndAsTheFillRuleSays) {
    const std::vector<CoverageCase> cases = {
        {"quad split on its diagonal, corners on centres", {{2, 2}, {12, 2}, {2, 10}, {12, 2}, {12, 10}, {2, 10}}},
        {"quad split the other way", {{2, 2}, {12, 2}, {12, 10}, {2, 2}, {12, 10}, {2, 10}}},
        {"fan of four around a centre",
         {{8, 8}, {3, 3}, {13, 3}, {8, 8}, {13, 3}, {13, 13}, {8, 8}, {13, 13}, {3, 13}, {8, 8}, {3, 13}, {3, 3}}},
        {"strip of slanted triangles off the grid",
         {{1.5, 1.25}, {9.75, 2.5}, {3.125, 11.5}, {9.75, 2.5}, {14.5, 12.75}, {3.125, 11.5}}},
        {"counter-clockwise pair", {{20, 4}, {20, 14}, {30, 4}, {30, 4}, {20, 14}, {30, 14}}},
        {"thin sliver pair", {{0.5, 0.5}, {31.5, 1.5}, {0.5, 2.5}, {31.5, 1.5}, {31.5, 3.5}, {0.5, 2.5}}},
    };
    for (const CoverageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Raster3dFrame f;
        Counter counter;
        r::State s = f.State();
        s.shader = CountShader;
        s.shaderContext = &counter;
        r::Stats stats;
        std::vector<int> want(kW * kH, 0);
        for (size_t t = 0; t + 2 < c.triangles.size(); t += 3) {
            const Point* tri = &c.triangles[t];
            r::DrawTriangle(s, V(tri[0].x, tri[0].y), V(tri[1].x, tri[1].y), V(tri[2].x, tri[2].y), &stats);
            for (int y = 0; y < int(kH); ++y)
                for (int x = 0; x < int(kW); ++x)
                    want[size_t(y) * kW + x] += Covers(tri, x, y) ? 1 : 0;
        }
        int twice = 0, total = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(counter.hits[i], want[i]) << "pixel (" << i % kW << ", " << i / kW << ")";
            twice += counter.hits[i] > 1;
            total += want[i];
        }
        EXPECT_EQ(twice, 0) << "a pixel shaded twice";
        EXPECT_EQ(stats.covered, uint64_t(total));
        EXPECT_GT(total, 0);
    }
}

// ---------------------------------------------------------------- colours, depth, blend, cull, scissor

// A flat triangle: the covered pixels have its colour, the others keep the clear colour.
TEST(Raster3D, AFlatTriangleWritesItsColourOnExactlyTheCoveredPixels) {
    Raster3dFrame f;
    r::State s = f.State();
    s.varyings = 1;
    s.shader = ColourShader;
    const Point tri[3] = {{3.5, 2.25}, {27.75, 6.5}, {9.25, 21.5}};
    const std::array<float, 4> red{1.0f, 0.25f, 0.0f, 1.0f};
    r::Stats stats;
    r::DrawTriangle(s, V(tri[0].x, tri[0].y, 0.5, 1, red), V(tri[1].x, tri[1].y, 0.5, 1, red),
                    V(tri[2].x, tri[2].y, 0.5, 1, red), &stats);
    uint64_t count = 0;
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            const bool in = Covers(tri, x, y);
            count += in;
            const uint32_t want = in ? 0xFFFF4000u : 0xFF000000u; // 0.25 x 255 rounds to 64
            EXPECT_EQ(f.At(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(stats.written, count);
}

// Gouraud colours under perspective: each channel at each covered centre is the perspective-correct mix of the
// vertex colours.
TEST(Raster3D, GouraudColoursArePerspectiveCorrect) {
    Raster3dFrame f;
    r::State s = f.State();
    s.varyings = 1;
    s.shader = ColourShader;
    const Point tri[3] = {{1, 1}, {30, 3}, {6, 22}};
    const double rhw[3] = {1.0, 0.25, 0.5};
    const std::array<float, 4> col[3] = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0}};
    r::Stats stats;
    r::DrawTriangle(s, V(tri[0].x, tri[0].y, 0.5, rhw[0], col[0]), V(tri[1].x, tri[1].y, 0.5, rhw[1], col[1]),
                    V(tri[2].x, tri[2].y, 0.5, rhw[2], col[2]), &stats);
    int checked = 0;
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            if (!Covers(tri, x, y))
                continue;
            double l[3];
            Weights(tri, x, y, l);
            const double q = l[0] * rhw[0] + l[1] * rhw[1] + l[2] * rhw[2];
            for (int k = 0; k < 4; ++k) {
                const double want =
                    (l[0] * rhw[0] * col[0][k] + l[1] * rhw[1] * col[1][k] + l[2] * rhw[2] * col[2][k]) / q;
                EXPECT_NEAR(Channel(f.At(x, y), k), want, kColourTolerance) << x << "," << y << " channel " << k;
            }
            ++checked;
        }
    EXPECT_GT(checked, 100);
}

// Two overlapping triangles at different depths, drawn in both orders with LESSEQUAL: the nearer one shows
// wherever both cover, whichever came first.
TEST(Raster3D, DepthTestKeepsTheNearerTriangleInBothOrders) {
    const Point a[3] = {{2, 2}, {26, 4}, {8, 20}};
    const Point b[3] = {{6, 3}, {30, 12}, {4, 22}};
    const std::array<float, 4> nearColour{0, 1, 0, 1}, farColour{1, 0, 0, 1};
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near first" : "far first");
        Raster3dFrame f;
        r::State s = f.State();
        s.varyings = 1;
        s.shader = ColourShader;
        s.depthTest = s.depthWrite = true;
        s.depthFunc = r::Compare::LessEqual;
        r::Stats stats;
        auto draw = [&](const Point* t, double z, std::array<float, 4> c) {
            r::DrawTriangle(s, V(t[0].x, t[0].y, z, 1, c), V(t[1].x, t[1].y, z, 1, c), V(t[2].x, t[2].y, z, 1, c),
                            &stats);
        };
        if (nearFirst) {
            draw(a, 0.25, nearColour);
            draw(b, 0.75, farColour);
        } else {
            draw(b, 0.75, farColour);
            draw(a, 0.25, nearColour);
        }
        int both = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                const bool inA = Covers(a, x, y), inB = Covers(b, x, y);
                both += inA && inB;
                const uint32_t want = inA ? 0xFF00FF00u : inB ? 0xFFFF0000u : 0xFF000000u;
                EXPECT_EQ(f.At(x, y), want) << x << "," << y;
                const uint32_t depth = f.depth[size_t(y) * kW + x] & 0xFFFFFF;
                const uint32_t wantDepth = inA   ? uint32_t(std::llround(0.25 * 0xFFFFFF))
                                           : inB ? uint32_t(std::llround(0.75 * 0xFFFFFF))
                                                 : 0xFFFFFFu;
                EXPECT_EQ(depth, wantDepth) << x << "," << y;
            }
        EXPECT_GT(both, 20);
    }
}

// A shader that writes the depth (Direct3D 9's oDepth) is tested by its own value, not the interpolated one: a
// triangle at z 0.25 whose shader writes 0.9 left of x = 16 and 0.1 from there on, over a first triangle at z 0.5
// that covers it, with LESSEQUAL: the left part fails the test and keeps the first colour and depth, the right part
// passes and stores 0.1. A value above 1 is stored as 1 (the depth range's clamp); a NaN draws nothing.
bool DepthWritingShader(void*, const r::PixelIn& in, float rgba[4]) {
    std::memcpy(rgba, in.varying[0], 16);
    if (in.depth != nullptr)
        *in.depth = in.y == 12 ? std::nanf("") : in.x < 16 ? 0.9f : in.x < 24 ? 0.1f : 1.5f;
    return true;
}
TEST(Raster3D, AShaderWrittenDepthIsTheOneTestedAndStored) {
    Raster3dFrame f;
    r::State s = f.State();
    s.varyings = 1;
    s.shader = ColourShader;
    s.depthTest = s.depthWrite = true;
    s.depthFunc = r::Compare::Always;
    r::Stats stats;
    const std::array<float, 4> first{1, 0, 0, 1}, second{0, 1, 0, 1};
    const Point cover[3] = {{0, 0}, {64, 0}, {0, 64}}; // every centre of the 32 x 24 frame
    r::DrawTriangle(s, V(cover[0].x, cover[0].y, 0.5, 1, first), V(cover[1].x, cover[1].y, 0.5, 1, first),
                    V(cover[2].x, cover[2].y, 0.5, 1, first), &stats);
    s.shader = DepthWritingShader;
    s.shaderDepth = true;
    s.depthFunc = r::Compare::LessEqual;
    const Point t[3] = {{2, 2}, {30, 3}, {6, 22}};
    r::DrawTriangle(s, V(t[0].x, t[0].y, 0.25, 1, second), V(t[1].x, t[1].y, 0.25, 1, second),
                    V(t[2].x, t[2].y, 0.25, 1, second), &stats);
    const uint32_t half = uint32_t(std::llround(0.5 * 0xFFFFFF)), tenth = uint32_t(std::llround(0.1 * 0xFFFFFF));
    int passed = 0, failed = 0;
    for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
            const bool in = Covers(t, x, y);
            // 1.5 is stored as 1, above 0.5: fails too; a NaN depth (row 12) draws nothing.
            const bool pass = in && x >= 16 && x < 24 && y != 12;
            passed += pass;
            failed += in && !pass;
            EXPECT_EQ(f.At(x, y), pass ? 0xFF00FF00u : 0xFFFF0000u) << x << "," << y;
            EXPECT_EQ(f.depth[size_t(y) * kW + x] & 0xFFFFFF, pass ? tenth : half) << x << "," << y;
        }
    EXPECT_GT(passed, 20);
    EXPECT_GT(failed, 20);
    // With ALWAYS the clamped value is stored.
    s.depthFunc = r::Compare::Always;
    r::DrawTriangle(s, V(t[0].x, t[0].y, 0.25, 1, second), V(t[1].x, t[1].y, 0.25, 1, second),
                    V(t[2].x, t[2].y, 0.25, 1, second), &stats);
    for (int y = 0; y < int(kH); ++y)
        for (int x = 24; x < int(kW); ++x) {
            if (Covers(t, x, y) && y != 12) {
                EXPECT_EQ(f.depth[size_t(y) * kW + x] & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
            }
        }
}

// SRCALPHA / INVSRCALPHA over a known target colour: out = src x a + dst x (1 - a) per channel; and the swapped
// pair gives a different colour, so a swap shows.
TEST(Raster3D, SourceAlphaBlendMixesByTheSourceAlpha) {
    struct BlendCase {
        r::Blend src, dst;
    };
    const uint32_t clear = 0xFF2080C0u;
    const std::array<float, 4> colour{0.9f, 0.1f, 0.5f, 0.3f};
    for (BlendCase c :
         {BlendCase{r::Blend::SrcAlpha, r::Blend::InvSrcAlpha}, BlendCase{r::Blend::InvSrcAlpha, r::Blend::SrcAlpha}}) {
        Raster3dFrame f;
        std::fill(f.colour.begin(), f.colour.end(), clear);
        r::State s = f.State();
        s.varyings = 1;
        s.shader = ColourShader;
        s.blend = true;
        s.srcBlend = c.src;
        s.dstBlend = c.dst;
        r::Stats stats;
        r::DrawTriangle(s, V(0, 0, 0.5, 1, colour), V(32, 0, 0.5, 1, colour), V(0, 24, 0.5, 1, colour), &stats);
        const double a = c.src == r::Blend::SrcAlpha ? colour[3] : 1 - colour[3];
        for (int k = 0; k < 4; ++k) {
            const double want = colour[k] * a + Channel(clear, k) * (1 - a);
            EXPECT_NEAR(Channel(f.At(2, 2), k), want, kColourTolerance) << "channel " << k;
        }
    }
}

// D3DCULL_NONE draws both windings, CW culls the clockwise one, CCW the counter-clockwise one.
TEST(Raster3D, CullModesDropTheNamedWinding) {
    const Point cw[3] = {{2, 2}, {14, 2}, {2, 14}};
    const Point ccw[3] = {{18, 2}, {18, 14}, {30, 2}};
    struct CullCase {
        r::Cull mode;
        bool drawCw, drawCcw;
    };
    for (CullCase c : {CullCase{r::Cull::None, true, true}, CullCase{r::Cull::Clockwise, false, true},
                       CullCase{r::Cull::CounterClockwise, true, false}}) {
        Raster3dFrame f;
        Counter counter;
        r::State s = f.State();
        s.cull = c.mode;
        s.shader = CountShader;
        s.shaderContext = &counter;
        r::Stats stats;
        for (const Point* t : {cw, ccw})
            r::DrawTriangle(s, V(t[0].x, t[0].y), V(t[1].x, t[1].y), V(t[2].x, t[2].y), &stats);
        uint64_t want = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x)
                want += (c.drawCw && Covers(cw, x, y)) + (c.drawCcw && Covers(ccw, x, y));
        EXPECT_EQ(stats.covered, want) << "cull mode " << int(c.mode);
        EXPECT_EQ(stats.culled, uint64_t(!c.drawCw + !c.drawCcw));
    }
}

// The scissor rectangle (right and bottom exclusive) cuts the covered pixels; write masks keep masked channels;
// the alpha test drops pixels whose alpha fails the reference.
TEST(Raster3D, ScissorWriteMaskAndAlphaTest) {
    const Point tri[3] = {{0, 0}, {32, 0}, {0, 24}};
    const std::array<float, 4> colour{1.0f, 1.0f, 1.0f, 0.5f};
    struct Case {
        const char* name;
        bool scissor;
        uint32_t writeMask;
        bool alphaTest;
        r::Compare alphaFunc;
        uint32_t alphaRef;
        uint32_t want; // the colour of a covered pixel inside the scissor
    };
    const uint32_t clear = 0x11223344u;
    const Case cases[] = {
        {"scissor", true, 0xF, false, r::Compare::Always, 0, 0x80FFFFFFu},
        {"red and alpha masked: green and blue written", false, 0x6, false, r::Compare::Always, 0, 0x1122FFFFu},
        {"alpha 128 passes GREATEREQUAL 128", false, 0xF, true, r::Compare::GreaterEqual, 128, 0x80FFFFFFu},
        {"alpha 128 fails GREATER 128", false, 0xF, true, r::Compare::Greater, 128, clear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raster3dFrame f;
        std::fill(f.colour.begin(), f.colour.end(), clear);
        r::State s = f.State();
        s.varyings = 1;
        s.shader = ColourShader;
        s.scissor = c.scissor;
        s.scissorLeft = 5;
        s.scissorTop = 3;
        s.scissorRight = 11;
        s.scissorBottom = 9;
        s.writeMask = c.writeMask;
        s.alphaTest = c.alphaTest;
        s.alphaFunc = c.alphaFunc;
        s.alphaRef = c.alphaRef;
        r::Stats stats;
        r::DrawTriangle(s, V(tri[0].x, tri[0].y, 0.5, 1, colour), V(tri[1].x, tri[1].y, 0.5, 1, colour),
                        V(tri[2].x, tri[2].y, 0.5, 1, colour), &stats);
        uint64_t want = 0;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                const bool inScissor = !c.scissor || (x >= 5 && x < 11 && y >= 3 && y < 9);
                const bool in = Covers(tri, x, y) && inScissor;
                want += in;
                EXPECT_EQ(f.At(x, y), in ? c.want : clear) << x << "," << y;
            }
        EXPECT_EQ(stats.covered, want);
    }
}

// ---------------------------------------------------------------- textures

// A 4 x 4 texture of distinct texels, sampled at chosen coordinates under each filter and address mode, against
// the Direct3D 9 texel rule computed here.
TEST(Raster3D, TextureSamplingFollowsTheFilterAndAddressRules) {
    std::vector<uint32_t> texels(16);
    for (uint32_t i = 0; i < 16; ++i)
        texels[i] = 0xFF000000u | (i * 16) << 16 | (255 - i * 16) << 8 | (i % 4) * 80;
    r::Image image{reinterpret_cast<uint8_t*>(texels.data()), texels.size() * 4, 16, 4, 4, r::Format::A8R8G8B8};
    auto address = [](r::Address m, int64_t i) -> int64_t {
        switch (m) {
            case r::Address::Wrap:
                return ((i % 4) + 4) % 4;
            case r::Address::Clamp:
                return i < 0 ? 0 : i > 3 ? 3 : i;
            default: { // mirror: 0 1 2 3 3 2 1 0 0 1 ...
                const int64_t p = ((i % 8) + 8) % 8;
                return p < 4 ? p : 7 - p;
            }
        }
    };
    auto texel = [&](r::Address m, int64_t x, int64_t y, int k) {
        return Channel(texels[size_t(address(m, y) * 4 + address(m, x))], k);
    };
    const double coords[][2] = {{0.1, 0.1}, {0.6, 0.35}, {-0.3, 0.8}, {1.4, -0.2}, {2.7, 1.9}, {0.125, 0.875}};
    for (r::Address mode : {r::Address::Wrap, r::Address::Mirror, r::Address::Clamp})
        for (r::Filter filter : {r::Filter::Point, r::Filter::Linear})
            for (const auto& uv : coords) {
                r::Sampler sampler{filter, mode, mode, 0};
                float got[4];
                ASSERT_TRUE(r::Sample(image, sampler, float(uv[0]), float(uv[1]), got));
                const double x = uv[0] * 4, y = uv[1] * 4;
                for (int k = 0; k < 4; ++k) {
                    double want;
                    if (filter == r::Filter::Point) {
                        want = texel(mode, int64_t(std::floor(x)), int64_t(std::floor(y)), k);
                    } else {
                        const double fx = x - 0.5, fy = y - 0.5;
                        const int64_t x0 = int64_t(std::floor(fx)), y0 = int64_t(std::floor(fy));
                        const double ax = fx - std::floor(fx), ay = fy - std::floor(fy);
                        want = (texel(mode, x0, y0, k) * (1 - ax) + texel(mode, x0 + 1, y0, k) * ax) * (1 - ay) +
                               (texel(mode, x0, y0 + 1, k) * (1 - ax) + texel(mode, x0 + 1, y0 + 1, k) * ax) * ay;
                    }
                    EXPECT_NEAR(got[k], want, 1e-5) << "mode " << int(mode) << " filter " << int(filter) << " at ("
                                                    << uv[0] << ", " << uv[1] << ") channel " << k;
                }
            }
}

// A DXT1 block decodes by the published rule: colour 0 > colour 1 gives four colours (c0, c1, 2/3 c0 + 1/3 c1,
// 1/3 c0 + 2/3 c1); otherwise three and transparent black.
TEST(Raster3D, Dxt1BlocksDecodeByThePublishedRule) {
    auto rgb = [](uint32_t c, int k) {
        const uint32_t v[3] = {c >> 11 & 31, c >> 5 & 63, c & 31};
        return v[k] / (k == 1 ? 63.0 : 31.0);
    };
    for (bool fourColours : {true, false}) {
        const uint16_t c0 = fourColours ? 0xF800 : 0x001F, c1 = fourColours ? 0x001F : 0xF800;
        uint8_t block[8];
        std::memcpy(block, &c0, 2);
        std::memcpy(block + 2, &c1, 2);
        const uint32_t codes = 0xE4E4E4E4u; // each row: texel 0 code 0, 1 code 1, 2 code 2, 3 code 3
        std::memcpy(block + 4, &codes, 4);
        for (uint32_t x = 0; x < 4; ++x) {
            float got[4];
            ASSERT_TRUE(r::ReadTexel(block, 8, 8, r::Format::Dxt1, x, 1, got));
            for (int k = 0; k < 3; ++k) {
                const double a = rgb(c0, k), b = rgb(c1, k);
                double want = x == 0 ? a : x == 1 ? b : 0;
                if (x == 2)
                    want = fourColours ? (2 * a + b) / 3 : (a + b) / 2;
                if (x == 3)
                    want = fourColours ? (a + 2 * b) / 3 : 0;
                EXPECT_NEAR(got[k], want, 1e-6) << "texel " << x << " channel " << k;
            }
            EXPECT_EQ(got[3], (!fourColours && x == 3) ? 0.0f : 1.0f);
        }
    }
}

// A target smaller than its declared size in bytes: pixels past the bytes are not written and are counted.
TEST(Raster3D, PixelsPastTheTargetBytesAreNotWritten) {
    std::vector<uint32_t> colour(kW * kH + 4, 0);
    r::State s;
    s.target = {reinterpret_cast<uint8_t*>(colour.data()), uint64_t(kW) * 4 * 4, kW * 4, kW, kH, r::Format::A8R8G8B8};
    s.cull = r::Cull::None;
    r::Stats stats;
    r::DrawTriangle(s, V(0, 0), V(32, 0), V(0, 24), &stats);
    EXPECT_GT(stats.outside, 0u);
    for (size_t i = size_t(kW) * 4; i < colour.size(); ++i)
        ASSERT_EQ(colour[i], 0u) << "written past the target's bytes at " << i;
}

// The bump formats: a signed component reads Direct3D 9's value (the code over the largest positive code, the most
// negative -1) biased into [0, 1] as (v + 1) / 2, which the drivers' programs expand by 2 (t - 1/2); luminance is a
// plain fraction; V8U8's missing blue and alpha read 1 (so that they expand to Direct3D's 1).
TEST(Raster3D, BumpTexelsReachTheProgramBiasedIntoTheUnitRange) {
    struct BumpCase {
        const char* name;
        r::Format format;
        uint32_t bytes, texel;
        double want[4]; // Direct3D 9's (U, V, third, fourth), before the bias of the signed ones
        bool signedChannel[4];
    };
    const BumpCase cases[] = {
        {"V8U8", r::Format::V8U8, 2, 0x817F, {1.0, -1.0, 1, 1}, {true, true, true, true}},
        {"V8U8 small", r::Format::V8U8, 2, 0xC040, {64 / 127.0, -64 / 127.0, 1, 1}, {true, true, true, true}},
        {"L6V5U5",
         r::Format::L6V5U5,
         2,
         45u << 10 | 0x10u << 5 | 0x07u,
         {7 / 15.0, -1.0, 45 / 63.0, 1},
         {true, true, false, false}},
        {"X8L8V8U8",
         r::Format::X8L8V8U8,
         4,
         0xEEC8F405u,
         {5 / 127.0, -12 / 127.0, 0xC8 / 255.0, 1},
         {true, true, false, false}},
        {"Q8W8V8U8",
         r::Format::Q8W8V8U8,
         4,
         0x7F80E61Au,
         {26 / 127.0, -26 / 127.0, -1.0, 1.0},
         {true, true, true, true}},
    };
    for (const BumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bytes[4] = {};
        std::memcpy(bytes, &c.texel, c.bytes);
        float got[4];
        ASSERT_TRUE(r::ReadTexel(bytes, c.bytes, c.bytes, c.format, 0, 0, got));
        for (int k = 0; k < 4; ++k) {
            const double want = c.signedChannel[k] ? (c.want[k] + 1) / 2 : c.want[k];
            EXPECT_NEAR(got[k], want, 1e-6) << "channel " << k;
        }
        EXPECT_FALSE(r::ReadTexel(bytes, c.bytes - 1, c.bytes, c.format, 0, 0, got)); // past its bytes
    }
}

} // namespace

} // namespace raster3d_test
