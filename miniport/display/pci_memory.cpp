// The display services' own PCI configuration access, the retraining of the adapter's PCI Express link, the
// restore of its configuration header after power loss, the engine-control bits, and the measurement of video
// memory (its size by write and read-back probes, its bus width and straps).
//
// Every wait here is bounded by virtual time: a link that never trains gives up after one second and says so.
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"
#include "platform/dxgk/escape_records.h"
#include "platform/kernel/hal_bus.h"

namespace {

constexpr ULONG kConfigSpaceBytes = 256;
constexpr ULONG kVendorIdAbsent = 0xFFFF;

// The root port of the adapter's link, and its PCI Express link status word.
constexpr ULONG kRootPortBus = 0;
constexpr ULONG kRootPortDevice = 1;
constexpr ULONG kRootPortLinkStatus = 0xB2;
constexpr USHORT kLinkTraining = 0x0800;
constexpr unsigned kLinkWidthShift = 4;
constexpr USHORT kLinkWidthBits = 0x3F;

// The adapter's own link status, low byte, and the widths it codes.
constexpr ULONG kAdapterLinkStatus = 0x52;
struct LinkCode {
    UCHAR code;
    UCHAR lanes;
};
constexpr LinkCode kLinkCodes[] = {{0x01, 16}, {0x11, 1}, {0x81, 8}};

// Link retraining: the bank select, the retrain registers and the polls.
constexpr UCHAR kSr2aRetrainBank = SR2A_CR_BANK_4;
constexpr UCHAR kCr44RetrainValue = 0x05;
constexpr UCHAR kCrA6RetrainValue = 0x02;
constexpr UCHAR kCrA6BusyBits = 0xFE;
constexpr USHORT kHostVendorRetrainedByCr44 = 0x10DE;
constexpr ULONG kPollStepMicroseconds = 1000;
constexpr ULONG kRootPortSettleMicroseconds = 5000;
constexpr ULONG kRetrainSettleMicroseconds = 100000;
constexpr ULONG kLinkWaitLimitMicroseconds = 1000000; // one second of polling at most

// The configuration header words and dwords restored after power loss (family 9), in this order.
constexpr ULONG kRestoredWords[] = {0x04, 0x06, 0x2C, 0x2E, 0x3C, 0x4A, 0x4C};
constexpr ULONG kRestoredDwords[] = {0x10, 0x14};
constexpr ULONG kWholeAdapter = 0xFFFFFFFF;

// The engine-control register (class 8, CR A0 behind SR2A = 0x04) and its bits.
constexpr UCHAR kGartAccessBit = CR4A0_REINIT_SET;     // bit 4
constexpr UCHAR kStartupClearBit = CR4A0_REINIT_CLEAR; // bit 1
constexpr ULONG kViewFlagPartner = 0x200000;

// The memory size probe.
constexpr ULONG kProbeFirstCandidate = 0x10000000; // 256 MB
constexpr ULONG kProbeAttempts = 4;
constexpr ULONG kProbeWindowBytes = 0x40000;     // 256 KB mapped per attempt
constexpr ULONG kProbeWindowBelowEnd = 0x100000; // 1 MB below the candidate's end
constexpr ULONG kProbePattern = 0xAAAABBBB;
constexpr ULONG kProbeSettleMicroseconds = 50;

// Memory straps.
constexpr unsigned kStrapShift = 4;
constexpr ULONG kTransfersPerClock = 2;

// Polls until done() or the time limit; the stalls between polls advance the virtual clock.
template <class Done> bool PollWithLimit(ULONG stepMicroseconds, Done done) {
    for (ULONG waited = 0; waited < kLinkWaitLimitMicroseconds; waited += stepMicroseconds) {
        if (done())
            return true;
        StallMicroseconds(stepMicroseconds);
    }
    return done();
}

} // namespace

ULONG PciConfigAccess(ULONG bus, ULONG device, ULONG function, ULONG offset, ULONG length, PVOID buffer,
                      BOOLEAN write) {
    if (!buffer || (length != 1 && length != 2 && length != 4) || offset >= kConfigSpaceBytes ||
        offset + length > kConfigSpaceBytes)
        return 0;
    const ULONG slot = PciSlotNumber(device, function);
    // An absent function answers 0 and leaves the buffer as it was.
    USHORT vendor = kVendorIdAbsent;
    if (HalGetBusDataByOffset(PCIConfiguration, bus, slot, &vendor, 0, sizeof vendor) != sizeof vendor ||
        vendor == kVendorIdAbsent)
        return 0;
    if (write)
        return HalSetBusDataByOffset(PCIConfiguration, bus, slot, buffer, offset, length);
    UCHAR bytes[4] = {};
    const ULONG moved = HalGetBusDataByOffset(PCIConfiguration, bus, slot, bytes, offset, length);
    if (moved != length)
        return 0;
    for (ULONG i = 0; i < length; ++i)
        static_cast<UCHAR*>(buffer)[i] = bytes[i];
    return moved;
}

