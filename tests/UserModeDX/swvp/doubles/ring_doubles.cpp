/*
 * Stands in for the video-memory, pool-block and sync-record services with heap blocks and
 * counters, so that a test can see what was requested and what is still live. Both kinds of memory
 * share one map keyed by block address, and the limits, failure switches and counters share one
 * STATE, which Reset returns to its defaults. Pool requests of another kind pass through to the
 * real functions.
 */
#include "tests/UserModeDX/swvp/doubles/ring_doubles.h"

#include <cstring>
#include <map>
#include <memory>

#include "UserModeDX/surface/surface_services.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(AllocPoolBlock);
ORX_REAL_DECLARE(FreePoolBlock);

namespace ring_doubles {
namespace {
constexpr uint32_t kRingPoolKind = 15;
std::map<uintptr_t, std::unique_ptr<uint8_t[]>>& Blocks() {
    static std::map<uintptr_t, std::unique_ptr<uint8_t[]>> blocks;
    return blocks;
}
} // namespace

STATE& State() {
    static STATE s;
    return s;
}
void Reset() {
    State() = STATE{};
    Blocks().clear();
}

} // namespace ring_doubles

using ring_doubles::Blocks;
using ring_doubles::State;

uint32_t CreateVideoMemory(HAL_CONTEXT*, UMD_ALLOCATION_DATA* request) {
    State().sizesAsked.push_back(request->Size);
    State().segmentsAsked.push_back(request->SegmentKind);
    if (request->Size > State().memoryLimit)
        return 5;
    // The 16 spare bytes keep the rounded CPU address and its full size inside the block. AddressA
    // stays unrounded, as it is the key for freeing.
    auto block = std::make_unique<uint8_t[]>(request->Size + 16);
    const uintptr_t address = reinterpret_cast<uintptr_t>(block.get());
    *request->Allocation = VIDMEM_ALLOCATION{};
    request->Allocation->AddressA = request->Allocation->AddressB = address;
    request->Allocation->Size = request->Size;
    request->CpuAddress = (address + 15) & ~uintptr_t{15};
    Blocks()[address] = std::move(block);
    ++State().liveMemory;
    return 0;
}
uint32_t FreeVideoMemory(HAL_CONTEXT*, VIDMEM_ALLOCATION* record) {
    // An unknown or already freed address erases nothing and leaves the count alone.
    if (record && Blocks().erase(record->AddressA) != 0)
        --State().liveMemory;
    return 0;
}
uint32_t AllocPoolBlock(HAL_CONTEXT* hal, POOL_BLOCK_REQUEST* request) {
    if (request->PoolKind != ring_doubles::kRingPoolKind)
        return orx_real_AllocPoolBlock(hal, request);
    auto block = std::make_unique<uint8_t[]>(request->Size);
    request->Result = block.get();
    Blocks()[reinterpret_cast<uintptr_t>(block.get())] = std::move(block);
    ++State().livePoolBlocks;
    return 0;
}
uint32_t FreePoolBlock(HAL_CONTEXT* hal, POOL_BLOCK_RELEASE* release) {
    if (release->PoolKind != ring_doubles::kRingPoolKind)
        return orx_real_FreePoolBlock(hal, release);
    if (Blocks().erase(reinterpret_cast<uintptr_t>(release->Block)) != 0)
        --State().livePoolBlocks;
    release->Block = nullptr;
    return 0;
}
uint32_t HwCreateSyncRecord(HAL_CONTEXT*, SYNC_RECORD** out) {
    if (State().failFence)
        return 3;
    *out = &State().fence;
    ++State().liveFences;
    return 0;
}
uint32_t HwDestroySyncRecord(HAL_CONTEXT*, SYNC_RECORD*) {
    --State().liveFences;
    return 0;
}
uint32_t HwIssueSyncRecord(HAL_CONTEXT*, SYNC_RECORD* record) {
    ++record->IssuedCounter;
    return 0;
}
uint32_t HwQuerySyncRecord(HAL_CONTEXT*, SYNC_RECORD* record) {
    ++State().queries;
    // A query completes at most one issue, so two issued need two queries; while stalled, the
    // completed value stands still.
    if (!State().gpuStalled && record->CompletedValue < record->IssuedCounter)
        ++record->CompletedValue;
    return 0;
}
