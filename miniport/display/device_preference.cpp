// Device preference: which devices win when not all wished devices are connected, which devices the primary view
// gets in dual view, what the user chose last time, and the small device-indexing helpers of the TV and HDMI
// settings.
#include <array>
#include <bit>
#include <cstring>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

// Most wanted first.
constexpr std::array<ULONG, 11> kPriorityOrder = {DEVICE_PANEL, DEVICE_DVI,   DEVICE_DVI2,  DEVICE_DVI3,
                                                  DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3, DEVICE_CRT,
                                                  DEVICE_CRT2,  DEVICE_HDTV,  DEVICE_TV};
// The output-device records of the TV-class devices by index, and their registry name prefixes.
constexpr std::array<ULONG, 5> kIndexToBit = {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3};
// Runs parallel to kIndexToBit: the same index must name the same device in both arrays, so a new
// device has to be added at the same position in each.
constexpr std::array<const WCHAR*, 5> kIndexPrefix = {u"TV", u"HDTV", u"HDMI1", u"HDMI2", u"HDMI3"};

// Boards with this subsystem vendor ID skip the CBIOS query in ResolveDeviceSet, take a
// controller's devices in the short path of ComputeStartupDeviceSet, and use SavedDeviceSet.
constexpr USHORT kVendorAlternate = 0x10CF;
constexpr ULONG kOemTwo = 2, kOemFive = 5;
constexpr ULONG kBiosInfoBit27 = 0x8000000;
constexpr UCHAR kCr6BSecondDvi = 0x10;
// The OEM-5 start set with the panel support on: CRT, panel and TV, of which the CRT is dropped.
constexpr ULONG kOem5FullSet = DEVICE_CRT | DEVICE_PANEL | DEVICE_TV;
// Start sets that cannot be driven together.
constexpr ULONG kTvWithCrt2 = DEVICE_TV | DEVICE_CRT2, kHdtvWithCrt2 = DEVICE_HDTV | DEVICE_CRT2;

HW_DEVICE_EXTENSION* PreferenceHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

ULONG DefaultPrimary(const HW_DEVICE_EXTENSION* hw) {
    return (hw->BiosInformation & kBiosInfoBit27) ? DEVICE_CRT : DEVICE_PANEL;
}

// andMask names the bits to keep, not the bits to clear, and orValue is merged in afterwards. With
// 0x35 in the register, mask 0xEF and value 0 write 0x25. The value written is returned.
ULONG ModifyCr6B(VIEW_EXTENSION* view, UCHAR andMask, UCHAR orValue) {
    const UCHAR value =
        static_cast<UCHAR>((ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_6B_DEVICES) & andMask) | orValue);
    WriteIndexedRegister(view, REGISTER_CLASS_CR, CR_6B_DEVICES, value);
    return value;
}

} // namespace

// No buffer size is passed, so the caller must leave room for the longest prefix, five characters.
// A kind of 5 or more leaves the name as it was.
void PrefixDeviceKeyName(VIEW_EXTENSION* /*view*/, ULONG recordKind, WCHAR* name) {
    if (recordKind < kIndexPrefix.size())
        AppendWideString(name, kIndexPrefix[recordKind]);
}

ULONG DeviceIndexToBit(ULONG index) {
    return index < kIndexToBit.size() ? kIndexToBit[index] : 0;
}

// Any overlap with deviceMask counts, and controller 0 is tested first, so a mask spread over both
// controllers answers 0. The answer 2 means that neither drives the device; check for it before
// indexing ControllerRecords.
ULONG DeviceToIga(VIEW_EXTENSION* view, ULONG deviceMask) {
    const HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    if (hw->ControllerRecords[0].Devices & deviceMask)
        return 0;
    if (hw->ControllerRecords[1].Devices & deviceMask)
        return 1;
    return 2;
}

// Returns a single device bit, or 0 when no candidate is left. With CRT and TV as candidates and
// CRT taken, the answer is TV.
ULONG FirstDeviceByPriority(VIEW_EXTENSION* /*view*/, ULONG candidates, ULONG taken) {
    for (ULONG device : kPriorityOrder)
        if ((candidates & device) && !(taken & device))
            return device;
    return 0;
}

