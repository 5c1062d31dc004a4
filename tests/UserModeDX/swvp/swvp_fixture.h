// A clean Win32 stand-in with a fresh private heap, no executable memory, the real processor and a
// reset software vertex processor for every test; leaked heap blocks (either heap) and executable
// regions fail the test.
#pragma once

#include <gtest/gtest.h>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "platform/win32/control.h"
#include "platform/win32/cpuid.h"
#include "platform/win32/machine_status.h"
#include "platform/win32/virtual_memory.h"

namespace orx_test {

class SwvpTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        plat::win32::ResetVirtualMemory();
        plat::win32::ResetCpuid();
        plat::win32::ResetMachineStatusWord();
        SwvpResetProcessState();
        ASSERT_NE(CreatePrivateHeap(), 0u);
    }
    void TearDown() override {
        SwvpResetProcessState();
        if (checkLeaks_) {
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
            EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
            EXPECT_EQ(plat::win32::VirtualCommitCount(), 0u);
        }
        plat::win32::ResetVirtualMemory();
        plat::win32::ResetCpuid();
        plat::win32::ResetMachineStatusWord();
        plat::win32::ResetWin32();
    }
    void AllowLeaks() { checkLeaks_ = false; }

private:
    bool checkLeaks_ = true;
};

} // namespace orx_test
