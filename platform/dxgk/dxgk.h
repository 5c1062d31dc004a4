// The graphics-kernel stand-in: the display driver kit's records and DxgkInitialize, the callback interface
// the graphics kernel hands to the miniport, and the video request packet.
#pragma once

#include "platform/kernel/ntddk.h"

// ---------------------------------------------------------------- driver and device objects
struct DRIVER_INITIALIZATION_DATA;
struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

// What the loader hands to a driver's entry: the stand-in keeps the registration in it.
struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

// ---------------------------------------------------------------- video requests
struct STATUS_BLOCK {
    // Both views share the same storage, so a request reports either a status code or a pointer,
    // and writing one overwrites the other.
    union {
        ULONG Status; // Win32 code of the request
        PVOID Pointer;
    };
    ULONG_PTR Information; // bytes returned
};

// One request with separate input and output buffers, each with its own length in bytes. The
// outcome does not travel in the packet itself: it is written through StatusBlock, which must
// therefore point at a live block while the request is handled.
struct VIDEO_REQUEST_PACKET {
    ULONG IoControlCode;
    STATUS_BLOCK* StatusBlock;
    PVOID InputBuffer;
    ULONG InputBufferLength;
    PVOID OutputBuffer;
    ULONG OutputBufferLength;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Six members of 4 bytes each on a 32-bit build; on 64-bit the pointers widen and alignment adds
// padding, so the size is checked only here.
static_assert(sizeof(VIDEO_REQUEST_PACKET) == 24);
#endif

// ---------------------------------------------------------------- AGP services
// The AGP memory services the graphics kernel hands out (DxgkServicesAgp): version word, then the routines in
// this order. Every routine takes the interface's Context first.
struct DXGK_AGP_INTERFACE {
    // Takes the four bytes that Size and Version fill in INTERFACE. Context and the two reference
    // routines then fall at the same offsets in both records, which lets this one be passed where
    // an INTERFACE pointer is expected.
    ULONG Version;
    PVOID Context;
    void (*InterfaceReference)(PVOID context);
    void (*InterfaceDereference)(PVOID context);
    // Returns the base address of the reserved range and, through physicalContext, the token that
    // the commit, free and release routines need. Lose the token and the range can no longer be
    // released.
    PHYSICAL_ADDRESS (*AgpReservePhysical)(PVOID context, ULONG pages, ULONG caching, PVOID* physicalContext);
    void (*AgpReleasePhysical)(PVOID context, PVOID physicalContext);
    // Works on part of a reservation: pages and offset select the run inside the range that
    // physicalContext names, so one reservation can be committed in pieces.
    BOOLEAN (*AgpCommitPhysical)(PVOID context, PVOID physicalContext, ULONG pages, ULONG offset);
    void (*AgpFreePhysical)(PVOID context, PVOID physicalContext, ULONG pages, ULONG offset);
    // Takes the token of an earlier physical reservation, so the physical range has to be reserved
    // first. It hands back a token of its own in virtualContext, which the other virtual routines
    // take instead of the physical one.
    PVOID (*AgpReserveVirtual)(PVOID context, HANDLE process, PVOID physicalContext, PVOID* virtualContext);
    void (*AgpReleaseVirtual)(PVOID context, PVOID virtualContext);
    PVOID (*AgpCommitVirtual)(PVOID context, PVOID virtualContext, ULONG pages, ULONG offset);
    void (*AgpFreeVirtual)(PVOID context, PVOID virtualContext, ULONG pages, ULONG offset);
    // On a 32-bit build twelve 4-byte members come before it, so it lies at offset 48. The
    // alignment also applies to the whole record: AgpSetRate ends at 60 and the size is rounded up
    // to 64.
    alignas(8) ULONGLONG AgpAllocationLimit; // 8-byte aligned, as the kernel lays the record out
    NTSTATUS (*AgpSetRate)(PVOID context, ULONG rate);
};

// ---------------------------------------------------------------- interfaces
struct INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    void (*InterfaceReference)(PVOID context);
    void (*InterfaceDereference)(PVOID context);
};

