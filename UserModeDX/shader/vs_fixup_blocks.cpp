// The output blocks of the vertex program fix-up: position with 1/w (clamped, snapped, rotated or resampled),
// colours, fog and texture coordinates multiplied by 1/w, point-size clamp and defaults, fog default, wrapped
// coordinates and the outputs staged until the end of the program.
#include "UserModeDX/shader/vs_fixup.h"

namespace {

constexpr uint32_t kShadeFlat = 1;                // D3DSHADE_FLAT
constexpr uint32_t kFvfXyzrhwDiffuse = 0x44;      // D3DFVF_XYZRHW | D3DFVF_DIFFUSE
constexpr uint32_t kConstantPretransformed = 126; // shader constant added to position and w of the FF form
constexpr uint32_t kPatch0LNoRcpClamp = 1u << 16; // VKTDW_GamePatchFlags_0L: no 1/w clamp
constexpr uint32_t kPatch0HDepthScale = 1u << 3;  // VKTDW_GamePatchFlags_0H: depth-texture coordinate scale
// With both bits set EmitPositionWBlock emits the two-sided clamp; with only the min bit it emits
// a single MIN, and in the remaining cases a single MAX. Bit 2 of the point-sprite word forces the
// two-sided form whatever these bits say.
constexpr uint32_t kPatch0HClampMax = 1u << 8;    // VKTDW_GamePatchFlags_0H: the 1/w clamp forms
constexpr uint32_t kPatch0HClampMin = 1u << 9;
constexpr uint32_t kPatch2LSnapVs = 1u << 13; // VKTDW_GamePatchFlags_2L: pixel snapping of a VS
constexpr uint32_t kPatch2LColorRedirect = 1u << 16;
constexpr uint32_t kPatch2LSnapFf = 1u << 26;
constexpr uint32_t kPatch2LWClamp = 1u << 31;
constexpr uint32_t kPatch2HTexcoord3Offset = 1u << 7;
// The first pair keeps the 1/w clamp on even when the patch bit turns it off. The second pair is a
// precondition for the offset on coordinate 3, which needs its patch bit as well.
constexpr uint32_t kAppClampA = 247, kAppClampB = 248, kAppOffsetA = 257, kAppOffsetB = 258;
constexpr uint16_t kPointSpritesOn = 1u << 0, kPointSpriteAltBound = 1u << 2;
constexpr uint32_t kRotationHalf = 3, kRotation16 = 16, kRotation19 = 19;
constexpr uint32_t kSampleKindDepth = 2;
constexpr uint32_t kFlagPretransformed = 0x8; // VS_COMPILE_STATE::FlagByte

HAL_CONTEXT* HalOf(CONTEXT_3D* c) {
    return c != nullptr ? c->owner : nullptr;
}
// On this kind the viewport scale k0 is multiplied in by the position output block; on the others
// EmitPositionWBlock has already folded it into the 1/w register. Both blocks must test the same
// condition, or the scale is applied twice or not at all.
bool FixupKind8(const HAL_CONTEXT* hal) {
    return hal != nullptr && hal->Kind == HAL_CONTEXT_KIND_SHARED;
}
// A null context counts as smooth shading, so colours are then multiplied by 1/w.
bool Flat(const CONTEXT_3D* c) {
    return c != nullptr && c->renderStates[D3DRS_SHADEMODE] == kShadeFlat;
}
bool Pretransformed(const VS_COMPILE_STATE* state) {
    return (state->FlagByte & kFlagPretransformed) != 0;
}
bool Deferred(const NATIVE_VS_INSTR& r) {
    return (r.Word[3] & VSR2_DEFERRED) != 0;
}
// Any nonzero value switches the render-target rotation off and makes the position block leave its
// result in slot 8, where EmitResampledPositionBlock picks it up. Without a draw state there is no
// resampling.
uint32_t ResampleMode(const CONTEXT_3D* c) {
    const ENGINE_DRAW_STATE* ds = VsDrawState(c);
    return ds != nullptr ? ds->resampleWord : 0;
}
uint16_t PointSpriteWord(const CONTEXT_3D* c) {
    const ENGINE_DRAW_STATE* ds = VsDrawState(c);
    return ds != nullptr ? ds->pointSpriteWord : 0;
}
// The 1/w clamp switch: on unless patch 0L bit 16 is set, always for two applications.
bool RcpClampOn(const HAL_CONTEXT* hal) {
    const uint32_t app = hal != nullptr ? hal->ApplicationId : 0;
    return (VsGamePatch(hal, GAME_PATCH_0_LOW) & kPatch0LNoRcpClamp) == 0 || app == kAppClampA || app == kAppClampB;
}

// The record redirected to a temporary with the given mask (lower half, not an output).
NATIVE_VS_INSTR Redirected(const NATIVE_VS_INSTR& r, uint32_t reg, uint32_t mask) {
    // Keeps the opcode, operands and saturate flag, so the temporary receives the value the output
    // would have had. The colour-entry bit is cleared because it belongs to output writes, and a
    // caller that later turns the word back into an output sets it again.
    NATIVE_VS_INSTR out = r;
    VsDst d = VsDestination(r);
    VsSetDestination(&out, VsDst{reg, mask, false, false, d.Saturate});
    out.Word[0] &= ~VSW0_COLOR_ENTRY;
    return out;
}

// The output the record names: its destination register and half.
VsDst OutputOf(const NATIVE_VS_INSTR& r, uint32_t mask) {
    // Saturate is dropped: clamping, where wanted, has already been done by the redirected
    // instruction or by a separate word.
    const VsDst d = VsDestination(r);
    return VsDst{d.Reg, mask, true, d.Upper, false};
}

// Index 0-3 and layout entry of the colour a record writes.
bool ColorOf(const NATIVE_VS_INSTR& r, uint32_t* index, uint32_t* entry) {
    // The first match wins. Colours 0 and 1 are flagged in the first flag word, 2 and 3 in the
    // second; when none is flagged, index and entry stay untouched and must not be used.
    if ((r.Word[2] & VSR_COLOR0) != 0)
        return *index = 0, *entry = VS_ENTRY_COLOR0, true;
    if ((r.Word[2] & VSR_COLOR1) != 0)
        return *index = 1, *entry = VS_ENTRY_COLOR1, true;
    if ((r.Word[3] & VSR2_COLOR2) != 0)
        return *index = 2, *entry = VS_ENTRY_COLOR2, true;
    if ((r.Word[3] & VSR2_COLOR3) != 0)
        return *index = 3, *entry = VS_ENTRY_COLOR3, true;
    return false;
}

// The texture coordinate a record writes, or 8.
uint32_t TexcoordOf(const NATIVE_VS_INSTR& r) {
    // The flags are bits 4 to 11 of the first flag word, and the lowest one set wins. Bit 7 alone,
    // for example, gives coordinate 3.
    for (uint32_t n = 0; n < 8; ++n)
        if ((r.Word[2] & (VSR_TEXCOORD0 << n)) != 0)
            return n;
    return 8;
}

// Accepts null because VsEmit's result is passed on unchecked. The bit is set or cleared
// explicitly, as the word may be a copy of a record that carried another state.
void SetColorEntryFlag(NATIVE_VS_INSTR* r, const VS_COMPILE_STATE* state, uint32_t index) {
    if (r == nullptr)
        return;
    if (state->Fixup.ColorEntryFlag[index] != 0)
        r->Word[0] |= VSW0_COLOR_ENTRY;
    else
        r->Word[0] &= ~VSW0_COLOR_ENTRY;
}

// The rotation swizzles {s1, s2, s3} of a rotation code.
bool RotationSwizzles(uint32_t code, uint8_t* s1, uint8_t* s2, uint8_t* s3) {
    // The rotated position is p.s1 * k2.s2 + k5.s3. Codes 16 and 19 exchange x and y through s1,
    // code 3 leaves them in place, and z and w keep their own lanes in each case. An unknown code
    // returns false, and the caller then emits no rotation.
    switch (code) {
        case kRotationHalf:
            *s1 = VSZ_XYZW, *s2 = VsSwizzle(3, 3, 2, 2), *s3 = VSZ_XYZW;
            return true;
        case kRotation16:
            *s1 = VsSwizzle(1, 0, 2, 3), *s2 = VsSwizzle(3, 2, 2, 2), *s3 = VsSwizzle(1, 3, 2, 3);
            return true;
        case kRotation19:
            *s1 = VsSwizzle(1, 0, 2, 3), *s2 = VsSwizzle(2, 3, 2, 2), *s3 = VsSwizzle(3, 0, 2, 3);
            return true;
        default:
            return false;
    }
}

// Moves the write position past the block just committed and adds it to the total. A block that
// failed reports 0 words, so the next one starts at the same position and leaves no gap.
void Accumulate(uint32_t* position, uint32_t* total, uint32_t n) {
    *position += n;
    *total += n;
}

} // namespace

