// The code generator of the software vertex compiler: one straight-line block at a time it orders the
// block's values, assigns the eight XMM registers, spills to an aligned stack frame, selects SSE
// instructions, calls the math kernels and stores results into the context register file under the
// execution mask and predicate; it also emits the program's entry and exit sequences.
//
// Two classes: SWVP_CODEGEN (SSE, integer steps through MMX) and SWVP_CODEGEN_SSE2 (integer steps in XMM).
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_ir.h"

inline constexpr uint32_t SWVP_XMM_REGISTERS = 8;
inline constexpr uint32_t SWVP_SPILL_SLOTS = 128; // slot 0 is never used
inline constexpr uint32_t SWVP_NO_USE = 0x7FFFFFFF;
inline constexpr uint16_t SWVP_NO_POSITION16 = 0xFFFF;
inline constexpr uint32_t SWVP_UNIFORM_INDEX_MASK = 0x3FC0;
// Pass marks of a value while its block is emitted.
inline constexpr uint32_t SWVP_MARK_VISITED = 6, SWVP_MARK_EMITTING = 7, SWVP_MARK_STORE_WAITS = 8, SWVP_MARK_DONE = 9;
// The code generator's own constant vectors, after the shared ones.
inline constexpr uint32_t SWVP_VEC_MANTISSA = SWVP_VEC_SHARED_COUNT;             // 0x007FFFFF
inline constexpr uint32_t SWVP_VEC_CODEGEN_ALL_ONES = SWVP_VEC_SHARED_COUNT + 1; // 0xFFFFFFFF
// Scheduling option bit of SwvpCompilerOptions and the order length from which it applies.
inline constexpr uint32_t SWVP_OPT_SCHEDULE = 0x10;
inline constexpr uint32_t SWVP_SCHEDULE_MIN_VALUES = 75;

struct SWVP_PENDING_STORE {
    uint32_t Position;
    SWVP_EXPR_NODE* Node;
    bool operator==(const SWVP_PENDING_STORE& o) const { return Position == o.Position && Node == o.Node; }
};

struct SWVP_CODEGEN {
    SWVP_CODEGEN(SWVP_COMPILER* compiler, SWVP_CONST_STORE* constants, SWVP_CODE_BUFFER* code);
    virtual void EmitExpPartial(uint8_t r, SWVP_EXPR_NODE* x);
    virtual void EmitFloor(uint8_t r, SWVP_EXPR_NODE* x);
    virtual void EmitContextRelativeLoad(SWVP_EXPR_NODE* node);
    virtual void EmitLogExponent(uint8_t r);
    virtual void EmitLogMantissa(uint8_t r);
    virtual void EmitAddressConvert(uint8_t r, SWVP_EXPR_NODE* x);
    // r = the four lanes of x (r itself when x is null) truncated toward zero to 32-bit integers; no operation of
    // the table emits it.
    virtual void EmitTruncate(uint8_t r, SWVP_EXPR_NODE* x);
    virtual uint32_t IsSse2() { return 0; }
    virtual ~SWVP_CODEGEN();
    SWVP_CODEGEN(const SWVP_CODEGEN&) = delete;
    SWVP_CODEGEN& operator=(const SWVP_CODEGEN&) = delete;

    SWVP_EXPR_NODE* RegisterContents[SWVP_XMM_REGISTERS] = {};
    SWVP_EXPR_NODE* SpillSlots[SWVP_SPILL_SLOTS] = {};
    SWVP_CONST_STORE* Constants = nullptr;
    SWVP_FRONTEND* Block = nullptr;
    SWVP_LIST<SWVP_PENDING_STORE> Pending;
    SWVP_EXPR_NODE** Order = nullptr;
    uint32_t OrderLength = 0;
    uint32_t OrderCapacity = 0;
    uint32_t Position = 0;
    uint32_t Locks[SWVP_XMM_REGISTERS] = {};
    uint32_t SpillHighWater = 0;
    uint32_t ExitLabel = 0;
    uint32_t MaskedExecution = 0;
    uint32_t FrameMade = 0;
    uint32_t PredicateMode = 0;
    uint8_t PredicateSwizzle[4] = {};
    uint32_t PredicateNegate = 0;
    SWVP_CODE_BUFFER* Code = nullptr;
    uint32_t UniformIndexMask = SWVP_UNIFORM_INDEX_MASK;
    SWVP_COMPILER* Compiler = nullptr;
    uint32_t ReturnsEmitted = 0;
    uint32_t SubroutineFrame = SWVP_NO_POSITION; // the open subroutine's SUB ESP immediate

protected:
    // Truncation of the four floats of r toward zero, as floats.
    virtual void TruncateToFloats(uint8_t r);
};

// The highest spill slot used since the last reset (a subroutine's frame is sized from it at its return), and
// its reset at a subroutine's label.
// prefix op ModRM(reg, operand of v): v's oldest register, its spill slot [ESP + offset - 16], a load's
// [EBX + location] or [ESI + location - splatted base], a loadclc's [base + EDI (EDX) + offset] or a loadabs's
// [absolute]; forceMemory takes the memory form even while v is held in a register.
void SwvpEmitOperand(SWVP_CODEGEN* cg, uint32_t prefix, uint8_t op, uint8_t reg, const SWVP_EXPR_NODE* v,
                     bool forceMemory = false);
