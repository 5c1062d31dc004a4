// The mode set on one display controller (0x4F80), its FIFO thresholds, palette and scan doubling, text mode 3
// (0x0003), and the two slots that re-time a controller and check a pair of modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_modeset.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"
#include "shared/placeholder_calls.h"
#include "support/iga_decoder.h"

namespace cbios_test {
namespace {

using plat::adapter::File;

// Fixture for tests that set modes through the dispatcher or call single steps directly. They use
// the tables Create leaves in the context, look up expected rows in those tables, and check the
// results in the register model.
class CbiosModeSetTest : public CbiosTest {
protected:
    // Packs the request as the function expects it: 1024 x 768 x 32 at 60 Hz becomes ECX
    // 0x04000300 and EDX 0x00201770, the low half being the refresh times 100. The outcome is in
    // the returned Eax; the call itself is expected to return 0 even when the mode is refused.
    CBIOS_REG_PACKET SetMode(ULONG iga, ULONG w, ULONG h, ULONG bpp, ULONG refresh, bool clear = false) {
        CBIOS_REG_PACKET p{CBIOS_FN_SET_IGA_MODE, iga, w << 16 | h, bpp << 16 | refresh * 100, 0, 0, 0};
        if (clear) {
            // Bit 31 of EDX asks for the screen to be cleared and lies above the depth, so it
            // doesn't disturb the other fields.
            p.Edx |= 0x80000000u;
        }
        EXPECT_EQ(CbiosCallInt10(ctx.get(), &p), 0u);
        return p;
    }
    // Finds the row through CbiosFindMode, so tests need not depend on positions in the built-in
    // mode table. No refresh is put in the packet, as the row depends on size and depth alone.
    ULONG RowOf(ULONG w, ULONG h, ULONG bpp) {
        CBIOS_REG_PACKET p{};
        p.Ecx = w << 16 | h;
        p.Edx = bpp << 16;
        CBIOS_MODE_MATCH m{};
        EXPECT_EQ(CbiosFindMode(ctx.get(), &p, &m), 1u) << w << "x" << h << "x" << bpp;
        return m.RowIndex;
    }
    // The timing row a mode set must program: the size's row of that refresh, else the size's first row.
    const CBIOS_TIMING_ENTRY* ExpectedRow(ULONG w, ULONG h, ULONG refresh) {
        const CBIOS_TIMING_ENTRY* first = nullptr;
        for (ULONG i = 0; i < ctx->ulTimingCount; ++i) {
            const CBIOS_TIMING_ENTRY& t = ctx->pTimingTable[i];
            if (t.Width != w || t.Height != h) {
                continue;
            }
            // Kept as the fallback for a size without the requested rate, such as 1280 x 1024 at
            // 61 Hz.
            if (!first) {
                first = &t;
            }
            if (t.Refresh == refresh) {
                return &t;
            }
        }
        // Null when the table lacks the size, so a caller has to check it before use.
        return first;
    }
    UCHAR Cr(UCHAR i) const { return model.Get(File::Cr, i); }
    UCHAR Sr(UCHAR i) const { return model.Get(File::Sr, i); }
    UCHAR Bank9(UCHAR i) const { return model.Get(plat::adapter::CrBank9(0), i); }
};

// ---------------------------------------------------------------- the mode set through the decoder

struct ModeCase {
    // One mode set together with the devices assigned to the controller beforehand. The refresh is
    // the requested one and need not exist in the timing table.
    BackEnd backEnd;
    ULONG w, h, bpp, refresh;
    ULONG iga;
    USHORT devices;
    UCHAR cr67High; // colour depth bits 4-7
};

TEST_F(CbiosModeSetTest, TheDecodedTimingIsTheTimingRowOnEveryBackEnd) {
    const ModeCase cases[] = {
        {BackEnd::A, 1024, 768, 32, 60, 0, CBIOS_DEV_CRT, 0xD0},
        {BackEnd::A, 800, 600, 16, 75, 1, CBIOS_DEV_CRT2, 0x50},
        {BackEnd::A, 1280, 1024, 8, 61, 0, CBIOS_DEV_DVI, 0x00}, // no 61 Hz row: the size's first row
        {BackEnd::A, 640, 480, 32, 60, 0, CBIOS_DEV_HDMI2, 0xD0},
        {BackEnd::B, 1024, 768, 16, 85, 0, CBIOS_DEV_CRT, 0x50},
        {BackEnd::B, 800, 600, 32, 60, 1, CBIOS_DEV_DVI3, 0xD0},
        {BackEnd::C, 1280, 1024, 32, 60, 0, CBIOS_DEV_LCD, 0xD0},
        {BackEnd::C, 1024, 768, 8, 70, 1, CBIOS_DEV_CRT, 0x00},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.backEnd) << " " << c.w << "x" << c.h << "x" << c.bpp << "@"
                                        << c.refresh << " IGA" << c.iga + 1);
        Create(c.backEnd);
        // A value to recognise afterwards: a mode set on the second controller must leave it in
        // CR41.
        model.Set(File::Cr, 0x41, 0x77);
        // The assignment has to stand before the mode set, which programs the outputs named in
        // this word.
        ctx->wIgaDevices[c.iga] = c.devices;
        const ULONG row = RowOf(c.w, c.h, c.bpp);
        const CBIOS_REG_PACKET p = SetMode(c.iga, c.w, c.h, c.bpp, c.refresh);
        EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(ctx->ulIgaModeRow[c.iga], row);
        // The context keeps the rate asked for, not that of the row used: after the 61 Hz request
        // it holds 61 although the size's first row was programmed.
        EXPECT_EQ(ctx->bIgaRefresh[c.iga], c.refresh);

