// Output detection: published EDIDs on the DDC buses of the adapter model decide which outputs are connected, per
// back-end and output kind; load sensing on the DAC and the TV encoder from scripted comparator and sense values;
// the DVI native mode; the device-information functions 0x4F98, OEM 0x0004 and B's OEM 0x0806.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cbios_fixture.h"
#include "edid_fixtures.h"
#include "miniport/cbios/cbios_detect.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_timing.h"

namespace cbios_test::cbios_detect_test {
namespace {

using plat::adapter::File;

std::vector<uint8_t> Bytes(const auto& fixture) {
    return std::vector<uint8_t>(fixture.begin(), fixture.end());
}

// A copy of a block with the input byte changed and the base checksum made to hold again.
std::vector<uint8_t> WithInput(std::vector<uint8_t> edid, uint8_t input) {
    edid[20] = input;
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) {
        sum = static_cast<uint8_t>(sum + edid[i]);
    }
    edid[127] = static_cast<uint8_t>(0x100 - sum);
    return edid;
}

// Indexes whose values differ between two snapshots of a register file.
std::vector<int> Changed(const std::array<uint8_t, 256>& before, const std::array<uint8_t, 256>& after) {
    std::vector<int> changed;
    for (int i = 0; i < 256; ++i) {
        if (before[i] != after[i]) {
            changed.push_back(i);
        }
    }
    return changed;
}

// Comparator bits 5-4 of input status 0 both set: no load on the DAC.
constexpr uint8_t kNoCrtLoad = 0x30;
constexpr uint8_t kTvNothing = 0x07;

class DetectTest : public CbiosTest {
protected:
    CBIOS_ROM_PARAMS params{};
    CBIOS_ROM_PARAMS* created = nullptr;
    bool swapped = false;

