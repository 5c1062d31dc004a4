// The by-table stage driver of the native fixed-function pixel program and its stage-combiner encoders.
//
// Each stage's colour and alpha operations become native records written to the CURRENT accumulator
// (register 0) or the TEMP accumulator (register 1), every register in the bank of operand class 2. One
// dispatch table gives per stage kind the form selector and the group of four encoders: group 1 (kind 1 and
// stages that read no texture) follows the operation table, group 2 (formats without alpha) reads one where
// the texture's alpha would be read, group 3 (kinds 0 and 3 to 7) reads the texture as PrepareStageTexture
// converts it.
//
// Arguments keep Direct3D's meaning: every copy of an argument an operation reads carries the argument's own
// complement and alpha replicate, and an operation that complements an operand itself complements that value
// again (the complement bits cancel rather than merge). The two-instruction blend gives its temporary back once
// its second record is written, so a chain of such stages reuses one temporary.
#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

constexpr uint32_t kStagesLanesIdentity = 0xE4;
constexpr uint32_t kStagesLanesAlpha = 0xFF;
constexpr uint32_t kLanesColourPart = 0x24; // lanes 0-2 as named, lane 3 (not written) reads channel 0
constexpr uint32_t kLaneThreeShift = 6;
constexpr uint32_t kStagesModNegate = 1, kStagesModBias = 2, kModComplement = 4;
constexpr uint32_t kStagesMaskAll = 0xF, kStagesMaskColour = 0x7, kStagesMaskAlpha = 0x8;
constexpr uint32_t kStagesScaleTimes2 = 1;
constexpr uint32_t kStagesEmptyBank = 2;
constexpr uint32_t kStagesWord2Fixed = 1u << 22;
constexpr uint32_t kWord2AlphaCoIssue = 1u << 24;
constexpr uint32_t kStagesWord0Clamp = 3u << 15;
constexpr uint32_t kWord0FoldAlpha = (1u << 12) | (1u << 13); // lane 3 joins the mask of the colour record
constexpr uint32_t kGamePatchFoldDisabledAlpha = 0x4;         // first game-patch word
constexpr uint32_t kStagesConstTFactor = 4, kStagesConstKind2 = 2;
constexpr uint32_t kConstResultScale = 14, kConstResultScaleKind = 0;
constexpr uint32_t kKindAll = 1, kStagesKindNoAlpha = 2, kStagesKindA8 = 3, kFirstWideKind = 8;
constexpr uint32_t kKind2SameOperations = 0x207FC; // SELECTARG1 to SUBTRACT and PREMODULATE, by D3DTOP value
// The premodulation records and the result scale (register fields ORed in).
constexpr uint32_t kPremodulateColour = 0x31C, kPremodulateAlpha = 0x320; // (bank | x) << 7: mask and clamp
constexpr uint32_t kPremodulateWord1 = 0xE4007200, kPremodulateOneWord1 = 0xE4027200;
constexpr uint32_t kMulWord2 = 0x18440000;
constexpr uint32_t kScaleWord0 = 0x33C, kScaleWord1 = 0xE4807210;

enum PART : uint32_t { PART_ALL, PART_COLOUR, PART_ALPHA };

struct SLOT_STAGES {
    uint32_t reg = FFPS_REG_ZERO;
    uint32_t lanes = 0;
    uint32_t mod = 0;
    uint32_t times2 = 0;
    bool used = false;
};

struct ARG {
    uint32_t code = 0;
    uint32_t reg = FFPS_REG_ZERO;
};

// One stage being encoded.
struct ENC {
    CONTEXT_3D* c = nullptr;
    HAL_CONTEXT* hal = nullptr;
    FFPS_RECORD* r = nullptr;
    uint32_t stage = 0;
    uint32_t kind = 0;
    uint32_t bank = 0;
    uint32_t dst = 0;
    uint32_t* state = nullptr;
    bool group3 = false;
    uint32_t texture = FFPS_REG_ZERO; // the prepared texture of group 3
    bool wrote = false;               // a record of this stage was appended
};

bool StagesFailed(const ENC& e) {
    return e.r->generation.limitHit != 0;
}

// The arguments an operation reads: bit 0 ARG0, bit 1 ARG1, bit 2 ARG2.
uint32_t OperandsRead(uint32_t op) {
    switch (op) {
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            return 2;
        case D3DTOP_SELECTARG2_VALUE:
            return 4;
        case D3DTOP_MULTIPLYADD_VALUE:
        case D3DTOP_LERP_VALUE:
            return 7;
        case D3DTOP_BUMPENVMAP_VALUE:
        case D3DTOP_BUMPENVMAPLUMINANCE_VALUE:
            return 0;
        default:
            return op >= D3DTOP_MODULATE_VALUE && op <= D3DTOP_DOTPRODUCT3_VALUE ? 6 : 0;
    }
}

