// The program-text assembler's program object: the caller's request, the pools every node is taken from,
// the instruction list, the parse state, the program information, the declaration and texture-unit words,
// the error table, and the entry points that turn vertex-program and fragment-program text into a shader.
#pragma once

#include <cstddef>
#include <cstdint>

struct HAL_CONTEXT;
struct ASM_PROGRAM;
struct ASM_SYMBOL_TABLE;
struct ASM_NODE;
struct ASM_INSTRUCTION;
struct ASM_PARAM_BINDING;
struct ASM_PARAM_ELEMENT;
struct ASM_STATE_ITEM;

// ---- program types: the high words of the vs and ps version tokens
inline constexpr uint32_t ASM_PROGRAM_VERTEX = 0xFFFE;
inline constexpr uint32_t ASM_PROGRAM_FRAGMENT = 0xFFFF;

// ---- results of the entries
inline constexpr uint32_t ASM_RESULT_OK = 0;
inline constexpr uint32_t ASM_RESULT_FAILED = 1;         // cannot be created, or the text does not assemble
inline constexpr uint32_t ASM_RESULT_NO_MEMORY = 3;      // also a handle whose table size cannot be represented
inline constexpr uint32_t ASM_RESULT_UNKNOWN_TARGET = 4; // a texture instruction with an unknown target

// ---- error codes: indices into the error table
inline constexpr int32_t ASM_ERROR_NONE = -1;
inline constexpr int32_t ASM_ERROR_SYNTAX = 0;
inline constexpr int32_t ASM_ERROR_TOO_MANY_CONSTANTS = 14;
inline constexpr int32_t ASM_ERROR_TOO_MANY_TEMPORARIES = 15;
inline constexpr int32_t ASM_ERROR_FIXED_POOL_FULL = 16;
inline constexpr int32_t ASM_ERROR_TOO_MANY_ADDRESS_REGISTERS = 19;
inline constexpr uint32_t ASM_ERROR_TABLE_SIZE = 21;
inline constexpr int32_t ASM_ERROR_LAST_POSITIONED = 12; // codes 1 to 12 carry line and column
extern const char* const kAsmErrorTexts[ASM_ERROR_TABLE_SIZE];

// ---- limits checked after register assignment
inline constexpr uint32_t ASM_MAX_CONSTANT_REGISTERS = 320;
inline constexpr uint32_t ASM_MAX_TEMPORARIES = 16;
// The program-temporaries limit: how many temporaries a program may declare (the shader-model-3 register
// file). Declared temporaries that no instruction uses take no register, so only those in use are held to
// ASM_MAX_TEMPORARIES.
inline constexpr uint32_t ASM_MAX_DECLARED_TEMPORARIES = 32;
inline constexpr uint32_t ASM_MAX_ADDRESS_REGISTERS = 1;

// ---- the caller's arrays: the assembler writes at most these counts
inline constexpr uint32_t ASM_MAX_BINDINGS = 1024;
inline constexpr uint32_t ASM_MAX_DECL_WORDS = 16;
inline constexpr uint32_t ASM_TEXTURE_UNIT_WORDS = 16;

// The caller's record. The three arrays are written up to ASM_MAX_BINDINGS bindings, ASM_MAX_DECL_WORDS
// declaration words and exactly ASM_TEXTURE_UNIT_WORDS texture-unit words; a null array is skipped.
struct ASM_PROGRAM_REQUEST {
    int32_t handle;                // the shader handle; negative handles are valid
    const uint8_t* text;           // need not be NUL-terminated
    uint32_t textLength;           // bytes of text
    char* errorBuffer;             // receives exactly errorBufferSize bytes of the error text; null: nothing
    int32_t errorCode;             // out: index into the error table, -1 when there is no error
    uint32_t errorBufferSize;      // bytes copied into the error buffer
    ASM_PARAM_BINDING* bindings;   // out
    uint32_t* declWords;           // out
    uint32_t* textureUnitWords;    // out, fragment programs only
    uint32_t bindingCount;         // out
    uint32_t declWordCount;        // out
    uint32_t textureUnitWordCount; // out, fragment only: always 16
    uint32_t texCoordMask;         // out, fragment only: bit n when the program binds texture coordinate n
};
static_assert(sizeof(void*) != 4 || sizeof(ASM_PROGRAM_REQUEST) == 52);

