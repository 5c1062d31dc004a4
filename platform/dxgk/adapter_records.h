// Records of the graphics kernel's adapter questions: adapter information (private data, driver
// capabilities, segments), child devices (relations, status, descriptors), the I2C interface, and the
// ACPI method-evaluation buffers the graphics kernel passes through to the firmware.
#pragma once

#include "platform/dxgk/dxgk.h"

// ---------------------------------------------------------------- adapter information
enum DXGK_QUERYADAPTERINFOTYPE : int {
    DXGKQAITYPE_UMDRIVERPRIVATE = 0,
    DXGKQAITYPE_DRIVERCAPS = 1,
    DXGKQAITYPE_QUERYSEGMENT = 2,
};

struct DXGKARG_QUERYADAPTERINFO {
    DXGK_QUERYADAPTERINFOTYPE Type;
    PVOID pInputData;
    ULONG InputDataSize;
    PVOID pOutputData;
    ULONG OutputDataSize;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DXGKARG_QUERYADAPTERINFO) == 20);
#endif

// Driver capabilities as this interface version defines them: the members up to FlipCaps, then members this
// driver does not fill.
struct DXGK_DRIVERCAPS {
    PHYSICAL_ADDRESS HighestAcceptableAddress;
    ULONG MaxAllocationListSlotId;
    ULONG ApertureSegmentCommitLimit;
    ULONG MaxPointerWidth;
    ULONG MaxPointerHeight;
    ULONG PointerCaps;
    ULONG InterruptMessageNumber;
    ULONG NumberOfSwizzlingRanges;
    ULONG MaxOverlays;
    ULONG ColorTransformCaps;
    ULONG PresentationCaps;
    ULONG MaxQueuedFlipOnVSync;
    ULONG FlipCaps;
    UCHAR Remaining[272];
};
static_assert(sizeof(DXGK_DRIVERCAPS) == 328);
static_assert(offsetof(DXGK_DRIVERCAPS, MaxAllocationListSlotId) == 8);
static_assert(offsetof(DXGK_DRIVERCAPS, PointerCaps) == 24);
static_assert(offsetof(DXGK_DRIVERCAPS, NumberOfSwizzlingRanges) == 32);
static_assert(offsetof(DXGK_DRIVERCAPS, ColorTransformCaps) == 40);
static_assert(offsetof(DXGK_DRIVERCAPS, FlipCaps) == 52);

inline constexpr ULONG DXGK_POINTERCAPS_MONOCHROME = 0x1;
inline constexpr ULONG DXGK_POINTERCAPS_COLOR = 0x2;
inline constexpr ULONG DXGK_POINTERCAPS_MASKEDCOLOR = 0x4;
inline constexpr ULONG DXGK_COLORTRANSFORMCAPS_GAMMA2_1 = 0x1;
inline constexpr ULONG DXGK_PRESENTATIONCAPS_NOSCREENTOSCREENBLT = 0x1;
inline constexpr ULONG DXGK_FLIPCAPS_FLIPONVSYNCWITHNOWAIT = 0x1;
inline constexpr ULONG DXGK_FLIPCAPS_FLIPONVSYNCMMIO = 0x2;
inline constexpr ULONG DXGK_FLIPCAPS_FLIPINTERVAL = 0x4;
inline constexpr ULONG DXGK_FLIPCAPS_FLIPIMMEDIATEMMIO = 0x8;

// Segment description. The input names the AGP aperture the graphics kernel offers.
struct DXGK_QUERYSEGMENTIN {
    PHYSICAL_ADDRESS AgpApertureBase;
    LARGE_INTEGER AgpApertureSize;
    ULONG AgpFlags;
    ULONG Reserved;
};
static_assert(sizeof(DXGK_QUERYSEGMENTIN) == 24);
static_assert(offsetof(DXGK_QUERYSEGMENTIN, AgpApertureSize) == 8);

