// The graphics kernel's VidPN objects as the miniport reaches them through DxgkCbQueryVidPnInterface: a VidPN
// holds a topology of present paths (source to target, scaling, rotation, importance) and per source and per
// target a mode set whose modes can be pinned. The miniport acquires objects (a topology, a path, a mode set, a
// mode) and releases them; the model counts what is still acquired so that a test can find leaks. The records
// below keep the published names and values; their layouts are this platform's own.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxgk/allocation_records.h"
#include "platform/dxgk/display_records.h"

using D3DKMDT_HVIDPN = HANDLE;
using D3DKMDT_HVIDPNTOPOLOGY = HANDLE;
using D3DKMDT_HVIDPNSOURCEMODESET = HANDLE;
using D3DKMDT_HVIDPNTARGETMODESET = HANDLE;
using D3DKMDT_VIDEO_PRESENT_SOURCE_MODE_ID = ULONG;
using D3DKMDT_VIDEO_PRESENT_TARGET_MODE_ID = ULONG;

// Statuses of the VidPN interfaces.
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY = NTSTATUS(0xC01E0300);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDPN = NTSTATUS(0xC01E0303);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE = NTSTATUS(0xC01E0304);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET = NTSTATUS(0xC01E0305);
inline constexpr NTSTATUS STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED = NTSTATUS(0xC01E0306);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDPN_SOURCEMODESET = NTSTATUS(0xC01E0308);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDPN_TARGETMODESET = NTSTATUS(0xC01E0309);
inline constexpr NTSTATUS STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET = NTSTATUS(0xC01E0314);
inline constexpr NTSTATUS STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY_RECOMMENDATION_REASON = NTSTATUS(0xC01E0323);
inline constexpr NTSTATUS STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET = NTSTATUS(0xC01E0327); // ends an enumeration
inline constexpr NTSTATUS STATUS_GRAPHICS_PATH_NOT_IN_TOPOLOGY = NTSTATUS(0xC01E032B);
inline constexpr NTSTATUS STATUS_GRAPHICS_DATASET_IS_EMPTY = NTSTATUS(0xC01E0339); // ends an empty enumeration
inline constexpr NTSTATUS STATUS_GRAPHICS_MODE_NOT_PINNED = NTSTATUS(0x00262307);  // success: nothing pinned

enum D3DKMDT_VIDPN_SOURCE_MODE_TYPE : int { D3DKMDT_RMT_UNINITIALIZED = 0, D3DKMDT_RMT_GRAPHICS = 1 };
enum D3DKMDT_PIXEL_VALUE_ACCESS_MODE : int {
    D3DKMDT_PVAM_UNINITIALIZED = 0,
    D3DKMDT_PVAM_DIRECT = 1,
    D3DKMDT_PVAM_PRESETPALETTE = 2,
    D3DKMDT_PVAM_SETTABLEPALETTE = 3,
};
enum D3DKMDT_VIDEO_SIGNAL_STANDARD : int { D3DKMDT_VSS_OTHER = 255 };
enum D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING : int {
    D3DDDI_VSSLO_UNINITIALIZED = 0,
    D3DDDI_VSSLO_PROGRESSIVE = 1,
    D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST = 2,
    D3DDDI_VSSLO_INTERLACED_LOWERFIELDFIRST = 3,
    D3DDDI_VSSLO_OTHER = 255,
};
enum D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE : int {
    D3DKMDT_EPT_UNINITIALIZED = 0,
    D3DKMDT_EPT_VIDPNSOURCE = 1,
    D3DKMDT_EPT_VIDPNTARGET = 2,
    D3DKMDT_EPT_SCALING = 3,
    D3DKMDT_EPT_ROTATION = 4,
    D3DKMDT_EPT_NOPIVOT = 5,
};
// Support bits of a path's transformation.
inline constexpr ULONG D3DKMDT_SUPPORT_IDENTITY = 0x1;

