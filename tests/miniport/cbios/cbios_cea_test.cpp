// CEA video formats of the HDMI ports: the timing rows against the published CEA-861 video format timings, the
// format look-ups, the sink support list from published EDIDs and from malformed ones, the nearest-format search,
// the aspect swap and the OEM functions 0x4FA0 to 0x4FA3.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cbios_fixture.h"
#include "edid_fixtures.h"
#include "miniport/cbios/cbios_cea.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_timing.h"

namespace cbios_test::cbios_cea_test {
namespace {

// The CEA tests reach the real look-up and nearest-format search behind the program's recorders.
class CeaTest : public ::testing::Test {
protected:
    // The flag sits in the object Record() returns, which outlives a single test, so SetUp and
    // TearDown must stay a pair.
    void SetUp() override { Record().realCea = true; }
    void TearDown() override { Record().realCea = false; }
};

// ---------------------------------------------------------------- the timing rows against CEA-861

// Published CEA-861-D video format timings, in pixels and frame lines, with the pixel clock in kHz of the
// format's integer-rate variant (60, 50, 24, 25, 30 Hz) and the sync polarities.
struct CeaPublished {
    // Codes count from 1 while the module's tables count from 0, so code vic is looked up at index
    // vic - 1.
    int vic;
    int hActive, hTotal, hFront;
    int vActive, vTotal, vFront; // frame lines; for interlaced formats the first field's front porch
    int clockKHz;
    bool hNegative, vNegative;
};
// Entries stand in code order without gaps, because FormatRowsNameTheirCodeSizeScanAndAspect
// indexes this array with n - 1 instead of searching by vic. A row inserted out of order would
// compare the wrong formats there.
constexpr CeaPublished kCea861[] = {
    {1, 640, 800, 16, 480, 525, 10, 25200, true, true},
    {2, 720, 858, 16, 480, 525, 9, 27027, true, true},
    {3, 720, 858, 16, 480, 525, 9, 27027, true, true},
    {4, 1280, 1650, 110, 720, 750, 5, 74250, false, false},
    {5, 1920, 2200, 88, 1080, 1125, 2, 74250, false, false},
    {6, 1440, 1716, 38, 480, 525, 4, 27027, true, true},
    {7, 1440, 1716, 38, 480, 525, 4, 27027, true, true},
    {8, 1440, 1716, 38, 240, 262, 4, 27027, true, true},
    {9, 1440, 1716, 38, 240, 262, 4, 27027, true, true},
    {10, 2880, 3432, 76, 480, 525, 4, 54054, true, true},
    {11, 2880, 3432, 76, 480, 525, 4, 54054, true, true},
    {12, 2880, 3432, 76, 240, 262, 4, 54054, true, true},
    {13, 2880, 3432, 76, 240, 262, 4, 54054, true, true},
    {14, 1440, 1716, 32, 480, 525, 9, 54054, true, true},
    {15, 1440, 1716, 32, 480, 525, 9, 54054, true, true},
    {16, 1920, 2200, 88, 1080, 1125, 4, 148500, false, false},
    {17, 720, 864, 12, 576, 625, 5, 27000, true, true},
    {18, 720, 864, 12, 576, 625, 5, 27000, true, true},
    {19, 1280, 1980, 440, 720, 750, 5, 74250, false, false},
    {20, 1920, 2640, 528, 1080, 1125, 2, 74250, false, false},
    {21, 1440, 1728, 24, 576, 625, 2, 27000, true, true},
    {22, 1440, 1728, 24, 576, 625, 2, 27000, true, true},
    {23, 1440, 1728, 24, 288, 312, 2, 27000, true, true},
    {24, 1440, 1728, 24, 288, 312, 2, 27000, true, true},
    {25, 2880, 3456, 48, 576, 625, 2, 54000, true, true},
    {26, 2880, 3456, 48, 576, 625, 2, 54000, true, true},
    {27, 2880, 3456, 48, 288, 312, 2, 54000, true, true},
    {28, 2880, 3456, 48, 288, 312, 2, 54000, true, true},
    {29, 1440, 1728, 24, 576, 625, 5, 54000, true, true},
    {30, 1440, 1728, 24, 576, 625, 5, 54000, true, true},
    {31, 1920, 2640, 528, 1080, 1125, 4, 148500, false, false},
    {32, 1920, 2750, 638, 1080, 1125, 4, 74250, false, false},
    {33, 1920, 2640, 528, 1080, 1125, 4, 74250, false, false},
    {34, 1920, 2200, 88, 1080, 1125, 4, 74250, false, false},
};

// A row decoded from its CRTC values: horizontal values in pixels (character clocks of 8), vertical in lines.
struct CeaDecoded {
    int hActive, hTotal, hFront, vActive, vTotal, vFront, clockKHz;
    bool hNegative, vNegative;
};
// Undoes the CRTC encoding, in which each register holds its count less a fixed offset: display
// ends less 1, the horizontal total less 5 characters, the vertical total less 2 lines. An HTotal
// of 202 thus decodes to 207 characters, or 1656 pixels, which is the value expected of row 4.
CeaDecoded Decode(const CBIOS_TIMING_ENTRY& t) {
    CeaDecoded d{};
    d.hActive = (t.HDisplayEnd + 1) * 8;
    d.hTotal = (t.HTotal + 5) * 8;
    // The sync start counts from the beginning of the line, so the active width is taken off to
    // leave the front porch. For row 4, character 173 is pixel 1384, and 1384 - 1280 gives 104.
    d.hFront = t.HSyncStart * 8 - d.hActive;
    d.vActive = t.VDisplayEnd + 1;
    d.vTotal = t.VTotal + 2;
    d.vFront = t.VSyncStart - d.vActive;
    // The table clock is in units of 100 Hz, so 742500 becomes 74250 kHz. The division drops any
    // remainder below 1 kHz.
    d.clockKHz = static_cast<int>(t.PixelClock / 10);
    // A set bit means a negative sync pulse, 0x40 for horizontal and 0x80 for vertical.
    d.hNegative = (t.Flags & 0x40) != 0;
    d.vNegative = (t.Flags & 0x80) != 0;
    return d;
}

// Names the decoded values that may carry an exception. The active height has no entry, so it must
// equal the published one in each row.
enum class Field { HActive, HTotal, HFront, VTotal, VFront, Clock, HPolarity, VPolarity };
// Where the rows differ from CEA-861, with the row's value: totals and sync starts rounded to whole character
// clocks; the vertical sync of the 480p rows one line late; the interlaced rows with frame counts; the 480i/576i
// rows with the 720-pixel timing of 480p/576p; the 23.98 and 29.97 Hz clocks in place of the 24 and 30 Hz ones; a
// positive vertical sync on 1440x576p; and row 33's sync three character clocks early.
struct Difference {
    int vic;
    Field field;
    // Replaces the published value outright. For the two polarity fields it is 0 for positive and
    // 1 for negative.
    int value;
};
constexpr Difference kKnownDifferences[] = {
    {2, Field::HTotal, 856},   {2, Field::VFront, 10},    {3, Field::HTotal, 856},   {3, Field::VFront, 10},
    {4, Field::HTotal, 1656},  {4, Field::HFront, 104},   {5, Field::VFront, 3},     {6, Field::HActive, 720},
    {6, Field::HTotal, 856},   {6, Field::HFront, 16},    {6, Field::VFront, 10},    {7, Field::HActive, 720},
    {7, Field::HTotal, 856},   {7, Field::HFront, 16},    {7, Field::VFront, 10},    {8, Field::HTotal, 1720},
    {8, Field::HFront, 40},    {8, Field::VFront, 5},     {9, Field::HTotal, 1720},  {9, Field::HFront, 40},
    {9, Field::VFront, 5},     {10, Field::HFront, 80},   {10, Field::VFront, 5},    {11, Field::HFront, 80},
    {11, Field::VFront, 5},    {12, Field::HFront, 80},   {13, Field::HFront, 80},   {14, Field::HTotal, 1720},
    {14, Field::VFront, 10},   {15, Field::HTotal, 1720}, {15, Field::VFront, 10},   {17, Field::HFront, 16},
    {18, Field::HFront, 16},   {19, Field::HTotal, 1984}, {21, Field::HActive, 720}, {21, Field::HTotal, 864},
    {21, Field::HFront, 16},   {21, Field::VFront, 5},    {22, Field::HActive, 720}, {22, Field::HTotal, 864},
    {22, Field::HFront, 16},   {22, Field::VFront, 5},    {23, Field::VFront, 4},    {24, Field::VFront, 4},
    {27, Field::VFront, 3},    {28, Field::VFront, 3},    {29, Field::VPolarity, 0}, {30, Field::VPolarity, 0},
    {32, Field::HTotal, 2752}, {32, Field::HFront, 640},  {32, Field::Clock, 74175}, {33, Field::HFront, 504},
    {34, Field::Clock, 74175},
};

// Looks for an exception for this format and field and falls back to the published value. The
// first match wins, so a second entry for the same pair would have no effect.
int Expected(int vic, Field field, int published) {
    for (const Difference& d : kKnownDifferences) {
        if (d.vic == vic && d.field == field) {
            return d.value;
        }
    }
    return published;
}

// Compares the decoded CRTC rows field by field, passing the published number through Expected so
// that a listed exception takes its place.
TEST_F(CeaTest, TimingRowsMatchCea861ApartFromTheKnownDifferences) {
    const CBIOS_TIMING_ENTRY* rows = CbiosCeaTimingTable();
    for (const CeaPublished& p : kCea861) {
        SCOPED_TRACE(p.vic);
        // The table has no row for code 0; code 1 is its first row.
        const CeaDecoded d = Decode(rows[p.vic - 1]);
        EXPECT_EQ(d.hActive, Expected(p.vic, Field::HActive, p.hActive));
        EXPECT_EQ(d.hTotal, Expected(p.vic, Field::HTotal, p.hTotal));
        EXPECT_EQ(d.hFront, Expected(p.vic, Field::HFront, p.hFront));
        EXPECT_EQ(d.vActive, p.vActive);
        EXPECT_EQ(d.vTotal, Expected(p.vic, Field::VTotal, p.vTotal));
        EXPECT_EQ(d.vFront, Expected(p.vic, Field::VFront, p.vFront));
        EXPECT_EQ(d.clockKHz, Expected(p.vic, Field::Clock, p.clockKHz));
        // Polarities travel through Expected as 0 or 1 and are turned back into bool here. For
        // format 29 the vertical value is published as negative (1), the exception gives 0, and
        // the decoded flag must therefore be false.
        EXPECT_EQ(d.hNegative, Expected(p.vic, Field::HPolarity, p.hNegative) != 0);
        EXPECT_EQ(d.vNegative, Expected(p.vic, Field::VPolarity, p.vNegative) != 0);
    }
}

// Checks the format table against two hand-kept sets and against the timing table, since both
// tables are indexed by the same code and must stay in step row by row.
TEST_F(CeaTest, FormatRowsNameTheirCodeSizeScanAndAspect) {
    const CBIOS_CEA_FORMAT* rows = CbiosCeaFormatTable();
    const CBIOS_TIMING_ENTRY* timings = CbiosCeaTimingTable();
    const std::set<int> interlaced = {5, 6, 7, 10, 11, 20, 21, 22, 25, 26};
    const std::set<int> wide = {3, 4, 5, 7, 9, 11, 13, 15, 16, 18, 19, 20, 22, 24, 26, 28, 30, 31, 32, 33, 34};
    for (int n = 1; n <= CBIOS_CEA_FORMAT_COUNT; ++n) {
        SCOPED_TRACE(n);
        const CBIOS_CEA_FORMAT& f = rows[n - 1];
        // The stored number has to agree with the position, because look-ups go by index and then
        // hand this number out in the record.
        EXPECT_EQ(f.Number, n);
        EXPECT_EQ(f.Interlaced, interlaced.count(n) ? 1 : 0);
        // Formats 35 and 36 are missing from the wide set, so they are held to the 4:3 value
        // although they are 1360 and 1366 pixels wide.
        EXPECT_EQ(f.Aspect, wide.count(n) ? CBIOS_CEA_ASPECT_16_9 : CBIOS_CEA_ASPECT_4_3);
        EXPECT_EQ(f.Height, timings[n - 1].Height);
        // The pixel-repeated 240p/288p rows store the doubled line in the timing row.
        const bool repeated = n == 8 || n == 9 || n == 23 || n == 24;
        // Format 8 has a picture width of 720 and a timing width of 1440, so its factor is 2.
        // Formats 6, 7, 21 and 22 keep 720 in both tables and so stay at factor 1.
        EXPECT_EQ(f.Width * (repeated ? 2 : 1), timings[n - 1].Width);
        // The published array ends at code 34 while the module's tables run on to 36; without this
        // bound the index would leave the array.
        if (n <= 34) {
            EXPECT_EQ(f.Height, kCea861[n - 1].vActive);
        }
    }
    // Index 34 is format 35 and index 35 is format 36, the two rows with no published counterpart
    // in this test.
    EXPECT_EQ(rows[34].Width, 1360);
    EXPECT_EQ(rows[35].Width, 1366);
    // Rates are stored in hundredths of a hertz, with the 1000/1001 rate first and the integer
    // rate second.
    EXPECT_EQ(rows[31].RefreshX100[0], 2397);
    EXPECT_EQ(rows[31].RefreshX100[1], 2400);
    // Zero in the second place means that the format has a single rate, here the 50 Hz of format
    // 17.
    EXPECT_EQ(rows[16].RefreshX100[1], 0);
}

// ---------------------------------------------------------------- a context with the tables

std::unique_ptr<CBIOS_CONTEXT> ContextWithTables() {
    // Builds the smallest context the CEA functions need, without creating a back-end. Everything
    // not set below is zero, so all support lists start empty. The caller owns the context and
    // must keep it alive while it uses a reference from Port.
    auto context = std::make_unique<CBIOS_CONTEXT>();
    std::memset(context.get(), 0, sizeof(CBIOS_CONTEXT));
    context->ulCeaCount = CBIOS_CEA_FORMAT_COUNT;
    context->pCeaFormatTable = CbiosCeaFormatTable();
    context->pCeaTimingTable = CbiosCeaTimingTable();
    // OldChipsDropTheInterlacedFormats expects interlaced formats to go at revision 0x10, so the
    // default is a different revision and that test sets its own.
    context->ulChipRevision = 0x20;
    // Sinks also has room for records ahead of the HDMI ports, which stay zero. Format 4 and
    // signal 1 are the starting values that the request tests expect to find again after a refused
    // call.
    for (int i = CBIOS_SINK_FIRST_HDMI_PORT; i < CBIOS_SINK_RECORDS; ++i) {
        context->Sinks[i].Format = 4;
        context->Sinks[i].Signal = 1;
    }
    return context;
}

// Ports count from 0 here while the device bits count from 1, so port 2 goes with CBIOS_DEV_HDMI3.
// The number is not range-checked.
CBIOS_HDMI_SINK& Port(CBIOS_CONTEXT* context, int port) {
    return context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port];
}

// Uses the fixture with a created back-end, so it has to set realCea itself, and does so before
// Create.
TEST_F(CbiosTest, OnlyBackEndAHoldsTheCeaTables) {
    Record().realCea = true;
    Create(BackEnd::A);
    EXPECT_EQ(ctx->ulCeaCount, ULONG(CBIOS_CEA_FORMAT_COUNT));
    // Comparing addresses shows that the context points at the shared table and not at a copy of
    // it.
    EXPECT_EQ(ctx->pCeaFormatTable, static_cast<const void*>(CbiosCeaFormatTable()));
    CBIOS_CEA_FORMAT_RECORD record{};
    // Goes through the operations table, which proves that back-end A filled this slot and that a
    // fresh HDMI1 port already has a usable format.
    EXPECT_EQ(ctx->ops.pfnGetDeviceCeaTiming(ctx.get(), CBIOS_DEV_HDMI1, &record), CBIOS_OP_OK);
    EXPECT_EQ(record.Number, 4u); // the default format
    EXPECT_EQ(record.Width, 1280);
}

TEST_F(CbiosTest, WithoutCeaTablesTheSlotsFailAndLeaveTheRecord) {
    Record().realCea = true;
    Create(BackEnd::B);
    EXPECT_EQ(ctx->pCeaFormatTable, nullptr);
    CBIOS_CEA_FORMAT_RECORD record{};
    // A marker value that no row holds as its width; finding it afterwards shows that the failing
    // calls did not write the width.
    record.Width = 0x5A5A;
    // Calls the functions directly and not through the slots, so the refusal has to come from the
    // missing tables themselves.
    EXPECT_EQ(CbiosGetCeaTiming(ctx.get(), 4, &record), CBIOS_OP_FAILED);
    EXPECT_EQ(CbiosGetDeviceCeaTiming(ctx.get(), CBIOS_DEV_HDMI1, &record), CBIOS_OP_FAILED);
    EXPECT_EQ(record.Width, 0x5A5A);
}

// Checks that a record is put together from two tables: size, scan, rates and aspect from the
// format row, the clock from the timing row with the same index.
TEST_F(CeaTest, SlotsCopyTheFormatRowAndTheTimingClock) {
    auto context = ContextWithTables();
    struct Case {
        ULONG format;
        USHORT width, height;
        UCHAR interlaced;
        USHORT rate0, rate1;
        UCHAR aspect;
        ULONG clock;
    };
    // Clocks are in units of 100 Hz, so 742500 is 74.25 MHz. Format 32 carries 741750, the clock
    // of its 23.98 Hz rate, and format 36 covers the last row of the tables.
    const Case cases[] = {
        {1, 640, 480, 0, 5994, 6000, 0, 252000},     {5, 1920, 1080, 1, 5994, 6000, 1, 742500},
        {16, 1920, 1080, 0, 5994, 6000, 1, 1485000}, {19, 1280, 720, 0, 5000, 0, 1, 742500},
        {32, 1920, 1080, 0, 2397, 2400, 1, 741750},  {36, 1366, 768, 0, 6000, 0, 0, 1095000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        CBIOS_CEA_FORMAT_RECORD r{};
        ASSERT_EQ(CbiosGetCeaTiming(context.get(), c.format, &r), CBIOS_OP_OK);
        EXPECT_EQ(r.Number, c.format);
        EXPECT_EQ(r.Width, c.width);
        EXPECT_EQ(r.Height, c.height);
        EXPECT_EQ(r.Interlaced, c.interlaced);
        EXPECT_EQ(r.RefreshX100[0], c.rate0);
        EXPECT_EQ(r.RefreshX100[1], c.rate1);
        EXPECT_EQ(r.Aspect, c.aspect);
        EXPECT_EQ(r.PixelClock, c.clock);
    }
    // Numbers outside the table and bits that are not HDMI ports: failure, the record untouched.
    for (ULONG bad : {0u, 37u, 0xFFFFu}) {
        CBIOS_CEA_FORMAT_RECORD r{};
        // The three bad numbers lie below the table, just past its last format 36, and far beyond
        // it. The marker shows whether a refused look-up still wrote to the record.
        r.Width = 0x1234;
        EXPECT_EQ(CbiosGetCeaTiming(context.get(), bad, &r), CBIOS_OP_FAILED);
        EXPECT_EQ(r.Width, 0x1234);
    }
    // The device value has to be a single HDMI bit. Zero, a CRT or DVI bit, and 0x3000 with two
    // bits set are all refused.
    for (ULONG device : {0u, ULONG(CBIOS_DEV_CRT), ULONG(CBIOS_DEV_DVI3), 0x3000u}) {
        CBIOS_CEA_FORMAT_RECORD r{};
        EXPECT_EQ(CbiosGetDeviceCeaTiming(context.get(), device, &r), CBIOS_OP_FAILED);
        EXPECT_EQ(r.Number, 0u);
    }
    Port(context.get(), 2).Format = 40; // never written by the handlers; the slot still refuses it
    CBIOS_CEA_FORMAT_RECORD r{};
    EXPECT_EQ(CbiosGetDeviceCeaTiming(context.get(), CBIOS_DEV_HDMI3, &r), CBIOS_OP_FAILED);
    // HDMI4 gets its own format while HDMI3 keeps the bad one, so success here also shows that the
    // device bit selects the right port record.
    Port(context.get(), 3).Format = 19;
    EXPECT_EQ(CbiosGetDeviceCeaTiming(context.get(), CBIOS_DEV_HDMI4, &r), CBIOS_OP_OK);
    EXPECT_EQ(r.Number, 19u);
}

// ---------------------------------------------------------------- support lists of published EDIDs

std::set<int> SupportedOf(const CBIOS_HDMI_SINK& sink) {
    // Turns the support array into a set of format codes, entry r standing for format r + 1.
    // Comparing whole sets catches formats listed by mistake as well as missing ones.
    std::set<int> out;
    for (int r = 0; r < CBIOS_CEA_FORMAT_COUNT; ++r) {
        if (sink.Support[r].Supported) {
            out.insert(r + 1);
        }
    }
    return out;
}

struct EntryExpect {
    int format;
    // Set to 1 where the short video descriptor had bit 7 set, and kept even if a detailed timing
    // later becomes the source.
    ULONG native;
    // The source is 0 for a short video descriptor, 1 for a base block timing and 2 for an
    // extension timing. The index counts detailed timings within the block that the source names,
    // from 0.
    UCHAR source, index;
};

struct CeaFixtureCase {
    const char* name;
    const uint8_t* edid;
    size_t length;
    // The result doubles as the expected HasCeaExtension flag, so the return value and the stored
    // field are held to the same number.
    ULONG result, vsdb, audio, underscan, ycc444, ycc422, nativeDtds;
    // The byte offset, counted from the start of the extension, at which the data blocks end and
    // the detailed timings begin.
    UCHAR revision, d;
    std::set<int> supported;
    // Spot checks of single entries; the supported set above already covers the complete list.
    std::vector<EntryExpect> entries;
};

// Transcribed by hand from the blocks with CEA-861 (byte-3 flags, data block collection, short video descriptors,
// detailed timings) and checked against the public decoder's text of each block.
TEST_F(CeaTest, PublishedEdidsGiveTheirSupportLists) {
    using namespace edid_fixtures;
    // The first case shows how sources rank: the television lists formats 4 and 16 by code, yet
    // their sources become 2 and 1 because a detailed timing describes each of them. The two
    // monitors without an extension show that the parser returns 0 but still enters formats from
    // the base block.
    const CeaFixtureCase cases[] = {
        // VIC 1, 16, 4 (native); extension DTD 1280x720@60 16:9 (row 4); base DTD 1920x1080@59.93 16:9 (row 16).
        {"hdmi tv",
         kEdidHdmiTv.data(),
         kEdidHdmiTv.size(),
         1,
         1,
         1,
         0,
         1,
         1,
         2,
         3,
         27,
         {1, 4, 16},
         {{1, 0, 0, 0}, {4, 1, 2, 0}, {16, 0, 1, 0}}},
        // Twelve VICs, 16 native; one native extension DTD 1920x1080@60 16:9; base DTD 1920x1080@60.
        {"hdmi monitor",
         kEdidHdmiMonitor.data(),
         kEdidHdmiMonitor.size(),
         1,
         1,
         1,
         1,
         1,
         1,
         1,
         3,
         31,
         {1, 2, 3, 4, 5, 7, 16, 18, 19, 20, 22, 31},
         {{16, 1, 1, 0}, {5, 0, 0, 0}, {22, 0, 0, 0}}},
        // Fifteen VICs and a vendor block of another OUI; the native extension DTD is 720x480@59.94 on a 16:9
        // screen (row 3); the base DTD 2560x1440 names no row.
        {"edid 1.4 monitor",
         kEdid14Monitor.data(),
         kEdid14Monitor.size(),
         1,
         0,
         1,
         0,
         1,
         1,
         1,
         3,
         34,
         {1, 2, 3, 4, 5, 14, 15, 16, 17, 18, 19, 20, 29, 30, 31},
         {{3, 0, 2, 0}, {16, 1, 0, 0}, {2, 0, 0, 0}}},
        // No extension: nothing but base DTDs, and 1920x1080@60 16:9 is row 16.
        {"dvi monitor",
         kEdidDviMonitor.data(),
         kEdidDviMonitor.size(),
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         {16},
         {{16, 0, 1, 0}}},
        // Analog monitor, 1280x1024: no row.
        {"analog monitor", kEdidAnalogMonitor.data(), kEdidAnalogMonitor.size(), 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}},
    };
    for (const CeaFixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = ContextWithTables();
        CBIOS_HDMI_SINK& sink = Port(context.get(), 0);
        // Copies as many bytes as the fixture has; whatever follows in the record stays zero from
        // the fresh context, so a base block alone is followed by an empty extension.
        std::memcpy(sink.SinkEdid, c.edid, c.length);
        EXPECT_EQ(CbiosParseCeaExtension(context.get(), &sink), c.result);
        EXPECT_EQ(sink.HasCeaExtension, c.result);
        EXPECT_EQ(sink.HasHdmiVsdb, c.vsdb);
        EXPECT_EQ(sink.BasicAudio, c.audio);
        EXPECT_EQ(sink.Underscan, c.underscan);
        EXPECT_EQ(sink.YCbCr444, c.ycc444);
        EXPECT_EQ(sink.YCbCr422, c.ycc422);
        EXPECT_EQ(sink.NativeDtdCount, c.nativeDtds);
        EXPECT_EQ(sink.ExtRevision, c.revision);
        EXPECT_EQ(sink.ExtDtdOffset, c.d);
        EXPECT_EQ(SupportedOf(sink), c.supported);
        for (const EntryExpect& e : c.entries) {
            SCOPED_TRACE(e.format);
            const CBIOS_CEA_SUPPORT& s = sink.Support[e.format - 1];
            EXPECT_EQ(s.Native, e.native);
            EXPECT_EQ(s.Source, e.source);
            EXPECT_EQ(s.DtdIndex, e.index);
        }
    }
}

// ---------------------------------------------------------------- built blocks

// An 18-byte detailed timing descriptor.
struct Dtd {
    // In units of 10 kHz as the descriptor stores it, so 14850 is 148.5 MHz. The timing tables of
    // the module count in 100 Hz units instead.
    ULONG clock10k;
    // For an interlaced timing the vertical numbers are lines of one field, so 1080i is entered as
    // 540.
    int hActive, hBlank, vActive, vBlank, hSyncOffset, hSyncWidth, vSyncOffset, vSyncWidth, hMm, vMm;
    bool interlaced;
};
// Packs the timing into the standard descriptor layout, where each size has its low bits in one
// byte and its high bits in a shared one. Values are not checked, so a size too large for its
// field would corrupt its neighbour or lose bits.
std::array<uint8_t, 18> Encode(const Dtd& t) {
    std::array<uint8_t, 18> b{};
    b[0] = t.clock10k & 0xFF;
    b[1] = (t.clock10k >> 8) & 0xFF;
    b[2] = t.hActive & 0xFF;
    b[3] = t.hBlank & 0xFF;
    // Both sizes are 12 bits wide and share this byte for their top nibbles: 1920 is 0x780 and 280
    // is 0x118, which gives 0x71.
    b[4] = static_cast<uint8_t>(((t.hActive >> 8) << 4) | (t.hBlank >> 8));
    b[5] = t.vActive & 0xFF;
    b[6] = t.vBlank & 0xFF;
    b[7] = static_cast<uint8_t>(((t.vActive >> 8) << 4) | (t.vBlank >> 8));
    b[8] = t.hSyncOffset & 0xFF;
    b[9] = t.hSyncWidth & 0xFF;
    // Holds the low four bits of each vertical sync value, so an offset of 4 and a width of 5 give
    // 0x45.
    b[10] = static_cast<uint8_t>(((t.vSyncOffset & 0xF) << 4) | (t.vSyncWidth & 0xF));
    // Collects the top two bits of all four sync values. This limits the horizontal ones to 1023
    // and the vertical ones to 63.
    b[11] = static_cast<uint8_t>(((t.hSyncOffset >> 8) << 6) | ((t.hSyncWidth >> 8) << 4) |
                                 ((t.vSyncOffset >> 4) << 2) | (t.vSyncWidth >> 4));
    b[12] = t.hMm & 0xFF;
    b[13] = t.vMm & 0xFF;
    // The image size in millimetres is split the same way. For 480 by 360 the low bytes are 0xE0
    // and 0x68, and this byte becomes 0x11.
    b[14] = static_cast<uint8_t>(((t.hMm >> 8) << 4) | (t.vMm >> 8));
    // The value 0x18 marks a digital signal with separate syncs, and bit 7 marks interlace. The
    // two border bytes before it stay zero.
    b[17] = static_cast<uint8_t>(0x18 | (t.interlaced ? 0x80 : 0));
    return b;
}
// The totals are 2200 by 1125, and 148.5 MHz divided by their product is exactly 60 Hz. The 160 by
// 90 mm image makes it 16:9.
constexpr Dtd k1080p60Wide{14850, 1920, 280, 1080, 45, 88, 44, 4, 5, 160, 90, false};
// One field is 540 + 22 = 562 lines, so 74.25 MHz over 2200 by 562 gives a field rate of about
// 60.05 Hz.
constexpr Dtd k1080i60Wide{7425, 1920, 280, 540, 22, 88, 44, 2, 5, 160, 90, true};
// Totals of 858 by 525 at 27 MHz give 59.94 Hz. The size and rate fit formats 2 and 3 alike, so
// the image size has to decide between them.
constexpr Dtd k480p60Wide{2700, 720, 138, 480, 45, 16, 62, 9, 6, 160, 90, false};

// A sink EDID: a valid header with no base detailed timing, one CEA extension block of revision 3.
struct SinkBuilder {
    std::array<uint8_t, 256> bytes{};
    SinkBuilder() {
        const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::memcpy(bytes.data(), header, 8);
        // Version 1, revision 3 of the base block.
        bytes[18] = 1;
        bytes[19] = 3;
        // The pair 01 01 marks an unused standard timing, so the eight slots announce nothing.
        for (int i = 38; i < 54; ++i) {
            bytes[i] = 0x01;
        }
        // One extension block follows the base block; its bytes start at 128.
        bytes[126] = 1;
        bytes[128] = 2;
        bytes[129] = 3;
        // An offset of 4 means that there are no data blocks yet, as they would begin right at
        // byte 4. Block also uses this byte as its append position.
        bytes[130] = 4;
    }
    SinkBuilder& Revision(uint8_t r) {
        bytes[129] = r;
        return *this;
    }
    SinkBuilder& Flags(uint8_t f) {
        // Byte 3 of the extension: the low four bits count native detailed timings, 0x10 is YCbCr
        // 4:2:2, 0x20 is YCbCr 4:4:4, 0x40 basic audio and 0x80 underscan.
        bytes[131] = f;
        return *this;
    }
    // Appends a data block and moves d behind it.
    SinkBuilder& Block(uint8_t tag, std::vector<uint8_t> payload) {
        size_t at = bytes[130];
        // The tag takes the top three bits and the length the lower five, so a payload may have at
        // most 31 bytes. Block(2, {0x90}) on a new builder writes 0x41 at byte 132 and 0x90 at
        // 133, and moves the offset from 4 to 6.
        bytes[128 + at] = static_cast<uint8_t>(tag << 5 | payload.size());
        std::copy(payload.begin(), payload.end(), bytes.begin() + 128 + at + 1);
        bytes[130] = static_cast<uint8_t>(at + 1 + payload.size());
        return *this;
    }
    // Writes at the current data block offset, so all calls of Block have to come first; a later
    // one would overwrite the timing and move the offset past its start. Byte 3 is not touched, so
    // the timing still has to be announced through Flags.
    SinkBuilder& ExtDtd(int slot, const Dtd& t) {
        auto b = Encode(t);
        std::copy(b.begin(), b.end(), bytes.begin() + 128 + bytes[130] + 18 * slot);
        return *this;
    }
    SinkBuilder& BaseDtd(int slot, const Dtd& t) {
        auto b = Encode(t);
        // The four descriptor slots of the base block start at byte 54, each 18 bytes long.
        std::copy(b.begin(), b.end(), bytes.begin() + 54 + 18 * slot);
        return *this;
    }
    // Sets the last byte so that the 128 bytes of the extension add up to 0 modulo 256, then
    // returns a copy. Any change to the extension afterwards breaks the sum. The checksum byte of
    // the base block is left as it is.
    std::array<uint8_t, 256> Sealed() {
        uint8_t sum = 0;
        for (int i = 128; i < 255; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        bytes[255] = static_cast<uint8_t>(0x100 - sum);
        return bytes;
    }
};

const CBIOS_CEA_SUPPORT& Entry(const CBIOS_HDMI_SINK& sink, int format) {
    return sink.Support[format - 1];
}

// All parses here share one sink, so each expected set also shows that the previous parse left no
// entry behind.
TEST_F(CeaTest, EdgeCasesOfTheSupportList) {
    auto context = ContextWithTables();
    CBIOS_HDMI_SINK& sink = Port(context.get(), 0);
    auto parse = [&](const std::array<uint8_t, 256>& edid) {
        std::memcpy(sink.SinkEdid, edid.data(), edid.size());
        return CbiosParseCeaExtension(context.get(), &sink);
    };

    // Codes 0, 35, 36 and 37-127 change no entry; code 16 with bit 7 is native.
    std::vector<uint8_t> svds = {0x00, 35, 36, 0x80 | 35, 0x80 | 36, 0x90};
    // Steps of 7 add the 13 codes from 37 to 121, which makes a payload of 19 bytes. The bound of
    // 31 keeps it within the five-bit length of a data block.
    for (int code = 37; code < 128 && svds.size() < 31; code += 7) {
        svds.push_back(static_cast<uint8_t>(code));
    }
    EXPECT_EQ(parse(SinkBuilder().Block(2, svds).Sealed()), 1u);
    EXPECT_EQ(SupportedOf(sink), std::set<int>{16});
    EXPECT_EQ(Entry(sink, 16).Native, 1u);
    EXPECT_EQ(Entry(sink, 16).Source, CBIOS_CEA_SOURCE_SVD);

    // A later extension DTD of 1920x1080 at 60 Hz on a 16:9 image moves the source to 2.
    parse(SinkBuilder().Flags(0x01).Block(2, {0x90}).ExtDtd(0, k1080p60Wide).Sealed());
    // The detailed timing takes over the source, but the native mark from the short video
    // descriptor survives.
    EXPECT_EQ(Entry(sink, 16).Native, 1u);
    EXPECT_EQ(Entry(sink, 16).Source, CBIOS_CEA_SOURCE_EXT_DTD);

    // 1920x540 interlaced at a 60 Hz field rate is format 5, not 16.
    parse(SinkBuilder().Flags(0x01).ExtDtd(0, k1080i60Wide).Sealed());
    EXPECT_EQ(SupportedOf(sink), std::set<int>{5});
    EXPECT_EQ(Entry(sink, 5).Source, CBIOS_CEA_SOURCE_EXT_DTD);

    // Image sizes: 160x90 mm is 16:9 (row 3); 400x300 mm and 480x360 mm are 4:3 (row 2).
    struct Image {
        int hMm, vMm, format;
    };
    // Size and rate stay the same in all three cases, so nothing but the image ratio can choose
    // the row: 160/90 is about 1.78, the other two about 1.33. The larger images also need the
    // high bits in byte 14 of the descriptor.
    for (const Image& image : {Image{160, 90, 3}, Image{400, 300, 2}, Image{480, 360, 2}}) {
        SCOPED_TRACE(image.hMm);
        Dtd t = k480p60Wide;
        t.hMm = image.hMm;
        t.vMm = image.vMm;
        parse(SinkBuilder().Flags(0x01).ExtDtd(0, t).Sealed());
        EXPECT_EQ(SupportedOf(sink), std::set<int>{image.format});
        // The base block reads the same sizes with its own bounds (1.2 to 1.4).
        parse(SinkBuilder().BaseDtd(0, t).Sealed());
        // The same image has to lead to the same format whether the timing sits in the base block
        // or in the extension; the source alone differs.
        EXPECT_EQ(SupportedOf(sink), std::set<int>{image.format});
        EXPECT_EQ(Entry(sink, image.format).Source, CBIOS_CEA_SOURCE_BASE_DTD);
    }

    // Only the DTDs byte 3 announces are read; a zero clock ends them.
    parse(SinkBuilder().Flags(0x00).ExtDtd(0, k1080p60Wide).Sealed());
    // The timing is present in the bytes, but byte 3 announces none.
    EXPECT_TRUE(SupportedOf(sink).empty());
    // Slot 0 is left all zero and the valid timing sits in slot 1. The empty slot stops the walk,
    // although two timings are announced.
    parse(SinkBuilder().Flags(0x03).ExtDtd(1, k1080p60Wide).Sealed());
    EXPECT_TRUE(SupportedOf(sink).empty());

    // Rows 35 and 36 are reached by detailed timings only.
    const Dtd panel1366{8550, 1366, 426, 768, 30, 70, 143, 3, 3, 400, 300, false};
    // The descriptor runs at 85.5 MHz while the row of format 36 has 109.5 MHz, so a match cannot
    // depend on equal pixel clocks.
    parse(SinkBuilder().Flags(0x01).ExtDtd(0, panel1366).Sealed());
    EXPECT_EQ(SupportedOf(sink), std::set<int>{36});

    // Video blocks before revision 3 are not read; the HDMI flag needs the whole OUI.
    EXPECT_EQ(parse(SinkBuilder().Revision(2).Block(2, {0x90}).Block(3, {0x03, 0x0C, 0x00, 0x10}).Sealed()), 1u);
    EXPECT_TRUE(SupportedOf(sink).empty());
    // The vendor block counts even in revision 2, where the video block beside it is ignored.
    EXPECT_EQ(sink.HasHdmiVsdb, 1u);
    // The byte after this payload is zero, which would complete the identifier 03 0C 00. The flag
    // stays clear only if the parser respects the block's length of two.
    parse(SinkBuilder().Block(3, {0x03, 0x0C}).Sealed());
    EXPECT_EQ(sink.HasHdmiVsdb, 0u);
    // Revision 0 is no CEA extension, though its fields are stored.
    EXPECT_EQ(parse(SinkBuilder().Revision(0).Flags(0x30).Sealed()), 0u);
    EXPECT_EQ(sink.YCbCr444, 1u);
}

// Follows the chain from the port's format to its support entry, and from that entry's source and
// index to the descriptor in the stored extension.
TEST_F(CeaTest, TheExtensionTimingOfThePortsFormat) {
    auto context = ContextWithTables();
    CBIOS_HDMI_SINK& sink = Port(context.get(), 1);
    // The 480p timing takes slot 0 so that format 5 ends up with index 1; with index 0 a parser
    // that ignored the index would pass unnoticed.
    const auto edid = SinkBuilder().Flags(0x02).ExtDtd(0, k480p60Wide).ExtDtd(1, k1080i60Wide).Sealed();
    std::memcpy(sink.SinkEdid, edid.data(), edid.size());
    CbiosParseCeaExtension(context.get(), &sink);
    ASSERT_EQ(Entry(sink, 5).Source, CBIOS_CEA_SOURCE_EXT_DTD);
    ASSERT_EQ(Entry(sink, 5).DtdIndex, 1);
    // The parse does not choose the port's format, so the test sets it before asking for the
    // timing.
    sink.Format = 5;
    EDID_DETAILED_TIMING t{};
    CbiosParseExtensionTiming(context.get(), &t, 1);
    EXPECT_EQ(t.Valid, 1u);
    EXPECT_EQ(t.HActive, 1920);
    // The descriptor holds 540 lines per field, and the parsed timing reports the full frame.
    EXPECT_EQ(t.VActive, 1080);
    EXPECT_EQ(t.Interlaced, 1);
    // This clock keeps the descriptor's 10 kHz units, unlike the clocks of the timing table.
    EXPECT_EQ(t.PixelClock, 7425u);
    // A format listed by a short video descriptor, a format out of range, or an index past the block: nothing.
    for (USHORT format : {USHORT(16), USHORT(0), USHORT(40)}) {
        sink.Format = format;
        // The structure still holds the valid timing of the call before the loop, so Valid has to
        // be cleared actively for the first format to pass.
        CbiosParseExtensionTiming(context.get(), &t, 1);
        EXPECT_EQ(t.Valid, 0u);
    }
    sink.Format = 5;
    // With the data blocks ending at 4, descriptor 7 would start at 4 + 7 * 18 = 130, outside the
    // 128-byte extension.
    sink.Support[4].DtdIndex = 7;
    CbiosParseExtensionTiming(context.get(), &t, 1);
    EXPECT_EQ(t.Valid, 0u);
}

TEST_F(CeaTest, AnUnusableExtensionLeavesNoFieldOfTheEarlierSink) {
    auto context = ContextWithTables();
    CBIOS_HDMI_SINK& sink = Port(context.get(), 0);
    auto parse = [&](const std::array<uint8_t, 256>& edid) {
        std::memcpy(sink.SinkEdid, edid.data(), edid.size());
        return CbiosParseCeaExtension(context.get(), &sink);
    };
    // Sets all four capability bits, one native timing, the HDMI identifier and format 16, so that
    // each field checked below has something to lose.
    const auto good = SinkBuilder().Flags(0xF1).Block(3, {0x03, 0x0C, 0x00}).Block(2, {0x90}).Sealed();
    auto badSum = good;
    // Flips one bit without sealing again, which leaves the checksum wrong.
    badSum[200] ^= 0x01;
    auto notCea = good;
    notCea[128] = 0x10;
    // Changing the tag from 0x02 to 0x10 added 0x0E to the sum, so the same amount comes off the
    // checksum. The block then fails for its tag and not for its sum.
    notCea[255] = static_cast<uint8_t>(notCea[255] - 0x0E);
    auto noExtension = good;
    // The extension count lies in the base block, so the extension's own checksum still holds.
    noExtension[126] = 0;
    auto moreExtensions = good;
    // Further extensions may be announced without harm to the first one, which is still read.
    moreExtensions[126] = 3;
    struct Case {
        const char* name;
        const std::array<uint8_t, 256>* edid;
        bool used;
    };
    for (const Case& c : {Case{"bad checksum", &badSum, false}, Case{"tag not 2", &notCea, false},
                          Case{"no extension", &noExtension, false}, Case{"three extensions", &moreExtensions, true}}) {
        SCOPED_TRACE(c.name);
        // Parsing the good block first fills the fields again, so the following checks compare
        // against real leftovers from an earlier sink and not against zeros.
        ASSERT_EQ(parse(good), 1u);
        ASSERT_EQ(sink.Underscan, 1u);
        EXPECT_EQ(parse(*c.edid), c.used ? 1u : 0u);
        EXPECT_EQ(sink.Underscan, c.used ? 1u : 0u);
        EXPECT_EQ(sink.BasicAudio, c.used ? 1u : 0u);
        EXPECT_EQ(sink.HasHdmiVsdb, c.used ? 1u : 0u);
        EXPECT_EQ(sink.NativeDtdCount, c.used ? 1u : 0u);
        EXPECT_EQ(sink.ExtRevision, c.used ? 3 : 0);
        EXPECT_EQ(SupportedOf(sink), c.used ? std::set<int>{16} : std::set<int>{});
    }
}

// Malformed extensions: each parse stays inside the record, and writes nothing but the sink's own fields.
TEST_F(CeaTest, MalformedBlocksStayInsideTheirRecord) {
    struct Case {
        const char* name;
        std::array<uint8_t, 256> edid;
        ULONG result;
        std::set<int> supported;
        ULONG vsdb;
    };
    // The builder ends with an offset of 7, after one header and two codes, and the requested
    // value then overwrites it. The result still has a stale checksum, so it goes through seal.
    auto withD = [](int d, uint8_t flags) {
        auto b = SinkBuilder().Flags(flags).Block(2, {0x90, 0x84}).bytes;
        b[130] = static_cast<uint8_t>(d);
        return b;
    };
    // Repeats the checksum step of Sealed for arrays that were patched after leaving the builder.
    // Without it the cases would be refused for their sum before the damaged field was reached.
    auto seal = [](std::array<uint8_t, 256> b) {
        uint8_t sum = 0;
        for (int i = 128; i < 255; ++i) {
            sum = static_cast<uint8_t>(sum + b[i]);
        }
        b[255] = static_cast<uint8_t>(0x100 - sum);
        return b;
    };
    std::array<uint8_t, 256> allZero{};
    std::array<uint8_t, 256> allOnes{};
    allOnes.fill(0xFF);
    auto edid20 = SinkBuilder().Block(2, {0x90}).bytes;
    edid20[0] = 0x20; // an EDID 2.0 block has no 1.x header
    auto pastD = SinkBuilder().Block(2, {0x90}).bytes;
    // The first payload byte still names format 16, yet the expected list is empty: a block that
    // runs past the offset is dropped whole and not cut short.
    pastD[132] = 2 << 5 | 20; // a video block claiming 20 bytes, d = 6
    // Uses the longest payload a block can have. Its 31 equal codes fall on one entry, so the list
    // is just format 4.
    auto payload31 = SinkBuilder().Block(2, std::vector<uint8_t>(31, 0x84)).bytes;
    auto shortVsdb = SinkBuilder().Block(3, {0x03, 0x0C}).bytes;
    auto fifteenDtds = SinkBuilder().Flags(0x0F).bytes;
    // Six descriptors end at 4 + 6 * 18 = 112. A seventh would reach 130 and run over the checksum
    // at 127, so the announced count of 15 cannot be followed to its end.
    for (int i = 0; i < 6; ++i) { // as many as fit before the checksum byte
        auto b = Encode(k1080p60Wide);
        std::copy(b.begin(), b.end(), fifteenDtds.begin() + 128 + 4 + 18 * i);
    }
    auto countFF = SinkBuilder().Block(2, {0x90}).bytes;
    countFF[126] = 0xFF;
    auto zeroTotals = SinkBuilder().Flags(0x01).bytes;
    // A clock other than zero does not end the walk, so the parser goes on to a timing whose
    // totals are zero and has to work out no refresh rate from them.
    zeroTotals[128 + 4] = 0x01; // clock 1, every size 0
    auto standardPairs = SinkBuilder().Sealed();
    // These bytes belong to the base block, so changing them after Sealed leaves the extension's
    // checksum intact.
    standardPairs[38] = 0x00;
    standardPairs[39] = 0x00;

    // The offset cases differ by side: below 4 there is no room for data blocks and nothing is
    // listed, while at 127 and 255 the two codes are still found and no detailed timing fits. The
    // EDID 2.0 case shows that a wrong base header does not keep a valid extension from being
    // read.
    const Case cases[] = {
        {"d = 0", seal(withD(0, 0x0F)), 1, {}, 0},
        {"d = 1", seal(withD(1, 0x0F)), 1, {}, 0},
        {"d = 3", seal(withD(3, 0x0F)), 1, {}, 0},
        {"d = 127", seal(withD(127, 0x0F)), 1, {4, 16}, 0},
        {"d = 255", seal(withD(255, 0x0F)), 1, {4, 16}, 0},
        {"block past d", seal(pastD), 1, {}, 0},
        {"payload of 31 at the end", seal(payload31), 1, {4}, 0},
        {"short vendor block", seal(shortVsdb), 1, {}, 0},
        {"byte 3 claims 15 DTDs", seal(fifteenDtds), 1, {16}, 0},
        {"extension count 0xFF", seal(countFF), 1, {16}, 0},
        {"zero totals", seal(zeroTotals), 1, {}, 0},
        {"all zero", allZero, 0, {}, 0},
        {"all 0xFF", allOnes, 0, {}, 0},
        {"EDID 2.0", seal(edid20), 1, {16}, 0},
        {"standard pair 00 00", standardPairs, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = ContextWithTables();
        // The sink in a buffer of exactly its size, the neighbouring records filled to spot stray writes.
        auto sink = std::make_unique<CBIOS_HDMI_SINK>();
        // Fills the record with a nonzero pattern, so entries the parser fails to clear would show
        // up as supported in the comparison below.
        std::memset(sink.get(), 0xA5, sizeof(CBIOS_HDMI_SINK));
        std::memcpy(sink->SinkEdid, c.edid.data(), c.edid.size());
        const CBIOS_HDMI_SINK before = *sink;
        // The sink under test is not part of the context, so a full byte copy can be compared
        // afterwards: the parse may read the tables through the context but must not change a byte
        // of it.
        const std::vector<uint8_t> contextBefore(reinterpret_cast<uint8_t*>(context.get()),
                                                 reinterpret_cast<uint8_t*>(context.get()) + sizeof(CBIOS_CONTEXT));
        EXPECT_EQ(CbiosParseCeaExtension(context.get(), sink.get()), c.result);
        EXPECT_EQ(SupportedOf(*sink), c.supported);
        EXPECT_EQ(sink->HasHdmiVsdb, c.vsdb);
        EXPECT_EQ(std::memcmp(sink->SinkEdid, before.SinkEdid, sizeof before.SinkEdid), 0);
        // Mode index, format and signal are not results of the parse, so they must still hold the
        // fill pattern.
        EXPECT_EQ(sink->NativeModeIndex, before.NativeModeIndex);
        EXPECT_EQ(sink->Format, before.Format);
        EXPECT_EQ(sink->Signal, before.Signal);
        EXPECT_EQ(std::memcmp(context.get(), contextBefore.data(), sizeof(CBIOS_CONTEXT)), 0);
    }
}

// ---------------------------------------------------------------- interlace, nearest format, aspect swap

std::set<int> ListAll(CBIOS_HDMI_SINK& sink) {
    // Marks all entries as supported, so that whatever is missing afterwards was removed by the
    // function under test.
    for (CBIOS_CEA_SUPPORT& s : sink.Support) {
        s.Supported = 1;
    }
    return SupportedOf(sink);
}

TEST_F(CeaTest, OldChipsDropTheInterlacedFormats) {
    // The two revisions lie on either side of the limit: 0x10 loses the interlaced formats and
    // 0x11 keeps them.
    for (ULONG revision : {0x10u, 0x11u}) {
        SCOPED_TRACE(revision);
        auto context = ContextWithTables();
        context->ulChipRevision = revision;
        ListAll(Port(context.get(), 1));
        CbiosDropInterlacedFormats(context.get(), 1);
        std::set<int> expected;
        for (int n = 1; n <= CBIOS_CEA_FORMAT_COUNT; ++n) {
            expected.insert(n);
        }
        if (revision == 0x10) {
            for (int n : {5, 6, 7, 10, 11, 20, 21, 22, 25, 26}) {
                expected.erase(n);
            }
        }
        EXPECT_EQ(SupportedOf(Port(context.get(), 1)), expected);
        CbiosDropInterlacedFormats(context.get(), 4); // no such port: nothing happens
    }
}

TEST_F(CeaTest, NearestFormatSearch) {
    struct Case {
        const char* name;
        std::set<int> supported;
        USHORT current;
        ULONG width, height, expected;
    };
    // A candidate has to be nearer in both dimensions, and format 1 is the answer when none is.
    // For 1500x850, format 4 is off by 220 and 130, format 16 by 420 and 230, so 4 wins. For
    // 1600x900 both are off by 320 and 180, and the tie goes to format 16, which shares the port's
    // rates. For 1280x480, format 4 matches the width but loses on height, so 1 stays.
    const Case cases[] = {
        {"everything farther than format 1", {16, 31}, 4, 300, 200, 1},
        {"nothing listed", {}, 4, 1920, 1080, 1},
        {"exact 1080p on the 60 Hz port", {16, 31}, 4, 1920, 1080, 16},
        {"720p tie goes to the port's rates", {4, 19}, 19, 1280, 720, 19},
        {"720p tie stays on the first row", {4, 19}, 4, 1280, 720, 4},
        {"an interlaced tie never wins", {16, 20}, 20, 1920, 1080, 16},
        {"one dimension nearer is not enough", {4}, 4, 1280, 480, 1},
        {"nearest of two", {4, 16}, 4, 1500, 850, 4},
        {"equally far from both goes to the later row of the port's rates", {4, 16}, 4, 1600, 900, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = ContextWithTables();
        CBIOS_HDMI_SINK& sink = Port(context.get(), 0);
        for (int n : c.supported) {
            sink.Support[n - 1].Supported = 1;
        }
        // The port's current format supplies the refresh rates that settle ties, so the same list
        // and size can give 4 or 19.
        sink.Format = c.current;
        ULONG out = 0;
        EXPECT_EQ(CbiosFindNearestCeaFormat(context.get(), c.width, c.height, &sink, &out), 1u);
        EXPECT_EQ(out, c.expected);
        // The slot of the back-end hands an HDMI port's size to the same search.
        ULONG slot = 0;
        // HDMI1 is port 0, so this call reaches the sink filled above and has to agree with the
        // direct search.
        EXPECT_EQ(CbiosFindDeviceTiming(context.get(), c.width, c.height, CBIOS_DEV_HDMI1, &slot), CBIOS_OP_OK);
        EXPECT_EQ(slot, c.expected);
    }
}

TEST_F(CeaTest, AspectSwapTakesTheDescribedPartner) {
    struct Case {
        const char* name;
        USHORT format, partner;
        UCHAR ownSource, partnerSource;
        USHORT programmed;
    };
    // A swap needs three things: the format has a partner of the other aspect, its own entry comes
    // from a short video descriptor, and the partner has a detailed timing in either block. The
    // last three rows each leave out one of them. Formats 16 and 31 are both 16:9 and differ in
    // rate, so they are no pair.
    const Case cases[] = {
        {"4:3 listed, 16:9 described", 2, 3, CBIOS_CEA_SOURCE_SVD, CBIOS_CEA_SOURCE_EXT_DTD, 3},
        {"16:9 listed, 4:3 described in the base", 18, 17, CBIOS_CEA_SOURCE_SVD, CBIOS_CEA_SOURCE_BASE_DTD, 17},
        {"own timing described", 2, 3, CBIOS_CEA_SOURCE_BASE_DTD, CBIOS_CEA_SOURCE_EXT_DTD, 2},
        {"partner only listed", 6, 7, CBIOS_CEA_SOURCE_SVD, CBIOS_CEA_SOURCE_SVD, 6},
        {"no pair", 16, 31, CBIOS_CEA_SOURCE_SVD, CBIOS_CEA_SOURCE_EXT_DTD, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = ContextWithTables();
        CBIOS_HDMI_SINK& sink = Port(context.get(), 2);
        sink.Format = c.format;
        sink.Support[c.format - 1] = {0, 1, c.ownSource, 0};
        sink.Support[c.partner - 1] = {0, 1, c.partnerSource, 0};
        // The return value is the format from before the swap, even when the port's record
        // changes: the first case returns 2 and stores 3.
        EXPECT_EQ(CbiosSwapToDescribedAspect(context.get(), 2), c.format);
        EXPECT_EQ(sink.Format, c.programmed);
    }
}

// ---------------------------------------------------------------- OEM functions 0x4FA0 to 0x4FA3

CBIOS_REG_PACKET Packet(ULONG device, ULONG ebx = 0, ULONG ecx = 0, ULONG edx = 0) {
    // Builds the register packet for the OEM functions, with the device bit in Esi. Handlers
    // called directly are chosen by the test and not by Eax; tests that go through the dispatcher
    // overwrite Eax with the function they want.
    CBIOS_REG_PACKET p{};
    p.Eax = 0x4FA0;
    p.Ebx = ebx;
    p.Ecx = ecx;
    p.Edx = edx;
    p.Esi = device;
    return p;
}

// Edx is a cursor in both directions: 0 starts the walk, the returned value goes into the next
// call, and a returned 0 ends it.
TEST_F(CeaTest, EnumerationWalksTheSupportList) {
    auto context = ContextWithTables();
    CBIOS_HDMI_SINK& sink = Port(context.get(), 1);
    for (int n : {1, 4, 16, 35}) {
        sink.Support[n - 1].Supported = 1;
    }
    std::vector<ULONG> listed;
    ULONG cursor = 0;
    // The bound of 40 is above the 36 possible formats, so it matters only if the cursor never
    // returns to 0.
    for (int guard = 0; guard < 40; ++guard) {
        CBIOS_REG_PACKET p = Packet(CBIOS_DEV_HDMI2, 0, 0, cursor);
        CbiosEnumHdmiFormats(context.get(), &p);
        ASSERT_EQ(p.Eax, CBIOS_EAX_DONE);
        // Each packet starts with Ecx 0, so a call that found nothing would add a 0 and fail the
        // comparison. The call that reports 35 therefore has to return cursor 0 itself.
        listed.push_back(p.Ecx);
        cursor = p.Edx;
        if (cursor == 0) {
            break;
        }
    }
    EXPECT_EQ(listed, (std::vector<ULONG>{1, 4, 16, 35}));

    // DX = 35 with format 36 unsupported: CX unchanged, DX = 0; DX = 36 is past the table.
    CBIOS_REG_PACKET last = Packet(CBIOS_DEV_HDMI2, 0, 0x77, 35);
    CbiosEnumHdmiFormats(context.get(), &last);
    EXPECT_EQ(last.Eax, CBIOS_EAX_DONE);
    // The marker in Ecx shows that a call which finds nothing more still succeeds without
    // inventing a format.
    EXPECT_EQ(last.Ecx, 0x77u);
    EXPECT_EQ(last.Edx, 0u);
    CBIOS_REG_PACKET past = Packet(CBIOS_DEV_HDMI2, 0, 0x77, 36);
    CbiosEnumHdmiFormats(context.get(), &past);
    EXPECT_EQ(past.Eax, CBIOS_EAX_FAILED);
    CBIOS_REG_PACKET notPort = Packet(CBIOS_DEV_CRT, 0, 0, 0);
    CbiosEnumHdmiFormats(context.get(), &notPort);
    EXPECT_EQ(notPort.Eax, CBIOS_EAX_FAILED);
}

TEST_F(CeaTest, FormatSignalAndCapsRequests) {
    struct Case {
        const char* name;
        // A handler pointer lets one table drive all set, get and capability requests with the
        // same checks on registers and port record.
        void (*handler)(CBIOS_CONTEXT*, CBIOS_REG_PACKET*);
        ULONG device, ecx;
        ULONG eax, outEcx;
        USHORT format, signal; // the port record afterwards
    };
    // Refused requests leave Ecx and the port record as they were, so their rows expect the input
    // value again along with format 4 and signal 1. The capabilities row adds up to 7: the base
    // bit 1, plus 2 and 4 for the two colour formats.
    const Case cases[] = {
        {"set format 16", CbiosSetHdmiFormat, CBIOS_DEV_HDMI3, 16, CBIOS_EAX_DONE, 16, 16, 1},
        {"set format 36", CbiosSetHdmiFormat, CBIOS_DEV_HDMI3, 36, CBIOS_EAX_DONE, 36, 36, 1},
        {"set format 0", CbiosSetHdmiFormat, CBIOS_DEV_HDMI3, 0, CBIOS_EAX_FAILED, 0, 4, 1},
        {"set format 37", CbiosSetHdmiFormat, CBIOS_DEV_HDMI3, 37, CBIOS_EAX_FAILED, 37, 4, 1},
        {"set format on a DVI bit", CbiosSetHdmiFormat, CBIOS_DEV_DVI, 16, CBIOS_EAX_FAILED, 16, 4, 1},
        {"get format", CbiosGetHdmiFormat, CBIOS_DEV_HDMI3, 0, CBIOS_EAX_DONE, 4, 4, 1},
        {"get format on two bits", CbiosGetHdmiFormat, 0x3000, 0, CBIOS_EAX_FAILED, 0, 4, 1},
        {"set signal 2", CbiosSetHdmiSignal, CBIOS_DEV_HDMI3, 2, CBIOS_EAX_DONE, 2, 4, 2},
        {"get signal", CbiosGetHdmiSignal, CBIOS_DEV_HDMI3, 0, CBIOS_EAX_DONE, 1, 4, 1},
        {"set signal on no port", CbiosSetHdmiSignal, 0, 2, CBIOS_EAX_FAILED, 2, 4, 1},
        {"caps", CbiosGetHdmiSignalCaps, CBIOS_DEV_HDMI3, 0, CBIOS_EAX_DONE, 1 | 2 | 4, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = ContextWithTables();
        CBIOS_HDMI_SINK& sink = Port(context.get(), 2);
        // Byte 3 of the extension is written straight into the record and no parse follows, so the
        // capabilities must come from the stored bytes and not from the parsed flags.
        sink.SinkEdid[131] = 0x30; // YCbCr 4:4:4 and 4:2:2 in the stored extension
        CBIOS_REG_PACKET p = Packet(c.device, 0, c.ecx);
        c.handler(context.get(), &p);
        EXPECT_EQ(p.Eax, c.eax);
        EXPECT_EQ(p.Ecx, c.outEcx);
        EXPECT_EQ(sink.Format, c.format);
        EXPECT_EQ(sink.Signal, c.signal);
    }
    // The caps bits come from the stored bytes one by one.
    auto context = ContextWithTables();
    for (UCHAR flags : {0x00, 0x10, 0x20}) {
        Port(context.get(), 0).SinkEdid[131] = flags;
        CBIOS_REG_PACKET p = Packet(CBIOS_DEV_HDMI1);
        CbiosGetHdmiSignalCaps(context.get(), &p);
        // Bit 0 is set whatever the extension says; 0x10 adds 2 and 0x20 adds 4, so a flag byte of
        // 0x20 gives 5.
        EXPECT_EQ(p.Ecx, 1u | (flags & 0x10 ? 2u : 0u) | (flags & 0x20 ? 4u : 0u));
    }
}

TEST_F(CbiosTest, TheDispatcherRoutesTheHdmiFunctionsOfBackEndA) {
    Record().realCea = true;
    Create(BackEnd::A);
    // An Ebx of 0 makes function 0x4FA1 store the format from Ecx; the later packet passes 1 to
    // read it back.
    CBIOS_REG_PACKET set = Packet(CBIOS_DEV_HDMI1, 0, 19);
    set.Eax = 0x4FA1;
    ASSERT_EQ(CbiosInt10(ctx.get(), &set), 0u);
    EXPECT_EQ(set.Eax, CBIOS_EAX_DONE);
    CBIOS_REG_PACKET get = Packet(CBIOS_DEV_HDMI1, 1, 0);
    get.Eax = 0x4FA1;
    ASSERT_EQ(CbiosInt10(ctx.get(), &get), 0u);
    // The second packet started with Ecx 0, so 19 can only have come from the port record.
    EXPECT_EQ(get.Ecx, 19u);
    CBIOS_CEA_FORMAT_RECORD record{};
    EXPECT_EQ(ctx->ops.pfnGetDeviceCeaTiming(ctx.get(), CBIOS_DEV_HDMI1, &record), CBIOS_OP_OK);
    // Ties the two paths together: a format set through the dispatcher is the one the timing slot
    // then describes, here the 50 Hz format 19.
    EXPECT_EQ(record.RefreshX100[0], 5000);
}

} // namespace
} // namespace cbios_test::cbios_cea_test

namespace cbios_cea_test {

namespace {

// The published CEA-861 video formats 1 to 34: picture width, line width (1440 or 2880 where pixels repeat),
// frame lines, scan, field rates x 100, picture aspect, line total of the line width, frame total, pixel clock of
// the integer-rate variant in kHz.
struct PublishedFormat {
    // Picture and line width differ where pixels are repeated: format 6 shows 720 pixels on a line
    // of 1440.
    USHORT vic, pictureWidth, lineWidth, height;
    UCHAR interlaced;
    USHORT rate1, rate2;
    UCHAR aspect;
    ULONG hTotal, vTotal, clockKhz;
};
constexpr UCHAR k43 = CBIOS_CEA_ASPECT_4_3, k169 = CBIOS_CEA_ASPECT_16_9;
constexpr PublishedFormat kPublishedCea[] = {
    {1, 640, 640, 480, 0, 5994, 6000, k43, 800, 525, 25200},
    {2, 720, 720, 480, 0, 5994, 6000, k43, 858, 525, 27027},
    {3, 720, 720, 480, 0, 5994, 6000, k169, 858, 525, 27027},
    {4, 1280, 1280, 720, 0, 5994, 6000, k169, 1650, 750, 74250},
    {5, 1920, 1920, 1080, 1, 5994, 6000, k169, 2200, 1125, 74250},
    {6, 720, 1440, 480, 1, 5994, 6000, k43, 1716, 525, 27027},
    {7, 720, 1440, 480, 1, 5994, 6000, k169, 1716, 525, 27027},
    {8, 720, 1440, 240, 0, 5994, 6000, k43, 1716, 262, 27027},
    {9, 720, 1440, 240, 0, 5994, 6000, k169, 1716, 262, 27027},
    {10, 2880, 2880, 480, 1, 5994, 6000, k43, 3432, 525, 54054},
    {11, 2880, 2880, 480, 1, 5994, 6000, k169, 3432, 525, 54054},
    {12, 2880, 2880, 240, 0, 5994, 6000, k43, 3432, 262, 54054},
    {13, 2880, 2880, 240, 0, 5994, 6000, k169, 3432, 262, 54054},
    {14, 1440, 1440, 480, 0, 5994, 6000, k43, 1716, 525, 54054},
    {15, 1440, 1440, 480, 0, 5994, 6000, k169, 1716, 525, 54054},
    {16, 1920, 1920, 1080, 0, 5994, 6000, k169, 2200, 1125, 148500},
    {17, 720, 720, 576, 0, 5000, 0, k43, 864, 625, 27000},
    {18, 720, 720, 576, 0, 5000, 0, k169, 864, 625, 27000},
    {19, 1280, 1280, 720, 0, 5000, 0, k169, 1980, 750, 74250},
    {20, 1920, 1920, 1080, 1, 5000, 0, k169, 2640, 1125, 74250},
    {21, 720, 1440, 576, 1, 5000, 0, k43, 1728, 625, 27000},
    {22, 720, 1440, 576, 1, 5000, 0, k169, 1728, 625, 27000},
    {23, 720, 1440, 288, 0, 5000, 0, k43, 1728, 312, 27000},
    {24, 720, 1440, 288, 0, 5000, 0, k169, 1728, 312, 27000},
    {25, 2880, 2880, 576, 1, 5000, 0, k43, 3456, 625, 54000},
    {26, 2880, 2880, 576, 1, 5000, 0, k169, 3456, 625, 54000},
    {27, 2880, 2880, 288, 0, 5000, 0, k43, 3456, 312, 54000},
    {28, 2880, 2880, 288, 0, 5000, 0, k169, 3456, 312, 54000},
    {29, 1440, 1440, 576, 0, 5000, 0, k43, 1728, 625, 54000},
    {30, 1440, 1440, 576, 0, 5000, 0, k169, 1728, 625, 54000},
    {31, 1920, 1920, 1080, 0, 5000, 0, k169, 2640, 1125, 148500},
    {32, 1920, 1920, 1080, 0, 2397, 2400, k169, 2750, 1125, 74250},
    {33, 1920, 1920, 1080, 0, 2500, 0, k169, 2640, 1125, 74250},
    {34, 1920, 1920, 1080, 0, 2997, 3000, k169, 2200, 1125, 74250},
};

// Every CEA format the emulated BIOS programs, its format row and its CRTC timing row, against the published
// timing: sizes, scan, rates, aspect, line and frame totals (horizontal values within one character clock of 8
// pixels, the unit the CRTC counts in) and the pixel clock of the integer or the 1000/1001 rate.
TEST(CeaPublishedTimings, EveryFormatMatchesCea861) {
    // Works without an exception list: it allows a tolerance on the line total and two possible
    // clocks, where the test against kCea861 demands exact values.
    const CBIOS_CEA_FORMAT* formats = CbiosCeaFormatTable();
    const CBIOS_TIMING_ENTRY* timings = CbiosCeaTimingTable();
    for (const PublishedFormat& p : kPublishedCea) {
        SCOPED_TRACE("format " + std::to_string(p.vic));
        const CBIOS_CEA_FORMAT& f = formats[p.vic - 1];
        EXPECT_EQ(f.Number, p.vic);
        EXPECT_EQ(std::make_tuple(f.Width, f.Height, f.Interlaced, f.RefreshX100[0], f.RefreshX100[1], f.Aspect),
                  std::make_tuple(p.pictureWidth, p.height, p.interlaced, p.rate1, p.rate2, p.aspect));
        const CBIOS_TIMING_ENTRY& t = timings[p.vic - 1];
        // Stops the test on an unexpected width, because the scale below divides by it and the
        // later checks would mean nothing.
        ASSERT_TRUE(t.Width == p.lineWidth || t.Width == p.pictureWidth) << t.Width;
        // Format 6 has a timing width of 720 on a line of 1440 and gets scale 2; format 8 stores
        // 1440 and gets 1.
        const ULONG scale = p.lineWidth / t.Width; // a row that counts picture pixels of a repeated line
        EXPECT_EQ((t.HDisplayEnd + 1u) * 8 * scale, p.lineWidth);
        const ULONG total = (t.HTotal + 5u) * 8 * scale;
        // The difference is always taken from the larger value, because these are unsigned numbers
        // and would wrap below zero. Format 6 gives 856 * 2 = 1712 against 1716, within its limit
        // of 16; format 4 gives 1656 against 1650, within 8.
        EXPECT_LE(total > p.hTotal ? total - p.hTotal : p.hTotal - total, 8 * scale) << total;
        EXPECT_EQ(t.VDisplayEnd + 1u, p.height);
        EXPECT_EQ(t.VTotal + 2u, p.vTotal);
        const ULONG clockKhz = t.PixelClock / 10; // 100 Hz units
        // The clock of the 1000/1001 rate, cut to whole kHz: 74250 becomes 74175, which is what
        // format 32 holds.
        const ULONG slower = static_cast<ULONG>(p.clockKhz * 1000.0 / 1001.0);
        // Accepts the integer-rate clock exactly or the slower one within 1 kHz, as the table
        // value and this quotient may be rounded differently.
        EXPECT_TRUE(clockKhz == p.clockKhz || (clockKhz + 1 >= slower && clockKhz <= slower + 1)) << clockKhz;
    }
}

} // namespace

} // namespace cbios_cea_test
