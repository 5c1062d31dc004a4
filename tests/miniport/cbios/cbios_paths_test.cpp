// The output path steps of a mode set on back-ends A, B and C: idle outputs, routing, output ports and the
// finishing of each output.
#include <gtest/gtest.h>

#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_modeset.h"
#include "miniport/cbios/cbios_tv.h"

namespace cbios_test {
namespace {

using plat::adapter::File;

using PathStep = void (*)(CBIOS_CONTEXT*, const CBIOS_MODE_REQUEST*, UCHAR);

// One register of the adapter model, used in two ways. In a `before` list the value is stored as
// the whole byte and the mask is not looked at. In an `after` list the register is ANDed with the
// mask and compared with the value, so a value with a bit outside its mask could never match.
struct PathRegister {
    File file;
    UCHAR index, mask, value;
};

// One row of the table test. The device masks go into the context's two controller slots, and
// `iga` tells the step which controller to work on.
struct PathCase {
    const char* name;
    BackEnd backEnd;
    // Called directly and not through the context's function table, so a row has to pair the
    // back-end with the routine that belongs to it (`_B` with B, `_C` with C).
    PathStep step;
    UCHAR iga;
    USHORT iga1Devices, iga2Devices;
    std::vector<PathRegister> before; // whole values set before the step
    std::vector<PathRegister> after;  // (register AND mask) afterwards
};

// Gives each case a context of the wanted back-end, registers with a known fill and a mode request
// taken from the context's own mode table.
class CbiosPathsTest : public CbiosTest {
protected:
    // Must run before a case sets any register, since the fill overwrites all five files. 0xA5
    // (1010 0101) mixes set and clear bits, so a changed field stands out and an untouched
    // register still reads 0xA5. Indices 0x26 and 0x2A start at zero instead: bit 0 of SR2A turns
    // on the second SR bank, and 0xA5 would start the case with that bank selected.
    void Start(BackEnd backEnd) {
        Create(backEnd);
        for (File f : {File::Sr, File::Sr2, File::Cr, File::CrIga2, File::CrBank7}) {
            model.Fill(f, [](uint8_t i) { return i == 0x2A || i == 0x26 ? uint8_t{0} : uint8_t{0xA5}; });
        }
        // These two hold the active-output bits that the idle cases set by hand, such as 0x04 in
        // CR6B for TV or 0x10 in CR6C for HDMI1. Left at 0xA5, CR6B would report TV (bit 2) and
        // DVI (bit 5) as active in every case.
        model.Set(File::Cr, 0x6B, 0x00);
        model.Set(File::Cr, 0x6C, 0x00);
    }
    // A request for the table's first row of the given width (the low-resolution rows are the narrow ones).
    CBIOS_MODE_REQUEST RequestOfWidth(USHORT width) const {
        // If no row has the width, the request stays all zero and so points at row 0. Nothing
        // fails here; a caller that depends on the width has to check the row itself.
        CBIOS_MODE_REQUEST r{};
        for (ULONG i = 0; i < ctx->ulModeCount; ++i) {
            if (ctx->pModeTable[i].Width == width) {
                r.ModeRow = i;
                r.InternalMode = ctx->pModeTable[i].ModeNumber;
                r.ModeNumber = ctx->pModeTable[i].VbeMode;
                r.RefreshX100 = 6000;
                break;
            }
        }
        return r;
    }
};

// Runs one step per row on freshly filled registers and checks just the masked bits listed for it.
TEST_F(CbiosPathsTest, StepsWriteTheirBitsPerBackEndAndController) {
    // Expected values follow from the 0xA5 fill. SR3C under mask 0x07 reads 0x05 when the step
    // leaves it alone and 0x00 when it is cleared; a full-mask 0xA5 means the register must not
    // change. Sr and Sr2 rows with the same index check that a write went to the right bank.
    const PathCase cases[] = {
        // Idle outputs: cleared only without TV, HDTV or (A) an HDMI port active anywhere.
        {"idle A: nothing active",
         BackEnd::A,
         CbiosClearIdleOutputs,
         0,
         0,
         0,
         {},
         {{File::Sr, 0x70, 0xFF, 0x00}, {File::Sr, 0x19, 0x01, 0x00}, {File::Sr, 0x3C, 0x07, 0x00}}},
        {"idle A: TV active",
         BackEnd::A,
         CbiosClearIdleOutputs,
         0,
         0,
         0,
         {{File::Cr, 0x6B, 0xFF, 0x04}},
         {{File::Sr, 0x70, 0xFF, 0xA5}, {File::Sr, 0x19, 0x01, 0x01}}},
        {"idle A: HDMI1 active",
         BackEnd::A,
         CbiosClearIdleOutputs,
         0,
         0,
         0,
         {{File::Cr, 0x6C, 0xFF, 0x10}},
         {{File::Sr, 0x70, 0xFF, 0xA5}}},
        {"idle B: HDMI1 does not count",
         BackEnd::B,
         CbiosClearIdleOutputs_B,
         0,
         0,
         0,
         {{File::Cr, 0x6C, 0xFF, 0x10}},
         {{File::Sr, 0x70, 0xFF, 0x00}}},
        {"idle A: DVI keeps SR3C",
         BackEnd::A,
         CbiosClearIdleOutputs,
         0,
         0,
         0,
         {{File::Cr, 0x6B, 0xFF, 0x20}},
         {{File::Sr, 0x3C, 0x07, 0x05}}},
        {"idle C: only the panel keeps SR3C",
         BackEnd::C,
         CbiosClearIdleOutputs_C,
         0,
         0,
         0,
         {{File::Cr, 0x6B, 0xFF, 0x20}},
         {{File::Sr, 0x3C, 0x07, 0x00}}},
        // Routing.
        {"route DVI on IGA2 records it in CRC3 bit 3",
         BackEnd::A,
         CbiosRouteIgaToOutputs,
         1,
         0,
         CBIOS_DEV_DVI,
         {},
         {{File::Cr, 0xC3, 0x08, 0x08}, {File::Cr, 0xC2, 0x80, 0x00}, {File::Sr, 0x21, 0x10, 0x00}}},
        {"route DVI on IGA1 clears CRC3 bit 3",
         BackEnd::A,
         CbiosRouteIgaToOutputs,
         0,
         CBIOS_DEV_DVI,
         0,
         {},
         {{File::Cr, 0xC3, 0x08, 0x00}, {File::Sr, 0x36, 0x39, 0x00}, {File::Sr, 0x01, 0x01, 0x01}}},
        {"route DVI2 on IGA2 records it in CRC3 bit 2",
         BackEnd::B,
         CbiosRouteIgaToOutputs_B,
         1,
         0,
         CBIOS_DEV_DVI2,
         {},
         {{File::Cr, 0xC3, 0x04, 0x04}}},
        {"route panel on IGA1",
         BackEnd::A,
         CbiosRouteIgaToOutputs,
         0,
         CBIOS_DEV_LCD,
         0,
         {},
         {{File::Sr, 0x01, 0x09, 0x01}}},
        {"route TV on IGA1: scaler bypass",
         BackEnd::C,
         CbiosRouteIgaToOutputs_C,
         0,
         CBIOS_DEV_TV,
         0,
         {},
         {{File::Sr, 0x54, 0x1F, 0x1F}, {File::Sr, 0x56, 0x1F, 0x1F}, {File::Cr, 0x09, 0x80, 0x00}}},
        {"route HDMI on IGA2: second-bank SR36",
         BackEnd::A,
         CbiosRouteIgaToOutputs,
         1,
         0,
         CBIOS_DEV_HDMI1,
         {},
         {{File::Sr2, 0x36, 0xFF, 0x88}, {File::Sr2, 0x2D, 0xD0, 0x00}, {File::Sr, 0x36, 0xFF, 0xA5}}},
        {"route HDMI on B: no step",
         BackEnd::B,
         CbiosRouteIgaToOutputs_B,
         0,
         CBIOS_DEV_HDMI1,
         0,
         {},
         {{File::Sr, 0x36, 0xFF, 0xA5}}},
        {"route DVI3 on IGA2: SR5C in the second bank",
         BackEnd::A,
         CbiosRouteIgaToOutputs,
         1,
         0,
         CBIOS_DEV_DVI3,
         {},
         {{File::Sr2, 0x5C, 0xFF, 0x77},
          {File::Sr, 0x5C, 0xFF, 0xA5},
          {File::Sr, 0x45, 0x80, 0x80},
          {File::Sr, 0x2A, 0x01, 0x00}}},
        // Finishing.
        {"finish panel on IGA1",
         BackEnd::A,
         CbiosFinishIgaOutputs,
         0,
         CBIOS_DEV_LCD,
         0,
         {},
         {{File::Sr, 0x31, 0x12, 0x10}}},
        {"finish panel on IGA2",
         BackEnd::C,
         CbiosFinishIgaOutputs_C,
         1,
         0,
         CBIOS_DEV_LCD,
         {},
         {{File::Sr, 0x31, 0x12, 0x12}}},
        {"finish DVI on IGA1 with CRA2 bit 0 set: nothing",
         BackEnd::A,
         CbiosFinishIgaOutputs,
         0,
         CBIOS_DEV_DVI,
         0,
         {{File::Cr, 0xA2, 0xFF, 0x01}, {File::Cr, 0xC3, 0xFF, 0x00}},
         {{File::Sr, 0x54, 0xFF, 0xA5}, {File::Sr, 0x56, 0xFF, 0xA5}, {File::Cr, 0xF4, 0xFF, 0xA5}}},
        {"finish DVI on IGA1 with CRA2 bit 0 clear: scaler pass",
         BackEnd::A,
         CbiosFinishIgaOutputs,
         0,
         CBIOS_DEV_DVI,
         0,
         {{File::Cr, 0xA2, 0xFF, 0x00}, {File::Cr, 0xC3, 0xFF, 0x00}},
         {{File::Sr, 0x54, 0x1F, 0x10}, {File::Sr, 0x56, 0x1F, 0x10}}},
        {"finish HDTV on IGA1",
         BackEnd::B,
         CbiosFinishIgaOutputs_B,
         0,
         CBIOS_DEV_HDTV,
         0,
         {},
         {{File::Sr, 0x54, 0x1F, 0x10}}},
    };
    // The order inside the loop matters: Start refills the registers, then the devices and the
    // `before` values go on top, and the step runs last. A failed expectation does not stop the
    // remaining rows.
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.backEnd);
        ctx->wIgaDevices[0] = c.iga1Devices;
        ctx->wIgaDevices[1] = c.iga2Devices;
        for (const PathRegister& r : c.before) {
            model.Set(r.file, r.index, r.value);
        }
        // Built after Start because the row number indexes the mode table of the context that is
        // current now.
        const CBIOS_MODE_REQUEST request = RequestOfWidth(800);
        c.step(ctx.get(), &request, c.iga);
        for (const PathRegister& r : c.after) {
            EXPECT_EQ(model.Get(r.file, r.index) & r.mask, r.value)
                << plat::adapter::FileName(r.file) << " " << std::hex << int(r.index);
        }
        // Start leaves this bit at 0 and no row sets it, so a 1 here means the step switched banks
        // and did not switch back. Later SR accesses would then reach the wrong bank.
        EXPECT_EQ(model.Get(File::Sr, 0x2A) & 0x01, 0) << "the second SR bank is off again";
    }
}

