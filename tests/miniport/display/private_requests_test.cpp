// The private video requests: the request-bit encoding, the device switch, identity and refresh answers, the
// refresh override and power-saving selection, the buffer rules every row applies to callers outside the driver,
// and the device preference rules, over the register model and the scripted BIOS.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "doubles/request_doubles.h"
#include "shared/placeholder_calls.h"
#include "support/stand_ins.h"

// Gives the tests the orx_real_ names, through which Call and the preference test reach these two
// functions directly.
ORX_REAL_DECLARE(DispatchPrivateVideoRequest);
ORX_REAL_DECLARE(ComputeStartupDeviceSet);

namespace {

using orx_test::Doubles;
using orx_test::Requests;

// What the configuration operation saw and answers.
struct ConfigureScript {
    // The status the next configuration returns; 0 lets the request go on to its follow-up steps.
    ULONG answer = 0;
    std::vector<ULONG> requested; // the requested mask at each call
};
// Global because the operation is a plain function pointer; SetUp resets it, and table tests reset
// it again for each row.
ConfigureScript g_configure;

ULONG ScriptedConfigure(VIEW_EXTENSION* view) {
    // Records the mask at the moment of the call, because a failed device switch puts the old mask
    // back before the test can look at it.
    g_configure.requested.push_back(view->HwDeviceExtension->RequestedDevices);
    return g_configure.answer;
}
// Answers that no device combination is possible and leaves the output pointer unwritten. The
// refresh configuration test replaces it, as it needs a usable combination.
ULONG NoCombination(VIEW_EXTENSION*, ULONG, ULONG, ULONG*) {
    return 0;
}
ULONG NoOperationStatus(VIEW_EXTENSION*) {
    return 0;
}

struct Reply {
    ULONG status;
    ULONG information;
    std::vector<UCHAR> out;
    // Copies the bytes, since the byte buffer promises no ULONG alignment. There is no bounds
    // check: the caller must have asked for at least 4 * i + 4 bytes, so index 7 needs a 32-byte
    // reply.
    ULONG Dword(size_t i) const {
        ULONG v;
        std::memcpy(&v, out.data() + 4 * i, 4);
        return v;
    }
    USHORT Word(size_t i) const {
        USHORT v;
        std::memcpy(&v, out.data() + 2 * i, 2);
        return v;
    }
};

struct PrivateRequestTest : orx_test::DisplayTest {
    void SetUp() override {
        DisplayTest::SetUp();
        orx_test::ResetRequestDoubles();
        ResetPlaceholderCalls();
        g_configure = {};
        // Only view 0 is changed, because Call sends its requests through that view.
        view0->DisplayHwOps.pfnConfigureDisplayDevices = ScriptedConfigure;
        view0->DisplayHwOps.pfnGetDeviceCapability = NoCombination;
        view0->DisplayHwOps.pfnQueryPanelScaling = NoOperationStatus;
        // State 1 lets the power-saving request through; the same request is refused at state 3.
        hw->LastPowerState = 1;
        // With 0 here the active-device answer would carry the extra bit 0x8, so the tests start
        // from 1 and clear it on purpose.
        hw->SecondDviFlag = 1;
    }

    // Runs one request with dword input and an output buffer of outBytes (filled with 0xEE).
    Reply Call(ULONG code, std::vector<ULONG> in, ULONG outBytes, ULONG inBytes = 0xFFFFFFFF) {
        // One byte more than the handler is told about. It keeps its 0xEE only if the handler
        // stays inside the buffer, and it is cut off again before the reply is returned.
        std::vector<UCHAR> out(outBytes + 1, 0xEE);
        STATUS_BLOCK block{};
        // Seeded with a value no test expects, so a handler that forgets to set the length is
        // noticed.
        block.Information = 0x5A5A;
        // Empty input and a zero output length become null pointers. An inBytes of 0xFFFFFFFF
        // means four bytes per input dword; other values are passed on as they are, which lets a
        // test claim a length shorter than its data.
        VIDEO_REQUEST_PACKET packet{code,
                                    &block,
                                    in.empty() ? nullptr : in.data(),
                                    inBytes == 0xFFFFFFFF ? ULONG(4 * in.size()) : inBytes,
                                    outBytes ? out.data() : nullptr,
                                    outBytes};
        // The status comes back twice, through this variable and in the status block, and both
        // must agree on each call.
        ULONG status = 0xDEAD;
        EXPECT_TRUE(orx_real_DispatchPrivateVideoRequest(view0, &packet, &status));
        EXPECT_EQ(status, block.Status);
        EXPECT_EQ(out[outBytes], 0xEE) << "written past the output buffer";
        out.resize(outBytes);
        EXPECT_EQ(LastPrivateRequestCode(), code);
        return {status, ULONG(block.Information), out};
    }

