// Texture-stage operations, coordinates and stage constants: the fixed-function stages become words of the
// fixed-function record (three descriptor words per stage, the coordinate words) that the fixed-function
// program generators read, plus the pixel and vertex constants those programs take. Stages 8 to 15 have no
// record words and no per-stage constants: constant 14 + 2s of stage 8 would be engine constant 30.
#include <cmath>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/tex_common.h"

namespace {

// D3DTOP values.
constexpr uint32_t kOpDisable = 1, kOpSelectArg1 = 2, kOpSelectArg2 = 3, kOpModulate = 4, kOpBlendTextureAlpha = 13,
                   kOpBlendTextureAlphaPm = 15, kOpPremodulate = 17, kOpBumpEnvMap = 22, kOpBumpEnvMapLuminance = 23,
                   kOpDotProduct3 = 24, kOpMultiplyAdd = 25, kOpLerp = 26;
// Six bits hold an argument: four select the source, the two above them are the Direct3D
// complement and alpha-replicate modifiers. Tests for a source must mask with kArgSelect, or a
// modified texture argument would be missed.
constexpr uint32_t kOpMask = 0x1F, kArgMask = 0x3F, kArgSelect = 0xF;
constexpr uint32_t kArgTexture = 2, kArgTemp = 5;
// D3DTSS_TCI_* generation flags and D3DTTFF_* values.
constexpr uint32_t kTciNormal = 0x10000, kTciPosition = 0x20000, kTciReflection = 0x30000, kTciSphere = 0x40000;
constexpr uint32_t kTtffProjected = 0x100, kTtffCountMask = 0xFF, kTtffMaxCount = 4;
// A matrix element has to exceed 256 before any scale is used, and the divisor is then counted in
// units of 128, so computed scales are always below one half.
constexpr float kProjectionLimit = 256, kProjectionUnit = 128, kProjectionFixed = 1.0f / 5000;
constexpr uint32_t kAppProjection = 276;
constexpr uint32_t kProjectionWords[] = {0x2104, 0xFFFF, 0x08412903};
constexpr uint32_t kVertexProjection = 240; // stages 0 to 3; 241 stages 4 to 7
constexpr uint32_t kDrawRelinkPixel = 1u << 17;
constexpr uint32_t kPairTagFirst = 0x50000, kPairTagSecond = 0x60000, kPairBase = 210;
constexpr uint32_t kFractionMode1Set = (1u << 10) | (1u << 12) | (1u << 15);
constexpr uint32_t kFractionMode2Set = (1u << 6) | (1u << 11) | (1u << 12) | (1u << 14);
// Covers the bits of both mode patterns, so clearing it before setting one mode leaves nothing of
// the other.
constexpr uint32_t kFractionPattern = (1u << 6) | 0xFC00;
constexpr uint32_t kFractionOff = 0x03FFFC00; // bits 10 to 25
constexpr uint32_t kCapFraction = 1u << 22;

// At most 8. Without a limits table the device count reads as 0, and handlers bounded by this
// function then treat no stage.
uint32_t FfStages(const CONTEXT_3D* c) {
    const uint32_t n = tex::DeviceStages(c);
    return n < TEXTURE_FF_STAGES ? n : TEXTURE_FF_STAGES;
}

bool IsTexture(uint32_t arg) {
    return (arg & kArgSelect) == kArgTexture;
}

// The descriptor flags word of the stage after s (the word after the descriptors for stage 7).
uint32_t& NextFlags(FFPS_RECORD* f, uint32_t s) {
    // Lets stage 7 write its "previous stage" bits like any other stage, without running past the
    // descriptor array.
    return s + 1 < TEXTURE_FF_STAGES ? f->stageDescriptors[s + 1][0] : f->stageNextWord;
}

// Packs the operation into bits 0 to 4 and arguments 1, 2 and 0 into six bits each from 5, 11 and
// 17. MODULATE (4) of texture (2) with current (1), and argument 0 also 1, gives 0x20844.
uint32_t OperationWord(uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t arg0) {
    return (op & kOpMask) | (arg1 & kArgMask) << 5 | (arg2 & kArgMask) << 11 | (arg0 & kArgMask) << 17;
}

// Bits 24 to 27 (argument use) and 28 to 30 (texture arguments) of an operation word.
uint32_t UseBits(uint32_t word) {
    // Works from the packed word alone, so it can be repeated at any time. For 0x20844 the
    // operation uses arguments 1 and 2 and argument 1 is a texture.
    const uint32_t arg1 = word >> 5 & kArgMask, arg2 = word >> 11 & kArgMask, arg0 = word >> 17 & kArgMask;
    return TextureOpArgumentUse(word & kOpMask) << FFPS_OP_USE_SHIFT |
           (IsTexture(arg0) ? 1u : 0) << FFPS_OP_TEXARG_SHIFT |
           (IsTexture(arg1) ? 1u : 0) << (FFPS_OP_TEXARG_SHIFT + 1) |
           (IsTexture(arg2) ? 1u : 0) << (FFPS_OP_TEXARG_SHIFT + 2);
}
// Bit 23 and the derived bits are outside this mask; if they were compared, a scaled stage would
// look changed on every pass.
constexpr uint32_t kOperationFields = 0x007FFFFF; // bits 0 to 22 compared
constexpr uint32_t kDerivedBits = 0x7F000000;     // bits 24 to 30

template <typename F> void StageOpsForStages(uint32_t mask, uint32_t limit, F&& f) {
    for (uint32_t s = 0; s < limit; ++s)
        if (mask >> s & 1)
            f(s);
}

void SetFloat24Constant(CONTEXT_3D* c, uint32_t n, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    SetPixelConstantFixed12(c->owner, c, n, v, PIXEL_KIND_FLOAT24);
}

// The projection scale of a projected stage: 1 / (m / 128) for m = |texture matrix element (3, 4)| above 256.
bool ProjectionScale(CONTEXT_3D* c, uint32_t s, float* scale) {
    const float(*matrices)[16] = c->texturing.textureMatrices;
    // Element 11 of the row-by-row matrix is row 3, column 4. Without matrices m is 0 and no scale
    // results. A value of 512 gives 1 / (512 / 128) = 0.25.
    const float m = matrices ? std::fabs(matrices[s][11]) : 0.0f;
    // Written as a negated "greater than" so that a NaN element is refused as well.
    if (!(m > kProjectionLimit))
        return false;
    *scale = 1.0f / (m / kProjectionUnit);
    return true;
}

// Application 276 decides by the texture: true with the fixed scale, false for the rule above.
bool FixedProjectionScale(CONTEXT_3D* c, HAL_SURFACE* t) {
    // A texture that is never mapped is judged by a flag bit on the surface, and its data is not
    // locked.
    if (t->KindFlags & tex::kKindNeverMapped)
        return (t->Flags3 & tex::kFlagProjectionRule) != 0;
    uint32_t word = 0;
    // A failed read falls back to the rule by matrix element, the same answer as for a recognised
    // texture.
    if (!tex::ReadTextureWords(c, t, &word, 1))
        return false;
    for (uint32_t known : kProjectionWords)
        if (word == known)
            return false;
    return true;
}

} // namespace

