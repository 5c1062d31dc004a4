// The miniport's entry points for the graphics kernel, in the order of the registration table.
#pragma once

#include "miniport/core/adapter_context.h"

// Declares the functions the graphics kernel calls in this driver, together with the logging
// globals they share. DriverEntry runs once at load, and the other entry points are reached
// through the registration table. An adapter is started before it is used, and stopping it returns
// its context to the zero-filled state. The first parameter tells the scope of a call: an adapter
// for most of the list, then a device, a rendering context or an overlay towards its end.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, UNICODE_STRING* registryPath);

// The function behind the palette, monitor-mode, capture-stop, overlay-update and overlay-flip slots: accepts the
// request and changes nothing. One instance per record type, so that the graphics kernel calls every slot through
// the function's own type.
template <class Arg> NTSTATUS DxgkDdiSuccessStub(HANDLE handle, Arg* args) {
    (void)handle;
    (void)args;
    // Neither argument is read, so any output field in the record keeps what the caller put there.
    return STATUS_SUCCESS;
}

// DxgkDdiAddDevice and DxgkDdiRemoveDevice: adapter_context.h.
NTSTATUS DxgkDdiStartDevice(PVOID context, DXGK_START_INFO* startInfo, DXGKRNL_INTERFACE* iface, ULONG* sourceCount,
                            ULONG* childCount);
