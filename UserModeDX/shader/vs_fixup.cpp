// The draw-time fix-up of vertex programs: the final instruction word, the fixed register slots, the output
// layout, the input fix-ups, the default fills and the compare routines of the variant caches.
#include <bit>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/shader/vs_fixup.h"
#include "UserModeDX/state/shader_support_services.h"

namespace {

constexpr uint32_t kPatch0HShortInputs = 1u << 2; // VKTDW_GamePatchFlags_0H: scale SHORT inputs, swap UBYTE4N
// Missing inputs are given the fixed constants 19 to 29 by rank, so ranks 0 to 10 fit. Rank 11
// would ask for constant 30 and is refused with VS_FIXUP_FAIL_CONSTANT.
constexpr uint32_t kFirstMissingInputConstant = 19;
constexpr uint32_t kLastMappedConstant = 29;
// A total of 61 to 64 components rounds up to 64 and passes; 65 rounds up to 68 and is refused.
constexpr uint32_t kOutputComponentLimit = 68; // below this after rounding up: at most sixteen registers
constexpr uint32_t kRestrictOutputsTooMany = DRAW_RESTRICT_ONE_BY_ONE | DRAW_RESTRICT_SOFTWARE_ONLY;
// Bit positions of the operands' fields in the 64-bit word: {swizzle, negate, register, file}.
struct FixupOperandField {
    uint32_t Swizzle, Negate, Reg, File;
};
// Operand C fills bits 19 to 28, B bits 29 to 43 and A bits 44 to 58, directly below the opcode at
// 59. A and B have eight swizzle bits, C has three. Bits 15 to 18 hold the high nibble of a
// constant's number, shared by all three operands.
constexpr FixupOperandField kFixupOperand[3] = {{44, 52, 53, 57}, {29, 37, 38, 42}, {19, 22, 23, 27}};

// The width must stay below 64, because shifting a 64-bit value by 64 is undefined.
uint64_t Field(uint64_t w, uint32_t at, uint32_t bits) {
    return (w >> at) & ((uint64_t{1} << bits) - 1);
}
// A value too wide for its field loses its high bits instead of spilling into the neighbouring
// field, so range checks belong to the caller.
void Put(uint64_t* w, uint32_t at, uint32_t bits, uint64_t value) {
    const uint64_t m = ((uint64_t{1} << bits) - 1) << at;
    *w = (*w & ~m) | ((value << at) & m);
}

// The five swizzle codes of operand C.
bool CCode(uint8_t swizzle, uint32_t* code) {
    // Three bits hold either the identity or one replicated component, coded as 4 plus the
    // component number. Any other swizzle is refused and leaves *code untouched.
    switch (swizzle) {
        case VSZ_XYZW:
            *code = 0;
            return true;
        case VSZ_XXXX:
            *code = 4;
            return true;
        case VSZ_YYYY:
            *code = 5;
            return true;
        case VSZ_ZZZZ:
            *code = 6;
            return true;
        case VSZ_WWWW:
            *code = 7;
            return true;
        default:
            return false;
    }
}

// Hands out the next unused temporary and keeps it live until a later note sets its last use. When
// none is left it records the failure and returns VS_FIXUP_TEMPS, the value callers test for as
// "no register".
uint32_t NewTemporary(VS_FIXUP_STATE* f, uint16_t first) {
    if (f->TempCount >= VS_FIXUP_TEMPS) {
        f->Failed |= VS_FIXUP_FAIL_TEMPS;
        return VS_FIXUP_TEMPS;
    }
    const uint32_t t = f->TempCount++;
    f->TempFirstUse[t] = first;
    f->TempLastUse[t] = VS_LIVE_FOREVER;
    return t;
}

// Inserts the block in front of the instruction at `position`, which moves down behind it.
void InsertBlock(VsBlock* b, uint32_t position, uint32_t reported, uint32_t* count) {
    *count = 0;
    // Just the instruction at `position` moves, so the slot it lands in is overwritten. With a
    // block of two at position 5, the old instruction 5 goes to 7 and the block takes 5 and 6.
    // `reported` is what the caller gets back on success and need not equal the block's length; on
    // failure the count stays 0 and the program is unchanged.
    VS_FIXUP_STATE& f = b->State->Fixup;
    if (b->Bad) {
        f.Failed |= VS_FIXUP_FAIL_OPERAND;
        return;
    }
    // The position is tested before the subtraction, which would otherwise wrap. The extra one is
    // room for the moved instruction: with a limit of 100, a one-word block still fits at 98, a
    // two-word block does not.
    if (f.Program == nullptr || position >= f.ProgramLimit || b->Count + 1 > f.ProgramLimit - position) {
        f.Failed |= VS_FIXUP_FAIL_ROOM;
        return;
    }
    // This copy has to come before the loop, whose first word overwrites the slot.
    f.Program[position + b->Count] = f.Program[position];
    for (uint32_t k = 0; k < b->Count; ++k)
        f.Program[position + k] = b->Words[k];
    *count = reported;
}

uint32_t OperandOf(const NATIVE_VS_INSTR& r, uint32_t operand, uint32_t* file) {
    // Returns the low four register bits. That is the full number for a temporary or an input; a
    // constant's high nibble is left out, and VsOperand adds it.
    const uint64_t w = VsWordOf(r);
    *file = static_cast<uint32_t>(Field(w, kFixupOperand[operand].File, 2));
    return static_cast<uint32_t>(Field(w, kFixupOperand[operand].Reg, 4));
}

// Swizzle and negate stay as they were, so the instruction picks the same components from the
// temporary as it did from the operand it replaces.
void PointOperandAtSlot7(NATIVE_VS_INSTR* r, uint32_t operand, uint32_t reg) {
    uint64_t w = VsWordOf(*r);
    Put(&w, kFixupOperand[operand].File, 2, VSF_TEMP);
    Put(&w, kFixupOperand[operand].Reg, 4, reg);
    VsSetWord(r, w);
}

// Exchanges the selectors, not the lanes: a lane that read x now reads z and the reverse, while y
// and w stay. For example xyzw, 0x1B, becomes zyxw, 0x93.
uint8_t ExchangeXZ(uint8_t swizzle) {
    uint8_t out = 0;
    for (uint32_t lane = 0; lane < 4; ++lane) {
        uint32_t sel = (swizzle >> (6 - 2 * lane)) & 3;
        sel = sel == 0 ? 2 : sel == 2 ? 0 : sel;
        out = static_cast<uint8_t>(out | sel << (6 - 2 * lane));
    }
    return out;
}

// Without a context or a settings table each setting reads as 0, that is, off.
uint32_t FixupSetting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal != nullptr && hal->Settings != nullptr ? hal->Settings[index] : 0;
}

} // namespace

