// The TV settings against the registry stand-in, a scripted emulated-BIOS gate and recording display hardware
// operations: the output-mode choices, the HDTV shrink steps, the capability bits, the luma/chroma word, the
// write-back rule, and the order and early end of the two restores.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gate_double.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace {

// Runs the TV settings code on a hand-built pair of device extensions whose display operations are
// the small functions below. Each of those appends one text entry to g_ops, so a test can compare
// the calls and their order as plain strings, while words sent to the emulated BIOS collect apart
// in Gate().packets. g_failOn and g_overscanStatus choose what the operations answer. All this
// state is shared by the tests, so SetUp resets it, and a test that compares a sequence clears
// g_ops just before the call it examines.
std::vector<std::string> g_ops;
// Zero means that nothing fails, since no test uses 0 as a control code.
ULONG g_failOn = 0; // the TV-control code whose query or set fails (87)
// The answer of both overscan operations; nonzero makes them fail.
ULONG g_overscanStatus = 0;

// Pads to at least four upper-case digits, so 0x0307 becomes "0307". The 16 bytes leave room for
// all eight digits of a 32-bit value and the terminator.
std::string Hex(ULONG v) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}
// Stores 9 even when it answers 87. No test preloads a 9, so a 9 in a result shows that the value
// came from the encoder and not from the registry.
ULONG QuerySetting(VIEW_EXTENSION*, ULONG code, ULONG mode, ULONG* out) {
    g_ops.push_back("Query " + Hex(code) + " " + std::to_string(mode));
    *out = 9;
    return code == g_failOn ? 87 : 0;
}
// The code is logged in hex and the value in decimal, as in "Set 0407 2". The entry is made before
// the status is chosen, so a refused set still shows up in g_ops.
ULONG SetSetting(VIEW_EXTENSION*, ULONG code, ULONG value) {
    g_ops.push_back("Set " + Hex(code) + " " + std::to_string(value));
    return code == g_failOn ? 87 : 0;
}
ULONG GetSharpness(VIEW_EXTENSION*, UCHAR request) {
    g_ops.push_back("GetSharpness " + std::to_string(request));
    return 0;
}
ULONG SetSharpness(VIEW_EXTENSION*) {
    g_ops.push_back("SetSharpness");
    return 0;
}
ULONG GetFilter(VIEW_EXTENSION*, UCHAR request) {
    g_ops.push_back("GetFilter " + std::to_string(request));
    return 0;
}
ULONG SetFilter(VIEW_EXTENSION*) {
    g_ops.push_back("SetFilter");
    return 0;
}
ULONG SetOverscan(VIEW_EXTENSION*) {
    g_ops.push_back("SetOverscan");
    return g_overscanStatus;
}
ULONG GetOverscan(VIEW_EXTENSION*, UCHAR request, ULONG) {
    g_ops.push_back("GetOverscan " + std::to_string(request));
    return g_overscanStatus;
}
void ProgramEncoder(VIEW_EXTENSION*) {
    g_ops.push_back("ProgramEncoder");
}
void RestoreEncoder(VIEW_EXTENSION*) {
    g_ops.push_back("RestoreEncoder");
}

// Packs the width into the high 16 bits and the height into the low 16: 640x480 is 0x028001E0. The
// tests unpack it with >> 16 and & 0xFFFF.
constexpr ULONG Mode(ULONG w, ULONG h) {
    return w << 16 | h;
}

class TvSettingsTest : public orx_test::KernelTest {
protected:
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::unique_ptr<VIEW_EXTENSION> view = std::make_unique<VIEW_EXTENSION>();
    std::unique_ptr<plat::dxgk::AdapterCallbacks> callbacks;
    // Points into hw and owns nothing; it is null until SetUp and valid only while hw lives.
    DEVICE_SETTINGS_RECORD* tv = nullptr;

