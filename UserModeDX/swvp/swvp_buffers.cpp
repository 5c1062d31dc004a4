// Output buffers of the software vertex path: each 3D context's processed-vertex scratch, the per-thread
// clip-code array, the output-buffer hook (which never supplies a buffer) and the vertex ring with its fence
// history (no draw path creates the ring, so the draw paths' calls find none).
#include <cstdint>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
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

// ---- the vertex ring: created only by SwvpRingCreate, which no draw path calls; the draw paths reach the
// other operations only for output the hook supplied from the ring.
SWVP_VERTEX_RING* SwvpVertexRing = nullptr;
const uint8_t** SwvpRingFenceHistory = nullptr;

namespace {

// Polls of a full fence history before the recording gives up waiting (a GPU that never completes must not
// hang the device's thread).
constexpr uint32_t kMaxFencePolls = 1u << 20;

void ReleaseRingParts(HAL_CONTEXT* hal, SWVP_VERTEX_RING* ring, bool memory) {
    if (memory)
        FreeVideoMemory(hal, &ring->Allocation);
    POOL_BLOCK_RELEASE release{SWVP_RING_POOL_KIND, ring};
    FreePoolBlock(hal, &release);
}

} // namespace

uint32_t SwvpRingCreate(HAL_CONTEXT* hal, uint32_t forceVideo) {
    if (SwvpVertexRing)
        return 1;
    uint32_t bytes = hal && hal->Settings ? hal->Settings[DS_VKTDW_MaxSWVSVBSize] : SWVP_RING_DEFAULT_BYTES;
    if (bytes == 0)
        bytes = SWVP_RING_DEFAULT_BYTES;
    POOL_BLOCK_REQUEST request{SWVP_RING_POOL_KIND, sizeof(SWVP_VERTEX_RING), 0, nullptr, nullptr};
    if (AllocPoolBlock(hal, &request) != 0 || !request.Result)
        return 0;
    auto* ring = static_cast<SWVP_VERTEX_RING*>(request.Result);
    *ring = SWVP_VERTEX_RING{};
    const bool video = forceVideo != 0 || (hal && hal->Settings && hal->Settings[DS_VKTDW_SWVSVBInVideo] != 0);
    ring->MemoryWord = video ? SWVP_RING_VIDEO : SWVP_RING_APERTURE;

    // The memory: halved while it cannot be had and the size that failed is at least the floor.
    UMD_ALLOCATION_DATA memory{};
    for (;;) {
        memory = UMD_ALLOCATION_DATA{};
        memory.SegmentKind = video ? UMD_SEGMENT_LOCAL : UMD_SEGMENT_APERTURE_ALT;
        memory.Size = bytes;
        memory.Alignment = 16;
        memory.Allocation = &ring->Allocation;
        if (CreateVideoMemory(hal, &memory) == 0 && memory.CpuAddress != 0)
            break;
        if (bytes < SWVP_RING_HALVING_FLOOR) {
            ReleaseRingParts(hal, ring, false);
            return 0;
        }
        bytes /= 2;
    }

    void* history = nullptr;
    if (AllocTagged(SWVP_RING_FENCES * sizeof(const uint8_t*), TAG_ENGINE_3D, &history) != 0 || !history) {
        ReleaseRingParts(hal, ring, true);
        return 0;
    }
    std::memset(history, 0, SWVP_RING_FENCES * sizeof(const uint8_t*));
    SYNC_RECORD* fence = nullptr;
    if (HwCreateSyncRecord(hal, &fence) != 0 || !fence) {
        FreeTagged(history);
        ReleaseRingParts(hal, ring, true);
        return 0;
    }
    ring->SizeDwords = bytes / 4;
    ring->CpuBase = reinterpret_cast<const uint8_t*>(memory.CpuAddress);
    ring->ReadOffset = ring->WriteOffset = ring->CpuBase;
    ring->End = ring->CpuBase + uintptr_t{ring->SizeDwords} * 4;
    ring->GpuBase = 0;
    ring->Fence = fence;
    SwvpRingFenceHistory = static_cast<const uint8_t**>(history);
    SwvpVertexRing = ring;
    return 1;
}

void SwvpRingDestroy(HAL_CONTEXT* hal) {
    SWVP_VERTEX_RING* ring = SwvpVertexRing;
    if (ring) {
        FreeVideoMemory(hal, &ring->Allocation);
        if (ring->Fence)
            HwDestroySyncRecord(hal, ring->Fence);
        SwvpVertexRing = nullptr;
        ReleaseRingParts(hal, ring, false);
    }
    if (SwvpRingFenceHistory) {
        FreeTagged(SwvpRingFenceHistory);
        SwvpRingFenceHistory = nullptr;
    }
}

void SwvpRingRecordFence(HAL_CONTEXT* hal, const uint8_t* writeOffset) {
    SWVP_VERTEX_RING* ring = SwvpVertexRing;
    if (!ring || !ring->Fence || !SwvpRingFenceHistory)
        return;
    SYNC_RECORD* fence = ring->Fence;
    HwIssueSyncRecord(hal, fence);
    SwvpRingFenceHistory[fence->IssuedCounter % SWVP_RING_FENCES] = writeOffset;
    // A full history: wait for the GPU to complete fences, the read offset following the completed ones.
    for (uint32_t polls = 0; uint64_t{fence->IssuedCounter} >= uint64_t{fence->CompletedValue} + SWVP_RING_FENCES;
         ++polls) {
        if (polls == kMaxFencePolls)
            return;
        HwQuerySyncRecord(hal, fence);
        ring->ReadOffset = SwvpRingFenceHistory[fence->CompletedValue % SWVP_RING_FENCES];
    }
}

void SwvpRingWaitOldest(HAL_CONTEXT* hal, const uint8_t** offset) {
    if (!offset)
        return;
    *offset = nullptr;
    SWVP_VERTEX_RING* ring = SwvpVertexRing;
    if (!ring || !ring->Fence || !SwvpRingFenceHistory)
        return;
    HwQuerySyncRecord(hal, ring->Fence);
    *offset = SwvpRingFenceHistory[ring->Fence->CompletedValue % SWVP_RING_FENCES];
}

void SwvpRingAdvance(HAL_CONTEXT* hal, uint32_t dwords) {
    if (dwords == 0 || !SwvpVertexRing)
        return;
    // The sync and the fence go to every GPU of the adapter: each may draw from the ring.
    HW_ADAPTER* adapter = hal ? hal->HwAdapter : nullptr;
    const bool multiGpu = adapter && adapter->GpuCount > 1;
    uint32_t previous = 0;
    if (multiGpu) {
        previous = hal->Current3D ? hal->Current3D->gpuMask : 0;
        SetGpuMask(hal, adapter->GpuMask);
    }
    SwvpVertexRing->WriteOffset += uintptr_t{dwords} * 4;
    EmitSync3D(hal, SWVP_RING_SYNC_KIND);
    SwvpRingRecordFence(hal, SwvpVertexRing->WriteOffset);
    if (multiGpu)
        SetGpuMask(hal, previous);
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

void SwvpRingGpuToCpu(uint32_t gpuAddress, const uint8_t** cpuAddress) {
    if (!cpuAddress)
        return;
    *cpuAddress = nullptr;
    const SWVP_VERTEX_RING* ring = SwvpVertexRing;
    if (!ring || gpuAddress < ring->GpuBase)
        return;
    const uint64_t offset = uint64_t{gpuAddress} - ring->GpuBase;
    if (offset >= uint64_t{ring->SizeDwords} * 4)
        return;
    *cpuAddress = ring->CpuBase + offset;
}
