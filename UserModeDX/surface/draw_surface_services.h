// What the draw module uses of the surface management after a draw.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;

// After a draw whose state was validated: prepares the surfaces the draw used.
struct DRAW_SURFACES_REQUEST {
    uint32_t Indexed;
    uint32_t User; // the draw's vertices or indices come from application memory
};
void HalPrepareDrawSurfaces(HAL_CONTEXT* context, const DRAW_SURFACES_REQUEST* request);

struct HAL_SURFACE;
// Expands a vertex stream of stride 0 for a draw: the buffer's replication companion gets count copies of the
// size bytes at the offset of the buffer; 0, or 3 when out of memory.
uint32_t CopyIndexDataLocked(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t count, uint32_t size,
                             uint32_t offset);
