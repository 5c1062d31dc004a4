// The listener list of a surface, surface clones and the operation history.
#include <cstring>

#include "UserModeDX/surface/surface_resource.h"

namespace {

// Each listener that has a callback gets this event: NotifySurfaceListeners skips the flag test
// for it, so a listener need not carry this bit.
constexpr uint32_t kEventRelease = 1;
constexpr uint32_t kGpuWordPendingNotification = 0x4000000;

// Records form a ring linked both ways. OperationHistory points at the oldest one, whose Previous
// is therefore the newest, so an append needs no walk. Descriptor.Rect may point into its own
// record, so a record must not be copied or moved once filled.
struct HISTORY_RECORD {
    // Counts the appends after the first record and starts at 0, so a ring of three stored records
    // holds 2 here.
    uint32_t Count; // meaningful in the first record
    uint32_t Word;
    RENDER_OP_DESC Descriptor;
    CONTEXT3D_RECT Rect;
    HISTORY_RECORD* Previous;
    HISTORY_RECORD* Next;
};

} // namespace

// ---- listeners

uint32_t AddSurfaceListener(HAL_SURFACE* surface, uint32_t flags, uint32_t keyA, uint32_t keyB,
                            SURFACE_LISTENER_CALLBACK callback) {
    // Zero flags are refused because the add, remove and notify loops take a node with Flags 0 as
    // the end of the list.
    if (!surface || flags == 0 || !callback)
        return SURFACE_BAD_REQUEST;
    SURFACE_LISTENER* embedded = &surface->FirstListener;
    // The key pair identifies a listener. A second registration merges its bits, so 1 and then 4
    // give 5, and the callback stored first stays.
    for (SURFACE_LISTENER* node = embedded; node && node->Flags != 0; node = node->Next) {
        if (node->KeyA == keyA && node->KeyB == keyB) {
            node->Flags |= flags;
            return SURFACE_OK;
        }
    }
    // The first listener lives inside the surface, so a surface with a single listener needs no
    // allocation.
    if (embedded->Flags == 0) {
        *embedded = SURFACE_LISTENER{keyA, keyB, flags, callback, nullptr};
        return SURFACE_OK;
    }
    void* block = nullptr;
    if (AllocTagged(sizeof(SURFACE_LISTENER), TAG_SURFACE, &block) != HAL_OK)
        return SURFACE_NO_MEMORY;
    auto* node = static_cast<SURFACE_LISTENER*>(block);
    *node = SURFACE_LISTENER{keyA, keyB, flags, callback, embedded->Next};
    // The node goes directly behind the embedded one, so among the allocated nodes the latest
    // registration is notified first.
    embedded->Next = node;
    return SURFACE_OK;
}

uint32_t RemoveSurfaceListener(HAL_SURFACE* surface, uint32_t mask, uint32_t keyA, uint32_t keyB) {
    if (!surface || mask == 0)
        return SURFACE_BAD_REQUEST;
    SURFACE_LISTENER* embedded = &surface->FirstListener;
    SURFACE_LISTENER* previous = nullptr;
    for (SURFACE_LISTENER* node = embedded; node && node->Flags != 0; previous = node, node = node->Next) {
        if (node->KeyA != keyA || node->KeyB != keyB)
            continue;
        // The mask's bits go; a node keeps its place while others remain. A node left without flags, or one
        // the mask does not touch, leaves the list, so that no empty node ends it early.
        if ((node->Flags & mask) && (node->Flags & ~mask)) {
            // With Flags 5, a mask of 4 leaves 1 and the node stays. A mask of 5 or of 2 takes the
            // removal path below.
            node->Flags &= ~mask;
            return SURFACE_OK;
        }
        // The embedded node is part of the surface and cannot be unlinked. Its successor's
        // contents move into it and the successor's block is freed instead.
        if (node != embedded) {
            previous->Next = node->Next;
            FreeTagged(node);
        } else if (SURFACE_LISTENER* next = embedded->Next) {
            *embedded = *next;
            FreeTagged(next);
        } else {
            *embedded = SURFACE_LISTENER{};
        }
        return SURFACE_OK;
    }
    return SURFACE_OK;
}

uint32_t NotifySurfaceListeners(HAL_SURFACE* surface, uint32_t event, void* argument) {
    if (!surface || event == 0)
        return SURFACE_BAD_REQUEST;
    for (SURFACE_LISTENER* node = &surface->FirstListener; node && node->Flags != 0;) {
        SURFACE_LISTENER* next = node->Next;
        if (((node->Flags & event) || event == kEventRelease) && node->Callback)
            node->Callback(surface, event, node->KeyA, node->KeyB, argument);
        node = next;
    }
    // The pending bit is cleared even when no listener took the event.
    surface->GpuWord &= ~kGpuWordPendingNotification;
    return SURFACE_OK;
}

void FreeSurfaceListeners(HAL_SURFACE* surface) {
    if (!surface)
        return;
    // The walk starts behind the embedded node, which is not a block of its own and keeps its
    // keys, flags and callback.
    for (SURFACE_LISTENER* node = surface->FirstListener.Next; node;) {
        SURFACE_LISTENER* next = node->Next;
        FreeTagged(node);
        node = next;
    }
    surface->FirstListener.Next = nullptr;
}

// ---- clones

