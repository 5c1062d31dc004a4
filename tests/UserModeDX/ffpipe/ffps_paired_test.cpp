// The channel-pair stage encoder: its records run on the native pixel executor and are compared with the
// Direct3D 9 texture-stage cascade computed in the test (ffps_cascade.h) on random pixels; the descriptors its
// resolver answers, the pairs it allocates and gives back, and its failures.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/native_ps_interp.h"
#include "tests/UserModeDX/ffpipe/ffps_numeric.h"

namespace orx_test::ffps_paired_test {
namespace {

constexpr uint32_t TEX = D3DTA_TEXTURE_VALUE, DIF = D3DTA_DIFFUSE_VALUE, CUR = D3DTA_CURRENT_VALUE,
                   TFC = D3DTA_TFACTOR_VALUE, SPC = D3DTA_SPECULAR_VALUE, TMP = D3DTA_TEMP_VALUE,
                   CON = D3DTA_CONSTANT_VALUE, CMP = D3DTA_COMPLEMENT_BIT, REP = D3DTA_ALPHAREPLICATE_BIT;
constexpr uint32_t kConstTFactor = 4, kConstStage = 6;
constexpr double kTolerance = 1e-4;

NumericStage MakeStage(uint32_t kind, uint32_t cop, uint32_t c1, uint32_t c2, uint32_t c0, uint32_t aop, uint32_t b1,
                       uint32_t b2, uint32_t b0, bool temp = false) {
    NumericStage s;
    s.kind = kind;
    s.ops = {cop, c1, c2, c0, aop, b1, b2, b0, temp};
    return s;
}

// A Direct3D colour (R, G, B, A) in the executor's native channel order (blue, green, red, alpha) and back.
void ToNative(const cascade::Colour& c, float* out) {
    out[0] = static_cast<float>(c[2]);
    out[1] = static_cast<float>(c[1]);
    out[2] = static_cast<float>(c[0]);
    out[3] = static_cast<float>(c[3]);
}

double Uniform(std::mt19937& rng) {
    return UniformUnit(rng);
}

cascade::Colour RandomColour(std::mt19937& rng) {
    return {Uniform(rng), Uniform(rng), Uniform(rng), Uniform(rng)};
}

class PairedStageTest : public FfPsNumericTest {
public:
    // Stages [0, paired) through the single-record encoder after the general pass's hand-over, the others
    // through the pair encoder after the pair pass's hand-over, as the general driver runs its two passes; then
    // CURRENT's pair is moved to temporary 0. False when a step failed the generation.
    bool Encode(const std::vector<NumericStage>& stages, uint32_t paired) {
        Describe(stages);
        FfDoubles().slotOfIndex.clear();
        FfDoubles().nextSlot = 20;
        Bind(kFetchArray);
        FFPS_GENERATION& g = G();
        g.limitHit = 0;
        g.currentState = 0;
        g.tempState = 0;
        g.tempInUseMask = 0;
        g.liveTempMask = 0;
        for (uint32_t n = 0; n < FFPS_STAGES; ++n)
            g.operands[n] = FFPS_OPERAND{FFPS_OPD_TEXTURE_RESULT + (n << FFPS_OPD_INDEX_SHIFT), nullptr};
        g.argumentFetch = FetchStageArgument;
        uint32_t argument = 0;
        for (uint32_t i = 0; i < stages.size(); ++i) {
            if (i == 0 && paired > 0)
                BeginGeneralPass(&w->hal);
            if (i == paired)
                BeginPairedPass(&w->hal);
            const uint32_t form = SelectStageFormBump(c, i, &argument);
            if (form == FFPS_FORM_SPLIT)
                argument = (argument & ~0xFFu) | FFPS_ARGUMENT_SPLIT;
            else if (form != FFPS_FORM_SAME)
                return false;
            if (i < paired)
                EmitStageCombinerSingle(c, i, &argument);
            else
                EmitStageCombinerPaired(c, i, &argument);
            if (g.limitHit != 0)
                return false;
        }
        if ((g.currentState & FFPS_STATE_WHERE) != FFPS_STATE_IN_PAIR)
            return false;
        const uint32_t yz = g.currentState >> FFPS_STATE_TEMP_SHIFT & 0xF;
        const FFPS_OPERAND* second = g.operands[FFPS_OPERAND_REGISTER + yz].second;
        if (second == nullptr)
            return false;
        const FFPS_BANKS banks = FfPsBanks(c);
        AppendFfPsRecord(R(), FfPsPairOutputFirst(banks, banks.b2, yz));
        AppendFfPsRecord(R(), FfPsPairOutputSecond(banks, banks.b2, DecodeFfPsOperand(second->word).select & 0xF));
        return g.limitHit == 0;
    }

