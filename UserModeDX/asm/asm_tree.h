// The assembler's program tree: the symbol table's string hash table, the symbols, instructions, operands,
// relative addresses, parameter elements, state tokens and items, binding descriptors and parameter
// bindings, with their constructors and field selectors, and the letter parsers of masks and swizzles.
// Every node comes zero-filled from a pool of its program; constructors answer null when the pool cannot
// give one (a full fixed pool stores error code 16; a heap failure marks the parse out of memory).
#pragma once

#include <cstdint>

#include "UserModeDX/asm/asm_program.h"

// ---- hash table
struct ASM_HASH_SLOT {
    const char* key; // null empty, ASM_HASH_REMOVED removed
    void* value;
};

struct ASM_HASH_TABLE {
    ASM_HASH_SLOT* slots; // slotCount + 1 slots, the last always empty
    uint32_t exponent;    // b: 11 at creation
    uint32_t mask;        // 2^b - 1
    uint32_t threshold;   // grows when the entry count passes it: half the slots
    ASM_HASH_SLOT* endSlot;
    uint32_t slotCount;
    uint32_t findLookups;
    uint32_t insertLookups;
    uint32_t findProbes;
    uint32_t insertProbes;
    uint32_t entryCount;
    ASM_SYMBOL_TABLE* owner;
};

inline constexpr uint32_t ASM_HASH_INITIAL_EXPONENT = 11;
inline constexpr uint32_t ASM_HASH_PROBE_FIND = 0;
inline constexpr uint32_t ASM_HASH_PROBE_INSERT = 1;
extern const char kAsmHashNoRoom[]; // "no room"
extern const char kAsmHashExists[]; // "exists"

ASM_HASH_TABLE* AsmHashCreate(); // null when memory runs out
void AsmHashDestroy(ASM_HASH_TABLE* table);
uint32_t AsmHashValue(const ASM_HASH_TABLE* table, const char* key);
// The slot where the key is or would go; found tells which.
ASM_HASH_SLOT* AsmHashProbe(ASM_HASH_TABLE* table, const char* key, uint32_t mode, bool* found);
void* AsmHashFind(ASM_HASH_TABLE* table, const char* key);
const char* AsmHashPut(ASM_HASH_TABLE* table, const char* key, void* value); // "" or "no room"
const char* AsmHashAdd(ASM_HASH_TABLE* table, const char* key, void* value); // "", "no room" or "exists"
const char* AsmHashGrow(ASM_HASH_TABLE* table);                              // "" or "no room"
// Removes the key: its old value, or null when absent. The slot stays in use (marked removed) until the table
// next grows, so the entry count still counts it.
void* AsmHashRemove(ASM_HASH_TABLE* table, const char* key);
// Stores a new value under a present key: the old value, or null when the key is absent (nothing stored).
void* AsmHashReplace(ASM_HASH_TABLE* table, const char* key, void* value);
// The table's counters: when n > 0, out[0] = 6 (how many there are), then the first min(n - 1, 6) of slot
// count, find lookups, insert lookups, find probes, insert probes, entry count. Returns the words written.
inline constexpr uint32_t ASM_HASH_STAT_WORDS = 6;
uint32_t AsmHashStats(const ASM_HASH_TABLE* table, uint32_t* out, uint32_t n);
// Calls callback(owner, value) for every live entry, in slot order; 0.
using ASM_HASH_VISIT = void (*)(ASM_SYMBOL_TABLE* owner, void* value);
uint32_t AsmHashForEach(const ASM_HASH_TABLE* table, ASM_HASH_VISIT callback);

// ---- symbols
inline constexpr uint32_t ASM_KIND_OPTION = 1;
inline constexpr uint32_t ASM_KIND_ATTRIBUTE = 2;
inline constexpr uint32_t ASM_KIND_PARAMETER = 4;
inline constexpr uint32_t ASM_KIND_TEMPORARY = 8;
inline constexpr uint32_t ASM_KIND_OUTPUT = 16;
inline constexpr uint32_t ASM_KIND_ALIAS = 32;
inline constexpr uint32_t ASM_KIND_ADDRESS = 64;
inline constexpr uint32_t ASM_KIND_SAMPLER = 128;

inline constexpr uint32_t ASM_REGTYPE_TEXTURE = 3; // fragment programs: a texture coordinate

struct ASM_REG_INFO {
    uint32_t reg;
    uint32_t useCount;
};
static_assert(sizeof(ASM_REG_INFO) == 8);

struct ASM_BINDING_DESC;

