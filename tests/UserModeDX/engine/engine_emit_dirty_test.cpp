// The dirty pass: listed blocks in list order in one reservation, their references and ranges, and the bounds
// every block keeps.
#include <gtest/gtest.h>

#include "UserModeDX/engine/engine_services.h"
#include "emit_fixture.h"

namespace orx_test {
namespace {

// Numbers the image so that N(i) is the value expected from image word i, and records the sizes
// reserved and committed. In the expected streams a header holds the register address in its low
// bits and the value count minus one from bit 18 up: 0x90042040 is two values at 0x2040.
class EmitDirtyTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        NumberImage();
        RecordReservations();
    }
};

TEST_F(EmitDirtyTest, BlocksAreWrittenInListOrderAfterRegister28E0) {
    // Block 20 is marked before block 1 to tell list order from numeric order. The pass reserves a
    // fixed 4522 words and commits the 6 it wrote, three packets of a header and one value.
    Mark(20, 0, 1);
    Mark(1, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(), (std::vector<uint32_t>{0x900028E0, N(1287), 0x90001FF8, N(728), 0x90001A00, N(642)}));
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{4522}));
    EXPECT_EQ(CommittedCounts(), (std::vector<uint32_t>{6}));
    EXPECT_EQ(dirty->count, 0u);
    EXPECT_EQ(dirty->entries[20].dirty, 0u);
    EXPECT_EQ(dirty->entries[1].dirty, 0u);
}

TEST_F(EmitDirtyTest, Chips9And11WithTargetBit0BeginWithTheTargetPair) {
    for (uint32_t chip : {HW_CHIP_SECOND_BIOS, HW_CHIP_FIRST_BIOS}) {
        // Recording restarts for each chip, so Reserved() holds a single size. The stream itself
        // keeps growing, so the words are read from start.
        RecordReservations();
        uint32_t start = State().Position;
        SetChip(chip);
        Img(IMG_REG_2040) = N(741); // 741 is odd: bit 0 set
        Mark(20, 0, 1);
        Mark(1, 0, 1);
        EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
        EXPECT_EQ(Words(start), (std::vector<uint32_t>{0x90042040, N(741), N(742), 0x900028E0, N(1287), 0x90001FF8,
                                                       N(728), 0x90001A00, N(642)}))
            << chip;
        // The leading packet is a header and two values, which accounts for the three words above
        // the usual 4522.
        EXPECT_EQ(Reserved(), (std::vector<uint32_t>{4525})) << chip;
    }
    // Without bit 0 the usual size and no pair.
    RecordReservations();
    uint32_t start = State().Position;
    Img(IMG_REG_2040) = 0x5A000000;
    Mark(1, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(start), (std::vector<uint32_t>{0x900028E0, N(1287), 0x90001A00, N(642)}));
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{4522}));
}

TEST_F(EmitDirtyTest, AnEmptyListWritesNothing) {
    // The 0x28E0 packet belongs to a pass that has work to do; an empty list does not even cause a
    // reservation.
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(State().Position, 0u);
    EXPECT_TRUE(Reserved().empty());
}

TEST_F(EmitDirtyTest, RangedBlocksWriteTheirRangeEvenPastTheBlock) {
    struct Case {
        uint32_t block, start, count;
        std::vector<uint32_t> words; // after 0x28E0
    };
    // A ranged block writes from its first register plus start: block 30 begins at image 794, so
    // start 30 gives 824 and 825, then three words from 826, where block 31 begins. A fixed block
    // ignores the range and goes out whole, even for a count of 0.
    const Case cases[] = {
        {13, 2, 1, {0x90001F8C, N(714)}},         // past the one register of 13
        {11, 3, 2, {0x90041F44, N(696), N(697)}}, // inside the block
        {30, 30, 5, Run(0x90102178, 824, 5)},     // runs into block 31's words
        {6, 5, 9, {0x90001F00, N(679)}},          // fixed: whole, range ignored
        {10, 2, 1, Run(0x90141F20, 687, 6)},      // fixed: whole
        {28, 0, 4, {}},                           // no registers
        {16, 0, 0, Run(0x90081F98, 715, 3)},      // fixed with an empty range
    };
    for (const Case& c : cases) {
        uint32_t start = State().Position;
        Mark(c.block, c.start, c.count);
        EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
        std::vector<uint32_t> expected{0x900028E0, N(1287)};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(Words(start), expected) << "block " << c.block;
    }
}

