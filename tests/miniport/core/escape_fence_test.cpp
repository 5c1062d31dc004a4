// The fence escape: the shared counter, fence slots and the fence page's mappings into processes.
#include "escape_fixture.h"
#include "platform/kernel/guarded.h"

namespace {

using orx_test::kEscapeCaller;
using orx_test::kOtherCaller;

// Sends fence escapes as user processes and checks what they do to the adapter: a counter shared
// by the processes, a page of 1024 fence slots of 16 bytes, and the mappings of that page into
// processes. Requests go through Fence, which folds a failure into ~0, or through Send where the
// raw record matters. The tests then read the page and the slot map through View() and compare the
// platform's counts of live mappings, MDLs and exit routines. Slots and mappings belong to the
// calling process, so the later tests end processes or stop an adapter and check what is given
// back.
class FenceEscapeTest : public orx_test::EscapeRig {
protected:
    // Slots are 16 bytes apart and hold four dwords, so slot 5, dword 3 is read at byte 5 * 16 + 3
    // * 4 = 92. Callers keep to slots 0 to 1023 and dwords 0 to 3, which stays inside the 0x4000
    // bytes of the page.
    uint32_t FenceWord(ULONG slot, ULONG dword) {
        uint32_t v;
        std::memcpy(&v, static_cast<uint8_t*>(View()->FencePageVirtual) + slot * 16 + dword * 4, 4);
        return v;
    }
    // Returns a copy, so that a test can hold the map from before a request against the map after
    // it. The cast is needed because View() is not a const method.
    std::vector<ULONG> Map() const {
        auto* v = const_cast<FenceEscapeTest*>(this)->View();
        return std::vector<ULONG>(v->FenceSlotMap, v->FenceSlotMap + 1024);
    }
};

TEST_F(FenceEscapeTest, SharedCounter) {
    struct Step {
        uint32_t operation;
        uint32_t counterAfter;
    } steps[] = {{FENCE_COUNTER_INCREMENT, 1}, {FENCE_COUNTER_INCREMENT, 2},
                 {FENCE_COUNTER_DECREMENT, 1}, {7, 1} /* unknown: nothing */,
                 {FENCE_COUNTER_DECREMENT, 0}, {FENCE_COUNTER_DECREMENT, 0} /* never below 0 */,
                 {FENCE_COUNTER_INCREMENT, 1}};
    EXPECT_EQ(Fence(FENCE_ESCAPE_COUNTER, FENCE_COUNTER_READ), 0u);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.operation);
        // 0x5555 is a marker that differs from the counter values in the table, so a stray write
        // to Result would show.
        ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_COUNTER, s.operation, 0, 0x5555};
        EXPECT_EQ(Send(r), STATUS_SUCCESS);
        EXPECT_EQ(r.Result, 0x5555u) << "only a read writes the result";
        // The step was sent by one process and the read comes from the other, so a counter kept
        // per process would still read 0 after the first increment.
        EXPECT_EQ(Fence(FENCE_ESCAPE_COUNTER, FENCE_COUNTER_READ, 0, kOtherCaller), s.counterAfter)
            << "one counter for every process";
    }
}

TEST_F(FenceEscapeTest, OtherCodesAndOperationsAreRefused) {
    // Naming std::pair in the first entry fixes the element type of the list; the bare braces
    // after it convert to that type.
    for (auto [code, operation] : {std::pair{2u, 3u}, {2u, 0xFFFFFFFFu}, {3u, 0u}, {0u, 0u}}) {
        NTSTATUS status = STATUS_SUCCESS;
        Fence(code, operation, 0, kEscapeCaller, &status);
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER) << code << " " << operation;
    }
}

