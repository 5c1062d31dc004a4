// The pixel columns of the texture rows: texture coordinates, kills, loads and the ps_1_x texture-address
// instructions. A load takes a fetch slot (from the front for interpolated coordinates, from the back for
// computed ones); a computed one writes a fetch record into the slot, and the register that receives the texel
// is then mapped onto the slot, so that later readers read the slot.
#include <bit>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kEmitTextureTypeLiteral = PS_KIND_LITERAL;
constexpr uint32_t kEmitTextureLiteralOne = 1;
constexpr uint32_t kEmitTextureModNone = 0, kEmitTextureModNeg = 1;
constexpr uint32_t kEmitTextureSaturate = 1; // the result modifier
constexpr uint32_t kEmitTextureMaskAll = 0xF, kMaskXyz = 0x7;
constexpr uint32_t kEmitTextureMaskBgr = PS_MASK_B | PS_MASK_G | PS_MASK_R;
// IR flags of the coordinate copies, the kill move and the depth arithmetic.
constexpr uint32_t kIrCoordinateCopy = 1u << 21;
constexpr uint32_t kIrKill = 1u << 20;
constexpr uint32_t kIrDepth = 1u << 10;
// Slot kinds and extra bytes.
constexpr uint32_t kSlotKind2 = 2, kSlotKind3 = 3, kSlotKind4 = 4;
constexpr uint32_t kExtraTexcoord = 1, kExtraKill = 3;
// Source modifiers of ps_1_4 projected coordinates.
constexpr uint32_t kModDivideZ = 9, kModDivideW = 10;
// The Direct3D register texdepth reads.
constexpr uint32_t kDepthRegister = 5;
// Sampler types of a declaration.
constexpr uint32_t kEmitTextureSampler2D = 2, kEmitTextureSamplerCube = 3, kEmitTextureSamplerVolume = 4;

SHADER_SRC_DECODED EmitTextureSrc(uint32_t type, uint32_t number, uint32_t modifier = kEmitTextureModNone,
                                  uint32_t x = 0, uint32_t y = 1, uint32_t z = 2, uint32_t w = 3) {
    SHADER_SRC_DECODED s{};
    SetDecodedSrc(&s, type, number, modifier, x, y, z, w);
    return s;
}
SHADER_DST_DECODED EmitTextureDst(uint32_t type, uint32_t number, uint32_t mask, uint32_t modifier = 0,
                                  uint32_t flags = 0) {
    SHADER_DST_DECODED d{};
    SetDecodedDst(&d, type, number, modifier, 0, mask, flags);
    return d;
}

uint32_t EmitTextureWriteMov(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_DST_DECODED& dst,
                             const SHADER_SRC_DECODED& src, SHADER_IR_RECORD** cursor, uint32_t irFlags = 0) {
    SHADER_INSN_DECODED mov = PsSyntheticInsn(insn, D3DSIO_MOV, PS_PRESENT_DST_SRC1);
    mov.Dst = dst;
    mov.Src[0] = src;
    return WritePixelRecord(hal, &mov, cursor, BuildUnaryNativeInstr, NPS_MOV, PS_FILL_BY_WRITE_MASK, 0, 0, irFlags);
}

uint32_t WriteDp3(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_DST_DECODED& dst,
                  const SHADER_SRC_DECODED& a, const SHADER_SRC_DECODED& b, SHADER_IR_RECORD** cursor) {
    SHADER_INSN_DECODED dot = PsSyntheticInsn(insn, D3DSIO_DP3, PS_PRESENT_DST_SRC2);
    dot.Dst = dst;
    dot.Src[0] = a;
    dot.Src[1] = b;
    return WritePixelRecord(hal, &dot, cursor, BuildBinaryNativeInstr, NPS_DP3, kEmitTextureMaskBgr,
                            kEmitTextureMaskBgr, 0, 0, PS_IR2_DOT_PRODUCT);
}

bool EmitTextureTakeTemp(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, uint32_t use, uint32_t* number) {
    const uint32_t t = AllocPixelTempRegister(hal, state, use);
    if (t >= PixelTempNone(state) || t >= PS_TEMP_NUMBERS)
        return false;
    *number = t;
    return true;
}

// A fetch slot gets the level one deeper than the instruction's coordinates, in all four channels.
void RecordSlotLevel(PS_COMPILE_STATE* state, const SHADER_INSN_DECODED* insn, uint32_t slot) {
    if (slot >= PS_DEP_TEMP_BASE)
        return;
    const uint32_t depth = insn->TexDepth < 3 ? insn->TexDepth : 3;
    for (uint32_t c = 0; c < 4; ++c)
        state->Depth[slot][c] |= (1u << (depth + 1)) - 1;
}

void Map(PS_COMPILE_STATE* state, uint32_t type, uint32_t number, uint32_t kind, uint32_t location, uint32_t cls) {
    MapShaderRegister(state->Context, state, type, number, kind, location, cls, 0);
}

// A front slot for the interpolated coordinate of texture register n, mapped as a driver texture register:
// later reads of tN read the coordinate. The slot delivers the coordinate itself (flag a, as texcoord's does):
// without it the descriptor samples stage n and the matrix rows read a texel. PS_SLOT_FREE when none is left.
uint32_t CoordinateSlot(PS_COMPILE_STATE* state, uint32_t n, uint32_t kind) {
    const uint32_t slot = AddTextureLoadSlot(state, n, n, 1, 1, 0, 0, 0);
    if (slot == PS_SLOT_FREE)
        return slot;
    SetTextureSlotKind(state, slot, kind);
    Map(state, D3DSPR_TEXTURE, n, PS_KIND_DRIVER_TEXTURE, slot, 3);
    return slot;
}

// A fetch record: the back slot `slot` receives the texel at the coordinate `coordinate` computes.
uint32_t WriteFetch(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, uint32_t slot, uint32_t mask,
                    const SHADER_SRC_DECODED& coordinate, SHADER_IR_RECORD** cursor) {
    return EmitTextureWriteMov(hal, insn, EmitTextureDst(PS_KIND_FETCH_SLOT, slot, mask), coordinate, cursor);
}

bool IsTexturePair(const SHADER_INSN_DECODED* insn) {
    return (insn->Present & PS_PRESENT_DST_SRC1) == PS_PRESENT_DST_SRC1 && insn->Dst.Type == D3DSPR_TEXTURE &&
           insn->Src[0].Type == D3DSPR_TEXTURE && insn->Src[0].Register < insn->Dst.Register &&
           insn->Dst.Register < PS_KEY_TEXTURES;
}

bool IdentitySelectors(const SHADER_SRC_DECODED& s) {
    return s.Select[0] == 0 && s.Select[1] == 1 && s.Select[2] == 2 && s.Select[3] == 3;
}

// Adapter feature bit 11: the engine swizzles each interpolated coordinate by a selector byte of its own (the
// eight swizzle words of the compile state, slot s in byte s % 4 of word s / 4).
constexpr uint32_t kFeatureSlotSwizzles = 0x800;
constexpr uint32_t kSwizzleSlots = 32;

