// The view's mode list built from a scripted BIOS mode table: entries per depth and refresh, the two pixel
// formats of 32-bit modes, what is passed over, the bounds on what the BIOS answers, the lookup by mode request
// and the resolution-index maps.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "display_fixture.h"
#include "support/stand_ins.h"

// The set-current-mode tests at the end call this function under the name
// orx_real_ApplyRefreshOverride.
ORX_REAL_DECLARE(ApplyRefreshOverride);

namespace {

using orx_test::Doubles;
using orx_test::ModeRow;

// Memory model numbers for the scripted mode rows. Packed and direct rows can be listed if their
// depth allows it; a planar row is passed over even at 16 bits.
constexpr ULONG kModelPacked = 4;
constexpr ULONG kModelDirect = 6;
constexpr ULONG kModelPlanar = 3;

// Builds a mode list on view0 from rows that a test scripts with Table. The bool parameter picks
// the refresh path through NewBios. Tests declared with TEST_F under the ModeListBuild name get no
// parameter, so they must not call GetParam and have to choose the path themselves if it matters.
struct ModeListTest : orx_test::DisplayTest, testing::WithParamInterface<bool> {
    void SetUp() override {
        DisplayTest::SetUp();
        orx_test::ScriptModeTable();
        // A recognisable value: the list builder has to copy it into DriverSpecificAttributeFlags
        // of each mode, which the member test checks.
        hw->CbiosCapabilities = 0x8100000;
    }
    // BuildModeList leaves two pool blocks on the view, the list and the copy of the current
    // entry, and the test has to free them. A test that frees them earlier must build again or
    // null both pointers, or they would be freed a second time here.
    void TearDown() override {
        FreePool(view0->ModeList);
        FreePool(view0->CurrentModeEntry);
        DisplayTest::TearDown();
    }
    void NewBios(bool on) {
        if (on)
            view0->ViewFlags |= VIEW_FLAG_NEW_CBIOS;
        else
            view0->ViewFlags &= ~VIEW_FLAG_NEW_CBIOS;
    }
    std::vector<MODE_ENTRY> Entries() const { return {view0->ModeList, view0->ModeList + view0->ModeCount}; }
    // Replaces the rows that the scripted BIOS answers from, so it has to run before the build or
    // enumeration that is to see them.
    static void Table(std::vector<ModeRow> rows) { Doubles().modeTable.rows = std::move(rows); }
};

using ModeListBuild = ModeListTest;

// Both refresh paths: 0x4F88 on a new-BIOS view, the device-data query otherwise.
INSTANTIATE_TEST_SUITE_P(RefreshPath, ModeListTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "NewBios" : "DeviceData"; });

// One 16-bit mode at one rate gives one entry, and one 32-bit mode at two rates gives 2 x 2, five
// in all. The two formats of a rate are adjacent and share mode number, rate and masks; only
// NumberRedBits, 8 or 16, tells them apart.
TEST_P(ModeListTest, ThirtyTwoBitModeIsListedInBothPixelFormatsPerRefresh) {
    NewBios(GetParam());
    Table({{0x114, 800, 600, 16, kModelDirect, {60}}, {0x118, 1024, 768, 32, kModelDirect, {60, 75}}});
    ASSERT_EQ(BuildModeList(view0), 0u);
    ASSERT_EQ(view0->ModeCount, 5u);
    const ULONG k = 1; // after the one 16-bit entry
    struct Expect {
        ULONG hz, redBits;
    };
    const Expect expected[] = {{60, 8}, {60, 16}, {75, 8}, {75, 16}};
    for (ULONG i = 0; i < 4; ++i) {
        const MODE_ENTRY& e = view0->ModeList[k + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.Valid, 1);
        EXPECT_EQ(e.ModeNumber, 0x118);
        // ModeIndex is the entry's position in the whole list, not within its mode. The code that
        // looks up an entry relies on the two being equal.
        EXPECT_EQ(e.Info.ModeIndex, k + i);
        EXPECT_EQ(e.Info.Frequency, expected[i].hz);
        EXPECT_EQ(e.Info.NumberRedBits, expected[i].redBits);
        EXPECT_EQ(e.Info.NumberGreenBits, 8u);
        EXPECT_EQ(e.Info.RedMask, 0xFF0000u);
        // 1024 pixels of 4 bytes each.
        EXPECT_EQ(e.Info.ScreenStride, 4096u);
    }
    // Two entries match 75 Hz, at 3 and 4. The lookup returns the first, which is the one with 8
    // red bits.
    MODE_REQUEST at75{32, 1024, 768, 0, 75, 0};
    EXPECT_EQ(FindModeIndex(view0, &at75), LONG(k + 2));
    // Refresh and depth must match exactly. There is no fall-back to the nearest rate, so 85 Hz
    // finds nothing although 75 is listed.
    MODE_REQUEST at85{32, 1024, 768, 0, 85, 0};
    EXPECT_EQ(FindModeIndex(view0, &at85), -1);
    MODE_REQUEST wrongDepth{16, 1024, 768, 0, 60, 0};
    EXPECT_EQ(FindModeIndex(view0, &wrongDepth), -1);
    MODE_REQUEST sixteen{16, 800, 600, 0, 60, 0};
    EXPECT_EQ(FindModeIndex(view0, &sixteen), 0);
    EXPECT_NE(view0->CurrentModeEntry, nullptr);
}

