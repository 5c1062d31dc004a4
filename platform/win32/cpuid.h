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

// ---- what tests control
namespace plat::win32 {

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

// No profile, empty log.
void ResetCpuid();

} // namespace plat::win32