void PciConfigWriteByte(ULONG bus, ULONG device, ULONG function, ULONG offset, UCHAR value) {
    PciConfigAccess(bus, device, function, offset, sizeof value, &value, TRUE);
}

void PciConfigWriteWord(ULONG bus, ULONG device, ULONG function, ULONG offset, USHORT value) {
    PciConfigAccess(bus, device, function, offset, sizeof value, &value, TRUE);
}

BOOLEAN PciConfigWriteDword(ULONG bus, ULONG device, ULONG function, ULONG offset, ULONG value) {
    return PciConfigAccess(bus, device, function, offset, sizeof value, &value, TRUE) == sizeof value;
}

UCHAR PciConfigReadByte(ULONG bus, ULONG device, ULONG function, ULONG offset) {
    UCHAR value = 0;
    PciConfigAccess(bus, device, function, offset, sizeof value, &value, FALSE);
    return value;
}

USHORT PciConfigReadWord(ULONG bus, ULONG device, ULONG function, ULONG offset) {
    USHORT value = 0;
    PciConfigAccess(bus, device, function, offset, sizeof value, &value, FALSE);
    return value;
}

BOOLEAN WaitRootPortLinkWidth(VIEW_EXTENSION* view, ULONG width) {
    (void)view;
    StallMicroseconds(kRootPortSettleMicroseconds);
    auto status = [] { return PciConfigReadWord(kRootPortBus, kRootPortDevice, 0, kRootPortLinkStatus); };
    for (ULONG waited = 0; waited < kLinkWaitLimitMicroseconds;) {
        const USHORT first = status();
        StallMicroseconds(kPollStepMicroseconds);
        const USHORT second = status();
        StallMicroseconds(kPollStepMicroseconds);
        const USHORT third = status();
        if (!(first & kLinkTraining) && !(second & kLinkTraining) &&
            ((third >> kLinkWidthShift) & kLinkWidthBits) == width)
            return TRUE;
        StallMicroseconds(kPollStepMicroseconds);
        waited += 3 * kPollStepMicroseconds;
    }
    return FALSE;
}

void ReadMemoryControllerConfig(VIEW_EXTENSION* view) {
    UCHAR code = 0;
    if (CbReadDeviceSpace(view, 0, 0, &code, kAdapterLinkStatus, sizeof code) != sizeof code)
        return;
    for (const LinkCode& c : kLinkCodes)
        if (c.code == code)
            view->LinkWidth = c.lanes;
}

BOOLEAN RetrainPcieLink(VIEW_EXTENSION* view, ULONG width, BOOLEAN waitForRootPort) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    UnlockExtendedRegisters(view);
    WriteIndexedRegister(view, REGISTER_CLASS_SR, SR_2A_BANK_SELECT, kSr2aRetrainBank);
    if (hw->HostBridgeVendorId == kHostVendorRetrainedByCr44 && view->ChipFamily != CHIP_FAMILY_FIRST_BIOS)
        WriteIndexedRegister(view, REGISTER_CLASS_CR, CR4_44_LINK_RETRAIN, kCr44RetrainValue);
    else
        WriteIndexedRegister(view, REGISTER_CLASS_CR, CR4_A6_LINK_CONTROL, kCrA6RetrainValue);

    bool trained = true;
    if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS) {
        // The adapter's own link status reports the new width.
        trained = PollWithLimit(kPollStepMicroseconds, [&] {
            if (view->LinkWidth == width)
                return true;
            ReadMemoryControllerConfig(view);
            return false;
        });
    } else {
        if (waitForRootPort)
            trained = WaitRootPortLinkWidth(view, width);
        else
            StallMicroseconds(kPollStepMicroseconds);
        // CRA6 bits 1-7 clear once the retrain is through.
        trained = PollWithLimit(kPollStepMicroseconds,
                                [&] {
                                    return !(ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR4_A6_LINK_CONTROL) &
                                             kCrA6BusyBits);
                                }) &&
                  trained;
    }
    StallMicroseconds(kRetrainSettleMicroseconds);
    WriteIndexedRegister(view, REGISTER_CLASS_SR, SR_2A_BANK_SELECT, SR2A_NONE);
    return trained ? TRUE : FALSE;
}

BOOLEAN IsRegisterBlockResponding(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    auto* index = static_cast<UCHAR*>(VgaRegisterAddress(hw, VGA_PORT_SR_INDEX));
    hw->PortIoOps.pfnWritePortUchar(index, SR_08_EXTENDED_LOCK);
    return hw->PortIoOps.pfnReadPortUchar(index) == SR_08_EXTENDED_LOCK;
}

