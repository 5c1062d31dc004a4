// The hardware steps the start-up, power, request and configuration paths call by name: the initialisation run
// at start and at every return to full power (engine reset, host-bridge identity, PCI Express retraining and the
// chipset settings of AGP boards), the check of a mode's refresh against the monitor's range, the refresh list
// of one resolution, and the small register sequences that follow a display configuration.
//
// EDID bytes come from the monitor: only fixed offsets inside the 128-byte base block are read.
#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "shared/command_parser.h"

namespace {

// Every helper here reaches the shared hardware state through this pointer, so two views that
// point to one extension see the same registers, bridge identity and device records.
HW_DEVICE_EXTENSION* HardwareInitHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// Matched against the adapter's subsystem vendor and the host bridge's subsystem vendor. It forces
// one retrain decision in PrepareExpressLink and gates ClearAdapterCommandBits.
constexpr USHORT kHardwareInitVendorPlatform = 0x10CF;
constexpr ULONG kBusAgp = 1;
constexpr ULONG kHardwareInitBusPciExpress = 2;

// ---------------------------------------------------------------- MMIO and the command window
constexpr ULONG kHardwareInitCommandWindowOffset = 0x10000;
constexpr ULONG kEngineResetValue = 0xFF30;
constexpr ULONG kEngineResetHoldMicroseconds = 100;
constexpr ULONG kEngineSettleMicroseconds = 5000;
// RetrainPcieLink runs between a save and a restore of these three registers. The loops in
// PrepareExpressLink count to a literal 3, so a fourth entry here needs both loops and the local
// array widened.
constexpr ULONG kLinkStateRegisters[] = {R_048C00_SWIZZLE_RANGE_START, R_048C04_SWIZZLE_RANGE_END,
                                         R_048C80_SWIZZLE_RANGE_CONTROL};

// Without a mapped register base the write is dropped, so callers need no test of their own.
void HardwareInitWriteMmio(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    if (hw->MmioBase)
        WriteRegisterUlong(reinterpret_cast<ULONG*>(hw->MmioBase + offset), value);
}
// An unmapped base reads as 0. A read-modify-write through this pair then does nothing at all,
// because the write is dropped too.
ULONG HardwareInitReadMmio(HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return hw->MmioBase ? ReadRegisterUlong(reinterpret_cast<ULONG*>(hw->MmioBase + offset)) : 0;
}
// A dword into the command window through the register write operation.
void WriteCommandDword(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    if (!hw->MmioBase)
        return;
    // The window starts 0x10000 bytes above the register base, and offset is in bytes. Stream
    // dword 3, for example, goes to base + 0x1000C.
    auto* address = reinterpret_cast<ULONG*>(hw->MmioBase + kHardwareInitCommandWindowOffset + offset);
    // The installed port operation takes precedence, and the direct register write is the fallback
    // when none is set.
    if (hw->PortIoOps.pfnWritePortUlong)
        hw->PortIoOps.pfnWritePortUlong(address, value);
    else
        WriteRegisterUlong(address, value);
}

// The engine initialisation stream of family-11 chips below revision 2: its first packet (five registers from
// 0x2050), the sync word (a wait of 513), and its closing packets. Every packet is whole.
constexpr ULONG kInitSyncWait = 513;
// The header carries the register count, so the number of values after it in the stream must
// match: five here, one after kInitOnePacket. A wrong count would make the engine take the next
// header as data.
constexpr ULONG kInitConfigPacket = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 5);
constexpr ULONG kInitOnePacket = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 1);
constexpr ULONG kInitSyncPacket = SyncWaitWord(kInitSyncWait);
// Twelve dwords, written by InitMemoryClocks to consecutive offsets 0 to 44 of the command window.
// The order matters because the sync packets stand between the register packets.
constexpr ULONG kEngineInitStream[] = {
    kInitConfigPacket, 0x20403F30, 0x40040020, 0x40040020, 0x40040020, 0x20020010, // five registers from 0x2050
    kInitSyncPacket,   0x00000000,                                                 // engine sync
    kInitOnePacket,    0x80000007,                                                 // one register, 0x2050
    kInitSyncPacket,   0x00000000,                                                 // engine sync
};
constexpr ULONG kStreamFamily = CHIP_FAMILY_FIRST_BIOS;
constexpr ULONG kStreamBelowRevision = 2;

// ---------------------------------------------------------------- host bridge and PCI Express
constexpr ULONG kHostIdentity = 0x00;
constexpr ULONG kHostSubsystem = 0x2C;
constexpr USHORT kVendorDefault = 0x8086;
constexpr ULONG kRetrainBelowRevision = 3;
constexpr UCHAR CR470_BANK_BITS = 0x82;
constexpr ULONG kRetrainLanes = 8;

// ---------------------------------------------------------------- AGP chipset settings
enum class Step : UCHAR {
    // End must stay the first enumerator. Its value 0 is what aggregate initialisation puts in the
    // unused tail of a row's list, and that tail is how ApplyChipsetSettings finds the end.
    End,        // closes a row's list
    Class8,     // class-8 register := value
    Cr36,       // CR36 := value
    Cr36And,    // CR36 := CR36 AND value
    Host,       // configuration byte of bus 0, device 0 := value
    HostOr,     // ... OR value
    HostAnd,    // ... AND value
    Bridge,     // configuration byte of bus 0, device 1 := value
    ViewFlags,  // view flags OR 0x100
    AdapterBus, // configuration byte of device 0 on the adapter's bus := value
};
// reg is ignored by the CR36 kinds, which have a fixed index, and both reg and value are ignored
// by ViewFlags. The rows put kNone in such places.
struct ChipsetStep {
    Step kind;
    UCHAR reg;
    UCHAR value;
};
constexpr ULONG kChipsetViewFlag = 0x100;
constexpr UCHAR kNone = 0;

// One row: a host bridge (device 0xFFFF: every device of the vendor) and its steps on families 1 and 8.
constexpr size_t kMaxChipsetSteps = 13;
// The longest list in the table has 12 steps, so a capacity of 13 still leaves one zeroed End
// entry. An empty list {} consists of End entries and does nothing.
struct ChipsetRow {
    USHORT vendor;
    USHORT device;
    ChipsetStep family1[kMaxChipsetSteps];
    ChipsetStep family8[kMaxChipsetSteps];
};
// Matches every device of the row's vendor. A bridge whose real device number is 0xFFFF could not
// be told apart from this wildcard.
constexpr USHORT kAnyDevice = 0xFFFF;

