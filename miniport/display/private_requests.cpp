// The private video requests: device switching and hot keys, detection and identity, panel and DVI scaling,
// per-device refresh lists and the refresh override, the power-saving selection and CRT position and size. Every
// buffer comes from a caller outside the driver: each row checks its lengths before it touches anything, and
// device bits pass through the request-bit map, which drops the bits it does not know.
#include <array>
#include <bit>
#include <cstring>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/display/video_request_cases.h"
#include "miniport/outputs/output_services.h"

namespace {

// Results.
constexpr ULONG kPrivateRequestsOk = 0;
// The value 1 doubles as the answer for a request that is known but refused in the current state,
// for example a refresh list while CrtRefreshHold is set, so a caller cannot tell that case from
// an unknown code by the status alone.
constexpr ULONG kPrivateRequestsNotSupported = 1;
constexpr ULONG kPrivateRequestsBadParameter = ERROR_INVALID_PARAMETER;
constexpr ULONG kPrivateRequestsTooSmall = ERROR_INSUFFICIENT_BUFFER;

// Request codes.
enum : ULONG {
    // These are Windows device control codes: the device type sits in the high word and the
    // function number starts at bit 2, so neighbouring codes are 4 apart. For 0x232400 the type is
    // 0x23 and the function is 0x2400 / 4 = 0x900.
    kQueryActive = 0x232400,
    kSwitchDevices = 0x232404,
    kQueryDeviceId = 0x232408,
    kDetect = 0x23240C,
    kBiosIdentity = 0x232410,
    kQuerySupported = 0x232414,
    kPanelSize = 0x2324D0,
    kQueryPanelScale = 0x2324D4,
    kSetPanelScale = 0x2324D8,
    kNothingDC = 0x2324DC,
    kNothingE0 = 0x2324E0,
    kReadPrimary = 0x2324F4,
    kWritePrimary = 0x2324F8,
    kReadCr6B = 0x232514,
    kBlankTv = 0x232520,
    kRestoreSource = 0x232524,
    kPanelCenterExpand = 0x232528,
    kReadScratch = 0x23252C,
    kWriteScratch = 0x232530,
    kNothing540 = 0x232540,
    kRefreshList = 0x232544,
    kRequestRefresh = 0x232548,
    kRefreshChanged = 0x23254C,
    kHotkeysOn = 0x232578,
    kHotkeysOff = 0x23257C,
    kQuerySecondDvi = 0x232580,
    kSetSecondDvi = 0x232584,
    kHotkeySwitch = 0x232588,
    kPanelScaleReset = 0x232590,
    kQueryCandidates = 0x2325A0,
    kSetDualViewMark = 0x2325A4,
    kClearDualViewMark = 0x2325A8,
    kHoldScaling = 0x2325D0,
    kReleaseScaling = 0x2325D4,
    kGetPanelRefresh = 0x2325E8,
    kSetPanelRefresh = 0x2325EC,
    kPanelInfo = 0x2325F0,
    kDetectAndUpdate = 0x2325FC,
    kDviModeInfo = 0x232600,
    kQueryDviScale = 0x232604,
    kSetDviScale = 0x232608,
    kPowerSaveSelect = 0x232628,
    kOverrideStatus = 0x232644,
    kRefreshOverride = 0x232648,
    kQueryDeviceScale = 0x23264C,
    kSetDeviceScale = 0x232650,
    kRefreshFit = 0x23266C,
    kCrtAdjust = 0x232C08,
    kHdmiPortState = 0x232C34,
    kHdmiGetSetting = 0x232C38,
    kHdmiSetSetting = 0x232C3C,
};

// Request bits (the encoding callers use) and the device bits they stand for.
constexpr ULONG kReqCrt = 0x1, kReqPanel = 0x2, kPrivateRequestsReqTv = 0x4, kReqSecondDvi = 0x8, kReqDvi = 0x10,
                kReqCrt2 = 0x20, kPrivateRequestsReqHdtv = 0x40, kReqDvi2 = 0x200, kReqHdmi1 = 0x800, kReqDvi3 = 0x1000,
                kReqHdmi2 = 0x8000, kReqHdmi3 = 0x10000;

// Reply word of the change requests.
constexpr ULONG kPrivateRequestsReplyBase = 0x200;
// The flags are ORed onto the base, so a completed change answers 0x201, a plain refusal 0x200, a
// refusal with result 2 0x202 and a switch stopped by the dual-view mark 0x204.
constexpr ULONG kPrivateRequestsReplyDone = 0x1;
constexpr ULONG kReplyRefusedTwo = 0x2;
constexpr ULONG kReplyDualViewMark = 0x4;

// Registers (CRT index and data ports).
constexpr UCHAR kCr52ScalingHold = 0x08;
constexpr UCHAR kPrivateRequestsCr6BSecondDvi = 0x10;
constexpr UCHAR kCrc2DviConnected = 0x20;

// OEM platform codes and identities with their own rules.
constexpr ULONG kPrivateRequestsOemTwo = 2, kPrivateRequestsOemFive = 5;
constexpr USHORT kSubsystemHotkey = 0x134B;
constexpr USHORT kPrivateRequestsVendorAlternate = 0x10CF;

// Devices that select a TV-class record, the CRT-class devices of the refresh override, the DVIs.
constexpr ULONG kPrivateRequestsTvClassDevices = DEVICE_TV | DEVICE_HDTV | DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3;
constexpr ULONG kOverrideDevices = DEVICE_CRT | DEVICE_CRT2 | DEVICE_DVI | DEVICE_DVI2 | DEVICE_DVI3;
constexpr ULONG kPrivateRequestsDviDevices = DEVICE_DVI | DEVICE_DVI2 | DEVICE_DVI3;

// The current-mode request with this depth takes no gamma and no scaled TV outputs.
constexpr ULONG kPaletteDepth = 8;
// View flag: proportional TV contraction and scaled TV outputs.
constexpr ULONG kPrivateRequestsViewFlagScaledTv = 0x20000;
// Capability flag: gamma follows a device switch.
constexpr ULONG kCapabilityGamma = 0x100000;
// BIOS information bit 27: the CRT is the default primary; DVI scaling follows the controller.
constexpr ULONG kPrivateRequestsBiosInfoBit27 = 0x8000000;
// The hot keys' wide panel: 1400 x 1050.
constexpr ULONG kPanel1400x1050 = 0x578041A;
// Rounds of the stable hot-key device query before the last answer is taken.
constexpr ULONG kHotkeyRounds = 100;
// Centre/expand words.
constexpr ULONG kCentred = 1, kExpanded = 2, kPrivateRequestsKeepAspect = 4, kPanelOptions = 0x30;
// Refresh table rows hold six values.
constexpr ULONG kRefreshRowValues = 6;
// The refresh-override status values (bit 15 is kept as given).
constexpr ULONG kOverrideKeepBit = 0x8000;
// The answer of 0x232644 without a CRT or DVI.
constexpr ULONG kNoOverrideDevice = 0x10000;
// The second dword of 0x232400 that keeps the HDTV out of the TV bit.
constexpr ULONG kNoHdtvAsTv = 0xABCD;

// The last private request code handled, for all adapters.
ULONG g_LastPrivateRequest = 0;

HW_DEVICE_EXTENSION* PrivateRequestsHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// The record index is the position of the lowest set bit, so a mask of 0x4 selects record 2. Pass
// exactly one device bit: with several set the lowest one wins. The modulo only keeps the index
// inside the array; it does not turn a wrong bit into a right one.
OUTPUT_DEVICE_RECORD& PrivateRequestsRecord(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return hw->DeviceRecords[std::countr_zero(bit) % OUTPUT_DEVICE_RECORDS];
}

UCHAR PrivateRequestsReadCr(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, index);
}
// Read-modify-write of one CRT register: andMask names the bits that survive and orValue the bits
// then set. With 0xFF nothing is cleared, so (0xFF, 0x08) only sets bit 3, and (0xF7, 0) only
// clears it.
void ModifyCr(VIEW_EXTENSION* view, UCHAR index, UCHAR andMask, UCHAR orValue) {
    WriteIndexedRegister(view, REGISTER_CLASS_CR, index,
                         static_cast<UCHAR>((PrivateRequestsReadCr(view, index) & andMask) | orValue));
}

