// The graphics kernel's side of allocations: the kernel handles it gives allocations and resources (what
// DxgkCbGetHandleData answers), and the allocate call of a user process, which creates the allocations
// through the miniport while that process is current.
#pragma once

#include <vector>

#include "platform/dxgk/allocation_records.h"
#include "platform/kernel/control.h"

namespace plat::dxgk {

// A new kernel handle for the driver's record of an allocation or resource; never 0.
D3DKMT_HANDLE CreateHandle(DXGK_HANDLE_TYPE type, PVOID driverData);
void DestroyHandle(D3DKMT_HANDLE handle);
size_t LiveHandles();
void ResetHandles();

// DxgkCbGetHandleData: the driver record of a live handle of the asked type, else null. Every call is logged.
PVOID CbGetHandleData(const DXGKARGCB_GETHANDLEDATA* args);
const std::vector<DXGKARGCB_GETHANDLEDATA>& GetHandleDataLog();

// One allocate call: the private data of each allocation, the resource's private data, whether the call
// creates a resource, and the driver's handle of the resource the allocations join (null for none).
struct AllocateCall {
    std::vector<std::vector<uint8_t>> allocationData;
    std::vector<uint8_t> resourceData;
    bool createResource = false;
    HANDLE hResource = nullptr;
};

struct AllocateResult {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HANDLE hResource = nullptr;       // the driver's resource handle after the call
    D3DKMT_HANDLE resourceHandle = 0; // kernel handle of a resource this call created
    std::vector<DXGK_ALLOCATIONINFO> info;
    std::vector<D3DKMT_HANDLE> handles; // kernel handle of each allocation (success only)
};

// Runs DxgkDdiCreateAllocation as the graphics kernel does for a user process: the private data is copied
// into kernel buffers, the caller's process is current during the call, and on success every allocation
// (and a new resource) gets a kernel handle. After a failure nothing is kept.
AllocateResult Allocate(PDXGKDDI_ADAPTER_CALL<DXGKARG_CREATEALLOCATION> create, HANDLE adapter, ProcessId caller,
                        const AllocateCall& call);

// Destroys allocations by their kernel handles (DxgkDdiDestroyAllocation with their driver records), or a
// whole resource, and closes the handles.
NTSTATUS Deallocate(PDXGKDDI_ADAPTER_CALL<const DXGKARG_DESTROYALLOCATION> destroy, HANDLE adapter,
                    const std::vector<D3DKMT_HANDLE>& handles, HANDLE hResource, bool destroyResource);

} // namespace plat::dxgk
