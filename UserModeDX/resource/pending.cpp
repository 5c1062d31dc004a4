// Placeholders of the resource engine: the row slots and operations later work builds.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer calls, answers HAL_NOT_AVAILABLE:
//     PrepareEngineStateForBlt
//   what the resource engine calls, answers 4 (RE_FAILURE): the failure its callers handle:
//     SetupBltQuad
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_services.h"

TAVRUNE_PLACEHOLDER uint32_t PrepareEngineStateForBlt(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE* surface2) {
    NotePlaceholderCall("PrepareEngineStateForBlt",
                        {PlaceholderWord(hal), PlaceholderWord(surface), PlaceholderWord(surface2)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t SetupBltQuad(HAL_CONTEXT* context, BLT_QUAD_REQUEST* request) {
    NotePlaceholderCall("SetupBltQuad", {PlaceholderWord(context), PlaceholderWord(request)});
    return 4;
}
