// Back-end initialisation: the built-in tables, the parameter block copied out of the video ROM with its register
// tables, mode records and timing rows, the bank-select expansion of register tables, and destruction.
#pragma once

#include "miniport/cbios/cbios_operations.h"

inline constexpr USHORT CBIOS_ROM_SIGNATURE = 0x66BB;
inline constexpr ULONG CBIOS_ROM_TABLES = 6;
inline constexpr ULONG CBIOS_ROM_OUTPUT_BYTES_A = 11;
inline constexpr ULONG CBIOS_ROM_OUTPUT_BYTES_BC = 6;
// Room of the one buffer that receives the six expanded register tables.
inline constexpr ULONG CBIOS_EXPANDED_TABLE_BYTES = 8192;
inline constexpr ULONG CBIOS_EXPANDED_TABLE_ENTRIES = CBIOS_EXPANDED_TABLE_BYTES / sizeof(CBIOS_REG_ENTRY);
// The private copy of the built-in 23-entry register table.
inline constexpr ULONG CBIOS_SLOT8_ENTRIES = 23;
inline constexpr ULONG CBIOS_SLOT8_BYTES = CBIOS_SLOT8_ENTRIES * sizeof(CBIOS_REG_ENTRY);
// Slots of the register-table groups that hold the private copy: its pointer in slot 8, its count in slot 11.
inline constexpr ULONG CBIOS_STATIC_SLOT_COPY = 8;
inline constexpr ULONG CBIOS_STATIC_SLOT_COPY_COUNT = 11;
// What back-end A's initialisation leaves in every HDMI and DVI sink record: format 4, signal 1.
inline constexpr USHORT CBIOS_HDMI_DEFAULT_FORMAT = 4;
inline constexpr USHORT CBIOS_HDMI_DEFAULT_SIGNAL = 1;
// Bytes of a mode's side record that the ROM points at.
inline constexpr ULONG CBIOS_ROM_SIDE_BYTES = 6;

// Indexes of the per-output bytes (each output's DDC bus number; the first is the panel's).
enum CBIOS_OUTPUT_BYTE : UCHAR {
    CBIOS_OUTPUT_PANEL = 0,
    CBIOS_OUTPUT_CRT = 1,   // device 0x0001
    CBIOS_OUTPUT_CRT2 = 2,  // 0x0040
    CBIOS_OUTPUT_HDMI3 = 3, // 0x0200
    CBIOS_OUTPUT_DVI = 4,   // 0x0020
    CBIOS_OUTPUT_DVI2 = 5,  // 0x0010
    CBIOS_OUTPUT_DVI3 = 6,  // 0x0400
    CBIOS_OUTPUT_0800 = 7,  // 0x0800 (back-end A only, like the rest)
    CBIOS_OUTPUT_HDMI1 = 8, // 0x1000
    CBIOS_OUTPUT_HDMI2 = 9, // 0x2000
    CBIOS_OUTPUT_HDMI4 = 10 // 0x4000
};

// The parameter block copied out of the video ROM. It is private to the emulated BIOS.
struct CBIOS_ROM_PARAMS {
    const UCHAR* Image; // valid only during the initialisation
    UCHAR LayoutVersion;
    ULONG Capabilities; // bit 27: no panel support; the low byte is the data revision
    USHORT SubsystemVendorId;
    USHORT SubsystemId;
    USHORT OutputFlags; // the device mask of the outputs the board has
    UCHAR FeatureBytes[4];
    USHORT OutputOptions;
    UCHAR OutputBytes[CBIOS_ROM_OUTPUT_BYTES_A]; // A: 11, B and C: the first 6 of the CBIOS_OUTPUT_BYTE order
    ULONG MemoryClock;                           // 100 Hz units
    ULONG EngineClock;
    ULONG PllParameters[3]; // lower VCO limits: memory (B: the VCO rating), display, engine
    USHORT RegTableOffsets[CBIOS_ROM_TABLES];
    USHORT ModeRecordOffset;
    USHORT TimingGroupOffset;
    CBIOS_REG_ENTRY* RegTables[CBIOS_ROM_TABLES];
    ULONG RegTableCounts[CBIOS_ROM_TABLES];
    CBIOS_MODE_ENTRY* ModeRows;
    ULONG ModeCount;
    CBIOS_TIMING_ENTRY* TimingRows;
    ULONG TimingCount;
    // What the initialisation allocated besides the rows: the side records and the expanded-table buffer.
    UCHAR* SideBytes;
    CBIOS_REG_ENTRY* ExpandedTables;

    UCHAR DataRevision() const { return static_cast<UCHAR>(Capabilities & 0xFF); }
    bool NoPanel() const { return (Capabilities & (1u << 27)) != 0; }
    // The DDC bus byte of one output.
    UCHAR OutputByte(CBIOS_OUTPUT_BYTE which) const { return OutputBytes[which]; }
    // The byte CRC9 receives at POST.
    UCHAR OutputOptionsLow() const { return static_cast<UCHAR>(OutputOptions & 0xFF); }
    // Whether the board has an output (a bit of the output flags word).
    bool HasOutput(USHORT device) const { return (OutputFlags & device) != 0; }
};

// Turns the banked classes 7, 8 and 9 of a register table into plain CR entries with SR2A bank selects around
// them. Writes at most `capacity` entries; answers the number written, or CBIOS_EXPAND_OVERFLOW when the result
// would not fit (nothing past out[capacity - 1] is written).
inline constexpr ULONG CBIOS_EXPAND_OVERFLOW = 0xFFFFFFFFu;
ULONG CbiosExpandBankedRegTable(const CBIOS_REG_ENTRY* in, ULONG count, CBIOS_REG_ENTRY* out, ULONG capacity,
                                bool backEndB);

// The built-in register tables of the static group and the 23-entry table (the same in A, B and C).
const CBIOS_REG_ENTRY* CbiosStaticRegTable(ULONG slot, UCHAR registerGeneration, ULONG* count);
