// The front end: one straight-line block of decoded instructions becomes three-address records over
// numbered locations, then, by value numbering against a binding map, an expression DAG.
#include <algorithm>
#include <cstring>
#include <new>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace {

// Two passes run over a block. SwvpTranslateBlock first sends live instructions through
// SwvpExpandAndTranslate, which copies sources into numbered temporaries, appends the operation's
// records and then clamps saturated results. The second pass replays those records in order, looks
// up the node bound to each operand location, and reuses an equal node or creates one before
// rebinding the destination. Both passes share the SWVP_FRONTEND: its record buffer, downward
// temporary counter, per-slot reader and writer tables, and binding list. SwvpFrontEndInit must
// come first and SwvpFrontEndRelease last, because nodes belong to the front end and not to the
// nodes that point at them.
constexpr uint32_t kInitialRecords = 32;
// Locations below this limit are treated as byte offsets into the context; larger ones are
// compared with the address of the splatted constants. SwvpLoadSources and SwvpSlotIndex must
// agree on this split.
constexpr uint32_t kContextLimit = 65537;

// Filters opcodes before translation. Passing does not promise a result: an opcode that expansion
// does not rewrite and the translator's switch does not name reaches its default case, which
// appends nothing.
bool Translated(uint32_t op) {
    return op <= 24 || (op >= 32 && op <= 37) || (op >= 40 && op <= 48) || (op >= 64 && op <= 80) ||
           (op >= 82 && op <= 96) || (op >= 101 && op <= 104) || op == 107 || op == 222 || op == 223 ||
           (op >= 237 && op <= 239) || op >= 0xFFFD;
}

// These three kinds name the same storage from different uses, so a value written as a destination
// has to be found when it is later read as a register or an address operand.
bool SlotKind(uint32_t kind) {
    return kind == SWVP_LOC_REGISTER || kind == SWVP_LOC_ADDRESS_OPERAND || kind == SWVP_LOC_DESTINATION;
}

bool SameSpace(uint32_t a, uint32_t b) {
    return a == b || (SlotKind(a) && SlotKind(b));
}

// One bit per slot: slot 10 is bit 2 of byte 1. Callers must rule out SWVP_NO_SLOT first, as there
// is no range check.
void SetBit(uint8_t* bits, uint32_t slot) {
    bits[slot / 8] = static_cast<uint8_t>(bits[slot / 8] | (1u << (slot % 8)));
}

bool HasBit(const uint8_t* bits, uint32_t slot) {
    return (bits[slot / 8] >> (slot % 8)) & 1;
}

// Allocates a node and hands it to fe->Nodes, which owns it from then on. First, Second and the
// use count are left for the caller to fill.
SWVP_EXPR_NODE* NewNode(SWVP_FRONTEND* fe, uint32_t op, uint32_t hash) {
    void* room = SwvpAllocChecked(sizeof(SWVP_EXPR_NODE));
    auto* n = new (room) SWVP_EXPR_NODE();
    n->Operation = op;
    n->Hash = hash;
    try {
        SwvpListAdd(&fe->Nodes, n);
    } catch (...) {
        DrvFree(n); // not yet on the list that frees it
        throw;
    }
    return n;
}

// Linear search of the bindings that have no slot, temporaries among them. The result points into
// the list itself, so SwvpBindLocation can replace the node in place.
SWVP_VALUE_BINDING* FindListBinding(SWVP_FRONTEND* fe, uint32_t location, uint32_t kind) {
    for (auto* c = fe->Bindings.Head; c; c = c->Next)
        if (c->Item.Location == location && SameSpace(c->Item.Kind, kind))
            return &c->Item;
    return nullptr;
}

// Compares values after following links. Two nulls are equal, which is how one-operand nodes match
// on their empty Second.
bool Same(SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b) {
    return SwvpFollowLinks(a) == SwvpFollowLinks(b);
}

// The translation of one decoded instruction.
struct Translator {
    SWVP_FRONTEND* fe;
    const SWVP_DECODED* rec;
    uint32_t a; // first source temporary
    uint32_t hash;

    // Temporary holding component k of source s, four to a source: S(1, 2) is a + 6. It holds a
    // value only after SwvpLoadSources has run for this instruction.
    uint32_t S(uint32_t s, uint32_t k) const { return a + 4 * s + k; }
    // Each component of a register takes its own 16 bytes, so y of the destination lies 16 bytes
    // after x and w 48 bytes after.
    uint32_t D(uint32_t k) const { return rec->DestAddress + 16 * k; }
    // The absolute value has already been applied by SwvpLoadSources, but a negation has not. Each
    // opcode that cares about the sign must handle it here.
    bool Neg(uint32_t s) const {
        return rec->Source[s].Modifier == SWVP_MOD_NEGATE || rec->Source[s].Modifier == SWVP_MOD_NEGATE_ABS;
    }
    // For products: two negated factors cancel, so the sign flips when exactly one source is
    // negated.
    bool OneNeg(uint32_t s0, uint32_t s1) const { return Neg(s0) != Neg(s1); }
    // The low four flag bits are the write mask, x in bit 0 to w in bit 3.
    bool W(uint32_t k) const { return (rec->Flags >> k) & 1; }
    // Takes the next scratch temporary by counting down. The counter starts at a, below the source
    // temporaries, so scratch numbers cannot collide with them.
    uint32_t T() const { return --fe->TempCounter; }
    static uint32_t V(uint32_t vec) { return SwvpVectorLocation(vec); }

    // One-source record into a new temporary or a destination.
    void Op1(uint32_t op, uint32_t dst, uint32_t dk, uint32_t src, uint32_t sk) const {
        SwvpAppendIrRecord(fe, op, dst, dk, src, sk, 0, 0, 0, hash);
    }
    void Op2(uint32_t op, uint32_t dst, uint32_t dk, uint32_t s1, uint32_t k1, uint32_t s2, uint32_t k2) const {
        SwvpAppendIrRecord(fe, op, dst, dk, s1, k1, s2, k2, 0, hash);
    }
    // t = op(x, y) over temporaries; returns t.
    uint32_t Tmp1(uint32_t op, uint32_t x, uint32_t xk = SWVP_LOC_TEMPORARY) const {
        const uint32_t t = T();
        Op1(op, t, SWVP_LOC_TEMPORARY, x, xk);
        return t;
    }
    uint32_t Tmp2(uint32_t op, uint32_t x, uint32_t y, uint32_t xk = SWVP_LOC_TEMPORARY,
                  uint32_t yk = SWVP_LOC_TEMPORARY) const {
        const uint32_t t = T();
        Op2(op, t, SWVP_LOC_TEMPORARY, x, xk, y, yk);
        return t;
    }
    // Flips the sign into a new temporary and leaves x as it was, for when the original may be
    // read again.
    uint32_t NegT(uint32_t x) const {
        return Tmp2(SWVP_OP_XOR, x, V(SWVP_VEC_SIGN), SWVP_LOC_TEMPORARY, SWVP_LOC_VECTOR);
    }
    // Negates every component of source s in place.
    void NegateSource(uint32_t s) const {
        for (uint32_t k = 0; k < 4; ++k)
            Op2(SWVP_OP_XOR, S(s, k), SWVP_LOC_TEMPORARY, S(s, k), SWVP_LOC_TEMPORARY, V(SWVP_VEC_SIGN),
                SWVP_LOC_VECTOR);
    }
    // d.k = temporary x.
    void Set(uint32_t k, uint32_t x, uint32_t xk = SWVP_LOC_TEMPORARY) const {
        Op1(SWVP_OP_ASSIGN, D(k), SWVP_LOC_DESTINATION, x, xk);
    }
    // Writes one scalar to every enabled component. An assignment creates no node in value
    // numbering, so the enabled components end up bound to the same node.
    void SetAll(uint32_t x) const {
        for (uint32_t k = 0; k < 4; ++k)
            if (W(k))
                Set(k, x);
    }
    // Reads the component back and flips its sign, so the component must have been written by this
    // instruction already.
    void NegDest(uint32_t k) const {
        Op2(SWVP_OP_XOR, D(k), SWVP_LOC_DESTINATION, D(k), SWVP_LOC_DESTINATION, V(SWVP_VEC_SIGN), SWVP_LOC_VECTOR);
    }
    void DestOp2(uint32_t op, uint32_t k, uint32_t x, uint32_t xk, uint32_t y, uint32_t yk) const {
        Op2(op, D(k), SWVP_LOC_DESTINATION, x, xk, y, yk);
    }
    // Source 0's w, negated when the source is.
    uint32_t ScalarW(uint32_t s) const { return Neg(s) ? NegT(S(s, 3)) : S(s, 3); }
    // Clears the sign bit, which also makes any negation on the source irrelevant; callers need no
    // Neg test first.
    uint32_t Magnitude(uint32_t x) const {
        return Tmp2(SWVP_OP_AND, x, V(SWVP_VEC_MAGNITUDE), SWVP_LOC_TEMPORARY, SWVP_LOC_VECTOR);
    }
};

} // namespace