// ---------------------------------------------------------------- the word
uint64_t VsWordOf(const NATIVE_VS_INSTR& r) {
    return uint64_t{r.Word[1]} << 32 | r.Word[0];
}
// Words 2 and 3 of the record are left alone; code in this file reads them as flags about the
// instruction, not as part of the encoding.
void VsSetWord(NATIVE_VS_INSTR* r, uint64_t word) {
    r->Word[0] = static_cast<uint32_t>(word);
    r->Word[1] = static_cast<uint32_t>(word >> 32);
}
uint32_t VsOpcode(const NATIVE_VS_INSTR& r) {
    return r.Word[1] >> 27;
}
// The opcode is the top five bits; the 27 bits kept below it belong to operands A and B.
void VsSetOpcode(NATIVE_VS_INSTR* r, uint32_t opcode) {
    r->Word[1] = (r->Word[1] & 0x07FFFFFF) | (opcode & 31) << 27;
}
VsDst VsDestination(const NATIVE_VS_INSTR& r) {
    const uint32_t w = r.Word[0];
    return VsDst{w & 0xF, (w >> 4) & 0xF, (w & VSW0_OUTPUT) != 0, (w & VSW0_UPPER) != 0, (w & VSW0_SATURATE) != 0};
}
// Clears just the destination's own bits, since the same word also carries operand C, the shared
// constant nibble and the low end of operand B. A register above 15 is cut to four bits here;
// VsEmit is where it is caught.
void VsSetDestination(NATIVE_VS_INSTR* r, const VsDst& d) {
    uint32_t w = r->Word[0] & ~(0xFFu | VSW0_OUTPUT | VSW0_UPPER | VSW0_SATURATE);
    w |= (d.Reg & 0xF) | (d.Mask & 0xF) << 4;
    if (d.Output)
        w |= VSW0_OUTPUT;
    if (d.Upper)
        w |= VSW0_UPPER;
    if (d.Saturate)
        w |= VSW0_SATURATE;
    r->Word[0] = w;
}
// Undoes VsSetOperand. For the constant files the shared nibble supplies the upper half of the
// number: nibble 2 with register field 5 gives 0x25, constant 37.
VsOp VsOperand(const NATIVE_VS_INSTR& r, uint32_t operand) {
    const uint64_t w = VsWordOf(r);
    const FixupOperandField& f = kFixupOperand[operand];
    VsOp op{static_cast<uint32_t>(Field(w, f.File, 2)), static_cast<uint32_t>(Field(w, f.Reg, 4)), 0,
            Field(w, f.Negate, 1) != 0};
    if (op.File >= VSF_CONST)
        op.Reg |= static_cast<uint32_t>(Field(w, 15, 4)) << 4;
    if (operand == 2) {
        // Multiplying by 0x55 repeats a two-bit selector in all four lanes: code 6 gives 2 * 0x55
        // = 0xAA, which is zzzz. Codes below 4 read as the identity.
        const uint32_t code = static_cast<uint32_t>(Field(w, f.Swizzle, 3));
        op.Swizzle = code >= 4 ? static_cast<uint8_t>((code - 4) * 0x55) : VSZ_XYZW;
    } else {
        op.Swizzle = static_cast<uint8_t>(Field(w, f.Swizzle, 8));
    }
    return op;
}
// Works on a copy of the word, so a refusal leaves the instruction unchanged. It refuses a
// register too large for its file, a swizzle operand C cannot express, and a constant whose high
// nibble differs from one already in the word: constants 0x12 and 0x25 cannot share an
// instruction, 0x12 and 0x15 can.
bool VsSetOperand(NATIVE_VS_INSTR* r, uint32_t operand, const VsOp& op) {
    uint64_t w = VsWordOf(*r);
    const FixupOperandField& f = kFixupOperand[operand];
    if (op.File >= VSF_CONST) {
        if (op.Reg > 0xFF)
            return false;
        // The high nibble is shared by the word's constant operands.
        for (uint32_t other = 0; other < 3; ++other)
            if (other != operand && Field(w, kFixupOperand[other].File, 2) >= VSF_CONST &&
                Field(w, 15, 4) != (op.Reg >> 4))
                return false;
        Put(&w, 15, 4, op.Reg >> 4);
    } else if (op.Reg > 0xF) {
        return false;
    }
    Put(&w, f.File, 2, op.File);
    Put(&w, f.Reg, 4, op.Reg & 0xF);
    Put(&w, f.Negate, 1, op.Negate ? 1 : 0);
    if (operand == 2) {
        uint32_t code = 0;
        if (!CCode(op.Swizzle, &code))
            return false;
        Put(&w, f.Swizzle, 3, code);
    } else {
        Put(&w, f.Swizzle, 8, op.Swizzle);
    }
    VsSetWord(r, w);
    return true;
}

