// Surface layout geometry: tiled flags, pitches, tile sizes, block alignments, the tiled address, level, face
// and volume offsets, level storage, format traits and the small-surface origin adjustments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

using Geometry = orx_test::HalTest;

// Internal format codes by bits per pixel (bits 8-15 hold the bits per pixel).
constexpr uint32_t F_DXT1 = 66560;    // 4 bits, 8-byte blocks
constexpr uint32_t F_DXT2 = 133127;   // 8 bits, 16-byte blocks
constexpr uint32_t F_L8 = 2053;       // 8 bits
constexpr uint32_t F_R5G6B5 = 4124;   // 16 bits
constexpr uint32_t F_A8R8G8B8 = 8252; // 32 bits
constexpr uint32_t F_X8R8G8B8 = 8253;
constexpr uint32_t F_R8G8B8 = 6203; // 24 bits
constexpr uint32_t F_64 = 0x4001;   // 64 bits
constexpr uint32_t F_128 = 0x8001;  // 128 bits
constexpr uint32_t F_YV12 = 2058;
constexpr uint32_t F_YUY2 = 4135;

// The adapter model's tile table: 4096-byte tiles, 64 bytes x 64 rows for 0 and 1 bytes per pixel, 256 bytes x
// 16 rows otherwise.
struct Adapter {
    explicit Adapter(uint32_t chipType = 8) : gpuInfo(new HW_GPU_INFO[2]()) {
        HW_GPU_INFO& gpu = gpuInfo[0];
        gpu.Head.ChipType = chipType;
        gpu.TileTable[HW_TILE_TILING] = 1;
        gpu.TileTable[HW_TILE_BYTES] = 4096;
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu.TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
            gpu.TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
        }
        hw.GpuInfo = gpuInfo.get();
        hw.GpuCount = 1;
        settings.resize(DRIVER_SETTINGS_WORDS);
        context.HwAdapter = &hw;
        context.Settings = settings.data();
    }
    HW_GPU_INFO& Gpu() { return gpuInfo[0]; }
    std::unique_ptr<HW_GPU_INFO[]> gpuInfo;
    HW_ADAPTER hw{};
    std::vector<uint32_t> settings;
    HAL_CONTEXT context{};
};

uint32_t Log2Ceil(uint32_t v) {
    return static_cast<uint32_t>(CeilLog2(std::max(v, 1u)));
}

TEST_F(Geometry, TiledFlagBySlot23) {
    Adapter a;
    struct Case {
        uint32_t format, kindIn, kindOut;
    } cases[] = {
        {F_L8, 0x2, 0x0},         // 8 bits: linear
        {F_R5G6B5, 0x0, 0x2},     // 16 bits: tiled
        {F_A8R8G8B8, 0x20, 0x22}, // 32 bits: tiled
        {F_DXT1, 0x1000, 0x1002}, // 4-bit blocks: tiled
        {F_R8G8B8, 0x2, 0x0},     // 24 bits: the tiled address cannot place them
        {F_64, 0x0, 0x0},         //
        {F_128, 0x2, 0x0},        //
        {4138, 0x8004, 0x8002},   // video codes with a tiled layout
        {4143, 0x8000, 0x8002},   //
        {8272, 0x8000, 0x8002},   //
        {F_YUY2, 0x8006, 0x8000}, // other video: linear, 0x4 cleared
        {F_A8R8G8B8, 0x10, 0x16}, // overlay: 0x2 and 0x4
        {F_YV12, 0x10, 0x20016},  // overlay YV12 also 0x20000
        {4136, 0x10, 0x10},       // overlay 4136: neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " kind 0x" << std::hex << c.kindIn);
        uint32_t kind = c.kindIn;
        EXPECT_EQ(ResourceEngineAdjustSurfaceFlags(&a.context, c.format, &kind), RE_OK);
        EXPECT_EQ(kind, c.kindOut);
    }
    EXPECT_EQ(ResourceEngineAdjustSurfaceFlags(&a.context, F_L8, nullptr), RE_BAD_REQUEST);
}

