// Output programming by device kind: the HDMI table and EDID paths, the DVI choices, the TV encoder and HDTV
// tables, the analog monitors and the panel, read back from the register model.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cbios_fixture.h"
#include "edid_fixtures.h"
#include "miniport/cbios/cbios_cea.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_modeset.h"
#include "miniport/cbios/cbios_outputs.h"
#include "miniport/cbios/cbios_tv.h"
#include "shared/registers.h"
#include "support/iga_decoder.h"

namespace cbios_test::cbios_outputs_test {
namespace {

using plat::adapter::File;
using plat::adapter::Reg;

// The digital timing generator read back from one SR file, in pixels and lines.
struct Generator {
    // These are raw register fields, and some are stored with an offset. The tests turn them back
    // into pixels with (hTotalField + 5) * 8 and (hDisplayEndField + 1) * 8. hSyncStartField
    // counts characters of 8 pixels with no offset, and hSyncWidth is already in pixels.
    int hTotalField, hDisplayEndField, hSyncStartField, hSyncWidth;
    // Vertical fields count lines, again with offsets: vTotalField + 2 is the frame height and
    // vDisplayEndField + 1 the visible height. For 1080p they hold 1123 and 1079, with
    // vSyncStartField at 1083.
    int vTotalField, vDisplayEndField, vSyncStartField, vSyncWidth;
    // For 1080p, with 2200 pixels a line, activeWidthMinus1 is 1919, halfLine is half the line
    // total in pixels, lineX5 is 2200 * 5 = 11000, and activeStart counts pixels from sync start
    // to the active area plus a constant, as in 2200 - 2008 + 3 = 195.
    int activeWidthMinus1, halfLine, lineX5, activeStart;
};

// Joins each low byte with its high bits from the shared overflow registers. The caller picks the
// bank: File::Sr for the first IGA, File::Sr2 for the second. Nothing is converted here, so the
// offsets stay in the fields.
Generator Decode(const plat::adapter::RegisterModel& m, File f) {
    auto sr = [&](uint8_t i) { return static_cast<int>(m.Get(f, i)); };
    Generator g{};
    // Nine bits: SR66 bit 0 supplies bit 8. A line of 2200 pixels gives 2200 / 8 - 5 = 270 =
    // 0x10E, so SR60 reads 0x0E and SR66 bit 0 reads 1.
    g.hTotalField = sr(0x60) | (sr(0x66) & 0x01) << 8;
    g.hDisplayEndField = sr(0x61) | ((sr(0x66) >> 1) & 1) << 8;
    g.hSyncStartField = sr(0x64) | ((sr(0x66) >> 4) & 1) << 8;
    g.hSyncWidth = sr(0xA7);
    // Eleven bits: SR6E bits 2-0 sit above SR68. For 1125 lines the field is 1123 = 0x463, so SR68
    // reads 0x63 and the high part is 4. The display end uses bits 6-4 of the same SR6E.
    g.vTotalField = sr(0x68) | (sr(0x6E) & 0x07) << 8;
    g.vDisplayEndField = sr(0x69) | ((sr(0x6E) >> 4) & 0x07) << 8;
    g.vSyncStartField = sr(0x6C) | ((sr(0x6F) >> 4) & 0x07) << 8;
    // The mask matters because the fill pattern may survive in the upper half of SRA0; only four
    // bits belong to the width, so the largest value is 15 lines.
    g.vSyncWidth = sr(0xA0) & 0x0F;
    g.activeWidthMinus1 = sr(0xE4) | (sr(0xE5) & 0x07) << 8;
    g.halfLine = sr(0xE2) | (sr(0xE3) & 0x07) << 8;
    // This value splits at bit 7, not bit 8: 11000 = 85 * 128 + 120, so SRE1 holds 85 and the low
    // seven bits of SRE0 hold 120.
    g.lineX5 = (sr(0xE0) & 0x7F) | sr(0xE1) << 7;
    g.activeStart = sr(0x8A) | (sr(0x89) & 0x07) << 8;
    return g;
}

class CbiosOutputsTest : public CbiosTest {
protected:
    // Brings the model to a known state and must run before a test touches ctx or the registers.
    // Loops call it again for each case so that bits left by the previous case cannot satisfy an
    // expectation.
    void Start(BackEnd backEnd) {
        Create(backEnd);
        for (File f : {File::Sr, File::Sr2, File::Cr, File::CrIga2, File::CrBank7, File::CrBank8}) {
            // The pattern 0xA5 has bits 7, 5, 2 and 0 set and the rest clear, so kept, set and
            // cleared bits can be told apart. Indexes 0x2A and 0x26 start at zero in all these
            // files; with 0xA5 in SR2A, bit 0 would already select the second SR bank.
            model.Fill(f, [](uint8_t i) { return i == 0x2A || i == 0x26 ? uint8_t{0} : uint8_t{0xA5}; });
        }
        // A recognisable starting value for SR26; the CRT test expects to find the same 0x40 after
        // the output call.
        model.Set(File::Sr, 0x26, 0x40);
    }
    // Builds the request through the real mode lookup, so mode numbers and the table row agree
    // with the mode table. Width goes in the high half of Ecx and depth in the high half of Edx:
    // 1024x768 at 32 bits gives 0x04000300 and 0x00200000. A failed lookup is recorded, but the
    // function still returns a request, built from whatever the match holds.
    CBIOS_MODE_REQUEST Request(ULONG w, ULONG h, ULONG bpp, ULONG refresh) {
        CBIOS_REG_PACKET p{};
        p.Ecx = w << 16 | h;
        p.Edx = bpp << 16;
        CBIOS_MODE_MATCH m{};
        EXPECT_EQ(CbiosFindMode(ctx.get(), &p, &m), 1u) << w << "x" << h;
        CBIOS_MODE_REQUEST r{};
        r.ModeNumber = m.VbeMode;
        r.InternalMode = m.ModeNumber;
        r.ModeRow = m.RowIndex;
        // The request carries hundredths of a hertz, so 60 becomes 6000. The 16-bit field limits
        // the argument to 655.
        r.RefreshX100 = static_cast<USHORT>(refresh * 100);
        return r;
    }
    // Maps an HDMI port number to its slot in the shared sink array. There is no range check, so
    // callers must pass a valid port; the reference lets tests edit the sink in place.
    CBIOS_HDMI_SINK& Port(ULONG port) { return ctx->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port]; }
    // Tests compare the decoded frequency instead of the clock register bytes, so another divider
    // choice for nearly the same clock still passes.
    double ClockMhz(int iga) { return orx_test::DecodeIga(model, iga).ClockMhz; }
    // Counts logged writes, not changed values, so a write that happens to repeat the old byte is
    // still seen. It does not separate the two SR banks. Call ClearLog just before the code under
    // test, or earlier writes are counted too.
    size_t GeneratorWrites() const {
        size_t n = 0;
        for (const auto& e : model.Events()) {
            n += e.reg == Reg::SrData && e.dir == plat::adapter::Dir::Write && e.index >= 0x60 && e.index <= 0x6F;
        }
        return n;
    }
};

// ---------------------------------------------------------------- HDMI

TEST_F(CbiosOutputsTest, HdmiTablePathProgramsTheCeaRow) {
    // The timing must come from the sink's CEA format, not from the requested mode: the request is
    // 1024x768 in each case, while the expected clock and generator fields follow the format's
    // table row.
    struct Case {
        USHORT format, signal;
        double clockMhz;
        int activeStart;
        ULONG mmioHigh;
    };
    // For the same format the active start depends on Signal: format 4 gives 263 with signal 1 and
    // 269 with signal 0. The last column is what the top two bits of the packet control register
    // must become.
    const Case cases[] = {
        {4, 1, 74.25, 263, 0x00000000}, {4, 0, 74.25, 269, 0x00000000}, {5, 1, 148.5, 195, 0x00000000},
        {7, 1, 27.0, 125, 0x40000000},  {11, 1, 54.0, 125, 0x80000000}, {16, 0, 148.5, 201, 0x00000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Start(BackEnd::A);
        ctx->wIgaDevices[0] = CBIOS_DEV_HDMI1;
        Port(0).Format = c.format;
        Port(0).Signal = c.signal;
        // Both top bits start set and the rest alternate. The later expectation of mmioHigh |
        // 0x2AAAAAAA therefore shows that bits 31-30 are replaced, even by zero, while bits 29-0
        // are kept.
        model.MmioSet(R_008294_HDMI_PACKET_CONTROL, 0xEAAAAAAA);
        const CBIOS_MODE_REQUEST request = Request(1024, 768, 32, 60);
        CbiosSetHdmiOutput(ctx.get(), &request, 0, 0);
        EXPECT_NEAR(ClockMhz(0), c.clockMhz, c.clockMhz * 0.005);
        // Formats count from 1 and table rows from 0, so format 16 is row 15.
        const CBIOS_TIMING_ENTRY& row = ctx->pCeaTimingTable[c.format - 1];
        const Generator g = Decode(model, File::Sr);
        EXPECT_EQ(g.activeStart, c.activeStart);
        EXPECT_EQ(model.MmioGet(R_008294_HDMI_PACKET_CONTROL), c.mmioHigh | 0x2AAAAAAA);
        // The generator decoded back: totals, sync start and width, active size of the CEA row.
        EXPECT_EQ(g.hTotalField, row.HTotal & 0x1FF);
        EXPECT_EQ(g.hDisplayEndField, row.HDisplayEnd & 0x1FF);
        EXPECT_EQ(g.hSyncStartField, row.HSyncStart & 0x1FF);
        // The table path works in whole characters: the difference is cut to five bits and
        // multiplied by 8. Its widths are thus multiples of 8, unlike the 44 pixels the EDID path
        // programs.
        EXPECT_EQ(g.hSyncWidth, ((row.HSyncEnd - row.HSyncStart) & 0x1F) * 8);
        EXPECT_EQ(g.vTotalField, row.VTotal & 0x7FF);
        EXPECT_EQ(g.vDisplayEndField, row.VDisplayEnd & 0x7FF);
        EXPECT_EQ(g.vSyncStartField, row.VSyncStart & 0x7FF);
        EXPECT_EQ(g.vSyncWidth, (row.VSyncEnd - row.VSyncStart) & 0x0F);
        // The row stores the last visible character. For 1280 pixels that is 159, and (159 + 1) *
        // 8 - 1 = 1279. The mask matches the eleven bits that Decode reads.
        EXPECT_EQ(g.activeWidthMinus1, ((row.HDisplayEnd + 1) * 8 - 1) & 0x7FF);
        EXPECT_EQ(g.halfLine, ((row.HTotal + 5) * 8 / 2) & 0x7FF);
        // Bit 4 is clear in the 0xA5 fill, so finding it set shows that the call wrote it.
        EXPECT_EQ(model.Get(File::Sr, 0x31) & 0x10, 0x10);
        EXPECT_EQ(Port(0).Format, c.format); // the format held on entry stays
    }
}

TEST_F(CbiosOutputsTest, HdmiEdidPathMatchesThePublishedTiming) {
    // CEA-861 format 16 (1920x1080p60) as the sink's first detailed timing describes it: 2200 pixels a line with
    // sync at 2008 for 44, 1125 lines with sync from line 1084 for 5, 148.5 MHz.
    {
        Start(BackEnd::A);
        ctx->wIgaDevices[1] = CBIOS_DEV_HDMI2;
        Port(1).Format = 16;
        Port(1).Signal = 1;
        // Copies 256 bytes, which is the base block and one extension. The first detailed timing
        // lies in the base block.
        std::memcpy(Port(1).SinkEdid, edid_fixtures::kEdidHdmiMonitor.data(), 256);
        // Support is indexed by format minus one, so entry 15 belongs to format 16. Marking its
        // source as a base-block detailed timing, with descriptor index 0, makes the output code
        // take the timing from the EDID copied above.
        Port(1).Support[15].Source = CBIOS_CEA_SOURCE_BASE_DTD;
        Port(1).Support[15].DtdIndex = 0;
        const CBIOS_MODE_REQUEST request = Request(1024, 768, 32, 60);
        CbiosSetHdmiOutput(ctx.get(), &request, 1, 1);
        // IGA 2: the generator sits in the second SR bank, which is off again.
        const Generator g = Decode(model, File::Sr2);
        EXPECT_EQ((g.hTotalField + 5) * 8, 2200);
        EXPECT_EQ((g.hDisplayEndField + 1) * 8, 1920);
        EXPECT_EQ(g.hSyncStartField * 8, 2008);
        // The exact 44 pixels show that the detailed timing was used: 44 is not a multiple of 8,
        // so a width in whole characters could not give it.
        EXPECT_EQ(g.hSyncWidth, 44);
        EXPECT_EQ(g.vTotalField + 2, 1125);
        EXPECT_EQ(g.vDisplayEndField + 1, 1080);
        EXPECT_EQ(g.vSyncStartField + 1, 1084);
        EXPECT_EQ(g.vSyncWidth, 5);
        EXPECT_EQ(g.activeWidthMinus1, 1919);
        EXPECT_EQ(g.lineX5, 2200 * 5);
        EXPECT_EQ(g.activeStart, 2200 - 2008 + 3);
        EXPECT_EQ(model.Get(File::Sr2, 0x70), 0x01); // progressive
        // Bits 4 and 1 are both clear in 0xA5, so the call must have set them in the second bank.
        EXPECT_EQ(model.Get(File::Sr2, 0x31) & 0x12, 0x12);
        EXPECT_EQ(model.Get(File::Sr, 0x2A) & 0x01, 0);
        EXPECT_NEAR(ClockMhz(1), 148.5, 0.75);
    }
}

TEST_F(CbiosOutputsTest, HdmiFormatOutsideTheTablesLeavesTheGeneratorUntouched) {
    Start(BackEnd::A);
    ctx->wIgaDevices[0] = CBIOS_DEV_HDMI1;
    // Zero is the case below the table, since the row is format minus one; 37 is just past the
    // accepted range and 0xFFFF is the largest value the field can hold.
    for (USHORT format : {0, 37, 0xFFFF}) {
        Port(0).Format = format;
        model.ClearLog();
        CbiosProgramHdmiFromTable(ctx.get(), 0, 0);
        EXPECT_EQ(GeneratorWrites(), 0u) << format;
    }
    // Ports outside 0 to 3 are refused as well.
    model.ClearLog();
    // Port 4 is the first one past the end. Both programming paths are called directly, because
    // each has to refuse a bad port itself.
    CbiosProgramHdmiFromTable(ctx.get(), 0, 4);
    CbiosProgramHdmiFromEdid(ctx.get(), 0, 99);
    EXPECT_EQ(GeneratorWrites(), 0u);
    EXPECT_EQ(CbiosHdmiStartConstant(37), 0u);
}

// ---------------------------------------------------------------- DVI

struct DviCase {
    const char* name;
    int edid; // 0 the monitor's EDID without listed timings, 1 the same with version byte 0x20 first
    USHORT nativeW, nativeH;
    // Value for CR6D before the call. Bit 0 decides whether the native-size fallback is scaled:
    // 0x01 writes the scaler factors, 0x00 leaves them alone.
    UCHAR cr6d;
    bool generatorWritten;
    UCHAR cra2Bit0;
    bool scaled; // the panel scaler's factors written
    // Zero in the case that writes no generator, where the width is not compared.
    int hDisplayPixels;
};

TEST_F(CbiosOutputsTest, DviChoosesItsTimingFromTheEdid) {
    // The monitor's EDID with its established and standard timings removed: only the 1920x1080 detailed timing.
    std::array<uint8_t, 128> detailedOnly = edid_fixtures::kEdidDviMonitor;
    // Bytes 35-37 are the established timing bits, and bytes 38-53 hold eight standard timings of
    // two bytes each. The pair 0x01 0x01 marks a standard slot as unused, so zeros would not do
    // there.
    detailedOnly[35] = detailedOnly[36] = detailedOnly[37] = 0;
    for (int i = 38; i < 54; ++i) {
        detailedOnly[i] = 0x01;
    }
    std::array<uint8_t, 128> version2 = detailedOnly;
    version2[0] = 0x20;
    // The 1024x768 request matches nothing in the reduced EDID. With no native size recorded, the
    // mode table supplies 1024 pixels; with 1920x1080 recorded, the detailed timing supplies 1920.
    const DviCase cases[] = {
        {"no match: the mode table, not scaled", 0, 0, 0, 0x01, true, 0, false, 1024},
        {"only the native size: its detailed timing, scaled", 0, 1920, 1080, 0x01, true, 1, true, 1920},
        {"only the native size without scaling", 0, 1920, 1080, 0x00, true, 1, false, 1920},
        {"structure version 2: nothing", 1, 1920, 1080, 0x01, false, 0, false, 0},
    };
    for (const DviCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(BackEnd::A);
        ctx->wIgaDevices[0] = CBIOS_DEV_DVI;
        std::memcpy(ctx->Sinks[0].SinkEdid, c.edid == 0 ? detailedOnly.data() : version2.data(), 128);
        Record().dviWidth = c.nativeW;
        Record().dviHeight = c.nativeH;
        model.Set(File::Cr, 0x6D, c.cr6d);
        // Bit 0 is set beforehand, so the unmatched case has to clear it to pass.
        model.Set(File::Cr, 0xA2, 0xA5);
        // Serves as a marker: if SR51 still reads 0xA5 after the call, the scaler factors were not
        // written.
        model.Set(File::Sr, 0x51, 0xA5);
        model.ClearLog();
        const CBIOS_MODE_REQUEST request = Request(1024, 768, 32, 60);
        CbiosSetDviOutput(ctx.get(), &request, 0);
        EXPECT_EQ(GeneratorWrites() != 0, c.generatorWritten);
        // Without a programmed generator the registers still hold the fill pattern, so decoding
        // them would say nothing.
        if (c.generatorWritten) {
            EXPECT_EQ(model.Get(File::Cr, 0xA2) & 0x01, c.cra2Bit0);
            EXPECT_EQ((Decode(model, File::Sr).hDisplayEndField + 1) * 8, c.hDisplayPixels);
            EXPECT_EQ(model.Get(File::Sr, 0x51) != 0xA5, c.scaled);
            EXPECT_EQ(model.Get(File::Sr, 0x31) & 0x10, 0x10);
        }
        // The refresh rate is stored in CRA7 even for the version 2 structure, where no timing is
        // programmed; that is why this check stands outside the condition.
        EXPECT_EQ(model.Get(File::Cr, 0xA7), 60);
        EXPECT_EQ(model.Get(File::Sr, 0x2A) & 0x01, 0);
    }
}

TEST_F(CbiosOutputsTest, DviMatchesDetailedStandardAndEstablishedTimings) {
    Start(BackEnd::A);
    const UCHAR* edid = edid_fixtures::kEdidDviMonitor.data();
    // Starts at an impossible index, so the zero checked below must have been stored by the match.
    ULONG d = 99;
    EXPECT_EQ(CbiosMatchEdidMode(ctx.get(), edid, 1920, 1080, 60, 0, &d), CBIOS_EDID_MATCH_DETAILED);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(CbiosMatchEdidMode(ctx.get(), edid, 1680, 1050, 60, 0, &d), CBIOS_EDID_MATCH_LISTED);
    EXPECT_EQ(CbiosMatchEdidMode(ctx.get(), edid, 800, 600, 60, 0, &d), CBIOS_EDID_MATCH_LISTED);
    EXPECT_EQ(CbiosMatchEdidMode(ctx.get(), edid, 1920, 1080, 75, 0, &d), CBIOS_EDID_MATCH_NONE);
    // A refresh of 0 places no demand on the rate: 1920x1080 at 75 finds nothing, yet the same
    // size with 0 finds the detailed timing.
    EXPECT_EQ(CbiosMatchEdidMode(ctx.get(), edid, 1920, 1080, 0, 0, &d), CBIOS_EDID_MATCH_DETAILED);
    // The detailed timing programmed: 1920 + 280 blanking, sync 88 after the active area for 44.
    CbiosProgramDigitalFromEdid(ctx.get(), edid, 0, 0, 0);
    const Generator g = Decode(model, File::Sr);
    EXPECT_EQ(g.hTotalField, 2200 / 8 - 5);
    EXPECT_EQ(g.hSyncStartField, 2008 / 8);
    EXPECT_EQ(g.vTotalField, 1125 - 2);
    EXPECT_EQ(g.vSyncStartField, 1083);
    EXPECT_NEAR(ClockMhz(0), 148.5, 0.75);
    // Both syncs positive (descriptor byte 17 = 0x1E): SR2D bits 7-6 clear.
    EXPECT_EQ(model.Get(File::Sr, 0x2D) & 0xC0, 0x00);
    // A descriptor index past the four the block holds writes nothing.
    model.ClearLog();
    // A base block has descriptors 0 to 3, 18 bytes each from byte 54. Index 4 would begin at byte
    // 126 and run past the 128-byte block.
    CbiosProgramDigitalFromEdid(ctx.get(), edid, 4, 0, 0);
    EXPECT_EQ(GeneratorWrites(), 0u);
}

// ---------------------------------------------------------------- TV and HDTV

// Where the 66 values of a TV timing row go and the bits each keeps (the encoder's register list).
struct TvReg {
    File file;
    // A set bit in keep is one the register retains from before. With 0x00 the whole byte comes
    // from the row; with 0xFD only bit 1 does.
    UCHAR index, keep;
};
// The order is part of the data: entry i is paired with Values[i] of a timing row, so a moved or
// missing entry shifts all the later ones. The groups add up to 3 + 8 + 2 + 7 + 11 + 1 + 11 + 5 +
// 15 + 3 = 66.
std::vector<TvReg> TvRegisterList() {
    std::vector<TvReg> r = {{File::Sr, 0x70, 0xFD}, {File::Sr, 0x71, 0x88}, {File::Sr, 0x74, 0x00}};
    for (UCHAR i = 0x78; i <= 0x7F; ++i)
        r.push_back({File::Sr, i, 0x00});
    r.push_back({File::Sr, 0xA8, 0x10});
    r.push_back({File::Sr, 0xAA, 0x18});
    for (UCHAR i : {0x89, 0x8A, 0x90, 0x91, 0x92, 0x9D, 0x9E})
        r.push_back({File::Sr, i, 0x00});
    for (UCHAR i = 0xB0; i <= 0xBA; ++i)
        r.push_back({File::Sr, i, 0x00});
    r.push_back({File::Sr, 0xBF, 0x00});
    for (UCHAR i = 0xE0; i <= 0xEA; ++i)
        r.push_back({File::Sr, i, 0x00});
    for (auto [i, k] : {std::pair{0xEB, 0x88}, {0xEC, 0x88}, {0xED, 0x8F}, {0xEE, 0xC0}, {0xEF, 0x88}})
        r.push_back({File::Sr, UCHAR(i), UCHAR(k)});
    // CRE7 is absent between 0xE6 and 0xE8, so this run cannot become a plain counting loop. The
    // explicit UCHAR conversions are needed because the pairs hold int and brace initialisation
    // rejects narrowing.
    for (auto [i, k] : {std::pair{0xE0, 0x00},
                        {0xE1, 0x00},
                        {0xE2, 0x00},
                        {0xE3, 0xE0},
                        {0xE4, 0x00},
                        {0xE5, 0x00},
                        {0xE6, 0xC0},
                        {0xE8, 0x00},
                        {0xE9, 0x00},
                        {0xEA, 0xF0},
                        {0xEB, 0x00},
                        {0xEC, 0x00},
                        {0xED, 0x00},
                        {0xEE, 0x00},
                        {0xEF, 0x00}})
        r.push_back({File::Cr, UCHAR(i), UCHAR(k)});
    // SR2A is listed on both sides of the CR bank 7 entry: the first value opens the bank and the
    // second replaces it after the write.
    r.push_back({File::Sr, 0x2A, 0x00});
    r.push_back({File::CrBank7, 0xFE, 0x00}); // written while the row's SR2A value (0x08) selects the bank
    r.push_back({File::Sr, 0x2A, 0x00});
    return r;
}

TEST_F(CbiosOutputsTest, TvOutputTakesTheRowsOfItsStandardAndMode) {
    struct Case {
        ULONG system, code;
        UCHAR rowId;
        double clockMhz;
        ULONG subcarrier;
        UCHAR scalerDefault;
    };
    // System and code together pick the row. Here codes 0, 3 and 4 with systems 0 or 1 lead to
    // rows 0 to 2, and codes 1, 2 and 5 with systems 2 or 3 lead to rows 3 to 5.
    const Case cases[] = {
        {0, 0, 0, 27.9442, 2, 5}, {1, 3, 1, 48.3357, 1, 9}, {0, 4, 2, 60.4195, 0, 13},
        {2, 1, 3, 26.25, 5, 5},   {3, 2, 4, 33.75, 4, 9},   {2, 5, 5, 63.0, 3, 13},
    };
    static constexpr UCHAR kSub[6][2] = {{0x0A, 0x9C}, {0xA8, 0xD2}, {0x61, 0xE7},
                                         {0xA1, 0xD3}, {0xC8, 0x05}, {0x58, 0x4F}};
    // Scaler rows {id, CR01, CR12}.
    static constexpr UCHAR kScaler[][3] = {{0, 0x27, 0xC7}, {1, 0x27, 0xEF}, {2, 0x31, 0x2B}, {3, 0x3F, 0x7F},
                                           {4, 0x4F, 0x8F}, {5, 0x4F, 0xDF}, {9, 0x63, 0x57}, {13, 0x7F, 0xFF}};
    const std::vector<TvReg> regs = TvRegisterList();
    // Stops the test at once on a wrong count, since the list index is also used to read the row's
    // values.
    ASSERT_EQ(regs.size(), 66u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "system " << c.system << " code " << c.code);
        Start(BackEnd::A);
        ctx->wIgaDevices[0] = CBIOS_DEV_TV;
        model.Set(File::Cr, 0xA2, 0x00); // CRA2 bit 2 would skip the subcarrier
        CbiosSetTvStandardCode(ctx.get(), c.code);
        std::memcpy(&ctx->TvState[CBIOS_TV_SYSTEM], &c.system, 4);
        const CBIOS_MODE_REQUEST request = Request(800, 600, 32, 60);
        ASSERT_GT(request.InternalMode, 0x13);
        CbiosSetTvOutput(ctx.get(), &request, 0);
        EXPECT_NEAR(ClockMhz(0), c.clockMhz, c.clockMhz * 0.005);
        ULONG count = 0;
        const CBIOS_TV_TIMING_ROW* rows = CbiosTvTimingRows(&count);
        ASSERT_EQ(count, 6u);
        const CBIOS_TV_TIMING_ROW& row = rows[c.rowId];
        // Only the low six bits of Id number the row; the two high bits are masked off before
        // comparing.
        EXPECT_EQ(row.Id & 0x3F, c.rowId);
        // Every value at its register with the listed bits kept; those that later steps rewrite (SR70 bit 0,
        // the subcarrier registers, SR2A) are left out.
        for (size_t i = 0; i < regs.size(); ++i) {
            const TvReg& r = regs[i];
            const bool rewritten =
                (r.file == File::Sr && (r.index == 0x7B || r.index == 0x7C || r.index == 0x7D || r.index == 0x7F ||
                                        r.index == 0xA8 || r.index == 0xAA || r.index == 0x2A));
            if (rewritten) {
                continue;
            }
            // Compares just the bits that come from the row. For SR70, ~0xFD leaves 0x02, and the
            // 0xFE term makes sure bit 0 stays out because a later step changes it.
            const UCHAR mask = static_cast<UCHAR>(~r.keep & (r.index == 0x70 && r.file == File::Sr ? 0xFE : 0xFF));
            EXPECT_EQ(model.Get(r.file, r.index) & mask, row.Values[i] & mask)
                << plat::adapter::FileName(r.file) << " " << std::hex << int(r.index);
        }
        // Kept bits of registers no other step writes.
        EXPECT_EQ(model.Get(File::Sr, 0x71) & 0x88, 0xA5 & 0x88);
        EXPECT_EQ(model.Get(File::Sr, 0xED) & 0x8F, 0xA5 & 0x8F);
        EXPECT_EQ(model.Get(File::Cr, 0xE3) & 0xE0, 0xA5 & 0xE0);
        EXPECT_EQ(model.Get(File::Sr, 0x7B), kSub[c.subcarrier][0]);
        EXPECT_EQ(model.Get(File::Sr, 0x7C), kSub[c.subcarrier][1]);
        const UCHAR sizeIndex = ctx->pModeTable[request.ModeRow].SizeIndex;
        // A size index up to 5 names the scaler row directly. Larger modes use the default for the
        // standard code: 5 for codes 0 and 1, 9 for 2 and 3, 13 for 4 and 5.
        const UCHAR scalerId = sizeIndex <= 5 ? sizeIndex : c.scalerDefault;
        for (const auto& s : kScaler) {
            if (s[0] == scalerId) {
                EXPECT_EQ(model.Get(File::Cr, 0x01), s[1]);
                // Modes 3, 4 and 5 rewrite CR12 at the end when the encoder's level (SR7D bits 3-0) is 5 or more.
                const bool late = c.code >= 3 && c.code <= 5 && (model.Get(File::Sr, 0x7D) & 0x0F) >= 5;
                const UCHAR lateCr12 = c.code == 3 ? 0x5A : c.code == 4 ? 0x00 : 0x02;
                EXPECT_EQ(model.Get(File::Cr, 0x12), late ? lateCr12 : s[2]);
            }
        }
        EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x00);
        EXPECT_EQ(ctx->bIgaRefresh[0], 60);
    }
}

