// The code generator: block emission (order, allocation with spills, selection, kernel calls, stores), the
// class sequences of the SSE and SSE2 generators, and the program's entry and exit sequences.
#include "UserModeDX/swvp/swvp_codegen.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "UserModeDX/base/alloc_services.h"

#include "UserModeDX/swvp/swvp.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_ir.h"

namespace {

// Context offsets below this are register-file locations; larger locations are absolute addresses.
constexpr uint32_t kCodegenContextLimit = 65537;
// The sixteen input registers of 64 bytes: the register part and the component part of an offset in them.
constexpr uint32_t kInputBytes = 16 * 64, kInputRegisterBits = 0x3C0, kComponentBits = 0x30;
// The sixteen output registers of vs_3_0 (from the first texture-coordinate slot) and the register part of an
// offset in them.
constexpr uint32_t kOutputFileBytes = 16 * 64, kOutputRegisterBits = 0x3C0;
// The emission-order array of AppendOrder grows by this many entries at a time.
constexpr uint32_t kOrderStep = 32;
// NextUse scans up to fifteen values after the current position, because the window starts one
// past it and ends before Position + 16.
constexpr uint32_t kLookahead = 16;
// Stands for "no register" in results of Newest and Oldest. It lies outside the register numbers,
// so it must not reach an encoder or index Locks.
constexpr uint8_t kNoRegister = 0xFF;

// Second opcode bytes after 0x0F.
constexpr uint8_t kMovaps = 0x28, kMovapsStore = 0x29, kAndps = 0x54, kAndnps = 0x55, kOrps = 0x56, kSubps = 0x5C,
                  kCmpps = 0xC2, kMovhlps = 0x12, kMovlhps = 0x16, kMovlps = 0x12, kMovhps = 0x16, kCvttps2pi = 0x2C,
                  kCvtps2pi = 0x2D, kCvtpi2ps = 0x2A, kCvtdq2ps = 0x5B, kPaddd = 0xFE, kPsubd = 0xFA, kPand = 0xDB,
                  kShiftImm = 0x72, kMovqLoad = 0x6F, kMovqStore = 0x7F;
// CMPPS predicates: 1 is "less than" and 6 is "not less than or equal". The second is also true
// when an operand is a NaN, the first is not.
constexpr uint8_t kCodegenCmpLt = 1, kCodegenCmpNle = 6;
// With these values in the reg field, 0F 72 is a logical right shift or a left shift of 32-bit
// lanes by an immediate count.
constexpr uint8_t kShiftRight = 2, kShiftLeft = 6; // ModRM reg field of 0F 72

uint32_t Vec(uint32_t k) {
    return SwvpVectorLocation(k);
}

// These values are read from a place that exists before the block's code runs, so a register
// holding one can normally be dropped and loaded again without a spill.
bool IsLeaf(const SWVP_EXPR_NODE* v) {
    return v->Operation == SWVP_OP_LOAD || v->Operation == SWVP_OP_LOADCLC || v->Operation == SWVP_OP_LOADABS;
}

bool InMemory(const SWVP_EXPR_NODE* v) {
    return IsLeaf(v) || v->SpillOffset != 0;
}

// Tells whether the value must survive the current position. The comparison is strict: at the
// position of its last reader a value already counts as dead, so its register can be reused there
// unless it is locked.
bool Live(const SWVP_CODEGEN* cg, const SWVP_EXPR_NODE* v) {
    // A value with deferred stores has to stay available until FlushPending writes it, whatever
    // its readers are.
    if (v->PassMark == SWVP_MARK_STORE_WAITS)
        return true;
    // A value without a recorded reader lives up to its own position, so it is dead as soon as it
    // has been emitted and stored.
    const uint32_t until = v->LastUse == SWVP_NO_POSITION16 ? v->EmitPosition : v->LastUse;
    return cg->Position < until;
}

bool HasRegister(const SWVP_EXPR_NODE* v, uint32_t r) {
    return SwvpListContains(&v->Registers, r);
}

// Takes the head of the value's register list, or kNoRegister when no register holds it. Spill
// stores from this register, so a value to be spilled must still be bound.
uint8_t Newest(const SWVP_EXPR_NODE* v) {
    return v->Registers.Head ? static_cast<uint8_t>(v->Registers.Head->Item) : kNoRegister;
}

// Walks to the tail of the register list. EmitOperand reads through this register, while
// EnsureRegister hands out the one at the head.
uint8_t Oldest(const SWVP_EXPR_NODE* v) {
    auto* c = v->Registers.Head;
    if (!c)
        return kNoRegister;
    while (c->Next)
        c = c->Next;
    return static_cast<uint8_t>(c->Item);
}

// RegisterContents and each value's Registers list describe the same binding from both sides.
// Clearing just one would leave a value claiming a register that holds something else.
void Unbind(SWVP_CODEGEN* cg, uint8_t r) {
    if (SWVP_EXPR_NODE* old = cg->RegisterContents[r])
        SwvpListRemove<uint32_t>(&old->Registers, r);
    cg->RegisterContents[r] = nullptr;
}

// The previous value of r loses the register first, since a register holds one value. A value may
// be bound to several registers at once, which is what lets Evict skip a spill.
void Bind(SWVP_CODEGEN* cg, uint8_t r, SWVP_EXPR_NODE* v) {
    Unbind(cg, r);
    cg->RegisterContents[r] = v;
    SwvpListAddUnique<uint32_t>(&v->Registers, r);
}

// Accepts kNoRegister, so callers can pass Newest(v) without testing whether v is in a register. A
// lock lasts until SwvpEmitValue or FlushPending clears the whole table.
void Lock(SWVP_CODEGEN* cg, uint8_t r) {
    if (r != kNoRegister)
        cg->Locks[r] = 1;
}

// First position of the lookahead window whose value reads v, else SWVP_NO_USE; *near counts them.
uint32_t NextUse(const SWVP_CODEGEN* cg, const SWVP_EXPR_NODE* v, uint32_t* nearUses = nullptr) {
    // The result is a position in the order, not a distance. A reader that uses v for both
    // operands counts once.
    uint32_t first = SWVP_NO_USE, count = 0;
    // At position 10 of a 100-value block the end is 26, so positions 11 to 25 are scanned; near
    // the block's end OrderLength cuts the window short.
    const uint32_t end = cg->OrderLength < cg->Position + kLookahead ? cg->OrderLength : cg->Position + kLookahead;
    for (uint32_t q = cg->Position + 1; q < end; ++q) {
        const SWVP_EXPR_NODE* n = cg->Order[q];
        if (n->First == v || n->Second == v) {
            if (first == SWVP_NO_USE)
                first = q;
            ++count;
        }
    }
    if (nearUses)
        *nearUses = count;
    return first;
}

// 0 locked, SWVP_NO_USE + 1 empty (greater than any use), else the next use of the value.
uint32_t Distance(const SWVP_CODEGEN* cg, uint8_t r) {
    if (cg->Locks[r])
        return 0;
    if (!cg->RegisterContents[r])
        return SWVP_NO_USE + 1;
    // Positions are compared by ChooseRegister from one common point, so a larger position means a
    // later use, and SWVP_NO_USE ranks behind every use in the window.
    return NextUse(cg, cg->RegisterContents[r]);
}

// ---- operands

// The memory form of a value: base register, index register (SWVP_NO_INDEX: none), displacement, absolute.
struct MemRef {
    uint8_t Base;
    uint8_t Index;
    // When Absolute is set, this holds the whole 32-bit address and the register fields are
    // ignored.
    int32_t Displacement;
    bool Absolute;
};

// Picks the addressing form by where the value lives: a spill slot off ESP, an absolute address,
// the context off EBX, or the constant block off ESI. The caller must know that the value has a
// memory home, because this does not check it.
MemRef MemoryOf(const SWVP_CODEGEN* cg, const SWVP_EXPR_NODE* v) {
    // A spill copy wins over a leaf's own location. Slot n has SpillOffset 16 * n and lies at ESP
    // + 16 * n - 16, so slot 1 is at [ESP]; offset 0 is free to mean "not spilled".
    if (v->SpillOffset)
        return MemRef{SWVP_ESP, SWVP_NO_INDEX, static_cast<int32_t>(v->SpillOffset) - 16, false};
    const uint32_t loc = v->Immediate;
    if (v->Operation == SWVP_OP_LOADABS)
        return MemRef{0, SWVP_NO_INDEX, static_cast<int32_t>(loc), true};
    const uint32_t splatted = SwvpLocationOf(cg->Constants->SplattedBase);
    const uint8_t index = v->Operation == SWVP_OP_LOADCLC ? (v->SecondCounter ? SWVP_EDX : SWVP_EDI) : SWVP_NO_INDEX;
    // Only one loop register exists (EDI).
    if (index == SWVP_EDX)
        SwvpRefuse("a second loop register does not exist");
    if (index != SWVP_NO_INDEX && loc < kCodegenContextLimit) {
        // v[aL + n]: ECX holds the wrapped register offset (EmitLoopRelativeInputIndex), the component stays.
        const uint32_t input = SwvpRegisterOffsets.Input;
        // Wrapping works inside the sixteen input registers, so a base location outside them is
        // refused before any address is formed.
        if (loc < input || loc >= input + kInputBytes)
            SwvpRefuse("loop-relative reads of registers other than inputs and constants");
        // Just the component part goes into the displacement, the register part is already in ECX.
        // For loc = input + 0x50, the displacement is input + 0x10 and 0x40 went into the index.
        return MemRef{SWVP_EBX, SWVP_ECX, static_cast<int32_t>(input + ((loc - input) & kComponentBits)), false};
    }
    if (loc < kCodegenContextLimit)
        return MemRef{SWVP_EBX, index, static_cast<int32_t>(loc), false};
    // Constants are addressed relative to ESI, which SwvpEmitProgramEntry loads with the splatted
    // base. Code that changes ESI has to restore it before the next constant operand.
    return MemRef{SWVP_ESI, index, static_cast<int32_t>(loc - splatted), false};
}

// The 0x66 byte has to come before 0x0F to form the 66 0F escape. The writes are unchecked, so the
// caller must have ensured room.
void EmitPrefixBytes(SWVP_CODE_BUFFER* b, uint32_t prefix) {
    if (prefix == SWVP_PREFIX_660F)
        SwvpEmitByte(b, 0x66);
    if (prefix != SWVP_PREFIX_NONE)
        SwvpEmitByte(b, 0x0F);
}

void EmitMem(SWVP_CODE_BUFFER* b, uint32_t prefix, uint8_t op, uint8_t reg, const MemRef& m) {
    if (m.Absolute) {
        // The bytes below are written without a check: at most two prefix bytes, opcode, ModRM and
        // a four-byte address, eight in all.
        SwvpEnsureRoom32(b);
        EmitPrefixBytes(b, prefix);
        SwvpEmitByte(b, op);
        // In 32-bit code, mode 0 with rm 5 means a bare disp32 address without a base register.
        SwvpEmitByte(b, SwvpMakeModRm(0, reg, 5));
        SwvpEmitDwordUnchecked(b, static_cast<uint32_t>(m.Displacement));
    } else if (m.Index != SWVP_NO_INDEX) {
        SwvpEmitModRmSib(b, prefix, op, reg, m.Base, m.Index, m.Displacement);
    } else {
        SwvpEmitModRmMem(b, prefix, op, reg, m.Base, m.Displacement);
    }
}

// prefix op ModRM(reg, operand(v)): the value's oldest register unless forced to memory.
// ECX := (aL + the input's register offset) wrapped to the sixteen inputs, for a v[aL + n] operand; any aL
// selects an input register.
void EmitLoopRelativeInputIndex(SWVP_CODEGEN* cg, const SWVP_EXPR_NODE* v) {
    // Other operands need no index in ECX, so calling this for them emits nothing. The conditions
    // match those under which MemoryOf returns the ECX form.
    if (v->SpillOffset || v->Operation != SWVP_OP_LOADCLC || v->Immediate >= kCodegenContextLimit)
        return;
    const uint32_t registerPart = (v->Immediate - SwvpRegisterOffsets.Input) & kInputRegisterBits;
    // LEA adds aL and the register part without touching EDI. For v[aL + 2] with EDI = 0x3C0, this
    // gives 0x3C0 + 0x80 = 0x440, which the mask below turns into 0x40, input register 1.
    SwvpEmitModRmMem(cg->Code, SWVP_PREFIX_NONE, 0x8D, SWVP_ECX, SWVP_EDI, static_cast<int32_t>(registerPart));
    SwvpEmitOpModRmImm32(cg->Code, 0x81, SwvpMakeModRm(3, 4, SWVP_ECX), kInputRegisterBits); // and ecx, 0x3C0
}

// Encodes v as the rm operand of an instruction: its oldest register if it has one, else its
// memory form. A value in no register must have a memory home. forceMemory serves loads that bring
// the value into a register. A loop-relative input operand overwrites ECX.
void EmitOperand(SWVP_CODEGEN* cg, uint32_t prefix, uint8_t op, uint8_t reg, const SWVP_EXPR_NODE* v,
                 bool forceMemory = false) {
    const uint8_t held = Oldest(v);
    if (!forceMemory && held != kNoRegister) {
        SwvpEmitRegReg(cg->Code, prefix, op, reg, held);
        return;
    }
    const MemRef m = MemoryOf(cg, v);
    // The index has to be computed before the instruction's own bytes, since the operand that
    // follows addresses through ECX.
    EmitLoopRelativeInputIndex(cg, v);
    EmitMem(cg->Code, prefix, op, reg, m);
}

// [EBX + offset] and [absolute] operands of the class sequences.
void EmitContext(SWVP_CODEGEN* cg, uint32_t prefix, uint8_t op, uint8_t reg, uint32_t offset) {
    SwvpEmitModRmMem(cg->Code, prefix, op, reg, SWVP_EBX, static_cast<int32_t>(offset));
}
// The address of the constant vector is written into the code itself, so these operands work
// without any base register.
void EmitVector(SWVP_CODEGEN* cg, uint32_t prefix, uint8_t op, uint8_t reg, uint32_t vec) {
    EmitMem(cg->Code, prefix, op, reg, MemRef{0, SWVP_NO_INDEX, static_cast<int32_t>(Vec(vec)), true});
}
// CMPPS takes its predicate as an immediate byte after the ModRM and address bytes, so it is
// appended last.
void EmitCmpVector(SWVP_CODEGEN* cg, uint8_t reg, uint32_t vec, uint8_t predicate) {
    EmitVector(cg, SWVP_PREFIX_0F, kCmpps, reg, vec);
    SwvpEmitByteChecked(cg->Code, predicate);
}
void Movaps(SWVP_CODEGEN* cg, uint8_t to, uint8_t from) {
    SwvpEmitRegReg(cg->Code, SWVP_PREFIX_0F, kMovaps, to, from);
}
// The prefix decides the register file: with 0F the number means an MMX register, with 66 0F an
// XMM register.
void Shift(SWVP_CODEGEN* cg, uint32_t prefix, uint8_t kind, uint8_t reg, uint8_t count) {
    SwvpEmitOpModRmImm8(cg->Code, prefix, kShiftImm, SwvpMakeModRm(3, kind, reg), count);
}
uint32_t Scratch(uint32_t offset) {
    return SwvpRegisterOffsets.Scratch + offset;
}

// ---- allocation

uint8_t ChooseRegister(SWVP_CODEGEN* cg) {
    // Three passes, from cheapest to dearest: an empty register, one whose value is dead, then the
    // one whose value is read latest. Just the last choice can cost a spill in Allocate.
    for (uint8_t r = 0; r < SWVP_XMM_REGISTERS; ++r)
        if (!cg->Locks[r] && !cg->RegisterContents[r])
            return r;
    // The contents cannot be null here, because an unlocked empty register was already returned by
    // the pass above.
    for (uint8_t r = 0; r < SWVP_XMM_REGISTERS; ++r)
        if (!cg->Locks[r] && !Live(cg, cg->RegisterContents[r]))
            return r;
    uint8_t best = kNoRegister;
    uint32_t bestDistance = 0;
    for (uint8_t r = 0; r < SWVP_XMM_REGISTERS; ++r) {
        const uint32_t d = Distance(cg, r);
        // The strict comparison gives ties to the lowest register number. Locked registers are
        // skipped explicitly, so best stays kNoRegister if all are locked.
        if (!cg->Locks[r] && (best == kNoRegister || d > bestDistance)) {
            best = r;
            bestDistance = d;
        }
    }
    if (best == kNoRegister)
        SwvpRefuse("every XMM register is an operand of one instruction");
    return best;
}

// Gives v a stack slot and stores it from its newest register. The value must still be bound when
// this is called.
void Spill(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* v) {
    // A value that can be read from memory needs no store. One with deferred stores is written out
    // even if it is a leaf, because the location a leaf reads may be overwritten by another result
    // before its turn comes.
    if (InMemory(v) && v->PassMark != SWVP_MARK_STORE_WAITS)
        return;
    // Operands of the value being emitted may already count as dead at this position, yet their
    // slots can still be read by its instructions, so they are protected separately below.
    const SWVP_EXPR_NODE* current = cg->Position < cg->OrderLength ? cg->Order[cg->Position] : nullptr;
    uint32_t slot = 0;
    // Numbering starts at 1 because slot 0 would give SpillOffset 0, which means "not spilled".
    for (uint32_t i = 1; i < SWVP_SPILL_SLOTS && !slot; ++i) {
        SWVP_EXPR_NODE* o = cg->SpillSlots[i];
        if (!o || (!Live(cg, o) && (!current || (current->First != o && current->Second != o))))
            slot = i;
    }
    if (!slot)
        SwvpRefuse("the block needs more than 127 spill slots");
    // The former owner forgets the slot, or InMemory would later report a copy that has been
    // overwritten. The offset is compared because that owner may have moved to another slot since.
    if (SWVP_EXPR_NODE* o = cg->SpillSlots[slot]; o && o != v && o->SpillOffset == 16 * slot)
        o->SpillOffset = 0;
    cg->SpillSlots[slot] = v;
    v->SpillOffset = 16 * slot;
    // The highest slot number sizes the stack frame: with slot 3 in use the frame needs 48 bytes,
    // and the last store goes to ESP + 32.
    if (slot > cg->SpillHighWater)
        cg->SpillHighWater = slot;
    SwvpEmitModRmMem(cg->Code, SWVP_PREFIX_0F, kMovapsStore, Newest(v), SWVP_ESP, static_cast<int32_t>(16 * slot - 16));
}

// Keeps the value of r when it is still needed: another register holds it, or it goes to a spill slot.
void Evict(SWVP_CODEGEN* cg, uint8_t r) {
    SWVP_EXPR_NODE* v = cg->RegisterContents[r];
    // A dead value is dropped without a store, which is the usual way registers become free.
    if (!v || (!Live(cg, v) && v->PassMark != SWVP_MARK_STORE_WAITS))
        return;
    if (v->Registers.Count > 1)
        return;
    Spill(cg, v);
}

// Returns a locked register with no value bound to it. Several calls in one value therefore give
// different registers, until the locks are cleared.
uint8_t Allocate(SWVP_CODEGEN* cg) {
    const uint8_t r = ChooseRegister(cg);
    cg->Locks[r] = 1;
    // Eviction must come before Unbind: it looks at the value's register count, and Spill stores
    // from a register that is still on the value's list.
    Evict(cg, r);
    Unbind(cg, r);
    return r;
}

// Returns a locked register holding v, reusing an existing copy or loading it from memory. A value
// that is in no register must be a leaf or have a spill slot.
uint8_t EnsureRegister(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* v) {
    if (v->Registers.Count) {
        const uint8_t r = Newest(v);
        cg->Locks[r] = 1;
        return r;
    }
    const uint8_t r = Allocate(cg);
    // MOVAPS from memory needs a 16-byte aligned address, which is why the program's spill area is
    // set up as an aligned frame.
    EmitOperand(cg, SWVP_PREFIX_0F, kMovaps, r, v, true);
    Bind(cg, r, v);
    return r;
}

// ---- emission order

void AppendOrder(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* v) {
    if (cg->OrderLength == cg->OrderCapacity) {
        const uint32_t grown = cg->OrderCapacity + kOrderStep;
        auto* bigger = static_cast<SWVP_EXPR_NODE**>(SwvpAllocChecked(grown * sizeof(SWVP_EXPR_NODE*)));
        if (cg->OrderLength)
            std::memcpy(bigger, cg->Order, cg->OrderLength * sizeof(SWVP_EXPR_NODE*));
        DrvFree(cg->Order);
        cg->Order = bigger;
        cg->OrderCapacity = grown;
    }
    // Positions are kept in 16 bits and SWVP_NO_POSITION16 is reserved as the mark for "none", so
    // the order must stop before reaching it.
    if (cg->OrderLength >= SWVP_NO_POSITION16)
        SwvpRefuse("a block of more than 65,534 values");
    // The position equals the index in Order. Schedule has to keep that true when it moves values.
    v->EmitPosition = static_cast<uint16_t>(cg->OrderLength);
    cg->Order[cg->OrderLength++] = v;
}

// Walks the operands before the value itself, so each operand that gets a position stands ahead of
// its readers. A shared operand is placed once, at its first visit.
void Visit(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* v) {
    if (v->PassMark == SWVP_MARK_VISITED)
        return;
    v->PassMark = SWVP_MARK_VISITED;
    v->LastUse = SWVP_NO_POSITION16;
    // A value without operands gets its own position only if it is a root. Otherwise its reader
    // takes it straight from memory or loads it when needed.
    if (!v->First && !v->Second) {
        if (v->Root)
            AppendOrder(cg, v);
        return;
    }
    if (v->First && v->Second) {
        SWVP_EXPR_NODE* a = v->First;
        SWVP_EXPR_NODE* b = v->Second;
        // Swaps the local pointers to fix the visiting order; First and Second keep their roles,
        // which matters for operations that are not commutative.
        if (b->Hash < a->Hash)
            std::swap(a, b);
        Visit(cg, a);
        Visit(cg, b);
        // OrderLength is the position v is about to receive. Later readers overwrite it with
        // larger numbers, so LastUse ends up at the last reader.
        v->First->LastUse = v->Second->LastUse = static_cast<uint16_t>(cg->OrderLength);
    } else {
        SWVP_EXPR_NODE* only = v->First ? v->First : v->Second;
        Visit(cg, only);
        only->LastUse = static_cast<uint16_t>(cg->OrderLength);
    }
    AppendOrder(cg, v);
}

// Copies the roots to an array, sorts them by hash and visits each one, so the order follows the
// hashes rather than the order of the root list.
void BuildOrder(SWVP_CODEGEN* cg, SWVP_FRONTEND* fe) {
    const uint32_t count = fe->Roots.Count;
    auto* roots = static_cast<SWVP_EXPR_NODE**>(SwvpAllocChecked(count * sizeof(SWVP_EXPR_NODE*)));
    uint32_t n = 0;
    for (auto* c = fe->Roots.Head; c; c = c->Next)
        roots[n++] = c->Item;
    // Exchange sort by instruction hash, compared as a signed difference.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (static_cast<int32_t>(roots[i]->Hash - roots[j]->Hash) > 0)
                std::swap(roots[i], roots[j]);
    try {
        for (uint32_t i = 0; i < n; ++i)
            Visit(cg, roots[i]);
    } catch (...) {
        // Visit can be left by an exception, for example when the order is full or memory runs
        // out. The temporary array is released before passing it on; Order stays with the
        // generator, which frees it later.
        DrvFree(roots);
        throw;
    }
    DrvFree(roots);
}

// ---- scheduling

constexpr uint32_t kScheduleWindow = 30;

// Issue cost of an operation, used only by the scheduler.
uint32_t IssueCost(uint32_t op) {
    switch (op) {
        case SWVP_OP_LINK:
        case SWVP_OP_ASSIGN:
        case SWVP_OP_LOAD:
        case SWVP_OP_LOADADDR:
        case SWVP_OP_LOADCLC:
        case SWVP_OP_LOADABS:
        case SWVP_OP_F2I:
        case SWVP_OP_I2F:
            return 1;
        case SWVP_OP_ADD:
        case SWVP_OP_SUB:
        case SWVP_OP_MAX:
        case SWVP_OP_MIN:
        case SWVP_OP_XOR:
        case SWVP_OP_AND:
        case SWVP_OP_OR:
        case SWVP_OP_CMPGT:
        case SWVP_OP_CMPLT:
        case SWVP_OP_CMPGE:
        case SWVP_OP_CMPNE:
            return 2;
        case SWVP_OP_MUL:
        case SWVP_OP_RCP:
        case SWVP_OP_RSQ:
            return 4;
        case SWVP_OP_LOG:
            return 5;
        case SWVP_OP_POW:
            return 8;
        default:
            // Operations not listed above, such as STOREADDR, count as having no cost.
            return 0;
    }
}

// Refills positions 1 to length - 1, each from the ready values of the next 30, preferring values that end
// an operand's life and whose operands' latency has passed.
void Schedule(SWVP_CODEGEN* cg) {
    // Greedy list scheduling in place: for each position it scores the ready values in the window,
    // moves the best one forward and renews the positions and last uses that the next round relies
    // on. Position 0 keeps its value.
    const uint32_t length = cg->OrderLength;
    SWVP_EXPR_NODE** order = cg->Order;
    for (uint32_t j = 1; j < length; ++j) {
        const uint32_t end = length < j + kScheduleWindow ? length : j + kScheduleWindow;
        uint32_t best = j, bestScore = 0;
        for (uint32_t k = j; k < end; ++k) {
            const SWVP_EXPR_NODE* n = order[k];
            const uint32_t pa = n->First ? n->First->EmitPosition : 0;
            const uint32_t pb = n->Second ? n->Second->EmitPosition : 0;
            // An operand at j or later has not been issued yet, so its reader cannot move to j.
            // The value now at j passes this test, because operands precede readers, so each round
            // has a candidate.
            if (pa >= j || pb >= j)
                continue;
            // Ending the life of the first operand scores 5 instead of 1, ending that of the
            // second adds 4. Such values free registers and lower the need for spills.
            uint32_t score = n->First && n->First->LastUse == k ? 5 : 1;
            if (n->Second && n->Second->LastUse == k)
                score += 4;
            // A position of 0 stands both for "no operand" and for the value at the start of the
            // block, and neither is treated as something to wait for.
            if (pa == 0 && pb == 0) {
                score += 5;
            } else {
                const uint32_t da = pa ? j - IssueCost(n->First->Operation) - pa : length;
                const uint32_t db = pb ? j - IssueCost(n->Second->Operation) - pb : length;
                if (da != 0 && db != 0)
                    score += 6;
            }
            if (n->Operation == SWVP_OP_STOREADDR)
                score += 3;
            // The strict comparison keeps the earliest candidate on a tie, so equal values stay in
            // their previous order.
            if (score > bestScore) {
                bestScore = score;
                best = k;
            }
        }
        if (best != j) {
            SWVP_EXPR_NODE* winner = order[best];
            // The values between j and the winner each move one place back. Their relative order
            // is unchanged, so operands still come before readers, and EmitPosition follows each
            // move.
            for (uint32_t q = best; q > j; --q) {
                order[q] = order[q - 1];
                order[q]->EmitPosition = static_cast<uint16_t>(q);
            }
            order[j] = winner;
            winner->EmitPosition = static_cast<uint16_t>(j);
        }
        // Readers have moved, so last uses are computed again from j on. Running upward lets the
        // last reader win; operands last read before j keep their position.
        for (uint32_t q = j; q < length; ++q) {
            if (order[q]->First)
                order[q]->First->LastUse = static_cast<uint16_t>(q);
            if (order[q]->Second)
                order[q]->Second->LastUse = static_cast<uint16_t>(q);
        }
    }
}

// ---- kernel calls

void SpillRegisterOnlyValues(SWVP_CODEGEN* cg) {
    // Runs before a kernel call, after which no register binding is kept. Each value still needed
    // must have a memory copy by then, and a value with deferred stores gets a slot even if it is
    // a leaf.
    for (uint8_t r = 0; r < SWVP_XMM_REGISTERS; ++r) {
        SWVP_EXPR_NODE* v = cg->RegisterContents[r];
        if (v && (Live(cg, v) || v->PassMark == SWVP_MARK_STORE_WAITS) &&
            (!InMemory(v) || v->PassMark == SWVP_MARK_STORE_WAITS))
            Spill(cg, v);
    }
}

// Copies v from its oldest register or from memory into r and rebinds r. It does not save what r
// held, so the caller must have done so.
void LoadInto(SWVP_CODEGEN* cg, uint8_t r, SWVP_EXPR_NODE* v) {
    EmitOperand(cg, SWVP_PREFIX_0F, kMovaps, r, v);
    Bind(cg, r, v);
}

// Kernels take their operands in XMM0 and XMM1 and return the result in XMM0. After saving what is
// still needed, this moves the operands into place without overwriting one by the other, drops all
// bindings, calls, and binds the result.
void EmitKernelCall(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value) {
    const SWVP_IR_OP& row = SwvpIrOpTable[value->Operation];
    // This has to precede the moves, which overwrite XMM0 to XMM2 without asking whether those
    // hold live values.
    SpillRegisterOnlyValues(cg);
    SWVP_EXPR_NODE* a = value->First ? value->First : value->Second;
    SWVP_EXPR_NODE* b = row.TwoOperand ? value->Second : nullptr;
    if (!b) {
        if (!HasRegister(a, 0))
            LoadInto(cg, 0, a);
    } else if (a == b) {
        if (!HasRegister(a, 0))
            LoadInto(cg, 0, a);
        // One value used twice: the kernel still expects its second operand in XMM1.
        Movaps(cg, 1, 0);
    } else if (HasRegister(a, 1) && HasRegister(b, 0)) {
        // The operands sit in each other's places, so they are exchanged through XMM2. The
        // bindings are not updated, since all of them are dropped before the call.
        Movaps(cg, 2, 0);
        Movaps(cg, 0, 1);
        Movaps(cg, 1, 2);
    } else if (HasRegister(b, 0)) {
        // XMM0 holds the second operand, which must move to XMM1 before the first one is loaded
        // over it.
        Movaps(cg, 1, 0);
        Bind(cg, 1, b);
        LoadInto(cg, 0, a);
    } else if (HasRegister(a, 1)) {
        // The mirror case: the first operand leaves XMM1 before the second is loaded there.
        Movaps(cg, 0, 1);
        Bind(cg, 0, a);
        LoadInto(cg, 1, b);
    } else {
        if (!HasRegister(a, 0))
            LoadInto(cg, 0, a);
        if (!HasRegister(b, 1))
            LoadInto(cg, 1, b);
    }
    // Register contents are treated as lost across the call. Later readers find the values in
    // their leaf locations or spill slots.
    for (uint8_t r = 0; r < SWVP_XMM_REGISTERS; ++r)
        Unbind(cg, r);
    // EDX is kept across the call when the block's builder reports a query builder. The push moves
    // ESP, so no spill-slot operand may be emitted between it and the matching pop.
    const bool keepEdx = cg->Block && cg->Block->Block && cg->Block->Block->QueryBuilder();
    if (keepEdx)
        SwvpEmitPush(cg->Code, SWVP_EDX);
    SwvpEmitCallAbs(cg->Code, cg->IsSse2() ? row.KernelSse2 : row.KernelSse);
    if (keepEdx)
        SwvpEmitPop(cg->Code, SWVP_EDX);
    // Binding the result makes it available to SwvpStoreResults, and the lock keeps the
    // temporaries of masked stores out of XMM0.
    Bind(cg, 0, value);
    cg->Locks[0] = 1;
}

// ---- relative constant read

constexpr uint32_t kPerLaneIndexMask = 0xFF0; // a 16-byte plain register, wrapping at 256 registers
// Two bits per lane, lowest lane first: 11 10 01 00 selects lanes 3, 2, 1, 0, each from its own
// place.
constexpr uint8_t kIdentitySwizzle = 0xE4;

// SHUFPS fills the two low lanes from "to" and the two high lanes from "from"; the order byte
// names the source lane of each.
void Shufps(SWVP_CODEGEN* cg, uint8_t to, uint8_t from, uint8_t order) {
    SwvpEmitRegRegImm8(cg->Code, SWVP_PREFIX_0F, 0xC6, to, from, order);
}

// [ESI + ECX + displacement] as the operand of a 0F-escaped instruction.
void EmitEsiEcx(SWVP_CODEGEN* cg, uint8_t op, uint8_t reg, int32_t displacement) {
    SwvpEmitModRmSib(cg->Code, SWVP_PREFIX_0F, op, reg, SWVP_ESI, SWVP_ECX, displacement);
}

// c[index + n]: the index is the address register (whole registers times 64) in memory, every value of it
// selects a register of the constant block (wrapping at 256), never memory outside it.
void EmitRelativeConstantRead(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value) {
    SWVP_CODE_BUFFER* b = cg->Code;
    SWVP_EXPR_NODE* index = value->First;
    // The sequence takes the address of the index with LEA, so an index held just in a register
    // cannot be used. EmitUnary spills each STOREADDR result for this reason.
    if (!index || !InMemory(index))
        SwvpRefuse("a relative read whose index has no memory address");
    const uint32_t off = value->Immediate - SwvpLocationOf(cg->Constants->SplattedBase);
    const uint8_t swizzle = value->Extra;
    uint8_t R[4];
    // All four results are allocated up front and stay locked, so no later allocation in this
    // sequence can take one of them.
    for (uint8_t& r : R)
        r = Allocate(cg);
    if (index->Operation == SWVP_OP_LOADCLC)
        SwvpRefuse("a relative index read through the loop register");
    // EAX keeps the address of the four lane indices, so ECX can be reloaded per lane.
    EmitMem(b, SWVP_PREFIX_NONE, 0x8D, SWVP_EAX, MemoryOf(cg, index)); // lea eax, [index value]
    if (value->RelativeConstant) {
        // One index for all lanes: read the four component groups of the splatted register.
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_ECX, SWVP_EAX, 0); // mov ecx, [eax]
        // In the splatted block a register takes 64 bytes, 16 per component. Clearing the low six
        // bits leaves the register start, and the component is added as a displacement below.
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8D, SWVP_ECX, SWVP_ECX, static_cast<int32_t>(off & ~63u)); // lea
        SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 4, SWVP_ECX), cg->UniformIndexMask); // and ecx, mask
        for (uint32_t k = 0; k < 4; ++k) {
            // Two swizzle bits name the component for each result. With swizzle 0x55, c is 1 for
            // all k, so all four registers load the y group at displacement 16.
            const uint32_t c = swizzle == kIdentitySwizzle ? k : (swizzle >> (2 * k)) & 3;
            EmitEsiEcx(cg, kMovaps, R[k], static_cast<int32_t>(16 * c));
        }
    } else {
        // Lanes may select different registers here, so each is read from the plain block, with
        // four floats per register, and the results are transposed. That needs a fifth register.
        const uint8_t t = Allocate(cg);
        const uint32_t plain = static_cast<uint32_t>(cg->Constants->PlainBase - cg->Constants->SplattedBase);
        // ESI points at the plain block during the lane loop. Constant operands addressed through
        // ESI must not be emitted until the subtraction at the end restores it.
        SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 0, SWVP_ESI), plain); // add esi, plain - splatted
        for (uint32_t lane = 0; lane < 4; ++lane) {
            SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_ECX, SWVP_EAX, static_cast<int32_t>(4 * lane));
            SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8D, SWVP_ECX, SWVP_ECX, static_cast<int32_t>(off));
            // Turns a 64-byte register offset into a 16-byte one. With an index of 3 registers
            // (192) and c2 (128) the sum is 320, and 320 >> 2 = 80 is the start of register 5.
            SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0xC1, SwvpMakeModRm(3, 5, SWVP_ECX), 2); // shr ecx, 2
            // Wraps the offset and clears the bits within a register. An index of -64 at offset 0
            // becomes 0x3FFFFFF0 after the shift and 0xFF0 after the mask, register 255.
            SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 4, SWVP_ECX), kPerLaneIndexMask);
            // Lanes 0 and 1 collect in R1 and R3, lanes 2 and 3 in R2 and t. The first lane of a
            // pair fills the lower half of its registers, the second the upper half.
            const uint8_t low = lane < 2 ? R[1] : R[2];
            const uint8_t high = lane < 2 ? R[3] : t;
            const bool first = lane % 2 == 0;
            if (swizzle == kIdentitySwizzle) {
                // Without a swizzle the halves are loaded directly: eight bytes at 0 are (x, y)
                // and eight bytes at 8 are (z, w).
                EmitEsiEcx(cg, first ? kMovlps : kMovhps, low, 0);
                EmitEsiEcx(cg, first ? kMovlps : kMovhps, high, 8);
                continue;
            }
            EmitEsiEcx(cg, kMovaps, R[0], 0);
            Shufps(cg, R[0], R[0], swizzle);
            if (first) {
                Movaps(cg, low, R[0]); // the low half is what counts; SHUFPS 0x44 keeps only it
                // 0x4E exchanges the two halves, bringing the third and fourth swizzled components
                // into the low half.
                Shufps(cg, R[0], R[0], 0x4E);
                Movaps(cg, high, R[0]);
            } else {
                // 0x44 keeps the low half of the target, from the pair's first lane, and puts this
                // lane's low half above it.
                Shufps(cg, low, R[0], 0x44);
                Shufps(cg, R[0], R[0], 0x4E);
                Shufps(cg, high, R[0], 0x44);
            }
        }
        // (x, y) pairs in R1 and R2, (z, w) pairs in R3 and t: transpose into x, y, z, w.
        Movaps(cg, R[0], R[1]);
        // 0x88 takes lanes 0 and 2 of each source. From (x0, y0, x1, y1) and (x2, y2, x3, y3) it
        // makes x0 x1 x2 x3, and 0xDD makes the y values from lanes 1 and 3.
        Shufps(cg, R[0], R[2], 0x88);
        Shufps(cg, R[1], R[2], 0xDD);
        // R2 has given up both its components by now, so it can take the z result.
        Movaps(cg, R[2], R[3]);
        Shufps(cg, R[2], t, 0x88);
        Shufps(cg, R[3], t, 0xDD);
        SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 5, SWVP_ESI), plain); // sub esi, plain - splatted
    }
    for (uint32_t k = 0; k < 4; ++k) {
        // The read yields four values, one per component, so the registers are bound to the
        // component nodes rather than to this node. A component without a node leaves its register
        // unbound and free for reuse.
        value->RegisterBytes[k] = R[k];
        if (value->Components[k])
            Bind(cg, R[k], value->Components[k]);
    }
}

