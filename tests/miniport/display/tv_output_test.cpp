// The TV operations: position ranges against the encoder's tables, the position registers as a register-write
// log, the TV controls against a recording BIOS, and the video-parameters interface against recording doubles of
// the TV settings code.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "display_fixture.h"
#include "doubles/request_doubles.h"
#include "doubles/tv_doubles.h"

namespace {

using orx_test::Doubles;
using orx_test::Requests;
// Returns a reference to the one recorder, so results a test sets on it, such as maximum or
// loadColorResult, steer the driver code called next. ResetTvDoubles in SetUp, and again inside
// many loops, keeps calls of an earlier step out of Find and Count.
orx_test::TvDoubles& TvD() {
    return orx_test::Tv();
}
using plat::adapter::File;

// Sizes are packed with the width in the high 16 bits and the height in the low 16: 0x28001E0 is
// 0x0280 by 0x01E0, so 640 x 480. The records and the ESI register of SetTvOutput carry the same
// form.
constexpr ULONG k640x480 = 0x28001E0;
constexpr ULONG k720x480 = 0x2D001E0;
constexpr ULONG k720x540 = 0x2D0021C;
constexpr ULONG k800x600 = 0x3200258;
constexpr ULONG k1024x768 = 0x4000300;
constexpr ULONG k928x704 = 0x3A002C0;
// These are the values the records hold in TvType. They differ from the type words of SetTvType,
// where 3 means kNtscJ, 2 kPal and 4 kPalSecond, and from the standard bits of the video
// parameters, where 1, 2 and 4 stand for NTSC-M, NTSC-J and PAL.
constexpr ULONG kNtscJ = 0, kNtscM = 1, kPal = 2, kPalSecond = 3;
constexpr LONG kFamily11 = 11, kFamily9 = 9, kFamily3 = 3;

using Six = std::array<ULONG, 6>;

// Shared state of the TV tests: two settings records inside the device extension, the register
// model, and a BIOS double that records each request and gives back a canned answer. The members
// are public because check functions reach them through a plain TvOutput pointer, which protected
// access would refuse from the classes that TEST_F derives.
class TvOutput : public orx_test::DisplayTest {
public:
    // The base set-up has to come first, since the lines below write through hw and view0. Both
    // records start at 640 x 480, so a test that expects a BIOS call for a TV control first sets
    // 800 x 600.
    void SetUp() override {
        DisplayTest::SetUp();
        orx_test::ResetTvDoubles();
        orx_test::ResetRequestDoubles();
        hw->AdapterEnabledAtStart = 1;
        TvRec().Kind = DEVICE_SETTINGS_TV;
        HdtvRec().Kind = DEVICE_SETTINGS_HDTV;
        TvRec().Resolution = k640x480;
        HdtvRec().Resolution = k640x480;
        // The real functions go into the operations table, so callers that dispatch through it,
        // such as the apply functions, end in a recorded BIOS request instead of an empty entry.
        view0->DisplayHwOps.pfnGetTvLevelCount = GetTvLevelCount;
        view0->DisplayHwOps.pfnSetTvFilter = SetTvFilter;
        view0->DisplayHwOps.pfnSetTvSharpness = SetTvSharpness;
        view0->DisplayHwOps.pfnSetCbiosSetting = SetCbiosSetting;
        // In the VESA BIOS convention AL = 4F says the function is supported and AH = 0 that it
        // succeeded, so 0x004F makes every call succeed until a test installs another answer.
        Answer(0x004F, CBIOS_REG_PACKET{});
    }
    // Gives a reference into the device extension, so a test's assignments are what the driver
    // reads and the driver's stores are what the test checks. The TV record is DeviceSettings[0]
    // and the HDTV record DeviceSettings[1], the entries the SetTvOutput rows address directly.
    DEVICE_SETTINGS_RECORD& TvRec() { return hw->DeviceSettings[DEVICE_SETTINGS_TV]; }
    DEVICE_SETTINGS_RECORD& HdtvRec() { return hw->DeviceSettings[DEVICE_SETTINGS_HDTV]; }
    // The back-end answers each run with AX = ax and these output registers.
    void Answer(ULONG ax, CBIOS_REG_PACKET out) {
        // The lambda holds copies of ax and out, so a temporary packet may be passed. The whole
        // packet is replaced before EAX is set, so an EAX inside out has no effect. Requests are
        // therefore checked through the in packet of the recorded run.
        Doubles().bios.answer = [ax, out](CBIOS_REG_PACKET& p, size_t) {
            p = out;
            p.Eax = ax;
            return ULONG(0);
        };
    }
    // Fills only the two registers the TV queries read back; the others stay zero. Answer supplies
    // EAX on its own.
    static CBIOS_REG_PACKET Out(ULONG ecx, ULONG edx = 0) {
        CBIOS_REG_PACKET p{};
        p.Ecx = ecx;
        p.Edx = edx;
        return p;
    }
    // This is the live list, not a copy: clearing it starts a new count for the next step.
    std::vector<orx_test::BiosRun>& Runs() { return Doubles().bios.runs; }
    // Flattens the range to minimum, default, maximum for horizontal and then for vertical, the
    // order in which the expected rows are written, so one comparison covers all six values.
    static Six Range(const DEVICE_SETTINGS_RECORD& r) {
        const TV_POSITION_RANGE& p = r.PositionRange;
        return {p.HorizontalMinimum, p.HorizontalDefault, p.HorizontalMaximum,
                p.VerticalMinimum,   p.VerticalDefault,   p.VerticalMaximum};
    }
    // The register writes of one file and index, in order.
    std::vector<uint8_t> Writes(File file, uint8_t index) { return model.WritesTo(file, index); }
};

// ---------------------------------------------------------------- position ranges of the TV

TEST_F(TvOutput, TvRangesFollowTheEncoderTables) {
    // Selects the function under test: Encoder runs ProgramTvEncoder, Basic runs
    // ProgramTvEncoderBasic. The same type, size and levels can give other ranges in the two, so a
    // row means nothing without its op.
    enum Op { Encoder, Basic };
    struct Row {
        const char* what;
        Op op;
        LONG family;
        // The levels h and v choose the horizontal and the vertical triple. Where the record's
        // levels are used, a value above 5 counts as 5, compared as unsigned: h 9 with v
        // 0xFFFFFFFF on family 11 gives 128, 168, 208 and 27, 37, 41, the entries of the last
        // level.
        ULONG type, resolution, h, v;
        // SR70 bit 1 decides whether SR7D takes part. For PAL 800x600 with SR7D = 2, SR70 = 0xFD
        // gives the fixed vertical 6, 8, 8, while 0x02 gives 26, 32, 36 from entry 2. SR7D = 0xFF
        // lands on entry 7, whose vertical values are all zero, so the upper bits of SR7D are
        // dropped from the index.
        UCHAR sr70, sr7d;
        Six expected;
    } rows[] = {
        // The encoder of the two engine chips, not family 11: fixed rows and the SR7D-indexed tables.
        {"NTSC 800x600", Encoder, kFamily9, kNtscM, k800x600, 0, 0, 0, 0, {143, 170, 197, 21, 32, 48}},
        {"NTSC-J 720x480", Encoder, kFamily9, kNtscJ, k720x480, 0, 0, 0, 0, {106, 128, 144, 16, 32, 36}},
        {"NTSC 1024x768", Encoder, kFamily9, kNtscM, k1024x768, 0, 0, 0, 0, {181, 201, 223, 30, 31, 42}},
        {"NTSC 928x704", Encoder, kFamily9, kNtscM, k928x704, 0, 0, 0, 0, {224, 248, 255, 30, 40, 42}},
        {"NTSC other, index 5", Encoder, kFamily9, kNtscM, k640x480, 0, 0, 0, 3, {154, 177, 187, 15, 17, 19}},
        {"NTSC other, SR7D index 1", Encoder, kFamily9, kNtscM, k640x480, 0, 0, 0x02, 1, {154, 177, 187, 32, 37, 42}},
        {"PAL 720x540", Encoder, kFamily9, kPal, k720x540, 0, 0, 0, 0, {192, 223, 235, 16, 24, 24}},
        {"PAL 800x600, SR70 bit 1 clear", Encoder, kFamily9, kPal, k800x600, 0, 0, 0xFD, 2, {192, 207, 224, 6, 8, 8}},
        {"PAL 800x600, SR7D index 2", Encoder, kFamily9, kPal, k800x600, 0, 0, 0x02, 2, {192, 207, 224, 26, 32, 36}},
        {"PAL 800x600, SR7D index 7", Encoder, kFamily9, kPal, k800x600, 0, 0, 0x02, 0xFF, {192, 207, 224, 0, 0, 0}},
        {"PAL-2 1024x768", Encoder, kFamily9, kPalSecond, k1024x768, 0, 0, 0, 0, {224, 246, 255, 22, 34, 42}},
        {"PAL 928x704", Encoder, kFamily9, kPal, k928x704, 0, 0, 0, 0, {224, 253, 255, 22, 45, 47}},
        {"PAL other, SR7D index 0", Encoder, kFamily9, kPal, k640x480, 0, 0, 0x02, 0, {138, 152, 166, 62, 67, 72}},
        // Family 11: the levels of the record index the G and W tables.
        {"f11 PAL 800x600 h2 v5", Encoder, kFamily11, kPal, k800x600, 2, 5, 0, 0, {170, 234, 298, 5, 6, 7}},
        {"f11 PAL 720x540", Encoder, kFamily11, kPal, k720x540, 1, 1, 0, 0, {192, 223, 231, 20, 22, 23}},
        {"f11 PAL 1024x768 h1 v3", Encoder, kFamily11, kPal, k1024x768, 1, 3, 0, 0, {208, 280, 352, 33, 41, 47}},
        {"f11 PAL other h5 v0", Encoder, kFamily11, kPalSecond, k640x480, 5, 0, 0, 0, {109, 141, 173, 62, 67, 72}},
        {"f11 NTSC 720x480", Encoder, kFamily11, kNtscM, k720x480, 3, 3, 0, 0, {106, 128, 144, 16, 32, 36}},
        {"f11 NTSC 800x600 h0 v4", Encoder, kFamily11, kNtscM, k800x600, 0, 4, 0, 0, {128, 210, 292, 30, 38, 44}},
        {"f11 NTSC 1024x768 h4 v3", Encoder, kFamily11, kNtscJ, k1024x768, 4, 3, 0, 0, {157, 212, 267, 0, 0, 0}},
        {"f11 NTSC other h2 v1", Encoder, kFamily11, kNtscM, k640x480, 2, 1, 0, 0, {128, 184, 240, 30, 37, 51}},
        {"f11 levels above 5 read as 5",
         Encoder,
         kFamily11,
         kNtscM,
         k800x600,
         9,
         0xFFFFFFFF,
         0,
         0,
         {128, 168, 208, 27, 37, 41}},
        // The other chips: A/X, C/D and F/E by the levels.
        {"basic PAL 800x600 h0 v1", Basic, kFamily3, kPal, k800x600, 0, 1, 0, 0, {244, 255, 255, 35, 40, 45}},
        {"basic PAL other h3 v4", Basic, kFamily3, kPalSecond, k1024x768, 3, 4, 0, 0, {184, 212, 250, 48, 53, 58}},
        {"basic NTSC h1 v2", Basic, kFamily3, kNtscM, k800x600, 1, 2, 0, 0, {192, 230, 255, 27, 32, 37}},
        {"basic NTSC-J h4 v0", Basic, kFamily3, kNtscJ, k640x480, 4, 0, 0, 0, {154, 177, 192, 37, 42, 47}},
        {"basic levels above 5 read as 5", Basic, kFamily3, kNtscM, k640x480, 6, 7, 0, 0, {128, 143, 160, 15, 17, 19}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one view and one model, so each sets every input again, even those its
        // path ignores; otherwise a level or register value of the row before could decide the
        // result.
        view0->ChipFamily = r.family;
        TvRec().TvType = r.type;
        TvRec().Resolution = r.resolution;
        TvRec().Contraction.HorizontalLevel = r.h;
        TvRec().Contraction.VerticalLevel = r.v;
        // Starts at 1 because 0 is the expected result; only a real clear by the function can
        // pass.
        TvRec().RangeFlag = 1;
        model.Set(File::Sr, 0x70, r.sr70);
        model.Set(File::Sr, 0x7D, r.sr7d);
        (r.op == Encoder ? ProgramTvEncoder : ProgramTvEncoderBasic)(view0);
        EXPECT_EQ(Range(TvRec()), r.expected);
        EXPECT_EQ(TvRec().RangeFlag, 0u);
    }
}

// HDTV ranges are horizontal only: the vertical triple comes out as zeros in each row, also for
// the unknown code 80, where the horizontal triple stays as it was. The rows that leave RangeFlag
// at 1 are those of family 3 with a maximum of 15, which fits the four-bit position field in SR5D.
TEST_F(TvOutput, HdtvRangesFollowTheFormatAndFamily) {
    struct Row {
        LONG family;
        ULONG code;
        std::array<ULONG, 3> horizontal;
        ULONG flag;
    } rows[] = {
        {kFamily9, 0, {137, 231, 246}, 0},  {kFamily11, 0, {137, 231, 246}, 0}, {kFamily3, 0, {0, 7, 15}, 1},
        {kFamily9, 16, {207, 233, 255}, 0}, {kFamily3, 16, {224, 231, 255}, 0}, {kFamily11, 32, {0, 52, 111}, 0},
        {kFamily9, 32, {0, 41, 65}, 0},     {kFamily3, 32, {0, 7, 15}, 1},      {kFamily11, 48, {96, 119, 132}, 0},
        {kFamily3, 48, {2, 7, 15}, 1},      {kFamily9, 64, {112, 136, 160}, 0}, {kFamily3, 64, {128, 136, 159}, 0},
        {kFamily3, 80, {1, 2, 3}, 0}, // an unknown code leaves the range
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "family " << r.family << " code " << r.code);
        view0->ChipFamily = r.family;
        HdtvRec().HdtvFormatCode = r.code;
        // Distinct non-zero values show what is written and what is left. For code 80 the result
        // must be 1, 2, 3, 0, 0, 0: the horizontal part kept, the vertical part cleared.
        HdtvRec().PositionRange = {1, 2, 3, 4, 5, 6};
        HdtvRec().RangeFlag = 1;
        SelectTvTimingParameters(view0);
        EXPECT_EQ(Range(HdtvRec()), (Six{r.horizontal[0], r.horizontal[1], r.horizontal[2], 0, 0, 0}));
        EXPECT_EQ(HdtvRec().RangeFlag, r.flag);
    }
}

// Family 3 with code 48 has the horizontal range 2, 7, 15 and a vertical range of zeros. Position
// 20 is above 15 and becomes the default 7; vertical 3 is above 0 and becomes 0. The bounds are
// inclusive, so 15 survives the second call.
TEST_F(TvOutput, HdtvPositionsOutsideTheRangeTakeTheDefault) {
    view0->ChipFamily = kFamily3;
    HdtvRec().HdtvFormatCode = 48;
    HdtvRec().HorizontalPosition = 20;
    HdtvRec().VerticalPosition = 3;
    SelectTvTimingParameters(view0);
    EXPECT_EQ(HdtvRec().HorizontalPosition, 7u);
    EXPECT_EQ(HdtvRec().VerticalPosition, 0u);
    EXPECT_EQ(HdtvRec().RangeFlag, 1u);
    HdtvRec().HorizontalPosition = 15; // the maximum is inside
    SelectTvTimingParameters(view0);
    EXPECT_EQ(HdtvRec().HorizontalPosition, 15u);
}

// ---------------------------------------------------------------- position registers

TEST_F(TvOutput, SavedTvPositionIsReadBackAsOneWord) {
    // SR8A holds the horizontal and SR89 the vertical position. The save joins them as horizontal
    // * 256 + vertical, so 0xC3 and 0x2B give 0xC32B, and it also stores both parts in the TV
    // record, from where the restore takes them.
    model.Set(File::Sr, 0x8A, 0xC3);
    model.Set(File::Sr, 0x89, 0x2B);
    EXPECT_EQ(SaveTvEncoderRegisters(view0), 0xC32Bu);
    EXPECT_EQ(TvRec().HorizontalPosition, 0xC3u);
    EXPECT_EQ(TvRec().VerticalPosition, 0x2Bu);
}

TEST_F(TvOutput, FamilyElevenRestoreWritesTheEncoderWidth) {
    struct Row {
        // The horizontal position has nine bits on this family: the low eight go to SR8A and bit 8
        // becomes bit 6 of SRAB. For 0x1FF, SR8A reads 0xFF and SRAB goes from 0x81 to 0xC1; for
        // 0x10 SRAB stays 0x81.
        ULONG type, resolution, horizontal;
        // An empty list demands that SR7E is not written at all, which a check of the final value
        // could not show. The position matters besides the mode: 1024 x 768 writes 63 or 47 at
        // 0x1FF and 0x100, but nothing at 0x20.
        std::vector<uint8_t> sr7e; // writes of SR7E
        bool narrow;               // SR94 bit 4
    } rows[] = {
        {kPal, k1024x768, 0x1FF, {63}, false},   {kPal, k800x600, 0x10, {}, false},
        {kNtscM, k1024x768, 0x100, {47}, false}, {kNtscJ, k800x600, 0x0AB, {31}, true},
        {kNtscM, k640x480, 0x20, {}, false},     {kPalSecond, k1024x768, 0x20, {}, false},
    };
    view0->ChipFamily = kFamily11;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " resolution " << std::hex << r.resolution);
        // SR94 starts with the opposite of the expected bit 4. From 0x00 the bit must be set,
        // giving 0x10; from 0xFF it must be cleared, giving 0xEF. Either way the seven other bits
        // have to survive.
        model.Set(File::Sr, 0x94, r.narrow ? 0x00 : 0xFF);
        model.Set(File::Sr, 0xAB, 0x81);
        // Drops the accesses of earlier rows, since the SR7E list and the word count below must
        // come from this restore alone.
        model.ClearLog();
        TvRec().TvType = r.type;
        TvRec().Resolution = r.resolution;
        TvRec().HorizontalPosition = r.horizontal;
        TvRec().VerticalPosition = 0x33;
        RestoreTvEncoderRegisters(view0);
        EXPECT_EQ(model.Get(File::Sr, 0x8A), r.horizontal & 0xFF);
        EXPECT_EQ(model.Get(File::Sr, 0x89), 0x33);
        EXPECT_EQ(model.Get(File::Sr, 0xAB), (r.horizontal & 0x100) ? 0xC1 : 0x81);
        EXPECT_EQ(Writes(File::Sr, 0x7E), r.sr7e);
        EXPECT_EQ(model.Get(File::Sr, 0x94), r.narrow ? 0x10 : 0xEF);
        // Index and data of the position reach the sequencer in one 16-bit write each.
        size_t wordWrites = 0;
        // The count must be exactly two, so it also shows that the writes to SR7E, SR94 and SRAB
        // are not made as words.
        for (const auto& a : model.Log())
            if (a.width == 2 && a.dir == plat::adapter::Dir::Write)
                ++wordWrites;
        EXPECT_EQ(wordWrites, 2u);
    }
}

