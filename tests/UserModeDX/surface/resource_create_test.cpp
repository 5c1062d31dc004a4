// Resource creation: placement, surface layout, texture chains, companions and the refusals of bad requests.
#include <gtest/gtest.h>

#include <vector>

#include "resource_fixture.h"

namespace {

using orx_test::Doubles;
using orx_test::ResourceTest;

// Asks creation to consider another pool. Whether the bit is still in the surface's kind
// afterwards tells if the swap setting made use of it.
constexpr uint32_t kCandidate = SURFACE_KIND_SWAP_CANDIDATE;

// ---- placement

TEST_F(ResourceTest, PlacementBySettingsPlacementWordKindAndPool) {
    // One row is one creation. The first four inputs decide the swap placement, the local texture
    // total and the application decide the budget move, and the last two fields are the results.
    struct Row {
        const char* name;
        uint32_t swap;
        uint32_t placement;
        uint32_t kind;
        uint32_t format;
        uint32_t localTextures; // the engine's local texture total before
        uint32_t app;
        uint32_t pool;  // expected
        bool candidate; // the candidate bit stays
    };
    // All three kinds ask for the candidate bit, so a row that ends without it shows that creation
    // took it off.
    const uint32_t depth = SURFACE_KIND_DEPTH | kCandidate;
    const uint32_t texture = SURFACE_KIND_TEXTURE | kCandidate;
    const uint32_t target = SURFACE_KIND_RENDER_TARGET | kCandidate;
    // With the swap setting on, 0x2000, 0x1000 and 0x4000 open depth, textures and render targets
    // to a move; 0x400 then sends the surface to pool 4, and 0x800 sends depth to pool 1. A kind
    // bit without a destination leaves pool 2. Bit 0x10000 is a separate rule for textures: above
    // a local total of 0x4000000 bytes, or 0x3200000 for application 93, they go to pool 4 even
    // with the swap setting off, and lose the candidate bit.
    const Row rows[] = {
        {"depth 0x2000|0x400", 1, 0x2400, depth, SURFACE_FORMAT_D24X8, 0, 0, 4, true},
        {"depth 0x2000 alone stays local", 1, 0x2000, depth, SURFACE_FORMAT_D24X8, 0, 0, 2, false},
        {"depth 0x2000|0x800 to system memory", 1, 0x2800, depth, SURFACE_FORMAT_D24X8, 0, 0, 1, true},
        {"depth without the swap setting", 0, 0x2400, depth, SURFACE_FORMAT_D24X8, 0, 0, 2, false},
        {"texture 0x1000|0x400", 1, 0x1400, texture, SURFACE_FORMAT_A8R8G8B8, 0, 0, 4, true},
        {"texture 0x1000|0x800 stays local", 1, 0x1800, texture, SURFACE_FORMAT_A8R8G8B8, 0, 0, 2, false},
        {"render target 0x4000|0x400", 1, 0x4400, target, SURFACE_FORMAT_A8R8G8B8, 0, 0, 4, true},
        {"texture at 64 MB stays", 0, 0x10000, texture, SURFACE_FORMAT_A8R8G8B8, 0x4000000, 0, 2, false},
        {"texture at 64 MB + 1 moves", 0, 0x10000, texture, SURFACE_FORMAT_A8R8G8B8, 0x4000001, 0, 4, false},
        {"application 93 at 50 MB + 1", 0, 0x10000, texture, SURFACE_FORMAT_A8R8G8B8, 0x3200001, 93, 4, false},
        {"application 93 at 50 MB", 0, 0x10000, texture, SURFACE_FORMAT_A8R8G8B8, 0x3200000, 93, 2, false},
        {"render-target texture ignores the budget", 0, 0x10000, texture | SURFACE_KIND_RENDER_TARGET,
         SURFACE_FORMAT_A8R8G8B8, 0x4000001, 0, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Setting(DS_VKTDW_SurfSwapEnable) = r.swap;
        hal.CompatibilityFlags = r.placement;
        hal.ApplicationId = r.app;
        // The limit is compared with the total before the new texture is added, and strictly: at
        // 0x4000000 the texture stays in pool 2, at 0x4000001 it moves.
        engine.VidMemTotal = r.localTextures;
        SURFACE_CREATE_INFO info = Request(r.kind, r.format, 64, 64);
        ASSERT_EQ(Create(&info), 0u);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(GetSurfacePool(result), r.pool);
        EXPECT_EQ((HalSurfaceKindFlags(result) & kCandidate) != 0, r.candidate);
        Destroy(result);
        FreeSurfaceSnapshots(&hal); // a candidate's shared backing stays until the engine goes
        // Checked inside the loop, so a leak is reported under the name of the row that caused it.
        EXPECT_EQ(Blocks(), 0u);
        EXPECT_EQ(Live(), 0u);
    }
}

// Application 414 is refused and 415, with the same patch word and the same request, is the
// control that shows the refusal hangs on the application number.
TEST_F(ResourceTest, OneApplicationsFloatTargetsAreRefused) {
    hal.GamePatch[GAME_PATCH_2_HIGH] = GAME_PATCH_2H_APP_CASES;
    for (uint32_t app : {414u, 415u}) {
        hal.ApplicationId = app;
        // A pointer that is not null and never followed. Finding null afterwards proves that the
        // refusal wrote the caller's slot and did not merely leave it alone.
        result = reinterpret_cast<HAL_SURFACE*>(uintptr_t{1});
        SURFACE_CREATE_INFO info = Request(SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A32B32G32R32F, 16, 16);
        if (app == 414) {
            EXPECT_EQ(Create(&info), SURFACE_REFUSED);
            EXPECT_EQ(result, nullptr);
            // The refusal comes before the runtime is asked for memory, so there is nothing to
            // undo.
            EXPECT_EQ(Doubles().allocateCalls, 0u);
        } else {
            ASSERT_EQ(Create(&info), 0u);
            Destroy(result);
        }
    }
}

// ---- layout of one surface

struct LayoutRow {
    const char* name;
    // The inputs of the request. The next line holds the expected layout, with pitch and size in
    // bytes, widths in pixels and heights in rows.
    uint32_t kind, format, width, height, pool, flag3;
    uint32_t pitch, alignedWidth, alignedHeight, tilesAcross, tilesDown, size, alignment;
};

TEST_F(ResourceTest, SurfaceLayoutTable) {
    // The rows share one arithmetic: pitch / bytes per pixel = aligned width, pitch x aligned
    // height = size. The linear row gives 448 / 4 = 112 and 448 * 10 = 4480; the YUY2 rows have 2
    // bytes per pixel, so 64 pixels make 128 bytes. The tiled target departs from it: 448 * 32
    // would be 14336, but the minimum for the turned tiles is 28672.
    const LayoutRow rows[] = {
        // 400 bytes of pixels rounded up to 64: pitch 448; rows stay; at least 64-byte alignment.
        // The tiles were counted from the engine's pitch (512) before the linear layout replaced it.
        {"linear 100-pixel 32-bit", 0, SURFACE_FORMAT_A8R8G8B8, 100, 10, 8, SURFACE_FLAG3_LINEAR, 448, 112, 10, 8, 1,
         4480, 64},
        // Tiled: rows of whole 64 bytes, height to 16 rows, tiles of 64 bytes x 16 rows; a render target
        // aligns to its own row; the size is raised to the tiles of the turned surface (2048 bytes each).
        {"tiled render target", SURFACE_KIND_TILED | SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 100, 20, 2, 0,
         448, 112, 32, 7, 2, 2048 * 2 * 7, orx_test::kAlignTarget},
        {"depth buffer alignment", SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24X8, 32, 16, 8, 0, 128, 32, 16, 2, 1, 128 * 16,
         orx_test::kAlignDepth},
        {"video surface alignment", SURFACE_KIND_VIDEO, SURFACE_FORMAT_YUY2, 64, 16, 8, 0, 128, 64, 16, 2, 1, 128 * 16,
         orx_test::kAlignVideo},
        {"overlay alignment", SURFACE_KIND_OVERLAY, SURFACE_FORMAT_YUY2, 64, 16, 8, 0, 128, 64, 16, 2, 1, 128 * 16,
         orx_test::kAlignOverlay},
        {"kind 0x400 alignment", 0x400, SURFACE_FORMAT_A8R8G8B8, 32, 16, 8, 0, 128, 32, 16, 2, 1, 128 * 16,
         orx_test::kAlign400},
        {"plain surface: base row", 0, SURFACE_FORMAT_A8R8G8B8, 32, 16, 8, 0, 128, 32, 16, 2, 1, 128 * 16,
         orx_test::kAlignBase},
    };
    for (const LayoutRow& r : rows) {
        SCOPED_TRACE(r.name);
        SURFACE_CREATE_INFO info = Request(r.kind, r.format, r.width, r.height, r.pool);
        info.FlagWord3 = r.flag3;
        // Calls the surface constructor itself and not the resource entry, so the surface goes
        // back through ReleaseSurfaceChain.
        ASSERT_EQ(CreateHalSurface(&hal, &info), 0u);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Pitch, r.pitch);
        // The aligned pitch follows the final pitch: in the linear row both are 448, not the
        // engine's 512.
        EXPECT_EQ(result->AlignedPitch, r.pitch);
        EXPECT_EQ(result->AlignedWidth, r.alignedWidth);
        EXPECT_EQ(result->AlignedHeight, r.alignedHeight);
        // In the linear row the 8 tiles come from 512 / 64; the final pitch of 448 would give 7. A
        // change in the order of the two steps shows up here.
        EXPECT_EQ(result->TilesAcross, r.tilesAcross);
        EXPECT_EQ(result->TilesDown, r.tilesDown);
        EXPECT_EQ(result->Size, r.size);
        EXPECT_EQ(result->Alignment, r.alignment);
        ReleaseSurfaceChain(&hal, result);
    }
}

// The size is the larger of the upright and the turned layout, so the memory serves either way. At
// 100 x 20 that is 12800 turned against 10240 upright. At 20 x 100 the upright layout is already
// the larger one, 128 * 100 against 512 * 20, and the size stays at 12800. Codes 16 and 19 count
// as quarter turns, 0 and 3 do not.
TEST_F(ResourceTest, QuarterTurnIsSizedForTheLargerOrientation) {
    Gpu().TileTable[HW_TILE_TILING] = 0; // 1 x 1 tiles: no tile minimum hides the orientation
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    struct Row {
        uint32_t rotation, width, height, size;
    };
    // Linear rows of 32 pixels: 100 x 20 is 512 bytes x 20 rows upright, 128 bytes x 100 rows turned.
    const Row rows[] = {{0, 100, 20, 512 * 20},
                        {16, 100, 20, 128 * 100},
                        {19, 100, 20, 128 * 100},
                        {3, 100, 20, 512 * 20},
                        {16, 20, 100, 128 * 100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "rotation " << r.rotation << " " << r.width << "x" << r.height);
        // Creation takes the rotation from the GPU's display state, so it has to be set before the
        // surface is made.
        Gpu().DisplayRotation = r.rotation;
        SURFACE_CREATE_INFO info = Request(SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, r.width, r.height, 2);
        ASSERT_EQ(CreateHalSurface(&hal, &info), 0u);
        // The full code is stored, not just whether it is a quarter turn: 19 and 3 come back as
        // they are.
        EXPECT_EQ(GetSurfaceAttribute(result, SURFACE_ATTRIBUTE_ROTATION), r.rotation);
        EXPECT_EQ(result->Size, r.size);
        ReleaseSurfaceChain(&hal, result);
    }
    // A surface that asks not to be turned, and an overlay the display turns itself.
    Gpu().DisplayRotation = 16;
    // This capability exempts the overlay. It stays set for the render target of the second round,
    // which is not an overlay and needs its own flag to be exempt.
    limits[HW_LIMIT_CAPS2] = HW_CAPS2_OVERLAY_ROTATION;
    for (uint32_t kind : {SURFACE_KIND_OVERLAY, SURFACE_KIND_RENDER_TARGET}) {
        SURFACE_CREATE_INFO info = Request(kind, SURFACE_FORMAT_A8R8G8B8, 100, 20, 2);
        // Two separate reasons lead to rotation 0 under a display rotation of 16, the same
        // rotation that turned the render target in the table above. The flag is given to the
        // target alone, so the overlay's result rests on the capability.
        if (kind == SURFACE_KIND_RENDER_TARGET)
            info.FlagWord2 = SURFACE_FLAG1_NO_ROTATION;
        ASSERT_EQ(CreateHalSurface(&hal, &info), 0u);
        EXPECT_EQ(GetSurfaceAttribute(result, SURFACE_ATTRIBUTE_ROTATION), 0u);
        ReleaseSurfaceChain(&hal, result);
    }
}

// Settings 1, 2 and 4 each force one format on a depth surface; 3 is not one of them and changes
// nothing. A format with stencil is left alone even under setting 1, as D16 would have no room for
// the stencil bits.
TEST_F(ResourceTest, ForcedDepthFormats) {
    struct Row {
        // A zMask of 0 marks the rows where the format is kept; the pixel format block is not
        // checked for those.
        uint32_t force, format, expected, bits, zMask;
    };
    const Row rows[] = {{1, SURFACE_FORMAT_D24X8, SURFACE_FORMAT_D16, 16, 0xFFFF},
                        {2, SURFACE_FORMAT_D16, SURFACE_FORMAT_D24X8, 32, 0xFFFFFF},
                        {4, SURFACE_FORMAT_D24X8, SURFACE_FORMAT_D32_LOCKABLE, 32, 0xFFFFFFFF},
                        {3, SURFACE_FORMAT_D24X8, SURFACE_FORMAT_D24X8, 32, 0},
                        {1, SURFACE_FORMAT_D24S8, SURFACE_FORMAT_D24S8, 32, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "setting " << r.force << " format " << r.format);
        Setting(DS_VKTDW_ForceZDepth) = r.force;
        SURFACE_CREATE_INFO info = Request(SURFACE_KIND_DEPTH | SURFACE_KIND_TILED, r.format, 32, 32);
        ASSERT_EQ(CreateHalSurface(&hal, &info), 0u);
        EXPECT_EQ(result->Format, r.expected);
        if (r.zMask != 0) {
            // The pixel format block has to be rewritten along with the format code: D24X8 forced
            // to D16 must describe 16 bits with a depth mask of 0xFFFF.
            EXPECT_EQ(result->PixelFormat.BitCount, r.bits);
            EXPECT_EQ(result->PixelFormat.Masks[1], r.zMask);
        }
        // Looked up for the expected format, so the stored bits per pixel must follow a forced
        // change: 16 and no longer 32 after D24X8 becomes D16.
        EXPECT_EQ(result->BitsPerPixel, SurfaceFormatBitsPerPixel(r.expected));
        ReleaseSurfaceChain(&hal, result);
    }
    EXPECT_EQ(Live(), 0u);
}

// NV1L: 101 x 51 becomes 102 x 52, with a second plane of 52 / 2 = 26 rows. NV11: the width goes
// to 104 and both planes keep 51 rows. The three-plane row: 50 / 4 gives 12 rows for each small
// plane, 50 + 12 + 12 = 74, rounded up to 80.
TEST_F(ResourceTest, PlanarVideoPlanes) {
    struct Row {
        uint32_t format, width, height;
        // planeHeights holds three entries for all rows, but only the first planeCount of them are
        // compared; the 0 in a two-plane row is a filler.
        uint32_t planeWidth, planeHeights[3], planeCount, bitCount, finalHeight;
    };
    const Row rows[] = {
        // Both sizes even; a second plane of half the height, taken off again once allocated.
        {SURFACE_FORMAT_NV1L, 101, 51, 102, {52, 26, 0}, 2, 32, 52},
        // The width to a multiple of 4; a second plane of the full height.
        {SURFACE_FORMAT_NV11, 101, 51, 104, {51, 51, 0}, 2, 32, 51},
        // Another planar format: three planes, the sum rounded up to 16 rows of 8 bits.
        {SURFACE_FORMAT_YUY2, 100, 50, 100, {50, 12, 12}, 3, 8, 80},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "format " << r.format);
        // The same block serves all rows, so the differences between the plane splits come from
        // the format code alone.
        SURFACE_PIXEL_FORMAT planar{32, 0x100000, 0, 16, {0, 0, 0, 0}};
        SURFACE_CREATE_INFO info = Request(SURFACE_KIND_VIDEO, r.format, r.width, r.height, 8);
        info.PixelFormat = &planar;
        ASSERT_EQ(CreateHalSurface(&hal, &info), 0u);
        const auto* planes = static_cast<const SURFACE_PLANE_RECORD*>(result->PlaneRecord);
        ASSERT_NE(planes, nullptr);
        // Must stop the test on a mismatch, as the loop below indexes the planes by the expected
        // count.
        ASSERT_EQ(planes->Count, r.planeCount);
        for (uint32_t i = 0; i < r.planeCount; ++i) {
            EXPECT_EQ(planes->Planes[i].Height, r.planeHeights[i]) << "plane " << i;
            EXPECT_EQ(planes->Planes[i].Width, r.planeWidth);
            // The 8 is compared as it stands. For the other two rows the expected value is looked
            // up from the format, so the 32 in the table only marks them as not 8.
            EXPECT_EQ(planes->Planes[i].BitCount, r.bitCount == 8 ? 8u : SurfaceFormatBitsPerPixel(r.format));
        }
        EXPECT_EQ(result->Width, r.planeWidth);
        // The final height is not always the sum of the planes: the NV1L and NV11 rows go back to
        // the first plane's 52 and 51, while the three-plane row keeps the rounded sum of 80.
        EXPECT_EQ(result->Height, r.finalHeight);
        ReleaseSurfaceChain(&hal, result);
    }
}

