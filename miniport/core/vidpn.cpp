// VidPN: the mode table the graphics kernel's mode sets are built from, the recommendation of a functional VidPN,
// the cofunctional mode sets, the support question and the commit of a VidPN onto the display controllers.
#include "miniport/core/vidpn.h"

#include <array>
#include <cstring>

#include "miniport/core/adapter_startup.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/display_control.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/timeout_power.h"
#include "miniport/display/display_services.h"
#include "shared/vga_indices.h"

namespace {

// Pool tag of the one allocation made here, the buffer that QueryVideoModeTable caches.
constexpr ULONG MODE_TABLE_TAG = 0x7A54;
constexpr ULONG MODE_ATTRIBUTE_INTERLACED = 0x10;
// Two ULONGs of output; QueryVideoModeTable reads the first one, the number of modes.
constexpr ULONG MODE_COUNT_OUTPUT_BYTES = 8;
constexpr ULONG DEFAULT_REFRESH = 60; // a mode record's refresh of 1 means the hardware default

// Recommendation kinds and the devices a recommendation chooses.
constexpr ULONG RECOMMEND_INITIAL = 1;
constexpr ULONG RECOMMEND_LATER = 2;
constexpr ULONG TARGET_DESCRIPTORS = 7; // device bits 0x1 .. 0x40
// Bounds the paths array of the cofunctional enumeration and the path count of the support
// question. The pairing of path i with path i ^ 1 works because there are no more than two.
constexpr ULONG MAX_PATHS = 2;
constexpr ULONG COLOUR_WORD_10_BIT = 10; // colour word of a MODE_ENTRY's 32-bit mode
constexpr ULONG COLOUR_WORD_16_BIT = 16;

// Commit.
constexpr ULONG DEVICE_STATE_CLONE = 0x20;
constexpr UCHAR CR_OUTPUT_ENABLE_BITS = 0x03;
constexpr UCHAR CR_SCANOUT_ENABLE_BIT = 0x08;
constexpr UCHAR REGISTER_KEEP_ALL = 0xFF;
// The output devices that keep their own last resolution, in the order of DeviceResolution.
constexpr std::array<ULONG, 11> DEVICE_RESOLUTION_BITS = {0x1,  0x2,   0x4,   0x8,    0x10,  0x20,
                                                          0x40, 0x200, 0x400, 0x1000, 0x2000};

// Width goes into the high word and height into the low word: 1024 x 768 becomes 0x04000300. A
// packed value of 0 in CommittedResolution stands for a source without a mode, so a real mode must
// not pack to 0.
ULONG Pack(ULONG width, ULONG height) {
    return width << 16 | (height & 0xFFFF);
}

// The position of the bit in DEVICE_RESOLUTION_BITS is the index into DeviceResolution, for
// example 0x200 is entry 7. The comparison is for equality, so 0, a bit that is not listed (0x80,
// 0x100) or a mask of several bits stores nothing.
void StoreDeviceResolution(HW_DEVICE_EXTENSION* hw, ULONG deviceBit, ULONG resolution) {
    for (size_t i = 0; i < DEVICE_RESOLUTION_BITS.size(); ++i)
        if (DEVICE_RESOLUTION_BITS[i] == deviceBit)
            hw->DeviceResolution[i] = resolution;
}

// Both codes have informational severity, so NT_SUCCESS accepts them. An index enumeration has to
// ask this before it uses the element the call was meant to return, and a loop that ended on one
// of them has not failed.
bool IsEnumerationEnd(NTSTATUS status) {
    return status == STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET || status == STATUS_GRAPHICS_DATASET_IS_EMPTY;
}

// The view of a source the adapter has (decision: other ids are refused, not served by a zero-filled view).
VIEW_EXTENSION* SourceViewOf(HANDLE adapter, ULONG sourceId) {
    VIEW_EXTENSION* view = ViewForSource(adapter, sourceId);
    if (!view || !view->HwDeviceExtension || sourceId >= view->HwDeviceExtension->SourceCount)
        return nullptr;
    return view;
}

// Gets the version 1 function table through which the path and mode set calls here go. A missing
// callback or a null VidPN handle is refused here, so the entry points pass their handles on
// without a check of their own.
NTSTATUS VidPnInterface(VIEW_EXTENSION* view, HANDLE vidPn, const DXGK_VIDPN_INTERFACE** iface) {
    if (!view->DxgkInterface.DxgkCbQueryVidPnInterface || !vidPn)
        return STATUS_INVALID_PARAMETER;
    return view->DxgkInterface.DxgkCbQueryVidPnInterface(vidPn, DXGK_VIDPN_INTERFACE_VERSION_V1, iface);
}

// The pinned modes of a path, copied out (the acquired objects are released before returning).
struct PinnedModes {
    // While a flag is false its mode is only zeros and must not be compared with anything. The
    // readers set a flag but do not clear it, so each path needs a fresh object.
    bool hasSource = false;
    bool hasTarget = false;
    D3DKMDT_VIDPN_SOURCE_MODE source{};
    D3DKMDT_VIDPN_TARGET_MODE target{};
};

// Copies the pinned mode of one mode set (if any) into `mode` and sets `has`; the set is released on every path.
template <typename SetInterface, typename Mode, typename Acquire, typename Release>
NTSTATUS ReadPinnedMode(HANDLE vidPn, ULONG id, Acquire acquire, Release release, bool* has, Mode* mode) {
    HANDLE set = nullptr;
    const SetInterface* si = nullptr;
    NTSTATUS status = acquire(vidPn, id, &set, &si);
    if (!NT_SUCCESS(status))
        return status;
    // A successful call that leaves this null means that nothing is pinned. That is no error: *has
    // stays false and the function still returns success.
    const Mode* pinned = nullptr;
    status = si->pfnAcquirePinnedModeInfo(set, &pinned);
    if (NT_SUCCESS(status) && pinned) {
        *has = true;
        *mode = *pinned;
        // The copy in *mode comes first because the pinned mode is on loan from the set and may
        // not be touched after this release.
        si->pfnReleaseModeInfo(set, pinned);
    }
    release(vidPn, set);
    // Other success codes are folded into STATUS_SUCCESS, so the status tells only whether the
    // read worked and *has tells whether a mode was there.
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS ReadPinnedSource(const DXGK_VIDPN_INTERFACE* vi, HANDLE vidPn, ULONG source, PinnedModes* out) {
    return ReadPinnedMode<DXGK_VIDPNSOURCEMODESET_INTERFACE>(
        vidPn, source, vi->pfnAcquireSourceModeSet, vi->pfnReleaseSourceModeSet, &out->hasSource, &out->source);
}

NTSTATUS ReadPinnedTarget(const DXGK_VIDPN_INTERFACE* vi, HANDLE vidPn, ULONG target, PinnedModes* out) {
    return ReadPinnedMode<DXGK_VIDPNTARGETMODESET_INTERFACE>(
        vidPn, target, vi->pfnAcquireTargetModeSet, vi->pfnReleaseTargetModeSet, &out->hasTarget, &out->target);
}

// Rounds the rational to the nearest whole hertz, since mode records hold whole numbers:
// 59940/1000 gives (59940 + 500) / 1000 = 60. A zero denominator gives 0 instead of a division
// fault.
ULONG RefreshOf(const D3DKMDT_VIDPN_TARGET_MODE& mode) {
    const D3DDDI_RATIONAL& f = mode.VideoSignalInfo.VSyncFreq;
    return f.Denominator ? (f.Numerator + f.Denominator / 2) / f.Denominator : 0;
}

// Used both when target modes are offered and when a pinned one is matched. A record that stores 1
// is therefore offered at 60 Hz and found again when the kernel pins 60 Hz.
ULONG RecordRefresh(const VIDEO_MODE_INFORMATION& m) {
    return m.Frequency == 1 ? DEFAULT_REFRESH : m.Frequency;
}

// ---------------------------------------------------------------- recommendation

struct TargetDescriptor {
    ULONG Source;
    ULONG ChildUid;
    ULONG DeviceBit;
    bool Connected;
};

// Depths 8 and 16 decide the format alone. For other depths several formats share one pixel size,
// so the red colour word of the matching mode record decides. Access is direct except for the
// 8-bit palette format.
D3DDDIFORMAT CurrentModeFormat(VIEW_EXTENSION* view, D3DKMDT_PIXEL_VALUE_ACCESS_MODE* access) {
    *access = D3DKMDT_PVAM_DIRECT;
    const MODE_REQUEST& mode = view->CurrentMode.Request;
    switch (mode.BitsPerPixel) {
        case 8:
            *access = D3DKMDT_PVAM_PRESETPALETTE;
            return D3DDDIFMT_P8;
        case 16:
            return D3DDDIFMT_R5G6B5;
        default: {
            const LONG index = FindModeIndex(view, &mode);
            // The sign is tested before the cast, because -1 as a ULONG would be a huge index.
            // Without a list or a matching record the result falls through to A8R8G8B8.
            if (index >= 0 && view->ModeList && ULONG(index) < view->ModeCount) {
                const ULONG colour = view->ModeList[index].Info.NumberRedBits;
                if (colour == COLOUR_WORD_10_BIT)
                    return D3DDDIFMT_A2R10G10B10;
                if (colour == COLOUR_WORD_16_BIT)
                    return D3DDDIFMT_X8R8G8B8;
            }
            return D3DDDIFMT_A8R8G8B8;
        }
    }
}

// Adds the path source 0 → target with one pinned source and one pinned target mode from the view's mode.
NTSTATUS RecommendPath(VIEW_EXTENSION* view, const DXGK_VIDPN_INTERFACE* vi, HANDLE vidPn, HANDLE topology,
                       const DXGK_VIDPNTOPOLOGY_INTERFACE* ti, const TargetDescriptor& target) {
    D3DKMDT_VIDPN_PRESENT_PATH* path = nullptr;
    // The new path belongs to this function until pfnAddPath succeeds, and to the topology after
    // that. This is why the release stands only in the branch where the add failed.
    NTSTATUS status = ti->pfnCreateNewPathInfo(topology, &path);
    if (!NT_SUCCESS(status))
        return status;
    path->VidPnSourceId = target.Source;
    path->VidPnTargetId = target.ChildUid;
    path->ImportanceOrdinal = 1;
    // Scaling and rotation are both pinned to identity and identity is the only support announced,
    // so the recommended path shows the source unscaled and unrotated.
    path->ContentTransformation.Scaling = D3DKMDT_VPPS_IDENTITY;
    path->ContentTransformation.ScalingSupport = D3DKMDT_SUPPORT_IDENTITY;
    path->ContentTransformation.Rotation = D3DKMDT_VPPR_IDENTITY;
    path->ContentTransformation.RotationSupport = D3DKMDT_SUPPORT_IDENTITY;
    status = ti->pfnAddPath(topology, path);
    if (!NT_SUCCESS(status)) {
        ti->pfnReleasePathInfo(topology, path);
        return status;
    }
    const MODE_REQUEST& current = view->CurrentMode.Request;

    // The source mode set: the view's current mode.
    HANDLE sourceSet = nullptr;
    const DXGK_VIDPNSOURCEMODESET_INTERFACE* si = nullptr;
    // A set made here must end in one of two ways: assigned to the VidPN, which then owns it, or
    // released. The status is carried through create, add, pin and assign so that one release
    // below serves a failure in any of these steps.
    status = vi->pfnCreateNewSourceModeSet(vidPn, target.Source, &sourceSet, &si);
    if (!NT_SUCCESS(status))
        return status;
    D3DKMDT_VIDPN_SOURCE_MODE* sourceMode = nullptr;
    status = si->pfnCreateNewModeInfo(sourceSet, &sourceMode);
    if (NT_SUCCESS(status)) {
        sourceMode->Type = D3DKMDT_RMT_GRAPHICS;
        auto& g = sourceMode->Format.Graphics;
        g.PrimSurfSize = g.VisibleRegionSize = {current.Width, current.Height};
        g.Stride = view->CurrentMode.Pitch;
        g.PixelFormat = CurrentModeFormat(view, &g.PixelValueAccessMode);
        // The id is read before the add, because a mode that has been added belongs to the set and
        // its pointer is no longer ours to read. Pinning needs the id afterwards.
        const ULONG id = sourceMode->Id;
        status = si->pfnAddMode(sourceSet, sourceMode);
        if (!NT_SUCCESS(status))
            si->pfnReleaseModeInfo(sourceSet, sourceMode);
        else
            status = si->pfnPinMode(sourceSet, id);
    }
    if (NT_SUCCESS(status))
        status = vi->pfnAssignSourceModeSet(vidPn, target.Source, sourceSet);
    if (!NT_SUCCESS(status)) {
        vi->pfnReleaseSourceModeSet(vidPn, sourceSet);
        return status;
    }

    // The target mode set: the same size and refresh, progressive.
    HANDLE targetSet = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE* tsi = nullptr;
    status = vi->pfnCreateNewTargetModeSet(vidPn, target.ChildUid, &targetSet, &tsi);
    if (!NT_SUCCESS(status))
        return status;
    D3DKMDT_VIDPN_TARGET_MODE* targetMode = nullptr;
    status = tsi->pfnCreateNewModeInfo(targetSet, &targetMode);
    if (NT_SUCCESS(status)) {
        auto& signal = targetMode->VideoSignalInfo;
        signal.VideoStandard = D3DKMDT_VSS_OTHER;
        // No blanking is described: the total size equals the active size. The refresh goes out as
        // a rational over 1, so 75 Hz is 75/1 and RefreshOf gives 75 back.
        signal.TotalSize = signal.ActiveSize = {current.Width, current.Height};
        signal.VSyncFreq = {current.Refresh, 1};
        signal.ScanLineOrdering = D3DDDI_VSSLO_PROGRESSIVE;
        const ULONG id = targetMode->Id;
        status = tsi->pfnAddMode(targetSet, targetMode);
        if (!NT_SUCCESS(status))
            tsi->pfnReleaseModeInfo(targetSet, targetMode);
        else
            status = tsi->pfnPinMode(targetSet, id);
    }
    if (NT_SUCCESS(status))
        status = vi->pfnAssignTargetModeSet(vidPn, target.ChildUid, targetSet);
    // Only the target set is released here. The source set was assigned above and already belongs
    // to the VidPN.
    if (!NT_SUCCESS(status))
        vi->pfnReleaseTargetModeSet(vidPn, targetSet);
    return status;
}

// ---------------------------------------------------------------- cofunctional modality

struct PathState {
    // One path as DxgkDdiEnumVidPnCofuncModality read it from the topology. The mode set builders
    // get the path they work on and, with two paths, the other one, because both share the memory
    // bandwidth.
    ULONG Source;
    ULONG Target;
    PinnedModes Pinned;
};

// The table record of the mode pinned on the other path of a two-path VidPN, for the bandwidth check; null when
// there is none or nothing is pinned there.
const VIDEO_MODE_INFORMATION* OtherPathMode(const PathState* other, const VIDEO_MODE_INFORMATION* table, ULONG count) {
    if (!other || !other->Pinned.hasSource)
        return nullptr;
    // Without a pinned target the first record of the right size and format is taken, whatever its
    // refresh. When nothing matches, the caller's bandwidth check counts one display only.
    const LONG index =
        MatchVideoMode(table, count, other->Pinned.source, other->Pinned.hasTarget ? &other->Pinned.target : nullptr);
    return index < 0 ? nullptr : &table[index];
}

NTSTATUS BuildTargetModeSet(VIEW_EXTENSION* view, const DXGK_VIDPN_INTERFACE* vi, HANDLE vidPn, const PathState& path,
                            const PathState* other, const VIDEO_MODE_INFORMATION* table, ULONG count) {
    HANDLE set = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE* tsi = nullptr;
    NTSTATUS status = vi->pfnCreateNewTargetModeSet(vidPn, path.Target, &set, &tsi);
    if (!NT_SUCCESS(status))
        return status;
    // The device bits are needed for the bandwidth check alone. Without a second path otherDevice
    // is 0, and FilterModesByBandwidth then leaves its second display empty.
    const ULONG device = ChildUidToDeviceBit(path.Target);
    const ULONG otherDevice = other ? ChildUidToDeviceBit(other->Target) : 0;
    const VIDEO_MODE_INFORMATION* otherMode = OtherPathMode(other, table, count);
    for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
        const VIDEO_MODE_INFORMATION& m = table[i];
        // A pinned source mode narrows the targets to records of its size, format and access mode.
        // With a pinned 1024 x 768 R5G6B5 source, a 32-bit record of the same size is passed over
        // although its signal would look the same.
        if (path.Pinned.hasSource) {
            const auto& g = path.Pinned.source.Format.Graphics;
            const MODE_FORMAT f = TranslateModeFormat(m);
            if (m.VisScreenWidth != g.VisibleRegionSize.cx || m.VisScreenHeight != g.VisibleRegionSize.cy ||
                f.Format != g.PixelFormat || f.Access != g.PixelValueAccessMode)
                continue;
        }
        if (!FilterModesByBandwidth(view, device, &m, otherDevice, otherMode))
            continue;
        // Created only for a record that passed the tests above, so a skipped record leaves
        // nothing to release. From here the mode must either be added to the set or released.
        D3DKMDT_VIDPN_TARGET_MODE* mode = nullptr;
        status = tsi->pfnCreateNewModeInfo(set, &mode);
        if (!NT_SUCCESS(status))
            break;
        auto& signal = mode->VideoSignalInfo;
        signal.VideoStandard = D3DKMDT_VSS_OTHER;
        signal.TotalSize = signal.ActiveSize = {m.VisScreenWidth, m.VisScreenHeight};
        signal.VSyncFreq = {RecordRefresh(m), 1};
        signal.ScanLineOrdering = (m.AttributeFlags & MODE_ATTRIBUTE_INTERLACED)
                                      ? D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST
                                      : D3DDDI_VSSLO_PROGRESSIVE;
        status = tsi->pfnAddMode(set, mode);
        // With no source pinned, 1024 x 768 at 60 Hz in 16 and in 32 bits gives the same target
        // mode twice. The second add is refused as a duplicate, and the status is reset because
        // the loop stops at a failure.
        if (status == STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET) {
            tsi->pfnReleaseModeInfo(set, mode); // records that differ only in what a target mode does not carry
            status = STATUS_SUCCESS;
        } else if (!NT_SUCCESS(status)) {
            tsi->pfnReleaseModeInfo(set, mode);
        }
    }
    // A successful assign hands the set to the VidPN, even when no record passed and the set is
    // empty. After a failure anywhere above, the set is still ours and is released below.
    if (NT_SUCCESS(status))
        status = vi->pfnAssignTargetModeSet(vidPn, path.Target, set);
    if (!NT_SUCCESS(status))
        vi->pfnReleaseTargetModeSet(vidPn, set);
    return status;
}

NTSTATUS BuildSourceModeSet(VIEW_EXTENSION* view, const DXGK_VIDPN_INTERFACE* vi, HANDLE vidPn, const PathState& path,
                            const PathState* other, const VIDEO_MODE_INFORMATION* table, ULONG count) {
    // The counterpart of BuildTargetModeSet: here the pinned target narrows the records and the
    // result is a list of surface formats. The set follows the same ownership, assigned on success
    // and released on failure.
    HANDLE set = nullptr;
    const DXGK_VIDPNSOURCEMODESET_INTERFACE* si = nullptr;
    NTSTATUS status = vi->pfnCreateNewSourceModeSet(vidPn, path.Source, &set, &si);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG device = ChildUidToDeviceBit(path.Target);
    const ULONG otherDevice = other ? ChildUidToDeviceBit(other->Target) : 0;
    const VIDEO_MODE_INFORMATION* otherMode = OtherPathMode(other, table, count);
    for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
        const VIDEO_MODE_INFORMATION& m = table[i];
        const MODE_FORMAT f = TranslateModeFormat(m);
        // A record whose colour layout is not in the format table cannot be described to the
        // graphics kernel, so it is not offered as a source mode.
        if (f.Format == D3DDDIFMT_UNKNOWN)
            continue;
        if (path.Pinned.hasTarget) {
            const auto& signal = path.Pinned.target.VideoSignalInfo;
            // Both refresh values are brought to whole hertz before they are compared. A record
            // stored as 1 counts as 60 and so fits a pinned 59940/1000 target.
            if (m.VisScreenWidth != signal.ActiveSize.cx || m.VisScreenHeight != signal.ActiveSize.cy ||
                RecordRefresh(m) != RefreshOf(path.Pinned.target))
                continue;
        }
        if (!FilterModesByBandwidth(view, device, &m, otherDevice, otherMode))
            continue;
        D3DKMDT_VIDPN_SOURCE_MODE* mode = nullptr;
        status = si->pfnCreateNewModeInfo(set, &mode);
        if (!NT_SUCCESS(status))
            break;
        mode->Type = D3DKMDT_RMT_GRAPHICS;
        auto& g = mode->Format.Graphics;
        g.PrimSurfSize = g.VisibleRegionSize = {m.VisScreenWidth, m.VisScreenHeight};
        // The stride is the record's own and is not computed from the width, so any padding the
        // record has at the end of a scan line is kept.
        g.Stride = m.ScreenStride;
        g.PixelFormat = f.Format;
        g.PixelValueAccessMode = f.Access;
        status = si->pfnAddMode(set, mode);
        if (status == STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET) {
            si->pfnReleaseModeInfo(set, mode); // the same source mode at another refresh
            status = STATUS_SUCCESS;
        } else if (!NT_SUCCESS(status)) {
            si->pfnReleaseModeInfo(set, mode);
        }
    }
    if (NT_SUCCESS(status))
        status = vi->pfnAssignSourceModeSet(vidPn, path.Source, set);
    if (!NT_SUCCESS(status))
        vi->pfnReleaseSourceModeSet(vidPn, set);
    return status;
}