// Position 0x155 has bit 8 set, yet only 0x55 reaches SR8A: outside family 11 there is no write to
// SRAB for the ninth bit, nor to SR7E and SR94. The empty write lists prove this even if a write
// would have kept the old value.
TEST_F(TvOutput, OtherFamiliesRestoreOnlyThePosition) {
    view0->ChipFamily = kFamily9;
    TvRec().TvType = kNtscM;
    TvRec().Resolution = k800x600;
    TvRec().HorizontalPosition = 0x155;
    TvRec().VerticalPosition = 0x21;
    model.ClearLog();
    RestoreTvEncoderRegisters(view0);
    EXPECT_EQ(model.Get(File::Sr, 0x8A), 0x55);
    EXPECT_EQ(model.Get(File::Sr, 0x89), 0x21);
    EXPECT_TRUE(Writes(File::Sr, 0x7E).empty());
    EXPECT_TRUE(Writes(File::Sr, 0x94).empty());
    EXPECT_TRUE(Writes(File::Sr, 0xAB).empty());
}

// The position lives in one of three places: the low nibble of SR5D, its high nibble, or all of
// SR8A. The high nibble belongs to the second controller when HDTV is its only device. With SR5D
// at 0xA5, saving gives 5 or 0xA, and restoring 3 gives 0xA3 or 0x35, the other nibble unchanged.
TEST_F(TvOutput, HdtvPositionUsesTheNibbleOfItsController) {
    struct Row {
        const char* what;
        LONG family;
        ULONG code;
        ULONG devices0, devices1;
        // The high byte is the horizontal position and the low byte the vertical one from SRA0, of
        // whose value 0xC7 only 7 is kept. An unknown code reads neither and gives 0x0000.
        ULONG saved;  // SaveTvSequencerState with SR5D 0xA5, SR8A 0x77, SRA0 0xC7
        uint8_t sr5d; // after restoring position 0x3
        bool bracket; // CR2A bit 0 set around the access, then restored
        uint8_t sr8a; // after the restore
    } rows[] = {
        {"code 0, first controller", kFamily3, 0, DEVICE_HDTV, 0, 0x0507, 0xA3, false, 0x77},
        {"code 32, second alone", kFamily3, 32, DEVICE_CRT, DEVICE_HDTV, 0x0A07, 0x35, true, 0x77},
        {"code 48, second with more", kFamily3, 48, DEVICE_CRT, DEVICE_HDTV | DEVICE_TV, 0x0507, 0xA3, false, 0x77},
        {"code 16", kFamily3, 16, 0, DEVICE_HDTV, 0x7707, 0xA5, false, 0x03},
        {"family 9, code 0", kFamily9, 0, 0, DEVICE_HDTV, 0x7707, 0xA5, false, 0x03},
        {"unknown code", kFamily3, 80, 0, DEVICE_HDTV, 0x0000, 0xA5, false, 0x77},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        view0->ChipFamily = r.family;
        HdtvRec().HdtvFormatCode = r.code;
        // Cleared before the save so that the position 3 of the row before cannot show up in the
        // saved word.
        HdtvRec().HorizontalPosition = 0;
        HdtvRec().VerticalPosition = 0;
        hw->ControllerRecords[0].Devices = r.devices0;
        hw->ControllerRecords[1].Devices = r.devices1;
        model.Set(File::Sr, 0x5D, 0xA5);
        model.Set(File::Sr, 0x8A, 0x77);
        model.Set(File::Sr, 0xA0, 0xC7);
        model.Set(File::Cr, 0x2A, 0x80);
        model.ClearLog();
        EXPECT_EQ(SaveTvSequencerState(view0), r.saved);
        // Set after the save, so that the restore works with 3 whatever the save may have stored
        // in the record.
        HdtvRec().HorizontalPosition = 0x3;
        RestoreTvSequencerState(view0);
        EXPECT_EQ(model.Get(File::Sr, 0x5D), r.sr5d);
        EXPECT_EQ(model.Get(File::Sr, 0x8A), r.sr8a);
        EXPECT_EQ(model.Get(File::Cr, 0x2A), 0x80);
        const std::vector<uint8_t> cr2a = Writes(File::Cr, 0x2A);
        // The four writes are two pairs: 0x81 then 0x80 around the read of the save, and the same
        // around the restore. Bit 7 of the starting 0x80 is kept throughout. Rows without the
        // bracket must not write CR2A at all.
        EXPECT_EQ(cr2a, r.bracket ? (std::vector<uint8_t>{0x81, 0x80, 0x81, 0x80}) : std::vector<uint8_t>{});
        // With the bracket, SR5D is touched only while CR2A bit 0 is set.
        if (r.bracket) {
            uint8_t cr2aNow = 0x80;
            // Replays the accesses in order. A CR2A data write updates the tracked value, and each
            // data access to SR5D must then find bit 0 set. The second branch does not test the
            // direction, so reads are held to the rule as well as writes.
            for (const auto& e : model.Events()) {
                if (e.reg == plat::adapter::Reg::CrData && e.index == 0x2A && e.dir == plat::adapter::Dir::Write) {
                    cr2aNow = uint8_t(e.value);
                } else if (e.reg == plat::adapter::Reg::SrData && e.index == 0x5D) {
                    EXPECT_EQ(cr2aNow & 1, 1);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- slots against the BIOS

TEST_F(TvOutput, TvTypeWordMapsBothWays) {
    // With a low byte of zero, the high byte n from 1 to 5 selects format code (n - 1) * 16:
    // 0x0300 gives 32 and 0x0500 gives 64. A non-zero low byte selects the TV type and the high
    // byte is then ignored, as 0x0501 shows. Other words return 87, the Win32 invalid-parameter
    // code, and change nothing.
    struct Row {
        ULONG word, result, type, code;
    } rows[] = {
        {0x0300, 0, kNtscM, 32}, {0x0600, 87, kNtscM, 0}, {0x0000, 87, kNtscM, 0}, {0x0100, 0, kNtscM, 0},
        {0x0500, 0, kNtscM, 64}, {3, 0, kNtscJ, 0},       {2, 0, kPal, 0},         {4, 0, kPalSecond, 0},
        {0x0501, 0, kNtscM, 0},  {5, 87, kNtscM, 0},      {0xFF, 87, kNtscM, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.word);
        TvRec().TvType = kNtscM;
        HdtvRec().HdtvFormatCode = 0;
        EXPECT_EQ(SetTvType(view0, r.word), r.result);
        EXPECT_EQ(TvRec().TvType, r.type);
        EXPECT_EQ(HdtvRec().HdtvFormatCode, r.code);
    }
    // Setting the type only edits the records; no BIOS request is made for any of the words.
    EXPECT_TRUE(Runs().empty());
    HdtvRec().HdtvFormatCode = 32;
    ASSERT_EQ(SetTvType(view0, 3), 0u);
    // Word 3 changed the TV type to kNtscJ but left format code 32 alone, so both halves come
    // back: 3 for the type, and 32 / 16 + 1 = 3 in the high byte. Type 7 and code 40 have no word
    // and each reads as zero.
    EXPECT_EQ(GetTvType(view0), 3u + 256 * 3);
    TvRec().TvType = 7;
    HdtvRec().HdtvFormatCode = 40;
    EXPECT_EQ(GetTvType(view0), 0u);
}

TEST_F(TvOutput, StandardMaskDependsOnTheFamily) {
    ULONG mask = 0;
    view0->ChipFamily = kFamily11;
    GetTvStandardMask(view0, &mask);
    // Family 11 reports the same 0x1FF as family 9 plus the two bits of 0x3000.
    EXPECT_EQ(mask, 0x31FFu);
    view0->ChipFamily = kFamily9;
    GetTvStandardMask(view0, &mask);
    EXPECT_EQ(mask, 0x1FFu);
}

TEST_F(TvOutput, ControlsSendTheirPacketsAndStoreTheAnswer) {
    // One row is one control with the answer it gets and the request it must make. With called
    // false the control must return 0 without a request, so the register fields of that row are
    // not looked at.
    struct Row {
        const char* what;
        std::function<ULONG(VIEW_EXTENSION*)> call;
        CBIOS_REG_PACKET answer;
        bool called;
        // EBX names the control, and a get and a set of the same control share it. A set passes
        // its enable flag as bit 8 of EDX: 0x100 for the filter, 0 for the picture setting, whose
        // enable is 0. Overscan levels are packed horizontal low, vertical high: 1 and 2 go out as
        // 0x0201, and 0x0403 comes back as 3 and 4.
        ULONG ebx = 0, ecx = 0, edx = 0, esi = 0;
        // Checks what the answer left in the records. GetTvOutput splits 0x5E into connector 2
        // from bits 0-1, type 3 from bits 2-3 and HDTV bits 0x50 from the high nibble. The picture
        // value keeps 16 bits, so 0x12345 is stored as 0x2345.
        std::function<void(TvOutput*)> check = nullptr;
    } rows[] = {
        {"GetTvOverscan", [](VIEW_EXTENSION* v) { return GetTvOverscan(v, 1, 0); }, Out(0x0403), true, 0x0A07, 0, 0x101,
         0,
         [](TvOutput* t) {
             EXPECT_EQ(t->TvRec().Contraction.HorizontalLevel, 3u);
             EXPECT_EQ(t->TvRec().Contraction.VerticalLevel, 4u);
         }},
        {"GetTvOverscan kind 1", [](VIEW_EXTENSION* v) { return GetTvOverscan(v, 1, 1); }, Out(0x0403), false},
        {"GetTvOverscanFlag", [](VIEW_EXTENSION* v) { return GetTvOverscanFlag(v, 3); }, Out(0, 0x100), true, 0x0A07, 0,
         0x103, 0, [](TvOutput* t) { EXPECT_EQ(t->TvRec().OverscanEnable, 1u); }},
        {"GetTvOutput", [](VIEW_EXTENSION* v) { return GetTvOutput(v); }, Out(0x5E), true, 0x0107, 0, 0, 0,
         [](TvOutput* t) {
             EXPECT_EQ(t->TvRec().Connector, 2u);
             EXPECT_EQ(t->TvRec().TvType, 3u);
             EXPECT_EQ(t->HdtvRec().HdtvFormatBits, 0x50u);
         }},
        {"GetTvFilter maximum", [](VIEW_EXTENSION* v) { return GetTvFilter(v, 2); }, Out(0x08, 0x100), true, 0x0707, 0,
         2, 0, [](TvOutput* t) { EXPECT_EQ(t->TvRec().FlickerMaximum, 8u); }},
        {"GetTvFilter current", [](VIEW_EXTENSION* v) { return GetTvFilter(v, 1); }, Out(0x06, 0x100), true, 0x0707, 0,
         1, 0,
         [](TvOutput* t) {
             EXPECT_EQ(t->TvRec().FlickerEnable, 1u);
             EXPECT_EQ(t->TvRec().FlickerLevel, 6u);
         }},
        {"GetTvSharpness maximum", [](VIEW_EXTENSION* v) { return GetTvSharpness(v, 2); }, Out(0x0F, 0x100), true,
         0x0807, 0, 2, 0,
         [](TvOutput* t) {
             EXPECT_EQ(t->TvRec().SharpnessMaximum, 15u);
             EXPECT_EQ(t->TvRec().SharpnessEnable, 1u);
         }},
        {"GetTvPictureSetting", [](VIEW_EXTENSION* v) { return GetTvPictureSetting(v, 1); }, Out(0x12345, 0x100), true,
         0x0907, 0, 1, 0,
         [](TvOutput* t) {
             EXPECT_EQ(t->TvRec().PictureValue, 0x2345u);
             EXPECT_EQ(t->TvRec().PictureEnable, 1u);
         }},
        {"SetTvOutput TV", [](VIEW_EXTENSION* v) { return SetTvOutput(v, &v->HwDeviceExtension->DeviceSettings[0]); },
         Out(0), true, 0x0007, 2 << 2 | 1 << 8, 15, k800x600},
        {"SetTvOutput HDTV", [](VIEW_EXTENSION* v) { return SetTvOutput(v, &v->HwDeviceExtension->DeviceSettings[1]); },
         Out(0), true, 0x0007, 0x20 | 0x400, 15, k640x480},
        {"SetTvFilter", [](VIEW_EXTENSION* v) { return SetTvFilter(v); }, Out(0), true, 0x0707, 4, 0x100, 0},
        {"SetTvOverscan", [](VIEW_EXTENSION* v) { return SetTvOverscan(v); }, Out(0), true, 0x0A07, 0x0201, 0x100, 0},
        {"SetTvSharpness", [](VIEW_EXTENSION* v) { return SetTvSharpness(v); }, Out(0), true, 0x0807, 9, 0x100, 0},
        {"SetTvPictureSetting", [](VIEW_EXTENSION* v) { return SetTvPictureSetting(v); }, Out(0), true, 0x0907, 0x1234,
         0x000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Runs().clear();
        // The gets overwrite these fields, so each row puts them all back. The size has to be 800
        // x 600 here, because at 720 x 480 several of these controls return without asking the
        // BIOS.
        TvRec().Resolution = k800x600;
        TvRec().TvType = kPal;
        TvRec().Connector = 1;
        TvRec().FlickerEnable = 1;
        TvRec().FlickerLevel = 4;
        TvRec().Contraction.HorizontalLevel = 1;
        TvRec().Contraction.VerticalLevel = 2;
        TvRec().OverscanEnable = 1;
        TvRec().SharpnessEnable = 1;
        TvRec().SharpnessValue = 9;
        TvRec().PictureEnable = 0;
        TvRec().PictureValue = 0x1234;
        HdtvRec().HdtvFormatBits = 0x20;
        Answer(0x004F, r.answer);
        EXPECT_EQ(r.call(view0), 0u);
        // A fatal check, because Runs()[0] is read below and does not exist if no request was
        // made.
        ASSERT_EQ(Runs().size(), r.called ? 1u : 0u);
        if (!r.called)
            continue;
        const CBIOS_REG_PACKET& p = Runs()[0].in;
        EXPECT_EQ(p.Eax, 0x4F14u);
        EXPECT_EQ(p.Ebx, r.ebx);
        EXPECT_EQ(p.Ecx, r.ecx);
        EXPECT_EQ(p.Edx, r.edx);
        EXPECT_EQ(p.Esi, r.esi);
        if (r.check)
            r.check(this);
    }
}

TEST_F(TvOutput, RefusedControlsAnswerEightySevenAndStoreNothing) {
    TvRec().Resolution = k800x600;
    TvRec().Contraction.HorizontalLevel = 1;
    TvRec().FlickerMaximum = 5;
    TvRec().Connector = 1;
    // AH = 1 is the VESA failure status. The output registers hold 0xFFFF so that a control that
    // stored them in spite of the failure would change the levels, the maximum or the connector
    // checked below.
    Answer(0x014F, Out(0xFFFF, 0xFFFF));
    EXPECT_EQ(GetTvOverscan(view0, 1, 0), 87u);
    EXPECT_EQ(GetTvFilter(view0, 2), 87u);
    EXPECT_EQ(GetTvOutput(view0), 87u);
    ULONG h = 9, v = 9;
    EXPECT_EQ(GetTvAdjustmentRange(view0, &h, &v, &TvRec()), 87u);
    EXPECT_EQ(TvRec().Contraction.HorizontalLevel, 1u);
    EXPECT_EQ(TvRec().FlickerMaximum, 5u);
    EXPECT_EQ(TvRec().Connector, 1u);
    EXPECT_EQ(h, 9u);
    EXPECT_EQ(v, 9u);
}

// At 720 x 480 these controls succeed without a BIOS request. The adjustment range becomes one
// step each way; the canned answer 0x0505 would have given 5 and 5 had it been used.
TEST_F(TvOutput, NarrowTvModesSkipTheEncoder) {
    TvRec().Resolution = k720x480;
    Answer(0x004F, Out(0x0505));
    ULONG h = 0, v = 0;
    EXPECT_EQ(GetTvOverscan(view0, 1, 0), 0u);                    // slot 29
    EXPECT_EQ(GetTvAdjustmentRange(view0, &h, &v, &TvRec()), 0u); // slot 44
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(SetTvFilter(view0), 0u);   // slot 45
    EXPECT_EQ(SetTvOverscan(view0), 0u); // slot 48
    EXPECT_TRUE(Runs().empty());
}

TEST_F(TvOutput, AdjustmentRangeFollowsTheScaling) {
    TvRec().Resolution = k800x600;
    // Iga chooses which controller record is asked for ScaledOutput, so entry 1 is the one that
    // matters here.
    TvRec().Iga = 1;
    TvRec().StepCounts[0] = 6;
    TvRec().StepCounts[1] = 3;
    Answer(0x004F, Out(0x0708));
    ULONG h = 0, v = 0;
    // The BIOS maximum without scaled outputs.
    EXPECT_EQ(GetTvAdjustmentRange(view0, &h, &v, &TvRec()), 0u);
    // The answer 0x0708 is read horizontal low and vertical high. EDX = 2 in the request asks for
    // the maximum, as it does for the filter and sharpness queries.
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(v, 7u);
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].in.Edx, 2u);
    // Scaled outputs on the record's controller: the step counts.
    view0->ViewFlags |= 0x20000;
    hw->ControllerRecords[1].Output.ScaledOutput = 1;
    EXPECT_EQ(GetTvAdjustmentRange(view0, &h, &v, &TvRec()), 0u);
    // Step counts 6 and 3 give 7 and 4, one more than each count.
    EXPECT_EQ(h, 7u);
    EXPECT_EQ(v, 4u);
    // Not scaling on family 9: one step.
    hw->ControllerRecords[1].Output.ScaledOutput = 0;
    EXPECT_EQ(GetTvAdjustmentRange(view0, &h, &v, &TvRec()), 0u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(v, 1u);
    // Still the single request of the first call: neither of the two later calls asks the BIOS.
    EXPECT_EQ(Runs().size(), 1u);
}

// SoftwareScaling alone does not hold back the request; the 0x20000 view flag must be set too.
// Clearing only the flag, with SoftwareScaling still 1, makes the second call reach the BIOS.
TEST_F(TvOutput, OverscanIsLeftToTheScalerWhenItScales) {
    TvRec().Resolution = k800x600;
    TvRec().SoftwareScaling = 1;
    view0->ViewFlags |= 0x20000;
    EXPECT_EQ(SetTvOverscan(view0), 0u);
    EXPECT_TRUE(Runs().empty());
    view0->ViewFlags = 0;
    EXPECT_EQ(SetTvOverscan(view0), 0u);
    EXPECT_EQ(Runs().size(), 1u);
}

// Vertical level 5 is the last one, and setting the filter there must also call
// TvUpdatePositionRange, with 0 as its first argument. Level 4 must not. The reset between the two
// keeps the first call out of the second count.
TEST_F(TvOutput, FlickerSetAtTheLastLevelRederivesTheRange) {
    TvRec().Resolution = k800x600;
    TvRec().Contraction.VerticalLevel = 5;
    EXPECT_EQ(SetTvFilter(view0), 0u);
    ASSERT_NE(TvD().Find("TvUpdatePositionRange"), nullptr);
    EXPECT_EQ(TvD().Find("TvUpdatePositionRange")->a, 0u);
    orx_test::ResetTvDoubles();
    TvRec().Contraction.VerticalLevel = 4;
    SetTvFilter(view0);
    EXPECT_EQ(TvD().Count("TvUpdatePositionRange"), 0u);
}

TEST_F(TvOutput, LevelCountAndLumaChromaFilter) {
    ULONG count = 0;
    EXPECT_EQ(QueryTvLevelCount(view0, 2, &count), 0u);
    EXPECT_EQ(count, 256u);
    struct Row {
        // Luma gives bit 0 of ECX and chroma bit 1. Any non-zero value switches a filter on, so
        // chroma 5 gives 2. An absent value counts as off, and the request is sent even when both
        // are off.
        int luma, chroma; // -1: absent
        ULONG ecx;
    } rows[] = {{-1, -1, 0}, {1, -1, 1}, {-1, 5, 2}, {1, 1, 3}, {0, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.luma << " " << r.chroma);
        // Empties the registry for each row; a value stored by the row before would otherwise
        // still be there for a row that expects it absent.
        plat::reg::Reset();
        if (r.luma >= 0)
            PreloadDword("TVLumaFilterStatus", ULONG(r.luma));
        if (r.chroma >= 0)
            PreloadDword("TVChromaFilterStatus", ULONG(r.chroma));
        Runs().clear();
        EXPECT_EQ(ApplyTvLumaChromaFilter(view0), 0u);
        ASSERT_EQ(Runs().size(), 1u);
        EXPECT_EQ(Runs()[0].in.Ebx, 0x0C07u);
        EXPECT_EQ(Runs()[0].in.Ecx, r.ecx);
    }
}

TEST_F(TvOutput, DefaultsFillBothRecords) {
    InitTvDefaults(view0);
    EXPECT_EQ(TvRec().Kind, 0u);
    EXPECT_EQ(TvRec().SettingsWord, 15u);
    EXPECT_EQ(TvRec().Resolution, k640x480);
    EXPECT_EQ(TvRec().TvType, kNtscM);
    EXPECT_EQ(TvRec().Refresh, 60u);
    EXPECT_EQ(HdtvRec().Kind, 1u);
    EXPECT_EQ(HdtvRec().SettingsWord, 0x7C000u);
    EXPECT_EQ(HdtvRec().Refresh, 60u);
    EXPECT_EQ(hw->VideoParametersAvailableModes, 3u);
    // 0x8007 joins the bits 1, 2 and 4 of the three standards with 0x8000, the standard that
    // GetVideoParameters reports when the board has no TV output.
    EXPECT_EQ(hw->VideoParametersAvailableTvStandard, 0x8007u);
    EXPECT_EQ(hw->RefreshInitDevices & 0xC, 0xCu);
    EXPECT_EQ(TvD().Count("TvQueryCapabilities"), 1u);
}

TEST_F(TvOutput, StoredSettingsApplyOrFallBackToTheDefault) {
    // Stored: applied through the table.
    TvRec().Resolution = k800x600;
    EXPECT_EQ(ApplyFlickerFilterSetting(view0), 0u);
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].in.Ebx, 0x0707u);
    // Not stored: the default is loaded and nothing is sent.
    Runs().clear();
    // Makes the load of the current value fail while the load of the default succeeds. That gives
    // two TvLoadSharpness calls, the last with argument 3, and nothing is sent to the BIOS.
    TvD().loadCurrentResult = 2;
    TvD().loadResult = 0;
    EXPECT_EQ(ApplySharpnessSetting(view0), 0u);
    EXPECT_TRUE(Runs().empty());
    ASSERT_EQ(TvD().Count("TvLoadSharpness"), 2u);
    EXPECT_EQ(TvD().calls.back().a, 3u);
    // A picture control: the stored value goes to the BIOS setting.
    TvD().current = 0x21;
    // The third argument passes through as EBX and the loaded value goes out in ECX, so one
    // function can serve several picture controls.
    EXPECT_EQ(ApplyColorSetting(view0, &TvRec(), 0x0507), 0u);
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].in.Ebx, 0x0507u);
    EXPECT_EQ(Runs()[0].in.Ecx, 0x21u);
}

// ---------------------------------------------------------------- video parameters

class VideoParameters : public TvOutput {
protected:
    // Puts the TV position in the middle of its range, with room on each side for the limit tests,
    // and replaces the device request by a double that records the switch and carries it out on
    // ActiveDevices.
    void SetUp() override {
        TvOutput::SetUp();
        hw->SupportedDevices = DEVICE_CRT | DEVICE_TV | DEVICE_HDTV;
        hw->VideoParametersAvailableTvStandard = 0x8007;
        TvRec().PositionRange = {100, 120, 140, 10, 20, 30};
        TvRec().HorizontalPosition = 120;
        TvRec().VerticalPosition = 20;
        view0->CurrentMode.Request.Width = 640;
        view0->CurrentMode.Request.Height = 480;
        Requests().privateRequest = [this](VIEW_EXTENSION*, VIDEO_REQUEST_PACKET* p, ULONG* status) {
            // Inside the lambda a failed check leaves only the lambda: the test goes on, with no
            // switch recorded and the status not written.
            ASSERT_EQ(p->InputBufferLength, 4u);
            ASSERT_EQ(p->OutputBufferLength, 4u);
            switches.push_back({p->IoControlCode, *static_cast<ULONG*>(p->InputBuffer)});
            // The request carries device bits in the request's own coding, so they are translated
            // before they are stored. Code that runs after the switch, and later calls in the same
            // test, then see the new active set.
            hw->ActiveDevices = RequestBitsToDeviceMask(view0, *static_cast<ULONG*>(p->InputBuffer));
            *status = switchStatus;
        };
    }
    // Passes the full record size, so the length check is met; the test of a short record calls
    // SetVideoParameters directly.
    ULONG Set(VIDEOPARAMETERS& vp) { return SetVideoParameters(view0, &vp, sizeof vp); }
    std::vector<std::pair<ULONG, ULONG>> switches; // code, device word
    ULONG switchStatus = 0;
};

TEST_F(VideoParameters, OverscanValuesBecomeLevels) {
    hw->ActiveDevices = DEVICE_TV;
    struct Row {
        // The values pin the edges between levels: 833 is level 1 and 834 level 2, 875 is 2 and
        // 876 is 3, 916 is 4 and 917 is 5. Small values such as 0 and 800 give level 0, and the
        // largest input stays at 5. X and Y are converted separately.
        ULONG x, y, h, v;
    } rows[] = {{834, 800, 2, 0}, {917, 916, 5, 4}, {0, 833, 0, 1}, {875, 900, 2, 3}, {0xFFFFFFFF, 876, 5, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " " << r.y);
        orx_test::ResetTvDoubles();
        TvRec().OverscanEnable = 1;
        VIDEOPARAMETERS vp{};
        vp.dwFlags = VP_FLAGS_OVERSCAN;
        vp.dwOverScanX = r.x;
        vp.dwOverScanY = r.y;
        EXPECT_EQ(Set(vp), 0u);
        const orx_test::TvCall* c = TvD().Find("TvSetContractionFactor");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->a, r.h);
        EXPECT_EQ(c->b, r.v);
        EXPECT_EQ(c->c, 0u) << "overscan enable cleared";
    }
}

