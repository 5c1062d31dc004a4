// Records of the graphics kernel's allocation and device calls: standard allocations, allocation creation,
// description, opening and destruction, device creation, and the handle-data callback.
#pragma once

#include "platform/dxgk/dxgk.h"

// ---------------------------------------------------------------- shared enums and small records
enum D3DDDIFORMAT : int {
    // The numbers are those of Direct3D 9's D3DFORMAT, so they are fixed and cannot be renumbered.
    D3DDDIFMT_UNKNOWN = 0,
    D3DDDIFMT_A8R8G8B8 = 21,
    D3DDDIFMT_X8R8G8B8 = 22,
    D3DDDIFMT_R5G6B5 = 23,
    D3DDDIFMT_A2R10G10B10 = 35,
    D3DDDIFMT_P8 = 41,
};

// A fraction keeps rates exact that a whole number cannot hold: 60000/1001 is about 59.94 Hz.
struct D3DDDI_RATIONAL {
    ULONG Numerator;
    ULONG Denominator;
};

struct D3DDDI_MULTISAMPLINGMETHOD {
    ULONG NumSamples;
    ULONG NumQualityLevels;
};

using D3DDDI_VIDEO_PRESENT_SOURCE_ID = ULONG;

// ---------------------------------------------------------------- standard allocations
enum D3DKMDT_STANDARDALLOCATION_TYPE : int {
    // Numbering starts at 1, so a zeroed record names no standard allocation.
    D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE = 1,
    D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE = 2,
    D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE = 3,
};

struct D3DKMDT_SHAREDPRIMARYSURFACEDATA {
    ULONG Width;
    ULONG Height;
    D3DDDIFORMAT Format;
    D3DDDI_RATIONAL RefreshRate;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
};

struct D3DKMDT_SHADOWSURFACEDATA {
    ULONG Width;
    ULONG Height;
    D3DDDIFORMAT Format;
    ULONG Pitch; // out: bytes
};

struct D3DKMDT_STAGINGSURFACEDATA {
    ULONG Width;
    ULONG Height;
    ULONG Pitch; // out: bytes
};

struct DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA {
    D3DKMDT_STANDARDALLOCATION_TYPE StandardAllocationType;
    // The three pointers share one slot, so StandardAllocationType must be read first to know
    // which record is behind it.
    union {
        D3DKMDT_SHAREDPRIMARYSURFACEDATA* pCreateSharedPrimarySurfaceData;
        D3DKMDT_SHADOWSURFACEDATA* pCreateShadowSurfaceData;
        D3DKMDT_STAGINGSURFACEDATA* pCreateStagingSurfaceData;
    };
    PVOID pAllocationPrivateDriverData;
    ULONG AllocationPrivateDriverDataSize;
    PVOID pResourcePrivateDriverData;
    ULONG ResourcePrivateDriverDataSize;
};

// ---------------------------------------------------------------- allocation creation
// Segment preference: five segment ids of 5 bits, each followed by a direction bit (1 = from the top).
union DXGK_SEGMENTPREFERENCE {
    // The first field takes the lowest bits: SegmentId0 is bits 0-4, Direction0 bit 5, SegmentId1
    // bits 6-10. Segment 2 from the top, then segment 1 from the bottom, gives 0x02 + 0x20 + 0x40
    // = 0x62.
    struct {
        ULONG SegmentId0 : 5;
        ULONG Direction0 : 1;
        ULONG SegmentId1 : 5;
        ULONG Direction1 : 1;
        ULONG SegmentId2 : 5;
        ULONG Direction2 : 1;
        ULONG SegmentId3 : 5;
        ULONG Direction3 : 1;
        ULONG SegmentId4 : 5;
        ULONG Direction4 : 1;
        ULONG Reserved : 2;
    };
    // Overlays all the fields, so writing 0 here clears every preference and the reserved bits at
    // once.
    ULONG Value;
};
static_assert(sizeof(DXGK_SEGMENTPREFERENCE) == 4);