// ---------------------------------------------------------------- position w
void EmitWClampBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* copy, uint32_t position,
                     uint32_t* count, uint32_t slot2Register, uint32_t slot0Register) {
    // Replaces w by the bound k3.w when |w| exceeds it, then takes the reciprocal. With a bound of
    // 100, w = 250 gives |w| = 250, x = 1, y = 0, z = 1 * 100 and w = 0 * 250 + 100, so 1/w is
    // 0.01. With w = 4 the flags are x = 0 and y = 1, w stays 4 and 1/w is 0.25. A w of -250 also
    // ends as +100.
    VsBlock b = VsBeginBlock(HalOf(context), state);
    const VsOp w2{VSF_TEMP, slot2Register, VSZ_WWWW, false}, negW2{VSF_TEMP, slot2Register, VSZ_WWWW, true};
    const VsOp z2{VSF_TEMP, slot2Register, VSZ_ZZZZ, false}, x2{VSF_TEMP, slot2Register, VSZ_XXXX, false};
    const VsOp y2{VSF_TEMP, slot2Register, VSZ_YYYY, false};
    const VsOp bound = VsFixed(&b, 3, VSZ_WWWW);
    auto t2 = [&](uint32_t mask) { return VsDst{slot2Register, mask, false, false, false}; };
    VsAppend(&b, Redirected(*copy, slot2Register, VSM_W));
    // The larger of w and -w is |w|. It has to stay in z until both comparisons have read it; the
    // multiply by the bound then reuses the component.
    VsEmit(&b, NVS_MAX, t2(VSM_Z), &w2, &negW2);
    VsEmit(&b, NVS_SLT, t2(VSM_X), &bound, &z2);
    VsEmit(&b, NVS_SGE, t2(VSM_Y), &bound, &z2);
    VsEmit(&b, NVS_MUL, t2(VSM_Z), &x2, &bound);
    VsEmit(&b, NVS_MAD, t2(VSM_W), &y2, &w2, &z2);
    // The saturate flag limits the reciprocal to 0..1, so a negative w that passed the bound test
    // yields 0.
    VsEmit(&b, NVS_RCP, VsDst{slot0Register, VSM_W, false, false, true}, &w2);
    VsCommit(&b, position, count);
}