uint32_t SwvpGetSpillHighWater(const SWVP_CODEGEN* cg);
void SwvpResetSpillHighWater(SWVP_CODEGEN* cg);

struct SWVP_CODEGEN_SSE2 : SWVP_CODEGEN {
    using SWVP_CODEGEN::SWVP_CODEGEN;
    void EmitExpPartial(uint8_t r, SWVP_EXPR_NODE* x) override;
    void EmitFloor(uint8_t r, SWVP_EXPR_NODE* x) override;
    void EmitContextRelativeLoad(SWVP_EXPR_NODE* node) override;
    void EmitLogExponent(uint8_t r) override;
    void EmitAddressConvert(uint8_t r, SWVP_EXPR_NODE* x) override;
    void EmitTruncate(uint8_t r, SWVP_EXPR_NODE* x) override;
    uint32_t IsSse2() override { return 1; }
    ~SWVP_CODEGEN_SSE2() override = default;

protected:
    void TruncateToFloats(uint8_t r) override;
};

// Row m / 16 of the mask word m: all ones in the lanes it runs.
extern const uint32_t SwvpLaneMaskTable[16][4];

// ---- calls through a relatively addressed label
// The arguments of SwvpHelperIndexedCall in the order generated code pushes them, the first argument first (the
// last pushed): the label address table (16 code addresses), the lane mask's offset in the context, the offset
// of the address-register component that selects the label, the mask word of the lanes that call, 4 x the
// label number, and the mask word's offset.
struct SWVP_INDEXED_CALL_ARGS {
    const void* const* LabelTable;
    uint32_t LaneMaskOffset;
    uint32_t ComponentOffset;
    uint32_t Mask;
    uint32_t LabelOffset;
    uint32_t MaskWordOffset;
};
using SWVP_LABEL_CALLER = void (*)(const void* target, void* cookie);
// Runs the call lane group by lane group: for each active lane of the mask (bits 4-7) not yet done, the group of
// it and every later active lane whose 32-bit address value (at context + ComponentOffset + 4 x lane) equals its
// own becomes the mask word and, as its row of SwvpLaneMaskTable, the lane mask; `call` then runs the table entry
// at byte offset ((the lane's value >> 4, arithmetic) + LabelOffset) AND 60. Offsets that do not lie inside
// the context make no call and write nothing.
void SwvpRunIndexedCall(uint8_t* context, const SWVP_INDEXED_CALL_ARGS& args, SWVP_LABEL_CALLER call, void* cookie);

#if defined(__i386__)
// What SwvpHelperIndexedCall keeps on its stack: the caller's EBX (the context), ESI (the constant base), EDI and
// EBP, its return address and its arguments.
struct SWVP_INDEXED_CALL_FRAME {
    uint32_t Ebx;
    uint32_t Esi;
    uint32_t Edi;
    uint32_t Ebp;
    uint32_t ReturnAddress;
    SWVP_INDEXED_CALL_ARGS Args;
};
static_assert(offsetof(SWVP_INDEXED_CALL_FRAME, Args) == 20 && sizeof(SWVP_INDEXED_CALL_ARGS) == 24);
// The routine generated code calls (stdcall: it removes its 24 bytes of arguments); EBX holds the context and ESI
// the constant base, which each subroutine gets as well, with EDI and EBP as the caller had them.
extern "C" void __attribute__((stdcall))
SwvpHelperIndexedCall(const void* const* labelTable, uint32_t laneMaskOffset, uint32_t componentOffset, uint32_t mask,
                      uint32_t labelOffset, uint32_t maskWordOffset);
// Calls a subroutine of generated code with the frame's EBX, ESI, EDI and EBP and a 16-byte aligned stack.
extern "C" void SwvpCallLabelWithRegisters(const void* target, const SWVP_INDEXED_CALL_FRAME* frame);
#endif

void SwvpEmitBlock(SWVP_CODEGEN* cg, SWVP_FRONTEND* fe);
void SwvpSetMaskedExecution(SWVP_CODEGEN* cg, uint32_t flag);
void SwvpSetPredicate(SWVP_CODEGEN* cg, uint32_t on, const uint8_t* swizzle, uint32_t negate);
void SwvpEmitProgramEntry(SWVP_CODEGEN* cg);
void SwvpEmitProgramExit(SWVP_CODEGEN* cg);
void SwvpEmitValue(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value);
void SwvpStoreResults(SWVP_CODEGEN* cg, SWVP_EXPR_NODE* value);
void SwvpEmitStore(SWVP_CODEGEN* cg, uint8_t x, uint32_t location);

// Run-time stacks of the control flow: r the register read or written; preserve brackets the scratch
// registers with PUSH and POP.
void SwvpEmitStackPeek(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve);
void SwvpEmitStackPop(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve);
void SwvpEmitStackDropRead(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve);
void SwvpEmitStackPush(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve);
void SwvpEmitStackReplace(const SWVP_RUNTIME_STACK* st, uint8_t r, bool preserve);
void SwvpEmitStackReset(const SWVP_RUNTIME_STACK* st, uint32_t value, bool preserve);
void SwvpEmitStackDrop(const SWVP_RUNTIME_STACK* st, uint8_t count);