// ---------------------------------------------------------------- commit

// Reads the path topology of `vidPn` into the topology flags (step 1 of a commit).
void ApplyTopologyFlags(HW_DEVICE_EXTENSION* hw, HANDLE topology, const DXGK_VIDPNTOPOLOGY_INTERFACE* ti) {
    SIZE_T paths = 0;
    if (!NT_SUCCESS(ti->pfnGetNumPaths(topology, &paths)) || paths == 0)
        return;
    const D3DKMDT_VIDPN_PRESENT_PATH* first = nullptr;
    if (!NT_SUCCESS(ti->pfnAcquireFirstPathInfo(topology, &first)) || !first)
        return;
    // Starts at 0 because the status of the next call is not looked at. If that call leaves it
    // alone, the total number of paths decides.
    SIZE_T fromSource = 0;
    ti->pfnGetNumPathsFromSource(topology, first->VidPnSourceId, &fromSource);
    ti->pfnReleasePathInfo(topology, first);
    // Two paths from one source are a clone: both controllers run but there is no dual view. Two
    // paths in total that do not share the first path's source are dual view. A single path
    // changes neither flag, and ProgramSourceMode chooses its branch by these two.
    if (fromSource == 2) {
        hw->BothIgasActive = 1;
        hw->DualViewEnabled = 0;
    } else if (paths == 2) {
        hw->BothIgasActive = 1;
        hw->DualViewEnabled = 1;
    }
}