// ---- set-up and release

void SwvpFrontEndInit(SWVP_FRONTEND* fe, SWVP_COMPILER* compiler, SWVP_BLOCK_NODE* block) {
    *fe = SWVP_FRONTEND{};
    // The reset above overwrites the old pointers without freeing them, so a front end that is in
    // use must be released before it is initialised again. Compiler, block and constants are
    // borrowed and are not freed on release.
    fe->Compiler = compiler;
    fe->Block = block;
    fe->Constants = compiler->Constants;
    const uint32_t tableBytes = SWVP_SLOT_COUNT * sizeof(SWVP_EXPR_NODE*);
    // Rounds up to whole bytes, so a slot count that is not a multiple of eight still has room for
    // its last bits.
    const uint32_t bitBytes = (SWVP_SLOT_COUNT + 7) / 8;
    // LastWriter holds the node most recently bound to a slot and FirstReader the leaf made when a
    // slot was read with no binding. Both start null, which lookups take to mean no value yet.
    fe->LastWriter = static_cast<SWVP_EXPR_NODE**>(SwvpAllocChecked(tableBytes));
    std::memset(fe->LastWriter, 0, tableBytes);
    fe->FirstReader = static_cast<SWVP_EXPR_NODE**>(SwvpAllocChecked(tableBytes));
    std::memset(fe->FirstReader, 0, tableBytes);
    fe->Written = static_cast<uint8_t*>(SwvpAllocChecked(bitBytes));
    std::memset(fe->Written, 0, bitBytes);
    // Marks slots whose value is read before the block writes them, meaning that the value must
    // come from outside the block.
    fe->UpwardExposed = static_cast<uint8_t*>(SwvpAllocChecked(bitBytes));
    std::memset(fe->UpwardExposed, 0, bitBytes);
    fe->Records = static_cast<SWVP_IR_RECORD*>(SwvpAllocChecked(kInitialRecords * sizeof(SWVP_IR_RECORD)));
    fe->RecordCapacity = kInitialRecords;
    fe->RecordCount = 0;
    // Temporaries are numbered downwards from zero with unsigned wraparound, so the first one
    // taken is 0xFFFFFFFF.
    fe->TempCounter = 0;
}

// Frees the node and the lists it owns. It does not unlink the node from fe->Nodes or clear
// operand pointers in other nodes, so it suits freeing the whole graph.
void SwvpFreeNode(SWVP_EXPR_NODE* node) {
    SwvpListClear(&node->Dests);
    SwvpListClear(&node->DeferredStores);
    SwvpListClear(&node->Registers);
    DrvFree(node);
}

// The walk reads Next from the list cell and not from the freed node, and the cells go last.
// Bindings and slot tables still point at the freed nodes afterwards, so they must be dropped or
// reset before another lookup.
void SwvpFreeAllNodes(SWVP_FRONTEND* fe) {
    for (auto* c = fe->Nodes.Head; c; c = c->Next)
        SwvpFreeNode(c->Item);
    SwvpListClear(&fe->Nodes);
}

// Nodes are freed before the lists and tables that refer to them, as none of those follow node
// pointers while being cleared. The front end needs SwvpFrontEndInit before it can take records
// again.
void SwvpFrontEndRelease(SWVP_FRONTEND* fe) {
    SwvpFreeAllNodes(fe);
    SwvpListClear(&fe->Bindings);
    SwvpListClear(&fe->Roots);
    SwvpListClear(&fe->KnownZero);
    SwvpListClear(&fe->KnownOne);
    DrvFree(fe->LastWriter);
    DrvFree(fe->FirstReader);
    DrvFree(fe->Written);
    DrvFree(fe->UpwardExposed);
    DrvFree(fe->Records);
    fe->LastWriter = fe->FirstReader = nullptr;
    fe->Written = fe->UpwardExposed = nullptr;
    fe->Records = nullptr;
}

// Drops per-node register, position and spill state while keeping operations, operands, use counts
// and destinations, so the graph itself is unchanged.
void SwvpClearNodeMarks(SWVP_FRONTEND* fe) {
    for (auto* c = fe->Nodes.Head; c; c = c->Next) {
        SWVP_EXPR_NODE* n = c->Item;
        SwvpListClear(&n->Registers);
        std::memset(n->RegisterBytes, 0, sizeof(n->RegisterBytes));
        n->EmitPosition = 0;
        n->LastUse = 0;
        n->SpillOffset = 0;
        // Marks of 6 and above fall back to 5; lower marks are kept.
        if (n->PassMark >= 6)
            n->PassMark = 5;
    }
}

// Returns the node that really holds the value. Null comes back as null, and a link without a
// First stands for itself.
SWVP_EXPR_NODE* SwvpFollowLinks(SWVP_EXPR_NODE* node) {
    // A link never closes a cycle (a node links only to an existing earlier value); the count bounds it anyway.
    for (uint32_t guard = 0; node && node->Operation == SWVP_OP_LINK && node->First && guard < 1u << 20; ++guard)
        node = node->First;
    return node;
}

// ---- records

