// The display data channel driven as an I2C master in software: the two bus lines are set and sampled through
// one CR port register of the adapter (CR A0, AA, C5 or C6). The only transaction offered is the read of one
// register (a byte at an offset) of a device on the bus.
//
// The port register is reached with a word write to the CR index port (index low, data high) and a word read
// of the same port (index read back low, data high). No unlock and no bank selection happen here; the caller
// keeps every other access to the CR index port away while a transaction runs.
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"

namespace {

// Bits of the port register.
constexpr UCHAR kSclDrive = 0x01;
constexpr UCHAR kSdaDrive = 0x02;
constexpr UCHAR kSclSense = 0x04;
constexpr UCHAR kSdaSense = 0x08;
constexpr UCHAR kPortEnable = 0x10;
constexpr UCHAR kLineBits = kSclDrive | kSdaDrive;

// Line values: the two drive bits.
constexpr UCHAR kBothLow = 0;
constexpr UCHAR kSclHighSdaLow = kSclDrive;
constexpr UCHAR kSclLowSdaHigh = kSdaDrive;
constexpr UCHAR kBothHigh = kSclDrive | kSdaDrive;

constexpr ULONG kIndexCheckTries = 100;
constexpr ULONG kClockWaitChecks = 2000;
constexpr ULONG kLineSettleMicroseconds = 5;

constexpr UCHAR kReadDirection = 0x01;

struct Port {
    HW_DEVICE_EXTENSION* hw;
    UCHAR index;

    USHORT* Address() const { return static_cast<USHORT*>(VgaRegisterAddress(hw, VGA_PORT_CR_INDEX)); }
    void WriteWord(UCHAR data) const { hw->PortIoOps.pfnWritePortUshort(Address(), IndexDataWord(index, data)); }
    // Selects the port register until the index reads back (100 tries at most) and answers the last word read.
    USHORT Check() const {
        USHORT word = 0;
        for (ULONG i = 0; i < kIndexCheckTries; ++i) {
            hw->PortIoOps.pfnWritePortUchar(reinterpret_cast<UCHAR*>(Address()), index);
            word = hw->PortIoOps.pfnReadPortUshort(Address());
            if ((word & 0xFF) == index)
                break;
        }
        return word;
    }
    UCHAR Data() const { return static_cast<UCHAR>(Check() >> 8); }
};

Port PortOf(VIEW_EXTENSION* view, UCHAR index) {
    return Port{view->HwDeviceExtension, index};
}

} // namespace

void I2cInitPort(VIEW_EXTENSION* view, UCHAR index) {
    PortOf(view, index).WriteWord(kPortEnable | kBothHigh);
}

void I2cSetLines(VIEW_EXTENSION* view, UCHAR index, UCHAR lines) {
    const Port port = PortOf(view, index);
    const UCHAR data = port.Data();
    port.WriteWord(static_cast<UCHAR>((data & ~kLineBits) | (lines & kLineBits)));
    if (lines & kSclDrive) {
        // A device may hold the clock low; the wait is bounded and the transfer goes on after it.
        for (ULONG i = 0; i < kClockWaitChecks; ++i)
            if (port.Data() & kSclSense)
                break;
    }
    StallMicroseconds(kLineSettleMicroseconds);
}

void I2cStart(VIEW_EXTENSION* view, UCHAR index) {
    I2cSetLines(view, index, kBothHigh);
    I2cSetLines(view, index, kSclHighSdaLow);
    I2cSetLines(view, index, kBothLow);
}

void I2cStop(VIEW_EXTENSION* view, UCHAR index) {
    I2cSetLines(view, index, kBothLow);
    I2cSetLines(view, index, kSclHighSdaLow);
    I2cSetLines(view, index, kBothHigh);
}

void I2cWriteBit(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    const UCHAR sda = value & kSdaDrive;
    I2cSetLines(view, index, sda);
    I2cSetLines(view, index, static_cast<UCHAR>(sda | kSclDrive));
    I2cSetLines(view, index, sda);
}

UCHAR I2cReadBit(VIEW_EXTENSION* view, UCHAR index) {
    I2cSetLines(view, index, kSclLowSdaHigh);
    I2cSetLines(view, index, kBothHigh);
    const UCHAR bit = (PortOf(view, index).Data() & kSdaSense) ? 1 : 0;
    I2cSetLines(view, index, kSclLowSdaHigh);
    return bit;
}

UCHAR I2cWriteByte(VIEW_EXTENSION* view, UCHAR index, UCHAR byte) {
    // Most significant bit first, each moved into bit 1 (the SDA drive bit).
    for (int shift = 6; shift >= 0; --shift)
        I2cWriteBit(view, index, static_cast<UCHAR>(byte >> shift));
    I2cWriteBit(view, index, static_cast<UCHAR>(byte << 1));
    return I2cReadBit(view, index);
}

UCHAR I2cReadByte(VIEW_EXTENSION* view, UCHAR index) {
    UCHAR byte = 0;
    for (int i = 0; i < 8; ++i)
        byte = static_cast<UCHAR>(byte << 1 | I2cReadBit(view, index));
    return byte;
}

void I2cSendNack(VIEW_EXTENSION* view, UCHAR index) {
    I2cWriteBit(view, index, kSdaDrive);
}

UCHAR I2cReadRegister(VIEW_EXTENSION* view, UCHAR index, UCHAR deviceAddress, UCHAR offset) {
    // The acknowledge bits are not examined: a device that does not answer reads as the released data line.
    I2cInitPort(view, index);
    I2cStart(view, index);
    I2cWriteByte(view, index, static_cast<UCHAR>(deviceAddress & ~kReadDirection));
    I2cWriteByte(view, index, offset);
    I2cStart(view, index);
    I2cWriteByte(view, index, static_cast<UCHAR>(deviceAddress | kReadDirection));
    const UCHAR byte = I2cReadByte(view, index);
    I2cSendNack(view, index);
    I2cStop(view, index);
    return byte;
}
