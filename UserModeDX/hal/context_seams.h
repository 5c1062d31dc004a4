// Services of the hardware context's own later modules that the context and the command-buffer manager call:
// the draw context and the 3D engine contexts. Until those modules exist, placeholders answer "not available".
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

// ---- draw context
// 0, 3 when out of memory, or the draw module's initialisation result; stores the draw context in the
// context's field.
uint32_t CreateDrawContext(HAL_CONTEXT* context);
// 4 without a draw context; else releases it and clears the field; 0.
uint32_t DestroyDrawContext(HAL_CONTEXT* context);

// ---- 3D engine contexts
// Creates an unlinked 3D context into *out; 3 when it cannot be made.
uint32_t CreateContext3D(HAL_CONTEXT* context, CONTEXT_3D** out);
// Links a 3D context after the current one; 4 when it already has a link.
uint32_t InsertContext3D(HAL_CONTEXT* context, CONTEXT_3D* context3d);
// Makes a linked 3D context current; 4 when it is not in the list.
uint32_t SelectContext3D(HAL_CONTEXT* context, CONTEXT_3D* context3d);
uint32_t ReleaseContext3D(HAL_CONTEXT* context, CONTEXT_3D* context3d);
// Forgets the process-wide current 3D context, so that the next validation emits its whole state.
void ForgetCurrentContext3D();

inline constexpr uint32_t CONTEXT3D_LINK_BACKWARD = 0;
inline constexpr uint32_t CONTEXT3D_LINK_FORWARD = 1;
// The neighbour of a 3D context in its hardware context's list (null at either end).
CONTEXT_3D* Context3DLink(const CONTEXT_3D* context3d, uint32_t direction);

// Slot 55 of a 3D context's operations: writes the engine's marker packet at the address and returns its
// length in dwords.
using CONTEXT3D_MARKER_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t* at);
// Slot 55 of the 3D context's operations, null when the slot is empty.
CONTEXT3D_MARKER_OP Context3DMarkerOp(const CONTEXT_3D* context3d);
