// Surface layout and memory: one surface's pitch, tile-aligned sizes, tile counts, turned layout, planar
// planes, byte size, alignment and memory (CreateHalSurface), and the same for a whole texture chain
// (LayoutTextureChain). Sizes come from the application through the runtime, so every byte count is
// computed in 64 bits and refused when it does not fit the 32-bit size words.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {

// Forced depth formats and their pixel-format blocks.
constexpr SURFACE_PIXEL_FORMAT kForcedD16{32, 0x400, 0, 16, {0, 0xFFFF, 0, 0}};
constexpr SURFACE_PIXEL_FORMAT kForcedD24X8{32, 0x400, 0, 32, {0, 0xFFFFFF, 0, 0}};
constexpr SURFACE_PIXEL_FORMAT kForced8267{32, 0x400, 0, 32, {0, 0xFFFFFFFF, 0, 0}};
// The setting is compared as a whole value, not as bits: 3, for example, matches no case and
// forces nothing.
constexpr uint32_t kForceZDepthD16 = 1;
constexpr uint32_t kForceZDepthD24X8 = 2;
constexpr uint32_t kForceZDepth8267 = 4;

constexpr uint32_t kPixelFormatPlanar = 0x100000;
constexpr uint32_t kRotationQuarter = 16;
constexpr uint32_t kRotationThreeQuarter = 19;
constexpr uint32_t kGpuWordAllGpus = 0x2000000;
constexpr uint32_t kLinearPitchAlign = 64;
constexpr uint32_t kVideoTile = 128;              // chip type 2: video surfaces count tiles of 128 x 128 pixels
constexpr uint32_t kVideoTileBytes = 32768;       // ... of this many bytes
constexpr uint32_t kInterleavedTileBytes = 16384; // format 2069 on chip type 2
constexpr uint32_t kHizBlockPixels = 8;
constexpr uint32_t kFourCCFrom111 = 111, kFourCCTo114 = 114, kFourCCFrom51 = 51, kFourCCTo26 = 26;
constexpr uint32_t kChip9SmallMemory = 32u << 20;
constexpr uint32_t kChip9WholeTarget = 2048;

bool MemoryIsQuarterTurn(uint32_t rotation) {
    // The two codes for which rows and columns change places in memory. Any other code leaves the
    // layout unturned.
    return rotation == kRotationQuarter || rotation == kRotationThreeQuarter;
}

uint32_t BytesPerPixelIndex(uint32_t bitsPerPixel) {
    // An index into the tile tables: 32 bits give 4 and 4 bits give 0, while wider formats share
    // the last entry.
    return std::min(bitsPerPixel / 8, HW_TILE_BYTES_PER_PIXEL_MAX);
}

// Tile width in bytes and tile rows for a bytes-per-pixel index; 1 x 1 without tiling.
void TileShape(const HAL_CONTEXT* hal, uint32_t bitsPerPixel, uint32_t* widthBytes, uint32_t* rows) {
    const uint32_t b = BytesPerPixelIndex(bitsPerPixel);
    // Both answers are at least 1, even when the table holds 0, because callers divide by them and
    // round to their multiples.
    const bool tiling = SurfaceTileEntry(hal, HW_TILE_TILING) != 0;
    *widthBytes = tiling ? std::max(SurfaceTileEntry(hal, HW_TILE_WIDTH_BYTES + b), 1u) : 1;
    *rows = tiling ? std::max(SurfaceTileEntry(hal, HW_TILE_ROWS + b), 1u) : 1;
}

uint32_t BytesPerTile(const HAL_CONTEXT* hal) {
    // Returns 0 without tiling, which makes the minimum sizes built from it 0, so that they raise
    // nothing.
    return SurfaceTileEntry(hal, HW_TILE_TILING) != 0 ? SurfaceTileEntry(hal, HW_TILE_BYTES) : 0;
}

// The bytes of a row as the engine lays it out; a missing or empty answer takes the linear layout, so that a
// row never holds fewer bytes than its pixels.
uint32_t EnginePitch(HAL_CONTEXT* hal, uint32_t width, uint32_t format, uint32_t kind) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const uint64_t rowBytes = CeilDiv64(uint64_t{width} * SurfaceFormatBitsPerPixel(format), 8);
    uint64_t pitch = ops && ops->pfnComputePitch ? ops->pfnComputePitch(hal, width, format, kind) : 0;
    // Example: 100 pixels of 32 bits need 400 bytes. If the engine answers 0, the row becomes 448
    // bytes, the next multiple of 64.
    if (pitch < rowBytes)
        pitch = RoundUp64(rowBytes, kLinearPitchAlign);
    // An overflowing pitch becomes 0; SetSurfacePitches takes a zero for the surface's own pitch
    // as failure.
    return pitch > UINT32_MAX ? 0 : static_cast<uint32_t>(pitch);
}

bool IsPlanarEvenFormat(uint32_t f) { // 2068, 4149, 4150: height and width even, second plane half height
    return f == SURFACE_FORMAT_NV1L || f == SURFACE_FORMAT_P010 || f == SURFACE_FORMAT_P016;
}
bool IsPlanarFullFormat(uint32_t f) { // 2070, 2071, 4151, 4152: second plane of the full height
    return f == SURFACE_FORMAT_P208 || f == SURFACE_FORMAT_NV11 || f == SURFACE_FORMAT_P210 || f == SURFACE_FORMAT_P216;
}
bool IsNamedPlanarFormat(uint32_t f) { // 2068 to 2071 and 4149 to 4152
    // Relies on the format codes of each group being consecutive, so both ends of each range
    // matter.
    return (f >= SURFACE_FORMAT_NV1L && f <= SURFACE_FORMAT_NV11) ||
           (f >= SURFACE_FORMAT_P010 && f <= SURFACE_FORMAT_P216);
}
bool TakesSecondPlaneOff(uint32_t f) { // 2068, 2070, 2071 and 4149 to 4152
    // The formats whose second plane ObtainSurfaceMemory subtracts from the height again; the
    // excluded one keeps its summed height.
    return IsNamedPlanarFormat(f) && f != SURFACE_FORMAT_NV1T;
}

void FreeHalf(HAL_SURFACE* surface) {
    FreeSurfaceObject(surface);
}

// A size that the 32-bit words can hold, or 0 for one that cannot (0 is never a valid size here).
bool FitsSize(uint64_t size) {
    return size != 0 && size <= UINT32_MAX;
}

// The allocation flags of a surface in video memory.
uint32_t AllocationFlags(const HAL_CONTEXT* hal, uint32_t kind) {
    uint32_t flags = 0;
    const bool depth = (kind & SURFACE_KIND_DEPTH) != 0;
    if (depth)
        flags |= UMD_ALLOCATION_FLAGS_DEPTH;
    if (kind & (SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_BACK_BUFFER))
        flags |= UMD_ALLOCATION_FLAG_RENDER_TARGET;
    if (hal && hal->Kind == SURFACE_DEVICE_KIND_1) {
        // A primary surface on such a device leaves here with its own flag, taking neither the
        // extra bit nor the depth or other-kind flag below.
        if (kind & SURFACE_KIND_PRIMARY)
            return flags | UMD_ALLOCATION_FLAG_PRIMARY_KIND1;
        flags |= 1;
    }
    return flags | (depth ? UMD_ALLOCATION_FLAG_DEPTH_KIND : UMD_ALLOCATION_FLAG_OTHER_KIND);
}

// Points the surface at what the allocation record holds: a fallback block gives its CPU address at once, a
// runtime allocation only when it is locked.
void TakeAllocation(HAL_SURFACE* surface) {
    const VIDMEM_ALLOCATION& record = surface->Allocation;
    if (record.AddressA != 0 && record.AddressA != VIDMEM_ADDRESS_RUNTIME) {
        // Remembered because applying the record can replace the surface's pool; a record that
        // names no pool must not erase the one requested.
        const uint32_t pool = surface->Pool;
        ApplyAllocationRecord(surface, &record);
        if (record.Pool == SURFACE_POOL_NONE)
            surface->Pool = pool;
        return;
    }
    // Address 0 or the runtime marker is not a usable location, so the CPU address stays null
    // until a lock supplies one.
    surface->AllocationAddress = record.AddressA;
    surface->AlignedAddress = 0;
    surface->CpuAddress = nullptr;
}

uint32_t RequestVideoMemory(HAL_CONTEXT* hal, HAL_SURFACE* surface, SURFACE_CREATE_INFO* info, uint32_t segment,
                            uint32_t flags, uint32_t size, uint32_t alignment) {
    UMD_ALLOCATION_DATA request{};
    request.SegmentKind = segment;
    request.Flags = flags;
    request.Size = size;
    request.Alignment = alignment;
    // The record lies inside the surface itself, and TakeAllocation reads it back from there once
    // the request succeeds.
    request.Allocation = &surface->Allocation;
    request.hResource = info->hResource;
    request.Surface = surface;
    request.CreateInfo = info;
    surface->ResourceHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->hResource));
    if (CreateVideoMemory(hal, &request) != HAL_OK)
        return SURFACE_NO_MEMORY;
    TakeAllocation(surface);
    return SURFACE_OK;
}

