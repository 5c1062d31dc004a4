// Power-state changes of the adapter and of its outputs: the change under the hardware mutex, the output table,
// the adapter's power-down and power-up sequences, the once-per-power-down register save, the GART table's
// backup across power-off, the source visibility pair, the retrace wait of the output sequences and the AGP
// fast-write switches.
//
// Every wait is bounded: the panel's shutdown wait by 450 rounds of 1140 microseconds of virtual time, each
// phase of the retrace wait by 0x100000 reads. A change completes when a wait runs out.
#include <cstring>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"
#include "platform/dxgk/escape_records.h"

namespace {

// As a device id this selects the whole adapter in SetDevicePowerState; as an index it makes
// SetDisplayPower act on all outputs.
constexpr ULONG kPowerStateWholeAdapter = 0xFFFFFFFF;
constexpr ULONG kSuccess = 0;
constexpr ULONG kRefused = ERROR_INVALID_PARAMETER;

// Power states of the video-port record.
enum : ULONG {
    kPowerOn = 1,
    kPowerStandBy = 2,
    kPowerSuspend = 3,
    kPowerOff = 4,
    kPowerHibernate = 5,
    kPowerShutdown = 6,
};

// The panel's child codes, and the ids accepted without action on adapters with the feature bit.
constexpr ULONG kPanelLegacyCode = 0x110;
constexpr ULONG kPanelUid = 0x547A0002;
constexpr ULONG kInertIds[] = {0x547A0080, 0x547A0100, 0x547A0200};
constexpr ULONG kFeatureInertIds = 0x20000000;

constexpr ULONG kOsShutdownCode = 0x501;
constexpr USHORT kPowerStateVendorPlatform = 0x10CF;
constexpr USHORT kHostVendorAgpRestore = 0x10DE;
constexpr ULONG kAgpBus = 1;
constexpr ULONG kPostNeeded = 0x1;
constexpr ULONG kViewFlagFastWriteCheck = 0x2000;
constexpr ULONG kAgpRateField = 0x00F00000; // bits 20-23 of the host bridge's AGP status
constexpr ULONG kAgpRateRestored = 0x00300000;
constexpr ULONG kAgpCommandFastWrite = 0x10; // bit 4 of the AGP command

// Registers of the power paths.
constexpr UCHAR SR01_SCREEN_OFF = 0x20;
constexpr UCHAR SR3C_PANEL_OFF = 0x10;
constexpr UCHAR SR41_SHUTDOWN = 0xC6;
constexpr UCHAR SR46_READY = 0x40;
constexpr UCHAR SR46_BUSY = 0x80;
constexpr UCHAR CR33_RETRACE_BIT = 0x04;
constexpr UCHAR CR56_WINDOW_ON = 0x40;
constexpr UCHAR CR6C_DUAL_BIT = 0x80;
// CR492_AWAKE_KEEP is the complement of this mask (0x09 and 0xF6), so power-up clears exactly the
// bits that power-down sets. Change the two together.
constexpr UCHAR CR492_SLEEP_BITS = 0x09;
constexpr UCHAR CR492_AWAKE_KEEP = 0xF6;
constexpr UCHAR CR4A0_GART_ACCESS = 0x10;
// These keep masks each clear a single bit: 0xDF clears bit 5 and 0xF7 clears bit 3.
constexpr UCHAR CR7E0_SUSPEND_KEEP = 0xDF;
constexpr UCHAR CR4D7_SUSPEND_KEEP = 0xF7;
constexpr UCHAR CR9_00 = 0x00, CR9_34 = 0x34, CR9_3D = 0x3D, CR9_8F = 0x8F;

// 450 rounds of 1140 us come to 513 ms, the longest time a panel shutdown can hold up its caller.
constexpr ULONG kPanelShutdownRounds = 450;
constexpr ULONG kPanelShutdownStallMicroseconds = 1140;
constexpr ULONG kRetraceReadsPerPhase = 0x100000;
constexpr ULONG kGartTableTag = 0x7A54;
constexpr ULONG kGartControlDefault = 0x8;

// The registers that the POST does not rebuild and the resume restores, as (class, index).
struct SavedRegister {
    REGISTER_CLASS registerClass;
    UCHAR index;
};
// CR4_D7 belongs here because SuspendGartEngine clears one of its bits on the BIOS engine
// families; the copy saved before that brings the bit back.
constexpr SavedRegister kResumeRegisters[] = {
    {REGISTER_CLASS_CR, 0x52},
    {REGISTER_CLASS_CR, 0xA1},
    {REGISTER_CLASS_CR, 0xAC},
    {REGISTER_CLASS_CR, 0xAD},
    {REGISTER_CLASS_CR, 0xAE},
    {REGISTER_CLASS_CR, 0xAF},
    {REGISTER_CLASS_CR, 0xC3},
    {REGISTER_CLASS_CR, 0xC4},
    {REGISTER_CLASS_CR, 0xC7},
    {REGISTER_CLASS_CR, 0xC8},
    {REGISTER_CLASS_CR_SR2A_04, CR4_D7_MEMORY_CONFIG},
};

HW_DEVICE_EXTENSION* PowerStateHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// Unlike IsGartEngine, this also accepts the simulated engine. The power-up steps mostly use this
// wider test, while AGP sleep and panel switching through SR3C need the real chip.
bool IsEngineChip(const HW_DEVICE_EXTENSION* hw) {
    return hw->ChipType == CHIP_TYPE_GART_ENGINE || hw->ChipType == CHIP_TYPE_SIMULATED_ENGINE;
}

bool IsGartEngine(const HW_DEVICE_EXTENSION* hw) {
    return hw->ChipType == CHIP_TYPE_GART_ENGINE;
}

bool OnAgpBus(const HW_DEVICE_EXTENSION* hw) {
    return hw->BusType == kAgpBus;
}

// The register-access callbacks on the VGA ports.
void PowerStateOutByte(VIEW_EXTENSION* view, ULONG port, UCHAR value) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    hw->PortIoOps.pfnWritePortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)), value);
}
void PowerStateOutWord(VIEW_EXTENSION* view, ULONG port, USHORT value) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, port)), value);
}
UCHAR PowerStateInByte(VIEW_EXTENSION* view, ULONG port) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    return hw->PortIoOps.pfnReadPortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)));
}
// VGA index and data ports are adjacent, so the data port is the index port plus one. The index
// stays selected afterwards, and UpdateCrThroughPorts and ShowSource depend on that when they
// write only the data port.
UCHAR ReadPortRegister(VIEW_EXTENSION* view, ULONG indexPort, UCHAR index) {
    PowerStateOutByte(view, indexPort, index);
    return PowerStateInByte(view, indexPort + 1);
}

