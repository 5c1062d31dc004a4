// What the emulated BIOS uses of the miniport core and the display services: memory, mappings, the call gate,
// the microsecond stall, the register accessors, the mode index search, the empty hook, and the layout of a
// view's register save area.
#pragma once

#include "miniport/core/kernel_services.h"     // pool, contiguous memory, MapPhysicalRange
#include "miniport/display/display_services.h" // CBIOS_REG_PACKET, CallCbios
#include "platform/kernel/hal_io.h"

// Busy-waits as microseconds / 50 stalls of 50 microseconds, then one stall of the remainder when it is not 0.
void StallMicroseconds(ULONG microseconds);

// Index of the view's mode entry that matches the mode's width, height, depth and refresh, or -1.
LONG FindModeIndex(VIEW_EXTENSION* view, const CURRENT_MODE* mode);

// An empty hook.
void NoOperation(PVOID pointer);

// Offsets in a view's register save area (one byte per register).
inline constexpr ULONG CBIOS_SAVE_CR = 0x000;
inline constexpr ULONG CBIOS_SAVE_CR_BANK4 = 0x100;
inline constexpr ULONG CBIOS_SAVE_CR_BANK8 = 0x200;
inline constexpr ULONG CBIOS_SAVE_CR_CLASS9 = 0x300;
inline constexpr ULONG CBIOS_SAVE_SR = 0x800;
inline constexpr ULONG CBIOS_SAVE_SR_BANK2 = 0x900;
inline constexpr ULONG CBIOS_SAVE_MISC = 0xA00;
inline constexpr ULONG CBIOS_SAVE_AR = 0xA01;
inline constexpr ULONG CBIOS_SAVE_GR = 0xA16;
inline constexpr ULONG CBIOS_SAVE_END = 0xA16 + 9;
static_assert(CBIOS_SAVE_END == REGISTER_SAVE_REGIONS_BYTES);
