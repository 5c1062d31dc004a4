// Layout functions of surfaces: base-2 helpers, texel addressing and the full tiled layout of a surface.
#include <algorithm>
#include <bit>

#include "UserModeDX/surface/hal_surface.h"

namespace {

// Yields null when the context, its resource engine or the ops table is absent, so callers test
// one pointer and then the entry they need.
const RESOURCE_ENGINE_OPS* EngineOps(HAL_CONTEXT* hal) {
    return hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
}

uint32_t BitsPerPixelOf(uint32_t format) {
    return (format >> 8) & 0xFF;
}

} // namespace

// Clearing the lowest set bit leaves nothing for a power of two; zero also gives 1.
uint32_t IsPowerOfTwo(uint32_t v) {
    return (v & (v - 1)) == 0 ? 1 : 0;
}

// Rounds up: 5 gives 3 and 8 gives 3. Zero gives -1, which callers that cast to unsigned must rule
// out first.
int32_t CeilLog2(uint32_t v) {
    if (v == 0)
        return -1;
    if (v == 1)
        return 0;
    return 32 - std::countl_zero(v - 1);
}

// Tiled surfaces go to the engine's address function; the rest are computed here as a byte offset
// to which LevelOffset is not added.
uint32_t GetSurfaceTexelAddress(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t format, uint32_t pitch,
                                uint32_t rowsPerSlice, uint32_t x, uint32_t y, uint32_t z, uint32_t log2TileWidth,
                                uint32_t log2TileHeight, uint32_t log2Width, uint32_t log2Height, uint32_t tilesAcross,
                                uint32_t tilesDown, uint32_t layoutFlags) {
    if (layoutFlags & SURFACE_KIND_TILED) {
        const RESOURCE_ENGINE_OPS* ops = EngineOps(hal);
        if (!ops || !ops->pfnGetTiledAddress)
            return 0; // no engine to address the tiles: the surface's start
        return ops->pfnGetTiledAddress(hal, surface, BitsPerPixelOf(format), pitch, rowsPerSlice, x, y, z,
                                       log2TileWidth, log2TileHeight, log2Width, log2Height, tilesAcross, tilesDown,
                                       layoutFlags);
    }
    uint32_t offset;
    const bool blocks = (layoutFlags & SURFACE_KIND_BLOCKS) != 0;
    // For block formats pitch is a quarter of the bytes in a row of blocks, so the row rounded
    // down to a multiple of 4 times pitch lands on a block row. With BLOCK4, pitch 32, x 5 and y 6
    // this gives 4 * 32 + 4 * 2 = 136. The minimum pitch keeps a block row at least one block
    // long: 4 * 2 = 8 bytes, or 4 * 4 = 16 for BLOCK8.
    if (layoutFlags & SURFACE_KIND_BLOCK4)
        offset = (y & ~3u) * std::max(pitch, 2u) + (x & ~3u) * 2;
    else if (layoutFlags & SURFACE_KIND_BLOCK8)
        offset = (y & ~3u) * std::max(pitch, 4u) + (x & ~3u) * 4;
    else
        offset = pitch * y + x * BitsPerPixelOf(format) / 8;
    if (layoutFlags & SURFACE_KIND_VOLUME) {
        uint32_t slice = pitch * rowsPerSlice;
        if (blocks)
            slice = std::max(slice, 8u);
        offset += z * slice;
    }
    return offset;
}

uint32_t ComputeSurfaceLayout(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t x, uint32_t y, uint32_t z) {
    if (!surface)
        return 0;
    uint32_t flags = surface->KindFlags;
    const uint32_t bpp = BitsPerPixelOf(surface->Format);

    uint32_t pitch = surface->AlignedPitch;
    // Brings both cases to bytes per single texel row, the unit GetSurfaceTexelAddress expects for
    // blocks.
    if (flags & SURFACE_KIND_BLOCKS)
        pitch = (flags & SURFACE_KIND_VOLUME) ? bpp * surface->AlignedWidth / 8 : surface->AlignedPitch / 4;

    const bool systemPool = surface->Pool == SURFACE_POOL_SYSTEM || surface->Pool == SURFACE_POOL_DRIVER_SYSTEM;
    // Clears the bit in the local copy only, which sends system-memory surfaces down the linear
    // path unless the context is of the shared kind.
    if (systemPool && !(hal && hal->Kind == HAL_CONTEXT_KIND_SHARED))
        flags &= ~SURFACE_KIND_TILED;

    uint32_t tileWidth = 1;
    uint32_t tileHeight = 1;
    const RESOURCE_ENGINE_OPS* ops = EngineOps(hal);
    if (ops && ops->pfnGetTileSize)
        ops->pfnGetTileSize(hal, surface->Format, &tileWidth, &tileHeight);
    // A tile table without an entry for the format gives 0: count it as one pixel so that nothing divides by 0.
    tileWidth = std::max(tileWidth, 1u);
    tileHeight = std::max(tileHeight, 1u);

    // At least one tile in each direction, so CeilLog2 below never sees zero and its -1 never
    // becomes a huge unsigned value.
    const uint32_t width = std::max(surface->AlignedWidth, tileWidth);
    const uint32_t height = std::max(surface->AlignedHeight, tileHeight);
    uint32_t tilesAcross = std::max(width / tileWidth, 1u);
    uint32_t tilesDown = std::max(height / tileHeight, 1u);
    uint32_t log2Width = static_cast<uint32_t>(CeilLog2(width));
    uint32_t log2Height = static_cast<uint32_t>(CeilLog2(height));
    const uint32_t log2TileWidth = static_cast<uint32_t>(CeilLog2(tileWidth));
    const uint32_t log2TileHeight = static_cast<uint32_t>(CeilLog2(tileHeight));

    // The engine may replace the counts and logarithms computed above; without this entry they
    // stand as defaults.
    if (ops && ops->pfnComputeLevelTiling) {
        ops->pfnComputeLevelTiling(hal, surface, &tilesAcross, &tilesDown, &log2Width, &log2Height);
    }
    return GetSurfaceTexelAddress(hal, surface, surface->Format, pitch, surface->AlignedHeight, x, y, z, log2TileWidth,
                                  log2TileHeight, log2Width, log2Height, tilesAcross, tilesDown, flags);
}
