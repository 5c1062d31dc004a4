// The fetch words of a bump-perturbed stage: the coordinate delivery that replaces its own fetch, and the
// dependent fetches appended from index 8 up to the end of the fetch array.
#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_native.h"
#include "UserModeDX/state/state_services.h"
#include "tests/UserModeDX/ffpipe/ffps_fixture.h"
#include "tests/support/stand_ins.h"

ORX_REAL_DECLARE(EmitBorderColorEmulation);

namespace orx_test {
namespace {

using BumpFetchTest = FfPsTest;

TEST_F(BumpFetchTest, CoordinateDeliveryReplacesTheStageFetch) {
    struct Case {
        const char* what;
        uint32_t stage;
        uint32_t componentMap;
        uint16_t before;
        uint16_t after;
    };
    const Case cases[] = {
        // Stage 1 reading set 0, unprojected: the word of the first bump-mapping sample.
        {"unprojected, set 0", 1, 0x00000000, 0x0281, 0x22A8},
        {"unprojected, set 5", 2, 0x00000500, 0x0481, 0x24AD},
        {"unprojected keeps three bits of the set", 3, 0x0000E000, 0x0681, 0x26AE},
        {"projected keeps four bits of the set", 3, 0x0000E000, 0x06C1, 0x26FE},
        {"projected, set 2", 0, 0x00000002, 0x0042, 0x20F2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->componentMap = k.componentMap;
        w->fetch[k.stage] = k.before;
        EXPECT_EQ(SetDependentFetchWord(c, k.stage), 1u);
        EXPECT_EQ(w->fetch[k.stage], k.after) << std::hex << w->fetch[k.stage];
        EXPECT_EQ(G().limitHit, 0u);
    }
}

TEST_F(BumpFetchTest, DependentFetchesFromIndexEight) {
    c->componentMap = 0x00000010; // stage 1 reads set 1
    Control(1) = 1u << FFPS_CONTROL_SHAPE_SHIFT;
    Control(2) = 3u << FFPS_CONTROL_SHAPE_SHIFT;
    G().nextDependentFetch = 0; // a fresh generation: the area starts at 8
    EXPECT_EQ(AppendDependentFetch(c, 1), 0u);
    EXPECT_EQ(w->fetch[8], 0x0289); // shape 1 << 7 | stage 1 << 9 | 8 | set 1
    EXPECT_EQ(G().nextDependentFetch, 9u);
    EXPECT_EQ(AppendDependentFetch(c, 2), 1u);
    EXPECT_EQ(w->fetch[9], 0x0588); // shape 3, stage 2, set 0
    EXPECT_EQ(G().nextDependentFetch, 10u);
    // Shape 0 and a set above 7: the set keeps three bits.
    c->componentMap = 0x00000D00;
    Control(2) = 0;
    EXPECT_EQ(AppendDependentFetch(c, 2), 2u);
    EXPECT_EQ(w->fetch[10], 0x040D);
    EXPECT_EQ(G().limitHit, 0u);
}

TEST_F(BumpFetchTest, AFullFetchArrayEndsTheGeneration) {
    Bind(10); // room for indices 8 and 9 only
    G().nextDependentFetch = 8;
    EXPECT_EQ(AppendDependentFetch(c, 0), 0u);
    EXPECT_EQ(AppendDependentFetch(c, 0), 1u);
    EXPECT_EQ(G().limitHit, 0u);
    const uint16_t after = w->fetch[10];
    EXPECT_EQ(AppendDependentFetch(c, 0), FFPS_NO_DEPENDENT_FETCH);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_EQ(G().nextDependentFetch, 10u);
    EXPECT_EQ(w->fetch[10], after);
    // An array shorter than the stage's own index, a missing array, a stage beyond the eighth.
    G().limitHit = 0;
    Bind(2);
    w->fetch[3] = 0x1234;
    EXPECT_EQ(SetDependentFetchWord(c, 3), 0u);
    EXPECT_EQ(w->fetch[3], 0x1234);
    EXPECT_EQ(G().limitHit, 1u);
    G().fetchWords = nullptr;
    EXPECT_EQ(AppendDependentFetch(c, 0), FFPS_NO_DEPENDENT_FETCH);
    EXPECT_EQ(SetDependentFetchWord(c, 0), 0u);
    EXPECT_EQ(SetDependentFetchWord(c, FFPS_STAGES), 0u);
    EXPECT_EQ(AppendDependentFetch(nullptr, 0), FFPS_NO_DEPENDENT_FETCH);
    EXPECT_TRUE(GuardsIntact());
}

// Border addressing of stage 2: texel in texture register 0x22 (class 2), second fetch in 0x25, border mask in
// constant slot 20 and border colour in slot 21, banks B0 0 and B2 2, working temporary 4.
class BorderTest : public FfPsTest {
public:
    static constexpr uint32_t kStage = 2, kEntry = 0x00E48220, kSecond = 0x25;
    void SetUp() override {
        FfPsTest::SetUp();
        adapter = std::make_unique<HW_ADAPTER>();
        adapter->FeatureWord = &settings;
        w->hal.HwAdapter = adapter.get();
        Reset();
    }
    void Reset() {
        FfDoubles() = FfPsDoubles{};
        FfDoubles().readsTexture = 1u << kStage;
        G().instructionCount = 0;
        G().limitHit = 0;
        G().borderDone[kStage] = 0;
        G().secondFetchRegister[kStage] = kSecond;
        G().secondFetchFlag[kStage] = 0;
        G().operands[kStage] = FFPS_OPERAND{kEntry, nullptr};
        Control(kStage) = FFPS_CONTROL_TEXTURE | FFPS_CONTROL_BORDER;
        c->stages[kStage].state[tstage::TEXTURETRANSFORMFLAGS] = 0;
        settings = 0;
    }
    std::unique_ptr<HW_ADAPTER> adapter;
    uint32_t settings = 0;
};

TEST_F(BorderTest, FiveRecordsSelectTheBorderColourOutsideTheUnitRange) {
    orx_real_EmitBorderColorEmulation(c, kStage, 0);
    ASSERT_EQ(Count(), 5u);
    const uint32_t expected[5][3] = {
        {0x10021E04, 0x00007225, 0x1041C80A}, // (s - HALF) * 2
        {0x10001E04, 0xE4287214, 0x0841C804}, // w * w - ONE
        {0x00001E04, 0xE4287201, 0x6041C800}, // w >= 0 ? ONE : 0
        {0x00101E04, 0xE4A87214, 0x38440002}, // -(w . border mask)
        {0x00001F04, 0x00297222, 0x6045C954}, // w.x >= 0 ? texel : border colour
    };
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_TRUE(WordsAre(At(k), expected[k][0], expected[k][1], expected[k][2])) << k << ": " << Text(At(k));
    EXPECT_EQ(G().operands[kStage].word, 0x00E48410u); // temporary 4, class 2
    EXPECT_EQ(G().borderDone[kStage], 1u);
    // The mask is asked for before the colour, both of kind 2.
    std::vector<std::vector<int64_t>> constants;
    for (const FfPsCall& call : FfDoubles().calls)
        if (call.name == "AllocFfPsConstSlot")
            constants.push_back(call.args);
    EXPECT_EQ(constants, (std::vector<std::vector<int64_t>>{{43 + kStage, 2}, {35 + kStage, 2}}));
    // A second call in the same generation writes nothing.
    orx_real_EmitBorderColorEmulation(c, kStage, 0);
    EXPECT_EQ(Count(), 5u);
    EXPECT_EQ(G().limitHit, 0u);
}

TEST_F(BorderTest, TheEntryModifierSwizzleAndTimesTwoGoToTheSelection) {
    // Texel read negated, doubled and with lanes w z y x; a fresh temporary (7) with the allocate flag.
    G().operands[kStage].word = 0x001B8220 | 1u << 25 | FFPS_OPD_TIMES2;
    FfDoubles().temporaryAnswer = 7;
    orx_real_EmitBorderColorEmulation(c, kStage, 1);
    ASSERT_EQ(Count(), 5u);
    EXPECT_EQ(CallCount("AllocFfPsTemp"), 1u);
    EXPECT_EQ(GetPsField(At(4), PS_SRC0_MOD), 1u);
    EXPECT_EQ(GetPsField(At(4), PS_SRC0_SWIZZLE), 0x1Bu);
    EXPECT_EQ(GetPsField(At(4), PS_SRC0_SEL), 0x22u);
    EXPECT_EQ(GetPsField(At(4), PS_SRC1_SEL), 0x17u);
    EXPECT_EQ(GetPsField(At(4), PS_SRC1_SWIZZLE), 0u); // lane x
    EXPECT_EQ(GetPsField(At(4), PS_SCALE_CONTROL) & 1, 1u);
    EXPECT_EQ(GetPsField(At(4), PS_DST_SEL), 7u);
    EXPECT_EQ(GetPsField(At(4), PS_OPCODE), 12u);
    EXPECT_EQ(G().operands[kStage].word, 0x00E48710u);
}

TEST_F(BorderTest, NothingWhenTheStageNeedsNoEmulation) {
    struct Case {
        const char* what;
        uint32_t settings, control, reads;
        bool done, stored;
        bool emits;
    };
    const uint32_t border = FFPS_CONTROL_TEXTURE | FFPS_CONTROL_BORDER;
    const Case cases[] = {
        {"the texture unit handles the border", 0x40, border, 1u << kStage, false, false, false},
        {"already emulated", 0, border, 1u << kStage, true, false, false},
        {"not border-addressed", 0, FFPS_CONTROL_TEXTURE, 1u << kStage, false, false, false},
        {"texture not read", 0, border, 0, false, false, false},
        {"texture not read but a bump stage", 0, border | FFPS_CONTROL_BUMP, 0, false, false, true},
        {"the application keeps its border", 0, border, 1u << kStage, false, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Reset();
        settings = k.settings;
        Control(kStage) = k.control;
        FfDoubles().readsTexture = k.reads;
        G().borderDone[kStage] = k.done ? 1 : 0;
        w->hal.GamePatch[GAME_PATCH_2_LOW] = k.stored ? 1u << 8 : 0;
        orx_real_EmitBorderColorEmulation(c, kStage, 0);
        EXPECT_EQ(Count(), k.emits ? 5u : 0u);
        EXPECT_EQ(G().operands[kStage].word, k.emits ? 0x00E48410u : kEntry);
        EXPECT_EQ(CallCount("AllocFfPsConstSlot"), k.emits ? 2u : 0u);
    }
    w->hal.GamePatch[GAME_PATCH_2_LOW] = 0;
}

TEST_F(BorderTest, AProjectedFetchIsDividedByItsLastCoordinateFirst) {
    struct Case {
        uint32_t components, lanes;
    };
    // The last coordinate spread over the lanes: y (channel G) for two components, z (channel B) for three,
    // w (channel A) for four.
    const Case cases[] = {{2, 0x55}, {3, 0x00}, {4, 0xFF}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.components);
        Reset();
        c->stages[kStage].state[tstage::TEXTURETRANSFORMFLAGS] = 0x100 | k.components;
        G().secondFetchFlag[kStage] = 1;
        FfDoubles().components[kStage] = k.components;
        orx_real_EmitBorderColorEmulation(c, kStage, 0);
        ASSERT_EQ(Count(), 7u);
        // One over the last coordinate into every lane of temporary 4.
        EXPECT_EQ(GetPsField(At(0), PS_OPCODE), 18u);
        EXPECT_EQ(GetPsField(At(0), PS_DST_SEL), 4u);
        EXPECT_EQ(GetPsField(At(0), PS_WRITE_MASK), 0xFu);
        EXPECT_EQ(GetPsField(At(0), PS_SRC0_SEL), kSecond);
        EXPECT_EQ(GetPsField(At(0), PS_SRC0_SWIZZLE), k.lanes);
        // The coordinates (x, y, z, x) times it.
        EXPECT_EQ(GetPsField(At(1), PS_OPCODE), NPSOP_MUL);
        EXPECT_EQ(GetPsField(At(1), PS_DST_SEL), 4u);
        EXPECT_EQ(GetPsField(At(1), PS_SRC0_SEL), kSecond);
        EXPECT_EQ(GetPsField(At(1), PS_SRC0_SWIZZLE), 0x24u);
        EXPECT_EQ(GetPsField(At(1), PS_SRC1_SEL), 0x14u);
        EXPECT_EQ(GetPsField(At(1), PS_SRC1_SWIZZLE), 0xE4u);
        // The unit-range test reads the divided coordinates; the rest is the plain sequence.
        EXPECT_TRUE(WordsAre(At(2), 0x10021E04, 0x00007214, 0x1041C80A)) << Text(At(2));
        EXPECT_TRUE(WordsAre(At(6), 0x00001F04, 0x00297222, 0x6045C954)) << Text(At(6));
        EXPECT_EQ(G().operands[kStage].word, 0x00E48410u);
        EXPECT_EQ(G().limitHit, 0u);
    }
}

TEST_F(BorderTest, TheDirectDrawObjectClampSelectsTheAverageOfTexelAndBorder) {
    Control(kStage) |= FFPS_CONTROL_BORDER_CLAMP;
    FfDoubles().temporaryAnswer = 7; // u
    orx_real_EmitBorderColorEmulation(c, kStage, 0);
    ASSERT_EQ(Count(), 7u);
    // u = texel * HALF, u = border colour * HALF + u.
    EXPECT_EQ(GetPsField(At(4), PS_OPCODE), NPSOP_MUL);
    EXPECT_EQ(GetPsField(At(4), PS_DST_SEL), 7u);
    EXPECT_EQ(GetPsField(At(4), PS_SRC0_SEL), 0x22u);
    EXPECT_EQ(GetPsField(At(4), PS_SRC1_SEL), FFPS_REG_HALF);
    EXPECT_EQ(GetPsField(At(5), PS_OPCODE), NPSOP_MAD);
    EXPECT_EQ(GetPsField(At(5), PS_DST_SEL), 7u);
    EXPECT_EQ(GetPsField(At(5), PS_SRC0_SEL), 0x55u); // the border colour's slot 21
    EXPECT_EQ(GetPsField(At(5), PS_SRC0_FORMAT), 2u);
    EXPECT_EQ(GetPsField(At(5), PS_SRC1_SEL), FFPS_REG_HALF);
    EXPECT_EQ(GetPsField(At(5), PS_SRC2_SEL), 0x17u);
    // The selection's third operand is u in bank B0.
    EXPECT_TRUE(WordsAre(At(6), 0x00001F04, 0x00297222, 0x6041C85C)) << Text(At(6));
    EXPECT_EQ(CallCount("AllocFfPsTemp"), 1u);
    EXPECT_EQ(CallCount("FreeFfPsTemp"), 1u);
    EXPECT_EQ(G().operands[kStage].word, 0x00E48410u);
    EXPECT_EQ(G().limitHit, 0u);
    // With a projected fetch as well: the divide, the four steps, the average and the selection, nine records.
    Reset();
    Control(kStage) |= FFPS_CONTROL_BORDER_CLAMP;
    FfDoubles().temporaryAnswer = 7;
    c->stages[kStage].state[tstage::TEXTURETRANSFORMFLAGS] = 0x104;
    G().secondFetchFlag[kStage] = 1;
    FfDoubles().components[kStage] = 4;
    orx_real_EmitBorderColorEmulation(c, kStage, 0);
    ASSERT_EQ(Count(), 9u);
    const uint32_t opcodes[9] = {18, NPSOP_MUL, NPSOP_ADD, NPSOP_MAD, 12, 7, NPSOP_MUL, NPSOP_MAD, 12};
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ(GetPsField(At(k), PS_OPCODE), opcodes[k]) << k << ": " << Text(At(k));
    EXPECT_TRUE(WordsAre(At(8), 0x00001F04, 0x00297222, 0x6041C85C)) << Text(At(8));
    EXPECT_EQ(G().limitHit, 0u);
    EXPECT_TRUE(GuardsIntact());
}

TEST_F(BorderTest, FormsNotEncodedAndFullBoundsEndTheGeneration) {
    struct Case {
        const char* what;
        uint32_t transform, secondFlag, control, entry;
        bool noSlots;
        uint32_t startCount;
        uint32_t temporary = 5;
    };
    const uint32_t border = FFPS_CONTROL_TEXTURE | FFPS_CONTROL_BORDER;
    const Case cases[] = {
        {"channel-pair texel", 0, 0, border, 0x00E44220, false, 0},
        {"no constant slot", 0, 0, border, kEntry, true, 0},
        {"four records of room", 0, 0, border, kEntry, false, FFPS_INSTRUCTION_LIMIT - 4},
        {"six records of room for a projected fetch", 0x103, 1, border, kEntry, false, FFPS_INSTRUCTION_LIMIT - 6},
        {"six records of room for the averaged clamp", 0, 0, border | FFPS_CONTROL_BORDER_CLAMP, kEntry, false,
         FFPS_INSTRUCTION_LIMIT - 6},
        {"no temporary for the average", 0, 0, border | FFPS_CONTROL_BORDER_CLAMP, kEntry, false, 0, FFPS_NO_TEMPORARY},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Reset();
        c->stages[kStage].state[tstage::TEXTURETRANSFORMFLAGS] = k.transform;
        G().secondFetchFlag[kStage] = k.secondFlag;
        Control(kStage) = k.control;
        G().operands[kStage].word = k.entry;
        FfDoubles().noSlots = k.noSlots;
        FfDoubles().temporaryAnswer = k.temporary;
        G().instructionCount = k.startCount;
        if (k.temporary == FFPS_NO_TEMPORARY)
            G().limitHit = 1; // what the allocator does when it has none
        orx_real_EmitBorderColorEmulation(c, kStage, 0);
        EXPECT_EQ(G().limitHit, 1u);
        EXPECT_EQ(Count(), k.startCount);
        EXPECT_EQ(G().operands[kStage].word, k.entry);
        // A temporary taken for the average is given back.
        EXPECT_EQ(CallCount("FreeFfPsTemp"), CallCount("AllocFfPsTemp") - (k.temporary == FFPS_NO_TEMPORARY ? 1 : 0));
        EXPECT_TRUE(GuardsIntact());
    }
    // A projection flag without a second projected fetch is the plain sequence.
    Reset();
    c->stages[kStage].state[tstage::TEXTURETRANSFORMFLAGS] = 0x102;
    orx_real_EmitBorderColorEmulation(c, kStage, 0);
    EXPECT_EQ(Count(), 5u);
    EXPECT_EQ(G().limitHit, 0u);
}

} // namespace
} // namespace orx_test
