// User-mode stand-ins of the end-to-end chain, in one place: the multi-GPU tracking of a surface use and the
// turns around an engine operation on turned render targets, which later work builds; until then their
// placeholders fail. On the chain's single GPU with no turned display mode these answer with what that work does
// there: an application's clear goes to the engine's clear, and nothing is turned.
// They replace the weak placeholders only in programs that link the user-mode driver statically and name this
// file (the end-to-end tests, program and benchmarks); the loadable module keeps its placeholders. When those
// functions are built, this file goes.
#include "tools/standins/umd_standins.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/placeholder_calls.h"

// The multi-GPU tracking of a surface use on a single-GPU adapter: a clear the application asked for (flag bit
// 27, set by the Clear entry) loses that bit and goes to the resource engine's clear (slot 46). Other uses have
// nothing to track on one GPU and are answered 0 here.
uint32_t TrackSurfaceUse(HAL_CONTEXT* hal, void* descriptor) {
    auto* request = static_cast<CLEAR_REQUEST*>(descriptor);
    if (!request || !(request->Flags & CLEAR_FLAG_APPLICATION))
        return 0;
    request->Flags &= ~CLEAR_FLAG_APPLICATION;
    const RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    if (!engine || !engine->Ops || !engine->Ops->pfnClear)
        return RE_FAILURE;
    return engine->Ops->pfnClear(hal, request);
}

// The turn of a rectangle and of the targets around an engine operation on turned render targets. The chain
// creates no turned surface (it sets no rotated display mode), so there is nothing to turn and nothing to undo.
uint32_t RotateBltSource(HAL_CONTEXT*, void*) {
    return 0;
}
uint32_t RotateBltDest(HAL_CONTEXT*, void*) {
    return 0;
}

