// Start-up stand-ins of the end-to-end chain, in one place. One neighbour of the adapter start is not built
// yet, and without it a start fails:
//   - the display services' mode-list build: answered "built" with no modes, so that the start lays out the
//     video memory.
// They replace the weak placeholders only in programs that link the miniport statically and name this file
// (the end-to-end tests and program); the loadable module keeps its placeholders. When the BIOS layer and the
// display services build these functions, this file goes.
#include "miniport/display/display_services.h"

ULONG BuildModeList(VIEW_EXTENSION* view) {
    (void)view;
    return 0;
}