bool IsTextureSource(uint32_t code) {
    return (code & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE;
}

uint32_t StagesOp(uint32_t word) {
    return word & FFPS_OP_TOP;
}

uint32_t ArgCode(uint32_t word, uint32_t shift) {
    return (word >> shift) & FFPS_OP_ARG_MASK;
}

bool StagesBegin(CONTEXT_3D* c, uint32_t stage, ENC* e) {
    if (c == nullptr || c->owner == nullptr || c->owner->Current3D != c || c->ffpsRecord == nullptr)
        return false;
    e->c = c;
    e->hal = c->owner;
    e->r = c->ffpsRecord;
    if (stage >= FFPS_STAGES) {
        FailFfPsGeneration(e->r);
        return false;
    }
    e->stage = stage;
    const uint32_t control = e->r->stageDescriptors[stage][0];
    e->kind = control & FFPS_CONTROL_KIND;
    e->bank = FfPsBanks(c).b2;
    FFPS_GENERATION& g = e->r->generation;
    const bool temp = (control & FFPS_CONTROL_RESULT_TEMP) != 0;
    e->dst = temp ? 1 : 0;
    e->state = temp ? &g.tempState : &g.currentState;
    return true;
}

// The register of an argument code: the prepared texture in group 3, else the phase's argument fetch.
uint32_t Fetch(ENC& e, uint32_t code) {
    if (e.group3 && IsTextureSource(code))
        return e.texture;
    FFPS_GENERATION& g = e.r->generation;
    const FFPS_ARGUMENT_FETCH fetch = g.argumentFetch != nullptr ? g.argumentFetch : FetchStageArgument;
    const uint32_t reg = fetch(e.hal, e.stage, code);
    if (reg > FFPS_MAX_REGISTER) {
        FailFfPsGeneration(e.r);
        return FFPS_REG_ZERO;
    }
    return reg;
}

ARG FetchArg(ENC& e, uint32_t word, uint32_t shift) {
    ARG a;
    a.code = ArgCode(word, shift);
    a.reg = Fetch(e, a.code);
    return a;
}

// The operand an operation reads from an argument: `alphaCopy` for the copies the operation reads as alpha,
// `opMod` the operation's own modifier. A stage without texture alpha (kind 2) reads one wherever the texture's
// alpha would be read, with the argument's own complement.
SLOT_STAGES Operand(const ENC& e, const ARG& a, PART part, uint32_t opMod = 0, bool alphaCopy = false,
                    uint32_t times2 = 0) {
    SLOT_STAGES s;
    s.used = true;
    s.reg = a.reg;
    const bool replicated = alphaCopy || (a.code & D3DTA_ALPHAREPLICATE_BIT) != 0;
    s.lanes = part == PART_ALPHA || replicated ? kStagesLanesAlpha
                                               : (part == PART_COLOUR ? kLanesColourPart : kStagesLanesIdentity);
    const uint32_t complement = (a.code & D3DTA_COMPLEMENT_BIT) != 0 ? kModComplement : 0;
    s.mod = (complement ^ (opMod & kModComplement)) | (opMod & (kStagesModNegate | kStagesModBias));
    s.times2 = times2;
    if (e.kind == kStagesKindNoAlpha && IsTextureSource(a.code) && s.lanes == kStagesLanesAlpha)
        s.reg = FFPS_REG_ONE;
    return s;
}

// A fixed register read as alpha or as it is.
SLOT_STAGES Fixed(uint32_t reg, uint32_t lanes, uint32_t mod = 0) {
    SLOT_STAGES s;
    s.used = true;
    s.reg = reg;
    s.lanes = lanes;
    s.mod = mod;
    return s;
}

// Appends one record in the stage bank; false when the generation failed.
bool StagesRecord(ENC& e, uint32_t opcode, uint32_t dst, uint32_t mask, bool clamp, uint32_t scale,
                  const SLOT_STAGES& a, const SLOT_STAGES& b = SLOT_STAGES{}, const SLOT_STAGES& c = SLOT_STAGES{},
                  bool coissue = false) {
    if (StagesFailed(e))
        return false;
    if (dst > FFPS_MAX_REGISTER || a.reg > FFPS_MAX_REGISTER || b.reg > FFPS_MAX_REGISTER ||
        c.reg > FFPS_MAX_REGISTER) {
        FailFfPsGeneration(e.r);
        return false;
    }
    const uint32_t k = e.bank & 3;
    const uint32_t w0 = dst | k << 7 | mask << 9 | (clamp ? kStagesWord0Clamp : 0) | scale << 17 | a.mod << 22 |
                        b.mod << 25 | c.mod << 28;
    const uint32_t w1 =
        a.reg | (a.lanes & 0xFF) << 7 | (a.used ? k : kStagesEmptyBank) << 15 | b.reg << 17 | (b.lanes & 0xFF) << 24;
    const uint32_t w2 = (b.used ? k : kStagesEmptyBank) | c.reg << 2 | (c.lanes & 0xFF) << 9 |
                        (c.used ? k : kStagesEmptyBank) << 17 | a.times2 << 19 | b.times2 << 20 | c.times2 << 21 |
                        kStagesWord2Fixed | (coissue ? kWord2AlphaCoIssue : 0) | (opcode & 0x1F) << 27;
    if (AppendFfPsRecord(e.r, NATIVE_PS_INSTR{w0, w1, w2, 0}) == 0)
        return false;
    e.wrote = true;
    return true;
}

uint32_t MaskOf(PART part) {
    return part == PART_ALL ? kStagesMaskAll : (part == PART_COLOUR ? kStagesMaskColour : kStagesMaskAlpha);
}

uint32_t LanesOf(PART part) {
    return part == PART_ALL ? kStagesLanesIdentity : (part == PART_COLOUR ? kLanesColourPart : kStagesLanesAlpha);
}

// The alpha factor of a blend: the plain fetch of its source, read as alpha.
SLOT_STAGES BlendFactor(ENC& e, uint32_t op, const ARG& arg0, PART part) {
    switch (op) {
        case D3DTOP_BLENDDIFFUSEALPHA_VALUE:
            return Fixed(Fetch(e, D3DTA_DIFFUSE_VALUE), kStagesLanesAlpha);
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
            return Operand(e, ARG{D3DTA_TEXTURE_VALUE, Fetch(e, D3DTA_TEXTURE_VALUE)}, part, 0, true);
        case D3DTOP_BLENDFACTORALPHA_VALUE: {
            const uint32_t slot = AllocFfPsConstSlot(e.hal, kStagesConstTFactor, kStagesConstKind2);
            if (slot > FFPS_MAX_CONSTANT_SLOT) {
                FailFfPsGeneration(e.r);
                return SLOT_STAGES{};
            }
            return Fixed(FFPS_REG_CONSTANT + slot, kStagesLanesAlpha);
        }
        case D3DTOP_BLENDCURRENTALPHA_VALUE:
            return Fixed(Fetch(e, D3DTA_CURRENT_VALUE), kStagesLanesAlpha);
        default: // LERP: ARG0 with its own modifiers
            return Operand(e, arg0, part);
    }
}

// The blend through a temporary when an argument is complemented: t = ARG1 - ARG2 on all lanes, then
// t * factor + ARG2. The temporary is free again afterwards.
void BlendThroughTemporary(ENC& e, const ARG& a1, const ARG& a2, const SLOT_STAGES& factor, PART part) {
    const uint32_t t = AllocFfPsTemp(e.hal);
    if (t == FFPS_NO_TEMPORARY || StagesFailed(e))
        return;
    if (StagesRecord(e, NPSOP_MAD, t, kStagesMaskAll, false, 0, Operand(e, a2, part),
                     Fixed(FFPS_REG_ONE, kStagesLanesIdentity, kStagesModNegate), Operand(e, a1, part)))
        StagesRecord(e, NPSOP_MAD, e.dst, MaskOf(part), true, 0, Fixed(FFPS_REG_TEMP + t, LanesOf(part)), factor,
                     Operand(e, a2, part));
    FreeFfPsTemp(e.hal, t);
}

// One operation into the stage's result register. `clampSelects` says whether the selects are clamped.
void EncodeOperation(ENC& e, uint32_t op, const ARG& a1, const ARG& a2, const ARG& a0, PART part, bool clampSelects) {
    const uint32_t m = MaskOf(part);
    switch (op) {
        case D3DTOP_SELECTARG1_VALUE:
            StagesRecord(e, NPSOP_MOV, e.dst, m, clampSelects, 0, Operand(e, a1, part));
            return;
        case D3DTOP_SELECTARG2_VALUE:
            StagesRecord(e, NPSOP_MOV, e.dst, m, clampSelects, 0, Operand(e, a2, part));
            return;
        case D3DTOP_PREMODULATE_VALUE:
            StagesRecord(e, NPSOP_MOV, e.dst, m, true, 0, Operand(e, a1, part));
            return;
        case D3DTOP_MODULATE_VALUE:
            StagesRecord(e, NPSOP_MUL, e.dst, m, true, 0, Operand(e, a1, part), Operand(e, a2, part));
            return;
        case D3DTOP_MODULATE2X_VALUE:
            StagesRecord(e, NPSOP_MUL, e.dst, m, true, 0, Operand(e, a1, part), Operand(e, a2, part, 0, false, 1));
            return;
        case D3DTOP_MODULATE4X_VALUE:
            StagesRecord(e, NPSOP_MUL, e.dst, m, true, 0, Operand(e, a1, part, 0, false, 1),
                         Operand(e, a2, part, 0, false, 1));
            return;
        case D3DTOP_ADD_VALUE:
            StagesRecord(e, NPSOP_ADD, e.dst, m, true, 0, Operand(e, a1, part), SLOT_STAGES{}, Operand(e, a2, part));
            return;
        case D3DTOP_ADDSIGNED_VALUE:
            StagesRecord(e, NPSOP_ADD, e.dst, m, true, 0, Operand(e, a1, part), SLOT_STAGES{},
                         Operand(e, a2, part, kStagesModBias));
            return;
        case D3DTOP_ADDSIGNED2X_VALUE:
            StagesRecord(e, NPSOP_ADD, e.dst, m, true, kStagesScaleTimes2, Operand(e, a1, part), SLOT_STAGES{},
                         Operand(e, a2, part, kStagesModBias));
            return;
        case D3DTOP_SUBTRACT_VALUE:
            StagesRecord(e, NPSOP_ADD, e.dst, m, true, 0, Operand(e, a1, part), SLOT_STAGES{},
                         Operand(e, a2, part, kStagesModNegate));
            return;
        case D3DTOP_ADDSMOOTH_VALUE:
            StagesRecord(e, NPSOP_MAD, e.dst, m, true, 0, Operand(e, a1, part, kModComplement), Operand(e, a2, part),
                         Operand(e, a1, part));
            return;
        case D3DTOP_BLENDDIFFUSEALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDFACTORALPHA_VALUE:
        case D3DTOP_BLENDCURRENTALPHA_VALUE:
        case D3DTOP_LERP_VALUE: {
            const SLOT_STAGES factor = BlendFactor(e, op, a0, part);
            if (StagesFailed(e))
                return;
            const bool complemented = ((a1.code | a2.code) & D3DTA_COMPLEMENT_BIT) != 0 ||
                                      (op == D3DTOP_LERP_VALUE && (a0.code & D3DTA_COMPLEMENT_BIT) != 0);
            if (complemented)
                BlendThroughTemporary(e, a1, a2, factor, part);
            else
                StagesRecord(e, NPSOP_LRP, e.dst, m, true, 0, Operand(e, a1, part), factor, Operand(e, a2, part));
            return;
        }
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE: {
            const ARG texture{D3DTA_TEXTURE_VALUE, Fetch(e, D3DTA_TEXTURE_VALUE)};
            StagesRecord(e, NPSOP_MAD, e.dst, m, true, 0, Operand(e, a2, part),
                         Operand(e, texture, part, kModComplement, true), Operand(e, a1, part));
            return;
        }
        case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            StagesRecord(e, NPSOP_MAD, e.dst, m, true, 0, Operand(e, a2, part), Operand(e, a1, part, 0, true),
                         Operand(e, a1, part));
            return;
        case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            StagesRecord(e, NPSOP_MAD, e.dst, m, true, 0, Operand(e, a2, part), Operand(e, a1, part),
                         Operand(e, a1, part, 0, true));
            return;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
            StagesRecord(e, NPSOP_MAD, e.dst, m, true, 0, Operand(e, a2, part),
                         Operand(e, a1, part, kModComplement, true), Operand(e, a1, part));
            return;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE:
            StagesRecord(e, NPSOP_MAD, e.dst, m, true, 0, Operand(e, a2, part), Operand(e, a1, part, kModComplement),
                         Operand(e, a1, part, 0, true));
            return;
        case D3DTOP_DOTPRODUCT3_VALUE:
            StagesRecord(e, NPSOP_DP3, e.dst, kStagesMaskAll, true, 0,
                         Operand(e, a1, PART_ALL, kStagesModBias, false, 1),
                         Operand(e, a2, PART_ALL, kStagesModBias, false, 1));
            return;
        case D3DTOP_MULTIPLYADD_VALUE:
            StagesRecord(e, NPSOP_MAD, e.dst, m, true, 0, Operand(e, a2, part), Operand(e, a1, part),
                         Operand(e, a0, part));
            return;
        default: // DISABLE, the bump operations and values outside the table: no record
            return;
    }
}

// The result bookkeeping every encoder ends with.
void StagesFinish(ENC& e, uint8_t complete) {
    FFPS_GENERATION& g = e.r->generation;
    *e.state = FFPS_STATE_ACCUMULATOR_WRITTEN;
    g.resultState = e.state;
    if (g.programComplete != nullptr)
        *g.programComplete = complete;
}

// Group 3 reads the texture as PrepareStageTexture leaves it (the no-texture constant, or temporary 3).
void PrepareGroup3(ENC& e) {
    uint32_t reg = Fetch(e, D3DTA_TEXTURE_VALUE);
    e.group3 = true;
    uint8_t selector = kStagesLanesIdentity;
    uint32_t unused = 0;
    PrepareStageTexture(e.c, e.stage, e.kind, &reg, &unused, &selector);
    e.texture = reg;
}

void EncodeSame(CONTEXT_3D* c, uint32_t stage, bool group3, bool kind1) {
    ENC e;
    if (!StagesBegin(c, stage, &e))
        return;
    if (group3)
        PrepareGroup3(e);
    const uint32_t w = e.r->stageDescriptors[stage][1];
    const uint32_t op = StagesOp(w);
    ARG a1, a2, a0;
    a1.code = ArgCode(w, FFPS_OP_ARG1_SHIFT);
    a2.code = ArgCode(w, FFPS_OP_ARG2_SHIFT);
    a0.code = ArgCode(w, FFPS_OP_ARG0_SHIFT);
    if (kind1) {
        // Only the arguments the operation reads are fetched.
        const uint32_t use = OperandsRead(op);
        if ((use & 2) != 0)
            a1.reg = Fetch(e, a1.code);
        if ((use & 4) != 0)
            a2.reg = Fetch(e, a2.code);
        if ((use & 1) != 0)
            a0.reg = Fetch(e, a0.code);
    } else {
        a1.reg = Fetch(e, a1.code);
        a2.reg = Fetch(e, a2.code);
        a0.reg = Fetch(e, a0.code);
    }
    if (StagesFailed(e))
        return;
    // A select of the plain texture moves it as fetched; the other selects of group 1 clamp.
    const ARG& selected = op == D3DTOP_SELECTARG2_VALUE ? a2 : a1;
    const bool clampSelects = kind1 && selected.code != D3DTA_TEXTURE_VALUE;
    EncodeOperation(e, op, a1, a2, a0, PART_ALL, clampSelects);
    if (!StagesFailed(e))
        StagesFinish(e, 1);
}

void EncodeSplit(CONTEXT_3D* c, uint32_t stage, uint32_t group) {
    ENC e;
    if (!StagesBegin(c, stage, &e))
        return;
    if (group == 3)
        PrepareGroup3(e);
    const uint32_t w = e.r->stageDescriptors[stage][1];
    const uint32_t v = e.r->stageDescriptors[stage][2];
    const ARG a1 = FetchArg(e, w, FFPS_OP_ARG1_SHIFT);
    const ARG a2 = FetchArg(e, w, FFPS_OP_ARG2_SHIFT);
    const ARG a0 = FetchArg(e, w, FFPS_OP_ARG0_SHIFT);
    if (StagesFailed(e))
        return;
    const uint32_t colourOp = StagesOp(w);
    if (colourOp == D3DTOP_DOTPRODUCT3_VALUE) {
        // The dot product writes all four lanes; the alpha operation is not encoded.
        EncodeOperation(e, colourOp, a1, a2, a0, PART_ALL, false);
        if (!StagesFailed(e))
            StagesFinish(e, 1);
        return;
    }
    EncodeOperation(e, colourOp, a1, a2, a0, PART_COLOUR, false);
    if (StagesFailed(e))
        return;
    const bool colourWritten = e.wrote;
    *e.r->generation.programComplete = 0;
    // The alpha arguments; the no-alpha group reads a plain texture argument as one without fetching it.
    ARG b[3];
    const uint32_t shifts[3] = {FFPS_OP_ARG1_SHIFT, FFPS_OP_ARG2_SHIFT, FFPS_OP_ARG0_SHIFT};
    for (uint32_t k = 0; k < 3; ++k) {
        b[k].code = ArgCode(v, shifts[k]);
        b[k].reg = group == 2 && b[k].code == D3DTA_TEXTURE_VALUE ? FFPS_REG_ONE : Fetch(e, b[k].code);
    }
    if (StagesFailed(e))
        return;
    uint8_t complete = 0;
    switch (const uint32_t alphaOp = StagesOp(v)) {
        case 0:
        case D3DTOP_DISABLE_VALUE:
            if ((e.hal->GamePatch[0] & kGamePatchFoldDisabledAlpha) != 0 && colourWritten) {
                // The colour record also writes lane 3.
                e.r->generation.instructions[e.r->generation.instructionCount - 1].Word0 |= kWord0FoldAlpha;
                complete = group == 1 ? 1 : 0;
                break;
            }
            [[fallthrough]];
        case D3DTOP_BUMPENVMAP_VALUE:
        case D3DTOP_BUMPENVMAPLUMINANCE_VALUE:
            StagesRecord(e, NPSOP_MOV, e.dst, kStagesMaskAlpha, false, 0,
                         Fixed(Fetch(e, D3DTA_CURRENT_VALUE), kStagesLanesAlpha));
            break;
        case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
        case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE:
        case D3DTOP_DOTPRODUCT3_VALUE:
            break;
        default:
            EncodeOperation(e, alphaOp, b[0], b[1], b[2], PART_ALPHA, false);
            break;
    }
    if (!StagesFailed(e))
        StagesFinish(e, complete);
}

// The all-lane record of a stage whose format has no alpha: one record with the alpha co-issue, whose lane-3
// selectors name the operand whose alpha each slot reads (3: none, one), so that the texture's alpha reads one.
void EncodeKind2Same(CONTEXT_3D* c, uint32_t stage) {
    ENC e;
    if (!StagesBegin(c, stage, &e))
        return;
    const uint32_t w = e.r->stageDescriptors[stage][1];
    const ARG a1 = FetchArg(e, w, FFPS_OP_ARG1_SHIFT);
    const ARG a2 = FetchArg(e, w, FFPS_OP_ARG2_SHIFT);
    const ARG a0 = FetchArg(e, w, FFPS_OP_ARG0_SHIFT);
    (void)a0;
    if (StagesFailed(e))
        return;
    auto lane3 = [](SLOT_STAGES s, uint32_t operand) {
        s.lanes = (s.lanes & 0x3F) | operand << kLaneThreeShift;
        return s;
    };
    // A co-issued alpha position reads the operand its lane-3 selector names with that operand's modifier and
    // doubling. The one that stands in for the texture's missing alpha sits in an operand whose colour the opcode
    // does not read, so it carries the modifier and doubling of the argument whose alpha it replaces.
    auto standIn = [](const SLOT_STAGES& replaced) {
        SLOT_STAGES one = Fixed(FFPS_REG_ONE, kStagesLanesIdentity, replaced.mod);
        one.times2 = replaced.times2;
        return one;
    };
    constexpr uint32_t kSlotA = 0, kSlotB = 1, kSlotC = 2, kNone = 3;
    const bool firstIsTexture = a1.code == D3DTA_TEXTURE_VALUE;
    const uint32_t op = StagesOp(w);
    switch (op) {
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_SELECTARG2_VALUE:
        case D3DTOP_PREMODULATE_VALUE: {
            const ARG& selected = op == D3DTOP_SELECTARG2_VALUE ? a2 : a1;
            const SLOT_STAGES chosen = Operand(e, selected, PART_ALL);
            StagesRecord(e, NPSOP_MOV, e.dst, kStagesMaskAll, true, 0, lane3(chosen, kSlotB), standIn(chosen),
                         Fixed(FFPS_REG_ZERO, kNone << kLaneThreeShift), true);
            break;
        }
        case D3DTOP_MODULATE_VALUE:
        case D3DTOP_MODULATE2X_VALUE:
        case D3DTOP_MODULATE4X_VALUE: {
            const uint32_t x2b = op != D3DTOP_MODULATE_VALUE ? 1 : 0, x2a = op == D3DTOP_MODULATE4X_VALUE ? 1 : 0;
            const SLOT_STAGES a = Operand(e, a1, PART_ALL, 0, false, x2a), b = Operand(e, a2, PART_ALL, 0, false, x2b);
            if (firstIsTexture)
                StagesRecord(e, NPSOP_MUL, e.dst, kStagesMaskAll, true, 0, lane3(a, kSlotC), lane3(b, kSlotB),
                             standIn(a), true);
            else
                StagesRecord(e, NPSOP_MUL, e.dst, kStagesMaskAll, true, 0, lane3(a, kSlotA), lane3(b, kSlotC),
                             standIn(b), true);
            break;
        }
        case D3DTOP_ADD_VALUE:
        case D3DTOP_ADDSIGNED_VALUE:
        case D3DTOP_ADDSIGNED2X_VALUE:
        case D3DTOP_SUBTRACT_VALUE: {
            const uint32_t opMod =
                op == D3DTOP_SUBTRACT_VALUE ? kStagesModNegate : (op == D3DTOP_ADD_VALUE ? 0 : kStagesModBias);
            const uint32_t scale = op == D3DTOP_ADDSIGNED2X_VALUE ? kStagesScaleTimes2 : 0;
            const SLOT_STAGES a = Operand(e, a1, PART_ALL), cc = Operand(e, a2, PART_ALL, opMod);
            if (firstIsTexture)
                StagesRecord(e, NPSOP_ADD, e.dst, kStagesMaskAll, true, scale, lane3(a, kSlotB),
                             lane3(standIn(a), kNone), lane3(cc, kSlotC), true);
            else
                StagesRecord(e, NPSOP_ADD, e.dst, kStagesMaskAll, true, scale, lane3(a, kSlotA),
                             lane3(standIn(cc), kNone), lane3(cc, kSlotB), true);
            break;
        }
        default:
            break;
    }
    if (!StagesFailed(e))
        StagesFinish(e, 1);
}

void FailForm(CONTEXT_3D* c) {
    if (c != nullptr && c->ffpsRecord != nullptr)
        FailFfPsGeneration(c->ffpsRecord);
}

FFPS_RECORD* StagesRecordOf(CONTEXT_3D* c, uint32_t stage) {
    return c != nullptr && stage < FFPS_STAGES ? c->ffpsRecord : nullptr;
}

bool WordsEqual(const FFPS_RECORD* r, uint32_t stage) {
    return r->stageDescriptors[stage][1] == r->stageDescriptors[stage][2];
}

// Whether the texture argument of a no-alpha stage's all-lane record is plain: no used texture argument
// carries a modifier, and the operation does not read the texture twice.
bool Kind2TextureArgumentsPlain(uint32_t word) {
    const uint32_t use = OperandsRead(StagesOp(word));
    const uint32_t codes[3] = {ArgCode(word, FFPS_OP_ARG0_SHIFT), ArgCode(word, FFPS_OP_ARG1_SHIFT),
                               ArgCode(word, FFPS_OP_ARG2_SHIFT)};
    uint32_t textures = 0, used = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        if ((use >> k & 1) == 0)
            continue;
        ++used;
        if (!IsTextureSource(codes[k]))
            continue;
        if (codes[k] != D3DTA_TEXTURE_VALUE)
            return false;
        ++textures;
    }
    return !(used >= 2 && textures == used);
}

