// The frame of the native fixed-function pixel program: the fetch words, the colour-key and point prologues,
// the mode, the two-phase and general drivers with their phase closing, and the closing output move.
//
// The generator checks what the stage routines leave it: a fifth non-final bump-environment stage, a register
// outside the instruction format (a temporary of all ones included), a full instruction list, a full fetch array
// or a phase field that cannot hold its value each end the generation with 4, with nothing written out of bounds.
#include <cstring>

#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kTextureTransformFlags = 24; // D3DTSS_TEXTURETRANSFORMFLAGS
constexpr uint32_t kProjected = 0x100;          // D3DTTFF_PROJECTED
constexpr uint32_t kWord2Move = 0x00440002;     // bit 22, banks 2 in the empty B and C slots, NPSOP_MOV
constexpr uint32_t kProgramStateExtraSet = FFPS_KEYFLAG_EXTRA_SET; // bit 2 of the program-state word
constexpr uint32_t kProgramStatePoints = FFPS_KEYFLAG_POINTS;      // bit 4
constexpr uint32_t kColorKeyConstant = 6;                          // + stage: the stage's colour key
constexpr uint32_t kColorKeyF = 5;
constexpr uint32_t kColorKeyT = 2;
constexpr uint32_t kConstantKind2 = 2;
constexpr uint32_t kPhaseIndexLimit = 0x7F; // seven bits of first and last instruction
constexpr uint32_t kPhaseCountLimit = 0x1F; // five bits of register counts
constexpr uint32_t kPointStage = 7;
constexpr uint32_t kPointShape = 1;

bool IsDepthFormat(uint32_t format) {
    return format == SURFACE_FORMAT_D24X8 || format == SURFACE_FORMAT_D24S8;
}

uint32_t Control(const FFPS_RECORD* r, uint32_t stage) {
    return r->stageDescriptors[stage][0];
}

// The coordinate set of a stage: its nibble of the texture-coordinate routing word (eight nibbles).
uint32_t CoordinateSet(const CONTEXT_3D* c, uint32_t stage) {
    return stage < FFPS_STAGES ? (c->componentMap >> (4 * stage)) & 0xF : 0;
}

void SetRebuild(CONTEXT_3D* c) {
    if (c->shaderSupport != nullptr)
        c->shaderSupport->flags |= SHADER_FLAG_PIXEL_REBUILD;
}

bool StoreFetchWord(FFPS_RECORD* r, uint32_t index, uint32_t word) {
    FFPS_GENERATION& g = r->generation;
    if (g.fetchWords == nullptr || index >= g.fetchCapacity) {
        FailFfPsGeneration(r);
        return false;
    }
    g.fetchWords[index] = static_cast<uint16_t>(word);
    return true;
}

// The component count of a stage's coordinates; outside 1 to 4 the generation fails.
bool ComponentField(CONTEXT_3D* c, FFPS_RECORD* r, uint32_t stage, uint32_t* field) {
    const uint32_t count = GetTexCoordComponentCount(c, stage);
    if (count < 1 || count > 4) {
        FailFfPsGeneration(r);
        return false;
    }
    *field = (count - 1) << 3;
    return true;
}

// The counters after the stage words, then the second fetches of border stages.
void FinishFetchWords(FFPS_RECORD* r, uint32_t stages, uint32_t words) {
    FFPS_GENERATION& g = r->generation;
    g.fetchCount = words;
    g.nextDependentFetch = words;
    g.textureRegisterCount = words;
    for (uint32_t i = 0; i < stages && g.limitHit == 0; ++i) {
        if ((Control(r, i) & FFPS_CONTROL_BORDER) == 0)
            continue;
        if (i > 0 && (Control(r, i - 1) & FFPS_CONTROL_BUMP) != 0)
            continue;
        const uint32_t word = g.fetchWords[i];
        if ((word & FFPS_FETCH_COORDINATES) != 0)
            continue;
        if (!StoreFetchWord(r, g.fetchCount, (word | FFPS_FETCH_SECOND) & ~uint32_t{FFPS_FETCH_PROJECTED}))
            return;
        if ((word & FFPS_FETCH_PROJECTED) != 0)
            g.secondFetchFlag[i] = 1;
        g.secondFetchRegister[i] = g.textureRegisterCount | FFPS_REG_TEXTURE;
        ++g.fetchCount;
        ++g.textureRegisterCount;
        ++g.nextDependentFetch;
    }
}

} // namespace