// ---- pools
inline constexpr uint32_t ASM_POOL_STRING = 0; // bytes, run; a request for n takes n + 1
inline constexpr uint32_t ASM_POOL_STATE_TOKEN = 1;
inline constexpr uint32_t ASM_POOL_PARAM_ELEMENT = 2;
inline constexpr uint32_t ASM_POOL_NODE = 3;
inline constexpr uint32_t ASM_POOL_SRC_OPERAND = 4;
inline constexpr uint32_t ASM_POOL_DST_OPERAND = 5;
inline constexpr uint32_t ASM_POOL_INSTRUCTION = 6;
inline constexpr uint32_t ASM_POOL_BINDING = 7;  // fixed, 1024
inline constexpr uint32_t ASM_POOL_CONSTANT = 8; // fixed, 1024 pointers
inline constexpr uint32_t ASM_POOL_STATE_ITEM = 9;
inline constexpr uint32_t ASM_POOL_BINDING_DESC = 10;
inline constexpr uint32_t ASM_POOL_REL_ADDRESS = 11;
inline constexpr uint32_t ASM_POOL_USE_ARRAY = 12;    // words, run
inline constexpr uint32_t ASM_POOL_DECL_WORD = 13;    // fixed, 16 words
inline constexpr uint32_t ASM_POOL_REG_INFO = 14;     // run
inline constexpr uint32_t ASM_POOL_TOKEN = 15;        // words, contiguous
inline constexpr uint32_t ASM_POOL_TEXTURE_LIST = 16; // pointers, contiguous
inline constexpr uint32_t ASM_POOL_TEXTURE_UNIT = 17; // fixed, 16 words
inline constexpr uint32_t ASM_POOL_COUNT = 18;

inline constexpr uint32_t ASM_POOL_GROWABLE = 0;
inline constexpr uint32_t ASM_POOL_FIXED = 1;      // never gets a second block
inline constexpr uint32_t ASM_POOL_RUN = 2;        // one allocation takes n units
inline constexpr uint32_t ASM_POOL_CONTIGUOUS = 4; // a new block starts with a copy of the whole older one

struct ASM_POOL_KIND {
    uint32_t unitSize;        // bytes
    uint32_t initialExponent; // the first block holds 2^e units
    uint32_t behaviour;       // ASM_POOL_* bits
};
extern const ASM_POOL_KIND kAsmPoolKinds[ASM_POOL_COUNT];

// A request of AsmPoolAlloc: the pool in the low 16 bits, the unit count of a run in the high 16 bits.
constexpr uint32_t AsmPoolRequest(uint32_t pool, uint32_t units = 0) {
    return pool | units << 16;
}

// One block of a pool: 2^exponent usable units (2^exponent + 1 reserved), zero-filled when made.
struct ASM_POOL_BLOCK {
    uint8_t* base;
    uint8_t* end;    // base + 2^exponent units
    uint8_t* cursor; // the element handed out last; null before the first
    uint32_t exponent;
    uint32_t bytesUsed; // run pools
    ASM_POOL_BLOCK* older;
};
static_assert(sizeof(void*) != 4 || sizeof(ASM_POOL_BLOCK) == 24);

using ASM_BLOCK_ALLOC = void* (*)(uint32_t bytes);
using ASM_BLOCK_FREE = void (*)(void* block);

