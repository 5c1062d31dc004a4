// The display-device configuration: the device split and its refusal, both programming paths, the repeat that
// keeps the controllers' timing, the failure that ends it early, the output records, centre/expand, the cursor
// colours and the capability flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "doubles/request_doubles.h"
#include "doubles/tv_doubles.h"
#include "shared/placeholder_calls.h"

namespace orx_test {
namespace {

using plat::adapter::File;

// The device split: controller 0 takes the CRT, the panel and the TV, controller 1 the rest; 0 refuses.
bool g_refuse = false;
// Installed as pfnGetDeviceCapability on both views. A refusal returns before writing to devices,
// so whatever the caller passed in stays as it was.
ULONG SplitDevices(VIEW_EXTENSION*, ULONG combination, ULONG, ULONG* devices) {
    if (g_refuse)
        return 0;
    devices[0] = combination & (DEVICE_CRT | DEVICE_PANEL | DEVICE_TV);
    // Taking the rest from devices[0] keeps the two masks disjoint, and together they make up the
    // combination. CRT | DVI gives CRT and DVI; DVI alone gives 0 and DVI, which is how the tests
    // get a configuration on controller 1 only.
    devices[1] = combination & ~devices[0];
    return 1;
}
std::vector<ULONG> g_vbeModes;
// Keeps the mode number and answers 0. The older-BIOS test checks only how many were recorded.
ULONG RecordVbeMode(VIEW_EXTENSION*, ULONG mode, ULONG) {
    g_vbeModes.push_back(mode);
    return 0;
}
std::vector<ULONG> g_panelScaling;
std::vector<ULONG> g_panelScalingSkip; // the third argument of each call: the controller, 1 skips the BIOS call
// Both vectors grow by one entry per call, so entry i of each belongs to the same call. They have
// to be cleared together, or the pairing is lost.
ULONG RecordPanelScaling(VIEW_EXTENSION*, ULONG flags, ULONG skip) {
    g_panelScaling.push_back(flags);
    g_panelScalingSkip.push_back(skip);
    return 0;
}

// Calls of a placeholder or of a recorded TV step.
size_t CallsOf(const char* name) {
    // The two logs are added up because a step may be recorded in either of them. A name present
    // in both would count once for each log.
    return size_t(std::count_if(PlaceholderCalls().begin(), PlaceholderCalls().end(),
                                [&](const PLACEHOLDER_CALL& c) { return c.Name == name; })) +
           Tv().Count(name);
}
// Walks the log in call order and not in the order of names, so comparing the result with a list
// checks the sequence as well as the number of calls. A repeated call appears again. TV steps kept
// in Tv() are not searched.
std::vector<std::string> CallsAmong(std::initializer_list<const char*> names) {
    std::vector<std::string> seen;
    for (const PLACEHOLDER_CALL& c : PlaceholderCalls())
        for (const char* n : names)
            if (c.Name == n)
                seen.push_back(c.Name);
    return seen;
}

class ConfigurationTest : public DisplayTest {
protected:
    // The recorders and g_refuse are file-level variables that outlive a test's fixture object, so
    // they are emptied here. Otherwise a test would see the calls or the refusal left by the one
    // before it.
    void SetUp() override {
        DisplayTest::SetUp();
        g_refuse = false;
        g_vbeModes.clear();
        g_panelScaling.clear();
        g_panelScalingSkip.clear();
        ResetRequestDoubles();
        ResetPlaceholderCalls();
        ResetTvDoubles();
        // Both views get the same operations and the same mode, 1024 x 768 at 32 bits and 75 Hz.
        // The expected resolutions and refresh rates in the tests below derive from these figures.
        for (VIEW_EXTENSION* v : {view0, view1}) {
            v->DisplayHwOps.pfnGetDeviceCapability = SplitDevices;
            v->DisplayHwOps.pfnSetVbeMode = RecordVbeMode;
            v->DisplayHwOps.pfnSetPanelScaling = RecordPanelScaling;
            v->DisplayHwOps.pfnBuildOutputRecords = BuildOutputRecords;
            v->CurrentMode.Request = {32, 1024, 768, 0, 75, 0};
        }
        hw->OsVersionCode = 0x600;
        hw->SupportedDevices = DEVICE_MASK_BITS;
        hw->SecondDviFlag = 1;
        // A resolution is packed with the width in the high word and the height in the low one:
        // 1600 x 1200 is 0x064004B0. The fallback is smaller than the device's own resolution, so
        // a result shows which of the two was used.
        for (ULONG bit : {DEVICE_CRT, DEVICE_CRT2, DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3}) {
            Device(bit).Resolution = Device(bit).MaxResolution = 1600u << 16 | 1200;
            Device(bit).FallbackResolution = 1024u << 16 | 768;
        }
        // The TV and HDMI1 get sizes that differ from each other and from the 1024 x 768 mode, so
        // a cached resolution can be traced back to its device.
        Device(DEVICE_TV).Resolution = Device(DEVICE_TV).MaxResolution = 800u << 16 | 600;
        Device(DEVICE_HDMI1).Resolution = Device(DEVICE_HDMI1).MaxResolution = 1280u << 16 | 720;
    }
    // The record index is the number of the lowest set bit, so pass exactly one device bit. A mask
    // of several would give the lowest one's record, and the result of __builtin_ctz is undefined
    // for 0.
    OUTPUT_DEVICE_RECORD& Device(ULONG bit) { return hw->DeviceRecords[__builtin_ctz(bit)]; }
    // Matches the low 16 bits of EAX as passed in, so a run counts whatever the high half of the
    // register held.
    size_t BiosRuns(ULONG eax) {
        return size_t(std::count_if(Doubles().bios.runs.begin(), Doubles().bios.runs.end(),
                                    [&](const BiosRun& r) { return (r.in.Eax & 0xFFFF) == eax; }));
    }
    // An absent value, or one that is not four bytes long, comes back empty. This lets a test tell
    // a preference that was not written from one written as 0.
    std::optional<uint32_t> Preference() {
        const auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, "DisplaysActivePreference");
        if (!v || v->data.size() != 4)
            return std::nullopt;
        return *reinterpret_cast<const uint32_t*>(v->data.data());
    }
};

// Controller 0 starts with the panel, which a split of CRT | DVI would replace with the CRT, so a
// write made despite the refusal would show in the mask.
TEST_F(ConfigurationTest, RefusedSplitKeepsTheControllerMasks) {
    view0->IgaDevices[0] = DEVICE_PANEL;
    view0->IgaDevices[1] = DEVICE_DVI;
    hw->RequestedDevices = DEVICE_CRT | DEVICE_DVI;
    g_refuse = true;
    EXPECT_EQ(ConfigureDisplayDevices(view0), 2u);
    EXPECT_EQ(view0->IgaDevices[0], DEVICE_PANEL);
    EXPECT_EQ(view0->IgaDevices[1], DEVICE_DVI);
    EXPECT_TRUE(Doubles().bios.runs.empty());
    // A TV with an 8-bit mode on family 11 is refused the same way.
    g_refuse = false;
    view0->ChipFamily = 11;
    view0->CurrentMode.Request.BitsPerPixel = 8;
    hw->RequestedDevices = DEVICE_TV;
    // g_refuse is false again and SplitDevices would answer 1 for the TV, so this 2 cannot come
    // from the split's own refusal.
    EXPECT_EQ(ConfigureDisplayDevices(view0), 2u);
    EXPECT_EQ(view0->IgaDevices[0], DEVICE_PANEL);
}

// When both controllers receive devices, controller 0's are the primary ones and controller 1's
// the clone. With only controller 1 in use, its device becomes the primary and PrimaryIga follows
// it.
TEST_F(ConfigurationTest, SplitOverBothControllersMakesAClone) {
    hw->RequestedDevices = DEVICE_CRT | DEVICE_DVI;
    EXPECT_EQ(PrepareDeviceConfiguration(view0), DEVICE_CRT | DEVICE_DVI);
    EXPECT_EQ(view0->PrimaryDevices, DEVICE_CRT);
    EXPECT_EQ(view0->PrimaryIga, 0u);
    EXPECT_EQ(view0->CloneDevices, DEVICE_DVI);
    EXPECT_EQ(view0->CloneFlag, 1);
    // The shown resolution is the current mode's 1024 x 768, not the CRT's own 1600 x 1200.
    EXPECT_EQ(Device(DEVICE_CRT).ShownResolution, 1024u << 16 | 768);
    EXPECT_EQ(Device(DEVICE_CRT).RequestedRefresh, 75u);
    // The second call runs on the state left by the first, so it also checks that the earlier
    // clone mask is emptied.
    hw->RequestedDevices = DEVICE_DVI;
    EXPECT_EQ(PrepareDeviceConfiguration(view0), DEVICE_DVI);
    EXPECT_EQ(view0->PrimaryDevices, DEVICE_DVI);
    EXPECT_EQ(view0->PrimaryIga, 1u);
    EXPECT_EQ(view0->CloneDevices, 0u);
}

std::vector<std::pair<ULONG, ULONG>> g_refreshSet; // device, hertz
// Keeps device and hertz as a pair, so one comparison covers which device was programmed, at what
// rate and how often.
ULONG RecordRefreshSet(VIEW_EXTENSION*, ULONG device, ULONG hz) {
    g_refreshSet.emplace_back(device, hz);
    return 0;
}

TEST_F(ConfigurationTest, ThePanelIsSetToTheModesRefresh) {
    // The panel's requested refresh is brought to the current mode and is what the refresh step programs.
    g_refreshSet.clear();
    // SetUp neither installs this operation nor clears g_refreshSet, so the test does both itself,
    // and clears again before its second half.
    view0->DisplayHwOps.pfnSetRefreshRate = RecordRefreshSet;
    // 50 differs from the mode's 75 Hz, so the recorded hertz tells whether the panel's old
    // request or the mode was programmed.
    hw->PanelRequestedRefresh = 50;
    hw->RequestedDevices = DEVICE_PANEL;
    ASSERT_EQ(PrepareDeviceConfiguration(view0), ULONG(DEVICE_PANEL));
    ApplyDeviceRefreshRates(view0, DEVICE_PANEL);
    EXPECT_EQ(g_refreshSet, (std::vector<std::pair<ULONG, ULONG>>{{DEVICE_PANEL, 75}}));
    // A refresh chosen since the last mode set stays.
    g_refreshSet.clear();
    hw->PanelRequestedRefresh = 50;
    view0->RefreshChanged = 1;
    ASSERT_EQ(PrepareDeviceConfiguration(view0), ULONG(DEVICE_PANEL));
    ApplyDeviceRefreshRates(view0, DEVICE_PANEL);
    EXPECT_EQ(g_refreshSet, (std::vector<std::pair<ULONG, ULONG>>{{DEVICE_PANEL, 50}}));
}

// Three passes share one state: the first fills the controllers' mode caches, the second finds
// them matching and programs no mode, and the third finds one of them altered. They depend on
// running in this order.
TEST_F(ConfigurationTest, NewBiosRepeatKeepsTheTiming) {
    view0->ViewFlags |= VIEW_FLAG_NEW_CBIOS;
    hw->CbiosCapabilities = CAPABILITY_GAMMA;
    hw->RequestedDevices = DEVICE_TV | DEVICE_HDMI1;
    // The active devices already equal the request, yet the first pass is expected to program both
    // controllers. Equal devices alone are therefore not enough to keep the timing.
    hw->ActiveDevices = hw->RequestedDevices;
    Requests().calls.clear();
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(BiosRuns(0x4F80), 2u) << "a mode per controller";
    EXPECT_EQ(BiosRuns(0x4F90), 1u);
    EXPECT_EQ(hw->ControllerRecords[0].ModeCache.Resolution, 800u << 16 | 600) << "the TV's own resolution";
    EXPECT_EQ(hw->ControllerRecords[1].ModeCache.Resolution, 1280u << 16 | 720);
    EXPECT_EQ(hw->ControllerRecords[0].ModeCache.Depth, 32u);
    EXPECT_EQ(Requests().Count("ApplyGamma"), 1u);
    EXPECT_EQ(CallsOf("TvRestoreAllSettings"), 1u);
    // The HDMI steps are compared as a sequence: audio engine reset, then transmitter, then
    // default audio format.
    EXPECT_EQ(CallsAmong({"HdmiAudioResetEngine", "HdmiInitTransmitter", "HdmiAudioSetDefaultFormat"}),
              (std::vector<std::string>{"HdmiAudioResetEngine", "HdmiInitTransmitter", "HdmiAudioSetDefaultFormat"}));
    EXPECT_EQ(hw->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING, 0u);

    // Only the logs are emptied. The mode caches in ControllerRecords must survive, since the
    // second pass is compared against them.
    ResetPlaceholderCalls();
    ResetTvDoubles();
    Requests().calls.clear();
    Doubles().bios.runs.clear();
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(BiosRuns(0x4F80), 0u) << "same mode, depth, refresh and devices";
    EXPECT_EQ(Requests().Count("ApplyGamma"), 0u);
    EXPECT_EQ(CallsOf("TvRestoreAllSettings"), 0u);
    EXPECT_EQ(CallsOf("HdmiInitTransmitter"), 0u);
    EXPECT_EQ(CallsOf("TvComputeOverscanTiming"), 2u) << "the overscan timing is computed either way";
    EXPECT_EQ(hw->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING, 0u) << "cleared at the end";

    // Another refresh programs again.
    ResetPlaceholderCalls();
    ResetTvDoubles();
    Requests().calls.clear();
    // Only controller 0's cached refresh is changed, so one mode set is expected where the first
    // pass had two. The BIOS log needs no clearing, as the second pass added no 0x4F80 run.
    hw->ControllerRecords[0].ModeCache.Refresh += 1;
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(BiosRuns(0x4F80), 1u);
    EXPECT_EQ(Requests().Count("ApplyGamma"), 1u);
}

// The first half checks that a failure leaves no trace in the preference, the active devices or
// the thresholds. The second repeats the same request with a working BIOS to show that both values
// are then written.
TEST_F(ConfigurationTest, FailingModeSetReturnsAtOnce) {
    view0->ViewFlags |= VIEW_FLAG_NEW_CBIOS;
    hw->RequestedDevices = DEVICE_CRT | DEVICE_DVI;
    hw->ActiveDevices = DEVICE_PANEL;
    // Only the mode set, 0x4F80, fails, and its 2 is also the result expected from
    // ConfigureDisplayDevices. Other BIOS calls answer 0, so the early return can be put down to
    // the mode set.
    Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) -> ULONG { return (p.Eax & 0xFFFF) == 0x4F80 ? 2 : 0; };
    EXPECT_EQ(ConfigureDisplayDevices(view0), 2u);
    EXPECT_EQ(BiosRuns(0x4F80), 1u) << "the second controller is not programmed after a failure";
    EXPECT_FALSE(Preference().has_value());
    EXPECT_EQ(hw->ActiveDevices, DEVICE_PANEL);
    EXPECT_EQ(CallsOf("ApplyDisplayThresholds"), 0u);

