// What the 3D engine uses of the draw module: its one static table of 39 operations that every draw context
// points to and the module's initialisation. The module's own sources define the operations; the table's layout
// and the draw records are state/draw_record_services.h; the draw context and the draw entry are the engine's
// (engine/draw_entry.h).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/draw_record_services.h"
#include "UserModeDX/state/state_services.h"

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

// ---- the draw paths and the primitive slots
inline constexpr uint32_t DRAW_PATH_NONE = 14; // the path choice found no way to draw
// The draw path of the current state (DRAW_PATH_NONE: none); indexed, user data, edge flags, primitive type.
uint32_t ChooseDrawPath(HAL_CONTEXT* context, uint32_t indexed, uint32_t user, uint32_t edgeFlags,
                        uint32_t primitiveType);
// True when the bound pixel program's variant writes depth: every draw then programs the targets again.
bool PixelProgramWritesDepth(const CONTEXT_3D* context);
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

// An ARGB colour word as four floats in the order red, green, blue, alpha, each byte / 255, multiplied by
// `scale` unless `unscaled` is non-zero.
void ColorToFloat4(uint32_t color, float scale, float out[4], uint32_t unscaled);
// 1 when the process-wide current 3D context is not the hardware context's own, else 0.
uint32_t Context3DChanged(const HAL_CONTEXT* context);

// The vertices (or indices) a number of primitives of a type take, in 64 bits; 0 for a type that is not one of
// Direct3D 9's (D3DPT_POINTLIST 1 to D3DPT_TRIANGLEFAN 6).
uint64_t DrawVerticesOfPrimitives(uint32_t type, uint32_t primitiveCount);

// This subsystem's row of per-device parts (hal/device_part_services.h), which the device layer registers.
struct DEVICE_PART_ROW;
const DEVICE_PART_ROW* DrawDevicePart();
