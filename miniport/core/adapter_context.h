// The per-adapter records of the miniport: the adapter context (two views back to back), the view extension
// of each video-present source, and the hardware extension both views share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "miniport/core/aperture.h"
#include "miniport/display/display_services.h"
#include "platform/dxgk/dxgk.h"
#include "platform/kernel/ntddk.h"
#include "shared/adapter_info.h"
#include "shared/chip_roles.h"
#include "shared/identifiers.h"

struct CBIOS_CONTEXT;
struct HW_DEVICE_EXTENSION;
struct HDMI_MODULE_STATE;
struct DRIVER_ALLOCATION;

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

// A TV-class output's timing as the TV and HDMI code keep it: the horizontal and vertical timing pairs, the
// centre values and the sizes.
struct OUTPUT_TIMING_RECORD {
    USHORT HorizontalPair[2];
    USHORT VerticalPair[2];
    USHORT Centre[2];
    USHORT Size[2];
};

// What the display services keep per output device and the child-device queries read: the DDC port number
// (0 to 3) of the output, whether its last DDC read succeeded, and the EDID extension block cached for HDMI
// outputs.
struct OUTPUT_DEVICE_RECORD {
    UCHAR DdcPort;
    UCHAR DdcReadSucceeded;
    UCHAR Reserved[2];
    UCHAR EdidExtension[128];
    // Values the display services keep per output and the escapes report unchanged: the output's 32-bit
    // identity, its mode value and second value, and its 16-bit value.
    ULONG IdentityValue;
    ULONG ModeValue;
    ULONG SecondValue;
    USHORT DeviceValue;
    // Refresh words (hertz): as last read back from the BIOS, and as asked for by a configuration.
    ULONG CurrentRefresh;
    ULONG RequestedRefresh;
    // What the device limits report: the resolution the output runs and its largest one (width << 16 |
    // height), its TV standard (TV, HDTV); for the DVIs the resolution to fall back to when the EDID does not
    // offer the one asked for, the EDID's preferred resolution and refresh, the EDID itself, and six refresh
    // rates per resolution index.
    ULONG Resolution;
    ULONG MaxResolution;
    ULONG TvStandard;
    ULONG FallbackResolution;
    ULONG PreferredResolution;
    ULONG PreferredRefresh;
    // Each of the EDID's four detailed timings (0 where one was passed over), the largest mode the EDID offers,
    // and the copy of Resolution the refresh defaults write with it.
    ULONG DetailedResolutions[4];
    ULONG DetailedRefreshes[4];
    ULONG LargestEdidMode;
    ULONG ResolutionCopy;
    // The resolution the output shows for the current mode (CRTs and DVIs).
    ULONG ShownResolution;
    // The display controller that drives the output.
    ULONG IgaIndex;
    // TV-class outputs (TV, HDTV, HDMI): whether the output scales the mode, its scaling-direction bits
    // (OUTPUT_SCALING_DIRECTIONS), its contraction status and its scaled and normal timing (the TV and HDMI code
    // keep them).
    UCHAR Scaled;
    // DVIs: the EDID offers the mode, and the output needs scaling (the refresh tables and mode validation).
    UCHAR EdidMatch;
    UCHAR NeedsScaling;
    ULONG ScalingDirections;
    ULONG ContractionStatus;
    OUTPUT_TIMING_RECORD ScaledTiming;
    OUTPUT_TIMING_RECORD NormalTiming;
    // The DVIs' fallback: set when the EDID does not offer the resolution, and the refresh to offer then.
    UCHAR FallbackActive;
    ULONG FallbackRefresh;
    UCHAR Edid[128];
    ULONG RefreshTable[RESOLUTION_INDEX_COUNT][6];
};
inline constexpr int OUTPUT_DEVICE_RECORDS = 16;