union DXGK_SEGMENTBANKPREFERENCE {
    // Each bank and its direction fill one byte. Bank1 = 3 with Direction1 = 1 makes the second
    // byte 0x83, so Value is 0x8300 when the rest is 0.
    struct {
        ULONG Bank0 : 7;
        ULONG Direction0 : 1;
        ULONG Bank1 : 7;
        ULONG Direction1 : 1;
        ULONG Bank2 : 7;
        ULONG Direction2 : 1;
        ULONG Bank3 : 7;
        ULONG Direction3 : 1;
    };
    ULONG Value;
};
static_assert(sizeof(DXGK_SEGMENTBANKPREFERENCE) == 4);

union DXGK_ALLOCATIONINFOFLAGS {
    // The order of the fields fixes their bits, so a new flag must come out of Reserved at the
    // end; one inserted earlier would shift those after it.
    struct {
        ULONG CpuVisible : 1;
        ULONG PermanentSysMem : 1;
        ULONG Cached : 1;
        ULONG Protected : 1;
        ULONG ExistingSysMem : 1;
        ULONG ExistingKernelSysMem : 1;
        ULONG FromEndOfSegment : 1;
        ULONG Swizzled : 1;
        ULONG Overlay : 1;
        ULONG Capture : 1;
        ULONG UseAlternateVA : 1;
        ULONG SynchronousPaging : 1;
        ULONG LinkMirrored : 1;
        ULONG LinkInstanced : 1;
        ULONG Reserved : 18;
    };
    ULONG Value;
};
static_assert(sizeof(DXGK_ALLOCATIONINFOFLAGS) == 4);
// Masks for use with Value, which must stay in step with the bit fields: Swizzled is the eighth
// field, bit 7, hence 0x80, and Overlay the ninth, hence 0x100.
inline constexpr ULONG DXGK_ALLOCATIONINFOFLAGS_CPUVISIBLE = 0x1;
inline constexpr ULONG DXGK_ALLOCATIONINFOFLAGS_SWIZZLED = 0x80;
inline constexpr ULONG DXGK_ALLOCATIONINFOFLAGS_OVERLAY = 0x100;

// Declared only, because the record below holds no more than a pointer to it.
struct DXGK_ALLOCATIONUSAGEHINT;