TEST_F(VideoParameters, BrightnessAndContrastScaleOntoTheMaximum) {
    hw->ActiveDevices = DEVICE_TV;
    struct Row {
        // The rows fit percent * maximum / 100, held to maximum - 1: 50 of 32 gives 16, while 100
        // of 32 would be 32 and becomes 31. Percentages above 100 act as 100, so 0xFFFFFFFF of 200
        // gives 199. A maximum of 0 gives level 0 rather than wrapping below zero.
        ULONG percent, maximum, level;
    } rows[] = {{100, 32, 31},          {50, 32, 16}, {0, 32, 0}, {1000, 32, 31},
                {0xFFFFFFFF, 200, 199}, {100, 0, 0},  {100, 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.percent << " of " << r.maximum);
        orx_test::ResetTvDoubles();
        TvD().maximum = r.maximum;
        VIDEOPARAMETERS vp{};
        vp.dwFlags = VP_FLAGS_BRIGHTNESS | VP_FLAGS_CONTRAST;
        vp.dwBrightness = r.percent;
        vp.dwContrast = r.percent;
        EXPECT_EQ(Set(vp), 0u);
        ASSERT_EQ(TvD().Count("TvSaveColorControls"), 2u);
        std::vector<std::pair<ULONG, ULONG>> saved;
        for (const auto& c : TvD().calls)
            if (c.name == "TvSaveColorControls")
                saved.push_back({c.a, c.b});
        // The comparison fixes the order as well as the levels: control 0x0607 is saved first,
        // then 0x0307.
        EXPECT_EQ(saved, (std::vector<std::pair<ULONG, ULONG>>{{0x0607, r.level}, {0x0307, r.level}}));
    }
}