void SetScanoutEnableBits(VIEW_EXTENSION* view) {
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_65_FETCH, CR_OUTPUT_ENABLE_BITS, REGISTER_KEEP_ALL);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_67_COLOUR_DEPTH, CR_SCANOUT_ENABLE_BIT, REGISTER_KEEP_ALL);
}

// Finds the mode of the path source → target in the mode table and stores it in the view.
NTSTATUS FindPathMode(VIEW_EXTENSION* view, const DXGK_VIDPN_INTERFACE* vi, HANDLE vidPn, ULONG source, ULONG target) {
    // The view is written only after both reads, the table query and the match have succeeded. On
    // any failure it keeps the committed mode it had before.
    PinnedModes pinned;
    NTSTATUS status = ReadPinnedSource(vi, vidPn, source, &pinned);
    if (NT_SUCCESS(status))
        status = ReadPinnedTarget(vi, vidPn, target, &pinned);
    if (!NT_SUCCESS(status))
        return status;
    const VIDEO_MODE_INFORMATION* table = nullptr;
    ULONG count = 0;
    status = QueryVideoModeTable(view, &table, &count);
    if (!NT_SUCCESS(status))
        return status;
    // A pinned source is required because it carries the size and format. The target is optional,
    // and without one the first record that fits is taken at its own refresh.
    if (!pinned.hasSource)
        return STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED;
    const LONG index = MatchVideoMode(table, count, pinned.source, pinned.hasTarget ? &pinned.target : nullptr);
    if (index < 0)
        return STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED;
    // An index into the cached mode table, not into the view's ModeList. CommitSourceMode looks it
    // up in the same table later, so the order of that table must not change in between.
    view->CommittedModeIndex = ULONG(index);
    view->CommittedResolution = Pack(table[index].VisScreenWidth, table[index].VisScreenHeight);
    view->CommittedModeWord = table[index].ModeIndex;
    // A plane count of 0 is treated as 1. The sum is rounded up to whole bytes: 32 bits in one
    // plane give 4, and 15 bits give (15 + 7) / 8 = 1 + 1 = 2.
    const ULONG planes = table[index].NumberOfPlanes ? table[index].NumberOfPlanes : 1;
    view->CommittedPixelBytes = (table[index].BitsPerPlane * planes + 7) / 8;
    return STATUS_SUCCESS;
}