// The block counts of a hierarchical-Z or stencil level-1 companion.
uint32_t CompanionSize(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info, HAL_SURFACE* surface, uint64_t* size) {
    uint64_t width = surface->Width;
    uint64_t height = surface->Height;
    const uint64_t tileBytes = BytesPerTile(hal);
    // The two branches count blocks differently: this one in groups of 8 x 8 pixel blocks per
    // tile, the other in square blocks whose side is four times a table entry.
    if (UmdChipTraits(SurfaceChipType(hal)).BlockCountedHiZ) {
        if (surface->KindFlags & SURFACE_KIND_RESAMPLED) {
            const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
            RESAMPLE_SIZE_REQUEST request{
                SurfaceCreateMultisample(info), surface->Width, surface->Height, surface, 0, 0};
            if (!ops || !ops->pfnGetResampleSize || ops->pfnGetResampleSize(hal, &request) != RE_OK)
                return SURFACE_NO_MEMORY;
            // A resampled surface is measured at the engine's enlarged size, since the companion
            // has to cover the samples and not just the visible pixels.
            width = request.ResampledWidth;
            height = request.ResampledHeight;
        }
        // Example for 1024 x 768: 128 x 96 blocks of 8 pixels. With 32 block rows per tile and a
        // width entry of 512, which gives 512 * 8 / 128 = 32 blocks across, that makes 4 x 3 = 12
        // tiles.
        const uint64_t blockRows = std::max(SurfaceTileEntry(hal, HW_TILE_HIZ_BLOCK_ROWS), 1u);
        const uint64_t blockWidth =
            std::max<uint64_t>(uint64_t{SurfaceTileEntry(hal, HW_TILE_HIZ_BLOCK_WIDTH)} * 8 / 128, 1);
        *size = CeilDiv64(CeilDiv64(height, kHizBlockPixels), blockRows) * tileBytes *
                CeilDiv64(CeilDiv64(width, kHizBlockPixels), blockWidth);
    } else {
        // Example: a table entry of 16 gives blocks of 64 pixels, so 1000 x 700 takes 16 x 11 =
        // 176 tiles.
        const uint64_t block = 4 * uint64_t{std::max(SurfaceTileEntry(hal, HW_TILE_HIZ_BLOCK), 1u)};
        *size = CeilDiv64(height, block) * tileBytes * CeilDiv64(width, block);
    }
    return SURFACE_OK;
}

// Builds the planes of a planar video surface; the surface height becomes the sum of the plane heights.
uint32_t BuildPlanes(HAL_SURFACE* surface) {
    void* block = nullptr;
    if (AllocTagged(sizeof(SURFACE_PLANE_RECORD), TAG_SURFACE, &block) != HAL_OK)
        return SURFACE_NO_MEMORY;
    auto* record = static_cast<SURFACE_PLANE_RECORD*>(block);
    // Attached to the surface at once, so that FreeSurfaceObject releases it if a later step
    // fails.
    surface->PlaneRecord = record;
    const uint32_t format = surface->Format;
    uint32_t width = surface->Width;
    uint32_t height = surface->Height;
    // Rounds up so that the halved second plane has whole rows: a height of 481 becomes 482, with
    // a second plane of 241 rows and a total of 723.
    if (IsPlanarEvenFormat(format)) {
        width = (width + 1) & ~1u;
        height = (height + 1) & ~1u;
    } else if (format == SURFACE_FORMAT_P208 || format == SURFACE_FORMAT_P210 || format == SURFACE_FORMAT_P216) {
        width = (width + 1) & ~1u;
    } else if (format == SURFACE_FORMAT_NV11) {
        // This format is rounded to a multiple of four pixels across, where the other rounded
        // formats use two.
        width = (width + 3) & ~3u;
    }
    const uint32_t bits = surface->BitsPerPixel;
    record->Planes[0] = {bits, height, width, surface->AlignedPitch};
    if (IsPlanarFullFormat(format)) {
        record->Planes[1] = {bits, height, width, surface->AlignedPitch};
        record->Count = 2;
    } else if (IsPlanarEvenFormat(format)) {
        record->Planes[1] = {bits, height / 2, width, surface->AlignedPitch};
        record->Count = 2;
    } else {
        // The two smaller planes are counted in rows of the full pitch: a first plane of 480 rows
        // is followed by two of 120, which makes 720.
        record->Planes[1] = {bits, height / 4, width, surface->AlignedPitch};
        record->Planes[2] = {bits, height / 4, width, surface->AlignedPitch};
        record->Count = 3;
    }
    uint32_t total = 0;
    for (uint32_t i = 0; i < record->Count; ++i)
        total += record->Planes[i].Height;
    // Formats outside the named groups also get a total rounded up to 16 rows and planes described
    // as 8 bits per pixel; the named ones keep the exact sum.
    if (!IsNamedPlanarFormat(format)) {
        total = (total + 15) & ~15u;
        for (uint32_t i = 0; i < record->Count; ++i)
            record->Planes[i].BitCount = 8;
    }
    surface->Width = width;
    // From here on Height covers all planes, so tile counts and byte sizes include them;
    // ObtainSurfaceMemory takes the second plane off again for some formats.
    surface->Height = total;
    return SURFACE_OK;
}

// What the steps of CreateHalSurface carry from one to the next.
struct SurfacePlan {
    // May differ from the request's format once ForceDepthFormat has run; later steps must read
    // this one.
    uint32_t Format = 0;
    uint32_t Kind = 0; // the request's kind flags (the surface's own may lose or gain bits on the way)
    uint32_t Pool = 0;
    // Never zero past the check in CreateHalSurface, which the divisions in the pitch and tile
    // steps depend on.
    uint32_t Bpp = 0;
    SURFACE_PIXEL_FORMAT PixelFormat{};
    // The surface is turned by a quarter, so its pitch is computed untiled and its size must also
    // cover the turned layout.
    bool Quarter = false;
    uint32_t TileWidthBytes = 1;
    uint32_t TileRows = 1;
    bool VideoTiles = false;
    // Bytes of the turned layout in whole tiles; ObtainVideoMemory raises the size to at least
    // this, while system memory ignores it.
    uint64_t Minimum = 0;
    // Set from the request by ApplyLinearLayout and read by SurfaceSize, so the first must run
    // before the second.
    bool Linear = false;
};

// Forced depth: tiled depth buffers in video memory may be made D16, D24X8 or format 8267.
void ForceDepthFormat(HAL_CONTEXT* hal, SurfacePlan& plan) {
    const uint32_t kind = plan.Kind;
    // Applies to tiled depth surfaces in video memory, leaving out D24S8 requests and
    // shared-object devices. The format and its description change together so that the two stay
    // in step.
    if (IsVideoPool(plan.Pool) && (kind & SURFACE_KIND_DEPTH) && (kind & SURFACE_KIND_TILED) &&
        plan.Format != SURFACE_FORMAT_D24S8 && !(hal && hal->Kind == HAL_CONTEXT_KIND_SHARED)) {
        switch (SurfaceSetting(hal, DS_VKTDW_ForceZDepth)) {
            case kForceZDepthD16:
                plan.Format = SURFACE_FORMAT_D16;
                plan.PixelFormat = kForcedD16;
                break;
            case kForceZDepthD24X8:
                plan.Format = SURFACE_FORMAT_D24X8;
                plan.PixelFormat = kForcedD24X8;
                break;
            case kForceZDepth8267:
                plan.Format = SURFACE_FORMAT_D32_LOCKABLE;
                plan.PixelFormat = kForced8267;
                break;
            default:
                break;
        }
    }
}

// The surface and its level layout record.
uint32_t AllocSurfaceRecords(HAL_CONTEXT* hal, HAL_SURFACE** surface) {
    void* block = nullptr;
    if (AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &block) != HAL_OK)
        return SURFACE_NO_MEMORY;
    auto* s = static_cast<HAL_SURFACE*>(block);
    if (AllocTagged(sizeof(SURFACE_LEVEL_LAYOUT), TAG_SURFACE, &block) != HAL_OK) {
        // The surface is freed here directly, because its layout record does not exist yet.
        FreeTagged(s);
        return SURFACE_NO_MEMORY;
    }
    s->LevelLayout = static_cast<SURFACE_LEVEL_LAYOUT*>(block);
    // Points into the surface itself, so a surface must not be copied or moved by plain memory
    // copy after this.
    s->CurrentAllocation = &s->Allocation;
    // Fields not filled by the later steps, such as PlaneRecord and BlockMember, are read as zero
    // afterwards, so the code relies on AllocTagged handing out zero-filled blocks.
    s->Owner = hal;
    *surface = s;
    return SURFACE_OK;
}

