// CRTC timing and fetch count, the scan-line functions of 0x4F06, the display offset and the default palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_tables.h"
#include "miniport/cbios/cbios_timing.h"

namespace cbios_test {
namespace {

using plat::adapter::File;

struct TimingClockCall {
    // Frequency arrives in units of 100 Hz, 100 times a row's PixelClock. The id is 1 for the
    // first controller and 2 for the second.
    ULONG frequency, id;
    UCHAR selector;
};
// Global because the clock hook is a plain function pointer and cannot capture the fixture. It
// outlives a test, so SetUp empties it.
std::vector<TimingClockCall> g_clockCalls;
// Stands in for the back-end's clock routine: it notes the arguments, touches no register and
// returns 1.
ULONG RecordingSetClock(CBIOS_CONTEXT*, ULONG frequency, ULONG id, UCHAR selector) {
    g_clockCalls.push_back({frequency, id, selector});
    return 1;
}

// The twelve values read back from a display controller's CRTC registers.
CBIOS_TIMING_ENTRY ReadBack(const plat::adapter::RegisterModel& m, File f) {
    // Reads from the register file given by the caller, so the same decoding serves both
    // controllers.
    auto cr = [&](uint8_t i) { return static_cast<int>(m.Get(f, i)); };
    auto bit = [&](uint8_t i, int b) { return (cr(i) >> b) & 1; };
    CBIOS_TIMING_ENTRY t{};
    // Horizontal values are 9 bits wide, with bit 8 kept in CR5D. A total of 2160 pixels is stored
    // as 270 - 5 = 265 = 0x109: CR00 holds 0x09 and CR5D bit 0 is set.
    t.HTotal = static_cast<USHORT>(cr(0x00) | bit(0x5D, 0) << 8);
    t.HDisplayEnd = static_cast<USHORT>(cr(0x01) | bit(0x5D, 1) << 8);
    t.HBlankStart = static_cast<USHORT>(cr(0x02) | bit(0x5D, 2) << 8);
    // Six bits in two places. The VGA mode's 34 = 0x22 puts 2 in the low bits of CR03 and sets bit
    // 7 of CR05, a register it shares with the sync end.
    t.HBlankEnd = static_cast<USHORT>((cr(0x03) & 0x1F) | bit(0x05, 7) << 5);
    t.HSyncStart = static_cast<USHORT>(cr(0x04) | bit(0x5D, 4) << 8);
    t.HSyncEnd = static_cast<USHORT>(cr(0x05) & 0x1F);
    // Vertical values have 11 bits: the low eight in their own register, bits 8 and 9 in the
    // overflow registers CR07 and CR09, bit 10 in CR5E. A total of 523 = 0x20B leaves 0x0B in CR06
    // and sets CR07 bit 5.
    t.VTotal = static_cast<USHORT>(cr(0x06) | bit(0x07, 0) << 8 | bit(0x07, 5) << 9 | bit(0x5E, 0) << 10);
    t.VDisplayEnd = static_cast<USHORT>(cr(0x12) | bit(0x07, 1) << 8 | bit(0x07, 6) << 9 | bit(0x5E, 1) << 10);
    t.VBlankStart = static_cast<USHORT>(cr(0x15) | bit(0x07, 3) << 8 | bit(0x09, 5) << 9 | bit(0x5E, 2) << 10);
    t.VBlankEnd = static_cast<USHORT>(cr(0x16));
    t.VSyncStart = static_cast<USHORT>(cr(0x10) | bit(0x07, 2) << 8 | bit(0x07, 7) << 9 | bit(0x5E, 4) << 10);
    // The upper bits of CR11 are not part of the sync end and must be masked off.
    t.VSyncEnd = static_cast<USHORT>(cr(0x11) & 0x0F);
    return t;
}

// Cuts each field to the width its registers can hold. Applied to both sides of a comparison, it
// ignores row bits that the hardware has no place for.
std::vector<int> Values(const CBIOS_TIMING_ENTRY& t) {
    return {t.HTotal & 0x1FF,      t.HDisplayEnd & 0x1FF, t.HBlankStart & 0x1FF, t.HBlankEnd & 0x3F,
            t.HSyncStart & 0x1FF,  t.HSyncEnd & 0x1F,     t.VTotal & 0x7FF,      t.VDisplayEnd & 0x7FF,
            t.VBlankStart & 0x7FF, t.VBlankEnd & 0xFF,    t.VSyncStart & 0x7FF,  t.VSyncEnd & 0x0F};
}

class CbiosTimingTest : public CbiosTest {
protected:
    void SetUp() override {
        CbiosTest::SetUp();
        // Calls recorded by an earlier test would otherwise be counted in this one.
        g_clockCalls.clear();
    }
    void CreateRecordingClock(BackEnd b = BackEnd::A) {
        Create(b);
        // The hook is replaced after Create, since it belongs to the context that Create sets up.
        ctx->ops.pfnSetClock = RecordingSetClock;
    }
    // The row of a mode of the back-end's table.
    ULONG RowOf(ULONG w, ULONG h, ULONG bpp) {
        // Packs the request as CbiosFindMode expects it: width and height in Ecx, depth in the
        // upper half of Edx. A missing mode is reported as a failure of the calling test.
        CBIOS_REG_PACKET p{};
        p.Ecx = w << 16 | h;
        p.Edx = bpp << 16;
        CBIOS_MODE_MATCH m{};
        EXPECT_EQ(CbiosFindMode(ctx.get(), &p, &m), 1u) << w << "x" << h << "x" << bpp;
        return m.RowIndex;
    }
    CBIOS_REG_PACKET Call(ULONG eax, ULONG ebx, ULONG ecx = 0) {
        CBIOS_REG_PACKET p{eax, ebx, ecx, 0, 0, 0, 0};
        // The call itself returns 0 even when the VBE function fails; the outcome is in Eax, for
        // example 0x024F.
        EXPECT_EQ(CbiosCallInt10(ctx.get(), &p), 0u);
        return p;
    }
    // CR41 holds the number of the current mode, and the 0x4F06 functions find the row they work
    // on through it.
    void SetCurrentMode(ULONG row) { model.Set(File::Cr, 0x41, ctx->pModeTable[row].ModeNumber); }
};

TEST_F(CbiosTimingTest, EveryRowRoundTripsThroughBothControllers) {
    CreateRecordingClock();
    for (ULONG i = 0; i < ctx->ulTimingCount; ++i) {
        const CBIOS_TIMING_ENTRY& row = ctx->pTimingTable[i];
        for (UCHAR iga = 0; iga < 2; ++iga) {
            SCOPED_TRACE(testing::Message()
                         << row.Width << "x" << row.Height << "@" << int(row.Refresh) << " iga " << int(iga));
            g_clockCalls.clear();
            // The pass for the second controller ends with its bank selected, so the first bank is
            // chosen again before each run.
            CbiosSelectIga1Regs(ctx.get());
            ASSERT_EQ(CbiosProgramIgaTiming(ctx.get(), row.Width, row.Height, row.Refresh, iga), 1u);
            const CBIOS_TIMING_ENTRY back = ReadBack(model, iga ? File::CrIga2 : File::Cr);
            EXPECT_EQ(Values(back), Values(row));
            // The first controller takes its sync polarity from the Misc Output register, the
            // second from CR42 of the first register file. Both use bits 7 and 6, the same
            // positions as in the row's flags.
            const UCHAR polarity = iga ? model.Get(File::Cr, 0x42) : model.MiscOutput();
            EXPECT_EQ(polarity & 0xC0, row.Flags & 0xC0);
            ASSERT_EQ(g_clockCalls.size(), 1u);
            EXPECT_EQ(g_clockCalls[0].frequency, row.PixelClock * 100);
            EXPECT_EQ(g_clockCalls[0].id, iga ? 2u : 1u);
            // SR26 selects the register bank: 0x40 for the first controller, 0x4F for the second.
            EXPECT_EQ(model.Get(File::Sr, 0x26), iga ? 0x4F : 0x40) << "IGA2 returns with its bank selected";
        }
    }
}

TEST_F(CbiosTimingTest, VgaModeRegisterValues) {
    CreateRecordingClock();
    ASSERT_EQ(CbiosProgramIgaTiming(ctx.get(), 640, 480, 60, 0), 1u);
    const struct {
        // Overflow registers collect bits of several values, so an index can appear more than once
        // with different masks. CR07 is checked in four parts: for a display end of 479 = 0x1DF
        // its bit 1 is set and bit 6 is clear.
        uint8_t index, mask, value;
    } expected[] = {{0x00, 0xFF, 0x5F}, {0x01, 0xFF, 0x4F}, {0x02, 0xFF, 0x50}, {0x03, 0x1F, 0x02}, {0x05, 0x80, 0x80},
                    {0x04, 0xFF, 0x52}, {0x05, 0x1F, 0x1E}, {0x06, 0xFF, 0x0B}, {0x07, 0x21, 0x20}, {0x12, 0xFF, 0xDF},
                    {0x07, 0x42, 0x02}, {0x15, 0xFF, 0xE7}, {0x07, 0x08, 0x08}, {0x09, 0x20, 0x00}, {0x16, 0xFF, 0x05},
                    {0x10, 0xFF, 0xEA}, {0x07, 0x04, 0x04}, {0x11, 0x0F, 0x0C}};
    for (const auto& e : expected) {
        EXPECT_EQ(model.Get(File::Cr, e.index) & e.mask, e.value) << std::hex << int(e.index);
    }
    EXPECT_EQ(model.MiscOutput() & 0xC0, 0xC0);
    ASSERT_EQ(g_clockCalls.size(), 1u);
    // 2517 in units of 10 kHz is 251700 in units of 100 Hz, or 25.17 MHz.
    EXPECT_EQ(g_clockCalls[0].frequency, 251700u);
    EXPECT_EQ(g_clockCalls[0].id, 1u);
    // Refresh 0, or one the table lacks, programs the size's first row.
    g_clockCalls.clear();
    ASSERT_EQ(CbiosProgramIgaTiming(ctx.get(), 800, 600, 0, 0), 1u);
    // 36 MHz is the clock of the 56 Hz row, the first one for 800 x 600.
    EXPECT_EQ(g_clockCalls[0].frequency, 3600u * 100);
    g_clockCalls.clear();
    // A rate that is not in the table still returns 1 here, whereas CbiosFindTiming answers 0 for
    // such a rate and leaves the choice to its caller.
    ASSERT_EQ(CbiosProgramIgaTiming(ctx.get(), 800, 600, 61, 0), 1u);
    EXPECT_EQ(g_clockCalls[0].frequency, 3600u * 100);
}

TEST_F(CbiosTimingTest, SizeWithoutRowsWritesNothing) {
    CreateRecordingClock();
    // Drops the writes made during creation, so that the empty log below speaks for the failed
    // call alone.
    model.ClearLog();
    EXPECT_EQ(CbiosProgramIgaTiming(ctx.get(), 641, 480, 60, 1), 0u);
    EXPECT_TRUE(model.EventsOf(plat::adapter::Reg::CrData).empty());
    EXPECT_TRUE(g_clockCalls.empty());
    CBIOS_MODE_REQUEST request{};
    request.ModeRow = ctx->ulModeCount; // outside the table
    // The row index equals the row count, the first value past the end, and is refused.
    EXPECT_EQ(CbiosProgramModeTiming(ctx.get(), &request, 60, 0), 0u);
    request.ModeRow = RowOf(1024, 768, 32);
    EXPECT_EQ(CbiosProgramModeTiming(ctx.get(), &request, 75, 0), 1u);
    ULONG index = 0;
    ASSERT_EQ(CbiosFindTiming(ctx.get(), 1024, 768, 75, &index), 1u);
    EXPECT_EQ(Values(ReadBack(model, File::Cr)), Values(ctx->pTimingTable[index]));
    EXPECT_TRUE(g_clockCalls.empty()) << "the mode timing leaves the clock to its caller";
}

TEST_F(CbiosTimingTest, FetchCount) {
    Create(BackEnd::A);
    CBIOS_MODE_REQUEST request{};
    // Runs the calculation and checks its split: the low eight bits go to CR91, bits 8 to 10 to
    // the low bits of CR90, whose bit 7 must be set as well. 160 gives 0xA0 and 0x80.
    auto program = [&](UCHAR iga) {
        model.ClearLog();
        const ULONG count = CbiosProgramFetchCount(ctx.get(), &request, iga);
        const File f = iga ? File::CrIga2 : File::Cr;
        EXPECT_EQ(model.Get(f, 0x91), count & 0xFF);
        EXPECT_EQ(model.Get(f, 0x90) & 0x87, 0x80 | ((count >> 8) & 7));
        return count;
    };
    // A 1280-wide 32-bit mode on a 1024-pixel panel: 4096 bytes, f = 256, 128 units.
    request.ModeRow = RowOf(1280, 1024, 32);
    ctx->wIgaDevices[0] = CBIOS_DEV_LCD;
    Record().panelWidth = 1024;
    EXPECT_EQ(program(0), 128u);
    // Without a panel size the pitch counts: 5120 bytes.
    Record().panelWidth = 0;
    EXPECT_EQ(program(0), 160u);
    // HDTV from CRC0 bits 7-4: format 2 shows 1280 pixels, then an HDMI port's format wins as the later rule.
    ctx->wIgaDevices[1] = CBIOS_DEV_HDTV;
    model.Set(File::Cr, 0xC0, 0x20);
    request.ModeRow = RowOf(1920, 1080, 16);
    // 1280 pixels at 2 bytes are 2560 bytes, or 80 units of 32 bytes.
    EXPECT_EQ(program(1), 1280u * 2 / 32);
    ctx->wIgaDevices[1] = CBIOS_DEV_HDTV | CBIOS_DEV_HDMI1;
    Record().ceaWidth = 720;
    EXPECT_EQ(program(1), 720u * 2 / 32); // 1440 bytes: f = 90, 45 units
    EXPECT_EQ(Record().calls.back(), "LookupCeaFormat 4");
    // DVI native size only while CRA2 bit 0 is set; DVI2 alone asks for index 1.
    ctx->wIgaDevices[1] = CBIOS_DEV_DVI2;
    Record().dviWidth = 1024;
    // The native width is present, but with CRA2 bit 0 clear the count follows the mode's own 3840
    // bytes: 120 units.
    EXPECT_EQ(program(1), 1920u * 2 / 32);
    model.Set(File::Cr, 0xA2, 0x01);
    EXPECT_EQ(program(1), 1024u * 2 / 32);
    EXPECT_EQ(Record().calls.back(), "DviNativeSize 1");
    // A pitch of 1016 bytes: f = 63, 32 units.
    ctx->wIgaDevices[0] = 0;
    // The back-end's table is constant, so the pitch is changed in a copy and the context is
    // pointed at that copy.
    std::vector<CBIOS_MODE_ENTRY> rows(ctx->pModeTable, ctx->pModeTable + ctx->ulModeCount);
    // 1016 / 16 is 63 after rounding down, and halving rounds up to 32. Dividing by 32 in one step
    // would give 31, so this value tells the two calculations apart.
    rows[0].BytesPerLine = 1016;
    ctx->pModeTable = rows.data();
    request.ModeRow = 0;
    EXPECT_EQ(program(0), 32u);
    // The copy is destroyed at the end of this body while the context lives on in the fixture, so
    // the pointer has to go back to the static table.
    ctx->pModeTable = g_CbiosTablesA.Modes;
}

// Every HDTV format of CRC0 bits 7-4 fetches the active width of the published format whose line table the HDTV
// output loads: 1080 lines (formats 0 and 1) are 1920 pixels wide, 720 lines (format 2) 1280, 480 lines (3 and
// every higher value) 720.
TEST_F(CbiosTimingTest, HdtvFetchWidthIsThePublishedActiveWidth) {
    Create(BackEnd::A);
    CBIOS_MODE_REQUEST request{};
    request.ModeRow = RowOf(1920, 1080, 32); // a pitch wider than every format
    ctx->wIgaDevices[1] = CBIOS_DEV_HDTV;
    struct Format {
        UCHAR format;
        ULONG activeWidth;
    } formats[] = {{0, 1920}, {1, 1920}, {2, 1280}, {3, 720}, {4, 720}, {5, 720}, {15, 720}};
    for (const Format& f : formats) {
        SCOPED_TRACE(int(f.format));
        // The format sits in the upper four bits: format 2 is written as 0x20.
        model.Set(File::Cr, 0xC0, static_cast<UCHAR>(f.format << 4));
        // At 4 bytes per pixel the widths 1920, 1280 and 720 give 240, 160 and 90 units.
        EXPECT_EQ(CbiosProgramFetchCount(ctx.get(), &request, 1), f.activeWidth * 4 / 32);
    }
}

TEST_F(CbiosTimingTest, ScanLineFunctions) {
    Create(BackEnd::A);
    ctx->ulVideoMemorySize = 64u << 20;
    const ULONG vga = RowOf(640, 480, 8);
    SetCurrentMode(vga);
    // CX = 100 pixels is raised to the mode's 640 bytes: d = 80.
    CBIOS_REG_PACKET p = Call(0x4F06, 0, 100);
    EXPECT_EQ(p.Eax, 0x004Fu);
    // The offset register counts units of 8 bytes: 640 / 8 = 80.
    EXPECT_EQ(model.Get(File::Cr, 0x13), 80);
    EXPECT_EQ(p.Ebx, 640u);
    EXPECT_EQ(p.Ecx, 640u);
    // The number of whole lines that fit into memory, 104857 here, so the answer may exceed 16
    // bits.
    EXPECT_EQ(p.Edx, (64u << 20) / 640);
    // BL 2 takes bytes; 1024 bytes are 1024 pixels at 8 bits.
    p = Call(0x4F06, 2, 1024);
    EXPECT_EQ(p.Ebx, 1024u);
    // A length above 0x3FF units answers AH = 2 and writes nothing.
    model.ClearLog();
    // 8200 bytes need 1025 units, two more than the limit of 1023.
    p = Call(0x4F06, 0, 8200);
    EXPECT_EQ(p.Eax, 0x024Fu);
    EXPECT_TRUE(model.WritesTo(File::Cr, 0x13).empty());
    // 2048 x 32 (8192 bytes, 1024 units) sets the offset's bit 10 (CR51 bit 6); a later 640 x 8 clears it.
    CBIOS_MODE_REQUEST wide{};
    wide.ModeRow = RowOf(2048, 1536, 32);
    // The pitch routine can set 1024 units although function 0x4F06 stops at 1023, so bit 10 may
    // be left over from a mode set.
    CbiosSetIgaPitch(ctx.get(), &wide, 0);
    EXPECT_EQ(model.Get(File::Cr, 0x51) & 0x70, 0x40);
    p = Call(0x4F06, 0, 640);
    EXPECT_EQ(model.Get(File::Cr, 0x51) & 0x70, 0x00);
    EXPECT_EQ(p.Ebx, 640u);
    // A current mode not in the table.
    model.Set(File::Cr, 0x41, 0xFE);
    // Even the query in BL 1 needs the current mode's row and answers AH = 1 without it.
    EXPECT_EQ(Call(0x4F06, 1).Eax, 0x014Fu);
}

TEST_F(CbiosTimingTest, MaximumScanLineFromEachBackEndsMemoryCode) {
    // A: CRC7 = 6 is 2^6 MB = 1024 units of 64 KB; B: code 1 is 64 MB.
    const struct {
        BackEnd backEnd;
        UCHAR crc7;
        ULONG bytes;
    } cases[] = {{BackEnd::A, 6, 64u << 20}, {BackEnd::C, 3, 8u << 20}, {BackEnd::B, 1, 64u << 20}};
    for (const auto& c : cases) {
        Create(c.backEnd);
        // The memory size comes from this register here; unlike in the test above, the context
        // field is not filled in by hand.
        model.Set(File::Cr, 0xC7, c.crc7);
        SetCurrentMode(RowOf(640, 480, 8));
        const CBIOS_REG_PACKET p = Call(0x4F06, 3);
        // Bytes per line if 480 lines are to fit, cut to 16 bits. 64 MB / 480 = 139810 = 0x22222
        // leaves 0x2222 = 8738, while 8 MB gives 17476, which fits unchanged.
        const ULONG q = (c.bytes / 480) & 0xFFFF;
        EXPECT_EQ(p.Ebx, q >> 3) << int(c.crc7);
        // The length is capped at 8184 bytes, the 1023 units the set functions accept. Both 8738
        // and 17476 come down to it, while Ebx carries the uncapped value divided by 8.
        EXPECT_EQ(p.Ecx, std::min<ULONG>(q, 8 * 1023));
        EXPECT_EQ(p.Edx, 0u);
    }
}

TEST_F(CbiosTimingTest, PitchAndPalette) {
    Create(BackEnd::A);
    CBIOS_MODE_REQUEST request{};
    request.ModeRow = RowOf(1920, 1440, 32); // 7680 bytes: 960 units
    // Filling the register beforehand shows that the pitch replaces bits 6 to 4 and keeps the
    // others.
    model.Set(File::CrIga2, 0x51, 0xFF);
    CbiosSetIgaPitch(ctx.get(), &request, 1);
    EXPECT_EQ(model.Get(File::CrIga2, 0x13), 960 & 0xFF);
    // 960 = 0x3C0: CR13 receives 0xC0 and the upper bits become 0x30, so 0xFF turns into 0xBF.
    EXPECT_EQ(model.Get(File::CrIga2, 0x51), 0x8F | ((960 >> 4) & 0x70));
    EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40) << "the first controller's bank is selected again";

