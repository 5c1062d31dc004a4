// The mapped ranges of an adapter: buffers' video memory translated into a process for the legacy lock forms
// that name a process mapping (a handle) instead of taking the runtime's allocation lock. The list belongs to
// the adapter and is shared by all of its devices; nodes are found by their mapped address (the handle), by
// owner id and buffer address, or by owner alone, and are counted while more than one lock shares them.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_lock.h"

namespace {

MAPPED_RANGE** Head(HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? &hal->HwAdapter->Mapping.Ranges : nullptr;
}

template <typename Match> MAPPED_RANGE* FindFirst(HAL_CONTEXT* hal, Match match) {
    MAPPED_RANGE** head = Head(hal);
    for (MAPPED_RANGE* node = head ? *head : nullptr; node; node = node->Next)
        if (match(*node))
            return node;
    return nullptr;
}

// Unlinks the node from the list; false when it is not on it.
bool Unlink(HAL_CONTEXT* hal, MAPPED_RANGE* node) {
    MAPPED_RANGE** head = Head(hal);
    for (MAPPED_RANGE** at = head; at && *at; at = &(*at)->Next) {
        if (*at == node) {
            *at = node->Next;
            node->Next = nullptr;
            return true;
        }
    }
    return false;
}

} // namespace

MAPPED_RANGE* FindMappedRangeByHandle(HAL_CONTEXT* hal, uintptr_t handle, uint32_t skipKind8) {
    if (handle == 0)
        return nullptr;
    return FindFirst(hal, [&](const MAPPED_RANGE& n) {
        return reinterpret_cast<uintptr_t>(n.MappedAddress) == handle && !n.Released &&
               !(skipKind8 && n.Kind == HAL_CONTEXT_KIND_SHARED);
    });
}

MAPPED_RANGE* FindMappedRange(HAL_CONTEXT* hal, uint32_t owner, uintptr_t address) {
    return FindFirst(
        hal, [&](const MAPPED_RANGE& n) { return n.OwnerId == owner && n.AlignedAddress == address && !n.Released; });
}

MAPPED_RANGE* FindMappedRangeByOwner(HAL_CONTEXT* hal, uint32_t owner) {
    return FindFirst(hal, [&](const MAPPED_RANGE& n) { return n.OwnerId == owner; });
}

MAPPED_RANGE* FindMappedRangeByKey(HAL_CONTEXT* hal, uint32_t owner, uintptr_t key) {
    return FindFirst(hal, [&](const MAPPED_RANGE& n) {
        return n.OwnerId == owner && reinterpret_cast<uintptr_t>(n.MappedAddress) == key;
    });
}

uint32_t InsertMappedRange(HAL_CONTEXT* hal, MAPPED_RANGE* node) {
    MAPPED_RANGE** head = Head(hal);
    if (!head || !node)
        return HAL_NOTHING_TO_DO;
    node->Next = *head;
    *head = node;
    return HAL_OK;
}

uint32_t RemoveMappedRange(HAL_CONTEXT* hal, MAPPED_RANGE* node) {
    if (!node)
        return HAL_NOTHING_TO_DO;
    if (node->RefCount > 1)
        return HAL_HW_FAILED; // another lock still uses it
    if (!Unlink(hal, node))
        return HAL_NOTHING_TO_DO;
    FreeTagged(node);
    return HAL_OK;
}

uint32_t ReleaseOwnerMappedRanges(HAL_CONTEXT* hal, uint32_t owner, void* argument) {
    MAPPED_RANGE** head = Head(hal);
    uint32_t released = 0;
    for (MAPPED_RANGE** at = head; at && *at;) {
        MAPPED_RANGE* node = *at;
        if (node->OwnerId != owner || node->RefCount > 1) {
            at = &node->Next;
            continue;
        }
        TRANSLATE_REQUEST request{argument, node->MappedAddress, node->Size, nullptr};
        if (ReleaseTranslation(hal, &request) != HAL_OK) {
            // The process may still see the range: the node stays, marked, so that it is never handed out
            // again, and the next release tries once more.
            node->Released = 1;
            at = &node->Next;
            continue;
        }
        *at = node->Next;
        FreeTagged(node);
        ++released;
    }
    return released;
}

uint32_t MapBufferRange(HAL_CONTEXT* hal, HAL_SURFACE* s, MAPPED_RANGE** out) {
    *out = nullptr;
    const HW_ADAPTER* adapter = hal ? hal->HwAdapter : nullptr;
    if (!adapter)
        return HAL_NOTHING_TO_DO;
    const uint32_t owner = GetOwnerId(hal);
    if (MAPPED_RANGE* node = FindMappedRange(hal, owner, s->AlignedAddress)) {
        ++node->RefCount;
        *out = node;
        return HAL_OK;
    }
    const HW_MAPPING_STATE& mapping = adapter->Mapping;
    if (s->AlignedAddress < mapping.SegmentBase)
        return HAL_NOTHING_TO_DO; // not a range of the segment
    void* block = nullptr;
    if (AllocTagged(sizeof(MAPPED_RANGE), TAG_SURFACE, &block) != HAL_OK || !block)
        return HAL_NO_MEMORY;
    auto* node = static_cast<MAPPED_RANGE*>(block);
    TRANSLATE_REQUEST request{nullptr,
                              reinterpret_cast<void*>(mapping.MappingBase + (s->AlignedAddress - mapping.SegmentBase)),
                              s->Size, nullptr};
    if (TranslateAddress(hal, &request) != HAL_OK || !request.TranslatedAddress) {
        FreeTagged(node);
        return HAL_NOTHING_TO_DO;
    }
    node->MappedAddress = request.TranslatedAddress;
    node->AlignedAddress = s->AlignedAddress;
    node->Size = s->Size;
    node->OwnerId = owner;
    node->RefCount = 1;
    node->Kind = hal->Kind;
    InsertMappedRange(hal, node);
    *out = node;
    return HAL_OK;
}

void UnmapBufferRange(HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    if (MAPPED_RANGE* node = FindMappedRange(hal, GetOwnerId(hal), s->AlignedAddress))
        if (node->RefCount != 0)
            --node->RefCount;
}
