// Overlay source preparation: before the overlay units are reprogrammed, the picture they show is made from the
// overlay surface by up to three blits into the next entry of the intermediate ring, through the two mixer
// surfaces between them. The passes take out one field of an interlaced picture, rotate it to the display's
// orientation, scale it to the destination size, convert marked or private formats, and apply colour
// enhancement and tonal adjustment; the ring entry then becomes the prepared surface.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_blit.h"
#include "UserModeDX/video/video_services.h"

namespace {

constexpr uint32_t kPrepareAttrRotation = 23;
constexpr uint32_t kRotateHalf = 3;
constexpr uint32_t kRotateQuarterA = 16;
constexpr uint32_t kRotateQuarterB = 19;

// Pass bits of the preparation's pass list.
constexpr uint32_t kPassField = 0x01;
constexpr uint32_t kPassConvert = 0x02;
constexpr uint32_t kPassEnhance = 0x04;
constexpr uint32_t kPassRotate = 0x08;
constexpr uint32_t kPassScale = 0x10;
constexpr uint32_t kPassTonal = 0x20;
constexpr uint32_t kMaxPasses = 3;

// The overlay state's field bits that ask for a field pass: of a Tz40 picture only the even and odd bits,
// of other formats also bit 2.
constexpr uint32_t kFieldBitsTz40 = OVERLAY_FLAG_EVEN_FIELD | 0x08;
constexpr uint32_t kFieldBitsOther = OVERLAY_FLAG_ODD_FIELD | OVERLAY_FLAG_EVEN_FIELD | 0x04;
// The field bits the engine's AGP limit takes away again.
constexpr uint32_t kFieldFlags = BLT_FLAG_BOB | BLT_FLAG_ODD_FIELD | BLT_FLAG_EVEN_FIELD;

// Settings.
constexpr uint32_t kTonalOff = 0xE11E;
constexpr uint32_t kTinzelIgnoredBit = 0x400;
constexpr uint32_t kTinzelTonalMode = 0x20;
constexpr uint32_t kTinzelRefreshA = 512;
constexpr uint32_t kTinzelRefreshB = 256;

// The adapter's video capability word: bit 31, the engine weaves AGP pictures of any size.
constexpr uint32_t kCapabilityAgpWeave = 0x80000000;
constexpr uint32_t kAgpWeaveWidth = 720;
constexpr uint32_t kAgpWeaveHeight = 480;

// The companion's state word: bit 1 while a conversion between it and its surface runs.
constexpr uint32_t kStateConverting = 0x2;
// The scaled-output record's enable word that source preparation tests.
constexpr uint32_t kScaledFirstEnable = 0;

uint32_t Rotation(HAL_SURFACE* s) {
    return s ? GetSurfaceAttribute(s, kPrepareAttrRotation) : 0;
}

bool Quarter(uint32_t rotation) {
    return rotation == kRotateQuarterA || rotation == kRotateQuarterB;
}

// The scaled-output record that limits the destination size, or null when no scaled output is active: the
// device path's record when both display sources are in single mode and it is enabled, else the enabled record
// of the two paths, of both the one with the smaller scaled width, then height (path 1 on a tie).
const HW_SCALED_OUTPUT* ScaledRecord(HAL_CONTEXT* hal, const HW_GPU_INFO& gpu) {
    const uint32_t device = hal->ViewIndex < HW_DISPLAY_PATHS ? hal->ViewIndex : 0;
    const HW_SCALED_OUTPUT& own = gpu.DisplayPaths[device].Scaled;
    if (BothSourcesSingleMode(hal) && own.Enable[kScaledFirstEnable])
        return &own;
    const HW_SCALED_OUTPUT& a = gpu.DisplayPaths[0].Scaled;
    const HW_SCALED_OUTPUT& b = gpu.DisplayPaths[1].Scaled;
    const bool onA = a.Enable[kScaledFirstEnable] != 0, onB = b.Enable[kScaledFirstEnable] != 0;
    if (onA && onB) {
        if (a.Width != b.Width)
            return a.Width < b.Width ? &a : &b;
        return a.Height < b.Height ? &a : &b;
    }
    return onA ? &a : onB ? &b : nullptr;
}

// w and h shrunk to the scaled output's size, rounded to nearest; a zero source size leaves them.
void ShrinkToScaledOutput(HAL_CONTEXT* hal, int64_t& w, int64_t& h) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!gpu)
        return;
    const HW_SCALED_OUTPUT* r = ScaledRecord(hal, *gpu);
    if (!r)
        return;
    const uint32_t source = hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
    const int64_t sw = std::min(gpu->Mode[source].Width, r->SourceWidthLimit);
    const int64_t sh = std::min(gpu->Mode[source].Height, r->SourceHeightLimit);
    if (sw > 0)
        w = std::min<int64_t>(w, (int64_t{r->Width} * w + sw / 2) / sw);
    if (sh > 0)
        h = std::min<int64_t>(h, (int64_t{r->Height} * h + sh / 2) / sh);
}