// Fills slot 0 with 1/w, which the position, colour, fog and coordinate blocks read, so it has to
// run before them. Slot 2 is not released here: under the fixed-function program it carries k0/w
// on to EmitPositionOutputBlock.
void EmitPositionWBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* copy, uint32_t position,
                        uint32_t* count) {
    *count = 0;
    HAL_CONTEXT* hal = HalOf(context);
    const bool ff = VsIsFixedFunction(context);
    const bool clampOn = RcpClampOn(hal);
    if (FixupKind8(hal) && (VsGamePatch(hal, GAME_PATCH_2_LOW) & kPatch2LWClamp) != 0 && clampOn) {
        const uint32_t r2 = AllocFixedRegister(hal, state, VS_SLOT_SCRATCH);
        const uint32_t r0 = AllocFixedRegister(hal, state, VS_SLOT_RCPW);
        // A register number outside the temporaries means the allocation failed. Leaving here
        // keeps the count at 0 and stops an invalid register from being encoded.
        if (r2 >= VS_FIXUP_TEMPS || r0 >= VS_FIXUP_TEMPS)
            return;
        EmitWClampBlock(context, state, copy, position, count, r2, r0);
        return;
    }
    VsBlock b = VsBeginBlock(hal, state);
    // A pretransformed position carries the reciprocal of w in its w component, so the value is
    // copied and no RCP is emitted.
    if (Pretransformed(state)) {
        const HW_VERTEX_DECL* decl = context->currentHwDecl;
        // Nothing is written for this combination: the pretransformed position block does not read
        // slot 0, and flat colours are moved without a multiply by 1/w.
        if (Flat(context) && ff && decl != nullptr && decl->FvfCode == kFvfXyzrhwDiffuse)
            return;
        const VsDst t0 = VsTempDst(&b, VS_SLOT_RCPW, VSM_W);
        NATIVE_VS_INSTR* r = VsAppend(&b, Redirected(*copy, t0.Reg, VSM_W));
        if (ff && r != nullptr) {
            // The fixed-function move becomes an addition of the shader constant, the same one
            // EmitPositionOutputBlock adds to the position, so that w and position stay
            // consistent.
            VsSetOpcode(r, NVS_ADD);
            if (!VsSetOperand(r, 1, VsConst(kConstantPretransformed)))
                b.Bad = true;
        }
        VsCommit(&b, position, count);
        return;
    }
    // 1-2. The reciprocal of w into t0.w.
    const VsDst t0w = VsTempDst(&b, VS_SLOT_RCPW, VSM_W, true);
    // An instruction that computes w needs two words, the result in scratch w and then its
    // reciprocal. A plain move needs one, because RCP can read the move's own source directly.
    if (VsOpcode(*copy) != NVS_MOV) {
        const VsDst t2 = VsTempDst(&b, VS_SLOT_SCRATCH, VSM_W);
        VsAppend(&b, Redirected(*copy, t2.Reg, VSM_W));
        const VsOp w2{VSF_TEMP, t2.Reg, VSZ_WWWW, false};
        VsEmit(&b, NVS_RCP, t0w, &w2);
    } else if (NATIVE_VS_INSTR* r = VsAppend(&b, *copy); r != nullptr) {
        VsSetOpcode(r, NVS_RCP);
        VsSetDestination(r, t0w);
        r->Word[0] &= ~VSW0_COLOR_ENTRY;
    }
    const VsOp w0{VSF_TEMP, t0w.Reg, VSZ_WWWW, false};
    // 3. 1/w times the depth-texture scales.
    if ((VsGamePatch(hal, GAME_PATCH_0_HIGH) & kPatch0HDepthScale) != 0) {
        // The swizzle gives x, y and w the factor k6.w and z the factor k6.z. This word comes
        // before the clamp, so slot 1 is derived from the unclamped 1/w.
        const VsOp k6 = VsFixed(&b, 6, VsSwizzle(3, 3, 2, 3));
        VsEmit(&b, NVS_MUL, VsTempDst(&b, VS_SLOT_DEPTH_RCPW, VSM_ALL), &w0, &k6);
    }
    // 4. The 1/w clamp.
    if (clampOn && (state->WrittenOutputs & (VSW_POSITION | VSW_FOG | VSW_POINT_SIZE)) != 0) {
        // The clamp uses x, y and z of slot 0 as working space and leaves its result in w. It must
        // therefore stay ahead of the viewport scale below, which puts its own values into those
        // three components.
        const uint32_t patch = VsGamePatch(hal, GAME_PATCH_0_HIGH);
        const bool alt = (PointSpriteWord(context) & kPointSpriteAltBound) != 0;
        auto t0 = [&](uint32_t mask) { return VsDst{t0w.Reg, mask, false, false, false}; };
        if (alt || (patch & (kPatch0HClampMax | kPatch0HClampMin)) == (kPatch0HClampMax | kPatch0HClampMin)) {
            const VsOp k2x = VsFixed(&b, 2, VSZ_XXXX);
            const VsOp bound = VsFixed(&b, alt ? 7 : 3, VSZ_WWWW);
            const VsOp negBound = VsFixed(&b, alt ? 7 : 3, VSZ_WWWW, true);
            const VsOp x0{VSF_TEMP, t0w.Reg, VSZ_XXXX, false}, y0{VSF_TEMP, t0w.Reg, VSZ_YYYY, false};
            const VsOp z0{VSF_TEMP, t0w.Reg, VSZ_ZZZZ, false};
            // x and y become complementary 0/1 flags for 1/w above k2.x and for the rest. The sum
            // at the end then selects max(1/w, -bound) for the first case and min(1/w, bound) for
            // the second, without a branch.
            VsEmit(&b, NVS_SLT, t0(VSM_X), &k2x, &w0);
            VsEmit(&b, NVS_SGE, t0(VSM_Y), &k2x, &w0);
            // Has to precede the MIN, which overwrites the w that this word still needs in
            // unclamped form.
            VsEmit(&b, NVS_MAX, t0(VSM_Z), &w0, &negBound);
            VsEmit(&b, NVS_MIN, t0(VSM_W), &w0, &bound);
            VsEmit(&b, NVS_MUL, t0(VSM_Z), &z0, &x0);
            VsEmit(&b, NVS_MAD, t0(VSM_W), &w0, &y0, &z0);
        } else if ((patch & kPatch0HClampMin) != 0) {
            const VsOp bound = VsFixed(&b, 3, VSZ_WWWW);
            VsEmit(&b, NVS_MIN, t0(VSM_W), &w0, &bound);
        } else {
            const VsOp negBound = VsFixed(&b, 3, VSZ_WWWW, true);
            VsEmit(&b, NVS_MAX, t0(VSM_W), &w0, &negBound);
        }
    }
    // 5. The viewport scale over w.
    if (!FixupKind8(hal)) {
        const VsOp k0 = VsFixed(&b, 0);
        // A vertex shader gets k0/w in xyz of slot 0 while w keeps 1/w. The fixed-function program
        // gets all four components in slot 2 instead, and the position output block chooses its
        // operand by the same test.
        if (ff)
            VsEmit(&b, NVS_MUL, VsTempDst(&b, VS_SLOT_SCRATCH, VSM_ALL), &w0, &k0);
        else
            VsEmit(&b, NVS_MUL, VsDst{t0w.Reg, VSM_XYZ, false, false, false}, &w0, &k0);
    }
    VsCommit(&b, position, count);
}

