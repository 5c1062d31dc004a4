// The video module's surface pool (slots 19 and 20): mixer surfaces and the intermediate ring with their user
// counts, the AGP choice, partial rings and the margin buffers, checked by the creations and releases a
// recording surface double saw.
#include <gtest/gtest.h>

#include <vector>

#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/video_doubles.h"

namespace {

using orx_test::VideoDbl;

// The fixture hooks a device-kind HAL context to one GPU, zeroed settings and an empty mixer
// state, all held as members so the pointers stay valid for the whole test. A test steers the pool
// by changing capabilities, settings or limits, then reads what was made from the surface double
// and what was counted from mixer.
class MixerBuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        orx_test::ResetVideoDoubles();
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        adapter.FeatureWord = &capabilities;
        hal.HwAdapter = &adapter;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.Settings = settings.Words;
        limits[HW_LIMIT_CAPS] = 0x10; // no margin buffers unless a test clears it
        hal.EngineLimits = limits;
        video.MixerState = &mixer;
        video.Ops = VideoOpsRow(0);
        hal.VideoContext = &video;
    }
    void TearDown() override {
        // The live list has to be read before the reset clears the double's records, so a test
        // that frees fewer times than it creates fails here.
        EXPECT_TRUE(VideoDbl().liveSurfaces.empty()) << "pool surfaces left";
        orx_test::ResetVideoDoubles();
    }
    uint32_t Create(uint32_t kind, uint32_t width, uint32_t height, uint32_t format = SURFACE_FORMAT_YUY2,
                    uint32_t rotation = 0) {
        MIXER_BUFFER_REQUEST r{kind, width, height, format, rotation};
        return CreateVideoMixerBuffers(&hal, &r);
    }
    uint32_t Free(uint32_t kind) {
        // Only the kind matters for a release. It has to match what the creation still holds: kind
        // 1 gives up a user of the mixers and of the ring, kind 0 a user of the mixers alone.
        MIXER_BUFFER_REQUEST r{kind, 0, 0, 0, 0};
        return FreeVideoMixerBuffers(&hal, &r);
    }
    size_t Live() const { return VideoDbl().liveSurfaces.size(); }

    HW_GPU_INFO gpu{};
    HW_ADAPTER adapter{};
    uint32_t capabilities = 0;
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    DRIVER_SETTINGS settings{};
    HAL_CONTEXT hal{};
    VIDEO_CONTEXT video{};
    VIDEO_MIXER_STATE mixer{};
};

TEST_F(MixerBuffersTest, AFittingRequestOnlyCountsALargerOneReplaces) {
    ASSERT_EQ(Create(1, 640, 480, SURFACE_FORMAT_TZ40), VIDEO_OK);
    EXPECT_EQ(VideoDbl().created.size(), 6u); // two mixers, four ring entries
    for (const auto& made : VideoDbl().created)
        EXPECT_EQ(made.format, SURFACE_FORMAT_YUY2); // the private format is mixed as YUY2
    // Creation order is part of the check: entries 0 and 1 are the mixers and entry 2 is the first
    // ring surface. Other tests rely on this order when they refuse a creation by its number.
    EXPECT_EQ(VideoDbl().created[0].kind, 0x2u);
    EXPECT_EQ(VideoDbl().created[2].kind, 0x12u);
    EXPECT_EQ(mixer.MixerCount, 2u);
    EXPECT_EQ(mixer.RingCount, 4u);

    // 320x240 fits inside the 640x480 set, so no surface is made and only the two user counts rise
    // from 1 to 2.
    ASSERT_EQ(Create(1, 320, 240), VIDEO_OK);
    EXPECT_EQ(VideoDbl().created.size(), 6u);
    EXPECT_EQ(mixer.MixerUsers, 2u);
    EXPECT_EQ(mixer.RingUsers, 2u);

    // Kept for the pointer comparison alone, because the surface behind it is released by the next
    // creation.
    HAL_SURFACE* oldRing = mixer.Ring[0];
    // 1280x720 exceeds the set, so all six surfaces are made again: 6 + 6 = 12 creations and 6
    // releases. The users carry over to the new set, 2 + 1 = 3, because the earlier callers still
    // owe their frees.
    ASSERT_EQ(Create(1, 1280, 720), VIDEO_OK);
    EXPECT_EQ(VideoDbl().created.size(), 12u);
    EXPECT_EQ(VideoDbl().releasedSurfaces, 6u);
    EXPECT_NE(mixer.Ring[0], oldRing);
    EXPECT_EQ(HalSurfaceWidth(mixer.Ring[0]), 1280u);
    EXPECT_EQ(mixer.MixerUsers, 3u);
    EXPECT_EQ(mixer.RingUsers, 3u);

    // As many frees as creates: the set stays until the last one.
    Free(1);
    Free(1);
    EXPECT_EQ(Live(), 6u);
    Free(1);
    EXPECT_EQ(Live(), 0u);
    EXPECT_EQ(mixer.MixerCount, 0u);
    EXPECT_EQ(mixer.RingCount, 0u);
}

