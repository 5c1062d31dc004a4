// DMA submission: the word streams that reach the command FIFO, fences, polling, the re-arm, and the stalls
// of the FIFO and engine waits.
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "submit_fixture.h"

namespace {

using orx_test::Cat;
using orx_test::kApertureBus;
using orx_test::kLocalBus;
using orx_test::SubmitRig;
using orx_test::SyncWords;

// Private data with split records after the 8-byte header.
std::vector<uint8_t> Records(const std::vector<SPLIT_PATCH_RECORD>& records) {
    // Two records give 8 + 24 + 16 = 48 bytes, with the records at bytes 8 to 31 and 0xAB
    // everywhere else. A walk that starts at the wrong byte or runs past the end offset therefore
    // meets filler, not zeros. The factor 12 has to match the size of SPLIT_PATCH_RECORD, because
    // the copy takes the vector's storage as it lies.
    std::vector<uint8_t> pd(8 + 12 * records.size() + 16, 0xAB);
    std::memcpy(pd.data() + 8, records.data(), 12 * records.size());
    return pd;
}

class SubmissionTest : public orx_test::SubmitTest {};

// Sixteen dwords become 0x80000000 | 0x10 followed by the bus address, so the length sits in the
// low bits of the command word. Family 1 stands for the families that get the last sequence in
// SyncWords. Args leaves the private data null, so there are no records to cut the buffer.
TEST_F(SubmissionTest, ABufferWithoutRecordsIsOneDmaCommandTheSyncSequenceAndTheFence) {
    for (LONG family : {9, 10, 11, 1}) {
        SCOPED_TRACE("family " + std::to_string(family));
        SubmitRig rig(family);
        DXGKARG_SUBMITCOMMAND args = rig.Args(1, 16, 0x101);
        SubmitDmaBuffer(rig.view, &args, args.SubmissionFenceId);
        EXPECT_EQ(Stream(rig), Cat({{0x80000010, kLocalBus}, SyncWords(family), {0x38000000, 0x101}}));
        EXPECT_EQ(rig.Fence(0), 0x101u) << "the engine wrote the fence";
        // The fence command 0x38000000 raises an interrupt as well as writing slot 0. The polling
        // test below expects a status of 0 for the other fence command, 0x30000000.
        EXPECT_EQ(rig.processor.InterruptStatus(), 0x2u);
        ASSERT_EQ(rig.processor.Fetches().size(), 1u);
        EXPECT_TRUE(rig.processor.Fetches()[0].ok);
    }
}

// The length comes from the two submission offsets, not from the buffer's size: 0x60 - 0x40 = 0x20
// bytes, or 8 dwords, hence 0x88000008. The start offset is added to the segment address, and the
// aperture segment changes the command's top bits from 0x80 to 0x88.
TEST_F(SubmissionTest, TheApertureSegmentUsesTheApertureCommand) {
    SubmitRig rig(10);
    DXGKARG_SUBMITCOMMAND args = rig.Args(2, 8, 7);
    args.DmaBufferSubmissionStartOffset = 0x40;
    args.DmaBufferSubmissionEndOffset = 0x60;
    SubmitDmaBuffer(rig.view, &args, 7);
    EXPECT_EQ(Stream(rig), Cat({{0x88000008, kApertureBus + 0x40}, SyncWords(10), {0x38000000, 7}}));
}

// One private-data layout and the words it should put in front of the sync sequence. A record is a
// dword position in the buffer and the two command words that take the place of the two dwords
// there.
struct SplitCase {
    const char* name;
    std::vector<SPLIT_PATCH_RECORD> records;
    ULONG endOffset;        // DmaBufferPrivateDataSubmissionEndOffset; 0: just after the records
    std::vector<ULONG> dma; // the words before the sync sequence
};

// After a record the walk continues two dwords further on. With a record at 6 the stream is 6
// dwords from b, the record's two words, then the 16 - 8 = 8 dwords from b + 32. An empty piece
// produces no DMA command, which is why a record at 0 has nothing in front of it and one at 14 has
// nothing behind it.
TEST_F(SubmissionTest, SplitRecordsCutTheBufferAroundTheirCommands) {
    // When bit 0 of a record's second word is clear, a NOP (0xE0000000) goes in front of the pair.
    // The adjacent case shows both forms: 0x00200000 gets the NOP, while 0x00300001 follows
    // directly without one.
    const ULONG b = kLocalBus;
    // The skipped records mark the limits of the walk. Position 15 needs dwords 15 and 16, one
    // more than the buffer has. Position 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits, so the
    // bound must hold without that sum. After a record at 6 the walk stands at 8, which rules out
    // positions 2 and 7. The end offset 8 + 12 + 11 = 31 leaves the second record one byte short,
    // and an end offset of 4 lies before the first record, so the buffer goes out whole.
    const SplitCase cases[] = {
        {"split at dword 0", {{0, 0x2AAA0001, 0x00200001}}, 0, {0x2AAA0001, 0x00200001, 0x8000000E, b + 8}},
        {"adjacent splits",
         {{2, 0x2AAA0001, 0x00200000}, {4, 0x2BBB0002, 0x00300001}},
         0,
         {0x80000002, b, 0xE0000000, 0x2AAA0001, 0x00200000, 0x2BBB0002, 0x00300001, 0x8000000A, b + 24}},
        {"NOP before an address with bit 0 clear",
         {{6, 0x2AAA0001, 0x00200002}},
         0,
         {0x80000006, b, 0xE0000000, 0x2AAA0001, 0x00200002, 0x80000008, b + 32}},
        {"split that ends the buffer", {{14, 0x2AAA0001, 0x00200001}}, 0, {0x8000000E, b, 0x2AAA0001, 0x00200001}},
        {"a record without 2 in its top nibble is ignored", {{4, 0x3AAA0001, 0x00200001}}, 0, {0x80000010, b}},
        {"out-of-order record skipped",
         {{6, 0x2AAA0001, 0x00200001}, {2, 0x2BBB0002, 0x00300001}},
         0,
         {0x80000006, b, 0x2AAA0001, 0x00200001, 0x80000008, b + 32}},
        {"overlapping record skipped",
         {{6, 0x2AAA0001, 0x00200001}, {7, 0x2BBB0002, 0x00300001}},
         0,
         {0x80000006, b, 0x2AAA0001, 0x00200001, 0x80000008, b + 32}},
        {"record past the buffer skipped", {{15, 0x2AAA0001, 0x00200001}}, 0, {0x80000010, b}},
        {"record far past the buffer skipped", {{0xFFFFFFFF, 0x2AAA0001, 0x00200001}}, 0, {0x80000010, b}},
        {"trailing partial record skipped",
         {{2, 0x2AAA0001, 0x00200001}, {8, 0x2BBB0002, 0x00300001}},
         8 + 12 + 11,
         {0x80000002, b, 0x2AAA0001, 0x00200001, 0x8000000C, b + 16}},
        {"end offset inside the header", {{2, 0x2AAA0001, 0x00200001}}, 4, {0x80000010, b}},
    };
    // A new rig per case starts with an empty stream and an unwritten fence page, so the
    // comparison can cover the complete stream instead of its tail.
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SubmitRig rig(10);
        std::vector<uint8_t> pd = Records(c.records);
        DXGKARG_SUBMITCOMMAND args = rig.Args(1, 16, 0x55);
        args.pDmaBufferPrivateData = pd.data();
        // The end offset counts from the start of the private data, header included: one record
        // ends at 8 + 12 = 20. A case sets its own value to cut a record short or to end inside
        // the header.
        args.DmaBufferPrivateDataSubmissionEndOffset =
            c.endOffset ? c.endOffset : static_cast<ULONG>(8 + 12 * c.records.size());
        SubmitDmaBuffer(rig.view, &args, 0x55);
        EXPECT_EQ(Stream(rig), Cat({c.dma, SyncWords(10), {0x38000000, 0x55}}));
        EXPECT_EQ(rig.Fence(0), 0x55u) << "the fence follows every submission";
    }
}