TEST_F(EmitDirtyTest, RangesAreClippedAtTheLastRegisterTheLastImageWordAnd1024Values) {
    struct Case {
        uint32_t block, start, count;
        uint32_t header; // expected header
        uint32_t first;  // first image index
        uint32_t n;      // values
    };
    // The cap of 1,024 is what the ten-bit count field can hold. In the fourth row 1314 + 700 =
    // 2014, which leaves 2198 - 2014 + 1 = 185 values; in the last, 1239 + 1800 = 3039 is already
    // past the end.
    const Case cases[] = {
        {48, 0, 2000, 0x93FC2960, 1314, 885},   // image words end at 2198: 2198 - 1314 + 1
        {33, 0, 2000, 0x93FC2800, 1239, 960},   // 1239 + 960 - 1 = 2198
        {32, 0, 2000, 0x93FC22E0, 911, 1024},   // at most 1,024 values
        {48, 700, 1000, 0x92E03450, 2014, 185}, // ends at word 2198; register 0x3450 + 4 * 184 < 0x4000
        {33, 1800, 5, 0, 0, 0},                 // starts past the image words: nothing
    };
    for (const Case& c : cases) {
        uint32_t start = State().Position;
        Mark(c.block, c.start, c.count);
        EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
        SplitStream s = Split(start);
        ASSERT_TRUE(s.wellFormed) << s.fault;
        if (c.n == 0) {
            EXPECT_EQ(s.packets.size(), 1u) << "block " << c.block;
            continue;
        }
        ASSERT_EQ(s.packets.size(), 2u) << "block " << c.block;
        const SplitPacket& p = s.packets[1];
        uint32_t n = (p.header >> 18 & 0x3FF) + 1;
        // The header column is compared for its address bits alone; the count is checked through
        // n.
        EXPECT_EQ(p.header & 0x3FFC, c.header & 0x3FFC) << "block " << c.block;
        EXPECT_EQ(n, c.n) << "block " << c.block;
        EXPECT_LE((p.header & 0x3FFC) + 4 * (n - 1), 0x3FFCu);
        EXPECT_EQ(p.values.front(), N(c.first)) << "block " << c.block;
        EXPECT_EQ(p.values.back(), N(c.first + c.n - 1)) << "block " << c.block;
    }
}

TEST_F(EmitDirtyTest, AClippedRangeNeverReachesRegister0x4000) {
    // Block 48 at 0x2960 with a start far inside: register 0x2960 + 4 * 1700 is past 0x4000.
    uint32_t start = State().Position;
    // The start is register 0x2960 + 4 * 1400 = 0x3F40, and the fiftieth value would land on
    // 0x4004. The image ends first, at word 2198, so the whole range is dropped.
    Mark(48, 1400, 50); // image words 2714 onward do not exist: nothing
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(start), (std::vector<uint32_t>{0x900028E0, N(1287)}));
}

