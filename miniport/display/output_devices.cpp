// Output detection, device switching and panel scaling: which outputs are connected and active as the BIOS
// reports them, the switch of the active set (with the extra steps of OEM platform 2), the DDC bus of each
// output, the panel's scaling and scaler, the refresh rates carried between the BIOS, the device records and
// the registry, and the dual-view mark.
#include <bit>
#include <initializer_list>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

constexpr ULONG kOutputDevicesBadAnswer = 87;

// BIOS functions and OEM subfunctions.
constexpr ULONG kOutputDevicesFnOem = 0x4F14;
constexpr ULONG kOemDetect = 0x0004;
constexpr ULONG kOemActiveDevices = 0x0103;
constexpr ULONG kOemSwitchNotice = 0x020A;
constexpr ULONG kOemSetPanelScaling = 0x0306;
constexpr ULONG kOemPanelScaling = 0x0406;
constexpr ULONG kOutputDevicesOemSetActiveDevices = 0x8003;

// OEM platform code with the switch lock and busy waits.
constexpr ULONG kOutputDevicesPlatformTwo = 2;

// Registers.
constexpr UCHAR kCrc2SwitchLock = 0x02;
constexpr UCHAR kCrc2DualViewMark = 0x08;
constexpr UCHAR kGartAccessOn = 0x10;
constexpr UCHAR kSr38Scaler = 0x40;
constexpr UCHAR kSr38Factors = 0x80;
constexpr UCHAR kScalerHorizontal = 0x32, kScalerVertical = 0x33; // class 11

// The second-DVI step of a switch: 10 ms in 10-microsecond waits.
constexpr ULONG kDviStepWaits = 1000;
// The platform-2 switch: the current devices kept (CX & 0xB7), the TV bits, the second controller's bit.
constexpr ULONG kKeptCurrentBits = 0xB7;
constexpr ULONG kTvBits = 0x90;
constexpr ULONG kSecondOnBit = 0x80;
// The profile that turns GART access off around the switch (on chips with that behaviour).
constexpr ULONG kGartProfile = 20;

// Scaling words: 1 centre, 2 expand, 4 keep aspect; 0x10 and 0x20 the scaler bits of SR38.
constexpr ULONG kScaleCentre = 1;
constexpr ULONG kScaleExpand = 2;
constexpr ULONG kScaleKeepAspect = 4;
constexpr ULONG kScaleScaler = 0x10;
constexpr ULONG kScaleFactors = 0x20;

// The BIOS device numbers of the outputs whose DDC bus the new interface reports, in the order asked.
struct DDC_DEVICE {
    ULONG Bit;
    ULONG BiosDevice;
    bool OnlyWhenSupported;
};
constexpr DDC_DEVICE kDdcDevices[] = {
    {DEVICE_CRT, 0, false}, {DEVICE_CRT2, 3, false},  {DEVICE_DVI, 1, false},   {DEVICE_DVI2, 4, false},
    {DEVICE_DVI3, 9, true}, {DEVICE_HDMI1, 11, true}, {DEVICE_HDMI2, 12, true}, {DEVICE_HDMI3, 8, true},
};

// Outputs whose refresh is kept, with their registry value (null: the panel, not written).
struct REFRESH_DEVICE {
    ULONG Bit;
    const WCHAR* Value;
};
constexpr REFRESH_DEVICE kRefreshDevices[] = {
    {DEVICE_CRT, u"CrtRefresh"},      {DEVICE_DVI, u"DVICrtRefresh"}, {DEVICE_DVI2, u"DVI2CrtRefresh"},
    {DEVICE_DVI3, u"DVI3CrtRefresh"}, {DEVICE_PANEL, nullptr},        {DEVICE_CRT2, u"Crt2Refresh"},
};

CBIOS_REG_PACKET OutputDevicesPacket(ULONG subfunction) {
    CBIOS_REG_PACKET p{};
    p.Eax = kOutputDevicesFnOem;
    p.Ebx = subfunction;
    return p;
}

// 0 on success; the gate's result, or 87 when the gate ran the call and AX says it failed.
ULONG OutputDevicesOutcome(ULONG gate, const CBIOS_REG_PACKET& p) {
    if (gate != 0)
        return gate;
    return (p.Eax & 0xFFFF) == CBIOS_SUCCESS ? 0 : kOutputDevicesBadAnswer;
}

HW_DEVICE_EXTENSION* OutputDevicesHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

