// PowerSaver: lower memory and engine clocks while only the panel is driven on chip 0x8E00 notebooks, the
// narrowing of the PCI Express link while the clocks are idle, the engine idle settings sent through the command
// window, and the clock settings kept in the registry with the panel's start-up refresh values.
//
// Registry values are outside input: a DWORD counts only at exactly 4 bytes, an idle clock of 0 or above its
// default counts as absent, and "MClk"/"EClk" of 0 count as missing. The wait on the link's power register is
// bounded (10 ms of virtual time).
#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"

namespace {

HW_DEVICE_EXTENSION* Hw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

constexpr USHORT kVendorPlatform = 0x10CF;
constexpr ULONG kBusPciExpress = 2;
constexpr ULONG kClockMemory = 0;
constexpr ULONG kClockEngine = 4;
// PowerSaverMode holds these numbers, and LoadPowerSavingSettings can copy PowerSaveSelection from
// the registry straight into it. They are therefore a stored format: renumbering them would change
// the meaning of settings already saved on a machine.
constexpr ULONG kModeFixedPair = 0;
constexpr ULONG kModeNever = 1;
constexpr ULONG kModeAutomatic = 0xFFFF;
constexpr ULONG kPanelOnly = DEVICE_PANEL;
// Panel sizes pack the width in the high word and the height in the low word: 0x0400 is 1024 and
// 0x0300 is 768.
constexpr ULONG kPanel1024x768 = 0x04000300;

// A DWORD of the adapter's key: TRUE when it exists at exactly 4 bytes.
bool ReadAdapterDword(VIEW_EXTENSION* view, const WCHAR* name, ULONG* value) {
    // The value is read into a local first, so a failed read leaves the caller's variable as it
    // was. Callers such as LoadPowerSavingSettings rely on this by presetting the default they
    // want to keep.
    ULONG v = 0;
    if (ReadAdapterRegistryParameter(view, name, 0, CopyDwordRegistryValue, &v) != 0)
        return false;
    *value = v;
    return true;
}
void WriteAdapterDword(VIEW_EXTENSION* view, const WCHAR* name, ULONG value) {
    WriteAdapterRegistryParameter(view, name, REG_DWORD, &value, sizeof value);
}

// ClockSettings holds the current memory and engine clocks in slots 0 and 1 and their defaults in
// slots 2 and 4. The two current clocks are returned by reference so that QueryClock can store its
// reading directly in the slot. PowerUpAdapter reads slots 2 and 4 by number, so the layout is
// shared.
ULONG& CurrentMemoryClock(HW_DEVICE_EXTENSION* hw) {
    return hw->ClockSettings[0];
}
ULONG& CurrentEngineClock(HW_DEVICE_EXTENSION* hw) {
    return hw->ClockSettings[1];
}
ULONG DefaultMemoryClock(const HW_DEVICE_EXTENSION* hw) {
    return hw->ClockSettings[2];
}
ULONG DefaultEngineClock(const HW_DEVICE_EXTENSION* hw) {
    return hw->ClockSettings[4];
}

bool IsDeviceOf(USHORT device, std::initializer_list<USHORT> ids) {
    for (USHORT id : ids)
        if (id == device)
            return true;
    return false;
}

// What distinguishes the two families' updates.
struct POWER_SAVER_VARIANT {
    // Applied to memory and engine alike, and only when the panel is the sole active output; with
    // any other output active, mode 0 keeps the default clocks.
    ULONG fixedClock;          // mode 0, panel only: both clocks
    USHORT ultraLowDevices[3]; // PCI device ids with ultra-low support (0 ends)
    ULONG idleMemoryDefault;   // idle clocks when absent
    // Used for the memory clock only; UpdateFamily passes a minimum of 0 for the engine clock.
    ULONG idleMemoryMinimum;   // below this counts as absent (0: no minimum)
    ULONG idleEngineDefault;
    ULONG boostMemory, boostEngine;
    USHORT boostDevice; // device with its own boost pair (0: none)
    ULONG boostDeviceMemory, boostDeviceEngine;
    // Matches idleMemoryDefault in both tables, so a memory clock resting at the default idle
    // value still counts as coming from idle.
    ULONG raiseThreshold; // the restore steps run while the memory clock is at most this
    bool narrowsLink;
};
// Both tables are filled by position, so a field added to or moved within the struct must be
// changed here too. This one reads: fixed 200, idle 100/50 with a memory minimum of 70, boost
// 100/100, and 150/125 for device 0x8E10.
constexpr POWER_SAVER_VARIANT kFamily9 = {200, {0x8E11, 0x8E13, 0x8E12}, 100, 70, 50, 100, 100, 0x8E10, 150, 125, 100,
                                          true};
constexpr POWER_SAVER_VARIANT kFamily11 = {300, {0x8E4C, 0x8E4F, 0}, 200, 0, 200, 300, 300, 0, 0, 0, 200, false};

// An idle clock of the registry: absent, 0, below the minimum or above the default clock gives the fallback.
ULONG IdleClock(VIEW_EXTENSION* view, const WCHAR* name, ULONG fallback, ULONG minimum, ULONG defaultClock) {
    ULONG value = 0;
    // With the family 9 memory values (fallback 100, minimum 70) and a default clock of 300, a
    // registry value of 60 gives 100, 80 gives 80 and 400 gives 100. The default itself is
    // accepted, because only values above it are rejected.
    if (!ReadAdapterDword(view, name, &value) || value == 0 || value < minimum || value > defaultClock)
        return fallback;
    return value;
}

constexpr UCHAR SR35_LOW_VOLTAGE = 0x09;
constexpr UCHAR CR90B_REDUCED = 0x27;

// Index and data go out in one 16-bit port write, so no other SR access can change the selected
// index between the two halves.
void WriteSrWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, VGA_PORT_SR_INDEX)),
                                     IndexDataWord(index, value));
}

