// Records of the command-buffer path: the allocation and patch-location lists, render, patch, submit,
// preempt and fence-query arguments, and the interrupt notification.
#pragma once

#include "platform/dxgk/allocation_records.h"
#include "platform/dxgk/dxgk.h"
#include "platform/runtime/d3dddi_devicefuncs.h" // RECT
#include "platform/runtime/d3dddi_lists.h"       // D3DDDI_PATCHLOCATIONLIST

// One entry of an allocation list (16 bytes on the 32-bit target). SegmentId 0: not resident.
struct DXGK_ALLOCATIONLIST {
    HANDLE hDeviceSpecificAllocation;
    union {
        struct {
            ULONG WriteOperation : 1;
            ULONG SegmentId : 5;
            ULONG Reserved : 26;
        };
        ULONG Value;
    };
    PHYSICAL_ADDRESS PhysicalAddress;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DXGK_ALLOCATIONLIST) == 16);
static_assert(offsetof(DXGK_ALLOCATIONLIST, PhysicalAddress) == 8);
#endif

struct DXGKARG_RENDER {
    const void* pCommand;
    ULONG CommandLength;
    void* pDmaBuffer;
    ULONG DmaSize;
    void* pDmaBufferPrivateData;
    ULONG DmaBufferPrivateDataSize;
    DXGK_ALLOCATIONLIST* pAllocationList;
    ULONG AllocationListSize;
    D3DDDI_PATCHLOCATIONLIST* pPatchLocationListIn;
    ULONG PatchLocationListInSize;
    D3DDDI_PATCHLOCATIONLIST* pPatchLocationListOut;
    ULONG PatchLocationListOutSize;
    ULONG MultipassOffset;
    ULONG DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
};

union DXGK_PATCHFLAGS {
    struct {
        ULONG Paging : 1;
        ULONG Present : 1;
        ULONG RedirectedPresent : 1;
        ULONG NullRendering : 1;
        ULONG Reserved : 28;
    };
    ULONG Value;
};

struct DXGKARG_PATCH {
    HANDLE hDevice;
    ULONG DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
    void* pDmaBuffer;
    ULONG DmaBufferSize;
    ULONG DmaBufferSubmissionStartOffset;
    ULONG DmaBufferSubmissionEndOffset;
    void* pDmaBufferPrivateData;
    ULONG DmaBufferPrivateDataSize;
    ULONG DmaBufferPrivateDataSubmissionStartOffset;
    ULONG DmaBufferPrivateDataSubmissionEndOffset;
    const DXGK_ALLOCATIONLIST* pAllocationList;
    ULONG AllocationListSize;
    const D3DDDI_PATCHLOCATIONLIST* pPatchLocationList;
    ULONG PatchLocationListSize;
    ULONG PatchLocationListSubmissionStart;
    ULONG PatchLocationListSubmissionLength;
    ULONG SubmissionFenceId;
    DXGK_PATCHFLAGS Flags;
};

// Bits 0 (Null), 1 (Paging), 3 (Flip: the buffer is not sent) and 4 (FlipWithNoWait) steer the submission.
union DXGK_SUBMITCOMMANDFLAGS {
    struct {
        ULONG Null : 1;
        ULONG Paging : 1;
        ULONG Present : 1;
        ULONG Flip : 1;
        ULONG FlipWithNoWait : 1;
        ULONG Reserved : 27;
    };
    ULONG Value;
};

struct DXGKARG_SUBMITCOMMAND {
    HANDLE hDevice;
    ULONG DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
    ULONG DmaBufferSize;
    ULONG DmaBufferSubmissionStartOffset;
    ULONG DmaBufferSubmissionEndOffset;
    void* pDmaBufferPrivateData;
    ULONG DmaBufferPrivateDataSize;
    ULONG DmaBufferPrivateDataSubmissionStartOffset;
    ULONG DmaBufferPrivateDataSubmissionEndOffset;
    ULONG SubmissionFenceId;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    ULONG FlipInterval;
    DXGK_SUBMITCOMMANDFLAGS Flags;
    ULONG EngineOrdinal;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DXGKARG_SUBMITCOMMAND) == 64);
