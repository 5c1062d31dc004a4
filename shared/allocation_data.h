// The allocation private data the user-mode driver sends with every video-memory allocation, and the two
// records it points at: the surface descriptor built for the call and the surface-creation record. The
// miniport reads them while the allocating process is current; every pointer in them is a user address.
// Layouts are the 32-bit target's; pointer-holding records take their natural size elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/surface_kind_flags.h"

struct HAL_SURFACE;

// Segment kinds of a request.
inline constexpr uint32_t UMD_SEGMENT_LOCAL = 0;
inline constexpr uint32_t UMD_SEGMENT_APERTURE = 1;
inline constexpr uint32_t UMD_SEGMENT_APERTURE_ALT = 2;
inline constexpr uint32_t UMD_SEGMENT_SYSTEM = 3;

// Fallback segment kind: memory of the user-mode driver only.
inline constexpr uint32_t UMD_SEGMENT_DRIVER = 4;

// Bit 1 of a request's flags: place the allocation from the top of its segment. Depth buffers set it.
inline constexpr uint32_t UMD_ALLOCATION_FROM_TOP = 0x2;
// Allocation flags the user-mode driver sends.
inline constexpr uint32_t UMD_ALLOCATION_FLAGS_DEPTH = 0x2002;        // depth buffer (with the bit above)
inline constexpr uint32_t UMD_ALLOCATION_FLAG_RENDER_TARGET = 0x1000; // render target or back buffer
inline constexpr uint32_t UMD_ALLOCATION_FLAG_DEPTH_KIND = 0x200;     // depth surfaces
inline constexpr uint32_t UMD_ALLOCATION_FLAG_OTHER_KIND = 0x100;     // other surfaces
inline constexpr uint32_t UMD_ALLOCATION_FLAG_PRIMARY_KIND1 = 0x400;  // primaries of a kind-1 device
inline constexpr uint32_t UMD_ALLOCATION_FLAG_RT_TEXTURE = 0x4000;    // render-target texture

// The resource private data of every allocate call the user-mode driver makes.
inline constexpr uint32_t RESOURCE_MARKER = 0xCAFEBABEu;

// The surface-creation record (26 words on the target).
struct SURFACE_CREATE_INFO {
    uint32_t Pool;               // 0: 1 system, 2 local video, 4 non-local video, 8 driver system memory
    uint32_t Width;              // 4: pixels (bytes for a buffer)
    uint32_t Height;             // 8
    uint32_t Depth;              // 12
    uint32_t Reserved16;         // 16
    uint32_t MipLevels;          // 20
    uint32_t Reserved24;         // 24
    uint32_t Pitch;              // 28: bytes, 0 = computed
    uint32_t Format;             // 32: internal surface format code
    void* CallerMemory;          // 36
    const void* PixelFormat;     // 40: 32-byte pixel-format record, or null
    uint32_t KindFlags;          // 44
    uint32_t Options;            // 48
    uint32_t FlagWord2;          // 52: 0x800000 = no kernel allocation
    uint32_t FlagWord3;          // 56
    uint32_t VidPnSourceId;      // 60
    uint32_t OwnerId;            // 64
    void* hResource;             // 68: the runtime's resource handle
    const void* SampleInfo;      // 72: the creating request's sample record (scale x, scale y, code, options)
    uint32_t Reserved76;         // 76
    uint32_t Word80;             // 80: carried over when an opened resource is rebuilt
    uint32_t RefreshNumerator;   // 84
    uint32_t RefreshDenominator; // 88
    HAL_SURFACE** ppSurface;     // 92: receives the first surface
    const void* SharedData;      // 96: shared-resource data of an opened resource
    uint32_t SharedPrimary;      // 100: the runtime's shared-resource flag
};