// A request for one interface, named by the GUID behind InterfaceType. Interface points at the
// requester's own storage, and Size says how much of it there is, so an answer must not write more
// than Size bytes.
struct QUERY_INTERFACE {
    const GUID* InterfaceType;
    USHORT Size;
    USHORT Version;
    INTERFACE* Interface;
    PVOID InterfaceSpecificData;
};

// {2564AA4F-DDDB-4495-B497-6AD4A84163D7}
inline constexpr GUID GUID_DXGKDDI_I2C_INTERFACE = {
    0x2564AA4F, 0xDDDB, 0x4495, {0xB4, 0x97, 0x6A, 0xD4, 0xA8, 0x41, 0x63, 0xD7}};

// ---------------------------------------------------------------- the graphics kernel's callbacks
struct CM_RESOURCE_LIST;
// The values are written out because they cross the driver boundary as plain integers; renumbering
// them would change their meaning for a driver built against the kit.
enum DOCKING_STATE : int { DockStateUnsupported = 0, DockStateUnDocked = 1, DockStateDocked = 2, DockStateUnknown = 3 };

// Filled in by DxgkCbGetDeviceInformation. The resource list and the registry path's text are
// reached through pointers, so copying the record does not copy them.
struct DXGK_DEVICE_INFO {
    PVOID MiniportDeviceContext;
    PDEVICE_OBJECT PhysicalDeviceObject;
    UNICODE_STRING DeviceRegistryPath;
    CM_RESOURCE_LIST* TranslatedResourceList;
    LARGE_INTEGER SystemMemorySize;
    PHYSICAL_ADDRESS HighestPhysicalAddress;
    PHYSICAL_ADDRESS AgpApertureBase;
    SIZE_T AgpApertureSize;
    DOCKING_STATE DockingState;
};

// These records are used here only through pointers, so a declaration is enough and a source file
// pays for the full definition only if it touches the members.
struct DXGK_CHILD_STATUS;
struct DXGKARGCB_GETHANDLEDATA;
struct DXGKARGCB_ENUMHANDLECHILDREN;
struct DXGKARGCB_NOTIFY_INTERRUPT_DATA;
struct DXGK_VIDPN_INTERFACE;
struct DXGK_MONITOR_INTERFACE;
struct PCI_DEVICE_PRESENCE_PARAMETERS;

// Selects the service for DxgkCbQueryServices. The caller has to pass a record that matches the
// value, for example a DXGK_AGP_INTERFACE for DxgkServicesAgp.
enum DXGK_SERVICES : int { DxgkServicesAgp = 1, DxgkServicesDebugReport = 2, DxgkServicesTimedOperation = 3 };
using D3DKMT_HANDLE = uint32_t;
using KSYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID context);

// These select the address space through the dataType argument of DxgkCbReadDeviceSpace and
// DxgkCbWriteDeviceSpace; the offset argument then counts from the start of that space.
inline constexpr ULONG DXGK_WHICHSPACE_CONFIG = 0; // PCI configuration space
inline constexpr ULONG DXGK_WHICHSPACE_ROM = 0x1000;

