// The software primitive clipper (clipper.h).
#include "UserModeDX/swgeom/clipper.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "UserModeDX/swgeom/clip_cull_services.h"

namespace {

constexpr uint32_t kMaxTextureSets = 8;
constexpr float kByteToUnit = 0.0039215f; // a colour byte to 0..1 (255 gives 0.9999825)
// Tags that outlive a recomputed outcode in ClipComputeOutcode: the near tag, and the edge flag
// that wireframe needs at the end.
constexpr uint32_t kTagMask = CLIP_MADE_BY_NEAR | CLIP_EDGE_FLAG;

inline uint32_t Sign(float f) {
    return std::bit_cast<uint32_t>(f) >> 31;
}
// Colours sit as packed 32-bit words inside float vertices; copying the bytes keeps the exact bit
// pattern and avoids an aliasing violation.
inline uint32_t Word(const float* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void PutWord(float* p, uint32_t w) {
    std::memcpy(p, &w, 4);
}

// Floats of texture set i by its size code (0: 2, 1: 3, 2: 4, 3: 1).
inline uint32_t SetFloats(uint32_t fvf, uint32_t i) {
    // The size code of set i is the two bits from bit 16 + 2i. For set 1 that is bits 18-19: a
    // code of 1 there means 3 floats.
    static constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
    return kFloats[(fvf >> (16 + 2 * i)) & 3];
}
inline uint32_t TextureSets(uint32_t fvf) {
    // Four bits can say up to 15, but size codes exist for eight sets: set 7 uses bits 30-31, and
    // set 8 would shift by the full word width. Callers therefore test against kMaxTextureSets
    // before using SetFloats.
    return (fvf >> 8) & 0xF;
}

// A channel in 0..1 back to a byte: the low 8 bits of trunc(v 255 + 0.5); a value that has no integer (NaN,
// out of range) gives 0, as the processor's integer indefinite would.
inline uint32_t UnitToByte(float v) {
    // Adding 0.5 before truncation makes colours survive the round trip through ColourToUnits: 255
    // becomes 0.9999825, then about 255.4955 here, and 255 again.
    const float scaled = v * 255.0f + 0.5f;
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f))
        return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFF;
}

// The output order A, R, G, B is the one CLIP_VERTEX uses, and PackVertex rebuilds the word in the
// same order.
inline void ColourToUnits(uint32_t c, float out[4]) {
    out[0] = static_cast<float>(c >> 24) * kByteToUnit;
    out[1] = static_cast<float>((c >> 16) & 0xFF) * kByteToUnit;
    out[2] = static_cast<float>((c >> 8) & 0xFF) * kByteToUnit;
    out[3] = static_cast<float>(c & 0xFF) * kByteToUnit;
}

// Where the optional fields of a layout lie (dword offsets from the vertex start; 0 when absent).
struct LAYOUT {
    uint32_t pointSize, diffuse, specular, fog, tex, texFloats, dwords;
};
LAYOUT LayoutOf(uint32_t fvf) {
    LAYOUT l{};
    // x, y, z and 1/w fill dwords 0 to 3, so no optional field can start at 0 and that value is
    // free to mean absent. The order of the tests is the order in memory: with diffuse, specular
    // and one two-float set, diffuse is at 4, specular at 5, texture at 6 and the layout is 8
    // dwords long.
    uint32_t at = 4;
    if (fvf & CLIP_FVF_POINT_SIZE)
        l.pointSize = at++;
    if (fvf & CLIP_FVF_DIFFUSE)
        l.diffuse = at++;
    if (fvf & CLIP_FVF_SPECULAR)
        l.specular = at++;
    if (fvf & CLIP_FVF_FOG)
        l.fog = at++;
    l.tex = at;
    l.texFloats = ClipTextureFloats(fvf);
    l.dwords = at + l.texFloats;
    return l;
}

// The layout fits the stride and the record's texture floats (the caller refused anything else).
bool LayoutFits(const CLIP_STATE* s) {
    // ClipLayoutDwords gives 0 above eight sets, and eight sets of at most four floats make 32,
    // the size of CLIP_VERTEX::tex. Passing this test therefore also bounds the texture copies in
    // packing and unpacking.
    const uint32_t dwords = ClipLayoutDwords(s->fvf);
    assert(dwords != 0 && dwords <= s->stride && "the clipped draw refuses such layouts");
    return dwords != 0 && dwords <= s->stride;
}

