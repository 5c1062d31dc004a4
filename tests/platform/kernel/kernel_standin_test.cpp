// The kernel stand-in's own guarantees that driver tests rely on.
#include <gtest/gtest.h>

#include "platform/kernel/control.h"
#include "platform/kernel/guarded.h"
#include "support/kernel_fixture.h"

namespace {

using orx_test::KernelTest;
using KernelStandIn = KernelTest;

// Live blocks are counted both per tag and, when no tag is given, over all tags.
TEST_F(KernelStandIn, PoolAccountsPerTagAndInjectsFailures) {
    void* a = ExAllocatePoolWithTag(NonPagedPool, 16, 0x7A54);
    void* b = ExAllocatePoolWithTag(PagedPool, 16, 0x1234);
    EXPECT_EQ(plat::PoolLiveBlocks(0x7A54), 1u);
    EXPECT_EQ(plat::PoolLiveBlocks(), 2u);
    // Counting starts at this call: the allocation of c is the first and succeeds, the next is the
    // second and returns null, and d is served normally again.
    plat::PoolFailNth(2);
    void* c = ExAllocatePoolWithTag(NonPagedPool, 8, 0x7A54);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, 0x7A54), nullptr);
    void* d = ExAllocatePoolWithTag(NonPagedPool, 8, 0x7A54);
    EXPECT_NE(d, nullptr) << "injection hits only the n-th allocation";
    // The blocks were allocated under two different tags, yet freeing with tag 0 releases them all
    // and brings the total back to zero.
    for (void* p : {a, b, c, d})
        ExFreePoolWithTag(p, 0);
    EXPECT_EQ(plat::PoolLiveBlocks(), 0u);
}

TEST_F(KernelStandIn, ContiguousMemoryHasPhysicalAddressesAndMapsBack) {
    PHYSICAL_ADDRESS low{}, high{}, boundary{};
    high.QuadPart = 0xFFFFFFFF;
    auto* p = static_cast<uint8_t*>(MmAllocateContiguousMemorySpecifyCache(8192, low, high, boundary, MmCached));
    ASSERT_NE(p, nullptr);
    // The block starts on a page boundary, so byte 4100 = 4096 + 4 lies 4 bytes into its second
    // page, and its physical address keeps that offset.
    PHYSICAL_ADDRESS pa = MmGetPhysicalAddress(p + 4100);
    EXPECT_EQ(pa.QuadPart % 4096, 4);
    PHYSICAL_ADDRESS base = MmGetPhysicalAddress(p);
    auto* mapped = static_cast<uint8_t*>(MmMapIoSpace(base, 8192, MmNonCached));
    // Mapping the physical address returns the original pointer, not a second view, so driver code
    // and test see the same bytes.
    EXPECT_EQ(mapped, p);
    PHYSICAL_ADDRESS elsewhere{};
    elsewhere.QuadPart = 0x7000;
    EXPECT_EQ(MmMapIoSpace(elsewhere, 4096, MmNonCached), nullptr) << "no memory there";
    MmUnmapIoSpace(mapped, 8192);
    MmFreeContiguousMemorySpecifyCache(p, 8192, MmCached);
}

TEST_F(KernelStandIn, GuardedCopiesCheckTheCurrentProcessRanges) {
    uint8_t user[16] = {1, 2, 3};
    uint8_t kernel[16] = {};
    plat::SetCurrentProcess(100);
    EXPECT_EQ(SafeCopyFromUser(kernel, user, 16), STATUS_ACCESS_VIOLATION);
    plat::AddUserRange(100, user, sizeof user, false);
    EXPECT_EQ(SafeCopyFromUser(kernel, user, 16), STATUS_SUCCESS);
    EXPECT_EQ(kernel[2], 3);
    // Eight bytes in plus 16 to copy ends at 24, beyond the 16-byte range. The whole span must lie
    // inside, not just its start.
    EXPECT_EQ(SafeCopyFromUser(kernel, user + 8, 16), STATUS_ACCESS_VIOLATION) << "runs past the range";
    EXPECT_EQ(SafeCopyToUser(user, kernel, 4), STATUS_ACCESS_VIOLATION) << "read-only range";
    plat::SetCurrentProcess(200);
    EXPECT_EQ(SafeCopyFromUser(kernel, user, 16), STATUS_ACCESS_VIOLATION) << "another process's memory";
}

TEST_F(KernelStandIn, TimersQueueTheirDpcWhenTheClockPassesThem) {
    // The callback must convert to a plain function pointer, so its lambda can't capture; a static
    // local needs no capture. It is reset separately because a static keeps its value if the test
    // is repeated in one process.
    static int runs;
    runs = 0;
    KDPC dpc;
    KeInitializeDpc(
        &dpc, [](KDPC*, PVOID, PVOID, PVOID) { ++runs; }, nullptr);
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    LARGE_INTEGER due;
    // Negative due times are relative and count 100 ns units. The two advances of 5000 therefore
    // stop halfway and then exactly at the due time, which is enough to expire the timer.
    due.QuadPart = -10000; // 1 ms
    KeSetTimer(&timer, due, &dpc);
    plat::AdvanceTime(5000);
    EXPECT_EQ(plat::DpcQueueLength(), 0u);
    plat::AdvanceTime(5000);
    // Expiry only queues the DPC; the callback runs when the test drains the queue, and the return
    // value is the number run.
    EXPECT_EQ(plat::RunDpcs(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(KeCancelTimer(&timer)) << "a fired one-shot timer is no longer set";
}

TEST_F(KernelStandIn, WaitWithTimeoutAdvancesTheClock) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    int64_t before = plat::Now();
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10000000; // 1 s
    // Nothing signals the event, so the wait itself moves the simulated clock by the full timeout,
    // 10,000,000 units, and no real second passes.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(plat::Now() - before, 10000000);
    KeSetEvent(&event, 0, FALSE);
    // The event is already signalled here, so the wait succeeds at once and consumes the signal.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 0) << "a synchronisation event resets when a wait is satisfied";
}

} // namespace
