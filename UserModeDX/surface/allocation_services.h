// Video-memory allocations through the runtime: LH_CreateAllocation packs an allocation request into the
// private data the miniport reads during pfnAllocateCb and records the handles the runtime returns;
// LH_DestroyAllocation frees an allocation, or the whole resource it belongs to, once; LH_LockAllocation and
// LH_UnlockAllocation map one for the CPU. Surface management and the device layer call them
// (allocation_entries.cpp).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "shared/allocation_data.h"

// Surface attributes the allocation path reads and writes.
inline constexpr uint32_t SURFACE_ATTR_KIND = 1;
inline constexpr uint32_t SURFACE_ATTR_WIDTH = 6;
inline constexpr uint32_t SURFACE_ATTR_HEIGHT = 7;
inline constexpr uint32_t SURFACE_ATTR_ALIGNED_WIDTH = 9;
inline constexpr uint32_t SURFACE_ATTR_ALIGNED_HEIGHT = 10;
inline constexpr uint32_t SURFACE_ATTR_BITS_PER_PIXEL = 12;
inline constexpr uint32_t SURFACE_ATTR_ALIGNED_PITCH = 22;
inline constexpr uint32_t SURFACE_ATTR_PIXEL_FORMAT = 34; // pointer attribute: 32-byte pixel-format record
inline constexpr uint32_t SURFACE_ATTR_FORMAT_CODE = 35;
inline constexpr uint32_t SURFACE_ATTR_POOL = 54;
inline constexpr uint32_t SURFACE_ATTR_RESOURCE_HANDLE = 55;
inline constexpr uint32_t SURFACE_ATTR_ALLOCATION_HANDLE = 56;
inline constexpr uint32_t SURFACE_ATTR_KM_RESOURCE_HANDLE = 57;
inline constexpr uint32_t SURFACE_ATTR_TILES_ACROSS = 73;
inline constexpr uint32_t SURFACE_ATTR_BYTE_SIZE = 79;            // read only
inline constexpr uint32_t SURFACE_ATTR_EMBEDDED_ALLOCATION = 101; // pointer attribute
inline constexpr uint32_t SURFACE_ATTR_CURRENT_ALLOCATION = 102;  // pointer attribute

// Flag of SURFACE_CREATE_INFO::FlagWord2: the surface gets no kernel allocation.
inline constexpr uint32_t SURFACE_CREATE_NO_KERNEL_ALLOCATION = 0x800000;
inline constexpr uint32_t ALLOCATION_HANDLE_UNSET = 0xFFFFFFFFu;

// 3 while the context holds an error; E_FAIL without pfnAllocateCb; E_INVALIDARG for size 0; otherwise
// pfnAllocateCb's answer. Every answer but 3 becomes the context's last error.
int32_t LH_CreateAllocation(HAL_CONTEXT* hal, UMD_ALLOCATION_DATA* request);
// 3 while the context holds an error; E_FAIL for a null record or without pfnDeallocateCb; 0 when nothing
// needs freeing; otherwise pfnDeallocateCb's answer. Every answer but 3 becomes the context's last error.
int32_t LH_DestroyAllocation(HAL_CONTEXT* hal, VIDMEM_ALLOCATION* record);
// The runtime's lock and unlock of one allocation. Each answers 0 or the runtime's failure, which becomes the
// context's last error; a discarding lock that the runtime refuses is asked once more after a submission.
int32_t LH_LockAllocation(HAL_CONTEXT* hal, uint32_t* allocationHandle, void** address, uint32_t lockFlags);
int32_t LH_UnlockAllocation(HAL_CONTEXT* hal, uint32_t allocationHandle);