    Doubles().bios.answer = nullptr;
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(Preference(), DEVICE_CRT | DEVICE_DVI);
    EXPECT_EQ(hw->ActiveDevices, DEVICE_CRT | DEVICE_DVI);
}

TEST_F(ConfigurationTest, OlderBiosWithTwoControllers) {
    hw->OemCode = 2;
    hw->SecondDviFlag = 0;
    hw->RequestedDevices = DEVICE_CRT | DEVICE_DVI3;
    // With all bits set beforehand, 0xFF & ~0x10 = 0xEF shows both that bit 4 is cleared and that
    // the other seven are kept.
    model.Set(File::Cr, 0x33, 0xFF);
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(hw->TwoControllers, 1);
    EXPECT_EQ(model.Get(File::Cr, 0x6B), 0x81);
    EXPECT_EQ(model.Get(File::Cr, 0x6C), 0x04);
    EXPECT_EQ(Requests().Count("SetActiveDevices"), 1u);
    EXPECT_EQ(g_vbeModes.size(), 1u);
    EXPECT_EQ(model.Get(File::Cr, 0x33), 0xEF) << "CR33 bit 4 cleared";
    // The fetch counts of both controllers are the real adjustment's now (tested with it).
    // One controller only: CR6B without bit 7.
    hw->OemCode = 0;
    // SplitDevices still hands each controller a device here, the CRT and then CRT2. The
    // one-controller result thus follows from the changed OEM code and device pair, not from an
    // empty mask.
    hw->RequestedDevices = DEVICE_CRT | DEVICE_CRT2;
    Requests().calls.clear();
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(model.Get(File::Cr, 0x6B), 0x41);
    EXPECT_EQ(model.Get(File::Cr, 0x6C), 0x00);
    EXPECT_EQ(Requests().Count("SetActiveDevices"), 0u);
}

