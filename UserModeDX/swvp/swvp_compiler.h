// The software vertex compiler's front half: the compiler object and its token preparation, the
// intermediate form (node list of blocks and control flow, expression DAG per block), the front end that
// translates a block into its DAG, and the DAG passes. Code generation (every node's Emit and the code
// generators) is a separate module.
//
// Locations are 32-bit numbers: a context byte offset below 65,537, else the 32-bit address of a slot of the
// splatted float constant file or of a shared constant vector. They are meaningful only in the 32-bit build,
// where generated code runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/swvp/swvp_internal.h"

struct SWVP_CODE_BUFFER;
struct SWVP_COMPILER;
struct SWVP_IR_BUILDER;
struct SWVP_FRONTEND;
struct SWVP_NODE;
struct SWVP_BLOCK_NODE;

// ---- refusal and allocation
// A malformed stream or an exceeded fixed limit: thrown by any step, answered with 4 by the compile step.
struct SWVP_REFUSAL {
    const char* Reason;
};
[[noreturn]] void SwvpRefuse(const char* reason);
// DrvAlloc that throws std::bad_alloc instead of answering null.
void* SwvpAllocChecked(uint32_t size);
// The reason of the last refusal (tests and diagnostics).
const char* SwvpLastRefusal();

inline uint32_t SwvpLocationOf(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// ---- lists: singly linked cells {item, next}; items are added at the head
inline constexpr uint32_t SWVP_NO_CURSOR = 0x7FFFFFFF;
template <typename T> struct SWVP_LIST {
    struct CELL {
        T Item;
        CELL* Next;
    };
    CELL* Head = nullptr;
    uint32_t Count = 0;
    CELL* CursorCell = nullptr;
    uint32_t CursorIndex = SWVP_NO_CURSOR;
};

template <typename T> void SwvpListAdd(SWVP_LIST<T>* list, const T& item) {
    auto* cell = static_cast<typename SWVP_LIST<T>::CELL*>(SwvpAllocChecked(sizeof(typename SWVP_LIST<T>::CELL)));
    cell->Item = item;
    cell->Next = list->Head;
    list->Head = cell;
    ++list->Count;
    list->CursorCell = nullptr;
    list->CursorIndex = SWVP_NO_CURSOR;
}

// Removes every cell holding `item`; true when one was removed. The item is taken by value: it may be a cell's own
// item, which the removal frees.
template <typename T> bool SwvpListRemove(SWVP_LIST<T>* list, T item) {
    bool removed = false;
    for (typename SWVP_LIST<T>::CELL** link = &list->Head; *link;) {
        if ((*link)->Item == item) {
            typename SWVP_LIST<T>::CELL* dead = *link;
            *link = dead->Next;
            DrvFree(dead);
            --list->Count;
            removed = true;
        } else {
            link = &(*link)->Next;
        }
    }
    list->CursorCell = nullptr;
    list->CursorIndex = SWVP_NO_CURSOR;
    return removed;
}

template <typename T> void SwvpListAddUnique(SWVP_LIST<T>* list, T item) {
    SwvpListRemove(list, item);
    SwvpListAdd(list, item);
}

template <typename T> bool SwvpListContains(const SWVP_LIST<T>* list, const T& item) {
    for (auto* c = list->Head; c; c = c->Next)
        if (c->Item == item)
            return true;
    return false;
}

// Indexed access from the cursor when the index lies after it, else from the head.
template <typename T> T* SwvpListAt(SWVP_LIST<T>* list, uint32_t index) {
    if (index >= list->Count)
        return nullptr;
    typename SWVP_LIST<T>::CELL* c = list->Head;
    uint32_t at = 0;
    if (list->CursorIndex != SWVP_NO_CURSOR && list->CursorIndex <= index) {
        c = list->CursorCell;
        at = list->CursorIndex;
    }
    for (; at < index; ++at)
        c = c->Next;
    list->CursorCell = c;
    list->CursorIndex = index;
    return &c->Item;
}

template <typename T> void SwvpListClear(SWVP_LIST<T>* list) {
    for (auto* c = list->Head; c;) {
        auto* next = c->Next;
        DrvFree(c);
        c = next;
    }
    *list = SWVP_LIST<T>{};
}

// ---- shared constant vectors: four equal lanes, 16-byte aligned, published by SwvpInitConstTables
enum SWVP_VECTOR : uint32_t {
    SWVP_VEC_ONE = 0,
    SWVP_VEC_HALF,
    SWVP_VEC_THREE,
    SWVP_VEC_TINY,
    SWVP_VEC_CLAMP_HIGH,
    SWVP_VEC_CLAMP_LOW,
    SWVP_VEC_ZERO,
    SWVP_VEC_MINUS_ONE,
    SWVP_VEC_MAGNITUDE,
    SWVP_VEC_SIGN,
    SWVP_VEC_ALL_ONES,
    SWVP_VEC_EXPONENT_BIAS,
    SWVP_VEC_MAGNITUDE_2,
    SWVP_VEC_TWO_POW_24,
    SWVP_VEC_MAGNITUDE_3,
    SWVP_VEC_SHARED_COUNT // 15; the code generator's own vectors follow in the table
};
inline constexpr uint32_t SWVP_VECTOR_TABLE_SIZE = 32;
// The process-wide address table of the constant vectors.
extern const uint32_t* SwvpConstVectorTable[SWVP_VECTOR_TABLE_SIZE];
// Location of vector k (its 32-bit address).
uint32_t SwvpVectorLocation(uint32_t k);

// ---- the IR operation table
enum SWVP_IR_OPCODE : uint32_t {
    SWVP_OP_NOP = 0,
    SWVP_OP_LINK,
    SWVP_OP_ADD,
    SWVP_OP_ASSIGN,
    SWVP_OP_SUB,
    SWVP_OP_MUL,
    SWVP_OP_MAX,
    SWVP_OP_MIN,
    SWVP_OP_RCP,
    SWVP_OP_RSQ,
    SWVP_OP_XOR,
    SWVP_OP_LOAD,
    SWVP_OP_LOADADDR,
    SWVP_OP_LOADCLC,
    SWVP_OP_LOADABS,
    SWVP_OP_F2I,
    SWVP_OP_I2F,
    SWVP_OP_AND,
    SWVP_OP_OR,
    SWVP_OP_POW,
    SWVP_OP_CMPGT,
    SWVP_OP_CMPLT,
    SWVP_OP_CMPGE,
    SWVP_OP_CMPNE,
    SWVP_OP_CMPLE,
    SWVP_OP_CMPEQ,
    SWVP_OP_EXPPX,
    SWVP_OP_EXPPZ,
    SWVP_OP_LOGPX,
    SWVP_OP_LOGPY,
    SWVP_OP_LOGPZ,
    SWVP_OP_EXP,
    SWVP_OP_LOG,
    SWVP_OP_FLOOR,
    SWVP_OP_STOREADDR,
    SWVP_OP_SIN,
    SWVP_OP_COS,
    SWVP_OP_LITZ,
    SWVP_OP_GETRELADDR,
    SWVP_OP_COUNT // 39
};

struct SWVP_IR_OP {
    const char* Name;
    uint8_t TwoOperand;
    uint8_t Commutative;
    uint8_t SseOpcode; // second opcode byte after 0x0F, 0 when none
    uint8_t Unused;
    const void* KernelSse;
    const void* KernelSse2;
    uint32_t CompareCode; // 0x80 | cmpps predicate, 0 otherwise
};
extern const SWVP_IR_OP SwvpIrOpTable[SWVP_OP_COUNT];
static_assert(sizeof(void*) != 4 || sizeof(SWVP_IR_OP) == 20);

// ---- decoded instruction (320 bytes)
inline constexpr uint32_t SWVP_DEC_NOT_DECODED = 0x400;
inline constexpr uint32_t SWVP_DEC_RELATIVE_SOURCE0 = 0x800; // << i
inline constexpr uint32_t SWVP_DEC_SATURATE = 0x40000000;
inline constexpr uint32_t SWVP_DEC_ADDRESS_DEST = 0x80000000;
inline constexpr uint32_t SWVP_RELATIVE_STAGING = 4736;

inline constexpr uint32_t SWVP_REL_NONE = 0, SWVP_REL_ADDRESS = 1, SWVP_REL_LOOP = 2, SWVP_REL_IMMEDIATE = 3;
inline constexpr uint32_t SWVP_MOD_NEGATE = 1, SWVP_MOD_ABS = 2, SWVP_MOD_NEGATE_ABS = 3;

struct SWVP_DECODED_SOURCE {
    uint32_t Component[4];    // 0: location of the component read for x, y, z, w
    uint32_t Relative;        // 16
    uint32_t Modifier;        // 20
    uint32_t RelativeAddress; // 24
    uint32_t Type;            // 28
    uint32_t Swizzle;         // 32
    uint32_t RawSwizzle;      // 36
    uint32_t Number;          // 40
    uint32_t RelativeType;    // 44
    uint32_t RelativeMask;    // 48
    uint32_t RelativeNumber;  // 52
};
static_assert(sizeof(SWVP_DECODED_SOURCE) == 56);
static_assert(offsetof(SWVP_DECODED_SOURCE, Relative) == 16 && offsetof(SWVP_DECODED_SOURCE, Modifier) == 20 &&
              offsetof(SWVP_DECODED_SOURCE, RelativeAddress) == 24 && offsetof(SWVP_DECODED_SOURCE, Type) == 28 &&
              offsetof(SWVP_DECODED_SOURCE, Swizzle) == 32 && offsetof(SWVP_DECODED_SOURCE, RawSwizzle) == 36 &&
              offsetof(SWVP_DECODED_SOURCE, Number) == 40 && offsetof(SWVP_DECODED_SOURCE, RelativeType) == 44 &&
              offsetof(SWVP_DECODED_SOURCE, RelativeMask) == 48 && offsetof(SWVP_DECODED_SOURCE, RelativeNumber) == 52);

struct SWVP_DECODED {
    uint32_t Opcode;      // 0
    uint32_t DestAddress; // 4
    uint32_t DestType;    // 8
    uint32_t DestNumber;  // 12
    uint32_t Flags;       // 16
    uint32_t Spare20;     // 20
    uint32_t Compare;     // 24
    uint32_t Hash;        // 28
    uint32_t SourceCount; // 32
    SWVP_DECODED_SOURCE Source[5];
    uint32_t Live; // 316
};
static_assert(sizeof(SWVP_DECODED) == 320);
static_assert(offsetof(SWVP_DECODED, DestAddress) == 4 && offsetof(SWVP_DECODED, DestType) == 8 &&
              offsetof(SWVP_DECODED, DestNumber) == 12 && offsetof(SWVP_DECODED, Flags) == 16 &&
              offsetof(SWVP_DECODED, Compare) == 24 && offsetof(SWVP_DECODED, Hash) == 28 &&
              offsetof(SWVP_DECODED, SourceCount) == 32 && offsetof(SWVP_DECODED, Source) == 36 &&
              offsetof(SWVP_DECODED, Live) == 316);

// ---- the compiler
struct SWVP_LIVE_ENTRY {
    uint8_t Type;
    uint8_t Number;
    uint8_t Mask;
    bool operator==(const SWVP_LIVE_ENTRY& o) const { return Type == o.Type && Number == o.Number && Mask == o.Mask; }
};

struct SWVP_COMPILER {
    SWVP_COMPILER() = default;
    virtual ~SWVP_COMPILER();
    SWVP_COMPILER(const SWVP_COMPILER&) = delete;
    SWVP_COMPILER& operator=(const SWVP_COMPILER&) = delete;

    SWVP_CODE_BUFFER* Code = nullptr; // the caller's buffer
    uint32_t* TokenCopy = nullptr;
    uint32_t TokenCopyWords = 0;    // words written, end token included
    uint32_t TokenCopyCapacity = 0; // words the copy block holds
    void* CallArea = nullptr;       // the indexed-call nodes' working area
    SWVP_IR_BUILDER* Builder = nullptr;
    uint32_t TokenCount = 0; // SwvpCopyTokens' result
    void* CodeGen = nullptr; // while SwvpCompile runs
    SWVP_CONST_STORE* Constants = nullptr;
    SWVP_CONST_STORE* OwnedConstants = nullptr;
    SWVP_PROGRAM_INFO* OwnedInfo = nullptr;
    uint8_t BlockScratch[280] = {};
    SWVP_PROGRAM* Program = nullptr;
    SWVP_PROGRAM_INFO* Info = nullptr;
    uint32_t Variant = 0;
    SWVP_LIST<SWVP_LIVE_ENTRY> Live;
    uint32_t Version = 0;
    // vs_3_0: output registers declared POSITION and the others, with their declared masks.
    uint32_t PositionOutputs = 0;      // bit n: o n declared POSITION
    uint32_t OtherOutputs = 0;         // bit n: o n declared for another usage
    uint8_t OutputMask[16] = {};       // declared write mask of o n
    uint32_t AcceptOperandScratch = 0; // decoding a branch operand block: the scratch register is allowed
};

// Builds the compiler and runs the preparation steps. Null only when its memory cannot be had; a refusal
// or an allocation failure on the way throws after the object was built and is left to SwvpCompileTokens.
SWVP_COMPILER* SwvpCreateCompiler(const uint32_t* tokens, uint32_t byteLength, SWVP_PROGRAM* program, uint32_t variant,
                                  SWVP_CODE_BUFFER* code);
void SwvpDeleteCompiler(SWVP_COMPILER* compiler);
// 1 success, 4 failure.
uint32_t SwvpCompile(SWVP_COMPILER* compiler);
// The default compile step: create, compile, delete; refusals and failures answer 4.
uint32_t SwvpCompileTokens(const uint32_t* tokens, uint32_t byteLength, SWVP_PROGRAM* program, uint32_t variant,
                           SWVP_CODE_BUFFER* code);

// Filtered copy of the application's stream into compiler->TokenCopy; token count (words / 4).
uint32_t SwvpCopyTokens(SWVP_COMPILER* compiler, const uint32_t* tokens, uint32_t byteLength);
uint32_t SwvpInstructionLength(const uint32_t* instruction, uint32_t version);
uint32_t SwvpSourceCount(uint32_t opcode, uint32_t version);
// Decodes the instruction at `instruction`, which must lie before `end`; the next instruction.
const uint32_t* SwvpDecodeInstruction(SWVP_COMPILER* compiler, SWVP_DECODED* record, const uint32_t* instruction,
                                      const uint32_t* end);
void SwvpRecordDeclarations(SWVP_COMPILER* compiler, const uint32_t* dcl);
void SwvpRecordAllDeclarations(SWVP_COMPILER* compiler, const uint32_t* copy);
void SwvpRecordOutputWrite(SWVP_COMPILER* compiler, const SWVP_DECODED* record, uint32_t destinationToken);
void SwvpSetupVariant(SWVP_COMPILER* compiler, SWVP_DECODED* records, uint32_t count, uint32_t straightLine);
uint32_t SwvpRegisterAddress(SWVP_COMPILER* compiler, uint32_t registerToken);
uint32_t SwvpOutputRemap(const SWVP_PROGRAM* program, uint32_t address);

// Token fields.
uint32_t SwvpRegType(uint32_t parameter);
uint32_t SwvpRegIndex(uint32_t parameter);
inline constexpr uint32_t SWVP_END_TOKEN = 0x0000FFFF;
inline constexpr uint32_t SWVP_COMMENT = 0xFFFE;

// ---- expression DAG
struct SWVP_DEST_ENTRY {
    uint32_t Location;
    uint8_t Temporary;
    bool operator==(const SWVP_DEST_ENTRY& o) const { return Location == o.Location && Temporary == o.Temporary; }
};

struct SWVP_EXPR_NODE {
    uint32_t Operation;
    SWVP_EXPR_NODE* First;
    SWVP_EXPR_NODE* Second;
    SWVP_LIST<SWVP_DEST_ENTRY> Dests;
    SWVP_LIST<void*> DeferredStores;
    SWVP_LIST<uint32_t> Registers;
    uint8_t RelativeConstant;
    uint8_t Extra;
    uint8_t RegisterBytes[4];
    SWVP_EXPR_NODE* Components[4];
    uint32_t Immediate;
    uint32_t UseCount;
    uint32_t SpillOffset;
    uint32_t PassMark;
    uint32_t Hash;
    uint8_t SecondCounter;
    uint16_t EmitPosition;
    uint16_t LastUse;
    uint8_t Temporary;
    uint8_t Root;
    uint8_t NonNegative;
};

// Location kinds.
enum SWVP_LOC_KIND : uint32_t {
    SWVP_LOC_NONE = 0,
    SWVP_LOC_REGISTER = 1,
    SWVP_LOC_ADDRESS_OPERAND = 2,
    SWVP_LOC_LOOP_RELATIVE = 3,
    SWVP_LOC_LOOP_RELATIVE_2 = 4,
    SWVP_LOC_VECTOR = 5,
    SWVP_LOC_DESTINATION = 6,
    SWVP_LOC_TEMPORARY = 7,
};

struct SWVP_VALUE_BINDING {
    uint32_t Location;
    SWVP_EXPR_NODE* Node;
    uint32_t Kind;
    bool operator==(const SWVP_VALUE_BINDING& o) const {
        return Location == o.Location && Node == o.Node && Kind == o.Kind;
    }
};

struct SWVP_IR_RECORD {
    uint32_t Operation;
    uint32_t Destination;
    uint32_t Source1;
    uint32_t Source2;
    uint32_t DestinationKind;
    uint32_t Source1Kind;
    uint32_t Source2Kind;
    uint32_t Hash;
    uint32_t Extra;
};
static_assert(sizeof(SWVP_IR_RECORD) == 36);

inline constexpr uint32_t SWVP_CONTEXT_SLOTS = 310;
inline constexpr uint32_t SWVP_SLOT_COUNT = SWVP_CONTEXT_SLOTS + 4 * SWVP_FLOAT_REGISTERS; // 33,078
inline constexpr uint32_t SWVP_NO_SLOT = 0xFFFFFFFF;

struct SWVP_FRONTEND {
    SWVP_LIST<SWVP_VALUE_BINDING> Bindings;
    SWVP_LIST<SWVP_EXPR_NODE*> Nodes;
    SWVP_LIST<SWVP_EXPR_NODE*> Roots;
    SWVP_COMPILER* Compiler;
    SWVP_BLOCK_NODE* Block;
    SWVP_LIST<uint32_t> KnownZero;
    SWVP_LIST<uint32_t> KnownOne;
    SWVP_CONST_STORE* Constants;
    SWVP_EXPR_NODE** LastWriter;  // SWVP_SLOT_COUNT entries
    SWVP_EXPR_NODE** FirstReader; // SWVP_SLOT_COUNT entries
    uint8_t* Written;             // one bit per slot
    uint8_t* UpwardExposed;       // one bit per slot
    SWVP_IR_RECORD* Records;
    uint32_t RecordCapacity;
    uint32_t RecordCount;
    uint32_t TempCounter;
    uint32_t CounterRelative;
};

void SwvpFrontEndInit(SWVP_FRONTEND* fe, SWVP_COMPILER* compiler, SWVP_BLOCK_NODE* block);
void SwvpFrontEndRelease(SWVP_FRONTEND* fe);
uint32_t SwvpTranslateBlock(SWVP_FRONTEND* fe, SWVP_DECODED* records, uint32_t count);
void SwvpExpandAndTranslate(SWVP_FRONTEND* fe, const SWVP_DECODED* record);
void SwvpTranslateInstruction(SWVP_FRONTEND* fe, uint32_t opcode, const SWVP_DECODED* record);
void SwvpLoadSources(SWVP_FRONTEND* fe, const SWVP_DECODED* record, uint32_t opcode);
void SwvpSaturateResult(SWVP_FRONTEND* fe, const SWVP_DECODED* record);
void SwvpAppendIrRecord(SWVP_FRONTEND* fe, uint32_t op, uint32_t dst, uint32_t dstKind, uint32_t src1,
                        uint32_t src1Kind, uint32_t src2, uint32_t src2Kind, uint32_t extra, uint32_t hash);
uint32_t SwvpSlotIndex(const SWVP_FRONTEND* fe, uint32_t location);
SWVP_EXPR_NODE* SwvpFindBinding(SWVP_FRONTEND* fe, uint32_t location, uint32_t kind);
SWVP_EXPR_NODE* SwvpNewLeaf(SWVP_FRONTEND* fe, uint32_t location, uint32_t kind, uint32_t hash);
SWVP_EXPR_NODE* SwvpFindEqualNode(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b);
SWVP_EXPR_NODE* SwvpFindLoadAddr(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* index, uint32_t base, uint32_t extra);
SWVP_EXPR_NODE* SwvpFindRelSelect(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* node, uint32_t component);
void SwvpBindLocation(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* node, uint32_t location, uint32_t kind);
SWVP_EXPR_NODE* SwvpNewBoundNode(SWVP_FRONTEND* fe, const SWVP_IR_RECORD* record, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b);
void SwvpFreeAllNodes(SWVP_FRONTEND* fe);
void SwvpFreeNode(SWVP_EXPR_NODE* node);
void SwvpClearNodeMarks(SWVP_FRONTEND* fe);
// Whether the block read a register relative to the loop counter aL (a loadclc leaf was made).
uint32_t SwvpUsesCounterRelative(const SWVP_FRONTEND* fe);
// The node a link stands for (itself when it is no link).
SWVP_EXPR_NODE* SwvpFollowLinks(SWVP_EXPR_NODE* node);

// ---- DAG passes
inline constexpr uint32_t SWVP_WALK_STACK_ENTRIES = 8192;
uint32_t SwvpCollectRoots(SWVP_FRONTEND* fe);
bool SwvpDecideRoot(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* node);
void SwvpOptimizeBlock(SWVP_FRONTEND* fe);
void SwvpApplyKnownConstants(SWVP_FRONTEND* fe);
void SwvpMarkNonNegativeAll(SWVP_FRONTEND* fe);
void SwvpMarkNonNegative(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* root);
void SwvpSimplifyTree(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* root);
void SwvpRemoveLinks(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* root);
SWVP_EXPR_NODE* SwvpNewOpNode(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b, uint32_t hash);
// Replaces the known-zero and known-one lists (context locations whose loads SwvpApplyKnownConstants turns into
// the zero and one vectors); null or empty lists leave them empty.
void SwvpSetKnownConstantLists(SWVP_FRONTEND* fe, const uint32_t* zeroLocations, uint32_t zeroCount,
                               const uint32_t* oneLocations, uint32_t oneCount);
// After root collection: clears the written bit of every context slot whose last writer root collection did not
// reach, and the upward-exposed bit of every slot whose first reader it did not reach.
void SwvpPruneSlotSets(SWVP_FRONTEND* fe);

// SwvpCompilerOptions bits of the passes.
inline constexpr uint32_t SWVP_OPT_SELF_TRUE = 0x100;
inline constexpr uint32_t SWVP_OPT_SELF_FALSE = 0x200;
inline constexpr uint32_t SWVP_OPT_KNOWN_ZERO = 0x400;
inline constexpr uint32_t SWVP_OPT_KNOWN_ONE = 0x800;
inline constexpr uint32_t SWVP_OPT_NEGATION = 0x1000;
inline constexpr uint32_t SWVP_OPT_IDEMPOTENT = 0x2000;
inline constexpr uint32_t SWVP_OPT_ZERO = 0x4000;
inline constexpr uint32_t SWVP_OPT_ALL_ONES = 0x8000;
inline constexpr uint32_t SWVP_OPT_ONE = 0x10000;
inline constexpr uint32_t SWVP_OPT_MASKED_ONE = 0x20000;
inline constexpr uint32_t SWVP_OPT_CONST_INDEX = 0x80000;
inline constexpr uint32_t SWVP_OPT_LANE_IF_SHORTCUT = 0x1000000;
inline constexpr uint32_t SWVP_OPT_EARLY_EXIT = 0x2000000;
inline constexpr uint32_t SWVP_OPT_LIVENESS = 0x4000000;
