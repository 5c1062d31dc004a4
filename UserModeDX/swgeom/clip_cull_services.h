// What the hardware context and the draw bodies use of software clipping and culling, and the math record
// with its table of matrix routines (math_ops.h), which the render-state handlers use too.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/swgeom/math_ops.h"

struct SWVP_DRAW_RECORD;

// Clips a software-processed draw on the CPU and draws what remains: 1 when it drew the primitives itself, 0
// when the caller must draw them unclipped.
uint32_t ClipDraw(HAL_CONTEXT* context, SWVP_DRAW_RECORD* record);
// The process-wide ring word ClipDraw reads: the caller stores the record's ring word here first.
uint32_t& ClipDrawRingWord();
// CPU culling of a draw; the surviving primitives are drawn through the draw module.
uint32_t SwcullDrawPrimitive(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t fillMode, void* draw,
                             SWVP_DRAW_RECORD* record);
uint32_t SwcullDrawIndexedPrimitive16(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t fillMode, void* draw,
                                      SWVP_DRAW_RECORD* record);
uint32_t SwcullDrawIndexedPrimitive32(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t fillMode, void* draw,
                                      SWVP_DRAW_RECORD* record);
// Selects the CPU transform and batch kernels and the guard band of software culling for a 3D context.
void SwcullSelectKernels(CONTEXT_3D* context3d);

// The CPU math kernels of the software geometry path.
#include "UserModeDX/swgeom/math_ops.h"
