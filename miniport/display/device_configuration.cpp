// The display-device configuration: which display controller drives which device, the programming of both
// controllers and the devices for the current mode, and the records that tell the rest of the driver what each
// controller now shows. Also the centre/expand application, the cursor colour reset, the adapter's capability
// flags and a few small operations of the controllers' records.
//
// Runs under the hardware mutex at passive level. A refused device combination changes nothing; a failing mode
// set of a controller is returned at once, before the active devices or the registry change.
#include <bit>
#include <initializer_list>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

HW_DEVICE_EXTENSION* ConfigurationHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// Expects a single device bit; with several set, the record of the lowest one is returned.
OUTPUT_DEVICE_RECORD& ConfigurationRecord(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return hw->DeviceRecords[std::countr_zero(bit) % OUTPUT_DEVICE_RECORDS];
}

ULONG ConfigurationPack(ULONG width, ULONG height) {
    return width << 16 | (height & 0xFFFF);
}
ULONG ConfigurationWidth(ULONG packed) {
    return packed >> 16;
}
ULONG ConfigurationHeight(ULONG packed) {
    return packed & 0xFFFF;
}
ULONG ConfigurationCurrentResolution(const VIEW_EXTENSION* view) {
    return ConfigurationPack(view->CurrentMode.Request.Width, view->CurrentMode.Request.Height);
}

constexpr ULONG kHdmis = DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3;
constexpr ULONG kTvClass = DEVICE_TV | DEVICE_HDTV | kHdmis;
constexpr ULONG kOsWithDualView = 0x500;
constexpr ULONG kPlatformTwo = 2;

// The large desktop: 2048 x 1536 over CRT, DVI2 and DVI3 puts mode 0x118 (1024 x 768) on the second controller.
constexpr ULONG kLargeDesktopResolution = 2048u << 16 | 1536;
constexpr ULONG kLargeDesktopDevices = DEVICE_CRT | DEVICE_DVI2 | DEVICE_DVI3;
constexpr ULONG kLargeDesktopMode = 0x118;
constexpr ULONG kLargeDesktopMaximum = 1024u << 16 | 768;

// Registers.
constexpr int kCursorStackDepth = 4;
constexpr UCHAR kCr6BBothControllers = 0x80;
constexpr UCHAR kCr33Bit4 = 0x10;
constexpr UCHAR kCr42Bit4 = 0x10;
constexpr UCHAR kScratchRegisters[4] = {0x86, 0x88, 0xBC, 0xBD};
constexpr ULONG kPanelStallMicroseconds = 800000;
constexpr USHORT kVendorWithPanelStall = 0x10CF;

// Clock kinds of QueryClock.
constexpr ULONG kConfigurationClockMemory = 0, kClockFirstPixel = 1, kClockSecondPixel = 2,
                kConfigurationClockEngine = 4;

// Index and value go out together in a single word write to the sequencer's index port.
void WriteSequencerWord(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR value) {
    hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, VGA_PORT_SR_INDEX)),
                                     IndexDataWord(index, value));
}

UCHAR ConfigurationCr(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, index);
}
void ConfigurationSetCr(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    WriteIndexedRegister(view, REGISTER_CLASS_CR, index, value);
}

ULONG ConfigurationReadDword(VIEW_EXTENSION* view, const WCHAR* name, ULONG* value) {
    return ReadRegistryParameter(view, name, 0, CopyDwordRegistryValue, value);
}

// The device bits that have their own output record, in the order of their checks.
constexpr ULONG kTvClassOrder[] = {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3};

// Step 12 of the preparation: the first TV-class device of the active mask, on the view that drives it.
void PrepareTvClassDevice(VIEW_EXTENSION* view, ULONG active) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    // The order of kTvClassOrder decides when several are active: after the first match the
    // function returns and the others stay as they are.
    for (ULONG bit : kTvClassOrder) {
        if (!(active & bit))
            continue;
        VIEW_EXTENSION* driving = GetViewForDevice(view, bit);
        // Falls back to the caller's view when none drives the device.
        VIEW_EXTENSION* v = driving ? driving : view;
        OUTPUT_DEVICE_RECORD& r = ConfigurationRecord(hw, bit);
        if (bit == DEVICE_TV) {
            ReadTvOutputSettings(v, &r);
        } else {
            if (bit == DEVICE_HDTV)
                ReadTvOutputSettings(v, &r);
            else if (DEVICE_SETTINGS_RECORD* settings = HdmiSettingsOfDevice(v, bit)) {
                HdmiApplyDeviceSettings(v, settings);
                // Stored before the comparison below, which measures the mode against this
                // resolution. Without a settings record the former resolution is used.
                r.Resolution = settings->Resolution;
            }
            r.ScalingDirections = CompareModeWithDeviceSize(v, r.Resolution) & OUTPUT_SCALING_DIRECTIONS;
        }
        TvReloadContractionStatus(v, &r);
        if (r.Scaled) {
            if (bit == DEVICE_TV || bit == DEVICE_HDTV) {
                const ULONG kind = bit == DEVICE_TV ? DEVICE_SETTINGS_TV : DEVICE_SETTINGS_HDTV;
                // The kind is set before the fit because the settings array is indexed by it and
                // the record is then passed on alone.
                hw->DeviceSettings[kind].Kind = kind;
                TvFitModeToOutput(v, &hw->DeviceSettings[kind]);
            }
            TvRefreshContraction(v, &r);
        }
        return;
    }
}

