// The process-wide queue of allocation records whose release waits for their owner: a record is queued with
// the owner id of the devices that may release it, and a device of that owner later frees every record queued
// for it, each by the pool its memory came from.
#include <cstring>

#include "UserModeDX/surface/surface_resource.h"
#include "platform/win32/win32.h"

namespace {

// One queued release ("DTz "): a copy of the allocation record and the owner id it waits for.
struct QUEUED_RELEASE {
    VIDMEM_ALLOCATION Record;
    uint32_t Owner;
    QUEUED_RELEASE* Next;
};

struct ReleaseQueue {
    CRITICAL_SECTION Lock{};
    QUEUED_RELEASE* Head = nullptr;
    QUEUED_RELEASE* Tail = nullptr;
    ReleaseQueue() { InitializeCriticalSection(&Lock); }
    ~ReleaseQueue() { DeleteCriticalSection(&Lock); }
    ReleaseQueue(const ReleaseQueue&) = delete;
    ReleaseQueue& operator=(const ReleaseQueue&) = delete;
};

ReleaseQueue& Queue() {
    static ReleaseQueue queue;
    return queue;
}

// A record whose first address is a block of the private heap (runtime records hold the runtime marker).
bool HoldsBlock(const VIDMEM_ALLOCATION& record) {
    return record.AddressA != 0 && record.AddressA != VIDMEM_ADDRESS_RUNTIME;
}

void ReleaseRecord(HAL_CONTEXT* hal, VIDMEM_ALLOCATION* record) {
    if (record->Pool == SURFACE_POOL_DRIVER_SYSTEM) {
        if (HoldsBlock(*record))
            FreeZeroedBuffer(reinterpret_cast<void*>(record->AddressA));
    } else if (record->Pool == SURFACE_POOL_SYSTEM && HoldsBlock(*record)) {
        FreeTagged(reinterpret_cast<void*>(record->AddressA));
    } else {
        FreeVideoMemory(hal, record);
    }
}

} // namespace

uint32_t QueueAllocationRelease(const VIDMEM_ALLOCATION* record, uint32_t owner) {
    if (!record)
        return HAL_NOTHING_TO_DO;
    void* block = nullptr;
    if (AllocTagged(sizeof(QUEUED_RELEASE), TAG_GENERAL, &block) != HAL_OK || !block)
        return HAL_NO_MEMORY;
    auto* node = static_cast<QUEUED_RELEASE*>(block);
    std::memcpy(&node->Record, record, sizeof node->Record);
    node->Owner = owner;
    node->Next = nullptr;
    ReleaseQueue& queue = Queue();
    EnterCriticalSection(&queue.Lock);
    if (queue.Tail)
        queue.Tail->Next = node;
    else
        queue.Head = node;
    queue.Tail = node;
    LeaveCriticalSection(&queue.Lock);
    return HAL_OK;
}

uint32_t ReleaseQueuedAllocations(HAL_CONTEXT* hal) {
    const uint32_t owner = GetOwnerId(hal);
    ReleaseQueue& queue = Queue();
    // The owner's nodes leave the queue under the lock; their memory is released after it.
    QUEUED_RELEASE* mine = nullptr;
    QUEUED_RELEASE** mineTail = &mine;
    EnterCriticalSection(&queue.Lock);
    QUEUED_RELEASE* previous = nullptr;
    for (QUEUED_RELEASE* node = queue.Head; node;) {
        QUEUED_RELEASE* next = node->Next;
        if (node->Owner == owner) {
            if (previous)
                previous->Next = next;
            else
                queue.Head = next;
            if (queue.Tail == node)
                queue.Tail = previous;
            node->Next = nullptr;
            *mineTail = node;
            mineTail = &node->Next;
        } else {
            previous = node;
        }
        node = next;
    }
    LeaveCriticalSection(&queue.Lock);
    uint32_t released = 0;
    for (QUEUED_RELEASE* node = mine; node;) {
        QUEUED_RELEASE* next = node->Next;
        ReleaseRecord(hal, &node->Record);
        FreeTagged(node);
        ++released;
        node = next;
    }
    return released;
}

uint32_t QueuedAllocationCount() {
    ReleaseQueue& queue = Queue();
    EnterCriticalSection(&queue.Lock);
    uint32_t count = 0;
    for (const QUEUED_RELEASE* node = queue.Head; node; node = node->Next)
        ++count;
    LeaveCriticalSection(&queue.Lock);
    return count;
}

void ResetAllocationReleaseQueue() {
    ReleaseQueue& queue = Queue();
    EnterCriticalSection(&queue.Lock);
    QUEUED_RELEASE* node = queue.Head;
    queue.Head = queue.Tail = nullptr;
    LeaveCriticalSection(&queue.Lock);
    while (node) {
        QUEUED_RELEASE* next = node->Next;
        FreeTagged(node);
        node = next;
    }
}
