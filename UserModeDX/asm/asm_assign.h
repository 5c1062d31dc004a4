// Register and constant assignment: after the parse every symbol gets its register type and number,
// parameters become parameter bindings or literal constants (equal ones merged), temporaries, inputs and
// address registers are numbered, and a vertex instruction that would read two different constant or input
// registers reads one of them through an internal temporary. The vertex grammar also rewrites relative
// addressing with a negative offset here while it parses.
#pragma once

#include <cstdint>

#include "UserModeDX/asm/asm_program.h"
#include "UserModeDX/asm/asm_tree.h"

// One entry of the vertex constant table: a state or literal item, the row it contributes, its register,
// and its array base (the register counter for a parameter whose elements are all used, -1 for a sparse
// entry).
struct ASM_CONST_SLOT {
    ASM_STATE_ITEM* item;
    uint32_t row;
    uint32_t reg;
    int32_t arrayBase;
};
static_assert(sizeof(void*) != 4 || sizeof(ASM_CONST_SLOT) == 16);

inline constexpr uint32_t ASM_CONST_TABLE_GROWTH = 32;

// Vertex register types.
inline constexpr uint32_t ASM_VREG_TEMP = 0;
inline constexpr uint32_t ASM_VREG_INPUT = 1;
inline constexpr uint32_t ASM_VREG_CONST = 2;
inline constexpr uint32_t ASM_VREG_ADDR = 3;
inline constexpr uint32_t ASM_VREG_RASTOUT = 4;
inline constexpr uint32_t ASM_VREG_ATTROUT = 5;
inline constexpr uint32_t ASM_VREG_TEXCRDOUT = 6;
inline constexpr uint32_t ASM_VREG_UNKNOWN = 0x7FFFFFFF;
// Fragment register types.
inline constexpr uint32_t ASM_FREG_COLOROUT = 8;
inline constexpr uint32_t ASM_FREG_DEPTHOUT = 9;
inline constexpr uint32_t ASM_FREG_SAMPLER = 10;
inline constexpr uint32_t ASM_FREG_MISCTYPE = 17;

// ---- fragment programs
uint32_t AsmPoolFragmentParam(ASM_PROGRAM* program, ASM_NODE* symbol); // 1, or 0 for a chain of over 5 tokens

// ---- vertex programs
uint32_t AsmBuildConstTable(ASM_PROGRAM* program, ASM_CONST_SLOT** table, uint32_t* count, uint32_t* preassigned,
                            int32_t** attributes); // 1, or 0 when memory runs out
// The number of constant registers, or -1 when the order array cannot be had.
int32_t AsmAssignConstRegisters(ASM_PROGRAM* program, ASM_CONST_SLOT* table, uint32_t count, uint32_t preassigned);
uint32_t AsmAssignInputRegisters(ASM_PROGRAM* program, int32_t* attributes);
int32_t AsmAssignSymbolRegister(ASM_PROGRAM* program, ASM_NODE* symbol, ASM_CONST_SLOT* table, int32_t* attributes);
uint32_t AsmVertexRegisterType(ASM_PROGRAM* program, ASM_NODE* symbol);
uint32_t AsmSameRegister(ASM_PROGRAM* program, const ASM_SRC_OPERAND* a, const ASM_BINDING_DESC* da,
                         const ASM_SRC_OPERAND* b, const ASM_BINDING_DESC* db);
uint32_t AsmSplitSourceConflicts(ASM_PROGRAM* program); // 1, or 0 when a move cannot be made
// 1, or 0 when a node cannot be had. cache holds the temporary the moves write (null: a new one is made).
uint32_t AsmMoveSourceToTemp(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction, uint32_t i, ASM_NODE** cache);
// The operand to use in place of one whose relative offset is negative (the operand itself otherwise), or
// null when no internal temporary is left or memory runs out.
ASM_SRC_OPERAND* AsmResolveNegativeOffset(ASM_PROGRAM* program, ASM_SRC_OPERAND* operand);

int32_t AsmCompareConstSlots(const ASM_CONST_SLOT* table, uint32_t a, uint32_t b);
int32_t AsmCompareWords(const uint32_t* a, const uint32_t* b, uint32_t n);
int32_t AsmCompareFloats(const float* a, const float* b, uint32_t n);
void AsmSortConstSlots(const ASM_CONST_SLOT* table, uint32_t* order, uint32_t count, uint32_t first);
// The table grown by ASM_CONST_TABLE_GROWTH entries, or null (the old one then stays valid).
ASM_CONST_SLOT* AsmGrowConstTable(ASM_CONST_SLOT* table, uint32_t* capacity);