bool SlotSwizzles(HAL_CONTEXT* hal) {
    return hal != nullptr && (QueryAdapterFeatureWord(hal) & kFeatureSlotSwizzles) != 0;
}

// Keeps the selectors of `s` for front slot `slot`, packed x | y << 2 | z << 4 | w << 6. False for a slot
// beyond the swizzle words.
bool KeepSlotSelectors(PS_COMPILE_STATE* state, uint32_t slot, const SHADER_SRC_DECODED& s) {
    if (slot >= kSwizzleSlots)
        return false;
    uint32_t packed = 0;
    for (uint32_t c = 0; c < 4; ++c)
        packed |= (s.Select[c] & 3u) << (2 * c);
    const uint32_t shift = 8 * (slot % 4);
    uint32_t& word = state->IdentitySwizzles[slot / 4];
    word = (word & ~(0xFFu << shift)) | packed << shift;
    return true;
}

// The TEX check patch of game-patch word 0L bit 28: a ps_2_0 load from a temporary whose last writer is a plain
// move of R, G and B from an interpolated coordinate reads a new extra coordinate input instead.
constexpr uint32_t kPatch0LExtraCoordinate = 1u << 28;
constexpr uint32_t kMaxExtraInputs = 8;
constexpr uint32_t kExtraInputMask = 0x6; // the component mask the new input is declared with
constexpr uint32_t kEmitTextureCapsTexcoordInputs = 0;
constexpr uint32_t kExtraSourceBits = 3;

void PatchLoadFromCopiedCoordinate(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (hal == nullptr || state == nullptr || cursor == nullptr || *cursor == nullptr ||
        (hal->GamePatch[GAME_PATCH_0_LOW] & kPatch0LExtraCoordinate) == 0 || !PsHasSource(insn, 0) ||
        insn->Src[0].Type != D3DSPR_TEMP || state->Context == nullptr || state->Context->nativeScratch == nullptr)
        return;
    uint32_t kind = 0, location = 0, cls = 0;
    if (LookupShaderRegister(state, D3DSPR_TEMP, insn->Src[0].Register, &kind, &location, &cls, 0) == 0 ||
        kind != PS_KIND_TEMP)
        return;
    // The record that last wrote the temporary.
    const auto* start = reinterpret_cast<const SHADER_IR_RECORD*>(state->Context->nativeScratch);
    const SHADER_IR_RECORD* writer = nullptr;
    for (const SHADER_IR_RECORD* r = *cursor; r > start;) {
        --r;
        if ((r->Flags & PS_IR_DST) != 0 && r->DstKind == PS_KIND_TEMP && r->DstNumber == location) {
            writer = r;
            break;
        }
    }
    if (writer == nullptr || writer->Instr.Word2 >= (1u << PS_OPCODE.Shift) ||
        GetPsField(writer->Instr, PS_WRITE_MASK) != kEmitTextureMaskBgr ||
        writer->Src[0].Kind != PS_KIND_DRIVER_TEXTURE || writer->Src[0].Number >= PS_TEXTURE_SLOTS)
        return;
    const uint32_t repeated = state->TexSlots[writer->Src[0].Number].Coordinate;
    uint32_t inputs = hal->EngineLimits != nullptr ? hal->EngineLimits[kEmitTextureCapsTexcoordInputs] : 0;
    if (inputs > PS_TEXCOORD_INPUTS)
        inputs = PS_TEXCOORD_INPUTS;
    if (state->ExtraInputs >= kMaxExtraInputs || state->ExtraInputs >= inputs || repeated >= kMaxExtraInputs)
        return;
    // Extra inputs are taken from the top, away from the ones the application declares.
    const uint32_t number = inputs - 1 - state->ExtraInputs;
    if (number < state->DeclaredTexcoords)
        return;
    ++state->ExtraInputs;
    state->TexcoordInput[number][0] = kExtraInputMask;
    state->TexcoordInput[number][1] = static_cast<uint8_t>(std::popcount(kExtraInputMask));
    const uint32_t shift = kExtraSourceBits * number;
    state->ExtraInputSources = (state->ExtraInputSources & ~(7u << shift)) | repeated << shift;
    insn->Src[0].Type = PS_REGTYPE_DRIVER_TEXTURE;
    insn->Src[0].Register = number;
}

} // namespace

// ---- checks

