// The resource engine's surface bit set: one bit per surface id, grown in steps of 64 words.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/hal_surface.h"

namespace {
// Keeps a mark per id in an array of 32-bit words owned by the engine, where id / 32 picks the
// word and id % 32 the bit. Only SetSurfaceBit enlarges the array; the other functions work within
// the present capacity. WrittenSetCapacity counts bits, not words.
inline constexpr uint32_t kGrowthWords = 64;
}

uint32_t SetSurfaceBit(RESOURCE_ENGINE* engine, uint32_t bit) {
    if (!engine)
        return HAL_NOTHING_TO_DO;
    if (bit >= engine->WrittenSetCapacity) {
        // Adds whole steps past the present size: with 2048 bits held, bit 5000 needs (156 - 64) /
        // 64 + 1 = 2 steps, so 128 more words and 6144 bits in all.
        const uint32_t added = ((bit / 32 - engine->WrittenSetCapacity / 32) / kGrowthWords + 1) * kGrowthWords;
        uint32_t words = engine->WrittenSetCapacity / 32;
        // The bit count must stay a 32-bit number.
        if (static_cast<uint64_t>(words) + added > UINT32_MAX / 32)
            return HAL_NO_MEMORY;
        void* array = engine->WrittenSetWords;
        if (GrowArray(&array, &words, added, sizeof(uint32_t)) != HAL_OK)
            return HAL_NO_MEMORY;
        engine->WrittenSetWords = static_cast<uint32_t*>(array);
        engine->WrittenSetCapacity = words * 32;
    }
    engine->WrittenSetWords[bit / 32] |= 1u << (bit % 32);
    return HAL_OK;
}

// An id beyond the capacity was never set, so it reads as false.
bool TestSurfaceBit(const RESOURCE_ENGINE* engine, uint32_t bit) {
    if (!engine || !engine->WrittenSetWords || bit >= engine->WrittenSetCapacity)
        return false;
    return (engine->WrittenSetWords[bit / 32] >> (bit % 32)) & 1;
}

uint32_t ClearSurfaceBit(RESOURCE_ENGINE* engine, uint32_t bit) {
    if (!engine || !engine->WrittenSetWords || bit >= engine->WrittenSetCapacity)
        return HAL_FAILED;
    engine->WrittenSetWords[bit / 32] &= ~(1u << (bit % 32));
    return HAL_OK;
}

uint32_t ClearSurfaceBitSet(RESOURCE_ENGINE* engine) {
    if (!engine || !engine->WrittenSetWords)
        return HAL_NOTHING_TO_DO;
    // Array and capacity stay for reuse.
    std::memset(engine->WrittenSetWords, 0, (engine->WrittenSetCapacity + 7) / 8);
    return HAL_OK;
}
