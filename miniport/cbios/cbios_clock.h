// The programmable clocks of back-ends A, B and C: divider searches, conversion and the memory-controller reset.
// The slot operations pfnSetClock and pfnGetClock are declared with the other slot operations.
#pragma once

#include "miniport/cbios/cbios_operations.h"

// Clock ids of pfnSetClock and pfnGetClock.
inline constexpr ULONG CBIOS_CLOCK_MEMORY = 0;
inline constexpr ULONG CBIOS_CLOCK_IGA1 = 1;
inline constexpr ULONG CBIOS_CLOCK_IGA2 = 2;
inline constexpr ULONG CBIOS_CLOCK_SELECTED_IGA = 3; // the flag names the display controller (read: IGA2)
inline constexpr ULONG CBIOS_CLOCK_ENGINE = 4;

// The dividers of one PLL: f = ref x (N + 2 + F / 1024) / 2^Shift.
struct CBIOS_PLL_VALUES {
    UCHAR N;     // seven bits programmed
    USHORT F;    // ten bits
    UCHAR Shift; // three bits programmed
    UCHAR Range; // two bits programmed; the search always gives 0
};

// 1 when a shift puts the VCO into the clock's window, with the dividers in values; else 0.
ULONG CbiosComputePllDividers(CBIOS_CONTEXT* context, ULONG clock, ULONG id, CBIOS_PLL_VALUES* values);
ULONG CbiosComputePllDividers_B(CBIOS_CONTEXT* context, ULONG clock, ULONG id, CBIOS_PLL_VALUES* values);
ULONG CbiosComputePllDividers_C(CBIOS_CONTEXT* context, ULONG clock, ULONG id, CBIOS_PLL_VALUES* values);
// The frequency the dividers give (27 MHz reference on A and C, 14.31818 MHz on B), in 32-bit arithmetic.
void CbiosPllToClock(CBIOS_CONTEXT* context, ULONG* clock, const CBIOS_PLL_VALUES* values);
void CbiosPllToClock_B(CBIOS_CONTEXT* context, ULONG* clock, const CBIOS_PLL_VALUES* values);

// The memory-controller reset pulse of POST and the memory clock.
void CbiosResetMemory(CBIOS_CONTEXT* context);
void CbiosResetMemory_B(CBIOS_CONTEXT* context);
