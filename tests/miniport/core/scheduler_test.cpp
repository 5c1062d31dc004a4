// The graphics-kernel scheduler stand-in driving the miniport's render, patch and submit, and the
// interrupts and DPCs that bring the fences back.
#include <gtest/gtest.h>

#include "miniport/core/allocations.h"
#include "platform/dxgk/scheduler.h"
#include "render_fixture.h"
#include "submit_fixture.h"

namespace {

using orx_test::AllocationEntry;
using orx_test::PatchEntry;
using orx_test::SubmitRig;
using orx_test::WithTrailer;
using plat::dxgk::DmaPlacement;

// Owner of the command memory: SetUp makes this process current and registers user_ under the same
// id, so the two must agree.
constexpr plat::ProcessId kApp = 0x3456;

// Adds a user process and its command memory to SubmitTest, so that Run can be handed an address
// that belongs to the current process.
class SchedulerTest : public orx_test::SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        plat::SetCurrentProcess(kApp);
        user_.assign(0x1000, 0);
        plat::AddUserRange(kApp, user_.data(), user_.size());
    }
    void TearDown() override {
        plat::SetCurrentProcess(plat::kSystemProcess);
        SubmitTest::TearDown();
    }
    // Copies the dwords to the start of user_ and returns that address, so a second call
    // overwrites the first buffer. The words must fit in the 0x1000 bytes, which is 1024 dwords at
    // most.
    const void* Place(const std::vector<ULONG>& words) {
        std::memcpy(user_.data(), words.data(), words.size() * 4);
        return user_.data();
    }
    // Filled by position, so the order render, patch, submit, interrupt, DPC has to match the
    // members of SchedulerEntryPoints.
    static plat::dxgk::SchedulerEntryPoints Entries() {
        return {DxgkDdiRender, DxgkDdiPatch, DxgkDdiSubmitCommand, DxgkDdiInterruptRoutine, DxgkDdiDpcRoutine};
    }
    // Registered by its raw address in SetUp, so it must not be resized or reassigned afterwards.
    std::vector<uint8_t> user_;
};

TEST_F(SchedulerTest, RenderPatchSubmitAndTheFenceComesBack) {
    SubmitRig rig(10);
    rig.hw->RearmPending = 1;
    DEVICE_NODE node{nullptr, rig.view};
    plat::dxgk::Scheduler scheduler(Entries(), rig.view, &node, rig.callbacks, DEVICE_DMA_PRIVATE_DATA_SIZE);
    scheduler.SetLocalMemory(orx_test::kLocalBus, rig.local.data(), rig.local.size());
    scheduler.SetApertureMemory(orx_test::kApertureBus, rig.aperture.data(), rig.aperture.size());

    // A command with an address left to the miniport (class 44, not resident at render) and a plain one.
    const std::vector<ULONG> packets = {0x11110000, 0x2AAA0001, 0x00000000, 0x11110003, 0x00000000, 0x11110005};
    const std::vector<ULONG> words = WithTrailer(packets);
    std::vector<DXGK_ALLOCATIONLIST> allocations = {AllocationEntry(1, 0x00500000)};
    allocations[0].SegmentId = 0; // placed only before the patch
    // The offsets 8 and 16 are in bytes: they name dwords 2 and 4, the two zero words that packets
    // leaves for addresses.
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {PatchEntry(0, 44, 8, 0x10), PatchEntry(0, 0, 16)};
    plat::dxgk::Scheduler::Result r =
        scheduler.Run(Place(words), static_cast<ULONG>(words.size() * 4), allocations, patches, DmaPlacement::Local);
    ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(r.fence, 1u);
    // Six packet dwords of 4 bytes each. The trailer is part of the size given to Run but not of
    // this count.
    EXPECT_EQ(r.dmaBytes, 24u);
    // Patched as system memory (the scheduler's list says segment 0): the split pair goes out directly.
    const auto& splits = rig.processor.SplitCommands();
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].command, 0x2AAA0001u);
    ASSERT_GE(rig.processor.Fetches().size(), 2u);
    EXPECT_EQ(rig.processor.Fetches()[0].command, 0x80000001u);
    EXPECT_EQ(rig.processor.Fetches()[1].command, 0x80000003u);
    // Dwords 1 and 2 went out as the split pair, so the second fetch resumes at dword 3, which is
    // 12 bytes into the buffer.
    EXPECT_EQ(rig.processor.Fetches()[1].address, orx_test::kLocalBus + 12);

    // Step delivers the completion: one interrupt with the fence that Run returned, and one DPC
    // request. The second call returns false because nothing is outstanding.
    EXPECT_TRUE(scheduler.Step());
    ASSERT_EQ(rig.callbacks.Interrupts.size(), 1u);
    EXPECT_EQ(rig.callbacks.Interrupts[0].DmaCompleted.SubmissionFenceId, 1u);
    EXPECT_EQ(rig.callbacks.Count(plat::dxgk::Callback::NotifyDpc), 1u);
    EXPECT_FALSE(scheduler.Step());
}