// Rows are applied in table order and more than one may match. For bridge 0x1039/0x0648 the
// wildcard row runs first and ORs 0x02 into host byte 0xD1, then the device's own row writes 0x01
// and finally 0x03 to the same byte. Reordering rows or steps changes both the sequence the bridge
// sees and the final values.
constexpr ChipsetRow kChipsetRows[] = {
    {0x10DE,
     0x01E0,
     {{Step::Class8, 0xAC, 0x0F}, {Step::Class8, 0xBA, 0x33}, {Step::Class8, 0xB5, 0x30}},
     {{Step::Class8, 0xAC, 0x0F}, {Step::Class8, 0xAB, 0x33}}},
    {0x10DE,
     0x00D1,
     {{Step::Class8, 0xAC, 0x0F}, {Step::Class8, 0xBA, 0x22}, {Step::Class8, 0xB5, 0x30}},
     {{Step::Class8, 0xAC, 0x0F}, {Step::Class8, 0xAB, 0x33}, {Step::Class8, 0xBA, 0x22}}},
    {0x10DE, 0x00E1, {}, {{Step::Class8, 0xAC, 0x0F}, {Step::Class8, 0xAB, 0x33}, {Step::Class8, 0xBA, 0x22}}},
    {0x5A54, 0x3168, {{Step::Cr36And, kNone, 0xBF}}, {}},
    {0x5A54, 0x0258, {}, {{Step::Class8, 0xAC, 0x0F}, {Step::Class8, 0xBA, 0x33}}},
    {0x5A54,
     0x0269,
     {{Step::Host, 0x41, 0xC0}, {Step::Host, 0x42, 0x11}, {Step::Host, 0x43, 0xC0}},
     {{Step::Host, 0x41, 0xC0}, {Step::Host, 0x42, 0x11}, {Step::Host, 0x43, 0xC0}, {Step::Class8, 0xAC, 0x07}}},
    {0x5A54,
     0x0314,
     {{Step::HostAnd, 0xBF, 0xBF},
      {Step::Cr36, kNone, 0xBD},
      {Step::Class8, 0xBA, 0xF3},
      {Step::Class8, 0xB0, 0x00},
      {Step::Class8, 0xB1, 0x00},
      {Step::Class8, 0xAC, 0x01}},
     {}},
    // Every host bridge of vendor 0x1039 first, then the rows of its device.
    {0x1039,
     kAnyDevice,
     {{Step::HostOr, 0xD1, 0x02},
      {Step::Class8, 0xBA, 0x33},
      {Step::Class8, 0xB5, 0x20},
      {Step::Class8, 0xAC, 0x00},
      {Step::Class8, 0xB8, 0x11}},
     {{Step::HostOr, 0xD1, 0x02},
      {Step::Class8, 0xBA, 0x33},
      {Step::Class8, 0xB5, 0x20},
      {Step::Class8, 0xAC, 0x00},
      {Step::Class8, 0xB8, 0x11}}},
    {0x1039,
     0x0648,
     {{Step::Bridge, 0xD3, 0x06},
      {Step::Host, 0xD0, 0x98},
      {Step::Bridge, 0xDB, 0x02},
      {Step::Bridge, 0xDC, 0x03},
      {Step::Bridge, 0xDD, 0x07},
      {Step::Bridge, 0xDE, 0x07},
      {Step::Host, 0xD1, 0x01},
      {Step::Host, 0xD1, 0x03}},
     {{Step::Bridge, 0xD3, 0x06},
      {Step::Host, 0xD0, 0x98},
      {Step::Bridge, 0xDB, 0x02},
      {Step::Bridge, 0xDC, 0x03},
      {Step::Bridge, 0xDD, 0x07},
      {Step::Bridge, 0xDE, 0x07},
      {Step::Host, 0xD1, 0x01},
      {Step::Host, 0xD1, 0x03}}},
    {0x1039,
     0x0655,
     {{Step::Class8, 0xB5, 0x20},
      {Step::Class8, 0xAB, 0x55},
      {Step::Bridge, 0xDB, 0x02},
      {Step::Bridge, 0xDC, 0x03},
      {Step::Bridge, 0xDD, 0x07},
      {Step::Bridge, 0xDE, 0x07},
      {Step::Host, 0xD1, 0x01}},
     {{Step::Class8, 0xAB, 0x55}, {Step::Host, 0xD1, 0x03}}},
    {0x1039,
     0x0746,
     {{Step::HostOr, 0xDB, 0x02}, {Step::HostOr, 0xD3, 0x04}, {Step::Host, 0xA7, 0x10}},
     {{Step::Cr36, kNone, 0xBD},
      {Step::Class8, 0xB0, 0xFF},
      {Step::Class8, 0xB1, 0xFF},
      {Step::Host, 0xDB, 0x12},
      {Step::Host, 0xD3, 0x06},
      {Step::Host, 0xA4, 0x07},
      {Step::Host, 0xA5, 0x07},
      {Step::Host, 0xA0, 0x77},
      {Step::Host, 0xA1, 0x77},
      {Step::Host, 0xA6, 0x12},
      {Step::Host, 0xA7, 0x10},
      {Step::Class8, 0xB6, 0x11}}},
    {0x1039, 0x0650, {{Step::ViewFlags, kNone, kNone}}, {{Step::ViewFlags, kNone, kNone}}},
    {0x10B9, 0x1689, {{Step::ViewFlags, kNone, kNone}, {Step::AdapterBus, 0x40, 0x08}}, {}},
    {0x10B9, 0x1695, {{Step::ViewFlags, kNone, kNone}, {Step::AdapterBus, 0x40, 0x08}}, {}},
};

// The last argument of the masked write is the set of bits to keep: 0 replaces the whole register,
// while Cr36And passes value 0 and keeps the bits of s.value. With 0xBF, for instance, bit 6 of
// CR36 is cleared and the rest stays.
void RunChipsetStep(VIEW_EXTENSION* view, const ChipsetStep& s) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    switch (s.kind) {
        case Step::Class8:
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, s.reg, s.value, 0);
            break;
        case Step::Cr36:
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_36_BUS_STRAP, s.value, 0);
            break;
        case Step::Cr36And:
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_36_BUS_STRAP, 0, s.value);
            break;
        case Step::Host:
            PciConfigWriteByte(0, 0, 0, s.reg, s.value);
            break;
        // Reads the byte first so that the bridge's other bits survive, unlike Host, which
        // replaces the whole byte.
        case Step::HostOr:
            PciConfigWriteByte(0, 0, 0, s.reg, static_cast<UCHAR>(PciConfigReadByte(0, 0, 0, s.reg) | s.value));
            break;
        case Step::HostAnd:
            PciConfigWriteByte(0, 0, 0, s.reg, static_cast<UCHAR>(PciConfigReadByte(0, 0, 0, s.reg) & s.value));
            break;
        case Step::Bridge:
            PciConfigWriteByte(0, 1, 0, s.reg, s.value);
            break;
        case Step::End:
            break;
        case Step::ViewFlags:
            // The one kind that touches no hardware: it leaves a mark in the view's flags.
            view->ViewFlags |= kChipsetViewFlag;
            break;
        case Step::AdapterBus:
            // Goes to device 0 on the bus the adapter sits on, which need not be bus 0 as in the
            // Host kinds.
            PciConfigWriteByte(hw->AdapterInfo.BusNumber, 0, 0, s.reg, s.value);
            break;
    }
}

// Compares the identity stored by ReadHostBridgeIdentity with each row, so that function must have
// run before. The caller admits AGP families alone, and any of them other than
// CHIP_FAMILY_AGP_PROBED_MEMORY takes the family8 list.
void ApplyChipsetSettings(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    const bool family1 = view->ChipFamily == CHIP_FAMILY_AGP_PROBED_MEMORY;
    for (const ChipsetRow& row : kChipsetRows) {
        // There is no exit after a match, because a vendor-wide row must be followed by the row of
        // the particular device.
        if (row.vendor != hw->HostBridgeVendorId || (row.device != kAnyDevice && row.device != hw->HostBridgeDeviceId))
            continue;
        for (const ChipsetStep& s : family1 ? row.family1 : row.family8) {
            if (s.kind == Step::End)
                break;
            RunChipsetStep(view, s);
        }
    }
}

