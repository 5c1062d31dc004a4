// The simulator's paths of the device: taken only while the adapter carries an active simulator state, which
// nothing in this system makes. The present path copies the source and destination surfaces into allocations
// of its own, made through the device's second callback copy, and presents those.
#include <cstdlib>
#include <cstring>

#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_lock.h"
#include "platform/runtime/d3dddi_resource.h"

namespace {

constexpr uint32_t SURFACE_ATTR_CPU_ADDRESS = '&'; // pointer attribute: the surface's CPU memory

UMD_SIMULATOR_STATE* StateOf(UMD_DEVICE* device) {
    return device && device->Adapter ? static_cast<UMD_SIMULATOR_STATE*>(device->Adapter->SimulatorState) : nullptr;
}

// Makes one allocation for the surface; 0 when the runtime refuses.
uint32_t AllocateFor(UMD_DEVICE* device, void* hResource, HAL_SURFACE* surface) {
    if (!device->SimulatorCallbacks.pfnAllocateCb)
        return 0;
    const uint32_t marker = SIMULATOR_RESOURCE_MARKER;
    UMD_ALLOCATION_PRIVATE_DATA data{};
    data.Data.Size = GetSurfaceAttribute(surface, SURFACE_ATTR_BYTE_SIZE);
    data.Data.hResource = hResource;
    data.Data.Surface = surface;
    D3DDDI_ALLOCATIONINFO info{};
    info.pPrivateDriverData = &data;
    info.PrivateDriverDataSize = sizeof data;
    D3DDDICB_ALLOCATE allocate{};
    allocate.pPrivateDriverData = &marker;
    allocate.PrivateDriverDataSize = sizeof marker;
    allocate.NumAllocations = 1;
    allocate.pAllocationInfo = &info;
    if (device->SimulatorCallbacks.pfnAllocateCb(device->SimulatorDevice, &allocate) != S_OK)
        return 0;
    return info.hAllocation;
}

// Brings the surface's bytes into its allocation.
void CopyInto(UMD_DEVICE* device, uint32_t allocation, HAL_SURFACE* surface) {
    const D3DDDI_DEVICECALLBACKS& callbacks = device->SimulatorCallbacks;
    if (!callbacks.pfnLockCb || !callbacks.pfnUnlockCb)
        return;
    D3DDDICB_LOCK lock{};
    lock.hAllocation = allocation;
    if (callbacks.pfnLockCb(device->SimulatorDevice, &lock) != S_OK)
        return;
    const void* bytes = GetSurfaceAttributePtr(surface, SURFACE_ATTR_CPU_ADDRESS);
    if (lock.pData && bytes)
        std::memcpy(lock.pData, bytes, GetSurfaceAttribute(surface, SURFACE_ATTR_BYTE_SIZE));
    D3DDDICB_UNLOCK unlock{1, &allocation};
    callbacks.pfnUnlockCb(device->SimulatorDevice, &unlock);
}

// One side of the present: a new allocation when the resource changed, then the copy.
void PresentSide(UMD_DEVICE* device, void* hResource, uint32_t index, void** last, uint32_t* allocation) {
    HAL_SURFACE* surface = SubResourceSurface(hResource, index);
    if (!surface)
        return;
    if (hResource != *last) {
        const uint32_t made = AllocateFor(device, hResource, surface);
        if (!made)
            return;
        *last = hResource;
        *allocation = made;
    }
    CopyInto(device, *allocation, surface);
}

HRESULT Release(UMD_DEVICE* device, void** last, uint32_t* allocation) {
    if (*allocation && device->SimulatorCallbacks.pfnDeallocateCb) {
        D3DDDICB_DEALLOCATE deallocate{nullptr, 1, allocation};
        device->SimulatorCallbacks.pfnDeallocateCb(device->SimulatorDevice, &deallocate);
    }
    *last = nullptr;
    *allocation = 0;
    return S_OK;
}

} // namespace

bool SimulatorActive(const UMD_ADAPTER* adapter) {
    const auto* state = adapter ? static_cast<const UMD_SIMULATOR_STATE*>(adapter->SimulatorState) : nullptr;
    return state && state->Active;
}

HRESULT SimulatorDeviceTeardown(UMD_DEVICE* device) {
    (void)device;
    return S_OK;
}

HRESULT SimulatorResourceHook(UMD_DEVICE* device, void* hResource) {
    (void)device;
    const auto* resource = static_cast<const LH_RESOURCE*>(hResource);
    if (!resource || resource->Opened)
        return S_OK;
    // The simulator's allocator keeps each block's address as the surface's kernel resource handle, a 32-bit
    // word: it can name a block only where addresses are 32 bits wide.
    if constexpr (sizeof(void*) == sizeof(uint32_t)) {
        for (uint32_t i = 0; i < resource->Count; ++i) {
            const uint32_t block = GetSurfaceAttribute(resource->Surfaces[i], SURFACE_ATTR_KM_RESOURCE_HANDLE);
            if (block)
                std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(block)));
        }
    }
    return S_OK;
}

HRESULT SimulatorPresent(UMD_DEVICE* device, const D3DDDIARG_PRESENT* arguments) {
    UMD_SIMULATOR_STATE* state = StateOf(device);
    if (!state || !arguments)
        return S_OK;
    PresentSide(device, arguments->hSrcResource, arguments->SrcSubResourceIndex, &state->LastSource,
                &state->SourceAllocation);
    PresentSide(device, arguments->hDstResource, arguments->DstSubResourceIndex, &state->LastDestination,
                &state->DestinationAllocation);
    if (device->SimulatorCallbacks.pfnPresentCb) {
        D3DDDICB_PRESENT present{};
        present.hSrcAllocation = state->SourceAllocation;
        present.hDstAllocation = state->DestinationAllocation;
        device->SimulatorCallbacks.pfnPresentCb(device->SimulatorDevice, &present);
    }
    return S_OK;
}

HRESULT SimulatorReleaseSource(UMD_DEVICE* device) {
    UMD_SIMULATOR_STATE* state = StateOf(device);
    return state ? Release(device, &state->LastSource, &state->SourceAllocation) : S_OK;
}

HRESULT SimulatorReleaseDestination(UMD_DEVICE* device) {
    UMD_SIMULATOR_STATE* state = StateOf(device);
    return state ? Release(device, &state->LastDestination, &state->DestinationAllocation) : S_OK;
}
