// Allocation records: the standard allocations the graphics kernel asks for, allocations described by the
// user-mode driver's private data, resource lists, description and opening.
//
// The user-mode private data is untrusted. Its own bytes arrive in a kernel buffer and are copied once; the
// surface descriptor and the creation record it points at are user addresses of the calling process and
// are only ever read through one guarded copy each. A 216-byte standard record is never taken as it
// stands: it is rebuilt from its type, source, size, format and refresh, so that no owner or list pointer
// of the caller survives.
#include <cstddef>
#include <cstring>

#include "miniport/core/allocations.h"
#include "miniport/core/display_control.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "platform/kernel/guarded.h"

const STANDARD_FORMAT g_StandardFormats[STANDARD_FORMAT_COUNT] = {
    {D3DDDIFMT_P8, 8, 0x802, 0},         {D3DDDIFMT_R5G6B5, 16, 0x101C, 1},      {D3DDDIFMT_A8R8G8B8, 32, 0x203C, 1},
    {D3DDDIFMT_X8R8G8B8, 32, 0x203D, 1}, {D3DDDIFMT_A2R10G10B10, 32, 0x2046, 1},
};

const TILE_GEOMETRY g_TileGeometry[4] = {{64, 64}, {128, 32}, {96, 32}, {128, 32}};

const STANDARD_FORMAT* FindStandardFormat(D3DDDIFORMAT format) {
    for (const STANDARD_FORMAT& f : g_StandardFormats)
        if (f.Format == format)
            return &f;
    return nullptr;
}

const STANDARD_FORMAT* FindStandardHwFormat(ULONG hwFormat) {
    for (const STANDARD_FORMAT& f : g_StandardFormats)
        if (f.HwFormat == hwFormat)
            return &f;
    return nullptr;
}

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

