// Vertex translators of flow control: IF, ELSE and ENDIF with the IF table and stack, REP and LOOP with
// their loop records and ends, CALL, CALLNZ, RET and LABEL with the flow table, and the marks each leaves in
// the variant-key mask. The records are resolved when a variant is built; here they are only written.
//
// Room in the tables is checked before anything is written: an instruction that would need a 33rd flow
// entry, a 17th IF entry or IF level, or an IF that is not open, is refused like any instruction the engine
// cannot run.
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/shader/vs_emit.h"

namespace {

constexpr uint8_t kInLoop = 8;    // flow flags: inside a REP or LOOP
constexpr uint8_t kAfterRet = 1;  // flow flags: a RET was seen
constexpr uint8_t kCallEarly = 2; // flow flags: a CALL came before the position's w was written

uint8_t Sense(const SHADER_SRC_DECODED& s) {
    return s.Modifier == vs_emit::kModNot ? 0 : 1;
}

// A boolean register read as a condition: plain or NOT.
bool IsCondition(const SHADER_INSN_DECODED* insn, uint32_t index) {
    const SHADER_SRC_DECODED& s = insn->Src[index];
    return (insn->Present & (SHADER_HAS_SRC0 << index)) != 0 && s.Type == D3DSPR_CONSTBOOL && s.Relative == 0 &&
           (s.Modifier == vs_emit::kModNone || s.Modifier == vs_emit::kModNot) && s.Register < VS_BOOL_CONSTANTS;
}

uint32_t FreeFlowEntries(const VS_COMPILE_STATE* state) {
    uint32_t n = 0;
    for (const VS_FLOW_ENTRY& e : state->Flow)
        n += e.InUse == 0 ? 1 : 0;
    return n;
}

bool LabelKnown(const VS_COMPILE_STATE* state, uint32_t label) {
    for (const VS_FLOW_ENTRY& e : state->Flow)
        if (e.InUse != 0 && e.Kind == VS_FLOW_LABEL && e.Key == label)
            return true;
    return false;
}

uint32_t EntryBit(uint32_t index) {
    return 1u << (index % 32);
}

// Writes a flow record (opcode 24) at the cursor, keeping the marks the record already carries, and moves on.
NATIVE_VS_INSTR* FlowRecord(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t word0, uint32_t marks) {
    NATIVE_VS_INSTR* r = *cursor;
    r->Word[0] = word0;
    r->Word[1] = 0;
    r->Word[2] |= marks;
    r->Word[3] = 0;
    AdvanceNativeCursor(insn, cursor, NVS_FLOW);
    return r;
}

// Turns the record under the cursor into a no-op flow record that keeps its marks, and moves on.
NATIVE_VS_INSTR* NoOpRecord(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return FlowRecord(insn, cursor, 0, 0);
}

uint32_t LoopStart(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t intRegister, uint32_t start,
                   uint32_t count, uint32_t step) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    ++state->FlowCount;
    // The key holds the low bytes of the integer register's four values in bytes 16 + 4n to 19 + 4n.
    state->VariantKeyMask[4 + intRegister] = 0xFFFFFFFFu;
    NATIVE_VS_INSTR* r = *cursor;
    r->Word[0] = (start & 0xFF) | (count & 0xFF) << 8 | (step & 0xFF) << 16;
    r->Word[1] = (intRegister & 0x3FFFFFF) << 1;
    r->Word[3] = 0;
    AdvanceNativeCursor(insn, cursor, NVS_LOOP);
    state->Work->FlowFlags |= kInLoop;
    return 1;
}

// Marks the end of the loop of flow entry `entry` at the cursor, then the loop's start record.
void MarkLoopEnd(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t entry,
                 NATIVE_VS_INSTR* loopRecord) {
    NATIVE_VS_INSTR* here = *cursor;
    NATIVE_VS_INSTR* prev = here != context->nativeScratch ? here - 1 : nullptr;
    const bool endsIf = (here->Word[2] & NVS_FLOW_END_IF) != 0;
    if (prev != nullptr && (prev->Word[1] >> 27) == NVS_FLOW && !endsIf) {
        // After a flow record: the loop ends on a no-op record that carries the loop's bit. When the record
        // is not already a branch target (after a RET), it is marked as one so the end can be found.
        SetFlowSecondIndex(prev, entry);
        here->Word[4] |= EntryBit(entry);
        NoOpRecord(insn, cursor)->Word[2] |= NVS_FLOW_TARGET;
    } else if (endsIf) {
        // The IF ends keep their record; the loop ends on a no-op record of its own after it.
        NoOpRecord(insn, cursor);
        NATIVE_VS_INSTR* end = NoOpRecord(insn, cursor);
        end->Word[2] |= NVS_FLOW_TARGET;
        end->Word[4] |= EntryBit(entry);
    } else if (prev != nullptr) {
        prev->Word[2] |= NVS_FLOW_TARGET;
        prev->Word[4] |= EntryBit(entry);
    }
    loopRecord->Word[2] |= NVS_FLOW_SOURCE;
    VS_TRANSLATE_WORK* work = vs_emit::StateOf(insn)->Work;
    work->FlowFlags &= static_cast<uint8_t>(~kInLoop);
    work->OpenRep = nullptr;
    work->OpenLoop = nullptr;
}