// Returns a bit set: 1 for argument 0, 2 for argument 1, 4 for argument 2, so MULTIPLYADD and LERP
// give 7. The two texture-alpha blends have the separate value 8. DISABLE and operations above
// LERP give 0.
uint32_t TextureOpArgumentUse(uint32_t op) {
    switch (op) {
        case kOpSelectArg1:
        case kOpPremodulate:
            return 2;
        case kOpSelectArg2:
            return 4;
        case kOpBlendTextureAlpha:
        case kOpBlendTextureAlphaPm:
            return 8;
        case kOpBumpEnvMap:
        case kOpBumpEnvMapLuminance:
            return 0;
        case kOpMultiplyAdd:
        case kOpLerp:
            return 7;
        default:
            return op >= kOpModulate && op <= kOpDotProduct3 ? 6 : 0;
    }
}

// Tells whether the stage takes part in the colour result. A bound texture is enough for an
// enabled operation; the arguments are examined only when there is none, and then the stage counts
// only if its operation can do without the texture.
bool StageUsesNonTextureArgument(const CONTEXT3D_STAGE* stages, uint32_t s) {
    if (!stages || s >= TEXTURE_STAGES)
        return false;
    const uint32_t* st = stages[s].state;
    const uint32_t op = st[tstage::COLOROP];
    if (op == 0 || op == kOpDisable)
        return false;
    const HAL_SURFACE* t = stages[s].texture;
    if (t && (t->KindFlags & SURFACE_KIND_TEXTURE))
        return true;
    // From stage 2 on, a stage without a texture that follows PREMODULATE does not take part,
    // whatever its arguments are.
    if (s >= 2 && stages[s - 1].state[tstage::COLOROP] == kOpPremodulate)
        return false;
    const bool a0 = IsTexture(st[tstage::COLORARG0]), a1 = IsTexture(st[tstage::COLORARG1]),
               a2 = IsTexture(st[tstage::COLORARG2]);
    // Only arguments the operation reads matter: without a texture, SELECTARG1 with a diffuse
    // argument 1 takes part even if argument 2 names the texture. The texture-alpha blends cannot
    // work without one.
    switch (op) {
        case kOpBlendTextureAlpha:
        case kOpBlendTextureAlphaPm:
            return false;
        case kOpSelectArg1:
        case kOpPremodulate:
            return !a1;
        case kOpSelectArg2:
            return !a2;
        case kOpMultiplyAdd:
        case kOpLerp:
            return !a0 && !a1 && !a2;
        default:
            return !a1 && !a2;
    }
}

