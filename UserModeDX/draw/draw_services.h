// What the hardware context uses of the draw module: its one static table of 39 operations that every draw
// context points to, the module's initialisation, and the draw records. The module's own sources define the
// operations; the draw context and the draw entry are the hardware context's (hal/draw_entry.h).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"

// The draw slots take (context, draw record) and return a status.
using DRAW_OP = uint32_t (*)(HAL_CONTEXT* context, void* draw);
// Slots 34 to 37 take the Direct3D primitive type as well.
using DRAW_TYPED_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t primitiveType, void* draw);

inline constexpr uint32_t DRAW_OPS_DEVICE_DRAWS = 12; // slots 2 to 13: the draws of a kind-4 context
inline constexpr uint32_t DRAW_OPS_SHARED_DRAWS = 20; // slots 14 to 33: the draws of a kind-8 context

struct DRAW_OPS {
    uint32_t (*pfnInitDrawModule)(HAL_CONTEXT* context); // 0: nonzero fails the draw-context creation
    uint32_t (*pfnDrawModuleNop)(HAL_CONTEXT* context);  // 1: called when the draw context is destroyed
    // 2 triangle list, 3 strip, 4 fan, 5 line list, 6 line strip, 7 point list; 8 to 13 the indexed forms.
    DRAW_OP DeviceDraws[DRAW_OPS_DEVICE_DRAWS];
    DRAW_OP SharedDraws[DRAW_OPS_SHARED_DRAWS]; // 14 to 33
    DRAW_TYPED_OP pfnDrawPrimitiveOp;           // 34
    DRAW_TYPED_OP pfnDrawIndexedPrimitiveOp;    // 35
    DRAW_TYPED_OP pfnDrawPrimitive2Op;          // 36
    DRAW_TYPED_OP pfnDrawIndexedPrimitive2Op;   // 37
    void* Reserved38;                           // 38: null
};
static_assert(sizeof(DRAW_OPS) == 39 * sizeof(void*));

inline constexpr uint32_t DRAW_OPS_DRAW_PRIMITIVE = 34; // slots of the four draw entries
inline constexpr uint32_t DRAW_OPS_SLOTS = 39;
inline constexpr uint32_t DRAW_OPS_FIRST_DEVICE_DRAW = 2;

// The one static table every draw context points to.
const DRAW_OPS* DrawOpsTable();

// Slot 0: sets the context's two software-culling thresholds and initialises the module; 0 on success.
uint32_t InitDrawModule(HAL_CONTEXT* context);

// Frees the vertex-cache simulation of the context (its entries and its vertex map), when it has one.
void FreeVertexCacheSim(HAL_CONTEXT* context);

// Slot 1: called when the draw context is destroyed; 0.
uint32_t DrawModuleNop(HAL_CONTEXT* context);
// Slots 34 to 37: the draw entries. 0 drawn, 1 nothing to draw (an unknown primitive type among them), 4
// failure.
uint32_t DrawPrimitiveOp(HAL_CONTEXT* context, uint32_t primitiveType, void* draw);
uint32_t DrawIndexedPrimitiveOp(HAL_CONTEXT* context, uint32_t primitiveType, void* draw);
uint32_t DrawPrimitive2Op(HAL_CONTEXT* context, uint32_t primitiveType, void* draw);
uint32_t DrawIndexedPrimitive2Op(HAL_CONTEXT* context, uint32_t primitiveType, void* draw);
// The kind-4 slot of a primitive type (2 to 7, or 8 to 13 when indexed); 0 for a type outside 1 to 6.
uint32_t DrawSlotForType(uint32_t primitiveType, uint32_t indexed);
// Calls slot 2 to 13 of the table; 1 for any other slot.
uint32_t CallDrawSlot(HAL_CONTEXT* context, uint32_t slot, void* draw);

// ---- the draw paths and the primitive slots (placeholders in draw/draw_pending.cpp until they are built)
inline constexpr uint32_t DRAW_PATH_NONE = 14; // the path choice found no way to draw
// The draw path of the current state (DRAW_PATH_NONE: none); indexed, user data, edge flags, primitive type.
uint32_t ChooseDrawPath(HAL_CONTEXT* context, uint32_t indexed, uint32_t user, uint32_t edgeFlags,
                        uint32_t primitiveType);
