// Placeholders of software clipping and culling, until their modules are built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   (none at present)
#include "UserModeDX/placeholder.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
