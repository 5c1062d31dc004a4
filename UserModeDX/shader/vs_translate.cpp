// Vertex translators of the instructions that give one native record, the vs_1_1 address-register load,
// and the declarations and definitions, which give none.
#include <cstring>
#include <utility>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/state_services.h"

namespace {

using Encoder = uint32_t (*)(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);

// Turns decoded vertex-shader instructions into native records, or into entries of the compile
// state for declarations and definitions. An emitting translator adjusts the decoded instruction
// if needed, often in a local copy, has an encoder fill the record at the cursor, then advances
// the cursor with the native opcode. The translators return 1 on success and 0 on failure. They
// share the compile state reached through the instruction: definitions stored there are read back
// by a later mov, and dot products note the colour outputs they write.
VS_COMPILE_STATE* StateOf(SHADER_INSN_DECODED* insn) {
    return static_cast<VS_COMPILE_STATE*>(insn->CompileState);
}

// Common last step of the emitting translators. The cursor is advanced only after the encoder
// succeeds, so a failed encode does not get as far as the opcode. Flags meant for this record must
// be set through the cursor before the call, since afterwards the cursor has moved on.
uint32_t Simple(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, Encoder encode,
                uint32_t nativeOpcode) {
    if (encode(context, insn, cursor) == 0)
        return 0;
    AdvanceNativeCursor(insn, cursor, nativeOpcode);
    return 1;
}

// Hands the two sources to the encoder in reverse order: for operands a, b it sees b, a. The work
// is done on a copy, so the caller's instruction keeps its order.
uint32_t Exchanged(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t nativeOpcode) {
    SHADER_INSN_DECODED local = *insn;
    std::swap(local.Src[0], local.Src[1]);
    const uint32_t present0 = local.Present & SHADER_HAS_SRC0;
    const uint32_t present1 = local.Present & (SHADER_HAS_SRC0 << 1);
    // The presence bits must travel with the swapped operands. If only source 0 was present, its
    // bit moves up one place and the encoder finds only source 1 present.
    local.Present = (local.Present & ~(SHADER_HAS_SRC0 | SHADER_HAS_SRC0 << 1)) | present0 << 1 | present1 >> 1;
    return Simple(context, &local, cursor, EncodeTwoSource, nativeOpcode);
}

// Gives 0 when there is no owner or no limits table. The definition translators compare register
// >= limit, so in that case they reject every register.
uint32_t CapsWord(CONTEXT_3D* context, uint32_t index) {
    const HAL_CONTEXT* hal = context->owner;
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[index] : 0;
}

// Builds a source operand that does not come from the token stream. A replicate value of 2 selects
// z in all four places, while anything above 3, such as kIdentity, gives the selectors 0, 1, 2, 3.
// Fields not set here are zero, so the operand has no relative addressing.
SHADER_SRC_DECODED PlainSource(uint32_t type, uint32_t reg, uint32_t replicate, uint32_t modifier) {
    SHADER_SRC_DECODED s{};
    s.Type = type;
    s.Register = reg;
    for (uint32_t c = 0; c < 4; ++c)
        s.Select[c] = replicate > 3 ? c : replicate;
    s.Modifier = modifier;
    return s;
}

constexpr uint32_t kIdentity = 4; // PlainSource: keep each component in place
// The modifier is shifted down from its token position because PlainSource stores it in a decoded
// field.
constexpr uint32_t kNeg = D3DSPSM_NEG >> D3DSP_SRCMOD_SHIFT;

// Redirects an instruction to the x component of the scratch register. The whole destination is
// reset first, so nothing set for the address register carries over to the intermediate result.
// The presence bits are left alone, so the instruction must already have a destination.
void ToScratchX(SHADER_INSN_DECODED* local) {
    local->Dst = SHADER_DST_DECODED{};
    local->Dst.Type = D3DSPR_TEMP;
    local->Dst.Register = VS_SCRATCH_TEMP;
    local->Dst.WriteMask = 1;
}

// vs_1_1 moves a float into a0 with rounding to nearest: scratch.x = source - 0.499 (driver constant c4.z),
// then the address-register load truncates scratch.x.
uint32_t TranslateAddressMove(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    const HAL_CONTEXT* hal = context->owner;
    // With this patch bit set, the address register is loaded straight from the source in one
    // record, without the bias step.
    if (hal != nullptr && (hal->GamePatch[0] & 0x20000) != 0)
        return Simple(context, insn, cursor, EncodeOneSource, NVS_ARL);
    const SHADER_SRC_DECODED bias = PlainSource(D3DSPR_CONST, 4, 2, kNeg);
    // A constant source is first moved to the scratch register, so the add reads scratch and the
    // driver constant instead of two constants. This path emits three records (mov, add, load);
    // any other source needs two.
    if (insn->Src[0].Type == D3DSPR_CONST) {
        SHADER_INSN_DECODED move = *insn;
        ToScratchX(&move);
        (*cursor)->Word[3] |= NVS_FIX_DST;
        if (Simple(context, &move, cursor, EncodeOneSource, NVS_MOV) == 0)
            return 0;
        SHADER_INSN_DECODED add = *insn;
        ToScratchX(&add);
        add.Src[0] = PlainSource(D3DSPR_TEMP, VS_SCRATCH_TEMP, kIdentity, 0);
        add.Src[1] = bias;
        // The original mov has one source, so the presence bit of the second must be added or the
        // bias would not be marked as an operand.
        add.Present |= SHADER_HAS_SRC0 | SHADER_HAS_SRC0 << 1;
        (*cursor)->Word[3] |= NVS_DRIVER_CONST_SRC1 | NVS_FIX_SRC0 | NVS_FIX_DST;
        if (Simple(context, &add, cursor, EncodeTwoSource, NVS_ADD) == 0)
            return 0;
    } else {
        SHADER_INSN_DECODED add = *insn;
        ToScratchX(&add);
        add.Src[1] = bias;
        add.Present |= SHADER_HAS_SRC0 << 1;
        (*cursor)->Word[3] = ((*cursor)->Word[3] & ~NVS_MAPPED_SRC0) | NVS_DRIVER_CONST_SRC1 | NVS_FIX_DST;
        if (Simple(context, &add, cursor, EncodeTwoSource, NVS_ADD) == 0)
            return 0;
    }
    // The load starts again from the original instruction, which brings back the address register
    // as destination. Selector 0 reads scratch.x in all four places, the only component the steps
    // above wrote.
    SHADER_INSN_DECODED load = *insn;
    load.Src[0] = PlainSource(D3DSPR_TEMP, VS_SCRATCH_TEMP, 0, 0);
    (*cursor)->Word[3] |= NVS_FIX_SRC0;
    return Simple(context, &load, cursor, EncodeOneSource, NVS_ARL);
}

} // namespace