// The controller whose record drives the device (0 when none does).
ULONG ControllerOf(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return (hw->ControllerRecords[1].Devices & bit) && !(hw->ControllerRecords[0].Devices & bit) ? 1 : 0;
}

// Step 10 for one HDTV or HDMI device.
void RestoreScaledOutput(VIEW_EXTENSION* view, ULONG bit) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    OUTPUT_SCALING_RECORD& o = hw->ControllerRecords[ControllerOf(hw, bit)].Output;
    const ULONG before = o.Flags & OUTPUT_SAME_TIMING;
    // Cleared first, so that the flag ends up set only when the comparison below finds the timings
    // alike.
    o.Flags &= ~OUTPUT_SAME_TIMING;
    TvRestoreSettings(view, &o);
    const OUTPUT_TIMING_RECORD* scaled = static_cast<const OUTPUT_TIMING_RECORD*>(o.ScaledTiming);
    // Counts as the same timing when both members of each pair agree and the centre is exactly
    // half the size, for example 360 for a size of 720.
    if (o.ScaledOutput && scaled && scaled->HorizontalPair[0] == scaled->HorizontalPair[1] &&
        scaled->VerticalPair[0] == scaled->VerticalPair[1] && scaled->Centre[0] * 2 == scaled->Size[0] &&
        scaled->Centre[1] * 2 == scaled->Size[1])
        o.Flags |= OUTPUT_SAME_TIMING;
    // A change in either direction needs the scaler programmed, both when scaling starts and when
    // it stops. The flag is settled before the overscan and display size calls, which receive the
    // same record.
    if ((o.Flags & OUTPUT_SAME_TIMING) != before)
        o.Flags |= OUTPUT_PROGRAM_SCALER;
    TvComputeOverscanTiming(view, &o);
    ProgramIgaDisplaySize(view, &o);
}

} // namespace

// ---- small operations
void QueryCbiosCapabilities(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    ULONG flags = CAPABILITY_ALWAYS;
    if (IsEngineChipType(hw->ChipType))
        flags |= CAPABILITY_ENGINE_CHIP;
    ULONG kind = 0;
    constexpr ULONG kHdmiKind = 1;
    // The HDMI3 capability needs both a successful call, which returns 0, and the HDMI kind in the
    // answer.
    if (CbiosCallGetDeviceKind(hw->CbiosContext, &kind, DEVICE_HDMI3) == 0 && kind == kHdmiKind)
        flags |= CAPABILITY_HDMI3;
    hw->CbiosCapabilities = flags;
    hw->DriverAttributeFlags = flags;
}

void EnableGartAccessForChip(VIEW_EXTENSION* view) {
    if (IsEngineChipType(ConfigurationHw(view)->ChipType))
        EnableGartAccess(view);
}

void StoreDeviceIgaIndexes(VIEW_EXTENSION* view, ULONG devices) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    for (ULONG bit : {DEVICE_TV, DEVICE_CRT, DEVICE_PANEL, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3})
        if (devices & bit)
            ConfigurationRecord(hw, bit).IgaIndex = DeviceToIga(view, bit);
}

void SaveScratchRegisters(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    for (int i = 0; i < 4; ++i)
        hw->ScratchRegisters[i] = ConfigurationCr(view, kScratchRegisters[i]);
}

// Finds the controller first and derives the view from it. The controller number is written only
// when a record lists the device, so it must not be read if none does. In dual view the result can
// also be null because there is no second view.
VIEW_EXTENSION* FindViewForDevice(VIEW_EXTENSION* view, ULONG deviceBit, ULONG* controller) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    for (ULONG i = 0; i < 2; ++i) {
        if (!(hw->ControllerRecords[i].Devices & deviceBit))
            continue;
        *controller = i;
        // Without dual view one view covers both controllers, so the caller's own is the answer.
        if (!hw->DualViewEnabled)
            return view;
        return i == 0 ? hw->OwnerView : hw->SecondView;
    }
    return nullptr;
}

