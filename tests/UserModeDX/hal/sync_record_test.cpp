// Sync records through the runtime's escape and render stand-ins: the wrap-aware completion test, issue and
// query with the fence executor standing in for the GPU, creation failures and untrusted escape answers.
#include <sys/mman.h>

#include <functional>
#include <string>

#include "context3d_fixture.h"
#include "shared/escape_records.h"

namespace orx_test {
namespace {

using plat::runtime::EscapeCalls;

class SyncRecordTest : public Context3DFixture {
protected:
    // A failed creation is reported without ending the test and yields nullptr, so a caller that
    // needs the record asserts on it.
    SYNC_RECORD* Create() {
        SYNC_RECORD* record = nullptr;
        EXPECT_EQ(CreateSyncRecord(&hal, &record), HAL_OK);
        return record;
    }
    // (operation, argument) of every fence-page escape made so far.
    static std::vector<std::pair<uint32_t, uint32_t>> PageEscapes() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // Takes the whole log unfiltered, so the list covers each escape since the log was last
        // cleared, in call order.
        for (const plat::runtime::EscapeCall& call : EscapeCalls())
            out.emplace_back(call.operation, call.argument);
        return out;
    }
};

// The three values are compared by their distance behind the counter, modulo 2^32. With counter 2,
// target 0xFFFFFFFD lies 5 behind and observed 0xFFFFFFFE lies 4 behind, so the target has been
// passed. With target 2 the distance is 0 and the same observed value is still 4 behind, so it is
// not done, although a plain observed >= target would say it is.
TEST(SyncCompletion, WrapAwareTable) {
    struct Case {
        uint32_t counter, target, observed;
        uint32_t done;
    };
    const Case cases[] = {
        {5, 5, 4, 0},                   // one value short
        {5, 5, 5, 1},                   // reached
        {2, 2, 0xFFFFFFFE, 0},          // the counter wrapped; the GPU has not
        {2, 2, 2, 1},                   // both past the wrap
        {2, 0xFFFFFFFD, 0xFFFFFFFE, 1}, // a target before the wrap, passed
        {0, 0, 0, 1},                   // never issued
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncTargetReached(c.counter, c.target, c.observed), c.done)
            << c.counter << " " << c.target << " " << c.observed;
}

TEST_F(SyncRecordTest, TwoIssuesTravelInOneBufferAndTheQueryWaitsForTheSecond) {
    WithCommandBuffer();
    SYNC_RECORD* record = Create();
    ASSERT_NE(record, nullptr);
    const uint32_t s = record->SlotIndex;
    // The record is not a separate allocation: it is the pool entry at the slot's index.
    EXPECT_EQ(record, &syncPool[s]);
    EXPECT_EQ(s, plat::runtime::kFirstFreeFenceSlot);

    IssueSyncRecord(&hal, record);
    IssueSyncRecord(&hal, record);
    EXPECT_TRUE(plat::runtime::RenderCalls().empty()); // issuing submits nothing
    QuerySyncRecord(&hal, record);
    // Both packets still sit in the unsubmitted buffer, so the page cannot hold the target 2 yet.
    EXPECT_EQ(record->Done, 0u);

    ASSERT_EQ(CmdBufKickoff(&hal), HAL_OK);
    ASSERT_EQ(plat::runtime::RenderCalls().size(), 1u);
    // One issue is two words, 0x30000000 with the slot in its low bits and then the value to
    // write. The counter goes up before each packet, hence 1 and then 2.
    EXPECT_EQ(Submitted(0), (std::vector<uint32_t>{0x30000000u | s, 1, 0x30000000u | s, 2}));

    struct Step {
        size_t packets;
        uint32_t done, completed;
    };
    // The packet counts are per step, not running totals. After the first packet the page holds 1,
    // which shows up as CompletedValue but leaves Done at 0 because the target is 2. The second
    // packet brings the page to 2 and completes the record.
    for (const Step& step : {Step{0, 0, 0}, Step{1, 0, 1}, Step{1, 1, 2}}) {
        EXPECT_EQ(plat::runtime::ExecuteFencePackets(step.packets), step.packets);
        QuerySyncRecord(&hal, record);
        EXPECT_EQ(record->Done, step.done);
        EXPECT_EQ(record->CompletedValue, step.completed);
    }
    // The target is the value of the latest issue, so an earlier fence alone cannot complete the
    // record.
    EXPECT_EQ(record->Target, 2u);
    EXPECT_EQ(record->GpuMask, adapter.GpuMask);
}

// A counter set to all ones wraps: the next issue fences the value 0.
TEST_F(SyncRecordTest, ASaturatedCounterWrapsToZeroAtTheNextIssue) {
    WithCommandBuffer();
    SYNC_RECORD* record = Create();
    ASSERT_NE(record, nullptr);
    const uint32_t s = record->SlotIndex;
    // Saturation also overwrites the reserved word and leaves the slot index alone. The marker
    // must stay one that issuing accepts, since a foreign marker would suppress the packet
    // expected below.
    SaturateSyncRecordCounter(record);
    EXPECT_EQ(record->IssuedCounter, 0xFFFFFFFFu);
    EXPECT_EQ(record->Reserved5, 0xFFFFFFFFu);
    EXPECT_EQ(record->SlotIndex, s);
    EXPECT_EQ(record->Marker, 0xEEEEEEEEu);

    // 0xFFFFFFFF + 1 is 0 in 32 bits, and that 0 goes into the packet like any other value.
    IssueSyncRecord(&hal, record);
    EXPECT_EQ(record->IssuedCounter, 0u);
    EXPECT_EQ(record->Target, 0u);
    ASSERT_EQ(CmdBufKickoff(&hal), HAL_OK);
    ASSERT_EQ(plat::runtime::RenderCalls().size(), 1u);
    EXPECT_EQ(Submitted(0), (std::vector<uint32_t>{0x30000000u | s, 0}));
    // The target equals the value of a fresh slot, so the count of executed packets is what shows
    // that the fence really ran.
    EXPECT_EQ(plat::runtime::ExecuteSubmittedFences(), 1u);
    QuerySyncRecord(&hal, record);
    EXPECT_EQ(record->Done, 1u);
    SaturateSyncRecordCounter(nullptr); // nothing to do
}

// A slot above 255 needs every bit of the packet's slot field: the packet, the page word the GPU writes and
// the query all use slot 300, not 300 with its high bits cut (44).
TEST_F(SyncRecordTest, ARecordInSlot300FencesAndQueriesSlot300) {
    constexpr uint32_t kSlot = 300;
    constexpr uint32_t kCutSlot = kSlot & 0xFF;
    WithCommandBuffer();
    // Makes the allocation escape answer a chosen slot in place of the first free one.
    plat::runtime::EscapeStandInConfig().overrideSlot = true;
    plat::runtime::EscapeStandInConfig().slotAnswer = kSlot;
    SYNC_RECORD* record = Create();
    ASSERT_EQ(record, &syncPool[kSlot]);
    EXPECT_EQ(record->SlotIndex, kSlot);

    IssueSyncRecord(&hal, record);
    ASSERT_EQ(CmdBufKickoff(&hal), HAL_OK);
    ASSERT_EQ(plat::runtime::RenderCalls().size(), 1u);
    // 300 is 0x12C, so the first word is 0x3000012C.
    EXPECT_EQ(Submitted(0), (std::vector<uint32_t>{0x30000000u | kSlot, 1}));
    QuerySyncRecord(&hal, record);
    EXPECT_EQ(record->Done, 0u);

    EXPECT_EQ(plat::runtime::ExecuteSubmittedFences(), 1u);
    EXPECT_EQ(plat::runtime::FenceSlotValue(kSlot), 1u);
    // Slot 44 would hold the 1 if the slot were cut to eight bits anywhere between packet and
    // page.
    EXPECT_EQ(plat::runtime::FenceSlotValue(kCutSlot), 0u);
    QuerySyncRecord(&hal, record);
    EXPECT_EQ(record->Done, 1u);
    EXPECT_EQ(record->CompletedValue, 1u);
}

TEST_F(SyncRecordTest, AForeignMarkerReadsAsDoneWithoutTouchingThePage) {
    WithCommandBuffer();
    // A page that faults when read: a query that looked at it would not come back.
    void* guarded = mmap(nullptr, SYNC_FENCE_PAGE_BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guarded, MAP_FAILED);
    // Both the context and the fence table hold the page pointer, so both are replaced and a read
    // through either would fault.
    hal.FencePage = guarded;
    fenceTable[0].Page = guarded;
    SYNC_RECORD* record = &syncPool[5];
    record->Marker = 0x12345678;
    // Target 7 has not been reached, so Done can only come from the marker check.
    record->Target = 7;
    QuerySyncRecord(&hal, record);
    EXPECT_EQ(record->Done, 1u);
    // Cleared so that the lower-level query has to set it again by itself.
    record->Done = 0;
    EXPECT_EQ(HwQuerySyncRecord(&hal, record), HAL_OK);
    EXPECT_EQ(record->Done, 1u);
    IssueSyncRecord(&hal, record); // no packet either
    // Position 0 shows that not a single word went into the command buffer.
    EXPECT_EQ(hal.CmdBufManager->SubmitState->Position, 0u);
    EXPECT_EQ(record->IssuedCounter, 0u);
    QuerySyncRecord(&hal, nullptr);
    munmap(guarded, SYNC_FENCE_PAGE_BYTES);
}

TEST_F(SyncRecordTest, DestroyThenCreateHandsBackTheSameSlotAtZero) {
    WithCommandBuffer();
    SYNC_RECORD* record = Create();
    const uint32_t s = record->SlotIndex;
    IssueSyncRecord(&hal, record);
    CmdBufKickoff(&hal);
    plat::runtime::ExecuteSubmittedFences();
    // The word has to be nonzero before destruction, or the later check for 0 would prove nothing.
    EXPECT_EQ(plat::runtime::FenceSlotValue(s), 1u);

    DestroySyncRecord(&hal, record);
    EXPECT_EQ(PageEscapes().back(), std::make_pair(FENCE_SLOT_FREE, s));
    EXPECT_FALSE(plat::runtime::FenceSlotInUse(s));
    EXPECT_EQ(record->IssuedCounter, 0u);
    EXPECT_EQ(record->CompletedValue, 0u);
    // Marker and slot index survive because the pool entry is reused in place; only the counting
    // words go back to 0.
    EXPECT_EQ(record->Marker, SYNC_RECORD_MARKER);
    EXPECT_EQ(record->SlotIndex, s);

    SYNC_RECORD* again = Create();
    EXPECT_EQ(again, record);
    EXPECT_EQ(plat::runtime::FenceSlotValue(s), 0u);
    EXPECT_EQ(again->Target, 0u);
    QuerySyncRecord(&hal, again);
    // Target 0 against a page word of 0 counts as reached, so a record that was never issued reads
    // as done.
    EXPECT_EQ(again->Done, 1u);
    // The page was mapped once, by the first creation.
    const auto escapes = PageEscapes();
    // The mapping outlives the record: destruction frees the slot but leaves the page in place for
    // the next creation.
    EXPECT_EQ(std::count(escapes.begin(), escapes.end(), std::make_pair(FENCE_PAGE_MAP, 0u)), 1);
}

// Each row breaks one step of creation. The list of escapes shows how far it got, and the pool and
// the page words must come out unchanged.
TEST_F(SyncRecordTest, CreationFailures) {
    struct Case {
        std::string name;
        std::function<void(SyncRecordTest&)> arrange;
        uint32_t result;
        std::vector<std::pair<uint32_t, uint32_t>> escapes; // (operation, argument) in order
        // True once the mapping has succeeded, even if the slot is then refused; a later failure
        // does not undo the mapping.
        bool pageMapped;
    };
    const std::vector<Case> cases = {
        {"no runtime adapter handle",
         [](SyncRecordTest& t) { t.hal.RuntimeAdapter = nullptr; },
         HAL_NOT_AVAILABLE,
         {},
         false},
        {"mapping escape fails",
         [](SyncRecordTest&) { plat::runtime::EscapeStandInConfig().failStatus = E_FAIL; },
         HAL_NO_MEMORY,
         {{FENCE_PAGE_MAP, 0}},
         false},
        {"mapping answers 0",
         [](SyncRecordTest&) { plat::runtime::EscapeStandInConfig().mapAnswersZero = true; },
         HAL_NO_MEMORY,
         {{FENCE_PAGE_MAP, 0}},
         false},
        {"no free slot",
         [](SyncRecordTest& t) {
             // Uses up the slots through the escape itself, then clears the log so that only the
             // creation's own calls are compared.
             for (uint32_t i = plat::runtime::kFirstFreeFenceSlot; i < plat::runtime::kFenceSlots; ++i) {
                 ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, 0};
                 CallEscapeCb(&t.hal, &r);
             }
             plat::runtime::ClearEscapeCalls();
         },
         HAL_NO_MEMORY,
         {{FENCE_PAGE_MAP, 0}, {FENCE_SLOT_ALLOCATE, 0}},
         true},
        {"slot answer 1024",
         [](SyncRecordTest&) {
             plat::runtime::EscapeStandInConfig().overrideSlot = true;
             plat::runtime::EscapeStandInConfig().slotAnswer = 1024;
         },
         HAL_NO_MEMORY,
         {{FENCE_PAGE_MAP, 0}, {FENCE_SLOT_ALLOCATE, 0}},
         true},
        {"slot answer 1 (the miniport's)",
         [](SyncRecordTest&) {
             plat::runtime::EscapeStandInConfig().overrideSlot = true;
             // Slot 1 is within the pool but belongs to the miniport, so an upper bound check
             // alone would not refuse it.
             plat::runtime::EscapeStandInConfig().slotAnswer = 1;
         },
         HAL_NO_MEMORY,
         {{FENCE_PAGE_MAP, 0}, {FENCE_SLOT_ALLOCATE, 0}},
         true},
        {"slot answer far outside",
         [](SyncRecordTest&) {
             plat::runtime::EscapeStandInConfig().overrideSlot = true;
             // Read as a signed number this is -16, which would slip under an upper limit compared
             // as signed.
             plat::runtime::EscapeStandInConfig().slotAnswer = 0xFFFFFFF0;
         },
         HAL_NO_MEMORY,
         {{FENCE_PAGE_MAP, 0}, {FENCE_SLOT_ALLOCATE, 0}},
         true},
        {"capability device without pfnEscapeCb",
         [](SyncRecordTest& t) { t.callbacks.pfnEscapeCb = nullptr; },
         HAL_NO_MEMORY,
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStandIns();
        MakeContext(1);
        c.arrange(*this);
        // Taken after the arrangement, so the byte comparison below covers what creation does and
        // nothing else.
        const std::vector<SYNC_RECORD> before = syncPool;
        SYNC_RECORD* record = nullptr;
        EXPECT_EQ(CreateSyncRecord(&hal, &record), c.result);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(PageEscapes(), c.escapes);
        EXPECT_EQ(hal.FencePage != nullptr, c.pageMapped);
        EXPECT_EQ(fenceTable[0].Page != nullptr, c.pageMapped);
        EXPECT_EQ(std::memcmp(before.data(), syncPool.data(), sizeof(SYNC_RECORD) * before.size()), 0);
        for (uint32_t s = 0; s < plat::runtime::kFenceSlots; ++s)
            ASSERT_EQ(plat::runtime::FenceSlotValue(s), 0u) << s;
    }
}

TEST_F(SyncRecordTest, AFailedMappingIsTriedAgainByTheNextCreation) {
    plat::runtime::EscapeStandInConfig().mapAnswersZero = true;
    SYNC_RECORD* record = nullptr;
    // The failure leaves no page pointer behind, which is why the next creation sends the mapping
    // escape again.
    EXPECT_EQ(CreateSyncRecord(&hal, &record), HAL_NO_MEMORY);
    plat::runtime::EscapeStandInConfig().mapAnswersZero = false;
    EXPECT_EQ(CreateSyncRecord(&hal, &record), HAL_OK);
    EXPECT_EQ(hal.FencePage, plat::runtime::FencePageBase());
    EXPECT_EQ(PageEscapes(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {FENCE_PAGE_MAP, 0}, {FENCE_PAGE_MAP, 0}, {FENCE_SLOT_ALLOCATE, 0}}));
    // The escapes carry the request as built, with the runtime adapter handle.
    for (const plat::runtime::EscapeCall& call : EscapeCalls()) {
        EXPECT_EQ(call.adapter, &adapterToken);
        EXPECT_EQ(call.size, sizeof(ESCAPE_FENCE_REQUEST));
        EXPECT_EQ(call.code, FENCE_ESCAPE_PAGE);
    }
}

