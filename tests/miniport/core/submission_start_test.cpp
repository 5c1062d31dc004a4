// Submission on an adapter brought up by the real start: the fence tracking start leaves, and the first
// submission's re-arm programming the fence page the engine then writes.
#include <cstring>
#include <gtest/gtest.h>

#include "miniport/core/submission.h"
#include "platform/adapter/command_processor.h"
#include "start_rig.h"

namespace {

class StartedSubmissionTest : public orx_test::StartRig {};

TEST_F(StartedSubmissionTest, StartLeavesNoFenceReportedAndTheFirstSubmissionRearms) {
    orx_test::TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    HW_DEVICE_EXTENSION* hw = a.Hw();
    EXPECT_EQ(hw->LastCompletedFenceReported, 0xDEADBEEFu);
    EXPECT_EQ(hw->LastPreemptionFenceReported, 0xDEADBEEFu);
    EXPECT_EQ(hw->CommandFifoFreeEntries, 0u);
    EXPECT_EQ(hw->RearmPending, 1u);
    ASSERT_NE(hw->CommandWindow, nullptr);

    plat::adapter::CommandProcessor processor(a.Regs(), a.View(0)->ChipFamily == 9 || a.View(0)->ChipFamily == 11);
    DXGKARG_SUBMITCOMMAND args{};
    args.DmaBufferSegmentId = a.View(0)->LocalSegmentId;
    args.SubmissionFenceId = 0x1234; // a null-length submission: the fence alone
    ASSERT_EQ(DxgkDdiSubmitCommand(a.View(0), &args), STATUS_SUCCESS);
    EXPECT_EQ(hw->RearmPending, 0u);
    EXPECT_EQ(a.Regs().MmioGet(0x8520), a.View(0)->FencePagePhysical.u.LowPart);
    ULONG completion;
    std::memcpy(&completion, static_cast<UCHAR*>(a.View(0)->FencePageVirtual) + 12, 4);
    EXPECT_EQ(completion, 0x1234u) << "the engine wrote the fence into the started adapter's page";
}

} // namespace
