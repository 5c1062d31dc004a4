// The general driver's channel-pair stage encoder of the fixed-function pixel program: the twin of the
// single-record encoder (ffps_general.cpp) that keeps each value in a pair of temporaries and writes every
// operation through the generic ALU emitters as a YZ record and an XW record.
//
// A value in pair form lives in two temporaries: the YZ half holds the green and red channels (lanes 0-1 and
// 2-3), the XW half blue and alpha; its operand entry (24 + YZ half) names the XW half's entry as its second
// descriptor, so that the YZ record of an emitter reads the YZ half and the XW record the XW half. A source
// without a second descriptor (the interpolated colours, constants, texels, accumulators, single temporaries)
// is spread into the two halves by the emitters' lane selectors. The alpha of a value in pair form is the XW
// half's alpha channel, replicated. The colour part of a split stage writes the YZ half and the XW half's blue
// lanes, the alpha part the XW half's alpha lanes, so neither part reads what the other wrote.
//
// Operation modifiers (bias, complement, doubling) go on the descriptors of plain arguments only: an argument
// that already carries a modifier or doubling is first copied into a temporary pair, and a complemented
// argument is written as one minus it into a temporary pair, so no two modifiers ever meet on one operand.
#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

constexpr uint32_t kPairedKindNoAlpha = 2;
constexpr uint32_t kPairedConstTFactor = 4, kPairedConstStage = 6, kPairedConstKind2 = 2;
constexpr uint32_t kPairedPhaseReadsSpecular = 1u << 3;
constexpr uint32_t kReserved = 1;       // the emitters' reserved argument
constexpr uint32_t kChannelsYzOnly = 0; // a channel set outside 7, 8 and 15: the YZ record alone, all lanes
constexpr uint32_t kPairedScaleTimes2 = 0x100, kPairedScaleTimes4 = 0x200;

// Descriptor fields.
constexpr uint32_t kOpdRegisterBits = 0x3FFF; // base and index
constexpr uint32_t kOpdClassMask = 3u << FFPS_OPD_CLASS_SHIFT;
constexpr uint32_t kOpdSwizzleMask = 0xFFu << FFPS_OPD_SWIZZLE_SHIFT;
constexpr uint32_t kOpdModifierMask = 7u << FFPS_OPD_MODIFIER_SHIFT;
constexpr uint32_t kOpdNegate = 1u << FFPS_OPD_MODIFIER_SHIFT, kOpdBias = 2u << FFPS_OPD_MODIFIER_SHIFT,
                   kOpdComplement = 4u << FFPS_OPD_MODIFIER_SHIFT;
constexpr uint32_t kSwizzleIdentity = 0xE4, kSwizzleAlpha = 0xFF;
// Native lane selectors of a pair source read as it is (its halves hold each channel twice).
constexpr uint32_t kLanesAllFirst = 0x00, kLanesAllThird = 0xAA, kPairedLanesIdentity = 0xE4;
// The Direct3D component that reads native channel n (blue, green, red, alpha).
constexpr uint32_t kComponentOfChannel[4] = {2, 1, 0, 3};

// Register states of the pair pass: bit 4 marks the pair form; with bit 6 the pair is this stage's
// destination and the value still lives at its source (bits 16-19: a temporary, or with bit 9 the
// accumulator); bit 9 marks a value handed over from the accumulator.
constexpr uint32_t kStatePair = 0x10, kPairedStateAllocated = 0x40, kPairedStateHandedOver = 0x200;
constexpr uint32_t kStatePairWritten = 0x11;
constexpr uint32_t kPairedStateSecondShift = 16;
constexpr uint32_t kPairedStateRead = 0x4F;
constexpr uint32_t kPairedStateInTemporary = 0x01, kPairedStateCarried = 0x03, kPairedStateInAccumulator = 0x41,
                   kPairedStateCarriedPass = 0x43;
constexpr uint32_t kPairedEntryPairYz = 0x60A04010, kPairedEntryPairXw = 0x70A04010; // + n * 0x100
constexpr uint32_t kPairedEntryTexture = 0x00E48020;                                 // + n * 0x100
constexpr uint32_t kPairedAccumulatorCurrent = 0, kPairedAccumulatorTemp = 1;
constexpr uint32_t kRegisterEntries = 16;

struct PGEN {
    CONTEXT_3D* c = nullptr;
    HAL_CONTEXT* hal = nullptr;
    FFPS_RECORD* r = nullptr;
    uint32_t stage = 0;
    uint32_t kind = 0;
};

// A pair of temporaries: the YZ and the XW half.
struct PAIR {
    uint32_t yz = 0, xw = 0;
};

// A resolved argument: its descriptor and what the alpha of a stage without texture alpha needs.
struct PARG {
    FFPS_OPERAND op{0, nullptr};
    bool kind2Texture = false;
    bool complemented = false;
};