TEST_F(VideoParameters, FlickerValuesBecomeLevels) {
    hw->ActiveDevices = DEVICE_TV;
    struct Row {
        // The filter is on from 500 upwards, as 499 and 500 show. The level is value * (maximum -
        // 1) / 1000 rounded down: 500 with maximum 8 is 3500 / 1000, so 3. Values above 1000 count
        // as 1000, and a maximum of 0 gives level 0 even when the filter is on.
        ULONG value, maximum, enable, level;
    } rows[] = {{1000, 8, 1, 7}, {500, 8, 1, 3}, {100, 8, 0, 0}, {0xFFFFFFFF, 8, 1, 7},
                {600, 0, 1, 0},  {499, 0, 0, 0}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " max " << r.maximum);
        orx_test::ResetTvDoubles();
        TvRec().FlickerMaximum = r.maximum;
        VIDEOPARAMETERS vp{};
        vp.dwFlags = VP_FLAGS_FLICKER;
        vp.dwFlickerFilter = r.value;
        EXPECT_EQ(Set(vp), 0u);
        const orx_test::TvCall* c = TvD().Find("TvSaveFlickerFilter");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->a, r.enable);
        EXPECT_EQ(c->b, r.level);
    }
}

TEST_F(VideoParameters, PositionsOutsideTheRangeChangeNothing) {
    hw->ActiveDevices = DEVICE_TV;
    struct Row {
        // Both limits are inclusive, so 100,30 and 140,10 are taken. One coordinate outside
        // refuses the pair: 300,10 leaves the vertical position at 20 although 10 is allowed. A
        // refused position still returns 0.
        ULONG x, y;
        bool taken;
    } rows[] = {{300, 10, false}, {100, 30, true}, {140, 10, true}, {99, 20, false}, {120, 31, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        orx_test::ResetTvDoubles();
        // A taken row moves the position, so it goes back to 120,20 before each row.
        TvRec().HorizontalPosition = 120;
        TvRec().VerticalPosition = 20;
        VIDEOPARAMETERS vp{};
        vp.dwFlags = VP_FLAGS_POSITION;
        vp.dwPositionX = r.x;
        vp.dwPositionY = r.y;
        EXPECT_EQ(Set(vp), 0u);
        EXPECT_EQ(TvRec().HorizontalPosition, r.taken ? r.x : 120u);
        EXPECT_EQ(TvRec().VerticalPosition, r.taken ? r.y : 20u);
        EXPECT_EQ(TvD().Count("TvSetPosition"), r.taken ? 1u : 0u);
    }
}

TEST_F(VideoParameters, GetReportsEachDeviceCase) {
    // No TV-class output on the board.
    hw->SupportedDevices = DEVICE_CRT;
    VIDEOPARAMETERS vp{};
    // All bits are set on entry, so the zero checked below must have been written by the call.
    vp.dwFlags = 0xFF;
    EXPECT_EQ(GetVideoParameters(view0, 0, &vp), 0u);
    EXPECT_EQ(vp.dwFlags, 0u);
    EXPECT_EQ(vp.dwTVStandard, 0x8000u);
    EXPECT_EQ(vp.dwAvailableTVStandard, 0x8000u);

    // Supported, none active: mode and standard only.
    hw->SupportedDevices = DEVICE_CRT | DEVICE_TV;
    hw->ActiveDevices = DEVICE_CRT;
    TvRec().TvType = kPal;
    vp = {};
    EXPECT_EQ(GetVideoParameters(view0, 0, &vp), 0u);
    // 3 is the mode bit and the standard bit; the remaining fields are not announced while no
    // TV-class device is active.
    EXPECT_EQ(vp.dwFlags, 3u);
    EXPECT_EQ(vp.dwMode, 0u);
    EXPECT_EQ(vp.dwAvailableModes, 3u);
    EXPECT_EQ(vp.dwAvailableTVStandard, 0x8007u);
    EXPECT_EQ(vp.dwTVStandard, 4u);

    // TV active: every field.
    hw->ActiveDevices = DEVICE_TV;
    TvRec().TvType = kNtscJ;
    TvRec().FlickerEnable = 1;
    TvRec().FlickerMaximum = 8;
    TvRec().FlickerLevel = 3;
    TvRec().Contraction.HorizontalLevel = 2;
    // 9 is beyond the last level and must be reported like the top one, as 1000, while level 2
    // reports 875.
    TvRec().Contraction.VerticalLevel = 9;
    TvD().maximum = 32;
    TvD().current = 16;
    vp = {};
    EXPECT_EQ(GetVideoParameters(view0, 0, &vp), 0u);
    EXPECT_EQ(vp.dwFlags, 0xFFu);
    EXPECT_EQ(vp.dwMode, 1u);
    EXPECT_EQ(vp.dwTVStandard, 2u);
    EXPECT_EQ(vp.dwMaxUnscaledX, 640u);
    EXPECT_EQ(vp.dwMaxUnscaledY, 480u);
    EXPECT_EQ(vp.dwBrightness, 50u);
    EXPECT_EQ(vp.dwContrast, 50u);
    // Level 3 of a maximum of 8 is 3 * 1000 / 7 = 428 rounded down; the last level, 7, gives
    // exactly 1000.
    EXPECT_EQ(vp.dwFlickerFilter, 428u);
    EXPECT_EQ(vp.dwOverScanX, 875u);
    EXPECT_EQ(vp.dwOverScanY, 1000u);
    EXPECT_EQ(vp.dwPositionX, 120u);
    EXPECT_EQ(vp.dwPositionY, 20u);
    TvRec().FlickerLevel = 7;
    EXPECT_EQ(GetVideoParameters(view0, 0, &vp), 0u);
    EXPECT_EQ(vp.dwFlickerFilter, 1000u);

    // 1024 x 768: no overscan, the larger unscaled size.
    view0->CurrentMode.Request.Width = 1024;
    view0->CurrentMode.Request.Height = 768;
    vp = {};
    EXPECT_EQ(GetVideoParameters(view0, 0, &vp), 0u);
    EXPECT_EQ(vp.dwFlags & VP_FLAGS_OVERSCAN, 0u);
    EXPECT_EQ(vp.dwMaxUnscaledX, 1024u);

    // HDTV alone: its own size, no flicker, overscan or position.
    hw->ActiveDevices = DEVICE_HDTV;
    // 0x500 by 0x2D0 is 1280 x 720. The unscaled size must come from this record, as the current
    // mode is still 1024 x 768.
    HdtvRec().Resolution = 0x50002D0;
    vp = {};
    EXPECT_EQ(GetVideoParameters(view0, 0, &vp), 0u);
    // 0xD3 is 0xFF without 0x04, 0x08 and 0x20, the flicker, overscan and position flags.
    EXPECT_EQ(vp.dwFlags, 0xD3u);
    EXPECT_EQ(vp.dwMode, 1u);
    EXPECT_EQ(vp.dwAvailableModes, 1u);
    EXPECT_EQ(vp.dwTVStandard, 1u);
    EXPECT_EQ(vp.dwMaxUnscaledX, 1280u);
    EXPECT_EQ(vp.dwMaxUnscaledY, 720u);

    // A failing picture load ends the get.
    hw->ActiveDevices = DEVICE_TV;
    TvD().loadColorResult = 87;
    EXPECT_EQ(GetVideoParameters(view0, 0, &vp), 87u);
}

TEST_F(VideoParameters, TvModeSwitchesThroughTheDeviceRequest) {
    // TV active, mode 0: the TV leaves the active set and the switch's status is the answer.
    hw->ActiveDevices = DEVICE_CRT | DEVICE_TV;
    // A status other than 0 must come back unchanged and stop the request: the flicker flag is set
    // as well, but no flicker save may follow.
    switchStatus = 5;
    VIDEOPARAMETERS vp{};
    vp.dwFlags = VP_FLAGS_TV_MODE | VP_FLAGS_FLICKER;
    vp.dwMode = 0;
    EXPECT_EQ(Set(vp), 5u);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].first, 0x232404u);
    EXPECT_EQ(switches[0].second, 0x1u);
    EXPECT_EQ(TvD().Count("TvSaveFlickerFilter"), 0u);

    // Neither active, TV detected, playback: the TV joins, then flicker off and overscan 0.
    switches.clear();
    switchStatus = 0;
    hw->ActiveDevices = DEVICE_CRT;
    // The TV can join only because it is in the detected set; the last step of this test leaves it
    // out and gets no switch.
    hw->DetectedDevices = DEVICE_CRT | DEVICE_TV;
    vp.dwFlags = VP_FLAGS_TV_MODE;
    vp.dwMode = 2;
    EXPECT_EQ(Set(vp), 0u);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].second, 0x5u);
    const orx_test::TvCall* flicker = TvD().Find("TvSaveFlickerFilter");
    ASSERT_NE(flicker, nullptr);
    EXPECT_EQ(flicker->a, 0u);
    EXPECT_EQ(flicker->b, 0u);
    const orx_test::TvCall* overscan = TvD().Find("TvSetContractionFactor");
    ASSERT_NE(overscan, nullptr);
    EXPECT_EQ(overscan->a, 0u);
    EXPECT_EQ(overscan->b, 0u);
    // Playback saves overscan 0 with the enable argument at 1 and turns the flicker filter off,
    // though the request carries the mode flag alone.
    EXPECT_EQ(overscan->c, 1u);

    // TV active, windows graphics: flicker 7 on, overscan 5, no switch.
    switches.clear();
    orx_test::ResetTvDoubles();
    // The TV is active here because the switch of the previous step updated ActiveDevices, so mode
    // 1 needs no second switch.
    vp.dwMode = 1;
    EXPECT_EQ(Set(vp), 0u);
    EXPECT_TRUE(switches.empty());
    flicker = TvD().Find("TvSaveFlickerFilter");
    ASSERT_NE(flicker, nullptr);
    EXPECT_EQ(flicker->a, 1u);
    EXPECT_EQ(flicker->b, 7u);
    overscan = TvD().Find("TvSetContractionFactor");
    ASSERT_NE(overscan, nullptr);
    EXPECT_EQ(overscan->a, 5u);
    EXPECT_EQ(overscan->b, 5u);

    // HDTV active alone, mode 0: the HDTV leaves.
    switches.clear();
    hw->ActiveDevices = DEVICE_CRT | DEVICE_HDTV;
    vp.dwMode = 0;
    EXPECT_EQ(Set(vp), 0u);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].second, 0x1u);

    // Neither active and nothing detected: mode 0 answers 0 without a switch.
    switches.clear();
    hw->ActiveDevices = DEVICE_CRT;
    hw->DetectedDevices = DEVICE_CRT;
    // vp still holds mode 0 from the step above.
    EXPECT_EQ(Set(vp), 0u);
    EXPECT_TRUE(switches.empty());
}

