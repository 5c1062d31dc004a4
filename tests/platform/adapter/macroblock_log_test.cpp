// The macroblock decoder's commands (0x5002xxxx) as the decode passes write them: the engine takes four words and
// one more per bit of the pattern word's vector mask (bits 28-31), records the command with the picture word and
// the decoded target standing at the time, and writes nothing to memory. After each command a register write
// follows, which decodes as a packet only when the command's length was right.
#include <gtest/gtest.h>

#include <vector>

#include "platform/adapter/command_processor.h"
#include "shared/command_parser.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;

constexpr uint32_t kMarkerRegister = 0x1D24;
constexpr uint32_t kPicture = 0x0A008002; // two macroblocks wide, intra, frame
constexpr uint32_t kMacroblockLogTarget = 0x04100800;

class MacroblockLogTest : public orx_test::KernelTest {
protected:
    void Send(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            cp.Decode(w);
    }
    RegisterModel model{false};
    CommandProcessor cp{model, false};
};

// Each vector mask against the number of vector words that follow.
TEST_F(MacroblockLogTest, TheVectorMaskGivesTheCommandsLength) {
    struct Case {
        uint32_t mask;
        uint32_t vectors;
    };
    const Case cases[] = {{0x0, 0}, {0x1, 1}, {0x5, 2}, {0xA, 2}, {0xE, 3}, {0xF, 4}};
    Send({REGISTER_PACKET | R_001D30_DECODE_PICTURE, kPicture, REGISTER_PACKET | R_002028_DECODE_TARGET,
          kMacroblockLogTarget});
    uint32_t marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const size_t before = cp.MacroblockCommands().size();
        const uint32_t pattern = c.mask << MACROBLOCK_VECTOR_SHIFT | 0x0FC0;
        Send({MACROBLOCK_COMMAND | 0x18, 0x40001000, 0x01000001, pattern});
        for (uint32_t v = 0; v < c.vectors; ++v)
            cp.Decode(0x00010001u * (v + 1));
        Send({REGISTER_PACKET | kMarkerRegister, ++marker});
        EXPECT_EQ(cp.EngineRegister(kMarkerRegister), marker) << "the word after the command is a packet header";
        ASSERT_EQ(cp.MacroblockCommands().size(), before + 1);
        const CommandProcessor::MacroblockCommand& m = cp.MacroblockCommands().back();
        EXPECT_EQ(m.count, MACROBLOCK_FIXED_WORDS + c.vectors);
        EXPECT_EQ(m.words[1], 0x40001000u);
        EXPECT_EQ(m.words[3], pattern);
        for (uint32_t v = 0; v < c.vectors; ++v)
            EXPECT_EQ(m.words[MACROBLOCK_FIXED_WORDS + v], 0x00010001u * (v + 1));
        EXPECT_EQ(m.picture, kPicture);
        EXPECT_EQ(m.target, kMacroblockLogTarget);
    }
    EXPECT_EQ(cp.UnknownWords(), 0u);
}

// A 0x5 word with another count in bits 17-27 is no macroblock command: one unknown word, nothing recorded.
TEST_F(MacroblockLogTest, AnotherCountIsAnUnknownWord) {
    Send({0x50040018, REGISTER_PACKET | kMarkerRegister, 3});
    EXPECT_TRUE(cp.MacroblockCommands().empty());
    EXPECT_EQ(cp.UnknownWords(), 1u);
    EXPECT_EQ(cp.EngineRegister(kMarkerRegister), 3u);
    cp.ClearDecoded();
    Send({MACROBLOCK_COMMAND, 0, 0, 0});
    EXPECT_EQ(cp.MacroblockCommands().size(), 1u);
    cp.ClearDecoded();
    EXPECT_TRUE(cp.MacroblockCommands().empty());
}

} // namespace