// An adapter whose tile table has no tiling lays every surface out linearly (its tiles have no width), so no kind is
// marked tiled there: not the depths that are tiled elsewhere, not the video codes with a tiled layout, not overlays
// (whose 2D fill would otherwise take a row pitch of tiles of no width). The other bits are as with tiling.
TEST_F(Geometry, NothingIsTiledWithoutTiling) {
    Adapter a;
    a.Gpu().TileTable[HW_TILE_TILING] = 0;
    for (uint32_t e = HW_TILE_BYTES; e < HW_TILE_TABLE_WORDS; ++e)
        a.Gpu().TileTable[e] = 0;
    struct Case {
        uint32_t format, kindIn, kindOut;
    } cases[] = {
        {F_R5G6B5, 0x2, 0x0},     // 16 bits
        {F_A8R8G8B8, 0x20, 0x20}, // 32 bits
        {F_DXT1, 0x1002, 0x1000}, // 4-bit blocks
        {4138, 0x8006, 0x8000},   // a video code with a tiled layout: 0x4 cleared as ever
        {F_YUY2, 0x10, 0x14},     // overlay: 0x4 only
        {F_A8R8G8B8, 0x12, 0x14}, //
        {F_YV12, 0x10, 0x20014},  // overlay YV12 also 0x20000
        {4136, 0x16, 0x10},       // overlay 4136: neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " kind 0x" << std::hex << c.kindIn);
        uint32_t kind = c.kindIn;
        EXPECT_EQ(ResourceEngineAdjustSurfaceFlags(&a.context, c.format, &kind), RE_OK);
        EXPECT_EQ(kind, c.kindOut);
    }
}

TEST_F(Geometry, PitchOfBothRows) {
    Adapter a;
    struct Case {
        uint32_t width, format, kind, row1, row0;
    } cases[] = {
        {100, F_A8R8G8B8, 0x2, 512, 512},        // tiled: 400 bytes up to 128
        {100, F_A8R8G8B8, 0x0, 512, 512},        // linear: 100 up to 32 pixels
        {100, F_R5G6B5, 0x0, 256, 256},          //
        {100, F_R5G6B5, 0x2, 256, 256},          // 200 bytes up to 128
        {100, 4138, 0x8000, 256, 384},           // video: row 0 an odd multiple of 64 pixels
        {130, 4139, 0x8000, 384, 384},           // 192 pixels has bit 64 already
        {100, 4143, 0x8000, 256, 256},           // 200 bytes up to 128
        {100, 8272, 0x8000, 512, 512},           //
        {100, F_YUY2, 0x8000, 256, 256},         // other video: 128 pixels x 2
        {10, F_A8R8G8B8, 0x10, 64 * 4 * 1, 512}, // overlay: at least two tiles (2 x 64 pixels), then 32 x 4
        {100, F_YV12, 0x10, 128, 128},           // overlay YV12: max(100, 128) up to 64, no byte factor
        {300, F_R5G6B5, 0x10, 640, 640},         // overlay 16 bits: (320 | 64) x 2
        {200, F_R5G6B5, 0x10, 512, 640},         // (256 | 64) x 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "width " << c.width << " format " << c.format << " kind 0x" << std::hex << c.kind);
        // Row 1 has no overlay rule: the overlay case there is the linear rule.
        const uint32_t row1 = (c.kind & 0x10) ? ((c.width + 31) / 32 * 32) * ((c.format >> 8) & 0xFF) / 8 : c.row1;
        EXPECT_EQ(ResourceEngineComputePitch(&a.context, c.width, c.format, c.kind), row1);
        EXPECT_EQ(ResourceEngineComputePitchFamily0(&a.context, c.width, c.format, c.kind), c.row0);
    }
}

