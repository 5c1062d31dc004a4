// Video memory: the runtime path and the driver's fallback, release, allocation locks and the CPU buffer
// write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "doubles/surface_doubles.h"
#include "platform/win32/control.h"

namespace {

using orx_test::Doubles;
using orx_test::SurfaceTest;

// Fixture for the allocation tests. The surface helpers come from SurfaceTest; this class adds one
// record and a builder for requests that point at it.
class VidMemTest : public SurfaceTest {
protected:
    // Requests built here share the fixture's record, so a second create overwrites what the first
    // one stored unless the test frees it in between or swaps r.Allocation. CreateInfo stays null
    // through the value initialisation; only the segment kind test supplies one.
    UMD_ALLOCATION_DATA Request(uint32_t segment, uint32_t size, uint32_t alignment) {
        UMD_ALLOCATION_DATA r{};
        r.SegmentKind = segment;
        r.Flags = 0x2002;
        r.Size = size;
        r.Alignment = alignment;
        r.Allocation = &record;
        return r;
    }
    // Filled by CreateVideoMemory and handed back to FreeVideoMemory, which reads from it whether
    // the memory belongs to the runtime, the driver's heap or an installed allocator.
    VIDMEM_ALLOCATION record{};
};

// The empty log shows that the null checks come before any call to the runtime, on both the create
// and the free path.
TEST_F(VidMemTest, MissingRequestOrRecordCallsNothing) {
    EXPECT_EQ(CreateVideoMemory(&hal, nullptr), HAL_NO_MEMORY);
    UMD_ALLOCATION_DATA r = Request(0, 64, 16);
    r.Allocation = nullptr;
    EXPECT_EQ(CreateVideoMemory(&hal, &r), HAL_NO_MEMORY);
    EXPECT_EQ(FreeVideoMemory(&hal, nullptr), HAL_NO_MEMORY);
    EXPECT_TRUE(Doubles().log.empty());
}

TEST_F(VidMemTest, FrontEndAnswers) {
    // The front end answers 0 on success, 3 while the device holds an error (without asking the runtime), and
    // the runtime's own failure otherwise; only 120 leads to the fallback.
    struct Case {
        const char* name;
        // Signed because it is copied into hal.LastError, while the runtime's answers are
        // unsigned. In the second row the runtime would answer 0, so the refusal can only come
        // from the held error.
        int32_t heldError;
        uint32_t runtimeAnswer;
        uint32_t result;
        size_t runtimeCalls;
    };
    const Case cases[] = {{"success", 0, 0, HAL_OK, 1},
                          {"device holds an error (3)", static_cast<int32_t>(0x80004005u), 0, HAL_NOT_AVAILABLE, 0},
                          {"runtime failure", 0, 0x80004005, HAL_NOT_AVAILABLE, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call counts below are per row, so the doubles start afresh each time round.
        orx_test::ResetDoubles();
        hal.LastError = c.heldError;
        Doubles().createAnswer = c.runtimeAnswer;
        UMD_ALLOCATION_DATA r = Request(0, 64, 16);
        EXPECT_EQ(CreateVideoMemory(&hal, &r), c.result);
        EXPECT_EQ(Doubles().Count("pfnAllocateCb"), c.runtimeCalls);
        EXPECT_EQ(HeapBlocks(), 0u) << "the fallback is only for 120";
    }
}

// Runs the heap fallback for each segment kind. Kinds 0 to 4 choose the pool that goes into the
// record and kind 5 is refused. The 0x800 bit in FlagWord3 turns kind 1 from the non-local pool to
// none, but leaves kind 2 as it was.
TEST_F(VidMemTest, FallbackBySegmentKind) {
    struct Case {
        uint32_t segment;
        uint32_t flag3;
        uint32_t result;
        uint32_t pool;
    };
    const Case cases[] = {{0, 0, HAL_OK, SURFACE_POOL_LOCAL},        {1, 0, HAL_OK, SURFACE_POOL_NONLOCAL},
                          {2, 0, HAL_OK, SURFACE_POOL_NONLOCAL},     {3, 0, HAL_OK, SURFACE_POOL_SYSTEM},
                          {4, 0, HAL_OK, SURFACE_POOL_NONE},         {1, 0x800, HAL_OK, SURFACE_POOL_NONE},
                          {2, 0x800, HAL_OK, SURFACE_POOL_NONLOCAL}, {5, 0, HAL_NO_MEMORY, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "segment " << c.segment << " flag3 " << c.flag3);
        hal.LastError = 0; // the front end keeps the runtime's 120 as the device's error
        Doubles().createAnswer = VIDMEM_NOT_IMPLEMENTED;
        SURFACE_CREATE_INFO info{};
        info.FlagWord3 = c.flag3;
        UMD_ALLOCATION_DATA r = Request(c.segment, 100, 64);
        r.CreateInfo = &info;
        // A fresh record for each row, so that the fields checked below cannot be left over from
        // the row before.
        record = VIDMEM_ALLOCATION{};
        ASSERT_EQ(CreateVideoMemory(&hal, &r), c.result);
        if (c.result != HAL_OK) {
            // Nothing taken, and the record still holds the front end's runtime mark, not a block.
            EXPECT_EQ(HeapBlocks(), 0u);
            EXPECT_EQ(record.AddressA, VIDMEM_ADDRESS_RUNTIME);
            continue;
        }
        EXPECT_EQ(record.Pool, c.pool);
        // The fallback asks for size + alignment - 1 bytes: 100 + 64 - 1 = 163. The aligned start
        // can lie up to 63 bytes into the block, and the 100 requested bytes must still fit behind
        // it.
        EXPECT_EQ(record.Size, 163u);
        EXPECT_EQ(r.RoundedSize, 163u);
        EXPECT_EQ(record.SegmentKind, c.segment);
        EXPECT_EQ(record.Alignment, 64u);
        // The request's flags are carried into the record for segment kind 0 only; the other kinds
        // store 0.
        EXPECT_EQ(record.Flags, c.segment == 0 ? 0x2002u : 0u);
        // No runtime handle exists for a heap block. Both addresses in the record hold the raw
        // block, as the heap needs that pointer back on free; the aligned address goes into the
        // request alone.
        EXPECT_EQ(record.hAllocation, 0u);
        EXPECT_EQ(record.AddressA, record.AddressB);
        ASSERT_EQ(HeapBlocks(), 1u);
        const uintptr_t block = record.AddressA;
        EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), reinterpret_cast<void*>(block)));
        EXPECT_GE(plat::win32::HeapBlockSize(GetPrivateHeap(), reinterpret_cast<void*>(block)), 163u);
        EXPECT_EQ(r.AlignedAddress % 64, 0u);
        EXPECT_GE(r.AlignedAddress, block);
        // The tightest case fits exactly: a block at 4097 aligns to 4160, and 4160 + 100 = 4260 =
        // 4097 + 163.
        EXPECT_LE(r.AlignedAddress + 100, block + 163) << "the aligned range lies inside the block";
        EXPECT_EQ(r.CpuAddress, r.AlignedAddress);
        // Freed inside the loop, because the next row again expects exactly one live block.
        EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);
    }
}