NTSTATUS CommitSource(VIEW_EXTENSION* views, VIEW_EXTENSION* view, ULONG source, HANDLE vidPn) {
    // Works in stages: topology flags, then the targets and mode of this source, then either the
    // mode set or, when no path starts at this source, the switch-off at the end. The view array
    // comes along because leaving dual view means programming the other source again.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const DXGK_VIDPN_INTERFACE* vi = nullptr;
    NTSTATUS status = VidPnInterface(view, vidPn, &vi);
    if (!NT_SUCCESS(status))
        return status;
    HANDLE topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE* ti = nullptr;
    status = vi->pfnGetTopology(vidPn, &topology, &ti);
    if (!NT_SUCCESS(status))
        return status;
    // Has to come before ProgramSourceMode, which reads these flags to tell clone, single display
    // and dual view apart.
    ApplyTopologyFlags(hw, topology, ti);

    // Every path of this source: its target(s) and mode.
    ULONG found = 0;
    // Cleared first so that a second target from an earlier clone commit does not survive when
    // this source now has one path.
    view->SecondTargetId = 0;
    for (SIZE_T index = 0;; ++index) {
        ULONG target = 0;
        // Asks for target 0, 1, 2 and so on until the end code comes. That code counts as a
        // success, so it is tested before the status and before target is used.
        status = ti->pfnEnumPathTargetsFromSource(topology, source, index, &target);
        if (IsEnumerationEnd(status))
            break;
        if (!NT_SUCCESS(status))
            return status;
        // Runs for each target of the source. In a clone the second lookup overwrites the
        // committed fields of the first, so the mode set uses the record found last.
        status = FindPathMode(view, vi, vidPn, source, target);
        if (!NT_SUCCESS(status))
            return status;
        if (found == 0) {
            view->VidPnTargetId = target;
            view->VidPnTargetDevice = ChildUidToDeviceBit(target);
            // Only source 0 decides the primary devices. A commit of source 1 leaves them alone.
            if (source == 0)
                WritePrimaryDevices(view, view->VidPnTargetDevice);
        } else {
            view->SecondTargetId = target;
        }
        ++found;
    }

    if (found) {
        // Before the new timing takes effect: a controller that would scan the new mode's frame past the allocation
        // it scans now (into memory that may be another process's) is blanked until a primary that holds the frame
        // is set. With dual view the controller is the one the target's device is on.
        const bool onIga2 = DeviceToIga(view, ChildUidToDeviceBit(view->VidPnTargetId)) == 1;
        HoldScanoutForMode(view, ScanoutControllers(view, onIga2));
        status = ProgramSourceMode(views, source);
        if (!NT_SUCCESS(status))
            return status;
        // Remembers under which arrangement this mode was set. The switch-off branch compares it
        // with the current flag to notice that dual view has ended.
        hw->DualViewAtCommit = hw->DualViewEnabled;
        SetScanoutEnableBits(view);
        if (hw->BothIgasActive)
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_IGA2, CR_67_COLOUR_DEPTH, CR_SCANOUT_ENABLE_BIT,
                                       REGISTER_KEEP_ALL);
        // Again on the controllers the mode set chose (a source held is blanked again, whatever the mode set switched
        // on).
        HoldScanoutForMode(view, ScanoutControllers(view, view->OnIga2 != 0));
        ReleaseScanoutHolds(view);
        hw->VidPnCommitted = 1;
        return STATUS_SUCCESS;
    }

    // The source is switched off.
    view->VidPnTargetId = 0;
    view->VidPnTargetDevice = 0;
    view->SecondTargetId = 0;
    // The zero resolution is what marks this source as having no mode. The switch-off of the other
    // source tests it before it programs this one again.
    view->CommittedResolution = 0;
    view->CommittedModeIndex = 0;
    view->CommittedModeWord = 0;
    view->OnIga2 = 0;
    ResetModeSetFlags(view);
    // True when the last mode was set in dual view and the new topology has left it. The source
    // that stays on was programmed for a shared arrangement, so it goes through the mode set again
    // under the new flags.
    if (hw->DualViewAtCommit && !hw->DualViewEnabled) {
        // Sources come in a pair, so the exclusive or turns 0 into 1 and 1 into 0.
        const ULONG otherSource = source ^ 1;
        VIEW_EXTENSION* other = &views[otherSource];
        if (other->CommittedResolution) {
            status = ProgramSourceMode(views, otherSource);
            // Brought up to date whether or not the mode set worked, so a later switch-off does
            // not take the same change for a new one. The status still goes to the caller.
            hw->DualViewAtCommit = hw->DualViewEnabled;
            SetScanoutEnableBits(other);
            return status;
        }
        hw->DualViewAtCommit = hw->DualViewEnabled;
    }
    return STATUS_SUCCESS;
}

} // namespace

