// The motion-compensation programs of the VC-1 and WMV9 decode passes on the 3D engine: the named programs
// composed from fixed listings, the 26-entry program table of an adapter, the choice of a picture's two
// programs, the assembly of the programs, phase words and constants into one command sequence, and the
// constant block's builders.
#pragma once

#include <cstdint>
#include <span>

#include "UserModeDX/video/native_ps_builders.h"
#include "UserModeDX/video/video_services.h"

// ---- the named programs
enum DECODE_PROGRAM_NAME : uint32_t {
    DECODE_F_PLAIN,
    DECODE_F_EXPAND,
    DECODE_F_COMPRESS,
    DECODE_F_IC,
    DECODE_F_EXPAND_IC,
    DECODE_F_COMPRESS_IC,
    DECODE_A_PLAIN,
    DECODE_A_EXPAND,
    DECODE_A_COMPRESS,
    DECODE_A_IC,
    DECODE_A_IC_EXPAND,
    DECODE_A_IC_COMPRESS,
    DECODE_B_PLAIN,
    DECODE_B_EXPAND,
    DECODE_B_COMPRESS,
    DECODE_B_IC,
    DECODE_B_IC_EXPAND,
    DECODE_B_IC_COMPRESS,
    DECODE_D_LOOP_FILTER,
    DECODE_C_COPY,
    DECODE_L_A,
    DECODE_L_B,
    DECODE_PROGRAM_NAMES
};
inline constexpr uint32_t DECODE_PROGRAM_MAX_INSTRUCTIONS = 92; // L-A and L-B
using DECODE_PROGRAM_AREA = std::span<NATIVE_PS_INSTR, DECODE_PROGRAM_MAX_INSTRUCTIONS>;
// Writes the named program's instructions into the area (prefix rows, then core rows) and returns their
// count; 0 for a name outside the list (nothing written).
uint32_t ComposeDecodeProgram(uint32_t name, DECODE_PROGRAM_AREA area);

// ---- the program table: ids 1 to 26, in two variants chosen by the decode-program capability bit
inline constexpr uint32_t DECODE_PROGRAM_IDS = 26;
inline constexpr uint32_t DECODE_ID_LOOP_FILTER = 25;
inline constexpr uint32_t DECODE_ID_COPY = 26;
inline constexpr uint32_t DECODE_CAP_PROGRAMS = 0x800000; // bit 23 of the adapter's capability word
struct DECODE_PROGRAM_ENTRY {
    uint32_t Count;
    const NATIVE_PS_INSTR* Instructions; // null when Count is 0
};
// The work areas of one assembly: every named program composed once, and the table pointing into them.
struct DECODE_PROGRAM_SET {
    NATIVE_PS_INSTR Programs[DECODE_PROGRAM_NAMES][DECODE_PROGRAM_MAX_INSTRUCTIONS];
    DECODE_PROGRAM_ENTRY Table[DECODE_PROGRAM_IDS + 1]; // index 0 unused
};
// Clears the set and fills the table of the variant (capability non-zero: the full set).
void BuildDecodeProgramTable(DECODE_PROGRAM_SET* set, uint32_t capability);

// ---- the constant block: 40 entries of four words, uploaded from register 0x2A00
inline constexpr uint32_t DECODE_CONSTANT_ENTRIES = 40;
inline constexpr uint32_t DECODE_CONSTANT_WORDS = DECODE_CONSTANT_ENTRIES * 4;
struct DECODE_CONSTANT_BLOCK {
    uint32_t Entry[DECODE_CONSTANT_ENTRIES][4];
};
static_assert(sizeof(DECODE_CONSTANT_BLOCK) == 640);
inline constexpr uint32_t DECODE_ENTRY_ROUNDING = 32;
inline constexpr uint32_t DECODE_ENTRY_RANGE_CHROMA = 33;
inline constexpr uint32_t DECODE_ENTRY_RANGE_LUMA = 34;
inline constexpr uint32_t DECODE_ENTRY_DEBLOCK = 35;

// The converted-tap table T: 52 entries of four FP24 words, built once per process (thread-safe) and never
// freed.
inline constexpr uint32_t DECODE_TAP_ENTRIES = 52;
using DECODE_TAP_TABLE = uint32_t[DECODE_TAP_ENTRIES][4];
const DECODE_TAP_TABLE& DecodeTapTable();
// The pre-encoded tap tables of the adapters without the capability bit: P (16 rows), Q and S (8 rows each).
std::span<const uint32_t[4], 16> DecodeLegacyTableP();
std::span<const uint32_t[4], 8> DecodeLegacyTableQ();
std::span<const uint32_t[4], 8> DecodeLegacyTableS();

// Entries 0-24 and 32-34 from the current picture's parameters (field: bit 0 selects the second field's
// intensity-compensation byte in the field form).
void BuildMotionCompConstants(HAL_CONTEXT* hal, DECODE_CONSTANT_BLOCK* block, uint32_t field);
// Entries 35-39 of the loop filter, `value` being bReservedBits.
void BuildDeblockConstants(DECODE_CONSTANT_BLOCK* block, uint32_t value);
// Entries 0-15 from the pre-encoded tables; reference kind 1 intra, 2 forward only, 3 with backward prediction.
void BuildLegacyTapConstants(uint32_t mvPrecision, DECODE_CONSTANT_BLOCK* block, uint32_t referenceKind);
// Words 0-2 of entries 33 and 34 to FP24 1.0, 0 and FIXED12 1.0; word 3 kept.
void ResetDecodeRangeConstants(HAL_CONTEXT* hal, DECODE_CONSTANT_BLOCK* block);
// Stands beside the constant builders and returns at once.
void DecodeConstantsNoOp();

// ---- choice and assembly
// The two program ids of a motion-compensated picture.
void SelectDecodePrograms(HAL_CONTEXT* hal, uint32_t* second, uint32_t* first);
// With constantsOnly 0: writes the picture's program words, phase words and constant block into the command
// buffer; 0, 2 without a video context, 4 when the command buffer gives no space (nothing written). With
// constantsOnly set: writes the 0x2A00 header and a constant block whose entries 33 and 34 are reset at
// *cursor and advances it by 161 words; 2 without a cursor.
uint32_t AssembleDecodePixelProgram(HAL_CONTEXT* hal, uint32_t constantsOnly, uint32_t** cursor, uint32_t field);