TEST_F(EmitDirtyTest, TextureUnitsWriteUnit0sPairThenEveryUnitOfTheRangeWithReferences) {
    EmitSurface* t[3] = {NewSurface(0x100, 0x10), NewSurface(0x101, 0x20), NewSurface(0x102, 0x30)};
    for (uint32_t u = 0; u < 3; ++u) {
        surfaces->texture[u] = H(t[u]);
        Img(IMG_BIND_TEXTURE + u) = 0x100 + u;
    }
    // Words 4 to 9 lie in units 1 and 2, yet unit 0 is written in full as well: the units run from
    // 0 up to the one holding the last marked word, 9 / 4 = 2.
    Mark(31, 4, 6);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(), Cat({{0x900028E0, N(1287)},
                            Run(0x90042180, 826, 2),
                            Run(0x900C2180, 826, 4),
                            Run(0x900C2190, 830, 4),
                            Run(0x900C21A0, 834, 4)}));
    SplitStream s = Split();
    ASSERT_EQ(s.patches.size(), 4u);
    // Unit 0 is referenced twice, for the leading pair and for its full packet. The driver id is
    // 12 plus the unit, and the offset is the one its surface was made with.
    const struct {
        size_t packet;
        uint32_t driverId, handle, offset;
    } expected[] = {{1, 12, 0x100, 0x10}, {2, 12, 0x100, 0x10}, {3, 13, 0x101, 0x20}, {4, 14, 0x102, 0x30}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.patches[i].packet, expected[i].packet) << i;
        EXPECT_EQ(s.patches[i].value, 0u) << i;
        EXPECT_EQ(s.patches[i].driverId, expected[i].driverId) << i;
        EXPECT_EQ(s.patches[i].allocationOffset, expected[i].offset) << i;
        EXPECT_EQ(PatchHandle(s.patches[i]), expected[i].handle) << i;
    }
}

TEST_F(EmitDirtyTest, TextureUnitRangesEndingOnAUnitBoundaryOrPastUnit15) {
    // The last marked word is 0 + 8 - 1 = 7, in unit 1. Dividing the end, 8, instead would write
    // unit 2 too.
    Mark(31, 0, 8); // units 0 and 1 exactly
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(),
              Cat({{0x900028E0, N(1287)}, Run(0x90042180, 826, 2), Run(0x900C2180, 826, 4), Run(0x900C2190, 830, 4)}));
    uint32_t start = State().Position;
    Mark(31, 60, 40); // past unit 15: the units stop at 15
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    SplitStream s = Split(start);
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(s.packets.size(), 2u + 16u);
    EXPECT_EQ(s.packets.back().address, 0x2180u + 16 * 15);
}

TEST_F(EmitDirtyTest, BlockReferencesSitOnTheirFirstValueWord) {
    EmitSurface* target = NewSurface(0x201, 0x4400);
    surfaces->renderTarget = H(target);
    Img(IMG_BIND_RENDER_TARGET) = 0x201;
    Img(IMG_BIND_DEPTH) = 0x209;
    Img(IMG_BIND_1FD0) = 0x210;
    Img(IMG_BIND_1FE8) = 0x211;
    // Stream j uses driver id 28 + j and value word j of the packet. Stream 1 has no handle, so
    // its word is written without a reference, and stream 2 still lands on value 2 with offset
    // 0x40 * 3 = 0xC0.
    for (uint32_t j = 0; j < 3; ++j) {
        Img(IMG_BIND_STREAM + j) = j == 1 ? 0 : 0x300 + j; // stream 1 unbound
        Img(IMG_BIND_STREAM_OFFSET + j) = 0x40 * (j + 1);
    }
    Mark(21, 0, 2);
    Mark(22, 0, 2);
    Mark(17, 0, 1);
    // This range begins one register into the block, at 0x1FEC. The reference is still expected on
    // value 0, so it follows the first word written and not the block's first register.
    Mark(19, 1, 2);
    Mark(3, 0, 3);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(), Cat({{0x900028E0, N(1287)},
                            Run(0x90042040, 741, 2),
                            Run(0x90042048, 743, 2),
                            Run(0x90001FD0, 718, 1),
                            Run(0x90041FEC, 725, 2),
                            Run(0x90081C10, 648, 3)}));
    SplitStream s = Split();
    const struct {
        size_t packet;
        uint32_t value, driverId, handle, offset;
    } expected[] = {{1, 0, 1, 0x201, 0x4400}, {2, 0, 9, 0x209, 0},     {3, 0, 10, 0x210, 0},
                    {4, 0, 11, 0x211, 0},     {5, 0, 28, 0x300, 0x40}, {5, 2, 30, 0x302, 0xC0}};
    ASSERT_EQ(s.patches.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(s.patches[i].packet, expected[i].packet) << i;
        EXPECT_EQ(s.patches[i].value, expected[i].value) << i;
        EXPECT_EQ(s.patches[i].driverId, expected[i].driverId) << i;
        EXPECT_EQ(PatchHandle(s.patches[i]), expected[i].handle) << i;
        EXPECT_EQ(s.patches[i].allocationOffset, expected[i].offset) << i;
    }
}

