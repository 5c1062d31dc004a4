// Entry points and neighbouring services that this driver does not implement yet. Every one answers
// "not implemented" (or the nearest form its signature allows) and none of them is counted as built.
// When a module gains the real function, its placeholder leaves this file.
//
//   entry points (STATUS_NOT_IMPLEMENTED; FALSE or nothing where the signature has no status):
//     DxgkDdiAcquireSwizzlingRange DxgkDdiReleaseSwizzlingRange DxgkDdiBuildPagingBuffer
//     DxgkDdiSetPointerPosition DxgkDdiSetPointerShape DxgkDdiIsSupportedVidPn
//     DxgkDdiRecommendFunctionalVidPn DxgkDdiEnumVidPnCofuncModality DxgkDdiSetVidPnSourceAddress
//     DxgkDdiSetVidPnSourceVisibility DxgkDdiCommitVidPn DxgkDdiUpdateActiveVidPnPresentPath
//     DxgkDdiRecommendVidPnTopology DxgkDdiGetScanLine DxgkDdiCreateOverlay
//     DxgkDdiPresent DxgkDdiDestroyOverlay
//   services of other modules (weak, so that a test double or the real module takes their place):
//     ReadChildEdid (123, "cannot be read")
//     CallVideoRequest (status block: ERROR_INVALID_FUNCTION)
//     SetPowerStateLocked (ERROR_INVALID_FUNCTION) CollectDebugSnapshot (leaves the buffer untouched)
//     start-up steps of the display services and the output devices: BuildModeList, QueryCbiosInfo and
//     QueryActiveDevices answer 1, ProbeVideoMemorySize and ReadMultiGEnabled 0, QueryClock 0 in its out
//     word; these do nothing: QueryCbiosCapabilities DetectConnectedDevices InitMemoryClocks InitTvDefaults
//     ReadDisplayPreference ReadEngineIdleSettings ReadMemoryControllerConfig ReadSxgaPlus60Setting
//     LoadPowerSavingSettings SetVideoParametersGuid UpdateCandidateDeviceMask ClearEngineControlBit
//     DisableGartAccess ApplyClock HdmiAudioInitI2S HdmiInitDeviceSettings
//     the HDMI audio work of the DPC: HdmiAudioDpcWork (does nothing)
//     the AGP services of this module: QueryAgpInterface (FALSE)
#include "miniport/core/adapter_startup.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/timeout_power.h"
#include "miniport/outputs/output_services.h"