// Must run before PrepareExpressLink and ApplyChipsetSettings, which choose their work by these
// fields.
void ReadHostBridgeIdentity(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    // The vendor gets a default in case the read fails. The device number gets none and keeps its
    // former value then.
    hw->HostBridgeVendorId = kVendorDefault;
    ULONG word = 0;
    if (ReadHostBridgeConfig(view, kHostIdentity, &word)) {
        // The vendor is the low half of the configuration dword and the device the high half:
        // 0x25808086 gives vendor 0x8086 and device 0x2580.
        hw->HostBridgeVendorId = static_cast<USHORT>(word);
        hw->HostBridgeDeviceId = static_cast<USHORT>(word >> 16);
    }
    // Offset 0x2C packs the subsystem pair the same way. When this read fails the two fields stay
    // as they were.
    if (ReadHostBridgeConfig(view, kHostSubsystem, &word)) {
        hw->HostBridgeSubsystemVendorId = static_cast<USHORT>(word);
        hw->HostBridgeSubsystemId = static_cast<USHORT>(word >> 16);
    }
}

// Family-9 PCI Express boards: the retrain choice by host bridge, the bank bits, and the retrain itself with
// the link registers kept.
void PrepareExpressLink(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    // The default for bridges not named below: revisions 0 to 2 retrain, 3 and later do not. The
    // branches either replace this answer or leave it standing.
    bool retrain = hw->RevisionId < kRetrainBelowRevision;
    bool setBank = false;
    const USHORT vendor = hw->HostBridgeVendorId, device = hw->HostBridgeDeviceId;
    if (vendor == 0x8086 && device == 0x2580) {
        ULONG rootPort = 0;
        // Only the success of the access counts; the dword it returns is not looked at. On failure
        // neither flag changes and the revision rule above still decides.
        if (PciConfigAccess(0, 1, 0, 0, sizeof rootPort, &rootPort, FALSE) == 0) {
            setBank = true;
            retrain = false;
        }
    } else if (vendor == 0x8086 && device == 0x2590) {
        // This replaces the revision rule in both directions. A matching subsystem vendor retrains
        // at revision 3 or later too, and any other board does not retrain even at revision 0.
        retrain = hw->SubsystemVendorId == kHardwareInitVendorPlatform ||
                  hw->HostBridgeSubsystemVendorId == kHardwareInitVendorPlatform;
    } else if (vendor == 0x10DE) {
        // Retraining stays with the revision rule here; the branch adds the bank bits alone.
        setBank = true;
    } else if (vendor == 0x1002) {
        retrain = false;
    } else if (vendor == 0x10B9) {
        setBank = true;
        retrain = false;
    } else if (vendor == 0x5A54 && device == 0x0238) {
        view->PollingMode = 1;
    }
    // A keep mask of 0xFF retains every old bit, so 0x82 is ORed in: bits 7 and 1 become set. This
    // happens before the returns below, so boards that do not retrain get it as well.
    if (setBank)
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_70_LINK_BANK, CR470_BANK_BITS, 0xFF);
    // Tested after the bridge rules so that a link one lane wide overrides any of them.
    if (view->LinkWidth == 1)
        retrain = false;
    if (!retrain)
        return;
    // Read-modify-write: the hold bit is set in the base register and its other bits stay. It
    // comes before the state registers are read and before the retrain.
    HardwareInitWriteMmio(hw, R_008540_GART_BASE, HardwareInitReadMmio(hw, R_008540_GART_BASE) | S_008540_LINK_HOLD(1));
    ULONG link[3];
    for (size_t i = 0; i < 3; ++i)
        link[i] = HardwareInitReadMmio(hw, kLinkStateRegisters[i]);
    // Saved before the CR37 write and the retrain, and put back straight after, so that the bank
    // selection in force on entry holds again for later code.
    const UCHAR sr2a = ReadIndexedRegisterPlain(view, REGISTER_CLASS_SR, SR_2A_BANK_SELECT);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_37_BOARD_STRAP, CR37_VIEW_FLAG_STRAP, 0xFF);
    RetrainPcieLink(view, kRetrainLanes, FALSE);
    // The bank selection goes back before the three saved registers are rewritten.
    WriteIndexedRegister(view, REGISTER_CLASS_SR, SR_2A_BANK_SELECT, sr2a);
    for (size_t i = 0; i < 3; ++i)
        HardwareInitWriteMmio(hw, kLinkStateRegisters[i], link[i]);
}

// ---------------------------------------------------------------- EDID range limits
constexpr ULONG kEdidVersion = 18;
// The first range-limits descriptor (EDID 1.4's offsets applied) with a maximum vertical rate and pixel clock.
bool FindRangeLimits(const UCHAR* edid, EDID_RANGE* out) {
    // A descriptor that parses but has a zero maximum rate or clock is passed over and the search
    // goes on. Callers may use the result only when this returns true, as a failed search gives no
    // promise about its contents.
    for (ULONG slot = 0; slot < EDID_BASE_DESCRIPTORS; ++slot)
        if (EdidReadRangeLimitsAt(edid, slot, out) && out->MaxVerticalHz != 0 && out->MaxClockKhz != 0)
            return true;
    return false;
}
// A null pointer, a first byte other than 0, or a version byte other than 1 counts as no EDID.
// Both range checks call this before any descriptor is parsed.
bool IsVersionOneEdid(const UCHAR* edid) {
    return edid && edid[0] == 0 && edid[kEdidVersion] == 1;
}

// The outputs with range data, in the order they are taken.
constexpr ULONG kRangeDevices[] = {DEVICE_CRT, DEVICE_CRT2, DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3};
// Turns a one-bit device mask into its record number: 0x20 gives 5. The comparison is for
// equality, so a mask with two bits set, or with none, gives -1.
LONG DeviceRecordIndex(ULONG bit) {
    for (LONG i = 0; i < OUTPUT_DEVICE_RECORDS; ++i)
        if (bit == (1u << i))
            return i;
    return -1;
}

// ---------------------------------------------------------------- display adjustments
constexpr UCHAR CR33_KEEP = 0xEF;
constexpr ULONG kHardwareInitDacReadIndexPort = 0x3C7;
constexpr ULONG kHardwareInitDacWriteIndexPort = 0x3C8;
constexpr ULONG kHardwareInitDacDataPort = 0x3C9;
constexpr ULONG kPaletteEntries = 256;
// The fetch count is split: its bits 8 to 10 are the low three bits of CR90 and its bits 0 to 7
// fill CR91. The other five bits of CR90 belong to something else and must be kept.
constexpr UCHAR CR90_FETCH_BITS = 0x07;
// Width in the high half and height in the low half: 0x0578 is 1400 and 0x041A is 1050.
constexpr ULONG kWidePanel = 0x0578041A;
// 1400 / 8 = 175, which fits in CR91 alone, so the three high bits are written as 0.
constexpr ULONG kWidePanelFetch = 1400 / 8;
constexpr ULONG kDviDevices = DEVICE_DVI | DEVICE_DVI2 | DEVICE_DVI3;
constexpr UCHAR CR67_KEEP = 0xF0;
constexpr UCHAR CR4A4_PULSE_BIT = 0x80;
constexpr ULONG kPciCommand = 0x04;
// Clears bits 0 and 1 of the PCI command byte, which enable the device's I/O and memory decoding.
constexpr UCHAR kPciCommandKeep = 0xFC;

// These three accessors call through PortIoOps without a test, so the operations must be installed
// before any path that uses them.
void HardwareInitOutByte(VIEW_EXTENSION* view, ULONG port, UCHAR value) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    hw->PortIoOps.pfnWritePortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)), value);
}
void HardwareInitOutWord(VIEW_EXTENSION* view, ULONG port, USHORT value) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, port)), value);
}
UCHAR HardwareInitInByte(VIEW_EXTENSION* view, ULONG port) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    return hw->PortIoOps.pfnReadPortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)));
}

} // namespace

