// The node list of a compiled program: one node per straight-line block of arithmetic instructions and per
// control-flow instruction, their builder (constant definitions, subroutine inlining, nodes, masked
// regions) and the node passes (successors, preparation, liveness, emission).
#pragma once

#include <cstdint>

#include "UserModeDX/swvp/swvp_compiler.h"

// 128 slots of the temporaries r0..r31 (context bytes 0..2047, slot = offset / 16).
struct SWVP_SLOT_SET {
    uint8_t Bits[16];
};
void SwvpSlotSetClear(SWVP_SLOT_SET* set);
void SwvpSlotSetFill(SWVP_SLOT_SET* set);
void SwvpSlotSetAddLocation(SWVP_SLOT_SET* set, uint32_t location);
void SwvpSlotSetCopy(SWVP_SLOT_SET* to, const SWVP_SLOT_SET* from);
void SwvpSlotSetUnion(SWVP_SLOT_SET* into, const SWVP_SLOT_SET* from);
void SwvpSlotSetRemove(SWVP_SLOT_SET* from, const SWVP_SLOT_SET* removed);
bool SwvpSlotSetEqual(const SWVP_SLOT_SET* a, const SWVP_SLOT_SET* b);
bool SwvpSlotSetHas(const SWVP_SLOT_SET* set, uint32_t slot);

// GetKind values.
enum SWVP_NODE_KIND : uint32_t {
    SWVP_KIND_PLAIN = 0,
    SWVP_KIND_IF = 1,
    SWVP_KIND_LANE_IF = 2,
    SWVP_KIND_ELSE = 3,
    SWVP_KIND_ENDIF = 5,
    SWVP_KIND_MASKED_ENDIF = 6,
    SWVP_KIND_LOOP = 7,
    SWVP_KIND_ENDLOOP = 8,
    SWVP_KIND_REP = 9,
    SWVP_KIND_ENDREP = 10,
    SWVP_KIND_BREAK = 11,
    SWVP_KIND_BREAKP = 12,
    SWVP_KIND_LABEL = 13,
    SWVP_KIND_CALL = 14,
    SWVP_KIND_INDEXED_CALL = 16,
    SWVP_KIND_CALLNZ = 17,
    SWVP_KIND_DEPTH_RET = 18,
    SWVP_KIND_ENTRY = 19,
    SWVP_KIND_RET = 20,
    SWVP_KIND_SUB_BEGIN = 21,
    SWVP_KIND_SUB_EXIT = 22,
};

// Internal opcodes that bracket an inlined subroutine body.
inline constexpr uint32_t SWVP_OPCODE_SUB_EXIT = 222;
inline constexpr uint32_t SWVP_OPCODE_SUB_BEGIN = 223;
// Internal opcodes the vertex-program front end accepts past the Direct3D ones when internal opcodes are on.
inline constexpr uint32_t SWVP_OPCODE_ADDRESS_FLOOR = 101;
inline constexpr uint32_t SWVP_OPCODE_HOMOGENEOUS_DOT = 102;
inline constexpr uint32_t SWVP_OPCODE_FLOOR = 103;
inline constexpr uint32_t SWVP_OPCODE_EXTENDED_SWIZZLE = 104;
inline constexpr uint32_t SWVP_OPCODE_SLT_INTERNAL = 107;

struct SWVP_OBJECT {
    virtual ~SWVP_OBJECT() = default;
};

struct SWVP_NODE : SWVP_OBJECT {
    SWVP_NODE(SWVP_COMPILER* compiler, SWVP_IR_BUILDER* builder, const uint32_t* instruction);
    ~SWVP_NODE() override;
    virtual bool IsRegisterLive(uint32_t location);
    virtual uint32_t QueryBuilder();
    virtual void Prepare(bool singleBlock);
    virtual uint32_t Emit(); // 1 done, 0 failed
    virtual bool UpdateLiveness();
    virtual void CollectKills(SWVP_SLOT_SET* out);
    virtual void CollectUses(SWVP_SLOT_SET* out);
    virtual uint32_t GetKind();
    virtual void ResolveCounterRegister() {}

    SWVP_COMPILER* Compiler;
    SWVP_IR_BUILDER* Builder;
    SWVP_CODE_BUFFER* Code;
    const uint32_t* Instruction;
    uint32_t Label;
    int32_t Index = -1;
    uint8_t Masked = 0;
    uint8_t InSubroutine = 0;
    uint8_t InLoop = 0;
    SWVP_LIST<SWVP_NODE*> Successors;
    SWVP_SLOT_SET LiveIn{};
    SWVP_SLOT_SET LiveOut{};
};

