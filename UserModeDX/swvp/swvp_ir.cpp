// The node list: its builder (constant definitions, subroutine inlining, nodes, masked regions), the node
// classes apart from their code emission, and the node passes.
#include "UserModeDX/swvp/swvp_ir.h"

#include <cstring>
#include <new>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"

namespace {

// Instruction opcodes held in the low 16 bits of an instruction token. The parser and the inliner
// compare IrOpcode against them, and the inliner also writes kIf and kEndIf into the streams it
// builds.
enum : uint32_t {
    kCall = 25,
    kCallNz = 26,
    kIrLoop = 27,
    kRet = 28,
    kEndLoop = 29,
    kLabel = 30,
    kDefB = 47,
    kDefI = 48,
    kDef = 81,
    kRep = 38,
    kEndRep = 39,
    kIf = 40,
    kIfc = 41,
    kElse = 42,
    kEndIf = 43,
    kBreak = 44,
    kBreakC = 45,
    kBreakP = 96,
};

// Register types.
constexpr uint32_t kTypeTemp = 0, kTypeInput = 1, kTypeConst = 2, kTypeAddr = 3, kTypeRastOut = 4, kTypeConstInt = 7,
                   kTypeConstBool = 14, kTypeLoop = 15, kTypeLabel = 18, kTypePredicate = 19;
// Four predicate components lie 16 bytes apart from here: selector 2 gives 4800 + 32 = 4832. This
// is above 2048, so liveness doesn't track them.
constexpr uint32_t kIrPredicateBase = 4800;
// Compared with the four modifier bits 24 to 27 of an operand token. Any other modifier value
// makes Negated return false.
constexpr uint32_t kNegateModifier = 0xD;
// The scratch register of branch operands (x: first operand, y: second).
constexpr uint32_t kIrOperandScratchNumber = 27, kOperandScratch = 3136 + 64 * kIrOperandScratchNumber;

uint32_t IrOpcode(uint32_t token) {
    return token & 0xFFFF;
}

// Words in the instruction, its own token included. A comment keeps its length in bits 16 to 30
// and other tokens keep theirs in bits 24 to 27, so 0x03000002 is 1 + 3 = 4 words long.
uint32_t Length(const uint32_t* instruction) {
    const uint32_t t = *instruction;
    if (IrOpcode(t) == SWVP_COMMENT)
        return ((t >> 16) & 0x7FFF) + 1;
    return ((t >> 24) & 0xF) + 1;
}

// One past the last word of the current stream. The end token lies inside this bound, so a walk
// can return a pointer to it.
const uint32_t* StreamEnd(const SWVP_IR_BUILDER* b) {
    return b->Stream + b->StreamWords;
}

// The parameter `k` (1-based) of an instruction, refused when the instruction has fewer words.
uint32_t Param(const uint32_t* instruction, uint32_t k) {
    if (k >= Length(instruction))
        SwvpRefuse("control-flow instruction shorter than its operands");
    return instruction[k];
}

// Returns the register index after checking both type and range. Callers index tables or derive
// offsets from the result without a further check, so the limit passed must be the size of that
// register set.
uint32_t CheckedIndex(uint32_t token, uint32_t type, uint32_t limit) {
    if (SwvpRegType(token) != type || SwvpRegIndex(token) >= limit)
        SwvpRefuse("control-flow operand");
    return SwvpRegIndex(token);
}

// Boolean constants are packed 32 to a word, in words that run downwards from the base: registers
// 0 to 31 give -4, registers 32 to 63 give -8. The cast keeps the arithmetic signed.
int32_t BoolWordOffset(uint32_t n) {
    return -4 - 4 * static_cast<int32_t>(n / 32);
}

bool Negated(uint32_t token) {
    return ((token >> 24) & 0xF) == kNegateModifier;
}

// cmpps predicate of a comparison code 1-6.
uint32_t ComparePredicate(uint32_t code) {
    // Seven entries let codes 1 to 6 index directly. The range test comes before the lookup, so
    // entry 0 is never returned; code 3, for example, yields 5.
    static const uint32_t kPredicate[7] = {0xFF, 6, 0, 5, 1, 4, 2};
    if (code < 1 || code > 6)
        SwvpRefuse("comparison code outside 1-6");
    return kPredicate[code];
}

// Holds one allocation until released; frees it when a refusal unwinds.
struct Scoped {
    void* Block;
    explicit Scoped(void* b) : Block(b) {}
    ~Scoped() { DrvFree(Block); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    // Hands ownership to the caller. Block becomes null, so the destructor no longer frees the
    // memory.
    void* Release() {
        void* b = Block;
        Block = nullptr;
        return b;
    }
};

// Node memory comes from the driver allocator, so the object is built with placement new. A
// constructor may refuse a malformed instruction; room then frees the raw block during unwinding,
// and it is released only once the node is complete. The caller must register the node or store
// it, or it leaks.
template <typename T> T* Make(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction) {
    Scoped room(SwvpAllocChecked(sizeof(T)));
    T* node = new (room.Block) T(c, b, instruction);
    room.Release();
    return node;
}

// Counterpart of Make: the destructor is called by hand because the memory did not come from
// operator new, and the block then goes back to the driver allocator. Null is accepted, since an
// operand may have no block.
void DeleteNode(SWVP_NODE* node) {
    if (!node)
        return;
    node->~SWVP_NODE();
    DrvFree(node);
}

// A BREAKC or IFC operand: the location of a plain register component, or a one-instruction block.
void SetUpOperand(SWVP_NODE* owner, SWVP_BRANCH_OPERAND* op, const uint32_t* instruction, uint32_t* cursor,
                  uint32_t which) {
    // The cursor moves past each word consumed. A relatively addressed first operand takes two
    // words, so the second operand's position is known only after the first has been read.
    const uint32_t token = Param(instruction, (*cursor)++);
    const bool relative = token & 0x2000;
    const uint32_t type = SwvpRegType(token);
    // Register types other than these three get a limit of 0, so the index test below refuses them
    // whatever the index is.
    const uint32_t limit = type == kTypeTemp    ? 32
                           : type == kTypeInput ? 16
                           : type == kTypeConst ? SWVP_FLOAT_REGISTERS
                                                : 0;
    if (SwvpRegIndex(token) >= limit)
        SwvpRefuse("branch operand register");
    uint32_t relToken = 0;
    if (relative)
        relToken = Param(instruction, (*cursor)++);
    // A branch compares one component, so just the first of the four 2-bit selectors counts.
    const uint32_t first = (token >> 16) & 3;
    // With no relative address and no source modifier the value can be read where it lies, 16
    // bytes per component from the start of the register, and no extra code is needed.
    if (!relative && ((token >> 24) & 0xF) == 0) {
        op->Location = SwvpRegisterAddress(owner->Compiler, token) + 16 * first;
        return;
    }
    // mov scratch.(x or y), operand with its first selector replicated.
    const uint32_t count = relative ? 3 : 2;
    // Builds a small instruction stream inside the operand itself. With count 2 it is token,
    // destination, source, end; with count 3 the relative token comes before the end. Multiplying
    // a selector by 0x55 repeats it in all four fields, so 2 becomes 0xAA. The destination mask is
    // 1 for the first operand and 2 for the second, so the two don't overwrite each other.
    op->Tokens[0] = 0x00000001 | (count << 24);
    op->Tokens[1] = 0x80000000u | (kTypeRastOut << 28) | kIrOperandScratchNumber | ((1u << which) << 16);
    op->Tokens[2] = (token & ~0x00FF0000u) | ((first * 0x55) << 16);
    op->Tokens[3] = relative ? relToken : SWVP_END_TOKEN;
    op->Tokens[count + 1] = SWVP_END_TOKEN;
    op->Location = kOperandScratch + 16 * which;
    SWVP_BLOCK_NODE* block = Make<SWVP_BLOCK_NODE>(owner->Compiler, owner->Builder, op->Tokens);
    // The block points into op->Tokens, so the operand must outlive it and must not move. End
    // addresses the end token. The block is not registered in the node list; the operand owns it
    // and deletes it.
    block->End = op->Tokens + count + 1;
    block->OperandBlock = 1;
    op->Block = block;
}

// Adds what both operands read to the set. CollectUses clears its argument first, so a block's
// uses go through a local set; passing out directly would lose what is already there.
void OperandUses(const SWVP_BRANCH_OPERAND* ops, SWVP_SLOT_SET* out) {
    for (uint32_t i = 0; i < 2; ++i) {
        if (ops[i].Block) {
            SWVP_SLOT_SET uses;
            ops[i].Block->CollectUses(&uses);
            SwvpSlotSetUnion(out, &uses);
        } else {
            SwvpSlotSetAddLocation(out, ops[i].Location);
        }
    }
}

// Appends the node and hands its ownership to the builder. Index equals the position in Nodes,
// which the region passes rely on. There is no bounds check here: callers must have checked
// NodeCount against SWVP_MAX_NODES.
SWVP_NODE* Register(SWVP_IR_BUILDER* b, SWVP_NODE* node) {
    b->Nodes[b->NodeCount] = node;
    node->Index = static_cast<int32_t>(b->NodeCount);
    ++b->NodeCount;
    return node;
}

// Closes the innermost open loop. The kind must match, so an ENDREP cannot close a LOOP.
// CurrentLoop is kept equal to the top of the stack, or null when no loop is open.
SWVP_LOOP_NODE* PopLoop(SWVP_IR_BUILDER* b, uint32_t wantedKind) {
    if (b->LoopDepth == 0)
        SwvpRefuse("loop end without its loop");
    SWVP_LOOP_NODE* loop = b->LoopStack[b->LoopDepth - 1];
    if (loop->GetKind() != wantedKind)
        SwvpRefuse("loop end of another kind of loop");
    --b->LoopDepth;
    b->LoopStack[b->LoopDepth] = nullptr;
    b->CurrentLoop = b->LoopDepth ? b->LoopStack[b->LoopDepth - 1] : nullptr;
    return loop;
}

void PushLoop(SWVP_IR_BUILDER* b, SWVP_LOOP_NODE* loop) {
    if (b->LoopDepth == SWVP_MAX_LOOP_NESTING)
        SwvpRefuse("more than four nested loops");
    // NestingLevel is the depth before the push, so an outermost loop has 0; MeasureRegion uses
    // this to decide whether the loop needs a save entry. The count of open per-lane IFs is copied
    // now because it changes as later nodes arrive.
    loop->NestingLevel = b->LoopDepth;
    loop->LaneIfDepth = b->LaneIfDepth;
    b->LoopStack[b->LoopDepth++] = loop;
    b->CurrentLoop = loop;
    SwvpListAdd(&b->Loops, loop);
}

// IfStack holds the IFs that are still open. LaneIfs instead keeps each per-lane IF after it
// closes, because SwvpMarkMaskedRegions walks that list once all nodes exist.
void PushIf(SWVP_IR_BUILDER* b, SWVP_BRANCH_NODE* node, bool perLane) {
    if (b->IfDepth == SWVP_MAX_OPEN_IFS)
        SwvpRefuse("more than 4096 open IFs");
    b->IfStack[b->IfDepth++] = node;
    b->CurrentIf = node;
    if (perLane) {
        SwvpListAdd(&b->LaneIfs, node);
        ++b->LaneIfDepth;
    }
}

// Ties a break to the innermost loop, which must exist; the caller has checked that. ContainsBreak
// later makes the loop's body masked and counts one loop-lane stack entry for the loop.
SWVP_BREAK_NODE* WithLoop(SWVP_IR_BUILDER* b, SWVP_BREAK_NODE* node) {
    node->LoopNode = b->CurrentLoop;
    node->LaneIfDepth = b->LaneIfDepth;
    b->CurrentLoop->ContainsBreak = 1;
    return node;
}

// Words from a LABEL to its RET, the RET included.
const SWVP_LABEL_ENTRY* IrFindLabel(const SWVP_IR_BUILDER* b, uint32_t number) {
    // Linear search. The result points into the list and is valid until that entry is removed;
    // null means the number has no entry.
    for (auto* c = b->Labels.Head; c; c = c->Next)
        if (c->Item.Number == number)
            return &c->Item;
    return nullptr;
}

// Bounded writer of an inlined stream.
struct Writer {
    uint32_t* Out;
    uint32_t Capacity;
    uint32_t Count = 0;
    void Put(uint32_t w) {
        // The test comes before the write, so a wrong room estimate ends in a refusal instead of a
        // write past the buffer.
        if (Count == Capacity)
            SwvpRefuse("inlined stream overflow");
        Out[Count++] = w;
    }
    void Copy(const uint32_t* from, uint32_t words) {
        for (uint32_t i = 0; i < words; ++i)
            Put(from[i]);
    }
};

} // namespace

// ---- slot sets

void SwvpSlotSetClear(SWVP_SLOT_SET* set) {
    std::memset(set->Bits, 0, sizeof(set->Bits));
}
void SwvpSlotSetFill(SWVP_SLOT_SET* set) {
    std::memset(set->Bits, 0xFF, sizeof(set->Bits));
}
// A slot is 16 bytes, one register component. Location 208 is slot 13, which is bit 5 of byte 1.
// Locations from 2048 upwards have no slot and are dropped; IsRegisterLive makes up for that by
// reporting them as live.
void SwvpSlotSetAddLocation(SWVP_SLOT_SET* set, uint32_t location) {
    const uint32_t slot = location / 16;
    if (slot < 128)
        set->Bits[slot / 8] = static_cast<uint8_t>(set->Bits[slot / 8] | (1u << (slot % 8)));
}
void SwvpSlotSetCopy(SWVP_SLOT_SET* to, const SWVP_SLOT_SET* from) {
    *to = *from;
}
void SwvpSlotSetUnion(SWVP_SLOT_SET* into, const SWVP_SLOT_SET* from) {
    for (uint32_t i = 0; i < 16; ++i)
        into->Bits[i] = static_cast<uint8_t>(into->Bits[i] | from->Bits[i]);
}
void SwvpSlotSetRemove(SWVP_SLOT_SET* from, const SWVP_SLOT_SET* removed) {
    for (uint32_t i = 0; i < 16; ++i)
        from->Bits[i] = static_cast<uint8_t>(from->Bits[i] & ~removed->Bits[i]);
}
bool SwvpSlotSetEqual(const SWVP_SLOT_SET* a, const SWVP_SLOT_SET* b) {
    return std::memcmp(a->Bits, b->Bits, 16) == 0;
}
bool SwvpSlotSetHas(const SWVP_SLOT_SET* set, uint32_t slot) {
    return slot < 128 && ((set->Bits[slot / 8] >> (slot % 8)) & 1);
}

// ---- token helpers

const uint32_t* SwvpNextToken(const uint32_t* instruction, const uint32_t* end) {
    // Returns null at the end token, and also when the instruction would reach or pass the end, so
    // a returned pointer can be dereferenced. With 4 words left a 3-word instruction leads to the
    // last word; with 3 words left it gives null. The result may itself be the end token, which
    // callers test for.
    if (!instruction || instruction >= end || *instruction == SWVP_END_TOKEN)
        return nullptr;
    const uint32_t len = Length(instruction);
    if (len >= static_cast<uint32_t>(end - instruction))
        return nullptr;
    return instruction + len;
}

// The class decides what SwvpBuildNodeList does: 0 joins a block of straight-line code, 1 and 4 go
// to SwvpCreateNode, and 2, 3 and 5 only end the open block. Constant definitions are class 2
// because SwvpCollectConstantDefs has already taken them from the stream.
uint32_t SwvpClassifyOpcode(const uint32_t* instruction) {
    const uint32_t op = IrOpcode(*instruction);
    if (op == 1 || op == 2 || op == 3 || (op >= 4 && op <= 24) || (op >= 32 && op <= 37) || op == 46 || op == 78 ||
        op == 79 || op == 94 || (op >= 101 && op <= 104) || op == 107)
        return 0;
    if ((op >= 25 && op <= 29) || (op >= 38 && op <= 45) || op == 95 || op == 96 || op == 220 || op == 221 ||
        op == SWVP_OPCODE_SUB_EXIT || op == SWVP_OPCODE_SUB_BEGIN || op == 237 || op == 239 || op >= 0xFFFD)
        return 1;
    if (op == kDefB || op == kDefI || op == kDef)
        return 2;
    if (op == 31)
        return 3;
    if (op == kLabel)
        return 4;
    return 5;
}

// Bit 28 is read as the predication flag for class 0 instructions alone; for other classes the
// answer is false whatever that bit holds.
bool SwvpIsPredicated(const uint32_t* instruction) {
    return SwvpClassifyOpcode(instruction) == 0 && ((*instruction >> 28) & 1);
}

// ---- nodes

SWVP_NODE::SWVP_NODE(SWVP_COMPILER* compiler, SWVP_IR_BUILDER* builder, const uint32_t* instruction)
    : Compiler(compiler), Builder(builder), Code(compiler->Code), Instruction(instruction),
      Label(compiler->Code ? SwvpNewLabel(compiler->Code) : 0) {}

SWVP_NODE::~SWVP_NODE() {
    SwvpListClear(&Successors);
}

// Errs on the live side: with liveness switched off, or for a location outside the 128 tracked
// slots, the register counts as needed. LiveOut has its final value only after
// SwvpComputeLiveness.
bool SWVP_NODE::IsRegisterLive(uint32_t location) {
    if ((SwvpCompilerOptions & SWVP_OPT_LIVENESS) && location < 2048)
        return SwvpSlotSetHas(&LiveOut, location / 16);
    return true;
}

// Inside a loop (while the list is built, or for a node of a loop body when it is emitted): the loop registers
// must survive calls.
uint32_t SWVP_NODE::QueryBuilder() {
    // The conditional operator binds more loosely than the logical ones, so either condition alone
    // gives the all-ones result. LoopDepth covers the time while the list is built, InLoop the
    // emission afterwards.
    return (Builder && Builder->LoopDepth) || InLoop ? 0xFFFFFFFF : 0;
}

void SWVP_NODE::Prepare(bool) {}

// The default for nodes without code of their own: it places the label so that jumps to the node
// resolve. SwvpRunNodePasses takes 1 as success.
uint32_t SWVP_NODE::Emit() {
    SwvpPlaceLabel(Code, Label);
    return 1;
}

// One backward data-flow step: LiveOut is the union of the successors' LiveIn, and LiveIn is the
// uses plus whatever of LiveOut is not killed. With out {3, 5}, kills {3} and uses {1}, LiveIn
// becomes {1, 5}. Just a change of LiveIn is reported, because other nodes read nothing else from
// this one.
bool SWVP_NODE::UpdateLiveness() {
    SWVP_SLOT_SET out;
    SwvpSlotSetClear(&out);
    for (auto* c = Successors.Head; c; c = c->Next)
        SwvpSlotSetUnion(&out, &c->Item->LiveIn);
    SWVP_SLOT_SET kills, in;
    // Both sets are still uninitialised here, so every override of these two methods must clear
    // its argument before adding to it.
    CollectKills(&kills);
    CollectUses(&in);
    SWVP_SLOT_SET through = out;
    SwvpSlotSetRemove(&through, &kills);
    SwvpSlotSetUnion(&in, &through);
    LiveOut = out;
    const bool changed = !SwvpSlotSetEqual(&in, &LiveIn);
    LiveIn = in;
    return changed;
}

void SWVP_NODE::CollectKills(SWVP_SLOT_SET* out) {
    SwvpSlotSetClear(out);
}

void SWVP_NODE::CollectUses(SWVP_SLOT_SET* out) {
    SwvpSlotSetClear(out);
}

uint32_t SWVP_NODE::GetKind() {
    return SWVP_KIND_PLAIN;
}

SWVP_BLOCK_NODE::SWVP_BLOCK_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_NODE(c, b, instruction) {}

SWVP_BLOCK_NODE::~SWVP_BLOCK_NODE() {
    // The front end was allocated raw, so its contents are released first and its memory after
    // that. It stays null for a block that was never prepared.
    if (FrontEnd) {
        SwvpFrontEndRelease(FrontEnd);
        DrvFree(FrontEnd);
    }
}

// Decodes the block's instructions into a temporary array and translates them through a new front
// end. Run it once per node: FrontEnd is overwritten without freeing an earlier one.
void SWVP_BLOCK_NODE::Prepare(bool singleBlock) {
    uint32_t capacity = 32;
    Scoped records(SwvpAllocChecked(capacity * sizeof(SWVP_DECODED)));
    uint32_t count = 0;
    FrontEnd = static_cast<SWVP_FRONTEND*>(SwvpAllocChecked(sizeof(SWVP_FRONTEND)));
    *FrontEnd = SWVP_FRONTEND{};
    SwvpFrontEndInit(FrontEnd, Compiler, this);
    // An operand block's tokens lie in its owner and not in the builder's stream, so its walk is
    // bounded by the word after its own end token.
    const uint32_t* end = OperandBlock ? End + 1 : StreamEnd(Builder);
    // Set for operand blocks alone, and cleared after decoding so that the setting does not carry
    // over to the next block.
    Compiler->AcceptOperandScratch = OperandBlock;
    for (const uint32_t* p = Instruction; p && p < End && *p != SWVP_END_TOKEN; p = SwvpNextToken(p, end)) {
        if (count == capacity) {
            // The larger array is allocated before the old one is given up, so a refused
            // allocation still leaves records owning the old one.
            const uint32_t grown = capacity + 32;
            auto* bigger = static_cast<SWVP_DECODED*>(SwvpAllocChecked(grown * sizeof(SWVP_DECODED)));
            std::memcpy(bigger, records.Block, count * sizeof(SWVP_DECODED));
            DrvFree(records.Release());
            records.Block = bigger;
            capacity = grown;
        }
        SwvpDecodeInstruction(Compiler, static_cast<SWVP_DECODED*>(records.Block) + count, p, end);
        ++count;
    }
    Compiler->AcceptOperandScratch = 0;
    SwvpSetupVariant(Compiler, static_cast<SWVP_DECODED*>(records.Block), count, singleBlock && !OperandBlock ? 1 : 0);
    SwvpTranslateBlock(FrontEnd, static_cast<SWVP_DECODED*>(records.Block), count);
}

// The sets come from the front end, so SwvpPrepareNodes must run before SwvpComputeLiveness; an
// unprepared block would report that it writes and reads nothing. The 16 bytes copied are the 128
// slots.
void SWVP_BLOCK_NODE::CollectKills(SWVP_SLOT_SET* out) {
    SwvpSlotSetClear(out);
    if (FrontEnd && FrontEnd->Written)
        std::memcpy(out->Bits, FrontEnd->Written, 16);
}

void SWVP_BLOCK_NODE::CollectUses(SWVP_SLOT_SET* out) {
    SwvpSlotSetClear(out);
    if (FrontEnd && FrontEnd->UpwardExposed)
        std::memcpy(out->Bits, FrontEnd->UpwardExposed, 16);
}

SWVP_PREDICATED_BLOCK_NODE::SWVP_PREDICATED_BLOCK_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b,
                                                       const uint32_t* instruction)
    : SWVP_BLOCK_NODE(c, b, instruction) {
    // The predicate follows the destination and its relative token.
    const uint32_t dst = Param(instruction, 1);
    const uint32_t predicate = Param(instruction, (dst & 0x2000) ? 3 : 2);
    CheckedIndex(predicate, kTypePredicate, 1);
    // Selectors are 2 bits each from bit 16 upwards. A selector byte of 0xE4 unpacks to 0, 1, 2,
    // 3, one predicate component per destination component.
    for (uint32_t k = 0; k < 4; ++k)
        PredicateSelector[k] = static_cast<uint8_t>((predicate >> (16 + 2 * k)) & 3);
    PredicateNegate = Negated(predicate) ? 1 : 0;
}

