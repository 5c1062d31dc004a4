// The hardware context's view of a 3D context: its class word, its neighbours in the owner's list, its marker
// slot, its multi-GPU mode and GPU mask, and forgetting the process-wide current context. Kept apart from the
// creation and release so that a program that only looks at contexts does not take in what they are made of.
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/hal_results.h"

uint32_t SetContext3DClass(CONTEXT_3D* context, uint32_t classWord) {
    if (!context)
        return HAL_NOTHING_TO_DO;
    context->classWord = classWord;
    return HAL_OK;
}

void ForgetCurrentContext3D() {
    Context3DProcessState().current = nullptr;
}

CONTEXT_3D* Context3DLink(const CONTEXT_3D* context, uint32_t direction) {
    if (!context)
        return nullptr;
    return direction == CONTEXT3D_LINK_FORWARD ? context->next : context->prev;
}

CONTEXT3D_MARKER_OP Context3DMarkerOp(const CONTEXT_3D* context) {
    return context && context->ops ? context->ops->pfnEmitFenceMarker : nullptr;
}

uint32_t Context3DMultiGpuWord(const CONTEXT_3D* context) {
    return context ? context->multiGpuMode : 0;
}

uint32_t Context3DGpuMask(const CONTEXT_3D* context) {
    return context ? context->gpuMask : 0;
}
