// A clean platform and a fresh private heap for every test of the hardware layer; leaks of heap blocks, C
// library blocks, files and registry keys fail the test.
#pragma once

#include <gtest/gtest.h>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/hal/request_service.h"
#include "doubles/real_neighbours.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"

namespace orx_test {

class HalTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        UseRealNeighbours(false);
        ASSERT_NE(CreatePrivateHeap(), 0u);
    }
    void TearDown() override {
        ResetRequestServiceState();
        if (checkLeaks_) {
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
            EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
        }
        EXPECT_EQ(plat::win32::OpenFileHandles(), 0u);
        EXPECT_EQ(plat::win32::OpenRegistryKeys(), 0u);
        ResetDriverProcessState();
        UseRealNeighbours(false);
        plat::win32::ResetWin32();
        plat::reg::Reset();
        plat::ResetKernel();
    }
    void AllowLeaks() { checkLeaks_ = false; }

    // The settings key as the driver finds it (the primary display device's key).
    static std::string DeviceKey() { return std::string(plat::reg::kAdapterDeviceKey); }

private:
    bool checkLeaks_ = true;
};

} // namespace orx_test