TEST_P(ModeListTest, FillsEveryMemberOfTheModeInformation) {
    NewBios(GetParam());
    Table({{0x110, 640, 480, 15, kModelDirect, {60}},
           {0x111, 640, 480, 16, kModelDirect, {60}},
           {0x112, 640, 480, 24, kModelDirect, {60}}});
    ASSERT_EQ(BuildModeList(view0), 0u);
    ASSERT_EQ(view0->ModeCount, 3u);
    struct Expect {
        ULONG bpp, stride, red, green, blue;
    };
    // The stride is the width times whole bytes per pixel: 640 x 2 = 1280 for both 15 and 16 bits,
    // 640 x 3 = 1920 for 24. The masks do tell 15 from 16 bits, with five green bits against six.
    const Expect expected[] = {
        {15, 1280, 0x7C00, 0x03E0, 0x001F}, {16, 1280, 0xF800, 0x07E0, 0x001F}, {24, 1920, 0xFF0000, 0xFF00, 0xFF}};
    for (ULONG i = 0; i < 3; ++i) {
        const VIDEO_MODE_INFORMATION& m = view0->ModeList[i].Info;
        SCOPED_TRACE(i);
        EXPECT_EQ(m.Length, 80u);
        EXPECT_EQ(m.ModeIndex, i);
        EXPECT_EQ(m.VisScreenWidth, 640u);
        EXPECT_EQ(m.VisScreenHeight, 480u);
        EXPECT_EQ(m.BitsPerPlane, expected[i].bpp);
        EXPECT_EQ(m.NumberOfPlanes, 1u);
        EXPECT_EQ(m.ScreenStride, expected[i].stride);
        EXPECT_EQ(m.RedMask, expected[i].red);
        EXPECT_EQ(m.GreenMask, expected[i].green);
        EXPECT_EQ(m.BlueMask, expected[i].blue);
        // The bit count stays 8 even where the red mask has five bits, as in the 15-bit and 16-bit
        // modes, so it cannot be used to derive the mask.
        EXPECT_EQ(m.NumberRedBits, 8u);
        EXPECT_EQ(m.AttributeFlags, 3u);
        EXPECT_EQ(m.XMillimeter, 320u);
        EXPECT_EQ(m.YMillimeter, 240u);
        // The bitmap size is not known when the list is built; a successful set-current-mode
        // request fills it in later.
        EXPECT_EQ(m.VideoMemoryBitmapWidth, 0u);
        EXPECT_EQ(m.VideoMemoryBitmapHeight, 0u);
        EXPECT_EQ(m.DriverSpecificAttributeFlags, 0x8100000u);
    }
}

TEST_P(ModeListTest, PassesOverWhatCannotBeOffered) {
    NewBios(GetParam());
    Table({{0x101, 640, 480, 8, kModelPacked, {60}},                   // 8-bit
           {0x102, 640, 480, 4, kModelPacked, {60}},                   // below 8 bits
           {0x103, 640, 480, 16, kModelPlanar, {60}},                  // neither packed nor direct colour
           {0x104, 0, 480, 16, kModelDirect, {60}},                    // no width
           {0x105, 640, 0, 16, kModelDirect, {60}},                    // no height
           {0x106, 640, 480, 12, kModelDirect, {60}},                  // a depth with no colour layout
           {0x107, 800, 600, 16, kModelDirect, {0, 43, 48, 60, 85}}}); // dropped rates
    ASSERT_EQ(BuildModeList(view0), 0u);
    // Only the last row yields entries. Of its five rates 0, 43 and 48 are dropped, which leaves
    // 60 and 85.
    std::vector<std::pair<USHORT, ULONG>> listed;
    for (const MODE_ENTRY& e : Entries())
        listed.emplace_back(e.ModeNumber, e.Info.Frequency);
    EXPECT_EQ(listed, (std::vector<std::pair<USHORT, ULONG>>{{0x107, 60}, {0x107, 85}}));
    // Indexes are handed out as entries are written, so passed-over modes and rates leave no gaps.
    EXPECT_EQ(view0->ModeList[0].Info.ModeIndex, 0u);
    EXPECT_EQ(view0->ModeList[1].Info.ModeIndex, 1u);
}

