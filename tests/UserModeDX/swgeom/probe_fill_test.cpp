// The CPU probe over scripted processors, the routines the table gets for each set of feature flags, and
// the call-through functions.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "math_fixture.h"

namespace orx_test {
namespace {

// Checks how processor features turn into flags, how flags turn into routine pointers, and how the
// public math functions forward to those pointers. The probe tests feed made-up CPUID answers to
// the probe and compare both the flags and the order of leaves asked. The fill tests pass flags
// straight to the table, so they depend on no particular processor. The last part replaces the
// table with spies that write to one shared log, which has to be reset before a call for its
// contents to belong to that call.
constexpr uint32_t kMmx = 1u << 23;
constexpr uint32_t kSse = 1u << 25;
constexpr uint32_t kSse2 = 1u << 26;
// Unlike the three bits above, which are read from EDX of leaf 1, this one belongs to EDX of leaf
// 0x80000001. Profile therefore takes it through a separate parameter. The unsigned literal
// matters, since bit 31 is the sign bit of an int.
constexpr uint32_t k3dNow = 1u << 31;

struct ProbeCase {
    const char* name;
    plat::win32::CpuidProfile profile;
    uint32_t flags;
    // The exact sequence of leaves the probe must request. Order counts, and an extra or missing
    // query fails the row even when the flags come out right.
    std::vector<uint32_t> asked;
};

// Builds a profile holding just the leaves its arguments call for. A leaf left out is different
// from a leaf that answers zero: nullopt for highestExtended omits 0x80000000, while 0 stores it
// with a highest leaf of 0.
plat::win32::CpuidProfile Profile(uint32_t highestBasic, uint32_t leaf1Edx, std::optional<uint32_t> highestExtended,
                                  uint32_t ext1Edx, uint32_t ext8Eax) {
    plat::win32::CpuidProfile p;
    p.leaves[0] = {highestBasic, 0x756E6547, 0x6C65746E, 0x49656E69};
    // With highestBasic 0 there is no leaf 1, so leaf1Edx is dropped.
    if (highestBasic >= 1)
        p.leaves[1] = {0x633, 0, 0, leaf1Edx};
    if (highestExtended)
        p.leaves[0x80000000u] = {*highestExtended, 0, 0, 0};
    // This does not look at highestExtended, so a row can hold a 3DNow! bit behind a highest
    // extended leaf of 0. The probe must then leave the bit alone: that row expects 0x7, not 0x17.
    if (ext1Edx)
        p.leaves[0x80000001u] = {0, 0, 0, ext1Edx};
    // Also independent of highestExtended, which lets the rows with highest basic leaf 0 carry an
    // address size without having leaf 0x80000000.
    if (ext8Eax)
        p.leaves[0x80000008u] = {ext8Eax, 0, 0, 0};
    return p;
}

// The expected flags add up by bit: 0x1 needs a highest basic leaf of at least 1, 0x2 is MMX, 0x4
// SSE, 0x8 SSE2, 0x10 3DNow! and 0x20 wide linear addresses. The SSE2 row gives 0x1 + 0x2 + 0x4 +
// 0x8 + 0x20 = 0x2F. It has no 0x10, because finding SSE2 makes the probe skip leaves 0x80000000
// and 0x80000001.
std::vector<ProbeCase> ProbeCases() {
    plat::win32::CpuidProfile none;
    none.hasCpuid = false;
    // A full set of features sits behind hasCpuid = false, so a probe that queried leaves anyway
    // would show up in both the flags and the log.
    none.leaves = Profile(1, kMmx | kSse | kSse2, 0x80000008u, k3dNow, 0x3030).leaves; // never reached
    // Leaf 0x80000008 is expected in each row that has CPUID, even where the highest extended leaf
    // is lower or was not asked. Its EAX value 0x3030 has bits 12 and 13 set and yields 0x20;
    // 0x1000 and 0x2000 have one of them each and yield nothing.
    const uint32_t b0 = 0, b1 = 1, e0 = 0x80000000u, e1 = 0x80000001u, e8 = 0x80000008u;
    return {
        {"no CPUID", none, 0x0, {}},
        {"highest basic leaf 0, wide linear addresses", Profile(0, 0, std::nullopt, 0, 0x3030), 0x20, {b0, e8}},
        {"highest basic leaf 0, narrow linear addresses", Profile(0, 0, std::nullopt, 0, 0x0024), 0x0, {b0, e8}},
        {"MMX only", Profile(1, kMmx, 0x80000001u, 0, 0), 0x3, {b0, b1, e0, e1, e8}},
        {"MMX and SSE, 3DNow! reported", Profile(2, kMmx | kSse, 0x80000001u, k3dNow, 0), 0x17, {b0, b1, e0, e1, e8}},
        {"MMX and SSE, no extended leaves", Profile(2, kMmx | kSse, 0u, k3dNow, 0), 0x7, {b0, b1, e0, e8}},
        {"SSE2 hides 3DNow!", Profile(5, kMmx | kSse | kSse2, 0x80000008u, k3dNow, 0x3030), 0x2F, {b0, b1, e8}},
        {"address bit 12 alone", Profile(1, 0, 0x80000008u, 0, 0x1000), 0x1, {b0, b1, e0, e1, e8}},
        {"address bit 13 alone", Profile(1, 0, 0x80000008u, 0, 0x2000), 0x1, {b0, b1, e0, e1, e8}},
    };
}

// The scripted profile must be in place before the probe runs, and the log is cleared for each row
// so that leaves from the previous row are not counted.
TEST_F(MathTest, ProbeGivesTheFlagsOfEachProcessorAndAsksOnlyTheLeavesItNeeds) {
    for (const ProbeCase& c : ProbeCases()) {
        SCOPED_TRACE(c.name);
        plat::win32::SetCpuidProfile(c.profile);
        plat::win32::ClearCpuidLog();
        // Both fields start with values the probe could not leave by accident: Flags must be
        // overwritten rather than OR-ed into, and RefCount must still be 7 afterwards.
        MATH_CPU_INFO info{7, 0xFFFFFFFFu};
        ProbeCpuFeatures(&info);
        EXPECT_EQ(info.Flags, c.flags);
        EXPECT_EQ(info.RefCount, 7);
        EXPECT_EQ(plat::win32::CpuidLeavesAsked(), c.asked);
        // One toggle is expected in the row without CPUID too, since the test for the instruction
        // comes before any leaf is asked.
        EXPECT_EQ(plat::win32::CpuidToggleCount(), 1u);
    }
}

TEST_F(MathTest, ProbeOfTheRealProcessorFindsCpuidAndSse2) {
    MATH_CPU_INFO info{};
    ProbeCpuFeatures(&info);
    EXPECT_NE(info.Flags & MATH_CPU_HAS_CPUID, 0u);
    EXPECT_NE(info.Flags & MATH_CPU_SSE2, 0u);
    // This holds even on a processor that reports 3DNow!, because the probe does not look for it
    // once SSE2 is found.
    EXPECT_EQ(info.Flags & MATH_CPU_3DNOW, 0u);
    // The six known flags fill bits 0 to 5, so nothing may be set above 0x3F.
    EXPECT_EQ(info.Flags & ~0x3Fu, 0u);
}

// Every entry with its name, as a type-erased pointer.
std::vector<std::pair<std::string, void*>> AllEntries() {
    // The list holds copies of the pointers at the time of the call, so it must be built again
    // after a fill. Its order matters as well: the first 34 elements are 17 pairs, each routine
    // followed by its "2" twin, and the pair check walks them by index.
    auto p = [](auto fn) { return reinterpret_cast<void*>(fn); };
    return {
        {"InvertFD", p(pfnInvertFD)},
        {"InvertFD2", p(pfnInvertFD2)},
        {"InvertDD", p(pfnInvertDD)},
        {"InvertDD2", p(pfnInvertDD2)},
        {"InvertFF", p(pfnInvertFF)},
        {"InvertFF2", p(pfnInvertFF2)},
        {"MultiplyFFF", p(pfnMultiplyFFF)},
        {"MultiplyFFF2", p(pfnMultiplyFFF2)},
        {"MultiplyDDD", p(pfnMultiplyDDD)},
        {"MultiplyDDD2", p(pfnMultiplyDDD2)},
        {"MultiplyFDD", p(pfnMultiplyFDD)},
        {"MultiplyFDD2", p(pfnMultiplyFDD2)},
        {"MultiplyDFF", p(pfnMultiplyDFF)},
        {"MultiplyDFF2", p(pfnMultiplyDFF2)},
        {"MultiplyDFD", p(pfnMultiplyDFD)},
        {"MultiplyDFD2", p(pfnMultiplyDFD2)},
        {"MultiplyFFD", p(pfnMultiplyFFD)},
        {"MultiplyFFD2", p(pfnMultiplyFFD2)},
        {"MultiplyFFFT", p(pfnMultiplyFFFT)},
        {"MultiplyFFFT2", p(pfnMultiplyFFFT2)},
        {"MultiplyDDDT", p(pfnMultiplyDDDT)},
        {"MultiplyDDDT2", p(pfnMultiplyDDDT2)},
        {"MultiplyFDDT", p(pfnMultiplyFDDT)},
        {"MultiplyFDDT2", p(pfnMultiplyFDDT2)},
        {"MultiplyDFFT", p(pfnMultiplyDFFT)},
        {"MultiplyDFFT2", p(pfnMultiplyDFFT2)},
        {"MultiplyDFDT", p(pfnMultiplyDFDT)},
        {"MultiplyDFDT2", p(pfnMultiplyDFDT2)},
        {"MultiplyFFDT", p(pfnMultiplyFFDT)},
        {"MultiplyFFDT2", p(pfnMultiplyFFDT2)},
        {"Transpose", p(pfnTranspose)},
        {"Transpose2", p(pfnTranspose2)},
        {"ConvertTranspose", p(pfnConvertTranspose)},
        {"ConvertTranspose2", p(pfnConvertTranspose2)},
        {"TransformNormal", p(pfnTransformNormal)},
        {"TransformPoint", p(pfnTransformPoint)},
        {"TransformVec4", p(pfnTransformVec4)},
        {"TransformVec4T", p(pfnTransformVec4T)},
        {"Normalize", p(pfnNormalize)},
        {"Pow", p(pfnPow)},
        {"Exp", p(pfnExp)},
        {"CopyDwords", p(pfnCopyDwords)},
        {"CopyVectors", p(pfnCopyVectors)},
        {"CopyIfChanged", p(pfnCopyIfChanged)},
        {"SwapIfChanged", p(pfnSwapIfChanged)},
    };
}

// The null check has to come before the first fill. The size check guards the list itself: an
// entry added to the table but not to AllEntries would otherwise go untested.
TEST_F(MathTest, EntriesAreNullUntilFilledAndThenEveryOneIsSetWithPairsEqual) {
    auto before = AllEntries();
    ASSERT_EQ(before.size(), MATH_OPS_ENTRY_COUNT);
    for (const auto& [name, fn] : before)
        EXPECT_EQ(fn, nullptr) << name;

    for (uint32_t flags : {0x0u, 0x20u, 0x3u, 0xFu, 0x2Fu}) {
        SCOPED_TRACE(flags);
        FillWithFlags(flags);
        auto entries = AllEntries();
        for (const auto& [name, fn] : entries)
            EXPECT_NE(fn, nullptr) << name;
        // Compares elements 0 and 1, then 2 and 3, up to 32 and 33. The entries from
        // TransformNormal on have no twin and are left out.
        for (size_t i = 0; i + 1 < 34; i += 2)
            EXPECT_EQ(entries[i].second, entries[i + 1].second) << entries[i].first;
    }
}

struct FillCase {
    uint32_t flags;
    // Expected in both pfnTranspose and pfnTranspose2; convertTranspose likewise covers two
    // entries.
    PFN_MATH_TRANSPOSE transpose;
    PFN_MATH_CONVERT_TRANSPOSE convertTranspose;
    PFN_MATH_COPY_DWORDS copyDwords;
    PFN_MATH_COPY_VECTORS copyVectors;
    PFN_MATH_COPY_IF_CHANGED copyIfChanged;
    PFN_MATH_SWAP_IF_CHANGED swapIfChanged;
    PFN_MATH_POW pow;
    PFN_MATH_EXP exp;
};

// The rows show that the choices are separate. 0x20 alone brings the unrolled transposes and fast
// copies but leaves Pow and Exp on the None routines, 0x3 adds the x87 pair, and 0xF moves only
// CopyDwords and CopyVectors on to SSE2.
TEST_F(MathTest, FillChoosesEachVaryingEntryByTheFlags) {
    const FillCase cases[] = {
        {0x0, MathTransposeLoop, MathConvertTransposeLoop, MathCopyDwords, MathCopyVectors, MathCopyIfChangedImpl,
         MathSwapIfChangedImpl, MathPowNone, MathExpNone},
        {0x20, MathTransposeUnrolled, MathConvertTransposeUnrolled, MathCopyDwordsFast, MathCopyVectors,
         MathCopyIfChangedFast, MathSwapIfChangedFast, MathPowNone, MathExpNone},
        {0x3, MathTransposeUnrolled, MathConvertTransposeUnrolled, MathCopyDwordsFast, MathCopyVectors,
         MathCopyIfChangedFast, MathSwapIfChangedFast, MathPowX87, MathExpX87},
        {0xF, MathTransposeUnrolled, MathConvertTransposeUnrolled, MathCopyDwordsSse2, MathCopyVectorsSse2,
         MathCopyIfChangedFast, MathSwapIfChangedFast, MathPowX87, MathExpX87},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.flags);
        FillWithFlags(c.flags);
        EXPECT_EQ(pfnTranspose, c.transpose);
        EXPECT_EQ(pfnTranspose2, c.transpose);
        EXPECT_EQ(pfnConvertTranspose, c.convertTranspose);
        EXPECT_EQ(pfnConvertTranspose2, c.convertTranspose);
        EXPECT_EQ(pfnCopyDwords, c.copyDwords);
        EXPECT_EQ(pfnCopyVectors, c.copyVectors);
        EXPECT_EQ(pfnCopyIfChanged, c.copyIfChanged);
        EXPECT_EQ(pfnSwapIfChanged, c.swapIfChanged);
        EXPECT_EQ(pfnPow, c.pow);
        EXPECT_EQ(pfnExp, c.exp);
        // The entries that never vary.
        EXPECT_EQ(pfnInvertDD, &MathInvertDDImpl);
        EXPECT_EQ(pfnMultiplyFFDT, &MathMultiplyFFDTImpl);
        EXPECT_EQ(pfnNormalize, &MathNormalizeImpl);
    }
}

// The profile is set before AcquireMathOps because the choice of routines is made from it there.
// Releasing in between lets the second acquire pick again from the new profile.
TEST_F(MathTest, WithoutCpuidPowAndExpGiveZero) {
    plat::win32::CpuidProfile none;
    none.hasCpuid = false;
    plat::win32::SetCpuidProfile(none);
    MATH_CPU_INFO* info = nullptr;
    ASSERT_EQ(AcquireMathOps(nullptr, &info), MATH_OK);
    // Starts at a value that is neither expected result, so a MathPow that stored nothing would be
    // caught.
    float out = -1.0f;
    EXPECT_EQ(MathPow(&out, 2.0f, 10.0f), &out);
    // Comparing bits accepts positive zero only; a plain comparison would let -0.0f pass.
    EXPECT_EQ(Bits(out), Bits(0.0f));
    EXPECT_EQ(Bits(pfnExp(1.0f)), Bits(0.0f));
    ReleaseMathOps(nullptr, &info);

    // With CPUID the same calls reach the x87.
    plat::win32::SetCpuidProfile(ProfileWithLeaf1Edx(0));
    // Leaf 1 reports no features here, so having CPUID is enough by itself to get the x87
    // routines.
    ASSERT_EQ(AcquireMathOps(nullptr, &info), MATH_OK);
    EXPECT_EQ(MathPow(&out, 2.0f, 10.0f), &out);
    EXPECT_EQ(out, 1024.0f);
    EXPECT_EQ(pfnExp(0.0f), 1.0f);
    ReleaseMathOps(nullptr, &info);
}

// ---- call-through functions: every entry holds a spy that records its own number and its arguments.

struct SpyLog {
    // Entry numbers start at 0, so -1 means that no spy ran since the last reset.
    int entry = -1;
    const void* args[3] = {};
    float scalars[2] = {};
};
// Global because the table holds plain function pointers, which cannot carry a log of their own.
SpyLog g_spy;

// Id is a template argument so that entries with the same signature still get separate functions.
// At most three pointers fit in args, and slots beyond those passed keep their old contents, hence
// the reset before each case.
template <int Id, typename... A> void Record(A... args) {
    g_spy.entry = Id;
    const void* ptrs[] = {static_cast<const void*>(args)...};
    for (size_t i = 0; i < sizeof...(A); ++i)
        g_spy.args[i] = ptrs[i];
}

template <int Id, typename R, typename A, typename B> void Spy3(R* r, const A* a, const B* b) {
    Record<Id>(r, a, b);
}
template <int Id, typename R, typename M> void Spy2(R* r, const M* m) {
    Record<Id>(r, m);
}
template <int Id> void SpyNormalize(float* v) {
    Record<Id>(v);
}
// Returns a fixed 42.5 instead of a power, so finding that value in the caller's output proves it
// came through the table.
template <int Id> float SpyPow(float a, float b) {
    g_spy.entry = Id;
    g_spy.scalars[0] = a;
    g_spy.scalars[1] = b;
    return 42.5f;
}
template <int Id> float SpyExp(float x) {
    g_spy.entry = Id;
    g_spy.scalars[0] = x;
    return 7.5f;
}
template <int Id> uint32_t* SpyCopyDwords(uint32_t* d, const void* s, uint32_t n) {
    Record<Id>(d, s);
    g_spy.scalars[0] = static_cast<float>(n);
    return d + 1000;
}
template <int Id> void* SpyCopyVectors(void* d, const void* s, uint32_t n) {
    Record<Id>(d, s);
    g_spy.scalars[0] = static_cast<float>(n);
    return d;
}
// The return value carries the entry number: eCopyIfChanged is 43, giving 0x5A5A002B. A
// call-through that dropped or altered the result would not match.
template <int Id> uint32_t SpyChanged(void* d, const void* s, uint32_t n) {
    Record<Id>(d, s);
    g_spy.scalars[0] = static_cast<float>(n);
    return 0x5A5A0000u + Id;
}
template <int Id> uint32_t SpySwap(void* a, void* b, uint32_t n) {
    Record<Id>(a, b);
    g_spy.scalars[0] = static_cast<float>(n);
    return 0x5A5A0000u + Id;
}

// Numbers follow the order of AllEntries from 0 to 44. Twins get separate numbers, so a function
// that goes through the wrong one of a pair is noticed, which a normally filled table would hide
// because both hold the same routine.
enum Entry {
    eInvertFD,
    eInvertFD2,
    eInvertDD,
    eInvertDD2,
    eInvertFF,
    eInvertFF2,
    eMulFFF,
    eMulFFF2,
    eMulDDD,
    eMulDDD2,
    eMulFDD,
    eMulFDD2,
    eMulDFF,
    eMulDFF2,
    eMulDFD,
    eMulDFD2,
    eMulFFD,
    eMulFFD2,
    eMulFFFT,
    eMulFFFT2,
    eMulDDDT,
    eMulDDDT2,
    eMulFDDT,
    eMulFDDT2,
    eMulDFFT,
    eMulDFFT2,
    eMulDFDT,
    eMulDFDT2,
    eMulFFDT,
    eMulFFDT2,
    eTranspose,
    eTranspose2,
    eConvertTranspose,
    eConvertTranspose2,
    eTransformNormal,
    eTransformPoint,
    eTransformVec4,
    eTransformVec4T,
    eNormalize,
    ePow,
    eExp,
    eCopyDwords,
    eCopyVectors,
    eCopyIfChanged,
    eSwapIfChanged,
};

// Overwrites the whole table directly, with no probe or fill. The type arguments list the result
// first and then the sources, and a spy whose types differ from the entry's signature does not
// compile.
void InstallSpies() {
    pfnInvertFD = Spy2<eInvertFD, float, double>;
    pfnInvertFD2 = Spy2<eInvertFD2, float, double>;
    pfnInvertDD = Spy2<eInvertDD, double, double>;
    pfnInvertDD2 = Spy2<eInvertDD2, double, double>;
    pfnInvertFF = Spy2<eInvertFF, float, float>;
    pfnInvertFF2 = Spy2<eInvertFF2, float, float>;
    pfnMultiplyFFF = Spy3<eMulFFF, float, float, float>;
    pfnMultiplyFFF2 = Spy3<eMulFFF2, float, float, float>;
    pfnMultiplyDDD = Spy3<eMulDDD, double, double, double>;
    pfnMultiplyDDD2 = Spy3<eMulDDD2, double, double, double>;
    pfnMultiplyFDD = Spy3<eMulFDD, float, double, double>;
    pfnMultiplyFDD2 = Spy3<eMulFDD2, float, double, double>;
    pfnMultiplyDFF = Spy3<eMulDFF, double, float, float>;
    pfnMultiplyDFF2 = Spy3<eMulDFF2, double, float, float>;
    pfnMultiplyDFD = Spy3<eMulDFD, double, float, double>;
    pfnMultiplyDFD2 = Spy3<eMulDFD2, double, float, double>;
    pfnMultiplyFFD = Spy3<eMulFFD, float, float, double>;
    pfnMultiplyFFD2 = Spy3<eMulFFD2, float, float, double>;
    pfnMultiplyFFFT = Spy3<eMulFFFT, float, float, float>;
    pfnMultiplyFFFT2 = Spy3<eMulFFFT2, float, float, float>;
    pfnMultiplyDDDT = Spy3<eMulDDDT, double, double, double>;
    pfnMultiplyDDDT2 = Spy3<eMulDDDT2, double, double, double>;
    pfnMultiplyFDDT = Spy3<eMulFDDT, float, double, double>;
    pfnMultiplyFDDT2 = Spy3<eMulFDDT2, float, double, double>;
    pfnMultiplyDFFT = Spy3<eMulDFFT, double, float, float>;
    pfnMultiplyDFFT2 = Spy3<eMulDFFT2, double, float, float>;
    pfnMultiplyDFDT = Spy3<eMulDFDT, double, float, double>;
    pfnMultiplyDFDT2 = Spy3<eMulDFDT2, double, float, double>;
    pfnMultiplyFFDT = Spy3<eMulFFDT, float, float, double>;
    pfnMultiplyFFDT2 = Spy3<eMulFFDT2, float, float, double>;
    pfnTranspose = Spy2<eTranspose, float, float>;
    pfnTranspose2 = Spy2<eTranspose2, float, float>;
    pfnConvertTranspose = Spy2<eConvertTranspose, float, double>;
    pfnConvertTranspose2 = Spy2<eConvertTranspose2, float, double>;
    pfnTransformNormal = Spy3<eTransformNormal, float, float, float>;
    pfnTransformPoint = Spy3<eTransformPoint, float, float, float>;
    pfnTransformVec4 = Spy3<eTransformVec4, float, float, float>;
    pfnTransformVec4T = Spy3<eTransformVec4T, float, float, float>;
    pfnNormalize = SpyNormalize<eNormalize>;
    pfnPow = SpyPow<ePow>;
    pfnExp = SpyExp<eExp>;
    pfnCopyDwords = SpyCopyDwords<eCopyDwords>;
    pfnCopyVectors = SpyCopyVectors<eCopyVectors>;
    pfnCopyIfChanged = SpyChanged<eCopyIfChanged>;
    pfnSwapIfChanged = SpySwap<eSwapIfChanged>;
}

struct CallThroughCase {
    const char* name;
    int entry;
    int pointerArgs;                // how many pointer arguments the entry must see unchanged
    std::function<uint64_t()> call; // returns what the call-through returned (0 for none)
    // Wide enough for both kinds of result compared here, a uint32_t and a pointer turned into an
    // integer.
    uint64_t expectedReturn;
};

TEST_F(MathTest, EachCallThroughFunctionReachesItsOwnEntry) {
    InstallSpies();
    // Four separate arrays, two of each type, so that swapped or repeated arguments show as
    // different addresses. The spies do not read through the pointers, so the zero contents do not
    // matter.
    float f[16] = {};
    double d[16] = {};
    float g[16] = {};
    double e[16] = {};
    auto addr = [](const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };
    float out = 0.0f;
    // Functions that return nothing are followed by a comma and a zero, which gives each lambda a
    // uint64_t to return. MathPow must stay the last row, because the checks after the loop read
    // the scalars it leaves in the log.
    const CallThroughCase cases[] = {
        {"MathCopyIfChanged", eCopyIfChanged, 2, [&] { return uint64_t{MathCopyIfChanged(f, g, 17)}; },
         0x5A5A0000u + eCopyIfChanged},
        {"MathSwapIfChanged", eSwapIfChanged, 2, [&] { return uint64_t{MathSwapIfChanged(f, g, 17)}; },
         0x5A5A0000u + eSwapIfChanged},
        {"MathConvertTranspose", eConvertTranspose, 2, [&] { return MathConvertTranspose(f, d), uint64_t{0}; }, 0},
        {"MathTranspose", eTranspose, 2, [&] { return MathTranspose(f, g), uint64_t{0}; }, 0},
        {"MathInvertFD", eInvertFD, 2, [&] { return MathInvertFD(f, d), uint64_t{0}; }, 0},
        {"MathInvertDD", eInvertDD, 2, [&] { return MathInvertDD(d, e), uint64_t{0}; }, 0},
        {"MathMultiplyDFD", eMulDFD, 3, [&] { return MathMultiplyDFD(d, f, e), uint64_t{0}; }, 0},
        {"MathMultiplyDFF", eMulDFF, 3, [&] { return MathMultiplyDFF(d, f, g), uint64_t{0}; }, 0},
        {"MathMultiplyFFDT", eMulFFDT, 3, [&] { return MathMultiplyFFDT(f, g, d), uint64_t{0}; }, 0},
        {"MathTransformNormal", eTransformNormal, 3, [&] { return MathTransformNormal(f, g, g + 4), uint64_t{0}; }, 0},
        {"MathTransformPoint", eTransformPoint, 3, [&] { return MathTransformPoint(f, g, g + 4), uint64_t{0}; }, 0},
        {"MathNormalize", eNormalize, 1, [&] { return MathNormalize(f), uint64_t{0}; }, 0},
        {"MathPow", ePow, 0, [&] { return addr(MathPow(&out, 3.0f, -2.0f)); }, addr(&out)},
    };
    // Runs parallel to cases, so a row added, removed or moved there needs the same change here.
    // Unused places are null and are not compared, as pointerArgs limits the loop.
    const void* expectedArgs[][3] = {{f, g},    {f, g},    {f, d},        {f, g},        {f, d}, {d, e}, {d, f, e},
                                     {d, f, g}, {f, g, d}, {f, g, g + 4}, {f, g, g + 4}, {f},    {}};
    size_t row = 0;
    for (const CallThroughCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a function that reached no spy could pass on the record of an earlier row.
        g_spy = SpyLog{};
        EXPECT_EQ(c.call(), c.expectedReturn);
        EXPECT_EQ(g_spy.entry, c.entry);
        for (int i = 0; i < c.pointerArgs; ++i)
            EXPECT_EQ(g_spy.args[i], expectedArgs[row][i]) << "argument " << i;
        ++row;
    }
    // The counts and scalars pass unchanged too, and MathPow stores the routine's result.
    EXPECT_EQ(out, 42.5f);
    // Must come before the MathCopyIfChanged call below, whose spy writes its count into the same
    // scalars[0].
    EXPECT_EQ(g_spy.scalars[0], 3.0f);
    EXPECT_EQ(g_spy.scalars[1], -2.0f);
    MathCopyIfChanged(f, g, 17);
    EXPECT_EQ(g_spy.scalars[0], 17.0f);
}

} // namespace
} // namespace orx_test