TEST_F(ConfigurationTest, CrtStateComesBackForTheMode) {
    hw->RequestedDevices = DEVICE_CRT;
    PreloadDword("VKTDW_LargeDesktop", 1);
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(hw->LargeDesktopValue, 1u);
    EXPECT_EQ(hw->LargeDesktop, 0) << "not 2048 x 1536 over CRT, DVI2 and DVI3";
    EXPECT_EQ(hw->CrtAdjust[0].HorizontalPosition, 50);
    EXPECT_EQ(hw->CrtAdjust[1].HorizontalPosition, 0) << "no CRT on the second controller";
    // A large-desktop value of another length is not read.
    hw->LargeDesktopValue = 0;
    // Two bytes instead of a DWORD's four. The field is zeroed first because the earlier pass left
    // 1 in it, and a leftover 1 would look like a successful read.
    PreloadBytes("VKTDW_LargeDesktop", {1, 0});
    ASSERT_EQ(ConfigureDisplayDevices(view0), 0u);
    EXPECT_EQ(hw->LargeDesktopValue, 0u);
}

TEST_F(ConfigurationTest, OutputRecords) {
    // The masks are set directly, so the records are built without going through the split.
    view0->IgaDevices[0] = DEVICE_CRT;
    view0->IgaDevices[1] = DEVICE_HDMI1;
    view0->CurrentMode.Request = {32, 1920, 1200, 0, 60, 0};
    Device(DEVICE_HDMI1).Scaled = 1;
    Device(DEVICE_HDMI1).ScalingDirections = 0x08400000;
    BuildOutputRecords(view0);
    // These are references into hw, so after the second BuildOutputRecords the same names show the
    // rebuilt records.
    const DISPLAY_CONTROLLER_RECORD& first = hw->ControllerRecords[0];
    const DISPLAY_CONTROLLER_RECORD& second = hw->ControllerRecords[1];
    EXPECT_EQ(first.Bank, 0x40);
    EXPECT_EQ(second.Bank, 0x4F);
    EXPECT_EQ(first.State, 1);
    EXPECT_EQ(first.Devices, DEVICE_CRT);
    EXPECT_EQ(first.ModeExceedsDevice, 1) << "1920 x 1200 above 1600 x 1200";
    EXPECT_EQ(first.MaxWidth, 1600u);
    EXPECT_EQ(second.Output.ScaledOutput, 1);
    EXPECT_EQ(second.Output.ScaledTiming, &Device(DEVICE_HDMI1).ScaledTiming);
    // The scaling directions pass through unchanged and the two output flags are added to them.
    EXPECT_EQ(second.Output.Flags, 0x08400000u | OUTPUT_PROGRAM_SCALER | OUTPUT_SCALING_BIT31);
    EXPECT_EQ(first.Output.Flags, 0u) << "no scaled output: zeroed";
    // With the large desktop on, the limits become 1024 x 768, the figures SetUp gives the CRT as
    // its fallback. The 1920 x 1200 mode is larger than that and still no longer counts as
    // exceeding the device.
    hw->LargeDesktop = 1;
    BuildOutputRecords(view0);
    EXPECT_EQ(first.ModeExceedsDevice, 0);
    EXPECT_EQ(first.MaxWidth, 1024u);
    EXPECT_EQ(first.MaxHeight, 768u);
}

