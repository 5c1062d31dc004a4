// The assembler's size-prefixed blocks and the scanners' support routines.
#include <string>

#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using AsmMemoryTest = AsmTest;

TEST_F(AsmMemoryTest, BlocksCarryTheirSizeAndComeZeroFilled) {
    // Size 0 still yields a real block that holds only the count, and 4099 is odd, so a size
    // rounded up to an alignment would show.
    for (uint32_t size : {0u, 1u, 16u, 4099u}) {
        auto* block = static_cast<uint8_t*>(AsmAlloc(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(AsmBlockSize(block), size);
        // The heap's own block starts ASM_BLOCK_HEADER_BYTES before the pointer handed out, so
        // heap queries must step back by that much.
        EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), block - ASM_BLOCK_HEADER_BYTES),
                  size + ASM_BLOCK_HEADER_BYTES);
        for (uint32_t k = 0; k < size; ++k)
            ASSERT_EQ(block[k], 0) << size << " at " << k;
        AsmFree(block);
    }
    AsmFree(nullptr);
    // This is the smallest size that overflows: adding the header gives exactly 2^32, which wraps
    // to 0 in 32 bits.
    EXPECT_EQ(AsmAlloc(UINT32_MAX - ASM_BLOCK_HEADER_BYTES + 1), nullptr)
        << "the size with its count does not fit 32 bits";
    EXPECT_EQ(LiveBlocks(), 0u);
}

TEST_F(AsmMemoryTest, ReallocKeepsTheContentsAndZeroesTheRest) {
    auto* block = static_cast<uint8_t*>(AsmAlloc(16));
    ASSERT_NE(block, nullptr);
    // Bytes 1 to 16 are all nonzero, so a lost byte can't pass for a zero-filled one.
    for (uint32_t k = 0; k < 16; ++k)
        block[k] = static_cast<uint8_t>(k + 1);
    auto* grown = static_cast<uint8_t*>(AsmRealloc(block, 32));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(AsmBlockSize(grown), 32u);
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(grown[k], k + 1);
    for (uint32_t k = 16; k < 32; ++k)
        EXPECT_EQ(grown[k], 0);
    EXPECT_EQ(LiveBlocks(), 1u) << "the old block is released";

    // The heap has no room: null, and the old block stays valid and unchanged.
    plat::win32::HeapFailNth(1);
    // The result is not stored in grown, which still owns the old block and is needed below.
    EXPECT_EQ(AsmRealloc(grown, 64), nullptr);
    EXPECT_EQ(AsmBlockSize(grown), 32u);
    EXPECT_EQ(grown[15], 16);
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), grown - ASM_BLOCK_HEADER_BYTES));

    // Shrinking keeps the leading bytes: index 3, the last one left, still holds 3 + 1 = 4.
    auto* smaller = static_cast<uint8_t*>(AsmRealloc(grown, 4));
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(AsmBlockSize(smaller), 4u);
    EXPECT_EQ(smaller[3], 4);
    AsmFree(smaller);
    EXPECT_EQ(LiveBlocks(), 0u);
}

TEST_F(AsmMemoryTest, ScannerSupportRoutines) {
    EXPECT_EQ(AsmIsInteractiveInput(), 0);
    const std::string longText(5000, 'q');
    EXPECT_EQ(AsmTraceMessage("fatal: %s at %d", longText.c_str(), 7), 0) << "bounded by its 1024-byte buffer";
    EXPECT_EQ(AsmTraceMessage(nullptr), 0);
}

} // namespace
} // namespace orx_test
