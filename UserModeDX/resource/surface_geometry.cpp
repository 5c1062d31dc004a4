// Surface layout geometry of the resource engine: which surfaces are tiled, row pitches, tile sizes, block
// alignments, the byte address of a texel in the tiled layout, level, face and volume offsets, the
// system-memory storage of the levels of a tiled texture, per-format defaults and the origin adjustments of
// surfaces smaller than a block.
#include <algorithm>
#include <bit>
#include <cmath>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Format codes with rules of their own.
constexpr uint32_t FORMAT_YV12_GEOMETRY = 2058;
constexpr uint32_t FORMAT_YUY2_GEOMETRY = 4135;
constexpr uint32_t FORMAT_VIDEO_4136 = 4136;
constexpr uint32_t FORMAT_VIDEO_4138 = 4138;
constexpr uint32_t FORMAT_VIDEO_4139 = 4139;
constexpr uint32_t FORMAT_VIDEO_4143 = 4143;
constexpr uint32_t FORMAT_VIDEO_8272 = 8272;
constexpr uint32_t FORMAT_R5G6B5_GEOMETRY = 4124;
constexpr uint32_t FORMAT_X1R5G5B5_GEOMETRY = 4126;
constexpr uint32_t FORMAT_X4R4G4B4_GEOMETRY = 4128;
constexpr uint32_t FORMAT_X8R8G8B8_GEOMETRY = 8253;
constexpr uint32_t FORMAT_D16_GEOMETRY = 4129;
constexpr uint32_t FORMAT_D24X8_GEOMETRY = 8254;
constexpr uint32_t FORMAT_D24S8_GEOMETRY = 8255;
constexpr uint32_t FORMAT_D32 = 8267;

// Kind flags read or set here.
constexpr uint32_t KIND_TILED_GEOMETRY = 0x2;
constexpr uint32_t KIND_PAIRED = 0x4; // set with 0x2 for overlays, cleared for video
constexpr uint32_t KIND_OVERLAY = 0x10;
constexpr uint32_t KIND_TEXTURE_GEOMETRY = 0x20;
constexpr uint32_t KIND_BLOCK4_GEOMETRY = 0x1000;
constexpr uint32_t KIND_BLOCK8_GEOMETRY = 0x2000;
// Surfaces with this flag share one block with their neighbours, so the two origin functions at
// the end shift the coordinates to the place of each small size.
constexpr uint32_t KIND_SMALL_PACKED = 0x10000;
constexpr uint32_t KIND_OVERLAY_YV12 = 0x20000;
constexpr uint32_t KIND_VIDEO = 0x8000;
constexpr uint32_t KIND_VOLUME = 0x80000;
constexpr uint32_t KIND_CUBE_GEOMETRY = 0x100000;

constexpr uint32_t FLAG2_NO_ALPHA = 0x200;
constexpr uint32_t LEVEL_STORAGE_TAG = TAG_SURFACE;
constexpr uint32_t TILE_INDEX_BITS = 12; // tile column and row bits of a 2D surface
// These are coordinate bits, counted before the shift to tiles: a volume wraps at 512 pixels
// across and down, a 2D surface at 4096.
constexpr uint32_t VOLUME_TILE_INDEX_BITS = 9;
constexpr uint32_t MAX_TILE_BLOCK_LOG2 = 24; // tiles of up to 16 MB are described as one block
// Slices are grouped by four, so 32 groups cover 128 slices before the group index wraps.
constexpr uint32_t VOLUME_SLICE_GROUP_MASK = 31;
constexpr uint32_t CUBE_FACES = 6;
constexpr uint32_t CUBE_FACE_MINIMUM = 128; // bytes a face of a small level occupies at least

// Bits 8 to 15 of a format code hold its bits per pixel: 4135 is 0x1027 and gives 16, 8253 is
// 0x203D and gives 32, 2058 is 0x80A and gives 8.
uint32_t GeometryBpp(uint32_t format) {
    return (format >> 8) & 0xFF;
}

const HW_GPU_INFO* GeometryFirstGpu(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
}

// An absent adapter, absent GPU data and an index past the table all read as 0, which the callers
// take as no tiling or a tile of no size.
uint32_t TileEntry(const HAL_CONTEXT* hal, uint32_t entry) {
    const HW_GPU_INFO* gpu = GeometryFirstGpu(hal);
    return gpu && entry < HW_TILE_TABLE_WORDS ? gpu->TileTable[entry] : 0;
}

// Works for any non-zero n, not only powers of two; n of 0 would divide by zero, and v + n - 1
// must fit in 32 bits.
uint32_t RoundUp(uint32_t v, uint32_t n) {
    return (v + n - 1) / n * n;
}

// Returns 0 for 0 as well as for 1, so callers need no check before asking for the log of an empty
// extent.
uint32_t FloorLog2(uint32_t v) {
    return v ? 31 - static_cast<uint32_t>(std::countl_zero(v)) : 0;
}