// The settings of a TV-class output, one record per kind: 0 TV, 1 HDTV, 2 HDMI1, 3 HDMI2, 4 HDMI3. The kind and
// the output's resolution lead in every kind; the HDMI fields follow (filled from the registry and from the
// emulated BIOS's CEA format table), the TV fields behind them.
inline constexpr ULONG DEVICE_SETTINGS_TV = 0;
inline constexpr ULONG DEVICE_SETTINGS_HDTV = 1;
inline constexpr ULONG DEVICE_SETTINGS_HDMI1 = 2;
inline constexpr ULONG DEVICE_SETTINGS_HDMI2 = 3;
inline constexpr ULONG DEVICE_SETTINGS_HDMI3 = 4;
inline constexpr ULONG DEVICE_SETTINGS_KINDS = 5;
inline constexpr ULONG CEA_FORMAT_RECORD_BYTES = 20;
// A contraction (overscan) set of a TV or HDTV output: its status and its horizontal and vertical levels.
struct TV_CONTRACTION_SET {
    ULONG Status;
    ULONG HorizontalLevel;
    ULONG DefaultHorizontalLevel;
    ULONG MaximumHorizontalLevel;
    ULONG VerticalLevel;
    ULONG DefaultVerticalLevel;
    ULONG MaximumVerticalLevel;
};
// The allowed picture positions of a TV or HDTV output.
struct TV_POSITION_RANGE {
    ULONG HorizontalMinimum;
    ULONG HorizontalDefault;
    ULONG HorizontalMaximum;
    ULONG VerticalMinimum;
    ULONG VerticalDefault;
    ULONG VerticalMaximum;
};
struct DEVICE_SETTINGS_RECORD {
    ULONG Kind;
    ULONG Resolution; // width << 16 | height the output shows
    ULONG DeviceBit;
    ULONG Format;  // CEA format number of the emulated BIOS's table, 1 to 36
    ULONG Signal;  // 0 RGB, 1 YCbCr 4:2:2, 2 YCbCr 4:4:4
    ULONG Refresh; // hertz
    // The format's timing as HdmiGetFormatTiming gives it: number (16 bits), width at 2, height at 4, the
    // interlaced byte at 6, the field rates x 100 at 8 and 10, the aspect byte at 12, the pixel clock in 100 Hz
    // units at 16.
    UCHAR CeaFormat[CEA_FORMAT_RECORD_BYTES];
    ULONG AutoMode;
    ULONG AudioEnabled;
    UCHAR EdidCache[256];
    // ---- TV and HDTV (kinds 0 and 1), in the order the TV scaling code keeps them.
    ULONG OutputTiming; // two 16-bit halves
    ULONG Iga;          // display controller driving the output (0 or 1)
    ULONG ModeWidth;
    ULONG ModeHeight;
    // The contraction set of shrink mode (the controller's scaler shrinks the desktop): its levels are the applied
    // ones, its defaults the current ones.
    TV_CONTRACTION_SET ShrinkContraction;
    // The fit of the desktop into the output (pixels; steps are pixels per level).
    ULONG HorizontalRange;
    ULONG VerticalRange;
    float HorizontalStep;
    float VerticalStep;
    ULONG HorizontalBase; // the narrowest visible width
    ULONG VisibleWidth;
    ULONG FullWidth;
    ULONG VerticalBase;
    ULONG VisibleHeight;
    ULONG FullHeight;
    ULONG HorizontalCentre; // position centre
    ULONG VerticalCentre;
    ULONG HorizontalPositionLevel;
    ULONG VerticalPositionLevel;
    ULONG HorizontalRemaining;
    ULONG VerticalRemaining;
    ULONG HorizontalLevelsLeft; // maximum minus current
    ULONG VerticalLevelsLeft;
    TV_CONTRACTION_SET Contraction; // the normal contraction set: its two levels are the overscan levels
    ULONG SavedContractionStatus;
    TV_POSITION_RANGE PositionRange;
    ULONG HorizontalPosition; // current positions
    ULONG VerticalPosition;
    ULONG HorizontalDirection; // nonzero: the horizontal position counts down from the maximum
    ULONG VerticalDirection;   // nonzero: the vertical position counts up from the minimum
    ULONG ShrinkFlag;
    // The encoder's fields as the TV operations keep them.
    ULONG SettingsWord;    // 15 for the TV, 0x7C000 for the HDTV at their defaults
    ULONG RangeFlag;       // cleared by each range computation, 1 for the HDTV formats of a narrow range
    ULONG StepCounts[2];   // horizontal and vertical steps while the controller scales the output
    ULONG OverscanEnable;  // sent as DH with the overscan levels
    ULONG SoftwareScaling; // nonzero: the overscan is done by scaling, not by the encoder
    ULONG TvType;          // 0 NTSC-J, 1 NTSC-M, 2 PAL, 3 the second PAL-type standard
    ULONG Connector;       // two bits
    ULONG HdtvFormatBits;  // the HDTV format as the BIOS reports it (bits 4-6)
    ULONG HdtvFormatCode;  // 0, 16, 32, 48 or 64
    ULONG FlickerEnable;
    ULONG FlickerMaximum;
    ULONG FlickerLevel;
    ULONG SharpnessEnable;
    ULONG SharpnessMaximum;
    ULONG SharpnessValue;
    ULONG PictureEnable;
    ULONG PictureValue;  // 16 bits
    ULONG StandardsList; // the standards the output offers (bits 0x1-0x20, 0x400, 0x800)
    ULONG ApertureWord;
    ULONG ApertureType;
    // The picture controls of the TV and HDTV settings (registry values "<prefix>Contrast", ...), in the order of
    // their TV-control codes 0x0307 to 0x0607. The record's TV settings otherwise: TvType is the TV standard
    // (TvTechnology), Connector the TV signal (TvSignal; also HDTVSignal in the HDTV record), HdtvFormatBits
    // the HDTV standard (HDTVTechnology, bits 4-6), SharpnessValue and SharpnessEnable TvSharpness and
    // TvSharpnessStatus, FlickerLevel and FlickerEnable FlickerFilter and FlickerFilterStatus, ApertureWord and
    // ApertureType TvAperture and TvApertureType, SoftwareScaling the TV's limit flag.
    ULONG ColorControls[4]; // contrast, saturation, hue, brightness
};
static_assert(offsetof(DEVICE_SETTINGS_RECORD, CeaFormat) == 24);
static_assert(offsetof(DEVICE_SETTINGS_RECORD, AutoMode) == 44);
static_assert(offsetof(DEVICE_SETTINGS_RECORD, EdidCache) == 52);
inline constexpr ULONG GAMMA_TABLE_ENTRIES = 256;

// The adjustment values of a display controller: 50 is the mode's own size or position, 0 "not available".
struct CRT_ADJUSTMENT {
    LONG HorizontalSize;
    LONG VerticalSize;
    LONG HorizontalPosition;
    LONG VerticalPosition;
};