    void SetUp() override {
        CbiosTest::SetUp();
        Record().realDdc = true;
        // Retraces and display-enable cycles come round at once, so the bounded waits end on their edges.
        plat::adapter::StatusScript toggle{plat::adapter::StatusScript::Toggle, 2, 2, false};
        model.SetRetraceScript(toggle);
        model.SetDisplayEnableScript(toggle);
        model.SetInputStatus0(kNoCrtLoad);
        model.Set(File::Sr, 0x1B, kTvNothing);
    }
    void TearDown() override {
        GiveBackBlock();
        CbiosTest::TearDown();
    }
    // What the initialisation allocated goes when the back-end goes.
    void GiveBackBlock() {
        if (swapped) {
            ctx->pRomParams = created;
            swapped = false;
        }
    }
    void Start(BackEnd backEnd) {
        GiveBackBlock();
        Create(backEnd);
    }
    // A parameter block of layout 4 with one DDC bus per output.
    void UseBlock(USHORT outputs, UCHAR layout = 4) {
        if (!swapped) {
            created = ctx->pRomParams;
            swapped = true;
        }
        params = CBIOS_ROM_PARAMS{};
        params.LayoutVersion = layout;
        params.OutputFlags = outputs;
        params.OutputBytes[CBIOS_OUTPUT_PANEL] = 4;
        params.OutputBytes[CBIOS_OUTPUT_CRT] = 0;
        params.OutputBytes[CBIOS_OUTPUT_CRT2] = 1;
        params.OutputBytes[CBIOS_OUTPUT_DVI] = 2;
        params.OutputBytes[CBIOS_OUTPUT_DVI2] = 3;
        params.OutputBytes[CBIOS_OUTPUT_DVI3] = 3;
        params.OutputBytes[CBIOS_OUTPUT_HDMI1] = 2;
        params.OutputBytes[CBIOS_OUTPUT_HDMI2] = 3;
        params.OutputBytes[CBIOS_OUTPUT_HDMI3] = 1;
        params.OutputBytes[CBIOS_OUTPUT_HDMI4] = 0;
        ctx->pRomParams = &params;
    }
    CBIOS_REG_PACKET Call(ULONG eax, ULONG ebx, ULONG ecx, ULONG edx = 0x2222, ULONG edi = 0x4444) {
        CBIOS_REG_PACKET p{eax, ebx, ecx, edx, 0x3333, edi, 0};
        EXPECT_EQ(ctx->ops.pfnInt10(ctx.get(), &p), 0u);
        return p;
    }
};

constexpr USHORT kAllOutputs = CBIOS_DEV_CRT | CBIOS_DEV_CRT2 | CBIOS_DEV_DVI | CBIOS_DEV_DVI2 | CBIOS_DEV_DVI3 |
                               CBIOS_DEV_HDMI1 | CBIOS_DEV_HDMI2 | CBIOS_DEV_HDMI3 | CBIOS_DEV_HDMI4;

// ---------------------------------------------------------------- one output, one EDID

TEST_F(DetectTest, EachOutputKindAcceptsOnlyItsKindOfEdid) {
    const auto analog = Bytes(edid_fixtures::kEdidAnalogMonitor);
    const auto dvi = Bytes(edid_fixtures::kEdidDviMonitor);
    const auto tv = Bytes(edid_fixtures::kEdidHdmiTv);
    const auto hdmiMonitor = Bytes(edid_fixtures::kEdidHdmiMonitor);
    const auto edid14 = Bytes(edid_fixtures::kEdid14Monitor);
    struct Case {
        const char* name;
        BackEnd backEnd;
        const std::vector<uint8_t>* edid; // null: nothing on the bus
        int bus;
        USHORT device;
        ULONG found;
        USHORT sink;    // HDMI-sink bit expected
        UCHAR crc2Bits; // CRC2 bits 5-6 expected
    };
    const Case cases[] = {
        {"analog monitor on the CRT", BackEnd::A, &analog, 0, CBIOS_DEV_CRT, 1, 0, 0},
        {"digital monitor on the CRT", BackEnd::A, &dvi, 0, CBIOS_DEV_CRT, 0, 0, 0},
        {"analog monitor on CRT2", BackEnd::A, &analog, 1, CBIOS_DEV_CRT2, 1, 0, 0},
        {"DVI monitor on DVI", BackEnd::A, &dvi, 2, CBIOS_DEV_DVI, 1, 0, 0x20},
        {"DVI monitor on DVI2", BackEnd::A, &dvi, 3, CBIOS_DEV_DVI2, 1, 0, 0x40},
        {"DVI monitor on DVI3", BackEnd::A, &dvi, 3, CBIOS_DEV_DVI3, 1, 0, 0},
        {"HDMI TV on DVI (CEA extension)", BackEnd::A, &tv, 2, CBIOS_DEV_DVI, 0, 0, 0},
        {"analog monitor on DVI", BackEnd::A, &analog, 2, CBIOS_DEV_DVI, 0, 0, 0},
        {"HDMI TV on HDMI1", BackEnd::A, &tv, 2, CBIOS_DEV_HDMI1, 1, CBIOS_DEV_HDMI1, 0},
        {"HDMI monitor on HDMI2", BackEnd::A, &hdmiMonitor, 3, CBIOS_DEV_HDMI2, 1, CBIOS_DEV_HDMI2, 0},
        {"EDID 1.4 with CEA, no HDMI block, on HDMI3", BackEnd::A, &edid14, 1, CBIOS_DEV_HDMI3, 1, 0, 0},
        {"DVI monitor on HDMI4 (no CEA extension)", BackEnd::A, &dvi, 0, CBIOS_DEV_HDMI4, 0, 0, 0},
        {"nothing on the CRT bus", BackEnd::A, nullptr, 0, CBIOS_DEV_CRT, 0, 0, 0},
        {"nothing on HDMI1", BackEnd::A, nullptr, 2, CBIOS_DEV_HDMI1, 0, 0, 0},
        {"B: analog monitor on the CRT", BackEnd::B, &analog, 0, CBIOS_DEV_CRT, 1, 0, 0},
        {"B: DVI monitor on DVI", BackEnd::B, &dvi, 2, CBIOS_DEV_DVI, 1, 0, 0x20},
        {"B: HDMI TV on DVI2 (no CEA test)", BackEnd::B, &tv, 3, CBIOS_DEV_DVI2, 1, 0, 0x40},
        {"B: HDMI TV on HDMI1 (not tested)", BackEnd::B, &tv, 2, CBIOS_DEV_HDMI1, 0, 0, 0},
        {"B: digital monitor on CRT2", BackEnd::B, &dvi, 1, CBIOS_DEV_CRT2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.backEnd);
        UseBlock(kAllOutputs);
        for (int bus = 0; bus < 4; ++bus) {
            model.Ddc(bus).Detach();
        }
        if (c.edid) {
            model.Ddc(c.bus).AttachEeprom(*c.edid);
        }
        // Stale state of an earlier detection goes.
        ctx->wEdidDevices = c.device;
        ctx->wSinkDevices = c.device;
        model.Set(File::Cr, 0xC2, 0x00);
        const ULONG found =
            c.backEnd == BackEnd::B ? CbiosDetectDevice_B(ctx.get(), c.device) : CbiosDetectDevice(ctx.get(), c.device);
        EXPECT_EQ(found, c.found);
        // B leaves its untested outputs alone; the analog outputs have no sink bit to clear.
        const bool untouched = c.backEnd == BackEnd::B && c.device == CBIOS_DEV_HDMI1;
        const bool analog = c.device == CBIOS_DEV_CRT || c.device == CBIOS_DEV_CRT2;
        EXPECT_EQ(ctx->wEdidDevices, c.found || untouched ? c.device : 0);
        EXPECT_EQ(ctx->wSinkDevices & c.device, c.sink || untouched || analog ? c.device : 0);
        EXPECT_EQ(model.Get(File::Cr, 0xC2) & 0x60, c.crc2Bits);
    }
}

TEST_F(DetectTest, HdmiPortWithAnAnalogInputBitIsNotConnectedButItsListIsRebuilt) {
    Start(BackEnd::A);
    UseBlock(kAllOutputs);
    model.Ddc(2).AttachEeprom(WithInput(Bytes(edid_fixtures::kEdidHdmiTv), 0x20));
    CBIOS_HDMI_SINK& sink = ctx->Sinks[CBIOS_SINK_FIRST_HDMI_PORT];
    for (auto& s : sink.Support) {
        s.Supported = 0;
    }
    EXPECT_EQ(CbiosDetectDevice(ctx.get(), CBIOS_DEV_HDMI1), 0u);
    EXPECT_EQ(ctx->wEdidDevices & CBIOS_DEV_HDMI1, 0);
    // The TV's extension lists VICs 1, 4 and 16 (640x480p, 1280x720p, 1920x1080p).
    EXPECT_TRUE(sink.Support[0].Supported);
    EXPECT_TRUE(sink.Support[3].Supported);
    EXPECT_TRUE(sink.Support[15].Supported);
}

TEST_F(DetectTest, AFailedReadLeavesTheBufferZeroedAndAnOutsideBitChangesNothing) {
    Start(BackEnd::A);
    UseBlock(CBIOS_DEV_CRT);
    std::memset(ctx->EdidCrt, 0x5A, sizeof ctx->EdidCrt);
    // A block that stops after 100 bytes fails the read.
    auto analog = Bytes(edid_fixtures::kEdidAnalogMonitor);
    model.Ddc(0).AttachEeprom(analog);
    model.Ddc(0).StopReadsAfter(100);
    EXPECT_EQ(CbiosDetectDevice(ctx.get(), CBIOS_DEV_CRT), 0u);
    for (UCHAR b : ctx->EdidCrt) {
        ASSERT_EQ(b, 0);
    }
    // CRT2 is not on this board: its record and bit stay as they were.
    std::memset(ctx->EdidCrt2, 0x5A, sizeof ctx->EdidCrt2);
    ctx->wEdidDevices = CBIOS_DEV_CRT2;
    EXPECT_EQ(CbiosDetectDevice(ctx.get(), CBIOS_DEV_CRT2), 0u);
    EXPECT_EQ(ctx->wEdidDevices, CBIOS_DEV_CRT2);
    EXPECT_EQ(ctx->EdidCrt2[0], 0x5A);
    // Unknown bits are nobody's.
    EXPECT_EQ(CbiosDetectDevice(ctx.get(), 0x0880), 0u);
}

TEST_F(DetectTest, SeveralBitsInOneCallAreTestedInTheFixedOrder) {
    Start(BackEnd::A);
    UseBlock(kAllOutputs | CBIOS_DEV_LCD);
    ctx->bNoPanel = 0;
    Record().calls.clear();
    EXPECT_EQ(CbiosDetectDevice(ctx.get(), kAllOutputs | CBIOS_DEV_LCD), 1u) << "the panel is present";
    std::vector<std::string> reads;
    for (const auto& line : Record().calls) {
        if (line.rfind("DdcReadEdid ", 0) == 0) {
            reads.push_back(line);
        }
    }
    // DVI, CRT2, CRT, DVI2, HDMI1, HDMI2, HDMI3, HDMI4, DVI3 by their buses; the panel reads no EDID here.
    const std::vector<std::string> expected = {"DdcReadEdid 2 256", "DdcReadEdid 1 256", "DdcReadEdid 0 256",
                                               "DdcReadEdid 3 256", "DdcReadEdid 2 256", "DdcReadEdid 3 256",
                                               "DdcReadEdid 1 256", "DdcReadEdid 0 256", "DdcReadEdid 3 256"};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(ctx->wEdidDevices, CBIOS_DEV_LCD);
    ctx->bNoPanel = 1;
    EXPECT_EQ(CbiosDetectDevice(ctx.get(), CBIOS_DEV_LCD), 0u);
    EXPECT_EQ(ctx->wEdidDevices, 0);
}

// ---------------------------------------------------------------- DVI native mode

TEST_F(DetectTest, DviNativeModeComesFromTheFirstDetailedTiming) {
    Start(BackEnd::A);
    UseBlock(kAllOutputs);
    model.Ddc(2).AttachEeprom(Bytes(edid_fixtures::kEdidDviMonitor));
    model.Set(File::Cr, 0xC3, 0x00);
    ASSERT_EQ(CbiosDetectDevice(ctx.get(), CBIOS_DEV_DVI), 1u);
    // The monitor's first descriptor: 02 3A 80 18 71 38 2D 40 -> 0x780 x 0x438.
    USHORT width = 0, height = 0;
    ASSERT_EQ(CbiosGetDviNativeSize(ctx.get(), 0, &width, &height), 1u);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    // Established timings BF EF: 640x480@60, 800x600@60 and 1024x768@60 are all there.
    EXPECT_EQ(model.Get(File::Cr, 0xC3) & 0x10, 0x10);

    // 0x4F98 reports the bus of the DVI output and that size.
    const CBIOS_REG_PACKET p = Call(0x4F98, 0, 1);
    EXPECT_EQ(p.Edx, 2u);
    EXPECT_EQ(p.Edi, (1920u << 16) | 1080u);
}

TEST_F(DetectTest, ASizeInNoModeRowRecordsRowZero) {
    Start(BackEnd::A);
    ASSERT_NE(ctx->pModeTable, nullptr);
    std::array<UCHAR, 256> edid{};
    std::copy(edid_fixtures::kEdidDviMonitor.begin(), edid_fixtures::kEdidDviMonitor.end(), edid.begin());
    edid[56] = 0x01, edid[58] = 0x00; // width 1
    ctx->Sinks[3].NativeModeIndex = 7;
    CbiosRecordDviNativeMode(ctx.get(), edid.data(), 3);
    EXPECT_EQ(ctx->Sinks[3].NativeModeIndex, 0u);
    USHORT width = 0, height = 0;
    ASSERT_EQ(CbiosGetDviNativeSize(ctx.get(), 3, &width, &height), 1u);
    EXPECT_EQ(width, ctx->pModeTable[0].Width);
    EXPECT_EQ(height, ctx->pModeTable[0].Height);
    // Indexes past the records are refused.
    EXPECT_EQ(CbiosGetDviNativeSize(ctx.get(), 4, &width, &height), 0u);
    for (auto& sink : ctx->Sinks) {
        sink.NativeModeIndex = 5;
    }
    CbiosRecordDviNativeMode(ctx.get(), edid.data(), 9);
    for (const auto& sink : ctx->Sinks) {
        EXPECT_EQ(sink.NativeModeIndex, 5u);
    }
}

// ---------------------------------------------------------------- load sensing

TEST_F(DetectTest, TvEncoderSenseValues) {
    struct Case {
        UCHAR sr1b;
        ULONG asked;
        USHORT found;
    };
    const Case cases[] = {
        {0x07, CBIOS_DEV_TV | CBIOS_DEV_HDTV, 0},
        {0x00, CBIOS_DEV_TV, CBIOS_DEV_HDTV}, // HDTV although only the TV was asked
        {0x03, CBIOS_DEV_HDTV, CBIOS_DEV_TV},
        {0x7C, CBIOS_DEV_TV, CBIOS_DEV_TV}, // only bits 2-0 count: 4
        {0x03, CBIOS_DEV_CRT2, 0},          // no sensing asked
    };
    for (BackEnd b : {BackEnd::A, BackEnd::B}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "SR1B " << int(c.sr1b) << (b == BackEnd::B ? " B" : " A"));
            Start(b);
            model.Set(File::Sr, 0x1B, c.sr1b);
            const USHORT found =
                b == BackEnd::B ? CbiosSenseDevice_B(ctx.get(), c.asked) : CbiosSenseDevice(ctx.get(), c.asked);
            EXPECT_EQ(found, c.found);
        }
    }
}