bool PairedSetup(HAL_CONTEXT* hal, uint32_t stage, PGEN* g) {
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
    return true;
}

bool PairedFailed(const PGEN& g) {
    return g.r->generation.limitHit != 0;
}

FFPS_OPERAND Register(uint32_t reg, uint32_t cls = FFPS_CLASS_2, uint32_t swizzle = kSwizzleIdentity) {
    return FFPS_OPERAND{(reg & 0xFF) | cls << FFPS_OPD_CLASS_SHIFT | swizzle << FFPS_OPD_SWIZZLE_SHIFT, nullptr};
}

FFPS_OPERAND PairedTemporary(uint32_t t, uint32_t cls) {
    return FFPS_OPERAND{FFPS_REG_TEMP | t << FFPS_OPD_INDEX_SHIFT | cls << FFPS_OPD_CLASS_SHIFT |
                            kSwizzleIdentity << FFPS_OPD_SWIZZLE_SHIFT,
                        nullptr};
}

FFPS_OPERAND With(FFPS_OPERAND op, uint32_t bits) {
    op.word |= bits;
    return op;
}

// The register entry of temporary n.
FFPS_OPERAND* RegisterEntry(FFPS_GENERATION& gen, uint32_t n) {
    return n < kRegisterEntries ? &gen.operands[FFPS_OPERAND_REGISTER + n] : nullptr;
}

// The register a descriptor names, as a class-2 read (the carried values and accumulators).
FFPS_OPERAND RegisterOfEntry(const FFPS_OPERAND& e) {
    return FFPS_OPERAND{(e.word & kOpdRegisterBits & ~kOpdClassMask) | FFPS_CLASS_2 << FFPS_OPD_CLASS_SHIFT |
                            kSwizzleIdentity << FFPS_OPD_SWIZZLE_SHIFT,
                        nullptr};
}

// Two fresh temporaries entered as a pair; false (the generation failed) when none is left.
bool AllocPair(PGEN& g, PAIR* p) {
    FFPS_GENERATION& gen = g.r->generation;
    const uint32_t yz = AllocFfPsTemp(g.hal);
    const uint32_t xw = yz < kRegisterEntries ? AllocFfPsTemp(g.hal) : FFPS_NO_TEMPORARY;
    if (yz >= kRegisterEntries || xw >= kRegisterEntries) {
        FailFfPsGeneration(g.r);
        return false;
    }
    *RegisterEntry(gen, xw) = FFPS_OPERAND{kPairedEntryPairXw + (xw << FFPS_OPD_INDEX_SHIFT), nullptr};
    *RegisterEntry(gen, yz) = FFPS_OPERAND{kPairedEntryPairYz + (yz << FFPS_OPD_INDEX_SHIFT), RegisterEntry(gen, xw)};
    *p = PAIR{yz, xw};
    return true;
}

void FreePair(PGEN& g, const PAIR& p) {
    FreeFfPsTemp(g.hal, p.yz);
    FreeFfPsTemp(g.hal, p.xw);
}

// The descriptor of a pair: its YZ entry with the XW entry as second.
FFPS_OPERAND PairOperand(PGEN& g, const PAIR& p) {
    return *RegisterEntry(g.r->generation, p.yz);
}

// The pair whose YZ half is temporary n, by its entry's second descriptor; false when the entry names none.
bool PairOf(FFPS_GENERATION& gen, uint32_t n, PAIR* p) {
    const FFPS_OPERAND* yz = RegisterEntry(gen, n);
    if (yz == nullptr || yz->second == nullptr)
        return false;
    const FFPS_OPERAND* first = &gen.operands[FFPS_OPERAND_REGISTER];
    if (yz->second < first || yz->second >= first + kRegisterEntries)
        return false;
    *p = PAIR{n, static_cast<uint32_t>(yz->second - first)};
    return p->xw != n;
}

void MarkPhase(FFPS_GENERATION& gen, uint32_t bit) {
    if (gen.phaseWords != nullptr && gen.phaseIndex < FFPS_PHASES)
        gen.phaseWords[gen.phaseIndex] |= bit;
}