// Runs the engine stream where it applies, pulses the engine reset, then identifies the host
// bridge and applies the bus-specific settings. The order is fixed: the bridge identity selects
// those settings. With the stream the stalls alone add up to 5000 + 100 + 5000 = 10100
// microseconds.
void InitMemoryClocks(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    if (view->ChipFamily == LONG(kStreamFamily) && hw->RevisionId < kStreamBelowRevision) {
        for (ULONG i = 0; i < std::size(kEngineInitStream); ++i)
            WriteCommandDword(hw, i * sizeof(ULONG), kEngineInitStream[i]);
        // Gives the engine time to work through the stream before the reset below.
        StallMicroseconds(kEngineSettleMicroseconds);
    }
    // A pulse: the reset value is held for 100 microseconds, then 0 releases it, and 5000
    // microseconds pass before other registers are touched.
    HardwareInitWriteMmio(hw, R_008524_ENGINE_RESET, kEngineResetValue);
    StallMicroseconds(kEngineResetHoldMicroseconds);
    HardwareInitWriteMmio(hw, R_008524_ENGINE_RESET, 0);
    StallMicroseconds(kEngineSettleMicroseconds);

    ReadHostBridgeIdentity(view);
    // The two bus branches exclude each other, as BusType has one value. On any other bus or
    // family the work ends with the identity.
    if (hw->BusType == kHardwareInitBusPciExpress && view->ChipFamily == CHIP_FAMILY_SECOND_BIOS)
        PrepareExpressLink(view);
    if (hw->BusType == kBusAgp && IsAgpFamily(view->ChipFamily))
        ApplyChipsetSettings(view);
}

// Judges a listed mode by its vertical rate alone. The answer separates "no range-capable device"
// and "no usable descriptor" from a real verdict, and FitController relies on that: it tries a
// lower rate after OUTSIDE but gives up on the other two.
ULONG CheckModeAgainstMonitorRange(VIEW_EXTENSION* view, ULONG deviceBit, ULONG modeIndex) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    LONG record = -1;
    // deviceBit may hold several devices. The first match in the order of kRangeDevices decides,
    // so a mask with both DEVICE_CRT and DEVICE_DVI is measured against the CRT's record alone.
    for (ULONG bit : kRangeDevices)
        if (deviceBit & bit) {
            record = DeviceRecordIndex(bit);
            break;
        }
    if (record < 0)
        return MONITOR_RANGE_NO_DATA;
    const UCHAR* edid = hw->DeviceRecords[record].Edid;
    EDID_RANGE limits{};
    if (!IsVersionOneEdid(edid) || !FindRangeLimits(edid, &limits))
        return MONITOR_RANGE_NO_DESCRIPTOR;
    // A mode the list does not have cannot be shown in range.
    if (!view->ModeList || modeIndex >= view->ModeCount)
        return MONITOR_RANGE_OUTSIDE;
    const MODE_ENTRY& entry = view->ModeList[modeIndex];
    ULONG rate = entry.Info.Frequency & 0xFF;
    // A listed frequency of 1 stands for the hardware default and is no real rate, so the rate the
    // entry was built with is compared instead.
    if (rate == 1)
        rate = entry.BuildRefresh & 0xFF;
    // Both limits are inclusive: with a range of 56 to 75 Hz, 75 is inside and 76 is outside.
    return (rate < limits.MinVerticalHz || rate > limits.MaxVerticalHz) ? MONITOR_RANGE_OUTSIDE : MONITOR_RANGE_INSIDE;
}

// Fills indices with mode-list positions, not rates, for entries that share the size and colour
// depth of modeIndex, and returns how many. The given mode matches itself and is among the
// candidates. A null array, a missing list or an index past its end returns 0.
ULONG CollectRefreshRatesForMode(VIEW_EXTENSION* view, ULONG modeIndex, ULONG* indices, ULONG capacity) {
    // Comes before the checks below so that they and the search see the list as validation leaves
    // it.
    ValidateModeList(view);
    if (!view->ModeList || modeIndex >= view->ModeCount || !indices)
        return 0;
    // The valid bytes stay as the validation left them: a mode that failed a check is not offered again here.
    const VIDEO_MODE_INFORMATION& given = view->ModeList[modeIndex].Info;
    // The product makes layouts comparable: 4 planes of 1 bit and 1 plane of 4 bits both give 4.
    auto depth = [](const VIDEO_MODE_INFORMATION& m) { return m.NumberOfPlanes * m.BitsPerPlane; };
    ULONG count = 0;
    // Collection stops at capacity in list order, and the sort below covers just what was
    // collected. A small array therefore need not contain the highest rate.
    for (ULONG i = 0; i < view->ModeCount && count < capacity; ++i) {
        const VIDEO_MODE_INFORMATION& m = view->ModeList[i].Info;
        if (m.VisScreenWidth == given.VisScreenWidth && m.VisScreenHeight == given.VisScreenHeight &&
            depth(m) == depth(given))
            indices[count++] = i;
    }
    // Highest refresh first, by pairwise exchange.
    auto frequency = [&](ULONG position) { return view->ModeList[indices[position]].Info.Frequency; };
    // Writing j + 1 < count instead of j < count - 1 matters when count is 0, as the unsigned
    // subtraction would wrap. Rates 60, 85, 75 become 85, 60, 75 after the first pass and 85, 75,
    // 60 after the second. FitController depends on this descending order.
    for (ULONG j = 0; j + 1 < count; ++j)
        for (ULONG k = j + 1; k < count; ++k)
            if (frequency(k) > frequency(j)) {
                const ULONG t = indices[j];
                indices[j] = indices[k];
                indices[k] = t;
            }
    return count;
}