// Closes the open phase and opens the next one.
void CloseFfPsPhase(FFPS_RECORD* r) {
    FFPS_GENERATION& g = r->generation;
    const uint32_t last = g.instructionCount != 0 ? g.instructionCount - 1 : 0;
    if (g.phaseIndex + 1 >= FFPS_PHASES || g.instructionCount > kPhaseIndexLimit ||
        g.textureRegisterCount > kPhaseCountLimit || g.carriedCount > kPhaseCountLimit) {
        FailFfPsGeneration(r);
        return;
    }
    g.phaseWords[g.phaseIndex] |= last << FFPS_PHASE_LAST_SHIFT | g.textureRegisterCount << FFPS_PHASE_REGISTERS_SHIFT |
                                  g.carriedCount << FFPS_PHASE_CARRIED_SHIFT;
    ++g.phaseIndex;
    g.phaseWords[g.phaseIndex] =
        g.instructionCount << FFPS_PHASE_FIRST_SHIFT | g.carriedCount << FFPS_PHASE_REGISTERS_SHIFT | FFPS_PHASE_USED;
}

// The next carried texture register as an operand entry.
void CarryFfPsRegister(FFPS_GENERATION& g, uint32_t entry) {
    g.operands[entry] = FFPS_OPERAND{FFPS_OPD_TEXTURE_RESULT + (g.carriedCount << FFPS_OPD_INDEX_SHIFT), nullptr};
    ++g.carriedMoveCount;
    ++g.carriedCount;
}

namespace {

// The accumulator carries of the two-phase driver: a written, not yet carried accumulator moves into the carry
// register.
void CarryAccumulator(CONTEXT_3D* c, FFPS_RECORD* r, uint32_t* state, uint32_t accumulator, uint32_t entry) {
    if (*state != FFPS_STATE_ACCUMULATOR_WRITTEN)
        return;
    if (AppendFfPsRecord(r, FfPsAccumulatorCarry(FfPsBanks(c), accumulator)) == 0)
        return;
    *state |= FFPS_STATE_CARRIED;
    CarryFfPsRegister(r->generation, entry);
}

// The prologue of the DirectDraw-object context; false when the generation ends after it.
bool PointPrologue(CONTEXT_3D* c, FFPS_RECORD* r, uint32_t stages) {
    const uint32_t state = r->vertexKeyFlags;
    if ((state & (kProgramStateExtraSet | kProgramStatePoints)) == 0)
        return true;
    const uint32_t n = (state & kProgramStateExtraSet) != 0 ? stages : (stages != 0 ? stages - 1 : 0);
    const FFPS_BANKS banks = FfPsBanks(c);
    AppendFfPsRecord(r, FfPsPointPrologue1(banks, n));
    AppendFfPsRecord(r, FfPsPointPrologue2(banks));
    r->generation.phaseWords[0] |= FFPS_PHASE_READS_DIFFUSE;
    *r->generation.programComplete = 1;
    return n != 0;
}

// The colour-key prologue of the Direct3D context: four records per keyed stage.
void ColorKeyPrologue(CONTEXT_3D* c, FFPS_RECORD* r) {
    if (c->colorKeyBlits == 0)
        return;
    HAL_CONTEXT* hal = c->owner;
    const uint32_t limit = c->caps0 < FFPS_STAGES ? c->caps0 : FFPS_STAGES;
    for (uint32_t i = 0; i < limit && r->generation.limitHit == 0; ++i) {
        if ((Control(r, i) & FFPS_CONTROL_COLOR_KEY) == 0)
            continue;
        const uint32_t k = AllocFfPsConstSlot(hal, kColorKeyConstant + i, kConstantKind2);
        const uint32_t f = AllocFfPsConstSlot(hal, kColorKeyF, kConstantKind2);
        const uint32_t t = AllocFfPsConstSlot(hal, kColorKeyT, kConstantKind2);
        if (k > FFPS_MAX_CONSTANT_SLOT || f > FFPS_MAX_CONSTANT_SLOT || t > FFPS_MAX_CONSTANT_SLOT ||
            r->generation.instructionCount + 4 > FFPS_INSTRUCTION_LIMIT) {
            FailFfPsGeneration(r);
            return;
        }
        for (const NATIVE_PS_INSTR& record : FfPsColorKeyRecords(FfPsBanks(c), i, k, f, t))
            AppendFfPsRecord(r, record);
    }
}

// Half the pixel temporary count of the capability block (the closing move does not use it).
uint32_t HalfTemporaries(const HAL_CONTEXT* hal) {
    return hal->EngineLimits != nullptr ? hal->EngineLimits[HW_LIMIT_PS_TEMPORARIES] / 2 : 0;
}

} // namespace

