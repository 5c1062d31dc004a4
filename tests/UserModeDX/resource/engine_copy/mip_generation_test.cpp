// Mip generation (slot 43) over a recorded 3D copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../cmdbuf_recorder.h"
#include "engine_copy_doubles.h"

namespace {

using engine_copy::Event;

struct Draw {
    HAL_SURFACE* source;
    HAL_SURFACE* target;
    RECT from, to;
    uint32_t flags, second, sourceLevels;
    uint8_t filter;
    uint32_t sourceShape; // the source's sampler shape bits (24-26) during the draw
};
std::vector<Draw> g_draws;
uint32_t g_failAt = ~0u; // the draw (from 0) that fails with 4

} // namespace

// The 3D copy of slot 45 as the generator calls it.
uint32_t ResourceEngineBlt3D(HAL_CONTEXT*, BLT_REQUEST* r) {
    g_draws.push_back({r->Source, r->Target, *r->SourceRect, *r->TargetRect, r->Flags[BLT_FLAGS_MAIN],
                       r->Flags[BLT_FLAGS_SECOND], r->Source->LevelCount, r->LinearFilter, r->Source->Bits >> 24 & 7});
    engine_copy::g->events.push_back({"Blt3D", r->Target->Width});
    return g_draws.size() - 1 == g_failAt ? RE_FAILURE : RE_OK;
}

namespace {

class MipGeneration : public ::testing::Test {
protected:
    void SetUp() override {
        engine_copy::g = &world;
        g_draws.clear();
        g_failAt = ~0u;
        // A 16 x 8 chain of five levels down to 1 x 1, each level on a 4096-byte boundary.
        uint32_t w = 16, h = 8;
        for (uint32_t i = 0; i < 5; ++i) {
            levels[i].Width = w;
            levels[i].Height = h;
            levels[i].Format = 8252;
            levels[i].LevelCount = 5;
            levels[i].AlignedAddress = 0x100000 + i * 0x1000;
            levels[i].NextLevel = i + 1 < 5 ? &levels[i + 1] : nullptr;
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
    void TearDown() override {
        EXPECT_EQ(world.liveSurfaces, 0);
        engine_copy::g = nullptr;
    }
    engine_copy::World world;
    orx_test::RecordingHal rec;
    HAL_SURFACE levels[5]{};
};

TEST_F(MipGeneration, EachLevelIsDrawnFromTheOneAboveDownToOneByOne) {
    ASSERT_EQ(ResourceEngineGenerateMipLevels(&rec.hal, &levels[0], 2), RE_OK);
    ASSERT_EQ(g_draws.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_draws[i].source, &levels[i]);
        EXPECT_EQ(g_draws[i].target, &levels[i + 1]);
        EXPECT_EQ(g_draws[i].from.right, LONG(levels[i].Width));
        EXPECT_EQ(g_draws[i].to.bottom, LONG(levels[i + 1].Height));
        EXPECT_EQ(g_draws[i].flags, 0x100u);
        EXPECT_EQ(g_draws[i].second, 0u);
        EXPECT_EQ(g_draws[i].sourceLevels, 1u) << "one level for the draw";
        EXPECT_EQ(g_draws[i].filter, 2u);
        EXPECT_EQ(levels[i].LevelCount, 5u) << "and the chain's count afterwards";
    }
    // Each level drawn is waited for and its companion resolved.
    const std::vector<Event> first{{"Blt3D", 8}, {"WaitForIdle", 0}, {"ResourceEngineResolveCompanion", 8}};
    EXPECT_EQ(std::vector<Event>(world.events.begin(), world.events.begin() + 3), first);
    EXPECT_EQ(levels[0].Flags2 & 0x2, 0x2u);
    EXPECT_TRUE(world.creates.empty());
}

TEST_F(MipGeneration, StopsAtOneByOneEvenWithMoreLevelsLinked) {
    HAL_SURFACE extra = levels[4];
    levels[4].NextLevel = &extra;
    ASSERT_EQ(ResourceEngineGenerateMipLevels(&rec.hal, &levels[0], 0), RE_OK);
    EXPECT_EQ(g_draws.size(), 5u) << "1 x 1 is drawn, nothing below it";
    EXPECT_EQ(g_draws.back().target, &extra);
}

// A cube face's levels are sampled as plain textures while they are drawn from, and are cube faces again after.
TEST_F(MipGeneration, CubeFaceLevelsAreDrawnFromAsPlainTextures) {
    for (HAL_SURFACE& l : levels) {
        l.KindFlags |= 0x100000;
        l.Bits = 4u << 24 | 0x5;
    }
    ASSERT_EQ(ResourceEngineGenerateMipLevels(&rec.hal, &levels[0], 0), RE_OK);
    ASSERT_EQ(g_draws.size(), 4u);
    for (const Draw& d : g_draws)
        EXPECT_EQ(d.sourceShape, 2u);
    for (const HAL_SURFACE& l : levels)
        EXPECT_EQ(l.Bits, 4u << 24 | 0x5);
    // Not a cube map: the shape is the level's own.
    g_draws.clear();
    for (HAL_SURFACE& l : levels)
        l.KindFlags &= ~0x100000u;
    ASSERT_EQ(ResourceEngineGenerateMipLevels(&rec.hal, &levels[0], 0), RE_OK);
    EXPECT_EQ(g_draws[0].sourceShape, 4u);
}

TEST_F(MipGeneration, UnalignedLevelIsDrawnFromATemporaryCopy) {
    levels[1].AlignedAddress += 0x100;
    ASSERT_EQ(ResourceEngineGenerateMipLevels(&rec.hal, &levels[0], 0), RE_OK);
    ASSERT_EQ(world.creates.size(), 1u);
    EXPECT_EQ(world.creates[0].Width, 8u);
    EXPECT_EQ(world.creates[0].KindFlags, 0x80000022u);
    EXPECT_EQ(g_draws[1].source, world.surfaces[0].get());
    EXPECT_EQ(g_draws[1].target, &levels[2]);
    // Created, filled, drawn from and released.
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), Event{"CopySurfaceBlocks", 8}), 1);
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), Event{"DestroyHalResource", 1}), 1);
}

TEST_F(MipGeneration, AFailedLevelEndsWithItsFailureAndReleasesTheTemporary) {
    levels[1].AlignedAddress += 0x100;
    g_failAt = 1;
    EXPECT_EQ(ResourceEngineGenerateMipLevels(&rec.hal, &levels[0], 0), RE_FAILURE);
    EXPECT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(world.liveSurfaces, 0);
    // A temporary that cannot be made: 4, nothing drawn from that level.
    g_draws.clear();
    g_failAt = ~0u;
    world.createResults = {3};
    EXPECT_EQ(ResourceEngineGenerateMipLevels(&rec.hal, &levels[0], 0), RE_FAILURE);
    EXPECT_EQ(g_draws.size(), 1u);
}

} // namespace