// ---------------------------------------------------------------- position output
void EmitPositionOutputBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                             uint32_t position, uint32_t* count) {
    *count = 0;
    // Writes the position in one of three forms: pretransformed without 1/w, the general form with
    // optional snapping and rotation, or the shared-kind form with optional point-sprite
    // coordinates. When resampling is on, the last two stop at slot 8 and
    // EmitResampledPositionBlock writes the output.
    HAL_CONTEXT* hal = HalOf(context);
    const bool ff = VsIsFixedFunction(context);
    const bool staged = (record->Word[3] & VSR2_STAGED_SOURCE) != 0;
    // The record may lie in the program at `position`, which the commit overwrites, so a local
    // copy is used from here on.
    const NATIVE_VS_INSTR rec = *record;
    VsBlock b = VsBeginBlock(hal, state);
    const VsDst own = VsDestination(rec);
    if (Pretransformed(state)) {
        NATIVE_VS_INSTR r = rec;
        // A staged record only announces that the position waits in slot 8. The instruction is
        // therefore rebuilt as a full move from that slot, and the record's own mask and saturate
        // flag are ignored.
        if (staged) {
            r = NATIVE_VS_INSTR{};
            VsSetOpcode(&r, NVS_MOV);
            VsSetOperand(&r, 0, VsTemp(&b, VS_SLOT_POSITION));
        }
        const VsDst out = VsEntryDst(state, VS_ENTRY_POSITION, staged ? VSM_ALL : own.Mask);
        VsSetDestination(&r, VsDst{out.Reg, out.Mask, true, false, own.Saturate && !staged});
        if (ff) {
            VsSetOpcode(&r, NVS_ADD);
            if (!VsSetOperand(&r, 1, VsConst(kConstantPretransformed)))
                b.Bad = true;
        }
        VsAppend(&b, r);
        VsCommit(&b, position, count);
        VsNoteSlotUse(state, VS_SLOT_POSITION);
        VsReleaseScratch(context, state);
        return;
    }
    // The source s of the position.
    VsOp s{};
    // The source is slot 8 for a staged position and the scratch register for a vertex shader,
    // whose instruction is redirected there first. A fixed-function record supplies its first
    // operand directly and needs no extra word.
    if (staged) {
        s = VsTemp(&b, VS_SLOT_POSITION);
    } else if (!ff) {
        const VsDst t2 = VsTempDst(&b, VS_SLOT_SCRATCH, own.Mask);
        VsAppend(&b, Redirected(rec, t2.Reg, own.Mask));
        s = VsOp{VSF_TEMP, t2.Reg, VSZ_XYZW, false};
    } else {
        s = VsOperand(rec, 0);
    }
    // A deferred record writes no final position yet. Slot 2 is deliberately not released on this
    // path, since a redirected partial result is still held there.
    if (Deferred(rec)) {
        if (!staged && ff)
            VsAppend(&b, rec); // the instruction stays as it is
        VsCommit(&b, position, count);
        return;
    }
    const uint32_t components = VsRecordComponentMask(rec);
    // w is part of the mask in every case. Three or four counted components give xyzw, two give
    // xyw (1 + 2 + 8 = 11), and without a count the instruction's own mask is used, so x alone
    // becomes xw (1 + 8 = 9).
    const uint32_t m = components == VSM_ALL || components == VSM_XYZ ? VSM_ALL
                       : components == VSM_XY                         ? (VSM_X | VSM_Y | VSM_W)
                                                                      : (own.Mask | VSM_W);
    const VsOp k1 = VsFixed(&b, 1);
    const VsDst out = VsEntryDst(state, VS_ENTRY_POSITION, m);
    const uint32_t resample = ResampleMode(context);
    VsDst last{};
    if (!FixupKind8(hal)) {
        const uint32_t snapBit = ff ? kPatch2LSnapFf : kPatch2LSnapVs;
        const bool snap = (VsGamePatch(hal, GAME_PATCH_2_LOW) & snapBit) != 0 && (m & VSM_XY) != 0;
        const uint32_t rotation = context != nullptr ? context->renderTargetRotation : 0;
        uint8_t s1 = 0, s2 = 0, s3 = 0;
        const bool rotate = resample == 0 && RotationSwizzles(rotation, &s1, &s2, &s3);
        // This is the product EmitPositionWBlock left behind, in slot 2 for the fixed-function
        // program and in slot 0 for a vertex shader. The operand must be read before snapping
        // reuses the scratch register.
        const VsOp bOp = ff ? VsTemp(&b, VS_SLOT_SCRATCH) : VsTemp(&b, VS_SLOT_RCPW);
        // The destination of the final position word before it reaches the output.
        const bool needT8 = staged || snap || rotate || resample != 0;
        const VsDst t8 = needT8 ? VsTempDst(&b, VS_SLOT_POSITION, m) : VsDst{};
        // Rotation and resampling still have to read the position, so it goes to slot 8 first;
        // otherwise this word writes the output itself.
        VsDst finalDst = rotate || resample != 0 ? t8 : out;
        finalDst.Mask = m;
        if (snap) {
            // q takes the projected position and r the snap offset, and the two share slots 2 and
            // 8. r is always the slot that may hold the source: the first word has read it by the
            // time r is written, so no third temporary is needed.
            const uint32_t q = staged ? VsTempDst(&b, VS_SLOT_SCRATCH, 0).Reg : t8.Reg;
            const uint32_t r = staged ? t8.Reg : VsTempDst(&b, VS_SLOT_SCRATCH, 0).Reg;
            const uint32_t l = m & VSM_XY;
            VsEmit(&b, NVS_POSOUT, VsDst{q, m, false, false, false}, &s, &bOp, &k1);
            const VsOp k2x = VsFixed(&b, 2, VSZ_XXXX), negK2y = VsFixed(&b, 2, VSZ_YYYY, true);
            const VsOp qOp{VSF_TEMP, q, VSZ_XYZW, false}, rOp{VSF_TEMP, r, VSZ_XYZW, false};
            const VsOp k4 = VsFixed(&b, 4, VsSwizzle(0, 0, 1, 1));
            // The flag is 1 where the position is at most k2.x, and k2.y is then subtracted. x and
            // y thus move by (1 - k2.y) * k4.x in that case and by -k2.y * k4.x otherwise; z and w
            // use k4.y as their factor.
            VsEmit(&b, NVS_SGE, VsDst{r, l, false, false, false}, &k2x, &qOp);
            VsEmit(&b, NVS_ADD, VsDst{r, l, false, false, false}, &rOp, &negK2y);
            VsEmit(&b, NVS_MAD, finalDst, &rOp, &k4, &qOp);
        } else {
            VsEmit(&b, NVS_POSOUT, finalDst, &s, &bOp, &k1);
        }
        last = finalDst;
        if (rotate) {
            const VsOp t8s1{VSF_TEMP, t8.Reg, s1, false}, t8xyzw{VSF_TEMP, t8.Reg, VSZ_XYZW, false};
            const VsOp k2 = VsFixed(&b, 2, s2), k5 = VsFixed(&b, 5, s3);
            VsEmit(&b, NVS_MUL, VsDst{t8.Reg, VSM_ALL, false, false, false}, &t8s1, &k2);
            VsEmit(&b, NVS_ADD, out, &t8xyzw, &k5);
            // The depth override below must hit the word that was written last, which after a
            // rotation is the output and no longer slot 8.
            last = out;
        }
    } else {
        const uint16_t sprites = PointSpriteWord(context) & kPointSpritesOn;
        const VsOp k0 = VsFixed(&b, 0);
        const VsOp w0 = VsTemp(&b, VS_SLOT_RCPW, VSZ_WWWW);
        // The scratch register is needed for the sprite coordinate and as the place of the scaled
        // position when that is not staged. A staged position without sprites is scaled inside
        // slot 8 and leaves slot 2 alone.
        const VsDst t2 = sprites != 0 || !staged ? VsTempDst(&b, VS_SLOT_SCRATCH, VSM_XYZ) : VsDst{};
        if (sprites != 0) {
            const VsOp negY2{VSF_TEMP, t2.Reg, VSZ_YYYY, true}, t2xyzw{VSF_TEMP, t2.Reg, VSZ_XYZW, false};
            const VsOp t8 = VsTemp(&b, VS_SLOT_POSITION);
            // Builds slot 8 times k0 with y negated as the base of the sprite coordinate. It has
            // to come before the scaling below, which changes slot 8 in place when the position is
            // staged.
            VsEmit(&b, NVS_MOV, t2, &k0);
            VsEmit(&b, NVS_MOV, VsDst{t2.Reg, VSM_Y, false, false, false}, &negY2);
            VsEmit(&b, NVS_MUL, t2, &t8, &t2xyzw);
        }
        const VsDst sPrime = staged ? VsTempDst(&b, VS_SLOT_POSITION, VSM_XYZ) : t2;
        VsOp a = s;
        a.Swizzle = VsSwizzle(0, 1, 2, 2);
        VsEmit(&b, NVS_MUL, sPrime, &a, &k0);
        if (sprites != 0) {
            const ENGINE_DRAW_STATE* ds = VsDrawState(context);
            // Bits 10 to 12 of the word name the coordinate that receives the sprite position, 0
            // to 7. Its xy become base/w + k4, its z base/w + k1, and its w is set to k2.z.
            const uint32_t p = ds != nullptr ? (ds->texcoordWord >> 10) & 7 : 0;
            const VsOp t2xyzw{VSF_TEMP, t2.Reg, VSZ_XYZW, false};
            const VsOp k4 = VsFixed(&b, 4), k2z = VsFixed(&b, 2, VSZ_ZZZZ);
            VsEmit(&b, NVS_MAD, VsEntryDst(state, VS_ENTRY_TEXCOORD0 + p, VSM_XY), &t2xyzw, &w0, &k4);
            VsEmit(&b, NVS_MAD, VsEntryDst(state, VS_ENTRY_TEXCOORD0 + p, VSM_Z), &t2xyzw, &w0, &k1);
            VsEmit(&b, NVS_MOV, VsEntryDst(state, VS_ENTRY_TEXCOORD0 + p, VSM_W), &k2z);
        }
        // Only xyz were scaled, so the fourth component selects z again instead of a w that was
        // never multiplied.
        VsOp sp{VSF_TEMP, sPrime.Reg, VsSwizzle(0, 1, 2, 2), false};
        VsDst finalDst = out;
        if (resample != 0)
            finalDst = VsTempDst(&b, VS_SLOT_POSITION, m);
        VsEmit(&b, NVS_POSOUT, finalDst, &sp, &w0, &k1);
        last = finalDst;
    }
    // Depth forced to k2.z.
    if ((state->WrittenOutputs & VSW_DEPTH_PATTERN) != 0 && (m & VSM_Z) != 0) {
        const VsOp k2z = VsFixed(&b, 2, VSZ_ZZZZ);
        VsDst d = last;
        d.Mask = VSM_Z;
        d.Saturate = false;
        VsEmit(&b, NVS_MOV, d, &k2z);
    }
    VsCommit(&b, position, count);
    VsNoteSlotUse(state, VS_SLOT_POSITION);
    VsReleaseScratch(context, state);
}

