// The engine's chain allocation (slot 59): every level of a texture chain, and every face of a cube, placed in one
// video-memory allocation, each level addressed at its offset inside it; levels that kept their content in a
// per-level copy buffer have it written into the new memory.
#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t KIND_RENDER_TARGET = 0x80;
constexpr uint32_t CHAIN_KIND_CUBE = 0x100000;
constexpr uint32_t CHAIN_CUBE_FACES = 6;
constexpr uint32_t KIND_CHAIN_ALLOCATED = 0x1000000; // the chain lives in one allocation
constexpr uint32_t STATE_CREATED = 0x2;              // state word bit 1
constexpr uint32_t FLAG3_NO_POOL = 0x800;            // third flag word: a non-local block keeps no pool
constexpr uint32_t WRITE_THROUGH_ENGINE = SURFACE_LOCK_FLUSH_A;

const RESOURCE_ENGINE_OPS* ChainOps(const HAL_CONTEXT* hal) {
    return hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
}

uint32_t Alignment(const HAL_CONTEXT* hal, const HAL_SURFACE* head) {
    const HW_GPU_INFO* gpu = hal && hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
    if (!gpu)
        return 0;
    return gpu->AlignmentTable[(head->KindFlags & KIND_RENDER_TARGET) ? HW_ALIGN_RENDER_TARGET : HW_ALIGN_BASE];
}

} // namespace

uint32_t ResourceEngineCreateAllocation(HAL_CONTEXT* hal, HAL_SURFACE* head, SURFACE_CREATE_INFO* request,
                                        uint32_t levelsToFill, uint32_t levelCount, uint32_t faceCount,
                                        uint32_t copyFlag) {
    const RESOURCE_ENGINE_OPS* ops = ChainOps(hal);
    if (!head || !request || !ops || !ops->pfnGetLevelOffset || !ops->pfnComputeLevelOffset || faceCount == 0)
        return RE_BAD_REQUEST;
    const uint32_t blockWidth = ops->pfnGetBlockAlignment16 ? ops->pfnGetBlockAlignment16(head->Format) : 0;
    const uint64_t size = uint64_t{ops->pfnGetLevelOffset(hal, head, levelCount)} * faceCount;
    if (size == 0 || size > UINT32_MAX)
        return RE_OUT_OF_MEMORY;
    const bool cube = (head->KindFlags & CHAIN_KIND_CUBE) != 0;
    const bool nonLocal = request->Pool == SURFACE_POOL_NONLOCAL && IsGpuFeaturePairSet(FirstGpuInfo(hal));

    UMD_ALLOCATION_DATA memory{};
    memory.SegmentKind = nonLocal ? UMD_SEGMENT_APERTURE : UMD_SEGMENT_LOCAL;
    memory.Size = static_cast<uint32_t>(size);
    memory.Alignment = Alignment(hal, head);
    memory.Allocation = &head->Allocation;
    memory.hResource = request->hResource;
    memory.Surface = head;
    memory.CreateInfo = request;
    if (CreateVideoMemory(hal, &memory) != HAL_OK || head->Allocation.AddressA == 0)
        return RE_OUT_OF_MEMORY;

    head->Flags3 = (head->Flags3 & ~FLAG3_NO_POOL) | (request->FlagWord3 & FLAG3_NO_POOL);
    head->AllocationAddress = head->Allocation.AddressA;

    // The levels one after the other, the faces of a level together; levels beyond those to fill take the
    // offset the last filled one reached.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < levelCount; ++i) {
        for (uint32_t j = 0; j < faceCount; ++j) {
            HAL_SURFACE* level = nullptr;
            GetSubResourceByFaceLevel(head, cube ? j : 0, static_cast<int32_t>(i), &level);
            if (!level)
                continue;
            // A small level of a cube sits where the packed cube layout puts it.
            uint64_t at = offset;
            if (cube && ops->pfnGetCubeFaceOffset && uint64_t{level->Width} * 2 <= blockWidth)
                at = ops->pfnGetCubeFaceOffset(hal, level, head);
            level->CpuAddress = memory.CpuAddress ? reinterpret_cast<void*>(memory.CpuAddress + at) : nullptr;
            level->AlignedAddress = memory.AlignedAddress + at;
            level->LevelOffset = static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX));
            level->Pool = request->Pool;
            if (i >= levelsToFill)
                continue;
            uint64_t bytes;
            if (level->CopyBuffer) {
                bytes = level->CopyBufferSize;
                level->Size = level->CopyBufferSize;
                if (copyFlag) {
                    uint32_t flags = WRITE_THROUGH_ENGINE;
                    SURFACE_SYNC_REQUEST write{level->CopyBuffer, level, nullptr, 0, &flags, level->CopyBufferSize};
                    HalSyncSurfaceForCpu(hal, &write);
                }
            } else {
                HAL_SURFACE* face0 = nullptr;
                GetSubResourceByFaceLevel(head, 0, 0, &face0);
                HAL_SURFACE* measured = face0 ? face0 : head;
                const uint32_t before = ops->pfnComputeLevelOffset(hal, measured, i);
                const uint32_t after = ops->pfnComputeLevelOffset(hal, measured, i + 1);
                bytes = after > before ? after - before : 0;
                level->Size = static_cast<uint32_t>(bytes);
            }
            offset += bytes;
        }
    }
    head->State |= STATE_CREATED;
    head->KindFlags |= KIND_CHAIN_ALLOCATED;
    return RE_OK;
}