    // The base fixture is set up first. The globals and the gate outlive a single test, so they
    // are reset here as well as filled in.
    void SetUp() override {
        KernelTest::SetUp();
        g_ops.clear();
        g_failOn = 0;
        g_overscanStatus = 0;
        orx_test::Gate() = {};
        // Must follow the assignment above, which would otherwise reset this flag too.
        orx_test::Gate().scripted = true;
        callbacks = std::make_unique<plat::dxgk::AdapterCallbacks>();
        view->DxgkInterface = callbacks->Interface();
        view->HwDeviceExtension = hw.get();
        // The two extensions point at each other, so code that is handed the view can reach the
        // hardware side and back.
        hw->OwnerView = view.get();
        hw->SupportedDevices = DEVICE_TV;
        hw->ActiveDevices = DEVICE_TV;
        DISPLAY_HW_OPS& ops = view->DisplayHwOps;
        ops.pfnQueryCbiosSetting = QuerySetting;
        ops.pfnSetCbiosSetting = SetSetting;
        ops.pfnGetTvSharpness = GetSharpness;
        ops.pfnSetTvSharpness = SetSharpness;
        ops.pfnGetTvFilter = GetFilter;
        ops.pfnSetTvFilter = SetFilter;
        ops.pfnSetTvOverscan = SetOverscan;
        ops.pfnGetTvOverscan = GetOverscan;
        ops.pfnProgramTvEncoder = ProgramEncoder;
        ops.pfnRestoreTvEncoderRegisters = RestoreEncoder;
        tv = &hw->DeviceSettings[DEVICE_SETTINGS_TV];
        tv->Kind = DEVICE_SETTINGS_TV;
        // The record and the desktop both start at 640x480, the size that appears in registry
        // value names such as FlickerFilterTVNTSC640.480.
        tv->Resolution = Mode(640, 480);
        Desktop(640, 480);
    }
    // Drops the script from the shared gate before the base teardown, so that it does not leak
    // into the next test.
    void TearDown() override {
        orx_test::Gate() = {};
        KernelTest::TearDown();
    }
    void Desktop(ULONG w, ULONG h) {
        view->CurrentMode.Request.Width = w;
        view->CurrentMode.Request.Height = h;
    }
    // Answers nullopt when the value is missing or its data is not four bytes long. A comparison
    // such as Stored(name) == 3u is then false for a missing value, and a missing value cannot be
    // mistaken for a stored zero.
    static std::optional<uint32_t> Stored(const std::string& name) {
        const auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        if (!v || v->data.size() != 4)
            return std::nullopt;
        uint32_t value = 0;
        std::memcpy(&value, v->data.data(), 4);
        return value;
    }
    static void Preload(const std::string& name, ULONG value) {
        plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, name, value);
    }
};

