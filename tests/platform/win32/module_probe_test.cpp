// The module-name service and the scripted processor probes of the Win32 stand-in.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/control.h"
#include "platform/win32/cpuid.h"
#include "platform/win32/module.h"

namespace {

class ModuleAndProbe : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        plat::win32::ResetCpuid();
    }
    void TearDown() override {
        plat::win32::ResetWin32();
        plat::win32::ResetCpuid();
    }
};

TEST_F(ModuleAndProbe, ModuleFileNameCopiesCutsAndFails) {
    // The answer is the length without the terminator when the path fits, and the buffer size when
    // it is cut. With size 1024, 1023 characters fit and answer 1023; 1024 characters leave no
    // room for the terminator, so 1023 are kept and the answer is 1024.
    struct Case {
        const char* what;
        std::string path;
        bool fails;
        bool ownModule;
        DWORD size;
        DWORD answer;
        std::string text; // what the buffer holds on success or cut
        DWORD error;      // last error when it matters (0: not checked)
    } cases[] = {
        {"default", plat::win32::kDefaultModulePath, false, true, 1024,
         static_cast<DWORD>(std::string(plat::win32::kDefaultModulePath).size()), plat::win32::kDefaultModulePath, 0},
        {"set path", "C:\\Games\\GAME.EXE", false, true, 1024, 17, "C:\\Games\\GAME.EXE", 0},
        {"exactly size - 1", std::string(1023, 'p'), false, true, 1024, 1023, std::string(1023, 'p'), 0},
        {"exactly size", std::string(1024, 'p'), false, true, 1024, 1024, std::string(1023, 'p'),
         ERROR_INSUFFICIENT_BUFFER},
        {"longer", std::string(3000, 'q'), false, true, 1024, 1024, std::string(1023, 'q'), ERROR_INSUFFICIENT_BUFFER},
        {"failure mode", "C:\\A.EXE", true, true, 1024, 0, "", ERROR_ACCESS_DENIED},
        {"another module", "C:\\A.EXE", false, false, 1024, 0, "", ERROR_MOD_NOT_FOUND},
        {"size 0", "C:\\A.EXE", false, true, 0, 0, "", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::win32::SetModuleFileName(c.path);
        plat::win32::SetModuleFileNameFails(c.fails);
        // Larger than the largest size passed, and filled with a marker, so a write beyond the
        // limit shows up and the check after the terminator stays in bounds.
        std::string buffer(1100, '#');
        // Clears the error of the previous row, which could otherwise satisfy this row's check.
        SetLastError(0);
        HMODULE module = c.ownModule ? nullptr : reinterpret_cast<HMODULE>(uintptr_t{0x400000});
        DWORD answer = GetModuleFileNameA(module, buffer.data(), c.size);
        EXPECT_EQ(answer, c.answer);
        if (c.answer != 0) {
            EXPECT_EQ(std::string(buffer.c_str()), c.text);
            EXPECT_EQ(buffer[c.text.size() + 1], '#') << "nothing written beyond the terminator";
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Calls that fail are counted as well, so the count equals the number of rows.
    EXPECT_EQ(plat::win32::ModuleFileNameCalls(), std::size(cases));
    plat::win32::ResetWin32();
    EXPECT_EQ(plat::win32::ModuleFileNameCalls(), 0u);
    char small[64];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), std::string(plat::win32::kDefaultModulePath).size());
}

TEST_F(ModuleAndProbe, ProbeScriptAnswersUntilCpuidIsReset) {
    EXPECT_EQ(CpuProbeFlagsAfterClear(), 0u);
    EXPECT_NE(CpuProbeFlagsAfterSet(), 0u);
    EXPECT_TRUE(CpuProbeAcToggles());
    EXPECT_EQ(CpuProbeFpuStatusAfterInit(), 0u);
    // The mask looks at bits 0-5, which must be set, and bit 12, which must be clear; the other
    // bits are left free.
    EXPECT_EQ(CpuProbeFpuControlWord() & 0x103F, 0x3Fu);
    EXPECT_FALSE(CpuProbeFpuInfinitiesEqual());

    plat::win32::CpuProbeScript script;
    script.flagsAfterClear = 0xFFFFF000; // only bits 12-15 are reported
    script.flagsAfterSet = 0;
    script.pushStoresNewSp = false;
    script.acToggles = false;
    script.fpuStatusAfterInit = 0x3800;
    // Unlike the flags, the control word comes back unmasked.
    script.fpuControlWord = 0x1234;
    script.fpuInfinitiesEqual = true;
    plat::win32::SetCpuProbeScript(script);
    EXPECT_EQ(CpuProbeFlagsAfterClear(), 0xF000u);
    EXPECT_EQ(CpuProbeFlagsAfterSet(), 0u);
    EXPECT_FALSE(CpuProbePushStoresNewSp());
    EXPECT_FALSE(CpuProbeAcToggles());
    EXPECT_EQ(CpuProbeFpuStatusAfterInit(), 0x3800u);
    EXPECT_EQ(CpuProbeFpuControlWord(), 0x1234u);
    EXPECT_TRUE(CpuProbeFpuInfinitiesEqual());

    plat::win32::ResetCpuid();
    EXPECT_EQ(CpuProbeFlagsAfterClear(), 0u);
    EXPECT_TRUE(CpuProbeAcToggles());
}

} // namespace