const FFPS_STAGE_DISPATCH kDispatch = {
    {SelectStageFormDefault, SelectStageFormKind1, SelectStageFormKind2, SelectStageFormDefault, SelectStageFormDefault,
     SelectStageFormDefault, SelectStageFormDefault, SelectStageFormDefault, SelectStageFormBump, SelectStageFormBump,
     SelectStageFormBumpAlt, SelectStageFormBumpAlt, SelectStageFormBumpAlt, SelectStageFormBumpAlt},
    {{EmitStageKind1Same, EmitStageKind1Form1, EmitStageKind1Form2, EmitStageKind1Split},
     {EmitStageKind2Same, EmitStageKind2Form1, EmitStageKind2Form2, EmitStageKind2Split},
     {EmitStageDefaultSame, EmitStageDefaultForm1, EmitStageDefaultForm2, EmitStageDefaultSplit}},
    {kDispatch.encoders[2], kDispatch.encoders[0], kDispatch.encoders[1], kDispatch.encoders[2], kDispatch.encoders[2],
     kDispatch.encoders[2], kDispatch.encoders[2], kDispatch.encoders[2]},
};

} // namespace

const FFPS_STAGE_DISPATCH& FfPsStageDispatch() {
    return kDispatch;
}

uint32_t SelectStageFormDefault(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    const FFPS_RECORD* r = StagesRecordOf(c, stage);
    return r != nullptr && WordsEqual(r, stage) ? FFPS_FORM_SAME : FFPS_FORM_SPLIT;
}

