// Register access of the HDMI code: the VGA-compatible SR and CR registers and the palette ports through the
// adapter's PORT_IO_OPS (port or MMIO mode), and 32-bit registers of the register window.
#pragma once

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace hdmi_ports {

inline constexpr ULONG kSrIndex = 0x3C4, kSrData = 0x3C5, kCrIndex = 0x3D4, kCrData = 0x3D5;

inline UCHAR PortRead(HW_DEVICE_EXTENSION* hw, ULONG port) {
    return hw->PortIoOps.pfnReadPortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)));
}
inline void PortWrite(HW_DEVICE_EXTENSION* hw, ULONG port, UCHAR value) {
    hw->PortIoOps.pfnWritePortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)), value);
}
inline UCHAR Sr(HW_DEVICE_EXTENSION* hw, UCHAR index) {
    PortWrite(hw, kSrIndex, index);
    return PortRead(hw, kSrData);
}
inline void SetSr(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR value) {
    PortWrite(hw, kSrIndex, index);
    PortWrite(hw, kSrData, value);
}
inline UCHAR Cr(HW_DEVICE_EXTENSION* hw, UCHAR index) {
    PortWrite(hw, kCrIndex, index);
    return PortRead(hw, kCrData);
}
inline void SetCr(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR value) {
    PortWrite(hw, kCrIndex, index);
    PortWrite(hw, kCrData, value);
}
inline ULONG Mmio(HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return ReadRegisterUlong(reinterpret_cast<ULONG*>(hw->MmioBase + offset));
}
inline void SetMmio(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    WriteRegisterUlong(reinterpret_cast<ULONG*>(hw->MmioBase + offset), value);
}
inline void ModifyMmio(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG andMask, ULONG orValue) {
    SetMmio(hw, offset, (Mmio(hw, offset) & andMask) | orValue);
}

} // namespace hdmi_ports