TEST_F(ModeListBuild, BuildRefreshComesFromTheFirstControllerAtBuildTime) {
    Table({{0x114, 800, 600, 16, kModelDirect, {60}}});
    // Old interface: 0x4F14/0x0101 for device bit 1.
    auto table = Doubles().bios.answer;
    // The wrapper answers the two refresh queries itself and passes all other calls to the table
    // script. That script is captured by copy, because this assignment replaces the function it
    // was taken from.
    Doubles().bios.answer = [table](CBIOS_REG_PACKET& p, size_t run) {
        if ((p.Eax & 0xFFFF) == 0x4F14 && (p.Ebx & 0xFFFF) == 0x0101) {
            EXPECT_EQ(p.Ecx, 1u);
            p.Edi = 72;
            p.Eax = CBIOS_SUCCESS;
            return ULONG(0);
        }
        if ((p.Eax & 0xFFFF) == 0x4F82) {
            // The new interface reports hundredths of a hertz in the low word: 8500 becomes 85.
            // The 2 in the high word must be cut off first, or the result would be far too large.
            p.Edx = 2u << 16 | 8500;
            p.Eax = CBIOS_SUCCESS;
            return ULONG(0);
        }
        return table(p, run);
    };
    ASSERT_EQ(BuildModeList(view0), 0u);
    EXPECT_EQ(view0->ModeList[0].BuildRefresh, 72u);
    // The second build stores new pointers over these two, and TearDown frees only what the view
    // holds at the end, so the first pair has to go now.
    FreePool(view0->ModeList);
    FreePool(view0->CurrentModeEntry);
    NewBios(true);
    ASSERT_EQ(BuildModeList(view0), 0u);
    EXPECT_EQ(view0->ModeList[0].BuildRefresh, 85u);
}

// Many more (mode, refresh) pairs than the first pair array holds, and two entries per pair of a 32-bit mode:
// the list is complete, and asan sees no write outside either array.
TEST_P(ModeListTest, LargeTableBuildsACompleteList) {
    NewBios(GetParam());
    // 100 modes x 5 rates x 2 pixel formats make 1000 entries. The widths differ so that no two
    // rows describe the same resolution.
    std::vector<ModeRow> rows;
    for (USHORT m = 0; m < 100; ++m)
        rows.push_back({USHORT(0x200 + m), 640u + m, 480, 32, kModelDirect, {56, 60, 70, 72, 75}});
    Table(rows);
    ASSERT_EQ(BuildModeList(view0), 0u);
    ASSERT_EQ(view0->ModeCount, 1000u);
    for (ULONG i = 0; i < view0->ModeCount; ++i)
        ASSERT_EQ(view0->ModeList[i].Info.ModeIndex, i);
    // Mode 99, its fifth rate, second format: 99 x 10 + 4 x 2 + 1 = 999. A lost or doubled entry
    // anywhere before would shift it.
    const MODE_ENTRY& last = view0->ModeList[999];
    EXPECT_EQ(last.ModeNumber, 0x200 + 99);
    EXPECT_EQ(last.Info.Frequency, 75u);
    EXPECT_EQ(last.Info.NumberRedBits, 16u);
}