// The same buffer and record are submitted under different flags, and the stream shows which of
// its three parts remain: the buffer, the sync sequence and the fence. The fence is present in
// each row, because the graphics kernel waits for it whatever else was left out.
TEST_F(SubmissionTest, FlagBitsChooseWhatIsWritten) {
    const ULONG b = kLocalBus;
    // The record at dword 4 splits 16 dwords into 4 from b and 10 from b + 24, with its own two
    // words between them. Its second word has bit 0 set, so no NOP is added. The rows without a
    // split walk expect the same buffer as one 16-dword command.
    const std::vector<ULONG> split = {0x80000004, b, 0x2AAA0001, 0x00200001, 0x8000000A, b + 24};
    const std::vector<ULONG> whole = {0x80000010, b};
    const std::vector<ULONG> fence = {0x38000000, 9};
    struct Row {
        const char* name;
        ULONG flags;
        std::vector<ULONG> expected;
    } rows[] = {
        {"no flags", 0, Cat({split, SyncWords(10), fence})},
        {"bit 0 (null): the fence alone", 0x1, fence},
        {"bit 1 (paging): no split walk", 0x2, Cat({whole, SyncWords(10), fence})},
        {"bit 3: the buffer is not sent", 0x8, Cat({SyncWords(10), fence})},
        {"bit 4: no split walk, no sync", 0x10, Cat({whole, fence})},
        {"bits 3 and 4: the fence alone", 0x18, fence},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SubmitRig rig(10);
        std::vector<uint8_t> pd = Records({{4, 0x2AAA0001, 0x00200001}});
        DXGKARG_SUBMITCOMMAND args = rig.Args(1, 16, 9);
        args.pDmaBufferPrivateData = pd.data();
        // 8 header bytes and one 12-byte record. The record is present in each row, so a row that
        // expects the whole buffer shows that the flag, not missing data, stopped the walk.
        args.DmaBufferPrivateDataSubmissionEndOffset = 20;
        args.Flags.Value = r.flags;
        SubmitDmaBuffer(rig.view, &args, 9);
        EXPECT_EQ(Stream(rig), r.expected);
    }
}

