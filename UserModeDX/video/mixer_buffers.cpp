// The video module's own surfaces: two mixer surfaces, the ring of up to four intermediate surfaces that source
// preparation fills and the overlay scans out, and per overlay unit a ring of narrow margin buffers. Users are
// counted separately for the mixers and the ring; a request that does not fit replaces the set with a larger one.
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

// Turns a buffer request into counted shared surfaces held in the VIDEO_MIXER_STATE of the
// context. A create call copies the request into a PoolRequest, serves the mixer pair first and
// goes on to the ring only for overlay requests. Each step either joins the present set or builds
// a full new one in local variables and swaps it in after that succeeded, so a failed step leaves
// its old set in place. A free call lowers the counts and releases a set whose count stands at 0,
// which is why a free needs the same Overlay choice as its create.
constexpr uint32_t kKindTiled = 0x2;
constexpr uint32_t kKindOverlayTiled = 0x12;
constexpr uint32_t kCapabilityAgpMixers = 0x4000000; // bit 26: mixer surfaces may lie in AGP memory
constexpr uint32_t kNoMarginPath = 0x10;             // capability block byte 100 (word 25, bit 4)
constexpr uint32_t kAttrWidth = 6;
constexpr uint32_t kAttrHeight = 7;
constexpr uint32_t kAttrRotation = 23;
constexpr uint32_t kMixerSurfaces = 2;
constexpr uint32_t kMinimumRing = 2;

// The pixel-format block of the pool's surfaces: bits per pixel and the channel masks.
SURFACE_PIXEL_FORMAT MixerPixelFormat(uint32_t format) {
    SURFACE_PIXEL_FORMAT pf{};
    pf.Size = SURFACE_PIXEL_FORMAT_BYTES;
    // The second byte of the format code is the pixel size: a code with 0x10 there gives 16 bits.
    // MarginSize relies on this value later.
    pf.BitCount = (format >> 8) & 0xFF;
    switch (format) {
        case SURFACE_FORMAT_R5G6B5:
        case SURFACE_FORMAT_YUY2:
        case SURFACE_FORMAT_F4136:
        case SURFACE_FORMAT_FLIP:
            pf.Masks[0] = 0xF800;
            pf.Masks[1] = 0x7E0;
            pf.Masks[2] = 0x1F;
            pf.Masks[3] = 0xFFFF0000;
            break;
        case SURFACE_FORMAT_X1R5G5B5:
            pf.Masks[0] = 0x7C00;
            pf.Masks[1] = 0x3E0;
            pf.Masks[2] = 0x1F;
            pf.Masks[3] = 0xFFFF0000;
            break;
        default:
            pf.Masks[0] = 0xFF;
            pf.Masks[1] = 0xFF00;
            pf.Masks[2] = 0xFF0000;
            pf.Masks[3] = 0xFF000000;
            break;
    }
    return pf;
}

struct PoolRequest {
    uint32_t width, height, format, rotation;
    SURFACE_PIXEL_FORMAT pixelFormat;
};

void Release(HAL_CONTEXT* hal, HAL_SURFACE*& surface) {
    // The pointer is taken by reference and nulled below, so releasing a slot twice or releasing
    // one that was never filled does nothing. The cleanup loops depend on that.
    if (!surface)
        return;
    RESOURCE_RELEASE_REQUEST release{surface, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &release);
    surface = nullptr;
}

// One surface of the pool, or null with nothing left behind.
HAL_SURFACE* MakeSurface(HAL_CONTEXT* hal, const PoolRequest& r, uint32_t pool, uint32_t width, uint32_t height,
                         uint32_t kind, bool setRotation) {
    HAL_SURFACE* made = nullptr;
    SURFACE_CREATE_INFO info{};
    info.Pool = pool;
    info.Width = width;
    info.Height = height;
    info.Depth = 1;
    info.MipLevels = 1;
    info.Format = r.format;
    info.PixelFormat = &r.pixelFormat;
    info.KindFlags = kind;
    info.ppSurface = &made;
    // A zero status with no surface counts as failure too, and a surface that came back with an
    // error status is released here.
    if (CreateHalResource(hal, &info) != 0 || !made) {
        Release(hal, made);
        return nullptr;
    }
    if (setRotation)
        SetSurfaceAttribute(made, kAttrRotation, r.rotation);
    return made;
}

// Both extents must be at least as large as asked: a 720x576 surface fits 720x480 but not
// 1280x480. A null surface never fits, which forces a new set.
bool Fits(HAL_SURFACE* surface, const PoolRequest& r) {
    return surface && GetSurfaceAttribute(surface, kAttrWidth) >= r.width &&
           GetSurfaceAttribute(surface, kAttrHeight) >= r.height;
}

bool HasMarginPath(const HAL_CONTEXT* hal) {
    // The path counts as present when there is no limits block; only a set bit 4 in the capability
    // word rules it out.
    return !(hal->EngineLimits && (hal->EngineLimits[HW_LIMIT_CAPS] & kNoMarginPath));
}