TEST_F(MixerBuffersTest, MixerPoolByCapabilityAndSettings) {
    struct Case {
        const char* what;
        uint32_t capabilities;
        uint32_t forceAgp, forceLocal;
        bool failLocal;
        // Creation numbers, counted from 1, that the double refuses. A retry in the other pool is
        // a further call: with {2} the second mixer fails in local memory and call 3 makes it in
        // AGP, which gives the pools {L, A}.
        std::vector<uint32_t> failCalls;
        uint32_t result;
        uint32_t pools[2];
    };
    const uint32_t L = SURFACE_POOL_LOCAL, A = SURFACE_POOL_NONLOCAL;
    const Case cases[] = {
        {"no capability: local even when AGP is forced", 0, 1, 0, false, {}, VIDEO_OK, {L, L}},
        {"capability and AGP forced", 0x4000000, 1, 0, false, {}, VIDEO_OK, {A, A}},
        {"capability: local first", 0x4000000, 0, 0, false, {}, VIDEO_OK, {L, L}},
        {"local full: both fall back to AGP", 0x4000000, 0, 0, true, {}, VIDEO_OK, {A, A}},
        {"second local fails: it and the rest go to AGP", 0x4000000, 0, 0, false, {2}, VIDEO_OK, {L, A}},
        {"local forced: no fallback", 0x4000000, 0, 1, true, {}, VIDEO_NO_MEMORY, {}},
        {"no capability: no fallback", 0, 0, 0, true, {}, VIDEO_NO_MEMORY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orx_test::ResetVideoDoubles();
        // The user counts live in the mixer state and not in the double, so both are reset or a
        // row would start with the users of the one before.
        mixer = VIDEO_MIXER_STATE{};
        capabilities = c.capabilities;
        settings.Words[DS_VKTDW_ForceAGPMixerBufrer] = c.forceAgp;
        settings.Words[DS_VKTDW_ForceLocalMixerBuffer] = c.forceLocal;
        VideoDbl().failLocalPool = c.failLocal;
        VideoDbl().failCreateCalls = c.failCalls;
        ASSERT_EQ(Create(0, 720, 480), c.result);
        // A failed request must leave neither a surface nor a user behind. The row ends here
        // because there is nothing to free and no pool to compare.
        if (c.result != VIDEO_OK) {
            EXPECT_EQ(Live(), 0u);
            EXPECT_EQ(mixer.MixerUsers, 0u);
            continue;
        }
        ASSERT_EQ(Live(), 2u); // kind 0: no ring
        EXPECT_EQ(GetSurfacePool(mixer.Mixers[0]), c.pools[0]);
        EXPECT_EQ(GetSurfacePool(mixer.Mixers[1]), c.pools[1]);
        Free(0);
        EXPECT_EQ(Live(), 0u);
    }
}

TEST_F(MixerBuffersTest, ARingNeedsTwoEntries) {
    // Creations 1 and 2 are the mixers; 3 to 6 the ring entries.
    VideoDbl().failCreateCalls = {5};
    ASSERT_EQ(Create(1, 720, 480), VIDEO_OK);
    // Call 5 is the third ring entry, so entries 0 and 1 stand and the ring is accepted with two.
    // The capability word is 0 here, so the refused call is not tried again in AGP, which would
    // shift the numbering.
    EXPECT_EQ(mixer.RingCount, 2u);
    EXPECT_EQ(mixer.Ring[2], nullptr);
    Free(1);
    EXPECT_EQ(Live(), 0u);

    orx_test::ResetVideoDoubles();
    mixer = VIDEO_MIXER_STATE{};
    // Call 4 is the second ring entry, which leaves a single one, below the minimum of two.
    VideoDbl().failCreateCalls = {4};
    EXPECT_EQ(Create(1, 720, 480), VIDEO_NO_MEMORY);
    EXPECT_EQ(mixer.RingCount, 0u);
    EXPECT_EQ(mixer.RingUsers, 0u);
    EXPECT_EQ(Live(), 2u); // the ring entry made is released; the mixers keep their user
    // Kind 0, because the failed request left a user on the mixers and none on the ring.
    Free(0);
    EXPECT_EQ(Live(), 0u);
}

TEST_F(MixerBuffersTest, MarginBuffersBesideEachRingEntryWithTheMarginPath) {
    limits[HW_LIMIT_CAPS] = 0;
    gpu.TileTable[HW_TILE_WIDTH_BYTES + 2] = 256; // 128 pixels of a 16-bit format
    struct Case {
        uint32_t rotation;
        uint32_t width, height;
    };
    // Rotations 0 and 3 expect margins 256 wide at the full height of 480, rotations 16 and 19
    // margins 256 high at the full width of 720.
    const Case cases[] = {{0, 256, 480}, {3, 256, 480}, {16, 720, 256}, {19, 720, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        orx_test::ResetVideoDoubles();
        mixer = VIDEO_MIXER_STATE{};
        ASSERT_EQ(Create(1, 720, 480, SURFACE_FORMAT_YUY2, c.rotation), VIDEO_OK);
        // Two mixers, then for each of the four ring entries the entry itself and its two margins:
        // 2 + 4 x 3 = 14.
        ASSERT_EQ(VideoDbl().created.size(), 2u + 4 * 3);
        for (uint32_t i = 0; i < 4; ++i) {
            for (uint32_t unit = 0; unit < 2; ++unit) {
                HAL_SURFACE* margin = mixer.MarginRing[unit][i];
                ASSERT_NE(margin, nullptr);
                EXPECT_EQ(HalSurfaceWidth(margin), c.width);
                EXPECT_EQ(HalSurfaceHeight(margin), c.height);
                EXPECT_EQ(GetSurfaceAttribute(margin, 23), c.rotation);
                EXPECT_EQ(HalSurfaceKindFlags(margin), 0x12u);
            }
            EXPECT_EQ(GetSurfaceAttribute(mixer.Ring[i], 23), c.rotation);
        }
        // One release of kind 1 has to take the eight margins along with the ring entries and the
        // mixers.
        Free(1);
        EXPECT_EQ(Live(), 0u);
    }
    // Without the margin path the ring entries come alone.
    orx_test::ResetVideoDoubles();
    mixer = VIDEO_MIXER_STATE{};
    limits[HW_LIMIT_CAPS] = 0x10;
    ASSERT_EQ(Create(1, 720, 480), VIDEO_OK);
    EXPECT_EQ(VideoDbl().created.size(), 6u);
    EXPECT_EQ(mixer.MarginRing[0][0], nullptr);
    Free(1);
    // So they do when the tile-format record gives the format no row width: a margin of no extent would
    // fail every ring entry.
    orx_test::ResetVideoDoubles();
    mixer = VIDEO_MIXER_STATE{};
    limits[HW_LIMIT_CAPS] = 0;
    gpu.TileTable[HW_TILE_WIDTH_BYTES + 2] = 0;
    ASSERT_EQ(Create(1, 720, 480, SURFACE_FORMAT_YUY2, 0), VIDEO_OK);
    EXPECT_EQ(VideoDbl().created.size(), 6u);
    EXPECT_EQ(mixer.RingCount, 4u);
    // The last slot of the second unit is checked here, where the case above looked at the first
    // slot of the first.
    EXPECT_EQ(mixer.MarginRing[1][3], nullptr);
    Free(1);
    EXPECT_EQ(Live(), 0u);
}

} // namespace
