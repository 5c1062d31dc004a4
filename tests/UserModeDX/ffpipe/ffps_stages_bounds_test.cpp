// The bounds of a stage program: temporaries come back after use and never collide with the fixed ones, a
// full instruction list ends the generation with nothing written past it, and any stage setup the handlers
// accept gives a program or 4.
#include "tests/UserModeDX/ffpipe/ffps_numeric.h"

namespace orx_test {
namespace {

constexpr uint32_t TEX = D3DTA_TEXTURE_VALUE, DIF = D3DTA_DIFFUSE_VALUE, CUR = D3DTA_CURRENT_VALUE,
                   TMP = D3DTA_TEMP_VALUE, CMP = D3DTA_COMPLEMENT_BIT;

using StageBoundsTest = FfPsNumericTest;

NumericStage Blend(uint32_t op, uint32_t a1, uint32_t a2, uint32_t a0, bool temp) {
    NumericStage s;
    s.ops = {op, a1, a2, a0, op, a1, a2, a0, temp};
    return s;
}

std::vector<NumericStage> ComplementedBlends() {
    std::vector<NumericStage> stages;
    for (uint32_t i = 0; i < FFPS_STAGES; ++i) {
        const uint32_t op = i % 2 == 0 ? D3DTOP_LERP_VALUE : D3DTOP_BLENDTEXTUREALPHA_VALUE;
        stages.push_back(Blend(op, TEX | CMP, i % 3 == 0 ? TMP : CUR, DIF | CMP, i % 4 == 1));
    }
    stages.back().ops.resultTemp = false;
    return stages;
}

TEST_F(StageBoundsTest, AChainOfComplementedBlendsReusesOneTemporary) {
    const std::vector<NumericStage> stages = ComplementedBlends();
    Describe(stages);
    ASSERT_EQ(Generate(), 0u);
    ASSERT_FALSE(FfDoubles().temporariesHanded.empty());
    for (uint32_t t : FfDoubles().temporariesHanded)
        EXPECT_EQ(t, 5u);
    EXPECT_EQ(G().tempInUseMask, 0u);
    // Every destination is an accumulator or the blend temporary.
    for (uint32_t k = 0; k < Count(); ++k) {
        const uint32_t dst = GetPsField(At(k), PS_DST_SEL) | GetPsField(At(k), PS_DST_TEMP_HIGH) << 4;
        EXPECT_TRUE(dst == 0 || dst == 1 || dst == 5) << k << ": " << Text(At(k));
    }
    EXPECT_TRUE(Matches(stages, 86200, 200));
}

TEST_F(StageBoundsTest, AFullInstructionListEndsTheGeneration) {
    const std::vector<NumericStage> stages = ComplementedBlends();
    Describe(stages);
    ASSERT_EQ(Generate(), 0u);
    const uint32_t needed = Count();
    for (uint32_t room = 0; room <= needed + 1; ++room) {
        SCOPED_TRACE(room);
        TearDown();
        SetUp();
        Describe(stages);
        FfDoubles().slotOfIndex.clear();
        Bind(kFetchArray);
        G().instructionCount = FFPS_INSTRUCTION_LIMIT - room;
        const uint32_t result = GenerateFixedPixelProgram(c);
        EXPECT_EQ(result, room < needed ? FFPS_GENERATION_FAILED : 0u);
        EXPECT_LE(G().instructionCount, FFPS_INSTRUCTION_LIMIT);
        EXPECT_TRUE(GuardsIntact());
    }
}

TEST_F(StageBoundsTest, TooFewTemporariesEndTheGeneration) {
    // Five temporaries are all fixed ones: a complemented blend finds none free.
    w->limits[HW_LIMIT_PS_TEMPORARIES] = 5;
    Describe(ComplementedBlends());
    EXPECT_EQ(Generate(), FFPS_GENERATION_FAILED);
    EXPECT_TRUE(GuardsIntact());
    for (uint32_t k = 0; k < Count(); ++k)
        EXPECT_NE(GetPsField(At(k), PS_DST_SEL), 0x3Fu) << Text(At(k));
}

// Any eight stages the handlers accept: argument codes 0-15 with both modifiers, every operation value, every
// kind, with and without texture, result to CURRENT or TEMP, premodulation, border and bump bits.
TEST_F(StageBoundsTest, RandomStageSetupsGiveAProgramOrFour) {
    std::mt19937 rng(8686);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    uint32_t programs = 0;
    for (uint32_t round = 0; round < 3000; ++round) {
        TearDown();
        SetUp();
        const uint32_t stages = 1 + pick(FFPS_STAGES);
        Stages(stages);
        for (uint32_t i = 0; i < stages; ++i) {
            const uint32_t kind = pick(14);
            uint32_t control = kind | pick(2) * FFPS_CONTROL_RESULT_TEMP | pick(4) * FFPS_CONTROL_PREMODULATE_COLOR;
            if (kind >= 4 && kind <= 7)
                control |= FFPS_CONTROL_SIGNED;
            if (kind >= 8)
                control |= FFPS_CONTROL_WIDE_KIND;
            if (pick(8) == 0)
                control |= FFPS_CONTROL_BORDER;
            if (pick(16) == 0)
                control |= FFPS_CONTROL_SRGB_TEXTURE;
            if (pick(8) == 0)
                control |= FFPS_CONTROL_BORDER_CLAMP;
            Control(i) = control;
            // Projected or not, with any component count (0 to 4, 0 by the vertex format).
            c->stages[i].state[tstage::TEXTURETRANSFORMFLAGS] = pick(2) * 0x100 | pick(5);
            // The formats the bump pair tells apart, beside none.
            static const uint32_t kFormats[] = {0,
                                                SURFACE_FORMAT_V8U8,
                                                SURFACE_FORMAT_X8L8V8U8,
                                                SURFACE_FORMAT_V16U16,
                                                SURFACE_FORMAT_G16R16F,
                                                SURFACE_FORMAT_R32F,
                                                SURFACE_FORMAT_A8R8G8B8};
            if (kind != 0 && pick(4) != 0) {
                Texture(i, kFormats[pick(7)]);
                Control(i) |= (1 + pick(3)) << FFPS_CONTROL_SHAPE_SHIFT;
            }
            for (uint32_t word = 1; word <= 2; ++word) {
                const uint32_t op = pick(32);
                R()->stageDescriptors[i][word] = OperationWord(op, pick(64), pick(64), pick(64));
                if (word == 1 && op == D3DTOP_DOTPRODUCT3_VALUE)
                    Control(i) |= FFPS_CONTROL_DOTPRODUCT3;
                if (word == 1 && (op == D3DTOP_BUMPENVMAP_VALUE || op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE))
                    Control(i) |= FFPS_CONTROL_BUMP;
            }
        }
        const uint32_t result = Generate();
        ASSERT_TRUE(result == 0 || result == FFPS_GENERATION_FAILED) << result;
        programs += result == 0 ? 1 : 0;
        ASSERT_TRUE(GuardsIntact()) << round;
        for (uint32_t t : FfDoubles().temporariesHanded)
            ASSERT_TRUE(t == FFPS_NO_TEMPORARY || (t >= 5 && t < 16)) << t;
        for (uint32_t k = 0; k < Count() && result == 0; ++k)
            ASSERT_NE(At(k).Word0 & 0x7F, 0x7Fu) << round << ": " << Text(At(k));
    }
    EXPECT_GT(programs, 100u);
}

} // namespace
} // namespace orx_test