// ---- binary and unary emission

void EmitBinary(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value) {
    // Emits a two-operand SSE instruction whose destination is also its first source, so the
    // register of a is overwritten by the result. Operations without an opcode go to a kernel.
    const SWVP_IR_OP& row = SwvpIrOpTable[value->Operation];
    if (!row.SseOpcode) {
        EmitKernelCall(cg, value);
        return;
    }
    SWVP_EXPR_NODE* a = value->First;
    SWVP_EXPR_NODE* b = value->Second;
    // Both operands are locked before either is loaded, or loading one could evict the other.
    Lock(cg, Newest(a));
    Lock(cg, Newest(b));
    if (row.Commutative && a != b) {
        uint32_t na = 0, nb = 0;
        NextUse(cg, a, &na);
        NextUse(cg, b, &nb);
        // The operand read less often in the window should be the one that is overwritten. An
        // operand already in a register is also preferred over one that would first have to be
        // loaded.
        if (nb < na || (b->Registers.Count && !a->Registers.Count))
            std::swap(a, b);
    }
    const uint8_t d = EnsureRegister(cg, a);
    // The instruction destroys a in this register. If a is still needed and this is its single
    // register, it is saved first.
    Evict(cg, d);
    EmitOperand(cg, SWVP_PREFIX_0F, row.SseOpcode, d, b);
    // Bit 7 of the compare code marks an instruction that takes a predicate byte; the low seven
    // bits are that predicate.
    if (row.CompareCode & 0x80)
        SwvpEmitByteChecked(cg->Code, static_cast<uint8_t>(row.CompareCode & 0x7F));
    Bind(cg, d, value);
}

