// Placeholders of the draw module: the hardware context's draw context, until the module is built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer calls, answers HAL_NOT_AVAILABLE:
//     CreateDrawContext
//   what the hardware layer calls, answers HAL_FAILED: the failure its callers handle:
//     DestroyDrawContext
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER uint32_t CreateDrawContext(HAL_CONTEXT* hal) {
    NotePlaceholderCall("CreateDrawContext", {PlaceholderWord(hal)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t DestroyDrawContext(HAL_CONTEXT* hal) {
    NotePlaceholderCall("DestroyDrawContext", {PlaceholderWord(hal)});
    return HAL_FAILED;
}
