// The reference on the process-wide CPU record: publication, counting, the probe on the first acquire,
// the refill after the last release, and out of memory.
#include "math_fixture.h"

namespace orx_test {
namespace {

// Counts blocks of the private heap alone, which is where the record must live. The fixture's
// teardown uses the form without a heap.
size_t LiveHeapBlocks() {
    return plat::win32::HeapLiveBlocks(GetPrivateHeap());
}

TEST_F(MathTest, TwoContextsShareOneRecordProbedOnceAndFreedWithTheLastRelease) {
    MATH_CPU_INFO* first = nullptr;
    MATH_CPU_INFO* second = nullptr;
    ASSERT_EQ(AcquireMathOps(nullptr, &first), MATH_OK);
    ASSERT_NE(first, nullptr);
    // The number of queries is saved rather than written as a constant. The second acquire must
    // leave it unchanged, which shows that it ran no CPUID at all.
    const size_t queriesAfterProbe = plat::win32::CpuidQueryCount();
    EXPECT_GT(queriesAfterProbe, 0u);
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 1u);
    EXPECT_EQ(CurrentMathCpuInfo(), first);
    EXPECT_EQ(LiveHeapBlocks(), 1u);
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), first));
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), first), sizeof(MATH_CPU_INFO));
    EXPECT_EQ(first->RefCount, 1);
    EXPECT_NE(first->Flags & MATH_CPU_SSE2, 0u);
    EXPECT_EQ(pfnCopyDwords, &MathCopyDwordsSse2);

    ASSERT_EQ(AcquireMathOps(nullptr, &second), MATH_OK);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->RefCount, 2);
    EXPECT_EQ(plat::win32::CpuidQueryCount(), queriesAfterProbe) << "a later acquire only counts";
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 1u);
    EXPECT_EQ(LiveHeapBlocks(), 1u);

    // Release clears only the variable it is given. `first` still points to the live record, so
    // its count can be read afterwards.
    EXPECT_EQ(ReleaseMathOps(nullptr, &second), MATH_OK);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(first->RefCount, 1);
    EXPECT_EQ(CurrentMathCpuInfo(), first);
    EXPECT_EQ(LiveHeapBlocks(), 1u);

    // This release drops the count from 1 to 0 and frees the record. From here on only the pointer
    // variable may be examined, not what it pointed to.
    EXPECT_EQ(ReleaseMathOps(nullptr, &first), MATH_OK);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(CurrentMathCpuInfo(), nullptr);
    EXPECT_EQ(LiveHeapBlocks(), 0u);
    // The table keeps its routines.
    EXPECT_EQ(pfnCopyDwords, &MathCopyDwordsSse2);
    EXPECT_EQ(pfnPow, &MathPowX87);

    // A third acquire probes again, here on another processor, and fills with its routines.
    plat::win32::SetCpuidProfile(ProfileWithLeaf1Edx(1u << 23));
    // The log is cleared so that the toggle count of 1 below belongs to the third acquire alone.
    plat::win32::ClearCpuidLog();
    MATH_CPU_INFO* third = nullptr;
    ASSERT_EQ(AcquireMathOps(nullptr, &third), MATH_OK);
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 1u);
    // Bit 23 of leaf 1 EDX is MMX. The flags are compared whole, so a flag left over from the
    // first, SSE2-capable probe would fail here.
    EXPECT_EQ(third->Flags, MATH_CPU_HAS_CPUID | MATH_CPU_MMX);
    EXPECT_EQ(third->RefCount, 1);
    EXPECT_EQ(pfnCopyDwords, &MathCopyDwordsFast);
    EXPECT_EQ(pfnCopyVectors, &MathCopyVectors);
    EXPECT_EQ(pfnPow, &MathPowX87);
    ReleaseMathOps(nullptr, &third);
    EXPECT_EQ(LiveHeapBlocks(), 0u);
}