// Buffers in the system segment have no DMA command: their words are copied by the processor
// through the command window. The fixture owns one block of contiguous memory for this, which
// outlives the rigs made inside a test.
class SystemBufferTest : public orx_test::SubmitTest {
protected:
    // The block is given back before the base class's tear-down, so that it no longer counts as
    // allocated there. A test that stops at a failed ASSERT still comes through here, which is why
    // the free is not at the end of the tests.
    void TearDown() override {
        if (buffer_)
            MmFreeContiguousMemorySpecifyCache(buffer_, bytes_, MmCached);
        SubmitTest::TearDown();
    }
    // Call it once per test at most: buffer_ and bytes_ describe a single block, and the free
    // needs the same size and cache type as the allocation. The upper limit of 0xFFFFFFFF keeps
    // the block below 4 GB.
    ULONG* Allocate(ULONG dwords) {
        PHYSICAL_ADDRESS low{}, high{}, boundary{};
        high.QuadPart = 0xFFFFFFFF;
        bytes_ = dwords * 4;
        buffer_ = MmAllocateContiguousMemorySpecifyCache(bytes_, low, high, boundary, MmCached);
        return static_cast<ULONG*>(buffer_);
    }
    void* buffer_ = nullptr;
    SIZE_T bytes_ = 0;
};