struct SWVP_BLOCK_NODE : SWVP_NODE {
    SWVP_BLOCK_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    ~SWVP_BLOCK_NODE() override;
    void Prepare(bool singleBlock) override;
    uint32_t Emit() override;
    void CollectKills(SWVP_SLOT_SET* out) override;
    void CollectUses(SWVP_SLOT_SET* out) override;
    SWVP_FRONTEND* FrontEnd = nullptr;
    const uint32_t* End = nullptr;
    uint8_t RelativeDestination = 0;
    uint32_t DestinationToken = 0;
    uint8_t OperandBlock = 0; // the one-instruction block of a branch operand
};

struct SWVP_PREDICATED_BLOCK_NODE : SWVP_BLOCK_NODE {
    SWVP_PREDICATED_BLOCK_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint8_t PredicateSelector[4] = {};
    uint8_t PredicateNegate = 0;
};

struct SWVP_ENTRY_NODE : SWVP_NODE {
    using SWVP_NODE::SWVP_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_ENTRY; }
};

struct SWVP_RET_NODE : SWVP_NODE {
    using SWVP_NODE::SWVP_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_RET; }
    // A subroutine's return keeps every register live: its callers may read any of them.
    void CollectUses(SWVP_SLOT_SET* out) override;
};

struct SWVP_ENDLOOP_NODE;
struct SWVP_LOOP_NODE : SWVP_NODE {
    SWVP_LOOP_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_LOOP; }
    void ResolveCounterRegister() override;
    SWVP_ENDLOOP_NODE* EndNode = nullptr;
    uint32_t IntegerRegister = 0;
    uint32_t TopLabel = 0;
    uint8_t ContainsBreak = 0;
    int32_t CountOffset = 0, StartOffset = 0, StepOffset = 0;
    uint32_t NestingLevel = 0;
    uint32_t LaneIfDepth = 0;
};

struct SWVP_REP_NODE : SWVP_LOOP_NODE {
    using SWVP_LOOP_NODE::SWVP_LOOP_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_REP; }
};

struct SWVP_ENDLOOP_NODE : SWVP_NODE {
    SWVP_ENDLOOP_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_ENDLOOP; }
    SWVP_LOOP_NODE* LoopNode = nullptr;
    uint32_t BreakLabel = 0;
    uint32_t ExitLabel = 0;
};

struct SWVP_ENDREP_NODE : SWVP_ENDLOOP_NODE {
    using SWVP_ENDLOOP_NODE::SWVP_ENDLOOP_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_ENDREP; }
};

struct SWVP_SUBROUTINE_LABEL_NODE;
struct SWVP_CALL_NODE : SWVP_NODE {
    SWVP_CALL_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_CALL; }
    // The subroutine may read any register.
    void CollectUses(SWVP_SLOT_SET* out) override { SwvpSlotSetFill(out); }
    uint32_t LabelNumber = 0;
    SWVP_SUBROUTINE_LABEL_NODE* Target = nullptr;
};

struct SWVP_CALLNZ_NODE : SWVP_CALL_NODE {
    SWVP_CALLNZ_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_CALLNZ; }
    uint32_t BoolRegister = 0;
    int32_t WordOffset = 0;
    uint8_t Negate = 0;
    uint8_t OnPredicate = 0; // the condition is the predicate register
    uint32_t PredicateComponent = 0;
};

struct SWVP_INDEXED_CALL_NODE : SWVP_NODE {
    SWVP_INDEXED_CALL_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_INDEXED_CALL; }
    uint32_t LabelNumber = 0;
    uint32_t AddressComponent = 0;
    uint8_t LoopRelative = 0;
};

struct SWVP_INDEXED_CALLNZ_NODE : SWVP_INDEXED_CALL_NODE {
    SWVP_INDEXED_CALLNZ_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t BoolRegister = 0;
    int32_t WordOffset = 0;
    uint8_t Negate = 0;
};

struct SWVP_SUB_EXIT_NODE : SWVP_NODE {
    using SWVP_NODE::SWVP_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_SUB_EXIT; }
};

struct SWVP_SUB_BEGIN_NODE : SWVP_NODE {
    using SWVP_NODE::SWVP_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_SUB_BEGIN; }
};