// SR index, data read, and the new value written back as one word: (read AND keep) OR set.
void UpdateSrThroughPorts(VIEW_EXTENSION* view, UCHAR index, UCHAR set, UCHAR keep) {
    const UCHAR value = static_cast<UCHAR>((ReadPortRegister(view, VGA_PORT_SR_INDEX, index) & keep) | set);
    PowerStateOutWord(view, VGA_PORT_SR_INDEX, IndexDataWord(index, value));
}
// CR index, data read, data written back: (read AND keep) OR set.
void UpdateCrThroughPorts(VIEW_EXTENSION* view, UCHAR index, UCHAR set, UCHAR keep) {
    const UCHAR value = static_cast<UCHAR>((ReadPortRegister(view, VGA_PORT_CR_INDEX, index) & keep) | set);
    PowerStateOutByte(view, VGA_PORT_CR_DATA, value);
}

// A full write of a register from the view's save area.
size_t SaveAreaOffset(REGISTER_CLASS registerClass) {
    switch (registerClass) {
        case REGISTER_CLASS_SR:
            return REGISTER_SAVE_SR;
        case REGISTER_CLASS_CR_SR2A_04:
            return REGISTER_SAVE_CR_SR2A_04;
        case REGISTER_CLASS_CR_SR2A_08:
            return REGISTER_SAVE_CR_SR2A_08;
        case REGISTER_CLASS_CR_SR2A_06:
            return REGISTER_SAVE_CR_SR2A_06;
        case REGISTER_CLASS_CR_IGA2:
            return REGISTER_SAVE_CR_IGA2;
        // CR registers and any class without a case of its own use the CR bank. A class with a
        // separate bank needs a case here, or RestoreSaved would write it a CR value.
        default:
            return REGISTER_SAVE_CR;
    }
}
// The value is only as good as the last SaveDisplayRegisters into this view's area. The keep mask
// of 0 writes the whole register without merging what it holds now.
void RestoreSaved(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index) {
    const UCHAR saved = view->RegisterSaveArea[SaveAreaOffset(registerClass) + index];
    WriteIndexedRegisterMasked(view, registerClass, index, saved, 0);
}

