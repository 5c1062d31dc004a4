// The progress, semaphore and marker packets on a two-GPU adapter (only their shape: the adapter model has one
// GPU), the tests of the values the GPUs wrote back across the 32-bit wrap, and the rounded logarithm.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/sync_record.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "two_gpu_fixture.h"

namespace orx_test::engine_sync_packets_test {
namespace {

using Packet = GpuPacket;

// The two GPU records with the base words of both memory windows, and the sync packets of the engine itself.
class SyncPacketTest : public TwoGpuTest {
protected:
    void SetUp() override {
        TwoGpuTest::SetUp();
        EmitDbl().realSyncPackets = true;
        gpus[0].WindowBase = 0x10000000;
        gpus[1].WindowBase = 0x20000000;
        context.HwAdapter->SemaphoreWaitLimit = 0x1000;
    }
    void TearDown() override {
        EmitDbl().realSyncPackets = false;
        TwoGpuTest::TearDown();
    }
};

TEST_F(SyncPacketTest, QueryMarkerWritesTheNextCountUnderTheRecordsMask) {
    struct Case {
        uint32_t marker;
        uint32_t slot, count, mask;
        std::vector<Packet> expected;
        uint32_t countAfter;
    };
    const Case cases[] = {
        {SYNC_RECORD_MARKER, 5, 9, 2, {{2, SYNC_FENCE_PACKET_CLASS, {0x30000005, 10}}}, 10},
        {SYNC_RECORD_MARKER, 1023, 0xFFFFFFFF, 1, {{1, SYNC_FENCE_PACKET_CLASS, {0x300003FF, 0}}}, 0},
        {0x12345678, 5, 9, 2, {}, 9}, // not a valid record: nothing is written, the count stays
    };
    for (const Case& c : cases) {
        packets.clear();
        SYNC_RECORD record{};
        record.Marker = c.marker;
        record.SlotIndex = c.slot;
        record.IssuedCounter = c.count;
        record.GpuMask = c.mask;
        EmitQueryMarker(&context, &record);
        EXPECT_EQ(packets, c.expected) << c.slot;
        EXPECT_EQ(record.IssuedCounter, c.countAfter);
        if (!c.expected.empty()) {
            EXPECT_EQ(record.Target, c.countAfter);
        }
        EXPECT_EQ(context3d->gpuMask, 3u);
    }
    EmitQueryMarker(&context, nullptr);
    EXPECT_TRUE(packets.empty());
}

TEST_F(SyncPacketTest, EngineSyncPacketFormsAndTheirMasks) {
    struct Case {
        SYNC_REQUEST request;
        std::vector<Packet> expected;
        bool waitsForIdle;
    };
    const Case cases[] = {
        // Signal, target 2: GPU 0 writes into GPU 1's semaphore, then GPU 1 into GPU 0's.
        {{7, 1, 2},
         {{1, 1, {0x90002094, 7, 0x90002098, 0x20008404 | 3}}, {2, 1, {0x90002094, 7, 0x90002098, 0x10008404 | 3}}},
         false},
        {{7, 1, 0}, {{1, 1, {0x90002094, 7, 0x90002098, 0x20008407}}}, false},
        {{9, 1, 1}, {{2, 1, {0x90002094, 9, 0x90002098, 0x10008407}}}, false},
        // Wait: target 0 holds GPU 1, any other target GPU 0; at the limit the packet is written.
        {{0x1000, 0, 0}, {{2, 1, {0x90001CBC, 0x1000, 0xA000000C}}}, false},
        {{5, 0, 1}, {{1, 1, {0x90001CBC, 5, 0xA000000C}}}, false},
        {{5, 0, 2}, {{1, 1, {0x90001CBC, 5, 0xA000000C}}}, false},
        // One above the limit: no packet, a wait for the engine to be idle instead.
        {{0x1001, 0, 0}, {}, true},
    };
    for (const Case& c : cases) {
        packets.clear();
        gpus[0].GpuIdle = 0;
        context3d->gpuMask = 3;
        EXPECT_EQ(EmitEngineSyncPacket(&context, &c.request), 0u);
        EXPECT_EQ(packets, c.expected) << c.request.Value << " " << c.request.Signal << " " << c.request.Target;
        EXPECT_EQ(gpus[0].GpuIdle, c.waitsForIdle ? 1u : 0u);
        EXPECT_EQ(context3d->gpuMask, 3u) << "the mask in force is restored";
    }
}

TEST_F(SyncPacketTest, PerGpuProgressWriteCountsEachGpuOfTheMask) {
    context.HwAdapter->Progress[0] = {4, 0x1000, nullptr, nullptr};
    context.HwAdapter->Progress[1] = {0xFFFFFFFF, 0x2000, nullptr, nullptr};
    support->flags |= 0x100000; // no engine synchronisation first
    context3d->gpuMask = 3;
    EmitPerGpuSyncRegister(&context);
    const std::vector<Packet> expected = {{1, 1, {0x90002094, 5, 0x90002098, 0x1003}},
                                          {2, 1, {0x90002094, 0, 0x90002098, 0x2003}}};
    EXPECT_EQ(packets, expected);
    EXPECT_EQ(context.HwAdapter->Progress[0].Issued, 5u);
    EXPECT_EQ(context.HwAdapter->Progress[1].Issued, 0u);
    EXPECT_EQ(context3d->gpuMask, 3u);

    packets.clear();
    context3d->gpuMask = 2;
    EmitPerGpuSyncRegister(&context);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].mask, 2u);
    EXPECT_EQ(packets[0].words[1], 1u);
}