TEST_F(EmitDirtyTest, DepthReferenceOnlyWhenBoundAndSyncValueKept) {
    Mark(22, 0, 2);
    Mark(23, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    // Without a depth handle the packet at 0x2048 still goes out; what is missing is its
    // reference. Writing block 23 also stores its value in LastSyncValue.
    EXPECT_EQ(Words(), Cat({{0x900028E0, N(1287)}, Run(0x90042048, 743, 2), Run(0x90002068, 752, 1)}));
    EXPECT_EQ(State().PatchCount, 0u);
    EXPECT_EQ(Gpu().LastSyncValue, N(752));
}

TEST_F(EmitDirtyTest, TargetAdjustmentOnChip9WithFewerThanTwoUnits) {
    SetChip(HW_CHIP_SECOND_BIOS);
    Img(IMG_REG_2040) = 0x10; // bit 0 clear: no leading pair
    struct Case {
        // Bit 21 (0x200000) is added to the 0x2044 word when there are fewer than two units and
        // bit 22 of the 0x288C word is clear.
        uint32_t units, w742, w1274, written;
    } cases[] = {
        {1, 0x1, 0x0, 0x200001},                          // set for this write
        {0, 0x1, 0x0, 0x200001},      {2, 0x1, 0x0, 0x1}, // two units: as it stands
        {1, 0x200001, 0x0, 0x200001},                     // already set
        {1, 0x1, 0x400000, 0x1},                          // bit 22 of 1274 set
    };
    for (const Case& c : cases) {
        uint32_t start = State().Position;
        Gpu().UnitCount = c.units;
        Img(IMG_REG_2044) = c.w742;
        Img(IMG_REG_288C) = c.w1274;
        Mark(21, 0, 2);
        EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
        EXPECT_EQ(Words(start), (std::vector<uint32_t>{0x900028E0, N(1287), 0x90042040, 0x10, c.written}));
        // A bit stored in the image would still be there in later passes, even after the unit
        // count had changed.
        EXPECT_EQ(Img(IMG_REG_2044), c.w742) << "the image keeps its word";
    }
    // Chip 11 never adjusts.
    SetChip(HW_CHIP_FIRST_BIOS);
    Gpu().UnitCount = 0;
    Img(IMG_REG_2044) = 0x1;
    Img(IMG_REG_288C) = 0;
    uint32_t start = State().Position;
    Mark(21, 0, 2);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(start), (std::vector<uint32_t>{0x900028E0, N(1287), 0x90042040, 0x10, 0x1}));
}

TEST_F(EmitDirtyTest, ChipOnlyBlockFollowUpsAndBorderColours) {
    Mark(27, 0, 1); // chips 9 and 11 only
    // With 0x4000 in this word, the 0x2888 packet is followed by 0x28E0 with bit 7 cleared and
    // then by 0x2888 a second time.
    Img(IMG_REG_2888) = 0x4000;
    Mark(37, 0, 1);
    // Unit 2 has 39 in its first word, and its colour goes out converted, as 0xFF28EF6D. Unit 3
    // has 0 there, and its colour goes out unchanged. Each gets a packet of its own at 0x2920 + 4
    // * unit.
    Img(IMG_BORDER_COLOR + 2) = 0xFF0000FF;
    Img(ImageTextureUnitWord(2, 0)) = 39;
    Img(IMG_BORDER_COLOR + 3) = 0x12345678;
    Img(ImageTextureUnitWord(3, 0)) = 0;
    Mark(47, 2, 2);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(), (std::vector<uint32_t>{0x900028E0, N(1287), 0x90002888, 0x4000, 0x900028E0, N(1287) & ~0x80u,
                                              0x90002888, 0x4000, 0x90002928, 0xFF28EF6D, 0x9000292C, 0x12345678}));
    uint32_t start = State().Position;
    SetChip(HW_CHIP_FIRST_BIOS);
    Img(IMG_REG_2040) = 0x10; // bit 0 clear: no leading pair
    Mark(27, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(start), (std::vector<uint32_t>{0x900028E0, N(1287), 0x900020DC, N(785)}));
}

