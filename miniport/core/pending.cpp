// Placeholders of the miniport core: entry points and core services that later modules build. Each is marked
// ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its place), notes its call and answers as
// miniport/placeholder.h states, or the failure its callers handle where the list says so. When a module builds the
// real function, its placeholder leaves this file.
//
//   entry points (STATUS_NOT_IMPLEMENTED): DxgkDdiAcquireSwizzlingRange DxgkDdiReleaseSwizzlingRange
//       DxgkDdiBuildPagingBuffer DxgkDdiSetPointerPosition DxgkDdiSetPointerShape DxgkDdiIsSupportedVidPn
//       DxgkDdiRecommendFunctionalVidPn DxgkDdiEnumVidPnCofuncModality DxgkDdiSetVidPnSourceAddress
//       DxgkDdiSetVidPnSourceVisibility DxgkDdiCommitVidPn DxgkDdiUpdateActiveVidPnPresentPath
//       DxgkDdiRecommendVidPnTopology DxgkDdiGetScanLine DxgkDdiCreateOverlay DxgkDdiPresent DxgkDdiDestroyOverlay
//   the simulator's signals and close (do nothing): CModelCloseSections CModelSignalEvent
//   the simulator link's events (FALSE): CModelCreateEvents CModelWaitEvent
//   physical memory into a process (STATUS_NOT_IMPLEMENTED): MapShareMemory
//   mode memory check (FALSE): ModeFitsVideoMemory
//   palette and shared-buffer requests (ERROR_INVALID_FUNCTION; null for a reference): SetColorLut
//       CreateSharedBufferTable ReferenceSharedBuffer ReleaseSharedBuffer
#include "miniport/core/adapter_startup.h"
#include "miniport/core/kernel_services.h"
#include "miniport/placeholder.h"

ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiAcquireSwizzlingRange(HANDLE adapter, DXGKARG_ACQUIRESWIZZLINGRANGE* args) {
    NotePlaceholderCall("DxgkDdiAcquireSwizzlingRange", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiReleaseSwizzlingRange(HANDLE adapter, const DXGKARG_RELEASESWIZZLINGRANGE* args) {
    NotePlaceholderCall("DxgkDdiReleaseSwizzlingRange", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiBuildPagingBuffer(HANDLE adapter, DXGKARG_BUILDPAGINGBUFFER* args) {
    NotePlaceholderCall("DxgkDdiBuildPagingBuffer", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiSetPointerPosition(HANDLE adapter, const DXGKARG_SETPOINTERPOSITION* args) {
    NotePlaceholderCall("DxgkDdiSetPointerPosition", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiSetPointerShape(HANDLE adapter, const DXGKARG_SETPOINTERSHAPE* args) {
    NotePlaceholderCall("DxgkDdiSetPointerShape", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiIsSupportedVidPn(HANDLE adapter, DXGKARG_ISSUPPORTEDVIDPN* args) {
    NotePlaceholderCall("DxgkDdiIsSupportedVidPn", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiRecommendFunctionalVidPn(HANDLE adapter,
                                                             const DXGKARG_RECOMMENDFUNCTIONALVIDPN* args) {
    NotePlaceholderCall("DxgkDdiRecommendFunctionalVidPn", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiEnumVidPnCofuncModality(HANDLE adapter,
                                                            const DXGKARG_ENUMVIDPNCOFUNCMODALITY* args) {
    NotePlaceholderCall("DxgkDdiEnumVidPnCofuncModality", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiSetVidPnSourceAddress(HANDLE adapter, const DXGKARG_SETVIDPNSOURCEADDRESS* args) {
    NotePlaceholderCall("DxgkDdiSetVidPnSourceAddress", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiSetVidPnSourceVisibility(HANDLE adapter,
                                                             const DXGKARG_SETVIDPNSOURCEVISIBILITY* args) {
    NotePlaceholderCall("DxgkDdiSetVidPnSourceVisibility", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiCommitVidPn(HANDLE adapter, const DXGKARG_COMMITVIDPN* args) {
    NotePlaceholderCall("DxgkDdiCommitVidPn", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiUpdateActiveVidPnPresentPath(HANDLE adapter,
                                                                 const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH* args) {
    NotePlaceholderCall("DxgkDdiUpdateActiveVidPnPresentPath", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiRecommendVidPnTopology(HANDLE adapter, const DXGKARG_RECOMMENDVIDPNTOPOLOGY* args) {
    NotePlaceholderCall("DxgkDdiRecommendVidPnTopology", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiGetScanLine(HANDLE adapter, DXGKARG_GETSCANLINE* args) {
    NotePlaceholderCall("DxgkDdiGetScanLine", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiCreateOverlay(HANDLE adapter, DXGKARG_CREATEOVERLAY* args) {
    NotePlaceholderCall("DxgkDdiCreateOverlay", {PlaceholderWord(adapter), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiPresent(HANDLE context, DXGKARG_PRESENT* args) {
    NotePlaceholderCall("DxgkDdiPresent", {PlaceholderWord(context), PlaceholderWord(args)});
    return STATUS_NOT_IMPLEMENTED;
}
ORLIVEX_PLACEHOLDER NTSTATUS DxgkDdiDestroyOverlay(HANDLE overlay) {
    NotePlaceholderCall("DxgkDdiDestroyOverlay", {PlaceholderWord(overlay)});
    return STATUS_NOT_IMPLEMENTED;
}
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
ORLIVEX_PLACEHOLDER BOOLEAN ModeFitsVideoMemory(VIEW_EXTENSION* view, ULONG index) {
    NotePlaceholderCall("ModeFitsVideoMemory", {PlaceholderWord(view), index});
    return FALSE;
}
ORLIVEX_PLACEHOLDER ULONG SetColorLut(VIEW_EXTENSION* view, const VIDEO_CLUT* clut, ULONG length) {
    NotePlaceholderCall("SetColorLut", {PlaceholderWord(view), PlaceholderWord(clut), length});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG CreateSharedBufferTable(VIEW_EXTENSION* view, ULONG entryCount) {
    NotePlaceholderCall("CreateSharedBufferTable", {PlaceholderWord(view), entryCount});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER PVOID ReferenceSharedBuffer(VIEW_EXTENSION* view, ULONG index, ULONG size, ULONG kind) {
    NotePlaceholderCall("ReferenceSharedBuffer", {PlaceholderWord(view), index, size, kind});
    return nullptr;
}
ORLIVEX_PLACEHOLDER ULONG ReleaseSharedBuffer(VIEW_EXTENSION* view, ULONG index) {
    NotePlaceholderCall("ReleaseSharedBuffer", {PlaceholderWord(view), index});
    return ERROR_INVALID_FUNCTION;
}
