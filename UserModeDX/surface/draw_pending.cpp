// Placeholders of the surface management that the draw module calls.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the draw entries call, do nothing:
//     HalPrepareDrawSurfaces
//   what the indexed draw entry calls, answers HAL_NOT_AVAILABLE (its caller does not look at it):
//     CopyIndexDataLocked
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/surface/draw_surface_services.h"

TAVRUNE_PLACEHOLDER void HalPrepareDrawSurfaces(HAL_CONTEXT* hal, const DRAW_SURFACES_REQUEST* request) {
    NotePlaceholderCall("HalPrepareDrawSurfaces", {PlaceholderWord(hal), PlaceholderWord(request)});
}

TAVRUNE_PLACEHOLDER uint32_t CopyIndexDataLocked(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t count, uint32_t size,
                                                 uint32_t offset) {
    NotePlaceholderCall("CopyIndexDataLocked", {PlaceholderWord(hal), PlaceholderWord(surface), count, size, offset});
    return PLACEHOLDER_RESULT;
}