namespace {

constexpr ULONG kFitRequested = 0x1;    // fit the requested refresh
constexpr ULONG kFitMonitorRange = 0x2; // keep inside the monitor's range
constexpr ULONG kFitOnly60Hz = 0x8000;  // only modes listed at 60 Hz (or 1, the default)
constexpr ULONG kFitMinimumHeight = 480;
// The list lives on the stack of FitController, where 256 entries take 1024 bytes.
constexpr ULONG kFitListCapacity = 256;

// Stop tells the caller to leave the second controller alone too. Done lets it continue and does
// not mean that a timing was programmed.
enum class Fit { Done, Stop };

// One controller of the refresh fit: the GTF timing when the monitor's limits allow it, else the listed rate
// nearest the request that the monitor's range takes.
Fit FitController(VIEW_EXTENSION* view, ULONG modeIndex, ULONG controller) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    const ULONG flags = hw->RefreshFitFlags;
    // When the limits can be read, the mode is fitted to them and the listed rates are not
    // consulted; a requested refresh plays no part on this path. Otherwise the search below takes
    // over.
    if ((flags & kFitMonitorRange) && ReadMonitorRangeLimits(view, controller)) {
        FitModeToMonitorLimits(view, modeIndex);
        return Fit::Done;
    }
    ULONG list[kFitListCapacity];
    const ULONG count = CollectRefreshRatesForMode(view, modeIndex, list, kFitListCapacity);
    if (count == 0)
        return Fit::Done;
    auto frequency = [&](ULONG position) { return view->ModeList[list[position]].Info.Frequency; };
    // Without a requested rate the search starts at position 0, the highest listed refresh.
    ULONG position = 0;
    if (flags & kFitRequested) {
        const ULONG requested = hw->RefreshFitRequested;
        // count serves as "not found", and each loop ends as soon as position moves away from it.
        // An exact match is tried first, then the first lower rate. With 85, 75, 60 listed, a
        // request for 70 finds no match and takes 60; a request for 50 finds nothing lower and
        // falls back to the last entry, again 60.
        position = count;
        for (ULONG k = 0; k < count && position == count; ++k)
            if (frequency(k) == requested)
                position = k;
        // A request for the default rate or for 60 Hz is not replaced by a neighbouring rate. When
        // it is not listed, the whole fit ends.
        if (position == count && (requested == 1 || requested == 60))
            return Fit::Stop;
        for (ULONG k = 0; k < count && position == count; ++k)
            if (frequency(k) < requested)
                position = k;
        if (position == count)
            position = count - 1; // every listed rate is above the request: the lowest
    }
    const ULONG devices = hw->ControllerRecords[controller].Devices;
    // The flag does not change inside the loop; it decides whether the range is checked at all.
    // With 85, 75, 60 and a monitor limit of 75 Hz, 85 is outside, the position moves on, and 75
    // ends the loop.
    while (flags & kFitMonitorRange) {
        const ULONG answer = CheckModeAgainstMonitorRange(view, devices, list[position]);
        if (answer == MONITOR_RANGE_INSIDE)
            break;
        // Answers without range data also end here, so with kFitMonitorRange set a rate that could
        // not be checked is never programmed.
        if (answer != MONITOR_RANGE_OUTSIDE || position + 1 >= count)
            return Fit::Done; // nothing fits: nothing is programmed
        ++position;
    }
    // The BIOS context is taken from the owner view when there is one, while the width and height
    // still come from the view being fitted.
    VIEW_EXTENSION* first = hw->OwnerView ? hw->OwnerView : view;
    CbiosCallSetIgaTiming(first->CbiosContext, view->CurrentMode.Request.Width, view->CurrentMode.Request.Height,
                          static_cast<UCHAR>(frequency(position) & 0xFF), static_cast<UCHAR>(controller));
    return Fit::Done;
}

} // namespace

// Fits the refresh of the current mode on the view's own controller and then, on a dual-controller
// board showing a single view, on the other one. Every early return comes before BlankSource, so a
// blanked source always reaches ShowSource.
void FitRefreshToMonitorRange(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    if (hw->ChipType != CHIP_TYPE_GART_ENGINE)
        return;
    const LONG index = FindModeIndex(view, &view->CurrentMode.Request);
    // A mode that is not found gives a negative index. The upper bound is tested too before the
    // list is read.
    if (index < 0 || ULONG(index) >= view->ModeCount)
        return;
    const ULONG flags = hw->RefreshFitFlags;
    const VIDEO_MODE_INFORMATION& mode = view->ModeList[index].Info;
    // Nothing happens unless a fit was asked for, the mode passes the 60 Hz restriction where that
    // is set, and it has at least 480 lines.
    if (!(flags & (kFitRequested | kFitMonitorRange)) ||
        ((flags & kFitOnly60Hz) && mode.Frequency != 1 && mode.Frequency != 60) ||
        mode.VisScreenHeight < kFitMinimumHeight)
        return;
    BlankSource(view);
    const ULONG controller = view->OnIga2 ? 1 : 0;
    // controller ^ 1 turns 0 into 1 and 1 into 0. With two views active the other controller shows
    // a different mode, so it is left out.
    if (FitController(view, ULONG(index), controller) == Fit::Done && hw->DualController && !hw->DualViewEnabled)
        FitController(view, ULONG(index), controller ^ 1);
    ShowSource(view);
}

// Returns 1 when the refresh in the given slot can be shown at the device's resolution. Missing
// range data gives 0, so an unknown range counts as a refusal here.
ULONG IsTimingInMonitorRange(VIEW_EXTENSION* view, const OUTPUT_DEVICE_RECORD* device, ULONG refreshSlot) {
    (void)view;
    constexpr ULONG kRefreshSlots = 6;
    if (!device || refreshSlot >= kRefreshSlots)
        return 0;
    const UCHAR* edid = device->Edid;
    EDID_RANGE limits{};
    if (!IsVersionOneEdid(edid) || !FindRangeLimits(edid, &limits))
        return 0;
    // The packed resolution has the width in its high half: 0x04000300 is 1024 x 768.
    const ULONG width = device->Resolution >> 16, height = device->Resolution & 0xFFFF;
    // The table's row follows from the resolution and its column is the slot, which the test above
    // keeps below six.
    const ULONG refresh = device->RefreshTable[ResolutionToIndex(device->Resolution)][refreshSlot];
    // A mode the monitor lists itself is never refused; any other is measured by its real timing (the monitor's
    // detailed timing, the DMT, or the formula the monitor names).
    if (EdidDeclaresMode(edid, width, height, refresh))
        return 1;
    // When no timing can be worked out the second test is skipped and the result is 0.
    EDID_MODE_TIMING timing{};
    return EdidModeTiming(edid, width, height, refresh, &timing) && EdidTimingInRange(limits, refresh, timing) ? 1 : 0;
}

// Estimates the line rate by adding 13 percent to the height for blanking: 60 Hz at 768 lines is
// 60 x 768 x 1.13 / 1000 = 52.07, rounded to 52. The arithmetic is in double so that the products
// cannot wrap a ULONG.
ULONG HorizontalRateKhz(ULONG refresh, ULONG height) {
    return static_cast<ULONG>(std::lround(double(refresh) * height * 1.13 / 1000.0));
}

ULONG PixelClockMhz(ULONG refresh, ULONG width, ULONG height) {
    return static_cast<ULONG>(std::lround(double(refresh) * height * 1.13 * width * 1.13 / 1000000.0));
}

// Reads every palette entry and writes the same colours back, after clearing bit 4 of CR33. That
// bit is not set again here, and the CR index register is left pointing at CR33.
void RefreshDacPalette(VIEW_EXTENSION* view) {
    HardwareInitOutByte(view, VGA_PORT_CR_INDEX, CR_33_STREAMS_STATUS);
    const UCHAR cr33 = HardwareInitInByte(view, VGA_PORT_CR_DATA);
    HardwareInitOutWord(view, VGA_PORT_CR_INDEX,
                        IndexDataWord(CR_33_STREAMS_STATUS, static_cast<UCHAR>(cr33 & CR33_KEEP)));
    for (ULONG entry = 0; entry < kPaletteEntries; ++entry) {
        // One index write serves three data accesses, since the DAC steps through red, green and
        // blue by itself. The read and write sides have separate index ports, so the entry number
        // must be written again before the colours go back.
        HardwareInitOutByte(view, kHardwareInitDacReadIndexPort, static_cast<UCHAR>(entry));
        const UCHAR red = HardwareInitInByte(view, kHardwareInitDacDataPort);
        const UCHAR green = HardwareInitInByte(view, kHardwareInitDacDataPort);
        const UCHAR blue = HardwareInitInByte(view, kHardwareInitDacDataPort);
        HardwareInitOutByte(view, kHardwareInitDacWriteIndexPort, static_cast<UCHAR>(entry));
        HardwareInitOutByte(view, kHardwareInitDacDataPort, red);
        HardwareInitOutByte(view, kHardwareInitDacDataPort, green);
        HardwareInitOutByte(view, kHardwareInitDacDataPort, blue);
    }
}

