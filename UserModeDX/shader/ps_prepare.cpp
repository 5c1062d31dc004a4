// The steps around every pixel emitter: texture-dependency depth, source and destination preparation, the
// finishing of a destination, and the texture-fetch slot records.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/state/state_services.h"

namespace {

// The dependency entry of a placed register, or -1 for a kind without one.
int32_t DepEntry(uint32_t kind, uint32_t location) {
    // Temporaries sit above the texture entries: location n maps to PS_DEP_TEMP_BASE + n. An
    // out-of-range location gives -1, so no caller indexes Depth past its end.
    if (kind == PS_KIND_TEMP)
        return location < PS_TEMP_NUMBERS ? static_cast<int32_t>(PS_DEP_TEMP_BASE + location) : -1;
    // Texture registers and fetch slots share the entries below PS_DEP_TEMP_BASE, so the same
    // location in either kind names the same entry.
    if (kind == PS_KIND_TEXTURE || kind == PS_KIND_FETCH_SLOT)
        return location < PS_DEP_TEMP_BASE ? static_cast<int32_t>(location) : -1;
    return -1;
}

// Each component has its own mask, with bit n set when its value lies more than n texture levels
// deep. One component at that level is enough.
bool AnyHas(const uint32_t masks[4], uint32_t level) {
    for (uint32_t c = 0; c < 4; ++c)
        if ((masks[c] >> level) & 1)
            return true;
    return false;
}

// RecordDependencyDepth stores depths as runs of low bits, so the first level that no component
// has is the depth. Masks 0x1, 0x3, 0, 0 give 2. The limit is 4.
uint32_t Levels(const uint32_t masks[4]) {
    uint32_t d = 0;
    while (d < 4 && AnyHas(masks, d))
        ++d;
    return d;
}

// Emits a synthetic instruction through the emitter column of an opcode row. 1 emitted, 0 refused.
uint32_t EmitThroughRow(HAL_CONTEXT* context, uint32_t opcode, SHADER_INSN_DECODED* synthetic,
                        SHADER_IR_RECORD** cursor) {
    const SHADER_OPCODE_ROW* row = nullptr;
    // The row's own opcode is compared as well, so a lookup that yields another opcode's row is
    // refused rather than emitted through the wrong emitter.
    if (LookupShaderOpcode(context, &row, synthetic, opcode) != 0 || row == nullptr || row->Opcode != opcode ||
        row->pfnEmitPs == nullptr)
        return 0;
    return row->pfnEmitPs(context, synthetic, cursor) != 0 ? 1 : 0;
}

// The instruction starts zeroed and has no operands until the caller fills them and sets Present.
// Copying TexDepth makes the helper instruction carry the same depth as the instruction it serves.
SHADER_INSN_DECODED PrepareSynthetic(const SHADER_INSN_DECODED* insn, uint32_t opcode) {
    SHADER_INSN_DECODED s{};
    s.ShaderKind = SHADER_KIND_PIXEL;
    s.CompileState = insn->CompileState;
    s.TexDepth = insn->TexDepth;
    s.Opcode = opcode;
    s.Control = insn->Control;
    return s;
}

// Emits MOV (or MUL by the built-in one) dst.xyzw = source register.
uint32_t EmitMove(HAL_CONTEXT* context, const SHADER_INSN_DECODED* insn, uint32_t dstType, uint32_t dstNumber,
                  uint32_t srcType, uint32_t srcNumber, uint32_t dstFlags, bool timesOne, SHADER_IR_RECORD** cursor) {
    SHADER_INSN_DECODED s = PrepareSynthetic(insn, timesOne ? D3DSIO_MUL : D3DSIO_MOV);
    // Of the result modifier only bit 1 is carried over, and all four channels are written
    // whatever the write mask of the original instruction.
    SetDecodedDst(&s.Dst, dstType, dstNumber, insn->Dst.ResultModifier & 2, 0, 0xF, dstFlags);
    SetDecodedSrc(&s.Src[0], srcType, srcNumber, 0, 0, 1, 2, 3);
    s.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
    if (timesOne) {
        SetDecodedSrc(&s.Src[1], PS_KIND_LITERAL, PS_SEL_ONE, 0, 0, 1, 2, 3);
        // The presence bits of the sources are consecutive, so shifting the bit of source 0 by one
        // marks source 1.
        s.Present |= SHADER_HAS_SRC0 << 1;
    }
    return EmitThroughRow(context, s.Opcode, &s, cursor);
}

// Gives the number of rows of a matrix opcode. PrepareSources uses it as the number of consecutive
// source registers, FinishDestination as the number of trailing records to patch.
uint32_t CoveredRegisters(uint32_t opcode) {
    switch (opcode) {
        case D3DSIO_M4x4:
        case D3DSIO_M3x4:
            return 4;
        case D3DSIO_M4x3:
        case D3DSIO_M3x3:
            return 3;
        case D3DSIO_M3x2:
            return 2;
        default:
            return 1;
    }
}

} // namespace