TEST_F(VidMemTest, FallbackArithmeticIsChecked) {
    Doubles().createAnswer = VIDMEM_NOT_IMPLEMENTED;
    // The device keeps the runtime's 120 as its error after each create. Without the reset the
    // next create would stop at the held error and never reach the fallback.
    const auto create = [this](UMD_ALLOCATION_DATA* request) {
        hal.LastError = 0;
        return CreateVideoMemory(&hal, request);
    };
    // Alignment 0 counts as 1: the CPU address is the block itself.
    UMD_ALLOCATION_DATA r = Request(3, 48, 0);
    ASSERT_EQ(create(&r), HAL_OK);
    EXPECT_EQ(r.RoundedSize, 48u);
    EXPECT_NE(r.CpuAddress, 0u);
    EXPECT_EQ(r.CpuAddress, record.AddressA);
    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);

    // A size + alignment - 1 that wraps is refused before anything is taken.
    r = Request(0, 0xFFFFFFF0, 0x100);
    // 0xFFFFFFF0 + 0x100 - 1 is 0x1000000EF, which in 32 bits would become 0xEF: a tiny block for
    // a request of almost 4 GB.
    EXPECT_EQ(create(&r), HAL_NO_MEMORY);
    EXPECT_EQ(HeapBlocks(), 0u);

    // An alignment that is not a power of two still lands inside the block.
    r = Request(0, 10, 24);
    // The block has 10 + 24 - 1 = 33 bytes. Rounding with a bit mask of alignment - 1 works only
    // for powers of two, so the remainder by 24 is what tells a correct rounding apart here.
    ASSERT_EQ(create(&r), HAL_OK);
    EXPECT_EQ(r.AlignedAddress % 24, 0u);
    EXPECT_LE(r.AlignedAddress + 10, record.AddressA + record.Size);
    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);

    // A failed block.
    plat::win32::HeapFailNth(1);
    r = Request(0, 64, 16);
    EXPECT_EQ(create(&r), HAL_NOT_AVAILABLE);
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(VidMemTest, FreeingAFallbackRecordReturnsItsBlockOnly) {
    Doubles().createAnswer = VIDMEM_NOT_IMPLEMENTED;
    UMD_ALLOCATION_DATA r = Request(1, 4096, 4096);
    ASSERT_EQ(CreateVideoMemory(&hal, &r), HAL_OK);
    ASSERT_EQ(HeapBlocks(), 1u);
    // The create has already logged its call to the runtime; clearing the log leaves only what the
    // free does.
    Doubles().log.clear();
    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);
    EXPECT_EQ(HeapBlocks(), 0u);
    const VIDMEM_ALLOCATION zero{};
    // Comparing the bytes covers the whole record. With its address gone, a second free of the
    // same record cannot give the block back to the heap twice.
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    EXPECT_TRUE(Doubles().log.empty()) << "no runtime call for a block of our own";
}

