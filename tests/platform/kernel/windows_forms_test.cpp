// The kernel stand-in's Windows-named forms the miniport calls: the interlocked routines (with the values
// Windows answers) and the __try/__except frame around routines that raise.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/kernel/control.h"
#include "platform/kernel/ntddk.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace {

using orx_test::KernelTest;
using KernelWindowsForms = KernelTest;

TEST(Interlocked, IncrementAndDecrementAnswerTheNewValueAndWrap) {
    LONG v = 41;
    EXPECT_EQ(InterlockedIncrement(&v), 42);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(InterlockedDecrement(&v), 41);
    EXPECT_EQ(v, 41);
    v = INT32_MAX;
    EXPECT_EQ(InterlockedIncrement(&v), INT32_MIN);
    EXPECT_EQ(InterlockedDecrement(&v), INT32_MAX);
}

TEST(Interlocked, ExchangeFormsAnswerThePreviousValue) {
    LONG v = 7;
    EXPECT_EQ(InterlockedExchange(&v, 9), 7);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
    EXPECT_EQ(v, 5);
    // The values chain: 0x05 | 0x30 = 0x35, & 0x0F = 0x05, ^ 0x11 = 0x14, ^ 0x10 = 0x04. Each call
    // answers the value from before its own step.
    EXPECT_EQ(InterlockedOr(&v, 0x30), 5);
    EXPECT_EQ(v, 0x35);
    EXPECT_EQ(InterlockedAnd(&v, 0x0F), 0x35);
    EXPECT_EQ(v, 0x05);
    EXPECT_EQ(InterlockedXor(&v, 0x11), 0x05);
    EXPECT_EQ(v, 0x14);
    EXPECT_EQ(InterlockedXor(&v, 0x10), 0x14);
    EXPECT_EQ(v, 0x04) << "a second xor with a bit clears it again";
}

TEST(Interlocked, CompareExchangeStoresOnlyOnAMatch) {
    LONG v = 3;
    EXPECT_EQ(InterlockedCompareExchange(&v, 8, 2), 3) << "no match: answers what is there";
    EXPECT_EQ(v, 3);
    EXPECT_EQ(InterlockedCompareExchange(&v, 8, 3), 3) << "match: answers the comparand";
    EXPECT_EQ(v, 8);
    // Comparand and new value are both 0, so even a match would store what is already there; this
    // makes the call usable as a read.
    EXPECT_EQ(InterlockedCompareExchange(&v, 0, 0), 8) << "the read-only form changes nothing";
    EXPECT_EQ(v, 8);
}

TEST(Interlocked, AcquireReadAndReleaseWrite) {
    LONG v = 0;
    WriteRelease(&v, -12);
    EXPECT_EQ(ReadAcquire(&v), -12);
}

TEST(Interlocked, UnsignedFieldsCastAsADriverCastsThem) {
    ULONG counter = 0xFFFFFFFFu;
    // The signed and unsigned forms of one integer type may alias, so both names reach the same 32
    // bits.
    auto* asLong = reinterpret_cast<volatile LONG*>(&counter);
    InterlockedIncrement(asLong);
    EXPECT_EQ(counter, 0u);
    counter = 0x80000000u;
    EXPECT_EQ(static_cast<ULONG>(InterlockedXor(asLong, 0x10)), 0x80000000u);
    EXPECT_EQ(counter, 0x80000010u);
    EXPECT_EQ(static_cast<ULONG>(ReadAcquire(asLong)), 0x80000010u);
}

TEST_F(KernelWindowsForms, ExceptFrameCatchesAFailedProbeAndReportsItsCode) {
    uint8_t buffer[64] = {};
    plat::SetCurrentProcess(100);
    PMDL mdl = IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);

    NTSTATUS caught = STATUS_SUCCESS;
    bool completed = false;
    __try {
        // The buffer is not yet registered as a range of process 100, so the probe raises and the
        // next line never runs.
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
        completed = true;
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        caught = GetExceptionCode();
    }
    EXPECT_FALSE(completed) << "not user memory of the current process";
    EXPECT_EQ(caught, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(plat::LockedMdlCount(), 0u);

    // The same MDL is probed again, now that the buffer is a writable range of the current
    // process.
    plat::AddUserRange(100, buffer, sizeof buffer, true);
    caught = STATUS_SUCCESS;
    __try {
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
        completed = true;
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        caught = GetExceptionCode();
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(caught, STATUS_SUCCESS) << "the handler does not run when nothing is raised";
    EXPECT_EQ(plat::LockedMdlCount(), 1u);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

TEST_F(KernelWindowsForms, ExceptFrameCatchesAFailedUserMapping) {
    uint8_t buffer[64] = {};
    PMDL mdl = IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    plat::UserMapFailNth(1);
    // Starts non-null so that the null seen below can only come from the handler.
    PVOID mapped = buffer;
    NTSTATUS caught = STATUS_SUCCESS;
    __try {
        mapped = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        mapped = nullptr;
        caught = GetExceptionCode();
    }
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(caught, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(plat::UserMappingCount(), 0u);
    IoFreeMdl(mdl);
}

TEST(RegistryTypes, WindowsNamesAreTheStoreTypes) {
    // Compares addresses, so a second constant with an equal value would not pass.
    EXPECT_EQ(&REG_DWORD, &plat::reg::REG_DWORD);
    EXPECT_EQ(REG_NONE, 0u);
    EXPECT_EQ(REG_SZ, 1u);
    EXPECT_EQ(REG_EXPAND_SZ, 2u);
    EXPECT_EQ(REG_BINARY, 3u);
    EXPECT_EQ(REG_DWORD, 4u);
    EXPECT_EQ(REG_MULTI_SZ, 7u);
}

} // namespace