TEST_F(SchedulerTest, EveryPlacementRunsToItsFence) {
    for (DmaPlacement placement : {DmaPlacement::Local, DmaPlacement::Aperture, DmaPlacement::System}) {
        SCOPED_TRACE(int(placement));
        // A new rig and scheduler for each placement, so the fences count from 1 again and the
        // second run ends at 2.
        SubmitRig rig(11);
        DEVICE_NODE node{nullptr, rig.view};
        plat::dxgk::Scheduler scheduler(Entries(), rig.view, &node, rig.callbacks, DEVICE_DMA_PRIVATE_DATA_SIZE);
        scheduler.SetLocalMemory(orx_test::kLocalBus, rig.local.data(), rig.local.size());
        scheduler.SetApertureMemory(orx_test::kApertureBus, rig.aperture.data(), rig.aperture.size());
        // The last two dwords write 0x77 to slot 5, away from slot 0 where the scheduler's own
        // fence is read back, so the two results can't be confused.
        const std::vector<ULONG> words = WithTrailer({0xE0000000, 0xE0000000, 0x38000005, 0x77});
        for (int i = 0; i < 2; ++i) {
            auto r = scheduler.Run(Place(words), static_cast<ULONG>(words.size() * 4), {}, {}, placement);
            ASSERT_EQ(r.renderStatus, STATUS_SUCCESS);
            EXPECT_TRUE(scheduler.Step());
        }
        EXPECT_EQ(rig.Fence(0), 2u);
        EXPECT_EQ(rig.Fence(5), 0x77u) << "the buffer itself ran: its own fence command reached slot 5";
        ASSERT_EQ(rig.callbacks.Interrupts.size(), 2u);
        EXPECT_EQ(rig.callbacks.Interrupts[1].DmaCompleted.SubmissionFenceId, 2u);
    }
}

TEST_F(SchedulerTest, AChangedDwordStopsTheBufferBeforeTheEngine) {
    SubmitRig rig(10);
    DEVICE_NODE node{nullptr, rig.view};
    plat::dxgk::Scheduler scheduler(Entries(), rig.view, &node, rig.callbacks, DEVICE_DMA_PRIVATE_DATA_SIZE);
    scheduler.SetLocalMemory(orx_test::kLocalBus, rig.local.data(), rig.local.size());
    std::vector<ULONG> words = WithTrailer({0xE0000000, 0xE0000000, 0xE0000000});
    // Must come after WithTrailer: dword 1 becomes 0xE0000001 while the trailer was made for
    // 0xE0000000.
    words[1] ^= 1;
    auto r = scheduler.Run(Place(words), static_cast<ULONG>(words.size() * 4), {}, {}, DmaPlacement::Local);
    // The refusal shows up as the render status, and the empty stream proves that no part of the
    // buffer was submitted.
    EXPECT_EQ(r.renderStatus, static_cast<NTSTATUS>(0xC000001D));
    EXPECT_TRUE(rig.processor.Stream().empty());
}

} // namespace