// The margin buffer's size: two tile widths of the format beside a column, or above a row for quarter turns.
void MarginSize(HAL_CONTEXT* hal, const PoolRequest& r, uint32_t* width, uint32_t* height) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    // A view index out of range reads overlay source 0 instead of running past the array.
    const uint32_t source = hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
    // The source's own tile format takes precedence; the table of the GPU serves when the source
    // has none.
    const uint32_t* tiles =
        gpu ? (gpu->OverlaySource[source].TileFormat ? gpu->OverlaySource[source].TileFormat : gpu->TileTable)
            : nullptr;
    const uint32_t bpp = r.pixelFormat.BitCount;
    const uint32_t byteClass = bpp / 8;
    // The tile widths are indexed by bytes per pixel, so the class is checked against the table's
    // limit first. No table or an unlisted class gives 0, and CreateRing then makes no margins.
    const uint32_t rowBytes =
        tiles && byteClass < HW_TILE_BYTES_PER_PIXEL_MAX ? tiles[HW_TILE_WIDTH_BYTES + byteClass] : 0;
    // Converts the row from bytes to pixels: 256 bytes at 16 bits per pixel are 256 * 8 / 16 = 128
    // pixels, so the margin is 256 pixels across. The test keeps a zero pixel size from dividing.
    const uint32_t a = bpp ? rowBytes * 8 / bpp : 0;
    const bool quarter = r.rotation == 16 || r.rotation == 19;
    *width = quarter ? r.width : 2 * a;
    *height = quarter ? 2 * a : r.height;
}

void ReleaseRing(HAL_CONTEXT* hal, VIDEO_MIXER_STATE& m) {
    // The margin slots may be null when the ring was built without margins; Release skips them.
    // RingUsers is left to the caller.
    for (uint32_t i = 0; i < m.RingCount && i < VIDEO_RING_ENTRIES; ++i) {
        Release(hal, m.Ring[i]);
        Release(hal, m.MarginRing[0][i]);
        Release(hal, m.MarginRing[1][i]);
    }
    m.RingCount = 0;
}

uint32_t CreateMixers(HAL_CONTEXT* hal, VIDEO_MIXER_STATE& m, const PoolRequest& r) {
    // Only the first mixer is measured because both are created with the same extents.
    if (m.MixerUsers != 0 && Fits(m.Mixers[0], r)) {
        ++m.MixerUsers;
        return VIDEO_OK;
    }
    uint32_t pool = SURFACE_POOL_LOCAL;
    bool fallback = false;
    // Without the capability both mixers must come from local memory. With it, the first setting
    // forces AGP outright, and otherwise AGP is the second choice unless the other setting insists
    // on local memory. Missing settings allow the fallback.
    if (VideoCapabilityWord(hal) & kCapabilityAgpMixers) {
        const uint32_t* settings = hal->Settings;
        if (settings && settings[DS_VKTDW_ForceAGPMixerBufrer] != 0)
            pool = SURFACE_POOL_NONLOCAL;
        else
            fallback = !settings || settings[DS_VKTDW_ForceLocalMixerBuffer] == 0;
    }
    HAL_SURFACE* made[kMixerSurfaces] = {};
    for (uint32_t i = 0; i < kMixerSurfaces; ++i) {
        made[i] = MakeSurface(hal, r, pool, r.width, r.height, kKindTiled, false);
        // If the first mixer falls back, the changed pool sends the second straight to AGP. If
        // only the second fails locally, the pair ends up with one surface in each pool.
        if (!made[i] && fallback && pool == SURFACE_POOL_LOCAL) {
            made[i] = MakeSurface(hal, r, SURFACE_POOL_NONLOCAL, r.width, r.height, kKindTiled, false);
            if (made[i])
                pool = SURFACE_POOL_NONLOCAL; // the other one goes to AGP as well
        }
        if (!made[i]) {
            for (HAL_SURFACE*& s : made)
                Release(hal, s);
            return VIDEO_NO_MEMORY;
        }
    }
    // The old pair goes only now that both new surfaces exist. Its users stay counted, so the
    // count grows by one instead of restarting.
    if (m.MixerUsers != 0) {
        Release(hal, m.Mixers[0]);
        Release(hal, m.Mixers[1]);
    }
    m.Mixers[0] = made[0];
    m.Mixers[1] = made[1];
    m.MixerCount = kMixerSurfaces;
    ++m.MixerUsers;
    return VIDEO_OK;
}

