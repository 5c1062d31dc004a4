// What the draw module's initialisation uses of the software culling.
#pragma once

struct HAL_CONTEXT;

// Prepares the software-culling controller of a hardware context (placeholder in swgeom/swcull_pending.cpp
// until the culling is built).
void SwcullInitController(HAL_CONTEXT* context);