OUTPUT_DEVICE_RECORD& OutputDevicesRecord(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return hw->DeviceRecords[std::countr_zero(bit) % OUTPUT_DEVICE_RECORDS];
}

// A DWORD of the view's device key; false when it is missing.
bool OutputDevicesReadDword(VIEW_EXTENSION* view, const WCHAR* name, ULONG* value) {
    return ReadRegistryParameter(view, name, 0, CopyDwordRegistryValue, value) == 0;
}

void OutputDevicesSetCrBits(VIEW_EXTENSION* view, UCHAR index, UCHAR bits) {
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, index, bits, static_cast<UCHAR>(0xFF));
}
void ClearCrBits(VIEW_EXTENSION* view, UCHAR index, UCHAR bits) {
    const UCHAR keep = static_cast<UCHAR>(~bits);
    if (keep == 0)
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, index, 0, 0);
    else
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, index, 0, keep);
}
void WriteSrBit(VIEW_EXTENSION* view, UCHAR index, UCHAR bit, bool on) {
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_SR, index, on ? bit : 0, static_cast<UCHAR>(~bit));
}

// Waits until CRA1 bit 0 reads 0, at most SWITCH_BUSY_POLLS polls 10 microseconds apart; false on time-out.
bool WaitSwitchIdle(VIEW_EXTENSION* view) {
    for (ULONG poll = 0; poll < SWITCH_BUSY_POLLS; ++poll) {
        if ((ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_A1_OUTPUT_STRAPS) & 0x01) == 0)
            return true;
        DelayTenMicroseconds(1);
    }
    return false;
}

// Ends a platform-2 switch: the pending request is done and the lock goes, whatever the outcome.
void ReleaseSwitchLock(VIEW_EXTENSION* view) {
    OutputDevicesHw(view)->SwitchPending = 0;
    ClearCrBits(view, CR_C2_DVI_CONNECTED, kCrc2SwitchLock);
}

// The packet of 0x4F14/0x020A: before (ECX 0) or after (ECX 1) the switch.
ULONG SwitchNotice(VIEW_EXTENSION* view, ULONG phase, ULONG edx) {
    CBIOS_REG_PACKET p = OutputDevicesPacket(kOemSwitchNotice);
    p.Ecx = phase;
    p.Edx = edx;
    return CallCbios(view, &p);
}

} // namespace

// ---------------------------------------------------------------- detection and the device masks

ULONG DetectConnectedDevices(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    LoadDeviceDdcBuses(view);
    CBIOS_REG_PACKET p = OutputDevicesPacket(kOemDetect);
    if (const ULONG result = OutputDevicesOutcome(CallCbios(view, &p), p))
        return result;
    ULONG connected = p.Ecx & DEVICE_MASK_BITS;

    ULONG forceHdmi3AsDvi3 = 0;
    OutputDevicesReadDword(view, u"VKTW_ForceHDMI3ASDVI3", &forceHdmi3AsDvi3);
    ULONG alwaysOn = 0;
    if (OutputDevicesReadDword(view, u"TV_HDTVAlwaysOn", &alwaysOn)) {
        // 1 both, 2 the TV, 3 the HDTV; any other value adds nothing.
        constexpr ULONG kAdded[] = {0, DEVICE_TV | DEVICE_HDTV, DEVICE_TV, DEVICE_HDTV};
        if (alwaysOn < 4)
            connected |= kAdded[alwaysOn];
    } else if (view->ViewFlags & 0x1) {
        connected |= DEVICE_TV | DEVICE_HDTV;
    }

    const ULONG supported = hw->SupportedDevices;
    ULONG detected = connected & (DEVICE_CRT | DEVICE_PANEL);
    detected |=
        connected & supported & (DEVICE_TV | DEVICE_HDTV | DEVICE_CRT2 | DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3);
    view->Dvi3AsDvi2 = 0;
    if ((supported & DEVICE_DVI3) &&
        ((connected & DEVICE_DVI3) || ((connected & DEVICE_HDMI3) && forceHdmi3AsDvi3 != 0)))
        detected |= DEVICE_DVI3;
    detected |= connected & supported & (DEVICE_DVI | DEVICE_DVI2 | DEVICE_FURTHER);

    // The outputs found are the adapter's connected outputs from now on: the child status queries, the hot-plug
    // interrupt and the device and TV requests read and keep that mask.
    hw->DetectedDevices = detected;
    hw->ConnectedDevices = detected;
    hw->DetectionStatus = p.Edx & DEVICE_MASK_BITS;
    if (hw->PerDeviceDdc && detected != 0)
        LoadDeviceDdcBuses(view);
    return 0;
}