// The size is counted in groups of 2048 bytes and not from a pitch. Both kinds of companion follow
// the same count; the chip type picks the formula. For 100 x 60 that makes 16384 bytes on chip
// type 2 and 212992 on chip type 3.
TEST_F(ResourceTest, DepthCompanionBlockCounts) {
    // Hierarchical-Z companions count blocks (in system memory, so no tile minimum raises them).
    struct Row {
        uint32_t chip, kind, width, height, size;
    };
    const Row rows[] = {
        // Chip type 2: 8 x 8 blocks, 2 block rows, block width 128 * 8 / 128 = 8 blocks:
        // ceil(ceil(60 / 8) / 2) = 4 rows of ceil(ceil(100 / 8) / 8) = 2 groups, 2048 bytes each.
        {2, SURFACE_KIND_HIZ, 100, 60, 4 * 2048 * 2},
        {2, SURFACE_KIND_STENCIL_L1, 100, 60, 4 * 2048 * 2},
        // Other chips: blocks of 4 * 2 = 8 pixels each way: ceil(60 / 8) = 8 by ceil(100 / 8) = 13.
        {3, SURFACE_KIND_HIZ, 100, 60, 8 * 2048 * 13},
        {9, SURFACE_KIND_STENCIL_L1, 16, 16, 2 * 2048 * 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "chip " << r.chip << " kind " << r.kind);
        Gpu().Head.ChipType = r.chip;
        SURFACE_CREATE_INFO info = Request(r.kind, SURFACE_FORMAT_D24X8, r.width, r.height, 8);
        ASSERT_EQ(CreateHalSurface(&hal, &info), 0u);
        EXPECT_EQ(result->Size, r.size);
        EXPECT_EQ(result->Alignment, orx_test::kAlignCompanion);
        ReleaseSurfaceChain(&hal, result);
    }
    // A resampled companion on chip type 2 asks the engine for the two counts first (here twice the size).
    Gpu().Head.ChipType = 2;
    // The engine's answer replaces the request's own size: 50 x 30 becomes 100 x 60, and the
    // result is the same 4 * 2048 * 2 as in the first table row. Counting from 50 x 30 itself
    // would give fewer groups.
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_HIZ | SURFACE_KIND_RESAMPLED, SURFACE_FORMAT_D24X8, 50, 30, 8);
    ASSERT_EQ(CreateHalSurface(&hal, &info), 0u);
    EXPECT_EQ(result->Size, 4u * 2048 * 2);
    ReleaseSurfaceChain(&hal, result);
    // Without the slot the resampled size cannot be found. Creation then fails with
    // SURFACE_NO_MEMORY and a null surface; it does not fall back on the size in the request.
    ops.pfnGetResampleSize = nullptr;
    info = Request(SURFACE_KIND_HIZ | SURFACE_KIND_RESAMPLED, SURFACE_FORMAT_D24X8, 50, 30, 8);
    EXPECT_EQ(CreateHalSurface(&hal, &info), SURFACE_NO_MEMORY);
    EXPECT_EQ(result, nullptr);
}

