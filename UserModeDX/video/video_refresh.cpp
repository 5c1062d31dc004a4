// The refresh of a video surface after it was written: a plain copy into the destination, or, when the
// colour-enhancement mode asks for it, an edge-keeping eight-phase filter run as blits (rows, then columns)
// through two work surfaces. A destination of the private planar format Tz40 is refreshed through its YUY2
// clone, the picture that display and overlay read. Without a source the refresh takes the current decode
// picture of the context.
#include <algorithm>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

constexpr uint32_t kAttrVideoState = 0x40;
constexpr uint32_t kRefreshAttrWidth = 6;
constexpr uint32_t kRefreshAttrHeight = 7;
constexpr uint32_t kRefreshAttrFormat = 35;
constexpr uint32_t kRefreshAttrPool = 54;

// The first word of a surface's video state block.
constexpr uint32_t kVideoStateDecodeTarget = 0x8; // bit 3: written by the decoder's copy
constexpr uint32_t kVideoStateRefreshed = 0x4000; // the refresh has made the picture readable
constexpr uint32_t kVideoStateDeblocked = 0x8000; // the decoder deblocked the picture
constexpr uint8_t kPictureDeblockedInLoop = 0x20; // bPicDeblocked: deblocking came with the picture

// The filter runs for exactly these colour-enhancement modes (both together do not filter).
constexpr uint32_t kModeFilterA = 256;
constexpr uint32_t kModeFilterB = 512;
constexpr uint32_t kLevels = 8;
constexpr uint32_t kEdge = 4;   // rows and columns at each edge that the passes leave as they are
constexpr uint32_t kPhases = 8; // rows or columns filtered per pass, one per phase
constexpr uint32_t kPhaseMask = 7;

// Strengths by source width: below 200, 200 to 699, 700 and wider; indexed by the level.
constexpr uint32_t kNarrowWidth = 200;
constexpr uint32_t kWideWidth = 700;
constexpr uint8_t kStrengths[3][kLevels] = {
    {0, 2, 4, 8, 12, 16, 32, 255},
    {0, 2, 8, 12, 16, 24, 32, 255},
    {0, 4, 8, 12, 16, 24, 48, 255},
};

// The YUY2 clone of a Tz40 surface: 64-pixel aligned, two bytes per pixel, 64 x 64 tiles.
constexpr uint32_t kCloneAlign = 64;
constexpr uint32_t kCloneBytesPerPixel = 2;

// The line buffer that nothing calls yet.
constexpr uint32_t kLineBufferWidth = 1024;
constexpr uint32_t kLineBufferFormat = 0x4F02;
constexpr uint32_t kLineBufferKind = 0x800;

uint32_t* VideoState(HAL_SURFACE* surface) {
    return surface ? static_cast<uint32_t*>(GetSurfaceAttributePtr(surface, kAttrVideoState)) : nullptr;
}

void SetVideoStateBits(HAL_SURFACE* surface, uint32_t bits) {
    if (uint32_t* state = VideoState(surface))
        *state |= bits;
}

uint32_t RefreshSetting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal->Settings ? hal->Settings[index] : 0;
}

bool DecodeKindMarksPictures(const VIDEO_CONTEXT* video) {
    return video && (video->DecodeKind == VIDEO_KIND_WMV9_B || video->DecodeKind == VIDEO_KIND_VC1_B);
}

const DXVA_PictureParameters* RefreshPicture(const VIDEO_CONTEXT* video) {
    return reinterpret_cast<const DXVA_PictureParameters*>(video->PictureParameters);
}

// The decode target of an index the application gave, or null when the index is outside the array or names
// no surface.
HAL_SURFACE* DecodeTarget(const VIDEO_CONTEXT* video, uint32_t index) {
    const DXVA_BUFFER_SLOT& slot = video->BufferSlots[DXVA_BUFFER_TARGET];
    if (!slot.Surfaces || index >= VideoSlotArrayLength(DXVA_BUFFER_TARGET))
        return nullptr;
    return slot.Surfaces[index];
}

