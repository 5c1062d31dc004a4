// The process-wide operation table of the resource engine: one row per chip family, kept writable because the
// first engine on a multi-GPU adapter patches its row, and the stored contents the rows start from.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Every slot named, in the record's order; null slots are empty in that family.
constexpr RESOURCE_ENGINE_OPS kFamily0Row = {
    .pfnInit = ResourceEngineInit,
    .pfnTerminate = ResourceEngineTerminate,
    .pfnBlt = ResourceEngineBlt,
    .pfnUploadTiledWord = nullptr,
    .pfnUploadTiledDword = nullptr,
    .pfnReserved5 = ResourceEngineReserved5Family0,
    .pfnColorFill = ResourceEngineColorFill,
    .pfnTransfer = ResourceEngineTransferFamily0,
    .pfnTransferSlow = ResourceEngineTransferSlow,
    .pfnBltThroughTemp = ResourceEngineBltThroughTemp,
    .pfnReserved10 = ResourceEngineReserved10Family0,
    .pfnSurfaceBlt = ResourceEngineSurfaceBlt,
    .pfnFlip = ResourceEngineFlipFamily0,
    .pfnGetQueuedFrameCount = ResourceEngineGetQueuedFrameCountFamily0,
    .pfnEmitEngineSync = nullptr,
    .pfnCreateLockShadow = ResourceEngineCreateLockShadowFamily0,
    .pfnReleaseLockShadow = ResourceEngineReleaseLockShadowFamily0,
    .pfnPrepareLockView = ResourceEnginePrepareLockViewFamily0,
    .pfnCommitLockView = ResourceEngineCommitLockViewFamily0,
    .pfnFormatBlt = EngineFormatBlt,
    .pfnFormatBltEx = EngineFormatBltEx,
    .pfnAllocLevelStorage = ResourceEngineAllocLevelStorage,
    .pfnReleaseLevelStorage = ResourceEngineReleaseLevelStorage,
    .pfnAdjustSurfaceFlags = ResourceEngineAdjustSurfaceFlags,
    .pfnComputePitch = ResourceEngineComputePitchFamily0,
    .pfnNop25 = ResourceEngineNop25,
    .pfnComputeLevelPitches = ResourceEngineComputeLevelPitches,
    .pfnComputeLevelTiling = ResourceEngineComputeLevelTiling,
    .pfnGetBlockAlignment = ResourceEngineGetBlockAlignment,
    .pfnGetBlockAlignment2 = ResourceEngineGetBlockAlignment,
    .pfnGetTiledAddress = ResourceEngineGetTiledAddress,
    .pfnGetLevelOffset = ResourceEngineGetLevelOffset,
    .pfnGetCubeFaceOffset = ResourceEngineGetCubeFaceOffset,
    .pfnComputeLevelOffset = ResourceEngineComputeLevelOffset,
    .pfnGetTileSize = ResourceEngineGetTileSize,
    .pfnGetBlockAlignment16 = ResourceEngineGetBlockAlignment16,
    .pfnGetBlockAlignment4 = ResourceEngineGetBlockAlignment4,
    .pfnAdjustBltOrigin = ResourceEngineAdjustBltOrigin,
    .pfnAdjustBltOriginEx = ResourceEngineAdjustBltOriginEx,
    .pfnInitFormatTraits = ResourceEngineInitFormatTraits,
    .pfnGetResampleSize = ResourceEngineGetResampleSize,
    .pfnCreateCompanion = EngineCreateCompanion,
    .pfnResolveCompanion = ResourceEngineResolveCompanion,
    .pfnGenerateMipLevels = ResourceEngineGenerateMipLevels,
    .pfnPrepareDrawSurfaces = ResourceEnginePrepareDrawSurfaces,
    .pfnBlt3D = ResourceEngineBlt3D,
    .pfnClear = EngineClear,
    .pfnIsYuy2Special = ResourceEngineIsYuy2Special,
    .pfnWriteSurfaceBytes = ResourceEngineWriteSurfaceBytes,
    .pfnPreCreateResource = ResourceEnginePreCreateResource,
    .pfnCopyConvert = ResourceEngineCopyConvert,
    .pfnNop51 = ResourceOpNop,
    .pfnCheckBltSupport = nullptr,
    .pfnEngineConvertBlt = ResourceEngineEngineConvertBlt,
    .pfnMultiGpuSync = ResourceEngineMultiGpuSync,
    .pfnCreateResource = ResourceEngineCreateResource,
    .pfnReleaseResampled = ResourceEngineReleaseResampled,
    .pfnNoteLock = ResourceEngineNoteLock,
    .pfnCopyMipChain = ResourceEngineCopyMipChain,
    .pfnCreateAllocation = ResourceEngineCreateAllocation,
};