    // Runs the encoded program on `pixels` random pixels against the cascade.
    ::testing::AssertionResult Agrees(const std::vector<NumericStage>& stages, uint32_t seed, uint32_t pixels) {
        uint32_t channels = 4;
        for (const NumericStage& s : stages)
            if (s.ops.alphaOp >= D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE &&
                s.ops.alphaOp <= D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE && s.ops.colourOp != D3DTOP_DOTPRODUCT3_VALUE)
                channels = 3; // Direct3D defines no alpha for the colour-only operations
        // The program's words, as the executor reads them, once for all pixels.
        std::vector<uint32_t> words(plat::adapter::nps::kWordsPerInstruction * Count());
        if (!words.empty())
            std::memcpy(words.data(), w->list, words.size() * sizeof(uint32_t));
        std::mt19937 rng(seed);
        for (uint32_t n = 0; n < pixels; ++n) {
            const cascade::Pixel p{RandomColour(rng), RandomColour(rng), RandomColour(rng)};
            NativePsState state;
            const float undefined = std::numeric_limits<float>::quiet_NaN();
            for (auto& t : state.temp)
                for (float& x : t)
                    x = undefined;
            ToNative(p.diffuse, state.input[0]);
            ToNative(p.specular, state.input[1]);
            std::vector<cascade::Stage> reference;
            for (uint32_t i = 0; i < stages.size(); ++i) {
                cascade::Stage s = stages[i].ops;
                const cascade::Colour raw = RandomColour(rng);
                ToNative(raw, state.texture[i]);
                s.texture = raw;
                if (stages[i].kind == kKindXrgb)
                    s.texture[3] = 1.0; // no alpha in the format: Direct3D reads one
                s.constant = RandomColour(rng);
                reference.push_back(s);
            }
            auto put = [&](uint32_t index, const cascade::Colour& v) {
                const auto it = FfDoubles().slotOfIndex.find(index);
                if (it != FfDoubles().slotOfIndex.end() && it->second < plat::adapter::nps::kConstants)
                    ToNative(v, state.constant[it->second]);
            };
            put(kConstTFactor, p.tfactor);
            for (uint32_t i = 0; i < stages.size(); ++i)
                put(kConstStage + i, reference[i].constant);
            const cascade::Colour expected = cascade::RunCascade(reference, p);
            size_t failedAt = 0;
            const bool ran = plat::adapter::nps::Run(words.data(), Count(), &state, &failedAt);
            const float* t = state.temp[0];
            const double got[4] = {t[2], t[1], t[0], t[3]};
            bool same = ran;
            for (uint32_t ch = 0; ch < channels && same; ++ch)
                same = !std::isnan(got[ch]) && std::fabs(std::clamp(got[ch], 0.0, 1.0) - expected[ch]) <= kTolerance;
            if (!same)
                return ::testing::AssertionFailure()
                       << "pixel " << n << (ran ? "" : ", the executor stopped at " + std::to_string(failedAt)) << "\n"
                       << cascade::DescribeStages(reference) << "expected " << expected[0] << " " << expected[1] << " "
                       << expected[2] << " " << expected[3] << "\ngot      " << got[0] << " " << got[1] << " " << got[2]
                       << " " << got[3] << "\n"
                       << Listing();
        }
        return ::testing::AssertionSuccess();
    }
};

// The colour operations of the table, and the alpha operations a split stage takes (not the colour-only ones,
// nor DOTPRODUCT3, whose colour form gives the alpha).
constexpr uint32_t kColourOps[] = {
    D3DTOP_SELECTARG1_VALUE,
    D3DTOP_SELECTARG2_VALUE,
    D3DTOP_MODULATE_VALUE,
    D3DTOP_MODULATE2X_VALUE,
    D3DTOP_MODULATE4X_VALUE,
    D3DTOP_ADD_VALUE,
    D3DTOP_ADDSIGNED_VALUE,
    D3DTOP_ADDSIGNED2X_VALUE,
    D3DTOP_SUBTRACT_VALUE,
    D3DTOP_ADDSMOOTH_VALUE,
    D3DTOP_BLENDDIFFUSEALPHA_VALUE,
    D3DTOP_BLENDTEXTUREALPHA_VALUE,
    D3DTOP_BLENDFACTORALPHA_VALUE,
    D3DTOP_BLENDTEXTUREALPHAPM_VALUE,
    D3DTOP_BLENDCURRENTALPHA_VALUE,
    D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE,
    D3DTOP_MODULATECOLOR_ADDALPHA_VALUE,
    D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE,
    D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE,
    D3DTOP_DOTPRODUCT3_VALUE,
    D3DTOP_MULTIPLYADD_VALUE,
    D3DTOP_LERP_VALUE,
};
constexpr uint32_t kAlphaOps[] = {
    D3DTOP_DISABLE_VALUE,
    D3DTOP_SELECTARG1_VALUE,
    D3DTOP_SELECTARG2_VALUE,
    D3DTOP_MODULATE_VALUE,
    D3DTOP_MODULATE2X_VALUE,
    D3DTOP_MODULATE4X_VALUE,
    D3DTOP_ADD_VALUE,
    D3DTOP_ADDSIGNED_VALUE,
    D3DTOP_ADDSIGNED2X_VALUE,
    D3DTOP_SUBTRACT_VALUE,
    D3DTOP_ADDSMOOTH_VALUE,
    D3DTOP_BLENDDIFFUSEALPHA_VALUE,
    D3DTOP_BLENDTEXTUREALPHA_VALUE,
    D3DTOP_BLENDFACTORALPHA_VALUE,
    D3DTOP_BLENDTEXTUREALPHAPM_VALUE,
    D3DTOP_BLENDCURRENTALPHA_VALUE,
    D3DTOP_MULTIPLYADD_VALUE,
    D3DTOP_LERP_VALUE,
};
constexpr uint32_t kSources[] = {TEX, CUR, DIF, TFC, TMP, SPC, CON};
constexpr uint32_t kSourceCount = sizeof kSources / sizeof kSources[0];
constexpr uint32_t kModifiers[] = {0, CMP, REP, CMP | REP};

// Where CURRENT and TEMP come from when the stage under test runs.
enum class Before {
    Nothing,     // the pair pass starts the program: CURRENT is the diffuse colour, TEMP zero
    Temporaries, // two single-record stages wrote them: the pair pass's hand-over keeps them as sources
    Pairs,       // two pair stages wrote them into pairs
};

std::vector<NumericStage> Prefix(Before before, uint32_t* paired) {
    const NumericStage first = MakeStage(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF, 0, D3DTOP_ADD_VALUE, TEX, SPC, 0);
    const NumericStage temp =
        MakeStage(kKindArgb, D3DTOP_SUBTRACT_VALUE, TEX, SPC, 0, D3DTOP_MODULATE_VALUE, TEX, DIF, 0, true);
    const NumericStage pairCurrent =
        MakeStage(kKindArgb, D3DTOP_MODULATE2X_VALUE, CUR, TEX, 0, D3DTOP_ADD_VALUE, CUR | CMP, TMP, 0);
    const NumericStage pairTemp =
        MakeStage(kKindArgb, D3DTOP_ADDSIGNED_VALUE, TMP, DIF, 0, D3DTOP_LERP_VALUE, TEX, TMP, CUR, true);
    switch (before) {
        case Before::Nothing:
            *paired = 0;
            return {};
        case Before::Temporaries:
            *paired = 2;
            return {first, temp};
        default:
            *paired = 2;
            return {first, temp, pairCurrent, pairTemp};
    }
}

// Every operation, with TEXTURE, CURRENT, DIFFUSE, TFACTOR, TEMP, SPECULAR and CONSTANT arguments and the
// complement and alpha-replicate modifiers, on a texture with and without alpha, as one encoding of all four
// lanes and as colour and alpha apart, after each kind of hand-over.
TEST_F(PairedStageTest, EveryOperationMatchesDirect3D) {
    uint32_t seed = 116000;
    for (Before before : {Before::Nothing, Before::Temporaries, Before::Pairs}) {
        for (uint32_t kind : {kKindArgb, kKindXrgb}) {
            for (uint32_t op : kColourOps) {
                for (bool split : {false, true}) {
                    for (uint32_t m = 0; m < 4; ++m) {
                        for (uint32_t k = 0; k < kSourceCount; ++k) {
                            ++seed;
                            uint32_t args[3] = {kSources[k], kSources[(k + 2) % kSourceCount],
                                                kSources[(k + 4) % kSourceCount]};
                            args[k % 3] |= kModifiers[m];
                            uint32_t alphaArgs[3] = {kSources[(k + 1) % kSourceCount], kSources[(k + 3) % kSourceCount],
                                                     kSources[(k + 5) % kSourceCount]};
                            alphaArgs[(k + 1) % 3] |= kModifiers[m];
                            const uint32_t alphaOp =
                                split ? kAlphaOps[(seed * 7) % (sizeof kAlphaOps / sizeof kAlphaOps[0])] : op;
                            if (!split)
                                std::copy(args, args + 3, alphaArgs);
                            uint32_t paired = 0;
                            std::vector<NumericStage> stages = Prefix(before, &paired);
                            stages.push_back(MakeStage(kind, op, args[0], args[1], args[2], alphaOp, alphaArgs[0],
                                                       alphaArgs[1], alphaArgs[2]));
                            SCOPED_TRACE(::testing::Message()
                                         << "before " << static_cast<int>(before) << ", kind " << kind << ", operation "
                                         << op << ", alpha " << alphaOp << ", arguments 0x" << std::hex << args[0]
                                         << " 0x" << args[1] << " 0x" << args[2]);
                            TearDown();
                            SetUp();
                            ASSERT_TRUE(Encode(stages, paired)) << Listing();
                            ASSERT_TRUE(Agrees(stages, seed, 24));
                            EXPECT_EQ(G().tempInUseMask, G().liveTempMask) << "a stage kept a scratch temporary";
                        }
                    }
                }
            }
        }
    }
}

// A chain of pair stages passing CURRENT and TEMP on through complemented blends and the dot product.
TEST_F(PairedStageTest, ChainsOfPairStagesMatchDirect3D) {
    const std::vector<NumericStage> stages = {
        MakeStage(kKindArgb, D3DTOP_BLENDTEXTUREALPHA_VALUE, TEX | CMP, DIF, 0, D3DTOP_LERP_VALUE, TEX, DIF | CMP, SPC),
        MakeStage(kKindXrgb, D3DTOP_BLENDDIFFUSEALPHA_VALUE, CUR, TEX | CMP, 0, D3DTOP_BLENDCURRENTALPHA_VALUE,
                  TEX | CMP, CUR, 0, true),
        MakeStage(kKindArgb, D3DTOP_DOTPRODUCT3_VALUE, TMP | CMP, CUR, 0, D3DTOP_SELECTARG1_VALUE, TEX, 0, 0),
        MakeStage(kKindArgb, D3DTOP_LERP_VALUE, TMP | REP, CUR | CMP, TEX, D3DTOP_ADDSMOOTH_VALUE, TMP | CMP, CUR, 0),
        MakeStage(kKindArgb, D3DTOP_ADDSIGNED2X_VALUE, CUR | REP | CMP, TMP, 0, D3DTOP_BLENDTEXTUREALPHAPM_VALUE, CUR,
                  TMP | REP, 0),
    };
    for (uint32_t paired : {0u, 1u, 3u}) {
        SCOPED_TRACE(paired);
        TearDown();
        SetUp();
        ASSERT_TRUE(Encode(stages, paired)) << Listing();
        EXPECT_TRUE(Agrees(stages, 116900 + paired, 400));
    }
}

// The records of the cases that show the pair form: a stage into an unwritten CURRENT gets a fresh pair whose
// entries name each other; all four lanes are two records, colour and alpha apart three (masks 0xF and 0x3,
// then 0xC); DOTPRODUCT3 takes eight records and no alpha part; the scratch pairs are given back.
TEST_F(PairedStageTest, RecordsAndPairsOfTheEdgeCases) {
    struct Case {
        const char* what;
        NumericStage stage;
        std::vector<uint32_t> masks; // write mask of each record
        uint8_t complete;
    };
    const Case cases[] = {
        {"MODULATE of TEXTURE and CURRENT, all lanes",
         MakeStage(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, CUR, 0, D3DTOP_MODULATE_VALUE, TEX, CUR, 0),
         {0xF, 0xF},
         1},
        {"MODULATE colour, SELECTARG2 alpha",
         MakeStage(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, CUR, 0, D3DTOP_SELECTARG2_VALUE, TEX, DIF, 0),
         {0xF, 0x3, 0xC},
         0},
        {"a stage without texture alpha is split with equal operations",
         MakeStage(kKindXrgb, D3DTOP_ADD_VALUE, TEX, DIF, 0, D3DTOP_ADD_VALUE, TEX, DIF, 0),
         {0xF, 0x3, 0xC},
         0},
        {"DOTPRODUCT3 with another alpha operation",
         MakeStage(kKindArgb, D3DTOP_DOTPRODUCT3_VALUE, TEX, DIF, 0, D3DTOP_SELECTARG1_VALUE, DIF, 0, 0),
         {0xF, 0xF, 0xF, 0xF, 0xF, 0x3, 0xF, 0xF},
         1},
        {"ADDSIGNED2X is one multiply-add",
         MakeStage(kKindArgb, D3DTOP_ADDSIGNED2X_VALUE, TEX, DIF, 0, D3DTOP_ADDSIGNED2X_VALUE, TEX, DIF, 0),
         {0xF, 0xF},
         1},
        {"ADDSMOOTH is one multiply-add",
         MakeStage(kKindArgb, D3DTOP_ADDSMOOTH_VALUE, TEX, DIF, 0, D3DTOP_ADDSMOOTH_VALUE, TEX, DIF, 0),
         {0xF, 0xF},
         1},
        {"BLENDFACTORALPHA keeps its two steps",
         MakeStage(kKindArgb, D3DTOP_BLENDFACTORALPHA_VALUE, TEX, DIF, 0, D3DTOP_BLENDFACTORALPHA_VALUE, TEX, DIF, 0),
         {0xF, 0xF, 0xF, 0xF},
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(Encode({k.stage}, 0)) << Listing();
        const uint32_t count = Count() - 2; // the pair output's two moves
        ASSERT_EQ(count, k.masks.size()) << Listing();
        for (uint32_t n = 0; n < count; ++n)
            EXPECT_EQ(At(n).Word0 >> 9 & 0xF, k.masks[n]) << n << "\n" << Listing();
        EXPECT_EQ(w->complete, k.complete);
        // CURRENT in pair form, its halves' entries naming each other.
        const uint32_t yz = G().currentState >> 12 & 0xF;
        EXPECT_EQ(G().currentState, yz << 12 | 0x11u);
        const FFPS_OPERAND& half = G().operands[FFPS_OPERAND_REGISTER + yz];
        ASSERT_NE(half.second, nullptr);
        const uint32_t xw = static_cast<uint32_t>(half.second - G().operands) - FFPS_OPERAND_REGISTER;
        EXPECT_EQ(half.word, 0x60A04010u + yz * 0x100);
        EXPECT_EQ(half.second->word, 0x70A04010u + xw * 0x100);
        EXPECT_EQ(G().liveTempMask, 1u << yz | 1u << xw);
        EXPECT_EQ(G().tempInUseMask, G().liveTempMask);
        EXPECT_TRUE(Agrees({k.stage}, 116800, 64));
    }
}

// The resolver's descriptors: the register, class and second descriptor each source reads.
TEST_F(PairedStageTest, TheResolverAnswersDescriptors) {
    Describe({MakeStage(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF, 0, D3DTOP_ADD_VALUE, TEX, DIF, 0),
              MakeStage(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF, 0, D3DTOP_ADD_VALUE, TEX, DIF, 0),
              MakeStage(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF, 0, D3DTOP_ADD_VALUE, TEX, DIF, 0),
              MakeStage(kKindXrgb, D3DTOP_ADD_VALUE, TEX, DIF, 0, D3DTOP_ADD_VALUE, TEX, DIF, 0)});
    FfDoubles().slotOfIndex.clear();
    FfDoubles().nextSlot = 20;
    for (uint32_t n = 0; n < FFPS_STAGES; ++n)
        G().operands[n] = FFPS_OPERAND{FFPS_OPD_TEXTURE_RESULT + (n << FFPS_OPD_INDEX_SHIFT), nullptr};
    // CURRENT written in the pair 6, 7; TEMP handed over from its accumulator into the pair 8, 9.
    G().operands[FFPS_OPERAND_REGISTER + 7] = FFPS_OPERAND{0x70A04710, nullptr};
    G().operands[FFPS_OPERAND_REGISTER + 6] = FFPS_OPERAND{0x60A04610, &G().operands[FFPS_OPERAND_REGISTER + 7]};
    G().currentState = 6u << 12 | 0x11;
    G().tempState = 1u << 16 | 8u << 12 | 0x251;
    auto resolve = [&](uint32_t stage, uint32_t code, uint32_t alpha = 0) {
        FFPS_OPERAND out{0xFFFFFFFF, nullptr};
        ResolveStageArgumentPaired(&w->hal, stage, code, alpha, &out);
        return out;
    };
    const FFPS_OPERAND current = resolve(0, CUR);
    EXPECT_EQ(current.word, 0x60A04610u);
    EXPECT_EQ(current.second, &G().operands[FFPS_OPERAND_REGISTER + 7]);
    // The alpha of a pair: the XW half's alpha channel in every lane, without a second descriptor.
    const FFPS_OPERAND alpha = resolve(0, CUR | REP);
    EXPECT_EQ(alpha.second, nullptr);
    EXPECT_EQ(DecodeFfPsOperand(alpha.word).select, 0x17u);
    const FFPS_OPERAND temp = resolve(0, TMP);
    EXPECT_EQ(temp.second, nullptr);
    EXPECT_EQ(DecodeFfPsOperand(temp.word).select, 0x11u) << "the TEMP accumulator";
    EXPECT_EQ(temp.word >> FFPS_OPD_CLASS_SHIFT & 3, FFPS_CLASS_2);
    EXPECT_EQ(resolve(1, DIF).word & 0xFF, FFPS_REG_DIFFUSE);
    EXPECT_EQ(resolve(1, SPC).word & 0xFF, FFPS_REG_SPECULAR);
    EXPECT_EQ(resolve(2, TEX).word, FFPS_OPD_TEXTURE_RESULT + 0x200);
    EXPECT_EQ(resolve(3, TEX, 1).word & 0xFF, FFPS_REG_ONE) << "a texture without alpha reads one for it";
    // TFACTOR is constant index 4 on every stage, CONSTANT index 6 + stage.
    EXPECT_EQ(DecodeFfPsOperand(resolve(3, CON).word).select, FFPS_REG_CONSTANT + 20);
    EXPECT_EQ(DecodeFfPsOperand(resolve(1, TFC).word).select, FFPS_REG_CONSTANT + 21);
    EXPECT_EQ(DecodeFfPsOperand(resolve(2, TFC).word).select, FFPS_REG_CONSTANT + 21);
    EXPECT_EQ(FfDoubles().slotOfIndex.at(9), 20u);
    EXPECT_EQ(FfDoubles().slotOfIndex.at(4), 21u);
    EXPECT_EQ(Count(), 0u);
    // A complement is written as one minus the value into a fresh pair (two records) and read from it.
    const FFPS_OPERAND complemented = resolve(0, DIF | CMP);
    EXPECT_EQ(Count(), 2u);
    ASSERT_NE(complemented.second, nullptr);
    EXPECT_EQ(complemented.word & 0xF0FFC0FF, 0x60A04010u);
    EXPECT_EQ(G().limitHit, 0u);
}

// Without free temporaries the stage fails the generation and writes nothing past the list; a written value
// that is not in pair form (no hand-over ran) is refused.
TEST_F(PairedStageTest, FailuresEndTheGeneration) {
    const NumericStage stage =
        MakeStage(kKindArgb, D3DTOP_DOTPRODUCT3_VALUE, TEX | CMP, DIF | CMP, 0, D3DTOP_ADD_VALUE, TEX, DIF, 0);
    for (uint32_t temporaries : {5u, 6u, 7u, 8u, 9u, 10u}) {
        SCOPED_TRACE(temporaries);
        TearDown();
        SetUp();
        w->limits[HW_LIMIT_PS_TEMPORARIES] = temporaries;
        EXPECT_FALSE(Encode({stage}, 0));
        EXPECT_EQ(G().limitHit, 1u);
        EXPECT_TRUE(GuardsIntact());
    }
    TearDown();
    SetUp();
    Describe({stage});
    Bind(kFetchArray);
    G().currentState = 6u << 12 | 0x01; // in a temporary, not handed over
    uint32_t argument = 0;
    EmitStageCombinerPaired(c, 0, &argument);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_EQ(Count(), 0u);
}

// A stage after a PREMODULATE stage first multiplies the previous result by its texture (colour, alpha or
// both, by which operation premodulates), in the previous result's pair; the premodulating stage may be the
// last of the single-record pass, whose CURRENT then still lives in its temporary.
TEST_F(PairedStageTest, PremodulationMatchesDirect3D) {
    struct Case {
        const char* what;
        std::vector<NumericStage> stages;
        uint32_t paired;
    };
    const Case cases[] = {
        {"colour, both stages in pairs",
         {MakeStage(kKindArgb, D3DTOP_PREMODULATE_VALUE, DIF, TEX, 0, D3DTOP_MODULATE_VALUE, TEX, DIF, 0),
          MakeStage(kKindArgb, D3DTOP_ADD_VALUE, CUR, SPC, 0, D3DTOP_SELECTARG1_VALUE, CUR, 0, 0)},
         0},
        {"colour and alpha, into a stage without texture alpha",
         {MakeStage(kKindArgb, D3DTOP_PREMODULATE_VALUE, TEX, DIF, 0, D3DTOP_PREMODULATE_VALUE, DIF, 0, 0),
          MakeStage(kKindXrgb, D3DTOP_MODULATE_VALUE, CUR, TEX, 0, D3DTOP_SELECTARG1_VALUE, CUR, 0, 0)},
         0},
        {"alpha only, the premodulating stage in the single-record pass",
         {MakeStage(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF, 0, D3DTOP_PREMODULATE_VALUE, DIF, 0, 0),
          MakeStage(kKindArgb, D3DTOP_SUBTRACT_VALUE, CUR, SPC | CMP, 0, D3DTOP_ADD_VALUE, CUR, TEX, 0)},
         1},
    };
    uint32_t seed = 116700;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(Encode(k.stages, k.paired)) << Listing();
        EXPECT_TRUE(Agrees(k.stages, ++seed, 400));
        EXPECT_EQ(G().tempInUseMask, G().liveTempMask);
    }
}

} // namespace
} // namespace orx_test::ffps_paired_test
