// The video-process blit: the background fill (converted from the application's YCbCr colour and skipped when
// the target already holds it), the main sample chosen by the device and de-interlaced, and the remaining
// samples blended as sub-streams. Also the two intermediate surfaces of the de-interlace pass, the sub-stream
// and sub-picture blend, the colour-enhance blit and the copy of a video surface for present.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_blit.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/d3dddi_video.h"
#include "shared/command_parser.h"
#include "shared/command_words.h"

namespace {

// Turns a list of video samples into a picture on a target surface. RunVideoProcessBlt checks and
// clips the caller's request, lets ChooseMainSample pick the picture and field mode, and passes a
// request full of pointers to its own locals through the device's Ops table. VideoProcessBltCore
// takes a request of that type and runs fill, main sample, sub-streams and final copy in that
// order, since each step draws over the one before. ExecuteDecodeCopyPass blends one sub-stream,
// by an engine blit for AYUV or by palette and blend packets otherwise. The steps share the video
// context's mixer surfaces, the fill cache kept on the target and the device settings.
constexpr uint32_t kProcessAttrAlignedPitch = 22;
constexpr uint32_t kProcessCapabilityAgpWeave = 0x80000000; // bit 31: the engine weaves AGP pictures of any size
constexpr uint32_t kProcessAgpWeaveWidth = 720;
constexpr uint32_t kProcessAgpWeaveHeight = 480;
// The mode bits that VideoProcessBltCore clears together when a picture must fall back to a plain
// copy; what remains of the mode is the general copy.
constexpr uint32_t kThreeFieldModes = BLT_FLAG_THREE_FIELD | BLT_FLAG_BOB | BLT_FLAG_ODD_FIELD | BLT_FLAG_EVEN_FIELD;

// The cinematic hand-over of a small picture.
constexpr int32_t kCinematicMinWidth = 320;
constexpr int32_t kCinematicMinHeight = 240;
constexpr uint32_t kCinematicKindProcess = 12;
constexpr uint32_t kProcessOverlayUnits = 2;

// The palette, picture and blend words of a palettised sub-picture.
constexpr uint32_t kPaletteEntries = SUBPICTURE_PALETTE_ENTRIES;
constexpr uint32_t kPaletteHeader = RegisterPacketHeader(R_002400_SUBPICTURE_PALETTE, kPaletteEntries);
// One word more than the entries, for the packet header that WritePalette puts in front of them.
constexpr uint32_t kPaletteWords = 1 + kPaletteEntries;
constexpr uint32_t kAlphaLevels = 16;
// Spreads the 16 alpha levels over a full byte: level 0 gives 0, level 1 gives 17 and level 15
// gives 255.
constexpr uint32_t kAlphaScale = 17;
constexpr uint32_t kPictureHeader = RegisterPacketHeader(R_002008_ENGINE2D_DESTINATION, 2);
// Lies above the 16 bits that WriteBlend keeps of the pitch, so adding it cannot carry into or
// disturb the pitch.
constexpr uint32_t kPicturePitchTag = 0x70000;
constexpr uint32_t kBlendCommand = SUBPICTURE_BLEND_COMMAND | 0xCCu << 16; // the copying raster operation
constexpr uint32_t kBlendRowsFlag = 0x80000000;
constexpr uint32_t kPictureWords = 3;
constexpr uint32_t kBlendWords = 10;
constexpr uint32_t kPaletteClass = 15;
// Memory kind in the low two bits of the picture's and the graphic's addresses.
constexpr uint32_t PictureKind(uint32_t pool) {
    // The picture and the graphic number the same pools differently: system memory is 3 here but 2
    // in GraphicKind, and non-local memory is 2 here but 1 there. The two helpers must not be
    // swapped.
    return pool == SURFACE_POOL_SYSTEM ? 3 : pool == SURFACE_POOL_NONLOCAL ? 2 : 0;
}
constexpr uint32_t GraphicKind(uint32_t pool) {
    return pool == SURFACE_POOL_NONLOCAL ? 1 : pool == SURFACE_POOL_SYSTEM ? 2 : 0;
}

VIDEO_MIXER_STATE* ProcessMixerOf(HAL_CONTEXT* hal) {
    // Null at any link of the chain gives null, so callers test one pointer instead of three.
    return hal && hal->VideoContext ? hal->VideoContext->MixerState : nullptr;
}

SURFACE_VIDEO_PLANE* PlaneOf(HAL_SURFACE* s) {
    // Reads the surface's video state words as a plane record. A null state stays null through the
    // cast, and the caller has to test for it.
    return reinterpret_cast<SURFACE_VIDEO_PLANE*>(video_blit::VideoState(s));
}

SURFACE_PIXEL_FORMAT Yuy2PixelFormat() {
    SURFACE_PIXEL_FORMAT pf{};
    pf.Size = SURFACE_PIXEL_FORMAT_BYTES;
    pf.FourCC = D3DFMT_YUY2_FOURCC;
    // The bit count is taken from bits 8 to 15 of the format code itself, so it follows the code
    // if that changes.
    pf.BitCount = (SURFACE_FORMAT_YUY2 >> 8) & 0xFF;
    pf.Masks[0] = 0xF800;
    pf.Masks[1] = 0x07E0;
    pf.Masks[2] = 0x001F;
    pf.Masks[3] = 0xFFFF0000;
    return pf;
}

// A YUY2 surface in local video memory.
HAL_SURFACE* MakeYuy2Surface(HAL_CONTEXT* hal, uint32_t width, uint32_t height, uint32_t owner) {
    HAL_SURFACE* made = nullptr;
    // The create info holds pointers to this local and to the result pointer, so both must outlive
    // the create call below.
    SURFACE_PIXEL_FORMAT pf = Yuy2PixelFormat();
    SURFACE_CREATE_INFO info{};
    info.Pool = SURFACE_POOL_LOCAL;
    info.Width = width;
    info.Height = height;
    info.Depth = 1;
    info.MipLevels = 1;
    info.Format = SURFACE_FORMAT_YUY2;
    info.PixelFormat = &pf;
    info.ppSurface = &made;
    // Success needs both a zero answer and a surface actually written back. The caller then owns
    // the surface and gives it up through ProcessRelease.
    if (CreateHalResource(hal, &info) != 0 || !made)
        return nullptr;
    made->OwnerId = owner;
    return made;
}

// Takes the caller's pointer by reference and clears it after the release, so a slot can be passed
// again, or passed while empty, without a second destroy.
void ProcessRelease(HAL_CONTEXT* hal, HAL_SURFACE*& surface) {
    if (!surface)
        return;
    RESOURCE_RELEASE_REQUEST release{surface, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &release);
    surface = nullptr;
}

uint8_t ClampByte(double v) {
    // Written as a negated test so that a NaN also ends up as 0. Both bounds are needed because
    // converting an out-of-range double to a byte is undefined. Values in between are cut, not
    // rounded: 254.9 gives 254.
    if (!(v > 0.0))
        return 0;
    return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

uint32_t PackYuy2(uint32_t y, uint32_t cb, uint32_t cr) {
    // Two neighbouring pixels share one chroma pair, so a flat colour repeats the luma in bytes 0
    // and 2. Luma 0x10 with both chroma values 0x80 gives 0x80108010.
    return y | (cb << 8) | (y << 16) | (cr << 24);
}

bool SameGuid(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 16) == 0;
}

// The rectangle a sample points at, or an empty one.
RECT RectOf(const void* r) {
    // A missing rectangle becomes all zeros, and the callers read a right or bottom of 0 as "not
    // given".
    return r ? *static_cast<const RECT*>(r) : RECT{};
}

// ---- the main sample
struct MainChoice {
    uint32_t index = 0; // the sample whose rectangles are used
    HAL_SURFACE* source = nullptr;
    // Further pictures for the de-interlace pass; they stay null for modes that work from the
    // source alone.
    HAL_SURFACE* fields[2] = {};
    uint32_t mode = BLT_FLAG_GENERAL_COPY;
    // How many leading samples the main picture uses up. The samples after them become
    // sub-streams.
    uint32_t consumed = 1;
};

constexpr uint32_t kEven = BLT_FLAG_GENERAL_COPY | BLT_FLAG_EVEN_FIELD;
constexpr uint32_t kOdd = BLT_FLAG_GENERAL_COPY | BLT_FLAG_ODD_FIELD;
constexpr uint32_t kBlendEven = kEven | BLT_FLAG_THREE_FIELD;
constexpr uint32_t kBlendOdd = kOdd | BLT_FLAG_THREE_FIELD;

// Chooses the main sample by the device; false when the device needs more samples than it got.
bool ChooseMainSample(HAL_CONTEXT* hal, const VIDEO_PROCESS_BLT_REQUEST& q, MainChoice* c) {
    const VIDEO_PROCESS_SAMPLE* s = q.Samples;
    const bool threeSample = SameGuid(q.DeviceGuid, VIDEO_PROC_THREE_SAMPLE_DEVICE);
    const bool advanced = SameGuid(q.DeviceGuid, VIDEO_PROC_ADVANCED_DEVICE);
    const bool bob = SameGuid(q.DeviceGuid, reinterpret_cast<const uint8_t*>(&DXVA2_VideoProcBobDevice));
    // Sample 0 is the default source, so the list must hold at least one sample;
    // RunVideoProcessBlt calls this for a non-empty list only.
    c->source = s[0].Source;
    if (threeSample) {
        if (q.SampleCount < 3)
            return false;
        c->consumed = 3;
        // Rectangles come from the newest sample even when the picture shown is sample 1, while
        // the field format is read from sample 0.
        c->index = 2;
        c->source = s[2].Source;
        const uint32_t f = s[0].SampleFormat;
        // A start equal to the target frame asks for the first field in time; a different one asks
        // for the second.
        const bool onTime = s[2].Start == q.TargetFrame;
        if (f == DXVADDI_SAMPLE_FIELD_INTERLEAVED_EVEN_FIRST || f == DXVADDI_SAMPLE_FIELD_INTERLEAVED_ODD_FIRST) {
            const bool evenFirst = f == DXVADDI_SAMPLE_FIELD_INTERLEAVED_EVEN_FIRST;
            // The middle sample is shown, and the neighbour nearer in time helps: sample 0 for its
            // first field, sample 2 for its second. The same neighbour fills both field slots.
            c->source = s[1].Source;
            HAL_SURFACE* further = onTime ? s[0].Source : s[2].Source;
            c->fields[0] = c->fields[1] = further;
            // Even-first material on time and odd-first material off time both need the even
            // field, hence the comparison of two flags. For example, odd-first off time compares
            // false with false and gives the even mode.
            c->mode = (onTime == evenFirst) ? kBlendEven : kBlendOdd;
        } else if (f == DXVADDI_SAMPLE_FIELD_SINGLE_EVEN) {
            // Single fields keep sample 2 as the source, with no further pictures and no blend
            // flag.
            c->mode = kEven;
        } else if (f == DXVADDI_SAMPLE_FIELD_SINGLE_ODD) {
            c->mode = kOdd;
        }
        return true;
    }
    const uint32_t f = s[0].SampleFormat;
    const bool onTime = s[0].Start == q.TargetFrame;
    if (advanced) {
        // The only further picture is the source itself, so one sample is enough for this device.
        // A format matched by none of the cases below keeps the three-field flag without a parity.
        c->fields[0] = s[0].Source;
        c->mode = BLT_FLAG_GENERAL_COPY | BLT_FLAG_THREE_FIELD;
        if (f == DXVADDI_SAMPLE_FIELD_INTERLEAVED_EVEN_FIRST)
            c->mode = onTime ? kBlendEven : kBlendOdd;
        else if (f == DXVADDI_SAMPLE_FIELD_INTERLEAVED_ODD_FIRST)
            c->mode = onTime ? kBlendOdd : kBlendEven;
        else if (f == DXVADDI_SAMPLE_FIELD_SINGLE_EVEN)
            c->mode = kBlendEven;
        else if (f == DXVADDI_SAMPLE_FIELD_SINGLE_ODD)
            c->mode = kBlendOdd;
        return true;
    }
    if (bob) {
        // The state may be absent, so each use is tested. Parity records the field order of
        // interleaved material, 1 for even first and 0 for odd first; single fields leave it as it
        // was.
        DEINTERLACE_STATE* st = DeinterlaceStateOf(hal, false);
        if (f == DXVADDI_SAMPLE_FIELD_INTERLEAVED_EVEN_FIRST) {
            if (st)
                st->Parity = 1;
            // On time picks the first field of the pair, otherwise the second. For even-first
            // material that is even, then odd.
            c->mode |= BLT_FLAG_BOB | (onTime ? BLT_FLAG_EVEN_FIELD : BLT_FLAG_ODD_FIELD);
        } else if (f == DXVADDI_SAMPLE_FIELD_INTERLEAVED_ODD_FIRST) {
            if (st)
                st->Parity = 0;
            c->mode |= BLT_FLAG_BOB | (onTime ? BLT_FLAG_ODD_FIELD : BLT_FLAG_EVEN_FIELD);
        } else if (f == DXVADDI_SAMPLE_FIELD_SINGLE_EVEN) {
            c->mode = kEven;
        } else if (f == DXVADDI_SAMPLE_FIELD_SINGLE_ODD) {
            c->mode = kOdd;
        }
    }
    return true; // the progressive device and any other: sample 0 unchanged
}

// The cinematic hand-over of a blit into a render target.
void UpdateCinematic(HAL_CONTEXT* hal, const VIDEO_PROCESS_BLT_REQUEST& q, const RECT& clipped,
                     const MainChoice& main) {
    // Nothing is handed over while the setting is 0, a state the loop below can also bring about
    // itself.
    if (!hal->Settings || hal->Settings[DS_VKTDW_CinematicMode] == 0)
        return;
    if (!(GetSurfaceAttribute(q.Target, video_blit::kAttrKind) & video_blit::kKindRenderTarget))
        return;
    CINEMATIC_UPDATE_REQUEST r{};
    r.Kind = kCinematicKindProcess;
    r.Surface = q.Target;
    r.X0 = clipped.left;
    r.Y0 = clipped.top;
    r.Width = clipped.right;
    r.Height = clipped.bottom;
    const RECT source = RectOf(q.Samples[main.index].SourceRect);
    const int32_t w = clipped.right - clipped.left, h = clipped.bottom - clipped.top;
    // A destination below 320 by 240 in either direction is replaced by the source picture, unless
    // both rectangles end at the same right and bottom. A 300 by 300 destination at the origin
    // with a 640 by 480 source therefore hands over the source rectangle.
    if ((w < kCinematicMinWidth || h < kCinematicMinHeight) &&
        (clipped.right != source.right || clipped.bottom != source.bottom)) {
        r.X0 = source.left;
        r.Y0 = source.top;
        r.Width = source.right;
        r.Height = source.bottom;
        // RunVideoProcessBlt clears the clone before the core blit, so one found here was set
        // since then. Without one, the main sample itself is used.
        HAL_SURFACE* clone = hal->VideoContext ? hal->VideoContext->OverlayClone : nullptr;
        r.Surface = clone ? clone : main.source;
    }
    for (uint32_t u = 0; u < kProcessOverlayUnits; ++u) {
        // A unit that fails the query or answers 0 is passed over without touching the setting.
        OVERLAY_UNIT_QUERY query{OVERLAY_QUERY_CINEMATIC, u, 0};
        if (OverlayQueryUnit(hal, &query) != VIDEO_OK || query.Answer == 0)
            continue;
        r.Unit = u;
        // A failed update switches the setting off for later blits; the loop still goes on to the
        // next unit.
        if (UpdateCinematicOverlay(hal, &r) != VIDEO_OK)
            hal->Settings[DS_VKTDW_CinematicMode] = 0;
    }
}

} // namespace