// Differs from the family 0 row in the tiled uploads, engine sync, transfer, flip, queued-frame
// count, lock shadow, lock view, pitch and two reserved slots; the rest point at the same
// functions. The tiled uploads and engine sync are null in family 0, so code that works with
// either row has to test those slots before calling them. The check for blit support is null in
// both.
constexpr RESOURCE_ENGINE_OPS kFamily1Row = {
    .pfnInit = ResourceEngineInit,
    .pfnTerminate = ResourceEngineTerminate,
    .pfnBlt = ResourceEngineBlt,
    .pfnUploadTiledWord = ResourceEngineUploadTiledWord,
    .pfnUploadTiledDword = ResourceEngineUploadTiledDword,
    .pfnReserved5 = ResourceEngineReserved5,
    .pfnColorFill = ResourceEngineColorFill,
    .pfnTransfer = ResourceEngineTransfer,
    .pfnTransferSlow = ResourceEngineTransferSlow,
    .pfnBltThroughTemp = ResourceEngineBltThroughTemp,
    .pfnReserved10 = ResourceEngineReserved10,
    .pfnSurfaceBlt = ResourceEngineSurfaceBlt,
    .pfnFlip = ResourceEngineFlip,
    .pfnGetQueuedFrameCount = ResourceEngineGetQueuedFrameCount,
    .pfnEmitEngineSync = ResourceEngineEmitEngineSync,
    .pfnCreateLockShadow = ResourceEngineCreateLockShadow,
    .pfnReleaseLockShadow = ResourceEngineReleaseLockShadow,
    .pfnPrepareLockView = ResourceEnginePrepareLockView,
    .pfnCommitLockView = ResourceEngineCommitLockView,
    .pfnFormatBlt = EngineFormatBlt,
    .pfnFormatBltEx = EngineFormatBltEx,
    .pfnAllocLevelStorage = ResourceEngineAllocLevelStorage,
    .pfnReleaseLevelStorage = ResourceEngineReleaseLevelStorage,
    .pfnAdjustSurfaceFlags = ResourceEngineAdjustSurfaceFlags,
    .pfnComputePitch = ResourceEngineComputePitch,
    .pfnNop25 = ResourceEngineNop25,
    .pfnComputeLevelPitches = ResourceEngineComputeLevelPitches,
    .pfnComputeLevelTiling = ResourceEngineComputeLevelTiling,
    .pfnGetBlockAlignment = ResourceEngineGetBlockAlignment,
    .pfnGetBlockAlignment2 = ResourceEngineGetBlockAlignment,
    .pfnGetTiledAddress = ResourceEngineGetTiledAddress,
    .pfnGetLevelOffset = ResourceEngineGetLevelOffset,
    .pfnGetCubeFaceOffset = ResourceEngineGetCubeFaceOffset,
    .pfnComputeLevelOffset = ResourceEngineComputeLevelOffset,
    .pfnGetTileSize = ResourceEngineGetTileSize,
    .pfnGetBlockAlignment16 = ResourceEngineGetBlockAlignment16,
    .pfnGetBlockAlignment4 = ResourceEngineGetBlockAlignment4,
    .pfnAdjustBltOrigin = ResourceEngineAdjustBltOrigin,
    .pfnAdjustBltOriginEx = ResourceEngineAdjustBltOriginEx,
    .pfnInitFormatTraits = ResourceEngineInitFormatTraits,
    .pfnGetResampleSize = ResourceEngineGetResampleSize,
    .pfnCreateCompanion = EngineCreateCompanion,
    .pfnResolveCompanion = ResourceEngineResolveCompanion,
    .pfnGenerateMipLevels = ResourceEngineGenerateMipLevels,
    .pfnPrepareDrawSurfaces = ResourceEnginePrepareDrawSurfaces,
    .pfnBlt3D = ResourceEngineBlt3D,
    .pfnClear = EngineClear,
    .pfnIsYuy2Special = ResourceEngineIsYuy2Special,
    .pfnWriteSurfaceBytes = ResourceEngineWriteSurfaceBytes,
    .pfnPreCreateResource = ResourceEnginePreCreateResource,
    .pfnCopyConvert = ResourceEngineCopyConvert,
    .pfnNop51 = ResourceOpNop,
    .pfnCheckBltSupport = nullptr,
    .pfnEngineConvertBlt = ResourceEngineEngineConvertBlt,
    .pfnMultiGpuSync = ResourceEngineMultiGpuSync,
    .pfnCreateResource = ResourceEngineCreateResource,
    .pfnReleaseResampled = ResourceEngineReleaseResampled,
    .pfnNoteLock = ResourceEngineNoteLock,
    .pfnCopyMipChain = ResourceEngineCopyMipChain,
    .pfnCreateAllocation = ResourceEngineCreateAllocation,
};

