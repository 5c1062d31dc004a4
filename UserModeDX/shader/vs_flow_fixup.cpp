// Flow fix-up of a built variant: every IF, loop start, call and branch of the final code is specialised on
// the current boolean and integer constants and pointed at its final target.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kFieldMask = 0x1FF; // 9-bit instruction index fields
constexpr uint32_t kTargetShift = 16;  // first word bits 16-24: the branch target
constexpr uint32_t kLowHalf = 0xFFFF;
constexpr uint32_t kOpcodeShift = 27; // second word bits 27-31
constexpr uint32_t kOpcodeMask = 0x1Fu << kOpcodeShift;
constexpr uint32_t kIntRegisterMask = 0x3FFFFFF; // loop start: second word bits 1-26
constexpr uint16_t kNone = 0xFFFF;

// One stream of final two-word instructions.
struct STREAM {
    uint32_t* Words;
    uint32_t Count;  // instructions that may be touched
    uint32_t Offset; // added to every target: P for the main stream, 0 for the prologue
};

uint32_t* At(const STREAM& s, uint32_t index) {
    return index < s.Count ? s.Words + 2 * index : nullptr;
}

void SetTarget(uint32_t* w, uint32_t target) {
    w[0] = (w[0] & ~(kFieldMask << kTargetShift)) | ((target & kFieldMask) << kTargetShift);
}

// Flow entry e's final index in the stream, or false when it was never recorded.
bool Target(const VS_COMPILE_STATE* state, const STREAM& s, bool prologue, uint32_t e, uint32_t* out) {
    if (e >= VS_FLOW_TABLE_ENTRIES)
        return false;
    const uint16_t t = prologue ? state->PrologueTarget[e] : state->Flow[e].Target;
    if (t == (prologue ? kNone : VS_FLOW_UNRESOLVED))
        return false;
    *out = (t + s.Offset) & kFieldMask;
    return true;
}

// A boolean test holds when the constant (non-zero = 1) equals the test's own sense.
bool TestHolds(const CONTEXT_3D* c, uint32_t boolRegister, uint32_t sense) {
    const uint32_t value = boolRegister < VS_BOOL_CONSTANTS && c->vsBoolConstants[boolRegister] != 0 ? 1 : 0;
    return value == (sense != 0 ? 1u : 0u);
}