TEST_F(ResourceTest, RefusalsBeforeAnyAllocation) {
    struct Row {
        const char* name;
        uint32_t format, width, height, pool, expected;
    };
    // The overflow rows fail at different steps. For 65535 pixels the row is about 262144 bytes
    // and fits; it is the product with 65535 rows, near 2 to the power 34, that does not. For
    // 0xFFFFFFFF pixels the row alone is already too long, though there is just one. Computed in
    // 32 bits, both would wrap to a small size and succeed.
    const Row rows[] = {
        {"pool 0", SURFACE_FORMAT_A8R8G8B8, 16, 16, 0, SURFACE_REFUSED},
        {"pool 0x10", SURFACE_FORMAT_A8R8G8B8, 16, 16, 0x10, SURFACE_REFUSED},
        {"format without bits per pixel", 0x05, 16, 16, 2, SURFACE_BAD_REQUEST},
        {"width 0", SURFACE_FORMAT_A8R8G8B8, 0, 16, 2, SURFACE_BAD_REQUEST},
        {"height 0", SURFACE_FORMAT_A8R8G8B8, 16, 0, 2, SURFACE_BAD_REQUEST},
        // 65535 x 65535 x 4 bytes does not fit 32 bits.
        {"size beyond 32 bits in system memory", SURFACE_FORMAT_A8R8G8B8, 65535, 65535, 8, SURFACE_NO_MEMORY},
        {"size beyond 32 bits in video memory", SURFACE_FORMAT_A8R8G8B8, 65535, 65535, 2, SURFACE_NO_MEMORY},
        {"pitch beyond 32 bits", SURFACE_FORMAT_A8R8G8B8, 0xFFFFFFFF, 1, 2, SURFACE_NO_MEMORY},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A marker that is not null, so the null check below proves the refusal cleared the
        // caller's slot.
        result = reinterpret_cast<HAL_SURFACE*>(uintptr_t{1});
        SURFACE_CREATE_INFO info = Request(0, r.format, r.width, r.height, r.pool);
        EXPECT_EQ(CreateHalSurface(&hal, &info), r.expected);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(Blocks(), 0u);
        EXPECT_EQ(Doubles().allocateCalls, 0u);
        // The same through the resource entry.
        result = reinterpret_cast<HAL_SURFACE*>(uintptr_t{1});
        info = Request(0, r.format, r.width, r.height, r.pool);
        // Only a failure is asked for, not the same code: the resource entry runs its own steps
        // first and may refuse for another reason.
        EXPECT_NE(Create(&info), 0u);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(Blocks(), 0u);
        EXPECT_EQ(Live(), 0u);
    }
}