struct SWVP_SUBROUTINE_LABEL_BASE_NODE : SWVP_NODE {
    using SWVP_NODE::SWVP_NODE;
    uint32_t GetKind() override { return SWVP_KIND_LABEL; }
};

struct SWVP_SUBROUTINE_LABEL_NODE : SWVP_SUBROUTINE_LABEL_BASE_NODE {
    SWVP_SUBROUTINE_LABEL_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t LabelNumber = 0;
};

// Operand of BREAKC and IFC: a location, or a one-instruction block that moves it to a scratch slot.
struct SWVP_BRANCH_OPERAND {
    SWVP_BRANCH_OPERAND() = default;
    ~SWVP_BRANCH_OPERAND(); // deletes the block
    SWVP_BRANCH_OPERAND(const SWVP_BRANCH_OPERAND&) = delete;
    SWVP_BRANCH_OPERAND& operator=(const SWVP_BRANCH_OPERAND&) = delete;
    uint32_t Location = 0;
    SWVP_BLOCK_NODE* Block = nullptr;
    uint32_t Tokens[5] = {};
};

struct SWVP_BREAK_NODE : SWVP_NODE {
    SWVP_BREAK_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_BREAK; }
    uint32_t LaneIfDepth = 0;
    SWVP_LOOP_NODE* LoopNode = nullptr;
};

struct SWVP_BREAKC_NODE : SWVP_BREAK_NODE {
    SWVP_BREAKC_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    void Prepare(bool singleBlock) override;
    void CollectUses(SWVP_SLOT_SET* out) override;
    uint32_t Emit() override;
    uint32_t Predicate = 0; // cmpps predicate
    SWVP_BRANCH_OPERAND Operand[2];
};

struct SWVP_BREAKP_NODE : SWVP_BREAK_NODE {
    SWVP_BREAKP_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_BREAKP; }
    void CollectUses(SWVP_SLOT_SET*) override {}
    uint32_t PredicateComponent = 0;
    uint8_t Negate = 0;
};

struct SWVP_BRANCH_NODE : SWVP_NODE {
    using SWVP_NODE::SWVP_NODE;
    SWVP_BRANCH_NODE* PartnerIf = nullptr;
    SWVP_BRANCH_NODE* ElseNode = nullptr;
    SWVP_BRANCH_NODE* EndifNode = nullptr;
};

struct SWVP_IF_NODE : SWVP_BRANCH_NODE {
    SWVP_IF_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_IF; }
    uint32_t BoolRegister = 0;
    uint8_t Negate = 0;
    int32_t WordOffset = 0;
};

struct SWVP_ELSE_NODE : SWVP_BRANCH_NODE {
    using SWVP_BRANCH_NODE::SWVP_BRANCH_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_ELSE; }
};

struct SWVP_ENDIF_NODE : SWVP_BRANCH_NODE {
    using SWVP_BRANCH_NODE::SWVP_BRANCH_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_ENDIF; }
};

struct SWVP_MASKED_ELSE_NODE : SWVP_BRANCH_NODE {
    using SWVP_BRANCH_NODE::SWVP_BRANCH_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_ELSE; }
};

struct SWVP_MASKED_ENDIF_NODE : SWVP_BRANCH_NODE {
    using SWVP_BRANCH_NODE::SWVP_BRANCH_NODE;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_MASKED_ENDIF; }
};

struct SWVP_MASKED_BRANCH_NODE : SWVP_BRANCH_NODE {
    using SWVP_BRANCH_NODE::SWVP_BRANCH_NODE;
};

struct SWVP_IF_PRED_NODE : SWVP_MASKED_BRANCH_NODE {
    SWVP_IF_PRED_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_LANE_IF; }
    uint32_t PredicateComponent = 0;
    uint8_t Negate = 0;
};

struct SWVP_IFC_NODE : SWVP_MASKED_BRANCH_NODE {
    SWVP_IFC_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction);
    void Prepare(bool singleBlock) override;
    void CollectUses(SWVP_SLOT_SET* out) override;
    uint32_t Emit() override;
    uint32_t GetKind() override { return SWVP_KIND_LANE_IF; }
    uint32_t Predicate = 0;
    SWVP_BRANCH_OPERAND Operand[2];
};