// Handles one-operand values, leaves and relative reads. The shared path locks the operand,
// allocates a separate result register and then uses a plain opcode or one of the class sequences.
void EmitUnary(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value) {
    const uint32_t op = value->Operation;
    const SWVP_IR_OP& row = SwvpIrOpTable[op];
    SWVP_EXPR_NODE* x = value->First ? value->First : value->Second;
    // These two emit no code of their own and bind no register.
    if (op == SWVP_OP_GETRELADDR || op == SWVP_OP_LINK)
        return;
    if (op == SWVP_OP_LOADADDR) {
        if (value->Immediate < kCodegenContextLimit)
            cg->EmitContextRelativeLoad(value);
        else
            EmitRelativeConstantRead(cg, value);
        return;
    }
    if (IsLeaf(value)) {
        // A leaf that is a root may already be in a register from an earlier reader; then no load
        // is needed.
        if (!value->Registers.Count) {
            const uint8_t r = Allocate(cg);
            EmitOperand(cg, SWVP_PREFIX_0F, kMovaps, r, value, true);
            Bind(cg, r, value);
        }
        return;
    }
    if (row.KernelSse || row.KernelSse2) {
        EmitKernelCall(cg, value);
        return;
    }
    if (!x) {
        SwvpEmitByteChecked(cg->Code, 0x90);
        return;
    }
    // Locked before the allocation, so the result register cannot take the operand's place while
    // it is still to be read.
    Lock(cg, Newest(x));
    const uint8_t r = Allocate(cg);
    if (row.SseOpcode) {
        EmitOperand(cg, SWVP_PREFIX_0F, row.SseOpcode, r, x);
        Bind(cg, r, value);
        return;
    }
    switch (op) {
        case SWVP_OP_EXPPX:
            cg->EmitExpPartial(r, x);
            break;
        case SWVP_OP_LOGPX:
            EmitOperand(cg, SWVP_PREFIX_0F, kMovaps, r, x);
            cg->EmitLogExponent(r);
            break;
        case SWVP_OP_LOGPY:
            EmitOperand(cg, SWVP_PREFIX_0F, kMovaps, r, x);
            cg->EmitLogMantissa(r);
            break;
        case SWVP_OP_FLOOR:
            cg->EmitFloor(r, x);
            break;
        case SWVP_OP_STOREADDR:
            cg->EmitAddressConvert(r, x);
            // Bind comes first, because Spill stores from a bound register. The address value goes
            // to memory at once, since relative reads fetch their index through its address.
            Bind(cg, r, value);
            Spill(cg, value);
            return;
        default:
            SwvpEmitByteChecked(cg->Code, 0x90);
            return;
    }
    Bind(cg, r, value);
}

