// The overlay engine: slot 9's source and window programming read back as register state, the unit rectangles,
// and the entry operations (create, refresh after unlock, flip, move, destroy, colour key) over the real
// register slots of the video table.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/video_doubles.h"
#include "support/overlay_checker.h"

namespace {

// One patch entry as the engine requested it. The packet is an index into the committed packets
// and the word an index inside that packet, so a test can name the exact dword that was patched.
struct Reference {
    size_t packet;
    uint32_t word;
    uint32_t offset;
    uint32_t driverId;
};

// Stands in for the command buffer. A reservation hands out scratch, the engine writes into it,
// and a commit copies the used part to packets. There is a single scratch buffer, so one
// reservation must be committed before the next is made.
struct OverlayEngineCommandLog {
    std::vector<uint32_t> scratch;
    std::vector<std::vector<uint32_t>> packets;
    std::vector<Reference> references;
    uint32_t reservations = 0;
    bool refuse = false;
};
// The hooks are plain functions with no pointer to the fixture, so they find the running test's
// log here. SetUp must set it before the engine is called.
OverlayEngineCommandLog* g_overlayEngineLog = nullptr;

// A refusal is reported through the null write address and not through the return value, which is
// 0 in both cases. The counter goes up before the refusal, so refused attempts are counted too.
uint32_t OverlayEngineReserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    ++g_overlayEngineLog->reservations;
    if (g_overlayEngineLog->refuse) {
        *r->WriteAddress = nullptr;
        return 0;
    }
    // The fill pattern makes a dword that the engine reserved and committed but did not write
    // stand out in the packet, where a zero could pass for a real value.
    g_overlayEngineLog->scratch.assign(r->DwordCount, 0xDDDDDDDD);
    *r->WriteAddress = g_overlayEngineLog->scratch.data();
    return 0;
}
// Copies the first *n dwords, so an engine may reserve more than it uses. *n must not exceed the
// reserved count, or the copy would run past the end of scratch.
uint32_t OverlayEngineCommit(HAL_CONTEXT*, const uint32_t* n) {
    g_overlayEngineLog->packets.emplace_back(g_overlayEngineLog->scratch.begin(),
                                             g_overlayEngineLog->scratch.begin() + *n);
    return 0;
}
uint32_t OverlayEngineAddAllocation(HAL_CONTEXT*, CMDBUF_ALLOCATION_REQUEST* r) {
    // The packet under construction is not in the list yet, so the current size is the index it
    // gets at its commit. The word index is a pointer difference and needs PatchWord to lie in the
    // current scratch buffer.
    g_overlayEngineLog->references.push_back({g_overlayEngineLog->packets.size(),
                                              static_cast<uint32_t>(r->PatchWord - g_overlayEngineLog->scratch.data()),
                                              r->AllocationOffset, r->DriverId});
    return 0;
}

// The overlay registers as the committed packets leave them, read by the overlay checker.
orx_test::OverlayChecker Decode(const OverlayEngineCommandLog& log) {
    // Each call starts a new checker and replays the log from the first packet, so decoding twice
    // gives the same result and a later write to a register replaces an earlier one.
    orx_test::OverlayChecker checker;
    for (const auto& words : log.packets)
        checker.Feed(words);
    // EXPECT is needed here because the ASSERT forms return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(checker.ForeignWords(), 0u) << "only one-value register writes and flip markers";
    return checker;
}
orx_test::OverlayUnitState ViewOf(const orx_test::OverlayChecker& checker, uint32_t unit) {
    return checker.Unit(unit);
}

// One megabyte is a multiple of both 16 and 4096, so any rounding seen in a start address comes
// from the offset and not from the base.
constexpr uint32_t kBase = 0x100000;

