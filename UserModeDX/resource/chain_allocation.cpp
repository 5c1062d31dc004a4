// The engine's chain allocation (slot 59): every level of a texture chain, and every face of a cube, placed in one
// video-memory allocation, each level addressed at its offset inside it; levels that kept their content in a
// per-level copy buffer have it written into the new memory.
#include <algorithm>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t KIND_RENDER_TARGET = 0x80;
constexpr uint32_t CHAIN_KIND_CUBE = 0x100000;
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