// ---- stores

void AddPending(SWVP_CODEGEN* cg, uint32_t position, SWVP_EXPR_NODE* v) {
    // A value has one pending entry at most. The next pointer is read before the removal, which
    // may release the current cell.
    for (auto* c = cg->Pending.Head; c;) {
        auto* next = c->Next;
        if (c->Item.Node == v)
            SwvpListRemove(&cg->Pending, c->Item);
        c = next;
    }
    SwvpListAdd(&cg->Pending, SWVP_PENDING_STORE{position, v});
}

// Changes when a waiting value is written, used when another value must overwrite a location after
// it.
void MovePending(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* v, uint32_t position) {
    for (auto* c = cg->Pending.Head; c; c = c->Next)
        if (c->Item.Node == v)
            c->Item.Position = position;
}

// Writes the deferred stores due at this position. The scan runs through the whole list and keeps
// the last match, which is the oldest entry, then starts over until no entry matches.
void FlushPending(SWVP_CODEGEN* cg, uint32_t position) {
    // Oldest entries first: the list keeps the newest at its head.
    for (;;) {
        SWVP_PENDING_STORE due{0, nullptr};
        for (auto* c = cg->Pending.Head; c; c = c->Next)
            if (c->Item.Position == position)
                due = c->Item;
        if (!due.Node)
            return;
        SwvpListRemove(&cg->Pending, due);
        SWVP_EXPR_NODE* v = due.Node;
        // The value may have lost its register while it waited; in that case it is reloaded from
        // its spill slot.
        const uint8_t r = EnsureRegister(cg, v);
        for (auto* s = v->DeferredStores.Head; s; s = s->Next)
            SwvpEmitStore(cg, r, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s->Item)));
        SwvpListClear(&v->DeferredStores);
        // From here on the value no longer counts as live on account of its stores, so its
        // register and slot can be reused.
        v->PassMark = SWVP_MARK_DONE;
        std::memset(cg->Locks, 0, sizeof(cg->Locks));
    }
}

// A block starts with no register or spill contents from the one before. SpillHighWater is left
// alone, because one frame has to cover the spills of all blocks it serves.
void ResetBlockState(SWVP_CODEGEN* cg) {
    DrvFree(cg->Order);
    cg->Order = nullptr;
    cg->OrderLength = cg->OrderCapacity = 0;
    SwvpListClear(&cg->Pending);
    std::memset(cg->RegisterContents, 0, sizeof(cg->RegisterContents));
    std::memset(cg->Locks, 0, sizeof(cg->Locks));
    std::memset(cg->SpillSlots, 0, sizeof(cg->SpillSlots));
    cg->Position = 0;
}

// CVTTPS2PI converts two lanes at a time, so the upper half is moved down for the second
// conversion. This overwrites the low half of r; callers that still need the input keep a copy.
void TruncateThroughMmx(SWVP_CODEGEN* cg, uint8_t r) {
    SwvpEmitRegReg(cg->Code, SWVP_PREFIX_0F, kCvttps2pi, 0, r); // MM0 = lanes 0, 1
    SwvpEmitRegReg(cg->Code, SWVP_PREFIX_0F, kMovhlps, r, r);
    SwvpEmitRegReg(cg->Code, SWVP_PREFIX_0F, kCvttps2pi, 1, r); // MM1 = lanes 2, 3
}

// Assembles r from the two MMX halves through the scratch area at +16.
void MmxHalvesToXmm(SWVP_CODEGEN* cg, uint8_t r) {
    // The halves go through context memory, since SSE without SSE2 has no direct move from an MMX
    // to an XMM register.
    EmitContext(cg, SWVP_PREFIX_0F, kMovqStore, 0, Scratch(16));
    EmitContext(cg, SWVP_PREFIX_0F, kMovqStore, 1, Scratch(24));
    EmitContext(cg, SWVP_PREFIX_0F, kMovlps, r, Scratch(16));
    EmitContext(cg, SWVP_PREFIX_0F, kMovhps, r, Scratch(24));
}

} // namespace

// Row m / 16: all ones in lane i when bit 4 + i of the mask word m is set.
alignas(16) const uint32_t SwvpLaneMaskTable[16][4] = {
    {0, 0, 0, 0},     {~0u, 0, 0, 0},     {0, ~0u, 0, 0},     {~0u, ~0u, 0, 0},
    {0, 0, ~0u, 0},   {~0u, 0, ~0u, 0},   {0, ~0u, ~0u, 0},   {~0u, ~0u, ~0u, 0},
    {0, 0, 0, ~0u},   {~0u, 0, 0, ~0u},   {0, ~0u, 0, ~0u},   {~0u, ~0u, 0, ~0u},
    {0, 0, ~0u, ~0u}, {~0u, 0, ~0u, ~0u}, {0, ~0u, ~0u, ~0u}, {~0u, ~0u, ~0u, ~0u},
};

// ---- the generator object

