// The handle hash table, the handle-to-surface step and the legacy capability blocks.
#include "UserModeDX/ddi/handle_table.h"

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kHandleTableTag = TAG_GENERAL;

// Static storage, so the words of both blocks read as zero until something is written through the
// accessors at the end.
LEGACY_DEVICE_DESC_BLOCK g_legacyDeviceDesc;
LEGACY_EXTENDED_CAPS_BLOCK g_legacyExtendedCaps;

bool HandleTableIsPowerOfTwo(uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// The sum is 64-bit so that a large count cannot wrap before the caller checks it. The offset
// leaves out the one declared bucket: with 4-byte pointers, 512 buckets take 12 + 2048 = 2060
// bytes.
uint64_t TableBytes(uint32_t bucketCount) {
    return offsetof(HANDLE_HASH_TABLE, buckets) + uint64_t{bucketCount} * sizeof(HANDLE_HASH_ENTRY*);
}

// Returns a reference to the head pointer itself, so callers can relink the chain through it. With
// 512 buckets, keys 0x34 and 0x1234 both land in bucket 0x34.
HANDLE_HASH_ENTRY*& BucketOf(HANDLE_HASH_TABLE* table, uint32_t key) {
    // The bucket count is a power of two, so the remainder is the low bits.
    return table->buckets[key & (table->bucketCount - 1)];
}

} // namespace

uint32_t HandleTableCreate(HAL_CONTEXT* context, HANDLE_HASH_TABLE** out, uint32_t bucketCount, uint32_t entrySize) {
    if (!out)
        return 0;
    *out = nullptr;
    // An entry smaller than its header would have its key, value and link written past its end.
    if (!HandleTableIsPowerOfTwo(bucketCount) || entrySize < sizeof(HANDLE_HASH_ENTRY))
        return 0;
    uint64_t bytes = TableBytes(bucketCount);
    // The allocation size is 32-bit; without this check the cast below would cut a larger size
    // down to a block too small for its buckets.
    if (bytes > UINT32_MAX)
        return 0;
    void* block = nullptr;
    if (CtxAllocTagged(context, static_cast<uint32_t>(bytes), kHandleTableTag, &block) != HAL_OK)
        return 0;
    auto* table = static_cast<HANDLE_HASH_TABLE*>(block); // zero-filled: every bucket empty
    table->bucketCount = bucketCount;
    table->entrySize = entrySize;
    table->entryCount = 0;
    *out = table;
    return 1;
}

HANDLE_HASH_ENTRY* HandleTableLookup(HAL_CONTEXT* context, HANDLE_HASH_TABLE* table, uint32_t key, uint32_t insert) {
    if (!table)
        return nullptr;
    // Trails the walk as the address of the pointer that led to the current entry, so after a miss
    // it is the null pointer where a new entry belongs. Buckets are never resized and entries
    // never move, so a returned entry stays valid until it is removed or the table is destroyed.
    HANDLE_HASH_ENTRY** link = &BucketOf(table, key);
    for (HANDLE_HASH_ENTRY* entry = *link; entry; entry = entry->next) {
        if (entry->key == key)
            return entry;
        link = &entry->next;
    }
    if (!insert)
        return nullptr;
    void* block = nullptr;
    if (CtxAllocTagged(context, table->entrySize, kHandleTableTag, &block) != HAL_OK)
        return nullptr;
    auto* entry = static_cast<HANDLE_HASH_ENTRY*>(block);
    entry->key = key;
    entry->value = 0;
    entry->next = nullptr;
    *link = entry; // the end of the chain, or the head of an empty one
    ++table->entryCount;
    return entry;
}

uint32_t HandleTableRemove(HAL_CONTEXT* context, HANDLE_HASH_TABLE* table, uint32_t key) {
    if (!table)
        return 0;
    // Working on the pointer to the entry unlinks a head and a later entry in the same way.
    // Insertion happens only after a miss, so a key has at most one entry and the first match ends
    // the search.
    for (HANDLE_HASH_ENTRY** link = &BucketOf(table, key); *link; link = &(*link)->next) {
        HANDLE_HASH_ENTRY* entry = *link;
        if (entry->key != key)
            continue;
        *link = entry->next;
        CtxFreeTagged(context, entry);
        --table->entryCount;
        return 1;
    }
    return 0;
}

uint32_t HandleTableDestroy(HAL_CONTEXT* context, HANDLE_HASH_TABLE* table) {
    if (!table)
        return 0;
    if (table->entryCount != 0) {
        for (uint32_t b = 0; b < table->bucketCount; ++b) {
            HANDLE_HASH_ENTRY* entry = table->buckets[b];
            while (entry) {
                // Read before the free, since the link lives inside the entry.
                HANDLE_HASH_ENTRY* next = entry->next;
                CtxFreeTagged(context, entry);
                entry = next;
            }
            table->buckets[b] = nullptr;
        }
        table->entryCount = 0;
    }
    CtxFreeTagged(context, table);
    return 1;
}

HAL_SURFACE* SurfaceFromHandle(void*, HAL_SURFACE* handle) {
    return handle;
}

LEGACY_DEVICE_DESC_BLOCK* LegacyDeviceDescBlock() {
    return &g_legacyDeviceDesc;
}

LEGACY_EXTENDED_CAPS_BLOCK* LegacyExtendedCapsBlock() {
    return &g_legacyExtendedCaps;
}
