// The narrow-source margin of an overlay unit: a unit whose source is too narrow for the scaler shows a wider
// buffer of its margin ring instead, filled with the colour key and holding the picture one tile width in.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_blit.h"
#include "UserModeDX/video/video_services.h"

namespace {

// Each call takes the next buffer from the unit's ring, fills it with a value derived from the
// colour key, copies the prepared surface's picture in at an offset, then programs the unit
// through the VIDEO_OPS hooks. Widen and ConvertKey turn the key into a fill value in the
// surface's format. The ring index is the state kept here between calls; the stored source and
// window rectangles are read, not written back. The fill must come before the copy, and both
// before the unit is programmed to show the buffer.
constexpr uint32_t kMarginAttrRotation = 23;
constexpr uint32_t kMarginRotateHalf = 3;
constexpr uint32_t kMarginRotateQuarterA = 16;
constexpr uint32_t kMarginRotateQuarterB = 19;
constexpr uint32_t kNoKeyColor = 0xF0F0F0;
constexpr uint32_t kYuvKey = 0x40;

// Moves 555 or 565 fields to the top of their 8-bit channels and leaves the low bits zero, so 565
// white 0xFFFF becomes 0xF8FCF8. With neither mode bit set the value passes through as it is.
uint32_t Widen(uint32_t v, uint32_t mode) {
    if (mode & OVERLAY_KEY_MODE_555)
        return ((v & 0x7C00) << 9) | ((v & 0x3E0) << 6) | ((v & 0x1F) << 3);
    if (mode & OVERLAY_KEY_MODE_565)
        return ((v & 0xF800) << 8) | ((v & 0x7E0) << 5) | ((v & 0x1F) << 3);
    return v;
}

uint32_t TruncByte(double v) {
    // The negated test also sends NaN to 0, and the two bounds keep the cast within range.
    if (!(v > 0.0))
        return 0;
    return v >= 255.0 ? 255 : static_cast<uint32_t>(v);
}

// The fill value of a key colour in the prepared surface's format.
uint32_t ConvertKey(uint32_t v, uint32_t format, bool noKey) {
    switch (format) {
        case SURFACE_FORMAT_R5G6B5:
            // The multiplication repeats the 16-bit pixel in both halves of the 32-bit fill value.
            return (((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v >> 3) & 0x1F)) * 0x10001;
        case SURFACE_FORMAT_X1R5G5B5:
            return (((v >> 9) & 0x7C00) | ((v >> 6) & 0x3E0) | ((v >> 3) & 0x1F)) * 0x10001;
        case SURFACE_FORMAT_YUY2:
        case SURFACE_FORMAT_FLIP:
        case SURFACE_FORMAT_UYVY: {
            if (noKey)
                return ((v >> 16) & 0xFF) * 0x01010101;
            const double r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            const uint32_t cb = TruncByte(0.5 * b - (0.1687 * r + 0.3313 * g) + 128);
            const uint32_t cr = TruncByte(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
            const uint32_t y = TruncByte(0.299 * r + 0.587 * g + 0.114 * b);
            // Two pixels share one chroma pair, so luma appears twice. Red 0xFF0000 gives y 76, cb
            // 84 and cr 255 (clamped from 255.5), packed as 0xFF4C544C.
            return cr << 24 | y << 16 | cb << 8 | y;
        }
        default:
            return v;
    }
}

} // namespace

uint32_t UpdateOverlayUnit(HAL_CONTEXT* hal, void* request) {
    const auto* q = static_cast<const OVERLAY_MARGIN_REQUEST*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!q || !video || !video->MixerState || !video->Ops)
        return VIDEO_BAD_ARGUMENT;
    OVERLAY_STATE& state = video->Overlay;
    VIDEO_MIXER_STATE& m = *video->MixerState;
    HAL_SURFACE* p = state.PreparedSurface;
    const uint32_t u = q->Unit == 0 ? 0 : 1;
    const OVERLAY_RECT src = state.Unit[u].Source;
    const OVERLAY_RECT win = state.Unit[u].Window;
    const int64_t srcW = int64_t{src.Right} - src.Left, srcH = int64_t{src.Bottom} - src.Top;
    const int64_t winW = int64_t{win.Right} - win.Left;
    const uint32_t count = std::min(m.RingCount, VIDEO_RING_ENTRIES);
    // A zero source, window or ring leaves the unit as it is.
    if (!p || count == 0 || srcW <= 0 || srcH <= 0 || winW <= 0)
        return VIDEO_OK;
    // 1. The next buffer of the unit's margin ring.
    HAL_SURFACE* b = m.MarginRing[u][m.MarginRingIndex[u] % count];
    // The index moves on before the null check, so an empty slot is passed over on the next call
    // instead of blocking the ring.
    m.MarginRingIndex[u] = (m.MarginRingIndex[u] + 1) % count;
    if (!b)
        return VIDEO_OK;
    // 2. The fill value from the key.
    uint32_t keyLow = state.KeyLow, keyHigh = state.KeyHigh, mode = state.KeyMode;
    uint32_t value = 0;
    if (mode & OVERLAY_KEY_SOURCE) {
        // A source key bypasses ConvertKey; in the YUV mode only bits 16 to 23 are used.
        value = (mode & kYuvKey) ? (keyHigh >> 16) & 0xFF : keyHigh;
    } else {
        const bool noKey = (mode & OVERLAY_KEY_DESTINATION) == 0;
        if (noKey) {
            // With no key set, a source key on the fill colour is put in its place, in these
            // locals only, and later programmed so that it goes with the filled margin.
            keyLow = keyHigh = kNoKeyColor;
            mode = OVERLAY_KEY_SOURCE;
            value = kNoKeyColor;
        } else {
            value = Widen(keyHigh, mode);
        }
        value = ConvertKey(value, video_blit::Format(p), noKey);
    }
    // 3. The margin: one tile width of the prepared surface's pixels.
    const HW_GPU_INFO* gpu = hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
    const uint32_t bpp = (video_blit::Format(p) >> 8) & 0xFF;
    const uint32_t byteClass = bpp / 8;
    uint32_t a = 0;
    // Guards the division by bpp and the table index; if it fails, the margin stays 0.
    if (gpu && bpp && byteClass < HW_TILE_BYTES_PER_PIXEL_MAX) {
        const uint32_t view = hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
        const uint32_t* tiles =
            gpu->OverlaySource[view].TileFormat ? gpu->OverlaySource[view].TileFormat : gpu->TileTable;
        // Converts a width in bytes to pixels: 512 bytes at 16 bits per pixel give 256.
        a = tiles[HW_TILE_WIDTH_BYTES + byteClass] * 8 / bpp;
    }
    const int64_t A = a;
    const double scale = static_cast<double>(winW) / static_cast<double>(srcW);
    // True when the space left of the window, measured in source pixels, is no more than the
    // margin, so the window has to grow to the right instead.
    const bool z = std::trunc(win.Left / scale) <= static_cast<double>(A);
    // 4. The key colour over the whole buffer.
    video_blit::RunFill(hal, b, video_blit::WholeRect(b), value);
    // 5. The picture into the buffer by its rotation.
    const int64_t pw = video_blit::Width(p), ph = video_blit::Height(p), bw = video_blit::Width(b),
                  bh = video_blit::Height(b);
    int64_t s[4], t[4];
    // The buffer's rotation decides which surface axis carries the margin and from which end it is
    // measured. In each case both rectangles have the same size, so the copy does not scale. For
    // the half turn, with pw 100, bw 200, Left 10, srcW 20 and A 64, columns 70 to 90 land at 116
    // to 136.
    switch (GetSurfaceAttribute(b, kMarginAttrRotation)) {
        case kMarginRotateQuarterB:
            s[0] = pw - srcH, s[1] = src.Left, s[2] = pw, s[3] = src.Left + srcW;
            t[0] = pw - srcH, t[1] = A, t[2] = pw, t[3] = A + srcW;
            break;
        case kMarginRotateQuarterA:
            s[0] = 0, s[1] = ph - src.Left - srcW, s[2] = srcH, s[3] = ph - src.Left;
            t[0] = 0, t[1] = bh - A - srcW, t[2] = srcH, t[3] = bh - A;
            break;
        case kMarginRotateHalf:
            s[0] = pw - src.Left - srcW, s[1] = 0, s[2] = pw - src.Left, s[3] = ph;
            t[0] = bw - A - srcW, t[1] = 0, t[2] = bw - A, t[3] = ph;
            break;
        default:
            s[0] = src.Left, s[1] = src.Top, s[2] = src.Right, s[3] = src.Bottom;
            t[0] = A, t[1] = 0, t[2] = A + srcW, t[3] = srcH;
            break;
    }
    auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    video_blit::VideoBlit copy;
    copy.source = p;
    copy.sourceRect = RECT{narrow(s[0]), narrow(s[1]), narrow(s[2]), narrow(s[3])};
    copy.target = b;
    copy.targetRect = RECT{narrow(t[0]), narrow(t[1]), narrow(t[2]), narrow(t[3])};
    video_blit::RunBlit(hal, copy);
    // 6. The new source and the widened window.
    OVERLAY_RECT newSource{narrow(t[0]), narrow(t[1]), narrow(t[2]), narrow(t[3])};
    OVERLAY_RECT newWindow = win;
    // Both branches replace Left and Right, so only Top and Bottom survive from the copy's target.
    // Take srcW 16, winW 32 and A 64, a scale of 2. A window at 200 shows source 0 to 80 and its
    // left edge moves to 72; a window at 100 shows 64 to 127 and its right edge moves out by 96.
    if (!z) {
        newSource.Left = 0;
        newSource.Right = narrow(A + srcW);
        newWindow.Left = narrow(win.Left - static_cast<int64_t>(std::trunc(A * scale)));
    } else {
        newSource.Left = narrow(A);
        newSource.Right = narrow(2 * A - 1);
        newWindow.Right = narrow(win.Right + static_cast<int64_t>(std::trunc((A - srcW) * scale)));
    }
    // 7. Program the unit.
    const VIDEO_OPS* ops = video->Ops;
    // A flip changes only the address: the buffer is already filled and copied, but the key and
    // the new rectangles are not sent.
    if (q->FlipOnly) {
        OVERLAY_FLIP_ADDRESS_REQUEST flip{0, b, {}, u};
        if (ops->pfnProgramOverlayFlipAddress)
            ops->pfnProgramOverlayFlipAddress(hal, &flip);
        return VIDEO_OK;
    }
    OVERLAY_KEY_REQUEST key{u, keyLow, keyHigh, mode};
    if (ops->pfnProgramOverlayColorKey)
        ops->pfnProgramOverlayColorKey(hal, &key);
    OVERLAY_SOURCE_REQUEST program{u, b, newSource, newWindow};
    if (ops->pfnProgramOverlaySource)
        ops->pfnProgramOverlaySource(hal, &program);
    return VIDEO_OK;
}