// ---- fixed records

FFPS_BANKS FfPsBanks(const CONTEXT_3D* c) {
    return FFPS_BANKS{c->nativeRegisters[0] & 3, c->nativeRegisters[1] & 3, c->nativeRegisters[2] & 3};
}

NATIVE_PS_INSTR FfPsOutputMove(const FFPS_BANKS& b) {
    return NATIVE_PS_INSTR{(b.b2 | 0x33C) << 7, b.b2 << 15 | 0x7208, kWord2Move, 0};
}

NATIVE_PS_INSTR FfPsAccumulatorOutput(const FFPS_BANKS& b) {
    return NATIVE_PS_INSTR{(b.b0 | 0x33C) << 7, b.b2 << 15 | 0x7210, kWord2Move, 0};
}

NATIVE_PS_INSTR FfPsTemporaryOutput(const FFPS_BANKS& b, uint32_t x, uint32_t e) {
    return NATIVE_PS_INSTR{(x | 0x33C) << 7, b.b0 << 15 | 0x7210 | (e & 0xF), kWord2Move | ((e >> 4) & 1) << 23, 0};
}

NATIVE_PS_INSTR FfPsPairOutputFirst(const FFPS_BANKS& b, uint32_t x, uint32_t e) {
    return NATIVE_PS_INSTR{(x | 0x318) << 7, b.b1 << 15 | 0x5010 | (e & 0xF), kWord2Move | ((e >> 4) & 1) << 23, 0};
}

NATIVE_PS_INSTR FfPsPairOutputSecond(const FFPS_BANKS& b, uint32_t x, uint32_t f) {
    return NATIVE_PS_INSTR{(x | 0x324) << 7, b.b1 << 15 | 0x5010 | (f & 0xF), kWord2Move | ((f >> 4) & 1) << 23, 0};
}

NATIVE_PS_INSTR FfPsCarryMove(const FFPS_BANKS& b, const FFPS_REGISTER& r) {
    return NATIVE_PS_INSTR{b.b2 << 7 | 0x1E60, b.b2 << 15 | 0x7200 | r.select, kWord2Move | r.high << 23, 0};
}

NATIVE_PS_INSTR FfPsAccumulatorCarry(const FFPS_BANKS& b, uint32_t accumulator) {
    return NATIVE_PS_INSTR{b.b2 << 7 | 0x19E60, b.b2 << 15 | 0x7200 | (accumulator & 0x7F), kWord2Move, 0};
}

std::array<NATIVE_PS_INSTR, 4> FfPsColorKeyRecords(const FFPS_BANKS& b, uint32_t i, uint32_t k, uint32_t f,
                                                   uint32_t t) {
    return {{
        // temporary 0 lanes 0-2 = constant K minus texture register i
        {(b.b0 | 0x20001C) << 7, b.b2 << 15 | 0x7240 | k, ((i | b.b2 << 15) * 4) | 0x1041C882, 0},
        // opcode 12 on temporary 0
        {(b.b0 | 0x20001C) << 7, b.b0 << 15 | 0xE4207210, b.b0 | b.b0 << 17 | 0x6041C840, 0},
        // dot product into lane 3 of temporary 0 with constant F replicated from w
        {(b.b0 | 0x20) << 7, ((f * 4 | b.b0) << 15) | 0xFF807210, b.b2 | 0x28440000, 0},
        // temporary 0 replicated from w minus constant T
        {(b.b0 | 0x20009C) << 7, b.b0 << 15 | 0x7F90, ((t | b.b2 << 15) * 4) | 0x1041C902, 0},
    }};
}