// The request's words.
void TakeRequestWords(HAL_SURFACE* s, const SURFACE_CREATE_INFO* info, const SurfacePlan& plan) {
    s->Width = info->Width;
    s->Height = info->Height;
    s->Depth = std::max(info->Depth, 1u);
    // The aligned sizes begin as the requested ones; the pitch and tile steps then raise them.
    s->AlignedWidth = info->Width;
    s->AlignedHeight = info->Height;
    s->AlignedDepth = s->Depth;
    s->Pool = plan.Pool;
    s->KindFlags = plan.Kind;
    s->Flags2 = info->FlagWord2;
    s->Flags3 = info->FlagWord3;
    s->PixelFormat = plan.PixelFormat;
    s->Format = plan.Format;
    s->BitsPerPixel = plan.Bpp;
    s->BytesPerPixel = plan.Bpp / 8;
}

// Rotation: surfaces that may be shown turned take the display's rotation on a shared-object device.
void TakeRotation(HAL_CONTEXT* hal, HAL_SURFACE* s, const SURFACE_CREATE_INFO* info, SurfacePlan& plan) {
    const uint32_t kind = plan.Kind;
    uint32_t rotation = 0;
    if ((kind & SURFACE_KIND_ROTATABLE) && IsVideoPool(plan.Pool) && hal && hal->Kind == HAL_CONTEXT_KIND_SHARED) {
        // Just the low byte of the display's word is the rotation code.
        if (const HW_GPU_INFO* gpu = SurfaceGpu(hal))
            rotation = gpu->DisplayRotation & 0xFF;
    }
    // These two cases override the display: a request that forbids rotation, and overlays on
    // hardware with the overlay rotation capability.
    if ((info->FlagWord2 & SURFACE_FLAG1_NO_ROTATION) ||
        ((kind & SURFACE_KIND_OVERLAY) && (SurfaceCaps(hal, HW_LIMIT_CAPS2) & HW_CAPS2_OVERLAY_ROTATION)))
        rotation = 0;
    s->Bits = (s->Bits & ~SURFACE_BITS_ROTATION_MASK) | rotation << SURFACE_BITS_ROTATION_SHIFT;
    // Derived after the overrides, so a surface whose rotation was dropped is laid out as
    // unturned.
    plan.Quarter = MemoryIsQuarterTurn(rotation);
}

// Formats without alpha stay opaque where the engine cannot honour them.
void KeepOpaqueAlpha(HAL_CONTEXT* hal, HAL_SURFACE* s, const SurfacePlan& plan) {
    const uint32_t format = plan.Format;
    if ((format == SURFACE_FORMAT_X8R8G8B8 || format == SURFACE_FORMAT_X1R5G5B5) && IsVideoPool(plan.Pool) &&
        !(SurfaceCaps(hal, HW_LIMIT_CAPS) & HW_CAPS_OPAQUE_ALPHA)) {
        s->Flags2 |= SURFACE_FLAG2_OPAQUE_ALPHA;
        s->Bits &= ~SURFACE_BITS_LOW_BYTE;
    }
    // Cleared for every surface, not just the opaque ones; these marks are set during texture
    // chain layout.
    s->Bits &= ~(SURFACE_BITS_NO_TILED_TRANSFER | SURFACE_BITS_SMALL_LEVEL);
}

// Pitch, and the pitch of the surface turned by a quarter turn.
uint32_t SetSurfacePitches(HAL_CONTEXT* hal, HAL_SURFACE* s, const SURFACE_CREATE_INFO* info, const SurfacePlan& plan) {
    SURFACE_LEVEL_LAYOUT* layout = s->LevelLayout;
    const uint32_t format = plan.Format;
    const uint32_t kind = plan.Kind;
    const uint32_t pool = plan.Pool;
    // A quarter-turned surface is asked for as untiled, and the same kind flags serve for both the
    // straight and the turned pitch.
    const uint32_t pitchKind = plan.Quarter ? kind & ~SURFACE_KIND_TILED : kind;
    uint32_t pitch = info->Pitch;
    // A pitch given by the caller is taken as it is; the engine is asked when there is none.
    if (pitch == 0)
        pitch = EnginePitch(hal, info->Width, format, pitchKind);
    // A caller's own pitch in system memory means tightly packed rows when turned: 4 bytes per
    // pixel and a height of 480 give 1920.
    if (info->Pitch != 0 && (pool == SURFACE_POOL_SYSTEM || pool == SURFACE_POOL_DRIVER_SYSTEM))
        layout->TurnedPitch = s->BytesPerPixel * info->Height;
    else
        layout->TurnedPitch = EnginePitch(hal, info->Height, format, pitchKind);
    if (format == SURFACE_FORMAT_NV12 && (kind & SURFACE_KIND_VIDEO) &&
        SurfaceSetting(hal, DS_VKTDW_FrontEndBlendDeFlicker) == 0) {
        // Both plane pitches are computed as for a packed YUY2 row of the same width, not as for
        // NV12 itself.
        s->VideoPlane.PlanePitch[0] = EnginePitch(hal, info->Width, SURFACE_FORMAT_YUY2, kind);
        s->VideoPlane.PlanePitch[1] = s->VideoPlane.PlanePitch[0];
    }
    if (pitch == 0) // a row that does not fit the 32-bit pitch
        return SURFACE_NO_MEMORY;
    s->Pitch = pitch;
    s->AlignedPitch = pitch;
    // Worked back from the pitch, so it counts the pixels that a whole row holds: 448 bytes at 32
    // bits are 112 pixels. Clamped, since at few bits per pixel the count can exceed 32 bits.
    s->AlignedWidth = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{pitch} * 8 / plan.Bpp, UINT32_MAX));
    return SURFACE_OK;
}

// Tile alignment.
void AlignToTiles(HAL_CONTEXT* hal, HAL_SURFACE* s, SurfacePlan& plan) {
    TileShape(hal, plan.Bpp, &plan.TileWidthBytes, &plan.TileRows);
    // Example: a tile of 512 bytes is 128 pixels wide at 32 bits, so a width of 1000 is aligned to
    // 1024. The floor of 1 covers formats wider than the tile.
    const uint32_t tileWidthPixels = std::max<uint32_t>(plan.TileWidthBytes * 8 / plan.Bpp, 1);
    s->AlignedHeight = static_cast<uint32_t>(std::min<uint64_t>(RoundUp64(s->Height, plan.TileRows), UINT32_MAX));
    // Kept in the layout record, because the surface's own AlignedWidth already follows from the
    // pitch.
    s->LevelLayout->AlignedWidth =
        static_cast<uint32_t>(std::min<uint64_t>(RoundUp64(s->Width, tileWidthPixels), UINT32_MAX));
}

// Planar video formats.
uint32_t LayOutPlanes(HAL_SURFACE* s, const SurfacePlan& plan) {
    if (plan.PixelFormat.Flags & kPixelFormatPlanar) {
        // Must follow AlignToTiles, which supplies TileRows. The new height is the sum of the
        // planes, so the aligned height is computed a second time below.
        if (BuildPlanes(s) != SURFACE_OK)
            return SURFACE_NO_MEMORY;
        s->AlignedHeight = static_cast<uint32_t>(std::min<uint64_t>(RoundUp64(s->Height, plan.TileRows), UINT32_MAX));
    }
    return SURFACE_OK;
}

// Tile counts, also of the turned surface, and the smallest size the tiles make.
void CountSurfaceTiles(HAL_CONTEXT* hal, HAL_SURFACE* s, SurfacePlan& plan) {
    SURFACE_LEVEL_LAYOUT* layout = s->LevelLayout;
    const uint32_t tileWidthBytes = plan.TileWidthBytes;
    const uint32_t tileRows = plan.TileRows;
    // Counted from the pitch and not from the width, so row padding is included: a pitch of 4096
    // with 512-byte tiles gives 8.
    s->TilesAcross = static_cast<uint32_t>(CeilDiv64(s->AlignedPitch, tileWidthBytes));
    s->TilesDown = static_cast<uint32_t>(CeilDiv64(s->AlignedHeight, tileRows));
    layout->TurnedTilesAcross = static_cast<uint32_t>(CeilDiv64(layout->TurnedPitch, tileWidthBytes));
    // In the turned layout the width supplies the rows, so it is the width that is rounded to
    // whole tile rows.
    layout->TurnedAlignedHeight = static_cast<uint32_t>(std::min<uint64_t>(RoundUp64(s->Width, tileRows), UINT32_MAX));
    layout->TurnedTilesDown = static_cast<uint32_t>(CeilDiv64(layout->TurnedAlignedHeight, tileRows));
    plan.VideoTiles = UmdChipTraits(SurfaceChipType(hal)).VideoTiledNv12;
    if (plan.VideoTiles && plan.Format == SURFACE_FORMAT_NV12 && (plan.Kind & SURFACE_KIND_VIDEO)) {
        // Replaces the counts above by tiles of 128 x 128: a surface 1920 wide and 1632 high in
        // total takes 15 x 13.
        s->TilesAcross = static_cast<uint32_t>(CeilDiv64(s->Width, kVideoTile));
        s->TilesDown = static_cast<uint32_t>(CeilDiv64(s->Height, kVideoTile));
    }
    // Uses the turned counts, so that a buffer of this size can hold the surface in its turned
    // orientation too.
    plan.Minimum = uint64_t{BytesPerTile(hal)} * layout->TurnedTilesAcross * layout->TurnedTilesDown;
}