// Sets the hardware cursor to a white foreground and a black background on one controller, leaving
// the first CRTC file selected.
void ResetCursorColors(VIEW_EXTENSION* view, ULONG controller) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    if (controller == 1)
        WriteSequencerWord(hw, SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER);
    // The value read is not needed: reading CR45 resets the position in the cursor colour stacks,
    // so the four writes that follow start at the first byte. The same is done again before the
    // background.
    ConfigurationCr(view, CR_45_CURSOR_MODE);
    for (int i = 0; i < kCursorStackDepth; ++i)
        ConfigurationSetCr(view, CR_4A_CURSOR_FOREGROUND, 0xFF);
    ConfigurationCr(view, CR_45_CURSOR_MODE);
    for (int i = 0; i < kCursorStackDepth; ++i)
        ConfigurationSetCr(view, CR_4B_CURSOR_BACKGROUND, 0x00);
    if (controller == 1)
        WriteSequencerWord(hw, SR_26_CRTC_SELECT, SR26_FIRST_CONTROLLER);
}

// ---- the preparation
ULONG ConfigurableDevices(const HW_DEVICE_EXTENSION* hw) {
    return hw->SupportedDevices;
}

// Splits the requested devices between the controllers, records which are primary and which are
// clones, and prepares the device records for the mode set. Returns the requested mask, or 0 when
// the combination is refused.
ULONG PrepareDeviceConfiguration(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    const ULONG saved[2] = {view->IgaDevices[0], view->IgaDevices[1]};
    // Cleared because GetDeviceCapability leaves the second entry unwritten when one controller
    // takes the whole combination.
    view->IgaDevices[0] = view->IgaDevices[1] = 0;
    // Comes out 0 only with dual view off and the second DVI flag set; in the other cases a
    // divisible combination is given one part per controller.
    const ULONG dual = (!hw->DualViewEnabled && hw->SecondDviFlag) ? 0 : 1;
    const ULONG requested = hw->RequestedDevices;
    auto refuse = [&] {
        // Puts back the former split, so that IgaDevices does not keep a combination that was
        // turned down.
        view->IgaDevices[0] = saved[0];
        view->IgaDevices[1] = saved[1];
        return 0u;
    };
    if (!view->DisplayHwOps.pfnGetDeviceCapability ||
        view->DisplayHwOps.pfnGetDeviceCapability(view, requested, dual, view->IgaDevices) == 0)
        return refuse();

    VIEW_EXTENSION* first = hw->OwnerView ? hw->OwnerView : view;
    if (hw->DualViewEnabled) {
        // In dual view the devices are divided between the two views instead of being cloned: the
        // owner gets the chosen primary ones and the second view the rest of the request.
        const ULONG primary = ChoosePrimaryDevices(view);
        first->PrimaryDevices = primary;
        first->PrimaryIga = DeviceToIga(view, primary);
        first->CloneDevices = 0;
        if (hw->SecondView) {
            hw->SecondView->PrimaryDevices = requested & ~primary;
            hw->SecondView->PrimaryIga = DeviceToIga(view, requested & ~primary);
            hw->SecondView->CloneDevices = 0;
        }
    } else if (view->IgaDevices[0] == 0) {
        // The first controller has nothing to drive, so the devices of the second become the
        // primary ones.
        view->PrimaryDevices = view->IgaDevices[1];
        view->PrimaryIga = 1;
        view->CloneDevices = 0;
    } else if (view->IgaDevices[1] != 0) {
        // Both controllers show this one view: the first drives the primary devices and the second
        // the clones.
        view->PrimaryDevices = view->IgaDevices[0];
        view->PrimaryIga = 0;
        view->CloneDevices = view->IgaDevices[1];
        view->CloneFlag = 1;
    } else {
        view->PrimaryDevices = view->IgaDevices[0];
        view->PrimaryIga = 0;
        view->CloneDevices = 0;
    }

    // From here on the mask holds this view's devices in dual view, and primary plus clone devices
    // otherwise.
    ULONG devices = view->PrimaryDevices;
    if (hw->DualViewEnabled)
        view->ViewDevices = devices;
    else
        devices |= view->CloneDevices;
    // With source programming, an empty choice falls back to the devices that are already active.
    if (devices == 0 && hw->SourceProgramming)
        devices = hw->ActiveDevices;
    devices &= ConfigurableDevices(hw);

    const MODE_REQUEST& mode = view->CurrentMode.Request;
    // This chip family does not take an 8-bit mode on a TV, so the configuration is turned down.
    if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS && mode.BitsPerPixel == 8 && (devices & DEVICE_TV))
        return refuse();

    const ULONG index = ResolutionToIndex(ConfigurationCurrentResolution(view));
    UpdateDeviceModeSizes(view, devices);
    // The mode's refresh becomes the request of the devices only when RefreshChanged is clear;
    // otherwise the records keep the requests they hold.
    if (!view->RefreshChanged) {
        for (ULONG bit : {DEVICE_CRT, DEVICE_CRT2})
            if (devices & bit)
                ConfigurationRecord(hw, bit).RequestedRefresh = mode.Refresh;
        // The panel record keeps its requested refresh in the adapter's panel words.
        if (devices & DEVICE_PANEL)
            hw->PanelRequestedRefresh = mode.Refresh;
        for (ULONG bit : {DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3})
            if (devices & bit) {
                // A table without an entry at or below the refresh keeps the device's own.
                if (const ULONG refresh = PickRefreshAtMost(view, &ConfigurationRecord(hw, bit), index, mode.Refresh))
                    ConfigurationRecord(hw, bit).RequestedRefresh = refresh;
            }
    }
    for (ULONG bit : {DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3})
        if (devices & bit) {
            // Runs after the loop above, so that the selection starts from the refresh just
            // requested for the device.
            SelectDeviceRefresh(view, &ConfigurationRecord(hw, bit), &mode);
            CheckPanelModeLimit(view, &ConfigurationRecord(hw, bit), &mode);
        }
    if (view->DisplayHwOps.pfnUpdateActiveDeviceFlags)
        view->DisplayHwOps.pfnUpdateActiveDeviceFlags(view);

    ULONG active = hw->ActiveDevices;
    if (hw->DualViewEnabled)
        for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView})
            if (v && v->CurrentMode.Request.Height == 0)
                active &= ~v->ViewDevices;
    if (active & kTvClass)
        PrepareTvClassDevice(view, active);
    // The mask goes back as requested; the limit to supported devices applied only to the
    // preparation above.
    return requested;
}

