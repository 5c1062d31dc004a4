// Lock shadows (create and release, rows 0 and 1) and lock views over recorded surface services.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t FORMAT_TILED_420 = 4143;
constexpr uint32_t FORMAT_A8R8G8B8 = 21;
constexpr uint32_t LOCK_READ_ONLY = 0x10;
constexpr uint32_t READ_FLAGS = 0x8000000;
// The same bit as a plain texture: what makes the mip-mapped case different in the release table
// is its level count of 3.
constexpr uint32_t KIND_MULTI_LEVEL_TEXTURE = SURFACE_KIND_TEXTURE;
constexpr uint32_t KEPT = 0x100; // DestroyHalResource saw the shadow's memory
constexpr int32_t E_OUT_OF_MEMORY = static_cast<int32_t>(0x8007000E);

// One recorded service call. The defaulted comparison covers every field, so comparing two vectors
// of calls checks names, surfaces, words and order at once.
struct Call {
    std::string name;
    HAL_SURFACE* source;
    HAL_SURFACE* target;
    uint32_t word; // flags, operation or rectangle width
    bool operator==(const Call&) const = default;
};

// What the doubles below record and how they should answer. SetUp replaces it as a whole, so
// nothing carries over between tests.
struct World {
    std::vector<Call> calls;
    uint32_t createResult = 0;
    bool probeFails = false;
    // Up on each successful creation, down on each destruction. TearDown expects 0, which makes
    // every fixture test check that its shadows were released.
    int32_t liveShadows = 0;
    SURFACE_CREATE_INFO lastCreate{};
    // Owns the shadow records until the next SetUp. Destruction only logs, so a test may still
    // compare a shadow's address after its release without touching freed memory.
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces;
    std::vector<std::unique_ptr<uint8_t[]>> memory;
} g;

} // namespace

// Shadows: a surface record with real memory of width x height bytes of the format's pixel size (4 here, and 1
// for the tiled 4:2:0 format's planes).
uint32_t CreateHalResource(HAL_CONTEXT*, SURFACE_CREATE_INFO* info) {
    // The request is kept and logged before the refusal below is considered, so a refused creation
    // also shows up in the calls.
    g.lastCreate = *info;
    g.calls.push_back({"CreateHalResource", nullptr, nullptr, info->Pool});
    if (g.createResult != 0)
        return g.createResult;
    auto s = std::make_unique<HAL_SURFACE>();
    s->Pool = info->Pool;
    s->Width = info->Width;
    s->Height = info->Height;
    s->Format = info->Format;
    // The size decides whether the 4:2:0 planes fit: 32 x 24 at one byte is 768 bytes, just enough
    // for 512 luma and 256 chroma bytes.
    s->Size = info->Width * info->Height * (info->Format == FORMAT_TILED_420 ? 1 : 4);
    // make_unique zeroes the array. The video-scale test depends on that: a first byte of 0 tells
    // it that nothing was converted into the shadow.
    g.memory.push_back(std::make_unique<uint8_t[]>(s->Size));
    s->CpuAddress = g.memory.back().get();
    *info->ppSurface = s.get();
    g.surfaces.push_back(std::move(s));
    ++g.liveShadows;
    return 0;
}
uint32_t DestroyHalResource(HAL_CONTEXT*, RESOURCE_RELEASE_REQUEST* request) {
    // A dropped shadow arrives without memory to free.
    const HAL_SURFACE* s = request->Surface;
    // The conditional applies to the whole "or", so either pointer being set gives 0x100. The
    // value has to equal KEPT, which the expected calls add to the release flags.
    const uint32_t memoryKept = s->CpuAddress || s->AllocationAddress ? 0x100 : 0;
    g.calls.push_back({"DestroyHalResource", request->Surface, nullptr, request->WholeChain | memoryKept});
    --g.liveShadows;
    return 0;
}
uint32_t HalBlt(HAL_CONTEXT*, BLT_REQUEST* r) {
    // The caller must hand over the source's memory pointer along with the surface, and the
    // rectangles must end at the same column, so that the blit doesn't scale. No pixels are moved
    // here.
    EXPECT_EQ(r->SourceMemory, r->Source->CpuAddress);
    EXPECT_EQ(r->SourceRect->right, static_cast<LONG>(r->TargetRect->right));
    g.calls.push_back({"HalBlt", r->Source, r->Target, r->Flags[BLT_FLAGS_MAIN]});
    return 0;
}
uint32_t EngineCopyRect(HAL_CONTEXT*, BLT_REQUEST* r) {
    EXPECT_EQ(r->SourceMemory, r->Source->CpuAddress);
    // Logs the right edge of the target rectangle, so the release test can check that a
    // 16-pixel-wide surface is copied over its full width.
    g.calls.push_back({"EngineCopyRect", r->Source, r->Target, static_cast<uint32_t>(r->TargetRect->right)});
    return 0;
}
uint32_t TrackSurfaceUse(HAL_CONTEXT*, RENDER_OP_DESC* use) {
    g.calls.push_back({"TrackSurfaceUse", nullptr, use->Targets[0], use->Flags});
    return 0;
}
uint32_t ProbeWritable(void*) {
    // Zero means the memory can't be written. The release must then drop the shadow without
    // reading it back.
    return g.probeFails ? 0 : 1;
}
uint32_t UnlockSurfaceAllocation(HAL_CONTEXT*, HAL_SURFACE* s) {
    g.calls.push_back({"UnlockSurfaceAllocation", nullptr, s, 0});
    return 0;
}
// The turned copies record the two addresses' first bytes: the view must come from the chosen address.
uint32_t CopyFromRotatedSurface(HAL_CONTEXT*, HAL_SURFACE* s, const uint8_t* stored, uint8_t* unturned) {
    // One byte is enough to show which address the caller chose, because the lock-view test gives
    // its two buffers different first bytes.
    unturned[0] = stored[0];
    g.calls.push_back({"CopyFromRotatedSurface", nullptr, s, stored[0]});
    return 0;
}
uint32_t CopyToRotatedSurface(HAL_CONTEXT*, HAL_SURFACE* s, const uint8_t* unturned, uint8_t* stored) {
    stored[0] = unturned[0];
    g.calls.push_back({"CopyToRotatedSurface", nullptr, s, unturned[0]});
    return 0;
}

