// The overridable CPUID of the Win32 stand-in: profiles, the log of leaves, and the real processor.
#include <gtest/gtest.h>

#include "platform/win32/cpuid.h"

namespace {

// Checks the replaceable CPUID layer: which source answers CpuidQuery and CpuidSupported, and what
// the log of leaves and the toggle counter record. The active profile, the log and the counter are
// global state, so the fixture resets them before and after each test. Without a profile the real
// processor answers; SetCpuidProfile switches to a table of leaves until ResetCpuid.
class CpuidStandIn : public ::testing::Test {
protected:
    void SetUp() override { plat::win32::ResetCpuid(); }
    void TearDown() override { plat::win32::ResetCpuid(); }
};

bool SameRegs(const CPUID_REGS& a, const CPUID_REGS& b) {
    return a.Eax == b.Eax && a.Ebx == b.Ebx && a.Ecx == b.Ecx && a.Edx == b.Edx;
}

TEST_F(CpuidStandIn, WithoutProfileTheRealProcessorAnswersAndEveryQueryIsLogged) {
    EXPECT_FALSE(plat::win32::CpuidProfileActive());
    // Every processor this code runs on (and qemu's) has CPUID.
    EXPECT_TRUE(CpuidSupported());
    CPUID_REGS leaf0 = CpuidQuery(0);
    EXPECT_GE(leaf0.Eax, 1u);
    EXPECT_TRUE(SameRegs(leaf0, plat::win32::RealCpuid(0)));
    CPUID_REGS leaf1 = CpuidQuery(1);
    EXPECT_NE(leaf1.Edx & (1u << 26), 0u) << "SSE2 is part of both builds";
    EXPECT_EQ(plat::win32::CpuidLeavesAsked(), (std::vector<uint32_t>{0, 1}));
    // The one CpuidSupported call above counts as the toggle; the two queries went to the leaf log
    // and leave this count alone.
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 1u);
    // The real helpers bypass the log.
    plat::win32::RealCpuid(0x80000000u);
    EXPECT_TRUE(plat::win32::RealCpuidSupported());
    EXPECT_EQ(plat::win32::CpuidQueryCount(), 2u);
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 1u);
}

TEST_F(CpuidStandIn, ProfileAnswersItsLeavesAndZerosElsewhere) {
    plat::win32::CpuidProfile p;
    p.leaves[0] = {5, 0x756E6547, 0x6C65746E, 0x49656E69};
    p.leaves[0x80000008u] = {0x3030, 0, 0, 0};
    plat::win32::SetCpuidProfile(p);
    EXPECT_TRUE(plat::win32::CpuidProfileActive());
    EXPECT_TRUE(CpuidSupported());
    EXPECT_TRUE(SameRegs(CpuidQuery(0), p.leaves[0]));
    EXPECT_TRUE(SameRegs(CpuidQuery(1), CPUID_REGS{}));
    EXPECT_TRUE(SameRegs(CpuidQuery(0x80000008u), CPUID_REGS{0x3030, 0, 0, 0}));
    EXPECT_EQ(plat::win32::CpuidLeavesAsked(), (std::vector<uint32_t>{0, 1, 0x80000008u}));

    plat::win32::CpuidProfile none;
    none.hasCpuid = false;
    plat::win32::SetCpuidProfile(none);
    EXPECT_FALSE(CpuidSupported());
    // Setting a second profile does not clear the counter: one CpuidSupported call under each of
    // the two profiles makes 2. ResetCpuid below brings it back to 0.
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 2u);

    plat::win32::ResetCpuid();
    EXPECT_FALSE(plat::win32::CpuidProfileActive());
    EXPECT_EQ(plat::win32::CpuidQueryCount(), 0u);
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 0u);
    EXPECT_TRUE(CpuidSupported());
}

} // namespace