namespace {

// Every surface of the chain's first `levels` levels (all six faces of a cube), level by level.
template <typename Visit> void ForEachChainLevel(HAL_SURFACE* head, uint32_t levels, Visit visit) {
    const uint32_t faces = (head->KindFlags & CHAIN_KIND_CUBE) ? CHAIN_CUBE_FACES : 1;
    for (uint32_t i = 0; i < levels; ++i)
        for (uint32_t j = 0; j < faces; ++j) {
            HAL_SURFACE* level = nullptr;
            GetSubResourceByFaceLevel(head, j, static_cast<int32_t>(i), &level);
            if (level)
                visit(level, i);
        }
}

uint32_t BitCount(uint32_t v) {
    uint32_t bits = 0;
    for (; v; v >>= 1)
        ++bits;
    return bits;
}

// The chain's video memory goes; the levels keep their content in their copy buffers.
void MoveChainToSystemMemory(HAL_CONTEXT* hal, HAL_SURFACE* head, uint32_t levels) {
    ForEachChainLevel(head, levels, [&](HAL_SURFACE* level, uint32_t) {
        // Content that only the video memory holds is kept: it is read back while the memory is still there.
        if (!level->CopyBufferValid && level->CopyBuffer && level->CpuAddress && level->Size)
            std::memcpy(level->CopyBuffer, level->CpuAddress, std::min(level->Size, level->CopyBufferSize));
        level->Pool = SURFACE_POOL_SYSTEM;
        level->CopyBufferValid = 1;
        level->CpuAddress = nullptr;
    });
    if (head->Allocation.AddressA != 0 || head->Allocation.hAllocation != 0)
        FreeVideoMemory(hal, &head->Allocation);
    head->AllocationAddress = 0;
    head->AlignedAddress = 0;
    head->CpuAddress = nullptr;
}

} // namespace

uint32_t RebaseChainAddresses(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t levelLimit, uintptr_t delta) {
    if (!surface)
        return RE_BAD_REQUEST;
    uint32_t maximum = 0;
    HW_INFO_REQUEST query{HW_INFO_MAX_MIP_LEVELS, 0, 0, &maximum};
    QueryHwAdapterInfo(hal, &query);
    const uint32_t levels = maximum ? std::min(levelLimit, maximum) : levelLimit;
    ForEachChainLevel(surface, levels, [&](HAL_SURFACE* level, uint32_t) {
        level->CpuAddress = reinterpret_cast<void*>(level->AlignedAddress + delta);
    });
    return RE_OK;
}