namespace {

// Rounds the height up to 16 and takes 4 bytes for each: 30 gives 32 x 4 = 128. That equals 4
// bytes times the aligned height of 32, so the local and system cases of the geometry test both
// expect 32 rows.
uint32_t PitchOfHeight(HAL_CONTEXT*, uint32_t height, uint32_t, uint32_t) {
    return (height + 15) / 16 * 16 * 4;
}

// Sets up an engine with just a pitch function, and no adapter. Tests that depend on the chip type
// attach an adapter themselves.
class LockShadow : public ::testing::Test {
protected:
    void SetUp() override {
        g = World{};
        // Row-0 lock views take their buffer from the private heap, so it must exist before the
        // code under test runs. TearDown destroys it again for each test.
        ASSERT_NE(CreatePrivateHeap(), 0u);
        ops.pfnComputePitch = PitchOfHeight;
        engine.Ops = &ops;
        hal.ResourceEngine = &engine;
    }
    void TearDown() override {
        EXPECT_EQ(g.liveShadows, 0);
        DestroyPrivateHeap();
    }
    // Sizes are rounded up to 16, so 20 x 30 becomes an aligned 32 x 32 with a pitch of 128 bytes.
    // CpuAddress stays null: each test points it at its own buffer, which must outlive the
    // surface's use.
    HAL_SURFACE Texture(uint32_t width, uint32_t height) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_LOCAL;
        s.KindFlags = SURFACE_KIND_TEXTURE;
        s.Format = FORMAT_A8R8G8B8;
        s.Width = width;
        s.Height = height;
        s.AlignedWidth = (width + 15) / 16 * 16;
        s.AlignedHeight = (height + 15) / 16 * 16;
        s.BitsPerPixel = 32;
        s.BytesPerPixel = 4;
        s.Pitch = s.AlignedWidth * 4;
        s.LevelCount = 1;
        return s;
    }
    RESOURCE_ENGINE_OPS ops{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
};

TEST_F(LockShadow, PrimaryHandsOutItsMemoryAndCreatesNothing) {
    uint8_t memory[16]{};
    HAL_SURFACE s = Texture(2, 2);
    s.KindFlags = SURFACE_KIND_PRIMARY;
    s.CpuAddress = memory;
    EXPECT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    // A primary surface is locked in place: the lock address is its own memory, and with no shadow
    // the release has nothing to copy or destroy.
    EXPECT_EQ(s.LockBase, memory);
    EXPECT_EQ(s.LinearShadow, nullptr);
    EXPECT_EQ(ResourceEngineReleaseLockShadowFamily0(&hal, &s), RE_OK);
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(LockShadow, ShadowGeometryCopyInAndWriteBack) {
    struct Case {
        const char* name;
        uint32_t pool;
        uint32_t expectHeight; // bytes per pixel x aligned height, or the pitch of the height, in rows
    } cases[] = {
        {"local memory: the engine's pitch of the height", SURFACE_POOL_LOCAL, 32},
        {"system memory: bytes per pixel x aligned height", SURFACE_POOL_SYSTEM, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.calls.clear();
        uint8_t memory[64 * 32 * 4]{};
        HAL_SURFACE s = Texture(20, 30); // aligned 32 x 32
        s.Pool = c.pool;
        s.CpuAddress = memory;
        // The rotation bits have to reach the shadow, as checked below, so that both blits see
        // source and target turned the same way.
        s.Bits = 0x200; // turned
        ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
        HAL_SURFACE* shadow = s.LinearShadow;
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(g.lastCreate.Pool, SURFACE_POOL_DRIVER_SYSTEM);
        EXPECT_EQ(g.lastCreate.Width, 32u);
        EXPECT_EQ(g.lastCreate.Height, c.expectHeight);
        EXPECT_EQ(g.lastCreate.MipLevels, 1u);
        EXPECT_EQ(g.lastCreate.KindFlags, 0u);
        // The shadow is created at the aligned size but then carries the surface's real 20 x 30,
        // so the aligned fields hold the storage and the plain ones the visible part.
        EXPECT_EQ(shadow->AlignedWidth, 32u);
        EXPECT_EQ(shadow->AlignedHeight, c.expectHeight);
        EXPECT_EQ(shadow->Width, 20u);
        EXPECT_EQ(shadow->Height, 30u);
        EXPECT_EQ(s.LockBase, shadow->CpuAddress);
        EXPECT_EQ(shadow->Bits & SURFACE_BITS_ROTATION_MASK, 0x200u);
        ResourceEngineReleaseLockShadowFamily0(&hal, &s);
        // LockFlags is 0, so the lock counts as written. The order matters: contents are copied in
        // at creation, the surface's allocation is unlocked before the blit back, and the shadow
        // is destroyed only after it has been read.
        const std::vector<Call> expect = {
            {"CreateHalResource", nullptr, nullptr, SURFACE_POOL_DRIVER_SYSTEM},
            {"HalBlt", &s, shadow, READ_FLAGS},
            {"UnlockSurfaceAllocation", nullptr, &s, 0},
            {"HalBlt", shadow, &s, BLT_FLAG_PLAIN_COPY},
            {"DestroyHalResource", shadow, nullptr, RESOURCE_RELEASE_WHOLE_CHAIN | KEPT},
        };
        EXPECT_EQ(g.calls, expect);
        EXPECT_EQ(s.LinearShadow, nullptr);
    }
}

TEST_F(LockShadow, ReleaseCopiesBackByKindAndLock) {
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t levels;
        uint32_t lockFlags;
        const char* copy; // the copy back, or null
    } cases[] = {
        {"read-only plain texture: nothing", SURFACE_KIND_TEXTURE, 1, LOCK_READ_ONLY, nullptr},
        {"written plain texture: the blit path", SURFACE_KIND_TEXTURE, 1, 0, "HalBlt"},
        {"read-only mip-mapped texture: still the engine copy", KIND_MULTI_LEVEL_TEXTURE, 3, LOCK_READ_ONLY,
         "EngineCopyRect"},
        {"read-only volume", SURFACE_KIND_TEXTURE | SURFACE_KIND_VOLUME, 1, LOCK_READ_ONLY, "EngineCopyRect"},
        {"written cube map", SURFACE_KIND_TEXTURE | SURFACE_KIND_CUBE, 1, 0, "EngineCopyRect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t memory[32 * 32 * 4]{};
        HAL_SURFACE s = Texture(16, 16);
        s.KindFlags = c.kind;
        s.LevelCount = c.levels;
        s.CpuAddress = memory;
        ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
        HAL_SURFACE* shadow = s.LinearShadow;
        // Set after creation because it is the release that decides on the copy back. Clearing the
        // calls next leaves just the release's own calls to compare.
        s.LockFlags = c.lockFlags;
        g.calls.clear();
        EXPECT_EQ(ResourceEngineReleaseLockShadowFamily0(&hal, &s), RE_OK);
        std::vector<Call> expect;
        // Compares the text through std::string; comparing the two char pointers would depend on
        // whether the compiler merges equal literals.
        if (c.copy && std::string(c.copy) == "HalBlt") {
            expect.push_back({"UnlockSurfaceAllocation", nullptr, &s, 0});
            expect.push_back({"HalBlt", shadow, &s, BLT_FLAG_PLAIN_COPY});
        } else if (c.copy) {
            // The engine copy runs without unlocking the allocation first, unlike the blit path
            // above.
            expect.push_back({"EngineCopyRect", shadow, &s, 16});
        }
        expect.push_back({"DestroyHalResource", shadow, nullptr, RESOURCE_RELEASE_WHOLE_CHAIN | KEPT});
        EXPECT_EQ(g.calls, expect);
    }
}

TEST_F(LockShadow, ShadowWhoseMemoryFailsTheProbeIsDroppedUnwritten) {
    uint8_t memory[16 * 16 * 4]{};
    HAL_SURFACE s = Texture(16, 16);
    s.CpuAddress = memory;
    ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    HAL_SURFACE* shadow = s.LinearShadow;
    g.calls.clear();
    // Set only after creation, so that the shadow exists and the failure hits the release.
    g.probeFails = true;
    EXPECT_EQ(ResourceEngineReleaseLockShadowFamily0(&hal, &s), RE_OK);
    // The lock was a written one, yet there is no copy back. KEPT is missing from the flags
    // because the release clears the shadow's memory pointers first, so the destruction doesn't
    // try to free memory that is no longer usable.
    const std::vector<Call> expect = {{"DestroyHalResource", shadow, nullptr, RESOURCE_RELEASE_WHOLE_CHAIN}};
    EXPECT_EQ(g.calls, expect);
    EXPECT_EQ(s.LinearShadow, nullptr);
}

TEST_F(LockShadow, FailedCreationRecordsOutOfMemoryAndKeepsNoShadow) {
    uint8_t memory[16 * 16 * 4]{};
    HAL_SURFACE s = Texture(16, 16);
    s.CpuAddress = memory;
    g.createResult = RE_OUT_OF_MEMORY;
    EXPECT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OUT_OF_MEMORY);
    // The failure is reported twice: as the engine's own result, and as the HRESULT in LastError,
    // which is signed and so needs the cast constant.
    EXPECT_EQ(hal.LastError, E_OUT_OF_MEMORY);
    EXPECT_EQ(s.LinearShadow, nullptr);
    // Releasing after a failed creation has to be harmless, because the surface holds no shadow by
    // then.
    EXPECT_EQ(ResourceEngineReleaseLockShadowFamily0(&hal, &s), RE_OK);
    EXPECT_EQ(g.calls.size(), 1u); // only the refused creation
}

TEST_F(LockShadow, MultiGpuChipReportsTheRead) {
    HW_GPU_INFO gpu{};
    // Chip type 2 makes creation report the surface's use. The call comes straight after the
    // shadow is created, before its contents are read.
    gpu.Head.ChipType = 2;
    HW_ADAPTER adapter{};
    adapter.GpuCount = 1;
    adapter.GpuInfo = &gpu;
    hal.HwAdapter = &adapter;
    uint8_t memory[16 * 16 * 4]{};
    HAL_SURFACE s = Texture(16, 16);
    s.CpuAddress = memory;
    ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    // Guards the index below; a missing report then fails the test instead of reading past the
    // vector.
    ASSERT_GE(g.calls.size(), 2u);
    EXPECT_EQ(g.calls[1], (Call{"TrackSurfaceUse", nullptr, &s, 0x2000000}));
    s.LockFlags = LOCK_READ_ONLY;
    ResourceEngineReleaseLockShadowFamily0(&hal, &s);
}

TEST_F(LockShadow, RowOneExemptsTiledTransferSurfaces) {
    uint8_t memory[16 * 16 * 4]{};
    HAL_SURFACE s = Texture(16, 16);
    s.CpuAddress = memory;
    s.Flags2 = SURFACE_FLAG2_TILED_TRANSFER;
    EXPECT_EQ(ResourceEngineCreateLockShadow(&hal, &s), RE_OK);
    // Row 1 answers success without a shadow for these surfaces, so callers can't take RE_OK to
    // mean that LinearShadow is set.
    EXPECT_EQ(s.LinearShadow, nullptr);
    EXPECT_EQ(ResourceEngineReleaseLockShadow(&hal, &s), RE_OK);
    EXPECT_TRUE(g.calls.empty());
    // Without the bit row 1 behaves as row 0.
    s.Flags2 = 0;
    EXPECT_EQ(ResourceEngineCreateLockShadow(&hal, &s), RE_OK);
    EXPECT_NE(s.LinearShadow, nullptr);
    EXPECT_EQ(ResourceEngineReleaseLockShadow(&hal, &s), RE_OK);
    EXPECT_EQ(s.LinearShadow, nullptr);
}

// The tiled 4:2:0 format: a 32 x 16 surface is two tiles; the shadow holds 512 luma bytes then 128 pairs.
class Tiled420 : public LockShadow {
protected:
    // Two tiles of 512 bytes side by side. Within a tile, 256 luma bytes come first, then 64 first
    // and 64 second chroma samples; no pixel maps to the last 128 bytes.
    HAL_SURFACE Surface420(uint8_t* tiles, uint32_t size) {
        HAL_SURFACE s = Texture(32, 16);
        s.Format = FORMAT_TILED_420;
        s.BitsPerPixel = 8;
        s.BytesPerPixel = 1;
        // For system memory the shadow's height comes from bytes per pixel times the aligned
        // height, here 1 x 24, and not from the fixture's pitch function. That gives the 768 bytes
        // the planes need.
        s.Pool = SURFACE_POOL_SYSTEM;
        s.AlignedHeight = 24; // room for the chroma rows of the shadow
        s.CpuAddress = tiles;
        s.Size = size;
        return s;
    }
};

TEST_F(Tiled420, DetilesLumaAndChromaPairs) {
    uint8_t tiles[2 * 512];
    // Since 7 is odd, no value repeats within a run of 256 bytes, and the i / 256 term shifts each
    // following run. Byte 209 holds 183 and byte 465 holds 184, so reading the wrong half of a
    // tile shows.
    for (uint32_t i = 0; i < sizeof tiles; ++i)
        tiles[i] = static_cast<uint8_t>(i * 7 + i / 256);
    HAL_SURFACE s = Surface420(tiles, sizeof tiles);
    ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    const uint8_t* planes = static_cast<const uint8_t*>(s.LinearShadow->CpuAddress);
    ASSERT_GE(s.LinearShadow->Size, 512u + 256u);
    // Luma (9, 10): tile 0, lower right block, row 2, column 1 = byte 128 + 64 + 16 + 1.
    EXPECT_EQ(planes[10 * 32 + 9], tiles[209]);
    // Luma (17, 0): tile 1, upper left block.
    EXPECT_EQ(planes[17], tiles[512 + 1]);
    // Chroma pair (u 9, v 3): tile 1, row 3, column 1; the second sample 64 bytes on.
    const uint8_t* pair = planes + 512 + (3 * 16 + 9) * 2;
    // The pair starts at plane byte 512 + 57 x 2 = 626. Its first sample is tile byte 793 and its
    // second is 857, 64 further on, so the two samples are interleaved in the shadow but apart in
    // the tile.
    EXPECT_EQ(pair[0], tiles[512 + 256 + 3 * 8 + 1]);
    EXPECT_EQ(pair[1], tiles[512 + 320 + 3 * 8 + 1]);
    // No blit is made for this format.
    for (const Call& c : g.calls)
        EXPECT_NE(c.name, "HalBlt");
    // Marks the lock as read-only so that the release leaves the tiles alone; the way back is
    // tested separately.
    s.LockFlags = LOCK_READ_ONLY;
    ResourceEngineReleaseLockShadowFamily0(&hal, &s);
}

TEST_F(Tiled420, WrittenLockRoundTripsAndReadOnlyLeavesTheTiles) {
    uint8_t tiles[2 * 512];
    for (uint32_t i = 0; i < sizeof tiles; ++i)
        tiles[i] = static_cast<uint8_t>(i);
    uint8_t before[sizeof tiles];
    std::memcpy(before, tiles, sizeof tiles);
    HAL_SURFACE s = Surface420(tiles, sizeof tiles);
    // Unchanged planes written back give the same tiles.
    ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    // LockFlags is still 0, so this release retiles. Detiling and retiling have to cancel out
    // exactly, including the tile bytes that no pixel uses.
    ResourceEngineReleaseLockShadowFamily0(&hal, &s);
    EXPECT_EQ(std::memcmp(tiles, before, sizeof tiles), 0);
    // A write into the planes lands in its tile bytes.
    ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    auto* planes = static_cast<uint8_t*>(s.LinearShadow->CpuAddress);
    // Plane byte 329 is luma (9, 10), which belongs in tile byte 209. The next write, plane byte
    // 627, is a second chroma sample and belongs in tile byte 857.
    planes[10 * 32 + 9] = 0xA5;
    planes[512 + (3 * 16 + 9) * 2 + 1] = 0x5A;
    ResourceEngineReleaseLockShadowFamily0(&hal, &s);
    EXPECT_EQ(tiles[209], 0xA5);
    EXPECT_EQ(tiles[512 + 320 + 3 * 8 + 1], 0x5A);
    // A read-only lock changes nothing.
    ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    // The changed plane byte must be lost: the flag set next makes the release skip the retiling,
    // and tile byte 0 keeps its 0.
    static_cast<uint8_t*>(s.LinearShadow->CpuAddress)[0] = 0xEE;
    s.LockFlags = LOCK_READ_ONLY;
    ResourceEngineReleaseLockShadowFamily0(&hal, &s);
    EXPECT_NE(tiles[0], 0xEE);
}

// Every byte, both ways, against the tile layout, over a table of sizes: whole tiles only, widths and heights
// that end inside a tile or inside an eight-pixel block (42 x 20: three tiles across, two down; chroma 21 x 10),
// surfaces smaller than a tile. Luma (x, y) lies in tile (y / 16, x / 16) at block ((y % 16) / 8, (x % 16) / 8)
// row y % 8 column x % 8; chroma (u, v) in tile (v / 8, u / 8) at 256 + 8 (v % 8) + u % 8, the second sample 64
// bytes on. Retiling writes exactly those bytes.
TEST_F(Tiled420, EveryByteFollowsTheTileLayoutAtAnyWidth) {
    struct Size {
        uint32_t width, height;
    } sizes[] = {{42, 20}, {16, 16}, {32, 16}, {48, 48}, {64, 34}, {40, 31}, {17, 15}, {8, 2}, {2, 1}, {80, 16}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        // Tiles are counted rounded up: 42 x 20 takes 3 across and 2 down, 6 tiles or 3072 bytes,
        // while the planes need only 840 + 420 = 1260.
        const uint32_t kWidth = size.width, kHeight = size.height, kAcross = (kWidth + 15) / 16;
        const uint32_t kDown = (kHeight + 15) / 16;
        // At 42 x 20, luma (33, 18) lies in tile 1 x 3 + 2 = 5, upper left block, row 2, column 1:
        // 2560 + 16 + 1 = byte 2577.
        const auto luma = [&](uint32_t x, uint32_t y) {
            return ((y / 16) * kAcross + x / 16) * 512 + ((y % 16) / 8) * 128 + ((x % 16) / 8) * 64 + (y % 8) * 8 +
                   x % 8;
        };
        // A tile covers 8 x 8 chroma pairs. At 42 x 20, pair (20, 9) lies in tile 5, row 1, column
        // 4: 2560 + 256 + 8 + 4 = byte 2828, its second sample at 2892.
        const auto chroma = [&](uint32_t u, uint32_t v) {
            return ((v / 8) * kAcross + u / 8) * 512 + 256 + (v % 8) * 8 + u % 8;
        };
        // Odd sizes round down: 17 x 15 has 8 x 7 pairs, so its last luma column and row have no
        // chroma of their own. At 2 x 1 the chroma height is 0 and the loops over it do nothing.
        const uint32_t chromaWidth = kWidth / 2, chromaHeight = kHeight / 2;
        std::vector<uint8_t> tiles(kAcross * kDown * 512), planes(kWidth * kHeight + chromaWidth * chromaHeight * 2);
        for (size_t i = 0; i < tiles.size(); ++i)
            tiles[i] = static_cast<uint8_t>(i * 13 + i / 251);
        // Calls the conversion directly, without the engine creating a shadow. The shadow has only
        // a size and a pointer, so the picture's dimensions must come from the tiled surface, and
        // the planes get exactly the bytes they need.
        HAL_SURFACE s{}, shadow{};
        s.Format = FORMAT_TILED_420;
        s.Width = kWidth;
        s.Height = kHeight;
        s.Size = static_cast<uint32_t>(tiles.size());
        s.CpuAddress = tiles.data();
        shadow.Size = static_cast<uint32_t>(planes.size());
        shadow.CpuAddress = planes.data();
        // The last argument picks the direction: 1 unpacks tiles into planes, 0 further down packs
        // them back.
        ASSERT_EQ(ConvertTiled420(&s, &shadow, 1), RE_OK);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                ASSERT_EQ(planes[y * kWidth + x], tiles[luma(x, y)]) << x << "," << y;
        // The chroma plane follows the luma directly, with no padding: at 42 x 20 it starts at
        // byte 840.
        const uint8_t* pairs = planes.data() + kWidth * kHeight;
        for (uint32_t v = 0; v < chromaHeight; ++v)
            for (uint32_t u = 0; u < chromaWidth; ++u) {
                ASSERT_EQ(pairs[(v * chromaWidth + u) * 2], tiles[chroma(u, v)]) << u << "," << v;
                ASSERT_EQ(pairs[(v * chromaWidth + u) * 2 + 1], tiles[chroma(u, v) + 64]) << u << "," << v;
            }

        // Back: new plane bytes reach their tile bytes; bytes of the tiles no pixel maps to keep their values.
        std::vector<uint8_t> expected = tiles;
        // Fresh values in the planes, unrelated to the tile pattern, so a conversion back that did
        // nothing would be noticed.
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i] = static_cast<uint8_t>(i * 5 + 3);
        // Builds the expected tiles from a copy of the old ones, changing just the bytes the
        // layout formulas name.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                expected[luma(x, y)] = planes[y * kWidth + x];
        for (uint32_t v = 0; v < chromaHeight; ++v)
            for (uint32_t u = 0; u < chromaWidth; ++u) {
                expected[chroma(u, v)] = pairs[(v * chromaWidth + u) * 2];
                expected[chroma(u, v) + 64] = pairs[(v * chromaWidth + u) * 2 + 1];
            }
        ASSERT_EQ(ConvertTiled420(&s, &shadow, 0), RE_OK);
        // Compares the whole tile buffer and not just the mapped bytes, so a write into a tile's
        // unused part or beyond a partial tile's edge fails too.
        for (size_t i = 0; i < tiles.size(); ++i)
            ASSERT_EQ(tiles[i], expected[i]) << "tile byte " << i;
    }
}

TEST_F(Tiled420, TilesThatDoNotFitGetNoShadow) {
    uint8_t tiles[2 * 512]{};
    // 32 x 16 takes two tiles, 1024 bytes, but the surface claims 512. Creation must fail, leave
    // the lock address at the surface's own memory and, by TearDown's count, leave no shadow
    // alive.
    HAL_SURFACE s = Surface420(tiles, 512); // memory of one tile for two
    EXPECT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OUT_OF_MEMORY);
    EXPECT_EQ(s.LinearShadow, nullptr);
    EXPECT_EQ(s.LockBase, tiles);
    // A shadow too small for the planes is refused the same way.
    s.Size = sizeof tiles;
    // Now the tiles fit, but the shadow gets 32 x 16 = 512 bytes, all taken by luma, where luma
    // and chroma together need 768.
    s.AlignedHeight = 16; // shadow of 32 x 16 bytes: no room for the chroma
    EXPECT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OUT_OF_MEMORY);
    EXPECT_EQ(s.LinearShadow, nullptr);
}

