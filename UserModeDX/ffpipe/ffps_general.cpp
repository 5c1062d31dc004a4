// The general driver's stage encoder of the fixed-function pixel program: the stages the table encoders do not
// cover (wide and video formats, signed dot products, sRGB textures and every stage after the first of them).
//
// A stage's result goes to a temporary of bank B0 that then holds CURRENT or TEMP; the register states say
// where each value lives (in that temporary, in its accumulator, or carried over a phase boundary). A stage
// writes its temporary only with the last record of its colour part and of its alpha part, so a stage that
// reads the value it replaces reads the old one. Scratch temporaries (complemented arguments, intermediate
// results, converted texels) are given back after each stage: the in-use mask becomes the live mask. The
// accumulators 0 and 1 are taken by number while they hold CURRENT and TEMP.
#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

// Each hex digit pair packs four 2-bit lane selectors, lane 0 in the lowest bits. 0xE4 is 3, 2, 1,
// 0 read from the top, so each lane reads itself; 0xFF selects lane 3 four times.
constexpr uint32_t kGeneralLanesIdentity = 0xE4, kLanesAlpha = 0xFF;
constexpr uint32_t kModTimes2 = 1, kModNegate = 2; // the resolver's modifier: bit 0 times 2, bits 1-3 the operand's
constexpr uint32_t kGeneralMaskAll = 0xF, kMaskColour = 0x7, kMaskAlpha = 0x8;
// Values of the scale field at bit 17 of word 0, applied to the record's result.
constexpr uint32_t kScaleTimes2 = 1, kScaleTimes4 = 2;
constexpr uint32_t kGeneralEmptyBank = 2;
constexpr uint32_t kGeneralWord0Clamp = 3u << 15;
constexpr uint32_t kGeneralWord2Fixed = 1u << 22;
constexpr uint32_t kKindNoAlpha = 2;
constexpr uint32_t kGeneralConstTFactor = 4, kConstStage = 6, kGeneralConstKind2 = 2;
constexpr uint32_t kGeneralPhaseReadsSpecular = 1u << 3;
// Register-state words of the general driver.
constexpr uint32_t kStateRead = 0x4F;
// These are compared after masking with kStateRead (0x4F), so higher bits such as the temporary
// numbers or 0x200 do not disturb the match.
constexpr uint32_t kStateInTemporary = 0x01, kStateCarried = 0x03, kStateAllocated = 0x40, kStateInAccumulator = 0x41,
                   kStateCarriedPass = 0x43;
// The two words differ in bits 16-19, which number the reserved temporary: 0 for CURRENT, 1 for
// TEMP. SettleMasks reads that field to know which accumulator to release. Masked with 0x4F both
// give 0x41, the accumulator case of ReadState.
constexpr uint32_t kGeneralStateHandOverCurrent = 0x241, kGeneralStateHandOverTemp = 0x10241;
constexpr uint32_t kStateSecondShift = 16;
// The channel-pair pass: the state's kind (written flag, where and allocation bits; the carried bit and the
// temporaries apart), and the pair forms it sets: from a temporary, and from an accumulator (handed over).
constexpr uint32_t kStateKindBits = 0xF1;
constexpr uint32_t kStatePairFromTemporary = 0x51, kStatePairFromAccumulator = 0x251;
constexpr uint32_t kEntryPairYz = 0x60A04010, kEntryPairXw = 0x70A04010; // + n * 0x100: the halves of a pair
constexpr uint32_t kGeneralEntryTemporary = 0x00E40010;                  // + n * 0x100: temporary n, class 0
constexpr uint32_t kEntryAccumulatorCurrent = 0x00E48010, kEntryAccumulatorTemp = 0x00E48110; // class 2
constexpr uint32_t kEntryTexture = 0x00E48020;                                                // + n * 0x100
constexpr uint32_t kAccumulatorCurrent = 0, kAccumulatorTemp = 1;
// The complement of an argument: t = 1 - value, all lanes. Unclamped, as the table encoders' complement
// modifier: a signed texel's complement reaches up to 2.
constexpr uint32_t kComplementWord0 = 0x803C, kComplementWord2 = 0x1041C806;

// One source operand: register, class (its bank through the context's table), lane selectors, modifier.
struct SRC {
    // An unused operand keeps the zero register, because Record encodes and validates all three
    // source registers whether they are used or not.
    uint32_t reg = FFPS_REG_ZERO;
    uint32_t cls = FFPS_CLASS_2;
    uint32_t lanes = kGeneralLanesIdentity;
    uint32_t mod = 0; // bit 0 times 2, bits 1-3 negate, bias, complement
    // When false, Record writes the empty bank and zero lanes for this source.
    bool used = false;
    bool kind2Texture = false; // the texture of a stage without alpha
    // Set by Resolve when the argument code carries the complement bit. AlphaOf needs it to choose
    // between zero and one, since it discards the register that holds the complemented value.
    bool complemented = false;
};

// What the encoders need to know about the stage at hand. Setup fills it once per entry point, and
// its contents mean something just when Setup returned true.
struct GEN {
    CONTEXT_3D* c = nullptr;
    HAL_CONTEXT* hal = nullptr;
    FFPS_RECORD* r = nullptr;
    uint32_t stage = 0;
    uint32_t kind = 0;
    FFPS_BANKS banks{};
};

// Without a current record this returns false quietly, as there is nothing to mark. A stage number
// out of range marks the generation as failed. It does not look at earlier failures, so callers
// test Failed themselves.
bool Setup(HAL_CONTEXT* hal, uint32_t stage, GEN* g) {
    FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r == nullptr)
        return false;
    if (stage >= FFPS_STAGES) {
        FailFfPsGeneration(r);
        return false;
    }
    g->c = hal->Current3D;
    g->hal = hal;
    g->r = r;
    g->stage = stage;
    g->kind = r->stageDescriptors[stage][0] & FFPS_CONTROL_KIND;
    g->banks = FfPsBanks(g->c);
    return true;
}

