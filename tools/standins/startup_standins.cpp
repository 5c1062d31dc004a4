// Start-up stand-ins of the end-to-end chain, in one place. One neighbour of the adapter start is not built
// yet, and without it a start fails:
//   - the display services' mode-list build: two 32-bit modes (640 x 480 and 1024 x 768 at 60 Hz), each
//     marked valid, the first current, so that the start lays out the video memory and the mode requests
//     have a list to answer from.
// They replace the weak placeholders only in programs that link the miniport statically and name this file
// (the end-to-end tests and program); the loadable module keeps its placeholders. When the display services
// build these functions, this file goes.
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

ULONG BuildModeList(VIEW_EXTENSION* view) {
    constexpr ULONG kModes = 2;
    const ULONG sizes[kModes][2] = {{640, 480}, {1024, 768}};
    auto* list = static_cast<MODE_ENTRY*>(AllocatePool(PagedPool, sizeof(MODE_ENTRY) * kModes, 0x7A54));
    if (!list)
        return ERROR_NOT_ENOUGH_MEMORY;
    for (ULONG i = 0; i < kModes; ++i) {
        MODE_ENTRY& e = list[i];
        e = MODE_ENTRY{};
        e.Valid = 1;
        e.BuildRefresh = 60;
        e.Info.Length = sizeof(VIDEO_MODE_INFORMATION);
        e.Info.ModeIndex = i;
        e.Info.VisScreenWidth = sizes[i][0];
        e.Info.VisScreenHeight = sizes[i][1];
        e.Info.ScreenStride = sizes[i][0] * 4;
        e.Info.NumberOfPlanes = 1;
        e.Info.BitsPerPlane = 32;
        e.Info.Frequency = 60;
    }
    view->ModeList = list;
    view->ModeCount = kModes;
    view->CurrentModeEntry = &list[0];
    return 0;
}