// Runs through the stages in rising order, because each one also writes bits into the flags of the
// stage after it. A stage changes only its own operation bits there, so what its predecessor has
// just noted survives.
void ApplyTextureStageOps(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    FFPS_RECORD* f = c ? rs::Ffps(c) : nullptr;
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    if (!f)
        return;
    const uint32_t limit = FfStages(c);
    for (uint32_t s = 0; s < TEXTURE_FF_STAGES; ++s) {
        if (!(mask >> s & 1))
            continue;
        if (s >= limit)
            break;
        uint32_t* d = f->stageDescriptors[s];
        uint32_t& next = NextFlags(f, s);
        const uint32_t op = c->stages[s].state[tstage::COLOROP] & kOpMask;
        // 1. The two operation words.
        const uint32_t colour = OperationWord(op, tex::St(c, s, tstage::COLORARG1), tex::St(c, s, tstage::COLORARG2),
                                              tex::St(c, s, tstage::COLORARG0));
        const uint32_t alphaOp = tex::St(c, s, tstage::ALPHAOP) & kOpMask;
        const uint32_t alpha = OperationWord(alphaOp, tex::St(c, s, tstage::ALPHAARG1),
                                             tex::St(c, s, tstage::ALPHAARG2), tex::St(c, s, tstage::ALPHAARG0));
        // 2. A changed colour operation: this stage's and the next stage's operation bits, the active mask.
        if ((d[1] & kOperationFields) != colour) {
            // The switch only collects bits; they are applied together below. The next stage is
            // told whether its predecessor was a bump or a premodulate operation, since that
            // changes how its own input is formed.
            uint32_t self = 0, nextSet = 0, nextClear = 0;
            switch (op) {
                case kOpPremodulate:
                    nextClear = FFPS_STAGE_PREV_BUMP, nextSet = FFPS_STAGE_PREV_PREMOD_COLOR;
                    break;
                case kOpBumpEnvMap:
                case kOpBumpEnvMapLuminance:
                    self = FFPS_STAGE_BUMP, nextSet = FFPS_STAGE_PREV_BUMP;
                    nextClear = FFPS_STAGE_PREV_PREMOD_COLOR | FFPS_STAGE_PREV_PREMOD_ALPHA;
                    break;
                case kOpDotProduct3:
                    self = FFPS_STAGE_DOT3;
                    nextClear = FFPS_STAGE_PREV_BUMP | FFPS_STAGE_PREV_PREMOD_COLOR | FFPS_STAGE_PREV_PREMOD_ALPHA;
                    break;
                default:
                    nextClear = FFPS_STAGE_PREV_BUMP | FFPS_STAGE_PREV_PREMOD_COLOR;
                    break;
            }
            // Both operation bits are cleared before one is set, so a stage going from DOTPRODUCT3
            // to a bump operation does not keep the first.
            d[0] = (d[0] & ~(FFPS_STAGE_DOT3 | FFPS_STAGE_BUMP)) | self;
            next = (next & ~nextClear) | nextSet;
            // The scale flag belongs to the coordinate-scale handlers and is carried over. The
            // derived bits are lost here and are computed again at the end of the pass.
            d[1] = (d[1] & FFPS_OP_SCALED) | colour;
            MarkStateDirty(c, RSID_TEXTURE_TRANSFORM_ALL);
        }
        // Whether the stage takes part follows its texture too, which may have come or gone with the same
        // operation words: decided on every pass.
        const bool active = StageUsesNonTextureArgument(c->stages, s);
        rs::SetBit(d[0], 24, active);
        if (ds) {
            // This inner mask hides the handler's stage mask only within the block. The comparison
            // avoids marking all texture transforms when a pass changes nothing.
            const auto mask =
                static_cast<uint8_t>(active ? ds->activeStageMask | 1u << s : ds->activeStageMask & ~(1u << s));
            if (mask != ds->activeStageMask) {
                ds->activeStageMask = mask;
                MarkStateDirty(c, RSID_TEXTURE_TRANSFORM_ALL);
            }
        }
        // 3. A changed alpha operation.
        if ((d[2] & kOperationFields) != alpha) {
            // Written for both outcomes, so leaving PREMODULATE in the alpha operation also clears
            // the note on the next stage.
            rs::SetBit(next, 19, alphaOp == kOpPremodulate);
            d[2] = (d[2] & FFPS_OP_SCALED) | alpha;
        }
        // 4 and 5. The result argument, the argument use and the texture arguments.
        rs::SetBit(d[0], 25, (tex::St(c, s, tstage::RESULTARG) & kArgSelect) == kArgTemp);
        // Must follow steps 2 and 3, as it reads the operation words in their final form.
        d[1] = (d[1] & ~kDerivedBits) | UseBits(d[1]);
        d[2] = (d[2] & ~kDerivedBits) | UseBits(d[2]);
    }
    // Raised once after the loop and without regard to whether a word changed: any pass of this
    // handler has the pixel program linked again.
    rs::SetDrawFlags(c, kDrawRelinkPixel);
}

