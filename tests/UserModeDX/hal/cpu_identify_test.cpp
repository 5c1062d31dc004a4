// Processor identification over scripted processors: the FLAGS and x87 tests of parts without CPUID, the
// CPUID leaves, and the clock in the brand string.
#include <cstring>
#include <string>

#include "hw_fixture.h"

namespace {

using orx_test::HwTest;
using CpuIdentify = HwTest;
using plat::win32::CpuidProfile;
using plat::win32::CpuProbeScript;

// A script sets what each FLAGS and x87 probe reports, and IdentifyCpu must sort the part from
// those answers alone. Type 1 needs both the top FLAGS bits stuck after a clear and the old SP
// pushed. If no top bits stick after a set it is type 2, a fixed AC flag gives type 3, and
// anything left is type 4.
TEST_F(CpuIdentify, ProcessorsWithoutCpuid) {
    struct Case {
        const char* what;
        CpuProbeScript script;
        bool idToggles;
        uint32_t type, fpu;
    };
    CpuProbeScript i8086;
    i8086.flagsAfterClear = 0xF000;
    i8086.pushStoresNewSp = false;
    CpuProbeScript i186 = i8086; // FLAGS like an 8086, but a push of SP stores the new SP: the tests go on
    i186.pushStoresNewSp = true;
    i186.flagsAfterSet = 0;
    CpuProbeScript i286;
    i286.flagsAfterSet = 0;
    CpuProbeScript i386;
    i386.acToggles = false;
    CpuProbeScript i387 = i386;
    // Type 3 is the one type here whose unit is told apart by comparing infinities: equal gives
    // Fpu 2, unequal gives Fpu 3. The other types with a working unit expect 1.
    CpuProbeScript i287 = i386;
    i287.fpuInfinitiesEqual = true;
    CpuProbeScript i386NoFpu = i386;
    // A status word that is not clear after initialisation means no unit, whatever the control
    // word holds.
    i386NoFpu.fpuStatusAfterInit = 0x00FF;
    CpuProbeScript i386BadControl = i386;
    i386BadControl.fpuControlWord = 0xFFFF;
    CpuProbeScript i486;
    CpuProbeScript i486Fpu8087Control = i486;
    i486Fpu8087Control.fpuControlWord = 0x103F; // only the masked bits matter
    const Case cases[] = {
        {"8086 with 8087", i8086, false, 1, 1},
        {"8086-like FLAGS, push stores the new SP", i186, false, 2, 1},
        {"80286", i286, false, 2, 1},
        {"80386 with 80387", i387, false, 3, 3},
        {"80386 with 80287", i287, false, 3, 2},
        {"80386 without unit (status)", i386NoFpu, false, 3, 0},
        {"80386 without unit (control word)", i386BadControl, false, 3, 0},
        {"80486 without CPUID", i486, false, 4, 1},
        {"80486, control word with other bits", i486Fpu8087Control, false, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::win32::SetCpuProbeScript(c.script);
        CpuidProfile profile;
        profile.hasCpuid = c.idToggles;
        plat::win32::SetCpuidProfile(profile);
        // Clearing the log just before the call makes the query count below cover IdentifyCpu
        // alone.
        plat::win32::ClearCpuidLog();
        HW_CPU_RECORD record;
        // The fill makes the zero checks meaningful: a field IdentifyCpu failed to clear would
        // read 0xABABABAB.
        std::memset(&record, 0xAB, sizeof record);
        IdentifyCpu(&record);
        EXPECT_EQ(record.Flags, CPU_FLAG_NO_CPUID);
        EXPECT_EQ(record.Type, c.type);
        EXPECT_EQ(record.Fpu, c.fpu);
        EXPECT_EQ(record.Vendor[0], 0u) << "the record is cleared first";
        EXPECT_EQ(record.ClockMhz, 0u);
        EXPECT_EQ(plat::win32::CpuidQueryCount(), 0u) << "no CPUID without the ID flag";
    }
}

CPUID_REGS Regs(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return CPUID_REGS{a, b, c, d};
}

// Spreads the text over leaves 0x80000002 to 0x80000004, 16 bytes each in register order. Shorter
// text is padded with zeros and longer text is cut at 48, leaving no terminator. The 26 characters
// of "Scripted Processor 3.00GHz" fill the first leaf, put 10 in the second and leave the third
// zero.
void PutBrand(CpuidProfile* profile, const std::string& brand) {
    char text[48] = {};
    std::memcpy(text, brand.data(), std::min<size_t>(brand.size(), 48));
    for (uint32_t i = 0; i < 3; ++i) {
        CPUID_REGS r{};
        std::memcpy(&r, text + 16 * i, 16);
        profile->leaves[0x80000002 + i] = r;
    }
}

// Every row fills all the leaves, so a zero in the record shows that IdentifyCpu respected the
// reported highest leaf, not that the data was absent. For example, "no extended range" has bit 31
// set in leaf 0x80000001 but still expects ExtendedFlag 0.
TEST_F(CpuIdentify, CpuidLeavesByHighestLeafAndExtendedLeaves) {
    struct Case {
        const char* what;
        uint32_t highest;
        bool serialBit;
        uint32_t highestExtended;
        uint32_t ext1Eax;
        // 0x20 appears once leaf 2 is in range, 0x40 needs both leaf 3 and the serial bit, and
        // 0x80 appears when the extended range reaches 0x80000004.
        uint32_t flags;
        uint32_t word29;
    } cases[] = {
        {"leaf 1 only", 1, true, 0, 0, 0x2 | 0x1C, 0},
        {"leaf 2", 2, true, 0, 0, 0x2 | 0x1C | 0x20, 0},
        {"leaf 3 with serial bit", 3, true, 0, 0, 0x2 | 0x1C | 0x20 | 0x40, 0},
        {"leaf 3 without serial bit", 3, false, 0, 0, 0x2 | 0x1C | 0x20, 0},
        {"extended, bit 31 set", 2, false, 0x80000004, 0x80000000, 0x2 | 0x1C | 0x20 | 0x80, 1},
        {"extended, bit 31 clear", 2, false, 0x80000004, 0x7FFFFFFF, 0x2 | 0x1C | 0x20 | 0x80, 0},
        {"extended leaf 1 only", 1, false, 0x80000001, 0x80000000, 0x2 | 0x1C, 1},
        {"no extended range", 1, false, 0x00000002, 0x80000000, 0x2 | 0x1C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CpuidProfile profile;
        profile.leaves[0] = Regs(c.highest, 0x74736554, 0x6F737365, 0x50726F63);
        // Bit 18 of EDX announces the serial number. The small distinct values in the other
        // registers expose any swap in the copied order.
        profile.leaves[1] = Regs(0x6F6, 0x11, 0x22, c.serialBit ? (1u << 18) | 0x33 : 0x33);
        profile.leaves[2] = Regs(0x44, 0x55, 0x66, 0x77);
        profile.leaves[3] = Regs(0, 0, 0x88, 0x99);
        profile.leaves[0x80000000] = Regs(c.highestExtended, 0, 0, 0);
        profile.leaves[0x80000001] = Regs(c.ext1Eax, 0, 0, 0);
        PutBrand(&profile, "Scripted Processor 3.00GHz");
        plat::win32::SetCpuidProfile(profile);
        HW_CPU_RECORD record;
        IdentifyCpu(&record);
        EXPECT_EQ(record.Flags, c.flags);
        EXPECT_EQ(record.Type, 0u);
        EXPECT_EQ(record.Fpu, 4u);
        EXPECT_EQ(record.Vendor[0], 0x74736554u);
        EXPECT_EQ(record.Vendor[1], 0x50726F63u) << "EBX, EDX, ECX";
        EXPECT_EQ(record.Vendor[2], 0x6F737365u);
        EXPECT_EQ(record.Leaf1[0], 0x6F6u);
        EXPECT_EQ(record.Leaf1[3], 0x22u) << "EAX, EBX, EDX, ECX";
        EXPECT_EQ(record.Leaf2[2], c.highest >= 2 ? 0x66u : 0u) << "EAX, EBX, ECX, EDX";
        bool serial = (c.flags & 0x40) != 0;
        // The serial number joins EAX of leaf 1 with ECX and EDX of leaf 3, and stays zero unless
        // flag 0x40 is set.
        EXPECT_EQ(record.Serial[0], serial ? 0x6F6u : 0u);
        EXPECT_EQ(record.Serial[1], serial ? 0x88u : 0u);
        EXPECT_EQ(record.Serial[2], serial ? 0x99u : 0u);
        EXPECT_EQ(record.ExtendedFlag, c.word29);
        EXPECT_EQ(record.ClockMhz, (c.flags & 0x80) ? 3000u : 0u);
    }
}

// The number is read from the digits directly before GHz in either case, so a space between them
// gives 0. Fractions beyond three digits are dropped (1.23456 gives 1234), a second point cuts off
// what precedes it (1.2.5 reads as 2.5), and a value too large saturates at 0xFFFFFFFF.
TEST_F(CpuIdentify, ClockFromTheBrandString) {
    struct Case {
        std::string brand;
        uint32_t mhz;
    } cases[] = {
        {"Scripted(R) Processor 3.00GHz", 3000},
        {"      Scripted CPU T2300 @ 1.86GHz", 1860},
        {"Scripted 2.53GHz", 2530},
        {"Scripted 3.2ghz", 3200},
        {"Scripted 2.66 GHz", 0},
        {"Scripted 800MHz", 0},
        {"Scripted GHz", 0},
        {"Scripted 2.GHz", 2000},
        {"Scripted 1.23456GHz", 1234},
        {"Scripted 1.2.5GHz", 2500},
        {std::string(44, ' ') + "3GHz", 3000}, // GHz starting at the 46th character
        {std::string(45, ' ') + "3GH", 0},     // its Z would lie beyond the 48 characters
        {std::string(46, ' ') + "GH", 0},      // starting after the 46th character
        {"99999999999999GHz", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        CpuidProfile profile;
        profile.leaves[0] = Regs(1, 0, 0, 0);
        // The brand string is used only if the extended range reaches its last leaf; a lower value
        // here would make every clock 0.
        profile.leaves[0x80000000] = Regs(0x80000004, 0, 0, 0);
        PutBrand(&profile, c.brand);
        plat::win32::SetCpuidProfile(profile);
        HW_CPU_RECORD record;
        IdentifyCpu(&record);
        EXPECT_EQ(record.ClockMhz, c.mhz);
    }
}

// No profile is set here, and the vendor is compared with the live leaf 0 instead of a constant,
// so the test does not depend on the make of the host processor. The host must support CPUID.
TEST_F(CpuIdentify, TheRealProcessorAnswersThroughCpuid) {
    HW_CPU_RECORD record;
    IdentifyCpu(&record);
    EXPECT_TRUE(record.Flags & CPU_FLAG_CPUID);
    EXPECT_EQ(record.Type, 0u);
    EXPECT_EQ(record.Fpu, 4u);
    CPUID_REGS leaf0 = plat::win32::RealCpuid(0);
    EXPECT_EQ(record.Vendor[0], leaf0.Ebx);
}

} // namespace
