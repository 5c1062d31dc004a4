// Resource destruction: the release of a resource in the reverse order of its creation (statistics,
// dependent surface, history, snapshots, companions, then the surfaces with their memory, listeners and
// level layouts), the release forms other subsystems use, and the process-wide list of surfaces whose
// destruction waits for their owner.
#include <algorithm>
#include <cstring>

#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_resource.h"
#include "platform/win32/win32.h"

namespace {

constexpr uint32_t kDestroyBits2DepthCompanions = 0x3;
constexpr uint32_t kAppBackBufferSlots = 289;

RESOURCE_ENGINE* EngineOf(HAL_CONTEXT* hal) {
    return hal ? hal->ResourceEngine : nullptr;
}

bool HasCallerMemory(const HAL_SURFACE* s) {
    return (s->KindFlags & SURFACE_KIND_CALLER_MEMORY) != 0;
}

// The allocation record holds a video-memory allocation (runtime or fallback) that is still to be freed.
bool HoldsVideoAllocation(const HAL_SURFACE* s) {
    const VIDMEM_ALLOCATION& r = s->Allocation;
    return r.Size != 0 || r.hAllocation != 0 || r.AddressA != 0;
}

// Frees whatever memory the surface holds of its own: a video-memory allocation, or a heap block.
void ReleaseOwnMemory(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (HasCallerMemory(s))
        return;
    if (HoldsVideoAllocation(s)) {
        FreeVideoMemory(hal, &s->Allocation);
        std::memset(&s->Allocation, 0, sizeof s->Allocation);
    } else if (s->AllocationAddress != 0 && s->AllocationAddress != VIDMEM_ADDRESS_RUNTIME) {
        void* block = reinterpret_cast<void*>(s->AllocationAddress);
        if (s->Pool == SURFACE_POOL_DRIVER_SYSTEM)
            FreeZeroedBuffer(block);
        else
            FreeTagged(block);
    }
    s->AllocationAddress = 0;
}

// The linear shadow of a surface: its layout, plane record, memory and object.
void FreeLinearShadow(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    HAL_SURFACE* shadow = s->LinearShadow;
    if (!shadow)
        return;
    s->LinearShadow = nullptr;
    ReleaseOwnMemory(hal, shadow);
    FreeSurfaceObject(shadow);
}

// The companion record: the companion surface goes (standing in or not), then the record.
void ReleaseCompanionRecord(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    SURFACE_COMPANION_RECORD* record = s->Companion;
    if (!record)
        return;
    ResourceCalls().DeactivateSurfaceCompanion(s);
    s->Companion = nullptr;
    if (record->Surface) {
        RESOURCE_ENGINE* engine = EngineOf(hal);
        if (engine && engine->ChipState && engine->ChipState->VideoSource == s)
            engine->ChipState->VideoSource = nullptr;
        ReleaseSurfaceChain(hal, record->Surface);
    }
    FreeTagged(record);
}

// A copy buffer goes to a later level of the chain that shares it, or is freed.
void ReleaseCopyBuffer(HAL_SURFACE* level) {
    void* buffer = level->CopyBuffer;
    if (!buffer)
        return;
    bool shared = false;
    for (HAL_SURFACE* later = level->NextLevel; later; later = later->NextLevel) {
        if (later->CopyBuffer == buffer) {
            later->CopyBufferPresent = 1; // that level owns it now
            shared = true;
            break;
        }
    }
    if (!shared)
        FreeZeroedBuffer(buffer);
    level->CopyBuffer = nullptr;
    level->CopyBufferPresent = 0;
    level->CopyBufferSize = 0;
    level->CopyBufferValid = 0;
}

void DestroyWhole(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t flags, uint32_t level, uint32_t extra) {
    if (!surface)
        return;
    RESOURCE_RELEASE_REQUEST request{surface, flags, level, extra};
    DestroyHalResource(hal, &request);
}

void DestroyUnlink(HAL_SURFACE* s) {
    if (s->PreviousLevel)
        s->PreviousLevel->NextLevel = s->NextLevel;
    if (s->NextLevel)
        s->NextLevel->PreviousLevel = s->PreviousLevel;
    s->PreviousLevel = s->NextLevel = nullptr;
}

// ---- the deferred-destruction list: process-wide, its append and walk under one critical section
struct DeferredList {
    CRITICAL_SECTION Lock{};
    HAL_SURFACE* Head = nullptr;
    HAL_SURFACE* Tail = nullptr;
    DeferredList() { InitializeCriticalSection(&Lock); }
    ~DeferredList() { DeleteCriticalSection(&Lock); }
    DeferredList(const DeferredList&) = delete;
    DeferredList& operator=(const DeferredList&) = delete;
};

DeferredList& Deferred() {
    static DeferredList list;
    return list;
}

} // namespace

