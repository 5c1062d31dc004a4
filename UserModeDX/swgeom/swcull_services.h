// What the draw module uses of the software culling: the controller it prepares and samples.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;

// Prepares the software-culling controller of a hardware context (placeholder in swgeom/swcull_pending.cpp
// until the culling is built).
void SwcullInitController(HAL_CONTEXT* context);
// One sample of the culling level controller, after each indexed triangle list that reached the culling step
// (placeholder in swgeom/swcull_pending.cpp until the culling is built).
void SwcullUpdateController(HAL_CONTEXT* context, uint32_t argument);
