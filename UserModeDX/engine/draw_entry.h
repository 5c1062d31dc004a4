// The hardware context's draw entry: the draw context it keeps for the draw module (the record, DRAW_CONTEXT,
// with the culler's controller is state/draw_record_services.h), the four draw functions
// the device layer calls, the two bodies the draw module calls back for draws whose vertices are processed
// on the CPU, and a few routines of the blit paths (index readers, quad-vertex transforms, a surface-area
// test and the CPU rectangle copy with clipping).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/draw_record_services.h"

struct DRAW_ARGS;
struct INDEXED_DRAW_ARGS;
struct HW_GPU_INFO;
struct BLT_REQUEST;

// The draw operations by primitive group that the 3D blit path draws through (filled by QueryDrawInfo).
inline constexpr uint32_t DRAW_INFO_POSITIONS = 20;
struct DRAW_INFO_RECORD {
    uint32_t (*Draws[DRAW_INFO_POSITIONS])(HAL_CONTEXT* context, void* draw);
};

// The matrix of the blit transforms: m00, m01, (not read), tx, m10, m11, (not read), ty.
struct BLT_MATRIX {
    float M00, M01, Unused2, Tx;
    float M10, M11, Unused6, Ty;
};

// 0; 3 when out of memory; or the draw module's initialisation result (nothing kept then).
uint32_t CreateDrawContext(HAL_CONTEXT* context);
// 4 without a draw context; else releases it (after the module's slot 1) and clears the field; 0.
uint32_t DestroyDrawContext(HAL_CONTEXT* context);
// Fills the draw operations of the context's kind; 0.
uint32_t QueryDrawInfo(HAL_CONTEXT* context, DRAW_INFO_RECORD* record);

// The draw functions: the draw module's slots 34 to 37 with the indexed flag of the current 3D context set or
// cleared; HalDrawIndexedPrimitive first takes an unknown vertex count from the bound streams.
uint32_t HalDrawPrimitive(HAL_CONTEXT* context, uint32_t primitiveType, DRAW_ARGS* draw);
uint32_t HalDrawIndexedPrimitive(HAL_CONTEXT* context, uint32_t primitiveType, INDEXED_DRAW_ARGS* draw);
uint32_t HalDrawPrimitive2(HAL_CONTEXT* context, uint32_t primitiveType, DRAW_ARGS* draw);
uint32_t HalDrawIndexedPrimitive2(HAL_CONTEXT* context, uint32_t primitiveType, INDEXED_DRAW_ARGS* draw);

// Software-processed draws: the redispatched slot's result; 4 on failure (nothing swapped then); 1 when the
// non-indexed draw has nothing to draw; 0 after CPU culling or when CPU pre-culling removed everything.
uint32_t DrawPrimitiveBody(HAL_CONTEXT* context, uint32_t primitiveType, DRAW_ARGS* draw);
uint32_t DrawIndexedPrimitiveBody(HAL_CONTEXT* context, uint32_t primitiveType, INDEXED_DRAW_ARGS* draw);

// ---- routines of the blit and inline draw paths
uint32_t ReadIndex16(const void* indices, uint32_t position);
uint32_t ReadIndex32(const void* indices, uint32_t position);
void TransformPoint2D(float* outX, float* outY, float x, float y, float offsetX, float offsetY, float extraX,
                      float extraY, const BLT_MATRIX* matrix);
void TransformBltVertex(float* outU, float* outV, float x, float y, float offsetX, float offsetY, float width,
                        float height, const BLT_MATRIX* matrix, uint32_t unnormalised);
// 1 when the GPU's start word and the second engine word of its head are both set.
uint32_t IsGpuFeaturePairSet(const HW_GPU_INFO* gpu);
// 1 when the request copies a whole surface onto a surface of the same allocation, format and size.
uint32_t IsSameSurfaceArea(HAL_CONTEXT* context, const BLT_REQUEST* request);
// CPU copy of the same-format copy path with both rectangles clipped to their surfaces; the copy's result,
// or 0 when nothing is left to copy.
uint32_t ClipBltRects(HAL_CONTEXT* context, const BLT_REQUEST* request);
