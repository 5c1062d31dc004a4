// Declaration binding and vertex program variants: the fetch tables a declaration record carries after its
// hardware declaration, the input maps of compiled programs, the variant records of a program and the
// finishing of a compiled program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/state_services.h"

struct VS_DECL_RECORD;
struct VS_OBJECT_ENTRY;

// ---- the fetch tables of a VS_DECL_RECORD (InputSlots, FetchBytes, FetchDwordCount, UsageMap)
inline constexpr uint32_t VS_USAGE_SLOTS = VS_DECL_USAGE_SLOTS;
inline constexpr uint32_t VS_FETCH_FORMAT_SHIFT = 2; // fetch byte bits 2-5: the fetch format

// One row of a fetch-format table.
struct VS_FETCH_FORMAT_ROW {
    uint8_t TypeCode;
    uint8_t Format; // 4 bits
    uint8_t SizeClass;
};
inline constexpr uint32_t VS_FETCH_FORMAT_ROWS = 60;
// The table for the context: the first on chip type 9 with bit 2 of game-patch word 0H, else the second.
const VS_FETCH_FORMAT_ROW* SelectFetchFormatTable(const HAL_CONTEXT* context, uint32_t chipType);
const VS_FETCH_FORMAT_ROW* FetchFormatTable(uint32_t which); // 0 first, 1 second

// ---- variants
inline constexpr uint32_t VS_DECL_BITMAP_BITS = 2048;
inline constexpr uint32_t VS_VARIANT_CODE_INSTRUCTIONS = 320;
inline constexpr uint32_t VS_COMPONENT_CODE_NEW = 0x22222222;
inline constexpr uint32_t VS_VARIANT_PIXEL_OUTPUTS = 0x1; // the pixel shader's extra outputs go through the streams
inline constexpr uint32_t VS_VARIANT_RESTRICTED = 0x2;
inline constexpr uint32_t VS_VARIANT_AT_HEAD = 0x4;
inline constexpr uint32_t VS_VARIANT_DIFFUSE_MOVED = 0x10; // the pretransformed build placed diffuse last
inline constexpr uint16_t VS_VARIANT_LIMIT_FIXED = 256;
inline constexpr uint16_t VS_VARIANT_LIMIT_SHADER = 4;
inline constexpr uint32_t VS_KEY_WORDS_FIXED = 11;

// The declaration area: one word (the declaration handle) and a 384-byte block: the 2,048-bit bitmap of the
// declarations checked against the variant, then the input and type maps recorded for it.
struct VS_VARIANT_DECL_AREA {
    uint32_t DeclHandle;
    uint8_t Bitmap[VS_DECL_BITMAP_BITS / 8];
    uint8_t InputMap[VS_USAGE_SLOTS];
    uint8_t TypeMap[VS_USAGE_SLOTS];
    uint8_t Spare[384 - VS_DECL_BITMAP_BITS / 8 - 2 * VS_USAGE_SLOTS];
};
static_assert(sizeof(VS_VARIANT_DECL_AREA) == 4 + 384);

struct VS_VARIANT {
    VS_VARIANT* Prev;
    VS_VARIANT* Next;
    uint32_t Version;
    uint32_t* Key; // KeyLength words, inside the record
    uint32_t KeyLength;
    VS_VARIANT_DECL_AREA* DeclArea;
    uint32_t* Code; // two words per final instruction, inside the record
    uint32_t Index;
    uint32_t UseCount;
    uint32_t OutputSelect;
    uint32_t ComponentCode;
    uint32_t Flags; // VS_VARIANT_*
    uint32_t SavedRestrictions;
    uint32_t OutputRemap[2];
    uint8_t RemapCount;
    uint8_t TexCoordCount;
    uint16_t InstructionCount;
    uint16_t LastMain;
    uint16_t PositionIndex;
    uint32_t ControlWord;
    uint32_t OutputControl;
    uint32_t ProgramField;      // register 0x1A00 bits 0-8
    uint32_t UsedConstants[10]; // bit n: constant n is read (the fixed-function program's)
    uint32_t ConstantCount;
};
// The record: the fields, the declaration area, the code area and the key.
inline constexpr uint32_t VS_VARIANT_BYTES_BEFORE_KEY =
    sizeof(VS_VARIANT) + sizeof(VS_VARIANT_DECL_AREA) + VS_VARIANT_CODE_INSTRUCTIONS * 8;
uint32_t VsVariantBytes(uint32_t keyLength);

// Sets the declaration's bit in the variant's bitmap; a handle of 2,048 or more has no bit.
void SetVariantDeclBit(VS_VARIANT* variant, uint32_t handle);
void ClearVariantDeclBit(VS_VARIANT* variant, uint32_t handle);
uint32_t TestVariantDeclBit(const VS_VARIANT* variant, uint32_t handle);
// Frees every variant of a program (the list, or the first variant alone when the list was never used).
void FreeVertexVariants(VS_PROGRAM* program);