// Picks a target clock pair from the mode, the active outputs and the two request flags, then
// moves the hardware there in an order that depends on the direction. The defaults are the
// starting point, so a case that sets nothing brings the clocks back to full.
void UpdateFamily(VIEW_EXTENSION* view, const POWER_SAVER_VARIANT& v) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    if (view->CbiosContext)
        view->CbiosContext->bRestoreRegisters = hw->AdapterSlept;
    // The comparison is exact: a panel together with any second output is not panel-only and gets
    // no reduced clocks.
    const bool panelOnly = (hw->ActiveDevices & DEVICE_MASK_BITS) == kPanelOnly;
    // Cleared on each update and set again only in automatic mode with the panel alone, so
    // attaching another output ends ultra-low operation at the next update.
    hw->UltraLowPower = 0;
    ULONG memory = DefaultMemoryClock(hw), engine = DefaultEngineClock(hw);
    bool reduced = false;
    switch (hw->PowerSaverMode) {
        case kModeFixedPair:
            if (panelOnly)
                memory = engine = v.fixedClock;
            break;
        case kModeAutomatic:
            if (panelOnly) {
                ULONG support = 0;
                // A readable UltraLowPowerSupport decides alone: 0 turns the feature off even for
                // a listed device, and any other value turns it on for an unlisted one.
                // PowerSaverAbsolute and the device list matter only when the value is absent.
                if (ReadAdapterDword(view, u"UltraLowPowerSupport", &support))
                    hw->UltraLowPower = support != 0;
                else
                    hw->UltraLowPower =
                        hw->PowerSaverAbsolute != 0 ||
                        IsDeviceOf(hw->DeviceId, {v.ultraLowDevices[0], v.ultraLowDevices[1], v.ultraLowDevices[2]});
            }
            if (hw->UltraLowPower) {
                // The idle request is tested first and wins when both requests are set.
                if (hw->PowerSaverIdleRequest) {
                    memory = IdleClock(view, u"PowersaverIdleMclk", v.idleMemoryDefault, v.idleMemoryMinimum,
                                       DefaultMemoryClock(hw));
                    engine = IdleClock(view, u"PowersaverIdleEclk", v.idleEngineDefault, 0, DefaultEngineClock(hw));
                    reduced = true;
                } else if (hw->PowerSaverBoostRequest) {
                    // Family 11 has a boostDevice of 0, which makes this false whatever the device
                    // id is, so its zero boost pair is never used.
                    const bool own = v.boostDevice && hw->DeviceId == v.boostDevice;
                    memory = own ? v.boostDeviceMemory : v.boostMemory;
                    engine = own ? v.boostDeviceEngine : v.boostEngine;
                    reduced = true;
                }
            }
            break;
        default: // mode 1 and any other keep the defaults
            break;
    }
    // With nothing to change, the registers, the registry copies and the FIFO threshold below are
    // all left alone. The comparison relies on slots 0 and 1 holding the clocks the hardware
    // really runs.
    if (memory == CurrentMemoryClock(hw) && engine == CurrentEngineClock(hw))
        return;
    const bool voltageSteps = hw->PowerSaverAbsolute || hw->VoltageScaling;
    // One falling clock is enough to take this path, even if the other one rises. The raising
    // branch therefore runs only when neither clock goes down.
    if (memory < CurrentMemoryClock(hw) || engine < CurrentEngineClock(hw)) {
        // Lowering: the engine first.
        ApplyClock(view, kClockEngine, engine);
        ApplyClock(view, kClockMemory, memory);
        // The link is narrowed and the voltage lowered only after both clocks are down. The
        // raising branch mirrors this: voltage first, then link, then clocks, so the faster clocks
        // never start on the reduced supply or the narrow link.
        if (v.narrowsLink && hw->PowerSaverIdleRequest && reduced)
            SetLowPowerLink(view, 1);
        if (voltageSteps && hw->PowerSaverIdleRequest && reduced)
            WriteSrWord(view, SR_35_VOLTAGE, SR35_LOW_VOLTAGE);
    } else {
        // Raising: the memory clock first.
        const bool fromIdle = CurrentMemoryClock(hw) <= v.raiseThreshold && reduced;
        if (voltageSteps && fromIdle)
            WriteSrWord(view, SR_35_VOLTAGE, 0x00);
        if (v.narrowsLink && fromIdle)
            SetLowPowerLink(view, 0);
        ApplyClock(view, kClockMemory, memory);
        ApplyClock(view, kClockEngine, engine);
    }
    // The clocks are read back instead of copying the targets, so the next update compares against
    // what the hardware reports, and the registry records the same figures.
    QueryClock(view, kClockMemory, &CurrentMemoryClock(hw));
    QueryClock(view, kClockEngine, &CurrentEngineClock(hw));
    WriteAdapterDword(view, u"CurrentMClk", CurrentMemoryClock(hw));
    WriteAdapterDword(view, u"CurrentEClk", CurrentEngineClock(hw));
    if (hw->PanelSize != kPanel1024x768)
        return;
    const bool lowered =
        CurrentMemoryClock(hw) < DefaultMemoryClock(hw) || CurrentEngineClock(hw) < DefaultEngineClock(hw);
    // The reduced threshold is used only while a clock is below its default without an idle
    // request. In idle, and at full clocks, the saved value goes back. The keep mask of 0 makes
    // this a write of the whole register.
    const UCHAR threshold = (lowered && !hw->PowerSaverIdleRequest) ? CR90B_REDUCED : view->SavedExtended0B;
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_06, CR9_0B_FIFO_FIRST, threshold, 0);
}