// Turns a wished set into one that suits what is connected. Mode 2 is the start-up case used by
// ReadDisplayPreference; ResolveDevicesAfterResume passes 1. The result can be 0 outside mode 2
// when nothing is connected, so callers must be ready for that.
ULONG ResolveDeviceSet(VIEW_EXTENSION* view, ULONG wanted, ULONG connected, ULONG mode) {
    HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    // A non-zero CBIOS answer ends the search here; the priority rules below only serve as the
    // fallback.
    if (hw->SubsystemVendorId != kVendorAlternate)
        if (const ULONG m = QueryCbiosDeviceMask(wanted & connected, view))
            return m;
    if (wanted != 0 && (wanted & connected) == wanted)
        return wanted;
    const bool multi = std::popcount(wanted) >= 2;
    const int n = std::popcount(connected);
    // Keeps the wished devices that are connected and adds the best other connected one, then a
    // second if there are still fewer than two. Wishing TV and DVI with TV, CRT and panel
    // connected gives TV plus panel.
    auto several = [&] {
        ULONG r = wanted & connected;
        r |= FirstDeviceByPriority(view, connected, r);
        if (std::popcount(r) < 2)
            r |= FirstDeviceByPriority(view, connected, r);
        return r;
    };
    if (mode == 2) {
        if (wanted == 0 || n == 0)
            return hw->ActiveDevices;
        if (multi && n == 1)
            return connected;
        return multi ? several() : FirstDeviceByPriority(view, connected, 0);
    }
    // After resume.
    if (multi && n == 1) {
        // In dual view the result must still name a device for each view. If the one connected
        // device was wished, the whole wish stays; otherwise the best wished device joins it, so
        // wishing panel and CRT with only DVI connected gives DVI plus panel.
        if (!hw->DualViewEnabled)
            return connected;
        return (wanted & connected) ? wanted : (connected | FirstDeviceByPriority(view, wanted, connected));
    }
    return multi ? several() : FirstDeviceByPriority(view, connected, 0);
}

// 0 stands for a missing or unreadable value, which ChoosePrimaryDevices takes as "never chosen".
ULONG ReadPrimaryDevices(VIEW_EXTENSION* view) {
    ULONG value = 0;
    if (ReadAdapterRegistryParameter(view, u"VKTDW_PrimaryDevices", 0, CopyDwordRegistryValue, &value) != 0)
        return 0;
    return value;
}

void WritePrimaryDevices(VIEW_EXTENSION* view, ULONG deviceMask) {
    WriteAdapterRegistryParameter(view, u"VKTDW_PrimaryDevices", REG_DWORD, &deviceMask, sizeof deviceMask);
}

ULONG ChoosePrimaryDevices(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    ULONG primary = ReadPrimaryDevices(view);
    if (primary == 0) {
        // The default is stored at once, so later calls read it back as if it had been chosen.
        primary = DefaultPrimary(hw);
        WritePrimaryDevices(view, primary);
    }
    ULONG f = hw->RequestedDevices & hw->ConnectedDevices;
    if ((primary & f) == primary)
        return primary;
    // A single requested and connected device is taken as it is. With none or several, the
    // priority order picks from the whole requested set, so the device chosen need not be
    // connected.
    if (std::popcount(f) != 1)
        f = FirstDeviceByPriority(view, hw->RequestedDevices, 0);
    return f ? f : DefaultPrimary(hw);
}

void ReadDisplayPreference(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    const ULONG boot = ReadRegistryDword(view, u"BootPreference", 0);
    // One shared bit is enough for the boot preference to win. It is then stored whole, and the
    // early return leaves SammPreference unread and the OEM rules below unapplied.
    if (boot & hw->CandidateDevices) {
        hw->RequestedDevices = boot;
        return;
    }
    hw->SammPreference = ReadRegistryDword(view, u"SAMM_DisplaysActivePreference", 0);
    const ULONG last = ReadRegistryDword(view, u"DisplaysActivePreference", 0);
    hw->RequestedDevices = ResolveDeviceSet(view, last, hw->CandidateDevices, 2);
    // The OEM rules come after the resolution because they replace or trim its result.
    if (hw->OemCode == kOemTwo && (hw->CandidateDevices & DEVICE_DVI))
        hw->RequestedDevices = DEVICE_DVI;
    if (hw->OemCode == kOemFive) {
        hw->Oem5Switch = 0;
        if (hw->PanelSupport && hw->RequestedDevices == kOem5FullSet)
            hw->RequestedDevices = kOem5FullSet & ~DEVICE_CRT;
    }
}