// Each stage owns two neighbouring constants, the matrix first and the luminance second: stage 3
// uses 20 and 21. Without a constant block there is nowhere to write and the call does nothing.
void ApplyBumpEnvMatrix(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c || !c->state.constBlock)
        return;
    StageOpsForStages(mask, TEXTURE_FF_STAGES, [&](uint32_t s) {
        // Slots 0 to 3 (z, y, x, w) = BUMPENVMAT11, 01, 10, 00.
        SetFloat24Constant(c, PIXEL_CONST_BUMP_MATRIX + 2 * s, tex::StF(c, s, tstage::BUMPENVMAT10),
                           tex::StF(c, s, tstage::BUMPENVMAT01), tex::StF(c, s, tstage::BUMPENVMAT11),
                           tex::StF(c, s, tstage::BUMPENVMAT00));
    });
}

// Fills the second constant of the stage's pair and leaves the matrix untouched, so the two bump
// handlers may run in either order.
void ApplyBumpEnvLuminance(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c || !c->state.constBlock)
        return;
    StageOpsForStages(mask, TEXTURE_FF_STAGES, [&](uint32_t s) {
        // Slots 0 to 3 = 0, BUMPENVLOFFSET, BUMPENVLSCALE, 0.
        SetFloat24Constant(c, PIXEL_CONST_BUMP_LUMINANCE + 2 * s, tex::StF(c, s, tstage::BUMPENVLSCALE),
                           tex::StF(c, s, tstage::BUMPENVLOFFSET), 0.0f, 0.0f);
    });
}

// Pixel constants 14 + s overlap the bump constants 14 + 2s and 15 + 2s; nothing of the Direct3D device marks
// ids 130 to 138, so the two never meet there.
void ApplyTextureCoordScale(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    FFPS_RECORD* f = c ? rs::Ffps(c) : nullptr;
    if (!f)
        return;
    StageOpsForStages(mask, TEXTURE_FF_STAGES, [&](uint32_t s) {
        // The first scale belongs to the colour operation and the second to the alpha operation,
        // which is why the constant is laid out as a, a, a, b.
        const float a = c->stages[s].texturing.coordScale[0], b = c->stages[s].texturing.coordScale[1];
        // This handler only ever sets the flag. A scale that returns to 1 is taken out by
        // ApplyTextureScaleFlags, which writes bit 23 both ways.
        if (a != 1.0f)
            f->stageDescriptors[s][1] |= FFPS_OP_SCALED;
        if (b != 1.0f)
            f->stageDescriptors[s][2] |= FFPS_OP_SCALED;
        if (a != 1.0f || b != 1.0f) {
            SetFloat24Constant(c, PIXEL_CONST_BUMP_MATRIX + s, a, a, a, b);
            rs::SetDrawFlags(c, kDrawRelinkPixel);
        }
    });
}

