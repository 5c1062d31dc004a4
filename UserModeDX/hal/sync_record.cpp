// Sync records over the fence page: creation maps the page once per hardware context and takes a slot from
// the miniport through the escape, issuing appends the fence packet, querying compares the slot's value with
// the record's target with wrap-around.
//
// The escape's answers come from outside the driver: a mapping of 0 or a failed call is a failure, and a slot
// index outside 2 to 1023 is refused before it indexes the pool or the page. Only the value word of the new
// slot is ever written, at creation. One fence page exists per adapter; every GPU's table entry names it.
#include "UserModeDX/hal/sync_record.h"

#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/runtime_callbacks_services.h"
#include "shared/escape_records.h"

namespace {

bool SlotInRange(uintptr_t slot) {
    return slot >= SYNC_FIRST_FREE_SLOT && slot < SYNC_RECORD_POOL_SIZE;
}

uint32_t SyncRecordGpuCountOf(const HW_ADAPTER* adapter) {
    uint32_t n = adapter->GpuCount != 0 ? adapter->GpuCount : 1;
    return n < HW_MAX_GPUS ? n : HW_MAX_GPUS;
}

volatile uint32_t* SlotValue(const HW_ADAPTER* adapter, uint32_t gpu, uint32_t slot) {
    const HW_FENCE_PAGE_ENTRY& entry = adapter->FencePageTable[gpu];
    if (!entry.Page)
        return nullptr;
    return reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(entry.Page) + slot * SYNC_FENCE_SLOT_BYTES +
                                                SYNC_FENCE_VALUE_OFFSET);
}

HRESULT Escape(HAL_CONTEXT* context, uint32_t operation, uint32_t argument, uintptr_t* result) {
    ESCAPE_FENCE_REQUEST request{FENCE_ESCAPE_PAGE, operation, argument, 0};
    HRESULT hr = CallEscapeCb(context, &request);
    if (result)
        *result = request.Result;
    return hr;
}

// Maps the fence page on the context's first use; false when the escape fails or answers 0.
bool MapFencePage(HAL_CONTEXT* context, HW_ADAPTER* adapter) {
    if (context->FencePage)
        return true;
    uintptr_t address = 0;
    if (Escape(context, FENCE_PAGE_MAP, 0, &address) < 0 || address == 0)
        return false;
    context->FencePage = reinterpret_cast<void*>(address);
    for (uint32_t n = 0; n < SyncRecordGpuCountOf(adapter); ++n) {
        adapter->FencePageTable[n].Page = context->FencePage;
        adapter->FencePageTable[n].SlotValue =
            reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(context->FencePage) + SYNC_FENCE_VALUE_OFFSET);
    }
    return true;
}

} // namespace

int32_t CallEscapeCb(HAL_CONTEXT* context, ESCAPE_FENCE_REQUEST* request) {
    D3DDDICB_ESCAPE escape{};
    escape.hDevice = nullptr;
    escape.pPrivateDriverData = request;
    escape.PrivateDriverDataSize = sizeof(ESCAPE_FENCE_REQUEST);
    return RuntimeEscapeCb(context, &escape);
}

uint32_t SyncTargetReached(uint32_t counter, uint32_t target, uint32_t observed) {
    bool pending =
        observed <= counter ? (observed < target && target <= counter) : (target > observed || target <= counter);
    return pending ? 0 : 1;
}

uint32_t SyncLeastCompleted(uint32_t counter, uint32_t completed, uint32_t observed) {
    if (observed <= counter)
        return completed <= counter && observed < completed ? observed : completed;
    return completed <= counter || observed < completed ? observed : completed;
}

uint32_t CreateSyncRecord(HAL_CONTEXT* context, SYNC_RECORD** out) {
    if (!context || !context->RuntimeAdapter)
        return HAL_NOT_AVAILABLE;
    HW_ADAPTER* adapter = context->HwAdapter;
    if (!adapter || !adapter->SyncRecords || !adapter->FencePageTable || !out)
        return HAL_NO_MEMORY;
    if (!MapFencePage(context, adapter))
        return HAL_NO_MEMORY;
    uintptr_t slot = 0;
    if (Escape(context, FENCE_SLOT_ALLOCATE, 0, &slot) < 0 || !SlotInRange(slot))
        return HAL_NO_MEMORY;
    const uint32_t s = static_cast<uint32_t>(slot);
    SYNC_RECORD* record = &adapter->SyncRecords[s];
    *out = record;
    for (uint32_t n = 0; n < SyncRecordGpuCountOf(adapter); ++n)
        if (volatile uint32_t* value = SlotValue(adapter, n, s))
            *value = 0;
    record->IssuedCounter = 0;
    record->Target = 0;
    record->ReleaseWord = 0;
    return HAL_OK;
}

void DestroySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    if (!context || !context->RuntimeAdapter || !record || record->Marker != SYNC_RECORD_MARKER)
        return;
    if (SlotInRange(record->SlotIndex))
        Escape(context, FENCE_SLOT_FREE, record->SlotIndex, nullptr);
    record->ReleaseWord = 0;
    record->CompletedValue = 0;
    record->IssuedCounter = 0;
}

void IssueSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    if (!context || !record)
        return;
    CONTEXT_3D* current = context->Current3D;
    const bool ownMask = record->OwnMaskFlag != 0;
    if (ownMask && current)
        record->GpuMask = HalContext3DGpuMask(current);
    if (record->Marker != SYNC_RECORD_MARKER)
        return;
    HW_ADAPTER* adapter = context->HwAdapter;
    const uint32_t slot = record->SlotIndex;
    // Slot 0 is the miniport's and never carries a record's fence; an index past the pool is refused.
    if (!adapter || !adapter->SyncRecords || slot == 0 || slot >= SYNC_RECORD_POOL_SIZE)
        return;

    SYNC_RECORD* counterRecord = slot == SYNC_MINIPORT_SLOT ? &adapter->SyncRecords[SYNC_MINIPORT_SLOT] : record;
    const uint32_t oldCounter = counterRecord->IssuedCounter;
    const uint32_t oldTarget = record->Target;
    const uint32_t oldRecordCounter = record->IssuedCounter;
    counterRecord->IssuedCounter += 1;
    const uint32_t value = counterRecord->IssuedCounter;
    record->IssuedCounter = value;
    if (slot != SYNC_MINIPORT_SLOT)
        record->Target = value;

    uint32_t savedMask = 0;
    if (!ownMask && current) {
        savedMask = HalContext3DGpuMask(current);
        HalSetGpuMask(context, adapter->GpuMask);
    }
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{SYNC_FENCE_PACKET_DWORDS, SYNC_FENCE_PACKET_CLASS, &at, 0};
    if (CmdBufReserve(context, &request) == HAL_OK && at) {
        at[0] = SYNC_FENCE_PACKET | slot;
        at[1] = value;
        const uint32_t n = SYNC_FENCE_PACKET_DWORDS;
        CmdBufCommit(context, &n);
    } else {
        // No packet went out: a target that nothing will ever write must not be waited for.
        counterRecord->IssuedCounter = oldCounter;
        record->IssuedCounter = oldRecordCounter;
        record->Target = oldTarget;
    }
    if (!ownMask) {
        if (current)
            HalSetGpuMask(context, savedMask);
        record->GpuMask = adapter->GpuMask;
    }
}

void QuerySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    if (!record)
        return;
    if (record->Marker != SYNC_RECORD_MARKER) {
        record->Done = 1;
        return;
    }
    HW_ADAPTER* adapter = context ? context->HwAdapter : nullptr;
    if (!adapter)
        return;
    if (adapter->MultiGpuWait.Pending)
        CmdBufKickoffChecked(context);
    const uint32_t slot = record->SlotIndex;
    uint32_t done = 1;
    uint32_t completed = record->IssuedCounter;
    // Without a page or a slot of the pool there is nothing the GPU could write: the record counts as done.
    if (adapter->SyncRecords && adapter->FencePageTable && context->FencePage && slot < SYNC_RECORD_POOL_SIZE) {
        const uint32_t mask = record->GpuMask != 0 ? record->GpuMask : adapter->GpuMask;
        const uint32_t counter = adapter->SyncRecords[slot].IssuedCounter;
        for (uint32_t n = 0; n < SyncRecordGpuCountOf(adapter); ++n) {
            if (!(mask & (1u << n)))
                continue;
            volatile uint32_t* value = SlotValue(adapter, n, slot);
            if (!value)
                continue;
            const uint32_t observed = *value;
            if (!SyncTargetReached(counter, record->Target, observed))
                done = 0;
            completed = SyncLeastCompleted(counter, completed, observed);
        }
    }
    record->CompletedValue = completed;
    record->Done = done;
}

void SaturateSyncRecordCounter(SYNC_RECORD* record) {
    if (!record)
        return;
    record->IssuedCounter = SYNC_COUNTER_ALL_ONES;
    record->Reserved5 = SYNC_COUNTER_ALL_ONES;
}

uint32_t HwWaitSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    if (!record)
        return HAL_OK;
    if (record->Marker != SYNC_RECORD_MARKER) {
        record->Done = 1;
        return HAL_OK;
    }
    record->Done = 0;
    CmdBufKickoff(context);
    for (uint32_t poll = 0; poll < SYNC_WAIT_MAX_POLLS && !record->Done; ++poll) {
        HwWaitEngine(context, 7);
        if (record->Marker != SYNC_RECORD_MARKER) {
            record->Done = 1;
            break;
        }
        HwQuerySyncRecord(context, record);
    }
    return record->Done ? HAL_OK : HAL_NOT_AVAILABLE;
}