uint32_t ReleaseSurfaceChain(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return 0;
    // 1. The hierarchical-Z companion, after its own stencil level-1 companion.
    if (HAL_SURFACE* hiz = surface->HizCompanion) {
        surface->HizCompanion = nullptr;
        surface->Bits2 &= ~kDestroyBits2DepthCompanions;
        if (HAL_SURFACE* sl1 = hiz->HizCompanion) {
            hiz->HizCompanion = nullptr;
            ReleaseSurfaceChain(hal, sl1);
        }
        ReleaseSurfaceChain(hal, hiz);
    }
    // 2. The byte companion (held only with the byte-companion capability).
    if (HAL_SURFACE* bytes = surface->ByteCompanion) {
        surface->ByteCompanion = nullptr;
        ReleaseSurfaceChain(hal, bytes);
    }
    // 3 and 4. Level layout, plane record and the memory of its own (its own again if a companion stood in).
    ResourceCalls().DeactivateSurfaceCompanion(surface);
    FreeTagged(surface->LevelLayout);
    surface->LevelLayout = nullptr;
    FreeTagged(surface->PlaneRecord);
    surface->PlaneRecord = nullptr;
    ReleaseOwnMemory(hal, surface);
    if (surface->CopyBuffer)
        ReleaseCopyBuffer(surface);
    // 5. The linear shadow.
    FreeLinearShadow(hal, surface);
    // 6. The resource engine's resampled companion.
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (ops && ops->pfnReleaseResampled)
        ops->pfnReleaseResampled(hal, surface);
    // 7. Listeners, clone and history.
    NotifySurfaceListeners(surface, 1, nullptr);
    FreeSurfaceListeners(surface);
    FreeSurfaceClone(hal, surface);
    FreeSurfaceHistory(surface);
    // 8. The companion record.
    ReleaseCompanionRecord(hal, surface);
    // 9. The surface.
    FreeSurfaceObject(surface);
    return 0;
}

uint32_t ReleaseSurfaceWithCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return 0;
    if (HAL_SURFACE* second = surface->SecondFormat) {
        surface->SecondFormat = nullptr;
        if ((second->KindFlags & SURFACE_KIND_OVERLAY) && second->LockBase) {
            second->LockCount = 1;
            if (second->KindFlags & SURFACE_KIND_TILED)
                ReleaseLockShadow(hal, second);
        }
        ReleaseSurfaceChain(hal, second);
    }
    return ReleaseSurfaceChain(hal, surface);
}