// Room for n vertices from dword `at` of the work area.
bool WorkAreaHolds(const CLIP_STATE* s, uint64_t at, uint64_t n) {
    // Position and count are 64-bit, so the product cannot wrap. With a stride of 8 dwords the
    // area holds 57600 vertices.
    return at + n * s->stride <= SWCULL_WORK_AREA_DWORDS;
}

// ---- the stages

// A new vertex from the pool, or null when the pool is used up.
CLIP_VERTEX* NewVertex(CLIP_STATE* s) {
    // ClipPolygon and ClipLine set the counter back to 0 for each primitive, so a pool pointer is
    // good only until the next primitive starts.
    return s->generated < CLIP_POOL_ENTRIES ? &s->pool[s->generated++] : nullptr;
}

// One polygon stage over a plane given by its distance function.
template <typename DISTANCE>
uint32_t PolygonStage(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out, DISTANCE distance,
                      uint32_t tag) {
    // Walks the edges p to q, beginning with last to first, and emits p when it is inside plus a
    // new vertex wherever the edge crosses the plane. For distances 1, 1, -1 the output is the cut
    // on edge 2-0, v0, v1, the cut on edge 1-2: four vertices in the same winding, though the
    // starting vertex has moved.
    uint32_t m = 0;
    const auto append = [&m, out](CLIP_VERTEX* v) {
        // Refuses a sixteenth entry, which would run past listA or listB.
        if (m >= CLIP_LIST_ENTRIES)
            return false;
        out[m++] = v;
        return true;
    };
    for (uint32_t k = 0; k < n; ++k) {
        CLIP_VERTEX* p = in[(k + n - 1) % n];
        CLIP_VERTEX* q = in[k];
        // A distance of exactly 0 is inside, so a vertex lying on the plane is kept and not cut
        // again.
        const float dp = distance(*p), dq = distance(*q);
        const bool pIn = dp >= 0.0f, qIn = dq >= 0.0f;
        if (pIn) {
            if (!append(p))
                return CLIP_OVERFLOW;
            if (!qIn) {
                CLIP_VERTEX* v = NewVertex(s);
                if (!v || !append(v))
                    return CLIP_OVERFLOW;
                // dp is at least 0 and dq is below 0, so the divisor is positive: dp = 3 and dq =
                // -1 give t = 0.75. The edge flag is not passed on, because the edge leaving this
                // vertex runs along the clip plane and is not part of the input triangle.
                ClipLerpVertex(v, p, q, s->fvf, s->wrapMask, tag, dp / (dp - dq));
            }
        } else if (qIn) {
            // Always from the inside end, so a shared edge is cut at the same point from both sides.
            CLIP_VERTEX* v = NewVertex(s);
            if (!v || !append(v))
                return CLIP_OVERFLOW;
            // This vertex begins what is left of edge p to q, so it takes over p's edge flag. It
            // has to come in through the extra flags because ClipLerpVertex strips the flag from
            // both ends.
            ClipLerpVertex(v, q, p, s->fvf, s->wrapMask, (p->flags & CLIP_EDGE_FLAG) | tag, dq / (dq - dp));
        }
    }
    return m;
}

// One line stage: ends in place.
template <typename DISTANCE> uint32_t LineStage(CLIP_STATE* s, CLIP_VERTEX** ends, DISTANCE distance, uint32_t tag) {
    // Answers 0 when nothing of the line is left or the pool is used up, and 1 when the ends in
    // the array are valid.
    const float d0 = distance(*ends[0]), d1 = distance(*ends[1]);
    const bool out0 = d0 < 0.0f, out1 = d1 < 0.0f;
    if (out0 && out1)
        return 0;
    if (!out0 && !out1)
        return 1;
    CLIP_VERTEX* v = NewVertex(s);
    if (!v)
        return 0;
    // Interpolates from end 0 whichever end is outside; the signs cancel in the quotient. For d0 =
    // -1 and d1 = 3, t = -1 / -4 = 0.25.
    ClipLerpVertex(v, ends[0], ends[1], s->fvf, s->wrapMask, tag, d0 / (d0 - d1));
    v->pointSize = out0 ? ends[1]->pointSize : ends[0]->pointSize; // the inside end's
    // Swaps the pointer in the caller's array and leaves the old vertex record unchanged.
    ends[out0 ? 0 : 1] = v;
    return 1;
}