uint32_t CreateRing(HAL_CONTEXT* hal, VIDEO_MIXER_STATE& m, const PoolRequest& r) {
    if (m.RingUsers != 0 && Fits(m.Ring[0], r)) {
        ++m.RingUsers;
        return VIDEO_OK;
    }
    uint32_t marginWidth = 0, marginHeight = 0;
    if (HasMarginPath(hal))
        MarginSize(hal, r, &marginWidth, &marginHeight);
    // A tile-format record without a row width for the format sizes no margin: the entries then come alone
    // rather than the whole ring failing on surfaces of no extent.
    const bool margins = marginWidth != 0 && marginHeight != 0;
    // All slots start as null, so unused ones can be released or copied without a separate check.
    HAL_SURFACE* ring[VIDEO_RING_ENTRIES] = {};
    HAL_SURFACE* margin[2][VIDEO_RING_ENTRIES] = {};
    uint32_t made = 0;
    for (; made < VIDEO_RING_ENTRIES; ++made) {
        ring[made] = MakeSurface(hal, r, SURFACE_POOL_LOCAL, r.width, r.height, kKindOverlayTiled, true);
        bool complete = ring[made] != nullptr;
        for (uint32_t unit = 0; complete && margins && unit < 2; ++unit) {
            margin[unit][made] =
                MakeSurface(hal, r, SURFACE_POOL_LOCAL, marginWidth, marginHeight, kKindOverlayTiled, true);
            complete = margin[unit][made] != nullptr;
        }
        // An entry counts only with all its parts. If a margin of the third entry fails, that
        // entry is dropped, made stays 2 and the two complete ones form the ring.
        if (!complete) {
            Release(hal, ring[made]);
            Release(hal, margin[0][made]);
            Release(hal, margin[1][made]);
            break;
        }
    }
    if (made < kMinimumRing) {
        for (uint32_t i = 0; i < made; ++i) {
            Release(hal, ring[i]);
            Release(hal, margin[0][i]);
            Release(hal, margin[1][i]);
        }
        return VIDEO_NO_MEMORY;
    }
    // ReleaseRing walks the old RingCount and zeroes it, so it has to run before the new pointers
    // and the new count are stored.
    if (m.RingUsers != 0)
        ReleaseRing(hal, m);
    // Copies all slots, not just the made ones, so that entries past the new count become null.
    for (uint32_t i = 0; i < VIDEO_RING_ENTRIES; ++i) {
        m.Ring[i] = ring[i];
        m.MarginRing[0][i] = margin[0][i];
        m.MarginRing[1][i] = margin[1][i];
    }
    m.MarginRingIndex[0] = m.MarginRingIndex[1] = 0;
    ++m.RingUsers;
    m.RingCount = made;
    m.RingIndex = 0;
    return VIDEO_OK;
}

VIDEO_MIXER_STATE* MixerOf(HAL_CONTEXT* hal) {
    return hal && hal->VideoContext ? hal->VideoContext->MixerState : nullptr;
}

} // namespace

uint32_t CreateVideoMixerBuffers(HAL_CONTEXT* hal, void* request) {
    const auto* q = static_cast<const MIXER_BUFFER_REQUEST*>(request);
    VIDEO_MIXER_STATE* m = MixerOf(hal);
    if (!q || !m)
        return VIDEO_BAD_ARGUMENT;
    PoolRequest r{};
    r.width = q->Width;
    r.height = q->Height;
    // These two formats are replaced before the pixel format is derived, so the masks, the bit
    // count and the surfaces all follow YUY2.
    r.format = q->Format == SURFACE_FORMAT_TZ40 || q->Format == SURFACE_FORMAT_UYVY ? SURFACE_FORMAT_YUY2 : q->Format;
    // The request's Last member carries the rotation: MarginSize tests it for quarter turns and
    // ring and margin surfaces get it as an attribute.
    r.rotation = q->Last;
    r.pixelFormat = MixerPixelFormat(r.format);
    const uint32_t mixers = CreateMixers(hal, *m, r);
    if (mixers != VIDEO_OK || q->Overlay == 0)
        return mixers;
    return CreateRing(hal, *m, r);
}

uint32_t FreeVideoMixerBuffers(HAL_CONTEXT* hal, void* request) {
    const auto* q = static_cast<const MIXER_BUFFER_REQUEST*>(request);
    VIDEO_MIXER_STATE* m = MixerOf(hal);
    if (!q || !m)
        return VIDEO_BAD_ARGUMENT;
    FreeVideoIntermediateSurfaces(hal);
    // The counts are tested before they are lowered, so a surplus free cannot wrap them around.
    if (m->RingUsers != 0 && q->Overlay != 0)
        --m->RingUsers;
    if (m->MixerUsers != 0)
        --m->MixerUsers;
    // This also runs when no ring was ever made; with a RingCount of 0 the release loop has
    // nothing to do.
    if (m->RingUsers == 0)
        ReleaseRing(hal, *m);
    if (m->MixerUsers == 0) {
        Release(hal, m->Mixers[0]);
        Release(hal, m->Mixers[1]);
        m->MixerCount = 0;
    }
    return VIDEO_OK;
}
