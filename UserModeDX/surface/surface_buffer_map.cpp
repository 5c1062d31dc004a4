// Buffers: the CPU mapping behind a buffer lock, the index-replication companion the draw path asks for, and
// the upkeep of buffers and render targets on adapters with more than one GPU.
#include <algorithm>
#include <cstring>

#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {
constexpr uint32_t kFlag2NoTracking = 0x100000;
constexpr uint32_t kReplicaFlags2 = 0x80000 | 0x200000; // untracked and dynamic carry over to the companion
constexpr uint32_t kCapsNonLocalView = 0x4000;          // caps word: non-local memory has a second CPU view
} // namespace

uint32_t MapBufferForCpu(HAL_CONTEXT* hal, HAL_SURFACE* s, void** outAddress, uintptr_t handle) {
    if (outAddress)
        *outAddress = nullptr;
    if (!s)
        return HAL_NOTHING_TO_DO;
    const bool local = s->Pool == SURFACE_POOL_LOCAL;
    const bool nonLocalView = s->Pool == SURFACE_POOL_NONLOCAL && (s->Flags3 & SURFACE_FLAG3_NONLOCAL_VIEW);
    // Without a process mapping to look up, the answer is the CPU address of the buffer's allocation lock (the
    // runtime maps each allocation): Direct3D devices (handle 0), kind-8 devices, and memory no mapping covers.
    const bool ownAddress = handle == 0 || (hal && hal->Kind == HAL_CONTEXT_KIND_SHARED) || !(local || nonLocalView);
    if (ownAddress && !s->CpuAddress)
        return HAL_NOTHING_TO_DO;
    MarkSurfaceContentChanged(hal, s);
    ++s->LockCount;
    if (ownAddress) {
        if (outAddress)
            *outAddress = s->CpuAddress;
        return HAL_OK;
    }
    // A failed lookup gives the lock back: the caller gets no address and unlocks nothing.
    const auto refuse = [&](uint32_t result) {
        --s->LockCount;
        return result;
    };
    const HW_MAPPING_STATE& mapping = hal->HwAdapter ? hal->HwAdapter->Mapping : HW_MAPPING_STATE{};
    const uintptr_t secondView =
        nonLocalView && (SurfaceCaps(hal, HW_LIMIT_CAPS) & kCapsNonLocalView) ? mapping.SecondViewOffset : 0;
    uintptr_t address = 0;
    if ((hal->CompatibilityFlags & PLACEMENT_BUFFER_PAGE_ALIGN) && handle == SURFACE_HANDLE_PER_OWNER) {
        MAPPED_RANGE* node = nullptr;
        const uint32_t mapped = MapBufferRange(hal, s, &node);
        if (mapped != HAL_OK)
            return refuse(mapped == HAL_NO_MEMORY ? HAL_NO_MEMORY : HAL_NOTHING_TO_DO);
        address = reinterpret_cast<uintptr_t>(node->MappedAddress) + secondView;
    } else {
        // The handle names a range mapped from the segment's start: the buffer's offset in the segment is
        // added, and must lie with the whole buffer inside the range.
        const MAPPED_RANGE* node = FindMappedRangeByHandle(hal, handle, 0);
        if (!node || s->AlignedAddress < mapping.SegmentBase)
            return refuse(HAL_NOTHING_TO_DO);
        const uint64_t offset = s->AlignedAddress - mapping.SegmentBase;
        if (offset + s->Size > node->Size)
            return refuse(HAL_NOTHING_TO_DO);
        address = reinterpret_cast<uintptr_t>(node->MappedAddress) + static_cast<uintptr_t>(offset) + secondView;
        if (s->Pool == SURFACE_POOL_NONLOCAL && mapping.MappingMode == HW_MAPPING_MODE_APERTURE)
            address -= mapping.ApertureBase;
    }
    if (outAddress)
        *outAddress = reinterpret_cast<void*>(address);
    return HAL_OK;
}

uint32_t UnmapBufferForCpu(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s)
        return HAL_NOTHING_TO_DO;
    if (s->LockCount != 0)
        --s->LockCount;
    SyncBufferAcrossGpus(hal, s);
    if (hal && (hal->CompatibilityFlags & PLACEMENT_BUFFER_PAGE_ALIGN))
        UnmapBufferRange(hal, s);
    return HAL_OK;
}

uint32_t CreateReplicationBuffer(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t size) {
    SURFACE_CREATE_INFO info{};
    info.Pool = s->Pool;
    info.Width = size;
    info.Height = 1;
    info.Depth = 1;
    info.MipLevels = 1;
    info.Format = s->Format;
    info.PixelFormat = &s->PixelFormat;
    info.KindFlags = SURFACE_KIND_BUFFER;
    info.FlagWord2 = s->Flags2 & kReplicaFlags2;
    info.OwnerId = s->OwnerId;
    info.ppSurface = &s->IndexReplica;
    s->IndexReplica = nullptr;
    const uint32_t result = CreateHalResource(hal, &info);
    if (s->IndexReplica && s->BufferRecord && s->IndexReplica->BufferRecord)
        s->IndexReplica->BufferRecord[0] = s->BufferRecord[0]; // the buffer format block
    return result;
}

