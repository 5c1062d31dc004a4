// Render-target snapshots: with surface swapping on, render targets and depth buffers may be created outside
// local video memory. Each keeps a snapshot of its surface object; when it becomes a render target or depth
// surface it is replaced by a substitute in local memory (its own, or one of two shared screen-sized backings),
// and the snapshot lets the substitution be undone when the backing is needed by another surface or the
// resource is destroyed.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_resource.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t SNAPSHOT_OK = 0;
constexpr uint32_t SNAPSHOT_NO_HEAP = 3;
constexpr uint32_t SNAPSHOT_MISSING = 4;

// Indices into the engine's SnapshotBacking array.
constexpr uint32_t BACKING_COLOUR = 0, BACKING_DEPTH = 1;
constexpr uint32_t KIND_RENDER_TARGET = 0x80;
// Bits cleared from a substitute's kind. Once the substitute is copied over the surface, the
// surface loses them too, until its image is copied back.
constexpr uint32_t KIND_NOT_SUBSTITUTED = SURFACE_KIND_SWAP_CANDIDATE | SURFACE_KIND_BLT_TARGET;
constexpr uint32_t PLACEMENT_SHARED_BACKING_ONLY = 0x8000; // the placement word's: no substitute of its own
constexpr uint32_t TRANSFER_TO_SUBSTITUTE = 7, TRANSFER_TO_IMAGE = 6;
constexpr uint32_t BLT_WHOLE_SURFACE_COPY = 0x400;
constexpr uint32_t SUBSTITUTE_SUB_RESOURCES = 6;

bool IsPlainTexture(const HAL_SURFACE* s) {
    return (s->KindFlags & SURFACE_KIND_TEXTURE) && !(s->KindFlags & KIND_RENDER_TARGET);
}

RESOURCE_ENGINE* Engine(HAL_CONTEXT* hal) {
    return hal ? hal->ResourceEngine : nullptr;
}

// Copies one surface object over another and keeps the target's place in its chain: a substitute is a single
// surface, and its empty links would cut the chain the target belongs to.
void CopyObjectKeepingLinks(HAL_SURFACE* target, const HAL_SURFACE* source) {
    HAL_SURFACE* const faceFirst = target->FaceFirst;
    HAL_SURFACE* const next = target->NextLevel;
    HAL_SURFACE* const previous = target->PreviousLevel;
    HAL_SURFACE* const nextAttachment = target->NextAttachment;
    HAL_SURFACE* const previousAttachment = target->PreviousAttachment;
    // Everything but the five links comes from the source, including kind flags, size and memory
    // addresses. That is how a surface changes memory while its pointer stays valid for its
    // holders.
    std::memcpy(static_cast<void*>(target), source, sizeof *target);
    target->FaceFirst = faceFirst;
    target->NextLevel = next;
    target->PreviousLevel = previous;
    target->NextAttachment = nextAttachment;
    target->PreviousAttachment = previousAttachment;
}

// A whole-surface copy between a surface object and an image of one.
uint32_t CopyWhole(HAL_CONTEXT* hal, HAL_SURFACE* from, HAL_SURFACE* to, uint32_t kind) {
    // The source's size serves as both rectangles, so the two surfaces must have equal dimensions.
    // A nonzero result is treated as failure by the callers.
    const RECT whole{0, 0, static_cast<int32_t>(from->Width), static_cast<int32_t>(from->Height)};
    uint32_t flags[BLT_FLAGS_WORDS] = {};
    flags[BLT_FLAGS_MAIN] = BLT_WHOLE_SURFACE_COPY;
    BLT_REQUEST request{};
    request.Source = from;
    request.SourceRect = &whole;
    request.Target = to;
    request.TargetRect = &whole;
    request.Flags = flags;
    request.TransferKind = kind;
    return HalBlt(hal, &request);
}

void DestroySubstitute(HAL_CONTEXT* hal, HAL_SURFACE* substitute) {
    RESOURCE_RELEASE_REQUEST release{substitute, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &release);
}

// Only takes the record out of the list, moving the engine's head when it was first. The caller
// still owns the record and frees it.
void Unlink(RESOURCE_ENGINE* engine, SURFACE_SNAPSHOT* s) {
    if (s->Previous)
        s->Previous->Next = s->Next;
    else
        engine->SnapshotList = s->Next;
    if (s->Next)
        s->Next->Previous = s->Previous;
    s->Next = s->Previous = nullptr;
}

} // namespace