NATIVE_PS_INSTR FfPsPointPrologue1(const FFPS_BANKS& b, uint32_t n) {
    return NATIVE_PS_INSTR{(b.b1 | 0x80BC) << 7, b.b2 << 15 | 0x7202, ((n | b.b2 << 15) * 4) | 0x1041C882, 0};
}

NATIVE_PS_INSTR FfPsPointPrologue2(const FFPS_BANKS& b) {
    return NATIVE_PS_INSTR{(b.b2 | 0x3C) << 7, b.b2 << 15 | 0x7208, kWord2Move, 0};
}

// ---- the frame

uint32_t FfPsStageCount(const FFPS_RECORD* r) {
    const uint32_t count = r->pixelFlags & FFPS_PIXEL_STAGE_COUNT;
    return count < FFPS_STAGES ? count : FFPS_STAGES;
}

void BuildFfPsFetchWords(CONTEXT_3D* c) {
    FFPS_RECORD* r = c->ffpsRecord;
    const uint32_t stages = FfPsStageCount(r);
    for (uint32_t i = 0; i < stages; ++i) {
        const HAL_SURFACE* texture = c->stages[i].texture;
        uint32_t& transform = c->stages[i].state[kTextureTransformFlags];
        const uint32_t shape = (Control(r, i) >> FFPS_CONTROL_SHAPE_SHIFT) & 3;
        uint32_t word = FFPS_FETCH_NO_TEXTURE;
        uint32_t components = 0;
        if (texture != nullptr && IsDepthFormat(texture->Format)) {
            // The component count as a projected fetch would have it.
            const uint32_t saved = transform;
            transform |= kProjected;
            const bool ok = ComponentField(c, r, i, &components);
            transform = saved;
            if (!ok)
                return;
            word = FFPS_FETCH_DEPTH_COMPARE | i << 9 | shape << 7 | FFPS_FETCH_PROJECTED | components |
                   CoordinateSet(c, i);
        } else if (texture != nullptr) {
            if (!ComponentField(c, r, i, &components))
                return;
            const uint32_t projected = (transform & kProjected) != 0 ? FFPS_FETCH_PROJECTED : 0;
            word = i << 9 | shape << 7 | projected | components | CoordinateSet(c, i);
        }
        if (!StoreFetchWord(r, i, word))
            return;
    }
    if (stages != 0)
        SetRebuild(c);
    FinishFetchWords(r, stages, stages);
}

void BuildFfPsFetchWordsKind8(CONTEXT_3D* c) {
    FFPS_RECORD* r = c->ffpsRecord;
    FFPS_GENERATION& g = r->generation;
    const uint32_t stages = FfPsStageCount(r);
    for (uint32_t i = 0; i < stages; ++i) {
        const HAL_SURFACE* texture = c->stages[i].texture;
        const uint32_t options = g.kind8StageOptions[i];
        uint32_t word = FFPS_FETCH_NO_TEXTURE;
        if (texture != nullptr) {
            word = i << 9 | ((Control(r, i) >> FFPS_CONTROL_SHAPE_SHIFT) & 3) << 7 | (options & 1) << 6 | 3u << 3 |
                   CoordinateSet(c, i);
            if ((options & 2) != 0 && IsDepthFormat(texture->Format))
                word |= FFPS_FETCH_DEPTH_COMPARE;
        }
        SetRebuild(c);
        if (!StoreFetchWord(r, i, word))
            return;
    }
    uint32_t words = stages;
    if ((r->pixelFlags & FFPS_PIXEL_EXTRA_SET) != 0) {
        // The point-coordinate word: the routing word has no entry past its eighth.
        uint32_t components = 0;
        if (stages >= FFPS_STAGES || !ComponentField(c, r, kPointStage, &components)) {
            FailFfPsGeneration(r);
            return;
        }
        const uint32_t high = ((components >> 3) & ~3u) | g.kind8PointCoordinate;
        const uint32_t word =
            kPointStage << 9 | kPointShape << 7 | FFPS_FETCH_PROJECTED | high << 3 | (CoordinateSet(c, stages) & 7);
        if (!StoreFetchWord(r, stages, word))
            return;
        ++words;
    }
    FinishFetchWords(r, stages, words);
}

