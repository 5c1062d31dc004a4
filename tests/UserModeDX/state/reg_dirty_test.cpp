// Register blocks, the dirty list, the vertex-constant dirty bits and the register packet writer.
#include <cstring>
#include <initializer_list>

#include "state_fixture.h"

namespace {

using orx_test::StateTest;

// Pins the bookkeeping that decides which registers are sent to the hardware, and the packets that
// carry them. Marking a block lists it once and widens its range; vertex constants and state bits
// go into a separate bit array that never touches the list. The block table then ties register
// addresses to words of the register image, and the packet writer turns a run of such words into a
// header and values. Misused numbers must leave state and buffer untouched and add a line to the
// debug output.
struct Mark {
    uint32_t block, start, count;
};
// The range expected in a block's entry after all marks of a case, in the 16-bit width the list
// stores.
struct DirtyRange {
    uint16_t block, start, length;
};
// The listed blocks are in the order of their first mark, and the ranges name the block they
// belong to, so their own order doesn't matter.
struct MarkCase {
    const char* name;
    std::vector<Mark> marks;
    std::vector<uint16_t> listed;
    std::vector<DirtyRange> ranges;
};

void Empty(HW_REG_DIRTY_LIST& list) {
    // What the emission does after writing: the dirty bytes and the count are cleared, the ranges stay.
    for (uint32_t i = 0; i < list.count; ++i)
        list.entries[list.blocks[i]].dirty = 0;
    // The count is cleared last because it bounds the loop above.
    list.count = 0;
}

// A repeated mark widens the entry to the span of both ranges, gaps included. For block 32,
// registers 10-11 and then 1 give start 1, length 11; adding 20-24 moves the end to 25, so the
// length becomes 24.
TEST_F(StateTest, MarkSequencesListBlocksOnceWithTheirWidenedRanges) {
    const MarkCase cases[] = {
        {"block 37 register 0 twice", {{37, 0, 1}, {37, 0, 1}}, {37}, {{37, 0, 1}}},
        {"widened downwards", {{3, 4, 2}, {3, 0, 1}}, {3}, {{3, 0, 6}}},
        {"inside the old range", {{11, 0, 4}, {11, 1, 1}}, {11}, {{11, 0, 4}}},
        {"widened on both sides", {{30, 4, 2}, {30, 2, 8}}, {30}, {{30, 2, 8}}},
        {"disjoint ranges give their span", {{32, 10, 2}, {32, 1, 1}, {32, 20, 5}}, {32}, {{32, 1, 24}}},
        {"list order, not block order", {{20, 0, 1}, {1, 0, 1}, {20, 0, 1}}, {20, 1}, {{20, 0, 1}, {1, 0, 1}}},
        {"range past the block kept", {{13, 2, 1}, {1, 5, 3}}, {13, 1}, {{13, 2, 1}, {1, 5, 3}}},
        {"count 0 lists the block", {{28, 0, 0}}, {28}, {{28, 0, 0}}},
        {"32-bit arguments kept as 16 bits", {{5, 0x10002, 0x20003}}, {5}, {{5, 2, 3}}},
    };
    for (const MarkCase& c : cases) {
        HW_REG_DIRTY_LIST& list = s().dirtyList;
        // Each case starts from an empty list, because the counts and ranges below are compared as
        // absolute values.
        list = HW_REG_DIRTY_LIST{};
        for (const Mark& m : c.marks)
            MarkRegisterBlockDirty(ctx(), m.block, m.start, m.count);
        // A wrong count ends the test here, before the loop reads list slots that were never
        // filled.
        ASSERT_EQ(static_cast<size_t>(list.count), c.listed.size()) << c.name;
        for (size_t i = 0; i < c.listed.size(); ++i)
            EXPECT_EQ(list.blocks[i], c.listed[i]) << c.name;
        for (const DirtyRange& r : c.ranges) {
            EXPECT_EQ(list.entries[r.block].dirty, 1) << c.name;
            EXPECT_EQ(list.entries[r.block].start, r.start) << c.name << " block " << r.block;
            EXPECT_EQ(list.entries[r.block].length, r.length) << c.name << " block " << r.block;
        }
        // Adding up the dirty bytes of all entries also catches one set on a block that is not in
        // the list.
        uint32_t dirtyEntries = 0;
        for (const HW_REG_DIRTY_ENTRY& e : list.entries)
            dirtyEntries += e.dirty;
        EXPECT_EQ(dirtyEntries, c.listed.size()) << c.name;
    }
}

// Blocks are marked from 48 down to 1, so slot i must hold 48 - i. The second round finds every
// block dirty already and must append nothing.
TEST_F(StateTest, EveryBlockMarkedTwiceFillsTheListWithoutOverflow) {
    HW_REG_DIRTY_LIST& list = s().dirtyList;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t block = HW_REG_LAST_BLOCK; block >= 1; --block)
            MarkRegisterBlockDirty(ctx(), block, 0, 1);
    }
    ASSERT_EQ(list.count, 48);
    for (uint32_t i = 0; i < 48; ++i)
        EXPECT_EQ(list.blocks[i], 48 - i);
    // The slot after the last used one, entry 0 and the first constant word must still be zero,
    // which shows that the full list did not spill over.
    EXPECT_EQ(list.blocks[48], 0);
    EXPECT_EQ(list.entries[0].dirty, 0);
    EXPECT_EQ(list.constantDirty[0], 0u);
}

