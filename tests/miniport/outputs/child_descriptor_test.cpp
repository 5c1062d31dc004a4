// The child descriptor read: one table of child index or ACPI id, connected outputs, panel, EDIDCheck and
// operating-system version against the answer, the UID and the descriptor; what the read leaves in the output
// records (cache, EDID valid, preferred timing, refresh defaults); the largest-mode outputs. The DDC reads come
// from published EDID blocks; the refresh-table and candidate steps of the display services are recorded
// (doubles below).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "miniport/cbios/edid_fixtures.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "support/kernel_fixture.h"

namespace {

// The display services' steps the refresh defaults run, one line each.
std::vector<std::string> g_steps;
ULONG g_crtRegistryRefresh = 85; // what the CRT refresh settings find in the registry
ULONG g_crt2RegistryRefresh = 75;

std::string Step(const char* what, ULONG value) {
    char text[48];
    std::snprintf(text, sizeof text, "%s 0x%x", what, value);
    return text;
}
ULONG IndexOf(const VIEW_EXTENSION* view, const OUTPUT_DEVICE_RECORD* record) {
    return static_cast<ULONG>(record - view->HwDeviceExtension->DeviceRecords);
}

} // namespace

ULONG UpdateCandidateDeviceMask(VIEW_EXTENSION*) {
    g_steps.push_back("Candidates");
    return 0;
}
void ReadCrtRefreshSettings(VIEW_EXTENSION* view) {
    g_steps.push_back("CrtSettings");
    view->HwDeviceExtension->DeviceRecords[0].RequestedRefresh = g_crtRegistryRefresh;
    view->HwDeviceExtension->DeviceRecords[6].RequestedRefresh = g_crt2RegistryRefresh;
}
void ReadDviRefreshSettings(VIEW_EXTENSION*, ULONG device) {
    g_steps.push_back(Step("DviSettings", device)); // no stored value: the requested refresh stays
}
void SelectDeviceRefresh(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode) {
    EXPECT_EQ(mode, &view->CurrentMode.Request);
    g_steps.push_back(Step("Select", IndexOf(view, record)));
}
void CheckPanelModeLimit(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode) {
    EXPECT_EQ(mode, &view->CurrentMode.Request);
    g_steps.push_back(Step("PanelLimit", IndexOf(view, record)));
}