// An HDMI device is addressed through the bit it shares with a DVI while it is connected and its detection
// status bit is clear.
bool HdmiOnSharedBit(const HW_DEVICE_EXTENSION* hw, ULONG hdmi) {
    return (hw->ConnectedDevices & hdmi) && !(hw->DetectionStatus & hdmi);
}

// One row ties a DVI to the HDMI device that can take over its request bit. Both translation
// functions walk the same rows, so a change here alters what callers may ask for and what they are
// told in the same way.
struct SHARED_BIT {
    ULONG request; // the shared request bit
    ULONG hdmi;    // the HDMI device that may use it
    ULONG dvi;     // the DVI device that uses it otherwise
    ULONG own;     // the HDMI device's own request bit
};
// In the first row, request bit 0x10 means HDMI1 while HdmiOnSharedBit holds for it and the DVI
// otherwise, whereas 0x800 names HDMI1 in either case.
constexpr std::array<SHARED_BIT, 3> kSharedBits = {{
    {kReqDvi, DEVICE_HDMI1, DEVICE_DVI, kReqHdmi1},
    {kReqDvi2, DEVICE_HDMI2, DEVICE_DVI2, kReqHdmi2},
    {kReqDvi3, DEVICE_HDMI3, DEVICE_DVI3, kReqHdmi3},
}};
struct PLAIN_BIT {
    ULONG request;
    ULONG device;
};
// These bits translate one to one, whatever is connected. kReqSecondDvi is in neither table, so it
// never becomes a device bit; SwitchDevices has to test it on the raw request word, and the active
// query adds it by hand.
constexpr std::array<PLAIN_BIT, 5> kPlainBits = {{
    {kReqCrt, DEVICE_CRT},
    {kReqPanel, DEVICE_PANEL},
    {kPrivateRequestsReqTv, DEVICE_TV},
    {kReqCrt2, DEVICE_CRT2},
    {kPrivateRequestsReqHdtv, DEVICE_HDTV},
}};

using REQUEST = PrivateRequest;

// Gamma, centre/expand, TV encoder and mode-list steps that follow a completed device switch.
void AfterDeviceSwitch(VIEW_EXTENSION* view) {
    // Both switch paths call this only after pfnConfigureDisplayDevices has returned 0, so these
    // steps work on the new configuration and never on a refused one.
    ApplyCenterExpandModes(view);
    TvEncoderEnable(view);
    UpdateModeAttributeFlags(view);
    ValidateModeList(view);
}

void RunPowerSaverUpdate(VIEW_EXTENSION* view) {
    if (PrivateRequestsHw(view)->PowerSaverEnabled)
        UpdatePowerSaver(view);
}

// Translates the request, hands the mask to the configuration through the extension and reports
// the outcome twice: as the status and as a reply word. The reply is handed back even on failure,
// because the dispatcher lets the byte count of this code through whatever the result.
ULONG SwitchDevices(REQUEST& r) {
    if (!r.InAtLeast(4) || !r.OutAtLeast(4))
        return kPrivateRequestsTooSmall;
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    // 1. What a refused switch puts back.
    const ULONG activeBefore = hw->ActiveDevices;
    const UCHAR flagBefore = hw->SecondDviFlag;
    const UCHAR onBefore = hw->SecondDviOn;
    // 2-4. The devices asked for, with the rules of the OEM platforms.
    const ULONG request = r.In(0);
    ULONG m = RequestBitsToDeviceMask(view, request);
    // Both selection flags follow the translated mask, before the platform rule below can empty
    // it.
    hw->TvSelected = (m & DEVICE_TV) ? 1 : 0;
    hw->HdtvSelected = (m & DEVICE_HDTV) ? 1 : 0;
    // On this platform one DVI bit voids the whole request, not just the DVI: CRT plus DVI becomes
    // 0 and ends in the bad-parameter answer below.
    if (hw->OemCode == kPrivateRequestsOemFive && (m & DEVICE_DVI))
        m = 0;
    if (hw->OemCode == kPrivateRequestsOemTwo) {
        const bool secondDvi = request & kReqSecondDvi;
        // The two fields are kept as opposites: SecondDviFlag is 0 when the second DVI is wanted,
        // SecondDviOn is then 1. Code that reads the flag must invert it, as the query for
        // 0x232580 does.
        hw->SecondDviFlag = secondDvi ? 0 : 1;
        hw->SecondDviOn = secondDvi ? 1 : 0;
    }
    // 5-7. The reply word; a marked dual view or an empty set changes nothing.
    r.information = 4;
    // The bare base goes into the buffer before the first check that can end the request, so each
    // early return below already leaves a valid reply of 0x200 behind.
    ULONG reply = kPrivateRequestsReplyBase;
    r.Out(0, reply);
    // A marked dual view is not an error: the status is OK, and only the reply, 0x204 without the
    // done bit, tells the caller that no switch took place.
    if (hw->DualViewMark) {
        r.Out(0, reply | kReplyDualViewMark);
        return kPrivateRequestsOk;
    }
    if ((m & DEVICE_MASK_BITS) == 0)
        return kPrivateRequestsBadParameter;
    // 8-9. The second DVI's register, then the configuration.
    if (hw->OemCode == kPrivateRequestsOemTwo)
        ModifyCr(view, CR_6B_DEVICES, static_cast<UCHAR>(~kPrivateRequestsCr6BSecondDvi),
                 hw->SecondDviFlag ? 0 : kPrivateRequestsCr6BSecondDvi);
    // The configuration call takes only the view, so the wanted devices have to be in
    // RequestedDevices before it runs.
    hw->RequestedDevices = m;
    const ULONG result = view->DisplayHwOps.pfnConfigureDisplayDevices(view);
    if (result == 0) {
        // 10. Gamma and the steps that follow a switch.
        if ((hw->BiosCapabilityFlags & kCapabilityGamma) && view->CurrentMode.Request.BitsPerPixel != kPaletteDepth) {
            ReadGammaSettings(view);
            ApplyGamma(view);
        }
        AfterDeviceSwitch(view);
        reply |= kPrivateRequestsReplyDone;
    } else {
        // 11. Refused: the state from before the request comes back.
        if (result == 2)
            reply |= kReplyRefusedTwo;
        // RequestedDevices goes back to the devices that were active on entry, so that later code
        // which reads it, such as UpdateActiveDeviceFlags, does not pick up the refused set.
        hw->RequestedDevices = activeBefore;
        hw->SecondDviFlag = flagBefore;
        hw->SecondDviOn = onBefore;
    }
    // Replaces the provisional 0x200 with the final word, now that the done or refused bit is
    // known.
    r.Out(0, reply);
    // 12-13.
    RunPowerSaverUpdate(view);
    return result;
}