// The surface descriptor built for one allocate call; bytes not named are zero.
struct UMD_SURFACE_DESC {
    uint32_t Reserved0[3];          // 0
    uint32_t KindFlags;             // 12
    uint32_t Reserved16[20];        // 16
    uint32_t Width;                 // 96
    uint32_t Height;                // 100
    uint32_t AlignedWidth;          // 104: pixels
    uint32_t AlignedHeight;         // 108
    uint32_t BitsPerPixel;          // 112
    uint32_t AlignedPitch;          // 116: bytes
    uint32_t TilesAcross;           // 120
    uint32_t Reserved124[2];        // 124
    uint32_t FormatCode;            // 132: bits per pixel << 8 | id
    uint8_t PixelFormat[32];        // 136: the surface's pixel-format record
    const void* EmbeddedAllocation; // 168: the surface's own allocation record
    const void* CurrentAllocation;  // 172: the allocation record the surface uses now; equals the one above
};

// The allocation record of a surface (60 bytes): filled by the allocation path, read back when the allocation
// is freed; also the in/out record of the fallback allocator's escapes.
struct VIDMEM_ALLOCATION {
    uintptr_t AddressA;      // 0: 0xFFFFFFFF for runtime allocations; the block address for heap allocations
    uintptr_t AddressB;      // 4: as A
    uint32_t ReleaseWord;    // 8: passed back on a fallback release
    uint32_t Size;           // 12: bytes
    uint32_t Pool;           // 16: 1 system, 2 local, 4 non-local, 8 driver system memory
    uint32_t Reserved20;     // 20
    uint32_t SegmentKind;    // 24
    uint32_t Alignment;      // 28
    uint32_t Flags;          // 32
    uint32_t ChunkIndex;     // 36
    uint32_t HandleWords[2]; // 40
    uint32_t ReleaseWord2;   // 48
    void* hResource;         // 52: the runtime's resource handle, or null
    uint32_t hAllocation;    // 56: the kernel allocation handle, or 0
};
inline constexpr uint32_t VIDMEM_ADDRESS_RUNTIME = 0xFFFFFFFFu;

// The first part of the private data: the user-mode driver's allocation request.
struct UMD_ALLOCATION_DATA {
    uint32_t SegmentKind;                  // 0
    uint32_t Flags;                        // 4
    uint32_t Size;                         // 8: bytes
    uint32_t Alignment;                    // 12: bytes
    uint32_t RoundedSize;                  // 16: out of the fallback allocator: size + alignment - 1
    uintptr_t CpuAddress;                  // 20: out of the fallback allocator: CPU address of the aligned start
    uintptr_t AlignedAddress;              // 24: out of the fallback allocator: aligned block address
    VIDMEM_ALLOCATION* Allocation;         // 28
    void* hResource;                       // 32: the runtime's resource handle, or null
    HAL_SURFACE* Surface;                  // 36
    const UMD_SURFACE_DESC* SurfaceDesc;   // 40: null without a surface
    const SURFACE_CREATE_INFO* CreateInfo; // 44: null without a creation record
};

// The whole private data of one allocation: the request, then a copy of its creation record (zero when
// it has none).
struct UMD_ALLOCATION_PRIVATE_DATA {
    UMD_ALLOCATION_DATA Data;
    SURFACE_CREATE_INFO CreateInfoCopy;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SURFACE_CREATE_INFO) == 104);
static_assert(offsetof(SURFACE_CREATE_INFO, Pitch) == 28);
static_assert(offsetof(SURFACE_CREATE_INFO, KindFlags) == 44);
static_assert(offsetof(SURFACE_CREATE_INFO, FlagWord2) == 52);
static_assert(offsetof(SURFACE_CREATE_INFO, FlagWord3) == 56);
static_assert(offsetof(SURFACE_CREATE_INFO, VidPnSourceId) == 60);
static_assert(offsetof(SURFACE_CREATE_INFO, SampleInfo) == 72);
static_assert(offsetof(SURFACE_CREATE_INFO, RefreshNumerator) == 84);
static_assert(offsetof(SURFACE_CREATE_INFO, RefreshDenominator) == 88);
static_assert(offsetof(SURFACE_CREATE_INFO, SharedPrimary) == 100);