TEST_F(EmitDirtyTest, SplitWordSkipsBlock7AndWritesItPerGpuAfterThePass) {
    support->splitWord = 1;
    // Block 7 is marked first but comes last: the main pass skips it, and it is then written under
    // a second reservation of five words, a header and four values.
    Mark(7, 0, 4);
    Mark(1, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(), Cat({{0x900028E0, N(1287), 0x90001A00, N(642)}, Run(0x900C1F04, 680, 4)}));
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{4522, 5}));
    EXPECT_EQ(context3d->gpuMask, 1u);
}

TEST_F(EmitDirtyTest, EveryBlockDirtyOverItsWholeRangeFitsTheReservation) {
    for (uint32_t chip : {HW_CHIP_AGP_PROBED_MEMORY, HW_CHIP_SECOND_BIOS, HW_CHIP_FIRST_BIOS}) {
        RecordReservations();
        SetChip(chip);
        // Bit 0 brings the leading pair on chips 9 and 11, and 0x4000 the packets that follow
        // 0x2888, so these optional words count towards the size as well.
        Img(IMG_REG_2040) = N(741) | 1;
        Img(IMG_REG_2888) = 0x4000;
        for (uint32_t b = 1; b <= HW_REG_LAST_BLOCK; ++b)
            Mark(b, 0, kHwRegBlocks[b].registerCount);
        uint32_t start = State().Position;
        uint32_t patches = State().PatchCount;
        EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
        ASSERT_EQ(Reserved().size(), 1u);
        ASSERT_EQ(CommittedCounts().size(), 1u);
        // The reservation is a fixed size, so a block table or follow-up packet that grows beyond
        // it fails here. The commit must also equal the distance the stream moved.
        EXPECT_LE(CommittedCounts()[0], Reserved()[0]) << chip;
        EXPECT_EQ(State().Position - start, CommittedCounts()[0]);
        SplitStream s = Split(start, patches);
        EXPECT_TRUE(s.wellFormed) << s.fault;
        for (const SplitPatch& p : s.patches)
            EXPECT_NE(p.packet, SIZE_MAX);
    }
}

} // namespace
} // namespace orx_test

namespace orx_test {
namespace {

// Ranges far past their blocks could add up to more than the pass reserves: the writer stops at the
// reservation and reports the misuse instead of writing past it.
TEST_F(EmitDirtyTest, RangesLargerThanThePassAreCutAtItsReservation) {
    // With the stop off, the misuse is reported and the test can go on. It is switched on again
    // straight after the call so that the setting does not leak into other tests.
    SetStateMisuseStop(0);
    plat::win32::ClearDebugStrings();
    // Six ranges of 1,024 values ask for as many as 6,144 words before clipping, well above the
    // 4522 reserved.
    for (uint32_t b : {32u, 33u, 30u, 11u, 5u, 4u})
        Mark(b, 0, 1024);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    SetStateMisuseStop(1);
    ASSERT_EQ(Reserved().size(), 1u);
    EXPECT_LE(CommittedCounts()[0], Reserved()[0]);
    SplitStream s = Split();
    // The cut must leave whole packets; a header that counts more values than follow it would
    // break the split.
    EXPECT_TRUE(s.wellFormed) << s.fault;
    bool reported = false;
    for (const std::string& line : plat::win32::DebugStrings())
        reported = reported || line.find("emission larger than its reservation") != std::string::npos;
    EXPECT_TRUE(reported);
}

} // namespace
} // namespace orx_test