uint32_t SelectStageFormKind1(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    return SelectStageFormDefault(c, stage, argumentWord);
}

uint32_t SelectStageFormKind2(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    const FFPS_RECORD* r = StagesRecordOf(c, stage);
    if (r == nullptr || !WordsEqual(r, stage))
        return FFPS_FORM_SPLIT;
    const uint32_t w = r->stageDescriptors[stage][1];
    if ((kKind2SameOperations >> StagesOp(w) & 1) == 0 || !Kind2TextureArgumentsPlain(w))
        return FFPS_FORM_SPLIT;
    return FFPS_FORM_SAME;
}

uint32_t SelectStageFormBump(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    FFPS_RECORD* r = StagesRecordOf(c, stage);
    if (r == nullptr || argumentWord == nullptr)
        return FFPS_FORM_LATER_BUMP;
    *argumentWord = StageReadsTexture(c->owner, stage) != 0 ? FFPS_ARGUMENT_READS_TEXTURE : 0;
    const uint32_t op = StagesOp(r->stageDescriptors[stage][1]);
    if (op == D3DTOP_BUMPENVMAP_VALUE || op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE) {
        const FFPS_GENERATION& g = r->generation;
        return (g.bumpStageCount & 7) != 0 && g.bumpStages[0] == stage ? FFPS_FORM_FIRST_BUMP : FFPS_FORM_LATER_BUMP;
    }
    return WordsEqual(r, stage) ? FFPS_FORM_SAME : FFPS_FORM_SPLIT;
}