        const CBIOS_TIMING_ENTRY* t = ExpectedRow(c.w, c.h, c.refresh);
        ASSERT_NE(t, nullptr);
        // Back-end B runs from a different reference clock, and the decoder needs the right one to
        // turn the clock registers into MHz.
        const double reference = c.backEnd == BackEnd::B ? orx_test::kReferenceMhzB : orx_test::kReferenceMhzAC;
        const orx_test::DecodedIga d = orx_test::DecodeIga(model, int(c.iga), reference);
        // The table values are cut to the width compared here, nine bits for horizontal and eleven
        // for vertical positions.
        EXPECT_EQ(d.HTotal, t->HTotal & 0x1FF);
        EXPECT_EQ(d.HDisplayEnd, t->HDisplayEnd & 0x1FF);
        EXPECT_EQ(d.HSyncStart, t->HSyncStart & 0x1FF);
        EXPECT_EQ(d.VTotal, t->VTotal & 0x7FF);
        EXPECT_EQ(d.VDisplayEnd, t->VDisplayEnd & 0x7FF);
        EXPECT_EQ(d.VSyncStart, t->VSyncStart & 0x7FF);
        EXPECT_EQ(d.Width(), int(c.w));
        EXPECT_EQ(d.Height(), int(c.h));
        // In the row's flags, bit 6 stands for a negative horizontal sync and bit 7 for a negative
        // vertical one.
        EXPECT_EQ(d.NegativeH, (t->Flags & 0x40) != 0);
        EXPECT_EQ(d.NegativeV, (t->Flags & 0x80) != 0);
        // The analog outputs take the row's pixel clock; the digital ones take theirs from the EDID or the CEA
        // format (tested with the output routines).
        if (c.devices == CBIOS_DEV_CRT || c.devices == CBIOS_DEV_CRT2) {
            // The row counts in units of 10 kHz, so 6500 is 65 MHz. Half a percent is allowed for
            // what the clock registers can't hit exactly.
            EXPECT_NEAR(d.ClockMhz, t->PixelClock / 100.0, t->PixelClock / 100.0 * 0.005);
        }

        // CR41 only for the first controller; colour depth; SR26 back on the first controller's bank.
        EXPECT_EQ(Cr(0x41), c.iga == 0 ? ctx->pModeTable[row].ModeNumber : 0x77);
        // The second controller has its own set of CRTC registers, kept in a separate file of the
        // model.
        const File crtc = c.iga == 0 ? File::Cr : File::CrIga2;
        EXPECT_EQ(model.Get(crtc, 0x67) & 0xF0, c.cr67High);
        EXPECT_EQ(model.Get(crtc, 0x67) & 0x08, 0x08);
        EXPECT_EQ(Sr(0x26), 0x40);
        // The pitch: CR13 and CR51 bits 0-3 from bytes per line / 8.
        const ULONG units = ctx->pModeTable[row].BytesPerLine / 8u;
        EXPECT_EQ(model.Get(crtc, 0x13), units & 0xFF);
        EXPECT_EQ(model.Get(crtc, 0x51) & 0x0F, units & 0x0F);
        // Packed-pixel memory model.
        EXPECT_EQ(Cr(0x31) & 0x7F, 0x09);
        EXPECT_EQ(Cr(0x66) & 0x01, 0x01);
        EXPECT_EQ(Sr(0x04) & 0x0E, 0x0E);
    }
}

