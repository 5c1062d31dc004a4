// The resource engine's surface bit set.
#include <gtest/gtest.h>

#include "doubles/surface_doubles.h"
#include "platform/win32/control.h"

namespace {

using orx_test::SurfaceTest;

// The set is an array of 32-bit words owned by the engine record, so the teardown frees it and
// clears the pointer before the base fixture takes the engine down.
class SurfaceBitTest : public SurfaceTest {
protected:
    void TearDown() override {
        FreeTagged(engine.WrittenSetWords);
        engine.WrittenSetWords = nullptr;
        SurfaceTest::TearDown();
    }
};

TEST_F(SurfaceBitTest, GrowsInStepsOf64WordsAndKeepsEarlierBits) {
    EXPECT_EQ(SetSurfaceBit(&engine, 0), HAL_OK);
    EXPECT_EQ(engine.WrittenSetCapacity, 2048u);
    EXPECT_TRUE(TestSurfaceBit(&engine, 0));
    EXPECT_EQ(SetSurfaceBit(&engine, 2047), HAL_OK);
    EXPECT_EQ(engine.WrittenSetCapacity, 2048u) << "within the array: no growth";

    // Bit 5000 lies in word 156, so 157 words are needed; rounded up to a multiple of 64 that
    // makes 192 words, or 6144 bits. Bit 6143 below is therefore the last one inside the new
    // array.
    EXPECT_EQ(SetSurfaceBit(&engine, 5000), HAL_OK);
    EXPECT_EQ(engine.WrittenSetCapacity, 192u * 32);
    for (uint32_t bit : {0u, 2047u, 5000u})
        EXPECT_TRUE(TestSurfaceBit(&engine, bit)) << bit;
    for (uint32_t bit : {1u, 2046u, 4999u, 5001u, 6143u})
        EXPECT_FALSE(TestSurfaceBit(&engine, bit)) << bit;
}

TEST_F(SurfaceBitTest, FailedGrowthChangesNothing) {
    ASSERT_EQ(SetSurfaceBit(&engine, 3), HAL_OK);
    uint32_t* words = engine.WrittenSetWords;
    // Bit 9000 lies past the 2048 bits held, so setting it has to allocate, and that allocation is
    // the one made to fail.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(SetSurfaceBit(&engine, 9000), HAL_NO_MEMORY);
    EXPECT_EQ(engine.WrittenSetWords, words);
    EXPECT_EQ(engine.WrittenSetCapacity, 2048u);
    EXPECT_TRUE(TestSurfaceBit(&engine, 3));
    EXPECT_FALSE(TestSurfaceBit(&engine, 9000));
}

TEST_F(SurfaceBitTest, BitsWhoseCountWouldNotFitAreRefused) {
    // A set holding this bit would need 2^32 bits, one more than a 32-bit capacity can express.
    EXPECT_EQ(SetSurfaceBit(&engine, 0xFFFFFFFF), HAL_NO_MEMORY);
    EXPECT_EQ(engine.WrittenSetCapacity, 0u);
    EXPECT_EQ(engine.WrittenSetWords, nullptr);
}

TEST_F(SurfaceBitTest, OutOfRangeAndNullArray) {
    EXPECT_FALSE(TestSurfaceBit(&engine, 0));
    EXPECT_EQ(ClearSurfaceBit(&engine, 0), HAL_FAILED);
    EXPECT_EQ(ClearSurfaceBitSet(&engine), HAL_NOTHING_TO_DO);

    // Bits 40 and 41 share word 1, so clearing 40 while 41 stays set shows that a single bit is
    // masked out, not the word.
    ASSERT_EQ(SetSurfaceBit(&engine, 40), HAL_OK);
    ASSERT_EQ(SetSurfaceBit(&engine, 41), HAL_OK);
    EXPECT_FALSE(TestSurfaceBit(&engine, 2048));
    EXPECT_EQ(ClearSurfaceBit(&engine, 2048), HAL_FAILED);
    EXPECT_EQ(ClearSurfaceBit(&engine, 40), HAL_OK);
    EXPECT_FALSE(TestSurfaceBit(&engine, 40));
    EXPECT_TRUE(TestSurfaceBit(&engine, 41));
    EXPECT_EQ(ClearSurfaceBitSet(&engine), HAL_OK);
    EXPECT_FALSE(TestSurfaceBit(&engine, 41));
    EXPECT_EQ(engine.WrittenSetCapacity, 2048u) << "emptied, not shrunk";
}

} // namespace
