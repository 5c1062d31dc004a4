// The routines every level of the native fixed-function pixel generator shares: the temporaries it takes for
// its own sequences, the test whether a stage reads its texture, the coordinate components a fetch delivers
// and the two argument fetches that map a texture-stage argument code to a register.
#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

// Temporaries 0 and 1 hold CURRENT and TEMP, 2 the bump and luminance products, 3 the prepared texel and 4 the
// border's coordinates: they are written by number and never handed out. The operand entries name registers
// 0 to 15 only, so neither are temporaries from 16 up.
constexpr uint32_t kFirstFreeTemporary = 5;
constexpr uint32_t kOperandTemporaries = 16;
constexpr uint32_t kMaskTemporaries = 32;

// Argument codes of a stage (D3DTA_*, the low four bits).
constexpr uint32_t kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2, kArgTFactor = 3, kArgSpecular = 4, kArgTemp = 5,
                   kArgConstant = 6, kArgFirstTextureRegister = 7, kArgLastTextureRegister = 14;
constexpr uint32_t kArgCodeMask = 0xF;
// The constant indices of the pixel constant file and the kind they are requested with.
constexpr uint32_t kConstTFactor = 4, kConstNoTexture = 5, kConstStageConstant = 6, kConstKind2 = 2;
// Phase-word bits of the colour inputs a phase reads.
constexpr uint32_t kPhaseReadsSpecular = 1u << 3;
// Operation-word bits: bit 27 the operation reads the texture's alpha itself, bits 24-26 the arguments it uses,
// bits 28-30 the arguments that select the texture; control bits 18 and 19 premodulate the texture.
constexpr uint32_t kOpReadsTextureAlpha = 1u << 27;
constexpr uint32_t kOpUsedShift = 24;
constexpr uint32_t kControlPremodulate = (1u << 18) | (1u << 19);
// Register-state word bits 0-3, as the phase-1 fetch tells them apart.
constexpr uint32_t kStateBits = 0xF;
// The luminance multiply of a stage after a BUMPENVMAPLUMINANCE stage: its result register.
constexpr uint32_t kLuminanceResult = 0x12;
constexpr uint32_t kLuminanceWord0 = 0x19E02, kLuminanceWord1 = 0xE4007200, kLuminanceWord2 = 0x18440000;
// Texture-transform flags and coordinate indices.
constexpr uint32_t kTtffProjected = 0x100;
constexpr uint32_t kTciMask = 0xFFFF0000, kTciNormal = 0x10000, kTciPosition = 0x20000, kTciReflection = 0x30000,
                   kTciSphereMap = 0x40000;
constexpr uint32_t kSetMask = 7;
constexpr uint32_t kFvfSizeShift = 16;
constexpr uint32_t kSizeByCode[4] = {2, 3, 4, 1}; // D3DFVF_TEXTUREFORMAT2, 3, 4, 1

uint32_t TemporaryCount(const HAL_CONTEXT* hal) {
    const uint32_t n = hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[HW_LIMIT_PS_TEMPORARIES] : 0;
    return n < kMaskTemporaries ? n : kMaskTemporaries;
}

bool ValidStage(uint32_t stage) {
    return stage < FFPS_STAGES;
}

// The register an operand entry names: its base with its index.
uint32_t EntryRegister(const FFPS_OPERAND& entry) {
    return (entry.word & 0xFF) | ((entry.word >> FFPS_OPD_INDEX_SHIFT) & 0x3F);
}

// A constant slot of the pixel constant file as an operand register; a file without room ends the generation.
uint32_t ConstantRegister(HAL_CONTEXT* hal, FFPS_RECORD* r, uint32_t index) {
    const uint32_t slot = AllocFfPsConstSlot(hal, index, kConstKind2);
    if (slot > FFPS_MAX_CONSTANT_SLOT) {
        FailFfPsGeneration(r);
        return FFPS_REG_ZERO;
    }
    return FFPS_REG_CONSTANT + slot;
}

// DIFFUSE and SPECULAR: the input register, noted in the phase word that reads it.
uint32_t ColourInput(FFPS_RECORD* r, uint32_t phase, bool specular) {
    FFPS_GENERATION& g = r->generation;
    if (g.phaseWords != nullptr && phase < FFPS_PHASES)
        g.phaseWords[phase] |= specular ? kPhaseReadsSpecular : FFPS_PHASE_READS_DIFFUSE;
    return specular ? FFPS_REG_SPECULAR : FFPS_REG_DIFFUSE;
}

} // namespace

uint32_t AllocFfPsTemp(HAL_CONTEXT* hal) {
    FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r == nullptr)
        return FFPS_NO_TEMPORARY;
    uint32_t& mask = r->generation.tempInUseMask;
    const uint32_t count = TemporaryCount(hal) < kOperandTemporaries ? TemporaryCount(hal) : kOperandTemporaries;
    for (uint32_t n = kFirstFreeTemporary; n < count; ++n) {
        if ((mask >> n & 1) == 0) {
            mask |= 1u << n;
            return n;
        }
    }
    // No program needs more temporaries than the engine has: the generation ends with its failure.
    FailFfPsGeneration(r);
    return FFPS_NO_TEMPORARY;
}

void FreeFfPsTemp(HAL_CONTEXT* hal, uint32_t temporary) {
    FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r != nullptr && temporary < TemporaryCount(hal))
        r->generation.tempInUseMask &= ~(1u << temporary);
}