// Slot 44: the variant of the current program for the current state. VS_SELECT_REUSE when it can be used as it
// is, VS_SELECT_BUILD when it must be built, VS_SELECT_NO_MEMORY (no variant) when a new one cannot be made or
// the program has no first variant.
inline constexpr uint32_t VS_SELECT_REUSE = 0;
inline constexpr uint32_t VS_SELECT_BUILD = 1;
inline constexpr uint32_t VS_SELECT_NO_MEMORY = 3;
uint32_t SelectVertexShaderVariant(HAL_CONTEXT* hal, VS_VARIANT** out);

// A vertex program linked ahead of time, as the program library keeps it: the key it was built for, its final
// code (two words per instruction, at CodeOffset of the library data) and the words the variant takes over; for
// shaders also its input map and, at TypeMapOffset of the library data, its type map (one byte every four).
struct VS_LIBRARY_RECORD {
    uint32_t Key[VS_VARIANT_KEY_WORDS];
    uint32_t CodeOffset; // bytes into the library data
    uint16_t InstructionCount;
    uint16_t LastMain;
    uint16_t PositionIndex;
    uint8_t TexCoordCount;
    uint8_t RemapCount;
    uint32_t OutputControl;
    uint32_t ControlWord;
    uint32_t ProgramField;
    uint32_t Flags; // VS_VARIANT_*; the selection's own bits are not taken over
    uint8_t InputMap[VS_USAGE_SLOTS];
    uint16_t Reserved;
    uint32_t TypeMapOffset; // bytes into the library data: VS_USAGE_SLOTS dwords, the type in the low byte
};
// Installs a library record's prebuilt variant into vertex program `handle`, whose variant list is set up first:
// 1 when a variant of the record's key is present afterwards; 0 when the program cannot have variants, the list
// is full, memory runs out, or the record's code or type map lies outside the `dataBytes` of `data`.
uint32_t InstallLibraryVertexVariant(CONTEXT_3D* context, int32_t handle, const VS_LIBRARY_RECORD* record,
                                     const uint8_t* data, uint32_t dataBytes);
// What a built variant keeps of the draw: the program's maps matched to the current declaration, the
// declaration's bit (handles 0 and above) and, for shaders, the state key, the maps and the declaration handle.
void RecordVariantState(CONTEXT_3D* context, VS_VARIANT* variant, int32_t handle, VS_PROGRAM* program,
                        uint32_t declHandle);

// ---- variant code generation
// Slot 17: builds a selected variant's final code for the declaration. 0, 1 for a restricted variant or a
// refused output layout, VS_BUILD_TOO_LONG when the code cannot be made.
uint32_t BuildFfVertexProgram(HAL_CONTEXT* hal, VS_VARIANT* variant, uint32_t declHandle);
// Failure of a build whose final code cannot be made (too long, or a branch without a recorded target): the
// context's vsProgramRefused is set and the program goes to the CPU path.
inline constexpr uint32_t VS_BUILD_TOO_LONG = 4;
// Turns the program's native records into the final code of the current state: the main stream in the second
// half of the register map block and, without program flag bit 1, the position prologue in the first. 0; the
// refusal of BuildVertexProgramHeader (1, with its draw-restriction bits); VS_BUILD_TOO_LONG (refusal flag set)
// when the code exceeds 320 instructions, a register has no encoding or a block does not fit.
uint32_t GenerateFfVertexProgram(CONTEXT_3D* context, VS_COMPILE_STATE* state, VS_PROGRAM* program);
// Specialises the flow records of both streams of a build (the prologue in RegisterMap, the main stream in
// RegisterMapHigh) on the current boolean and integer constants. 0, or VS_BUILD_TOO_LONG.
uint32_t FixVertexProgramFlow(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, VS_PROGRAM* program);

// ---- declaration binding
uint32_t BuildVertexDeclTables(HAL_CONTEXT* context, VS_DECL_RECORD* record);
uint32_t MatchDeclToShaderInputs(CONTEXT_3D* context, uint32_t declCount, const VS_DECL_ENTRY* decl,
                                 const VS_DECL_RECORD* record, VS_COMPILE_STATE* state);
// Fits the current declaration's fetch list to the program's highest used input; the dwords of each vertex
// after the last fetched input (0 when nothing changed).
uint32_t MapVertexShaderInputs(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t force);
// Fills a compiled program's input and type maps from its own declaration.
void MapLegacyDeclInputs(HAL_CONTEXT* context, const VS_DECL_RECORD* record, int32_t handle);

// ---- the CPU program's output layout
// Offsets inside the output-format block.
inline constexpr uint32_t SWVP_FORMAT_ATTRIBUTE_OFFSETS = 12; // six 16-bit offsets, where the output stage reads them
inline constexpr uint32_t SWVP_FORMAT_TEXCOORD_OFFSETS = 24;  // eight 16-bit offsets
inline constexpr uint32_t SWVP_FORMAT_COMPONENTS = 40;        // eight component-count bytes
inline constexpr uint32_t SWVP_FORMAT_STRIDE = 48;