uint32_t CheckPsTexcoord(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    const uint32_t v = PsVersionOf(insn);
    if ((insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    if (v < D3DPS_VERSION(1, 4))
        return insn->Dst.Type == D3DSPR_TEXTURE ? 1 : 0;
    if (v == D3DPS_VERSION(1, 4))
        return insn->Dst.Type == D3DSPR_TEMP && PsHasSource(insn, 0) && insn->Src[0].Type == D3DSPR_TEXTURE ? 1 : 0;
    return 1;
}

uint32_t CheckPsTexkill(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    if ((insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    return PsVersionOf(insn) >= D3DPS_VERSION(1, 4) || insn->Dst.Type == D3DSPR_TEXTURE ? 1 : 0;
}

uint32_t CheckPsTex(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    const uint32_t v = PsVersionOf(insn);
    if ((insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    if (v < D3DPS_VERSION(1, 4))
        return insn->Dst.Type == D3DSPR_TEXTURE ? 1 : 0;
    const uint32_t source = PsHasSource(insn, 0) ? insn->Src[0].Type : 0xFF;
    const bool coordinate = source == D3DSPR_TEMP || source == D3DSPR_TEXTURE;
    if (v == D3DPS_VERSION(1, 4))
        return insn->Dst.Type == D3DSPR_TEMP && coordinate ? 1 : 0;
    const bool constant = hal != nullptr && hal->Kind == HAL_CONTEXT_KIND_SHARED && source == D3DSPR_CONST;
    if (!(coordinate || constant) || !PsHasSource(insn, 1) || insn->Src[1].Type != D3DSPR_SAMPLER)
        return 0;
    PatchLoadFromCopiedCoordinate(hal, insn, cursor);
    return 1;
}

uint32_t CheckPsTexturePair(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    return PsVersionOf(insn) < D3DPS_VERSION(1, 4) && IsTexturePair(insn) ? 1 : 0;
}

uint32_t CheckPsTexturePairSpec(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return CheckPsTexturePair(hal, insn, cursor) != 0 && PsHasSource(insn, 1) && insn->Src[1].Type == D3DSPR_CONST ? 1
                                                                                                                   : 0;
}

uint32_t CheckPsTexturePair12(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    const uint32_t v = PsVersionOf(insn);
    return (v == D3DPS_VERSION(1, 2) || v == D3DPS_VERSION(1, 3)) && IsTexturePair(insn) ? 1 : 0;
}

uint32_t CheckPsTexM3x2Depth(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    return PsVersionOf(insn) == D3DPS_VERSION(1, 3) && IsTexturePair(insn) ? 1 : 0;
}

uint32_t CheckPsTexDepth(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || PsVersionOf(insn) != D3DPS_VERSION(1, 4) || (insn->Present & SHADER_HAS_DST) == 0 ||
        insn->Dst.Type != D3DSPR_TEMP || insn->Dst.Register >= PS_TEMP_NUMBERS)
        return 0;
    return state->TempMap[0][insn->Dst.Register].D3DNumber == kDepthRegister ? 1 : 0;
}

// ---- emitters

namespace {

// texcrd rN, tM_dz / tM_dw: the selected x and y divided by the selected z (_dz) or w (_dw); the third
// channel is then divisor / divisor = 1, and the fourth is 1 as for every texcrd. The interpolated coordinate
// is copied whole, the divisor's reciprocal goes to a channel of the copy that x and y are not read from, and
// one multiply writes x and y.
uint32_t WriteDividedCoordinate(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, PS_COMPILE_STATE* state,
                                const SHADER_SRC_DECODED& coordinate, const SHADER_DST_DECODED& dst,
                                SHADER_IR_RECORD** cursor) {
    const SHADER_SRC_DECODED& s = insn->Src[0];
    const uint32_t sx = s.Select[0] & 3, sy = s.Select[1] & 3;
    const uint32_t divisor = (s.Modifier == kModDivideZ ? s.Select[2] : s.Select[3]) & 3;
    uint32_t spare = 0;
    while (spare == sx || spare == sy)
        ++spare;
    uint32_t t = 0;
    if (!EmitTextureTakeTemp(hal, state, PS_USE_DEFINED, &t) ||
        EmitTextureWriteMov(hal, insn, EmitTextureDst(D3DSPR_TEMP, t, kEmitTextureMaskAll, 0, PS_DSTFLAG_FORMAT_FIXUP),
                            coordinate, cursor, kIrCoordinateCopy) == 0)
        return 0;
    SHADER_INSN_DECODED rcp = PsSyntheticInsn(insn, D3DSIO_RCP, PS_PRESENT_DST_SRC1);
    rcp.Dst = EmitTextureDst(D3DSPR_TEMP, t, 1u << spare);
    rcp.Src[0] = EmitTextureSrc(D3DSPR_TEMP, t, kEmitTextureModNone, divisor, divisor, divisor, divisor);
    if (WritePixelRecord(hal, &rcp, cursor, BuildUnaryNativeInstr, NPS_RCP, PS_FILL_BY_WRITE_MASK, 0, 0) == 0)
        return 0;
    constexpr uint32_t kMaskXy = 0x3, kMaskZw = 0xC;
    if ((dst.WriteMask & kMaskXy) != 0) {
        SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
        mul.Dst = dst;
        mul.Dst.WriteMask = dst.WriteMask & kMaskXy;
        mul.Src[0] = EmitTextureSrc(D3DSPR_TEMP, t, kEmitTextureModNone, sx, sy, sy, sy);
        mul.Src[1] = EmitTextureSrc(D3DSPR_TEMP, t, kEmitTextureModNone, spare, spare, spare, spare);
        if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, 0) == 0)
            return 0;
    }
    if ((dst.WriteMask & kMaskZw) != 0) {
        SHADER_DST_DECODED ones = dst;
        ones.WriteMask = dst.WriteMask & kMaskZw;
        if (EmitTextureWriteMov(
                hal, insn, ones,
                EmitTextureSrc(kEmitTextureTypeLiteral, kEmitTextureLiteralOne, kEmitTextureModNone, 3, 3, 3, 3),
                cursor) == 0)
            return 0;
    }
    FreePixelTempRegister(state, t, 0);
    return 1;
}

} // namespace

uint32_t EmitPsTexcoord(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    const uint32_t v = state->VersionToken;
    if (v >= D3DPS_VERSION(2, 0)) {
        // The coordinate load of a ps_2_0 texture register: a front slot, read through its driver register.
        const uint32_t n = insn->Dst.Register;
        const uint32_t slot = AddTextureLoadSlot(state, n, n, 1, 1, insn->Control & 1, 1, 0);
        if (slot == PS_SLOT_FREE)
            return 0;
        Map(state, PS_REGTYPE_DRIVER_TEXTURE, n, PS_KIND_DRIVER_TEXTURE, slot, 3);
        return 1;
    }
    return EmitAtomically(cursor, [&]() -> uint32_t {
        if (v < D3DPS_VERSION(1, 4)) {
            // texcoord tN: the saturated coordinate in a kept temporary that stands for tN from now on.
            const uint32_t n = insn->Dst.Register;
            const uint32_t slot = AddTextureLoadSlot(state, n, n, 1, 1, 0, 0, kExtraTexcoord);
            uint32_t t = 0;
            if (slot == PS_SLOT_FREE || !EmitTextureTakeTemp(hal, state, PS_USE_DEFINED, &t))
                return 0;
            Map(state, D3DSPR_TEXTURE, n, PS_KIND_DRIVER_TEXTURE, slot, 3);
            if (EmitTextureWriteMov(hal, insn,
                                    EmitTextureDst(D3DSPR_TEMP, t, kEmitTextureMaskAll, 1, PS_DSTFLAG_FORMAT_FIXUP),
                                    EmitTextureSrc(D3DSPR_TEXTURE, n), cursor, kIrCoordinateCopy) == 0)
                return 0;
            Map(state, D3DSPR_TEXTURE, n, PS_KIND_TEMP, t, 3);
            return 1;
        }
        // texcrd rN, tM: the coordinate through its driver register. The slot delivers the coordinate itself (flag
        // a, as texcoord's does): without it the descriptor would sample stage M and texcrd give the texel.
        const SHADER_SRC_DECODED& s = insn->Src[0];
        const uint32_t m = s.Register;
        const bool projected = s.Modifier == kModDivideZ || s.Modifier == kModDivideW;
        const uint32_t slot = AddTextureLoadSlot(state, m, m, 1, 1, 0, 0, 0);
        if (slot == PS_SLOT_FREE)
            return 0;
        Map(state, PS_REGTYPE_DRIVER_TEXTURE, m, PS_KIND_DRIVER_TEXTURE, slot, 3);
        const SHADER_SRC_DECODED coordinate = EmitTextureSrc(PS_REGTYPE_DRIVER_TEXTURE, m);
        SHADER_DST_DECODED dst = insn->Dst;
        dst.Work[PS_DST_WORK_FLAGS] |= PS_DSTFLAG_FORMAT_FIXUP;
        if (projected)
            return WriteDividedCoordinate(hal, insn, state, coordinate, dst, cursor);
        const bool swizzles = SlotSwizzles(hal);
        if (!IdentitySelectors(s) && !swizzles) {
            // The engine reads an interpolated coordinate only whole: copy it, then move the selected channels.
            uint32_t t = 0;
            if (!EmitTextureTakeTemp(hal, state, PS_USE_DEFINED, &t) ||
                EmitTextureWriteMov(hal, insn,
                                    EmitTextureDst(D3DSPR_TEMP, t, kEmitTextureMaskAll, 0, PS_DSTFLAG_FORMAT_FIXUP),
                                    coordinate, cursor, kIrCoordinateCopy) == 0)
                return 0;
            SHADER_SRC_DECODED copy = s;
            copy.Type = D3DSPR_TEMP;
            copy.Register = t;
            copy.Modifier = kEmitTextureModNone;
            return EmitTextureWriteMov(hal, insn, dst, copy, cursor);
        }
        if (swizzles) {
            if (!KeepSlotSelectors(state, slot, s))
                return 0;
        } else {
            // The slot delivers as many components as the destination takes; fewer than four stand for rN.
            const uint32_t count = static_cast<uint32_t>(std::popcount(insn->Dst.WriteMask & kEmitTextureMaskAll));
            SetTextureSlotKind(state, slot, count);
            if (count < 4 && insn->Dst.Type == D3DSPR_TEMP) {
                Map(state, D3DSPR_TEMP, insn->Dst.Register, PS_KIND_DRIVER_TEXTURE, slot, 3);
                if (insn->Dst.Register == 0)
                    state->Flags16 |= PS_F16_FINAL_MOV;
                return 1;
            }
        }
        return EmitTextureWriteMov(hal, insn, dst, coordinate, cursor, kIrCoordinateCopy);
    });
}

uint32_t EmitPsTexkill(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    const SHADER_DST_DECODED& operand = insn->Dst;
    const bool texture = operand.Type == D3DSPR_TEXTURE;
    if (texture && operand.Register < 32 && (state->KillMask >> operand.Register) & 1)
        return 1;
    const uint32_t mask = state->VersionToken <= D3DPS_VERSION(1, 4) ? kMaskXyz : kEmitTextureMaskAll;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        state->Flags |= PS_STATE_KILL;
        if (!texture)
            return EmitTextureWriteMov(hal, insn,
                                       EmitTextureDst(operand.Type, operand.Register, mask, 0, PS_DSTFLAG_EXPORT),
                                       EmitTextureSrc(operand.Type, operand.Register), cursor);
        const uint32_t n = operand.Register;
        uint32_t t = 0;
        if (n >= PS_KEY_TEXTURES || !EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &t))
            return 0;
        Map(state, D3DSPR_TEMP, t, PS_KIND_TEMP, t, 2);
        // The slot delivers the coordinate (flag a): texkill tN tests tN's coordinate, not the texel of stage N.
        const uint32_t slot = AddTextureLoadSlot(state, n, n, 1, 1, 0, 0, kExtraKill);
        if (slot == PS_SLOT_FREE)
            return 0;
        if (state->VersionToken <= D3DPS_VERSION(1, 4))
            SetTextureSlotKind(state, slot, kSlotKind3);
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_DRIVER_TEXTURE, slot, 2);
        if (EmitTextureWriteMov(hal, insn, EmitTextureDst(D3DSPR_TEMP, t, mask, 0, PS_DSTFLAG_EXPORT),
                                EmitTextureSrc(D3DSPR_TEXTURE, n), cursor, kIrKill) == 0)
            return 0;
        state->KillMask |= 1u << n;
        return 1;
    });
}

