// Video memory of surfaces: allocation through the device front end with the driver's own fallback, release,
// allocation locks and the CPU write of a byte range into a surface.
#include "UserModeDX/surface/vidmem.h"

#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/hal_surface.h"

namespace {

// Pool of a fallback block by segment kind (kind 4 keeps no pool).
constexpr uint32_t kFallbackPool[] = {SURFACE_POOL_LOCAL, SURFACE_POOL_NONLOCAL, SURFACE_POOL_NONLOCAL,
                                      SURFACE_POOL_SYSTEM, SURFACE_POOL_NONE};
constexpr uint32_t kCreateFlag3NoPool = 0x800; // third flag word: a non-local fallback block keeps no pool

// A record that holds a block of the fallback allocator: address A is a block address, where runtime
// records hold the runtime marker and cleared records 0.
bool IsFallbackRecord(const VIDMEM_ALLOCATION* record) {
    return record->AddressA != 0 && record->AddressA != VIDMEM_ADDRESS_RUNTIME;
}

uint32_t AllocateFallback(UMD_ALLOCATION_DATA* request) {
    VIDMEM_ALLOCATION* record = request->Allocation;
    const uint32_t segment = request->SegmentKind;
    if (segment >= std::size(kFallbackPool))
        return HAL_NO_MEMORY;
    // Alignment 0 counts as 1, so that the aligned address stays inside the block.
    const uint64_t alignment = request->Alignment ? request->Alignment : 1;
    const uint64_t rounded = static_cast<uint64_t>(request->Size) + alignment - 1;
    if (rounded > UINT32_MAX)
        return HAL_NO_MEMORY;

    std::memset(record, 0, sizeof *record);
    record->Size = static_cast<uint32_t>(rounded);
    record->SegmentKind = segment;
    record->Alignment = request->Alignment;
    if (segment == UMD_SEGMENT_LOCAL)
        record->Flags = request->Flags;

    void* block = nullptr;
    if (AllocTagged(record->Size, TAG_SYSTEM_MEMORY, &block) != HAL_OK || !block)
        return HAL_NOT_AVAILABLE;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    record->AddressA = address;
    record->AddressB = address;
    record->Pool = kFallbackPool[segment];
    if (segment == UMD_SEGMENT_APERTURE && request->CreateInfo && (request->CreateInfo->FlagWord3 & kCreateFlag3NoPool))
        record->Pool = SURFACE_POOL_NONE;

    // Rounded up to a multiple of the alignment (the same as masking for powers of two, and never past the
    // block for any other value).
    const uintptr_t aligned = static_cast<uintptr_t>((address + alignment - 1) / alignment * alignment);
    request->RoundedSize = record->Size;
    request->AlignedAddress = aligned;
    request->CpuAddress = record->AddressA + (aligned - record->AddressB);
    return HAL_OK;
}

// The installed allocator pair of the fallback path (both set or both null).
struct InstalledCallbacks {
    VIDMEM_ALLOCATE_CALLBACK Allocate = nullptr;
    VIDMEM_FREE_CALLBACK Free = nullptr;
};
InstalledCallbacks g_installed;

// The handle word of a record that the installed allocate callback filled: such a record goes back through the
// installed free callback, never to the heap.
constexpr uint32_t kHandleWordInstalled = 1;
constexpr uint32_t kInstalledMark = 0x4F524C43u;

bool IsInstalledRecord(const VIDMEM_ALLOCATION* record) {
    return record->HandleWords[kHandleWordInstalled] == kInstalledMark;
}

bool LocksThroughRuntime(const HAL_CONTEXT* hal, const HAL_SURFACE* surface) {
    if (surface->AllocationHandle == 0)
        return false;
    return !(hal && hal->Kind == HAL_CONTEXT_KIND_SHARED) || (surface->Pool & SURFACE_POOL_LOCK_BITS) != 0;
}

// The GPU mask of the current 3D context, switched to all GPUs for the buffer write and put back on every exit.
struct GpuMaskScope {
    HAL_CONTEXT* Hal = nullptr;
    uint32_t Saved = 0;
    bool Switched = false;