// Any missing link in the pointer chain gives 0, so a caller testing a feature bit takes the path
// for hardware without it.
uint32_t QueryAdapterFeatureWord(HAL_CONTEXT* context) {
    if (context == nullptr || context->HwAdapter == nullptr || context->HwAdapter->FeatureWord == nullptr)
        return 0;
    return *context->HwAdapter->FeatureWord;
}

// Reports success without touching the cursor, so the instruction takes no native record.
uint32_t TranslateVsNop(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**) {
    return 1;
}

uint32_t TranslateVsMov(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    // The destination type is consulted only when a destination is present. A mov into the address
    // register needs the longer sequence; the rest become a single MOV.
    if ((insn->Present & SHADER_HAS_DST) != 0 && insn->Dst.Type == D3DSPR_ADDR)
        return TranslateAddressMove(context, insn, cursor);
    HAL_CONTEXT* hal = context->owner;
    const SHADER_SRC_DECODED& src = insn->Src[0];
    // For this application and feature bit, a mov from a directly addressed constant to a
    // texture-coordinate output other than 2 can be cut to x and y. The register < 256 test also
    // bounds the table lookups below.
    if (hal != nullptr && hal->ApplicationId == 298 && (QueryAdapterFeatureWord(hal) & 0x4000) != 0 &&
        insn->Dst.Type == D3DSPR_TEXCRDOUT && insn->Dst.Register != 2 && src.Type == D3DSPR_CONST &&
        src.Relative == 0 && src.Register < 256) {
        const VS_COMPILE_STATE* state = StateOf(insn);
        const uint32_t reg = src.Register;
        const float* def = state->Work->DefValues[reg];
        // The bitmap is tested before the values, since they mean something only after a def has
        // stored them. Register 37 is bit 5 of word 1. The def must already have been translated
        // when this mov is reached.
        if ((state->DefBitmap[reg / 32] & (1u << (reg % 32))) != 0 && def[2] == 0.0f && def[3] == 1.0f) {
            SHADER_INSN_DECODED local = *insn;
            local.Dst.WriteMask = 0x3;
            return Simple(context, &local, cursor, EncodeOneSource, NVS_MOV);
        }
    }
    return Simple(context, insn, cursor, EncodeOneSource, NVS_MOV);
}