TEST_F(CbiosOutputsTest, HdtvFormatsChooseTheirTableAndClock) {
    struct Case {
        BackEnd backEnd;
        UCHAR crc0;
        UCHAR sr60, sr68;
        double clockMhz;
    };
    // The expected bytes are the low parts of the totals. For CRC0 = 0x10, 0x0E belongs to 0x10E,
    // or (270 + 5) * 8 = 2200 pixels, and 0x63 to 0x463, or 1123 + 2 = 1125 lines. Back end C
    // reaches with 0x30 the same table that A reaches with 0x50.
    const Case cases[] = {{BackEnd::A, 0x50, 0x66, 0x0B, 27.0},
                          {BackEnd::A, 0x20, 0xC9, 0xEC, 74.25},
                          {BackEnd::A, 0x10, 0x0E, 0x63, 148.5},
                          {BackEnd::C, 0x30, 0x66, 0x0B, 27.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.crc0));
        Start(c.backEnd);
        ctx->wIgaDevices[1] = CBIOS_DEV_HDTV;
        model.Set(File::Cr, 0xC0, c.crc0);
        // All bits start set, so a cleared bit 0 on back end C is visible, and back end A must
        // leave it set.
        model.Set(File::Cr, 0x3D, 0xFF);
        model.Set(File::CrBank8, 0x82, 0x00); // chip revision 0 of the banked CR82
        const CBIOS_MODE_REQUEST request = Request(800, 600, 32, 60);
        CbiosSetHdtvOutput(ctx.get(), &request, 1);
        EXPECT_EQ(model.Get(File::Sr2, 0x60), c.sr60);
        EXPECT_EQ(model.Get(File::Sr2, 0x68), c.sr68);
        EXPECT_NEAR(ClockMhz(1), c.clockMhz, c.clockMhz * 0.005);
        EXPECT_EQ(model.Get(File::Sr, 0x2A) & 0x01, 0);
        if (c.backEnd == BackEnd::C) {
            // C: CR3D bit 0 cleared on a revision-0 chip, SR30 AND 0xC3, SR95 never touched.
            EXPECT_EQ(model.Get(File::Cr, 0x3D) & 0x01, 0);
            EXPECT_EQ(model.Get(File::Sr2, 0x30), (0xA5 & 0xC3) | 0x04);
            EXPECT_EQ(model.Get(File::Sr2, 0x95), 0xA5);
        } else {
            EXPECT_EQ(model.Get(File::Cr, 0x3D) & 0x01, 0x01);
            EXPECT_EQ(model.Get(File::Sr2, 0x30), (0xA5 & 0xD3) | 0x04);
        }
    }
}