// Wires a device context by hand: command hooks, adapter, one GPU, settings, limits and a video
// context. The structures hold pointers into the fixture, so a test can change capabilities,
// limits or gpu after SetUp and the next call sees it.
class OverlayEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        orx_test::ResetVideoDoubles();
        g_overlayEngineLog = &log;
        cmdOps.pfnReserve = OverlayEngineReserve;
        cmdOps.pfnCommit = OverlayEngineCommit;
        cmdOps.pfnAddAllocation = OverlayEngineAddAllocation;
        manager.Ops = &cmdOps;
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        adapter.FeatureWord = &capabilities;
        hal.HwAdapter = &adapter;
        hal.CmdBufManager = &manager;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        hal.Settings = settings.Words;
        limits[HW_LIMIT_CAPS] = 0x10; // no narrow-source margin path unless a test clears it
        hal.EngineLimits = limits;
        // The rotated windows are mirrored against this mode size, so the expected values in the
        // rotation test depend on 1024 and 768.
        gpu.Mode[0].Width = 1024;
        gpu.Mode[0].Height = 768;
        video.Ops = VideoOpsRow(0);
        video.MixerState = &mixer;
        video.Owner = &video;
        hal.VideoContext = &video;
    }
    void TearDown() override {
        // The log is a fixture member and dies with it, so the global pointer must not outlive the
        // test.
        g_overlayEngineLog = nullptr;
        orx_test::ResetVideoDoubles();
    }

    // A linear surface in local memory at kBase.
    static HAL_SURFACE Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_LOCAL;
        s.Format = format;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.Pitch = s.AlignedPitch = pitch;
        // Bits 8 to 15 of the format value hold the bits per pixel, so the byte size follows from
        // the format: 16 bits give 2 bytes for YUY2.
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = s.BitsPerPixel / 8;
        s.AlignedAddress = kBase;
        s.Depth = 1;
        return s;
    }
    // Goes straight to the source programming, past the overlay parameters and the deferral that
    // the entry operations apply.
    uint32_t Program(uint32_t unit, HAL_SURFACE* s, OVERLAY_RECT src, OVERLAY_RECT win) {
        OVERLAY_SOURCE_REQUEST r{unit, s, src, win};
        return ProgramOverlaySource(&hal, &r);
    }

    OverlayEngineCommandLog log;
    CMDBUF_OPS cmdOps{};
    CMDBUF_MANAGER manager{};
    HW_GPU_INFO gpu{};
    HW_ADAPTER adapter{};
    uint32_t capabilities = 0;
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    DRIVER_SETTINGS settings{};
    HAL_CONTEXT hal{};
    VIDEO_CONTEXT video{};
    VIDEO_MIXER_STATE mixer{};
};