// Subtracting 1 first keeps exact powers of two from rounding up: 8 gives 3, 5 gives 3, 9 gives 4.
// Both 0 and 1 give 0.
uint32_t GeometryCeilLog2u(uint32_t v) {
    return v > 1 ? 32 - static_cast<uint32_t>(std::countl_zero(v - 1)) : 0;
}

// Bits [from, to) of a coordinate, placed at *shift upward.
uint32_t Spread(uint32_t value, uint32_t from, uint32_t to, uint32_t* shift) {
    // An empty range leaves *shift alone, so a tile of the minimum size simply adds no upper bits.
    if (to <= from)
        return 0;
    const uint32_t count = to - from;
    // A shift by 32 is undefined in C++, hence the separate case for a full-width range here and
    // for the target position on the next line.
    const uint32_t bits = (value >> from) & ((count >= 32) ? ~0u : ((1u << count) - 1));
    const uint32_t placed = *shift < 32 ? bits << *shift : 0;
    *shift += count;
    return placed;
}

uint32_t Mask(uint32_t bits) {
    return bits >= 32 ? ~0u : (1u << bits) - 1;
}

} // namespace

// ---- slot 23
uint32_t ResourceEngineAdjustSurfaceFlags(HAL_CONTEXT* hal, uint32_t format, uint32_t* kindFlags) {
    if (!kindFlags)
        return RE_BAD_REQUEST;
    uint32_t k = *kindFlags;
    const uint32_t bpp = GeometryBpp(format);
    // Only the depths the tiled address can place are tiled: 4, 16 and 32 bits per pixel; and only on an adapter
    // whose tile table has tiling. Without it every tile size is 0 and the surfaces are laid out linearly: a surface
    // marked tiled there would have the engine paths derive its pitch from tiles of no width (a 2D fill of a row
    // pitch 0, which reaches past the surface). That holds for every kind, video surfaces and overlays included.
    const uint32_t tiled = TileEntry(hal, HW_TILE_TILING) != 0 ? KIND_TILED_GEOMETRY : 0u;
    if (bpp == 4 || bpp == 16 || bpp == 32)
        k = (k & ~KIND_TILED_GEOMETRY) | tiled;
    else
        k &= ~KIND_TILED_GEOMETRY;
    // Video surfaces override the depth rule above: just three formats may be tiled, and the
    // others become linear even at 16 or 32 bits per pixel. The early return keeps the overlay
    // rules from applying to a surface with both flags.
    if (k & KIND_VIDEO) {
        if (format == FORMAT_VIDEO_4138 || format == FORMAT_VIDEO_4143 || format == FORMAT_VIDEO_8272)
            k = (k & ~KIND_TILED_GEOMETRY) | tiled;
        else
            k &= ~KIND_TILED_GEOMETRY;
        k &= ~KIND_PAIRED;
        *kindFlags = k;
        return RE_OK;
    }
    // Overlays are tiled whatever their depth, so 8-bit YV12, which the depth rule had made
    // linear, becomes tiled again when the adapter has tiling. The paired flag is set even without
    // tiling; format 4136 loses both flags.
    if (k & KIND_OVERLAY) {
        k |= tiled | KIND_PAIRED;
        if (format == FORMAT_YV12_GEOMETRY)
            k |= KIND_OVERLAY_YV12;
        if (format == FORMAT_VIDEO_4136)
            k &= ~(KIND_TILED_GEOMETRY | KIND_PAIRED);
    }
    *kindFlags = k;
    return RE_OK;
}

// ---- slot 24
namespace {

// Tiled rows are rounded to 128 bytes, linear rows to 32 pixels. A width of 70 at 16 bits is 140
// bytes and gives 256 tiled, but 96 pixels or 192 bytes linear.
uint32_t CommonPitch(uint32_t width, uint32_t bpp, uint32_t kind) {
    if (kind & KIND_TILED_GEOMETRY)
        return RoundUp(bpp * width / 8, 128);
    return RoundUp(width, 32) * bpp / 8;
}

} // namespace

uint32_t ResourceEngineComputePitch(HAL_CONTEXT* /*hal*/, uint32_t width, uint32_t format, uint32_t kind) {
    const uint32_t bpp = GeometryBpp(format);
    // These two video formats take the 128-byte rounding even when the tiled flag is clear, as it
    // is on an adapter without tiling.
    if ((kind & KIND_VIDEO) && (format == FORMAT_VIDEO_4143 || format == FORMAT_VIDEO_8272))
        return RoundUp(bpp * width / 8, 128);
    if (kind & KIND_TILED_GEOMETRY)
        return RoundUp(bpp * width / 8, 128);
    // Reached by linear video surfaces only, since the tiled test comes first; they are rounded to
    // 64 pixels, not 32.
    if (kind & KIND_VIDEO)
        return RoundUp(width, 64) * (bpp / 8);
    return RoundUp(width, 32) * bpp / 8;
}

