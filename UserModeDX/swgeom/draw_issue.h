// What the clipped draw and the per-primitive cull share to hand their results to the draw module: the draw
// slots they call, stream 0 and the index source of the 3D context, and the processed vertices of the draw.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/draw_record_services.h"
#include "UserModeDX/state/state_services.h"

// The device-context slots of the draw module's table that the results go through.
inline constexpr uint32_t GEOM_SLOT_TRIANGLE_LIST = 2;
inline constexpr uint32_t GEOM_SLOT_TRIANGLE_FAN = 4;
inline constexpr uint32_t GEOM_SLOT_LINE_LIST = 5;
inline constexpr uint32_t GEOM_SLOT_POINT_LIST = 7;
inline constexpr uint32_t GEOM_SLOT_INDEXED_TRIANGLE_LIST = 8;
inline constexpr uint32_t GEOM_SLOT_INDEXED_LINE_LIST = 11;
inline constexpr uint32_t GEOM_SLOT_INDEXED_POINT_LIST = 13;

// Direct3D primitive types.
inline constexpr uint32_t GEOM_POINT_LIST = 1, GEOM_LINE_LIST = 2, GEOM_LINE_STRIP = 3, GEOM_TRIANGLE_LIST = 4,
                          GEOM_TRIANGLE_STRIP = 5, GEOM_TRIANGLE_FAN = 6;
inline constexpr uint32_t GEOM_FILL_POINT = 1, GEOM_FILL_WIREFRAME = 2, GEOM_FILL_SOLID = 3;
inline constexpr uint32_t GEOM_SHADE_FLAT = 1;
inline constexpr uint32_t GEOM_CULL_CW = 2, GEOM_CULL_CCW = 3;
inline constexpr uint32_t GEOM_ALL_EDGES = 0xFFFFFFFF;

// Calls device-context slot 2 to 13 of the hardware context's draw table with the record; its result is not
// used by either caller. False when the context has no draw table.
bool GeomCallDrawSlot(HAL_CONTEXT* hal, uint32_t slot, void* record);
bool GeomHasDrawTable(const HAL_CONTEXT* hal);

// Stream 0 at processed vertices (in the vertex ring when the record's ring word is non-zero: the GPU address
// follows and the ring word's low half is the location word; else CPU memory, location word 8), or at the
// vertices in CPU memory such as the work area. Both mark the vertex streams dirty.
void GeomPointStreamAtVertices(CONTEXT_3D* c, const SWVP_DRAW_RECORD* record, const void* vertices);
void GeomPointStreamAtCpu(CONTEXT_3D* c, const void* vertices);

// The index source while 32-bit batches from the cull index buffer are drawn: no bound object, index size 4,
// CPU memory. Save, switch and restore mark the index state dirty.
struct GEOM_INDEX_STATE {
    CONTEXT_3D* Context;
    CONTEXT3D_INDEX_BINDING Saved;
    bool Switched;
};
void GeomSwitchIndexSource(GEOM_INDEX_STATE* state, CONTEXT_3D* c, const uint32_t* indexData);
void GeomRestoreIndexSource(GEOM_INDEX_STATE* state);

// The processed vertices of the draw: vertex number n lies at Base + n x Stride and has clip code
// Codes[n - First], for n in [First, First + Count). Anything else is not a processed vertex.
struct GEOM_VERTICES {
    const uint8_t* Base;
    uint32_t Stride; // bytes
    uint32_t First;
    uint32_t Count;
    uint32_t* Codes;
};
// The processed vertices the record describes: false when the output, the stride, the processed range (the
// vertex stage wrote no clip codes for the draw) or the clip codes are missing, or the clip-code array does not hold
// the processed range.
bool GeomProcessedVertices(const SWVP_DRAW_RECORD* record, GEOM_VERTICES* out);
inline bool GeomHas(const GEOM_VERTICES& v, uint32_t n) {
    return n - v.First < v.Count;
}
inline const float* GeomVertex(const GEOM_VERTICES& v, uint32_t n) {
    return reinterpret_cast<const float*>(v.Base + uint64_t{n} * v.Stride);
}
inline uint32_t GeomCode(const GEOM_VERTICES& v, uint32_t n) {
    return v.Codes[n - v.First];
}
// Primitives of a type for a vertex or index count (0 for an unknown type).
uint32_t GeomPrimitiveCount(uint32_t primitiveType, uint32_t count);