uint64_t RoundUp(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Shadow and staging surfaces live in the aperture on the first-BIOS family when the adapter has one.
ULONG ShadowSegment(const VIEW_EXTENSION* view) {
    return view->ChipFamily == CHIP_FAMILY_FIRST_BIOS && view->ApertureSegmentId ? view->ApertureSegmentId
                                                                                 : view->LocalSegmentId;
}

ULONG StandardAlignment(const VIEW_EXTENSION* view, const HW_DEVICE_EXTENSION* hw) {
    if (IsBiosEngineFamily(view->ChipFamily) && hw && hw->MemoryLayoutFlag) {
        switch (hw->MemoryTypeCode) {
            case 0:
                return 0x4000;
            case 1:
                return 0x2000;
            default:
                return 0x1000;
        }
    }
    return 0x1000;
}

// The first-BIOS family keeps these surfaces out of the aperture; the other families let buffers in.
bool ApertureEligible(LONG chipFamily, ULONG kindFlags) {
    if (chipFamily == CHIP_FAMILY_FIRST_BIOS)
        return (kindFlags & (0x200000 | 0x4000 | 0x200 | 0x8 | 0x100 | 0x80)) == 0;
    return (kindFlags & SURFACE_KIND_BUFFER) != 0;
}

// The surface format code of a descriptor: bits per pixel in bits 8-15 above the format's id.
constexpr ULONG kFormatBitsShift = 8;
constexpr ULONG kFormatBitsMask = 0xFF;

bool IsPowerOfTwoOrZero(ULONG value) {
    return (value & (value - 1)) == 0;
}

// Whether the surface a descriptor describes fits an allocation of `size` bytes. Every dimension the record keeps
// is checked, as the present and the other kernel-side users address the surface by them: the bits per pixel are
// the format's, the visible size lies inside the aligned one, the aligned width's row fits the pitch, and the
// aligned rows at that pitch lie inside the size. 64-bit products, so nothing wraps.
bool SurfaceFitsAllocation(const UMD_SURFACE_DESC& desc, ULONG size) {
    const uint64_t bitsPerPixel = (desc.FormatCode >> kFormatBitsShift) & kFormatBitsMask;
    if (desc.BitsPerPixel != bitsPerPixel)
        return false;
    // A block-compressed surface is stored as rows of 4 x 4 pixel blocks, and its descriptor's pitch is the bytes
    // of the whole level: it must hold every block, and the level must lie inside the allocation.
    if (desc.KindFlags & (SURFACE_KIND_BLOCK4 | SURFACE_KIND_BLOCK8)) {
        constexpr uint64_t kBlock = 4;
        const uint64_t blockRowBytes =
            (uint64_t(desc.Width) + kBlock - 1) / kBlock * (kBlock * kBlock * bitsPerPixel / 8);
        const uint64_t levelBytes = blockRowBytes * ((uint64_t(desc.Height) + kBlock - 1) / kBlock);
        return desc.AlignedPitch >= levelBytes && desc.AlignedPitch <= size;
    }
    if (desc.Width > desc.AlignedWidth || desc.Height > desc.AlignedHeight)
        return false;
    const uint64_t rowBytes = (uint64_t(desc.AlignedWidth) * bitsPerPixel + 7) / 8;
    if (desc.AlignedPitch < rowBytes)
        return false;
    if (uint64_t(desc.AlignedPitch) * desc.AlignedHeight > size)
        return false;
    return true;
}

void FreeRecord(DRIVER_ALLOCATION* record) {
    FreePool(record);
}

// The standard form: rebuilt from the fields that describe it, then reported.
NTSTATUS CreateStandardAllocation(VIEW_EXTENSION* view, DXGKARG_CREATEALLOCATION* args) {
    if (args->NumAllocations != 1)
        return STATUS_INVALID_PARAMETER;
    DXGK_ALLOCATIONINFO* info = &args->pAllocationInfo[0];
    DRIVER_ALLOCATION given;
    std::memcpy(&given, info->pPrivateDriverData, sizeof given);
    if (given.Origin != ALLOCATION_ORIGIN_STANDARD)
        return STATUS_INVALID_PARAMETER;

    STANDARD_ALLOCATION_REQUEST request{};
    request.Type = given.StandardType;
    request.SourceId = given.SourceId;
    request.Width = given.Width;
    request.Height = given.Height;
    request.Refresh = {given.RefreshNumerator, given.RefreshDenominator};
    request.Format = FindStandardHwFormat(given.HwFormat);
    DRIVER_ALLOCATION built;
    NTSTATUS status = BuildStandardAllocation(view, &request, &built);
    if (!NT_SUCCESS(status))
        return status;

    auto* record = static_cast<DRIVER_ALLOCATION*>(AllocatePool(NonPagedPool, sizeof(DRIVER_ALLOCATION), ORX_POOL_TAG));
    if (!record)
        return STATUS_INSUFFICIENT_RESOURCES;
    *record = built;

    info->Alignment = StandardAlignment(view, view->HwDeviceExtension);
    info->Size = record->AllocationSize;
    info->PitchAlignedSize = 0;
    info->HintedBank.Value = 0;
    info->PreferredSegment.Value = 0;
    info->PreferredSegment.SegmentId0 = record->SegmentId;
    info->SupportedReadSegmentSet = SegmentBit(record->SegmentId);
    info->SupportedWriteSegmentSet = SegmentBit(record->SegmentId);
    info->EvictionSegmentSet = view->ApertureSegmentId ? SegmentBit(view->ApertureSegmentId) : 0;
    info->MaximumRenamingListLength = 0;
    info->hAllocation = record;
    info->Flags.Value = record->InfoFlags;
    info->AllocationPriority = 1;
    return STATUS_SUCCESS;
}

// One allocation from user-mode data. On failure nothing this function made is left.
NTSTATUS CreateUserAllocation(VIEW_EXTENSION* view, const DXGKARG_CREATEALLOCATION* args, RESOURCE_LIST* list,
                              DXGK_ALLOCATIONINFO* info) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!info->pPrivateDriverData || info->PrivateDriverDataSize < sizeof(UMD_ALLOCATION_DATA))
        return STATUS_INVALID_PARAMETER;
    UMD_ALLOCATION_DATA data;
    std::memcpy(&data, info->pPrivateDriverData, sizeof data);

    UMD_SURFACE_DESC desc;
    const bool hasDesc = data.SurfaceDesc != nullptr;
    if (hasDesc) {
        if (!NT_SUCCESS(SafeCopyFromUser(&desc, data.SurfaceDesc, sizeof desc)))
            return STATUS_INVALID_PARAMETER;
        if (desc.EmbeddedAllocation != desc.CurrentAllocation)
            return STATUS_INVALID_PARAMETER;
    } else if (args->Flags.Resource) {
        return STATUS_INVALID_PARAMETER;
    }
    // The allocation must have a size, an alignment the memory manager can honour (0: none), and room for
    // the surface its descriptor describes.
    if (data.Size == 0 || !IsPowerOfTwoOrZero(data.Alignment) || (hasDesc && !SurfaceFitsAllocation(desc, data.Size))) {
        return STATUS_INVALID_PARAMETER;
    }

    // The creation record travels as a copy right behind the request, so the fields needed here are taken
    // from the private data itself; the pointer at offset 44 only says whether there is a record and is never
    // followed (the process could change the record between a check and a use).
    SURFACE_CREATE_INFO createInfo;
    const bool hasCreateInfo = data.CreateInfo != nullptr;
    if (hasCreateInfo) {
        if (info->PrivateDriverDataSize < sizeof(UMD_ALLOCATION_PRIVATE_DATA))
            return STATUS_INVALID_PARAMETER;
        std::memcpy(&createInfo,
                    static_cast<const uint8_t*>(info->pPrivateDriverData) +
                        offsetof(UMD_ALLOCATION_PRIVATE_DATA, CreateInfoCopy),
                    sizeof createInfo);
    }

    // A shared primary in local memory must not be lockable.
    if (hasDesc && hasCreateInfo && createInfo.SharedPrimary != 0 && !(desc.KindFlags & SURFACE_KIND_NOT_LOCKABLE) &&
        data.SegmentKind == UMD_SEGMENT_LOCAL)
        return STATUS_INVALID_PARAMETER;

    ULONG segment;
    switch (data.SegmentKind) {
        case UMD_SEGMENT_SYSTEM:
            // The system segment has id 0, which no segment set can name.
            return STATUS_INVALID_PARAMETER;
        case UMD_SEGMENT_APERTURE:
        case UMD_SEGMENT_APERTURE_ALT:
            // Without an aperture the surface goes to local memory.
            segment = view->ApertureSegmentId ? view->ApertureSegmentId : view->LocalSegmentId;
            break;
        default:
            segment = view->LocalSegmentId;
            break;
    }
    if (SegmentBit(segment) == 0)
        return STATUS_INVALID_PARAMETER; // the segments were never described

    auto* record = static_cast<DRIVER_ALLOCATION*>(AllocatePool(NonPagedPool, sizeof(DRIVER_ALLOCATION), ORX_POOL_TAG));
    if (!record)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(record, 0, sizeof *record);
    record->OwnerAdapter = view;
    record->Origin = ALLOCATION_ORIGIN_USER;
    if (list)
        AppendToResource(list, record);

    record->SegmentId = segment;
    record->FromTop = (data.Flags & UMD_ALLOCATION_FROM_TOP) ? 1 : 0;
    record->AllocationSize = data.Size;
    record->InfoFlags = DXGK_ALLOCATIONINFOFLAGS_CPUVISIBLE;
    if (hasCreateInfo) {
        record->SourceId = createInfo.VidPnSourceId;
        record->RefreshNumerator = createInfo.RefreshNumerator;
        record->RefreshDenominator = createInfo.RefreshDenominator;
    }
    if (hasDesc) {
        if (desc.KindFlags & SURFACE_KIND_TILED) {
            record->Tiled = 1;
            record->InfoFlags |= DXGK_ALLOCATIONINFOFLAGS_SWIZZLED;
        }
        record->BitsPerPixel = desc.BitsPerPixel;
        record->Width = desc.Width;
        record->Height = desc.Height;
        record->PitchPixels = desc.AlignedWidth;
        record->AlignedHeight = desc.AlignedHeight;
        record->PitchBytes = desc.AlignedPitch;
        record->TilesPerRow = desc.TilesAcross;
        record->HwFormat = desc.FormatCode;
        std::memcpy(record->PixelFormatBlock, desc.PixelFormat, sizeof record->PixelFormatBlock);
        if (desc.KindFlags & SURFACE_KIND_OVERLAY)
            record->InfoFlags |= DXGK_ALLOCATIONINFOFLAGS_OVERLAY;
        if (desc.KindFlags & SURFACE_KIND_NOT_LOCKABLE)
            record->InfoFlags &= ~DXGK_ALLOCATIONINFOFLAGS_CPUVISIBLE;
    }

    info->AllocationPriority = 2;
    info->Flags.Value = record->InfoFlags;
    info->Alignment = data.Alignment;
    record->Alignment = data.Alignment;
    info->Size = record->AllocationSize;
    info->PitchAlignedSize = 0;
    info->HintedBank.Value = 0;
    info->PreferredSegment.Value = 0;
    info->PreferredSegment.SegmentId0 = segment;
    info->PreferredSegment.Direction0 = record->FromTop;
    info->SupportedReadSegmentSet = SegmentBit(segment);
    info->SupportedWriteSegmentSet = SegmentBit(segment);
    info->EvictionSegmentSet = 0;

    if (view->ApertureSegmentId) {
        const ULONG aperture = view->ApertureSegmentId;
        info->EvictionSegmentSet = SegmentBit(aperture);
        if (segment == view->LocalSegmentId && hasDesc && ApertureEligible(view->ChipFamily, desc.KindFlags)) {
            const bool smallOrSlow = (hw && hw->VideoMemorySize <= APERTURE_PREFERENCE_MEMORY_SIZE) ||
                                     (hw && MemoryBandwidthEstimate(hw) < APERTURE_PREFERENCE_BANDWIDTH);
            if (smallOrSlow && !(desc.KindFlags & SURFACE_KIND_RENDER_TARGET)) {
                info->PreferredSegment.Value = 0;
                info->PreferredSegment.SegmentId0 = aperture;
            }
            info->PreferredSegment.SegmentId1 = aperture;
            info->PreferredSegment.Direction1 = record->FromTop;
            info->SupportedReadSegmentSet |= SegmentBit(aperture);
            info->SupportedWriteSegmentSet |= SegmentBit(aperture);
            // The command-buffer intake bounds the memory kind by the segments an allocation may lie in.
            record->ApertureAlso = 1;
        }
    }
    info->MaximumRenamingListLength = 0;
    info->hAllocation = record;
    return STATUS_SUCCESS;
}