SWVP_LOOP_NODE::SWVP_LOOP_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_NODE(c, b, instruction), TopLabel(c->Code ? SwvpNewLabel(c->Code) : 0) {}

// LOOP names the loop register first and the integer constant second, while REP has just the
// integer constant. Register i2 gives a count offset of -272 - 48 = -320, with start at -316 and
// step at -312.
void SWVP_LOOP_NODE::ResolveCounterRegister() {
    const uint32_t which = IrOpcode(*Instruction) == kIrLoop ? 2 : 1;
    if (which == 2)
        CheckedIndex(Param(Instruction, 1), kTypeLoop, 1);
    IntegerRegister = CheckedIndex(Param(Instruction, which), kTypeConstInt, SWVP_INT_REGISTERS);
    // i n lies 272 + 16 (n + 1) bytes below the splatted base: count, start, step.
    CountOffset = -272 - 16 * (static_cast<int32_t>(IntegerRegister) + 1);
    StartOffset = CountOffset + 4;
    StepOffset = CountOffset + 8;
}

SWVP_ENDLOOP_NODE::SWVP_ENDLOOP_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_NODE(c, b, instruction), BreakLabel(c->Code ? SwvpNewLabel(c->Code) : 0),
      ExitLabel(c->Code ? SwvpNewLabel(c->Code) : 0) {}