// System memory is never tiled; a forced linear layout has rows of whole 64 bytes.
uint32_t ApplyLinearLayout(HAL_SURFACE* s, const SURFACE_CREATE_INFO* info, SurfacePlan& plan) {
    // Changes the surface's own flags while plan.Kind keeps the request's; the memory steps later
    // read the surface's.
    if (plan.Pool == SURFACE_POOL_SYSTEM || plan.Pool == SURFACE_POOL_DRIVER_SYSTEM)
        s->KindFlags &= ~SURFACE_KIND_TILED;
    plan.Linear = (info->FlagWord3 & SURFACE_FLAG3_LINEAR) != 0;
    if (plan.Linear) {
        const uint32_t bpp = plan.Bpp;
        // Example: 100 pixels of 16 bits are 200 bytes, rounded to a pitch of 256, which makes the
        // aligned width 128 pixels.
        const uint64_t linearPitch = RoundUp64(CeilDiv64(uint64_t{bpp} * s->Width, 8), kLinearPitchAlign);
        if (linearPitch > UINT32_MAX)
            return SURFACE_NO_MEMORY;
        s->Pitch = s->AlignedPitch = static_cast<uint32_t>(linearPitch);
        s->AlignedWidth = static_cast<uint32_t>(std::min<uint64_t>(linearPitch * 8 / bpp, UINT32_MAX));
        // Takes back the rounding to tile rows, since a linear surface has no tiles to fill.
        s->AlignedHeight = s->Height;
        s->AlignedDepth = s->Depth;
    }
    return SURFACE_OK;
}

// Caller memory: the surface lives where the caller put it.
void AdoptCallerMemory(HAL_SURFACE* s, const SURFACE_CREATE_INFO* info) {
    // Records that the memory belongs to the caller. No allocation is requested on this path, so
    // no allocation record is filled.
    s->KindFlags |= SURFACE_KIND_CALLER_MEMORY;
    s->CpuAddress = info->CallerMemory;
    const uint64_t bytes = uint64_t{s->AlignedPitch} * s->Height;
    // A byte count beyond 32 bits is stored as 0 and not refused; the address is still usable but
    // the size is unknown.
    s->Size = bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0;
}

// Alignment: the largest row of the kinds present, and the base row.
uint32_t SurfaceAlignment(HAL_CONTEXT* hal, uint32_t k) {
    uint32_t alignment = SurfaceAlignmentRow(hal, HW_ALIGN_BASE);
    // One surface can be of several kinds at once, so each kind present can raise the alignment
    // and none can lower it.
    const auto take = [&](bool present, uint32_t row) {
        if (present)
            alignment = std::max(alignment, SurfaceAlignmentRow(hal, row));
    };
    take((k & (SURFACE_KIND_HIZ | SURFACE_KIND_STENCIL_L1)) != 0, HW_ALIGN_DEPTH_COMPANION);
    take((k & SURFACE_KIND_DEPTH) != 0, HW_ALIGN_DEPTH);
    take((k & SURFACE_KIND_RENDER_TARGET) != 0, HW_ALIGN_RENDER_TARGET);
    take((k & SURFACE_KIND_VIDEO) != 0, HW_ALIGN_VIDEO);
    take((k & SURFACE_KIND_OVERLAY) != 0, HW_ALIGN_OVERLAY);
    take((k & SURFACE_KIND_OWN_ALIGNMENT_ROW) != 0, HW_ALIGN_KIND_400);
    return alignment;
}

// Size, and the alignment a forced linear layout raises.
uint32_t SurfaceSize(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info, HAL_SURFACE* s, const SurfacePlan& plan,
                     uint64_t* sizeOut, uint32_t* alignment) {
    const SURFACE_LEVEL_LAYOUT* layout = s->LevelLayout;
    const uint32_t k = s->KindFlags;
    const uint32_t format = plan.Format;
    uint64_t size = 0;
    // Companions are sized by their blocks, ahead of the video formats and the plain product of
    // pitch and rows.
    if (k & (SURFACE_KIND_HIZ | SURFACE_KIND_STENCIL_L1)) {
        if (CompanionSize(hal, info, s, &size) != SURFACE_OK)
            return SURFACE_NO_MEMORY;
    } else if (plan.VideoTiles && format == SURFACE_FORMAT_NV12 && (k & SURFACE_KIND_VIDEO)) {
        // Example: 15 x 13 tiles of 32768 bytes are 6389760 bytes, whatever the pitch says.
        size = uint64_t{s->TilesAcross} * s->TilesDown * kVideoTileBytes;
    } else if (plan.VideoTiles && format == SURFACE_FORMAT_NV1T) {
        // The second plane adds half as many tiles again, rounded up: 15 across become 15 + 8 =
        // 23.
        const uint64_t across = s->TilesAcross;
        size = (across + (across + 1) / 2) * s->TilesDown * kInterleavedTileBytes;
    } else {
        size = RoundUp64(s->AlignedHeight, plan.TileRows) * s->AlignedPitch;
    }
    // The same memory has to hold either orientation, so the larger of the two sizes is taken.
    if (plan.Quarter)
        size = std::max(size, uint64_t{layout->TurnedAlignedHeight} * layout->TurnedPitch);
    // A linear layout replaces the size found above, including the allowance for the turned
    // layout.
    if (plan.Linear && format != SURFACE_FORMAT_NV1T) {
        size = uint64_t{s->AlignedPitch} * s->AlignedHeight;
        *alignment = std::max(*alignment, kLinearPitchAlign);
    }
    *sizeOut = size;
    return SURFACE_OK;
}

// Memory in system memory: a zero-filled buffer for the driver's own pool, a tagged block otherwise.
uint32_t ObtainSystemMemory(HAL_SURFACE* s, uint32_t pool, uint64_t size) {
    if (!FitsSize(size))
        return SURFACE_NO_MEMORY;
    void* memory = nullptr;
    uint32_t result;
    if (pool == SURFACE_POOL_DRIVER_SYSTEM) {
        BUFFER_HOLDER holder{};
        // The two allocators return their block differently, but both results end in the same
        // pointer and share the test below.
        result = AllocZeroedBuffer(static_cast<uint32_t>(size), TAG_SYSTEM_MEMORY, &holder);
        memory = holder.Block;
    } else {
        result = AllocTagged(static_cast<uint32_t>(size), TAG_SYSTEM_MEMORY, &memory);
    }
    if (result != HAL_OK || !memory)
        return SURFACE_NO_MEMORY;
    // No offset is applied, so the block's start serves as allocation, CPU and aligned address
    // alike.
    s->AllocationAddress = reinterpret_cast<uintptr_t>(memory);
    s->CpuAddress = memory;
    s->AlignedAddress = reinterpret_cast<uintptr_t>(memory);
    s->Size = static_cast<uint32_t>(size);
    return SURFACE_OK;
}

// Memory in video memory: the aperture for a non-local surface where the GPU can reach it, local memory otherwise.
uint32_t ObtainVideoMemory(HAL_CONTEXT* hal, HAL_SURFACE* s, SURFACE_CREATE_INFO* info, const SurfacePlan& plan,
                           uint64_t size, uint32_t alignment) {
    const uint32_t k = s->KindFlags;
    uint32_t segment = UMD_SEGMENT_LOCAL;
    // A non-local request that the GPU cannot serve from the aperture is moved to local memory.
    // The surface's pool is rewritten to match, so that later code treats it as what it is.
    if (s->Pool == SURFACE_POOL_NONLOCAL && IsGpuFeaturePairSet(SurfaceGpu(hal)))
        segment = UMD_SEGMENT_APERTURE;
    else
        s->Pool = SURFACE_POOL_LOCAL;
    // Raised before the size test, so the tile minimum takes part in the 32-bit limit.
    size = std::max(size, plan.Minimum);
    if (!FitsSize(size))
        return SURFACE_NO_MEMORY;
    s->Size = static_cast<uint32_t>(size);
    // A surface marked for no allocation keeps its computed size but gets no memory and still
    // succeeds.
    if (!(k & SURFACE_KIND_NO_ALLOCATION) &&
        RequestVideoMemory(hal, s, info, segment, AllocationFlags(hal, k), s->Size, alignment) != SURFACE_OK)
        return SURFACE_NO_MEMORY;
    return SURFACE_OK;
}