struct D3DKMDT_GRAPHICS_RENDERING_FORMAT {
    D3DKMDT_2DREGION PrimSurfSize;
    D3DKMDT_2DREGION VisibleRegionSize;
    ULONG Stride;
    D3DDDIFORMAT PixelFormat;
    ULONG ColorBasis;
    D3DKMDT_PIXEL_VALUE_ACCESS_MODE PixelValueAccessMode;
};
struct D3DKMDT_VIDPN_SOURCE_MODE {
    D3DKMDT_VIDEO_PRESENT_SOURCE_MODE_ID Id;
    D3DKMDT_VIDPN_SOURCE_MODE_TYPE Type;
    struct {
        D3DKMDT_GRAPHICS_RENDERING_FORMAT Graphics;
    } Format;
};
struct D3DKMDT_VIDEO_SIGNAL_INFO {
    D3DKMDT_VIDEO_SIGNAL_STANDARD VideoStandard;
    D3DKMDT_2DREGION TotalSize;
    D3DKMDT_2DREGION ActiveSize;
    D3DDDI_RATIONAL VSyncFreq;
    D3DDDI_RATIONAL HSyncFreq;
    SIZE_T PixelRate;
    D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING ScanLineOrdering;
};
struct D3DKMDT_VIDPN_TARGET_MODE {
    D3DKMDT_VIDEO_PRESENT_TARGET_MODE_ID Id;
    D3DKMDT_VIDEO_SIGNAL_INFO VideoSignalInfo;
    ULONG Preference;
};

