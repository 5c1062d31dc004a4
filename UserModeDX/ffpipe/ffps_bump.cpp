// The fetch words of bump-environment mapping: the stage whose coordinates a bump stage perturbs delivers its
// interpolated coordinates instead of a sample, and its texture is sampled by a dependent fetch of the next
// phase at the coordinates the program writes. Border addressing: the texel is replaced by the stage's border
// colour wherever a border-addressed coordinate leaves the unit range.
#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kCoordinateWordProjected = 0x20B0;   // coordinates, projected, four-bit set
constexpr uint32_t kCoordinateWordUnprojected = 0x20A8; // coordinates, three-bit set
constexpr uint32_t kProjectedShift = 6;
constexpr uint32_t kStageShift = 9;
constexpr uint32_t kShapeShift = 7;
constexpr uint32_t kDependentWord = 0x8;
constexpr uint32_t kFirstDependentFetch = 8;

// Border emulation: the stage's border mask (1 per border-addressed coordinate) and border colour constants.
constexpr uint32_t kConstBorderMask = 43, kConstBorderColour = 35, kConstBorderKind = 2;
constexpr uint32_t kBorderTemporary = 4;
constexpr uint32_t kSettingsConverted = 1u << 6;
constexpr uint32_t kTransformProjected = 0x100; // D3DTTFF_PROJECTED
constexpr uint32_t kClassPair = 1;
// The word templates of the four steps and the selection (the register and bank fields ORed in).
constexpr uint32_t kAddWord0 = 0x20043C, kAddWord1 = 0x7200, kAddWord2 = 0x1041C80A;     // (s - HALF) * 2
constexpr uint32_t kMadWord0 = 0x20003C, kMadWord1 = 0xE4207210, kMadWord2 = 0x0841C804; // w * w - ONE
constexpr uint32_t kCmpWord0 = 0x3C, kCmpWord1 = 0xE4207201, kCmpWord2 = 0x6041C800;     // w >= 0 ? 1 : 0
constexpr uint32_t kDotWord0 = 0x203C, kDotWord1 = 0xE4807210, kDotWord2 = 0x38440000;   // -(flags . mask)
constexpr uint32_t kSelectWord0 = 0x3C,
                   kSelectWord2 = 0x18107240; // w.x >= 0 ? texel : border colour (slot ORed into 0x40)
constexpr uint32_t kWord2TimesTwoA = 1u << 19;

// The projective divide and the averaged selection: opcode 18 (one over a lane); the lane selectors that spread
// the last coordinate, by the component count (coordinate x sits in channel R, y in G, z in B, w in A: lane
// codes 2, 1, 0, 3); the coordinates with their three channels kept (lane codes 0, 1, 2, 0).
constexpr uint32_t kOpRcp = 18;
constexpr uint32_t kLastLaneOf[4] = {0xAA, 0x55, 0x00, 0xFF};
constexpr uint32_t kLanesXYZX = 0x24, kLanesIdentity0 = 0xE4;
constexpr uint32_t kBorderRecordsMost = 9; // divide (2), the four steps (4), average (2), selection (1)
constexpr uint32_t kBorderEmptyBank = 2;
constexpr uint32_t kBorderScaleControl = 1u << 22; // the per-source doubling mode of the templates

struct BorderSource {
    uint32_t reg = FFPS_REG_ZERO;
    uint32_t lanes = 0;
    uint32_t bank = kBorderEmptyBank;
    uint32_t mod = 0;
    bool times2 = false;
};

// One record of all four lanes into temporary `dst` of bank `bank`.
NATIVE_PS_INSTR BorderRecord(uint32_t opcode, uint32_t dst, uint32_t bank, const BorderSource& a, const BorderSource& b,
                             const BorderSource& c) {
    return NATIVE_PS_INSTR{dst | (bank & 3) << 7 | 0xFu << 9 | a.mod << 22 | b.mod << 25 | c.mod << 28,
                           a.reg | a.lanes << 7 | (a.bank & 3) << 15 | b.reg << 17 | b.lanes << 24,
                           (b.bank & 3) | c.reg << 2 | c.lanes << 9 | (c.bank & 3) << 17 | (a.times2 ? 1u : 0) << 19 |
                               kBorderScaleControl | opcode << 27,
                           0};
}

