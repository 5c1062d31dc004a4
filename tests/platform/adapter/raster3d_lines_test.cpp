// Lines and points of the 3D engine's back end against Direct3D 9's rules, each reference computed here by a
// different route than the engine takes:
//   - lines: the diamond-exit rule. The reference walks the segment in small steps and marks a pixel where the
//     walk passes from inside the pixel's diamond |X - x| + |Y - y| < 1/2 to outside it; with D3DRS_LASTPIXEL the
//     pixel whose diamond holds the end point as well. Colours along the line: the pixel centre projected onto the
//     segment, the vertex colours weighted by that position (w = 1 everywhere).
//   - points of size 1: the one pixel whose centre is nearest, halves going up and left (the square
//     [x - 1/2, x + 1/2) x [y - 1/2, y + 1/2) by the top-left rule); larger points: every centre in that square.
// End points are chosen on the 1/256 grid and off the diamonds' edges and corners, where the walk's step could
// not decide.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/adapter/raster3d.h"

namespace {

namespace r = plat::adapter::raster;

constexpr uint32_t kRaster3dLinesW = 40, kRaster3dLinesH = 32;
constexpr uint32_t kRaster3dLinesBackground = 0xFF000000u;

using Pixel = std::pair<int, int>;

struct Frame {
    std::vector<uint32_t> colour = std::vector<uint32_t>(kRaster3dLinesW * kRaster3dLinesH, kRaster3dLinesBackground);
    r::State State() {
        r::State s;
        s.target = {reinterpret_cast<uint8_t*>(colour.data()),
                    colour.size() * 4,
                    kRaster3dLinesW * 4,
                    kRaster3dLinesW,
                    kRaster3dLinesH,
                    r::Format::A8R8G8B8};
        s.cull = r::Cull::None;
        s.varyings = 1;
        s.shader = [](void*, const r::PixelIn& in, float rgba[4]) {
            std::memcpy(rgba, in.varying[0], 16);
            return true;
        };
        return s;
    }
    uint32_t At(int x, int y) const { return colour[size_t(y) * kRaster3dLinesW + x]; }
    std::set<Pixel> Drawn() const {
        std::set<Pixel> out;
        for (int y = 0; y < int(kRaster3dLinesH); ++y)
            for (int x = 0; x < int(kRaster3dLinesW); ++x)
                if (At(x, y) != kRaster3dLinesBackground)
                    out.insert({x, y});
        return out;
    }
};

r::Vertex Raster3dLinesV(double x, double y, std::array<float, 4> c = {1, 1, 1, 1}, double z = 0.5) {
    r::Vertex v;
    v.x = static_cast<float>(x);
    v.y = static_cast<float>(y);
    v.z = static_cast<float>(z);
    std::memcpy(v.varying[0], c.data(), 16);
    return v;
}

bool InDiamond(double x, double y, int px, int py) {
    return std::fabs(x - px) + std::fabs(y - py) < 0.5;
}

// The reference pixels of a line by walking it.
std::set<Pixel> LineReference(double ax, double ay, double bx, double by, bool lastPixel) {
    std::set<Pixel> out;
    const int steps = 200000;
    auto at = [&](int i, double* x, double* y) {
        const double t = double(i) / steps;
        *x = ax + t * (bx - ax);
        *y = ay + t * (by - ay);
    };
    for (int i = 0; i < steps; ++i) {
        double x0, y0, x1, y1;
        at(i, &x0, &y0);
        at(i + 1, &x1, &y1);
        const int px = int(std::lround(x0)), py = int(std::lround(y0));
        for (int qy = py - 1; qy <= py + 1; ++qy)
            for (int qx = px - 1; qx <= px + 1; ++qx)
                if (InDiamond(x0, y0, qx, qy) && !InDiamond(x1, y1, qx, qy))
                    out.insert({qx, qy});
    }
    if (lastPixel)
        for (int qy = int(by) - 1; qy <= int(by) + 1; ++qy)
            for (int qx = int(bx) - 1; qx <= int(bx) + 1; ++qx)
                if (InDiamond(bx, by, qx, qy))
                    out.insert({qx, qy});
    std::set<Pixel> inside;
    for (const Pixel& p : out)
        if (p.first >= 0 && p.first < int(kRaster3dLinesW) && p.second >= 0 && p.second < int(kRaster3dLinesH))
            inside.insert(p);
    return inside;
}

double G(double v) { // a coordinate on the 1/256 grid
    return std::round(v * 256) / 256;
}

struct LineCase {
    const char* name;
    double ax, ay, bx, by;
};

const LineCase kRaster3dLinesLines[] = {
    {"horizontal, centre to centre", 3, 5, 17, 5},
    {"horizontal, leftwards", 17, 7, 3, 7},
    {"vertical, downwards", 9, 2, 9, 20},
    {"vertical, upwards", 11, 20, 11, 2},
    {"x-major, shallow", G(2.3), G(3.1), G(31.7), G(11.4)},
    {"x-major, rising leftwards", G(35.2), G(4.2), G(4.6), G(19.3)},
    {"y-major, steep", G(5.4), G(1.2), G(12.9), G(28.7)},
    {"y-major, upwards", G(20.7), G(29.6), G(14.2), G(2.3)},
    {"diagonal off the corners", G(1.1), G(1.3), G(25.1), G(25.3)},
    {"short, inside one pixel", G(6.1), G(6.2), G(6.3), G(6.1)},
    {"partly outside the target", G(-6.3), G(10.2), G(50.4), G(14.7)},
};

TEST(RasterLines, DiamondExitRuleWithAndWithoutTheLastPixel) {
    for (const LineCase& c : kRaster3dLinesLines)
        for (bool last : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (last ? ", last pixel" : ""));
            Frame f;
            r::Stats stats;
            r::DrawLine(f.State(), Raster3dLinesV(c.ax, c.ay), Raster3dLinesV(c.bx, c.by), last, &stats);
            const std::set<Pixel> want = LineReference(c.ax, c.ay, c.bx, c.by, last);
            EXPECT_EQ(f.Drawn(), want);
            EXPECT_EQ(stats.covered, want.size());
            EXPECT_EQ(stats.lines, 1u);
        }
}

