// The surface row: what the hardware layer asks of a surface record, in one row of functions the device layer
// registers at start (as it registers the 3D-context row, context3d_row_services.h). The command-buffer
// manager reads a surface's allocation handle for its allocation list, and unlocks a surface the driver still
// holds mapped for the CPU before the GPU may use it, through it, so the hardware layer reads no field of a
// surface record and names no function of the surface layer.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct HAL_SURFACE;

struct SURFACE_ROW {
    uint32_t (*AllocationHandle)(const HAL_SURFACE* surface);
    // The count of the driver's CPU mappings of the surface, and its change.
    uint32_t (*LockCount)(const HAL_SURFACE* surface);
    void (*SetLockCount)(HAL_SURFACE* surface, uint32_t count);
    uint32_t (*KindFlags)(const HAL_SURFACE* surface);
    // Drops one lock of the surface's allocation (the runtime unlock with the last one).
    uint32_t (*UnlockAllocation)(HAL_CONTEXT* hal, HAL_SURFACE* surface);
    // The kind flags of a surface that stays mapped while the GPU uses it.
    uint32_t UnlockExemptKinds;
};

// Keeps the row (the last one registered counts); false for a null row or one without any of its functions.
// The row stays across the process reset: it describes code, not state.
bool RegisterSurfaceRow(const SURFACE_ROW* row);
// The registered row; null before the device layer registered one. Without it no hardware context can be
// made (CreateHalContext fails).
const SURFACE_ROW* SurfaceRow();