namespace {

// Compared with > and <, the two sizes around 1024 x 768 mean "1024 x 768 or more" and "1024 x 768
// or less". The width decides first because it sits in the high half: 1280 x 720 counts as larger.
constexpr ULONG kMode1024x767 = 0x040002FF; // packed sizes the thresholds compare against
constexpr ULONG kMode1024x769 = 0x04000301;
constexpr ULONG kTv720x540 = 0x02D0021C;

// Packs width and height in the same form as the panel and resolution constants, so modes can be
// compared as plain integers.
ULONG PackedMode(const VIEW_EXTENSION* v) {
    return v->CurrentMode.Request.Width << 16 | (v->CurrentMode.Request.Height & 0xFFFF);
}
// The display controller (0, 1) that drives the device, or 2 when neither does.
ULONG HardwareInitControllerOf(const HW_DEVICE_EXTENSION* hw, ULONG device) {
    // The first controller wins when both drive the device. Callers must test for 2 before using
    // the result as an index.
    for (ULONG i = 0; i < 2; ++i)
        if (hw->ControllerRecords[i].Devices & device)
            return i;
    return 2;
}
// A keep mask of 0 replaces the whole register, so value must supply all eight bits.
void Write(VIEW_EXTENSION* view, REGISTER_CLASS cls, UCHAR index, UCHAR value) {
    WriteIndexedRegisterMasked(view, cls, index, value, 0);
}

} // namespace

// Selects register values by chip family from the active outputs, the memory settings and the
// modes shown. In the AGP branch the tests are cumulative and may write one register several
// times, so their order decides the result. With TV and CRT both on controller 0, 1280 x 1024 at
// 32 bits and all the memory conditions met, CR86 receives 0x3F, then 0x08, and ends at 0x30.
void ApplyDisplayThresholds(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    VIEW_EXTENSION* tvView = GetViewForDevice(view, DEVICE_TV);
    VIEW_EXTENSION* crtView = GetViewForDevice(view, DEVICE_CRT);
    // A device without a view of its own is judged by the caller's mode, so the pointers are
    // usable below even when the device is off.
    if (!tvView)
        tvView = view;
    if (!crtView)
        crtView = view;
    const bool tvOn = (hw->ActiveDevices & DEVICE_TV) != 0;
    const ULONG tvController = HardwareInitControllerOf(hw, DEVICE_TV);
    // CR86 serves a TV on the first controller, CRBD one on the second.
    const UCHAR tvRegister = tvController == 0 ? 0x86 : 0xBD;
    if (IsAgpFamily(view->ChipFamily)) {
        const ULONG crtMode = PackedMode(crtView);
        const bool crt32 = crtView->CurrentMode.Request.BitsPerPixel == 32;
        if (hw->ClockSettings[0] < 251 && hw->MemoryBusWidth == 64 && hw->BusType == 0 && tvOn && crt32 &&
            crtMode > kMode1024x767) {
            Write(view, REGISTER_CLASS_CR, 0x88, 0x45);
            Write(view, REGISTER_CLASS_CR, 0x86, 0x3F);
        }
        if (hw->MemoryClock < 226) {
            if (tvOn) {
                Write(view, REGISTER_CLASS_CR_SR2A_04, 0x0B, 0x03);
                Write(view, REGISTER_CLASS_CR_SR2A_04, 0x0F, 0xE3);
                Write(view, REGISTER_CLASS_SR, 0x9F, 0x33);
                Write(view, REGISTER_CLASS_CR, tvRegister, 0x08);
            }
            if (hw->ControllerRecords[0].Devices & DEVICE_CRT) {
                // At exactly 1024 x 768 with 32 bits both this test and the next one hold, and
                // both groups of writes are made.
                if (crt32 && crtMode > kMode1024x767) {
                    Write(view, REGISTER_CLASS_CR, 0x88, 0x45);
                    Write(view, REGISTER_CLASS_CR, 0x86, 0x30);
                }
                if (crtMode < kMode1024x769) {
                    Write(view, REGISTER_CLASS_CR_SR2A_04, 0x0B, 0x03);
                    // Keeps bits 2 to 4, sets bits 0 and 1, and clears bits 5 to 7. The TV block
                    // above may just have written 0xE3 here; the result is then 0x03.
                    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, 0x0F, 0x03, 0x1C);
                }
            }
        }
    } else if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS) {
        if (tvOn) {
            Write(view, REGISTER_CLASS_SR, 0x9F, 0x33);
            Write(view, REGISTER_CLASS_CR, 0x89, 0xF0);
            if (tvController == 1 && hw->DeviceRecords[2].Resolution == kTv720x540 &&
                tvView->CurrentMode.Request.BitsPerPixel == 32)
                Write(view, REGISTER_CLASS_CR, 0xBD, 0x7F);
        }
        if (hw->ActiveDevices & DEVICE_HDTV)
            Write(view, REGISTER_CLASS_CR_SR2A_06, 0x0B, 0x63);
        const ULONG active = hw->ActiveDevices;
        // These are equality tests on the whole device mask, so one more active output is enough
        // to skip the panel settings.
        if ((active == 0x22 || active == 0x12 || active == 0x402) && hw->PanelSize == kWidePanel) {
            // Below the panel's size in packed order, for example 1280 x 1024, the first value is
            // used. The panel's own 1400 x 1050 is equal and takes the other branch.
            if (PackedMode(view) < kWidePanel) {
                Write(view, REGISTER_CLASS_CR_SR2A_06, 0x0B, 0x27);
            } else {
                Write(view, REGISTER_CLASS_CR_SR2A_06, 0x0B, 0x03);
                Write(view, REGISTER_CLASS_CR, 0x86, 0x6C);
            }
        }
    } else if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS) {
        // tvController must be 0 or 1 here, because tvRegister falls to 0xBD even when no
        // controller drives the TV.
        if (tvOn && hw->RevisionId < 0x10 && hw->DualController && tvController < 2)
            Write(view, REGISTER_CLASS_CR, tvRegister, 0xFF);
    }
}

// Doubles the fetch count of one controller for a 16-bit mode. The count is read from the
// hardware, so every call doubles again: call it once after the base count has been programmed.
void AdjustIgaFetchCount(VIEW_EXTENSION* view, ULONG controller) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    if (controller > 1)
        return;
    // The depth that matters is that of the view shown on this controller, which may differ from
    // the caller's.
    VIEW_EXTENSION* owner = GetViewForDevice(view, hw->ControllerRecords[controller].Devices);
    if (!owner)
        owner = view;
    if (owner->CurrentMode.Request.BitsPerPixel != 16)
        return;
    const REGISTER_CLASS cls = controller == 0 ? REGISTER_CLASS_CR : REGISTER_CLASS_CR_IGA2;
    const UCHAR cr90 = ReadIndexedRegister(view, cls, CR_90_FETCH_HIGH);
    // Joins the split count before doubling: high bits 0 and CR91 at 0x80 make 128, doubled to
    // 256, which goes back as high bits 1 and CR91 at 0x00.
    ULONG value = ((ULONG(cr90) & CR90_FETCH_BITS) << 8 | ReadIndexedRegister(view, cls, CR_91_FETCH_LOW)) * 2;
    const MODE_REQUEST& mode = owner->CurrentMode.Request;
    // A mode larger than the 1400 x 1050 panel in either direction gets the panel's own count of
    // 175 in place of the doubled one. This applies to the first controller alone.
    if (controller == 0 && (hw->ActiveDevices & DEVICE_PANEL) && hw->PanelSize == kWidePanel &&
        (mode.Width > (kWidePanel >> 16) || mode.Height > (kWidePanel & 0xFFFF)))
        value = kWidePanelFetch;
    // The count's high bits stay inside their three-bit field.
    WriteIndexedRegisterMasked(view, cls, CR_90_FETCH_HIGH, static_cast<UCHAR>((value >> 8) & CR90_FETCH_BITS),
                               KeepAllBut(CR90_FETCH_BITS));
    WriteIndexedRegisterMasked(view, cls, CR_91_FETCH_LOW, static_cast<UCHAR>(value & 0xFF), 0);
}

