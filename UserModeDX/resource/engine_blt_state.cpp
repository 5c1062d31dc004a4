// Before a 2D operation that the 3D engine carries out on the bound render target or depth surface: the
// operation programs its own render target, target rotation, stage-0 combiner and sampler-0 filter into the
// engine. The current 3D context keeps its own values of that state, so marking those ids dirty is enough
// for the next validation to program them again from the context.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// The ids a 2D operation through the 3D engine disturbs, each with sub-index 0: render target 0 and the
// depth-stencil surface, stage 0's colour and alpha operations, sampler 0's filters, the target's rotation.
constexpr RENDER_STATE_ID kDisturbedState[] = {RSID_RENDER_TARGETS, RSID_TSS_COLOROP, RSID_TSS_ALPHAOP,
                                               RSID_SAMP_MAGFILTER, RSID_RENDER_TARGET_ROTATION};

} // namespace

uint32_t PrepareEngineStateForBlt(HAL_CONTEXT* context, HAL_SURFACE* surface, HAL_SURFACE* companion) {
    // The surface and its companion are what the operation writes; the state it disturbs is the same
    // whichever of them it is, and a missing surface still leaves the engine programmed by the operation.
    static_cast<void>(surface);
    static_cast<void>(companion);
    CONTEXT_3D* current = context ? context->Current3D : nullptr;
    if (!current)
        return 0;
    for (RENDER_STATE_ID id : kDisturbedState)
        MarkStateDirty(current, id);
    return current->shaderSupport ? current->shaderSupport->flags : 0;
}