uint32_t StageReadsTexture(HAL_CONTEXT* hal, uint32_t stage) {
    const FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r == nullptr || !ValidStage(stage))
        return 0;
    const uint32_t* d = r->stageDescriptors[stage];
    if ((d[0] & kControlPremodulate) != 0)
        return 1;
    for (uint32_t k = 1; k <= 2; ++k) {
        if ((d[k] & kOpReadsTextureAlpha) != 0)
            return 1;
        if (((d[k] >> kOpUsedShift) & (d[k] >> FFPS_OP_TEXTURE_ARGS_SHIFT) & 7) != 0)
            return 1;
    }
    return 0;
}

uint32_t GetTexCoordComponentCount(CONTEXT_3D* c, uint32_t stage) {
    if (c == nullptr || !ValidStage(stage))
        return 2;
    const uint32_t transform = c->stages[stage].state[tstage::TEXTURETRANSFORMFLAGS] & ~kTtffProjected;
    if (transform >= 1 && transform <= 4)
        return transform;
    const uint32_t index = c->stages[stage].state[tstage::TEXCOORDINDEX];
    const uint32_t set = index & kSetMask;
    if (c->currentVertexShader != 0) {
        // The size of the vertex program's output of that coordinate set.
        const uint32_t size = (c->outputLayoutWord >> (4 * set)) & 0xF;
        return size >= 1 && size <= 4 ? size : 2;
    }
    switch (index & kTciMask) {
        case kTciNormal:
        case kTciPosition:
        case kTciReflection:
            return 3;
        case kTciSphereMap:
            return 2;
        default:
            break;
    }
    const FFPS_RECORD* r = c->ffpsRecord;
    const uint32_t fvf = r != nullptr ? r->vertexFvf : 0;
    return kSizeByCode[(fvf >> (kFvfSizeShift + 2 * set)) & 3];
}

uint32_t FetchStageArgument(HAL_CONTEXT* hal, uint32_t stage, uint32_t code) {
    FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r == nullptr || !ValidStage(stage))
        return FFPS_REG_ZERO;
    const FFPS_GENERATION& g = r->generation;
    const uint32_t a = code & kArgCodeMask;
    switch (a) {
        case kArgDiffuse:
            return ColourInput(r, 0, false);
        case kArgCurrent:
            return (g.currentState & kStateBits) != 0 ? FFPS_REG_TEMP : ColourInput(r, 0, false);
        case kArgTexture:
            if ((r->stageDescriptors[stage][0] & FFPS_CONTROL_KIND) == 0)
                return ConstantRegister(hal, r, kConstNoTexture);
            return EntryRegister(g.operands[stage]);
        case kArgTFactor:
            return ConstantRegister(hal, r, kConstTFactor);
        case kArgSpecular:
            return ColourInput(r, 0, true);
        case kArgTemp:
            return (g.tempState & kStateBits) != 0 ? FFPS_REG_TEMP + 1 : FFPS_REG_ZERO;
        case kArgConstant:
            return ConstantRegister(hal, r, kConstStageConstant + stage);
        default:
            if (a >= kArgFirstTextureRegister && a <= kArgLastTextureRegister)
                return FFPS_REG_TEXTURE + (a - kArgFirstTextureRegister);
            return FFPS_REG_ZERO;
    }
}

uint32_t FetchStageArgumentPhase1(HAL_CONTEXT* hal, uint32_t stage, uint32_t code) {
    FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r == nullptr || !ValidStage(stage))
        return FFPS_REG_ZERO;
    FFPS_GENERATION& g = r->generation;
    // CURRENT and TEMP once written: in their accumulator, or carried into this phase through their entry.
    auto written = [&](uint32_t word, uint32_t accumulator, uint32_t entry) {
        return (word & FFPS_STATE_CARRIED) != 0 ? EntryRegister(g.operands[entry]) : accumulator;
    };
    switch (code & kArgCodeMask) {
        case kArgDiffuse:
            return ColourInput(r, g.phaseIndex, false);
        case kArgSpecular:
            return ColourInput(r, g.phaseIndex, true);
        case kArgCurrent:
            if ((g.currentState & kStateBits) == 0)
                return ColourInput(r, g.phaseIndex, false);
            return written(g.currentState, FFPS_REG_TEMP, FFPS_OPERAND_CURRENT);
        case kArgTemp:
            if ((g.tempState & kStateBits) == 0)
                return FFPS_REG_ZERO;
            return written(g.tempState, FFPS_REG_TEMP + 1, FFPS_OPERAND_TEMP);
        case kArgTexture: {
            const uint32_t texel = EntryRegister(g.operands[stage]);
            if (stage == 0 || (r->stageDescriptors[stage - 1][1] & FFPS_OP_TOP) != D3DTOP_BUMPENVMAPLUMINANCE_VALUE)
                return texel;
            // The texel scaled by the luminance of the bump stage before, in 0x12 (bank B2).
            const uint32_t b2 = FfPsBanks(hal->Current3D).b2;
            const uint32_t luminance = EntryRegister(g.operands[FFPS_OPERAND_LUMINANCE + stage]);
            const NATIVE_PS_INSTR mul{b2 << 7 | kLuminanceWord0,
                                      (texel & FFPS_MAX_REGISTER) | (luminance * 4 | b2) << 15 | kLuminanceWord1,
                                      b2 | kLuminanceWord2, 0};
            AppendFfPsRecord(r, mul);
            return kLuminanceResult;
        }
        case kArgTFactor:
            return ConstantRegister(hal, r, kConstTFactor);
        case kArgConstant:
            return ConstantRegister(hal, r, kConstStageConstant + stage);
        default:
            // Codes 7 to 15 name nothing after the phase boundary: the zero register.
            return FFPS_REG_ZERO;
    }
}
