// The stage encoders computed: every operation on every stage kind the by-table driver encodes, with the
// argument modifiers, against the stage-cascade reference on random pixels.
#include <cmath>
#include <cstring>

#include "tests/UserModeDX/ffpipe/ffps_numeric.h"

namespace orx_test::ffps_stages_numeric_test {
namespace {

using StageNumericTest = FfPsNumericTest;

constexpr uint32_t kPixels = 1000;
// Random pixels per case of the operation tables, which run every operation on every kind in both forms with each
// modifier (about a thousand cases a table): a wrong encoding shows on most pixels of its cases, and every case
// draws its own pixels, as many as the other numeric tests of the generator take per case.
constexpr uint32_t kSweepPixels = 200;
constexpr uint32_t kSources[] = {D3DTA_DIFFUSE_VALUE,  D3DTA_CURRENT_VALUE, D3DTA_TEXTURE_VALUE, D3DTA_TFACTOR_VALUE,
                                 D3DTA_SPECULAR_VALUE, D3DTA_TEMP_VALUE,    D3DTA_CONSTANT_VALUE};
// Alpha operations a split stage takes (the colour-only operations and the bump operations leave lane 3 to the
// colour operation or the next stage).
constexpr uint32_t kAlphaOps[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 25, 26};

uint32_t Pick(std::mt19937& rng, uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
}

// Random arguments for an operation; the texture, with the modifier, in one argument the operation reads.
void RandomArguments(std::mt19937& rng, uint32_t op, uint32_t modifier, uint32_t* a1, uint32_t* a2, uint32_t* a0) {
    uint32_t* args[3] = {a1, a2, a0};
    for (uint32_t* a : args)
        *a = kSources[Pick(rng, 7)] | (Pick(rng, 2) != 0 ? modifier : 0);
    const uint32_t reads =
        op == D3DTOP_SELECTARG2_VALUE ? 2 : (op == D3DTOP_MULTIPLYADD_VALUE || op == D3DTOP_LERP_VALUE ? 3 : 1);
    const uint32_t slot = op == D3DTOP_SELECTARG2_VALUE ? 1 : Pick(rng, reads);
    *args[slot] = D3DTA_TEXTURE_VALUE | modifier;
}

// Every operation on every kind, both forms, each argument modifier; with `general` stage 0 samples an sRGB
// texture, which sends the program to the general driver from its first stage.
void RunOperationTable(FfPsNumericTest& t, bool general, uint32_t seed) {
    const uint32_t kinds[] = {kKindNone, kKindArgb, kKindXrgb, kKindA8, kKindV8U8};
    const uint32_t modifiers[] = {0, D3DTA_COMPLEMENT_BIT, D3DTA_ALPHAREPLICATE_BIT,
                                  D3DTA_COMPLEMENT_BIT | D3DTA_ALPHAREPLICATE_BIT};
    for (uint32_t kind : kinds) {
        for (uint32_t op = D3DTOP_SELECTARG1_VALUE; op <= D3DTOP_LERP_VALUE; ++op) {
            if (op == D3DTOP_BUMPENVMAP_VALUE || op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE)
                continue;
            // A signed dot product is the general driver's.
            if (op == D3DTOP_DOTPRODUCT3_VALUE && kind == kKindV8U8 && !general)
                continue;
            for (uint32_t form : {FFPS_FORM_SAME, FFPS_FORM_SPLIT}) {
                for (uint32_t modifier : modifiers) {
                    ++seed;
                    std::mt19937 rng(seed);
                    // Stage 0 makes CURRENT differ from the diffuse colour and TEMP from zero.
                    NumericStage first;
                    first.ops = {D3DTOP_MODULATE_VALUE, D3DTA_TEXTURE_VALUE, D3DTA_DIFFUSE_VALUE,  0,
                                 D3DTOP_ADD_VALUE,      D3DTA_TEXTURE_VALUE, D3DTA_SPECULAR_VALUE, 0};
                    first.srgb = general;
                    NumericStage temp;
                    temp.ops = {D3DTOP_SUBTRACT_VALUE, D3DTA_TEXTURE_VALUE, D3DTA_SPECULAR_VALUE, 0,
                                D3DTOP_MODULATE_VALUE, D3DTA_TEXTURE_VALUE, D3DTA_DIFFUSE_VALUE,  0};
                    temp.ops.resultTemp = true;
                    NumericStage row;
                    row.kind = kind;
                    cascade::Stage& o = row.ops;
                    o.colourOp = op;
                    RandomArguments(rng, op, modifier, &o.colourArg1, &o.colourArg2, &o.colourArg0);
                    if (form == FFPS_FORM_SAME) {
                        o.alphaOp = o.colourOp;
                        o.alphaArg1 = o.colourArg1;
                        o.alphaArg2 = o.colourArg2;
                        o.alphaArg0 = o.colourArg0;
                    } else {
                        do
                            o.alphaOp = kAlphaOps[Pick(rng, sizeof kAlphaOps / sizeof kAlphaOps[0])];
                        while (o.alphaOp == op);
                        RandomArguments(rng, o.alphaOp, modifier, &o.alphaArg1, &o.alphaArg2, &o.alphaArg0);
                    }
                    const std::vector<NumericStage> stages = {first, temp, row};
                    SCOPED_TRACE("kind " + std::to_string(kind) + ", operation " + std::to_string(op) + ", form " +
                                 std::to_string(form) + ", modifier " + std::to_string(modifier));
                    t.TearDown();
                    t.SetUp();
                    t.Describe(stages);
                    ASSERT_EQ(t.Generate(), 0u) << t.Listing();
                    EXPECT_EQ(t.R()->generationMode, general ? 2u : 0u);
                    ASSERT_TRUE(t.Matches(stages, seed, kSweepPixels));
                    if (!general) {
                        EXPECT_EQ(t.G().tempInUseMask, 0u) << "a stage kept a temporary";
                    }
                }
            }
        }
    }
}

// A generator of 32-bit outputs that are all ones.
struct AllOnesGenerator {
    using result_type = uint32_t;
    static constexpr uint32_t min() { return 0; }
    static constexpr uint32_t max() { return 0xFFFFFFFFu; }
    uint32_t operator()() { return 0xFFFFFFFFu; }
};

// The random pixels' draw is the standard library's uniform distribution on [0, 1), value for value, including
// the draws whose sum rounds up to 2^64 (taken back below 1).
TEST(NumericPixelDraw, UniformUnitIsTheStandardDistribution) {
    for (uint32_t seed : {1u, 8600u, 116000u}) {
        std::mt19937 a(seed), b(seed);
        for (uint32_t n = 0; n < 4000; ++n) {
            const double want = std::uniform_real_distribution<double>(0.0, 1.0)(a);
            const double got = UniformUnit(b);
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                << "seed " << seed << " draw " << n << ": " << want << " " << got;
        }
    }
    // Outputs whose sum rounds up to 2^64: the draw stays below 1.
    AllOnesGenerator a, b;
    const double want = std::uniform_real_distribution<double>(0.0, 1.0)(a);
    const double got = UniformUnit(b);
    EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << want << " " << got;
    EXPECT_LT(got, 1.0);
}

TEST_F(StageNumericTest, EveryOperationOnEveryKindMatchesTheReference) {
    RunOperationTable(*this, false, 8600);
}

TEST_F(StageNumericTest, TheGeneralDriverMatchesTheReference) {
    RunOperationTable(*this, true, 18600);
}

NumericStage MakeStage(uint32_t kind, uint32_t cop, uint32_t c1, uint32_t c2, uint32_t c0, uint32_t aop, uint32_t b1,
                       uint32_t b2, uint32_t b0, bool temp = false) {
    NumericStage s;
    s.kind = kind;
    s.ops = {cop, c1, c2, c0, aop, b1, b2, b0, temp};
    return s;
}

constexpr uint32_t TEX = D3DTA_TEXTURE_VALUE, DIF = D3DTA_DIFFUSE_VALUE, CUR = D3DTA_CURRENT_VALUE,
                   TMP = D3DTA_TEMP_VALUE, TFC = D3DTA_TFACTOR_VALUE, SPC = D3DTA_SPECULAR_VALUE,
                   CON = D3DTA_CONSTANT_VALUE, CMP = D3DTA_COMPLEMENT_BIT, REP = D3DTA_ALPHAREPLICATE_BIT;

TEST_F(StageNumericTest, ChainsAndPremodulationMatchTheReference) {
    struct Case {
        const char* what;
        std::vector<NumericStage> stages;
    };
    const Case cases[] = {
        {"premodulate on colour",
         {MakeStage(kKindArgb, D3DTOP_PREMODULATE_VALUE, DIF, TEX, 0, D3DTOP_MODULATE_VALUE, TEX, DIF, 0),
          MakeStage(kKindArgb, D3DTOP_ADD_VALUE, CUR, SPC, 0, D3DTOP_SELECTARG1_VALUE, CUR, 0, 0)}},
        {"premodulate on both, the second stage without texture alpha",
         {MakeStage(kKindArgb, D3DTOP_PREMODULATE_VALUE, TEX, DIF, 0, D3DTOP_PREMODULATE_VALUE, DIF, 0, 0),
          MakeStage(kKindXrgb, D3DTOP_MODULATE_VALUE, CUR, TEX, 0, D3DTOP_SELECTARG1_VALUE, CUR, 0, 0)}},
        {"premodulate into an A8 stage",
         {MakeStage(kKindArgb, D3DTOP_PREMODULATE_VALUE, DIF, 0, 0, D3DTOP_PREMODULATE_VALUE, DIF, 0, 0),
          MakeStage(kKindA8, D3DTOP_ADD_VALUE, CUR, TEX, 0, D3DTOP_ADD_VALUE, CUR, TEX, 0)}},
        {"premodulate into a V8U8 stage",
         {MakeStage(kKindArgb, D3DTOP_PREMODULATE_VALUE, DIF, 0, 0, D3DTOP_PREMODULATE_VALUE, DIF, 0, 0),
          MakeStage(kKindV8U8, D3DTOP_ADDSIGNED_VALUE, CUR, TEX, 0, D3DTOP_SELECTARG1_VALUE, CUR, 0, 0)}},
        {"RESULTARG TEMP read by the next stage",
         {MakeStage(kKindArgb, D3DTOP_MODULATE2X_VALUE, TEX, DIF, 0, D3DTOP_SUBTRACT_VALUE, TEX, DIF, 0, true),
          MakeStage(kKindXrgb, D3DTOP_LERP_VALUE, TMP, TEX, DIF | REP, D3DTOP_ADD_VALUE, TMP, CUR, 0)}},
        {"eight stages chaining CURRENT and TEMP through complemented blends",
         {MakeStage(kKindArgb, D3DTOP_BLENDTEXTUREALPHA_VALUE, TEX | CMP, DIF, 0, D3DTOP_LERP_VALUE, TEX, DIF | CMP,
                    SPC),
          MakeStage(kKindXrgb, D3DTOP_BLENDDIFFUSEALPHA_VALUE, CUR, TEX | CMP, 0, D3DTOP_BLENDCURRENTALPHA_VALUE,
                    TEX | CMP, CUR, 0, true),
          MakeStage(kKindArgb, D3DTOP_BLENDFACTORALPHA_VALUE, TMP | CMP, TEX, 0, D3DTOP_BLENDFACTORALPHA_VALUE, TEX,
                    TMP | CMP, 0),
          MakeStage(kKindA8, D3DTOP_BLENDCURRENTALPHA_VALUE, CUR | CMP, TEX | REP, 0, D3DTOP_LERP_VALUE, CUR, TEX,
                    CON | CMP, true),
          MakeStage(kKindArgb, D3DTOP_LERP_VALUE, TMP, CUR | CMP, TEX, D3DTOP_BLENDDIFFUSEALPHA_VALUE, TMP | CMP, TEX,
                    0),
          MakeStage(kKindXrgb, D3DTOP_BLENDTEXTUREALPHA_VALUE, CUR | CMP, TMP, 0, D3DTOP_BLENDTEXTUREALPHA_VALUE, CUR,
                    TEX | CMP, 0, true),
          MakeStage(kKindNone, D3DTOP_LERP_VALUE, TEX | CMP | REP, TMP, CUR, D3DTOP_LERP_VALUE, TMP | CMP, CUR, TFC),
          MakeStage(kKindArgb, D3DTOP_BLENDCURRENTALPHA_VALUE, TEX, TMP | CMP, 0, D3DTOP_BLENDFACTORALPHA_VALUE,
                    CUR | CMP, TEX, 0)}},
    };
    uint32_t seed = 86100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        Describe(k.stages);
        ASSERT_EQ(Generate(), 0u) << Listing();
        EXPECT_TRUE(Matches(k.stages, ++seed, kPixels));
        EXPECT_EQ(G().tempInUseMask, 0u);
    }
}

TEST_F(StageNumericTest, BorderAddressingMatchesTheReference) {
    struct Case {
        const char* what;
        uint32_t kind, mask;
        bool projected = false, averaged = false;
    };
    const Case cases[] = {{"border in U", kKindArgb, 1},
                          {"border in U and V", kKindArgb, 3},
                          {"border in V of an A8 texture", kKindA8, 2},
                          {"border in U and V of a projected fetch", kKindArgb, 3, true},
                          {"the DirectDraw-object clamp's average", kKindArgb, 3, false, true}};
    uint32_t seed = 86400;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        NumericStage first =
            MakeStage(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF, 0, D3DTOP_SELECTARG1_VALUE, TEX, 0, 0);
        NumericStage bordered = MakeStage(k.kind, D3DTOP_ADD_VALUE, TEX, CUR, 0, D3DTOP_MODULATE_VALUE, TEX, CUR, 0);
        bordered.borderMask = k.mask;
        bordered.projected = k.projected;
        bordered.averagedBorder = k.averaged;
        const std::vector<NumericStage> stages = {first, bordered};
        Describe(stages);
        ASSERT_EQ(Generate(), 0u) << Listing();
        EXPECT_EQ(G().borderDone[1], 1u);
        EXPECT_TRUE(Matches(stages, ++seed, kPixels));
    }
}

