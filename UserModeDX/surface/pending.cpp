// Placeholders of surface management: the surface services its later modules build.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer calls, answers HAL_NOT_AVAILABLE:
//     QueryDisplayTileLayout
//   the blit paths the lock and copy paths reach, answer 2 (not supported by this path):
//     TiledTransfer ScaledCopy
//   what the resource engine calls, answers null:
//     SurfaceCreateMultisample
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/display_layout_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_services.h"

TAVRUNE_PLACEHOLDER MULTISAMPLE_DESC* SurfaceCreateMultisample(const SURFACE_CREATE_INFO* surfaceCreateInfo) {
    NotePlaceholderCall("SurfaceCreateMultisample", {PlaceholderWord(surfaceCreateInfo)});
    return nullptr;
}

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

TAVRUNE_PLACEHOLDER uint32_t QueryDisplayTileLayout(HAL_CONTEXT* hal, uint32_t view, uint32_t bytesPerPixel,
                                                    DISPLAY_TILE_LAYOUT* layout) {
    NotePlaceholderCall("QueryDisplayTileLayout", {PlaceholderWord(hal), view, bytesPerPixel, PlaceholderWord(layout)});
    return HAL_NOT_AVAILABLE;
}
