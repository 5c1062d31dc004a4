// Placeholders of the miniport core: entry points and core services that later modules build. Each is marked
// ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its place), notes its call and answers as
// miniport/placeholder.h states, or the failure its callers handle where the list says so. When a module builds the
// real function, its placeholder leaves this file.
//
//   the simulator's signals and close (do nothing): CModelCloseSections CModelSignalEvent
//   the simulator link's events (FALSE): CModelCreateEvents CModelWaitEvent
//   physical memory into a process (STATUS_NOT_IMPLEMENTED): MapShareMemory
#include "miniport/core/adapter_startup.h"
#include "miniport/core/kernel_services.h"
#include "miniport/placeholder.h"

ORLIVEX_PLACEHOLDER NTSTATUS MapShareMemory(VIEW_EXTENSION* view, PHYSICAL_ADDRESS physical, ULONG* size,
                                            PVOID* userAddress) {
    NotePlaceholderCall("MapShareMemory", {PlaceholderWord(view), ULONG_PTR(physical.u.LowPart), PlaceholderWord(size),
                                           PlaceholderWord(userAddress)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER BOOLEAN CModelCreateEvents(VIEW_EXTENSION* view) {
    NotePlaceholderCall("CModelCreateEvents", {PlaceholderWord(view)});
    return FALSE;
}
ORLIVEX_PLACEHOLDER void CModelCloseSections(VIEW_EXTENSION* view) {
    NotePlaceholderCall("CModelCloseSections", {PlaceholderWord(view)});
}
ORLIVEX_PLACEHOLDER void CModelSignalEvent(VIEW_EXTENSION* view, ULONG eventIndex) {
    NotePlaceholderCall("CModelSignalEvent", {PlaceholderWord(view), eventIndex});
}
ORLIVEX_PLACEHOLDER BOOLEAN CModelWaitEvent(VIEW_EXTENSION* view, ULONG eventIndex) {
    NotePlaceholderCall("CModelWaitEvent", {PlaceholderWord(view), eventIndex});
    return FALSE;
}