namespace {

// The TV-class devices in the order a controller's output record is filled from them; the TV alone is kind 0.
constexpr ULONG kTvClassDevices[] = {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3};
// Flag-word bits of an output record that ask for the vertical and the horizontal display size.
constexpr ULONG OUTPUT_SIZE_VERTICAL = 0x800000;
constexpr ULONG OUTPUT_SIZE_HORIZONTAL = 0x400000;
constexpr ULONG OUTPUT_SIZE_BOTH = OUTPUT_SIZE_VERTICAL | OUTPUT_SIZE_HORIZONTAL;
constexpr UCHAR CR11_KEEP = 0x7F; // bit 7 write-protects CR00-CR07
constexpr UCHAR CR35_KEEP = 0xCF; // bits 4-5 write-protect the extended timing bits
// Horizontal timing is counted in characters of 8 pixels, so 1024 pixels are 128 characters.
constexpr ULONG kCharacterClock = 8;
constexpr ULONG kFetchUnit8Bpp = 32;
// The TV at 1024 x 768 and the sequencer registers of its timing.
constexpr ULONG kTv1024x768 = 0x04000300;
constexpr ULONG kTvStandardsNtsc = 1; // standards 0 and 1
// One register write of the tables below, applied by ApplyTv1024x768Timing in list order.
struct IndexValue {
    UCHAR index, value;
};
constexpr IndexValue kTv1024x768Crtc[] = {{0x01, 0x7F}, {0x02, 0x80}, {0x15, 0xFF}, {0x90, 0x80}, {0x91, 0x80}};
constexpr IndexValue kTv1024x768SequencerNtsc[] = {{0x91, 0x00}, {0x92, 0xE8}, {0x79, 0xD7}};
constexpr IndexValue kTv1024x768SequencerOther[] = {{0x91, 0x00}, {0x92, 0xE9}, {0x7A, 0x22}, {0x79, 0xDD}};

// Index and data travel in one 16-bit port write, so nothing can change the index between them.
// The register reached is that of the controller SR26 currently selects.
void WriteCrWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    HardwareInitOutWord(view, VGA_PORT_CR_INDEX, IndexDataWord(index, value));
}
void HardwareInitWriteSrWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    HardwareInitOutWord(view, VGA_PORT_SR_INDEX, IndexDataWord(index, value));
}
UCHAR HardwareInitReadCr(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, index);
}

} // namespace

// Sets the display end or blanking start, and the fetch count, of the controller that owns the
// given output record. The size is worked out first, with every early return before the first
// register write. Then the second controller is selected if needed, the timing registers are
// unlocked, changed and locked again, and the first controller is selected on the way out.
void ProgramIgaDisplaySize(VIEW_EXTENSION* view, PVOID outputRecord) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    // The record is the output record of one of the two controllers; anything else is left alone.
    ULONG controller = 0;
    // The record is recognised by its address, so a copy of an output record would match neither
    // controller.
    while (controller < 2 && outputRecord != &hw->ControllerRecords[controller].Output)
        ++controller;
    if (controller == 2)
        return;
    const DISPLAY_CONTROLLER_RECORD& record = hw->ControllerRecords[controller];
    const OUTPUT_SCALING_RECORD& output = record.Output;
    // The TV-class device the controller drives gives the kind (0 for the TV) and the target resolution.
    ULONG device = 0;
    // The first device in the table's order wins when several are driven. device stays 0 when the
    // controller has no TV-class output, and the view's mode size is then used.
    for (ULONG bit : kTvClassDevices)
        if (record.Devices & bit) {
            device = bit;
            break;
        }
    const bool isTv = device == DEVICE_TV;
    VIEW_EXTENSION* shown = GetViewForDevice(view, record.Devices);
    if (!shown)
        shown = view;
    const MODE_REQUEST& mode = shown->CurrentMode.Request;
    ULONG width = mode.Width, height = mode.Height;
    ULONG flags = output.Flags;
    if (output.ScaledOutput && device != 0 && !isTv) {
        // A device's bit position is its record number, which countr_zero supplies. The device !=
        // 0 test above is needed because a zero mask would give 32.
        const ULONG target = hw->DeviceRecords[std::countr_zero(device)].Resolution;
        width = target >> 16;
        height = target & 0xFFFF;
        if (output.Flags & OUTPUT_SAME_TIMING) {
            // With the same timing on the output, the size may not exceed the mode: a 1920 x 1080
            // target and a 1280 x 720 mode give 1280 x 720.
            width = std::min(width, mode.Width);
            height = std::min(height, mode.Height);
        }
        // The new BIOS interface leaves both sizes to the driver.
        if (shown->ViewFlags & VIEW_FLAG_NEW_CBIOS)
            flags |= OUTPUT_SIZE_BOTH;
    }
    // Without a size (no mode yet) the display-end fields would wrap below zero.
    if (width == 0 || height == 0)
        return;
    // From here to the last line the CR accesses go to the second controller. Returning in between
    // would leave that selection in force for later code.
    if (controller == 1)
        HardwareInitWriteSrWord(view, SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER);
    // Lift the write protection of the timing registers for the change.
    const UCHAR cr35 = HardwareInitReadCr(view, CR_35_TIMING_PROTECT);
    // CR35 is unlocked first and restored last, with the CR11 change nested inside. Both are
    // written back from the values read here, so bits that were already clear stay clear.
    WriteCrWord(view, CR_35_TIMING_PROTECT, cr35 & CR35_KEEP);
    const UCHAR cr11 = HardwareInitReadCr(view, CR_11_VERTICAL_RETRACE_END);
    WriteCrWord(view, CR_11_VERTICAL_RETRACE_END, cr11 & CR11_KEEP);
    if (flags & OUTPUT_SIZE_VERTICAL) {
        // A scaled output ends its display at the height; the TV blanks from it.
        if (isTv)
            SetCrtcVBlankStart(view, height);
        else
            SetCrtcVDisplayEnd(view, height);
    }
    if (flags & OUTPUT_SIZE_HORIZONTAL) {
        SetCrtcHDisplayEnd(view, width / kCharacterClock);
        if (hw->ChipType == CHIP_TYPE_GART_ENGINE) {
            // At 8 bits per pixel a unit covers 32 pixels and a partial unit is rounded up: a
            // width of 1366 gives 43. At other depths it is width / 8, so 1280 gives 160.
            const ULONG fetch =
                mode.BitsPerPixel == 8 ? (width + kFetchUnit8Bpp - 1) / kFetchUnit8Bpp : width / kCharacterClock;
            // Read first so that the five bits of CR90 outside the fetch count survive.
            const UCHAR cr90 = HardwareInitReadCr(view, CR_90_FETCH_HIGH);
            WriteCrWord(view, CR_90_FETCH_HIGH,
                        static_cast<UCHAR>((cr90 & ~CR90_FETCH_BITS) | ((fetch >> 8) & CR90_FETCH_BITS)));
            WriteCrWord(view, CR_91_FETCH_LOW, static_cast<UCHAR>(fetch & 0xFF));
        }
    }
    WriteCrWord(view, CR_11_VERTICAL_RETRACE_END, cr11);
    WriteCrWord(view, CR_35_TIMING_PROTECT, cr35);
    HardwareInitWriteSrWord(view, SR_26_CRTC_SELECT, SR26_FIRST_CONTROLLER);
}

