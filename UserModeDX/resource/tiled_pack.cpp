// The tile packers of the tiled uploads: one 4096-byte tile from linear source rows, each pixel placed where
// the tiled address (slot 30) addresses it, so that what an upload writes reads back through that address.
#include <algorithm>
#include <cstring>

#include "UserModeDX/resource/resource_engine.h"

namespace {

constexpr uint32_t TILE_BYTES = 4096;

// In-tile byte offsets, by the order of the tiled address for a surface of at least one whole tile:
// 8 bits: 64 x 64 pixels, x0-x3, y0-y2, x4-x5, y3-y5.
uint32_t Offset8(uint32_t x, uint32_t y) {
    return (x & 15) | (y & 7) << 4 | (x >> 4) << 7 | (y >> 3) << 9;
}
// 16 bits: 128 x 16 pixels, x0-x2, y0-y2, x3-x6, y3; two bytes each.
uint32_t Offset16(uint32_t x, uint32_t y) {
    return ((x & 7) | (y & 7) << 3 | (x >> 3) << 6 | (y >> 3) << 10) * 2;
}
// 32 bits: 64 x 16 pixels, x0-x2, y0-y2, x3-x5, y3; four bytes each.
uint32_t Offset32(uint32_t x, uint32_t y) {
    return ((x & 7) | (y & 7) << 3 | (x >> 3) << 6 | (y >> 3) << 9) * 4;
}

template <uint32_t Bytes>
void Place(uint8_t* tile, const uint8_t* source, uint32_t pitchBytes, uint32_t pixels, uint32_t rows,
           uint32_t (*offset)(uint32_t, uint32_t)) {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* row = source + uint64_t(y) * pitchBytes;
        for (uint32_t x = 0; x < pixels; ++x)
            std::memcpy(tile + offset(x, y), row + x * Bytes, Bytes);
    }
}

} // namespace

void PackTile8(uint8_t* tile, const uint8_t* source, uint32_t pitch) {
    // Whole runs of 16 bytes stay together in the tile.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; x += 16)
            std::memcpy(tile + Offset8(x, y), source + uint64_t(y) * pitch + x, 16);
}

void PackPartialTile8(uint8_t* tile, const uint8_t* source, uint32_t pitch, uint32_t width, uint32_t rows) {
    std::memset(tile, 0, TILE_BYTES);
    Place<1>(tile, source, pitch, std::min(width, 64u), std::min(rows, 64u), Offset8);
}

void SwizzleTileWord(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords) {
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 128; x += 8)
            std::memcpy(tile + Offset16(x, y), source + uint64_t(y) * pitchDwords * 4 + x * 2, 16);
}

void SwizzleTileDword(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords) {
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; x += 8)
            std::memcpy(tile + Offset32(x, y), source + uint64_t(y) * pitchDwords * 4 + x * 4, 32);
}

void SwizzleRowWord(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords, uint32_t units, uint32_t rows) {
    std::memset(tile, 0, TILE_BYTES);
    Place<2>(tile, source, pitchDwords * 4, std::min(units, 32u) * 4, std::min(rows, 16u), Offset16);
}

void SwizzleRowDword(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords, uint32_t units, uint32_t rows) {
    std::memset(tile, 0, TILE_BYTES);
    Place<4>(tile, source, pitchDwords * 4, std::min(units, 16u) * 4, std::min(rows, 16u), Offset32);
}