TEST_F(StateTest, FirstMarkAfterEmptyingReplacesTheOldRange) {
    HW_REG_DIRTY_LIST& list = s().dirtyList;
    MarkRegisterBlockDirty(ctx(), 3, 4, 2);
    MarkRegisterBlockDirty(ctx(), 7, 0, 4);
    Empty(list);
    // Block 3 still holds start 4, length 2 from before the emptying. As its dirty byte is 0, the
    // new mark must replace that range; widening it would give length 6 and send stale registers.
    MarkRegisterBlockDirty(ctx(), 3, 0, 1);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.blocks[0], 3);
    EXPECT_EQ(list.entries[3].start, 0);
    EXPECT_EQ(list.entries[3].length, 1);
    EXPECT_EQ(list.entries[7].dirty, 0);
}

TEST_F(StateTest, VertexConstantDirtyBits) {
    HW_REG_DIRTY_LIST& list = s().dirtyList;
    for (uint32_t n : {0u, 31u, 32u, 255u})
        SetRegisterDirtyBit(ctx(), n);
    // Constant n is bit n % 32 of word n / 32, so 31 is the top bit of word 0, 32 the lowest of
    // word 1 and 255 the top bit of word 7.
    const uint32_t expected[8] = {0x80000001, 0x00000001, 0, 0, 0, 0, 0, 0x80000000};
    for (uint32_t w = 0; w < 8; ++w)
        EXPECT_EQ(list.constantDirty[w], expected[w]) << w;
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(Debug().empty());
}

// Four consecutive bits at once: inside a word, across a word boundary, and cut at the array's end.
TEST_F(StateTest, FourStateBitsAtOnce) {
    HW_REG_DIRTY_LIST& list = s().dirtyList;
    // Starting at 254 is accepted: bits 254 and 255 are set and the two beyond the array are
    // dropped without a report.
    for (uint32_t n : {0u, 30u, 100u, 254u})
        MarkStateBitsDirty(ctx(), n);
    // bits 0-3; 30-33; 100-103 (word 3, bits 4-7); 254-255
    const uint32_t expected[8] = {0xC000000F, 0x00000003, 0, 0x000000F0, 0, 0, 0, 0xC0000000};
    for (uint32_t w = 0; w < 8; ++w)
        EXPECT_EQ(list.constantDirty[w], expected[w]) << w;
    EXPECT_EQ(list.count, 0) << "no register block is listed";
    EXPECT_TRUE(Debug().empty());

    // The copy is taken after the valid marks, so the calls below must neither add nor clear a
    // bit.
    const HW_REG_DIRTY_LIST before = list;
    MarkStateBitsDirty(ctx(), 256);
    MarkStateBitsDirty(ctx(), 0xFFFFFFFE); // n + 3 would wrap to bit 1
    MarkStateBitsDirty(nullptr, 8);
    EXPECT_EQ(std::memcmp(&before, &list, sizeof(before)), 0);
    // Three calls leave two lines: the null context is turned away quietly.
    EXPECT_EQ(Debug().size(), 2u);
}