bool IsPanel(ULONG hwId) {
    return hwId == kPanelLegacyCode || hwId == kPanelUid;
}

bool VendorFamily9(VIEW_EXTENSION* view) {
    return view->ChipFamily == CHIP_FAMILY_SECOND_BIOS &&
           PowerStateHw(view)->SubsystemVendorId == kPowerStateVendorPlatform;
}

void SaveRegistersThroughSlot(VIEW_EXTENSION* view) {
    if (view->DisplayHwOps.pfnSaveDisplayRegisters)
        view->DisplayHwOps.pfnSaveDisplayRegisters(view);
}

// Polls SR46 until the panel reports ready (bit 6 set, bit 7 clear), at most 450 rounds of 1140 microseconds.
void WaitPanelShutdown(VIEW_EXTENSION* view) {
    // The stall comes before the read, so even a panel that is ready at once costs one round.
    // Running out of rounds is not reported to the caller.
    for (ULONG round = 0; round < kPanelShutdownRounds; ++round) {
        StallMicroseconds(kPanelShutdownStallMicroseconds);
        const UCHAR status = ReadIndexedRegister(view, REGISTER_CLASS_SR, SR_46_PANEL_STATUS);
        if ((status & SR46_READY) && !(status & SR46_BUSY))
            return;
    }
}

// Changes one output, then records the state in LastPowerState, which PowerUpAdapter later reads
// to choose its resume steps. States that are refused return before anything is recorded.
ULONG SetOutputPower(VIEW_EXTENSION* view, ULONG hwId, ULONG state, LONG deviceIndex) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    const ULONG index = static_cast<ULONG>(deviceIndex);
    // Panels on chip 0x8E00 are switched through a bit in SR3C, except on the platform vendor's
    // second-family boards, which go through SetDisplayPower and have their own shutdown sequence.
    const bool panelSwitchedBySr3c = IsPanel(hwId) && IsGartEngine(hw) && !VendorFamily9(view);
    switch (state) {
        case kPowerOn:
            hw->PoweredDownFlag = 0;
            // The panel-off bit is cleared before the output is powered. For Off, setting this bit
            // takes the place of the SetDisplayPower call, so turning the panel on has to undo it
            // here.
            if (panelSwitchedBySr3c)
                UpdateSrThroughPorts(view, SR_3C_EXPANSION, 0, KeepAllBut(SR3C_PANEL_OFF));
            SetDisplayPower(view, kPowerOn, index);
            break;
        case kPowerStandBy:
            hw->PoweredDownFlag = 1;
            SetDisplayPower(view, kPowerStandBy, index);
            break;
        case kPowerSuspend:
            hw->PoweredDownFlag = 1;
            SaveRegistersThroughSlot(view);
            SetDisplayPower(view, kPowerSuspend, index);
            break;
        case kPowerOff:
            hw->PoweredDownFlag = 1;
            // The save precedes the switch-off so that it captures the registers of a working
            // output. If several outputs go down in turn, only the first call saves; the others
            // find RegistersSaved set.
            SaveRegistersThroughSlot(view);
            if (panelSwitchedBySr3c)
                UpdateSrThroughPorts(view, SR_3C_EXPANSION, SR3C_PANEL_OFF, 0xFF);
            else
                SetDisplayPower(view, kPowerOff, index);
            break;
        case kPowerHibernate:
            SaveRegistersThroughSlot(view);
            break;
        case kPowerShutdown:
            // An older OS gets a refusal with LastPowerState unchanged. SetAdapterPower differs:
            // it accepts Shutdown there and only skips the command bits.
            if (hw->OsVersionCode < kOsShutdownCode)
                return kRefused;
            if (IsPanel(hwId) && VendorFamily9(view)) {
                WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_FA_PANEL_SHUTDOWN, 0x00, 0);
                WriteIndexedRegisterMasked(view, REGISTER_CLASS_SR, SR_41_PANEL_SEQUENCE, SR41_SHUTDOWN, 0);
                WriteIndexedRegisterMasked(view, REGISTER_CLASS_SR, SR_31_DIGITAL_PANEL, 0x00, 0);
                WaitPanelShutdown(view);
            }
            break;
        default:
            return kRefused;
    }
    // On is recorded only once a mode is set. Until then the earlier state and the existing
    // register save stay valid; clearing RegistersSaved lets the next power-down take a fresh
    // copy.
    if (state != kPowerOn) {
        hw->LastPowerState = state;
    } else if (view->ModeSetFlag) {
        hw->LastPowerState = kPowerOn;
        hw->RegistersSaved = 0;
    }
    return kSuccess;
}

