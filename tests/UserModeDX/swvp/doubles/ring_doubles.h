// The video memory, pool blocks and sync record the vertex ring is made of: memory requests above a size limit
// fail (each size asked is recorded), pool blocks of the ring's kind come from the test's own heap, and a sync
// record whose issue counts up and whose every query lets the GPU complete one more fence (or none, to stand for
// a GPU that never finishes). Every other pool kind reaches the real service.
#pragma once

#include <cstdint>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace ring_doubles {

struct STATE {
    uint32_t memoryLimit = 0xFFFFFFFF;   // requests above it fail
    std::vector<uint32_t> sizesAsked;    // bytes of every memory request
    std::vector<uint32_t> segmentsAsked; // their segment kinds
    uint32_t liveMemory = 0, livePoolBlocks = 0, liveFences = 0;
    bool failFence = false;
    bool gpuStalled = false; // queries complete nothing
    uint32_t queries = 0;
    SYNC_RECORD fence{};
};
STATE& State();
void Reset();

} // namespace ring_doubles