// Computes k8 * p + k9 * p.yxzw + k10, which lets each of x and y depend on both: x' = k8.x * x +
// k9.x * y + k10.x. It must follow the position block, which leaves p in slot 8; a pretransformed
// program reads input 0 directly.
void EmitResampledPositionBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count) {
    VsBlock b = VsBeginBlock(HalOf(context), state);
    VsOp p = Pretransformed(state) ? VsOp{VSF_INPUT, 0, VSZ_XYZW, false} : VsTemp(&b, VS_SLOT_POSITION);
    VsOp pSwapped = p;
    pSwapped.Swizzle = VsSwizzle(1, 0, 2, 3);
    const VsOp k8 = VsFixed(&b, 8), k9 = VsFixed(&b, 9), k10 = VsFixed(&b, 10);
    const VsDst t2 = VsTempDst(&b, VS_SLOT_SCRATCH, VSM_ALL);
    const VsOp t2Op{VSF_TEMP, t2.Reg, VSZ_XYZW, false};
    VsEmit(&b, NVS_MUL, t2, &k8, &p);
    VsEmit(&b, NVS_MAD, t2, &k9, &pSwapped, &t2Op);
    VsEmit(&b, NVS_ADD, VsEntryDst(state, VS_ENTRY_POSITION, VSM_ALL), &k10, &t2Op);
    VsCommit(&b, position, count);
    VsNoteSlotUse(state, VS_SLOT_POSITION);
}

// ---------------------------------------------------------------- point size and fog
void EmitPointSizeClampBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                             uint32_t reg, uint32_t mask) {
    VsBlock b = VsBeginBlock(HalOf(context), state);
    const VsOp px{VSF_TEMP, reg, VSZ_XXXX, false};
    const VsOp k7y = VsFixed(&b, 7, VSZ_YYYY), k7z = VsFixed(&b, 7, VSZ_ZZZZ);
    // Both words read x of the register, so the mask must contain x; without it the second word
    // would see the size before the upper limit. A size of 100 with k7.y = 64 and k7.z = 1 becomes
    // 64 and stays 64. The register itself keeps the upper-limited value.
    VsEmit(&b, NVS_MIN, VsDst{reg, mask, false, false, false}, &px, &k7y);
    VsEmit(&b, NVS_MAX, VsEntryDst(state, VS_ENTRY_POINT_SIZE, mask), &px, &k7z);
    VsCommit(&b, position, count);
}

// Supplies the constant k3.z as the size and reads no temporary, so it depends on no other block.
void EmitDefaultPointSizeBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count) {
    VsBlock b = VsBeginBlock(HalOf(context), state);
    const VsOp k3z = VsFixed(&b, 3, VSZ_ZZZZ);
    VsEmit(&b, NVS_MOV, VsEntryDst(state, VS_ENTRY_POINT_SIZE, VSM_X), &k3z);
    VsCommit(&b, position, count);
}