TEST_F(CbiosModeSetTest, TheDispatcherCallsTheOutputRoutinesInTheFixedOrder) {
    struct Case {
        BackEnd backEnd;
        std::vector<std::string> expected;
    };
    const USHORT everything = 0x767F; // every output bit, HDMI ports included
    // A has four HDMI ports served between the second CRT and the third DVI output. C shares A's
    // routines but skips HDMI, while B has a variant of its own for each output.
    const Case cases[] = {
        {BackEnd::A,
         {"CbiosSetCrtOutput", "CbiosSetTvOutput", "CbiosSetHdtvOutput", "CbiosSetPanelOutput", "CbiosSetDviOutput",
          "CbiosSetDvi2Output", "CbiosSetCrt2Output", "CbiosSetHdmiOutput 0", "CbiosSetHdmiOutput 1",
          "CbiosSetHdmiOutput 2", "CbiosSetHdmiOutput 3", "CbiosSetDvi3Output"}},
        {BackEnd::B,
         {"CbiosSetCrtOutput_B", "CbiosSetTvOutput_B", "CbiosSetHdtvOutput_B", "CbiosSetPanelOutput_B",
          "CbiosSetDviOutput_B", "CbiosSetDvi2Output_B", "CbiosSetCrt2Output_B", "CbiosSetDvi3Output_B"}},
        {BackEnd::C,
         {"CbiosSetCrtOutput", "CbiosSetTvOutput", "CbiosSetHdtvOutput", "CbiosSetPanelOutput", "CbiosSetDviOutput",
          "CbiosSetDvi2Output", "CbiosSetCrt2Output", "CbiosSetDvi3Output"}},
    };
    for (const Case& c : cases) {
        Create(c.backEnd);
        ctx->wIgaDevices[1] = everything;
        // Calls the device step directly with a hand-made request, so no mode set through the
        // dispatcher is involved.
        const CBIOS_MODE_REQUEST request{0x118, 0x40, RowOf(1024, 768, 32), 6000, 0};
        // Drops what was recorded up to this point, so the list covers the step under test alone.
        Record().calls.clear();
        if (c.backEnd == BackEnd::A) {
            CbiosProgramIgaDevices(ctx.get(), &request, 1);
        } else if (c.backEnd == BackEnd::B) {
            CbiosProgramIgaDevices_B(ctx.get(), &request, 1);
        } else {
            CbiosProgramIgaDevices_C(ctx.get(), &request, 1);
        }
        // The output routines' recorders (doubles/cbios_doubles.cpp) note each call.
        std::vector<std::string> seen;
        for (const std::string& line : Record().calls) {
            // True only for lines starting with this prefix. Other recorded calls may come in
            // between, as the test fixes the order of the output routines alone.
            if (line.rfind("CbiosSet", 0) == 0) {
                seen.push_back(line);
            }
        }
        EXPECT_EQ(seen, c.expected) << int(c.backEnd);
    }
}

TEST_F(CbiosModeSetTest, AnUnknownModeFailsWithoutAWriteAfterTheUnlock) {
    Create(BackEnd::A);
    // A row number to recognise; it must survive the failed mode set.
    ctx->ulIgaModeRow[0] = 5;
    // The unlock alone: a function the dispatcher does not know.
    model.ClearLog();
    // Its writes serve as the baseline, so the test needs no fixed number for the unlock and goes
    // on working if the unlock grows.
    CBIOS_REG_PACKET unknown{0x4F7F, 0, 0, 0, 0, 0, 0};
    (void)CbiosCallInt10(ctx.get(), &unknown);
    // Counts the write events in the log as it stands at the time of the call. The log is
    // therefore cleared before each of the two measurements.
    auto writes = [&] {
        return std::count_if(model.Events().begin(), model.Events().end(),
                             [](const plat::adapter::RegEvent& e) { return e.dir == plat::adapter::Dir::Write; });
    };
    const auto unlockWrites = writes();
    model.ClearLog();
    const CBIOS_REG_PACKET p = SetMode(0, 1234, 567, 32, 60);
    EXPECT_EQ(p.Eax, CBIOS_EAX_FAILED);
    // Equal counts mean that the refused mode set added no write of its own to those of the
    // unlock.
    EXPECT_EQ(writes(), unlockWrites);
    EXPECT_EQ(ctx->ulIgaModeRow[0], 5u);
}

