// Driver entry: the registration table, and the small entry points that need no module of their own.
#include <cstring>

#include "miniport/core/entry_points.h"

// Registers the miniport with the graphics kernel by filling a table of callbacks and passing it
// to DxgkInitialize. From then on control enters through those callbacks, and the ones defined
// here are small: unload, logging control, video requests and interface queries. Requests are
// routed to the view that serves their source, and interface queries are passed on for I2C alone.
// The logging state is kept in three globals that the control callback overwrites.
UCHAR g_EtwLoggingEnabled;
ULONG g_EtwLoggingFlags;
UCHAR g_EtwLoggingLevel;

// C linkage and default visibility keep the symbol's name plain and exported, so the loader can
// find it. The status of DxgkInitialize is returned unchanged, so a failed registration makes the
// driver's load fail.
extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                       UNICODE_STRING* registryPath) {
    DRIVER_INITIALIZATION_DATA data;
    // Clearing the table first leaves the slots that are not assigned below as null instead of
    // stack garbage. A new callback must therefore be assigned here to be reachable.
    std::memset(&data, 0, sizeof data);
    // The version tells the graphics kernel which table layout to expect, so it must match the
    // headers the structure comes from.
    data.Version = DXGKDDI_INTERFACE_VERSION;
    data.DxgkDdiAddDevice = DxgkDdiAddDevice;
    data.DxgkDdiStartDevice = DxgkDdiStartDevice;
    data.DxgkDdiStopDevice = DxgkDdiStopDevice;
    data.DxgkDdiRemoveDevice = DxgkDdiRemoveDevice;
    data.DxgkDdiDispatchIoRequest = DxgkDdiDispatchIoRequest;
    data.DxgkDdiInterruptRoutine = DxgkDdiInterruptRoutine;
    data.DxgkDdiDpcRoutine = DxgkDdiDpcRoutine;
    data.DxgkDdiQueryChildRelations = DxgkDdiQueryChildRelations;
    data.DxgkDdiQueryChildStatus = DxgkDdiQueryChildStatus;
    data.DxgkDdiQueryDeviceDescriptor = DxgkDdiQueryDeviceDescriptor;
    data.DxgkDdiSetPowerState = DxgkDdiSetPowerState;
    data.DxgkDdiNotifyAcpiEvent = DxgkDdiNotifyAcpiEvent;
    data.DxgkDdiResetDevice = DxgkDdiResetDevice;
    data.DxgkDdiUnload = DxgkDdiUnload;
    data.DxgkDdiQueryInterface = DxgkDdiQueryInterface;
    data.DxgkDdiControlEtwLogging = DxgkDdiControlEtwLogging;
    data.DxgkDdiQueryAdapterInfo = DxgkDdiQueryAdapterInfo;
    data.DxgkDdiCreateDevice = DxgkDdiCreateDevice;
    data.DxgkDdiCreateAllocation = DxgkDdiCreateAllocation;
    data.DxgkDdiDestroyAllocation = DxgkDdiDestroyAllocation;
    data.DxgkDdiDescribeAllocation = DxgkDdiDescribeAllocation;
    data.DxgkDdiGetStandardAllocationDriverData = DxgkDdiGetStandardAllocationDriverData;
    data.DxgkDdiAcquireSwizzlingRange = DxgkDdiAcquireSwizzlingRange;
    data.DxgkDdiReleaseSwizzlingRange = DxgkDdiReleaseSwizzlingRange;
    data.DxgkDdiPatch = DxgkDdiPatch;
    data.DxgkDdiSubmitCommand = DxgkDdiSubmitCommand;
    data.DxgkDdiPreemptCommand = DxgkDdiPreemptCommand;
    data.DxgkDdiBuildPagingBuffer = DxgkDdiBuildPagingBuffer;
    // The stub is instantiated with each slot's argument type, so the pointer matches the
    // callback's signature without a cast.
    data.DxgkDdiSetPalette = DxgkDdiSuccessStub<const DXGKARG_SETPALETTE>;
    data.DxgkDdiSetPointerPosition = DxgkDdiSetPointerPosition;
    data.DxgkDdiSetPointerShape = DxgkDdiSetPointerShape;
    data.DxgkDdiResetFromTimeout = DxgkDdiResetFromTimeout;
    data.DxgkDdiRestartFromTimeout = DxgkDdiRestartFromTimeout;
    data.DxgkDdiEscape = DxgkDdiEscape;
    data.DxgkDdiCollectDbgInfo = DxgkDdiCollectDbgInfo;
    data.DxgkDdiQueryCurrentFence = DxgkDdiQueryCurrentFence;
    data.DxgkDdiIsSupportedVidPn = DxgkDdiIsSupportedVidPn;
    data.DxgkDdiRecommendFunctionalVidPn = DxgkDdiRecommendFunctionalVidPn;
    data.DxgkDdiEnumVidPnCofuncModality = DxgkDdiEnumVidPnCofuncModality;
    data.DxgkDdiSetVidPnSourceAddress = DxgkDdiSetVidPnSourceAddress;
    data.DxgkDdiSetVidPnSourceVisibility = DxgkDdiSetVidPnSourceVisibility;
    data.DxgkDdiCommitVidPn = DxgkDdiCommitVidPn;
    data.DxgkDdiUpdateActiveVidPnPresentPath = DxgkDdiUpdateActiveVidPnPresentPath;
    data.DxgkDdiRecommendMonitorModes = DxgkDdiSuccessStub<const DXGKARG_RECOMMENDMONITORMODES>;
    data.DxgkDdiRecommendVidPnTopology = DxgkDdiRecommendVidPnTopology;
    data.DxgkDdiGetScanLine = DxgkDdiGetScanLine;
    data.DxgkDdiStopCapture = DxgkDdiSuccessStub<const DXGKARG_STOPCAPTURE>;
    data.DxgkDdiControlInterrupt = DxgkDdiControlInterrupt;
    data.DxgkDdiCreateOverlay = DxgkDdiCreateOverlay;
    data.DxgkDdiDestroyDevice = DxgkDdiDestroyDevice;
    data.DxgkDdiOpenAllocation = DxgkDdiOpenAllocation;
    data.DxgkDdiCloseAllocation = DxgkDdiCloseAllocation;
    data.DxgkDdiRender = DxgkDdiRender;
    data.DxgkDdiPresent = DxgkDdiPresent;
    data.DxgkDdiUpdateOverlay = DxgkDdiSuccessStub<const DXGKARG_UPDATEOVERLAY>;
    data.DxgkDdiFlipOverlay = DxgkDdiSuccessStub<const DXGKARG_FLIPOVERLAY>;
    data.DxgkDdiDestroyOverlay = DxgkDdiDestroyOverlay;
    return DxgkInitialize(driverObject, registryPath, &data);
}