ENGINE_SNAPSHOT_BACKING* SelectSnapshotSlot(HAL_CONTEXT* hal, const HAL_SURFACE* surface) {
    RESOURCE_ENGINE* engine = Engine(hal);
    if (!engine || !surface)
        return nullptr;
    return &engine->SnapshotBacking[(surface->KindFlags & SURFACE_KIND_DEPTH_BUFFER) ? BACKING_DEPTH : BACKING_COLOUR];
}

// Matches on the object's address, which substitution leaves unchanged, so a surface is found
// whether or not it is substituted at the moment.
SURFACE_SNAPSHOT* FindSurfaceSnapshot(HAL_CONTEXT* hal, const HAL_SURFACE* surface) {
    RESOURCE_ENGINE* engine = Engine(hal);
    for (SURFACE_SNAPSHOT* s = engine ? engine->SnapshotList : nullptr; s; s = s->Next)
        if (s->Surface == surface)
            return s;
    return nullptr;
}

// Call once per surface, while the object still describes its own memory, since the image is a
// plain copy of it. Success is also returned when there is nothing to do. If only the snapshot
// record cannot be allocated, the backing made before it stays in its slot for later saves.
uint32_t SaveSurfaceSnapshot(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    RESOURCE_ENGINE* engine = Engine(hal);
    if (!engine || !surface || IsPlainTexture(surface))
        return SNAPSHOT_OK;
    // The shared backing of the surface's kind, made on first need: screen-sized local memory.
    ENGINE_SNAPSHOT_BACKING* slot = SelectSnapshotSlot(hal, surface);
    if (!slot->Allocation) {
        void* block = nullptr;
        if (AllocTagged(sizeof(VIDMEM_ALLOCATION), TAG_GENERAL, &block) != HAL_OK || !block)
            return SNAPSHOT_NO_HEAP;
        auto* record = static_cast<VIDMEM_ALLOCATION*>(block);
        UMD_ALLOCATION_DATA memory{};
        memory.SegmentKind = UMD_SEGMENT_LOCAL;
        // Sized by the budget rather than by this surface, because later surfaces of the same kind
        // share the block. SubstituteRenderTarget checks each one against the same budget.
        memory.Size = hal->SnapshotBudget;
        memory.Alignment = SurfaceAlignmentRow(
            hal, (surface->KindFlags & SURFACE_KIND_DEPTH_BUFFER) ? HW_ALIGN_DEPTH : HW_ALIGN_RENDER_TARGET);
        memory.Allocation = record;
        // The slot is filled only after success, so a failed attempt leaves it empty and the next
        // save tries again.
        if (CreateVideoMemory(hal, &memory) != HAL_OK) {
            FreeTagged(record);
            return SNAPSHOT_NO_HEAP;
        }
        slot->Allocation = record;
        slot->AlignedAddress = memory.AlignedAddress;
        slot->CpuAddress = reinterpret_cast<void*>(memory.CpuAddress);
    }
    void* block = nullptr;
    if (AllocTagged(sizeof(SURFACE_SNAPSHOT), TAG_GENERAL, &block) != HAL_OK || !block)
        return SNAPSHOT_NO_HEAP;
    auto* snapshot = static_cast<SURFACE_SNAPSHOT*>(block);
    snapshot->Surface = surface;
    std::memcpy(static_cast<void*>(&snapshot->Image), surface, sizeof snapshot->Image);
    snapshot->Substitute = nullptr;
    // Kept so that RestoreSurfaceSnapshot can destroy the substitute through this context, even
    // when it is called with another.
    snapshot->Owner = surface->Owner ? surface->Owner : hal;
    SURFACE_SNAPSHOT* tail = engine->SnapshotList;
    while (tail && tail->Next)
        tail = tail->Next;
    snapshot->Previous = tail;
    if (tail)
        tail->Next = snapshot;
    else
        engine->SnapshotList = snapshot;
    return SNAPSHOT_OK;
}