// ---------------------------------------------------------------- the block builder
VsBlock VsBeginBlock(HAL_CONTEXT* hal, VS_COMPILE_STATE* state) {
    // A block collects instructions away from the program, which stays untouched until VsCommit or
    // InsertBlock copies them in. Encoding errors gather in Bad and are checked there, so callers
    // may emit several instructions without testing each one. `hal` may be null; `state` may not,
    // because the copy step reads it.
    VsBlock b{};
    b.Hal = hal;
    b.Context = hal != nullptr ? hal->Current3D : nullptr;
    b.State = state;
    return b;
}

// Operands are encoded in the order A, B, C, so each constant is checked against the nibble of
// those before it. A null operand leaves its fields zero. Null comes back when the block is full;
// after an encoding error the pointer is still returned, but Bad keeps the block out of the
// program.
NATIVE_VS_INSTR* VsEmit(VsBlock* b, uint32_t opcode, const VsDst& d, const VsOp* a, const VsOp* bOp, const VsOp* c) {
    if (b->Count >= VS_BLOCK_MAX) {
        b->Bad = true;
        return nullptr;
    }
    NATIVE_VS_INSTR* r = &b->Words[b->Count++];
    *r = NATIVE_VS_INSTR{};
    VsSetOpcode(r, opcode);
    VsSetDestination(r, d);
    if (d.Reg > 0xF)
        b->Bad = true;
    const VsOp* ops[3] = {a, bOp, c};
    for (uint32_t k = 0; k < 3; ++k)
        if (ops[k] != nullptr && !VsSetOperand(r, k, *ops[k]))
            b->Bad = true;
    return r;
}

// Copies the whole record, flag words included, whereas VsEmit starts from a zeroed one.
NATIVE_VS_INSTR* VsAppend(VsBlock* b, const NATIVE_VS_INSTR& r) {
    if (b->Count >= VS_BLOCK_MAX) {
        b->Bad = true;
        return nullptr;
    }
    b->Words[b->Count] = r;
    return &b->Words[b->Count++];
}

void VsCommit(VsBlock* b, uint32_t position, uint32_t* count) {
    *count = 0;
    // Writes over whatever stands at `position` and moves nothing, unlike InsertBlock. A count of
    // 0 tells the caller that no instruction was added, and the reason is left in Failed.
    VS_FIXUP_STATE& f = b->State->Fixup;
    if (b->Bad) {
        f.Failed |= VS_FIXUP_FAIL_OPERAND;
        return;
    }
    if ((f.Failed & (VS_FIXUP_FAIL_TEMPS | VS_FIXUP_FAIL_CONSTANT)) != 0)
        return; // a register of the block does not exist
    // A position equal to the limit passes the first comparison and is then refused for any block
    // that is not empty. Testing it first also keeps the subtraction from wrapping.
    if (f.Program == nullptr || position > f.ProgramLimit || b->Count > f.ProgramLimit - position) {
        f.Failed |= VS_FIXUP_FAIL_ROOM;
        return;
    }
    for (uint32_t k = 0; k < b->Count; ++k)
        f.Program[position + k] = b->Words[k];
    *count = b->Count;
}

// Repeated calls for one slot give the same register as long as the slot stays allocated. If the
// temporaries run out, register 0 stands in so that building can go on; the failure bit set during
// allocation then makes VsCommit drop the block.
VsOp VsTemp(VsBlock* b, uint32_t slot, uint8_t swizzle, bool negate) {
    const uint32_t reg = AllocFixedRegister(b->Hal, b->State, slot);
    return VsOp{VSF_TEMP, reg < VS_FIXUP_TEMPS ? reg : 0, swizzle, negate};
}

// `k` is a logical number from 0 to 29 that FixedConstant maps to the real register. An entry
// above 0xFF counts as unmapped. As with temporaries, 0 stands in and the failure bit keeps the
// block from being committed.
VsOp VsFixed(VsBlock* b, uint32_t k, uint8_t swizzle, bool negate) {
    const VS_FIXUP_STATE& f = b->State->Fixup;
    if (k > kLastMappedConstant || f.FixedConstant[k] > 0xFF) {
        b->State->Fixup.Failed |= VS_FIXUP_FAIL_CONSTANT;
        return VsOp{VSF_FIXED, 0, swizzle, negate};
    }
    return VsOp{VSF_FIXED, f.FixedConstant[k], swizzle, negate};
}

VsDst VsTempDst(VsBlock* b, uint32_t slot, uint32_t mask, bool saturate) {
    const uint32_t reg = AllocFixedRegister(b->Hal, b->State, slot);
    return VsDst{reg < VS_FIXUP_TEMPS ? reg : 0, mask, false, false, saturate};
}

