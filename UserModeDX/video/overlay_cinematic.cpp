// The cinematic update: on an adapter that drives two display paths, overlay unit 1 shows the video full-screen
// on its path. The picture is copied (and, where asked, field-split, colour-enhanced, tonally adjusted and
// fitted to the path's aspect) into path-sized intermediates kept in the video context, and the unit is
// programmed to show the first of them.
#include <algorithm>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_blit.h"
#include "UserModeDX/video/video_services.h"

namespace {

// Kinds that go on; every other kind is answered at once.
constexpr uint32_t kKindStateOnly = 1; // prepares the picture, programs nothing
constexpr uint32_t kKindFlip = CINEMATIC_KIND_FLIP;
constexpr uint32_t kKindProgram = CINEMATIC_KIND_PROGRAM;
constexpr uint32_t kKindShown = 4;   // needs and clears the shown bit
constexpr uint32_t kKindPending = 7; // needs and clears the pending bit

// Bits of the source's video state word the kinds test.
constexpr uint32_t kStateShown = 0x2;
constexpr uint32_t kStatePending = 0x10;
// A motion-compensated Tz40 picture carries 64 pixels of padding on both axes.
constexpr uint32_t kPaddedPicture = video_blit::kFlags2MotionCompensated;
constexpr uint32_t kPadding = 64;

// Pass bits of the cinematic pass list.
constexpr uint32_t kPassCopy = 0x01;
constexpr uint32_t kCinematicPassField = 0x02;
constexpr uint32_t kCinematicPassEnhance = 0x04;
constexpr uint32_t kPassAspect = 0x08;
constexpr uint32_t kCinematicPassTonal = 0x10;
constexpr uint32_t kCinematicMaxPasses = 3;

// Blit flag words of the passes.
constexpr uint32_t kFlagFieldSplit = 0x20;
constexpr uint32_t kFlagEvenField = 0x08;
constexpr uint32_t kFlagOddField = 0x10;
constexpr uint32_t kFlagEnhance = 0x1000;
constexpr uint32_t kSecondTonal = 0x400;
constexpr uint32_t kSecondUpscale = 0x20;

// Settings.
constexpr uint32_t kCinematicTonalOff = 0xE11E;
constexpr uint32_t kCinematicTinzelIgnoredBit = 0x400;
constexpr uint32_t kCinematicTinzelTonalMode = 0x20;
constexpr uint32_t kFitCrop = 1;
constexpr uint32_t kFitStretch = 2;
constexpr uint32_t kFitUpscale = 4;

// Aspect: ten times width / height; a picture of 1.5 or less on a path above 1.5 gets bars.
constexpr int64_t kNarrowAspect10 = 15;
constexpr uint32_t kBlackYuy2 = 0x80108010;

constexpr uint32_t kCinematicRotateQuarterA = 16;
constexpr uint32_t kCinematicRotateQuarterB = 19;
constexpr uint32_t kScaledActive = 1; // the scaled-output record's second enable word
constexpr uint32_t kCinematicKindTiled = 2;

void ReleaseOne(HAL_CONTEXT* hal, HAL_SURFACE*& surface) {
    if (!surface)
        return;
    RESOURCE_RELEASE_REQUEST release{surface, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &release);
    surface = nullptr;
}

// An intermediate in the output format: YUY2 or 32-bit RGB, in local video memory.
HAL_SURFACE* MakeIntermediate(HAL_CONTEXT* hal, uint32_t width, uint32_t height, uint32_t format, uint32_t kind,
                              uint32_t owner) {
    SURFACE_PIXEL_FORMAT pf{};
    pf.Size = SURFACE_PIXEL_FORMAT_BYTES;
    pf.BitCount = (format >> 8) & 0xFF;
    if (format == SURFACE_FORMAT_YUY2) {
        pf.FourCC = D3DFMT_YUY2_FOURCC;
        pf.Masks[0] = 0xF800;
        pf.Masks[1] = 0x07E0;
        pf.Masks[2] = 0x001F;
        pf.Masks[3] = 0xFFFF0000;
    } else if (format == SURFACE_FORMAT_X8R8G8B8) {
        pf.Masks[0] = 0xFF;
        pf.Masks[1] = 0xFF00;
        pf.Masks[2] = 0xFF0000;
        pf.Masks[3] = 0xFF000000;
    }
    HAL_SURFACE* made = nullptr;
    SURFACE_CREATE_INFO info{};
    info.Pool = SURFACE_POOL_LOCAL;
    info.Width = width;
    info.Height = height;
    info.Depth = 1;
    info.MipLevels = 1;
    info.Format = format;
    info.PixelFormat = &pf;
    info.KindFlags = kind;
    info.ppSurface = &made;
    if (CreateHalResource(hal, &info) != 0 || !made) {
        if (made) {
            RESOURCE_RELEASE_REQUEST release{made, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
            DestroyHalResource(hal, &release);
        }
        return nullptr;
    }
    made->OwnerId = owner;
    return made;
}

// The intermediates for this update: the target set (kept while the output format stays) and, for more than
// one pass, `sources` surfaces of the source size (kept while that size stays). False: one could not be made;
// everything is released then.
bool EnsureIntermediates(HAL_CONTEXT* hal, VIDEO_CONTEXT& video, uint32_t format, uint32_t tw, uint32_t th, uint32_t sw,
                         uint32_t sh, uint32_t sources, uint32_t owner) {
    if (video.CinematicTargets[0] && video_blit::Format(video.CinematicTargets[0]) != format)
        for (HAL_SURFACE*& t : video.CinematicTargets)
            ReleaseOne(hal, t);
    for (HAL_SURFACE*& t : video.CinematicTargets) {
        if (!t)
            t = MakeIntermediate(hal, tw, th, format, 0, owner);
        if (!t) {
            ReleaseCinematicSurfaces(hal, &video);
            return false;
        }
    }
    for (uint32_t i = 0; i < sources && i < 2; ++i) {
        HAL_SURFACE*& u = video.CinematicSources[i];
        if (u && (video_blit::Width(u) != sw || video_blit::Height(u) != sh || video_blit::Format(u) != format))
            ReleaseOne(hal, u);
        if (!u)
            u = MakeIntermediate(hal, sw, sh, format, kCinematicKindTiled, owner);
        if (!u) {
            ReleaseCinematicSurfaces(hal, &video);
            return false;
        }
    }
    return true;
}

int64_t Aspect10(int64_t w, int64_t h) {
    return h == 0 ? 1 : 10 * w / h;
}

// The aspect pass: the source rectangle a and target rectangle b of this pass (both restored by the caller,
// which passes copies) adjusted by the fit setting; a bar fill of the target comes first for the fitted picture.
void ApplyAspect(HAL_CONTEXT* hal, uint32_t fit, RECT& a, RECT& b, HAL_SURFACE* target, uint32_t& second) {
    const int64_t aw = int64_t{a.right} - a.left, ah = int64_t{a.bottom} - a.top;
    const int64_t bw = int64_t{b.right} - b.left, bh = int64_t{b.bottom} - b.top;
    if (aw <= 0 || ah <= 0 || bw <= 0 || bh <= 0)
        return;
    switch (fit) {
        case kFitCrop: {
            // Fill the path's width by cropping the picture's top and bottom.
            const int64_t tW = video_blit::Width(target), tH = video_blit::Height(target);
            if (tH == 0)
                return;
            const int64_t e = std::max<int64_t>(0, ah * tW / aw - tH);
            const int64_t crop = (e * ah / tH) / 2;
            a.top = static_cast<int32_t>(a.top + crop);
            a.bottom = static_cast<int32_t>(a.bottom - crop);
            return;
        }
        case kFitStretch:
            return;
        case kFitUpscale:
            if (aw < bw && ah < bh)
                second |= kSecondUpscale;
            return;
        default: {
            // Fit with black bars on both sides.
            video_blit::RunFill(hal, target, b, video_blit::Format(target) == SURFACE_FORMAT_YUY2 ? kBlackYuy2 : 0);
            const int64_t nw = aw * bh / ah;
            const int64_t m = (bw - nw) / 2;
            b = RECT{static_cast<int32_t>(b.left + m), b.top, static_cast<int32_t>(b.left + m + nw), b.bottom};
            return;
        }
    }
}

} // namespace

void ReleaseCinematicSurfaces(HAL_CONTEXT* hal, VIDEO_CONTEXT* video) {
    if (!video)
        return;
    for (HAL_SURFACE*& t : video->CinematicTargets)
        ReleaseOne(hal, t);
    for (HAL_SURFACE*& u : video->CinematicSources)
        ReleaseOne(hal, u);
}

uint32_t UpdateCinematicOverlay(HAL_CONTEXT* hal, CINEMATIC_UPDATE_REQUEST* request) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!request || !video)
        return VIDEO_OK;
    // 1. Only kinds 1, 2, 3, 4 and 7 with a surface do any work.
    const uint32_t kind = request->Kind;
    HAL_SURFACE* s = request->Surface;
    if (!s || (kind != kKindStateOnly && kind != kKindProgram && kind != kKindFlip && kind != kKindShown &&
               kind != kKindPending))
        return VIDEO_OK;
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!gpu)
        return VIDEO_OK;
    // 2. The state bits the kinds need.
    const uint32_t f = video_blit::Format(s);
    uint32_t* state = video_blit::VideoState(s);
    if (f == SURFACE_FORMAT_TZ40 || f == SURFACE_FORMAT_NV12 || kind == kKindShown) {
        if (!state || !(*state & kStateShown))
            return VIDEO_OK;
        if (kind == kKindShown)
            *state &= ~kStateShown;
    }
    if (kind == kKindPending) {
        if (!state || !(*state & kStatePending))
            return VIDEO_OK;
        *state &= ~kStatePending;
    }
    video_blit::Yuy2View view(s);
    // 3. The output format.
    uint32_t outFormat = SURFACE_FORMAT_X8R8G8B8;
    VIDEO_PARAM ask{VIDEO_CAPS_SCANOUT_FORMAT, f, reinterpret_cast<uintptr_t>(&outFormat)};
    if (QueryVideoCaps(hal, &ask) != VIDEO_OK)
        outFormat =
            f == SURFACE_FORMAT_YUY2 || f == SURFACE_FORMAT_TZ40 ? SURFACE_FORMAT_YUY2 : SURFACE_FORMAT_X8R8G8B8;
    // 4. The source size: the request's, unless the surface's own is the only meaningful one.
    const bool ownSize =
        kind == kKindShown || f == SURFACE_FORMAT_NV21 || f == SURFACE_FORMAT_NV12 || f == SURFACE_FORMAT_TZ40;
    int64_t sw = request->Width > 0 && !ownSize ? request->Width : video_blit::Width(s);
    int64_t sh = request->Height > 0 && !ownSize ? request->Height : video_blit::Height(s);
    if ((s->Flags2 & kPaddedPicture) && f == SURFACE_FORMAT_TZ40) {
        sw = std::max<int64_t>(0, sw - kPadding);
        sh = std::max<int64_t>(0, sh - kPadding);
    }
    // 5. The display rectangle of the unit's path.
    const uint32_t u = request->Unit == 0 ? 0 : 1;
    const HW_DISPLAY_PATH& path = gpu->DisplayPaths[u];
    int64_t x = path.OriginX, y = path.OriginY, tw = path.Width, th = path.Height;
    if (path.Scaled.Enable[kScaledActive]) {
        const bool quarter =
            gpu->DisplayRotation == kCinematicRotateQuarterA || gpu->DisplayRotation == kCinematicRotateQuarterB;
        tw = quarter ? path.Scaled.Height : path.Scaled.Width;
        th = quarter ? path.Scaled.Width : path.Scaled.Height;
        x += quarter ? path.Scaled.OffsetY : path.Scaled.OffsetX;
        y += quarter ? path.Scaled.OffsetX : path.Scaled.OffsetY;
    }
    // A zero source or path size leaves the unit as it is.
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || sw > INT32_MAX || sh > INT32_MAX || tw > INT32_MAX ||
        th > INT32_MAX)
        return VIDEO_OK;
    const RECT source{0, 0, static_cast<int32_t>(sw), static_cast<int32_t>(sh)};
    const OVERLAY_RECT display{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + tw),
                               static_cast<int32_t>(y + th)};
    // 7. The pass list (before the intermediates: their number depends on it).
    uint32_t pass[kCinematicMaxPasses] = {};
    uint32_t n = 1;
    pass[0] = kPassCopy;
    if (request->FieldBits & (OVERLAY_FLAG_EVEN_FIELD | OVERLAY_FLAG_ODD_FIELD))
        pass[0] |= kCinematicPassField;
    const uint32_t tinzel = video_blit::Setting(hal, DS_VKTDW_TinzelMode);
    if (tinzel != 0)
        pass[0] |= kCinematicPassEnhance;
    const uint32_t tinzelRest = tinzel & ~kCinematicTinzelIgnoredBit;
    if ((video_blit::Setting(hal, DS_VKTDW_TonalAdjustment) & 0xFFFF) != kCinematicTonalOff &&
        (tinzelRest == 0 || tinzelRest == kCinematicTinzelTonalMode))
        pass[n++] = kCinematicPassTonal;
    uint32_t passCount = n;
    // The aspect test uses the path size limited to the target surface, known only once it exists; the
    // target set is tw x th, so the limit changes nothing for a set made now.
    auto aspectWanted = [&](int64_t targetW, int64_t targetH) {
        return Aspect10(sw, sh) <= kNarrowAspect10 && Aspect10(targetW, targetH) > kNarrowAspect10;
    };
    // 6. The intermediates: a kept target set may be smaller than the path; the target rectangle is limited.
    HAL_SURFACE* t0 = video->CinematicTargets[0];
    const int64_t guessW =
        t0 && video_blit::Format(t0) == outFormat ? std::min<int64_t>(tw, video_blit::Width(t0)) : tw;
    const int64_t guessH =
        t0 && video_blit::Format(t0) == outFormat ? std::min<int64_t>(th, video_blit::Height(t0)) : th;
    if (aspectWanted(guessW, guessH))
        pass[passCount++] = kPassAspect;
    if (!EnsureIntermediates(hal, *video, outFormat, static_cast<uint32_t>(tw), static_cast<uint32_t>(th),
                             static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), passCount - 1, s->OwnerId))
        return VIDEO_NO_MEMORY;
    t0 = video->CinematicTargets[0];
    const RECT target{0, 0, static_cast<int32_t>(std::min<int64_t>(tw, video_blit::Width(t0))),
                      static_cast<int32_t>(std::min<int64_t>(th, video_blit::Height(t0)))};
    // 8-9. The passes: S, then the source-sized surfaces, then the first target.
    HAL_SURFACE* chain[kCinematicMaxPasses + 1] = {s};
    for (uint32_t i = 1; i < passCount; ++i)
        chain[i] = video->CinematicSources[i - 1];
    chain[passCount] = t0;
    const uint32_t fit = video_blit::Setting(hal, DS_VKTDW_NonlinearScaling);
    for (uint32_t i = 0; i < passCount; ++i) {
        const uint32_t bits = pass[i];
        video_blit::VideoBlit blit;
        blit.source = chain[i];
        blit.target = chain[i + 1];
        blit.sourceRect = source;
        blit.targetRect = i + 1 == passCount ? target : source;
        if (bits & kCinematicPassField) {
            if (!(f == SURFACE_FORMAT_TZ40 && !video_blit::InAgp(s)))
                blit.flags |= kFlagFieldSplit;
            blit.flags |= (request->FieldBits & OVERLAY_FLAG_ODD_FIELD) ? kFlagOddField : kFlagEvenField;
        }
        if (bits & kCinematicPassEnhance)
            blit.flags |= kFlagEnhance;
        if (bits & kCinematicPassTonal)
            blit.second |= kSecondTonal;
        if (bits & kPassAspect)
            ApplyAspect(hal, fit, blit.sourceRect, blit.targetRect, blit.target, blit.second);
        video_blit::RunBlit(hal, blit);
    }
    // 10. The present path's overlay blit stands aside from now on; the Tz40 view ends.
    if (HW_GPU_INFO* info = FirstGpuInfo(hal))
        info->VideoFlags |= HW_VIDEO_FLAG_CINEMATIC_SHOWN;
    view.Restore();
    // 11. Program the unit to show the first target.
    if (kind == kKindStateOnly)
        return VIDEO_OK;
    const VIDEO_OPS* ops = video->Ops;
    if (!ops)
        return VIDEO_OK;
    OVERLAY_UNIT_REQUEST matrix{u, t0};
    if (ops->pfnSetOverlayColorControls)
        ops->pfnSetOverlayColorControls(hal, &matrix);
    OVERLAY_KEY_REQUEST key{u, 0, 0, 0};
    if (ops->pfnProgramOverlayColorKey)
        ops->pfnProgramOverlayColorKey(hal, &key);
    OVERLAY_SOURCE_REQUEST program{u, t0, OVERLAY_RECT{target.left, target.top, target.right, target.bottom}, display};
    if (ops->pfnProgramOverlaySource)
        ops->pfnProgramOverlaySource(hal, &program);
    return VIDEO_OK;
}