// A request without an out pointer could hand back nothing it built: every constructor refuses it before it
// allocates, where an unchecked creation dereferenced the missing slot. The same requests with a slot are made
// and destroyed first, so the refusal is the slot's alone.
TEST_F(ResourceTest, RequestsWithoutAnOutPointerAreRefusedBeforeAnyAllocation) {
    // Capabilities and settings are switched on so that the depth rows build their companions. The
    // successful pass then covers requests that make several surfaces, and all of them have to be
    // gone before the refusals are counted.
    limits[HW_LIMIT_CAPS] = HW_CAPS_BYTE_COMPANION | HW_CAPS_HIZ_COMPANION | HW_CAPS_STENCIL_COMPANION;
    Setting(DS_VKTDW_ZL1Buffer) = 1;
    Setting(DS_VKTDW_SL1Buffer) = 1;
    using Constructor = uint32_t (*)(HAL_CONTEXT*, SURFACE_CREATE_INFO*);
    struct Row {
        const char* name;
        uint32_t kind, format, width, height, levels;
    };
    const Row rows[] = {
        {"render target", SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 320, 240, 1},
        {"depth buffer", SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24S8, 320, 240, 1},
        {"texture", SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 64, 64, 4},
        {"cube map", SURFACE_KIND_TEXTURE | SURFACE_KIND_CUBE, SURFACE_FORMAT_A8R8G8B8, 16, 16, 3},
        {"depth texture", SURFACE_KIND_TEXTURE | SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24S8, 64, 64, 1},
        {"buffer", SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 65536, 1, 1},
    };
    // The constructors share one signature, so the table can hand each of them every row, also
    // kinds it is not meant for, such as a cube map to CreateBufferResource. The missing slot must
    // be noticed before the kind is looked at.
    const struct {
        const char* name;
        Constructor create;
    } constructors[] = {
        {"CreateHalResource", CreateHalResource},         {"CreateHalSurface", CreateHalSurface},
        {"CreateHalSurfaceChain", CreateHalSurfaceChain}, {"CreateZBufferResource", CreateZBufferResource},
        {"CreateSurfaceLayout", CreateSurfaceLayout},     {"CreateTextureResource", CreateTextureResource},
        {"LayoutTextureChain", LayoutTextureChain},       {"CreateBufferResource", CreateBufferResource},
        {"AllocSurfaceChain", AllocSurfaceChain},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SURFACE_CREATE_INFO info = Request(r.kind, r.format, r.width, r.height, 2, r.levels);
        // The request must be valid in itself; otherwise the refusal below could have another
        // cause than the missing slot.
        ASSERT_EQ(Create(&info), SURFACE_OK);
        ASSERT_NE(result, nullptr);
        Destroy(result);
        ASSERT_EQ(Blocks(), 0u);
        ASSERT_EQ(Live(), 0u);
        for (const auto& c : constructors) {
            SCOPED_TRACE(c.name);
            // Set back because the successful creation, and any constructor before this one, went
            // through the same counter.
            Doubles().allocateCalls = 0;
            // Filled in anew for each constructor, so that nothing an earlier call may have
            // written into the request is carried over.
            info = Request(r.kind, r.format, r.width, r.height, 2, r.levels);
            info.ppSurface = nullptr;
            EXPECT_EQ(c.create(&hal, &info), SURFACE_BAD_REQUEST);
            EXPECT_EQ(Blocks(), 0u);
            EXPECT_EQ(Live(), 0u);
            EXPECT_EQ(Doubles().allocateCalls, 0u);
        }
    }
    // A missing request gets the same answer as a missing slot.
    EXPECT_EQ(CreateHalResource(&hal, nullptr), SURFACE_BAD_REQUEST);
}