TEST_F(Geometry, TileSizeAndBlockAlignments) {
    Adapter a;
    struct Case {
        uint32_t format, tileWidth, tileHeight, align, align16, align4;
    } cases[] = {
        {F_DXT1, 128, 64, 8, 16, 8},        // 4 bits: 64 bytes across
        {F_L8, 64, 64, 8, 16, 8},           //
        {F_R5G6B5, 128, 16, 4, 8, 8},       //
        {F_A8R8G8B8, 64, 16, 4, 8, 8},      //
        {0x0401, 128, 64, 8, 16, 16},       // a code in 0x400-0x4FF
        {0x04FF, 128, 64, 8, 16, 16},       //
        {0x0500, 128 * 4 / 5, 64, 4, 8, 8}, // 5 bits: b = 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format);
        uint32_t w = 0, h = 0;
        ResourceEngineGetTileSize(&a.context, c.format, &w, &h);
        EXPECT_EQ(w, c.tileWidth);
        EXPECT_EQ(h, c.tileHeight);
        EXPECT_EQ(ResourceEngineGetBlockAlignment(c.format), c.align);
        EXPECT_EQ(ResourceEngineGetBlockAlignment16(c.format), c.align16);
        EXPECT_EQ(ResourceEngineGetBlockAlignment4(c.format), c.align4);
    }
    const RESOURCE_ENGINE_OPS& row = StoredResourceEngineOpsRow(1);
    EXPECT_EQ(row.pfnGetBlockAlignment2, ResourceEngineGetBlockAlignment);
    EXPECT_EQ(StoredResourceEngineOpsRow(0).pfnComputePitch, ResourceEngineComputePitchFamily0);
    EXPECT_EQ(row.pfnComputePitch, ResourceEngineComputePitch);
}

// Slot 30 as a property: every unit of the surface gets its own unit-aligned offset inside the tiles' bytes.
struct AddressCase {
    uint32_t bpp, flags, width, height, depth;
};

void CheckAddresses(Adapter& a, const AddressCase& c) {
    SCOPED_TRACE(::testing::Message() << c.bpp << " bits, flags 0x" << std::hex << c.flags << std::dec << ", "
                                      << c.width << " x " << c.height << " x " << c.depth);
    const uint32_t format = c.bpp << 8;
    uint32_t tw = 0, th = 0;
    ResourceEngineGetTileSize(&a.context, format, &tw, &th);
    const uint32_t TW = Log2Ceil(tw), TH = Log2Ceil(th);
    const uint32_t LW = Log2Ceil(c.width), LH = Log2Ceil(c.height);
    const bool block4 = c.bpp == 4, block8 = (c.flags & 0x2000) != 0;
    const bool volume = (c.flags & 0x80000) != 0;
    // The tile in pixels as the address uses it (a smaller surface uses a smaller tile).
    uint32_t lw = std::min(LW, TW), lh = std::min(LH, TH);
    uint32_t colShift = c.bpp >= 16 ? std::max(lw, 3u) : std::max(lw, 4u);
    uint32_t rowShift = c.bpp == 4 ? std::max(lh, 4u) : std::max(lh, 3u);
    const uint32_t nx = (c.width + (1u << colShift) - 1) >> colShift;
    const uint32_t ny = (c.height + (1u << rowShift) - 1) >> rowShift;
    const uint32_t unit = block4 ? 8 : block8 ? 16 : c.bpp / 8;
    const uint32_t step = (block4 || block8) ? 4 : 1;
    uint32_t tileBytes = (1u << colShift) * (1u << rowShift) * c.bpp / 8;
    if (volume)
        tileBytes *= 4;
    const uint32_t slices = volume ? (c.depth + 3) / 4 : 1;
    const uint64_t total = uint64_t(tileBytes) * nx * ny * slices;
    std::set<uint32_t> seen;
    for (uint32_t z = 0; z < c.depth; ++z)
        for (uint32_t y = 0; y < c.height; y += step)
            for (uint32_t x = 0; x < c.width; x += step) {
                const uint32_t o = ResourceEngineGetTiledAddress(&a.context, nullptr, c.bpp, 0, c.height, x, y, z, TW,
                                                                 TH, LW, LH, nx, ny, c.flags | 0x2);
                ASSERT_EQ(o % unit, 0u) << x << "," << y << "," << z;
                ASSERT_LE(uint64_t(o) + unit, total) << x << "," << y << "," << z;
                ASSERT_TRUE(seen.insert(o).second) << "repeated at " << x << "," << y << "," << z;
            }
}