// Reads the places chosen by BuildVertexProgramHeader, which must therefore run first. An entry it
// did not place reads as register 0, lower half, the same as the position, so callers have to know
// that the entry exists. The entry number is not checked.
VsDst VsEntryDst(const VS_COMPILE_STATE* state, uint32_t entry, uint32_t mask, bool saturate) {
    return VsDst{state->Fixup.EntryRegister[entry], mask, true, state->Fixup.EntryHalf[entry] != 0, saturate};
}

// ---------------------------------------------------------------- context facts
bool VsIsFixedFunction(const CONTEXT_3D* c) {
    // A null context counts as fixed function too, so callers without a context take that path.
    return c == nullptr || c->currentVertexShader <= 0;
}
uint32_t VsGamePatch(const HAL_CONTEXT* hal, uint32_t half) {
    return hal != nullptr && half < HAL_GAME_PATCH_WORDS ? hal->GamePatch[half] : 0;
}
ENGINE_DRAW_STATE* VsDrawState(const CONTEXT_3D* c) {
    if (c == nullptr)
        return nullptr;
    // The result can still be null when neither pointer is set, so callers have to test it.
    return c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport;
}
uint32_t VsWrapBits(const CONTEXT_3D* c, uint32_t i) {
    return c != nullptr && i < RENDER_STATE_WRAP_COUNT ? c->renderStates[D3DRS_WRAP0 + i] & 3 : 0;
}
uint32_t VsTexcoordComponents(const VS_COMPILE_STATE* state, uint32_t i) {
    // Each coordinate has a nibble; 0 or anything above 4 falls back to two components. With the
    // word 0x43, coordinate 0 has three, coordinate 1 has four and coordinate 2 has two.
    const uint32_t n = i < 8 ? (state->TexFormatWord >> (4 * i)) & 0xF : 0;
    return n >= 1 && n <= 4 ? n : 2;
}
uint32_t VsComponentMask(uint32_t count) {
    return count >= 1 && count <= 4 ? (1u << count) - 1 : 0;
}
uint32_t VsRecordComponentMask(const NATIVE_VS_INSTR& r) {
    // Tested from the widest down, so a record with several of these flags gets the widest mask.
    if ((r.Word[3] & VSR2_COMPONENTS_4) != 0)
        return VSM_ALL;
    if ((r.Word[3] & VSR2_COMPONENTS_3) != 0)
        return VSM_XYZ;
    if ((r.Word[3] & VSR2_COMPONENTS_2) != 0)
        return VSM_XY;
    return 0;
}
void VsNoteSlotUse(VS_COMPILE_STATE* state, uint32_t slot) {
    // Sets the end of the register's live range to the current instruction, even if it was marked
    // as live forever. From the next index on another slot may take the register, so every later
    // use has to be noted again. Without reuse there are no ranges to keep.
    VS_FIXUP_STATE& f = state->Fixup;
    if (f.ReuseMode != 0 && slot < VS_FIXED_SLOTS && f.SlotAllocated[slot] != 0 &&
        f.SlotRegister[slot] < VS_FIXUP_TEMPS)
        f.TempLastUse[f.SlotRegister[slot]] = f.CurrentIndex;
}
void VsReleaseScratch(CONTEXT_3D* c, VS_COMPILE_STATE* state) {
    if (VsIsFixedFunction(c))
        UpdateFixedRegisterUse(c != nullptr ? c->owner : nullptr, state, VS_SLOT_SCRATCH);
}

// ---------------------------------------------------------------- fixed slots
uint32_t AllocFixedRegister(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t slot) {
    // A slot keeps its register once allocated, so callers may ask again at each use. Without
    // reuse each slot gets a new temporary; with reuse, an idle one is looked for first.
    // VS_FIXUP_TEMPS means that no register was found.
    VS_FIXUP_STATE& f = state->Fixup;
    if (slot >= VS_FIXED_SLOTS)
        return VS_FIXUP_TEMPS;
    if (f.SlotAllocated[slot] != 0)
        return f.SlotRegister[slot];
    const uint16_t n = f.CurrentIndex;
    const bool ff = VsIsFixedFunction(hal != nullptr ? hal->Current3D : nullptr);
    const bool reserved = ff && f.ReservedRegister >= 0;
    uint32_t reg = VS_FIXUP_TEMPS;
    if (f.ReuseMode == 0) {
        reg = NewTemporary(&f, n);
    } else if (slot == VS_SLOT_RCPW && reserved) {
        // The reserved register is taken by number, without touching TempCount or its live range.
        reg = static_cast<uint32_t>(f.ReservedRegister);
        if (reg >= VS_FIXUP_TEMPS) {
            f.Failed |= VS_FIXUP_FAIL_TEMPS;
            return VS_FIXUP_TEMPS;
        }
    } else if (slot == VS_SLOT_RCPW && f.Slot0Reuse == 0) {
        reg = NewTemporary(&f, n);
    } else {
        // Keeps the search away from the reserved register, or from the one slot 0 already holds.
        // With no reservation the value is VS_FIXUP_TEMPS, which no index in the loop equals.
        const uint32_t skip = !reserved                 ? VS_FIXUP_TEMPS
                              : f.SlotAllocated[0] != 0 ? f.SlotRegister[0]
                                                        : static_cast<uint32_t>(f.ReservedRegister);
        for (uint32_t t = 0; t < f.TempCount && t < VS_FIXUP_TEMPS; ++t) {
            if (t == skip)
                continue;
            // A temporary is free if its last use lies strictly before the current instruction: at
            // index 12, one last used at 11 qualifies and one used at 12 does not. In fixed
            // function the scratch slot may also borrow a temporary whose first use is still to
            // come, so the scratch value must be finished with before that index.
            if (f.TempLastUse[t] < n || (ff && slot == VS_SLOT_SCRATCH && f.TempFirstUse[t] > n)) {
                reg = t;
                // Holds the register for this slot until a use is noted; otherwise the next search
                // could give it away again.
                f.TempLastUse[t] = VS_LIVE_FOREVER;
                break;
            }
        }
        if (reg == VS_FIXUP_TEMPS)
            reg = NewTemporary(&f, n);
    }
    // A failed slot is not marked as allocated, so a later request tries again.
    if (reg >= VS_FIXUP_TEMPS)
        return VS_FIXUP_TEMPS;
    f.SlotRegister[slot] = static_cast<uint16_t>(reg);
    f.SlotAllocated[slot] = 1;
    return reg;
}

