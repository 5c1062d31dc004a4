// Records of the command-buffer path: the allocation and patch-location lists, render, patch, submit,
// preempt and fence-query arguments, and the interrupt notification.
#pragma once

#include "platform/dxgk/allocation_records.h"
#include "platform/dxgk/dxgk.h"
#include "platform/runtime/d3dddi_lists.h" // D3DDDI_PATCHLOCATIONLIST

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