void ComputeFfPsMode(CONTEXT_3D* c) {
    FFPS_RECORD* r = c->ffpsRecord;
    FFPS_GENERATION& g = r->generation;
    r->generationMode = 0;
    std::memset(g.bumpStages, 0, sizeof g.bumpStages);
    g.bumpStageCount = 0;
    const uint32_t stages = FfPsStageCount(r);
    for (uint32_t i = 0; i < stages; ++i) {
        const uint32_t k = Control(r, i);
        if ((k & FFPS_CONTROL_BUMP) != 0 && i + 1 == stages) {
            // A bump stage with no stage after it to perturb does nothing.
            uint32_t& colour = r->stageDescriptors[i][1];
            colour = (colour & ~FFPS_OP_TOP) | D3DTOP_DISABLE_VALUE;
            SetRebuild(c);
        } else if ((k & FFPS_CONTROL_BUMP) != 0) {
            // Bit 1 stays once set: the stages it sends to the general driver are not encoded by table.
            r->generationMode |= 1;
            if (g.bumpStageCount >= FFPS_BUMP_LIST_ENTRIES) {
                FailFfPsGeneration(r);
                return;
            }
            g.bumpStages[g.bumpStageCount++] = static_cast<uint8_t>(i);
        } else if ((k & FFPS_CONTROL_WIDE_KIND) != 0 ||
                   ((k & FFPS_CONTROL_DOTPRODUCT3) != 0 && (k & FFPS_CONTROL_SIGNED) != 0) ||
                   (k & FFPS_CONTROL_SRGB_TEXTURE) != 0) {
            r->generationMode |= 2;
        }
    }
}

void EmitStagesMixed(CONTEXT_3D* c, int32_t first, int32_t last) {
    FFPS_RECORD* r = c->ffpsRecord;
    FFPS_GENERATION& g = r->generation;
    g.tempInUseMask = 0;
    if (g.bumpStageCount == 0 || last >= static_cast<int32_t>(FFPS_STAGES)) {
        FailFfPsGeneration(r);
        return;
    }
    // Phase 0: the stages before the first bump stage, then the bump pairs and the carries.
    const int32_t b = g.bumpStages[0];
    if (b > 0)
        EmitStagesByTable(c, first, b - 1);
    for (int32_t i = b; i <= last && g.limitHit == 0;) {
        const uint32_t stage = static_cast<uint32_t>(i);
        const uint32_t op = r->stageDescriptors[stage][1] & FFPS_OP_TOP;
        if (op == D3DTOP_BUMPENVMAP_VALUE || op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE) {
            if (stage + 1 >= FFPS_STAGES) {
                FailFfPsGeneration(r);
                return;
            }
            EmitBumpEnvPair(c, stage, stage + 1, op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE ? 1 : 0);
            i += 2;
            continue;
        }
        EmitBorderColorEmulation(c, stage, 0);
        const FFPS_REGISTER source = DecodeFfPsOperand(g.operands[stage].word);
        if (!source.valid) {
            FailFfPsGeneration(r);
            return;
        }
        if (AppendFfPsRecord(r, FfPsCarryMove(FfPsBanks(c), source)) == 0)
            return;
        CarryFfPsRegister(g, stage);
        ++i;
    }
    CarryAccumulator(c, r, &g.currentState, FFPS_REG_TEMP, FFPS_OPERAND_CURRENT);
    CarryAccumulator(c, r, &g.tempState, FFPS_REG_TEMP + 1, FFPS_OPERAND_TEMP);
    if (g.limitHit != 0)
        return;
    CloseFfPsPhase(r);
    if (g.limitHit != 0)
        return;
    // Phase 1: the stages after each bump pair.
    g.argumentFetch = FetchStageArgumentPhase1;
    const uint32_t bumps = g.bumpStageCount & 7;
    for (uint32_t k = 0; k < bumps && k < FFPS_BUMP_LIST_ENTRIES && g.limitHit == 0; ++k) {
        // A later bump stage beyond this driver's range belongs to the general driver's range.
        const int32_t from = g.bumpStages[k] + 1;
        const int32_t next = k + 1 < bumps ? g.bumpStages[k + 1] - 1 : last;
        EmitStagesByTable(c, from, next < last ? next : last);
    }
}

