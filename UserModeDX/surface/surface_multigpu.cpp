// Multi-GPU coherence of surfaces: before the CPU or a blit reads a surface whose newest content may live on one
// GPU only, the GPU mask that holds it is selected (after a copy between GPUs where needed); and the multi-GPU
// wrapper of mip-level generation brings every GPU up to date before the sub-levels are generated.
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_resource.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t GPU_WORD_GPU0 = 0x10000;                   // bit 16: GPU 0's copy is the one to read
constexpr uint32_t GPU_WORD_GPU1 = 0x20000;                   // bit 17
constexpr uint32_t GPU_WORD_TRACKED = GPU_WORD_SPLIT;         // bit 20: the content is tracked per GPU
constexpr uint32_t GPU_WORD_ONE_GPU = GPU_WORD_REFRESH_FIRST; // bit 22: the content is on one GPU only
constexpr uint32_t GPU_WORD_SYNC_CLEARED = GPU_WORD_VALID_MASK | GPU_WORD_SPLIT; // bits 16 to 20

// The sync record's control word: bit 16 with bit 20 copies GPU 0's content to the others; bit 17 with a GPU
// number in bits 18 and 19 and the run of GPUs in bits 20 and 21 refreshes one GPU; bit 18 alone finishes.
constexpr uint32_t SYNC_FROM_FIRST = 0x10000 | 0x100000;
constexpr uint32_t SYNC_ONE_GPU = 0x20000;
constexpr uint32_t SYNC_GPU_SHIFT = 18;
constexpr uint32_t SYNC_RUN_SHIFT = 20;
constexpr uint32_t SYNC_RUN_LIMIT = 3; // two bits
constexpr uint32_t SYNC_FINISH = 0x40000;

constexpr uint32_t MASK_GPU0 = 0x1;
constexpr uint32_t MASK_GPU1 = 0x2;
constexpr uint32_t MAX_GPUS = 4; // bits 16 to 19

constexpr uint32_t MULTI_GPU_MODE_SPLIT = 1;
constexpr uint32_t SURFACE_KIND_RENDER_TARGET_BIT = 0x80;

uint32_t ValidBits(const HAL_SURFACE* s) {
    return (s->GpuWord & GPU_WORD_VALID_MASK) >> GPU_WORD_VALID_SHIFT;
}

// The surface whose ring packet stands for it: a texture's is kept on the top surface of its chain.
HAL_SURFACE* RingSurface(HAL_SURFACE* s) {
    if ((s->KindFlags & SURFACE_KIND_TEXTURE) && s->FaceFirst)
        return s->FaceFirst;
    return s;
}

uint32_t RunSync(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t control) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (!ops || !ops->pfnMultiGpuSync)
        return RE_NOT_SUPPORTED;
    MULTI_GPU_SYNC_RECORD record{s, control};
    return ops->pfnMultiGpuSync(hal, &record);
}

uint32_t GpuCountOf(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? hal->HwAdapter->GpuCount : 1;
}

} // namespace

uint32_t SyncSurfaceAcrossGpus(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t* previous) {
    if (previous)
        *previous = hal && hal->Current3D ? SurfaceContextCalls().GpuMask(hal->Current3D) : 0;
    if (!hal || !surface)
        return HAL_NOTHING_TO_DO;
    const uint32_t word = surface->GpuWord;
    uint32_t mask = MASK_GPU0;
    if (!(word & GPU_WORD_TRACKED)) {
        mask = MASK_GPU0;
    } else if (word & GPU_WORD_ONE_GPU) {
        // The first GPU that does not hold the content; with none among the adapter's GPUs, GPU 0.
        const uint32_t count = GpuCountOf(hal);
        for (uint32_t i = 0; i < count && i < MAX_GPUS; ++i)
            if (!(ValidBits(surface) & (1u << i))) {
                mask = 1u << i;
                break;
            }
    } else if ((word & (GPU_WORD_GPU0 | GPU_WORD_GPU1)) == (GPU_WORD_GPU0 | GPU_WORD_GPU1)) {
        RunSync(hal, surface, SYNC_FROM_FIRST | (word & GPU_WORD_LOW_MASK));
        WritePendingRingPacket(hal, RingSurface(surface));
        surface->GpuWord = (surface->GpuWord & ~GPU_WORD_VALID_MASK) | GPU_WORD_GPU1;
        SurfaceContextCalls().InvalidateBoundSurface(hal, surface);
        mask = MASK_GPU0;
    } else if (word & GPU_WORD_GPU0) {
        mask = MASK_GPU1;
    }
    return SurfaceContextCalls().SetGpuMask(hal, mask);
}

uint32_t GenerateMipLevelsMultiGpu(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t filter) {
    if (!hal || !surface)
        return HAL_NOTHING_TO_DO;
    CONTEXT_3D* context = hal->Current3D;
    const uint32_t mode = context ? SurfaceContextCalls().MultiGpuMode(context) : 0;
    const uint32_t word = surface->GpuWord;
    // A render target split between the GPUs, none of which this context draws with, needs no copy.
    const bool splitElsewhere =
        mode == MULTI_GPU_MODE_SPLIT && (surface->KindFlags & SURFACE_KIND_RENDER_TARGET_BIT) &&
        (word & (GPU_WORD_TRACKED | GPU_WORD_ONE_GPU)) == (GPU_WORD_TRACKED | GPU_WORD_ONE_GPU) &&
        (ValidBits(surface) & SurfaceContextCalls().GpuMask(context)) == 0;
    const bool synchronise = mode != 0 && !splitElsewhere;
    const uint32_t previous = context ? SurfaceContextCalls().GpuMask(context) : 0;
    if (synchronise) {
        const uint32_t valid = ValidBits(surface);
        if (word & GPU_WORD_ONE_GPU) {
            const uint32_t run = CountLeadingOnes(SYNC_RUN_LIMIT, valid);
            for (uint32_t i = 0; i < MAX_GPUS; ++i)
                if (valid & (1u << i))
                    RunSync(hal, surface, SYNC_ONE_GPU | i << SYNC_GPU_SHIFT | run << SYNC_RUN_SHIFT);
        } else {
            RunSync(hal, surface, SYNC_FROM_FIRST | (word & GPU_WORD_LOW_MASK));
            RunSync(hal, surface, SYNC_FINISH);
        }
        surface->GpuWord &= ~GPU_WORD_SYNC_CLEARED;
        SurfaceContextCalls().SetGpuMask(hal, hal->HwAdapter ? hal->HwAdapter->GpuMask : MASK_GPU0);
    }
    WritePendingRingPacket(hal, RingSurface(surface));
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const uint32_t result =
        ops && ops->pfnGenerateMipLevels ? ops->pfnGenerateMipLevels(hal, surface, filter) : RE_NOT_SUPPORTED;
    if (synchronise)
        SurfaceContextCalls().SetGpuMask(hal, previous);
    return result;
}