namespace {

constexpr ULONG ChildDescriptorPack(ULONG w, ULONG h) {
    return w << 16 | h;
}
constexpr ULONG kReported = 1246, kNotNow = 123, kNoMore = 1248;

// What the monitors on the DDC buses answer, by output bit; an output without an entry fails its read.
std::map<ULONG, std::vector<UCHAR>> g_monitors;
std::vector<std::pair<ULONG, ULONG>> g_reads; // (bit, length)

UCHAR QueryOutput(VIEW_EXTENSION*, PVOID buffer, ULONG length, ULONG bit) {
    g_reads.emplace_back(bit, length);
    auto* out = static_cast<UCHAR*>(buffer);
    const auto it = g_monitors.find(bit);
    if (it == g_monitors.end()) {
        std::memset(out, 0x5A, length); // a failed read leaves rubbish behind
        return 0;
    }
    std::memset(out, 0, length);
    std::memcpy(out, it->second.data(), std::min<size_t>(length, it->second.size()));
    return 1;
}
ULONG CentreExpand(VIEW_EXTENSION*, ULONG bit) {
    g_steps.push_back(Step("CentreExpand", bit));
    return 0;
}

template <size_t N> std::vector<UCHAR> Bytes(const std::array<uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

UCHAR Sum(const UCHAR* block, size_t n) {
    UCHAR s = 0;
    for (size_t i = 0; i < n; ++i) {
        s = static_cast<UCHAR>(s + block[i]);
    }
    return s;
}

class ChildDescriptorTest : public orx_test::KernelTest {
protected:
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::unique_ptr<VIEW_EXTENSION> view = std::make_unique<VIEW_EXTENSION>();
    void SetUp() override {
        KernelTest::SetUp();
        view->HwDeviceExtension = hw.get();
        view->DisplayHwOps.pfnQueryOutputDevice = QueryOutput;
        view->DisplayHwOps.pfnUpdateCenterExpandMode = CentreExpand;
        view->ModeStateByte = 1;
        hw->SupportedDevices = 0x367F;
        hw->PanelSize = ChildDescriptorPack(1280, 800);
        hw->OsVersionCode = 0x600;
        hw->ChipType = 0x8E00;
        for (ULONG kind = 2; kind < 5; ++kind) {
            hw->DeviceSettings[kind].Kind = kind;
        }
        g_steps.clear();
        g_reads.clear();
        g_monitors = {
            {0x1, Bytes(edid_fixtures::kEdidAnalogMonitor)},  {0x40, Bytes(edid_fixtures::kEdidAnalogMonitor)},
            {0x20, Bytes(edid_fixtures::kEdidDviMonitor)},    {0x10, Bytes(edid_fixtures::kEdidDviMonitor)},
            {0x400, Bytes(edid_fixtures::kEdidDviMonitor)},   {0x1000, Bytes(edid_fixtures::kEdidHdmiTv)},
            {0x2000, Bytes(edid_fixtures::kEdidHdmiMonitor)}, {0x200, Bytes(edid_fixtures::kEdid14Monitor)}};
    }
    OUTPUT_DEVICE_RECORD& Record(ULONG bit) { return hw->DeviceRecords[__builtin_ctz(bit)]; }
    ULONG Read(ULONG index, ULONG acpiId, CHILD_EDID_RESULT* result, ULONG size = 256) {
        const CHILD_EDID_REQUEST request{20, size, index, acpiId, nullptr};
        return ReadChildEdid(view.get(), &request, result, result->Descriptor, &result->Length, 0);
    }
};

// What the descriptor holds after the read.
enum class Holds { Zero, Monitor, Panel, Tv, Hdtv };

TEST_F(ChildDescriptorTest, ChildTable) {
    struct Row {
        ULONG index, acpiId, connected;
        bool noPanel;
        ULONG edidCheck, os;
        ULONG answer, uid;
        Holds holds;
        ULONG monitorBit; // whose EDID the descriptor holds
    };
    constexpr ULONG kUid = 0x547A0000;
    const Row rows[] = {
        // The LCD: by the panel, not the connected mask; EDIDCheck leaves the descriptor empty.
        {1, 0, 0x00, false, 0, 0x600, kReported, kUid | 0x0002, Holds::Panel, 0},
        {1, 0, 0x02, false, 1, 0x600, kReported, kUid | 0x0002, Holds::Zero, 0},
        {1, 0, 0x02, true, 0, 0x600, kNotNow, 0, Holds::Zero, 0},
        // The DVIs: read into the descriptor; not connected or a failed read is "not now".
        {2, 0, 0x10, false, 0, 0x600, kReported, kUid | 0x0010, Holds::Monitor, 0x10},
        {2, 0, 0x20, false, 0, 0x600, kNotNow, 0, Holds::Zero, 0},
        {3, 0, 0x20, false, 0, 0x600, kReported, kUid | 0x0020, Holds::Monitor, 0x20},
        {8, 0, 0x400, false, 0, 0x600, kReported, kUid | 0x1000, Holds::Monitor, 0x400},
        // The CRTs.
        {4, 0, 0x01, false, 0, 0x600, kReported, kUid | 0x0001, Holds::Monitor, 0x1},
        {4, 0, 0x00, false, 0, 0x600, kNotNow, 0, Holds::Zero, 0},
        {9, 0, 0x40, false, 0, 0x600, kReported, kUid | 0x0040, Holds::Monitor, 0x40},
        {9, 0, 0x01, false, 0, 0x600, kNotNow, 0, Holds::Zero, 0},
        // TV and HDTV: no EDID from 0x501 on; before, a block only on a panel-less TV-only adapter.
        {5, 0, 0x04, false, 0, 0x600, kReported, kUid | 0x0004, Holds::Zero, 0},
        {5, 0, 0x04, true, 0, 0x500, kReported, kUid | 0x0004, Holds::Tv, 0},
        {5, 0, 0x05, true, 0, 0x500, kNotNow, 0, Holds::Zero, 0},
        {5, 0, 0x04, false, 0, 0x500, kNotNow, 0, Holds::Zero, 0},
        {5, 0, 0x01, true, 0, 0x600, kNotNow, 0, Holds::Zero, 0},
        {6, 0, 0x08, true, 0, 0x500, kReported, kUid | 0x0008, Holds::Hdtv, 0},
        {6, 0, 0x08, false, 0, 0x501, kReported, kUid | 0x0008, Holds::Zero, 0},
        // The HDMI ports.
        {7, 0, 0x200, false, 0, 0x600, kReported, kUid | 0x0800, Holds::Monitor, 0x200},
        {13, 0, 0x2000, false, 0, 0x600, kReported, kUid | 0x4000, Holds::Monitor, 0x2000},
        {14, 0, 0x1000, false, 0, 0x600, kReported, kUid | 0x2000, Holds::Monitor, 0x1000},
        {14, 0, 0x2000, false, 0, 0x600, kNotNow, 0, Holds::Zero, 0},
        // No such index.
        {10, 0, 0x367F, false, 0, 0x600, kNoMore, 0, Holds::Zero, 0},
        {12, 0, 0x367F, false, 0, 0x600, kNoMore, 0, Holds::Zero, 0},
        {15, 0, 0x367F, false, 0, 0x600, kNoMore, 0, Holds::Zero, 0},
        // By ACPI id: reported with the id as UID, connected or not.
        {0, 0x100, 0x01, false, 0, 0x600, kReported, 0x100, Holds::Zero, 0},
        {0, 0x100, 0x00, false, 0, 0x600, kReported, 0x100, Holds::Zero, 0},
        {0, 0x110, 0x02, false, 0, 0x600, kReported, 0x110, Holds::Panel, 0},
        {0, 0x110, 0x00, false, 0, 0x600, kReported, 0x110, Holds::Zero, 0},
        {0, 0x120, 0x20, false, 0, 0x600, kReported, 0x120, Holds::Zero, 0},
        {0, 0x140, 0x00, false, 0, 0x600, kReported, 0x140, Holds::Zero, 0},
        {0, 0x160, 0x10, false, 0, 0x600, kReported, 0x160, Holds::Zero, 0},
        {0, 0x180, 0x400, false, 0, 0x600, kReported, 0x180, Holds::Zero, 0},
        {0, 0x200, 0x04, false, 0, 0x600, kReported, 0x200, Holds::Tv, 0},
        {0, 0x200, 0x00, false, 0, 0x600, kReported, 0x200, Holds::Zero, 0},
        {0, 0x210, 0x08, false, 0, 0x600, kReported, 0x210, Holds::Hdtv, 0},
        {0, 0x210, 0x09, false, 0, 0x600, kNotNow, 0, Holds::Zero, 0},
        {0, 0x130, 0x367F, false, 0, 0x600, kNoMore, 0, Holds::Zero, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "index " << r.index << " acpi 0x" << std::hex << r.acpiId << " connected 0x"
                                        << r.connected << " os 0x" << r.os);
        view->AcpiEnumeration = 0;
        hw->ConnectedDevices = r.connected;
        hw->SupportedDevices = r.noPanel ? 0x367D : 0x367F;
        hw->EdidCheck = r.edidCheck;
        hw->OsVersionCode = r.os;
        CHILD_EDID_RESULT result{};
        ASSERT_EQ(Read(r.index, r.acpiId, &result), r.answer);
        EXPECT_EQ(view->AcpiEnumeration, r.index == 0 ? 1 : 0);
        if (r.answer != kReported) {
            EXPECT_EQ(result.Kind, 0u);
            continue;
        }
        EXPECT_EQ(result.Kind, 1u);
        EXPECT_EQ(result.Extra, r.uid);
        std::array<UCHAR, 256> want{};
        const UCHAR* d = result.Descriptor;
        switch (r.holds) {
            case Holds::Zero:
                EXPECT_EQ(std::memcmp(d, want.data(), 256), 0);
                EXPECT_EQ(result.Length, 0u);
                break;
            case Holds::Monitor: {
                const std::vector<UCHAR>& m = g_monitors.at(r.monitorBit);
                std::copy(m.begin(), m.end(), want.begin());
                EXPECT_EQ(std::memcmp(d, want.data(), 256), 0);
                EXPECT_EQ(result.Length, 256u);
                break;
            }
            case Holds::Panel:
            case Holds::Tv:
            case Holds::Hdtv: {
                EXPECT_EQ(result.Length, 256u);
                EXPECT_EQ(Sum(d, 256), 0) << "checksum";
                EXPECT_EQ(d[1], 0xFF);
                const UCHAR product = r.holds == Holds::Panel ? 9 : 0xFE; // 1280x800 panel; the TV blocks' id
                EXPECT_EQ(d[10], product);
                EXPECT_EQ(d[54] != 0, r.holds != Holds::Tv) << "the TV block has no detailed timing";
                break;
            }
        }
    }
}

TEST_F(ChildDescriptorTest, DviReadKeepsTheEdidAndSetsTheRefreshDefaults) {
    hw->ConnectedDevices = 0x21; // CRT and DVI
    view->CurrentMode.Request = MODE_REQUEST{32, 1024, 768, 0, 60, 0};
    CHILD_EDID_RESULT result{};
    ASSERT_EQ(Read(3, 0, &result), kReported);
    const OUTPUT_DEVICE_RECORD& dvi = Record(0x20);
    EXPECT_EQ(std::memcmp(dvi.Edid, edid_fixtures::kEdidDviMonitor.data(), 128), 0);
    EXPECT_EQ(dvi.DdcReadSucceeded, 1);
    // Its one detailed timing: 148.50 MHz, 1920 + 280 by 1080 + 45, 60 Hz.
    EXPECT_EQ(dvi.PreferredResolution, ChildDescriptorPack(1920, 1080));
    EXPECT_EQ(dvi.PreferredRefresh, 60u);
    EXPECT_EQ(dvi.DetailedResolutions[0], ChildDescriptorPack(1920, 1080));
    EXPECT_EQ(dvi.DetailedRefreshes[0], 60u);
    EXPECT_EQ(dvi.DetailedResolutions[1], 0u);
    // Refresh defaults: the preferred timing becomes the current one, then the panel-mode fields.
    EXPECT_EQ(dvi.Resolution, ChildDescriptorPack(1920, 1080));
    EXPECT_EQ(dvi.ResolutionCopy, ChildDescriptorPack(1920, 1080));
    EXPECT_EQ(dvi.RequestedRefresh, 60u);
    EXPECT_EQ(dvi.CurrentRefresh, 60u);
    EXPECT_EQ(dvi.MaxResolution, ChildDescriptorPack(1920, 1080));
    EXPECT_EQ(hw->RefreshInitDevices, 0x20u);
    const std::vector<std::string> steps = {"Candidates", "DviSettings 0x20", "Select 0x5", "CentreExpand 0x20",
                                            "PanelLimit 0x5"};
    EXPECT_EQ(g_steps, steps);
    EXPECT_EQ(g_reads, (std::vector<std::pair<ULONG, ULONG>>{{0x20, 256}}));

    // With DVI and DVI2 connected: both, DVI first. In dual view only the view's own DVI.
    hw->ConnectedDevices = 0x30;
    g_steps.clear();
    ASSERT_EQ(Read(2, 0, &result), kReported);
    EXPECT_EQ(g_steps.size(), 9u);
    EXPECT_EQ(g_steps[1], "DviSettings 0x20");
    EXPECT_EQ(g_steps[3], "DviSettings 0x10");
    hw->DualViewEnabled = 1;
    view->ViewDevices = 0x10;
    g_steps.clear();
    ASSERT_EQ(Read(2, 0, &result), kReported);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"Candidates", "DviSettings 0x10", "Select 0x4", "CentreExpand 0x10",
                                                 "PanelLimit 0x4"}));
}

