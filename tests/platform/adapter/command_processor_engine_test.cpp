// The command processor as the graphics kernel's scheduler uses it: a hung engine and its soft reset, the
// interrupt line, the 3D register file and unknown words recorded where they stood; the 2D engine's fills and blits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/adapter/command_processor.h"
#include "platform/kernel/hal_io.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;

class CommandEngineTest : public orx_test::KernelTest {
protected:
    void Write(uint32_t offset, uint32_t value) {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(model.Window() + offset), value);
    }
    uint32_t Read(uint32_t offset) {
        return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(model.Window() + offset));
    }
    void Feed(const std::vector<uint32_t>& words) {
        for (uint32_t w : words)
            Write(0x10000, w);
    }
    RegisterModel model;
    CommandProcessor cp{model, false};
};

TEST_F(CommandEngineTest, AHungEngineHoldsItsWordsReadsBusyAndASoftResetFreesIt) {
    for (auto mode : {CommandProcessor::Mode::Immediate, CommandProcessor::Mode::Stepped}) {
        SCOPED_TRACE(int(mode));
        cp.SetMode(mode);
        cp.Halt();
        Feed({0x90001F1C, 0x11, 0x38000000, 0x5});
        EXPECT_EQ(cp.Occupancy(), 4u);
        EXPECT_EQ(cp.Step(100), 0u) << "a hung engine runs nothing";
        EXPECT_EQ(Read(R_031C90_ENGINE_STATUS), plat::adapter::kEngineBusyStatus);
        EXPECT_EQ(cp.EngineRegister(0x1F1C), 0u);
        // Half a packet waits; the reset forgets it, so the next words decode from a packet header.
        Feed({0x90041F20, 0x22});
        const size_t resets = cp.SoftResets();
        Write(R_008524_ENGINE_RESET, 0x0100FF30);
        Write(R_008524_ENGINE_RESET, 0);
        EXPECT_EQ(cp.SoftResets(), resets + 1) << "only a nonzero word resets";
        EXPECT_FALSE(cp.Halted());
        EXPECT_EQ(cp.Occupancy(), 0u);
        EXPECT_EQ(Read(R_031C90_ENGINE_STATUS), plat::adapter::kEngineIdleStatus);
        Feed({0x90001F1C, 0x33});
        cp.Step(100);
        EXPECT_EQ(cp.EngineRegister(0x1F1C), 0x33u);
        EXPECT_EQ(cp.EngineRegister(0x1F20), 0u) << "the half packet was dropped";
        EXPECT_TRUE(cp.Fences().empty());
        cp.ClearDecoded();
        EXPECT_TRUE(cp.RegisterFile().empty());
    }
}

TEST_F(CommandEngineTest, AResumedImmediateEngineRunsWhatWaitedInOrder) {
    cp.Halt();
    Feed({0x90001F1C, 0x1, 0x90001F1C});
    cp.Resume();
    EXPECT_EQ(cp.Occupancy(), 0u);
    EXPECT_EQ(cp.EngineRegister(0x1F1C), 0x1u);
    Feed({0x2});
    EXPECT_EQ(cp.EngineRegister(0x1F1C), 0x2u) << "the packet header that waited takes the next word";
}

TEST_F(CommandEngineTest, TheInterruptLineFollowsTheEnabledStatusBits) {
    struct Row {
        uint32_t enable;
        uint32_t raised;
        bool line;
    } rows[] = {{0, 0x2, false}, {0x2F, 0x2, true}, {0x2F, 0x40, false}, {0x67, 0x40, true}, {0x67, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.enable);
        Write(R_008504_INTERRUPT_STATUS, 0xFFFFFFFF);
        Write(R_008508_INTERRUPT_ENABLE, r.enable);
        cp.RaiseInterrupt(r.raised);
        EXPECT_EQ(cp.InterruptLine(), r.line);
        Write(R_008504_INTERRUPT_STATUS, r.raised);
        EXPECT_FALSE(cp.InterruptLine()) << "acknowledged";
    }
    // The interrupt form of a fence raises it, the polling form does not.
    Write(R_008508_INTERRUPT_ENABLE, 0x2F);
    Feed({0x30000005, 1});
    EXPECT_FALSE(cp.InterruptLine());
    Feed({0x38000005, 2});
    EXPECT_TRUE(cp.InterruptLine());
}

TEST_F(CommandEngineTest, ARegisterWithBitZeroIsASyncWordWithOneDataWord) {
    // 0x1FED and 0x1C0D are sync forms like 0x2069: their count field is a wait, not a value count.
    Feed({0x901C1FED, 0x5, 0x92FC1C0D, 0x6, 0x97102069, 0, 0x38000003, 0x44});
    EXPECT_EQ(cp.SyncWords(), 3u);
    EXPECT_TRUE(cp.RegisterFile().empty());
    ASSERT_EQ(cp.Fences().size(), 1u) << "the fence after the sync words is a fence";
    EXPECT_EQ(cp.Fences()[0].value, 0x44u);
}