void PrepareDrawRenderTarget(HAL_CONTEXT* context);
// Non-zero: the draw is skipped by the application's profile.
uint32_t SkipDrawByProfile(HAL_CONTEXT* context);
void EmitDrawEpilogue(HAL_CONTEXT* context);
// Slots 2 to 13 (kind 4) and 14 to 33 (kind 8): (context, DRAW_ARGS* or INDEXED_DRAW_ARGS*).
uint32_t DrawTriangleList(HAL_CONTEXT* context, void* draw);
uint32_t DrawTriangleStrip(HAL_CONTEXT* context, void* draw);
uint32_t DrawTriangleFan(HAL_CONTEXT* context, void* draw);
uint32_t DrawLineList(HAL_CONTEXT* context, void* draw);
uint32_t DrawLineStrip(HAL_CONTEXT* context, void* draw);
uint32_t DrawPointList(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedTriangleList(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedTriangleStrip(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedTriangleFan(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedLineList(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedLineStrip(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedPointList(HAL_CONTEXT* context, void* draw);
uint32_t DrawPolygonKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawQuadStripKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawQuadsKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawTriangleListKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawTriangleStripKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawTriangleFanKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawLineLoopKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawLineListKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawLineStripKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawPointListKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedPolygonKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedQuadStripKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedQuadsKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedTriangleListKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedTriangleStripKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedTriangleFanKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedLineLoopKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedLineListKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedLineStripKind8(HAL_CONTEXT* context, void* draw);
uint32_t DrawIndexedPointListKind8(HAL_CONTEXT* context, void* draw);
// The kind-8 indexed draws that choose among several slots: (context, INDEXED_DRAW_ARGS*).
uint32_t DispatchIndexedLineListKind8(HAL_CONTEXT* context, void* draw);
uint32_t DispatchIndexedLineStripKind8(HAL_CONTEXT* context, void* draw);
uint32_t DispatchIndexedTriangleListKind8(HAL_CONTEXT* context, void* draw);
uint32_t DispatchIndexedTriangleStripKind8(HAL_CONTEXT* context, void* draw);

// ---- the draw records the device layer builds and the draw operations take
// Non-indexed draws (slots 34 and 36, then 2 to 7).
struct DRAW_ARGS {
    uint32_t StartVertex; // bytes when StartIsByteOffset
    uint32_t PrimitiveCount;
    uint32_t EdgeFlags; // first word of the runtime's flag buffer; 0xFFFFFFFF without one
    const void* UserVertices;
    uint32_t StartIsByteOffset;
    uint32_t UseUserVertices;
    uint32_t Word6; // 1
    uint32_t DrawFlags;
    uint32_t Scratch; // cleared by slots 34 and 36 on entry
};
static_assert(sizeof(void*) != 4 || sizeof(DRAW_ARGS) == 9 * 4);

// Indexed draws (slots 35 and 37, then 8 to 13).
inline constexpr uint32_t DRAW_MIN_INDEX_UNKNOWN = 0xFFFFFFFF;
struct INDEXED_DRAW_ARGS {
    int32_t BaseVertex;
    uint32_t StartIndex; // bytes when OffsetsInBytes
    uint32_t NumVertices;
    uint32_t PrimitiveCount;
    uint32_t MinIndex;   // DRAW_MIN_INDEX_UNKNOWN: the vertex count is taken from the bound streams
    uintptr_t EdgeFlags; // 0xFFFFFFFF, or the runtime's flag-buffer pointer value (second form)
    const void* UserIndices;
    uint32_t Word7;
    uint32_t OffsetsInBytes;
    uint32_t UseUserIndices; // set only inside the draw module, with a 16-bit list of its own
    uint32_t Word10;         // 1 for the first form
    uint32_t CulledList;     // the indices are a list the CPU pre-culling made
    uint32_t DrawFlags;
    uint32_t UserIndexSize;
    uint32_t Word14;
    uint32_t Scratch; // cleared by slot 35 on entry
};
static_assert(sizeof(void*) != 4 || sizeof(INDEXED_DRAW_ARGS) == 16 * 4);

// The hardware context's record of the current software-processed draw (25 words), through which the draw
// bodies and the software vertex processor talk; cleared at the start of every such draw.
inline constexpr uint32_t SWVP_PLANES_FIXED_FUNCTION = 0x80000000;
struct SWVP_DRAW_RECORD {
    uint32_t PrimitiveType;
    const void* Indices; // CPU address of the first index; null for non-indexed draws
    uint32_t MinIndex;
    uint32_t StartIndex;
    uint32_t IndexCount; // 0 for non-indexed draws
    const void* UserVertices;
    uint32_t StartVertex; // or the base vertex
    uint32_t VertexCount;
    uint32_t IndexSize;  // bytes per index behind Indices (2 or 4), set by the hardware context's indexed body
    uint32_t OutputDecl; // written by the software vertex processor from here on
    uint32_t OutputStride;
    void* OutputAddress;
    uint32_t RingWord; // non-zero: the output lies in the vertex ring; its low 16 bits are the stream word
    uint32_t RingDwords;
    uint32_t CpuCull; // the processor asks for CPU culling of this draw
    uint32_t Word15;
    uint32_t DrawFlags; // from the 3D engine (QueryDrawFlags3D)
    // The processed vertex numbers [ProcessedFirst, ProcessedFirst + ProcessedCount), written with the output:
    // vertex number n lies at OutputAddress + n x OutputStride and has clip code n - ProcessedFirst.
    uint32_t ProcessedFirst;
    uint32_t ProcessedCount;
    uint32_t VertexProcessing; // SWVP_PLANES_FIXED_FUNCTION: user planes through the fixed-function plane matrix
    uint32_t Further[5];
};
static_assert(sizeof(void*) != 4 || sizeof(SWVP_DRAW_RECORD) == 25 * 4);

// The vertices (or indices) a number of primitives of a type take, in 64 bits; 0 for a type that is not one of
// Direct3D 9's (D3DPT_POINTLIST 1 to D3DPT_TRIANGLEFAN 6).
uint64_t DrawVerticesOfPrimitives(uint32_t type, uint32_t primitiveCount);

// This subsystem's row of per-device parts (hal/device_part_services.h), which the device layer registers.
struct DEVICE_PART_ROW;
const DEVICE_PART_ROW* DrawDevicePart();