// Loads the fixed register set for a scaled 1024 x 768 TV picture, then enables the encoder. It
// acts only when the chip type, the TV's resolution, a driving controller, scaled output and the
// scaled-timing setting all agree.
void ApplyTv1024x768Timing(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    const OUTPUT_DEVICE_RECORD& tv = hw->DeviceRecords[std::countr_zero(DEVICE_TV)];
    const ULONG controller = HardwareInitControllerOf(hw, DEVICE_TV);
    if (hw->ChipType != CHIP_TYPE_GART_ENGINE || tv.Resolution != kTv1024x768 || controller > 1 ||
        !hw->ControllerRecords[controller].Output.ScaledOutput || !hw->TvScaledTiming)
        return;
    // Comes before the table writes, which reach extended registers.
    UnlockExtendedRegisters(view);
    if (controller == 1)
        HardwareInitWriteSrWord(view, SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER);
    for (const IndexValue& w : kTv1024x768Crtc)
        WriteCrWord(view, w.index, w.value);
    // The sequencer values depend on the TV standard; the CR values written before them are common
    // to both cases.
    if (tv.TvStandard <= kTvStandardsNtsc)
        for (const IndexValue& w : kTv1024x768SequencerNtsc)
            HardwareInitWriteSrWord(view, w.index, w.value);
    else
        for (const IndexValue& w : kTv1024x768SequencerOther)
            HardwareInitWriteSrWord(view, w.index, w.value);
    // Selects the first controller again before the encoder is enabled, whichever controller was
    // programmed.
    HardwareInitWriteSrWord(view, SR_26_CRTC_SELECT, SR26_FIRST_CONTROLLER);
    TvEncoderEnable(view);
}

// Writes CR90 and CR91 of both controllers back from the view's save area, replacing counts set
// since by functions such as AdjustIgaFetchCount. The save area must have been filled beforehand,
// and whole bytes are restored, including the bits outside the fetch count.
void RestoreDviFetchRegisters(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    if (hw->ChipType != CHIP_TYPE_GART_ENGINE || !(hw->ActiveDevices & kDviDevices))
        return;
    const UCHAR* save = view->RegisterSaveArea;
    for (UCHAR index : {CR_90_FETCH_HIGH, CR_91_FETCH_LOW}) {
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, index, save[REGISTER_SAVE_CR + index], 0);
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_IGA2, index, save[REGISTER_SAVE_CR_IGA2 + index], 0);
    }
}

// Switches fast writes by the request flags of the modes shown. The two actions exclude each
// other: the first needs marked to be true and the second needs it false.
void UpdateAgpFastWrite(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    bool marked;
    // With two views, either one can mark the state. The owner's flags count in full, the second
    // view's only in their low 16 bits.
    if (hw->DualViewEnabled && hw->OwnerView && hw->SecondView)
        marked = hw->OwnerView->CurrentMode.Request.Flags != 0 || (hw->SecondView->CurrentMode.Request.Flags & 0xFFFF);
    else
        marked = view->CurrentMode.Request.Flags != 0;
    // A marked mode leaves things as they are only when the mode-set flag is set, the adapter is
    // not powered down and AgpFastWrite is zero.
    if (marked && (!view->ModeSetFlag || hw->PoweredDownFlag || hw->AgpFastWrite))
        DisableAgpFastWrite(view);
    if (hw->AgpFastWrite && !marked)
        EnableAgpFastWrite(view);
}

// Acts on the controller that shows the TV view, and only while two views are active. Without a TV
// view nothing is written.
void SetTvColorDepth(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    if (!hw->DualViewEnabled || !(hw->ActiveDevices & DEVICE_TV))
        return;
    VIEW_EXTENSION* tv = GetViewForDevice(view, DEVICE_TV);
    if (!tv)
        return;
    UCHAR code;
    switch (tv->CurrentMode.Request.BitsPerPixel) {
        case 8:
            code = 0x00;
            break;
        case 16:
            code = 0x50;
            break;
        case 32:
            code = 0xD0;
            break;
        default:
            // A depth other than 8, 16 or 32 has no code here, so the function returns before
            // touching the register.
            return;
    }
    // Values above 1 name neither controller, so no register class can be chosen for them.
    if (tv->OnIga2 > 1)
        return;
    const REGISTER_CLASS cls = tv->OnIga2 ? REGISTER_CLASS_CR_IGA2 : REGISTER_CLASS_CR;
    WriteIndexedRegisterMasked(view, cls, CR_67_COLOUR_DEPTH, code, CR67_KEEP);
}

// Sets bit 7 and clears it in the next write, leaving the other seven bits as they were both
// times.
void PulseRegisterA4(VIEW_EXTENSION* view) {
    if (HardwareInitHw(view)->ChipType != CHIP_TYPE_GART_ENGINE)
        return;
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A4_PULSE, CR4A4_PULSE_BIT, 0xFF);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A4_PULSE, 0, KeepAllBut(CR4A4_PULSE_BIT));
}

// On boards where either subsystem vendor matches, switches off the adapter's I/O and memory
// decoding: a command byte of 0x07 becomes 0x04. The adapter then stops answering register
// accesses, so any register work must be finished before this call.
void ClearAdapterCommandBits(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    if (hw->SubsystemVendorId != kHardwareInitVendorPlatform &&
        hw->HostBridgeSubsystemVendorId != kHardwareInitVendorPlatform)
        return;
    const ULONG bus = hw->AdapterInfo.BusNumber, device = hw->DeviceNumber;
    const UCHAR command = PciConfigReadByte(bus, device, 0, kPciCommand);
    PciConfigWriteByte(bus, device, 0, kPciCommand, static_cast<UCHAR>(command & kPciCommandKeep));
}

// Clears the mode-changed mark of both views when two are active, otherwise of the given view
// alone. The cached mode of every controller record is emptied in either case.
void ResetModeSetFlags(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = HardwareInitHw(view);
    if (hw->DualViewEnabled && hw->OwnerView && hw->SecondView) {
        hw->OwnerView->ModeChanged = 0;
        hw->SecondView->ModeChanged = 0;
    } else {
        view->ModeChanged = 0;
    }
    for (DISPLAY_CONTROLLER_RECORD& record : hw->ControllerRecords)
        record.ModeCache = IGA_MODE_CACHE{};
}

// Calls function with argument alone and passes its result back; dpc and context are ignored. A
// null function gives 0.
ULONG CallWithContext(PVOID dpc, PVOID context, ULONG (*function)(PVOID argument), PVOID argument) {
    (void)dpc;
    (void)context;
    return function ? function(argument) : 0;
}

// Does nothing with its argument, for places that must be given a function to call.
void NoOperation(PVOID pointer) {
    (void)pointer;
}

// Reads through the index and data ports directly and leaves the CR index at 0x6B, so the caller
// must select its own index before the next data access.
UCHAR ReadCr6B(VIEW_EXTENSION* view) {
    HardwareInitOutByte(view, VGA_PORT_CR_INDEX, 0x6B);
    return HardwareInitInByte(view, VGA_PORT_CR_DATA);
}