// Several helpers here return nothing and report trouble through this mark, so callers test it
// after each group of calls and before they commit register states.
bool Failed(const GEN& g) {
    return g.r->generation.limitHit != 0;
}

// Operand classes are an indirection: the context's table says which bank a class stands for. Two
// bits are kept, the width of the bank fields in a record.
uint32_t BankOf(const GEN& g, uint32_t cls) {
    return g.c->nativeRegisters[cls & 3] & 3;
}

SRC Source(uint32_t reg, uint32_t cls, uint32_t lanes = kGeneralLanesIdentity, uint32_t mod = 0) {
    SRC s;
    s.reg = reg;
    s.cls = cls;
    s.lanes = lanes;
    s.mod = mod;
    s.used = true;
    return s;
}

// The alpha of a resolved argument in every lane; a stage without texture alpha reads one (zero complemented).
SRC AlphaOf(SRC s) {
    if (s.kind2Texture)
        return Source(s.complemented ? FFPS_REG_ZERO : FFPS_REG_ONE, FFPS_CLASS_2, kLanesAlpha);
    // Register, class and modifier stay. For a complemented argument the register is the scratch
    // temporary written in all four lanes, so lane 3 already holds one minus the alpha.
    s.lanes = kLanesAlpha;
    return s;
}

// The bits are added to those already set, on a copy, so the caller's operand can be used again
// without the modifier.
SRC WithMod(SRC s, uint32_t mod) {
    s.mod |= mod;
    return s;
}

// One record into temporary `dst` of bank B0; false when the generation failed.
bool Record(GEN& g, uint32_t opcode, uint32_t dst, uint32_t mask, bool clamp, uint32_t scale, const SRC& a,
            const SRC& b = SRC{}, const SRC& c = SRC{}) {
    // Once a generation has failed nothing more is appended, which lets the callers chain records
    // with && and stop at the first failure.
    if (Failed(g))
        return false;
    const FFPS_REGISTER d = EncodeFfPsDestRegister(dst);
    const FFPS_REGISTER ra = EncodeFfPsSourceRegister(a.reg), rb = EncodeFfPsSourceRegister(b.reg),
                        rc = EncodeFfPsSourceRegister(c.reg);
    // All registers are checked before any word is built, so a bad number fails the generation and
    // is not cut down to fit a neighbouring field.
    if (dst > FFPS_MAX_TEMPORARY || !d.valid || !ra.valid || !rb.valid || !rc.valid) {
        FailFfPsGeneration(g.r);
        return false;
    }
    // The modifier word splits in two: bit 0 goes to a times-2 flag in word 2, bits 1-3 to a field
    // in word 0. For example kModNegate, 2, becomes field value 1.
    auto modifier = [](const SRC& s) { return (s.mod >> 1) & 7; };
    auto times2 = [](const SRC& s) { return s.mod & kModTimes2; };
    // Word 0 holds the destination, its bank at bit 7, the write mask at bit 9, clamp at 15-16,
    // scale at 17 and the three source modifiers at 22, 25 and 28. The alpha mask 8 thus becomes
    // 0x1000.
    const uint32_t w0 = d.select | g.banks.b0 << 7 | mask << 9 | (clamp ? kGeneralWord0Clamp : 0) | scale << 17 |
                        modifier(a) << 22 | modifier(b) << 25 | modifier(c) << 28 | d.high << 31;
    // Word 1 holds source A and the register and lanes of B, which reach up to bit 31. The bank of
    // B therefore goes to the lowest bits of word 2, ahead of source C.
    const uint32_t w1 = ra.select | (a.used ? a.lanes : 0) << 7 |
                        (a.used ? BankOf(g, a.cls) : kGeneralEmptyBank) << 15 | rb.select << 17 |
                        (b.used ? b.lanes : 0) << 24;
    const uint32_t w2 = (b.used ? BankOf(g, b.cls) : kGeneralEmptyBank) | rc.select << 2 | (c.used ? c.lanes : 0) << 9 |
                        (c.used ? BankOf(g, c.cls) : kGeneralEmptyBank) << 17 | times2(a) << 19 | times2(b) << 20 |
                        times2(c) << 21 | kGeneralWord2Fixed | (opcode & 0x1F) << 27;
    return AppendFfPsRecord(g.r, NATIVE_PS_INSTR{w0, w1, w2, 0}) != 0;
}

uint32_t Temporary(GEN& g) {
    return AllocFfPsTemp(g.hal);
}

// Where a register state's value is read.
SRC ReadState(GEN& g, uint32_t state, bool current) {
    const FFPS_GENERATION& gen = g.r->generation;
    // The masked state tells where the value is now. The temporary number in a handed-over state
    // is where the next result will go, not where the value is read from.
    switch (state & kStateRead) {
        case kStateInTemporary:
            return Source(FFPS_REG_TEMP + ((state >> FFPS_STATE_TEMP_SHIFT) & 0xF), FFPS_CLASS_0);
        case kStateCarried: {
            const FFPS_OPERAND& e = gen.operands[current ? FFPS_OPERAND_CURRENT : FFPS_OPERAND_TEMP];
            return Source((e.word & 0xFF) | ((e.word >> FFPS_OPD_INDEX_SHIFT) & 0x3F), FFPS_CLASS_2);
        }
        case kStateCarriedPass: {
            const FFPS_OPERAND& e = gen.operands[FFPS_OPERAND_REGISTER + ((state >> kStateSecondShift) & 0xF)];
            return Source((e.word & 0xFF) | ((e.word >> FFPS_OPD_INDEX_SHIFT) & 0x3F), FFPS_CLASS_2);
        }
        // The states set by BeginGeneralPass land here: the value is still in its accumulator
        // until a stage writes the temporary allocated for it.
        case kStateInAccumulator:
            return Source(FFPS_REG_TEMP + (current ? kAccumulatorCurrent : kAccumulatorTemp), FFPS_CLASS_2);
        // A state of 0x40, allocated but not yet written, also comes here. The first stage can
        // therefore read CURRENT as diffuse even after EmitStageCombinerSingle has given CURRENT
        // its temporary.
        default:
            // Never written: CURRENT is the diffuse colour, TEMP zero.
            if (!current)
                return Source(FFPS_REG_ZERO, FFPS_CLASS_2);
            if (gen.phaseWords != nullptr && gen.phaseIndex < FFPS_PHASES)
                g.r->generation.phaseWords[gen.phaseIndex] |= FFPS_PHASE_READS_DIFFUSE;
            return Source(FFPS_REG_DIFFUSE, FFPS_CLASS_2);
    }
}

