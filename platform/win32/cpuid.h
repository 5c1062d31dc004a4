// The processor identification the driver sees: the EFLAGS ID-bit toggle that tells whether CPUID exists,
// and CPUID itself, leaf by leaf. Without a test profile both go to the real processor; a test installs a
// profile to present any processor (one without CPUID, one with a given set of leaves) and reads back
// which leaves the code under test asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// ---- what driver code calls

// The four registers one CPUID query answers.
struct CPUID_REGS {
    uint32_t Eax;
    uint32_t Ebx;
    uint32_t Ecx;
    uint32_t Edx;
};

// True when bit 21 of EFLAGS can be flipped, which is how a processor says it has CPUID.
bool CpuidSupported();
// CPUID with EAX = leaf and ECX = 0. Every call is logged.
CPUID_REGS CpuidQuery(uint32_t leaf);

// The SSE control and status register of the calling thread (MXCSR). Without a test fake both go to the real
// register.
uint32_t GetMxcsr();
void SetMxcsr(uint32_t value);

// The tests of FLAGS and of the x87 unit that identify a processor older than CPUID. Without a test script they
// answer as the processors the driver runs on: bits 12-15 never read back all set after clearing nor clear
// after setting, AC can be toggled, and the floating-point unit is an integrated one.
uint32_t CpuProbeFlagsAfterClear();    // FLAGS AND 0xF000 after popping FLAGS with bits 12-15 clear
uint32_t CpuProbeFlagsAfterSet();      // FLAGS AND 0xF000 after popping FLAGS with bits 12-15 set
bool CpuProbePushStoresNewSp();        // PUSH SP stored SP after the decrement
bool CpuProbeAcToggles();              // bit 18 (AC) changed when flipped
uint16_t CpuProbeFpuStatusAfterInit(); // FNINIT, then FNSTSW
uint16_t CpuProbeFpuControlWord();     // FNSTCW after FNINIT
bool CpuProbeFpuInfinitiesEqual();     // +inf compares equal to -inf (projective infinity)

// ---- what tests control
namespace plat::win32 {

// The answers of the probes above for a scripted processor (the defaults are those of a current one).
struct CpuProbeScript {
    uint32_t flagsAfterClear = 0;
    uint32_t flagsAfterSet = 0x4000;
    bool pushStoresNewSp = true;
    bool acToggles = true;
    uint16_t fpuStatusAfterInit = 0;
    uint16_t fpuControlWord = 0x037F;
    bool fpuInfinitiesEqual = false;
};

void SetCpuProbeScript(const CpuProbeScript& script);
void ClearCpuProbeScript(); // back to the defaults; also done by ResetCpuid

// A scripted processor. Leaves not listed answer all zeros, as the real instruction does for a leaf that
// lies beyond the highest one on many processors.
struct CpuidProfile {
    bool hasCpuid = true;                  // result of the ID-bit toggle
    std::map<uint32_t, CPUID_REGS> leaves; // leaf -> answer
};

void SetCpuidProfile(const CpuidProfile& profile);
void ClearCpuidProfile(); // back to the real processor
bool CpuidProfileActive();

// Every CpuidQuery since the last reset, in order; and the number of toggle tests.
std::vector<uint32_t> CpuidLeavesAsked();
size_t CpuidQueryCount();
size_t CpuidToggleCount();
void ClearCpuidLog();

// The real processor, bypassing any profile and the log.
bool RealCpuidSupported();
CPUID_REGS RealCpuid(uint32_t leaf);

// A fake MXCSR: reads answer the fake's value, writes are recorded and change it; the real register is not
// touched while the fake is on.
void SetMxcsrFake(uint32_t initial);
std::vector<uint32_t> MxcsrWrites();
void ClearMxcsrFake();
bool MxcsrFakeOn();
uint32_t MxcsrFakeValue();
void MxcsrFakeWrite(uint32_t value);

// No profile, no probe script, empty log, no MXCSR fake.
void ResetCpuid();

} // namespace plat::win32