SWVP_CODEGEN::SWVP_CODEGEN(SWVP_COMPILER* compiler, SWVP_CONST_STORE* constants, SWVP_CODE_BUFFER* code)
    : Constants(constants), Code(code), Compiler(compiler) {
    // The list starts with its cursor cache marked as unset.
    Pending.CursorIndex = SWVP_NO_CURSOR;
    // The label exists from construction, so jumps to the exit can be emitted before
    // SwvpEmitProgramExit places it.
    ExitLabel = SwvpNewLabel(code);
}

// Just the order array and the pending list belong to the generator; the code buffer, constants
// and compiler are not released here.
SWVP_CODEGEN::~SWVP_CODEGEN() {
    DrvFree(Order);
    SwvpListClear(&Pending);
}

void SwvpEmitOperand(SWVP_CODEGEN* cg, uint32_t prefix, uint8_t op, uint8_t reg, const SWVP_EXPR_NODE* v,
                     bool forceMemory) {
    if (cg && v)
        EmitOperand(cg, prefix, op, reg, v, forceMemory);
}

// With a null x the value already in r is converted in place; otherwise x is copied to r first.
// The result is four integers, not floats.
void SWVP_CODEGEN::EmitTruncate(uint8_t r, SWVP_EXPR_NODE* x) {
    Lock(this, r);
    if (x)
        EmitOperand(this, SWVP_PREFIX_0F, kMovaps, r, x);
    TruncateThroughMmx(this, r);
    MmxHalvesToXmm(this, r);
}

void SWVP_CODEGEN::TruncateToFloats(uint8_t r) {
    TruncateThroughMmx(this, r);
    // CVTPI2PS writes the two low lanes, so the upper pair (MM1) is converted first and copied up
    // by MOVLHPS before MM0 fills the low half.
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtpi2ps, r, 1);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kMovlhps, r, r);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtpi2ps, r, 0);
}

void SWVP_CODEGEN_SSE2::TruncateToFloats(uint8_t r) {
    // The F3 byte is written unchecked and must stand directly before the 0F 5B that follows, so
    // room is ensured first.
    SwvpEnsureRoom32(Code);
    SwvpEmitByte(Code, 0xF3); // CVTTPS2DQ r, r
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, 0x5B, r, r);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtdq2ps, r, r);
}

// Lanes with |x| < 2^24 get floor(x); the others keep x.
void SWVP_CODEGEN::EmitFloor(uint8_t r, SWVP_EXPR_NODE* x) {
    // Truncates, then takes 1 off where truncation went above x. For x = -1.5 the truncated value
    // is -1, the difference -0.5 is below zero, and the result is -2. The caller has to keep x
    // locked, as two temporaries are allocated before it is read.
    Lock(this, r);
    const uint8_t t1 = Allocate(this);
    const uint8_t t2 = Allocate(this);
    EmitOperand(this, SWVP_PREFIX_0F, kMovaps, r, x);
    Movaps(this, t2, r);
    Movaps(this, t1, r);
    TruncateToFloats(r);
    // t1 becomes x minus the truncated value, negative just for the lanes that were rounded up
    // toward zero.
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kSubps, t1, r);
    EmitCmpVector(this, t1, SWVP_VEC_ZERO, kCodegenCmpLt);
    EmitVector(this, SWVP_PREFIX_0F, kAndps, t1, SWVP_VEC_ONE);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kSubps, r, t1);
    // The original x comes back from t2, which is then turned into the range mask.
    Movaps(this, t1, t2);
    EmitVector(this, SWVP_PREFIX_0F, kAndps, t2, SWVP_VEC_MAGNITUDE);
    // Large values may not fit the 32-bit conversion, and floats of that size have no fraction
    // anyway. A NaN fails the comparison as well and passes through unchanged.
    EmitCmpVector(this, t2, SWVP_VEC_TWO_POW_24, kCodegenCmpLt);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kAndps, r, t2);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kAndnps, t2, t1);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kOrps, r, t2);
}

// The sequence is the same for both classes; the difference lies in TruncateToFloats, which the
// shared code calls virtually.
void SWVP_CODEGEN_SSE2::EmitFloor(uint8_t r, SWVP_EXPR_NODE* x) {
    SWVP_CODEGEN::EmitFloor(r, x);
}

// 2^floor(x) built in the exponent field.
void SWVP_CODEGEN::EmitExpPartial(uint8_t r, SWVP_EXPR_NODE* x) {
    Lock(this, r);
    const uint8_t t = Allocate(this);
    EmitFloor(t, x);
    // The input is already a whole number, so the rounding mode of this conversion does not affect
    // the result.
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtps2pi, 0, t);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kMovhlps, t, t);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtps2pi, 1, t);
    // Adds the bias and shifts the sum into the exponent field. For x = 3.7 the floor is 3, 3 +
    // 127 = 130, and 130 << 23 is the bit pattern of 8.0.
    for (uint8_t mm : {uint8_t{1}, uint8_t{0}}) {
        EmitVector(this, SWVP_PREFIX_0F, kPaddd, mm, SWVP_VEC_EXPONENT_BIAS);
        Shift(this, SWVP_PREFIX_0F, kShiftLeft, mm, 23);
        EmitVector(this, SWVP_PREFIX_0F, kPand, mm, SWVP_VEC_MAGNITUDE_3);
        // MM0 goes to +32 and MM1 to +40, so the two halves lie side by side for the 16-byte load
        // that follows the loop.
        EmitContext(this, SWVP_PREFIX_0F, kMovqStore, mm, Scratch(mm ? 40 : 32));
    }
    EmitContext(this, SWVP_PREFIX_0F, kMovaps, r, Scratch(32));
}

void SWVP_CODEGEN_SSE2::EmitExpPartial(uint8_t r, SWVP_EXPR_NODE* x) {
    // Same calculation as the SSE class, but with all four lanes in one XMM register and no trip
    // through the scratch area.
    Lock(this, r);
    const uint8_t t = Allocate(this);
    EmitFloor(t, x);
    SwvpEmitRegReg(Code, SWVP_PREFIX_660F, 0x5B, r, t); // CVTPS2DQ
    EmitVector(this, SWVP_PREFIX_660F, kPaddd, r, SWVP_VEC_EXPONENT_BIAS);
    Shift(this, SWVP_PREFIX_660F, kShiftLeft, r, 23);
    EmitVector(this, SWVP_PREFIX_660F, kPand, r, SWVP_VEC_MAGNITUDE_2);
}

// The unbiased exponent (a negative x gives it + 256).
void SWVP_CODEGEN::EmitLogExponent(uint8_t r) {
    // Works on the raw bits: shifting right by 23 leaves sign and exponent, from which the bias is
    // taken. For 8.0 the shifted value is 130, giving 3; for -8.0 it is 386, giving 259.
    EmitContext(this, SWVP_PREFIX_0F, kMovapsStore, r, Scratch(16));
    for (uint8_t mm : {uint8_t{0}, uint8_t{1}}) {
        EmitContext(this, SWVP_PREFIX_0F, kMovqLoad, mm, Scratch(mm ? 24 : 16));
        Shift(this, SWVP_PREFIX_0F, kShiftRight, mm, 23);
        EmitVector(this, SWVP_PREFIX_0F, kPsubd, mm, SWVP_VEC_EXPONENT_BIAS);
    }
    // As in TruncateToFloats, the upper pair is converted first, because the conversion writes
    // just the low half of r.
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtpi2ps, r, 1);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kMovlhps, r, r);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtpi2ps, r, 0);
}

void SWVP_CODEGEN_SSE2::EmitLogExponent(uint8_t r) {
    Shift(this, SWVP_PREFIX_660F, kShiftRight, r, 23);
    EmitVector(this, SWVP_PREFIX_660F, kPsubd, r, SWVP_VEC_EXPONENT_BIAS);
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtdq2ps, r, r);
}

// The mantissa as a value in [1, 2).
void SWVP_CODEGEN::EmitLogMantissa(uint8_t r) {
    // Keeps the mantissa bits and gives them the exponent of 1.0. For 12.0, which is 1.5 * 2^3,
    // the result is 1.5.
    EmitVector(this, SWVP_PREFIX_0F, kAndps, r, SWVP_VEC_MANTISSA);
    EmitVector(this, SWVP_PREFIX_0F, kOrps, r, SWVP_VEC_ONE);
}

// The address register's byte offsets: vs_2_0 and later round to nearest, vs_1_x take the floor; times 64.
void SWVP_CODEGEN::EmitAddressConvert(uint8_t r, SWVP_EXPR_NODE* x) {
    Lock(this, r);
    EmitOperand(this, SWVP_PREFIX_0F, kMovaps, r, x);
    // The version token of vs_2_0 is 0xFFFE0200, so this test is true from that version on.
    // CVTPS2PI rounds by the current SSE rounding mode, which is to nearest by default.
    if (Compiler->Version > 0xFFFE01FF) {
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtps2pi, 0, r);
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kMovhlps, r, r);
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtps2pi, 1, r);
    } else {
        const uint8_t t = Allocate(this);
        const uint8_t f = Allocate(this);
        // The truncation destroys r, and the original value is still needed for the comparison.
        Movaps(this, t, r);
        TruncateThroughMmx(this, r);
        // f = the truncated values as floats; lanes where they exceed x take 1 off.
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtpi2ps, f, 1);
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kMovlhps, f, f);
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtpi2ps, f, 0);
        // Lanes where the truncated value is greater than x become all ones, which is -1 as an
        // integer. For x = -1.5, -1 exceeds x, so adding the mask gives -2.
        SwvpEmitRegRegImm8(Code, SWVP_PREFIX_0F, kCmpps, f, t, kCodegenCmpNle);
        // The mask is in an XMM register and the integers in MM0 and MM1, so it is added from
        // memory, one half each.
        EmitContext(this, SWVP_PREFIX_0F, kMovapsStore, f, Scratch(16));
        EmitContext(this, SWVP_PREFIX_0F, kPaddd, 0, Scratch(16));
        EmitContext(this, SWVP_PREFIX_0F, kPaddd, 1, Scratch(24));
    }
    // One register is 64 bytes in the splatted layout, so an address value of 3 becomes the byte
    // offset 192. The relative reads add this offset directly.
    Shift(this, SWVP_PREFIX_0F, kShiftLeft, 0, 6);
    Shift(this, SWVP_PREFIX_0F, kShiftLeft, 1, 6);
    MmxHalvesToXmm(this, r);
}

void SWVP_CODEGEN_SSE2::EmitTruncate(uint8_t r, SWVP_EXPR_NODE* x) {
    Lock(this, r);
    // A null x means that r already holds the value to convert.
    if (x)
        EmitOperand(this, SWVP_PREFIX_0F, kMovaps, r, x);
    SwvpEnsureRoom32(Code);
    SwvpEmitByte(Code, 0xF3); // CVTTPS2DQ r, r
    SwvpEmitRegReg(Code, SWVP_PREFIX_0F, 0x5B, r, r);
}

void SWVP_CODEGEN_SSE2::EmitAddressConvert(uint8_t r, SWVP_EXPR_NODE* x) {
    Lock(this, r);
    if (Compiler->Version > 0xFFFE01FF) {
        EmitOperand(this, SWVP_PREFIX_660F, 0x5B, r, x); // CVTPS2DQ
    } else {
        const uint8_t t = Allocate(this);
        const uint8_t f = Allocate(this);
        // x is loaded into t rather than r, so that it is still there for the comparison after r
        // has received the integers.
        EmitOperand(this, SWVP_PREFIX_0F, kMovaps, t, x);
        SwvpEnsureRoom32(Code);
        SwvpEmitByte(Code, 0xF3); // CVTTPS2DQ r, t
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, 0x5B, r, t);
        SwvpEmitRegReg(Code, SWVP_PREFIX_0F, kCvtdq2ps, f, r);
        SwvpEmitRegRegImm8(Code, SWVP_PREFIX_0F, kCmpps, f, t, kCodegenCmpNle);
        // The comparison mask is added as an integer: -1 in lanes where truncation went above x, 0
        // elsewhere.
        SwvpEmitRegReg(Code, SWVP_PREFIX_660F, kPaddd, r, f);
    }
    Shift(this, SWVP_PREFIX_660F, kShiftLeft, r, 6);
}

