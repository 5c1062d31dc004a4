// Placeholders of surface management: the surface services its later modules build.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   the blit paths the lock and copy paths reach, answer 2 (not supported by this path):
//     TiledTransfer ScaledCopy
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_services.h"

TAVRUNE_PLACEHOLDER uint32_t TiledTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    NotePlaceholderCall("TiledTransfer", {PlaceholderWord(hal), PlaceholderWord(request)});
    return RE_NOT_SUPPORTED;
}

TAVRUNE_PLACEHOLDER uint32_t ScaledCopy(HAL_CONTEXT* hal, BLT_REQUEST* request, float scaleX, float scaleY) {
    NotePlaceholderCall("ScaledCopy",
                        {PlaceholderWord(hal), PlaceholderWord(request), static_cast<uintptr_t>(scaleX * 256.0f),
                         static_cast<uintptr_t>(scaleY * 256.0f)});
    return RE_NOT_SUPPORTED;
}