TEST_F(SyncPacketTest, ValuesReachedAcrossTheWrap) {
    uint32_t completed[2] = {};
    context.HwAdapter->Progress[0].Completed = &completed[0];
    context.HwAdapter->Progress[1].Completed = &completed[1];
    struct Case {
        uint32_t issued, completedValue, value;
        bool pending;
    };
    // GPU 0 varies; GPU 1 has everything completed.
    const Case cases[] = {
        {5, 3, 4, true},                    // inside (3, 5]
        {5, 3, 5, true},                    // the last issued value
        {5, 3, 3, false},                   // completed
        {5, 3, 6, false},                   // never issued: not pending
        {2, 0xFFFFFFFE, 0xFFFFFFFF, true},  // wrapped: above completed
        {2, 0xFFFFFFFE, 0, true},           // wrapped: at or below issued
        {2, 0xFFFFFFFE, 2, true},           //
        {2, 0xFFFFFFFE, 0xFFFFFFFE, false}, // completed
        {2, 0xFFFFFFFE, 3, false},          // between issued and completed: done long ago
    };
    for (const Case& c : cases) {
        context.HwAdapter->Progress[0].Issued = c.issued;
        completed[0] = c.completedValue;
        context.HwAdapter->Progress[1].Issued = 7;
        completed[1] = 7;
        const uint32_t values[2] = {c.value, 7};
        EXPECT_EQ(SyncValuesReached(&context, values), c.pending ? 0u : 1u)
            << c.issued << " " << c.completedValue << " " << c.value;
    }
}

TEST_F(SyncPacketTest, PendingCountIsTheModularDifference) {
    uint32_t completed = 0;
    context.HwAdapter->Progress[1].Completed = &completed;
    struct Case {
        uint32_t issued, completedValue, pending;
    };
    const Case cases[] = {
        {5, 3, 2}, {7, 7, 0}, {2, 0xFFFFFFFE, 4}, {0, 0xFFFFFFFF, 1}, {0x80000000, 0, 0x80000000},
    };
    for (const Case& c : cases) {
        context.HwAdapter->Progress[1].Issued = c.issued;
        completed = c.completedValue;
        EXPECT_EQ(PendingSyncCount(&context, 1), c.pending) << c.issued << " " << c.completedValue;
    }
    EXPECT_EQ(PendingSyncCount(&context, 2), 0u) << "a GPU the adapter does not have";
}