TEST_F(OverlayEngineTest, SourceProgrammingOfLinearSurfacesByFormat) {
    struct Case {
        const char* what;
        uint32_t format, pitch, unit;
        uint32_t formatCode, pitchWord;
    };
    // The shift binds tighter than the OR, so 1280 >> 2 is 320 and the first pitch word is
    // 0x80000140. For 2560 the quarter is 640, which gives 0xC0000280.
    const Case cases[] = {
        {"YUY2 on unit 0", SURFACE_FORMAT_YUY2, 1280, 0, 1, 0x80000000 | 1280 >> 2},
        {"32-bit on unit 1", SURFACE_FORMAT_A8R8G8B8, 2560, 1, 7, 0xC0000000 | 2560 >> 2},
        {"5-6-5", SURFACE_FORMAT_R5G6B5, 1280, 0, 5, 0x80000000 | 1280 >> 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The packet and reference counts below are per case, so the log must start empty. The
        // shadow is cleared as well, or control bits from the previous case would carry over.
        log = OverlayEngineCommandLog{};
        gpu.OverlayControlShadow = 0;
        HAL_SURFACE s = Surface(c.format, 640, 480, c.pitch);
        ASSERT_EQ(Program(c.unit, &s, {10, 20, 330, 260}, {100, 50, 420, 290}), VIDEO_OK);
        ASSERT_EQ(log.packets.size(), 1u);
        EXPECT_EQ(log.packets[0].size(), 14u);
        const orx_test::OverlayUnitState u = ViewOf(Decode(log), c.unit);
        // Top row times pitch plus left column times pixel size. For YUY2 this is 20 * 1280 + 10 *
        // 2 = 25620.
        const uint32_t offset = 20 * c.pitch + 10 * ((c.format >> 8) / 8);
        EXPECT_EQ(u.formatCode, c.formatCode);
        // The register start loses its low four bits, so 25620 becomes 25616 past the base. The
        // mixer state and the patch entry keep the unrounded offset.
        EXPECT_EQ(u.start, (kBase + offset) & ~0xFu);
        EXPECT_EQ(mixer.UnitStartOffset[c.unit], offset);
        EXPECT_EQ(u.x, 100u);
        EXPECT_EQ(u.y, 50u);
        EXPECT_EQ(u.width, 320u);
        EXPECT_EQ(u.height, 240u);
        EXPECT_EQ(u.pitchWord, c.pitchWord);
        EXPECT_EQ(u.sourceRows, 240u);
        EXPECT_EQ(u.vStep, 0x10000u); // 1:1 in 16.16
        EXPECT_EQ(u.sourceColumns, 320u);
        EXPECT_EQ(u.hStep, 0x10000u);
        // The shadow must equal the control word that was sent, because it is the driver's own
        // copy of what the register holds.
        EXPECT_EQ(gpu.OverlayControlShadow, Decode(log).Control());
        // The start address carries its patch entry: class 0x35 or 0x36 on the address word with the offset.
        ASSERT_EQ(log.references.size(), 1u);
        EXPECT_EQ(log.references[0].word, 3u);
        EXPECT_EQ(log.references[0].offset, offset);
        EXPECT_EQ(log.references[0].driverId, c.unit == 0 ? 0x35u : 0x36u);
    }
}

TEST_F(OverlayEngineTest, StartInsideATileMovesIntoThePitchWord) {
    // 4 KB tiles of 256 bytes x 16 rows at 2 bytes per pixel: a tile is 128 pixels wide.
    gpu.TileTable[HW_TILE_BYTES] = 4096;
    // The width and row tables are indexed by bytes per pixel, hence the + 2 for YUY2.
    gpu.TileTable[HW_TILE_WIDTH_BYTES + 2] = 256;
    gpu.TileTable[HW_TILE_ROWS + 2] = 16;
    HAL_SURFACE s = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
    ASSERT_EQ(Program(0, &s, {13, 5, 113, 105}, {0, 0, 100, 100}), VIDEO_OK);
    const orx_test::OverlayUnitState u = ViewOf(Decode(log), 0);
    // Both values are smaller than the tile (128 columns, 16 rows), so the position inside the
    // tile is the source corner itself.
    const uint32_t rx = 13, ry = 5;
    // Worked through for 13 and 5: the low three bits give 5 * 16 = 0x50, the group start gives 8
    // << 6 = 0x200, and the row gives 0x5000. Together they are 0x5250, and the shift by 13 makes
    // 0xA4A0000.
    const uint32_t inTile = (((((rx & 7) * 16) | ((rx & ~7u) << 6)) & ~7u) | ry << 12) << 13;
    EXPECT_EQ(u.pitchWord, (0x80000000 | 1280 >> 2 | inTile));
    EXPECT_EQ(u.sourceColumns, 100u + 5); // widened by the pixels before the start inside the 8-pixel group
    EXPECT_EQ(u.hStep, 0x10000u);         // the step keeps the unwidened width
    EXPECT_EQ(u.start % 4096, 0u);
    // The byte offset is 5 * 1280 + 26 = 6426, which rounds down to 4096, so the start is
    // 0x101000. What the rounding drops is carried by the pitch word.
    EXPECT_EQ(u.start, (kBase + 5 * 1280 + 26) / 4096 * 4096);
}

TEST_F(OverlayEngineTest, BankAdjustmentOnOddTileRowsWithLayoutZero) {
    capabilities = 0x2000;
    gpu.BankSwizzle = 1;
    gpu.TileTable[HW_TILE_BYTES] = 4096;
    HAL_SURFACE s = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
    s.TilesAcross = 4; // test value 2: both even; rows of 16 KB
    // Row 16 starts at 20480: 20480 / 16384 is odd.
    ASSERT_EQ(Program(0, &s, {0, 16, 100, 116}, {0, 0, 100, 100}), VIDEO_OK);
    orx_test::OverlayUnitState u = ViewOf(Decode(log), 0);
    // A quarter of the pitch is 320, an even number, so bit 0 can be set here by the bank
    // adjustment alone.
    EXPECT_EQ(u.pitchWord & 1, 1u);
    // 20480 is 0x5000, and flipping bit 13 gives 0x7000. The stored offset must carry the flip
    // too, so that it agrees with the start address.
    EXPECT_EQ(mixer.UnitStartOffset[0], 20480u ^ 0x2000);
    EXPECT_EQ(u.start, kBase + (20480u ^ 0x2000));

    // Another bank layout is left as it is: its test value is not known.
    log = OverlayEngineCommandLog{};
    gpu.BankMode = 1;
    ASSERT_EQ(Program(0, &s, {0, 16, 100, 116}, {0, 0, 100, 100}), VIDEO_OK);
    u = ViewOf(Decode(log), 0);
    EXPECT_EQ(u.pitchWord & 1, 0u);
    EXPECT_EQ(mixer.UnitStartOffset[0], 20480u);
}

TEST_F(OverlayEngineTest, WindowLimitsAndAddressUnits) {
    capabilities = 0x1000000; // start addresses in 16-byte units
    HAL_SURFACE wide = Surface(SURFACE_FORMAT_YUY2, 1920, 1080, 4096);
    ASSERT_EQ(Program(0, &wide, {0, 0, 1920, 1080}, {0, 0, 1920, 3000}), VIDEO_OK);
    orx_test::OverlayUnitState u = ViewOf(Decode(log), 0);
    // A height of 3000 is cut to 2047, the largest value accepted for the window.
    EXPECT_EQ(u.height, 0x7FFu);
    EXPECT_EQ(u.flagB, 1u); // pitch above 0x600
    // The step is derived from the clamped height: 70778880 / 2047 gives 0x8710. Dividing by 3000
    // would give a smaller step, and the 2047 rows shown would not reach the end of the source.
    EXPECT_EQ(u.vStep, (1080u << 16) / 0x7FF);
    EXPECT_EQ(u.start, kBase >> 4);

    log = OverlayEngineCommandLog{};
    HAL_SURFACE narrow = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
    // The window is empty in both directions. Its size is the divisor of the scaling steps, so it
    // has to be raised to 1 before the division.
    ASSERT_EQ(Program(0, &narrow, {0, 0, 2, 3}, {10, 10, 10, 10}), VIDEO_OK);
    u = ViewOf(Decode(log), 0);
    EXPECT_EQ(u.flagB, 0u);
    EXPECT_EQ(u.width, 1u); // a zero window is taken as 1
    EXPECT_EQ(u.height, 1u);
    EXPECT_EQ(u.hStep, 2u << 16); // 2 source columns onto 1
    EXPECT_EQ(u.vStep, 3u << 16);
}

TEST_F(OverlayEngineTest, RectanglesThatWouldWrapTheFieldsAreRefused) {
    struct Case {
        const char* what;
        OVERLAY_RECT src, win;
    };
    // Each case breaks one rule. The out-of-bounds cases go a single pixel past the 640 x 480
    // surface, so they pin the limit exactly.
    const Case cases[] = {
        {"inverted source", {100, 0, 50, 100}, {0, 0, 100, 100}},
        {"negative left", {-8, 0, 50, 100}, {0, 0, 100, 100}},
        {"negative top", {0, -1, 50, 100}, {0, 0, 100, 100}},
        {"beyond the width", {0, 0, 641, 100}, {0, 0, 100, 100}},
        {"beyond the height", {0, 0, 640, 481}, {0, 0, 100, 100}},
        {"inverted window", {0, 0, 640, 480}, {200, 0, 100, 100}},
    };
    HAL_SURFACE s = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
    // Arbitrary marks in the shadow and the offset. A refusal that came after either had been
    // updated would show up as a changed value.
    gpu.OverlayControlShadow = 0x12345678;
    mixer.UnitStartOffset[0] = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Program(0, &s, c.src, c.win), VIDEO_BAD_ARGUMENT);
    }
    // The rectangles are checked before command space is requested, so a bad one costs no
    // reservation at all.
    EXPECT_EQ(log.reservations, 0u);
    EXPECT_EQ(gpu.OverlayControlShadow, 0x12345678u);
    EXPECT_EQ(mixer.UnitStartOffset[0], 77u);
    // The whole surface is still a valid source.
    EXPECT_EQ(Program(0, &s, {0, 0, 640, 480}, {0, 0, 640, 480}), VIDEO_OK);
}

