// Bit-banged DDC and I2C on the bus registers: the protocol primitives of the three back-ends, the DDC block
// read, the EDID read with its address probing and checks, and the general I2C read and write behind the slots.
#include "miniport/cbios/cbios_i2c.h"

#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/display/display_services.h"

namespace {

// Line states as written: bit 4 (software control) with the two drive bits.
constexpr UCHAR kBothLow = 0x10;
constexpr UCHAR kSclHighSdaLow = 0x11;
constexpr UCHAR kSclLowSdaHigh = 0x12;
constexpr UCHAR kBothHigh = 0x13;
constexpr UCHAR kReleased = 0x00;

struct BusRegister {
    UCHAR regClass;
    UCHAR index;
};
constexpr BusRegister kBusRegisters[CBIOS_I2C_BUS_COUNT] = {
    {CBIOS_CLASS_CR, 0xA0},
    {CBIOS_CLASS_CR, 0xAA},
    {CBIOS_CLASS_CR_BANK8, 0xC5},
    {CBIOS_CLASS_CR_BANK8, 0xC6},
};

// How a back-end drives a bus.
struct BusStyle {
    UCHAR (*read)(CBIOS_CONTEXT*, UCHAR, UCHAR);
    void (*write)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);
    UCHAR keepMask;   // bits of the old value every write keeps
    ULONG shortStall; // A's stall of 1
    ULONG longStall;  // A's stall of 4
    ULONG stopStall;  // the stalls of Stop
    bool waits;       // waits for the lines (clock stretching, acknowledge clock, stop)
    bool releases;    // the bus is released after an EDID read
};
constexpr BusStyle kStyleA = {CbiosReadReg, CbiosWriteReg, CBIOS_I2C_KEPT_BITS, 1, 4, 2, true, true};
constexpr BusStyle kStyleB = {CbiosReadReg_B, CbiosWriteReg_B, CBIOS_I2C_KEPT_BITS, 2, 8, 2, true, true};
constexpr BusStyle kStyleC = {CbiosReadReg, CbiosWriteReg, 0x00, 2, 8, 2, false, false};

bool ValidBus(UCHAR bus) {
    return bus < CBIOS_I2C_BUS_COUNT;
}

void Drive(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus, UCHAR value, ULONG stall) {
    s.write(context, kBusRegisters[bus].regClass, kBusRegisters[bus].index, value, s.keepMask);
    if (stall != 0) {
        StallMicroseconds(stall);
    }
}

UCHAR Sense(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    return s.read(context, kBusRegisters[bus].regClass, kBusRegisters[bus].index);
}

void Idle(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (ValidBus(bus)) {
        Drive(s, context, bus, kBothHigh, 0);
    }
}

// SDA falls while SCL is high; also the repeated start.
void Start(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (!ValidBus(bus)) {
        return;
    }
    Drive(s, context, bus, kBothHigh, s.shortStall);
    Drive(s, context, bus, kSclHighSdaLow, s.shortStall);
    Drive(s, context, bus, kBothLow, s.shortStall);
}

// SDA rises while SCL is high.
void Stop(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (!ValidBus(bus)) {
        return;
    }
    Drive(s, context, bus, kBothLow, s.stopStall);
    if (!s.waits) {
        Drive(s, context, bus, kSclHighSdaLow, s.stopStall);
        Drive(s, context, bus, kBothHigh, s.stopStall);
        return;
    }
    for (ULONG poll = 0; poll < CBIOS_I2C_WAIT_POLLS; ++poll) {
        Drive(s, context, bus, kSclHighSdaLow, s.stopStall);
        const UCHAR lines = Sense(s, context, bus);
        if ((lines & CBIOS_I2C_SCL_SENSE) && !(lines & CBIOS_I2C_SDA_SENSE)) {
            break;
        }
    }
    for (ULONG poll = 0; poll < CBIOS_I2C_WAIT_POLLS; ++poll) {
        Drive(s, context, bus, kBothHigh, s.stopStall);
        const UCHAR lines = Sense(s, context, bus);
        if ((lines & CBIOS_I2C_SCL_SENSE) && (lines & CBIOS_I2C_SDA_SENSE)) {
            break;
        }
    }
}