void FindFirstGeneralStage(CONTEXT_3D* c, uint32_t* first, uint32_t* end) {
    FFPS_RECORD* r = c->ffpsRecord;
    const uint32_t stages = FfPsStageCount(r);
    *first = stages;
    *end = stages; // the channel-pair pass stays empty
    for (uint32_t i = 0; i < stages; ++i) {
        const uint32_t k = Control(r, i);
        const uint32_t kind = k & FFPS_CONTROL_KIND;
        const bool wide = kind >= 8 && kind <= 13 && StageReadsTexture(c->owner, i) != 0;
        const bool signedDot = kind >= 4 && kind <= 7 && (k & FFPS_CONTROL_DOTPRODUCT3) != 0 &&
                               ((r->stageDescriptors[i][1] >> FFPS_OP_TEXTURE_ARGS_SHIFT) & 7) != 0;
        if (wide || signedDot || (k & FFPS_CONTROL_SRGB_TEXTURE) != 0) {
            *first = i;
            return;
        }
    }
}

void EmitStagesGeneral(CONTEXT_3D* c) {
    FFPS_RECORD* r = c->ffpsRecord;
    FFPS_GENERATION& g = r->generation;
    HAL_CONTEXT* hal = c->owner;
    const uint32_t stages = FfPsStageCount(r);
    g.tempInUseMask = 0;
    uint32_t b = 0, end = 0;
    FindFirstGeneralStage(c, &b, &end);
    if (b > end || end > stages) {
        FailFfPsGeneration(r);
        return;
    }
    if (b > 0) {
        const int32_t last = static_cast<int32_t>(b) - 1;
        if (g.bumpStageCount != 0 && g.bumpStages[0] < b)
            EmitStagesMixed(c, 0, last);
        else
            EmitStagesByTable(c, 0, last);
    }
    uint32_t argument = 0;
    for (uint32_t i = b; i < end && g.limitHit == 0; ++i) {
        if (i == b)
            BeginGeneralPass(hal);
        const uint32_t form = SelectStageFormBump(c, i, &argument);
        if (form == 0) {
            EmitStageCombinerSingle(c, i, &argument);
        } else if (form == 3) {
            argument = (argument & ~0xFFu) | 3;
            EmitStageCombinerSingle(c, i, &argument);
        } else if (form == 4) {
            EmitBumpEnvGeneral(c);
        } else if (form != 5) {
            FailFfPsGeneration(r);
        }
    }
    for (uint32_t i = end; i < stages && g.limitHit == 0; ++i) {
        if (i == end)
            BeginPairedPass(hal);
        const uint32_t form = SelectStageFormBump(c, i, &argument);
        if (form == 0 || form == 3) {
            if (form == 3)
                argument = (argument & ~0xFFu) | 3;
            EmitStageCombinerPaired(c, i, &argument);
        } else if (form == 4) {
            EmitBumpEnvGeneral(c);
        } else if (form != 5) {
            FailFfPsGeneration(r);
        }
    }
    if (g.limitHit != 0)
        return;
    // The output, by where CURRENT lives.
    const FFPS_BANKS banks = FfPsBanks(c);
    const bool srgb = (Control(r, 0) & FFPS_CONTROL_SRGB_WRITE) != 0;
    const uint32_t x = srgb ? banks.b0 : banks.b2;
    const uint32_t e = (g.currentState >> FFPS_STATE_TEMP_SHIFT) & 0xF;
    switch (g.currentState & FFPS_STATE_WHERE) {
        case FFPS_STATE_IN_TEMPORARY:
            if (AppendFfPsRecord(r, FfPsTemporaryOutput(banks, x, e)) != 0)
                *g.programComplete = 1;
            break;
        case FFPS_STATE_IN_PAIR: {
            const FFPS_OPERAND* second = g.operands[FFPS_OPERAND_REGISTER + e].second;
            const FFPS_REGISTER half = second != nullptr ? DecodeFfPsOperand(second->word) : FFPS_REGISTER{};
            if (!half.valid || (half.select & 0xF0) != FFPS_REG_TEMP ||
                g.instructionCount + 2 > FFPS_INSTRUCTION_LIMIT) {
                FailFfPsGeneration(r);
                return;
            }
            AppendFfPsRecord(r, FfPsPairOutputFirst(banks, x, e));
            AppendFfPsRecord(r, FfPsPairOutputSecond(banks, x, (half.select & 0xF) | half.high << 4));
            *g.programComplete = 0;
            break;
        }
        case FFPS_STATE_IN_ACCUMULATOR:
            if (srgb && AppendFfPsRecord(r, FfPsAccumulatorOutput(banks)) != 0)
                *g.programComplete = 1;
            break;
        default:
            break;
    }
}

