// The interrupt routine, fence checks, the DPC and the interrupt control.
#include <gtest/gtest.h>

#include "doubles/neighbour_doubles.h"
#include "submit_fixture.h"

namespace {

using orx_test::SubmitRig;
using plat::dxgk::Callback;

// Flattens three kinds of interrupt callback into one comparable record, so a test can check
// kinds, values and order with a single vector comparison. The type is 3 for a vsync, 1 for a
// completion and 2 for a preemption.
struct Notified {
    int type;
    ULONG a, b; // vsync: target and address; completion: fence; preemption: fence and last completed
    bool operator==(const Notified&) const = default;
};

// Keeps the order in which the callbacks arrived. The last branch takes whatever is neither a
// vsync nor a completion as a preemption, so a further interrupt type needs its own branch ahead
// of it. Completions have no second value and carry 0 there, which expected lists must repeat.
std::vector<Notified> Notifications(const SubmitRig& rig) {
    std::vector<Notified> out;
    for (const auto& d : rig.callbacks.Interrupts) {
        if (d.InterruptType == DXGK_INTERRUPT_CRTC_VSYNC)
            out.push_back({3, d.CrtcVsync.VidPnTargetId, d.CrtcVsync.PhysicalAddress.u.LowPart});
        else if (d.InterruptType == DXGK_INTERRUPT_DMA_COMPLETED)
            out.push_back({1, d.DmaCompleted.SubmissionFenceId, 0});
        else
            out.push_back({2, d.DmaPreempted.PreemptionFenceId, d.DmaPreempted.LastCompletedFenceId});
    }
    return out;
}

class InterruptTest : public orx_test::SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        orx_test::ResetDoubles();
    }
    // Gives the two controllers distinct devices and scan-out addresses, so a vsync record shows
    // which one it came from: register 0x81C0 supplies 0xA00000 for controller 1, and 0x81B0
    // supplies 0xB00000 for controller 2.
    static void Prepare(SubmitRig& rig) {
        rig.hw->Iga1Device = 0x1;
        rig.hw->Iga2Device = 0x2;
        rig.hw->ConnectedDevices = 0x1;
        rig.model.MmioSet(0x81C0, 0x00A00000);
        rig.model.MmioSet(0x81B0, 0x00B00000);
    }
};

