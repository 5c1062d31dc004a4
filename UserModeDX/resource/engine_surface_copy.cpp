// The engine surface copy (slot 8): one rectangle from surface A to surface B by the 2D engine, with its raster
// operation, source colour key and write mask, for tiled or linear surfaces of 16 or 32 bits per pixel. Around
// the packet: the route through a temporary surface while a video decoder is open on the adapter, the processor
// copy for 8-bit targets and the CPU-blit setting, and the hierarchical-Z companions of depth surfaces.
#include <algorithm>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/command_words.h"
#include "shared/escape_records.h"
#include "shared/registers.h"

namespace {

constexpr uint32_t POOL_LOCAL_SURFACECOPY = 2;
constexpr uint32_t POOL_NONLOCAL_SURFACECOPY = 4;
constexpr uint32_t KIND_TILED_SURFACECOPY = 0x2;
constexpr uint32_t KIND_TEXTURE_SURFACECOPY = 0x20;
constexpr uint32_t KIND_SCREEN = 0x108; // primary or back buffer
constexpr uint32_t KIND_DEPTH_SURFACECOPY = 0x200;
constexpr uint32_t FORMAT_YUY2_SURFACECOPY = 4135;
constexpr uint32_t FORMAT_PACKED_422_SURFACECOPY = 4138;
constexpr uint32_t FORMAT_D24X8_SURFACECOPY = 8254;
constexpr uint32_t PIXEL_FORMAT_DEPTH = 0x400;
constexpr uint32_t ALPHA_2BIT = 0xC0000000;
constexpr uint32_t ALL_BITS = 0xFFFFFFFF;
constexpr uint32_t SCREEN_COPY_LIMIT = 8;
constexpr uint32_t HIZ_BLOCK = 128; // pixels of B per hierarchical-Z companion unit, each way

// Syncs and classes.
constexpr uint32_t SYNC_ENGINE_2D = 5;
constexpr uint32_t PIPELINE_SYNC_AFTER_2D = 2;
constexpr uint32_t CLASS_ENGINE_2D = 6;
constexpr uint32_t PACKET_DWORDS = 38;
constexpr uint32_t COMPANION_DWORDS = 10;

// Registers and packet words.
constexpr uint32_t HEADER_COPY = 0x44000348;
constexpr uint32_t HEADER_KEYED = 0x5000;
constexpr uint32_t ROP_SHIFT = 16;
constexpr uint32_t ROP_BYTE_MASK = 0xFF;
constexpr uint32_t ROP_SOURCE_COPY_SURFACECOPY = 0xCC;
constexpr uint32_t ADDRESS_NOT_LOCAL = 0x1;
constexpr uint32_t DESCRIPTOR_TILED = 4; // added to the depth code of a tiled surface
constexpr uint32_t COMPANION_DESCRIPTOR = 0x00050000;

HW_GPU_INFO* SurfaceCopyFirstGpu(HAL_CONTEXT* hal) {
    return hal->HwAdapter && hal->HwAdapter->GpuCount ? hal->HwAdapter->GpuInfo : nullptr;
}

uint32_t SurfaceCopyBpp(const HAL_SURFACE* s) {
    return (s->Format >> 8) & 0xFF;
}

bool Tiled(const HAL_SURFACE* s) {
    return (s->KindFlags & KIND_TILED_SURFACECOPY) != 0;
}

// A raster operation that reads no source: black, invert, destination unchanged, white.
bool RopUsesSource(uint32_t rop) {
    return rop != 0x00 && rop != 0x55 && rop != 0xAA && rop != 0xFF;
}

// The valid-bit mask of a surface from its pixel format (none for FourCC formats and 4138), repeated into both
// halves for 16-bit pixels when `widen` asks for it.
uint32_t ValidBits(const HAL_SURFACE* s, bool widen) {
    const SURFACE_PIXEL_FORMAT& pf = s->PixelFormat;
    if (pf.FourCC != 0 || s->Format == FORMAT_PACKED_422_SURFACECOPY)
        return ALL_BITS;
    uint32_t mask = (pf.Flags & PIXEL_FORMAT_DEPTH) ? pf.Masks[1] + pf.Masks[2]
                                                    : pf.Masks[0] + pf.Masks[1] + pf.Masks[2] + pf.Masks[3];
    if (widen && SurfaceCopyBpp(s) == 16)
        mask = (mask & 0xFFFF) | mask << 16;
    return mask;
}

uint32_t SurfaceCopyDepthCode(const HAL_SURFACE* s) {
    if (SurfaceCopyBpp(s) == 16)
        return 0;
    return s->PixelFormat.Masks[3] == ALPHA_2BIT ? 2 : 1;
}

uint32_t Descriptor(const HAL_SURFACE* s) {
    const uint32_t tiled = Tiled(s) ? DESCRIPTOR_TILED : 0;
    return (SurfaceCopyDepthCode(s) + tiled) << 16 | (Tiled(s) ? s->AlignedPitch : s->Pitch);
}

// An address word with its patch entry (class 48 for the written surface, 49 for the read one).
bool SurfaceCopyAddressWord(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t* packet, uint32_t* word, uint32_t driverId,
                            uint32_t allocationOffset) {
    *word = GetSurfaceAttribute(s, SURFACE_ATTR_ADDRESS) | (s->Pool != POOL_LOCAL_SURFACECOPY ? ADDRESS_NOT_LOCAL : 0);
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.Surface = s;
    reference.AllocationOffset = allocationOffset;
    reference.DriverId = driverId;
    reference.Packet = packet;
    reference.PatchWord = word;
    return CmdBufAddAllocation(hal, &reference) != CMDBUF_NO_INDEX;
}

uint32_t* SurfaceCopyReserve(HAL_CONTEXT* hal, uint32_t dwords, uint32_t packetClass) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{dwords, packetClass, &at, 0};
    if (CmdBufReserve(hal, &request) != 0)
        return nullptr;
    return at;
}