// Takes the larger of the depth the sources reach and the depth already recorded for the
// destination. It only reads the masks; RecordDependencyDepth updates them from TexDepth.
uint32_t ComputeDependencyDepth(SHADER_INSN_DECODED* insn) {
    // A depth already set, as on a synthetic instruction, is taken as it stands.
    if (insn->TexDepth != 0)
        return insn->TexDepth;
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr)
        return 0;
    uint32_t j = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        if (!PsHasSource(insn, k))
            continue;
        uint32_t kind = 0, location = 0, cls = 0;
        if (LookupShaderRegister(state, insn->Src[k].Type, insn->Src[k].Register, &kind, &location, &cls, 0) == 0)
            continue;
        const int32_t e = DepEntry(kind, location);
        if (e < 0)
            continue;
        // j carries over from source to source and so ends at the maximum. Depths 1, 3 and 2 move
        // it to 1, then to 3, and the last source leaves it there because it lacks bit 3.
        while (j < 4 && AnyHas(state->Depth[e], j))
            ++j;
    }
    // During a retry the old depth of the destination does not count, in step with
    // RecordDependencyDepth, which then replaces masks instead of merging into them.
    if ((state->Flags & PS_STATE_RETRY) != 0 || (insn->Present & SHADER_HAS_DST) == 0)
        return j;
    uint32_t d = 0;
    if (insn->Dst.Type == D3DSPR_COLOROUT) {
        d = Levels(state->ColorDepth);
    } else if (insn->Dst.Type == D3DSPR_TEMP || insn->Dst.Type == D3DSPR_TEXTURE) {
        uint32_t kind = 0, location = 0, cls = 0;
        if (LookupShaderRegister(state, insn->Dst.Type, insn->Dst.Register, &kind, &location, &cls, 0) != 0) {
            const int32_t e = DepEntry(kind, location);
            if (e >= 0)
                d = Levels(state->Depth[e]);
            // A temporary placed in a texture register has two entries: that of the texture
            // register and that of its own number. The deeper one counts, since a partial write
            // moves the value back to its own register.
            if (insn->Dst.Type == D3DSPR_TEMP && kind == PS_KIND_TEXTURE) {
                const int32_t own = DepEntry(PS_KIND_TEMP, insn->Dst.Register);
                if (own >= 0) {
                    const uint32_t o = Levels(state->Depth[own]);
                    if (o > d)
                        d = o;
                }
            }
        }
    }
    return j > d ? j : d;
}

