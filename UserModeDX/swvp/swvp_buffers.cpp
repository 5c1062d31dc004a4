// Output buffers of the software vertex path: each 3D context's processed-vertex scratch, the per-thread
// clip-code array, the output-buffer hook (which never supplies a buffer) and the vertex ring's operations
// (nothing creates the ring here, so they find none).
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

constexpr uint32_t kScratchSlackDwords = 16;
constexpr uint32_t kMinimumClipCodes = 0x40000;

template <typename T> T* AlignUp16(void* p) {
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

// The clip-code array of the calling thread: ensure, run and consumers of one draw share a thread.
struct CLIP_CODE_ARRAY {
    void* Allocation = nullptr;
    uint32_t* Start = nullptr;
    uint32_t Capacity = 0;
};
thread_local CLIP_CODE_ARRAY t_clipCodes;

} // namespace

void* SwvpGetVertexScratch(CONTEXT_3D* context, uint32_t dwords) {
    if (!context)
        return nullptr;
    if (!context->usesVertexScratch) {
        context->usesVertexScratch = 1;
        ++Context3DProcessState().scratchUsers;
    }
    // Room for the dwords plus the alignment slack; the sum is kept in 64 bits against overflow.
    const uint64_t needed = uint64_t{dwords} + kScratchSlackDwords;
    if (needed > 0x3FFFFFFF)
        return nullptr;
    if (context->vertexScratchSize < needed) {
        if (context->vertexScratch)
            FreeTagged(context->vertexScratch);
        context->vertexScratch = nullptr;
        context->vertexScratchSize = 0;
        void* block = nullptr;
        if (AllocTagged(dwords * 4 + 16, TAG_ENGINE_3D, &block) != 0 || !block)
            return nullptr;
        context->vertexScratch = block;
        context->vertexScratchSize = static_cast<uint32_t>(needed);
    }
    return AlignUp16<void>(context->vertexScratch);
}

uint32_t SwvpEnsureClipCodeArray(uint32_t vertexCount) {
    CLIP_CODE_ARRAY& a = t_clipCodes;
    if (vertexCount <= a.Capacity && a.Start)
        return 1;
    const uint32_t capacity = vertexCount < kMinimumClipCodes ? kMinimumClipCodes : vertexCount;
    if (a.Allocation)
        FreeTagged(a.Allocation);
    a = CLIP_CODE_ARRAY{};
    if (capacity > (0xFFFFFFFFu - 16) / 4)
        return 0;
    void* block = nullptr;
    if (AllocTagged(capacity * 4 + 16, TAG_ENGINE_3D, &block) != 0 || !block)
        return 0;
    a.Allocation = block;
    a.Start = AlignUp16<uint32_t>(block);
    a.Capacity = capacity;
    return 1;
}

uint32_t* SwvpClipCodeArray() {
    return t_clipCodes.Start;
}

uint32_t SwvpClipCodeCapacity() {
    return t_clipCodes.Capacity;
}

void SwvpReleaseClipCodeArray() {
    if (t_clipCodes.Allocation)
        FreeTagged(t_clipCodes.Allocation);
    t_clipCodes = CLIP_CODE_ARRAY{};
}

uint32_t SwvpAcquireOutputBufferHook(HAL_CONTEXT*, SWVP_OUTPUT_BUFFER_REQUEST* request) {
    // No outside party supplies output buffers: the run writes into the scratch or the caller's buffer.
    if (request) {
        request->Address = nullptr;
        request->RingOffset = 0;
    }
    return 0;
}

// ---- the vertex ring. Nothing in this driver creates it, so each operation finds no ring and does nothing
// (the draw paths call them only for output the hook supplied from the ring).
SWVP_VERTEX_RING* SwvpVertexRing = nullptr;

void SwvpRingDestroy(HAL_CONTEXT*) {
    SwvpVertexRing = nullptr;
}

void SwvpRingRecordFence(HAL_CONTEXT*, const uint8_t*) {}

void SwvpRingAdvance(HAL_CONTEXT* hal, uint32_t dwords) {
    if (dwords == 0 || !SwvpVertexRing)
        return;
    SwvpVertexRing->WriteOffset += uintptr_t{dwords} * 4;
    SwvpRingRecordFence(hal, SwvpVertexRing->WriteOffset);
}

void SwvpRingCpuToGpu(const void* cpuAddress, uint32_t* gpuAddress) {
    if (!gpuAddress)
        return;
    *gpuAddress = 0;
    const SWVP_VERTEX_RING* ring = SwvpVertexRing;
    const auto* p = static_cast<const uint8_t*>(cpuAddress);
    if (!ring || !p || p < ring->CpuBase || p >= ring->End)
        return;
    *gpuAddress = static_cast<uint32_t>(p - ring->CpuBase) + ring->GpuBase;
}
