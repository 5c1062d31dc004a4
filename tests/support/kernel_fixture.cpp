/*
 * Resets kernel and registry before a test; afterwards reads the leak counters first, then resets
 * the kernel even if EXPECT_EQ failed.
 */
#include "support/kernel_fixture.h"

namespace orx_test {

void KernelTest::SetUp() {
    plat::ResetKernel();
    plat::reg::Reset();
}

void KernelTest::TearDown() {
    if (checkLeaks_) {
        EXPECT_EQ(plat::PoolLeakReport(), "");
        EXPECT_EQ(plat::MdlLiveCount(), 0u);
        EXPECT_EQ(plat::OpenFileHandles(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
    }
    plat::ResetKernel();
}

} // namespace orx_test