// Where a register state's value is read in the pair pass.
FFPS_OPERAND ReadStatePaired(PGEN& g, uint32_t state, bool current) {
    FFPS_GENERATION& gen = g.r->generation;
    const uint32_t n = (state >> FFPS_STATE_TEMP_SHIFT) & 0xF, source = (state >> kPairedStateSecondShift) & 0xF;
    const FFPS_OPERAND zero = Register(FFPS_REG_ZERO);
    if ((state & FFPS_STATE_WRITTEN) == 0) {
        // Never written: CURRENT is the diffuse colour, TEMP zero.
        if (!current)
            return zero;
        MarkPhase(gen, FFPS_PHASE_READS_DIFFUSE);
        return Register(FFPS_REG_DIFFUSE);
    }
    if ((state & (kStatePair | kPairedStateAllocated)) == kStatePair) {
        PAIR p;
        if (!PairOf(gen, n, &p)) {
            FailFfPsGeneration(g.r);
            return zero;
        }
        return PairOperand(g, p);
    }
    if ((state & (kStatePair | kPairedStateAllocated)) == (kStatePair | kPairedStateAllocated)) {
        // The pair is this stage's destination; the value is still at its source.
        if ((state & FFPS_STATE_CARRIED) != 0)
            return source < kRegisterEntries ? RegisterOfEntry(*RegisterEntry(gen, source)) : zero;
        if ((state & kPairedStateHandedOver) != 0)
            return Register(FFPS_REG_TEMP + (current ? kPairedAccumulatorCurrent : kPairedAccumulatorTemp));
        return PairedTemporary(source, FFPS_CLASS_0);
    }
    switch (state & kPairedStateRead) {
        case kPairedStateInTemporary:
            return PairedTemporary(n, FFPS_CLASS_0);
        case kPairedStateCarried:
            return RegisterOfEntry(gen.operands[current ? FFPS_OPERAND_CURRENT : FFPS_OPERAND_TEMP]);
        case kPairedStateCarriedPass:
            return RegisterOfEntry(*RegisterEntry(gen, source));
        case kPairedStateInAccumulator:
            return Register(FFPS_REG_TEMP + (current ? kPairedAccumulatorCurrent : kPairedAccumulatorTemp));
        default:
            if (!current)
                return zero;
            MarkPhase(gen, FFPS_PHASE_READS_DIFFUSE);
            return Register(FFPS_REG_DIFFUSE);
    }
}

// The alpha of a descriptor in every channel: a pair's XW half read at its alpha lane, or the Direct3D
// component the swizzle's w field names.
FFPS_OPERAND PairedAlphaOf(const FFPS_OPERAND& op) {
    if (op.second != nullptr) {
        const uint32_t lane3 = (op.second->word >> (FFPS_OPD_SWIZZLE_SHIFT + 6)) & 3;
        const uint32_t component = kComponentOfChannel[lane3];
        return FFPS_OPERAND{(op.second->word & kOpdRegisterBits & ~kOpdClassMask) |
                                (op.word & (kOpdClassMask | FFPS_OPD_TIMES2 | kOpdModifierMask)) |
                                component * 0x55 << FFPS_OPD_SWIZZLE_SHIFT,
                            nullptr};
    }
    const uint32_t w = (op.word >> (FFPS_OPD_SWIZZLE_SHIFT + 6)) & 3;
    return FFPS_OPERAND{(op.word & ~kOpdSwizzleMask) | w * 0x55 << FFPS_OPD_SWIZZLE_SHIFT, nullptr};
}

FFPS_OPERAND PairedAlphaOf(const PARG& a) {
    if (a.kind2Texture)
        return Register(a.complemented ? FFPS_REG_ZERO : FFPS_REG_ONE, FFPS_CLASS_2, kSwizzleAlpha);
    return PairedAlphaOf(a.op);
}

// An operand that carries no modifier and no doubling: as it is, or copied into a temporary pair.
bool Plain(PGEN& g, const FFPS_OPERAND& op, FFPS_OPERAND* out) {
    if ((op.word & (FFPS_OPD_TIMES2 | kOpdModifierMask)) == 0) {
        *out = op;
        return true;
    }
    PAIR t;
    if (!AllocPair(g, &t))
        return false;
    EmitFfPsAlu1(g.hal, NPSOP_MOV, t.yz, t.xw, kReserved, FFPS_CHANNELS_ALL, 0, 0, 0, &op);
    *out = PairOperand(g, t);
    return !PairedFailed(g);
}

// The arguments an operation reads: bit 0 ARG1, bit 1 ARG2, bit 2 ARG0.
uint32_t ArgumentsRead(uint32_t op) {
    switch (op) {
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            return 1;
        case D3DTOP_SELECTARG2_VALUE:
            return 2;
        case D3DTOP_MULTIPLYADD_VALUE:
        case D3DTOP_LERP_VALUE:
            return 7;
        default:
            return op >= D3DTOP_MODULATE_VALUE && op <= D3DTOP_DOTPRODUCT3_VALUE && op != D3DTOP_BUMPENVMAP_VALUE &&
                           op != D3DTOP_BUMPENVMAPLUMINANCE_VALUE
                       ? 3
                       : 0;
    }
}