// The surface's own memory: its alignment, size and the memory of its pool.
uint32_t ObtainSurfaceMemory(HAL_CONTEXT* hal, HAL_SURFACE* s, SURFACE_CREATE_INFO* info, const SurfacePlan& plan) {
    // A pool outside the four is refused.
    if ((plan.Pool & 0xF) == 0)
        return SURFACE_REFUSED;

    // Read after ApplyLinearLayout, so the tiled flag is already gone for system memory.
    const uint32_t k = s->KindFlags;
    uint32_t alignment = SurfaceAlignment(hal, k);
    uint64_t size = 0;
    if (SurfaceSize(hal, info, s, plan, &size, &alignment) != SURFACE_OK)
        return SURFACE_NO_MEMORY;
    // With more than one GPU, primaries and back buffers that are render targets are marked for
    // all of them.
    if (hal && hal->HwAdapter && hal->HwAdapter->GpuCount > 1 &&
        ((k & SURFACE_KIND_PRIMARY) || ((k & SURFACE_KIND_BACK_BUFFER) && (k & SURFACE_KIND_RENDER_TARGET))))
        s->GpuWord |= kGpuWordAllGpus;
    s->Alignment = alignment;

    const uint32_t pool = plan.Pool;
    const uint32_t result = pool == SURFACE_POOL_SYSTEM || pool == SURFACE_POOL_DRIVER_SYSTEM
                                ? ObtainSystemMemory(s, pool, size)
                                : ObtainVideoMemory(hal, s, info, plan, size, alignment);
    if (result != SURFACE_OK)
        return result;
    // Runs after the memory was sized, so the allocation covers both planes while Height reports
    // the first: 723 rows become 482. The minimum keeps the unsigned height from wrapping.
    if (TakesSecondPlaneOff(plan.Format) && s->PlaneRecord) {
        const auto* planes = static_cast<const SURFACE_PLANE_RECORD*>(s->PlaneRecord);
        s->Height -= std::min(s->Height, planes->Planes[1].Height);
    }
    return SURFACE_OK;
}

} // namespace

void FreeSurfaceObject(HAL_SURFACE* surface) {
    if (!surface)
        return;
    // Frees the records that hang off the surface, not the surface's pixel memory, which must be
    // released before this call.
    FreeTagged(surface->LevelLayout);
    FreeTagged(surface->PlaneRecord);
    FreeTagged(surface->TextureUnitCache); // the texture binding's record of its last programming
    // A surface that is a member of a larger block is not freed below, so its pointers are cleared
    // to keep a second call from freeing the records again.
    surface->LevelLayout = nullptr;
    surface->PlaneRecord = nullptr;
    surface->TextureUnitCache = nullptr;
    if (surface->BlockMember == 0)
        FreeTagged(surface);
}

uint32_t CreateHalSurface(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    *info->ppSurface = nullptr;

    SurfacePlan plan;
    plan.Format = info->Format;
    plan.Kind = info->KindFlags;
    plan.Pool = info->Pool;
    if (info->PixelFormat)
        std::memcpy(&plan.PixelFormat, info->PixelFormat, sizeof plan.PixelFormat);
    // Has to precede the bits-per-pixel lookup, since forcing a depth format can change the pixel
    // size.
    ForceDepthFormat(hal, plan);

    // A format without bits per pixel or a zero extent is refused before anything is allocated: the layout
    // divides by the bits per pixel, and a zero extent would ask for memory of size 0.
    plan.Bpp = SurfaceFormatBitsPerPixel(plan.Format);
    if (plan.Bpp == 0 || info->Width == 0 || info->Height == 0)
        return SURFACE_BAD_REQUEST;

    HAL_SURFACE* s = nullptr;
    if (AllocSurfaceRecords(hal, &s) != SURFACE_OK)
        return SURFACE_NO_MEMORY;
    TakeRequestWords(s, info, plan);
    TakeRotation(hal, s, info, plan);
    KeepOpaqueAlpha(hal, s, plan);
    // The steps depend on their order: pitch first, then tile rounding, planes, tile counts and
    // finally the linear override. A failing step skips those after it.
    uint32_t result = SetSurfacePitches(hal, s, info, plan);
    if (result == SURFACE_OK) {
        AlignToTiles(hal, s, plan);
        result = LayOutPlanes(s, plan);
    }
    if (result == SURFACE_OK) {
        CountSurfaceTiles(hal, s, plan);
        result = ApplyLinearLayout(s, info, plan);
    }
    if (result == SURFACE_OK) {
        // Caller memory skips the alignment, size and pool checks altogether; its size comes from
        // pitch times height.
        if (info->CallerMemory)
            AdoptCallerMemory(s, info);
        else
            result = ObtainSurfaceMemory(hal, s, info, plan);
    }
    if (result != SURFACE_OK) {
        // Obtaining memory is the last step that can fail, and it fails before holding any, so
        // just the records need freeing. The caller's slot is still null.
        FreeHalf(s);
        return result;
    }

    if (plan.Format == SURFACE_FORMAT_TZ40)
        s->Flags2 |= SURFACE_FLAG2_VIDEO_SCALE | SURFACE_FLAG2_VIDEO_EXTRA;
    *info->ppSurface = s;
    return SURFACE_OK;
}

// ---- texture chains

