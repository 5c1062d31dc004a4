// Forwarders to the current 3D context's operations row, and the invalidation of a bound render target.
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {
inline constexpr RENDER_STATE_ID kRenderTargetsId = RSID_RENDER_TARGETS;
} // namespace

void InvalidateBoundSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !surface)
        return;
    HAL_SURFACE* bound = c->renderTargets[0];
    if ((c->rtFace != 0 || c->rtLevel != 0) && c->rtResource &&
        GetSubResourceByFaceLevel(c->rtResource, c->rtFace, static_cast<int32_t>(c->rtLevel), &bound) != HAL_OK)
        bound = nullptr;
    if (surface == bound)
        MarkStateDirty(c, kRenderTargetsId);
}

uint32_t ValidateDevice3D(HAL_CONTEXT* hal, uint32_t* record) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (c && c->ops && c->ops->pfnValidateDevice)
        c->ops->pfnValidateDevice(hal, record);
    return HAL_OK;
}

uint32_t OnRenderState3D(HAL_CONTEXT* hal, uint32_t id) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (c && c->ops && c->ops->pfnRenderStateHook)
        c->ops->pfnRenderStateHook(hal, id);
    return HAL_OK;
}

uint32_t EmitSync3D(HAL_CONTEXT* hal, uint32_t kind) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (c && c->ops && c->ops->pfnEmitSync)
        c->ops->pfnEmitSync(hal, kind);
    return HAL_OK;
}

uint32_t SetRenderTarget3D(HAL_CONTEXT* hal, uint32_t index, HAL_SURFACE* surface, uint32_t isColour) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (c && c->ops && c->ops->pfnSetRenderTarget)
        c->ops->pfnSetRenderTarget(hal, index, surface, isColour);
    return HAL_OK;
}

uint32_t QueryDrawFlags3D(HAL_CONTEXT* hal, uint32_t* out) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (c && c->ops && c->ops->pfnQueryDrawQuirkFlags)
        return c->ops->pfnQueryDrawQuirkFlags(hal, out);
    return HAL_NOT_AVAILABLE;
}