// ---- the output records
void BuildOutputRecords(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    // The TV sub-record: of the TV when it is active, else of the HDTV.
    const OUTPUT_DEVICE_RECORD* tv = (hw->ActiveDevices & DEVICE_TV)     ? &ConfigurationRecord(hw, DEVICE_TV)
                                     : (hw->ActiveDevices & DEVICE_HDTV) ? &ConfigurationRecord(hw, DEVICE_HDTV)
                                                                         : nullptr;
    // Both records are reset and given their devices before the second loop asks for views and
    // limits, so no lookup there meets a half-old pair of records.
    for (ULONG i = 0; i < 2; ++i) {
        DISPLAY_CONTROLLER_RECORD& c = hw->ControllerRecords[i];
        c.State = 0;
        c.ModeExceedsDevice = 0;
        c.DeviceWidth = c.DeviceHeight = c.MaxWidth = c.MaxHeight = 0;
        c.ClearedWords[0] = c.ClearedWords[1] = 0;
        c.MoreClearedWords[0] = c.MoreClearedWords[1] = 0;
        c.Bank = i == 0 ? SR26_FIRST_CONTROLLER : SR26_SECOND_CONTROLLER;
        c.Devices = view->IgaDevices[i];
    }
    for (ULONG i = 0; i < 2; ++i) {
        DISPLAY_CONTROLLER_RECORD& c = hw->ControllerRecords[i];
        // An idle controller keeps the cleared sizes and State 0.
        if (c.Devices == 0)
            continue;
        c.State = 1;
        DEVICE_LIMITS_REQUEST asked{c.Devices, LIMITS_RESOLUTION, 0, 0};
        DEVICE_LIMITS own{};
        GetDeviceLimits(view, &asked, &own);
        // The same request is sent again with another flag: the first answer gives the device's
        // own resolution, the second the largest it supports.
        asked.Flags = LIMITS_MAX_RESOLUTION;
        DEVICE_LIMITS largest{};
        GetDeviceLimits(view, &asked, &largest);
        c.DeviceWidth = ConfigurationWidth(own.Resolution);
        c.DeviceHeight = ConfigurationHeight(own.Resolution);
        ULONG maximum = largest.MaxResolution;
        VIEW_EXTENSION* driving = GetViewForDevice(view, c.Devices);
        // A controller whose devices have no view counts as not exceeded.
        c.ModeExceedsDevice = driving && ModeExceedsSize(ConfigurationCurrentResolution(driving), maximum) ? 1 : 0;
        if (c.Devices & DEVICE_TV) {
            constexpr ULONG kTvContraction = 0x8;
            // Only the contraction bit follows the TV's status; the other bits of the scaling mode
            // stay as ApplyCenterExpandModes stored them.
            c.ScalingMode =
                (tv && tv->ContractionStatus) ? (c.ScalingMode | kTvContraction) : (c.ScalingMode & ~kTvContraction);
        }
        if (hw->LargeDesktop) {
            // The large desktop is larger than what a single device shows, so the exceeded mark is
            // dropped and 1024 x 768 is recorded as the maximum.
            c.ModeExceedsDevice = 0;
            maximum = kLargeDesktopMaximum;
        }
        c.MaxWidth = ConfigurationWidth(maximum);
        c.MaxHeight = ConfigurationHeight(maximum);
    }
    FillOutputRecords(view);
}