// ---- colour conversions

uint32_t PackBackgroundColor(const uint8_t* crCbY, uint32_t format) {
    // The three bytes arrive in the order Cr, Cb, Y.
    const double cr = crCbY[0], cb = crCbY[1], y = crCbY[2];
    // The constants below already contain the offsets of 16 for luma and 128 for chroma. With both
    // chroma values at 128, luma 16 gives 0 and luma 235 gives 255 in each channel; ClampByte
    // catches colours outside the RGB range.
    const double yy = 1.16439 * y;
    const uint32_t r = ClampByte(yy + 1.59603 * cr - 222.920745);
    const uint32_t g = ClampByte(yy - 0.391758 * cb - 0.812966 * cr + 135.57381);
    const uint32_t b = ClampByte(yy + 2.01722 * cb - 276.8331);
    switch (format) {
        case SURFACE_FORMAT_R5G6B5:
            return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        case SURFACE_FORMAT_X1R5G5B5:
            return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        case SURFACE_FORMAT_YUY2:
            // The target stores YCbCr itself, so the bytes are packed directly and the RGB values
            // above are not used.
            return PackYuy2(crCbY[2], crCbY[1], crCbY[0]);
        case SURFACE_FORMAT_A8R8G8B8:
        case SURFACE_FORMAT_X8R8G8B8:
            // The top byte stays 0, for the format with alpha as well.
            return (r << 16) | (g << 8) | b;
        default:
            return 0;
    }
}