uint32_t TranslateVsAdd(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Simple(context, insn, cursor, EncodeTwoSource, NVS_ADD);
}

// The flag is set after Simple has advanced the cursor, so it marks the record that follows the
// MUL, not the MUL itself. Setting it before the call would mark the wrong record.
uint32_t TranslateVsMul(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (Simple(context, insn, cursor, EncodeTwoSource, NVS_MUL) == 0)
        return 0;
    (*cursor)->Word[3] |= NVS_AFTER_MUL;
    return 1;
}

namespace {

// RCP, RSQ, EXP and LOG read one component of their source: its w as swizzled, which is the replicated
// component under a replicate swizzle and w itself when a vs_1_x source has none. The record reads that
// component through all four selectors.
uint32_t Scalar(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t nativeOpcode) {
    SHADER_INSN_DECODED local = *insn;
    // With a .y swizzle all four selectors become 1. The mask keeps each selector in the range 0
    // to 3.
    for (uint32_t c = 0; c < 4; ++c)
        local.Src[0].Select[c] = insn->Src[0].Select[3] & 3;
    return Simple(context, &local, cursor, EncodeOneSource, nativeOpcode);
}

} // namespace

uint32_t TranslateVsRcp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Scalar(context, insn, cursor, NVS_RCP);
}

uint32_t TranslateVsRsq(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Scalar(context, insn, cursor, NVS_RSQ);
}

namespace {

uint32_t Dot(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t nativeOpcode) {
    if (Simple(context, insn, cursor, EncodeTwoSource, nativeOpcode) == 0)
        return 0;
    // Colour outputs 0 and 1 written by a dot product are noted in two masks of the compile state.
    // The bits are OR-ed in, so they add up over the shader, and only after the record was
    // encoded.
    if (insn->Dst.Type == D3DSPR_ATTROUT && insn->Dst.Register < 2) {
        VS_COMPILE_STATE* state = StateOf(insn);
        state->WrittenOutputs |= insn->Dst.Register == 0 ? VSW_DOT_COLOR0 : VSW_DOT_COLOR1;
        state->EarlyOutputs |= insn->Dst.Register == 0 ? 0x8000u : 0x10000u;
    }
    return 1;
}

} // namespace

uint32_t TranslateVsDp3(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Dot(context, insn, cursor, NVS_DP3);
}

uint32_t TranslateVsDp4(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Dot(context, insn, cursor, NVS_DP4);
}

uint32_t TranslateVsMin(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Exchanged(context, insn, cursor, NVS_MIN);
}

uint32_t TranslateVsMax(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Exchanged(context, insn, cursor, NVS_MAX);
}

// Unlike min and max, a comparison depends on operand order, so the exchange decides what the
// record compares. Dropping it would change the result.
uint32_t TranslateVsSlt(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Exchanged(context, insn, cursor, NVS_SLT);
}

uint32_t TranslateVsSge(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Exchanged(context, insn, cursor, NVS_SGE);
}

uint32_t TranslateVsExp(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Scalar(context, insn, cursor, NVS_EXP);
}

uint32_t TranslateVsLog(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Scalar(context, insn, cursor, NVS_LOG);
}

uint32_t TranslateVsLit(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Simple(context, insn, cursor, EncodeOneSource, NVS_LIT);
}

uint32_t TranslateVsDst(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Simple(context, insn, cursor, EncodeTwoSource, NVS_DST);
}

// A mask of xy (0x3) gives one record; xyz (0x7) has bit 0x4 set and goes to the expansion.
uint32_t TranslateVsFrc(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    // The engine's fraction writes only x and y; z and w go through the expansion in every version (vs_1_1
    // allows only x and y, but nothing here relies on the runtime having checked that).
    if ((insn->Dst.WriteMask & 0xC) != 0)
        return TranslateVsFrcExpand(context, insn, cursor);
    return Simple(context, insn, cursor, EncodeOneSource, NVS_FRC);
}