struct ASM_NODE {
    char* name;
    uint32_t kind;
    uint32_t regNumber;
    uint32_t regType;
    uint32_t elementCount;
    ASM_PARAM_ELEMENT* elements;
    ASM_BINDING_DESC* bindingDesc;
    ASM_NODE* aliasTarget;
    ASM_REG_INFO* regInfo; // one entry per element (fragment programs)
    uint32_t attributeNumber;
    uint32_t flags; // bit 0: a temporary named after the colour output was written
    ASM_NODE* prev;
    ASM_NODE* next;
    uint32_t regInfoCount; // entries of regInfo: use counts are kept only inside it
};

struct ASM_SYMBOL_TABLE {
    ASM_PROGRAM* owner;
    ASM_HASH_TABLE* hash;
    ASM_NODE* first; // base of the symbol pool
    ASM_NODE* last;
    ASM_NODE* latest;
};

uint32_t AsmCreateSymbolTable(ASM_PROGRAM* program); // 1 made, 0 out of memory
ASM_NODE* AsmNewSymbolNode(ASM_PROGRAM* program, const char* name);
ASM_NODE* AsmAddSymbol(ASM_PROGRAM* program, const char* name); // null when the node or the put fails
ASM_NODE* AsmFindSymbol(ASM_PROGRAM* program, const char* name);
ASM_NODE* AsmFindOrAddSymbol(ASM_PROGRAM* program, const char* name);
// Selectors: 1 kind, 2 register type, 3 register number, 4 element list, 5 element count, 6 alias target,
// 7 binding descriptor; set 8 adds 1 to the use count of register-info entry value. Get answers -1 for
// other selectors; set returns the symbol.
intptr_t AsmGetNodeField(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t selector);
ASM_NODE* AsmSetNodeField(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t selector, intptr_t value);
ASM_REG_INFO* AsmNewRegInfo(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t count);

// ---- operands and instructions
struct ASM_SRC_OPERAND;

struct ASM_REL_ADDRESS {
    ASM_SRC_OPERAND* addressOperand; // null when the reference is not relative
    int32_t offset;
};

struct ASM_SRC_OPERAND {
    ASM_NODE* symbol;
    uint32_t elementIndex;
    uint32_t swizzle;  // byte 0 the selector of x ... byte 3 of w
    uint32_t modifier; // bit 0 negate
    uint32_t scalarSuffix;
    ASM_REL_ADDRESS* relAddress;
};

struct ASM_DST_OPERAND {
    ASM_NODE* symbol;
    uint32_t elementIndex;
    uint32_t writeMask; // bit 0 x to bit 3 w
};

struct ASM_INSTRUCTION {
    uint32_t type;
    uint32_t opcode;
    uint32_t flags;  // bits 0-3 the result modifier, 1 saturate
    uint8_t control; // ASM_CONTROL_PROJECTIVE, ASM_CONTROL_BIASED
    ASM_DST_OPERAND* dst;
    uint32_t srcCount;
    ASM_SRC_OPERAND* src[4];
    uint8_t textureUnit;
    uint8_t textureTarget;
    uint32_t samplerType;
    uint32_t coordMask;
    uint32_t internalMove;
    ASM_INSTRUCTION* prev;
    ASM_INSTRUCTION* next;
};

uint32_t AsmCreateInstructionList(ASM_PROGRAM* program); // 1 made, 0 out of memory
ASM_INSTRUCTION* AsmNewInstruction(ASM_PROGRAM* program, uint32_t opcode);
ASM_INSTRUCTION* AsmInsertInstructionBefore(ASM_PROGRAM* program, uint32_t type, uint32_t opcode,
                                            ASM_INSTRUCTION* instruction);
ASM_INSTRUCTION* AsmInsertInstructionAfter(ASM_PROGRAM* program, uint32_t type, uint32_t opcode,
                                           ASM_INSTRUCTION* instruction);
// Selectors 1 opcode, 2 flags, 3 control byte, 4 texture unit, 5 texture target, 8 source count, 9-12
// sources 0-3, 13 internal-move flag (set stores 1), 19 destination. Get answers 0 for others.
ASM_INSTRUCTION* AsmSetInstructionField(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction, uint32_t selector,
                                        intptr_t value);
intptr_t AsmGetInstructionField(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction, uint32_t selector);

ASM_SRC_OPERAND* AsmNewSrcOperand(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t index);
ASM_DST_OPERAND* AsmNewDstOperand(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t index);
ASM_REL_ADDRESS* AsmNewRelAddress(ASM_PROGRAM* program);
// Selectors 14 swizzle word, 15 modifier, 16 scalar-suffix word, 17 relative address, 18 (get) symbol.
ASM_SRC_OPERAND* AsmSetSrcField(ASM_PROGRAM* program, ASM_SRC_OPERAND* operand, uint32_t selector, intptr_t value);
intptr_t AsmGetSrcField(ASM_PROGRAM* program, ASM_SRC_OPERAND* operand, uint32_t selector);
ASM_DST_OPERAND* AsmSetDstMask(ASM_PROGRAM* program, ASM_DST_OPERAND* operand, uint32_t selector, uint32_t mask);
// Selectors 6 address operand, 7 offset.
ASM_REL_ADDRESS* AsmSetRelAddressField(ASM_PROGRAM* program, ASM_REL_ADDRESS* address, uint32_t selector,
                                       intptr_t value);