// Depth in clipper space runs from 0 at the near plane to w at the far plane, so both distances
// need no division by w.
float DistNear(const CLIP_VERTEX& v) {
    return v.z;
}
float DistFar(const CLIP_VERTEX& v) {
    return v.w - v.z;
}

// The plane value as the outcode forms it (b y + a x + c z + d w) and as the stages do (a x + b y + c z + d w).
float PlaneCode(const float* p, const CLIP_VERTEX& v) {
    // The two term orders can round differently in the last bit. A vertex coded as outside may
    // then measure as inside in the stage, which merely keeps it.
    return p[1] * v.y + p[0] * v.x + p[2] * v.z + p[3] * v.w;
}
float PlaneDistance(const float* p, const CLIP_VERTEX& v) {
    return p[0] * v.x + p[1] * v.y + p[2] * v.z + p[3] * v.w;
}

// Packs one clipper vertex into the draw's layout at dst (stride dwords, the rest of the stride zero).
void PackVertex(const CLIP_STATE* s, const LAYOUT& l, const CLIP_VERTEX& v, float* dst) {
    // Inverse of ClipUnpackVertices: x/w and y/w run from 0 to 1 across the viewport. For a 640 by
    // 480 viewport at the origin, x/w = 0.5 gives 320, and y/w = 0.25 gives 0.25 * -480 + 480 =
    // 360.
    const float rhw = 1.0f / v.w;
    dst[0] = v.x * rhw * s->sx + s->ox;
    dst[1] = v.y * rhw * s->sy + s->oy;
    // With a depth range of zero width every depth is MinZ (the clipper's z was set to 0 on the way in).
    float zs = s->sz == 0.0f ? s->oz : v.z * rhw * s->sz + s->oz;
    // The negated comparison also catches NaN, which becomes 0 like a negative depth.
    if (!(zs >= 0.0f))
        zs = 0.0f;
    else if (zs > 1.0f)
        zs = 1.0f;
    dst[2] = zs;
    dst[3] = rhw;
    if (l.pointSize)
        dst[l.pointSize] = v.pointSize;
    if (l.diffuse)
        PutWord(dst + l.diffuse, UnitToByte(v.diffuse[0]) << 24 | UnitToByte(v.diffuse[1]) << 16 |
                                     UnitToByte(v.diffuse[2]) << 8 | UnitToByte(v.diffuse[3]));
    if (l.specular) {
        // When the layout has a separate fog value, that value is also written as the specular
        // alpha in place of the interpolated one.
        const float alpha = l.fog ? v.fog : v.specular[0];
        PutWord(dst + l.specular, UnitToByte(alpha) << 24 | UnitToByte(v.specular[1]) << 16 |
                                      UnitToByte(v.specular[2]) << 8 | UnitToByte(v.specular[3]));
    }
    if (l.fog)
        dst[l.fog] = v.fog;
    std::memcpy(dst + l.tex, v.tex, 4 * l.texFloats);
    for (uint32_t i = l.dwords; i < s->stride; ++i)
        dst[i] = 0.0f;
}

// The outcode OR over a list after the near stage: near-made vertices get their code computed.
uint32_t RecomputedOr(const CLIP_STATE* s, CLIP_VERTEX* const* list, uint32_t n) {
    // A cut vertex inherits the bits its two ends share, so it could lie outside a plane that just
    // one end was outside of and not show it; hence the recomputation. The other vertices keep the
    // codes the caller supplied. Tags may be mixed into the result, which is harmless because the
    // callers test outcode bits alone.
    uint32_t any = 0;
    for (uint32_t i = 0; i < n; ++i)
        any |= (list[i]->flags & CLIP_MADE_BY_NEAR) ? ClipComputeOutcode(s, list[i]) : list[i]->flags;
    return any;
}