// Mixer surfaces large enough for w x h: the set is replaced, with S's size when w x h cannot be had. False
// when neither can be made.
bool EnlargeMixers(HAL_CONTEXT* hal, HAL_SURFACE* t, HAL_SURFACE* s, int64_t w, int64_t h) {
    // The ring entry's format and rotation are read before the release takes the entry away.
    MIXER_BUFFER_REQUEST make{1, static_cast<uint32_t>(w), static_cast<uint32_t>(h), video_blit::Format(t),
                              Rotation(t)};
    MIXER_BUFFER_REQUEST release{1, 0, 0, 0, 0};
    VideoFreeMixerBuffers(hal, &release);
    if (VideoCreateMixerBuffers(hal, &make) == VIDEO_OK)
        return true;
    make.Width = video_blit::Width(s);
    make.Height = video_blit::Height(s);
    return VideoCreateMixerBuffers(hal, &make) == VIDEO_OK;
}

// The companion step: the surface's second-format companion (UYVY) is copied back into it as plain 16-bit
// pixels and resolved; then the surface is YUY2 and the companion UYVY again.
void TakeCompanion(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    HAL_SURFACE* companion = s->SecondFormat;
    if (!companion)
        return;
    companion->State |= kStateConverting;
    SetSurfaceFormat(s, SURFACE_FORMAT_A4R4G4B4);
    SetSurfaceFormat(companion, SURFACE_FORMAT_A4R4G4B4);
    video_blit::VideoBlit copy;
    copy.source = companion;
    copy.sourceRect = video_blit::WholeRect(s);
    copy.target = s;
    copy.targetRect = video_blit::WholeRect(s);
    copy.flags = BLT_FLAG_COMPANION_COPY;
    video_blit::RunBlit(hal, copy);
    HalResolveCompanion(hal, s);
    SetSurfaceFormat(s, SURFACE_FORMAT_YUY2);
    SetSurfaceFormat(companion, SURFACE_FORMAT_UYVY);
    const uint32_t tinzel = video_blit::Setting(hal, DS_VKTDW_TinzelMode);
    if (tinzel == kTinzelRefreshA || tinzel == kTinzelRefreshB)
        VideoRefreshSurface(hal, s, s);
}

struct PassList {
    uint32_t bits[kMaxPasses] = {};
    uint32_t count = 0;
};

// The rectangle a rotation pass writes in a target of W x H for the picture's w x h.
RECT RotatedRect(uint32_t rotation, int64_t W, int64_t H, int64_t w, int64_t h) {
    auto rect = [](int64_t l, int64_t t, int64_t r, int64_t b) {
        return RECT{static_cast<int32_t>(std::clamp<int64_t>(l, INT32_MIN, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<int64_t>(b, INT32_MIN, INT32_MAX))};
    };
    switch (rotation) {
        case kRotateHalf:
            return rect(W - w, H - h, W, H);
        case kRotateQuarterA:
            return rect(0, H - w, h, H);
        case kRotateQuarterB:
            return rect(W - h, 0, W, w);
        default:
            return rect(0, 0, w, h);
    }
}

} // namespace