// ---------------------------------------------------------------- link power
enum class Platform { Plain, Aspm, Vendor, Special };
constexpr USHORT kSpecialSubsystem = 0x134B;
constexpr UCHAR CR4A6_REQUEST = 0x40;
constexpr ULONG kLinkStateRegisters[] = {R_048C00_SWIZZLE_RANGE_START, R_048C04_SWIZZLE_RANGE_END,
                                         R_048C80_SWIZZLE_RANGE_CONTROL};
constexpr ULONG kLinkStepMicroseconds = 1000;
constexpr ULONG kAspmStepMicroseconds = 10000;
constexpr ULONG kAspmSettleMicroseconds = 100000;
constexpr ULONG kA6PollMicroseconds = 100;
constexpr ULONG kA6WaitLimitMicroseconds = 10000;
constexpr ULONG kAdapterLinkControl = 0x50; // bus 1, device 0
constexpr ULONG kRootLinkControl = 0xB0;    // bus 0, device 1
constexpr UCHAR kAspmBits = 0x03;

// The order of the tests decides the result. The first BIOS family is Vendor on any host bridge,
// and the Special board is tested before the bridge's subsystem vendor, since a board matching
// both must come out as Special. Only bridge 0x8086/0x2590 can lead to Special or Aspm.
Platform LinkPlatform(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS)
        return Platform::Vendor;
    if (hw->HostBridgeVendorId != 0x8086 || hw->HostBridgeDeviceId != 0x2590)
        return Platform::Plain;
    if (hw->SubsystemVendorId == kVendorPlatform && hw->SubsystemId == kSpecialSubsystem)
        return Platform::Special;
    if (hw->HostBridgeSubsystemVendorId == kVendorPlatform)
        return Platform::Vendor;
    return Platform::Aspm;
}