void SwvpAppendIrRecord(SWVP_FRONTEND* fe, uint32_t op, uint32_t dst, uint32_t dstKind, uint32_t src1,
                        uint32_t src1Kind, uint32_t src2, uint32_t src2Kind, uint32_t extra, uint32_t hash) {
    if (fe->RecordCount == fe->RecordCapacity) {
        // The buffer doubles, up to the largest one allocation can hold: a long program appends hundreds of
        // thousands of records, and growing by a fixed step copied the whole buffer again every few records.
        constexpr uint64_t kMostRecords = 0x7FFFFFFF / sizeof(SWVP_IR_RECORD);
        // The doubling is done in 64 bits because twice a large 32-bit capacity could wrap to a
        // small number. From 32 records the buffer goes to 64, then 128.
        const uint64_t grown = std::min<uint64_t>(2 * static_cast<uint64_t>(fe->RecordCapacity), kMostRecords);
        // At the ceiling the new size equals the old one, and carrying on would write past the end
        // of the buffer.
        if (grown <= fe->RecordCapacity)
            throw std::bad_alloc();
        auto* bigger =
            static_cast<SWVP_IR_RECORD*>(SwvpAllocChecked(static_cast<uint32_t>(grown * sizeof(SWVP_IR_RECORD))));
        // The old buffer is released only after the copy, so an allocation that throws leaves the
        // existing records intact.
        std::memcpy(bigger, fe->Records, fe->RecordCount * sizeof(SWVP_IR_RECORD));
        DrvFree(fe->Records);
        fe->Records = bigger;
        fe->RecordCapacity = static_cast<uint32_t>(grown);
    }
    // The initialiser is positional and its order differs from the parameters: both sources
    // precede the three kinds, and the hash precedes extra. A change to the record's field order
    // must be matched here.
    fe->Records[fe->RecordCount++] = SWVP_IR_RECORD{op, dst, src1, src2, dstKind, src1Kind, src2Kind, hash, extra};
}

// ---- phase 1: translation

void SwvpLoadSources(SWVP_FRONTEND* fe, const SWVP_DECODED* record, uint32_t opcode) {
    const uint32_t n = SwvpSourceCount(opcode, fe->Compiler->Version);
    // An indexed constant read needs one more temporary U; those lie above the sources' temporaries, so that the
    // translator finds source s at a + 4s and takes its scratch temporaries below a.
    uint32_t indexed = 0;
    // Counts the sources that will take the base-plus-select path below. This test must stay in
    // step with the branches of the load loop, or a U temporary would fall outside the reserved
    // range.
    for (uint32_t s = 0; s < n; ++s)
        if (record->Source[s].Relative == SWVP_REL_ADDRESS && record->Source[s].Component[0] >= kContextLimit)
            ++indexed;
    // With the counter at 0, two sources and one of them indexed, a is 0 - 8 - 1 = 0xFFFFFFF7.
    // Source 0 takes F7 to FA, source 1 FB to FE, and U is 0xFFFFFFFF.
    const uint32_t a = fe->TempCounter - 4 * n - indexed;
    uint32_t nextU = a + 4 * n;
    // The translator reads its base from this counter, so it must be lowered before the
    // instruction is translated.
    fe->TempCounter = a;
    for (uint32_t s = n; s-- > 0;) {
        const SWVP_DECODED_SOURCE& src = record->Source[s];
        // An immediate has no register to read. Its four temporaries stay reserved, so the a + 4s
        // numbering of the other sources holds.
        if (src.Relative == SWVP_REL_IMMEDIATE)
            continue;
        const uint32_t first = a + 4 * s;
        if (src.Relative == SWVP_REL_NONE) {
            // Sources are copied before the destination is written, so r0.xy = r0.yx reads both
            // old values. The copies cost no nodes, since value numbering only rebinds them.
            for (uint32_t k = 0; k < 4; ++k)
                SwvpAppendIrRecord(fe, SWVP_OP_ASSIGN, first + k, SWVP_LOC_TEMPORARY, src.Component[k],
                                   SWVP_LOC_REGISTER, 0, 0, 0, record->Hash);
        } else if (src.Relative == SWVP_REL_LOOP) {
            // A nonzero relative number selects the second counter; SwvpNewLeaf records that
            // choice in the leaf.
            const uint32_t kind = src.RelativeNumber ? SWVP_LOC_LOOP_RELATIVE_2 : SWVP_LOC_LOOP_RELATIVE;
            for (uint32_t k = 0; k < 4; ++k)
                SwvpAppendIrRecord(fe, SWVP_OP_ASSIGN, first + k, SWVP_LOC_TEMPORARY, src.Component[k], kind, 0, 0, 0,
                                   record->Hash);
        } else if (src.Component[0] < kContextLimit) {
            // An indexed operand inside the context gets an address load of its own for each
            // component, since Component[k] already names the swizzled location.
            for (uint32_t k = 0; k < 4; ++k)
                SwvpAppendIrRecord(fe, SWVP_OP_LOADADDR, first + k, SWVP_LOC_TEMPORARY, src.RelativeAddress,
                                   SWVP_LOC_ADDRESS_OPERAND, src.Component[k], SWVP_LOC_ADDRESS_OPERAND, 0,
                                   record->Hash);
        } else {
            // Component[0] already includes the swizzle's first selector, so this steps back to
            // the start of the register. If the selector is 2, Component[0] is 32 bytes past the
            // start, and 16 * 2 is taken off.
            const uint32_t base = src.Component[0] - 16 * (src.Swizzle & 3);
            const uint32_t u = nextU++;
            // One load fetches the indexed register together with its swizzle; the select records
            // below then pick components from U. The swizzle travels in extra, so loads that
            // differ in swizzle are not merged.
            SwvpAppendIrRecord(fe, SWVP_OP_LOADADDR, u, SWVP_LOC_TEMPORARY, src.RelativeAddress,
                               SWVP_LOC_ADDRESS_OPERAND, base, SWVP_LOC_ADDRESS_OPERAND, src.Swizzle, record->Hash);
            // The second operand is a component number from 1 to 4 and not a location. Its kind
            // merely marks the record as having two sources; value numbering does not look it up.
            for (uint32_t k = 0; k < 4; ++k)
                SwvpAppendIrRecord(fe, SWVP_OP_GETRELADDR, first + k, SWVP_LOC_TEMPORARY, u, SWVP_LOC_TEMPORARY, k + 1,
                                   SWVP_LOC_VECTOR, 0, record->Hash);
        }
        // The absolute value is taken here and the negation later, so a source with both modifiers
        // yields -|x|.
        if (src.Modifier == SWVP_MOD_ABS || src.Modifier == SWVP_MOD_NEGATE_ABS)
            for (uint32_t k = 0; k < 4; ++k)
                SwvpAppendIrRecord(fe, SWVP_OP_AND, first + k, SWVP_LOC_TEMPORARY, first + k, SWVP_LOC_TEMPORARY,
                                   SwvpVectorLocation(SWVP_VEC_MAGNITUDE), SWVP_LOC_VECTOR, 0, record->Hash);
    }
}

// Clamps the enabled components in place to 0 through 1. It reads the destination, so it must
// follow the translation: 1.5 becomes 1, and -0.3 becomes 0.
void SwvpSaturateResult(SWVP_FRONTEND* fe, const SWVP_DECODED* record) {
    if (!(record->Flags & SWVP_DEC_SATURATE))
        return;
    const Translator t{fe, record, 0, record->Hash};
    for (uint32_t k = 0; k < 4; ++k)
        if (t.W(k))
            t.DestOp2(SWVP_OP_MAX, k, t.D(k), SWVP_LOC_DESTINATION, Translator::V(SWVP_VEC_ZERO), SWVP_LOC_VECTOR);
    for (uint32_t k = 0; k < 4; ++k)
        if (t.W(k))
            t.DestOp2(SWVP_OP_MIN, k, t.D(k), SWVP_LOC_DESTINATION, Translator::V(SWVP_VEC_ONE), SWVP_LOC_VECTOR);
}

