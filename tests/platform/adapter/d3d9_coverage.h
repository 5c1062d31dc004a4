// Direct3D 9's coverage rule for the tests of the 3D engine, computed independently of the engine: pixel (x, y) is
// drawn when the point (x, y) lies inside the triangle; a point exactly on an edge is decided by moving it an
// infinitesimal step right, then an even smaller step down (the top-left rule in its sample-nudge form).
#pragma once

namespace orx_test::d3d9 {

struct Point {
    double x, y;
};

// The sign of the edge function of (from, to) at p, nudged right then down when p lies on the edge.
inline int EdgeSign(Point from, Point to, Point p) {
    const double e = (to.x - from.x) * (p.y - from.y) - (to.y - from.y) * (p.x - from.x);
    if (e != 0)
        return e > 0 ? 1 : -1;
    const double dx = -(to.y - from.y); // d e / d x
    if (dx != 0)
        return dx > 0 ? 1 : -1;
    const double dy = to.x - from.x; // d e / d y
    return dy > 0 ? 1 : dy < 0 ? -1 : 0;
}

// Twice the signed area; positive for a triangle that runs clockwise on screen (y down).
inline double Area(const Point t[3]) {
    return (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
}

// Coverage of the centre of pixel (x, y) by a triangle of either winding.
inline bool Covers(const Point t[3], int x, int y) {
    const Point p{double(x), double(y)};
    const double area = Area(t);
    if (area == 0)
        return false;
    if (area > 0)
        return EdgeSign(t[1], t[2], p) > 0 && EdgeSign(t[2], t[0], p) > 0 && EdgeSign(t[0], t[1], p) > 0;
    return EdgeSign(t[2], t[1], p) > 0 && EdgeSign(t[0], t[2], p) > 0 && EdgeSign(t[1], t[0], p) > 0;
}

// The number of centres of a width x height target inside the triangle and the scissor (right, bottom exclusive).
inline int CoveredCount(const Point t[3], int width, int height, int left = 0, int top = 0, int right = 1 << 30,
                        int bottom = 1 << 30) {
    int n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            n += x >= left && x < right && y >= top && y < bottom && Covers(t, x, y);
    return n;
}

// D3DCMPFUNC (NEVER 1 to ALWAYS 8): whether `value` passes against `reference`, as the alpha and depth tests
// apply it.
inline bool PassesCompare(unsigned function, unsigned value, unsigned reference) {
    switch (function) {
        case 1:
            return false;
        case 2:
            return value < reference;
        case 3:
            return value == reference;
        case 4:
            return value <= reference;
        case 5:
            return value > reference;
        case 6:
            return value != reference;
        case 7:
            return value >= reference;
        default:
            return true;
    }
}

} // namespace orx_test::d3d9