uint32_t CloneHalSurface(HAL_CONTEXT*, HAL_SURFACE* surface, HAL_SURFACE** holder) {
    if (!surface)
        return SURFACE_BAD_REQUEST;
    void* block = nullptr;
    if (AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &block) != HAL_OK)
        return SURFACE_BAD_REQUEST;
    // The old clone goes only once the new block exists, so a failed allocation leaves the surface
    // with the clone it had.
    FreeTagged(surface->Clone);
    auto* clone = static_cast<HAL_SURFACE*>(block);
    // This is a shallow copy: the listener and history pointers in the clone are the original's. A
    // clone is therefore dropped with FreeTagged alone, and those lists stay with the surface.
    std::memcpy(static_cast<void*>(clone), surface, sizeof *clone);
    // The copied bytes still hold the address of the clone freed above.
    clone->Clone = nullptr;
    clone->BlockMember = 0;
    surface->Clone = clone;
    surface->ClonePending = 0;
    if (holder)
        *holder = clone;
    return SURFACE_OK;
}

uint32_t FreeSurfaceClone(HAL_CONTEXT*, HAL_SURFACE* surface) {
    if (!surface)
        return SURFACE_BAD_REQUEST;
    FreeTagged(surface->Clone);
    surface->Clone = nullptr;
    surface->ClonePending = 0;
    return SURFACE_OK;
}

uint32_t SetSurfaceClonePending(HAL_CONTEXT*, HAL_SURFACE* surface) {
    if (!surface)
        return SURFACE_BAD_REQUEST;
    surface->ClonePending = 1;
    return SURFACE_OK;
}

uint32_t ClearSurfaceClonePending(HAL_CONTEXT*, HAL_SURFACE* surface) {
    if (!surface)
        return SURFACE_BAD_REQUEST;
    surface->ClonePending = 0;
    return SURFACE_OK;
}

uint32_t HasSurfaceClone(HAL_CONTEXT*, HAL_SURFACE* surface) {
    return surface && surface->Clone ? 1 : 0;
}

// ---- operation history

void FreeSurfaceHistory(HAL_SURFACE* surface) {
    if (!surface || !surface->OperationHistory)
        return;
    // With a single record, Previous is the record itself, so the cut clears its own Next and the
    // loop ends after one pass.
    auto* first = static_cast<HISTORY_RECORD*>(surface->OperationHistory);
    // Break the ring, then free every record.
    first->Previous->Next = nullptr;
    for (HISTORY_RECORD* record = first; record;) {
        HISTORY_RECORD* next = record->Next;
        FreeTagged(record);
        record = next;
    }
    surface->OperationHistory = nullptr;
}

uint32_t SurfaceHistoryLength(const HAL_SURFACE* surface) {
    if (!surface || !surface->OperationHistory)
        return 0;
    const auto* first = static_cast<const HISTORY_RECORD*>(surface->OperationHistory);
    uint32_t count = 1;
    for (const HISTORY_RECORD* r = first->Next; r != first; r = r->Next)
        ++count;
    return count;
}

uint32_t RecordSurfaceOperation(HAL_CONTEXT*, HAL_SURFACE* surface, const RENDER_OP_DESC* descriptor) {
    if (!surface || !descriptor)
        return SURFACE_BAD_REQUEST;
    if (surface->Flags2 & SURFACE_FLAG2_HISTORY_ABANDONED)
        return SURFACE_OK;
    auto* first = static_cast<HISTORY_RECORD*>(surface->OperationHistory);
    if (first) {
        // The nth operation, from the second on, finds n - 2 here. Were the limit 10, the 13th
        // would find 11 and give up the whole ring.
        const uint32_t before = first->Count++;
        if (before > SURFACE_HISTORY_LIMIT) {
            // The history has grown past its bound: it is given up for this surface.
            FreeSurfaceHistory(surface);
            surface->Flags2 |= SURFACE_FLAG2_HISTORY_ABANDONED;
            return SURFACE_OK;
        }
    }
    void* block = nullptr;
    if (AllocTagged(sizeof(HISTORY_RECORD), TAG_SURFACE, &block) != HAL_OK)
        return SURFACE_NO_MEMORY;
    auto* record = static_cast<HISTORY_RECORD*>(block);
    record->Descriptor = *descriptor;
    if (descriptor->Rect) {
        // The record keeps its own copy of the rectangle and points at it.
        record->Rect = *descriptor->Rect;
        record->Descriptor.Rect = &record->Rect;
    }
    if (!first) {
        record->Count = 0;
        // A lone record points at itself both ways, which the append below and the ring walks rely
        // on.
        record->Previous = record->Next = record;
        surface->OperationHistory = record;
    } else {
        HISTORY_RECORD* last = first->Previous;
        // The record goes between the newest and the head. The head does not change, so a replay
        // from it runs oldest first.
        record->Previous = last;
        record->Next = first;
        last->Next = record;
        first->Previous = record;
    }
    return SURFACE_OK;
}

uint32_t ReplaySurfaceHistory(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface || !surface->OperationHistory)
        return 0;
    uint32_t replayed = 0;
    auto* first = static_cast<HISTORY_RECORD*>(surface->OperationHistory);
    HISTORY_RECORD* record = first;
    do { // the records form a ring from the oldest
        TrackSurfaceUse(hal, &record->Descriptor);
        ++replayed;
        record = record->Next;
    } while (record && record != first);
    // A replay uses the history up: a second call returns 0 unless new operations were recorded in
    // between.
    FreeSurfaceHistory(surface);
    return replayed;
}
