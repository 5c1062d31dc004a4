// Process exit and user mappings of shared pages in the kernel stand-in.
#include <gtest/gtest.h>

#include "platform/kernel/ntddk.h"
#include "support/kernel_fixture.h"

namespace {

// Exercises process teardown and user-mode mappings of locked pages. Ending a process calls the
// registered notify routines with that process current, two processes can map the same pages
// through separate MDLs, and freeing contiguous memory under a live mapping is counted. The
// mapping tests go through allocate, lock, map, unmap, unlock and free, and the process made
// current before a map call is the one that gets the mapping. OnProcess hands what it saw to the
// first test through g_exits.
class ProcessExitTest : public orx_test::KernelTest {};

std::vector<std::pair<uintptr_t, uintptr_t>> g_exits; // (process ended, process current in the routine)
void OnProcess(HANDLE, HANDLE pid, BOOLEAN create) {
    if (!create)
        g_exits.emplace_back(reinterpret_cast<uintptr_t>(pid), plat::CurrentProcessId());
}

TEST_F(ProcessExitTest, EndingAProcessRunsTheNotifyRoutinesInItsContext) {
    // g_exits outlives a single test run, so leftovers from a repeated run would break the exact
    // comparison below.
    g_exits.clear();
    plat::CreateProcess(0x10);
    plat::CreateProcess(0x20);
    // With 0x20 current while 0x10 ends, the pair {0x10, 0x10} proves the switch of context;
    // without it the routine would record {0x10, 0x20}.
    plat::SetCurrentProcess(0x20);
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(OnProcess, FALSE), STATUS_SUCCESS);
    plat::DestroyProcess(0x10);
    EXPECT_EQ(g_exits, (std::vector<std::pair<uintptr_t, uintptr_t>>{{0x10, 0x10}}));
    EXPECT_EQ(plat::CurrentProcessId(), 0x20u) << "the caller's context comes back";
    plat::DestroyProcess(0x10);
    EXPECT_EQ(g_exits.size(), 1u) << "a process ends once";
    // TRUE removes the routine, so the end of 0x20 is no longer recorded.
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(OnProcess, TRUE), STATUS_SUCCESS);
    plat::DestroyProcess(0x20);
    EXPECT_EQ(g_exits.size(), 1u);
}

TEST_F(ProcessExitTest, TwoProcessesMapTheSamePagesEachWithItsOwnMapping) {
    alignas(4096) static uint8_t pages[8192];
    PMDL first = IoAllocateMdl(pages, sizeof pages, FALSE, FALSE, nullptr);
    PMDL second = IoAllocateMdl(pages, sizeof pages, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(first, KernelMode, IoWriteAccess);
    MmProbeAndLockPages(second, KernelMode, IoWriteAccess);
    plat::SetCurrentProcess(0x10);
    PVOID a = MmMapLockedPagesSpecifyCache(first, UserMode, MmCached, nullptr, FALSE, 0);
    plat::SetCurrentProcess(0x20);
    PVOID b = MmMapLockedPagesSpecifyCache(second, UserMode, MmCached, nullptr, FALSE, 0);
    EXPECT_EQ(plat::UserMappingCount(), 2u);
    EXPECT_TRUE(plat::IsUserRange(0x10, a, sizeof pages, true));
    EXPECT_TRUE(plat::IsUserRange(0x20, b, sizeof pages, true));
    // Each unmap runs with the owner of the mapping current: 0x20 here, and 0x10 again before a is
    // unmapped.
    MmUnmapLockedPages(b, second);
    EXPECT_EQ(plat::UserMappingCount(), 1u);
    EXPECT_TRUE(plat::IsUserRange(0x10, a, sizeof pages, true)) << "the other process keeps its mapping";
    EXPECT_FALSE(plat::IsUserRange(0x20, b, 4, false));
    plat::SetCurrentProcess(0x10);
    MmUnmapLockedPages(a, first);
    EXPECT_EQ(plat::UserMappingCount(), 0u);
    for (PMDL m : {first, second}) {
        MmUnlockPages(m);
        IoFreeMdl(m);
    }
}

TEST_F(ProcessExitTest, FreeingPagesAProcessStillMapsIsCounted) {
    PHYSICAL_ADDRESS high;
    high.QuadPart = 0xFFFFFFFF;
    PVOID block = MmAllocateContiguousMemorySpecifyCache(4096, PHYSICAL_ADDRESS{}, high, PHYSICAL_ADDRESS{}, MmCached);
    ASSERT_NE(block, nullptr);
    PMDL mdl = IoAllocateMdl(block, 4096, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    plat::SetCurrentProcess(0x10);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, 0);
    // 4096 bytes are one page, hence a count of 1. The mapping, lock and MDL are still taken down
    // afterwards.
    MmFreeContiguousMemorySpecifyCache(block, 4096, MmCached);
    EXPECT_EQ(plat::PagesFreedWhileMapped(), 1u);
    MmUnmapLockedPages(user, mdl);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

} // namespace
