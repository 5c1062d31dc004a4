// Video memory of surfaces: the per-surface allocation record, obtaining and freeing memory through the
// device front end's allocation calls (with the driver's own fallback when the runtime path is not
// implemented), and mapping an allocation for CPU access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/allocation_data.h"

// VIDMEM_ALLOCATION, the allocation record of a surface, is in shared/allocation_data.h.

// Pools.
inline constexpr uint32_t SURFACE_POOL_NONE = 0;
inline constexpr uint32_t SURFACE_POOL_SYSTEM = 1;
inline constexpr uint32_t SURFACE_POOL_LOCAL = 2;
inline constexpr uint32_t SURFACE_POOL_NONLOCAL = 4;
inline constexpr uint32_t SURFACE_POOL_DRIVER_SYSTEM = 8;
inline constexpr uint32_t SURFACE_POOL_LOCK_BITS = 0x86; // pools a kind-8 device locks through the runtime

// Lock flags of surface management.
inline constexpr uint32_t SURFACE_LOCK_READ_ONLY = 0x10;
inline constexpr uint32_t SURFACE_LOCK_WRITE_ONLY = 0x20;
inline constexpr uint32_t SURFACE_LOCK_FLUSH_A = 0x40;  // the buffer write asks the engine first
inline constexpr uint32_t SURFACE_LOCK_FLUSH_B = 0x100; // the buffer write asks the engine first
inline constexpr uint32_t SURFACE_LOCK_NO_OVERWRITE = 0x1000;
inline constexpr uint32_t SURFACE_LOCK_DISCARD = 0x2000;
inline constexpr uint32_t SURFACE_LOCK_DO_NOT_WAIT = 0x4000;          // the application may not wait for the engine
inline constexpr uint32_t SURFACE_LOCK_APERTURE = 0x10000;            // the runtime lock acquires the aperture
inline constexpr uint32_t SURFACE_LOCK_TILED = SURFACE_LOCK_APERTURE; // a tiled surface locks through it

// The runtime answer that sends an allocation to the fallback path ("not implemented").
inline constexpr int32_t VIDMEM_NOT_IMPLEMENTED = 120;
inline constexpr int32_t VIDMEM_LOCK_FAILED_ERROR = static_cast<int32_t>(0x8007000Eu);

// The runtime allocation calls (LH_CreateAllocation, LH_DestroyAllocation, LH_LockAllocation,
// LH_UnlockAllocation): allocation_services.h.

// ---- video memory
// 0; 3 without request or record (or a bad fallback request); 5 when the runtime path or the fallback block
// fails.
uint32_t CreateVideoMemory(HAL_CONTEXT* hal, UMD_ALLOCATION_DATA* request);
// 0; 5 when the runtime refuses; 3 without record.
uint32_t FreeVideoMemory(HAL_CONTEXT* hal, VIDMEM_ALLOCATION* record);
// LockSurfaceAllocation: 0; 1 for a null surface; 3 when the runtime lock fails (CPU address 0, last error
// 0x8007000E). UnlockSurfaceAllocation: 0; 1 for a null surface; 3 when the runtime unlock fails.
// MapAllocation and UnmapAllocation: the same for a read-only mapping. HalSyncSurfaceForCpu writes bytes of the
// caller into a surface: 0 when the engine wrote them, 1 for a range outside the target, else the engine's
// answer after the CPU copy (2 when the engine was not asked). All declared in surface_services.h.
void ApplyAllocationRecord(HAL_SURFACE* surface, const VIDMEM_ALLOCATION* record);

// ---- hooks (VidMemInitHook and VidMemTermHook are the hardware layer's, hal/hal_context_ops.h, and answer 0)
uint32_t VidMemQueryHook(HAL_CONTEXT* hal, uint32_t* out);
uint32_t VidMemHook3(HAL_CONTEXT* hal, void* argument);
uint32_t VidMemHook4(HAL_CONTEXT* hal, void* argument);
uint32_t VidMemHook5(HAL_CONTEXT* hal, void* argument);