// The aperture window's registers back to the firmware's, and its enable off.
void CloseApertureWindow(VIEW_EXTENSION* view) {
    if (!PowerStateHw(view)->ApertureWindowStart)
        return;
    RestoreApertureWindow(view);
    UpdateCrThroughPorts(view, CR_56_WINDOW_ENABLE, 0, KeepAllBut(CR56_WINDOW_ON));
}

void SetAgpSleepBits(VIEW_EXTENSION* view) {
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_92_AGP_POWER, CR492_SLEEP_BITS, 0xFF);
}

// What Suspend and Off do on chip 0x8E00 after the save: the adapter loses its BIOS state.
void SuspendGartEngine(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    hw->AdapterStateWord |= kPostNeeded;
    if (OnAgpBus(hw))
        SetAgpSleepBits(view);
    if (IsBiosEngineFamily(view->ChipFamily)) {
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_08, CR8_E0_TV_ENCODER, 0, CR7E0_SUSPEND_KEEP);
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_D7_MEMORY_CONFIG, 0, CR4D7_SUSPEND_KEEP);
    }
}

// The order follows dependencies: POST first, then the registers it disturbs, memory clocks, GART
// access and GART table, and last the device detection and outputs. LastPowerState still names the
// state being left, since SetAdapterPower records nothing for On.
void PowerUpAdapter(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    const ULONG last = hw->LastPowerState;
    const bool engineChip = IsEngineChip(hw);

    hw->RegistersSaved = 0;
    if ((last == kPowerSuspend || last == kPowerOff) && IsDisplayEngineEnabled(view))
        hw->AdapterStateWord &= ~kPostNeeded; // the firmware brought the adapter back
    if (hw->AdapterSlept)
        hw->PowerRearmPending = 1;
    if (last == kPowerHibernate) {
        // The active set as the BIOS left it in its scratch registers.
        const ULONG active = ULONG(ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_6C_DEVICES_HIGH)) << 8 |
                             ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_6B_DEVICES);
        if (view->DisplayHwOps.pfnGetDeviceCapability)
            view->DisplayHwOps.pfnGetDeviceCapability(view, active, active & CR6C_DUAL_BIT, view->CapabilityRecord);
    }
    // Only an adapter that lost its BIOS state is posted. Otherwise the outputs are just disabled,
    // so nothing is shown while the rest of the sequence runs.
    if (hw->AdapterStateWord & kPostNeeded) {
        if (engineChip)
            PreparePowerUp(view);
        // The owning view's BIOS context is preferred, with the adapter's own as the fallback, so
        // a secondary view posts through the same context as its owner.
        VIEW_EXTENSION* first = hw->OwnerView ? hw->OwnerView : view;
        CBIOS_CONTEXT* bios = first->CbiosContext ? first->CbiosContext : hw->CbiosContext;
        if (bios) {
            // Slots 2 and 4 are the default memory and engine clocks, so the POST gets the full
            // clocks even if the adapter went down at reduced ones.
            bios->ulMemClockOverride = hw->ClockSettings[2];
            bios->ulEngineClockOverride = hw->ClockSettings[4];
            const CBIOS_POST_ARGS arguments{hw->AdapterSlept, hw->ActiveDevices};
            CbiosCallPost(bios, &arguments);
        }
        hw->AdapterStateWord &= ~kPostNeeded;
        if (engineChip)
            RestoreAfterPost(view);
    } else {
        DisableDisplayOutputs(view);
    }
    if (last == kPowerHibernate)
        PulseRegisterA4(view);
    InitMemoryClocks(view);
    // The range covers StandBy to Hibernate (2 to 5). After Shutdown no restore takes place,
    // because that path in SetAdapterPower saves no registers.
    if (last >= kPowerStandBy && last <= kPowerHibernate && engineChip) {
        RestoreResumeRegisters(view);
        if (OnAgpBus(hw))
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_92_AGP_POWER, 0, CR492_AWAKE_KEEP);
    }
    // GART access has to be on before RestoreGartTable copies into the table; SaveGartTable
    // likewise enables access around its own copy.
    if (engineChip)
        EnableGartAccess(view);
    if (hw->DriverGartChip)
        RestoreGartTable(view);
    if (hw->OsVersionCode >= kOsShutdownCode)
        hw->TransientStateFlags = 0;
    DetectConnectedDevices(view);
    ResolveDevicesAfterResume(view);
    hw->ResumeFlag = 1;
    if (!(view->ViewFlags & VIEW_FLAG_NEW_CBIOS) && engineChip)
        SetDisplayPower(view, kPowerOn, kPowerStateWholeAdapter);
    // The enable bit that CloseApertureWindow cleared is set again here, but the window itself is
    // programmed only when no bit is left in AdapterStateWord.
    if (hw->ApertureWindowStart) {
        UpdateCrThroughPorts(view, CR_56_WINDOW_ENABLE, CR56_WINDOW_ON, 0xFF);
        if (hw->AdapterStateWord == 0)
            ProgramApertureWindow(view);
    }
}