// One element for each allocation, used in both directions: the graphics kernel supplies the
// private data, and the miniport fills in size, placement and its own handle during the create
// call.
struct DXGK_ALLOCATIONINFO {
    PVOID pPrivateDriverData;
    ULONG PrivateDriverDataSize;
    ULONG Alignment;
    SIZE_T Size;
    SIZE_T PitchAlignedSize;
    DXGK_SEGMENTBANKPREFERENCE HintedBank;
    DXGK_SEGMENTPREFERENCE PreferredSegment;
    // The segment sets are bit masks, unlike the ids in PreferredSegment: segment 1 is bit 0 and
    // segment 2 is bit 1, so both together are 0x3.
    ULONG SupportedReadSegmentSet;
    ULONG SupportedWriteSegmentSet;
    ULONG EvictionSegmentSet;
    ULONG MaximumRenamingListLength;
    HANDLE hAllocation; // out: the driver's record
    DXGK_ALLOCATIONINFOFLAGS Flags;
    DXGK_ALLOCATIONUSAGEHINT* pAllocationUsageHint;
    ULONG AllocationPriority;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Fifteen members of 4 bytes each. Pointers, handles and SIZE_T grow on 64-bit builds, so the
// check holds for 32-bit ones only.
static_assert(sizeof(DXGK_ALLOCATIONINFO) == 60);
#endif

union DXGK_CREATEALLOCATIONFLAGS {
    struct {
        ULONG Resource : 1;
        ULONG Reserved : 31;
    };
    ULONG Value;
};

struct DXGKARG_CREATEALLOCATION {
    const void* pPrivateDriverData; // the resource's private data
    ULONG PrivateDriverDataSize;
    ULONG NumAllocations;
    // An array of NumAllocations elements; Allocate passes null when there are none.
    DXGK_ALLOCATIONINFO* pAllocationInfo;
    // Allocate compares the value after the call with the one it sent; a different, non-null
    // handle means the miniport made a new resource.
    HANDLE hResource; // in/out: the driver's resource handle
    DXGK_CREATEALLOCATIONFLAGS Flags;
};

union DXGK_DESTROYALLOCATIONFLAGS {
    struct {
        ULONG DestroyResource : 1;
        ULONG Reserved : 31;
    };
    ULONG Value;
};

struct DXGKARG_DESTROYALLOCATION {
    ULONG NumAllocations;
    // These are the driver's own records, the hAllocation values from creation, not the graphics
    // kernel's handles. Deallocate translates from one to the other.
    const HANDLE* pAllocationList;
    HANDLE hResource;
    DXGK_DESTROYALLOCATIONFLAGS Flags;
};

// hAllocation selects the driver's record; the members after it are the driver's answer.
struct DXGKARG_DESCRIBEALLOCATION {
    HANDLE hAllocation;
    ULONG Width;
    ULONG Height;
    D3DDDIFORMAT Format;
    D3DDDI_MULTISAMPLINGMETHOD MultisampleMethod;
    D3DDDI_RATIONAL RefreshRate;
};

// ---------------------------------------------------------------- opening allocations
struct DXGK_OPENALLOCATIONINFO {
    // The driver gets from this handle to its own record through DxgkCbGetHandleData.
    D3DKMT_HANDLE hAllocation; // the graphics kernel's handle
    PVOID pPrivateDriverData;
    ULONG PrivateDriverDataSize;
    // Belongs to the opening device and comes back later in the list of DXGKARG_CLOSEALLOCATION.
    HANDLE hDeviceSpecificAllocation; // out
};

union DXGK_OPENALLOCATIONFLAGS {
    struct {
        ULONG Create : 1;
        ULONG Reserved : 31;
    };
    ULONG Value;
};

struct DXGKARG_OPENALLOCATION {
    ULONG NumAllocations;
    DXGK_OPENALLOCATIONINFO* pOpenAllocation;
    PVOID pPrivateDriverData;
    ULONG PrivateDriverDataSize;
    DXGK_OPENALLOCATIONFLAGS Flags;
};

// The device-specific handles DxgkDdiOpenAllocation returned, handed back when the device stops using them.
struct DXGKARG_CLOSEALLOCATION {
    ULONG NumAllocations;
    const HANDLE* pOpenHandleList;
};

// The type is stored with each kernel handle, and a lookup that asks for the other type finds
// nothing.
enum DXGK_HANDLE_TYPE : int {
    DXGK_HANDLE_ALLOCATION = 1,
    DXGK_HANDLE_RESOURCE = 2,
};

union DXGKCB_GETHANDLEDATAFLAGS {
    struct {
        ULONG DeviceSpecific : 1;
        ULONG Reserved : 31;
    };
    ULONG Value;
};

struct DXGKARGCB_GETHANDLEDATA {
    D3DKMT_HANDLE hObject;
    DXGK_HANDLE_TYPE Type;
    DXGKCB_GETHANDLEDATAFLAGS Flags;
};

// ---------------------------------------------------------------- devices
union DXGK_DEVICEINFOFLAGS {
    struct {
        ULONG GuaranteedDmaBufferContract : 1;
        ULONG Reserved : 31;
    };
    ULONG Value;
};

struct DXGK_DEVICEINFO {
    ULONG DmaBufferSize;
    // A segment bit mask, like the sets in DXGK_ALLOCATIONINFO, not a segment id.
    ULONG DmaBufferSegmentSet;
    ULONG DmaBufferPrivateDataSize;
    ULONG AllocationListSize;
    ULONG PatchLocationListSize;
    DXGK_DEVICEINFOFLAGS Flags;
};
// Six 4-byte members and no pointer, so the size holds on 32-bit and 64-bit builds alike.
static_assert(sizeof(DXGK_DEVICEINFO) == 24);

union DXGK_CREATEDEVICEFLAGS {
    struct {
        ULONG SystemDevice : 1;
        ULONG GdiDevice : 1;
        ULONG Reserved : 30;
    };
    ULONG Value;
};

struct DXGKARG_CREATEDEVICE {
    // One member serves both directions, so the driver must save the incoming handle before it
    // writes its own over it.
    HANDLE hDevice; // in: the graphics kernel's device; out: the driver's
    DXGK_CREATEDEVICEFLAGS Flags;
    DXGK_DEVICEINFO* pInfo;
};
