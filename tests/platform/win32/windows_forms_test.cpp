// The Win32 stand-in's Windows-named forms the user-mode driver calls: IsBadWritePtr over the byte probe, and
// malloc/free as the driver's sources see them (platform/win32/crt.h), which reach the counted C library heap.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"
#include "platform/win32/crt.h"

namespace {

// The heap count and the failure injection these tests touch live behind free functions, not in
// the fixture, so state has to be reset around each test.
class Win32WindowsForms : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
    }
    // The count is read before the resets, so it still shows what the test body left allocated: a
    // missing free fails here, in the test that caused it.
    void TearDown() override {
        EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
        plat::win32::ResetWin32();
        plat::ResetKernel();
    }
};

TEST_F(Win32WindowsForms, IsBadWritePtrAnswersForWritableReadOnlyAndUnmappedMemory) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Mapping a page without access holds the address for the length of the test, so nothing else
    // can be mapped there and make the probe succeed.
    void* none = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* ro = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(none, MAP_FAILED);
    ASSERT_NE(ro, MAP_FAILED);
    uint8_t writable[32];
    std::memset(writable, 0x5A, sizeof writable);
    EXPECT_EQ(IsBadWritePtr(writable, sizeof writable), FALSE);
    EXPECT_EQ(writable[0], 0x5A) << "the probe writes back what it read";
    EXPECT_EQ(writable[31], 0x5A);
    EXPECT_NE(IsBadWritePtr(none, 1), FALSE);
    EXPECT_NE(IsBadWritePtr(ro, 1), FALSE);
    EXPECT_NE(IsBadWritePtr(static_cast<uint8_t*>(ro) + page - 1, 1), FALSE);
    EXPECT_NE(IsBadWritePtr(nullptr, 1), FALSE);
    // The same pointer was refused above with size 1, so the size has to be considered before the
    // memory is touched.
    EXPECT_EQ(IsBadWritePtr(none, 0), FALSE) << "an empty range is never bad";
    EXPECT_EQ(IsBadWritePtr(nullptr, 0), FALSE);
    munmap(none, page);
    munmap(ro, page);
}

TEST_F(Win32WindowsForms, IsBadWritePtrChecksEveryPageOfTheRange) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* base =
        static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(base), MAP_FAILED);
    // With 4096-byte pages, bytes 0-4095 and 8192-12287 stay writable and 4096-8191 become
    // read-only.
    ASSERT_EQ(mprotect(base + page, page, PROT_READ), 0);
    EXPECT_EQ(IsBadWritePtr(base, page), FALSE);
    EXPECT_NE(IsBadWritePtr(base, page + 1), FALSE) << "the last byte lies on the read-only page";
    EXPECT_NE(IsBadWritePtr(base + page - 1, 2), FALSE);
    // Both ends of this range are writable, so a probe of only the first and last byte would miss
    // the middle page.
    EXPECT_NE(IsBadWritePtr(base, 3 * page), FALSE) << "a read-only page in the middle";
    EXPECT_EQ(IsBadWritePtr(base + 2 * page, page), FALSE);
    // The size is the largest value, so start + size - 1 comes out at start - 2, below the start.
    EXPECT_NE(IsBadWritePtr(base + 2 * page, ~static_cast<UINT_PTR>(0)), FALSE) << "a range that wraps";
    munmap(base, 3 * page);
}

TEST_F(Win32WindowsForms, DriverMallocAndFreeUseTheCountedHeap) {
    void* a = malloc(24);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 1u);
    void* z = malloc(0);
    EXPECT_NE(z, nullptr) << "a zero-byte request still gets its own block";
    EXPECT_NE(z, a);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 2u);

    // The count runs from this call: the next malloc fails and adds no live block, and the one
    // after it succeeds.
    plat::win32::CrtFailNth(1);
    EXPECT_EQ(malloc(24), nullptr);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 2u);
    void* b = malloc(24);
    EXPECT_NE(b, nullptr) << "injection hits only the n-th allocation";

    int local = 0;
    free(&local); // not a block of the heap: ignored
    free(nullptr);
    // The three blocks are a, z and b; neither ignored free lowered the count.
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 3u);
    free(a);
    free(b);
    free(z);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
}

} // namespace