TEST_F(ConfigurationTest, CenterExpandForAnUnmatchedDvi) {
    hw->ControllerRecords[0].Devices = DEVICE_DVI;
    hw->ControllerRecords[1].Devices = DEVICE_HDTV;
    hw->DviScalingSetting = 2;
    hw->HdtvScalingSetting = 0xFF;
    ApplyCenterExpandModes(view0);
    // Without an EDID match the recorded mode is 1, although the scaling call receives the
    // setting, 2. The HDTV adds no scaling call, and its setting of 0xFF ends up as 0x37.
    EXPECT_EQ(hw->ControllerRecords[0].ScalingMode, 1u);
    EXPECT_EQ(g_panelScaling, std::vector<ULONG>{2});
    EXPECT_EQ(hw->ControllerRecords[1].ScalingMode, 0x37u);
    // With a match, the record takes the setting itself.
    Device(DEVICE_DVI).EdidMatch = 1;
    ApplyCenterExpandModes(view0);
    EXPECT_EQ(hw->ControllerRecords[0].ScalingMode, 2u);
}

TEST_F(ConfigurationTest, CenterExpandSetsOnlyTheFirstControllersScaling) {
    // A panel or DVI on controller 1 has its word recorded, but its scaling call is told to skip.
    struct Row {
        const char* what;
        ULONG devices0, devices1;
        std::vector<ULONG> flags, skip;
    } rows[] = {
        {"DVI on 0, panel on 1", DEVICE_DVI, DEVICE_PANEL, {2, 5}, {0, 1}},
        {"panel on 0, DVI2 on 1", DEVICE_PANEL, DEVICE_DVI2, {5, 1}, {0, 1}},
    };
    // Three different settings, so each recorded word identifies the device it was taken from.
    hw->DviScalingSetting = 2;
    hw->Dvi2ScalingSetting = 1;
    hw->PanelScalingSetting = 5;
    // Both DVIs need a match here, or the record would hold 1 in place of the setting, as the test
    // above shows.
    Device(DEVICE_DVI).EdidMatch = Device(DEVICE_DVI2).EdidMatch = 1;
    for (const Row& r : rows) {
        g_panelScaling.clear();
        g_panelScalingSkip.clear();
        hw->ControllerRecords[0].Devices = r.devices0;
        hw->ControllerRecords[1].Devices = r.devices1;
        ApplyCenterExpandModes(view0);
        EXPECT_EQ(g_panelScaling, r.flags) << r.what;
        EXPECT_EQ(g_panelScalingSkip, r.skip) << r.what;
        EXPECT_EQ(hw->ControllerRecords[0].ScalingMode, r.flags[0]) << r.what;
        EXPECT_EQ(hw->ControllerRecords[1].ScalingMode, r.flags[1]) << r.what;
    }
}

