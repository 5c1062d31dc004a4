// Depth output of a pixel program: the engine takes a shader-computed depth only as a value exported at the
// end of the program and compares it inside the program. A computing write of oDepth is split into a
// computation into a temporary and a move; the temporary is carried from its phase to the last one through
// pass-through fetches; and the epilogue appends the comparison of the current D3DRS_ZFUNC.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kSaturate = 3;
constexpr uint32_t kDstTemp = 0x100; // a destination that names temporary n as kDstTemp | n
constexpr uint32_t kAllChannels = 0xF;
constexpr uint32_t kBBBB = 0x00;                          // every slot reads B
constexpr uint32_t kAABB = 0x0F;                          // B and G slots read A, R and A slots read B
constexpr uint32_t kBGBG = 0x44;                          // B, G, B, G
constexpr uint32_t kGRGR = 0x99;                          // G, R, G, R
constexpr uint32_t kInputDepth = 4;                       // input colour register 4: the stored depth
constexpr uint32_t kPassWord2 = 0x00440002;               // MOV, formats 2, ScaleControl 8
constexpr uint32_t kDepthSplitFlag = PS_IR_LAST_USE_SRC0; // flag bit 17: the temporary ends here
constexpr uint32_t kXXXX = 0xAA;                          // every slot reads R (x)

enum : uint32_t {
    kZNever = 1,
    kZLess = 2,
    kZEqual = 3,
    kZLessEqual = 4,
    kZGreater = 5,
    kZNotEqual = 6,
    kZGreaterEqual = 7,
    kZAlways = 8,
};

uint32_t DepthFmt(const CONTEXT_3D* c, uint32_t k) {
    return c->nativeRegisters[k < 4 ? k : 2] & 3;
}

// One operand of a built instruction: a select (temporary n as kDstTemp | n), a
// swizzle, a modifier and a format.
struct Operand {
    uint32_t Select;
    uint32_t Swizzle;
    uint32_t Modifier;
    uint32_t Format;
};

Operand Temp(uint32_t n, uint32_t swizzle, uint32_t format, uint32_t modifier = 0) {
    return {kDstTemp | n, swizzle, modifier, format};
}

NATIVE_PS_INSTR Build(uint32_t opcode, uint32_t dst, uint32_t dstFormat, uint32_t saturate, const Operand& s0,
                      const Operand& s1, const Operand& s2) {
    NATIVE_PS_INSTR in{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(in, PS_OPCODE, opcode);
    // Temporaries (kDstTemp | n; 16 and up take the high bit); other destinations are selects of their own.
    if ((dst & kDstTemp) != 0) {
        SetPsField(in, PS_DST_SEL, dst & 15);
        SetPsField(in, PS_DST_TEMP_HIGH, (dst >> 4) & 1);
    } else {
        SetPsField(in, PS_DST_SEL, dst);
    }
    SetPsField(in, PS_DST_FORMAT, dstFormat);
    SetPsField(in, PS_WRITE_MASK, kAllChannels);
    SetPsField(in, PS_SATURATE, saturate);
    const Operand* ops[3] = {&s0, &s1, &s2};
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t sel = ops[k]->Select;
        if ((sel & kDstTemp) != 0) {
            SetPsField(in, PS_SRC_TEMP_HIGH[k], (sel >> 4) & 1);
            sel = PS_SEL_TEMP | (sel & 15);
        }
        SetPsField(in, PS_SRC_SEL[k], sel);
        SetPsField(in, PS_SRC_SWIZZLE[k], ops[k]->Swizzle);
        SetPsField(in, PS_SRC_MOD[k], ops[k]->Modifier);
        SetPsField(in, PS_SRC_FORMAT[k], ops[k]->Format);
    }
    return in;
}

bool WritesTemp(const NATIVE_PS_INSTR& in, uint32_t d) {
    return GetPsField(in, PS_WRITE_MASK) != 0 && GetPsField(in, PS_DST_SEL) == (d & 15) &&
           GetPsField(in, PS_DST_TEMP_HIGH) == (d >> 4) && GetPsField(in, PS_PASS_THROUGH) == 0;
}

} // namespace