// The copy has two limits to respect. The window is 1024 dwords long, so word 1023 goes to 0x10000
// + 4092 and word 1024 to 0x10000 again. The FIFO has 464 entries, fewer than the 1500 words, so
// in the stepped pass the copy has to wait for space several times.
TEST_F(SystemBufferTest, WordsGoThroughTheWindowWhichWrapsEvery1024Dwords) {
    for (bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "FIFO drained a little per occupancy read" : "FIFO drained at once");
        SubmitRig rig(11);
        if (stepped) {
            rig.processor.SetMode(plat::adapter::CommandProcessor::Mode::Stepped);
            // Occupancy reads are what drains the FIFO in this mode, 100 entries at a time. The
            // copy makes progress only because it reads the occupancy again while it waits.
            rig.processor.SetDrainPerRead(100);
        }
        constexpr ULONG n = 1500;
        // The second pass reuses the first pass's block. Four more words than are submitted are
        // allocated: two in front of the start offset and two behind the end, so a copy with the
        // wrong bounds shows up in the indices.
        ULONG* words = buffer_ ? static_cast<ULONG*>(buffer_) : Allocate(n + 4);
        for (ULONG i = 0; i < n + 4; ++i)
            words[i] = 0xE0000000 | i; // NOPs carrying their index
        DXGKARG_SUBMITCOMMAND args{};
        args.DmaBufferSegmentId = 0;
        args.DmaBufferPhysicalAddress = MmGetPhysicalAddress(words);
        // Byte 8 is word 2, so the first word in the stream is 0xE0000002. The end offset of 8 +
        // 6000 = 6008 makes word 1501 the last one sent.
        args.DmaBufferSubmissionStartOffset = 8;
        args.DmaBufferSubmissionEndOffset = 8 + n * 4;
        args.SubmissionFenceId = 0x77;
        SubmitDmaBuffer(rig.view, &args, 0x77);
        // The last words may still be in the FIFO when the submission returns, as nothing reads
        // the occupancy after them. Stepping the processor drains them, so that the stream is
        // complete and the fence is written before the checks.
        if (stepped)
            rig.processor.Step(10000);
        const auto& stream = rig.processor.Stream();
        const auto& offsets = rig.processor.StreamOffsets();
        // 1500 buffer words, the 19 sync words of family 11 and the 2 fence words make 1521. The
        // size is asserted first because the loop below indexes the stream.
        ASSERT_EQ(stream.size(), n + SyncWords(11).size() + 2);
        for (ULONG i = 0; i < n; ++i) {
            ASSERT_EQ(stream[i], 0xE0000000 | (i + 2)) << i;
            ASSERT_EQ(offsets[i], 0x10000 + 4 * (i % 1024)) << i;
        }
        EXPECT_EQ(std::vector<ULONG>(stream.begin() + n, stream.end()), Cat({SyncWords(11), {0x38000000, 0x77}}));
        EXPECT_EQ(rig.processor.Overflows(), 0u) << "the FIFO count kept the writes within its depth";
        EXPECT_EQ(rig.Fence(0), 0x77u);
    }
}

// A physical address that cannot be turned into a kernel address leaves nothing to copy. The
// buffer and its sync sequence are dropped, but the fence is still sent, so the graphics kernel
// does not wait for it in vain. The reason goes to the debug output.
TEST_F(SystemBufferTest, ABufferWithoutKernelAddressStillGetsItsFence) {
    SubmitRig rig(10);
    DXGKARG_SUBMITCOMMAND args{};
    args.DmaBufferSegmentId = 0;
    args.DmaBufferPhysicalAddress.QuadPart = 0x7F000000; // no memory there
    args.DmaBufferSubmissionEndOffset = 64;
    args.SubmissionFenceId = 0x31;
    SubmitDmaBuffer(rig.view, &args, 0x31);
    EXPECT_EQ(Stream(rig), (std::vector<ULONG>{0x38000000, 0x31}));
    EXPECT_EQ(rig.Fence(0), 0x31u);
    ASSERT_FALSE(plat::DebugLines().empty());
    EXPECT_NE(plat::DebugLines().back().find("no kernel address"), std::string::npos);
}

// The whole range is checked before the first word is copied. A buffer that starts in valid memory
// but ends outside it is dropped entirely, not sent up to the end of the block. The fence value
// 0x32 comes from the third argument, as args.SubmissionFenceId stays 0 here.
TEST_F(SystemBufferTest, ABufferRunningPastItsMemoryIsNotRead) {
    SubmitRig rig(10);
    ULONG* words = Allocate(16);
    DXGKARG_SUBMITCOMMAND args{};
    args.DmaBufferSegmentId = 0;
    args.DmaBufferPhysicalAddress = MmGetPhysicalAddress(words);
    args.DmaBufferSubmissionEndOffset = 0x10000; // far beyond the 64-byte block
    SubmitDmaBuffer(rig.view, &args, 0x32);
    EXPECT_EQ(Stream(rig), (std::vector<ULONG>{0x38000000, 0x32}));
}