void Class8(VIEW_EXTENSION* view, UCHAR index, UCHAR orValue, UCHAR keep) {
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, index, orValue, keep);
}
UCHAR ReadClass8(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexedRegister(view, REGISTER_CLASS_CR_SR2A_04, index);
}
// Without a register mapping, writes are dropped and PowerSaverReadMmio gives 0, so the
// read-modify-write and save-restore sequences in SetLowPowerLink need no checks of their own.
void PowerSaverWriteMmio(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    if (hw->MmioBase)
        WriteRegisterUlong(reinterpret_cast<ULONG*>(hw->MmioBase + offset), value);
}
ULONG PowerSaverReadMmio(HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return hw->MmioBase ? ReadRegisterUlong(reinterpret_cast<ULONG*>(hw->MmioBase + offset)) : 0;
}

// Class-8 0xA6 with its request bit; the hardware clears the bit by itself, within 10 ms.
void RequestLinkPowerState(VIEW_EXTENSION* view) {
    const UCHAR remembered = ReadClass8(view, CR4_A6_LINK_CONTROL);
    Class8(view, CR4_A6_LINK_CONTROL, static_cast<UCHAR>(remembered | CR4A6_REQUEST), 0);
    // Completion means that the whole byte reads as it did before the request, not just that the
    // request bit is clear. The wait is at most 100 stalls of 100 us; at 10000 us it gives up and
    // the caller carries on.
    for (ULONG waited = 0; ReadClass8(view, CR4_A6_LINK_CONTROL) != remembered; waited += kA6PollMicroseconds) {
        if (waited >= kA6WaitLimitMicroseconds) {
            DbgPrint("Orlivex: link power request still pending after %u us; going on\n", waited);
            return;
        }
        StallMicroseconds(kA6PollMicroseconds);
    }
}

// ---------------------------------------------------------------- engine idle settings
constexpr ULONG kViewFlagNoIdleSettings = 0x100;
constexpr ULONG kIdleCounterDefault = 0x80000000;
constexpr ULONG kPowerWord0Default = 0x05050501;
constexpr ULONG kPowerWord1Default = 0x05050505;
constexpr ULONG kCommandWindowOffset = 0x10000;
constexpr ULONG kIdleThreshold = 0x110;

} // namespace

UCHAR IsPowerSaverSupported(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    // The chip type and device list give the starting answer, and the two tests after it can only
    // withdraw it. DisablePowerSaver counts only at exactly 1; a stored 2 changes nothing.
    UCHAR supported =
        hw->ChipType == CHIP_TYPE_GART_ENGINE && IsDeviceOf(hw->DeviceId, {0x8E11, 0x8E13, 0x8E12, 0x8E4C, 0x8E4F});
    ULONG disable = 0;
    if (ReadAdapterDword(view, u"DisablePowerSaver", &disable) && disable == 1)
        supported = 0;
    if (hw->BusType == kBusPciExpress && view->ChipFamily == CHIP_FAMILY_SECOND_BIOS &&
        hw->HostBridgeVendorId == 0x10DE)
        supported = 0;
    return supported;
}