// Expects SwvpLoadSources to have just run for the same instruction, since it locates the sources
// from the current temporary counter.
void SwvpTranslateInstruction(SWVP_FRONTEND* fe, uint32_t opcode, const SWVP_DECODED* record) {
    // With the internal opcodes switched off these yield no operation; the source loads already
    // appended remain.
    if (opcode >= 101 && opcode <= 107 && !SwvpInternalOpcodes)
        return;
    const uint32_t n = SwvpSourceCount(opcode, fe->Compiler->Version);
    // The counter is captured as the source base here, before the first scratch temporary lowers
    // it.
    const Translator t{fe, record, fe->TempCounter, record->Hash};
    (void)n;
    constexpr uint32_t TK = SWVP_LOC_TEMPORARY, DK = SWVP_LOC_DESTINATION, VK = SWVP_LOC_VECTOR;
    const uint32_t sign = Translator::V(SWVP_VEC_SIGN);
    switch (opcode) {
        case D3DSIO_MOV:
        case D3DSIO_MOVA:
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                if (t.Neg(0))
                    t.DestOp2(SWVP_OP_XOR, k, t.S(0, k), TK, sign, VK);
                else
                    t.Set(k, t.S(0, k));
                // The address store takes the component just written as both input and output, so
                // it has to follow the move.
                if (opcode == D3DSIO_MOVA || (record->Flags & SWVP_DEC_ADDRESS_DEST))
                    t.Op1(SWVP_OP_STOREADDR, t.D(k), DK, t.D(k), DK);
            }
            break;
        case D3DSIO_ADD:
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // Negations are folded into the operation: -a + b becomes b - a, and a + -b
                // becomes a - b. With both negated, a is flipped first and b subtracted, giving -a
                // - b.
                if (!t.Neg(0) && !t.Neg(1))
                    t.DestOp2(SWVP_OP_ADD, k, t.S(0, k), TK, t.S(1, k), TK);
                else if (t.Neg(0) && !t.Neg(1))
                    t.DestOp2(SWVP_OP_SUB, k, t.S(1, k), TK, t.S(0, k), TK);
                else if (!t.Neg(0))
                    t.DestOp2(SWVP_OP_SUB, k, t.S(0, k), TK, t.S(1, k), TK);
                else
                    t.DestOp2(SWVP_OP_SUB, k, t.NegT(t.S(0, k)), TK, t.S(1, k), TK);
            }
            break;
        case D3DSIO_MAD:
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // The product goes through the destination itself, which is harmless because the
                // sources, the third included, were copied to temporaries beforehand.
                t.DestOp2(SWVP_OP_MUL, k, t.S(0, k), TK, t.S(1, k), TK);
                if (t.OneNeg(0, 1))
                    t.NegDest(k);
                // A negated addend becomes a subtraction, which saves a separate sign flip.
                t.DestOp2(t.Neg(2) ? SWVP_OP_SUB : SWVP_OP_ADD, k, t.D(k), DK, t.S(2, k), TK);
            }
            break;
        case D3DSIO_MUL:
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                t.DestOp2(SWVP_OP_MUL, k, t.S(0, k), TK, t.S(1, k), TK);
                if (t.OneNeg(0, 1))
                    t.NegDest(k);
            }
            break;
        case D3DSIO_RCP: {
            const uint32_t x = t.ScalarW(0);
            // The estimate and its correction both use this adjusted input s; mixing in the
            // unadjusted x would refine towards a different reciprocal.
            const uint32_t s = t.Tmp2(SWVP_OP_ADD, x, Translator::V(SWVP_VEC_TINY), TK, VK);
            const uint32_t r = t.Tmp1(SWVP_OP_RCP, s);
            // One Newton step, 2r - r*s*r, sharpens the reciprocal estimate. For s = 4 and r =
            // 0.24 it gives 0.48 - 0.2304 = 0.2496, close to 0.25.
            const uint32_t u = t.Tmp2(SWVP_OP_ADD, r, r);
            uint32_t v = t.Tmp2(SWVP_OP_MUL, r, s);
            v = t.Tmp2(SWVP_OP_MUL, v, r);
            t.SetAll(t.Tmp2(SWVP_OP_SUB, u, v));
            break;
        }
        case D3DSIO_RSQ: {
            // The root is taken of the magnitude, so a negative input behaves like its positive
            // counterpart, and the maximum then keeps it from falling below the TINY vector.
            uint32_t x = t.Magnitude(t.S(0, 3));
            x = t.Tmp2(SWVP_OP_MAX, x, Translator::V(SWVP_VEC_TINY), TK, VK);
            const uint32_t r = t.Tmp1(SWVP_OP_RSQ, x);
            // One Newton step for the inverse root, (3 - r*r*x) * (r/2). For x = 4 and r = 0.49 it
            // gives 2.0396 * 0.245, about 0.4997, against the exact 0.5.
            const uint32_t h = t.Tmp2(SWVP_OP_MUL, r, Translator::V(SWVP_VEC_HALF), TK, VK);
            uint32_t q = t.Tmp2(SWVP_OP_MUL, r, r);
            q = t.Tmp2(SWVP_OP_MUL, q, x);
            q = t.Tmp2(SWVP_OP_SUB, Translator::V(SWVP_VEC_THREE), q, VK, TK);
            t.SetAll(t.Tmp2(SWVP_OP_MUL, q, h));
            break;
        }
        case D3DSIO_DP3:
        case D3DSIO_DP4:
        case SWVP_OPCODE_HOMOGENEOUS_DOT: {
            uint32_t p[4];
            const uint32_t count = opcode == D3DSIO_DP4 ? 4 : 3;
            for (uint32_t i = 0; i < count; ++i)
                p[i] = t.Tmp2(SWVP_OP_MUL, t.S(0, i), t.S(1, i));
            uint32_t sum;
            // Four products are added as two pairs and three from left to right. Floating-point
            // addition is not associative, so regrouping can change the low bits of the result.
            if (opcode == D3DSIO_DP4)
                sum = t.Tmp2(SWVP_OP_ADD, t.Tmp2(SWVP_OP_ADD, p[0], p[1]), t.Tmp2(SWVP_OP_ADD, p[2], p[3]));
            else
                sum = t.Tmp2(SWVP_OP_ADD, t.Tmp2(SWVP_OP_ADD, p[0], p[1]), p[2]);
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // The homogeneous form adds source 1's w to the three products, as if source 0's w
                // were 1.
                if (opcode == SWVP_OPCODE_HOMOGENEOUS_DOT)
                    t.DestOp2(SWVP_OP_ADD, k, t.S(1, 3), TK, sum, TK);
                else
                    t.Set(k, sum);
            }
            if (t.OneNeg(0, 1))
                for (uint32_t k = 0; k < 4; ++k)
                    if (t.W(k))
                        t.NegDest(k);
            break;
        }
        case D3DSIO_MIN:
        case D3DSIO_MAX:
        case D3DSIO_SLT:
        case D3DSIO_SGE:
        case SWVP_OPCODE_SLT_INTERNAL:
        case D3DSIO_SETP: {
            // Comparisons and extremes have no cheaper way to absorb a sign, so negated sources
            // are flipped in their temporaries. Those belong to this instruction alone, so the
            // register keeps its value.
            for (uint32_t s = 0; s < 2; ++s)
                if (t.Neg(s))
                    t.NegateSource(s);
            uint32_t op;
            if (opcode == D3DSIO_MIN)
                op = SWVP_OP_MIN;
            else if (opcode == D3DSIO_MAX)
                op = SWVP_OP_MAX;
            else if (opcode == D3DSIO_SGE)
                op = SWVP_OP_CMPGE;
            else if (opcode == D3DSIO_SETP) {
                // Indexed by the instruction's comparison code: 1 greater, 2 equal, 3 greater or
                // equal, 4 less, 5 not equal, 6 less or equal. Entry 0 is filler, and the range
                // check below must precede the lookup.
                static const uint32_t kCompare[7] = {
                    0, SWVP_OP_CMPGT, SWVP_OP_CMPEQ, SWVP_OP_CMPGE, SWVP_OP_CMPLT, SWVP_OP_CMPNE, SWVP_OP_CMPLE};
                if (record->Compare < 1 || record->Compare > 6)
                    SwvpRefuse("comparison code outside 1-6");
                op = kCompare[record->Compare];
            } else
                op = SWVP_OP_CMPLT;
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // The comparison yields a bit mask. SLT and SGE combine it with the ONE vector to
                // get 1.0 or 0.0, while SETP keeps the raw mask and MIN and MAX already have their
                // value.
                if (opcode == D3DSIO_SLT || opcode == D3DSIO_SGE || opcode == SWVP_OPCODE_SLT_INTERNAL) {
                    const uint32_t m = t.Tmp2(op, t.S(0, k), t.S(1, k));
                    t.DestOp2(SWVP_OP_AND, k, m, TK, Translator::V(SWVP_VEC_ONE), VK);
                } else {
                    t.DestOp2(op, k, t.S(0, k), TK, t.S(1, k), TK);
                }
            }
            break;
        }
        case D3DSIO_EXP:
            t.SetAll(t.Tmp1(SWVP_OP_EXP, t.ScalarW(0)));
            break;
        case D3DSIO_LOG:
            t.SetAll(t.Tmp1(SWVP_OP_LOG, t.Magnitude(t.S(0, 3))));
            break;
        case D3DSIO_LIT: {
            const uint32_t x = t.Neg(0) ? t.NegT(t.S(0, 0)) : t.S(0, 0);
            const uint32_t y = t.Neg(0) ? t.NegT(t.S(0, 1)) : t.S(0, 1);
            uint32_t w = t.Neg(0) ? t.NegT(t.S(0, 3)) : t.S(0, 3);
            // The exponent in w is limited to the range between the two clamp vectors before it is
            // used.
            w = t.Tmp2(SWVP_OP_MAX, w, Translator::V(SWVP_VEC_CLAMP_LOW), TK, VK);
            w = t.Tmp2(SWVP_OP_MIN, w, Translator::V(SWVP_VEC_CLAMP_HIGH), TK, VK);
            // The mask for x > 0 does the work of a branch: x AND mask is x when positive and 0
            // otherwise, which is the y result.
            uint32_t m = t.Tmp2(SWVP_OP_CMPGT, x, Translator::V(SWVP_VEC_ZERO), TK, VK);
            const uint32_t dy = t.Tmp2(SWVP_OP_AND, x, m);
            // The z term counts only when x and y are both positive. For x = -1 and y = 2 the mask
            // is 0, so y2 is 0 whatever y holds.
            m = t.Tmp2(SWVP_OP_AND, m, t.Tmp2(SWVP_OP_CMPGT, y, Translator::V(SWVP_VEC_ZERO), TK, VK));
            const uint32_t y2 = t.Tmp2(SWVP_OP_AND, y, m);
            const uint32_t dz = t.Tmp2(SWVP_OP_LITZ, y2, w);
            // The results are computed before any component is written, and writes are then
            // filtered by the mask. Results that are masked off still leave their records behind.
            if (t.W(0))
                t.Set(0, Translator::V(SWVP_VEC_ONE), VK);
            if (t.W(1))
                t.Set(1, dy);
            if (t.W(2))
                t.Set(2, dz);
            if (t.W(3))
                t.Set(3, Translator::V(SWVP_VEC_ONE), VK);
            break;
        }
        case D3DSIO_DST:
            // Builds (1, s0.y * s1.y, s0.z, s1.w), so each source's negation affects just the
            // components drawn from it.
            if (t.W(0))
                t.Set(0, Translator::V(SWVP_VEC_ONE), VK);
            if (t.W(1)) {
                t.DestOp2(SWVP_OP_MUL, 1, t.S(0, 1), TK, t.S(1, 1), TK);
                if (t.OneNeg(0, 1))
                    t.NegDest(1);
            }
            if (t.W(2))
                t.Set(2, t.Neg(0) ? t.NegT(t.S(0, 2)) : t.S(0, 2));
            if (t.W(3))
                t.Set(3, t.Neg(1) ? t.NegT(t.S(1, 3)) : t.S(1, 3));
            break;
        case D3DSIO_LRP:
            for (uint32_t s = 0; s < 3; ++s)
                if (t.Neg(s))
                    t.NegateSource(s);
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // Computes s0 * (s1 - s2) + s2, which needs one multiply. With s0 = 0.25, s1 = 8
                // and s2 = 4 this is 0.25 * 4 + 4 = 5.
                uint32_t d = t.Tmp2(SWVP_OP_SUB, t.S(1, k), t.S(2, k));
                d = t.Tmp2(SWVP_OP_MUL, d, t.S(0, k));
                t.DestOp2(SWVP_OP_ADD, k, d, TK, t.S(2, k), TK);
            }
            break;
        case D3DSIO_FRC:
            if (t.Neg(0))
                t.NegateSource(0);
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // Subtracting the floor keeps the fraction non-negative for negative input: -1.25
                // has floor -2, giving 0.75.
                const uint32_t f = t.Tmp1(SWVP_OP_FLOOR, t.S(0, k));
                t.DestOp2(SWVP_OP_SUB, k, t.S(0, k), TK, f, TK);
            }
            break;
        case D3DSIO_POW: {
            // The base is used as its magnitude, so its sign is ignored; the exponent keeps its
            // own.
            const uint32_t x = t.Magnitude(t.S(0, 3));
            const uint32_t y = t.ScalarW(1);
            t.SetAll(t.Tmp2(SWVP_OP_POW, x, y));
            break;
        }
        case D3DSIO_CRS: {
            static const uint32_t kU[3][2] = {{2, 1}, {0, 2}, {1, 0}}; // u = s0.[0] * s1.[1]
            static const uint32_t kV[3][2] = {{1, 2}, {2, 0}, {0, 1}};
            for (uint32_t k = 0; k < 3; ++k) {
                if (!t.W(k))
                    continue;
                // Component k of the cross product is v - u, with the factors taken from the two
                // tables. For s0 = (1,0,0) and s1 = (0,1,0), z has v = 1 * 1 and u = 0 * 0, giving
                // 1.
                const uint32_t u = t.Tmp2(SWVP_OP_MUL, t.S(0, kU[k][0]), t.S(1, kU[k][1]));
                const uint32_t v = t.Tmp2(SWVP_OP_MUL, t.S(0, kV[k][0]), t.S(1, kV[k][1]));
                // One negated source reverses the sign of the whole product, which swapping the
                // subtraction gives without an extra flip.
                if (t.Neg(0) == t.Neg(1))
                    t.DestOp2(SWVP_OP_SUB, k, v, TK, u, TK);
                else
                    t.DestOp2(SWVP_OP_SUB, k, u, TK, v, TK);
            }
            break;
        }
        case D3DSIO_SGN:
            if (t.Neg(0))
                t.NegateSource(0);
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // Joins the input's sign bit with 1.0 to get +1 or -1, then masks that to 0 when
                // the input equals zero. For -3, 0x80000000 OR 0x3F800000 is 0xBF800000, which is
                // -1.
                const uint32_t m = t.Tmp2(SWVP_OP_CMPNE, t.S(0, k), Translator::V(SWVP_VEC_ZERO), TK, VK);
                uint32_t s = t.Tmp2(SWVP_OP_AND, t.S(0, k), sign, TK, VK);
                s = t.Tmp2(SWVP_OP_OR, s, Translator::V(SWVP_VEC_ONE), TK, VK);
                t.DestOp2(SWVP_OP_AND, k, m, TK, s, TK);
            }
            break;
        case D3DSIO_ABS:
            for (uint32_t k = 0; k < 4; ++k)
                if (t.W(k))
                    t.DestOp2(SWVP_OP_AND, k, t.S(0, k), TK, Translator::V(SWVP_VEC_MAGNITUDE), VK);
            break;
        case D3DSIO_NRM: {
            uint32_t q[3];
            // The length uses x, y and z only, and squaring makes the source's negation irrelevant
            // until the factor is applied.
            for (uint32_t i = 0; i < 3; ++i)
                q[i] = t.Tmp2(SWVP_OP_MUL, t.S(0, i), t.S(0, i));
            uint32_t s = t.Tmp2(SWVP_OP_ADD, t.Tmp2(SWVP_OP_ADD, q[0], q[1]), q[2]);
            s = t.Tmp2(SWVP_OP_MAX, s, Translator::V(SWVP_VEC_TINY), TK, VK);
            const uint32_t r = t.Tmp1(SWVP_OP_RSQ, s);
            // The same Newton step as for the inverse square root, here on the squared length s.
            const uint32_t h = t.Tmp2(SWVP_OP_MUL, r, Translator::V(SWVP_VEC_HALF), TK, VK);
            uint32_t r2 = t.Tmp2(SWVP_OP_MUL, r, r);
            r2 = t.Tmp2(SWVP_OP_MUL, r2, s);
            const uint32_t g = t.Tmp2(SWVP_OP_SUB, Translator::V(SWVP_VEC_THREE), r2, VK, TK);
            uint32_t f = t.Tmp2(SWVP_OP_MUL, g, h);
            // Negating the shared factor once flips every component, instead of flipping each
            // source component.
            if (t.Neg(0))
                f = t.NegT(f);
            // All enabled components are scaled, w too, though w took no part in the length. (3,
            // 4, 0) has s = 25 and a factor near 0.2, giving about (0.6, 0.8, 0).
            for (uint32_t k = 0; k < 4; ++k)
                if (t.W(k))
                    t.DestOp2(SWVP_OP_MUL, k, t.S(0, k), TK, f, TK);
            break;
        }
        case D3DSIO_SINCOS: {
            // Cosine goes to x and sine to y; z and w are left unwritten even when the mask
            // enables them.
            const uint32_t x = t.ScalarW(0);
            if (t.W(0))
                t.Set(0, t.Tmp1(SWVP_OP_COS, x));
            if (t.W(1))
                t.Set(1, t.Tmp1(SWVP_OP_SIN, x));
            break;
        }
        case D3DSIO_EXPP: {
            const uint32_t x = t.ScalarW(0);
            // From shader version 2.0 on, one value is replicated to the enabled components.
            // Earlier versions give each component its own part of the result.
            if (fe->Compiler->Version >= 0xFFFE0200) {
                t.SetAll(t.Tmp1(SWVP_OP_EXPPZ, x));
                break;
            }
            if (t.W(0))
                t.Set(0, t.Tmp1(SWVP_OP_EXPPX, x));
            // y is the fractional part of the exponent, x - floor(x), taken after the source's
            // negation.
            if (t.W(1))
                t.DestOp2(SWVP_OP_SUB, 1, x, TK, t.Tmp1(SWVP_OP_FLOOR, x), TK);
            if (t.W(2))
                t.Set(2, t.Tmp1(SWVP_OP_EXPPZ, x));
            if (t.W(3))
                t.Set(3, Translator::V(SWVP_VEC_ONE), VK);
            break;
        }
        case D3DSIO_LOGP: {
            const uint32_t x = t.Magnitude(t.S(0, 3));
            // The same version split as for EXPP; the logarithm is taken of the magnitude of w in
            // both cases.
            if (fe->Compiler->Version >= 0xFFFE0200) {
                t.SetAll(t.Tmp1(SWVP_OP_LOGPZ, x));
                break;
            }
            if (t.W(0))
                t.Set(0, t.Tmp1(SWVP_OP_LOGPX, x));
            if (t.W(1))
                t.Set(1, t.Tmp1(SWVP_OP_LOGPY, x));
            if (t.W(2))
                t.Set(2, t.Tmp1(SWVP_OP_LOGPZ, x));
            if (t.W(3))
                t.Set(3, Translator::V(SWVP_VEC_ONE), VK);
            break;
        }
        case SWVP_OPCODE_ADDRESS_FLOOR:
        case SWVP_OPCODE_FLOOR:
            for (uint32_t k = 0; k < 4; ++k) {
                if (!t.W(k))
                    continue;
                // The floor is written to the destination first, because the address form then
                // stores from that same location.
                t.Op1(SWVP_OP_FLOOR, t.D(k), DK, t.S(0, k), TK);
                if (opcode == SWVP_OPCODE_ADDRESS_FLOOR)
                    t.Op1(SWVP_OP_STOREADDR, t.D(k), DK, t.D(k), DK);
            }
            break;
        case SWVP_OPCODE_EXTENDED_SWIZZLE: {
            // Source 1 carries packed selectors instead of a register: one byte per destination
            // component, x in the lowest.
            const uint32_t selectors = record->Source[1].Number;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t b = (selectors >> (8 * k)) & 0xFF;
                // The low four bits choose a source component (0 to 3), zero (4) or one (5), and
                // bit 4 negates. Byte 0x12 gives -s0.z and 0x15 gives -1; any other selector
                // leaves the component unwritten.
                const uint32_t low = b & 0xF;
                const bool negate = (b >> 4) & 1;
                if (low <= 3) {
                    if (negate)
                        t.DestOp2(SWVP_OP_XOR, k, t.S(0, low), TK, sign, VK);
                    else
                        t.Set(k, t.S(0, low));
                } else if (low == 4) {
                    t.Set(k, Translator::V(SWVP_VEC_ZERO), VK);
                } else if (low == 5) {
                    t.Set(k, Translator::V(negate ? SWVP_VEC_MINUS_ONE : SWVP_VEC_ONE), VK);
                }
            }
            break;
        }
        default:
            break;
    }
}

