// Placeholders of the render state: the render-state handlers its later modules build. Each is weak
// (TAVRUNE_PLACEHOLDER) and notes its call (NotePlaceholderCall); the handlers have no result, so each does
// nothing else. Each is a distinct function with its own name in its note: the dirty groups share a slot by
// handler identity, so two placeholders must never be one function. When a module gains the real function,
// its name leaves this list. All of them do nothing:
//
//   (none at present)
#include "UserModeDX/placeholder.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/state_services.h"