intptr_t AsmGetRelAddressField(ASM_PROGRAM* program, ASM_REL_ADDRESS* address, uint32_t selector);
inline constexpr uint32_t ASM_SELECT_SWIZZLE = 14;
inline constexpr uint32_t ASM_SELECT_MODIFIER = 15;
inline constexpr uint32_t ASM_SELECT_SCALAR = 16;
inline constexpr uint32_t ASM_SELECT_REL_ADDRESS = 17;
inline constexpr uint32_t ASM_SELECT_SYMBOL = 18;
inline constexpr uint32_t ASM_SELECT_WRITE_MASK = 20;

// ---- parameter elements and state tokens
struct ASM_STATE_TOKEN {
    uint32_t code;
    uint32_t item; // byte 0 kind (1 single index, 2 range), 1 single index, 2 first, 3 last
    ASM_STATE_TOKEN* next;
};
inline constexpr uint32_t ASM_ITEM_SINGLE = 1;
inline constexpr uint32_t ASM_ITEM_RANGE = 2;
constexpr uint32_t AsmItemKind(uint32_t item) {
    return item & 0xFF;
}
constexpr uint32_t AsmItemByte(uint32_t item, uint32_t n) {
    return item >> (8 * n) & 0xFF;
}

union ASM_ELEMENT_VALUE {
    float xyzw[4];
    ASM_STATE_TOKEN* stateChain; // when the state flag is set
};

struct ASM_PARAM_ELEMENT {
    uint32_t reg;            // selector 5
    uint32_t regCount;       // selector 6
    uint32_t state;          // selector 4: the value holds a state chain
    ASM_ELEMENT_VALUE value; // selectors 0-3
    ASM_NODE* owner;         // selector 7
    ASM_PARAM_ELEMENT* next;
};

// The longest expansion: item bytes hold 0-255.
inline constexpr uint32_t ASM_MAX_RANGE_ELEMENTS = 256;

ASM_PARAM_ELEMENT* AsmNewParamElement(ASM_PROGRAM* program);
ASM_PARAM_ELEMENT* AsmNewParamElementLinked(ASM_PROGRAM* program, ASM_PARAM_ELEMENT* next);
// Selectors 0-3 take a float's bit pattern in the low 32 bits, 4 state flag, 5 register, 6 register count,
// 7 owner symbol.
ASM_PARAM_ELEMENT* AsmSetElementField(ASM_PROGRAM* program, ASM_PARAM_ELEMENT* element, uint32_t selector,
                                      intptr_t value);
ASM_STATE_TOKEN* AsmNewStateToken(ASM_PROGRAM* program, uint32_t code);
ASM_STATE_TOKEN* AsmNewStateTokenLinked(ASM_PROGRAM* program, uint32_t code, ASM_STATE_TOKEN* next);
// Selector 1 the code, 2 copies the item word value points to.
ASM_STATE_TOKEN* AsmSetStateTokenField(ASM_PROGRAM* program, ASM_STATE_TOKEN* token, uint32_t selector, intptr_t value);
// 1 done, 0 when an element or token cannot be had.
uint32_t AsmExpandRangedElement(ASM_PROGRAM* program, ASM_PARAM_ELEMENT* element, ASM_STATE_TOKEN* chain);
uint32_t AsmAttachElements(ASM_PROGRAM* program, ASM_NODE* symbol, ASM_PARAM_ELEMENT* first);
ASM_NODE* AsmCreateOutputSymbol(ASM_PROGRAM* program, ASM_STATE_TOKEN* chain);
ASM_NODE* AsmGetOutputSymbol(ASM_PROGRAM* program);
void AsmSetOutputSymbol(ASM_PROGRAM* program, ASM_NODE* symbol);
uint32_t AsmIsOutputOperand(ASM_PROGRAM* program, const ASM_DST_OPERAND* operand);
uint32_t AsmIsPartialOutputWrite(ASM_PROGRAM* program, const ASM_DST_OPERAND* operand, uint32_t mask);
uint32_t AsmIsResultColorTokens(ASM_PROGRAM* program, const ASM_STATE_TOKEN* chain);
uint32_t AsmIsResultDepthTokens(ASM_PROGRAM* program, const ASM_STATE_TOKEN* chain);