TEST_F(ModeListBuild, EnumerationIsBoundedWhateverTheBiosAnswers) {
    // A refresh cursor that never returns to 0: 256 answers, then the next mode.
    Table({{0x114, 800, 600, 16, kModelDirect, {60, 75}}, {0x115, 1024, 768, 16, kModelDirect, {60}}});
    Doubles().modeTable.endlessRefresh = true;
    // The list starts out empty; the enumeration allocates the array and the caller frees it.
    MODE_PAIR_LIST pairs{};
    EXPECT_EQ(EnumerateCbiosModes(view0, &pairs), 0u);
    // A pair is a mode number and a rate, but each mode also gets one pair whose second value is 1
    // as a mark. Leaving that out makes the sum count the rates alone.
    ULONG first = 0;
    for (ULONG i = 0; i < pairs.Count; ++i)
        first += pairs.Pairs[i][0] == 0x114 && pairs.Pairs[i][1] != 1;
    EXPECT_EQ(first, MODE_ENUMERATION_MAX_REFRESHES);
    // The last pair belongs to the second mode, so reaching the bound ended only the refresh loop
    // of the first one.
    EXPECT_EQ(pairs.Pairs[pairs.Count - 1][0], 0x115);
    FreePool(pairs.Pairs);

    // A mode cursor that never returns to 0: 0x10000 modes asked for, then the enumeration ends.
    Doubles().bios.runs.clear();
    // The count below goes over all recorded calls, so the log must hold nothing from the first
    // enumeration.
    Doubles().bios.runs.shrink_to_fit();
    Table({{0x101, 640, 480, 8, kModelPacked, {60}}});
    Doubles().modeTable.endlessRefresh = false;
    Doubles().modeTable.endlessModes = true;
    // The old array has been freed; going on with its pointer and count would append to released
    // memory.
    pairs = {};
    EXPECT_EQ(EnumerateCbiosModes(view0, &pairs), 0u);
    ULONG asked = 0;
    for (const auto& run : Doubles().bios.runs)
        asked += (run.in.Eax & 0xFFFF) == 0x4F14 && (run.in.Ebx & 0xFFFF) == 0x0202;
    EXPECT_EQ(asked, MODE_ENUMERATION_MAX_MODES);
    // The row is 8-bit and would never reach the mode list, yet it still gives pairs: depth is
    // filtered when the list is built, not during the enumeration.
    EXPECT_EQ(pairs.Count, 2 * MODE_ENUMERATION_MAX_MODES) << "a mark and one rate per mode";
    FreePool(pairs.Pairs);
}

TEST_F(ModeListBuild, FailingBiosCalls) {
    const std::vector<ModeRow> table = {{0x114, 800, 600, 16, kModelDirect, {60}},
                                        {0x118, 1024, 768, 32, kModelDirect, {60}}};
    // No mode at all: 87 and no list.
    Table(table);
    // A failing call is named by AX in the low half and BX in the high half, here 0x02024F14, the
    // query that walks the modes.
    Doubles().modeTable.failing = {0x4F14 | 0x0202u << 16};
    EXPECT_EQ(BuildModeList(view0), 87u);
    EXPECT_EQ(view0->ModeList, nullptr);
    EXPECT_EQ(view0->ModeCount, 0u);
    MODE_REQUEST any{16, 800, 600, 0, 60, 0};
    // With no list at all the lookup must answer -1 without reading through the null pointer.
    EXPECT_EQ(FindModeIndex(view0, &any), -1);

    // Every refresh query fails: the modes have no rate, so the list has no entries.
    Doubles().modeTable.failing = {0x4F14 | 0x0201u << 16};
    // An empty list is a success, unlike a table without any mode. Callers have to look at
    // ModeCount and not just at the result.
    EXPECT_EQ(BuildModeList(view0), 0u);
    EXPECT_EQ(view0->ModeCount, 0u);
    EXPECT_EQ(FindModeIndex(view0, &any), -1);
    FreePool(view0->ModeList);
    FreePool(view0->CurrentModeEntry);
    // Nulled so that TearDown cannot free them again, and so that the check for a list further
    // down proves that the third build made one.
    view0->ModeList = nullptr;
    view0->CurrentModeEntry = nullptr;

    // The back-end fails outright (gate result 2) on the mode information while the list is built: the
    // entries built so far stay and the gate's result is reported.
    Doubles().modeTable.failing = {};
    auto scripted = Doubles().bios.answer;
    int infoCalls = 0;
    Doubles().bios.answer = [scripted, &infoCalls](CBIOS_REG_PACKET& p, size_t run) {
        // The counter moves only for information queries on mode 0x118, as the earlier conditions
        // stop the evaluation for other calls. The first such query is answered normally and the
        // second fails, which lets the mode get as far as the building of its entries.
        if ((p.Eax & 0xFFFF) == 0x4F14 && (p.Ebx & 0xFFFF) == 0x0302 && (p.Ecx & 0xFFFF) == 0x118 && ++infoCalls == 2)
            return ULONG(2);
        return scripted(p, run);
    };
    EXPECT_EQ(BuildModeList(view0), 2u);
    ASSERT_NE(view0->ModeList, nullptr);
    // Only the 16-bit mode is counted; the mode whose information failed leaves neither of its two
    // formats behind.
    EXPECT_EQ(view0->ModeCount, 1u);
    EXPECT_EQ(view0->ModeList[0].ModeNumber, 0x114);
}