namespace {

// The layout words a further level of a caller-memory chain takes from the first surface.
void CopyLevelShape(HAL_SURFACE* to, const HAL_SURFACE* from) {
    // LayOutFurtherLevels uses this too, as a starting point it then changes. Level and face
    // indexes, chain links and allocation handles are not copied, so each level keeps its place in
    // the chain.
    to->Pool = from->Pool;
    to->KindFlags = from->KindFlags;
    to->Flags2 = from->Flags2;
    to->Flags3 = from->Flags3;
    to->Format = from->Format;
    to->PixelFormat = from->PixelFormat;
    to->BitsPerPixel = from->BitsPerPixel;
    to->BytesPerPixel = from->BytesPerPixel;
    to->Width = from->Width;
    to->Height = from->Height;
    to->Depth = from->Depth;
    to->Pitch = from->Pitch;
    to->AlignedWidth = from->AlignedWidth;
    to->AlignedHeight = from->AlignedHeight;
    to->AlignedDepth = from->AlignedDepth;
    to->AlignedPitch = from->AlignedPitch;
    to->TilesAcross = from->TilesAcross;
    to->TilesDown = from->TilesDown;
    to->Log2AlignedWidth = from->Log2AlignedWidth;
    to->Log2AlignedHeight = from->Log2AlignedHeight;
    to->Log2AlignedDepth = from->Log2AlignedDepth;
    to->CpuAddress = from->CpuAddress;
    to->AlignedAddress = from->AlignedAddress;
    to->AllocationAddress = from->AllocationAddress;
    to->Alignment = from->Alignment;
    to->Size = from->Size;
    // The bits under the shape mask stay the receiving level's own; all others come from the
    // source level.
    to->Bits = (to->Bits & SURFACE_BITS_SHAPE_MASK) | (from->Bits & ~SURFACE_BITS_SHAPE_MASK);
}

// Row pitches of a level: the engine's, or the plain ones when the engine leaves them empty.
void LevelPitches(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // Emptied first, so a pitch left over from the level this one was copied from cannot pass for
    // the engine's answer.
    s->Pitch = 0;
    s->AlignedPitch = 0;
    if (ops && ops->pfnComputeLevelPitches)
        ops->pfnComputeLevelPitches(s);
    if (s->AlignedPitch != 0)
        return;
    const uint64_t bpp = s->BitsPerPixel;
    s->AlignedDepth = s->Depth;
    uint64_t aligned, pitch;
    // For block kinds the pitch is the byte count of a whole slice and not of a row: 64 x 64
    // texels at 4 bits give 2048. LevelBytes relies on this and counts one row.
    if (s->KindFlags & SURFACE_KIND_BLOCKS) {
        aligned = uint64_t{s->AlignedWidth} * s->AlignedHeight * bpp / 8;
        pitch = uint64_t{s->Width} * s->Height * bpp / 8;
    } else {
        aligned = CeilDiv64(uint64_t{s->AlignedWidth} * bpp, 8);
        pitch = CeilDiv64(uint64_t{s->Width} * bpp, 8);
    }
    // Clamped and not refused; an oversized level is then caught by the byte count that LevelBytes
    // forms in 64 bits.
    s->AlignedPitch = static_cast<uint32_t>(std::min<uint64_t>(aligned, UINT32_MAX));
    s->Pitch = static_cast<uint32_t>(std::min<uint64_t>(pitch, UINT32_MAX));
}

// Bytes of one level: the engine's answer, or the level's rows when the engine has none.
uint64_t LevelBytes(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    uint64_t bytes = ops && ops->pfnComputeLevelOffset ? ops->pfnComputeLevelOffset(hal, s, 1) : 0;
    if (bytes == 0) {
        // One row for block kinds, because their pitch already holds the slice; multiplying by the
        // height would count it twice.
        const uint64_t rows = (s->KindFlags & SURFACE_KIND_BLOCKS) ? 1 : s->AlignedHeight;
        bytes = uint64_t{s->AlignedPitch} * rows * std::max(s->AlignedDepth, 1u);
    }
    return bytes;
}

uint32_t Log2Of(uint32_t v) {
    const int32_t log = CeilLog2(v);
    // A negative answer from CeilLog2 is stored as 0, so the unsigned log fields never receive a
    // huge value.
    return log < 0 ? 0 : static_cast<uint32_t>(log);
}

// A tile as the chain steps use it. The defaults of 1 describe linear memory and keep every
// division by these fields defined.
struct ChainShape {
    uint32_t TileWidth = 1, TileHeight = 1; // pixels, rows
    uint32_t TileWidthBytes = 1;
};

void CountTiles(HAL_SURFACE* s, const ChainShape& shape) {
    // Counted from the plain width and not the aligned one, as the aligned width is derived from
    // this count: 100 pixels of 32 bits are 400 bytes, or 4 tiles of 128.
    s->TilesAcross =
        static_cast<uint32_t>(CeilDiv64(CeilDiv64(uint64_t{s->Width} * s->BitsPerPixel, 8), shape.TileWidthBytes));
    s->TilesDown = static_cast<uint32_t>(CeilDiv64(s->Height, shape.TileHeight));
}

void FreeChainMemory(HAL_CONTEXT* hal, HAL_SURFACE* head, void* heapBlock, bool video) {
    // Copy buffers belong to the single levels and are freed one by one; the chain's own memory
    // hangs on the first surface and is freed once, below.
    for (HAL_SURFACE* s = head; s; s = s->NextLevel) {
        if (s->CopyBuffer) {
            FreeZeroedBuffer(s->CopyBuffer);
            s->CopyBuffer = nullptr;
            s->CopyBufferPresent = 0;
            s->CopyBufferSize = 0;
        }
    }
    if (heapBlock)
        FreeTagged(heapBlock);
    if (video) {
        FreeVideoMemory(hal, &head->Allocation);
        // Wiped so that a later release of the surface does not find a record of memory already
        // given back.
        std::memset(&head->Allocation, 0, sizeof head->Allocation);
    }
    // The further levels point into the first surface's memory, so all their addresses have to go
    // with it.
    for (HAL_SURFACE* s = head; s; s = s->NextLevel) {
        s->AllocationAddress = 0;
        s->CpuAddress = nullptr;
        s->AlignedAddress = 0;
    }
}

// What the steps of LayoutTextureChain carry from one to the next.
struct ChainPlan {
    // Non-zero for the same reason as in SurfacePlan: tile and pitch computations divide by it.
    uint32_t Bpp = 0;
    uint32_t Kind = 0; // the first surface's kind flags once the request is taken
    bool Cube = false;
    uint32_t FaceCount = 1;
    uint32_t Levels = 1;
    ChainShape Shape;
    // Bytes of the first level in whole tiles, the lower bound for the chain's video memory.
    uint64_t Minimum = 0;
    uint32_t Alignment = 0;
    uint64_t ChainBytes = 0;
    // Saved before the first surface's Size is overwritten with the size of the whole chain.
    uint64_t FirstLevelBytes = 0;
    // The start of the heap block as allocated, before alignment; this is the pointer to free, not
    // the CPU address.
    void* HeapBlock = nullptr;
    // Set once video memory was obtained, so that FreeChainMemory knows whether to release the
    // allocation record.
    bool Video = false;
};

// The request's words on the first surface.
void TakeChainRequest(HAL_SURFACE* head, const SURFACE_CREATE_INFO* info, uint32_t bpp) {
    head->Pool = info->Pool;
    // The texture kind and the format's block kind are added to the request, which the pitch and
    // size steps then read from the surface.
    head->KindFlags = info->KindFlags | SURFACE_KIND_TEXTURE | SurfaceFormatBlockKind(info->Format);
    head->Flags2 = info->FlagWord2;
    // Merged and not assigned, unlike the two words above, so marks already on the surface
    // survive.
    head->Flags3 |= info->FlagWord3;
    head->Format = info->Format;
    head->BitsPerPixel = bpp;
    head->BytesPerPixel = bpp / 8;
    head->Width = head->AlignedWidth = info->Width;
    head->Height = head->AlignedHeight = info->Height;
    head->Depth = head->AlignedDepth = std::max(info->Depth, 1u);
    head->Bits &= ~(SURFACE_BITS_NO_TILED_TRANSFER | SURFACE_BITS_SMALL_LEVEL);
}

// The pixel format, with the per-application substitutions.
void TakeChainPixelFormat(HAL_SURFACE* head, const SURFACE_CREATE_INFO* info, uint32_t placement) {
    if (info->PixelFormat)
        std::memcpy(&head->PixelFormat, info->PixelFormat, sizeof head->PixelFormat);
    // The substitution touches the four-character code alone; Format and the bits per pixel keep
    // the requested values. Neither result matches the other test, so at most one applies.
    if ((placement & PLACEMENT_FOURCC_111_TO_114) && head->PixelFormat.FourCC == kFourCCFrom111)
        head->PixelFormat.FourCC = kFourCCTo114;
    if ((placement & PLACEMENT_FOURCC_51_TO_26) && head->PixelFormat.FourCC == kFourCCFrom51) {
        head->PixelFormat.FourCC = kFourCCTo26;
        head->Flags3 |= SURFACE_FLAG3_FORMAT_SUBSTITUTED;
    }
}

// The levels the chain holds: no more than its surfaces make per face.
void CountChainLevels(HAL_SURFACE* head, ChainPlan& plan) {
    uint32_t surfaces = 0;
    for (HAL_SURFACE* s = head; s; s = s->NextLevel)
        ++surfaces;
    plan.Cube = (head->KindFlags & SURFACE_KIND_CUBE) != 0;
    plan.FaceCount = plan.Cube ? 6 : 1;
    // Example: 18 surfaces of a cube are 3 levels per face, so a requested count of 5 is cut to 3
    // and one of 0 is raised to 1.
    const uint32_t chainLevels = std::max(surfaces / plan.FaceCount, 1u);
    head->LevelCount = std::min(std::max(head->LevelCount, 1u), chainLevels);
    plan.Levels = head->LevelCount;
}

// Caller memory: every level is the first one.
void AdoptChainCallerMemory(HAL_SURFACE* head, const SURFACE_CREATE_INFO* info) {
    head->KindFlags |= SURFACE_KIND_CALLER_MEMORY;
    head->CpuAddress = info->CallerMemory;
    // The pitch is the caller's, unrounded; no engine entry is consulted on this path.
    head->Pitch = head->AlignedPitch = info->Pitch;
    const uint64_t bytes = uint64_t{info->Pitch} * head->Height * head->Depth;
    // Too many bytes for 32 bits leaves 0 as the size, as for a single surface in caller memory.
    head->Size = bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0;
    for (HAL_SURFACE* s = head->NextLevel; s; s = s->NextLevel)
        CopyLevelShape(s, head);
}

// The engine's tile of the format, in pixels, rows and bytes across.
ChainShape ChainTileShape(HAL_CONTEXT* hal, const HAL_SURFACE* head, uint32_t bpp) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    ChainShape shape;
    if (ops && ops->pfnGetTileSize) {
        uint32_t width = 0, height = 0;
        // If the engine refuses, the written values are ignored and the shape stays 1 x 1, which
        // rounds nothing.
        if (ops->pfnGetTileSize(hal, head->Format, &width, &height) == RE_OK) {
            shape.TileWidth = std::max(width, 1u);
            shape.TileHeight = std::max(height, 1u);
        }
    }
    // Example: 64 pixels of 32 bits are 256 bytes. One pixel of 4 bits would come out as 0 bytes,
    // so the floor of 1 steps in.
    shape.TileWidthBytes = std::max<uint32_t>(static_cast<uint32_t>(uint64_t{shape.TileWidth} * bpp / 8), 1);
    return shape;
}