// v[a0 + n]: the index (whole registers times 64) plus the register's offset among the inputs is wrapped to the
// sixteen inputs, so that any value reads an input register. One index for all lanes reads the component group;
// per lane, lane k's element of the group its index selects is gathered on the stack. Both classes use the same
// SSE sequence (MOVUPS reads the gathered group).
void EmitInputRelativeLoad(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value) {
    SWVP_CODE_BUFFER* b = cg->Code;
    SWVP_EXPR_NODE* index = value->First;
    if (!index || !InMemory(index) || index->Operation == SWVP_OP_LOADCLC)
        SwvpRefuse("a relative read whose index has no memory address");
    const uint32_t input = SwvpRegisterOffsets.Input, loc = value->Immediate;
    if (loc < input || loc >= input + kInputBytes)
        SwvpRefuse("relative reads of registers other than inputs and constants");
    // The offset is split: the register part is added to the index before wrapping, while the
    // component part stays outside the mask. For loc = input + 0x90 the parts are 0x80 and 0x10.
    const int32_t registerPart = static_cast<int32_t>((loc - input) & kInputRegisterBits);
    const int32_t group = static_cast<int32_t>(input + ((loc - input) & kComponentBits));
    // The address is taken before ESP is moved below, so an index in a spill slot is still found
    // afterwards.
    EmitMem(b, SWVP_PREFIX_NONE, 0x8D, SWVP_EAX, MemoryOf(cg, index)); // lea eax, [index value]
    const uint8_t r = Allocate(cg);
    // Leaves the wrapped register offset of one lane in ECX. EAX is left intact, so it can be
    // called again for the next lane.
    auto wrappedIndex = [&](int32_t laneOffset) {
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_ECX, SWVP_EAX, laneOffset);      // mov ecx, [eax]
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8D, SWVP_ECX, SWVP_ECX, registerPart);    // lea
        SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 4, SWVP_ECX), kInputRegisterBits); // and
    };
    if (value->RelativeConstant) {
        wrappedIndex(0);
        SwvpEmitModRmSib(b, SWVP_PREFIX_0F, kMovaps, r, SWVP_EBX, SWVP_ECX, group);
    } else {
        constexpr uint8_t kMovups = 0x10;
        // Sixteen bytes below the frame collect the lanes. Until ESP is restored, no spill-slot
        // operand may be emitted, because its displacement would be off by 16.
        SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0x83, SwvpMakeModRm(3, 5, SWVP_ESP), 16); // sub esp, 16
        for (int32_t lane = 0; lane < 4; ++lane) {
            wrappedIndex(4 * lane);
            // ECX serves as index and then as target, since the offset is not needed once the
            // element is read. Lane k reads the k-th float of the group, hence the extra 4 * lane.
            SwvpEmitModRmSib(b, SWVP_PREFIX_NONE, 0x8B, SWVP_ECX, SWVP_EBX, SWVP_ECX, group + 4 * lane);
            SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x89, SWVP_ECX, SWVP_ESP, 4 * lane);
        }
        // MOVUPS has no alignment requirement, so the sequence does not depend on how ESP is
        // aligned.
        SwvpEmitModRmMem(b, SWVP_PREFIX_0F, kMovups, r, SWVP_ESP, 0);
        SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0x83, SwvpMakeModRm(3, 0, SWVP_ESP), 16); // add esp, 16
    }
    Bind(cg, r, value);
}

void SWVP_CODEGEN::EmitContextRelativeLoad(SWVP_EXPR_NODE* value) {
    EmitInputRelativeLoad(this, value);
}
void SWVP_CODEGEN_SSE2::EmitContextRelativeLoad(SWVP_EXPR_NODE* value) {
    EmitInputRelativeLoad(this, value);
}

// ---- block emission

void SwvpSetMaskedExecution(SWVP_CODEGEN* cg, uint32_t flag) {
    // The flag affects stores emitted from now on and remains set across blocks until changed, so
    // each caller sets it before SwvpEmitBlock.
    cg->MaskedExecution = flag;
}

void SwvpSetPredicate(SWVP_CODEGEN* cg, uint32_t on, const uint8_t* swizzle, uint32_t negate) {
    cg->PredicateMode = on;
    // Without a swizzle each component uses its own predicate component. Given entries are cut to
    // two bits, which keeps the later offset inside the four predicate groups.
    for (uint32_t k = 0; k < 4; ++k)
        cg->PredicateSwizzle[k] = swizzle ? static_cast<uint8_t>(swizzle[k] & 3) : static_cast<uint8_t>(k);
    cg->PredicateNegate = negate;
}

// Writes one component group to the context, either directly or merged with its old contents: new
// where the mask is set, old elsewhere. The merge mask is the lane mask, the predicate, or both.
void SwvpEmitStore(SWVP_CODEGEN* cg, uint8_t x, uint32_t location) {
    SWVP_CODE_BUFFER* b = cg->Code;
    if (!cg->MaskedExecution && !cg->PredicateMode) {
        SwvpEmitModRmMem(b, SWVP_PREFIX_0F, kMovapsStore, x, SWVP_EBX, static_cast<int32_t>(location));
        return;
    }
    // The merge works on a copy, so x keeps the value for later stores.
    Lock(cg, x);
    const uint8_t v = Allocate(cg);
    Movaps(cg, v, x);
    const uint8_t m = Allocate(cg);
    if (cg->PredicateMode) {
        // Component groups are 16 bytes, so bits 4 and 5 of the location give the component.
        // Location 0x50 has component 1 and uses the predicate component that the swizzle names
        // for y.
        const uint32_t component = cg->PredicateSwizzle[(location >> 4) & 3];
        EmitContext(cg, SWVP_PREFIX_0F, kMovaps, m, SwvpRegisterOffsets.Predicate + 16 * component);
        // ANDNPS inverts its destination before the AND, so a negated predicate and the lane mask
        // combine in one instruction. Without a lane mask, ANDNPS with all ones does the inversion
        // alone.
        if (cg->MaskedExecution)
            EmitContext(cg, SWVP_PREFIX_0F, cg->PredicateNegate ? kAndnps : kAndps, m, SwvpRegisterOffsets.LaneMask);
        else if (cg->PredicateNegate)
            EmitVector(cg, SWVP_PREFIX_0F, kAndnps, m, SWVP_VEC_CODEGEN_ALL_ONES);
    } else {
        EmitContext(cg, SWVP_PREFIX_0F, kMovaps, m, SwvpRegisterOffsets.LaneMask);
    }
    // The new lanes have to be selected first, because the next instruction replaces the mask with
    // the old lanes.
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, kAndps, v, m);
    EmitContext(cg, SWVP_PREFIX_0F, kAndnps, m, location);
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, kOrps, v, m);
    EmitContext(cg, SWVP_PREFIX_0F, kMovapsStore, v, location);
}

// Writes a root's result to its destinations, or postpones a store that would overwrite a location
// whose old contents are still to be read. Postponed locations are kept on the value, and
// FlushPending emits them.
void SwvpStoreResults(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value) {
    if (!value->Root) {
        value->PassMark = SWVP_MARK_DONE;
        return;
    }
    SWVP_FRONTEND* fe = cg->Block;
    uint32_t latest = 0;
    bool deferred = false;
    for (auto* c = value->Dests.Head; c; c = c->Next) {
        const SWVP_DEST_ENTRY dest = c->Item;
        // Temporaries have no location to keep up to date, and a register that the builder reports
        // as not live needs no store.
        if (dest.Temporary || (fe->Block && !fe->Block->IsRegisterLive(dest.Location)))
            continue;
        uint32_t due = SWVP_NO_USE;
        // Conflicts are looked for just in the locations below the inputs. Stores to others go out
        // at once.
        if (dest.Location < SwvpRegisterOffsets.Input) {
            const uint32_t slot = SwvpSlotIndex(fe, dest.Location);
            // The first reader is the value that stands for the old contents of this location. If
            // it still has uses ahead, a store now could make it reload the new contents instead.
            SWVP_EXPR_NODE* reader = slot == SWVP_NO_SLOT || !fe->FirstReader ? nullptr : fe->FirstReader[slot];
            if (reader && reader != value && reader->PassMark >= 3 &&
                !(reader->LastUse != SWVP_NO_POSITION16 && reader->LastUse <= cg->Position)) {
                if (reader->PassMark == SWVP_MARK_STORE_WAITS) {
                    // The reader is itself waiting to be stored, as can happen when two registers
                    // are exchanged. It is moved to the last position of the block and this value
                    // goes after it, so the old contents are read before they are replaced.
                    due = cg->OrderLength;
                    MovePending(cg, reader, cg->OrderLength - 1);
                } else {
                    due = reader->LastUse != SWVP_NO_POSITION16 ? reader->LastUse : reader->EmitPosition;
                }
            }
        }
        if (due == SWVP_NO_USE) {
            SwvpEmitStore(cg, EnsureRegister(cg, value), dest.Location);
            continue;
        }
        // The list holds pointer-sized items, so the location is carried in the pointer value; it
        // is not an address to be followed.
        SwvpListAdd<void*>(&value->DeferredStores, reinterpret_cast<void*>(static_cast<uintptr_t>(dest.Location)));
        deferred = true;
        // All deferred stores of a value are written together, so the latest of their due
        // positions decides.
        if (due > latest)
            latest = due;
    }
    if (!deferred) {
        value->PassMark = SWVP_MARK_DONE;
        return;
    }
    value->PassMark = SWVP_MARK_STORE_WAITS;
    // The stores must not come before the value's own last reader position, nor before the current
    // one.
    const uint32_t own = value->LastUse == SWVP_NO_POSITION16 ? cg->Position : value->LastUse;
    if (latest < own)
        latest = own;
    // Extending the last use keeps the value available up to the position at which it is stored.
    value->LastUse = static_cast<uint16_t>(latest);
    AddPending(cg, latest, value);
}

void SwvpEmitValue(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value) {
    value->PassMark = SWVP_MARK_EMITTING;
    if (SwvpIrOpTable[value->Operation].TwoOperand)
        EmitBinary(cg, value);
    else
        EmitUnary(cg, value);
    // Stores are emitted while the locks of the value still hold, so temporaries of a merge cannot
    // take a register in use by the result.
    SwvpStoreResults(cg, value);
    std::memset(cg->Locks, 0, sizeof(cg->Locks));
}

void SwvpEmitBlock(SWVP_CODEGEN* cg, SWVP_FRONTEND* fe) {
    // State is cleared before the empty test, so an empty block does not leave the order or
    // bindings of its predecessor behind.
    ResetBlockState(cg);
    cg->Block = fe;
    if (!fe || !fe->Nodes.Count || !fe->Roots.Count)
        return;
    // Visit and the store logic rely on the pass marks, so marks from an earlier emission of the
    // same block have to go first.
    SwvpClearNodeMarks(fe);
    BuildOrder(cg, fe);
    // Scheduling is optional and pays off just for longer blocks. It must run after BuildOrder,
    // whose positions and last uses it starts from.
    if ((SwvpCompilerOptions & SWVP_OPT_SCHEDULE) && cg->OrderLength >= SWVP_SCHEDULE_MIN_VALUES)
        Schedule(cg);
    for (uint32_t p = 0; p < cg->OrderLength; ++p) {
        cg->Position = p;
        SwvpEmitValue(cg, cg->Order[p]);
        // Stores due at p come after the value at p, which may be the last to read the old
        // contents.
        FlushPending(cg, p);
    }
    cg->Position = cg->OrderLength;
    // Covers stores put off to the end of the block, one position past the last value, as
    // SwvpStoreResults does for a chain of waiting stores.
    FlushPending(cg, cg->OrderLength);
}

// ---- entry and exit