// ---- texture chains

std::vector<HAL_SURFACE*> Chain(HAL_SURFACE* first) {
    // Collects a chain by stepping one surface ahead from the current one until the lookup gives
    // null. The order is that of the chain: the levels of one face, then those of the next. A null
    // first surface gives an empty list.
    std::vector<HAL_SURFACE*> all;
    for (HAL_SURFACE* s = first; s; s = GetSubResourceByIndex(s, 1))
        all.push_back(s);
    return all;
}

// Each side is halved on its own and stops at 1: 8 x 2 goes on as 4 x 1, 2 x 1 and 1 x 1. A 1 x 1
// texture asked for 3 levels gets three of them; the chain is not cut short at the first 1 x 1.
TEST_F(ResourceTest, MipChainsHalveToOne) {
    struct Row {
        uint32_t width, height, levels;
        std::vector<uint32_t> widths, heights;
    };
    // The last row asks for 40 levels and gets 12, which ends at a width of 2; the thirteenth
    // level, 1 x 1, is beyond the limit.
    const Row rows[] = {
        {64, 64, 4, {64, 32, 16, 8}, {64, 32, 16, 8}},
        {1, 1, 3, {1, 1, 1}, {1, 1, 1}},
        {8, 2, 4, {8, 4, 2, 1}, {2, 1, 1, 1}},
        // Limited to the device's 12 levels before anything is allocated.
        {4096, 1, 40, {4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2}, std::vector<uint32_t>(12, 1)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " levels " << r.levels);
        SURFACE_CREATE_INFO info =
            Request(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, r.width, r.height, 2, r.levels);
        ASSERT_EQ(Create(&info), 0u);
        const std::vector<HAL_SURFACE*> chain = Chain(result);
        // Stops the test when the count is wrong, since the loop below reads the expected sizes by
        // the chain's index.
        ASSERT_EQ(chain.size(), r.widths.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(HalSurfaceWidth(chain[i]), r.widths[i]) << "level " << i;
            EXPECT_EQ(HalSurfaceHeight(chain[i]), r.heights[i]) << "level " << i;
            EXPECT_EQ(chain[i]->LevelIndex, i);
            // There is one face, so all levels point back to the surface that was handed out.
            EXPECT_EQ(chain[i]->FaceFirst, result);
            // The first surface is the one the caller owns; the bit sets the others apart as parts
            // of its chain.
            EXPECT_EQ((chain[i]->KindFlags & SURFACE_KIND_SUB_LEVEL) != 0, i != 0);
        }
        EXPECT_EQ(result->LevelCount, r.widths.size());
        // The index just past the end, a negative index and a null surface all give null. Chain
        // depends on the first of these to stop.
        EXPECT_EQ(GetSubResourceByIndex(result, static_cast<int32_t>(chain.size())), nullptr);
        EXPECT_EQ(GetSubResourceByIndex(result, -1), nullptr);
        EXPECT_EQ(GetSubResourceByIndex(nullptr, 0), nullptr);
        Destroy(result);
    }
}