// Switches to the devices the hot key chose. The request carries no data of its own: the set comes
// from the stable event query on OEM platform five and from the low seven bits of CR 6B elsewhere.
// An empty set is refused before any state changes.
ULONG HotkeySwitch(REQUEST& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    const ULONG active = hw->ActiveDevices;
    ULONG m = hw->OemCode == kPrivateRequestsOemFive ? WaitStableHotkeyDevices(view)
                                                     : (PrivateRequestsReadCr(view, CR_6B_DEVICES) & 0x7F);
    if ((m & DEVICE_MASK_BITS) == 0)
        return kPrivateRequestsBadParameter;
    // With ModeChanged set, a choice equal to the active devices has nothing to do. Without it the
    // method goes on even for an equal set, since the path below then still has to record or apply
    // it.
    if (view->ModeChanged && m == active)
        return kPrivateRequestsOk;
    if (hw->OemCode == kPrivateRequestsOemFive) {
        // Only the CRT and the panel are taken from the hot key here; the TV bit is carried over
        // from the last requested set. A TV that was requested therefore stays in the mask, and
        // the hot key cannot add one. This must happen before RequestedDevices is overwritten.
        m = (m & (DEVICE_CRT | DEVICE_PANEL)) | (hw->RequestedDevices & DEVICE_TV);
        hw->Oem5Switch = 1;
    }
    hw->RequestedDevices = m;
    // Three outcomes follow. With ModeChanged set the full configuration runs. With it clear, OEM
    // platform five sets the devices directly. With it clear on other platforms only
    // RequestedDevices has been stored, and the answer is success.
    ULONG result = 0;
    if (!view->ModeChanged && hw->OemCode == kPrivateRequestsOemFive) {
        result = SetActiveDevices(view, m, 0, 0, 0);
        // This path bypasses the configuration call, so the method records the new active set
        // itself, and only on success.
        if (result == 0)
            hw->ActiveDevices = m;
    } else if (view->ModeChanged) {
        result = view->DisplayHwOps.pfnConfigureDisplayDevices(view);
        if (result == 0)
            AfterDeviceSwitch(view);
    }
    RunPowerSaverUpdate(view);
    return result;
}

// Turns the hot keys on by setting bits in CR 52. On OEM platform two a non-zero HotkeyDVIOnly
// registry value ends the request with success and leaves the register alone.
ULONG HotkeysOn(REQUEST& r) {
    HW_DEVICE_EXTENSION* hw = r.hw;
    if (hw->OemCode == kPrivateRequestsOemTwo && ReadRegistryDword(r.view, u"HotkeyDVIOnly", 0) != 0)
        return kPrivateRequestsOk;
    // The subsystem pair is tested before the platform code, so a board that matches both gets
    // 0x10 and not 0x90. Boards that match neither keep 0x40.
    UCHAR bits = 0x40;
    if (hw->SubsystemId == kSubsystemHotkey && hw->SubsystemVendorId == kPrivateRequestsVendorAlternate)
        bits = 0x10;
    else if (hw->OemCode == kPrivateRequestsOemFive)
        bits = 0x90;
    // The AND mask of 0xFF keeps the rest of CR 52, which also holds the scaling-hold bit 0x08.
    ModifyCr(r.view, CR_52_HOTKEYS, 0xFF, bits);
    return kPrivateRequestsOk;
}

// Answers 1 or 2 in one dword. Platforms other than OEM two get 1 at once, with no BIOS call and
// no detection. On OEM two, bit 0 of the returned Ecx picks the path: set, the DVI state is read
// from CR C2; clear, a full detection runs.
ULONG DviConnectionPoll(REQUEST& r) {
    if (!r.OutAtLeast(4))
        return kPrivateRequestsTooSmall;
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    r.information = 4;
    if (hw->OemCode != kPrivateRequestsOemTwo) {
        r.Out(0, 1);
        return kPrivateRequestsOk;
    }
    CBIOS_REG_PACKET p{0x4F14, 0x090A, 0x10, 0, 0, 0, 0};
    CallCbios(view, &p);
    if (p.Ecx & 1) {
        if (PrivateRequestsReadCr(view, CR_C2_DVI_CONNECTED) & kCrc2DviConnected)
            hw->ConnectedDevices |= DEVICE_DVI;
        else
            hw->ConnectedDevices &= ~DEVICE_DVI;
        // The candidate mask is brought up to date after the connected bit has changed and before
        // it is tested, so the DVI becomes the requested device on the basis of the state just
        // read.
        UpdateCandidateDeviceMask(view);
        if (hw->CandidateDevices & DEVICE_DVI)
            hw->RequestedDevices = DEVICE_DVI;
        r.Out(0, 1);
    } else {
        // 2 is the provisional answer. It turns into 1 only if, after the detection below, the TV
        // is active, connected and also set in CR 6B; one missing condition leaves 2.
        r.Out(0, 2);
        DetectConnectedDevices(view);
        if ((hw->ActiveDevices & DEVICE_TV) && (hw->ConnectedDevices & DEVICE_TV) &&
            (PrivateRequestsReadCr(view, CR_6B_DEVICES) & DEVICE_TV))
            r.Out(0, 1);
    }
    return kPrivateRequestsOk;
}

// The controller's scaling word for a device: controller 0 first, then controller 1 (unless only controller 0
// counts); `fallback` when neither drives it.
ULONG ControllerScaling(const HW_DEVICE_EXTENSION* hw, ULONG device, bool bothControllers, ULONG mask, ULONG fallback) {
    if (hw->ControllerRecords[0].Devices & device)
        return hw->ControllerRecords[0].ScalingMode & mask;
    if (bothControllers && (hw->ControllerRecords[1].Devices & device))
        return hw->ControllerRecords[1].ScalingMode & mask;
    return fallback;
}

// Rebuilds the panel setting from what the controllers hold, applies it and saves it. The query
// has to come first because the controller records are read right after it. The mask 0x37 keeps
// centre and expand (3), keep aspect (4) and the panel options (0x30); a panel that no consulted
// controller drives falls back to centred.
ULONG PanelScalingReset(REQUEST& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    view->DisplayHwOps.pfnQueryPanelScaling(view);
    hw->PanelScalingSetting =
        ControllerScaling(hw, DEVICE_PANEL, !ChipBehaviourOf(hw->ChipType).RefreshFit, 0x37, kCentred);
    view->DisplayHwOps.pfnSetPanelScaling(view, hw->PanelScalingSetting, DeviceToIga(view, DEVICE_PANEL));
    SaveCenterExpandMode(view, DEVICE_PANEL);
    return kPrivateRequestsOk;
}

// The mode words of the DVIs, by the index callers use: 0 DVI, 1 DVI2, 2 DVI3.
ULONG* DviModeWord(HW_DEVICE_EXTENSION* hw, ULONG index) {
    // Returns a pointer, so callers can change the setting in place. An index above 2 gives null,
    // which has to be checked before use when the index comes from a request.
    switch (index) {
        case 0:
            return &hw->DviScalingSetting;
        case 1:
            return &hw->Dvi2ScalingSetting;
        case 2:
            return &hw->Dvi3ScalingSetting;
        default:
            return nullptr;
    }
}
// The order must match the cases of DviModeWord: the scaling query uses one index for both, and a
// different order would store one DVI's scaling under another.
constexpr std::array<ULONG, 3> kDviByIndex = {DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3};