TEST_F(FenceEscapeTest, SlotsAreHandedOutLowestFirstZeroedUntilNoneIsLeft) {
    // A non-zero fill makes the zeroing of a slot visible, and shows which neighbours were left
    // alone.
    std::memset(View()->FencePageVirtual, 0xAB, 0x4000);
    // Slots 2 to 1023 give 1022 allocations, each expected to return the lowest index still free.
    for (ULONG expected = 2; expected < 1024; ++expected) {
        ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), expected);
        for (ULONG d = 0; d < 4; ++d)
            ASSERT_EQ(FenceWord(expected, d), 0u);
        // Looks at the first dword of the following slot, which must still hold the fill. Slot
        // 1023 has no follower, so the last pass reads slot 1023 itself and expects 0, which keeps
        // the read inside the page.
        ASSERT_EQ(FenceWord(expected + (expected < 1023 ? 1 : 0), 0), expected < 1023 ? 0xABABABABu : 0u)
            << "only the slot handed out is zeroed";
    }
    // Built by hand instead of through Fence, because the status and the untouched Result marker
    // 0x77 are both checked.
    ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, 0x77};
    EXPECT_EQ(Send(r), STATUS_UNSUCCESSFUL) << "the 1023rd allocation";
    EXPECT_EQ(r.Result, 0x77u);
    EXPECT_EQ(FenceWord(0, 3), 0xABABABABu) << "slots 0 and 1 are never handed out";
    EXPECT_EQ(FenceWord(1, 3), 0xABABABABu);
}

TEST_F(FenceEscapeTest, AFreedSlotIsTheNextOneHandedOut) {
    for (ULONG i = 2; i <= 9; ++i)
        ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), i);
    // Plays the part of fences written while the slot was in use: slot 5 covers bytes 80 to 95 of
    // the page.
    std::memset(static_cast<uint8_t*>(View()->FencePageVirtual) + 5 * 16, 0xEE, 16);
    // Fence starts Result at 0 and returns ~0 on failure, so 0 here means that the free succeeded.
    EXPECT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, 5), 0u);
    EXPECT_EQ(FenceWord(5, 3), 0xEEEEEEEEu) << "a free does not touch the page";
    EXPECT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 5u);
    for (ULONG d = 0; d < 4; ++d)
        EXPECT_EQ(FenceWord(5, d), 0u);
    // Slots 2 to 9 are held again once 5 is reused, so the search goes on to 10.
    EXPECT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 10u);
}

TEST_F(FenceEscapeTest, FreesOfSlotsTheCallerDoesNotHoldAreRefused) {
    ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 2u);
    ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, kOtherCaller), 3u);
    ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 4u);
    // Slot 4 has been held and given back, which makes it a different case from slot 500, which
    // was never handed out.
    ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, 4), 0u);
    // Taken after the set-up requests, so that the refused frees below must leave exactly this
    // state: 2 and 3 held, 4 free.
    const std::vector<ULONG> before = Map();
    struct Row {
        const char* name;
        uint32_t index;
    } rows[] = {{"index 0", 0},
                {"index 1", 1},
                {"index 1024", 1024},
                {"index 0xFFFFFFFF", 0xFFFFFFFF},
                {"another process's slot", 3},
                {"a free slot", 4},
                {"a never used slot", 500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NTSTATUS status = STATUS_SUCCESS;
        Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, row.index, kEscapeCaller, &status);
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Map(), before);
    }
    EXPECT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, 3, kOtherCaller), 0u) << "its holder may free it";
    // Called directly, outside any escape, so the current process is the system process. Slot 2 is
    // still held by the first caller, and the call is refused because the holder differs, not
    // because the slot is free.
    EXPECT_EQ(FreeFenceSlot(View(), 2), STATUS_INVALID_PARAMETER) << "the system process holds nothing";
}

