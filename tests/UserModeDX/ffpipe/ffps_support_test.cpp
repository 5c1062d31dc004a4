// The generator's support routines: temporaries (the fixed ones never handed out), whether a stage reads its
// texture, the coordinate components of a fetch and the two argument fetches, every argument code included.
#include "tests/UserModeDX/ffpipe/ffps_fixture.h"
#include "tests/support/stand_ins.h"

ORX_REAL_DECLARE(AllocFfPsTemp);
ORX_REAL_DECLARE(FreeFfPsTemp);
ORX_REAL_DECLARE(StageReadsTexture);
ORX_REAL_DECLARE(GetTexCoordComponentCount);
ORX_REAL_DECLARE(FetchStageArgument);
ORX_REAL_DECLARE(FetchStageArgumentPhase1);

namespace orx_test {
namespace {

using SupportTest = FfPsTest;

TEST_F(SupportTest, TemporariesStartAtFiveAndStayBelowSixteen) {
    struct Case {
        uint32_t caps;
        uint32_t mask;
        uint32_t expected;
        bool failed;
    };
    const Case cases[] = {
        {32, 0, 5, false}, // 0-4 are the generator's own
        {32, 0x1F | 1u << 5 | 1u << 6, 7, false},
        {32, 0xFFE0, FFPS_NO_TEMPORARY, true}, // 16 and up cannot be named by an operand entry
        {7, 0x20, 6, false},
        {7, 0x60, FFPS_NO_TEMPORARY, true}, // the caps count bounds the search
        {32, 0xFFFFFFFF, FFPS_NO_TEMPORARY, true},
        {4, 0, FFPS_NO_TEMPORARY, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        G().limitHit = 0;
        w->limits[HW_LIMIT_PS_TEMPORARIES] = k.caps;
        G().tempInUseMask = k.mask;
        EXPECT_EQ(orx_real_AllocFfPsTemp(&w->hal), k.expected);
        EXPECT_EQ(G().tempInUseMask, k.failed ? k.mask : k.mask | 1u << k.expected);
        EXPECT_EQ(G().limitHit, k.failed ? 1u : 0u);
    }
    // Freeing: below the caps count only; all ones and larger numbers change nothing.
    w->limits[HW_LIMIT_PS_TEMPORARIES] = 32;
    G().tempInUseMask = 0xFFFFFFFF;
    orx_real_FreeFfPsTemp(&w->hal, FFPS_NO_TEMPORARY);
    orx_real_FreeFfPsTemp(&w->hal, 32);
    EXPECT_EQ(G().tempInUseMask, 0xFFFFFFFFu);
    orx_real_FreeFfPsTemp(&w->hal, 9);
    EXPECT_EQ(G().tempInUseMask, ~(1u << 9));
    w->limits[HW_LIMIT_PS_TEMPORARIES] = 8;
    orx_real_FreeFfPsTemp(&w->hal, 10);
    EXPECT_EQ(G().tempInUseMask, ~(1u << 9));
}

TEST_F(SupportTest, StageReadsTextureByOperationArgumentsAndPremodulation) {
    constexpr uint32_t kUsed12 = 6u << 24, kTexArg1 = 2u << 28, kTexArg0 = 1u << 28; // ARG1 and ARG2 used
    struct Case {
        const char* what;
        uint32_t control, colour, alpha;
        uint32_t expected;
    };
    const Case cases[] = {
        {"SELECTARG1 of DIFFUSE", 0, 2 | kUsed12, 2 | kUsed12, 0},
        {"the operation reads texture alpha itself", 0, 9 | kUsed12 | 1u << 27, 2, 1},
        {"alpha word reads texture alpha", 0, 2, 9 | 1u << 27, 1},
        {"a used argument selects the texture", 0, 4 | kUsed12 | kTexArg1, 2, 1},
        {"the texture selected by an unused argument", 0, 4 | kUsed12 | kTexArg0, 2, 0},
        {"alpha argument selects the texture", 0, 2, 2 | kUsed12 | kTexArg1, 1},
        {"premodulation bit 18", 1u << 18, 2, 2, 1},
        {"premodulation bit 19", 1u << 19, 2, 2, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Control(3) = k.control;
        Colour(3) = k.colour;
        R()->stageDescriptors[3][2] = k.alpha;
        EXPECT_EQ(orx_real_StageReadsTexture(&w->hal, 3), k.expected);
    }
    EXPECT_EQ(orx_real_StageReadsTexture(&w->hal, FFPS_STAGES), 0u);
}

TEST_F(SupportTest, CoordinateComponentsFromTransformShaderGenerationOrFormat) {
    constexpr uint32_t COUNT3 = 3, PROJECTED = 0x100;
    struct Case {
        const char* what;
        uint32_t transform, index;
        int32_t shader;
        uint32_t layout, fvf;
        uint32_t expected;
    };
    const Case cases[] = {
        {"COUNT3 | PROJECTED", COUNT3 | PROJECTED, 0, 0, 0, 0, 3},
        {"COUNT1", 1, 0, 0, 0, 0, 1},
        {"DISABLE with a one-component FVF set", 0, 1, 0, 0, 3u << (16 + 2), 1},
        {"FVF code 0: two", 0, 1, 0, 0, 0, 2},
        {"FVF code 1: three", 0, 2, 0, 0, 1u << (16 + 4), 3},
        {"FVF code 2: four", 0, 0, 0, 0, 2u << 16, 4},
        {"camera-space normal", 0, 0x10000 | 1, 0, 0, 3u << (16 + 2), 3},
        {"camera-space position", 0, 0x20000, 0, 0, 0, 3},
        {"reflection vector", 0, 0x30000, 0, 0, 0, 3},
        {"sphere map", 0, 0x40000, 0, 0, 2u << 16, 2},
        {"a shader's output size", 0, 2, 5, 0x00000300, 0, 3},
        {"a shader's output of size 0", 0, 1, 5, 0x00000300, 0, 2},
        {"an invalid transform count falls back", 7, 2, 5, 0x00000400, 0, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->stages[4].state[tstage::TEXTURETRANSFORMFLAGS] = k.transform;
        c->stages[4].state[tstage::TEXCOORDINDEX] = k.index;
        c->currentVertexShader = k.shader;
        c->outputLayoutWord = k.layout;
        R()->vertexFvf = k.fvf;
        EXPECT_EQ(orx_real_GetTexCoordComponentCount(c, 4), k.expected);
    }
}

// Every 4-bit argument code gives a defined register in both phases.
TEST_F(SupportTest, ArgumentFetchOfEveryCode) {
    struct Case {
        uint32_t code;
        uint32_t current, temp; // register-state words
        uint32_t kind;          // the stage's texture kind
        uint32_t phase0, phase1;
        uint32_t slotIndex; // the constant index requested, or 0xFF
    };
    G().operands[2].word = FFPS_OPD_TEXTURE_RESULT + 2 * 0x100;                       // texture register 2
    G().operands[FFPS_OPERAND_CURRENT].word = 0x00E48010 | 6 << FFPS_OPD_INDEX_SHIFT; // carried in temporary 6
    G().operands[FFPS_OPERAND_TEMP].word = 0x00E48010 | 7 << FFPS_OPD_INDEX_SHIFT;
    const Case cases[] = {
        {0, 0, 0, 1, 0x08, 0x08, 0xFF},
        {1, 0, 0, 1, 0x08, 0x08, 0xFF},   // CURRENT not written: diffuse
        {1, 1, 0, 1, 0x10, 0x10, 0xFF},   // in its accumulator
        {1, 3, 0, 1, 0x10, 0x16, 0xFF},   // carried: its entry in phase 1
        {2, 0, 0, 1, 0x22, 0x22, 0xFF},   // the stage's texture register
        {2, 0, 0, 0, 0x40 + 20, 0x22, 5}, // no texture format: constant 5 in phase 0
        {3, 0, 0, 1, 0x40 + 20, 0x40 + 21, 4},
        {4, 0, 0, 1, 0x09, 0x09, 0xFF},
        {5, 0, 0, 1, 0x00, 0x00, 0xFF}, // TEMP not written: zero
        {5, 0, 1, 1, 0x11, 0x11, 0xFF},
        {5, 0, 3, 1, 0x11, 0x17, 0xFF},
        {6, 0, 0, 1, 0x40 + 20, 0x40 + 21, 2 + 6},
        {7, 0, 0, 1, 0x20, 0x00, 0xFF},
        {14, 0, 0, 1, 0x27, 0x00, 0xFF},
        {15, 0, 0, 1, 0x00, 0x00, 0xFF},
        {0x12, 0, 0, 1, 0x22, 0x22, 0xFF}, // modifier bits above the code are not part of it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        FfDoubles().nextSlot = 20;
        FfDoubles().calls.clear();
        G().currentState = k.current;
        G().tempState = k.temp;
        Control(2) = k.kind;
        EXPECT_EQ(orx_real_FetchStageArgument(&w->hal, 2, k.code), k.phase0);
        EXPECT_EQ(orx_real_FetchStageArgumentPhase1(&w->hal, 2, k.code), k.phase1);
        if (k.slotIndex != 0xFF) {
            ASSERT_FALSE(FfDoubles().calls.empty());
            EXPECT_EQ(FfDoubles().calls[0].name, "AllocFfPsConstSlot");
            EXPECT_EQ(FfDoubles().calls[0].args[0], static_cast<int64_t>(k.slotIndex));
            EXPECT_EQ(FfDoubles().calls[0].args[1], 2);
        }
    }
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(G().limitHit, 0u);
}

TEST_F(SupportTest, ColourInputsMarkThePhaseThatReadsThem) {
    w->phases[0] = FFPS_PHASE_USED;
    w->phases[1] = FFPS_PHASE_USED;
    orx_real_FetchStageArgument(&w->hal, 0, 4);
    EXPECT_EQ(w->phases[0], FFPS_PHASE_USED | 1u << 3);
    G().phaseIndex = 1;
    orx_real_FetchStageArgument(&w->hal, 0, 0);
    EXPECT_EQ(w->phases[0], FFPS_PHASE_USED | 1u << 3 | 1u << 4); // phase 0 always
    orx_real_FetchStageArgumentPhase1(&w->hal, 0, 4);
    EXPECT_EQ(w->phases[1], FFPS_PHASE_USED | 1u << 3); // the current phase
}

TEST_F(SupportTest, TextureAfterALuminanceBumpStageIsScaledInPhase1) {
    SetBanks(0, 1, 2);
    R()->stageDescriptors[1][1] = D3DTOP_BUMPENVMAPLUMINANCE_VALUE;
    Control(2) = 1; // a stage with a texture format
    G().operands[2].word = FFPS_OPD_TEXTURE_RESULT + 3 * 0x100;           // texture register 3
    G().operands[FFPS_OPERAND_LUMINANCE + 2].word = 0x00E48010 | 2u << 8; // luminance in temporary 2
    EXPECT_EQ(orx_real_FetchStageArgumentPhase1(&w->hal, 2, 2), 0x12u);
    ASSERT_EQ(Count(), 1u);
    // MUL into 0x12 of bank B2: the texel times the luminance, word by word as the record gives them.
    EXPECT_TRUE(WordsAre(At(0), 2u << 7 | 0x19E02, 0x23u | (0x12u * 4 | 2) << 15 | 0xE4007200, 2u | 0x18440000));
    // Phase 0 and a stage after another operation read the texel itself.
    EXPECT_EQ(orx_real_FetchStageArgument(&w->hal, 2, 2), 0x23u);
    R()->stageDescriptors[1][1] = D3DTOP_BUMPENVMAP_VALUE;
    EXPECT_EQ(orx_real_FetchStageArgumentPhase1(&w->hal, 2, 2), 0x23u);
    EXPECT_EQ(Count(), 1u);
}

TEST_F(SupportTest, ConstantFileWithoutRoomEndsTheGeneration) {
    FfDoubles().noSlots = true;
    Control(1) = 1;
    EXPECT_EQ(orx_real_FetchStageArgument(&w->hal, 1, 3), 0x00u);
    EXPECT_EQ(G().limitHit, 1u);
    G().limitHit = 0;
    EXPECT_EQ(orx_real_FetchStageArgumentPhase1(&w->hal, 1, 6), 0x00u);
    EXPECT_EQ(G().limitHit, 1u);
}

} // namespace
} // namespace orx_test