// Chains routing and finishing as a mode set does, for a normal mode and for a low-resolution one,
// which take different paths in CRF2 and CRF0.
TEST_F(CbiosPathsTest, FirstDviOnIga2CopiesTheSecondControllersTiming) {
    for (USHORT width : {800, 320}) {
        SCOPED_TRACE(width);
        Start(BackEnd::A);
        ctx->wIgaDevices[1] = CBIOS_DEV_DVI;
        const CBIOS_MODE_REQUEST request = RequestOfWidth(width);
        // RequestOfWidth falls back to row 0 when it finds nothing, so the width is confirmed
        // before any expectation relies on it.
        ASSERT_EQ(ctx->pModeTable[request.ModeRow].Width, width);
        // Routing has to come first: it sets CRC3 bit 3, which is clear in the 0xA5 fill, to
        // record that DVI is on IGA2. The timing values are stored after it so that nothing
        // routing writes can replace them.
        CbiosRouteIgaToOutputs(ctx.get(), &request, 1);
        // The digital timing generator as the DVI routine leaves it, in the second SR bank.
        model.Set(File::Sr2, 0x61, 0x9F);
        // Bit 0 ends up as bit 7 of CRF5. With CRF5 preset to 0x12 the result is 0x12 | 0x80 =
        // 0x92, which also shows that the lower bits survive.
        model.Set(File::Sr2, 0x66, 0x01);
        model.Set(File::Sr2, 0x69, 0xCF);
        model.Set(File::Sr2, 0x6E, 0x20);
        model.Set(File::Cr, 0xF5, 0x12);
        // All ones, so that the bits finishing clears can be told from those it keeps.
        model.Set(File::Cr, 0xF2, 0xFF);
        CbiosFinishIgaOutputs(ctx.get(), &request, 1);
        EXPECT_EQ(model.Get(File::Cr, 0xF4), 0x9F);
        EXPECT_EQ(model.Get(File::Cr, 0xF5), 0x92);
        EXPECT_EQ(model.Get(File::Cr, 0xF6), 0xCF);
        // Both widths pass through 0x40 | 0x1F = 0x5F in CRF2. At 800 bits 2-4 (0x1C) drop out and
        // leave 0x43; at 320 bit 4 stays set, giving 0x53.
        if (width == 800) {
            // (0x20 AND 0x70) << 1 = 0x40 over CRF2's kept bits 0-4, then bits 2-4 cleared.
            EXPECT_EQ(model.Get(File::Cr, 0xF2), 0x43);
            // Bit 7 is set in the fill, so 0x80 here means the register keeps its value.
            EXPECT_EQ(model.Get(File::CrIga2, 0x09) & 0x80, 0x80 & 0xA5);
        } else {
            // A low mode: CRF2 bits 2-4 = 100, CRF0 bits 2-7 = 0x1C, and the second controller scan-doubles.
            EXPECT_EQ(model.Get(File::Cr, 0xF2), 0x53);
            // The two low bits come from the fill: 0xA5 & 0x03 = 0x01, so the whole register reads
            // 0x1D.
            EXPECT_EQ(model.Get(File::Cr, 0xF0), 0x1C | (0xA5 & 0x03));
            EXPECT_EQ(model.Get(File::CrIga2, 0x09) & 0x80, 0x80);
        }
    }
}