PARG PairedResolve(PGEN& g, uint32_t code, uint32_t alpha) {
    PARG a;
    ResolveStageArgumentPaired(g.hal, g.stage, code, alpha, &a.op);
    a.kind2Texture = g.kind == kPairedKindNoAlpha && (code & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE;
    a.complemented = (code & D3DTA_COMPLEMENT_BIT) != 0;
    return a;
}

// The sequence of one operation into pair d with channel set `channels` (15, 7 colour, 8 alpha).
void PairedEncodeSequence(PGEN& g, uint32_t op, const PARG& a1, const PARG& a2, const PARG& a0, const PAIR& d,
                          uint32_t channels, uint32_t alpha) {
    HAL_CONTEXT* hal = g.hal;
    const FFPS_OPERAND one = Register(FFPS_REG_ONE), zero = Register(FFPS_REG_ZERO);
    const FFPS_OPERAND minusOne = With(one, kOpdNegate);
    auto mov = [&](const FFPS_OPERAND& a) {
        EmitFfPsAlu1(hal, NPSOP_MOV, d.yz, d.xw, kReserved, channels, 0, 1, 0, &a);
    };
    auto mad = [&](const PAIR& dst, uint32_t clamp, const FFPS_OPERAND& a, const FFPS_OPERAND& b,
                   const FFPS_OPERAND& c) {
        EmitFfPsAlu3(hal, NPSOP_MAD, dst.yz, dst.xw, kReserved, channels, 0, clamp, 0, &a, &b, &c);
    };
    // Two steps through a temporary pair that is given back afterwards: t = x * y + z, D = t * u + v (or, with
    // tFirst false, D = u * t + v).
    auto twoSteps = [&](const FFPS_OPERAND& x, const FFPS_OPERAND& y, const FFPS_OPERAND& z, bool tFirst,
                        const FFPS_OPERAND& u, const FFPS_OPERAND& v) {
        PAIR t;
        if (PairedFailed(g) || !AllocPair(g, &t))
            return;
        mad(t, 0, x, y, z);
        const FFPS_OPERAND tp = PairOperand(g, t);
        if (tFirst)
            mad(d, 1, tp, u, v);
        else
            mad(d, 1, u, tp, v);
        FreePair(g, t);
    };
    switch (op) {
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            mov(a1.op);
            return;
        case D3DTOP_SELECTARG2_VALUE:
            mov(a2.op);
            return;
        case D3DTOP_MODULATE_VALUE:
        case D3DTOP_MODULATE2X_VALUE:
        case D3DTOP_MODULATE4X_VALUE: {
            const uint32_t scale = op == D3DTOP_MODULATE_VALUE     ? 0
                                   : op == D3DTOP_MODULATE2X_VALUE ? kPairedScaleTimes2
                                                                   : kPairedScaleTimes4;
            EmitFfPsAlu2(hal, NPSOP_MUL, d.yz, d.xw, kReserved, channels, 0, 1, scale, &a1.op, &a2.op);
            return;
        }
        case D3DTOP_ADD_VALUE:
            EmitFfPsAlu2C(hal, NPSOP_ADD, d.yz, d.xw, kReserved, channels, 0, 1, 0, &a1.op, &a2.op);
            return;
        case D3DTOP_ADDSIGNED_VALUE:
        case D3DTOP_ADDSIGNED2X_VALUE: {
            // One multiply-add: ONE x (a1 - 1/2) + a2; the doubled form doubles both terms.
            const bool twice = op == D3DTOP_ADDSIGNED2X_VALUE;
            FFPS_OPERAND x, y = a2.op;
            if (!Plain(g, a1.op, &x) || (twice && !Plain(g, a2.op, &y)))
                return;
            const uint32_t doubled = twice ? FFPS_OPD_TIMES2 : 0;
            mad(d, 1, one, With(x, kOpdBias | doubled), With(y, doubled));
            return;
        }
        case D3DTOP_SUBTRACT_VALUE:
            mad(d, 1, a2.op, minusOne, a1.op);
            return;
        case D3DTOP_ADDSMOOTH_VALUE: {
            // One multiply-add: a2 x (1 - a1) + a1.
            FFPS_OPERAND x;
            if (Plain(g, a1.op, &x))
                mad(d, 1, a2.op, With(x, kOpdComplement), x);
            return;
        }
        case D3DTOP_BLENDDIFFUSEALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDFACTORALPHA_VALUE:
        case D3DTOP_BLENDCURRENTALPHA_VALUE:
        case D3DTOP_LERP_VALUE: {
            // D = (a1 - a2) x factor + a2.
            FFPS_OPERAND factor = a0.op;
            if (op == D3DTOP_BLENDDIFFUSEALPHA_VALUE)
                factor = PairedAlphaOf(PairedResolve(g, D3DTA_DIFFUSE_VALUE, alpha));
            else if (op == D3DTOP_BLENDTEXTUREALPHA_VALUE)
                factor = PairedAlphaOf(PairedResolve(g, D3DTA_TEXTURE_VALUE, alpha));
            else if (op == D3DTOP_BLENDFACTORALPHA_VALUE)
                factor = PairedAlphaOf(PairedResolve(g, D3DTA_TFACTOR_VALUE, alpha));
            else if (op == D3DTOP_BLENDCURRENTALPHA_VALUE)
                factor = PairedAlphaOf(PairedResolve(g, D3DTA_CURRENT_VALUE, alpha));
            twoSteps(a2.op, minusOne, a1.op, true, factor, a2.op);
            return;
        }
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE: {
            // D = a2 x (1 - texture alpha) + a1.
            const FFPS_OPERAND texture = PairedAlphaOf(PairedResolve(g, D3DTA_TEXTURE_VALUE, alpha));
            twoSteps(texture, minusOne, one, false, a2.op, a1.op);
            return;
        }
        case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            mad(d, 1, a2.op, PairedAlphaOf(a1), a1.op);
            return;
        case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            mad(d, 1, a2.op, a1.op, PairedAlphaOf(a1));
            return;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
            twoSteps(PairedAlphaOf(a1), minusOne, one, false, a2.op, a1.op);
            return;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE:
            twoSteps(a1.op, minusOne, one, false, a2.op, PairedAlphaOf(a1));
            return;
        case D3DTOP_DOTPRODUCT3_VALUE: {
            // Eight records: both arguments biased and doubled into temporary pairs t and u; the YZ halves'
            // products (green, red) into the YZ destination, the XW halves' blue product added into its
            // first lanes; then the sum of lanes 0 and 2 in every lane, and a copy into the XW destination.
            // A complemented argument is already a scratch pair of this stage: it is expanded in place.
            FFPS_OPERAND x, y;
            PAIR t, u;
            auto expandInto = [&](const PARG& a, FFPS_OPERAND* plain, PAIR* p) {
                if (!Plain(g, a.op, plain))
                    return false;
                if (a.complemented && plain->second != nullptr &&
                    PairOf(g.r->generation, DecodeFfPsOperand(plain->word).select & 0xF, p))
                    return true;
                return AllocPair(g, p);
            };
            if (!expandInto(a1, &x, &t) || !expandInto(a2, &y, &u))
                return;
            const FFPS_OPERAND expanded1 = With(x, kOpdBias | FFPS_OPD_TIMES2),
                               expanded2 = With(y, kOpdBias | FFPS_OPD_TIMES2);
            EmitFfPsAlu1(hal, NPSOP_MOV, t.yz, t.xw, kReserved, FFPS_CHANNELS_ALL, 0, 0, 0, &expanded1);
            EmitFfPsAlu1(hal, NPSOP_MOV, u.yz, u.xw, kReserved, FFPS_CHANNELS_ALL, 0, 0, 0, &expanded2);
            const FFPS_OPERAND tp = PairOperand(g, t), up = PairOperand(g, u);
            // The addend: zero for the YZ record, the YZ destination itself for the XW record.
            const FFPS_OPERAND self{FFPS_REG_TEMP | d.yz << FFPS_OPD_INDEX_SHIFT |
                                        FFPS_CLASS_1 << FFPS_OPD_CLASS_SHIFT |
                                        kPairedLanesIdentity << FFPS_OPD_SWIZZLE_SHIFT,
                                    nullptr};
            const FFPS_OPERAND addend{zero.word, &self};
            EmitFfPsAlu3(hal, NPSOP_MAD, d.yz, d.yz, kReserved, FFPS_CHANNELS_COLOR, 0, 0, 0, &tp, &up, &addend);
            // Lanes read as they are (a second descriptor keeps the selectors): lane 0 and lane 2.
            auto lanes = [&](uint32_t selectors) {
                return FFPS_OPERAND{(self.word & ~kOpdSwizzleMask) | selectors << FFPS_OPD_SWIZZLE_SHIFT, &self};
            };
            const FFPS_OPERAND first = lanes(kLanesAllFirst), third = lanes(kLanesAllThird),
                               whole = lanes(kPairedLanesIdentity);
            EmitFfPsAlu2C(hal, NPSOP_ADD, d.yz, d.yz, kReserved, kChannelsYzOnly, 0, 1, 0, &first, &third);
            EmitFfPsAlu1(hal, NPSOP_MOV, d.xw, d.xw, kReserved, kChannelsYzOnly, 0, 1, 0, &whole);
            FreePair(g, t);
            if (u.yz != t.yz)
                FreePair(g, u);
            return;
        }
        case D3DTOP_MULTIPLYADD_VALUE:
            mad(d, 1, a2.op, a1.op, a0.op);
            return;
        default: // DISABLE, the bump operations and values outside the table: no record
            return;
    }
}

// The live and in-use masks after a stage's last part: a value that left its source gives the source back.
void PairedSettleMasks(FFPS_GENERATION& gen, uint32_t state) {
    if ((state & (FFPS_STATE_WRITTEN | kPairedStateAllocated)) == (FFPS_STATE_WRITTEN | kPairedStateAllocated))
        gen.liveTempMask &= ~(1u << ((state >> kPairedStateSecondShift) & 0xF));
    gen.tempInUseMask = gen.liveTempMask;
}

} // namespace