TEST_F(ChildDescriptorTest, FailedReadsLeaveTheCacheAlone) {
    // A DVI whose monitor stops answering: "not now", the cache and preferred timing as they were.
    hw->ConnectedDevices = 0x20;
    CHILD_EDID_RESULT result{};
    ASSERT_EQ(Read(3, 0, &result), kReported);
    g_monitors.erase(0x20);
    g_steps.clear();
    CHILD_EDID_RESULT second{};
    EXPECT_EQ(Read(3, 0, &second), kNotNow);
    const OUTPUT_DEVICE_RECORD& dvi = Record(0x20);
    EXPECT_EQ(std::memcmp(dvi.Edid, edid_fixtures::kEdidDviMonitor.data(), 128), 0);
    EXPECT_EQ(dvi.PreferredResolution, ChildDescriptorPack(1920, 1080));
    EXPECT_TRUE(g_steps.empty()) << "no refresh defaults after a failed read";
    EXPECT_EQ(second.Descriptor[0], 0) << "the failed read's bytes are not handed on";

    // The CRT is still reported: EDID valid 0, the unknown monitor's 2048x1536 at 60, the registry's refresh.
    g_monitors.erase(0x1);
    hw->ConnectedDevices = 0x1;
    Record(0x1).DdcReadSucceeded = 1;
    CHILD_EDID_RESULT crt{};
    ASSERT_EQ(Read(4, 0, &crt), kReported);
    EXPECT_EQ(crt.Extra, 0x547A0001u);
    EXPECT_EQ(crt.Length, 0u);
    EXPECT_EQ(std::count(crt.Descriptor, crt.Descriptor + 256, 0), 256);
    const OUTPUT_DEVICE_RECORD& r = Record(0x1);
    EXPECT_EQ(r.DdcReadSucceeded, 0);
    EXPECT_EQ(r.PreferredResolution, ChildDescriptorPack(2048, 1536));
    EXPECT_EQ(r.PreferredRefresh, 60u);
    EXPECT_EQ(r.Resolution, ChildDescriptorPack(640, 480));
    EXPECT_EQ(r.ResolutionCopy, ChildDescriptorPack(640, 480));
    EXPECT_EQ(r.CurrentRefresh, 85u);
    EXPECT_EQ(Record(0x40).CurrentRefresh, 75u);
    EXPECT_EQ(hw->RefreshInitDevices & 0x41, 0x41u);

    // A CRT2 read that fails is "not now".
    g_monitors.erase(0x40);
    hw->ConnectedDevices = 0x40;
    CHILD_EDID_RESULT crt2{};
    EXPECT_EQ(Read(9, 0, &crt2), kNotNow);
}