// Each finishing routine on its own: the IGA2 branch copies the second controller's timing (SR61, SR66 bit 0,
// SR69, SR6E bits 6-4 of the second SR bank) into CRF4, CRF5 bit 7, CRF6 and CRF2 bits 7-5; the IGA1 branch
// passes the scaler (SR54 and SR56 bits 4-0 = 0x10); a DVI on IGA1 does nothing while CRA2 bit 0 is set, and
// HDTV finishing nothing without an HDTV on the controller.
TEST_F(CbiosPathsTest, FinishingRoutinesByBranch) {
    enum class Routine { Hdtv, Hdmi, Dvi, Dvi3 };
    // What the routine is expected to do. Copy and Scaler exclude each other, and each case also
    // checks that the registers of the other branch stay untouched.
    enum class Branch { Copy, Scaler, Nothing };
    struct Case {
        const char* name;
        BackEnd backEnd;
        Routine routine;
        ULONG arg; // IGA, or the DVI selector
        USHORT iga1Devices, iga2Devices;
        UCHAR crc3, cra2;
        Branch branch;
    };
    // For the Dvi routine the device masks and CRC3 are set to agree: bit 3 stands for DVI on IGA2
    // and bit 2 for DVI2. The row with selector 1 and CRC3 = 0x08 shows that DVI's bit must not
    // send DVI2 down the copy branch. The B and C rows call the same routines as A, on a context
    // of their own back-end.
    const Case cases[] = {
        {"HDTV on IGA2", BackEnd::A, Routine::Hdtv, 1, 0, CBIOS_DEV_HDTV, 0, 0, Branch::Copy},
        {"HDTV on IGA1", BackEnd::A, Routine::Hdtv, 0, CBIOS_DEV_HDTV, 0, 0, 0, Branch::Scaler},
        {"no HDTV on the controller", BackEnd::A, Routine::Hdtv, 1, 0, CBIOS_DEV_TV, 0, 0, Branch::Nothing},
        {"HDMI on IGA2", BackEnd::A, Routine::Hdmi, 1, 0, CBIOS_DEV_HDMI3, 0, 0, Branch::Copy},
        {"HDMI on IGA1", BackEnd::A, Routine::Hdmi, 0, CBIOS_DEV_HDMI1, 0, 0, 0, Branch::Scaler},
        {"DVI routed to IGA2", BackEnd::A, Routine::Dvi, 0, 0, CBIOS_DEV_DVI, 0x08, 0, Branch::Copy},
        {"DVI2 routed to IGA2", BackEnd::A, Routine::Dvi, 1, 0, CBIOS_DEV_DVI2, 0x04, 0, Branch::Copy},
        {"DVI2 while only DVI is on IGA2", BackEnd::A, Routine::Dvi, 1, CBIOS_DEV_DVI2, 0, 0x08, 0, Branch::Scaler},
        {"DVI on IGA1, CRA2 bit 0 set", BackEnd::A, Routine::Dvi, 0, CBIOS_DEV_DVI, 0, 0, 0x01, Branch::Nothing},
        {"DVI3 on IGA2", BackEnd::A, Routine::Dvi3, 1, 0, CBIOS_DEV_DVI3, 0, 0, Branch::Copy},
        {"DVI3 on IGA1", BackEnd::A, Routine::Dvi3, 0, CBIOS_DEV_DVI3, 0, 0, 0, Branch::Scaler},
        {"B: DVI routed to IGA2", BackEnd::B, Routine::Dvi, 0, 0, CBIOS_DEV_DVI, 0x08, 0, Branch::Copy},
        {"C: DVI3 on IGA1", BackEnd::C, Routine::Dvi3, 0, CBIOS_DEV_DVI3, 0, 0, 0, Branch::Scaler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.backEnd);
        ctx->wIgaDevices[0] = c.iga1Devices;
        ctx->wIgaDevices[1] = c.iga2Devices;
        // Both need an explicit value in every case. The 0xA5 fill has CRC3 bit 2 set, which would
        // record DVI2 on IGA2, and CRA2 bit 0 set, which makes DVI finishing on IGA1 do nothing.
        model.Set(File::Cr, 0xC3, c.crc3);
        model.Set(File::Cr, 0xA2, c.cra2);
        model.Set(File::Sr2, 0x61, 0x9F);
        model.Set(File::Sr2, 0x66, 0x01);
        model.Set(File::Sr2, 0x69, 0xCF);
        model.Set(File::Sr2, 0x6E, 0x30);
        model.Set(File::Cr, 0xF5, 0x12);
        // Starts at zero so that any of bits 7-5 found set later can only come from the copy.
        model.Set(File::Cr, 0xF2, 0x00);
        const CBIOS_MODE_REQUEST request = RequestOfWidth(800);
        switch (c.routine) {
            case Routine::Hdtv:
                CbiosFinishHdtv(ctx.get(), &request, static_cast<UCHAR>(c.arg));
                break;
            case Routine::Hdmi:
                CbiosFinishHdmi(ctx.get(), &request, static_cast<UCHAR>(c.arg));
                break;
            case Routine::Dvi:
                // Here the argument selects the output, 0 for DVI and 1 for DVI2, and does not
                // name a controller as it does for the other three routines.
                CbiosFinishDvi(ctx.get(), &request, c.arg);
                break;
            case Routine::Dvi3:
                CbiosFinishDvi3(ctx.get(), &request, static_cast<UCHAR>(c.arg));
                break;
        }
        // Without a copy each register must still hold its starting value: 0xA5 from the fill for
        // CRF4 and CRF6, 0x12 for CRF5.
        const bool copied = c.branch == Branch::Copy;
        EXPECT_EQ(model.Get(File::Cr, 0xF4), copied ? 0x9F : 0xA5);
        EXPECT_EQ(model.Get(File::Cr, 0xF5), copied ? 0x92 : 0x12);
        EXPECT_EQ(model.Get(File::Cr, 0xF6), copied ? 0xCF : 0xA5);
        // SR6E was 0x30, so (0x30 & 0x70) << 1 = 0x60. The lower bits are masked off because they
        // depend on the mode.
        EXPECT_EQ(model.Get(File::Cr, 0xF2) & 0xE0, copied ? 0x60 : 0x00);
        // An untouched scaler register reads 0xA5 & 0x1F = 0x05, expected for both Copy and
        // Nothing.
        const UCHAR scaler = c.branch == Branch::Scaler ? 0x10 : (0xA5 & 0x1F);
        EXPECT_EQ(model.Get(File::Sr, 0x54) & 0x1F, scaler);
        EXPECT_EQ(model.Get(File::Sr, 0x56) & 0x1F, scaler);
    }
}