// Each state below On does its own share of saving and marks the adapter as slept, except
// Shutdown, which does neither. On returns directly from PowerUpAdapter; the others reach the
// common end, where LastPowerState is recorded.
ULONG SetAdapterPower(VIEW_EXTENSION* view, ULONG state) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    switch (state) {
        case kPowerOn:
            PowerUpAdapter(view);
            return kSuccess;
        // StandBy keeps the BIOS state: no POST is requested, and the aperture window stays open.
        case kPowerStandBy:
            SaveRegistersThroughSlot(view);
            if (IsGartEngine(hw) && OnAgpBus(hw))
                SetAgpSleepBits(view);
            hw->AdapterSlept = 1;
            break;
        case kPowerSuspend:
            SaveRegistersThroughSlot(view);
            if (IsGartEngine(hw))
                SuspendGartEngine(view);
            hw->AdapterSlept = 1;
            break;
        case kPowerOff:
            CloseApertureWindow(view);
            SaveRegistersThroughSlot(view);
            hw->AdapterSlept = 1;
            // Cleared after the save, so the next request for a save takes new values instead of
            // relying on this copy.
            hw->RegistersSaved = 0;
            if (view->ModeSetFlag)
                ResetModeSetFlags(view);
            // The GART table is copied while the chip is still up; SuspendGartEngine afterwards
            // puts the AGP side to sleep and marks the adapter for POST.
            if (hw->DriverGartChip)
                SaveGartTable(view);
            if (IsGartEngine(hw))
                SuspendGartEngine(view);
            break;
        case kPowerHibernate:
            CloseApertureWindow(view);
            SaveRegistersThroughSlot(view);
            if (IsGartEngine(hw) && OnAgpBus(hw))
                SetAgpSleepBits(view);
            hw->AdapterSlept = 1;
            if (view->ModeSetFlag)
                ResetModeSetFlags(view);
            // The POST is requested for every chip type here, whereas Suspend and Off request it
            // only through SuspendGartEngine.
            hw->AdapterStateWord |= kPostNeeded;
            break;
        case kPowerShutdown:
            CloseApertureWindow(view);
            if (hw->OsVersionCode >= kOsShutdownCode)
                ClearAdapterCommandBits(view);
            break;
        default:
            return kRefused;
    }
    hw->LastPowerState = state;
    return kSuccess;
}

