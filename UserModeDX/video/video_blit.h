// Small helpers of the video module's blits: the surface fields they read, the switch of marked Tz40 surfaces
// to YUY2 for the length of a blit, and one blit whose rectangles are clipped to their surfaces first.
#pragma once

#include <algorithm>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace video_blit {

inline constexpr uint32_t kAttrKind = 1;
inline constexpr uint32_t kAttrWidth = 6;
inline constexpr uint32_t kAttrHeight = 7;
inline constexpr uint32_t kAttrFormat = 35;
inline constexpr uint32_t kAttrPool = 54;
inline constexpr uint32_t kAttrVideoState = 0x40;

// Bits of the first word of a surface's video state block.
inline constexpr uint32_t kStateDecodeTarget = 0x8; // a Tz40 picture that blits read as YUY2
inline constexpr uint32_t kStateFillCached = 0x80;  // the next words hold the last background fill
inline constexpr uint32_t kStateEvenShown = 0x200;
inline constexpr uint32_t kStateOddShown = 0x400;
// The words of the background-fill cache after the state word: value, then the rectangle.
inline constexpr uint32_t kStateFillValue = 1;
inline constexpr uint32_t kStateFillRect = 2;

// Kind flags and the second flag word.
inline constexpr uint32_t kKindOverlay = 0x10;
inline constexpr uint32_t kKindRenderTarget = 0x80;
inline constexpr uint32_t kFlags2MotionCompensated = 0x4000;
inline constexpr uint32_t kFlags2DecodeWritten = 0x2000;

inline uint32_t* VideoState(HAL_SURFACE* surface) {
    return surface ? static_cast<uint32_t*>(GetSurfaceAttributePtr(surface, kAttrVideoState)) : nullptr;
}
inline bool HasStateBits(HAL_SURFACE* surface, uint32_t bits) {
    const uint32_t* state = VideoState(surface);
    return state && (*state & bits) != 0;
}
inline uint32_t Width(HAL_SURFACE* s) {
    return s ? GetSurfaceAttribute(s, kAttrWidth) : 0;
}
inline uint32_t Height(HAL_SURFACE* s) {
    return s ? GetSurfaceAttribute(s, kAttrHeight) : 0;
}
inline uint32_t Format(HAL_SURFACE* s) {
    return s ? GetSurfaceAttribute(s, kAttrFormat) : 0;
}
inline bool InAgp(HAL_SURFACE* s) {
    return s && GetSurfaceAttribute(s, kAttrPool) == SURFACE_POOL_NONLOCAL;
}
inline uint32_t Setting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal && hal->Settings ? hal->Settings[index] : 0;
}
inline RECT WholeRect(HAL_SURFACE* s) {
    return RECT{0, 0, static_cast<int32_t>(Width(s)), static_cast<int32_t>(Height(s))};
}

// A surface switched to YUY2 for the length of a blit when it is a marked Tz40 picture (video state bit 3).
class Yuy2View {
public:
    Yuy2View() = default;
    explicit Yuy2View(HAL_SURFACE* s) { Switch(s); }
    Yuy2View(const Yuy2View&) = delete;
    Yuy2View& operator=(const Yuy2View&) = delete;
    ~Yuy2View() { Restore(); }
    void Switch(HAL_SURFACE* s) {
        if (surface_ || !s || !HasStateBits(s, kStateDecodeTarget))
            return;
        surface_ = s;
        format_ = Format(s);
        SetSurfaceFormat(s, SURFACE_FORMAT_YUY2);
    }
    void Restore() {
        if (surface_)
            SetSurfaceFormat(surface_, format_);
        surface_ = nullptr;
    }

private:
    HAL_SURFACE* surface_ = nullptr;
    uint32_t format_ = 0;
};

// r limited to {0, 0, width, height} on all four sides; empty when nothing of it lies inside.
inline RECT ClipTo(const RECT& r, HAL_SURFACE* s) {
    const int32_t w = static_cast<int32_t>(std::min<uint32_t>(Width(s), INT32_MAX));
    const int32_t h = static_cast<int32_t>(std::min<uint32_t>(Height(s), INT32_MAX));
    RECT c{std::clamp(r.left, 0, w), std::clamp(r.top, 0, h), std::clamp(r.right, 0, w), std::clamp(r.bottom, 0, h)};
    return c;
}
inline bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
inline bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// One video blit: the two rectangles clipped to their surfaces; an empty one skips the blit (0).
struct VideoBlit {
    HAL_SURFACE* source = nullptr;
    RECT sourceRect{};
    HAL_SURFACE* target = nullptr;
    RECT targetRect{};
    uint32_t flags = BLT_FLAG_GENERAL_COPY;
    uint32_t second = 0;
    HAL_SURFACE* more[3] = {};
    uint8_t filter = 0;
};
inline uint32_t RunBlit(HAL_CONTEXT* hal, const VideoBlit& b) {
    if (!b.source || !b.target)
        return HAL_NOTHING_TO_DO;
    const RECT sr = ClipTo(b.sourceRect, b.source);
    const RECT tr = ClipTo(b.targetRect, b.target);
    if (Empty(sr) || Empty(tr))
        return HAL_OK;
    uint32_t flags[BLT_FLAGS_WORDS] = {};
    flags[BLT_FLAGS_MAIN] = b.flags;
    flags[BLT_FLAGS_SECOND] = b.second;
    BLT_REQUEST r{};
    r.Source = b.source;
    r.SourceRect = &sr;
    r.Target = b.target;
    r.TargetRect = &tr;
    r.MoreSources[0] = b.more[0];
    r.MoreSources[1] = b.more[1];
    r.MoreSources[2] = b.more[2];
    r.LinearFilter = b.filter;
    r.Flags = flags;
    return HalBlt(hal, &r);
}
// A colour fill of the target rectangle (clipped; an empty one skips the fill).
inline uint32_t RunFill(HAL_CONTEXT* hal, HAL_SURFACE* target, const RECT& rect, uint32_t value) {
    if (!target)
        return HAL_NOTHING_TO_DO;
    const RECT tr = ClipTo(rect, target);
    if (Empty(tr))
        return HAL_OK;
    uint32_t flags[BLT_FLAGS_WORDS] = {};
    flags[BLT_FLAGS_MAIN] = BLT_FLAG_FILL;
    flags[BLT_FLAGS_SECOND] = BLT_FLAG2_VIDEO_FILL;
    BLT_REQUEST r{};
    SetBltFillValue(&r, value);
    r.Target = target;
    r.TargetRect = &tr;
    r.FillMask[0] = 0xFFFFFFFF; // every bit of the value is written
    r.Flags = flags;
    return HalBlt(hal, &r);
}

} // namespace video_blit