// What a display controller shows on a TV-class output (TV, HDTV, HDMI1-3): filled by the device configuration,
// read by the TV and HDMI code and the timing code; zeroed while the controller drives no scaled output.
struct OUTPUT_SCALING_RECORD {
    UCHAR ScaledOutput;    // the controller drives a TV-class device whose scaled flag is set
    UCHAR ScalingInEffect; // ScaledOutput, 0 while OUTPUT_SAME_TIMING is set
    UCHAR Reserved[2];
    PVOID ScaledTiming; // the device's scaled and normal sub-records (TV and HDMI code)
    PVOID NormalTiming;
    ULONG Flags; // OUTPUT_*
};
inline constexpr ULONG OUTPUT_TV_TIMING_VALID = 0x1;           // the controller's TV timing words are computed
inline constexpr ULONG OUTPUT_SAME_TIMING = 0x2;               // the scaled timing equals the unscaled one
inline constexpr ULONG OUTPUT_PROGRAM_SCALER = 0x4;            // the scaler must be programmed
inline constexpr ULONG OUTPUT_TV_TIMING_SET = 0x20;            // set with OUTPUT_TV_TIMING_VALID
inline constexpr ULONG OUTPUT_TV_SET_UP = 0x40;                // set by the TV code, cleared by the requests
inline constexpr ULONG OUTPUT_SCALING_DIRECTIONS = 0x0FC00000; // the device's scaling-direction bits
inline constexpr ULONG OUTPUT_SCALING_BIT27 = 0x08000000;
inline constexpr ULONG OUTPUT_SCALING_BIT31 = 0x80000000;

// What a display controller last programmed through the new BIOS interface (zeroed when its timing must be
// programmed again).
struct IGA_MODE_CACHE {
    ULONG Status;
    ULONG Resolution; // width << 16 | height
    ULONG Depth;      // bits per pixel
    ULONG Refresh;    // hertz
};

// A display controller as the display services keep it, index 0 and 1.
struct DISPLAY_CONTROLLER_RECORD {
    UCHAR State;             // in use: 1 while the controller drives a device
    UCHAR ModeExceedsDevice; // the mode of the driving view is wider or higher than the device's maximum
    ULONG ScalingMode;       // centre/expand word (1 centred, 2 expanded, bit 2 aspect, 4-5 panel; 0x8 TV contraction)
    ULONG Devices;           // the devices it drives
    ULONG DeviceWidth;       // the resolution the device is driven at
    ULONG DeviceHeight;
    ULONG MaxWidth; // the device's maximum resolution
    ULONG MaxHeight;
    ULONG ClearedWords[2];
    UCHAR Bank;            // the SR26 value that selects its CRTC registers (0x40, 0x4F)
    ULONG PixelClock;      // as the clock query reports it
    ULONG ScalerFields[2]; // the panel scaler's two fields as the panel-scaling query read them
    ULONG MoreClearedWords[2];
    OUTPUT_SCALING_RECORD Output;
    IGA_MODE_CACHE ModeCache;
    // The TV timing words of the scaled TV or HDTV output (TvComputeOverscanTiming): visible width and height,
    // the two centre offsets, mode width and height, the output timing pair, and the two rotated offsets.
    ULONG TvTiming[10];
};

struct VIEW_EXTENSION {
    UCHAR ViewIndex;
    PVOID FrameBufferVirtual;
    MODE_ENTRY* ModeList;
    ULONG ModeCount;
    HW_DEVICE_EXTENSION* HwDeviceExtension;
    ULONG ViewFlags;
    KTIMER ViewTimer;
    ULONG InterruptMask;
    CBIOS_CONTEXT* CbiosContext;
    UCHAR RegisterSaveArea[REGISTER_SAVE_AREA_BYTES];
    ULONG EngineClass;
    UCHAR EngineSubclass;
    LONG ChipFamily; // CHIP_FAMILY_*
    LONG ChipFamilyGroup;
    DISPLAY_HW_OPS DisplayHwOps;
    ULONG ShowAllAdditionalModes;
    ULONG AdditionalModeCount;
    ULONG AdditionalModes[10];
    ULONG IgaDevices[2];
    CURRENT_MODE CurrentMode;
    ULONG Rotation; // of the current mode, in quarter turns 0 to 3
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
    // Negotiated width of the adapter's PCI Express link (1, 8 or 16 lanes).
    UCHAR LinkWidth;
    // DDC port register of the output whose EDID the display services last read for this view:
    // CR A0, AA, C5 or C6 for I2C ports 0 to 3.
    UCHAR DdcPortRegister;
    BANDWIDTH_OPS BandwidthOps;
    VIEW_EXTENSION* PartnerView;
    ULONG PollingMode;
    // 0 until the view's first mode set has completed, 1 afterwards; the BIOS call gate hands it to the BIOS.
    UCHAR ModeSetFlag;
    // The first byte of the view's mode-list state (cleared before the devices are detected) and the view's
    // mode-state byte (1 once its start-time settings are loaded).
    UCHAR ModeListStateByte;
    UCHAR ModeStateByte;
    // A copy of the mode-list entry the view was last set to (allocated with the list).
    MODE_ENTRY* CurrentModeEntry;
    // Set when a mode set changed the view's mode.
    UCHAR ModeChanged;
    // Set by the detection when DVI3 is to be driven as DVI2 (the detection clears it).
    UCHAR Dvi3AsDvi2;
    // Set once the children were asked for by ACPI id; from then on the child indexes answer "not now".
    UCHAR AcpiEnumeration;
    // Fence slots handed to user-mode processes (view 0; escapes.h): 1 in use, 0 free, and the process
    // that holds each slot in use.
    ULONG FenceSlotMap[1024];
    HANDLE FenceSlotOwner[1024];