#define ORX_PENDING_STATUS(...)                                                                                        \
    { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS DxgkDdiAcquireSwizzlingRange(HANDLE, DXGKARG_ACQUIRESWIZZLINGRANGE*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiReleaseSwizzlingRange(HANDLE, const DXGKARG_RELEASESWIZZLINGRANGE*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiBuildPagingBuffer(HANDLE, DXGKARG_BUILDPAGINGBUFFER*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiSetPointerPosition(HANDLE, const DXGKARG_SETPOINTERPOSITION*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiSetPointerShape(HANDLE, const DXGKARG_SETPOINTERSHAPE*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiIsSupportedVidPn(HANDLE, DXGKARG_ISSUPPORTEDVIDPN*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiRecommendFunctionalVidPn(HANDLE, const DXGKARG_RECOMMENDFUNCTIONALVIDPN*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiEnumVidPnCofuncModality(HANDLE, const DXGKARG_ENUMVIDPNCOFUNCMODALITY*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiSetVidPnSourceAddress(HANDLE, const DXGKARG_SETVIDPNSOURCEADDRESS*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiSetVidPnSourceVisibility(HANDLE, const DXGKARG_SETVIDPNSOURCEVISIBILITY*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiCommitVidPn(HANDLE, const DXGKARG_COMMITVIDPN*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiUpdateActiveVidPnPresentPath(HANDLE, const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH*)
        ORX_PENDING_STATUS() NTSTATUS DxgkDdiRecommendVidPnTopology(HANDLE, const DXGKARG_RECOMMENDVIDPNTOPOLOGY*)
            ORX_PENDING_STATUS() NTSTATUS DxgkDdiGetScanLine(HANDLE, DXGKARG_GETSCANLINE*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiCreateOverlay(HANDLE, DXGKARG_CREATEOVERLAY*) ORX_PENDING_STATUS() NTSTATUS
    DxgkDdiPresent(HANDLE, DXGKARG_PRESENT*) ORX_PENDING_STATUS() NTSTATUS DxgkDdiDestroyOverlay(HANDLE)
        ORX_PENDING_STATUS()

            __attribute__((weak)) ULONG
    ReadChildEdid(VIEW_EXTENSION*, const CHILD_EDID_REQUEST*, CHILD_EDID_RESULT*, UCHAR*, ULONG*, ULONG_PTR) {
    return 123;
}

__attribute__((weak)) BOOLEAN CallVideoRequest(VIEW_EXTENSION*, VIDEO_REQUEST_PACKET* packet) {
    if (packet->StatusBlock) {
        packet->StatusBlock->Status = ERROR_INVALID_FUNCTION;
        packet->StatusBlock->Information = 0;
    }
    return TRUE;
}

__attribute__((weak)) ULONG SetPowerStateLocked(VIEW_EXTENSION*, ULONG, VIDEO_POWER_MANAGEMENT*) {
    return ERROR_INVALID_FUNCTION;
}
__attribute__((weak)) void CollectDebugSnapshot(VIEW_EXTENSION*, ULONG, void*, ULONG) {}

// ---- start-up neighbours
#define ORX_WEAK __attribute__((weak))
ORX_WEAK ULONG BuildModeList(VIEW_EXTENSION*) {
    return 1;
}
ORX_WEAK void QueryCbiosCapabilities(VIEW_EXTENSION*) {}
ORX_WEAK ULONG QueryCbiosInfo(VIEW_EXTENSION*, ULONG*) {
    return 1;
}
ORX_WEAK ULONG QueryActiveDevices(VIEW_EXTENSION*) {
    return 1;
}
ORX_WEAK void DetectConnectedDevices(VIEW_EXTENSION*) {}
ORX_WEAK void InitMemoryClocks(VIEW_EXTENSION*) {}
ORX_WEAK void InitTvDefaults(VIEW_EXTENSION*) {}
ORX_WEAK void ReadDisplayPreference(VIEW_EXTENSION*) {}
ORX_WEAK void ReadEngineIdleSettings(VIEW_EXTENSION*) {}
ORX_WEAK void ReadMemoryControllerConfig(VIEW_EXTENSION*) {}
ORX_WEAK void ReadSxgaPlus60Setting(VIEW_EXTENSION*) {}
ORX_WEAK void LoadPowerSavingSettings(VIEW_EXTENSION*) {}
ORX_WEAK void SetVideoParametersGuid(VIEW_EXTENSION*) {}
ORX_WEAK ULONG UpdateCandidateDeviceMask(VIEW_EXTENSION*) {
    return 0;
}
ORX_WEAK void ClearEngineControlBit(VIEW_EXTENSION*) {}
ORX_WEAK void DisableGartAccess(VIEW_EXTENSION*) {}
ORX_WEAK ULONG ProbeVideoMemorySize(VIEW_EXTENSION*) {
    return 0;
}
ORX_WEAK void QueryClock(VIEW_EXTENSION*, ULONG, ULONG* value) {
    *value = 0;
}
ORX_WEAK void ApplyClock(VIEW_EXTENSION*, ULONG, ULONG) {}
ORX_WEAK ULONG ReadMultiGEnabled() {
    return 0;
}
ORX_WEAK void HdmiAudioInitI2S(VIEW_EXTENSION*) {}
ORX_WEAK void HdmiAudioDpcWork(VIEW_EXTENSION*) {}
ORX_WEAK void HdmiInitDeviceSettings(VIEW_EXTENSION*, ULONG) {}
ORX_WEAK BOOLEAN QueryAgpInterface(VIEW_EXTENSION*) {
    return FALSE;
}