TEST_F(Geometry, TiledAddressPlacesEveryUnitOnce) {
    Adapter a;
    const AddressCase cases[] = {
        {4, 0x1000, 8, 8, 1},    {4, 0x1000, 128, 64, 1}, {4, 0x1000, 200, 100, 1}, {8, 0, 5, 3, 1},
        {8, 0, 64, 64, 1},       {8, 0, 200, 100, 1},     {8, 0x2000, 16, 16, 1},   {8, 0x2000, 64, 64, 1},
        {8, 0x2000, 132, 72, 1}, {16, 0, 3, 2, 1},        {16, 0, 128, 16, 1},      {16, 0, 300, 20, 1},
        {32, 0, 1, 1, 1},        {32, 0, 64, 16, 1},      {32, 0, 72, 20, 1},       {32, 0x80000, 16, 8, 5},
        {16, 0x80000, 20, 9, 8}, {8, 0x80000, 32, 16, 4},
    };
    for (const AddressCase& c : cases)
        CheckAddresses(a, c);
}

TEST_F(Geometry, TiledAddressOfOtherDepthsIsLinear) {
    Adapter a;
    for (uint32_t bpp : {24u, 48u, 64u, 128u}) {
        const uint32_t pitch = 300;
        EXPECT_EQ(ResourceEngineGetTiledAddress(&a.context, nullptr, bpp, pitch, 10, 7, 3, 0, 6, 4, 6, 4, 1, 1, 2),
                  3 * pitch + 7 * bpp / 8);
    }
}

TEST_F(Geometry, TiledAddressInTileOrderAt32Bits) {
    // 64 x 16 pixels, one tile: x0-x2, y0-y2, x3-x5, y3 (pixel index), times 4 bytes.
    Adapter a;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t index = (x & 7) | (y & 7) << 3 | (x >> 3) << 6 | (y >> 3) << 9;
            ASSERT_EQ(ResourceEngineGetTiledAddress(&a.context, nullptr, 32, 256, 16, x, y, 0, 6, 4, 6, 4, 1, 1, 2),
                      index * 4);
        }
}

TEST_F(Geometry, BankSwizzleFlipsOneColumnBitOnOddTileRows) {
    struct Case {
        uint32_t chip, word, mode, nx;
        int flippedBit; // of x, relative to TW; -1: none
    } cases[] = {
        {9, 1, 1, 2, 0},   {9, 1, 1, 4, 0},  {9, 1, 1, 3, -1}, {9, 1, 0, 4, 1},  {9, 1, 0, 8, 1},
        {9, 1, 0, 2, -1},  {9, 1, 0, 3, -1}, {11, 1, 1, 6, 0}, {11, 1, 0, 4, 1}, {9, 0, 1, 2, -1},
        {11, 0, 0, 4, -1}, {8, 1, 1, 2, -1}, {2, 1, 0, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "chip " << c.chip << " word " << c.word << " mode " << c.mode << " nx " << c.nx);
        Adapter swz(c.chip), plain(c.chip);
        swz.Gpu().BankSwizzle = c.word;
        swz.Gpu().BankMode = static_cast<uint8_t>(c.mode);
        const uint32_t TW = 6, TH = 4, ny = 4;
        const uint32_t width = c.nx * 64, height = ny * 16;
        for (uint32_t y = 0; y < height; y += 5)
            for (uint32_t x = 0; x < width; x += 7) {
                const uint32_t odd = (y >> TH) & 1;
                uint32_t px = x;
                if (c.flippedBit >= 0 && odd)
                    px ^= 1u << (TW + c.flippedBit);
                const uint32_t got = ResourceEngineGetTiledAddress(&swz.context, nullptr, 32, 0, height, x, y, 0, TW,
                                                                   TH, 12, 12, c.nx, ny, 2);
                const uint32_t want = ResourceEngineGetTiledAddress(&plain.context, nullptr, 32, 0, height, px, y, 0,
                                                                    TW, TH, 12, 12, c.nx, ny, 2);
                ASSERT_EQ(got, want) << x << "," << y;
            }
    }
}

HAL_SURFACE Texture(uint32_t format, uint32_t w, uint32_t h, uint32_t levels, uint32_t kind = 0x22) {
    HAL_SURFACE s{};
    s.Format = format;
    s.Width = s.AlignedWidth = w;
    s.Height = s.AlignedHeight = h;
    s.Depth = s.AlignedDepth = 1;
    s.LevelCount = levels;
    s.KindFlags = kind;
    return s;
}