struct ASM_POOL_SET {
    ASM_PROGRAM* owner;
    ASM_POOL_BLOCK* heads[ASM_POOL_COUNT]; // the newest block of each pool, older ones behind it
    ASM_BLOCK_ALLOC blockAlloc;            // AsmPoolHeapAlloc
    ASM_BLOCK_FREE blockFree;              // AsmPoolHeapFree
};

// The block callbacks of the pool set: tagged private-heap blocks.
void* AsmPoolHeapAlloc(uint32_t bytes);
void AsmPoolHeapFree(void* block);

// ---- instruction list
struct ASM_INSTRUCTION_LIST {
    ASM_PROGRAM* owner;
    ASM_INSTRUCTION* first; // base of the instruction pool
    ASM_INSTRUCTION* last;
    ASM_INSTRUCTION* latest;
    ASM_INSTRUCTION** textureList; // instructions that read textures (base of pool 16)
    uint32_t textureCount;
    uint32_t* tokens; // set by the token emission (base of pool 15)
    uint32_t tokenCount;
};

// ---- parse state
// A token location: the two reserved fields stay 0. Errors are reported at the last line and last column.
struct ASM_LOCATION {
    int32_t reserved0;
    int32_t first_line;
    int32_t first_column;
    int32_t last_line;
    int32_t last_column;
    int32_t reserved1;
};
static_assert(sizeof(ASM_LOCATION) == 24);

// A scanner's state for one parse: it reads the parse state's text copy in place.
struct ASM_SCAN_STATE {
    const uint8_t* cursor;     // the next byte to read
    const uint8_t* limit;      // one past the last byte of the text copy
    const uint8_t* marker;     // back-up position of the longest match
    const uint8_t* ctxMarker;  // start of a trailing context
    const uint8_t* tokenStart; // the current token's text
    uint32_t tokenLength;
    uint32_t condition; // start condition
    int32_t line;       // from 0
    int32_t column;     // from 0
};

using ASM_PARSER_ENTRY = int32_t (*)(ASM_PROGRAM* program);
using ASM_SCANNER_RESTART = void (*)(ASM_PROGRAM* program);

struct ASM_VP_WORK;

inline constexpr uint32_t ASM_TOKEN_TEXT_BYTES = 257; // at most 256 bytes of a token and the zero
inline constexpr uint32_t ASM_TOKEN_TEXT_MAX = 256;

struct ASM_PARSE_STATE {
    ASM_PROGRAM* owner;
    ASM_PARSER_ENTRY parser;
    ASM_SCANNER_RESTART scannerRestart;
    uint8_t* text;       // the program's own copy
    uint32_t textLength; // the caller's length + 3
    uint32_t readPosition;
    int32_t errorCode; // -1 at creation
    char* tokenText;   // 257 bytes from the string pool
    int32_t errorLine;
    int32_t errorColumn;
    ASM_VP_WORK* vpWork;
    // Per parse rather than per process, so that two assemblies may run at once:
    ASM_SCAN_STATE scan;
    uint32_t outOfMemory; // an allocation of the parse failed: the parse ends, the entry answers 3
};

inline constexpr uint32_t ASM_ATTRIBUTE_TABLE_WORDS = 143;

struct ASM_VP_WORK {
    uint32_t declMode;
    int32_t nextInternalTemp; // reset to 1
    uint32_t addressCount;
    ASM_STATE_ITEM* firstItem; // reset to the base of the state-item pool
    ASM_STATE_ITEM* lastItem;
    uint32_t attributeBinding[ASM_ATTRIBUTE_TABLE_WORDS]; // 0 free, 1 conventional name, 2 generic
    uint32_t tokenLength;
    uint32_t negativeOffsetCount; // reset per instruction
    int32_t cachedTemp[3];        // reset to -1
    uint32_t optionsSeen;         // the options already given (ASM_VP_OPTION_*), reset to 0
};
inline constexpr uint32_t ASM_VP_OPTION_POSITION_INVARIANT = 1;
static_assert(sizeof(void*) != 4 || sizeof(ASM_VP_WORK) == 616);

