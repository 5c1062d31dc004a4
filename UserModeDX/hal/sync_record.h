// A sync record: one slot of the fence page, through which the driver learns how far the GPU has executed
// its command stream. The hardware adapter object keeps a pool of SYNC_RECORD_POOL_SIZE of them; the
// record at position s owns fence slot s.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t SYNC_RECORD_MARKER = 0xEEEEEEEE; // any other value: the record counts as done
inline constexpr uint32_t SYNC_COUNTER_ALL_ONES = 0xFFFFFFFF;
inline constexpr uint32_t SYNC_RECORD_POOL_SIZE = 1024;

struct SYNC_RECORD {
    uint32_t Marker;
    uint32_t Reserved1;
    uint32_t Reserved2; // 0
    uint32_t SlotIndex; // fence-page slot; equals the position in the pool
    uint32_t IssuedCounter;
    uint32_t Reserved5;
    uint32_t CompletedValue;
    uint32_t Reserved7[5];
    uint32_t Target; // the value a query waits for
    uint32_t Reserved13;
    uint32_t Done;        // 1 when the last query found the target reached
    uint32_t ReleaseWord; // cleared at creation and destruction
    uint32_t GpuMask;     // GPUs the last issue addressed
    uint32_t Reserved17;
    uint32_t OwnMaskFlag; // nonzero: issue with the current 3D context's GPU mask
    uint32_t Reserved19;
};
static_assert(sizeof(SYNC_RECORD) == 80);
static_assert(offsetof(SYNC_RECORD, SlotIndex) == 12);
static_assert(offsetof(SYNC_RECORD, CompletedValue) == 24);
static_assert(offsetof(SYNC_RECORD, Target) == 48);
static_assert(offsetof(SYNC_RECORD, Done) == 56);
static_assert(offsetof(SYNC_RECORD, OwnMaskFlag) == 72);

// Puts every record of a pool into its initial state: marker, slot index = position, all other words 0.
void ResetSyncRecordPool(SYNC_RECORD* records, uint32_t count);

// ---- the fence packet and the escape
struct HAL_CONTEXT;
struct ESCAPE_FENCE_REQUEST;

inline constexpr uint32_t SYNC_FENCE_PACKET = 0x30000000; // | slot index, then the value
inline constexpr uint32_t SYNC_FENCE_PACKET_DWORDS = 2;
inline constexpr uint32_t SYNC_FENCE_PACKET_CLASS = 4;
inline constexpr uint32_t SYNC_FENCE_SLOT_BYTES = 16;
inline constexpr uint32_t SYNC_FENCE_VALUE_OFFSET = 12; // the value word inside a slot
inline constexpr uint32_t SYNC_FENCE_PAGE_BYTES = 0x4000;
inline constexpr uint32_t SYNC_MINIPORT_SLOT = 1;   // the miniport's own slot
inline constexpr uint32_t SYNC_FIRST_FREE_SLOT = 2; // the first slot the escape hands out
inline constexpr uint32_t SYNC_WAIT_MAX_POLLS = 0x10000;

// Sends a fence request through pfnEscapeCb with the context's runtime adapter handle (hDevice null, flags 0,
// the request as private data of its own size); the answer is in the request's result word. The callback's
// result, E_FAIL when the runtime gave no escape callback.
int32_t CallEscapeCb(HAL_CONTEXT* context, ESCAPE_FENCE_REQUEST* request);

// Slots 13 to 16 of the runtime-submission adapter operations.
// 0; 3 when the page cannot be mapped or no slot is allocated; 5 without a runtime adapter handle.
uint32_t CreateSyncRecord(HAL_CONTEXT* context, SYNC_RECORD** out);
void DestroySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);
// Appends the fence packet with the next value; it reaches the GPU with the next kickoff.
void IssueSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);
// Compares the slot's value with the target on every GPU of the record's mask; the answer is in Done and
// CompletedValue.
void QuerySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);

// Sets the record's issued counter and the word after it to all ones, so that its next issue writes the value
// 0 (the counter wraps). Nothing in the driver calls it; a null record is ignored.
void SaturateSyncRecordCounter(SYNC_RECORD* record);

// Kicks the buffer off and polls until the record is done: 0, or 5 with Done 0 once SYNC_WAIT_MAX_POLLS
// queries found it pending.
uint32_t HwWaitSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);

// The wrap-aware completion test: 1 when the GPU's observed value has reached target, given that the last
// value issued for the slot is counter.
uint32_t SyncTargetReached(uint32_t counter, uint32_t target, uint32_t observed);
// The completed value after one more GPU observed `observed`: the least advanced value of the GPUs seen so far.
uint32_t SyncLeastCompleted(uint32_t counter, uint32_t completed, uint32_t observed);

// ---- engine progress and synchronisation packets of an adapter that renders with several GPUs
inline constexpr uint32_t SYNC_PROGRESS_WRITE_BITS = 0x3;
inline constexpr uint32_t SYNC_SEMAPHORE_WAIT = 0xA000000C; // holds the engine until the semaphore reaches it
inline constexpr uint32_t SYNC_SEMAPHORE_OFFSET = 0x8404;   // a GPU's semaphore location in its window
inline constexpr uint32_t SYNC_PROGRESS_WRITE_DWORDS = 4;
inline constexpr uint32_t SYNC_SEMAPHORE_WAIT_DWORDS = 3;
inline constexpr uint32_t SYNC_PROGRESS_PACKET_CLASS = 1;
inline constexpr uint32_t SYNC_TARGET_GPU0 = 0; // signal: GPU 0 signals GPU 1; wait: GPU 1 waits
inline constexpr uint32_t SYNC_TARGET_GPU1 = 1; // signal: GPU 1 signals GPU 0; wait: GPU 0 waits
inline constexpr uint32_t SYNC_TARGET_BOTH = 2; // signal: both, GPU 0 first

// The argument of EmitEngineSyncPacket (state/sync_packets_services.h).
struct SYNC_REQUEST {
    uint32_t Value;
    uint32_t Signal; // non-zero: the signal form; 0: the wait form
    uint32_t Target; // SYNC_TARGET_*
};
static_assert(sizeof(SYNC_REQUEST) == 12);