TEST_F(VidMemTest, FreeingARuntimeRecord) {
    // This mark in place of an address is what sends the free to the runtime, which is then given
    // hAllocation.
    record.AddressA = VIDMEM_ADDRESS_RUNTIME;
    record.AddressB = VIDMEM_ADDRESS_RUNTIME;
    record.hAllocation = 7;
    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);
    EXPECT_EQ(Doubles().deallocated, std::vector<uint32_t>{7});

    // The same record is used again: the runtime path did not clear its handle, so the second free
    // reaches the runtime as well. A failed free must also keep the handle, or the allocation
    // could no longer be released.
    Doubles().destroyAnswer = 0x80004005;
    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_NOT_AVAILABLE);
    EXPECT_EQ(record.hAllocation, 7u);
    EXPECT_EQ(Doubles().Count("pfnDeallocateCb"), 2u);

    // A cleared record goes to the front end, which has nothing to free.
    hal.LastError = 0;
    VIDMEM_ALLOCATION cleared{};
    EXPECT_EQ(FreeVideoMemory(&hal, &cleared), HAL_OK);
    EXPECT_EQ(Doubles().Count("pfnDeallocateCb"), 2u);
}

TEST_F(VidMemTest, RuntimeAllocationRoundTrip) {
    // A runtime allocation is recognised as one by its record and goes back through the runtime.
    UMD_ALLOCATION_DATA r = Request(0, 4096, 256);
    ASSERT_EQ(CreateVideoMemory(&hal, &r), HAL_OK);
    EXPECT_EQ(record.AddressA, VIDMEM_ADDRESS_RUNTIME);
    // The handle the runtime double gives out, stored by the create and expected back by the free
    // below.
    EXPECT_EQ(record.hAllocation, 0x300u);
    EXPECT_EQ(HeapBlocks(), 0u);
    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);
    EXPECT_EQ(Doubles().deallocated, std::vector<uint32_t>{0x300});
}

// ---- the installed allocator pair of the fallback path
namespace installed_allocator {
// What the installed functions saw, and the answer the next allocation is to give.
struct Calls {
    int allocations = 0;
    int frees = 0;
    uint32_t allocateAnswer = HAL_OK;
    VIDMEM_ALLOCATION* freed = nullptr;
};
// Shared by the tests through a global, since the callbacks receive only the context and the
// request or record. SetUp resets it before each test.
Calls g_calls;
// Counts the call even when it refuses, and on a refusal leaves the record as it found it.
uint32_t Allocate(HAL_CONTEXT*, UMD_ALLOCATION_DATA* request) {
    ++g_calls.allocations;
    if (g_calls.allocateAnswer == HAL_OK) {
        request->Allocation->AddressA = 0x10000; // memory the installer owns
        request->Allocation->AddressB = 0x10000;
        request->Allocation->Pool = SURFACE_POOL_LOCAL;
    }
    return g_calls.allocateAnswer;
}
// Notes which record came in but does not change it, so any clearing seen afterwards was done by
// FreeVideoMemory.
uint32_t Free(HAL_CONTEXT*, VIDMEM_ALLOCATION* record) {
    ++g_calls.frees;
    g_calls.freed = record;
    return HAL_OK;
}
// Serves only as the free half of a pair that lacks its allocate half; it counts nothing because
// it is not expected to run.
uint32_t FreeOther(HAL_CONTEXT*, VIDMEM_ALLOCATION*) {
    return HAL_OK;
}
} // namespace installed_allocator

// Fixture for the fallback with an installed allocator pair. The runtime answers 120 throughout,
// so creates get past the front end as long as the device holds no error.
class InstalledAllocatorTest : public VidMemTest {
protected:
    void SetUp() override {
        VidMemTest::SetUp();
        installed_allocator::g_calls = {};
        Doubles().createAnswer = VIDMEM_NOT_IMPLEMENTED;
    }
    void TearDown() override {
        // The pair is installed without reference to a context, so it would outlive the test and
        // answer the fallback of later ones. Two null pointers are the accepted way to uninstall
        // it.
        SetVidMemCallbacks(nullptr, nullptr);
        VidMemTest::TearDown();
    }
};

TEST_F(InstalledAllocatorTest, AllocateAnswersInPlaceOfTheHeapAndItsRecordsGoBackToIt) {
    using namespace installed_allocator;
    ASSERT_EQ(SetVidMemCallbacks(Allocate, Free), HAL_OK);
    UMD_ALLOCATION_DATA r = Request(0, 4096, 256);
    hal.LastError = 0; // the runtime's refusal stays the device's error
    ASSERT_EQ(CreateVideoMemory(&hal, &r), HAL_OK);
    EXPECT_EQ(g_calls.allocations, 1);
    EXPECT_EQ(HeapBlocks(), 0u) << "no heap block when the installed allocator answers";
    EXPECT_EQ(record.AddressA, 0x10000u);

    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);
    EXPECT_EQ(g_calls.frees, 1);
    EXPECT_EQ(g_calls.freed, &record);
    const VIDMEM_ALLOCATION zero{};
    // The installed free left the record alone, so the zeros show that FreeVideoMemory clears it
    // after the callback has answered.
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
}