void SurfaceCopyCommit(HAL_CONTEXT* hal, uint32_t dwords) {
    CmdBufCommit(hal, &dwords);
}

// The copy as the packet writes it.
struct Copy {
    HAL_SURFACE* a;
    HAL_SURFACE* b;
    int32_t ax, ay, bx, by;
    uint32_t width, height;
    uint32_t rop;
    bool keyed;
    uint32_t key;
};

// One copy command (without the write-mask words) at w; the number of words written, or 0 when a patch entry is
// refused.
uint32_t SurfaceCopyWriteCopy(HAL_CONTEXT* hal, uint32_t* packet, uint32_t* w, const Copy& c, bool withSource) {
    uint32_t n = 0;
    w[n++] = HEADER_COPY | c.rop << ROP_SHIFT | (c.keyed ? HEADER_KEYED : 0);
    if (!SurfaceCopyAddressWord(hal, c.b, packet, &w[n++], PATCH_KIND_BIT0_48, HalSurfaceAllocationOffset(c.b)))
        return 0;
    w[n++] = Descriptor(c.b);
    if (!SurfaceCopyAddressWord(hal, c.a, packet, &w[n++], PATCH_KIND_BIT0_49, HalSurfaceAllocationOffset(c.a)))
        return 0;
    w[n++] = Descriptor(c.a);
    if (c.keyed)
        w[n++] = c.key;
    if (withSource)
        w[n++] = uint32_t(c.ay) << 16 | uint32_t(c.ax);
    w[n++] = uint32_t(c.by) << 16 | uint32_t(c.bx);
    w[n++] = c.height << 16 | c.width;
    return n;
}

// A rectangle with left < right and top < bottom inside width x height.
bool SurfaceCopyInside(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t width, uint32_t height) {
    return left >= 0 && top >= 0 && left < right && top < bottom && int64_t(right) <= int64_t(width) &&
           int64_t(bottom) <= int64_t(height);
}

// Step 11: the hierarchical-Z companions of a depth-to-depth copy.
uint32_t DepthStep(HAL_CONTEXT* hal, BLT_REQUEST* request, uint32_t width, uint32_t height, uint32_t result) {
    HAL_SURFACE* a = request->Source;
    HAL_SURFACE* b = request->Target;
    CONTEXT_3D* c = hal->Current3D;
    if (!(a->KindFlags & KIND_DEPTH_SURFACECOPY) || !(b->KindFlags & KIND_DEPTH_SURFACECOPY) || !b->HizCompanion ||
        !c || (c->hizStateWord & CONTEXT3D_HIZ_INVALID))
        return result;
    if (a->HizCompanion && width == b->Width && height == b->Height)
        return CopyHiZCompanion(hal, request);
    c->hizStateWord |= CONTEXT3D_HIZ_INVALID;
    MarkStateDirty(c, RSID_RENDER_TARGETS);
    return result;
}

} // namespace