TEST_F(CbiosPathsTest, OutputPortsPerBackEnd) {
    struct Case {
        BackEnd backEnd;
        // The port steps take the device mask as an argument, so this test leaves wIgaDevices
        // alone and needs no mode request.
        void (*step)(CBIOS_CONTEXT*, USHORT, UCHAR);
        USHORT devices;
        File file;
        UCHAR index, mask, value;
    };
    // Expressions on 0xA5 show which bits a step keeps: 0xA5 & 0x2F = 0x25 means bits 4, 6 and 7
    // are cleared in SR2D. Rows for the same output on two back-ends pin down their differences,
    // such as SR40 for HDMI2, cleared apart from bit 4 on A and left at 0xA5 on B.
    const Case cases[] = {
        {BackEnd::A, CbiosConfigureOutputPorts, CBIOS_DEV_DVI, File::Sr, 0x39, 0xFF, 0x98},
        {BackEnd::B, CbiosConfigureOutputPorts_B, CBIOS_DEV_DVI, File::Sr, 0x39, 0xFF, 0xB0},
        {BackEnd::C, CbiosConfigureOutputPorts_C, CBIOS_DEV_DVI, File::Sr, 0x2D, 0xFF, 0x00},
        {BackEnd::A, CbiosConfigureOutputPorts, CBIOS_DEV_DVI, File::Sr, 0x2D, 0xFF, 0xA5 & 0x2F},
        {BackEnd::A, CbiosConfigureOutputPorts, CBIOS_DEV_DVI2, File::Sr2, 0x36, 0xFF, 0x88},
        {BackEnd::B, CbiosConfigureOutputPorts_B, CBIOS_DEV_DVI2, File::Sr2, 0x36, 0xFF, 0xB0},
        {BackEnd::A, CbiosConfigureOutputPorts, CBIOS_DEV_TV, File::CrBank7, 0xE0, 0x10, 0x10},
        {BackEnd::A, CbiosConfigureOutputPorts, CBIOS_DEV_HDMI2, File::Sr, 0x45, 0xC0, 0xC0},
        {BackEnd::A, CbiosConfigureOutputPorts, CBIOS_DEV_HDMI2, File::Sr, 0x40, 0xFF, 0xA5 & 0x10},
        {BackEnd::B, CbiosConfigureOutputPorts_B, CBIOS_DEV_HDMI2, File::Sr, 0x40, 0xFF, 0xA5},
        {BackEnd::A, CbiosConfigureOutputPorts, 0, File::Sr, 0x1B, 0x80, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.devices << " " << int(c.index));
        Start(c.backEnd);
        c.step(ctx.get(), c.devices, 0);
        EXPECT_EQ(model.Get(c.file, c.index) & c.mask, c.value);
    }
}