// In polling mode no interrupt announces the fence, so the submit entry waits for the engine and
// reports the completion itself. The report takes the same route an interrupt would: one
// synchronised execution, one DMA-completed notification with the fence value, and one DPC queued.
TEST_F(SubmissionTest, PollingModeUsesThePollingFenceAndReportsBeforeReturning) {
    SubmitRig rig(10);
    rig.view->PollingMode = 1;
    rig.view->InterruptMask = 5;
    DXGKARG_SUBMITCOMMAND args = rig.Args(1, 4, 0x200);
    ASSERT_EQ(DxgkDdiSubmitCommand(rig.view, &args), STATUS_SUCCESS);
    const auto stream = Stream(rig);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[stream.size() - 2], 0x30000000u);
    EXPECT_EQ(stream.back(), 0x200u);
    EXPECT_EQ(rig.processor.InterruptStatus(), 0u) << "the polling fence raises no interrupt";
    ASSERT_EQ(rig.callbacks.Interrupts.size(), 1u);
    EXPECT_EQ(rig.callbacks.Interrupts[0].InterruptType, DXGK_INTERRUPT_DMA_COMPLETED);
    EXPECT_EQ(rig.callbacks.Interrupts[0].DmaCompleted.SubmissionFenceId, 0x200u);
    EXPECT_EQ(rig.callbacks.Count(plat::dxgk::Callback::SynchronizeExecution), 1u);
    EXPECT_EQ(rig.callbacks.Count(plat::dxgk::Callback::QueueDpc), 1u);
}

// The MMIO writes to the interrupt and fence registers, in order.
std::vector<std::pair<uint32_t, uint32_t>> InterruptRegisterWrites(const SubmitRig& rig) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The log holds writes to other registers too; these three carry the re-arm. 0x8508 takes the
    // interrupt mask and 0x8520 the address of the fence page. Keeping them in log order lets the
    // test check the sequence as well as the values.
    for (const auto& w : rig.model.MmioWriteLog())
        if (w.offset == 0x8504 || w.offset == 0x8508 || w.offset == 0x8520)
            out.emplace_back(w.offset, w.value);
    return out;
}

// Two flags lead to the re-arm. RearmPending, set by start and by the timeout recovery, puts
// 0xDEADBEEF in both fence words. PowerRearmPending first switches the interrupts off and restores
// the preemption word from LastPreemptionFenceSubmitted, here 0x99. The completion word then
// depends on PoweredDown: the last reported fence 0x1234 while the flag is still set, 0xDEADBEEF
// otherwise.
TEST_F(SubmissionTest, TheRearmProgramsTheFenceAddressAndTheInterrupts) {
    using plat::adapter::File;
    struct Row {
        const char* name;
        ULONG rearm, powerRearm, poweredDown, mask;
        bool disablesFirst;
        ULONG slot0, slot1; // fence words after the restore (before the submission's fence)
    } rows[] = {
        {"after start", 1, 0, 0, 0x67, false, 0xDEADBEEF, 0xDEADBEEF},
        {"after the re-arm flag with the hot-plug mask", 1, 0, 0, 0x180067, false, 0xDEADBEEF, 0xDEADBEEF},
        {"back from power-down, still marked powered down", 0, 1, 1, 0x67, true, 0x1234, 0x99},
        {"back from power-down", 0, 1, 0, 0x2F, true, 0xDEADBEEF, 0x99},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SubmitRig rig(10);
        // The starting value makes the expected change visible. A power re-arm begins with bit 0
        // set, so that clearing it shows as a write of 0xF0. The plain re-arm begins with it
        // clear, so that setting it shows in the final 0xF1.
        rig.model.Set(File::CrBank8, 0xA0, r.powerRearm ? 0xF1 : 0xF0);
        rig.model.Set(File::Cr, 0x5C, 0xFF);
        rig.model.Set(File::Sr, 0x33, 0x00);
        rig.view->InterruptMask = r.mask;
        rig.hw->RearmPending = r.rearm;
        rig.hw->PowerRearmPending = r.powerRearm;
        rig.hw->PoweredDown = r.poweredDown;
        rig.hw->LastCompletedFenceReported = 0x1234;
        rig.hw->LastPreemptionFenceSubmitted = 0x99;
        rig.model.MmioSet(0x8520, 0); // the fence address is programmed by the re-arm
        // A preemption fence of 0 cannot be written by the engine here: hold the engine on a fence-less
        // null submission so that the restored words stay visible.
        DXGKARG_SUBMITCOMMAND args = rig.Args(1, 0, 0);
        args.SubmissionFenceId = r.slot0; // the completion fence written now equals the restored word
        ASSERT_EQ(DxgkDdiSubmitCommand(rig.view, &args), STATUS_SUCCESS);
        EXPECT_EQ(rig.Fence(0), r.slot0);
        EXPECT_EQ(rig.Fence(1), r.slot1);
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        // The power path writes a mask of 0 before the common sequence. The common part programs
        // the page address ahead of the mask, so interrupts are enabled only once the engine knows
        // where its fences go.
        if (r.disablesFirst)
            expected = {{0x8508, 0}, {0x8504, 0xFF}};
        const uint32_t page = rig.view->FencePagePhysical.u.LowPart;
        for (auto w : std::vector<std::pair<uint32_t, uint32_t>>{
                 {0x8520, page}, {0x8504, 0xFF}, {0x8508, r.mask}, {0x8504, 0xFF}})
            expected.push_back(w);
        EXPECT_EQ(InterruptRegisterWrites(rig), expected);
        EXPECT_EQ(rig.model.Get(File::CrBank8, 0xA0), 0xF1) << "bit 0 of extended register 0xA0 set again";
        if (r.disablesFirst) {
            auto writes = rig.model.WritesTo(File::CrBank8, 0xA0);
            ASSERT_GE(writes.size(), 2u);
            EXPECT_EQ(writes.front(), 0xF0) << "cleared by the power re-arm";
        }
        EXPECT_EQ(rig.model.Get(File::Cr, 0x5C), r.mask & 0x180000 ? (0xFF & 0xBB) | 0x44 : 0xFF);
        // The hot-plug setup runs when the mask has a bit of 0x180000. 0x180067 does, and register
        // 0x33 goes from 0x00 to 0x18; 0x67 and 0x2F do not, and it stays 0x00.
        EXPECT_EQ(rig.model.Get(File::Sr, 0x33), r.mask & 0x180000 ? 0x18 : 0x00);
        EXPECT_EQ(rig.view->VsyncInterruptEnabled, 1u);
        EXPECT_EQ(rig.hw->RearmPending, 0u);
        EXPECT_EQ(rig.hw->PowerRearmPending, 0u);
        // A mutex state of 1 means that nobody owns it; 0 would mean it is still held.
        EXPECT_EQ(KeReadStateMutex(&rig.mutex), 1) << "the hardware mutex is released";

        // The next submission re-arms nothing.
        rig.model.ClearLog();
        DXGKARG_SUBMITCOMMAND next = rig.Args(1, 4, 0x500);
        ASSERT_EQ(DxgkDdiSubmitCommand(rig.view, &next), STATUS_SUCCESS);
        EXPECT_TRUE(InterruptRegisterWrites(rig).empty());
    }
}