TEST_F(OverlayEngineTest, RefusedCommandSpaceLeavesShadowAndOffset) {
    HAL_SURFACE s = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
    gpu.OverlayControlShadow = 0x180;
    mixer.UnitStartOffset[1] = 5;
    log.refuse = true;
    // A source top of 10 would give the offset 12800, so an update made before the reservation
    // succeeded would be seen against the 5 stored above.
    EXPECT_EQ(Program(1, &s, {0, 10, 64, 74}, {0, 0, 64, 64}), VIDEO_NO_MEMORY);
    EXPECT_TRUE(log.packets.empty());
    EXPECT_EQ(gpu.OverlayControlShadow, 0x180u);
    EXPECT_EQ(mixer.UnitStartOffset[1], 5u);
}

TEST_F(OverlayEngineTest, UnitWindowsFollowThePreparedSurfacesRotation) {
    struct Case {
        uint32_t rotation;
        OVERLAY_RECT window;
    };
    // Code 3 mirrors both axes: left is 1024 - 300 = 724 and top is 768 - 150 = 618. Code 16 swaps
    // the axes, with left 768 - 150 = 618 and top 100. Code 19 is 16 with both axes mirrored,
    // which gives left 50 and top 724.
    const Case cases[] = {
        {0, {100, 50, 300, 150}},
        {3, {724, 618, 924, 718}},
        {16, {618, 100, 718, 300}},
        {19, {50, 724, 150, 924}},
    };
    HAL_SURFACE s = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
    video.Overlay.PreparedSurface = &s;
    video.Overlay.DestinationRect = {100, 50, 300, 150};
    // Four different values, so that the check on Source.Right shows the prepared rectangle
    // reaching the unit's source unchanged by the rotation.
    video.Overlay.PreparedRect = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        // The rotation code sits in the surface's Bits from bit 8 upwards.
        s.Bits = c.rotation << 8;
        ASSERT_EQ(ComputeOverlayRects(&hal, 1), VIDEO_OK);
        const OVERLAY_RECT& w = video.Overlay.Unit[1].Window;
        EXPECT_EQ(w.Left, c.window.Left);
        EXPECT_EQ(w.Top, c.window.Top);
        EXPECT_EQ(w.Right, c.window.Right);
        EXPECT_EQ(w.Bottom, c.window.Bottom);
        EXPECT_EQ(video.Overlay.Unit[1].Source.Right, 3);
    }
}