// Bump-environment mapping in two phases: the perturbed coordinates, the dependent fetch, the luminance scale and
// a border on the perturbed stage, against the reference sampling the next stage's texture where Direct3D does.
TEST_F(StageNumericTest, BumpMappingMatchesTheReference) {
    struct Case {
        const char* what;
        uint32_t op, kind, format;
        uint32_t borderMask = 0;
        bool third = false;     // a stage after the perturbed one
        bool wideFirst = false; // a G16R16F stage before the bump stage: the general driver's form
        bool tempFirst = false; // ... and before it a stage into TEMP, which the perturbed stage reads
    };
    const Case cases[] = {
        {"BUMPENVMAP V8U8 into A8R8G8B8", D3DTOP_BUMPENVMAP_VALUE, kKindV8U8, SURFACE_FORMAT_V8U8},
        {"BUMPENVMAPLUMINANCE X8L8V8U8", D3DTOP_BUMPENVMAPLUMINANCE_VALUE, kKindBumpLuminance, SURFACE_FORMAT_X8L8V8U8},
        {"border in U and V on the perturbed stage", D3DTOP_BUMPENVMAP_VALUE, kKindV8U8, SURFACE_FORMAT_V8U8, 3},
        {"a third stage after the pair", D3DTOP_BUMPENVMAPLUMINANCE_VALUE, kKindBumpLuminance, SURFACE_FORMAT_X8L8V8U8,
         0, true},
        {"V8U8 bump after a G16R16F stage", D3DTOP_BUMPENVMAP_VALUE, kKindV8U8, SURFACE_FORMAT_V8U8, 0, false, true},
        {"TEMP of a by-table stage carried over a general-driver bump", D3DTOP_BUMPENVMAP_VALUE, kKindV8U8,
         SURFACE_FORMAT_V8U8, 0, false, true, true},
        {"G16R16F bump after a G16R16F stage", D3DTOP_BUMPENVMAP_VALUE, kKindG16R16F, SURFACE_FORMAT_G16R16F, 0, false,
         true},
    };
    uint32_t seed = 86700;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        NumericStage bump = MakeStage(k.kind, k.op, TEX, CUR, 0, D3DTOP_DISABLE_VALUE, TEX, CUR, 0);
        bump.format = k.format;
        bump.bumpMatrix = {0.30, -0.20, 0.15, 0.25};
        bump.luminanceScale = 0.8;
        bump.luminanceOffset = 0.1;
        NumericStage perturbed =
            MakeStage(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF, 0, D3DTOP_SELECTARG1_VALUE, DIF, 0, 0);
        perturbed.format = SURFACE_FORMAT_A8R8G8B8;
        perturbed.borderMask = k.borderMask;
        std::vector<NumericStage> stages = {bump, perturbed};
        if (k.wideFirst) {
            NumericStage wide =
                MakeStage(kKindG16R16F, D3DTOP_MODULATE_VALUE, TEX, DIF, 0, D3DTOP_MODULATE_VALUE, TEX, DIF, 0);
            wide.format = SURFACE_FORMAT_G16R16F;
            stages.insert(stages.begin(), wide);
        }
        if (k.tempFirst) {
            stages.insert(stages.begin(),
                          MakeStage(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF, 0, D3DTOP_ADD_VALUE, TEX, DIF, 0, true));
            stages.back().ops.colourArg2 = TMP;
            stages.back().ops.alphaOp = D3DTOP_MODULATE_VALUE;
            stages.back().ops.alphaArg1 = TMP;
        }
        if (k.third)
            stages.push_back(MakeStage(kKindNone, D3DTOP_ADD_VALUE, CUR, SPC, 0, D3DTOP_MODULATE_VALUE, CUR, SPC, 0));
        Describe(stages);
        ASSERT_EQ(Generate(), 0u) << Listing();
        ASSERT_EQ(w->phases[1] & FFPS_PHASE_USED, FFPS_PHASE_USED) << "one phase\n" << Listing();
        const uint32_t b = static_cast<uint32_t>(stages.size()) - (k.third ? 2 : 1); // the perturbed stage
        EXPECT_EQ(w->fetch[b] & FFPS_FETCH_COORDINATES, FFPS_FETCH_COORDINATES);
        EXPECT_EQ((R()->generationMode & 2) != 0, k.wideFirst);
        EXPECT_TRUE(Matches(stages, ++seed, kPixels));
    }
}

// A YUY2 stage converted by its three rows against BT.601 (the general driver takes it). Its alpha, which the
// last row's format fix-up gives, is not read.
TEST_F(StageNumericTest, AVideoStageMatchesBt601) {
    NumericStage video = MakeStage(kKindVideo, D3DTOP_MODULATE_VALUE, TEX, DIF, 0, D3DTOP_SELECTARG1_VALUE, DIF, 0, 0);
    NumericStage after = MakeStage(kKindNone, D3DTOP_ADD_VALUE, CUR, SPC, 0, D3DTOP_SELECTARG1_VALUE, CUR, 0, 0);
    const std::vector<NumericStage> stages = {video, after};
    Describe(stages);
    ASSERT_EQ(Generate(), 0u) << Listing();
    EXPECT_EQ(R()->generationMode & 2, 2u);
    EXPECT_TRUE(Matches(stages, 86900, kPixels));
}

} // namespace
} // namespace orx_test::ffps_stages_numeric_test