uint32_t ResourceEngineComputePitchFamily0(HAL_CONTEXT* hal, uint32_t width, uint32_t format, uint32_t kind) {
    const uint32_t bpp = GeometryBpp(format);
    if (kind & KIND_VIDEO) {
        if (format == FORMAT_VIDEO_4143 || format == FORMAT_VIDEO_8272)
            return RoundUp(bpp * width / 8, 128);
        // Setting bit 6 after rounding to 64 makes the count of 64-pixel units odd: a width of 720
        // rounds to 768, which is 12 units, and becomes 832, which is 13. At 16 bits per pixel the
        // pitch is 1664 bytes. A width of 704 is already 11 units and stays.
        if (format == FORMAT_VIDEO_4138 || format == FORMAT_VIDEO_4139)
            return (RoundUp(width, 64) | 64) * bpp / 8; // an odd multiple of 64 pixels
        return RoundUp(width, 64) * (bpp / 8);
    }
    if (kind & KIND_OVERLAY) {
        uint32_t tileWidth = 0, tileHeight = 0;
        ResourceEngineGetTileSize(hal, format, &tileWidth, &tileHeight);
        // An overlay row spans at least two tiles. Without tiling the tile width is 0 and the
        // requested width stands.
        const uint32_t w = std::max(width, 2 * tileWidth);
        // YV12 has 8 bits per pixel here, so the rounded pixel count is already the pitch in
        // bytes.
        if (format == FORMAT_YV12_GEOMETRY)
            return RoundUp(w, 64);
        if (bpp == 32)
            return RoundUp(w, 32) * 4;
        return (RoundUp(w, 64) | 64) * bpp / 8;
    }
    return CommonPitch(width, bpp, kind);
}

// ---- slot 26
HAL_SURFACE* ResourceEngineComputeLevelPitches(HAL_SURFACE* s) {
    if (!s)
        return s;
    const uint32_t bpp = GeometryBpp(s->Format);
    s->Depth = s->AlignedDepth;
    // For surfaces stored in 4 x 4 blocks both pitch fields hold the byte size of the whole level,
    // not of one row: 64 x 64 at 4 bits gives 2048. Code that steps row by row must not use them
    // as a row distance.
    if (s->KindFlags & (KIND_BLOCK4_GEOMETRY | KIND_BLOCK8_GEOMETRY)) {
        s->AlignedPitch = s->AlignedWidth * s->AlignedHeight * bpp / 8;
        s->Pitch = s->Width * s->Height * bpp / 8;
    } else {
        s->AlignedPitch = s->AlignedWidth * bpp / 8;
        s->Pitch = s->Width * bpp / 8;
    }
    return s;
}

// ---- slot 27
uint32_t ResourceEngineComputeLevelTiling(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t* tilesAcross, uint32_t* tilesDown,
                                          uint32_t* log2Width, uint32_t* log2Height) {
    // The early exits here and below report success without writing the outputs, so the caller
    // must set the four values beforehand.
    if (!s || !tilesAcross || !tilesDown || !log2Width || !log2Height)
        return RE_OK;
    if (!(s->KindFlags & KIND_TEXTURE_GEOMETRY) || s->Width != s->AlignedWidth || s->Height != s->AlignedHeight)
        return RE_OK;
    uint32_t tw = 0, th = 0;
    ResourceEngineGetTileSize(hal, s->Format, &tw, &th);
    // Without tiling the tile size comes back as 0; raising it to 1 keeps the minimum and the
    // shifts below defined.
    tw = std::max(tw, 1u);
    th = std::max(th, 1u);
    const uint32_t bpp = GeometryBpp(s->Format);
    // The smallest block is 16 x 16 pixels at 4 bits, 16 x 8 at 8 bits and 8 x 8 otherwise. These
    // match the minimum column and row shifts in ResourceEngineGetTiledAddress and must change
    // together with them.
    const uint32_t g = (bpp == 4 || bpp == 8) ? 16 : 8;
    const uint32_t k = bpp == 4 ? 16 : 8;
    const uint32_t a = std::max(s->Width, g);
    const uint32_t h = std::max(s->Height, k);
    // The tile shrinks to the surface when the surface is smaller. With tiles 64 wide, a width of
    // 256 gives a log2 of 6 and (64 + 256 - 1) >> 6 = 4 tiles across; a width of 16 gives a log2
    // of 4 and one tile.
    const uint32_t f = std::min(tw, a);
    const uint32_t q = std::min(th, h);
    *log2Width = GeometryCeilLog2u(f);
    *log2Height = GeometryCeilLog2u(q);
    *tilesAcross = f < a ? (f + a - 1) >> FloorLog2(tw) : 1;
    *tilesDown = q < h ? (q + h - 1) >> FloorLog2(th) : 1;
    return RE_OK;
}