// ---- program information
struct ASM_PROGRAM_INFO {
    ASM_PROGRAM* owner;
    ASM_PARAM_BINDING* firstBinding; // base of pool 7
    ASM_PARAM_BINDING* lastBinding;  // null while there is none
    uint32_t constantCounter;        // the next constant register number
    ASM_PARAM_ELEMENT** constants;   // base of pool 8: literal constants that become DEF instructions
    uint32_t constantCount;
    uint32_t* firstDeclWord;        // base of pool 13
    uint32_t* lastDeclWord;         // null while there is none
    uint32_t* firstTextureUnitWord; // base of pool 17, fragment only
    uint32_t* lastTextureUnitWord;
    uint32_t temporaryCount;
    uint32_t addressCount;
    uint32_t negativeOffset;
    uint32_t extendedSwizzle;
    uint32_t colorWrittenPartially;
    uint32_t colorWritten;
    ASM_NODE* outputSymbol; // "OUTPUT", fragment
    uint32_t texCoordMask;
};
static_assert(sizeof(void*) != 4 || sizeof(ASM_PROGRAM_INFO) == 72);

// ---- the program object: lives for one entry call
struct ASM_PROGRAM {
    uint32_t type;          // ASM_PROGRAM_VERTEX or ASM_PROGRAM_FRAGMENT
    uint32_t backColorFlag; // the vertex program writes a back-face colour
    ASM_SYMBOL_TABLE* symbols;
    ASM_INSTRUCTION_LIST* instructions;
    ASM_POOL_SET* pools;
    ASM_PARSE_STATE* parse;
    ASM_PROGRAM_INFO* info;
};
static_assert(sizeof(void*) != 4 || sizeof(ASM_PROGRAM) == 28);

// ---- declaration and texture-unit words
// Declaration word: usage code in bits 0-3, usage index in bits 16-19.
constexpr uint32_t AsmDeclWord(uint32_t usage, uint32_t index) {
    return (usage & 0xF) | (index & 0xF) << 16;
}
inline constexpr uint32_t ASM_VERTEX_ATTRIBUTES = 16;
inline constexpr uint32_t ASM_FRAGMENT_ATTRIBUTES = 12;
extern const uint32_t kAsmVertexDeclWords[ASM_VERTEX_ATTRIBUTES];
extern const uint32_t kAsmFragmentDeclWords[ASM_FRAGMENT_ATTRIBUTES];

// Texture targets and texture-unit word: target in byte 0, unit in byte 1, sampler register in byte 2.
inline constexpr uint32_t ASM_TARGET_1D = 1;
inline constexpr uint32_t ASM_TARGET_2D = 2;
inline constexpr uint32_t ASM_TARGET_3D = 3;
inline constexpr uint32_t ASM_TARGET_CUBE = 4;
inline constexpr uint32_t ASM_TARGET_RECT = 5;
constexpr uint32_t AsmTextureUnitWord(uint32_t target, uint32_t unit) {
    return (target & 0xFF) | (unit & 0xFF) << 8 | (unit & 0xFF) << 16;
}
inline constexpr uint32_t ASM_OPCODE_TEXTURE = 66; // TEX, TXP and TXB
inline constexpr uint32_t ASM_OPCODE_SWZ = 0x68;
inline constexpr uint8_t ASM_CONTROL_PROJECTIVE = 1; // TXP
inline constexpr uint8_t ASM_CONTROL_BIASED = 2;     // TXB

// The token/tree switch, one process-wide word: nonzero (as it starts, and nothing in the drivers changes it)
// sends the program as tokens to the ordinary create operations; zero hands the program tree to the shader
// compiler (slots 29 and 30).
extern uint32_t AsmTokenPath;

