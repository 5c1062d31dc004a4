// The vertex-program scanner's interface: token codes from 257 (single characters are their own codes, 0 is
// the end of the text), the token value, and the scanner entry that the grammar reads tokens through.
#pragma once

#include <cstdint>

#include "UserModeDX/asm/asm_program.h"

// The value of a token: INTEGER its value (saturated at 2^31 - 1), FLOAT its value, IDENTIFIER and COMPONENTS
// the token text in the program's text copy (its length in the vertex work record), a keyword its code.
union ASM_VP_TOKEN_VALUE {
    int32_t integer;
    float number;
    const char* text;
};

inline constexpr int32_t ASM_VP_TOKEN_END = 257;
inline constexpr int32_t ASM_VP_TOKEN_OPTION = 258;
inline constexpr int32_t ASM_VP_TOKEN_ARL = 259; // the 27 opcodes follow in order up to SWZ, 285
inline constexpr int32_t ASM_VP_TOKEN_SWZ = 285;
inline constexpr int32_t ASM_VP_TOKEN_ATTRIB = 286;
inline constexpr int32_t ASM_VP_TOKEN_IDENTIFIER = 343;
inline constexpr int32_t ASM_VP_TOKEN_INTEGER = 344;
inline constexpr int32_t ASM_VP_TOKEN_FLOAT = 345;
inline constexpr int32_t ASM_VP_TOKEN_COMPONENTS = 346;
inline constexpr int32_t ASM_VP_TOKEN_DOTDOT = 347;
// A token that does not fit the scanner buffer: the syntax error is stored, the parse ends.
inline constexpr int32_t ASM_VP_TOKEN_REFUSED = 256;
inline constexpr uint32_t ASM_VP_SCAN_BUFFER_BYTES = 16384;

// The next token of the program's text: its code, value and location.
int32_t AsmScanVertexToken(ASM_VP_TOKEN_VALUE* value, ASM_LOCATION* location, ASM_PROGRAM* program);
