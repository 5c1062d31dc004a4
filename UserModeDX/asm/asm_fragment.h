// The fragment-program front end: the value its scanner hands the grammar with every token, the scanner
// itself, the token codes it returns, and the two built-in trigonometric constants of SIN, COS and SCS.
#pragma once

#include <cstdint>

#include "UserModeDX/asm/asm_program.h"
#include "UserModeDX/asm/asm_tree.h"

// A token's or grammar symbol's value: an integer, a float or a node of the program tree (4 bytes on the
// 32-bit target). IDENTIFIER and COMPONENTS carry their text, zero-terminated, in the program's string pool.
union ASM_FP_VALUE {
    int32_t integer;
    float number;
    char* text;
    ASM_NODE* symbol;
    ASM_PARAM_ELEMENT* element;
    ASM_STATE_TOKEN* chain;
    ASM_SRC_OPERAND* src;
    ASM_DST_OPERAND* dst;
    ASM_INSTRUCTION* instruction;
};
static_assert(sizeof(void*) != 4 || sizeof(ASM_FP_VALUE) == 4);

// Token codes of the scanner: single characters are their own codes, keywords run from 257.
inline constexpr int32_t ASM_FP_TOKEN_END_OF_TEXT = 0;
inline constexpr int32_t ASM_FP_TOKEN_DOT = '.';
inline constexpr int32_t ASM_FP_TOKEN_OPTION = 257;
inline constexpr int32_t ASM_FP_TOKEN_FIRST_OPCODE = 307; // "ABS"
inline constexpr int32_t ASM_FP_TOKEN_TARGET_1D = 372;
inline constexpr int32_t ASM_FP_TOKEN_COMPONENTS = 377;
inline constexpr int32_t ASM_FP_TOKEN_IDENTIFIER = 378;
inline constexpr int32_t ASM_FP_TOKEN_INTEGER = 379;
inline constexpr int32_t ASM_FP_TOKEN_FLOAT = 380;
inline constexpr int32_t ASM_FP_TOKEN_DOTDOT = 381;
// A token longer than the scanner buffer: the scanner has stored error code 0, and the parse ends.
inline constexpr int32_t ASM_FP_TOKEN_TOO_LONG = 256;
inline constexpr uint32_t ASM_FP_SCAN_BUFFER_BYTES = 16384;

// The next token of the program's text (0 at its end); updates the location record (line and column from
// 0; a line feed starts a new line at column 0, a carriage return sets the column to 0).
int32_t AsmScanFragmentToken(ASM_FP_VALUE* value, ASM_LOCATION* location, ASM_PROGRAM* program);

// The constants that the sine and cosine series of SIN, COS and SCS read.
extern const float kAsmSinCosConstant1[4];
extern const float kAsmSinCosConstant2[4];