TEST_F(SyncRecordTest, DestructionWithoutAHandleOrWithAForeignRecordCallsNothing) {
    SYNC_RECORD* record = Create();
    const size_t calls = EscapeCalls().size();
    // Destruction clears this counter, so a 9 that survives shows that the call returned before
    // touching the record.
    record->IssuedCounter = 9;
    hal.RuntimeAdapter = nullptr;
    DestroySyncRecord(&hal, record);
    EXPECT_EQ(record->IssuedCounter, 9u);
    hal.RuntimeAdapter = &adapterToken;
    record->Marker = 0;
    DestroySyncRecord(&hal, record);
    DestroySyncRecord(&hal, nullptr);
    EXPECT_EQ(EscapeCalls().size(), calls);
    // The capability device: the callback module calls nothing, the record's words are cleared.
    record->Marker = SYNC_RECORD_MARKER;
    // Here the handle and the marker are both good, so destruction goes ahead and clears the
    // record even though no escape can be sent.
    callbacks.pfnEscapeCb = nullptr;
    DestroySyncRecord(&hal, record);
    EXPECT_EQ(EscapeCalls().size(), calls);
    EXPECT_EQ(record->IssuedCounter, 0u);
}

TEST_F(SyncRecordTest, TheMiniportSlotCountsInItsOwnPoolRecord) {
    WithCommandBuffer();
    SYNC_RECORD caller = syncPool[1];
    // The copy was made before this line, so the 42 it ends up with can only have come from the
    // pool entry: 41 + 1, written back to the caller.
    syncPool[1].IssuedCounter = 41;
    IssueSyncRecord(&hal, &caller);
    EXPECT_EQ(syncPool[1].IssuedCounter, 42u);
    EXPECT_EQ(caller.IssuedCounter, 42u);
    // Slot 0 never carries a record's fence.
    SYNC_RECORD zero = syncPool[0];
    IssueSyncRecord(&hal, &zero);
    EXPECT_EQ(zero.IssuedCounter, 0u);
    CmdBufKickoff(&hal);
    // One packet of two words: slot 1 with 42. The issue on slot 0 added nothing to the buffer.
    EXPECT_EQ(Submitted(0), (std::vector<uint32_t>{0x30000001u, 42}));
}