    std::vector<std::string> PlaceholderNames() const {
        std::vector<std::string> names;
        for (const auto& c : PlaceholderCalls())
            names.push_back(c.Name);
        return names;
    }
    static std::optional<ULONG> RegistryDword(const char* name) {
        // Yields no value both when the entry is missing and when its size is not four bytes, so a
        // comparison with a number fails in either case.
        auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        if (!v || v->data.size() != 4)
            return std::nullopt;
        ULONG d;
        std::memcpy(&d, v->data.data(), 4);
        return d;
    }
    UCHAR Cr(UCHAR index) { return ReadIndexedRegisterPlain(view0, REGISTER_CLASS_CR, index); }
};

// ---------------------------------------------------------------- request bits

TEST_F(PrivateRequestTest, RequestBitsMapBothWaysWithTheSharedHdmiRule) {
    struct Row {
        const char* what;
        // Each row is checked in both directions under the same connection state, so its request
        // and device masks must map onto each other exactly. Request 0x10 is shared: it means
        // HDMI1 only while HDMI1 is connected and its status bit is clear, and otherwise DVI.
        ULONG connected, status, request, device;
    } rows[] = {
        {"shared bit: HDMI1 connected, status clear", DEVICE_HDMI1, 0, 0x10, DEVICE_HDMI1},
        {"shared bit: HDMI1 status set means DVI", DEVICE_HDMI1, DEVICE_HDMI1, 0x10, DEVICE_DVI},
        {"shared bit: HDMI1 absent means DVI", 0, 0, 0x10, DEVICE_DVI},
        {"HDMI2 on DVI2's bit", DEVICE_HDMI2, 0, 0x200, DEVICE_HDMI2},
        {"HDMI3 on DVI3's bit", DEVICE_HDMI3, 0, 0x1000, DEVICE_HDMI3},
        {"DVI3 when HDMI3 is not connected", 0, 0, 0x1000, DEVICE_DVI3},
        {"plain bits", 0, 0, 0x1 | 0x2 | 0x4 | 0x20 | 0x40, 0x1 | 0x2 | 0x4 | 0x40 | 0x8},
        {"own HDMI bits while shared is not allowed", 0, 0, 0x800 | 0x8000 | 0x10000,
         DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3},
    };
    // In the plain row the positions differ between the encodings: request 0x20 is device 0x40,
    // and request 0x40 is device 0x8.
    for (const Row& r : rows) {
        hw->ConnectedDevices = r.connected;
        hw->DetectionStatus = r.status;
        EXPECT_EQ(RequestBitsToDeviceMask(view0, r.request), r.device) << r.what;
        EXPECT_EQ(DeviceMaskToRequestBits(view0, r.device), r.request) << r.what;
    }
    // With the status bit set, HDMI1 is reported on its own bit.
    hw->ConnectedDevices = DEVICE_HDMI1;
    // The shared bit 0x10 now stands for DVI, so HDMI1 needs the separate bit 0x800 to stay
    // distinguishable.
    hw->DetectionStatus = DEVICE_HDMI1;
    EXPECT_EQ(DeviceMaskToRequestBits(view0, DEVICE_HDMI1), 0x800u);
    // Unknown bits are dropped both ways.
    EXPECT_EQ(RequestBitsToDeviceMask(view0, 0x8 | 0x80 | 0x100 | 0x400 | 0x80000000), 0u);
    EXPECT_EQ(DeviceMaskToRequestBits(view0, DEVICE_FURTHER | 0x80 | 0x4000 | 0x80000000), 0u);
}

// ---------------------------------------------------------------- device switch

TEST_F(PrivateRequestTest, DeviceSwitchFollowsItsCases) {
    struct Row {
        const char* what;
        ULONG oem, in0, connected, configureAnswer;
        UCHAR dualViewMark;
        // The reply word has 0x200 in each row. Bit 0 marks a completed switch, 0x2 a
        // configuration that answered 2, and 0x4 the dual-view mark; an answer of 5 adds no bit
        // and shows only in the status.
        ULONG status, reply;
        bool configured;
    } rows[] = {
        {"no devices asked for", 0, 0, 0, 0, 0, 87, 0x200, false},
        {"dual-view mark: nothing changes", 0, 0x1, 0, 0, 1, 0, 0x204, false},
        {"configuration answers 2", 0, 0x3, 0, 2, 0, 2, 0x202, true},
        {"configuration answers 5", 0, 0x3, 0, 5, 0, 5, 0x200, true},
        {"success", 0, 0x3, 0, 0, 0, 0, 0x201, true},
        {"OEM 5: 0x10 meaning DVI is refused", 5, 0x10, 0, 0, 0, 87, 0x200, false},
        {"OEM 5: 0x10 meaning HDMI1 switches", 5, 0x10, DEVICE_HDMI1, 0, 0, 0, 0x201, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Without this reset a row that must not configure would still see the calls of the row
        // before it.
        g_configure = {};
        g_configure.answer = r.configureAnswer;
        ResetPlaceholderCalls();
        Requests().calls.clear();
        hw->OemCode = r.oem;
        hw->ConnectedDevices = r.connected;
        hw->DetectionStatus = 0;
        hw->DualViewMark = r.dualViewMark;
        // The active mask 0x1 and the requested mask 0x40 differ, so the final value tells a
        // request that touched nothing (0x40) from one that was configured and rolled back (0x1).
        hw->ActiveDevices = 0x1;
        hw->RequestedDevices = 0x40;
        hw->SecondDviFlag = 1;
        hw->SecondDviOn = 0;
        const Reply reply = Call(0x232404, {r.in0}, 4);
        EXPECT_EQ(reply.status, r.status);
        // The reply word is delivered even when the status is 87, unlike a request with a wrong
        // buffer length, which returns no bytes.
        EXPECT_EQ(reply.information, 4u);
        EXPECT_EQ(reply.Dword(0), r.reply);
        EXPECT_EQ(!g_configure.requested.empty(), r.configured);
        if (r.configured) {
            // The connection fields still hold this row's values, so 0x10 is translated to HDMI1
            // in the last row just as the request did it.
            EXPECT_EQ(g_configure.requested[0], RequestBitsToDeviceMask(view0, r.in0));
        }
        if (!r.configured) {
            EXPECT_EQ(hw->RequestedDevices, 0x40u) << "nothing changed";
        } else if (r.status != 0) {
            EXPECT_EQ(hw->RequestedDevices, 0x1u) << "the active mask from before the request";
        }
        // The encoder step and the mode list validation run only after a configuration that
        // succeeded; a refused one must have neither.
        const bool followUps = r.configured && r.status == 0;
        const std::vector<std::string> steps = PlaceholderNames();
        // The centre/expand modes are applied before these (a real step, not recorded here).
        const std::vector<std::string> expected = {"TvEncoderEnable"};
        EXPECT_EQ(steps, followUps ? expected : std::vector<std::string>{});
        EXPECT_EQ(Requests().Count("ValidateModeList"), followUps ? 1u : 0u);
    }
}

TEST_F(PrivateRequestTest, RefusedSwitchOnPlatformTwoPutsTheSecondDviStateBack) {
    hw->OemCode = 2;
    hw->SecondDviFlag = 1;
    hw->SecondDviOn = 0;
    hw->ActiveDevices = 0x2;
    g_configure.answer = 2;
    // Bit 0x8 asks for the second DVI. The request-bit mapping drops it, so it is not part of the
    // device mask and acts through CR6B bit 0x10 and the two second-DVI fields.
    const Reply r = Call(0x232404, {0x1 | 0x8}, 4);
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.Dword(0), 0x202u);
    EXPECT_EQ(hw->SecondDviFlag, 1);
    EXPECT_EQ(hw->SecondDviOn, 0);
    EXPECT_EQ(hw->RequestedDevices, 0x2u);
    // The register followed the request before the configuration ran.
    EXPECT_EQ(Cr(0x6B) & 0x10, 0x10);

    // Now the request succeeds without bit 0x8, so CR6B bit 0x10 goes back to 0, which matches a
    // SecondDviFlag of 1.
    g_configure.answer = 0;
    EXPECT_EQ(Call(0x232404, {0x1}, 4).status, 0u);
    EXPECT_EQ(hw->SecondDviFlag, 1);
    EXPECT_EQ(Cr(0x6B) & 0x10, 0);
}

// ---------------------------------------------------------------- identity and refresh

TEST_F(PrivateRequestTest, IdentityAnswers) {
    // The number is split into bytes from the highest down, each widened to a word: 0x12, 0x34,
    // 0x56, 0x78. The other five of the nine words are zero, which makes 18 bytes.
    hw->BiosInformation = 0x12345678;
    const Reply id = Call(0x232410, {}, 18);
    EXPECT_EQ(id.status, 0u);
    EXPECT_EQ(id.information, 18u);
    const USHORT words[9] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(id.Word(i), words[i]) << i;

    hw->DeviceId = 0x9876;
    EXPECT_EQ(Call(0x232408, {}, 4).Dword(0), 0x9876u);

    // Active devices: the HDTV reported as TV too unless the second dword is 0xABCD; the second DVI bit.
    hw->ActiveDevices = DEVICE_HDTV | DEVICE_CRT;
    hw->ConnectedDevices = DEVICE_HDTV;
    hw->SecondDviFlag = 1;
    // The active HDTV and CRT give request bits 0x40 and 0x1, and the TV bit 0x4 is added for the
    // HDTV. Only the exact second dword 0xABCD suppresses the addition; 0xABCE does not.
    Reply a = Call(0x232400, {0}, 4);
    EXPECT_EQ(a.Dword(0), 0x40u | 0x4 | 0x1);
    EXPECT_EQ(a.information, 4u);
    EXPECT_EQ(Call(0x232400, {0, 0xABCD}, 4).Dword(0), 0x40u | 0x1);
    EXPECT_EQ(Call(0x232400, {0, 0xABCE}, 4).Dword(0), 0x40u | 0x4 | 0x1);
    hw->SecondDviFlag = 0;
    EXPECT_EQ(Call(0x232400, {}, 4).Dword(0), 0x40u | 0x4 | 0x1 | 0x8);
    // The mode-list-changed byte is reported once on platform 2.
    hw->OemCode = 2;
    // Reading has a side effect here: the first request reports bit 0x80 and clears the byte, so
    // the second no longer shows it.
    hw->ModeListChanged = 1;
    EXPECT_EQ(Call(0x232400, {}, 4).Dword(0) & 0x80, 0x80u);
    EXPECT_EQ(hw->ModeListChanged, 0);
    EXPECT_EQ(Call(0x232400, {}, 4).Dword(0) & 0x80, 0u);
}

TEST_F(PrivateRequestTest, SupportedDevicesComeWithTheStandardsTheyOffer) {
    // The TV offers standards 0x7, the HDTV its capability bit 0x4000; both have another standard chosen.
    hw->TvStandards = 0x7;
    hw->HdtvCapabilities = 0x4000;
    // The chosen standards 0x10 and 0x20 lie outside both offered masks, so a reply built from the
    // choice instead of the offer would fail.
    hw->DeviceRecords[std::countr_zero(DEVICE_TV)].TvStandard = 0x10;
    hw->DeviceRecords[std::countr_zero(DEVICE_HDTV)].TvStandard = 0x20;
    struct Row {
        // The standards of the supported devices are joined: 0x7 from the TV and 0x4000 from the
        // HDTV give 0x4007, while the CRT and panel add nothing.
        ULONG supported, bits, standards;
    } rows[] = {
        {DEVICE_CRT | DEVICE_TV | DEVICE_HDTV, 0x1 | 0x4 | 0x40, 0x4007},
        {DEVICE_TV, 0x4, 0x7},
        {DEVICE_HDTV, 0x40, 0x4000},
        {DEVICE_CRT | DEVICE_PANEL, 0x3, 0},
    };
    for (const Row& r : rows) {
        hw->SupportedDevices = r.supported;
        const Reply reply = Call(0x232414, {}, 8);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 8u);
        EXPECT_EQ(reply.Dword(0), r.bits) << std::hex << r.supported;
        EXPECT_EQ(reply.Dword(1), r.standards) << std::hex << r.supported;
    }
}