// One run-time stack of the generated control flow.
struct SWVP_RUNTIME_STACK {
    uint32_t AreaOffset;
    uint32_t IndexOffset;
    SWVP_CODE_BUFFER* Code;
    uint32_t Width;
    uint8_t BaseRegister;
    uint8_t Scratch1;
    uint8_t Scratch2;
};

inline constexpr uint32_t SWVP_MAX_NODES = 1024;
inline constexpr uint32_t SWVP_MAX_LOOP_NESTING = 4;
inline constexpr uint32_t SWVP_MAX_OPEN_IFS = 4096;
inline constexpr uint32_t SWVP_MAX_INLINE_PASSES = 4;
// Elements of the byte stacks (branch mask, loop lanes) and of the save stacks; element 0 is the reset entry.
inline constexpr uint32_t SWVP_LANE_STACK_ELEMENTS = 32;
inline constexpr uint32_t SWVP_SAVE_STACK_ELEMENTS = 8;
// Nested calls that survive inlining, as deep as Direct3D 9 vertex shaders may nest them.
inline constexpr uint32_t SWVP_MAX_CALL_DEPTH = 4;

struct SWVP_LABEL_ENTRY {
    const uint32_t* Instruction;
    uint32_t Number;
    bool operator==(const SWVP_LABEL_ENTRY& o) const { return Instruction == o.Instruction && Number == o.Number; }
};

struct SWVP_IR_BUILDER {
    SWVP_IR_BUILDER() = default;
    virtual ~SWVP_IR_BUILDER();
    SWVP_IR_BUILDER(const SWVP_IR_BUILDER&) = delete;
    SWVP_IR_BUILDER& operator=(const SWVP_IR_BUILDER&) = delete;

    SWVP_NODE** Nodes = nullptr; // SWVP_MAX_NODES entries
    const uint32_t* Stream = nullptr;
    uint32_t StreamWords = 0;
    uint32_t* OwnedStream = nullptr;
    uint32_t NoReturn = 1;
    SWVP_LIST<SWVP_LABEL_ENTRY> Labels;
    SWVP_LIST<SWVP_LABEL_ENTRY> Calls;
    SWVP_CODE_BUFFER* Code = nullptr;
    SWVP_COMPILER* Compiler = nullptr;
    uint32_t InlinePasses = 0;
    SWVP_LOOP_NODE* CurrentLoop = nullptr;
    SWVP_BRANCH_NODE* CurrentIf = nullptr;
    SWVP_LIST<SWVP_LOOP_NODE*> Loops;
    SWVP_LIST<SWVP_BRANCH_NODE*> LaneIfs;
    SWVP_LIST<SWVP_NODE*> DirectCalls;
    SWVP_LIST<SWVP_NODE*> IndexedCalls;
    SWVP_BRANCH_NODE** IfStack = nullptr; // SWVP_MAX_OPEN_IFS entries
    uint32_t IfDepth = 0;
    SWVP_LOOP_NODE* LoopStack[SWVP_MAX_LOOP_NESTING] = {};
    uint32_t LoopDepth = 0;
    uint32_t LaneIfDepth = 0;
    SWVP_RUNTIME_STACK LoopLaneStack{};
    SWVP_RUNTIME_STACK BranchMaskStack{};
    SWVP_RUNTIME_STACK CounterSaveStack{};
    SWVP_RUNTIME_STACK LoopRegisterSaveStack{};
    uint32_t NodeCount = 0;
};

// Builds everything (constant definitions, inlining, node list, masked regions); refusals throw.
void SwvpIrBuilderInit(SWVP_IR_BUILDER* builder, const uint32_t* stream, uint32_t tokenCount, SWVP_COMPILER* compiler);
void SwvpIrBuilderRelease(SWVP_IR_BUILDER* builder);
void SwvpCollectConstantDefs(SWVP_IR_BUILDER* builder);
void SwvpRecordConstantDef(SWVP_IR_BUILDER* builder, const uint32_t* instruction);
void SwvpInlineSubroutines(SWVP_IR_BUILDER* builder);
// The inlining's steps: every LABEL of the stream into the label list (a later LABEL of a number replaces the
// earlier), every CALL and CALLNZ with a plain label operand into the call list (the last call of a label
// stays), and the words from a LABEL through its RET (refused when the stream ends first).
void SwvpCollectLabels(SWVP_IR_BUILDER* builder);
void SwvpCollectCalls(SWVP_IR_BUILDER* builder);
uint32_t SwvpCountToReturn(const uint32_t* label, const uint32_t* end);
void SwvpBuildNodeList(SWVP_IR_BUILDER* builder);
void SwvpMarkMaskedRegions(SWVP_IR_BUILDER* builder);
// Refuses a program whose control flow would push a run-time stack past its end, whose subroutines call
// themselves, or whose calls nest too deep.
void SwvpCheckRuntimeDepth(SWVP_IR_BUILDER* builder);
SWVP_NODE* SwvpCreateNode(SWVP_IR_BUILDER* builder, const uint32_t* instruction);
// The instruction after `instruction`, or null after the end token or at `end`.
const uint32_t* SwvpNextToken(const uint32_t* instruction, const uint32_t* end);
// 0 arithmetic, 1 control flow, 2 constant definition, 3 declaration, 4 label, 5 other.
uint32_t SwvpClassifyOpcode(const uint32_t* instruction);
bool SwvpIsPredicated(const uint32_t* instruction);