// With full zero, answers the set to carry on with, based on the active devices. Otherwise it
// looks for a set of devices to drive together and answers 0 when there is none.
ULONG ComputeStartupDeviceSet(VIEW_EXTENSION* view, ULONG full) {
    HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    if (!full) {
        ULONG r = hw->ActiveDevices;
        if (hw->OemCode == kOemTwo && (hw->SecondDviFlag || hw->SavedSecondDviFlag)) {
            hw->SecondDviFlag = 1;
            r = DEVICE_PANEL;
        }
        if (hw->SubsystemVendorId == kVendorAlternate) {
            // The controller of view 0's primary devices; a device no controller drives keeps the active set.
            VIEW_EXTENSION* view0 = hw->OwnerView ? hw->OwnerView : view;
            const ULONG controller = DeviceToIga(view0, ChoosePrimaryDevices(view0));
            if (controller < 2)
                r = hw->ControllerRecords[controller].Devices;
        }
        return r;
    }
    const ULONG active = hw->ActiveDevices;
    const ULONG usable = hw->ConnectedDevices & hw->UsableDevices;
    const int nr = std::popcount(hw->RequestedDevices), na = std::popcount(active), nu = std::popcount(usable);
    // The stored preference counts only before a mode set, with exactly one device requested and
    // every preferred device connected.
    const bool samm = !view->ModeSetFlag && nr == 1 && hw->SammPreference != 0 &&
                      (hw->SammPreference & hw->ConnectedDevices) == hw->SammPreference;
    // The first matching case wins. With panel, CRT and TV usable, only the panel active and
    // ModeSetFlag set, the requested and preferred sets are passed over and the result is panel
    // plus CRT.
    ULONG r;
    if (nu < 2)
        r = 0;
    else if (nu == 2)
        r = hw->ConnectedDevices;
    else if (!view->ModeSetFlag && nr != 1 && (hw->RequestedDevices & hw->ConnectedDevices) == hw->RequestedDevices)
        r = hw->RequestedDevices;
    else if (samm)
        r = hw->SammPreference;
    else if (na == 1)
        r = active | FirstDeviceByPriority(view, hw->ConnectedDevices, active);
    else
        r = active;
    // Compares for equality, so only these exact pairs are refused; a larger set containing one of
    // them passes.
    if (r == kTvWithCrt2 || r == kHdtvWithCrt2)
        r = 0;
    return r;
}

void ResolveDevicesAfterResume(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    // With nothing found connected the resolution is empty; the devices asked for before the power-down stay
    // requested, as an empty set would fail every later mode set.
    if (const ULONG resolved = ResolveDeviceSet(view, hw->ActiveDevices, hw->ConnectedDevices, 1))
        hw->RequestedDevices = resolved;
    // Runs even when the resolution was empty, so the preference then takes over the older
    // request.
    if (hw->DualViewEnabled)
        hw->SammPreference = hw->RequestedDevices;
}

// The save call must come before the restore call: it fills SavedDeviceSet, which restore returns
// on the alternate vendor's boards. While that is still 0, restore answers the active set.
ULONG SaveOrRestoreDeviceSet(VIEW_EXTENSION* view, ULONG restore) {
    HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    ULONG r = hw->ActiveDevices;
    if (restore) {
        if (hw->SubsystemVendorId == kVendorAlternate && hw->SavedDeviceSet != 0)
            r = hw->SavedDeviceSet;
        // The bit works inversely to the flag: it is cleared when SecondDviFlag is set and set
        // when the flag is 0. The cast mask is 0xEF, so the other seven bits survive.
        if (hw->OemCode == kOemTwo)
            ModifyCr6B(view, static_cast<UCHAR>(~kCr6BSecondDvi), hw->SecondDviFlag ? 0 : kCr6BSecondDvi);
        return r;
    }
    if (hw->SubsystemVendorId == kVendorAlternate) {
        hw->SavedDeviceSet = hw->ActiveDevices;
        const ULONG a = hw->ActiveDevices;
        const ULONG b = (a & DEVICE_PANEL) ? DEVICE_PANEL
                        : (a & DEVICE_CRT) ? DEVICE_CRT
                        : (a & DEVICE_TV)  ? DEVICE_TV
                                           : DEVICE_PANEL;
        // The device bit serves as the keep mask, so every other bit of the register is cleared
        // and the chosen bit stays only if it was already set.
        ModifyCr6B(view, static_cast<UCHAR>(b), 0);
        r = b;
    }
    if (hw->OemCode == kOemTwo)
        ModifyCr6B(view, static_cast<UCHAR>(~kCr6BSecondDvi), 0);
    return r;
}

void CopyDeviceStateToPartner(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PreferenceHw(view);
    if (!view->PartnerView || !view->PartnerView->HwDeviceExtension)
        return;
    HW_DEVICE_EXTENSION* partner = view->PartnerView->HwDeviceExtension;
    // When both views share one extension there is nothing to copy.
    if (partner == hw)
        return;
    for (ULONG device : {DEVICE_CRT, DEVICE_CRT2, DEVICE_DVI, DEVICE_DVI2, DEVICE_PANEL, DEVICE_TV, DEVICE_HDTV}) {
        // Records are indexed by bit position, so a device mask of 0x4 uses record 2. This needs
        // masks with exactly one bit set.
        const int i = std::countr_zero(device);
        partner->DeviceRecords[i] = hw->DeviceRecords[i];
    }
    partner->PanelRefresh = hw->PanelRefresh;
    partner->PanelRequestedRefresh = hw->PanelRequestedRefresh;
    partner->PanelScalingSetting = hw->PanelScalingSetting;
    partner->PanelSize = hw->PanelSize;
    partner->UsableDevices = hw->UsableDevices;
    partner->ConnectedDevices = hw->ConnectedDevices;
    partner->CandidateDevices = hw->CandidateDevices;
}