// Each row sets every input that the two functions are tested on, so no row depends on the one
// before it. For example, 700x500 on the 0x8E00 chip is too large for 640x480 and gets 720x540.
TEST_F(TvSettingsTest, TvOutputModeForTheDesktop) {
    struct Row {
        const char* name;
        ULONG chip, standard, desktop;
        UCHAR option928;
        ULONG limit;
        LONG family;
        // The results of TvDesktopModeForStandard and TvOutputMode. They differ only in the two
        // rows where the limit flag meets family 11, or family 9 with standard 2: the first stays
        // at 1024x768 and the second drops to 800x600.
        ULONG desktopMode, outputMode;
    };
    const ULONG other = CHIP_TYPE_VBE_BIOS, gart = CHIP_TYPE_GART_ENGINE;
    const Row rows[] = {
        {"below 640x480 passes", other, 0, Mode(512, 384), 0, 0, 0, Mode(512, 384), Mode(512, 384)},
        {"1024x768, standard 2, another chip", other, 2, Mode(1024, 768), 0, 0, 0, Mode(640, 480), Mode(640, 480)},
        {"standard 0 takes 640x480", other, 0, Mode(800, 600), 0, 0, 0, Mode(640, 480), Mode(640, 480)},
        {"standard 2 passes 720x480", other, 2, Mode(720, 480), 0, 0, 0, Mode(720, 480), Mode(720, 480)},
        {"standard 2 passes 720x540", other, 2, Mode(720, 540), 0, 0, 0, Mode(720, 540), Mode(720, 540)},
        {"standard 2 passes 800x600", other, 2, Mode(800, 600), 0, 0, 0, Mode(800, 600), Mode(800, 600)},
        {"standard 2 passes 720x576", other, 2, Mode(720, 576), 0, 0, 0, Mode(720, 576), Mode(720, 576)},
        {"0x8E00: smallest fitting", gart, 0, Mode(700, 500), 0, 0, 0, Mode(720, 540), Mode(720, 540)},
        {"0x8E00: 800x600", gart, 0, Mode(800, 600), 0, 0, 0, Mode(800, 600), Mode(800, 600)},
        {"0x8E00: above 800x600", gart, 0, Mode(1280, 1024), 0, 0, 0, Mode(1024, 768), Mode(1024, 768)},
        {"0x8E00: 928x704 option", gart, 0, Mode(1024, 768), 1, 0, 0, Mode(928, 704), Mode(928, 704)},
        {"0x8E00: limit flag keeps 1024x768", gart, 0, Mode(1024, 768), 1, 1, 0, Mode(1024, 768), Mode(1024, 768)},
        {"family 11 with the limit flag", gart, 0, Mode(1024, 768), 0, 1, CHIP_FAMILY_FIRST_BIOS, Mode(1024, 768),
         Mode(800, 600)},
        {"family 9, standard 2, limit flag", gart, 2, Mode(1024, 768), 0, 1, CHIP_FAMILY_SECOND_BIOS, Mode(1024, 768),
         Mode(800, 600)},
        {"family 9, standard 0, limit flag", gart, 0, Mode(1024, 768), 0, 1, CHIP_FAMILY_SECOND_BIOS, Mode(1024, 768),
         Mode(1024, 768)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hw->ChipType = row.chip, hw->Tv928x704Option = row.option928, view->ChipFamily = row.family;
        tv->TvType = row.standard, tv->SoftwareScaling = row.limit;
        Desktop(row.desktop >> 16, row.desktop & 0xFFFF);
        EXPECT_EQ(TvDesktopModeForStandard(view.get()), row.desktopMode);
        EXPECT_EQ(TvOutputMode(view.get()), row.outputMode);
    }
    // The other inputs still hold the last row, which gave 1024x768, so the zero comes from the
    // device mask alone.
    hw->SupportedDevices = DEVICE_CRT;
    EXPECT_EQ(TvDesktopModeForStandard(view.get()), 0u) << "no TV on the board";
}

// A desktop equal to one of the shrunk sizes is kept as the mode; any other size in these rows
// gets the full size of the format, so 1280x1024 on 0x20 gives 1280x720. The shrink sums cut the
// percentage to a whole number, add 12 and go down to a multiple of 16: 1100 + 12 = 1112 gives
// 1104. The formats 0x50 and 0x70 have no mode and give 0.
TEST_F(TvSettingsTest, HdtvOutputModeAndItsShrinkSteps) {
    struct Row {
        ULONG technology, desktop, mode;
    };
    // 1280 x 93 % = 1190 + 12 = 1202 -> 1200, 720 -> 681 -> 672; 86 %: 1100 -> 1104, 619 -> 624.
    const Row rows[] = {
        {0x20, Mode(1200, 672), Mode(1200, 672)},
        {0x20, Mode(1104, 624), Mode(1104, 624)},
        {0x20, Mode(1280, 1024), Mode(1280, 720)},
        {0x00, Mode(1024, 768), Mode(1920, 1080)},
        {0x30, Mode(800, 600), Mode(720, 480)},
        {0x50, Mode(1280, 720), 0},
        {0x70, Mode(1280, 720), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.technology);
        hw->DeviceSettings[DEVICE_SETTINGS_HDTV].HdtvFormatBits = row.technology;
        Desktop(row.desktop >> 16, row.desktop & 0xFFFF);
        EXPECT_EQ(HdtvOutputMode(view.get()), row.mode);
    }
}

TEST_F(TvSettingsTest, CapabilityBits) {
    struct Row {
        ULONG cx, standards, hdtv;
    };
    // The low bits come back as standards. Bits 12 to 15 move up by two places, 0x1000 to 0x4000,
    // while bit 11 breaks the pattern and becomes 0x40000. The last row shows that bits 8 to 10
    // count for neither result.
    const Row rows[] = {{0x0005, 5, 0},       {0x0800, 0, 0x40000}, {0x1000, 0, 0x4000}, {0x2000, 0, 0x8000},
                        {0x4000, 0, 0x10000}, {0x8000, 0, 0x20000}, {0x0708, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cx);
        hw->HdtvCapabilities = 0x1; // rebuilt, not added to
        orx_test::Gate().ecx = row.cx;
        EXPECT_EQ(TvQueryCapabilities(view.get()), 0u);
        EXPECT_EQ(hw->TvStandards, row.standards);
        EXPECT_EQ(hw->HdtvCapabilities, row.hdtv);
    }
    EXPECT_EQ(orx_test::Gate().packets.back().Eax, 0x4F14u);
    EXPECT_EQ(orx_test::Gate().packets.back().Ebx, 0x0207u);
    // In the VBE convention AL = 4F means that the function is supported and AH = 01 that it
    // failed. The gate call itself still succeeds here, so the 87 stands for the BIOS answer.
    orx_test::Gate().ax = 0x014F;
    EXPECT_EQ(TvQueryCapabilities(view.get()), 87u);
    // AX still holds the failing answer, so getting 5 shows that the gate's status is looked at
    // first.
    orx_test::Gate().status = 5;
    EXPECT_EQ(TvQueryCapabilities(view.get()), 5u) << "the gate's own status";
}

// Each call builds a two-bit word from its argument and one stored value. In the luma rows the
// argument is bit 1 and the stored value bit 0, so 1 and 1 give 3. In the chroma rows the places
// are swapped, and a stored 5 with argument 0 gives 2: the stored number counts as a single bit.
TEST_F(TvSettingsTest, LumaAndChromaFilterWords) {
    struct Row {
        bool luma;
        const char* stored;
        ULONG storedValue, argument, cx;
    };
    const Row rows[] = {
        {true, nullptr, 0, 1, 2},  {true, "TVLumaFilterStatus", 1, 1, 3},    {true, "TVLumaFilterStatus", 1, 0, 1},
        {false, nullptr, 0, 1, 1}, {false, "TVChromaFilterStatus", 5, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.luma ? "luma " : "chroma ") + std::to_string(row.cx));
        // Removes the previous row's stored filter value, which would otherwise add its bit to
        // this row's word.
        plat::reg::Reset();
        if (row.stored)
            Preload(row.stored, row.storedValue);
        orx_test::Gate().packets.clear();
        EXPECT_EQ(row.luma ? TvSetLumaFilter(view.get(), row.argument) : TvSetChromaFilter(view.get(), row.argument),
                  0u);
        // An ASSERT, because the next lines index the first packet.
        ASSERT_EQ(orx_test::Gate().packets.size(), 1u);
        EXPECT_EQ(orx_test::Gate().packets[0].Ebx, 0x0C07u);
        EXPECT_EQ(orx_test::Gate().packets[0].Ecx, row.cx);
    }
}