// Creates a single-level surface of the same size and format. With SNAPSHOT_NO_MEMORY it gets no
// allocation, and the caller must fill in the addresses. Success with an empty holder is turned
// into SURFACE_NO_MEMORY, so SURFACE_OK guarantees a substitute.
uint32_t CreateSnapshotSubstitute(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t options, HAL_SURFACE** holder) {
    SURFACE_CREATE_INFO info{};
    info.KindFlags = surface->KindFlags & ~KIND_NOT_SUBSTITUTED;
    if (options & SNAPSHOT_NO_MEMORY)
        info.KindFlags |= SURFACE_KIND_NO_ALLOCATION;
    info.Pool = (options & SNAPSHOT_OWN_MEMORY) ? SURFACE_POOL_LOCAL : SURFACE_POOL_NONE;
    info.Width = surface->Width;
    info.Height = surface->Height;
    info.Depth = 1;
    info.Format = surface->Format;
    info.PixelFormat = &surface->PixelFormat;
    info.MipLevels = 1;
    info.ppSurface = holder;
    const uint32_t created = CreateHalResource(hal, &info);
    HAL_SURFACE* substitute = *holder;
    if (created != SURFACE_OK || !substitute)
        return created != SURFACE_OK ? created : SURFACE_NO_MEMORY;
    // The substitute takes over the surface's identity.
    substitute->LegacyRecord = surface->LegacyRecord;
    // Only the SURFACE_STATE_CREATED bits come from the surface; the rest of the state stays the
    // substitute's own.
    substitute->State = (substitute->State & ~SURFACE_STATE_CREATED) | (surface->State & SURFACE_STATE_CREATED);
    substitute->SurfaceId = surface->SurfaceId;
    substitute->OwnerId = surface->OwnerId;
    substitute->Caps = surface->Caps;
    substitute->Caps2 = surface->Caps2;
    substitute->Caps3 = surface->Caps3;
    substitute->Caps4 = surface->Caps4;
    substitute->Flags2 = surface->Flags2;
    // Copies pointers only, so surface and substitute refer to the same sub-resources.
    std::memcpy(substitute->SubResources, surface->SubResources, SUBSTITUTE_SUB_RESOURCES * sizeof(HAL_SURFACE*));
    return SURFACE_OK;
}

// Returns HAL_OK on every path, even when nothing was substituted. Callers can tell by
// SURFACE_KIND_SUBSTITUTED; without it the surface goes on using its own memory.
uint32_t SubstituteRenderTarget(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!hal || !surface || !(surface->KindFlags & SURFACE_KIND_SWAP_CANDIDATE) ||
        (surface->KindFlags & SURFACE_KIND_SUBSTITUTED))
        return HAL_OK;
    SURFACE_SNAPSHOT* snapshot = FindSurfaceSnapshot(hal, surface);
    if (!snapshot)
        return HAL_OK;
    HAL_SURFACE* substitute = nullptr;
    ENGINE_SNAPSHOT_BACKING* taken = nullptr; // the backing this call took
    // A substitute with its own local memory is tried first. The shared backing is the fallback,
    // or the only choice when the placement bit is set.
    const bool own = !(hal->CompatibilityFlags & PLACEMENT_SHARED_BACKING_ONLY) &&
                     CreateSnapshotSubstitute(hal, surface, SNAPSHOT_OWN_MEMORY, &substitute) == SURFACE_OK;
    if (!own) {
        substitute = nullptr;
        ENGINE_SNAPSHOT_BACKING* slot = SelectSnapshotSlot(hal, surface);
        if (!slot || !slot->Allocation)
            return HAL_OK;
        // The backing's present user goes back to its own memory first.
        if (slot->User && slot->User != surface) {
            SURFACE_SNAPSHOT* other = FindSurfaceSnapshot(hal, slot->User);
            // If the present user's content cannot be copied back, it keeps the backing and this
            // surface stays where it is.
            if (other && other->Substitute && CopySnapshotContent(hal, other) != SNAPSHOT_OK)
                return HAL_OK;
            // Cleared before the steps that can still fail, so an early return below leaves the
            // backing free rather than tied to a surface that has left it.
            slot->User = nullptr;
        }
        if (CreateSnapshotSubstitute(hal, surface, SNAPSHOT_OWN_MEMORY | SNAPSHOT_NO_MEMORY, &substitute) != SURFACE_OK)
            return HAL_OK;
        // The backing holds exactly the budget: a substitute of that size fits, and one byte more
        // is refused. This must precede the copy, which would otherwise write past the block.
        if (substitute->Size > hal->SnapshotBudget) {
            DestroySubstitute(hal, substitute);
            return HAL_OK;
        }
        // The substitute borrows the slot's memory; the slot keeps ownership, and
        // FreeSurfaceSnapshots releases it.
        substitute->AllocationAddress = slot->Allocation->AddressA;
        substitute->AlignedAddress = slot->AlignedAddress;
        substitute->CpuAddress = slot->CpuAddress;
        slot->User = surface;
        taken = slot;
    }
    // The content moves into the substitute; without it the substitute goes and the surface keeps its memory.
    if (CopyWhole(hal, &snapshot->Image, substitute, TRANSFER_TO_SUBSTITUTE) != 0) {
        DestroySubstitute(hal, substitute);
        if (taken)
            taken->User = nullptr;
        return HAL_OK;
    }
    snapshot->Substitute = substitute;
    CopyObjectKeepingLinks(surface, substitute);
    // Must follow the object copy, which overwrites the kind flags with the substitute's.
    surface->KindFlags |= SURFACE_KIND_SUBSTITUTED;
    return HAL_OK;
}

