// The HDMI outputs' settings against the registry stand-in and a back-end A emulated BIOS (its CEA format
// table): defaults of a fresh registry, AutoMode, a stored format outside the table, and the three settings
// requests. The BIOS wrappers the settings call are recorded (doubles in this file).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "platform/adapter/register_model.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace {

// What the settings sent to the emulated BIOS and to their neighbours, one line each.
std::vector<std::string> g_calls;
ULONG g_modeSupportResult = 1; // QueryCbiosModeSupport: 0 found
// Handed out only when the result above is 0, so a test that wants a format has to set both.
ULONG g_modeSupportFormat = 0;

// The first value is printed in hexadecimal, as device bits are, and the second in decimal.
// Expected lines are built with the same function, so the format may change without touching the
// tests.
std::string Line(const char* what, ULONG a, ULONG b) {
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%x %u", what, a, b);
    return text;
}

} // namespace

// These doubles stand outside the unnamed namespace because the settings code has to link against
// them by name.
ULONG SetHdmiFormat(VIEW_EXTENSION*, ULONG device, ULONG format) {
    g_calls.push_back(Line("Format", device, format));
    return 0;
}
ULONG SetHdmiSetting(VIEW_EXTENSION*, ULONG device, ULONG signal) {
    g_calls.push_back(Line("Signal", device, signal));
    return 0;
}
// Leaves `out` alone unless a format is found, so a caller that uses it after a failure sees its
// own value.
ULONG QueryCbiosModeSupport(VIEW_EXTENSION*, ULONG device, ULONG* out) {
    g_calls.push_back(Line("ModeSupport", device, 0));
    if (g_modeSupportResult == 0) {
        *out = g_modeSupportFormat;
    }
    return g_modeSupportResult;
}
ULONG ReadHdmiStatus(VIEW_EXTENSION*, ULONG value) {
    g_calls.push_back(Line("Status", value, 0));
    return 0;
}

namespace {

int g_configures = 0;
// Installed as the view's configure hook, so reconfigurations are counted and not carried out.
ULONG CountConfigure(VIEW_EXTENSION*) {
    ++g_configures;
    return 0;
}

class HdmiSettingsTest : public orx_test::KernelTest {
protected:
    plat::adapter::RegisterModel model{false};
    std::unique_ptr<CBIOS_CONTEXT> bios = std::make_unique<CBIOS_CONTEXT>();
    std::unique_ptr<plat::dxgk::AdapterCallbacks> callbacks;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::unique_ptr<VIEW_EXTENSION> view = std::make_unique<VIEW_EXTENSION>();

    void SetUp() override {
        KernelTest::SetUp();
        g_calls.clear();
        // One test sets this to 0, and being a global it would carry over into the next one.
        g_modeSupportResult = 1;
        g_configures = 0;
        bios->pMmioBase = model.Window();
        bios->pVgaBase = model.Window() + plat::adapter::kVgaMirrorOffset;
        bios->ulChipId = 0x8E00, bios->ulFamily = 11; // back-end A: it has the CEA tables
        CBIOS_ROM_REF rom{nullptr, 0x10000};
        ASSERT_EQ(CbiosCreate(bios.get(), &rom), 0u);
        callbacks = std::make_unique<plat::dxgk::AdapterCallbacks>();
        view->HwDeviceExtension = hw.get();
        view->CbiosContext = bios.get();
        view->DxgkInterface = callbacks->Interface();
        // The hook has to be in place before a request changes AutoMode, which calls it.
        view->DisplayHwOps.pfnConfigureDisplayDevices = CountConfigure;
        hw->OwnerView = view.get();
        hw->CbiosContext = bios.get();
    }
    void TearDown() override {
        (void)CbiosCallDestroy(bios.get());
        KernelTest::TearDown();
    }
    // Gives no value both for a missing entry and for one that is not four bytes long, so a
    // comparison with a number fails in either case.
    static std::optional<uint32_t> Stored(const char* name) {
        const auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        if (!v || v->data.size() != 4) {
            return std::nullopt;
        }
        uint32_t value = 0;
        std::memcpy(&value, v->data.data(), 4);
        return value;
    }
    static void Preload(const char* name, ULONG value) {
        plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, name, value);
    }
};