TEST_F(PrivateRequestTest, RefreshLists) {
    // Record 6 belongs to device bit 0x40, which callers address as request bit 0x20.
    auto& crt2 = hw->DeviceRecords[6];
    // A resolution is one dword with the width in the high half and the height in the low half, so
    // 1024x768 is 0x04000300.
    crt2.Resolution = 1024 << 16 | 768;
    crt2.CurrentRefresh = 75;
    const ULONG idx = ResolutionToIndex(crt2.Resolution);
    // A row holds up to six rates, and a zero ends it early.
    const ULONG row[6] = {60, 70, 75, 85, 0, 0};
    std::memcpy(crt2.RefreshTable[idx], row, sizeof row);
    hw->PanelRefresh = 60;

    struct Row {
        const char* what;
        ULONG mode, device;
        // The expected rates without the closing zero. The device's current refresh comes first
        // and is not removed from the rest, so 75 appears twice for CRT2.
        std::vector<ULONG> list;
    } rows[] = {
        {"panel, mode 0: the current refresh twice", 0, 0x2, {60, 60}},
        {"CRT2, mode 1: no EDID check", 1, 0x20, {75, 60, 70, 75, 85}},
        {"unknown device: an empty list", 0, 0x4, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Reply reply = Call(0x232544, {r.mode, r.device}, 32);
        EXPECT_EQ(reply.status, 0u);
        // The length counts the closing zero: five rates give 24 bytes, and an empty list still
        // gives 4.
        EXPECT_EQ(reply.information, 4 * r.list.size() + 4);
        for (size_t i = 0; i < r.list.size(); ++i)
            EXPECT_EQ(reply.Dword(i), r.list[i]) << i;
        EXPECT_EQ(reply.Dword(r.list.size()), 0u) << "the list ends with 0";
    }

    // A full row of six values with the current refresh in front stays within the 32 bytes.
    const ULONG full[6] = {56, 60, 70, 72, 75, 85};
    std::memcpy(crt2.RefreshTable[idx], full, sizeof full);
    Reply f = Call(0x232544, {1, 0x20}, 32);
    EXPECT_EQ(f.information, 32u);
    EXPECT_EQ(f.Dword(6), 85u);
    EXPECT_EQ(f.Dword(7), 0u);

    // The CRT-refresh hold refuses the CRTs.
    hw->CrtRefreshHold = 1;
    EXPECT_EQ(Call(0x232544, {1, 0x20}, 32).status, 1u);
}

// The EDID range check for CRT2 while g_rangeStandIn is on: the table's second slot fails it; otherwise the
// real check runs (its own tests use it).
ULONG g_rangeCalls = 0;
// Off by default, so other tests in this program keep the ordinary range check.
bool g_rangeStandIn = false;
} // namespace
ORX_REAL_DECLARE(IsTimingInMonitorRange);
// Defined outside the unnamed namespace, which is closed above and reopened below, because the
// driver code has to link to this function by its global name.
ULONG IsTimingInMonitorRange(VIEW_EXTENSION* view, const OUTPUT_DEVICE_RECORD* device, ULONG refreshSlot) {
    if (!g_rangeStandIn)
        return orx_real_IsTimingInMonitorRange(view, device, refreshSlot);
    ++g_rangeCalls;
    return refreshSlot != 1;
}
namespace {

TEST_F(PrivateRequestTest, RefreshListEndsAtTheFirstValueTheMonitorRefuses) {
    g_rangeStandIn = true;
    // Clears the switch when the test ends by whatever path, so the forced refusal cannot reach
    // later tests.
    struct Off {
        ~Off() { g_rangeStandIn = false; }
    } off;
    auto& crt2 = hw->DeviceRecords[6];
    crt2.Resolution = 800 << 16 | 600;
    crt2.CurrentRefresh = 85;
    // Slot 0 (60) passes and slot 1 (70) is refused, which ends the list; slot 2 (75) would pass
    // but is not reached. With the current 85 in front, the reply is 85, 60, 0, which is 12 bytes.
    const ULONG row[6] = {60, 70, 75, 0, 0, 0};
    std::memcpy(crt2.RefreshTable[ResolutionToIndex(crt2.Resolution)], row, sizeof row);
    // Mode 0 asks for the monitor check, which mode 1 in the previous test skips.
    const Reply r = Call(0x232544, {0, 0x20}, 32);
    EXPECT_EQ(r.information, 12u);
    EXPECT_EQ(r.Dword(0), 85u);
    EXPECT_EQ(r.Dword(1), 60u);
    EXPECT_EQ(r.Dword(2), 0u);

    // The CRT is checked only with a version-1 EDID cached.
    auto& crt = hw->DeviceRecords[0];
    crt.Resolution = crt2.Resolution;
    crt.CurrentRefresh = 60;
    std::memcpy(crt.RefreshTable[ResolutionToIndex(crt.Resolution)], row, sizeof row);
    // Without a cached EDID the whole row is returned: 60, then 60, 70, 75 and the closing zero,
    // 20 bytes, with no range call made.
    g_rangeCalls = 0;
    EXPECT_EQ(Call(0x232544, {0, 0x1}, 32).information, 20u);
    EXPECT_EQ(g_rangeCalls, 0u);
    crt.Edid[0] = 0x00;
    // Byte 18 of an EDID is its version number. With it at 1 the check applies to the CRT too, and
    // the list shrinks to 60, 60, 0.
    crt.Edid[18] = 1;
    EXPECT_EQ(Call(0x232544, {0, 0x1}, 32).information, 12u);
}

TEST_F(PrivateRequestTest, RefreshOverrideAndPowerSaving) {
    hw->ActiveDevices = DEVICE_CRT;
    // With status 0x8001 and a value of 0, this refresh of the current mode is stored; the next
    // request brings 90 and that is stored as given.
    view0->CurrentMode.Request.Refresh = 75;
    EXPECT_EQ(Call(0x232648, {0x8001, 0}, 0).status, 0u);
    EXPECT_EQ(RegistryDword("RRateOverRideStatus"), 0x8001u);
    EXPECT_EQ(RegistryDword("RRateOverRideValue"), 75u);
    EXPECT_EQ(Call(0x232648, {4, 90}, 0).status, 0u);
    EXPECT_EQ(RegistryDword("RRateOverRideValue"), 90u);
    EXPECT_EQ(Call(0x232644, {}, 8).Dword(0), 4u);
    // With the panel alone active, setting an override fails with 1 and the query answers 0x10000
    // instead of the stored status.
    hw->ActiveDevices = DEVICE_PANEL;
    EXPECT_EQ(Call(0x232648, {0, 0}, 0).status, 1u);
    EXPECT_EQ(Call(0x232644, {}, 8).Dword(0), 0x10000u);

    // Power saving: refused at D2, written and applied at D0.
    hw->PowerSaverEnabled = 1;
    // State 3 corresponds to D2. The request must fail before it writes, so the registry entry
    // must still be absent afterwards.
    hw->LastPowerState = 3;
    const Reply d2 = Call(0x232628, {2}, 0);
    EXPECT_EQ(d2.status, 1u);
    EXPECT_EQ(d2.information, 0u);
    EXPECT_FALSE(RegistryDword("PowerSaveSelection"));
    hw->LastPowerState = 1;
    EXPECT_EQ(Call(0x232628, {2}, 0).status, 0u);
    EXPECT_EQ(RegistryDword("PowerSaveSelection"), 2u);
    // With the feature disabled the request for 3 fails and the earlier selection 2 stays in the
    // registry.
    hw->PowerSaverEnabled = 0;
    EXPECT_EQ(Call(0x232628, {3}, 0).status, 1u);
    EXPECT_EQ(RegistryDword("PowerSaveSelection"), 2u);
}

TEST_F(PrivateRequestTest, PowerSavingSelectionWaitsWhileAControllerScales) {
    hw->PowerSaverEnabled = 1;
    struct Row {
        const char* what;
        UCHAR scaling0, scaling1, tooLarge;
        ULONG status;
    } rows[] = {
        {"controller 0 scales its TV output", 1, 0, 0, 1},
        {"controller 1 scales its TV output", 0, 1, 0, 1},
        {"a mode larger than the device, nothing scaled", 0, 0, 1, 0},
    };
    // Each row asks for a new number (11, 12, 13), so a refused selection cannot be mistaken for
    // one an earlier row stored.
    ULONG selection = 10;
    for (const Row& r : rows) {
        hw->ControllerRecords[0].Output.ScalingInEffect = r.scaling0;
        hw->ControllerRecords[1].Output.ScalingInEffect = r.scaling1;
        // A mode larger than the device does not hold the selection back by itself; only scaling
        // in effect on a controller does.
        hw->ControllerRecords[0].ModeExceedsDevice = r.tooLarge;
        ++selection;
        EXPECT_EQ(Call(0x232628, {selection}, 0).status, r.status) << r.what;
        if (r.status == 0) {
            EXPECT_EQ(RegistryDword("PowerSaveSelection"), selection) << r.what;
        } else {
            EXPECT_NE(RegistryDword("PowerSaveSelection"), std::optional<ULONG>(selection)) << r.what;
        }
    }
}

TEST_F(PrivateRequestTest, DviModeInformationZeroesItsWholeAnswer) {
    auto& dvi = hw->DeviceRecords[5];
    dvi.FallbackResolution = 1280 << 16 | 1024;
    dvi.CurrentRefresh = 60;
    hw->ActiveDevices = DEVICE_DVI;
    const Reply r = Call(0x232600, {0, 0}, 32);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.information, 32u);
    // These seven words fill the first 14 bytes: the fallback size 1280 by 1024 leads and the
    // current refresh of 60 is the sixth.
    const USHORT words[7] = {1280, 1024, 2, 0, 0, 60, 1};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(r.Word(i), words[i]) << i;
    // The buffer arrives filled with 0xEE, so a zero here proves that the handler cleared the
    // remaining 18 bytes itself.
    for (size_t i = 14; i < 32; ++i)
        EXPECT_EQ(r.out[i], 0) << "no stale byte at " << i;
    // DVI2 without DVI2 support, or another index: 122 and out[0] = 0.
    const Reply bad = Call(0x232600, {1, 0}, 32);
    EXPECT_EQ(bad.status, 122u);
    EXPECT_EQ(bad.Dword(0), 0u);
    EXPECT_EQ(Call(0x232600, {7, 0}, 32).status, 122u);
}