// MSB first: SDA set while SCL is low, one clock pulse per bit.
void WriteByte(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus, UCHAR byte) {
    if (!ValidBus(bus)) {
        return;
    }
    for (int bit = 7; bit >= 0; --bit) {
        const UCHAR sda = (byte >> bit) & 1 ? CBIOS_I2C_SDA_DRIVE : 0;
        Drive(s, context, bus, static_cast<UCHAR>(kBothLow | sda), s.shortStall);
        Drive(s, context, bus, static_cast<UCHAR>(kSclHighSdaLow | sda), s.shortStall);
        Drive(s, context, bus, static_cast<UCHAR>(kBothLow | sda), s.shortStall);
    }
}

// One clock with SDA released: the slave acknowledges by pulling SDA low.
ULONG ReadAck(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (!ValidBus(bus)) {
        return 0;
    }
    Drive(s, context, bus, kSclLowSdaHigh, s.shortStall);
    Drive(s, context, bus, kBothHigh, s.shortStall);
    const UCHAR lines = Sense(s, context, bus);
    Drive(s, context, bus, kSclLowSdaHigh, s.longStall);
    return (lines & CBIOS_I2C_SDA_SENSE) ? 0 : 1;
}

// Eight clocks with SDA released, sampling SDA while SCL is high; A and B wait while the slave stretches SCL.
UCHAR ReadByte(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (!ValidBus(bus)) {
        return 0;
    }
    UCHAR value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        Drive(s, context, bus, kSclLowSdaHigh, s.longStall);
        UCHAR lines = 0;
        if (s.waits) {
            for (ULONG poll = 0; poll < CBIOS_I2C_WAIT_POLLS; ++poll) {
                Drive(s, context, bus, kBothHigh, s.longStall);
                if (Sense(s, context, bus) & CBIOS_I2C_SCL_SENSE) {
                    break;
                }
            }
        } else {
            Drive(s, context, bus, kBothHigh, s.longStall);
        }
        lines = Sense(s, context, bus);
        Drive(s, context, bus, kSclLowSdaHigh, s.longStall);
        value = static_cast<UCHAR>(value << 1 | ((lines & CBIOS_I2C_SDA_SENSE) ? 1 : 0));
    }
    return value;
}

// The master pulls SDA low for one clock.
void SendAck(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (!ValidBus(bus)) {
        return;
    }
    Drive(s, context, bus, kBothLow, s.shortStall);
    if (s.waits) {
        for (ULONG poll = 0; poll < CBIOS_I2C_WAIT_POLLS; ++poll) {
            Drive(s, context, bus, kSclHighSdaLow, s.shortStall);
            const UCHAR first = Sense(s, context, bus);
            const UCHAR second = Sense(s, context, bus);
            if (!(first & CBIOS_I2C_SDA_DRIVE) && (second & CBIOS_I2C_SCL_SENSE)) {
                break;
            }
        }
    } else {
        Drive(s, context, bus, kSclHighSdaLow, s.shortStall);
    }
    Drive(s, context, bus, kBothLow, s.longStall);
}

// One clock with SDA released: the last byte of a read.
void SendNack(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (!ValidBus(bus)) {
        return;
    }
    Drive(s, context, bus, kSclLowSdaHigh, s.shortStall);
    Drive(s, context, bus, kBothHigh, s.shortStall);
    Drive(s, context, bus, kSclLowSdaHigh, s.longStall);
}

void Release(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus) {
    if (ValidBus(bus)) {
        Drive(s, context, bus, kReleased, 0);
    }
}

ULONG ReadBlock(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length,
                UCHAR* buffer) {
    if (!ValidBus(bus) || length == 0 || !buffer) {
        return 0;
    }
    Start(s, context, bus);
    WriteByte(s, context, bus, slave);
    if (!ReadAck(s, context, bus)) {
        return 0;
    }
    WriteByte(s, context, bus, offset);
    if (!ReadAck(s, context, bus)) {
        return 0;
    }
    Start(s, context, bus);
    WriteByte(s, context, bus, static_cast<UCHAR>(slave + 1));
    if (!ReadAck(s, context, bus)) {
        return 0;
    }
    for (ULONG i = 0; i + 1 < length; ++i) {
        buffer[i] = ReadByte(s, context, bus);
        SendAck(s, context, bus);
    }
    buffer[length - 1] = ReadByte(s, context, bus);
    SendNack(s, context, bus);
    Stop(s, context, bus);
    return 1;
}