void UpdateFixedRegisterUse(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t slot) {
    VS_FIXUP_STATE& f = state->Fixup;
    if (f.ReuseMode == 0 || slot >= VS_FIXED_SLOTS || f.SlotAllocated[slot] == 0)
        return;
    const uint32_t reg = f.SlotRegister[slot];
    if (reg >= VS_FIXUP_TEMPS)
        return;
    // The scratch slot gives up its register altogether, so the next request searches afresh.
    // Outside fixed function, or with ProgramWritesSlot2 set, it keeps both register and range.
    // Other slots stay allocated and just have their last use moved.
    if (slot == VS_SLOT_SCRATCH) {
        if (!VsIsFixedFunction(hal != nullptr ? hal->Current3D : nullptr) || f.ProgramWritesSlot2 != 0)
            return;
        f.SlotAllocated[slot] = 0;
        if (f.TempLastUse[reg] < f.CurrentIndex)
            f.TempLastUse[reg] = f.CurrentIndex;
        return;
    }
    f.TempLastUse[reg] = f.CurrentIndex;
}

// ---------------------------------------------------------------- output layout
uint32_t QueryTexcoordLayout(HAL_CONTEXT* hal, uint32_t i, uint32_t count, uint32_t* wrapU, uint32_t* wrapV,
                             uint32_t* wide) {
    *wrapU = *wrapV = *wide = 0;
    if (i >= 8)
        return 0;
    const uint32_t wrap = VsWrapBits(hal != nullptr ? hal->Current3D : nullptr, i);
    *wrapU = wrap & 1;
    *wrapV = (wrap >> 1) & 1;
    *wide = count == 3 || count == 4 ? 1 : 0;
    // Wrapping affects the layout from two components up. A one-component set still reports its
    // wrap bits through wrapU and wrapV but returns 0.
    return wrap != 0 && count >= 2 ? 1 : 0;
}

