#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/runtime_callbacks_services.h"
#include "UserModeDX/surface/allocation_services.h"

#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/surface/vidmem.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_lock.h"

namespace {

// Runtime lock-callback flags (D3DDDICB_LOCKFLAGS as a word).
constexpr uint32_t CB_LOCK_READ_ONLY = 0x1;
constexpr uint32_t CB_LOCK_WRITE_ONLY = 0x2;
constexpr uint32_t CB_LOCK_DO_NOT_WAIT = 0x4;
constexpr uint32_t CB_LOCK_ENTIRE = 0x10;
constexpr uint32_t CB_LOCK_ACQUIRE_APERTURE = 0x40;
constexpr uint32_t CB_LOCK_DISCARD = 0x80;
constexpr uint32_t CB_LOCK_NO_EXISTING_REFERENCE = 0x100;

// Surface attributes are 32-bit words; the runtime's handles are carried in them as such.
uint32_t Word(const void* handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// The descriptor of one call, zero-filled so that no stack content crosses to the kernel.
void BuildSurfaceDesc(HAL_SURFACE* surface, UMD_SURFACE_DESC* desc) {
    std::memset(desc, 0, sizeof *desc);
    desc->KindFlags = GetSurfaceAttribute(surface, SURFACE_ATTR_KIND);
    desc->Width = GetSurfaceAttribute(surface, SURFACE_ATTR_WIDTH);
    desc->Height = GetSurfaceAttribute(surface, SURFACE_ATTR_HEIGHT);
    desc->AlignedWidth = GetSurfaceAttribute(surface, SURFACE_ATTR_ALIGNED_WIDTH);
    desc->AlignedHeight = GetSurfaceAttribute(surface, SURFACE_ATTR_ALIGNED_HEIGHT);
    desc->BitsPerPixel = GetSurfaceAttribute(surface, SURFACE_ATTR_BITS_PER_PIXEL);
    desc->AlignedPitch = GetSurfaceAttribute(surface, SURFACE_ATTR_ALIGNED_PITCH);
    desc->TilesAcross = GetSurfaceAttribute(surface, SURFACE_ATTR_TILES_ACROSS);
    desc->FormatCode = GetSurfaceAttribute(surface, SURFACE_ATTR_FORMAT_CODE);
    if (const void* format = GetSurfaceAttributePtr(surface, SURFACE_ATTR_PIXEL_FORMAT))
        std::memcpy(desc->PixelFormat, format, sizeof desc->PixelFormat);
    desc->EmbeddedAllocation = GetSurfaceAttributePtr(surface, SURFACE_ATTR_EMBEDDED_ALLOCATION);
    desc->CurrentAllocation = GetSurfaceAttributePtr(surface, SURFACE_ATTR_CURRENT_ALLOCATION);
}

int32_t Finish(HAL_CONTEXT* hal, int32_t result) {
    hal->LastError = result;
    return result;
}

} // namespace

int32_t LH_CreateAllocation(HAL_CONTEXT* hal, UMD_ALLOCATION_DATA* request) {
    // Refuse everything after an earlier failure.
    if (hal->LastError != 0)
        return static_cast<int32_t>(HAL_NO_MEMORY);
    if (!request)
        return Finish(hal, E_INVALIDARG);
    const SURFACE_CREATE_INFO* info = request->CreateInfo;
    HAL_SURFACE* surface = request->Surface;
    VIDMEM_ALLOCATION* record = request->Allocation;
    // A surface without kernel allocation keeps only its request in the record.
    if (info && (info->FlagWord2 & SURFACE_CREATE_NO_KERNEL_ALLOCATION)) {
        if (record) {
            record->AddressA = VIDMEM_ADDRESS_RUNTIME;
            record->AddressB = VIDMEM_ADDRESS_RUNTIME;
            record->hAllocation = 0;
            record->hResource = nullptr;
            record->Size = request->Size;
            record->SegmentKind = request->SegmentKind;
            record->Alignment = request->Alignment;
        }
        if (surface)
            SetSurfaceAttribute(surface, SURFACE_ATTR_RESOURCE_HANDLE, Word(request->hResource));
        return Finish(hal, S_OK);
    }
    // The private data: the request and a copy of the creation record.
    UMD_ALLOCATION_PRIVATE_DATA data{};
    data.Data = *request;
    if (info)
        data.CreateInfoCopy = *info;
    if (surface)
        data.CreateInfoCopy.Pitch = GetSurfaceAttribute(surface, SURFACE_ATTR_ALIGNED_PITCH);
    // Without the runtime's allocate callback or a size there is nothing to allocate.
    if (!HasRuntimeAllocateCb(hal))
        return Finish(hal, E_FAIL);
    if (request->Size == 0) {
        if (record) {
            record->hResource = nullptr;
            record->hAllocation = 0;
        }
        return Finish(hal, E_INVALIDARG);
    }
    // The record takes the request.
    if (record) {
        record->hResource = request->hResource;
        record->Size = request->Size;
        record->Alignment = request->Alignment;
        record->SegmentKind = request->SegmentKind;
        record->AddressA = VIDMEM_ADDRESS_RUNTIME;
        record->AddressB = VIDMEM_ADDRESS_RUNTIME;
    }
    // The allocation description that carries the private data.
    D3DDDI_ALLOCATIONINFO allocation{};
    allocation.hAllocation = 0;
    allocation.pSystemMem = nullptr;
    allocation.pPrivateDriverData = &data;
    allocation.PrivateDriverDataSize = sizeof data;
    allocation.VidPnSourceId = info ? info->VidPnSourceId : 0;
    // The descriptor lives on this stack for the whole call, during which the miniport reads it.
    UMD_SURFACE_DESC desc;
    if (surface) {
        if (GetSurfaceAttribute(surface, SURFACE_ATTR_KIND) & (SURFACE_KIND_PRIMARY | SURFACE_KIND_BACK_BUFFER))
            allocation.Flags |= D3DDDI_ALLOCATIONINFO_PRIMARY;
        BuildSurfaceDesc(surface, &desc);
        data.Data.SurfaceDesc = &desc;
    }
    // Allocate through the runtime.
    const uint32_t marker = RESOURCE_MARKER;
    D3DDDICB_ALLOCATE allocate{};
    allocate.pPrivateDriverData = &marker;
    allocate.PrivateDriverDataSize = sizeof marker;
    allocate.hResource = request->hResource;
    allocate.hKMResource = 0;
    allocate.NumAllocations = 1;
    allocate.pAllocationInfo = &allocation;
    const HRESULT result = RuntimeAllocateCb(hal, &allocate);
    // Record the result in the allocation record and the surface.
    if (result != S_OK) {
        if (record) {
            record->hResource = nullptr;
            record->hAllocation = 0;
        }
        return Finish(hal, result);
    }
    // The request keeps its own descriptor word: the one sent pointed into this call's stack.
    const UMD_SURFACE_DESC* requestDesc = request->SurfaceDesc;
    *request = data.Data;
    request->SurfaceDesc = requestDesc;
    // An allocation made without a runtime resource comes back with the kernel resource handle left unset:
    // only that handle is unknown then. The allocation's own handle is kept, since it is the only one by which
    // the allocation can be locked and freed again.
    const uint32_t kernelHandle = allocation.hAllocation;
    uint32_t kmResource = allocate.hKMResource;
    if (kmResource == D3DDDI_KMRESOURCE_UNSET)
        kmResource = ALLOCATION_HANDLE_UNSET;
    if (record)
        record->hAllocation = kernelHandle;
    if (surface) {
        if (record)
            record->Pool = GetSurfaceAttribute(surface, SURFACE_ATTR_POOL);
        SetSurfaceAttribute(surface, SURFACE_ATTR_RESOURCE_HANDLE, Word(request->hResource));
        SetSurfaceAttribute(surface, SURFACE_ATTR_KM_RESOURCE_HANDLE, kmResource);
        SetSurfaceAttribute(surface, SURFACE_ATTR_ALLOCATION_HANDLE, kernelHandle);
    }
    // A resource handle the runtime reuses after its resource was freed names a live resource again.
    if (request->hResource && request->hResource == hal->LastFreedResource)
        hal->LastFreedResource = nullptr;
    // Report the result.
    return Finish(hal, result);
}

int32_t LH_DestroyAllocation(HAL_CONTEXT* hal, VIDMEM_ALLOCATION* record) {
    // Refuse everything after an earlier failure.
    if (hal->LastError != 0)
        return static_cast<int32_t>(HAL_NO_MEMORY);
    // Nothing to destroy without a record.
    if (!record)
        return Finish(hal, E_FAIL);
    // The first destroy of a resource freed all of its allocations.
    if ((record->hResource && record->hResource == hal->LastFreedResource) ||
        (!record->hResource && record->hAllocation == 0))
        return Finish(hal, S_OK);
    // Without the runtime's deallocate callback nothing can be freed.
    if (!HasRuntimeDeallocateCb(hal))
        return Finish(hal, E_FAIL);
    // Free the whole resource, or the one allocation of a record without resource.
    D3DDDICB_DEALLOCATE deallocate{};
    if (record->hResource) {
        deallocate.hResource = record->hResource;
        deallocate.NumAllocations = 0;
        deallocate.HandleList = nullptr;
        hal->LastFreedResource = record->hResource;
    } else {
        deallocate.hResource = nullptr;
        deallocate.NumAllocations = 1;
        deallocate.HandleList = &record->hAllocation;
    }
    // Deallocate through the runtime and report the result.
    return Finish(hal, RuntimeDeallocateCb(hal, &deallocate));
}

// ---- the runtime's allocation lock

int32_t LH_LockAllocation(HAL_CONTEXT* hal, uint32_t* allocationHandle, void** address, uint32_t lockFlags) {
    D3DDDICB_LOCK lock{};
    lock.hAllocation = *allocationHandle;
    uint32_t cb = CB_LOCK_ENTIRE;
    if (lockFlags & SURFACE_LOCK_APERTURE)
        cb |= CB_LOCK_ACQUIRE_APERTURE;
    if (lockFlags & SURFACE_LOCK_READ_ONLY)
        cb |= CB_LOCK_READ_ONLY;
    if (lockFlags & SURFACE_LOCK_WRITE_ONLY)
        cb |= CB_LOCK_WRITE_ONLY;
    if (lockFlags & SURFACE_LOCK_DO_NOT_WAIT)
        cb |= CB_LOCK_DO_NOT_WAIT;
    const bool discard = (lockFlags & (SURFACE_LOCK_NO_OVERWRITE | SURFACE_LOCK_DISCARD)) != 0;
    if (discard)
        cb |= CB_LOCK_DISCARD;
    lock.Flags.Value = cb;
    HRESULT result = RuntimeLockCb(hal, &lock);
    if (result < 0 && discard) {
        // The runtime could not hand out fresh memory yet: submit what is queued and ask once more, saying
        // that no queued work refers to the new memory.
        CmdBufKickoff(hal);
        lock.Flags.Value = cb | CB_LOCK_NO_EXISTING_REFERENCE;
        lock.hAllocation = *allocationHandle;
        result = RuntimeLockCb(hal, &lock);
    }
    if (result < 0) {
        *address = nullptr;
        PrintDebugLine("LH_LockAllocation::LockCb Fail...");
        hal->LastError = result;
        return result;
    }
    *address = lock.pData;
    *allocationHandle = lock.hAllocation; // a discard may rename the allocation
    hal->LastError = 0;
    return S_OK;
}

int32_t LH_UnlockAllocation(HAL_CONTEXT* hal, uint32_t allocationHandle) {
    D3DDDICB_UNLOCK unlock{1, &allocationHandle};
    const HRESULT result = RuntimeUnlockCb(hal, &unlock);
    if (result < 0)
        PrintDebugLine("LH_UnlockAllocation::UnlockCb Fail...");
    hal->LastError = result;
    return result;
}