bool Holds(HAL_SURFACE* surface, uint32_t width, uint32_t height) {
    return GetSurfaceAttribute(surface, kRefreshAttrWidth) >= width &&
           GetSurfaceAttribute(surface, kRefreshAttrHeight) >= height;
}

uint32_t Copy(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target, const RECT& rect, uint32_t second = 0) {
    uint32_t flags[BLT_FLAGS_WORDS] = {};
    flags[BLT_FLAGS_MAIN] = BLT_FLAG_GENERAL_COPY;
    flags[BLT_FLAGS_SECOND] = second;
    BLT_REQUEST r{};
    r.Source = source;
    r.SourceRect = &rect;
    r.Target = target;
    r.TargetRect = &rect;
    r.Flags = flags;
    return HalBlt(hal, &r);
}

// One filter pass: a blit per phase over the lines kEdge to kEdge + 7, each with its phase, strength and line.
uint32_t RunEnhancePass(HAL_CONTEXT* hal, const VIDEO_ENHANCE_PASS_REQUEST* q, bool vertical) {
    if (!q)
        return VIDEO_BAD_ARGUMENT;
    const uint32_t phaseStart = vertical ? q->VerticalPhaseStart : q->HorizontalPhaseStart;
    const uint32_t strength = vertical ? q->VerticalStrength : q->HorizontalStrength;
    for (uint32_t i = kEdge; i < kEdge + kPhases; ++i) {
        const int32_t line = static_cast<int32_t>(i);
        const RECT rect = vertical ? RECT{0, line, static_cast<int32_t>(q->Width), line + 1}
                                   : RECT{line, 0, line + 1, static_cast<int32_t>(q->Height)};
        uint32_t flags[BLT_FLAGS_WORDS] = {};
        flags[BLT_FLAGS_MAIN] = BLT_FLAG_EIGHT_PHASE_FILTER | BLT_FLAG_GENERAL_COPY;
        BLT_REQUEST r{};
        r.Source = q->Source;
        r.SourceRect = &rect;
        r.Target = q->Target;
        r.TargetRect = &rect;
        r.Flags = flags;
        r.FilterPhase = (phaseStart + i - kEdge) & kPhaseMask;
        r.FilterStrength = strength;
        r.FilterLine = i;
        HalBlt(hal, &r);
    }
    return VIDEO_OK;
}

// Turns a fresh clone of a Tz40 surface into the YUY2 picture of the refreshed size.
void MakeYuy2Clone(HAL_SURFACE* clone, uint32_t width, uint32_t height) {
    const uint32_t alignedWidth = (width + kCloneAlign - 1) & ~(kCloneAlign - 1);
    const uint32_t alignedHeight = (height + kCloneAlign - 1) & ~(kCloneAlign - 1);
    clone->PixelFormat.FourCC = D3DFMT_YUY2_FOURCC;
    clone->Format = SURFACE_FORMAT_YUY2;
    clone->AlignedWidth = alignedWidth;
    clone->Pitch = clone->AlignedPitch = alignedWidth * kCloneBytesPerPixel;
    clone->TilesAcross = alignedWidth / kCloneAlign;
    clone->AlignedHeight = alignedHeight;
    clone->TilesDown = alignedHeight / kCloneAlign;
}

// The surface the refresh writes: a Tz40 destination's YUY2 clone (made on first use and marked pending), else
// the destination itself, whose clone (if any) is no longer pending. Null when a clone cannot be made.
HAL_SURFACE* RefreshTarget(HAL_CONTEXT* hal, HAL_SURFACE* destination, uint32_t width, uint32_t height) {
    if (GetSurfaceAttribute(destination, kRefreshAttrFormat) != SURFACE_FORMAT_TZ40) {
        if (HasSurfaceClone(hal, destination))
            ClearSurfaceClonePending(hal, destination);
        return destination;
    }
    HAL_SURFACE* clone = destination->Clone;
    if (!clone) {
        if (CloneHalSurface(hal, destination, &clone) != 0 || !clone)
            return nullptr;
        MakeYuy2Clone(clone, width, height);
    }
    SetSurfaceClonePending(hal, destination);
    return clone;
}