uint32_t SelectStageFormBumpAlt(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    return SelectStageFormBump(c, stage, argumentWord);
}

void EmitStageKind1Same(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    EncodeSame(c, stage, false, true);
}

void EmitStageKind1Split(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    EncodeSplit(c, stage, 1);
}

void EmitStageKind2Same(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    EncodeKind2Same(c, stage);
}

void EmitStageKind2Split(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    EncodeSplit(c, stage, 2);
}

void EmitStageDefaultSame(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    EncodeSame(c, stage, true, false);
}

void EmitStageDefaultSplit(CONTEXT_3D* c, uint32_t stage, uint32_t*) {
    EncodeSplit(c, stage, 3);
}

// Forms 1 and 2 are selected by no selector: reaching one is a fault of the table, and the generation ends.
void EmitStageKind1Form1(CONTEXT_3D* c, uint32_t, uint32_t*) {
    FailForm(c);
}
void EmitStageKind1Form2(CONTEXT_3D* c, uint32_t, uint32_t*) {
    FailForm(c);
}
void EmitStageKind2Form1(CONTEXT_3D* c, uint32_t, uint32_t*) {
    FailForm(c);
}
void EmitStageKind2Form2(CONTEXT_3D* c, uint32_t, uint32_t*) {
    FailForm(c);
}
void EmitStageDefaultForm1(CONTEXT_3D* c, uint32_t, uint32_t*) {
    FailForm(c);
}
void EmitStageDefaultForm2(CONTEXT_3D* c, uint32_t, uint32_t*) {
    FailForm(c);
}

