// The draw marks of the surfaces a draw uses: cleared on the bound textures and render targets before each
// draw, with the GPUs of a multi-GPU adapter recorded on the render targets they draw into.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

uint32_t ResourceEnginePrepareDrawSurfaces(HAL_CONTEXT* hal, uint32_t flags0, uint32_t flags1) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return RE_OK;
    // 1. The bound textures.
    for (const CONTEXT3D_STAGE& stage : c->stages)
        if (stage.texture)
            stage.texture->DrawMark = 0;
    // 2. The render targets, unless only the second flag is set.
    if (!(flags1 && !flags0)) {
        const bool severalGpus = hal->HwAdapter && hal->HwAdapter->GpuCount > 1;
        for (HAL_SURFACE* target : c->renderTargets) {
            if (!target)
                continue;
            if (severalGpus)
                target->GpuUseWord |= c->gpuMask;
            target->DrawMark = 0;
        }
    }
    // 3. The depth-stencil surface, with the first flag alone.
    if (flags0 && !flags1 && c->depthStencil)
        c->depthStencil->DrawMark = 0;
    return RE_OK;
}