SWVP_CALL_NODE::SWVP_CALL_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_NODE(c, b, instruction) {
    LabelNumber = CheckedIndex(Param(instruction, 1), kTypeLabel, 2048);
}

// The condition is either the predicate register, resolved to one component by its first selector,
// or a boolean constant, resolved to the word that holds its bit. OnPredicate records which of the
// two sets of fields is valid.
SWVP_CALLNZ_NODE::SWVP_CALLNZ_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_CALL_NODE(c, b, instruction) {
    const uint32_t condition = Param(instruction, 2);
    Negate = Negated(condition) ? 1 : 0;
    if (SwvpRegType(condition) == kTypePredicate) {
        CheckedIndex(condition, kTypePredicate, 1);
        OnPredicate = 1;
        PredicateComponent = kIrPredicateBase + 16 * ((condition >> 16) & 3);
    } else {
        BoolRegister = CheckedIndex(condition, kTypeConstBool, SWVP_BOOL_REGISTERS);
        WordOffset = BoolWordOffset(BoolRegister);
    }
}

SWVP_INDEXED_CALL_NODE::SWVP_INDEXED_CALL_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_NODE(c, b, instruction) {
    LabelNumber = CheckedIndex(Param(instruction, 1), kTypeLabel, 2048);
    // The label is relatively addressed, so the next word names the index source: the loop
    // register, or a component of address register 0. Component 1 gives 2048 + 16 = 2064. Other
    // register types are refused.
    const uint32_t rel = Param(instruction, 2);
    if (SwvpRegType(rel) == kTypeLoop) {
        CheckedIndex(rel, kTypeLoop, 1);
        LoopRelative = 1;
    } else {
        CheckedIndex(rel, kTypeAddr, 1);
        AddressComponent = 2048 + 16 * ((rel >> 16) & 3);
    }
}