TEST_F(ConfigurationTest, CursorColorsOnEachController) {
    for (ULONG controller : {0u, 1u}) {
        // The log is cleared per controller, so the events compared below come from this one
        // reset.
        model.ClearLog();
        ResetCursorColors(view0, controller);
        std::vector<std::pair<int, int>> writes; // index, value (-1: a read of CR45)
        for (const auto& e : model.EventsOf(plat::adapter::Reg::CrData)) {
            EXPECT_EQ(e.file, controller ? File::CrIga2 : File::Cr);
            writes.emplace_back(int(e.index), e.dir == plat::adapter::Dir::Read ? -1 : int(e.value));
        }
        // Each colour is one read of CR45 followed by four writes to the same index, 0xFF to CR4A
        // and then 0 to CR4B. The comparison follows the log, so a read that came late or went
        // missing would fail.
        const std::vector<std::pair<int, int>> expected = {
            {0x45, -1}, {0x4A, 0xFF}, {0x4A, 0xFF}, {0x4A, 0xFF}, {0x4A, 0xFF},
            {0x45, -1}, {0x4B, 0},    {0x4B, 0},    {0x4B, 0},    {0x4B, 0},
        };
        EXPECT_EQ(writes, expected);
        std::vector<uint32_t> words;
        for (const auto& a : model.Log())
            if (a.width == 2)
                words.push_back(a.value);
        // In a word write to an index and data port pair the low byte is the index: 0x4F26 puts
        // 0x4F into register 0x26 and 0x4026 puts 0x40 there afterwards. Controller 0 is reached
        // without any such select.
        const std::vector<uint32_t> selects =
            controller ? std::vector<uint32_t>{0x4F26, 0x4026} : std::vector<uint32_t>{};
        EXPECT_EQ(words, selects);
    }
}