// The low bit of the fence command picks the slot: 0x38000001 writes slot 1, while the submission
// fence 0x38000000 writes slot 0. The value is also kept in LastPreemptionFenceSubmitted, from
// which the power re-arm restores slot 1 after the page has lost it.
TEST_F(SubmissionTest, PreemptWritesOnlyThePreemptionFence) {
    SubmitRig rig(10);
    DXGKARG_PREEMPTCOMMAND args{};
    args.PreemptionFenceId = 0x44;
    ASSERT_EQ(DxgkDdiPreemptCommand(rig.view, &args), STATUS_SUCCESS);
    EXPECT_EQ(Stream(rig), (std::vector<ULONG>{0x38000001, 0x44}));
    EXPECT_EQ(rig.Fence(1), 0x44u);
    EXPECT_EQ(rig.hw->LastPreemptionFenceSubmitted, 0x44u);
}

// The query reads the completion word from the fence page and reports it if it differs from the
// last one reported. The test writes 0x600 there itself, without a submission. The second query
// finds the same value and answers without another notification.
TEST_F(SubmissionTest, QueryCurrentFenceReportsAndAnswersTheCompletionWord) {
    SubmitRig rig(10);
    rig.SetFence(0, 0x600);
    DXGKARG_QUERYCURRENTFENCE q{};
    ASSERT_EQ(DxgkDdiQueryCurrentFence(rig.view, &q), STATUS_SUCCESS);
    EXPECT_EQ(q.CurrentFence, 0x600u);
    ASSERT_EQ(rig.callbacks.Interrupts.size(), 1u);
    EXPECT_EQ(rig.callbacks.Interrupts[0].DmaCompleted.SubmissionFenceId, 0x600u);
    // Nothing new: nothing reported.
    ASSERT_EQ(DxgkDdiQueryCurrentFence(rig.view, &q), STATUS_SUCCESS);
    EXPECT_EQ(rig.callbacks.Interrupts.size(), 1u);
}

// ---------------------------------------------------------------- stalls