void SwvpEmitProgramEntry(SWVP_CODEGEN* cg) {
    // Saves the four registers a 32-bit callee has to preserve, loads the context into EBX, calls
    // the fetch code, points ESI at the constants, makes the aligned frame once and clears the
    // subroutine depth.
    SWVP_CODE_BUFFER* b = cg->Code;
    SwvpEmitPush(b, SWVP_EBX);
    SwvpEmitPush(b, SWVP_EBP);
    SwvpEmitPush(b, SWVP_ESI);
    SwvpEmitPush(b, SWVP_EDI);
    // Four pushes take 16 bytes and the return address 4, so the first stack argument is at ESP +
    // 20.
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_EBX, SWVP_ESP, 20); // MOV EBX, [ESP + 20]
    // FF with 2 in the reg field is an indirect call, here through the pointer stored in the
    // context.
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xFF, 2, SWVP_EBX, static_cast<int32_t>(SwvpRegisterOffsets.FetchCode));
    SwvpEmitMovImm32(b, SWVP_ESI, SwvpLocationOf(cg->Constants->SplattedBase));
    if (!cg->FrameMade) {
        SwvpBeginAlignedFrame(b, static_cast<int32_t>(SwvpRegisterOffsets.SavedStackPointer), SWVP_EBX);
        cg->FrameMade = 1;
    }
    // MOV dword [EBX + subroutine depth], 0
    SwvpEmitOpModRmDisp32(b, 0xC7, 2, 0, SWVP_EBX, static_cast<int32_t>(SwvpRegisterOffsets.SubroutineDepth));
    // These four zero bytes are the immediate operand that completes the MOV above, so nothing may
    // be emitted between the two.
    SwvpEmitDword(b, 0);
}

void SwvpEmitProgramExit(SWVP_CODEGEN* cg) {
    SWVP_CODE_BUFFER* b = cg->Code;
    // Jumps to the exit land here, ahead of the frame release, so they must arrive with the frame
    // still in place.
    SwvpPlaceLabel(b, cg->ExitLabel);
    if (cg->FrameMade) {
        // The frame size is patched now because the number of spill slots is known just after all
        // blocks are emitted. A high-water mark of 5 gives 80 bytes.
        SwvpSetFrameSize(b, 16 * SwvpGetSpillHighWater(cg));
        SwvpEndAlignedFrame(b);
    }
    // EBX still holds the context here; it is restored last, after the output code has been called
    // through it.
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xFF, 2, SWVP_EBX, static_cast<int32_t>(SwvpRegisterOffsets.OutputCode));
    // The pops mirror the pushes of the entry in reverse order, and need the frame to be released
    // first so that ESP points at the saved registers.
    SwvpEmitPop(b, SWVP_EDI);
    SwvpEmitPop(b, SWVP_ESI);
    SwvpEmitPop(b, SWVP_EBP);
    SwvpEmitPop(b, SWVP_EBX);
    SwvpEmitByteChecked(b, 0xC3);
}

// ---- construction for the compiler

void* SwvpCreateCodeGen(SWVP_COMPILER* compiler, uint32_t sse2) {
    if (!compiler || !compiler->Code || !compiler->Constants)
        return nullptr;
    // Sized for the SSE2 class, which derives from the base class, so the same room fits either
    // object.
    void* room = DrvAlloc(sizeof(SWVP_CODEGEN_SSE2));
    if (!room)
        return nullptr;
    // Converted to the base pointer before it becomes void*, because that is the type
    // SwvpDeleteCodeGen and GeneratorOf cast it back to.
    if (sse2)
        return static_cast<SWVP_CODEGEN*>(new (room) SWVP_CODEGEN_SSE2(compiler, compiler->Constants, compiler->Code));
    return new (room) SWVP_CODEGEN(compiler, compiler->Constants, compiler->Code);
}

void SwvpDeleteCodeGen(void* codeGen) {
    if (!codeGen)
        return;
    auto* cg = static_cast<SWVP_CODEGEN*>(codeGen);
    // The object was built in place in memory from DrvAlloc, so the destructor is called by hand
    // and the memory is returned separately.
    cg->~SWVP_CODEGEN();
    DrvFree(cg);
}

// ---- the emission of the straight-line and program-bracket nodes

namespace {
SWVP_CODEGEN* GeneratorOf(SWVP_NODE* node) {
    return static_cast<SWVP_CODEGEN*>(node->Compiler->CodeGen);
}
} // namespace

uint32_t SwvpEmitEntryNode(SWVP_ENTRY_NODE* node) {
    SwvpPlaceLabel(node->Code, node->Label);
    SwvpEmitProgramEntry(GeneratorOf(node));
    SWVP_IR_BUILDER* b = node->Builder;
    // Programs with fewer nodes skip the set-up of the stacks and the mask word.
    if (b && b->NodeCount >= 4) {
        // Control flow: every run-time stack and the mask word start from their reset entries.
        SwvpEmitStackReset(&b->BranchMaskStack, 0xF0, false);
        SwvpEmitStackReset(&b->LoopLaneStack, 0xF0, false);
        SwvpEmitStackReset(&b->LoopRegisterSaveStack, 0, false);
        SwvpEmitStackReset(&b->CounterSaveStack, 0, false);
        // Bits 4 to 7 stand for the four lanes, so 0xF0 starts the program with all lanes running.
        // The base entries of the two mask stacks get the same value.
        SwvpEmitMovImm32(node->Code, SWVP_EAX, 0xF0);
        SwvpEmitModRmMem(node->Code, SWVP_PREFIX_NONE, 0x89, SWVP_EAX, SWVP_EBX, 4940);
    }
    return 1;
}

uint32_t SwvpEmitRetNode(SWVP_RET_NODE* node) {
    SWVP_CODEGEN* cg = GeneratorOf(node);
    SWVP_CODE_BUFFER* b = node->Code;
    SwvpPlaceLabel(b, node->Label);
    // The first return emitted is taken as the program's own and later ones as those of
    // subroutines, so the main program has to be emitted before its subroutines.
    if (!cg->ReturnsEmitted++) {
        SwvpEmitProgramExit(cg);
        return 1;
    }
    // A subroutine's return: release its frame (sized now, from its own spills) and return to the caller.
    // The program's exit would restore the program's stack pointer and run the output stage.
    const uint32_t size = 16 * SwvpGetSpillHighWater(cg) + 12;
    // The extra 12 bytes and the 4-byte return address make 16, so a call leaves ESP aligned for
    // the MOVAPS spills. A high-water mark of 2 gives 32 + 12 = 44 bytes.
    if (cg->SubroutineFrame != SWVP_NO_POSITION) {
        // The address is formed from the buffer start now, since the buffer may have moved while
        // the subroutine's code was added.
        uint8_t* imm = b->start + cg->SubroutineFrame;
        // Writes the size over the zero immediate of the SUB, lowest byte first as x86 expects. It
        // must equal the ADD below, or the return would use a wrong stack address.
        for (uint32_t k = 0; k < 4; ++k)
            imm[k] = static_cast<uint8_t>(size >> (8 * k));
        cg->SubroutineFrame = SWVP_NO_POSITION;
    }
    SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 0, SWVP_ESP), size); // add esp, size
    SwvpEmitByteChecked(b, 0xC3);
    return 1;
}

uint32_t SwvpGetSpillHighWater(const SWVP_CODEGEN* cg) {
    return cg ? cg->SpillHighWater : 0;
}

void SwvpResetSpillHighWater(SWVP_CODEGEN* cg) {
    if (cg)
        cg->SpillHighWater = 0;
}

// Opens a subroutine with a stack reservation of unknown size and remembers where that size
// belongs. One position is remembered at a time, so each subroutine's return must be emitted
// before the next label.
uint32_t SwvpEmitLabelNode(SWVP_SUBROUTINE_LABEL_NODE* node) {
    SWVP_CODEGEN* cg = GeneratorOf(node);
    SWVP_CODE_BUFFER* b = node->Code;
    SwvpPlaceLabel(b, node->Label);
    // sub esp, size: filled in at the subroutine's return, when its spill slots are known.
    SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 5, SWVP_ESP), 0);
    // The immediate is the last four bytes just written. After an overflow there is no such place,
    // and the return then skips the patch.
    cg->SubroutineFrame = SwvpIsOverflowed(b) ? SWVP_NO_POSITION : SwvpCodeSize(b) - 4;
    // Slots are counted anew for this subroutine, so its frame covers its own spills. The
    // program's exit must have read the earlier count by now.
    SwvpResetSpillHighWater(cg);
    return 1;
}

namespace {

// Offsets of the lane-mask words of the context.
constexpr uint32_t kMaskWordOffset = 4940;
// One bit per lane in bits 4 to 7. The low four bits stay clear, which makes the mask word a
// multiple of 16.
constexpr uint32_t kAllLanes = 0xF0;

// mov eax, [ebx + mask word]; movaps xmm0, [eax + SwvpLaneMaskTable]; movaps [ebx + lane mask], xmm0.
void EmitLoadLaneMask(SWVP_CODE_BUFFER* b, bool testAny) {
    // Expands the mask word into a full-width lane mask in the context and leaves the word in EAX
    // for the caller's comparison. It overwrites XMM0, so it belongs ahead of a block's code.
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_EAX, SWVP_EBX, kMaskWordOffset);
    // The moves that follow do not change the flags, so the caller's conditional jump can still
    // act on this test.
    if (testAny)
        SwvpEmitOpImm32(b, 0xA9, kAllLanes); // test eax, 0xF0
    SwvpEnsureRoom32(b);
    SwvpEmitByte(b, 0x0F);
    SwvpEmitByte(b, kMovaps);
    // The mask word serves directly as byte offset into the table, whose rows are 16 bytes. A word
    // of 0x50 addresses row 5, lanes 0 and 2.
    SwvpEmitByte(b, SwvpMakeModRm(2, 0, SWVP_EAX));
    SwvpEmitDwordUnchecked(b, SwvpLocationOf(SwvpLaneMaskTable));
    SwvpEmitModRmMem(b, SWVP_PREFIX_0F, kMovapsStore, 0, SWVP_EBX, static_cast<int32_t>(SwvpRegisterOffsets.LaneMask));
}

// o[aL + n] (vs_3_0): the block left the components in the staging area; each written component goes to the
// output register aL selects, wrapped to the sixteen output registers, blended with the lane mask when the
// block runs under one.
void EmitRelativeStores(SWVP_BLOCK_NODE* node) {
    // Copies the staged components to the selected output register with fixed registers XMM0 to
    // XMM2 and ECX. It bypasses the allocator, so it has to run after the block's code, when no
    // value is needed in a register any more.
    if (!node->RelativeDestination)
        return;
    SWVP_CODE_BUFFER* b = node->Code;
    const uint32_t token = node->DestinationToken;
    const uint32_t outputs = SwvpRegisterOffsets.TexCoord;
    const uint32_t address = SwvpRegisterAddress(node->Compiler, token);
    // An offset outside the output file is refused, since the wrap below is meaningful just for
    // its sixteen registers.
    if (address < outputs || address >= outputs + kOutputFileBytes)
        SwvpRefuse("a relatively addressed destination outside the output registers");
    // ECX := (aL + n) wrapped to the output file, as a byte offset.
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8D, SWVP_ECX, SWVP_EDI, static_cast<int32_t>(address - outputs));
    SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 4, SWVP_ECX), kOutputRegisterBits);
    const int32_t staging = static_cast<int32_t>(SwvpRegisterOffsets.OutputEnd);
    // XMM2 keeps the lane mask for all components, because ANDNPS destroys the copy it works on.
    if (node->Masked)
        SwvpEmitModRmMem(b, SWVP_PREFIX_0F, kMovaps, 2, SWVP_EBX, static_cast<int32_t>(SwvpRegisterOffsets.LaneMask));
    for (uint32_t k = 0; k < 4; ++k) {
        // Bits 16 to 19 of the destination token are the write mask; components not written keep
        // their contents in the output register.
        if (!((token >> (16 + k)) & 1))
            continue;
        const int32_t target = static_cast<int32_t>(outputs + 16 * k);
        SwvpEmitModRmMem(b, SWVP_PREFIX_0F, kMovaps, 0, SWVP_EBX, staging + static_cast<int32_t>(16 * k));
        if (node->Masked) {
            // Lanes that run take the staged value, the others the register's old value. This also
            // holds when the block was skipped because no lane runs: then all old lanes are kept.
            SwvpEmitRegReg(b, SWVP_PREFIX_0F, kMovaps, 1, 2);
            SwvpEmitRegReg(b, SWVP_PREFIX_0F, kAndps, 0, 1);
            SwvpEmitModRmSib(b, SWVP_PREFIX_0F, kAndnps, 1, SWVP_EBX, SWVP_ECX, target);
            SwvpEmitRegReg(b, SWVP_PREFIX_0F, kOrps, 0, 1);
        }
        SwvpEmitModRmSib(b, SWVP_PREFIX_0F, kMovapsStore, 0, SWVP_EBX, SWVP_ECX, target);
    }
}