ULONG UpdateCandidateDeviceMask(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    hw->CandidateDevices = hw->OemCode == kOutputDevicesPlatformTwo ? hw->SupportedDevices : hw->DetectedDevices;
    return 0;
}

ULONG QueryActiveDevices(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    CBIOS_REG_PACKET p = OutputDevicesPacket(kOemActiveDevices);
    if (const ULONG result = OutputDevicesOutcome(CallCbios(view, &p), p))
        return result;
    hw->ActiveDevices = p.Ecx & DEVICE_MASK_BITS;
    if (p.Ecx & kSecondOnBit)
        hw->BothIgasActive = 1;
    if (!view->ModeSetFlag)
        hw->SecondDviFlag = (hw->OemCode == kOutputDevicesPlatformTwo && !(p.Ecx & DEVICE_DVI2)) ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------- switching the active outputs

ULONG SetActiveDevices(VIEW_EXTENSION* view, ULONG devices, ULONG edxValue, UCHAR secondOn, ULONG ediValue) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    const ULONG high = secondOn ? kSecondOnBit : 0;
    const bool dviStep = (devices & (DEVICE_DVI | DEVICE_DVI2 | DEVICE_DVI3)) && secondOn;
    const bool platformTwo = hw->OemCode == kOutputDevicesPlatformTwo;
    ULONG tvBits = 0;

    if (platformTwo) {
        // Another switch is running: refuse before anything is sent.
        if (ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_C2_DVI_CONNECTED) & kCrc2SwitchLock)
            return kOutputDevicesBadAnswer;
        tvBits = (hw->SecondDviFlag || !view->ModeSetFlag) ? 0 : kTvBits;
        CBIOS_REG_PACKET query = OutputDevicesPacket(kOemActiveDevices);
        if (const ULONG result = OutputDevicesOutcome(CallCbios(view, &query), query))
            return result;
        const ULONG current = query.Ecx & kKeptCurrentBits;
        OutputDevicesSetCrBits(view, CR_C2_DVI_CONNECTED, kCrc2SwitchLock);
        // From here every exit releases the lock.
        SwitchNotice(view, 0, current << 8 | devices | tvBits | high);
        if (!WaitSwitchIdle(view)) {
            ReleaseSwitchLock(view);
            return kOutputDevicesBadAnswer;
        }
    }

    CBIOS_REG_PACKET p = OutputDevicesPacket(kOutputDevicesOemSetActiveDevices);
    p.Ecx = devices | high;
    p.Edx = edxValue;
    p.Edi = ediValue;
    if (dviStep) {
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_08, CR8_FC_CLOCK_RANGES, 0x01, 0xFE);
        DelayTenMicroseconds(kDviStepWaits);
    }
    bool gartOff = false;
    if (ChipBehaviourOf(hw->ChipType).GartOffAroundSwitch && hw->ApplicationProfileId == kGartProfile &&
        (ReadIndexedRegister(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL) & kGartAccessOn)) {
        gartOff = true;
        DisableGartAccess(view);
    }
    const ULONG gate = hw->DirectCallFlag == 1 ? CallPrimaryCbios(view, &p) : CallCbios(view, &p);
    if (gartOff)
        EnableGartAccess(view);
    if (dviStep)
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_08, CR8_FC_CLOCK_RANGES, 0x00, 0xFE);
    if (const ULONG result = OutputDevicesOutcome(gate, p)) {
        if (platformTwo)
            ReleaseSwitchLock(view);
        return result;
    }

    if (!platformTwo)
        return gate;
    const ULONG notice = SwitchNotice(view, 1, devices | tvBits | high);
    hw->SwitchPending = 0;
    const bool idle = WaitSwitchIdle(view);
    ReleaseSwitchLock(view);
    return idle ? notice : kOutputDevicesBadAnswer;
}

ULONG LoadDeviceDdcBuses(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    if (!(view->ViewFlags & VIEW_FLAG_NEW_CBIOS)) {
        QueryDdcBusMap(view);
        return 0;
    }
    for (const DDC_DEVICE& d : kDdcDevices) {
        if (d.OnlyWhenSupported && !(hw->SupportedDevices & d.Bit))
            continue;
        ULONG info[6] = {d.BiosDevice, 0, 0, 0, 0, 0};
        QueryDeviceInfo(view, info);
        // The record takes the answer's EDX low byte whatever the call answered.
        OutputDevicesRecord(hw, d.Bit).DdcPort = static_cast<UCHAR>(info[3]);
    }
    return 0;
}

