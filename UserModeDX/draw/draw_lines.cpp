// The line routines of the antialiased wireframe: the depth slope of a triangle and the offset that pushes its
// edges back in depth, which edges of a pretransformed triangle can be seen at all, and the end-point clipper
// that brings a line's ends back into the range the engine draws.
//
// Positions come from the application and may be NaN, infinite or huge. Every quotient is checked before it
// is used, so that no NaN reaches a depth value, and colour bytes are converted only from values inside the
// byte range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "UserModeDX/draw/draw_emit.h"

namespace {

constexpr uint32_t kX = 0, kY = 1, kZ = 2, kRhw = 3;
// Where an end beyond the square is moved: x or y above it goes to 4096, below it to -1.
constexpr float kMovedHigh = 4096.0f, kMovedLow = -1.0f;
constexpr uint32_t kJustBelowOneBits = 0x3F7FFFFD; // 0.9999998
constexpr uint32_t kFogByteMask = 0xFF000000;

float Bits(uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

// a / b, or 0 when b is 0 or the quotient is not finite.
float SafeQuotient(float a, float b) {
    if (b == 0.0f)
        return 0.0f;
    const float q = a / b;
    return std::isfinite(q) ? q : 0.0f;
}

// The slope |(P.z + (Q.z - P.z) s - T.z) / (P.w + (Q.w - P.w) s - T.w)| with s = (T.v - P.v) / (Q.v - P.v),
// where v is the coordinate the edge is walked along and w the other one.
float SlopeAlong(const float* p, const float* q, const float* t, uint32_t v, uint32_t w) {
    const float along = q[v] - p[v];
    if (along == 0.0f)
        return 0.0f;
    const float s = (t[v] - p[v]) / along;
    if (!std::isfinite(s))
        return 0.0f;
    const float dz = p[kZ] + (q[kZ] - p[kZ]) * s - t[kZ];
    const float dw = p[w] + (q[w] - p[w]) * s - t[w];
    return std::fabs(SafeQuotient(dz, dw));
}

// The square's class of a coordinate: 0 below it, 2 above it, 1 inside (NaN counts as neither side).
uint32_t ClassOf(float v) {
    return v < LINE_SQUARE_LOW ? 0 : v > LINE_SQUARE_HIGH ? 2 : 1;
}

bool Inside(const float* p) {
    return p[kX] >= LINE_SQUARE_LOW && p[kX] <= LINE_SQUARE_HIGH && p[kY] >= LINE_SQUARE_LOW &&
           p[kY] <= LINE_SQUARE_HIGH;
}

// Whether the segment from a to b meets the square (clipping its parameter range against the four sides, in
// double precision). A segment with an end that is not finite is taken not to meet it.
bool CrossesSquare(const float* a, const float* b) {
    for (uint32_t i : {kX, kY})
        if (!std::isfinite(a[i]) || !std::isfinite(b[i]))
            return false;
    double t0 = 0.0, t1 = 1.0;
    const double x0 = a[kX], y0 = a[kY], dx = double{b[kX]} - x0, dy = double{b[kY]} - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - LINE_SQUARE_LOW, LINE_SQUARE_HIGH - x0, y0 - LINE_SQUARE_LOW, LINE_SQUARE_HIGH - y0};
    for (uint32_t i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    return true;
}

bool EdgeKept(const float* a, const float* b) {
    if ((a[kRhw] < 0.0f && b[kRhw] < 0.0f) || (a[kZ] < 0.0f && b[kZ] < 0.0f) || (a[kZ] > 1.0f && b[kZ] > 1.0f))
        return false;
    if (Inside(a) || Inside(b))
        return true;
    for (uint32_t i : {kX, kY}) {
        const uint32_t ca = ClassOf(a[i]), cb = ClassOf(b[i]);
        if (ca == cb && ca != 1)
            return false; // both beyond the same side
    }
    return CrossesSquare(a, b);
}

// Moves coordinate `axis` of p to target along the line to o, carrying the other three position values.
void MoveAlong(float* p, const float* o, uint32_t axis, float target) {
    const float s = SafeQuotient(target - p[axis], o[axis] - p[axis]);
    for (uint32_t i = 0; i < 4; ++i)
        if (i != axis)
            p[i] += (o[i] - p[i]) * s;
    p[axis] = target;
}

// One end against the other: true when it moved; the position written back into the vertex.
bool ClipEnd(uint32_t* end, const uint32_t* other) {
    float p[4], o[4];
    std::memcpy(p, end, sizeof p);
    std::memcpy(o, other, sizeof o);
    bool moved = false;
    for (uint32_t axis : {kX, kY}) {
        if (p[axis] > LINE_SQUARE_HIGH) {
            MoveAlong(p, o, axis, kMovedHigh);
            moved = true;
        } else if (p[axis] < LINE_SQUARE_LOW) {
            MoveAlong(p, o, axis, kMovedLow);
            moved = true;
        }
    }
    if (p[kRhw] < 0.0f || p[kZ] < 0.0f) {
        MoveAlong(p, o, kZ, 0.0f);
        moved = true;
    } else if (p[kZ] > 1.0f) {
        MoveAlong(p, o, kZ, 1.0f);
        moved = true;
    }
    if (moved)
        std::memcpy(end, p, sizeof p);
    return moved;
}

// The four bytes of a colour moved by k (0 to 1) toward the other colour; mask selects the bytes that move.
uint32_t MoveColour(uint32_t colour, uint32_t other, float k, uint32_t mask) {
    uint32_t out = colour & ~mask;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        if (((mask >> shift) & 0xFF) == 0)
            continue;
        const auto c = static_cast<int32_t>((colour >> shift) & 0xFF);
        const auto o = static_cast<int32_t>((other >> shift) & 0xFF);
        // c + k (o - c) lies between c and o: its truncation is a byte.
        const auto moved = static_cast<int32_t>(static_cast<float>(c) + k * static_cast<float>(o - c));
        out |= static_cast<uint32_t>(std::clamp(moved, 0, 255)) << shift;
    }
    return out;
}

void MoveFloat(uint32_t* vertex, const uint32_t* other, uint32_t dword, float k) {
    float v = 0, o = 0;
    std::memcpy(&v, vertex + dword, 4);
    std::memcpy(&o, other + dword, 4);
    v += k * (o - v);
    std::memcpy(vertex + dword, &v, 4);
}

// The attributes of a moved end, interpolated toward the other end by k.
void MoveAttributes(uint32_t* end, const uint32_t* other, const LINE_VERTEX_LAYOUT* layout, uint32_t flat, float k) {
    const uint32_t dwords = layout->VertexSize / 4;
    const auto fits = [&](uint32_t offset, uint32_t floats) { return offset != 0 && offset / 4 + floats <= dwords; };
    if (flat == 0 && fits(layout->DiffuseOffset, 1)) {
        const uint32_t d = layout->DiffuseOffset / 4;
        end[d] = MoveColour(end[d], other[d], k, 0xFFFFFFFF);
    }
    if (fits(layout->SpecularOffset, 1)) {
        const uint32_t s = layout->SpecularOffset / 4;
        end[s] = MoveColour(end[s], other[s], k, flat != 0 ? kFogByteMask : 0xFFFFFFFF);
    }
    if (fits(layout->FogOffset, 1))
        MoveFloat(end, other, layout->FogOffset / 4, k);
    const uint32_t sets = std::min<uint32_t>((layout->FvfCode >> 8) & 0xF, DRAW_TEXCOORD_SETS);
    for (uint32_t i = 0; i < sets; ++i) {
        const uint32_t floats = layout->TexCoordComponents[i];
        if (!fits(layout->TexCoordOffset[i], floats))
            continue;
        for (uint32_t f = 0; f < floats; ++f)
            MoveFloat(end, other, layout->TexCoordOffset[i] / 4 + f, k);
    }
}

float Get(const uint32_t* vertex, uint32_t dword) {
    float f = 0;
    std::memcpy(&f, vertex + dword, 4);
    return f;
}

// The end clipped against the other, then its attributes moved by the share of the line the move covered
// (measured on x times rhw).
void ClipOneEnd(uint32_t* end, const uint32_t* other, const LINE_VERTEX_LAYOUT* layout, uint32_t flat) {
    const float before = Get(end, kX) * Get(end, kRhw);
    if (!ClipEnd(end, other))
        return;
    const float after = Get(end, kX) * Get(end, kRhw);
    const float far = Get(other, kX) * Get(other, kRhw);
    const float k = std::clamp(SafeQuotient(after - before, far - before), 0.0f, 1.0f);
    MoveAttributes(end, other, layout, flat, k);
}

} // namespace