TEST_F(InterruptTest, WhatEachStatusBitReports) {
    // Each row is one interrupt with its expected return value and callbacks. Handled and notified
    // are separate results: a vsync that is disabled, or that comes from a controller not in use,
    // is still claimed with TRUE but reports nothing.
    struct Row {
        const char* name;
        // Status is filtered by the mask first: 0x90 & 0x67 = 0 is not ours and returns FALSE. In
        // the polling row 0x6 & 5 leaves only the vsync bit 0x4, yet the new fence 0x40 is
        // reported too, so the fence check does not depend on bit 0x2 passing the mask.
        ULONG status, mask;
        // A vsync needs exactly one device on its controller to name a target, so iga1 = 0x3, with
        // two bits set, yields no notification. Controller 2 reports only while bothIgas is set.
        ULONG vsync, bothIgas, iga1;
        // Word 0 holds the completion fence and word 1 the preemption fence; 0xDEADBEEF means not
        // written yet. When both are new, one interrupt reports the preemption alone, with word 0
        // as its last completed fence.
        ULONG fence0, fence1; // fence-page words
        BOOLEAN handled;
        std::vector<Notified> notified;
    } rows[] = {
        {"bits outside the mask", 0x10 | 0x80, 0x67, 1, 1, 0x1, 0xDEADBEEF, 0xDEADBEEF, FALSE, {}},
        {"vsync of controller 1", 0x1, 0x67, 1, 0, 0x1, 0xDEADBEEF, 0xDEADBEEF, TRUE, {{3, 0x547A0001, 0xA00000}}},
        {"vsync while disabled", 0x1, 0x67, 0, 0, 0x1, 0xDEADBEEF, 0xDEADBEEF, TRUE, {}},
        {"vsync of controller 2 alone", 0x4, 0x67, 1, 0, 0x1, 0xDEADBEEF, 0xDEADBEEF, TRUE, {}},
        {"vsync of controller 2 in use",
         0x4,
         0x67,
         1,
         1,
         0x1,
         0xDEADBEEF,
         0xDEADBEEF,
         TRUE,
         {{3, 0x547A0002, 0xB00000}}},
        {"both vsyncs",
         0x5,
         0x2F,
         1,
         1,
         0x1,
         0xDEADBEEF,
         0xDEADBEEF,
         TRUE,
         {{3, 0x547A0001, 0xA00000}, {3, 0x547A0002, 0xB00000}}},
        {"a controller with no single device", 0x1, 0x67, 1, 0, 0x3, 0xDEADBEEF, 0xDEADBEEF, TRUE, {}},
        {"engine bit with a new completion fence", 0x2, 0x67, 1, 0, 0x1, 0x40, 0xDEADBEEF, TRUE, {{1, 0x40, 0}}},
        {"the unwritten marker is never reported", 0x2, 0x67, 1, 0, 0x1, 0xDEADBEEF, 0xDEADBEEF, TRUE, {}},
        {"both fences changed: preemption first", 0x2, 0x67, 1, 0, 0x1, 0x40, 0x41, TRUE, {{2, 0x41, 0x40}}},
        {"vsync and fence together",
         0x3,
         0x67,
         1,
         0,
         0x1,
         0x40,
         0xDEADBEEF,
         TRUE,
         {{3, 0x547A0001, 0xA00000}, {1, 0x40, 0}}},
        {"polling mask keeps vsyncs only",
         0x2 | 0x4,
         5,
         1,
         1,
         0x1,
         0x40,
         0xDEADBEEF,
         TRUE,
         {{3, 0x547A0002, 0xB00000}, {1, 0x40, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new rig for each row, so fences already reported and recorded callbacks do not carry
        // over.
        SubmitRig rig(10);
        Prepare(rig);
        rig.view->InterruptMask = r.mask;
        rig.view->VsyncInterruptEnabled = r.vsync;
        rig.hw->BothIgasActive = static_cast<UCHAR>(r.bothIgas);
        // Has to follow Prepare, which sets Iga1Device to 0x1 and would overwrite the row's value.
        rig.hw->Iga1Device = r.iga1;
        rig.SetFence(0, r.fence0);
        rig.SetFence(1, r.fence1);
        rig.processor.RaiseInterrupt(r.status);
        EXPECT_EQ(DxgkDdiInterruptRoutine(rig.view, 0), r.handled);
        // Holds for the unhandled row as well: bits outside the mask are cleared although the
        // routine returns FALSE.
        EXPECT_EQ(rig.processor.InterruptStatus(), 0u) << "every bit read is acknowledged";
        EXPECT_EQ(Notifications(rig), r.notified);
        // One DPC is queued per notification, so a vsync together with a fence gives two, and a
        // handled interrupt without a report gives none.
        EXPECT_EQ(rig.callbacks.Count(Callback::QueueDpc), r.notified.size());
    }
}

// Follows the pair of fences over several checks. The first call reports the preemption and leaves
// the completion pending, the second reports the completion, and the third finds both already
// reported and returns FALSE.
TEST_F(InterruptTest, BothFencesChangedReportPreemptionThenCompletion) {
    SubmitRig rig(10);
    Prepare(rig);
    rig.SetFence(0, 0x40);
    rig.SetFence(1, 0x41);
    EXPECT_TRUE(CheckFenceProgress(rig.view));
    EXPECT_TRUE(CheckFenceProgress(rig.view));
    EXPECT_FALSE(CheckFenceProgress(rig.view));
    EXPECT_EQ(Notifications(rig), (std::vector<Notified>{{2, 0x41, 0x40}, {1, 0x40, 0}}));
}

TEST_F(InterruptTest, HotPlugTogglesTheDeviceBitAndIndicatesTheChild) {
    SubmitRig rig(10);
    Prepare(rig);
    // This is 0x67 with the two hot-plug bits 0x80000 and 0x100000 added.
    rig.view->InterruptMask = 0x180067;
    // Both bits act on the same device bit: ConnectedDevices goes from 0x1 to 0x11 and back to
    // 0x1. The Connected flag reports the state after the toggle, hence TRUE and then FALSE.
    for (ULONG bit : {0x80000u, 0x100000u}) {
        rig.processor.RaiseInterrupt(bit);
        EXPECT_TRUE(DxgkDdiInterruptRoutine(rig.view, 0));
    }
    EXPECT_EQ(rig.hw->ConnectedDevices, 0x1u) << "toggled twice";
    ASSERT_EQ(rig.callbacks.IndicatedChildren.size(), 2u);
    EXPECT_EQ(rig.callbacks.IndicatedChildren[0].Type, StatusConnection);
    EXPECT_EQ(rig.callbacks.IndicatedChildren[0].ChildUid, 0x547A0010u);
    EXPECT_EQ(rig.callbacks.IndicatedChildren[0].HotPlug.Connected, TRUE);
    EXPECT_EQ(rig.callbacks.IndicatedChildren[1].HotPlug.Connected, FALSE);
    // Without the hot-plug bits in the mask nothing is indicated.
    rig.view->InterruptMask = 0x67;
    rig.processor.RaiseInterrupt(0x80000);
    EXPECT_FALSE(DxgkDdiInterruptRoutine(rig.view, 0));
    EXPECT_EQ(rig.callbacks.IndicatedChildren.size(), 2u);
}

TEST_F(InterruptTest, AFenceFromTheEngineComesBackThroughTheInterrupt) {
    SubmitRig rig(11);
    Prepare(rig);
    rig.view->InterruptMask = 0x2F;
    rig.hw->RearmPending = 1;
    // The last argument is the fence, which must come back unchanged in the notification below.
    DXGKARG_SUBMITCOMMAND args = rig.Args(1, 8, 0x900);
    ASSERT_EQ(DxgkDdiSubmitCommand(rig.view, &args), STATUS_SUCCESS);
    EXPECT_TRUE(rig.callbacks.Interrupts.empty()) << "interrupt mode reports from the interrupt routine";
    // The submission leaves the engine bit pending, and the completion is reported only once the
    // interrupt routine runs.
    EXPECT_EQ(rig.processor.InterruptStatus(), 0x2u);
    EXPECT_TRUE(DxgkDdiInterruptRoutine(rig.view, 0));
    EXPECT_EQ(Notifications(rig), (std::vector<Notified>{{1, 0x900, 0}}));
    EXPECT_FALSE(DxgkDdiInterruptRoutine(rig.view, 0)) << "nothing pending any more";
}

TEST_F(InterruptTest, TheDpcRunsTheHdmiWorkOnlyWhenPending) {
    SubmitRig rig(10);
    DxgkDdiDpcRoutine(rig.view);
    EXPECT_TRUE(orx_test::Doubles().hdmiDpcWork.empty());
    rig.hw->HdmiWorkPending = 1;
    DxgkDdiDpcRoutine(rig.view);
    EXPECT_EQ(orx_test::Doubles().hdmiDpcWork, (std::vector<VIEW_EXTENSION*>{rig.view}));
    // The DPC notification is sent on both runs, whether or not HDMI work was pending.
    EXPECT_EQ(rig.callbacks.Count(Callback::NotifyDpc), 2u);
}

TEST_F(InterruptTest, ControlInterruptHandlesOnlyTheVsync) {
    SubmitRig rig(10);
    EXPECT_EQ(DxgkDdiControlInterrupt(rig.view, DXGK_INTERRUPT_CRTC_VSYNC, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(rig.view->VsyncInterruptEnabled, 1u);
    // FALSE is passed while the vsync flag is 1, so a handler that ignored the interrupt type
    // would clear the flag and fail the next check. The cast is needed because the literal is
    // unsigned and NTSTATUS is signed.
    EXPECT_EQ(DxgkDdiControlInterrupt(rig.view, DXGK_INTERRUPT_DMA_COMPLETED, FALSE),
              static_cast<NTSTATUS>(0xC0000002));
    EXPECT_EQ(rig.view->VsyncInterruptEnabled, 1u) << "type 1 changes nothing";
    EXPECT_EQ(DxgkDdiControlInterrupt(rig.view, DXGK_INTERRUPT_CRTC_VSYNC, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(rig.view->VsyncInterruptEnabled, 0u);
}

} // namespace
