// Adapter information for the graphics kernel: the user-mode driver's private adapter data, the driver
// capabilities, and the memory segments (which also fix the segment ids of the view).
#include <cstring>

#include "miniport/core/entry_points.h"
#include "platform/dxgk/adapter_records.h"

namespace {

// Answers the graphics kernel's adapter queries for a started adapter. The entry point checks the
// pointers the queries share and picks a helper by query type; each helper checks the buffer sizes
// itself and writes its answer straight into the caller's buffer. The private-data and capability
// answers leave driver state alone, while the segment query also rewrites the segment ids kept in
// the view.
constexpr ULONG kPagingBufferSize = 0x10000;

NTSTATUS QueryDriverPrivate(const HW_DEVICE_EXTENSION* hw, const DXGKARG_QUERYADAPTERINFO* args) {
    if (args->OutputDataSize < sizeof(UMD_ADAPTER_INFO))
        return STATUS_INVALID_PARAMETER;
    std::memcpy(args->pOutputData, &hw->AdapterInfo, sizeof(UMD_ADAPTER_INFO));
    return STATUS_SUCCESS;
}

NTSTATUS QueryDriverCaps(const DXGKARG_QUERYADAPTERINFO* args) {
    if (args->OutputDataSize < sizeof(DXGK_DRIVERCAPS))
        return STATUS_INVALID_PARAMETER;
    auto* caps = static_cast<DXGK_DRIVERCAPS*>(args->pOutputData);
    // The last byte below 4 GB, so memory above that is not offered to the adapter.
    caps->HighestAcceptableAddress.QuadPart = 0x00000000FFFFFFFFll;
    caps->MaxAllocationListSlotId = 64;
    caps->ApertureSegmentCommitLimit = 0;
    caps->MaxPointerWidth = 64;
    caps->MaxPointerHeight = 64;
    // The buffer is not zeroed here: the masked-colour bit keeps its incoming value, and every
    // other bit not set here is cleared.
    caps->PointerCaps =
        (caps->PointerCaps & DXGK_POINTERCAPS_MASKEDCOLOR) | DXGK_POINTERCAPS_MONOCHROME | DXGK_POINTERCAPS_COLOR;
    caps->InterruptMessageNumber = 0;
    caps->NumberOfSwizzlingRanges = 16;
    caps->MaxOverlays = 1;
    caps->ColorTransformCaps |= DXGK_COLORTRANSFORMCAPS_GAMMA2_1;
    caps->PresentationCaps &= ~DXGK_PRESENTATIONCAPS_NOSCREENTOSCREENBLT;
    caps->MaxQueuedFlipOnVSync = 1;
    caps->FlipCaps = (caps->FlipCaps | DXGK_FLIPCAPS_FLIPONVSYNCWITHNOWAIT | DXGK_FLIPCAPS_FLIPONVSYNCMMIO |
                      DXGK_FLIPCAPS_FLIPIMMEDIATEMMIO) &
                     ~DXGK_FLIPCAPS_FLIPINTERVAL;
    return STATUS_SUCCESS;
}

NTSTATUS QuerySegments(VIEW_EXTENSION* view, const HW_DEVICE_EXTENSION* hw, const DXGKARG_QUERYADAPTERINFO* args) {
    // Sizes must match exactly, and the input pointer is checked here because only this query
    // reads it.
    if (args->OutputDataSize != sizeof(DXGK_QUERYSEGMENTOUT) || args->InputDataSize != sizeof(DXGK_QUERYSEGMENTIN) ||
        !args->pInputData)
        return STATUS_INVALID_PARAMETER;
    const auto* in = static_cast<const DXGK_QUERYSEGMENTIN*>(args->pInputData);
    auto* out = static_cast<DXGK_QUERYSEGMENTOUT*>(args->pOutputData);

    // Ids count from 1 and 0 means no such segment. They are set again on every call, so the
    // counting call and the filling call agree for the same input.
    view->SystemSegmentId = 0;
    view->LocalSegmentId = 1;
    view->ApertureSegmentId = 0;
    view->GartSegmentId = 0;
    ULONG count = 1;
    const bool gart = hw->DriverGartChip != 0;
    // GART wins: an AGP aperture reported by the kernel is ignored when the driver runs its own.
    const bool agp = !gart && in->AgpApertureSize.QuadPart != 0;
    if (gart) {
        count = 2;
        view->GartSegmentId = view->ApertureSegmentId = 2;
    } else if (agp) {
        count = 2;
        view->ApertureSegmentId = 2;
    }
    out->NbSegment = count;
    // The graphics kernel's first call only counts the segments.
    if (!out->pSegmentDescriptor)
        return STATUS_SUCCESS;

    DXGK_SEGMENTDESCRIPTOR* segments = out->pSegmentDescriptor;
    std::memset(segments, 0, sizeof(DXGK_SEGMENTDESCRIPTOR) * count);
    // Id 1 is array entry 0, hence the subtraction here and below.
    DXGK_SEGMENTDESCRIPTOR& local = segments[view->LocalSegmentId - 1];
    local.Flags |= DXGK_SEGMENTFLAGS_CPUVISIBLE;
    local.BaseAddress.QuadPart = 0;
    local.CpuTranslatedAddress = hw->FrameBufferPhysical;
    // Rounds down to whole pages: with 4 KB pages, 0x3FFF800 becomes 0x3FFF000.
    local.Size = hw->UsableVideoMemorySize & ~(PAGE_SIZE - 1);
    if (gart) {
        DXGK_SEGMENTDESCRIPTOR& aperture = segments[view->ApertureSegmentId - 1];
        aperture.Flags |= DXGK_SEGMENTFLAGS_APERTURE;
        aperture.BaseAddress.QuadPart = 0;
        // Megabytes to bytes: 256 gives 0x10000000. The whole aperture may be committed.
        aperture.Size = aperture.CommitLimit = hw->ApertureSizeMb * 0x100000u;
    } else if (agp) {
        // The graphics kernel supplies the AGP aperture itself.
        segments[view->ApertureSegmentId - 1].Flags |= DXGK_SEGMENTFLAGS_AGP;
    }
    // Paging buffers go in segment 2 when there is an aperture, otherwise in system memory, id 0.
    out->PagingBufferSegmentId = view->ApertureSegmentId ? view->ApertureSegmentId : view->SystemSegmentId;
    out->PagingBufferSize = kPagingBufferSize;
    out->PagingBufferPrivateDataSize = 0;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS DxgkDdiQueryAdapterInfo(HANDLE adapter, const DXGKARG_QUERYADAPTERINFO* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    // The hardware extension exists only between start and release, so queries outside that span
    // fail here.
    if (!view || !args || !args->pOutputData || !view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    switch (args->Type) {
        case DXGKQAITYPE_UMDRIVERPRIVATE:
            return QueryDriverPrivate(hw, args);
        case DXGKQAITYPE_DRIVERCAPS:
            return QueryDriverCaps(args);
        case DXGKQAITYPE_QUERYSEGMENT:
            return QuerySegments(view, hw, args);
        default:
            return STATUS_INVALID_PARAMETER;
    }
}