TEST(ResolutionIndex, MapsBothWays) {
    // A resolution is packed as width in the high word and height in the low word. The column back
    // is what the index gives in return, which need not be the input: 1000 x 700 and 0 x 0 both
    // get index 7 and come back as 1024 x 768, while indexes 24 and 33 have no way back and give
    // 0.
    struct Row {
        ULONG width, height, index, back;
    };
    const Row rows[] = {
        {640, 480, 5, 640 << 16 | 480},
        {1024, 768, 7, 1024 << 16 | 768},
        {1000, 700, 7, 1024 << 16 | 768},
        {848, 480, 14, 848 << 16 | 480},
        {1280, 720, 30, 1280 << 16 | 720},
        {1920, 1200, 23, 1920 << 16 | 1200},
        {624, 416, 24, 0},
        {1920, 1080, 33, 0},
        {0, 0, 7, 1024 << 16 | 768},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height);
        EXPECT_EQ(ResolutionToIndex(r.width << 16 | r.height), r.index);
        EXPECT_EQ(IndexToResolution(r.index), r.back);
    }
    // Gaps between the known indexes and values beyond them must both answer 0; 0xFFFFFFFF would
    // show a table access without a range check.
    for (ULONG unmapped : {0u, 4u, 13u, 15u, 31u, 34u, 0xFFFFFFFFu})
        EXPECT_EQ(IndexToResolution(unmapped), 0u) << unmapped;
}

// ---------------------------------------------------------------- SetVbeMode

using plat::adapter::File;

// Runs SetVbeMode against a scripted BIOS that damages the registers and palettes the function is
// expected to preserve. What a test finds afterwards is therefore either the scribbled value or
// one that SetVbeMode put back.
class SetVbeModeTest : public orx_test::DisplayTest {
protected:
    // The BIOS's mode set scribbles over both DACs, CR45 and CR67 of both controllers; `setAx` is its AX.
    void ScriptBios(ULONG setAx = CBIOS_SUCCESS, ULONG scanLine = 0x1400) {
        // The function number is taken before AX is overwritten with the answer. Calls succeed by
        // default, and only the mode set uses setAx; it scribbles even when it reports failure.
        Doubles().bios.answer = [this, setAx, scanLine](CBIOS_REG_PACKET& p, size_t) {
            const ULONG function = p.Eax & 0xFFFF;
            p.Eax = CBIOS_SUCCESS;
            if (function == 0x4F06 && (p.Ebx & 0xFF) == 1)
                p.Ebx = scanLine;
            if (function == 0x4F02) {
                p.Eax = setAx;
                for (int c = 0; c < 2; ++c)
                    for (int e = 0; e < 256; ++e)
                        model.SetPalette(c, uint8_t(e), {0, 0, 0});
                // The two controllers get opposite patterns, so a bit that is restored, left alone
                // or written to the wrong controller shows up in the comparison.
                model.Set(File::Cr, 0x45, 0xFE);
                model.Set(File::CrIga2, 0x45, 0x01);
                model.Set(File::Cr, 0x67, 0x00);
                model.Set(File::CrIga2, 0x67, 0xFF);
            }
            return ULONG(0);
        };
    }
    // Red depends on the controller, so the two palettes can be told apart. Entry 9 of the second
    // controller is 10, 246, 63; larger products wrap to 8 bits.
    static plat::adapter::RegisterModel::DacColor Colour(int controller, int entry) {
        return {uint8_t(entry + controller), uint8_t(255 - entry), uint8_t(entry * 7)};
    }
    void FillPalettes() {
        for (int c = 0; c < 2; ++c)
            for (int e = 0; e < 256; ++e)
                model.SetPalette(c, uint8_t(e), Colour(c, e));
    }
    // Uses the packets as they went in, because the script overwrites AX and BX with its answers.
    std::vector<CBIOS_REG_PACKET> Sent() const {
        std::vector<CBIOS_REG_PACKET> sent;
        for (const auto& run : Doubles().bios.runs)
            sent.push_back(run.in);
        return sent;
    }
};

TEST_F(SetVbeModeTest, AnEightBitPaletteComesBackThroughTheSecondControllersDac) {
    view1->CurrentMode.Request.BitsPerPixel = 8;
    view1->OnIga2 = 1;
    model.Set(File::Sr, 0x47, 0xF1);
    FillPalettes();
    ScriptBios();
    EXPECT_EQ(SetVbeMode(view1, 0x101, 0), 0u);
    for (int e = 0; e < 256; ++e) {
        const auto got = model.Palette(1, uint8_t(e));
        // The second palette must return in full. The first stays at the zero the BIOS left; from
        // entry 1 on its red was nonzero before, so a write-back there would be noticed.
        const auto want = Colour(1, e);
        ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << "entry " << e;
        ASSERT_EQ(model.Palette(0, uint8_t(e)).r, 0) << "the first controller's DAC is not written";
    }
    // Whatever the palette access changes in SR47 has to be undone by the end.
    EXPECT_EQ(model.Get(File::Sr, 0x47), 0xF1);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Eax, 0x4F02u);
    // 0x101 with bit 15 added, the VBE flag that asks the BIOS not to clear display memory.
    EXPECT_EQ(sent[0].Ebx, 0x8101u);
}