TEST_F(FenceEscapeTest, TheMappingLiesInTheCallersRangeAndShowsTheFences) {
    const uintptr_t address = Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP);
    ASSERT_NE(address, 0u);
    // The two values mean different failures: 0 is a mapping that could not be made under a
    // success status, ~0 is a refused request.
    ASSERT_NE(address, ~uintptr_t(0));
    auto* page = reinterpret_cast<uint8_t*>(address);
    EXPECT_TRUE(plat::IsUserRange(kEscapeCaller, page, 0x4000, true)) << "readable and writable by the caller";
    EXPECT_FALSE(plat::IsUserRange(kOtherCaller, page, 4, false));
    // A fence the engine writes appears in the caller's view.
    const uint32_t fence = 0x1234;
    // Byte 7 * 16 + 12 = 124 is the last dword of slot 7; the same offset is read through the user
    // address below.
    std::memcpy(static_cast<uint8_t*>(View()->FencePageVirtual) + 7 * 16 + 12, &fence, 4);
    uint32_t seen = 0;
    // The mapping belongs to this process only, so the guarded copy has to run with it as the
    // current one. The system process is restored before the next request.
    plat::SetCurrentProcess(kEscapeCaller);
    EXPECT_EQ(SafeCopyFromUser(&seen, page + 7 * 16 + 12, 4), STATUS_SUCCESS);
    plat::SetCurrentProcess(plat::kSystemProcess);
    EXPECT_EQ(seen, fence);

    EXPECT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP), address) << "the same process gets the same mapping";
    EXPECT_EQ(plat::UserMappingCount(), 1u);
    EXPECT_EQ(plat::MdlLiveCount(), 1u);
    const uintptr_t other = Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, kOtherCaller);
    ASSERT_NE(other, 0u);
    EXPECT_TRUE(plat::IsUserRange(kOtherCaller, reinterpret_cast<void*>(other), 0x4000, true));
    EXPECT_EQ(plat::UserMappingCount(), 2u) << "another process gets its own";
    EXPECT_EQ(plat::MdlLiveCount(), 2u);
    EXPECT_EQ(plat::ProcessNotifyCount(), 1u) << "one exit routine";
}

TEST_F(FenceEscapeTest, EndingAProcessReleasesItsMappingAndSlots) {
    ASSERT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP), 0u);
    ASSERT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, kOtherCaller), 0u);
    // The slots are interleaved on purpose: the first process gets 2 and 4, the other 3, so a
    // release by index range instead of by holder would be noticed.
    ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 2u);
    ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, kOtherCaller), 3u);
    ASSERT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 4u);

    plat::DestroyProcess(kEscapeCaller);
    EXPECT_EQ(plat::UserMappingCount(), 1u);
    EXPECT_EQ(plat::MdlLiveCount(), 1u);
    // A released mapping must also unlock its pages; the one locked MDL left is that of the other
    // process.
    EXPECT_EQ(plat::LockedMdlCount(), 1u);
    EXPECT_EQ(View()->FenceSlotMap[2], 0u);
    EXPECT_EQ(View()->FenceSlotMap[3], 1u) << "the other process keeps its slot";
    EXPECT_EQ(View()->FenceSlotMap[4], 0u);
    // Slot 2 is the lowest free one again, which shows that the exit made it usable and did not
    // merely clear a flag.
    EXPECT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, kOtherCaller), 2u);

    plat::DestroyProcess(kOtherCaller);
    EXPECT_EQ(plat::UserMappingCount(), 0u);
    EXPECT_EQ(plat::MdlLiveCount(), 0u);
    EXPECT_EQ(View()->FenceSlotMap[3], 0u);
    EXPECT_EQ(plat::ProcessNotifyCount(), 1u) << "the routine stays until stop";

    // A new process maps the page again.
    plat::CreateProcess(0x300);
    EXPECT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, 0x300), 0u);
    plat::DestroyProcess(0x300);
    EXPECT_EQ(plat::UserMappingCount(), 0u);
}