TEST_F(Tiled420, VideoScaleSurfacesAreNotConverted) {
    uint8_t tiles[2 * 512];
    std::memset(tiles, 0x33, sizeof tiles);
    HAL_SURFACE s = Surface420(tiles, sizeof tiles);
    // These surfaces still get a shadow, but its contents are not converted in either direction:
    // the lock sees the zeroed memory, and the release leaves the tiles at 0x33 although the lock
    // was a written one.
    s.Flags2 = SURFACE_FLAG2_VIDEO_SCALE;
    ASSERT_EQ(ResourceEngineCreateLockShadowFamily0(&hal, &s), RE_OK);
    EXPECT_EQ(static_cast<uint8_t*>(s.LinearShadow->CpuAddress)[0], 0);
    static_cast<uint8_t*>(s.LinearShadow->CpuAddress)[0] = 0x77;
    ResourceEngineReleaseLockShadowFamily0(&hal, &s);
    EXPECT_EQ(tiles[0], 0x33);
}

TEST_F(LockShadow, LockViewsInBothRows) {
    // The first bytes differ, 0x11 and 0x22, so the byte seen through a view tells which of the
    // two addresses it was made from.
    uint8_t memory[16] = {0x11};
    uint8_t locked[16] = {0x22};
    SURFACE_LEVEL_LAYOUT layout{};
    HAL_SURFACE s = Texture(2, 2);
    s.CpuAddress = memory;
    s.LockBase = locked;
    s.LevelLayout = &layout;
    // Row 1: the view is the lock address; commit does nothing.
    EXPECT_EQ(ResourceEnginePrepareLockView(&hal, &s), RE_OK);
    // Row 1 hands out the lock address itself, so writes through the view land in place and commit
    // has nothing to copy.
    EXPECT_EQ(layout.LockViewAddress, reinterpret_cast<uintptr_t>(locked));
    EXPECT_EQ(ResourceEngineCommitLockView(&hal, &s), RE_OK);
    EXPECT_TRUE(g.calls.empty());
    // Row 0: local memory reads and writes the lock address, other pools the memory pointer.
    struct Case {
        uint32_t pool;
        uint8_t* address;
    } cases[] = {{SURFACE_POOL_LOCAL, locked}, {SURFACE_POOL_SYSTEM, memory}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pool);
        g.calls.clear();
        s.Pool = c.pool;
        layout.LockViewAddress = 0;
        ASSERT_EQ(ResourceEnginePrepareLockViewFamily0(&hal, &s), RE_OK);
        ASSERT_NE(layout.LockViewAddress, 0u);
        auto* view = reinterpret_cast<uint8_t*>(layout.LockViewAddress);
        EXPECT_EQ(view[0], c.address[0]);
        // The view is a separate buffer in row 0, so this write reaches the chosen address only
        // through the commit.
        view[0] = 0x99;
        EXPECT_EQ(ResourceEngineCommitLockViewFamily0(&hal, &s), RE_OK);
        EXPECT_EQ(c.address[0], 0x99);
        // Commit clears the view address after copying back, so a later prepare starts without a
        // stale pointer.
        EXPECT_EQ(layout.LockViewAddress, 0u);
        ASSERT_EQ(g.calls.size(), 2u);
        EXPECT_EQ(g.calls[0].name, "CopyFromRotatedSurface");
        EXPECT_EQ(g.calls[1].name, "CopyToRotatedSurface");
    }
}

TEST_F(LockShadow, LockViewBufferRefusedAnswersThreeWithNothingCopied) {
    uint8_t memory[64]{};
    SURFACE_LEVEL_LAYOUT layout{};
    HAL_SURFACE s = Texture(2, 2);
    s.CpuAddress = memory;
    s.LockBase = memory;
    s.LevelLayout = &layout;
    // Makes the heap refuse the view's buffer. Prepare must then fail before any copy and leave
    // the view address at 0.
    PrivateHeapFailNthOfTag(TAG_SURFACE, 1);
    EXPECT_EQ(ResourceEnginePrepareLockViewFamily0(&hal, &s), RE_OUT_OF_MEMORY);
    // Switches the forced failure off again before the checks, so that it can't affect allocations
    // made later in the process.
    PrivateHeapFailNthOfTag(TAG_SURFACE, 0);
    EXPECT_EQ(layout.LockViewAddress, 0u);
    EXPECT_TRUE(g.calls.empty());
}

} // namespace