TEST_F(SubmissionTest, TheFifoWaitGivesUpAtTheSecondMarkOfUnchangedReadings) {
    SubmitRig rig(10);
    rig.processor.SetMode(plat::adapter::CommandProcessor::Mode::Stepped);
    rig.processor.HoldBusy(0x00A10000);
    // Fill the FIFO: 464 words written without a drain.
    rig.hw->CommandFifoFreeEntries = 464;
    for (int i = 0; i < 464; ++i)
        WRITE_REGISTER_ULONG(static_cast<ULONG*>(rig.hw->CommandWindow), 0xE0000000);
    // The direct register writes bypass the driver's own count, so it is set to 0 by hand. The
    // wait then has to read the occupancy from the adapter instead of relying on entries it
    // believes are free.
    rig.hw->CommandFifoFreeEntries = 0;
    EXPECT_FALSE(WaitCommandFifoSpace(rig.view, 1));
    // The first reading, then 2 x 65 536 repeats; the status was read at each mark.
    EXPECT_EQ(rig.processor.OccupancyReads(), 1u + 2 * 65536u);
    EXPECT_EQ(rig.processor.StatusReads(), 2u);
    EXPECT_EQ(rig.hw->CommandFifoFreeEntries, 0u);
}

// An engine whose status changes is still working, so the wait must not give up on it even though
// the FIFO stays full. Giving up takes two marks in a row with the same status.
TEST_F(SubmissionTest, TheFifoWaitRestartsWhileTheEngineStatusMoves) {
    SubmitRig rig(9);
    rig.processor.SetMode(plat::adapter::CommandProcessor::Mode::Stepped);
    for (int i = 0; i < 464; ++i)
        WRITE_REGISTER_ULONG(static_cast<ULONG*>(rig.hw->CommandWindow), 0xE0000000);
    // The status changes at every mark for three marks, then holds.
    ULONG status = 0x00A10000;
    rig.processor.HoldBusy(status);
    rig.model.SetEventHook(nullptr); // no more window writes below
    size_t marks = 0;
    // A hook that returns true supplies the value itself; false leaves the read to the model.
    // Status reads at 0x31C90 give 0x00A10001, 0x00A10002, 0x00A10003 and then 0x00A10003 again,
    // while the occupancy stays at 116 * 4 = 464, which is full.
    rig.model.SetMmioReadHook([&](uint32_t offset, int, uint32_t& value) {
        if (offset == 0x31C90) {
            ++marks;
            value = marks <= 3 ? status + ULONG(marks) : status + 3;
            return true;
        }
        if (offset == 0x31B80) {
            value = 116; // 464 entries in units of 4
            return true;
        }
        return false;
    });
    EXPECT_FALSE(WaitCommandFifoSpace(rig.view, 1));
    // Marks 1-3 each see a new status; mark 4 sees the status of mark 3 again and gives up.
    EXPECT_EQ(marks, 4u);
}

TEST_F(SubmissionTest, WaitEngineIdleGivesUpAfterHalfASecond) {
    SubmitRig rig(10);
    rig.processor.HoldBusy(0x00200000);
    const int64_t before = plat::Now();
    EXPECT_FALSE(WaitEngineIdle(rig.view));
    const int64_t waited = plat::Now() - before;
    // The clock counts units of 100 ns, so 5,000,000 is half a second, and the tolerance of 1,000
    // is 0.1 ms. The lower bound shows that the wait used its full time before it failed.
    EXPECT_GT(waited, 5000000);
    EXPECT_LE(waited, 5000000 + 1000);
    rig.processor.Release();
    EXPECT_TRUE(WaitEngineIdle(rig.view));
}

// Every wait for the engine on the submission path gives up on a hung engine, records the timeout for the
// recovery and leaves undone what needed the idle engine. The preemption and the fence query answer the
// kernel's I/O-timeout status; a submission answers success (a failed one would tell the graphics kernel the
// buffer never reached the engine) and its fence does not come back, so the graphics kernel's wait times out.
constexpr NTSTATUS kIoTimeout = static_cast<NTSTATUS>(0xC00000B5);