uint32_t PackedRgbToYuy2(uint32_t v, uint32_t format) {
    uint32_t r = 0, g = 0, b = 0;
    switch (format) {
        case SURFACE_FORMAT_R5G6B5:
            // The channels are widened by shifting, with low bits left at 0, so full white comes
            // out slightly dark: 0xFFFF in 5-6-5 becomes 248, 252, 248 and a luma of 231, where
            // eight-bit white gives 235.
            r = ((v >> 11) & 0x1F) << 3;
            g = ((v >> 5) & 0x3F) << 2;
            b = (v & 0x1F) << 3;
            break;
        case SURFACE_FORMAT_X1R5G5B5:
            r = ((v >> 10) & 0x1F) << 3;
            g = ((v >> 5) & 0x1F) << 3;
            b = (v & 0x1F) << 3;
            break;
        default:
            // Other formats are read as eight bits per channel, and the top byte is ignored.
            r = (v >> 16) & 0xFF;
            g = (v >> 8) & 0xFF;
            b = v & 0xFF;
            break;
    }
    const uint32_t y = ClampByte(0.257 * r + 0.504 * g + 0.098 * b + 16);
    const uint32_t cb = ClampByte(-0.148 * r - 0.291 * g + 0.439 * b + 128);
    const uint32_t cr = ClampByte(0.439 * r - 0.368 * g - 0.071 * b + 128);
    return PackYuy2(y, cb, cr);
}