uint32_t BuildVertexProgramHeader(CONTEXT_3D* context, VS_COMPILE_STATE* state) {
    HAL_CONTEXT* hal = context->owner;
    ENGINE_DRAW_STATE* ds = VsDrawState(context);
    VS_FIXUP_STATE& fx = state->Fixup;
    // Cleared first because VsEntryDst reads these tables for any entry, and places from an
    // earlier layout must not survive.
    std::memset(fx.EntryRegister, 0, sizeof fx.EntryRegister);
    std::memset(fx.EntryHalf, 0, sizeof fx.EntryHalf);
    std::memset(fx.ColorEntryFlag, 0, sizeof fx.ColorEntryFlag);
    const uint32_t usage = state->WrittenOutputs;
    // `f` counts the components used up, `g` is the next register, and `h` is 1 while the lower
    // half of register `g` is taken and its upper half is free. Each step below must advance all
    // three together, or later entries overlap.
    uint32_t flags = 0, f = 0, g = 0, h = 0;
    auto place = [&](uint32_t entry, uint32_t reg, uint32_t half) {
        fx.EntryRegister[entry] = static_cast<uint8_t>(reg & 0xF);
        fx.EntryHalf[entry] = static_cast<uint8_t>(half);
    };
    // 1-2. Position in register 0, point size always in register 1.
    if ((usage & VSW_POSITION) != 0) {
        place(VS_ENTRY_POSITION, 0, 0);
        f = 4;
        g = 1;
    }
    if ((usage & VSW_POINT_SIZE) != 0) {
        place(VS_ENTRY_POINT_SIZE, 1, 0);
        flags |= 1u << 28;
        f += 4;
        g = 2;
    }
    // 3-4. First and second colour, or the third and fourth in their place.
    bool upperColorTaken = false;
    if ((usage & VSW_COLOR0) != 0 || (usage & VSW_COLOR2) != 0) {
        // If the third colour stands in for the first, upperColorTaken keeps step 6 from placing
        // it a second time.
        const bool own = (usage & VSW_COLOR0) != 0;
        place(own ? VS_ENTRY_COLOR0 : VS_ENTRY_COLOR2, g, 0);
        upperColorTaken |= !own;
        flags |= 1u << 31;
        f += 4;
        g += 1;
    }
    if ((usage & VSW_COLOR1) != 0 || (usage & VSW_COLOR3) != 0) {
        const bool own = (usage & VSW_COLOR1) != 0;
        place(own ? VS_ENTRY_COLOR1 : VS_ENTRY_COLOR3, g, 0);
        upperColorTaken |= !own;
        flags |= 1u << 30;
        f += 4;
        g += 1;
    }
    // 5. Fog takes x and y of its register.
    if ((usage & VSW_FOG) != 0) {
        // `g` does not advance, so a two-component texture coordinate can still use the other half
        // of this register.
        place(VS_ENTRY_FOG, g, 0);
        flags |= 1u << 29;
        f += 2;
        h = 1;
    }
    // 6. The third and fourth colour beside the first and second.
    if (!upperColorTaken) {
        const uint32_t bits[2] = {VSW_COLOR2, VSW_COLOR3};
        const uint32_t entries[2] = {VS_ENTRY_COLOR2, VS_ENTRY_COLOR3};
        for (uint32_t k = 0; k < 2; ++k) {
            if ((usage & bits[k]) == 0)
                continue;
            // A whole-register entry cannot start in a half-used register, so it skips to the next
            // and the two lost components are counted. With fog in register 3 (g = 3, h = 1) the
            // colour goes to register 4, f grows by 6 and g becomes 5.
            place(entries[k], g + h, 0);
            flags |= 1u << 27;
            f += 2 * h + 4;
            g += h + 1;
            h = 0;
        }
    }
    // 7. A first-colour entry the program does not write.
    if ((usage & VSW_COLOR0_ENTRY_NEEDED) != 0) {
        // Reserves a register for the entry without raising an output flag.
        place(VS_ENTRY_COLOR0, g + h, 0);
        f += 2 * h + 4;
        g += h + 1;
        h = 0;
    }
    // 8-9. Texture coordinates in routing order.
    const bool removeGaps = FixupSetting(hal, DS_VKTDW_RemoveVCacheGaps) != 0;
    // Each nibble of the routing word names the coordinate laid out at that step. With gap removal
    // RemapCount, capped at 8, sets the number of steps; otherwise the highest written coordinate
    // does, gaps included: with 2 and 5 written the mask is 0x24 and the count is 32 - 26 = 6.
    const uint32_t routing = state->OutputRemap[0];
    const uint32_t written = (usage >> 5) & 0xFF;
    uint32_t coordCount = 0;
    if (removeGaps)
        coordCount = state->RemapCount < 8 ? state->RemapCount : 8;
    else if (written != 0)
        coordCount = 32 - static_cast<uint32_t>(std::countl_zero(written));
    auto wrappedOrWide = [&](uint32_t c) {
        uint32_t u = 0, v = 0, wide = 0;
        const uint32_t wrapped = QueryTexcoordLayout(hal, c, VsTexcoordComponents(state, c), &u, &v, &wide);
        return std::pair<bool, bool>(wrapped != 0, wide != 0);
    };
    if (written != 0) {
        // If fog left a half register and the first set is wrapped or wide, that half is given up
        // before the loop, since such a set has to begin on a whole register.
        const uint32_t first = removeGaps ? routing & 7 : static_cast<uint32_t>(std::countr_zero(written));
        const auto [wrapped, wide] = wrappedOrWide(first);
        if (wrapped || wide) {
            f += 2 * h;
            g += h;
            h = 0;
        }
    }
    for (uint32_t j = 0; j < coordCount; ++j) {
        const uint32_t c = (routing >> (4 * j)) & 7;
        const uint32_t n = VsTexcoordComponents(state, c);
        place(VS_ENTRY_TEXCOORD0 + c, g, h);
        const auto [wrapped, wide] = wrappedOrWide(c);
        if (wrapped) {
            // A wrapped set takes extra registers: two for two components, three for three or
            // four.
            f += n == 2 ? 8 : 12;
            g += h + (n == 2 ? 2 : 3);
            h = 0;
        } else if (wide) {
            // A set of three or four components takes a whole register: the output word marks it (bit j), as it
            // marks the point-sprite coordinate, so that the engine does not read it as half of a packed pair.
            flags |= 1u << j;
            f += 4;
            g += h + 1;
            h = 0;
        } else {
            // A narrow set looks ahead so that the next large one starts on a whole register. If
            // it would open a new register just before a large set, it takes all of it (f + 4, g +
            // 1); if it fills the upper half of a started register, the next one is whole anyway.
            bool nextLarge = false;
            if (j + 1 < coordCount) {
                const auto [nw, nwide] = wrappedOrWide((routing >> (4 * (j + 1))) & 7);
                nextLarge = nw || nwide;
            }
            if (nextLarge && h == 0) {
                f += 4;
                g += 1;
            } else {
                f += 2;
                if (h == 0) {
                    h = 1;
                } else {
                    g += 1;
                    h = 0;
                }
            }
        }
    }
    // 10. The coordinate count.
    flags |= (coordCount & 0xF) << 16;
    // 11. The point-sprite coordinate.
    if (ds != nullptr && (ds->pointSpriteWord & 1) != 0) {
        // Gets a register of its own and replaces any place the loop gave to the same coordinate.
        const uint32_t k = (ds->texcoordWord >> 10) & 7;
        place(VS_ENTRY_TEXCOORD0 + k, g + h, 0);
        f += 4 + 2 * h;
        g = g + h + 1;
        h = 0;
    }
    // 12. The target of a duplicated stage.
    if (ds != nullptr && (ds->duplicateMask & 0xFF) != 0) {
        // The low eight bits mark the duplicated stages, and the lowest one set is used. Its
        // target sits in three bits from 8 + 3 * j, so stage 2 has its target in bits 14 to 16. A
        // target the program writes itself already has a place.
        const uint32_t j = static_cast<uint32_t>(std::countr_zero(ds->duplicateMask & 0xFF));
        const uint32_t t = (ds->duplicateMask >> (8 + 3 * j)) & 7;
        if ((usage & (VSW_TEXCOORD0 << t)) == 0) {
            place(VS_ENTRY_TEXCOORD0 + t, g + h, 0);
            f += 4 + 2 * h;
        }
    }
    // Stored before the size test, so the flags are set even if the layout is refused;
    // TotalComponents changes on success alone.
    fx.OutputFlags = flags;
    // 13. At most 64 components (sixteen registers).
    if (((f + 3) & ~3u) < kOutputComponentLimit) {
        fx.TotalComponents = static_cast<uint8_t>(f);
        return 0;
    }
    if (ds != nullptr)
        ds->DrawRestrictions |= kRestrictOutputsTooMany;
    // The nonzero result reports too many outputs, and the draw state, if there is one, now
    // carries the restrictions for such a draw.
    return 1;
}