TEST_F(PrivateRequestTest, CrtAdjustNeedsItsRecordSizes) {
    // The request needs five dwords of input and 16 bytes of output. Each line falls short in one
    // of the two and must fail with 122.
    EXPECT_EQ(Call(0x232C08, {1, 0, 0, 0}, 16).status, 122u) << "a 16-byte request";
    EXPECT_EQ(Call(0x232C08, {1, 0, 0, 0, 0}, 12).status, 122u) << "a 12-byte result";
    // No CRT driven: the adjustment is not supported, and the 16 result bytes hold zeros.
    const Reply r = Call(0x232C08, {1, 0, 0, 0, 0}, 40);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.information, 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(r.out[i], 0) << i;
    // The caller offers 40 bytes, but only the 16 that are reported may be written.
    for (size_t i = 16; i < 40; ++i)
        EXPECT_EQ(r.out[i], 0xEE) << "nothing beyond the result at " << i;
}

// ---------------------------------------------------------------- bad input

TEST_F(PrivateRequestTest, EveryRowChecksItsLengthsFirst) {
    struct Row {
        // The smallest lengths each request accepts, in bytes; 0 means the request has no
        // requirement on that side. A new request with a buffer needs its own row here.
        ULONG code, in, out;
    } rows[] = {
        {0x232400, 0, 4},   {0x232404, 4, 4}, {0x232408, 0, 4}, {0x23240C, 0, 4},  {0x232410, 0, 18},
        {0x232414, 0, 8},   {0x2324D0, 0, 6}, {0x2324D4, 0, 4}, {0x2324D8, 4, 4},  {0x2324F4, 0, 4},
        {0x2324F8, 4, 0},   {0x232514, 0, 4}, {0x232528, 0, 4}, {0x23252C, 0, 4},  {0x232530, 4, 0},
        {0x232544, 8, 32},  {0x232548, 8, 0}, {0x232580, 0, 4}, {0x232584, 4, 0},  {0x2325A0, 0, 4},
        {0x2325E8, 0, 4},   {0x2325EC, 4, 0}, {0x2325F0, 0, 8}, {0x232600, 8, 32}, {0x232604, 4, 4},
        {0x232608, 12, 4},  {0x232644, 0, 8}, {0x232648, 8, 0}, {0x23264C, 4, 8},  {0x232650, 16, 4},
        {0x232C08, 20, 16},
    };
    hw->ActiveDevices = DEVICE_CRT;
    hw->OemCode = 2;
    for (const Row& r : rows) {
        // The data really holds 32 bytes, so only the claimed length is too short and the refusal
        // must rest on that number.
        const std::vector<ULONG> in(8, 0x1);
        // A full copy taken by value before the calls, so later changes to the extension do not
        // show in it.
        const HW_DEVICE_EXTENSION before = *hw;
        // Zero must be skipped: 0 - 1 wraps to 0xFFFFFFFF, which Call takes as a wish to compute
        // the length from the data.
        if (r.in) {
            const Reply shortIn = Call(r.code, in, r.out, r.in - 1);
            EXPECT_EQ(shortIn.status, 122u) << std::hex << r.code;
            EXPECT_EQ(shortIn.information, 0u) << std::hex << r.code;
        }
        // Here a wrapped length would also make the buffer size in Call overflow to zero.
        if (r.out) {
            const Reply shortOut = Call(r.code, in, r.out - 1, r.in);
            EXPECT_EQ(shortOut.status, 122u) << std::hex << r.code;
            EXPECT_EQ(shortOut.information, 0u) << std::hex << r.code;
            // The buffer must still hold its fill, so the length check has to come before the
            // first write.
            for (UCHAR b : shortOut.out)
                EXPECT_EQ(b, 0xEE) << "written before the check: " << std::hex << r.code;
        }
        EXPECT_EQ(hw->RequestedDevices, before.RequestedDevices) << std::hex << r.code;
        EXPECT_EQ(hw->PrivateScratch, before.PrivateScratch) << std::hex << r.code;
    }
    // Checked once after the loop, as no short request of any row may have reached the
    // configuration.
    EXPECT_TRUE(g_configure.requested.empty());
}