// The IF record never branches when its test holds, else always; its targets follow its ELSE or its end.
bool FixIf(const CONTEXT_3D* c, const VS_IF_ENTRY& entry, const uint16_t position[4], const STREAM& s) {
    uint32_t* ifRecord = At(s, position[0]);
    if (ifRecord == nullptr)
        return false;
    ifRecord[0] = (ifRecord[0] & ~kLowHalf) | (TestHolds(c, entry.BoolRegister, entry.ConditionSense) ? 0 : 0xFF);
    if (position[1] != 0 && position[1] != kNone) {
        uint32_t* elseRecord = At(s, position[1]);
        if (elseRecord == nullptr)
            return false;
        SetTarget(ifRecord, s.Offset + position[2]);
        SetTarget(elseRecord, s.Offset + position[3]);
    } else {
        SetTarget(ifRecord, s.Offset + position[3]);
    }
    return true;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A listed record: loop start, call or branch.
bool FixListed(const CONTEXT_3D* c, const VS_COMPILE_STATE* state, const STREAM& s, bool prologue, uint32_t* w) {
    const uint32_t opcode = (w[1] & kOpcodeMask) >> kOpcodeShift;
    if (opcode == NVS_LOOP) {
        NATIVE_VS_INSTR r{};
        r.Word[0] = w[0];
        r.Word[1] = w[1];
        const uint32_t e = GetLoopEntryIndex(&r);
        const uint32_t n = (w[1] >> 1) & kIntRegisterMask;
        uint32_t end = 0;
        if (n >= VS_INT_CONSTANTS || !Target(state, s, prologue, e, &end))
            return false;
        // The application's values, each confined to its byte within the loop ranges.
        const int32_t* value = c->vsIntConstants[n];
        const auto count = static_cast<uint32_t>(Clamp(value[0], 0, 255));
        if (count != 0) {
            const auto start = static_cast<uint32_t>(Clamp(value[1], 0, 255));
            const auto step = static_cast<uint32_t>(static_cast<uint8_t>(Clamp(value[2], -128, 127)));
            r.Word[0] = start | (count - 1) << 8 | step << 16;
            SetLoopEntryIndex(&r, end);
            w[0] = r.Word[0];
            w[1] = r.Word[1];
        } else {
            // No iteration: a jump past the loop's end.
            w[1] = (w[1] & ~kOpcodeMask) | NVS_FLOW << kOpcodeShift;
            w[0] = (w[0] & ~(NVS_FLOW_CALL_BIT | kLowHalf)) | NVS_FLOW_ACTIVE;
            SetTarget(w, end + 1);
        }
        return true;
    }
    const uint32_t e = (w[0] >> kTargetShift) & kFieldMask;
    if ((w[0] & NVS_FLOW_CALL_BIT) != 0) {
        if (e >= VS_FLOW_TABLE_ENTRIES)
            return false;
        const VS_FLOW_ENTRY& entry = state->Flow[e];
        if (entry.ConditionRegister != VS_FLOW_UNCONDITIONAL &&
            !TestHolds(c, entry.ConditionRegister, entry.ConditionSense)) {
            w[0] &= ~kLowHalf; // the call never happens
            return true;
        }
        NATIVE_VS_INSTR r{};
        r.Word[0] = w[0];
        r.Word[1] = w[1];
        uint32_t callee = 0, back = 0;
        if (!Target(state, s, prologue, e, &callee) || !Target(state, s, prologue, GetFlowSecondIndex(&r), &back))
            return false;
        SetFlowSecondIndex(&r, back);
        w[0] = r.Word[0];
        w[1] = r.Word[1];
        SetTarget(w, callee);
        return true;
    }
    uint32_t target = 0;
    if (!Target(state, s, prologue, e, &target))
        return false;
    SetTarget(w, target);
    return true;
}

} // namespace

uint32_t FixVertexProgramFlow(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, VS_PROGRAM* program) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || state == nullptr || program == nullptr || program->RegisterMap == nullptr ||
        program->RegisterMapHigh == nullptr)
        return VS_BUILD_TOO_LONG;
    const STREAM mainStream{reinterpret_cast<uint32_t*>(program->RegisterMapHigh),
                            state->MainLength < VS_VARIANT_CODE_INSTRUCTIONS ? state->MainLength
                                                                             : VS_VARIANT_CODE_INSTRUCTIONS,
                            state->PrologueLength};
    const STREAM prologue{
        reinterpret_cast<uint32_t*>(program->RegisterMap),
        state->PrologueLength < VS_VARIANT_CODE_INSTRUCTIONS ? state->PrologueLength : VS_VARIANT_CODE_INSTRUCTIONS, 0};
    bool ok = true;
    // 1. IF records of both streams.
    for (uint32_t i = 0; i < VS_IF_TABLE_ENTRIES && ok; ++i) {
        const VS_IF_ENTRY& entry = state->IfTable[i];
        if (entry.InUse == 0)
            continue;
        ok = FixIf(c, entry, entry.Position, mainStream);
        // Prologue copies made after the prologue's length was fixed are not part of the code.
        if (ok && state->IfPrologue[i][0] < prologue.Count)
            ok = FixIf(c, entry, state->IfPrologue[i], prologue);
    }
    // 2. The listed records, in the order they were generated.
    const uint32_t listed = state->FlowListCount < VS_FLOW_LIST_ENTRIES ? state->FlowListCount : VS_FLOW_LIST_ENTRIES;
    for (uint32_t k = 0; k < listed && ok; ++k) {
        const bool inPrologue = state->FlowListPrologue[k] != 0;
        const STREAM& s = inPrologue ? prologue : mainStream;
        if (inPrologue && state->FlowList[k] >= prologue.Count)
            continue;
        uint32_t* w = At(s, state->FlowList[k]);
        ok = w != nullptr && FixListed(c, state, s, inPrologue, w);
    }
    if (ok)
        return 0;
    // A branch without a recorded target is never emitted: the program goes to the CPU path.
    c->vsProgramRefused = 1;
    return VS_BUILD_TOO_LONG;
}