// Resolving is not a pure lookup: it can take a constant slot, set phase flags, allocate a
// temporary and append the complement record. A failure shows in Failed, not in the returned
// operand.
SRC Resolve(GEN& g, uint32_t code, uint32_t alpha) {
    SRC s;
    uint32_t reg = 0, cls = 0, lanes = 0, mod = 0;
    ResolveStageArgument(g.hal, g.stage, code, alpha, &reg, &cls, &lanes, &mod);
    s = Source(reg, cls, lanes, mod);
    s.kind2Texture = g.kind == kKindNoAlpha && (code & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE;
    s.complemented = (code & D3DTA_COMPLEMENT_BIT) != 0;
    return s;
}

// The colour (mask 7 or 0xF) or alpha (mask 8) sequence of one operation into temporary d.
void EncodeSequence(GEN& g, uint32_t op, const SRC& a1, const SRC& a2, const SRC& a0, uint32_t d, uint32_t mask,
                    uint32_t alpha) {
    const SRC one = Source(FFPS_REG_ONE, FFPS_CLASS_2), half = Source(FFPS_REG_HALF, FFPS_CLASS_2);
    // MAD has no subtract form here, so y - x is written as x * -1 + y.
    const SRC minusOne = WithMod(one, kModNegate);
    // Record writes its results to bank B0, which operand class 0 reads back.
    auto temp = [&](uint32_t t) { return Source(FFPS_REG_TEMP + t, FFPS_CLASS_0); };
    switch (op) {
        // PREMODULATE passes its first argument through like SELECTARG1. The multiplication by a
        // texture is a separate step, EmitPremodulateGeneral, driven by the stage's control bits.
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            Record(g, NPSOP_MOV, d, mask, true, 0, a1);
            return;
        case D3DTOP_SELECTARG2_VALUE:
            Record(g, NPSOP_MOV, d, mask, true, 0, a2);
            return;
        case D3DTOP_MODULATE_VALUE:
        case D3DTOP_MODULATE2X_VALUE:
        case D3DTOP_MODULATE4X_VALUE:
            Record(g, NPSOP_MUL, d, mask, true,
                   op == D3DTOP_MODULATE_VALUE ? 0 : (op == D3DTOP_MODULATE2X_VALUE ? kScaleTimes2 : kScaleTimes4), a1,
                   a2);
            return;
        case D3DTOP_ADD_VALUE:
            // ADD sums sources A and C, so the second argument is passed as C and B stays empty.
            Record(g, NPSOP_ADD, d, mask, true, 0, a1, SRC{}, a2);
            return;
        case D3DTOP_ADDSIGNED_VALUE:
        // Computes a1 + a2 - 0.5, or for the 2X form (a1 + a2) * 2 - 1. The sum must stay
        // unclamped: 0.75 + 0.5 is 1.25 and gives 0.75, while a sum clamped to 1 would give 0.5.
        case D3DTOP_ADDSIGNED2X_VALUE: {
            const bool twice = op == D3DTOP_ADDSIGNED2X_VALUE;
            const uint32_t t = Temporary(g);
            // With no temporary left the sequence ends without a record; the allocator has marked
            // the failure and the caller finds it through Failed.
            if (t != FFPS_NO_TEMPORARY &&
                Record(g, NPSOP_ADD, t, kGeneralMaskAll, false, twice ? kScaleTimes2 : 0, a1, SRC{}, a2))
                Record(g, NPSOP_ADD, d, mask, true, 0, temp(t), SRC{}, WithMod(twice ? one : half, kModNegate));
            return;
        }
        case D3DTOP_SUBTRACT_VALUE:
            // a2 * -1 + a1, the difference in a single record; the clamp turns a negative result
            // into 0.
            Record(g, NPSOP_MAD, d, mask, true, 0, a2, minusOne, a1);
            return;
        // Computes a1 + a2 - a1 * a2 as (1 - a1) * a2 + a1. With both arguments 0.5 this is 0.5 *
        // 0.5 + 0.5 = 0.75.
        case D3DTOP_ADDSMOOTH_VALUE: {
            const uint32_t t = Temporary(g);
            // One minus the argument, unclamped as every complement (a signed argument gives up to 2).
            if (t != FFPS_NO_TEMPORARY && Record(g, NPSOP_MAD, t, kGeneralMaskAll, false, 0, a1, minusOne, one))
                Record(g, NPSOP_MAD, d, mask, true, 0, temp(t), a2, a1);
            return;
        }
        case D3DTOP_BLENDDIFFUSEALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDFACTORALPHA_VALUE:
        case D3DTOP_BLENDCURRENTALPHA_VALUE:
        case D3DTOP_LERP_VALUE: {
            // All five operations are a2 + (a1 - a2) * factor and differ in the factor. With a1 =
            // 1, a2 = 0.2 and factor 0.25 the difference is 0.8 and the result 0.4.
            SRC factor;
            if (op == D3DTOP_BLENDDIFFUSEALPHA_VALUE)
                factor = AlphaOf(Resolve(g, D3DTA_DIFFUSE_VALUE, alpha));
            else if (op == D3DTOP_BLENDTEXTUREALPHA_VALUE)
                factor = AlphaOf(Resolve(g, D3DTA_TEXTURE_VALUE, alpha));
            else if (op == D3DTOP_BLENDFACTORALPHA_VALUE)
                factor = AlphaOf(Resolve(g, D3DTA_TFACTOR_VALUE, alpha));
            else if (op == D3DTOP_BLENDCURRENTALPHA_VALUE)
                factor = AlphaOf(Resolve(g, D3DTA_CURRENT_VALUE, alpha));
            else
                factor = a0;
            // Resolving the factor may have failed without a return value to say so, hence the
            // test before another temporary is taken.
            const uint32_t t = Failed(g) ? FFPS_NO_TEMPORARY : Temporary(g);
            // The difference is left unclamped because it is negative whenever a2 exceeds a1: 0.2
            // - 1 has to stay -0.8 for the blend to move down from a2.
            if (t != FFPS_NO_TEMPORARY && Record(g, NPSOP_MAD, t, kGeneralMaskAll, false, 0, a2, minusOne, a1))
                Record(g, NPSOP_MAD, d, mask, true, 0, temp(t), factor, a2);
            return;
        }
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE: {
            // The premultiplied blend a1 + a2 * (1 - texture alpha): the first argument is added
            // whole, and just the second is weighted.
            const SRC texture = AlphaOf(Resolve(g, D3DTA_TEXTURE_VALUE, alpha));
            const uint32_t t = Failed(g) ? FFPS_NO_TEMPORARY : Temporary(g);
            if (t != FFPS_NO_TEMPORARY && Record(g, NPSOP_MAD, t, kGeneralMaskAll, false, 0, texture, minusOne, one))
                Record(g, NPSOP_MAD, d, mask, true, 0, a2, temp(t), a1);
            return;
        }
        case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            // a1 + alpha(a1) * a2; the same argument serves as colour and, with lane 3 replicated,
            // as weight.
            Record(g, NPSOP_MAD, d, mask, true, 0, a2, AlphaOf(a1), a1);
            return;
        case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            Record(g, NPSOP_MAD, d, mask, true, 0, a2, a1, AlphaOf(a1));
            return;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE: {
            // The two inverse forms share a shape: alpha inverse gives a1 + (1 - alpha(a1)) * a2,
            // colour inverse gives alpha(a1) + (1 - a1) * a2. The flag swaps which reading of a1
            // is complemented and which is added.
            const bool invAlpha = op == D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE;
            const uint32_t t = Temporary(g);
            if (t != FFPS_NO_TEMPORARY &&
                Record(g, NPSOP_MAD, t, kGeneralMaskAll, false, 0, invAlpha ? AlphaOf(a1) : a1, minusOne, one))
                Record(g, NPSOP_MAD, d, mask, true, 0, a2, temp(t), invAlpha ? a1 : AlphaOf(a1));
            return;
        }
        case D3DTOP_DOTPRODUCT3_VALUE: {
            // Both expanded arguments must exist at once for the dot product, so two scratch
            // temporaries are taken before any record is written.
            const uint32_t t = Temporary(g);
            const uint32_t u = t == FFPS_NO_TEMPORARY ? FFPS_NO_TEMPORARY : Temporary(g);
            if (u == FFPS_NO_TEMPORARY)
                return;
            // (x - 0.5) * 2 maps 0, 0.5 and 1 to -1, 0 and 1, unclamped to keep the sign. The dot
            // product then writes all four lanes whatever mask was passed in, which is why
            // EmitStageCombinerSingle emits no alpha part after it.
            if (Record(g, NPSOP_ADD, t, kGeneralMaskAll, false, kScaleTimes2, a1, SRC{}, WithMod(half, kModNegate)) &&
                Record(g, NPSOP_ADD, u, kGeneralMaskAll, false, kScaleTimes2, a2, SRC{}, WithMod(half, kModNegate)))
                Record(g, NPSOP_DP3, d, kGeneralMaskAll, true, 0, temp(t), temp(u));
            return;
        }
        case D3DTOP_MULTIPLYADD_VALUE:
            // Here the third argument is the addend: a1 * a2 + a0.
            Record(g, NPSOP_MAD, d, mask, true, 0, a2, a1, a0);
            return;
        default: // DISABLE, the bump operations and values outside the table: no record
            return;
    }
}

// The live and in-use masks after a stage's last part.
void SettleMasks(FFPS_GENERATION& gen, uint32_t state) {
    // Both bits set means the stage's result replaced a value that sat in a reserved temporary,
    // numbered in bits 16-19. That value is now dead: state 0x10241 clears bit 1 of the live mask.
    if ((state & 0x41) == 0x41)
        gen.liveTempMask &= ~(1u << ((state >> kStateSecondShift) & 0xF));
    // Whatever is not live was scratch of this stage and becomes free for the next one.
    gen.tempInUseMask = gen.liveTempMask;
}

} // namespace