TEST_F(PrivateRequestTest, UnknownCodesAndUnusedSlotsAnswerOne) {
    // The buffers are large enough, so the answer is 1 for an unsupported request and not 122 for
    // a length.
    for (ULONG code : {0x23047Cu, 0x2324FCu, 0x232518u, 0x23261Cu, 0x2326A0u, 0x232C40u, 0x232540u, 0x2324DCu}) {
        const Reply r = Call(code, {1, 2, 3, 4}, 16);
        EXPECT_EQ(r.status, 1u) << std::hex << code;
        EXPECT_EQ(r.information, 0u) << std::hex << code;
    }
}

TEST_F(PrivateRequestTest, ScratchAndSecondDviRoundTrip) {
    EXPECT_EQ(Call(0x232530, {0xCAFEF00D}, 0).status, 0u);
    EXPECT_EQ(Call(0x23252C, {}, 4).Dword(0), 0xCAFEF00Du);
    // Setting the second DVI shows in two places, the value read back and CR6B bit 0x10, and both
    // must follow the request each way.
    EXPECT_EQ(Call(0x232584, {1}, 0).status, 0u);
    EXPECT_EQ(Call(0x232580, {}, 4).Dword(0), 1u);
    EXPECT_EQ(Cr(0x6B) & 0x10, 0x10);
    EXPECT_EQ(Call(0x232584, {0}, 0).status, 0u);
    EXPECT_EQ(Call(0x232580, {}, 4).Dword(0), 0u);
    EXPECT_EQ(Cr(0x6B) & 0x10, 0);
    // This request reports the whole of CR6B, so it is compared with a direct register read.
    EXPECT_EQ(Call(0x232514, {}, 4).Dword(0), ULONG(Cr(0x6B)));
}

TEST_F(PrivateRequestTest, HotkeyWaitGivesUpAfterItsRounds) {
    // No stable answer ever arrives from the scripted BIOS, so the result is 0. The bound matters
    // because the wait would otherwise not end.
    EXPECT_EQ(WaitStableHotkeyDevices(view0), 0u);
    // One hundred queries, then the acknowledgement.
    EXPECT_EQ(Doubles().bios.runs.size(), 101u);
}

TEST_F(PrivateRequestTest, ActiveDeviceFlagsMarkScaledTvOutputs) {
    // Collects the scaling flags of the five TV-class devices into one mask. Counting trailing
    // zeros turns a single device bit into its record index, as 0x20 gives 5.
    auto scaled = [&] {
        ULONG m = 0;
        for (ULONG d : {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3})
            if (hw->DeviceRecords[std::countr_zero(d)].Scaled)
                m |= d;
        return m;
    };
    // Writes all five flags, so devices missing from the mask are cleared and no earlier state
    // remains.
    auto set = [&](ULONG mask) {
        for (ULONG d : {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3})
            hw->DeviceRecords[std::countr_zero(d)].Scaled = (mask & d) ? 1 : 0;
    };
    hw->SupportedDevices = 0x7F7F;
    hw->RequestedDevices = DEVICE_TV | DEVICE_HDMI1;
    set(DEVICE_HDTV | DEVICE_HDMI2);
    view0->CurrentMode.Request.BitsPerPixel = 32;
    UpdateActiveDeviceFlags(view0);
    EXPECT_EQ(scaled(), ULONG(DEVICE_HDMI2)) << "TV and HDTV cleared, the HDMI flags kept";
    // View flag 0x20000 turns scaling on for the requested TV and HDMI1 at 32 bits per pixel.
    // HDMI2 was not requested and keeps its earlier flag.
    view0->ViewFlags = 0x20000;
    UpdateActiveDeviceFlags(view0);
    EXPECT_EQ(scaled(), ULONG(DEVICE_HDMI2 | DEVICE_TV | DEVICE_HDMI1));
    // At 8 bits per pixel only the TV loses its flag; the HDMI outputs keep theirs.
    view0->CurrentMode.Request.BitsPerPixel = 8;
    UpdateActiveDeviceFlags(view0);
    EXPECT_EQ(scaled(), ULONG(DEVICE_HDMI2 | DEVICE_HDMI1));
    // Without a TV-class device nothing happens; an adapter without a TV output keeps it out.
    hw->RequestedDevices = DEVICE_CRT;
    set(DEVICE_TV);
    UpdateActiveDeviceFlags(view0);
    EXPECT_EQ(scaled(), ULONG(DEVICE_TV));
    hw->RequestedDevices = DEVICE_TV;
    // The TV is requested but not supported, so the update leaves the existing flag as it was.
    hw->SupportedDevices = DEVICE_CRT;
    UpdateActiveDeviceFlags(view0);
    EXPECT_EQ(scaled(), ULONG(DEVICE_TV));
}

TEST_F(PrivateRequestTest, DualViewMarksTheDevicesTheConfigurationGaveTheView) {
    // The configuration has just given view 0 the TV; the controller records still show the CRT from before.
    hw->SupportedDevices = 0x7F7F;
    hw->DualViewEnabled = 1;
    hw->RequestedDevices = DEVICE_CRT;
    hw->ControllerRecords[0].Devices = DEVICE_CRT;
    // Only the view's own device mask names the TV; the requested mask and the controller record
    // both still say CRT. The TV's flag therefore rises only if the update reads this field.
    view0->ViewDevices = DEVICE_TV;
    view0->ViewFlags = 0x20000;
    view0->CurrentMode.Request.BitsPerPixel = 32;
    hw->DeviceRecords[std::countr_zero(DEVICE_TV)].Scaled = 0;
    UpdateActiveDeviceFlags(view0);
    EXPECT_EQ(hw->DeviceRecords[std::countr_zero(DEVICE_TV)].Scaled, 1);
}

namespace private_requests_test {
namespace {
// Accepts any combination and puts all of it on the first controller, so that
// PrepareDeviceConfiguration gets past the capability query.
ULONG AllOnTheFirstController(VIEW_EXTENSION*, ULONG combination, ULONG, ULONG* devices) {
    devices[0] = combination;
    devices[1] = 0;
    return 1;
}
} // namespace
} // namespace private_requests_test