uint32_t ReleaseSurfaceFully(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return 0;
    // The shadow of the requested format.
    if ((surface->Flags2 & SURFACE_FLAG2_FORMAT_SHADOW) || surface->FormatShadow) {
        HAL_SURFACE* shadow = surface->FormatShadow;
        surface->FormatShadow = nullptr;
        surface->Flags2 &= ~SURFACE_FLAG2_FORMAT_SHADOW;
        FreeSurfaceObject(shadow);
    }
    // A slot of the adapter's shared-surface table.
    const uint32_t kind = surface->KindFlags;
    const uint32_t slot = surface->LockViewSlot;
    const bool hasSlot = slot != 0 && slot != SURFACE_LOCK_VIEW_NONE;
    const bool backBufferCase = (kind & SURFACE_KIND_BACK_BUFFER) && hasSlot && hal &&
                                (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) &&
                                hal->ApplicationId == kAppBackBufferSlots;
    if (surface->LockBase &&
        ((!(kind & SURFACE_KIND_PRIMARY) && hasSlot) || ((kind & SURFACE_KIND_OVERLAY) && hasSlot) || backBufferCase)) {
        ReleaseSharedSurfaceSlot(hal, surface);
        surface->LockBase = nullptr;
        surface->LockViewSlot = 0;
    }
    if (RESOURCE_ENGINE* engine = EngineOf(hal))
        ClearSurfaceBit(engine, surface->SurfaceId);
    return ReleaseSurfaceWithCompanion(hal, surface);
}

uint32_t ReleaseSubResources(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t fromLevel, uint32_t) {
    if (!surface)
        return 0;
    HAL_SURFACE* level = surface;
    if (fromLevel > 0) {
        HAL_SURFACE* head = surface->FaceFirst ? surface->FaceFirst : surface;
        level = nullptr;
        for (HAL_SURFACE* s = head; s && (s == head || s->FaceFirst == head->FaceFirst || !s->FaceFirst);
             s = s->NextLevel) {
            if (s->LevelIndex == fromLevel) {
                level = s;
                break;
            }
        }
        if (!level)
            return 0;
    }
    ResourceCalls().DeactivateSurfaceCompanion(level);
    ReleaseOwnMemory(hal, level);
    ReleaseCopyBuffer(level);
    FreeLinearShadow(hal, level);
    level->CpuAddress = nullptr;
    level->AlignedAddress = 0;
    ReleaseCompanionRecord(hal, level);
    return 0;
}

uint32_t ReleaseSurfaceAllocations(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t flags, uint32_t extra) {
    if (!surface)
        return 0;
    RESOURCE_ENGINE* engine = EngineOf(hal);
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const HAL_SURFACE* faceHead = surface->FaceFirst;
    const bool whole =
        (flags & RESOURCE_RELEASE_WHOLE_CHAIN) && !(flags & RESOURCE_RELEASE_FACE) && surface->PreviousLevel == nullptr;
    HAL_SURFACE* blockStart = nullptr;
    uint32_t result = 0;
    for (HAL_SURFACE* s = surface; s;) {
        HAL_SURFACE* next = (flags & RESOURCE_RELEASE_WHOLE_CHAIN) ? s->NextLevel : nullptr;
        if ((flags & RESOURCE_RELEASE_FACE) && s != surface && s->FaceFirst != faceHead)
            break;
        if (engine)
            ClearSurfaceBit(engine, s->SurfaceId);
        // The level's memory first, while a later level that shares its copy buffer can still be found.
        ReleaseSubResources(hal, s, 0, extra);
        DestroyUnlink(s);
        if (ops && ops->pfnReleaseLevelStorage)
            result = ops->pfnReleaseLevelStorage(hal, s);
        NotifySurfaceListeners(s, 1, nullptr);
        FreeSurfaceListeners(s);
        ReleaseCompanionRecord(hal, s);
        // The separate-stencil companion with its byte companion, once each.
        if (HAL_SURFACE* stencil = s->StencilCompanion) {
            s->StencilCompanion = nullptr;
            DestroyWhole(hal, stencil, RESOURCE_RELEASE_WHOLE_CHAIN, 0, extra);
        }
        FreeTagged(s->FreedBlock);
        s->FreedBlock = nullptr;
        if (HAL_SURFACE* bytes = s->ByteCompanion) {
            s->ByteCompanion = nullptr;
            ReleaseSurfaceChain(hal, bytes);
        }
        if (HAL_SURFACE* hiz = s->HizCompanion) {
            s->HizCompanion = nullptr;
            ReleaseSurfaceChain(hal, hiz);
        }
        FreeSurfaceClone(hal, s);
        FreeSurfaceHistory(s);
        // Surfaces of a one-block skeleton are never freed one by one: the block goes once, after the walk.
        if (s->BlockMember == 2)
            blockStart = s;
        FreeSurfaceObject(s);
        s = next;
    }
    if (blockStart && whole)
        FreeTagged(blockStart);
    return result;
}