// Writes k2.x undivided by w, unlike a staged fog value, which EmitStagedOutputScale multiplies by
// 1/w.
void EmitDefaultFogBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count) {
    VsBlock b = VsBeginBlock(HalOf(context), state);
    const VsOp k2x = VsFixed(&b, 2, VSZ_XXXX);
    VsEmit(&b, NVS_MOV, VsEntryDst(state, VS_ENTRY_FOG, VSM_X), &k2x);
    VsCommit(&b, position, count);
}

// ---------------------------------------------------------------- colours
void EmitColorOutputMaskBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                              uint32_t position, uint32_t* count) {
    *count = 0;
    HAL_CONTEXT* hal = HalOf(context);
    const bool ff = VsIsFixedFunction(context);
    // With redirection the instruction computes into slot 2 and a later word writes the output.
    // Without it the instruction is itself rewritten into the output word, which reuses its first
    // operand.
    const bool redirect = !ff || FixupKind8(hal) || (VsGamePatch(hal, GAME_PATCH_2_LOW) & kPatch2LColorRedirect) != 0;
    const NATIVE_VS_INSTR rec = *record;
    uint32_t index = 0, entry = 0;
    if (!ColorOf(rec, &index, &entry))
        return;
    VsBlock b = VsBeginBlock(hal, state);
    const VsDst own = VsDestination(rec);
    const uint32_t t2 = redirect ? VsTempDst(&b, VS_SLOT_SCRATCH, 0).Reg : 0;
    // 1-2. The instruction, redirected or in place.
    NATIVE_VS_INSTR* instr = VsAppend(&b, redirect ? Redirected(rec, t2, own.Mask) : rec);
    // A deferred record contributes only its instruction; the final output word is left out. A
    // null pointer means the block could not take the word.
    if (!Deferred(rec) && instr != nullptr) {
        const uint32_t components = VsRecordComponentMask(rec);
        const uint32_t m = components != 0 ? components : own.Mask;
        const VsDst o = OutputOf(rec, m);
        const VsOp t2xyzw{VSF_TEMP, t2, VSZ_XYZW, false};
        const uint32_t op = VsOpcode(rec);
        const bool dot = redirect && (op == NVS_DP3 || op == NVS_DP4);
        NATIVE_VS_INSTR* lastWord = instr;
        // 4. A dot product is saturated.
        if (dot) {
            // The clamp is a separate move so that it acts on the finished dot product before the
            // multiply by 1/w; clamping the product instead would give a different colour.
            lastWord = VsEmit(&b, NVS_MOV, VsDst{t2, m, false, false, true}, &t2xyzw);
            SetColorEntryFlag(lastWord, state, index);
        }
        // Smooth shading always needs the multiply. Flat shading takes this branch only for a
        // counted mask without a dot product; in the other flat cases the last word can be
        // retargeted, which saves one.
        if (!Flat(context) || (!dot && components != 0)) {
            // 5. The final word writes the output, multiplied by 1/w unless flat.
            const VsOp a = redirect ? t2xyzw : VsOperand(rec, 0);
            NATIVE_VS_INSTR* w = nullptr;
            if (Flat(context)) {
                w = redirect ? VsEmit(&b, NVS_MOV, o, &a) : instr;
                if (!redirect) {
                    VsSetOpcode(w, NVS_MOV);
                    VsSetDestination(w, o);
                }
            } else {
                const VsOp w0 = VsTemp(&b, VS_SLOT_RCPW, VSZ_WWWW);
                if (redirect) {
                    w = VsEmit(&b, NVS_MUL, o, &a, &w0);
                } else {
                    w = instr;
                    VsSetOpcode(w, NVS_MUL);
                    VsSetDestination(w, o);
                    if (!VsSetOperand(w, 1, w0))
                        b.Bad = true;
                }
            }
            SetColorEntryFlag(w, state, index);
        } else if (lastWord != nullptr) {
            // 6. The last word written becomes the output write.
            VsDst d = VsDestination(*lastWord);
            // The saturate flag is carried over, so the clamp of a dot product survives when its
            // move becomes the output write.
            VsSetDestination(lastWord, VsDst{o.Reg, m, true, o.Upper, d.Saturate});
            SetColorEntryFlag(lastWord, state, index);
        }
    }
    VsCommit(&b, position, count);
    VsReleaseScratch(context, state);
}

// ---------------------------------------------------------------- texture coordinates and fog in place
void EmitTexcoordOutputTransform(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                                 uint32_t position, uint32_t* count, uint32_t sampleKind) {
    *count = 0;
    HAL_CONTEXT* hal = HalOf(context);
    const NATIVE_VS_INSTR rec = *record;
    VsBlock b = VsBeginBlock(hal, state);
    // The depth kind reads slot 1 component by component, since z has its own scale there. The
    // other kinds spread the single 1/w of slot 0 over all components.
    const VsOp w = sampleKind == kSampleKindDepth ? VsTemp(&b, VS_SLOT_DEPTH_RCPW) : VsTemp(&b, VS_SLOT_RCPW, VSZ_WWWW);
    const VsDst own = VsDestination(rec);
    const uint32_t app = hal != nullptr ? hal->ApplicationId : 0;
    const bool offsetPatch = (app == kAppOffsetA || app == kAppOffsetB) &&
                             (VsGamePatch(hal, GAME_PATCH_2_HIGH) & kPatch2HTexcoord3Offset) != 0 &&
                             TexcoordOf(rec) == 3;
    const bool move = VsOpcode(rec) == NVS_MOV;
    // An ordinary move needs no scratch register; the value is then left zeroed and the operand
    // built from it is not used.
    const VsDst t2 = !move || offsetPatch ? VsTempDst(&b, VS_SLOT_SCRATCH, own.Mask) : VsDst{};
    const VsOp t2xyzw{VSF_TEMP, t2.Reg, VSZ_XYZW, false};
    if (move) {
        NATIVE_VS_INSTR* r = VsAppend(&b, rec);
        if (r != nullptr) {
            // Turning the move into a multiply by 1/w costs no extra word and keeps the
            // destination. Only the patched offset on coordinate 3 sends the product through slot
            // 2, so that k7.x is added after the scaling.
            VsSetOpcode(r, NVS_MUL);
            if (!VsSetOperand(r, 1, w))
                b.Bad = true;
            if (offsetPatch && own.Mask == VSM_XYZ) {
                VsSetDestination(r, VsDst{t2.Reg, VSM_XYZ, false, false, own.Saturate});
                const VsOp k7x = VsFixed(&b, 7, VSZ_XXXX);
                VsEmit(&b, NVS_ADD, OutputOf(rec, VSM_XYZ), &t2xyzw, &k7x);
            }
        }
    } else {
        VsAppend(&b, Redirected(rec, t2.Reg, own.Mask));
        if (!Deferred(rec)) {
            const uint32_t components = VsRecordComponentMask(rec);
            const uint32_t m = components != 0 ? components : own.Mask;
            // The offset applies to an xyz write only; with another mask the coordinate is just
            // multiplied by 1/w and written.
            if (offsetPatch && m == VSM_XYZ) {
                const VsOp k7x = VsFixed(&b, 7, VSZ_XXXX);
                VsEmit(&b, NVS_MUL, VsDst{t2.Reg, VSM_XYZ, false, false, false}, &w, &t2xyzw);
                VsEmit(&b, NVS_ADD, OutputOf(rec, VSM_XYZ), &t2xyzw, &k7x);
            } else {
                VsEmit(&b, NVS_MUL, OutputOf(rec, m), &w, &t2xyzw);
            }
        }
    }
    VsCommit(&b, position, count);
    VsReleaseScratch(context, state);
}