// The first level: small-level marks, tiles, whole-tile alignment, pitches, logs, the smallest size the tiles make,
// the alignment, and a forced linear layout.
uint32_t LayOutFirstLevel(HAL_CONTEXT* hal, HAL_SURFACE* head, const SURFACE_CREATE_INFO* info, ChainPlan& plan) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const ChainShape& shape = plan.Shape;
    const uint32_t bpp = plan.Bpp;
    const uint32_t kind = plan.Kind;
    // Neither further levels nor cube faces: the one case where the first level is the whole
    // chain.
    const bool single = plan.Levels == 1 && !plan.Cube;
    if (single && IsVideoPool(head->Pool)) {
        const uint32_t smallAlign = ops && ops->pfnGetBlockAlignment4 ? ops->pfnGetBlockAlignment4(head->Format) : 0;
        // Marks narrow or flat surfaces. With tiles of 64 x 32, that is a width up to 32 with a
        // height above the engine's block alignment, or a width above 64 with a height up to 16.
        if ((head->Width <= shape.TileWidth / 2 && head->Height > smallAlign) ||
            (head->Width > shape.TileWidth && head->Height <= shape.TileHeight / 2))
            head->Bits |= SURFACE_BITS_NO_TILED_TRANSFER | SURFACE_BITS_SMALL_LEVEL;
    }
    CountTiles(head, shape);
    bool wholeTiles;
    // Without options, single-level surfaces are widened to whole tiles unless they are
    // refresh-linear or have copy buffers. With options, a surface must be tiled, no cube or
    // sub-level, and at least one tile in both directions.
    if (info->Options == 0)
        wholeTiles = single && !(kind & (SURFACE_KIND_REFRESH_LINEAR | SURFACE_KIND_LEVEL_COPY_BUFFERS));
    else
        wholeTiles = (kind & SURFACE_KIND_TILED) &&
                     (head->Pool == SURFACE_POOL_LOCAL || (kind & SURFACE_KIND_LEVEL_COPY_BUFFERS)) &&
                     !(kind & SURFACE_KIND_SUB_LEVEL) && !plan.Cube && head->Width >= shape.TileWidth &&
                     head->Height >= shape.TileHeight;
    if (wholeTiles) {
        // Tiles are counted in bytes across, so the aligned width is the pixels those bytes hold: for a format below
        // a byte per pixel a one-pixel tile still spans a whole byte, and counting pixels would shrink the surface.
        const uint64_t tilePixels = std::max<uint64_t>(shape.TileWidth, uint64_t{shape.TileWidthBytes} * 8 / bpp);
        head->AlignedWidth =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{head->TilesAcross} * tilePixels, UINT32_MAX));
        head->AlignedHeight =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{head->TilesDown} * shape.TileHeight, UINT32_MAX));
    }
    // After the whole-tile step, because the pitches are derived from the aligned sizes; the logs
    // follow in case the engine entry adjusts those sizes.
    LevelPitches(hal, head);
    head->Log2AlignedWidth = Log2Of(head->AlignedWidth);
    head->Log2AlignedHeight = Log2Of(head->AlignedHeight);
    head->Log2AlignedDepth = Log2Of(head->AlignedDepth);
    plan.Minimum = uint64_t{BytesPerTile(hal)} * head->TilesAcross * head->TilesDown;
    // A back buffer or primary that is a render target takes the render-target row; other chains
    // take the texture row.
    uint32_t alignment =
        (kind & SURFACE_KIND_RENDER_TARGET) &&
                ((kind & (SURFACE_KIND_PRIMARY | SURFACE_KIND_BACK_BUFFER)) || !(kind & SURFACE_KIND_TEXTURE))
            ? SurfaceAlignmentRow(hal, HW_ALIGN_RENDER_TARGET)
            : SurfaceAlignmentRow(hal, HW_ALIGN_TEXTURE);
    // Comes last so that it overrides the tiled pitch and height. The alignment can just be raised
    // here, never lowered.
    if (head->Flags3 & SURFACE_FLAG3_LINEAR) {
        const uint64_t pitch = RoundUp64(CeilDiv64(uint64_t{bpp} * head->Width, 8), kLinearPitchAlign);
        if (pitch > UINT32_MAX)
            return SURFACE_NO_MEMORY;
        head->Pitch = head->AlignedPitch = static_cast<uint32_t>(pitch);
        head->AlignedHeight = head->Height;
        alignment = std::max(alignment, kLinearPitchAlign);
    }
    head->Alignment = alignment;
    plan.Alignment = alignment;
    return SURFACE_OK;
}

// Each further level: halved sizes (restarting at every cube face), its pitches, logs and tiles.
uint32_t LayOutFurtherLevels(HAL_CONTEXT* hal, HAL_SURFACE* head, ChainPlan& plan) {
    // Level sizes are held one by one in 32 bits and summed in 64, so a chain that is too large is
    // caught later and does not wrap.
    uint64_t levelBytes = LevelBytes(hal, head);
    if (!FitsSize(levelBytes))
        return SURFACE_NO_MEMORY;
    head->Size = static_cast<uint32_t>(levelBytes);
    uint64_t chainBytes = levelBytes;
    for (HAL_SURFACE* s = head->NextLevel; s; s = s->NextLevel) {
        const HAL_SURFACE* previous = s->PreviousLevel;
        // Index 0 past the first surface is the start of another cube face, which takes its shape
        // from the first surface and not from the small last level before it.
        const bool faceStart = s->LevelIndex == 0;
        const HAL_SURFACE* from = faceStart ? head : previous;
        const uint32_t keep = s->Bits & SURFACE_BITS_SHAPE_MASK;
        CopyLevelShape(s, from);
        s->Bits = (s->Bits & ~SURFACE_BITS_SHAPE_MASK) | keep;
        s->Size = 0;
        if (!faceStart) {
            // Halving stops at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1.
            s->Width = std::max(from->Width / 2, 1u);
            s->Height = std::max(from->Height / 2, 1u);
            s->Depth = std::max(from->Depth / 2, 1u);
            s->KindFlags |= SURFACE_KIND_SUB_LEVEL;
        } else {
            s->KindFlags &= ~SURFACE_KIND_SUB_LEVEL;
        }
        // Replaces the copied aligned sizes, so further levels are not rounded to whole tiles as
        // the first may be.
        s->AlignedWidth = s->Width;
        s->AlignedHeight = s->Height;
        s->AlignedDepth = s->Depth;
        LevelPitches(hal, s);
        // Overrides what LevelPitches just set, so it has to come after it and before the level's
        // bytes are counted.
        if (s->Flags3 & SURFACE_FLAG3_LINEAR) {
            s->Pitch = s->AlignedPitch =
                static_cast<uint32_t>(RoundUp64(CeilDiv64(uint64_t{plan.Bpp} * s->Width, 8), kLinearPitchAlign));
        }
        s->Log2AlignedWidth = Log2Of(s->AlignedWidth);
        s->Log2AlignedHeight = Log2Of(s->AlignedHeight);
        s->Log2AlignedDepth = Log2Of(s->AlignedDepth);
        s->Bits &= ~(SURFACE_BITS_NO_TILED_TRANSFER | SURFACE_BITS_SMALL_LEVEL);
        CountTiles(s, plan.Shape);
        levelBytes = LevelBytes(hal, s);
        if (!FitsSize(levelBytes))
            return SURFACE_NO_MEMORY;
        s->Size = static_cast<uint32_t>(levelBytes);
        chainBytes += levelBytes;
    }
    plan.ChainBytes = chainBytes;
    return SURFACE_OK;
}

// System-memory textures only get their level layout.
uint32_t LayOutSystemChain(HAL_CONTEXT* hal, HAL_SURFACE* head, const ChainPlan& plan) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // With per-level copy buffers the engine provides storage for each level, so a missing entry
    // is a failure; without them nothing is allocated here.
    if (plan.Kind & SURFACE_KIND_LEVEL_COPY_BUFFERS) {
        if (!ops || !ops->pfnAllocLevelStorage)
            return SURFACE_NO_MEMORY;
        for (HAL_SURFACE* s = head; s; s = s->NextLevel) {
            if (ops->pfnAllocLevelStorage(hal, s, s->LevelIndex) != RE_OK)
                return SURFACE_NO_MEMORY;
        }
    }
    // Optional, and done once per chain on its first surface, as at the end of LayoutTextureChain.
    if (ops && ops->pfnInitFormatTraits)
        ops->pfnInitFormatTraits(head);
    return SURFACE_OK;
}

// Bytes of the chain's memory: the engine's count where it has one, rounded for the two-pass upload; none for a
// whole render target of the small-memory rule. Answers whether the chain gets memory at all.
bool SizeChainMemory(HAL_CONTEXT* hal, HAL_SURFACE* head, ChainPlan& plan) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    uint64_t engineChain = ops && ops->pfnComputeLevelOffset ? ops->pfnComputeLevelOffset(hal, head, plan.Levels) : 0;
    // The engine's count covers one face, so a cube multiplies it by six; the sum built level by
    // level already includes all faces.
    if (engineChain != 0)
        plan.ChainBytes = engineChain * plan.FaceCount;
    if (SurfaceSetting(hal, DS_VKTDW_TWOPASS_UPLOAD_ENABLE))
        plan.ChainBytes = RoundUp64(plan.ChainBytes, plan.Alignment);
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    // The rule needs all conditions together: such a chip, at most 32 MB of memory and a 2048 x
    // 2048 R5G6B5 render target.
    if (gpu && UmdChipTraits(gpu->Head.ChipType).SmallMemoryWholeTargetRule &&
        gpu->Head.MemorySize <= kChip9SmallMemory && head->Width == kChip9WholeTarget &&
        head->Height == kChip9WholeTarget && (plan.Kind & SURFACE_KIND_RENDER_TARGET) &&
        head->Format == SURFACE_FORMAT_R5G6B5) {
        plan.ChainBytes = 0;
        // The surface is marked so that it is known to have no memory. The caller skips the
        // allocation but still places the levels.
        head->KindFlags |= SURFACE_KIND_NO_ALLOCATION;
        return false;
    }
    return true;
}