TEST_F(Geometry, LevelOffsets) {
    Adapter a;
    HAL_SURFACE big = Texture(F_A8R8G8B8, 256, 256, 9);
    struct Case {
        uint32_t n, bytes;
    } bigCases[] = {
        {0, 0},
        {1, 262144},
        {2, 262144 + 65536},
        {3, 262144 + 65536 + 16384},
        {6, 262144 + 65536 + 16384 + 4096 + 1024 + 256}, // level 5 is one tile (8 x 8)
        {7, 262144 + 65536 + 16384 + 4096 + 1024 + 256 + 256},
        {9, 262144 + 65536 + 16384 + 4096 + 1024 + 256 * 4},
    };
    for (const Case& c : bigCases)
        EXPECT_EQ(ResourceEngineComputeLevelOffset(&a.context, &big, c.n), c.bytes) << "n " << c.n;
    // 100 x 60 counts as 128 x 64.
    HAL_SURFACE odd = Texture(F_A8R8G8B8, 100, 60, 7);
    EXPECT_EQ(ResourceEngineComputeLevelOffset(&a.context, &odd, 1), 128u * 64 * 4);
    EXPECT_EQ(ResourceEngineComputeLevelOffset(&a.context, &odd, 2), 128u * 64 * 4 + 64 * 32 * 4);
    // A volume of depth 5 counts as depth 4.
    HAL_SURFACE volume = Texture(F_A8R8G8B8, 16, 16, 2, 0x80022);
    volume.Depth = 5;
    EXPECT_EQ(ResourceEngineComputeLevelOffset(&a.context, &volume, 1), 16u * 16 * 4 * 4);
    // A plain single-level surface: the tiled size whatever n is.
    HAL_SURFACE single = Texture(F_A8R8G8B8, 100, 60, 1);
    single.TilesAcross = 2;
    single.TilesDown = 4;
    for (uint32_t n : {0u, 1u, 5u})
        EXPECT_EQ(ResourceEngineComputeLevelOffset(&a.context, &single, n), 4096u * 8);
    // Slot 31 clamps the level: 256 x 256 32 bits has 9 levels, block alignment 4 (c = 2): at most 7.
    for (uint32_t level : {0u, 3u, 7u, 8u, 20u})
        EXPECT_EQ(ResourceEngineGetLevelOffset(&a.context, &big, level),
                  ResourceEngineComputeLevelOffset(&a.context, &big, std::min(level, 7u)))
            << "level " << level;
    // A volume clamps at the chain length (c = 0): 16 x 16 x 5 has 5 levels.
    EXPECT_EQ(ResourceEngineGetLevelOffset(&a.context, &volume, 9),
              ResourceEngineComputeLevelOffset(&a.context, &volume, 5));
}

TEST_F(Geometry, CubeFacesDoNotOverlap) {
    Adapter a;
    for (uint32_t format : {F_R5G6B5, F_A8R8G8B8}) {
        const uint32_t bpp = (format >> 8) & 0xFF;
        HAL_SURFACE first = Texture(format, 64, 64, 7, 0x100022);
        struct Range {
            uint32_t start, end, level, face;
        };
        std::vector<Range> ranges;
        for (uint32_t level = 0; level < 7; ++level)
            for (uint32_t face = 0; face < 6; ++face) {
                HAL_SURFACE sub = first;
                sub.LevelIndex = level;
                sub.FaceIndex = face;
                const uint32_t side = 64 >> level;
                const uint32_t start = ResourceEngineGetCubeFaceOffset(&a.context, &sub, &first);
                ranges.push_back({start, start + side * side * bpp / 8, level, face});
            }
        std::sort(ranges.begin(), ranges.end(), [](const Range& l, const Range& r) { return l.start < r.start; });
        for (size_t i = 1; i < ranges.size(); ++i)
            EXPECT_LE(ranges[i - 1].end, ranges[i].start)
                << bpp << " bits: level " << ranges[i - 1].level << " face " << ranges[i - 1].face
                << " runs into level " << ranges[i].level << " face " << ranges[i].face;
    }
    // Face 3 of the 4-pixel level of a 16-bit chain: 3 x 128 bytes after that level's first face.
    HAL_SURFACE first = Texture(F_R5G6B5, 16, 16, 5, 0x100022);
    HAL_SURFACE face0 = first, face3 = first;
    face0.LevelIndex = face3.LevelIndex = 2;
    face3.FaceIndex = 3;
    EXPECT_EQ(ResourceEngineGetCubeFaceOffset(&a.context, &face3, &first) -
                  ResourceEngineGetCubeFaceOffset(&a.context, &face0, &first),
              3u * 128);
    EXPECT_EQ(ResourceEngineGetCubeFaceOffset(&a.context, &face0, &first), 6u * (512 + 128));
}