inline constexpr ULONG DXGK_SEGMENTFLAGS_APERTURE = 0x1;
inline constexpr ULONG DXGK_SEGMENTFLAGS_AGP = 0x2;
inline constexpr ULONG DXGK_SEGMENTFLAGS_CPUVISIBLE = 0x4;

struct DXGK_SEGMENTDESCRIPTOR {
    PHYSICAL_ADDRESS BaseAddress;
    PHYSICAL_ADDRESS CpuTranslatedAddress;
    ULONG Size;
    ULONG NbOfBanks;
    ULONG* pBankRangeTable;
    ULONG CommitLimit;
    ULONG Flags;
    ULONG Padding;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DXGK_SEGMENTDESCRIPTOR) == 40);
static_assert(offsetof(DXGK_SEGMENTDESCRIPTOR, Size) == 16);
static_assert(offsetof(DXGK_SEGMENTDESCRIPTOR, CommitLimit) == 28);
static_assert(offsetof(DXGK_SEGMENTDESCRIPTOR, Flags) == 32);
#endif

struct DXGK_QUERYSEGMENTOUT {
    ULONG NbSegment;
    DXGK_SEGMENTDESCRIPTOR* pSegmentDescriptor;
    ULONG PagingBufferSegmentId;
    ULONG PagingBufferSize;
    ULONG PagingBufferPrivateDataSize;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DXGK_QUERYSEGMENTOUT) == 20);
#endif

// ---------------------------------------------------------------- child devices
enum DXGK_CHILD_DEVICE_TYPE : int { TypeUninitialized = 0, TypeVideoOutput = 1, TypeOther = 2 };

enum DXGK_CHILD_DEVICE_HPD_AWARENESS : int {
    HpdAwarenessUninitialized = 0,
    HpdAwarenessAlwaysConnected = 1,
    HpdAwarenessNone = 2,
    HpdAwarenessPolled = 3,
    HpdAwarenessInterruptible = 4,
};

struct DXGK_CHILD_CAPABILITIES {
    // The interface-technology number of the output (for TypeOther children 0, and the rest stays 0).
    LONG InterfaceTechnology;
    ULONG MonitorOrientationAwareness;
    BOOLEAN SupportsSdtvModes;
    UCHAR Reserved[3];
    ULONG HpdAwareness;
};
static_assert(sizeof(DXGK_CHILD_CAPABILITIES) == 16);

struct DXGK_CHILD_DESCRIPTOR {
    ULONG ChildDeviceType;
    DXGK_CHILD_CAPABILITIES ChildCapabilities;
    ULONG AcpiUid;
    ULONG ChildUid;
};
static_assert(sizeof(DXGK_CHILD_DESCRIPTOR) == 28);
static_assert(offsetof(DXGK_CHILD_DESCRIPTOR, AcpiUid) == 20);
static_assert(offsetof(DXGK_CHILD_DESCRIPTOR, ChildUid) == 24);

enum DXGK_CHILD_STATUS_TYPE : int { StatusUninitialized = 0, StatusConnection = 1, StatusRotation = 2 };

struct DXGK_CHILD_STATUS {
    DXGK_CHILD_STATUS_TYPE Type;
    ULONG ChildUid;
    union {
        struct {
            BOOLEAN Connected;
        } HotPlug;
        struct {
            UCHAR Angle;
        } Rotation;
    };
};
static_assert(sizeof(DXGK_CHILD_STATUS) == 12);

struct DXGK_DEVICE_DESCRIPTOR {
    ULONG DescriptorOffset;
    ULONG DescriptorLength;
    PVOID DescriptorBuffer;
};

// Flags the miniport returns from an ACPI event.
inline constexpr ULONG DXGK_ACPI_CHANGE_DISPLAY_MODE = 0x1;
inline constexpr ULONG DXGK_ACPI_POLL_DISPLAY_CHILDREN = 0x2;

