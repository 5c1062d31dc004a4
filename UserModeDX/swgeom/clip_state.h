// The per-3D-context record of the software geometry path (viewport mapping, guard band, clipper pool and
// plane sets) and the vertex record of the clipper.
#pragma once

#include <cstddef>
#include <cstdint>

// Outcode bits, one 32-bit word per vertex: a set bit means the vertex is outside that plane.
inline constexpr uint32_t CLIP_LEFT = 0x1;
inline constexpr uint32_t CLIP_RIGHT = 0x2;
inline constexpr uint32_t CLIP_TOP = 0x4;
inline constexpr uint32_t CLIP_BOTTOM = 0x8;
inline constexpr uint32_t CLIP_NEAR = 0x10;
inline constexpr uint32_t CLIP_FAR = 0x20;
inline constexpr uint32_t CLIP_USER0 = 0x40; // << i for user plane i, i = 0..5
inline constexpr uint32_t CLIP_GUARD_LEFT = 0x1000;
inline constexpr uint32_t CLIP_GUARD_RIGHT = 0x2000;
inline constexpr uint32_t CLIP_GUARD_TOP = 0x4000;
inline constexpr uint32_t CLIP_GUARD_BOTTOM = 0x8000;
// Trivial rejection (viewport edges, near, far, user planes) and what needs the clipper.
inline constexpr uint32_t CLIP_REJECT_MASK = 0xFFF;
inline constexpr uint32_t CLIP_NEEDS_CLIPPER = 0xFFF0;
// Tags of clipper vertices beside the outcode bits.
inline constexpr uint32_t CLIP_MADE_BY_NEAR = 0x10000;
inline constexpr uint32_t CLIP_MADE_BY_FAR = 0x20000;
inline constexpr uint32_t CLIP_EDGE_FLAG = 0x40000;
inline constexpr uint32_t CLIP_MADE_BY_USER0 = 0x100000; // << i

inline constexpr uint32_t CLIP_USER_PLANES = 6;
inline constexpr uint32_t CLIP_MAX_TEXTURE_FLOATS = 32;
// Polygon lists hold up to 15 vertices (3 plus one per stage, enough for a convex polygon); the pool holds
// the two new vertices each of the twelve stages can make.
inline constexpr uint32_t CLIP_LIST_ENTRIES = 15;
inline constexpr uint32_t CLIP_POOL_ENTRIES = 24;

// One vertex in clipper space (47 words).
struct CLIP_VERTEX {
    float x, y, z, w;
    float pointSize;
    float diffuse[4];  // A, R, G, B in 0..1
    float specular[4]; // A (the fog factor), R, G, B in 0..1
    float fog;
    float tex[CLIP_MAX_TEXTURE_FLOATS];
    uint32_t flags; // outcode bits and tags
};
static_assert(sizeof(CLIP_VERTEX) == 188);

struct CLIP_STATE {
    // ---- viewport mapping and guard band (set-up)
    float sx, sy, sz; // W, -H, MaxZ - MinZ
    float ox, oy, oz; // X, Y + H, MinZ
    uint32_t setUp;   // 1 once the viewport set-up has run (0 again for a viewport of zero area)
    float guardLeft, guardRight, guardTop, guardBottom; // pixels
    float sxg, oxg, syg, oyg;                           // guard-band coefficients, in this order
    float xmin, xmax, ymin, ymax;                       // guard edges in normalised units
    // ---- clipper
    CLIP_VERTEX* listA[CLIP_LIST_ENTRIES];
    CLIP_VERTEX* listB[CLIP_LIST_ENTRIES];
    CLIP_VERTEX pool[CLIP_POOL_ENTRIES];
    uint32_t generated;     // pool records used by the current primitive
    uint32_t fvf;           // vertex format code of the draw
    uint32_t flat;          // flat shading
    uint32_t provoking;     // input vertex whose colours a flat primitive takes (0, or 1 for fans)
    uint32_t wireframe;     // fill mode wireframe
    uint32_t wrapMask;      // bit i: texture set i interpolated with wrapping
    uint32_t userPlaneMask; // bits 0-5
    float screenPlanes[CLIP_USER_PLANES][4];
    float clipPlanes[CLIP_USER_PLANES][4];
    // ---- the primitive's unpacked input vertices and the triangle-list write position (dwords into the
    // calling thread's work area): per context, so two devices never share them.
    CLIP_VERTEX input[3];
    uint32_t writePosition;
    uint32_t stride; // the draw's vertex stride in dwords: where the pack routines put vertices
    // The adapter's software-user-clip-plane capability: user planes are clipped on the CPU only with it. The
    // runtime-submission start leaves it clear, and nothing in this system sets it.
    uint32_t softwareUserPlanes;
};
static_assert(offsetof(CLIP_STATE, sx) == 0 && offsetof(CLIP_STATE, oz) == 20 && offsetof(CLIP_STATE, setUp) == 24 &&
              offsetof(CLIP_STATE, guardLeft) == 28 && offsetof(CLIP_STATE, guardBottom) == 40 &&
              offsetof(CLIP_STATE, sxg) == 44 && offsetof(CLIP_STATE, oyg) == 56 && offsetof(CLIP_STATE, xmin) == 60 &&
              offsetof(CLIP_STATE, ymax) == 72);