TEST_F(Geometry, LevelPitchesAndTiling) {
    Adapter a;
    HAL_SURFACE s = Texture(F_A8R8G8B8, 100, 60, 1, 0x20);
    s.AlignedWidth = 128;
    s.AlignedHeight = 64;
    s.AlignedDepth = 3;
    EXPECT_EQ(ResourceEngineComputeLevelPitches(&s), &s);
    EXPECT_EQ(s.Pitch, 400u);
    EXPECT_EQ(s.AlignedPitch, 512u);
    EXPECT_EQ(s.Depth, 3u);
    HAL_SURFACE block = Texture(F_DXT1, 8, 8, 1, 0x1020);
    block.AlignedWidth = 16;
    block.AlignedHeight = 16;
    ResourceEngineComputeLevelPitches(&block);
    EXPECT_EQ(block.Pitch, 8u * 8 * 4 / 8);
    EXPECT_EQ(block.AlignedPitch, 16u * 16 * 4 / 8);
    EXPECT_EQ(ResourceEngineComputeLevelPitches(nullptr), nullptr);

    struct Case {
        uint32_t format, w, h, kind;
        uint32_t across, down, lw, lh; // 99: left unchanged
    } cases[] = {
        {F_A8R8G8B8, 256, 64, 0x20, 4, 4, 6, 4},    // tiles 64 x 16: f = 64 < 256: (64 + 255) >> 6
        {F_A8R8G8B8, 32, 8, 0x20, 1, 1, 5, 3},      // smaller than a tile
        {F_A8R8G8B8, 4, 4, 0x20, 1, 1, 3, 3},       // at least the 8 x 8 block
        {F_L8, 128, 128, 0x20, 2, 2, 6, 6},         //
        {F_DXT1, 8, 8, 0x1020, 1, 1, 4, 4},         // 16 x 16 blocks
        {F_A8R8G8B8, 256, 64, 0x0, 99, 99, 99, 99}, // not a texture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " " << c.w << " x " << c.h);
        HAL_SURFACE t = Texture(c.format, c.w, c.h, 1, c.kind);
        uint32_t across = 99, down = 99, lw = 99, lh = 99;
        ResourceEngineComputeLevelTiling(&a.context, &t, &across, &down, &lw, &lh);
        EXPECT_EQ(across, c.across);
        EXPECT_EQ(down, c.down);
        EXPECT_EQ(lw, c.lw);
        EXPECT_EQ(lh, c.lh);
    }
    HAL_SURFACE unaligned = Texture(F_A8R8G8B8, 100, 60, 1, 0x20);
    unaligned.AlignedWidth = 128;
    uint32_t across = 99, down = 99, lw = 99, lh = 99;
    ResourceEngineComputeLevelTiling(&a.context, &unaligned, &across, &down, &lw, &lh);
    EXPECT_EQ(across, 99u);
}

// A chain of levels linked as surface management links them.
struct Chain {
    Chain(uint32_t format, uint32_t size, uint32_t levels, uint32_t kind = 0x22) : s(levels) {
        for (uint32_t i = 0; i < levels; ++i) {
            s[i] = Texture(format, std::max(size >> i, 1u), std::max(size >> i, 1u), levels, kind);
            s[i].LevelIndex = i;
            s[i].FaceFirst = &s[0];
            if (i)
                s[i - 1].NextLevel = &s[i];
        }
    }
    ~Chain() {
        for (HAL_SURFACE& l : s)
            if (l.CopyBufferPresent && l.CopyBuffer && (&l == &s[0] || l.CopyBuffer != s[0].CopyBuffer)) {
                bool owner = true;
                for (HAL_SURFACE& e : s) {
                    if (&e == &l)
                        break;
                    if (e.CopyBuffer == l.CopyBuffer)
                        owner = false;
                }
                if (owner)
                    FreeZeroedBuffer(l.CopyBuffer);
            }
    }
    std::vector<HAL_SURFACE> s;
};

