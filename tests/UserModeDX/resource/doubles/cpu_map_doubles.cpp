/*
 * Opens a processor blit in CpuBlt and closes it in CpuCopyRect, counting both. The map carries
 * the staging buffer from one to the other, so a successful staging begin needs an end with the
 * same map, or the buffer is not freed.
 */
#include "cpu_map_doubles.h"

#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace orx_test {
CpuMapScript& CpuMap() {
    static CpuMapScript script;
    return script;
}
} // namespace orx_test

uint32_t CpuBlt(HAL_CONTEXT*, BLT_REQUEST* request, CPU_BLT_MAP* map) {
    auto& script = orx_test::CpuMap();
    ++script.Begun;
    *map = {};
    if (script.FailBegin)
        return script.FailBegin;
    map->SourceData = static_cast<uint8_t*>(request->Source->CpuAddress);
    if (!script.Staging) {
        map->TargetData = static_cast<uint8_t*>(request->Target->CpuAddress);
        map->Flags = CPU_BLT_MAP_SOURCE_DIRECT | CPU_BLT_MAP_TARGET_DIRECT;
        return 0;
    }
    // One block holds both halves: for a 64-byte target the mask is at offset 0 and the copy at
    // 64.
    const uint32_t bytes = request->Target->Size;
    BUFFER_HOLDER holder{};
    if (AllocZeroedBuffer(2 * bytes, TAG_SURFACE, &holder) != 0)
        return 3;
    map->TemporaryBuffer = holder.Block;
    map->TargetBytes = bytes;
    map->TargetData = static_cast<uint8_t*>(holder.Block) + bytes;
    map->Flags = CPU_BLT_MAP_SOURCE_DIRECT | CPU_BLT_MAP_OWNS_BUFFER;
    return 0;
}

uint32_t CpuCopyRect(HAL_CONTEXT*, BLT_REQUEST*, CPU_BLT_MAP* map) {
    auto& script = orx_test::CpuMap();
    ++script.Ended;
    if (map->TemporaryBuffer) {
        const auto* block = static_cast<const uint8_t*>(map->TemporaryBuffer);
        // Both halves are saved before the block is freed. Nothing is written back to the target
        // here.
        script.Mask.assign(block, block + map->TargetBytes);
        script.Copy.assign(block + map->TargetBytes, block + 2 * map->TargetBytes);
        FreeZeroedBuffer(map->TemporaryBuffer);
        map->TemporaryBuffer = nullptr;
    }
    return script.EndResult;
}