SWVP_INDEXED_CALLNZ_NODE::SWVP_INDEXED_CALLNZ_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_INDEXED_CALL_NODE(c, b, instruction) {
    // The relative token of the label takes word 2, which moves the condition to word 3, one later
    // than in a direct CALLNZ.
    const uint32_t condition = Param(instruction, 3);
    BoolRegister = CheckedIndex(condition, kTypeConstBool, SWVP_BOOL_REGISTERS);
    WordOffset = BoolWordOffset(BoolRegister);
    Negate = Negated(condition) ? 1 : 0;
}

SWVP_SUBROUTINE_LABEL_NODE::SWVP_SUBROUTINE_LABEL_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b,
                                                       const uint32_t* instruction)
    : SWVP_SUBROUTINE_LABEL_BASE_NODE(c, b, instruction) {
    LabelNumber = CheckedIndex(Param(instruction, 1), kTypeLabel, 2048);
}

SWVP_BREAK_NODE::SWVP_BREAK_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_NODE(c, b, instruction) {}

SWVP_BRANCH_OPERAND::~SWVP_BRANCH_OPERAND() {
    DeleteNode(Block);
}

SWVP_BREAKC_NODE::SWVP_BREAKC_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_BREAK_NODE(c, b, instruction) {
    Predicate = ComparePredicate((*instruction >> 16) & 7);
    // The cursor is shared by both operands. If the second one is refused, unwinding destroys the
    // Operand members, and that deletes a block already built for the first.
    uint32_t cursor = 1;
    SetUpOperand(this, &Operand[0], instruction, &cursor, 0);
    SetUpOperand(this, &Operand[1], instruction, &cursor, 1);
}

// Operand blocks are not in the builder's node list, so SwvpPrepareNodes doesn't reach them; their
// owner has to prepare them here.
void SWVP_BREAKC_NODE::Prepare(bool) {
    for (auto& op : Operand)
        if (op.Block)
            op.Block->Prepare(false);
}

void SWVP_BREAKC_NODE::CollectUses(SWVP_SLOT_SET* out) {
    SwvpSlotSetClear(out);
    OperandUses(Operand, out);
}

SWVP_BREAKP_NODE::SWVP_BREAKP_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_BREAK_NODE(c, b, instruction) {
    const uint32_t predicate = Param(instruction, 1);
    CheckedIndex(predicate, kTypePredicate, 1);
    PredicateComponent = kIrPredicateBase + 16 * ((predicate >> 16) & 3);
    Negate = Negated(predicate) ? 1 : 0;
}

SWVP_IF_NODE::SWVP_IF_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_BRANCH_NODE(c, b, instruction) {
    const uint32_t condition = Param(instruction, 1);
    BoolRegister = CheckedIndex(condition, kTypeConstBool, SWVP_BOOL_REGISTERS);
    Negate = Negated(condition) ? 1 : 0;
    WordOffset = BoolWordOffset(BoolRegister);
}

SWVP_IF_PRED_NODE::SWVP_IF_PRED_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_MASKED_BRANCH_NODE(c, b, instruction) {
    const uint32_t predicate = Param(instruction, 1);
    CheckedIndex(predicate, kTypePredicate, 1);
    PredicateComponent = kIrPredicateBase + 16 * ((predicate >> 16) & 3);
    Negate = Negated(predicate) ? 1 : 0;
}

SWVP_IFC_NODE::SWVP_IFC_NODE(SWVP_COMPILER* c, SWVP_IR_BUILDER* b, const uint32_t* instruction)
    : SWVP_MASKED_BRANCH_NODE(c, b, instruction) {
    Predicate = ComparePredicate((*instruction >> 16) & 7);
    uint32_t cursor = 1;
    SetUpOperand(this, &Operand[0], instruction, &cursor, 0);
    SetUpOperand(this, &Operand[1], instruction, &cursor, 1);
}

void SWVP_IFC_NODE::Prepare(bool) {
    for (auto& op : Operand)
        if (op.Block)
            op.Block->Prepare(false);
}

void SWVP_IFC_NODE::CollectUses(SWVP_SLOT_SET* out) {
    SwvpSlotSetClear(out);
    OperandUses(Operand, out);
}

// Emission belongs to the code generator.
uint32_t SWVP_BLOCK_NODE::Emit() {
    return SwvpEmitBlockNode(this);
}
uint32_t SWVP_PREDICATED_BLOCK_NODE::Emit() {
    return SwvpEmitPredicatedBlockNode(this);
}
uint32_t SWVP_ENTRY_NODE::Emit() {
    return SwvpEmitEntryNode(this);
}
uint32_t SWVP_RET_NODE::Emit() {
    return SwvpEmitRetNode(this);
}
// The first RET ends the program and reads nothing. A later RET ends a subroutine, and
// SwvpComputeSuccessors gives it no link back to its callers, so every slot is taken as still
// needed.
void SWVP_RET_NODE::CollectUses(SWVP_SLOT_SET* out) {
    SwvpSlotSetClear(out);
    for (int32_t i = 0; i < Index && Builder; ++i)
        if (Builder->Nodes[i]->GetKind() == SWVP_KIND_RET) {
            SwvpSlotSetFill(out); // not the program's own end
            return;
        }
}
uint32_t SWVP_LOOP_NODE::Emit() {
    return SwvpEmitLoopNode(this);
}
uint32_t SWVP_REP_NODE::Emit() {
    return SwvpEmitRepNode(this);
}
uint32_t SWVP_ENDLOOP_NODE::Emit() {
    return SwvpEmitEndLoopNode(this);
}
uint32_t SWVP_ENDREP_NODE::Emit() {
    return SwvpEmitEndRepNode(this);
}
uint32_t SWVP_CALL_NODE::Emit() {
    return SwvpEmitCallNode(this);
}
uint32_t SWVP_CALLNZ_NODE::Emit() {
    return SwvpEmitCallNzNode(this);
}
uint32_t SWVP_INDEXED_CALL_NODE::Emit() {
    return SwvpEmitIndexedCallNode(this);
}
uint32_t SWVP_INDEXED_CALLNZ_NODE::Emit() {
    return SwvpEmitIndexedCallNzNode(this);
}
uint32_t SWVP_SUB_EXIT_NODE::Emit() {
    return SwvpEmitSubExitNode(this);
}
uint32_t SWVP_SUB_BEGIN_NODE::Emit() {
    return SwvpEmitSubBeginNode(this);
}
uint32_t SWVP_SUBROUTINE_LABEL_NODE::Emit() {
    return SwvpEmitLabelNode(this);
}
uint32_t SWVP_BREAK_NODE::Emit() {
    return SwvpEmitBreakNode(this);
}
uint32_t SWVP_BREAKC_NODE::Emit() {
    return SwvpEmitBreakCNode(this);
}
uint32_t SWVP_BREAKP_NODE::Emit() {
    return SwvpEmitBreakPNode(this);
}
uint32_t SWVP_IF_NODE::Emit() {
    return SwvpEmitIfNode(this);
}
uint32_t SWVP_ELSE_NODE::Emit() {
    return SwvpEmitElseNode(this);
}
uint32_t SWVP_ENDIF_NODE::Emit() {
    return SwvpEmitEndIfNode(this);
}
uint32_t SWVP_MASKED_ELSE_NODE::Emit() {
    return SwvpEmitMaskedElseNode(this);
}
uint32_t SWVP_MASKED_ENDIF_NODE::Emit() {
    return SwvpEmitMaskedEndIfNode(this);
}
uint32_t SWVP_IF_PRED_NODE::Emit() {
    return SwvpEmitIfPredNode(this);
}
uint32_t SWVP_IFC_NODE::Emit() {
    return SwvpEmitIfcNode(this);
}