// Decides whether power saving is enabled, registers for power-source changes and chooses
// PowerSaverMode. The mode depends on the current and default memory clocks, so ClockSettings must
// be filled before this runs.
void LoadPowerSavingSettings(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    hw->PowerCallbackRegistered = 0;
    hw->PowerSourceRecord[1] = 0;
    hw->PowerSaverAbsolute = 0;
    ReadAdapterDword(view, u"PowerSaverAbsolutely", &hw->PowerSaverAbsolute);
    if (hw->PowerSaverAbsolute || IsPowerSaverSupported(view)) {
        hw->PowerSaverEnabled = 1;
        // A registration left from an earlier call is kept, so repeated loads do not register
        // twice. A failed attempt resets the pointer to null, which is what
        // PowerCallbackRegistered is derived from.
        if (!hw->PowerCallbackRegistration &&
            !RegisterPowerStateCallback(&hw->PowerCallbackRegistration, hw->PowerSourceRecord))
            hw->PowerCallbackRegistration = nullptr;
        hw->PowerCallbackRegistered = hw->PowerCallbackRegistration ? 1 : 0;
    } else {
        hw->PowerSaverEnabled = 0;
    }
    // One digit and its terminator; the size passed covers both characters, as a REG_SZ value
    // needs.
    const WCHAR autoSupport[2] = {WCHAR(hw->PowerCallbackRegistered ? u'1' : u'0'), 0};
    WriteAdapterRegistryParameter(view, u"AutoPowerSupport", REG_SZ, autoSupport, sizeof autoSupport);
    ULONG voltage = 0;
    hw->VoltageScaling = ReadAdapterDword(view, u"VoltageScaling", &voltage) && voltage != 0;

    if (hw->ChipType == CHIP_TYPE_VBE_BIOS)
        return;
    const bool gartEngine = hw->ChipType == CHIP_TYPE_GART_ENGINE;
    // This is the choice without a callback: the fixed pair for a memory clock of exactly 200 on
    // chip 0x8E00, otherwise no saving. A registered callback replaces it with automatic mode.
    ULONG mode = (gartEngine && CurrentMemoryClock(hw) == 200) ? kModeFixedPair : kModeNever;
    if (hw->PowerCallbackRegistered) {
        mode = kModeAutomatic;
        if (gartEngine)
            hw->PowerSaverBoostRequest = 1;
    }
    hw->PowerSaverMode = mode;

    ULONG selection = 0;
    // Without a stored selection, the mode derived above stands.
    if (!ReadAdapterDword(view, u"PowerSaveSelection", &selection))
        return;
    // The selection is accepted only if its threshold does not exceed the default memory clock. On
    // chip 0x8E00 with a default of 166, selection 0 needs 200 and is ignored, while selection 1
    // compares the default with itself and is accepted. An unlisted number needs the current clock
    // to be below the default.
    ULONG threshold;
    switch (selection) {
        case 0:
            threshold = gartEngine ? 200 : 135;
            break;
        case 1:
            threshold = gartEngine ? DefaultMemoryClock(hw) : 166;
            break;
        case 2:
            threshold = gartEngine ? CurrentMemoryClock(hw) : 183;
            break;
        case kModeAutomatic:
            threshold = CurrentMemoryClock(hw); // the same below and from OS code 0x501
            break;
        default:
            threshold = CurrentMemoryClock(hw) + 1;
            break;
    }
    if (threshold <= DefaultMemoryClock(hw))
        hw->PowerSaverMode = selection;
}

void UpdatePowerSaver(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    if (hw->ChipType != CHIP_TYPE_GART_ENGINE)
        return;
    if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS)
        UpdatePowerSaverFamily11(view);
    else if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS)
        UpdatePowerSaverFamily9(view);
}