TEST_F(StateTest, MisusedNumbersChangeNothingAndAreReported) {
    const HW_REG_DIRTY_LIST before = s().dirtyList;
    MarkRegisterBlockDirty(ctx(), 0, 0, 1);
    MarkRegisterBlockDirty(ctx(), 49, 0, 1);
    // Cut to 16 bits this would be block 1, a valid number, so the range check has to see the full
    // value.
    MarkRegisterBlockDirty(ctx(), 0x10001, 0, 1); // not cut to 16 bits: still out of range
    SetRegisterDirtyBit(ctx(), 256);
    SetRegisterDirtyBit(ctx(), 0xFFFFFFFF);
    EXPECT_EQ(std::memcmp(&before, &s().dirtyList, sizeof(before)), 0);
    std::vector<std::string> lines = Debug();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("register block"), std::string::npos);
    // Lines follow the calls, so index 3 is the first of the two vertex constant calls.
    EXPECT_NE(lines[3].find("vertex constant"), std::string::npos);
}

#ifndef NDEBUG
TEST_F(StateTest, MisuseStopsDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "fast"); // fork without exec: the 32-bit build may run under an emulator
    // The stop is switched on just for the death test and off again afterwards; left on, a later
    // misuse test would end the whole program.
    SetStateMisuseStop(1);
    EXPECT_DEATH(MarkRegisterBlockDirty(ctx(), 49, 0, 1), "register block number out of range");
    SetStateMisuseStop(0);
}
#endif

// ---- the block table

// Consecutive register runs that the full emission writes from consecutive image words: every block whose
// registers fall inside a run must have its first word where the run puts it.
struct EmissionRun {
    // Register addresses are in bytes and step by 4, while the index and the count are in words.
    uint32_t firstRegister, firstIndex, count;
};
const EmissionRun kRuns[] = {
    {0x1C0C, 647, 29},  {0x1F00, 679, 36}, {0x1FD0, 718, 6},  {0x1FF8, 728, 2},  {0x2040, 741, 4},   {0x2050, 745, 5},
    {0x2064, 751, 2},   {0x20C0, 781, 2},  {0x20DC, 785, 9},  {0x2100, 794, 32}, {0x22D0, 910, 1},   {0x22E0, 911, 8},
    {0x2800, 1239, 39}, {0x28E0, 1287, 4}, {0x28F4, 1292, 2}, {0x2900, 1295, 3}, {0x2920, 1298, 16}, {0x2960, 1314, 16},
};

// Block 13 shows the sum: its first register 0x1F84 lies 0x84 bytes, or 33 registers, into the run
// at 0x1F00, so its first word must be 679 + 33 = 712.
TEST(RegisterBlocks, FirstWordsFollowTheEmissionRuns) {
    uint32_t checked = 0;
    for (uint32_t b = 1; b <= HW_REG_LAST_BLOCK; ++b) {
        const HW_REG_BLOCK& block = kHwRegBlocks[b];
        for (const EmissionRun& run : kRuns) {
            uint32_t end = run.firstRegister + 4 * run.count;
            if (block.registerCount == 0 || block.firstRegister < run.firstRegister || block.firstRegister >= end)
                continue;
            EXPECT_EQ(block.firstIndex, run.firstIndex + (block.firstRegister - run.firstRegister) / 4) << b;
            ++checked;
        }
    }
    // Without this floor the test would pass on an empty table or on runs that match no block.
    EXPECT_GE(checked, 30u);
}

