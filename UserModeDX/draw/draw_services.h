// What the hardware context uses of the draw module: its one static table of 39 operations that every draw
// context points to, and the module's initialisation. The module's own sources define the operations.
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

// ---- the hardware context's draw context (placeholders in draw/pending.cpp until the module is built)
// 0, 3 when out of memory, or the draw module's initialisation result; stores the draw context in the
// context's field.
uint32_t CreateDrawContext(HAL_CONTEXT* context);
// 4 without a draw context; else releases it and clears the field; 0.
uint32_t DestroyDrawContext(HAL_CONTEXT* context);

// Slot 0: sets the context's two software-culling thresholds and initialises the module; 0 on success.
uint32_t InitDrawModule(HAL_CONTEXT* context);