TEST_F(CommandEngineTest, UnknownWordsAreRecordedWithWhereTheyStood) {
    std::vector<uint32_t> local(16, 0);
    local[0] = 0x90001F1C;
    local[1] = 0x77;
    local[2] = 0x4ABCDEF0; // unknown, inside the fetched buffer
    cp.MapLocalMemory(0x100000, local.data(), local.size() * 4);
    Feed({0x62345678, 0x80000003, 0x100000, 0xE0000000});
    ASSERT_EQ(cp.Unknowns().size(), 2u);
    EXPECT_EQ(cp.Unknowns()[0].word, 0x62345678u);
    EXPECT_EQ(cp.Unknowns()[0].depth, 0u);
    EXPECT_EQ(cp.Unknowns()[1].word, 0x4ABCDEF0u);
    EXPECT_EQ(cp.Unknowns()[1].depth, 1u);
    EXPECT_EQ(cp.Unknowns()[1].address, 0x100008u);
    EXPECT_EQ(cp.UnknownWords(), 2u);
    EXPECT_EQ(cp.RegisterFile().at(0x1F1C), 0x77u);
    EXPECT_EQ(cp.Nops(), 1u);
}

} // namespace

namespace {

class FillEngineTest : public CommandEngineTest {
protected:
    void Decode(const std::vector<uint32_t>& words) {
        for (uint32_t w : words)
            cp.Decode(w);
    }
};

TEST_F(FillEngineTest, SolidFillsWriteTheRectangleUnderTheMaskAndNothingElse) {
    std::vector<uint32_t> local(16 * 8, 0x11111111), aperture(16 * 8, 0x22222222);
    cp.MapLocalMemory(0x100000, local.data(), local.size() * 4);
    cp.MapAperture(0x200000, aperture.data(), aperture.size() * 4);
    // 32-bit pixels, pitch 64 bytes, (2, 1) size 3 x 2, mask 0x00FF00FF.
    Decode({0x900028B0, 0xAABBCCDD, 0x900028C0, 0x00FF00FF, 0x44F0027C, 0x100000, 0x10040, 0x10002, 0x20003});
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            ASSERT_EQ(local[y * 16 + x], inside ? 0x11BB11DDu : 0x11111111u) << x << "," << y;
        }
    // Bit 0 of the address: the aperture; 16-bit pixels take the low half of value and mask.
    Decode({0x900028C0, 0xFFFFFFFF, 0x900028B0, 0x0000BEEF, 0x44F0027C, 0x200001, 0x00040, 0x00000, 0x10001});
    EXPECT_EQ(aperture[0], 0x2222BEEFu);
    EXPECT_EQ(aperture[1], 0x22222222u);
    // Clip and key words lengthen the packet; the next header decodes as one.
    Decode({0x44F05E7C, 0x100000, 0x10040, 0, 0, 0x1234, 0x00000, 0x10001, 0x90001F1C, 0x5});
    EXPECT_EQ(cp.EngineRegister(0x1F1C), 5u);
    EXPECT_EQ(local[0], 0x0000BEEFu);
    // A destination outside the mapped memory is logged and not written; rows past the end are skipped.
    Decode({0x44F0027C, 0x900000, 0x10040, 0, 0x10001, 0x44F0027C, 0x100000, 0x10040, 0x00070000, 0x100010});
    ASSERT_EQ(cp.Fills().size(), 5u);
    EXPECT_FALSE(cp.Fills()[3].ok);
    EXPECT_TRUE(cp.Fills()[4].ok);
    EXPECT_EQ(local[7 * 16], 0x0000BEEFu);
    EXPECT_EQ(cp.UnknownWords(), 0u);
}

TEST_F(FillEngineTest, PatternFillsRepeatTheSixtyFourDwordsAlongEachRowUnderTheByteEnables) {
    std::vector<uint32_t> memory(128 * 4, 0xA5A5A5A5);
    cp.MapLocalMemory(0x100000, memory.data(), memory.size() * 4);
    std::vector<uint32_t> words = {0x90FC2300};
    for (uint32_t i = 0; i < 64; ++i)
        words.push_back(0x01010101u * i);
    // Depth bytes only: bits 0-23 of each pixel.
    words.insert(words.end(), {0x900428A0, 0xF0FFF0FF, 0xF0FFF0FF, 0x44F0027D, 0x100000, 0x10200, 0, 0x40080});
    Decode(words);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            ASSERT_EQ(memory[y * 128 + x], 0xA5000000u | (0x010101u * (x % 64))) << x << "," << y;
}