void RecordDependencyDepth(SHADER_INSN_DECODED* insn) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0)
        return;
    const uint32_t depth = insn->TexDepth > 4 ? 4 : insn->TexDepth;
    // Depth 3 becomes 0x7 and depth 0 becomes 0. The clamp to 4 matches the limit at which the
    // readers stop counting.
    const uint32_t mask = (1u << depth) - 1;
    uint32_t* masks = nullptr;
    if (insn->Dst.Type == D3DSPR_COLOROUT) {
        masks = state->ColorDepth;
    } else {
        uint32_t kind = 0, location = 0, cls = 0;
        if (LookupShaderRegister(state, insn->Dst.Type, insn->Dst.Register, &kind, &location, &cls, 0) == 0)
            return;
        const int32_t e = DepEntry(kind, location);
        if (e < 0)
            return;
        masks = state->Depth[e];
    }
    // Outside a retry a mask can only grow: 0x7 merged with depth 1 stays 0x7. A retry assigns,
    // giving 0x1. Components outside the write mask keep their value in both cases.
    const bool assign = (state->Flags & PS_STATE_RETRY) != 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (((insn->Dst.WriteMask >> c) & 1) == 0)
            continue;
        masks[c] = assign ? mask : (masks[c] | mask);
    }
}

// Returns which components of a source register are read, after the swizzle. It falls back to all
// four when there is no state, the source index is above 3, or the shader is older than ps_2_0.
uint32_t SourceComponentMask(const SHADER_INSN_DECODED* insn, uint32_t source) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || source > 3 || state->VersionToken < D3DPS_VERSION(2, 0))
        return 0xF;
    // The write mask decides which channels are read, except for DP3 and DP4, whose channel count
    // is fixed however few channels they write.
    uint32_t channels = insn->Dst.WriteMask;
    if (insn->Opcode == D3DSIO_DP3)
        channels = 0x7;
    else if (insn->Opcode == D3DSIO_DP4)
        channels = 0xF;
    uint32_t out = 0;
    // Each channel read is traced through the selector: write mask 0x3 with selectors w and x sets
    // bits 3 and 0, giving 0x9.
    for (uint32_t c = 0; c < 4; ++c)
        if ((channels >> c) & 1)
            out |= 1u << (insn->Src[source].Select[c] & 3);
    return out;
}

// Must run before the instruction is emitted: it may put coordinate loads at the cursor and
// rewrites source types in the instruction itself. Returns 0 when a register is out of range or a
// load is refused.
uint32_t PrepareSources(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor,
                        uint32_t sourceCount) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr)
        return 0;
    const uint32_t count = sourceCount < 3 ? sourceCount : 3;
    for (uint32_t k = 0; k < count; ++k) {
        SHADER_SRC_DECODED& src = insn->Src[k];
        if (src.Type == D3DSPR_INPUT && src.Register == 0)
            state->Flags16 |= PS_F16_READS_V0;
        // The components read are accumulated over the whole shader, so several instructions
        // reading different parts of one constant add up.
        if (src.Type == D3DSPR_CONST && src.Register < PS_CONSTANTS)
            state->ConstBytes[src.Register][0] |= static_cast<uint8_t>(SourceComponentMask(insn, k));
        if (src.Type != D3DSPR_TEXTURE || state->VersionToken < D3DPS_VERSION(2, 0) || insn->Opcode == D3DSIO_DCL ||
            insn->Opcode == D3DSIO_TEX)
            continue;
        // ps_2_0 texture registers are read through the driver's texture registers, loaded once each.
        src.Type = PS_REGTYPE_DRIVER_TEXTURE;
        // A matrix opcode names only its first row, so each following register needs its load too:
        // M4x3 on register 2 covers 2, 3 and 4.
        const uint32_t covered = CoveredRegisters(insn->Opcode);
        for (uint32_t i = 0; i < covered; ++i) {
            const uint32_t r = src.Register + i;
            // The check comes before both tables are indexed, because the base register plus the
            // row can run past the last coordinate input.
            if (r >= PS_TEXCOORD_INPUTS)
                return 0;
            if (state->DriverTextureMap[r].Valid != 0)
                continue;
            SHADER_INSN_DECODED load = PrepareSynthetic(insn, D3DSIO_TEXCOORD);
            // The load writes just the components held in TexcoordInput for this register, the
            // same entry whose zero value ShaderTexIndexWord treats as undeclared.
            SetDecodedDst(&load.Dst, PS_REGTYPE_DRIVER_TEXTURE, r, insn->Dst.ResultModifier & 2, 0,
                          state->TexcoordInput[r][0], 0);
            SetDecodedSrc(&load.Src[0], D3DSPR_TEXTURE, r, 0, 0, 1, 2, 3);
            load.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
            if (EmitThroughRow(context, D3DSIO_TEXCOORD, &load, cursor) == 0)
                return 0;
        }
    }
    return 1;
}