static_assert(offsetof(DXGKARG_SUBMITCOMMAND, DmaBufferPhysicalAddress) == 8);
static_assert(offsetof(DXGKARG_SUBMITCOMMAND, SubmissionFenceId) == 44);
static_assert(offsetof(DXGKARG_SUBMITCOMMAND, Flags) == 56);
#endif

struct DXGKARG_PREEMPTCOMMAND {
    ULONG PreemptionFenceId;
    ULONG NodeOrdinal;
    ULONG EngineOrdinal;
};

struct DXGKARG_QUERYCURRENTFENCE {
    ULONG CurrentFence;
    ULONG NodeOrdinal;
    ULONG EngineOrdinal;
};

union DXGK_INTERRUPT_FLAGS {
    struct {
        ULONG ValidEngineOrdinal : 1;
        ULONG Reserved : 31;
    };
    ULONG Value;
};

struct DXGKARGCB_NOTIFY_INTERRUPT_DATA {
    DXGK_INTERRUPT_TYPE InterruptType;
    union {
        struct {
            ULONG SubmissionFenceId;
        } DmaCompleted;
        struct {
            ULONG PreemptionFenceId;
            ULONG LastCompletedFenceId;
        } DmaPreempted;
        struct {
            ULONG VidPnTargetId;
            PHYSICAL_ADDRESS PhysicalAddress;
        } CrtcVsync;
        struct {
            ULONG Reserved[16];
        } Reserved;
    };
    DXGK_INTERRUPT_FLAGS Flags;
};

// ---------------------------------------------------------------- presents
// Bits 0 (Blt), 1 (ColorFill), 2 (Flip), 3 (FlipWithNoWait) and 4 (SrcColorKey) steer a present.
union DXGK_PRESENTFLAGS {
    struct {
        ULONG Blt : 1;
        ULONG ColorFill : 1;
        ULONG Flip : 1;
        ULONG FlipWithNoWait : 1;
        ULONG SrcColorKey : 1;
        ULONG Reserved : 27;
    };
    ULONG Value;
};

// The present of one source into one destination: entry 1 of the allocation list is the source, entry 2 the
// destination. pDmaBuffer, pDmaBufferPrivateData and pPatchLocationListOut come back advanced past what the
// miniport wrote; MultipassOffset carries a present over several buffers.
struct DXGKARG_PRESENT {
    void* pDmaBuffer;
    ULONG DmaSize;
    void* pDmaBufferPrivateData;
    ULONG DmaBufferPrivateDataSize;
    DXGK_ALLOCATIONLIST* pAllocationList;
    ULONG AllocationListSize;
    D3DDDI_PATCHLOCATIONLIST* pPatchLocationListOut;
    ULONG PatchLocationListOutSize;
    ULONG MultipassOffset;
    ULONG Color; // A8R8G8B8
    RECT DstRect;
    RECT SrcRect;
    ULONG SubRectCnt;
    const RECT* pDstSubRects;
    ULONG FlipInterval; // 0: immediate
    DXGK_PRESENTFLAGS Flags;
};
inline constexpr ULONG DXGK_PRESENT_SOURCE_INDEX = 1;
inline constexpr ULONG DXGK_PRESENT_DESTINATION_INDEX = 2;

// ---------------------------------------------------------------- paging
// Operations of a paging buffer.
enum DXGK_BUILDPAGINGBUFFER_OPERATION : ULONG {
    DXGK_OPERATION_TRANSFER = 0,
    DXGK_OPERATION_FILL = 1,
    DXGK_OPERATION_DISCARD_CONTENT = 2,
    DXGK_OPERATION_READ_PHYSICAL = 3,
    DXGK_OPERATION_WRITE_PHYSICAL = 4,
    DXGK_OPERATION_MAP_APERTURE_SEGMENT = 5,
    DXGK_OPERATION_UNMAP_APERTURE_SEGMENT = 6,
    DXGK_OPERATION_SPECIAL_LOCK_TRANSFER = 7,
};