TEST(RasterLines, ALineFromCentreToCentreDrawsItsFirstPixelAndNotItsLast) {
    // The published example: from (0, 0) to (4, 0) pixels 0 to 3 are drawn, pixel 4 only with the last pixel.
    for (bool last : {false, true}) {
        Frame f;
        r::Stats stats;
        r::DrawLine(f.State(), Raster3dLinesV(0, 0), Raster3dLinesV(4, 0), last, &stats);
        std::set<Pixel> want = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
        if (last)
            want.insert({4, 0});
        EXPECT_EQ(f.Drawn(), want);
    }
}

TEST(RasterLines, ColoursFollowThePositionAlongTheLine) {
    const double ax = G(2.2), ay = G(4.1), bx = G(30.6), by = G(12.3);
    const std::array<float, 4> ca = {1, 0, 0.25f, 1}, cb = {0, 1, 0.75f, 1};
    Frame f;
    r::Stats stats;
    r::DrawLine(f.State(), Raster3dLinesV(ax, ay, ca), Raster3dLinesV(bx, by, cb), false, &stats);
    const double dx = bx - ax, dy = by - ay;
    const auto drawn = f.Drawn();
    ASSERT_FALSE(drawn.empty());
    for (const Pixel& p : drawn) {
        const double t = std::clamp(((p.first - ax) * dx + (p.second - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        const uint32_t got = f.At(p.first, p.second);
        const int shift[3] = {16, 8, 0};
        for (int k = 0; k < 3; ++k) {
            const double want = ((1 - t) * ca[k] + t * cb[k]) * 255;
            EXPECT_NEAR(double(got >> shift[k] & 0xFF), want, 1.0) << p.first << "," << p.second << " channel " << k;
        }
    }
}

TEST(RasterLines, TheScissorCutsALineAndNothingOutsideIsTouched) {
    Frame f;
    r::State s = f.State();
    s.scissor = true;
    s.scissorLeft = 10, s.scissorTop = 0, s.scissorRight = 20, s.scissorBottom = int32_t(kRaster3dLinesH);
    r::Stats stats;
    const double ax = G(1.3), ay = G(9.2), bx = G(38.4), by = G(15.6);
    r::DrawLine(s, Raster3dLinesV(ax, ay), Raster3dLinesV(bx, by), false, &stats);
    std::set<Pixel> want;
    for (const Pixel& p : LineReference(ax, ay, bx, by, false))
        if (p.first >= 10 && p.first < 20)
            want.insert(p);
    EXPECT_EQ(f.Drawn(), want);
}

TEST(RasterLines, DegenerateAndHostileLinesDrawNothing) {
    Frame f;
    r::Stats stats;
    r::DrawLine(f.State(), Raster3dLinesV(5, 5), Raster3dLinesV(5, 5), true, &stats);
    r::DrawLine(f.State(), Raster3dLinesV(NAN, 5), Raster3dLinesV(9, 5), false, &stats);
    r::DrawLine(f.State(), Raster3dLinesV(5, 5), Raster3dLinesV(INFINITY, 5), false, &stats);
    r::DrawLine(f.State(), Raster3dLinesV(-3e30, 5), Raster3dLinesV(3e30, 7), false, &stats);
    EXPECT_TRUE(f.Drawn().empty());
    EXPECT_EQ(stats.covered, 0u);
    // A line the budget cannot hold is not drawn.
    r::State s = f.State();
    s.maxVisits = 10;
    r::Stats limited;
    r::DrawLine(s, Raster3dLinesV(0, 3), Raster3dLinesV(39, 4), false, &limited);
    EXPECT_TRUE(limited.overBudget);
    EXPECT_TRUE(f.Drawn().empty());
}

struct PointCase {
    const char* name;
    double x, y;
    float size;
};

TEST(RasterPoints, APointCoversTheCentresOfItsSquare) {
    const PointCase cases[] = {
        {"size 1 on a centre", 7, 9, 1},
        {"size 1, up and left", G(7.3), G(9.2), 1},
        {"size 1, down and right", G(7.7), G(9.8), 1},
        {"size 1, halfway rounds up and left", 7.5, 9.5, 1},
        {"size 3", G(12.4), G(6.6), 3},
        {"size 2 on a centre", 20, 20, 2},
        {"size 0 draws as 1", G(3.2), G(3.9), 0},
        {"at the target's corner", G(0.2), G(0.1), 4},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        r::Stats stats;
        r::DrawPoint(f.State(), Raster3dLinesV(c.x, c.y, {0.2f, 0.4f, 0.6f, 1}), c.size, &stats);
        const double half = std::max(1.0f, c.size) / 2;
        std::set<Pixel> want;
        for (int y = 0; y < int(kRaster3dLinesH); ++y)
            for (int x = 0; x < int(kRaster3dLinesW); ++x)
                if (x >= c.x - half && x < c.x + half && y >= c.y - half && y < c.y + half)
                    want.insert({x, y});
        EXPECT_EQ(f.Drawn(), want);
        for (const Pixel& p : want)
            EXPECT_EQ(f.At(p.first, p.second), 0xFF336699u); // round(0.2 x 255) = 0x33, 0.4: 0x66, 0.6: 0x99
    }
}

TEST(RasterPoints, HostilePointsDrawNothing) {
    Frame f;
    r::Stats stats;
    r::DrawPoint(f.State(), Raster3dLinesV(NAN, 3), 1, &stats);
    r::DrawPoint(f.State(), Raster3dLinesV(3, 3), NAN, &stats);
    r::DrawPoint(f.State(), Raster3dLinesV(1e31, 3), 1, &stats);
    r::DrawPoint(f.State(), Raster3dLinesV(-9, -9), 4, &stats);
    EXPECT_TRUE(f.Drawn().empty());
    EXPECT_EQ(stats.points, 4u);
}

} // namespace