TEST_F(SetVbeModeTest, ControllerBitsSurviveAndAPaletteIsLeftAloneAboveEightBits) {
    view0->CurrentMode.Request.BitsPerPixel = 32;
    FillPalettes();
    // CR45: only bit 0 of the first controller returns, so 0xFE becomes 0xFF, and the second keeps
    // the scribbled 0x01 although its bit was clear. CR67: bit 3 returns on both, so 0x00 becomes
    // 0x08 and 0xFF becomes 0xF7. The other bits stay as the BIOS set them.
    model.Set(File::Cr, 0x45, 0x31);
    model.Set(File::CrIga2, 0x45, 0x30);
    model.Set(File::Cr, 0x67, 0x08);
    model.Set(File::CrIga2, 0x67, 0x04);
    ScriptBios();
    EXPECT_EQ(SetVbeMode(view0, 0x118, 0), 0u);
    EXPECT_EQ(model.Get(File::Cr, 0x45), 0xFF) << "bit 0 of the first controller's CR45 comes back";
    EXPECT_EQ(model.Get(File::CrIga2, 0x45), 0x01);
    EXPECT_EQ(model.Get(File::Cr, 0x67), 0x08);
    EXPECT_EQ(model.Get(File::CrIga2, 0x67), 0xF7);
    EXPECT_EQ(model.Palette(0, 5).r, 0) << "no palette restore outside 8-bit modes";
}

TEST_F(SetVbeModeTest, ScanLineIsKeptOnlyWhenAsked) {
    struct Case {
        ULONG keep;
        ULONG scanLine;
        std::vector<std::pair<ULONG, ULONG>> calls; // AX, BX
        ULONG restoredCx;
    };
    // With keep set, BX 1 reads the scan line length before the mode set and BX 2 writes it back
    // afterwards in CX, here 0x1400. The value 0x100 has a zero low byte and so counts as not
    // asked.
    const Case cases[] = {
        {0, 0x1400, {{0x4F02, 0x8118}}, 0},
        {0x100, 0x1400, {{0x4F02, 0x8118}}, 0}, // only the byte counts
        {1, 0x1400, {{0x4F06, 1}, {0x4F02, 0x8118}, {0x4F06, 2}}, 0x1400},
        {1, 0, {{0x4F06, 1}, {0x4F02, 0x8118}}, 0}, // nothing to restore
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << " scan line " << c.scanLine);
        Doubles().bios.runs.clear();
        ScriptBios(CBIOS_SUCCESS, c.scanLine);
        EXPECT_EQ(SetVbeMode(view0, 0x118, c.keep), 0u);
        std::vector<std::pair<ULONG, ULONG>> calls;
        for (const auto& p : Sent())
            calls.emplace_back(p.Eax, p.Ebx);
        EXPECT_EQ(calls, c.calls);
        if (c.restoredCx) {
            EXPECT_EQ(Sent().back().Ecx, c.restoredCx);
        }
    }
}

TEST_F(SetVbeModeTest, AFailedModeSetTouchesNothingAfterwards) {
    // Eight bits and a keep request would cause both a palette and a scan-line restore after a
    // successful set. The function still returns 0, so the caller does not learn of the BIOS
    // failure from the result.
    view0->CurrentMode.Request.BitsPerPixel = 8;
    FillPalettes();
    model.Set(File::Cr, 0x45, 0x31);
    ScriptBios(CBIOS_FAILURE);
    EXPECT_EQ(SetVbeMode(view0, 0x101, 1), 0u);
    EXPECT_EQ(model.Get(File::Cr, 0x45), 0xFE) << "CR45 as the failed set left it";
    EXPECT_EQ(model.Palette(0, 9).r, 0) << "the palette is not written back";
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u) << "no scan-line restore";
    EXPECT_EQ(sent[1].Eax, 0x4F02u);
}

// ---------------------------------------------------------------- the set-current-mode request