TEST_F(VideoParameters, StandardAndShortRecords) {
    hw->ActiveDevices = DEVICE_TV;
    struct Row {
        // Bits 1, 2 and 4 select NTSC-M, NTSC-J and PAL; 8 and 0 fall back to NTSC-M. The type is
        // not reset between rows, so the row for 8 starts from PAL and shows a real change.
        ULONG standard, type;
    } rows[] = {{1, kNtscM}, {2, kNtscJ}, {4, kPal}, {8, kNtscM}, {0, kNtscM}};
    for (const Row& r : rows) {
        orx_test::ResetTvDoubles();
        VIDEOPARAMETERS vp{};
        vp.dwFlags = VP_FLAGS_TV_STANDARD;
        vp.dwTVStandard = r.standard;
        EXPECT_EQ(Set(vp), 0u);
        EXPECT_EQ(TvRec().TvType, r.type);
        ASSERT_NE(TvD().Find("TvSaveStandard"), nullptr);
    }
    // With only the HDTV active the standard ends the request.
    hw->ActiveDevices = DEVICE_HDTV;
    orx_test::ResetTvDoubles();
    VIDEOPARAMETERS vp{};
    vp.dwFlags = VP_FLAGS_TV_STANDARD | VP_FLAGS_BRIGHTNESS;
    EXPECT_EQ(Set(vp), 0u);
    // No call at all may be recorded: the brightness flag in the same request is dropped too, and
    // the answer is still 0.
    EXPECT_TRUE(TvD().calls.empty());
    // A record shorter than the published one is refused before anything runs.
    hw->ActiveDevices = DEVICE_TV;
    // With all flags set and the TV active, any step that ran despite the length would leave a
    // call or a switch behind.
    vp.dwFlags = 0xFF;
    EXPECT_EQ(SetVideoParameters(view0, &vp, VIDEOPARAMETERS_BYTES - 1), 87u);
    EXPECT_TRUE(TvD().calls.empty());
    EXPECT_TRUE(switches.empty());
}

} // namespace
