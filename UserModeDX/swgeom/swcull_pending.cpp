// Placeholders of the software culling that the draw module calls.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the draw module's initialisation calls, does nothing:
//     SwcullInitController
//   what the indexed triangle-list slot calls after its culling step, does nothing:
//     SwcullUpdateController
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/swgeom/swcull_services.h"

TAVRUNE_PLACEHOLDER void SwcullInitController(HAL_CONTEXT* hal) {
    NotePlaceholderCall("SwcullInitController", {PlaceholderWord(hal)});
}

TAVRUNE_PLACEHOLDER void SwcullUpdateController(HAL_CONTEXT* hal, uint32_t argument) {
    NotePlaceholderCall("SwcullUpdateController", {PlaceholderWord(hal), argument});
}