void AppendDepthTestEmulation(CONTEXT_3D* c, PS_VARIANT* v, NATIVE_PS_INSTR** cursor) {
    if (c == nullptr || v == nullptr || cursor == nullptr || *cursor == nullptr || v->EpilogueBuffer == nullptr)
        return;
    NATIVE_PS_INSTR* const end = v->EpilogueBuffer + PS_EPILOGUE_INSTRS;
    if (*cursor < v->EpilogueBuffer || *cursor > end)
        return;
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, c->currentPixelShader);
    auto* state = e != nullptr ? static_cast<PS_COMPILE_STATE*>(e->compileState) : nullptr;
    // 1: the depth temporary (the link records its native register).
    const uint32_t d = v->DepthRegister & 31;
    const uint32_t depthFormat = v->DepthFormat & 3;
    // 2: the value is exported by the comparison only: no earlier writer of d exports it.
    uint32_t lastPhase = PS_PHASES;
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        if (v->PhaseCount[p] != 0 && v->PhaseBuffer[p] != nullptr)
            lastPhase = p;
    for (uint32_t p = v->DepthPhase; lastPhase < PS_PHASES && p <= lastPhase; ++p) {
        if (v->PhaseBuffer[p] == nullptr)
            continue;
        // The stored count of the last phase is one short of its instructions.
        uint32_t n = v->PhaseCount[p] + (p == lastPhase && v->LastInstr != nullptr ? 1u : 0u);
        if (n > PS_PHASE_BUFFER_INSTRS)
            n = PS_PHASE_BUFFER_INSTRS;
        for (uint32_t i = n; i-- > 0;)
            if (WritesTemp(v->PhaseBuffer[p][i], d)) {
                SetPsField(v->PhaseBuffer[p][i], PS_EXPORT, 0);
                break;
            }
    }
    for (NATIVE_PS_INSTR* at = v->EpilogueBuffer; at < *cursor; ++at)
        if (WritesTemp(*at, d))
            SetPsField(*at, PS_EXPORT, 0);
    if (v->HasFinalInstr != 0 && WritesTemp(v->FinalInstr, d))
        SetPsField(v->FinalInstr, PS_EXPORT, 0);

    // 3: three scratch temporaries next to d.
    const uint32_t t1 = d < 4 ? d + 1 : d - 1, t2 = d < 4 ? d + 2 : d - 2, t3 = d < 4 ? d + 3 : d - 3;
    const uint32_t fmt0 = DepthFmt(c, 0), fmt2 = DepthFmt(c, 2), zFormat = DepthFmt(c, 3);
    uint32_t slot = PS_CONST_SLOT_NONE;
    if (state != nullptr)
        slot = AllocPsConstSlot(c, state, PS_DCONST_DEPTH, PS_ALLOC_FLOAT);
    if (slot >= PS_CONST_SLOTS)
        return; // no slot for the depth scale: the compile state's overflow flag fails the link
    const uint32_t c23 = PS_SEL_CONSTANT | slot;
    const Operand zero{PS_SEL_ZERO, PS_SWIZZLE_IDENTITY, 0, fmt0};
    const Operand minusOne{PS_SEL_ONE, PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE, fmt0};

    // 4: A scales the depth, B reads the stored depth.
    const NATIVE_PS_INSTR a =
        Build(NPS_MUL, kDstTemp | t1, fmt2, kSaturate, Temp(d, kBBBB, depthFormat), {c23, kAABB, 0, fmt0}, zero);
    const NATIVE_PS_INSTR b = Build(NPS_DP2ADD, kDstTemp | t2, zFormat, kSaturate,
                                    {PS_SEL_INPUT | kInputDepth, kBGBG, 0, fmt2}, {c23, kGRGR, 0, fmt0}, zero);
    // 5: the comparison into v.
    const uint32_t out = c->renderStates[D3DRS_ZWRITEENABLE] != 0 ? PS_DSTSEL_DEPTH : kDstTemp | t1;
    const Operand dB = Temp(d, kBBBB, depthFormat), dBneg = Temp(d, kBBBB, depthFormat, PS_MOD_NEGATE);
    const Operand t2B = Temp(t2, kBBBB, zFormat), t2Bneg = Temp(t2, kBBBB, zFormat, PS_MOD_NEGATE);
    const Operand t1Op = Temp(t1, PS_SWIZZLE_IDENTITY, fmt2), t3Op = Temp(t3, PS_SWIZZLE_IDENTITY, fmt2);
    const Operand t3Neg = Temp(t3, PS_SWIZZLE_IDENTITY, fmt2, PS_MOD_NEGATE);
    NATIVE_PS_INSTR list[6];
    uint32_t n = 0;
    bool exportLast = true;
    const uint32_t zfunc = c->renderStates[D3DRS_ZFUNC];
    if (zfunc != kZNever) {
        list[n++] = a;
        if (zfunc != kZAlways)
            list[n++] = b;
    }
    auto difference = [&](bool stored) {
        // t3 = d - stored, or stored - d
        list[n++] = stored ? Build(NPS_ADD, kDstTemp | t3, fmt2, 0, dBneg, zero, t2B)
                           : Build(NPS_ADD, kDstTemp | t3, fmt2, 0, dB, zero, t2Bneg);
    };
    auto square = [&] { list[n++] = Build(NPS_MUL, kDstTemp | t3, fmt2, 0, t3Op, t3Neg, zero); };
    auto select = [&](const Operand& s0, const Operand& s2) { list[n++] = Build(NPS_CMP, out, fmt2, 0, s0, t3Op, s2); };
    switch (zfunc) {
        case kZNever:
            list[n++] = Build(NPS_MOV, out, fmt2, 0, minusOne, zero, zero);
            break;
        case kZLess:
            difference(false), select(minusOne, t1Op);
            break;
        case kZEqual:
            difference(false), square(), select(t1Op, minusOne);
            break;
        case kZLessEqual:
            difference(true), select(t1Op, minusOne);
            break;
        case kZGreater:
            difference(true), select(minusOne, t1Op);
            break;
        case kZNotEqual:
            difference(false), square(), select(minusOne, t1Op);
            break;
        case kZGreaterEqual:
            difference(false), select(t1Op, minusOne);
            break;
        case kZAlways:
            list[n++] = Build(NPS_MOV, out, fmt2, 0, t1Op, zero, zero);
            exportLast = false;
            break;
        default:
            exportLast = false;
            break;
    }
    if (exportLast)
        SetPsField(list[n - 1], PS_EXPORT, 1);
    // 6: appended only when it fits the epilogue buffer.
    if (static_cast<uint32_t>(end - *cursor) < n)
        return;
    std::memcpy(*cursor, list, n * sizeof list[0]);
    *cursor += n;
}