namespace {

// Puts the fetched slot where the destination reads it: the whole register mapped onto the slot, or a move
// of the written channels.
uint32_t PlaceFetched(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, PS_COMPILE_STATE* state, uint32_t slot,
                      SHADER_IR_RECORD** cursor) {
    if (insn->Dst.WriteMask == kEmitTextureMaskAll &&
        !(hal != nullptr && hal->Kind == HAL_CONTEXT_KIND_SHARED && insn->Dst.Type == D3DSPR_COLOROUT)) {
        if (insn->Dst.Type != D3DSPR_TEMP && insn->Dst.Type != D3DSPR_TEXTURE)
            return EmitTextureWriteMov(hal, insn, insn->Dst, EmitTextureSrc(PS_KIND_FETCH_SLOT, slot), cursor);
        Map(state, insn->Dst.Type, insn->Dst.Register, PS_KIND_TEXTURE, slot, 3);
        if (insn->Dst.Type == D3DSPR_TEMP && insn->Dst.Register == 0 && state->VersionToken == D3DPS_VERSION(1, 4))
            state->Flags16 |= PS_F16_FINAL_MOV;
        return 1;
    }
    return EmitTextureWriteMov(hal, insn, insn->Dst, EmitTextureSrc(PS_KIND_FETCH_SLOT, slot), cursor);
}

// The selectors a ps_2_0 load reads its coordinate with: all four for projected or biased loads, else by the
// sampler's declared type.
SHADER_SRC_DECODED LoadCoordinate(const PS_COMPILE_STATE* state, const SHADER_INSN_DECODED* insn) {
    SHADER_SRC_DECODED s = insn->Src[0];
    if (insn->Control != 0)
        return s;
    const uint32_t sampler = insn->Src[1].Register < PS_SAMPLERS ? state->SamplerType[insn->Src[1].Register] : 0;
    static constexpr uint8_t k2D[4] = {0, 1, 1, 1}, kCube[4] = {0, 1, 2, 2};
    const uint8_t* pick =
        sampler == kEmitTextureSampler2D
            ? k2D
            : (sampler == kEmitTextureSamplerCube || sampler == kEmitTextureSamplerVolume ? kCube : nullptr);
    if (pick != nullptr) {
        const SHADER_SRC_DECODED o = s;
        for (uint32_t c = 0; c < 4; ++c)
            s.Select[c] = o.Select[pick[c]];
    }
    return s;
}

} // namespace