// ---- the entry operations over the real register slots

class OverlayLifecycleTest : public OverlayEngineTest {
protected:
    void SetUp() override {
        OverlayEngineTest::SetUp();
        surface = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
        other = Surface(SURFACE_FORMAT_YUY2, 640, 480, 1280);
        // A 640 x 480 surface at 2 bytes per pixel takes 614400 bytes, so one megabyte further on
        // the two do not overlap.
        other.AlignedAddress = kBase + 0x100000;
        // The engine reads and writes per-surface state through the doubles, and these point it at
        // the fixture's words. Bit 0 marks a surface that has content: tests that set it get
        // programmed at once, and those that leave it clear are deferred.
        orx_test::VideoDbl().videoState[&surface] = &surfaceFlags;
        orx_test::VideoDbl().videoState[&other] = &otherFlags;
        OVERLAY_PARAMS params{};
        params.Flags = OVERLAY_FLAG_SET_UP;
        params.SourceRect = {0, 0, 200, 100};
        params.DestinationRect = {100, 50, 300, 150};
        params.Surface = &surface;
        SetOverlayParams(&hal, &params);
        // The tests do not go through a counted creation, so the count is set by hand. With 1
        // here, a single destroy is the last one.
        gpu.OverlaySource[0].OverlayCount = 1;
    }
    uint32_t Update() {
        OVERLAY_SURFACE_REQUEST r{0, &surface};
        return UpdateOverlayFromSurface(&hal, &r);
    }
    uint32_t Unlock(HAL_SURFACE* s) {
        // The unlock entry takes an array of machine words, with the surface pointer in the first.
        uintptr_t words[3] = {reinterpret_cast<uintptr_t>(s), 0, 0};
        return RefreshOverlayAfterUnlock(&hal, words);
    }
    uint32_t Flip(HAL_SURFACE* s, uint32_t field = 0) {
        // The first surface stays the same in every flip, also when the other one is on screen.
        // The second is the one to be shown.
        OVERLAY_FLIP_REQUEST r{&surface, s, field, 1, 0};
        return FlipOverlayUnits(&hal, &r);
    }

    HAL_SURFACE surface{}, other{};
    uint32_t surfaceFlags = 0, otherFlags = 0;
};

