// The fetch words of bump-environment mapping: the stage whose coordinates a bump stage perturbs delivers its
// interpolated coordinates instead of a sample, and its texture is sampled by a dependent fetch of the next
// phase at the coordinates the program writes. Border addressing: the texel is replaced by the stage's border
// colour wherever a border-addressed coordinate leaves the unit range.
#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/state/state_services.h"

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
constexpr uint32_t kSelectWord0 = 0x3C, kSelectWord2 = 0x18107240; // w.x >= 0 ? texel : border colour
constexpr uint32_t kWord2TimesTwoA = 1u << 19;

uint32_t SettingsByte(const HAL_CONTEXT* hal) {
    return hal != nullptr && hal->HwAdapter != nullptr && hal->HwAdapter->FeatureWord != nullptr
               ? *hal->HwAdapter->FeatureWord & 0xFF
               : 0;
}

// The coordinate set of a stage: its nibble of the texture-coordinate routing word.
uint32_t CoordinateSet(const CONTEXT_3D* c, uint32_t stage) {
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
    const uint32_t set = CoordinateSet(context, stage);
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
                                            (CoordinateSet(context, stage) & 7));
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
    // The projective divide, the averaged DirectDraw-object clamp and channel-pair texels are not encoded:
    // such a program ends with the generation's failure rather than run without its border.
    const uint32_t s = g.secondFetchRegister[stage];
    if (projected || (control & FFPS_CONTROL_BORDER_CLAMP) != 0 || entryClass == kClassPair ||
        entry.second != nullptr || s > FFPS_MAX_REGISTER || w >= 16) {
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
    const NATIVE_PS_INSTR records[] = {
        {w | (b0 | kAddWord0) << 7, b0 << 15 | kAddWord1 | s, b0 << 17 | kAddWord2, 0},
        {w | (b0 | kMadWord0) << 7, w | (w * 4 | b0) << 15 | kMadWord1, b0 | b0 << 17 | kMadWord2, 0},
        {w | (b0 | kCmpWord0) << 7, (w * 4 | b0) << 15 | kCmpWord1, b0 | b0 << 17 | kCmpWord2, 0},
        {w | (b0 | kDotWord0) << 7, w | (k * 4 | b0) << 15 | kDotWord1, b2 | kDotWord2, 0},
        {w | (bankE | kSelectWord0) << 7 | modifier << 22,
         texel.select | ((((w | 0x10) * 4) | bankE) << 8 | swizzle) << 7,
         ((colour | b2 << 15 | kSelectWord2) * 4) | b0 | times2, 0},
    };
    if (g.instructionCount + 5 > FFPS_INSTRUCTION_LIMIT) {
        FailFfPsGeneration(r);
        return;
    }
    for (const NATIVE_PS_INSTR& record : records)
        AppendFfPsRecord(r, record);
    // The stage now reads the selection's result, in the entry's class.
    g.operands[stage] = FFPS_OPERAND{(0x00E40010 + w * 0x100) | entryClass << FFPS_OPD_CLASS_SHIFT, nullptr};
}