uint32_t EmitPsTex(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    const uint32_t v = state->VersionToken;
    if (v < D3DPS_VERSION(1, 4)) {
        // tex tN: the slot's texel stands for tN; no record.
        const uint32_t n = insn->Dst.Register;
        const uint32_t slot = AddTextureLoadSlot(state, n, n, 0, 1, 0, 0, 0);
        if (slot == PS_SLOT_FREE)
            return 0;
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_TEXTURE, slot, 2);
        RecordSlotLevel(state, insn, slot);
        return 1;
    }
    if (!PsHasSource(insn, 0))
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        SHADER_SRC_DECODED s = insn->Src[0];
        // A projected load divides by the w it reads: _dz puts the selected z there (_dw reads w as selected).
        if (v == D3DPS_VERSION(1, 4) && s.Modifier == kModDivideZ)
            s.Select[3] = s.Select[2];
        if (v == D3DPS_VERSION(1, 4)) {
            // The stage a ps_1_4 load samples is its destination's Direct3D register number.
            const uint32_t texture =
                insn->Dst.Register < PS_TEMP_NUMBERS ? state->TempMap[0][insn->Dst.Register].D3DNumber : 0;
            const bool projected = s.Modifier == kModDivideZ || s.Modifier == kModDivideW;
            const bool swizzles = SlotSwizzles(hal);
            if (s.Type == D3DSPR_TEXTURE &&
                (IdentitySelectors(s) || swizzles || (s.Select[2] == 3 && s.Modifier == kModDivideW))) {
                // The interpolated coordinate sampled directly (swizzled by the slot with feature bit 11).
                const uint32_t slot = AddTextureLoadSlot(state, s.Register, texture, 0, 1, projected ? 1 : 0, 0, 0);
                if (slot == PS_SLOT_FREE || (swizzles && !KeepSlotSelectors(state, slot, s)))
                    return 0;
                RecordSlotLevel(state, insn, slot);
                return PlaceFetched(hal, insn, state, slot, cursor);
            }
            SHADER_SRC_DECODED coordinate = s;
            coordinate.Modifier = projected ? kEmitTextureModNone : s.Modifier; // the division is the slot's
            uint32_t copy = PS_TEMP_NUMBERS;
            if (s.Type == D3DSPR_TEXTURE) {
                // Other selectors of a coordinate: the whole coordinate into a kept temporary, then the selected
                // channels over it, and the fetch reads that temporary.
                if (CoordinateSlot(state, s.Register, kSlotKind4) == PS_SLOT_FREE ||
                    !EmitTextureTakeTemp(hal, state, PS_USE_DEFINED, &copy) ||
                    EmitTextureWriteMov(
                        hal, insn, EmitTextureDst(D3DSPR_TEMP, copy, kEmitTextureMaskAll, 0, PS_DSTFLAG_FORMAT_FIXUP),
                        EmitTextureSrc(D3DSPR_TEXTURE, s.Register), cursor, kIrCoordinateCopy) == 0)
                    return 0;
                SHADER_SRC_DECODED selected = s;
                selected.Type = D3DSPR_TEMP;
                selected.Register = copy;
                selected.Modifier = kEmitTextureModNone;
                if (EmitTextureWriteMov(hal, insn, EmitTextureDst(D3DSPR_TEMP, copy, kEmitTextureMaskAll), selected,
                                        cursor) == 0)
                    return 0;
                coordinate = EmitTextureSrc(D3DSPR_TEMP, copy);
            }
            // A projected coordinate divides by its last selected component, which the copy put in w.
            const uint32_t slot = AddTextureLoadSlot(state, s.Register, texture, 0, 0, projected ? 1 : 0, 0, 0);
            if (slot == PS_SLOT_FREE || WriteFetch(hal, insn, slot, kEmitTextureMaskAll, coordinate, cursor) == 0)
                return 0;
            if (copy < PS_TEMP_NUMBERS)
                FreePixelTempRegister(state, copy, 0);
            RecordSlotLevel(state, insn, slot);
            return PlaceFetched(hal, insn, state, slot, cursor);
        }
        // texld, texldp, texldb rN, src, sN
        if (!PsHasSource(insn, 1))
            return 0;
        const uint32_t sampler = insn->Src[1].Register;
        const uint32_t projected = insn->Control & 1, biased = (insn->Control >> 1) & 1;
        // A coordinate register: an interpolated coordinate, or the extra input the check's patch put there.
        const bool interpolated = s.Type == D3DSPR_TEXTURE || s.Type == PS_REGTYPE_DRIVER_TEXTURE;
        const bool swizzles = SlotSwizzles(hal);
        if (interpolated && (IdentitySelectors(s) || swizzles)) {
            const uint32_t slot = AddTextureLoadSlot(state, s.Register, sampler, 0, 1, projected, biased, 0);
            if (slot == PS_SLOT_FREE || (swizzles && !KeepSlotSelectors(state, slot, s)))
                return 0;
            RecordSlotLevel(state, insn, slot);
            return PlaceFetched(hal, insn, state, slot, cursor);
        }
        SHADER_SRC_DECODED coordinate = LoadCoordinate(state, insn);
        if (interpolated) {
            // Another reading of an interpolated coordinate: loaded once, then fetched from.
            if (s.Register >= PS_TEXCOORD_INPUTS)
                return 0;
            if (state->DriverTextureMap[s.Register].Valid == 0) {
                const uint32_t front = AddTextureLoadSlot(state, s.Register, s.Register, 1, 1, 0, 1, 0);
                if (front == PS_SLOT_FREE)
                    return 0;
                Map(state, PS_REGTYPE_DRIVER_TEXTURE, s.Register, PS_KIND_DRIVER_TEXTURE, front, 3);
            }
            coordinate.Type = PS_REGTYPE_DRIVER_TEXTURE;
        }
        const uint32_t slot = AddTextureLoadSlot(state, s.Register, sampler, 0, 0, projected, biased, 0);
        if (slot == PS_SLOT_FREE || WriteFetch(hal, insn, slot, kEmitTextureMaskAll, coordinate, cursor) == 0)
            return 0;
        if (biased != 0)
            (*cursor)[-1].Flags2 |= PS_IR2_BIASED_TEXTURE;
        RecordSlotLevel(state, insn, slot);
        return PlaceFetched(hal, insn, state, slot, cursor);
    });
}

uint32_t EmitPsTexReg2(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !IsTexturePair(insn))
        return 0;
    const uint32_t n = insn->Dst.Register;
    // The coordinate: (a, r) for TEXREG2AR, (g, b) for TEXREG2GB, (r, g, b) for TEXREG2RGB.
    SHADER_SRC_DECODED coordinate = insn->Src[0];
    uint32_t kind = kSlotKind2;
    if (insn->Opcode == D3DSIO_TEXREG2AR)
        SetDecodedSrc(&coordinate, D3DSPR_TEXTURE, coordinate.Register, coordinate.Modifier, 3, 0, 0, 3);
    else if (insn->Opcode == D3DSIO_TEXREG2GB)
        SetDecodedSrc(&coordinate, D3DSPR_TEXTURE, coordinate.Register, coordinate.Modifier, 1, 2, 2, 1);
    else
        kind = kSlotKind3;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        const uint32_t slot = AddTextureLoadSlot(state, n, n, 0, 0, 0, 0, 0);
        if (slot == PS_SLOT_FREE)
            return 0;
        SetTextureSlotKind(state, slot, kind);
        if (WriteFetch(hal, insn, slot, kEmitTextureMaskAll, coordinate, cursor) == 0)
            return 0;
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_TEXTURE, slot, 3);
        RecordSlotLevel(state, insn, slot);
        return 1;
    });
}

uint32_t EmitPsTexPad(HAL_CONTEXT*, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD**) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !PsHasSource(insn, 0) || state->PadCount >= PS_PADS)
        return 0;
    state->Pads[state->PadCount++] = static_cast<uint8_t>(insn->Src[0].Modifier);
    return 1;
}