// Links a controller to the timings of its TV-class device and derives the scaler flags. A
// controller without a scaled output ends with an empty scaling record.
void FillOutputRecords(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    for (DISPLAY_CONTROLLER_RECORD& c : hw->ControllerRecords)
        c.Output.ScaledOutput = 0;
    for (DISPLAY_CONTROLLER_RECORD& c : hw->ControllerRecords) {
        OUTPUT_SCALING_RECORD& o = c.Output;
        o.Flags &= ~OUTPUT_SCALING_DIRECTIONS;
        for (ULONG bit : kTvClassOrder)
            if (c.Devices == bit) {
                // Reached only when the device is the sole one on the controller; one that shares
                // its controller does not link its timings.
                OUTPUT_DEVICE_RECORD& r = ConfigurationRecord(hw, bit);
                o.ScaledOutput = r.Scaled;
                // These point into the device record instead of copying it, so later changes to
                // its timings are seen through them.
                o.ScaledTiming = &r.ScaledTiming;
                o.NormalTiming = &r.NormalTiming;
                if (bit != DEVICE_TV)
                    o.Flags |= r.ScalingDirections & OUTPUT_SCALING_DIRECTIONS;
            }
        // The scaler needs programming unless source programming is on or the timing was kept from
        // the last configuration.
        if (!hw->SourceProgramming && !(hw->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING))
            o.Flags |= OUTPUT_PROGRAM_SCALER;
        // Without scaling the whole record is wiped, including the flags set just above.
        if (!o.ScaledOutput)
            o = {};
        else if (o.Flags & OUTPUT_SCALING_BIT27)
            o.Flags |= OUTPUT_SCALING_BIT31;
    }
}

// ---- centre and expand
void ApplyCenterExpandModes(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    DISPLAY_HW_OPS& ops = view->DisplayHwOps;
    for (ULONG bit : {DEVICE_PANEL, DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3})
        if ((hw->ActiveDevices & bit) && ops.pfnUpdateCenterExpandMode)
            ops.pfnUpdateCenterExpandMode(view, bit);
    struct Dvi {
        ULONG bit;
        ULONG* setting;
    };
    // Pointers to the settings, so that the loop below can treat the three DVI outputs alike.
    const Dvi dvis[] = {{DEVICE_DVI, &hw->DviScalingSetting},
                        {DEVICE_DVI2, &hw->Dvi2ScalingSetting},
                        {DEVICE_DVI3, &hw->Dvi3ScalingSetting}};
    constexpr ULONG kCentred = 0x1, kExpanded = 0x2, kHdtvSettingBits = 0x37;
    ULONG words[2] = {};
    for (ULONG i = 0; i < 2; ++i) {
        const ULONG devices = hw->ControllerRecords[i].Devices;
        if (devices & DEVICE_PANEL) {
            words[i] = hw->PanelScalingSetting;
            if (ops.pfnSetPanelScaling)
                ops.pfnSetPanelScaling(view, hw->PanelScalingSetting, i);
            // The panel's setting decides for the controller, even when a DVI device shares it.
            continue;
        }
        const Dvi* dvi = nullptr;
        // With several DVI devices on one controller, the first in the order of the table supplies
        // the setting.
        for (const Dvi& d : dvis)
            if (!dvi && (devices & d.bit))
                dvi = &d;
        if (dvi) {
            const OUTPUT_DEVICE_RECORD& r = ConfigurationRecord(hw, dvi->bit);
            // A copy is changed below, so the user's stored setting survives a mode that has to be
            // centred.
            ULONG word = *dvi->setting;
            // A DVI the EDID does not offer the mode on and that needs no scaling is centred.
            if (!r.EdidMatch && !r.NeedsScaling)
                word = (word & ~kExpanded) | kCentred;
            words[i] = word;
            if (ops.pfnSetPanelScaling)
                ops.pfnSetPanelScaling(view, *dvi->setting, i);
        } else if (devices & DEVICE_HDTV) {
            words[i] = hw->HdtvScalingSetting & kHdtvSettingBits;
        }
    }
    if (ops.pfnQueryPanelScaling)
        ops.pfnQueryPanelScaling(view);
    // Stored only after the hooks have run, in one go for both controllers.
    hw->ControllerRecords[0].ScalingMode = words[0];
    hw->ControllerRecords[1].ScalingMode = words[1];
}

