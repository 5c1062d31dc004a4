// What the hardware context and the draw bodies use of software clipping and culling, and the math record
// with its table of matrix routines (math_ops.h), which the render-state handlers use too.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_state.h"
#include "UserModeDX/swgeom/math_ops.h"

struct SWVP_DRAW_RECORD;

// Clips a software-processed draw on the CPU and draws what remains: 1 when it drew the primitives itself, 0
// when the caller must draw them unclipped.
uint32_t ClipDraw(HAL_CONTEXT* context, SWVP_DRAW_RECORD* record);
// CPU culling of a draw at the near plane; what survives is drawn through the draw module. 0 drawn, 3 when the
// work buffers cannot be made, 4 for a vertex stride wider than the cut-vertex slots.
uint32_t SwcullDrawPrimitive(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t fillMode, void* draw,
                             SWVP_DRAW_RECORD* record);
uint32_t SwcullDrawIndexedPrimitive16(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t fillMode, void* draw,
                                      SWVP_DRAW_RECORD* record);
uint32_t SwcullDrawIndexedPrimitive32(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t fillMode, void* draw,
                                      SWVP_DRAW_RECORD* record);
// ---- the clip record of a 3D context (CONTEXT_3D::swcullArea, clip_state.h)
// Makes the context's clip record when it has none (zero-filled), chooses the kernels, sets its guard band
// and derives the viewport mapping: 1, or 0 when out of memory.
uint32_t SwcullCreateClipState(CONTEXT_3D* context3d);
// Chooses the CPU transform and clip-code kernels (always) and sets the record's guard band: the viewport
// rectangle when the application asks for it, else the fixed band. 1, or 0 when the context has no record.
uint32_t SwcullSelectKernels(CONTEXT_3D* context3d);
// Derives the viewport mapping and the guard-band coefficients from the context's current viewport: 1, or 0
// when the context has no record. A viewport of zero width or height leaves the mapping and clears the set-up
// flag (nothing is visible through it).
uint32_t SwcullSetupViewport(CONTEXT_3D* context3d);
// Makes the calling thread's cull index buffer and work area when missing: 1 when both exist, else 0.
uint32_t SwcullAllocBuffers();
// The calling thread's cull index buffer (0x40000 32-bit indices) and 16-byte aligned work area (460800
// dwords), null until SwcullAllocBuffers made them.
uint32_t* SwcullIndexBuffer();
float* SwcullWorkArea();
inline constexpr uint32_t SWCULL_INDEX_BUFFER_BYTES = 0x100000;
inline constexpr uint32_t SWCULL_WORK_AREA_DWORDS = 460800;
// Frees the calling thread's cull index buffer and work area; the next SwcullAllocBuffers makes them again.
void SwcullReleaseThreadBuffers();
// Forgets every thread's buffers and kernel scratch (the private heap that held them is going away); the
// calling thread's are freed first.
void SwcullReleaseBuffers();

// The CPU math kernels of the software geometry path.
#include "UserModeDX/swgeom/math_ops.h"

// This subsystem's row of per-device parts (hal/device_part_services.h), which the device layer registers.
struct DEVICE_PART_ROW;
const DEVICE_PART_ROW* SwgeomDevicePart();
