// The device word in CR6B/CR6C, the IGA device setting, the OEM adapter information and per-device scratch
// registers, display enable and disable, the blank wait, the memory size codes and the output-path presets.
#pragma once

#include "miniport/cbios/cbios_context.h"

// On and off of the power dispatcher.
inline constexpr ULONG CBIOS_POWER_OFF = 0;
inline constexpr ULONG CBIOS_POWER_ON = 1;

// CR6B | CR6C << 8 (A and C; _B for back-end B).
USHORT CbiosReadDeviceWord(CBIOS_CONTEXT* context);
USHORT CbiosReadDeviceWord_B(CBIOS_CONTEXT* context);
// Splits the word into the first (devices[0]) and second (devices[1]) display controller's devices by the
// dual-view combinations, then writes CR6B = both OR the old dual-view bit and CR6C = 0. devices may be null.
void CbiosSplitDeviceWord(CBIOS_CONTEXT* context, UCHAR* devices);
void CbiosSplitDeviceWord_B(CBIOS_CONTEXT* context, UCHAR* devices);
// Writes the context's two IGA device words into CR6B/CR6C (the dual-view bit when both are set).
void CbiosWriteDeviceWord(CBIOS_CONTEXT* context);

// OEM 0x0000 of back-end B (its panel word and memory units) and OEM 0x0001 of B and C (no device 0x200).
void CbiosGetAdapterInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosSetDeviceRegister_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);

// Video memory in units of 64 KB from CRC7: A and C 16 << (code AND 0x0F), B 0x200 << (code AND 3).
USHORT CbiosGetMemorySize64K(CBIOS_CONTEXT* context);
USHORT CbiosGetMemorySize64K_B(CBIOS_CONTEXT* context);
// The context's memory size in MB.
ULONG CbiosGetMemoryMB(CBIOS_CONTEXT* context);

// The workers of 0x4F60 and 0x4F61 (the same on A, B and C).
void CbiosDevicesOn(CBIOS_CONTEXT* context, ULONG devices, ULONG iga);
void CbiosDevicesOff(CBIOS_CONTEXT* context, ULONG devices, ULONG iga);
// The output power dispatcher the two call last.
void CbiosSetDevicesPower(CBIOS_CONTEXT* context, ULONG devices, ULONG on, ULONG iga);

// Waits for the start of the next vertical blank of one display controller (each phase bounded); 1.
ULONG CbiosWaitIgaBlank(CBIOS_CONTEXT* context, ULONG iga);

// CRC9 from the ROM parameter block (0x44 without one).
void CbiosLoadRomCrC9(CBIOS_CONTEXT* context);
// 1 when CR82 of the bank SR2A = 0x04 selects reads 0.
ULONG CbiosIsChipRevisionZero(CBIOS_CONTEXT* context);
// Only when CRC3 bit 7 is set: SR19 bit 5 = 0 for value 1, else 1.
void CbiosSetSr19Bit5(CBIOS_CONTEXT* context, ULONG value);

// Output-path presets.
void CbiosSetTvPath1(CBIOS_CONTEXT* context, ULONG on);
void CbiosSetTvPath2(CBIOS_CONTEXT* context, ULONG on);
void CbiosSetDotClockHalf(CBIOS_CONTEXT* context, ULONG on);
void CbiosSetLineDouble(CBIOS_CONTEXT* context, ULONG on);
