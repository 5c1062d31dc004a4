// The small operations on a 3D context that need only its record and the hardware context: the class and
// device words, the hardware context's view of a context (links, marker slot, multi-GPU word, GPU mask,
// register words), the GPU mask of the following packets, the forwarders to the current context's operations
// row, the vertex count of a primitive run and the row through which surface management reaches the context.
// The folders below the 3D engine reach them here; creation, validation and emission are the engine's
// (engine/engine_services.h). The process-wide current context and the uses of the software vertex path's
// buffers are the hardware layer's (hal/process_state_services.h).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/process_state_services.h"

struct CONTEXT_3D;
struct HAL_CONTEXT;
struct HAL_SURFACE;

// Stores classWord; 1 for a null context.
uint32_t SetContext3DClass(CONTEXT_3D* context, uint32_t classWord);
// The device's reset hook: clears the context's validation error word. Nothing for a null context.
void ClearContext3DDeviceWord(CONTEXT_3D* context);

// The neighbour of a context in its owner's list (CONTEXT3D_LINK_BACKWARD / FORWARD), its multi-GPU mode and
// its GPU mask: the hardware context's view of a 3D context, which the 3D engine's row hands it
// (hal/context3d_row_services.h).
CONTEXT_3D* Context3DLink(const CONTEXT_3D* context, uint32_t direction);
uint32_t Context3DMultiGpuWord(const CONTEXT_3D* context);
uint32_t Context3DGpuMask(const CONTEXT_3D* context);
// Slot 55 of the 3D context's operations, null when the slot is empty.
CONTEXT3D_MARKER_OP Context3DMarkerOp(const CONTEXT_3D* context3d);
// The register image's words from register 0x2050 on; null without a context or an image.
const uint32_t* Context3DEngineInitWords(const CONTEXT_3D* context);

// On an adapter with more than one GPU stores the mask in the current context; always 0.
uint32_t SetGpuMask(HAL_CONTEXT* hal, uint32_t mask);
// Forwarders to the current context's row: slots 5, 27, 28, 58 (result 0) and 41 (the slot's result).
uint32_t ValidateDevice3D(HAL_CONTEXT* hal, uint32_t* record);
uint32_t OnRenderState3D(HAL_CONTEXT* hal, uint32_t id);
uint32_t EmitSync3D(HAL_CONTEXT* hal, uint32_t kind);
uint32_t SetRenderTarget3D(HAL_CONTEXT* hal, uint32_t index, HAL_SURFACE* surface, uint32_t isColour);
uint32_t QueryDrawFlags3D(HAL_CONTEXT* hal, uint32_t* out);
// Forwarders that no operation calls: slots 38 and 39 hand back three words (0 each when the slot is empty or
// there is no current context), slot 40 stores three, slot 56 runs when filled. Each answers 0.
uint32_t GetRegisterTripleDefaults3D(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c);
uint32_t GetRegisterTriple3D(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c);
uint32_t SetRegisterTriple3D(HAL_CONTEXT* hal, uint32_t a, uint32_t b, uint32_t c);
uint32_t RunReserved56Op3D(HAL_CONTEXT* hal);
// Vertices (or indices) of count primitives of a D3DPRIMITIVETYPE; 0 for count 0 or an unknown type.
uint32_t VertexCountForPrimitives(uint32_t type, uint32_t count);

// The render-state layer's row of the calls surface management makes of the 3D context and the 3D engine
// (surface/context_call_services.h); it registers the row itself when the driver is loaded, and the device layer
// registers it again with the per-device parts.
struct SURFACE_CONTEXT_ROW;
const SURFACE_CONTEXT_ROW* StateSurfaceContextRow();

// The key under which a context's listener entries are kept on a surface.
inline uint32_t Context3DListenerKey(const CONTEXT_3D* context) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
}