// 6 faces of 3 levels make 18 surfaces, ordered face by face, so a surface's index is face * 3 +
// level. All expectations below follow from that, for instance face 4, level 2 at 4 * 3 + 2 = 14.
TEST_F(ResourceTest, CubeChainFacesAndLookups) {
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_TEXTURE | SURFACE_KIND_CUBE, SURFACE_FORMAT_A8R8G8B8, 16, 16, 2, 3);
    ASSERT_EQ(Create(&info), 0u);
    const std::vector<HAL_SURFACE*> chain = Chain(result);
    ASSERT_EQ(chain.size(), 18u);
    // Index 3 is the first surface after the three levels of face 0. It starts a face of its own,
    // so its FaceFirst is itself and not the start of the chain.
    HAL_SURFACE* third = GetSubResourceByIndex(result, 3);
    EXPECT_EQ(third->FaceFirst, third) << "surface 3 heads face 1";
    EXPECT_EQ(third->FaceIndex, 1u);
    EXPECT_EQ(third->LevelIndex, 0u);
    EXPECT_EQ(GetSurfaceAttribute(result, 41), 4u) << "cube shape";
    for (size_t i = 0; i < chain.size(); ++i) {
        const uint32_t face = static_cast<uint32_t>(i / 3);
        EXPECT_EQ(chain[i]->FaceIndex, face);
        EXPECT_EQ(chain[i]->LevelIndex, i % 3);
        // The shift binds tighter than the or: 0x200 is common to all faces and 0x400 moves up by
        // the face number. Face 0 gives 0x600 and face 5 gives 0x8200.
        EXPECT_EQ(chain[i]->Caps2, 0x200u | 0x400u << face) << "surface " << i;
        EXPECT_EQ(chain[i]->Caps & 0x1000u, 0x1000u);
        EXPECT_EQ(HalSurfaceWidth(chain[i]), 16u >> (i % 3));
    }
    HAL_SURFACE* found = nullptr;
    EXPECT_EQ(GetSubResourceByFaceLevel(result, 4, 2, &found), 0u);
    EXPECT_EQ(found, chain[14]);
    found = reinterpret_cast<HAL_SURFACE*>(uintptr_t{1});
    // A face past the last one is not an error: the call answers 0 and clears the caller's
    // pointer, so a caller has to test the pointer as well as the result. A negative level or a
    // null surface, in contrast, gives 1.
    EXPECT_EQ(GetSubResourceByFaceLevel(result, 6, 0, &found), 0u);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(GetSubResourceByFaceLevel(result, 0, -1, &found), 1u);
    EXPECT_EQ(GetSubResourceByFaceLevel(nullptr, 0, 0, &found), 1u);
    // The number does not mean a width in pixels: 1 finds the 8 x 8 surface, 2 the 4 x 4 one, and
    // there is none for 3 because the chain has three levels per face.
    EXPECT_EQ(FindLevelBySize(result, 1), chain[1]);
    EXPECT_EQ(FindLevelBySize(result, 2), chain[2]);
    EXPECT_EQ(FindLevelBySize(result, 3), nullptr) << "no 1 x 1 level";
    EXPECT_EQ(FindLevelBySize(chain[3], 1), chain[4]) << "from the given surface on";
    uint32_t pool = 0;
    EXPECT_EQ(GetSurfacePoolValue(result, &pool), 0u);
    EXPECT_EQ(pool, 2u);
    Destroy(result);
}

// Levels that fill at most half a tile each way are not given room of their own but take the
// address of the level before them. With 8 x 8 tiles, the 8 x 8 level is the last with its own
// address, and 4 x 4, 2 x 2 and 1 x 1 all share it.
TEST_F(ResourceTest, PackedSmallLevelsShareTheirAddress) {
    Doubles().tileWidth = 8; // slot 34: tiles of 8 x 8 pixels
    Doubles().tileHeight = 8;
    // Pool 8 is system memory; the checks compare the levels' CPU addresses.
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 64, 64, 8, 7);
    ASSERT_EQ(Create(&info), 0u);
    const std::vector<HAL_SURFACE*> chain = Chain(result);
    ASSERT_EQ(chain.size(), 7u);
    // Levels 64, 32, 16, 8 lie one after the other (64 x 64 and 32 x 32 pixels of 4 bytes before level 2); 4, 2
    // and 1 are at most half a tile each way. The first surface's size is the whole chain's, and every level lies
    // inside it.
    EXPECT_NE(chain[1]->CpuAddress, chain[0]->CpuAddress);
    // In numbers: level 1 starts at 16384 and level 2 at 16384 + 4096 = 20480.
    EXPECT_EQ(chain[1]->LevelOffset, 64u * 64 * 4);
    EXPECT_EQ(chain[2]->LevelOffset, 64u * 64 * 4 + 32 * 32 * 4);
    for (const HAL_SURFACE* level : chain) {
        // Added in 64 bits so that a wrong, very large offset cannot wrap around and pass. The
        // bound holds for the packed levels too, though they overlap one another.
        EXPECT_LE(uint64_t{level->LevelOffset} + level->Size, chain[0]->Size) << "level " << level->LevelIndex;
        EXPECT_EQ(static_cast<const uint8_t*>(level->CpuAddress),
                  static_cast<const uint8_t*>(chain[0]->CpuAddress) + level->LevelOffset);
    }
    // Level 3 is the last one to advance. The three equal addresses after it form a chain of
    // comparisons, which puts levels 4 to 6 at the address of level 3.
    EXPECT_NE(chain[3]->CpuAddress, chain[2]->CpuAddress);
    EXPECT_EQ(chain[4]->CpuAddress, chain[3]->CpuAddress);
    EXPECT_EQ(chain[5]->CpuAddress, chain[4]->CpuAddress);
    EXPECT_EQ(chain[6]->CpuAddress, chain[5]->CpuAddress);
    Destroy(result);
}

// Each level gets a buffer of its own, as large as that level and filled with zeros, so a copy
// read before anything was written to it gives defined bytes.
TEST_F(ResourceTest, LevelCopyBuffersAreZeroFilledPerLevel) {
    SURFACE_CREATE_INFO info =
        Request(SURFACE_KIND_TEXTURE | SURFACE_KIND_LEVEL_COPY_BUFFERS, SURFACE_FORMAT_A8R8G8B8, 32, 32, 2, 3);
    ASSERT_EQ(Create(&info), 0u);
    const std::vector<HAL_SURFACE*> chain = Chain(result);
    ASSERT_EQ(chain.size(), 3u);
    for (size_t i = 0; i < chain.size(); ++i) {
        ASSERT_NE(chain[i]->CopyBuffer, nullptr) << "level " << i;
        EXPECT_EQ(chain[i]->CopyBufferSize, chain[i]->Size);
        // The product is formed before the shift: 4096, 1024 and 256 bytes for the three levels.
        // It is a lower bound, as alignment may make a level larger than its pixels.
        EXPECT_GE(chain[i]->CopyBufferSize, 32u * 32 * 4 >> (2 * i));
        const auto* bytes = static_cast<const uint8_t*>(chain[i]->CopyBuffer);
        // Uses an assertion that stops at the first wrong byte; one that went on could report
        // thousands of failures for a single unfilled buffer.
        for (uint32_t b = 0; b < chain[i]->CopyBufferSize; ++b)
            ASSERT_EQ(bytes[b], 0) << "level " << i << " byte " << b;
        // Compares with all earlier levels, so any two levels sharing a buffer are found.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(chain[i]->CopyBuffer, chain[j]->CopyBuffer);
    }
    Destroy(result);
}