uint32_t ColorEnhanceWord(float brightness, float contrast, float hue, float saturation) {
    // Only the upper end is limited, so the arguments must not lie below their ranges;
    // ColorEnhanceBlit checks that first. The neutral values, brightness 0, contrast 1, hue 0 and
    // saturation 1, each give 128 and so the word 0x80808080. Contrast 2 would give 256 and is
    // held at 255.
    auto byte = [](double v) { return static_cast<uint32_t>(std::min(255.0, std::trunc(v))); };
    return byte(contrast * 128.0) << 24 | byte((brightness + 200.0) * 128.0 / 200.0) << 16 |
           byte(saturation * 128.0) << 8 | byte((hue + 180.0) * 128.0 / 180.0);
}

// ---- the intermediate surfaces

uint32_t FreeVideoIntermediateSurfaces(HAL_CONTEXT* hal) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video)
        return VIDEO_BAD_ARGUMENT;
    // Iterating by reference lets ProcessRelease clear the slots themselves. Empty slots are
    // passed over, which makes this usable on a half-filled pair.
    for (HAL_SURFACE*& s : video->IntermediateSurfaces)
        ProcessRelease(hal, s);
    return VIDEO_OK;
}

uint32_t CreateVideoIntermediateSurfaces(HAL_CONTEXT* hal, HAL_SURFACE* source) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !source)
        return VIDEO_BAD_ARGUMENT;
    // Both slots must be empty, because assigning over a live surface would lose its last pointer
    // here. Call FreeVideoIntermediateSurfaces before creating a pair of another size.
    if (video->IntermediateSurfaces[0] || video->IntermediateSurfaces[1])
        return VIDEO_BAD_ARGUMENT;
    for (HAL_SURFACE*& s : video->IntermediateSurfaces) {
        s = MakeYuy2Surface(hal, video_blit::Width(source), video_blit::Height(source), source->OwnerId);
        if (!s) {
            // If the second surface fails, the first is given back, so the context ends up with
            // both or neither.
            FreeVideoIntermediateSurfaces(hal);
            return VIDEO_NO_MEMORY;
        }
    }
    return VIDEO_OK;
}

// ---- the blit