void SwvpExpandAndTranslate(SWVP_FRONTEND* fe, const SWVP_DECODED* record) {
    const uint32_t op = record->Opcode;
    // A matrix product becomes one dot product per row, with row r writing destination component
    // r. The caller's record is left untouched, since the rows are built in a copy.
    if (op >= D3DSIO_M4x4 && op <= D3DSIO_M3x2) {
        SWVP_DECODED row = *record;
        const bool four = op == D3DSIO_M4x4 || op == D3DSIO_M4x3;
        row.Opcode = four ? D3DSIO_DP4 : D3DSIO_DP3;
        const uint32_t components = four ? 4 : 3;
        // M4x3, for example, uses four-component dot products and three rows; M3x2 uses three
        // components and two rows.
        const uint32_t rows = (op == D3DSIO_M4x4 || op == D3DSIO_M3x4) ? 4 : (op == D3DSIO_M3x2 ? 2 : 3);
        const uint32_t mask = record->Flags & 0xF;
        for (uint32_t r = 0; r < rows; ++r) {
            // Moves to the next matrix register, 4 components of 16 bytes each. It has to happen
            // before the mask test: with only z enabled, row 2 must still read the register two
            // past the first.
            if (r > 0)
                for (uint32_t c = 0; c < components; ++c)
                    row.Source[1].Component[c] += 64;
            if (!(mask & (1u << r)))
                continue;
            // Each row keeps every flag of the instruction (saturation among them) with its own write mask.
            row.Flags = (record->Flags & ~0xFu) | (1u << r);
            SwvpLoadSources(fe, &row, row.Opcode);
            SwvpTranslateInstruction(fe, row.Opcode, &row);
            SwvpSaturateResult(fe, &row);
        }
        return;
    }
    if (op == D3DSIO_SUB) {
        // a - b is a + (-b): the second source's negation flips.
        SWVP_DECODED sum = *record;
        sum.Opcode = D3DSIO_ADD;
        sum.Source[1].Modifier ^= SWVP_MOD_NEGATE;
        SwvpLoadSources(fe, &sum, D3DSIO_ADD);
        SwvpTranslateInstruction(fe, D3DSIO_ADD, &sum);
        SwvpSaturateResult(fe, &sum);
        return;
    }
    // The order is fixed: loading places the sources and sets the counter, translation writes the
    // destination, and saturation rereads it.
    SwvpLoadSources(fe, record, op);
    SwvpTranslateInstruction(fe, op, record);
    SwvpSaturateResult(fe, record);
}