void ApplyTextureScaleFlags(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    FFPS_RECORD* f = c ? rs::Ffps(c) : nullptr;
    if (!f)
        return;
    StageOpsForStages(mask, TEXTURE_FF_STAGES, [&](uint32_t s) {
        const TEXTURE_STAGE_WORDS& w = c->stages[s].texturing;
        // The scales count only while scaleKind has the expected value; with any other kind both
        // flags are cleared, even if the scales differ from 1.
        const bool on = w.scaleKind == TEXTURE_SCALE_KIND;
        rs::SetBit(f->stageDescriptors[s][1], 23, on && w.coordScale[0] != 1.0f);
        rs::SetBit(f->stageDescriptors[s][2], 23, on && w.coordScale[1] != 1.0f);
        rs::SetDrawFlags(c, kDrawRelinkPixel);
    });
}

// Splits the packed colour into red, green, blue and alpha: 0x40FF8000 gives 255, 128, 0, 64. It
// writes the same constant per stage as ApplyStageConstantVector, so whichever handler runs last
// decides the content.
void ApplyStageConstantColor(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c || !c->state.constBlock)
        return;
    StageOpsForStages(mask, TEXTURE_FF_STAGES, [&](uint32_t s) {
        const uint32_t v = tex::St(c, s, tstage::CONSTANT);
        const uint32_t ch[4] = {v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, v >> 24 & 0xFF};
        SetPixelConstantColor(c->owner, c, PIXEL_CONST_STAGE + s, ch);
    });
}

void ApplyStageConstantVector(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c || !c->state.constBlock)
        return;
    StageOpsForStages(mask, TEXTURE_FF_STAGES, [&](uint32_t s) {
        SetPixelConstantFixed12(c->owner, c, PIXEL_CONST_STAGE + s, c->stages[s].texturing.constantVector,
                                PIXEL_KIND_FIXED12);
    });
}

// Copies tagged records into vertex constants. A record is five words: a tag and the bit patterns
// of four floats. Records with neither tag are skipped and their constants keep their old values.
void ApplyStageConstantPairs(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c || !c->state.constBlock)
        return;
    StageOpsForStages(mask, 4, [&](uint32_t k) {
        const uint32_t n = kPairBase + k;
        for (uint32_t r = 0; r < 4; ++r) {
            const uint32_t* record = c->texturing.constantPairs[k][r];
            uint32_t target;
            // The tag picks one of two banks of 16 constants, from 210 and from 226. Bit k = 1
            // with record r = 2 goes to 210 + 1 + 8 = 219 in the first bank and 235 in the second.
            if (record[0] == kPairTagFirst)
                target = n + 4 * r;
            else if (record[0] == kPairTagSecond)
                target = n + 16 + 4 * r;
            else
                continue;
            for (uint32_t i = 0; i < 4; ++i)
                rs::VertexConstant(c, target)[i] = rs::BitsFloat(record[1 + i]);
            SetRegisterDirtyBit(c, target);
        }
    });
}

void ApplyStageFractionControl(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c || !c->state.regImage || !(rs::EngineCapabilities(c) & kCapFraction))
        return;
    // Covers all 16 stages, unlike the handlers around it, because it writes unit words and not
    // the fixed-function record.
    StageOpsForStages(mask, TEXTURE_STAGES, [&](uint32_t s) {
        const TEXTURE_STAGE_WORDS& w = c->stages[s].texturing;
        uint32_t& w3 = tex::Unit(c, s, tex::kWordBorder);
        if (w.fractionSwitch) {
            if (w.fractionMode == 1)
                w3 = (w3 & ~kFractionPattern) | kFractionMode1Set;
            else if (w.fractionMode == 2)
                w3 = (w3 & ~kFractionPattern) | kFractionMode2Set;
            // Scales 0 to 1 onto the ten-bit field at bit 16: 0.5 gives 511.5, stored as 511. NaN
            // and negative values become 0 and values above 1 become 1023, so nothing can spill
            // into the bits above.
            float x = w.fraction * 1023.0f;
            x = std::isnan(x) || x < 0 ? 0 : x > 1023 ? 1023 : x;
            rs::SetField(w3, 16, 10, static_cast<uint32_t>(x));
            // One word for the whole context: after a pass over several stages it reflects the
            // last one treated.
            c->texturing.fractionWord = 1;
        } else {
            w3 &= ~kFractionOff;
            c->texturing.fractionWord = 0;
        }
        tex::MarkUnit(c, s, tex::kWordBorder);
    });
}