// The null-source refresh of a WMV9 or VC-1 picture: the decoded picture is copied into the deblocked one seen
// as YUY2, which is then marked refreshed.
void CopyDecodedPicture(HAL_CONTEXT* hal, const VIDEO_CONTEXT* video, HAL_SURFACE* source, HAL_SURFACE* destination,
                        uint32_t width, uint32_t height) {
    SetVideoStateBits(destination, kVideoStateDecodeTarget);
    SetSurfaceFormat(destination, SURFACE_FORMAT_YUY2);
    const uint32_t* sourceState = VideoState(source);
    const bool inLoop = (RefreshPicture(video)->bPicDeblocked & kPictureDeblockedInLoop) != 0 && sourceState &&
                        (*sourceState & kVideoStateDeblocked) != 0;
    const RECT whole{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    Copy(hal, source, destination, whole, inLoop ? BLT_FLAG_GENERAL_COPY : 0);
    SetSurfaceFormat(destination, SURFACE_FORMAT_TZ40);
    SetVideoStateBits(destination, kVideoStateRefreshed);
}

} // namespace

uint32_t EnhanceStrength(uint32_t width, uint32_t level) {
    const uint32_t widthClass = width < kNarrowWidth ? 0 : width < kWideWidth ? 1 : 2;
    return kStrengths[widthClass][std::min(level, kLevels - 1)];
}

uint32_t CreateRefreshWorkSurface(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE** out) {
    if (!out)
        return VIDEO_BAD_ARGUMENT;
    *out = nullptr;
    if (!source)
        return VIDEO_BAD_ARGUMENT;
    const uint32_t format = GetSurfaceAttribute(source, kRefreshAttrFormat);
    const bool video = format == SURFACE_FORMAT_TZ40 || format == SURFACE_FORMAT_YUY2 || format == SURFACE_FORMAT_FLIP;
    HAL_SURFACE* made = nullptr;
    SURFACE_PIXEL_FORMAT pixelFormat{};
    pixelFormat.Size = SURFACE_PIXEL_FORMAT_BYTES;
    SURFACE_CREATE_INFO info{};
    info.Pool = GetSurfaceAttribute(source, kRefreshAttrPool);
    info.Width = GetSurfaceAttribute(source, kRefreshAttrWidth);
    info.Height = GetSurfaceAttribute(source, kRefreshAttrHeight);
    info.Depth = 1;
    info.MipLevels = 1;
    info.Format = video ? SURFACE_FORMAT_F8271 : SURFACE_FORMAT_A8R8G8B8;
    pixelFormat.BitCount = (info.Format >> 8) & 0xFF;
    info.PixelFormat = &pixelFormat;
    info.ppSurface = &made;
    if (CreateHalResource(hal, &info) != 0 || !made)
        return VIDEO_NO_MEMORY;
    *out = made;
    return VIDEO_OK;
}

uint32_t RunVerticalEnhancePass(HAL_CONTEXT* hal, void* request) {
    return RunEnhancePass(hal, static_cast<const VIDEO_ENHANCE_PASS_REQUEST*>(request), true);
}

uint32_t RunHorizontalEnhancePass(HAL_CONTEXT* hal, void* request) {
    return RunEnhancePass(hal, static_cast<const VIDEO_ENHANCE_PASS_REQUEST*>(request), false);
}

