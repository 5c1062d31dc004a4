// Lines and points of the 3D engine's back end (see raster3d.h for the rules).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/adapter/raster3d.h"
#include "platform/adapter/raster3d_internal.h"

namespace plat::adapter::raster {

namespace {

// Half the diagonal of a pixel's diamond: the diamond of pixel (x, y) is |X - x| + |Y - y| < kDiamondHalf.
constexpr double kDiamondHalf = 0.5;
// Positions beyond this many pixels from the origin are not drawn (as for triangles).
constexpr double kPositionLimit = double(int64_t(1) << 30);

bool Finite(const Vertex& v) {
    return std::fabs(v.x) < kPositionLimit && std::fabs(v.y) < kPositionLimit;
}

// A position on the sub-pixel grid the triangles use, so that every primitive sees the same vertex.
double Snapped(float v) {
    return static_cast<double>(std::llround((static_cast<double>(v) - kPixelCentreOffset) * (1 << kSubpixelBits))) /
           (1 << kSubpixelBits);
}

// The pixels a primitive may examine inside the target and the scissor.
struct Window {
    int64_t x0, y0, x1, y1; // inclusive
};

Window Clip(const State& s) {
    Window w{0, 0, int64_t(s.target.width) - 1, int64_t(s.target.height) - 1};
    if (s.scissor) {
        w.x0 = std::max<int64_t>(w.x0, s.scissorLeft);
        w.y0 = std::max<int64_t>(w.y0, s.scissorTop);
        w.x1 = std::min<int64_t>(w.x1, int64_t(s.scissorRight) - 1);
        w.y1 = std::min<int64_t>(w.y1, int64_t(s.scissorBottom) - 1);
    }
    return w;
}

bool Inside(const Window& w, int64_t x, int64_t y) {
    return x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1;
}

// Takes `visits` pixel examinations from the budget; false (and overBudget set) when they do not fit.
bool Spend(const State& s, uint64_t visits, Stats* stats) {
    if (s.maxVisits != 0 && (stats->overBudget || visits > s.maxVisits - std::min(stats->visited, s.maxVisits))) {
        stats->overBudget = true;
        return false;
    }
    stats->visited += visits;
    return true;
}

// The part [*in, *out) of the line a + t (d) that lies inside the open diamond of pixel (px, py); empty when
// *in >= *out. Each of the diamond's four sides bounds t from one side.
void DiamondSpan(double ax, double ay, double dx, double dy, int64_t px, int64_t py, double* in, double* out) {
    double lo = -INFINITY, hi = INFINITY;
    for (const double sx : {1.0, -1.0})
        for (const double sy : {1.0, -1.0}) {
            const double c = sx * (ax - double(px)) + sy * (ay - double(py));
            const double k = sx * dx + sy * dy;
            const double bound = (kDiamondHalf - c);
            if (k == 0.0) {
                if (!(c < kDiamondHalf))
                    lo = INFINITY;
            } else if (k > 0.0) {
                hi = std::min(hi, bound / k);
            } else {
                lo = std::max(lo, bound / k);
            }
        }
    *in = lo;
    *out = hi;
}

} // namespace

void DrawLine(const State& s, const Vertex& a, const Vertex& b, bool lastPixel, Stats* stats) {
    ++stats->lines;
    if (!Finite(a) || !Finite(b)) {
        ++stats->culled;
        return;
    }
    const double ax = Snapped(a.x), ay = Snapped(a.y), bx = Snapped(b.x), by = Snapped(b.y);
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    if (length2 == 0.0)
        return; // leaves no diamond
    const Window w = Clip(s);
    if (w.x0 > w.x1 || w.y0 > w.y1)
        return;
    // Walk the major axis: a line leaves the diamond of pixel (p, q) along its major axis p only when its minor
    // coordinate at p lies within 1/2 of q, so three candidates per step suffice.
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double major0 = xMajor ? std::min(ax, bx) : std::min(ay, by);
    const double major1 = xMajor ? std::max(ax, bx) : std::max(ay, by);
    int64_t from = static_cast<int64_t>(std::floor(major0)) - 1, to = static_cast<int64_t>(std::ceil(major1)) + 1;
    from = std::max(from, xMajor ? w.x0 : w.y0);
    to = std::min(to, xMajor ? w.x1 : w.y1);
    if (from > to)
        return;
    if (!Spend(s, uint64_t(to - from + 1) * 3, stats))
        return;
    const uint32_t nv = std::min(s.varyings, kMaxVaryings);
    float varying[kMaxVaryings][4];
    for (int64_t p = from; p <= to; ++p) {
        // The minor coordinate where the line crosses p.
        const double minor = xMajor ? ay + (double(p) - ax) * dy / dx : ax + (double(p) - ay) * dx / dy;
        const int64_t centre = static_cast<int64_t>(std::floor(minor + 0.5));
        for (int64_t q = centre - 1; q <= centre + 1; ++q) {
            const int64_t px = xMajor ? p : q, py = xMajor ? q : p;
            if (!Inside(w, px, py))
                continue;
            double in = 0, out = 0;
            DiamondSpan(ax, ay, dx, dy, px, py, &in, &out);
            if (!(in < out))
                continue;
            const bool leaves = out > 0.0 && out < 1.0;
            const bool holdsEnd = lastPixel && in < 1.0 && out >= 1.0;
            if (!leaves && !holdsEnd)
                continue;
            // The pixel centre's projection onto the segment.
            const double t = std::clamp(((double(px) - ax) * dx + (double(py) - ay) * dy) / length2, 0.0, 1.0);
            const double rhw = (1.0 - t) * a.rhw + t * b.rhw;
            for (uint32_t n = 0; n < nv; ++n)
                for (int k = 0; k < 4; ++k) {
                    if (s.flatVaryings >> n & 1u) {
                        varying[n][k] = a.varying[n][k];
                        continue;
                    }
                    const double over = (1.0 - t) * a.varying[n][k] * a.rhw + t * b.varying[n][k] * b.rhw;
                    varying[n][k] = rhw != 0.0 ? static_cast<float>(over / rhw) : 0.0f;
                }
            const double z = (1.0 - t) * a.z + t * b.z;
            ShadeFragment(s, static_cast<int32_t>(px), static_cast<int32_t>(py), static_cast<float>(z), varying, stats);
        }
    }
}

void DrawPoint(const State& s, const Vertex& v, float size, Stats* stats) {
    ++stats->points;
    if (!Finite(v) || !std::isfinite(size)) {
        ++stats->culled;
        return;
    }
    const double half = std::clamp(static_cast<double>(size), 1.0, static_cast<double>(kMaxPointSize)) / 2;
    const double x = Snapped(v.x), y = Snapped(v.y);
    // Pixel centres c with x - half <= c < x + half (the square's left and top edges are its top-left edges).
    const Window w = Clip(s);
    const int64_t x0 = std::max(static_cast<int64_t>(std::ceil(x - half)), w.x0);
    const int64_t x1 = std::min(static_cast<int64_t>(std::ceil(x + half)) - 1, w.x1);
    const int64_t y0 = std::max(static_cast<int64_t>(std::ceil(y - half)), w.y0);
    const int64_t y1 = std::min(static_cast<int64_t>(std::ceil(y + half)) - 1, w.y1);
    if (x0 > x1 || y0 > y1)
        return;
    if (!Spend(s, uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1), stats))
        return;
    const uint32_t nv = std::min(s.varyings, kMaxVaryings);
    float varying[kMaxVaryings][4] = {};
    for (uint32_t n = 0; n < nv; ++n)
        std::copy_n(v.varying[n], 4, varying[n]);
    for (int64_t py = y0; py <= y1; ++py)
        for (int64_t px = x0; px <= x1; ++px) {
            if (s.pointSprites)
                for (uint32_t n = 0; n < nv; ++n)
                    if (s.spriteVaryings >> n & 1u) {
                        // The sprite's coordinates at the pixel centre: 0 at its left (top) edge, 1 at its right
                        // (bottom) edge.
                        varying[n][0] = static_cast<float>((double(px) - (x - half)) / (2 * half));
                        varying[n][1] = static_cast<float>((double(py) - (y - half)) / (2 * half));
                        varying[n][2] = 0.0f;
                        varying[n][3] = 1.0f;
                    }
            ShadeFragment(s, static_cast<int32_t>(px), static_cast<int32_t>(py), v.z, varying, stats);
        }
}

} // namespace plat::adapter::raster