// Succeeds even for a null context or an adapter that holds no extension, so it can follow an
// earlier stop. The context memory itself stays allocated.
NTSTATUS DxgkDdiStopDevice(PVOID context);
NTSTATUS DxgkDdiDispatchIoRequest(PVOID context, ULONG sourceId, VIDEO_REQUEST_PACKET* packet);
// Called at device interrupt level, so it may touch only nonpaged code and data and must not wait;
// longer work belongs in DxgkDdiDpcRoutine.
BOOLEAN DxgkDdiInterruptRoutine(PVOID context, ULONG messageNumber);
// Runs at dispatch level, where blocking and page faults are still forbidden.
void DxgkDdiDpcRoutine(PVOID context);
NTSTATUS DxgkDdiQueryChildRelations(PVOID context, DXGK_CHILD_DESCRIPTOR* relations, ULONG size);
NTSTATUS DxgkDdiQueryChildStatus(PVOID context, DXGK_CHILD_STATUS* status, BOOLEAN nonDestructive);
NTSTATUS DxgkDdiQueryDeviceDescriptor(PVOID context, ULONG childUid, DXGK_DEVICE_DESCRIPTOR* descriptor);
NTSTATUS DxgkDdiSetPowerState(PVOID context, ULONG deviceUid, DEVICE_POWER_STATE state, POWER_ACTION action);
NTSTATUS DxgkDdiNotifyAcpiEvent(PVOID context, DXGK_EVENT_TYPE type, ULONG event, PVOID argument, ULONG* acpiFlags);
// Can be called at fatal-error points, so it waits by stalling the processor and polling, and
// reports no result.
void DxgkDdiResetDevice(PVOID context);
void DxgkDdiUnload();
NTSTATUS DxgkDdiQueryInterface(PVOID context, QUERY_INTERFACE* query);
void DxgkDdiControlEtwLogging(BOOLEAN enable, ULONG flags, UCHAR level);
NTSTATUS DxgkDdiQueryAdapterInfo(HANDLE adapter, const DXGKARG_QUERYADAPTERINFO* args);
NTSTATUS DxgkDdiCreateDevice(HANDLE adapter, DXGKARG_CREATEDEVICE* args);
NTSTATUS DxgkDdiCreateAllocation(HANDLE adapter, DXGKARG_CREATEALLOCATION* args);
NTSTATUS DxgkDdiDestroyAllocation(HANDLE adapter, const DXGKARG_DESTROYALLOCATION* args);
NTSTATUS DxgkDdiDescribeAllocation(HANDLE adapter, DXGKARG_DESCRIBEALLOCATION* args);
NTSTATUS DxgkDdiGetStandardAllocationDriverData(HANDLE adapter, DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA* args);
NTSTATUS DxgkDdiAcquireSwizzlingRange(HANDLE adapter, DXGKARG_ACQUIRESWIZZLINGRANGE* args);
NTSTATUS DxgkDdiReleaseSwizzlingRange(HANDLE adapter, const DXGKARG_RELEASESWIZZLINGRANGE* args);
NTSTATUS DxgkDdiPatch(HANDLE adapter, const DXGKARG_PATCH* args);
NTSTATUS DxgkDdiSubmitCommand(HANDLE adapter, const DXGKARG_SUBMITCOMMAND* args);
NTSTATUS DxgkDdiPreemptCommand(HANDLE adapter, const DXGKARG_PREEMPTCOMMAND* args);
NTSTATUS DxgkDdiBuildPagingBuffer(HANDLE adapter, DXGKARG_BUILDPAGINGBUFFER* args);
NTSTATUS DxgkDdiSetPointerPosition(HANDLE adapter, const DXGKARG_SETPOINTERPOSITION* args);
NTSTATUS DxgkDdiSetPointerShape(HANDLE adapter, const DXGKARG_SETPOINTERSHAPE* args);
// The graphics kernel pairs this with DxgkDdiRestartFromTimeout: the hardware is reset first, and
// restarted once the outstanding work has been dealt with.
NTSTATUS DxgkDdiResetFromTimeout(HANDLE adapter);
NTSTATUS DxgkDdiRestartFromTimeout(HANDLE adapter);
// The size of the private record picks the handler: one size for video requests, another for the
// counter and fence slots. A record of another size succeeds without effect, and a missing one is
// refused.
NTSTATUS DxgkDdiEscape(HANDLE adapter, const DXGKARG_ESCAPE* args);
NTSTATUS DxgkDdiCollectDbgInfo(HANDLE adapter, const DXGKARG_COLLECTDBGINFO* args);
NTSTATUS DxgkDdiQueryCurrentFence(HANDLE adapter, DXGKARG_QUERYCURRENTFENCE* args);
NTSTATUS DxgkDdiIsSupportedVidPn(HANDLE adapter, DXGKARG_ISSUPPORTEDVIDPN* args);
NTSTATUS DxgkDdiRecommendFunctionalVidPn(HANDLE adapter, const DXGKARG_RECOMMENDFUNCTIONALVIDPN* args);
NTSTATUS DxgkDdiEnumVidPnCofuncModality(HANDLE adapter, const DXGKARG_ENUMVIDPNCOFUNCMODALITY* args);
NTSTATUS DxgkDdiSetVidPnSourceAddress(HANDLE adapter, const DXGKARG_SETVIDPNSOURCEADDRESS* args);
NTSTATUS DxgkDdiSetVidPnSourceVisibility(HANDLE adapter, const DXGKARG_SETVIDPNSOURCEVISIBILITY* args);
NTSTATUS DxgkDdiCommitVidPn(HANDLE adapter, const DXGKARG_COMMITVIDPN* args);
NTSTATUS DxgkDdiUpdateActiveVidPnPresentPath(HANDLE adapter, const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH* args);
NTSTATUS DxgkDdiRecommendVidPnTopology(HANDLE adapter, const DXGKARG_RECOMMENDVIDPNTOPOLOGY* args);
NTSTATUS DxgkDdiGetScanLine(HANDLE adapter, DXGKARG_GETSCANLINE* args);
NTSTATUS DxgkDdiControlInterrupt(HANDLE adapter, DXGK_INTERRUPT_TYPE type, BOOLEAN enable);
NTSTATUS DxgkDdiCreateOverlay(HANDLE adapter, DXGKARG_CREATEOVERLAY* args);
// From here on the handle is no longer the adapter's, so it must not be cast to VIEW_EXTENSION as
// DxgkDdiEscape does with its own.
NTSTATUS DxgkDdiDestroyDevice(HANDLE device);
NTSTATUS DxgkDdiOpenAllocation(HANDLE device, DXGKARG_OPENALLOCATION* args);
NTSTATUS DxgkDdiCloseAllocation(HANDLE device, const DXGKARG_CLOSEALLOCATION* args);
// This context is a rendering context, unlike the PVOID context of DxgkDdiStopDevice and
// DxgkDdiResetDevice, which is the adapter's view.
NTSTATUS DxgkDdiRender(HANDLE context, DXGKARG_RENDER* args);
NTSTATUS DxgkDdiPresent(HANDLE context, DXGKARG_PRESENT* args);
NTSTATUS DxgkDdiDestroyOverlay(HANDLE overlay);

// The I2C interface handed out by DxgkDdiQueryInterface.
NTSTATUS QueryI2cInterface(VIEW_EXTENSION* view, QUERY_INTERFACE* query);

// Driver-wide logging values set by DxgkDdiControlEtwLogging.
extern UCHAR g_EtwLoggingEnabled;
// The logging callback has no adapter parameter, so these values hold for every adapter the driver
// serves.
extern ULONG g_EtwLoggingFlags;
extern UCHAR g_EtwLoggingLevel;