// Decides whether PrepareDestination copies with a multiplication by one instead of a plain move.
// It depends on the current register mapping, so it has to be asked before the destination is
// remapped.
uint32_t ReadsThreeTextureOperands(HAL_CONTEXT* context, PS_COMPILE_STATE* state, const SHADER_INSN_DECODED* insn) {
    switch (insn->Opcode) {
        case D3DSIO_MAD:
        case D3DSIO_SLT:
        case D3DSIO_SGE:
        case D3DSIO_LRP:
        case D3DSIO_CMP:
        case D3DSIO_DP2ADD:
            break;
        default:
            return 0;
    }
    // SLT and SGE pass the switch as well, but any instruction lacking one of the three sources
    // stops here.
    if (!PsHasSource(insn, 0) || !PsHasSource(insn, 1) || !PsHasSource(insn, 2))
        return 0;
    uint32_t kind[3]{}, location[3]{};
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t cls = 0;
        if (LookupShaderRegister(state, insn->Src[k].Type, insn->Src[k].Register, &kind[k], &location[k], &cls, 0) == 0)
            return 0;
    }
    auto placedInTexture = [](uint32_t k) { return k == PS_KIND_TEXTURE || k == PS_KIND_DRIVER_TEXTURE; };
    bool qualifies = placedInTexture(kind[0]) && placedInTexture(kind[1]) && placedInTexture(kind[2]);
    // This application case goes by the register types as written in the shader, not by where the
    // registers are placed.
    if (!qualifies && context != nullptr && context->ApplicationId == 308 &&
        (context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0)
        qualifies =
            insn->Src[0].Type == D3DSPR_TEMP && insn->Src[1].Type == D3DSPR_CONST && insn->Src[2].Type == D3DSPR_INPUT;
    if (!qualifies)
        return 0;
    // The third source must lie apart from the other two: locations 1, 1, 2 qualify, while 1, 2, 1
    // do not.
    return location[2] != location[0] && location[2] != location[1] ? 1 : 0;
}

