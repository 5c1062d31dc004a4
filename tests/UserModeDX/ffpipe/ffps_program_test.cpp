// The frame of the fixed-function pixel program: the fixed records against their words, the fetch words, the
// mode, whole programs with marking doubles of the stage routines, and the bounds that end a generation with 4.
#include "UserModeDX/state/shader_support_services.h"
#include "ffps_fixture.h"

namespace orx_test {
namespace {

// These tests feed the pixel program generator a fixture state built with Stages, Control, Colour
// and Texture, run one builder, one pass or the whole of GenerateFixedPixelProgram, and compare
// the resulting words exactly. In the whole-program tests the stage routines are doubles: they
// append recognisable marks instead of real instructions and log their arguments in
// FfDoubles().calls, so the order of the stages and the split into ranges can be checked apart
// from the encoding. Tests that loop over cases call TearDown and SetUp themselves, because the
// test framework does so only once per test and counters, flags and doubles would otherwise leak
// into the next case.
class FfPsProgramTest : public FfPsTest {};

TEST_F(FfPsProgramTest, FixedRecordsByBankTable) {
    // Each routine against both operand-bank tables: {0, 1, 2} (chip types 1 and 8) and {0, 0, 2} (9 and 11).
    using Words = std::array<uint32_t, 3>;
    struct Case {
        const char* name;
        // A plain function pointer, so a lambda in the table must not capture anything; fixed
        // arguments such as bank, register or slot are written into its body.
        NATIVE_PS_INSTR (*make)(const FFPS_BANKS&);
        Words first, second;
        const char* text;
    };
    // The registers can be read off the words. The low byte of the second word is 0x10 + n for rN,
    // 0x20 + n for tN and 0x40 + n for cN, so r3 gives 0x13 and c8 gives 0x48. Bits 9 to 12 of the
    // first word are the write mask: 0x0E00 for rgb, 0x1000 for a, 0x0C00 for rg and 0x1200 for
    // ba. Saturation adds 0x18000, which is the difference between 0x1F00 and 0x19F00.
    const Case cases[] = {
        {"output move",
         FfPsOutputMove,
         {0x19F00, 0x17208, 0x440002},
         {0x19F00, 0x17208, 0x440002},
         "mov_sat r0.rgba, v0"},
        {"accumulator output",
         FfPsAccumulatorOutput,
         {0x19E00, 0x17210, 0x440002},
         {0x19E00, 0x17210, 0x440002},
         "mov_sat r0.rgba, r0"},
        {"temporary output 3 into bank B2",
         [](const FFPS_BANKS& b) { return FfPsTemporaryOutput(b, b.b2, 3); },
         {0x19F00, 0x7213, 0x440002},
         {0x19F00, 0x7213, 0x440002},
         "mov_sat r0.rgba, r3"},
        {"pair output, first",
         [](const FFPS_BANKS& b) { return FfPsPairOutputFirst(b, b.b2, 3); },
         {0x18D00, 0xD013, 0x440002},
         {0x18D00, 0x5013, 0x440002},
         "mov_sat r0.rg, r3.bbrr"},
        {"pair output, second",
         [](const FFPS_BANKS& b) { return FfPsPairOutputSecond(b, b.b2, 5); },
         {0x19300, 0xD015, 0x440002},
         {0x19300, 0x5015, 0x440002},
         "mov_sat r0.ba, r5.bbrr"},
        {"carry move of texture register 1",
         [](const FFPS_BANKS& b) { return FfPsCarryMove(b, EncodeFfPsSourceRegister(0x21)); },
         {0x1F60, 0x17221, 0x440002},
         {0x1F60, 0x17221, 0x440002},
         "mov fetch0.rgba_pass, t1"},
        {"accumulator carry, CURRENT",
         [](const FFPS_BANKS& b) { return FfPsAccumulatorCarry(b, 0x10); },
         {0x19F60, 0x17210, 0x440002},
         {0x19F60, 0x17210, 0x440002},
         "mov_sat fetch0.rgba_pass, r0"},
        {"accumulator carry, TEMP",
         [](const FFPS_BANKS& b) { return FfPsAccumulatorCarry(b, 0x11); },
         {0x19F60, 0x17211, 0x440002},
         {0x19F60, 0x17211, 0x440002},
         "mov_sat fetch0.rgba_pass, r1"},
        {"colour key 1",
         [](const FFPS_BANKS& b) { return FfPsColorKeyRecords(b, 2, 8, 5, 2)[0]; },
         {0x10000E00, 0x17248, 0x1045C88A},
         {0x10000E00, 0x17248, 0x1045C88A},
         "add r0.rgb, c8, -t2"},
        {"colour key 2",
         [](const FFPS_BANKS& b) { return FfPsColorKeyRecords(b, 2, 8, 5, 2)[1]; },
         {0x10000E00, 0xE4207210, 0x6041C840},
         {0x10000E00, 0xE4207210, 0x6041C840},
         "cmp r0.rgb, r0, r0, -r0"},
        {"colour key 3",
         [](const FFPS_BANKS& b) { return FfPsColorKeyRecords(b, 2, 8, 5, 2)[2]; },
         {0x1000, 0xFF8A7210, 0x28440002},
         {0x1000, 0xFF8A7210, 0x28440002},
         "dp3 r0.a, r0, c5.aaaa"},
        {"colour key 4",
         [](const FFPS_BANKS& b) { return FfPsColorKeyRecords(b, 2, 8, 5, 2)[3]; },
         {0x10004E00, 0x7F90, 0x1045C90A},
         {0x10004E00, 0x7F90, 0x1045C90A},
         "add r0.rgb_export, r0.aaaa, -c2"},
        {"point prologue 1",
         [](const FFPS_BANKS& b) { return FfPsPointPrologue1(b, 2); },
         {0x405E80, 0x17202, 0x1045C88A},
         {0x405E00, 0x17202, 0x1045C88A},
         "add r0.rgba_export, -half, t2"},
        {"point prologue 2",
         FfPsPointPrologue2,
         {0x1F00, 0x17208, 0x440002},
         {0x1F00, 0x17208, 0x440002},
         "mov r0.rgba, v0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const NATIVE_PS_INSTR a = k.make(FFPS_BANKS{0, 1, 2});
        // With the first two banks equal, only the records that use the middle entry change: the
        // pair outputs lose bit 15 of the second word (0xD013 becomes 0x5013) and point prologue 1
        // loses bit 7 of the first (0x405E80 becomes 0x405E00).
        const NATIVE_PS_INSTR b = k.make(FFPS_BANKS{0, 0, 2});
        EXPECT_TRUE(WordsAre(a, k.first[0], k.first[1], k.first[2]));
        EXPECT_TRUE(WordsAre(b, k.second[0], k.second[1], k.second[2]));
        EXPECT_EQ(Text(a), k.text);
        // The text has to be the same under both tables, since the bank choice changes how an
        // operand is encoded and not what the instruction means.
        EXPECT_EQ(Text(b), k.text);
    }
}

TEST_F(FfPsProgramTest, FetchWords) {
    struct Case {
        const char* name;
        std::function<void(FfPsProgramTest&)> setup;
        // Expected words in fetch order, compared from index 0; what lies behind them is covered
        // only by the counters.
        std::vector<uint16_t> words;
        uint32_t registers; // fetch count and texture-register count
        // Indexed by stage, and only stages 0 and 1 are compared. A zero register together with a
        // zero flag means that the stage got no second fetch.
        std::array<uint32_t, 2> secondRegister, secondFlag;
    };
    const Case cases[] = {
        {"D24S8: bit 15 with the projection forced for the count",
         [](FfPsProgramTest& t) {
             t.Stages(1);
             t.Texture(0, SURFACE_FORMAT_D24S8);
             t.Control(0) |= 2u << 20;
             FfDoubles().components[0] = 3;
         },
         {0x8150},
         1,
         {0, 0},
         {0, 0}},
        {"projected, coordinate set from the routing word",
         [](FfPsProgramTest& t) {
             t.Stages(2);
             t.Texture(0, 8252);
             t.Texture(1, 8252);
             t.Control(1) |= 1u << 20;
             t.c->stages[1].state[24] = 0x100 | 4;
             // Nibble 1 of the map is 5 here instead of 1, so stage 1 has to fetch with coordinate
             // set 5. That shows in the low three bits of 0x02DD, while stage 0 keeps set 0 in
             // 0x0008.
             t.c->componentMap = 0x76543250;
             FfDoubles().components[1] = 4;
         },
         {0x0008, 0x02DD},
         2,
         {0, 0},
         {0, 0}},
        {"no texture", [](FfPsProgramTest& t) { t.Stages(1); }, {0x2028}, 1, {0, 0}, {0, 0}},
        {"border: a second fetch, unprojected, with its register",
         [](FfPsProgramTest& t) {
             t.Stages(1);
             t.Texture(0, 8252);
             t.Control(0) |= 1u << 20 | FFPS_CONTROL_BORDER;
             // The projection applies to the first fetch only. The second takes texture register
             // 1, recorded as 0x21, and raises the register count to 2 although there is a single
             // stage.
             t.c->stages[0].state[24] = 0x100;
         },
         {0x00C8, 0x20A8},
         2,
         {0x21, 0},
         {1, 0}},
        {"no second fetch after a bump stage",
         [](FfPsProgramTest& t) {
             t.Stages(2);
             t.Texture(0, 4133);
             t.Texture(1, 8252);
             t.Control(0) |= FFPS_CONTROL_BUMP;
             // Stage 1 asks for border emulation, but it follows a bump stage, so the count stays
             // at one fetch for each of the two stages.
             t.Control(1) |= FFPS_CONTROL_BORDER;
         },
         {0x0008, 0x0209},
         2,
         {0, 0},
         {0, 0}},
        {"no second fetch without a texture",
         [](FfPsProgramTest& t) {
             t.Stages(1);
             // The border flag alone is not enough: with no texture bound the word is the same
             // 0x2028 as in the plain untextured case.
             t.Control(0) |= FFPS_CONTROL_BORDER;
         },
         {0x2028},
         1,
         {0, 0},
         {0, 0}},
        {"DirectDraw-object context: the point word after the stage words",
         [](FfPsProgramTest& t) {
             t.w->hal.Kind = HAL_CONTEXT_KIND_SHARED;
             // The extra set is what brings the second word; with one stage the count would
             // otherwise be 1.
             t.Stages(1, FFPS_PIXEL_EXTRA_SET);
             t.Texture(0, SURFACE_FORMAT_D24X8);
             t.Control(0) |= 1u << 20;
             t.G().kind8StageOptions[0] = 3; // projected, depth comparison
             t.G().kind8PointCoordinate = 2;
             // Nibble 0 is 1, so stage 0 reads coordinate set 1, visible in the low three bits of
             // 0x80D9.
             t.c->componentMap = 0x76543231;
         },
         {0x80D9, 0x0ED3},
         2,
         {0, 0},
         {0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // TearDown comes first because the framework has already run SetUp for this body; that way
        // each SetUp keeps exactly one matching TearDown, the last one being the framework's own.
        TearDown();
        SetUp();
        k.setup(*this);
        // Saved after the setup has written it and before the build, since the build may set the
        // projection bit in this word for a while.
        const uint32_t transform = c->stages[0].state[24];
        if (w->hal.Kind == HAL_CONTEXT_KIND_SHARED)
            BuildFfPsFetchWordsKind8(c);
        else
            BuildFfPsFetchWords(c);
        EXPECT_EQ(G().limitHit, 0u);
        for (uint32_t n = 0; n < k.words.size(); ++n)
            EXPECT_EQ(w->fetch[n], k.words[n]) << n;
        EXPECT_EQ(G().fetchCount, k.registers);
        EXPECT_EQ(G().textureRegisterCount, k.registers);
        // The three counters must agree: a dependent fetch takes the next free number, and a lower
        // one would land on a register already handed out.
        EXPECT_EQ(G().nextDependentFetch, k.registers);
        for (uint32_t s = 0; s < 2; ++s) {
            EXPECT_EQ(G().secondFetchRegister[s], k.secondRegister[s]) << s;
            EXPECT_EQ(G().secondFetchFlag[s], k.secondFlag[s]) << s;
        }
        EXPECT_NE(w->support.flags & SHADER_FLAG_PIXEL_REBUILD, 0u);
        EXPECT_EQ(c->stages[0].state[24], transform); // a forced projection is put back
    }
    // The depth texture's count was asked with the projection on.
    TearDown();
    SetUp();
    Stages(1);
    Texture(0, SURFACE_FORMAT_D24S8);
    BuildFfPsFetchWords(c);
    // transformSeen holds the state word as the component-count double saw it. The test set no
    // projection, so bit 0x100 can only come from the build, and the word must read 0 again
    // afterwards.
    EXPECT_EQ(FfDoubles().transformSeen[0] & 0x100, 0x100u);
    EXPECT_EQ(c->stages[0].state[24], 0u);
}

TEST_F(FfPsProgramTest, Mode) {
    struct Case {
        const char* name;
        std::function<void(FfPsProgramTest&)> setup;
        // Two independent bits. Bit 0 is set when a bump stage has another stage after it and
        // selects the two-phase driver; bit 1 selects the general driver. Both together give 3.
        uint32_t mode;
        std::vector<uint8_t> bumps;
        bool rebuild;
    };
    const Case cases[] = {
        {"bump on the last stage becomes DISABLE",
         [](FfPsProgramTest& t) {
             t.Stages(2);
             t.Control(1) |= FFPS_CONTROL_BUMP;
             // Stage 1 is the last of two, so there is no later stage whose coordinates it could
             // perturb. It is not listed, the mode stays 0, and the rebuild flag is raised because
             // the stage's operation was changed.
             t.Colour(1) = D3DTOP_BUMPENVMAP_VALUE | 2u << 5 | 1u << 11;
         },
         0,
         {},
         true},
        {"a G16R16F stage",
         [](FfPsProgramTest& t) {
             t.Stages(1);
             t.Control(0) |= 8 | FFPS_CONTROL_WIDE_KIND | FFPS_CONTROL_TEXTURE;
         },
         2,
         {},
         false},
        {"signed DOTPRODUCT3",
         [](FfPsProgramTest& t) {
             t.Stages(1);
             // The same operation on the unsigned kind of the next case leaves the mode at 0, so
             // the operation alone does not call for the general driver.
             t.Control(0) |= 6 | FFPS_CONTROL_DOTPRODUCT3 | FFPS_CONTROL_SIGNED;
         },
         2,
         {},
         false},
        {"DOTPRODUCT3 on an unsigned format",
         [](FfPsProgramTest& t) {
             t.Stages(1);
             t.Control(0) |= 1 | FFPS_CONTROL_DOTPRODUCT3;
         },
         0,
         {},
         false},
        {"sRGB texture",
         [](FfPsProgramTest& t) {
             t.Stages(1);
             t.Control(0) |= FFPS_CONTROL_SRGB_TEXTURE;
         },
         2,
         {},
         false},
        {"non-final bumps are listed",
         [](FfPsProgramTest& t) {
             t.Stages(5);
             t.Control(1) |= FFPS_CONTROL_BUMP;
             // With five stages the last is stage 4, so both bumps have a successor and are listed
             // in ascending order.
             t.Control(3) |= FFPS_CONTROL_BUMP;
         },
         1,
         {1, 3},
         false},
        {"a later bump stage of kinds 8 to 13 keeps bit 1",
         [](FfPsProgramTest& t) {
             t.Stages(3);
             t.Control(0) |= 8 | FFPS_CONTROL_WIDE_KIND;
             // Stage 0 sets bit 1, and the bump on stage 1 adds bit 0 without clearing it, hence
             // 3.
             t.Control(1) |= FFPS_CONTROL_BUMP | FFPS_CONTROL_WIDE_KIND;
         },
         3,
         {1},
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        k.setup(*this);
        ComputeFfPsMode(c);
        EXPECT_EQ(G().limitHit, 0u);
        EXPECT_EQ(R()->generationMode, k.mode);
        // An ASSERT, because the loop below reads the list by the expected length and means
        // nothing if the counts differ.
        ASSERT_EQ(G().bumpStageCount, k.bumps.size());
        for (uint32_t n = 0; n < k.bumps.size(); ++n)
            EXPECT_EQ(G().bumpStages[n], k.bumps[n]);
        EXPECT_EQ((w->support.flags & SHADER_FLAG_PIXEL_REBUILD) != 0, k.rebuild);
    }
    // The DISABLE keeps the arguments.
    TearDown();
    SetUp();
    Stages(2);
    Control(1) |= FFPS_CONTROL_BUMP;
    // The operation sits below bit 5 and the arguments from bit 5 up. Replacing the operation must
    // therefore leave 2 << 5 | 1 << 11, which is 0x840, as it was.
    Colour(1) = D3DTOP_BUMPENVMAP_VALUE | 2u << 5 | 1u << 11;
    ComputeFfPsMode(c);
    EXPECT_EQ(Colour(1), D3DTOP_DISABLE_VALUE | 2u << 5 | 1u << 11);
}

TEST_F(FfPsProgramTest, AFifthNonFinalBumpStageFailsTheGeneration) {
    Stages(7);
    // Stages 0 to 5 are bumps and stage 6 is not, so all six are non-final and compete for the
    // four entries of the list.
    for (uint32_t s = 0; s < 6; ++s)
        Control(s) |= FFPS_CONTROL_BUMP;
    // A marker in the field behind the list: a fifth entry written past the end would change it.
    G().activeStageCount = 0x1234;
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(G().bumpStageCount, 4u);
    for (uint32_t n = 0; n < 4; ++n)
        EXPECT_EQ(G().bumpStages[n], n);
    EXPECT_EQ(G().activeStageCount, 0x1234u); // the field after the list is untouched
    // The failure has to come from the mode pass, before any stage routine runs, so neither calls
    // nor instructions are left behind.
    EXPECT_EQ(CallCount("EmitStagesByTable") + CallCount("EmitBumpEnvPair"), 0u);
    EXPECT_EQ(Count(), 0u);
}

TEST_F(FfPsProgramTest, TheExtraCoordinateSetAloneIsOneOutputMove) {
    for (const std::array<uint32_t, 3>& banks : {std::array<uint32_t, 3>{0, 1, 2}, std::array<uint32_t, 3>{0, 0, 2}}) {
        SetBanks(banks[0], banks[1], banks[2]);
        Bind(kFetchArray);
        Stages(0, FFPS_PIXEL_EXTRA_SET);
        EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
        ASSERT_EQ(Count(), 1u);
        EXPECT_TRUE(WordsAre(At(0), 0x19F00, 0x17208, 0x440002));
        // This is the 0xA0 seen in the two-phase tests plus 0x10, the bit the point prologue test
        // checks as well; both of those programs read v0.
        EXPECT_EQ(w->phases[0], 0xB0u);
        EXPECT_EQ(w->complete, 1u);
    }
}

TEST_F(FfPsProgramTest, AColourKeyOnStageTwoComesFirst) {
    Stages(3);
    c->colorKeyBlits = 1;
    Control(2) |= FFPS_CONTROL_COLOR_KEY;
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    std::vector<std::array<int64_t, 2>> asked;
    for (const FfPsCall& call : FfDoubles().calls)
        if (call.name == "AllocFfPsConstSlot")
            asked.push_back({call.args[0], call.args[1]});
    // Each pair is the constant asked for and the stage. The records use the slots handed back and
    // not the numbers asked: 8 becomes c20 (0x54 in the first record), 5 becomes c21 (0xAA in the
    // third is twice 0x55) and 2 becomes c22.
    const std::vector<std::array<int64_t, 2>> expected = {{8, 2}, {5, 2}, {2, 2}};
    EXPECT_EQ(asked, expected);
    // Four key records, then one mark for stages 0 to 2. The key has to come first although it
    // belongs to the last stage.
    ASSERT_EQ(Count(), 5u);
    EXPECT_TRUE(WordsAre(At(0), 0x10000E00, 0x17254, 0x1045C88A));
    EXPECT_TRUE(WordsAre(At(1), 0x10000E00, 0xE4207210, 0x6041C840));
    EXPECT_TRUE(WordsAre(At(2), 0x1000, 0xFFAA7210, 0x28440002));
    EXPECT_TRUE(WordsAre(At(3), 0x10004E00, 0x7F90, 0x1045C95A));
    EXPECT_EQ(Text(At(0)), "add r0.rgb, c20, -t2");
    EXPECT_EQ(Text(At(3)), "add r0.rgb_export, r0.aaaa, -c22");
    EXPECT_TRUE(IsFfPsMark(At(4), ROUTINE_BY_TABLE, 0, 2));
    // Without slots the key cannot be tested: the generation fails.
    Bind(kFetchArray);
    FfDoubles().noSlots = true;
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(Count(), 0u);
}

TEST_F(FfPsProgramTest, ModulateBumpModulateRunsInTwoPhases) {
    Stages(3);
    Colour(0) = 4;
    Control(1) |= FFPS_CONTROL_BUMP;
    Colour(1) = D3DTOP_BUMPENVMAP_VALUE;
    Colour(2) = 4;
    // The double reports that stage 0 left its result in the accumulator. Without that there would
    // be nothing to carry, and the move at index 2 would be missing.
    FfDoubles().currentAfterByTable = FFPS_STATE_ACCUMULATOR_WRITTEN;
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    EXPECT_EQ(R()->generationMode, 1u);
    ASSERT_EQ(Count(), 4u);
    EXPECT_TRUE(IsFfPsMark(At(0), ROUTINE_BY_TABLE, 0, 0));   // stage 0 through the table
    EXPECT_TRUE(IsFfPsMark(At(1), ROUTINE_BUMP_PAIR, 1, 2));  // the bump pair of stages 1 and 2
    EXPECT_TRUE(WordsAre(At(2), 0x19F60, 0x17210, 0x440002)); // CURRENT carried into the next phase
    EXPECT_TRUE(IsFfPsMark(At(3), ROUTINE_BY_TABLE, 2, 2));   // phase 1: stage 2's combiner
    // Phase 0: last instruction 2, three texture registers, one carried value; phase 1 starts at 3 and reads
    // the one carried register.
    EXPECT_EQ(w->phases[0], 0xA0u | 2u << 18 | 3u << 13 | 1u << 8);
    EXPECT_EQ(w->phases[1], 3u << 25 | 1u << 13 | 0xA0u);
    EXPECT_EQ(w->phases[2], 0x80u);
    EXPECT_EQ(G().phaseIndex, 1u);
    // After the phase change CURRENT no longer means r0 but texture register 0, where the carried
    // value arrives.
    EXPECT_EQ(G().operands[FFPS_OPERAND_CURRENT].word, 0x00E48020u);
    EXPECT_EQ(G().carriedCount, 1u);
    EXPECT_EQ(G().carriedMoveCount, 1u);
    ASSERT_EQ(FfDoubles().fetchAtByTable.size(), 2u);
    EXPECT_EQ(FfDoubles().fetchAtByTable[0], &FetchStageArgument);
    // The argument reader is swapped between the phases, because in phase 1 the stage arguments
    // have to come from carried registers.
    EXPECT_EQ(FfDoubles().fetchAtByTable[1], &FetchStageArgumentPhase1);
}

// Every mode starts without a temporary taken: a generation that ended early (or the table's mode, which
// clears nothing itself) leaves none to the next one.
TEST_F(FfPsProgramTest, EveryGenerationStartsWithNoTemporaryTaken) {
    Stages(1);
    Colour(0) = 4;
    G().tempInUseMask = 0xFFFFFFFF;
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    EXPECT_EQ(R()->generationMode, 0u);
    EXPECT_EQ(G().tempInUseMask, 0u);
}

TEST_F(FfPsProgramTest, ThePhaseZeroTailCarriesTextureRegisters) {
    // Stage 0 BUMPENVMAPLUMINANCE with stage 1 perturbed, stage 2 carried over with its border emulation.
    Stages(4);
    Control(0) |= FFPS_CONTROL_BUMP;
    // The bump pair takes stages 0 and 1, which leaves the textures of stages 2 and 3 to be
    // carried, since only phase 1 combines them.
    Colour(0) = D3DTOP_BUMPENVMAPLUMINANCE_VALUE;
    G().operands[2].word = 0; // replaced at the start of the generation
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    ASSERT_EQ(Count(), 6u);
    EXPECT_TRUE(IsFfPsMark(At(0), ROUTINE_BUMP_PAIR, 0, 1));
    EXPECT_TRUE(IsFfPsMark(At(1), ROUTINE_BORDER, 2, 0));
    EXPECT_TRUE(WordsAre(At(2), 0x1F60, 0x17222, 0x440002)); // texture register 2 into the carry register
    EXPECT_TRUE(IsFfPsMark(At(3), ROUTINE_BORDER, 3, 0));
    EXPECT_TRUE(WordsAre(At(4), 0x1F60, 0x17223, 0x440002));
    EXPECT_TRUE(IsFfPsMark(At(5), ROUTINE_BY_TABLE, 1, 3));
    EXPECT_EQ(CallCount("EmitBumpEnvPair"), 1u);
    EXPECT_EQ(FfDoubles().calls[0].args, (std::vector<int64_t>{0, 1, 1})); // the luminance flag
    EXPECT_EQ(G().operands[2].word, 0x00E48020u);
    // Carry registers are handed out in stage order: stage 2 reads register 0 and stage 3 register
    // 1, the two operand words differing by 0x100.
    EXPECT_EQ(G().operands[3].word, 0x00E48120u);
    // The last instruction of phase 0 is number 4, with four texture registers and two carried
    // values, so phase 1 starts at 5 and reads two registers.
    EXPECT_EQ(w->phases[0], 0xA0u | 4u << 18 | 4u << 13 | 2u << 8);
    EXPECT_EQ(w->phases[1], 5u << 25 | 2u << 13 | 0xA0u);
}

TEST_F(FfPsProgramTest, TheGeneralDriverOutputByCurrentState) {
    struct Case {
        const char* name;
        // Bits 4 and 5 say where the result is: 0 a temporary, 1 a pair, 2 the accumulator, 3
        // nowhere. The number from bit 12 up is the register, so 0x3001 is r3 and 0x5011 is a pair
        // that begins at r5.
        uint32_t state;
        bool srgb;
        std::vector<std::array<uint32_t, 3>> words;
        // 1 when a single move writes the output and 0 when the pair needs two. Cases that build
        // no output move expect 0x55, which is neither.
        uint8_t complete;
    };
    const Case cases[] = {
        {"temporary 3", 0x3001, false, {{0x19F00, 0x7213, 0x440002}}, 1},
        {"temporary 3 with sRGB writes", 0x3001, true, {{0x19E00, 0x7213, 0x440002}}, 1},
        {"pair 5 and 7", 0x5011, false, {{0x18D00, 0xD015, 0x440002}, {0x19300, 0xD017, 0x440002}}, 0},
        {"accumulator, sRGB off", 0x21, false, {}, 0x55},
        {"accumulator, sRGB on", 0x21, true, {{0x19E00, 0x17210, 0x440002}}, 1},
        {"nowhere", 0x31, false, {}, 0x55},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        Stages(1);
        // The sRGB texture flag alone puts every case into mode 2, so the general driver runs
        // whatever the write flag says.
        Control(0) |= FFPS_CONTROL_SRGB_TEXTURE | (k.srgb ? FFPS_CONTROL_SRGB_WRITE : 0);
        const uint32_t state = k.state;
        FfDoubles().onSingle = [state](CONTEXT_3D* context, uint32_t) {
            FFPS_GENERATION& g = context->ffpsRecord->generation;
            g.currentState = state;
            g.operands[FFPS_OPERAND_REGISTER + 7] = FFPS_OPERAND{0x70A04710, nullptr};
            // The state word names only r5. The second half of the pair is found through this link
            // to the operand of r7, which is why the expected words end in 0xD015 and 0xD017.
            g.operands[FFPS_OPERAND_REGISTER + 5] = FFPS_OPERAND{0x60A04510, &g.operands[FFPS_OPERAND_REGISTER + 7]};
        };
        EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
        EXPECT_EQ(R()->generationMode, 2u);
        ASSERT_EQ(Count(), 2 + k.words.size());
        EXPECT_TRUE(IsFfPsMark(At(0), ROUTINE_BEGIN_GENERAL, 0, 0));
        EXPECT_TRUE(IsFfPsMark(At(1), ROUTINE_SINGLE, 0, 0));
        for (uint32_t n = 0; n < k.words.size(); ++n)
            EXPECT_TRUE(WordsAre(At(2 + n), k.words[n][0], k.words[n][1], k.words[n][2])) << n;
        EXPECT_EQ(w->complete, k.complete);
    }
}

TEST_F(FfPsProgramTest, GeneralDriverSplitAndForms) {
    // Stage 0 by table, stage 1 the first general stage (a G16R16F texture it reads); forms 3 and 4 after it.
    Stages(4);
    Control(1) |= 8 | FFPS_CONTROL_WIDE_KIND;
    // A mask by stage: 0x2 says that stage 1 reads its texture.
    FfDoubles().readsTexture = 0x2;
    FfDoubles().forms[1] = 0;
    FfDoubles().forms[2] = 3;
    FfDoubles().forms[3] = 4;
    uint32_t first = 0, end = 0;
    FindFirstGeneralStage(c, &first, &end);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(end, 4u); // the channel-pair pass stays empty
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    ASSERT_GE(Count(), 5u);
    EXPECT_TRUE(IsFfPsMark(At(0), ROUTINE_BY_TABLE, 0, 0));
    EXPECT_TRUE(IsFfPsMark(At(1), ROUTINE_BEGIN_GENERAL, 0, 0));
    EXPECT_TRUE(IsFfPsMark(At(2), ROUTINE_SINGLE, 1, 0));
    EXPECT_TRUE(IsFfPsMark(At(3), ROUTINE_SINGLE, 2, 3)); // colour and alpha apart
    EXPECT_TRUE(IsFfPsMark(At(4), ROUTINE_BUMP_GENERAL, 0, 0));
    EXPECT_EQ(CallCount("BeginPairedPass") + CallCount("EmitStageCombinerPaired"), 0u);
    // A stage of kinds 8 to 13 that does not read its texture does not start the general range.
    TearDown();
    SetUp();
    Stages(2);
    Control(1) |= 8 | FFPS_CONTROL_WIDE_KIND;
    FindFirstGeneralStage(c, &first, &end);
    // A first stage equal to the stage count means that there is no general range.
    EXPECT_EQ(first, 2u);
    // Signed DOTPRODUCT3 starts it when a colour argument selects the texture.
    Control(0) |= 6 | FFPS_CONTROL_DOTPRODUCT3;
    FindFirstGeneralStage(c, &first, &end);
    EXPECT_EQ(first, 2u);
    Colour(0) = 24 | 1u << 29;
    FindFirstGeneralStage(c, &first, &end);
    EXPECT_EQ(first, 0u);
}

TEST_F(FfPsProgramTest, TwoPhasesBeforeTheGeneralRangeStayInsideIt) {
    // Bump stages 0 and 4 around a G16R16F stage 2: the two-phase driver covers stages 0 and 1 only.
    Stages(6);
    Control(0) |= FFPS_CONTROL_BUMP;
    Colour(0) = D3DTOP_BUMPENVMAP_VALUE;
    Control(2) |= 8 | FFPS_CONTROL_WIDE_KIND;
    Control(4) |= FFPS_CONTROL_BUMP;
    Colour(4) = D3DTOP_BUMPENVMAP_VALUE;
    FfDoubles().readsTexture = 0x4;
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    // Both drivers take part: bit 0 for the bumps, bit 1 for stage 2.
    EXPECT_EQ(R()->generationMode, 3u);
    std::vector<std::vector<int64_t>> byTable;
    for (const FfPsCall& call : FfDoubles().calls)
        if (call.name == "EmitStagesByTable")
            byTable.push_back(call.args);
    const std::vector<std::vector<int64_t>> expected = {{1, 1}, {5, 1}};
    EXPECT_EQ(byTable, expected);
    // Only stages 0 and 1 go through the pair routine. The bump on stage 4 lies inside the general
    // range, so a second pair call would mean that the two-phase driver had run past stage 1.
    EXPECT_EQ(CallCount("EmitBumpEnvPair"), 1u);
    EXPECT_EQ(CallCount("EmitStageCombinerSingle"), 4u);
    EXPECT_EQ(G().phaseIndex, 1u);
}

TEST_F(FfPsProgramTest, OnlyTheCurrentContextIsGenerated) {
    Stages(0, FFPS_PIXEL_EXTRA_SET);
    auto other = std::make_unique<CONTEXT_3D>();
    // The same one-move setup generates successfully elsewhere in this file; here only the current
    // context differs.
    w->hal.Current3D = other.get();
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(Count(), 0u);
}

TEST_F(FfPsProgramTest, BoundsEndTheGenerationWithFour) {
    // A full instruction list.
    Stages(1);
    // One call tries to append ten marks more than the list can hold. The count must stop exactly
    // at the limit.
    FfDoubles().marksPerCall = FFPS_INSTRUCTION_LIMIT + 10;
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(Count(), FFPS_INSTRUCTION_LIMIT);
    EXPECT_TRUE(GuardsIntact());

    // A full fetch array: the second fetch of the border stage has no room.
    TearDown();
    SetUp();
    // Room for two fetch words, which the first fetches of stages 0 and 1 use up. The border fetch
    // of stage 1 would be the third, and the run must fail before any stage routine is called.
    Bind(2);
    Stages(2);
    Texture(1, 8252);
    Control(1) |= FFPS_CONTROL_BORDER;
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(CallCount("EmitStagesByTable"), 0u);
    EXPECT_TRUE(GuardsIntact());

    // No free temporary: the encoder that asks for one and writes to it gets nothing encoded.
    TearDown();
    SetUp();
    Stages(1);
    Control(0) |= FFPS_CONTROL_SRGB_TEXTURE;
    FfDoubles().temporaryAnswer = FFPS_NO_TEMPORARY;
    // Behaves like an encoder that does not look at the answer of the allocation, so it is the
    // emitter that has to refuse the register.
    FfDoubles().onSingle = [](CONTEXT_3D* context, uint32_t) {
        static const FFPS_OPERAND texture{FFPS_OPD_TEXTURE_RESULT, nullptr};
        const uint32_t d = AllocFfPsTemp(context->owner);
        EmitFfPsAlu1(context->owner, NPSOP_MOV, d, d, 1, FFPS_CHANNELS_ALL, 0, 0, 0, &texture);
    };
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(Count(), 2u); // the two marks, nothing encoded with the all-ones register
    for (uint32_t n = 0; n < Count(); ++n)
        EXPECT_EQ(At(n).Word2 >> 27, 29u);

    // A program object the binder did not set up.
    TearDown();
    SetUp();
    Stages(1);
    // The three calls remove one link at a time, from the fetch array to the record to the
    // context, and each must end in the failure code instead of a null access.
    G().fetchWords = nullptr;
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    c->ffpsRecord = nullptr;
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(GenerateFixedPixelProgram(nullptr), FFPS_GENERATION_FAILED);
}

TEST_F(FfPsProgramTest, StageCountsAboveEightAreCut) {
    // Bits 0-3 of the pixel flags can say 15; only eight stages exist.
    Stages(15);
    EXPECT_EQ(FfPsStageCount(R()), 8u);
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    EXPECT_EQ(G().fetchCount, 8u);
    // The mark names the first and last stage, so the range ends at 7 and not at 14.
    EXPECT_TRUE(IsFfPsMark(At(0), ROUTINE_BY_TABLE, 0, 7));
    EXPECT_TRUE(GuardsIntact());
}

TEST_F(FfPsProgramTest, PointsPrologueOfTheDirectDrawObjectContext) {
    struct Case {
        uint32_t stages, programState;
        // With the extra set the point coordinate has its own register behind the stages, 2 for
        // two stages. With the points flag the last stage's register is used, so two stages give 1
        // and one stage gives 0, with no stage left to combine.
        uint32_t textureRegister;
        bool stagesFollow;
    };
    const Case cases[] = {
        {2, FFPS_KEYFLAG_EXTRA_SET, 2, true},
        {2, FFPS_KEYFLAG_POINTS, 1, true},
        {1, FFPS_KEYFLAG_POINTS, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stages);
        TearDown();
        SetUp();
        w->hal.Kind = HAL_CONTEXT_KIND_SHARED;
        Stages(k.stages);
        R()->vertexKeyFlags = k.programState;
        EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
        ASSERT_GE(Count(), 2u);
        // The register number sits at bit 2: register 2 gives 0x1045C882 | 8 = 0x1045C88A, the
        // word expected in the fixed record table.
        EXPECT_TRUE(WordsAre(At(0), 0x405E80, 0x17202, 0x1045C882 | (k.textureRegister << 2)));
        EXPECT_TRUE(WordsAre(At(1), 0x1F00, 0x17208, 0x440002));
        EXPECT_EQ(w->phases[0] & 0x10, 0x10u);
        EXPECT_EQ(w->complete, 1u);
        // The two prologue moves, plus one mark when stages remain.
        EXPECT_EQ(Count(), k.stagesFollow ? 3u : 2u);
    }
}

} // namespace
} // namespace orx_test