// Turns an argument code into a register, class, lanes and modifier. All four outputs are written
// on every path, the zero register being the fallback, so a caller learns of a failure from the
// generation's mark and not from the outputs. The order inside matters: select the value,
// complement it, then replicate its alpha.
void ResolveStageArgument(HAL_CONTEXT* hal, uint32_t stage, uint32_t code, uint32_t alpha, uint32_t* reg,
                          uint32_t* operandClass, uint32_t* lanes, uint32_t* modifier) {
    GEN g;
    SRC s = Source(FFPS_REG_ZERO, FFPS_CLASS_2);
    if (Setup(hal, stage, &g)) {
        FFPS_GENERATION& gen = g.r->generation;
        switch (code & D3DTA_SELECT_MASK) {
            case D3DTA_DIFFUSE_VALUE:
                // The flag records that the current phase reads the diffuse colour; the checks
                // cover a generation without phase words or with an index past the last phase.
                if (gen.phaseWords != nullptr && gen.phaseIndex < FFPS_PHASES)
                    gen.phaseWords[gen.phaseIndex] |= FFPS_PHASE_READS_DIFFUSE;
                s = Source(FFPS_REG_DIFFUSE, FFPS_CLASS_2);
                break;
            case D3DTA_CURRENT_VALUE:
                s = ReadState(g, gen.currentState, true);
                break;
            case D3DTA_TEXTURE_VALUE: {
                const uint32_t word = gen.operands[stage].word;
                // For a kind 2 stage the alpha part reads the constant one. The colour part still
                // takes the texel, and AlphaOf corrects a later use of its alpha through
                // kind2Texture.
                if (alpha != 0 && g.kind == kKindNoAlpha) {
                    s = Source(FFPS_REG_ONE, FFPS_CLASS_2);
                } else {
                    s = Source((word & 0xFF) | ((word >> FFPS_OPD_INDEX_SHIFT) & 0x3F),
                               (word >> FFPS_OPD_CLASS_SHIFT) & 3,
                               FfPsNativeLanes((word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF), (word >> 24) & 0xF);
                    // An entry that does not decode becomes the number just past
                    // FFPS_MAX_REGISTER. Nothing fails at this point; the number is left to the
                    // register validity tests in Record and in the complement step below.
                    const FFPS_REGISTER decoded = DecodeFfPsOperand(word);
                    s.reg = decoded.valid ? decoded.select | decoded.high << 4 : FFPS_MAX_REGISTER + 1;
                }
                break;
            }
            case D3DTA_TFACTOR_VALUE:
            case D3DTA_CONSTANT_VALUE: {
                const bool factor = (code & D3DTA_SELECT_MASK) == D3DTA_TFACTOR_VALUE;
                // The texture factor has one index, 4, shared by all stages, while each stage has
                // its own constant from index 6 on: stage 2 asks for index 8.
                const uint32_t slot =
                    AllocFfPsConstSlot(hal, factor ? kGeneralConstTFactor : kConstStage + stage, kGeneralConstKind2);
                if (slot > FFPS_MAX_CONSTANT_SLOT)
                    FailFfPsGeneration(g.r);
                else
                    s = Source(FFPS_REG_CONSTANT + slot, FFPS_CLASS_2);
                break;
            }
            case D3DTA_SPECULAR_VALUE:
                if (gen.phaseWords != nullptr && gen.phaseIndex < FFPS_PHASES)
                    gen.phaseWords[gen.phaseIndex] |= kGeneralPhaseReadsSpecular;
                s = Source(FFPS_REG_SPECULAR, FFPS_CLASS_2);
                break;
            case D3DTA_TEMP_VALUE:
                s = ReadState(g, gen.tempState, false);
                break;
            default:
                // Codes 7 to 15 name nothing: the zero register.
                break;
        }
        // A stage without texture alpha reads one for the texture's replicated alpha.
        if ((code & D3DTA_ALPHAREPLICATE_BIT) != 0 && g.kind == kKindNoAlpha &&
            (code & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE)
            s = Source(FFPS_REG_ONE, FFPS_CLASS_2);
        // The complement needs a record of its own, emitted ahead of the operation that uses the
        // argument. The temporary is not entered in the live mask, so it is given back with the
        // other scratch ones.
        if ((code & D3DTA_COMPLEMENT_BIT) != 0 && !Failed(g)) {
            // One minus the value, into a fresh temporary of the argument's bank.
            const uint32_t t = AllocFfPsTemp(hal);
            const FFPS_REGISTER source = EncodeFfPsSourceRegister(s.reg);
            if (t == FFPS_NO_TEMPORARY || t > 0xF || !source.valid) {
                FailFfPsGeneration(g.r);
                s = Source(FFPS_REG_ZERO, FFPS_CLASS_2);
            } else {
                // Record writes to bank B0 only, so this record is put together by hand: the
                // result goes to the argument's own bank and can be read back through the same
                // class.
                const uint32_t bank = BankOf(g, s.cls);
                const uint32_t entryMod = ((s.mod >> 1) & 7) | kModNegate >> 1; // the value's own modifier, negated
                // 0x803C shifted by 7 is 0x401E00: write mask 0xF at bit 9 and the negate modifier
                // at bit 22. The clamp bits 15-16 stay clear.
                AppendFfPsRecord(g.r,
                                 NATIVE_PS_INSTR{t | (bank | kComplementWord0) << 7 | entryMod << 22,
                                                 bank << 15 | source.select | (s.lanes & 0xFF) << 7,
                                                 g.banks.b2 << 17 | kComplementWord2 | (s.mod & kModTimes2) << 19, 0});
                // The record has already applied lanes and modifier, so the new operand starts
                // with identity lanes and no modifier; keeping the old ones would apply them
                // twice.
                s = Source(FFPS_REG_TEMP + t, s.cls);
            }
        }
        // This comes after the complement, which resets the lanes. Done earlier, the replication
        // would be lost from the operand that is returned.
        if ((code & D3DTA_ALPHAREPLICATE_BIT) != 0 && (s.cls == FFPS_CLASS_0 || s.cls == FFPS_CLASS_2))
            s.lanes = kLanesAlpha;
    }
    *reg = s.reg;
    *operandClass = s.cls;
    *lanes = s.lanes;
    *modifier = s.mod;
}

// Leaves the stage's operand entry naming the texel in the form the combiner reads, converting and
// scaling it where needed. Returns the mask bit of the temporary that holds it, or 0 if it is in
// no temporary or the step failed. The caller uses the bit to keep the texel between the colour
// and alpha parts.
uint32_t PrepareStageTexel(CONTEXT_3D* c, uint32_t stage) {
    GEN g;
    if (c == nullptr || !Setup(c->owner, stage, &g) || g.c != c)
        return 0;
    FFPS_GENERATION& gen = g.r->generation;
    const uint32_t control = g.r->stageDescriptors[stage][0];
    // In the first phase the entry is reset to the plain texture register, for stage 2 the word
    // 0x00E48220. Later phases start from the entry as it stands.
    if (gen.phaseIndex == 0)
        gen.operands[stage] = FFPS_OPERAND{kEntryTexture + (stage << FFPS_OPD_INDEX_SHIFT), nullptr};
    const uint32_t srgb = (control & FFPS_CONTROL_SRGB_TEXTURE) != 0 ? 1 : 0;
    // Kinds 1 and 2 are read as fetched, so the converter is called for linearising alone. Calling
    // it regardless would request the no-texture constant without a use for it.
    if (g.kind == 1 || g.kind == kKindNoAlpha) {
        if (srgb != 0)
            ConvertStageTexel(c, g.kind, stage, 0, 1);
    } else {
        ConvertStageTexel(c, g.kind, stage, (control & FFPS_CONTROL_DOTPRODUCT3) != 0 ? 1 : 0, srgb);
    }
    // The converter's return value is not looked at above; its failures are picked up here.
    if (Failed(g))
        return 0;
    if (stage > 0 && (g.r->stageDescriptors[stage - 1][1] & FFPS_OP_TOP) == D3DTOP_BUMPENVMAPLUMINANCE_VALUE) {
        // The texel scaled by the luminance of the bump stage before.
        FFPS_OPERAND& entry = gen.operands[stage];
        const bool inTemporary = (entry.word & 0xF0) == FFPS_REG_TEMP;
        // A texel already in a temporary is scaled under the same number; one still in a texture
        // register needs a fresh temporary. The number is rebuilt from the entry's low four bits
        // and its index field.
        const uint32_t e =
            inTemporary ? ((entry.word & 0xF) | ((entry.word >> FFPS_OPD_INDEX_SHIFT) & 0x3F)) : AllocFfPsTemp(g.hal);
        if (e == FFPS_NO_TEMPORARY || e > 0xF) {
            FailFfPsGeneration(g.r);
            return 0;
        }
        const FFPS_OPERAND& lum = gen.operands[FFPS_OPERAND_LUMINANCE + stage];
        const uint32_t cls = (entry.word >> FFPS_OPD_CLASS_SHIFT) & 3;
        const SRC texel = Source(DecodeFfPsOperand(entry.word).select, cls,
                                 FfPsNativeLanes((entry.word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF));
        const SRC luminance = Source(DecodeFfPsOperand(lum.word).select, (lum.word >> FFPS_OPD_CLASS_SHIFT) & 3,
                                     FfPsNativeLanes((lum.word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF));
        if (!Record(g, NPSOP_MUL, e, kGeneralMaskAll, true, 0, texel, luminance))
            return 0;
        // Record wrote the product to bank B0 with lanes in place, so the entry is replaced whole:
        // class 0, identity lanes, whatever the texel had before.
        entry = FFPS_OPERAND{kGeneralEntryTemporary + (e << FFPS_OPD_INDEX_SHIFT), nullptr};
    }
    const uint32_t word = gen.operands[stage].word;
    if ((word & 0xF0) != FFPS_REG_TEMP)
        return 0;
    const uint32_t t = (word & 0xF) | ((word >> FFPS_OPD_INDEX_SHIFT) & 0x3F);
    // The combined number can reach 63, and shifting a 32-bit value by 32 or more is undefined,
    // hence the bound.
    return t < 32 ? 1u << t : 0;
}

// Multiplies CURRENT by the stage's texture into the temporary of gen.resultState.
// EmitStageCombinerSingle calls this before it points resultState at its own result, so the
// product lands in the result of an earlier stage, and a null pointer means there was none.
void EmitPremodulateGeneral(HAL_CONTEXT* hal, uint32_t stage, uint32_t paired) {
    GEN g;
    if (!Setup(hal, stage, &g))
        return;
    FFPS_GENERATION& gen = g.r->generation;
    if (paired != 0) {
        EmitPremodulatePaired(hal, stage);
        return;
    }
    if (gen.resultState == nullptr) {
        FailFfPsGeneration(g.r);
        return;
    }
    const uint32_t control = g.r->stageDescriptors[stage][0];
    // CURRENT is located before the state is rewritten, because resultState may point at
    // currentState itself.
    const SRC current = ReadState(g, gen.currentState, true);
    uint32_t& state = *gen.resultState;
    const uint32_t d = (state >> FFPS_STATE_TEMP_SHIFT) & 0xF;
    const uint32_t word = gen.operands[stage].word;
    const SRC texture = Source(DecodeFfPsOperand(word).select, (word >> FFPS_OPD_CLASS_SHIFT) & 3,
                               FfPsNativeLanes((word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF), (word >> 24) & 0xF);
    // Colour and alpha are separate records under separate masks. If CURRENT lives in d, the first
    // writes lanes 0-2 and the second still finds lane 3 untouched.
    if ((control & FFPS_CONTROL_PREMODULATE_COLOR) != 0)
        Record(g, NPSOP_MUL, d, kMaskColour, true, 0, texture, current);
    // Kind 2 has no texture alpha, so CURRENT's alpha is multiplied by one and passes unchanged.
    if ((control & FFPS_CONTROL_PREMODULATE_ALPHA) != 0)
        Record(g, NPSOP_MUL, d, kMaskAlpha, true, 0,
               g.kind == kKindNoAlpha ? Source(FFPS_REG_ONE, FFPS_CLASS_2) : texture, current);
    state = d << FFPS_STATE_TEMP_SHIFT | kStateInTemporary;
}

// What both passes do first: no temporary live yet, and the two accumulators are the reserved temporaries.
// The current program's record, or null when there is none.
static FFPS_RECORD* StartPass(HAL_CONTEXT* hal) {
    FFPS_RECORD* r = CurrentFfPsRecord(hal);
    if (r == nullptr)
        return nullptr;
    r->generation.liveTempMask = 0;
    // Marking both accumulators in use keeps the allocator from handing them out while they may
    // still hold values. The two callers free the ones that turn out to be unused.
    r->generation.tempInUseMask |= 1u << kAccumulatorCurrent | 1u << kAccumulatorTemp;
    return r;
}

// Prepares CURRENT and TEMP for the general stages. A written value stays in its accumulator and
// gets a temporary n for its next result, so the first stage can read the old value while it
// writes the new one. A value never written gives its accumulator back to the allocator.
void BeginGeneralPass(HAL_CONTEXT* hal) {
    FFPS_RECORD* r = StartPass(hal);
    if (r == nullptr)
        return;
    FFPS_GENERATION& gen = r->generation;
    struct Hand {
        uint32_t* state;
        uint32_t handOver;
        uint32_t entry;
        uint32_t accumulatorEntry;
        uint32_t reserved;
    };
    const Hand hands[] = {
        {&gen.currentState, kGeneralStateHandOverCurrent, FFPS_OPERAND_CURRENT, kEntryAccumulatorCurrent,
         kAccumulatorCurrent},
        {&gen.tempState, kGeneralStateHandOverTemp, FFPS_OPERAND_TEMP, kEntryAccumulatorTemp, kAccumulatorTemp},
    };
    for (const Hand& h : hands) {
        uint32_t& state = *h.state;
        if ((state & FFPS_STATE_WRITTEN) == 0) {
            FreeFfPsTemp(hal, h.reserved);
            continue;
        }
        // The number has to fit the four-bit field of the state word, so anything above 15 fails
        // like a missing temporary.
        const uint32_t n = AllocFfPsTemp(hal);
        if (n == FFPS_NO_TEMPORARY || n > 0xF) {
            FailFfPsGeneration(r);
            return;
        }
        const bool carried = (state & FFPS_STATE_CARRIED) != 0;
        state = (state & FFPS_STATE_CARRIED) | n << FFPS_STATE_TEMP_SHIFT | h.handOver;
        // A carried value keeps the operand entry it already has; overwriting that would lose
        // where it was carried to.
        if (!carried)
            gen.operands[h.entry] = FFPS_OPERAND{h.accumulatorEntry, nullptr};
        gen.operands[FFPS_OPERAND_REGISTER + n] =
            FFPS_OPERAND{kGeneralEntryTemporary + (n << FFPS_OPD_INDEX_SHIFT), nullptr};
        // Two temporaries are live per value for now: the one waiting for the result and the
        // reserved one holding the old value. SettleMasks drops the second after the stage that
        // replaces it.
        gen.liveTempMask |= 1u << n | 1u << h.reserved;
    }
}

// The channel-pair pass keeps each value in two temporaries: the YZ half (its descriptor's second entry names
// the XW half). Before its first stage CURRENT and TEMP move into that form: a value in a temporary o keeps o
// as its source (bits 16-19) and gets a fresh pair; a value in its accumulator gets a fresh pair with the
// reserved temporary as source; a value handed over in a temporary gets a fresh XW half beside it.
void BeginPairedPass(HAL_CONTEXT* hal) {
    FFPS_RECORD* r = StartPass(hal);
    if (r == nullptr)
        return;
    FFPS_GENERATION& gen = r->generation;
    struct Hand {
        uint32_t* state;
        uint32_t entry;
        uint32_t accumulatorEntry;
        uint32_t reserved;
    };
    const Hand hands[] = {
        {&gen.currentState, FFPS_OPERAND_CURRENT, kEntryAccumulatorCurrent, kAccumulatorCurrent},
        {&gen.tempState, FFPS_OPERAND_TEMP, kEntryAccumulatorTemp, kAccumulatorTemp},
    };
    auto fresh = [&](uint32_t* n) {
        *n = AllocFfPsTemp(hal);
        if (*n == FFPS_NO_TEMPORARY || *n > 0xF) {
            FailFfPsGeneration(r);
            return false;
        }
        return true;
    };
    // The pair descriptors: the YZ half names the XW half as its second.
    auto enterPair = [&](uint32_t yz, uint32_t xw) {
        // The YZ descriptor points into the operand table at the XW one, so the pair stays linked
        // just as long as both entries remain in place.
        gen.operands[FFPS_OPERAND_REGISTER + xw] = FFPS_OPERAND{kEntryPairXw + (xw << FFPS_OPD_INDEX_SHIFT), nullptr};
        gen.operands[FFPS_OPERAND_REGISTER + yz] =
            FFPS_OPERAND{kEntryPairYz + (yz << FFPS_OPD_INDEX_SHIFT), &gen.operands[FFPS_OPERAND_REGISTER + xw]};
        gen.liveTempMask |= 1u << yz | 1u << xw;
    };
    for (const Hand& h : hands) {
        uint32_t& state = *h.state;
        if ((state & FFPS_STATE_WRITTEN) == 0) {
            FreeFfPsTemp(hal, h.reserved);
            continue;
        }
        gen.liveTempMask |= 1u << h.reserved;
        const uint32_t carried = state & FFPS_STATE_CARRIED;
        // The carried bit is split off first, so carried and uncarried values take the same
        // branch, and it is put back when the state is rewritten.
        const uint32_t where = state & kStateKindBits;
        uint32_t p = 0, q = 0;
        // The value stays in o until it is replaced, so o is kept live beside the new pair and
        // recorded in bits 16-19 as the source.
        if (where == kStateInTemporary) {
            const uint32_t o = state >> FFPS_STATE_TEMP_SHIFT & 0xF;
            if (!fresh(&p) || !fresh(&q))
                return;
            state = o << kStateSecondShift | p << FFPS_STATE_TEMP_SHIFT | carried | kStatePairFromTemporary;
            gen.liveTempMask |= 1u << o;
            enterPair(p, q);
        } else if (where == FFPS_STATE_ACCUMULATOR_WRITTEN) {
            if (!fresh(&p) || !fresh(&q))
                return;
            state = h.reserved << kStateSecondShift | p << FFPS_STATE_TEMP_SHIFT | carried | kStatePairFromAccumulator;
            if (carried == 0)
                gen.operands[h.entry] = FFPS_OPERAND{h.accumulatorEntry, nullptr};
            // The pair waits for the next result; the value itself is still in the reserved
            // temporary, made live above.
            enterPair(p, q);
        } else if (where == kStateInAccumulator) {
            // States left by BeginGeneralPass come here, as 0x241 masked with 0xF1 is 0x41. Their
            // temporary n becomes the YZ half, so one more temporary completes the pair, and n's
            // single descriptor is replaced by a pair descriptor.
            const uint32_t n = state >> FFPS_STATE_TEMP_SHIFT & 0xF;
            if (!fresh(&p))
                return;
            state |= FFPS_STATE_IN_PAIR;
            enterPair(n, p);
        }
    }
}

// Encodes one stage: texel, premodulation, result temporary, colour part and, where needed, alpha
// part. Each step can fail the generation, and then the function returns before the result state
// is marked as readable.
void EmitStageCombinerSingle(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    GEN g;
    if (c == nullptr || argumentWord == nullptr || !Setup(c->owner, stage, &g) || g.c != c)
        return;
    FFPS_GENERATION& gen = g.r->generation;
    const uint32_t* desc = g.r->stageDescriptors[stage];
    const uint32_t control = desc[0], w = desc[1], v = desc[2];
    uint32_t m = 0;
    if ((*argumentWord & FFPS_ARGUMENT_READS_TEXTURE) != 0)
        m = PrepareStageTexel(c, stage);
    if (Failed(g))
        return;
    // This has to precede the choice of the result state below and the reading of the arguments:
    // it writes to the earlier result, and this stage's CURRENT must already be the product.
    if (stage >= 1 && (control & FFPS_CONTROL_TEXTURE) != 0 &&
        (control & (FFPS_CONTROL_PREMODULATE_COLOR | FFPS_CONTROL_PREMODULATE_ALPHA)) != 0)
        EmitPremodulateGeneral(g.hal, stage, 0);
    if (Failed(g))
        return;
    // The result state and its temporary.
    uint32_t* state = (control & FFPS_CONTROL_RESULT_TEMP) != 0 ? &gen.tempState : &gen.currentState;
    gen.resultState = state;
    uint32_t d = 0;
    // A value written before keeps its temporary, and the stage overwrites it in place. Otherwise
    // a new one is allocated and marked live at once, so that the settling of masks does not free
    // it.
    if ((*state & FFPS_STATE_WRITTEN) != 0) {
        d = (*state >> FFPS_STATE_TEMP_SHIFT) & 0xF;
    } else {
        d = AllocFfPsTemp(g.hal);
        if (d == FFPS_NO_TEMPORARY || d > 0xF) {
            FailFfPsGeneration(g.r);
            return;
        }
        *state = d << FFPS_STATE_TEMP_SHIFT | (*state & FFPS_STATE_CARRIED) | kStateAllocated;
        gen.liveTempMask |= 1u << d;
        gen.operands[FFPS_OPERAND_REGISTER + d] =
            FFPS_OPERAND{kGeneralEntryTemporary + (d << FFPS_OPD_INDEX_SHIFT), nullptr};
    }
    // Kind 2 forces a split even if colour and alpha use the same operation, because the texture
    // argument is the texel in one part and the constant one in the other.
    const bool split = (*argumentWord & 0xFF) == FFPS_ARGUMENT_SPLIT || g.kind == kKindNoAlpha;
    const uint32_t mask = split ? kMaskColour : kGeneralMaskAll;
    // All three arguments are resolved whether or not the operation uses them, so an unused one
    // can still take a constant slot or emit a complement record.
    const SRC a1 = Resolve(g, (w >> FFPS_OP_ARG1_SHIFT) & FFPS_OP_ARG_MASK, 0);
    const SRC a2 = Resolve(g, (w >> FFPS_OP_ARG2_SHIFT) & FFPS_OP_ARG_MASK, 0);
    const SRC a0 = Resolve(g, (w >> FFPS_OP_ARG0_SHIFT) & FFPS_OP_ARG_MASK, 0);
    if (Failed(g))
        return;
    const uint32_t colourOp = w & FFPS_OP_TOP;
    EncodeSequence(g, colourOp, a1, a2, a0, d, mask, 0);
    if (Failed(g))
        return;
    // With all four lanes written there is no alpha part left to encode.
    if (mask == kGeneralMaskAll || colourOp == D3DTOP_DOTPRODUCT3_VALUE) {
        SettleMasks(gen, *state);
        *gen.programComplete = 1;
    } else {
        // Scratch temporaries of the colour part are released for the alpha part. The converted
        // texel is not in the live mask, so its bit m is added or the alpha part could overwrite
        // it before reading it.
        gen.tempInUseMask = gen.liveTempMask | m;
        *gen.programComplete = 0;
        const SRC b1 = Resolve(g, (v >> FFPS_OP_ARG1_SHIFT) & FFPS_OP_ARG_MASK, 1);
        const SRC b2 = Resolve(g, (v >> FFPS_OP_ARG2_SHIFT) & FFPS_OP_ARG_MASK, 1);
        const SRC b0 = Resolve(g, (v >> FFPS_OP_ARG0_SHIFT) & FFPS_OP_ARG_MASK, 1);
        if (Failed(g))
            return;
        // For the operations listed here no alpha record is written, and lane 3 of d keeps what it
        // held.
        switch (const uint32_t alphaOp = v & FFPS_OP_TOP) {
            case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
            case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE:
            case D3DTOP_DOTPRODUCT3_VALUE:
                break;
            default:
                EncodeSequence(g, alphaOp, b1, b2, b0, d, kMaskAlpha, 1);
                break;
        }
        if (Failed(g))
            return;
        // The masks are settled while the state word still holds its old form: the assignment that
        // follows drops the hand-over bits and the number of the accumulator to release.
        SettleMasks(gen, *state);
    }
    *state = d << FFPS_STATE_TEMP_SHIFT | kStateInTemporary;
}
