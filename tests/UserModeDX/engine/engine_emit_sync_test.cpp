// Pipeline syncs by kind, the wait before them, and the border-colour conversion.
#include <gtest/gtest.h>

#include "UserModeDX/engine/engine_services.h"
#include "emit_fixture.h"

namespace orx_test {
namespace {

// The sequences mix two sources of sync values: this one, kept per GPU, and image words. Distinct
// patterns show which of them a packet took.
constexpr uint32_t F = 0x00C0FFEE;    // GPU 0's last sync value
constexpr uint32_t S752 = 0x5A0002F0; // image 752
constexpr uint32_t S745 = 0x5A0002E9;
constexpr uint32_t S647 = 0x5A000287;

struct SyncCase {
    const char* name;
    uint32_t kind;
    uint32_t chip;
    bool zl1Buffer;
    uint32_t caps;
    // A header with its low bit set is followed by a single value whatever its count field says,
    // so 0x97102069 is followed by F alone.
    std::vector<uint32_t> words;   // everything committed
    std::vector<uint32_t> lengths; // the reservations in order
};

// Chips 9 and 11 start the waiting kinds with a separate two-word wait, which chip 1 does not
// have. Kind 2 also puts image 745 back into 0x2050 after its temporary value, and on chip 11
// images 746 to 749 from 0x2054 on. Numbers past 8 write and reserve nothing.
const SyncCase kSyncCases[] = {
    {"kind1_chip1", 1, 1, false, 0, {0x90002050, 0x80000000, 0x97102069, F}, {4}},
    {"kind1_chip9_presync", 1, 9, false, 0, {0x918C2069, S752, 0x90002050, 0x80000007, 0x98002069, F}, {2, 4}},
    {"kind2_chip11",
     2,
     11,
     false,
     0,
     {0x918C2069, S752, 0x90002050, 0x8000000F, 0x98002069, S752, 0x90042069, F, 0x90002050, S745, 0x900C2054,
      0x5A0002EA, 0x5A0002EB, 0x5A0002EC, 0x5A0002ED, 0x98002069, F},
     {2, 15}},
    {"kind2_chip1",
     2,
     1,
     false,
     0,
     {0x90002050, 0x80000000, 0x97102069, S752, 0x90042069, F, 0x90002050, S745, 0x97102069, F},
     {10}},
    {"kind0_zl1_chip1", 0, 1, true, 0, {0x92102069, F}, {2}},
    {"kind0_zl1_chip9", 0, 9, true, 0, {0x92B02069, F}, {2}},
    {"kind0_chip9", 0, 9, false, 0, {0x918C2069, S752, 0x90002050, 0x80000007}, {2, 2}},
    {"kind0_chip1", 0, 1, false, 0, {0x90002050, 0x80000000}, {2}},
    {"kind3_chip1", 3, 1, false, 0, {0x90002050, 0x80000000, 0x93FC2069, F}, {4}},
    {"kind4_chip11", 4, 11, false, 0, {0x92FC1C0D, S647}, {2}},
    {"kind5_chip9", 5, 9, false, 0, {0x98002069, F}, {2}},
    {"kind6_chip1", 6, 1, false, 0, {0x93FC2069, F}, {2}},
    {"kind7_chip11", 7, 11, false, 0, {0x918C2069, S752, 0x94EC2069, F, 0x90002050, 0x8000000F, 0x94EC2069, F}, {2, 6}},
    {"kind8_caps20", 8, 9, false, 0x20, {}, {}},
    {"kind8_chip1", 8, 1, false, 0, {0x90002050, 0x80000000, 0x97102069, F}, {4}},
    {"kind9", 9, 9, false, 0, {}, {}},
    {"kind_large", 0x80000000u, 11, false, 0, {}, {}},
};

class EmitSyncTest : public EmitTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(EmitSyncTest, WritesTheSequenceOfItsKindInReservationsOfExactLength) {
    const SyncCase& c = GetParam();
    NumberImage();
    SetChip(c.chip);
    Gpu().LastSyncValue = F;
    settings.Words[DS_VKTDW_ZL1Buffer] = c.zl1Buffer ? 1 : 0;
    limits[HW_LIMIT_CAPS] = c.caps;

    // Record every reservation's length and every commit through the manager's own row.
    static std::vector<uint32_t> reserved, committed;
    // The vectors are static because a lambda stored as a plain function pointer cannot capture.
    // They therefore outlive each case and must be emptied first.
    reserved.clear();
    committed.clear();
    CMDBUF_OPS* ops = RuntimeCmdBufOps();
    ops->pfnReserve = [](HAL_CONTEXT* h, CMDBUF_RESERVE_REQUEST* r) {
        // The length is noted and the call passed on to the real function, so the stream checked
        // below is still built as usual.
        reserved.push_back(r->DwordCount);
        return DmaBufReserve(h, r);
    };
    ops->pfnCommit = [](HAL_CONTEXT* h, const uint32_t* n) {
        committed.push_back(*n);
        return DmaBufCommit(h, n);
    };
    EXPECT_EQ(EmitPipelineSync(&context, c.kind), 0u);
    ResetCmdBufOps();