TEST_F(DetectTest, CrtLoadFromTheComparatorsAndEveryRegisterComesBack) {
    struct Case {
        const char* name;
        UCHAR status0;
        UCHAR misc;
        USHORT found;
    };
    const Case cases[] = {
        {"both comparators high: no load", 0x30, 0x67, 0},
        {"one comparator low: a load", 0x10, 0x67, CBIOS_DEV_CRT},
        {"both low: a load", 0x00, 0x67, CBIOS_DEV_CRT},
        {"monochrome addressing: no sample, read as a load", 0x30, 0x66, CBIOS_DEV_CRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(BackEnd::A);
        model.SetInputStatus0(c.status0);
        model.SetMiscOutput(c.misc);
        model.Fill(File::Sr, [](uint8_t i) { return static_cast<uint8_t>(i ^ 0xA5); });
        model.Set(File::Sr, 0x1B, 0xA7);
        model.Set(File::Sr, 0x26, 0x40); // the first controller's registers are selected
        model.Set(File::Sr, 0x2A, 0x00); // and the first register bank
        model.Set(File::Sr, 0x2B, 0xFF);
        model.Set(File::Sr, 0x2C, 0xFF);
        const uint8_t dacMask = model.DacMaskValue();
        model.ClearLog();
        model.SetPalette(0, {1, 2, 3});
        const auto sr = model.Snapshot(File::Sr);
        const auto cr = model.Snapshot(File::Cr);
        const auto sr2 = model.Snapshot(File::Sr2);
        const auto bank7 = model.Snapshot(File::CrBank7);
        EXPECT_EQ(CbiosSenseDevice(ctx.get(), CBIOS_DEV_CRT | CBIOS_DEV_TV), c.found);
        EXPECT_EQ(Changed(sr, model.Snapshot(File::Sr)), std::vector<int>{});
        EXPECT_EQ(Changed(cr, model.Snapshot(File::Cr)), std::vector<int>{});
        EXPECT_EQ(Changed(sr2, model.Snapshot(File::Sr2)), std::vector<int>{});
        EXPECT_EQ(Changed(bank7, model.Snapshot(File::CrBank7)), std::vector<int>{});
        const auto entry0 = model.Palette(0);
        EXPECT_EQ(entry0.r, 1);
        EXPECT_EQ(entry0.g, 2);
        EXPECT_EQ(entry0.b, 3);
        EXPECT_EQ(model.DacMaskValue(), dacMask);
        // The gates SR2B bits 0, 4 and SR2C bit 0 were opened for the sample and closed again.
        EXPECT_EQ(model.WritesTo(File::Sr, 0x2B), (std::vector<uint8_t>{0xEE, 0xFF}));
        EXPECT_EQ(model.WritesTo(File::Sr, 0x2C), (std::vector<uint8_t>{0xFE, 0xFF}));
    }
}

TEST_F(DetectTest, AViewsCallLeavesTheComparatorGatesAlone) {
    Start(BackEnd::A);
    ctx->bCallingViewIndex = 1;
    model.Set(File::Sr, 0x2B, 0x11);
    model.Set(File::Sr, 0x2C, 0x01);
    (void)CbiosSenseDevice(ctx.get(), CBIOS_DEV_CRT);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x2B).empty());
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x2C).empty());
}