// The table of callbacks a miniport receives in its start call. The members are found by position,
// so they must not be reordered or removed, and a new one cannot be put between them without
// shifting the rest. DeviceHandle is the value to pass as the device argument of the callbacks
// that have one.
struct DXGKRNL_INTERFACE {
    ULONG Size;
    HANDLE DeviceHandle;
    NTSTATUS(*DxgkCbEvalAcpiMethod)
    (HANDLE device, ULONG deviceUid, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);
    NTSTATUS (*DxgkCbGetDeviceInformation)(HANDLE device, DXGK_DEVICE_INFO* info);
    NTSTATUS (*DxgkCbIndicateChildStatus)(HANDLE device, DXGK_CHILD_STATUS* status);
    // The mapped address comes back through virtualAddress and the returned status only tells
    // whether the mapping worked. The same address is later given to DxgkCbUnmapMemory.
    NTSTATUS(*DxgkCbMapMemory)
    (HANDLE device, PHYSICAL_ADDRESS translated, ULONG length, BOOLEAN inIoSpace, BOOLEAN mapToUserMode,
     MEMORY_CACHING_TYPE cache, PVOID* virtualAddress);
    BOOLEAN (*DxgkCbQueueDpc)(HANDLE device);
    NTSTATUS (*DxgkCbQueryServices)(HANDLE device, DXGK_SERVICES service, INTERFACE* iface);
    // A transfer can be shorter than asked for, so bytesRead has to be looked at as well as the
    // status.
    NTSTATUS(*DxgkCbReadDeviceSpace)
    (HANDLE device, ULONG dataType, PVOID buffer, ULONG offset, ULONG length, ULONG* bytesRead);
    // Two results are kept apart: the status says whether the routine could be run, and
    // returnValue receives the BOOLEAN that the routine itself returned.
    NTSTATUS(*DxgkCbSynchronizeExecution)
    (HANDLE device, KSYNCHRONIZE_ROUTINE routine, PVOID context, ULONG messageNumber, BOOLEAN* returnValue);
    NTSTATUS (*DxgkCbUnmapMemory)(HANDLE device, PVOID virtualAddress);
    NTSTATUS(*DxgkCbWriteDeviceSpace)
    (HANDLE device, ULONG dataType, PVOID buffer, ULONG offset, ULONG length, ULONG* bytesWritten);
    NTSTATUS (*DxgkCbIsDevicePresent)(HANDLE device, PCI_DEVICE_PRESENCE_PARAMETERS* parameters, BOOLEAN* present);
    // This callback and the next two work on D3DKMT_HANDLE values instead of the device handle:
    // one gets the driver data behind a handle, the others walk from a child to its parent and
    // from a parent through its children.
    PVOID (*DxgkCbGetHandleData)(const DXGKARGCB_GETHANDLEDATA* args);
    D3DKMT_HANDLE (*DxgkCbGetHandleParent)(D3DKMT_HANDLE child);
    D3DKMT_HANDLE (*DxgkCbEnumHandleChildren)(const DXGKARGCB_ENUMHANDLECHILDREN* args);
    // Reports an event from the interrupt routine; DxgkCbNotifyDpc is its counterpart in the
    // deferred routine, which DxgkCbQueueDpc schedules.
    void (*DxgkCbNotifyInterrupt)(HANDLE device, const DXGKARGCB_NOTIFY_INTERRUPT_DATA* data);
    void (*DxgkCbNotifyDpc)(HANDLE device);
    NTSTATUS (*DxgkCbQueryVidPnInterface)(HANDLE vidPn, ULONG version, const DXGK_VIDPN_INTERFACE** iface);
    NTSTATUS (*DxgkCbQueryMonitorInterface)(HANDLE device, ULONG version, const DXGK_MONITOR_INTERFACE** iface);
    NTSTATUS (*DxgkCbGetCaptureAddress)(PVOID args);
    void (*DxgkCbLogEtwEvent)(const GUID* eventGuid, UCHAR type, USHORT size, PVOID data);
    PVOID Reserved[2];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Twenty-four members of 4 bytes: Size, DeviceHandle, twenty callbacks and two reserved pointers.
// A callback added or dropped by mistake fails here rather than shifting the later ones at run
// time.
static_assert(sizeof(DXGKRNL_INTERFACE) == 96);
#endif

// ---------------------------------------------------------------- entry points
// Argument records of the entry points; each is defined where the stand-in first needs its members.
struct DXGK_START_INFO;
struct DXGK_CHILD_DESCRIPTOR;
struct DXGK_DEVICE_DESCRIPTOR;
struct DXGKARG_QUERYADAPTERINFO;
struct DXGKARG_CREATEDEVICE;
struct DXGKARG_CREATEALLOCATION;
struct DXGKARG_DESTROYALLOCATION;
struct DXGKARG_DESCRIBEALLOCATION;
struct DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA;
struct DXGKARG_ACQUIRESWIZZLINGRANGE;
struct DXGKARG_RELEASESWIZZLINGRANGE;
struct DXGKARG_PATCH;
struct DXGKARG_SUBMITCOMMAND;
struct DXGKARG_PREEMPTCOMMAND;
struct DXGKARG_BUILDPAGINGBUFFER;
struct DXGKARG_SETPALETTE;
struct DXGKARG_SETPOINTERPOSITION;
struct DXGKARG_SETPOINTERSHAPE;
struct DXGKARG_ESCAPE;
struct DXGKARG_COLLECTDBGINFO;
struct DXGKARG_QUERYCURRENTFENCE;
struct DXGKARG_ISSUPPORTEDVIDPN;
struct DXGKARG_RECOMMENDFUNCTIONALVIDPN;
struct DXGKARG_ENUMVIDPNCOFUNCMODALITY;
struct DXGKARG_SETVIDPNSOURCEADDRESS;
struct DXGKARG_SETVIDPNSOURCEVISIBILITY;
struct DXGKARG_COMMITVIDPN;
struct DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH;
struct DXGKARG_RECOMMENDMONITORMODES;
struct DXGKARG_RECOMMENDVIDPNTOPOLOGY;
struct DXGKARG_GETSCANLINE;
struct DXGKARG_STOPCAPTURE;
struct DXGKARG_CREATEOVERLAY;
struct DXGKARG_OPENALLOCATION;
struct DXGKARG_CLOSEALLOCATION;
struct DXGKARG_RENDER;
struct DXGKARG_PRESENT;
struct DXGKARG_UPDATEOVERLAY;
struct DXGKARG_FLIPOVERLAY;

// The numbers run one ahead of the state names, because zero is taken by the unspecified state: D0
// is 1 and D3 is 4. Convert by name, not by casting the digit.
enum DEVICE_POWER_STATE : int {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3
};
// Only the zero value is listed here; escape_records.h defines further actions as casts. The fixed
// int base makes those casts well defined for values that have no enumerator.
enum POWER_ACTION : int { PowerActionNone = 0 };
enum DXGK_EVENT_TYPE : int { DxgkUndefinedEvent = 0, DxgkAcpiEvent, DxgkPowerStateEvent, DxgkDockingEvent };
// Numbering starts at 1, so a zeroed record does not look like one of these interrupts.
enum DXGK_INTERRUPT_TYPE : int {
    DXGK_INTERRUPT_DMA_COMPLETED = 1,
    DXGK_INTERRUPT_DMA_PREEMPTED = 2,
    DXGK_INTERRUPT_CRTC_VSYNC = 3,
};
using DXGK_CHILD_STATUS_PTR = DXGK_CHILD_STATUS*;

using PDXGKDDI_ADD_DEVICE = NTSTATUS (*)(PDEVICE_OBJECT physicalDeviceObject, PVOID* miniportDeviceContext);
using PDXGKDDI_START_DEVICE = NTSTATUS (*)(PVOID context, DXGK_START_INFO* startInfo, DXGKRNL_INTERFACE* iface,
                                           ULONG* sourceCount, ULONG* childCount);
using PDXGKDDI_STOP_DEVICE = NTSTATUS (*)(PVOID context);
using PDXGKDDI_REMOVE_DEVICE = NTSTATUS (*)(PVOID context);
using PDXGKDDI_DISPATCH_IO_REQUEST = NTSTATUS (*)(PVOID context, ULONG sourceId, VIDEO_REQUEST_PACKET* packet);
using PDXGKDDI_INTERRUPT_ROUTINE = BOOLEAN (*)(PVOID context, ULONG messageNumber);
using PDXGKDDI_DPC_ROUTINE = void (*)(PVOID context);
using PDXGKDDI_QUERY_CHILD_RELATIONS = NTSTATUS (*)(PVOID context, DXGK_CHILD_DESCRIPTOR* relations, ULONG size);
using PDXGKDDI_QUERY_CHILD_STATUS = NTSTATUS (*)(PVOID context, DXGK_CHILD_STATUS* status, BOOLEAN nonDestructive);
using PDXGKDDI_QUERY_DEVICE_DESCRIPTOR = NTSTATUS (*)(PVOID context, ULONG childUid,
                                                      DXGK_DEVICE_DESCRIPTOR* descriptor);
using PDXGKDDI_SET_POWER_STATE = NTSTATUS (*)(PVOID context, ULONG deviceUid, DEVICE_POWER_STATE state,
                                              POWER_ACTION action);
using PDXGKDDI_NOTIFY_ACPI_EVENT = NTSTATUS (*)(PVOID context, DXGK_EVENT_TYPE type, ULONG event, PVOID argument,
                                                ULONG* acpiFlags);
using PDXGKDDI_RESET_DEVICE = void (*)(PVOID context);
using PDXGKDDI_UNLOAD = void (*)();
using PDXGKDDI_QUERY_INTERFACE = NTSTATUS (*)(PVOID context, QUERY_INTERFACE* query);
using PDXGKDDI_CONTROL_ETW_LOGGING = void (*)(BOOLEAN enable, ULONG flags, UCHAR level);

// Shape shared by the entry points that take one handle and one argument record. Which object the
// handle names depends on the entry. A const Arg marks a record the miniport only reads, and a
// plain Arg one it may also write results to.
template <class Arg> using PDXGKDDI_ADAPTER_CALL = NTSTATUS (*)(HANDLE handle, Arg* args);
using PDXGKDDI_HANDLE_ONLY = NTSTATUS (*)(HANDLE handle);
using PDXGKDDI_CONTROL_INTERRUPT = NTSTATUS (*)(HANDLE adapter, DXGK_INTERRUPT_TYPE type, BOOLEAN enable);

// Identifies the layout of the registration table below; the number and the member list belong
// together and have to change together.
inline constexpr ULONG DXGKDDI_INTERFACE_VERSION = 0x104E;

// The miniport's registration table. Entries are called by position, so their order is part of the
// binary interface. A null entry means the driver does not offer that call, and a caller has to
// test for it: the paging code, for example, refuses to start without DxgkDdiBuildPagingBuffer and
// DxgkDdiSubmitCommand.
struct DRIVER_INITIALIZATION_DATA {
    ULONG Version;
    PDXGKDDI_ADD_DEVICE DxgkDdiAddDevice;
    PDXGKDDI_START_DEVICE DxgkDdiStartDevice;
    PDXGKDDI_STOP_DEVICE DxgkDdiStopDevice;
    PDXGKDDI_REMOVE_DEVICE DxgkDdiRemoveDevice;
    PDXGKDDI_DISPATCH_IO_REQUEST DxgkDdiDispatchIoRequest;
    PDXGKDDI_INTERRUPT_ROUTINE DxgkDdiInterruptRoutine;
    PDXGKDDI_DPC_ROUTINE DxgkDdiDpcRoutine;
    PDXGKDDI_QUERY_CHILD_RELATIONS DxgkDdiQueryChildRelations;
    PDXGKDDI_QUERY_CHILD_STATUS DxgkDdiQueryChildStatus;
    PDXGKDDI_QUERY_DEVICE_DESCRIPTOR DxgkDdiQueryDeviceDescriptor;
    PDXGKDDI_SET_POWER_STATE DxgkDdiSetPowerState;
    PDXGKDDI_NOTIFY_ACPI_EVENT DxgkDdiNotifyAcpiEvent;
    PDXGKDDI_RESET_DEVICE DxgkDdiResetDevice;
    PDXGKDDI_UNLOAD DxgkDdiUnload;
    PDXGKDDI_QUERY_INTERFACE DxgkDdiQueryInterface;
    PDXGKDDI_CONTROL_ETW_LOGGING DxgkDdiControlEtwLogging;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_QUERYADAPTERINFO> DxgkDdiQueryAdapterInfo;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_CREATEDEVICE> DxgkDdiCreateDevice;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_CREATEALLOCATION> DxgkDdiCreateAllocation;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_DESTROYALLOCATION> DxgkDdiDestroyAllocation;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_DESCRIBEALLOCATION> DxgkDdiDescribeAllocation;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA> DxgkDdiGetStandardAllocationDriverData;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_ACQUIRESWIZZLINGRANGE> DxgkDdiAcquireSwizzlingRange;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_RELEASESWIZZLINGRANGE> DxgkDdiReleaseSwizzlingRange;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_PATCH> DxgkDdiPatch;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_SUBMITCOMMAND> DxgkDdiSubmitCommand;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_PREEMPTCOMMAND> DxgkDdiPreemptCommand;
    // Its record is not const because the miniport moves pDmaBuffer past what it wrote and keeps
    // its progress in MultipassOffset between calls.
    PDXGKDDI_ADAPTER_CALL<DXGKARG_BUILDPAGINGBUFFER> DxgkDdiBuildPagingBuffer;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_SETPALETTE> DxgkDdiSetPalette;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_SETPOINTERPOSITION> DxgkDdiSetPointerPosition;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_SETPOINTERSHAPE> DxgkDdiSetPointerShape;
    // The timeout pair takes the handle alone; there is no record through which the driver could
    // return details, only the status.
    PDXGKDDI_HANDLE_ONLY DxgkDdiResetFromTimeout;
    PDXGKDDI_HANDLE_ONLY DxgkDdiRestartFromTimeout;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_ESCAPE> DxgkDdiEscape;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_COLLECTDBGINFO> DxgkDdiCollectDbgInfo;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_QUERYCURRENTFENCE> DxgkDdiQueryCurrentFence;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_ISSUPPORTEDVIDPN> DxgkDdiIsSupportedVidPn;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_RECOMMENDFUNCTIONALVIDPN> DxgkDdiRecommendFunctionalVidPn;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_ENUMVIDPNCOFUNCMODALITY> DxgkDdiEnumVidPnCofuncModality;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_SETVIDPNSOURCEADDRESS> DxgkDdiSetVidPnSourceAddress;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_SETVIDPNSOURCEVISIBILITY> DxgkDdiSetVidPnSourceVisibility;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_COMMITVIDPN> DxgkDdiCommitVidPn;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH> DxgkDdiUpdateActiveVidPnPresentPath;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_RECOMMENDMONITORMODES> DxgkDdiRecommendMonitorModes;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_RECOMMENDVIDPNTOPOLOGY> DxgkDdiRecommendVidPnTopology;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_GETSCANLINE> DxgkDdiGetScanLine;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_STOPCAPTURE> DxgkDdiStopCapture;
    PDXGKDDI_CONTROL_INTERRUPT DxgkDdiControlInterrupt;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_CREATEOVERLAY> DxgkDdiCreateOverlay;
    // Undoes DxgkDdiCreateDevice, and needs nothing beyond the handle.
    PDXGKDDI_HANDLE_ONLY DxgkDdiDestroyDevice;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_OPENALLOCATION> DxgkDdiOpenAllocation;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_CLOSEALLOCATION> DxgkDdiCloseAllocation;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_RENDER> DxgkDdiRender;
    PDXGKDDI_ADAPTER_CALL<DXGKARG_PRESENT> DxgkDdiPresent;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_UPDATEOVERLAY> DxgkDdiUpdateOverlay;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_FLIPOVERLAY> DxgkDdiFlipOverlay;
    // Takes the overlay handle that DxgkDdiCreateOverlay returned in hOverlay.
    PDXGKDDI_HANDLE_ONLY DxgkDdiDestroyOverlay;
    // Members of later interface versions; this driver leaves them null.
    PVOID DxgkDdiReserved[4];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Version takes 4 bytes, followed by 57 entry points and 4 reserved pointers, 61 in all, so the
// table is 248 bytes on a 32-bit build.
static_assert(sizeof(DRIVER_INITIALIZATION_DATA) == 4 + 61 * 4);
#endif
// With 8-byte pointers, Version is padded to a full slot and the table is 62 slots, 496 bytes. The
// second condition lets 32-bit builds through, since the check above covers them.
static_assert(sizeof(DRIVER_INITIALIZATION_DATA) == sizeof(void*) * 62 || sizeof(void*) == 4);

// The display driver kit's registration call.
NTSTATUS DxgkInitialize(PDRIVER_OBJECT driverObject, UNICODE_STRING* registryPath,
                        DRIVER_INITIALIZATION_DATA* initData);