TEST_F(CbiosOutputsTest, SubcarrierRowsAndTheirKeptBits) {
    Start(BackEnd::A);
    model.Set(File::Cr, 0xA2, 0x00);
    CbiosSetTvSubcarrier(ctx.get(), 2);
    // The low half, 5, is left from the 0xA5 fill and the high half, 0xB, comes from the row.
    EXPECT_EQ(model.Get(File::Sr, 0x7D), 0xB5); // bits 3-0 kept
    EXPECT_EQ(model.Get(File::Sr, 0x7F), 0x8C); // bits 7-6 kept
    EXPECT_EQ(model.Get(File::Sr, 0xAA), 0xA5); // bits 7 and 3-0 kept, 0x20 in
    // CRA2 bit 2, or an index past the six rows, writes nothing.
    model.Set(File::Cr, 0xA2, 0x04);
    model.ClearLog();
    CbiosSetTvSubcarrier(ctx.get(), 1);
    // Bit 2 is cleared again before the second call, so that only the index 6 can be the reason
    // for writing nothing.
    model.Set(File::Cr, 0xA2, 0x00);
    CbiosSetTvSubcarrier(ctx.get(), 6);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x7B).empty());
}

// ---------------------------------------------------------------- analog monitors and the panel

TEST_F(CbiosOutputsTest, NarrowCrtModesHalveTheDotClockOrDoubleLines) {
    // The two IGAs handle a 320-wide mode differently: the first sets SR01 bit 3 and keeps line
    // doubling in CR09 bit 7 off, while the second sets bit 7 of its own CR09.
    for (UCHAR iga : {0, 1}) {
        SCOPED_TRACE(int(iga));
        Start(BackEnd::A);
        ctx->wIgaDevices[iga] = CBIOS_DEV_CRT;
        const CBIOS_MODE_REQUEST request = Request(320, 200, 8, 70);
        CbiosSetCrtOutput(ctx.get(), &request, iga);
        if (iga == 0) {
            EXPECT_EQ(model.Get(File::Sr, 0x01) & 0x08, 0x08);
            EXPECT_EQ(model.Get(File::Cr, 0x09) & 0x80, 0x00);
        } else {
            EXPECT_EQ(model.Get(File::CrIga2, 0x09) & 0x80, 0x80);
            EXPECT_EQ(model.Get(File::Sr, 0x0B) & 0x10, 0x10);
            // The fill leaves bit 2 of this field set, so reading zero shows that the call cleared
            // it.
            EXPECT_EQ(model.Get(File::CrIga2, 0xF0) & 0x1C, 0x00);
        }
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
        EXPECT_EQ(model.Get(File::Cr, 0xA5), 70);
    }
    // A 640-wide mode on IGA 0 leaves the dot clock alone.
    Start(BackEnd::A);
    ctx->wIgaDevices[0] = CBIOS_DEV_CRT;
    const CBIOS_MODE_REQUEST wide = Request(640, 480, 8, 60);
    CbiosSetCrtOutput(ctx.get(), &wide, 0);
    // The whole byte is compared, so no other bit of SR01 may change either.
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0xA5);
}