ULONG DviScalingQuery(REQUEST& r) {
    if (!r.InAtLeast(4) || !r.OutAtLeast(4))
        return kPrivateRequestsTooSmall;
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    view->DisplayHwOps.pfnQueryPanelScaling(view);
    // All three settings are refreshed, not just the one asked about. A DVI on controller 0 takes
    // that controller's mode only with BIOS bit 27 set and is centred otherwise; one on controller
    // 1 is centred; one that neither drives keeps its stored setting.
    for (ULONG i = 0; i < kDviByIndex.size(); ++i) {
        const ULONG device = kDviByIndex[i];
        if (hw->ControllerRecords[0].Devices & device)
            *DviModeWord(hw, i) = (hw->BiosInformation & kPrivateRequestsBiosInfoBit27)
                                      ? (hw->ControllerRecords[0].ScalingMode & 3)
                                      : kCentred;
        else if (hw->ControllerRecords[1].Devices & device)
            *DviModeWord(hw, i) = kCentred;
    }
    r.information = 4;
    if (ULONG* word = DviModeWord(hw, r.In(0)))
        r.Out(0, *word & 3);
    return kPrivateRequestsOk;
}

// The mode word of a device named by its request bit (panel, DVI, DVI2, DVI3); null for any other.
ULONG* ScalingWordByRequest(HW_DEVICE_EXTENSION* hw, ULONG requestBit, ULONG* device) {
    // The match is on the whole value, so a word with two request bits set finds nothing. On null,
    // *device is left untouched, which is why the callers start it at 0.
    switch (requestBit) {
        case kReqPanel:
            *device = DEVICE_PANEL;
            return &hw->PanelScalingSetting;
        case kReqDvi:
            *device = DEVICE_DVI;
            return &hw->DviScalingSetting;
        case kReqDvi2:
            *device = DEVICE_DVI2;
            return &hw->Dvi2ScalingSetting;
        case kReqDvi3:
            *device = DEVICE_DVI3;
            return &hw->Dvi3ScalingSetting;
        default:
            return nullptr;
    }
}

ULONG DeviceScalingQuery(REQUEST& r) {
    if (!r.InAtLeast(4) || !r.OutAtLeast(8))
        return kPrivateRequestsTooSmall;
    VIEW_EXTENSION* view = r.view;
    view->DisplayHwOps.pfnQueryPanelScaling(view);
    ULONG device = 0;
    ULONG* word = ScalingWordByRequest(r.hw, r.In(0), &device);
    if (!word)
        return kPrivateRequestsBadParameter;
    // The device's setting is updated before the word behind the pointer is read, so the two
    // dwords below report the value after the update.
    view->DisplayHwOps.pfnUpdateCenterExpandMode(view, device);
    // The first dword is 2 for expanded and 1 otherwise, the second tells whether the aspect is
    // kept. A word of 6 (expanded 2 plus keep aspect 4) answers 2 and 1; a word of 1 answers 1 and
    // 0.
    r.Out(0, (*word & kExpanded) ? 2 : 1);
    r.Out(1, (*word & kPrivateRequestsKeepAspect) ? 1 : 0);
    r.information = 8;
    return kPrivateRequestsOk;
}

// Stores a centre or expand setting for one device, saves it and applies it. The caller passes
// four dwords, of which the device bit, the mode and the aspect, the second to fourth, are used.
ULONG DeviceScalingSet(REQUEST& r) {
    if (!r.InAtLeast(16) || !r.OutAtLeast(4))
        return kPrivateRequestsTooSmall;
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    r.information = 4;
    // While scaling is held the request succeeds but changes nothing; the reply without the done
    // bit is how the caller learns it.
    if (hw->ScalingHold) {
        r.Out(0, kPrivateRequestsReplyBase);
        return kPrivateRequestsOk;
    }
    const ULONG requestBit = r.In(1), mode = r.In(2), aspect = r.In(3);
    // Accepted modes are exactly 1, or a value with bit 1 set. So 1, 2 and 0x12 pass, while 0 and
    // 4 are turned away before a setting is touched.
    if (mode != kCentred && !(mode & kExpanded)) {
        r.information = 0;
        return kPrivateRequestsTooSmall;
    }
    // With ExtendedScaling the expand bit alone decides, so 0x12 means expanded. Without it the
    // mode must equal 2, and the same 0x12 is stored as centred.
    ULONG word =
        hw->ExtendedScaling ? ((mode & kExpanded) ? kExpanded : kCentred) : (mode == kExpanded ? kExpanded : kCentred);
    if (aspect == 1)
        word |= kPrivateRequestsKeepAspect;
    ULONG device = 0;
    if (ULONG* target = ScalingWordByRequest(hw, requestBit, &device)) {
        // Only an expanded panel with ExtendedScaling keeps the option bits 0x30: mode 0x12 with
        // aspect 1 gives 2 | 4 | 0x10 = 0x16. The DVIs never store these bits.
        if (device == DEVICE_PANEL && hw->ExtendedScaling && (mode & kExpanded))
            word |= mode & kPanelOptions;
        *target = word;
    } else if (requestBit == kPrivateRequestsReqHdtv) {
        device = DEVICE_HDTV;
        // The HDTV compares the mode with exactly 2, whatever ExtendedScaling says, so 0x12 is
        // centred here.
        const ULONG hdtvWord =
            (mode == kExpanded ? kExpanded : kCentred) | (aspect == 1 ? kPrivateRequestsKeepAspect : 0);
        // The low six bits of HdtvFlags hold the scaling word and are replaced as a whole; the
        // higher bits belong to other settings and must survive.
        hw->HdtvFlags = (hw->HdtvFlags & ~0x3Fu) | hdtvWord;
        hw->HdtvScalingSetting = hdtvWord;
        view->DisplayHwOps.pfnConfigureDisplayDevices(view);
    }
    // device is still 0 when the request bit matched neither branch, and then there is no setting
    // to save.
    if (device)
        SaveCenterExpandMode(view, device);
    ApplyCenterExpandModes(view);
    r.Out(0, kPrivateRequestsReplyBase | kPrivateRequestsReplyDone);
    return kPrivateRequestsOk;
}

ULONG DviModeInformation(REQUEST& r) {
    if (!r.InAtLeast(8) || !r.OutAtLeast(32))
        return kPrivateRequestsTooSmall;
    HW_DEVICE_EXTENSION* hw = r.hw;
    // The 32 bytes the caller gets back hold no stale data.
    std::memset(r.packet->OutputBuffer, 0, 32);
    const ULONG index = r.In(0);
    const bool supported = index == 0 || (index == 1 && (hw->SupportedDevices & DEVICE_DVI2)) ||
                           (index == 2 && (hw->SupportedDevices & DEVICE_DVI3));
    if (!supported)
        return kPrivateRequestsTooSmall;
    const ULONG device = kDviByIndex[index];
    const OUTPUT_DEVICE_RECORD& rec = PrivateRequestsRecord(hw, device);
    // The reply is laid out in 16-bit words: 0 and 1 are the high and low halves of the fallback
    // resolution, 2 is fixed at 2, 5 is the current refresh and 6 tells whether the device is
    // active. The other words up to the 32 bytes stay zero.
    r.Out16(0, static_cast<USHORT>(rec.FallbackResolution >> 16));
    r.Out16(1, static_cast<USHORT>(rec.FallbackResolution));
    r.Out16(2, 2);
    r.Out16(5, static_cast<USHORT>(rec.CurrentRefresh));
    r.Out16(6, (hw->ActiveDevices & device) ? 1 : 0);
    r.information = 32;
    return kPrivateRequestsOk;
}

constexpr ULONG kRefreshSlotsChecked = 6; // the slots the EDID range check reads