// ---------------------------------------------------------------- wrapped coordinates
void EmitTexcoordWrapBlock(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record, uint32_t position,
                           uint32_t* count) {
    *count = 0;
    // A wrapped coordinate fills several output halves: the plain value, then the value, the value
    // minus 1 and the value plus 1, each times 1/w. A source of 2.25 with wrapping on becomes
    // 0.25, then 0.25/w, -0.75/w and 1.25/w.
    CONTEXT_3D* context = hal != nullptr ? hal->Current3D : nullptr;
    const NATIVE_VS_INSTR rec = *record;
    const uint32_t n = TexcoordOf(rec);
    if (n >= 8)
        return;
    const bool staged = (rec.Word[3] & VSR2_STAGED_SOURCE) != 0;
    VsBlock b = VsBeginBlock(hal, state);
    const VsDst own = VsDestination(rec);
    uint32_t t = 0;
    if (staged) {
        t = VsTempDst(&b, VS_SLOT_TEXCOORD0 + n, 0).Reg;
    } else {
        t = VsTempDst(&b, VS_SLOT_SCRATCH, 0).Reg;
        VsAppend(&b, Redirected(rec, t, own.Mask));
    }
    if (staged || !Deferred(rec)) {
        const uint32_t components = VsRecordComponentMask(rec);
        const uint32_t m = components != 0 ? components : own.Mask;
        const uint32_t e = state->Fixup.EntryRegister[VS_ENTRY_TEXCOORD0 + n];
        // Successive writes occupy consecutive halves. From the lower half of e they are e low, e
        // high, e+1 low, e+1 high and e+2 low; from the upper half they are e high, e+1 low, e+1
        // high, e+2 low and e+2 high.
        const uint32_t h = state->Fixup.EntryHalf[VS_ENTRY_TEXCOORD0 + n] != 0 ? 1 : 0;
        const VsOp tOp{VSF_TEMP, t, VSZ_XYZW, false};
        auto out = [&](uint32_t reg, uint32_t half, uint32_t mask) { return VsDst{reg, mask, true, half != 0, false}; };
        const uint32_t l = m & VSM_XY;
        if (l != 0) {
            // Wrap bits 0 and 1 line up with the x and y mask bits, so the two can be combined
            // directly. Only the components that wrap are reduced to their fraction.
            const uint32_t f = l & VsWrapBits(context, n);
            const VsOp w0 = VsTemp(&b, VS_SLOT_RCPW, VSZ_WWWW);
            const VsOp negW0 = VsTemp(&b, VS_SLOT_RCPW, VSZ_WWWW, true);
            if (f != 0)
                VsEmit(&b, NVS_FRC, VsDst{t, f, false, false, false}, &tOp);
            VsEmit(&b, NVS_MOV, out(e, h, l), &tOp);
            // Multiplies in place, so the undivided value must already have been written by the
            // move above. The two words after it add or subtract 1/w, which equals a shift of the
            // coordinate by 1 before the division.
            VsEmit(&b, NVS_MUL, VsDst{t, l, false, false, false}, &tOp, &w0);
            VsEmit(&b, NVS_MOV, out(e + h, 1 - h, l), &tOp);
            VsEmit(&b, NVS_ADD, out(e + 1, h, l), &tOp, &negW0);
            VsEmit(&b, NVS_ADD, out(e + 1 + h, 1 - h, l), &tOp, &w0);
        }
        // z and w are written undivided; the steps before only touched x and y of the register.
        if ((m & (VSM_Z | VSM_W)) != 0)
            VsEmit(&b, NVS_MOV, out(e + 2, h, m & (VSM_Z | VSM_W)), &tOp);
    }
    VsCommit(&b, position, count);
    if (staged)
        VsNoteSlotUse(state, VS_SLOT_TEXCOORD0 + n);
    VsReleaseScratch(context, state);
}

// ---------------------------------------------------------------- staged outputs
void EmitStagedOutputScale(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count, uint32_t mask,
                           uint32_t slot, uint32_t entry, uint32_t sampleKind, uint32_t reversed) {
    VsBlock b = VsBeginBlock(hal, state);
    const uint8_t swizzle = reversed != 0 ? VSZ_WZYX : VSZ_XYZW;
    const VsOp src = VsTemp(&b, slot, swizzle);
    // Scales z inside the slot, so later readers of the slot see the scaled value as well. The
    // depth kind must not be combined with the reversed order, where the z lane would select y;
    // the caller that reverses passes kind 0.
    if (sampleKind == kSampleKindDepth && (mask & VSM_Z) != 0) {
        const VsOp k6z = VsFixed(&b, 6, VSZ_ZZZZ);
        VsEmit(&b, NVS_MUL, VsTempDst(&b, slot, VSM_Z), &src, &k6z);
    }
    const VsOp w0 = VsTemp(&b, VS_SLOT_RCPW, VSZ_WWWW);
    VsEmit(&b, NVS_MUL, VsEntryDst(state, entry, mask), &src, &w0);
    VsCommit(&b, position, count);
    VsNoteSlotUse(state, slot);
}

