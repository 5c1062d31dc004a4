// The two lists that travel with a command buffer, in their published layout: the allocations the buffer
// references and the places in it where their addresses must be written. Both deliverables and the platform
// use these one definitions.
#pragma once

#include <cstddef>
#include <cstdint>

using D3DKMT_HANDLE = uint32_t;

// One entry of the allocation list: an allocation the command buffer references.
struct D3DDDI_ALLOCATIONLIST {
    D3DKMT_HANDLE hAllocation;
    uint32_t WriteOperation : 1;
    uint32_t DoNotRetireInstance : 1;
    uint32_t Reserved : 30;
};
static_assert(sizeof(D3DDDI_ALLOCATIONLIST) == 8);
static_assert(offsetof(D3DDDI_ALLOCATIONLIST, hAllocation) == 0);

// One entry of the patch-location list: where in the command buffer an allocation's address must be written.
struct D3DDDI_PATCHLOCATIONLIST {
    uint32_t AllocationIndex; // into the allocation list
    uint32_t SlotId;          // low 24 bits; the 8 bits above them are reserved and 0
    uint32_t DriverId;
    uint32_t AllocationOffset;
    uint32_t PatchOffset; // bytes from the start of the command buffer
    uint32_t SplitOffset;
};
static_assert(sizeof(D3DDDI_PATCHLOCATIONLIST) == 24);
static_assert(offsetof(D3DDDI_PATCHLOCATIONLIST, DriverId) == 8);
static_assert(offsetof(D3DDDI_PATCHLOCATIONLIST, PatchOffset) == 16);
