// Arguments of the device callbacks that create, free and prioritise allocations, in their published layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/d3dddi_device.h"

// Flags of one allocation: bit 0 Primary.
inline constexpr uint32_t D3DDDI_ALLOCATIONINFO_PRIMARY = 0x1;

// One allocation of an allocate call.
struct D3DDDI_ALLOCATIONINFO {
    D3DKMT_HANDLE hAllocation; // out
    const void* pSystemMem;    // null: video memory
    void* pPrivateDriverData;  // handed to the miniport unchanged
    uint32_t PrivateDriverDataSize;
    uint32_t VidPnSourceId;
    uint32_t Flags; // D3DDDI_ALLOCATIONINFO_*
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDI_ALLOCATIONINFO) == 24);

// Arguments of pfnAllocateCb.
struct D3DDDICB_ALLOCATE {
    const void* pPrivateDriverData; // the resource's private data
    uint32_t PrivateDriverDataSize;
    void* hResource;           // the runtime's resource handle, or null
    D3DKMT_HANDLE hKMResource; // out
    uint32_t NumAllocations;
    D3DDDI_ALLOCATIONINFO* pAllocationInfo;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_ALLOCATE) == 24);
static_assert(sizeof(void*) != 4 || offsetof(D3DDDICB_ALLOCATE, hKMResource) == 12);

// The kernel resource handle the runtime leaves when it creates none for the call.
inline constexpr D3DKMT_HANDLE D3DDDI_KMRESOURCE_UNSET = 0xCCCCCCCCu;

// Arguments of pfnDeallocateCb: a whole resource, or a list of allocation handles.
struct D3DDDICB_DEALLOCATE {
    void* hResource;
    uint32_t NumAllocations;
    const D3DKMT_HANDLE* HandleList;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_DEALLOCATE) == 12);

// Arguments of pfnSetPriorityCb.
struct D3DDDICB_SETPRIORITY {
    void* hResource;
    uint32_t NumAllocations;
    const D3DKMT_HANDLE* HandleList;
    const uint32_t* pPriorities;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_SETPRIORITY) == 16);