uint32_t ReserveMatrixRows2(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, SHADER_INSN_DECODED* insn,
                            SHADER_IR_RECORD** cursor) {
    const uint32_t n = insn->Dst.Register, m = insn->Src[0].Register;
    if (state->PadCount != 1 || n < 1)
        return PS_SLOT_FREE;
    if (CoordinateSlot(state, n - 1, kSlotKind3) == PS_SLOT_FREE ||
        CoordinateSlot(state, n, kSlotKind3) == PS_SLOT_FREE)
        return PS_SLOT_FREE;
    const uint32_t slot = AddTextureLoadSlot(state, n, n, 0, 0, 0, 0, 0);
    uint32_t t = 0;
    if (slot == PS_SLOT_FREE || !EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &t))
        return PS_SLOT_FREE;
    SetTextureSlotKind(state, slot, kSlotKind2);
    if (WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, t, 0x2), EmitTextureSrc(D3DSPR_TEXTURE, m, state->Pads[0]),
                 EmitTextureSrc(D3DSPR_TEXTURE, n - 1), cursor) == 0 ||
        WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, t, 0x4),
                 EmitTextureSrc(D3DSPR_TEXTURE, m, insn->Src[0].Modifier), EmitTextureSrc(D3DSPR_TEXTURE, n),
                 cursor) == 0 ||
        WriteFetch(hal, insn, slot, kEmitTextureMaskAll,
                   EmitTextureSrc(D3DSPR_TEMP, t, kEmitTextureModNone, 1, 2, 2, 1), cursor) == 0)
        return PS_SLOT_FREE;
    return slot;
}

uint32_t EmitPsTexM3x2Tex(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !IsTexturePair(insn))
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        const uint32_t slot = ReserveMatrixRows2(hal, state, insn, cursor);
        if (slot == PS_SLOT_FREE)
            return 0;
        RecordSlotLevel(state, insn, slot);
        Map(state, D3DSPR_TEXTURE, insn->Dst.Register, PS_KIND_TEXTURE, slot, 3);
        state->PadCount = 0;
        return 1;
    });
}

uint32_t EmitMatrixRows3(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, SHADER_INSN_DECODED* insn, uint32_t* slot,
                         uint32_t temp, SHADER_IR_RECORD** cursor, uint32_t slotKind) {
    const uint32_t n = insn->Dst.Register, m = insn->Src[0].Register;
    if (state->PadCount != 2 || n < 2)
        return 0;
    for (uint32_t row = 0; row < 3; ++row)
        if (CoordinateSlot(state, n - 2 + row, slotKind) == PS_SLOT_FREE)
            return 0;
    *slot = AddTextureLoadSlot(state, n, n, 0, 0, 0, 0, 0);
    if (*slot == PS_SLOT_FREE)
        return 0;
    SetTextureSlotKind(state, *slot, kSlotKind3);
    SHADER_DST_DECODED last = EmitTextureDst(D3DSPR_TEMP, temp, 0xC, 0, PS_DSTFLAG_FORMAT_FIXUP);
    return WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, temp, 0x1),
                    EmitTextureSrc(D3DSPR_TEXTURE, m, state->Pads[0]), EmitTextureSrc(D3DSPR_TEXTURE, n - 2),
                    cursor) != 0 &&
                   WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, temp, 0x2),
                            EmitTextureSrc(D3DSPR_TEXTURE, m, state->Pads[1]), EmitTextureSrc(D3DSPR_TEXTURE, n - 1),
                            cursor) != 0 &&
                   WriteDp3(hal, insn, last, EmitTextureSrc(D3DSPR_TEXTURE, m, insn->Src[0].Modifier),
                            EmitTextureSrc(D3DSPR_TEXTURE, n), cursor) != 0
               ? 1
               : 0;
}

uint32_t EmitPsTexM3x3Tex(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !IsTexturePair(insn))
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t a = 0, slot = 0;
        if (!EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &a) ||
            EmitMatrixRows3(hal, state, insn, &slot, a, cursor, kSlotKind3) == 0 ||
            WriteFetch(hal, insn, slot, kMaskXyz, EmitTextureSrc(D3DSPR_TEMP, a), cursor) == 0)
            return 0;
        Map(state, D3DSPR_TEXTURE, insn->Dst.Register, PS_KIND_TEXTURE, slot, 3);
        RecordSlotLevel(state, insn, slot);
        state->PadCount = 0;
        return 1;
    });
}

namespace {

// Depth = saturate(e.x / e.y) into oDepth, with f a one-instruction temporary; a zero e.y gives depth 1.
uint32_t WriteDepthRatio(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, PS_COMPILE_STATE* state, uint32_t eType,
                         uint32_t e, SHADER_IR_RECORD** cursor) {
    uint32_t f = 0;
    if (!EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &f))
        return 0;
    const SHADER_SRC_DECODED ey = EmitTextureSrc(eType, e, kEmitTextureModNone, 1, 1, 1, 1),
                             ex = EmitTextureSrc(eType, e, kEmitTextureModNone, 0, 0, 0, 0);
    SHADER_SRC_DECODED eyNeg = ey;
    eyNeg.Modifier = kEmitTextureModNeg;
    const SHADER_SRC_DECODED fNeg = EmitTextureSrc(D3DSPR_TEMP, f, kEmitTextureModNeg);
    const SHADER_SRC_DECODED one =
        EmitTextureSrc(kEmitTextureTypeLiteral, kEmitTextureLiteralOne, kEmitTextureModNone, 3, 3, 3, 3);
    if (WritePixelCmp(hal, insn, EmitTextureDst(D3DSPR_TEMP, f, kEmitTextureMaskAll), ey, ey, eyNeg,
                      cursor) == 0 ||                                                          // f = |e.y|
        WritePixelCmp(hal, insn, EmitTextureDst(eType, e, 0x2), one, fNeg, ey, cursor) == 0 || // a zero y becomes 1
        WritePixelCmp(hal, insn, EmitTextureDst(eType, e, 0x1), one, fNeg, ex, cursor) == 0)   // and x too: ratio 1
        return 0;
    SHADER_INSN_DECODED rcp = PsSyntheticInsn(insn, D3DSIO_RCP, PS_PRESENT_DST_SRC1);
    rcp.Dst = EmitTextureDst(D3DSPR_TEMP, f, 0x4);
    rcp.Src[0] = EmitTextureSrc(eType, e, kEmitTextureModNone, 1, 1, 1, 1);
    if (WritePixelRecord(hal, &rcp, cursor, BuildUnaryNativeInstr, NPS_RCP, PS_FILL_BY_WRITE_MASK, 0, 0, kIrDepth) == 0)
        return 0;
    SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
    mul.Dst = EmitTextureDst(D3DSPR_TEMP, f, 0x4, 1);
    mul.Src[0] = EmitTextureSrc(D3DSPR_TEMP, f, kEmitTextureModNone, 2, 2, 2, 2);
    mul.Src[1] = EmitTextureSrc(eType, e, kEmitTextureModNone, 0, 0, 0, 0);
    if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                         PS_FILL_BY_WRITE_MASK, 0, kIrDepth) == 0)
        return 0;
    return EmitTextureWriteMov(hal, insn, EmitTextureDst(D3DSPR_DEPTHOUT, 0, 0x1),
                               EmitTextureSrc(D3DSPR_TEMP, f, kEmitTextureModNone, 2, 2, 2, 2), cursor);
}

} // namespace

uint32_t EmitPsTexDepth(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    state->MoreFlags |= PS_MORE_DEPTH_WRITTEN;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        return WriteDepthRatio(hal, insn, state, D3DSPR_TEMP, insn->Dst.Register, cursor);
    });
}