TEST_F(OverlayLifecycleTest, AnUnwrittenSurfaceWaitsForItsFirstUnlock) {
    // The state word is still 0, so the update succeeds without sending anything and leaves a note
    // that programming is due.
    EXPECT_EQ(Update(), VIDEO_OK);
    EXPECT_TRUE(log.packets.empty());
    EXPECT_EQ(video.Overlay.Deferred, 1u);

    EXPECT_EQ(Unlock(&surface), VIDEO_OK);
    EXPECT_EQ(surfaceFlags & 0x11, 0x11u);
    EXPECT_NE(gpu.VideoFlags & HW_VIDEO_FLAG_OVERLAYS_PENDING, 0u);
    // Unit 0 serves path 0: matrix, key and source.
    ASSERT_EQ(log.packets.size(), 3u);
    const orx_test::OverlayUnitState u = ViewOf(Decode(log), 0);
    EXPECT_EQ(u.x, 100u);
    EXPECT_EQ(u.y, 50u);
    EXPECT_EQ(u.width, 200u);
    EXPECT_EQ(u.height, 100u);
    EXPECT_EQ(u.formatCode, 1u);
    EXPECT_EQ(video.Overlay.Deferred, 1u); // only a flip clears it

    // A flip of a programmed unit writes the flip address only and ends the deferral.
    log = OverlayEngineCommandLog{};
    EXPECT_EQ(Flip(&other), VIDEO_OK);
    EXPECT_EQ(video.Overlay.Deferred, 0u);
    EXPECT_EQ(video.Overlay.OverlaySurface, &other);
}

TEST_F(OverlayLifecycleTest, APlanarSurfaceIsMarkedButNotProgrammed) {
    surface.Format = SURFACE_FORMAT_TZ40;
    // This value is exactly 0x13 | 0x4, so each bit that the unlock clears starts out set and the
    // final 0 proves that all of them were cleared.
    surfaceFlags = 0x17;
    EXPECT_EQ(Unlock(&surface), VIDEO_OK);
    EXPECT_EQ(surfaceFlags, 0u); // 0x13 cleared, then 0x4
    EXPECT_TRUE(log.packets.empty());
}

TEST_F(OverlayLifecycleTest, FlipTagsAdvancePerUnitAcrossOverlays) {
    surfaceFlags = otherFlags = 1;
    ASSERT_EQ(Update(), VIDEO_OK);
    // The flips show other, surface, other, so each one changes the surface on screen.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Flip(i % 2 ? &surface : &other), VIDEO_OK);
    // The first flip still found the unit programmed by the update, so all three wrote flip addresses.
    OVERLAY_SURFACE_REQUEST off{0, &surface};
    ASSERT_EQ(DestroyOverlayUnit(&hal, &off), VIDEO_OK);
    OVERLAY_PARAMS params{};
    params.SourceRect = {0, 0, 200, 100};
    params.DestinationRect = {0, 0, 200, 100};
    params.Surface = &surface;
    SetOverlayParams(&hal, &params);
    // The destroy took the count down to 0. It must be raised again to stand for the new overlay.
    gpu.OverlaySource[0].OverlayCount = 1;
    ASSERT_EQ(Update(), VIDEO_OK);
    ASSERT_EQ(Flip(&other), VIDEO_OK);
    const orx_test::OverlayChecker regs = Decode(log);
    EXPECT_EQ(regs.Markers(), 4u);
    // The three flips before the destroy carry tags 1, 2 and 3, and the flip of the new overlay
    // carries 1.
    EXPECT_EQ(regs.Unit(0).flipTags, (std::vector<uint32_t>{1, 2, 3, 1}));
    EXPECT_FALSE(regs.Has(0x81BC)); // unit 1 does not serve a one-path device on path 0
}

TEST_F(OverlayLifecycleTest, FieldFlagsOfFlips) {
    surfaceFlags = otherFlags = 1;
    ASSERT_EQ(Flip(&other, OVERLAY_FLIP_EVEN_FIELD), VIDEO_OK);
    EXPECT_EQ(video.Overlay.Flags & 0x30, 0x10u);
    // The odd field must replace the even one. If the bits were merely added, the result would be
    // 0x30.
    ASSERT_EQ(Flip(&surface, OVERLAY_FLIP_ODD_FIELD), VIDEO_OK);
    EXPECT_EQ(video.Overlay.Flags & 0x30, 0x20u);
    // A flip without a field clears both bits, so a field choice lasts for one flip and does not
    // stick to the overlay.
    ASSERT_EQ(Flip(&other, 0), VIDEO_OK);
    EXPECT_EQ(video.Overlay.Flags & 0x30, 0u);
    EXPECT_EQ(video.Overlay.Flags & OVERLAY_FLAG_SET_UP, OVERLAY_FLAG_SET_UP);
}

