// The child enumeration as DxgkDdiStartDevice runs it, over the board model: the firmware's list or the
// board's outputs become the children and sources, a failed display switch fails the start cleanly, and the
// stop releases the kept list.
#include <gtest/gtest.h>
#include <vector>

#include "miniport/core/child_devices.h"
#include "platform/kernel/control.h"
#include "start_rig.h"

namespace {

using orx_test::TestAdapter;
using plat::dxgk::AcpiIntegerPackage;

class ChildEnumerationStartTest : public orx_test::StartRig {
protected:
    // Runs the start with just what the test has scripted. The start itself fills in the source
    // and child counts that the tests compare afterwards.
    NTSTATUS StartAsIs(TestAdapter& a) {
        return DxgkDdiStartDevice(a.context, nullptr, &a.callbacks->Interface(), &a.sources, &a.children);
    }
    // Passes room for one descriptor more than the child count, since WDDM ends the array with an
    // empty one, and returns the uids in the order reported. With 2 children the buffer holds 3
    // descriptors.
    std::vector<ULONG> ChildUids(TestAdapter& a) {
        std::vector<DXGK_CHILD_DESCRIPTOR> relations(a.children + 1);
        EXPECT_EQ(DxgkDdiQueryChildRelations(a.context, relations.data(),
                                             ULONG(relations.size() * sizeof(DXGK_CHILD_DESCRIPTOR))),
                  STATUS_SUCCESS);
        std::vector<ULONG> uids;
        for (ULONG i = 0; i < a.children; ++i)
            uids.push_back(relations[i].ChildUid);
        return uids;
    }
};

// The list method answers and the switch method fails, so the start has already read the
// firmware's list when it has to back out. Its return value must be the method's own status.
TEST_F(ChildEnumerationStartTest, AFailedDisplaySwitchFailsTheStartAndLeavesNothing) {
    TestAdapter& a = AddAdapter(0x8E10);
    a.callbacks->ScriptAcpiMethod("_DOD", STATUS_SUCCESS, AcpiIntegerPackage({0x80000100, 0x80000110}));
    a.callbacks->ScriptAcpiMethod("_DOS", static_cast<NTSTATUS>(0xC00000BB));
    EXPECT_EQ(StartAsIs(a), static_cast<NTSTATUS>(0xC00000BB));
    // Fatal on failure, because the next line indexes the second call.
    ASSERT_EQ(a.callbacks->AcpiCalls.size(), 2u);
    EXPECT_EQ(a.callbacks->AcpiCalls[1].Method, "_DOS");
    EXPECT_EQ(a.View(0)->HwDeviceExtension, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << "only the adapter context: " << plat::PoolLeakReport();
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, 0x7A54), 0u) << "no child list";
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
    EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
}

TEST_F(ChildEnumerationStartTest, WithoutFirmwareMethodsTheBoardsOutputsAreTheChildren) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(StartAsIs(a), STATUS_SUCCESS);
    HW_DEVICE_EXTENSION* hw = a.Hw();
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->AcpiChildList, nullptr);
    EXPECT_EQ(hw->ChildCount, a.children);
    // The outputs the board has, in the order of the fallback list.
    std::vector<ULONG> expected;
    // The vectors are compared by position, so this order counts: 0x8 comes after 0x40. Outputs
    // 0x1, 0x8 and 0x10 would be expected as 0x1, 0x10, 0x8.
    for (ULONG bit : {0x1u, 0x2u, 0x4u, 0x10u, 0x20u, 0x40u, 0x8u, 0x200u, 0x2000u, 0x1000u, 0x400u})
        if (hw->SupportedDevices & bit)
            expected.push_back(DeviceBitToChildUid(bit));
    ASSERT_GE(expected.size(), 2u) << "a board with several outputs";
    EXPECT_EQ(ChildUids(a), expected);
    EXPECT_EQ(a.sources, 2u);
    EXPECT_EQ(DxgkDdiStopDevice(a.context), STATUS_SUCCESS);
}

TEST_F(ChildEnumerationStartTest, TheFirmwaresListGivesTheChildrenAndStopReleasesIt) {
    TestAdapter& a = AddAdapter(0x8E10);
    // One entry in the list must give one child and one source, where the board's own outputs gave
    // two sources.
    a.callbacks->ScriptAcpiMethod("_DOD", STATUS_SUCCESS, AcpiIntegerPackage({0x80000110}));
    a.callbacks->ScriptAcpiMethod("_DOS", STATUS_SUCCESS);
    ASSERT_EQ(StartAsIs(a), STATUS_SUCCESS);
    EXPECT_EQ(a.children, 1u);
    EXPECT_EQ(a.sources, 1u) << "one child: one source";
    ASSERT_NE(a.Hw()->AcpiChildList, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, 0x7A54), 1u);
    // The braces make a vector with this one uid as its element, not a vector of that length.
    EXPECT_EQ(ChildUids(a), std::vector<ULONG>{0x547A0002});
    EXPECT_EQ(DxgkDdiStopDevice(a.context), STATUS_SUCCESS);
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, 0x7A54), 0u) << "the stop frees the child list";
}

} // namespace