TEST_F(InstalledAllocatorTest, RefusalsArePassedOnAndHeapRecordsStayTheHeaps) {
    using namespace installed_allocator;
    // A heap record made before the installation goes back to the heap, not to the installed free.
    UMD_ALLOCATION_DATA heap = Request(0, 64, 16);
    // A record of its own, because the second request below uses the fixture's record and would
    // overwrite the heap block's address.
    VIDMEM_ALLOCATION heapRecord{};
    heap.Allocation = &heapRecord;
    ASSERT_EQ(CreateVideoMemory(&hal, &heap), HAL_OK);
    ASSERT_EQ(HeapBlocks(), 1u);

    ASSERT_EQ(SetVidMemCallbacks(Allocate, Free), HAL_OK);
    g_calls.allocateAnswer = HAL_NO_MEMORY;
    UMD_ALLOCATION_DATA r = Request(0, 64, 16);
    hal.LastError = 0;
    EXPECT_EQ(CreateVideoMemory(&hal, &r), HAL_NO_MEMORY);
    EXPECT_EQ(HeapBlocks(), 1u) << "a refusal of the installed allocator does not fall back to the heap";

    // The record decides where the memory goes, not the pair installed at the time of the free.
    EXPECT_EQ(FreeVideoMemory(&hal, &heapRecord), HAL_OK);
    EXPECT_EQ(HeapBlocks(), 0u);
    EXPECT_EQ(g_calls.frees, 0);
}

TEST_F(InstalledAllocatorTest, HalfPairsAreRefusedAndUninstalledFreesKeepTheRecord) {
    using namespace installed_allocator;
    // Either half alone is refused. With only an allocate function the memory could not be given
    // back, and with only a free function there would be nothing for it to release.
    EXPECT_EQ(SetVidMemCallbacks(Allocate, nullptr), HAL_NOTHING_TO_DO);
    EXPECT_EQ(SetVidMemCallbacks(nullptr, FreeOther), HAL_NOTHING_TO_DO);
    UMD_ALLOCATION_DATA r = Request(0, 64, 16);
    hal.LastError = 0; // the runtime's refusal stays the device's error
    ASSERT_EQ(CreateVideoMemory(&hal, &r), HAL_OK);
    EXPECT_EQ(g_calls.allocations, 0) << "a refused half pair installs nothing";
    ASSERT_EQ(FreeVideoMemory(&hal, &record), HAL_OK);

    ASSERT_EQ(SetVidMemCallbacks(Allocate, Free), HAL_OK);
    hal.LastError = 0; // the runtime's refusal stays the device's error
    ASSERT_EQ(CreateVideoMemory(&hal, &r), HAL_OK);
    // Uninstalled while one of its records is still live. The free then has nobody to call, so it
    // must fail and keep the address instead of trying the heap with 0x10000.
    ASSERT_EQ(SetVidMemCallbacks(nullptr, nullptr), HAL_OK);
    EXPECT_EQ(FreeVideoMemory(&hal, &record), HAL_FAILED);
    EXPECT_EQ(record.AddressA, 0x10000u) << "the record stays for the allocator that owns it";
    EXPECT_EQ(HeapBlocks(), 0u) << "installer memory is never handed to the heap";
}

// ---- allocation locks
class LockTest : public SurfaceTest {
protected:
    // Despite the name the surface is not locked yet: it only has what a lock needs, a handle and
    // a lockable pool. Its lock count is still 0.
    HAL_SURFACE* Locked(uint32_t handle = 0x40) {
        HAL_SURFACE* s = NewSurface();
        s->AllocationHandle = handle;
        s->Pool = SURFACE_POOL_LOCAL;
        return s;
    }
    // Stands for the allocation's memory: tests give it to the double as the address a lock
    // returns, or preset it as a surface's CPU address.
    uint8_t memory[256] = {};
};

// Goes through all 16 combinations. Either bit of 0x3000 suppresses the command buffer kickoff,
// and the 0x10000 bit is added only for a tiled surface on a shared context, so flags 0x10 reach
// the runtime as 0x10010 there.
TEST_F(LockTest, KickoffAndFlagsByLockFlagsDeviceKindAndTiling) {
    for (uint32_t flags : {0u, 0x10u, 0x1000u, 0x2000u}) {
        for (uint32_t kind : {HAL_CONTEXT_KIND_DEVICE, HAL_CONTEXT_KIND_SHARED}) {
            for (bool tiled : {false, true}) {
                SCOPED_TRACE(testing::Message() << "flags " << flags << " kind " << kind << " tiled " << tiled);
                orx_test::ResetDoubles();
                hal.Kind = kind;
                HAL_SURFACE* s = Locked();
                s->KindFlags = tiled ? SURFACE_KIND_TILED : 0;
                ASSERT_EQ(LockSurfaceAllocation(&hal, s, flags), HAL_OK);
                const bool kickoff = (flags & 0x3000) == 0;
                const uint32_t passed = flags | (kind == HAL_CONTEXT_KIND_SHARED && tiled ? 0x10000u : 0u);
                const std::vector<std::string> expected =
                    kickoff ? std::vector<std::string>{"CmdBufKickoff", "LH_LockAllocation"}
                            : std::vector<std::string>{"LH_LockAllocation"};
                // The log is compared in order: the kickoff has to come before the lock, not
                // merely happen.
                EXPECT_EQ(Doubles().log, expected);
                EXPECT_EQ(Doubles().lockFlags, std::vector<uint32_t>{passed});
                EXPECT_EQ(s->AllocationLockCount, 1u);
            }
        }
    }
}

