// Placeholders of the video module: operations of the video table that later work builds. Each is weak
// (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h states;
// when its module builds the real function, the placeholder leaves this file.
//
//   (none at present)
#include "UserModeDX/placeholder.h"
