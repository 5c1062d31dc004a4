// What the emulated BIOS uses of the miniport core and the display services: memory, mappings, the call gate,
// the microsecond stall, the register accessors, the mode index search, the empty hook, and the layout of a
// view's register save area.
#pragma once

// Pool, contiguous memory and MapPhysicalRange.
#include "miniport/core/kernel_services.h"
// CBIOS_REG_PACKET, CallCbios, and the register accessors ReadRegisterUchar, ReadRegisterUlong,
// WriteRegisterUchar, WriteRegisterUshort and WriteRegisterUlong.
#include "miniport/display/display_services.h"

// Busy-waits as microseconds / 50 stalls of 50 microseconds, then one stall of the remainder when it is not 0.
void StallMicroseconds(ULONG microseconds);

// Index of the view's mode entry that matches the mode's width, height, depth and refresh, or -1.
LONG FindModeIndex(VIEW_EXTENSION* view, const CURRENT_MODE* mode);

// An empty hook.
void NoOperation(PVOID pointer);

// The view's register save area that pRegisterSave points to, as the emulated BIOS names its regions (one
// byte per register; the display services own the layout).
inline constexpr size_t CBIOS_SAVE_CR = REGISTER_SAVE_CR;
inline constexpr size_t CBIOS_SAVE_CR_BANK4 = REGISTER_SAVE_CR_SR2A_04;
inline constexpr size_t CBIOS_SAVE_CR_BANK8 = REGISTER_SAVE_CR_SR2A_08;
inline constexpr size_t CBIOS_SAVE_CR_CLASS9 = REGISTER_SAVE_CR_SR2A_06;
inline constexpr size_t CBIOS_SAVE_SR = REGISTER_SAVE_SR;
inline constexpr size_t CBIOS_SAVE_SR_BANK2 = REGISTER_SAVE_SR_SR2A_01;
inline constexpr size_t CBIOS_SAVE_MISC = REGISTER_SAVE_MISC;
inline constexpr size_t CBIOS_SAVE_AR = REGISTER_SAVE_AR;
inline constexpr size_t CBIOS_SAVE_GR = REGISTER_SAVE_GR;
static_assert(CBIOS_SAVE_CR_BANK4 == 0x100 && CBIOS_SAVE_CR_BANK8 == 0x200 && CBIOS_SAVE_CR_CLASS9 == 0x300);
static_assert(CBIOS_SAVE_SR == 0x800 && CBIOS_SAVE_SR_BANK2 == 0x900 && CBIOS_SAVE_MISC == 0xA00);
static_assert(CBIOS_SAVE_AR == 0xA01 && CBIOS_SAVE_GR == 0xA16);