TEST_F(PrivateRequestTest, ARequestedRefreshOutlivesTheNextConfiguration) {
    // The configuration brings a CRT's requested refresh to the current mode's unless a refresh request came
    // since the last mode set.
    struct Row {
        const char* what;
        ULONG code;
        std::vector<ULONG> in;
        ULONG expected;
    } rows[] = {
        {"no request: the mode's refresh", 0, {}, 75},
        {"a refresh for the CRT", 0x232548, {0x1, 60}, 60},
        {"the refresh marked as chosen", 0x23254C, {}, 85},
    };
    OUTPUT_DEVICE_RECORD& crt = hw->DeviceRecords[std::countr_zero(DEVICE_CRT)];
    view0->DisplayHwOps.pfnGetDeviceCapability = private_requests_test::AllOnTheFirstController;
    // The fifth member is the refresh, 75, which a CRT takes over when no refresh request came
    // before the configuration.
    view0->CurrentMode.Request = {32, 1024, 768, 0, 75, 0};
    hw->SupportedDevices = DEVICE_CRT;
    for (const Row& r : rows) {
        // Cleared for each row, because the mark set by one row's request would otherwise protect
        // the refresh in the next.
        view0->RefreshChanged = 0;
        // 85 differs from the mode's 75 and the requested 60, so each of the three outcomes has
        // its own number.
        crt.RequestedRefresh = 85;
        if (r.code) {
            EXPECT_EQ(Call(r.code, r.in, 0).status, 0u) << r.what;
        }
        hw->RequestedDevices = DEVICE_CRT;
        EXPECT_EQ(PrepareDeviceConfiguration(view0), ULONG(DEVICE_CRT)) << r.what;
        EXPECT_EQ(crt.RequestedRefresh, r.expected) << r.what;
    }
}

TEST_F(PrivateRequestTest, PerDeviceScalingSetFollowsTheWordRules) {
    // mode, aspect, extended-scaling flag -> the panel's new word (bit 1 expand, bit 0 centre, 0x4 aspect,
    // 0x30 the extended panel options).
    struct Row {
        // The extended flag opens the modes with 0x30, and the aspect adds 0x4: mode 0x32 with
        // aspect gives 0x36 on the panel, and 0x33 is stored as 0x32. The DVI keeps only the low
        // part, so 0x32 becomes 2. Mode 3 is stored as centre, 1.
        ULONG device, mode, aspect;
        UCHAR extended;
        ULONG status, word;
    } rows[] = {
        {0x2, 2, 0, 0, 0, 2},       {0x2, 1, 1, 0, 0, 5},      {0x2, 3, 0, 0, 0, 1},
        {0x2, 0x32, 1, 1, 0, 0x36}, {0x2, 0x1, 0, 1, 0, 0x01}, {0x2, 0x33, 0, 1, 0, 0x32},
        {0x10, 0x32, 0, 1, 0, 2},   {0x2, 4, 0, 0, 122, 0x99}, {0x2, 0x31, 0, 1, 122, 0x99},
    };
    for (const Row& r : rows) {
        // 0x99 matches no accepted result, so the refused modes 4 and 0x31 can be seen to leave
        // the word alone.
        hw->PanelScalingSetting = hw->DviScalingSetting = 0x99;
        hw->ExtendedScaling = r.extended;
        const Reply reply = Call(0x232650, {0, r.device, r.mode, r.aspect}, 4);
        EXPECT_EQ(reply.status, r.status) << std::hex << r.mode;
        const ULONG word = r.device == 0x2 ? hw->PanelScalingSetting : hw->DviScalingSetting;
        EXPECT_EQ(word, r.word) << std::hex << r.mode;
        if (r.status == 0) {
            EXPECT_EQ(reply.Dword(0), 0x201u);
            // An accepted word is also written to the registry, under a name of its own for each
            // device.
            EXPECT_EQ(RegistryDword(r.device == 0x2 ? "PanelCenterExpandMode" : "DVICenterExpandMode"), r.word);
        }
    }
    // The HDTV takes 2 or 1 and the aspect bit in its flag word, then is configured again.
    hw->HdtvFlags = 0xFFC0;
    EXPECT_EQ(Call(0x232650, {0, 0x40, 2, 1}, 4).status, 0u);
    // 2 for expand and 0x4 for the aspect are joined to the upper bits already there: 0xFFC0
    // becomes 0xFFC6.
    EXPECT_EQ(hw->HdtvFlags, 0xFFC6u);
    // One call in total, so the panel and DVI requests of the loop stored their words without
    // configuring the devices.
    EXPECT_EQ(g_configure.requested.size(), 1u);
}

TEST_F(PrivateRequestTest, HeldScalingChangesNothingAndSaysSo) {
    // While CR52 bit 3 holds the scaling, the three change requests answer the reply word without bit 0.
    hw->ControllerRecords[0].Devices = DEVICE_PANEL;
    EXPECT_EQ(Call(0x2325D0, {}, 0).status, 0u);
    EXPECT_EQ(Cr(0x52) & 0x08, 0x08);
    // Both words start as centred (1), so bit 0x2 appearing later proves that a request for expand
    // got through.
    hw->PanelScalingSetting = 1;
    hw->DviScalingSetting = 1;
    struct Row {
        ULONG code;
        std::vector<ULONG> in;
    } rows[] = {{0x2324D8, {2}}, {0x232608, {0, 0, 2}}, {0x232650, {0, 0x2, 2, 1}}};
    for (const Row& r : rows) {
        const Reply held = Call(r.code, r.in, 4);
        EXPECT_EQ(held.status, 0u) << std::hex << r.code;
        EXPECT_EQ(held.information, 4u) << std::hex << r.code;
        // The status stays 0 while the scaling is held, so a caller learns of the refusal only
        // from the missing bit 0.
        EXPECT_EQ(held.Dword(0), 0x200u) << std::hex << r.code;
    }
    EXPECT_EQ(hw->PanelScalingSetting, 1u);
    EXPECT_EQ(hw->DviScalingSetting, 1u);
    EXPECT_TRUE(g_configure.requested.empty());
    // Released, the same requests change the words.
    EXPECT_EQ(Call(0x2325D4, {}, 0).status, 0u);
    EXPECT_EQ(Cr(0x52) & 0x08, 0);
    for (const Row& r : rows)
        EXPECT_EQ(Call(r.code, r.in, 4).Dword(0), 0x201u) << std::hex << r.code;
    EXPECT_EQ(hw->PanelScalingSetting & 0x2, 0x2u);
    EXPECT_EQ(hw->DviScalingSetting & 0x2, 0x2u);
    EXPECT_EQ(g_configure.requested.size(), 1u) << "0x232608 configures again";
}

TEST_F(PrivateRequestTest, DviScalingQueryTakesTheControllersWord) {
    // DVI on controller 0 (scaling word 0x6), DVI2 on controller 1, DVI3 on neither.
    hw->ControllerRecords[0].Devices = DEVICE_DVI;
    // 0x6 & 3 is 2, so the aspect bit 0x4 does not reach the DVI's answer.
    hw->ControllerRecords[0].ScalingMode = 0x6;
    hw->ControllerRecords[1].Devices = DEVICE_DVI2;
    struct Row {
        // The index only chooses which word is returned. Each query also refreshes the words of
        // the driven DVI and DVI2, which is why those columns are the same for indexes 0, 1 and 2.
        ULONG biosInformation, index, answer, dvi, dvi2, dvi3;
    } rows[] = {
        {0x8000000, 0, 2, 2, 1, 6}, // bit 27: controller 0's word, & 3
        {0x8000000, 1, 1, 2, 1, 6}, // controller 1 alone: centred
        {0x8000000, 2, 2, 2, 1, 6}, // DVI3 driven by neither: unchanged
        {0, 0, 1, 1, 1, 6},         // without bit 27 controller 0's DVI is centred
    };
    for (const Row& r : rows) {
        hw->BiosInformation = r.biosInformation;
        // All three start at 6. DVI3, which no controller drives, keeps that value, and its answer
        // is 6 & 3, that is 2.
        hw->DviScalingSetting = hw->Dvi2ScalingSetting = hw->Dvi3ScalingSetting = 6;
        const Reply reply = Call(0x232604, {r.index}, 4);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 4u);
        EXPECT_EQ(reply.Dword(0), r.answer) << r.index;
        EXPECT_EQ(hw->DviScalingSetting, r.dvi) << r.index;
        EXPECT_EQ(hw->Dvi2ScalingSetting, r.dvi2) << r.index;
        EXPECT_EQ(hw->Dvi3ScalingSetting, r.dvi3) << r.index;
    }
}