// ---------------------------------------------------------------- input fix-ups
void EmitMissingInputMove(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                          uint32_t usageBits, uint32_t operand) {
    *count = 0;
    const ENGINE_DRAW_STATE* ds = VsDrawState(context);
    const uint32_t missing = ds != nullptr ? ds->conversionMask : 0;
    if ((usageBits & missing) == 0 || operand > 2)
        return;
    // The constant is chosen by rank among the missing inputs. With missing bits 1, 2 and 4 and a
    // usage of bit 2, one missing bit lies below it, so r is 1 and constant 20 is read. The test
    // above ensures that usageBits is not zero.
    const uint32_t lowest = static_cast<uint32_t>(std::countr_zero(usageBits));
    const uint32_t r = static_cast<uint32_t>(std::popcount(missing & ((1u << lowest) - 1)));
    if (kFirstMissingInputConstant + r > kLastMappedConstant) {
        state->Fixup.Failed |= VS_FIXUP_FAIL_CONSTANT;
        return;
    }
    VsBlock b = VsBeginBlock(context->owner, state);
    const VsOp k = VsFixed(&b, kFirstMissingInputConstant + r);
    const VsDst t7 = VsTempDst(&b, VS_SLOT_INPUT, VSM_ALL);
    VsEmit(&b, NVS_MOV, t7, &k);
    VS_FIXUP_STATE& f = state->Fixup;
    if (f.Program == nullptr || position >= f.ProgramLimit)
        return void(f.Failed |= VS_FIXUP_FAIL_ROOM);
    if ((f.Failed & (VS_FIXUP_FAIL_TEMPS | VS_FIXUP_FAIL_CONSTANT)) != 0)
        return;
    // The operand is redirected before the insertion, because InsertBlock moves down whatever
    // stands in the slot. If the insertion is refused, the original goes back, so the program does
    // not read a temporary that nothing filled.
    NATIVE_VS_INSTR moved = f.Program[position];
    PointOperandAtSlot7(&moved, operand, t7.Reg);
    const NATIVE_VS_INSTR original = f.Program[position];
    f.Program[position] = moved;
    InsertBlock(&b, position, 1, count);
    if (*count == 0)
        f.Program[position] = original;
}

void EmitInputScale(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count, uint32_t operand,
                    uint32_t kind) {
    *count = 0;
    VS_FIXUP_STATE& f = state->Fixup;
    if (operand > 2 || f.Program == nullptr || position >= f.ProgramLimit) {
        f.Failed |= VS_FIXUP_FAIL_ROOM;
        return;
    }
    uint8_t swizzle = 0;
    uint32_t k = 3;
    bool saturate = false;
    // SHORT2 scales x and y by the constant's x and z and w by its y; SHORT4 and D3DCOLOR scale
    // all four by x. Other kinds need no scaling and return with a count of 0 and no failure.
    switch (kind) {
        case VS_FETCH_SHORT2:
            swizzle = VsSwizzle(0, 0, 1, 1);
            break;
        case VS_FETCH_SHORT4:
            swizzle = VSZ_XXXX;
            break;
        case VS_FETCH_D3DCOLOR:
            swizzle = VSZ_XXXX;
            k = 7;
            saturate = true;
            break;
        default:
            return;
    }
    uint32_t file = 0;
    const uint32_t input = OperandOf(f.Program[position], operand, &file);
    if (file != VSF_INPUT)
        return;
    VsBlock b = VsBeginBlock(context->owner, state);
    const VsOp v{VSF_INPUT, input, VSZ_XYZW, false};
    const VsOp scale = VsFixed(&b, k, swizzle);
    const VsDst t7 = VsTempDst(&b, VS_SLOT_INPUT, VSM_ALL, saturate);
    VsEmit(&b, NVS_MUL, t7, &v, &scale);
    if ((f.Failed & (VS_FIXUP_FAIL_TEMPS | VS_FIXUP_FAIL_CONSTANT)) != 0)
        return;
    const NATIVE_VS_INSTR original = f.Program[position];
    // Further operands reading the same input are redirected too, so one MUL serves an instruction
    // that uses the input twice. Operands before `operand` are not looked at.
    for (uint32_t o = operand; o < 3; ++o) {
        uint32_t of = 0;
        if (OperandOf(f.Program[position], o, &of) == input && of == VSF_INPUT)
            PointOperandAtSlot7(&f.Program[position], o, t7.Reg);
    }
    // Two is reported although the block holds one instruction: the MUL and the instruction moved
    // behind it fill two slots.
    InsertBlock(&b, position, 2, count);
    if (*count == 0) {
        f.Program[position] = original;
        return;
    }
    // The instruction just rewritten is noted as the temporary's last use, so another slot can
    // have the register afterwards.
    VsNoteSlotUse(state, VS_SLOT_INPUT);
}