uint32_t CopyIndexDataLocked(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t count, uint32_t size, uint32_t offset) {
    if (!s || !s->BufferRecord)
        return HAL_NOTHING_TO_DO;
    WaitForIdle(hal, nullptr);
    uint32_t* record = s->BufferRecord;
    // Count, size and offset come from the application's draw: the range must lie inside the buffer, and the
    // companion must be of a size one allocation can have.
    const uint64_t total = uint64_t{count} * size;
    if (count == 0 || size == 0 || total > UINT32_MAX || uint64_t{offset} + size > s->Size)
        return HAL_NOTHING_TO_DO;
    if (s->IndexReplica && record[BUFFER_RECORD_REPLICA_COUNT] == count &&
        record[BUFFER_RECORD_REPLICA_WORDS] == size / 4 && record[BUFFER_RECORD_REPLICA_OFFSET] == offset)
        return HAL_OK;
    if (s->IndexReplica &&
        (record[BUFFER_RECORD_REPLICA_COUNT] != count || record[BUFFER_RECORD_REPLICA_WORDS] != size / 4)) {
        RESOURCE_RELEASE_REQUEST release{s->IndexReplica, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
        DestroyHalResource(hal, &release);
        s->IndexReplica = nullptr;
        if (hal && hal->Current3D)
            SurfaceContextCalls().MarkStreamsDirty(hal->Current3D);
    }
    if (!s->IndexReplica) {
        CreateReplicationBuffer(hal, s, static_cast<uint32_t>(total));
        if (!s->IndexReplica)
            return HAL_NO_MEMORY;
    }
    HAL_SURFACE* replica = s->IndexReplica;
    void* block = nullptr;
    if (AllocTagged(size, TAG_SURFACE, &block) != HAL_OK)
        return HAL_NO_MEMORY;
    uint32_t result = HAL_NO_MEMORY;
    if (LockSurfaceAllocation(hal, s, SURFACE_LOCK_READ_ONLY) == HAL_OK) {
        if (LockSurfaceAllocation(hal, replica, SURFACE_LOCK_WRITE_ONLY) == HAL_OK) {
            if (s->CpuAddress && replica->CpuAddress && replica->Size >= total) {
                std::memcpy(block, static_cast<const uint8_t*>(s->CpuAddress) + offset, size);
                for (uint32_t i = 0; i < count; ++i)
                    std::memcpy(static_cast<uint8_t*>(replica->CpuAddress) + uint64_t{i} * size, block, size);
                result = HAL_OK;
            }
            UnlockSurfaceAllocation(hal, replica);
        }
        UnlockSurfaceAllocation(hal, s);
    }
    FreeTagged(block);
    if (result != HAL_OK)
        return result;
    record[BUFFER_RECORD_REPLICA_COUNT] = count;
    record[BUFFER_RECORD_REPLICA_WORDS] = size / 4;
    record[BUFFER_RECORD_REPLICA_OFFSET] = offset;
    MarkSurfaceContentChanged(hal, replica);
    return HAL_OK;
}

uint32_t SyncBufferAcrossGpus(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!hal || !s || s->Pool != SURFACE_POOL_LOCAL || !(s->KindFlags & SURFACE_KIND_BUFFER))
        return HAL_OK;
    const uint32_t gpus = hal->HwAdapter ? hal->HwAdapter->GpuCount : 1;
    if (gpus < 2 || !hal->Current3D || SurfaceContextCalls().MultiGpuMode(hal->Current3D) == 0)
        return HAL_OK;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    for (uint32_t i = 1; i < gpus && i < 4; ++i) {
        MULTI_GPU_SYNC_RECORD record{s, MULTI_GPU_SYNC_KIND | i << MULTI_GPU_SYNC_DEST_SHIFT};
        if (ops && ops->pfnMultiGpuSync)
            ops->pfnMultiGpuSync(hal, &record);
        WritePendingRingPacket(hal, s);
    }
    s->GpuWord &= ~(GPU_WORD_VALID_MASK | GPU_WORD_SPLIT);
    return HAL_OK;
}

uint32_t TrackRenderTargetUse(HAL_CONTEXT* hal) {
    if (!hal || !hal->Current3D)
        return HAL_OK;
    HAL_SURFACE* target = SurfaceContextCalls().RenderTarget(hal->Current3D, 0);
    if (!target || (target->Flags2 & kFlag2NoTracking))
        return HAL_OK;
    HAL_SURFACE* recorded = UsesResampledTarget(hal) ? target->Resampled : target;
    if (!recorded || !recorded->OperationHistory)
        return HAL_OK;
    ReplaySurfaceHistory(hal, recorded);
    return HAL_OK;
}

uint32_t HalEmitEngineSync(HAL_CONTEXT* hal) {
    if (!hal)
        return HAL_OK;
    HAL_CONTEXT* chosen = nullptr;
    for (HAL_CONTEXT* device = hal->NextShared; device; device = device->NextShared) {
        if (!device->ResourceEngine || device->ResourceEngine->FlipPending)
            break;
        if (device->Kind == HAL_CONTEXT_KIND_DEVICE || device->Kind == HAL_CONTEXT_KIND_SHARED) {
            chosen = device;
            break;
        }
    }
    HAL_CONTEXT* device = chosen ? chosen : hal;
    RESOURCE_ENGINE* engine = device->ResourceEngine;
    if (!engine)
        return HAL_OK;
    if (device->HwAdapter && device->HwAdapter->GpuCount > 1) {
        // The current command buffer's fence slot is stamped once.
        CMDBUF_MANAGER* manager = device->CmdBufManager;
        if (manager && manager->FenceSlot == CMDBUF_FENCE_UNSTAMPED)
            HwPrepareSurfaceAccess(device, &manager->FenceSlot);
        if (engine->PendingSync)
            engine->PendingSync(device);
    }
    engine->FlipPending = 0;
    return HAL_OK;
}