// ---- phase 2: value numbering

uint32_t SwvpSlotIndex(const SWVP_FRONTEND* fe, uint32_t location) {
    // A context location maps to the 16-byte slot it falls in, so 37 gives slot 2. Offsets beyond
    // the tracked slots get SWVP_NO_SLOT and are handled through the binding list.
    if (location < kContextLimit)
        return location / 16 < SWVP_CONTEXT_SLOTS ? location / 16 : SWVP_NO_SLOT;
    const uint32_t base = SwvpLocationOf(fe->Constants->SplattedBase);
    if (location < base)
        return SWVP_NO_SLOT;
    // Constants follow the context slots, four slots to a register. A location 80 bytes past the
    // base has index 5, which is y of the second register.
    const uint32_t index = (location - base) / 16;
    return index < 4 * SWVP_FLOAT_REGISTERS ? SWVP_CONTEXT_SLOTS + index : SWVP_NO_SLOT;
}

SWVP_EXPR_NODE* SwvpFindBinding(SWVP_FRONTEND* fe, uint32_t location, uint32_t kind) {
    if (SlotKind(kind)) {
        const uint32_t slot = SwvpSlotIndex(fe, location);
        // The written value wins over the leaf made by an earlier read, so a read sees the latest
        // write. A slotted location is answered from the tables alone and may return null.
        if (slot != SWVP_NO_SLOT)
            return fe->LastWriter[slot] ? fe->LastWriter[slot] : fe->FirstReader[slot];
    }
    SWVP_VALUE_BINDING* b = FindListBinding(fe, location, kind);
    return b ? b->Node : nullptr;
}

