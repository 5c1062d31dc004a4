// The miniport's records behind the graphics kernel's allocation, resource and device handles, and the
// formats and tile geometry of the standard allocations.
#pragma once

#include <cstddef>

#include "miniport/core/adapter_context.h"
#include "platform/dxgk/allocation_records.h"
#include "shared/allocation_data.h"

struct RESOURCE_LIST;

// Origin of a record.
inline constexpr ULONG ALLOCATION_ORIGIN_USER = 0;
inline constexpr ULONG ALLOCATION_ORIGIN_STANDARD = 1;

inline constexpr ULONG SWIZZLE_RANGE_COUNT = 16;

// One allocation. A standard allocation's bytes travel through the graphics kernel as its private data, so
// a private-data size of exactly sizeof(DRIVER_ALLOCATION) marks the standard form.
struct DRIVER_ALLOCATION {
    ULONG Origin;                                 // 0
    ULONG StandardType;                           // 4: D3DKMDT_STANDARDALLOCATION_TYPE, 0 for user data
    ULONG SourceId;                               // 8: video-present source of a primary
    ULONG InfoFlags;                              // 12: DXGK_ALLOCATIONINFOFLAGS reported
    ULONG SwizzleRangeInUse[SWIZZLE_RANGE_COUNT]; // 16
    ULONG SegmentId;                              // 80
    ULONG FromTop;                                // 84
    ULONG Reserved88;                             // 88
    ULONG Tiled;                                  // 92: stored in 4 KB tiles
    ULONG Width;                                  // 96
    ULONG Height;                                 // 100
    ULONG PitchPixels;                            // 104
    ULONG AlignedHeight;                          // 108
    ULONG BitsPerPixel;                           // 112
    ULONG PitchBytes;                             // 116
    ULONG TilesPerRow;                            // 120
    ULONG AllocationSize;                         // 124
    ULONG Alignment;                              // 128: the placement alignment of a user-mode allocation
    ULONG HwFormat;                               // 132: bits per pixel << 8 | id
    UCHAR PixelFormatBlock[32];                   // 136
    ULONG Reserved168[2];                         // 168
    ULONGLONG SwizzleCpuAddress;                  // 176
    ULONG RefreshNumerator;                       // 184
    ULONG RefreshDenominator;                     // 188
    VIEW_EXTENSION* OwnerAdapter;                 // 192: view 0
    ULONG Reserved196;                            // 196
    RESOURCE_LIST* ResourceLink;                  // 200
    DRIVER_ALLOCATION* PrevInList;                // 204
    DRIVER_ALLOCATION* NextInList;                // 208
    ULONG ApertureAlso;                           // 212: made for local memory, may be placed in the aperture too
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DRIVER_ALLOCATION) == 216);
static_assert(offsetof(DRIVER_ALLOCATION, SwizzleRangeInUse) == 16);
static_assert(offsetof(DRIVER_ALLOCATION, SegmentId) == 80);
static_assert(offsetof(DRIVER_ALLOCATION, Tiled) == 92);
static_assert(offsetof(DRIVER_ALLOCATION, Width) == 96);
static_assert(offsetof(DRIVER_ALLOCATION, AllocationSize) == 124);
static_assert(offsetof(DRIVER_ALLOCATION, HwFormat) == 132);
static_assert(offsetof(DRIVER_ALLOCATION, PixelFormatBlock) == 136);
static_assert(offsetof(DRIVER_ALLOCATION, SwizzleCpuAddress) == 176);
static_assert(offsetof(DRIVER_ALLOCATION, RefreshNumerator) == 184);
static_assert(offsetof(DRIVER_ALLOCATION, OwnerAdapter) == 192);
static_assert(offsetof(DRIVER_ALLOCATION, ResourceLink) == 200);
static_assert(offsetof(DRIVER_ALLOCATION, PrevInList) == 204);
static_assert(offsetof(DRIVER_ALLOCATION, NextInList) == 208);
#endif
// The user-mode private data can never be taken for the standard form.
static_assert(sizeof(UMD_ALLOCATION_PRIVATE_DATA) != sizeof(DRIVER_ALLOCATION));
static_assert(sizeof(UMD_ALLOCATION_DATA) < sizeof(DRIVER_ALLOCATION));

// The driver's resource handle: the allocations of one resource, in creation order.
struct RESOURCE_LIST {
    ULONG Count;
    DRIVER_ALLOCATION* First;
    DRIVER_ALLOCATION* Last;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RESOURCE_LIST) == 12);
