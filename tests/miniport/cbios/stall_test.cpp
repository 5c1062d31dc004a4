// The microsecond stall of the display services that the emulated BIOS uses: 50-microsecond stalls of the kernel
// and a remainder, on the virtual clock. This program stands in for it with a recorder (tests.cmake); the real
// one is reached as orx_real_StallMicroseconds.
#include <gtest/gtest.h>

#include "miniport/cbios/cbios_registers.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/control.h"
#include "support/kernel_fixture.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(StallMicroseconds);

namespace {

class StallTest : public orx_test::KernelTest {};

TEST_F(StallTest, StallsTheRequestedTimeOnTheVirtualClock) {
    for (ULONG us : {0u, 10u, 50u, 120u, 175000u}) {
        SCOPED_TRACE(us);
        const int64_t stalled = plat::StalledMicroseconds();
        const int64_t now = plat::Now();
        orx_real_StallMicroseconds(us);
        EXPECT_EQ(plat::StalledMicroseconds() - stalled, us);
        EXPECT_EQ(plat::Now() - now, int64_t{us} * 10);
    }
}

TEST_F(StallTest, DelayCountsMilliseconds) {
    const int64_t stalled = plat::StalledMicroseconds();
    CbiosDelay(7);
    EXPECT_EQ(plat::StalledMicroseconds() - stalled, 7000);
}

} // namespace