void DxgkDdiUnload() {}

// Only records the three values; a later call replaces them all, including when logging is being
// switched off.
void DxgkDdiControlEtwLogging(BOOLEAN enable, ULONG flags, UCHAR level) {
    g_EtwLoggingEnabled = enable;
    g_EtwLoggingFlags = flags;
    g_EtwLoggingLevel = level;
}

// The callback returns STATUS_SUCCESS on every path, even for a null packet. The outcome of the
// request itself travels in the packet's status block, so a caller has to look there.
NTSTATUS DxgkDdiDispatchIoRequest(PVOID context, ULONG sourceId, VIDEO_REQUEST_PACKET* packet) {
    if (!packet)
        return STATUS_SUCCESS;
    // HwDeviceExtension is tested as well because a view can exist without one, and the request
    // must not reach CallVideoRequest in that state.
    VIEW_EXTENSION* view = ViewForSource(context, sourceId);
    if (!view || !view->HwDeviceExtension) {
        // No view serves this source (or it was never started): the request fails inside.
        if (packet->StatusBlock) {
            // Information is zeroed along with the error so that no stale byte count is taken for
            // returned data.
            packet->StatusBlock->Status = ERROR_INVALID_PARAMETER;
            packet->StatusBlock->Information = 0;
        }
        return STATUS_SUCCESS;
    }
    CallVideoRequest(view, packet);
    return STATUS_SUCCESS;
}

// A null query or a null type pointer is rejected before the comparison reads through it.
NTSTATUS DxgkDdiQueryInterface(PVOID context, QUERY_INTERFACE* query) {
    if (!query || !query->InterfaceType)
        return STATUS_INVALID_PARAMETER;
    // The whole GUID is compared by content, not by address, since the caller passes its own copy.
    // Anything but the I2C interface is answered with STATUS_NOT_SUPPORTED.
    if (std::memcmp(query->InterfaceType, &GUID_DXGKDDI_I2C_INTERFACE, sizeof(GUID)) != 0)
        return STATUS_NOT_SUPPORTED;
    return QueryI2cInterface(static_cast<VIEW_EXTENSION*>(context), query);
}