TEST_F(OverlayLifecycleTest, AMoveKeepsTheDestinationSize) {
    surfaceFlags = 1;
    // The request gives a new corner but no size. The old rectangle is 200 x 100, so right becomes
    // 400 + 200 and bottom 300 + 100.
    OVERLAY_MOVE_REQUEST move{400, 300, &surface};
    ASSERT_EQ(UpdateOverlayUnits(&hal, &move), VIDEO_OK);
    const OVERLAY_RECT& d = video.Overlay.DestinationRect;
    EXPECT_EQ(d.Left, 400);
    EXPECT_EQ(d.Top, 300);
    EXPECT_EQ(d.Right, 600);
    EXPECT_EQ(d.Bottom, 400);
    const orx_test::OverlayUnitState u = ViewOf(Decode(log), 0);
    EXPECT_EQ(u.x, 400u);
    EXPECT_EQ(u.width, 200u);
    EXPECT_EQ(u.height, 100u);
}

TEST_F(OverlayLifecycleTest, OnlyTheLastDestroyResetsTheUnits) {
    // Two overlays share the source, so the first destroy may drop the count but must leave the
    // shadow and the surface alone for the one that remains.
    gpu.OverlaySource[0].OverlayCount = 2;
    gpu.OverlaySource[0].OverlayActive = 1;
    // Differs from the reset value 0x0180 in both the format and the blend byte, so a reset of
    // either would be noticed.
    gpu.OverlayControlShadow = 0x0705;
    OVERLAY_SURFACE_REQUEST off{0, &surface};
    ASSERT_EQ(DestroyOverlayUnit(&hal, &off), VIDEO_OK);
    EXPECT_EQ(gpu.OverlaySource[0].OverlayCount, 1u);
    EXPECT_EQ(gpu.OverlayControlShadow, 0x0705u);
    EXPECT_EQ(video.Overlay.OverlaySurface, &surface);

    ASSERT_EQ(DestroyOverlayUnit(&hal, &off), VIDEO_OK);
    EXPECT_EQ(gpu.OverlaySource[0].OverlayCount, 0u);
    EXPECT_EQ(gpu.OverlaySource[0].OverlayActive, 0u);
    EXPECT_EQ(gpu.OverlayControlShadow, 0x0180u); // unit 0: blend 0x80, format 1
    EXPECT_EQ(video.Overlay.OverlaySurface, nullptr);
    EXPECT_EQ(video.Overlay.Flags, 0u);
    // The reset reaches the shadow but sends no command.
    EXPECT_TRUE(log.packets.empty());
}

TEST_F(OverlayLifecycleTest, ColourKeyGoesToEveryServingUnit) {
    // With two display paths both units serve the device, so the key has to be written for both.
    // With one path, unit 1 is left out.
    gpu.Mode[0].HasMode = HW_DISPLAY_MODE_TWO_PATHS;
    OVERLAY_KEY_REQUEST key{0, 0xF81F, 0xF81F, OVERLAY_KEY_DESTINATION | OVERLAY_KEY_MODE_565};
    ASSERT_EQ(SetOverlayColorKey(&hal, &key), VIDEO_OK);
    EXPECT_EQ(video.Overlay.KeyMode, 0x12u);
    const orx_test::OverlayChecker regs = Decode(log);
    // In 5-6-5, 0xF81F is red 31, green 0 and blue 31. Each 5-bit part is shifted left by three,
    // so 31 becomes 0xF8 and not 0xFF. The second write for each unit has 0x2000000 added to the
    // same colour.
    EXPECT_EQ(regs.Last(0x8184), 0xF800F8u);
    EXPECT_EQ(regs.Last(0x8194), 0x2F800F8u);
    EXPECT_EQ(regs.Last(0x8188), 0xF800F8u);
    EXPECT_EQ(regs.Last(0x818C), 0x2F800F8u);
    EXPECT_EQ(ViewOf(regs, 0).blend, 8u);
    EXPECT_EQ(ViewOf(regs, 1).blend, 8u);
}