    // ---- video requests
    // Entries of the mode list marked valid, and (dual view on) those that also fit the view's share of video
    // memory as last counted (ModeCount holds the number of all entries).
    ULONG ValidModeCount;
    ULONG FittingModeCount;
    // The view timer's DPC and whether it runs; the wait timer and start time of the companion wait.
    KDPC ViewTimerDpc;
    UCHAR ViewTimerRunning;
    KTIMER WaitTimer;
    LONGLONG WaitStartTime;
    // Dual view asked on this view, and whether it switched since the last commit.
    ULONG DualViewWord;
    ULONG DualViewSwitched;
    // The overlay on this view and its three words (request 0x232678).
    ULONG OverlayPresent;
    ULONG OverlayWords[3];
    // The view's capability record (device capability of the requested set).
    ULONG CapabilityRecord[2];
    // The view state area whose address request 0x232084 hands to kernel components.
    ULONG StateArea[16];
    // ---- timing computation: the monitor's range limits as last read
    MONITOR_LIMITS MonitorLimits;
    // ---- display-device configuration: the view's devices (dual view), its primary and clone devices, the
    // controller of its primary devices and its clone flag; the refresh-changed byte (set by the refresh
    // requests, cleared by the next mode set: until then the configuration keeps the devices' requested
    // refresh); register 0x0B of the extended class as the configuration left it.
    ULONG ViewDevices;
    ULONG PrimaryDevices;
    ULONG CloneDevices;
    ULONG PrimaryIga;
    UCHAR CloneFlag;
    UCHAR RefreshChanged;
    UCHAR SavedExtended0B;
    // ---- scan-out: the primary's video-memory address and segment as the graphics kernel last set them, its
    // pitch word, and whether an address was set since the view's last commit
    ULONGLONG ScanoutAddress;
    ULONG PrimarySegmentId;
    ULONG ScanoutPitchWord;
    UCHAR ScanoutAddressSet;
    // The primary's allocation that address belongs to (null once it is destroyed). Under the hardware extension's
    // ScanoutLock.
    const DRIVER_ALLOCATION* PrimaryAllocation;
    // The source is held blank: a controller showing it scans memory that does not hold its mode's whole frame (a
    // commit enlarged the mode past the allocation scanned, or the scanned primary was destroyed). A source address
    // whose primary holds the frame shows it again. Under ScanoutLock.
    UCHAR ScanoutHeldBlank;
    // The graphics kernel made the source invisible (DxgkDdiSetVidPnSourceVisibility): releasing a hold leaves it so.
    UCHAR SourceHidden;
    // ---- VidPN commit: the second target of a clone path pair, the committed mode's index in the cached mode
    // table, its packed resolution (width << 16 | height, 0 while nothing is committed), its mode number and the
    // bytes of one of its pixels
    ULONG SecondTargetId;
    ULONG CommittedModeIndex;
    ULONG CommittedResolution;
    ULONG CommittedModeWord;
    ULONG CommittedPixelBytes;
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

// The fence page as mapped into one process by the fence escape; one per process.
struct FENCE_PAGE_MAPPING {
    HANDLE ProcessId; // null: entry free
    PMDL Mdl;
    PVOID UserAddress;
};
inline constexpr int MAX_FENCE_PAGE_MAPPINGS = 64;

// What a video request handed out to a requester, kept so that a later free, unmap or close is taken only
// for an object of this adapter and of the same process.
enum HANDED_OUT_KIND : UCHAR {
    HandedOutFree = 0,
    HandedOutAgpMemory,   // AGP reservation (0x2325C0): the virtual and physical contexts
    HandedOutContiguous,  // contiguous block (0x232620): its address and size
    HandedOutApertureMdl, // user pages in the aperture (0x232654): the MDL
    HandedOutSection,     // section and its view (0x2326DC)
    HandedOutIoSpace,     // I/O-space mapping (0x2327E0)
    HandedOutMappedRange, // CbMapMemory mapping (0x230460, 0x230474, 0x232660)
    HandedOutShareMdl,    // aperture share MDL (0x232C0C), released at stop
};
struct HANDED_OUT_OBJECT {
    UCHAR Kind; // HANDED_OUT_KIND
    HANDLE ProcessId;
    ULONG_PTR Words[3]; // what identifies it (by kind)
    ULONG Size;
};
inline constexpr int MAX_HANDED_OUT_OBJECTS = 128;

// One entry of the shared-buffer table: references held, the size and kind (0 paged, 1 non-paged pool) the
// first reference asked for, and the buffer.
struct SHARED_BUFFER_ENTRY {
    ULONG ReferenceCount;
    ULONG Size;
    ULONG Kind;
    PVOID Buffer;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SHARED_BUFFER_ENTRY) == 16);
#endif

// The adapter's TV encoder as its identification registers describe it; read once per adapter (Id 0: not yet).
struct TV_ENCODER_ID {
    USHORT Id;
    USHORT TypeCode;  // Id & 0xFF (new scheme) or Id & 0xF0FF (old scheme)
    USHORT Subfamily; // high nibble of the new scheme's family register
    UCHAR Revision;
};