uint32_t EmitPsTexM3x2Depth(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !IsTexturePair(insn) || state->PadCount != 1)
        return 0;
    state->MoreFlags |= PS_MORE_DEPTH_WRITTEN;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        const uint32_t n = insn->Dst.Register, m = insn->Src[0].Register;
        uint32_t e = 0;
        if (n < 1 || CoordinateSlot(state, n - 1, kSlotKind3) == PS_SLOT_FREE ||
            CoordinateSlot(state, n, kSlotKind3) == PS_SLOT_FREE ||
            !EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &e))
            return 0;
        if (WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, e, 0x1), EmitTextureSrc(D3DSPR_TEXTURE, m, state->Pads[0]),
                     EmitTextureSrc(D3DSPR_TEXTURE, n - 1), cursor) == 0 ||
            WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, e, 0x2),
                     EmitTextureSrc(D3DSPR_TEXTURE, m, insn->Src[0].Modifier), EmitTextureSrc(D3DSPR_TEXTURE, n),
                     cursor) == 0 ||
            WriteDepthRatio(hal, insn, state, D3DSPR_TEMP, e, cursor) == 0)
            return 0;
        state->PadCount = 0;
        return 1;
    });
}

// ---- bump mapping, dot-product loads and the remaining 3x3 forms

namespace {

// Bump-matrix driver constants follow the stage by 4, the luminance scale and offset by 12.
constexpr uint32_t kEmitTextureBumpMatrixBase = 4, kLuminanceBase = 12;
constexpr uint32_t kFrontProjectedCoordinate = 0x80000000u; // flag b bit 31 of a slot request
constexpr uint32_t kEmitTextureModX2 = 7;

// The two-component dot form into a fetch slot: fills as BEM (source 0 by B and R in format 1, source 2 by B
// and R).
uint32_t EmitTextureWriteTernary11(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    SHADER_IR_RECORD* record = ReservePixelRecord(hal, *cursor);
    if (record == nullptr || BuildTernaryNativeInstr(hal, insn, record) == 0)
        return 0;
    SetPsField(record->Instr, PS_OPCODE, NPS_DP2ADD);
    if (GetPsField(record->Instr, PS_SRC0_FORMAT) == 1)
        FillSrc0SwizzleByMask(&record->Instr, PS_MASK_B | PS_MASK_R);
    FillSrc2SwizzleByMask(&record->Instr, PS_MASK_B | PS_MASK_R);
    ++*cursor;
    return 1;
}

} // namespace

uint32_t EmitTexBem(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t luminance) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !IsTexturePair(insn))
        return 0;
    const uint32_t n = insn->Dst.Register, m = insn->Src[0].Register;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // tN's coordinate, delivered (flag a): the perturbation adds to it, the back slot samples stage N.
        const uint32_t front = AddTextureLoadSlot(state, n, n, 1, 1, kFrontProjectedCoordinate, 0, 0);
        if (front == PS_SLOT_FREE)
            return 0;
        const uint32_t slot = AddTextureLoadSlot(state, n, n, 0, 0, 0, 0, 0);
        if (slot == PS_SLOT_FREE)
            return 0;
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_DRIVER_TEXTURE, front, 3);
        // u' = u + M00 du + M10 dv, v' = v + M01 du + M11 dv, fetched into the back slot.
        SHADER_INSN_DECODED bem = PsSyntheticInsn(insn, D3DSIO_TEXBEM, PS_PRESENT_DST_SRC3);
        bem.Dst = EmitTextureDst(PS_KIND_FETCH_SLOT, slot, kEmitTextureMaskAll);
        bem.Src[0] =
            EmitTextureSrc(PS_KIND_DRIVER_CONSTANT, n + kEmitTextureBumpMatrixBase, kEmitTextureModNone, 0, 2, 1, 3);
        bem.Src[1] = EmitTextureSrc(D3DSPR_TEXTURE, m, insn->Src[0].Modifier, 1, 0, 1, 0);
        bem.Src[2] = EmitTextureSrc(D3DSPR_TEXTURE, n, kEmitTextureModNone, 0, 1, 1, 0);
        if (EmitTextureWriteTernary11(hal, &bem, cursor) == 0)
            return 0;
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_TEXTURE, slot, 3);
        RecordSlotLevel(state, insn, slot);
        if (luminance == 0)
            return 1;
        // The luminance: a pass-through slot of its own (40 and up) = saturate(tM.b * scale + offset), then tN
        // times it.
        const uint32_t l = state->BackSlot2 > PS_TEXTURE_SLOTS ? state->BackSlot2 : PS_TEXTURE_SLOTS;
        if (l >= PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS)
            return 0;
        state->BackSlot2 = static_cast<uint8_t>(l + 1);
        SHADER_INSN_DECODED mad = PsSyntheticInsn(insn, D3DSIO_MAD, PS_PRESENT_DST_SRC3);
        mad.Dst =
            EmitTextureDst(PS_KIND_FETCH_SLOT, l, kEmitTextureMaskAll, kEmitTextureSaturate, PS_DSTFLAG_PASS_THROUGH);
        mad.Src[0] = EmitTextureSrc(D3DSPR_TEXTURE, m, kEmitTextureModNone, 2, 2, 2, 2);
        mad.Src[1] = EmitTextureSrc(PS_KIND_DRIVER_CONSTANT, n + kLuminanceBase, kEmitTextureModNone, 0, 0, 0, 0);
        mad.Src[2] = EmitTextureSrc(PS_KIND_DRIVER_CONSTANT, n + kLuminanceBase, kEmitTextureModNone, 1, 1, 1, 1);
        if (WritePixelRecord(hal, &mad, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK) == 0)
            return 0;
        const uint32_t depth = insn->TexDepth < 3 ? insn->TexDepth : 3;
        for (uint32_t c = 0; c < 4; ++c)
            state->Depth[l][c] |= (1u << depth) - 1;
        // The product reads the fetched texel and the luminance, both filled at the end of the instruction's
        // phase: it runs in the next one (in the last phase the fetch itself has no next phase, and the link
        // refuses the program).
        SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2);
        mul.TexDepth = depth + 1 < PS_PHASES ? depth + 1 : PS_PHASES - 1;
        mul.Dst = EmitTextureDst(D3DSPR_TEXTURE, n, kEmitTextureMaskAll);
        mul.Src[0] = EmitTextureSrc(D3DSPR_TEXTURE, n);
        mul.Src[1] = EmitTextureSrc(PS_KIND_FETCH_SLOT, l, kEmitTextureModNone, 0, 0, 0, 0);
        if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, 0) == 0)
            return 0;
        const SHADER_IR_RECORD& written = (*cursor)[-1];
        if (written.DstKind == PS_KIND_TEMP && written.DstNumber < PS_TEMP_NUMBERS)
            for (uint32_t c = 0; c < 4; ++c)
                state->Depth[PS_DEP_TEMP_BASE + written.DstNumber][c] |= (1u << (depth + 1)) - 1;
        return 1;
    });
}

uint32_t EmitPsTexBem(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitTexBem(hal, insn, cursor, insn->Opcode == D3DSIO_TEXBEML ? 1 : 0);
}