// ---- the builder

SWVP_IR_BUILDER::~SWVP_IR_BUILDER() {
    SwvpIrBuilderRelease(this);
}

// Frees all that the builder owns. NodeCount limits the loop because entries beyond it were never
// written. Pointers and count are reset, so the destructor can run after an explicit release
// without freeing anything twice.
void SwvpIrBuilderRelease(SWVP_IR_BUILDER* b) {
    if (b->Nodes) {
        for (uint32_t i = 0; i < b->NodeCount; ++i)
            DeleteNode(b->Nodes[i]);
        DrvFree(b->Nodes);
        b->Nodes = nullptr;
    }
    b->NodeCount = 0;
    DrvFree(b->IfStack);
    b->IfStack = nullptr;
    DrvFree(b->OwnedStream);
    b->OwnedStream = nullptr;
    SwvpListClear(&b->Labels);
    SwvpListClear(&b->Calls);
    SwvpListClear(&b->Loops);
    SwvpListClear(&b->LaneIfs);
    SwvpListClear(&b->DirectCalls);
    SwvpListClear(&b->IndexedCalls);
}

// Appends one definition to the program's tables. A register defined twice gets two entries, in
// stream order.
void SwvpRecordConstantDef(SWVP_IR_BUILDER* b, const uint32_t* instruction) {
    SWVP_CONST_DEFS& defs = b->Compiler->Program->Defs;
    const uint32_t op = IrOpcode(*instruction);
    const uint32_t reg = Param(instruction, 1);
    const uint32_t type = SwvpRegType(reg);
    if (op == kDef) {
        const uint32_t n = CheckedIndex(reg, kTypeConst, SWVP_FLOAT_REGISTERS);
        // Called just for its length check: the copy below reads words 2 to 5.
        Param(instruction, 5);
        if (defs.FloatCount >= 256)
            SwvpRefuse("more than 256 float constant definitions");
        SWVP_FLOAT_DEF& d = defs.Float[defs.FloatCount++];
        std::memcpy(d.Value, instruction + 2, 16);
        d.Register = n;
    } else if (op == kDefI) {
        const uint32_t n = CheckedIndex(reg, kTypeConstInt, SWVP_INT_REGISTERS);
        Param(instruction, 5);
        if (defs.IntCount >= 16)
            SwvpRefuse("more than 16 integer constant definitions");
        SWVP_INT_DEF& d = defs.Int[defs.IntCount++];
        // Three values are kept, each scaled by 64. Unsigned multiplication wraps without
        // undefined behaviour and still gives the right negative result: -1 becomes 0xFFFFFFC0,
        // which is -64.
        for (uint32_t k = 0; k < 3; ++k)
            d.Value[k] = static_cast<int32_t>(instruction[2 + k] * 64u);
        d.Zero = 0;
        d.Register = n;
    } else if (op == kDefB) {
        const uint32_t n = CheckedIndex(reg, kTypeConstBool, SWVP_BOOL_REGISTERS);
        const uint32_t value = Param(instruction, 2);
        if (defs.BoolCount >= 16)
            SwvpRefuse("more than 16 boolean constant definitions");
        SWVP_BOOL_DEF& d = defs.Bool[defs.BoolCount++];
        // Clears the whole record, so bytes that the two assignments below don't touch hold zero.
        std::memset(&d, 0, sizeof(d));
        d.Value = value != 0 ? 1 : 0;
        d.Register = n;
    }
    (void)type;
}

void SwvpCollectConstantDefs(SWVP_IR_BUILDER* b) {
    // Every variant sees the same definitions: the lists hold them once.
    SWVP_CONST_DEFS& defs = b->Compiler->Program->Defs;
    defs.FloatCount = defs.IntCount = defs.BoolCount = 0;
    for (const uint32_t* p = b->Stream + 1; p; p = SwvpNextToken(p, StreamEnd(b))) {
        if (*p == SWVP_END_TOKEN)
            break;
        const uint32_t op = IrOpcode(*p);
        if (op == kDef || op == kDefI || op == kDefB)
            SwvpRecordConstantDef(b, p);
    }
}

// Length of a subroutine from its LABEL through its RET, both included: a 2-word LABEL, a 3-word
// instruction and a 1-word RET give 6. Reaching the end token or the stream's end first is
// refused.
uint32_t SwvpCountToReturn(const uint32_t* label, const uint32_t* end) {
    uint32_t words = 0;
    for (const uint32_t* p = label; p; p = SwvpNextToken(p, end)) {
        if (*p == SWVP_END_TOKEN)
            break;
        words += Length(p);
        if (IrOpcode(*p) == kRet)
            return words;
    }
    SwvpRefuse("subroutine without RET");
}

void SwvpCollectLabels(SWVP_IR_BUILDER* b) {
    for (const uint32_t* p = b->Stream + 1; p; p = SwvpNextToken(p, StreamEnd(b))) {
        if (*p == SWVP_END_TOKEN)
            break;
        if (IrOpcode(*p) != kLabel)
            continue;
        const uint32_t number = CheckedIndex(Param(p, 1), kTypeLabel, 2048);
        // When a number is labelled twice the earlier entry is dropped, so the last LABEL in the
        // stream supplies the body for inlining.
        if (const SWVP_LABEL_ENTRY* old = IrFindLabel(b, number))
            SwvpListRemove(&b->Labels, *old);
        SwvpListAdd(&b->Labels, SWVP_LABEL_ENTRY{p, number});
    }
}

// Keeps one entry per label number, the last direct call of it in the stream. If label 3 is called
// twice, one pass expands the later call and the next pass the earlier one.
void SwvpCollectCalls(SWVP_IR_BUILDER* b) {
    SwvpListClear(&b->Calls);
    for (const uint32_t* p = b->Stream + 1; p; p = SwvpNextToken(p, StreamEnd(b))) {
        if (*p == SWVP_END_TOKEN)
            break;
        const uint32_t op = IrOpcode(*p);
        if (op != kCall && op != kCallNz)
            continue;
        const uint32_t label = Param(p, 1);
        if (label & 0x2000)
            continue; // a relatively addressed label is reached at run time
        const uint32_t number = CheckedIndex(label, kTypeLabel, 2048);
        for (auto* c = b->Calls.Head; c; c = c->Next)
            if (c->Item.Number == number) {
                SwvpListRemove(&b->Calls, c->Item);
                break;
            }
        SwvpListAdd(&b->Calls, SWVP_LABEL_ENTRY{p, number});
    }
}