uint32_t ResourceEngineTransferSlow(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !request->Target || !request->Flags)
        return RE_BAD_REQUEST;
    HAL_SURFACE* a = request->Source;
    HAL_SURFACE* b = request->Target;

    // 1. Size from B's rectangle (the whole of B without one), origin from A's (the destination's without one).
    const RECT whole{0, 0, static_cast<LONG>(b->Width), static_cast<LONG>(b->Height)};
    const RECT& br = request->TargetRect ? *request->TargetRect : whole;
    const RECT& ar = request->SourceRect ? *request->SourceRect : br;
    // An empty or inverted rectangle draws nothing.
    if (br.right <= br.left || br.bottom <= br.top || ar.right <= ar.left || ar.bottom <= ar.top)
        return RE_OK;
    // The engine writes exactly where the words say: both rectangles must lie inside their surfaces.
    const uint32_t width = uint32_t(br.right - br.left), height = uint32_t(br.bottom - br.top);
    if (!SurfaceCopyInside(br.left, br.top, br.right, br.bottom, b->Width, b->Height) ||
        !SurfaceCopyInside(ar.left, ar.top, int32_t(int64_t(ar.left) + width), int32_t(int64_t(ar.top) + height),
                           a->Width, a->Height))
        return RE_BAD_REQUEST;
    HW_GPU_INFO* gpu = SurfaceCopyFirstGpu(hal);
    const bool bracket =
        gpu && UmdChipTraits(gpu->Head.ChipType).EngineApertureBracket && b->Pool == POOL_NONLOCAL_SURFACECOPY;

    // 2. While some process has a video decoder open, the copy goes through a temporary surface.
    const uint32_t quirks = hal->HwAdapter ? hal->HwAdapter->QuirkWord : 0;
    if ((quirks & HW_QUIRK_DECODE_CHECK) && !(quirks & HW_QUIRK_NO_DECODE_CHECK)) {
        ESCAPE_FENCE_REQUEST counter{};
        counter.Code = FENCE_ESCAPE_COUNTER;
        counter.Operation = FENCE_COUNTER_READ;
        CallEscapeCb(hal, &counter);
        RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
        if (counter.Result != 0 && ops && ops->pfnBltThroughTemp)
            return ops->pfnBltThroughTemp(hal, request);
    }

    // 3. The processor copy.
    if (EngineSetting(hal, DS_VKTDW_UseCPUBlt) || SurfaceCopyBpp(b) <= 8) {
        WaitForIdle(hal, nullptr);
        return DepthStep(hal, request, width, height, EngineCopyRect(hal, request));
    }

    // 4. A screen copied into a texture: counted for the texture's next binding.
    if ((a->KindFlags & KIND_SCREEN) && (b->KindFlags & KIND_TEXTURE_SURFACECOPY) &&
        b->ScreenCopyCount < SCREEN_COPY_LIMIT)
        ++b->ScreenCopyCount;

    // 5. Pending 3D work first.
    EmitSync3D(hal, SYNC_ENGINE_2D);

    Copy c{a, b, ar.left, ar.top, br.left, br.top, width, height, 0, false, 0};
    c.rop = (request->Flags[BLT_FLAGS_ROP] >> ROP_SHIFT) & ROP_BYTE_MASK;
    c.keyed = (request->Flags[BLT_FLAGS_MAIN] & BLT_FLAG_SOURCE_KEY) != 0;
    c.key = request->Flags[BLT_FLAGS_SOURCE_KEY];

    // 6. Packed YUV: pairs of pixels start at even columns.
    if (a->Format == FORMAT_YUY2_SURFACECOPY || a->Format == FORMAT_PACKED_422_SURFACECOPY)
        c.ax &= ~1;
    if (b->Format == FORMAT_YUY2_SURFACECOPY || b->Format == FORMAT_PACKED_422_SURFACECOPY) {
        c.bx &= ~1;
        c.width = uint32_t(br.right - c.bx + 1) & ~1u;
    }

    // 7. A whole row or column narrower than a tile covers B's whole tiled extent.
    uint32_t tileWidth = 0, tileHeight = 0;
    RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
    if (ops && ops->pfnGetTileSize)
        ops->pfnGetTileSize(hal, b->Format, &tileWidth, &tileHeight);
    if (c.width == b->Width && c.width < tileWidth)
        c.width = b->TilesAcross * tileWidth;
    if (c.height == b->Height && c.height < tileHeight)
        c.height = b->TilesDown * tileHeight;

    // 8. Masks.
    const uint32_t writeMask = ValidBits(b, true);
    const uint32_t keyMask = ValidBits(a, false);
    const bool usesSource = RopUsesSource(c.rop);

    // 9. The packet.
    uint32_t* packet = SurfaceCopyReserve(hal, PACKET_DWORDS + (bracket ? AGP_BRACKET_WORDS : 0), CLASS_ENGINE_2D);
    if (!packet) {
        SurfaceCopyCommit(hal, 0);
        return RE_NO_SPACE;
    }
    uint32_t n = 0;
    if (bracket)
        n += OpenAgpBracket(gpu, packet);
    packet[n++] = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
    packet[n++] = writeMask;
    if (c.keyed) {
        packet[n++] = RegisterPacketHeader(R_0028B8_KEY_MASK, 1);
        packet[n++] = keyMask;
    }
    // The first-row piece: a 16-bit tiled copy between two surfaces that starts at row 0 of A and at the last
    // row of a group of four in B copies its first row alone.
    const bool split = (quirks & HW_QUIRK_FIRST_ROW_SPLIT) && SurfaceCopyBpp(b) == 16 && c.ay == 0 && (c.by & 3) == 3 &&
                       Tiled(a) && Tiled(b) && a != b && c.height > 1 && usesSource;
    bool refused = false;
    if (split) {
        Copy first = c;
        first.height = 1;
        const uint32_t k = SurfaceCopyWriteCopy(hal, packet, packet + n, first, true);
        refused = k == 0;
        n += k;
        c.ay += 1;
        c.by += 1;
        c.height -= 1;
    }
    if (!refused) {
        const uint32_t k = SurfaceCopyWriteCopy(hal, packet, packet + n, c, usesSource || split);
        refused = k == 0;
        n += k;
    }
    if (refused) {
        // Without its patch entries the packet would write to stale addresses: drop it.
        SurfaceCopyCommit(hal, 0);
        if (bracket)
            gpu->Shadow2040 &= ~1u;
        return RE_NO_SPACE;
    }
    if (writeMask != ALL_BITS) {
        packet[n++] = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
        packet[n++] = ALL_BITS;
    }
    SurfaceCopyCommit(hal, n);
    // 10. The closing half of the bracket.
    if (bracket)
        CloseAgpBracket(hal, gpu);
    // 11. Depth surfaces: the extent after the packed-YUV, widening and first-row steps.
    return DepthStep(hal, request, c.width, c.height + (split ? 1 : 0), RE_OK);
}

