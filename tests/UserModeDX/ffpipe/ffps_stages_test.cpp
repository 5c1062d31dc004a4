// The by-table stage driver: which form and encoder each stage takes, the records of the encoders' edge cases
// read back as instructions, the premodulation and result-scale words, and the bounds of a generation.
#include "tests/UserModeDX/ffpipe/ffps_numeric.h"

namespace orx_test::ffps_stages_test {
namespace {

// Checks what the stage generator emits for small stage setups by comparing forms, instruction
// text, raw words and register states with expected values. A test describes its stages, runs
// Generate or calls one selector or encoder directly, then reads the instruction list and the
// state behind G(). The tests move from form selection and the by-table encoders to bump pairs,
// the general driver and the hand-over to channel pairs. Cases that share a test body rebuild the
// fixture with TearDown and SetUp, and limits, patch bits and edited stage words must be in place
// before the generating call.
constexpr uint32_t TEX = D3DTA_TEXTURE_VALUE, DIF = D3DTA_DIFFUSE_VALUE, CUR = D3DTA_CURRENT_VALUE,
                   TFC = D3DTA_TFACTOR_VALUE, SPC = D3DTA_SPECULAR_VALUE, CMP = D3DTA_COMPLEMENT_BIT,
                   REP = D3DTA_ALPHAREPLICATE_BIT;

using StageDriverTest = FfPsNumericTest;

// Gives colour and alpha the same operation and arguments, so their words compare equal and a
// selector may answer form 0. Argument 0 matters to three-argument operations such as LERP; the
// others can leave it at its default.
NumericStage Same(uint32_t kind, uint32_t op, uint32_t a1, uint32_t a2, uint32_t a0 = 0) {
    NumericStage s;
    s.kind = kind;
    s.ops = {op, a1, a2, a0, op, a1, a2, a0, false};
    return s;
}

// Sets colour and alpha apart but fixes argument 0 of both at zero, so a three-argument operation
// needs its ops filled in by hand. Passing identical halves still gives equal words, which the
// premodulation test relies on for its "both" cases.
NumericStage Split(uint32_t kind, uint32_t op, uint32_t a1, uint32_t a2, uint32_t aop, uint32_t b1, uint32_t b2) {
    NumericStage s;
    s.kind = kind;
    s.ops = {op, a1, a2, 0, aop, b1, b2, 0, false};
    return s;
}

// Calls each selector directly on a one-stage setup and also checks that the dispatch table holds
// that selector for the stage's kind, so a case fails if either the answer or the table entry
// changes.
TEST_F(StageDriverTest, SelectorsAnswerTheFormOfEachStage) {
    struct Case {
        const char* what;
        NumericStage stage;
        FFPS_FORM_SELECTOR selector;
        uint32_t form;
    };
    // The kind 2 rows pin down when a texture without alpha still fits one all-lane record: the
    // operation must be in the accepted set and the texture must be read once and without
    // modifier. Only arguments the operation reads count, so SELECTARG2 with a complemented
    // texture in argument 1 still gives form 0, while ADD of the texture twice gives 3.
    const Case cases[] = {
        {"kind 1, equal words", Same(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF), SelectStageFormKind1, 0},
        {"kind 1, different words", Split(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF, D3DTOP_SELECTARG1_VALUE, TEX, DIF),
         SelectStageFormKind1, 3},
        {"kind 3, equal words", Same(kKindA8, D3DTOP_LERP_VALUE, TEX, DIF, CUR), SelectStageFormDefault, 0},
        {"kind 2, BLENDTEXTUREALPHA lies outside the all-lane set",
         Same(kKindXrgb, D3DTOP_BLENDTEXTUREALPHA_VALUE, TEX, DIF), SelectStageFormKind2, 3},
        {"kind 2, MODULATE of TEXTURE and DIFFUSE", Same(kKindXrgb, D3DTOP_MODULATE_VALUE, TEX, DIF),
         SelectStageFormKind2, 0},
        {"kind 2, PREMODULATE", Same(kKindXrgb, D3DTOP_PREMODULATE_VALUE, TEX, DIF), SelectStageFormKind2, 0},
        {"kind 2, a complemented texture", Same(kKindXrgb, D3DTOP_MODULATE_VALUE, TEX | CMP, DIF), SelectStageFormKind2,
         3},
        {"kind 2, a replicated texture", Same(kKindXrgb, D3DTOP_SELECTARG1_VALUE, TEX | REP, DIF), SelectStageFormKind2,
         3},
        {"kind 2, the texture twice", Same(kKindXrgb, D3DTOP_ADD_VALUE, TEX, TEX), SelectStageFormKind2, 3},
        {"kind 2, a modifier on the other argument", Same(kKindXrgb, D3DTOP_SUBTRACT_VALUE, DIF | CMP | REP, TEX),
         SelectStageFormKind2, 0},
        {"kind 2, a modified texture the operation does not read",
         Same(kKindXrgb, D3DTOP_SELECTARG2_VALUE, TEX | CMP, TEX), SelectStageFormKind2, 0},
        {"kind 8, equal words", Same(8, D3DTOP_ADD_VALUE, TEX, DIF), SelectStageFormBump, 0},
        {"kind 12, different words", Split(12, D3DTOP_ADD_VALUE, TEX, DIF, D3DTOP_ADD_VALUE, DIF, TEX),
         SelectStageFormBumpAlt, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Describe({k.stage});
        // A marker no selector is expected to produce, so an untouched argument word can be told
        // from one that was written.
        uint32_t argument = 0x12345678;
        EXPECT_EQ(k.selector(c, 0, &argument), k.form);
        // The selectors of the table leave the argument word; the bump selectors set it.
        const bool bump = k.selector == SelectStageFormBump || k.selector == SelectStageFormBumpAlt;
        EXPECT_EQ(argument, bump ? FFPS_ARGUMENT_READS_TEXTURE : 0x12345678u);
        EXPECT_EQ(FfPsStageDispatch().selectors[k.stage.kind], k.selector);
    }
}

// Forms 4 and 5 depend on a stage's place in the bump list as well as its operation: stage 0 is
// entry 0 and gets 4, stage 2 is entry 1 and gets 5. Stages 1 and 3 are not in the list and fall
// back to form 0 for their equal words.
TEST_F(StageDriverTest, BumpSelectorsTellTheFirstBumpStageFromLaterOnes) {
    Describe({Same(9, D3DTOP_BUMPENVMAP_VALUE, TEX, DIF), Same(8, D3DTOP_SELECTARG1_VALUE, DIF, TEX),
              Same(10, D3DTOP_BUMPENVMAPLUMINANCE_VALUE, TEX, DIF), Same(kKindArgb, D3DTOP_ADD_VALUE, TEX, CUR)});
    // The list is filled by hand because the selectors are called without a generation. Entries
    // are stage indices in ascending order, and the count must cover both of them.
    G().bumpStages[0] = 0;
    G().bumpStages[1] = 2;
    G().bumpStageCount = 2;
    struct Case {
        uint32_t stage, form, argument;
    };
    // A bump operation reads no argument; bit 31 comes only from a stage that reads its texture.
    const Case cases[] = {{0, 4, 0}, {1, 0, 0}, {2, 5, 0}, {3, 0, FFPS_ARGUMENT_READS_TEXTURE}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stage);
        // Starting from all ones proves that the selector stores the whole word: stage 1 has to
        // bring it to 0, since its SELECTARG1 reads DIFFUSE and leaves the texture in argument 2
        // unread.
        uint32_t argument = 0xFFFFFFFF;
        EXPECT_EQ(SelectStageFormBump(c, k.stage, &argument), k.form);
        EXPECT_EQ(argument, k.argument);
        argument = 0xFFFFFFFF;
        EXPECT_EQ(SelectStageFormBumpAlt(c, k.stage, &argument), k.form);
        EXPECT_EQ(argument, k.argument);
    }
}

// Kinds 1 and 2 have encoder groups of their own, while kinds 0 and 3 to 7 share the default
// group. A new encoder for one of the shared kinds therefore needs its own row here as well as in
// the table.
TEST_F(StageDriverTest, TheDispatchTableGroupsTheEncoders) {
    const FFPS_STAGE_DISPATCH& d = FfPsStageDispatch();
    const FFPS_STAGE_ENCODER group1[] = {EmitStageKind1Same, EmitStageKind1Form1, EmitStageKind1Form2,
                                         EmitStageKind1Split};
    const FFPS_STAGE_ENCODER group2[] = {EmitStageKind2Same, EmitStageKind2Form1, EmitStageKind2Form2,
                                         EmitStageKind2Split};
    const FFPS_STAGE_ENCODER group3[] = {EmitStageDefaultSame, EmitStageDefaultForm1, EmitStageDefaultForm2,
                                         EmitStageDefaultSplit};
    for (uint32_t form = 0; form < FFPS_FORMS; ++form) {
        EXPECT_EQ(d.groups[1][form], group1[form]);
        EXPECT_EQ(d.groups[2][form], group2[form]);
        for (uint32_t kind : {0u, 3u, 4u, 5u, 6u, 7u})
            EXPECT_EQ(d.groups[kind][form], group3[form]) << kind;
    }
    for (uint32_t kind = 8; kind < FFPS_SELECTOR_KINDS; ++kind)
        EXPECT_EQ(d.selectors[kind], kind <= 9 ? SelectStageFormBump : SelectStageFormBumpAlt);
    // Forms 1 and 2 are chosen by no selector: reaching one ends the generation.
    for (FFPS_STAGE_ENCODER unreachable : {group1[1], group1[2], group2[1], group2[2], group3[1], group3[2]}) {
        // Cleared for each encoder, so that the flag seen afterwards was raised by this call and
        // not left over from the previous one.
        G().limitHit = 0;
        Describe({Same(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF)});
        uint32_t argument = 0;
        unreachable(c, 0, &argument);
        EXPECT_EQ(G().limitHit, 1u);
        EXPECT_EQ(Count(), 0u);
    }
}

// The records of one described setup as instruction text.
std::vector<std::string> Records(FfPsNumericTest& t) {
    std::vector<std::string> text;
    // Stops at the generator's own instruction count, so entries beyond the emitted program never
    // enter the comparison and a missing or surplus record shows as a different vector length.
    for (uint32_t k = 0; k < t.G().instructionCount; ++k)
        text.push_back(t.Text(t.w->list[k]));
    return text;
}

// Runs one stage per case through the whole generation and compares the text of every record. As
// no stage has written CURRENT yet, reading it gives the diffuse input: MODULATE of TEXTURE and
// CURRENT comes out as t0 times v0.
TEST_F(StageDriverTest, EncoderRecordsOfTheEdgeCases) {
    struct Case {
        const char* what;
        std::vector<NumericStage> stages;
        uint32_t gamePatch;
        std::vector<std::string> records;
        uint8_t complete;
    };
    constexpr uint32_t kOperationPastTheTable = 31; // a colour operation past MULTIPLYADD and LERP: no record
    NumericStage toTemp = Same(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, CUR);
    toTemp.ops.resultTemp = true;
    // For LERP with ARG0 complemented, the first record forms argument 1 minus argument 2 in r5
    // and the second scales it by 1-v1 and adds argument 2 back. With t0 = 0.8, v0 = 0.2 and v1 =
    // 0.25 that is 0.6 * 0.75 + 0.2 = 0.65, the same as 0.75 * 0.8 + 0.25 * 0.2.
    const Case cases[] = {
        {"MODULATE of TEXTURE and CURRENT, all lanes",
         {Same(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, CUR)},
         0,
         {"mul_sat r0.rgba, t0, v0"},
         1},
        {"the same into TEMP", {toTemp}, 0, {"mul_sat r1.rgba, t0, v0"}, 1},
        {"SELECTARG1 of the plain texture moves it unclamped",
         {Same(kKindArgb, D3DTOP_SELECTARG1_VALUE, TEX, DIF)},
         0,
         {"mov r0.rgba, t0"},
         1},
        {"SELECTARG1 of the complemented texture is clamped",
         {Same(kKindArgb, D3DTOP_SELECTARG1_VALUE, TEX | CMP, DIF)},
         0,
         {"mov_sat r0.rgba, 1-t0"},
         1},
        {"LERP without complement: one record",
         {Same(kKindArgb, D3DTOP_LERP_VALUE, TEX, DIF, SPC)},
         0,
         {"lrp_sat r0.rgba, t0, v1, v0"},
         1},
        {"LERP with ARG0 complemented: through a temporary",
         {Same(kKindArgb, D3DTOP_LERP_VALUE, TEX, DIF, SPC | CMP)},
         0,
         {"mad r5.rgba, v0, -one, t0", "mad_sat r0.rgba, r5, 1-v1, v0"},
         1},
        {"split DOTPRODUCT3: one four-lane record",
         {Split(kKindArgb, D3DTOP_DOTPRODUCT3_VALUE, TEX, DIF, D3DTOP_SELECTARG1_VALUE, DIF, TEX)},
         0,
         {"dp3_sat r0.rgba, t0_bias_x2, v0_bias_x2"},
         1},
        {"alpha DISABLE: CURRENT's alpha moved",
         {Split(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF, D3DTOP_DISABLE_VALUE, TEX, DIF)},
         0,
         {"add_sat r0.rgb, t0.bgrb, v0.bgrb", "mov r0.a, v0.aaaa"},
         0},
        {"alpha DISABLE with game-patch bit 0x4: folded into the colour record",
         {Split(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF, D3DTOP_DISABLE_VALUE, TEX, DIF)},
         0x4,
         {"add_sat r0.rgba_fix, t0.bgrb, v0.bgrb"},
         1},
        {"no-alpha MODULATE with the texture first",
         {Same(kKindXrgb, D3DTOP_MODULATE_VALUE, TEX, DIF)},
         0,
         {"mul_sat_coissue r0.rgba, t0.bgrr, v0.bgrg"},
         1},
        {"no-alpha MODULATE with the texture second",
         {Same(kKindXrgb, D3DTOP_MODULATE_VALUE, TFC, TEX)},
         0,
         {"mul_sat_coissue r0.rgba, c20.bgrb, t0.bgrr"},
         1},
        {"no-alpha SUBTRACT of the texture",
         {Same(kKindXrgb, D3DTOP_SUBTRACT_VALUE, DIF, TEX)},
         0,
         {"add_sat_coissue r0.rgba, v0.bgrb, -t0.bgrg"},
         1},
        {"no-alpha split: the alpha part reads one",
         {Split(kKindXrgb, D3DTOP_ADD_VALUE, TEX, DIF, D3DTOP_MODULATE_VALUE, TEX, DIF | CMP)},
         0,
         {"add_sat r0.rgb, t0.bgrb, v0.bgrb", "mul_sat r0.a, one.aaaa, 1-v0.aaaa"},
         0},
        {"alpha DISABLE with game-patch bit 0x4 after a colour part that wrote nothing: CURRENT's alpha moved",
         {Split(kKindArgb, kOperationPastTheTable, TEX, DIF, D3DTOP_DISABLE_VALUE, TEX, DIF)},
         0x4,
         {"mov r0.a, v0.aaaa"},
         0},
        {"BUMPENVMAP colour of a split stage writes only the alpha record",
         {Split(kKindArgb, D3DTOP_BUMPENVMAP_VALUE, TEX, DIF, D3DTOP_SELECTARG1_VALUE, TEX, DIF)},
         0,
         {"mov r0.a, t0.aaaa"},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        // The patch word goes into the rebuilt fixture before Generate, because bit 0x4 changes
        // which records are emitted: alpha DISABLE then folds into the colour record, but only if
        // the colour part wrote one.
        w->hal.GamePatch[0] = k.gamePatch;
        Describe(k.stages);
        ASSERT_EQ(Generate(), 0u);
        EXPECT_EQ(Records(*this), k.records);
        // In these cases the flag is 1 when the last record writes all four lanes and 0 when it
        // writes alpha alone, even if a colour record before it covers the other three.
        EXPECT_EQ(w->complete, k.complete);
        // A stage into TEMP must leave CURRENT's state at 0, since later reads of CURRENT still
        // have to find the diffuse input. The result pointer follows the destination, so it names
        // the TEMP state in that case.
        EXPECT_EQ(G().currentState, k.stages[0].ops.resultTemp ? 0u : FFPS_STATE_ACCUMULATOR_WRITTEN);
        EXPECT_EQ(G().resultState, k.stages[0].ops.resultTemp ? &G().tempState : &G().currentState);
    }
}

// A texture without alpha must read as one in lane 3 while its colour lanes still come from the
// texture. The record does this by pointing the texture's lane-3 selector at the slot that holds
// the constant one, so a single four-lane record is enough.
TEST_F(StageDriverTest, NoAlphaRecordsNameTheOperandOfEachLaneThree) {
    struct Case {
        const char* what;
        NumericStage stage;
        uint32_t a, b, c; // lane-3 selectors of slots A, B, C
        uint32_t bReg, cReg;
    };
    // Selectors 0, 1 and 2 stand for slots A, B and C. For MODULATE with the texture first, A
    // holds the texture and selects 2, the one in slot C, while B holds DIFFUSE and selects 1,
    // itself. For ADD with the texture first, the one sits in B, so A selects 1 and DIFFUSE in C
    // selects 2.
    const Case cases[] = {
        {"SELECTARG1", Same(kKindXrgb, D3DTOP_SELECTARG1_VALUE, TEX, DIF), 1, 3, 3, FFPS_REG_ONE, FFPS_REG_ZERO},
        {"MODULATE, texture first", Same(kKindXrgb, D3DTOP_MODULATE_VALUE, TEX, DIF), 2, 1, 3, 0x08, FFPS_REG_ONE},
        {"MODULATE4X, texture second", Same(kKindXrgb, D3DTOP_MODULATE4X_VALUE, DIF, TEX), 0, 2, 3, 0x20, FFPS_REG_ONE},
        {"ADD, texture first", Same(kKindXrgb, D3DTOP_ADD_VALUE, TEX, DIF), 1, 3, 2, FFPS_REG_ONE, 0x08},
        {"ADDSIGNED, texture second", Same(kKindXrgb, D3DTOP_ADDSIGNED_VALUE, DIF, TEX), 0, 3, 1, FFPS_REG_ONE, 0x20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        Describe({k.stage});
        ASSERT_EQ(Generate(), 0u);
        ASSERT_EQ(Count(), 1u);
        const NATIVE_PS_INSTR& r = At(0);
        EXPECT_EQ(GetPsField(r, PS_ALPHA_COISSUE), 1u);
        // The swizzle packs two bits per lane, so shifting by 6 leaves the selector of lane 3.
        EXPECT_EQ(GetPsField(r, PS_SRC0_SWIZZLE) >> 6, k.a);
        EXPECT_EQ(GetPsField(r, PS_SRC1_SWIZZLE) >> 6, k.b);
        EXPECT_EQ(GetPsField(r, PS_SRC2_SWIZZLE) >> 6, k.c);
        EXPECT_EQ(GetPsField(r, PS_SRC1_SEL), k.bReg);
        EXPECT_EQ(GetPsField(r, PS_SRC2_SEL), k.cReg);
    }
}

// Premodulation is asked for by one stage but emitted between it and the next, because it
// multiplies CURRENT by the next stage's texture. The test therefore needs two stages, and the
// kind under test is that of the second.
TEST_F(StageDriverTest, PremodulateWords) {
    struct Case {
        const char* what;
        uint32_t colourOp, alphaOp, kind;
        std::vector<uint32_t> word1; // of the premodulation records, colour first
    };
    // Stage 1 reads CURRENT in accumulator 0x10 and its texture in texture register 0x21.
    const uint32_t b2 = 2;
    // Register 0x21 times 4 with bank 2 gives 0x86, which shifted by 15 is 0x430000, so the full
    // word is 0xE4437210. A next stage without texture alpha uses the word for the constant one in
    // its alpha record, 0xE4037210, so alpha passes unchanged.
    const uint32_t texture = 0x10 | ((0x21 * 4 | b2) << 15) | 0xE4007200;
    const uint32_t one = 0x10 | b2 << 15 | 0xE4027200;
    const Case cases[] = {
        {"colour", D3DTOP_PREMODULATE_VALUE, D3DTOP_SELECTARG1_VALUE, kKindArgb, {texture}},
        {"alpha", D3DTOP_SELECTARG1_VALUE, D3DTOP_PREMODULATE_VALUE, kKindArgb, {texture}},
        {"both", D3DTOP_PREMODULATE_VALUE, D3DTOP_PREMODULATE_VALUE, kKindArgb, {texture, texture}},
        {"both, no texture alpha", D3DTOP_PREMODULATE_VALUE, D3DTOP_PREMODULATE_VALUE, kKindXrgb, {texture, one}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        NumericStage first = Split(kKindArgb, k.colourOp, DIF, TEX, k.alphaOp, DIF, TEX);
        Describe({first, Same(k.kind, D3DTOP_ADD_VALUE, CUR, SPC)});
        ASSERT_EQ(Generate(), 0u);
        // Stage 0's records, the premodulation, stage 1's record.
        const uint32_t at = k.colourOp == k.alphaOp ? 1 : 2;
        // Equal colour and alpha operations make stage 0 a single record, so premodulation starts
        // at index 1; different ones take two records and it starts at 2. The final 1 is stage 1's
        // own record, which keeps an extra premodulation from going unnoticed.
        ASSERT_EQ(Count(), at + k.word1.size() + 1);
        const bool colour = k.colourOp == D3DTOP_PREMODULATE_VALUE;
        for (uint32_t n = 0; n < k.word1.size(); ++n) {
            // The alpha form of word 0 applies to the second of two records, and to the first when
            // the colour operation does not premodulate. With bank 2 the two forms shift to
            // 0x18F00 for colour and 0x19100 for alpha.
            const bool alphaRecord = !colour || n == 1;
            EXPECT_TRUE(
                WordsAre(At(at + n), (b2 | (alphaRecord ? 0x320u : 0x31Cu)) << 7, k.word1[n], b2 | 0x18440000u));
        }
    }
}

// Calls the scale step directly, without a generation, so the only record in the list is the one
// it writes. Both stages go to TEMP, which is why the expected words name register 1 as both
// source and destination.
TEST_F(StageDriverTest, ResultScaleOfTheDirectDrawObjectContext) {
    SetBanks(1, 0, 2);
    NumericStage s = Same(kKindArgb, D3DTOP_ADD_VALUE, TEX, DIF);
    s.ops.resultTemp = true;
    Describe({s, s});
    Colour(1) |= FFPS_OP_SCALED;
    EmitStageResultScale(c, 0); // requests its constant, writes nothing
    EXPECT_EQ(Count(), 0u);
    EmitStageResultScale(c, 1);
    // The constant index moves with the stage: 14 for stage 0 and 15 for stage 1. The slot is
    // looked up instead of fixed, since the word must carry whichever slot the constant was given.
    const uint32_t k = FfDoubles().slotOfIndex.at(15);
    EXPECT_EQ(FfDoubles().slotOfIndex.count(14), 1u);
    ASSERT_EQ(Count(), 1u);
    EXPECT_TRUE(WordsAre(At(0), (2 | 0x33Cu) << 7 | 1, ((2 | k * 4) << 15) | 1 | 0xE4807210u, 1 | 0x18440000u));
}

} // namespace
} // namespace orx_test::ffps_stages_test

namespace orx_test::ffps_stages_test {
namespace {

using BumpPairTest = FfPsNumericTest;

// Stage 0 only perturbs coordinates, so its alpha operation leaves no record: record 0 is the
// matrix step and record 1 is already stage 1's multiply. Between them the program switches to its
// second phase, as the dependent fetch needs the computed coordinates.
TEST_F(BumpPairTest, BumpEnvMapOfAV8U8StageBeforeAnArgbStage) {
    c->componentMap = 0; // both stages read coordinate set 0
    NumericStage bump;
    bump.kind = kKindV8U8;
    bump.ops = {D3DTOP_BUMPENVMAP_VALUE, TEX, CUR, 0, D3DTOP_SELECTARG1_VALUE, TEX, CUR, 0};
    NumericStage next;
    next.ops = {D3DTOP_MODULATE_VALUE, TEX, DIF, 0, D3DTOP_MODULATE_VALUE, TEX, DIF, 0};
    Describe({bump, next});
    w->textures[0].Format = SURFACE_FORMAT_V8U8;
    ASSERT_EQ(Generate(), 0u) << Listing();
    // The value 1 without bit 2 shows that the pair stayed with the by-table driver; the general
    // driver reports 2.
    EXPECT_EQ(R()->generationMode, 1u);
    // Stage 1 delivers its coordinates; its texture is the dependent fetch at index 8.
    EXPECT_EQ(w->fetch[1], 0x22A8);
    EXPECT_EQ(w->fetch[8], 0x0288);
    const uint32_t k = FfDoubles().slotOfIndex.at(14);
    // Matrix times 2 in A read (y, z, w, x), the texel (y, z, y, z) biased in B, stage 1's coordinates (y, y, z, z)
    // in C, into coordinate register 0x20 of bank B1.
    ASSERT_GE(Count(), 1u);
    EXPECT_TRUE(WordsAre(At(0), 0x20 | 1u << 7 | 0xFu << 9 | 2u << 25,
                         (0x40 + k) | 0x39u << 7 | 2u << 15 | 0x20u << 17 | 0x99u << 24,
                         2 | 0x21u << 2 | 0xA5u << 9 | 2u << 17 | 1u << 19 | 11u << 27));
    // Stage 1 reads the dependent fetch as texture register 0 of phase 1.
    EXPECT_EQ(G().operands[1].word, 0x00E48020u);
    EXPECT_EQ(G().phaseIndex, 1u);
    // The second phase starts at instruction 1, directly after the one matrix record. An extra
    // record in the first phase would have to move this start as well.
    EXPECT_EQ(w->phases[1] >> FFPS_PHASE_FIRST_SHIFT, 1u);
    EXPECT_EQ(Text(At(1)), "mul_sat r0.rgba, t0, v0");
}

// The luminance form adds one record after the matrix step and takes a second constant, index 15
// beside the matrix at 14. The scaled luminance has to travel in a register to the next phase,
// where the perturbed stage uses it.
TEST_F(BumpPairTest, LuminanceAddsTheScaleAndOffsetIntoTheCarry) {
    c->componentMap = 0;
    NumericStage bump;
    bump.kind = 4;
    bump.ops = {D3DTOP_BUMPENVMAPLUMINANCE_VALUE, TEX, CUR, 0, D3DTOP_SELECTARG1_VALUE, TEX, CUR, 0};
    NumericStage next;
    next.ops = {D3DTOP_SELECTARG1_VALUE, TEX, DIF, 0, D3DTOP_SELECTARG1_VALUE, TEX, DIF, 0};
    Describe({bump, next});
    w->textures[0].Format = SURFACE_FORMAT_X8L8V8U8;
    ASSERT_EQ(Generate(), 0u) << Listing();
    const uint32_t l = FfDoubles().slotOfIndex.at(15);
    ASSERT_GE(Count(), 2u);
    // Scale (z) times the luminance (lane x) plus offset (y), clamped, into the carry register of bank B2.
    EXPECT_TRUE(WordsAre(At(1), 0x60 | 2u << 7 | 0xFu << 9 | 3u << 15,
                         (0x40 + l) | 0xAAu << 7 | 2u << 15 | 0x20u << 17 | 0x00u << 24,
                         2 | (0x40 + l) << 2 | 0x55u << 9 | 2u << 17 | 1u << 22 | 1u << 27));
    // The luminance entry is indexed by the perturbed stage, 1, and not by the bump stage that
    // computed the value.
    EXPECT_EQ(G().operands[FFPS_OPERAND_LUMINANCE + 1].word, 0x00E48120u);
}

// Two bump pairs need two dependent fetches, placed after the eight stage words at indices 8 and
// 9. An array of 9 entries holds just the first, so the second must end the generation, while 10
// entries are exactly enough.
TEST_F(BumpPairTest, AFullDependentFetchAreaEndsTheGeneration) {
    c->componentMap = 0;
    NumericStage bump;
    bump.kind = kKindV8U8;
    bump.ops = {D3DTOP_BUMPENVMAP_VALUE, TEX, CUR, 0, D3DTOP_SELECTARG1_VALUE, TEX, CUR, 0};
    NumericStage next = Same(kKindArgb, D3DTOP_ADD_VALUE, TEX, CUR);
    Describe({bump, next, bump, next});
    w->textures[0].Format = SURFACE_FORMAT_V8U8;
    w->textures[2].Format = SURFACE_FORMAT_V8U8;
    FfDoubles().slotOfIndex.clear();
    Bind(9); // the stage words and one dependent fetch
    // Marks the entry just past the bound array, so a write made before the size check would be
    // seen even though the generation fails.
    w->fetch[9] = 0x7777;
    EXPECT_EQ(GenerateFixedPixelProgram(c), FFPS_GENERATION_FAILED);
    EXPECT_EQ(w->fetch[9], 0x7777);
    EXPECT_TRUE(GuardsIntact());
    Bind(10);
    EXPECT_EQ(GenerateFixedPixelProgram(c), 0u);
    EXPECT_EQ(w->fetch[9], 0x0688); // stage 3's dependent fetch
}

} // namespace
} // namespace orx_test::ffps_stages_test

namespace orx_test::ffps_stages_test {
namespace {

using GeneralDriverTest = FfPsNumericTest;

// Stage 0 samples an sRGB texture: the general driver takes every stage.
NumericStage SrgbFirst(uint32_t op, uint32_t a1, uint32_t a2, uint32_t a0 = 0) {
    NumericStage s = Same(kKindArgb, op, a1, a2, a0);
    s.srgb = true;
    return s;
}

// In the general driver a stage computes into a fresh temporary and a last record moves the result
// to the accumulator. The linearised texture is in r5, the stage result in r6, and r7 and r8 hold
// modified arguments.
TEST_F(GeneralDriverTest, RecordsOfTheEdgeCases) {
    struct Case {
        const char* what;
        std::vector<NumericStage> stages;
        std::vector<std::string> records; // after stage 0's linearisation
        uint8_t complete;
    };
    // The dot product first expands both arguments with add_x2 and minus a half, so 0.75 becomes
    // (0.75 - 0.5) * 2 = 0.5. Its result fills all four lanes, which is why the alpha ADD of that
    // case gives no record.
    const Case cases[] = {
        {"MODULATE of TEXTURE and CURRENT: one clamped multiply into a fresh temporary",
         {SrgbFirst(D3DTOP_MODULATE_VALUE, TEX, CUR)},
         {"mul_sat r6.rgba, r5, v0", "mov_sat r0.rgba, r6"},
         1},
        {"MODULATE colour, SELECTARG2 alpha: two records to one destination",
         {[] {
             NumericStage s = Split(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, CUR, D3DTOP_SELECTARG2_VALUE, TEX, DIF);
             s.srgb = true;
             return s;
         }()},
         {"mul_sat r6.rgb, r5, v0", "mov_sat r6.a, v0", "mov_sat r0.rgba, r6"},
         1},
        {"SELECTARG1 of the complemented texture: one minus it first",
         {SrgbFirst(D3DTOP_SELECTARG1_VALUE, TEX | CMP, DIF)},
         {"add r7.rgba, -r5, one", "mov_sat r6.rgba, r7", "mov_sat r0.rgba, r6"},
         1},
        {"colour DOTPRODUCT3: both expansions and one four-lane dot product",
         {[] {
             NumericStage s = Split(kKindArgb, D3DTOP_DOTPRODUCT3_VALUE, TEX, DIF, D3DTOP_ADD_VALUE, TEX, DIF);
             s.srgb = true;
             return s;
         }()},
         {"add_x2 r7.rgba, r5, -half", "add_x2 r8.rgba, v0, -half", "dp3_sat r6.rgba, r7, r8", "mov_sat r0.rgba, r6"},
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        Describe(k.stages);
        ASSERT_EQ(Generate(), 0u) << Listing();
        std::vector<std::string> records;
        // Starts at 1 because record 0 is the linearisation of stage 0's texture, the same in
        // every case.
        for (uint32_t n = 1; n < Count(); ++n)
            records.push_back(Text(At(n)));
        EXPECT_EQ(records, k.records);
        EXPECT_EQ(w->complete, k.complete);
        // The state still names temporary 6 with the written bit set, although the last record
        // also copied the value to the accumulator.
        EXPECT_EQ(G().currentState, 6u << FFPS_STATE_TEMP_SHIFT | 1);
    }
}

// The first two stages run by table and the sRGB texture at stage 2 starts the general driver, so
// CURRENT must survive the change of driver. The pixel comparison covers this path, and the state
// checks show where each value ended up.
TEST_F(GeneralDriverTest, ConstantsResultArgAndTheHandOver) {
    // Stage 3's CONSTANT is index 9, TFACTOR always 4; a stage into TEMP leaves CURRENT as it was.
    NumericStage first = Same(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF);
    NumericStage toTemp = Same(kKindArgb, D3DTOP_ADD_VALUE, D3DTA_CONSTANT_VALUE, TFC);
    toTemp.ops.resultTemp = true;
    NumericStage srgb = SrgbFirst(D3DTOP_ADD_VALUE, CUR, D3DTA_TEMP_VALUE);
    Describe({first, first, srgb, toTemp, Same(kKindArgb, D3DTOP_ADD_VALUE, CUR, D3DTA_TEMP_VALUE)});
    ASSERT_EQ(Generate(), 0u) << Listing();
    EXPECT_EQ(FfDoubles().slotOfIndex.count(9), 1u);
    EXPECT_EQ(FfDoubles().slotOfIndex.count(4), 1u);
    EXPECT_EQ(R()->generationMode, 2u);
    EXPECT_TRUE(
        Matches({first, first, srgb, toTemp, Same(kKindArgb, D3DTOP_ADD_VALUE, CUR, D3DTA_TEMP_VALUE)}, 86300, 200));
    // Stages 0 and 1 wrote the CURRENT accumulator; the hand-over gave CURRENT a temporary (entry 24 the
    // accumulator, entry 24 + n the temporary), and TEMP, never written before, one of its own at stage 3.
    EXPECT_EQ(G().operands[FFPS_OPERAND_CURRENT].word, 0x00E48010u);
    EXPECT_EQ(G().currentState & 0xF, 1u);
    EXPECT_EQ(G().tempState & 0xF, 1u);
}

// Checks the limit from both sides. Temporaries 0 to 4 are fixed, so a limit of 7 leaves two for a
// stage that needs more, and the refused request must not hand out a register beyond the limit.
TEST_F(GeneralDriverTest, SevenTemporariesEndAStageWithThreeComplementedArguments) {
    w->limits[HW_LIMIT_PS_TEMPORARIES] = 7; // 5 and 6 are free
    Describe({SrgbFirst(D3DTOP_SELECTARG1_VALUE, TEX, DIF),
              Same(kKindArgb, D3DTOP_LERP_VALUE, TEX | CMP, DIF | CMP, SPC | CMP)});
    EXPECT_EQ(Generate(), FFPS_GENERATION_FAILED);
    EXPECT_TRUE(GuardsIntact());
    for (uint32_t t : FfDoubles().temporariesHanded)
        EXPECT_TRUE(t == FFPS_NO_TEMPORARY || (t >= 5 && t < 7)) << t;
    // With ten (CURRENT's temporary, three complements and the blend's) the same program fits.
    TearDown();
    SetUp();
    // A limit of 10 frees temporaries 5 to 9, and the program needs exactly five at once: 1 for
    // CURRENT, 3 for the complements and 1 for the blend. An extra temporary held during the blend
    // would break this case.
    w->limits[HW_LIMIT_PS_TEMPORARIES] = 10;
    Describe({SrgbFirst(D3DTOP_SELECTARG1_VALUE, TEX, DIF),
              Same(kKindArgb, D3DTOP_LERP_VALUE, TEX | CMP, DIF | CMP, SPC | CMP)});
    EXPECT_EQ(Generate(), 0u);
}

// A CURRENT in channel-pair form meeting the general driver's bump hand-over, and a premodulation asked for in
// the channel-pair pass before any result is in pair form, end the generation with nothing more written.
TEST_F(GeneralDriverTest, ChannelPairFormsEndTheGeneration) {
    Describe({Same(kKindArgb, D3DTOP_BUMPENVMAP_VALUE, TEX, CUR), Same(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF),
              Same(kKindArgb, D3DTOP_ADD_VALUE, CUR, DIF)});
    G().bumpStages[0] = 2; // stage 2 is only carried
    G().bumpStageCount = 1;
    // The pair has to be consistent in three places: the state names temporary 5 as the first
    // half, the operand entry of 5 links to that of 7, and the entry of 7 ends the chain with a
    // null second.
    G().currentState = 0x5011; // written, in the pair of temporaries 5 and 7
    G().operands[FFPS_OPERAND_REGISTER + 7] = FFPS_OPERAND{0x70A04710, nullptr};
    G().operands[FFPS_OPERAND_REGISTER + 5] = FFPS_OPERAND{0x60A04510, &G().operands[FFPS_OPERAND_REGISTER + 7]};
    G().operands[2] = FFPS_OPERAND{FFPS_OPD_TEXTURE_RESULT + 0x200, nullptr};
    EmitBumpEnvGeneral(c);
    EXPECT_EQ(G().limitHit, 1u) << Listing();
    EXPECT_EQ(Count(), 1u); // stage 2's carry only
    EXPECT_EQ(G().phaseIndex, 0u);
    EXPECT_EQ(w->phases[1], FFPS_PHASE_UNUSED);

    // Both are reset so that the second half measures the premodulation call alone; otherwise the
    // flag and the carry record left by the bump hand-over would decide the result.
    G().limitHit = 0;
    G().instructionCount = 0;
    Control(1) |= FFPS_CONTROL_PREMODULATE_COLOR;
    EmitPremodulateGeneral(&w->hal, 1, 1);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_EQ(Count(), 0u);
    EXPECT_TRUE(GuardsIntact());
}

} // namespace
} // namespace orx_test::ffps_stages_test

namespace orx_test::ffps_stages_test {
namespace {

// The register-state hand-over before the channel-pair pass: each written value gets a pair of temporaries
// (the YZ half's descriptor names the XW half's as its second), keeping where the value now is as the pair's
// source; an unwritten one gives its reserved temporary back.
TEST_F(GeneralDriverTest, ThePairedPassHandsEachWrittenValueAPair) {
    // Base words for temporary 0, with the register number added at bit 8: the YZ half in
    // temporary 5 is 0x60A04510 and the XW half in temporary 7 is 0x70A04710. The accumulator
    // words are used whole.
    constexpr uint32_t kYz = 0x60A04010, kXw = 0x70A04010, kAccCurrent = 0x00E48010, kAccTemp = 0x00E48110;
    struct Case {
        const char* What;
        uint32_t Current, Temp; // states before
        uint32_t InUse;         // temporaries already allocated
    };
    // In a state, bit 0 means written, bit 1 carried, bit 5 held in the accumulator, and bits 12
    // to 15 give the temporary. So 6u << 12 | 0x01 is a written value in temporary 6, and 0x23 is
    // a carried one in its accumulator.
    const Case cases[] = {
        {"CURRENT in temporary 6, TEMP unwritten", 6u << 12 | 0x01, 0, 1u << 6},
        {"CURRENT in its accumulator, TEMP carried in its accumulator", 0x21, 0x23, 0},
        {"CURRENT handed over in temporary 5, TEMP in temporary 9 and carried", 5u << 12 | 0x241, 9u << 12 | 0x03,
         1u << 5 | 1u << 9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.What);
        TearDown();
        SetUp();
        Describe({Same(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF)});
        G().currentState = k.Current;
        G().tempState = k.Temp;
        G().tempInUseMask = k.InUse;
        // Filled with ones so that the exact comparison at the end fails if old bits are merely
        // added to.
        G().liveTempMask = 0xFFFF; // cleared first
        // A marker that shows whether TEMP's operand entry was rewritten. A carried value must
        // keep its entry, and in this table TEMP is the one carried in an accumulator.
        const FFPS_OPERAND untouchedTemp{0x12345678, nullptr};
        G().operands[FFPS_OPERAND_TEMP] = untouchedTemp;
        BeginPairedPass(&w->hal);
        ASSERT_EQ(G().limitHit, 0u);
        uint32_t live = 0, fresh = 0;
        const uint32_t befores[2] = {k.Current, k.Temp};
        const uint32_t afters[2] = {G().currentState, G().tempState};
        // Index 0 is CURRENT and index 1 is TEMP, and the temporary reserved for each has that
        // same number. Expected masks are built up over both values and compared after the loop.
        for (uint32_t v = 0; v < 2; ++v) {
            const uint32_t before = befores[v], after = afters[v], reserved = v;
            const uint32_t yz = after >> 12 & 0xF;
            if ((before & 1) == 0) {
                EXPECT_EQ(after, before);
                EXPECT_EQ(G().tempInUseMask >> reserved & 1, 0u) << "reserved temporary " << reserved << " given back";
                continue;
            }
            live |= 1u << reserved;
            // Every written value ends in the pair form (bits 0 and 4), its carried bit kept.
            EXPECT_EQ(after & 0x13, 0x11u | (before & 2));
            const FFPS_OPERAND& half = G().operands[FFPS_OPERAND_REGISTER + yz];
            ASSERT_NE(half.second, nullptr);
            // The XW half's number is not in the state, so it is recovered from the position of
            // the linked entry in the operand table. A link to an entry before the register range
            // wraps to a huge unsigned number, which the range check below rejects.
            const uint32_t xw = static_cast<uint32_t>(half.second - G().operands) - FFPS_OPERAND_REGISTER;
            ASSERT_LT(xw, 16u);
            EXPECT_EQ(half.word, kYz + yz * 0x100);
            EXPECT_EQ(half.second->word, kXw + xw * 0x100);
            EXPECT_EQ(half.second->second, nullptr);
            EXPECT_NE(xw, yz);
            live |= 1u << yz | 1u << xw;
            fresh |= 1u << xw;
            // Drops the carried bit and the temporary's number, leaving the bits that tell the
            // three starting places apart: 0x01 for a temporary, 0x21 for the accumulator and 0x41
            // for a value handed over.
            const uint32_t where = before & 0xF1;
            if (where == 0x01) {
                // From a temporary o: o stays the source (bits 16-19), a fresh pair p, q.
                EXPECT_EQ(after, (before >> 12 & 0xF) << 16 | yz << 12 | (before & 2) | 0x51);
                live |= 1u << (before >> 12 & 0xF);
                fresh |= 1u << yz;
            } else if (where == 0x21) {
                // From the accumulator: the reserved temporary is the source, a fresh pair p, q.
                EXPECT_EQ(after, reserved << 16 | yz << 12 | (before & 2) | 0x251);
                fresh |= 1u << yz;
                if ((before & 2) == 0)
                    EXPECT_EQ(G().operands[FFPS_OPERAND_CURRENT + v].word, v == 0 ? kAccCurrent : kAccTemp);
                else
                    EXPECT_EQ(G().operands[FFPS_OPERAND_CURRENT + v].word, untouchedTemp.word) << "carried";
            } else {
                // Handed over in a temporary: it becomes the YZ half, one fresh XW half beside it.
                EXPECT_EQ(after, before | 0x10);
                EXPECT_EQ(yz, before >> 12 & 0xF);
            }
        }
        // An exact match: the reserved temporary, both halves and any old source of each written
        // value are live, and nothing else is. A missing bit would let a register in use be taken
        // again.
        EXPECT_EQ(G().liveTempMask, live);
        // Fresh halves were free before and are allocated now; none is a reserved temporary.
        EXPECT_EQ(fresh & (k.InUse | 3u), 0u);
        EXPECT_EQ(G().tempInUseMask & fresh, fresh);
    }
    // A value already in the pair form keeps its state and its reserved temporary.
    TearDown();
    SetUp();
    Describe({Same(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF)});
    // Bits 0 and 4 of 0x5011 mark a written value already in pair form. The pass must not allocate
    // a second pair for it, and just the reserved temporary 0 enters the live mask.
    G().currentState = 0x5011;
    G().tempState = 0;
    BeginPairedPass(&w->hal);
    EXPECT_EQ(G().currentState, 0x5011u);
    EXPECT_EQ(G().liveTempMask, 1u);
}

// With a limit of 4, temporaries 0 and 1 are reserved and 2 and 3 hold the two values, so no
// register is left for a fresh pair. The pass has to raise the limit flag and leave the guards
// around the buffers untouched.
TEST_F(GeneralDriverTest, ThePairedPassWithoutFreeTemporariesFailsTheGeneration) {
    Describe({Same(kKindArgb, D3DTOP_MODULATE_VALUE, TEX, DIF)});
    w->limits[HW_LIMIT_PS_TEMPORARIES] = 4;
    G().currentState = 2u << 12 | 0x01;
    G().tempState = 3u << 12 | 0x01;
    G().tempInUseMask = 1u << 2 | 1u << 3;
    BeginPairedPass(&w->hal);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_TRUE(GuardsIntact());
}

} // namespace
} // namespace orx_test::ffps_stages_test