TEST_F(DetectTest, BackEndBSamplesUntilTheComparatorsSettle) {
    Start(BackEnd::B);
    // Reads of input status 0: a load twice, then none: B stops at the third read.
    int reads = 0;
    model.SetInputStatus0Hook([&reads] { return static_cast<uint8_t>(++reads < 3 ? 0x10 : 0x30); });
    EXPECT_EQ(CbiosSenseDevice_B(ctx.get(), CBIOS_DEV_CRT), 0);
    EXPECT_EQ(reads, 3);
    reads = -100;
    EXPECT_EQ(CbiosSenseDevice_B(ctx.get(), CBIOS_DEV_CRT), CBIOS_DEV_CRT) << "five reads, all with a load";
    EXPECT_EQ(reads, -95);
}

// ---------------------------------------------------------------- all outputs and OEM 0x0004

TEST_F(DetectTest, OemDetectAnswersTheConnectedAndSinkMasks) {
    struct Case {
        const char* name;
        BackEnd backEnd;
        bool block;
        UCHAR status0;
        UCHAR sr1b;
        ULONG ecx;
        ULONG edx;
    };
    // Bus 0: the analog monitor; bus 1: the DVI monitor; bus 2: the HDMI TV; bus 3 empty.
    const Case cases[] = {
        {"A with a block", BackEnd::A, true, kNoCrtLoad, kTvNothing, CBIOS_DEV_HDMI1 | CBIOS_DEV_LCD | CBIOS_DEV_CRT,
         CBIOS_DEV_HDMI1},
        {"A without a block: 0x5D, CRT and DVI on 0, CRT2 and DVI2 on 1", BackEnd::A, false, kNoCrtLoad, kTvNothing,
         CBIOS_DEV_CRT | CBIOS_DEV_DVI2, 0},
        {"A without a block, a TV", BackEnd::A, false, kNoCrtLoad, 0x02, CBIOS_DEV_CRT | CBIOS_DEV_DVI2 | 0x04, 0},
        {"B without a block", BackEnd::B, false, kNoCrtLoad, 0x00, CBIOS_DEV_CRT | CBIOS_DEV_DVI2 | 0x08, 0x2222},
        {"C without a block", BackEnd::C, false, kNoCrtLoad, kTvNothing, CBIOS_DEV_CRT | CBIOS_DEV_DVI2, 0x2222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.backEnd);
        if (c.block) {
            UseBlock(kAllOutputs | CBIOS_DEV_LCD | CBIOS_DEV_TV | 0x0800);
            ctx->bNoPanel = 0;
        }
        ctx->wEdidDevices = ctx->wSinkDevices = 0; // masks of outputs a board has not keep their last value
        model.Ddc(0).AttachEeprom(Bytes(edid_fixtures::kEdidAnalogMonitor));
        model.Ddc(1).AttachEeprom(Bytes(edid_fixtures::kEdidDviMonitor));
        model.Ddc(2).AttachEeprom(Bytes(edid_fixtures::kEdidHdmiTv));
        model.Ddc(3).Detach();
        model.SetInputStatus0(c.status0);
        model.Set(File::Sr, 0x1B, c.sr1b);
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0004, 0);
        EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(p.Ecx, c.ecx) << std::hex << p.Ecx;
        EXPECT_EQ(p.Edx, c.edx);
        EXPECT_EQ(p.Ecx & CBIOS_DEV_NOT_REPORTED, 0u);
    }
}