// Moves the content back to the surface's own memory and ends the substitution, but keeps the
// snapshot listed so the surface can be substituted again. On failure nothing has changed. The
// backing's User is left for the caller to clear.
uint32_t CopySnapshotContent(HAL_CONTEXT* hal, SURFACE_SNAPSHOT* snapshot) {
    if (!snapshot || !snapshot->Substitute)
        return SNAPSHOT_MISSING;
    if (CopyWhole(hal, snapshot->Substitute, &snapshot->Image, TRANSFER_TO_IMAGE) != 0)
        return SNAPSHOT_MISSING;
    // The image predates the substitution, so this also clears SURFACE_KIND_SUBSTITUTED and brings
    // back the swap-candidate bit. It comes before the destroy, so the surface never points at
    // released memory.
    CopyObjectKeepingLinks(snapshot->Surface, &snapshot->Image);
    DestroySubstitute(hal, snapshot->Substitute);
    snapshot->Substitute = nullptr;
    return SNAPSHOT_OK;
}

// Ends the snapshot for good. Unlike CopySnapshotContent it does not copy pixels back, so what was
// drawn into the substitute is dropped; the surface object only regains its own memory
// description.
uint32_t RestoreSurfaceSnapshot(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    RESOURCE_ENGINE* engine = Engine(hal);
    if (!engine || !surface || IsPlainTexture(surface))
        return SNAPSHOT_OK;
    SURFACE_SNAPSHOT* snapshot = FindSurfaceSnapshot(hal, surface);
    if (!snapshot)
        return SNAPSHOT_MISSING;
    if (surface->KindFlags & SURFACE_KIND_SUBSTITUTED) {
        CopyObjectKeepingLinks(surface, &snapshot->Image);
        if (snapshot->Substitute)
            DestroySubstitute(snapshot->Owner ? snapshot->Owner : hal, snapshot->Substitute);
        snapshot->Substitute = nullptr;
    }
    // Without this the slot would keep a pointer to a surface that no longer has a snapshot, and
    // the next substitution would take it for the present user.
    for (ENGINE_SNAPSHOT_BACKING& slot : engine->SnapshotBacking)
        if (slot.User == surface)
            slot.User = nullptr;
    Unlink(engine, snapshot);
    FreeTagged(snapshot);
    return SNAPSHOT_OK;
}

// Does nothing while any snapshot is listed, since its substitute may lie in a backing. Restore
// every surface first.
uint32_t FreeSurfaceSnapshots(HAL_CONTEXT* hal) {
    RESOURCE_ENGINE* engine = Engine(hal);
    if (!engine || engine->SnapshotList)
        return SNAPSHOT_OK;
    bool any = false;
    for (const ENGINE_SNAPSHOT_BACKING& slot : engine->SnapshotBacking)
        any = any || slot.Allocation;
    if (!any)
        return SNAPSHOT_OK;
    // The hardware may still be working on the backings, so it must finish before their memory is
    // released.
    WaitForIdle(hal, nullptr);
    for (ENGINE_SNAPSHOT_BACKING& slot : engine->SnapshotBacking) {
        if (slot.Allocation) {
            FreeVideoMemory(hal, slot.Allocation);
            // The record is a separate tagged block from SaveSurfaceSnapshot. It goes last,
            // because FreeVideoMemory is given it to release the memory.
            FreeTagged(slot.Allocation);
        }
        // An empty slot makes the next SaveSurfaceSnapshot allocate a new backing instead of using
        // the freed one.
        slot = {};
    }
    return SNAPSHOT_OK;
}