// ---------------------------------------------------------------- mode table

MODE_FORMAT TranslateModeFormat(const VIDEO_MODE_INFORMATION& m) {
    struct Row {
        ULONG r, g, b, rm, gm, bm;
        MODE_FORMAT format;
    };
    // All six values must agree, as the bit counts alone do not decide: 8, 8, 8 is a palette mode
    // with zero masks, A8R8G8B8 with byte masks and R5G6B5 with 565 masks. The red counts 10 and
    // 16 mark A2R10G10B10 and X8R8G8B8, the same words CurrentModeFormat tests.
    static constexpr Row kRows[] = {
        {8, 8, 8, 0, 0, 0, {D3DDDIFMT_P8, D3DKMDT_PVAM_PRESETPALETTE}},
        {8, 8, 8, 0xFF0000, 0xFF00, 0xFF, {D3DDDIFMT_A8R8G8B8, D3DKMDT_PVAM_DIRECT}},
        {8, 8, 8, 0xF800, 0x7E0, 0x1F, {D3DDDIFMT_R5G6B5, D3DKMDT_PVAM_DIRECT}},
        {10, 10, 10, 0x3FF00000, 0xFFC00, 0x3FF, {D3DDDIFMT_A2R10G10B10, D3DKMDT_PVAM_DIRECT}},
        {16, 8, 8, 0xFF0000, 0xFF00, 0xFF, {D3DDDIFMT_X8R8G8B8, D3DKMDT_PVAM_DIRECT}},
        {6, 6, 6, 0, 0, 0, {D3DDDIFMT_P8, D3DKMDT_PVAM_PRESETPALETTE}},
        {5, 6, 5, 0xF800, 0x7E0, 0x1F, {D3DDDIFMT_R5G6B5, D3DKMDT_PVAM_DIRECT}},
    };
    for (const Row& row : kRows)
        if (m.NumberRedBits == row.r && m.NumberGreenBits == row.g && m.NumberBlueBits == row.b &&
            m.RedMask == row.rm && m.GreenMask == row.gm && m.BlueMask == row.bm)
            return row.format;
    // BuildSourceModeSet leaves out records with this result, and they do not match a pinned mode
    // that has a real format.
    return {D3DDDIFMT_UNKNOWN, D3DKMDT_PVAM_UNINITIALIZED};
}

// Asks the video request handler first for the number of modes and then for the records, and keeps
// both in the device extension. Later calls return the same buffer, so callers share it, must not
// free it and may keep indices into it.
NTSTATUS QueryVideoModeTable(VIEW_EXTENSION* view, const VIDEO_MODE_INFORMATION** table, ULONG* count) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Zero means not asked yet. A failed or empty answer leaves it at zero, so the next call asks
    // again.
    if (hw->CachedModeCount == 0) {
        ULONG output[MODE_COUNT_OUTPUT_BYTES / 4] = {};
        STATUS_BLOCK block{};
        VIDEO_REQUEST_PACKET packet{IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, &block, nullptr, 0, output, sizeof output};
        CallVideoRequest(view, &packet);
        if (block.Status != 0 || output[0] == 0)
            return STATUS_UNSUCCESSFUL;
        hw->CachedModeCount = output[0];
    }
    // Tested apart from the count: if the allocation or the second request failed earlier, the
    // count is kept and only the table is fetched again.
    if (!hw->CachedModeTable) {
        // The count is widened before the multiplication, so on a 64-bit build the product is not
        // cut to 32 bits.
        const SIZE_T bytes = SIZE_T(hw->CachedModeCount) * sizeof(VIDEO_MODE_INFORMATION);
        PVOID buffer = AllocatePool(NonPagedPool, bytes, MODE_TABLE_TAG);
        if (!buffer)
            return STATUS_NO_MEMORY;
        // Pool memory arrives with old contents. Clearing it makes anything the request leaves
        // unwritten read as zero.
        std::memset(buffer, 0, bytes);
        STATUS_BLOCK block{};
        VIDEO_REQUEST_PACKET packet{IOCTL_VIDEO_QUERY_AVAIL_MODES, &block, nullptr, 0, buffer, ULONG(bytes)};
        CallVideoRequest(view, &packet);
        // The buffer goes into the cache only after the request succeeded. On failure it is freed
        // here and the cache pointer stays null, so no caller sees a half-filled table.
        if (block.Status != 0) {
            FreePool(buffer);
            return Win32ErrorToNtStatus(block.Status);
        }
        hw->CachedModeTable = buffer;
    }
    *table = static_cast<const VIDEO_MODE_INFORMATION*>(hw->CachedModeTable);
    *count = hw->CachedModeCount;
    return STATUS_SUCCESS;
}