TEST_F(ChildDescriptorTest, CrtWithoutMonitorOnADesktopAdapter) {
    // Nothing connected while starting, no panel, the CRT requested: the CRT is reported (its read fails).
    struct Row {
        ULONG connected;
        UCHAR startupDone;
        bool noPanel;
        ULONG requested;
        ULONG answer;
    };
    const Row rows[] = {
        {0, 0, true, 1, kReported}, {0, 1, true, 1, kNotNow},   {0, 0, false, 1, kNotNow},
        {0, 0, true, 3, kNotNow},   {0x2, 0, true, 1, kNotNow},
    };
    g_monitors.erase(0x1);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "startup " << int(r.startupDone) << " no panel " << r.noPanel
                                        << " requested " << r.requested);
        hw->ConnectedDevices = r.connected;
        view->ModeStateByte = r.startupDone;
        hw->SupportedDevices = r.noPanel ? 0x41 : 0x43;
        hw->RequestedDevices = r.requested;
        CHILD_EDID_RESULT result{};
        EXPECT_EQ(Read(4, 0, &result), r.answer);
    }
}

TEST_F(ChildDescriptorTest, AcpiReadsAndTheIndexesAfterThem) {
    hw->ConnectedDevices = 0x61;
    hw->SubsystemVendorId = 0x10CF; // this board also hands the CRT's EDID on
    CHILD_EDID_RESULT crt{};
    ASSERT_EQ(Read(0, 0x100, &crt), kReported);
    EXPECT_EQ(g_reads, (std::vector<std::pair<ULONG, ULONG>>{{0x1, 128}}));
    EXPECT_EQ(std::memcmp(crt.Descriptor, edid_fixtures::kEdidAnalogMonitor.data(), 128), 0);
    EXPECT_EQ(crt.Length, 128u);
    EXPECT_EQ(std::count(crt.Descriptor + 128, crt.Descriptor + 256, 0), 128);
    EXPECT_EQ(Record(0x1).DdcReadSucceeded, 1);
    EXPECT_EQ(Record(0x1).PreferredResolution, ChildDescriptorPack(1280, 1024)); // 135.00 MHz, 1688 x 1066: 75 Hz
    EXPECT_EQ(Record(0x1).PreferredRefresh, 75u);

    // Any other board: the record has the EDID, the descriptor stays empty.
    hw->SubsystemVendorId = 0x5A55; // an invented id: no board the driver knows
    CHILD_EDID_RESULT other{};
    ASSERT_EQ(Read(0, 0x100, &other), kReported);
    EXPECT_EQ(std::count(other.Descriptor, other.Descriptor + 256, 0), 256);

    // The DVI by ACPI id: its cache and refresh defaults, an empty descriptor.
    g_steps.clear();
    CHILD_EDID_RESULT dvi{};
    ASSERT_EQ(Read(0, 0x120, &dvi), kReported);
    EXPECT_EQ(std::memcmp(Record(0x20).Edid, edid_fixtures::kEdidDviMonitor.data(), 128), 0);
    EXPECT_EQ(g_steps.front(), "Candidates");
    EXPECT_EQ(std::count(dvi.Descriptor, dvi.Descriptor + 256, 0), 256);

    // After an ACPI enumeration every child index is "not now"; past the last index there are no more.
    for (ULONG index : {1u, 3u, 4u, 11u, 14u}) {
        CHILD_EDID_RESULT r{};
        EXPECT_EQ(Read(index, 0, &r), kNotNow) << index;
    }
    CHILD_EDID_RESULT r{};
    EXPECT_EQ(Read(15, 0, &r), kNoMore);
}