// Splits TEXCOORDINDEX into the coordinate set (low three bits) and the generation mode (upper
// half). The set goes to the record for the vertex program and to the draw state for pixel shader
// patching; the words are compared afterwards so that each consumer is disturbed only by its own
// change.
void ApplyTexCoordIndex(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    FFPS_RECORD* f = c ? rs::Ffps(c) : nullptr;
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    if (!f || !ds)
        return;
    const uint32_t genBefore = f->texGenWord, indexBefore = f->coordIndexWord, drawBefore = ds->coordIndexWord;
    StageOpsForStages(mask, FfStages(c), [&](uint32_t s) {
        const uint32_t v = tex::St(c, s, tstage::TEXCOORDINDEX);
        // Three bits per stage, so stage 2 starts at bit 6 and eight stages fill bits 0 to 23. The
        // byte above holds the projected mask that ProjectedMaskStep stores.
        rs::SetField(ds->coordIndexWord, 3 * s, 3, v & 7);
        rs::SetField(f->coordIndexWord, 3 * s, 3, v & 7);
        const uint32_t position = 1u << (FFPS_GENIN_POSITION_SHIFT + s), normal = 1u << (FFPS_GENIN_NORMAL_SHIFT + s),
                       reflection = 1u << (FFPS_GENIN_REFLECTION_SHIFT + s);
        // Old inputs and the generation code are cleared before the active-count test, so a stage
        // that has become inactive asks the vertex program for nothing. Its coordinate set is
        // still recorded.
        f->generationInputs &= ~(position | normal | reflection);
        rs::SetField(f->texGenWord, 4 * s, 4, 0);
        if (s >= c->texturing.activeStageCount)
            return;
        uint32_t code = 0, inputs = 0;
        switch (v & 0xFFFF0000) {
            case kTciNormal:
                code = FFPS_TEXGEN_NORMAL, inputs = normal;
                break;
            case kTciPosition:
                code = FFPS_TEXGEN_POSITION, inputs = position;
                break;
            case kTciReflection:
            case kTciSphere:
                code = (v & 0xFFFF0000) == kTciReflection ? FFPS_TEXGEN_REFLECTION : FFPS_TEXGEN_SPHEREMAP;
                // Both modes derive from the eye-space position and normal; the reflection input
                // is requested only when the context's reflection word is not 0.
                inputs = position | normal | (c->texturing.reflectionWord ? reflection : 0);
                break;
            default:
                break;
        }
        rs::SetField(f->texGenWord, 4 * s, 4, code);
        f->generationInputs |= inputs;
    });
    if (f->texGenWord != genBefore || f->coordIndexWord != indexBefore)
        rs::ReselectVertexProgram(c);
    if (ds->coordIndexWord != drawBefore)
        tex::CountTextureStateChange(c);
}

// Records only the coordinate sets that pixel shader patching depends on; generation codes and the
// vertex program choice are left alone.
void ApplyTexCoordIndexSwTnl(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    if (!ds)
        return;
    const uint32_t before = ds->coordIndexWord;
    StageOpsForStages(mask, FfStages(c), [&](uint32_t s) {
        rs::SetField(ds->coordIndexWord, 3 * s, 3, tex::St(c, s, tstage::TEXCOORDINDEX) & 7);
    });
    if (ds->coordIndexWord != before)
        tex::CountTextureStateChange(c);
}

