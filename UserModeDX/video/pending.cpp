// Placeholders of the video module: the overlay source preparation and the cinematic update that later work
// builds. Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as
// UserModeDX/placeholder.h states; when its module builds the real function, the placeholder leaves this file.
//
//   the cinematic update of an overlay unit, answers HAL_NOT_AVAILABLE (the unit is then programmed the
//   normal way and the cinematic mode turned off):
//     UpdateCinematicOverlay
//   operations of the video table, answer HAL_NOT_AVAILABLE:
//     PrepareOverlaySource
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/video/video_services.h"

TAVRUNE_PLACEHOLDER uint32_t UpdateCinematicOverlay(HAL_CONTEXT* hal, CINEMATIC_UPDATE_REQUEST* request) {
    NotePlaceholderCall("UpdateCinematicOverlay", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t PrepareOverlaySource(HAL_CONTEXT* hal, void* request) {
    NotePlaceholderCall("PrepareOverlaySource", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}