// ---------------------------------------------------------------- panel scaling

ULONG QueryPanelScaling(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    CBIOS_REG_PACKET p = OutputDevicesPacket(kOemPanelScaling);
    const ULONG gate = CallCbios(view, &p);
    if (gate != 0)
        return gate;
    if ((p.Eax & 0xFFFF) != CBIOS_SUCCESS)
        return 0;
    DISPLAY_CONTROLLER_RECORD& first = hw->ControllerRecords[0];
    DISPLAY_CONTROLLER_RECORD& second = hw->ControllerRecords[1];
    second.ScalingMode = 0;
    ULONG mode = 0;
    if ((p.Ecx & 0x1) && !(first.Devices & DEVICE_HDTV))
        mode = kScaleExpand;
    else if (p.Ecx & 0x2)
        mode = kScaleCentre;
    if ((p.Ecx & 0x4) && hw->KeepAspectCapable)
        mode |= kScaleKeepAspect;
    const UCHAR sr38 = ReadIndexedRegister(view, REGISTER_CLASS_SR, SR_38_SCALER_ENABLE);
    if (hw->ScalerCapable) {
        if (sr38 & kSr38Scaler)
            mode |= kScaleScaler;
        if (sr38 & kSr38Factors)
            mode |= kScaleFactors;
    }
    first.ScalingMode = mode;
    first.ScalerFields[0] = (ReadIndexedRegister(view, REGISTER_CLASS_SR, SR_59_SCALER_FIELD_0) >> 4) & 0x7;
    first.ScalerFields[1] = (ReadIndexedRegister(view, REGISTER_CLASS_SR, SR_5B_SCALER_FIELD_1) >> 4) & 0xF;
    second.ScalerFields[0] = (ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_F5_SCALER_FIELD_0) >> 4) & 0x7;
    second.ScalerFields[1] = (ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_F7_SCALER_FIELD_1) >> 4) & 0xF;
    return 0;
}

ULONG QueryPanelScalingSetting(VIEW_EXTENSION* view, ULONG /*unused*/) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    CBIOS_REG_PACKET p = OutputDevicesPacket(kOemPanelScaling);
    const ULONG gate = CallCbios(view, &p);
    if (gate == 0 && (p.Eax & 0xFFFF) == CBIOS_SUCCESS) {
        ULONG setting = (p.Ecx & 0x1) ? kScaleExpand : kScaleCentre;
        if ((p.Ecx & 0x4) && hw->KeepAspectCapable)
            setting |= kScaleKeepAspect;
        hw->PanelScalingSetting = setting;
    }
    return gate;
}

ULONG SetPanelScaling(VIEW_EXTENSION* view, ULONG flags, ULONG skip) {
    if (skip)
        return 0;
    CBIOS_REG_PACKET p = OutputDevicesPacket(kOemSetPanelScaling);
    p.Ecx = (flags & kScaleExpand) ? 3 : (flags & kScaleCentre) ? 2 : 0;
    if (flags & kScaleKeepAspect)
        p.Ecx += 4;
    p.Esi = 0;
    CallCbios(view, &p);
    if (OutputDevicesHw(view)->ScalerCapable)
        ProgramPanelScaler(view, flags, 0);
    return 0;
}