void EmitStagedColorOutputs(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count) {
    *count = 0;
    CONTEXT_3D* context = hal != nullptr ? hal->Current3D : nullptr;
    uint32_t n = 0;
    const uint32_t usage = state->WrittenOutputs;
    const uint32_t saturateBits[2] = {VSW_DOT_COLOR0, VSW_DOT_COLOR1};
    // The clamp has to reach the staged register before the output loop multiplies it by 1/w. It
    // follows the dot-product bits alone and does not look at the staging word.
    for (uint32_t k = 0; k < 2; ++k) {
        if ((usage & saturateBits[k]) == 0)
            continue;
        VsBlock b = VsBeginBlock(hal, state);
        const VsOp src = VsTemp(&b, VS_SLOT_COLOR0 + k);
        VsEmit(&b, NVS_MOV, VsTempDst(&b, VS_SLOT_COLOR0 + k, VSM_ALL, true), &src);
        VsCommit(&b, position, &n);
        Accumulate(&position, count, n);
    }
    const uint32_t staging = state->Fixup.StagingWord;
    // Each colour can be staged by either of two bits: 2 or 15, 3 or 16, 13 or 17, and 14 or 18
    // for colours 0 to 3.
    const uint32_t stagedBits[4] = {(1u << 2) | (1u << 15), (1u << 3) | (1u << 16), (1u << 13) | (1u << 17),
                                    (1u << 14) | (1u << 18)};
    const uint32_t entries[4] = {VS_ENTRY_COLOR0, VS_ENTRY_COLOR1, VS_ENTRY_COLOR2, VS_ENTRY_COLOR3};
    for (uint32_t i = 0; i < 4; ++i) {
        if ((staging & stagedBits[i]) == 0)
            continue;
        const uint32_t slot = VS_SLOT_COLOR0 + i;
        // The output word writes all four components, so those the program left out are filled in
        // the slot first; otherwise stale register contents would reach the output.
        if ((state->ColorMask[i] & VSM_ALL) != VSM_ALL) {
            EmitSlotDefaultFill(hal, state, position, &n, state->ColorMask[i], slot);
            Accumulate(&position, count, n);
        }
        VsBlock b = VsBeginBlock(hal, state);
        const VsOp src = VsTemp(&b, slot);
        const VsDst o = VsEntryDst(state, entries[i], VSM_ALL);
        NATIVE_VS_INSTR* w = nullptr;
        if (Flat(context)) {
            w = VsEmit(&b, NVS_MOV, o, &src);
        } else {
            const VsOp w0 = VsTemp(&b, VS_SLOT_RCPW, VSZ_WWWW);
            w = VsEmit(&b, NVS_MUL, o, &src, &w0);
        }
        SetColorEntryFlag(w, state, i);
        VsCommit(&b, position, &n);
        Accumulate(&position, count, n);
        VsNoteSlotUse(state, slot);
    }
}

void EmitStagedOutputs(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                       uint32_t stagingWord) {
    *count = 0;
    HAL_CONTEXT* hal = HalOf(context);
    // Must be stored before the colour step, which takes the staging bits from the state and not
    // from a parameter.
    state->Fixup.StagingWord = stagingWord;
    uint32_t n = 0;
    // 1. The staged position.
    if ((stagingWord & 1) != 0) {
        // A made-up record drives the same block as a real instruction. Register 0 is only a
        // placeholder, because the block takes its destination from the layout entry; the
        // component bit selects the full mask.
        NATIVE_VS_INSTR rec{};
        VsSetOpcode(&rec, NVS_MOV);
        VsSetDestination(&rec, VsDst{0, VSM_ALL, true, false, false});
        rec.Word[2] = VSR_POSITION_XYZ | VSR_ANY_OUTPUT;
        rec.Word[3] = VSR2_COMPONENTS_4 | VSR2_STAGED_SOURCE;
        EmitPositionOutputBlock(context, state, &rec, position, &n);
        Accumulate(&position, count, n);
    }
    // 2. The resampled target's mapping.
    if (ResampleMode(context) != 0) {
        EmitResampledPositionBlock(context, state, position, &n);
        Accumulate(&position, count, n);
    }
    // 3. Colours.
    EmitStagedColorOutputs(hal, state, position, &n);
    Accumulate(&position, count, n);
    // 4. Fog.
    if ((stagingWord & VSW_FOG) != 0) {
        EmitStagedOutputScale(hal, state, position, &n, VSM_X, VS_SLOT_FOG, VS_ENTRY_FOG, 0, 0);
        Accumulate(&position, count, n);
    }
    // 5. Texture coordinates.
    const ENGINE_DRAW_STATE* ds = VsDrawState(context);
    for (uint32_t i = 0; i < 8; ++i) {
        if ((stagingWord & (VSW_TEXCOORD0 << i)) == 0)
            continue;
        const uint32_t m = VsComponentMask(VsTexcoordComponents(state, i));
        const uint32_t wrap = VsWrapBits(context, i);
        // The wrap form is used only if a wrapped direction is really written. A coordinate with x
        // alone and wrapping on y goes through the ordinary scaling.
        if (((wrap & 1) != 0 && (m & VSM_X) != 0) || ((wrap & 2) != 0 && (m & VSM_Y) != 0)) {
            NATIVE_VS_INSTR rec{};
            VsSetOpcode(&rec, NVS_MOV);
            VsSetDestination(&rec, VsDst{0, m, true, false, false});
            rec.Word[2] = (VSR_TEXCOORD0 << i) | VSR_ANY_OUTPUT;
            // No component-count bits are set, so the wrap block falls back to the mask of this
            // record, which is why m is placed in the destination.
            rec.Word[3] = VSR2_STAGED_SOURCE;
            EmitTexcoordWrapBlock(hal, state, &rec, position, &n);
            Accumulate(&position, count, n);
            continue;
        }
        const uint32_t kind = QueryTexcoordSampleKind(context, i);
        EmitStagedOutputScale(hal, state, position, &n, m, VS_SLOT_TEXCOORD0 + i, VS_ENTRY_TEXCOORD0 + i, kind, 0);
        Accumulate(&position, count, n);
        // Only a coordinate with all four components is duplicated, and a wrapped one never gets
        // here. The reversed read puts w and z of the source into x and y of the target.
        if (ds != nullptr && (ds->duplicateMask & (1u << i)) != 0 && (m & (VSM_Z | VSM_W)) == (VSM_Z | VSM_W)) {
            // The copy reads the slot as it was scaled above; it is not scaled a second time.
            const uint32_t target = (ds->duplicateMask >> (8 + 3 * i)) & 7;
            EmitStagedOutputScale(hal, state, position, &n, m, VS_SLOT_TEXCOORD0 + i, VS_ENTRY_TEXCOORD0 + target, 0,
                                  1);
            Accumulate(&position, count, n);
        }
    }
}