// Whether a CRT-class refresh value passes the EDID check: the CRT is checked only while its cached EDID is a
// version-1 block (or its first byte's high nibble is 2); CRT2 always.
bool CrtRefreshAccepted(VIEW_EXTENSION* view, ULONG device, OUTPUT_DEVICE_RECORD& rec, ULONG refresh) {
    if (device == DEVICE_CRT) {
        // Bytes 0 and 18 of an EDID block are the first header byte and the version number. When
        // neither test matches there is no usable range to check against, so every rate is
        // accepted.
        const bool versionOne = rec.Edid[0] == 0x00 && rec.Edid[18] == 1;
        if (!versionOne && (rec.Edid[0] >> 4) != 2)
            return true;
    }
    // The range check takes the slot of the rate in the resolution's row of the refresh table.
    const ULONG* row = rec.RefreshTable[ResolutionToIndex(rec.Resolution) % RESOLUTION_INDEX_COUNT];
    // The range check wants a slot number, not a rate, so the rate is looked up first. A rate that
    // is not in the row of the current resolution is refused.
    for (ULONG slot = 0; slot < kRefreshSlotsChecked; ++slot)
        if (row[slot] == refresh)
            return IsTimingInMonitorRange(view, &rec, slot) != 0;
    return false;
}

// Builds a zero-terminated list of refresh rates for one device: its current rate first, then the
// rates its table offers for the current resolution. The list is put together locally and copied
// out only when it is complete.
ULONG RefreshList(REQUEST& r) {
    if (!r.InAtLeast(8) || !r.OutAtLeast(32))
        return kPrivateRequestsTooSmall;
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    const ULONG mode = r.In(0), requestBit = r.In(1);
    // At most the current refresh, six table values and the current refresh again, then the 0 that ends the
    // list: eight dwords fit the 32 bytes the row asks for.
    std::array<ULONG, 8> list{};
    ULONG n = 0;
    // Stops at the zero that ends a short row and also at the first rate that is refused, so later
    // rates are not offered even if they would pass. With a current rate of 60 and a row of 60,
    // 75, 85 where 85 is refused, the list becomes 60, 60, 75.
    auto tableValues = [&](const ULONG* row, auto accept) {
        for (ULONG i = 0; i < kRefreshRowValues && row[i] != 0; ++i) {
            if (!accept(row[i]))
                break;
            list[n++] = row[i];
        }
    };
    // Adds a second copy only when the table gave nothing, so a known device has at least two
    // entries. Because it needs n == 1 it cannot add to a full row: the longest list is 1 + 6 = 7
    // entries, which leaves the eighth for the terminator.
    auto repeatWhenAlone = [&](ULONG current) {
        if (n == 1)
            list[n++] = current;
    };
    if (requestBit == kReqCrt || requestBit == kReqCrt2) {
        if (hw->CrtRefreshHold)
            return kPrivateRequestsNotSupported;
        const ULONG device = requestBit == kReqCrt ? DEVICE_CRT : DEVICE_CRT2;
        OUTPUT_DEVICE_RECORD& rec = PrivateRequestsRecord(hw, device);
        const ULONG idx = ResolutionToIndex(rec.Resolution) % RESOLUTION_INDEX_COUNT;
        list[n++] = rec.CurrentRefresh;
        // Mode 1 lists the table unfiltered. The short-circuit skips the EDID check altogether in
        // that case.
        tableValues(rec.RefreshTable[idx],
                    [&](ULONG hz) { return mode == 1 || CrtRefreshAccepted(view, device, rec, hz); });
        repeatWhenAlone(rec.CurrentRefresh);
    } else if (requestBit == kReqPanel) {
        OUTPUT_DEVICE_RECORD& rec = PrivateRequestsRecord(hw, DEVICE_PANEL);
        // The panel's rate is kept in the extension and not in its device record. In mode 0 it is
        // simply listed twice and the table is not consulted.
        list[n++] = hw->PanelRefresh;
        if (mode == 0) {
            list[n++] = hw->PanelRefresh;
        } else {
            const ULONG idx = ResolutionToIndex(rec.Resolution) % RESOLUTION_INDEX_COUNT;
            tableValues(rec.RefreshTable[idx], [](ULONG) { return true; });
            repeatWhenAlone(hw->PanelRefresh);
        }
    } else if (requestBit == kReqDvi || requestBit == kReqDvi2 || requestBit == kReqDvi3) {
        const ULONG device = requestBit == kReqDvi ? DEVICE_DVI : requestBit == kReqDvi2 ? DEVICE_DVI2 : DEVICE_DVI3;
        OUTPUT_DEVICE_RECORD& rec = PrivateRequestsRecord(hw, device);
        list[n++] = rec.CurrentRefresh;
        // While the fallback is active its own rate is the single alternative offered; the table
        // of the current resolution is ignored.
        if (rec.FallbackActive) {
            list[n++] = rec.FallbackRefresh;
        } else {
            const ULONG idx = ResolutionToIndex(rec.Resolution) % RESOLUTION_INDEX_COUNT;
            tableValues(rec.RefreshTable[idx], [](ULONG) { return true; });
            repeatWhenAlone(rec.CurrentRefresh);
        }
    }
    // The bound is inclusive so that the terminating 0 is copied too. Three rates give four dwords
    // and a count of 4 * 3 + 4 = 16 bytes; an unknown device bit leaves n at 0 and returns one
    // zero dword.
    for (ULONG i = 0; i <= n; ++i)
        r.Out(i, list[i]);
    r.information = 4 * n + 4;
    return kPrivateRequestsOk;
}

// Only records the wanted rate for one device and raises RefreshChanged; nothing is programmed
// here. The rate is stored as given, with no check against the refresh table.
ULONG RequestRefresh(REQUEST& r) {
    if (!r.InAtLeast(8))
        return kPrivateRequestsTooSmall;
    HW_DEVICE_EXTENSION* hw = r.hw;
    const ULONG hz = r.In(1);
    switch (r.In(0)) {
        case kReqCrt:
            PrivateRequestsRecord(hw, DEVICE_CRT).RequestedRefresh = hz;
            break;
        case kReqCrt2:
            PrivateRequestsRecord(hw, DEVICE_CRT2).RequestedRefresh = hz;
            break;
        case kReqPanel:
            hw->PanelRequestedRefresh = hz;
            break;
        case kReqDvi:
            PrivateRequestsRecord(hw, DEVICE_DVI).RequestedRefresh = hz;
            break;
        case kReqDvi2:
            PrivateRequestsRecord(hw, DEVICE_DVI2).RequestedRefresh = hz;
            break;
        case kReqDvi3:
            PrivateRequestsRecord(hw, DEVICE_DVI3).RequestedRefresh = hz;
            break;
        default:
            break;
    }
    // Raised for each request that is long enough, including one whose device bit matched no case
    // and stored nothing.
    r.view->RefreshChanged = 1;
    return kPrivateRequestsOk;
}