TEST_F(DetectTest, CrtFoundByEdidSkipsItsLoadTest) {
    Start(BackEnd::A);
    model.Ddc(0).AttachEeprom(Bytes(edid_fixtures::kEdidAnalogMonitor));
    model.SetInputStatus0(0x00); // a load would be found
    model.ClearLog();
    EXPECT_EQ(CbiosDetectAllDevices(ctx.get()), CBIOS_DEV_CRT);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x2B).empty()) << "no CRT load test";
    // A digital EDID on the CRT bus: the CRT is reported by its load.
    model.Ddc(0).Detach();
    model.Ddc(0).AttachEeprom(Bytes(edid_fixtures::kEdidDviMonitor));
    EXPECT_EQ(CbiosDetectAllDevices(ctx.get()), CBIOS_DEV_CRT);
    EXPECT_EQ(ctx->wEdidDevices & CBIOS_DEV_CRT, 0) << "not by EDID";
}

// ---------------------------------------------------------------- 0x4F98 and 0x0806

TEST_F(DetectTest, DeviceInfoBusesByKindAndLayout) {
    struct Case {
        const char* name;
        BackEnd backEnd;
        int block; // 0 none, 3 old layout, 4 new layout
        ULONG cx;
        ULONG edx;
    };
    const Case cases[] = {
        {"A DVI, layout 4", BackEnd::A, 4, 1, 2},
        {"A DVI2, layout 4", BackEnd::A, 4, 4, 3},
        {"A HDMI3", BackEnd::A, 4, 8, 1},
        {"A DVI3", BackEnd::A, 4, 9, 3},
        {"A HDMI1", BackEnd::A, 4, 11, 2},
        {"A HDMI2", BackEnd::A, 4, 12, 3},
        {"A HDMI4", BackEnd::A, 4, 13, 0},
        {"A kind 5 does nothing", BackEnd::A, 4, 5, 0x2222},
        {"A kind 14 does nothing", BackEnd::A, 4, 14, 0x2222},
        {"A DVI, old layout: options bits 1-0", BackEnd::A, 3, 1, 0x1},
        {"A DVI2, old layout: options bits 3-2", BackEnd::A, 3, 4, 0x2},
        {"A HDMI1, old layout: no bus", BackEnd::A, 3, 11, 0},
        {"A DVI without a block: the detection's bus 0", BackEnd::A, 0, 1, 0},
        {"A DVI2 without a block: the detection's bus 1", BackEnd::A, 0, 4, 1},
        {"A HDMI1 without a block: none", BackEnd::A, 0, 11, 0},
        {"A CRT2, layout 4", BackEnd::A, 4, 3, 1},
        {"A CRT, old layout", BackEnd::A, 3, 0, 0x1},
        {"A CRT without a block keeps EDX", BackEnd::A, 0, 0, 0x2222},
        {"B DVI2", BackEnd::B, 4, 4, 3},
        {"B HDMI3 is not B's", BackEnd::B, 4, 8, 0x2222},
        {"B DVI3 is not B's", BackEnd::B, 4, 9, 0x2222},
        {"C DVI3", BackEnd::C, 4, 9, 3},
        {"C DVI3, old layout: bus 0", BackEnd::C, 3, 9, 0},
        {"C HDMI1 is not C's", BackEnd::C, 4, 11, 0x2222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.backEnd);
        if (c.block) {
            UseBlock(kAllOutputs, static_cast<UCHAR>(c.block));
            params.OutputOptions = 0x0009; // DVI/CRT on 1, DVI2/CRT2 on 2
        }
        const CBIOS_REG_PACKET p = Call(0x4F98, 0, c.cx);
        EXPECT_EQ(p.Edx, c.edx);
        EXPECT_EQ(p.Eax, 0x4F98u) << "0x4F98 does not write EAX";
    }
}