// Each pass rewrites the stream with the collected calls replaced by subroutine bodies, until no
// direct call is left or the pass limit is reached. The limit also stops a subroutine that calls
// itself, which would otherwise supply new calls forever. Calls that remain become call nodes.
void SwvpInlineSubroutines(SWVP_IR_BUILDER* b) {
    for (;;) {
        // Labels are collected once, from the first stream. Their pointers stay valid because
        // later passes free just OwnedStream, so each body is copied from the unexpanded text.
        if (b->InlinePasses == 0)
            SwvpCollectLabels(b);
        ++b->InlinePasses;
        SwvpCollectCalls(b);
        if (b->InlinePasses > SWVP_MAX_INLINE_PASSES || b->Calls.Count == 0)
            return;
        // Room: (n + s) x 16 bytes, n the current stream's words / 4.
        const uint32_t* firstEnd = b->Compiler->TokenCopy + b->Compiler->TokenCopyWords;
        // For each call s grows by the subroutine's length plus 2, in units of 4 words. A 103-word
        // stream with one call of a 6-word subroutine gets 25 + 8 = 33 units, or 132 words, while
        // at most 108 are written. The surplus also covers the remainder lost in StreamWords / 4.
        uint64_t s = 0;
        for (auto* c = b->Calls.Head; c; c = c->Next) {
            const SWVP_LABEL_ENTRY* label = IrFindLabel(b, c->Item.Number);
            if (!label)
                SwvpRefuse("call of a label that has no LABEL");
            s += static_cast<uint64_t>(SwvpCountToReturn(label->Instruction, firstEnd)) + 2;
        }
        const uint64_t bytes = (static_cast<uint64_t>(b->StreamWords / 4) + s) * 16;
        // The sum is made in 64 bits and capped before the casts below narrow it to 32.
        if (bytes > (64u << 20))
            SwvpRefuse("inlined program too large");
        Writer w{static_cast<uint32_t*>(SwvpAllocChecked(static_cast<uint32_t>(bytes))),
                 static_cast<uint32_t>(bytes / 4)};
        // Owns the new stream until it is complete, so a refusal while copying frees it and leaves
        // the builder's current stream in place.
        Scoped held(w.Out);
        w.Put(b->Stream[0]);
        for (const uint32_t* p = b->Stream + 1; p; p = SwvpNextToken(p, StreamEnd(b))) {
            if (*p == SWVP_END_TOKEN)
                break;
            const SWVP_LABEL_ENTRY* call = nullptr;
            // Matched by address, not by label number: other calls of the same label are copied
            // unchanged and wait for a later pass.
            for (auto* c = b->Calls.Head; c; c = c->Next)
                if (c->Item.Instruction == p)
                    call = &c->Item;
            if (!call) {
                w.Copy(p, Length(p));
                continue;
            }
            const bool conditional = IrOpcode(*p) == kCallNz;
            // A conditional call becomes IF, begin marker, body, exit marker, ENDIF. The condition
            // token is copied whole, so its negation and its register type carry over to the IF
            // node.
            if (conditional) {
                w.Put(0x01000000u | kIf);
                w.Put(Param(p, 2));
            }
            w.Put(SWVP_OPCODE_SUB_BEGIN);
            const SWVP_LABEL_ENTRY* label = IrFindLabel(b, call->Number);
            // The body starts after the LABEL and stops before the RET, because copying the RET
            // would end the caller. Calls inside the body are copied as they are and picked up by
            // the next pass.
            for (const uint32_t* q = SwvpNextToken(label->Instruction, firstEnd); q; q = SwvpNextToken(q, firstEnd)) {
                if (*q == SWVP_END_TOKEN || IrOpcode(*q) == kRet)
                    break;
                w.Copy(q, Length(q));
            }
            w.Put(SWVP_OPCODE_SUB_EXIT);
            if (conditional)
                w.Put(kEndIf);
        }
        w.Put(SWVP_END_TOKEN);
        // The old stream is freed only now, because the loop above was still reading it. The
        // entries in Calls point into it and must not be used until SwvpCollectCalls rebuilds the
        // list at the top of the next pass.
        DrvFree(b->OwnedStream);
        b->OwnedStream = static_cast<uint32_t*>(held.Release());
        b->Stream = b->OwnedStream;
        b->StreamWords = w.Count;
    }
}

// Turns one instruction into one registered node and links it with its open loop or IF. Null means
// that the opcode has no node, and nothing has been registered then. The limit test here covers
// the single Register call on each path below.
SWVP_NODE* SwvpCreateNode(SWVP_IR_BUILDER* b, const uint32_t* p) {
    if (b->NodeCount >= SWVP_MAX_NODES)
        SwvpRefuse("more than 1024 nodes");
    SWVP_COMPILER* c = b->Compiler;
    const uint32_t cls = SwvpClassifyOpcode(p);
    // Read before the switch, because the RET case clears NoReturn. The first RET is therefore not
    // counted as lying after a return.
    const bool afterReturn = !b->NoReturn;
    SWVP_NODE* node = nullptr;
    if (cls == 0) {
        if (SwvpIsPredicated(p))
            node = Register(b, Make<SWVP_PREDICATED_BLOCK_NODE>(c, b, p));
        else
            node = Register(b, Make<SWVP_BLOCK_NODE>(c, b, p));
    } else {
        const uint32_t op = IrOpcode(*p);
        switch (op) {
            case kCall:
            case kCallNz: {
                const bool relative = Param(p, 1) & 0x2000;
                if (relative) {
                    node = op == kCall ? Register(b, Make<SWVP_INDEXED_CALL_NODE>(c, b, p))
                                       : Register(b, Make<SWVP_INDEXED_CALLNZ_NODE>(c, b, p));
                    SwvpListAdd(&b->IndexedCalls, node);
                } else {
                    node = op == kCall ? Register(b, Make<SWVP_CALL_NODE>(c, b, p))
                                       : Register(b, Make<SWVP_CALLNZ_NODE>(c, b, p));
                    SwvpListAdd(&b->DirectCalls, node);
                }
                break;
            }
            case kIrLoop:
            case kRep: {
                SWVP_LOOP_NODE* loop = op == kIrLoop ? Make<SWVP_LOOP_NODE>(c, b, p)
                                                     : static_cast<SWVP_LOOP_NODE*>(Make<SWVP_REP_NODE>(c, b, p));
                // Registered before the operands are resolved, so that the builder already owns
                // the node if ResolveCounterRegister refuses.
                Register(b, loop);
                loop->ResolveCounterRegister();
                PushLoop(b, loop);
                node = loop;
                break;
            }
            case kRet:
                node = Register(b, Make<SWVP_RET_NODE>(c, b, p));
                b->NoReturn = 0;
                break;
            case kEndLoop:
            case kEndRep: {
                SWVP_LOOP_NODE* loop = PopLoop(b, op == kEndLoop ? SWVP_KIND_LOOP : SWVP_KIND_REP);
                SWVP_ENDLOOP_NODE* end = op == kEndLoop
                                             ? Make<SWVP_ENDLOOP_NODE>(c, b, p)
                                             : static_cast<SWVP_ENDLOOP_NODE*>(Make<SWVP_ENDREP_NODE>(c, b, p));
                Register(b, end);
                end->LoopNode = loop;
                loop->EndNode = end;
                node = end;
                break;
            }
            case kLabel:
                node = Register(b, Make<SWVP_SUBROUTINE_LABEL_NODE>(c, b, p));
                break;
            case kIf: {
                // A predicate can differ between lanes, so this IF counts as per-lane and masks
                // its region; a boolean constant is the same for all lanes and leads to a plain
                // branch.
                const bool onPredicate = SwvpRegType(Param(p, 1)) == kTypePredicate;
                SWVP_BRANCH_NODE* branch = onPredicate
                                               ? static_cast<SWVP_BRANCH_NODE*>(Make<SWVP_IF_PRED_NODE>(c, b, p))
                                               : static_cast<SWVP_BRANCH_NODE*>(Make<SWVP_IF_NODE>(c, b, p));
                Register(b, branch);
                PushIf(b, branch, onPredicate);
                node = branch;
                break;
            }
            case kIfc: {
                SWVP_BRANCH_NODE* branch = Make<SWVP_IFC_NODE>(c, b, p);
                Register(b, branch);
                PushIf(b, branch, true);
                node = branch;
                break;
            }
            case kElse: {
                SWVP_BRANCH_NODE* open = b->CurrentIf;
                // An IF accepts a single ELSE. The ELSE is not pushed, so CurrentIf still names
                // the IF when its ENDIF arrives.
                if (!open || open->ElseNode)
                    SwvpRefuse("ELSE without its IF");
                SWVP_BRANCH_NODE* e = open->GetKind() == SWVP_KIND_IF
                                          ? static_cast<SWVP_BRANCH_NODE*>(Make<SWVP_ELSE_NODE>(c, b, p))
                                          : static_cast<SWVP_BRANCH_NODE*>(Make<SWVP_MASKED_ELSE_NODE>(c, b, p));
                Register(b, e);
                e->PartnerIf = open;
                open->ElseNode = e;
                node = e;
                break;
            }
            case kEndIf: {
                SWVP_BRANCH_NODE* open = b->CurrentIf;
                if (!open || b->IfDepth == 0)
                    SwvpRefuse("ENDIF without its IF");
                const bool plain = open->GetKind() == SWVP_KIND_IF;
                SWVP_BRANCH_NODE* e = plain ? static_cast<SWVP_BRANCH_NODE*>(Make<SWVP_ENDIF_NODE>(c, b, p))
                                            : static_cast<SWVP_BRANCH_NODE*>(Make<SWVP_MASKED_ENDIF_NODE>(c, b, p));
                Register(b, e);
                // LaneIfDepth must fall just for those IFs that PushIf counted, which are the ones
                // whose kind is not SWVP_KIND_IF.
                if (!plain && b->LaneIfDepth)
                    --b->LaneIfDepth;
                --b->IfDepth;
                b->CurrentIf = b->IfDepth ? b->IfStack[b->IfDepth - 1] : nullptr;
                e->PartnerIf = open;
                // ENDIF and ELSE are linked both ways, so emission can reach any part of the
                // construct from any of its nodes. ElseNode stays null when there was no ELSE.
                e->ElseNode = open->ElseNode;
                open->EndifNode = e;
                if (open->ElseNode)
                    open->ElseNode->EndifNode = e;
                node = e;
                break;
            }
            case kBreak:
            case kBreakC:
            case kBreakP: {
                if (!b->CurrentLoop)
                    SwvpRefuse("break outside a loop");
                SWVP_BREAK_NODE* br = op == kBreak    ? Make<SWVP_BREAK_NODE>(c, b, p)
                                      : op == kBreakC ? static_cast<SWVP_BREAK_NODE*>(Make<SWVP_BREAKC_NODE>(c, b, p))
                                                      : static_cast<SWVP_BREAK_NODE*>(Make<SWVP_BREAKP_NODE>(c, b, p));
                Register(b, br);
                node = WithLoop(b, br);
                break;
            }
            case SWVP_OPCODE_SUB_EXIT:
                node = Register(b, Make<SWVP_SUB_EXIT_NODE>(c, b, p));
                break;
            case SWVP_OPCODE_SUB_BEGIN:
                node = Register(b, Make<SWVP_SUB_BEGIN_NODE>(c, b, p));
                break;
            default:
                // Leaves before node is dereferenced below. SwvpBuildNodeList ignores the result
                // for such instructions.
                return nullptr;
        }
    }
    // Code after the first RET belongs to subroutines, and a call may reach it from inside a loop
    // or a per-lane IF. It is therefore marked for the worst case, as the RET nodes themselves
    // are.
    if (afterReturn || IrOpcode(*p) == kRet) {
        node->Masked = 1;
        node->InLoop = 1;
        node->InSubroutine = 1;
    }
    return node;
}