uint32_t EmitTexDp3(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t fetch) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !IsTexturePair(insn))
        return 0;
    const uint32_t n = insn->Dst.Register, m = insn->Src[0].Register;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        // tN's coordinate first, as texcoord tN would read it.
        SHADER_INSN_DECODED coordinate = PsSyntheticInsn(insn, D3DSIO_TEXCOORD, SHADER_HAS_DST);
        coordinate.Dst = EmitTextureDst(D3DSPR_TEXTURE, n, kEmitTextureMaskAll);
        uint32_t a = 0;
        if (EmitPsTexcoord(hal, &coordinate, cursor) == 0 || !EmitTextureTakeTemp(hal, state, PS_USE_DEFINED, &a))
            return 0;
        if (WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, a, kEmitTextureMaskAll),
                     EmitTextureSrc(D3DSPR_TEXTURE, m, insn->Src[0].Modifier), EmitTextureSrc(D3DSPR_TEXTURE, n),
                     cursor) == 0)
            return 0;
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_TEMP, a, 3);
        if (fetch == 0)
            return 1;
        const uint32_t slot = AddTextureLoadSlot(state, n, n, 0, 0, 0, 0, 0);
        if (slot == PS_SLOT_FREE)
            return 0;
        SetTextureSlotKind(state, slot, kSlotKind3);
        if (EmitTextureWriteMov(hal, insn, EmitTextureDst(D3DSPR_TEMP, a, 0x6),
                                EmitTextureSrc(kEmitTextureTypeLiteral, 0, kEmitTextureModNone, 3, 3, 3, 3),
                                cursor) == 0 ||
            WriteFetch(hal, insn, slot, kMaskXyz, EmitTextureSrc(D3DSPR_TEMP, a), cursor) == 0)
            return 0;
        RecordSlotLevel(state, insn, slot);
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_TEXTURE, slot, 3);
        return 1;
    });
}

uint32_t EmitPsTexDp3(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    return EmitTexDp3(hal, insn, cursor, insn->Opcode == D3DSIO_TEXDP3TEX ? 1 : 0);
}

uint32_t EmitPsTexM3x3(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || !IsTexturePair(insn))
        return 0;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t a = 0, slot = 0;
        if (!EmitTextureTakeTemp(hal, state, PS_USE_DEFINED, &a) ||
            EmitMatrixRows3(hal, state, insn, &slot, a, cursor, kSlotKind3) == 0)
            return 0;
        Map(state, D3DSPR_TEXTURE, insn->Dst.Register, PS_KIND_TEMP, a, 3);
        state->PadCount = 0;
        return 1;
    });
}

uint32_t EmitPsTexM3x3Spec(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    const bool variable = insn->Opcode == D3DSIO_TEXM3x3VSPEC;
    if (state == nullptr || !IsTexturePair(insn) || (!variable && !PsHasSource(insn, 1)))
        return 0;
    const uint32_t n = insn->Dst.Register;
    return EmitAtomically(cursor, [&]() -> uint32_t {
        uint32_t a = 0, b = 0, c = 0, slot = 0;
        if (!EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &a) ||
            !EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &b) ||
            !EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &c) ||
            EmitMatrixRows3(hal, state, insn, &slot, a, cursor, kSlotKind3) == 0)
            return 0;
        SHADER_SRC_DECODED eye = variable ? EmitTextureSrc(D3DSPR_TEMP, 0) : insn->Src[1];
        if (variable) {
            // The eye vector from the w components of the three rows' coordinates.
            uint32_t e = 0;
            if (!EmitTextureTakeTemp(hal, state, PS_USE_ONE_INSTRUCTION, &e))
                return 0;
            for (uint32_t row = 0; row < 3; ++row)
                if (EmitTextureWriteMov(hal, insn, EmitTextureDst(D3DSPR_TEMP, e, 1u << row),
                                        EmitTextureSrc(D3DSPR_TEXTURE, n - 2 + row, kEmitTextureModNone, 3, 3, 3, 3),
                                        cursor) == 0)
                    return 0;
            eye = EmitTextureSrc(D3DSPR_TEMP, e);
        }
        SHADER_SRC_DECODED eyeNeg = eye;
        eyeNeg.Modifier = kEmitTextureModNeg;
        if (WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, b, kEmitTextureMaskAll), EmitTextureSrc(D3DSPR_TEMP, a),
                     eye, cursor) == 0 ||
            WriteDp3(hal, insn, EmitTextureDst(D3DSPR_TEMP, c, kEmitTextureMaskAll), EmitTextureSrc(D3DSPR_TEMP, a),
                     EmitTextureSrc(D3DSPR_TEMP, a), cursor) == 0)
            return 0;
        SHADER_INSN_DECODED rcp = PsSyntheticInsn(insn, D3DSIO_RCP, PS_PRESENT_DST_SRC1); // c.x = 1 / (N.N)
        rcp.Dst = EmitTextureDst(D3DSPR_TEMP, c, 0x1);
        rcp.Src[0] = EmitTextureSrc(D3DSPR_TEMP, c, kEmitTextureModNone, 0, 0, 0, 0);
        if (WritePixelRecord(hal, &rcp, cursor, BuildUnaryNativeInstr, NPS_RCP, PS_FILL_BY_WRITE_MASK, 0, 0) == 0)
            return 0;
        SHADER_INSN_DECODED mul = PsSyntheticInsn(insn, D3DSIO_MUL, PS_PRESENT_DST_SRC2); // b = 2 (N.E) N
        mul.Dst = EmitTextureDst(D3DSPR_TEMP, b, kEmitTextureMaskAll);
        mul.Src[0] = EmitTextureSrc(D3DSPR_TEMP, b, kEmitTextureModX2);
        mul.Src[1] = EmitTextureSrc(D3DSPR_TEMP, a);
        if (WritePixelRecord(hal, &mul, cursor, BuildBinaryNativeInstr, NPS_MUL, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, 0) == 0)
            return 0;
        // R = 2 (N.E) / (N.N) N - E: Direct3D 9's reflection, which does not assume a unit normal.
        SHADER_INSN_DECODED mad = PsSyntheticInsn(insn, D3DSIO_MAD, PS_PRESENT_DST_SRC3);
        mad.Dst = EmitTextureDst(PS_KIND_FETCH_SLOT, slot, kMaskXyz);
        mad.Src[0] = EmitTextureSrc(D3DSPR_TEMP, b);
        mad.Src[1] = EmitTextureSrc(D3DSPR_TEMP, c, kEmitTextureModNone, 0, 0, 0, 0);
        mad.Src[2] = eyeNeg;
        if (WritePixelRecord(hal, &mad, cursor, BuildTernaryNativeInstr, NPS_MAD, PS_FILL_BY_WRITE_MASK,
                             PS_FILL_BY_WRITE_MASK, PS_FILL_BY_WRITE_MASK) == 0)
            return 0;
        Map(state, D3DSPR_TEXTURE, n, PS_KIND_TEXTURE, slot, 3);
        RecordSlotLevel(state, insn, slot);
        state->PadCount = 0;
        return 1;
    });
}