TEST_F(Geometry, LevelStorageSharesSmallLevels) {
    Adapter a;
    Chain c(F_A8R8G8B8, 16, 5); // 16, 8, 4, 2, 1
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(ResourceEngineAllocLevelStorage(&a.context, &c.s[i], i), RE_OK) << i;
    // Levels of at least 4 pixels own their storage.
    EXPECT_NE(c.s[0].CopyBuffer, c.s[1].CopyBuffer);
    EXPECT_NE(c.s[1].CopyBuffer, c.s[2].CopyBuffer);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.s[i].CopyBufferPresent, 1u);
        EXPECT_EQ(c.s[i].CopyBufferSize, ResourceEngineComputeLevelOffset(&a.context, &c.s[i], 1));
    }
    // 2 x 2 and 1 x 1 lie in level 2 (the 4 x 4 level): round(log2(2 << 3)) + 1 - 3 = 2.
    EXPECT_EQ(c.s[3].CopyBuffer, c.s[2].CopyBuffer);
    EXPECT_EQ(c.s[4].CopyBuffer, c.s[2].CopyBuffer);
    EXPECT_EQ(c.s[4].CopyBufferPresent, 1u);
}

TEST_F(Geometry, LevelStorageRefusedChangesNothing) {
    Adapter a;
    Chain c(F_A8R8G8B8, 16, 2);
    PrivateHeapFailNthOfTag(TAG_SURFACE, 1);
    EXPECT_EQ(ResourceEngineAllocLevelStorage(&a.context, &c.s[0], 0), RE_OUT_OF_MEMORY);
    PrivateHeapFailNthOfTag(TAG_SURFACE, 0);
    EXPECT_EQ(c.s[0].CopyBuffer, nullptr);
    EXPECT_EQ(c.s[0].CopyBufferPresent, 0u);
    EXPECT_EQ(c.s[0].CopyBufferSize, 0u);
    EXPECT_EQ(c.s[0].CopyBufferValid, 0u);
}