    EXPECT_EQ(Words(), c.words);
    EXPECT_EQ(reserved, c.lengths);
    // Comparing both lists with the same lengths shows that each reservation is filled to its last
    // word, with nothing left over or overrun.
    EXPECT_EQ(committed, c.lengths);
    EXPECT_TRUE(Split().wellFormed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmitSyncTest, ::testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmitTest, PreSyncWaitWritesOnlyOnChips9And11) {
    Img(IMG_REG_2068) = 77;
    for (uint32_t chip : {1u, 2u, 8u, 10u}) {
        SetChip(chip);
        EmitPreSyncWait(&context, 100);
        EXPECT_EQ(State().Position, 0u) << chip;
    }
    SetChip(HW_CHIP_FIRST_BIOS);
    // The second argument is the count, stored minus one: 3 gives 2 << 18 and the header
    // 0x90082069. The 0x918C2069 in the table above has 99 there, a wait of 100.
    EmitPreSyncWait(&context, 3);
    EXPECT_EQ(Words(), (std::vector<uint32_t>{0x90082069, 77}));
}

// The last sync value is set to 5 but must not appear: kind 4 takes its value from the image, and
// without a 3D context that reads as 0 instead of failing.
TEST_F(EmitTest, SyncWithoutA3DContextWritesZerosForImageWords) {
    context.Current3D = nullptr;
    SetChip(HW_CHIP_SECOND_BIOS);
    Gpu().LastSyncValue = 5;
    EmitPipelineSync(&context, 4);
    EXPECT_EQ(Words(), (std::vector<uint32_t>{0x92FC1C0D, 0}));
}

// ---- border colours

struct BorderCase {
    uint32_t argb;
    uint32_t format;
    uint32_t expected;
};

TEST_F(EmitTest, ConvertBorderColorByFormatCode) {
    // For formats 47 and 48 each channel x becomes 0x80 + x / 2 in these rows: alpha 0x80 gives
    // 0xC0, green 0x40 gives 0xA0, blue 0x20 gives 0x90. Formats 41 and 49 leave alpha and blue
    // alone and still turn green into 0xA0.
    const BorderCase cases[] = {
        {0xFF0000FF, 39, 0xFF28EF6D}, // Y 40, Cb 239, Cr 109
        {0xFFFFFFFF, 39, 0xFFEB8080}, {0x00000000, 39, 0xFF108080}, {0x00FF0000, 39, 0xFF515AEF},
        {0x80FF4020, 41, 0x80FFA020}, {0x80FF4020, 49, 0x80FFA020}, {0xFFFF4020, 46, 0xE40A03FE},
        {0x80FF4020, 47, 0xC0FFA090}, {0x80FF4020, 48, 0xC0FFA090}, {0x80FF4020, 0, 0x80FF4020},
        {0x80FF4020, 40, 0x80FF4020}, {0x80FF4020, 63, 0x80FF4020},
    };
    for (uint32_t k = 0; k < 12; ++k) {
        const BorderCase& c = cases[k];
        Img(IMG_BORDER_COLOR + k) = c.argb;
        Img(ImageTextureUnitWord(k, 0)) = 0xFFFFFFC0u | c.format; // only the low 6 bits name the format
        // The same case goes through both entry points, once read from the image for stage k and
        // once with the values passed in.
        EXPECT_EQ(ConvertBorderColor(context3d, k), c.expected) << k;
        EXPECT_EQ(ConvertBorderColorValue(c.argb, c.format), c.expected) << k;
    }
    // Stages run from 0 to 15; an index past them yields 0 rather than a read beyond the colours.
    EXPECT_EQ(ConvertBorderColor(context3d, 16), 0u);
}

// Format 39 stays inside the video range for every colour: no channel spills into its neighbour's byte, and
// the alpha byte is always 0xFF.
TEST(ConvertBorderColorTest, Format39StaysInTheVideoRange) {
    // The steps 3, 5 and 7 sample 86 x 52 x 37 = 165,464 colours. The input alpha is 0x12, so an
    // output of 0xFF cannot be a copy of it.
    for (uint32_t r = 0; r < 256; r += 3)
        for (uint32_t g = 0; g < 256; g += 5)
            for (uint32_t b = 0; b < 256; b += 7) {
                const uint32_t c = ConvertBorderColorValue(0x12000000u | r << 16 | g << 8 | b, 39);
                const uint32_t y = c >> 16 & 0xFF, cb = c >> 8 & 0xFF, cr = c & 0xFF;
                ASSERT_EQ(c >> 24, 0xFFu);
                ASSERT_GE(y, 16u);
                ASSERT_LE(y, 235u);
                ASSERT_GE(cb, 16u);
                ASSERT_LE(cb, 240u);
                ASSERT_GE(cr, 16u);
                ASSERT_LE(cr, 240u);
                // Grey has no colour difference.
                if (r == g && g == b) {
                    // With these steps red, green and blue meet only at multiples of 105, so the
                    // grey check runs for 0, 105 and 210.
                    ASSERT_EQ(cb, 128u);
                    ASSERT_EQ(cr, 128u);
                }
            }
}

} // namespace
} // namespace orx_test