// ---- the interfaces
struct DXGK_VIDPNSOURCEMODESET_INTERFACE {
    NTSTATUS (*pfnGetNumModes)(D3DKMDT_HVIDPNSOURCEMODESET set, SIZE_T* count);
    NTSTATUS (*pfnAcquireFirstModeInfo)(D3DKMDT_HVIDPNSOURCEMODESET set, const D3DKMDT_VIDPN_SOURCE_MODE** mode);
    NTSTATUS (*pfnAcquireNextModeInfo)
    (D3DKMDT_HVIDPNSOURCEMODESET set, const D3DKMDT_VIDPN_SOURCE_MODE* mode, const D3DKMDT_VIDPN_SOURCE_MODE** next);
    // STATUS_GRAPHICS_MODE_NOT_PINNED and a null mode when nothing is pinned.
    NTSTATUS (*pfnAcquirePinnedModeInfo)(D3DKMDT_HVIDPNSOURCEMODESET set, const D3DKMDT_VIDPN_SOURCE_MODE** mode);
    NTSTATUS (*pfnReleaseModeInfo)(D3DKMDT_HVIDPNSOURCEMODESET set, const D3DKMDT_VIDPN_SOURCE_MODE* mode);
    NTSTATUS (*pfnCreateNewModeInfo)(D3DKMDT_HVIDPNSOURCEMODESET set, D3DKMDT_VIDPN_SOURCE_MODE** mode);
    NTSTATUS (*pfnAddMode)(D3DKMDT_HVIDPNSOURCEMODESET set, const D3DKMDT_VIDPN_SOURCE_MODE* mode);
    NTSTATUS (*pfnPinMode)(D3DKMDT_HVIDPNSOURCEMODESET set, D3DKMDT_VIDEO_PRESENT_SOURCE_MODE_ID id);
};
struct DXGK_VIDPNTARGETMODESET_INTERFACE {
    NTSTATUS (*pfnGetNumModes)(D3DKMDT_HVIDPNTARGETMODESET set, SIZE_T* count);
    NTSTATUS (*pfnAcquireFirstModeInfo)(D3DKMDT_HVIDPNTARGETMODESET set, const D3DKMDT_VIDPN_TARGET_MODE** mode);
    NTSTATUS (*pfnAcquireNextModeInfo)
    (D3DKMDT_HVIDPNTARGETMODESET set, const D3DKMDT_VIDPN_TARGET_MODE* mode, const D3DKMDT_VIDPN_TARGET_MODE** next);
    NTSTATUS (*pfnAcquirePinnedModeInfo)(D3DKMDT_HVIDPNTARGETMODESET set, const D3DKMDT_VIDPN_TARGET_MODE** mode);
    NTSTATUS (*pfnReleaseModeInfo)(D3DKMDT_HVIDPNTARGETMODESET set, const D3DKMDT_VIDPN_TARGET_MODE* mode);
    NTSTATUS (*pfnCreateNewModeInfo)(D3DKMDT_HVIDPNTARGETMODESET set, D3DKMDT_VIDPN_TARGET_MODE** mode);
    NTSTATUS (*pfnAddMode)(D3DKMDT_HVIDPNTARGETMODESET set, const D3DKMDT_VIDPN_TARGET_MODE* mode);
    NTSTATUS (*pfnPinMode)(D3DKMDT_HVIDPNTARGETMODESET set, D3DKMDT_VIDEO_PRESENT_TARGET_MODE_ID id);
};
struct DXGK_VIDPNTOPOLOGY_INTERFACE {
    NTSTATUS (*pfnGetNumPaths)(D3DKMDT_HVIDPNTOPOLOGY topology, SIZE_T* count);
    NTSTATUS (*pfnGetNumPathsFromSource)
    (D3DKMDT_HVIDPNTOPOLOGY topology, D3DDDI_VIDEO_PRESENT_SOURCE_ID source, SIZE_T* count);
    NTSTATUS (*pfnAcquireFirstPathInfo)(D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH** path);
    NTSTATUS (*pfnAcquireNextPathInfo)
    (D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH* path, const D3DKMDT_VIDPN_PRESENT_PATH** next);
    // The index-th target of a source's paths (index 0 first); ends in STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET.
    NTSTATUS (*pfnEnumPathTargetsFromSource)
    (D3DKMDT_HVIDPNTOPOLOGY topology, D3DDDI_VIDEO_PRESENT_SOURCE_ID source, SIZE_T index,
     D3DDDI_VIDEO_PRESENT_TARGET_ID* target);
    NTSTATUS (*pfnAcquirePathInfo)
    (D3DKMDT_HVIDPNTOPOLOGY topology, D3DDDI_VIDEO_PRESENT_SOURCE_ID source, D3DDDI_VIDEO_PRESENT_TARGET_ID target,
     const D3DKMDT_VIDPN_PRESENT_PATH** path);
    NTSTATUS (*pfnReleasePathInfo)(D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH* path);
    // Replaces the transformation (scaling, rotation and their support) of the path with the same ids.
    NTSTATUS (*pfnUpdatePathSupportInfo)(D3DKMDT_HVIDPNTOPOLOGY topology, const D3DKMDT_VIDPN_PRESENT_PATH* path);
    NTSTATUS (*pfnCreateNewPathInfo)(D3DKMDT_HVIDPNTOPOLOGY topology, D3DKMDT_VIDPN_PRESENT_PATH** path);
    NTSTATUS (*pfnAddPath)(D3DKMDT_HVIDPNTOPOLOGY topology, D3DKMDT_VIDPN_PRESENT_PATH* path);
};
struct DXGK_VIDPN_INTERFACE {
    ULONG Version;
    NTSTATUS (*pfnGetTopology)
    (D3DKMDT_HVIDPN vidPn, D3DKMDT_HVIDPNTOPOLOGY* topology, const DXGK_VIDPNTOPOLOGY_INTERFACE** iface);
    NTSTATUS (*pfnAcquireSourceModeSet)
    (D3DKMDT_HVIDPN vidPn, D3DDDI_VIDEO_PRESENT_SOURCE_ID source, D3DKMDT_HVIDPNSOURCEMODESET* set,
     const DXGK_VIDPNSOURCEMODESET_INTERFACE** iface);
    NTSTATUS (*pfnReleaseSourceModeSet)(D3DKMDT_HVIDPN vidPn, D3DKMDT_HVIDPNSOURCEMODESET set);
    NTSTATUS (*pfnCreateNewSourceModeSet)
    (D3DKMDT_HVIDPN vidPn, D3DDDI_VIDEO_PRESENT_SOURCE_ID source, D3DKMDT_HVIDPNSOURCEMODESET* set,
     const DXGK_VIDPNSOURCEMODESET_INTERFACE** iface);
    // Hands a new set to the VidPN (which then owns it) in place of the source's set.
    NTSTATUS (*pfnAssignSourceModeSet)
    (D3DKMDT_HVIDPN vidPn, D3DDDI_VIDEO_PRESENT_SOURCE_ID source, D3DKMDT_HVIDPNSOURCEMODESET set);
    NTSTATUS (*pfnAcquireTargetModeSet)
    (D3DKMDT_HVIDPN vidPn, D3DDDI_VIDEO_PRESENT_TARGET_ID target, D3DKMDT_HVIDPNTARGETMODESET* set,
     const DXGK_VIDPNTARGETMODESET_INTERFACE** iface);
    NTSTATUS (*pfnReleaseTargetModeSet)(D3DKMDT_HVIDPN vidPn, D3DKMDT_HVIDPNTARGETMODESET set);
    NTSTATUS (*pfnCreateNewTargetModeSet)
    (D3DKMDT_HVIDPN vidPn, D3DDDI_VIDEO_PRESENT_TARGET_ID target, D3DKMDT_HVIDPNTARGETMODESET* set,
     const DXGK_VIDPNTARGETMODESET_INTERFACE** iface);
    NTSTATUS (*pfnAssignTargetModeSet)
    (D3DKMDT_HVIDPN vidPn, D3DDDI_VIDEO_PRESENT_TARGET_ID target, D3DKMDT_HVIDPNTARGETMODESET set);
};
inline constexpr ULONG DXGK_VIDPN_INTERFACE_VERSION_V1 = 1;

