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
inline constexpr uint32_t VS_VARIANT_RESTRICTED = 0x2;
inline constexpr uint32_t VS_VARIANT_AT_HEAD = 0x4;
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

// ---- declaration binding
uint32_t BuildVertexDeclTables(HAL_CONTEXT* context, VS_DECL_RECORD* record);
uint32_t MatchDeclToShaderInputs(CONTEXT_3D* context, uint32_t declCount, const VS_DECL_ENTRY* decl,
                                 const VS_DECL_RECORD* record, VS_COMPILE_STATE* state);
// Fills a compiled program's input and type maps from its own declaration.
void MapLegacyDeclInputs(HAL_CONTEXT* context, const VS_DECL_RECORD* record, int32_t handle);

// ---- the CPU program's output layout
// Offsets inside the output-format block.
inline constexpr uint32_t SWVP_FORMAT_ATTRIBUTE_OFFSETS = 8; // six 16-bit offsets
inline constexpr uint32_t SWVP_FORMAT_TEXCOORD_OFFSETS = 20; // eight 16-bit offsets
inline constexpr uint32_t SWVP_FORMAT_COMPONENTS = 40;       // eight component-count bytes
inline constexpr uint32_t SWVP_FORMAT_STRIDE = 48;