// The blit: inline rows under the clip words, the key under 0x28B8, the write mask, a memory source, raster
// operations other than 0xCC, and the tiled placement of whole tiles (by the layout's table: tile = row of tiles
// x tiles across + tile column, pixel index x0-x2, y0-y2, the tile's remaining x bits, y3).
TEST_F(FillEngineTest, BlitsCopyInlineAndMemorySourcesAndPlaceTiledPixels) {
    std::vector<uint16_t> local(16 * 4, 0xA5A5);
    cp.MapLocalMemory(0x100000, local.data(), local.size() * 2);
    // 16-bit pixels, pitch 32 bytes: (2, 1) size 4 x 2 inline, clipped to columns 2-4, key 0x3333 under 0xFFFF.
    Decode({0x900028B8, 0x0000FFFF, 0x44CC5E6C, 0x100000, 0x00000020, 0x00010002, 0x00020004, 0x3333, 0x00010002,
            0x00020004, 4, 0x22221111, 0x44443333, 0x66665555, 0x88887777});
    ASSERT_EQ(cp.Blits().size(), 1u);
    EXPECT_TRUE(cp.Blits()[0].ok);
    EXPECT_EQ(cp.Blits()[0].written, 5u);
    const uint16_t row1[16] = {0xA5A5, 0xA5A5, 0x1111, 0x2222, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5,
                               0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5};
    const uint16_t row2[16] = {0xA5A5, 0xA5A5, 0x5555, 0x6666, 0x7777, 0xA5A5, 0xA5A5, 0xA5A5,
                               0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5};
    EXPECT_EQ(std::vector<uint16_t>(local.begin() + 16, local.begin() + 32), std::vector<uint16_t>(row1, row1 + 16));
    EXPECT_EQ(std::vector<uint16_t>(local.begin() + 32, local.begin() + 48), std::vector<uint16_t>(row2, row2 + 16));
    // Another raster operation: logged as unsupported, nothing written; the next header still decodes.
    Decode({0x44660E6C, 0x100000, 0x20, 0, 0x00000001, 0, 0x00010002, 1, 0xFFFFFFFF, 0x90001F1C, 0x7});
    ASSERT_EQ(cp.Blits().size(), 2u);
    EXPECT_FALSE(cp.Blits()[1].supported);
    EXPECT_EQ(local[0], 0xA5A5);
    EXPECT_EQ(cp.EngineRegister(0x1F1C), 7u);

    // 32-bit memory source from the aperture (pitch 16 bytes) under the write mask 0x0000FFFF, placed tiled.
    std::vector<uint32_t> tiles(4 * 1024, 0), source(4 * 4);
    for (uint32_t i = 0; i < source.size(); ++i)
        source[i] = 0xAB000000u | i;
    cp.MapLocalMemory(0x400000, tiles.data(), tiles.size() * 4);
    cp.MapAperture(0x300000, source.data(), source.size() * 4);
    // Pitch 512 bytes: two tiles across; pixel (65, 17) and its neighbours land in tile 3.
    Decode({0x900028C0, 0x0000FFFF, 0x44CC0270, 0x400000, 0x00050200, 0x00110041, 0x00020002, 0x80000002, 0x300001,
            (16u << 10) + 2});
    ASSERT_EQ(cp.Blits().size(), 3u);
    EXPECT_TRUE(cp.Blits()[2].memorySource);
    EXPECT_TRUE(cp.Blits()[2].ok);
    // (65, 17): tile 1 x 2 + 1, index 1 | 1 << 3; (66, 17): index 2 | 1 << 3; (65, 18): 1 | 2 << 3.
    EXPECT_EQ(tiles[3 * 1024 + 9], 0x00000000u | 0);
    EXPECT_EQ(tiles[3 * 1024 + 10], 0x00000001u);
    EXPECT_EQ(tiles[3 * 1024 + 17], 0x00000004u);
    EXPECT_EQ(tiles[3 * 1024 + 18], 0x00000005u);
    EXPECT_EQ(std::count(tiles.begin(), tiles.end(), 0u), 4 * 1024 - 3);

    // With the bank swizzle (mode 1, two tiles across) the odd row of tiles flips tile-column bit 0.
    std::fill(tiles.begin(), tiles.end(), 0);
    cp.SetBankSwizzle(true, 1);
    Decode({0x900028C0, 0xFFFFFFFF, 0x44CC0270, 0x400000, 0x00050200, 0x00110041, 0x00010001, 0x80000001, 0x300001,
            (16u << 10) + 1});
    EXPECT_EQ(tiles[2 * 1024 + 9], 0xAB000000u);
    EXPECT_EQ(cp.UnknownWords(), 0u);
}

} // namespace