#endif

// The driver's device handle.
struct DEVICE_NODE {
    HANDLE hDevice;          // the graphics kernel's device handle
    VIEW_EXTENSION* Adapter; // view 0
    ULONG OpenAllocations;   // DEVICE_ALLOCATION records opened for this device and not yet closed
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DEVICE_NODE) == 12);
#endif

// The driver's device-specific allocation handle: one allocation as opened for one device. The graphics
// kernel opens an allocation on every device that uses it and names it in that device's allocation lists by
// this record, so a list entry says which device it was opened for.
struct DEVICE_ALLOCATION {
    DRIVER_ALLOCATION* Allocation;
    DEVICE_NODE* Device;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DEVICE_ALLOCATION) == 8);
#endif
static_assert(offsetof(DEVICE_ALLOCATION, Allocation) == 0);

// Whether an allocation-list entry's device-specific handle may be used by `device`: an empty entry (no
// record) names no allocation; any other handle must be a record opened for that device.
inline bool OpenedForDevice(HANDLE deviceSpecific, const DEVICE_NODE* device) {
    return !deviceSpecific || static_cast<const DEVICE_ALLOCATION*>(deviceSpecific)->Device == device;
}

// One row of the standard formats.
struct STANDARD_FORMAT {
    D3DDDIFORMAT Format;
    ULONG BitsPerPixel;
    ULONG HwFormat;
    UCHAR PrimaryTiled;
};
inline constexpr ULONG STANDARD_FORMAT_COUNT = 5;
extern const STANDARD_FORMAT g_StandardFormats[STANDARD_FORMAT_COUNT];
inline constexpr ULONG STAGING_HW_FORMAT = 0x203D;

// Tile geometry by bytes per pixel (1 to 4): a tile is TILE_BYTES, this many bytes wide and rows high.
inline constexpr ULONG TILE_BYTES = 4096;
struct TILE_GEOMETRY {
    ULONG WidthBytes;
    ULONG Rows;
};
extern const TILE_GEOMETRY g_TileGeometry[4];

// The standard-format row of a D3D format or of an internal format code, or null.
const STANDARD_FORMAT* FindStandardFormat(D3DDDIFORMAT format);
const STANDARD_FORMAT* FindStandardHwFormat(ULONG hwFormat);

// What a standard allocation is built from.
struct STANDARD_ALLOCATION_REQUEST {
    ULONG Type; // D3DKMDT_STANDARDALLOCATION_TYPE
    ULONG SourceId;
    ULONG Width;
    ULONG Height;
    const STANDARD_FORMAT* Format; // a staging surface takes only the 0x203D row
    D3DDDI_RATIONAL Refresh;
};

// Fills a zeroed standard record for the adapter `view`: geometry, size, segment and flags.
// STATUS_INVALID_PARAMETER for an unknown type, a missing format, a source id no view serves, a width or
// height of 0, a pitch or size beyond 32 bits, or an adapter whose segments were never described.
NTSTATUS BuildStandardAllocation(VIEW_EXTENSION* view, const STANDARD_ALLOCATION_REQUEST* request,
                                 DRIVER_ALLOCATION* record);

// The memory bandwidth estimate that decides whether a local allocation may prefer the aperture.
ULONG MemoryBandwidthEstimate(const HW_DEVICE_EXTENSION* hw);
inline constexpr ULONG APERTURE_PREFERENCE_BANDWIDTH = 2300;
inline constexpr ULONG APERTURE_PREFERENCE_MEMORY_SIZE = 0x4000000;

// Appends a record to a resource list, and takes one out of its list (if any).
void AppendToResource(RESOURCE_LIST* list, DRIVER_ALLOCATION* record);
void UnlinkFromResource(DRIVER_ALLOCATION* record);

// The segment-set bit of a segment id (1 and up).
inline constexpr ULONG SegmentBit(ULONG segmentId) {
    return segmentId >= 1 && segmentId <= 32 ? 1u << (segmentId - 1) : 0;
}

// Device information reported for every device.
inline constexpr ULONG DEVICE_DMA_BUFFER_SIZE = 0x40000;
inline constexpr ULONG DEVICE_DMA_PRIVATE_DATA_SIZE = 0xC00000;
inline constexpr ULONG DEVICE_ALLOCATION_LIST_SIZE = 3072;
inline constexpr ULONG DEVICE_PATCH_LOCATION_LIST_SIZE = 8192;