// In each row the engine is held busy and the path is called twice, before and after the engine is
// released. The first call must leave a state from which the second can succeed.
TEST_F(SubmissionTest, AHungEngineMakesEverySubmissionPathReportTheTimeout) {
    struct Row {
        const char* name;
        ULONG rearm, polling;
        std::function<NTSTATUS(SubmitRig&)> call;
        NTSTATUS status;
        // A polling submission hands its words over first and waits afterwards, so they are in the
        // stream despite the timeout. A re-arm comes before the buffer, and when it fails nothing
        // is sent.
        bool bufferHanded; // whether the buffer and its fence still went to the engine
    } rows[] = {
        {"the re-arm of a submission", 1, 0,
         [](SubmitRig& rig) {
             DXGKARG_SUBMITCOMMAND args = rig.Args(1, 4, 0x10);
             return DxgkDdiSubmitCommand(rig.view, &args);
         },
         STATUS_SUCCESS, false},
        {"a submission in polling mode", 0, 1,
         [](SubmitRig& rig) {
             DXGKARG_SUBMITCOMMAND args = rig.Args(1, 4, 0x10);
             return DxgkDdiSubmitCommand(rig.view, &args);
         },
         STATUS_SUCCESS, true},
        {"a preemption", 0, 0,
         [](SubmitRig& rig) {
             DXGKARG_PREEMPTCOMMAND args{};
             args.PreemptionFenceId = 0x20;
             return DxgkDdiPreemptCommand(rig.view, &args);
         },
         kIoTimeout, false},
        {"a fence query", 0, 0,
         [](SubmitRig& rig) {
             DXGKARG_QUERYCURRENTFENCE args{};
             return DxgkDdiQueryCurrentFence(rig.view, &args);
         },
         kIoTimeout, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SubmitRig rig(10);
        rig.hw->RearmPending = row.rearm;
        rig.view->PollingMode = row.polling;
        rig.processor.HoldBusy(0x00200000);
        rig.model.ClearLog();
        EXPECT_EQ(row.call(rig), row.status);
        EXPECT_EQ(rig.hw->EngineIdleTimedOut, 1u) << "recorded for the timeout recovery";
        EXPECT_EQ(rig.hw->RearmPending, row.rearm) << "a re-arm not done stays pending";
        for (const auto& w : rig.model.MmioWriteLog())
            EXPECT_NE(w.offset, 0x8520u) << "no fence address programmed while the engine is busy";
        EXPECT_EQ(Stream(rig).empty(), !row.bufferHanded);
        EXPECT_TRUE(rig.callbacks.Interrupts.empty()) << "no fence reported";
        // The same call once the engine goes idle.
        rig.hw->EngineIdleTimedOut = 0;
        rig.processor.Release();
        EXPECT_EQ(row.call(rig), STATUS_SUCCESS);
        EXPECT_EQ(rig.hw->EngineIdleTimedOut, 0u);
    }
}

// ---------------------------------------------------------------- two adapters

TEST_F(SubmissionTest, TwoAdaptersKeepTheirOwnFifoCountsAndFences) {
    SubmitRig a(10);
    SubmitRig b(10, false);
    b.processor.SetMode(plat::adapter::CommandProcessor::Mode::Stepped);
    DXGKARG_SUBMITCOMMAND args = a.Args(1, 4, 0x10);
    SubmitDmaBuffer(a.view, &args, 0x10);
    // 464 - 18 = 446: two words for the DMA command, 14 for family 10's sync sequence and two for
    // the fence.
    EXPECT_EQ(a.hw->CommandFifoFreeEntries, 464u - 2u - 14u - 2u) << "one read of 464 free entries, then counted down";
    EXPECT_EQ(b.hw->CommandFifoFreeEntries, 0u);
    DXGKARG_SUBMITCOMMAND argsB = b.Args(1, 4, 0x10);
    SubmitDmaBuffer(b.view, &argsB, 0x10);
    b.processor.Step(1000);
    EXPECT_EQ(b.Fence(0), 0x10u);
    // The same fence value is reported on both adapters.
    EXPECT_TRUE(CheckFenceProgress(a.view));
    EXPECT_TRUE(CheckFenceProgress(b.view));
    ASSERT_EQ(a.callbacks.Interrupts.size(), 1u);
    ASSERT_EQ(b.callbacks.Interrupts.size(), 1u);
    EXPECT_EQ(a.callbacks.Interrupts[0].DmaCompleted.SubmissionFenceId, 0x10u);
    EXPECT_EQ(b.callbacks.Interrupts[0].DmaCompleted.SubmissionFenceId, 0x10u);
}

} // namespace