// ---- companions

TEST_F(ResourceTest, UyvyAlwaysHasItsCompanionAndItsFailureReleasesBoth) {
    // No setting or capability is switched on in this test, so the companion comes from the format
    // alone. It has the same format as the surface it belongs to.
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_VIDEO, SURFACE_FORMAT_UYVY, 64, 32, 2);
    ASSERT_EQ(Create(&info), 0u);
    ASSERT_NE(result->SecondFormat, nullptr);
    EXPECT_EQ(result->SecondFormat->Format, SURFACE_FORMAT_UYVY);
    EXPECT_EQ(GetSurfaceAttribute(result, SURFACE_ATTRIBUTE_ROTATION), 0u);
    Destroy(result);
    EXPECT_EQ(Blocks(), 0u);
    EXPECT_EQ(Live(), 0u);

    // The companion's runtime allocation (the second) fails: both go.
    Doubles().allocateCalls = 0;
    Doubles().allocateFailAt = 2;
    info = Request(SURFACE_KIND_VIDEO, SURFACE_FORMAT_UYVY, 64, 32, 2);
    EXPECT_EQ(Create(&info), SURFACE_NO_MEMORY);
    // A failed companion fails the whole creation. The main surface was already allocated by then,
    // so it has to be released and the caller's pointer cleared; the two counts below show that
    // nothing is left.
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(Blocks(), 0u);
    EXPECT_EQ(Live(), 0u);
}

// The companions form a chain: the depth buffer points to the hierarchical-Z surface and that one
// to the stencil surface. So the stencil companion needs the ZL1 setting as well as its own, and a
// format with stencil. With zl1 0 and sl1 1 there is nothing to hang it on, and neither is made.
TEST_F(ResourceTest, DepthBufferCompanionsBySettings) {
    limits[HW_LIMIT_CAPS] = HW_CAPS_HIZ_COMPANION | HW_CAPS_STENCIL_COMPANION;
    struct Row {
        uint32_t format, zl1, sl1, flag3;
        bool hiz, stencil;
    };
    const Row rows[] = {
        {SURFACE_FORMAT_D24S8, 1, 1, 0, true, true},
        {SURFACE_FORMAT_D24S8, 1, 0, 0, true, false},
        {SURFACE_FORMAT_D24S8, 0, 1, 0, false, false},
        {SURFACE_FORMAT_D24X8, 1, 1, 0, true, false},
        {SURFACE_FORMAT_D24S8, 1, 1, SURFACE_FLAG3_NO_DEPTH_COMPANIONS, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "format " << r.format << " zl1 " << r.zl1 << " sl1 " << r.sl1);
        Setting(DS_VKTDW_ZL1Buffer) = r.zl1;
        Setting(DS_VKTDW_SL1Buffer) = r.sl1;
        SURFACE_CREATE_INFO info = Request(SURFACE_KIND_DEPTH, r.format, 64, 64);
        // This flag on the request overrides both settings: the last row has them on and still
        // gets no companions.
        info.FlagWord3 = r.flag3;
        ASSERT_EQ(Create(&info), 0u);
        HAL_SURFACE* hiz = HalSurfaceZL1Companion(result);
        EXPECT_EQ(hiz != nullptr, r.hiz);
        if (hiz) {
            // Checks two bits at once: the companion must have its own kind bit and must have lost
            // the parent's depth bit. The test on the stencil companion below does the same with
            // the bit of the surface before it.
            EXPECT_EQ(hiz->KindFlags & (SURFACE_KIND_HIZ | SURFACE_KIND_DEPTH), SURFACE_KIND_HIZ);
            EXPECT_EQ(hiz->Format, SURFACE_FORMAT_D24X8);
            EXPECT_EQ(result->Bits2 & 3u, 3u);
            // The same accessor is applied to the companion itself, which is where the stencil
            // surface is linked.
            HAL_SURFACE* sl1 = HalSurfaceZL1Companion(hiz);
            EXPECT_EQ(sl1 != nullptr, r.stencil);
            if (sl1) {
                EXPECT_EQ(sl1->KindFlags & (SURFACE_KIND_HIZ | SURFACE_KIND_STENCIL_L1), SURFACE_KIND_STENCIL_L1);
            }
        }
        // Destroying the depth buffer has to take the whole chain along; the test never releases
        // the companions itself.
        Destroy(result);
        EXPECT_EQ(Blocks(), 0u);
        EXPECT_EQ(Live(), 0u);
    }
}

TEST_F(ResourceTest, D16DepthBuffersBecomeD24S8WithoutTouchingTheCallersFormat) {
    hal.GamePatch[GAME_PATCH_2_HIGH] = PATCH_2H_D16_TO_D24S8;
    // Const and owned by the caller. The request carries just a pointer to it, so a conversion
    // done in place would change the caller's data; creation must work on a copy.
    const SURFACE_PIXEL_FORMAT requested{32, 0x400, 0, 16, {0, 0xFFFF, 0, 0}};
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_DEPTH, SURFACE_FORMAT_D16, 32, 32);
    info.PixelFormat = &requested;
    ASSERT_EQ(Create(&info), 0u);
    EXPECT_EQ(result->Format, SURFACE_FORMAT_D24S8);
    // The surface's own block has to agree with the new format: 8 stencil bits, a depth mask of
    // 0xFFFFFF and a stencil mask of 0xFF000000, which together fill the 32 bits without overlap.
    EXPECT_EQ(result->PixelFormat.BitCount, 32u);
    EXPECT_EQ(result->PixelFormat.Masks[0], 8u);
    EXPECT_EQ(result->PixelFormat.Masks[1], 0xFFFFFFu);
    EXPECT_EQ(result->PixelFormat.Masks[2], 0xFF000000u);
    EXPECT_EQ(requested.BitCount, 16u) << "the caller's block is its own";
    // The request must still point at the caller's block after the call. A pointer left on a
    // converted copy inside the creation would dangle once it returned.
    EXPECT_EQ(info.PixelFormat, &requested);
    Destroy(result);
}