uint32_t SettingsByte(const HAL_CONTEXT* hal) {
    return hal != nullptr && hal->HwAdapter != nullptr && hal->HwAdapter->FeatureWord != nullptr
               ? *hal->HwAdapter->FeatureWord & 0xFF
               : 0;
}

// The coordinate set of a stage: its nibble of the texture-coordinate routing word.
uint32_t BumpCoordinateSet(const CONTEXT_3D* c, uint32_t stage) {
    return (c->componentMap >> (4 * stage)) & 0xF;
}

FFPS_RECORD* RecordOf(CONTEXT_3D* c, uint32_t stage) {
    return c != nullptr && stage < FFPS_STAGES ? c->ffpsRecord : nullptr;
}

} // namespace

uint32_t SetDependentFetchWord(CONTEXT_3D* context, uint32_t stage) {
    FFPS_RECORD* r = RecordOf(context, stage);
    if (r == nullptr)
        return 0;
    FFPS_GENERATION& g = r->generation;
    if (g.fetchWords == nullptr || stage >= g.fetchCapacity) {
        FailFfPsGeneration(r);
        return 0;
    }
    const uint32_t set = BumpCoordinateSet(context, stage);
    const bool projected = (g.fetchWords[stage] & FFPS_FETCH_PROJECTED) != 0;
    const uint32_t word = projected ? kCoordinateWordProjected | 1u << kProjectedShift | stage << kStageShift | set
                                    : kCoordinateWordUnprojected | stage << kStageShift | (set & 7);
    g.fetchWords[stage] = static_cast<uint16_t>(word);
    return 1;
}

uint32_t AppendDependentFetch(CONTEXT_3D* context, uint32_t stage) {
    FFPS_RECORD* r = RecordOf(context, stage);
    if (r == nullptr)
        return FFPS_NO_DEPENDENT_FETCH;
    FFPS_GENERATION& g = r->generation;
    const uint32_t k = g.nextDependentFetch > kFirstDependentFetch ? g.nextDependentFetch : kFirstDependentFetch;
    // A full fetch array ends the generation; nothing is written past it.
    if (g.fetchWords == nullptr || k >= g.fetchCapacity) {
        FailFfPsGeneration(r);
        return FFPS_NO_DEPENDENT_FETCH;
    }
    const uint32_t shape = (r->stageDescriptors[stage][0] >> FFPS_CONTROL_SHAPE_SHIFT) & 3;
    g.fetchWords[k] = static_cast<uint16_t>(shape << kShapeShift | stage << kStageShift | kDependentWord |
                                            (BumpCoordinateSet(context, stage) & 7));
    g.nextDependentFetch = k + 1;
    return k - kFirstDependentFetch;
}