// Gives the answers SetOutputPower would give, without touching the hardware: states 1 to 5
// succeed, 6 depends on the OS code, and 0 or anything above 6 is refused.
ULONG AnswerInertId(VIEW_EXTENSION* view, ULONG state) {
    if (state >= kPowerOn && state <= kPowerHibernate)
        return kSuccess;
    if (state == kPowerShutdown)
        return PowerStateHw(view)->OsVersionCode >= kOsShutdownCode ? kSuccess : kRefused;
    return kRefused;
}

bool IsInertId(ULONG hwId) {
    for (ULONG id : kInertIds)
        if (id == hwId)
            return true;
    return false;
}

// UpdateAgpCommand on the adapter's AGP bus, then (when that worked) on the host bridge.
void SwitchFastWrite(VIEW_EXTENSION* view, ULONG keepMask, ULONG setBits) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    if (UpdateAgpCommand(view, hw->AdapterInfo.BusNumber, keepMask, setBits))
        UpdateAgpCommand(view, 0, keepMask, setBits);
}

} // namespace

// Holds the adapter's hardware mutex across the whole change, so two changes cannot interleave
// their index and data accesses. The wait has no timeout, so the caller must be able to block.
// Without a mutex object the change runs unlocked.
ULONG SetPowerStateLocked(VIEW_EXTENSION* view, ULONG deviceUid, VIDEO_POWER_MANAGEMENT* power) {
    if (!view || !view->HwDeviceExtension || !power || !view->DisplayHwOps.pfnSetDevicePowerState)
        return kRefused;
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    if (hw->HardwareMutex)
        KeWaitForSingleObject(hw->HardwareMutex, Executive, KernelMode, FALSE, nullptr);
    const ULONG status = view->DisplayHwOps.pfnSetDevicePowerState(view, deviceUid, power);
    if (hw->HardwareMutex)
        KeReleaseMutex(hw->HardwareMutex, FALSE);
    return status;
}

// The whole-adapter id is handled before the child lookup. An index of 0 is a valid output; only a
// negative one means the id is unknown, and then the inert ids get their chance if the feature bit
// is set.
ULONG SetDevicePowerState(VIEW_EXTENSION* view, ULONG deviceId, VIDEO_POWER_MANAGEMENT* power) {
    if (!view || !view->HwDeviceExtension || !power)
        return kRefused;
    const ULONG state = power->PowerState;
    if (deviceId == kPowerStateWholeAdapter)
        return SetAdapterPower(view, state);
    const LONG index = ChildCodeToDeviceIndex(deviceId);
    if (index >= 0)
        return SetOutputPower(view, deviceId, state, index);
    if ((PowerStateHw(view)->FeatureCapabilities & kFeatureInertIds) && IsInertId(deviceId))
        return AnswerInertId(view, state);
    return kRefused;
}

ULONG SaveDisplayRegisters(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    // The first save of a power-down wins. A second one could read registers that an earlier step
    // has already switched off, and the resume would then restore those.
    if (hw->RegistersSaved)
        return kSuccess;
    if ((hw->SubsystemVendorId == kPowerStateVendorPlatform ||
         hw->HostBridgeSubsystemVendorId == kPowerStateVendorPlatform) &&
        view->ChipFamily == CHIP_FAMILY_SECOND_BIOS && hw->PowerSaverEnabled) {
        // Back to full clocks before the registers are taken.
        hw->PowerSaverIdleRequest = 0;
        hw->PowerSaverBoostRequest = 0;
        UpdatePowerSaverFamily9(view);
    }
    SaveDisplayRegisterBanks(view, view->RegisterSaveArea);
    VIEW_EXTENSION* second = hw->SecondView;
    // RestoreSaved reads from the view it is given, so the second view needs its own copy of the
    // same values.
    if (hw->DualViewEnabled && second && second != view)
        std::memcpy(second->RegisterSaveArea, view->RegisterSaveArea, REGISTER_SAVE_REGIONS_BYTES);
    hw->RegistersSaved = 1;
    return kSuccess;
}