// ---- slots 28, 29, 35, 36
uint32_t ResourceEngineGetBlockAlignment(uint32_t format) {
    const uint32_t bpp = GeometryBpp(format);
    return (bpp == 4 || bpp == 8) ? 8 : 4;
}

// Width in pixels of the smallest tiled block; ResourceEngineAdjustBltOrigin derives the pitch of
// packed small surfaces from it.
uint32_t ResourceEngineGetBlockAlignment16(uint32_t format) {
    const uint32_t bpp = GeometryBpp(format);
    return (bpp == 4 || bpp == 8) ? 16 : 8;
}

// The range is the set of 4-bit format codes, so this is the height of the smallest tiled block,
// where the function above gives its width.
uint32_t ResourceEngineGetBlockAlignment4(uint32_t format) {
    return (format >= 0x400 && format <= 0x4FF) ? 16 : 8;
}

// ---- slot 34
uint32_t ResourceEngineGetTileSize(HAL_CONTEXT* hal, uint32_t format, uint32_t* tileWidth, uint32_t* tileHeight) {
    const uint32_t p = GeometryBpp(format);
    const uint32_t b = p / 8;
    // A depth of 0 would divide by zero below, and a larger pixel would index past the entries
    // kept per pixel size. Both outputs are zeroed so that a caller ignoring the result still gets
    // a defined size.
    if (b > HW_TILE_BYTES_PER_PIXEL_MAX || p == 0) {
        if (tileWidth)
            *tileWidth = 0;
        if (tileHeight)
            *tileHeight = 0;
        return RE_BAD_REQUEST;
    }
    // The table holds the width in bytes, indexed by whole bytes per pixel, with 4-bit formats
    // using index 0. An entry of 128 at 16 bits per pixel gives 128 * 8 / 16 = 64 pixels.
    if (tileWidth)
        *tileWidth = TileEntry(hal, HW_TILE_WIDTH_BYTES + b) * 8 / p;
    if (tileHeight)
        *tileHeight = TileEntry(hal, HW_TILE_ROWS + b);
    return RE_OK;
}

// The tile of the layout below as one block of bytes: true when, for these parameters, the pixels of every
// tile of 2^Log2Width x 2^Log2Height (aligned on the tile grid) fill one aligned block of 2^Log2Bytes bytes
// between them, each pixel in bytes of its own. That holds for 2D surfaces of 8 (not in 4 x 4 blocks), 16 and
// 32 bits per pixel while the bank swizzle, which flips a tile-column bit on odd rows of tiles, flips it for
// a whole tile at once (a tile no taller than the swizzle's rows); false for every other layout.
bool ResourceEngineTiledTileShape(uint32_t bpp, uint32_t tw, uint32_t th, uint32_t lw, uint32_t lh,
                                  uint32_t layoutFlags, TILED_TILE_SHAPE* shape) {
    if (!shape || (layoutFlags & (KIND_VOLUME | KIND_BLOCK4_GEOMETRY | KIND_BLOCK8_GEOMETRY)) != 0)
        return false;
    // The clamps and minimum sizes here mirror those of ResourceEngineGetTiledAddress; if one side
    // changes alone, the shape no longer describes the addresses. At 32 bits with lw and lh of 5
    // the tile is 5 + 5 + 2 = 12, or 4096 bytes.
    lw = std::min(lw, tw);
    lh = std::min(lh, th);
    uint32_t width, height, bytes;
    switch (bpp) {
        case 32:
        case 16:
            width = std::max(lw, 3u);
            height = std::max(lh, 3u);
            bytes = width + height + (bpp == 32 ? 2 : 1);
            break;
        case 8:
            width = std::max(lw, 4u);
            height = std::max(lh, 3u);
            bytes = width + height;
            break;
        default:
            return false;
    }
    // The 8-row minimum can make the tile taller than the 2^th rows on which the swizzle switches;
    // its rows would then land in different blocks.
    if (height > th || bytes > MAX_TILE_BLOCK_LOG2)
        return false;
    *shape = {width, height, bytes};
    return true;
}