// Either flag alone is enough to allow the write. Without one the caller still gets the encoder's
// 9, but neither the registry nor the record takes it.
TEST_F(TvSettingsTest, DefaultsAreWrittenBackOnlyOnceAllowed) {
    struct Row {
        const char* name;
        UCHAR started, programming;
        bool written;
    };
    const Row rows[] = {
        {"during start-up", 0, 0, false}, {"start-up complete", 1, 0, true}, {"mode programming", 0, 1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plat::reg::Reset();
        view->ModeStateByte = row.started, hw->SourceProgramming = row.programming;
        ULONG value = 0;
        EXPECT_EQ(TvLoadColorControls(view.get(), tv, 0x0507, 3, &value), 0u);
        EXPECT_EQ(value, 9u);
        EXPECT_EQ(Stored("TVHue").has_value(), row.written);
        EXPECT_EQ(tv->ColorControls[2], row.written ? 9u : 0u);
        // Cleared so that the next row cannot pass on a value left by this one.
        tv->ColorControls[2] = 0;
    }
    // Mode 1 reads the registry first; the encoder only on a miss.
    view->ModeStateByte = 1;
    Preload("TVContrast", 4);
    // Empties the log of the queries made by the rows, so that an empty log afterwards proves the
    // encoder was not asked.
    g_ops.clear();
    ULONG value = 0;
    EXPECT_EQ(TvLoadColorControls(view.get(), tv, 0x0307, 1, &value), 0u);
    EXPECT_EQ(value, 4u);
    EXPECT_TRUE(g_ops.empty());
    // g_failOn is 0 here, so the 87 is not QuerySetting's answer but the function's own refusal of
    // the code.
    EXPECT_EQ(TvLoadColorControls(view.get(), tv, 0x0999, 1, &value), 87u) << "not a picture control";
}

// The level is stored under a name that carries the resolution, the on/off state under a name
// without one.
TEST_F(TvSettingsTest, FlickerFilterValueNames) {
    tv->FlickerLevel = 3, tv->FlickerEnable = 1;
    EXPECT_EQ(TvSaveFlickerFilter(view.get()), 0u);
    EXPECT_EQ(Stored("FlickerFilterTVNTSC640.480"), 3u);
    EXPECT_EQ(Stored("FlickerFilterStatus"), 1u);
    // Zeroed so that the values checked below can only come from the load.
    tv->FlickerLevel = tv->FlickerEnable = 0;
    EXPECT_EQ(TvLoadFlickerFilter(view.get(), 1), 0u);
    EXPECT_EQ(tv->FlickerLevel, 3u);
    EXPECT_EQ(tv->FlickerEnable, 1u);
}

TEST_F(TvSettingsTest, StandardFromTheRegistryOrTheEncoder) {
    Preload("TvTechnology", 2);
    Preload("TvSignal", 1);
    // Differs from the 640x480 set in SetUp, so the check on Resolution shows that the load
    // rewrote it.
    Desktop(800, 600);
    EXPECT_EQ(TvLoadStandard(view.get(), tv), 0u);
    EXPECT_EQ(tv->TvType, 2u);
    EXPECT_EQ(tv->Connector, 1u);
    EXPECT_EQ(tv->Resolution, Mode(800, 600)) << "standard 2 passes 800x600";

    // A stored HDTV format outside the list counts as missing: the encoder is asked.
    int asked = 0;
    // The operation is a plain function pointer, so the lambda may not capture; it reaches the
    // local counter through this static pointer, which is set again on every run.
    static int* s_asked = nullptr;
    s_asked = &asked;
    view->DisplayHwOps.pfnGetTvOutput = [](VIEW_EXTENSION*) -> ULONG {
        ++*s_asked;
        return 87;
    };
    Preload("HDTVTechnology", 0x50);
    // The signal is present, so the format is the only reason for the miss.
    Preload("HDTVSignal", 0);
    EXPECT_NE(TvLoadStandard(view.get(), &hw->DeviceSettings[DEVICE_SETTINGS_HDTV]), 0u);
    EXPECT_EQ(asked, 1);
}

// The configuration's read of the TV output: a stored standard is sent to the encoder with the TV's record and
// the output's device record takes the output mode; without one the load's failure is the answer and nothing
// is sent; a record that names no TV or HDTV answers 87.
TEST_F(TvSettingsTest, OutputSettingsSendTheStoredStandard) {
    // Static for the captureless lambda below, and cleared by hand because statics keep their
    // contents if the test is repeated.
    static std::vector<const void*> s_sent;
    static ULONG s_setAnswer = 0;
    s_sent.clear();
    s_setAnswer = 0;
    view->DisplayHwOps.pfnSetTvOutput = [](VIEW_EXTENSION*, PVOID record) {
        s_sent.push_back(record);
        return s_setAnswer;
    };
    // The encoder never answers, so a successful load must have come from the registry.
    view->DisplayHwOps.pfnGetTvOutput = [](VIEW_EXTENSION*) -> ULONG { return 87; };
    // Turns the single-bit device mask into an array index by counting the zeros below the bit: a
    // mask of 0x4 would give index 2.
    OUTPUT_DEVICE_RECORD& output = hw->DeviceRecords[std::countr_zero(DEVICE_TV)];

    EXPECT_NE(ReadTvOutputSettings(view.get(), &output), 0u) << "no stored standard, no encoder answer";
    EXPECT_TRUE(s_sent.empty());

    Preload("TvTechnology", 2);
    Preload("TvSignal", 1);
    Desktop(800, 600);
    EXPECT_EQ(ReadTvOutputSettings(view.get(), &output), 0u);
    ASSERT_EQ(s_sent.size(), 1u);
    EXPECT_EQ(s_sent[0], tv) << "the encoder gets the settings record, not the caller's";
    EXPECT_EQ(tv->TvType, 2u);
    EXPECT_EQ(output.Resolution, Mode(800, 600));

    s_setAnswer = 0x14F;
    // The settings record itself is accepted as the argument too. The send is logged although it
    // is refused, which makes it the second entry in s_sent.
    EXPECT_EQ(ReadTvOutputSettings(view.get(), tv), 0x14Fu) << "the encoder's refusal is the answer";

    OUTPUT_DEVICE_RECORD& crt = hw->DeviceRecords[std::countr_zero(DEVICE_CRT)];
    EXPECT_EQ(ReadTvOutputSettings(view.get(), &crt), 87u);
    // Still two, so the CRT record was turned away before anything was sent.
    EXPECT_EQ(s_sent.size(), 2u);
}

// The restore goes through overscan, position and then the picture controls. Each half of the test
// makes one stage fail and checks that nothing after it was called.
TEST_F(TvSettingsTest, RestoreStopsAtTheFirstFailure) {
    view->ModeStateByte = 1;
    Preload("ContractionFactorTVNTSC640.480", 0); // loaded: the refresh sends it
    Preload("PositionTVNTSC640.480", 0);          // inside the (empty) range

    g_overscanStatus = 31;
    EXPECT_EQ(TvRestoreSettings(view.get(), tv), 31u);
    EXPECT_EQ(g_ops, std::vector<std::string>{"SetOverscan"}) << "no position, no picture control";

    g_overscanStatus = 0;
    // The second picture control now fails: contrast, 0307, gets through, saturation, 0407, is
    // tried and refused, and hue, 0507, is never reached.
    g_failOn = 0x0407;
    Preload("TVContrast", 1);
    Preload("TVSaturation", 2);
    g_ops.clear();
    EXPECT_EQ(TvRestoreSettings(view.get(), tv), 87u);
    const std::vector<std::string> expected = {"SetOverscan", "ProgramEncoder", "RestoreEncoder", "Set 0307 1",
                                               "Set 0407 2"};
    EXPECT_EQ(g_ops, expected);
}

// Here the picture controls come first and overscan and position last, the reverse of
// TvRestoreSettings.
TEST_F(TvSettingsTest, RestoreAllFollowsItsOrder) {
    struct Row {
        const char* name;
        ULONG signal;
        LONG family;
        bool flicker, lumaChroma;
    };
    const Row rows[] = {{"flicker and no luma/chroma", 0, CHIP_FAMILY_SECOND_BIOS, true, false},
                        {"signal bit 4 skips flicker", 0x10, CHIP_FAMILY_SECOND_BIOS, false, false},
                        {"family 11 sends luma/chroma", 0, CHIP_FAMILY_FIRST_BIOS, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plat::reg::Reset();
        view->ModeStateByte = 0;
        view->ChipFamily = row.family;
        tv->Connector = row.signal;
        // With every value stored, the loads find what they need in the registry, which is why the
        // expected list has no Query or Get entries.
        for (const char* name :
             {"TVContrast", "TVSaturation", "TVHue", "TvSharpness", "TvSharpnessStatus", "FlickerFilterTVNTSC640.480",
              "FlickerFilterStatus", "ContractionFactorTVNTSC640.480", "PositionTVNTSC640.480"})
            Preload(name, 0);
        g_ops.clear();
        orx_test::Gate().packets.clear();
        EXPECT_EQ(TvRestoreAllSettings(view.get()), 1u);
        std::vector<std::string> expected = {"Set 0307 0", "Set 0407 0", "Set 0507 0", "SetSharpness"};
        // The flicker filter sits between sharpness and overscan, so it has to be added at this
        // point for the order to match.
        if (row.flicker)
            expected.push_back("SetFilter");
        for (const char* op : {"SetOverscan", "ProgramEncoder", "RestoreEncoder"})
            expected.push_back(op);
        EXPECT_EQ(g_ops, expected);
        // The luma/chroma word goes through the BIOS gate and not through a display operation, so
        // it is counted in packets and leaves no entry in g_ops.
        EXPECT_EQ(orx_test::Gate().packets.size(), row.lumaChroma ? 1u : 0u);
    }
    // A failure ends the sequence; the answer stays 1.
    g_failOn = 0x0307;
    g_ops.clear();
    EXPECT_EQ(TvRestoreAllSettings(view.get()), 1u);
    // The zero is the contrast value still stored by the last row. The 1 returned above is
    // therefore no proof of success; only the log shows where the sequence ended.
    EXPECT_EQ(g_ops, std::vector<std::string>{"Set 0307 0"});
}

} // namespace