// Tells whether the adapter's memory can feed this mode on deviceBit, together with secondMode on
// secondDevice if both are given. The mode set builders call it for each record that passed their
// other tests, and FALSE keeps the record out of the set.
BOOLEAN FilterModesByBandwidth(VIEW_EXTENSION* view, ULONG deviceBit, const VIDEO_MODE_INFORMATION* mode,
                               ULONG secondDevice, const VIDEO_MODE_INFORMATION* secondMode) {
    // Any value other than 0 turns the check off and lets each mode through. The value is read
    // again on every call, so a change takes effect without a restart of the driver.
    if (ReadRegistryDword(view, u"VKTDW_DisableBandwidthChecking", 0) != 0)
        return TRUE;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    BANDWIDTH_REQUEST request{};
    request.ChipFamily = static_cast<ULONG>(view->ChipFamily);
    request.MemoryMode = hw->BusType;
    request.MemoryClock = hw->MemoryClock;
    request.MemoryBusWidth = hw->MemoryBusWidth;
    request.Efficiency = hw->MemoryTransfersPerClock;
    // Turns a mode record into the demand of one display. For 1024 x 768 in 32 bits with a stored
    // refresh of 1, it gives 0x04000300, 60 and 4 bytes per pixel.
    auto fill = [](BANDWIDTH_IGA& iga, ULONG device, const VIDEO_MODE_INFORMATION& m) {
        iga.DeviceBit = device;
        iga.Resolution = Pack(m.VisScreenWidth, m.VisScreenHeight);
        iga.Refresh = RecordRefresh(m);
        iga.BytesPerPixel = (m.BitsPerPlane * (m.NumberOfPlanes ? m.NumberOfPlanes : 1) + 7) / 8;
    };
    fill(request.Iga[0], deviceBit, *mode);
    // Both the device and the mode are needed. If one is missing, the second display keeps its
    // zeros from the initialisation and adds no demand.
    if (secondDevice && secondMode)
        fill(request.Iga[1], secondDevice, *secondMode);
    if (!view->BandwidthOps.pfnCheckBandwidthDemand)
        return TRUE; // no check installed for this chip
    // Floating-point registers in the kernel still hold the state of the interrupted thread, so
    // they are saved before the check, which may calculate with them, and restored right after it.
    // Nothing may return between the two calls.
    KFLOATING_SAVE save;
    KeSaveFloatingPointState(&save);
    // Two answers are combined: the return value says whether the check could be made, DisplayFits
    // says what it found. A check that did not run counts as not fitting, unlike a missing check,
    // which lets the mode pass.
    const ULONG ran = view->BandwidthOps.pfnCheckBandwidthDemand(&view->BandwidthOps, &request);
    KeRestoreFloatingPointState(&save);
    return ran && request.DisplayFits ? TRUE : FALSE;
}

// Walks the table from the start and returns the first record that fits, so the order of the table
// settles ties. Without a target, refresh and interlacing are ignored: records at 60 and 75 Hz fit
// alike and the earlier one is returned.
LONG MatchVideoMode(const VIDEO_MODE_INFORMATION* table, ULONG count, const D3DKMDT_VIDPN_SOURCE_MODE& source,
                    const D3DKMDT_VIDPN_TARGET_MODE* target) {
    const auto& g = source.Format.Graphics;
    for (ULONG i = 0; i < count; ++i) {
        const VIDEO_MODE_INFORMATION& m = table[i];
        if (m.VisScreenWidth != g.VisibleRegionSize.cx || m.VisScreenHeight != g.VisibleRegionSize.cy)
            continue;
        if (TranslateModeFormat(m).Format != g.PixelFormat)
            continue;
        if (target) {
            if (RecordRefresh(m) != RefreshOf(*target))
                continue;
            const bool interlaced = (m.AttributeFlags & MODE_ATTRIBUTE_INTERLACED) != 0;
            // Any order other than progressive is taken as interlaced, so both field orders match
            // the single interlaced bit of a record.
            const bool wantsInterlaced = target->VideoSignalInfo.ScanLineOrdering != D3DDDI_VSSLO_PROGRESSIVE;
            if (interlaced != wantsInterlaced)
                continue;
        }
        return LONG(i);
    }
    // Callers test for a negative result before they use it as an index, since 0 is a valid
    // record.
    return -1;
}

// ---------------------------------------------------------------- mode programming

NTSTATUS ProgramSourceMode(VIEW_EXTENSION* views, ULONG sourceIndex) {
    // Expects VidPnTargetId, the committed fields and the topology flags to be set already, as
    // CommitSource does. From these it works out the devices that take part and then hands over to
    // CommitSourceMode.
    VIEW_EXTENSION* view = &views[sourceIndex];
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Stays set for the whole mode set and is cleared after CommitSourceMode on success and on
    // failure alike. A new early return in between would leave it set.
    hw->ModeSetInProgress = 1;
    view->VidPnTargetDevice = ChildUidToDeviceBit(view->VidPnTargetId);
    view->OnIga2 = 0;
    StoreDeviceResolution(hw, view->VidPnTargetDevice, view->CommittedResolution);
    hw->ModeSetDevices = view->VidPnTargetDevice;
    // Clone: the same picture goes to a second device, so both devices are recorded with the same
    // resolution and both bits go into the mode-set mask.
    if (hw->BothIgasActive && !hw->DualViewEnabled) {
        const ULONG second = ChildUidToDeviceBit(view->SecondTargetId);
        StoreDeviceResolution(hw, second, view->CommittedResolution);
        hw->DeviceStateWord |= DEVICE_STATE_CLONE;
        hw->ModeSetDevices |= second;
    } else if (!hw->DualViewEnabled) {
        hw->DeviceStateWord &= ~DEVICE_STATE_CLONE;
        hw->BothIgasActive = 0;
    } else {
        // Dual view: the mask must cover the devices of both sources, not just the one being
        // programmed. With this source on 0x1 and the other on 0x10 it becomes 0x11.
        hw->ModeSetDevices |= views[sourceIndex ^ 1].VidPnTargetDevice;
        hw->DualViewModeSetDevices = hw->ModeSetDevices;
    }
    const NTSTATUS status = CommitSourceMode(views, view, view->CommittedModeIndex, sourceIndex);
    hw->ModeSetInProgress = 0;
    return status;
}

NTSTATUS CommitSourceMode(VIEW_EXTENSION* views, VIEW_EXTENSION* view, ULONG modeIndex, ULONG sourceIndex) {
    (void)views;
    (void)sourceIndex;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Back from a power-down, the memory configuration goes to the engine again before the mode is set.
    if (hw->PoweredDownFlag)
        RewriteMemoryConfiguration(view);
    // Normally answered from the cache. It is fetched again here because the caller passes an
    // index and not a record.
    const VIDEO_MODE_INFORMATION* table = nullptr;
    ULONG count = 0;
    NTSTATUS status = QueryVideoModeTable(view, &table, &count);
    if (!NT_SUCCESS(status))
        return status;
    // The index was stored in the view at an earlier point, so it is checked against the count
    // before the table is read with it.
    if (modeIndex >= count)
        return STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED;
    // The record's Frequency goes into the request as stored. A 1 stays 1 and asks for the
    // hardware default; it is not turned into 60 as it is for the graphics kernel.
    const VIDEO_MODE_INFORMATION& m = table[modeIndex];
    // The set-current-mode record: bits per pixel, width, height, (unused), refresh, (flags).
    ULONG request[6] = {m.BitsPerPlane * m.NumberOfPlanes, m.VisScreenWidth, m.VisScreenHeight, 0, m.Frequency, 0};
    STATUS_BLOCK block{};
    VIDEO_REQUEST_PACKET packet{IOCTL_VIDEO_SET_CURRENT_MODE, &block, request, sizeof request, nullptr, 0};
    // The request reports its result as a Win32 code in the status block, which is translated
    // below; 87, for instance, comes back as 0xC000000D.
    CallVideoRequest(view, &packet);
    status = Win32ErrorToNtStatus(block.Status);
    if (NT_SUCCESS(status)) {
        // The view now scans out through the controller its device is on.
        view->OnIga2 = view->VidPnTargetDevice && DeviceToIga(view, view->VidPnTargetDevice) == 1 ? 1 : 0;
        // Written only after the mode set succeeded, so the record of each controller describes a
        // mode that was accepted. In a clone the second controller shows the same picture and gets
        // the same value below.
        hw->ControllerResolution[view->OnIga2 ? 1 : 0] = view->CommittedResolution;
        if (hw->BothIgasActive && !hw->DualViewEnabled)
            hw->ControllerResolution[1] = view->CommittedResolution;
    }
    return status;
}