uint32_t ChangeChainPool(HAL_CONTEXT* hal, HAL_SURFACE* surface, const CHAIN_PLACEMENT* placement,
                         uint32_t levelLimit) {
    const RESOURCE_ENGINE_OPS* ops = ChainOps(hal);
    if (!surface || !placement)
        return RE_BAD_REQUEST;
    HAL_SURFACE* head = surface;
    const uint32_t pool = placement->Pool;
    if (pool == head->Pool)
        return RE_OK;
    const uint32_t levels =
        std::min(levelLimit, BitCount(std::max({head->Width, head->Height, std::max(head->Depth, 1u)})));
    const uint32_t block = ops && ops->pfnGetBlockAlignment ? ops->pfnGetBlockAlignment(head->Format) : 1;
    const auto ownData = [&](const HAL_SURFACE* level) { return level->Width >= block && level->Height >= block; };

    if (!head->CopyBufferValid) {
        // The content lives in video memory only: it can move to system memory through the copy buffers.
        if (!head->CopyBufferPresent || pool != SURFACE_POOL_SYSTEM)
            return RE_OK;
        MoveChainToSystemMemory(hal, head, levels);
        head->State |= STATE_CREATED;
        return RE_OK;
    }
    if (pool == SURFACE_POOL_SYSTEM) {
        MoveChainToSystemMemory(hal, head, levels);
        MarkSurfaceContentChanged(hal, head);
        head->State |= STATE_CREATED;
        return RE_OK;
    }
    if (!ops || !ops->pfnGetLevelOffset)
        return RE_BAD_REQUEST;
    const uint32_t faces = (head->KindFlags & CHAIN_KIND_CUBE) ? CHAIN_CUBE_FACES : 1;
    const uint64_t size = uint64_t{ops->pfnGetLevelOffset(hal, head, levels)} * faces;
    if (size == 0 || size > UINT32_MAX)
        return RE_OUT_OF_MEMORY;
    const bool nonLocal = pool == SURFACE_POOL_NONLOCAL && !(placement->Flags & CHAIN_PLACEMENT_KEEP_LOCAL) &&
                          IsGpuFeaturePairSet(FirstGpuInfo(hal));
    // The new memory is made first: a refusal leaves the chain as it was.
    VIDMEM_ALLOCATION record{};
    UMD_ALLOCATION_DATA memory{};
    memory.SegmentKind = nonLocal ? UMD_SEGMENT_APERTURE : UMD_SEGMENT_LOCAL;
    memory.Size = static_cast<uint32_t>(size);
    memory.Alignment = Alignment(hal, head);
    memory.Allocation = &record;
    memory.Surface = head;
    if (CreateVideoMemory(hal, &memory) != HAL_OK || record.AddressA == 0)
        return RE_OUT_OF_MEMORY;
    // Memory the chain held before goes back once the levels have their new places.
    if (head->Allocation.AddressA != 0 || head->Allocation.hAllocation != 0)
        FreeVideoMemory(hal, &head->Allocation);
    head->Allocation = record;
    head->AllocationAddress = record.AddressA;

    uint64_t offset = 0;
    ForEachChainLevel(head, levels, [&](HAL_SURFACE* level, uint32_t) {
        level->CpuAddress = memory.CpuAddress ? reinterpret_cast<void*>(memory.CpuAddress + offset) : nullptr;
        level->AlignedAddress = memory.AlignedAddress + offset;
        level->Pool = pool;
        if (!ownData(level) || !level->CopyBuffer)
            return;
        const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(level->CopyBufferSize, size - offset));
        if (level->CpuAddress && bytes)
            std::memcpy(level->CpuAddress, level->CopyBuffer, bytes);
        offset += bytes;
    });
    head->State |= STATE_CREATED;
    return RE_OK;
}