void UpdatePowerSaverFamily9(VIEW_EXTENSION* view) {
    UpdateFamily(view, kFamily9);
}

void UpdatePowerSaverFamily11(VIEW_EXTENSION* view) {
    UpdateFamily(view, kFamily11);
}

// Retrains the PCI Express link to width 1 (low nonzero) or 8 (low zero). The link is put on hold
// first, the registers changed on the way are captured, and they are written back after the
// retrain. The stalls make this a slow call, over 100 ms on the Aspm platform.
void SetLowPowerLink(VIEW_EXTENSION* view, ULONG low) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    const Platform platform = LinkPlatform(view);
    if (platform == Platform::Special && view->LinkWidth == 1)
        return;
    const bool family11 = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS;
    const bool aspm = platform == Platform::Aspm;
    const BOOLEAN vendorWord = (platform == Platform::Special || platform == Platform::Vendor) ? TRUE : FALSE;

    if (family11)
        Class8(view, CR4_A7_LINK_HOLD, 0x01, 0xFF);
    else
        PowerSaverWriteMmio(hw, R_008540_GART_BASE, PowerSaverReadMmio(hw, R_008540_GART_BASE) | S_008540_LINK_HOLD(1));
    // These values and the EC and ED bytes must be read before either branch runs, because both
    // branches overwrite EC and ED.
    ULONG link[3];
    for (size_t i = 0; i < 3; ++i)
        link[i] = PowerSaverReadMmio(hw, kLinkStateRegisters[i]);
    const UCHAR ec = ReadClass8(view, CR4_EC_LINK), ed = ReadClass8(view, CR4_ED_LINK);

    if (low) {
        // Both link-control bytes are read before the retrain and written back afterwards with the
        // ASPM bits added, so their other bits return as they were at entry.
        const UCHAR adapterLink = PciConfigReadByte(1, 0, 0, kAdapterLinkControl);
        const UCHAR rootLink = PciConfigReadByte(0, 1, 0, kRootLinkControl);
        // The keep mask 0x7F clears bit 7 and the OR value sets bit 6: 0x83 becomes 0x43.
        Class8(view, CR4_EC_LINK, 0x40, 0x7F);
        StallMicroseconds(kLinkStepMicroseconds);
        Class8(view, CR4_ED_LINK, 0x70, 0xFF);
        StallMicroseconds(kLinkStepMicroseconds);
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_37_BOARD_STRAP, CR37_VIEW_FLAG_STRAP, 0xFF);
        Class8(view, CR4_F1_LINK, 0x04, 0xFF);
        if (family11 && hw->RevisionId < 0x10) {
            Class8(view, CR4_54_LINK, 0x10, 0);
            Class8(view, CR4_4E_LINK, 0x03, 0);
        }
        StallMicroseconds(kLinkStepMicroseconds);
        RetrainPcieLink(view, 1, vendorWord);
        if (aspm) {
            RequestLinkPowerState(view);
            StallMicroseconds(kAspmStepMicroseconds);
            // The adapter's end is switched before the root port's, with a pause after each write.
            // The widening branch uses the same order, but clears the bits before it retrains.
            PciConfigWriteByte(1, 0, 0, kAdapterLinkControl, static_cast<UCHAR>(adapterLink | kAspmBits));
            StallMicroseconds(kAspmStepMicroseconds);
            PciConfigWriteByte(0, 1, 0, kRootLinkControl, static_cast<UCHAR>(rootLink | kAspmBits));
            StallMicroseconds(kAspmSettleMicroseconds);
        }
    } else {
        Class8(view, CR4_EC_LINK, 0x40, 0x7F);
        Class8(view, CR4_ED_LINK, 0x70, 0xFF);
        if (aspm) {
            PciConfigWriteByte(1, 0, 0, kAdapterLinkControl,
                               static_cast<UCHAR>(PciConfigReadByte(1, 0, 0, kAdapterLinkControl) & ~kAspmBits));
            StallMicroseconds(kAspmStepMicroseconds);
            PciConfigWriteByte(0, 1, 0, kRootLinkControl,
                               static_cast<UCHAR>(PciConfigReadByte(0, 1, 0, kRootLinkControl) & ~kAspmBits));
            StallMicroseconds(kAspmStepMicroseconds);
        }
        // The keep mask 0xFB clears bit 2, the bit that the narrowing branch sets with 0x04.
        Class8(view, CR4_F1_LINK, 0, 0xFB);
        RetrainPcieLink(view, 8, vendorWord);
    }
    Class8(view, CR4_EC_LINK, ec, 0);
    Class8(view, CR4_ED_LINK, ed, 0);
    for (size_t i = 0; i < 3; ++i)
        PowerSaverWriteMmio(hw, kLinkStateRegisters[i], link[i]);
}

