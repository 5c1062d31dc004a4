// Placeholders of the video module: the overlay source preparation that later work builds. Each is weak
// (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h states;
// when its module builds the real function, the placeholder leaves this file.
//
//   operations of the video table, answer HAL_NOT_AVAILABLE:
//     PrepareOverlaySource
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/video/video_services.h"

TAVRUNE_PLACEHOLDER uint32_t PrepareOverlaySource(HAL_CONTEXT* hal, void* request) {
    NotePlaceholderCall("PrepareOverlaySource", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}
