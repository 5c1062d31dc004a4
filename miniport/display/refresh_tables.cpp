// Device refresh tables and mode limits: the resolutions the driver offers at all, the refresh a DVI output runs
// at for the current mode (its table row, or its fallback timing), and whether the panel-type output must scale
// the mode.
#include <algorithm>
#include <array>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

constexpr ULONG Packed(ULONG width, ULONG height) {
    return width << 16 | height;
}

// Offered everywhere.
constexpr std::array<ULONG, 29> kAlwaysAccepted = {
    Packed(320, 200),   Packed(320, 240),   Packed(400, 300),   Packed(512, 384),   Packed(640, 400),
    Packed(640, 480),   Packed(720, 480),   Packed(720, 540),   Packed(800, 600),   Packed(848, 480),
    Packed(960, 600),   Packed(1024, 768),  Packed(1152, 864),  Packed(1280, 600),  Packed(1280, 720),
    Packed(1280, 768),  Packed(1280, 800),  Packed(1280, 960),  Packed(1280, 1024), Packed(1360, 768),
    Packed(1366, 768),  Packed(1400, 1050), Packed(1440, 900),  Packed(1600, 1200), Packed(1680, 1050),
    Packed(1920, 1080), Packed(1920, 1200), Packed(1920, 1440), Packed(2048, 1536)};
// Offered on every chip but 0x900F.
constexpr std::array<ULONG, 6> kTvSizes = {Packed(624, 416),  Packed(672, 448),  Packed(1104, 624),
                                           Packed(1200, 672), Packed(1648, 928), Packed(1792, 1008)};
// Offered only on boards of subsystem vendor 0x1940.
constexpr std::array<ULONG, 3> kVendorSizes = {Packed(900, 600), Packed(1088, 612), Packed(1600, 900)};
constexpr ULONG kChipWithoutTvSizes = 0x900F;
constexpr USHORT kVendorWithExtraSizes = 0x1940;

// A mode at or above either of these needs no scaling.
constexpr ULONG kNoScalingWidth = 1600, kNoScalingHeight = 1200;
// Scaling-direction bits the panel check recomputes.
constexpr ULONG kPanelDirectionBits = 0x400000 | 0x800000 | 0x8000000;
constexpr ULONG kCentredBit = 0x1;

// The centre/expand word of the output whose record this is (panel, DVI, DVI2, DVI3); 0 for any other.
ULONG CentreExpandWord(const HW_DEVICE_EXTENSION* hw, const OUTPUT_DEVICE_RECORD* record) {
    const ptrdiff_t index = record - hw->DeviceRecords;
    if (index < 0 || index >= OUTPUT_DEVICE_RECORDS)
        return 0;
    switch (1u << index) {
        case DEVICE_PANEL:
            return hw->PanelScalingSetting;
        case DEVICE_DVI:
            return hw->DviScalingSetting;
        case DEVICE_DVI2:
            return hw->Dvi2ScalingSetting;
        case DEVICE_DVI3:
            return hw->Dvi3ScalingSetting;
        default:
            return 0;
    }
}

template <size_t N> bool Holds(const std::array<ULONG, N>& list, ULONG value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

BOOLEAN IsAcceptedResolution(VIEW_EXTENSION* view, ULONG resolution) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (Holds(kAlwaysAccepted, resolution))
        return TRUE;
    if (hw->ChipType != kChipWithoutTvSizes && Holds(kTvSizes, resolution))
        return TRUE;
    return hw->SubsystemVendorId == kVendorWithExtraSizes && Holds(kVendorSizes, resolution);
}

void SelectDeviceRefresh(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode) {
    const ULONG resolution = Packed(mode->Width, mode->Height);
    const ULONG index = ResolutionToIndex(resolution);
    // 1. The EDID's preferred timing at this resolution becomes the fallback.
    if (record->PreferredResolution == resolution && record->PreferredRefresh != 0) {
        record->FallbackResolution = resolution;
        record->FallbackRefresh = record->PreferredRefresh;
    }
    ULONG* row = index < RESOLUTION_INDEX_COUNT ? record->RefreshTable[index] : nullptr;
    // 2. An empty row below the fallback size offers the fallback refresh.
    if (row && row[0] == 0 && record->FallbackRefresh != 0 && mode->Width < (record->FallbackResolution >> 16) &&
        mode->Height < (record->FallbackResolution & 0xFFFF))
        row[0] = record->FallbackRefresh;
    if (row && row[0] != 0) {
        // 3. The row drives the mode; a requested refresh it does not hold becomes its first value.
        record->ShownResolution = resolution;
        record->FallbackActive = 0;
        if (std::find(row, row + 6, record->RequestedRefresh) == row + 6)
            record->RequestedRefresh = row[0];
    } else {
        // 4. The fallback timing.
        record->ShownResolution = record->FallbackResolution;
        record->RequestedRefresh = record->FallbackRefresh;
        record->FallbackActive = 1;
    }
    // Whether the EDID's detailed timings hold the mode at the current refresh.
    record->EdidMatch =
        static_cast<UCHAR>(EdidMatchDetailedTiming(view, record->Edid, resolution, record->CurrentRefresh));
}

void CheckPanelModeLimit(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode) {
    const ULONG native = record->MaxResolution;
    const ULONG nativeWidth = native >> 16, nativeHeight = native & 0xFFFF;
    const bool large = mode->Width >= kNoScalingWidth || mode->Height >= kNoScalingHeight;
    const bool fits = mode->Width >= nativeWidth && mode->Height >= nativeHeight;
    record->NeedsScaling = (large || fits) ? 0 : 1;
    record->ScalingDirections &= ~kPanelDirectionBits;
    if (!record->NeedsScaling || (CentreExpandWord(view->HwDeviceExtension, record) & kCentredBit))
        record->ScalingDirections |= CompareModeWithDeviceSize(view, native);
}