uint32_t SplitDepthOutputWrite(CONTEXT_3D* c, PS_COMPILE_STATE* state, SHADER_IR_RECORD* record, SHADER_IR_RECORD** out,
                               SHADER_IR_RECORD* outEnd, uint32_t* count) {
    if (c == nullptr || state == nullptr || record == nullptr || out == nullptr || *out == nullptr || count == nullptr)
        return 0;
    if (record->DstKind != PS_KIND_DEPTH_OUT)
        return 0;
    const bool isMov = GetPsField(record->Instr, PS_OPCODE) == NPS_MOV;
    if (isMov && record->Src[0].Kind == PS_KIND_TEMP)
        return 0;
    if (outEnd - *out < 2)
        return 0;
    HAL_CONTEXT* hal = c->owner;
    const uint32_t b = AllocPixelTempRegister(hal, state, PS_USE_DEFINED);
    if (b >= PixelTempNone(state))
        return 0;
    // The computation into b's R channel.
    SHADER_IR_RECORD first = *record;
    first.DstKind = PS_KIND_TEMP;
    first.DstNumber = static_cast<uint16_t>(b);
    first.DstClass = 3;
    first.Flags &= ~PS_IR_WRITES_OUTPUT;
    SetPsField(first.Instr, PS_WRITE_MASK, PS_MASK_R);
    // The move of b.xxxx into the depth output; b's last use.
    SHADER_IR_RECORD move{};
    move.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(move.Instr, PS_OPCODE, NPS_MOV);
    SetPsField(move.Instr, PS_WRITE_MASK, kAllChannels);
    SetPsField(move.Instr, PS_SRC0_SWIZZLE, kXXXX);
    move.Flags = (record->Flags & PS_IR_PHASE_MASK) | PS_IR_SRC0 | PS_IR_DST | PS_IR_WRITES_OUTPUT | kDepthSplitFlag;
    move.DstKind = PS_KIND_DEPTH_OUT;
    move.DstNumber = record->DstNumber;
    move.DstClass = record->DstClass;
    move.Src[0] = {static_cast<uint16_t>(b), PS_KIND_TEMP};
    move.SrcClass[0] = 3;
    (*out)[0] = first;
    (*out)[1] = move;
    *out += 2;
    ++*count;
    return 1;
}