// The built-in stages after the near plane, in their order: outcode bit, polygon stage, line stage.
struct STAGE {
    uint32_t bit;
    uint32_t (*polygon)(CLIP_STATE*, CLIP_VERTEX* const*, uint32_t, CLIP_VERTEX**);
    uint32_t (*line)(CLIP_STATE*, CLIP_VERTEX**);
};
// ClipPolygon and ClipLine both walk this table and run a stage when its bit is set. The near
// plane is left out because it must run first, with the codes recomputed before these bits are
// tested.
constexpr STAGE kStages[] = {
    {CLIP_FAR, ClipPolygonFar, ClipLineFar},
    {CLIP_GUARD_LEFT, ClipPolygonGuardLeft, ClipLineGuardLeft},
    {CLIP_GUARD_RIGHT, ClipPolygonGuardRight, ClipLineGuardRight},
    {CLIP_GUARD_BOTTOM, ClipPolygonGuardBottom, ClipLineGuardBottom},
    {CLIP_GUARD_TOP, ClipPolygonGuardTop, ClipLineGuardTop},
};

} // namespace

uint32_t ClipTextureFloats(uint32_t fvf) {
    // Too many sets and no sets at all both give 0 here, which is why ClipLayoutDwords tests the
    // set count for itself. Two sets with size codes 0 and 3 give 2 + 1 = 3.
    const uint32_t sets = TextureSets(fvf);
    if (sets > kMaxTextureSets)
        return 0;
    uint32_t floats = 0;
    for (uint32_t i = 0; i < sets; ++i)
        floats += SetFloats(fvf, i);
    return floats;
}

uint32_t ClipLayoutDwords(uint32_t fvf) {
    if (TextureSets(fvf) > kMaxTextureSets)
        return 0;
    return LayoutOf(fvf).dwords;
}

void ClipUnpackVertices(CLIP_STATE* s, const float* const* vertices, uint32_t n) {
    const LAYOUT l = LayoutOf(s->fvf);
    // Needs a viewport mapping with non-zero width and height; ClipDraw ensures this by returning
    // early while setUp is 0.
    const float isx = 1.0f / s->sx, isy = 1.0f / s->sy;
    // A depth range of zero width leaves no depth to undo: z = 0 (near and far cuts are then not recoverable
    // from screen depth).
    const float isz = s->sz == 0.0f ? 0.0f : 1.0f / s->sz;
    // An index beyond the given vertices falls back to vertex 0.
    const float* provoking = vertices[s->provoking < n ? s->provoking : 0];
    for (uint32_t k = 0; k < n && k < 3; ++k) {
        const float* v = vertices[k];
        CLIP_VERTEX& c = s->input[k];
        // The fourth float of a processed vertex is 1/w. Screen x = 320 in a 640-wide viewport at
        // 0 with 1/w = 0.5 gives w = 2 and x = 320 / 640 * 2 = 1. Working in these homogeneous
        // values keeps the later interpolation linear and perspective-correct.
        const float w = 1.0f / v[3];
        c.w = w;
        c.x = (v[0] - s->ox) * isx * w;
        c.y = (v[1] - s->oy) * isy * w;
        c.z = s->sz == 0.0f ? 0.0f : (v[2] - s->oz) * isz * w;
        if (l.pointSize)
            c.pointSize = v[l.pointSize];
        // Under flat shading every input gets the provoking vertex's colour, so interpolating
        // between equal ends leaves it unchanged and the stages need no flat case.
        if (l.diffuse)
            ColourToUnits(Word((s->flat ? provoking : v) + l.diffuse), c.diffuse);
        if (l.specular) {
            ColourToUnits(Word((s->flat ? provoking : v) + l.specular), c.specular);
            // Specular alpha is the fog factor, so it stays per vertex even when the colour is
            // flat.
            if (s->flat)
                c.specular[0] = static_cast<float>(Word(v + l.specular) >> 24) * kByteToUnit;
        }
        if (l.fog)
            c.fog = v[l.fog];
        std::memcpy(c.tex, v + l.tex, 4 * l.texFloats);
    }
}

