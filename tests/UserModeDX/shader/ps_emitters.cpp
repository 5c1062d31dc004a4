// The pixel fixture's test emitters and stored streams.
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {

PS_STORED_STREAMS& TestStoredStreams() {
    static PS_STORED_STREAMS streams{};
    return streams;
}

} // namespace orx_test

// Stands in for the driver's (empty) table of stored streams.
const PS_STORED_STREAMS* PixelStoredStreams() {
    return &orx_test::TestStoredStreams();
}

namespace orx_test::pst {

namespace {

using BUILD = uint32_t (*)(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD*);

uint32_t Emit(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, BUILD build, uint32_t opcode) {
    SHADER_IR_RECORD* record = ReservePixelRecord(hal, *cursor);
    if (record == nullptr || build(hal, insn, record) == 0)
        return 0;
    SetPsField(record->Instr, PS_OPCODE, opcode);
    const uint32_t mask = GetPsField(record->Instr, PS_WRITE_MASK);
    FillSrc0SwizzleByMask(&record->Instr, mask);
    if (opcode == NPS_MUL || opcode == NPS_MAD)
        FillSrc1SwizzleByMask(&record->Instr, mask);
    if (opcode == NPS_ADD || opcode == NPS_MAD)
        FillSrc2SwizzleByMask(&record->Instr, mask);
    ++*cursor;
    return 1;
}

PS_COMPILE_STATE* StateOf(SHADER_INSN_DECODED* insn) {
    return static_cast<PS_COMPILE_STATE*>(insn->CompileState);
}

} // namespace

uint32_t Accept(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD**) {
    return 1;
}

uint32_t EmitMov(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return Emit(hal, insn, cursor, BuildUnaryNativeInstr, NPS_MOV);
}

uint32_t EmitAdd(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    // The native ADD reads sources 0 and 2.
    SHADER_INSN_DECODED moved = *insn;
    moved.Src[2] = moved.Src[1];
    moved.Src[1] = SHADER_SRC_DECODED{};
    moved.Present = (moved.Present & ~(SHADER_HAS_SRC0 << 1)) | (SHADER_HAS_SRC0 << 2);
    return Emit(hal, &moved, cursor, BuildTernaryNativeInstr, NPS_ADD);
}

uint32_t EmitMul(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return Emit(hal, insn, cursor, BuildBinaryNativeInstr, NPS_MUL);
}

uint32_t EmitMad(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return Emit(hal, insn, cursor, BuildTernaryNativeInstr, NPS_MAD);
}

uint32_t EmitTexcoord(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    SHADER_INSN_DECODED load = *insn;
    if ((load.Present & SHADER_HAS_SRC0) == 0) { // ps_1_1 to ps_1_3: texcoord tN reads coordinate N
        SetDecodedSrc(&load.Src[0], D3DSPR_TEXTURE, load.Dst.Register, 0, 0, 1, 2, 3);
        load.Present |= SHADER_HAS_SRC0;
    }
    if (Emit(hal, &load, cursor, BuildUnaryNativeInstr, NPS_MOV) == 0)
        return 0;
    if (load.Dst.Type == PS_REGTYPE_DRIVER_TEXTURE)
        MapShaderRegister(hal->Current3D, StateOf(insn), PS_REGTYPE_DRIVER_TEXTURE, load.Dst.Register,
                          PS_KIND_DRIVER_TEXTURE, load.Dst.Register, 3, 0);
    return 1;
}

uint32_t EmitTex(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = StateOf(insn);
    const bool oneX = state->VersionToken < D3DPS_VERSION(1, 4);
    const uint32_t texture =
        oneX ? insn->Dst.Register
             : ((insn->Present & (SHADER_HAS_SRC0 << 1)) != 0 ? insn->Src[1].Register : insn->Dst.Register);
    const uint32_t coordinate = oneX ? insn->Dst.Register : insn->Src[0].Register;
    const uint32_t slot = AddTextureLoadSlot(state, coordinate, texture, 0, 1, 0, 0, 0);
    if (slot == PS_SLOT_FREE)
        return 0;
    SHADER_INSN_DECODED fetch = *insn;
    SetDecodedDst(&fetch.Dst, PS_KIND_FETCH_SLOT, slot, insn->Dst.ResultModifier, 0, 0xF, 0);
    if (oneX || (fetch.Present & SHADER_HAS_SRC0) == 0)
        SetDecodedSrc(&fetch.Src[0], D3DSPR_TEXTURE, coordinate, 0, 0, 1, 2, 3);
    fetch.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
    if (Emit(hal, &fetch, cursor, BuildUnaryNativeInstr, NPS_MOV) == 0)
        return 0;
    // The fetched value is one level deeper than the coordinates it was fetched with.
    const uint32_t level = (1u << ((insn->TexDepth < 3 ? insn->TexDepth : 3) + 1)) - 1;
    for (uint32_t c = 0; c < 4; ++c)
        state->Depth[slot][c] |= level;
    MapShaderRegister(hal->Current3D, state, insn->Dst.Type, insn->Dst.Register, PS_KIND_TEXTURE, slot, 3, 0);
    return 1;
}

uint32_t EmitDcl(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    PS_COMPILE_STATE* state = StateOf(insn);
    if (insn->Dst.Type == D3DSPR_TEXTURE && insn->Dst.Register < PS_TEXCOORD_INPUTS) {
        state->TexcoordInput[insn->Dst.Register][0] = static_cast<uint8_t>(insn->Dst.WriteMask);
        state->TexcoordInput[insn->Dst.Register][1] = static_cast<uint8_t>(__builtin_popcount(insn->Dst.WriteMask));
    }
    return 1;
}

} // namespace orx_test::pst
