// The software primitive clipper: single triangles and lines of screen-space vertices (x, y, z, rhw and the
// attributes of the draw's vertex format code) cut against the near and far planes, the four guard-band planes
// and up to six user planes, in the clip record's homogeneous space, and written back into the calling
// thread's cull work area in the draw's layout, one vertex per stride.
#pragma once

#include <cstdint>

#include "UserModeDX/swgeom/clip_state.h"

// Vertex format bits the clipper reads.
inline constexpr uint32_t CLIP_FVF_POINT_SIZE = 0x20;
inline constexpr uint32_t CLIP_FVF_DIFFUSE = 0x40;
inline constexpr uint32_t CLIP_FVF_SPECULAR = 0x80;
inline constexpr uint32_t CLIP_FVF_FOG = 0x2000;

// Dwords of one vertex in the layout of a format code, or 0 when the layout has more than 8 texture sets (then
// more than 32 texture floats could follow). The caller refuses layouts that need more than the stride.
uint32_t ClipLayoutDwords(uint32_t fvf);
// Texture floats of a format code (0 for more than 8 sets).
uint32_t ClipTextureFloats(uint32_t fvf);

// A triangle: the number of vertices written (0 nothing visible, else 3 or more). Unclipped triangles and
// clipped triangle lists go to the work area at the record's write position (which advances); flat-shaded or
// wireframe results go to the start of the work area as a fan. The edge mask (may be null) gets bit k for each
// result vertex k that starts an edge of the input triangle (wireframe only). stride in dwords; it is kept in
// the record for the pack routines.
uint32_t ClipPolygon(CLIP_STATE* state, const float* v0, const float* v1, const float* v2, uint32_t* edgeMask,
                     uint32_t code0, uint32_t code1, uint32_t code2, uint32_t stride);
// A line: 1 when a part is visible (its two ends then stand at the start of the work area), else 0. Uses the
// record's stride.
uint32_t ClipLine(CLIP_STATE* state, const float* v0, const float* v1, uint32_t code0, uint32_t code1);

// ---- the steps
void ClipUnpackVertices(CLIP_STATE* state, const float* const* vertices, uint32_t n);
uint32_t ClipComputeOutcode(const CLIP_STATE* state, CLIP_VERTEX* vertex);
void ClipLerpVertex(CLIP_VERTEX* result, const CLIP_VERTEX* from, const CLIP_VERTEX* to, uint32_t fvf,
                    uint32_t wrapMask, uint32_t extraFlags, float t);
float ClipWrapDelta(float b, float a);
// Polygon stages: n vertices in, the output count back (0xFFFFFFFF when the list or the pool would
// overflow: the primitive is dropped).
inline constexpr uint32_t CLIP_OVERFLOW = 0xFFFFFFFF;
uint32_t ClipPolygonNear(CLIP_STATE* state, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out);
uint32_t ClipPolygonFar(CLIP_STATE* state, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out);
uint32_t ClipPolygonGuardLeft(CLIP_STATE* state, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out);
uint32_t ClipPolygonGuardRight(CLIP_STATE* state, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out);
uint32_t ClipPolygonGuardBottom(CLIP_STATE* state, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out);
uint32_t ClipPolygonGuardTop(CLIP_STATE* state, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out);
uint32_t ClipPolygonUserPlane(CLIP_STATE* state, CLIP_VERTEX* const* in, uint32_t n, CLIP_VERTEX** out,
                              const float* plane, uint32_t tag);
// Line stages: the two ends in place; 1 kept, 0 rejected (also when the pool is exhausted).
uint32_t ClipLineNear(CLIP_STATE* state, CLIP_VERTEX** ends);
uint32_t ClipLineFar(CLIP_STATE* state, CLIP_VERTEX** ends);
uint32_t ClipLineGuardLeft(CLIP_STATE* state, CLIP_VERTEX** ends);
uint32_t ClipLineGuardRight(CLIP_STATE* state, CLIP_VERTEX** ends);
uint32_t ClipLineGuardBottom(CLIP_STATE* state, CLIP_VERTEX** ends);
uint32_t ClipLineGuardTop(CLIP_STATE* state, CLIP_VERTEX** ends);
uint32_t ClipLineUserPlane(CLIP_STATE* state, CLIP_VERTEX** ends, const float* plane, uint32_t tag);
// Pack routines: n vertices in the draw's layout, one per stride, at the destination.
void ClipPackFan(const CLIP_STATE* state, CLIP_VERTEX* const* list, float* destination, uint32_t n);
uint32_t ClipPackTriangleList(const CLIP_STATE* state, CLIP_VERTEX* const* list, float* destination, uint32_t n);
void ClipCopyFlatTriangle(const CLIP_STATE* state, float* destination, const float* const* vertices);