// Sets the refresh override in three places: the extension, the DirectDraw ForceRefreshRate value
// and the driver's own registry parameters. It is refused unless a CRT or a DVI is active.
ULONG RefreshOverride(REQUEST& r) {
    if (!r.InAtLeast(8))
        return kPrivateRequestsTooSmall;
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    if (!(hw->ActiveDevices & kOverrideDevices))
        return kPrivateRequestsNotSupported;
    const ULONG status = r.In(0);
    const ULONG currentRefresh = view->CurrentMode.Request.Refresh;
    static constexpr const WCHAR* kDirectDrawKey = u"\\Registry\\Machine\\Software\\Microsoft\\DirectDraw";
    // The status is stored exactly as given, bit 15 included, while the switch ignores that bit.
    // So 0x8001 acts like 1 but is reported and saved as 0x8001.
    hw->RefreshOverrideStatus = status;
    switch (status & ~kOverrideKeepBit) {
        case 0:
            hw->RefreshOverrideValue = 0;
            WriteAbsoluteRegistryDword(kDirectDrawKey, u"ForceRefreshRate", 0);
            break;
        case 1:
            hw->RefreshOverrideValue = currentRefresh;
            WriteAbsoluteRegistryDword(kDirectDrawKey, u"ForceRefreshRate", currentRefresh);
            break;
        case 2:
            // Status 2 passes the current rate to DirectDraw only; RefreshOverrideValue keeps what
            // an earlier request put there, and that older value is saved again below.
            WriteAbsoluteRegistryDword(kDirectDrawKey, u"ForceRefreshRate", currentRefresh);
            break;
        case 4:
            // Status 4 takes the rate from the caller's second dword and leaves the DirectDraw
            // value as it is.
            hw->RefreshOverrideValue = r.In(1);
            break;
        default: // 3, and 5 and above
            hw->RefreshOverrideValue = 0;
            break;
    }
    // The saves come after the switch and read from the extension, so the registry receives the
    // values that have just taken effect.
    WriteRegistryParameter(view, u"RRateOverRideStatus", REG_DWORD, &hw->RefreshOverrideStatus, 4);
    WriteRegistryParameter(view, u"RRateOverRideValue", REG_DWORD, &hw->RefreshOverrideValue, 4);
    return kPrivateRequestsOk;
}

// The state checks come before the length check, so a short buffer sent while the request is
// unavailable gets the not-supported answer and not the too-small one.
ULONG PowerSaveSelection(REQUEST& r) {
    HW_DEVICE_EXTENSION* hw = r.hw;
    // A controller that scales a TV-class output keeps its clocks: no selection then.
    if (hw->ControllerRecords[0].Output.ScalingInEffect || hw->ControllerRecords[1].Output.ScalingInEffect ||
        hw->LastPowerState != 1)
        return kPrivateRequestsNotSupported;
    if (!r.InAtLeast(4))
        return kPrivateRequestsTooSmall;
    if (!hw->PowerSaverEnabled)
        return kPrivateRequestsNotSupported;
    const ULONG selection = r.In(0);
    // UpdatePowerSaver is given only the view, and this method leaves the selection nowhere but in
    // the registry, so the write has to come before the update.
    WriteRegistryParameter(r.view, u"PowerSaveSelection", REG_DWORD, &selection, 4);
    UpdatePowerSaver(r.view);
    return kPrivateRequestsOk;
}

ULONG CrtAdjust(REQUEST& r) {
    if (!r.InAtLeast(sizeof(CRT_ADJUST_REQUEST)) || !r.OutAtLeast(sizeof(CRT_ADJUST_RESULT)))
        return kPrivateRequestsTooSmall;
    // Input and output are handled through local copies, so the request stays intact until the
    // handler is done even if both buffers are the same memory, and neither buffer has to be
    // aligned for the structures.
    CRT_ADJUST_REQUEST request;
    std::memcpy(&request, r.packet->InputBuffer, sizeof request);
    CRT_ADJUST_RESULT result{};
    const ULONG answer = HandleCrtAdjustRequest(r.view, &request, &result);
    std::memcpy(r.packet->OutputBuffer, &result, sizeof result);
    r.information = sizeof result;
    // The handler answers 0 for a refusal. The result structure is still copied out, and the
    // dispatcher keeps its byte count for this code even with the bad-parameter status.
    return answer == 0 ? kPrivateRequestsBadParameter : kPrivateRequestsOk;
}

