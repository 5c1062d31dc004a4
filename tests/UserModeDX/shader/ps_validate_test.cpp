// Draw-time pieces of the pixel program: the thread control of a linked variant (expected words worked by
// hand from the cost table and the per-phase limits), the coordinate sizes of application 276 against the
// Direct3D vertex-format size codes, and the exchange of a shader's program with its substituted one.
#include <memory>

#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace orx_test {
namespace {

constexpr uint32_t kEnabled = 1u << 5;
constexpr uint32_t Phase(uint32_t fetchField, uint32_t carryField) {
    return kEnabled | fetchField << 8 | carryField << 13;
}
constexpr uint16_t Descriptor(uint32_t sampler) {
    return static_cast<uint16_t>(sampler << 9 | 2);
}
// Thread control word from its fields.
constexpr uint32_t ThreadWord(uint32_t keep, uint32_t cls, uint32_t f0, uint32_t f1, uint32_t f2, uint32_t phases,
                              uint32_t threads) {
    return keep | 2u | cls << 6 | f0 << 8 | f1 << 13 | f2 << 18 | (phases - 1) << 23 | (threads & 0x7F) << 25;
}

class PsValidateTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        image_ = std::make_unique<HW_REG_IMAGE>();
        support_ = std::make_unique<SHADER_SUPPORT>();
        block_ = std::make_unique<PACKED_CONST_BLOCK>();
        variant_ = std::make_unique<PS_VARIANT>();
        context_.state.regImage = image_.get();
        context_.engineDrawState = support_.get();
        context_.state.constBlock = block_.get();
    }
    uint32_t& Unit(uint32_t unit, uint32_t word) { return image_->words[ImageTextureUnitWord(unit, word)]; }

    std::unique_ptr<HW_REG_IMAGE> image_;
    std::unique_ptr<SHADER_SUPPORT> support_;
    std::unique_ptr<PACKED_CONST_BLOCK> block_;
    std::unique_ptr<PS_VARIANT> variant_;
};

