// A sync record: one slot of the fence page, through which the driver learns how far the GPU has executed
// its command stream. The hardware adapter object keeps a pool of SYNC_RECORD_POOL_SIZE of them; the
// record at position s owns fence slot s.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t SYNC_RECORD_MARKER = 0xEEEEEEEE; // any other value: the record counts as done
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