void EmitFixedPixelProgramEnd(CONTEXT_3D* c, FFPS_RECORD* r, uint32_t) {
    if (c == nullptr || r == nullptr)
        return;
    FFPS_GENERATION& g = r->generation;
    if (g.phaseWords == nullptr || g.programComplete == nullptr) {
        FailFfPsGeneration(r);
        return;
    }
    g.phaseWords[0] |= FFPS_PHASE_READS_DIFFUSE;
    if (AppendFfPsRecord(r, FfPsOutputMove(FfPsBanks(c))) != 0)
        *g.programComplete = 1;
}

uint32_t GenerateFixedPixelProgram(CONTEXT_3D* c) {
    // The emitters reach the record through the hardware context's current 3D context.
    if (c == nullptr || c->owner == nullptr || c->owner->Current3D != c || c->ffpsRecord == nullptr)
        return FFPS_GENERATION_FAILED;
    FFPS_RECORD* r = c->ffpsRecord;
    FFPS_GENERATION& g = r->generation;
    if (g.instructions == nullptr || g.phaseWords == nullptr || g.fetchWords == nullptr ||
        g.programComplete == nullptr) {
        g.limitHit = 1;
        return FFPS_GENERATION_FAILED;
    }
    HAL_CONTEXT* hal = c->owner;
    g.limitHit = 0;
    const uint32_t stages = FfPsStageCount(r);

    // 1. Register states, per-stage arrays and fetch counters; no temporary is held from a generation before.
    g.currentState = 0;
    g.tempState = 0;
    g.tempInUseMask = 0;
    std::memset(g.secondFetchRegister, 0, sizeof g.secondFetchRegister);
    std::memset(g.secondFetchFlag, 0, sizeof g.secondFetchFlag);
    std::memset(g.borderDone, 0, sizeof g.borderDone);
    g.fetchCount = 0;
    g.nextDependentFetch = 0;
    g.textureRegisterCount = 0;
    g.carriedCount = 0;

    // 2. Fetch words.
    const bool kind8 = hal->Kind == HAL_CONTEXT_KIND_SHARED;
    if (kind8)
        BuildFfPsFetchWordsKind8(c);
    else
        BuildFfPsFetchWords(c);
    if (g.limitHit != 0)
        return FFPS_GENERATION_FAILED;

    // 3. Texture results in their texture registers.
    for (uint32_t n = 0; n < FFPS_STAGES; ++n)
        g.operands[n] = FFPS_OPERAND{FFPS_OPD_TEXTURE_RESULT + (n << FFPS_OPD_INDEX_SHIFT), nullptr};

    // 4. Prologue; in the DirectDraw-object context the points prologue may be the whole program.
    bool stagesFollow = true;
    if (kind8)
        stagesFollow = PointPrologue(c, r, stages);
    else
        ColorKeyPrologue(c, r);
    if (g.limitHit != 0)
        return FFPS_GENERATION_FAILED;

    if (stagesFollow) {
        // 5. Mode and bump-stage list.
        ComputeFfPsMode(c);
        if (g.limitHit != 0)
            return FFPS_GENERATION_FAILED;
        // 6. The driver of the mode.
        g.argumentFetch = FetchStageArgument;
        const int32_t last = static_cast<int32_t>(stages) - 1;
        switch (r->generationMode) {
            case 0:
                EmitStagesByTable(c, 0, last);
                break;
            case 1:
                EmitStagesMixed(c, 0, last);
                break;
            default:
                EmitStagesGeneral(c);
                break;
        }
        if (g.limitHit != 0)
            return FFPS_GENERATION_FAILED;
    }

    // 7. The extra coordinate set alone: the output move.
    if ((r->pixelFlags & FFPS_PIXEL_EXTRA_SET) != 0 && stages == 0)
        EmitFixedPixelProgramEnd(c, r, HalfTemporaries(hal));
    return g.limitHit != 0 ? FFPS_GENERATION_FAILED : 0;
}