TEST_F(FenceEscapeTest, StopReleasesEveryMappingBeforeThePageAndRemovesTheRoutine) {
    ASSERT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP), 0u);
    ASSERT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, kOtherCaller), 0u);
    ASSERT_EQ(plat::UserMappingCount(), 2u);
    // Read after both mappings exist, so that the drop seen below comes from the stop alone.
    const size_t contiguousBefore = plat::ContiguousLiveBlocks();
    EXPECT_EQ(DxgkDdiStopDevice(adapter_->context), STATUS_SUCCESS);
    EXPECT_LT(plat::ContiguousLiveBlocks(), contiguousBefore) << "the page is freed";
    EXPECT_EQ(plat::PagesFreedWhileMapped(), 0u) << "after every mapping of it is gone";
    EXPECT_EQ(plat::UserMappingCount(), 0u);
    EXPECT_EQ(plat::MdlLiveCount(), 0u);
    EXPECT_EQ(plat::LockedMdlCount(), 0u);
    EXPECT_EQ(plat::ProcessNotifyCount(), 0u);
    EXPECT_FALSE(plat::IsUserRange(kEscapeCaller, View()->FencePageVirtual, 4, false));
    plat::DestroyProcess(kEscapeCaller); // nothing is left to run
}

TEST_F(FenceEscapeTest, TwoAdaptersShareOneExitRoutine) {
    orx_test::TestAdapter& second = AddAdapter(plat::adapter::StandardBoard(0x8E10, false));
    ASSERT_EQ(Start(second), STATUS_SUCCESS);
    ASSERT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP), 0u);
    ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, 0};
    // Send always targets adapter_, so the request for the second adapter is passed to the escape
    // service by hand.
    ASSERT_EQ(plat::dxgk::Escape(DxgkDdiEscape, second.context, kEscapeCaller, &r, sizeof r), STATUS_SUCCESS);
    ASSERT_NE(r.Result, 0u);
    EXPECT_EQ(plat::ProcessNotifyCount(), 1u);
    EXPECT_EQ(plat::UserMappingCount(), 2u);
    EXPECT_EQ(DxgkDdiStopDevice(second.context), STATUS_SUCCESS);
    EXPECT_EQ(plat::ProcessNotifyCount(), 1u) << "the first adapter still needs it";
    // The process still has the first adapter's page mapped; the shared routine must release it
    // although the second adapter has stopped.
    plat::DestroyProcess(kEscapeCaller);
    EXPECT_EQ(plat::UserMappingCount(), 0u);
}

TEST_F(FenceEscapeTest, AFailedMappingGivesResultZeroAndSuccess) {
    struct Row {
        const char* name;
        // Makes the next call of one stage fail. The rows follow the order of the work, so the
        // later ones also need the earlier stages undone.
        void (*inject)();
    } rows[] = {
        {"no MDL", [] { plat::MdlAllocateFailNth(1); }},
        {"pages not locked", [] { plat::ProbeAndLockFailNth(1); }},
        {"no user mapping", [] { plat::UserMapFailNth(1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.inject();
        // The marker 0x99 tells a Result that was set to 0 from one that was never written.
        ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, 0x99};
        EXPECT_EQ(Send(r), STATUS_SUCCESS);
        EXPECT_EQ(r.Result, 0u);
        EXPECT_EQ(plat::UserMappingCount(), 0u);
        EXPECT_EQ(plat::MdlLiveCount(), 0u);
    }
    EXPECT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP), 0u) << "a later call maps";
}

TEST_F(FenceEscapeTest, EveryProcessMappingAtOnceStopsAtTheTableSize) {
    // Each pass uses a process id of its own, since a repeated request from one process would
    // return its existing mapping and take no further entry.
    for (int i = 0; i < MAX_FENCE_PAGE_MAPPINGS; ++i)
        ASSERT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, 0x1000 + i), 0u);
    // Fence returns ~0 for a failed status, so a 0 means that a full table is still answered with
    // success.
    EXPECT_EQ(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, 0x5000), 0u) << "no room: result 0";
    plat::DestroyProcess(0x1000);
    EXPECT_NE(Fence(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, 0x5000), 0u) << "an exit makes room";
}

} // namespace