// ---- slot 30
uint32_t ResourceEngineGetTiledAddress(HAL_CONTEXT* hal, HAL_SURFACE* /*surface*/, uint32_t bpp, uint32_t pitch,
                                       uint32_t height, uint32_t x, uint32_t y, uint32_t z, uint32_t tw, uint32_t th,
                                       uint32_t lw, uint32_t lh, uint32_t nx, uint32_t ny, uint32_t layoutFlags) {
    // 1. A surface smaller than a tile uses a smaller tile.
    lw = std::min(lw, tw);
    lh = std::min(lh, th);
    // 2. Bank swizzle: odd rows of tiles flip a tile-column bit.
    const HW_GPU_INFO* gpu = GeometryFirstGpu(hal);
    // The limits on th and tw keep the shifts by th, tw and tw + 1 below 32.
    if (gpu && IsFullEngineChip(gpu->Head.ChipType) && gpu->BankSwizzle && th < 32 && tw < 31) {
        // With th and tw of 5, row 40 lies in an odd tile row, so mode 1 flips bit 5 of x and
        // swaps neighbouring columns. The tests on nx keep each swap inside the row of tiles:
        // pairs need an even count, and mode 0, which flips the next bit, needs a multiple of
        // four.
        const uint32_t t = (y >> th) & 1;
        if (gpu->BankMode == 1 && nx % 2 == 0)
            x ^= t << tw;
        else if (gpu->BankMode == 0 && nx % 4 == 0)
            x ^= t << (tw + 1);
    }
    const bool volume = (layoutFlags & KIND_VOLUME) != 0;
    // Tiles never shrink below 8 x 8 pixels at 16 and 32 bits, 16 x 8 at 8 bits and 16 x 16 at 4
    // bits, because the lowest address bits always interleave a block of that size.
    const uint32_t r = std::max(lw, 3u), m = std::max(lh, 3u);
    const uint32_t B = std::max(lw, 4u), F = std::max(lh, 4u);

    uint32_t colShift, rowShift, exponent;
    uint32_t inTile = 0;
    uint32_t shift = 0;
    switch (bpp) {
        case 32:
        case 16: {
            shift = bpp == 32 ? 2 : 1;
            colShift = r;
            rowShift = m;
            // The order of the Spread calls is the layout itself, as each one starts where the
            // last ended. At 32 bits with r and m of 5, x = 9 and y = 2 give 1 << 2 from the low x
            // bits, 2 << 5 from the low y bits and 1 << 8 from the upper x bits, 324 in total.
            inTile |= Spread(x, 0, 3, &shift);
            inTile |= Spread(y, 0, 3, &shift);
            // The two slice bits come between the low and the upper coordinate bits, so a volume
            // tile holds four slices; the exponent grows by 2 below to match.
            if (volume)
                inTile |= Spread(z, 0, 2, &shift);
            inTile |= Spread(x, 3, r, &shift);
            inTile |= Spread(y, 3, m, &shift);
            exponent = r + m + (bpp == 32 ? 2 : 1);
            break;
        }
        case 8:
            colShift = B;
            rowShift = m;
            // Each 4 x 4 block takes 16 bytes, so placement starts at bit 4 and the low two bits
            // of x and y are dropped: the result is the address of the block, not of a texel in
            // it.
            if (layoutFlags & KIND_BLOCK8_GEOMETRY) {
                shift = 4;
                inTile |= Spread(x, 2, 4, &shift);
                inTile |= Spread(y, 2, 3, &shift);
            } else {
                inTile |= Spread(x, 0, 4, &shift);
                inTile |= Spread(y, 0, 3, &shift);
            }
            if (volume)
                inTile |= Spread(z, 0, 2, &shift);
            inTile |= Spread(x, 4, B, &shift);
            inTile |= Spread(y, 3, m, &shift);
            exponent = B + m;
            break;
        case 4:
            colShift = B;
            rowShift = F;
            // At 4 bits a 4 x 4 block takes 8 bytes, so placement starts at bit 3 and again yields
            // the start of the block.
            shift = 3;
            inTile |= Spread(x, 2, 4, &shift);
            inTile |= Spread(y, 2, 4, &shift);
            if (volume)
                inTile |= Spread(z, 0, 2, &shift);
            inTile |= Spread(x, 4, B, &shift);
            inTile |= Spread(y, 4, F, &shift);
            // Half a byte per pixel takes 1 off the exponent: 16 x 16 pixels are 2^(4 + 4 - 1) =
            // 128 bytes.
            exponent = B + F - 1;
            break;
        default:
            // Depths the tiled layout does not place stay linear (slot 23 keeps them so): row and column.
            return y * pitch + x * (bpp / 8) + (volume ? z * pitch * height : 0);
    }
    if (volume)
        exponent += 2;
    const uint32_t column = colShift < 32 ? x >> colShift : 0;
    const uint32_t row = rowShift < 32 ? y >> rowShift : 0;
    uint32_t tile;
    if (volume) {
        const uint32_t c = column & Mask(VOLUME_TILE_INDEX_BITS > colShift ? VOLUME_TILE_INDEX_BITS - colShift : 0);
        const uint32_t rr = row & Mask(VOLUME_TILE_INDEX_BITS > rowShift ? VOLUME_TILE_INDEX_BITS - rowShift : 0);
        // Tiles run along the row, then down the ny rows, then on to the next group of four
        // slices, so ny must be the full count of tile rows in a slice.
        tile = nx * (ny * ((z >> 2) & VOLUME_SLICE_GROUP_MASK) + rr) + c;
    } else {
        const uint32_t c = column & Mask(TILE_INDEX_BITS > colShift ? TILE_INDEX_BITS - colShift : 0);
        const uint32_t rr = row & Mask(TILE_INDEX_BITS > rowShift ? TILE_INDEX_BITS - rowShift : 0);
        // With 8 tiles across, column 3 of row 2 is tile 19; at an exponent of 12 it starts at
        // byte 77824.
        tile = rr * nx + c;
    }
    // The in-tile bits all lie below the exponent, so the OR acts as an addition.
    return (exponent < 32 ? tile << exponent : 0) | inTile;
}