void PreparePowerUp(VIEW_EXTENSION* view) {
    if (view->ViewFlags & kViewFlagFastWriteCheck)
        UpdateAgpFastWrite(view);
}

// Puts back what the POST overwrote, so it must follow CbiosCallPost and needs a valid save area.
void RestoreAfterPost(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    if (hw->HostBridgeVendorId == kHostVendorAgpRestore && IsGartEngine(hw) && OnAgpBus(hw) &&
        (hw->SavedHostAgpStatus & kAgpRateField) == kAgpRateRestored) {
        ULONG host[3] = {};
        // The commands are sent again only if the bridge no longer holds the saved one. The keep
        // mask of 0 replaces the whole command, and the bridge is written before the adapter.
        if (ReadHostAgpRegisters(view, 0, host) && host[1] != hw->SavedHostAgpCommand) {
            UpdateAgpCommand(view, 0, 0, hw->SavedHostAgpCommand);
            UpdateAgpCommand(view, hw->AdapterInfo.BusNumber, 0, hw->SavedAdapterAgpCommand);
        }
    }
    const bool family9 = view->ChipFamily == CHIP_FAMILY_SECOND_BIOS;
    const bool family11 = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS;
    // HDMI-capable adapters skip this group. On the second family CR9_00 and CR9_8F are still
    // restored further down, whatever HdmiCapable says.
    if ((family9 || family11) && !hw->HdmiCapable) {
        for (UCHAR index : {CR9_00, CR9_34, CR9_3D, CR9_8F})
            RestoreSaved(view, REGISTER_CLASS_CR_SR2A_06, index);
        RestoreSaved(view, REGISTER_CLASS_SR, SR_40_DAC_SENSE);
        if (family11)
            RestoreSaved(view, REGISTER_CLASS_CR_SR2A_04, CR4_D7_MEMORY_CONFIG);
    }
    RestoreSaved(view, REGISTER_CLASS_SR, SR_56_IGA1_SCALER_2);
    RestoreSaved(view, REGISTER_CLASS_CR, 0x68);
    if (family9) {
        RestoreSaved(view, REGISTER_CLASS_CR_SR2A_06, CR9_00);
        RestoreSaved(view, REGISTER_CLASS_CR_SR2A_06, CR9_8F);
        RestoreSaved(view, REGISTER_CLASS_CR, 0xD0);
    }
    for (UCHAR index : {UCHAR(0x31), UCHAR(0x50), UCHAR(0x67)})
        RestoreSaved(view, REGISTER_CLASS_CR, index);
    // The second family gets its memory configuration back as the last step, while the first
    // family gets it in the group above.
    if (family9)
        RestoreSaved(view, REGISTER_CLASS_CR_SR2A_04, CR4_D7_MEMORY_CONFIG);
}

void RestoreResumeRegisters(VIEW_EXTENSION* view) {
    for (const SavedRegister& r : kResumeRegisters)
        RestoreSaved(view, r.registerClass, r.index);
}

void SaveGartTable(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    const ULONG* table = hw->Aperture.GartEntries;
    const ULONG count = hw->Aperture.PageCount;
    if (!table || count == 0)
        return;
    // The buffer is reused while the page count stays the same. If the allocation fails, the count
    // becomes 0, so the next call sees a difference and tries again, and RestoreGartTable finds no
    // backup to copy.
    if (hw->GartBackupCount != count) {
        FreePool(hw->GartBackup);
        hw->GartBackup = static_cast<ULONG*>(AllocatePool(NonPagedPool, SIZE_T(count) * sizeof(ULONG), kGartTableTag));
        hw->GartBackupCount = hw->GartBackup ? count : 0;
        if (!hw->GartBackup)
            return;
    }
    // The table is readable only with GART access on. Access is enabled just for the copy if it
    // was off, and the earlier state is put back.
    const bool accessWasOff =
        !(ReadIndexedRegister(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL) & CR4A0_GART_ACCESS);
    if (accessWasOff)
        EnableGartAccess(view);
    std::memcpy(hw->GartBackup, table, SIZE_T(count) * sizeof(ULONG));
    if (accessWasOff)
        DisableGartAccess(view);
}

