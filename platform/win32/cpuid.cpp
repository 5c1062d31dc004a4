/*
 * Answers processor-identification queries from a test profile when one is set and from the real
 * processor otherwise, logging the queries either way. The CPU probe answers come from a script
 * alone, and MXCSR accesses go to a fake register while it is switched on. The settings and logs
 * live in two function-local statics shared by the whole process without locking. ResetCpuid
 * returns all of them to their defaults.
 */
#include "platform/win32/cpuid.h"

#include <optional>

namespace {

// An empty profile means the real processor answers. The script has no such switch: its defaults
// are what the probes report until a test replaces it.
struct CpuidState {
    std::optional<plat::win32::CpuidProfile> profile;
    plat::win32::CpuProbeScript script;
    std::vector<uint32_t> asked;
    size_t toggles = 0;
};

CpuidState& CpuidStateLocal() {
    static CpuidState state;
    return state;
}

} // namespace

namespace plat::win32 {

bool RealCpuidSupported() {
    // Flip the ID bit of EFLAGS, read it back, and put the original flags back.
    uintptr_t before = 0;
    uintptr_t after = 0;
#if defined(__x86_64__)
    // Both the original and the re-read flags are captured, and the original is restored last so
    // the flipped bit does not stay set for later code.
    __asm__ volatile("pushfq\n\t"
                     "popq %0\n\t"
                     "movq %0, %1\n\t"
                     "xorq $0x200000, %1\n\t"
                     "pushq %1\n\t"
                     "popfq\n\t"
                     "pushfq\n\t"
                     "popq %1\n\t"
                     "pushq %0\n\t"
                     "popfq"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc", "memory");
#elif defined(__i386__)
    __asm__ volatile("pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "pushl %0\n\t"
                     "popfl"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc", "memory");
#else
#error "x86 only"
#endif
    // Only bit 21 counts; other flag differences are masked off. If 0x246 reads back as 0x200246
    // the bit toggled and CPUID exists; if it reads back as 0x246 the result is false.
    return ((before ^ after) & 0x200000u) != 0;
}

// ECX is set to 0 on entry, so a leaf that has subleaves reports its subleaf 0 rather than one
// picked by a leftover register value.
CPUID_REGS RealCpuid(uint32_t leaf) {
    CPUID_REGS r{};
#if defined(__i386__) && defined(__PIC__)
    // EBX may hold the GOT pointer in 32-bit position-independent code: keep it.
    __asm__ volatile("xchgl %%ebx, %1\n\t"
                     "cpuid\n\t"
                     "xchgl %%ebx, %1"
                     : "=a"(r.Eax), "=&r"(r.Ebx), "=c"(r.Ecx), "=d"(r.Edx)
                     : "0"(leaf), "2"(0u));
#else
    __asm__ volatile("cpuid" : "=a"(r.Eax), "=b"(r.Ebx), "=c"(r.Ecx), "=d"(r.Edx) : "0"(leaf), "2"(0u));
#endif
    return r;
}

void SetCpuidProfile(const CpuidProfile& profile) {
    CpuidStateLocal().profile = profile;
}
void ClearCpuidProfile() {
    CpuidStateLocal().profile.reset();
}
bool CpuidProfileActive() {
    return CpuidStateLocal().profile.has_value();
}

std::vector<uint32_t> CpuidLeavesAsked() {
    return CpuidStateLocal().asked;
}
// Counts queries, not distinct leaves: asking for the same leaf twice gives 2.
size_t CpuidQueryCount() {
    return CpuidStateLocal().asked.size();
}
size_t CpuidToggleCount() {
    return CpuidStateLocal().toggles;
}

// Clears the logged leaves and the support-check count but keeps the profile and script, so a test
// can measure one phase without setting up again.
void ClearCpuidLog() {
    CpuidStateLocal().asked.clear();
    CpuidStateLocal().toggles = 0;
}

void SetCpuProbeScript(const CpuProbeScript& script) {
    CpuidStateLocal().script = script;
}
void ClearCpuProbeScript() {
    CpuidStateLocal().script = CpuProbeScript{};
}

namespace {
struct MxcsrFake {
    bool on = false;
    uint32_t value = 0;
    std::vector<uint32_t> writes;
};
MxcsrFake& Mxcsr() {
    static MxcsrFake fake;
    return fake;
}
} // namespace

// Replaces the whole fake, so earlier writes are forgotten. The initial value is not logged as a
// write.
void SetMxcsrFake(uint32_t initial) {
    Mxcsr() = MxcsrFake{true, initial, {}};
}
std::vector<uint32_t> MxcsrWrites() {
    return Mxcsr().writes;
}
bool MxcsrFakeOn() {
    return Mxcsr().on;
}
uint32_t MxcsrFakeValue() {
    return Mxcsr().value;
}
void MxcsrFakeWrite(uint32_t value) {
    Mxcsr().writes.push_back(value);
    Mxcsr().value = value;
}
void ClearMxcsrFake() {
    Mxcsr() = MxcsrFake{};
}

void ResetCpuid() {
    ClearMxcsrFake();
    ClearCpuidProfile();
    ClearCpuProbeScript();
    ClearCpuidLog();
}

} // namespace plat::win32

// The count rises before the source is chosen, so a check answered by a profile is counted like a
// real one.
bool CpuidSupported() {
    CpuidState& s = CpuidStateLocal();
    ++s.toggles;
    if (s.profile)
        return s.profile->hasCpuid;
    return plat::win32::RealCpuidSupported();
}

// Logs the leaf whichever source answers. Under a profile, a leaf it does not list gives all-zero
// registers and never falls through to the real processor; the profile's hasCpuid flag is not
// consulted here.
CPUID_REGS CpuidQuery(uint32_t leaf) {
    CpuidState& s = CpuidStateLocal();
    s.asked.push_back(leaf);
    if (s.profile) {
        auto it = s.profile->leaves.find(leaf);
        return it != s.profile->leaves.end() ? it->second : CPUID_REGS{};
    }
    return plat::win32::RealCpuid(leaf);
}

// Keeps bits 12 to 15 of the scripted flags, so a scripted 0x7202 is reported as 0x7000.
uint32_t CpuProbeFlagsAfterClear() {
    return CpuidStateLocal().script.flagsAfterClear & 0xF000u;
}
uint32_t CpuProbeFlagsAfterSet() {
    return CpuidStateLocal().script.flagsAfterSet & 0xF000u;
}
bool CpuProbePushStoresNewSp() {
    return CpuidStateLocal().script.pushStoresNewSp;
}
bool CpuProbeAcToggles() {
    return CpuidStateLocal().script.acToggles;
}
uint16_t CpuProbeFpuStatusAfterInit() {
    return CpuidStateLocal().script.fpuStatusAfterInit;
}
uint16_t CpuProbeFpuControlWord() {
    return CpuidStateLocal().script.fpuControlWord;
}
bool CpuProbeFpuInfinitiesEqual() {
    return CpuidStateLocal().script.fpuInfinitiesEqual;
}

// The fake is consulted first, so a value set through SetMxcsr while it is on reads back here
// without the real register being involved.
uint32_t GetMxcsr() {
    if (plat::win32::MxcsrFakeOn())
        return plat::win32::MxcsrFakeValue();
#if defined(__i386__) || defined(__x86_64__)
    uint32_t value;
    asm volatile("stmxcsr %0" : "=m"(value));
    return value;
#else
    return 0x1F80; // the register's reset value
#endif
}

void SetMxcsr(uint32_t value) {
    // Returning here keeps the thread's real floating-point state unchanged. It also lets a test
    // pass any value, whereas ldmxcsr faults when a reserved bit is set.
    if (plat::win32::MxcsrFakeOn()) {
        plat::win32::MxcsrFakeWrite(value);
        return;
    }
#if defined(__i386__) || defined(__x86_64__)
    asm volatile("ldmxcsr %0" : : "m"(value));
#else
    (void)value;
#endif
}