union DXGK_TRANSFERFLAGS {
    struct {
        ULONG Swizzle : 1;
        ULONG Unswizzle : 1;
        ULONG Reserved : 30;
    };
    ULONG Value;
};

// One side of a transfer: a segment and the address in it, or (segment 0) system memory by its MDL.
struct DXGK_TRANSFER_SIDE {
    ULONG SegmentId;
    union {
        PHYSICAL_ADDRESS SegmentAddress;
        PMDL pMdl;
    };
};

struct DXGK_BUILDPAGINGBUFFER_TRANSFER {
    HANDLE hAllocation;
    ULONG TransferOffset; // bytes into the MDL where the transfer starts
    SIZE_T TransferSize;
    DXGK_TRANSFER_SIDE Source;
    DXGK_TRANSFER_SIDE Destination;
    DXGK_TRANSFERFLAGS Flags;
};

struct DXGK_BUILDPAGINGBUFFER_FILL {
    HANDLE hAllocation;
    SIZE_T FillSize;
    ULONG FillPattern;
    struct {
        ULONG SegmentId;
        PHYSICAL_ADDRESS SegmentAddress;
    } Destination;
};

// Map: NumberOfPages pages of the MDL, from page MdlOffset, at page OffsetInPages of the aperture segment.
struct DXGK_BUILDPAGINGBUFFER_MAPAPERTURESEGMENT {
    HANDLE hDevice;
    ULONG SegmentId;
    SIZE_T OffsetInPages;
    SIZE_T NumberOfPages;
    PMDL pMdl;
    ULONG MdlOffset;
    ULONG CacheCoherency;
};

struct DXGK_BUILDPAGINGBUFFER_UNMAPAPERTURESEGMENT {
    HANDLE hDevice;
    ULONG SegmentId;
    SIZE_T OffsetInPages;
    SIZE_T NumberOfPages;
    PHYSICAL_ADDRESS DummyPage;
};

struct DXGKARG_BUILDPAGINGBUFFER {
    void* pDmaBuffer;
    ULONG DmaSize;
    void* pDmaBufferPrivateData;
    ULONG DmaBufferPrivateDataSize;
    DXGK_BUILDPAGINGBUFFER_OPERATION Operation;
    ULONG MultipassOffset;
    union {
        DXGK_BUILDPAGINGBUFFER_TRANSFER Transfer;
        DXGK_BUILDPAGINGBUFFER_FILL Fill;
        DXGK_BUILDPAGINGBUFFER_MAPAPERTURESEGMENT MapApertureSegment;
        DXGK_BUILDPAGINGBUFFER_UNMAPAPERTURESEGMENT UnmapApertureSegment;
    };
};

// ---------------------------------------------------------------- swizzling ranges
struct DXGKARG_ACQUIRESWIZZLINGRANGE {
    HANDLE hAllocation;
    ULONG PrivateDriverData;
    ULONG RangeId;
    ULONG SegmentId;
    SIZE_T RangeSize;
    PHYSICAL_ADDRESS CPUTranslatedAddress;
};

struct DXGKARG_RELEASESWIZZLINGRANGE {
    HANDLE hAllocation;
    ULONG PrivateDriverData;
    ULONG RangeId;
};
inline constexpr ULONG DXGK_SWIZZLING_RANGE_COUNT = 16;

// Answers of the present and paging paths: a format the engine cannot convert, a swizzling range already
// owned, and a surface the range registers cannot describe.
inline constexpr NTSTATUS STATUS_GRAPHICS_CANNOT_COLOR_CONVERT = static_cast<NTSTATUS>(0xC01E0008);
inline constexpr NTSTATUS STATUS_GRAPHICS_RANGE_IN_USE = static_cast<NTSTATUS>(0xC01E0107);
inline constexpr NTSTATUS STATUS_GRAPHICS_UNSUPPORTED_SURFACE = static_cast<NTSTATUS>(0xC01E0108);