// The probes of the EDID read, in order: the address and the first byte it must answer.
struct EdidProbe {
    UCHAR address;
    UCHAR firstByte;
};
constexpr EdidProbe kEdidProbes[] = {
    {CBIOS_EDID_ADDRESS, 0x00},
    {CBIOS_EDID2_ADDRESS, 0x20},
    {CBIOS_EDID2_ALT_ADDRESS, 0x20},
};

ULONG ReadEdid(const BusStyle& s, CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    // The checksum covers the first 128 bytes: a shorter buffer cannot hold a block to check.
    if (!ValidBus(bus) || !buffer || length < CBIOS_EDID_BLOCK_BYTES) {
        return 0;
    }
    Idle(s, context, bus);
    const EdidProbe* chosen = nullptr;
    for (const EdidProbe& probe : kEdidProbes) {
        UCHAR first = 0;
        if (ReadBlock(s, context, bus, probe.address, 0, 1, &first) && first == probe.firstByte) {
            chosen = &probe;
            break;
        }
    }
    if (!chosen) {
        if (s.releases) {
            Release(s, context, bus);
        }
        return 0;
    }
    const ULONG read = ReadBlock(s, context, bus, chosen->address, 0, length, buffer);
    if (s.releases) {
        Release(s, context, bus);
    }
    if (!read) {
        return 0;
    }
    UCHAR sum = 0;
    for (ULONG i = 0; i < CBIOS_EDID_BLOCK_BYTES; ++i) {
        sum = static_cast<UCHAR>(sum + buffer[i]);
    }
    if (sum != 0) {
        return 0;
    }
    if (buffer[0] == 0x00 && buffer[1] == 0xFF) {
        return 1; // EDID 1.x header
    }
    return (buffer[0] >> 4) == 2 ? 1 : 0; // EDID 2.0 version byte
}

} // namespace

// ---------------------------------------------------------------- primitives
void CbiosI2CIdle(CBIOS_CONTEXT* context, UCHAR bus) {
    Idle(kStyleA, context, bus);
}
void CbiosI2CStart(CBIOS_CONTEXT* context, UCHAR bus) {
    Start(kStyleA, context, bus);
}
void CbiosI2CStop(CBIOS_CONTEXT* context, UCHAR bus) {
    Stop(kStyleA, context, bus);
}
void CbiosI2CWriteByte(CBIOS_CONTEXT* context, UCHAR bus, UCHAR byte) {
    WriteByte(kStyleA, context, bus, byte);
}
ULONG CbiosI2CReadAck(CBIOS_CONTEXT* context, UCHAR bus) {
    return ReadAck(kStyleA, context, bus);
}
UCHAR CbiosI2CReadByte(CBIOS_CONTEXT* context, UCHAR bus) {
    return ReadByte(kStyleA, context, bus);
}
void CbiosI2CSendAck(CBIOS_CONTEXT* context, UCHAR bus) {
    SendAck(kStyleA, context, bus);
}
void CbiosI2CSendNack(CBIOS_CONTEXT* context, UCHAR bus) {
    SendNack(kStyleA, context, bus);
}
void CbiosI2CRelease(CBIOS_CONTEXT* context, UCHAR bus) {
    Release(kStyleA, context, bus);
}

void CbiosI2CIdle_B(CBIOS_CONTEXT* context, UCHAR bus) {
    Idle(kStyleB, context, bus);
}
void CbiosI2CStart_B(CBIOS_CONTEXT* context, UCHAR bus) {
    Start(kStyleB, context, bus);
}
void CbiosI2CStop_B(CBIOS_CONTEXT* context, UCHAR bus) {
    Stop(kStyleB, context, bus);
}
void CbiosI2CWriteByte_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR byte) {
    WriteByte(kStyleB, context, bus, byte);
}
ULONG CbiosI2CReadAck_B(CBIOS_CONTEXT* context, UCHAR bus) {
    return ReadAck(kStyleB, context, bus);
}
UCHAR CbiosI2CReadByte_B(CBIOS_CONTEXT* context, UCHAR bus) {
    return ReadByte(kStyleB, context, bus);
}
void CbiosI2CSendAck_B(CBIOS_CONTEXT* context, UCHAR bus) {
    SendAck(kStyleB, context, bus);
}
void CbiosI2CSendNack_B(CBIOS_CONTEXT* context, UCHAR bus) {
    SendNack(kStyleB, context, bus);
}
void CbiosI2CRelease_B(CBIOS_CONTEXT* context, UCHAR bus) {
    Release(kStyleB, context, bus);
}