// Descriptors written in the EDID 1.3 layout (horizontal active in byte 2 and byte 4 bits 7-4, vertical active
// in byte 5 and byte 7 bits 7-4): the widest descriptor so far sets the width and offers its height, which only a
// taller one replaces.
TEST(CbiosLargestEdidTiming, WidestDescriptorOffersItsHeight) {
    struct Size {
        ULONG width, height;
    };
    struct Case {
        const char* name;
        std::vector<Size> descriptors; // up to four, in order; the rest are all zero
        ULONG want;
    };
    const Case cases[] = {
        {"one descriptor", {{1280, 1024}}, 1280u << 16 | 1024},
        {"wider and taller later", {{1024, 768}, {1920, 1200}}, 1920u << 16 | 1200},
        {"wider but lower later keeps the height", {{1600, 1200}, {1920, 1080}}, 1920u << 16 | 1200},
        {"narrower later offers nothing", {{1920, 1080}, {1280, 2048}}, 1920u << 16 | 1080},
        {"equal width offers its height", {{1280, 720}, {1280, 1024}}, 1280u << 16 | 1024},
        {"the fourth descriptor is read", {{640, 480}, {800, 600}, {1024, 768}, {2048, 1536}}, 2048u << 16 | 1536},
        {"no descriptor", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<UCHAR, 256> edid{};
        for (size_t i = 0; i < c.descriptors.size(); ++i) {
            UCHAR* d = edid.data() + 54 + 18 * i;
            d[2] = static_cast<UCHAR>(c.descriptors[i].width);
            d[4] = static_cast<UCHAR>((c.descriptors[i].width >> 8) << 4);
            d[5] = static_cast<UCHAR>(c.descriptors[i].height);
            d[7] = static_cast<UCHAR>((c.descriptors[i].height >> 8) << 4);
        }
        EXPECT_EQ(CbiosLargestEdidTiming(edid.data()), c.want);
    }
    EXPECT_EQ(CbiosLargestEdidTiming(nullptr), 0u);
}

TEST_F(DetectTest, CrtInfoTakesTheLargestDetailedSize) {
    Start(BackEnd::A);
    std::copy(edid_fixtures::kEdidAnalogMonitor.begin(), edid_fixtures::kEdidAnalogMonitor.end(), ctx->EdidCrt);
    // The monitor's first descriptor BC 34 00 98 51 00 2A 40: 0x500 x 0x400; the other three are display
    // descriptors with no size.
    CBIOS_REG_PACKET p = Call(0x4F98, 0, 0);
    EXPECT_EQ(p.Edi, (1280u << 16) | 1024u);
    p = Call(0x4F98, 0, 3);
    EXPECT_EQ(p.Edi, 0u) << "CRT2's buffer is empty";
}

TEST_F(DetectTest, BackEndBOem0806) {
    struct Case {
        const char* name;
        int block;
        ULONG cx;
        ULONG edx;
    };
    const Case cases[] = {
        {"no block: CRC9", 0, 0, 0x44},
        {"old layout: CRC9 | options & 0x300", 3, 0, 0x44 | 0x200},
        {"layout 4: the CRT's byte", 4, 0, 0},
        {"layout 4: DVI", 4, 1, 2},
        {"layout 4: panel", 4, 2, 4},
        {"layout 4: CRT2", 4, 3, 1},
        {"layout 4: DVI2", 4, 4, 3},
        {"layout 4: DVI3", 4, 9, 3},
        {"layout 4: other kinds the CRT's", 4, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(BackEnd::B);
        if (c.block) {
            UseBlock(kAllOutputs, static_cast<UCHAR>(c.block));
            params.OutputOptions = 0x0205;
        }
        model.Set(File::Cr, 0xC9, 0x44);
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0806, c.cx);
        EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(p.Edx, c.edx);
    }
}

} // namespace
} // namespace cbios_test::cbios_detect_test