// On a shared context the pool decides whether the runtime is asked. System, driver system and 0
// only count the lock and keep the CPU address they already had; local, non-local and 0x80 go to
// the runtime.
TEST_F(LockTest, KindEightNeedsALockablePool) {
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    for (uint32_t pool : {SURFACE_POOL_SYSTEM, SURFACE_POOL_DRIVER_SYSTEM, 0u}) {
        HAL_SURFACE* s = Locked();
        s->Pool = pool;
        s->CpuAddress = memory;
        EXPECT_EQ(LockSurfaceAllocation(&hal, s, 0), HAL_OK);
        EXPECT_EQ(s->AllocationLockCount, 1u);
        EXPECT_EQ(s->CpuAddress, memory);
        EXPECT_EQ(UnlockSurfaceAllocation(&hal, s), HAL_OK);
        EXPECT_EQ(s->CpuAddress, memory);
    }
    for (uint32_t pool : {SURFACE_POOL_LOCAL, SURFACE_POOL_NONLOCAL, 0x80u}) {
        HAL_SURFACE* s = Locked();
        s->Pool = pool;
        EXPECT_EQ(LockSurfaceAllocation(&hal, s, 0x2000), HAL_OK);
        EXPECT_EQ(UnlockSurfaceAllocation(&hal, s), HAL_OK);
    }
    // Counted over both loops, so the three calls are those of the second loop and the first one
    // made none.
    EXPECT_EQ(Doubles().Count("LH_LockAllocation"), 3u);
    EXPECT_EQ(Doubles().Count("LH_UnlockAllocation"), 3u);
}

// Only the change from 0 to 1 locks and only the change from 1 to 0 unlocks. The inner pair moves
// the count and leaves the address usable for the outer holder.
TEST_F(LockTest, NestedLocksCountAndTheOuterUnlockUnlocks) {
    HAL_SURFACE* s = Locked();
    s->LevelOffset = 32;
    Doubles().lockAddress = memory;
    ASSERT_EQ(LockSurfaceAllocation(&hal, s, 0x1000), HAL_OK);
    EXPECT_EQ(s->CpuAddress, memory + 32) << "the level offset is added";
    ASSERT_EQ(LockSurfaceAllocation(&hal, s, 0x1000), HAL_OK);
    EXPECT_EQ(s->AllocationLockCount, 2u);
    EXPECT_EQ(Doubles().Count("LH_LockAllocation"), 1u);

    EXPECT_EQ(UnlockSurfaceAllocation(&hal, s), HAL_OK);
    EXPECT_EQ(Doubles().Count("LH_UnlockAllocation"), 0u);
    EXPECT_EQ(s->CpuAddress, memory + 32);
    EXPECT_EQ(UnlockSurfaceAllocation(&hal, s), HAL_OK);
    EXPECT_EQ(Doubles().unlockHandles, std::vector<uint32_t>{0x40});
    EXPECT_EQ(s->CpuAddress, nullptr);
    EXPECT_EQ(s->AllocationLockCount, 0u);

    // One unlock too many is answered with success and does nothing. The count has to stay at 0,
    // since a wrapped count would make the next lock look nested and skip the runtime.
    EXPECT_EQ(UnlockSurfaceAllocation(&hal, s), HAL_OK);
    EXPECT_EQ(s->AllocationLockCount, 0u);
    EXPECT_EQ(Doubles().Count("LH_UnlockAllocation"), 1u);
}

// The runtime may answer a lock with another handle. The surface must take it over, or the unlock
// would name 0x40 while 0x41 is the one locked. Attribute 56 reads the handle back.
TEST_F(LockTest, RenamedHandleIsKeptForTheUnlock) {
    HAL_SURFACE* s = Locked(0x40);
    Doubles().renameTo = 0x41;
    ASSERT_EQ(LockSurfaceAllocation(&hal, s, 0x2000), HAL_OK);
    EXPECT_EQ(Doubles().lockHandles, std::vector<uint32_t>{0x40});
    EXPECT_EQ(GetSurfaceAttribute(s, 56), 0x41u);
    UnlockSurfaceAllocation(&hal, s);
    EXPECT_EQ(Doubles().unlockHandles, std::vector<uint32_t>{0x41});
}