uint32_t DestroyBufferResource(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return 0;
    ReleaseOwnMemory(hal, surface);
    FreeLinearShadow(hal, surface);
    NotifySurfaceListeners(surface, 1, nullptr);
    FreeSurfaceListeners(surface);
    FreeSurfaceClone(hal, surface);
    FreeTagged(surface->BufferRecord);
    surface->BufferRecord = nullptr;
    FreeSurfaceObject(surface);
    return 0;
}

uint32_t DestroyHalResource(HAL_CONTEXT* hal, RESOURCE_RELEASE_REQUEST* request) {
    if (!request || !request->Surface)
        return 0;
    HAL_SURFACE* s = request->Surface;
    const uint32_t flags = request->WholeChain;
    const uint32_t level = request->EntryCount;
    const uint32_t extra = request->Zero;

    // 1. Statistics, as creation added them.
    if (SURFACE_SIZE_STATS* stats = AdapterSurfaceSizeStats(hal))
        RemoveResourceSizeStatistics(stats, s);
    // 2. The dependent surface.
    if (HAL_SURFACE* dependent = s->Dependent) {
        s->Dependent = nullptr;
        ReleaseSurfaceFully(hal, dependent);
    }
    // 3. The operation history.
    FreeSurfaceHistory(s);
    // 4. Snapshots of swap candidates.
    if (SurfaceSetting(hal, DS_VKTDW_SurfSwapEnable) &&
        (s->KindFlags & (SURFACE_KIND_SWAP_CANDIDATE | SURFACE_KIND_SUBSTITUTED))) {
        if ((s->KindFlags & SURFACE_KIND_TEXTURE) && (flags & RESOURCE_RELEASE_WHOLE_CHAIN)) {
            for (HAL_SURFACE* t = s; t; t = t->NextLevel)
                RestoreSurfaceSnapshot(hal, t);
        } else {
            RestoreSurfaceSnapshot(hal, s);
        }
    }
    // 5. The separate-stencil and index-replication companions.
    if (HAL_SURFACE* stencil = s->StencilCompanion) {
        s->StencilCompanion = nullptr;
        DestroyWhole(hal, stencil, flags, 1, extra);
    }
    if (HAL_SURFACE* replica = s->IndexReplica) {
        s->IndexReplica = nullptr;
        DestroyWhole(hal, replica, flags, level, extra);
    }
    // 6. Buffers.
    if (s->KindFlags & SURFACE_KIND_BUFFER)
        return DestroyBufferResource(hal, s);
    // 7. Other surfaces that are not textures, with their attachment chain on request.
    if (!(s->KindFlags & SURFACE_KIND_TEXTURE)) {
        for (HAL_SURFACE* cur = s; cur;) {
            HAL_SURFACE* next = (flags & RESOURCE_RELEASE_WHOLE_CHAIN) ? cur->NextAttachment : nullptr;
            if (cur->SavedImage) {
                RestoreSurfaceSavedImage(cur);
                cur->FirstListener = SURFACE_LISTENER{};
            }
            if (flags & RESOURCE_RELEASE_WHOLE_CHAIN) {
                RENDER_OP_DESC use{};
                use.Flags = SURFACE_USE_RENDER_TARGET_CREATED;
                use.Targets[0] = cur;
                TrackSurfaceUse(hal, &use);
                if (cur->PreviousAttachment)
                    cur->PreviousAttachment->NextAttachment = cur->NextAttachment;
                if (cur->NextAttachment)
                    cur->NextAttachment->PreviousAttachment = cur->PreviousAttachment;
                cur->NextAttachment = cur->PreviousAttachment = nullptr;
            }
            if (ReleaseSurfaceFully(hal, cur) != 0)
                break;
            cur = next;
        }
        return 0;
    }
    // 8. Textures.
    if (RESOURCE_ENGINE* engine = EngineOf(hal); engine && s->Pool == SURFACE_POOL_LOCAL)
        engine->VidMemTotal -= std::min(engine->VidMemTotal, s->Size);
    if (flags & RESOURCE_RELEASE_WHOLE_CHAIN) {
        ReleaseSurfaceAllocations(hal, s, flags, extra);
    } else if (flags & RESOURCE_RELEASE_FROM_LEVEL) {
        ReleaseSubResources(hal, s, level, extra);
    } else if (ReleaseSubResources(hal, s, 0, extra) == 0) {
        ReleaseSurfaceAllocations(hal, s, flags, extra);
    }
    return 0;
}