uint32_t CopyHiZCompanion(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !request->Target || !request->Source->HizCompanion ||
        !request->Target->HizCompanion)
        return RE_BAD_REQUEST;
    HAL_SURFACE* b = request->Target;
    EngineCalls().EmitPipelineSync(hal, PIPELINE_SYNC_AFTER_2D);
    uint32_t tileWidth = 0, tileHeight = 0;
    RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
    if (ops && ops->pfnGetTileSize)
        ops->pfnGetTileSize(hal, FORMAT_D24X8_SURFACECOPY, &tileWidth, &tileHeight);
    const uint32_t w = tileWidth * ((b->Width + HIZ_BLOCK - 1) / HIZ_BLOCK);
    const uint32_t h = tileHeight * ((b->Height + HIZ_BLOCK - 1) / HIZ_BLOCK);
    uint32_t* p = SurfaceCopyReserve(hal, COMPANION_DWORDS, CLASS_ENGINE_2D);
    if (!p) {
        SurfaceCopyCommit(hal, 0);
        return RE_NO_SPACE;
    }
    p[0] = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
    p[1] = ALL_BITS;
    p[2] = HEADER_COPY | ROP_SOURCE_COPY_SURFACECOPY << ROP_SHIFT;
    const bool target = SurfaceCopyAddressWord(hal, b->HizCompanion, p, &p[3], PATCH_KIND_BIT0_48, 0);
    p[4] = COMPANION_DESCRIPTOR + 4 * w;
    const bool source = SurfaceCopyAddressWord(hal, request->Source->HizCompanion, p, &p[5], PATCH_KIND_BIT0_49, 0);
    if (!target || !source) {
        SurfaceCopyCommit(hal, 0);
        return RE_NO_SPACE;
    }
    p[6] = COMPANION_DESCRIPTOR + 4 * w;
    p[7] = 0;
    p[8] = 0;
    p[9] = h << 16 | w;
    SurfaceCopyCommit(hal, COMPANION_DWORDS);
    EngineCalls().EmitPipelineSync(hal, PIPELINE_SYNC_AFTER_2D);
    return RE_OK;
}