// Groups straight-line instructions into blocks and gives each control-flow instruction its own
// node. A plain mov and add followed by a predicated mul and a plain mov give three blocks: the
// first two together, the mul alone, then the last mov.
void SwvpBuildNodeList(SWVP_IR_BUILDER* b) {
    SWVP_COMPILER* c = b->Compiler;
    b->NoReturn = 1;
    b->CurrentLoop = nullptr;
    b->CurrentIf = nullptr;
    Register(b, Make<SWVP_ENTRY_NODE>(c, b, b->Stream));
    const uint32_t* end = StreamEnd(b);
    SWVP_BLOCK_NODE* open = nullptr;
    const uint32_t* p = b->Stream + 1;
    for (; p && *p != SWVP_END_TOKEN; p = SwvpNextToken(p, end)) {
        const uint32_t cls = SwvpClassifyOpcode(p);
        const uint32_t* next = SwvpNextToken(p, end);
        if (cls != 0) {
            if (open)
                open->End = p;
            open = nullptr;
            if (cls == 1 || cls == 4)
                SwvpCreateNode(b, p);
            continue;
        }
        const bool predicated = SwvpIsPredicated(p);
        // A predicated instruction always starts its own block, so one predicate applies to
        // everything in that block.
        if (predicated || !open) {
            if (open)
                open->End = p;
            open = static_cast<SWVP_BLOCK_NODE*>(SwvpCreateNode(b, p));
        }
        // End is exclusive and moves with each instruction added. Without a next instruction it
        // falls back to the last word; the loop then ends with p null and the stream is refused
        // below.
        open->End = next ? next : end - 1;
        const uint32_t dst = Param(p, 1);
        // A relatively addressed destination closes the block, so a block has at most one, in its
        // last instruction, and DestinationToken describes that one.
        if (dst & 0x2000) {
            open->RelativeDestination = 1;
            open->DestinationToken = dst;
            open = nullptr;
        } else if (predicated) {
            open = nullptr;
        }
    }
    if (!p)
        SwvpRefuse("end token missing");
    if (open)
        open->End = p;
    // A program without a RET gets one here, so the list always has an end for the passes to stop
    // at. Its instruction pointer is the end token.
    if (b->NoReturn) {
        if (b->NodeCount >= SWVP_MAX_NODES)
            SwvpRefuse("more than 1024 nodes");
        Register(b, Make<SWVP_RET_NODE>(c, b, p));
    }
}

// Marks the nodes strictly between the start and end of each region; list order is stream order,
// so an index range covers nested constructs too. A loop body is masked if it has a break, because
// lanes may then leave at different times. The links EndNode and EndifNode must already be set.
void SwvpMarkMaskedRegions(SWVP_IR_BUILDER* b) {
    for (auto* c = b->Loops.Head; c; c = c->Next) {
        SWVP_LOOP_NODE* loop = c->Item;
        if (!loop->EndNode)
            continue;
        for (int32_t i = loop->Index + 1; i < loop->EndNode->Index; ++i) {
            b->Nodes[i]->InLoop = 1;
            if (loop->ContainsBreak)
                b->Nodes[i]->Masked = 1;
        }
    }
    for (auto* c = b->LaneIfs.Head; c; c = c->Next) {
        SWVP_BRANCH_NODE* lane = c->Item;
        if (lane->GetKind() != SWVP_KIND_LANE_IF || !lane->EndifNode)
            continue;
        for (int32_t i = lane->Index + 1; i < lane->EndifNode->Index; ++i)
            b->Nodes[i]->Masked = 1;
    }
}

// The order of steps matters: definitions, inlining, node list, region marks, call links, depth
// check. StreamWords is taken from the compiler's token copy, so stream must have that length.
void SwvpIrBuilderInit(SWVP_IR_BUILDER* b, const uint32_t* stream, uint32_t tokenCount, SWVP_COMPILER* compiler) {
    (void)tokenCount;
    b->Compiler = compiler;
    b->Code = compiler->Code;
    b->Stream = stream;
    b->StreamWords = compiler->TokenCopyWords;
    b->LoopLaneStack = SWVP_RUNTIME_STACK{4992, 4988, b->Code, 1, 3, 0, 1};
    b->BranchMaskStack = SWVP_RUNTIME_STACK{4956, 4952, b->Code, 1, 3, 0, 1};
    b->CounterSaveStack = SWVP_RUNTIME_STACK{3332, 3328, b->Code, 4, 3, 0, 1};
    b->LoopRegisterSaveStack = SWVP_RUNTIME_STACK{3368, 3364, b->Code, 4, 3, 0, 1};
    b->Nodes = static_cast<SWVP_NODE**>(SwvpAllocChecked(SWVP_MAX_NODES * sizeof(SWVP_NODE*)));
    b->NodeCount = 0;
    b->IfStack = static_cast<SWVP_BRANCH_NODE**>(SwvpAllocChecked(SWVP_MAX_OPEN_IFS * sizeof(SWVP_BRANCH_NODE*)));
    b->IfDepth = 0;
    b->LoopDepth = 0;
    b->LaneIfDepth = 0;
    // Comes before inlining, which copies subroutine bodies: a definition inside a subroutine
    // would otherwise be recorded once per copy.
    SwvpCollectConstantDefs(b);
    SwvpInlineSubroutines(b);
    SwvpBuildNodeList(b);
    if (b->LoopDepth)
        SwvpRefuse("loop still open at the end");
    if (b->IfDepth)
        SwvpRefuse("IF still open at the end");
    SwvpMarkMaskedRegions(b);
    // A call left after inlining is linked to the LABEL node of its number.
    for (auto* c = b->DirectCalls.Head; c; c = c->Next) {
        auto* call = static_cast<SWVP_CALL_NODE*>(c->Item);
        // Stops at the first LABEL node with the number. MeasureRegion follows Target, so these
        // links must exist before the depth check.
        for (uint32_t i = 0; i < b->NodeCount && !call->Target; ++i)
            if (b->Nodes[i]->GetKind() == SWVP_KIND_LABEL &&
                static_cast<SWVP_SUBROUTINE_LABEL_NODE*>(b->Nodes[i])->LabelNumber == call->LabelNumber)
                call->Target = static_cast<SWVP_SUBROUTINE_LABEL_NODE*>(b->Nodes[i]);
        if (!call->Target)
            SwvpRefuse("call of a label that has no LABEL");
    }
    SwvpCheckRuntimeDepth(b);
}

