// The overlay window on a scaled display output: when a display path scales its picture, the unit's window is
// rescaled from the display source's size into the scaled output, placed at the output's offset (axes exchanged
// for quarter turns) and, where the path asks for it, moved by the path's desktop origin. Beside it two small
// answers about the display paths.
#include <algorithm>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

constexpr uint32_t kScaledOverlayUnits = 2;
constexpr uint32_t kScaledEnable = 1; // the scaled-output enable word that counts
constexpr uint32_t kScaledAttrRotation = 23;
constexpr uint32_t kScaledAttrFormat = 35;
constexpr uint32_t kTurnQuarter = 16;
constexpr uint32_t kTurnQuarterOther = 19;
// Paths with one of these flag words on a 1280 x 768 display take their origin even when their second word
// is set.
constexpr uint32_t kOriginFlagA = 0x10;
constexpr uint32_t kOriginFlagB = 0x20;
constexpr uint32_t kOriginWidth = 1280;
constexpr uint32_t kOriginHeight = 768;
constexpr uint32_t kSingleModeWord = 1;

uint32_t ScaledSourceIndex(const HAL_CONTEXT* hal) {
    return hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
}

// (v x scaled + limit / 2) / limit: v rescaled from a limit into a scaled size, rounded to nearest.
int64_t Rescale(int64_t v, uint32_t scaled, uint32_t limit) {
    return (v * scaled + limit / 2) / limit;
}

} // namespace

uint32_t ComputeOverlayScaledRect(HAL_CONTEXT* hal, uint32_t unit) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    const HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!video || !gpu || unit >= kScaledOverlayUnits)
        return VIDEO_BAD_ARGUMENT;
    const HW_DISPLAY_PATH& path = gpu->DisplayPaths[unit == 0 ? 0 : 1];
    if (path.Scaled.Enable[kScaledEnable] == 0)
        return VIDEO_OK;
    const uint32_t source = ScaledSourceIndex(hal);
    const uint32_t w = gpu->Mode[source].Width;
    const uint32_t h = gpu->Mode[source].Height;
    const uint32_t sw = std::min(w, path.Scaled.SourceWidthLimit);
    const uint32_t sh = std::min(h, path.Scaled.SourceHeightLimit);
    if (sw == 0 || sh == 0)
        return VIDEO_BAD_ARGUMENT; // no size to scale from: the window stays
    OVERLAY_STATE& state = video->Overlay;
    OVERLAY_RECT& window = state.Unit[unit].Window;
    HAL_SURFACE* surface = state.PreparedSurface;
    const uint32_t rotation = surface ? GetSurfaceAttribute(surface, kScaledAttrRotation) : 0;
    const bool quarter = rotation == kTurnQuarter || rotation == kTurnQuarterOther;
    const int64_t l = window.Left, t = window.Top, r = window.Right, b = window.Bottom;
    int64_t left, top, width, height;
    if (!quarter) {
        left = Rescale(l, path.Scaled.Width, sw) + path.Scaled.OffsetX;
        top = Rescale(t, path.Scaled.Height, sh) + path.Scaled.OffsetY;
        width = Rescale(r - l, path.Scaled.Width, sw);
        height = Rescale(b - t, path.Scaled.Height, sh);
    } else {
        left = Rescale(l, path.Scaled.Height, sh) + path.Scaled.OffsetY;
        top = Rescale(t, path.Scaled.Width, sw) + path.Scaled.OffsetX;
        width = Rescale(r - l, path.Scaled.Height, sh);
        height = Rescale(b - t, path.Scaled.Width, sw);
    }
    const bool originFlag = path.Flags == kOriginFlagA || path.Flags == kOriginFlagB;
    if (path.SecondWord == 0 || (originFlag && w == kOriginWidth && h == kOriginHeight)) {
        left += path.OriginX;
        top += path.OriginY;
    }
    const uint32_t format = surface ? GetSurfaceAttribute(surface, kScaledAttrFormat) : 0;
    if (format == SURFACE_FORMAT_YUY2 || format == SURFACE_FORMAT_F4136) {
        left &= ~int64_t{1};
        top &= ~int64_t{1};
    }
    window = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + width),
              static_cast<int32_t>(top + height)};
    return VIDEO_OK;
}

uint32_t BothSourcesSingleMode(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!gpu)
        return 0;
    return gpu->Mode[0].HasMode == kSingleModeWord && gpu->Mode[1].HasMode == kSingleModeWord ? 1 : 0;
}

uint32_t DisplayPathSecondWord(HAL_CONTEXT* hal, uint32_t path) {
    const HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!gpu || path >= HW_DISPLAY_PATHS)
        return 0;
    return gpu->DisplayPaths[path].SecondWord;
}