ULONG ProgramPanelScaler(VIEW_EXTENSION* view, ULONG flags, ULONG controller) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    if (controller > 1 || hw->ControllerRecords[controller].Devices != DEVICE_PANEL)
        return 1;
    const ULONG modeWidth = view->CurrentMode.Request.Width;
    const ULONG modeHeight = view->CurrentMode.Request.Height;
    // No factor can be derived from a mode of no size: nothing is written.
    if (modeWidth == 0 || modeHeight == 0)
        return 1;
    if (!(flags & kScaleExpand)) {
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_SR, SR_38_SCALER_ENABLE, 0,
                                   ~(kSr38Scaler | kSr38Factors) & 0xFF);
        return 0;
    }
    WriteSrBit(view, SR_38_SCALER_ENABLE, kSr38Scaler, flags & kScaleScaler);
    if (flags & kScaleFactors) {
        // Each factor is (panel / mode) << 8, shifted up until bit 15 is set; its high byte is programmed. A mode
        // larger than the panel in a dimension has no factor there and leaves that register alone.
        const ULONG panelWidth = hw->PanelSize >> 16, panelHeight = hw->PanelSize & 0xFFFF;
        const struct {
            ULONG panel, mode;
            UCHAR reg;
        } axes[] = {{panelWidth, modeWidth, kScalerHorizontal}, {panelHeight, modeHeight, kScalerVertical}};
        for (const auto& axis : axes) {
            // A quotient above 255 does not fit the 16-bit factor (and one that is a multiple of 256 would never
            // reach bit 15): that dimension has no factor either.
            const ULONG quotient = axis.panel / axis.mode;
            if (quotient == 0 || quotient > 0xFF)
                continue;
            ULONG factor = quotient << 8;
            while (!(factor & 0x8000))
                factor <<= 1;
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_SR_BANK1, axis.reg, static_cast<UCHAR>(factor >> 8), 0);
        }
        WriteSrBit(view, SR_38_SCALER_ENABLE, kSr38Factors, true);
    } else {
        WriteSrBit(view, SR_38_SCALER_ENABLE, kSr38Factors, false);
    }
    return 0;
}

// ---------------------------------------------------------------- refresh rates

ULONG ApplyDeviceRefreshRates(VIEW_EXTENSION* view, ULONG devices) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    auto set = [&](ULONG bit, ULONG hz) {
        return view->DisplayHwOps.pfnSetRefreshRate ? view->DisplayHwOps.pfnSetRefreshRate(view, bit, hz) : 0;
    };
    for (ULONG bit : {DEVICE_CRT, DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3}) {
        if (devices & bit)
            set(bit, OutputDevicesRecord(hw, bit).RequestedRefresh);
    }
    if (devices & DEVICE_PANEL)
        set(DEVICE_PANEL, hw->PanelRequestedRefresh);
    if (devices & DEVICE_CRT2)
        set(DEVICE_CRT2, OutputDevicesRecord(hw, DEVICE_CRT2).RequestedRefresh);
    if (devices & DEVICE_FURTHER)
        return set(DEVICE_FURTHER, OutputDevicesRecord(hw, DEVICE_CRT2).RequestedRefresh);
    return 0;
}

namespace {
// Keeps an output's current refresh in its record (the panel's in the panel record) and, but for the panel,
// under view 0's device key.
void KeepRefresh(VIEW_EXTENSION* view, const REFRESH_DEVICE& d, ULONG hz) {
    HW_DEVICE_EXTENSION* hw = OutputDevicesHw(view);
    if (d.Bit == DEVICE_PANEL) {
        hw->PanelRefresh = hz;
        return;
    }
    OutputDevicesRecord(hw, d.Bit).CurrentRefresh = hz;
    VIEW_EXTENSION* first = hw->OwnerView ? hw->OwnerView : view;
    WriteRegistryParameter(first, d.Value, REG_DWORD, &hz, sizeof hz);
}
} // namespace

void SaveDeviceRefreshRates(VIEW_EXTENSION* view, ULONG devices) {
    if (!view->DisplayHwOps.pfnGetRefreshRate)
        return;
    for (const REFRESH_DEVICE& d : kRefreshDevices)
        if (devices & d.Bit)
            KeepRefresh(view, d, view->DisplayHwOps.pfnGetRefreshRate(view, d.Bit));
}

void SaveIgaRefreshRates(VIEW_EXTENSION* view) {
    IGA_MODE_SETTING modes[2] = {};
    QueryIgaModes(view, &modes[0], &modes[1]);
    for (ULONG iga = 0; iga < 2; ++iga)
        for (const REFRESH_DEVICE& d : kRefreshDevices)
            if (view->IgaDevices[iga] & d.Bit)
                KeepRefresh(view, d, modes[iga].Refresh);
}

// ---------------------------------------------------------------- the dual-view mark

void SetDualViewMark(VIEW_EXTENSION* view) {
    OutputDevicesSetCrBits(view, CR_C2_DVI_CONNECTED, kCrc2DualViewMark);
    OutputDevicesHw(view)->DualViewMark = 1;
}

void ClearDualViewMark(VIEW_EXTENSION* view) {
    ClearCrBits(view, CR_C2_DVI_CONNECTED, kCrc2DualViewMark);
    OutputDevicesHw(view)->DualViewMark = 0;
}
