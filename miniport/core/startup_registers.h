// The register accesses of the start-up code: VGA-compatible registers through the adapter's PORT_IO_OPS
// (port or MMIO mode), and plain registers of the mapped register window.
#pragma once

#include "miniport/core/adapter_context.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/hal_io.h"

// The address from VgaRegisterAddress and the accessor in PortIoOps must belong to the same access
// mode; callers pass only the port number.
inline UCHAR ReadVgaPort(HW_DEVICE_EXTENSION* hw, ULONG port) {
    return hw->PortIoOps.pfnReadPortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)));
}
inline void WriteVgaPort(HW_DEVICE_EXTENSION* hw, ULONG port, UCHAR value) {
    hw->PortIoOps.pfnWritePortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)), value);
}
// On a VGA index port one 16-bit write sets index and data together: 0x1234 selects register 0x34
// and writes 0x12 to it.
inline void WriteVgaPortUshort(HW_DEVICE_EXTENSION* hw, ULONG port, USHORT value) {
    hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, port)), value);
}
// Takes no lock between selecting the index and reading the data, so the caller must keep other
// CRTC users out.
inline UCHAR ReadCrtc(HW_DEVICE_EXTENSION* hw, UCHAR index) {
    WriteVgaPort(hw, VGA_PORT_CR_INDEX, index);
    return ReadVgaPort(hw, VGA_PORT_CR_DATA);
}
inline void WriteCrtc(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR value) {
    WriteVgaPort(hw, VGA_PORT_CR_INDEX, index);
    WriteVgaPort(hw, VGA_PORT_CR_DATA, value);
}
inline UCHAR ReadSequencer(HW_DEVICE_EXTENSION* hw, UCHAR index) {
    WriteVgaPort(hw, VGA_PORT_SR_INDEX, index);
    return ReadVgaPort(hw, VGA_PORT_SR_DATA);
}
// Leaves its index selected; the previous selection is not restored.
inline void WriteSequencer(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR value) {
    WriteVgaPort(hw, VGA_PORT_SR_INDEX, index);
    WriteVgaPort(hw, VGA_PORT_SR_DATA, value);
}
// The offset is in bytes, and MmioBase must already be mapped because it is not checked here.
inline ULONG ReadMmio(HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return READ_REGISTER_ULONG(reinterpret_cast<ULONG*>(hw->MmioBase + offset));
}
// Replaces all 32 bits, so a caller changing only some must merge in the rest.
inline void WriteMmio(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(reinterpret_cast<ULONG*>(hw->MmioBase + offset), value);
}