// ---- the entry points' arguments
struct DXGKARG_ISSUPPORTEDVIDPN {
    D3DKMDT_HVIDPN hDesiredVidPn;
    BOOLEAN IsVidPnSupported; // out
};
struct DXGKARG_RECOMMENDFUNCTIONALVIDPN {
    ULONG NumberOfVidPnTargets;
    const D3DDDI_VIDEO_PRESENT_TARGET_ID* pVidPnTargetPrioritizationVector;
    D3DKMDT_HVIDPN hRecommendedFunctionalVidPn;
    ULONG RequestReason; // the request kind: 1 initialisation, 2 a later recommendation
    const void* pPrivateDriverData;
};
struct DXGKARG_ENUMVIDPNCOFUNCMODALITY {
    D3DKMDT_HVIDPN hConstrainingVidPn;
    D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE EnumPivotType;
    struct {
        D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
        D3DDDI_VIDEO_PRESENT_TARGET_ID VidPnTargetId;
    } EnumPivot;
};
struct DXGKARG_COMMITVIDPN {
    D3DKMDT_HVIDPN hFunctionalVidPn;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID AffectedVidPnSourceId;
    ULONG MonitorConnectivityChecks;
    HANDLE hPrimaryAllocation;
    struct {
        ULONG PathPowerTransition : 1;
        ULONG PathPoweredOff : 1;
        ULONG Reserved : 30;
    } Flags;
};

namespace plat::dxgk {

// One VidPN of the model. Its address is the D3DKMDT_HVIDPN the miniport gets.
class VidPn {
public:
    struct SourceSet {
        VidPn* owner = nullptr;
        D3DDDI_VIDEO_PRESENT_SOURCE_ID source = 0;
        std::vector<std::unique_ptr<D3DKMDT_VIDPN_SOURCE_MODE>> modes;
        long pinned = -1; // index into modes
    };
    struct TargetSet {
        VidPn* owner = nullptr;
        D3DDDI_VIDEO_PRESENT_TARGET_ID target = 0;
        std::vector<std::unique_ptr<D3DKMDT_VIDPN_TARGET_MODE>> modes;
        long pinned = -1;
    };