TEST_F(CbiosModeSetTest, BothModesKeepTheLandedOutcome) {
    Create(BackEnd::A);
    ctx->wIgaDevices[0] = CBIOS_DEV_CRT;
    ctx->wIgaDevices[1] = CBIOS_DEV_CRT2;
    // ECX and EDX describe the first controller, EDI and ESI the second. The second size of 999 x
    // 111 is not in the mode table, so only that half can fail.
    CBIOS_REG_PACKET p{CBIOS_FN_SET_BOTH_MODES, 0, 1024u << 16 | 768, 32u << 16 | 6000, 8u << 16 | 6000,
                       999u << 16 | 111,        0};
    (void)CbiosCallInt10(ctx.get(), &p);
    // The first is set, the second is not found: reported as a failure.
    EXPECT_EQ(p.Eax, CBIOS_EAX_FAILED);
    // A failure on the second controller doesn't undo the first: its row stays recorded although
    // the call as a whole reports failure.
    EXPECT_EQ(ctx->ulIgaModeRow[0], RowOf(1024, 768, 32));
    EXPECT_EQ(ctx->ulIgaModeRow[1], 0u);
}

// ---------------------------------------------------------------- FIFO thresholds

// A timing table of one size per clock, to reach every band at its bound and one unit above.
struct FifoCase {
    // The clock under test, the devices on each controller and the two thresholds expected from
    // them.
    BackEnd backEnd;
    ULONG clock; // 10 kHz units in the row; the thresholds compare clock x 100
    USHORT devices1, devices2;
    UCHAR first, second;
};

// A bound belongs to the band below it. On A a clock of 19001 is 1,900,100 and gives 0x27, while
// 19000 is exactly 1,900,000 and gives 0x47. A TV or HDTV on either controller overrides the
// bands: the first threshold is then 0x03 whatever the clock.
TEST_F(CbiosModeSetTest, FifoThresholdsByBackEndBandAndOutput) {
    // The bounds in 100 Hz are 2,200,000, 1,900,000, 1,600,000, 1,200,000 and (B) 750,000: 22000 ... in the rows.
    const FifoCase cases[] = {
        {BackEnd::A, 22001, CBIOS_DEV_CRT, 0, 0xDB, 0x07},
        {BackEnd::A, 22000, CBIOS_DEV_CRT, 0, 0xDB, 0x27},
        {BackEnd::A, 19001, CBIOS_DEV_CRT, 0, 0xDB, 0x27},
        {BackEnd::A, 19000, CBIOS_DEV_CRT, 0, 0xDB, 0x47},
        {BackEnd::A, 16001, CBIOS_DEV_CRT, 0, 0xDB, 0x47},
        {BackEnd::A, 16000, CBIOS_DEV_CRT, 0, 0xFF, 0xC7},
        {BackEnd::A, 12001, CBIOS_DEV_CRT, 0, 0xFF, 0xC7},
        {BackEnd::A, 12000, CBIOS_DEV_CRT, 0, 0xFF, 0xE7},
        {BackEnd::A, 30000, CBIOS_DEV_TV, 0, 0x03, 0xE7},
        {BackEnd::A, 30000, CBIOS_DEV_CRT, CBIOS_DEV_HDTV, 0x03, 0xE7},
        {BackEnd::B, 22001, CBIOS_DEV_CRT, 0, 0x03, 0x03},
        {BackEnd::B, 22000, CBIOS_DEV_CRT, 0, 0x27, 0x23},
        {BackEnd::B, 19001, CBIOS_DEV_CRT, 0, 0x27, 0x23},
        {BackEnd::B, 16001, CBIOS_DEV_CRT, 0, 0x4B, 0x43},
        {BackEnd::B, 12001, CBIOS_DEV_CRT, 0, 0xDB, 0xC3},
        {BackEnd::B, 19000, CBIOS_DEV_CRT, 0, 0x4B, 0x43},
        {BackEnd::B, 16000, CBIOS_DEV_CRT, 0, 0xDB, 0xC3},
        {BackEnd::B, 12000, CBIOS_DEV_CRT, 0, 0xDF, 0xE0},
        {BackEnd::B, 7501, CBIOS_DEV_CRT, 0, 0xDF, 0xE0},
        {BackEnd::B, 7500, CBIOS_DEV_CRT, 0, 0xFF, 0xE0},
        {BackEnd::B, 7500, 0, CBIOS_DEV_TV, 0x03, 0xE3},
        {BackEnd::C, 22001, CBIOS_DEV_CRT, 0, 0xDB, 0x03},
        {BackEnd::C, 22000, CBIOS_DEV_CRT, 0, 0xDB, 0x23},
        {BackEnd::C, 19001, CBIOS_DEV_CRT, 0, 0xDB, 0x23},
        {BackEnd::C, 16001, CBIOS_DEV_CRT, 0, 0xDB, 0x43},
        {BackEnd::C, 12001, CBIOS_DEV_CRT, 0, 0xFF, 0xC3},
        {BackEnd::C, 19000, CBIOS_DEV_CRT, 0, 0xDB, 0x43},
        {BackEnd::C, 16000, CBIOS_DEV_CRT, 0, 0xFF, 0xC3},
        {BackEnd::C, 12000, CBIOS_DEV_CRT, 0, 0xFF, 0xE0},
        {BackEnd::C, 1000, CBIOS_DEV_HDTV, 0, 0x03, 0xE3},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.backEnd) << " clock " << c.clock << " devices " << c.devices1 << "/"
                                        << c.devices2);
        Create(c.backEnd);
        // A single row for the size and rate of the descriptor, so the clock the computation finds
        // is exactly the one of the case.
        CBIOS_TIMING_ENTRY rows[1]{};
        rows[0].Width = 800;
        rows[0].Height = 600;
        rows[0].Refresh = 60;
        rows[0].PixelClock = c.clock;
        ctx->pTimingTable = rows;
        ctx->ulTimingCount = 1;
        // Both controllers get the same descriptor, so it makes no difference which of the two
        // clocks is the larger.
        const CBIOS_FIFO_DESC d{RowOf(800, 600, 32), 60};
        // Two values no case expects, so an output left unwritten fails the comparison.
        UCHAR first = 0x11, second = 0x22;
        const auto compute = c.backEnd == BackEnd::A   ? CbiosComputeFifoThresholds
                             : c.backEnd == BackEnd::B ? CbiosComputeFifoThresholds_B
                                                       : CbiosComputeFifoThresholds_C;
        ASSERT_EQ(compute(ctx.get(), &d, &d, c.devices1, c.devices2, &first, &second), 1u);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        // The rows live only for this pass of the loop; the context must not keep a pointer to
        // them.
        ctx->pTimingTable = nullptr;
        ctx->ulTimingCount = 0;
    }
}