inline constexpr ULONG GART_ADDRESS_PHYSICAL_TABLE = 0x1; // HW_DEVICE_EXTENSION::GartAddressMode bit 0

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
    ULONG ChipType; // CHIP_TYPE_*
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
    // The TV-class outputs' settings, by kind, and the outputs whose refresh has been set up.
    DEVICE_SETTINGS_RECORD DeviceSettings[DEVICE_SETTINGS_KINDS];
    ULONG RefreshInitDevices;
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
    // The escapes' shared counter, the fence page's mappings into processes, and whether this adapter holds
    // the process-exit routine that releases them.
    ULONG SharedCounter;
    FENCE_PAGE_MAPPING FencePageMappings[MAX_FENCE_PAGE_MAPPINGS];
    UCHAR FenceNotifyRegistered;
    // Memory configuration of engine initialisation: the layout flag and the memory type code.
    ULONG MemoryLayoutFlag;
    UCHAR MemoryTypeCode;
    // Memory clock (MHz) and bus width (bits) set by the display services' clock set-up (the transfers per
    // clock are MemoryTransfersPerClock).
    ULONG MemoryClock;
    ULONG MemoryBusWidth;

    // ---- start-up and identification
    UCHAR MultiGEnabled;                    // multi-adapter operation (the pair's secondary is not posted)
    ULONG AgpRegisters[3];                  // MMIO 0x8080, 0x8084, 0x8088 on AGP boards
    HW_DEVICE_EXTENSION* ExtensionListNext; // the driver-wide list of started extensions
    ULONG FrameBufferRangeLength;           // length of the second PCI memory range
    ULONG SimulatorMode;                    // "VKTDW_CModelNRQOnPWY"
    ULONG PanelScalingWord;                 // read by the display services' panel-scaling operations
    UCHAR SavedCrtcIndex;                   // CRTC index, CR38 and CR39 as found at start
    UCHAR SavedCr38;
    UCHAR SavedCr39;
    UCHAR CbiosCreated;        // CbiosCreate has run on CbiosContext
    UCHAR BusMasterOffAtStart; // command bit 2 was clear when the adapter was found

    // ---- start-time settings
    ULONG CbiosCapabilities;
    ULONG ActiveDevices;
    ULONG PanelSize; // width << 16 | height
    ULONG ChipReserveSize;
    ULONG DisplayMemoryLimit;
    ULONG GartTableSize;
    ULONG GartTableOffset;
    PHYSICAL_ADDRESS GartTablePhysical;
    ULONG CursorAreaOffset;
    ULONG HdmiAudioBufferOffset;
    ULONG ScratchAreaOffset;
    ULONG EdidCheck;
    LONG ReentryOwner;
    // Current clocks of kinds 0 and 4, then the start-up targets of kinds 0, 5 and 4.
    ULONG ClockSettings[5];
    ULONG MemoryPartitionSize;
    ULONG MemoryPartitionFlag;
    UCHAR SettingsLoaded;
    PVOID ReserveBlock; // the 12 MB contiguous reserve
    // Words of the display services that the settings loader sets.
    ULONG RequestWord;               // bit 0: a callee asks for MMIO 0x8574 = 0x1E0
    const void* ApplicationSettings; // the driver-wide application-settings record
    UCHAR ApplicationSettingsByte;
    ULONG MemorySizeWord;      // copy of VideoMemorySize after the override
    ULONG SecondReserveSize;   // 0x20000 on chips 0x8E00 and 0x900F
    UCHAR OemCodeNotTwo;       // OemCode differs from 2
    ULONG DisplayPreference;   // set by ReadDisplayPreference
    UCHAR PreferenceFlag2;     // bit 2 of DisplayPreference
    UCHAR PreferenceFlag3;     // bit 3 of DisplayPreference
    ULONG DisplayCapabilities; // CbiosCapabilities & 0x8700000
    UCHAR TvSr97;              // SR97 and SR98 kept for the TV code
    UCHAR TvSr98;
    ULONG ModeMemorySize; // 0xA0000 on chips 0x8E00 and 0x900F
    ULONG RefreshOverrideStatus;
    ULONG RefreshOverrideValue;
    ULONG PanelOverDrive;
    ULONG OutputAlphaValues[4]; // LCD, LCD2, DVI, DVI2
    ULONG TransientStateFlags;
    UCHAR BiosVersionFlagA; // families 1 and 8: BIOS build 23 to 32
    UCHAR BiosVersionFlagB; // BIOS build 33 or later, and every other family

    // ---- memory configuration (engine initialisation; the layout flag and type code are above)
    ULONG MemoryStrapBits;
    UCHAR MemoryWidthCode;
    UCHAR MemoryTimingIndex;
    UCHAR MemoryRankCode;
    ULONG MemoryConfigWordA;
    ULONG MemoryConfigWordB;

    // ---- state of other modules that stop releases
    PVOID GartTableMapping; // the GART-table mapping of the aperture code
    PVOID CachedModeTable;  // the display services' cached video-mode table
    PVOID DisplayWorkBuffers[2];
    PVOID DisplayTable;
    // A companion component's stop callback, registered through the display services.
    void (*StopCallback)(PVOID context);
    PVOID StopCallbackContext;
    // The application detection's notify routines, when registered.
    PLOAD_IMAGE_NOTIFY_ROUTINE ImageNotifyRoutine;
    PCREATE_PROCESS_NOTIFY_ROUTINE ProcessNotifyRoutine;

    // ---- command submission
    // Command submission, kept per adapter: the command FIFO's free entries as last read and counted down,
    // the last preemption fence submitted, and the fence values last reported to the graphics kernel
    // (ResetFenceTracking sets them at start).
    ULONG CommandFifoFreeEntries;
    ULONG LastPreemptionFenceSubmitted;
    ULONG LastCompletedFenceReported;
    ULONG LastPreemptionFenceReported;
    // Set when a wait for the engine to go idle on the submission path gave up; the timeout recovery then
    // resets the engine without waiting again, and clears it.
    ULONG EngineIdleTimedOut;
    // Power state the submission path consumes: set when the adapter returns from a power-down (the next
    // submission restores the fence words and re-arms), and while the adapter is powered down.
    ULONG PowerRearmPending;
    ULONG PoweredDown;
    // The I2SHDMISolution byte: the DPC runs the HDMI audio work while this is set.
    ULONG HdmiWorkPending;
    // The HDMI module state of this adapter (pool), and the mapping of the 12 MB audio region.
    HDMI_MODULE_STATE* HdmiModule;
    PVOID HdmiAudioRegion;

    // ---- display services: BIOS wrappers, output records, memory configuration, address window
    ULONG EngineClock;         // engine clock (MHz) as last set through the BIOS (the memory clock is MemoryClock)
    ULONG PanelRefresh;        // the panel record: refresh (the native size is PanelSize)
    ULONG PanelScalingSetting; // the panel record: scaling setting word
    UCHAR DefaultExpand;       // rebuilt centre/expand settings expand (6) rather than centre (5)
    UCHAR KeepAspectCapable;   // the outputs can keep the aspect ratio when scaling
    ULONG DviScalingSetting;   // setting words of the DVI, DVI2, DVI3 and HDTV outputs (bits 0x37)
    ULONG Dvi2ScalingSetting;
    ULONG Dvi3ScalingSetting;
    ULONG HdtvScalingSetting;
    // The output record of each display controller: its first byte and its device mask.
    DISPLAY_CONTROLLER_RECORD ControllerRecords[2];
    UCHAR SecondControllerActive; // the second display controller drives outputs
    UCHAR PoweredDownFlag;        // the outputs' power-down flag of the power paths
    ULONG DetectedDevices;        // the device mask the last detection found
    ULONG MemoryStrap;            // memory strap as read (1 or 2 bits)
    ULONG MemoryTransfersPerClock;
    UCHAR DeviceNumber;        // the adapter's PCI device number (its bus is AdapterInfo.BusNumber)
    USHORT HostBridgeVendorId; // of bus 0, device 0
    // The SR94-SR9B address window: the window flag (chips that need it), the start and end words programmed
    // and saved, the window's start address, the second aperture address and the length.
    UCHAR ApertureWindowNeeded;
    ULONG ApertureWindowStart;
    ULONG ApertureWindowSecond;
    ULONG ApertureWindowLength;
    ULONG SavedApertureStart;
    ULONG SavedApertureEnd;
    // The stored video-parameters record: its interface GUID leads.
    GUID VideoParametersGuid;
    ULONG VideoParametersAvailableModes;
    ULONG VideoParametersAvailableTvStandard;
    ULONG ApplicationProfileId;
    // The loaded profile table (nothing in the driver fills it) and the word a match in it gives.
    const UCHAR* LoadedProfileTable;
    ULONG LoadedProfileTableSize;
    ULONG ApplicationProfileWord2;
    // ---- video requests
    ULONG PciBaseAddressCount;
    PHYSICAL_ADDRESS PciBaseAddresses[6];
    ULONG FrameBufferWindowLength;
    ULONG PerViewVideoMemory; // the whole video memory, or half of it while dual view is on
    UCHAR DualViewAtCommit;   // the dual-view state recorded at the last VidPN commit
    UCHAR SetChildStateFlag;  // a device set was chosen through the child-state request
    UCHAR DirectCallFlag;     // the next device switch calls the BIOS object directly
    UCHAR SwitchPending;
    UCHAR DualViewMark;
    // Detection and switching: the detection's status word (DX & 0x7F7F), the outputs a configuration may
    // choose from, the outputs chosen for the next configuration, and the second-DVI flag of OEM platform 2
    // (set when DVI2 was not active at the first active-device query).
    ULONG DetectionStatus;
    ULONG CandidateDevices;
    ULONG SelectedDevices;
    UCHAR SecondDviFlag;
    // The DDC bus numbers are loaded again after a detection that found outputs; the panel scaler registers
    // may be programmed; the panel record's requested refresh.
    UCHAR PerDeviceDdc;
    UCHAR ScalerCapable;
    ULONG PanelRequestedRefresh;
    // Set by the VidPN commit; the connected outputs whose EDID offers the largest resolution.
    UCHAR VidPnCommitted;
    ULONG LargestEdidDevices;
    // CR0B and CR0F (AND 0xE3) of the extended class as the request path's override found them.
    UCHAR SavedCr0B;
    UCHAR SavedCr0F;
    // The set-current-mode request from the process the application detection recorded.
    HANDLE ApplicationProcess;
    // Set by the power-state change on resume (the next mode set clears it).
    UCHAR ResumeFlag;
    UCHAR WidePanel;    // a 1400 x 1050 panel on OEM platform code 5
    UCHAR CentringByte; // the VidPN path asks for centred scaling
    UCHAR HdmiCapable;
    UCHAR InterruptsEnabled;
    ULONG InterruptCount;
    ULONG RequestedDevices;
    ULONG RememberedDevices;
    ULONG BiosInformation;
    ULONG LastPowerState;
    UCHAR PowerSaverEnabled;
    UCHAR PowerSaverIdleRequest;
    UCHAR PowerSaverBoostRequest;
    UCHAR AdapterSlept;
    // ---- power changes, start-up initialisation and power saving
    UCHAR RegistersSaved;   // the display registers are saved for the current power-down
    ULONG AdapterStateWord; // bit 0: the adapter lost its BIOS state, the next full power runs the POST
    ULONG* GartBackup;      // the GART table as saved at power-off (pool, GartBackupCount entries)
    ULONG GartBackupCount;
    // The AGP status and command of the host bridge and the adapter's AGP command, as saved for the restore.
    ULONG SavedHostAgpStatus;
    ULONG SavedHostAgpCommand;
    ULONG SavedAdapterAgpCommand;
    USHORT HostBridgeDeviceId; // of bus 0, device 0, with its subsystem identity
    USHORT HostBridgeSubsystemVendorId;
    USHORT HostBridgeSubsystemId;
    // PowerSaver: the power-source record the power-state callback fills (on battery, changed) and its
    // registration, the mode (0, 1 or 0xFFFF), the registry switches, and the reduced-clocks flag.
    UCHAR PowerCallbackRegistered;
    UCHAR PowerSourceRecord[2];
    PVOID PowerCallbackRegistration;
    ULONG PowerSaverMode;
    ULONG PowerSaverAbsolute;
    UCHAR VoltageScaling;
    UCHAR UltraLowPower;
    // Panel refresh words of the device configuration (hertz), the 50 Hz wide-panel setting's byte is
    // WidePanel, and the device-flags word (bit 1: the panel start-up values are loaded).
    ULONG PanelRefreshWords[2];
    ULONG DeviceFlags;
    // Refresh fitting: bit 0 fit the requested refresh, bit 1 check the monitor's range, bit 0x8000 only for
    // 60 Hz modes; and the requested refresh.
    ULONG RefreshFitFlags;
    ULONG RefreshFitRequested;
    UCHAR PendingShow;    // a ShowSource is owed to the TV-only platform
    UCHAR AgpFastWrite;   // AGP fast write is enabled on the bus
    UCHAR TvScaledTiming; // the TV runs the adapter's scaled 1024 x 768 timing
    UCHAR DualController; // one view drives both display controllers
    ULONG FeatureCapabilities;
    ULONG FeatureEnables;
    ULONG GammaTables[2][GAMMA_TABLE_ENTRIES]; // the ramp of each display controller, entries 0x00RRGGBB
    UCHAR ApplicationRunning;
    ULONG MultiGSelector; // 0 this adapter, 1 the partner
    ULONG IgaState[2][47];
    ULONG ServiceTable[13]; // the legacy video-port service table
    PVOID MappedRegisters;  // the register window as last mapped by 0x230460
    // The reserved area near the top of video memory and the mapped addresses of its parts (0x230474).
    ULONG ReservedAreaOffset;
    PVOID ReservedAreaMapping[5];
    ULONG_PTR SystemWindowAddress;
    ULONG SystemWindowSize;
    // Bit 0 (GART_ADDRESS_PHYSICAL_TABLE): the GART base register takes the table's physical address instead of its
    // offset in video memory.
    ULONG GartAddressMode;
    // AGP memory: pages committed through request 0x2325C0, and the graphics kernel's AGP services.
    ULONG CommittedAgpPages;
    DXGK_AGP_INTERFACE AgpInterface;
    UCHAR AgpInterfacePresent;
    // The aperture page map, whether it is set up, the GART base register's control bits, and the
    // system-memory window (its aperture region on driver-GART chips, else a contiguous block).
    APERTURE_STATE Aperture;
    UCHAR ApertureReady;
    ULONG GartControl;
    ULONGLONG SystemMemoryBytes; // physical memory of the machine
    ULONGLONG SystemWindowApertureOffset;
    PHYSICAL_ADDRESS SystemWindowPhysical;
    PVOID SystemWindowBlock;                // the contiguous block, when the window is one
    AGP_MEMORY_REQUEST SystemWindowRequest; // the region's request, when the window is one
    // The aperture share of a linked pair: its pages and the locked MDLs of both memory areas (pool), kept
    // until stop.
    ULONG ApertureShareFirstPage;
    ULONG ApertureSharePages;
    PMDL* ApertureShareMdls;
    ULONG ApertureShareMdlCount;
    // What the requests handed out, so that a free, unmap or close is taken only for one of them.
    HANDED_OUT_OBJECT HandedOut[MAX_HANDED_OUT_OBJECTS];
    // The simulator link's state (its AGP block or user-aperture record, the answer of the last open).
    alignas(8) ULONG_PTR SimulatorStateWords[32];
    // ---- display-device configuration: the adapter flag word (ADAPTER_FLAG_*), the two-controller byte, the
    // large-desktop value and byte, the source-programming byte (set while a source mode is programmed), the
    // driver attribute flags, and CR86, CR88, CRBC and CRBD as the last configuration left them.
    ULONG AdapterFlags;
    UCHAR TwoControllers;
    ULONG LargeDesktopValue;
    UCHAR LargeDesktop;
    UCHAR SourceProgramming;
    ULONG DriverAttributeFlags;
    UCHAR ScratchRegisters[4];
    // ---- CRT position and size adjustment: the values of each display controller, and the mode's own timing
    // of the controller last reset (shared by both).
    CRT_ADJUSTMENT CrtAdjust[2];
    CRTC_HTIMING SavedHTiming;
    CRTC_VTIMING SavedVTiming;
    // ---- private requests
    ULONG UsableDevices;   // the outputs the detection found usable
    UCHAR SecondDviOn;     // the opposite of SecondDviFlag
    UCHAR ModeListChanged; // the mode-list validation changed a mode's validity (OEM platform 2)
    UCHAR TvSelected;      // the last device switch asked for the TV
    UCHAR HdtvSelected;    // ... and for the HDTV
    UCHAR TvTechnology;    // the TV encoder kind (0, 1: no 720 x 540; 2: no 720 x 480)
    UCHAR Oem5Switch;      // a hot-key switch of OEM platform 5 ran
    UCHAR RestoreSource;   // the source is to be shown again
    UCHAR CrtRefreshHold;  // the CRT refresh lists are refused
    UCHAR ScalingHold;     // mirrors CR52 bit 3: the scaling requests change nothing
    UCHAR ExtendedScaling; // the panel-scaling query found the extended options
    UCHAR PanelSupport;    // the panel-support byte of the hot keys
    ULONG PrivateScratch;  // stored by 0x232530, read by 0x23252C
    ULONG HdtvFlags;       // bits 0-5: the HDTV's centre/expand bits
    ULONG SammPreference;  // the device set used for dual view
    ULONG SavedDeviceSet;  // the active set kept over a reset (subsystem vendor 0x10CF)
    UCHAR SavedSecondDviFlag;
    // ---- companion services (request 0x23207C), in this order
    BOOLEAN(*pfnWaitRegisterCondition)
    (volatile ULONG* address, ULONG value, ULONG mask, ULONG compare, VIEW_EXTENSION* view);
    VIEW_EXTENSION* WaitContext;
    UCHAR WaitMode; // 0 untimed busy wait; nonzero bounded; set by the companion component
    BOOLEAN (*pfnLockReentryMutex)(HW_DEVICE_EXTENSION* hw, UCHAR acquire);
    KMUTEX* ReentryMutexCopy;
    KMUTEX* HardwareMutexCopy;
    ULONG ReentryDepth;
    void (*pfnLockGlobalSpinLock)(UCHAR acquire, ULONG misuse);
    // ---- the shared-buffer table both views use (freed at stop)
    SHARED_BUFFER_ENTRY* SharedBufferTable;
    ULONG SharedBufferCount;
    // ---- pointer: the shape the next position call makes active (video-memory offset, CURSOR_TYPE_*), and
    // the active shape
    ULONG PendingCursorOffset;
    ULONG PendingCursorType;
    UCHAR CursorShapePending;
    ULONG ActiveCursorOffset;
    ULONG ActiveCursorType;
    // ---- scan-out, per display controller: the address and pitch word last written, and the resolution it
    // shows (width << 16 | height, set by the mode commit)
    ULONG ScanoutAddressShadow[2];
    ULONG ScanoutPitchShadow[2];
    // The byte offset inside the flipped allocation that each controller starts scanning at (0: its start).
    ULONG ScanoutOffset[2];
    // The swizzling ranges a DxgkDdiAcquireSwizzlingRange handed out (one flag per range id).
    UCHAR SwizzleRangeUsed[16];
    ULONG ControllerResolution[2];
    // ---- VidPN: the cached mode table's entry count (the table is CachedModeTable), the resolution last set
    // per output device (DEVICE_RESOLUTION_BITS order), the devices the next mode set programs and its dual-view
    // copy, the device-state word (DEVICE_STATE_CLONE), and whether a mode set is being programmed
    ULONG CachedModeCount;
    ULONG DeviceResolution[11];
    ULONG ModeSetDevices;
    ULONG DualViewModeSetDevices;
    ULONG DeviceStateWord;
    UCHAR ModeSetInProgress;
    // ---- the TV encoder's identification (TvEncoderIdentify)
    TV_ENCODER_ID TvEncoderId;
    // ---- TV settings: the TV standards the encoder offers (three bits) and its HDTV capability bits (0x4000 to
    // 0x40000) as TvQueryCapabilities last read them; the option byte that lets the TV run 928 x 704.
    ULONG TvStandards;
    ULONG HdtvCapabilities;
    UCHAR Tv928x704Option;
    // ---- the overlay units' source words (pitch word, vertical and horizontal scale, in the order of OVERLAY_UNITS)
    // as the command buffers the intake accepted last set them, for the flips that change a unit's start alone: bit
    // k of OverlaySourceKnown[u] says that word k of unit u is known. Under OverlaySourceLock.
    ULONG OverlaySourceWords[2][3];
    UCHAR OverlaySourceKnown[2];
    KSPIN_LOCK OverlaySourceLock;
    // ---- the allocation each display controller scans: the one whose address the last flip (present or command
    // buffer, as DxgkDdiPatch patched it) or source address moved its start to, null when none is known. Destroying
    // it moves the scan-out off it first. Under ScanoutLock, as are the views' PrimaryAllocation.
    const DRIVER_ALLOCATION* ScannedAllocation[2];
    // The byte offset inside that allocation the controller's start names (the flip entry's offset; 0 for a source
    // address). Under ScanoutLock.
    ULONG ScannedOffset[2];
    KSPIN_LOCK ScanoutLock;
};

// The word of the GART base register: the control bits and the table's address in the form GartAddressMode names.
inline ULONG GartBaseWord(const HW_DEVICE_EXTENSION* hw) {
    const ULONG address = (hw->GartAddressMode & GART_ADDRESS_PHYSICAL_TABLE) ? ULONG(hw->GartTablePhysical.QuadPart)
                                                                              : hw->GartTableOffset;
    return hw->GartControl | address;
}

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