// Readies the destination so that a partial write keeps the channels it does not touch. Returns 0
// to go on, PS_PREPARE_FAILED on failure, and 1 when a fully written temporary still has its old
// mapping, which FinishDestination replaces.
uint32_t PrepareDestination(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    SHADER_DST_DECODED& dst = insn->Dst;
    uint32_t kind = 0, location = 0, cls = 0;
    if (LookupShaderRegister(state, dst.Type, dst.Register, &kind, &location, &cls, 0) == 0)
        return PS_PREPARE_FAILED;
    if (dst.Type == D3DSPR_DEPTHOUT)
        state->MoreFlags |= PS_MORE_DEPTH_WRITTEN;
    const bool full = dst.WriteMask == 0xF;
    CONTEXT_3D* c3d = state->Context;

    if (dst.Type == D3DSPR_TEMP && kind == PS_KIND_TEXTURE) {
        // A full write replaces every channel, so the old contents need no copy and the mapping is
        // left alone here.
        if (full)
            return insn->Opcode == D3DSIO_TEX ? 0 : 1;
        if (insn->Opcode == D3DSIO_TEXCOORD)
            return 0;
        const bool timesOne = ReadsThreeTextureOperands(context, state, insn) != 0 &&
                              (insn->Src[0].Register == dst.Register || insn->Src[1].Register == dst.Register ||
                               insn->Src[2].Register == dst.Register);
        // The mapping changes first so that the destination of the move resolves to the
        // temporary's own register. The old place survives only in location, which is why the move
        // names its source by that number.
        MapShaderRegister(c3d, state, D3DSPR_TEMP, dst.Register, PS_KIND_TEMP, dst.Register, 3, 0);
        if (EmitMove(context, insn, D3DSPR_TEMP, dst.Register, D3DSPR_TEXTURE, location, 0, timesOne, cursor) == 0)
            return PS_PREPARE_FAILED;
        return 0;
    }
    if (dst.Type == D3DSPR_TEXTURE && !full) {
        uint32_t target = location;
        if (kind == PS_KIND_TEXTURE) {
            // A texture register that no load slot names holds nothing to preserve, so no copy is
            // made.
            if (IsTextureRegisterLoaded(state, dst.Register) == 0)
                return 0;
            target = AllocPixelTempRegister(context, state, PS_USE_DEFINED);
        } else if (kind == PS_KIND_DRIVER_TEXTURE) {
            target = AllocPixelTempRegister(context, state, PS_USE_DEFINED);
        }
        if (target >= PixelTempNone(state))
            return PS_PREPARE_FAILED;
        // Here the move comes before the remapping, the reverse of the temporary case: its source
        // is the shader's texture register, which must still resolve to the old place.
        if (EmitMove(context, insn, D3DSPR_TEMP, target, D3DSPR_TEXTURE, dst.Register, 0, false, cursor) == 0)
            return PS_PREPARE_FAILED;
        MapShaderRegister(c3d, state, D3DSPR_TEXTURE, dst.Register, PS_KIND_TEMP, target, 3, 0);
        // The instruction itself is redirected, so the emitter and FinishDestination both see the
        // temporary as destination.
        dst.Type = D3DSPR_TEMP;
        dst.Register = target;
        return 0;
    }
    if (dst.Type == D3DSPR_TEMP && kind == PS_KIND_DRIVER_TEXTURE) {
        if (full)
            return insn->Opcode == D3DSIO_TEX || insn->Opcode == D3DSIO_TEXCOORD ? 0 : 1;
        if (insn->Opcode == D3DSIO_TEXCOORD)
            return 0;
        MapShaderRegister(c3d, state, D3DSPR_TEMP, dst.Register, PS_KIND_TEMP, dst.Register, 3, 0);
        // Same copy as for a temporary in a texture register, but read from the driver's texture
        // register and with the format fix-up flag on the destination.
        if (EmitMove(context, insn, D3DSPR_TEMP, dst.Register, PS_REGTYPE_DRIVER_TEXTURE, location,
                     PS_DSTFLAG_FORMAT_FIXUP, false, cursor) == 0)
            return PS_PREPARE_FAILED;
        return 0;
    }
    return 0;
}

// Runs after the emitter. Start is the cursor from before the emission, and the cursor points one
// past the last record written.
uint32_t FinishDestination(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* start,
                           SHADER_IR_RECORD** cursor) {
    PS_COMPILE_STATE* state = PsStateOf(insn);
    if (state == nullptr || cursor == nullptr || *cursor == nullptr)
        return 1;
    uint32_t records = CoveredRegisters(insn->Opcode);
    if (insn->Opcode == D3DSIO_SINCOS)
        records = 0;
    const ptrdiff_t written = start != nullptr ? *cursor - start : 0;
    // Never reaches back past start, so records of earlier instructions stay intact: an M4x4 that
    // wrote three records gets three patched, and a null start gets none.
    if (written < static_cast<ptrdiff_t>(records))
        records = static_cast<uint32_t>(written > 0 ? written : 0);
    const SHADER_DST_DECODED& dst = insn->Dst;
    for (uint32_t k = 1; k <= records; ++k) {
        SHADER_IR_RECORD& r = (*cursor)[-static_cast<ptrdiff_t>(k)];
        r.DstNumber = static_cast<uint16_t>(dst.Register);
        r.DstKind = static_cast<uint16_t>(dst.Type);
        r.DstClass = 3;
    }
    // From here on the destination lives in the register of its own type and number, ending any
    // placement elsewhere.
    MapShaderRegister(state->Context, state, dst.Type, dst.Register, dst.Type, dst.Register, 3, 0);
    // Writing r0 clears the flag, but in a shared context a partial write keeps it.
    if (dst.Type == D3DSPR_TEMP && dst.Register == 0 &&
        !(context != nullptr && context->Kind == HAL_CONTEXT_KIND_SHARED && dst.WriteMask != 0xF))
        state->Flags16 &= static_cast<uint16_t>(~PS_F16_FINAL_MOV);
    return 1;
}