namespace {

// Step 2: the projected bit of a stage below the active count.
void ProjectedStep(CONTEXT_3D* c, FFPS_RECORD* f, TEXTURE_DRAW_STATE* ds, uint32_t s) {
    // Writes the projected flag to the descriptor and to the draw state's mask. The mask becomes
    // visible to shader patching only when ProjectedMaskStep runs, so callers finish their stage
    // loop with that step.
    const bool projected = (tex::St(c, s, tstage::TEXTURETRANSFORMFLAGS) & kTtffProjected) != 0;
    rs::SetBit(f->stageDescriptors[s][0], 6, projected);
    ds->projectedMask = static_cast<uint8_t>(projected ? ds->projectedMask | 1u << s : ds->projectedMask & ~(1u << s));
    rs::SetDrawFlags(c, kDrawRelinkPixel);
}

// Step 4: the projected mask into the coordinate-index word; a changed mask is a change of texture state.
void ProjectedMaskStep(CONTEXT_3D* c, TEXTURE_DRAW_STATE* ds) {
    ds->projectedDirty = 0;
    const uint32_t before = ds->coordIndexWord;
    // The byte lies above the eight coordinate sets, so one comparison of the whole word catches a
    // change of either part.
    rs::SetField(ds->coordIndexWord, 24, 8, ds->projectedMask);
    if (ds->coordIndexWord != before)
        tex::CountTextureStateChange(c);
}

} // namespace

// Rebuilds the transform words of the chosen stages: cleared first, then filled again only for
// active stages with a non-zero coordinate count. The return statements inside the loop body end
// just the current stage.
void ApplyTextureTransformFlags(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    FFPS_RECORD* f = c ? rs::Ffps(c) : nullptr;
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    if (!f || !ds)
        return;
    const uint32_t transformBefore = f->transformWord, countBefore = f->transformCountWord,
                   scaleBefore = f->projectionScaleWord;
    StageOpsForStages(mask, TEXTURE_FF_STAGES, [&](uint32_t s) {
        // 1. Forget the stage's transform.
        rs::SetBit(f->transformWord, 4 * s, false);
        rs::SetField(f->transformCountWord, 2 * s, 2, 0);
        if (s >= c->texturing.activeStageCount)
            return;
        // Comes before the count test: a stage with the projected flag and a count of 0 is still
        // marked projected, although it gets no transform.
        ProjectedStep(c, f, ds, s);
        const uint32_t v = tex::St(c, s, tstage::TEXTURETRANSFORMFLAGS);
        uint32_t count = v & kTtffCountMask;
        if (count == 0)
            return;
        // The limit keeps the stored value, count less one, within its two-bit field: 3 is stored
        // as 2, and 4 or more as 3.
        count = count > kTtffMaxCount ? kTtffMaxCount : count;
        // 3. The projection scale of a projected stage.
        if (v & kTtffProjected) {
            float scale = 0;
            bool use = ProjectionScale(c, s, &scale);
            HAL_SURFACE* t = tex::StageTexture(c, s);
            // Comes after the general rule so that it can replace its result. When the texture is
            // one of the excluded ones, the scale found from the matrix stays in use.
            if (rs::AppCase(c, kAppProjection) && t && FixedProjectionScale(c, t)) {
                scale = kProjectionFixed;
                use = true;
            }
            if (use) {
                // Four stages share one vertex constant, a component each: stage 5 writes
                // component 1 of constant 241.
                const uint32_t n = kVertexProjection + s / 4;
                rs::VertexConstant(c, n)[s % 4] = scale;
                SetRegisterDirtyBit(c, n);
            }
            // Written for both outcomes, so a projected stage whose matrix element falls back
            // below the limit stops using the old scale.
            rs::SetBit(f->projectionScaleWord, s, use);
        }
        rs::SetBit(f->transformWord, 4 * s, true);
        rs::SetField(f->transformCountWord, 2 * s, 2, count - 1);
    });
    // Needs the finished mask, hence after the loop over all stages.
    ProjectedMaskStep(c, ds);
    // Only these three words select a program. A new scale value alone goes through the dirty
    // vertex constant and needs no new choice.
    if (f->transformWord != transformBefore || f->transformCountWord != countBefore ||
        f->projectionScaleWord != scaleBefore)
        rs::ReselectVertexProgram(c);
}

void ApplyTextureTransformFlagsSwTnl(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    FFPS_RECORD* f = c ? rs::Ffps(c) : nullptr;
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    if (!f || !ds)
        return;
    const uint32_t active = c->texturing.activeStageCount;
    // Limited to active stages from the start, since there is no transform to clear for the others
    // here; their projected bits stay as they were.
    StageOpsForStages(mask, active < TEXTURE_FF_STAGES ? active : TEXTURE_FF_STAGES,
                      [&](uint32_t s) { ProjectedStep(c, f, ds, s); });
    ProjectedMaskStep(c, ds);
    rs::ReselectVertexProgram(c);
}