// Handle 0 means there is nothing to lock at the runtime. The CPU address was not set by a lock,
// so the unlock must not clear it.
TEST_F(LockTest, SurfaceWithoutAHandleOnlyCounts) {
    HAL_SURFACE* s = Locked(0);
    s->CpuAddress = memory;
    EXPECT_EQ(LockSurfaceAllocation(&hal, s, 0), HAL_OK);
    EXPECT_EQ(UnlockSurfaceAllocation(&hal, s), HAL_OK);
    EXPECT_TRUE(Doubles().log.empty());
    EXPECT_EQ(s->CpuAddress, memory);
    EXPECT_EQ(LockSurfaceAllocation(&hal, nullptr, 0), HAL_NOTHING_TO_DO);
    EXPECT_EQ(UnlockSurfaceAllocation(&hal, nullptr), HAL_NOTHING_TO_DO);
}

TEST_F(LockTest, FailedLockLeavesTheCountSoTheNextLockAsksAgain) {
    HAL_SURFACE* s = Locked();
    s->CpuAddress = memory;
    Doubles().lockAnswer = 0x8007000E;
    EXPECT_EQ(LockSurfaceAllocation(&hal, s, 0x2000), HAL_NO_MEMORY);
    // The address from before is dropped on failure, so that a caller who ignores the answer does
    // not write through a stale pointer.
    EXPECT_EQ(s->CpuAddress, nullptr);
    EXPECT_EQ(hal.LastError, static_cast<int32_t>(0x8007000Eu));
    EXPECT_EQ(s->AllocationLockCount, 0u);

    Doubles().lockAnswer = 0;
    Doubles().lockAddress = memory;
    // The device still holds the error from the failed lock, yet the runtime is asked again:
    // unlike an allocation, a lock does not stop at a held error.
    EXPECT_EQ(LockSurfaceAllocation(&hal, s, 0x2000), HAL_OK);
    EXPECT_EQ(Doubles().Count("LH_LockAllocation"), 2u);
    EXPECT_EQ(s->CpuAddress, memory);
}

// Count and address are reset even though the runtime refused. If the count stayed at 1, the next
// lock would count as nested and never ask for a new address.
TEST_F(LockTest, FailedUnlockStillDropsTheCount) {
    HAL_SURFACE* s = Locked();
    Doubles().lockAddress = memory;
    ASSERT_EQ(LockSurfaceAllocation(&hal, s, 0x2000), HAL_OK);
    Doubles().unlockAnswer = 0x80004005;
    EXPECT_EQ(UnlockSurfaceAllocation(&hal, s), HAL_NO_MEMORY);
    EXPECT_EQ(s->AllocationLockCount, 0u);
    EXPECT_EQ(s->CpuAddress, nullptr);
}

TEST_F(LockTest, MapIsAReadOnlyLock) {
    HAL_SURFACE* s = Locked();
    Doubles().lockAddress = memory;
    void* address = nullptr;
    EXPECT_EQ(MapAllocation(&hal, s, &address), HAL_OK);
    EXPECT_EQ(address, memory);
    EXPECT_EQ(Doubles().lockFlags, std::vector<uint32_t>{SURFACE_LOCK_READ_ONLY});
    EXPECT_EQ(UnmapAllocation(&hal, s), HAL_OK);
    EXPECT_EQ(s->AllocationLockCount, 0u);
    // The address still holds the result of the first map, so the null below shows that a refused
    // map overwrites the caller's pointer.
    EXPECT_EQ(MapAllocation(&hal, nullptr, &address), HAL_NOTHING_TO_DO);
    EXPECT_EQ(address, nullptr);
}

// ---- the CPU buffer write
class SyncTest : public LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        target = Locked(0x50);
        target->Size = sizeof memory;
        Doubles().lockAddress = memory;
        // The source is all 0xAB and the target memory starts as zeros, so counting 0xAB bytes
        // gives the number of bytes the CPU copy wrote.
        std::fill(std::begin(data), std::end(data), 0xAB);
    }
    // The initialiser follows the member order of the request, with the flags pointer between
    // offset and count. The flags are passed by pointer and may be null. At most 64 bytes can be
    // copied, the size of data.
    SURFACE_SYNC_REQUEST Request(uint32_t offset, uint32_t count, uint32_t* flags, HAL_SURFACE* second = nullptr) {
        return {data, target, second, offset, flags, count};
    }
    HAL_SURFACE* target = nullptr;
    uint8_t data[64];
};

// Either flag, 0x100 or 0x40, sends the write to the engine. On its answer 0 the surface is
// neither locked nor written by the CPU.
TEST_F(SyncTest, EngineWriteAnsweringZeroEndsTheCall) {
    for (uint32_t flag : {0x100u, 0x40u}) {
        orx_test::ResetDoubles();
        uint32_t flags = flag;
        SURFACE_SYNC_REQUEST r = Request(8, 16, &flags);
        EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), HAL_OK);
        ASSERT_EQ(Doubles().writeRequests.size(), 1u);
        EXPECT_EQ(Doubles().writeRequests[0].Destination, target);
        EXPECT_EQ(Doubles().writeRequests[0].DestinationOffset, 8u);
        EXPECT_EQ(Doubles().writeRequests[0].Size, 16u);
        EXPECT_EQ(Doubles().Count("LH_LockAllocation"), 0u);
        EXPECT_EQ(std::count(std::begin(memory), std::end(memory), 0xAB), 0);
    }
}

