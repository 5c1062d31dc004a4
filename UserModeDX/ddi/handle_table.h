// The chained hash table keyed by a 32-bit handle that holds the shader and declaration handles of a device,
// the handle-to-surface step of the device-state handlers, and the two static legacy capability blocks.
#pragma once

#include <cstddef>
#include <cstdint>

struct HAL_CONTEXT;
struct HAL_SURFACE;

// The start of every entry; an entry is entrySize bytes, zero-filled when made, and the caller's words follow.
struct HANDLE_HASH_ENTRY {
    uint32_t key;
    uint32_t value; // 0 when made
    HANDLE_HASH_ENTRY* next;
};
static_assert(sizeof(void*) != 4 || sizeof(HANDLE_HASH_ENTRY) == 12);

struct HANDLE_HASH_TABLE {
    uint32_t bucketCount; // a non-zero power of two
    uint32_t entrySize;   // bytes per entry, at least sizeof(HANDLE_HASH_ENTRY)
    uint32_t entryCount;
    HANDLE_HASH_ENTRY* buckets[1]; // bucketCount heads; the table is allocated for all of them
};
static_assert(sizeof(void*) != 4 || offsetof(HANDLE_HASH_TABLE, buckets) == 12);

inline constexpr uint32_t HANDLE_TABLE_BUCKETS = 512; // what the shader and declaration handlers use

// 1 with the new, empty table in *out; 0 (nothing made, *out null) for a bucket count that is 0 or not a power
// of two, an entry size below the entry's header, or an exhausted heap.
uint32_t HandleTableCreate(HAL_CONTEXT* context, HANDLE_HASH_TABLE** out, uint32_t bucketCount, uint32_t entrySize);
// The entry of the key; when there is none and insert is non-zero, a new zero-filled entry appended at the end
// of its chain. Null for a null table, a missing key without insert, or an exhausted heap.
HANDLE_HASH_ENTRY* HandleTableLookup(HAL_CONTEXT* context, HANDLE_HASH_TABLE* table, uint32_t key, uint32_t insert);
// 1 when the key's entry was unlinked and freed; 0 when there is none (also for a null table).
uint32_t HandleTableRemove(HAL_CONTEXT* context, HANDLE_HASH_TABLE* table, uint32_t key);
// Frees every entry and the table; 1, or 0 for a null table.
uint32_t HandleTableDestroy(HAL_CONTEXT* context, HANDLE_HASH_TABLE* table);

// A surface handle of the device state is the surface pointer itself.
HAL_SURFACE* SurfaceFromHandle(void* state, HAL_SURFACE* handle);

// The two static legacy capability blocks that the capability code fills from the engine limits block: the
// 172-byte legacy hardware device description and the 116-byte legacy extended-caps block. Process-wide.
inline constexpr uint32_t LEGACY_DEVICE_DESC_BYTES = 172;
inline constexpr uint32_t LEGACY_EXTENDED_CAPS_BYTES = 116;
struct LEGACY_DEVICE_DESC_BLOCK {
    uint32_t words[LEGACY_DEVICE_DESC_BYTES / 4];
};
struct LEGACY_EXTENDED_CAPS_BLOCK {
    uint32_t words[LEGACY_EXTENDED_CAPS_BYTES / 4];
};
static_assert(sizeof(LEGACY_DEVICE_DESC_BLOCK) == 172);
static_assert(sizeof(LEGACY_EXTENDED_CAPS_BLOCK) == 116);
LEGACY_DEVICE_DESC_BLOCK* LegacyDeviceDescBlock();
LEGACY_EXTENDED_CAPS_BLOCK* LegacyExtendedCapsBlock();