    explicit GpuMaskScope(HAL_CONTEXT* hal) : Hal(hal) {
        if (hal->Current3D && hal->HwAdapter && hal->HwAdapter->GpuCount > 1) {
            Saved = SurfaceContextCalls().GpuMask(hal->Current3D);
            SurfaceContextCalls().SetGpuMask(hal, hal->HwAdapter->GpuMask);
            Switched = true;
        }
    }
    void Restore() {
        if (Switched) {
            SurfaceContextCalls().SetGpuMask(Hal, Saved);
            Switched = false;
        }
    }
    ~GpuMaskScope() { Restore(); }
    GpuMaskScope(const GpuMaskScope&) = delete;
    GpuMaskScope& operator=(const GpuMaskScope&) = delete;
};

} // namespace

uint32_t CreateVideoMemory(HAL_CONTEXT* hal, UMD_ALLOCATION_DATA* request) {
    if (!request || !request->Allocation)
        return HAL_NO_MEMORY;
    const int32_t answer = LH_CreateAllocation(hal, request);
    if (answer == 0)
        return HAL_OK;
    if (answer != VIDMEM_NOT_IMPLEMENTED)
        return HAL_NOT_AVAILABLE;
    if (g_installed.Allocate) {
        const uint32_t result = g_installed.Allocate(hal, request);
        if (result == HAL_OK)
            request->Allocation->HandleWords[kHandleWordInstalled] = kInstalledMark;
        return result;
    }
    return AllocateFallback(request);
}

uint32_t SetVidMemCallbacks(VIDMEM_ALLOCATE_CALLBACK allocate, VIDMEM_FREE_CALLBACK free) {
    if ((allocate == nullptr) != (free == nullptr))
        return HAL_NOTHING_TO_DO; // a record allocated by one side must have the other to go back to
    g_installed = {allocate, free};
    return HAL_OK;
}

uint32_t FreeVideoMemory(HAL_CONTEXT* hal, VIDMEM_ALLOCATION* record) {
    if (!record)
        return HAL_NO_MEMORY;
    if (IsInstalledRecord(record)) {
        // Filled by the installed allocator: only its free callback knows the memory.
        if (!g_installed.Free)
            return HAL_FAILED; // uninstalled since: the record stays, so nothing is freed twice or lost silently
        const uint32_t result = g_installed.Free(hal, record);
        if (result == HAL_OK)
            std::memset(record, 0, sizeof *record);
        return result;
    }
    if (IsFallbackRecord(record)) {
        // The block came from the private heap: it goes back there, and the runtime never saw it.
        FreeTagged(reinterpret_cast<void*>(record->AddressA));
        std::memset(record, 0, sizeof *record);
        return HAL_OK;
    }
    const int32_t answer = LH_DestroyAllocation(hal, record);
    if (answer == 0)
        return HAL_OK;
    if (answer != VIDMEM_NOT_IMPLEMENTED)
        return HAL_NOT_AVAILABLE;
    std::memset(record, 0, sizeof *record); // nothing of ours to release
    return HAL_OK;
}

uint32_t LockSurfaceAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t lockFlags) {
    if (!surface)
        return HAL_NOTHING_TO_DO;
    if (surface->AllocationLockCount == 0 && LocksThroughRuntime(hal, surface)) {
        if (hal && hal->Kind == HAL_CONTEXT_KIND_SHARED && (surface->KindFlags & SURFACE_KIND_TILED))
            lockFlags |= SURFACE_LOCK_TILED;
        if (!(lockFlags & (SURFACE_LOCK_NO_OVERWRITE | SURFACE_LOCK_DISCARD)))
            CmdBufKickoff(hal);
        uint32_t handle = surface->AllocationHandle;
        void* address = nullptr;
        if (LH_LockAllocation(hal, &handle, &address, lockFlags) != 0) {
            // The count stays: the next lock asks the runtime again. The runtime's own answer (the engine still
            // busy for a lock that may not wait, the device lost to a hung engine) is what the application gets.
            surface->CpuAddress = nullptr;
            if (hal && hal->LastError >= 0)
                hal->LastError = VIDMEM_LOCK_FAILED_ERROR;
            return HAL_NO_MEMORY;
        }
        surface->AllocationHandle = handle; // the runtime may rename the allocation; the unlock needs the new one
        surface->CpuAddress = static_cast<uint8_t*>(address) + surface->LevelOffset;
    }
    ++surface->AllocationLockCount;
    return HAL_OK;
}

