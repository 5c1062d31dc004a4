// The DDC and I2C buses of the emulated BIOS. The adapter has no I2C engine for them: each bus is one extended
// CR whose bits drive and sense the clock and data lines, and the protocol is bit-banged with microsecond stalls.
// Back-ends A and B keep bits 5-7 of the bus register on every write (B with doubled stalls); back-end C writes
// the register whole, stalls longer and does not wait for the lines.
//
// Any bus number other than 0-3 makes every primitive return at once without touching a register. Nothing here
// locks: two transfers on one bus, or a transfer and another class-7 access, must not interleave.
#pragma once

#include "miniport/cbios/cbios_context.h"

inline constexpr ULONG CBIOS_I2C_BUS_COUNT = 4;

// Bus register bits.
inline constexpr UCHAR CBIOS_I2C_SCL_DRIVE = 0x01;     // 1 releases the clock line
inline constexpr UCHAR CBIOS_I2C_SDA_DRIVE = 0x02;     // 1 releases the data line
inline constexpr UCHAR CBIOS_I2C_SCL_SENSE = 0x04;     // the clock line as it is on the bus
inline constexpr UCHAR CBIOS_I2C_SDA_SENSE = 0x08;     // the data line as it is on the bus
inline constexpr UCHAR CBIOS_I2C_SOFTWARE = 0x10;      // set while the emulation drives the bus
inline constexpr UCHAR CBIOS_I2C_KEPT_BITS = 0xE0;     // kept by A and B on every write
inline constexpr ULONG CBIOS_I2C_WAIT_POLLS = 1000000; // bound of every wait on a line

// EDID addresses (write form) and the first byte each must answer to be chosen.
inline constexpr UCHAR CBIOS_EDID_ADDRESS = 0xA0;      // EDID 1.x, first byte 0x00
inline constexpr UCHAR CBIOS_EDID2_ADDRESS = 0xA2;     // EDID 2.0, first byte 0x20
inline constexpr UCHAR CBIOS_EDID2_ALT_ADDRESS = 0xA6; // EDID 2.0, first byte 0x20
inline constexpr ULONG CBIOS_EDID_BLOCK_BYTES = 128;   // the checksummed base block

// I2C read results.
inline constexpr ULONG CBIOS_I2C_READ_OK = 0;
inline constexpr ULONG CBIOS_I2C_READ_NO_ACK = 3;
inline constexpr ULONG CBIOS_I2C_READ_TOO_LONG = 5;

// ---------------------------------------------------------------- protocol primitives (A; _B; _C)
void CbiosI2CIdle(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CStart(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CStop(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CWriteByte(CBIOS_CONTEXT* context, UCHAR bus, UCHAR byte);
ULONG CbiosI2CReadAck(CBIOS_CONTEXT* context, UCHAR bus); // 1 when the slave acknowledged
UCHAR CbiosI2CReadByte(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CSendAck(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CSendNack(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CRelease(CBIOS_CONTEXT* context, UCHAR bus);

void CbiosI2CIdle_B(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CStart_B(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CStop_B(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CWriteByte_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR byte);
ULONG CbiosI2CReadAck_B(CBIOS_CONTEXT* context, UCHAR bus);
UCHAR CbiosI2CReadByte_B(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CSendAck_B(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CSendNack_B(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CRelease_B(CBIOS_CONTEXT* context, UCHAR bus);

void CbiosI2CIdle_C(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CStart_C(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CStop_C(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CWriteByte_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR byte);
ULONG CbiosI2CReadAck_C(CBIOS_CONTEXT* context, UCHAR bus);
UCHAR CbiosI2CReadByte_C(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CSendAck_C(CBIOS_CONTEXT* context, UCHAR bus);
void CbiosI2CSendNack_C(CBIOS_CONTEXT* context, UCHAR bus);

// ---------------------------------------------------------------- block read
// Random read of length (at least 1) bytes from offset of the slave into buffer: 1, or 0 when the slave did not
// acknowledge (the transfer ends there, without a Stop).
ULONG CbiosDdcReadBlock(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, UCHAR* buffer);
ULONG CbiosDdcReadBlock_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, UCHAR* buffer);
ULONG CbiosDdcReadBlock_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, UCHAR* buffer);