TEST_F(ResourceTest, DroppedSeparateStencilCompanionIsDestroyed) {
    // A D24S8 depth texture gets a separate-stencil companion from its skeleton; chip type 3 keeps no link to
    // it, so it goes at once with its byte companion.
    limits[HW_LIMIT_CAPS] = HW_CAPS_BYTE_COMPANION;
    // Chip type 3 shows the dropped companion; type 2, with the same request, shows that one is
    // made and kept.
    for (uint32_t chip : {3u, 2u}) {
        SCOPED_TRACE(testing::Message() << "chip " << chip);
        Gpu().Head.ChipType = chip;
        SURFACE_CREATE_INFO info =
            Request(SURFACE_KIND_TEXTURE | SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24S8, 64, 64, 2, 1);
        ASSERT_EQ(Create(&info), 0u);
        if (chip == 3) {
            EXPECT_EQ(result->StencilCompanion, nullptr);
        } else {
            ASSERT_NE(result->StencilCompanion, nullptr);
            EXPECT_EQ(result->StencilCompanion->Format, SURFACE_FORMAT_L8);
            // The separate stencil surface has a companion of its own, so dropping or destroying
            // it means releasing two surfaces.
            EXPECT_NE(result->StencilCompanion->ByteCompanion, nullptr);
        }
        Destroy(result);
        // For chip type 3 this is the real check: the surface has no link to the dropped
        // companion, so Destroy could not reach it, and a companion not released during creation
        // would still be counted here.
        EXPECT_EQ(Blocks(), 0u);
        EXPECT_EQ(Live(), 0u);
    }
}

// What the miniport checks of every allocation: the descriptor's row holds the surface's width and its rows fit
// the allocation (a buffer is one row of its byte size). The descriptor is read during the allocate call, so a
// pitch set only afterwards would be refused.
TEST_F(ResourceTest, EveryAllocationDescribesASurfaceThatFitsIt) {
    // All companion kinds are enabled, so the depth row also puts the descriptors of its
    // companions through the checks below.
    limits[HW_LIMIT_CAPS] = HW_CAPS_BYTE_COMPANION | HW_CAPS_HIZ_COMPANION | HW_CAPS_STENCIL_COMPANION;
    Setting(DS_VKTDW_ZL1Buffer) = 1;
    Setting(DS_VKTDW_SL1Buffer) = 1;
    struct Row {
        const char* name;
        uint32_t kind, format, width, height, pool, levels;
    };
    const Row rows[] = {
        {"render target", SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 320, 240, 2, 1},
        {"depth buffer with companions", SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24S8, 320, 240, 2, 1},
        {"texture", SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 256, 256, 2, 9},
        {"buffer in local memory", SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 65536, 1, 2, 1},
        {"buffer in non-local memory", SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 100, 1, 4, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Emptied per row, so that the first entry is this row's main surface and earlier rows are
        // not checked again.
        Doubles().allocatedSurfaces.clear();
        SURFACE_CREATE_INFO info = Request(r.kind, r.format, r.width, r.height, r.pool, r.levels);
        ASSERT_EQ(Create(&info), 0u);
        ASSERT_FALSE(Doubles().allocatedSurfaces.empty());
        for (const auto& made : Doubles().allocatedSurfaces) {
            const UMD_SURFACE_DESC& d = made.Desc;
            // The descriptor has no separate field for it; the bits per pixel are the second
            // lowest byte of the format code.
            const uint64_t bitsPerPixel = (d.FormatCode >> 8) & 0xFF;
            // The row in bytes, rounded up from bits: 320 pixels of 32 bits need a pitch of at
            // least 1280. Done in 64 bits so that a large width cannot wrap and make a short pitch
            // look long enough.
            EXPECT_GE(d.AlignedPitch, (uint64_t{d.Width} * bitsPerPixel + 7) / 8) << "format code " << d.FormatCode;
            // Pitch times height must not pass the size asked for, or the described surface would
            // reach beyond its memory. Equality is allowed.
            EXPECT_LE(uint64_t{d.AlignedPitch} * d.Height, made.Size) << "format code " << d.FormatCode;
            EXPECT_NE(d.AlignedPitch, 0u);
        }
        // A buffer's width is its byte size and its height is 1, so the pitch is the whole buffer:
        // 65536 or 100, without rounding. The descriptor and the surface must agree on it.
        if (r.kind & SURFACE_KIND_BUFFER) {
            EXPECT_EQ(Doubles().allocatedSurfaces[0].Desc.AlignedPitch, r.width);
            EXPECT_EQ(result->Pitch, r.width);
        }
        Destroy(result);
        EXPECT_EQ(Blocks(), 0u);
        EXPECT_EQ(Live(), 0u);
    }
}

// Covers the three pools a buffer may ask for here: 2 and 4 are accepted, 1 is refused. The size
// stays what was requested, since drawing code checks its reads against it.
TEST_F(ResourceTest, BuffersTakeTheirRowAndPool) {
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 65536, 1, 2);
    ASSERT_EQ(Create(&info), 0u);
    EXPECT_EQ(HalSurfaceSizeBytes(result), 65536u);
    EXPECT_EQ(result->Alignment, orx_test::kAlignBuffer);
    EXPECT_EQ(result->BufferRecord[1], 65536u);
    // The negated size in 32 bits: 0x100000000 - 0x10000 = 0xFFFF0000.
    EXPECT_EQ(result->BufferRecord[9], 0xFFFF0000u);
    // The draws bound their reads by the size attribute.
    EXPECT_EQ(GetSurfaceAttribute(result, 19), 65536u);
    Destroy(result);
    // This placement bit replaces the buffer row's alignment with a page of 4096 bytes, although
    // the buffer itself holds just 100. It must be set before the creation that is to follow it.
    hal.CompatibilityFlags = PLACEMENT_BUFFER_PAGE_ALIGN;
    info = Request(SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 100, 1, 4);
    ASSERT_EQ(Create(&info), 0u);
    EXPECT_EQ(result->Alignment, 4096u);
    EXPECT_EQ(GetSurfacePool(result), 4u);
    Destroy(result);
    info = Request(SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 100, 1, 1);
    // A refused pool leaves nothing behind: the caller's pointer is null, and both counts are back
    // at 0 after the two earlier buffers were destroyed.
    EXPECT_EQ(Create(&info), SURFACE_REFUSED);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(Blocks(), 0u);
    EXPECT_EQ(Live(), 0u);
}

} // namespace