void RestoreGartTable(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    // The secondary of a linked pair restores from its partner's backup.
    const HW_DEVICE_EXTENSION* source =
        (hw->MultiGEnabled && !hw->AdapterEnabledAtStart && hw->PartnerExtension) ? hw->PartnerExtension : hw;
    ULONG* table = hw->Aperture.GartEntries;
    if (table && source->GartBackup) {
        // The smaller count bounds the copy, since the partner's table may differ in size: a
        // backup of 4096 entries and a table of 2048 copy 2048 entries, or 8192 bytes.
        const ULONG count =
            source->GartBackupCount < hw->Aperture.PageCount ? source->GartBackupCount : hw->Aperture.PageCount;
        std::memcpy(table, source->GartBackup, SIZE_T(count) * sizeof(ULONG));
    }
    // The default must be in place before GartBaseWord builds the register value from this
    // adapter. The base register is written even when there was no backup.
    if (hw->GartControl == 0)
        hw->GartControl = kGartControlDefault;
    if (hw->MmioBase)
        WriteRegisterUlong(reinterpret_cast<ULONG*>(hw->MmioBase + R_008540_GART_BASE), GartBaseWord(hw));
}

void DisableAgpFastWrite(VIEW_EXTENSION* view) {
    // The mask keeps every command bit except bit 4. EnableAgpFastWrite keeps all bits and ORs bit
    // 4 in.
    SwitchFastWrite(view, ~kAgpCommandFastWrite, 0);
}

void EnableAgpFastWrite(VIEW_EXTENSION* view) {
    SwitchFastWrite(view, 0xFFFFFFFF, kAgpCommandFastWrite);
}

// With the new CBIOS, visibility is switched through the device states and CRC3; otherwise through
// the display outputs and the standard VGA screen-off bit in SR01.
ULONG ShowSource(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS) {
        SetAllIgaDeviceStates(view, 1);
        if (IsGartEngine(hw))
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_C3_OUTPUT_BLANK, 0,
                                       KeepAllBut(CRC3_OUTPUTS_BLANKED));
        return 1;
    }
    if (IsEngineChip(hw))
        EnableDisplayOutputs(view);
    const UCHAR sr01 = ReadPortRegister(view, VGA_PORT_SR_INDEX, SR_01_CLOCKING_MODE);
    PowerStateOutByte(view, VGA_PORT_SR_DATA, static_cast<UCHAR>(sr01 & KeepAllBut(SR01_SCREEN_OFF)));
    return 1;
}

ULONG BlankSource(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = PowerStateHw(view);
    if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS) {
        SetAllIgaDeviceStates(view, 0);
        if (IsGartEngine(hw))
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_C3_OUTPUT_BLANK, CRC3_OUTPUTS_BLANKED, 0xFF);
        return 1;
    }
    if (IsEngineChip(hw))
        DisableDisplayOutputs(view);
    return 1;
}

// Returns at the beginning of a set phase. If the bit is already set on entry, the first phase
// ends on its first read, and the clear and set phases then wait for a fresh start. At worst this
// takes three times 0x100000 reads, and the result is 1 even then.
ULONG WaitCr33Cycle(VIEW_EXTENSION* view) {
    // Set, then clear, then set again; a phase that runs out hands over to the next.
    const bool phases[] = {true, false, true};
    for (bool wantSet : phases) {
        for (ULONG reads = 0; reads < kRetraceReadsPerPhase; ++reads) {
            const bool set = (ReadPortRegister(view, VGA_PORT_CR_INDEX, CR_33_STREAMS_STATUS) & CR33_RETRACE_BIT) != 0;
            if (set == wantSet)
                break;
        }
    }
    return 1;
}