uint32_t ClipComputeOutcode(const CLIP_STATE* s, CLIP_VERTEX* v) {
    // f and e are guard-band coordinates scaled so that inside means 0 to w; below 0 is left or
    // bottom, above w is right or top. Near and the four viewport-edge bits are not computed here.
    const float f = v->x * s->sxg + v->w * s->oxg;
    const float e = v->y * s->syg + v->w * s->oyg;
    uint32_t code = Sign(v->w - v->z) * CLIP_FAR | Sign(f) * CLIP_GUARD_LEFT | Sign(v->w - f) * CLIP_GUARD_RIGHT |
                    Sign(e) * CLIP_GUARD_BOTTOM | Sign(v->w - e) * CLIP_GUARD_TOP;
    for (uint32_t i = 0; i < CLIP_USER_PLANES; ++i)
        if ((s->userPlaneMask >> i & 1) && PlaneCode(s->clipPlanes[i], *v) < 0.0f)
            code |= CLIP_USER0 << i;
    // The tags are stored with the new code but left out of the returned value.
    v->flags = code | (v->flags & kTagMask);
    return code;
}

float ClipWrapDelta(float b, float a) {
    // Picks the shorter way round a texture that repeats at 1. From a = 0.9 to b = 0.1 the direct
    // step is -0.8 and the other way is +0.2, so 0.2 is returned.
    const float d = b - a;
    const float alt = d < 0.0f ? d + 1.0f : d > 0.0f ? d - 1.0f : d;
    return std::fabs(alt) <= std::fabs(d) ? alt : d;
}

void ClipLerpVertex(CLIP_VERTEX* r, const CLIP_VERTEX* from, const CLIP_VERTEX* to, uint32_t fvf, uint32_t wrapMask,
                    uint32_t extraFlags, float t) {
    const auto lerp = [t](float a, float b) { return a + t * (b - a); };
    // An outcode bit survives only if both ends have it. The edge flag is removed because the
    // stage must decide whether the new vertex starts an original edge.
    r->flags = (from->flags & to->flags & ~CLIP_EDGE_FLAG) | extraFlags;
    r->x = lerp(from->x, to->x);
    r->y = lerp(from->y, to->y);
    r->z = lerp(from->z, to->z);
    r->w = lerp(from->w, to->w);
    r->pointSize = from->pointSize; // not interpolated: the inside end's (the stages start from it)
    if (fvf & CLIP_FVF_DIFFUSE)
        for (int i = 0; i < 4; ++i)
            r->diffuse[i] = lerp(from->diffuse[i], to->diffuse[i]);
    if (fvf & CLIP_FVF_SPECULAR)
        for (int i = 0; i < 4; ++i)
            r->specular[i] = lerp(from->specular[i], to->specular[i]);
    if (fvf & CLIP_FVF_FOG)
        r->fog = lerp(from->fog, to->fog);
    const uint32_t sets = TextureSets(fvf) <= kMaxTextureSets ? TextureSets(fvf) : 0;
    uint32_t at = 0;
    for (uint32_t i = 0; i < sets; ++i) {
        const uint32_t n = SetFloats(fvf, i);
        for (uint32_t c = 0; c < n && at + c < CLIP_MAX_TEXTURE_FLOATS; ++c) {
            const float a = from->tex[at + c], b = to->tex[at + c];
            if (wrapMask >> i & 1) {
                // Continuing from 0.9 to 0.1 with t = 0.75: 0.9 + 0.75 * 0.2 = 1.05, which the
                // test below brings back to 0.05.
                float value = a + t * ClipWrapDelta(b, a);
                if (value > 1.0f)
                    value -= 1.0f;
                r->tex[at + c] = value;
            } else {
                r->tex[at + c] = lerp(a, b);
            }
        }
        at += n;
    }
}

// ---- the stages by plane