// One row per request code: check the lengths, do the work, fill the reply and return the status.
// r.information is the number of reply bytes, so a new row that writes output must set it as well,
// or the caller sees an empty reply.
ULONG Dispatch(REQUEST& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = r.hw;
    DISPLAY_HW_OPS& ops = view->DisplayHwOps;
    switch (r.packet->IoControlCode) {
        case kQueryActive: {
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            ULONG bits = DeviceMaskToRequestBits(view, hw->ActiveDevices);
            const bool hdtvOn = (hw->ActiveDevices & DEVICE_HDTV) && (hw->ConnectedDevices & DEVICE_HDTV);
            // An HDTV that is active and connected is also shown as a TV. A caller that passes at
            // least 8 bytes with 0xABCD as the second dword gets the TV bit only for a real TV.
            if (hdtvOn && !(r.InAtLeast(8) && r.In(1) == kNoHdtvAsTv))
                bits |= kPrivateRequestsReqTv;
            if (!hw->SecondDviFlag || hw->DualViewEnabled)
                bits |= kReqSecondDvi;
            if (hw->ModeListChanged && hw->OemCode == kPrivateRequestsOemTwo) {
                // Reading clears the condition: on OEM platform two, bit 0x80 reports a changed
                // mode list once, and the next query comes back without it until the list changes
                // again.
                bits |= 0x80;
                hw->ModeListChanged = 0;
            }
            r.Out(0, bits);
            r.information = 4;
            return kPrivateRequestsOk;
        }
        case kSwitchDevices:
            return SwitchDevices(r);
        case kQueryDeviceId:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            r.Out(0, hw->DeviceId);
            r.information = 4;
            return kPrivateRequestsOk;
        case kDetect: {
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            // The dword is zeroed first, so it does not show an old value while the detection
            // runs.
            r.Out(0, 0);
            const ULONG result = DetectConnectedDevices(view);
            if (hw->ActiveDevices == DEVICE_TV)
                TvEncoderEnable(view);
            CbIndicateChildStatus(view, nullptr);
            r.Out(0, DeviceMaskToRequestBits(view, hw->ConnectedDevices));
            if (result == 0)
                r.information = 4;
            return result;
        }
        case kBiosIdentity:
            if (!r.OutAtLeast(18))
                return kPrivateRequestsTooSmall;
            // The four bytes of the BIOS information go out highest first, one per 16-bit word,
            // followed by five zero words: 0x01020304 gives 1, 2, 3, 4, 0, 0, 0, 0, 0. The test i
            // < 4 also keeps the unsigned shift count from wrapping below zero.
            for (ULONG i = 0; i < 9; ++i)
                r.Out16(i, i < 4 ? static_cast<USHORT>((hw->BiosInformation >> (24 - 8 * i)) & 0xFF) : 0);
            r.information = 18;
            return kPrivateRequestsOk;
        case kQuerySupported: {
            if (!r.OutAtLeast(8))
                return kPrivateRequestsTooSmall;
            // The standards the outputs offer (as the TV capability query read them), not the ones chosen.
            ULONG standards = 0;
            if (hw->SupportedDevices & DEVICE_TV)
                standards |= hw->TvStandards;
            if (hw->SupportedDevices & DEVICE_HDTV)
                standards |= hw->HdtvCapabilities;
            r.Out(0, DeviceMaskToRequestBits(view, hw->SupportedDevices));
            r.Out(1, standards);
            r.information = 8;
            return kPrivateRequestsOk;
        }
        case kPanelSize:
            if (!r.OutAtLeast(6))
                return kPrivateRequestsTooSmall;
            // Width is packed in the high half and height in the low half: 0x578041A gives 0x578 =
            // 1400 and 0x41A = 1050.
            r.Out16(0, static_cast<USHORT>(hw->PanelSize >> 16));
            r.Out16(1, static_cast<USHORT>(hw->PanelSize));
            r.Out16(2, 1);
            r.information = 6;
            return kPrivateRequestsOk;
        case kQueryPanelScale:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            ops.pfnQueryPanelScaling(view);
            if (hw->ControllerRecords[0].Devices & DEVICE_PANEL)
                hw->PanelScalingSetting = hw->ControllerRecords[0].ScalingMode;
            // The setting was refreshed just above only if controller 0 drives the panel;
            // otherwise this reports the value stored earlier.
            r.Out(0, (hw->PanelScalingSetting & kExpanded) ? 2 : 1);
            r.information = 4;
            return kPrivateRequestsOk;
        case kSetPanelScale:
            if (!r.InAtLeast(4) || !r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            // Held scaling: the reply word says the change was not carried out.
            if (!hw->ScalingHold) {
                // The caller's dword is stored whole, and the apply step, which takes only the
                // view, follows it.
                hw->PanelScalingSetting = r.In(0);
                ApplyCenterExpandModes(view);
            }
            // ScalingHold is tested again for the reply: 0x201 when the change was carried out,
            // 0x200 when it was held.
            r.Out(0, kPrivateRequestsReplyBase | (hw->ScalingHold ? 0 : kPrivateRequestsReplyDone));
            r.information = 4;
            return kPrivateRequestsOk;
        case kReadPrimary:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            r.Out(0, DeviceMaskToRequestBits(view, ReadPrimaryDevices(view)));
            r.information = 4;
            return kPrivateRequestsOk;
        case kWritePrimary:
            if (!r.InAtLeast(4))
                return kPrivateRequestsTooSmall;
            WritePrimaryDevices(view, RequestBitsToDeviceMask(view, r.In(0)));
            return kPrivateRequestsOk;
        case kReadCr6B:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            r.Out(0, PrivateRequestsReadCr(view, CR_6B_DEVICES));
            r.information = 4;
            return kPrivateRequestsOk;
        case kBlankTv:
            if (hw->OemCode == kPrivateRequestsOemTwo && hw->ActiveDevices == DEVICE_TV)
                BlankSource(view);
            return kPrivateRequestsOk;
        case kRestoreSource:
            if (hw->OemCode == kPrivateRequestsOemTwo && hw->RestoreSource) {
                // RestoreSource works as a one-shot mark: it is cleared once the source is shown,
                // so a repeated request does nothing.
                ShowSource(view);
                hw->RestoreSource = 0;
            }
            return kPrivateRequestsOk;
        case kPanelCenterExpand:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            r.Out(0, GetPanelCenterExpandMode(view));
            r.information = 4;
            return kPrivateRequestsOk;
        case kReadScratch:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            r.Out(0, hw->PrivateScratch);
            r.information = 4;
            return kPrivateRequestsOk;
        case kWriteScratch:
            if (!r.InAtLeast(4))
                return kPrivateRequestsTooSmall;
            hw->PrivateScratch = r.In(0);
            return kPrivateRequestsOk;
        case kNothing540:
        case kNothingDC:
        case kNothingE0:
            return kPrivateRequestsNotSupported;
        case kRefreshList:
            return RefreshList(r);
        case kRequestRefresh:
            return RequestRefresh(r);
        case kRefreshChanged:
            view->RefreshChanged = 1;
            return kPrivateRequestsOk;
        case kHotkeysOn:
            return HotkeysOn(r);
        case kHotkeysOff:
            // The masks mirror the bits that HotkeysOn sets: 0x6F clears 0x90 for OEM platform
            // five, 0xBF clears the default 0x40. The scaling-hold bit 0x08 survives both.
            ModifyCr(view, CR_52_HOTKEYS, hw->OemCode == kPrivateRequestsOemFive ? 0x6F : 0xBF, 0);
            return kPrivateRequestsOk;
        case kQuerySecondDvi:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            r.Out(0, hw->SecondDviFlag ? 0 : 1);
            r.information = 4;
            return kPrivateRequestsOk;
        case kSetSecondDvi:
            if (!r.InAtLeast(4))
                return kPrivateRequestsTooSmall;
            // A non-zero dword turns the second DVI on, which means flag 0 and bit 0x10 set in CR
            // 6B; zero gives flag 1 and a clear bit. Flag and register must change together, since
            // the query reads only the flag.
            hw->SecondDviFlag = r.In(0) ? 0 : 1;
            ModifyCr(view, CR_6B_DEVICES, static_cast<UCHAR>(~kPrivateRequestsCr6BSecondDvi),
                     r.In(0) ? kPrivateRequestsCr6BSecondDvi : 0);
            return kPrivateRequestsOk;
        case kHotkeySwitch:
            return HotkeySwitch(r);
        case 0x23258C:
            return DviConnectionPoll(r);
        case kPanelScaleReset:
            return PanelScalingReset(r);
        case kQueryCandidates:
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            // The mask is recomputed for each query, so the answer does not depend on an earlier
            // detection request having updated it.
            UpdateCandidateDeviceMask(view);
            r.Out(0, DeviceMaskToRequestBits(view, hw->CandidateDevices));
            r.information = 4;
            return kPrivateRequestsOk;
        case kSetDualViewMark:
            SetDualViewMark(view);
            return kPrivateRequestsOk;
        case kClearDualViewMark:
            ClearDualViewMark(view);
            return kPrivateRequestsOk;
        case kHoldScaling:
            ModifyCr(view, CR_52_HOTKEYS, 0xFF, kCr52ScalingHold);
            // The scaling requests in this dispatcher test this field and not the register bit, so
            // the two have to be set and cleared as a pair.
            hw->ScalingHold = 1;
            return kPrivateRequestsOk;
        case kReleaseScaling:
            ModifyCr(view, CR_52_HOTKEYS, static_cast<UCHAR>(~kCr52ScalingHold), 0);
            hw->ScalingHold = 0;
            return kPrivateRequestsOk;
        case kGetPanelRefresh: {
            if (!r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            const ULONG result = GetPanelRefreshRate(view);
            if (result == 0) {
                // The rate is read from the extension after the call has succeeded; on failure the
                // buffer stays untouched and the byte count is not set here.
                r.Out(0, hw->PanelRefresh);
                r.information = 4;
            }
            return result;
        }
        case kSetPanelRefresh:
            if (!r.InAtLeast(4))
                return kPrivateRequestsTooSmall;
            return SetPanelRefreshRate(view, r.In(0));
        case kPanelInfo: {
            if (!r.OutAtLeast(8))
                return kPrivateRequestsTooSmall;
            ULONG a = 0, b = 0;
            const ULONG result = QueryPanelInfo(view, &a, &b);
            if (result == 0) {
                r.Out(0, a);
                r.Out(1, b);
                r.information = 8;
            }
            return result;
        }
        case kDetectAndUpdate:
            // The order matters: the candidates are derived after the detection, and the DVI test
            // below must see the connections just found.
            DetectConnectedDevices(view);
            UpdateCandidateDeviceMask(view);
            if (hw->ConnectedDevices & kPrivateRequestsDviDevices)
                EdidUpdateDeviceRefresh(view);
            return kPrivateRequestsOk;
        case kDviModeInfo:
            return DviModeInformation(r);
        case kQueryDviScale:
            return DviScalingQuery(r);
        case kSetDviScale: {
            if (!r.InAtLeast(12) || !r.OutAtLeast(4))
                return kPrivateRequestsTooSmall;
            if (!hw->ScalingHold) {
                const ULONG index = r.In(1), action = r.In(2);
                // Only DVI and DVI2 can be changed here; index 2 and above give null and change no
                // setting. Action 1 clears the expand bit, action 2 sets it and other values leave
                // it alone. The configuration runs in each of these cases.
                ULONG* word = index <= 1 ? DviModeWord(hw, index) : nullptr;
                if (word && action == 1)
                    *word &= ~kExpanded;
                else if (word && action == 2)
                    *word |= kExpanded;
                ops.pfnConfigureDisplayDevices(view);
            }
            r.Out(0, kPrivateRequestsReplyBase | (hw->ScalingHold ? 0 : kPrivateRequestsReplyDone));
            r.information = 4;
            return kPrivateRequestsOk;
        }
        case kPowerSaveSelect:
            return PowerSaveSelection(r);
        case kOverrideStatus:
            if (!r.OutAtLeast(8))
                return kPrivateRequestsTooSmall;
            r.Out(0, (hw->ActiveDevices & kOverrideDevices) ? hw->RefreshOverrideStatus : kNoOverrideDevice);
            r.information = 4;
            return kPrivateRequestsOk;
        case kRefreshOverride:
            return RefreshOverride(r);
        case kQueryDeviceScale:
            return DeviceScalingQuery(r);
        case kSetDeviceScale:
            return DeviceScalingSet(r);
        case kRefreshFit:
            if (ChipBehaviourOf(hw->ChipType).RefreshFit)
                FitRefreshToMonitorRange(view);
            return kPrivateRequestsOk;
        case kCrtAdjust:
            return CrtAdjust(r);
        default: {
            // The TV and HDMI requests; unknown codes, unused slots of the ranges and the colour look-up table
            // request get the default answer.
            ULONG result = kPrivateRequestsNotSupported;
            ULONG information = 0;
            if (!DispatchTvPrivateRequest(view, r.packet, &result, &information))
                return kPrivateRequestsNotSupported;
            r.information = information;
            return result;
        }
    }
}

} // namespace

// Turns caller bits into device bits and drops what neither table lists. Request 0x13 gives CRT,
// panel and HDMI1 while HDMI1 is connected with a clear status bit, and CRT, panel and DVI
// otherwise. The same request can therefore name other devices after a new detection.
ULONG RequestBitsToDeviceMask(VIEW_EXTENSION* view, ULONG requestBits) {
    const HW_DEVICE_EXTENSION* hw = PrivateRequestsHw(view);
    ULONG mask = 0;
    for (const PLAIN_BIT& b : kPlainBits)
        if (requestBits & b.request)
            mask |= b.device;
    for (const SHARED_BIT& b : kSharedBits) {
        if (requestBits & b.request)
            mask |= HdmiOnSharedBit(hw, b.hdmi) ? b.hdmi : b.dvi;
        if (requestBits & b.own)
            mask |= b.hdmi;
    }
    return mask;
}

// The way back to caller bits. A DVI and an HDMI device on its shared bit both come out as the
// same request bit, so a mask holding both loses that distinction and does not survive a round
// trip.
ULONG DeviceMaskToRequestBits(VIEW_EXTENSION* view, ULONG deviceMask) {
    const HW_DEVICE_EXTENSION* hw = PrivateRequestsHw(view);
    ULONG bits = 0;
    for (const PLAIN_BIT& b : kPlainBits)
        if (deviceMask & b.device)
            bits |= b.request;
    for (const SHARED_BIT& b : kSharedBits) {
        if (deviceMask & b.dvi)
            bits |= b.request;
        if (deviceMask & b.hdmi)
            bits |= HdmiOnSharedBit(hw, b.hdmi) ? b.request : b.own;
    }
    return bits;
}

// Marks which TV-class outputs are scaled, for the devices of this view in dual view and for the
// requested ones otherwise. Without a TV-class device in the mask the marks stay as they are. Both
// exits return 0.
ULONG UpdateActiveDeviceFlags(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PrivateRequestsHw(view);
    // The view's own devices are the ones the configuration has just given it; the controller records still
    // describe the configuration before.
    const ULONG mask = (hw->DualViewEnabled ? view->ViewDevices : hw->RequestedDevices) & ConfigurableDevices(hw);
    if (!(mask & kPrivateRequestsTvClassDevices))
        return 0;
    PrivateRequestsRecord(hw, DEVICE_TV).Scaled = 0;
    PrivateRequestsRecord(hw, DEVICE_HDTV).Scaled = 0;
    // Scaling needs the view flag and a depth other than 8 bits per pixel; if either is missing,
    // no mark is set.
    if ((view->ViewFlags & kPrivateRequestsViewFlagScaledTv) && view->CurrentMode.Request.BitsPerPixel != kPaletteDepth)
        for (ULONG device : {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3})
            if (mask & device)
                PrivateRequestsRecord(hw, device).Scaled = 1;
    return 0;
}

ULONG RejectTvFilterRequest(VIEW_EXTENSION* /*view*/, ULONG /*request*/, ULONG /*kind*/) {
    return kPrivateRequestsNotSupported;
}

// Polls the hot-key device set until the capability check accepts it, for at most 100 rounds. If
// no round is accepted the last answer is returned as it is, so the result can still be an
// unaccepted or empty set; HotkeySwitch checks for the empty one.
ULONG WaitStableHotkeyDevices(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PrivateRequestsHw(view);
    ULONG m = 0;
    for (ULONG round = 0; round < kHotkeyRounds; ++round) {
        m = QueryDeviceEventBits(view);
        ULONG split[2] = {};
        const bool accepted = view->DisplayHwOps.pfnGetDeviceCapability(view, m, 0, split) != 0;
        // On a 1400 x 1050 panel with the TV active, an answer with both low bits set is not taken
        // even if the capability check accepts it, and the query is repeated.
        const bool widePanelTv =
            hw->PanelSize == kPanel1400x1050 && hw->PanelSupport && (hw->ActiveDevices & DEVICE_TV) && (m & 0x3) == 0x3;
        if (accepted && !widePanelTv)
            break;
    }
    // The event is acknowledged once, after the last query, whether the loop ended with an
    // accepted set or ran out of rounds.
    AcknowledgeDeviceEvent(view);
    return m;
}

ULONG LastPrivateRequestCode() {
    return g_LastPrivateRequest;
}

// Entry point for private requests. It runs the row for the code, then writes the outcome to
// *status and, if there is one, to the packet's status block. The HDMI settings codes go to their
// own handler, which receives the packet and the status pointer directly.
BOOLEAN DispatchPrivateVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet, ULONG* status) {
    // The HDMI settings requests belong to the output devices.
    if (packet->IoControlCode == kHdmiPortState || packet->IoControlCode == kHdmiGetSetting ||
        packet->IoControlCode == kHdmiSetSetting) {
        g_LastPrivateRequest = packet->IoControlCode;
        return HdmiSettingsIoctl(view, packet, status);
    }
    REQUEST r{view, PrivateRequestsHw(view), packet};
    const ULONG result = Dispatch(r);
    // A request that failed hands nothing back.
    const ULONG code = packet->IoControlCode;
    // Two codes keep their byte count on failure because their reply explains it: the device
    // switch returns its reply word and the CRT adjustment its result structure. For other codes a
    // non-zero status forces the count to 0.
    const ULONG information =
        (result == kPrivateRequestsOk || code == kSwitchDevices || code == kCrtAdjust) ? r.information : 0;
    *status = result;
    // The status block is optional; without it the caller still gets the result through *status.
    if (packet->StatusBlock) {
        packet->StatusBlock->Status = result;
        packet->StatusBlock->Information = information;
    }
    // Recorded after the row has run, so while a request is being handled LastPrivateRequestCode
    // still gives the one before it. The HDMI settings path records its code before the call
    // instead.
    g_LastPrivateRequest = packet->IoControlCode;
    // TRUE is returned for unknown codes too; the failure is visible only in the status.
    return TRUE;
}