// ---- slot 33
uint32_t ResourceEngineComputeLevelOffset(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t n) {
    if (!s)
        return 0;
    const uint32_t kind = s->KindFlags;
    // A single 2D surface has no chain to walk: the result is its whole size in bytes, whatever n
    // is.
    if (!(kind & (KIND_VOLUME | KIND_CUBE_GEOMETRY)) && s->LevelCount <= 1)
        return TileEntry(hal, HW_TILE_BYTES) * s->TilesDown * s->TilesAcross;
    const uint32_t bpp = GeometryBpp(s->Format);
    const uint32_t g = (bpp == 4 || bpp == 8) ? 16 : 8;
    const uint32_t k = bpp == 4 ? 16 : 8;
    const bool volume = (kind & KIND_VOLUME) != 0;
    const uint32_t depthTile = volume ? 4 : 1;
    // R, S and D are log2 counts of smallest blocks along each side of level 0. Width and height
    // round up to a power of two, depth rounds down, and a side shorter than a block still counts
    // as one.
    const int32_t R = static_cast<int32_t>(std::max(GeometryCeilLog2u(s->Width), FloorLog2(g)) - FloorLog2(g));
    const int32_t S = static_cast<int32_t>(std::max(GeometryCeilLog2u(s->Height), FloorLog2(k)) - FloorLog2(k));
    const int32_t D = volume ? static_cast<int32_t>(std::max(s->Depth > 1 ? FloorLog2(s->Depth) : 0u, 2u) - 2) : 0;
    uint64_t tiles = 0;
    for (uint32_t i = 0; i < n && i < 32; ++i) {
        const int32_t li = static_cast<int32_t>(i);
        // Each level halves every side until it is one block long. For 256 x 256 at 32 bits,
        // levels 0 and 1 have 1024 and 256 blocks of 256 bytes, so level 2 starts at 327680.
        uint64_t t = (1ull << std::max(R - li, 0)) * (1ull << std::max(S - li, 0));
        if (volume)
            t *= 1ull << std::max(D - li, 0);
        tiles += t;
    }
    // The sum is kept in 64 bits and capped at the largest 32-bit value, so an oversized chain
    // cannot wrap to a small offset.
    const uint64_t bytes = tiles * g * k * depthTile * bpp / 8;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

// ---- slot 31
uint32_t ResourceEngineGetLevelOffset(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t level) {
    if (!s)
        return 0;
    const uint32_t largest = std::max({s->Width, s->Height, s->Depth, 1u});
    const uint32_t chain = FloorLog2(largest) + 1;
    const uint32_t c = (s->KindFlags & KIND_VOLUME) ? 0 : FloorLog2(ResourceEngineGetBlockAlignment(s->Format));
    // Levels below the block alignment share one offset. A 256 x 256 surface at 32 bits has a
    // chain of 9 and c of 2, so the limit is 7: level 7 (2 x 2) and level 8 (1 x 1) start at the
    // same byte and are told apart by the origin adjustments.
    const uint32_t limit = std::max(c + 1, chain) - c;
    return ResourceEngineComputeLevelOffset(hal, s, std::min(level, limit));
}

// ---- slot 32
uint32_t ResourceEngineGetCubeFaceOffset(HAL_CONTEXT* /*hal*/, HAL_SURFACE* sub, HAL_SURFACE* first) {
    if (!sub || !first)
        return 0;
    const uint64_t bpp = GeometryBpp(first->Format);
    const uint32_t w = first->AlignedWidth;
    auto faceBytes = [&](uint32_t i) -> uint64_t {
        const uint64_t side = i < 32 ? w >> i : 0;
        // Sizes come from the first face's aligned width, halved per level and taken as square. At
        // 8 bits a 4 x 4 face would be 16 bytes and is counted as 128.
        return std::max<uint64_t>(bpp * side * side / 8, CUBE_FACE_MINIMUM);
    };
    // Every level's faces are counted with the minimum face size, so that a small level's faces do not run
    // into the next level.
    uint64_t offset = 0;
    // All six faces of a level lie together before the next level. With a width of 64 at 32 bits,
    // level 1 starts at 6 * 16384 = 98304 and its face 2 at 98304 + 2 * 4096 = 106496.
    for (uint32_t i = 0; i < sub->LevelIndex && i < 32; ++i)
        offset += CUBE_FACES * faceBytes(i);
    offset += std::min(sub->FaceIndex, CUBE_FACES - 1) * faceBytes(sub->LevelIndex);
    return offset > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(offset);
}

// ---- slot 21
uint32_t ResourceEngineAllocLevelStorage(HAL_CONTEXT* hal, HAL_SURFACE* level, uint32_t index) {
    if (!level)
        return RE_BAD_REQUEST;
    // The level list and the cube flag are read from the first surface of the face; a level
    // without that link stands for itself.
    HAL_SURFACE* parent = level->FaceFirst ? level->FaceFirst : level;
    const uint32_t bpp = GeometryBpp(level->Format);
    const uint32_t c = (bpp == 4 || bpp == 8) ? 8 : 4;
    const int32_t d = RoundLog2(static_cast<int32_t>(c)) + 1;
    HAL_SURFACE* owner = level;
    const uint32_t largest = std::max(level->Width, level->Height);
    if (largest < c && !(parent->KindFlags & KIND_CUBE_GEOMETRY)) {
        // Shifting the larger side back up by the level index recovers the size of level 0, from
        // which the owner's index follows: a side of 2 at level 7 gives 256. If no level in the
        // list has that index, the level keeps storage of its own.
        const int64_t grown = index < 32 ? static_cast<int64_t>(largest) << index : 0;
        const int32_t ownerIndex = std::max(RoundLog2(static_cast<int32_t>(grown)) + 1, d) - d;
        for (HAL_SURFACE* s = parent; s; s = s->NextLevel) {
            if (static_cast<int32_t>(s->LevelIndex) == ownerIndex) {
                owner = s;
                break;
            }
        }
    }
    uint32_t size;
    // For a level of unequal sides the size is the distance between two offsets in the parent's
    // chain; level 0 and square levels are measured from their own size.
    if (index != 0 && level->Width != level->Height)
        size = ResourceEngineComputeLevelOffset(hal, parent, index + 1) -
               ResourceEngineComputeLevelOffset(hal, parent, index);
    else
        size = ResourceEngineComputeLevelOffset(hal, level, 1);

    // An owner that already has storage is left as it is, so several small levels can call in any
    // order and end up with the same block.
    if (!owner->CopyBufferPresent) {
        BUFFER_HOLDER holder{};
        // Nothing has been changed at this point, so a failed allocation leaves the owner with its
        // earlier storage.
        if (AllocZeroedBuffer(size, LEVEL_STORAGE_TAG, &holder) != 0 || !holder.Block)
            return RE_OUT_OF_MEMORY;
        void* old = owner->CopyBuffer; // an older storage waiting to be replaced
        if (old) {
            // The old contents carry over only when the sizes agree; with another size the copy
            // could read or write past one of the blocks.
            if (owner->CopyBufferSize == size)
                std::copy_n(static_cast<const uint8_t*>(old), size, static_cast<uint8_t*>(holder.Block));
            // Smaller levels further down the list may hold the same pointer. They must be moved
            // to the new block before the old one is freed, or they would point at released
            // memory.
            for (HAL_SURFACE* s = owner->NextLevel; s; s = s->NextLevel)
                if (s->CopyBuffer == old)
                    s->CopyBuffer = holder.Block;
            FreeZeroedBuffer(old);
        }
        owner->CopyBuffer = holder.Block;
        owner->CopyBufferPresent = 1;
        owner->CopyBufferValid = 1;
        owner->CopyBufferSize = size;
    }
    // The level receives a second pointer to the owner's block, not a copy, so writes through
    // either are seen by both and the block must be freed just once.
    if (owner != level) {
        level->CopyBufferPresent = owner->CopyBufferPresent;
        level->CopyBufferSize = size;
        level->CopyBuffer = owner->CopyBuffer;
    }
    return RE_OK;
}

// ---- slot 39
uint32_t ResourceEngineInitFormatTraits(HAL_SURFACE* s) {
    if (!s)
        return RE_BAD_REQUEST;
    const uint32_t f = s->Format;
    // Cleared first so that a surface initialised again with another format does not keep the old
    // setting.
    s->Flags2 &= ~FLAG2_NO_ALPHA;
    if (f == FORMAT_R5G6B5_GEOMETRY || f == FORMAT_X1R5G5B5_GEOMETRY || f == FORMAT_X4R4G4B4_GEOMETRY ||
        f == FORMAT_X8R8G8B8_GEOMETRY)
        s->Flags2 |= FLAG2_NO_ALPHA;
    // The mask covers the depth bits alone, so 24 bits for D24S8, whose other 8 bits are stencil.
    // Other formats leave DepthMask as it was.
    if (f == FORMAT_D16_GEOMETRY)
        s->DepthMask = 0xFFFF;
    else if (f == FORMAT_D24X8_GEOMETRY || f == FORMAT_D24S8_GEOMETRY)
        s->DepthMask = 0xFFFFFF;
    else if (f == FORMAT_D32)
        s->DepthMask = 0xFFFFFFFF;
    return RE_OK;
}

// ---- slot 47
uint32_t ResourceEngineIsYuy2Special(HAL_CONTEXT* hal, uint32_t format) {
    if (format != FORMAT_YUY2_GEOMETRY || !hal || !hal->Settings)
        return 0;
    const uint32_t mode = hal->Settings[DS_VKTDW_TinzelMode];
    return (mode == 256 || mode == 512) ? 1 : 0;
}

// ---- slots 37 and 38
namespace {

// The pitch is converted to pixels and the larger side wins: 8 bytes at 32 bits are 2 pixels, so
// with a height of 1 the extent is 2. A depth of 0 leaves just the height.
uint32_t ViewExtent(const CPU_SURFACE_VIEW* v, uint32_t bpp) {
    return std::max(bpp ? v->Pitch * 8 / bpp : 0u, v->Height);
}

} // namespace

uint32_t ResourceEngineAdjustBltOrigin(CPU_SURFACE_VIEW* v, int32_t* origin) {
    // A linear view needs no shift, so 0 is returned and neither the view nor the origin changes.
    if (!v || !origin || !v->Tiled)
        return 0;
    const uint32_t p = GeometryBpp(v->Format);
    const uint32_t e = ViewExtent(v, p);
    const bool s = (v->KindFlags & KIND_SMALL_PACKED) != 0;
    uint32_t d;
    if (p >= 16) {
        // At 16 bits and more the packed sizes lie side by side in an 8-pixel block: 2 x 2 from
        // column 4 and 1 x 1 at column 6.
        if (e == 1) {
            d = 1;
            if (s)
                origin[0] += 6;
        } else if (e == 2) {
            d = 2;
            if (s)
                origin[0] += 4;
        } else {
            // Larger extents leave the view and the origin untouched, and the value returned is
            // then not a pitch.
            return e - 2;
        }
    } else {
        // At 4 and 8 bits the block is 16 wide: extent 4 starts at column 8, 2 x 2 at column 12
        // and 1 x 1 at column 8, row 4.
        if (e == 1) {
            d = 1;
            if (s) {
                origin[0] += 8;
                origin[1] += 4;
            }
        } else if (e == 2) {
            d = 2;
            if (s)
                origin[0] += 12;
        } else if (e == 4) {
            d = 2;
            if (s)
                origin[0] += 8;
        } else {
            return e - 4;
        }
    }
    v->Width = d;
    v->Height = d;
    // Packed surfaces step by the row of their shared block, not by their own width: 8 pixels at
    // 32 bits give 32 bytes, 16 pixels at 8 bits give 16.
    v->Pitch = ResourceEngineGetBlockAlignment16(v->Format) * p / 8;
    return v->Pitch;
}

uint32_t ResourceEngineAdjustBltOriginEx(int32_t* rects, uint32_t plane, CPU_SURFACE_VIEW* v, const int32_t* source) {
    if (!rects || !v || !source)
        return 0;
    // The plane argument picks which group of four integers is written, while the view's own Plane
    // field picks the offsets below. The source is copied first, so unhandled extents leave it
    // unaltered in the output.
    int32_t* r = rects + 4 * plane;
    std::copy_n(source, 4, r);
    const uint32_t p = GeometryBpp(v->Format);
    const uint32_t e = ViewExtent(v, p);
    const bool s = (v->KindFlags & KIND_SMALL_PACKED) != 0;
    const uint32_t w = v->Plane;
    const bool yuy2 = v->Format == FORMAT_YUY2_GEOMETRY;
    auto size = [&](int32_t width, int32_t height) {
        r[2] = width;
        r[3] = height;
    };
    if (p >= 16) {
        switch (e) {
            case 1:
                // Plane 1 has its own offset, which takes precedence over the packed flag; the two
                // are not added.
                if (w == 1)
                    r[0] += 4;
                else if (s)
                    r[0] += 6;
                // YUY2 stores its colour samples per pair of pixels, so a source one pixel wide is
                // widened to 2.
                size(yuy2 && source[2] == 1 ? 2 : 1, 1);
                return 1;
            case 2:
                if (s)
                    r[0] += 4;
                size(2, 2);
                return 2;
            case 4:
                size(yuy2 && source[2] == 1 ? 2 : 4, 4);
                return 4;
            default:
                // The rectangle stays a plain copy of the source here; for the extents handled
                // above, the result is the extent itself.
                return e - 4;
        }
    }
    switch (e) {
        case 1:
            if (w == 1)
                r[0] += 8;
            else if (w == 2)
                r[0] += 12;
            else if (s) {
                // The 1 x 1 size is the one case that also moves down, to row 4, because columns 8
                // to 11 of the first rows belong to the 4 x 4 size.
                r[0] += 8;
                r[1] += 4;
            }
            size(1, 1);
            return 1;
        case 2:
            if (w == 1)
                r[0] += 8;
            else if (s)
                r[0] += 12;
            size(2, 2);
            return 2;
        case 4:
            if (s)
                r[0] += 8;
            size(4, 4);
            return 4;
        case 8:
            size(8, 8);
            return 8;
        default:
            return e - 1;
    }
}