// Value initialization leaves every slot null. CreateResourceEngine recognises this row by its
// null pfnInit and refuses to build an engine on it.
constexpr RESOURCE_ENGINE_OPS kEmptyRow = {};

// The order has to match g_rows, because the reset copies entry by entry with one index. An entry
// left without an initializer would be a null pointer, which both the reset and
// StoredResourceEngineOpsRow would dereference.
const RESOURCE_ENGINE_OPS* const kStoredRows[RESOURCE_ENGINE_ROW_COUNT] = {&kFamily0Row, &kFamily1Row, &kEmptyRow};

// The live rows. Engines keep pointers into this array, and ResourceEngineInit overwrites the
// multi-GPU sync, queued-frame count and flip slots through them. Destroying an engine does not
// undo that: the patched slots stay until another init writes them again or
// ResetResourceEngineProcessState restores the row.
RESOURCE_ENGINE_OPS g_rows[RESOURCE_ENGINE_ROW_COUNT] = {kFamily0Row, kFamily1Row, kEmptyRow};

// Has to stay the position of kEmptyRow in both arrays above.
inline constexpr uint32_t EMPTY_ROW = 2;

} // namespace

// Gives out a pointer into the shared table, so the caller must not free it, and a write through
// it is seen by every holder of that row. An index equal to RESOURCE_ENGINE_ROW_COUNT or above
// yields null.
RESOURCE_ENGINE_OPS* ResourceEngineOpsRow(uint32_t row) {
    return row < RESOURCE_ENGINE_ROW_COUNT ? &g_rows[row] : nullptr;
}

// Reads the constant contents, so the answer is the same before and after a multi-GPU patch. A
// reference cannot be null, so an index out of range gets the empty row instead, and the result
// alone does not tell the two cases apart.
const RESOURCE_ENGINE_OPS& StoredResourceEngineOpsRow(uint32_t row) {
    return row < RESOURCE_ENGINE_ROW_COUNT ? *kStoredRows[row] : kEmptyRow;
}

// The first GPU decides for the whole adapter. Its family index is used directly as the row
// number: 0 gives the family 0 row and 1 the family 1 row, unless the simulator case below applies
// first.
RESOURCE_ENGINE_OPS* ChooseResourceEngineOpsRow(const HAL_CONTEXT* context) {
    const HW_ADAPTER* adapter = context != nullptr ? context->HwAdapter : nullptr;
    // CreateResourceEngine turns this null into RE_FAILURE before it allocates anything.
    if (adapter == nullptr || adapter->GpuInfo == nullptr) {
        return nullptr;
    }
    const HW_GPU_HEAD& first = adapter->GpuInfo[0].Head;
    // The index alone is not enough: a chip with the same family index but without the simulator
    // trait falls through and gets the row its index selects. The trait is looked up only once the
    // index matches.
    if (first.FamilyIndex == HW_FAMILY_ROW_SIMULATED && UmdChipTraits(first.ChipType).SimulatorFamilyRow) {
        // This result is not null, so a caller has to test pfnInit as well as the pointer before
        // using the row.
        return ResourceEngineOpsRow(EMPTY_ROW);
    }
    // The index needs no check here, since ResourceEngineOpsRow answers null for a family beyond
    // the table.
    return ResourceEngineOpsRow(first.FamilyIndex);
}

// Puts the state shared by all devices of the process back to its starting point. Rows are
// overwritten in place, so an engine that still exists keeps a valid Ops pointer but loses its
// multi-GPU patches: its sync slot, for example, answers RE_NOT_SUPPORTED again until another init
// patches the row.
void ResetResourceEngineProcessState() {
    for (uint32_t r = 0; r < RESOURCE_ENGINE_ROW_COUNT; ++r) {
        // Copies the whole record, so a slot patched in future is restored without a change here.
        g_rows[r] = *kStoredRows[r];
    }
    // The next CreateResourceEngine that finds a usable row calls BuildPixelConverterMatrix before
    // it allocates the engine.
    ResetPixelConverterMatrix();
    ResetFlipRingIndex();
}
