// The per-adapter records of the miniport: the adapter context (two views back to back), the view extension
// of each video-present source, and the hardware extension both views share.
#pragma once

#include "miniport/display/display_hw_ops.h"
#include "miniport/display/display_services.h"
#include "platform/dxgk/dxgk.h"
#include "platform/kernel/ntddk.h"
#include "shared/adapter_info.h"
#include "shared/identifiers.h"

struct CBIOS_CONTEXT;
struct HW_DEVICE_EXTENSION;

// Register access to the VGA-compatible block: port instructions, or the register window's mirror.
struct PORT_IO_OPS {
    void (*pfnWritePortUchar)(UCHAR* address, UCHAR value);
    void (*pfnWritePortUshort)(USHORT* address, USHORT value);
    void (*pfnWritePortUlong)(ULONG* address, ULONG value); // MMIO mode only
    UCHAR (*pfnReadPortUchar)(UCHAR* address);
    USHORT (*pfnReadPortUshort)(USHORT* address);
};

// Memory-bandwidth operations of a view (bandwidth.h): the divisors the memory offers for a display
// configuration (1 when a table row matched), and whether both controllers' demand fits (0 when neither
// controller is used).
struct BANDWIDTH_REQUEST;
struct BANDWIDTH_OPS {
    ULONG (*pfnQueryAvailableBandwidth)(BANDWIDTH_REQUEST* request, ULONG divisors[3]);
    ULONG (*pfnCheckBandwidthDemand)(BANDWIDTH_OPS* ops, BANDWIDTH_REQUEST* request);
};

// What the display services keep per output device and the child-device queries read: the DDC port number
// (0 to 3) of the output, whether its last DDC read succeeded, and the EDID extension block cached for HDMI
// outputs.
struct OUTPUT_DEVICE_RECORD {
    UCHAR DdcPort;
    UCHAR DdcReadSucceeded;
    UCHAR Reserved[2];
    UCHAR EdidExtension[128];
};
inline constexpr int OUTPUT_DEVICE_RECORDS = 16;

struct VIEW_EXTENSION {
    UCHAR ViewIndex;
    PVOID FrameBufferVirtual;
    MODE_ENTRY* ModeList;
    HW_DEVICE_EXTENSION* HwDeviceExtension;
    ULONG ViewFlags;
    KTIMER ViewTimer;
    ULONG InterruptMask;
    CBIOS_CONTEXT* CbiosContext;
    UCHAR RegisterSaveArea[REGISTER_SAVE_AREA_BYTES];
    ULONG EngineClass;
    UCHAR EngineSubclass;
    LONG ChipFamily;
    LONG ChipFamilyGroup;
    DISPLAY_HW_OPS DisplayHwOps;
    ULONG ShowAllAdditionalModes;
    ULONG AdditionalModeCount;
    ULONG AdditionalModes[10];
    ULONG IgaDevices[2];
    CURRENT_MODE CurrentMode;
    ULONG OnIga2;
    PVOID FencePageVirtual;
    PHYSICAL_ADDRESS FencePagePhysical;
    DXGKRNL_INTERFACE DxgkInterface;
    DXGK_DEVICE_INFO DeviceInfo;
    ULONG SystemSegmentId;
    ULONG LocalSegmentId;
    ULONG ApertureSegmentId;
    ULONG GartSegmentId;
    ULONG VsyncInterruptEnabled;
    ULONG EngineInitWords[5];
    // The view's active present path (target id and output device).
    ULONG VidPnTargetId;
    ULONG VidPnTargetDevice;
    // DDC port register of the output whose EDID the display services last read for this view:
    // CR A0, AA, C5 or C6 for I2C ports 0 to 3.
    UCHAR DdcPortRegister;
    BANDWIDTH_OPS BandwidthOps;
    VIEW_EXTENSION* PartnerView;
    ULONG PollingMode;
    // 0 until the view's first mode set has completed, 1 afterwards; the BIOS call gate hands it to the BIOS.
    UCHAR ModeSetFlag;
};

// One mapping of adapter memory into a process made for a user-memory request; the unmap accepts only a
// record that matches one of these.
struct USER_MEMORY_MAPPING {
    PMDL Mdl;
    PVOID KernelAddress;
    PVOID UserAddress;
    ULONG Size;
    UCHAR InUse;
    UCHAR Contiguous; // allocated for the request (else an I/O range of the adapter)
    HANDLE ProcessId;
};
inline constexpr int MAX_USER_MEMORY_MAPPINGS = 16;