    // 8-bit rows load entries 0 to 247; 16-bit rows none; the DAC mask is set to 0xFF either way.
    model.PortWrite(0x3C6, 0x0F);
    model.ClearLog();
    CbiosLoadDefaultPalette(ctx.get(), RowOf(640, 480, 16));
    EXPECT_EQ(model.DacMaskValue(), 0xFF);
    EXPECT_TRUE(model.EventsOf(plat::adapter::Reg::DacData).empty());
    CbiosLoadDefaultPalette(ctx.get(), RowOf(640, 480, 8));
    // 248 entries of three components, 744 writes, although A's table holds 256 entries.
    EXPECT_EQ(model.EventsOf(plat::adapter::Reg::DacData).size(), 248u * 3);
}

TEST_F(CbiosTimingTest, TvSubstituteMode) {
    Create(BackEnd::A);
    auto number = [&](ULONG w, ULONG h, ULONG bpp) { return ctx->pModeTable[RowOf(w, h, bpp)].ModeNumber; };
    UCHAR substitute = 0x77;
    // 0x10 lies below 0x18, the first number in A's table. An unknown mode returns 0 and leaves
    // the marker 0x77 in place.
    EXPECT_EQ(CbiosTvSubstituteMode(ctx.get(), 0x10, &substitute), 0u);
    EXPECT_EQ(substitute, 0x77);
    EXPECT_EQ(CbiosTvSubstituteMode(ctx.get(), number(800, 600, 16), &substitute), 0u);
    // A known mode that needs no substitute also returns 0 but stores 0, which is how a caller can
    // tell it from an unknown number.
    EXPECT_EQ(substitute, 0);
    for (ULONG bpp : {8u, 16u, 32u}) {
        EXPECT_EQ(CbiosTvSubstituteMode(ctx.get(), number(1280, 1024, bpp), &substitute), 1u);
        // The substitute keeps the colour depth and changes only the size.
        EXPECT_EQ(substitute, number(1024, 768, bpp));
    }
    substitute = 0x77;
    // A return of 1 does not prove that a substitute was written, so a caller has to give the
    // variable a value beforehand.
    EXPECT_EQ(CbiosTvSubstituteMode(ctx.get(), number(1280, 1024, 4), &substitute), 1u);
    EXPECT_EQ(substitute, 0x77) << "a depth without a 1024 x 768 substitute leaves it";
}

} // namespace
} // namespace cbios_test
