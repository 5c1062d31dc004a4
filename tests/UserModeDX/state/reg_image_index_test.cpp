// The image index of a register address: the compact order of the register image, the words outside the
// block table, and the addresses the image has no word for.
#include <gtest/gtest.h>

#include <map>

#include "UserModeDX/state/reg_image.h"

namespace {

TEST(RegImageIndex, WordsOfRegistersInsideAndOutsideTheBlocks) {
    EXPECT_EQ(FindImageIndex(0x1F8C), 714u); // block 13 marked from register 2 writes word 714
    EXPECT_EQ(FindImageIndex(0x1C7C), 675u); // the last of the 29 stream-run words from 0x1C0C
    EXPECT_EQ(FindImageIndex(0x1A04), 643u);
    EXPECT_EQ(FindImageIndex(0x2060), 749u);
    EXPECT_EQ(FindImageIndex(0x2064), 751u);
    EXPECT_EQ(FindImageIndex(0x20F8), 792u);
    EXPECT_EQ(FindImageIndex(0x21BC), 826u + 4 * 3 + 3); // texture unit 3, register 3
    EXPECT_EQ(FindImageIndex(0x2898), 1277u);
    EXPECT_EQ(FindImageIndex(0x28EC), 1290u);
    EXPECT_EQ(FindImageIndex(0x295C), 1313u); // the last border colour
    EXPECT_EQ(FindImageIndex(0x299C), 1329u); // the last second-GPU word
}

TEST(RegImageIndex, AddressesWithoutAWord) {
    for (uint32_t address : {0x0000u, 0x1A08u, 0x1F02u, 0x1F90u, 0x2070u, 0x289Cu, 0x28F0u, 0x29A0u, 0x2A00u})
        EXPECT_EQ(FindImageIndex(address), HW_REG_NO_IMAGE_WORD) << std::hex << address;
}

TEST(RegImageIndex, EveryWordBelongsToOneRegisterButTheSharedOne) {
    std::map<uint32_t, uint32_t> owner; // image word -> register
    uint32_t words = 0;
    for (uint32_t address = 0; address < 0x4000; address += 4) {
        const uint32_t index = FindImageIndex(address);
        if (index == HW_REG_NO_IMAGE_WORD)
            continue;
        ++words;
        EXPECT_LE(index, IMG_REG_LAST) << std::hex << address;
        auto [it, fresh] = owner.emplace(index, address);
        if (!fresh) {
            // Word 678 is the last register of block 5's range and also the word of register 0x1D24.
            EXPECT_EQ(index, IMG_REG_1D24) << std::hex << address << " shares a word with " << it->second;
            EXPECT_EQ(it->second, 0x1C88u);
            EXPECT_EQ(address, 0x1D24u);
        }
    }
    EXPECT_EQ(owner.size() + 1, words);
}

TEST(RegImageIndex, RunsStopAtGapsOfTheImage) {
    EXPECT_TRUE(IsImageRun(0x2050, 5));
    EXPECT_FALSE(IsImageRun(0x2050, 6)); // 0x2064 is word 751, not 750
    EXPECT_TRUE(IsImageRun(0x1F00, 36));
    EXPECT_FALSE(IsImageRun(0x1F00, 37)); // 0x1F90 has no word
    EXPECT_TRUE(IsImageRun(0x28E0, 4));
    EXPECT_FALSE(IsImageRun(0x28E0, 5));
    EXPECT_FALSE(IsImageRun(0x289C, 1));
    EXPECT_FALSE(IsImageRun(0x2800, 0));
}

} // namespace
