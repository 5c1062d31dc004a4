// Placeholders of the draw module: the draw paths and the primitive slots of later modules.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   (none at present)
#include "UserModeDX/placeholder.h"