uint32_t RunVideoProcessBlt(HAL_CONTEXT* hal, VIDEO_PROCESS_BLT_REQUEST* q) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !q || !q->Target || q->SampleCount > VIDEO_PROCESS_MAX_SAMPLES)
        return VIDEO_BLIT_FAILED;
    // 1. The target rectangle; right and bottom 0 stand for the target's size.
    RECT t = RectOf(q->TargetRect);
    // Each edge is defaulted on its own, before clipping, so a null rectangle means the whole
    // target.
    if (t.right == 0)
        t.right = static_cast<int32_t>(video_blit::Width(q->Target));
    if (t.bottom == 0)
        t.bottom = static_cast<int32_t>(video_blit::Height(q->Target));
    t = video_blit::ClipTo(t, q->Target);
    if (video_blit::Empty(t))
        return VIDEO_BLIT_FAILED;
    VIDEO_PROCESS_REQUEST request{};
    uint32_t mode = BLT_FLAG_GENERAL_COPY;
    RECT clipped = t;
    MainChoice main;
    // The rectangles the sub-stream records point at.
    RECT graphicRects[VIDEO_MAX_SUBSTREAMS][2];
    RECT pictureRect = t;
    // Without samples the request stays empty, and so the background is not filled either.
    if (q->SampleCount != 0) {
        // Sources are checked up front, before the fill cache on the target is changed.
        for (uint32_t i = 0; i < q->SampleCount; ++i)
            if (!q->Samples[i].Source)
                return VIDEO_BLIT_FAILED;
        // 2. The background fill, unless the target holds it already.
        if (q->Background) {
            // Converted first, so the cache comparison below works on the value in the target's
            // own format.
            const uint32_t value = PackBackgroundColor(q->Background, video_blit::Format(q->Target));
            request.FillValue = value;
            request.FillTarget = q->Target;
            request.FillRect = t;
            if (SURFACE_VIDEO_PLANE* plane = PlaneOf(q->Target)) {
                const RECT cached{plane->FillRect[0], plane->FillRect[1], plane->FillRect[2], plane->FillRect[3]};
                // The fill is dropped only if the flag, the value and all four edges match; the
                // same colour over a larger rectangle is filled again. A target without a plane
                // record is filled on each call.
                if ((plane->BltFlags & video_blit::kStateFillCached) && plane->FillValue == value &&
                    video_blit::SameRect(cached, t)) {
                    request.FillTarget = nullptr;
                } else {
                    plane->BltFlags |= video_blit::kStateFillCached;
                    plane->FillValue = value;
                    plane->FillRect[0] = t.left;
                    plane->FillRect[1] = t.top;
                    plane->FillRect[2] = t.right;
                    plane->FillRect[3] = t.bottom;
                }
            }
        }
        // 3. The main sample.
        if (!ChooseMainSample(hal, *q, &main))
            return VIDEO_BLIT_FAILED;
        mode = main.mode;
        // The minimum keeps the unsigned subtraction from wrapping. Five samples on the
        // three-sample device leave two sub-streams, samples 3 and 4.
        const uint32_t substreams = q->SampleCount - std::min(q->SampleCount, main.consumed);
        if (substreams > VIDEO_MAX_SUBSTREAMS)
            return VIDEO_BLIT_FAILED;
        // 4. The target rectangle within the main sample's destination.
        const RECT d = RectOf(q->Samples[main.index].DestinationRect);
        // A destination whose right or bottom is 0 counts as not given and leaves the clipped
        // target rectangle as it is.
        if (d.right != 0 && d.bottom != 0) {
            clipped.left = std::max(clipped.left, d.left);
            clipped.top = std::max(clipped.top, d.top);
            clipped.right = std::min(clipped.right, d.right);
            clipped.bottom = std::min(clipped.bottom, d.bottom);
        }
        request.MainSource = main.source;
        request.MainSourceRect = static_cast<const RECT*>(q->Samples[main.index].SourceRect);
        request.Fields[0] = main.fields[0];
        request.Fields[1] = main.fields[1];
        // Without a source rectangle the target is withheld, which makes the core skip the main
        // sample while the fill and the sub-streams still run.
        request.Target = request.MainSourceRect ? q->Target : nullptr;
        request.TargetRect = &clipped;
        request.Mode = &mode;
        // 5. The sub-streams.
        const uint32_t alpha = static_cast<uint32_t>(std::clamp(q->PlanarAlpha, 0.0f, 1.0f) * 256.0f);
        for (uint32_t i = 0; i < substreams; ++i) {
            const VIDEO_PROCESS_SAMPLE& s = q->Samples[main.consumed + i];
            SUBSTREAM_BLEND_RECORD& r = request.Substreams[i];
            graphicRects[i][0] = RectOf(s.SourceRect);
            graphicRects[i][1] = RectOf(s.DestinationRect);
            r.Kind = SUBSTREAM_KIND_BLEND;
            r.Alpha = alpha;
            r.Color = q->Background;
            r.Graphic = s.Source;
            r.GraphicSource = &graphicRects[i][0];
            r.GraphicDestination = &graphicRects[i][1];
            r.Palette = s.Palette;
            r.PictureSource = &pictureRect;
            r.PictureDestination = &pictureRect;
            // Picture and destination are the same surface, so the blend works in place on top of
            // the main sample.
            r.Picture = q->Target;
            r.Destination = q->Target;
        }
    }
    // 6 and 7.
    video->OverlayClone = nullptr;
    if (!video->Ops || !video->Ops->pfnVideoProcessBltCore)
        return VIDEO_BAD_ARGUMENT;
    // The request's mode and rectangle pointers lead to locals of this method, so they must not be
    // kept beyond this call.
    const uint32_t result = video->Ops->pfnVideoProcessBltCore(hal, &request);
    if (result != VIDEO_OK)
        return result;
    // 8. The cinematic hand-over.
    if (q->SampleCount != 0)
        UpdateCinematic(hal, *q, clipped, main);
    return VIDEO_OK;
}