// Memory of the chain, held by the first surface: an aligned heap block in system memory, or video memory.
uint32_t ObtainChainMemory(HAL_CONTEXT* hal, HAL_SURFACE* head, SURFACE_CREATE_INFO* info, ChainPlan& plan) {
    const uint64_t chainBytes = plan.ChainBytes;
    const uint32_t alignment = plan.Alignment;
    uintptr_t base = 0;
    const uint32_t pool = head->Pool;
    if (pool == SURFACE_POOL_SYSTEM || pool == SURFACE_POOL_DRIVER_SYSTEM) {
        // Room for moving the start up to the alignment: with 256, up to 255 bytes are added, and
        // a block at 0x1010 starts its data at 0x1100.
        const uint64_t bytes = chainBytes + std::max(alignment, 1u) - 1;
        if (!FitsSize(chainBytes) || bytes > UINT32_MAX)
            return SURFACE_NO_MEMORY;
        if (AllocTagged(static_cast<uint32_t>(bytes), TAG_SYSTEM_MEMORY, &plan.HeapBlock) != HAL_OK || !plan.HeapBlock)
            return SURFACE_NO_MEMORY;
        const uint64_t step = std::max(alignment, 1u);
        base = static_cast<uintptr_t>(RoundUp64(reinterpret_cast<uintptr_t>(plan.HeapBlock), step));
        // Keeps the unaligned start, which is what has to be freed; the CPU and aligned addresses
        // below use the rounded one.
        head->AllocationAddress = reinterpret_cast<uintptr_t>(plan.HeapBlock);
        head->Size = static_cast<uint32_t>(chainBytes);
    } else {
        uint32_t segment = UMD_SEGMENT_LOCAL;
        if (pool == SURFACE_POOL_NONLOCAL && IsGpuFeaturePairSet(SurfaceGpu(hal)))
            segment = UMD_SEGMENT_APERTURE;
        const uint64_t bytes = std::max(chainBytes, plan.Minimum);
        if (!FitsSize(bytes))
            return SURFACE_NO_MEMORY;
        // Size now stands for the whole chain and no longer for the first level, as the level
        // offsets must take into account.
        head->Size = static_cast<uint32_t>(bytes);
        const uint32_t flags = (plan.Kind & SURFACE_KIND_RENDER_TARGET) ? UMD_ALLOCATION_FLAG_RT_TEXTURE : 0;
        if (RequestVideoMemory(hal, head, info, segment, flags, head->Size, alignment) != SURFACE_OK)
            return SURFACE_NO_MEMORY;
        plan.Video = true;
        base = head->CpuAddress ? reinterpret_cast<uintptr_t>(head->CpuAddress) : 0;
    }
    // Heap memory alone is entered here; for video memory the addresses were already set when the
    // allocation was taken over.
    if (plan.HeapBlock) {
        head->CpuAddress = reinterpret_cast<void*>(base);
        head->AlignedAddress = base;
    }
    return SURFACE_OK;
}

// Addresses of the further levels: packed small levels share the previous level's, others lie at their
// offset; with per-level copy buffers each level has its own zero-filled buffer instead.
uint32_t PlaceChainLevels(HAL_CONTEXT* hal, HAL_SURFACE* head, const ChainPlan& plan) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const ChainShape& shape = plan.Shape;
    // The first surface's size became the chain's once its memory was obtained; the level offsets are built from
    // its own level size.
    const auto ownBytes = [&](const HAL_SURFACE* s) { return s == head ? plan.FirstLevelBytes : uint64_t{s->Size}; };
    uint64_t offset = 0;
    uint64_t faceBytes = 0;
    // Sums the levels of the first face alone; further faces then start at multiples of this.
    for (HAL_SURFACE* s = head; s; s = s->NextLevel)
        if (s->FaceFirst == head || s == head)
            faceBytes += ownBytes(s);
    for (HAL_SURFACE* s = head; s; s = s->NextLevel) {
        if (s != head) {
            const HAL_SURFACE* previous = s->PreviousLevel;
            // Example: levels of 4096, 1024 and 256 bytes start at 0, 4096 and 5120. A face is
            // then 5376 bytes, and face 2 begins at 10752.
            offset = s->LevelIndex == 0 ? faceBytes * s->FaceIndex : offset + ownBytes(previous);
            // With tiles of 64 x 32, a level up to 32 wide and 16 high is packed. The running
            // offset still advances past it, so later levels without an engine offset are not
            // affected.
            const bool packed = s->Width < head->Width && s->Width <= shape.TileWidth / 2 &&
                                s->Height <= shape.TileHeight / 2 && s->LevelIndex != 0;
            if (packed) {
                s->LevelOffset = previous->LevelOffset;
            } else {
                uint64_t engineOffset = 0;
                if (ops && plan.Cube && ops->pfnGetCubeFaceOffset)
                    engineOffset = ops->pfnGetCubeFaceOffset(hal, s, head);
                else if (ops && ops->pfnGetLevelOffset)
                    engineOffset = ops->pfnGetLevelOffset(hal, head, s->LevelIndex);
                // An engine offset of 0 means no answer, since no level placed here can start
                // where the first one does; the running offset is used instead.
                s->LevelOffset = static_cast<uint32_t>(engineOffset != 0 ? engineOffset : offset);
            }
            s->AllocationAddress = 0; // the chain's memory belongs to the first surface
            s->Pool = head->Pool;
            // All levels carry the first surface's handles, so each of them names the same runtime
            // allocation.
            s->ResourceHandle = head->ResourceHandle;
            s->AllocationHandle = head->AllocationHandle;
            s->KernelResourceHandle = head->KernelResourceHandle;
            // Without a CPU address, as for runtime memory before a lock, the level keeps just its
            // offset; adding that to null would give a false address.
            if (head->CpuAddress) {
                s->CpuAddress = static_cast<uint8_t*>(head->CpuAddress) + s->LevelOffset;
                s->AlignedAddress = head->AlignedAddress + s->LevelOffset;
            } else {
                s->CpuAddress = nullptr;
                s->AlignedAddress = 0;
            }
        }
        if (plan.Kind & SURFACE_KIND_LEVEL_COPY_BUFFERS) {
            BUFFER_HOLDER holder{};
            if (AllocZeroedBuffer(std::max(s->Size, 1u), TAG_SYSTEM_MEMORY, &holder) != HAL_OK) {
                // Releases the chain's memory and the copy buffers of the levels already handled,
                // so a failure leaves nothing allocated by this layout.
                FreeChainMemory(hal, head, plan.HeapBlock, plan.Video);
                return SURFACE_NO_MEMORY;
            }
            s->CopyBuffer = holder.Block;
            s->CopyBufferSize = s->Size;
            s->CopyBufferPresent = 1;
            // The buffer exists but no level content has been copied into it yet.
            s->CopyBufferValid = 0;
        }
    }
    return SURFACE_OK;
}

} // namespace

uint32_t LayoutTextureChain(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    // Unlike CreateHalSurface, this expects the slot to hold the chain already, with its levels
    // linked and indexed; it fills them in and creates no surface.
    HAL_SURFACE* head = *info->ppSurface;
    if (!head)
        return SURFACE_NO_MEMORY;
    const uint32_t placement = hal ? hal->CompatibilityFlags : 0;

    ChainPlan plan;
    plan.Bpp = SurfaceFormatBitsPerPixel(info->Format);
    if (plan.Bpp == 0 || info->Width == 0 || info->Height == 0)
        return SURFACE_BAD_REQUEST;
    TakeChainRequest(head, info, plan.Bpp);
    TakeChainPixelFormat(head, info, placement);
    CountChainLevels(head, plan);
    // Returns before tiles, sizes and offsets are worked out, so all levels share one address.
    if (info->CallerMemory) {
        AdoptChainCallerMemory(head, info);
        return SURFACE_OK;
    }

    plan.Shape = ChainTileShape(hal, head, plan.Bpp);
    // Taken after the request so that it includes the texture and block kinds; later changes to
    // the surface's flags do not reach this copy.
    plan.Kind = head->KindFlags;
    if (LayOutFirstLevel(hal, head, info, plan) != SURFACE_OK)
        return SURFACE_NO_MEMORY;
    if (LayOutFurtherLevels(hal, head, plan) != SURFACE_OK)
        return SURFACE_NO_MEMORY;
    // Must be read between these steps: the memory step replaces Size with the chain's.
    plan.FirstLevelBytes = head->Size;

    // A system-memory texture with this mark is given memory here like the other pools; without it
    // the chain ends with its level layout.
    const bool swapCandidate = (plan.Kind & SURFACE_KIND_SWAP_CANDIDATE) != 0;
    if (head->Pool == SURFACE_POOL_SYSTEM && !swapCandidate)
        return LayOutSystemChain(hal, head, plan);
    // When sizing answers false the allocation is skipped without being an error, and the levels
    // are still placed below.
    if (SizeChainMemory(hal, head, plan) && ObtainChainMemory(hal, head, info, plan) != SURFACE_OK)
        return SURFACE_NO_MEMORY;
    if (PlaceChainLevels(hal, head, plan) != SURFACE_OK)
        return SURFACE_NO_MEMORY;

    // The byte companion of render-target and depth textures.
    if ((SurfaceCaps(hal, HW_LIMIT_CAPS) & HW_CAPS_BYTE_COMPANION) &&
        (plan.Kind & (SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_DEPTH)))
        CreateByteCompanion(hal, head, info);
    if (const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal); ops && ops->pfnInitFormatTraits)
        ops->pfnInitFormatTraits(head);
    return SURFACE_OK;
}
