// The texture-stage query and the reallocation of a tagged block.
#include <gtest/gtest.h>

#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/state/context3d.h"
#include "UserModeDX/state/reg_state.h"
#include "platform/win32/control.h"

namespace state_blocks_test {
namespace {

TEST(StageHasTexture, ReadsTheStagesOwnWord) {
    CONTEXT3D_STAGE stage{};
    EXPECT_EQ(StageHasTexture(nullptr, &stage), 0u);
    stage.hasTexture = 1;
    EXPECT_EQ(StageHasTexture(nullptr, &stage), 1u);
    stage.hasTexture = 0x100;
    EXPECT_EQ(StageHasTexture(nullptr, &stage), 1u);
    EXPECT_EQ(StageHasTexture(nullptr, nullptr), 0u);
}

class ReallocateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(CreatePrivateHeap(), 0u); }
    void TearDown() override { DestroyPrivateHeap(); }
};

// The old block goes, a zero-filled one of the new size comes; a failed or empty allocation leaves the holder
// empty with the old block gone all the same.
TEST_F(ReallocateTest, FreesTheOldBlockAndHoldsTheNew) {
    const size_t baseline = plat::win32::HeapLiveBlocks(GetPrivateHeap());
    void* holder = nullptr;
    ASSERT_EQ(ReallocateTaggedBlock(&holder, 64), 1u);
    ASSERT_NE(holder, nullptr);
    std::memset(holder, 0xAB, 64);
    ASSERT_EQ(ReallocateTaggedBlock(&holder, 256), 1u);
    ASSERT_NE(holder, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(holder);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), baseline + 1);
    EXPECT_EQ(ReallocateTaggedBlock(&holder, 0), 0u);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), baseline);
    ASSERT_EQ(ReallocateTaggedBlock(&holder, 32), 1u);
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 1);
    EXPECT_EQ(ReallocateTaggedBlock(&holder, 32), 0u);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), baseline);
    EXPECT_EQ(ReallocateTaggedBlock(nullptr, 32), 0u);
}

} // namespace
} // namespace state_blocks_test