    VidPn();
    ~VidPn();
    VidPn(const VidPn&) = delete;
    VidPn& operator=(const VidPn&) = delete;
    D3DKMDT_HVIDPN Handle() { return this; }

    // Building a VidPN as the graphics kernel does: a path with unpinned scaling and rotation unless given.
    void AddPath(ULONG source, ULONG target, D3DKMDT_VIDPN_PRESENT_PATH_SCALING scaling = D3DKMDT_VPPS_UNPINNED,
                 D3DKMDT_VIDPN_PRESENT_PATH_ROTATION rotation = D3DKMDT_VPPR_UNPINNED);
    // Adds a mode to the source's (target's) set and pins it when asked; returns the mode's id.
    ULONG AddSourceMode(ULONG source, ULONG width, ULONG height, D3DDDIFORMAT format, bool pin,
                        D3DKMDT_PIXEL_VALUE_ACCESS_MODE access = D3DKMDT_PVAM_DIRECT);
    ULONG AddTargetMode(ULONG target, ULONG width, ULONG height, ULONG refresh, bool pin,
                        D3DDDI_VIDEO_SIGNAL_SCANLINE_ORDERING ordering = D3DDDI_VSSLO_PROGRESSIVE);
    bool PinSourceMode(ULONG source, ULONG id);
    bool PinTargetMode(ULONG target, ULONG id);

    // Reading it back.
    const std::vector<D3DKMDT_VIDPN_PRESENT_PATH>& Paths() const { return paths_; }
    const SourceSet* Sources(ULONG source) const; // null: no set assigned
    const TargetSet* Targets(ULONG target) const;
    const D3DKMDT_VIDPN_SOURCE_MODE* PinnedSourceMode(ULONG source) const;
    const D3DKMDT_VIDPN_TARGET_MODE* PinnedTargetMode(ULONG target) const;
    // How many times a source's (target's) set was replaced by an assignment.
    size_t SourceAssignments(ULONG source) const;
    size_t TargetAssignments(ULONG target) const;
    // Objects acquired and not yet released (topology, paths, mode sets, modes); 0 after a well-behaved call.
    long Outstanding() const { return outstanding_; }

    // Fault injection: the next call of the named interface function fails with this status.
    void FailNext(const char* function, NTSTATUS status);

    // Internals used by the interface functions.
    struct Internals;

private:
    friend struct Internals;
    std::vector<D3DKMDT_VIDPN_PRESENT_PATH> paths_;
    std::vector<std::unique_ptr<D3DKMDT_VIDPN_PRESENT_PATH>> newPaths_;
    std::map<ULONG, std::unique_ptr<SourceSet>> sources_;
    std::map<ULONG, std::unique_ptr<TargetSet>> targets_;
    std::vector<std::unique_ptr<SourceSet>> newSources_; // created, not yet assigned
    std::vector<std::unique_ptr<TargetSet>> newTargets_;
    std::vector<std::unique_ptr<D3DKMDT_VIDPN_SOURCE_MODE>> newSourceModes_;
    std::vector<std::unique_ptr<D3DKMDT_VIDPN_TARGET_MODE>> newTargetModes_;
    std::vector<std::unique_ptr<D3DKMDT_VIDPN_PRESENT_PATH>> pathCopies_; // acquired path infos
    std::map<ULONG, size_t> sourceAssignments_;
    std::map<ULONG, size_t> targetAssignments_;
    std::map<std::string, NTSTATUS> failNext_;
    ULONG nextModeId_ = 1;
    long outstanding_ = 0;
};

// DxgkCbQueryVidPnInterface: the interface of version 1 for a VidPN of this model.
NTSTATUS QueryVidPnInterface(HANDLE vidPn, ULONG version, const DXGK_VIDPN_INTERFACE** iface);

} // namespace plat::dxgk