// Makes the node for a value the block has not produced itself. Callers first check that the
// location has no binding; the leaf is recorded as its value, so later reads share it.
SWVP_EXPR_NODE* SwvpNewLeaf(SWVP_FRONTEND* fe, uint32_t location, uint32_t kind, uint32_t hash) {
    uint32_t op = SWVP_OP_LOAD;
    if (kind == SWVP_LOC_LOOP_RELATIVE || kind == SWVP_LOC_LOOP_RELATIVE_2)
        op = SWVP_OP_LOADCLC;
    else if (kind == SWVP_LOC_VECTOR)
        op = SWVP_OP_LOADABS;
    else if (kind == SWVP_LOC_TEMPORARY)
        op = SWVP_OP_NOP;
    SWVP_EXPR_NODE* leaf = NewNode(fe, op, hash);
    leaf->Immediate = location;
    if (kind == SWVP_LOC_TEMPORARY)
        leaf->Temporary = 1;
    if (kind == SWVP_LOC_LOOP_RELATIVE_2)
        leaf->SecondCounter = 1;
    // One counter-relative read marks the whole front end, which SwvpUsesCounterRelative reports
    // later.
    if (op == SWVP_OP_LOADCLC)
        fe->CounterRelative = 1;
    const uint32_t slot = SlotKind(kind) ? SwvpSlotIndex(fe, location) : SWVP_NO_SLOT;
    if (slot != SWVP_NO_SLOT) {
        fe->FirstReader[slot] = leaf;
        // A slot already written in this block does not count as exposed, because its value no
        // longer comes from outside.
        if (!HasBit(fe->Written, slot))
            SetBit(fe->UpwardExposed, slot);
    } else {
        SwvpListAdd(&fe->Bindings, SWVP_VALUE_BINDING{location, leaf, kind});
    }
    return leaf;
}

uint32_t SwvpUsesCounterRelative(const SWVP_FRONTEND* fe) {
    return fe ? fe->CounterRelative : 0;
}

// Searches the nodes from the head of the list for one that computes the same value. Operands are
// compared as nodes, not locations, so overwriting a register does not invalidate an earlier
// match.
SWVP_EXPR_NODE* SwvpFindEqualNode(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b) {
    // An operation beyond the table reads row 0, which keeps the index in range.
    const SWVP_IR_OP& row = SwvpIrOpTable[op < SWVP_OP_COUNT ? op : 0];
    const bool swappable = row.TwoOperand && row.Commutative;
    uint32_t mirror = SWVP_OP_COUNT; // the comparison that matches with swapped operands
    if (op == SWVP_OP_CMPGE)
        mirror = SWVP_OP_CMPLE;
    else if (op == SWVP_OP_CMPLE)
        mirror = SWVP_OP_CMPGE;
    else if (op == SWVP_OP_CMPGT)
        mirror = SWVP_OP_CMPLT;
    else if (op == SWVP_OP_CMPLT)
        mirror = SWVP_OP_CMPGT;
    for (auto* c = fe->Nodes.Head; c; c = c->Next) {
        SWVP_EXPR_NODE* n = c->Item;
        if (n->Operation == op) {
            if (Same(n->First, a) && Same(n->Second, b))
                return n;
            if (swappable && Same(n->First, b) && Same(n->Second, a))
                return n;
        } else if (n->Operation == mirror && Same(n->First, b) && Same(n->Second, a)) {
            // A comparison with its operands exchanged is the same value: a > b can reuse an
            // existing b < a.
            return n;
        }
    }
    return nullptr;
}

