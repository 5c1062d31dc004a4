// Creation of the engine's chip state and the multi-GPU patches of its row.
#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"

namespace {

inline constexpr uint32_t MULTI_GPU_MODE_FORCED = 3;

// Needs at least two GPUs, and takes the chip trait from GPU 0 alone on behalf of the whole
// adapter.
bool PatchesApply(const HAL_CONTEXT* context) {
    const HW_ADAPTER* adapter = context->HwAdapter;
    if (adapter == nullptr || adapter->GpuInfo == nullptr || adapter->GpuCount <= 1) {
        return false;
    }
    return UmdChipTraits(adapter->GpuInfo[0].Head.ChipType).MultiGpuEnginePatches;
}

} // namespace

// Runs after CreateResourceEngine has set engine->Ops, because the patches go through that
// pointer. A failed allocation returns before the row is touched.
uint32_t ResourceEngineInit(HAL_CONTEXT* context, RESOURCE_ENGINE* engine) {
    BUFFER_DESCRIPTOR request{sizeof(ENGINE_CHIP_STATE), TAG_SURFACE, 0, nullptr};
    if (AllocDescribedBuffer(context, &request) != 0 || request.Block == nullptr) {
        return RE_OUT_OF_MEMORY;
    }
    engine->ChipState = static_cast<ENGINE_CHIP_STATE*>(request.Block);

    // This is the process-wide row, not a copy, so the writes below reach every engine that uses
    // the same row.
    RESOURCE_ENGINE_OPS* row = engine->Ops;
    if (row != nullptr && PatchesApply(context)) {
        row->pfnMultiGpuSync = SyncSurfaceBetweenGpus;
        // Both settings must agree: mode 3 with a zero force setting still takes the else branch,
        // where the triple-buffer setting picks the flip.
        if (EngineSetting(context, DS_VKTDW_DEFAULT_MULTIG_MODE) == MULTI_GPU_MODE_FORCED &&
            EngineSetting(context, DS_VKTDW_FORCE_DEFAULTMODE) != 0) {
            row->pfnGetQueuedFrameCount = ResourceEngineGetQueuedFrameCount;
            row->pfnFlip = FlipMultiGpu;
        } else {
            row->pfnGetQueuedFrameCount = GetQueuedFrameCountMultiGpu;
            row->pfnFlip =
                EngineSetting(context, DS_VKTDW_AFR_Triple_Buffer) != 0 ? FlipMultiGpuTripleBuffer : FlipMultiGpu;
        }
    }
    engine->PresentMask = 0;
    return RE_OK;
}