TEST_F(ChildDescriptorTest, HdmiReadFillsThePortCacheAndTheSecondBlock) {
    hw->ConnectedDevices = 0x1000;
    CHILD_EDID_RESULT result{};
    ASSERT_EQ(Read(14, 0, &result), kReported);
    const auto& tv = edid_fixtures::kEdidHdmiTv;
    EXPECT_EQ(std::memcmp(hw->DeviceSettings[DEVICE_SETTINGS_HDMI1].EdidCache, tv.data(), 256), 0);
    EXPECT_EQ(std::memcmp(Record(0x1000).EdidExtension, tv.data() + 128, 128), 0);
    EXPECT_EQ(hw->DeviceSettings[DEVICE_SETTINGS_HDMI2].EdidCache[1], 0) << "only HDMI1's cache";
    EXPECT_TRUE(g_steps.empty()) << "an HDMI port sets no refresh defaults";
}

TEST_F(ChildDescriptorTest, ShortDescriptorBuffers) {
    // A 128-byte descriptor: the read takes 128 bytes and the cache's second block is empty; no block is built.
    hw->ConnectedDevices = 0x22;
    std::memset(Record(0x20).EdidExtension, 0x77, 128);
    CHILD_EDID_RESULT result{};
    std::memset(result.Descriptor, 0xEE, sizeof result.Descriptor);
    ASSERT_EQ(Read(3, 0, &result, 128), kReported);
    EXPECT_EQ(g_reads.back(), (std::pair<ULONG, ULONG>{0x20, 128}));
    EXPECT_EQ(result.Descriptor[128], 0xEE) << "nothing past the buffer";
    EXPECT_EQ(std::count(Record(0x20).EdidExtension, Record(0x20).EdidExtension + 128, 0), 128);
    CHILD_EDID_RESULT panel{};
    std::memset(panel.Descriptor, 0xEE, sizeof panel.Descriptor);
    ASSERT_EQ(Read(1, 0, &panel, 128), kReported);
    EXPECT_EQ(panel.Length, 0u);
    EXPECT_EQ(panel.Descriptor[0], 0xEE) << "nothing built into a buffer below 256 bytes";
    // Missing arguments are refused, nothing written.
    const CHILD_EDID_REQUEST request{20, 256, 3, 0, nullptr};
    ULONG length = 9;
    EXPECT_EQ(ReadChildEdid(nullptr, &request, &result, result.Descriptor, &length, 0), kNotNow);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ReadChildEdid(view.get(), nullptr, &result, result.Descriptor, &length, 0), kNotNow);
    EXPECT_EQ(ReadChildEdid(view.get(), &request, &result, nullptr, &length, 0), kNotNow);
}