TEST_F(PrivateRequestTest, PerDeviceScalingQueryReadsTheStoredWord) {
    // The query needs this operation in place of the fixture's own, because the test follows a
    // word from the request that stores it to the one that reports it.
    view0->DisplayHwOps.pfnUpdateCenterExpandMode = UpdateCenterExpandMode;
    hw->KeepAspectCapable = 1;
    // Expand and aspect are stored together as 2 | 0x4, that is 6, and the query takes them apart
    // again into 2 and 1.
    ASSERT_EQ(Call(0x232650, {0, 0x2, 2, 1}, 4).status, 0u);
    const Reply panel = Call(0x23264C, {0x2}, 8);
    EXPECT_EQ(panel.status, 0u);
    EXPECT_EQ(panel.information, 8u);
    EXPECT_EQ(panel.Dword(0), 2u) << "expanded";
    EXPECT_EQ(panel.Dword(1), 1u) << "keeps the aspect";
    ASSERT_EQ(Call(0x232650, {0, 0x1000, 1, 0}, 4).status, 0u);
    const Reply dvi3 = Call(0x23264C, {0x1000}, 8);
    EXPECT_EQ(dvi3.Dword(0), 1u);
    EXPECT_EQ(dvi3.Dword(1), 0u);
    EXPECT_EQ(Call(0x23264C, {0x40}, 8).status, 87u) << "the HDTV has no answer here";
}

TEST_F(PrivateRequestTest, PanelCentreExpandWordIsReported) {
    // This older style of answer gives the stored word whole, with the aspect bit still in it,
    // where the per-device query splits it.
    hw->PanelScalingSetting = 0x6;
    const Reply r = Call(0x232528, {}, 4);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.information, 4u);
    EXPECT_EQ(r.Dword(0), 0x6u);
}

// ---------------------------------------------------------------- device preference

TEST_F(PrivateRequestTest, PreferenceRules) {
    hw->SubsystemVendorId = 0x10CF;
    // 0x20 appears in no wanted or connected mask except 0x23, so getting it back shows that the
    // active set was used.
    hw->ActiveDevices = 0x20;
    struct Row {
        const char* what;
        // When none of the wanted devices is connected, the choice falls on the connected ones. In
        // the row 0x44 against 0x23 the two with the highest priority are 0x20 and 0x2, so the
        // CRT, 0x1, is left out.
        ULONG wanted, connected, mode, result;
    } resolve[] = {
        {"one connected device among several wanted", 0x3, 0x1, 2, 0x1},
        {"all wanted connected", 0x5, 0x7, 2, 0x5},
        {"single wanted not connected: panel before CRT", 0x4, 0x3, 2, 0x2},
        {"nothing wanted: the active set", 0, 0x3, 2, 0x20},
        {"several wanted, several connected: two by priority", 0x44, 0x23, 2, 0x22},
        {"resume, dual view off: the connected device", 0x3, 0x1, 1, 0x1},
    };
    for (const Row& r : resolve)
        EXPECT_EQ(ResolveDeviceSet(view0, r.wanted, r.connected, r.mode), r.result) << r.what;

    struct Prio {
        // Returns one device bit, skipping those already taken: 0x41 gives 0x1 first and 0x40 once
        // 0x1 is taken. No candidates give 0.
        ULONG candidates, taken, result;
    } prio[] = {{0x41, 0, 0x1}, {0x41, 0x1, 0x40}, {0x14, 0, 0x10}, {0, 0, 0}, {0x3244, 0, 0x1000}};
    for (const Prio& p : prio)
        EXPECT_EQ(FirstDeviceByPriority(view0, p.candidates, p.taken), p.result) << std::hex << p.candidates;

    // Start set of a reset: two usable connected devices give the connected set, unless it is TV with CRT2.
    hw->UsableDevices = 0x7F7F;
    hw->ConnectedDevices = 0x3;
    // The second argument 1 selects the rule for a reset. A result of 0 means no set was chosen,
    // as for the pair 0x44 and for a single connected device.
    EXPECT_EQ(orx_real_ComputeStartupDeviceSet(view0, 1), 0x3u);
    hw->ConnectedDevices = 0x44;
    EXPECT_EQ(orx_real_ComputeStartupDeviceSet(view0, 1), 0u);
    hw->ConnectedDevices = 0x1;
    EXPECT_EQ(orx_real_ComputeStartupDeviceSet(view0, 1), 0u);

    // Missing primary devices with bit 27 clear: 2 is written.
    hw->BiosInformation = 0;
    hw->RequestedDevices = 0x2;
    hw->ConnectedDevices = 0x3;
    EXPECT_EQ(ChoosePrimaryDevices(view0), 0x2u);
    EXPECT_EQ(RegistryDword("VKTDW_PrimaryDevices"), 2u);

    // The controller of view 0's primary devices; one no controller drives keeps the active set.
    hw->ControllerRecords[1].Devices = 0x2 | 0x1;
    // Relies on the primary device 2 chosen just above. The answer is the whole set of the
    // controller that drives it, 0x3, not the primary bit alone.
    EXPECT_EQ(orx_real_ComputeStartupDeviceSet(view0, 0), 0x3u);
    hw->ControllerRecords[1].Devices = 0x1;
    EXPECT_EQ(orx_real_ComputeStartupDeviceSet(view0, 0), 0x20u);
    EXPECT_EQ(DeviceToIga(view0, 0x2), 2u);
}

TEST_F(PrivateRequestTest, BootPreferenceWinsOverTheLastActiveSet) {
    hw->SubsystemVendorId = 0x10CF;
    // Both stored preferences, 0x2 and 0x1, are candidates, so the result depends on their order
    // of precedence and not on availability.
    hw->CandidateDevices = 0x3;
    PreloadDword("BootPreference", 0x2);
    PreloadDword("DisplaysActivePreference", 0x1);
    ReadDisplayPreference(view0);
    EXPECT_EQ(hw->RequestedDevices, 0x2u);

    // With the first choice gone, the same call falls back to the last active set.
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "BootPreference");
    ReadDisplayPreference(view0);
    EXPECT_EQ(hw->RequestedDevices, 0x1u);
    // OEM 2 with a DVI candidate takes the DVI.
    hw->OemCode = 2;
    // The stored active set 0x1 is still a candidate here, yet the DVI bit 0x20 wins on this
    // platform.
    hw->CandidateDevices = 0x21;
    ReadDisplayPreference(view0);
    EXPECT_EQ(hw->RequestedDevices, 0x20u);
}