void ReadEngineIdleSettings(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    // A view with an owner reads the settings from the owner's key, so both views of an adapter
    // work from one set of values.
    VIEW_EXTENSION* keyView = hw->OwnerView ? hw->OwnerView : view;
    ULONG counter = kIdleCounterDefault, power0 = kPowerWord0Default, power1 = kPowerWord1Default;
    // Only the high half of a stored counter is used: 0x12345678 becomes 0x12340000. A stored
    // value below 0x10000 becomes 0, which the test below takes as a request to send nothing.
    if (ReadRegistryParameter(keyView, u"VKTDW_EngIdleCounter", 0, CopyDwordRegistryValue, &counter) == 0)
        counter &= 0xFFFF0000;
    ReadRegistryParameter(keyView, u"VKTDW_PowerMan0", 0, CopyDwordRegistryValue, &power0);
    ReadRegistryParameter(keyView, u"VKTDW_PowerMan1", 0, CopyDwordRegistryValue, &power1);
    if ((view->ViewFlags & kViewFlagNoIdleSettings) || counter == 0 || !hw->MmioBase)
        return;
    // Five one-register packets.
    constexpr ULONG kIdleCounterPacket = RegisterPacketHeader(R_001C84_ENGINE_IDLE_COUNTER, 1);
    constexpr ULONG kPowerWord0Packet = RegisterPacketHeader(R_001C88_POWER_WORD0, 1);
    constexpr ULONG kPowerWord1Packet = RegisterPacketHeader(R_001C8C_POWER_WORD1, 1);
    constexpr ULONG kIdleControlPacket = RegisterPacketHeader(R_001C08_ENGINE_IDLE_CONTROL, 1);
    constexpr ULONG kIdleThresholdPacket = RegisterPacketHeader(R_0028BC_ENGINE_IDLE_THRESHOLD, 1);
    // The current control value is read through the register window and sent back with the enable
    // bit added, so the packet leaves its other bits unchanged.
    const ULONG idleControl = PowerSaverReadMmio(hw, R_031C08_ENGINE_IDLE_CONTROL) | S_001C08_IDLE_ENABLE(1);
    const ULONG words[] = {
        kIdleCounterPacket,   counter,        //
        kIdleControlPacket,   idleControl,    //
        kIdleThresholdPacket, kIdleThreshold, //
        kPowerWord0Packet,    power0,         //
        kPowerWord1Packet,    power1,
    };
    auto* window = reinterpret_cast<ULONG*>(hw->MmioBase + kCommandWindowOffset);
    // The address does not advance: every word goes to the same window location, and the order
    // alone pairs each packet header with its value.
    for (ULONG w : words) {
        if (hw->PortIoOps.pfnWritePortUlong)
            hw->PortIoOps.pfnWritePortUlong(window, w);
        else
            WriteRegisterUlong(window, w);
    }
}

// ---------------------------------------------------------------- clock settings and panel start-up values