// Loads the address register directly from the source, without the bias that TranslateAddressMove
// adds for a mov.
uint32_t TranslateVsMova(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Simple(context, insn, cursor, EncodeOneSource, NVS_ARL);
}

uint32_t TranslateVsThreeSource(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    return Simple(context, insn, cursor, EncodeThreeSource, NVS_THREE_SOURCE);
}

uint32_t TranslateVsDcl(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR**) {
    VS_COMPILE_STATE* state = StateOf(insn);
    // The table has a fixed size, so one declaration too many fails the translation instead of
    // writing past its end.
    if (state->DeclCount >= VS_MAX_DCL)
        return 0;
    const uint32_t token = insn->Src[0].Payload[0];
    const uint32_t usage = (token & D3DSP_DCL_USAGE_MASK) >> D3DSP_DCL_USAGE_SHIFT;
    const uint32_t index = (token & D3DSP_DCL_USAGEINDEX_MASK) >> D3DSP_DCL_USAGEINDEX_SHIFT;
    const uint32_t reg = insn->Dst.Register;
    VS_DECL_ENTRY& e = state->Decl[state->DeclCount++];
    e.Usage = static_cast<uint8_t>(usage);
    e.UsageIndex = static_cast<uint8_t>(index);
    e.Register = static_cast<uint16_t>(reg);
    // Every declaration gets a table entry, but only input registers below 16 get a class. Normal
    // is 1, colour 0 is 2, other colours are 4, and texture coordinate n is 8 << n, so coordinate
    // 3 gives 64. Other usages store 0, and declaring a register again replaces its class.
    if (insn->Dst.Type == D3DSPR_INPUT && reg < 16) {
        uint32_t cls = 0;
        if (usage == D3DDECLUSAGE_NORMAL)
            cls = 1;
        else if (usage == D3DDECLUSAGE_COLOR)
            cls = index == 0 ? 2 : 4;
        else if (usage == D3DDECLUSAGE_TEXCOORD)
            cls = 8u << index;
        state->AttributeClass[reg] = cls;
    }
    return 1;
}

uint32_t TranslateVsDef(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR**) {
    const uint32_t reg = insn->Dst.Register;
    // The register must lie below both the adapter's limit and the size of the table, because the
    // limit alone does not bound the array index.
    if (insn->Dst.Type != D3DSPR_CONST || reg >= CapsWord(context, 6) || reg >= VS_FLOAT_CONSTANTS)
        return 0;
    VS_COMPILE_STATE* state = StateOf(insn);
    std::memcpy(state->Work->DefValues[reg], insn->Src[0].Payload, sizeof(state->Work->DefValues[reg]));
    // DefCount counts distinct registers. Defining c5 twice replaces its values but counts once,
    // because its bit is already set.
    if ((state->DefBitmap[reg / 32] & (1u << (reg % 32))) == 0) {
        state->DefBitmap[reg / 32] |= 1u << (reg % 32);
        ++state->DefCount;
    }
    return 1;
}

uint32_t TranslateVsDefi(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR**) {
    const uint32_t reg = insn->Dst.Register;
    // Both bounds must pass before the register is used as a table index. The entry sits at the
    // register's own index, so a second defi for it overwrites the first.
    if (insn->Dst.Type != D3DSPR_CONSTINT || reg >= CapsWord(context, 8) || reg >= VS_INT_CONSTANTS)
        return 0;
    VS_DEFI_ENTRY& e = StateOf(insn)->DefI[reg];
    std::memcpy(e.Value, insn->Src[0].Payload, sizeof(e.Value));
    e.Register = static_cast<uint16_t>(reg);
    e.Defined = 1;
    return 1;
}

uint32_t TranslateVsDefb(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR**) {
    const uint32_t reg = insn->Dst.Register;
    if (insn->Dst.Type != D3DSPR_CONSTBOOL || reg >= CapsWord(context, 7) || reg >= VS_BOOL_CONSTANTS)
        return 0;
    // As with the integer constants, the register selects the entry directly. Defined tells a
    // register that was set to false from one that was not defined.
    VS_DEFB_ENTRY& e = StateOf(insn)->DefB[reg];
    e.Value = static_cast<uint8_t>(insn->Src[0].Payload[0]);
    e.Register = static_cast<uint16_t>(reg);
    e.Defined = 1;
    return 1;
}