TEST_F(PrivateRequestTest, ResumeResolvesTheRequestedDevicesAgainstTheConnectedOnes) {
    hw->SubsystemVendorId = 0x10CF;
    struct Row {
        const char* what;
        // Outside dual view the active devices are cut down to the connected ones: 0x3 against 0x2
        // leaves 0x2. In dual view the pair 0x3 is kept whole and also stored as the SAMM
        // preference.
        ULONG active, connected, dualView, requestedBefore, requested, samm;
    } rows[] = {
        {"the active CRT still connected", 0x1, 0x3, 0, 0x2, 0x1, 0},
        {"the active pair, one left connected", 0x3, 0x2, 0, 0x3, 0x2, 0},
        {"dual view: the pair stays requested", 0x3, 0x2, 1, 0x1, 0x3, 0x3},
        {"nothing connected: the devices asked for before stay", 0x1, 0, 0, 0x1, 0x1, 0},
        {"nothing active or connected: the devices asked for before stay", 0, 0, 0, 0x2, 0x2, 0},
    };
    for (const Row& r : rows) {
        hw->ActiveDevices = r.active;
        hw->ConnectedDevices = r.connected;
        hw->DualViewEnabled = UCHAR(r.dualView);
        hw->RequestedDevices = r.requestedBefore;
        // Reset for each row, since only the dual-view row is expected to write it.
        hw->SammPreference = 0;
        ResolveDevicesAfterResume(view0);
        EXPECT_EQ(hw->RequestedDevices, r.requested) << r.what;
        EXPECT_EQ(hw->SammPreference, r.samm) << r.what;
    }
}

TEST_F(PrivateRequestTest, PrimaryDevicesRoundTripThroughRequestBits) {
    // With HDMI1 not connected, the shared request bit 0x10 means DVI in both directions, so the
    // value survives the round trip.
    hw->ConnectedDevices = 0;
    EXPECT_EQ(Call(0x2324F8, {0x10 | 0x80}, 0).status, 0u);
    EXPECT_EQ(RegistryDword("VKTDW_PrimaryDevices"), ULONG(DEVICE_DVI)) << "the unknown bit is dropped";
    EXPECT_EQ(Call(0x2324F4, {}, 4).Dword(0), 0x10u);
}

} // namespace

namespace {

// ---------------------------------------------------------------- refresh tables and mode limits

TEST_F(PrivateRequestTest, AcceptedResolutionsByChipAndVendor) {
    struct Row {
        // Acceptance depends on the chip and the vendor as well as the size: 624x416 passes on
        // 0x8E00 but not on 0x900F, and 900x600 passes only with vendor 0x1940.
        ULONG chip;
        USHORT vendor;
        ULONG width, height;
        BOOLEAN accepted;
    } rows[] = {
        {0x8E00, 0, 1280, 720, TRUE},      {0x900F, 0, 1280, 720, TRUE},  {0x8E00, 0, 624, 416, TRUE},
        {0x900F, 0, 624, 416, FALSE},      {0x8E00, 0, 900, 600, FALSE},  {0x8E00, 0x1940, 900, 600, TRUE},
        {0x8E00, 0x1940, 1600, 900, TRUE}, {0x8E00, 0, 1024, 600, FALSE}, {0x8E00, 0, 2048, 1536, TRUE},
    };
    for (const Row& r : rows) {
        hw->ChipType = r.chip;
        hw->SubsystemVendorId = r.vendor;
        EXPECT_EQ(IsAcceptedResolution(view0, r.width << 16 | r.height), r.accepted)
            << std::hex << r.chip << " " << r.vendor << std::dec << " " << r.width << "x" << r.height;
    }
}

TEST_F(PrivateRequestTest, DeviceRefreshTakesTheRowOrTheFallback) {
    OUTPUT_DEVICE_RECORD& dvi = hw->DeviceRecords[5];
    const MODE_REQUEST mode{32, 1024, 768, 0, 75, 0};
    const ULONG idx = ResolutionToIndex(1024 << 16 | 768);
    const ULONG row[6] = {60, 70, 0, 0, 0, 0};
    std::memcpy(dvi.RefreshTable[idx], row, sizeof row);
    // 75 is not in the row of 60 and 70, so the first rate, 60, must replace it. The fallback flag
    // starts at 1 to show that it is cleared.
    dvi.RequestedRefresh = 75;
    dvi.FallbackActive = 1;
    SelectDeviceRefresh(view0, &dvi, &mode);
    EXPECT_EQ(dvi.RequestedRefresh, 60u);
    EXPECT_EQ(dvi.FallbackActive, 0);
    EXPECT_EQ(dvi.ShownResolution, ULONG(1024 << 16 | 768));
    // A requested refresh the row holds stays.
    dvi.RequestedRefresh = 70;
    SelectDeviceRefresh(view0, &dvi, &mode);
    EXPECT_EQ(dvi.RequestedRefresh, 70u);

    // An empty row at or above the fallback size: the fallback timing.
    std::memset(dvi.RefreshTable[idx], 0, sizeof row);
    // The fallback 800x600 is smaller than the requested 1024x768, so the device shows the
    // fallback size, and the table must not gain an entry.
    dvi.FallbackResolution = 800 << 16 | 600;
    dvi.FallbackRefresh = 60;
    SelectDeviceRefresh(view0, &dvi, &mode);
    EXPECT_EQ(dvi.FallbackActive, 1);
    EXPECT_EQ(dvi.ShownResolution, ULONG(800 << 16 | 600));
    EXPECT_EQ(dvi.RequestedRefresh, 60u);
    for (ULONG v : dvi.RefreshTable[idx])
        EXPECT_EQ(v, 0u) << "the row stays empty";

    // Below the fallback size the empty row takes the fallback refresh and drives the mode.
    dvi.FallbackResolution = 1280 << 16 | 1024;
    // Now the fallback 1280x1024 is larger than the mode, so its rate of 75 is written into the
    // first slot and the mode is driven directly. The row is no longer empty for the step after
    // this.
    dvi.FallbackRefresh = 75;
    SelectDeviceRefresh(view0, &dvi, &mode);
    EXPECT_EQ(dvi.RefreshTable[idx][0], 75u);
    EXPECT_EQ(dvi.FallbackActive, 0);
    EXPECT_EQ(dvi.RequestedRefresh, 75u);

    // The EDID's detailed timings: the first at the mode's resolution with a refresh becomes the fallback.
    const ULONG detailed[4] = {1280 << 16 | 1024, 1024 << 16 | 768, 1024 << 16 | 768, 0};
    // Rates pair with the sizes by position. Entry 0 has another size and entry 1 has the right
    // size with no rate, so entry 2, with 70, is the first that counts.
    const ULONG rates[4] = {60, 0, 70, 0};
    std::memcpy(dvi.DetailedResolutions, detailed, sizeof detailed);
    std::memcpy(dvi.DetailedRefreshes, rates, sizeof rates);
    SelectDeviceRefresh(view0, &dvi, &mode);
    EXPECT_EQ(dvi.FallbackResolution, ULONG(1024 << 16 | 768));
    EXPECT_EQ(dvi.FallbackRefresh, 70u);
}

TEST_F(PrivateRequestTest, PanelModeLimitSetsNeedsScaling) {
    OUTPUT_DEVICE_RECORD& dvi = hw->DeviceRecords[5];
    // The scaling flag is expected only when the mode fits inside this limit and differs from it:
    // 1280x768 needs scaling, the equal size does not, and 1600x900 does not because its width is
    // beyond the limit.
    dvi.MaxResolution = 1280 << 16 | 1024;
    struct Row {
        ULONG width, height;
        UCHAR needsScaling;
    } rows[] = {{1024, 768, 1}, {1600, 1200, 0}, {1280, 1024, 0}, {1280, 768, 1}, {1600, 900, 0}};
    for (const Row& r : rows) {
        // Neither 0 nor 1, so both outcomes must be written by the check and cannot be left over
        // from the row before.
        dvi.NeedsScaling = 0xEE;
        const MODE_REQUEST mode{32, r.width, r.height, 0, 60, 0};
        CheckPanelModeLimit(view0, &dvi, &mode);
        EXPECT_EQ(dvi.NeedsScaling, r.needsScaling) << r.width << "x" << r.height;
    }
}

} // namespace
