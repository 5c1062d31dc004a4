// The 2D engine's block copy: after the surface set-up registers, a continuation header and its triplets copy
// blocks between those surfaces until the next packet header; a continuation after a full blit and its
// triplets keep that blit's surfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/adapter/command_processor.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;

constexpr uint32_t kBlockCopyBus = 0x00200000;
constexpr uint32_t kPitch8192 = 0x00012000; // 32-bit pixels, 8192 bytes a row

class BlockCopyTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        orx_test::KernelTest::SetUp();
        for (uint32_t i = 0; i < memory.size(); ++i)
            memory[i] = 0x11110000u + i;
        cp.MapLocalMemory(kBlockCopyBus, memory.data(), memory.size() * 4);
    }
    void Feed(const std::vector<uint32_t>& words) {
        for (uint32_t w : words)
            cp.Decode(w);
    }
    // The (row, dword) position word of a dword index in a surface of 2048 dwords a row.
    static uint32_t At(uint32_t dword) { return (dword / 2048) << 16 | dword % 2048; }
    std::vector<uint32_t> memory = std::vector<uint32_t>(0x8000);
    RegisterModel model{false};
    CommandProcessor cp{model, false};
};

TEST_F(BlockCopyTest, TripletsAfterTheSetUpCopyUntilTheNextHeader) {
    const std::vector<uint32_t> before = memory;
    const uint32_t src = 0x100, dst = 0x4000; // dword indices
    Feed({0x900C2008, kBlockCopyBus + dst * 4, kPitch8192, kBlockCopyBus + src * 4, kPitch8192, 0x44CC0048,
          // three blocks: 4 dwords, 1 dword, and 2 dwords on the next row of 2048
          At(0), At(0), 0x00010004, At(10), At(20), 0x00010001, At(2048 + 5), At(2048 + 7), 0x00010002,
          // the run ends at a register packet
          0x90001D24, 0x77});
    std::vector<uint32_t> expect = before;
    for (uint32_t i = 0; i < 4; ++i)
        expect[dst + i] = before[src + i];
    expect[dst + 20] = before[src + 10];
    expect[dst + 2048 + 7] = before[src + 2048 + 5];
    expect[dst + 2048 + 8] = before[src + 2048 + 6];
    EXPECT_EQ(memory, expect);
    ASSERT_EQ(cp.SurfaceBlits().size(), 3u);
    for (const auto& b : cp.SurfaceBlits())
        EXPECT_TRUE(b.ok);
    EXPECT_EQ(cp.EngineRegister(0x1D24), 0x77u) << "the header after the run decodes as a packet";
    EXPECT_EQ(cp.UnknownWords(), 0u);
}

TEST_F(BlockCopyTest, AContinuationAfterAFullBlitKeepsItsSurfaces) {
    const std::vector<uint32_t> before = memory;
    // A full blit of one dword, then a continuation with three triplets: all on the blit's surfaces, not the
    // set-up registers' (written before the blit), until the next header.
    Feed({0x900C2008, kBlockCopyBus, kPitch8192, kBlockCopyBus, kPitch8192});
    Feed({0x44CC0348, kBlockCopyBus + 0x6000 * 4, kPitch8192, kBlockCopyBus + 0x200 * 4, kPitch8192, At(0), At(0),
          0x00010001});
    Feed({0x44CC0048, At(1), At(1), 0x00010001, At(3), At(5), 0x00010002, At(2048 + 1), At(2048 + 2), 0x00010001,
          0x90001D24, 0x77});
    std::vector<uint32_t> expect = before;
    expect[0x6000] = before[0x200];
    expect[0x6001] = before[0x201];
    expect[0x6005] = before[0x203];
    expect[0x6006] = before[0x204];
    expect[0x6000 + 2048 + 2] = before[0x200 + 2048 + 1];
    EXPECT_EQ(memory, expect);
    ASSERT_EQ(cp.SurfaceBlits().size(), 4u);
    for (const auto& b : cp.SurfaceBlits())
        EXPECT_TRUE(b.ok);
    EXPECT_EQ(cp.EngineRegister(0x1D24), 0x77u) << "the header after the run decodes as a packet";
    EXPECT_EQ(cp.UnknownWords(), 0u);
}

} // namespace