// ---------------------------------------------------------------- entry points

NTSTATUS DxgkDdiRecommendFunctionalVidPn(HANDLE adapter, const DXGKARG_RECOMMENDFUNCTIONALVIDPN* args) {
    // The recommendation is built from the current mode of source 0, whichever source the kernel
    // may use later.
    VIEW_EXTENSION* view = SourceViewOf(adapter, 0);
    if (!view || !args)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    ULONG mask = 0;
    if (args->RequestReason == RECOMMEND_INITIAL) {
        const bool crt = hw->ActiveDevices & DEVICE_CRT, panel = hw->ActiveDevices & DEVICE_PANEL;
        // The initial choice depends on what is active now: CRT and panel together give the panel,
        // CRT alone gives both, panel alone gives the CRT, and neither gives the panel. This is
        // only a wish, as the loop below drops devices that are not connected.
        mask = crt && panel ? DEVICE_PANEL : crt ? (DEVICE_CRT | DEVICE_PANEL) : panel ? DEVICE_CRT : DEVICE_PANEL;
        hw->ModeSetDevices = 0;
    } else if (args->RequestReason == RECOMMEND_LATER) {
        // A later request alternates: from 0x11 it goes to 0x10 alone, and from any other active
        // set it goes to 0x11.
        mask = hw->ActiveDevices == 0x11 ? 0x10 : 0x11;
    } else {
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY_RECOMMENDATION_REASON;
    }

    // Comes before the descriptors are filled, because their Connected flag is read from
    // DetectedDevices.
    DetectConnectedDevices(view);
    TargetDescriptor targets[TARGET_DESCRIPTORS];
    // Index i stands for device bit 1 << i, so 0 to 6 cover 0x1 to 0x40. Source is 0 in each
    // descriptor, which makes two recommended paths a clone of source 0.
    for (ULONG i = 0; i < TARGET_DESCRIPTORS; ++i) {
        const ULONG bit = 1u << i;
        targets[i] = {0, DeviceBitToChildUid(bit), bit, (hw->DetectedDevices & bit) != 0};
    }

    const DXGK_VIDPN_INTERFACE* vi = nullptr;
    NTSTATUS status = VidPnInterface(view, args->hRecommendedFunctionalVidPn, &vi);
    if (!NT_SUCCESS(status))
        return status;
    HANDLE topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE* ti = nullptr;
    status = vi->pfnGetTopology(args->hRecommendedFunctionalVidPn, &topology, &ti);
    if (!NT_SUCCESS(status))
        return status;
    for (const TargetDescriptor& target : targets) {
        // A device gets a path only if it is both connected and chosen. With a mask of 0x11 and
        // only 0x10 detected, one path is added.
        if (!target.Connected || !(mask & target.DeviceBit))
            continue;
        // Collects the devices that really get a path. The mask was set to 0 above for this
        // reason, and a later request leaves it as it is.
        if (args->RequestReason == RECOMMEND_INITIAL)
            hw->ModeSetDevices |= target.DeviceBit;
        status = RecommendPath(view, vi, args->hRecommendedFunctionalVidPn, topology, ti, target);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiEnumVidPnCofuncModality(HANDLE adapter, const DXGKARG_ENUMVIDPNCOFUNCMODALITY* args) {
    VIEW_EXTENSION* view = SourceViewOf(adapter, 0);
    if (!view || !args)
        return STATUS_INVALID_PARAMETER;
    const HANDLE vidPn = args->hConstrainingVidPn;
    const DXGK_VIDPN_INTERFACE* vi = nullptr;
    NTSTATUS status = VidPnInterface(view, vidPn, &vi);
    if (!NT_SUCCESS(status))
        return status;
    HANDLE topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE* ti = nullptr;
    status = vi->pfnGetTopology(vidPn, &topology, &ti);
    if (!NT_SUCCESS(status))
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;

    // 1, 2: the paths, their pinned modes, and identity for an unpinned scaling or rotation.
    SIZE_T pathCount = 0;
    // The adapter is driven with at most two paths, so a larger topology is refused before any
    // path is read.
    if (!NT_SUCCESS(ti->pfnGetNumPaths(topology, &pathCount)) || pathCount > MAX_PATHS)
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    PathState paths[MAX_PATHS];
    ULONG count = 0;
    // A path that cannot be read makes the topology unusable; failures of the other calls are passed on.
    bool pathUnreadable = false;
    const D3DKMDT_VIDPN_PRESENT_PATH* path = nullptr;
    status = ti->pfnAcquireFirstPathInfo(topology, &path);
    pathUnreadable = !NT_SUCCESS(status);
    while (NT_SUCCESS(status) && path) {
        if (count == MAX_PATHS) {
            ti->pfnReleasePathInfo(topology, path);
            return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
        }
        PathState& p = paths[count++];
        p.Source = path->VidPnSourceId;
        p.Target = path->VidPnTargetId;
        D3DKMDT_VIDPN_PRESENT_PATH update = *path;
        bool changed = false;
        // Support is announced only where the kernel has not pinned a choice yet. A pinned scaling
        // or rotation stays as it is, and the update call is left out when neither was unpinned.
        if (update.ContentTransformation.Scaling == D3DKMDT_VPPS_UNPINNED) {
            update.ContentTransformation.ScalingSupport = D3DKMDT_SUPPORT_IDENTITY;
            changed = true;
        }
        if (update.ContentTransformation.Rotation == D3DKMDT_VPPR_UNPINNED) {
            update.ContentTransformation.RotationSupport = D3DKMDT_SUPPORT_IDENTITY;
            changed = true;
        }
        NTSTATUS step = changed ? ti->pfnUpdatePathSupportInfo(topology, &update) : STATUS_SUCCESS;
        if (NT_SUCCESS(step))
            step = ReadPinnedSource(vi, vidPn, p.Source, &p.Pinned);
        if (NT_SUCCESS(step))
            step = ReadPinnedTarget(vi, vidPn, p.Target, &p.Pinned);
        // Stays null when an earlier step failed, which ends the loop after the release below. The
        // next path is acquired while the current one is still held, because the current one marks
        // the place in the enumeration.
        const D3DKMDT_VIDPN_PRESENT_PATH* next = nullptr;
        if (NT_SUCCESS(step)) {
            status = ti->pfnAcquireNextPathInfo(topology, path, &next);
            // Tells the two kinds of failure apart after the loop: an unreadable path is reported
            // as an invalid topology, while a failed update or mode read keeps its own status.
            pathUnreadable = !NT_SUCCESS(status);
        } else {
            status = step;
        }
        ti->pfnReleasePathInfo(topology, path);
        path = next;
    }
    if (!IsEnumerationEnd(status) && !NT_SUCCESS(status))
        return pathUnreadable ? STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY : status;

    // 3: the pivot.
    bool sourcePivot = false, targetPivot = false;
    // The pivot is the element whose mode set the kernel wants left alone while the others are
    // fitted to it. Scaling, rotation and no pivot exclude no mode set, so the loop below may
    // rebuild all that are not pinned.
    switch (args->EnumPivotType) {
        case D3DKMDT_EPT_VIDPNSOURCE:
            sourcePivot = true;
            break;
        case D3DKMDT_EPT_VIDPNTARGET:
            targetPivot = true;
            break;
        case D3DKMDT_EPT_SCALING:
        case D3DKMDT_EPT_ROTATION:
        case D3DKMDT_EPT_NOPIVOT:
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }

    const VIDEO_MODE_INFORMATION* table = nullptr;
    ULONG modes = 0;
    // Without paths there is nothing to fit. The table is not fetched, the loop does not run and
    // the call succeeds.
    if (count) {
        status = QueryVideoModeTable(view, &table, &modes);
        if (!NT_SUCCESS(status))
            return status;
    }
    // 4, 5: target and source mode sets.
    bool sourceDone[2] = {false, false};
    for (ULONG i = 0; i < count; ++i) {
        const PathState& p = paths[i];
        // With two paths, i ^ 1 is the index of the other one: 0 pairs with 1 and 1 with 0.
        const PathState* other = count == 2 ? &paths[i ^ 1] : nullptr;
        const bool isTargetPivot = targetPivot && p.Target == args->EnumPivot.VidPnTargetId;
        // A target mode set is rebuilt only if it is neither the pivot nor already holds a pinned
        // mode, since a new set would throw the pinned choice away.
        if (!isTargetPivot && !p.Pinned.hasTarget) {
            status = BuildTargetModeSet(view, vi, vidPn, p, other, table, modes);
            if (!NT_SUCCESS(status))
                return status;
        }
        const bool isSourcePivot = sourcePivot && p.Source == args->EnumPivot.VidPnSourceId;
        // In a clone both paths name the same source. This keeps the second path from replacing
        // the source mode set that was just built for the first.
        const bool seen = p.Source < 2 ? sourceDone[p.Source] : false;
        if (!isSourcePivot && !p.Pinned.hasSource && !seen) {
            if (p.Source < 2)
                sourceDone[p.Source] = true;
            status = BuildSourceModeSet(view, vi, vidPn, p, other, table, modes);
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiIsSupportedVidPn(HANDLE adapter, DXGKARG_ISSUPPORTEDVIDPN* args) {
    VIEW_EXTENSION* view = SourceViewOf(adapter, 0);
    if (!view || !args)
        return STATUS_INVALID_PARAMETER;
    // Set before anything can fail, so an early error return leaves the answer at no. It becomes
    // TRUE only at the end, after the paths have been read.
    args->IsVidPnSupported = FALSE;
    const DXGK_VIDPN_INTERFACE* vi = nullptr;
    NTSTATUS status = VidPnInterface(view, args->hDesiredVidPn, &vi);
    if (!NT_SUCCESS(status))
        return status;
    HANDLE topology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE* ti = nullptr;
    status = vi->pfnGetTopology(args->hDesiredVidPn, &topology, &ti);
    if (!NT_SUCCESS(status))
        return status;
    SIZE_T paths = 0;
    status = ti->pfnGetNumPaths(topology, &paths);
    if (!NT_SUCCESS(status))
        return status;
    if (paths > MAX_PATHS)
        return STATUS_SUCCESS; // more paths than display controllers
    const D3DKMDT_VIDPN_PRESENT_PATH* path = nullptr;
    status = ti->pfnAcquireFirstPathInfo(topology, &path);
    // One pinned combination that is not in the mode table is enough to clear this. The loop still
    // goes on, so an error on a later path is reported as an error and not hidden behind a no.
    bool supported = true;
    while (NT_SUCCESS(status) && path) {
        PinnedModes pinned;
        NTSTATUS step = ReadPinnedSource(vi, args->hDesiredVidPn, path->VidPnSourceId, &pinned);
        if (NT_SUCCESS(step))
            step = ReadPinnedTarget(vi, args->hDesiredVidPn, path->VidPnTargetId, &pinned);
        // A path without a pinned source mode is left open and does not count against the VidPN. A
        // pinned source without a pinned target is matched by size and format only.
        if (NT_SUCCESS(step) && pinned.hasSource) {
            const VIDEO_MODE_INFORMATION* table = nullptr;
            ULONG count = 0;
            step = QueryVideoModeTable(view, &table, &count);
            if (NT_SUCCESS(step) &&
                MatchVideoMode(table, count, pinned.source, pinned.hasTarget ? &pinned.target : nullptr) < 0)
                supported = false;
        }
        const D3DKMDT_VIDPN_PRESENT_PATH* next = nullptr;
        // A failed step takes the place of the status, which ends the loop. The current path is
        // released in either case, so no path stays held.
        status = NT_SUCCESS(step) ? ti->pfnAcquireNextPathInfo(topology, path, &next) : step;
        ti->pfnReleasePathInfo(topology, path);
        path = next;
    }
    if (!IsEnumerationEnd(status) && !NT_SUCCESS(status))
        return status;
    // A topology without paths ends the loop at once and is answered with yes.
    args->IsVidPnSupported = supported ? TRUE : FALSE;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiCommitVidPn(HANDLE adapter, const DXGKARG_COMMITVIDPN* args) {
    if (!args)
        return STATUS_INVALID_PARAMETER;
    // The view of source 0 is also the start of the view array, so views[source] and the other
    // source are reached from it even when only source 1 is committed.
    VIEW_EXTENSION* views = SourceViewOf(adapter, 0);
    if (!views)
        return STATUS_INVALID_PARAMETER;
    if (args->AffectedVidPnSourceId == D3DDDI_ID_ALL) {
        // At most two sources are committed, and a count of 0 or 1 gives one. They are handled in
        // ascending order and the first failure ends the call, with earlier sources left
        // committed.
        const ULONG sources = views->HwDeviceExtension->SourceCount < 2 ? 1 : 2;
        for (ULONG source = 0; source < sources; ++source) {
            const NTSTATUS status = CommitSource(views, &views[source], source, args->hFunctionalVidPn);
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    // A single source is looked up by its id, so an id at or above SourceCount is refused here
    // before it can be used as an index into views.
    VIEW_EXTENSION* view = SourceViewOf(adapter, args->AffectedVidPnSourceId);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    return CommitSource(views, view, args->AffectedVidPnSourceId, args->hFunctionalVidPn);
}