TEST_F(OverlayLifecycleTest, NarrowSourcesGoToTheMarginPathWhenTheAdapterHasOne) {
    surfaceFlags = 1;
    // Clears the bit that SetUp set, which opens the margin path for narrow sources.
    limits[HW_LIMIT_CAPS] = 0;
    OVERLAY_PARAMS params{};
    params.SourceRect = {0, 0, 24, 100};
    params.DestinationRect = {0, 0, 24, 100};
    params.Surface = &surface;
    SetOverlayParams(&hal, &params);
    ASSERT_EQ(Update(), VIDEO_OK);
    EXPECT_TRUE(log.packets.empty()); // the margin slot programs the unit
    // One column more than before. 24 is the widest source seen to take the margin path here, and
    // at 25 the normal three packets are sent again.
    params.SourceRect.Right = 25;
    SetOverlayParams(&hal, &params);
    ASSERT_EQ(Update(), VIDEO_OK);
    EXPECT_EQ(log.packets.size(), 3u);
}

// ---- slot 6, the lock answer for video surfaces

TEST_F(OverlayEngineTest, VideoSurfaceLockAnswerByFormat) {
    struct Case {
        const char* what;
        uint32_t format, pool;
        bool pointers, flag, pitch, waits;
    };
    // Three outcomes are covered. Decoder buffers in AGP get pointers, flag and pitch without a
    // wait, A4I4 gets the pitch alone, and the rest get no answer but wait for the GPU. The
    // residual buffer appears in both pools because the pool decides its outcome.
    const Case cases[] = {
        {"residual buffer in AGP", SURFACE_FORMAT_RESIDUALDIFFERENCEDATA, SURFACE_POOL_NONLOCAL, true, true, true,
         false},
        {"macroblock buffer in AGP", SURFACE_FORMAT_MACROBLOCKDATA, SURFACE_POOL_NONLOCAL, true, true, true, false},
        {"residual buffer in local memory", SURFACE_FORMAT_RESIDUALDIFFERENCEDATA, SURFACE_POOL_LOCAL, false, false,
         false, true},
        {"A4I4", SURFACE_FORMAT_AI44, SURFACE_POOL_LOCAL, false, false, true, false},
        {"YUY2", SURFACE_FORMAT_YUY2, SURFACE_POOL_LOCAL, false, false, false, true},
    };
    uint8_t memory[16] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HAL_SURFACE s = Surface(c.format, 64, 16, 256);
        s.Pool = c.pool;
        s.Bits = 0x80000; // a GPU write is pending
        orx_test::VideoDbl().mappedMemory[&s] = memory;
        // Starts as busy, so a 1 afterwards can come only from a wait made during the query.
        gpu.GpuIdle = 0;
        void* first = nullptr;
        void* second = nullptr;
        uint32_t flag = 0, pitch = 0;
        VIDEO_SURFACE_INFO_REQUEST r{&s, nullptr, &first, 0, &flag, &pitch, &second};
        EXPECT_EQ(QueryVideoSurfaceInfo(&hal, &r), VIDEO_OK);
        EXPECT_EQ(first, c.pointers ? memory : nullptr);
        EXPECT_EQ(second, c.pointers ? memory : nullptr);
        EXPECT_EQ(flag, c.flag ? 1u : 0u);
        EXPECT_EQ(pitch, c.pitch ? 256u : 0u);
        EXPECT_EQ(gpu.GpuIdle, c.waits ? 1u : 0u);
        // The pending-write bit may go away only together with a wait. Clearing it without one
        // would hide that the GPU can still be writing.
        EXPECT_EQ((s.Bits & 0x80000) == 0, c.waits);
        // The map is keyed by the address of a loop variable, so the entry has to go before that
        // surface's lifetime ends.
        orx_test::VideoDbl().mappedMemory.erase(&s);
    }
    // Outputs without their pointers are not written.
    HAL_SURFACE a4i4 = Surface(SURFACE_FORMAT_AI44, 64, 16, 256);
    // A4I4 is the format that would get its pitch written, so the null pitch pointer here tests
    // the check before the write.
    VIDEO_SURFACE_INFO_REQUEST none{&a4i4, nullptr, nullptr, 0, nullptr, nullptr, nullptr};
    EXPECT_EQ(QueryVideoSurfaceInfo(&hal, &none), VIDEO_OK);
}

} // namespace