struct HW_DEVICE_EXTENSION {
    CBIOS_CONTEXT* CbiosContext;
    PHYSICAL_ADDRESS FrameBufferPhysical;
    ULONG FrameBufferMapFlags;
    PHYSICAL_ADDRESS RegisterRangeStart;
    ULONG RegisterRangeLength;
    UCHAR RegisterRangeInIoSpace;
    USHORT DeviceId;
    USHORT VendorId;
    USHORT SubsystemId;
    USHORT SubsystemVendorId;
    USHORT RevisionId;
    UMD_ADAPTER_INFO AdapterInfo;
    ULONG ChipType;
    USHORT BusType;
    ULONG BiosCapabilityFlags;
    UCHAR BiosPlatformFlag;
    ULONG HardwareRevision;
    ULONG OemCode;
    ULONG VideoMemorySize;
    ULONG UsableVideoMemorySize;
    ULONG MaxMappingSize;
    UCHAR BothIgasActive;
    PVOID MmioBaseCopy;
    ULONG Iga1Device;
    ULONG Iga2Device;
    ULONG ConnectedDevices;
    // Output devices the board has (start-time settings).
    ULONG SupportedDevices;
    // The display services' record of each output device, by the index of its device bit.
    OUTPUT_DEVICE_RECORD DeviceRecords[OUTPUT_DEVICE_RECORDS];
    ULONG SourceCount;
    ULONG ChildCount;
    PVOID AcpiChildList;
    PVOID LegacyRangeMappings[3];
    ULONG VgaRegisterBase;
    ULONG RegistersInMmio;
    PORT_IO_OPS PortIoOps;
    UCHAR* MmioBase;
    ULONG AccessRangeCount;
    ULONG OsVersionCode;
    VIEW_EXTENSION* OwnerView;
    VIEW_EXTENSION* SecondView;
    UCHAR DualViewEnabled;
    UCHAR DriverGartChip;
    KMUTEX* ReentryMutex;
    KMUTEX* HardwareMutex;
    PVOID CursorBuffer[3];
    ULONG ApertureSizeMb;
    PVOID FrameBufferVirtual;
    PVOID CommandWindow;
    ULONG RearmPending;
    UCHAR RegistersMapped;
    HW_DEVICE_EXTENSION* PartnerExtension;
    // 1 when memory decoding was already on when the adapter was found (the firmware brought it up).
    UCHAR AdapterEnabledAtStart;
    USER_MEMORY_MAPPING UserMemoryMappings[MAX_USER_MEMORY_MAPPINGS];
    // Memory configuration of engine initialisation: the layout flag and the memory type code.
    ULONG MemoryLayoutFlag;
    UCHAR MemoryTypeCode;
    // Memory clock (MHz), bus width (bits) and throughput factor set by the display services' clock set-up.
    ULONG MemoryClock;
    ULONG MemoryBusWidth;
    ULONG MemoryEfficiency;
};

// What DxgkDdiAddDevice creates: view 0 then view 1. The adapter handle is the address of view 0.
struct ADAPTER_CONTEXT {
    VIEW_EXTENSION View[2];
};
static_assert(offsetof(ADAPTER_CONTEXT, View[1]) == sizeof(VIEW_EXTENSION), "the views lie back to back");

// The view that serves a video-present source (0 or 1), or null for any other source id.
VIEW_EXTENSION* ViewForSource(PVOID adapterHandle, ULONG sourceId);

// Installs the register access operations: port instructions, or the register window's mirror of the
// ports at +0x8000 (MMIO mode, which needs MmioBase).
void InstallPortIoOps(HW_DEVICE_EXTENSION* hw, bool mmio);
// The address through which PortIoOps reach VGA port 0x3C0..0x3DF in the current mode.
void* VgaRegisterAddress(const HW_DEVICE_EXTENSION* hw, ULONG port);

// Operating-system code recorded at add time; 0x600 under this driver model.
inline constexpr ULONG ORX_OS_VERSION_CODE = 0x600;
extern ULONG g_OsVersionCode;

NTSTATUS DxgkDdiAddDevice(PDEVICE_OBJECT physicalDeviceObject, PVOID* miniportDeviceContext);
NTSTATUS DxgkDdiRemoveDevice(PVOID miniportDeviceContext);