ULONG g_configureResult = 0;
// The operation slot takes a plain function pointer, which cannot carry test state, so the result
// to give and the number of calls live in globals that SetUp resets.
ULONG g_configureCalls = 0;
ULONG RecordingConfigure(VIEW_EXTENSION*) {
    ++g_configureCalls;
    return g_configureResult;
}

// Starts from a view that already has a mode, with a five-entry list: 0 is 800 x 600, 1 and 2 are
// 1024 x 768 at 60 Hz, 3 and 4 the same at 75 Hz. The list must be built before the current entry
// is filled, since the build allocates that entry.
struct SetCurrentModeTest : ModeListTest {
    void SetUp() override {
        ModeListTest::SetUp();
        g_configureResult = 0;
        g_configureCalls = 0;
        Table({{0x114, 800, 600, 16, kModelDirect, {60}}, {0x118, 1024, 768, 32, kModelDirect, {60, 75}}});
        ASSERT_EQ(BuildModeList(view0), 0u);
        view0->DisplayHwOps.pfnConfigureDisplayDevices = RecordingConfigure;
        hw->UsableVideoMemorySize = 64u << 20;
        // The view as a first set left it: 800 x 600 x 16 current.
        view0->CurrentMode.Request = {16, 800, 600, 0, 60, 0};
        view0->CurrentMode.Pitch = 1600;
        *view0->CurrentModeEntry = view0->ModeList[0];
        // Marks the first set as done, so the requests do not start the application detection; the
        // last test clears it to get that path.
        view0->ModeSetFlag = 1;
    }
    // Registered notify routines would outlive the fixture's data, so they are taken out before
    // the base class tears it down. TRUE as the second argument of PsSetCreateProcessNotifyRoutine
    // means remove.
    void TearDown() override {
        for (auto* routine : {hw->ImageNotifyRoutine})
            if (routine)
                PsRemoveLoadImageNotifyRoutine(routine);
        if (hw->ProcessNotifyRoutine)
            PsSetCreateProcessNotifyRoutine(hw->ProcessNotifyRoutine, TRUE);
        ModeListTest::TearDown();
    }
    static std::array<ULONG, 6> Words(ULONG bpp, ULONG width, ULONG height, ULONG hz) {
        return {bpp, width, height, 0, hz, 0};
    }
};

TEST_F(SetCurrentModeTest, OutcomesOfTheRequest) {
    struct Row {
        const char* what;
        std::array<ULONG, 6> request;
        UCHAR validByte;
        ULONG configure;
        bool recordedProcess;
        ULONG profile;
        UCHAR exceeds;
        ULONG result;
        ULONG configureCalls;
    } rows[] = {
        {"a set", Words(32, 1024, 768, 75), 1, 0, false, 0, 0, 0, 1},
        {"no entry matches", Words(32, 1024, 768, 85), 1, 0, false, 0, 0, 87, 0},
        {"the entry is not valid", Words(32, 1024, 768, 75), 0, 0, false, 0, 0, 87, 0},
        {"the configuration answers 2", Words(32, 1024, 768, 75), 1, 2, false, 0, 0, 87, 1},
        {"profile 248 beyond the device's limit", Words(32, 1024, 768, 75), 1, 0, true, 248, 1, 87, 1},
        {"profile 248 within the limit", Words(32, 1024, 768, 75), 1, 0, true, 248, 0, 0, 1},
        {"another process of profile 248", Words(32, 1024, 768, 75), 1, 0, false, 248, 1, 0, 1},
        {"an unlisted profile", Words(32, 1024, 768, 75), 1, 0, true, 20, 1, 0, 1},
    };
    // Successful rows overwrite the current entry, so each row puts this snapshot back and begins
    // from the same 800 x 600 state.
    const MODE_ENTRY before = *view0->CurrentModeEntry;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        view0->CurrentMode.Request = {16, 800, 600, 0, 60, 0};
        view0->CurrentMode.Pitch = 1600;
        *view0->CurrentModeEntry = before;
        view0->ModeChanged = 0;
        const LONG target = 3; // 1024 x 768 x 32 at 75 Hz, A8R8G8B8
        view0->ModeList[target].Valid = row.validByte;
        // Marker values: a refused request must leave them alone, an accepted one must replace
        // them.
        view0->ModeList[target].Info.VideoMemoryBitmapWidth = 0x11;
        view0->ModeList[target].Info.VideoMemoryBitmapHeight = 0x22;
        g_configureResult = row.configure;
        g_configureCalls = 0;
        hw->ApplicationProfileId = row.profile;
        // The limit refuses a mode only when three things meet: the caller is the recorded
        // process, the profile is a listed one such as 248, and the mode exceeds the device. Each
        // of the last three rows drops one of them and succeeds.
        hw->ApplicationProcess = row.recordedProcess ? PsGetCurrentProcessId() : HANDLE(0x7777);
        hw->ControllerRecords[0].ModeExceedsDevice = row.exceeds;
        hw->DirectCallFlag = 1;

        EXPECT_EQ(orx_real_ApplyRefreshOverride(view0, row.request.data()), row.result);
        EXPECT_EQ(g_configureCalls, row.configureCalls);
        const MODE_ENTRY& entry = view0->ModeList[target];
        if (row.result == 0) {
            EXPECT_EQ(view0->CurrentMode.Request.Width, 1024u);
            EXPECT_EQ(view0->CurrentMode.Request.Refresh, 75u);
            EXPECT_EQ(view0->CurrentMode.Pitch, 4096u);
            EXPECT_EQ(view0->CurrentModeEntry->Info.ModeIndex, ULONG(target));
            EXPECT_EQ(view0->ModeChanged, 1);
            EXPECT_EQ(entry.Info.VideoMemoryBitmapWidth, 1024u);
            EXPECT_EQ(entry.Info.VideoMemoryBitmapHeight, 4096u) << "64 MB / 4096 bytes capped at 4096";
            EXPECT_EQ(view0->CurrentModeEntry->Info.VideoMemoryBitmapHeight, 4096u);
            EXPECT_EQ(hw->DirectCallFlag, 0) << "the one-shot byte is cleared";
        } else {
            // Two of the refused rows had already called the configuration, so the old request,
            // pitch and entry must be in place even after that step. Its own code is not passed
            // on: an answer of 2 is reported as 87.
            EXPECT_EQ(view0->CurrentMode.Request.Width, 800u);
            EXPECT_EQ(view0->CurrentMode.Request.BitsPerPixel, 16u);
            EXPECT_EQ(view0->CurrentMode.Pitch, 1600u);
            EXPECT_EQ(std::memcmp(view0->CurrentModeEntry, &before, sizeof before), 0);
            EXPECT_EQ(view0->ModeChanged, 0);
            EXPECT_EQ(entry.Info.VideoMemoryBitmapWidth, 0x11u);
            EXPECT_EQ(entry.Info.VideoMemoryBitmapHeight, 0x22u);
        }
    }
}