void RestorePciStateAndPowerUp(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS) {
        const UCHAR* header = view->RegisterSaveArea + REGISTER_SAVE_PCI_HEADER;
        const ULONG bus = hw->AdapterInfo.BusNumber, device = hw->DeviceNumber;
        for (ULONG offset : kRestoredWords)
            PciConfigWriteWord(bus, device, 0, offset, static_cast<USHORT>(header[offset] | header[offset + 1] << 8));
        for (ULONG offset : kRestoredDwords) {
            const ULONG value =
                header[offset] | header[offset + 1] << 8 | header[offset + 2] << 16 | ULONG(header[offset + 3]) << 24;
            PciConfigWriteDword(bus, device, 0, offset, value);
        }
    }
    VIDEO_POWER_MANAGEMENT power{sizeof(VIDEO_POWER_MANAGEMENT), 0, DISPLAY_POWER_ON};
    SetDevicePowerState(view, kWholeAdapter, &power);
}

void ClearEngineControlBit(VIEW_EXTENSION* view) {
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0, KeepAllBut(kStartupClearBit));
}

namespace {
void SetGartAccess(VIEW_EXTENSION* view, bool on) {
    auto apply = [on](VIEW_EXTENSION* v) {
        if (on)
            WriteIndexedRegisterMasked(v, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, kGartAccessBit, 0xFF);
        else
            WriteIndexedRegisterMasked(v, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0,
                                       KeepAllBut(kGartAccessBit));
    };
    apply(view);
    if ((view->ViewFlags & kViewFlagPartner) && view->PartnerView)
        apply(view->PartnerView);
}
} // namespace

void EnableGartAccess(VIEW_EXTENSION* view) {
    SetGartAccess(view, true);
}

void DisableGartAccess(VIEW_EXTENSION* view) {
    SetGartAccess(view, false);
}

BOOLEAN ProbeWriteReadBack(volatile ULONG* address, ULONG value) {
    *address = value;
    KeStallExecutionProcessor(kProbeSettleMicroseconds);
    return *address == value;
}

ULONG ProbeVideoMemorySize(VIEW_EXTENSION* view) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const UCHAR engineControl = ReadIndexedRegister(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, kGartAccessBit,
                               KeepAllBut(kGartAccessBit));
    auto restore = [&] {
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, engineControl, 0);
    };

    ULONG candidate = kProbeFirstCandidate;
    for (ULONG attempt = 0; attempt < kProbeAttempts; ++attempt) {
        // Only sizes the frame-buffer window covers are probed: a larger candidate would write beyond it.
        if (candidate > hw->FrameBufferRangeLength) {
            candidate /= 2;
            continue;
        }
        PHYSICAL_ADDRESS at;
        at.QuadPart = hw->FrameBufferPhysical.QuadPart + candidate - kProbeWindowBelowEnd;
        auto* window = static_cast<volatile ULONG*>(MapPhysicalRange(view, at, kProbeWindowBytes, 0));
        if (!window)
            continue; // a failed mapping only uses up the attempt
        const ULONG pattern = kProbePattern << (4 * attempt);
        const bool holds = ProbeWriteReadBack(window, pattern) && ProbeWriteReadBack(window + 1, pattern << 4);
        UnmapPhysicalRange(view, const_cast<ULONG*>(window));
        if (holds) {
            restore();
            return candidate;
        }
        candidate /= 2;
    }
    restore();
    return 0;
}

void DetectMemoryConfiguration(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Strap source and width bits, then the bus width of each strap value.
    struct Row {
        REGISTER_CLASS source;
        UCHAR strapBits;
        ULONG widths[4];
    };
    static constexpr Row kSecondBios = {REGISTER_CLASS_CR_SR2A_06, 0x1, {128, 64, 0, 0}};
    static constexpr Row kFirstBios = {REGISTER_CLASS_CR_SR2A_06, 0x3, {128, 64, 32, 0}};
    static constexpr Row kSimulator = {REGISTER_CLASS_CR_SR2A_06, 0x3, {256, 128, 128, 128}};
    static constexpr Row kOther = {REGISTER_CLASS_CR_SR2A_04, 0x1, {128, 64, 0, 0}};
    const Row& row = view->ChipFamily == CHIP_FAMILY_SECOND_BIOS  ? kSecondBios
                     : view->ChipFamily == CHIP_FAMILY_FIRST_BIOS ? kFirstBios
                     : view->ChipFamily == CHIP_FAMILY_SIMULATOR  ? kSimulator
                                                                  : kOther;
    const ULONG strap = (ReadIndexedRegister(view, row.source, CR9_00_MEMORY_STRAPS) >> kStrapShift) & row.strapBits;
    hw->MemoryStrap = strap;
    hw->MemoryBusWidth = row.widths[strap];
    hw->MemoryTransfersPerClock = kTransfersPerClock;
}