// ---- entry points and release operations
uint32_t AssembleVertexProgramText(HAL_CONTEXT* hal, ASM_PROGRAM_REQUEST* request);
uint32_t AssembleFragmentProgramText(HAL_CONTEXT* hal, ASM_PROGRAM_REQUEST* request);
// The record's first word is the handle. 1 for a handle outside the table or an entry without a shader.
uint32_t ReleaseAsmVertexProgram(HAL_CONTEXT* hal, void* handleRecord);
uint32_t ReleaseAsmFragmentProgram(HAL_CONTEXT* hal, void* handleRecord);

// ---- program object
ASM_PROGRAM* AsmCreateProgram(uint32_t type, const ASM_PROGRAM_REQUEST* request); // null on failure
void AsmDestroyProgram(ASM_PROGRAM* program);
// Parts of the program released one at a time: each frees its record (cleared first) and clears the program's
// pointer to it; the parse state takes its vertex work record with it. A missing record is ignored.
void AsmDestroySymbolTable(ASM_PROGRAM* program); // the hash table too
void AsmDestroyInstructionList(ASM_PROGRAM* program);
void AsmDestroyParseState(ASM_PROGRAM* program);
void AsmDestroyProgramInfo(ASM_PROGRAM* program);
// Frees every block of one pool and clears its head; an index outside the pool table is ignored.
void AsmPoolFreeOne(ASM_PROGRAM* program, uint32_t pool);
uint32_t AsmBindParser(ASM_PROGRAM* program); // 1 bound, 0 out of memory
// 0 accepted, 1 not accepted (error code stored), 3 out of memory during the parse (error code -1).
uint32_t AsmParseProgram(ASM_PROGRAM* program);
// The scanners' input: copies min(count, text length - read position) bytes; returns how many.
uint32_t AsmReadText(ASM_PROGRAM* program, uint8_t* destination, uint32_t count);
// 0 may be emitted, 1 failure, 4 unknown texture target.
uint32_t AsmCheckLimits(ASM_PROGRAM* program);
uint32_t AsmReportError(ASM_PROGRAM* program, ASM_PROGRAM_REQUEST* request); // always 0
// Always 1; writes out for selectors 1-7.
uint32_t AsmGetProgramCount(ASM_PROGRAM* program, uint32_t selector, uintptr_t* out);
uint32_t* AsmNewDeclWord(ASM_PROGRAM* program, uint32_t attribute); // null when the pool is full
void* AsmPoolAlloc(ASM_PROGRAM* program, uint32_t request);
void* AsmPoolBlockField(ASM_PROGRAM* program, uint32_t selector, uint32_t pool);
void* AsmPoolBase(ASM_PROGRAM* program, uint32_t pool); // the newest block's base (selector 1)
// Takes a run of units units from a run pool (32-bit count, for runs longer than a request carries).
void* AsmPoolAllocRun(ASM_PROGRAM* program, uint32_t pool, uint32_t units);

// ---- what later work provides: the grammars, scanners, register assignment and token emission
int32_t AsmParseVertexGrammar(ASM_PROGRAM* program);   // 0, 1 syntax, 2 stack exhausted, -1 semantic
int32_t AsmParseFragmentGrammar(ASM_PROGRAM* program); // likewise
void AsmRestartVertexScanner(ASM_PROGRAM* program);
void AsmRestartFragmentScanner(ASM_PROGRAM* program);
uint32_t AsmResolveVertexSymbols(ASM_PROGRAM* program);   // 1 success, 0 failure
uint32_t AsmResolveFragmentSymbols(ASM_PROGRAM* program); // 1 success, 0 failure
// The assignment of the program's type (fragment or vertex): 1 success, 0 failure.
uint32_t AsmResolveSymbols(ASM_PROGRAM* program);
uint32_t AsmEmitD3DTokens(ASM_PROGRAM* program, uint32_t** tokens,
                          uint32_t* byteSize); // result unused: no tokens means failure