TEST_F(SyncTest, EngineRefusalsFallBackToTheCpuCopy) {
    for (uint32_t answer : {2u, 5u}) {
        SCOPED_TRACE(answer);
        orx_test::ResetDoubles();
        // The reset also drops the address set up for locks, so it is given again before a CPU
        // copy is expected.
        Doubles().lockAddress = memory;
        Doubles().writeAnswer = answer;
        std::fill(std::begin(memory), std::end(memory), 0);
        uint32_t flags = 0x100;
        HAL_SURFACE* second = Locked(0x60);
        second->AllocationLockCount = 1; // already locked by its user: stays so
        SURFACE_SYNC_REQUEST r = Request(8, 16, &flags, second);
        // The engine's answer is returned although the CPU copy went through, so a nonzero result
        // here does not mean that the bytes are missing.
        EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), answer);
        EXPECT_EQ(std::count(std::begin(memory), std::end(memory), 0xAB), 16);
        EXPECT_EQ(memory[8], 0xAB);
        // The range covers bytes 8 to 23, as 8 + 16 = 24, so this is the first byte that must stay
        // untouched.
        EXPECT_EQ(memory[24], 0);
        EXPECT_EQ(target->AllocationLockCount, 0u);
        EXPECT_EQ(second->AllocationLockCount, 1u);
        // The second surface went from count 1 to 2 and back without a runtime lock, which leaves
        // the target's write-only lock as the single entry.
        EXPECT_EQ(Doubles().lockFlags, std::vector<uint32_t>{SURFACE_LOCK_WRITE_ONLY}) << "the second only counted";
    }
}

TEST_F(SyncTest, OtherFlagsCopyWithoutTheEngine) {
    // Null flags and flags without an engine bit take the same path. The value is allocated so
    // that both can stand in one list of pointers; deleting the null one does nothing.
    for (uint32_t* flags : {static_cast<uint32_t*>(nullptr), new uint32_t(0x2000)}) {
        orx_test::ResetDoubles();
        Doubles().lockAddress = memory;
        SURFACE_SYNC_REQUEST r = Request(0, 64, flags);
        // A copy made without trying the engine answers 2, not HAL_OK.
        EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), 2u);
        EXPECT_TRUE(Doubles().writeRequests.empty());
        EXPECT_EQ(std::count(std::begin(memory), std::end(memory), 0xAB), 64);
        EXPECT_EQ(Doubles().Count("LH_UnlockAllocation"), 1u);
        delete flags;
        std::fill(std::begin(memory), std::end(memory), 0);
    }
}

TEST_F(SyncTest, RangesOutsideTheTargetAreRefused) {
    struct Case {
        uint32_t offset, count;
    };
    // In order: 241 + 16 = 257, one byte past the 256; a sum that wraps to 0x10 in 32 bits and
    // would look valid; a count far too large without wrapping; and an empty range that starts
    // beyond the end.
    const Case cases[] = {{sizeof memory - 15, 16}, {0xFFFFFFF0, 0x20}, {0, 0xFFFFFFFF}, {sizeof memory + 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.count);
        uint32_t flags = 0x100;
        SURFACE_SYNC_REQUEST r = Request(c.offset, c.count, &flags);
        EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), HAL_NOTHING_TO_DO);
    }
    // The range is checked before the engine or a lock is tried, so a refused request leaves no
    // trace.
    EXPECT_TRUE(Doubles().log.empty());
    EXPECT_EQ(std::count(std::begin(memory), std::end(memory), 0), static_cast<long>(sizeof memory));
    // The last byte itself is inside.
    SURFACE_SYNC_REQUEST r = Request(sizeof memory - 16, 16, nullptr);
    EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), 2u);
    EXPECT_EQ(memory[sizeof memory - 1], 0xAB);
}

// The second surface is locked before the target. When the target's lock fails, the one already
// taken must be undone, or its count would stay at 1 for good. Nothing is copied.
TEST_F(SyncTest, FailedTargetLockReleasesTheSecondSurface) {
    HAL_SURFACE* second = Locked(0x60);
    Doubles().failHandle = 0x50; // the target's lock fails, the second surface's succeeds
    SURFACE_SYNC_REQUEST r = Request(0, 4, nullptr, second);
    EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), HAL_NO_MEMORY);
    EXPECT_EQ(Doubles().lockHandles, (std::vector<uint32_t>{0x60, 0x50}));
    EXPECT_EQ(Doubles().unlockHandles, std::vector<uint32_t>{0x60});
    EXPECT_EQ(second->AllocationLockCount, 0u);
    EXPECT_EQ(target->AllocationLockCount, 0u);
    EXPECT_EQ(memory[0], 0);
}