void ApplyClockSettings(VIEW_EXTENSION* view) {
    // Brings the hardware to the clocks recorded in the registry. A missing CurrentMClk or
    // CurrentEClk is first seeded from the hardware, so a first run has a target equal to what is
    // already running.
    HW_DEVICE_EXTENSION* hw = Hw(view);
    ULONG memory = 0, engine = 0, update = 0;
    if (!ReadAdapterDword(view, u"CurrentMClk", &memory)) {
        QueryClock(view, kClockMemory, &memory);
        WriteAdapterDword(view, u"CurrentMClk", memory);
    }
    if (!ReadAdapterDword(view, u"CurrentEClk", &engine)) {
        QueryClock(view, kClockEngine, &engine);
        WriteAdapterDword(view, u"CurrentEClk", engine);
    }
    // Without UpdateClock, PowerSaverEnabled decides, so LoadPowerSavingSettings has to run first
    // for it to count. With UpdateClock set to 1, MClk 200 and EClk 0, the target is memory 200
    // and the engine clock from CurrentEClk.
    if (!ReadAdapterDword(view, u"UpdateClock", &update)) {
        update = hw->PowerSaverEnabled ? 1 : 0;
    } else if (update != 0) {
        // A clock of 0 counts as missing.
        ULONG value = 0;
        if (ReadAdapterDword(view, u"MClk", &value) && value != 0)
            memory = value;
        if (ReadAdapterDword(view, u"EClk", &value) && value != 0)
            engine = value;
    }
    if (update == 0)
        return;
    QueryClock(view, kClockMemory, &CurrentMemoryClock(hw));
    QueryClock(view, kClockEngine, &CurrentEngineClock(hw));
    if (CurrentMemoryClock(hw) == memory && CurrentEngineClock(hw) == engine)
        return;
    ApplyClock(view, kClockMemory, memory);
    ApplyClock(view, kClockEngine, engine);
    // The clocks the hardware runs now are what the registry records.
    QueryClock(view, kClockMemory, &CurrentMemoryClock(hw));
    QueryClock(view, kClockEngine, &CurrentEngineClock(hw));
    WriteAdapterDword(view, u"CurrentMClk", CurrentMemoryClock(hw));
    WriteAdapterDword(view, u"CurrentEClk", CurrentEngineClock(hw));
}

ULONG ReadSxgaPlus60Setting(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    constexpr ULONG kWidePanel = 0x0578041A;
    constexpr ULONG kWidePanelOem = 5;
    constexpr ULONG kDeviceFlagPanelValues = 0x2;
    const ULONG status = view->DisplayHwOps.pfnGetPanelSize ? view->DisplayHwOps.pfnGetPanelSize(view) : 0;
    // Both words start at 60. Only a 1400x1050 panel (0x0578 by 0x041A) with OEM code 5 gets 50 in
    // the second word, and SxgaPlus60 set to exactly 1 takes it back to 60 and clears WidePanel.
    hw->PanelRefreshWords[0] = hw->PanelRefreshWords[1] = 60;
    if (hw->PanelSize == kWidePanel && hw->OemCode == kWidePanelOem) {
        hw->PanelRefreshWords[1] = 50;
        hw->WidePanel = 1;
        ULONG keep60 = 0;
        if (ReadAdapterDword(view, u"SxgaPlus60", &keep60) && keep60 == 1) {
            hw->PanelRefreshWords[1] = 60;
            hw->WidePanel = 0;
        }
    }
    if (view->DisplayHwOps.pfnQueryPanelScalingSetting)
        view->DisplayHwOps.pfnQueryPanelScalingSetting(view, 0);
    hw->DeviceFlags |= kDeviceFlagPanelValues;
    return status;
}

ULONG GetPanelCenterExpandMode(VIEW_EXTENSION* view) {
    return Hw(view)->PanelScalingSetting;
}

void BlankTvOnlyOutput(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    // The equality means the TV is the only active output; a TV next to a panel or monitor is not
    // blanked.
    if (hw->OemCode == 2 && hw->ActiveDevices == DEVICE_TV)
        BlankSource(view);
}

void ShowPendingSource(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    // The flag is cleared once the source is shown, so a second call does nothing until it is set
    // again.
    if (hw->OemCode == 2 && hw->PendingShow) {
        ShowSource(view);
        hw->PendingShow = 0;
    }
}