// Two phases, each reading one descriptor. Unit 0 costs 1 (row 0, column 0); unit 1 row 0 column 4 costs
// nothing fixed: its bits 16-19 (2) + 1 = 3, and as many fetches.
//   phase 0: f 1, C 1, F 2, a 1, b 2: X 48, Y min(192/5, 32/4) = 8, V 32, U 11
//   phase 1: f 1, C 3, F 4, a 2, b 3: X 24, Y min(192/13, 32/12) = 2, V 21, U 5, W min(0/4, 1) = 0
//   pair 0-1: min(48+5+32+2, 24+2+5+32, 48+5+32+8, 32+0+11+8+48) = 63
//   pair 1-2 (phase 2 unset): V1 + W2 + U1 + Y1 + X1 = 21+0+5+2+24 = 52
//   threads max(52 - 1, 1) = 51, at most 111 / d.
// A phase with registers but no fetches and no descriptors: Y 1000, U 256, W 0 for it; pair 0-1 then
// gives V0 + W1 + U0 + Y0 + X0 = 99, so 98, capped by 111 / 2 = 55.
TEST_F(PsValidateTest, ThreadControlFollowsThePhaseLimits) {
    struct Case {
        const char* name;
        uint32_t chipType;
        uint32_t shade; // register 0x1F00 bits 29-31
        uint32_t phaseWords[4];
        uint8_t fetches[4];
        uint64_t reads[4];
        uint16_t descriptors[4];
        uint32_t descriptorCount;
        uint32_t before;
        uint32_t threads;
        uint32_t word;
    };
    const Case cases[] = {
        {"one phase: 128 held as 0",
         9,
         0,
         {Phase(2, 1), 0, 0, 0},
         {1},
         {1},
         {Descriptor(0)},
         1,
         0,
         128,
         ThreadWord(0, 0, 2, 0, 0, 1, 0)},
        {"one phase on chip type 0: 8",
         0,
         0,
         {Phase(2, 1), 0, 0, 0},
         {1},
         {1},
         {Descriptor(0)},
         1,
         0,
         8,
         ThreadWord(0, 0, 2, 0, 0, 1, 8)},
        {"one phase, three samplers: class 2, bit 0 kept, bits 2-5 cleared",
         9,
         0,
         {Phase(3, 1), 0, 0, 0},
         {3},
         {7},
         {Descriptor(0), Descriptor(1), Descriptor(2)},
         3,
         0xFFFFFFFF,
         128,
         ThreadWord(1, 2, 3, 0, 0, 1, 0)},
        {"one phase, two samplers read twice: class 1",
         9,
         0,
         {Phase(3, 1), 0, 0, 0},
         {3},
         {0xF},
         {Descriptor(4), Descriptor(5), Descriptor(4), Descriptor(5)},
         4,
         0,
         128,
         ThreadWord(0, 1, 3, 0, 0, 1, 0)},
        {"two phases worked by hand",
         10,
         0,
         {Phase(2, 1), Phase(3, 2), 0, 0},
         {1, 1},
         {1, 2},
         {Descriptor(0), Descriptor(1)},
         2,
         0,
         51,
         ThreadWord(0, 0, 2, 3, 0, 2, 51)},
        {"two phases, shading code 3: 111 / 4",
         10,
         3,
         {Phase(2, 1), Phase(3, 2), 0, 0},
         {1, 1},
         {1, 2},
         {Descriptor(0), Descriptor(1)},
         2,
         0,
         27,
         ThreadWord(0, 0, 2, 3, 0, 2, 27)},
        {"two phases on chip type 9: at most 28",
         9,
         0,
         {Phase(2, 1), Phase(3, 2), 0, 0},
         {1, 1},
         {1, 2},
         {Descriptor(0), Descriptor(1)},
         2,
         0,
         28,
         ThreadWord(0, 0, 2, 3, 0, 2, 28)},
        {"a phase without fetches does not trap",
         10,
         0,
         {Phase(2, 1), Phase(0, 2), 0, 0},
         {1, 0},
         {1, 0},
         {Descriptor(0)},
         1,
         0,
         55,
         ThreadWord(0, 0, 2, 0, 0, 2, 55)},
        {"a descriptor past the count is not read",
         9,
         0,
         {Phase(3, 1), 0, 0, 0},
         {3},
         {7},
         {Descriptor(0), Descriptor(1), Descriptor(2)},
         1,
         0,
         128,
         ThreadWord(0, 0, 3, 0, 0, 1, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        *image_ = HW_REG_IMAGE{};
        *variant_ = PS_VARIANT{};
        Unit(0, 1) = 0;
        Unit(0, 2) = 0;
        Unit(1, 1) = 0;
        Unit(1, 2) = 4u << 3 | 2u << 16;
        image_->words[IMG_REG_1F00] = k.shade << 29;
        context_.chipType = k.chipType;
        support_->changeFlags = 0x8000 | 0x1; // thread control to recompute, and another flag
        PS_VARIANT& v = *variant_;
        for (uint32_t i = 0; i < 4; ++i) {
            v.PhaseFetches[i] = k.fetches[i];
            v.PhaseDescriptors[i] = k.reads[i];
            v.Descriptor[i] = k.descriptors[i];
        }
        v.DescriptorCount = static_cast<uint8_t>(k.descriptorCount);
        v.ControlWord[1] = k.before;
        EXPECT_EQ(ComputePixelThreadControl(&context_, &v, k.phaseWords), k.threads);
        EXPECT_EQ(v.ControlWord[1], k.word);
        EXPECT_EQ(v.ThreadShadeCode, k.shade);
        EXPECT_EQ(v.Flags & PS_VARIANT_RELOAD, PS_VARIANT_RELOAD);
        EXPECT_EQ(support_->changeFlags, 0x1u);
    }
}

// Chip type 11 has the larger budgets (A 128, B 256): with the phases worked above X is 128 and 64, V 128
// and 85; every pair's least term (V1 + W2 + U1 + Y1 + X1 = 85+0+5+2+64 = 156, X1 + Y1 + U1 + V0 = 199) is
// above 128: threads 127, capped at 111 / 2 = 55 where chip type 10 gives 51.
TEST_F(PsValidateTest, ThreadControlBudgetsOfTheWideChip) {
    context_.chipType = 11;
    Unit(1, 2) = 4u << 3 | 2u << 16;
    PS_VARIANT& v = *variant_;
    v.PhaseFetches[0] = v.PhaseFetches[1] = 1;
    v.PhaseDescriptors[0] = 1;
    v.PhaseDescriptors[1] = 2;
    v.Descriptor[0] = Descriptor(0);
    v.Descriptor[1] = Descriptor(1);
    v.DescriptorCount = 2;
    const uint32_t P[4] = {Phase(2, 1), Phase(3, 2), 0, 0};
    EXPECT_EQ(ComputePixelThreadControl(&context_, &v, P), 55u);
    EXPECT_EQ(v.ControlWord[1], ThreadWord(0, 0, 2, 3, 0, 2, 55));
    context_.chipType = 10;
    EXPECT_EQ(ComputePixelThreadControl(&context_, &v, P), 51u);
}

// The size field (bits 4-5) of each stage descriptor in use: the transform count without the projected flag,
// or from the vertex format's size code of the stage's coordinate set (code 0: two floats, 1: three, 2: four,
// 3: one), both modulo 4.
TEST_F(PsValidateTest, App276StageSizesFromTransformOrVertexFormat) {
    struct Case {
        const char* name;
        uint32_t transformFlags, coordIndex, sizeCode, expected;
    };
    constexpr uint32_t kProjected = 0x100;
    const Case cases[] = {
        {"count 3", 3, 0, 0, 3},
        {"count 4 projected", 4 | kProjected, 0, 0, 0},
        {"count 1", 1, 0, 2, 1},
        {"no transform: two floats", 0, 1, 0, 2},
        {"no transform: three floats", 0, 1, 1, 3},
        {"no transform: four floats", 0, 1, 2, 0},
        {"no transform: one float", 0, 1, 3, 1},
        {"coordinate set 7", 0, 7, 1, 3},
    };
    FFPS_RECORD* ff = FfpsRecordOf(block_.get());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        context_.texturing.activeStageCount = 1;
        context_.stages[0].state[tstage::TEXTURETRANSFORMFLAGS] = k.transformFlags;
        context_.stages[0].state[tstage::TEXCOORDINDEX] = k.coordIndex | 0x10000; // generation mode bits ignored
        // The other sets have code 2 (four floats), to show the stage reads its own.
        const uint32_t shift = 16 + 2 * k.coordIndex;
        ff->vertexFvf = ((0xFFFF0000u ^ (0x5555u << 16)) & ~(3u << shift)) | k.sizeCode << shift;
        ff->stageDescriptors[0][0] = 0xFFFFFFFF; // the other bits stay as they are
        ff->stageDescriptors[1][0] = 0x30;       // a stage not in use keeps its field
        AdjustStageCoordSizesApp276(&context_);
        EXPECT_EQ(ff->stageDescriptors[0][0], 0xFFFFFFCFu | k.expected << 4);
        EXPECT_EQ(ff->stageDescriptors[1][0], 0x30u);
    }
}

// The exchange needs both alternates, game-patch word 2L bit 27 and a substituted compile state in the pair;
// it then goes back and forth.
TEST_F(PsValidateTest, SwapPixelProgramVariantConditions) {
    struct Case {
        const char* name;
        uint32_t patch;
        bool alternateCode, alternateState;
        uint32_t ownFlags, otherFlags;
        bool swapped;
    };
    const Case cases[] = {
        {"all conditions", 1u << 27, true, true, 0, PS_STATE_SUBSTITUTED, true},
        {"without game-patch bit 27", 0, true, true, 0, PS_STATE_SUBSTITUTED, false},
        {"without the alternate program", 1u << 27, false, true, 0, PS_STATE_SUBSTITUTED, false},
        {"without the alternate compile state", 1u << 27, true, false, 0, PS_STATE_SUBSTITUTED, false},
        {"neither compile state substituted", 1u << 27, true, true, PS_STATE_KILL, PS_STATE_KILL, false},
        {"back from the substituted one", 1u << 27, true, true, PS_STATE_SUBSTITUTED, 0, true},
    };
    auto own = std::make_unique<PS_COMPILE_STATE>();
    auto other = std::make_unique<PS_COMPILE_STATE>();
    uint32_t ownCode = 0, otherCode = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hal_.GamePatch[GAME_PATCH_2_LOW] = k.patch;
        own->Flags = k.ownFlags;
        other->Flags = k.otherFlags;
        PS_OBJECT_ENTRY e{};
        e.code = &ownCode;
        e.compileState = own.get();
        e.substitutedCode = k.alternateCode ? &otherCode : nullptr;
        e.substitutedCompileState = k.alternateState ? other.get() : nullptr;
        SwapPixelProgramVariant(&context_, &e);
        EXPECT_EQ(e.code, k.swapped ? static_cast<void*>(&otherCode) : static_cast<void*>(&ownCode));
        EXPECT_EQ(e.compileState, k.swapped ? static_cast<void*>(other.get()) : static_cast<void*>(own.get()));
        if (k.swapped) {
            SwapPixelProgramVariant(&context_, &e);
            EXPECT_EQ(e.code, &ownCode);
            EXPECT_EQ(e.compileState, own.get());
        }
    }
    hal_.GamePatch[GAME_PATCH_2_LOW] = 0;
}

} // namespace
} // namespace orx_test
