// The hardware context's draw entry: the draw context it keeps for the draw module (the record, DRAW_CONTEXT,
// with the culler's controller is state/draw_record_services.h), the four draw functions
// the device layer calls, the two bodies the draw module calls back for draws whose vertices are processed
// on the CPU, and the index readers.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/draw_record_services.h"

struct DRAW_ARGS;
struct INDEXED_DRAW_ARGS;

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

// ---- routines of the inline draw paths
uint32_t ReadIndex16(const void* indices, uint32_t position);
uint32_t ReadIndex32(const void* indices, uint32_t position);
