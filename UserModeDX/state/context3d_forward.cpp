// Forwarders to the current 3D context's operations row, and the other small operations on a 3D context that
// need only its record (state/context3d_access.h).
#include "UserModeDX/state/context3d_access.h"

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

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

namespace {

const CONTEXT_3D_OPS* CurrentOps(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    return c ? c->ops : nullptr;
}

// Three words from a slot that hands them back; zeros when the slot is empty.
uint32_t TripleFromSlot(HAL_CONTEXT* hal, CTX3D_TRIPLE_OUT_OP op, uint32_t* a, uint32_t* b, uint32_t* c) {
    uint32_t words[3] = {};
    if (op)
        op(hal, &words[0], &words[1], &words[2]);
    uint32_t* out[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; ++k)
        if (out[k])
            *out[k] = words[k];
    return HAL_OK;
}

} // namespace

uint32_t GetRegisterTripleDefaults3D(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c) {
    const CONTEXT_3D_OPS* ops = CurrentOps(hal);
    return TripleFromSlot(hal, ops ? ops->pfnGetRegisterTripleDefaults : nullptr, a, b, c);
}

uint32_t GetRegisterTriple3D(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c) {
    const CONTEXT_3D_OPS* ops = CurrentOps(hal);
    return TripleFromSlot(hal, ops ? ops->pfnGetRegisterTriple : nullptr, a, b, c);
}

uint32_t SetRegisterTriple3D(HAL_CONTEXT* hal, uint32_t a, uint32_t b, uint32_t c) {
    const CONTEXT_3D_OPS* ops = CurrentOps(hal);
    if (ops && ops->pfnSetRegisterTriple)
        ops->pfnSetRegisterTriple(hal, a, b, c);
    return HAL_OK;
}

uint32_t RunReserved56Op3D(HAL_CONTEXT* hal) {
    const CONTEXT_3D_OPS* ops = CurrentOps(hal);
    if (ops && ops->pfnReserved56)
        ops->pfnReserved56(hal);
    return HAL_OK;
}

// ---- The class word of a 3D context: what the context serves.
uint32_t SetContext3DClass(CONTEXT_3D* context, uint32_t classWord) {
    if (!context)
        return HAL_NOTHING_TO_DO;
    context->classWord = classWord;
    return HAL_OK;
}

// ---- The device's reset of its context: when a device's state is reset at its creation, its context's
// validation error word starts clear, so the device's first draw is not refused for a failure it never had.
void ClearContext3DDeviceWord(CONTEXT_3D* context) {
    if (context)
        context->validateError = 0;
}

// ---- The neighbours of a 3D context in its owner's list.
CONTEXT_3D* Context3DLink(const CONTEXT_3D* context, uint32_t direction) {
    if (!context)
        return nullptr;
    return direction == CONTEXT3D_LINK_FORWARD ? context->next : context->prev;
}

// ---- The hardware context's view of a 3D context: its marker slot, its multi-GPU mode and its GPU mask.
CONTEXT3D_MARKER_OP Context3DMarkerOp(const CONTEXT_3D* context) {
    return context && context->ops ? context->ops->pfnEmitFenceMarker : nullptr;
}

uint32_t Context3DMultiGpuWord(const CONTEXT_3D* context) {
    return context ? context->multiGpuMode : 0;
}

uint32_t Context3DGpuMask(const CONTEXT_3D* context) {
    return context ? context->gpuMask : 0;
}

// ---- The register words the direct-hardware start writes, from the context's image.
const uint32_t* Context3DEngineInitWords(const CONTEXT_3D* context) {
    return context && context->state.regImage ? &context->state.regImage->words[IMG_REG_2050] : nullptr;
}

// ---- The GPU mask of the current 3D context: the GPUs the following packets go to.
uint32_t SetGpuMask(HAL_CONTEXT* hal, uint32_t mask) {
    if (hal && hal->HwAdapter && hal->HwAdapter->GpuCount > 1 && hal->Current3D)
        hal->Current3D->gpuMask = mask;
    return HAL_OK;
}

// ---- A counting helper of the draw paths: the vertices of a primitive run.
uint32_t VertexCountForPrimitives(uint32_t type, uint32_t count) {
    if (count == 0)
        return 0;
    switch (type) {
        case 1: // point list
            return count;
        case 2: // line list
            return 2 * count;
        case 3: // line strip
            return count + 1;
        case 4: // triangle list
            return 3 * count;
        case 5: // triangle strip
        case 6: // triangle fan
            return count + 2;
        default:
            return 0;
    }
}

// ---- The render-state record of a 3D context.
CONTEXT_3D_STATE* Context3DState(CONTEXT_3D* context) {
    return context != nullptr ? &context->state : nullptr;
}

// ---- The handler of the render states that change nothing; the dirty groups give its ids no slot.
void IgnoreRenderState(uint32_t, uint32_t, CONTEXT_3D*) {}