TEST_F(HdmiSettingsTest, AFreshRegistryGetsTheFourDefaultsPerOutput) {
    struct Case {
        ULONG kind;
        ULONG bit;
        const char* prefix;
    };
    // The kind is also the index into DeviceSettings. The bits do not follow the order of the
    // kinds: the third output has 0x200.
    const Case cases[] = {{2, 0x1000, "HDMI1"}, {3, 0x2000, "HDMI2"}, {4, 0x200, "HDMI3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // The log is shared by the three outputs, so it is cleared to hold one output's calls at a
        // time.
        g_calls.clear();
        HdmiInitDeviceSettings(view.get(), c.kind);
        const DEVICE_SETTINGS_RECORD& r = hw->DeviceSettings[c.kind];
        EXPECT_EQ(r.Kind, c.kind);
        EXPECT_EQ(r.DeviceBit, c.bit);
        EXPECT_EQ(r.Format, 1u);
        EXPECT_EQ(r.AutoMode, 1u);
        EXPECT_EQ(r.Signal, 0u);
        EXPECT_EQ(r.AudioEnabled, 1u);
        const std::string p = c.prefix;
        EXPECT_EQ(Stored((p + "Format").c_str()), 1u);
        EXPECT_EQ(Stored((p + "AutoMode").c_str()), 1u);
        EXPECT_EQ(Stored((p + "Signal").c_str()), 0u);
        EXPECT_EQ(Stored((p + "AudioEnabled").c_str()), 1u);
        // Format 1 is CEA-861's 640x480p at 59.94/60 Hz: 60 Hz after rounding.
        EXPECT_EQ(r.Resolution, (640u << 16) | 480u);
        EXPECT_EQ(r.Refresh, 60u);
        EXPECT_NE(hw->RefreshInitDevices & c.bit, 0u);
        // Format sent, the mode asked (AutoMode), the signal sent.
        const std::vector<std::string> expected = {Line("Format", c.bit, 1), Line("ModeSupport", c.bit, 0),
                                                   Line("Signal", c.bit, 0)};
        EXPECT_EQ(g_calls, expected);
    }
    // The three bits add up, 0x1000 | 0x2000 | 0x200, so initialising one output must not clear
    // the bit of another.
    EXPECT_EQ(hw->RefreshInitDevices, 0x3200u);
}

TEST_F(HdmiSettingsTest, AutoModeTakesTheFormatOfTheDesktopMode) {
    // The stored format differs from the one the mode query returns, so it is visible which of the
    // two wins.
    Preload("HDMI1Format", 2);
    g_modeSupportResult = 0;
    g_modeSupportFormat = 16; // 1920x1080p
    HdmiInitDeviceSettings(view.get(), 2);
    const DEVICE_SETTINGS_RECORD& r = hw->DeviceSettings[2];
    EXPECT_EQ(r.Format, 16u);
    EXPECT_EQ(Stored("HDMI1Format"), 16u);
    EXPECT_EQ(r.Resolution, (1920u << 16) | 1080u);
    EXPECT_EQ(r.Refresh, 60u);
    // The stored format is sent before the query, and the one found is sent after it. The signal
    // goes out once, last.
    const std::vector<std::string> expected = {Line("Format", 0x1000, 2), Line("ModeSupport", 0x1000, 0),
                                               Line("Format", 0x1000, 16), Line("Signal", 0x1000, 0)};
    EXPECT_EQ(g_calls, expected);

    // AutoMode off: the stored format stands and nobody is asked.
    g_calls.clear();
    // The mode query would still succeed with format 16, so an unwanted query would show both in
    // the format and in the log.
    Preload("HDMI2AutoMode", 0);
    Preload("HDMI2Format", 19); // 1280x720p at 50 Hz
    Preload("HDMI2Signal", 2);
    HdmiInitDeviceSettings(view.get(), 3);
    EXPECT_EQ(hw->DeviceSettings[3].Format, 19u);
    EXPECT_EQ(hw->DeviceSettings[3].Refresh, 50u);
    EXPECT_EQ(hw->DeviceSettings[3].Signal, 2u);
    const std::vector<std::string> expected2 = {Line("Format", 0x2000, 19), Line("Signal", 0x2000, 2)};
    EXPECT_EQ(g_calls, expected2);
}

// An HDMI output always scans out its format's size: the device limits answer it from start-up on, so the first
// configuration that makes the output active has a size to program (it used to find 0 and drop the output).
// Sizes from CEA-861: VIC 16 1920x1080p, VIC 19 1280x720p, VIC 1 640x480p.
TEST_F(HdmiSettingsTest, TheDeviceLimitsAnswerTheFormatsSizeFromStartUp) {
    struct Case {
        ULONG kind;
        ULONG bit;
        const char* prefix;
        ULONG format;
        ULONG resolution;
    };
    const Case cases[] = {{2, 0x1000, "HDMI1", 16, (1920u << 16) | 1080u},
                          {3, 0x2000, "HDMI2", 19, (1280u << 16) | 720u},
                          {4, 0x200, "HDMI3", 1, (640u << 16) | 480u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // With AutoMode off the preloaded format stands, so the expected size depends on the table
        // alone.
        Preload((std::string(c.prefix) + "AutoMode").c_str(), 0);
        Preload((std::string(c.prefix) + "Format").c_str(), c.format);
        HdmiInitDeviceSettings(view.get(), c.kind);
        // No configuration runs between the initialisation and this request, so the size has to
        // come from the settings record as start-up left it.
        DEVICE_LIMITS_REQUEST asked{c.bit, LIMITS_RESOLUTION, 0, 0};
        DEVICE_LIMITS limits{};
        // GetDeviceLimits reports success with 1, unlike the settings calls, where 0 is success.
        ASSERT_EQ(GetDeviceLimits(view.get(), &asked, &limits), 1u);
        EXPECT_EQ(limits.Resolution, c.resolution);
    }
    // The others keep what they had.
    DEVICE_LIMITS_REQUEST asked{0x1, LIMITS_RESOLUTION, 0, 0};
    DEVICE_LIMITS limits{};
    ASSERT_EQ(GetDeviceLimits(view.get(), &asked, &limits), 1u);
    EXPECT_EQ(limits.Resolution, 0u);
}

TEST_F(HdmiSettingsTest, AStoredFormatOutsideTheTableEndsAsOneSentAndWritten) {
    // 0x10001 has 1 in its lower 16 bits, so a check that cut the number to 16 bits would take it
    // for a valid format.
    for (ULONG stored : {40u, 0u, 37u, 0x10001u}) {
        SCOPED_TRACE(stored);
        g_calls.clear();
        Preload("HDMI3Format", stored);
        // Without AutoMode there is no mode query in the log, so the second call is the
        // replacement format.
        Preload("HDMI3AutoMode", 0);
        HdmiInitDeviceSettings(view.get(), 4);
        const DEVICE_SETTINGS_RECORD& r = hw->DeviceSettings[4];
        EXPECT_EQ(r.Format, 1u);
        EXPECT_EQ(Stored("HDMI3Format"), 1u);
        EXPECT_EQ(r.Resolution, (640u << 16) | 480u);
        // Stops here if the log is too short, because the next check reads its second entry.
        ASSERT_GE(g_calls.size(), 2u);
        EXPECT_EQ(g_calls[1], Line("Format", 0x200, 1)) << "the replacement is sent";
    }
}

TEST_F(HdmiSettingsTest, AFormatTimingNeedsTheTableAndANumberInIt) {
    UCHAR record[20];
    // A fill value shows whether a refused call has written anything into the caller's record.
    std::memset(record, 0xEE, sizeof record);
    EXPECT_EQ(HdmiGetFormatTiming(view.get(), 0x1000, 0, record), 3u);
    EXPECT_EQ(HdmiGetFormatTiming(view.get(), 0x1000, 37, record), 3u);
    EXPECT_EQ(record[0], 0xEE) << "untouched";
    ASSERT_EQ(HdmiGetFormatTiming(view.get(), 0x1000, 5, record), 0u);
    // 1920x1080i, 59.94/60 Hz, 16:9, 74.25 MHz (100 Hz units: 742500, the table's 74.176 for 59.94 aside).
    EXPECT_EQ(record[0], 5);
    // The fields are 16 bits wide with the low byte first. The record is a plain byte array, so
    // they are put together by hand.
    EXPECT_EQ(record[2] | record[3] << 8, 1920);
    EXPECT_EQ(record[4] | record[5] << 8, 1080);
    EXPECT_EQ(record[6], 1);
    // Refresh rates are kept in hundredths of a hertz: 5994 is 59.94 Hz and 6000 is 60 Hz.
    EXPECT_EQ(record[8] | record[9] << 8, 5994);
    EXPECT_EQ(record[10] | record[11] << 8, 6000);
    EXPECT_EQ(record[12], 1);
}

// ---------------------------------------------------------------- the requests

struct Reply {
    // The starting values are ones no request returns, so a status or output that was never
    // written can be told from a real 0.
    ULONG status = 0xFFFF;
    ULONG out[2] = {0xAAAA, 0xAAAA};
    STATUS_BLOCK block{};
};

Reply Request(VIEW_EXTENSION* view, ULONG code, ULONG port, ULONG setting, ULONG value, ULONG inBytes = 16,
              ULONG outBytes = 8) {
    Reply reply;
    // The buffer is always 16 bytes long, and `inBytes` only changes the length the packet claims.
    // The short-input cases therefore test the length check and not an over-read.
    ULONG in[4] = {0, port, setting, value};
    VIDEO_REQUEST_PACKET packet{code, &reply.block, in, inBytes, reply.out, outBytes};
    // The handler returns TRUE even for a bad length or an unknown code: it has answered the
    // request, and the error is carried in the status.
    EXPECT_TRUE(HdmiSettingsIoctl(view, &packet, &reply.status));
    EXPECT_EQ(reply.block.Status, reply.status);
    return reply;
}

TEST_F(HdmiSettingsTest, RequestTable) {
    hw->DeviceSettings[2].AudioEnabled = 1, hw->DeviceSettings[2].AutoMode = 0;
    hw->DeviceSettings[3].AudioEnabled = 0, hw->DeviceSettings[3].AutoMode = 1;
    // The unusual 7 and 9 show that a get returns the stored number as it is, not reduced to 0 or
    // 1.
    hw->DeviceSettings[4].AudioEnabled = 7, hw->DeviceSettings[4].AutoMode = 9;
    // The first output is sensed, while all three are connected, so a state reply that mixed up
    // the two masks would be wrong for the second and third.
    hw->DetectedDevices = 0x1000 | 0x10;
    hw->ConnectedDevices = 0x1000 | 0x2000 | 0x200;
    struct Case {
        const char* name;
        ULONG code, port, setting;
        ULONG inBytes, outBytes;
        ULONG status, out0, information;
    };
    // Port numbers are not device bits: port 0x200 is DVI2 here while device bit 0x200 is HDMI3.
    // An unknown port or setting succeeds with value 0, whereas a short buffer or an unknown code
    // fails and leaves the output untouched. Status 87 is an invalid parameter, 122 a buffer that
    // is too small and 1 an invalid function.
    const Case cases[] = {
        {"state HDMI1 sensed", 0x232C34, 0x800, 0, 16, 8, 0, 3, 8},
        {"state HDMI2 not sensed", 0x232C34, 0x8000, 0, 16, 8, 0, 1, 8},
        {"state HDMI3 not sensed", 0x232C34, 0x10000, 0, 16, 8, 0, 1, 8},
        {"state DVI: HDMI1 sensed itself", 0x232C34, 0x10, 0, 16, 8, 0, 0, 8},
        {"state DVI2: its own sense", 0x232C34, 0x200, 0, 16, 8, 0, 2, 8},
        {"state DVI3: HDMI3 connected, not sensed", 0x232C34, 0x1000, 0, 16, 8, 0, 2, 8},
        {"state of an unknown port", 0x232C34, 0x4, 0, 16, 8, 0, 0, 8},
        {"get HDMI1 audio", 0x232C38, 0x800, 1, 16, 8, 0, 1, 8},
        {"get HDMI2 audio", 0x232C38, 0x8000, 1, 16, 8, 0, 0, 8},
        {"get HDMI2 AutoMode", 0x232C38, 0x8000, 2, 16, 8, 0, 1, 8},
        {"get HDMI3 AutoMode", 0x232C38, 0x10000, 2, 16, 8, 0, 9, 8},
        {"get an unknown setting", 0x232C38, 0x800, 3, 16, 8, 0, 0, 8},
        {"get of an unknown port", 0x232C38, 0x10, 1, 16, 8, 0, 0, 8},
        {"short input", 0x232C38, 0x800, 1, 15, 8, 87, 0xAAAA, 0},
        {"short input of a set", 0x232C3C, 0x800, 1, 12, 0, 87, 0xAAAA, 0},
        {"short output", 0x232C34, 0x800, 0, 16, 7, 122, 0xAAAA, 0},
        {"short output of a get", 0x232C38, 0x800, 1, 16, 4, 122, 0xAAAA, 0},
        {"unknown code", 0x232C40, 0x800, 1, 16, 8, 1, 0xAAAA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = Request(view.get(), c.code, c.port, c.setting, 0, c.inBytes, c.outBytes);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out[0], c.out0);
        EXPECT_EQ(r.block.Information, c.information);
        // A successful reply fills both words even when the second has nothing to say. After an
        // error they keep their starting values.
        if (c.information) {
            EXPECT_EQ(r.out[1], 0u);
        }
    }
}

TEST_F(HdmiSettingsTest, SettingAudioStoresAndWritesSettingAutoModeWritesAndReconfiguresOnce) {
    // HdmiInitDeviceSettings has not run in this test, so the kinds are filled in by hand.
    hw->DeviceSettings[3].Kind = 3;
    hw->DeviceSettings[4].Kind = 4, hw->DeviceSettings[4].AutoMode = 1;
    Reply r = Request(view.get(), 0x232C3C, 0x8000, 1, 0);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(hw->DeviceSettings[3].AudioEnabled, 0u);
    EXPECT_EQ(Stored("HDMI2AudioEnabled"), 0u);
    // Switching audio is passed on with a single status call carrying the new value, and the
    // displays are not configured again.
    EXPECT_EQ(g_calls, std::vector<std::string>{Line("Status", 0, 0)});
    EXPECT_EQ(g_configures, 0);

    r = Request(view.get(), 0x232C3C, 0x10000, 2, 0);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(Stored("HDMI3AutoMode"), 0u);
    EXPECT_EQ(hw->DeviceSettings[4].AutoMode, 1u) << "the record changes at the next apply";
    // Still 1 in total, so the audio change before did not add to it and the AutoMode change
    // configured the displays once.
    EXPECT_EQ(g_configures, 1);
}

} // namespace