TEST_F(SyncRecordTest, TheGpuMaskOfAnIssue) {
    // Two GPUs give the adapter the mask 3, which differs from the context's mask 2 set below.
    MakeContext(2);
    WithCommandBuffer();
    CONTEXT_3D c3d{};
    c3d.gpuMask = 2;
    hal.Current3D = &c3d;
    SYNC_RECORD* record = Create();
    IssueSyncRecord(&hal, record);
    EXPECT_EQ(record->GpuMask, 3u); // all GPUs of the adapter
    EXPECT_EQ(c3d.gpuMask, 2u);     // the context's mask restored
    // With the flag set the issue keeps the mask of the current context, 2, where the first issue
    // widened it to 3.
    record->OwnMaskFlag = 1;
    IssueSyncRecord(&hal, record);
    EXPECT_EQ(record->GpuMask, 2u);
    // Both GPUs see the one page: the query is done once it holds the target.
    CmdBufKickoff(&hal);
    plat::runtime::ExecuteSubmittedFences();
    record->GpuMask = 3;
    QuerySyncRecord(&hal, record);
    EXPECT_EQ(record->Done, 1u);
    // c3d lives on this test's stack, so the context drops its pointer before c3d goes out of
    // scope.
    hal.Current3D = nullptr;
}

// The test never kicks off the buffer itself. The executor only finds the fence because the first
// wait, though it gives up, has submitted it.
TEST_F(SyncRecordTest, TheWaitIsBounded) {
    WithCommandBuffer();
    SYNC_RECORD* record = Create();
    IssueSyncRecord(&hal, record);
    // Nobody steps the GPU: the wait gives up.
    EXPECT_EQ(HwWaitSyncRecord(&hal, record), HAL_NOT_AVAILABLE);
    EXPECT_EQ(record->Done, 0u);
    plat::runtime::ExecuteSubmittedFences();
    EXPECT_EQ(HwWaitSyncRecord(&hal, record), HAL_OK);
    EXPECT_EQ(record->Done, 1u);
    // With no record there is nothing to wait for, which counts as success.
    EXPECT_EQ(HwWaitSyncRecord(&hal, nullptr), HAL_OK);
}

} // namespace
} // namespace orx_test
