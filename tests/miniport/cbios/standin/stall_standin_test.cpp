// The microsecond stall the emulated BIOS uses, in the form it has until the display services provide theirs:
// 50-microsecond stalls of the kernel and a remainder, on the virtual clock. (The main test program replaces it
// with a recorder; this program links the library's own.)
#include <gtest/gtest.h>

#include "miniport/cbios/cbios_neighbours.h"
#include "miniport/cbios/cbios_registers.h"
#include "platform/kernel/control.h"
#include "support/kernel_fixture.h"

namespace {

class StallStandInTest : public orx_test::KernelTest {};

TEST_F(StallStandInTest, StallsTheRequestedTimeOnTheVirtualClock) {
    for (ULONG us : {0u, 10u, 50u, 120u, 175000u}) {
        SCOPED_TRACE(us);
        const int64_t stalled = plat::StalledMicroseconds();
        const int64_t now = plat::Now();
        StallMicroseconds(us);
        EXPECT_EQ(plat::StalledMicroseconds() - stalled, us);
        EXPECT_EQ(plat::Now() - now, int64_t{us} * 10);
    }
}

TEST_F(StallStandInTest, DelayCountsMilliseconds) {
    const int64_t stalled = plat::StalledMicroseconds();
    CbiosDelay(7);
    EXPECT_EQ(plat::StalledMicroseconds() - stalled, 7000);
}

} // namespace