NTSTATUS CreateUserAllocations(VIEW_EXTENSION* view, DXGKARG_CREATEALLOCATION* args) {
    auto* list = static_cast<RESOURCE_LIST*>(args->hResource);
    RESOURCE_LIST* madeList = nullptr;
    if (args->Flags.Resource && !list) {
        list = static_cast<RESOURCE_LIST*>(AllocatePool(NonPagedPool, sizeof(RESOURCE_LIST), ORX_POOL_TAG));
        if (!list)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::memset(list, 0, sizeof *list);
        madeList = list;
        args->hResource = list;
    }
    for (ULONG i = 0; i < args->NumAllocations; ++i) {
        NTSTATUS status = CreateUserAllocation(view, args, list, &args->pAllocationInfo[i]);
        if (NT_SUCCESS(status))
            continue;
        // The graphics kernel never destroys what a failed create made: take it all back.
        for (ULONG j = 0; j < i; ++j) {
            auto* record = static_cast<DRIVER_ALLOCATION*>(args->pAllocationInfo[j].hAllocation);
            UnlinkFromResource(record);
            FreeRecord(record);
            args->pAllocationInfo[j].hAllocation = nullptr;
        }
        if (madeList) {
            FreePool(madeList);
            args->hResource = nullptr;
        }
        return status;
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS BuildStandardAllocation(VIEW_EXTENSION* view, const STANDARD_ALLOCATION_REQUEST* request,
                                 DRIVER_ALLOCATION* record) {
    std::memset(record, 0, sizeof *record);
    const STANDARD_FORMAT* format = request->Format;
    bool tiled = false;
    ULONG segment;
    switch (request->Type) {
        case D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE:
            if (!format || !ViewForSource(view, request->SourceId))
                return STATUS_INVALID_PARAMETER;
            tiled = format->PrimaryTiled != 0;
            segment = view->LocalSegmentId;
            record->SourceId = request->SourceId;
            record->RefreshNumerator = request->Refresh.Numerator;
            record->RefreshDenominator = request->Refresh.Denominator;
            break;
        case D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE:
            if (!format)
                return STATUS_INVALID_PARAMETER;
            segment = ShadowSegment(view);
            break;
        case D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE:
            if (!format || format->HwFormat != STAGING_HW_FORMAT)
                return STATUS_INVALID_PARAMETER;
            segment = ShadowSegment(view);
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    if (request->Width == 0 || request->Height == 0 || SegmentBit(segment) == 0)
        return STATUS_INVALID_PARAMETER;

    const ULONG bytesPerPixel = format->BitsPerPixel / 8;
    const TILE_GEOMETRY& tile = g_TileGeometry[bytesPerPixel - 1];
    const uint64_t pitchBytes = RoundUp(uint64_t(request->Width) * bytesPerPixel, 128);
    const uint64_t pitchPixels = pitchBytes / bytesPerPixel;
    const uint64_t tilesPerRow = RoundUp(pitchPixels * bytesPerPixel, tile.WidthBytes) / tile.WidthBytes;
    uint64_t alignedHeight;
    uint64_t size;
    if (tiled) {
        alignedHeight = RoundUp(request->Height, tile.Rows);
        size = alignedHeight / tile.Rows * tilesPerRow * TILE_BYTES;
    } else {
        alignedHeight = request->Height;
        size = RoundUp(pitchBytes * request->Height, TILE_BYTES);
    }
    if (pitchBytes > kMax32 || alignedHeight > kMax32 || size > kMax32)
        return STATUS_INVALID_PARAMETER;

    record->Origin = ALLOCATION_ORIGIN_STANDARD;
    record->StandardType = request->Type;
    record->OwnerAdapter = view;
    record->InfoFlags = DXGK_ALLOCATIONINFOFLAGS_CPUVISIBLE | (tiled ? DXGK_ALLOCATIONINFOFLAGS_SWIZZLED : 0);
    record->Tiled = tiled ? 1 : 0;
    record->SegmentId = segment;
    record->Width = request->Width;
    record->Height = request->Height;
    record->BitsPerPixel = format->BitsPerPixel;
    record->HwFormat = format->HwFormat;
    record->PitchBytes = static_cast<ULONG>(pitchBytes);
    record->PitchPixels = static_cast<ULONG>(pitchPixels);
    record->TilesPerRow = static_cast<ULONG>(tilesPerRow);
    record->AlignedHeight = static_cast<ULONG>(alignedHeight);
    record->AllocationSize = static_cast<ULONG>(size);
    return STATUS_SUCCESS;
}

ULONG MemoryBandwidthEstimate(const HW_DEVICE_EXTENSION* hw) {
    // The clock, bus width and transfers per clock the bandwidth check is given too; 32-bit arithmetic
    // throughout, as the threshold was set for.
    const ULONG product = hw->MemoryClock * hw->MemoryBusWidth * hw->MemoryTransfersPerClock;
    return product / 8 * 31 / 100;
}

void AppendToResource(RESOURCE_LIST* list, DRIVER_ALLOCATION* record) {
    record->ResourceLink = list;
    record->PrevInList = list->Last;
    record->NextInList = nullptr;
    if (list->Last)
        list->Last->NextInList = record;
    else
        list->First = record;
    list->Last = record;
    ++list->Count;
}

void UnlinkFromResource(DRIVER_ALLOCATION* record) {
    RESOURCE_LIST* list = record->ResourceLink;
    if (!list)
        return;
    if (list->Count)
        --list->Count;
    if (record->PrevInList)
        record->PrevInList->NextInList = record->NextInList;
    else
        list->First = record->NextInList;
    if (record->NextInList)
        record->NextInList->PrevInList = record->PrevInList;
    else
        list->Last = record->PrevInList;
    record->ResourceLink = nullptr;
    record->PrevInList = nullptr;
    record->NextInList = nullptr;
}

// ---------------------------------------------------------------- entry points
NTSTATUS DxgkDdiGetStandardAllocationDriverData(HANDLE adapter, DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view || !args)
        return STATUS_INVALID_PARAMETER;
    if (!args->pAllocationPrivateDriverData && !args->pResourcePrivateDriverData) {
        args->AllocationPrivateDriverDataSize = sizeof(DRIVER_ALLOCATION);
        args->ResourcePrivateDriverDataSize = 0;
        return STATUS_SUCCESS;
    }
    if (!args->pAllocationPrivateDriverData || args->AllocationPrivateDriverDataSize < sizeof(DRIVER_ALLOCATION))
        return STATUS_INVALID_PARAMETER;

    STANDARD_ALLOCATION_REQUEST request{};
    request.Type = static_cast<ULONG>(args->StandardAllocationType);
    switch (args->StandardAllocationType) {
        case D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE: {
            const D3DKMDT_SHAREDPRIMARYSURFACEDATA* data = args->pCreateSharedPrimarySurfaceData;
            if (!data)
                return STATUS_INVALID_PARAMETER;
            request.SourceId = data->VidPnSourceId;
            request.Width = data->Width;
            request.Height = data->Height;
            request.Format = FindStandardFormat(data->Format);
            request.Refresh = data->RefreshRate;
            break;
        }
        case D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE: {
            const D3DKMDT_SHADOWSURFACEDATA* data = args->pCreateShadowSurfaceData;
            if (!data)
                return STATUS_INVALID_PARAMETER;
            request.Width = data->Width;
            request.Height = data->Height;
            request.Format = FindStandardFormat(data->Format);
            break;
        }
        case D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE: {
            const D3DKMDT_STAGINGSURFACEDATA* data = args->pCreateStagingSurfaceData;
            if (!data)
                return STATUS_INVALID_PARAMETER;
            request.Width = data->Width;
            request.Height = data->Height;
            request.Format = FindStandardHwFormat(STAGING_HW_FORMAT);
            break;
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
    DRIVER_ALLOCATION record;
    NTSTATUS status = BuildStandardAllocation(view, &request, &record);
    if (!NT_SUCCESS(status))
        return status;
    std::memcpy(args->pAllocationPrivateDriverData, &record, sizeof record);
    if (args->StandardAllocationType == D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE)
        args->pCreateShadowSurfaceData->Pitch = record.PitchBytes;
    else if (args->StandardAllocationType == D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE)
        args->pCreateStagingSurfaceData->Pitch = record.PitchBytes;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiCreateAllocation(HANDLE adapter, DXGKARG_CREATEALLOCATION* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view || !args || !view->HwDeviceExtension || args->NumAllocations == 0 || !args->pAllocationInfo)
        return STATUS_INVALID_PARAMETER;
    const DXGK_ALLOCATIONINFO& first = args->pAllocationInfo[0];
    if (first.pPrivateDriverData && first.PrivateDriverDataSize == sizeof(DRIVER_ALLOCATION) &&
        args->PrivateDriverDataSize == 0)
        return CreateStandardAllocation(view, args);
    return CreateUserAllocations(view, args);
}

NTSTATUS DxgkDdiDestroyAllocation(HANDLE adapter, const DXGKARG_DESTROYALLOCATION* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!args)
        return STATUS_INVALID_PARAMETER;
    // A controller that scans an allocation being destroyed moves off it first.
    auto forget = [view](const DRIVER_ALLOCATION* record) {
        MoveScanoutOff(view ? view : record->OwnerAdapter, record);
    };
    if (args->hResource && args->Flags.DestroyResource) {
        auto* list = static_cast<RESOURCE_LIST*>(args->hResource);
        DRIVER_ALLOCATION* record = list->First;
        while (record) {
            DRIVER_ALLOCATION* next = record->NextInList;
            if (list->Count)
                --list->Count;
            forget(record);
            FreeRecord(record);
            record = next;
        }
        FreePool(list);
        return STATUS_SUCCESS;
    }
    if (!args->pAllocationList)
        return STATUS_SUCCESS;
    for (ULONG i = 0; i < args->NumAllocations; ++i) {
        auto* record = static_cast<DRIVER_ALLOCATION*>(args->pAllocationList[i]);
        if (!record)
            continue;
        forget(record);
        UnlinkFromResource(record);
        FreeRecord(record);
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDescribeAllocation(HANDLE adapter, DXGKARG_DESCRIBEALLOCATION* args) {
    (void)adapter;
    if (!args || !args->hAllocation)
        return STATUS_INVALID_PARAMETER;
    const auto* record = static_cast<const DRIVER_ALLOCATION*>(args->hAllocation);
    args->Width = record->Width;
    args->Height = record->Height;
    args->MultisampleMethod = {0, 0};
    if (record->RefreshNumerator && record->RefreshDenominator)
        args->RefreshRate = {record->RefreshNumerator, record->RefreshDenominator};
    else
        args->RefreshRate = {60, 1};
    switch (record->BitsPerPixel) {
        case 8:
            args->Format = D3DDDIFMT_P8;
            return STATUS_SUCCESS;
        case 16:
            args->Format = D3DDDIFMT_R5G6B5;
            return STATUS_SUCCESS;
        case 32:
            if (record->HwFormat == 0x203D)
                args->Format = D3DDDIFMT_X8R8G8B8;
            else if (record->HwFormat == 0x2046)
                args->Format = D3DDDIFMT_A2R10G10B10;
            else
                args->Format = D3DDDIFMT_A8R8G8B8;
            return STATUS_SUCCESS;
        default:
            args->Format = D3DDDIFMT_UNKNOWN;
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS DxgkDdiOpenAllocation(HANDLE device, DXGKARG_OPENALLOCATION* args) {
    auto* node = static_cast<DEVICE_NODE*>(device);
    if (!node || !node->Adapter || !args)
        return STATUS_INVALID_PARAMETER;
    const auto getHandleData = node->Adapter->DxgkInterface.DxgkCbGetHandleData;
    if (!getHandleData || (args->NumAllocations && !args->pOpenAllocation))
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < args->NumAllocations; ++i) {
        DXGK_OPENALLOCATIONINFO& entry = args->pOpenAllocation[i];
        DXGKARGCB_GETHANDLEDATA query{};
        query.hObject = entry.hAllocation;
        query.Type = DXGK_HANDLE_ALLOCATION;
        query.Flags.Value = 0;
        auto* allocation = static_cast<DRIVER_ALLOCATION*>(getHandleData(&query));
        entry.hDeviceSpecificAllocation = nullptr;
        // A handle the graphics kernel does not know opens nothing.
        if (!allocation)
            continue;
        // The device's own record of the allocation: what its allocation lists name.
        auto* opened =
            static_cast<DEVICE_ALLOCATION*>(AllocatePool(NonPagedPool, sizeof(DEVICE_ALLOCATION), ORX_POOL_TAG));
        if (!opened) {
            // Nothing of a failed call stays open.
            for (ULONG k = 0; k < i; ++k) {
                HANDLE made = args->pOpenAllocation[k].hDeviceSpecificAllocation;
                if (made) {
                    FreePool(made);
                    --node->OpenAllocations;
                }
                args->pOpenAllocation[k].hDeviceSpecificAllocation = nullptr;
            }
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        opened->Allocation = allocation;
        opened->Device = node;
        ++node->OpenAllocations;
        entry.hDeviceSpecificAllocation = opened;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiCloseAllocation(HANDLE device, const DXGKARG_CLOSEALLOCATION* args) {
    auto* node = static_cast<DEVICE_NODE*>(device);
    if (!node || !args || (args->NumAllocations && !args->pOpenHandleList))
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < args->NumAllocations; ++i) {
        auto* opened = static_cast<DEVICE_ALLOCATION*>(args->pOpenHandleList[i]);
        // Only the device's own records are released; an empty or foreign handle is passed over.
        if (!opened || opened->Device != node)
            continue;
        opened->Device = nullptr;
        FreePool(opened);
        if (node->OpenAllocations)
            --node->OpenAllocations;
    }
    return STATUS_SUCCESS;
}