namespace {

// What a stretch of code pushes at most on the run-time stacks, and how deep its calls nest.
struct StackUse {
    uint32_t LaneIfs = 0;   // branch-mask stack
    uint32_t LoopLanes = 0; // loop-lane stack
    uint32_t Saves = 0;     // counter-save and register-save stacks
    uint32_t Calls = 0;
    // Takes the maximum of each field separately. The peaks may lie at different places, so the
    // result is a bound for each stack and not a snapshot of one moment.
    void Widen(const StackUse& o) {
        LaneIfs = LaneIfs > o.LaneIfs ? LaneIfs : o.LaneIfs;
        LoopLanes = LoopLanes > o.LoopLanes ? LoopLanes : o.LoopLanes;
        Saves = Saves > o.Saves ? Saves : o.Saves;
        Calls = Calls > o.Calls ? Calls : o.Calls;
    }
};

enum : uint8_t { kUnvisited = 0, kVisiting = 1, kMeasured = 2 };

// The most a region (the program from node 0, or a subroutine from its LABEL) pushes, through its calls.
StackUse MeasureRegion(SWVP_IR_BUILDER* b, uint32_t start, uint8_t* state, StackUse* measured) {
    // The kVisiting mark means that this region is still being measured further up the recursion,
    // so reaching it again proves a cycle of calls. A finished region is answered from measured,
    // so a subroutine called many times is walked once.
    if (state[start] == kVisiting)
        SwvpRefuse("a subroutine calls itself");
    if (state[start] == kMeasured)
        return measured[start];
    state[start] = kVisiting;
    // The variable now follows the depth at the current node, while most keeps the highest value
    // seen and becomes the result.
    StackUse now, most;
    for (uint32_t i = start; i < b->NodeCount; ++i) {
        SWVP_NODE* node = b->Nodes[i];
        const uint32_t kind = node->GetKind();
        if (kind == SWVP_KIND_RET)
            break;
        if (kind == SWVP_KIND_LABEL && i != start)
            break;
        if (kind == SWVP_KIND_LANE_IF) {
            ++now.LaneIfs;
        } else if (kind == SWVP_KIND_MASKED_ENDIF) {
            now.LaneIfs -= now.LaneIfs ? 1 : 0;
        } else if (kind == SWVP_KIND_LOOP || kind == SWVP_KIND_REP) {
            auto* loop = static_cast<SWVP_LOOP_NODE*>(node);
            // An outermost loop of the main program has no loop registers to save. A loop in a
            // subroutine counts at any level, because its caller may already be inside a loop. The
            // loop end below repeats the same conditions so that pushes and pops balance.
            now.Saves += (loop->NestingLevel || loop->InSubroutine) ? 1 : 0;
            now.LoopLanes += loop->ContainsBreak ? 1 : 0;
        } else if (kind == SWVP_KIND_ENDLOOP || kind == SWVP_KIND_ENDREP) {
            const SWVP_LOOP_NODE* loop = static_cast<SWVP_ENDLOOP_NODE*>(node)->LoopNode;
            if (loop && (loop->NestingLevel || loop->InSubroutine) && now.Saves)
                --now.Saves;
            if (loop && loop->ContainsBreak && now.LoopLanes)
                --now.LoopLanes;
        } else if (kind == SWVP_KIND_CALL || kind == SWVP_KIND_CALLNZ) {
            auto* target = static_cast<SWVP_CALL_NODE*>(node)->Target;
            if (target && target->Index >= 0) {
                const StackUse callee = MeasureRegion(b, static_cast<uint32_t>(target->Index), state, measured);
                // The callee's peak sits on top of what is open at the call. A call inside one
                // per-lane IF, to a subroutine that nests two more, needs 3 mask entries and one
                // more call level than the callee itself.
                StackUse inside = now;
                inside.LaneIfs += callee.LaneIfs;
                inside.LoopLanes += callee.LoopLanes;
                inside.Saves += callee.Saves;
                inside.Calls += callee.Calls + 1;
                most.Widen(inside);
            }
        }
        most.Widen(now);
    }
    state[start] = kMeasured;
    measured[start] = most;
    return most;
}

} // namespace

void SwvpCheckRuntimeDepth(SWVP_IR_BUILDER* b) {
    if (!b->NodeCount)
        return;
    auto* state = static_cast<uint8_t*>(SwvpAllocChecked(b->NodeCount));
    Scoped keepState(state);
    auto* measured = static_cast<StackUse*>(SwvpAllocChecked(b->NodeCount * sizeof(StackUse)));
    Scoped keepMeasured(measured);
    // Both arrays have one entry per node and are indexed by a region's first node, though just
    // node 0 and called LABEL nodes are looked up.
    for (uint32_t i = 0; i < b->NodeCount; ++i) {
        state[i] = kUnvisited;
        measured[i] = StackUse{};
    }
    const StackUse use = MeasureRegion(b, 0, state, measured);
    // Element 0 of every stack is its reset entry.
    if (use.LaneIfs > SWVP_LANE_STACK_ELEMENTS - 1 || use.LoopLanes > SWVP_LANE_STACK_ELEMENTS - 1)
        SwvpRefuse("per-lane control flow nested deeper than its run-time stack");
    if (use.Saves > SWVP_SAVE_STACK_ELEMENTS - 1)
        SwvpRefuse("loops nested deeper than the loop-register save stacks");
    if (use.Calls > SWVP_MAX_CALL_DEPTH)
        SwvpRefuse("calls nested deeper than four");
}

// ---- node passes

void SwvpAddLoopBody(SWVP_IR_BUILDER* b, SWVP_LIST<SWVP_NODE*>* list, SWVP_NODE* endNode) {
    const uint32_t kind = endNode->GetKind();
    if (kind != SWVP_KIND_ENDLOOP && kind != SWVP_KIND_ENDREP)
        return;
    SWVP_LOOP_NODE* loop = static_cast<SWVP_ENDLOOP_NODE*>(endNode)->LoopNode;
    // Adds the loop node and its body, without the end node. If the end has no loop the range
    // starts at endNode->Index and is empty.
    for (int32_t k = loop ? loop->Index : endNode->Index; k < endNode->Index; ++k)
        SwvpListAddUnique(list, b->Nodes[k]);
}

// Walks backwards and gives each node the whole set of nodes that can run after it, not just its
// direct followers. At a loop end the body is added as well, for the jump back. For entry, LOOP,
// block, ENDLOOP, RET the block gets LOOP, itself, ENDLOOP and RET. A RET empties the set, so
// nothing flows from it into subroutines placed behind it.
void SwvpComputeSuccessors(SWVP_IR_BUILDER* b) {
    SWVP_LIST<SWVP_NODE*> later;
    try {
        for (uint32_t i = b->NodeCount; i-- > 0;) {
            SWVP_NODE* node = b->Nodes[i];
            const uint32_t kind = node->GetKind();
            if (kind == SWVP_KIND_RET || kind == SWVP_KIND_DEPTH_RET)
                SwvpListClear(&later);
            if (kind == SWVP_KIND_ENDLOOP || kind == SWVP_KIND_ENDREP)
                SwvpAddLoopBody(b, &later, node);
            SwvpListClear(&node->Successors);
            for (auto* c = later.Head; c; c = c->Next)
                SwvpListAdd(&node->Successors, c->Item);
            SwvpListAddUnique(&later, node);
        }
    } catch (...) {
        // The temporary list is emptied by hand on this path too, since adding an entry may fail
        // halfway through.
        SwvpListClear(&later);
        throw;
    }
    SwvpListClear(&later);
}

void SwvpPrepareNodes(SWVP_IR_BUILDER* b) {
    // A straight-line program has three nodes: entry, one block and RET. The flag tells the
    // block's setup that there is no further code block.
    const bool single = b->NodeCount < 4;
    for (uint32_t i = 0; i < b->NodeCount; ++i)
        b->Nodes[i]->Prepare(single);
}

// Repeats backward scans until a full scan changes nothing. A change restarts from the last node.
// Starting from empty sets, LiveIn can only grow and has 128 slots, so the loop ends, and the
// final unbroken scan has also brought every LiveOut up to date.
void SwvpComputeLiveness(SWVP_IR_BUILDER* b) {
    for (uint32_t i = 0; i < b->NodeCount; ++i) {
        SwvpSlotSetClear(&b->Nodes[i]->LiveIn);
        SwvpSlotSetClear(&b->Nodes[i]->LiveOut);
    }
    bool changed = true;
    while (changed) {
        changed = false;
        for (uint32_t i = b->NodeCount; i-- > 0;) {
            if (b->Nodes[i]->UpdateLiveness()) {
                changed = true;
                break;
            }
        }
    }
}

// Successors and prepared blocks are the input of liveness, and emission can query its result, so
// this order is fixed. The first node whose Emit does not return 1 stops the run with 0, after
// earlier nodes have already emitted their code.
uint32_t SwvpRunNodePasses(SWVP_IR_BUILDER* b) {
    SwvpComputeSuccessors(b);
    SwvpPrepareNodes(b);
    if (SwvpCompilerOptions & SWVP_OPT_LIVENESS)
        SwvpComputeLiveness(b);
    for (uint32_t i = 0; i < b->NodeCount; ++i)
        if (b->Nodes[i]->Emit() != 1)
            return 0;
    return 1;
}