TEST_F(CbiosModeSetTest, LargeModesOverrideTheClockBands) {
    struct Case {
        BackEnd backEnd;
        ULONG w, h, refresh;
        UCHAR first, second;
    };
    // The 60 Hz cases on A and C show the override most clearly: no clock band there pairs 0xFF
    // with 0x27 or 0x23. On B the three large sizes share one pair whatever their rate.
    const Case cases[] = {
        {BackEnd::A, 1280, 1024, 85, 0xDB, 0x27}, {BackEnd::A, 1280, 1024, 60, 0xFF, 0x27},
        {BackEnd::C, 1280, 1024, 85, 0xDB, 0x23}, {BackEnd::C, 1280, 1024, 60, 0xFF, 0x23},
        {BackEnd::B, 1280, 1024, 60, 0x27, 0x23}, {BackEnd::B, 1280, 960, 60, 0x27, 0x23},
        {BackEnd::B, 1600, 1200, 85, 0x27, 0x23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.backEnd) << " " << c.w << "x" << c.h << "@" << c.refresh);
        Create(c.backEnd);
        const CBIOS_FIFO_DESC d{RowOf(c.w, c.h, 32), static_cast<UCHAR>(c.refresh)};
        UCHAR first = 0, second = 0;
        const auto compute = c.backEnd == BackEnd::A   ? CbiosComputeFifoThresholds
                             : c.backEnd == BackEnd::B ? CbiosComputeFifoThresholds_B
                                                       : CbiosComputeFifoThresholds_C;
        // The second descriptor may be null when the second controller has no devices.
        ASSERT_EQ(compute(ctx.get(), &d, nullptr, CBIOS_DEV_CRT, 0, &first, &second), 1u);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST_F(CbiosModeSetTest, TheThresholdsReflectBothControllersAndAFailureWritesZero) {
    for (BackEnd b : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        SCOPED_TRACE(int(b));
        Create(b);
        // The first controller runs 1280 x 1024 at 85 Hz; setting the second rewrites the thresholds from both.
        ctx->wIgaDevices[0] = CBIOS_DEV_CRT;
        ctx->wIgaDevices[1] = CBIOS_DEV_CRT2;
        // Describes a running first controller by writing the context directly, without setting
        // its mode. The mode set on the second controller reads it from there.
        ctx->ulIgaModeRow[0] = RowOf(1280, 1024, 32);
        ctx->bIgaRefresh[0] = 85;
        plat::adapter::File bank9 = plat::adapter::CrBank9(0);
        // With every bit set beforehand, the bits a back-end keeps can be told from those it
        // writes.
        model.Set(bank9, 0x0F, 0xFF);
        EXPECT_EQ(SetMode(1, 640, 480, 8, 60).Eax, CBIOS_EAX_DONE);
        const UCHAR first = b == BackEnd::B ? 0x27 : 0xDB;
        const UCHAR second = b == BackEnd::A ? 0x27 : 0x23;
        EXPECT_EQ(model.Get(bank9, 0x0B), first);
        // B and C keep CR0F bits 2-4.
        EXPECT_EQ(model.Get(bank9, 0x0F), b == BackEnd::A ? second : (second | 0x1C));
        // A refresh the table lacks on the first controller fails the computation: 0x00 / 0x00.
        ctx->bIgaRefresh[0] = 61;
        // Cleared first, because the bits kept on B and C would otherwise hide the zero expected
        // below.
        model.Set(bank9, 0x0F, 0x00);
        // The mode set itself still succeeds when the thresholds can't be computed; only the two
        // registers show it.
        EXPECT_EQ(SetMode(1, 640, 480, 8, 60).Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(model.Get(bank9, 0x0B), 0x00);
        EXPECT_EQ(model.Get(bank9, 0x0F), 0x00);
    }
}

// ---------------------------------------------------------------- palette, scan doubling, clear

TEST_F(CbiosModeSetTest, EightBitRowsLoadTheFirst248PaletteEntries) {
    for (ULONG bpp : {8u, 16u}) {
        Create(BackEnd::A);
        ctx->wIgaDevices[0] = CBIOS_DEV_CRT;
        for (int i = 0; i < 256; ++i) {
            // A marker colour in every entry, so an entry the mode set skips can be recognised.
            model.SetPalette(static_cast<uint8_t>(i), {0x3F, 0x00, 0x3F});
        }
        // Port 0x3C6 is the DAC's pixel mask. Starting from 0x0F shows that the mode set restores
        // 0xFF, at 16 bits per pixel as well, where no palette is loaded.
        model.PortWrite(0x3C6, 0x0F);
        EXPECT_EQ(SetMode(0, 640, 480, bpp, 60).Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(model.DacMaskValue(), 0xFF) << bpp;
        for (int i = 0; i < 256; ++i) {
            const auto c = model.Palette(static_cast<uint8_t>(i));
            // Entries 248 to 255 must keep the marker even in an 8-bit mode.
            const bool loaded = bpp == 8 && i < 248;
            // The table holds three bytes per entry, in the order red, green, blue.
            const UCHAR* rgb = ctx->pPalette + 3 * i;
            const bool fromTable = c.r == rgb[0] && c.g == rgb[1] && c.b == rgb[2];
            const bool marker = c.r == 0x3F && c.g == 0x00 && c.b == 0x3F;
            EXPECT_TRUE(loaded ? fromTable : marker) << bpp << " bpp entry " << i;
        }
        EXPECT_EQ(Sr(0x47) & 0x03, 0x01);
    }
}

TEST_F(CbiosModeSetTest, SmallModesAreScanDoubledOnACrtButNotWithTvAlone) {
    for (USHORT devices : {CBIOS_DEV_CRT, CBIOS_DEV_TV}) {
        Create(BackEnd::A);
        ctx->wIgaDevices[0] = devices;
        EXPECT_EQ(SetMode(0, 320, 200, 8, 70).Eax, CBIOS_EAX_DONE);
        const bool doubled = devices == CBIOS_DEV_CRT;
        // Bit 7 of CR09 makes the controller show each line twice, turning 200 lines into 400.
        EXPECT_EQ((Cr(0x09) & 0x80) != 0, doubled) << devices;
    }
}

TEST_F(CbiosModeSetTest, TheMemoryModelTableByPlanarAndController) {
    struct Case {
        ULONG bpp, iga;
        UCHAR cr31, cr3a, cr66, sr04;
    };
    // 4-bit rows are planar, the others packed; the second controller clears SR1A bits 5-6 first.
    const Case cases[] = {{4, 0, 0x05, 0x00, 0x00, 0x06},
                          {8, 0, 0x09, 0x10, 0x01, 0x0E},
                          {4, 1, 0x05, 0x00, 0x00, 0xFF},
                          {16, 1, 0x09, 0x10, 0x01, 0xFF}};
    for (const Case& c : cases) {
        Create(BackEnd::A);
        ctx->wIgaDevices[c.iga] = CBIOS_DEV_CRT;
        // The registers start with every bit set, so the checks below show which bits the routine
        // leaves alone as well as which it writes.
        model.Set(File::Cr, 0x31, 0xFF);
        model.Set(File::Cr, 0x3A, 0xFF);
        model.Set(File::Sr, 0x1A, 0xFF);
        const CBIOS_MODE_REQUEST request{0, 0, RowOf(800, 600, c.bpp), 6000, 0};
        model.Set(File::Sr, 0x04, 0xFF);
        CbiosSetMemoryModel(ctx.get(), &request, static_cast<UCHAR>(c.iga));
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp IGA" << c.iga + 1);
        // Bit 7 of CR31 is kept: a planar row gives 0x80 | 0x05 = 0x85.
        EXPECT_EQ(Cr(0x31), 0x80 | c.cr31);
        // Only bits 4 and 5 of CR3A are rewritten, so a packed row ends at 0xCF | 0x10 = 0xDF.
        EXPECT_EQ(Cr(0x3A), 0xCF | c.cr3a);
        EXPECT_EQ(Cr(0x66) & 0x01, c.cr66);
        // SR04 is written for the first controller only. A planar row there gives 0xF1 | 0x06 =
        // 0xF7; for the second controller the register stays at 0xFF.
        EXPECT_EQ(Sr(0x04), c.iga == 0 ? (0xF1 | c.sr04) : 0xFF);
        // Clearing bits 5 and 6 of 0xFF leaves 0x9F.
        EXPECT_EQ(Sr(0x1A), c.iga == 1 ? 0x9F : 0xFF);
    }
}

TEST_F(CbiosModeSetTest, AClearRequestIsAcceptedAndNothingIsCleared) {
    Create(BackEnd::A);
    ctx->wIgaDevices[0] = CBIOS_DEV_CRT;
    const CBIOS_REG_PACKET p = SetMode(0, 800, 600, 32, 60, true);
    EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
    // No mapping of video memory was requested, so the clear bit had no effect beyond being
    // accepted.
    EXPECT_EQ(Memory().mapCalls, 0u);
}

TEST_F(CbiosModeSetTest, TheResetsPulseWithFiveWaitsAndTheModeSetEndsWithItsWait) {
    Create(BackEnd::A);
    model.Set(File::Sr, 0x15, 0x40);
    // Creating the back-end may have waited too; only the waits of the pulse are to be counted.
    Record().stalls.clear();
    CbiosPulseIgaResets(ctx.get(), 1);
    EXPECT_EQ(Record().stalls, (std::vector<ULONG>{500, 500, 500, 500, 500}));
    const auto writes = model.WritesTo(File::Sr, 0x15);
    // Starting from 0x40, bit 5 is raised and dropped, then bit 3. Bit 6 stays set throughout,
    // which shows that the rest of the register is preserved.
    EXPECT_EQ(writes, (std::vector<uint8_t>{0x60, 0x40, 0x48, 0x40}));
}

// ---------------------------------------------------------------- text mode 3

TEST_F(CbiosModeSetTest, TextModeThreeHasThePublishedVgaRegisterValues) {
    // The mode-3 register set of the VGA reference (80 x 25 colour text, 720 x 400, 9-dot characters).
    const uint8_t crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                              0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
    const uint8_t attribute[21] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                   0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
    const uint8_t graphics[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
    for (BackEnd b : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        Create(b);
        // The register checks below need the code that really writes the mode, not a double that
        // merely notes the call.
        Record().realWorkers = true;
        CBIOS_REG_PACKET p{CBIOS_FN_SET_TEXT_MODE, 0, 0, 0, 0, 0, 0};
        (void)CbiosCallInt10(ctx.get(), &p);
        // CR11 ends as 0x8E with bit 7 set, which on a VGA write-protects CR00 to CR07. Those
        // registers therefore have to be loaded while that bit is clear.
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(model.Get(File::Cr, uint8_t(i)), crtc[i]) << "CR" << i;
        }
        for (int i = 0; i < 21; ++i) {
            EXPECT_EQ(model.Get(File::Ar, uint8_t(i)), attribute[i]) << "AR" << i;
        }
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(model.Get(File::Gr, uint8_t(i)), graphics[i]) << "GR" << i;
        }
        EXPECT_EQ(model.MiscOutput(), 0x67);
        EXPECT_EQ(Sr(0x01), 0x20); // the screen stays off
        EXPECT_EQ(Sr(0x02), 0x03);
        EXPECT_EQ(Sr(0x04), 0x02);
        EXPECT_EQ(Cr(0x41), 0x03);
        EXPECT_EQ(Record().stalls, (std::vector<ULONG>{150}));
        // Emptied so that the next back-end is checked against its own single wait.
        Record().stalls.clear();
    }
}

// ---------------------------------------------------------------- the two slots

TEST_F(CbiosModeSetTest, ModePairValidation) {
    Create(BackEnd::A);
    // Width, height, depth and refresh, with the devices last. The devices matter twice: 0 makes
    // validation skip the mode, and a TV changes the first threshold.
    CBIOS_MODE_DESC first{1024, 768, 32, 60, 0, CBIOS_DEV_CRT};
    CBIOS_MODE_DESC second{800, 600, 16, 75, 0, CBIOS_DEV_CRT2};
    CBIOS_MODE_DESC none{1234, 567, 32, 60, 0, 0};    // not a mode, but shown on nothing
    CBIOS_MODE_DESC unknown{1234, 567, 32, 60, 0, 1}; // not a mode
    CBIOS_MODE_DESC noRow{1024, 768, 32, 61, 0, 1};   // no 61 Hz timing row
    CBIOS_MODE_DESC tv{640, 480, 8, 60, 0, CBIOS_DEV_TV};
    struct Case {
        CBIOS_MODE_DESC* a;
        CBIOS_MODE_DESC* b;
        ULONG result;
        UCHAR t1, t2;
    };
    const Case cases[] = {
        {&first, &second, 0, 0xFF, 0xE7}, // the larger clock of 65 and 49.5 MHz is below 120 MHz
        {&first, &none, 0, 0xFF, 0xE7},   // the second shows nothing: not looked up
        {&first, &tv, 0, 0x03, 0xE7},       {&first, &unknown, 1, 0x5A, 0x5A},
        {&unknown, &second, 1, 0x5A, 0x5A}, {&noRow, &none, 1, 0x5A, 0x5A},
    };
    for (const Case& c : cases) {
        // Both thresholds start at 0x5A. A refused pair must leave them so, which the cases with
        // result 1 check.
        CBIOS_MODE_PAIR_QUERY q{c.a, c.b, 0x5A, 0x5A};
        // Called through the context's slot, where 0 means that the pair is accepted and 1 that it
        // is refused.
        EXPECT_EQ(ctx->ops.pfnValidateModePair(ctx.get(), &q), c.result);
        EXPECT_EQ(q.Threshold1, c.t1);
        EXPECT_EQ(q.Threshold2, c.t2);
    }
    EXPECT_EQ(ctx->ops.pfnValidateModePair(ctx.get(), nullptr), 1u);
    CBIOS_MODE_PAIR_QUERY missing{nullptr, &second, 0, 0};
    // A missing first descriptor is refused just like a missing query.
    EXPECT_EQ(ctx->ops.pfnValidateModePair(ctx.get(), &missing), 1u);
}

TEST_F(CbiosModeSetTest, SetIgaTimingProgramsARowOrAnswersThreeForASizeWithoutRows) {
    for (BackEnd b : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        Create(b);
        // The high halves of width and height are not part of the size.
        EXPECT_EQ(CbiosCallSetIgaTiming(ctx.get(), 0x10000u | 1024, 0x20000u | 768, 75, 0), CBIOS_CALL_OK);
        const double reference = b == BackEnd::B ? orx_test::kReferenceMhzB : orx_test::kReferenceMhzAC;
        const orx_test::DecodedIga d = orx_test::DecodeIga(model, 0, reference);
        EXPECT_EQ(d.Width(), 1024);
        EXPECT_EQ(d.Height(), 768);
        EXPECT_NEAR(d.RefreshHz(), 75.0, 0.5);
        // The successful call above wrote CR00, so the log is emptied before checking that the
        // failed one doesn't.
        model.ClearLog();
        EXPECT_EQ(ctx->ops.pfnSetIgaTiming(ctx.get(), 1234, 567, 60, 0), CBIOS_OP_FAILED);
        // CR00 is part of the horizontal timing, so no write to it means that the refused size
        // left the running timing alone there.
        EXPECT_TRUE(model.WritesTo(File::Cr, 0x00).empty());
    }
}

} // namespace
} // namespace cbios_test