bool ShortInputsConverted(CONTEXT_3D* context) {
    return context != nullptr && UmdChipTraits(context->chipType).ShortInputSelectors &&
           (VsGamePatch(context->owner, GAME_PATCH_0_HIGH) & kPatch0HShortInputs) != 0;
}

void ExchangeUbyte4nSelectors(CONTEXT_3D* context, VS_COMPILE_STATE* state, NATIVE_VS_INSTR* instruction) {
    if (!ShortInputsConverted(context))
        return;
    for (uint32_t o = 0; o < 2; ++o) {
        // The type map is indexed by input register, so the file is checked first; a temporary
        // with the same number must keep its swizzle.
        VsOp op = VsOperand(*instruction, o);
        if (op.File != VSF_INPUT || op.Reg >= sizeof state->TypeMap || state->TypeMap[op.Reg] != VS_FETCH_UBYTE4N)
            continue;
        op.Swizzle = ExchangeXZ(op.Swizzle);
        VsSetOperand(instruction, o, op);
    }
}

uint32_t FindShortFormatOperand(const VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                                const NATIVE_VS_INSTR* instruction, uint32_t* operand, uint32_t* format) {
    // The record's flags, two bits apart per operand, tell which operands read an input; the
    // register comes from the instruction itself. The first such operand settles the answer, and
    // the two results are written just when 1 is returned.
    for (uint32_t o = 0; o < 3; ++o) {
        if ((record->Word[2] & (VSR_READS_INPUT_A << (2 * o))) == 0)
            continue;
        uint32_t file = 0;
        const uint32_t reg = OperandOf(*instruction, o, &file);
        const uint32_t fmt = reg < sizeof state->TypeMap ? state->TypeMap[reg] : 0;
        if (fmt != VS_FETCH_SHORT2 && fmt != VS_FETCH_SHORT4)
            return 0;
        *operand = o;
        *format = fmt;
        return 1;
    }
    return 0;
}

uint32_t ContainsShortInputFormat(const VS_COMPILE_STATE* state) {
    // Scans the whole type map, whether or not an instruction reads the register.
    for (uint8_t fmt : state->TypeMap)
        if (fmt == VS_FETCH_SHORT2 || fmt == VS_FETCH_SHORT4)
            return 1;
    return 0;
}

// ---------------------------------------------------------------- default fills
void EmitTexcoordDefaultFill(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                             uint32_t mask, uint32_t i) {
    *count = 0;
    // A mask of yzw, for example, writes 0, 0, 1. An empty mask or a coordinate above 7 emits
    // nothing and is not a failure.
    mask &= VSM_ALL;
    if (mask == 0 || i >= 8)
        return;
    VsBlock b = VsBeginBlock(hal, state);
    // w receives k2.z (1), the others k2.x (0).
    const VsOp k2 = VsFixed(&b, 2, (mask & VSM_W) != 0 ? VsSwizzle(0, 0, 0, 2) : VSZ_XXXX);
    VsDst d = VsEntryDst(state, VS_ENTRY_TEXCOORD0 + i, mask);
    // The layout supplies the register number; its half flag is dropped here.
    d.Upper = false;
    VsEmit(&b, NVS_MOV, d, &k2);
    VsCommit(&b, position, count);
}

void EmitSlotDefaultFill(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                         uint32_t present, uint32_t slot) {
    *count = 0;
    // Fills the components that are not present: with x and y present, z becomes 0 and w becomes
    // 1. If w is present it is not written, and the plain xxxx swizzle serves the rest.
    const uint32_t m = ~present & VSM_ALL;
    if (m == 0)
        return;
    VsBlock b = VsBeginBlock(hal, state);
    const VsOp k2 = VsFixed(&b, 2, (present & VSM_W) != 0 ? VSZ_XXXX : VsSwizzle(0, 0, 0, 2));
    VsEmit(&b, NVS_MOV, VsTempDst(&b, slot, m), &k2);
    VsCommit(&b, position, count);
}

// ---------------------------------------------------------------- compare routines and the constant mask
uint32_t MaskedWordsDiffer(const uint32_t* a, const uint32_t* b, const uint32_t* mask, uint32_t count) {
    // Bits outside the mask may differ freely, and a count of 0 means equal.
    for (uint32_t k = 0; k < count; ++k)
        if (((a[k] ^ b[k]) & mask[k]) != 0)
            return 1;
    return 0;
}

uint32_t CompareVertexStateBlock(CONTEXT_3D* context, const void* state, const void* variantCopy) {
    (void)context;
    // A missing block counts as different, so it cannot match a variant. The comparison is
    // bytewise, padding included, so both blocks need every byte set in the same way.
    if (state == nullptr || variantCopy == nullptr)
        return 1;
    return std::memcmp(state, variantCopy, VS_STATE_BLOCK_BYTES) != 0 ? 1 : 0;
}

void MarkRegisterUsed(VS_COMPILE_STATE* state, uint32_t n) {
    // Numbers from 256 up are ignored. Constant 37, for example, sets bit 5 of word 1.
    if (n < 256)
        state->UsedConstants[n / 32] |= 1u << (n % 32);
}

void ResetRegisterMask(VS_COMPILE_STATE* state) {
    // The reset state is "all used", not empty: every bit is set, and MarkRegisterUsed changes
    // nothing until the mask is cleared elsewhere.
    for (uint32_t& w : state->UsedConstants)
        w = 0xFFFFFFFF;
}