uint32_t AddTextureLoadSlot(PS_COMPILE_STATE* state, uint32_t coordinate, uint32_t texture, uint32_t flagA,
                            uint32_t fromFront, uint32_t flagB, uint32_t flagC, uint32_t extra) {
    // Slots are handed out from both ends of one table, and it is full when the two positions
    // meet. PS_SLOT_FREE then reports failure, before the key is touched.
    if (texture >= PS_KEY_TEXTURES || state->FrontSlot >= state->BackSlot)
        return PS_SLOT_FREE;
    if (state->Key != nullptr) {
        PS_STATE_KEY& key = *state->Key;
        key.TextureUsed[texture] = 0xFF;
        key.TextureMask |= static_cast<uint16_t>(1u << texture);
        // Three bits per texture: texture 2 sets bits 6 to 8. The 64-bit operand is needed from
        // texture 10 up, where the field passes bit 31.
        key.TextureBits |= static_cast<uint64_t>(7) << (3 * texture);
        key.TextureMask2 |= static_cast<uint16_t>(1u << texture);
    }
    if (state->VersionToken < D3DPS_VERSION(2, 0) && texture > state->HighestTexture)
        state->HighestTexture = static_cast<uint8_t>(texture);
    uint32_t slot = 0;
    // FrontSlot is the next free slot and BackSlot the last one taken, hence the increment after
    // and the decrement before. With 0 and 16 the front gives slot 0 and the back slot 15.
    if (fromFront != 0)
        slot = state->FrontSlot++;
    else
        slot = --state->BackSlot;
    PS_TEX_SLOT& s = state->TexSlots[slot];
    s.Coordinate = static_cast<uint8_t>(coordinate);
    s.Kind = 4;
    // The upper four flag bits of the slot survive; the lower four are built anew.
    uint8_t flags = s.Flags & 0xF0;
    if (flagC != 0 || (fromFront != 0 && flagA != 0))
        flags |= 0x1;
    // flagB carries two conditions, its top bit and the rest: 0x80000000 sets only 0x4, while
    // 0x80000001 sets 0x2 and 0x4.
    if ((flagB & 0x7FFFFFFF) != 0)
        flags |= 0x2;
    if ((flagB >> 31) != 0)
        flags |= 0x4;
    if (flagA != 0)
        flags |= 0x8;
    s.Flags = flags;
    s.Texture = static_cast<uint8_t>(texture);
    s.Extra = static_cast<uint8_t>(extra);
    return slot;
}

// Replaces the kind 4 that AddTextureLoadSlot gives every new slot. A slot number outside the
// table is ignored.
void SetTextureSlotKind(PS_COMPILE_STATE* state, uint32_t slot, uint32_t kind) {
    if (slot < PS_TEXTURE_SLOTS)
        state->TexSlots[slot].Kind = static_cast<uint8_t>(kind);
}

uint32_t IsTextureRegisterLoaded(PS_COMPILE_STATE* state, uint32_t texture) {
    // All slots are searched, taken or not, so an unused slot must hold a Texture value that
    // matches no register number.
    for (const PS_TEX_SLOT& s : state->TexSlots)
        if (s.Texture == texture)
            return 1;
    return 0;
}
