// The CPU probe over scripted processors, the real processor (under explicit processor models, see
// tests.cmake), and the process-wide initialisation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "UserModeDX/swvp/swvp.h"
#include "swvp_fixture.h"

namespace {

using SwvpCpuProbe = orx_test::SwvpTest;

// Feature bits in EDX of CPUID leaf 1.
constexpr uint32_t kMmx = 1u << 23;
constexpr uint32_t kSse = 1u << 25;
constexpr uint32_t kSse2 = 1u << 26;

TEST_F(SwvpCpuProbe, ScriptedProcessors) {
    struct Case {
        const char* name;
        uint32_t maxLeaf;
        uint32_t edx;
        uint32_t statusWord;
        uint32_t result;
        uint32_t sse;
        uint32_t sse2;
    };
    // The first four rows each miss one condition (leaf 1, MMX, SSE, a clear EM bit) and give
    // class 0 with both words 0; the last two give class 1 for SSE and 2 for SSE2.
    const Case cases[] = {
        {"maximum leaf 0", 0, kMmx | kSse | kSse2, 0, 0, 0, 0},
        {"no MMX", 1, kSse | kSse2, 0, 0, 0, 0},
        {"MMX without SSE", 1, kMmx, 0, 0, 0, 0},
        {"SSE with EM set", 1, kMmx | kSse | kSse2, MSW_EM | 0x1, 0, 0, 0},
        {"SSE", 1, kMmx | kSse, 0x3, 1, 1, 0},
        {"SSE and SSE2", 2, kMmx | kSse | kSse2, 0x3, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Results are process-wide, so without the reset a row could pass on words set by the one
        // before.
        SwvpResetProcessState();
        plat::win32::CpuidProfile profile;
        profile.leaves[0] = CPUID_REGS{c.maxLeaf, 0x756E6547, 0x6C65746E, 0x49656E69};
        profile.leaves[1] = CPUID_REGS{0x00000F12, 0, 0, c.edx};
        plat::win32::SetCpuidProfile(profile);
        plat::win32::SetMachineStatusWord(c.statusWord);
        EXPECT_EQ(SwvpDetectCpu(), c.result);
        EXPECT_EQ(SwvpCpuInfo.Sse, c.sse);
        EXPECT_EQ(SwvpCpuInfo.Sse2, c.sse2);
    }
}

TEST_F(SwvpCpuProbe, InitializeProbesAndSetsTheSwitches) {
    plat::win32::CpuidProfile profile;
    profile.leaves[0] = CPUID_REGS{1, 0, 0, 0};
    profile.leaves[1] = CPUID_REGS{0, 0, 0, kMmx | kSse | kSse2};
    plat::win32::SetCpuidProfile(profile);
    EXPECT_EQ(SwvpInitialize(), SWVP_OK);
    EXPECT_EQ(SwvpCpuInfo.Sse2, 1u);
    // The options do not depend on the processor: the same value is expected below without SSE.
    EXPECT_EQ(SwvpCompilerOptions, 0xFFFFFFFFu);
    EXPECT_EQ(SwvpInternalOpcodes, 1u);
    // A processor without SSE leaves both words clear and initialisation still succeeds.
    SwvpResetProcessState();
    profile.leaves[1] = CPUID_REGS{0, 0, 0, kMmx};
    plat::win32::SetCpuidProfile(profile);
    EXPECT_EQ(SwvpInitialize(), SWVP_OK);
    EXPECT_EQ(SwvpCpuInfo.Sse, 0u);
    EXPECT_EQ(SwvpCompilerOptions, 0xFFFFFFFFu);
    // The process-wide reset clears what initialisation and contexts set.
    SWVP_CONTEXT* c = nullptr;
    ASSERT_EQ(SwvpCreateContext(&c), SWVP_OK);
    EXPECT_EQ(SwvpArena.Count, 1u);
    EXPECT_EQ(SwvpRegisterOffsets.Input, 2112u);
    // Set by hand so that the reset has something to clear here.
    SwvpAllocSwitch = 1;
    SwvpResetProcessState();
    EXPECT_EQ(SwvpAllocSwitch, 0u);
    EXPECT_EQ(SwvpArena.Count, 0u);
    EXPECT_EQ(SwvpRegisterOffsets.Input, 0u);
    EXPECT_EQ(SwvpCompilerOptions, 0u);
    EXPECT_EQ(SwvpCpuInfo.Sse2, 0u);
    // The reset cleared the shared tables, but the context is still this test's to destroy.
    SwvpDestroyContext(&c);
}

// The real processor. The default run expects what the build host offers; the processor-model runs
// in tests.cmake set ORX_EXPECT_CPU_CLASS.
TEST_F(SwvpCpuProbe, RealProcessor) {
    const char* expected = std::getenv("ORX_EXPECT_CPU_CLASS");
    const uint32_t result = SwvpDetectCpu();
    if (expected) {
        EXPECT_EQ(result, static_cast<uint32_t>(std::atoi(expected)));
    } else {
        EXPECT_EQ(result, 2u) << "every x86-64 processor has SSE2";
    }
    // The SSE2 word has to agree with the class: 1 for class 2, 0 for the lower ones.
    EXPECT_EQ(SwvpCpuInfo.Sse2, result == 2 ? 1u : 0u);
    // Class 0 is expected to come from the feature checks, which end the probe before the status
    // word is read; classes 1 and 2 need one read to test EM.
    EXPECT_EQ(plat::win32::MachineStatusWordReads(), result == 0 ? 0u : 1u);
}

} // namespace