// ---- the configuration
ULONG ConfigureDisplayDevices(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = ConfigurationHw(view);
    ULONG devices = PrepareDeviceConfiguration(view);
    if (devices == 0)
        return 2;

    // Dual view alone is not enough: the system version must also be above the threshold.
    if (hw->OsVersionCode > kOsWithDualView && hw->DualViewEnabled)
        hw->AdapterFlags |= ADAPTER_FLAG_TWO_CONTROLLERS;
    hw->TwoControllers = (hw->AdapterFlags & ADAPTER_FLAG_TWO_CONTROLLERS) ? 1 : 0;
    // This platform uses both controllers without the second DVI flag, whatever the adapter flag
    // says.
    if (hw->OemCode == kPlatformTwo && hw->SecondDviFlag == 0)
        hw->TwoControllers = 1;

    ULONG resolutions[2] = {}, modeNumbers[2] = {};
    GetIgaScanoutResolutions(view, devices, resolutions, modeNumbers);
    ConfigurationReadDword(view, u"VKTDW_LargeDesktop", &hw->LargeDesktopValue);
    // Needs the registry value, the exact 2048 x 1536 mode and exactly the three listed devices;
    // one more or one fewer turns it off.
    hw->LargeDesktop = hw->LargeDesktopValue != 0 && ConfigurationCurrentResolution(view) == kLargeDesktopResolution &&
                               devices == kLargeDesktopDevices
                           ? 1
                           : 0;
    if (hw->LargeDesktop)
        modeNumbers[1] = kLargeDesktopMode;

    // Taken before the mode set, because the branch below can raise the flag itself; the value
    // used by the later steps is read again afterwards.
    const bool keepTiming = (hw->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING) != 0;
    ULONG result = 0;
    if (!keepTiming) {
        if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS) {
            ULONG programmed = 0;
            SetIgaDevices(view);
            if (hw->SwitchPending == 1)
                UpdateChangedIgaDevices(view, 0);
            // Remembers whether the cursor was on, since programming a controller may turn it off;
            // it is switched on again after a successful mode set.
            const bool cursorBit = (ConfigurationCr(view, CR_45_CURSOR_MODE) & 0x01) != 0;
            for (ULONG i = 0; i < 2; ++i) {
                const ULONG d = view->IgaDevices[i];
                IGA_MODE_CACHE& cache = hw->ControllerRecords[i].ModeCache;
                if (d == 0) {
                    // Emptied so that the controller is programmed when a device returns to it,
                    // even for the mode it showed before.
                    cache = {};
                    continue;
                }
                if (resolutions[i] == 0) {
                    // A controller without a scanout resolution is not programmed, so its devices
                    // are also left out of the active mask stored later.
                    devices &= ~d;
                    continue;
                }
                DEVICE_LIMITS_REQUEST asked{d, LIMITS_REFRESH, 0, 0};
                DEVICE_LIMITS limits{};
                GetDeviceLimits(view, &asked, &limits);
                VIEW_EXTENSION* driving = GetViewForDevice(view, d);
                // In dual view the two controllers can run at different depths, so the depth comes
                // from the view that drives these devices.
                const ULONG depth = (driving ? driving : view)->CurrentMode.Request.BitsPerPixel;
                // The mode set is skipped when resolution, depth, refresh and devices are all
                // unchanged. The controller record still describes the previous configuration
                // here, because BuildOutputRecords refreshes it only later.
                if (cache.Resolution == resolutions[i] && cache.Depth == depth && cache.Refresh == limits.Refresh &&
                    hw->ControllerRecords[i].Devices == d) {
                    cache.Status = 0;
                } else {
                    result = SetIgaMode(view, i, resolutions[i], depth, limits.Refresh);
                    ++programmed;
                    // The cache is filled only after success; a failure empties it, so that the
                    // next attempt does not take the mode for already set.
                    if (result == 0)
                        cache = {0, resolutions[i], depth, limits.Refresh};
                    else
                        cache = {};
                }
                // Done for a cached controller too, whose cursor colours and fetch count may have
                // changed without a mode set.
                ResetCursorColors(view, i);
                AdjustIgaFetchCount(view, i);
                if (result != 0)
                    break;
            }
            if (result == 0) {
                if (hw->SwitchPending == 1)
                    UpdateChangedIgaDevices(view, 1);
                SaveIgaRefreshRates(view);
                if (programmed == 0) {
                    // Neither controller was programmed, so the later steps treat the timing as
                    // kept and skip what only a fresh mode set needs.
                    hw->AdapterFlags |= ADAPTER_FLAG_KEEP_TIMING;
                } else if (cursorBit) {
                    ConfigurationSetCr(view, CR_45_CURSOR_MODE, ConfigurationCr(view, CR_45_CURSOR_MODE) | 0x01);
                    if (hw->TwoControllers) {
                        // CR45 exists once per controller, so the cursor bit is set again in the
                        // second register file, and the first is selected afterwards.
                        WriteSequencerWord(hw, SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER);
                        ConfigurationSetCr(view, CR_45_CURSOR_MODE, ConfigurationCr(view, CR_45_CURSOR_MODE) | 0x01);
                        WriteSequencerWord(hw, SR_26_CRTC_SELECT, SR26_FIRST_CONTROLLER);
                    }
                }
            }
        } else {
            if (devices != 0)
                ApplyDeviceRefreshRates(view, devices);
            // The device mask is split over two registers before the mode is set: devices 0x401
            // give 0x01 in CR6B and 0x04 in CR6C. Bit 7 of CR6B marks the use of both controllers.
            ConfigurationSetCr(view, CR_6B_DEVICES,
                               static_cast<UCHAR>((devices & 0x7F) | (hw->TwoControllers ? kCr6BBothControllers : 0)));
            ConfigurationSetCr(view, CR_6C_DEVICES_HIGH, static_cast<UCHAR>((devices >> 8) & 0x07));
            if (view->DisplayHwOps.pfnSetVbeMode)
                view->DisplayHwOps.pfnSetVbeMode(view, modeNumbers[0], 0);
            SetScanLineLength(view, ConfigurationWidth(resolutions[0]));
            // The first controller was set through the hook above; the second one takes its own
            // mode number, which the large desktop replaces.
            if (hw->TwoControllers)
                result = SetActiveDevices(view, devices, modeNumbers[1], 1, 0);
            ResetCursorColors(view, 0);
            AdjustIgaFetchCount(view, 0);
            if (hw->TwoControllers) {
                ResetCursorColors(view, 1);
                AdjustIgaFetchCount(view, 1);
            }
            SaveDeviceRefreshRates(view, devices);
        }
        EnableGartAccessForChip(view);
        SaveScratchRegisters(view);
        view->SavedExtended0B = ReadIndexedRegister(view, view->EngineClass, CR9_0B_FIFO_FIRST);
        // The steps just above run even after a failure. The return comes before the active
        // devices and the registry change, so both go on naming the last working configuration.
        if (result != 0)
            return result;

        hw->ActiveDevices = devices;
        ULONG value = hw->ActiveDevices;
        // Each view has registry parameters of its own, so the active devices are written once for
        // the owner and once more for a second view.
        WriteRegistryParameter(hw->OwnerView ? hw->OwnerView : view, u"DisplaysActivePreference", REG_DWORD, &value,
                               sizeof value);
        if (hw->SecondView)
            WriteRegistryParameter(hw->SecondView, u"DisplaysActivePreference", REG_DWORD, &value, sizeof value);
        const UCHAR cr33 = ConfigurationCr(view, CR_33_STREAMS_STATUS);
        hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, VGA_PORT_CR_INDEX)),
                                         IndexDataWord(CR_33_STREAMS_STATUS, static_cast<UCHAR>(cr33 & ~kCr33Bit4)));
        // One 8-bit view shown by two controllers needs the palette loaded again.
        if (hw->TwoControllers && view->CurrentMode.Request.BitsPerPixel == 8 && !hw->DualViewEnabled)
            RefreshDacPalette(view);
    }

    ApplyClockSettings(view);
    // Clocks are read back after ApplyClockSettings, so the records hold the rates now in effect.
    // This also happens when the timing was kept.
    QueryClock(view, kConfigurationClockMemory, &hw->MemoryClock);
    QueryClock(view, kConfigurationClockEngine, &hw->EngineClock);
    QueryClock(view, kClockFirstPixel, &hw->ControllerRecords[0].PixelClock);
    QueryClock(view, kClockSecondPixel, &hw->ControllerRecords[1].PixelClock);

    // Comes after ActiveDevices has been updated, from which the TV sub-record is chosen, and
    // before the steps below that look up controllers through the records.
    if (view->DisplayHwOps.pfnBuildOutputRecords)
        view->DisplayHwOps.pfnBuildOutputRecords(view);
    StoreDeviceIgaIndexes(view, devices);
    // Read again because an unchanged configuration may have raised the flag during the mode set
    // step.
    const bool keep = (hw->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING) != 0;
    if ((hw->CbiosCapabilities & CAPABILITY_GAMMA) && !keep)
        ApplyGamma(view);

    const MODE_REQUEST& mode = view->CurrentMode.Request;
    if (devices & DEVICE_CRTS) {
        ClearCrtAdjustment(view);
        if (!hw->DualViewEnabled)
            for (ULONG i = 0; i < 2; ++i)
                if (hw->ControllerRecords[i].Devices & DEVICE_CRTS) {
                    ResetCrtAdjustment(view, i);
                    // Stored CRT adjustments belong to one size, refresh and controller, so the
                    // key carries the controller index along with the mode.
                    const CRT_ADJUST_KEY key{mode.Width, mode.Height, mode.Refresh, i};
                    LoadCrtAdjustment(view, &key);
                }
    }
    for (ULONG bit : {DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3}) {
        if (!(devices & bit))
            continue;
        const ULONG scaling = ConfigurationRecord(hw, bit).ScalingDirections;
        // Only devices with this scaling flag have their controller's display size changed; the
        // flags passed on say which directions to set.
        if (scaling & OUTPUT_SCALING_BIT27)
            ApplyDeviceDisplaySize(view, bit, scaling);
        if (bit == DEVICE_DVI && view->ChipFamily == CHIP_FAMILY_FIRST_BIOS) {
            const UCHAR r39 = ReadIndexedRegister(view, REGISTER_CLASS_SR_BANK1, SR2_39_DVI_CONTROL);
            // Keeps the low three bits and sets 0x98: an old value of 0x05 becomes 0x9D.
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_SR_BANK1, SR2_39_DVI_CONTROL,
                                       static_cast<UCHAR>((r39 & 0x07) | 0x98), 0);
        }
    }
    for (ULONG bit : {DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3}) {
        if (!(devices & bit))
            continue;
        RestoreScaledOutput(view, bit);
        if (bit == DEVICE_HDTV) {
            for (ULONG i = 0; i < 2; ++i) {
                // Finds the mode on each controller separately, since in dual view only one of
                // them may be at 8 bits per pixel.
                VIEW_EXTENSION* v = GetViewForDevice(view, hw->ControllerRecords[i].Devices);
                if (!v || v->CurrentMode.Request.BitsPerPixel != 8 || hw->ControllerRecords[i].Devices == 0)
                    continue;
                // Picks the register class of the controller itself, so SR26 need not be switched
                // by hand here.
                const REGISTER_CLASS bank = i == 0 ? REGISTER_CLASS_CR : REGISTER_CLASS_CR_IGA2;
                const UCHAR cr42 = ReadIndexedRegister(view, bank, CR_42_FIFO_QUEUE);
                WriteIndexedRegisterMasked(view, bank, CR_42_FIFO_QUEUE, static_cast<UCHAR>(cr42 & ~kCr42Bit4), 0);
            }
        } else if (!keep) {
            // The transmitter and its audio are set up again only after a real mode set; a kept
            // timing leaves them running undisturbed.
            HdmiAudioResetEngine(view);
            HdmiInitTransmitter(view);
            HdmiAudioSetDefaultFormat(view);
        }
    }
    if (devices & DEVICE_TV) {
        // The result is 0 when the mode has exactly the TV's size, in which case the display size
        // below needs no change.
        const ULONG w = CompareModeWithDeviceSize(view, ConfigurationRecord(hw, DEVICE_TV).Resolution);
        OUTPUT_SCALING_RECORD& o = hw->ControllerRecords[ControllerOf(hw, DEVICE_TV)].Output;
        o.Flags &= ~OUTPUT_SAME_TIMING;
        if (!keep)
            TvRestoreAllSettings(view);
        TvComputeOverscanTiming(view, &o);
        // A scaled output already fits the mode to the TV, so the controller's display size is
        // adjusted only for an unscaled one.
        if (!o.ScaledOutput && w != 0)
            ApplyDeviceDisplaySize(view, DEVICE_TV, w);
        if (!hw->SourceProgramming)
            ApplyTv1024x768Timing(view);
    }
    if ((devices & DEVICE_PANEL) &&
        (hw->SubsystemVendorId == kVendorWithPanelStall || hw->HostBridgeVendorId == kVendorWithPanelStall) &&
        hw->ResumeFlag == 1)
        StallMicroseconds(kPanelStallMicroseconds);
    // Evaluated last, because the steps above may still set or clear the same-timing flag; a
    // scaled timing equal to the normal one counts as no scaling.
    for (DISPLAY_CONTROLLER_RECORD& c : hw->ControllerRecords)
        c.Output.ScalingInEffect = (c.Output.Flags & OUTPUT_SAME_TIMING) ? 0 : c.Output.ScaledOutput;
    ApplyDisplayThresholds(view);
    // The request to keep the timing holds for one completed configuration, so the next one
    // decides afresh.
    hw->AdapterFlags &= ~ADAPTER_FLAG_KEEP_TIMING;
    return 0;
}