uint32_t VideoProcessBltCore(HAL_CONTEXT* hal, void* argument) {
    const auto* in = static_cast<const VIDEO_PROCESS_REQUEST*>(argument);
    if (!hal || !hal->VideoContext || !in)
        return VIDEO_BAD_ARGUMENT;
    // 1. A copy of the request and its records; the mixer surface.
    VIDEO_PROCESS_REQUEST q = *in;
    q.Substreams[VIDEO_MAX_SUBSTREAMS].Graphic = nullptr; // the list always ends
    VIDEO_MIXER_STATE* mixer = ProcessMixerOf(hal);
    HAL_SURFACE* x = mixer ? mixer->Mixers[1] : nullptr;
    SUBSTREAM_BLEND_RECORD& first = q.Substreams[0];
    HAL_SURFACE* finalDestination = nullptr;
    // 2. An AYUV sub-stream is blended in the YUY2 mixer surface, which is then copied to the target.
    if (first.Graphic && video_blit::Format(first.Graphic) == SURFACE_FORMAT_AYUV &&
        first.Kind == SUBSTREAM_KIND_BLEND) {
        if (!mixer || !first.Destination)
            return VIDEO_NO_MEMORY;
        // The mixer surface only grows: one that is at least as wide and as high as the
        // destination is used again.
        if (!x || video_blit::Width(x) < video_blit::Width(first.Destination) ||
            video_blit::Height(x) < video_blit::Height(first.Destination)) {
            HAL_SURFACE* made = MakeYuy2Surface(hal, video_blit::Width(first.Destination),
                                                video_blit::Height(first.Destination), first.Destination->OwnerId);
            if (!made)
                return VIDEO_NO_MEMORY;
            // The old surface goes only after the new one exists, so a failed allocation leaves
            // the mixer with what it had.
            ProcessRelease(hal, mixer->Mixers[1]);
            mixer->Mixers[1] = made;
            x = made;
        }
        // A picture that is already YUY2 is blended where it is; otherwise the whole composition
        // moves to the mixer surface, and step 6 brings it back.
        if (first.Picture && video_blit::Format(first.Picture) != SURFACE_FORMAT_YUY2) {
            finalDestination = first.Destination;
            if (q.FillTarget) {
                const uint32_t f = video_blit::Format(q.FillTarget);
                // The fill value was packed for the target's RGB format, but the fill now goes to
                // a YUY2 surface, where the same bits would mean another colour.
                if (video_blit::Format(x) == SURFACE_FORMAT_YUY2 && f != video_blit::Format(x) &&
                    (f == SURFACE_FORMAT_R5G6B5 || f == SURFACE_FORMAT_X1R5G5B5 || f == SURFACE_FORMAT_A8R8G8B8 ||
                     f == SURFACE_FORMAT_X8R8G8B8))
                    q.FillValue = PackedRgbToYuy2(q.FillValue, f);
                q.FillTarget = x;
            }
            for (SUBSTREAM_BLEND_RECORD& r : q.Substreams) {
                if (!r.Graphic)
                    break;
                r.Picture = x;
                r.Destination = x;
            }
            // A null target means that the main sample is to be skipped, and that must survive the
            // redirection.
            if (q.Target)
                q.Target = x;
        }
    }
    // 3. The background.
    if (q.FillTarget && video_blit::RunFill(hal, q.FillTarget, q.FillRect, q.FillValue) != HAL_OK)
        return VIDEO_BLIT_FAILED;
    // 4. The main sample.
    if (q.Target && q.MainSource && q.MainSourceRect && q.TargetRect) {
        // A local copy of the mode, so dropping bits below does not change the caller's variable.
        uint32_t mode = q.Mode ? *q.Mode : BLT_FLAG_GENERAL_COPY;
        HAL_SURFACE* s = q.MainSource;
        // The views stay in scope until this block ends, so they last through the de-interlace
        // pass.
        video_blit::Yuy2View sView(s);
        video_blit::Yuy2View fieldViews[2];
        if (video_blit::Format(s) == SURFACE_FORMAT_TZ40 &&
            !video_blit::HasStateBits(s, video_blit::kStateDecodeTarget)) {
            if (video_blit::InAgp(s)) {
                // Both dimensions must exceed the limit: without the capability, a 1280 by 720
                // picture loses its field modes, but a 720 by 576 one keeps them.
                if (!(VideoCapabilityWord(hal) & kProcessCapabilityAgpWeave) &&
                    video_blit::Width(s) > kProcessAgpWeaveWidth && video_blit::Height(s) > kProcessAgpWeaveHeight)
                    mode &= ~kThreeFieldModes;
            } else {
                // Outside AGP only the bob flag goes; the parity and three-field flags stay.
                mode &= ~BLT_FLAG_BOB;
            }
        }
        if (mode & BLT_FLAG_THREE_FIELD) {
            fieldViews[0].Switch(q.Fields[0]);
            fieldViews[1].Switch(q.Fields[1]);
        }
        DEINTERLACE_REQUEST d{mode, {q.Fields[0], q.Fields[1]}, q.MainSourceRect, q.TargetRect, s, q.Target};
        if (RunDeinterlacePass(hal, &d) != VIDEO_OK)
            return VIDEO_BLIT_FAILED;
    }
    // 5. The sub-streams.
    for (SUBSTREAM_BLEND_RECORD& r : q.Substreams) {
        if (!r.Graphic)
            break;
        // The answer is not used, so a sub-stream that cannot be blended does not fail the whole
        // blit.
        ExecuteDecodeCopyPass(hal, &r);
    }
    // 6. The mixer's picture to the destination.
    if (finalDestination && first.PictureDestination) {
        video_blit::VideoBlit b;
        b.source = x;
        // The same rectangle serves both sides, because the mixer surface uses the destination's
        // coordinates; the copy changes the format, not the scale.
        b.sourceRect = *first.PictureDestination;
        b.target = finalDestination;
        b.targetRect = *first.PictureDestination;
        video_blit::RunBlit(hal, b);
    }
    return VIDEO_OK;
}

// ---- the sub-stream blend

