// Surface-size statistic primitives and the record layouts of the resource engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "UserModeDX/resource/resource_engine.h"

namespace {

// Pins the record layouts, value names and add/remove arithmetic of the surface-size counters, and
// the fixed answers of several resource engine entry points. The counter tests start from a zeroed
// block they own, pass it to the add and remove calls by pointer, then read its Current and Peak
// records directly, so no test depends on another.
constexpr uint32_t kLocal = 0x2;
constexpr uint32_t kNonLocal = 0x4;
constexpr uint32_t kSystem = 0x1;
const SURFACE_SIZE_STATS kZero{};

TEST(SurfaceSizeStats, RecordLayouts) {
    // Six 4-byte fields make 24 bytes. Two arrays of 64 such records, Current and then Peak, make
    // 2 x 64 x 24 = 3072.
    EXPECT_EQ(sizeof(SURFACE_SIZE_RECORD), 24u);
    EXPECT_EQ(sizeof(SURFACE_SIZE_STATS), 3072u);
    EXPECT_EQ(offsetof(SURFACE_SIZE_RECORD, LocalBytes), 8u);
    EXPECT_EQ(offsetof(SURFACE_SIZE_RECORD, NonLocalCount), 20u);
    EXPECT_EQ(offsetof(SURFACE_SIZE_STATS, Peak), 64u * 24u);
    // The table is pointers only, so an offset divided by the pointer size is the slot number. An
    // entry inserted before slot 54 would shift both offsets checked below.
    EXPECT_EQ(sizeof(RESOURCE_ENGINE_OPS), 60u * sizeof(void*));
    EXPECT_EQ(offsetof(RESOURCE_ENGINE_OPS, pfnMultiGpuSync), 54u * sizeof(void*));
    EXPECT_EQ(offsetof(RESOURCE_ENGINE_OPS, pfnCreateAllocation), 59u * sizeof(void*));
}

TEST(SurfaceSizeStats, ValueNamesInIndexOrder) {
    const char16_t* expected[] = {u"SurfaceSize\\PRIMARY",    u"SurfaceSize\\TEXTURE",
                                  u"SurfaceSize\\RESAMPLED1", u"SurfaceSize\\RT",
                                  u"SurfaceSize\\BACKBUF",    u"SurfaceSize\\ZBUFFER",
                                  u"SurfaceSize\\VERTEX",     u"SurfaceSize\\VOLUME",
                                  u"SurfaceSize\\CUBEMAP",    u"SurfaceSize\\AUTOGENMIPMAP",
                                  u"SurfaceSize\\RESAMPLED2", u"SurfaceSize\\RT&TEXTURE",
                                  u"SurfaceSize\\ZL1BUFFER",  u"SurfaceSize\\SL1BUFFER",
                                  u"SurfaceSize\\TEXNORT",    u"SurfaceSize\\DEPTHTEX",
                                  u"SurfaceSize\\TOTALMEM"};
    size_t next = 0;
    // Indices without a name return null and are skipped, so the names are compared by their
    // order, not by their exact index.
    for (uint32_t i = 0; i < 64; ++i) {
        const char16_t* name = SurfaceSizeValueName(i);
        if (name == nullptr) {
            continue;
        }
        // Stops the test before an extra name could read past the end of expected.
        ASSERT_LT(next, std::size(expected)) << i;
        EXPECT_EQ(std::u16string(name), std::u16string(expected[next])) << i;
        ++next;
    }
    // Catches names missing from the end of the list, which the loop alone would not notice.
    EXPECT_EQ(next, 17u);
    EXPECT_EQ(SurfaceSizeValueName(0xFFFFFFFFu), nullptr);
}

TEST(SurfaceSizeStats, PeaksAreSeparateMaximaAndRemovalClamps) {
    SURFACE_SIZE_STATS s{};
    // Two small surfaces, then one large after both left: the count peak stems from the first moment, the
    // bytes peak from the second.
    AddSurfaceStatisticByPool(&s, 5, kLocal, 100);
    AddSurfaceStatisticByPool(&s, 5, kLocal, 100);
    RemoveSurfaceStatisticByPool(&s, 5, kLocal, 100);
    RemoveSurfaceStatisticByPool(&s, 5, kLocal, 100);
    // Count went 1, 2, 1, 0 and bytes 100, 200, 100, 0. This add lifts bytes past the peak of 200,
    // while a count of 1 leaves the count peak at 2.
    AddSurfaceStatisticByPool(&s, 5, kLocal, 1000);
    EXPECT_EQ(s.Current[5].Bytes, 1000u);
    EXPECT_EQ(s.Current[5].Count, 1u);
    EXPECT_EQ(s.Peak[5].Bytes, 1000u);
    EXPECT_EQ(s.Peak[5].Count, 2u);
    EXPECT_EQ(s.Peak[5].LocalBytes, 1000u);
    EXPECT_EQ(s.Peak[5].LocalCount, 2u);
    EXPECT_EQ(s.Peak[5].NonLocalCount, 0u);

    // More bytes removed than held: 0; removal from count 0 stays 0; peaks unchanged.
    RemoveSurfaceStatisticByPool(&s, 5, kLocal, 5000);
    // The call above already took the count from 1 to 0, so this one exercises the clamp at zero;
    // a plain unsigned decrement would wrap to 0xFFFFFFFF.
    RemoveSurfaceStatisticByPool(&s, 5, kLocal, 1);
    EXPECT_EQ(s.Current[5].Bytes, 0u);
    EXPECT_EQ(s.Current[5].Count, 0u);
    EXPECT_EQ(s.Current[5].LocalBytes, 0u);
    EXPECT_EQ(s.Current[5].LocalCount, 0u);
    EXPECT_EQ(s.Peak[5].Bytes, 1000u);
    EXPECT_EQ(s.Peak[5].Count, 2u);
}

TEST(SurfaceSizeStats, PoolsChooseTheColumns) {
    // With both bits set the local columns win and the surface counts once. 0xFFFFFFF9 has every
    // bit except 0x2 and 0x4, and leaves even the totals at zero.
    struct Case {
        uint32_t pool;
        SURFACE_SIZE_RECORD expect;
    } cases[] = {
        {kLocal, {64, 1, 64, 1, 0, 0}}, {kNonLocal, {64, 1, 0, 0, 64, 1}}, {kLocal | kNonLocal, {64, 1, 64, 1, 0, 0}},
        {kSystem, {0, 0, 0, 0, 0, 0}},  {0, {0, 0, 0, 0, 0, 0}},           {0xFFFFFFF9u, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pool);
        SURFACE_SIZE_STATS s{};
        AddSurfaceStatisticByPool(&s, 38, c.pool, 64);
        EXPECT_EQ(std::memcmp(&s.Current[38], &c.expect, sizeof c.expect), 0);
        // After a single add to a zeroed block the peak must equal the current record.
        EXPECT_EQ(std::memcmp(&s.Peak[38], &c.expect, sizeof c.expect), 0);
        // Nothing else moved.
        SURFACE_SIZE_STATS other = s;
        other.Current[38] = {};
        other.Peak[38] = {};
        EXPECT_EQ(std::memcmp(&other, &kZero, sizeof other), 0);
    }
}

TEST(SurfaceSizeStats, BadIndicesColumnsAndNullBlocksAreIgnored) {
    SURFACE_SIZE_STATS s{};
    AddSurfaceStatistic(&s, 64, 0, 10);
    AddSurfaceStatistic(&s, 0xFFFFFFFFu, 0, 10);
    // Index 3 is in range, so here it is the column value 3 that must be rejected.
    AddSurfaceStatistic(&s, 3, 3, 10);
    RemoveSurfaceStatistic(&s, 64, 0, 10);
    AddSurfaceStatistic(nullptr, 3, 0, 10);
    RemoveSurfaceStatistic(nullptr, 3, 0, 10);
    AddSurfaceStatisticByPool(nullptr, 3, kLocal, 10);
    EXPECT_EQ(std::memcmp(&s, &kZero, sizeof s), 0);
}

TEST(ResourceEngineFixedSlots, Answers) {
    struct Case {
        const char* name;
        RE_BLT_OP op;
    } notSupported[] = {
        {"Reserved5Family0", ResourceEngineReserved5Family0},   {"Reserved5", ResourceEngineReserved5},
        {"Reserved10Family0", ResourceEngineReserved10Family0}, {"Reserved10", ResourceEngineReserved10},
        {"TransferFamily0", ResourceEngineTransferFamily0},
    };
    // Null arguments show that these entries answer without touching their parameters.
    for (const Case& c : notSupported) {
        EXPECT_EQ(c.op(nullptr, nullptr), 2u) << c.name;
    }
    for (RE_ANY_OP op : {ResourceEngineReleaseLevelStorage, ResourceEngineNop25, ResourceOpNop}) {
        EXPECT_EQ(op(nullptr, nullptr), 0u);
    }
    EXPECT_EQ(ResourceEngineMultiGpuSync(nullptr, nullptr), 2u);
}

} // namespace