TEST_F(MathTest, ReleaseOfANullPointerChangesNothing) {
    MATH_CPU_INFO* held = nullptr;
    ASSERT_EQ(AcquireMathOps(nullptr, &held), MATH_OK);
    MATH_CPU_INFO* none = nullptr;
    EXPECT_EQ(ReleaseMathOps(nullptr, &none), MATH_OK);
    EXPECT_EQ(none, nullptr);
    // Both kinds of null are accepted: a variable that holds null, and no variable at all.
    EXPECT_EQ(ReleaseMathOps(nullptr, nullptr), MATH_OK);
    EXPECT_EQ(held->RefCount, 1);
    EXPECT_EQ(CurrentMathCpuInfo(), held);
    EXPECT_EQ(LiveHeapBlocks(), 1u);
    ReleaseMathOps(nullptr, &held);
}

TEST_F(MathTest, AStalePointerIsDroppedWithoutWritingThroughIt) {
    MATH_CPU_INFO* held = nullptr;
    ASSERT_EQ(AcquireMathOps(nullptr, &held), MATH_OK);
    // This record sits on the stack and was never published. Its count of 5 would read 4 if
    // release counted down through the pointer.
    MATH_CPU_INFO other{5, 0};
    MATH_CPU_INFO* stale = &other;
    EXPECT_EQ(ReleaseMathOps(nullptr, &stale), MATH_OK);
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(other.RefCount, 5);
    EXPECT_EQ(held->RefCount, 1);
    ReleaseMathOps(nullptr, &held);
}

TEST_F(MathTest, OutOfMemoryOnAFirstAcquireChangesNothing) {
    // A recognisable non-null value that is never dereferenced. It tells an untouched output apart
    // from one that was set to null.
    auto* const sentinel = reinterpret_cast<MATH_CPU_INFO*>(uintptr_t{0x1230});

    // Before any fill: the entries stay null and nothing is probed.
    MATH_CPU_INFO* out = sentinel;
    // Makes the next heap allocation fail. It is used up by the acquire below, so the later
    // acquire in this test succeeds without a reset.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(AcquireMathOps(nullptr, &out), MATH_NO_MEMORY);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(CurrentMathCpuInfo(), nullptr);
    EXPECT_EQ(pfnCopyDwords, nullptr);
    EXPECT_EQ(pfnInvertDD, nullptr);
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 0u);
    EXPECT_EQ(LiveHeapBlocks(), 0u);

    // After an earlier fill and release: the entries keep the earlier routines even though the processor
    // now looks different.
    MATH_CPU_INFO* held = nullptr;
    ASSERT_EQ(AcquireMathOps(nullptr, &held), MATH_OK);
    ReleaseMathOps(nullptr, &held);
    // A processor without CPUID. If the failed acquire refilled the table, the SSE2 copy routine
    // checked below would no longer be there.
    plat::win32::CpuidProfile none;
    none.hasCpuid = false;
    plat::win32::SetCpuidProfile(none);
    plat::win32::ClearCpuidLog();
    plat::win32::HeapFailNth(1);
    out = sentinel;
    EXPECT_EQ(AcquireMathOps(nullptr, &out), MATH_NO_MEMORY);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(CurrentMathCpuInfo(), nullptr);
    EXPECT_EQ(pfnCopyDwords, &MathCopyDwordsSse2);
    EXPECT_EQ(pfnPow, &MathPowX87);
    EXPECT_EQ(plat::win32::CpuidToggleCount(), 0u);

    // With a record held, a later acquire needs no memory and counts.
    ASSERT_EQ(AcquireMathOps(nullptr, &held), MATH_OK);
    plat::win32::HeapFailNth(1);
    MATH_CPU_INFO* second = nullptr;
    EXPECT_EQ(AcquireMathOps(nullptr, &second), MATH_OK);
    EXPECT_EQ(second, held);
    EXPECT_EQ(held->RefCount, 2);
    // The second acquire allocated nothing, so the armed failure is still pending and is switched
    // off here.
    plat::win32::HeapFailNth(0);
    ReleaseMathOps(nullptr, &second);
    ReleaseMathOps(nullptr, &held);
}

} // namespace
} // namespace orx_test