uint32_t Call(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, bool conditional) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    const SHADER_SRC_DECODED& label = insn->Src[0];
    if ((insn->Present & SHADER_HAS_SRC0) == 0 || label.Type != D3DSPR_LABEL || label.Register > 0xFFFF)
        return 0;
    if (conditional && !IsCondition(insn, 1))
        return 0;
    // A new label takes its entry and the return point another one.
    const uint32_t needed = LabelKnown(state, label.Register) ? 1 : 2;
    if (FreeFlowEntries(state) < needed)
        return 0;
    ++state->FlowCount;
    if (conditional && state->FlowCount > VS_MAX_FLOW_CONTROL)
        return 0;
    const uint32_t entry = FindOrAddFlowEntry(state, VS_FLOW_LABEL, static_cast<uint16_t>(label.Register));
    VS_FLOW_ENTRY& e = state->Flow[entry];
    // Every call of a label shares its entry: the last call decides the condition.
    if (conditional) {
        const SHADER_SRC_DECODED& b = insn->Src[1];
        e.ConditionRegister = static_cast<uint16_t>(b.Register);
        e.ConditionSense = Sense(b);
        state->VariantKeyMask[0] |= 1u << (16 + b.Register);
    } else {
        e.ConditionRegister = VS_FLOW_UNCONDITIONAL;
        e.ConditionSense = 1;
    }
    NATIVE_VS_INSTR* call =
        FlowRecord(insn, cursor, NVS_FLOW_ACTIVE | NVS_FLOW_CALL_BIT | entry << 16, NVS_FLOW_SOURCE);
    const uint32_t ret = FindOrAddFlowEntry(state, VS_FLOW_RETURN, 0);
    SetFlowSecondIndex(call, ret);
    (*cursor)->Word[2] |= NVS_FLOW_TARGET;
    (*cursor)->Word[4] |= EntryBit(ret);
    if ((state->WrittenOutputs & VSW_POSITION_W) == 0)
        state->Work->FlowFlags |= kCallEarly;
    return 1;
}

} // namespace

uint32_t TranslateVsIf(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    if (++state->FlowCount > VS_MAX_FLOW_CONTROL)
        return 0;
    if (!IsCondition(insn, 0) || state->IfStack.Depth >= VS_IF_TABLE_ENTRIES)
        return 0;
    const SHADER_SRC_DECODED& b = insn->Src[0];
    const uint32_t index = AddIfTableEntry(state, static_cast<uint16_t>(b.Register), Sense(b));
    if (index == VS_FLOW_NONE)
        return 0;
    state->VariantKeyMask[0] |= 1u << (16 + b.Register);
    VS_IF_STACK& stack = state->IfStack;
    stack.Index[stack.Depth] = static_cast<uint8_t>(index);
    stack.ElseSeen = static_cast<uint16_t>(stack.ElseSeen & ~(1u << stack.Depth));
    ++stack.Depth;
    FlowRecord(insn, cursor, NVS_FLOW_ACTIVE | index << 16, NVS_FLOW_SOURCE | NVS_FLOW_IF);
    return 1;
}

uint32_t TranslateVsElse(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    if (++state->FlowCount > VS_MAX_FLOW_CONTROL)
        return 0;
    VS_IF_STACK& stack = state->IfStack;
    // An ELSE needs an open IF that has had none yet.
    if (stack.Depth == 0 || (stack.ElseSeen & (1u << (stack.Depth - 1))) != 0)
        return 0;
    stack.ElseSeen = static_cast<uint16_t>(stack.ElseSeen | 1u << (stack.Depth - 1));
    const uint32_t index = stack.Index[stack.Depth - 1];
    FlowRecord(insn, cursor, NVS_FLOW_ACTIVE | index << 16, NVS_FLOW_SOURCE | NVS_FLOW_ELSE);
    return 1;
}

uint32_t TranslateVsEndIf(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_IF_STACK& stack = vs_emit::StateOf(insn)->IfStack;
    if (stack.Depth == 0)
        return 0;
    --stack.Depth;
    const uint32_t index = stack.Index[stack.Depth];
    (*cursor)->Word[2] |= NVS_FLOW_TARGET | NVS_FLOW_END_IF;
    (*cursor)->Word[4] |= EntryBit(index);
    return 1;
}