// Follows a TV on IGA1 through preparation, which writes registers, and finishing, which resets
// the picture settings in the context's TvState.
TEST_F(CbiosPathsTest, PreparationLoadsTheTvPresetAndFinishingResetsThePicture) {
    Start(BackEnd::A);
    ctx->wIgaDevices[0] = CBIOS_DEV_TV;
    // Set before preparation, so that the standard is in place when the preset is loaded.
    CbiosSetTvStandardCode(ctx.get(), 1);
    const CBIOS_MODE_REQUEST request = RequestOfWidth(800);
    CbiosPrepareIgaOutputs(ctx.get(), &request, 0);
    // The two low bits keep the fill's 0x01 and the rest becomes 0x90, so the register reads 0x91.
    EXPECT_EQ(model.Get(File::Cr, 0xF0), (0xA5 & 0x03) | 0x90);
    EXPECT_EQ(model.Get(File::Cr, 0xF4), 0x5F);
    EXPECT_EQ(model.Get(File::Sr, 0x72), 0x07);
    EXPECT_EQ(model.Get(File::Sr, 0x77), 0x00);
    // Differs from the 18 expected below, so the check passes only if finishing really rewrites
    // the contrast.
    ctx->TvState[CBIOS_TV_CONTRAST] = 30;
    CbiosFinishIgaOutputs(ctx.get(), &request, 0);
    EXPECT_EQ(ctx->TvState[CBIOS_TV_CONTRAST], 18);
    EXPECT_EQ(ctx->TvState[CBIOS_TV_OVERSCAN], 0x2D);
}

} // namespace
} // namespace cbios_test