void EmitBorderColorEmulation(CONTEXT_3D* context, uint32_t stage, uint32_t allocate) {
    FFPS_RECORD* r = RecordOf(context, stage);
    HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
    if (r == nullptr || hal == nullptr || hal->Current3D != context)
        return;
    FFPS_GENERATION& g = r->generation;
    const uint32_t control = r->stageDescriptors[stage][0];
    if ((SettingsByte(hal) & kSettingsConverted) != 0 || g.borderDone[stage] != 0 ||
        (control & FFPS_CONTROL_BORDER) == 0)
        return;
    if (StageReadsTexture(hal, stage) == 0 && (control & FFPS_CONTROL_BUMP) == 0)
        return;
    if (MatchAppPixelShaderCase(context) == 0)
        return;
    const uint32_t k = AllocFfPsConstSlot(hal, kConstBorderMask + stage, kConstBorderKind);
    const uint32_t colour = AllocFfPsConstSlot(hal, kConstBorderColour + stage, kConstBorderKind);
    if (k > FFPS_MAX_CONSTANT_SLOT || colour > FFPS_MAX_CONSTANT_SLOT) {
        FailFfPsGeneration(r);
        return;
    }
    g.borderDone[stage] = 1;
    const uint32_t w = allocate != 0 ? AllocFfPsTemp(hal) : kBorderTemporary;
    if (w == FFPS_NO_TEMPORARY)
        return; // the allocator ended the generation
    const FFPS_OPERAND entry = g.operands[stage];
    const uint32_t entryClass = (entry.word >> FFPS_OPD_CLASS_SHIFT) & 3;
    const bool projected = (context->stages[stage].state[tstage::TEXTURETRANSFORMFLAGS] & kTransformProjected) != 0 &&
                           g.secondFetchFlag[stage] != 0;
    const bool average = (control & FFPS_CONTROL_BORDER_CLAMP) != 0;
    // A channel-pair texel is not encoded: such a program ends with the generation's failure rather than run
    // without its border.
    const uint32_t s = g.secondFetchRegister[stage];
    if (entryClass == kClassPair || entry.second != nullptr || s > FFPS_MAX_REGISTER || w >= 16) {
        FailFfPsGeneration(r);
        return;
    }
    const FFPS_BANKS banks = FfPsBanks(context);
    const uint32_t b0 = banks.b0 & 3, b2 = banks.b2 & 3;
    const uint32_t bankE = context->nativeRegisters[entryClass] & 3;
    const FFPS_REGISTER texel = DecodeFfPsOperand(entry.word);
    if (!texel.valid || texel.high != 0) {
        FailFfPsGeneration(r);
        return;
    }
    const uint32_t modifier = (entry.word >> FFPS_OPD_MODIFIER_SHIFT) & 7;
    const uint32_t swizzle = (entry.word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF;
    const uint32_t times2 = (entry.word & FFPS_OPD_TIMES2) != 0 ? kWord2TimesTwoA : 0;
    const uint32_t wReg = FFPS_REG_TEMP | w;
    NATIVE_PS_INSTR records[kBorderRecordsMost]{};
    uint32_t count = 0;
    // The projective divide: one over the last coordinate into every lane of w, then the coordinates times it.
    uint32_t coordinates = s;
    if (projected) {
        const uint32_t components = GetTexCoordComponentCount(context, stage);
        const uint32_t last = components >= 1 && components <= 4 ? components - 1 : 1; // unknown: two
        records[count++] = BorderRecord(kOpRcp, w, b0, BorderSource{s, kLastLaneOf[last], b0, 0, false}, BorderSource{},
                                        BorderSource{});
        records[count++] = BorderRecord(NPSOP_MUL, w, b0, BorderSource{s, kLanesXYZX, b0, 0, false},
                                        BorderSource{wReg, kLanesIdentity0, b0, 0, false}, BorderSource{});
        coordinates = wReg;
    }
    records[count++] = {w | (b0 | kAddWord0) << 7, b0 << 15 | kAddWord1 | coordinates, b0 << 17 | kAddWord2, 0};
    records[count++] = {w | (b0 | kMadWord0) << 7, w | (w * 4 | b0) << 15 | kMadWord1, b0 | b0 << 17 | kMadWord2, 0};
    records[count++] = {w | (b0 | kCmpWord0) << 7, (w * 4 | b0) << 15 | kCmpWord1, b0 | b0 << 17 | kCmpWord2, 0};
    records[count++] = {w | (b0 | kDotWord0) << 7, w | (k * 4 | b0) << 15 | kDotWord1, b2 | kDotWord2, 0};
    // The DirectDraw-object clamp selects the average of texel and border colour in place of the border colour.
    uint32_t other = FFPS_REG_CONSTANT + colour, otherBank = b2, u = FFPS_NO_TEMPORARY;
    if (average) {
        u = AllocFfPsTemp(hal);
        if (u == FFPS_NO_TEMPORARY)
            return; // the allocator ended the generation
        if (u >= 16) {
            FreeFfPsTemp(hal, u);
            FailFfPsGeneration(r);
            return;
        }
        const uint32_t uReg = FFPS_REG_TEMP | u;
        const BorderSource half{FFPS_REG_HALF, kLanesIdentity0, b0, 0, false};
        records[count++] = BorderRecord(
            NPSOP_MUL, u, b0, BorderSource{texel.select, swizzle, bankE, modifier, times2 != 0}, half, BorderSource{});
        records[count++] =
            BorderRecord(NPSOP_MAD, u, b0, BorderSource{FFPS_REG_CONSTANT + colour, kLanesIdentity0, b2, 0, false},
                         half, BorderSource{uReg, kLanesIdentity0, b0, 0, false});
        other = uReg;
        otherBank = b0;
    }
    records[count++] = {w | (bankE | kSelectWord0) << 7 | modifier << 22,
                        texel.select | ((((w | 0x10) * 4) | bankE) << 8 | swizzle) << 7,
                        ((other | otherBank << 15 | (kSelectWord2 & ~FFPS_MAX_REGISTER)) * 4) | b0 | times2, 0};
    if (g.instructionCount + count > FFPS_INSTRUCTION_LIMIT) {
        if (u != FFPS_NO_TEMPORARY)
            FreeFfPsTemp(hal, u);
        FailFfPsGeneration(r);
        return;
    }
    for (uint32_t n = 0; n < count; ++n)
        AppendFfPsRecord(r, records[n]);
    if (u != FFPS_NO_TEMPORARY)
        FreeFfPsTemp(hal, u);
    // The stage now reads the selection's result, in the entry's class.
    g.operands[stage] = FFPS_OPERAND{(0x00E40010 + w * 0x100) | entryClass << FFPS_OPD_CLASS_SHIFT, nullptr};
}

namespace {

// The bump pair's records: opcode 11 (the bump matrix times the perturbation plus the coordinates), the moves
// of the perturbed coordinates and the luminance multiply-add.
constexpr uint32_t kOpBem = 11;
constexpr uint32_t kConstBumpMatrix = 14, kConstBumpLuminance = 15, kConstBumpKind = 0; // + 2 * stage
// The bump matrix for the two-component dot form, which pairs lanes R with G and B with A crosswise: the constant
// holds M10, M01, M11, M00 in R, G, B, A, so reading it G, R, A, B in lanes B, G, R, A puts M00 and M10 against the
// perturbation's du and dv in the R result (u') and M01 and M11 in the G result (v').
constexpr uint32_t kLanesBumpMatrix = 0x39;
constexpr uint32_t kLanesIdentity = 0xE4, kLanesYZYZ = 0x99, kLanesYYZZ = 0xA5, kLanesWWZZ = 0xAF, kLanesXXXX = 0x00,
                   kLanesYYYY = 0x55, kLanesZZZZ = 0xAA, kLanesPerturbed = 0xA0;
constexpr uint32_t kModBias = 2;
constexpr uint32_t kBumpMaskAll = 0xF;
constexpr uint32_t kWord0Clamp = 3u << 15;
constexpr uint32_t kWord2Fixed = 1u << 22;
constexpr uint32_t kBumpEmptyBank = 2;
constexpr uint32_t kPerturbedTemporary = 2;
constexpr uint32_t kCarryRegister = FFPS_REG_CARRY;
constexpr uint32_t kKindV16U16 = 12;
constexpr uint32_t kCarryWord0 = 0x19E60, kCarryWord2 = 0x00440002;
constexpr uint32_t kStateHandOverCurrent = 0x241, kStateHandOverTemp = 0x10241;
constexpr uint32_t kStateHandedOver = 0x40; // the value still in its accumulator, a temporary reserved
constexpr uint32_t kEntryTemporary = 0x00E40010;

struct OPND {
    uint32_t reg = FFPS_REG_ZERO;
    uint32_t lanes = 0;
    uint32_t bank = kBumpEmptyBank;
    uint32_t mod = 0;
    uint32_t times2 = 0;
};

uint32_t EntryRegisterOf(const FFPS_OPERAND& e) {
    return (e.word & 0xFF) | ((e.word >> FFPS_OPD_INDEX_SHIFT) & 0x3F);
}

// One record; false when a field cannot hold its value (the generation then fails).
bool BumpRecord(FFPS_RECORD* r, uint32_t opcode, uint32_t dst, uint32_t dstBank, bool clamp, bool fixed, const OPND& a,
                const OPND& b, const OPND& c) {
    if (dst > FFPS_MAX_REGISTER || a.reg > FFPS_MAX_REGISTER || b.reg > FFPS_MAX_REGISTER ||
        c.reg > FFPS_MAX_REGISTER) {
        FailFfPsGeneration(r);
        return false;
    }
    const uint32_t w0 = dst | (dstBank & 3) << 7 | kBumpMaskAll << 9 | (clamp ? kWord0Clamp : 0) | a.mod << 22 |
                        b.mod << 25 | c.mod << 28;
    const uint32_t w1 = a.reg | a.lanes << 7 | (a.bank & 3) << 15 | b.reg << 17 | b.lanes << 24;
    const uint32_t w2 = (b.bank & 3) | c.reg << 2 | c.lanes << 9 | (c.bank & 3) << 17 | a.times2 << 19 |
                        b.times2 << 20 | c.times2 << 21 | (fixed ? kWord2Fixed : 0) | opcode << 27;
    return AppendFfPsRecord(r, NATIVE_PS_INSTR{w0, w1, w2, 0}) != 0;
}

OPND EntryOperand(const CONTEXT_3D* c, const FFPS_OPERAND& e, uint32_t lanes) {
    return OPND{EntryRegisterOf(e), lanes, c->nativeRegisters[(e.word >> FFPS_OPD_CLASS_SHIFT) & 3] & 3, 0, 0};
}

bool SignedEightBit(uint32_t format) {
    return format == SURFACE_FORMAT_V8U8 || format == SURFACE_FORMAT_L6V5U5 || format == SURFACE_FORMAT_X8L8V8U8 ||
           format == SURFACE_FORMAT_Q8W8V8U8 || format == SURFACE_FORMAT_A2W10V10U10;
}

// Carries a register of this phase into the next one through the carry register.
bool CarryMove(CONTEXT_3D* c, FFPS_RECORD* r, uint32_t reg, uint32_t bank, uint32_t lanes, uint32_t entry) {
    const FFPS_BANKS banks = FfPsBanks(c);
    if (reg > FFPS_MAX_REGISTER) {
        FailFfPsGeneration(r);
        return false;
    }
    if (AppendFfPsRecord(r, NATIVE_PS_INSTR{(banks.b2 & 3) << 7 | kCarryWord0,
                                            (bank & 3) << 15 | (lanes << 7 & 0x7F80) | reg, kCarryWord2, 0}) == 0)
        return false;
    CarryFfPsRegister(r->generation, entry);
    return true;
}

} // namespace

void EmitBumpEnvPair(CONTEXT_3D* context, uint32_t a, uint32_t b, uint32_t luminance) {
    FFPS_RECORD* r = RecordOf(context, a);
    HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
    if (r == nullptr || hal == nullptr || hal->Current3D != context)
        return;
    if (b >= FFPS_STAGES) {
        FailFfPsGeneration(r);
        return;
    }
    const HAL_SURFACE* texture = context->stages[a].texture;
    if (texture == nullptr)
        return;
    FFPS_GENERATION& g = r->generation;
    const FFPS_BANKS banks = FfPsBanks(context);
    const uint32_t m = AllocFfPsConstSlot(hal, kConstBumpMatrix + 2 * a, kConstBumpKind);
    if (m > FFPS_MAX_CONSTANT_SLOT) {
        FailFfPsGeneration(r);
        return;
    }
    if (SetDependentFetchWord(context, b) == 0)
        return;
    const uint32_t n = AppendDependentFetch(context, b);
    if (n == FFPS_NO_DEPENDENT_FETCH)
        return;
    const bool border = (r->stageDescriptors[b][0] & FFPS_CONTROL_BORDER) != 0;
    const uint32_t e = border ? kPerturbedTemporary : FFPS_REG_TEXTURE + n;
    const uint32_t format = texture->Format;
    const OPND matrix{FFPS_REG_CONSTANT + m, kLanesBumpMatrix, banks.b2, 0, 0};
    const OPND coordinates = EntryOperand(context, g.operands[b], kLanesYYZZ);
    // The perturbation by the format of the bump stage's texture.
    bool ok = false;
    if (SignedEightBit(format)) {
        EmitBorderColorEmulation(context, a, 0);
        OPND matrix2 = matrix;
        matrix2.times2 = 1;
        OPND texel = EntryOperand(context, g.operands[a], kLanesYZYZ);
        texel.mod = kModBias;
        ok = g.limitHit == 0 && BumpRecord(r, kOpBem, e, banks.b1, false, false, matrix2, texel, coordinates);
    } else if (format == SURFACE_FORMAT_V16U16) {
        ok = ConvertStageTexel(context, kKindV16U16, a, 0, 0) != 0 &&
             BumpRecord(r, kOpBem, e, banks.b1, false, true, EntryOperand(context, g.operands[a], kLanesYZYZ), matrix,
                        coordinates);
    } else if (format == SURFACE_FORMAT_G16R16F) {
        OPND texel = EntryOperand(context, g.operands[a], kLanesYZYZ);
        texel.bank = banks.b0;
        ok = BumpRecord(r, kOpBem, e, banks.b1, false, true, matrix, texel, coordinates);
    } else if (format == SURFACE_FORMAT_R32F) {
        OPND texel = EntryOperand(context, g.operands[a], kLanesWWZZ);
        texel.bank = banks.b1;
        ok = BumpRecord(r, kOpBem, e, banks.b1, false, true, texel, matrix, coordinates);
    } else {
        ok = BumpRecord(r, kOpBem, e, banks.b1, false, true, matrix, EntryOperand(context, g.operands[a], kLanesYZYZ),
                        coordinates);
    }
    if (!ok || g.limitHit != 0) {
        FailFfPsGeneration(r);
        return;
    }
    if (border) {
        // The perturbed coordinates go on to the border emulation of the next phase and to the dependent fetch.
        const OPND perturbed{FFPS_REG_TEMP + kPerturbedTemporary, kLanesPerturbed, banks.b1, 0, 0};
        if (!BumpRecord(r, NPSOP_MOV, kCarryRegister, banks.b0, false, true, perturbed, OPND{}, OPND{}) ||
            !BumpRecord(r, NPSOP_MOV, FFPS_REG_TEXTURE + n, banks.b1, false, true, perturbed, OPND{}, OPND{}))
            return;
        g.secondFetchRegister[b] = g.carriedCount | FFPS_REG_TEXTURE;
        ++g.carriedCount;
        ++g.carriedMoveCount;
    }
    // The dependent fetch's texel is a texture register of the next phase.
    g.operands[b] = FFPS_OPERAND{FFPS_OPD_TEXTURE_RESULT + (g.carriedCount << FFPS_OPD_INDEX_SHIFT), nullptr};
    ++g.carriedCount;
    if (luminance == 0)
        return;
    const uint32_t l = AllocFfPsConstSlot(hal, kConstBumpLuminance + 2 * a, kConstBumpKind);
    if (l > FFPS_MAX_CONSTANT_SLOT) {
        FailFfPsGeneration(r);
        return;
    }
    OPND scale{FFPS_REG_CONSTANT + l, kLanesZZZZ, banks.b2, 0, 0};
    OPND texel = EntryOperand(context, g.operands[a], kLanesXXXX);
    const OPND offset{FFPS_REG_CONSTANT + l, kLanesYYYY, banks.b2, 0, 0};
    bool fixed = true;
    if (format == SURFACE_FORMAT_Q8W8V8U8 || format == SURFACE_FORMAT_A2W10V10U10) {
        scale.times2 = 1;
        texel.mod = kModBias;
        fixed = false;
    } else if (format == SURFACE_FORMAT_V16U16 || format == SURFACE_FORMAT_G16R16 || format == SURFACE_FORMAT_G16R16F ||
               format == SURFACE_FORMAT_R32F) {
        texel = OPND{FFPS_REG_ONE, kLanesXXXX, banks.b2, 0, 0};
    }
    if (!BumpRecord(r, NPSOP_MAD, kCarryRegister, banks.b2, true, fixed, scale, texel, offset))
        return;
    g.operands[FFPS_OPERAND_LUMINANCE + b] =
        FFPS_OPERAND{FFPS_OPD_TEXTURE_RESULT + (g.carriedCount << FFPS_OPD_INDEX_SHIFT), nullptr};
    ++g.carriedCount;
}

void EmitBumpEnvGeneral(CONTEXT_3D* context) {
    FFPS_RECORD* r = RecordOf(context, 0);
    HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
    if (r == nullptr || hal == nullptr || hal->Current3D != context)
        return;
    FFPS_GENERATION& g = r->generation;
    const uint32_t stages = FfPsStageCount(r);
    if ((g.bumpStageCount & 7) == 0 || g.phaseIndex != 0) {
        FailFfPsGeneration(r);
        return;
    }
    // The bump pairs; the texels of the other stages from the first bump stage on are carried.
    for (uint32_t i = g.bumpStages[0]; i < stages && g.limitHit == 0;) {
        const uint32_t op = r->stageDescriptors[i][1] & FFPS_OP_TOP;
        if ((op == D3DTOP_BUMPENVMAP_VALUE || op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE) && i + 1 < stages) {
            EmitBumpEnvPair(context, i, i + 1, op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE ? 1 : 0);
            i += 2;
            continue;
        }
        const FFPS_OPERAND entry = g.operands[i];
        CarryMove(context, r, EntryRegisterOf(entry),
                  context->nativeRegisters[(entry.word >> FFPS_OPD_CLASS_SHIFT) & 3], kLanesIdentity, i);
        ++i;
    }
    // CURRENT and TEMP where they live now.
    const FFPS_BANKS banks = FfPsBanks(context);
    struct Held {
        uint32_t* state;
        uint32_t entry;
        uint32_t accumulator;
        uint32_t handOver;
    };
    const Held held[] = {{&g.currentState, FFPS_OPERAND_CURRENT, FFPS_REG_TEMP, kStateHandOverCurrent},
                         {&g.tempState, FFPS_OPERAND_TEMP, FFPS_REG_TEMP + 1, kStateHandOverTemp}};
    bool written[2] = {false, false};
    for (uint32_t k = 0; k < 2 && g.limitHit == 0; ++k) {
        const uint32_t state = *held[k].state;
        if ((state & FFPS_STATE_WRITTEN) == 0)
            continue;
        written[k] = true;
        uint32_t reg = held[k].accumulator, bank = banks.b2;
        if ((state & (kStateHandedOver | FFPS_STATE_WHERE | FFPS_STATE_CARRIED | FFPS_STATE_WRITTEN)) ==
            (FFPS_STATE_IN_TEMPORARY | FFPS_STATE_WRITTEN)) {
            reg = FFPS_REG_TEMP + ((state >> FFPS_STATE_TEMP_SHIFT) & 0xF);
            bank = banks.b0;
        } else if ((state & FFPS_STATE_CARRIED) != 0) {
            // Carried into this phase: the value is the entry's texture register.
            reg = EntryRegisterOf(g.operands[held[k].entry]);
        } else if ((state & FFPS_STATE_WHERE) == FFPS_STATE_IN_PAIR) {
            FailFfPsGeneration(r); // the channel-pair pass has no stages
            return;
        }
        CarryMove(context, r, reg, bank, kLanesIdentity, held[k].entry);
    }
    if (g.limitHit != 0)
        return;
    CloseFfPsPhase(r);
    if (g.limitHit != 0)
        return;
    // The next phase starts without temporaries; the carried values stay where the entries name them.
    g.argumentFetch = FetchStageArgumentPhase1;
    g.liveTempMask = 0;
    g.tempInUseMask = 0;
    for (uint32_t k = 0; k < 2; ++k) {
        if (!written[k])
            continue;
        const uint32_t t = AllocFfPsTemp(hal);
        if (t == FFPS_NO_TEMPORARY || t > 0xF) {
            FailFfPsGeneration(r);
            return;
        }
        *held[k].state = FFPS_STATE_CARRIED | t << FFPS_STATE_TEMP_SHIFT | held[k].handOver;
        g.operands[FFPS_OPERAND_REGISTER + t] = FFPS_OPERAND{kEntryTemporary + (t << FFPS_OPD_INDEX_SHIFT), nullptr};
        g.liveTempMask |= 1u << t;
    }
    g.tempInUseMask = g.liveTempMask;
}