static_assert(sizeof(UMD_SURFACE_DESC) == 176);
static_assert(offsetof(UMD_SURFACE_DESC, KindFlags) == 12);
static_assert(offsetof(UMD_SURFACE_DESC, Width) == 96);
static_assert(offsetof(UMD_SURFACE_DESC, Height) == 100);
static_assert(offsetof(UMD_SURFACE_DESC, AlignedWidth) == 104);
static_assert(offsetof(UMD_SURFACE_DESC, AlignedHeight) == 108);
static_assert(offsetof(UMD_SURFACE_DESC, BitsPerPixel) == 112);
static_assert(offsetof(UMD_SURFACE_DESC, AlignedPitch) == 116);
static_assert(offsetof(UMD_SURFACE_DESC, TilesAcross) == 120);
static_assert(offsetof(UMD_SURFACE_DESC, FormatCode) == 132);
static_assert(offsetof(UMD_SURFACE_DESC, PixelFormat) == 136);
static_assert(offsetof(UMD_SURFACE_DESC, EmbeddedAllocation) == 168);
static_assert(offsetof(UMD_SURFACE_DESC, CurrentAllocation) == 172);

static_assert(sizeof(UMD_ALLOCATION_DATA) == 48);
static_assert(offsetof(UMD_ALLOCATION_DATA, Flags) == 4);
static_assert(offsetof(UMD_ALLOCATION_DATA, Size) == 8);
static_assert(offsetof(UMD_ALLOCATION_DATA, Alignment) == 12);
static_assert(offsetof(UMD_ALLOCATION_DATA, RoundedSize) == 16);
static_assert(offsetof(UMD_ALLOCATION_DATA, CpuAddress) == 20);
static_assert(offsetof(UMD_ALLOCATION_DATA, AlignedAddress) == 24);
static_assert(offsetof(UMD_ALLOCATION_DATA, Allocation) == 28);
static_assert(offsetof(UMD_ALLOCATION_DATA, hResource) == 32);
static_assert(offsetof(UMD_ALLOCATION_DATA, Surface) == 36);
static_assert(offsetof(UMD_ALLOCATION_DATA, SurfaceDesc) == 40);
static_assert(offsetof(UMD_ALLOCATION_DATA, CreateInfo) == 44);

static_assert(sizeof(UMD_ALLOCATION_PRIVATE_DATA) == 152);
static_assert(offsetof(UMD_ALLOCATION_PRIVATE_DATA, CreateInfoCopy) + offsetof(SURFACE_CREATE_INFO, Pitch) == 76);

static_assert(sizeof(VIDMEM_ALLOCATION) == 60);
static_assert(offsetof(VIDMEM_ALLOCATION, AddressB) == 4);
static_assert(offsetof(VIDMEM_ALLOCATION, ReleaseWord) == 8);
static_assert(offsetof(VIDMEM_ALLOCATION, Size) == 12);
static_assert(offsetof(VIDMEM_ALLOCATION, Pool) == 16);
static_assert(offsetof(VIDMEM_ALLOCATION, SegmentKind) == 24);
static_assert(offsetof(VIDMEM_ALLOCATION, Alignment) == 28);
static_assert(offsetof(VIDMEM_ALLOCATION, Flags) == 32);
static_assert(offsetof(VIDMEM_ALLOCATION, ChunkIndex) == 36);
static_assert(offsetof(VIDMEM_ALLOCATION, HandleWords) == 40);
static_assert(offsetof(VIDMEM_ALLOCATION, ReleaseWord2) == 48);
static_assert(offsetof(VIDMEM_ALLOCATION, hResource) == 52);
static_assert(offsetof(VIDMEM_ALLOCATION, hAllocation) == 56);
#endif
static_assert(offsetof(UMD_ALLOCATION_PRIVATE_DATA, CreateInfoCopy) == sizeof(UMD_ALLOCATION_DATA));