uint32_t CarryDepthAcrossPhases(HAL_CONTEXT* hal, PS_LINK_CURSORS* cursors, PS_COMPILE_STATE* state) {
    if (cursors == nullptr || state == nullptr || cursors->Variant == nullptr)
        return 0;
    (void)hal;
    PS_VARIANT* v = cursors->Variant;
    const uint32_t s = v->DepthPhase, D = v->DepthRegister & 31, f = v->DepthFormat & 3;
    uint32_t e = PS_PHASES;
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        if (cursors->Instructions[p] != 0)
            e = p;
    if (e >= PS_PHASES || s >= e)
        return 1;
    for (uint32_t i = s; i < e; ++i) {
        if (cursors->Cursor[i] >= cursors->End[i] || cursors->Cursor[i + 1] >= cursors->End[i + 1])
            return 0;
        const uint32_t slot = cursors->Fetches[i];
        // The k-th fetch of a phase is the k-th texture result of the next.
        const uint32_t result = slot;
        if (slot >= PS_CARRY_SLOTS)
            return 0;
        // 1: the pass-through fetch of D in phase i.
        NATIVE_PS_INSTR fetch{0, 0, kPassWord2, 0};
        SetPsField(fetch, PS_DST_SEL, PS_DSTSEL_FETCH | slot);
        SetPsField(fetch, PS_WRITE_MASK, kAllChannels);
        SetPsField(fetch, PS_PASS_THROUGH, 1);
        SetPsField(fetch, PS_DST_FORMAT, f);
        SetPsField(fetch, PS_SRC0_SEL, PS_SEL_TEMP | (D & 15));
        SetPsField(fetch, PS_SRC0_TEMP_HIGH, D >> 4);
        SetPsField(fetch, PS_SRC0_SWIZZLE, kBBBB);
        SetPsField(fetch, PS_SRC0_FORMAT, f);
        *cursors->Cursor[i]++ = fetch;
        // 2: the move of the texture result into D in phase i + 1.
        NATIVE_PS_INSTR move{0, 0, kPassWord2, 0};
        SetPsField(move, PS_DST_SEL, D & 15);
        SetPsField(move, PS_DST_TEMP_HIGH, D >> 4);
        SetPsField(move, PS_WRITE_MASK, kAllChannels);
        SetPsField(move, PS_DST_FORMAT, f);
        SetPsField(move, PS_EXPORT, 1);
        SetPsField(move, PS_SRC0_SEL, PS_SEL_TEXTURE | result);
        SetPsField(move, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
        SetPsField(move, PS_SRC0_FORMAT, f);
        *cursors->Cursor[i + 1]++ = move;
        // 3: the counts of both phases.
        ++cursors->Instructions[i];
        ++cursors->Instructions[i + 1];
        ++cursors->Fetches[i];
        ++cursors->ValueCarries[i + 1];
        ++state->LinkLayout.Count[i];
        ++state->LinkLayout.Count[i + 1];
        ++state->LinkLayout.Fetches[i];
        ++state->LinkLayout.Carries[i + 1];
    }
    v->DepthPhase = static_cast<uint8_t>(e);
    cursors->DepthPhaseMask |= static_cast<uint8_t>(1u << e);
    return 1;
}