TEST_F(Geometry, FormatTraitsAndYuy2) {
    Adapter a;
    struct Case {
        uint32_t format, noAlpha, depthMask;
    } cases[] = {
        {4124, 1, 0},      {4126, 1, 0},        {4128, 1, 0},        {8253, 1, 0},          {F_A8R8G8B8, 0, 0},
        {4129, 0, 0xFFFF}, {8254, 0, 0xFFFFFF}, {8255, 0, 0xFFFFFF}, {8267, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        HAL_SURFACE s{};
        s.Format = c.format;
        s.Flags2 = c.noAlpha ? 0 : 0x200; // the bit is cleared first
        ResourceEngineInitFormatTraits(&s);
        EXPECT_EQ((s.Flags2 & 0x200) != 0, c.noAlpha != 0) << c.format;
        EXPECT_EQ(s.DepthMask, c.depthMask) << c.format;
    }
    for (uint32_t mode : {0u, 256u, 512u, 1u}) {
        a.settings[DS_VKTDW_TinzelMode] = mode;
        const uint32_t special = (mode == 256 || mode == 512) ? 1 : 0;
        EXPECT_EQ(ResourceEngineIsYuy2Special(&a.context, F_YUY2), special) << mode;
        EXPECT_EQ(ResourceEngineIsYuy2Special(&a.context, F_R5G6B5), 0u) << mode;
    }
}

CPU_SURFACE_VIEW View(uint32_t format, uint32_t pitch, uint32_t height, uint32_t kind, uint32_t tiled = 1,
                      uint32_t plane = 0) {
    CPU_SURFACE_VIEW v{};
    v.Format = format;
    v.Pitch = pitch;
    v.Height = height;
    v.Width = 99;
    v.KindFlags = kind;
    v.Tiled = tiled;
    v.Plane = plane;
    return v;
}

TEST_F(Geometry, SmallSurfaceOrigin) {
    struct Case {
        uint32_t format, pitch, height, kind, tiled;
        int32_t x, y;
        uint32_t result, side; // side 0: the view is unchanged
    } cases[] = {
        {F_A8R8G8B8, 4, 1, 0x10000, 1, 6, 0, 32, 1}, // e = 1
        {F_A8R8G8B8, 4, 1, 0, 1, 0, 0, 32, 1},       //
        {F_A8R8G8B8, 8, 2, 0x10000, 1, 4, 0, 32, 2}, // e = 2
        {F_A8R8G8B8, 16, 4, 0x10000, 1, 0, 0, 2, 0}, // e = 4: e - 2
        {F_L8, 1, 1, 0x10000, 1, 8, 4, 16, 1},       // below 16 bits
        {F_L8, 2, 2, 0x10000, 1, 12, 0, 16, 2},      //
        {F_L8, 4, 4, 0x10000, 1, 8, 0, 16, 2},       //
        {F_L8, 8, 8, 0x10000, 1, 0, 0, 4, 0},        // e - 4
        {F_A8R8G8B8, 4, 1, 0x10000, 0, 0, 0, 0, 0},  // not tiled: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " pitch " << c.pitch << " height " << c.height);
        CPU_SURFACE_VIEW v = View(c.format, c.pitch, c.height, c.kind, c.tiled);
        int32_t origin[2] = {0, 0};
        EXPECT_EQ(ResourceEngineAdjustBltOrigin(&v, origin), c.result);
        EXPECT_EQ(origin[0], c.x);
        EXPECT_EQ(origin[1], c.y);
        if (c.side) {
            EXPECT_EQ(v.Width, c.side);
            EXPECT_EQ(v.Height, c.side);
            EXPECT_EQ(v.Pitch, c.result);
        } else {
            EXPECT_EQ(v.Width, 99u);
            EXPECT_EQ(v.Pitch, c.pitch);
        }
    }
}

TEST_F(Geometry, SmallSurfacePlaneRectangles) {
    struct Case {
        uint32_t format, pitch, height, kind, plane;
        int32_t srcWidth;
        int32_t x, y, w, h;
        uint32_t result;
    } cases[] = {
        {F_A8R8G8B8, 4, 1, 0, 1, 1, 14, 20, 1, 1, 1},       // plane 1: x + 4
        {F_A8R8G8B8, 4, 1, 0x10000, 0, 1, 16, 20, 1, 1, 1}, // packed: x + 6
        {F_YUY2, 2, 1, 0, 0, 1, 10, 20, 2, 1, 1},           // YUY2 width 1 becomes 2
        {F_A8R8G8B8, 8, 2, 0x10000, 0, 5, 14, 20, 2, 2, 2}, //
        {F_A8R8G8B8, 16, 4, 0, 0, 5, 10, 20, 4, 4, 4},      //
        {F_YUY2, 8, 4, 0, 0, 1, 10, 20, 2, 4, 4},           //
        {F_A8R8G8B8, 32, 8, 0, 0, 5, 10, 20, 5, 7, 4},      // other e: e - 4, as copied
        {F_L8, 1, 1, 0, 1, 5, 18, 20, 1, 1, 1},             // below 16 bits
        {F_L8, 1, 1, 0, 2, 5, 22, 20, 1, 1, 1},             //
        {F_L8, 1, 1, 0x10000, 0, 5, 18, 24, 1, 1, 1},       //
        {F_L8, 2, 2, 0, 1, 5, 18, 20, 2, 2, 2},             //
        {F_L8, 2, 2, 0x10000, 0, 5, 22, 20, 2, 2, 2},       //
        {F_L8, 4, 4, 0x10000, 0, 5, 18, 20, 4, 4, 4},       //
        {F_L8, 8, 8, 0x10000, 0, 5, 10, 20, 8, 8, 8},       //
        {F_L8, 16, 16, 0, 0, 5, 10, 20, 5, 7, 15},          // e - 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " pitch " << c.pitch << " plane " << c.plane);
        CPU_SURFACE_VIEW v = View(c.format, c.pitch, c.height, c.kind, 1, c.plane);
        int32_t rects[3][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
        const int32_t source[4] = {10, 20, c.srcWidth, 7};
        EXPECT_EQ(ResourceEngineAdjustBltOriginEx(&rects[0][0], 1, &v, source), c.result);
        EXPECT_EQ(rects[1][0], c.x);
        EXPECT_EQ(rects[1][1], c.y);
        EXPECT_EQ(rects[1][2], c.w);
        EXPECT_EQ(rects[1][3], c.h);
        EXPECT_EQ(rects[0][0], -1); // the other rectangles stay
        EXPECT_EQ(rects[2][3], -1);
    }
}

} // namespace