TEST_F(SyncPacketTest, SlotValuesAndTheOldestOfTheMask) {
    std::vector<uint32_t> slots0(SYNC_RECORD_POOL_SIZE * HW_SYNC_SLOT_WORDS, 0xDEAD);
    std::vector<uint32_t> slots1(SYNC_RECORD_POOL_SIZE * HW_SYNC_SLOT_WORDS, 0xBEEF);
    context.HwAdapter->Progress[0].SyncSlots = slots0.data();
    context.HwAdapter->Progress[1].SyncSlots = slots1.data();
    SYNC_RECORD record{};
    record.SlotIndex = 6;

    slots0[6 * 4] = 11;
    slots1[6 * 4] = 12;
    CopyChipSurfaceParam(&context, &record, 1);
    EXPECT_EQ(record.CompletedValue, 12u);
    CopyChipSurfaceParam(&context, &record, 0);
    EXPECT_EQ(record.CompletedValue, 11u);
    CopyChipSurfaceParam(&context, &record, 3);
    EXPECT_EQ(record.CompletedValue, 0u) << "a GPU the adapter does not have reads nothing";

    struct Case {
        uint32_t v0, v1, mask, oldest;
    };
    const Case cases[] = {
        {11, 12, 3, 11},
        {12, 11, 3, 11},
        {0xFFFFFFF0, 3, 3, 0xFFFFFFF0}, // GPU 1 wrapped past 0: GPU 0's value is the older one
        {3, 0xFFFFFFF0, 3, 0xFFFFFFF0},
        {11, 12, 2, 12}, // only GPU 1 in the mask
        {11, 12, 0, 11}, // none: GPU 0's value
    };
    for (const Case& c : cases) {
        slots0[6 * 4] = c.v0;
        slots1[6 * 4] = c.v1;
        record.GpuMask = c.mask;
        OldestSyncSlotValue(&context, &record);
        EXPECT_EQ(record.CompletedValue, c.oldest) << c.v0 << " " << c.v1 << " " << c.mask;
    }
    record.SlotIndex = SYNC_RECORD_POOL_SIZE;
    record.GpuMask = 3;
    OldestSyncSlotValue(&context, &record);
    EXPECT_EQ(record.CompletedValue, 0u) << "a slot past the table reads nothing";
}

TEST(RoundLog2, RoundsToTheNearestInteger) {
    struct Case {
        int32_t x, log2;
    };
    const Case cases[] = {{1, 0},           {2, 1}, {3, 2},  {5, 2},  {6, 3},  {1024, 10},
                          {0x7FFFFFFF, 31}, {0, 0}, {-8, 0}, {11, 3}, {12, 4}, {0x40000000, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(RoundLog2(c.x), c.log2) << c.x;
}

TEST(FloatToInt64Truncate, TruncatesTowardZero) {
    struct Case {
        double x;
        int64_t result;
    };
    const Case cases[] = {{0.0, 0},
                          {-0.0, 0},
                          {2.9, 2},
                          {-2.9, -2},
                          {0.999999, 0},
                          {-0.999999, 0},
                          {4294967296.5, 4294967296},
                          {-1e15 - 0.75, -1000000000000000},
                          {9223372036854774784.0, 9223372036854774784},
                          {-9223372036854775808.0, INT64_MIN},
                          // Beyond the range and NaN: the integer-indefinite value.
                          {9223372036854775808.0, INT64_MIN},
                          {1e300, INT64_MIN},
                          {-1e300, INT64_MIN},
                          {std::numeric_limits<double>::infinity(), INT64_MIN},
                          {std::numeric_limits<double>::quiet_NaN(), INT64_MIN}};
    for (const Case& c : cases)
        EXPECT_EQ(FloatToInt64Truncate(c.x), c.result) << c.x;
}

} // namespace
} // namespace orx_test::engine_sync_packets_test