float ComputeDepthSlope(const float* a, const float* b, const float* c, float scale) {
    if (a == nullptr || b == nullptr || c == nullptr)
        return 0.0f;
    // An edge whose ends differ in both x and y: b-c, else b-a, else c-a.
    const float *p = b, *q = c, *t = a;
    if (b[kX] == c[kX] || b[kY] == c[kY]) {
        q = a;
        t = c;
        if (a[kX] == b[kX] || a[kY] == b[kY]) {
            p = c;
            q = a;
            t = b;
        }
    }
    const float dzdy = SlopeAlong(p, q, t, kX, kY);
    const float dzdx = SlopeAlong(p, q, t, kY, kX);
    const float slope = std::max(dzdx, dzdy) * scale;
    return std::isfinite(slope) ? slope : 0.0f;
}

void OffsetLineDepth(float* end1, float* end2, float offset) {
    for (float* end : {end1, end2}) {
        if (end == nullptr)
            continue;
        const float z = end[kZ] + offset;
        end[kZ] = z >= 1.0f ? Bits(kJustBelowOneBits) : z >= 0.0f ? z : 0.0f;
    }
}

uint32_t ClassifyTriangleEdges(const float* a, const float* b, const float* c) {
    if (a == nullptr || b == nullptr || c == nullptr)
        return EDGE_REJECT_AB | EDGE_REJECT_BC | EDGE_REJECT_CA;
    const float* ends[3][2] = {{a, b}, {b, c}, {c, a}};
    static constexpr uint32_t kRejectBits[3] = {EDGE_REJECT_AB, EDGE_REJECT_BC, EDGE_REJECT_CA};
    uint32_t word = 0;
    for (uint32_t e = 0; e < 3; ++e) {
        if (EdgeKept(ends[e][0], ends[e][1]))
            ++word;
        else
            word |= kRejectBits[e];
    }
    return word;
}

void ClipLineEndPoints(HAL_CONTEXT*, uint32_t* end1, uint32_t* end2, const LINE_VERTEX_LAYOUT* layout, uint32_t flat) {
    if (end1 == nullptr || end2 == nullptr || layout == nullptr)
        return;
    ClipOneEnd(end1, end2, layout, flat);
    ClipOneEnd(end2, end1, layout, flat);
}