uint32_t ClipPolygonNear(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out) {
    return PolygonStage(s, in, n, out, DistNear, CLIP_MADE_BY_NEAR);
}
uint32_t ClipPolygonFar(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out) {
    return PolygonStage(s, in, n, out, DistFar, CLIP_MADE_BY_FAR);
}
uint32_t ClipPolygonGuardLeft(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out) {
    // The edge is stored as x/w, so multiplying it by w avoids a division. With xmin = -1, w = 2
    // and x = -3 the distance is -3 + 2 = -1, which is outside.
    const float m = s->xmin;
    return PolygonStage(
        s, in, n, out, [m](const CLIP_VERTEX& v) { return v.x - v.w * m; }, CLIP_GUARD_LEFT);
}
uint32_t ClipPolygonGuardRight(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out) {
    const float m = s->xmax;
    return PolygonStage(
        s, in, n, out, [m](const CLIP_VERTEX& v) { return v.w * m - v.x; }, CLIP_GUARD_RIGHT);
}
uint32_t ClipPolygonGuardBottom(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out) {
    // y grows upward in clipper space because sy is -H, so the bottom edge is the smaller value,
    // ymin.
    const float m = s->ymin;
    return PolygonStage(
        s, in, n, out, [m](const CLIP_VERTEX& v) { return v.y - v.w * m; }, CLIP_GUARD_BOTTOM);
}
uint32_t ClipPolygonGuardTop(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out) {
    const float m = s->ymax;
    return PolygonStage(
        s, in, n, out, [m](const CLIP_VERTEX& v) { return v.w * m - v.y; }, CLIP_GUARD_TOP);
}
uint32_t ClipPolygonUserPlane(CLIP_STATE* s, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out, const float* plane,
                              uint32_t tag) {
    // Keeps the side where the plane value is zero or positive. The plane must already be in
    // clipper space, as ClipTransformUserPlanes stores it in clipPlanes.
    return PolygonStage(
        s, in, n, out, [plane](const CLIP_VERTEX& v) { return PlaneDistance(plane, v); }, tag);
}

uint32_t ClipLineNear(CLIP_STATE* s, CLIP_VERTEX** ends) {
    return LineStage(s, ends, DistNear, CLIP_MADE_BY_NEAR);
}
uint32_t ClipLineFar(CLIP_STATE* s, CLIP_VERTEX** ends) {
    return LineStage(s, ends, DistFar, CLIP_MADE_BY_FAR);
}
uint32_t ClipLineGuardLeft(CLIP_STATE* s, CLIP_VERTEX** ends) {
    // The line stages measure the same distances as their polygon counterparts, so lines and
    // triangles are cut at the same planes.
    const float m = s->xmin;
    return LineStage(
        s, ends, [m](const CLIP_VERTEX& v) { return v.x - v.w * m; }, CLIP_GUARD_LEFT);
}
uint32_t ClipLineGuardRight(CLIP_STATE* s, CLIP_VERTEX** ends) {
    const float m = s->xmax;
    return LineStage(
        s, ends, [m](const CLIP_VERTEX& v) { return v.w * m - v.x; }, CLIP_GUARD_RIGHT);
}
uint32_t ClipLineGuardBottom(CLIP_STATE* s, CLIP_VERTEX** ends) {
    const float m = s->ymin;
    return LineStage(
        s, ends, [m](const CLIP_VERTEX& v) { return v.y - v.w * m; }, CLIP_GUARD_BOTTOM);
}
uint32_t ClipLineGuardTop(CLIP_STATE* s, CLIP_VERTEX** ends) {
    const float m = s->ymax;
    return LineStage(
        s, ends, [m](const CLIP_VERTEX& v) { return v.w * m - v.y; }, CLIP_GUARD_TOP);
}
uint32_t ClipLineUserPlane(CLIP_STATE* s, CLIP_VERTEX** ends, const float* plane, uint32_t tag) {
    return LineStage(
        s, ends, [plane](const CLIP_VERTEX& v) { return PlaneDistance(plane, v); }, tag);
}

// ---- packing

void ClipPackFan(const CLIP_STATE* s, CLIP_VERTEX* const* list, float* destination, uint32_t n) {
    // Writes one vertex per list entry in list order, which serves both a polygon drawn as a fan
    // and the two ends of a line. The caller has already checked the room.
    const LAYOUT l = LayoutOf(s->fvf);
    for (uint32_t i = 0; i < n; ++i)
        PackVertex(s, l, *list[i], destination + i * s->stride);
}