TEST_F(SetCurrentModeTest, TheBitmapHeightIsTheVideoMemoryOverTheStride) {
    // 2 MB over a stride of 1600 is 2097152 / 1600, cut down to 1310 lines. That is below the cap
    // of 4096, so the quotient itself is visible.
    hw->UsableVideoMemorySize = 2u << 20;
    const auto words = Words(16, 800, 600, 60);
    ASSERT_EQ(orx_real_ApplyRefreshOverride(view0, words.data()), 0u);
    EXPECT_EQ(view0->ModeList[0].Info.VideoMemoryBitmapHeight, (2u << 20) / 1600);
    EXPECT_EQ(view0->ModeList[0].Info.VideoMemoryBitmapWidth, 800u);
}

TEST_F(SetCurrentModeTest, TheFirstSetOfThePrimaryViewStartsTheApplicationDetection) {
    view0->ModeSetFlag = 0;
    // A leftover profile number must be cleared when the detection starts.
    hw->ApplicationProfileId = 33;
    const auto words = Words(32, 1024, 768, 60);
    ASSERT_EQ(orx_real_ApplyRefreshOverride(view0, words.data()), 0u);
    EXPECT_EQ(view0->ModeSetFlag, 1);
    EXPECT_EQ(hw->ApplicationProfileId, 0u);
    EXPECT_NE(hw->ImageNotifyRoutine, nullptr);
    EXPECT_NE(hw->ProcessNotifyRoutine, nullptr);
    // A failed first set registers them too, and the mode-set flag is still set by the request.
    hw->ImageNotifyRoutine = nullptr;
    // The fields that TearDown reads have to be null for the second check, so the first
    // registrations are removed here by name. TearDown then takes out those made by the failing
    // request.
    PsRemoveLoadImageNotifyRoutine(ImageLoadNotify);
    PsSetCreateProcessNotifyRoutine(ProcessExitNotify, TRUE);
    hw->ProcessNotifyRoutine = nullptr;
    view0->ModeSetFlag = 0;
    g_configureResult = 5;
    EXPECT_EQ(orx_real_ApplyRefreshOverride(view0, words.data()), 87u);
    EXPECT_NE(hw->ImageNotifyRoutine, nullptr);
    EXPECT_EQ(view0->ModeSetFlag, 1);
}

} // namespace