// Node passes: successors, every Prepare, liveness when enabled, every Emit. 1 done, 0 an Emit failed.
uint32_t SwvpRunNodePasses(SWVP_IR_BUILDER* builder);
void SwvpComputeSuccessors(SWVP_IR_BUILDER* builder);
// Adds every node from an ENDLOOP or ENDREP node's loop node up to, not including, the end node to the list
// (each once); any other node adds nothing.
void SwvpAddLoopBody(SWVP_IR_BUILDER* builder, SWVP_LIST<SWVP_NODE*>* list, SWVP_NODE* endNode);
void SwvpPrepareNodes(SWVP_IR_BUILDER* builder);
void SwvpComputeLiveness(SWVP_IR_BUILDER* builder);

// ---- code generation (its own module; placeholders until it exists)
// Builds the SSE2 or SSE code generator for the compiler; null when none can be built.
void* SwvpCreateCodeGen(SWVP_COMPILER* compiler, uint32_t sse2);
void SwvpDeleteCodeGen(void* codeGen);
uint32_t SwvpEmitEntryNode(SWVP_ENTRY_NODE* node);
uint32_t SwvpEmitRetNode(SWVP_RET_NODE* node);
uint32_t SwvpEmitBlockNode(SWVP_BLOCK_NODE* node);
uint32_t SwvpEmitPredicatedBlockNode(SWVP_PREDICATED_BLOCK_NODE* node);
uint32_t SwvpEmitLoopNode(SWVP_LOOP_NODE* node);
uint32_t SwvpEmitRepNode(SWVP_REP_NODE* node);
uint32_t SwvpEmitEndLoopNode(SWVP_ENDLOOP_NODE* node);
uint32_t SwvpEmitEndRepNode(SWVP_ENDREP_NODE* node);
uint32_t SwvpEmitCallNode(SWVP_CALL_NODE* node);
uint32_t SwvpEmitCallNzNode(SWVP_CALLNZ_NODE* node);
uint32_t SwvpEmitIndexedCallNode(SWVP_INDEXED_CALL_NODE* node);
uint32_t SwvpEmitIndexedCallNzNode(SWVP_INDEXED_CALLNZ_NODE* node);
uint32_t SwvpEmitSubExitNode(SWVP_SUB_EXIT_NODE* node);
uint32_t SwvpEmitSubBeginNode(SWVP_SUB_BEGIN_NODE* node);
uint32_t SwvpEmitLabelNode(SWVP_SUBROUTINE_LABEL_NODE* node);
uint32_t SwvpEmitBreakNode(SWVP_BREAK_NODE* node);
uint32_t SwvpEmitBreakCNode(SWVP_BREAKC_NODE* node);
uint32_t SwvpEmitBreakPNode(SWVP_BREAKP_NODE* node);
uint32_t SwvpEmitIfNode(SWVP_IF_NODE* node);
uint32_t SwvpEmitElseNode(SWVP_ELSE_NODE* node);
uint32_t SwvpEmitEndIfNode(SWVP_ENDIF_NODE* node);
uint32_t SwvpEmitMaskedElseNode(SWVP_MASKED_ELSE_NODE* node);
uint32_t SwvpEmitMaskedEndIfNode(SWVP_MASKED_ENDIF_NODE* node);
uint32_t SwvpEmitIfPredNode(SWVP_IF_PRED_NODE* node);
uint32_t SwvpEmitIfcNode(SWVP_IFC_NODE* node);