uint32_t ClipPackTriangleList(const CLIP_STATE* s, CLIP_VERTEX* const* list, float* destination, uint32_t n) {
    if (n < 3)
        return 0;
    const LAYOUT l = LayoutOf(s->fvf);
    float* at = destination;
    // Splits the convex polygon into triangles that share entry 0: five vertices give (0,1,2),
    // (0,2,3) and (0,3,4).
    for (uint32_t t = 0; t + 2 < n; ++t) {
        for (CLIP_VERTEX* v : {list[0], list[t + 1], list[t + 2]}) {
            PackVertex(s, l, *v, at);
            at += s->stride;
        }
    }
    // The size written is in dwords, not vertices: n = 5 with a stride of 8 gives 9 * 8 = 72.
    return 3 * (n - 2) * s->stride;
}

void ClipCopyFlatTriangle(const CLIP_STATE* s, float* destination, const float* const* vertices) {
    const LAYOUT l = LayoutOf(s->fvf);
    const float* provoking = vertices[s->provoking < 3 ? s->provoking : 0];
    for (uint32_t k = 0; k < 3; ++k) {
        float* dst = destination + k * s->stride;
        // Copies the original words, so an uncut flat triangle avoids the rounding of a trip
        // through clipper space; just its colours are replaced afterwards.
        std::memcpy(dst, vertices[k], 4 * l.dwords);
        for (uint32_t i = l.dwords; i < s->stride; ++i)
            dst[i] = 0.0f;
        if (l.diffuse)
            PutWord(dst + l.diffuse, Word(provoking + l.diffuse));
        if (l.specular)
            PutWord(dst + l.specular,
                    (Word(provoking + l.specular) & 0x00FFFFFF) | (Word(vertices[k] + l.specular) & 0xFF000000));
    }
}

// ---- whole primitives

uint32_t ClipPolygon(CLIP_STATE* s, const float* v0, const float* v1, const float* v2, uint32_t* edgeMask,
                     uint32_t code0, uint32_t code1, uint32_t code2, uint32_t stride) {
    // Must be set before LayoutFits and the pack routines, which all read the stride from the
    // record.
    s->stride = stride;
    float* area = SwcullWorkArea();
    if (!area || !LayoutFits(s))
        return 0;
    const float* const inputs[3] = {v0, v1, v2};
    const uint32_t any = code0 | code1 | code2;

    // 1. Nothing to cut: the three vertices as they are.
    if (!(any & CLIP_NEEDS_CLIPPER) && !s->wireframe) {
        // CLIP_NEEDS_CLIPPER leaves out the four viewport-edge bits, so a triangle that crosses
        // the viewport edge but stays inside the guard band comes through uncut. Flat output goes
        // to the start of the work area and is overwritten by the next primitive, so the caller
        // must draw it at once.
        if (s->flat) {
            if (!WorkAreaHolds(s, 0, 3))
                return 0;
            ClipCopyFlatTriangle(s, area, inputs);
            return 3;
        }
        if (!WorkAreaHolds(s, s->writePosition, 3))
            return 0;
        for (uint32_t k = 0; k < 3; ++k)
            std::memcpy(area + s->writePosition + k * stride, inputs[k], 4 * stride);
        // Smooth triangles gather behind one another until the caller draws them and sets the
        // position back to 0.
        s->writePosition += 3 * stride;
        return 3;
    }

    // 2. Into clipper space.
    ClipUnpackVertices(s, inputs, 3);
    const uint32_t codes[3] = {code0, code1, code2};
    // All three edges of the input are original, so every vertex starts with the edge flag.
    for (uint32_t k = 0; k < 3; ++k)
        s->input[k].flags = codes[k] | CLIP_EDGE_FLAG;
    s->generated = 0;
    CLIP_VERTEX* start[3] = {&s->input[0], &s->input[1], &s->input[2]};
    CLIP_VERTEX* const* list = start;
    uint32_t n = 3;
    bool inA = false; // where the current list lies: the three inputs, list A or list B
    uint32_t bits = any;
    const auto run = [&](auto&& stage) {
        // Output goes to the list that is not being read: the inputs feed A, A feeds B, B feeds A.
        // Writing into the current list would destroy entries still to be visited.
        CLIP_VERTEX** out = inA ? s->listB : s->listA;
        const uint32_t m = stage(out);
        // Fewer than three vertices have no area, so the primitive ends there just as on overflow.
        if (m == CLIP_OVERFLOW || m < 3)
            return false;
        list = out;
        n = m;
        inA = out == s->listA;
        return true;
    };

    // 3. The near plane; then the codes of what it made.
    if (bits & CLIP_NEAR) {
        if (!run([&](CLIP_VERTEX** out) { return ClipPolygonNear(s, list, n, out); }))
            return 0;
        // From here on the bits need no further update: a later cut lies between two surviving
        // vertices, so it cannot be outside a plane that neither of them was outside of.
        bits = RecomputedOr(s, list, n);
    }
    // 4. Far and the guard band.
    for (const STAGE& stage : kStages)
        if ((bits & stage.bit) && !run([&](CLIP_VERTEX** out) { return stage.polygon(s, list, n, out); }))
            return 0;
    // 5. The user planes.
    if (s->userPlaneMask)
        for (uint32_t i = 0; i < CLIP_USER_PLANES; ++i)
            if ((bits & (CLIP_USER0 << i)) && !run([&](CLIP_VERTEX** out) {
                    return ClipPolygonUserPlane(s, list, n, out, s->clipPlanes[i], CLIP_MADE_BY_USER0 << i);
                }))
                return 0;
    // 6. The edges of the input triangle, for wireframe.
    if (s->wireframe && edgeMask) {
        // Bit k stands for the edge from polygon vertex k to the next one, and edges made along a
        // clip plane stay clear. In the example of PolygonStage the mask is 0b0111. Without
        // wireframe the caller's mask is left untouched.
        uint32_t mask = 0;
        for (uint32_t k = 0; k < n; ++k)
            if (list[k]->flags & CLIP_EDGE_FLAG)
                mask |= 1u << k;
        *edgeMask = mask;
    }
    // 7. Back into the draw's layout.
    if (!s->flat && !s->wireframe) {
        // n is at least 3 here, so n - 2 cannot wrap. When there is no room the write position
        // stays put and the triangles already gathered remain valid.
        if (!WorkAreaHolds(s, s->writePosition, 3 * (n - 2)))
            return 0;
        s->writePosition += ClipPackTriangleList(s, list, area + s->writePosition, n);
    } else {
        if (!WorkAreaHolds(s, 0, n))
            return 0;
        // Flat and wireframe polygons start at dword 0 and are drawn one by one as a fan, the form
        // to which the edge mask refers.
        ClipPackFan(s, list, area, n);
    }
    return n;
}