ULONG g_deviceKind = 0;
// Only HDMI3 reports the row's kind; other devices report 0.
ULONG AnswerDeviceKind(CBIOS_CONTEXT*, ULONG* kind, ULONG device) {
    *kind = device == DEVICE_HDMI3 ? g_deviceKind : 0;
    return 0;
}

TEST_F(ConfigurationTest, CapabilityFlagsAndSmallOperations) {
    struct Row {
        // 0x550000 is common to the four rows. 0x8E00 adds 0x10000000, and 0x900F with kind 1 adds
        // 0xA0000000 on top of that. Kind 2 on 0x3122 adds nothing.
        ULONG chip, kind, flags;
    } rows[] = {{0x3122, 0, 0x550000}, {0x8E00, 0, 0x10550000}, {0x900F, 1, 0xB0550000}, {0x3122, 2, 0x550000}};
    bios->ops.pfnGetDeviceKind = AnswerDeviceKind;
    for (const Row& r : rows) {
        hw->ChipType = r.chip;
        g_deviceKind = r.kind;
        QueryCbiosCapabilities(view0);
        EXPECT_EQ(hw->CbiosCapabilities, r.flags) << std::hex << r.chip << " kind " << r.kind;
        EXPECT_EQ(hw->DriverAttributeFlags, r.flags);
    }
    hw->ControllerRecords[0].Devices = DEVICE_CRT;
    hw->ControllerRecords[1].Devices = DEVICE_DVI | DEVICE_TV;
    // 9 is no controller number, so the checks below show that the call really wrote one.
    ULONG controller = 9;
    // Without dual view the view passed in is returned, here view1. With it, the controller
    // decides: the CRT on controller 0 leads to view0 even when view1 asks. A device that neither
    // controller drives gives null.
    EXPECT_EQ(FindViewForDevice(view1, DEVICE_TV, &controller), view1);
    EXPECT_EQ(controller, 1u);
    hw->DualViewEnabled = 1;
    EXPECT_EQ(FindViewForDevice(view1, DEVICE_CRT, &controller), view0);
    EXPECT_EQ(controller, 0u);
    EXPECT_EQ(FindViewForDevice(view0, DEVICE_HDMI2, &controller), nullptr);
    // Each register gets a value of its own, such as 0x86 ^ 0x5A = 0xDC and 0xBD ^ 0x5A = 0xE7, so
    // a register saved into the wrong slot would show.
    for (UCHAR index : {0x86, 0x88, 0xBC, 0xBD})
        model.Set(File::Cr, index, UCHAR(index ^ 0x5A));
    SaveScratchRegisters(view0);
    EXPECT_EQ(hw->ScratchRegisters[0], 0x86 ^ 0x5A);
    EXPECT_EQ(hw->ScratchRegisters[3], 0xBD ^ 0x5A);
}

} // namespace
} // namespace orx_test
