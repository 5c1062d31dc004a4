// The hardware context's view of a 3D context: its marker slot, its multi-GPU mode and its GPU mask.
//
// The small entry points of the 3D context live in files of their own (context3d_class.cpp, context3d_link.cpp,
// context3d_forget.cpp), so that a program that stands in for some of them never takes in the others, nor
// what the creation and release need.
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/hal_results.h"

CONTEXT3D_MARKER_OP Context3DMarkerOp(const CONTEXT_3D* context) {
    return context && context->ops ? context->ops->pfnEmitFenceMarker : nullptr;
}

uint32_t Context3DMultiGpuWord(const CONTEXT_3D* context) {
    return context ? context->multiGpuMode : 0;
}

uint32_t Context3DGpuMask(const CONTEXT_3D* context) {
    return context ? context->gpuMask : 0;
}