// Index node, base and extra must all agree; a different base or swizzle is a different value.
SWVP_EXPR_NODE* SwvpFindLoadAddr(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* index, uint32_t base, uint32_t extra) {
    for (auto* c = fe->Nodes.Head; c; c = c->Next) {
        SWVP_EXPR_NODE* n = c->Item;
        if (n->Operation == op && Same(n->First, index) && n->Immediate == base && n->Extra == extra)
            return n;
    }
    return nullptr;
}

SWVP_EXPR_NODE* SwvpFindRelSelect(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* node, uint32_t component) {
    // Components are numbered from 1 here but stored from 0. The per-node array answers repeats at
    // once, and the list is searched when it has no entry.
    if (component >= 1 && component <= 4 && node->Components[component - 1])
        return node->Components[component - 1];
    for (auto* c = fe->Nodes.Head; c; c = c->Next) {
        SWVP_EXPR_NODE* n = c->Item;
        if (n->Operation == op && Same(n->First, node) && n->Immediate == component)
            return n;
    }
    return nullptr;
}

void SwvpBindLocation(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* node, uint32_t location, uint32_t kind) {
    const bool temporary = kind == SWVP_LOC_TEMPORARY;
    const uint32_t slot = SlotKind(kind) ? SwvpSlotIndex(fe, location) : SWVP_NO_SLOT;
    if (slot != SWVP_NO_SLOT) {
        // The location leaves its previous owner's destinations before the new node takes it, so
        // one write supersedes another. The old node itself stays, as other nodes may use it as an
        // operand.
        SWVP_EXPR_NODE* old = fe->LastWriter[slot] ? fe->LastWriter[slot] : fe->FirstReader[slot];
        if (old)
            SwvpListRemove(&old->Dests, SWVP_DEST_ENTRY{location, 0});
        fe->LastWriter[slot] = node;
        // Later reads in the block find this writer, and a leaf made after this point is not
        // marked as exposed.
        SetBit(fe->Written, slot);
    } else if (SWVP_VALUE_BINDING* b = FindListBinding(fe, location, kind)) {
        SwvpListRemove(&b->Node->Dests, SWVP_DEST_ENTRY{location, static_cast<uint8_t>(temporary)});
        b->Node = node;
    } else {
        SwvpListAdd(&fe->Bindings, SWVP_VALUE_BINDING{location, node, kind});
    }
    // Because the old entry was removed first, binding a location to the node it already holds
    // does not list it twice.
    SwvpListAdd(&node->Dests, SWVP_DEST_ENTRY{location, static_cast<uint8_t>(temporary)});
}

// Called when no equal node was found. It creates the node, counts it as a user of its operands
// and binds it to the record's destination.
SWVP_EXPR_NODE* SwvpNewBoundNode(SWVP_FRONTEND* fe, const SWVP_IR_RECORD* record, SWVP_EXPR_NODE* a,
                                 SWVP_EXPR_NODE* b) {
    SWVP_EXPR_NODE* n = NewNode(fe, record->Operation, record->Hash);
    n->First = a;
    n->Extra = static_cast<uint8_t>(record->Extra);
    // For address operations the second source is a number, a base location or a component, so it
    // goes to Immediate and no second operand is counted.
    if (record->Operation == SWVP_OP_LOADADDR || record->Operation == SWVP_OP_GETRELADDR) {
        n->Immediate = record->Source2;
        // Fills the array that SwvpFindRelSelect looks in first.
        if (record->Operation == SWVP_OP_GETRELADDR && record->Source2 >= 1 && record->Source2 <= 4)
            a->Components[record->Source2 - 1] = n;
        b = nullptr;
    } else {
        n->Second = b;
    }
    if (a)
        ++a->UseCount;
    // An operand used twice by one node counts as a single use, so r0 * r0 raises the count of r0
    // by one.
    if (b && b != a)
        ++b->UseCount;
    SwvpBindLocation(fe, n, record->Destination, record->DestinationKind);
    return n;
}

uint32_t SwvpTranslateBlock(SWVP_FRONTEND* fe, SWVP_DECODED* records, uint32_t count) {
    // The whole block becomes records before any numbering starts; dead and untranslated
    // instructions are skipped.
    for (uint32_t i = 0; i < count; ++i)
        if (records[i].Live && Translated(records[i].Opcode))
            SwvpExpandAndTranslate(fe, &records[i]);

    // Gives the current value of a location, creating a leaf on its first read.
    auto binding = [fe](uint32_t location, uint32_t kind, uint32_t hash) {
        SWVP_EXPR_NODE* n = SwvpFindBinding(fe, location, kind);
        return n ? n : SwvpNewLeaf(fe, location, kind, hash);
    };
    for (uint32_t i = 0; i < fe->RecordCount; ++i) {
        const SWVP_IR_RECORD r = fe->Records[i];
        SWVP_EXPR_NODE* a = nullptr;
        SWVP_EXPR_NODE* b = nullptr;
        SWVP_EXPR_NODE* found = nullptr;
        // The kind decides whether a second source exists, because a location of 0 can be a real
        // operand.
        if (r.Source2Kind != SWVP_LOC_NONE) {
            if (r.Operation == SWVP_OP_LOADADDR) {
                a = SwvpFindBinding(fe, r.Source1, r.Source1Kind);
                if (!a) {
                    a = SwvpNewLeaf(fe, r.Source1, r.Source1Kind, r.Hash);
                    a->Extra = static_cast<uint8_t>(r.Extra);
                }
                found = SwvpFindLoadAddr(fe, r.Operation, a, r.Source2, r.Extra);
            } else if (r.Operation == SWVP_OP_GETRELADDR) {
                a = binding(r.Source1, r.Source1Kind, r.Hash);
                found = SwvpFindRelSelect(fe, r.Operation, a, r.Source2);
            } else {
                // The operands are resolved in turn, so if both name the same unread location, the
                // second finds the leaf just made for the first.
                a = binding(r.Source1, r.Source1Kind, r.Hash);
                b = binding(r.Source2, r.Source2Kind, r.Hash);
                found = SwvpFindEqualNode(fe, r.Operation, a, b);
            }
        } else {
            a = binding(r.Source1, r.Source1Kind, r.Hash);
            // A copy binds the destination to the source's node and creates nothing. After mov r1,
            // r0, an add of r1 and r0 sees the same node twice.
            if (r.Operation == SWVP_OP_ASSIGN) {
                SwvpBindLocation(fe, a, r.Destination, r.DestinationKind);
                continue;
            }
            found = SwvpFindEqualNode(fe, r.Operation, a, nullptr);
        }
        // Reuse just adds the destination to the existing node; the operands' use counts do not
        // rise, as no new user appears.
        if (found)
            SwvpBindLocation(fe, found, r.Destination, r.DestinationKind);
        else
            SwvpNewBoundNode(fe, &r, a, b);
    }
    // Returns the number of records, not of nodes; merging makes no difference to it.
    return fe->RecordCount;
}