TEST_F(CbiosOutputsTest, PanelOnIga2KeepsCrf2LowBits) {
    Start(BackEnd::A);
    ctx->wIgaDevices[1] = CBIOS_DEV_LCD;
    Record().panelWidth = 1366; // not a multiple of 16: the mode is centred
    Record().panelHeight = 768;
    model.Set(File::Cr, 0xF2, 0x0B);
    const CBIOS_MODE_REQUEST request = Request(1024, 768, 32, 60);
    // The expected CRF2 is 0x5B: 767 >> 8 is 2, which shifted to bits 7-5 gives 0x40, and the
    // starting 0x0B with bit 4 added gives 0x1B.
    CbiosSetPanelOutput(ctx.get(), &request, 1);
    // Bits 0-4 kept except bit 4 (the panel path), bits 5-7 = bits 8-10 of 767.
    EXPECT_EQ(model.Get(File::Cr, 0xF2), (767 >> 8) << 5 | 0x1B);
    EXPECT_EQ(model.Get(File::Cr, 0xF6), 767 & 0xFF);
    // Panel width in characters minus one, with integer division: 1366 / 8 = 170, so the register
    // holds 169.
    EXPECT_EQ(model.Get(File::Cr, 0xF4), (1366 / 8 - 1) & 0xFF);
    // Left margin for centring, in units of 16 pixels: 342 spare pixels / 16 = 21 after
    // truncation, plus 1 gives 22.
    EXPECT_EQ(model.Get(File::CrIga2, 0x59), (1366 - 1024) / 16 + 1);
    EXPECT_EQ(model.Get(File::CrIga2, 0x5B) & 0x08, 0x08);
    // The panel's refresh rate goes to CRA9, whereas the DVI path uses CRA7 and the CRT path CRA5.
    // The per-IGA copy in the context holds plain hertz, not hundredths.
    EXPECT_EQ(model.Get(File::Cr, 0xA9), 60);
    EXPECT_EQ(ctx->bIgaRefresh[1], 60);
}

} // namespace
} // namespace cbios_test::cbios_outputs_test