namespace {

// The reference of an address word to a surface's allocation.
bool Reference(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t offset, uint32_t driverId, const uint32_t* packet,
               const uint32_t* word) {
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.Surface = s;
    reference.AllocationOffset = HalSurfaceAllocationOffset(s) + offset;
    reference.DriverId = driverId;
    // Both pointers lead into the reserved command words, so a reference has to be added before
    // those words are committed.
    reference.Packet = packet;
    reference.PatchWord = word;
    return CmdBufAddAllocation(hal, &reference) != CMDBUF_NO_INDEX;
}

uint32_t* Reserve(HAL_CONTEXT* hal, uint32_t words) {
    uint32_t* at = nullptr;
    // The address of the local is passed in and receives the start of the reserved words. A
    // successful reservation is followed by CmdBufCommit in both callers.
    CMDBUF_RESERVE_REQUEST r{words, kPaletteClass, &at, 0};
    if (CmdBufReserve(hal, &r) != 0)
        return nullptr;
    return at;
}

// The palette of a palettised sub-picture: 16 alpha levels of the 16 entries, red and blue exchanged.
void WritePalette(uint32_t* at, const uint8_t* palette) {
    *at++ = kPaletteHeader;
    for (uint32_t a = 0; a < kAlphaLevels; ++a) {
        for (uint32_t i = 0; i < VIDEO_PROCESS_PALETTE_BYTES / 4; ++i) {
            // Without palette data the entries are black but keep their alpha ramp. The source's
            // top byte is dropped: 0x00112233 at level 1 becomes 0x11332211.
            uint32_t p = 0;
            if (palette)
                std::memcpy(&p, palette + 4 * i, sizeof p);
            *at++ = ((p << 16) & 0xFFFFFF) | ((p >> 16) & 0xFF) | (p & 0xFF00) | ((a * kAlphaScale) << 24);
        }
    }
}

// The picture words and the blend command of a palettised sub-picture; false when nothing was written.
bool WriteBlend(HAL_CONTEXT* hal, HAL_SURFACE* picture, HAL_SURFACE* graphic, uint32_t stride, const RECT& g,
                const RECT& b) {
    // Both packets are reserved in one piece, so they can be kept or dropped together. The words
    // written below must add up to 3 and 10.
    uint32_t* const start = Reserve(hal, kPictureWords + kBlendWords);
    if (!start)
        return false;
    uint32_t* p = start;
    const uint32_t gw = static_cast<uint32_t>(g.right - g.left), gh = static_cast<uint32_t>(g.bottom - g.top);
    *p++ = kPictureHeader;
    *p = (GetSurfaceAttribute(picture, SURFACE_ATTR_ADDRESS) & ~3u) |
         PictureKind(GetSurfaceAttribute(picture, video_blit::kAttrPool));
    // The pointer moves on only after this call, because the reference needs the place of the
    // address word just written.
    const bool pictureRef = Reference(hal, picture, 0, PATCH_KEEP_LOW2_FIRST, start, p);
    ++p;
    *p++ = (GetSurfaceAttribute(picture, kProcessAttrAlignedPitch) & 0xFFFF) + kPicturePitchTag;
    // The second packet starts here, and the graphic's reference names it instead of the start of
    // the reservation.
    uint32_t* const blend = p;
    *p++ = ENGINE2D_BRACKET_HEADER;
    *p++ = 0;
    *p++ = kBlendCommand;
    *p++ = ((static_cast<uint32_t>(b.top) << 16) & 0x0FFFFFFF) | (static_cast<uint32_t>(b.left) & 0xFFF);
    *p++ = (gw & 0xFFF) | ((gh & 0xFFF) << 16);
    *p++ = (gh & 0x3FFFFFFF) | kBlendRowsFlag;
    // The graphic has one byte per pixel, so the left edge adds directly: top 2, left 8 and stride
    // 720 give 1448. The low two bits of the resulting address make room for the memory kind.
    const uint32_t offset = static_cast<uint32_t>(g.top) * stride + static_cast<uint32_t>(g.left);
    *p = ((GetSurfaceAttribute(graphic, SURFACE_ATTR_ADDRESS) + offset) & ~3u) |
         GraphicKind(GetSurfaceAttribute(graphic, video_blit::kAttrPool));
    const bool graphicRef = Reference(hal, graphic, offset, PATCH_KEEP_LOW2_LAST, blend, p);
    // The next word carries stride and width in units of four bytes: a stride of 720 puts 180
    // above bit 11, and a width of 720 puts 180 in the low 12 bits.
    ++p;
    *p++ = ((stride << 10) & ~0xFFFu) | ((gw >> 2) & 0xFFF);
    *p++ = ENGINE2D_BRACKET_HEADER;
    const HW_GPU_INFO* gpu = hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
    *p++ = gpu ? gpu->Saved1D24 : 0;
    // If either reference failed, zero words are committed: the reservation is closed without a
    // packet whose address has no allocation behind it.
    const uint32_t count = pictureRef && graphicRef ? static_cast<uint32_t>(p - start) : 0;
    CmdBufCommit(hal, &count);
    return count != 0;
}

} // namespace

