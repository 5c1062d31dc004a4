// The statistics walk over whole resources, added and removed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "UserModeDX/resource/resource_engine.h"
#include "doubles/surface_doubles.h"

namespace {

// The struct is value-initialised, so both links, HizCompanion and Resampled, start null and a
// test ties companions together by hand.
HAL_SURFACE Surface(uint32_t kind, uint32_t pool, uint32_t bytes) {
    HAL_SURFACE s{};
    s.KindFlags = kind;
    s.Pool = pool;
    s.Size = bytes;
    return s;
}

// The whole record is compared at once, so a wrong byte sum or count in either pool fails it; the
// message then prints the three byte/count pairs.
void ExpectRecord(const SURFACE_SIZE_RECORD& got, const SURFACE_SIZE_RECORD& want, uint32_t index) {
    EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0)
        << "record " << index << ": " << got.Bytes << "/" << got.Count << " " << got.LocalBytes << "/" << got.LocalCount
        << " " << got.NonLocalBytes << "/" << got.NonLocalCount;
}

TEST(SurfaceSizeWalk, AResourceSequenceAddedThenRemovedInAnotherOrder) {
    constexpr uint32_t L = 2, N = 4, S = 1;
    HAL_SURFACE rtTexture = Surface(0x20 | 0x80, L, 100);
    HAL_SURFACE sl1 = Surface(0, L, 10);
    HAL_SURFACE zl1 = Surface(0, N, 20);
    zl1.HizCompanion = &sl1;
    HAL_SURFACE depth = Surface(0x200, L, 200);
    depth.HizCompanion = &zl1;
    HAL_SURFACE sysTexture = Surface(0x20, S, 1000);
    HAL_SURFACE agpTexture = Surface(0x20, N, 300);
    HAL_SURFACE depthTexture = Surface(0x20 | 0x200, L, 50);
    HAL_SURFACE companion = Surface(0, L, 1600);
    HAL_SURFACE resampled = Surface(0x40 | 0x80, L, 400);
    resampled.Resampled = &companion;
    HAL_SURFACE unnamed = Surface(0x2, L, 7);

    HAL_SURFACE* all[] = {&rtTexture, &depth, &sysTexture, &agpTexture, &depthTexture, &resampled, &unnamed};
    SURFACE_SIZE_STATS stats{};
    for (HAL_SURFACE* s : all) {
        AddResourceSizeStatistics(&stats, s);
    }
    // Record 38 sums what the walk reaches outside system memory: 100 + 200 + 20 + 10 + 300 + 50 +
    // 400 + 1600 + 7 = 2687 bytes in 9 surfaces, of which 20 + 300 = 320 are non-local. The
    // 1000-byte system texture is in no record. One surface can count in several: rtTexture is in
    // 5, 7, 33 and 38.
    const std::map<uint32_t, SURFACE_SIZE_RECORD> expected{
        {1, {7, 1, 7, 1, 0, 0}},       {5, {450, 3, 150, 2, 300, 1}}, {6, {400, 1, 400, 1, 0, 0}},
        {7, {500, 2, 500, 2, 0, 0}},   {9, {250, 2, 250, 2, 0, 0}},   {32, {1600, 1, 1600, 1, 0, 0}},
        {33, {100, 1, 100, 1, 0, 0}},  {34, {20, 1, 0, 0, 20, 1}},    {35, {10, 1, 10, 1, 0, 0}},
        {36, {350, 2, 50, 1, 300, 1}}, {37, {50, 1, 50, 1, 0, 0}},    {38, {2687, 9, 2367, 7, 320, 2}},
    };
    // Indices without a map entry must be all zero. Only additions have happened so far, so the
    // peak still equals the current value.
    for (uint32_t i = 0; i < SURFACE_SIZE_INDICES; ++i) {
        const auto it = expected.find(i);
        const SURFACE_SIZE_RECORD want = it != expected.end() ? it->second : SURFACE_SIZE_RECORD{};
        ExpectRecord(stats.Current[i], want, i);
        ExpectRecord(stats.Peak[i], want, i);
    }

    // Removed in another order: every current record returns to zero, the peaks stay.
    HAL_SURFACE* order[] = {&resampled, &sysTexture, &depth, &unnamed, &rtTexture, &depthTexture, &agpTexture};
    for (HAL_SURFACE* s : order) {
        RemoveResourceSizeStatistics(&stats, s);
    }
    for (uint32_t i = 0; i < SURFACE_SIZE_INDICES; ++i) {
        ExpectRecord(stats.Current[i], SURFACE_SIZE_RECORD{}, i);
        const auto it = expected.find(i);
        ExpectRecord(stats.Peak[i], it != expected.end() ? it->second : SURFACE_SIZE_RECORD{}, i);
    }
}

TEST(SurfaceSizeWalk, NoBlockOrNoSurfaceCountsNothing) {
    HAL_SURFACE s = Surface(0x20, 2, 64);
    // Without a block there is nothing to inspect afterwards, so this call only has to return. The
    // next two must leave the zeroed block as it was.
    AddResourceSizeStatistics(nullptr, &s);
    SURFACE_SIZE_STATS stats{};
    AddResourceSizeStatistics(&stats, nullptr);
    RemoveResourceSizeStatistics(&stats, nullptr);
    const SURFACE_SIZE_STATS zero{};
    EXPECT_EQ(std::memcmp(&stats, &zero, sizeof zero), 0);
}

} // namespace
