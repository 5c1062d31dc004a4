// Power-on initialisation of back-ends A, B and C (the POST slot operations are declared with the other slot
// operations): the steps other parts and the tests reach on their own.
#pragma once

#include "miniport/cbios/cbios_context.h"

// Register-table slots the POST applies.
inline constexpr ULONG CBIOS_SLOT_SCRATCH = 0;
inline constexpr ULONG CBIOS_SLOT_BANK_DEFAULTS = 1;
inline constexpr ULONG CBIOS_SLOT_CRTC_DEFAULTS = 3;
inline constexpr ULONG CBIOS_SLOT_SEQUENCER = 4;
inline constexpr ULONG CBIOS_SLOT_MEMORY = 5;
inline constexpr ULONG CBIOS_FINAL_REG_ENTRIES = 6;

// The memory clock and the engine clock without a parameter block (100 Hz units).
inline constexpr ULONG CBIOS_DEFAULT_POST_CLOCK = 2500000;

// Back-end B's memory probe: three candidates below 256, 128 and 64 MB, each a window of this many bytes.
inline constexpr ULONG CBIOS_PROBE_WINDOW_BYTES = 0x40000;
inline constexpr ULONG CBIOS_PROBE_CANDIDATES = 3;

// The table of a slot as POST applies it: the ROM's when there is a parameter block, else the built-in one.
// countSlot names the slot whose count goes with the pointer (the same slot except for the private copy).
const CBIOS_REG_ENTRY* CbiosPostSlot(const CBIOS_CONTEXT* context, ULONG slot, ULONG countSlot, ULONG* count);

// Applies a table through the class writer. Back-end B with bPostedByFirmware and bRestoreRegisters both set
// first takes each entry's value from the register save area, tracking the bank the table's SR2A entries select
// (class-9 sub-banks through CRC8 entries of 0 to 3); entries whose class byte has bit 7 keep their own value.
void CbiosApplyPostTable(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count);
void CbiosApplyPostTable_B(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count);

// Memory size code (CRC7) from the strap CR6F and the memory windows SR94-SR9B that follow from it.
void CbiosSizeMemory(CBIOS_CONTEXT* context);
void CbiosProgramMemoryWindows(CBIOS_CONTEXT* context, ULONG sizeBytes, bool backEndB);
// Back-end B: 3, 2 or 1 for the first of the 256, 128 and 64 MB candidates whose two test dwords read back,
// 0 when none did. A candidate whose window lies outside the frame-buffer aperture, or that cannot be mapped,
// fails. Every tested dword is put back before the window is unmapped.
UCHAR CbiosProbeVideoMemory_B(CBIOS_CONTEXT* context);
