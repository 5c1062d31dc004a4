// Identification of the processor: the FLAGS tests of the parts that predate CPUID, the CPUID leaves, the
// floating-point unit and the clock named in the brand string.
#include <cstring>

#include "UserModeDX/hal/hw_adapter.h"
#include "platform/win32/cpuid.h"

namespace {

constexpr uint32_t kFlagsBits12To15 = 0xF000;
constexpr uint32_t kLeaf1EdxSerial = 1u << 18;
constexpr uint32_t kBrandChars = 48;
constexpr uint32_t kClockSearchChars = 46; // positions where "GHz" may start

// Processor type from the FLAGS tests; 0 when the processor has CPUID.
uint32_t TypeWithoutCpuid() {
    if (CpuProbeFlagsAfterClear() == kFlagsBits12To15 && !CpuProbePushStoresNewSp())
        return 1;
    if (CpuProbeFlagsAfterSet() == 0)
        return 2;
    if (!CpuProbeAcToggles())
        return 3;
    if (!CpuidSupported())
        return 4;
    return 0;
}

uint32_t FpuWithoutCpuid(uint32_t type) {
    if (CpuProbeFpuStatusAfterInit() != 0)
        return 0;
    if ((CpuProbeFpuControlWord() & 0x103F) != 0x3F)
        return 0;
    if (type == 3)
        return CpuProbeFpuInfinitiesEqual() ? 2 : 3;
    return 1;
}

bool IsLetter(char c, char upper) {
    return c == upper || c == upper + 0x20;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// MHz from the number (with an optional decimal point) that ends right before "GHz" starting within the first
// 46 characters. Decimal arithmetic: the integer part times 1000 plus the first three fraction digits.
uint32_t ClockFromBrand(const char* brand) {
    size_t length = strnlen(brand, kBrandChars);
    size_t at = 0;
    bool found = false;
    for (; at < kClockSearchChars && at + 3 <= length; ++at) {
        if (IsLetter(brand[at], 'G') && IsLetter(brand[at + 1], 'H') && IsLetter(brand[at + 2], 'Z')) {
            found = true;
            break;
        }
    }
    if (!found)
        return 0;
    size_t start = at;
    bool point = false;
    while (start > 0 && (IsDigit(brand[start - 1]) || (brand[start - 1] == '.' && !point))) {
        point = point || brand[start - 1] == '.';
        --start;
    }
    uint64_t whole = 0;
    uint32_t fraction = 0;
    uint32_t fractionDigits = 0;
    bool digits = false;
    bool inFraction = false;
    for (size_t i = start; i < at; ++i) {
        if (brand[i] == '.') {
            inFraction = true;
            continue;
        }
        digits = true;
        uint32_t d = static_cast<uint32_t>(brand[i] - '0');
        if (!inFraction) {
            whole = whole * 10 + d;
            if (whole > 0xFFFFFFFFull)
                return 0xFFFFFFFF;
        } else if (fractionDigits < 3) {
            fraction = fraction * 10 + d;
            ++fractionDigits;
        }
    }
    if (!digits)
        return 0;
    while (fractionDigits < 3) {
        fraction *= 10;
        ++fractionDigits;
    }
    uint64_t mhz = whole * 1000 + fraction;
    return mhz > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(mhz);
}

} // namespace

void IdentifyCpu(HW_CPU_RECORD* record) {
    if (!record)
        return;
    std::memset(record, 0, sizeof *record);

    if (uint32_t type = TypeWithoutCpuid()) {
        record->Flags = CPU_FLAG_NO_CPUID;
        record->Type = type;
        record->Fpu = FpuWithoutCpuid(type);
        return;
    }

    record->Flags = CPU_FLAG_CPUID;
    CPUID_REGS leaf0 = CpuidQuery(0);
    uint32_t highest = leaf0.Eax;
    record->Vendor[0] = leaf0.Ebx;
    record->Vendor[1] = leaf0.Edx;
    record->Vendor[2] = leaf0.Ecx;
    if (highest >= 1) {
        CPUID_REGS r = CpuidQuery(1);
        record->Leaf1[0] = r.Eax;
        record->Leaf1[1] = r.Ebx;
        record->Leaf1[2] = r.Edx;
        record->Leaf1[3] = r.Ecx;
        record->Flags |= CPU_FLAG_LEAF1;
    }
    if (highest >= 2) {
        CPUID_REGS r = CpuidQuery(2);
        record->Leaf2[0] = r.Eax;
        record->Leaf2[1] = r.Ebx;
        record->Leaf2[2] = r.Ecx;
        record->Leaf2[3] = r.Edx;
        record->Flags |= CPU_FLAG_LEAF2;
    }
    if (highest >= 3 && (record->Leaf1[2] & kLeaf1EdxSerial)) {
        CPUID_REGS r = CpuidQuery(3);
        record->Serial[0] = record->Leaf1[0];
        record->Serial[1] = r.Ecx;
        record->Serial[2] = r.Edx;
        record->Flags |= CPU_FLAG_SERIAL;
    }
    // Processors without extended leaves answer leaf 0x80000000 with something below it (or garbage): only a
    // value in the extended range counts.
    uint32_t highestExtended = CpuidQuery(0x80000000).Eax;
    if ((highestExtended & 0xFFFF0000u) != 0x80000000u)
        highestExtended = 0;
    if (highestExtended >= 0x80000001)
        record->ExtendedFlag = (CpuidQuery(0x80000001).Eax >> 31) & 1;
    for (uint32_t leaf = 0x80000002; leaf <= 0x80000004 && leaf <= highestExtended; ++leaf) {
        CPUID_REGS r = CpuidQuery(leaf);
        uint32_t* out = &record->Brand[(leaf - 0x80000002) * 4];
        out[0] = r.Eax;
        out[1] = r.Ebx;
        out[2] = r.Ecx;
        out[3] = r.Edx;
        record->Flags |= CPU_FLAG_BRAND;
    }
    record->Fpu = 4;
    if (record->Flags & CPU_FLAG_BRAND) {
        char brand[kBrandChars];
        std::memcpy(brand, record->Brand, kBrandChars);
        record->ClockMhz = ClockFromBrand(brand);
    }
}

// ---- the vector-extension level of the software culling kernels

namespace {
constexpr uint32_t kLeaf1EdxMmx = 1u << 23, kLeaf1EdxSse = 1u << 25, kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLevelMmx = 1, kLevelSse = 3, kLevelSse2 = 7;
} // namespace

uint32_t QueryCpuSimdLevel() {
    // The query leaves the caller's MXCSR alone: the SSE kernels set their own mode around their work.
    const uint32_t edx = CpuidQuery(1).Edx;
    if (edx & kLeaf1EdxSse2)
        return kLevelSse2;
    if (edx & kLeaf1EdxSse)
        return kLevelSse;
    if (edx & kLeaf1EdxMmx)
        return kLevelMmx;
    return 0;
}