// ---------------------------------------------------------------- the I2C interface
inline constexpr USHORT DXGK_I2C_INTERFACE_VERSION_1 = 1;
inline constexpr ULONG DXGK_I2C_FLAGS_LENGTH_BYTE = 0x1; // the device announces the length of its reply

using PDXGKDDI_I2C_TRANSMIT_DATA_TO_DISPLAY = NTSTATUS (*)(PVOID context, ULONG vidPnTargetId, ULONG address,
                                                           ULONG dataLength, const void* data);
using PDXGKDDI_I2C_RECEIVE_DATA_FROM_DISPLAY = NTSTATUS (*)(PVOID context, ULONG vidPnTargetId, ULONG address,
                                                            ULONG flags, ULONG dataLength, PVOID data);

// Begins with the members of INTERFACE.
struct DXGK_I2C_INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    void (*InterfaceReference)(PVOID context);
    void (*InterfaceDereference)(PVOID context);
    PDXGKDDI_I2C_TRANSMIT_DATA_TO_DISPLAY DxgkDdiI2CTransmitDataToDisplay;
    PDXGKDDI_I2C_RECEIVE_DATA_FROM_DISPLAY DxgkDdiI2CReceiveDataFromDisplay;
};
static_assert(offsetof(DXGK_I2C_INTERFACE, Context) == offsetof(INTERFACE, Context));
static_assert(offsetof(DXGK_I2C_INTERFACE, InterfaceDereference) == offsetof(INTERFACE, InterfaceDereference));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DXGK_I2C_INTERFACE) == 24);
#endif

inline constexpr NTSTATUS STATUS_MONITOR_NO_DESCRIPTOR = static_cast<NTSTATUS>(0xC01D0001);
inline constexpr NTSTATUS STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA = static_cast<NTSTATUS>(0xC01D0008);
inline constexpr NTSTATUS STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC01E0401);
// The answer to I2C traffic for an address the interface does not serve.
inline constexpr NTSTATUS STATUS_GRAPHICS_I2C_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC01E0581);
inline constexpr NTSTATUS STATUS_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA = static_cast<NTSTATUS>(0xC01E0582);
inline constexpr NTSTATUS STATUS_GRAPHICS_I2C_ERROR_RECEIVING_DATA = static_cast<NTSTATUS>(0xC01E0583);

// ---------------------------------------------------------------- ACPI method evaluation
inline constexpr ULONG ACPI_EVAL_INPUT_BUFFER_SIGNATURE = 0x42696541;
inline constexpr ULONG ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE = 0x42696543;
inline constexpr ULONG ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE = 0x426F6541;
inline constexpr USHORT ACPI_METHOD_ARGUMENT_INTEGER = 0;
inline constexpr ULONG ACPI_ADAPTER_DEVICE_UID = 0xFFFFFFFF; // the method runs on the adapter itself

struct ACPI_METHOD_ARGUMENT {
    USHORT Type;
    USHORT DataLength;
    ULONG Argument; // an integer argument; longer data continues past the record
};
static_assert(sizeof(ACPI_METHOD_ARGUMENT) == 8);

// Input with integer arguments; Argument continues for ArgumentCount entries.
struct ACPI_EVAL_INPUT_BUFFER_COMPLEX {
    ULONG Signature;
    UCHAR MethodName[4];
    ULONG Size; // bytes of the argument records
    ULONG ArgumentCount;
    ACPI_METHOD_ARGUMENT Argument[1];
};
static_assert(sizeof(ACPI_EVAL_INPUT_BUFFER_COMPLEX) == 24);

struct ACPI_EVAL_OUTPUT_BUFFER {
    ULONG Signature;
    ULONG Length; // bytes of the whole buffer as filled
    ULONG Count;  // argument records that follow
    ACPI_METHOD_ARGUMENT Argument[1];
};
static_assert(offsetof(ACPI_EVAL_OUTPUT_BUFFER, Argument) == 12);