// ---- deferred destruction

uint32_t DeferSurfaceDestroy(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!hal || !hal->ResourceEngine || !surface)
        return 1;
    DeferredList& list = Deferred();
    EnterCriticalSection(&list.Lock);
    surface->DeferredNext = nullptr;
    surface->DeferredMark = 1;
    if (list.Tail)
        list.Tail->DeferredNext = surface;
    else
        list.Head = surface;
    list.Tail = surface;
    LeaveCriticalSection(&list.Lock);
    return 0;
}

uint32_t DestroyDeferredSurfaces(HAL_CONTEXT* hal) {
    DeferredList& list = Deferred();
    // The device's surfaces leave the list under the lock; they are destroyed after it.
    HAL_SURFACE* mine = nullptr;
    HAL_SURFACE** mineTail = &mine;
    EnterCriticalSection(&list.Lock);
    HAL_SURFACE* previous = nullptr;
    for (HAL_SURFACE* s = list.Head; s;) {
        HAL_SURFACE* next = s->DeferredNext;
        if (s->Owner == hal) {
            if (previous)
                previous->DeferredNext = next;
            else
                list.Head = next;
            if (list.Tail == s)
                list.Tail = previous;
            s->DeferredNext = nullptr;
            *mineTail = s;
            mineTail = &s->DeferredNext;
        } else {
            previous = s;
        }
        s = next;
    }
    LeaveCriticalSection(&list.Lock);
    for (HAL_SURFACE* s = mine; s;) {
        HAL_SURFACE* next = s->DeferredNext;
        s->DeferredNext = nullptr;
        s->DeferredMark = 0;
        // A texture goes with its whole chain: released alone, its further levels would be lost.
        const uint32_t flags = (s->KindFlags & SURFACE_KIND_TEXTURE) ? RESOURCE_RELEASE_WHOLE_CHAIN : 0;
        DestroyWhole(hal, s, flags, 0, 0);
        s = next;
    }
    return 1;
}

uint32_t GetDeferredListRecord(void** out) {
    if (!out)
        return HAL_NOTHING_TO_DO;
    *out = &Deferred();
    return HAL_OK;
}

void ResetDeferredSurfaceList() {
    DeferredList& list = Deferred();
    EnterCriticalSection(&list.Lock);
    list.Head = list.Tail = nullptr;
    LeaveCriticalSection(&list.Lock);
}

uint32_t DeferredSurfaceCount() {
    DeferredList& list = Deferred();
    EnterCriticalSection(&list.Lock);
    uint32_t count = 0;
    for (HAL_SURFACE* s = list.Head; s; s = s->DeferredNext)
        ++count;
    LeaveCriticalSection(&list.Lock);
    return count;
}

void RestoreSurfaceSavedImage(HAL_SURFACE* surface) {
    if (surface == nullptr || surface->SavedImage == nullptr) {
        return;
    }
    void* saved = surface->SavedImage;
    std::memcpy(static_cast<void*>(surface), saved, sizeof *surface);
    surface->SavedImage = nullptr;
    FreeTagged(saved);
}
