// The process-wide operation table of the resource engine: one row per chip family, kept writable because the
// first engine on a multi-GPU adapter patches its row, and the stored contents the rows start from.
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"

namespace {

// Slots 0 to 59 in order; the comment names the first slot of each line.
constexpr RESOURCE_ENGINE_OPS kFamily0Row = {
    ResourceEngineInit,
    ResourceEngineTerminate,
    ResourceEngineBlt,
    nullptr,
    nullptr, // 0
    ResourceEngineReserved5Family0,
    ResourceEngineColorFill,
    ResourceEngineTransferFamily0,
    ResourceEngineTransferSlow,
    ResourceEngineBltThroughTemp, // 5
    ResourceEngineReserved10Family0,
    ResourceEngineSurfaceBlt,
    ResourceEngineFlipFamily0,
    ResourceEngineGetQueuedFrameCountFamily0,
    nullptr, // 10
    ResourceEngineCreateLockShadowFamily0,
    ResourceEngineReleaseLockShadowFamily0,
    ResourceEnginePrepareLockViewFamily0,
    ResourceEngineCommitLockViewFamily0,
    EngineFormatBlt, // 15
    EngineFormatBltEx,
    ResourceEngineAllocLevelStorage,
    ResourceEngineReleaseLevelStorage,
    ResourceEngineAdjustSurfaceFlags,
    ResourceEngineComputePitchFamily0, // 20
    ResourceEngineNop25,
    ResourceEngineComputeLevelPitches,
    ResourceEngineComputeLevelTiling,
    ResourceEngineGetBlockAlignment,
    ResourceEngineGetBlockAlignment, // 25
    ResourceEngineGetTiledAddress,
    ResourceEngineGetLevelOffset,
    ResourceEngineGetCubeFaceOffset,
    ResourceEngineComputeLevelOffset,
    ResourceEngineGetTileSize, // 30
    ResourceEngineGetBlockAlignment16,
    ResourceEngineGetBlockAlignment4,
    ResourceEngineAdjustBltOrigin,
    ResourceEngineAdjustBltOriginEx,
    ResourceEngineInitFormatTraits, // 35
    ResourceEngineGetResampleSize,
    EngineCreateCompanion,
    ResourceEngineResolveCompanion,
    ResourceEngineGenerateMipLevels,
    ResourceEnginePrepareDrawSurfaces, // 40
    ResourceEngineBlt3D,
    EngineClear,
    ResourceEngineIsYuy2Special,
    ResourceEngineWriteSurfaceBytes,
    ResourceEnginePreCreateResource, // 45
    ResourceEngineCopyConvert,
    ResourceOpNop,
    nullptr,
    ResourceEngineEngineConvertBlt,
    ResourceEngineMultiGpuSync, // 50
    ResourceEngineCreateResource,
    ResourceEngineReleaseResampled,
    ResourceEngineNoteLock,
    ResourceEngineCopyMipChain,
    ResourceEngineCreateAllocation, // 55
};

constexpr RESOURCE_ENGINE_OPS kFamily1Row = {
    ResourceEngineInit,
    ResourceEngineTerminate,
    ResourceEngineBlt,
    ResourceEngineUploadTiledWord,
    ResourceEngineUploadTiledDword, // 0
    ResourceEngineReserved5,
    ResourceEngineColorFill,
    ResourceEngineTransfer,
    ResourceEngineTransferSlow,
    ResourceEngineBltThroughTemp, // 5
    ResourceEngineReserved10,
    ResourceEngineSurfaceBlt,
    ResourceEngineFlip,
    ResourceEngineGetQueuedFrameCount,
    ResourceEngineEmitEngineSync, // 10
    ResourceEngineCreateLockShadow,
    ResourceEngineReleaseLockShadow,
    ResourceEnginePrepareLockView,
    ResourceEngineCommitLockView,
    EngineFormatBlt, // 15
    EngineFormatBltEx,
    ResourceEngineAllocLevelStorage,
    ResourceEngineReleaseLevelStorage,
    ResourceEngineAdjustSurfaceFlags,
    ResourceEngineComputePitch, // 20
    ResourceEngineNop25,
    ResourceEngineComputeLevelPitches,
    ResourceEngineComputeLevelTiling,
    ResourceEngineGetBlockAlignment,
    ResourceEngineGetBlockAlignment, // 25
    ResourceEngineGetTiledAddress,
    ResourceEngineGetLevelOffset,
    ResourceEngineGetCubeFaceOffset,
    ResourceEngineComputeLevelOffset,
    ResourceEngineGetTileSize, // 30
    ResourceEngineGetBlockAlignment16,
    ResourceEngineGetBlockAlignment4,
    ResourceEngineAdjustBltOrigin,
    ResourceEngineAdjustBltOriginEx,
    ResourceEngineInitFormatTraits, // 35
    ResourceEngineGetResampleSize,
    EngineCreateCompanion,
    ResourceEngineResolveCompanion,
    ResourceEngineGenerateMipLevels,
    ResourceEnginePrepareDrawSurfaces, // 40
    ResourceEngineBlt3D,
    EngineClear,
    ResourceEngineIsYuy2Special,
    ResourceEngineWriteSurfaceBytes,
    ResourceEnginePreCreateResource, // 45
    ResourceEngineCopyConvert,
    ResourceOpNop,
    nullptr,
    ResourceEngineEngineConvertBlt,
    ResourceEngineMultiGpuSync, // 50
    ResourceEngineCreateResource,
    ResourceEngineReleaseResampled,
    ResourceEngineNoteLock,
    ResourceEngineCopyMipChain,
    ResourceEngineCreateAllocation, // 55
};

constexpr RESOURCE_ENGINE_OPS kEmptyRow = {};

const RESOURCE_ENGINE_OPS* const kStoredRows[RESOURCE_ENGINE_ROW_COUNT] = {&kFamily0Row, &kFamily1Row, &kEmptyRow};

RESOURCE_ENGINE_OPS g_rows[RESOURCE_ENGINE_ROW_COUNT] = {kFamily0Row, kFamily1Row, kEmptyRow};

inline constexpr uint32_t EMPTY_ROW = 2;

} // namespace

RESOURCE_ENGINE_OPS* ResourceEngineOpsRow(uint32_t row) {
    return row < RESOURCE_ENGINE_ROW_COUNT ? &g_rows[row] : nullptr;
}

const RESOURCE_ENGINE_OPS& StoredResourceEngineOpsRow(uint32_t row) {
    return row < RESOURCE_ENGINE_ROW_COUNT ? *kStoredRows[row] : kEmptyRow;
}

RESOURCE_ENGINE_OPS* ChooseResourceEngineOpsRow(const HAL_CONTEXT* context) {
    const HW_ADAPTER* adapter = context != nullptr ? context->HwAdapter : nullptr;
    if (adapter == nullptr || adapter->GpuInfo == nullptr) {
        return nullptr;
    }
    const HW_GPU_HEAD& first = adapter->GpuInfo[0].Head;
    if (first.FamilyIndex == 0 && first.ChipType == HW_CHIP_SIMULATOR) {
        return ResourceEngineOpsRow(EMPTY_ROW);
    }
    return ResourceEngineOpsRow(first.FamilyIndex);
}

void ResetResourceEngineProcessState() {
    for (uint32_t r = 0; r < RESOURCE_ENGINE_ROW_COUNT; ++r) {
        g_rows[r] = *kStoredRows[r];
    }
    ResetPixelConverterMatrix();
}