void CbiosI2CIdle_C(CBIOS_CONTEXT* context, UCHAR bus) {
    Idle(kStyleC, context, bus);
}
void CbiosI2CStart_C(CBIOS_CONTEXT* context, UCHAR bus) {
    Start(kStyleC, context, bus);
}
void CbiosI2CStop_C(CBIOS_CONTEXT* context, UCHAR bus) {
    Stop(kStyleC, context, bus);
}
void CbiosI2CWriteByte_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR byte) {
    WriteByte(kStyleC, context, bus, byte);
}
ULONG CbiosI2CReadAck_C(CBIOS_CONTEXT* context, UCHAR bus) {
    return ReadAck(kStyleC, context, bus);
}
UCHAR CbiosI2CReadByte_C(CBIOS_CONTEXT* context, UCHAR bus) {
    return ReadByte(kStyleC, context, bus);
}
void CbiosI2CSendAck_C(CBIOS_CONTEXT* context, UCHAR bus) {
    SendAck(kStyleC, context, bus);
}
void CbiosI2CSendNack_C(CBIOS_CONTEXT* context, UCHAR bus) {
    SendNack(kStyleC, context, bus);
}

// ---------------------------------------------------------------- block and EDID reads
ULONG CbiosDdcReadBlock(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, UCHAR* buffer) {
    return ReadBlock(kStyleA, context, bus, slave, offset, length, buffer);
}
ULONG CbiosDdcReadBlock_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, UCHAR* buffer) {
    return ReadBlock(kStyleB, context, bus, slave, offset, length, buffer);
}
ULONG CbiosDdcReadBlock_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, UCHAR* buffer) {
    return ReadBlock(kStyleC, context, bus, slave, offset, length, buffer);
}

ULONG CbiosDdcReadEdid(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    return ReadEdid(kStyleA, context, bus, buffer, length);
}
ULONG CbiosDdcReadEdid_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    return ReadEdid(kStyleB, context, bus, buffer, length);
}
ULONG CbiosDdcReadEdid_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    return ReadEdid(kStyleC, context, bus, buffer, length);
}

// ---------------------------------------------------------------- general I2C (back-end A)
ULONG CbiosI2CWriteBytes(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length,
                         const UCHAR* data) {
    if (!ValidBus(bus) || (!data && length != 0)) {
        return 0;
    }
    CbiosI2CStart(context, bus);
    CbiosI2CWriteByte(context, bus, slave);
    if (!CbiosI2CReadAck(context, bus)) {
        return 0;
    }
    CbiosI2CWriteByte(context, bus, offset);
    if (!CbiosI2CReadAck(context, bus)) {
        return 0;
    }
    for (ULONG i = 0; i < length; ++i) {
        CbiosI2CWriteByte(context, bus, data[i]);
        if (!CbiosI2CReadAck(context, bus)) {
            return 0;
        }
    }
    CbiosI2CStop(context, bus);
    return 1;
}

// The offset is not sent: the read goes on from the device's current position. With the length-byte flag, the
// second byte announces the reply length (low 7 bits), which must fit the bytes still to come. A reply that does
// not fit ends the read: that byte is not acknowledged, so the device stops sending and lets the data line go
// for the stop (acknowledging it would leave the device driving its next bit, and the stop could not be made).
ULONG CbiosI2CReadBytes(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR /*offset*/, ULONG length, UCHAR* buffer,
                        ULONG flags) {
    if (!ValidBus(bus) || length == 0 || !buffer) {
        return CBIOS_I2C_READ_NO_ACK;
    }
    CbiosI2CStart(context, bus);
    CbiosI2CWriteByte(context, bus, slave);
    if (!CbiosI2CReadAck(context, bus)) {
        return CBIOS_I2C_READ_NO_ACK;
    }
    for (ULONG i = 0; i + 1 < length; ++i) {
        buffer[i] = CbiosI2CReadByte(context, bus);
        if (i == 1 && (flags & CBIOS_I2C_FLAG_LENGTH_BYTE) && static_cast<ULONG>(buffer[1] & 0x7F) > length - 2) {
            CbiosI2CSendNack(context, bus);
            CbiosI2CStop(context, bus);
            return CBIOS_I2C_READ_TOO_LONG;
        }
        CbiosI2CSendAck(context, bus);
    }
    buffer[length - 1] = CbiosI2CReadByte(context, bus);
    CbiosI2CSendNack(context, bus);
    CbiosI2CStop(context, bus);
    return CBIOS_I2C_READ_OK;
}