// ---- parameter bindings
struct ASM_PARAM_BINDING {
    uint16_t regIndex;
    uint16_t regCount;
    uint32_t code;    // five token codes in bits 0-3, 4-11, 12-19, 20-27, 28-31
    uint32_t item[4]; // laid out like a state token's item value
};
static_assert(sizeof(ASM_PARAM_BINDING) == 24);
inline constexpr uint32_t ASM_BINDING_MAX_TOKENS = 5;

// selector | code << 16: 1-5 the code fields (2-5 also item values 1-4), 6 item value code + 1, 7 register.
ASM_PARAM_BINDING* AsmSetBindingField(ASM_PROGRAM* program, ASM_PARAM_BINDING* binding, uint32_t request,
                                      uint32_t value);
uint32_t AsmTokensToBinding(ASM_PROGRAM* program, const ASM_STATE_TOKEN* chain, ASM_PARAM_BINDING* binding);
uint32_t* AsmSetBindingItem(ASM_PROGRAM* program, uint32_t* word, uint32_t selector, uint32_t value);
ASM_PARAM_BINDING* AsmNewBinding(ASM_PROGRAM* program);

// ---- letter parsers: 1 valid, 0 invalid
uint32_t AsmParseWriteMask(const char* letters, uint32_t* out);
uint32_t AsmParseSwizzle(const char* letters, uint32_t* out);
uint32_t AsmParseScalarSuffix(const char* letters, uint32_t* out);

// ---- vertex work record, state items and binding descriptors
struct ASM_STATE_ITEM {
    uint32_t codeWord; // 0 for a literal
    union {
        struct {
            uint16_t singleSlot; // which item value receives the single index, 0 none
            uint16_t rowSlot;    // which item value receives the row or row range, 0 none
            uint32_t singleIndex;
            uint32_t firstRow;
            uint32_t lastRow;
        } ref;
        float literal[4];
    };
    ASM_STATE_ITEM* next;
};

struct ASM_BINDING_DESC {
    uint32_t kind;   // ASM_KIND_*
    uint32_t number; // attribute, output or temporary number; for a parameter its first state item
    uint32_t flags;  // bit 31 array, bit 30 all used, bits 0-29 item count
    uint32_t* useArray;
};
inline constexpr uint32_t ASM_DESC_ARRAY = 0x80000000u;
inline constexpr uint32_t ASM_DESC_ALL_USED = 0x40000000u;
inline constexpr uint32_t ASM_DESC_COUNT_MASK = 0x3FFFFFFFu;
inline constexpr uint32_t ASM_DESC_NAME_BYTES = 34;

void AsmResetVpWork(ASM_PROGRAM* program);
ASM_STATE_ITEM* AsmAppendStateItem(ASM_PROGRAM* program);
uint32_t AsmStateItemIndex(ASM_PROGRAM* program, const ASM_STATE_ITEM* item);
ASM_STATE_ITEM* AsmStateItemAt(ASM_PROGRAM* program, uint32_t n);
ASM_BINDING_DESC* AsmNewBindingDesc(ASM_PROGRAM* program, uint32_t kind, uint32_t number, uint32_t flags);
uint32_t* AsmEnsureUseArray(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor); // the array, or null
uint32_t AsmBindingDescRegisterCount(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor);
// Zeroes 34 bytes of buffer and writes eight hexadecimal digits and a kind letter.
char* AsmBindingDescName(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor, char* buffer);
char* AsmCopyTokenText(ASM_PROGRAM* program, const char* text);
int32_t AsmGetUseEntry(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor, uint32_t i);
uint32_t AsmIsAllUsed(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor);
// Readers and writers of a binding descriptor and the vertex work record that the vertex grammar does without
// (it works on the fields in line).
uint32_t AsmIsArrayBinding(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor); // the array bit, 0 or 1
// 0 without a use array, 1 when all elements are used, else use word i (0 for i past the array).
uint32_t AsmIsElementUsed(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor, uint32_t i);
ASM_BINDING_DESC* AsmNewBindingDescBlank(ASM_PROGRAM* program); // all fields zero; null when the pool refuses
ASM_VP_WORK* AsmGetVpWork(ASM_PROGRAM* program);
uint32_t AsmGetBindingDescKind(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor);
uint32_t AsmGetBindingDescNumber(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor);
uint32_t AsmGetBindingDescItemCount(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor);
// Stores value in use word i; does nothing without a use array or for i past it.
void AsmSetUseEntry(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor, uint32_t i, uint32_t value);
ASM_STATE_ITEM* AsmGetLastStateItem(ASM_PROGRAM* program); // null while the list is empty
// Adds b's item count to a's; a's array and all-used bits stay as they are.
void AsmAddItemCount(ASM_PROGRAM* program, ASM_BINDING_DESC* a, const ASM_BINDING_DESC* b);
void AsmMarkArrayBinding(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor); // sets bit 31
void AsmMarkAllUsed(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor);      // sets bit 30