TEST_F(ChildDescriptorTest, LargestModeOutputs) {
    // Largest modes, transcribed from the blocks: the analog monitor 1280x1024 (established 1280x1024, standard
    // 81 80, its detailed timing); the DVI monitor 1920x1080 (standard D1 C0 and its detailed timing).
    struct Row {
        ULONG chip, connected;
        std::vector<std::pair<ULONG, std::vector<UCHAR>>> caches;
        ULONG winners;
        std::vector<std::pair<ULONG, ULONG>> largest; // (bit, LargestEdidMode)
    };
    const auto analog = Bytes(edid_fixtures::kEdidAnalogMonitor);
    const auto dvi = Bytes(edid_fixtures::kEdidDviMonitor);
    const std::vector<UCHAR> none(128, 0);
    const Row rows[] = {
        {0x8E00,
         0x21,
         {{0x1, analog}, {0x20, dvi}},
         0x20,
         {{0x1, ChildDescriptorPack(1280, 1024)}, {0x20, ChildDescriptorPack(1920, 1080)}}},
        {0x900F,
         0x41,
         {{0x1, analog}, {0x40, analog}},
         0x41,
         {{0x1, ChildDescriptorPack(1280, 1024)}, {0x40, ChildDescriptorPack(1280, 1024)}}},
        {0x8E00, 0x430, {{0x20, dvi}, {0x10, dvi}, {0x400, analog}}, 0x30, {{0x400, ChildDescriptorPack(1280, 1024)}}},
        // A cache without a header takes no part: the CRT's preferred mode, a DVI's 1024x768.
        {0x8E00,
         0x61,
         {{0x1, none}, {0x40, analog}, {0x20, none}},
         0x40,
         {{0x1, ChildDescriptorPack(1600, 1200)}, {0x20, ChildDescriptorPack(1024, 768)}}},
        // Not connected: not visited.
        {0x8E00, 0x20, {{0x1, analog}, {0x20, dvi}}, 0x20, {{0x1, 0xABCD}}},
        // Other chips keep no winners.
        {0x3122, 0x21, {{0x1, analog}, {0x20, dvi}}, 0, {{0x20, ChildDescriptorPack(1920, 1080)}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "chip 0x" << r.chip << " connected 0x" << r.connected);
        for (OUTPUT_DEVICE_RECORD& rec : hw->DeviceRecords) {
            rec.LargestEdidMode = 0xABCD;
            rec.PreferredResolution = ChildDescriptorPack(1600, 1200);
        }
        for (const auto& [bit, bytes] : r.caches) {
            std::memcpy(Record(bit).Edid, bytes.data(), 128);
        }
        hw->ChipType = r.chip;
        hw->ConnectedDevices = r.connected;
        hw->LargestEdidDevices = 0xFFFF;
        EdidSelectLargestDevices(view.get());
        EXPECT_EQ(hw->LargestEdidDevices, r.winners);
        for (const auto& [bit, mode] : r.largest) {
            EXPECT_EQ(Record(bit).LargestEdidMode, mode) << std::hex << bit;
        }
    }
    // Index 11 is no child: it renews the winners.
    hw->ChipType = 0x8E00;
    hw->ConnectedDevices = 0x21;
    std::memcpy(Record(0x1).Edid, analog.data(), 128);
    std::memcpy(Record(0x20).Edid, dvi.data(), 128);
    hw->LargestEdidDevices = 0;
    CHILD_EDID_RESULT result{};
    EXPECT_EQ(Read(11, 0, &result), kNoMore);
    EXPECT_EQ(hw->LargestEdidDevices, 0x20u);
}

} // namespace