void EmitPremodulate(HAL_CONTEXT* hal, uint32_t stage, uint32_t sourceGiven, uint32_t source) {
    FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r == nullptr)
        return;
    if (stage >= FFPS_STAGES) {
        FailFfPsGeneration(r);
        return;
    }
    ENC e;
    if (!StagesBegin(hal->Current3D, stage, &e))
        return;
    const uint32_t control = r->stageDescriptors[stage][0];
    const uint32_t b2 = e.bank & 3;
    const uint32_t a = Fetch(e, D3DTA_CURRENT_VALUE);
    const uint32_t t = sourceGiven != 0 ? source : Fetch(e, D3DTA_TEXTURE_VALUE);
    if (StagesFailed(e))
        return;
    if (a > FFPS_MAX_REGISTER || t > FFPS_MAX_REGISTER) {
        FailFfPsGeneration(r);
        return;
    }
    if ((control & FFPS_CONTROL_PREMODULATE_COLOR) != 0)
        AppendFfPsRecord(r, NATIVE_PS_INSTR{(b2 | kPremodulateColour) << 7 | e.dst,
                                            a | ((t * 4 | b2) << 15) | kPremodulateWord1, b2 | kMulWord2, 0});
    if ((control & FFPS_CONTROL_PREMODULATE_ALPHA) != 0) {
        // A format without alpha multiplies by one.
        const uint32_t w1 = e.kind == kStagesKindNoAlpha ? a | b2 << 15 | kPremodulateOneWord1
                                                         : a | ((t * 4 | b2) << 15) | kPremodulateWord1;
        AppendFfPsRecord(r, NATIVE_PS_INSTR{(b2 | kPremodulateAlpha) << 7 | e.dst, w1, b2 | kMulWord2, 0});
    }
}