TEST(RegisterBlocks, BlocksAreOrderedDisjointAndBelowTheBindingWords) {
    uint32_t lastRegisterEnd = 0, lastIndexEnd = 0;
    for (uint32_t b = 1; b <= HW_REG_LAST_BLOCK; ++b) {
        const HW_REG_BLOCK& block = kHwRegBlocks[b];
        // These two blocks have no registers; skipping them keeps the last ends intact for the
        // comparison with block 30.
        if (b == 28 || b == 29) {
            EXPECT_EQ(block.form, HW_REG_FORM_NONE) << b;
            EXPECT_EQ(block.registerCount, 0) << b;
            continue;
        }
        // Gaps between blocks are allowed, overlaps are not.
        EXPECT_GE(block.firstRegister, lastRegisterEnd) << b;
        EXPECT_GE(block.firstIndex, lastIndexEnd) << b;
        lastRegisterEnd = block.firstRegister + 4u * block.registerCount;
        lastIndexEnd = block.firstIndex + block.registerCount;
        EXPECT_LT(lastRegisterEnd, HW_REG_ADDRESS_LIMIT) << b;
    }
    // The words naming bound surfaces start after the last register word, so a block write cannot
    // overwrite them.
    EXPECT_LE(lastIndexEnd, IMG_BIND_RENDER_TARGET);
    EXPECT_EQ(kHwRegBlocks[0].registerCount, 0);
    EXPECT_EQ(kHwRegBlocks[31].form, HW_REG_FORM_UNITS);
    EXPECT_EQ(kHwRegBlocks[47].form, HW_REG_FORM_COMPUTED);
    // Words the draw hooks edit: block 9 register 0, block 37 register 0, texture unit i word 2.
    EXPECT_EQ(kHwRegBlocks[9].firstIndex, 686);
    EXPECT_EQ(kHwRegBlocks[37].firstIndex, 1273);
    EXPECT_EQ(ImageTextureUnitWord(3, 2), 828u + 4 * 3);
    // Block 13 with start 2 is written from register 0x1F8C and image word 714.
    EXPECT_EQ(kHwRegBlocks[13].firstRegister + 4 * 2, 0x1F8C);
    EXPECT_EQ(kHwRegBlocks[13].firstIndex + 2, 714);
}

// ---- packets

struct PacketCase {
    uint32_t address, n, header;
};

// The header is 0x90000000 with n - 1 from bit 18 up and the byte address in the low bits. For 36
// values, 35 << 18 is 0x8C0000, which with 0x1F00 gives 0x908C1F00.
TEST_F(StateTest, PacketHeadersAndValues) {
    const PacketCase cases[] = {
        {0x28E0, 1, 0x900028E0},  {0x2180, 4, 0x900C2180},    {0x1F00, 36, 0x908C1F00},
        {0x2800, 39, 0x90982800}, {0x0000, 1024, 0x9FFC0000}, {0x3FFC, 1, 0x90003FFC},
    };
    std::vector<uint32_t> source(1024);
    for (uint32_t i = 0; i < source.size(); ++i)
        source[i] = 0xA0000000 + i * 3;
    for (const PacketCase& c : cases) {
        // The buffer is longer than the largest packet and starts writing at word 1, so a guard
        // word stands on both sides of the header and values.
        std::vector<uint32_t> buffer(1030, 0xCCCCCCCC);
        uint32_t* end = WriteRegisterPacket(buffer.data() + 1, c.address, source.data(), c.n);
        EXPECT_EQ(end, buffer.data() + 2 + c.n) << std::hex << c.address;
        EXPECT_EQ(buffer[0], 0xCCCCCCCCu);
        EXPECT_EQ(buffer[1], c.header) << std::hex << c.address;
        for (uint32_t i = 0; i < c.n; ++i)
            ASSERT_EQ(buffer[2 + i], 0xA0000000 + i * 3) << i;
        EXPECT_EQ(buffer[2 + c.n], 0xCCCCCCCCu);
    }
    EXPECT_TRUE(Debug().empty());
}

TEST_F(StateTest, MalformedPacketsWriteNothing) {
    // In order: no values, one more than the 1024 that fit, an address past 0x3FFC, and two
    // addresses that are not multiples of 4.
    const PacketCase cases[] = {{0x2000, 0, 0}, {0x2000, 1025, 0}, {0x4000, 1, 0}, {0x2002, 1, 0}, {0x2001, 4, 0}};
    std::vector<uint32_t> source(1025, 0x11111111);
    for (const PacketCase& c : cases) {
        std::vector<uint32_t> buffer(1030, 0xCCCCCCCC);
        uint32_t* start = buffer.data() + 3;
        // Getting the start pointer back tells the caller that no space was used, so its next
        // packet can go to the same place.
        EXPECT_EQ(WriteRegisterPacket(start, c.address, source.data(), c.n), start);
        for (uint32_t word : buffer)
            ASSERT_EQ(word, 0xCCCCCCCCu);
    }
    EXPECT_EQ(Debug().size(), 5u);
}

} // namespace