uint32_t ClipLine(CLIP_STATE* s, const float* v0, const float* v1, uint32_t code0, uint32_t code1) {
    // Unlike ClipPolygon this takes no stride argument: StartLoop must have set it in the record.
    // The result lies at the start of the work area and must be drawn before the next primitive is
    // clipped.
    float* area = SwcullWorkArea();
    if (!area || !LayoutFits(s) || !WorkAreaHolds(s, 0, 2))
        return 0;
    const float* const inputs[2] = {v0, v1};
    ClipUnpackVertices(s, inputs, 2);
    s->input[0].flags = code0 | CLIP_EDGE_FLAG;
    s->input[1].flags = code1 | CLIP_EDGE_FLAG;
    s->generated = 0;
    CLIP_VERTEX* ends[2] = {&s->input[0], &s->input[1]};
    uint32_t bits = code0 | code1;
    if (bits & CLIP_NEAR) {
        if (!ClipLineNear(s, ends))
            return 0;
        // The near stage may have replaced an end, so the codes are taken from the ends as they
        // are now.
        bits = RecomputedOr(s, ends, 2);
    }
    for (const STAGE& stage : kStages)
        if ((bits & stage.bit) && !stage.line(s, ends))
            return 0;
    if (s->userPlaneMask)
        for (uint32_t i = 0; i < CLIP_USER_PLANES; ++i)
            if ((bits & (CLIP_USER0 << i)) && !ClipLineUserPlane(s, ends, s->clipPlanes[i], CLIP_MADE_BY_USER0 << i))
                return 0;
    // Even an uncut line is unpacked and packed again, so the caller finds its two vertices in the
    // same place in either case.
    ClipPackFan(s, ends, area, 2);
    return 1;
}