void ResolveStageArgumentPaired(HAL_CONTEXT* hal, uint32_t stage, uint32_t code, uint32_t alpha, FFPS_OPERAND* out) {
    if (out == nullptr)
        return;
    *out = Register(FFPS_REG_ZERO);
    PGEN g;
    if (!PairedSetup(hal, stage, &g))
        return;
    FFPS_GENERATION& gen = g.r->generation;
    FFPS_OPERAND s = Register(FFPS_REG_ZERO);
    const bool texture = (code & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE;
    switch (code & D3DTA_SELECT_MASK) {
        case D3DTA_DIFFUSE_VALUE:
            MarkPhase(gen, FFPS_PHASE_READS_DIFFUSE);
            s = Register(FFPS_REG_DIFFUSE);
            break;
        case D3DTA_CURRENT_VALUE:
            s = ReadStatePaired(g, gen.currentState, true);
            break;
        case D3DTA_TEXTURE_VALUE:
            // A stage without texture alpha reads one for it.
            s = alpha != 0 && g.kind == kPairedKindNoAlpha ? Register(FFPS_REG_ONE) : gen.operands[stage];
            break;
        case D3DTA_TFACTOR_VALUE:
        case D3DTA_CONSTANT_VALUE: {
            const bool factor = (code & D3DTA_SELECT_MASK) == D3DTA_TFACTOR_VALUE;
            const uint32_t slot =
                AllocFfPsConstSlot(hal, factor ? kPairedConstTFactor : kPairedConstStage + stage, kPairedConstKind2);
            if (slot > FFPS_MAX_CONSTANT_SLOT)
                FailFfPsGeneration(g.r);
            else
                s = Register(FFPS_REG_CONSTANT + slot);
            break;
        }
        case D3DTA_SPECULAR_VALUE:
            MarkPhase(gen, kPairedPhaseReadsSpecular);
            s = Register(FFPS_REG_SPECULAR);
            break;
        case D3DTA_TEMP_VALUE:
            s = ReadStatePaired(g, gen.tempState, false);
            break;
        default:
            // Codes 7 to 15 name nothing: the zero register.
            break;
    }
    if ((code & D3DTA_ALPHAREPLICATE_BIT) != 0 && g.kind == kPairedKindNoAlpha && texture)
        s = Register(FFPS_REG_ONE);
    // Replicating the alpha commutes with the complement: replicated first, the complement's pair holds the
    // result in every channel and stays a pair.
    if ((code & D3DTA_ALPHAREPLICATE_BIT) != 0)
        s = PairedAlphaOf(s);
    if ((code & D3DTA_COMPLEMENT_BIT) != 0 && !PairedFailed(g)) {
        // One minus the value, unclamped, into a temporary pair: -value + ONE.
        PAIR t;
        if (!AllocPair(g, &t)) {
            s = Register(FFPS_REG_ZERO);
        } else {
            const FFPS_OPERAND negated{s.word ^ kOpdNegate, s.second}, one = Register(FFPS_REG_ONE);
            if ((s.word & kOpdModifierMask & ~kOpdNegate & ~kOpdBias) != 0) {
                FailFfPsGeneration(g.r); // a complemented operand has no negation in the format
                s = Register(FFPS_REG_ZERO);
            } else {
                EmitFfPsAlu2C(hal, NPSOP_ADD, t.yz, t.xw, kReserved, FFPS_CHANNELS_ALL, 0, 0, 0, &negated, &one);
                s = PairOperand(g, t);
            }
        }
    }
    *out = PairedFailed(g) ? Register(FFPS_REG_ZERO) : s;
}

uint32_t PrepareStageTexelPaired(CONTEXT_3D* c, uint32_t stage) {
    PGEN g;
    if (c == nullptr || !PairedSetup(c->owner, stage, &g) || g.c != c)
        return 0;
    FFPS_GENERATION& gen = g.r->generation;
    const uint32_t control = g.r->stageDescriptors[stage][0];
    if (gen.phaseIndex == 0)
        gen.operands[stage] = FFPS_OPERAND{kPairedEntryTexture + (stage << FFPS_OPD_INDEX_SHIFT), nullptr};
    const uint32_t srgb = (control & FFPS_CONTROL_SRGB_TEXTURE) != 0 ? 1 : 0;
    if (g.kind == 1 || g.kind == kPairedKindNoAlpha) {
        if (srgb != 0)
            ConvertStageTexel(c, g.kind, stage, 0, 1);
    } else {
        ConvertStageTexel(c, g.kind, stage, (control & FFPS_CONTROL_DOTPRODUCT3) != 0 ? 1 : 0, srgb);
    }
    if (PairedFailed(g))
        return 0;
    if (stage > 0 && (g.r->stageDescriptors[stage - 1][1] & FFPS_OP_TOP) == D3DTOP_BUMPENVMAPLUMINANCE_VALUE) {
        // The texel scaled by the luminance of the bump stage before, into a temporary pair.
        PAIR e;
        if (!AllocPair(g, &e))
            return 0;
        const FFPS_OPERAND texel = gen.operands[stage], luminance = gen.operands[FFPS_OPERAND_LUMINANCE + stage];
        EmitFfPsAlu2(g.hal, NPSOP_MUL, e.yz, e.xw, kReserved, FFPS_CHANNELS_ALL, 0, 1, 0, &texel, &luminance);
        if (PairedFailed(g))
            return 0;
        gen.operands[stage] = PairOperand(g, e);
    }
    // The temporaries that hold the texel: both halves of a pair, or the one temporary.
    auto bitOf = [](const FFPS_OPERAND* part) {
        if (part == nullptr)
            return 0u;
        const FFPS_REGISTER reg = DecodeFfPsOperand(part->word);
        return reg.valid && (reg.select & 0xF0) == FFPS_REG_TEMP ? 1u << ((reg.select & 0xF) | reg.high << 4) : 0u;
    };
    const FFPS_OPERAND& entry = gen.operands[stage];
    return bitOf(&entry) | bitOf(entry.second);
}

void EmitStageCombinerPaired(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    PGEN g;
    if (c == nullptr || argumentWord == nullptr || !PairedSetup(c->owner, stage, &g) || g.c != c)
        return;
    FFPS_GENERATION& gen = g.r->generation;
    const uint32_t* desc = g.r->stageDescriptors[stage];
    const uint32_t control = desc[0], w = desc[1], v = desc[2];
    uint32_t m = 0;
    if ((*argumentWord & FFPS_ARGUMENT_READS_TEXTURE) != 0)
        m = PrepareStageTexelPaired(c, stage);
    if (PairedFailed(g))
        return;
    if (stage >= 1 && (control & FFPS_CONTROL_TEXTURE) != 0 &&
        (control & (FFPS_CONTROL_PREMODULATE_COLOR | FFPS_CONTROL_PREMODULATE_ALPHA)) != 0)
        EmitPremodulateGeneral(g.hal, stage, 1);
    if (PairedFailed(g))
        return;
    // The result state and its pair: the pair the hand-over or an earlier stage gave it, or a fresh one.
    uint32_t* state = (control & FFPS_CONTROL_RESULT_TEMP) != 0 ? &gen.tempState : &gen.currentState;
    gen.resultState = state;
    PAIR d;
    // A value written in place keeps its alpha where the alpha operation writes nothing.
    const bool keepsAlpha =
        state == &gen.currentState &&
        (*state & (FFPS_STATE_WRITTEN | kStatePair | kPairedStateAllocated)) == (FFPS_STATE_WRITTEN | kStatePair);
    if ((*state & FFPS_STATE_WRITTEN) != 0) {
        // A written value reaches this pass in pair form (the pass's hand-over puts it there).
        if ((*state & kStatePair) == 0 || !PairOf(gen, (*state >> FFPS_STATE_TEMP_SHIFT) & 0xF, &d)) {
            FailFfPsGeneration(g.r);
            return;
        }
    } else {
        if (!AllocPair(g, &d))
            return;
        *state = d.yz << FFPS_STATE_TEMP_SHIFT | (*state & FFPS_STATE_CARRIED) | kStatePair | kPairedStateAllocated;
        gen.liveTempMask |= 1u << d.yz | 1u << d.xw;
    }
    const bool split = (*argumentWord & 0xFF) == FFPS_ARGUMENT_SPLIT || g.kind == kPairedKindNoAlpha;
    const uint32_t channels = split ? FFPS_CHANNELS_COLOR : FFPS_CHANNELS_ALL;
    // Every argument is resolved, so that its constant is requested; only those the operation reads are
    // complemented (a complement costs a pair of temporaries and two records).
    auto code = [](uint32_t word, uint32_t shift, uint32_t bit) {
        const uint32_t c = (word >> shift) & FFPS_OP_ARG_MASK;
        return (ArgumentsRead(word & FFPS_OP_TOP) & bit) != 0 ? c : c & ~D3DTA_COMPLEMENT_BIT;
    };
    const PARG a1 = PairedResolve(g, code(w, FFPS_OP_ARG1_SHIFT, 1), 0);
    const PARG a2 = PairedResolve(g, code(w, FFPS_OP_ARG2_SHIFT, 2), 0);
    const PARG a0 = PairedResolve(g, code(w, FFPS_OP_ARG0_SHIFT, 4), 0);
    if (PairedFailed(g))
        return;
    const uint32_t colourOp = w & FFPS_OP_TOP;
    PairedEncodeSequence(g, colourOp, a1, a2, a0, d, channels, 0);
    if (PairedFailed(g))
        return;
    if (channels == FFPS_CHANNELS_ALL || colourOp == D3DTOP_DOTPRODUCT3_VALUE) {
        PairedSettleMasks(gen, *state);
        *gen.programComplete = 1;
    } else {
        gen.tempInUseMask = gen.liveTempMask | m;
        *gen.programComplete = 0;
        const PARG b1 = PairedResolve(g, code(v, FFPS_OP_ARG1_SHIFT, 1), 1);
        const PARG b2 = PairedResolve(g, code(v, FFPS_OP_ARG2_SHIFT, 2), 1);
        const PARG b0 = PairedResolve(g, code(v, FFPS_OP_ARG0_SHIFT, 4), 1);
        if (PairedFailed(g))
            return;
        switch (const uint32_t alphaOp = v & FFPS_OP_TOP) {
            case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
            case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE:
            case D3DTOP_DOTPRODUCT3_VALUE:
                break;
            case 0:
            case D3DTOP_DISABLE_VALUE:
                // CURRENT's alpha passes on; the pair holds it already only when CURRENT is written in place.
                if (!keepsAlpha)
                    PairedEncodeSequence(g, D3DTOP_SELECTARG1_VALUE, PairedResolve(g, D3DTA_CURRENT_VALUE, 1), b2, b0,
                                         d, FFPS_CHANNELS_ALPHA, 1);
                break;
            default:
                PairedEncodeSequence(g, alphaOp, b1, b2, b0, d, FFPS_CHANNELS_ALPHA, 1);
                break;
        }
        if (PairedFailed(g))
            return;
        PairedSettleMasks(gen, *state);
    }
    *state = d.yz << FFPS_STATE_TEMP_SHIFT | kStatePairWritten;
}

void EmitPremodulatePaired(HAL_CONTEXT* hal, uint32_t stage) {
    PGEN g;
    if (!PairedSetup(hal, stage, &g))
        return;
    FFPS_GENERATION& gen = g.r->generation;
    PAIR d;
    if (gen.resultState == nullptr || (*gen.resultState & kStatePair) == 0 ||
        !PairOf(gen, (*gen.resultState >> FFPS_STATE_TEMP_SHIFT) & 0xF, &d)) {
        FailFfPsGeneration(g.r);
        return;
    }
    // The previous result's pair becomes the stage's texture times CURRENT, colour and alpha apart.
    const uint32_t control = g.r->stageDescriptors[stage][0];
    const FFPS_OPERAND current = ReadStatePaired(g, gen.currentState, true);
    const FFPS_OPERAND texture = gen.operands[stage];
    if (PairedFailed(g))
        return;
    uint32_t& state = *gen.resultState;
    // A value still at its source reaches the pair's other part by a move.
    const bool atSource =
        (state & (FFPS_STATE_WRITTEN | kPairedStateAllocated)) == (FFPS_STATE_WRITTEN | kPairedStateAllocated);
    const FFPS_OPERAND previous = ReadStatePaired(g, state, gen.resultState == &gen.currentState);
    if ((control & FFPS_CONTROL_PREMODULATE_COLOR) != 0)
        EmitFfPsAlu2(hal, NPSOP_MUL, d.yz, d.xw, kReserved, FFPS_CHANNELS_COLOR, 0, 1, 0, &texture, &current);
    else if (atSource)
        EmitFfPsAlu1(hal, NPSOP_MOV, d.yz, d.xw, kReserved, FFPS_CHANNELS_COLOR, 0, 0, 0, &previous);
    if ((control & FFPS_CONTROL_PREMODULATE_ALPHA) != 0) {
        const FFPS_OPERAND alpha = g.kind == kPairedKindNoAlpha ? Register(FFPS_REG_ONE) : texture;
        EmitFfPsAlu2(hal, NPSOP_MUL, d.yz, d.xw, kReserved, FFPS_CHANNELS_ALPHA, 0, 1, 0, &alpha, &current);
    } else if (atSource) {
        EmitFfPsAlu1(hal, NPSOP_MOV, d.yz, d.xw, kReserved, FFPS_CHANNELS_ALPHA, 0, 0, 0, &previous);
    }
    if (PairedFailed(g))
        return;
    // A value that was still at its source now lives in the pair: the source is given back.
    if (atSource)
        gen.liveTempMask &= ~(1u << ((state >> kPairedStateSecondShift) & 0xF));
    gen.liveTempMask |= 1u << d.yz | 1u << d.xw;
    state = d.yz << FFPS_STATE_TEMP_SHIFT | kStatePairWritten;
}
