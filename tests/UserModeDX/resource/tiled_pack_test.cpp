// The tile packers: every pixel lands where the tiled address puts it, partial tiles are zero outside the
// image, and nothing past the tile is written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/resource/resource_engine.h"

namespace {

using TiledPack = orx_test::HalTest;

constexpr uint32_t TILE = 4096;
constexpr uint32_t CANARY = 64;
constexpr uint8_t MARK = 0xC5;

struct Packer {
    const char* name;
    uint32_t bpp, tileWidth, tileRows, log2Width, log2Height;
    uint32_t unitPixels; // pixels per width unit of the partial form
    void (*full)(uint8_t*, const uint8_t*, uint32_t);
    void (*partial)(uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t);
    bool pitchInDwords;
};

const Packer kPackers[] = {
    {"8 bits", 8, 64, 64, 6, 6, 1, PackTile8, PackPartialTile8, false},
    {"16 bits", 16, 128, 16, 7, 4, 4, SwizzleTileWord, SwizzleRowWord, true},
    {"32 bits", 32, 64, 16, 6, 4, 4, SwizzleTileDword, SwizzleRowDword, true},
};

// Packs the block (pixels x rows) of a source wider than the tile and checks it against the tiled address.
void Check(const Packer& p, uint32_t pixels, uint32_t rows, bool full) {
    SCOPED_TRACE(::testing::Message() << p.name << " " << pixels << " x " << rows << (full ? " full" : " partial"));
    const uint32_t bytes = p.bpp / 8;
    const uint32_t pitch = (p.tileWidth + 8) * bytes; // rows longer than the tile: the rest must not be read in
    std::vector<uint8_t> source(size_t(pitch) * p.tileRows);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 31 + 7) | 1; // never 0
    std::vector<uint8_t> tile(TILE + CANARY, MARK);
    const uint32_t pitchArg = p.pitchInDwords ? pitch / 4 : pitch;
    if (full)
        p.full(tile.data(), source.data(), pitchArg);
    else
        p.partial(tile.data(), source.data(), pitchArg, pixels / p.unitPixels, rows);
    std::vector<bool> used(TILE, false);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < pixels; ++x) {
            const uint32_t o =
                ResourceEngineGetTiledAddress(nullptr, nullptr, p.bpp, 0, p.tileRows, x, y, 0, p.log2Width,
                                              p.log2Height, p.log2Width, p.log2Height, 1, 1, 2);
            ASSERT_LE(o + bytes, TILE);
            ASSERT_EQ(std::memcmp(tile.data() + o, source.data() + y * pitch + x * bytes, bytes), 0) << x << "," << y;
            for (uint32_t b = 0; b < bytes; ++b)
                used[o + b] = true;
        }
    for (uint32_t o = 0; o < TILE; ++o) {
        if (!used[o]) {
            ASSERT_EQ(tile[o], 0) << "byte " << o << " outside the image";
        }
    }
    for (uint32_t i = 0; i < CANARY; ++i)
        ASSERT_EQ(tile[TILE + i], MARK);
}

TEST_F(TiledPack, FullTilesFollowTheTiledAddress) {
    for (const Packer& p : kPackers)
        Check(p, p.tileWidth, p.tileRows, true);
}

TEST_F(TiledPack, PartialTilesAreZeroOutsideTheImage) {
    for (const Packer& p : kPackers) {
        // 8 bits: the 200 x 100 image's last column (8 bytes) and last row of tiles (36 rows); 16 bits: the
        // 300-pixel image's last column of 44 pixels (11 units); 32 bits: 72 x 20's 8 pixels and 4 rows.
        const uint32_t cases[][2] = {{p.unitPixels, 1},
                                     {p.bpp == 8    ? 8u
                                      : p.bpp == 16 ? 44u
                                                    : 8u,
                                      p.bpp == 8 ? 36u : 4u},
                                     {p.tileWidth, p.tileRows},
                                     {p.tileWidth - p.unitPixels, p.tileRows - 1}};
        for (const auto& c : cases)
            Check(p, c[0], c[1], false);
    }
}

TEST_F(TiledPack, OversizedPartialBlocksStayInsideTheTile) {
    // A width or row count beyond the tile is cut to it.
    std::vector<uint8_t> source(size_t(512) * 64, 1);
    std::vector<uint8_t> tile(TILE + CANARY, MARK);
    PackPartialTile8(tile.data(), source.data(), 512, 500, 500);
    SwizzleRowWord(tile.data(), source.data(), 128, 200, 200);
    SwizzleRowDword(tile.data(), source.data(), 128, 200, 200);
    for (uint32_t i = 0; i < CANARY; ++i)
        ASSERT_EQ(tile[TILE + i], MARK);
}

} // namespace