uint32_t ExecuteDecodeCopyPass(HAL_CONTEXT* hal, void* argument) {
    auto* r = static_cast<SUBSTREAM_BLEND_RECORD*>(argument);
    if (!hal || !r || !r->Graphic || !r->Picture || !r->Destination || !r->GraphicSource || !r->GraphicDestination ||
        !r->PictureSource || !r->PictureDestination)
        return VIDEO_BAD_ARGUMENT;
    // 1. Every rectangle within its surface.
    const RECT ps = video_blit::ClipTo(*r->PictureSource, r->Picture);
    const RECT pd = video_blit::ClipTo(*r->PictureDestination, r->Destination);
    const RECT gd = video_blit::ClipTo(*r->GraphicDestination, r->Destination);
    const RECT gs = video_blit::ClipTo(*r->GraphicSource, r->Graphic);
    // 2. Only blends do work; a Tz40 destination takes the picture's layout and is read as YUY2.
    if (r->Kind != SUBSTREAM_KIND_BLEND)
        return VIDEO_OK;
    HAL_SURFACE* dst = r->Destination;
    HAL_SURFACE* picture = r->Picture;
    // Remembered now, because the format is changed below and the end of the pass must know to
    // change it back.
    const bool switched = video_blit::Format(dst) == SURFACE_FORMAT_TZ40;
    if (switched) {
        dst->Width = picture->Width;
        dst->Height = picture->Height;
        dst->Pitch = picture->Pitch;
        dst->AlignedPitch = picture->AlignedPitch;
        dst->TilesAcross = picture->TilesAcross;
        dst->TilesDown = picture->TilesDown;
        dst->AlignedWidth = picture->AlignedWidth;
        dst->AlignedHeight = picture->AlignedHeight;
        SetSurfaceFormat(dst, SURFACE_FORMAT_YUY2);
    }
    // Captures by reference, so it copies whatever the picture variable names when it is called;
    // the palettised path calls it before redirecting that variable.
    auto copyPicture = [&] {
        video_blit::VideoBlit b;
        b.source = picture;
        b.sourceRect = ps;
        b.target = dst;
        b.targetRect = pd;
        video_blit::RunBlit(hal, b);
    };
    if (video_blit::Format(r->Graphic) == SURFACE_FORMAT_AYUV) {
        // 3. An AYUV graphic blends in the engine's blit.
        video_blit::VideoBlit blend;
        blend.source = r->Graphic;
        blend.sourceRect = gs;
        blend.target = dst;
        blend.targetRect = gd;
        blend.flags = BLT_FLAG_SUBSTREAM_BLEND;
        // If the picture is the destination, it is already in place. Otherwise it has to get there
        // with the blend or before it.
        if (dst != picture) {
            // A blit carries one source and one target rectangle, so the picture can join as a
            // second source only when its rectangles equal the graphic's.
            if (video_blit::SameRect(gs, ps) && video_blit::SameRect(gd, pd)) {
                blend.more[0] = picture;
            } else {
                copyPicture();
            }
        }
        video_blit::RunBlit(hal, blend);
    } else if (!video_blit::Empty(gs) && !video_blit::Empty(gd)) {
        // 4. A palettised sub-picture: the picture, its palette and the blend command.
        if (video_blit::Format(picture) == SURFACE_FORMAT_TZ40) {
            // WriteBlend draws into the picture it is given, so a Tz40 picture is first copied to
            // the destination, which then takes its place.
            copyPicture();
            picture = dst;
        }
        // The palette is committed ahead of the blend that uses it. If there is no room for it,
        // the blend is left out too.
        uint32_t* at = Reserve(hal, kPaletteWords);
        if (at) {
            WritePalette(at, r->Palette);
            const uint32_t count = kPaletteWords;
            CmdBufCommit(hal, &count);
            // A stride of 0 in the record means that the graphic surface's own aligned pitch
            // applies.
            const uint32_t stride =
                r->GraphicStride ? r->GraphicStride : GetSurfaceAttribute(r->Graphic, kProcessAttrAlignedPitch);
            WriteBlend(hal, picture, r->Graphic, stride, gs, gd);
        }
    }
    // 5. The destination returns to Tz40, marked as a decoded picture.
    if (switched) {
        // Only the format is turned back; the size and pitch taken from the picture stay with the
        // destination.
        SetSurfaceFormat(dst, SURFACE_FORMAT_TZ40);
        if (uint32_t* state = video_blit::VideoState(dst))
            *state |= video_blit::kStateDecodeTarget;
        dst->Flags2 &= ~video_blit::kFlags2DecodeWritten;
    }
    return VIDEO_OK;
}

// ---- colour enhancement and present

uint32_t ColorEnhanceBlit(HAL_CONTEXT* hal, void* argument) {
    auto* q = static_cast<COLOR_ENHANCE_BLIT_REQUEST*>(argument);
    if (!hal || !q || !hal->Settings)
        return VIDEO_BAD_ARGUMENT;
    // Written with positive comparisons, so a NaN fails both and the request is refused.
    auto inside = [](float v, float lo, float hi) { return v >= lo && v <= hi; };
    if (!inside(q->Brightness, -200.0f, 200.0f) || !inside(q->Contrast, 0.0f, 2.0f) ||
        !inside(q->Hue, -180.0f, 180.0f) || !inside(q->Saturation, 0.0f, 2.0f))
        return VIDEO_BAD_ARGUMENT;
    uint32_t* settings = hal->Settings;
    // The colour word and mode reach the blit through the shared settings. Both are saved here and
    // put back below, so no return may be added in between.
    const uint32_t savedColor = settings[DS_VKTDW_TinzelColor];
    const uint32_t savedMode = settings[DS_VKTDW_TinzelMode];
    settings[DS_VKTDW_TinzelColor] = ColorEnhanceWord(q->Brightness, q->Contrast, q->Hue, q->Saturation);
    settings[DS_VKTDW_TinzelMode] = savedMode | BLT_FLAG2_TONAL;
    // A request lacking a surface or a rectangle does no blit but still answers success.
    if (q->Source && q->Destination && q->SourceRect && q->DestinationRect) {
        video_blit::VideoBlit b;
        b.source = q->Source;
        b.sourceRect = *q->SourceRect;
        b.target = q->Destination;
        b.targetRect = *q->DestinationRect;
        b.flags = BLT_FLAG_COLOR_ENHANCE_COPY;
        video_blit::RunBlit(hal, b); // what the blit answers does not change the result
        q->Destination->Bits &= ~SURFACE_BITS_VIDEO_FORMAT;
    }
    settings[DS_VKTDW_TinzelColor] = savedColor;
    settings[DS_VKTDW_TinzelMode] = savedMode;
    return VIDEO_OK;
}

uint32_t PrepareVideoResource(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE** present) {
    VIDEO_MIXER_STATE* mixer = ProcessMixerOf(hal);
    // The first mixer surface must already exist; it is not created here.
    if (!surface || !present || !mixer || !mixer->Mixers[0])
        return VIDEO_BAD_ARGUMENT;
    HAL_SURFACE* x = mixer->Mixers[0];
    {
        // The inner block ends the view before the result is handed out.
        video_blit::Yuy2View view(surface);
        video_blit::VideoBlit b;
        b.source = surface;
        b.sourceRect = video_blit::WholeRect(surface);
        b.target = x;
        // Source and target rectangles are equal, so the picture is copied unscaled to the same
        // position.
        b.targetRect = b.sourceRect;
        video_blit::RunBlit(hal, b);
    }
    *present = x;
    // The surface handed out still belongs to the mixer state, so the caller must not release it,
    // and the next call draws over it.
    return VIDEO_OK;
}