TEST_F(SyncTest, TwoGpusGetTheBytesInEachViewAndTheMaskComesBack) {
    WithGpus(2, 512);
    CONTEXT_3D* context = With3D();
    // Only the second GPU is selected, so the mask differs from the all-GPU mask 3 and a missing
    // restore would show.
    context->gpuMask = 2;
    // The target's place within each GPU's view: with the request's offset of 4 the first byte
    // lands at 0x44.
    target->AlignedAddress = 0x40;

    // The engine writes under the all-GPU mask, and the context's own mask is back afterwards.
    uint32_t flags = 0x40;
    SURFACE_SYNC_REQUEST r = Request(4, 8, &flags);
    EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), HAL_OK);
    // The double notes the mask in force during the call, which cannot be seen from the context
    // afterwards.
    EXPECT_EQ(Doubles().gpuMasks, std::vector<uint32_t>{3});
    EXPECT_EQ(context->gpuMask, 2u);

    // The CPU copy: the bytes land in both GPUs' views of the target.
    orx_test::ResetDoubles();
    Doubles().lockAddress = memory;
    Doubles().writeAnswer = 2;
    EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), 2u);
    EXPECT_EQ(Doubles().gpuMasks, (std::vector<uint32_t>{3, 2})) << "the engine under all GPUs, the lock not";
    EXPECT_EQ(context->gpuMask, 2u);
    for (uint32_t gpu = 0; gpu < 2; ++gpu) {
        const std::vector<uint8_t>& view = GpuView(gpu);
        // Exactly the 8 requested bytes in each view, so neither GPU is skipped and nothing is
        // written twice at another place.
        EXPECT_EQ(std::count(view.begin(), view.end(), 0xAB), 8) << gpu;
        EXPECT_EQ(view[0x40 + 4], 0xAB) << gpu;
    }
    EXPECT_EQ(target->AllocationLockCount, 0u);

    // A non-local target is written once through its CPU address.
    orx_test::ResetDoubles();
    Doubles().lockAddress = memory;
    Doubles().writeAnswer = 2;
    target->Pool = SURFACE_POOL_NONLOCAL;
    EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), 2u);
    EXPECT_EQ(memory[4], 0xAB);
}

// With a single GPU there is no wider mask to switch to: the engine sees the context's own mask,
// and it is unchanged afterwards.
TEST_F(SyncTest, OneGpuLeavesTheMaskAlone) {
    CONTEXT_3D* context = With3D();
    context->gpuMask = 1;
    uint32_t flags = 0x40;
    SURFACE_SYNC_REQUEST r = Request(0, 4, &flags);
    EXPECT_EQ(HalSyncSurfaceForCpu(&hal, &r), HAL_OK);
    EXPECT_EQ(Doubles().gpuMasks, std::vector<uint32_t>{1});
    EXPECT_EQ(context->gpuMask, 1u);
}

// AddressB is rounded up to 16 bytes, and the CPU address moves by the same distance from
// AddressA. Here 0x2003 becomes 0x2010, a step of 0xD, so the CPU address is 0x1000 + 0xD =
// 0x100D. The allocation address keeps the unrounded 0x1000.
TEST(VidMemRecord, ApplyAllocationRecord) {
    HAL_SURFACE s{};
    VIDMEM_ALLOCATION record{};
    record.AddressA = 0x1000;
    record.AddressB = 0x2003;
    record.Pool = SURFACE_POOL_NONLOCAL;
    ApplyAllocationRecord(&s, &record);
    EXPECT_EQ(s.AllocationAddress, 0x1000u);
    EXPECT_EQ(s.AlignedAddress, 0x2010u);
    EXPECT_EQ(s.CpuAddress, reinterpret_cast<void*>(uintptr_t{0x100D}));
    EXPECT_EQ(s.Pool, SURFACE_POOL_NONLOCAL);
}

TEST(VidMemHooks, Answers) {
    // A pointer that is not null and never followed, so the check can tell a hook that writes null
    // from one that leaves the field alone.
    VIDMEM_HOOK_RECORD* field = reinterpret_cast<VIDMEM_HOOK_RECORD*>(uintptr_t{1});
    EXPECT_EQ(VidMemInitHook(nullptr, &field), HAL_OK);
    EXPECT_EQ(field, nullptr);
    field = reinterpret_cast<VIDMEM_HOOK_RECORD*>(uintptr_t{1});
    EXPECT_EQ(VidMemTermHook(nullptr, &field), HAL_OK);
    EXPECT_EQ(field, nullptr);
    uint32_t out = 0;
    EXPECT_EQ(VidMemQueryHook(nullptr, &out), HAL_OK);
    EXPECT_EQ(out, 1u);
    // These three answer failure even to null arguments, while the init, term and query hooks
    // above succeed without a context.
    EXPECT_EQ(VidMemHook3(nullptr, nullptr), HAL_FAILED);
    EXPECT_EQ(VidMemHook4(nullptr, nullptr), HAL_FAILED);
    EXPECT_EQ(VidMemHook5(nullptr, nullptr), HAL_FAILED);
}

} // namespace