uint32_t UnlockSurfaceAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return HAL_NOTHING_TO_DO;
    uint32_t result = HAL_OK;
    if (surface->AllocationLockCount == 1 && LocksThroughRuntime(hal, surface)) {
        if (LH_UnlockAllocation(hal, surface->AllocationHandle) != 0)
            result = HAL_NO_MEMORY;
        surface->CpuAddress = nullptr;
    }
    if (surface->AllocationLockCount != 0)
        --surface->AllocationLockCount;
    return result;
}

uint32_t MapAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface, void** address) {
    const uint32_t result = LockSurfaceAllocation(hal, surface, SURFACE_LOCK_READ_ONLY);
    if (address)
        *address = surface ? surface->CpuAddress : nullptr;
    return result;
}

uint32_t UnmapAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    return UnlockSurfaceAllocation(hal, surface);
}

uint32_t HalSyncSurfaceForCpu(HAL_CONTEXT* hal, SURFACE_SYNC_REQUEST* request) {
    if (!hal || !request || !request->Destination)
        return HAL_NOTHING_TO_DO;
    HAL_SURFACE* target = request->Destination;
    // Offset and count come from the application: the range must lie inside the target.
    if (static_cast<uint64_t>(request->DestinationOffset) + request->Size > target->Size)
        return HAL_NOTHING_TO_DO;
    if (request->Size != 0 && !request->SourceAddress)
        return HAL_NOTHING_TO_DO;

    GpuMaskScope mask(hal);
    uint32_t result = RE_NOT_SUPPORTED;
    const uint32_t flags = request->Flags ? *request->Flags : 0;
    if (flags & (SURFACE_LOCK_FLUSH_B | SURFACE_LOCK_FLUSH_A)) {
        const RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
        if (ops && ops->pfnWriteSurfaceBytes) {
            result = ops->pfnWriteSurfaceBytes(hal, request);
            if (result == RE_OK)
                return HAL_OK;
        }
    }
    mask.Restore();

    HAL_SURFACE* second = request->Source;
    if (second) {
        const uint32_t locked = LockSurfaceAllocation(hal, second, SURFACE_LOCK_READ_ONLY);
        if (locked != HAL_OK)
            return locked;
    }
    const uint32_t locked = LockSurfaceAllocation(hal, target, SURFACE_LOCK_WRITE_ONLY);
    if (locked != HAL_OK) {
        if (second)
            UnlockSurfaceAllocation(hal, second);
        return locked;
    }

    const HW_ADAPTER* adapter = hal->HwAdapter;
    if (adapter && adapter->GpuCount > 1 && adapter->GpuInfo && target->Pool == SURFACE_POOL_LOCAL) {
        // Each GPU keeps its own copy of a local surface: write every GPU's view.
        for (uint32_t gpu = 0; gpu < adapter->GpuCount && gpu < HW_MAX_GPUS; ++gpu) {
            const uintptr_t base = adapter->GpuInfo[gpu].LocalMemoryBase;
            if (!base)
                continue;
            std::memcpy(reinterpret_cast<void*>(base + target->AlignedAddress + request->DestinationOffset),
                        request->SourceAddress, request->Size);
        }
    } else if (target->CpuAddress && request->Size != 0) {
        std::memcpy(static_cast<uint8_t*>(target->CpuAddress) + request->DestinationOffset, request->SourceAddress,
                    request->Size);
    }

    UnlockSurfaceAllocation(hal, target);
    if (second)
        UnlockSurfaceAllocation(hal, second);
    return result;
}

void ApplyAllocationRecord(HAL_SURFACE* surface, const VIDMEM_ALLOCATION* record) {
    if (!surface || !record)
        return;
    surface->AllocationAddress = record->AddressA;
    surface->AlignedAddress = (record->AddressB + 15) & ~uintptr_t{15};
    surface->CpuAddress = reinterpret_cast<void*>(record->AddressA + (surface->AlignedAddress - record->AddressB));
    surface->Pool = record->Pool;
}

// ---- hooks: this driver installs no allocator of its own (the hardware context's creation and destruction
// hooks are the hardware layer's, hal/hal_context.cpp)
uint32_t VidMemQueryHook(HAL_CONTEXT*, uint32_t* out) {
    if (out)
        *out = 1;
    return HAL_OK;
}
uint32_t VidMemHook3(HAL_CONTEXT*, void*) {
    return HAL_FAILED;
}
uint32_t VidMemHook4(HAL_CONTEXT*, void*) {
    return HAL_FAILED;
}
uint32_t VidMemHook5(HAL_CONTEXT*, void*) {
    return HAL_FAILED;
}