void EmitStageResultScale(CONTEXT_3D* c, uint32_t stage) {
    ENC e;
    if (!StagesBegin(c, stage, &e))
        return;
    const uint32_t k = AllocFfPsConstSlot(e.hal, kConstResultScale + stage, kConstResultScaleKind);
    const uint32_t* d = e.r->stageDescriptors[stage];
    if (((d[1] | d[2]) & FFPS_OP_SCALED) == 0)
        return;
    if (k > FFPS_MAX_CONSTANT_SLOT) {
        FailFfPsGeneration(e.r);
        return;
    }
    const FFPS_BANKS banks = FfPsBanks(c);
    const uint32_t b2 = banks.b2 & 3;
    AppendFfPsRecord(e.r, NATIVE_PS_INSTR{(b2 | kScaleWord0) << 7 | e.dst, ((b2 | k * 4) << 15) | e.dst | kScaleWord1,
                                          (banks.b0 & 3) | kMulWord2, 0});
}

void EmitStagesByTable(CONTEXT_3D* c, int32_t first, int32_t last) {
    if (c == nullptr || c->owner == nullptr || c->ffpsRecord == nullptr)
        return;
    HAL_CONTEXT* hal = c->owner;
    FFPS_RECORD* r = c->ffpsRecord;
    FFPS_GENERATION& g = r->generation;
    if (first < 0 || last >= static_cast<int32_t>(FFPS_STAGES)) {
        if (first <= last)
            FailFfPsGeneration(r);
        return;
    }
    uint32_t argument = 0;
    for (int32_t s = first; s <= last && g.limitHit == 0; ++s) {
        const uint32_t i = static_cast<uint32_t>(s);
        const uint32_t control = r->stageDescriptors[i][0];
        const uint32_t kind = control & FFPS_CONTROL_KIND;
        if (kind == kKindAll || kind == kStagesKindNoAlpha || kind >= kFirstWideKind)
            EmitBorderColorEmulation(c, i, 0);
        if ((control & (FFPS_CONTROL_PREMODULATE_COLOR | FFPS_CONTROL_PREMODULATE_ALPHA)) != 0 && i >= 1 &&
            (control & FFPS_CONTROL_TEXTURE) != 0) {
            if (kind == 0 || kind == kStagesKindA8 || (control & FFPS_CONTROL_SIGNED) != 0) {
                // The texture as the stage's encoder will read it. The encoder prepares it again from the
                // fetched texel, so the entry and border state go back to what they were.
                const FFPS_OPERAND entry = g.operands[i];
                const uint32_t border = g.borderDone[i];
                const FFPS_ARGUMENT_FETCH fetch = g.argumentFetch != nullptr ? g.argumentFetch : FetchStageArgument;
                uint32_t source = fetch(hal, i, D3DTA_TEXTURE_VALUE);
                uint8_t selector = kStagesLanesIdentity;
                uint32_t unused = 0;
                PrepareStageTexture(c, i, kind, &source, &unused, &selector);
                EmitPremodulate(hal, i, 1, source);
                g.operands[i] = entry;
                g.borderDone[i] = border;
            } else {
                EmitPremodulate(hal, i, 0, 0);
            }
            if (g.limitHit != 0)
                break;
        }
        FFPS_STAGE_ENCODER encoder = nullptr;
        if (kind != kKindAll && StageReadsTexture(hal, i) != 0) {
            if (kind >= kFirstWideKind) {
                // Wide and video formats are converted by the general driver only.
                FailFfPsGeneration(r);
                break;
            }
            argument &= 0x00FFFFFF;
            const uint32_t form = kDispatch.selectors[kind](c, i, &argument);
            if (kind >= FFPS_GROUP_KINDS || form >= FFPS_FORMS) {
                FailFfPsGeneration(r);
                break;
            }
            encoder = kDispatch.groups[kind][form];
        } else {
            encoder = WordsEqual(r, i) ? EmitStageKind1Same : EmitStageKind1Split;
        }
        encoder(c, i, &argument);
        if (hal->Kind == HAL_CONTEXT_KIND_SHARED && g.limitHit == 0)
            EmitStageResultScale(c, i);
    }
    if (g.limitHit == 0 && FfPsStageCount(r) == static_cast<uint32_t>(last + 1) &&
        (r->stageDescriptors[0][0] & FFPS_CONTROL_SRGB_WRITE) != 0)
        AppendFfPsRecord(r, FfPsAccumulatorOutput(FfPsBanks(c)));
}