// The DAG passes of the block, then its code: plain, or under the lane mask with a skip when no lane runs and
// a plain copy when all four do.
uint32_t EmitStraightLine(SWVP_BLOCK_NODE* node, const uint8_t* predicate, uint32_t negate) {
    SWVP_CODEGEN* cg = GeneratorOf(node);
    SWVP_CODE_BUFFER* b = node->Code;
    // Placed before any early return, because finalisation fails if a jump names a label that was
    // not placed.
    SwvpPlaceLabel(b, node->Label);
    SWVP_FRONTEND* fe = node->FrontEnd;
    if (!fe)
        return 1;
    if (node->RelativeDestination && predicate)
        SwvpRefuse("a predicated write to a relatively addressed destination");
    // The block is collected and optimised once, even where its code is emitted twice below.
    SwvpCollectRoots(fe);
    SwvpOptimizeBlock(fe);
    SwvpSetPredicate(cg, 0, nullptr, 0);
    if (!fe->Roots.Count)
        return 1;
    if (predicate) {
        // A predicated block has one version without skips. Its stores merge by predicate, and
        // read the lane mask from the context if the block is masked too.
        if (node->Masked)
            EmitLoadLaneMask(b, false);
        SwvpSetMaskedExecution(cg, node->Masked);
        SwvpSetPredicate(cg, 1, predicate, negate);
        SwvpEmitBlock(cg, fe);
        // The predicate setting lives in the generator and would otherwise affect the stores of
        // the next block.
        SwvpSetPredicate(cg, 0, nullptr, 0);
        return 1;
    }
    if (!node->Masked) {
        SwvpSetMaskedExecution(cg, 0);
        SwvpEmitBlock(cg, fe);
        EmitRelativeStores(node);
        return 1;
    }
    // Two versions of the block follow: one that merges each store with the lane mask, and one
    // with plain stores for the case that all lanes run.
    const uint32_t plain = SwvpNewLabel(b), end = SwvpNewLabel(b);
    EmitLoadLaneMask(b, true);
    // Uses the zero flag from the TEST in EmitLoadLaneMask.
    SwvpEmitJccLabel(b, 0x0F84, end);    // no lane runs
    SwvpEmitOpImm32(b, 0x3D, kAllLanes); // cmp eax, 0xF0
    SwvpEmitJccLabel(b, 0x0F84, plain);  // all lanes run
    SwvpSetMaskedExecution(cg, 1);
    SwvpEmitBlock(cg, fe);
    // Keeps the masked version from running on into the plain one.
    SwvpEmitJmpLabel(b, 0xE9, end);
    SwvpPlaceLabel(b, plain);
    // The first emission marked the values as done and gave them positions, so the marks are
    // cleared before the same nodes are emitted again.
    SwvpClearNodeMarks(fe);
    SwvpSetMaskedExecution(cg, 0);
    SwvpEmitBlock(cg, fe);
    SwvpPlaceLabel(b, end);
    // Stands after the common end label, so all three paths reach it and it does its own masking.
    EmitRelativeStores(node);
    return 1;
}

} // namespace

uint32_t SwvpEmitBlockNode(SWVP_BLOCK_NODE* node) {
    return EmitStraightLine(node, nullptr, 0);
}

uint32_t SwvpEmitPredicatedBlockNode(SWVP_PREDICATED_BLOCK_NODE* node) {
    return EmitStraightLine(node, node->PredicateSelector, node->PredicateNegate);
}

// ---- run-time stacks of the control flow

namespace {

// The scale field of a SIB byte holds the power of two: widths 1, 2, 4 and 8 give 0, 1, 2 and 3.
uint8_t ScaleBits(uint32_t width) {
    return width == 8 ? 3 : width == 4 ? 2 : width == 2 ? 1 : 0;
}

// [base + s * width + area] as the memory operand of op (with an optional operand-size or escape prefix).
void EmitElement(const SWVP_RUNTIME_STACK* st, const uint8_t* opcode, uint32_t length, uint8_t reg, uint8_t s) {
    SWVP_CODE_BUFFER* b = st->Code;
    SwvpEnsureRoom32(b);
    for (uint32_t k = 0; k < length; ++k)
        SwvpEmitByte(b, opcode[k]);
    // Mode 2 with rm 4 announces a SIB byte and a 32-bit displacement. The index register must not
    // be ESP, whose number means "no index" there.
    SwvpEmitByte(b, SwvpMakeModRm(2, reg, 4));
    // For width 4, index ECX and base EBX this is 2 << 6 | 1 << 3 | 3 = 0x8B.
    SwvpEmitByte(b, static_cast<uint8_t>((ScaleBits(st->Width) << 6) | ((s & 7) << 3) | (st->BaseRegister & 7)));
    SwvpEmitDwordUnchecked(b, st->AreaOffset);
}

void LoadElement(const SWVP_RUNTIME_STACK* st, uint8_t r, uint8_t s) {
    // Narrow elements are zero-extended, so the whole of r is defined whatever the element width.
    static const uint8_t kMovzxByte[] = {0x0F, 0xB6}, kMovzxWord[] = {0x0F, 0xB7}, kMov[] = {0x8B};
    if (st->Width == 1)
        EmitElement(st, kMovzxByte, 2, r, s);
    else if (st->Width == 2)
        EmitElement(st, kMovzxWord, 2, r, s);
    else
        EmitElement(st, kMov, 1, r, s);
}

void StoreElement(const SWVP_RUNTIME_STACK* st, uint8_t r, uint8_t s) {
    // In 32-bit code a byte store can name just the low bytes of EAX, ECX, EDX and EBX; numbers 4
    // to 7 would mean AH to BH. A stack of one-byte elements must be given a value register from
    // the first four.
    static const uint8_t kByte[] = {0x88}, kWord[] = {0x66, 0x89}, kDword[] = {0x89};
    if (st->Width == 1)
        EmitElement(st, kByte, 1, r, s);
    else if (st->Width == 2)
        EmitElement(st, kWord, 2, r, s);
    else
        EmitElement(st, kDword, 1, r, s);
}

// Picks an index register that differs from the value register, which the index load would
// otherwise overwrite.
uint8_t ScratchFor(const SWVP_RUNTIME_STACK* st, uint8_t r) {
    return r == st->Scratch1 ? st->Scratch2 : st->Scratch1;
}

void LoadIndex(const SWVP_RUNTIME_STACK* st, uint8_t s) {
    SwvpEmitModRmMem(st->Code, SWVP_PREFIX_NONE, 0x8B, s, st->BaseRegister, static_cast<int32_t>(st->IndexOffset));
}
void StoreIndex(const SWVP_RUNTIME_STACK* st, uint8_t s) {
    SwvpEmitModRmMem(st->Code, SWVP_PREFIX_NONE, 0x89, s, st->BaseRegister, static_cast<int32_t>(st->IndexOffset));
}
// The immediate is sign-extended by the processor, so values must stay below 128.
void AddImm(SWVP_CODE_BUFFER* b, uint8_t reg, uint32_t ext, uint8_t value) {
    SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0x83, SwvpMakeModRm(3, ext, reg), value); // add (0) / sub (5) reg, imm8
}

// Emits a PUSH when constructed and the matching POP when it goes out of scope, so the
// instructions emitted in between are bracketed. Two of them in one function are popped in reverse
// order, as the stack requires.
struct Preserve {
    const SWVP_RUNTIME_STACK* St;
    uint8_t S;
    bool On;
    Preserve(const SWVP_RUNTIME_STACK* st, uint8_t s, bool on) : St(st), S(s), On(on) {
        if (On)
            SwvpEmitPush(St->Code, S);
    }
    ~Preserve() {
        if (On)
            SwvpEmitPop(St->Code, S);
    }
};

} // namespace

// The stored index names the top element itself, not the next free one. Without preserve, the
// scratch register chosen for the index is lost; r receives the value either way.
void SwvpEmitStackPeek(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve) {
    const uint8_t s = ScratchFor(st, r);
    Preserve keep(st, s, preserve);
    LoadIndex(st, s);
    LoadElement(st, r, s);
}

// Reads the top before lowering the index, so r gets the element that is removed.
void SwvpEmitStackPop(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve) {
    const uint8_t s = ScratchFor(st, r);
    Preserve keep(st, s, preserve);
    LoadIndex(st, s);
    LoadElement(st, r, s);
    AddImm(st->Code, s, 5, 1);
    StoreIndex(st, s);
}

// Lowers the index first, so the old top is discarded and r gets the element below it, which stays
// on the stack.
void SwvpEmitStackDropRead(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve) {
    const uint8_t s = ScratchFor(st, r);
    Preserve keep(st, s, preserve);
    LoadIndex(st, s);
    AddImm(st->Code, s, 5, 1);
    LoadElement(st, r, s);
    StoreIndex(st, s);
}

void SwvpEmitStackPush(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve) {
    const uint8_t s = ScratchFor(st, r);
    Preserve keep(st, s, preserve);
    LoadIndex(st, s);
    // The index moves up before the store, since it points at the current top. The emitted code
    // does not check the depth against the size of the area.
    AddImm(st->Code, s, 0, 1);
    StoreIndex(st, s);
    StoreElement(st, r, s);
}

// Overwrites the top element and leaves the index as it is.
void SwvpEmitStackReplace(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve) {
    const uint8_t s = ScratchFor(st, r);
    Preserve keep(st, s, preserve);
    LoadIndex(st, s);
    StoreElement(st, r, s);
}

void SwvpEmitStackReset(const SWVP_RUNTIME_STACK* st, uint32_t value, bool preserve) {
    Preserve keepFirst(st, st->Scratch1, preserve);
    Preserve keepSecond(st, st->Scratch2, preserve);
    SwvpEmitMovImm32(st->Code, st->Scratch1, value);
    SwvpEmitMovImm32(st->Code, st->Scratch2, 0);
    // The reset value goes into element 0 with index 0, so a stack starts with one base entry that
    // can be read before anything has been pushed.
    StoreIndex(st, st->Scratch2);
    // The second scratch register is still 0 here and serves as the element index.
    StoreElement(st, st->Scratch1, st->Scratch2);
}

void SwvpEmitStackDrop(const SWVP_RUNTIME_STACK* st, uint8_t count) {
    // sub dword [base + index], count
    SwvpEnsureRoom32(st->Code);
    // 83 with 5 in the reg field subtracts a sign-extended byte, so count must stay below 128. It
    // works on the index in memory and needs no scratch register.
    SwvpEmitByte(st->Code, 0x83);
    SwvpEmitByte(st->Code, SwvpMakeModRm(2, 5, st->BaseRegister));
    SwvpEmitDwordUnchecked(st->Code, st->IndexOffset);
    SwvpEmitByte(st->Code, count);
}

// ---- program bracket and inlined-body nodes

uint32_t SwvpEmitSubBeginNode(SWVP_SUB_BEGIN_NODE* node) {
    SwvpPlaceLabel(node->Code, node->Label);
    return 1;
}

uint32_t SwvpEmitSubExitNode(SWVP_SUB_EXIT_NODE* node) {
    // The label comes before the decrement, so jumps that leave the inlined body early lower the
    // depth as well.
    SwvpPlaceLabel(node->Code, node->Label);
    // dec dword [ebx + subroutine depth]
    SwvpEmitOpModRmDisp32(node->Code, 0xFF, 2, 1, SWVP_EBX, static_cast<int32_t>(SwvpRegisterOffsets.SubroutineDepth));
    return 1;
}
