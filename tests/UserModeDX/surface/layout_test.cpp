// Layout functions: base-2 helpers, the texel address in linear and tiled layouts and the full layout of a
// surface against the fake engine row.
#include <gtest/gtest.h>

#include "UserModeDX/hal/display_layout_services.h"
#include "UserModeDX/surface/surface_formats.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::Doubles;
using orx_test::SurfaceTest;

// Zero is the special case: its logarithm is -1, yet it counts as a power of two. The values
// around 0x80000000 show that rounding up can reach 32, which is one more than the highest bit
// number of a 32-bit word.
TEST(SurfaceLog2, CeilLog2AndPowerOfTwo) {
    struct Case {
        uint32_t v;
        int32_t log2;
        uint32_t power;
    };
    // Values between two powers round up: 5 lies between 4 and 8 and gives 3, and 0x80000001 gives
    // 32 because the next power no longer fits in 32 bits.
    const Case cases[] = {{0, -1, 1}, {1, 0, 1},           {2, 1, 1},           {3, 2, 0},          {4, 2, 1},
                          {5, 3, 0},  {0x80000000, 31, 1}, {0x80000001, 32, 0}, {0xFFFFFFFF, 32, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(CeilLog2(c.v), c.log2);
        EXPECT_EQ(IsPowerOfTwo(c.v), c.power);
    }
}

class LayoutTest : public SurfaceTest {};

TEST_F(LayoutTest, LinearTexelAddresses) {
    struct Case {
        const char* name;
        uint32_t format, pitch, rows, x, y, z, flags, expected;
    };
    // Plain formats give y * pitch + x * bits / 8, so 4 bits at x = 5 is 20 bits, or byte 2. Block
    // formats first round x and y down to a multiple of 4: (5, 6) becomes (4, 4), which with DXT1
    // and a pitch raised to 2 gives 4 * 2 + 4 * 2 = 16. Volumes add z slices of pitch * rows
    // bytes, and a block slice counts at least 8.
    const Case cases[] = {
        {"32 bpp", SURFACE_FORMAT_A8R8G8B8, 256, 0, 3, 2, 0, 0, 2 * 256 + 12},
        {"16 bpp", SURFACE_FORMAT_R5G6B5, 128, 0, 5, 7, 0, 0, 7 * 128 + 10},
        {"8 bpp", SURFACE_FORMAT_L8, 64, 0, 9, 1, 0, 0, 64 + 9},
        {"4 bpp rounds the byte down", 0x0400, 32, 0, 5, 1, 0, 0, 32 + 2},
        {"4-bit blocks at pitch 1 count pitch 2", SURFACE_FORMAT_DXT1, 1, 0, 5, 6, 0, SURFACE_KIND_BLOCK4,
         4 * 2 + 4 * 2},
        {"8-bit blocks at pitch 2 count pitch 4", SURFACE_FORMAT_DXT5, 2, 0, 5, 6, 0, SURFACE_KIND_BLOCK8, 32},
        {"8-bit blocks keep a larger pitch", SURFACE_FORMAT_DXT5, 64, 0, 9, 9, 0, SURFACE_KIND_BLOCK8, 8 * 64 + 8 * 4},
        {"volume slice", SURFACE_FORMAT_A8R8G8B8, 64, 16, 1, 2, 3, SURFACE_KIND_VOLUME, 3 * 64 * 16 + 2 * 64 + 4},
        {"block volume slice at least 8 bytes", SURFACE_FORMAT_DXT1, 1, 2, 0, 0, 3,
         SURFACE_KIND_VOLUME | SURFACE_KIND_BLOCK4, 3 * 8},
        {"block volume slice above 8 bytes", SURFACE_FORMAT_DXT1, 4, 4, 0, 0, 2,
         SURFACE_KIND_VOLUME | SURFACE_KIND_BLOCK4, 2 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tile arguments 3, 3, 5, 5, 1, 1 have no part in a linear address; the same values go
        // into every case and the expected results contain none of them.
        EXPECT_EQ(
            GetSurfaceTexelAddress(&hal, nullptr, c.format, c.pitch, c.rows, c.x, c.y, c.z, 3, 3, 5, 5, 1, 1, c.flags),
            c.expected);
    }
    // Without the tiled flag the address is worked out without asking the engine, which matters
    // for contexts that have none.
    EXPECT_TRUE(Doubles().tiledRequests.empty());
}

TEST_F(LayoutTest, TiledAddressHandsEveryArgumentToTheEngine) {
    HAL_SURFACE* s = NewSurface();
    const uint32_t flags = SURFACE_KIND_TILED | SURFACE_KIND_VOLUME | SURFACE_KIND_BLOCK8;
    // Every number from 11 to 21 is different, so two arguments swapped on the way to the engine
    // would show up in the checks below.
    EXPECT_EQ(GetSurfaceTexelAddress(&hal, s, SURFACE_FORMAT_DXT5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, flags),
              Doubles().tiledAnswer);
    ASSERT_EQ(Doubles().tiledRequests.size(), 1u);
    const orx_test::TiledAddressCall& r = Doubles().tiledRequests[0];
    EXPECT_EQ(r.Surface, s);
    // This value is not among the arguments: it is derived from the format, and DXT5 takes 8 bits
    // for each texel.
    EXPECT_EQ(r.BitsPerPixel, 8u);
    EXPECT_EQ(r.Pitch, 11u);
    EXPECT_EQ(r.Height, 12u);
    EXPECT_EQ(r.X, 13u);
    EXPECT_EQ(r.Y, 14u);
    EXPECT_EQ(r.Z, 15u);
    EXPECT_EQ(r.Log2TileWidth, 16u);
    EXPECT_EQ(r.Log2TileHeight, 17u);
    EXPECT_EQ(r.Log2Width, 18u);
    EXPECT_EQ(r.Log2Height, 19u);
    EXPECT_EQ(r.TilesAcross, 20u);
    EXPECT_EQ(r.TilesDown, 21u);
    EXPECT_EQ(r.LayoutFlags, flags);
}

TEST_F(LayoutTest, TiledAddressWithoutAnEngineIsTheStart) {
    // With no engine to ask there is no way to work out a tiled position, so the answer is offset
    // 0 and the null pointer is not followed.
    hal.ResourceEngine = nullptr;
    EXPECT_EQ(GetSurfaceTexelAddress(&hal, nullptr, SURFACE_FORMAT_A8R8G8B8, 64, 4, 3, 3, 0, 3, 3, 5, 5, 1, 1,
                                     SURFACE_KIND_TILED),
              0u);
}

// A tiled 32-bit surface of 64 x 32 (aligned pitch 256) and its layout call.
HAL_SURFACE* Tiled(HAL_SURFACE* s, uint32_t pool) {
    // The address in these tests depends on the aligned sizes and the pitch, so the plain width
    // and height stay 0.
    s->KindFlags = SURFACE_KIND_TILED;
    s->Pool = pool;
    s->Format = SURFACE_FORMAT_A8R8G8B8;
    s->AlignedWidth = 64;
    s->AlignedHeight = 32;
    s->AlignedPitch = 256;
    return s;
}

TEST_F(LayoutTest, TiledFlagFollowsPoolAndDeviceKind) {
    struct Case {
        uint32_t pool;
        uint32_t kind;
        bool tiled;
    };
    // On a device context both system pools drop the tiled flag and get a linear address, while
    // the local and non-local pools keep it. On a shared context the system pools keep it too.
    const Case cases[] = {{SURFACE_POOL_LOCAL, HAL_CONTEXT_KIND_DEVICE, true},
                          {SURFACE_POOL_NONLOCAL, HAL_CONTEXT_KIND_DEVICE, true},
                          {SURFACE_POOL_SYSTEM, HAL_CONTEXT_KIND_DEVICE, false},
                          {SURFACE_POOL_DRIVER_SYSTEM, HAL_CONTEXT_KIND_DEVICE, false},
                          {SURFACE_POOL_SYSTEM, HAL_CONTEXT_KIND_SHARED, true},
                          {SURFACE_POOL_DRIVER_SYSTEM, HAL_CONTEXT_KIND_SHARED, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pool " << c.pool << " kind " << c.kind);
        // The recorder is emptied for each case so that the request count below belongs to this
        // case alone.
        orx_test::ResetDoubles();
        hal.Kind = c.kind;
        HAL_SURFACE* s = Tiled(NewSurface(), c.pool);
        const uint32_t address = ComputeSurfaceLayout(&hal, s, 3, 2, 0);
        if (c.tiled) {
            ASSERT_EQ(Doubles().tiledRequests.size(), 1u);
            EXPECT_EQ(address, Doubles().tiledAnswer);
        } else {
            EXPECT_TRUE(Doubles().tiledRequests.empty());
            // The linear address of texel (3, 2) is two rows of 256 bytes plus three texels of 4
            // bytes, 524 in all.
            EXPECT_EQ(address, 2u * 256 + 3 * 4);
        }
    }
}

TEST_F(LayoutTest, TileNumbersReachTheEngineAndSlot27AdjustsThem) {
    // With tiles of 16 x 4, the 64 x 32 surface has 64 / 16 = 4 tiles across and 32 / 4 = 8 down.
    // The logarithms are 6 and 5 for the surface, 4 and 2 for the tile.
    HAL_SURFACE* s = Tiled(NewSurface(), SURFACE_POOL_LOCAL);
    Doubles().tileWidth = 16;
    Doubles().tileHeight = 4;
    ComputeSurfaceLayout(&hal, s, 1, 2, 0);
    ASSERT_EQ(Doubles().tiledRequests.size(), 1u);
    // The record is copied, because the list it sits in is cleared further down.
    orx_test::TiledAddressCall r = Doubles().tiledRequests[0];
    EXPECT_EQ(r.TilesAcross, 4u);
    EXPECT_EQ(r.TilesDown, 8u);
    EXPECT_EQ(r.Log2Width, 6u);
    EXPECT_EQ(r.Log2Height, 5u);
    EXPECT_EQ(r.Log2TileWidth, 4u);
    EXPECT_EQ(r.Log2TileHeight, 2u);
    EXPECT_EQ(r.Pitch, 256u);
    EXPECT_EQ(r.Height, 32u);
    EXPECT_EQ(r.BitsPerPixel, 32u);
    EXPECT_EQ(r.X, 1u);
    EXPECT_EQ(r.Y, 2u);

    // Slot 27 sees the surface and what it writes is what slot 30 gets.
    Doubles().tiledRequests.clear();
    // The hook first checks the computed numbers and then replaces them with values that the
    // surface could not produce, so finding them in the slot 30 request proves that they came from
    // here.
    Doubles().tiling = [s](orx_test::LevelTiling* request) {
        EXPECT_EQ(request->Surface, s);
        EXPECT_EQ(*request->TilesAcross, 4u);
        *request->TilesAcross = 7;
        *request->TilesDown = 9;
        *request->Log2Width = 11;
        *request->Log2Height = 13;
    };
    ComputeSurfaceLayout(&hal, s, 0, 0, 0);
    ASSERT_EQ(Doubles().tiledRequests.size(), 1u);
    r = Doubles().tiledRequests[0];
    EXPECT_EQ(r.TilesAcross, 7u);
    EXPECT_EQ(r.TilesDown, 9u);
    EXPECT_EQ(r.Log2Width, 11u);
    EXPECT_EQ(r.Log2Height, 13u);
    const std::vector<std::string> order = {"Slot34", "Slot27", "Slot30"};
    // Only the last three entries are compared, since the log still holds those of the first
    // layout call. The order matters: the tile size is needed for the counts, and the counts must
    // be adjusted before the address is asked for.
    EXPECT_EQ(std::vector<std::string>(Doubles().log.end() - 3, Doubles().log.end()), order);
}

TEST_F(LayoutTest, SurfacesSmallerThanATileCountOneTile) {
    HAL_SURFACE* s = Tiled(NewSurface(), SURFACE_POOL_LOCAL);
    // A 4 x 2 surface in tiles of 32 x 8 still takes one whole tile. The logarithms are then those
    // of the tile, 5 and 3, and not those of the surface, which would be 2 and 1.
    s->AlignedWidth = 4;
    s->AlignedHeight = 2;
    Doubles().tileWidth = 32;
    Doubles().tileHeight = 8;
    ComputeSurfaceLayout(&hal, s, 0, 0, 0);
    ASSERT_EQ(Doubles().tiledRequests.size(), 1u);
    EXPECT_EQ(Doubles().tiledRequests[0].TilesAcross, 1u);
    EXPECT_EQ(Doubles().tiledRequests[0].TilesDown, 1u);
    EXPECT_EQ(Doubles().tiledRequests[0].Log2Width, 5u);
    EXPECT_EQ(Doubles().tiledRequests[0].Log2Height, 3u);

    // A tile table without the format (0 x 0) divides by nothing.
    Doubles().tiledRequests.clear();
    // With a tile size of 0 the counts come out as the aligned size itself, 4 and 2, just as if a
    // tile were one texel.
    Doubles().tileWidth = 0;
    Doubles().tileHeight = 0;
    ComputeSurfaceLayout(&hal, s, 0, 0, 0);
    ASSERT_EQ(Doubles().tiledRequests.size(), 1u);
    EXPECT_EQ(Doubles().tiledRequests[0].TilesAcross, 4u);
    EXPECT_EQ(Doubles().tiledRequests[0].TilesDown, 2u);
}

TEST_F(LayoutTest, BlockFormatsUseAQuarterOfTheAlignedPitch) {
    HAL_SURFACE* s = NewSurface();
    s->KindFlags = SURFACE_KIND_BLOCK8;
    s->Pool = SURFACE_POOL_SYSTEM;
    s->Format = SURFACE_FORMAT_DXT5;
    s->AlignedWidth = 64;
    s->AlignedHeight = 64;
    s->AlignedPitch = 64 * 64; // a whole level
    // The aligned pitch of 4096 is divided by 4, giving 1024 for each texel row. Texel (5, 6)
    // rounds down to (4, 4), so the address is 4 * 1024 + 4 * 4 = 4112.
    EXPECT_EQ(ComputeSurfaceLayout(&hal, s, 5, 6, 0), 4u * 1024 + 4 * 4);

    // Block volumes take bits per pixel x aligned width / 8.
    s->KindFlags = SURFACE_KIND_BLOCK8 | SURFACE_KIND_VOLUME;
    // For a volume the pitch is 8 bits * 64 / 8 = 64, so slice 1 starts at 64 * 64 and the whole
    // address is 4096 + 256 + 16 = 4368.
    EXPECT_EQ(ComputeSurfaceLayout(&hal, s, 5, 6, 1), 4u * 64 + 4 * 4 + 64 * 64);
}

// The display surface's tile layout for a pixel size, from the first GPU's tile table; the snapshot budget is
// built from it, so a table that cannot tell the layout must say so rather than answer zeros.
class DisplayTileLayoutTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        // The GPU table has to exist before its tile entries can be filled in.
        WithGpus(2);
        uint32_t* table = adapter.GpuInfo[0].TileTable;
        table[HW_TILE_TILING] = 1;
        table[HW_TILE_BYTES] = 4096;
        // The entries are indexed by bytes per pixel. For 1, 2 and 4 the rows are 64, 32 and 16,
        // while the width stays 256 bytes; the entry for 8 is left at zero, which a later test
        // relies on.
        for (uint32_t b = 1; b <= 4; b *= 2) {
            table[HW_TILE_WIDTH_BYTES + b] = 256;
            table[HW_TILE_ROWS + b] = 64 / b;
        }
        // The second GPU's table is never read.
        adapter.GpuInfo[1].TileTable[HW_TILE_BYTES] = 1;
    }
    // The 7s match no value in the table, so a field that was not written can be told from one
    // that was.
    DISPLAY_TILE_LAYOUT layout{7, 7, 7};
};

TEST_F(DisplayTileLayoutTest, PixelSizeSelectsTheTableEntries) {
    struct Case {
        uint32_t view, bytesPerPixel;
        uint32_t pitchAlignment, rowAlignment;
    };
    // The row alignment falls as the pixel grows, from 64 rows at 1 byte to 16 at 4, and view 1
    // reads the same table as view 0.
    const Case cases[] = {{0, 4, 256, 16}, {1, 2, 256, 32}, {0, 1, 256, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "view " << c.view << " bytes per pixel " << c.bytesPerPixel);
        ASSERT_EQ(QueryDisplayTileLayout(&hal, c.view, c.bytesPerPixel, &layout), HAL_OK);
        EXPECT_EQ(layout.PitchAlignment, c.pitchAlignment);
        EXPECT_EQ(layout.RowAlignment, c.rowAlignment);
        EXPECT_EQ(layout.TileBytes, 4096u);
    }
}

TEST_F(DisplayTileLayoutTest, LinearLayoutIsOneByteByOneRow) {
    // Only the tiling entry is cleared. The tile sizes are still in the table, so the answers of 1
    // show that they are ignored for a linear layout.
    adapter.GpuInfo[0].TileTable[HW_TILE_TILING] = 0;
    ASSERT_EQ(QueryDisplayTileLayout(&hal, 0, 4, &layout), HAL_OK);
    EXPECT_EQ(layout.PitchAlignment, 1u);
    EXPECT_EQ(layout.RowAlignment, 1u);
    EXPECT_EQ(layout.TileBytes, 1u);
}

TEST_F(DisplayTileLayoutTest, LayoutThatCannotBeToldLeavesTheRecord) {
    // A pixel size the table has no entry for, one it has no values for, a view the adapter does not have.
    EXPECT_EQ(QueryDisplayTileLayout(&hal, 0, HW_TILE_BYTES_PER_PIXEL_MAX + 1, &layout), HAL_NOT_AVAILABLE);
    // Eight bytes per pixel is a size the table can index, but its entries are zero; that is
    // reported as not available instead of as a zero alignment.
    EXPECT_EQ(QueryDisplayTileLayout(&hal, 0, 8, &layout), HAL_NOT_AVAILABLE);
    EXPECT_EQ(QueryDisplayTileLayout(&hal, HW_VIEW_COUNT, 4, &layout), HAL_NOT_AVAILABLE);
    EXPECT_EQ(QueryDisplayTileLayout(&hal, 0, 4, nullptr), HAL_NOT_AVAILABLE);
    EXPECT_EQ(QueryDisplayTileLayout(nullptr, 0, 4, &layout), HAL_NOT_AVAILABLE);
    // All the refusals above leave the record as it was, so a caller must look at the result code
    // before using the fields.
    EXPECT_EQ(layout.PitchAlignment, 7u);
    EXPECT_EQ(layout.RowAlignment, 7u);
    EXPECT_EQ(layout.TileBytes, 7u);
    hal.HwAdapter = nullptr;
    EXPECT_EQ(QueryDisplayTileLayout(&hal, 0, 4, &layout), HAL_NOT_AVAILABLE);
}

} // namespace