uint32_t TranslateVsRep(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    const SHADER_SRC_DECODED& s = insn->Src[0];
    if ((state->Work->FlowFlags & kInLoop) != 0 || (insn->Present & SHADER_HAS_SRC0) == 0 ||
        s.Type != D3DSPR_CONSTINT || s.Register >= VS_INT_CONSTANTS)
        return 0;
    const VS_DEFI_ENTRY& def = state->DefI[s.Register];
    NATIVE_VS_INSTR* record = *cursor;
    LoopStart(insn, cursor, s.Register, 0, static_cast<uint32_t>(def.Value[0]), 1);
    state->Work->OpenRep = record;
    return 1;
}

uint32_t TranslateVsLoop(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    const SHADER_SRC_DECODED& s = insn->Src[1];
    if ((state->Work->FlowFlags & kInLoop) != 0 || (insn->Present & (SHADER_HAS_SRC0 << 1)) == 0 ||
        s.Type != D3DSPR_CONSTINT || s.Register >= VS_INT_CONSTANTS)
        return 0;
    const uint32_t entry = FindOrAddFlowEntry(state, VS_FLOW_LOOP, 0);
    if (entry == VS_FLOW_NONE)
        return 0;
    const VS_DEFI_ENTRY& def = state->DefI[s.Register];
    NATIVE_VS_INSTR* record = *cursor;
    // The application's values: the count less one is taken in unsigned arithmetic, as only its low byte counts.
    LoopStart(insn, cursor, s.Register, static_cast<uint32_t>(def.Value[1]), static_cast<uint32_t>(def.Value[0]) - 1u,
              static_cast<uint32_t>(def.Value[2]));
    SetLoopEntryIndex(record, entry);
    state->Work->OpenLoop = record;
    return 1;
}

uint32_t TranslateVsEndRep(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    NATIVE_VS_INSTR* rep = state->Work->OpenRep;
    if ((state->Work->FlowFlags & kInLoop) == 0 || rep == nullptr)
        return 0;
    const uint32_t entry = FindOrAddFlowEntry(state, VS_FLOW_LOOP, 0);
    if (entry == VS_FLOW_NONE)
        return 0;
    SetLoopEntryIndex(rep, entry);
    MarkLoopEnd(context, insn, cursor, entry, rep);
    return 1;
}

uint32_t TranslateVsEndLoop(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    NATIVE_VS_INSTR* loop = state->Work->OpenLoop;
    if ((state->Work->FlowFlags & kInLoop) == 0 || loop == nullptr)
        return 0;
    const uint32_t entry = FindInnermostOpenLoop(state);
    if (entry == VS_FLOW_NONE)
        return 0;
    MarkLoopEnd(context, insn, cursor, entry, loop);
    return 1;
}

uint32_t TranslateVsCall(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Call(insn, cursor, false);
}

uint32_t TranslateVsCallNz(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Call(insn, cursor, true);
}

uint32_t TranslateVsRet(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_TRANSLATE_WORK* work = vs_emit::StateOf(insn)->Work;
    if ((work->FlowFlags & kAfterRet) != 0) {
        FlowRecord(insn, cursor, NVS_FLOW_ACTIVE | NVS_FLOW_CALL_BIT, 0);
        return 1;
    }
    // The first RET ends the main program on its last record. Marks that wait on the record under the cursor
    // (an IF's end, a call's return point) belong to the main program, but that record would be the first of a
    // subroutine: a no-op flow record carries them and ends the main program instead.
    NATIVE_VS_INSTR* here = *cursor;
    if ((here->Word[2] & NVS_FLOW_BITS) != 0 || here->Word[4] != 0) {
        FlowRecord(insn, cursor, 0, NVS_FLOW_MAIN_END);
    } else {
        // a main program without records has no end to mark
        if (here == context->nativeScratch)
            return 0;
        here[-1].Word[2] |= NVS_FLOW_MAIN_END;
    }
    work->FlowFlags |= kAfterRet;
    return 1;
}

uint32_t TranslateVsLabel(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    VS_COMPILE_STATE* state = vs_emit::StateOf(insn);
    const SHADER_SRC_DECODED& label = insn->Src[0];
    if ((insn->Present & SHADER_HAS_SRC0) == 0 || label.Type != D3DSPR_LABEL)
        return 0;
    for (uint32_t k = 0; k < VS_FLOW_TABLE_ENTRIES; ++k) {
        const VS_FLOW_ENTRY& e = state->Flow[k];
        if (e.InUse != 0 && e.Kind == VS_FLOW_LABEL && e.Key == label.Register) {
            (*cursor)->Word[2] |= NVS_FLOW_TARGET;
            (*cursor)->Word[4] |= EntryBit(k);
            return 1;
        }
    }
    return 0;
}