uint32_t PrepareOverlaySource(HAL_CONTEXT* hal, void* request) {
    auto* state = static_cast<OVERLAY_STATE*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!state || !video || !video->MixerState)
        return VIDEO_BAD_ARGUMENT;
    VIDEO_MIXER_STATE& m = *video->MixerState;
    HAL_SURFACE* s = state->OverlaySurface;
    if (!s)
        return VIDEO_BAD_ARGUMENT;
    // 1. The next ring entry; the clone of the last de-interlaced picture no longer counts.
    const uint32_t ringCount = std::min(m.RingCount, VIDEO_RING_ENTRIES);
    HAL_SURFACE* t = ringCount ? m.Ring[m.RingIndex % ringCount] : nullptr;
    ++m.RingIndex;
    video->OverlayClone = nullptr;
    if (!m.Mixers[0] || !t)
        return VIDEO_NO_MEMORY;
    // 2. The destination size, shrunk to a scaled display output.
    const OVERLAY_RECT& dst = state->DestinationRect;
    int64_t w = int64_t{dst.Right} - dst.Left;
    int64_t h = int64_t{dst.Bottom} - dst.Top;
    if (w <= 0 || h <= 0)
        return VIDEO_OK; // nothing to show: the overlay surface stays the prepared one
    ShrinkToScaledOutput(hal, w, h);
    // 3. Mixer surfaces at least as large as the destination.
    if (h > video_blit::Height(m.Mixers[0]) || w > video_blit::Width(m.Mixers[0])) {
        if (!EnlargeMixers(hal, t, s, w, h) || !m.Mixers[0] || !m.Ring[0])
            return VIDEO_NO_MEMORY;
        t = m.Ring[0];
        m.RingIndex = 1;
    }
    // 4. A surface with a second-format companion takes the companion's picture.
    TakeCompanion(hal, s);
    // 5. A marked Tz40 picture is read as YUY2 until the passes are done (on every path out).
    const bool marked = video_blit::HasStateBits(s, video_blit::kStateDecodeTarget);
    video_blit::Yuy2View view(s);
    // 6. The format the passes see; the ring index wraps.
    const uint32_t f = video_blit::Format(s);
    const bool tz40 = f == SURFACE_FORMAT_TZ40;
    const bool agp = video_blit::InAgp(s);
    if (m.RingCount)
        m.RingIndex %= std::min(m.RingCount, VIDEO_RING_ENTRIES);
    // 7. The pass list.
    const uint32_t rotation = Rotation(t);
    const int64_t srcW = int64_t{state->SourceRect.Right} - state->SourceRect.Left;
    const int64_t srcH = int64_t{state->SourceRect.Bottom} - state->SourceRect.Top;
    PassList p;
    uint32_t& n = p.count;
    if (state->Flags & (tz40 ? kFieldBitsTz40 : kFieldBitsOther))
        p.bits[n++] = kPassField;
    if (rotation != 0)
        p.bits[n++] = kPassRotate;
    if (n == 0 && (srcW != w || srcH != h))
        p.bits[n++] = kPassScale;
    if (n == 0 && (tz40 || marked || agp))
        p.bits[n++] = kPassConvert;
    const uint32_t tinzel = video_blit::Setting(hal, DS_VKTDW_TinzelMode);
    if (tinzel != 0) {
        if (n == 0)
            p.bits[n++] = kPassEnhance;
        else if (n == 1 && (p.bits[0] & kPassField))
            p.bits[n++] = kPassEnhance;
        else if (n == 2)
            p.bits[1] |= kPassEnhance;
        else
            p.bits[0] |= kPassEnhance;
    }
    const uint32_t tinzelRest = tinzel & ~kTinzelIgnoredBit;
    if ((video_blit::Setting(hal, DS_VKTDW_TonalAdjustment) & 0xFFFF) != kTonalOff &&
        (tinzelRest == 0 || tinzelRest == kTinzelTonalMode)) {
        // The tonal pass comes before the rotation, which stays the last pass.
        const uint32_t i = std::min<uint32_t>(n, kMaxPasses - 1);
        p.bits[i] |= kPassTonal;
        const uint32_t turned = (p.bits[0] & kPassRotate) ? 0 : (p.bits[1] & kPassRotate) ? 1 : kMaxPasses;
        if (turned != kMaxPasses && turned != i)
            std::swap(p.bits[turned], p.bits[i]);
        n = std::min<uint32_t>(n + 1, kMaxPasses);
    }
    // 8. The prepared picture: the ring entry, w x h (exchanged for quarter turns).
    const int64_t pw = Quarter(rotation) ? h : w;
    const int64_t ph = Quarter(rotation) ? w : h;
    const RECT prepared{0, 0, static_cast<int32_t>(std::min<int64_t>(pw, INT32_MAX)),
                        static_cast<int32_t>(std::min<int64_t>(ph, INT32_MAX))};
    if (n != 0) {
        state->PreparedRect = OVERLAY_RECT{prepared.left, prepared.top, prepared.right, prepared.bottom};
        state->PreparedSurface = t;
    }
    // 9. A field pass of a Tz40 or marked picture in video memory is the de-interlace pass.
    const bool deinterlace = (tz40 || marked) && !agp && (p.bits[0] & kPassField);
    // 10-11. The passes: S, the mixers between, the ring entry last.
    HAL_SURFACE* chain[kMaxPasses + 1] = {s};
    for (uint32_t i = 1; i < n; ++i)
        chain[i] = m.Mixers[i - 1];
    chain[n] = t;
    const RECT source{state->SourceRect.Left, state->SourceRect.Top, state->SourceRect.Right, state->SourceRect.Bottom};
    const bool agpWeave = (VideoCapabilityWord(hal) & kCapabilityAgpWeave) != 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t bits = p.bits[i];
        video_blit::VideoBlit blit;
        blit.source = chain[i];
        blit.target = chain[i + 1];
        blit.sourceRect = source;
        blit.targetRect = blit.target == t ? prepared : source;
        if (bits & kPassRotate)
            blit.targetRect = RotatedRect(rotation, video_blit::Width(t), video_blit::Height(t), w, h);
        if (bits & kPassField) {
            const bool weaveByEngine =
                tz40 && !(agp && !agpWeave) && video_blit::Setting(hal, DS_VKTDW_AdvancedDeinterlacing) == 0;
            if (!weaveByEngine)
                blit.flags |= BLT_FLAG_BOB;
            blit.flags |= (state->Flags & OVERLAY_FLAG_ODD_FIELD) ? BLT_FLAG_ODD_FIELD : BLT_FLAG_EVEN_FIELD;
            if (!agpWeave && tz40 && agp && video_blit::Width(s) > kAgpWeaveWidth &&
                video_blit::Height(s) > kAgpWeaveHeight)
                blit.flags &= ~kFieldFlags;
        }
        if (bits & kPassTonal)
            blit.second |= BLT_FLAG2_TONAL;
        if (bits & kPassScale)
            blit.filter = BLT_FILTER_SCALE;
        if (bits & kPassEnhance)
            blit.flags |= BLT_FLAG_COLOR_ENHANCE;
        if (i == 0 && deinterlace) {
            DEINTERLACE_REQUEST field{blit.flags, {}, &blit.sourceRect, &blit.targetRect, blit.source, blit.target};
            RunDeinterlacePass(hal, &field);
            continue;
        }
        video_blit::RunBlit(hal, blit);
    }
    // 12. Submit the passes; the marked picture is a Tz40 picture again.
    if (n != 0)
        CmdBufKickoff(hal);
    view.Restore();
    return VIDEO_OK;
}