uint32_t RefreshVideoSurface(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* destination) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!hal)
        return VIDEO_BAD_ARGUMENT;
    uint32_t width = 0, height = 0;
    if (!source) {
        // The current decode picture: its indexes and size come from the application.
        if (!video)
            return VIDEO_BAD_ARGUMENT;
        const DXVA_PictureParameters* p = RefreshPicture(video);
        source = DecodeTarget(video, p->wDecodedPictureIndex);
        destination = DecodeTarget(video, p->wDeblockedPictureIndex);
        width = (p->bBlockWidthMinus1 + 1u) * (p->wPicWidthInMBminus1 + 1u) * 2;
        height = (p->bBlockHeightMinus1 + 1u) * (p->wPicHeightInMBminus1 + 1u) * 2;
        if (!source || !destination || !Holds(source, width, height) || !Holds(destination, width, height))
            return VIDEO_BAD_ARGUMENT;
        if (DecodeKindMarksPictures(video)) {
            CopyDecodedPicture(hal, video, source, destination, width, height);
            return VIDEO_OK;
        }
    } else {
        width = GetSurfaceAttribute(source, kRefreshAttrWidth);
        height = GetSurfaceAttribute(source, kRefreshAttrHeight);
    }
    if (!destination)
        return VIDEO_BAD_ARGUMENT;

    const uint32_t mode = RefreshSetting(hal, DS_VKTDW_TinzelMode);
    HAL_SURFACE* w1 = nullptr;
    HAL_SURFACE* w2 = nullptr;
    CreateRefreshWorkSurface(hal, source, &w1);
    CreateRefreshWorkSurface(hal, source, &w2);
    // Without both work surfaces the filter cannot run; the picture is then copied as it is.
    const bool filter = (mode == kModeFilterA || mode == kModeFilterB) && w1 && w2;

    uint32_t result = VIDEO_OK;
    HAL_SURFACE* target = RefreshTarget(hal, destination, width, height);
    if (!target) {
        result = VIDEO_NO_MEMORY;
    } else if (!filter) {
        Copy(hal, source, target, RECT{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)});
    } else {
        const uint32_t t = EnhanceStrength(width, RefreshSetting(hal, DS_VKTDW_TinzelLevel));
        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        const int32_t edge = static_cast<int32_t>(kEdge);
        // The edge rows stay unfiltered; the vertical pass writes the rows between them.
        Copy(hal, source, w1, RECT{0, 0, w, edge});
        Copy(hal, source, w1, RECT{0, std::max<int32_t>(h - edge, 0), w, h});
        VIDEO_ENHANCE_PASS_REQUEST pass{source, w1, t, t, 0, 0, width, height};
        RunVerticalEnhancePass(hal, &pass);
        // The same over columns, from the vertically filtered picture.
        Copy(hal, w1, w2, RECT{0, 0, edge, h});
        Copy(hal, w1, w2, RECT{std::max<int32_t>(w - edge, 0), 0, w, h});
        pass.Source = w1;
        pass.Target = w2;
        RunHorizontalEnhancePass(hal, &pass);
        Copy(hal, w2, target, RECT{0, 0, w, h});
    }
    for (HAL_SURFACE* work : {w1, w2}) {
        if (!work)
            continue;
        RESOURCE_RELEASE_REQUEST release{work, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
        DestroyHalResource(hal, &release);
    }
    if (DecodeKindMarksPictures(video))
        SetVideoStateBits(DecodeTarget(video, RefreshPicture(video)->wDeblockedPictureIndex), kVideoStateRefreshed);
    return result;
}

uint32_t CreateVideoLineBuffer(HAL_CONTEXT* hal, HAL_SURFACE** out) {
    if (!out)
        return VIDEO_BAD_ARGUMENT;
    *out = nullptr;
    HAL_SURFACE* made = nullptr;
    SURFACE_PIXEL_FORMAT pixelFormat{};
    pixelFormat.Size = SURFACE_PIXEL_FORMAT_BYTES;
    pixelFormat.BitCount = (kLineBufferFormat >> 8) & 0xFF;
    SURFACE_CREATE_INFO info{};
    info.Pool = SURFACE_POOL_LOCAL;
    info.Width = kLineBufferWidth;
    info.Height = 1;
    info.Depth = 1;
    info.MipLevels = 1;
    info.Format = kLineBufferFormat;
    info.PixelFormat = &pixelFormat;
    info.KindFlags = kLineBufferKind;
    info.ppSurface = &made;
    if (CreateHalResource(hal, &info) != 0 || !made)
        return VIDEO_NO_MEMORY;
    *out = made;
    return VIDEO_OK;
}

uint32_t DestroyVideoSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return VIDEO_BAD_ARGUMENT;
    RESOURCE_RELEASE_REQUEST release{surface, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    return DestroyHalResource(hal, &release);
}
