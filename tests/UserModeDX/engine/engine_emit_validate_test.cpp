// The validation steps around the emission: limits, the first validation step with its per-application
// cases, the derived-state step, the render-target binding, the render-state hook and the single-register
// dirty array.
#include <gtest/gtest.h>

#include <cstring>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/ffps_record.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/context_doubles.h"
#include "emit_fixture.h"

// The emission tests replace these three functions with recording doubles. The declarations make
// the real bodies callable under an orx_real_ prefix, so both can be checked in one program.
ORX_REAL_DECLARE(SetConstBlockOutputs);
ORX_REAL_DECLARE(SetVertexProgramOutputFlag);
ORX_REAL_DECLARE(QueryKind8StateWord);

namespace orx_test {
namespace {

constexpr uint32_t kZBias = 47;      // where the stored value of RSID_ZBIAS lives
constexpr uint32_t kDepthBias = 195; // a float

// Render states are stored as 32-bit words, so a float is compared by its bit pattern. Copying the
// bytes avoids reading the float through a pointer of another type.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class EmitValidateTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        // The block is filled with a value that a reset does not write, so a word that still reads
        // 0x5555 was not touched.
        chipBlock.assign(HAL_CHIP_BLOCK_BYTES / 4, 0x5555);
        context.ChipBlock = chipBlock.data();
    }
    void TearDown() override {
        // The storage belongs to this fixture, so the context drops its pointer before the base
        // class tears down.
        context.ChipBlock = nullptr;
        EmitTest::TearDown();
    }
    // The application cases recognise a texture by these four properties: format, first dword of
    // its contents, width and height.
    EmitSurface* Texture(uint32_t format, uint32_t contents, uint32_t width, uint32_t height) {
        EmitSurface* s = NewSurface(0x400, 0);
        s->format = format;
        s->firstDword = contents;
        s->width = width;
        s->height = height;
        return s;
    }
    // Whether RSID_ZBIAS is listed dirty in the context's groups, and a reset of the marks.
    bool Marked29() const {
        // The state's class selects the one group that can list it, and only the first count ids
        // of that group are valid.
        const RS_DIRTY_GROUP& g = context3d->dirtyGroups[context3d->stateClass[RSID_ZBIAS]];
        for (uint32_t i = 0; i < g.count; ++i)
            if (g.ids[i] == RSID_ZBIAS)
                return true;
        return false;
    }
    // The groups and the summary word are reset together; with only one of them cleared, the next
    // check could see a mark from an earlier step.
    void ClearMarks() {
        for (RS_DIRTY_GROUP& g : context3d->dirtyGroups)
            g = RS_DIRTY_GROUP{};
        context3d->anyDirty = 0;
    }
    std::vector<uint32_t> chipBlock;
};

TEST_F(EmitValidateTest, SetLimitsFillsTheContextsSizes) {
    context3d->validateFlags = 0x4;
    EXPECT_EQ(EngineSetLimits(&context), 0u);
    // Bits 0 and 1 are added and the bit 2 set beforehand survives, so the call must OR into the
    // word and not assign it.
    EXPECT_EQ(context3d->validateFlags, 0x7u);
    EXPECT_EQ(context3d->regImageSize, 9032u);
    EXPECT_EQ(context3d->constBlockSize, 12624u);
    EXPECT_EQ(context3d->engineLimit, 252616u);
    EXPECT_EQ(context3d->blockCount, 49u);
}

uint32_t StageCount(HAL_CONTEXT*) {
    return 6;
}

TEST_F(EmitValidateTest, BeginValidateResetsTheChipWordsAndHonoursTheReemitWord) {
    CONTEXT_3D_OPS ops{};
    ops.pfnGetPixelStageCount = StageCount;
    context3d->ops = &ops;
    // The word is a one-time request: the step turns it into a full emission and clears it, so the
    // following validation does not emit everything again.
    Gpu().Engine3D.ReemitWord = 1;
    EngineBeginValidate(&context);
    EXPECT_EQ(context3d->fullEmit, 1u);
    EXPECT_EQ(Gpu().Engine3D.ReemitWord, 0u);
    EXPECT_EQ(chipBlock[0], 0xFFFFFFFFu); // per-draw pixel word
    EXPECT_EQ(chipBlock[1], 0u);          // pixel-program binding
    for (uint32_t i = 2; i < 6; ++i)
        EXPECT_EQ(chipBlock[i], 0u) << i;
    // The reset ends at word 5; word 6 still has the fill value.
    EXPECT_EQ(chipBlock[6], 0x5555u);
    EXPECT_EQ(context3d->pixelStageCount, 6u);
    // Without the word the binding stays.
    context3d->fullEmit = 0;
    chipBlock[1] = 9;
    // The request is gone by now, so the second call neither asks for a full emission nor clears
    // the pixel-program binding in word 1.
    EngineBeginValidate(&context);
    EXPECT_EQ(context3d->fullEmit, 0u);
    EXPECT_EQ(chipBlock[1], 9u);
}

struct AppCase {
    const char* name;
    uint32_t app;
    uint32_t patch2L;
    bool validateStreams;
    uint32_t format, contents, width, height; // texture 0 (format 0: none)
    uint32_t stamp;
    uint32_t unit3Format, unit3Contents, unit3Size;
    uint32_t zbias; // expected
    bool marked;
};

// This is the bias in force before the step. A row that expects it back says that its case must
// not match.
constexpr uint32_t kStart = 5;
// Matching rows stand next to rows that miss by one property. 0x18A3B5B5 sets the bias to -2,
// while 0x18A3B5B6 leaves it at 5. For 216_third the size matters as well: 256 x 128 with the
// stamp gives -3, and 256 x 256 gives 1. Application 273 also needs unit 3 to match before it
// looks at the first dword.
const AppCase kAppCases[] = {
    {"91_software_path", 91, 1, true, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, true},
    {"91_hardware_path", 91, 1, false, 0, 0, 0, 0, 0, 0, 0, 0, kStart, false},
    {"91_without_patch", 91, 0, true, 0, 0, 0, 0, 0, 0, 0, 0, kStart, false},
    {"216_first", 216, 1, true, 66560, 0x18A3B5B5, 256, 256, 0, 0, 0, 0, uint32_t(-2), true},
    {"216_second", 216, 1, true, 8234, 0x06FFF2B3, 64, 64, 0, 0, 0, 0, uint32_t(-2048), true},
    {"216_third_stamped", 216, 1, true, 133129, 0x924900FF, 256, 128, 0x0132383C, 0, 0, 0, uint32_t(-3), true},
    {"216_third_unstamped", 216, 1, true, 133129, 0x924900FF, 256, 128, 0, 0, 0, 0, kStart, false},
    {"216_third_square", 216, 1, true, 133129, 0x924900FF, 256, 256, 0x0132383C, 0, 0, 0, 1, true},
    {"216_other_contents", 216, 1, true, 66560, 0x18A3B5B6, 256, 256, 0, 0, 0, 0, kStart, false},
    {"216_without_streams", 216, 1, false, 66560, 0x18A3B5B5, 256, 256, 0, 0, 0, 0, kStart, false},
    {"273_matching", 273, 1, false, 1, 0x08204A28, 8, 8, 0, 8252, 0x16161616, 64, 1, true},
    {"273_other_first_dword", 273, 1, false, 1, 0x08204A29, 8, 8, 0, 8252, 0x16161616, 64, uint32_t(-2), true},
    {"273_unit3_differs", 273, 1, false, 1, 0x08204A28, 8, 8, 0, 8252, 0x16161616, 32, kStart, false},
    {"other_application", 300, 1, true, 66560, 0x18A3B5B5, 256, 256, 0, 0, 0, 0, kStart, false},
};

class EmitAppTest : public EmitValidateTest, public ::testing::WithParamInterface<AppCase> {};

TEST_P(EmitAppTest, DepthBiasOfTheApplicationCases) {
    const AppCase& c = GetParam();
    context.ApplicationId = c.app;
    context.GamePatch[GAME_PATCH_2_LOW] = c.patch2L;
    context3d->validateStreams = c.validateStreams ? 1 : 0;
    context3d->renderStates[kZBias] = kStart;
    context3d->stampWord = c.stamp;
    // This start value differs from any bias used here, so the check below can tell a saved value
    // from an untouched field.
    support->savedAppValue = 0xFFFF0000;
    // Format 0 in a row means that the unit stays unbound, which the step has to cope with as
    // well.
    if (c.format)
        context3d->stages[0].texture = H(Texture(c.format, c.contents, c.width, c.height));
    if (c.unit3Format)
        context3d->stages[3].texture = H(Texture(c.unit3Format, c.unit3Contents, c.unit3Size, c.unit3Size));
    EngineBeginValidate(&context);
    EXPECT_EQ(context3d->renderStates[kZBias], c.zbias);
    EXPECT_EQ(Marked29(), c.marked);
    EXPECT_EQ(context3d->anyDirty, c.marked ? 1u : 0u);
    if (c.app == 91) {
        // Before application 91's bias is replaced, the old value 5 is saved; a row that does not
        // match leaves the field alone.
        EXPECT_EQ(support->savedAppValue, c.marked ? kStart : 0xFFFF0000u);
    }
    if (c.app == 216) {
        // The device kind depends on a bound texture and the software path only. It becomes 4 even
        // for 216_other_contents, whose bias stays unchanged.
        EXPECT_EQ(context3d->deviceKind, c.format && c.validateStreams ? 4u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Applications, EmitAppTest, ::testing::ValuesIn(kAppCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmitValidateTest, Application234SetsASmallDepthBiasOnTheSoftwarePath) {
    context.ApplicationId = 234;
    context.GamePatch[GAME_PATCH_2_LOW] = 1;
    context3d->stages[0].texture = H(Texture(8252, 0, 128, 128));
    context3d->renderStates[kDepthBias] = FloatBits(0.0f);
    // The hardware path runs first on the same set-up, so the change after the switch can only
    // come from validateStreams.
    context3d->validateStreams = 0;
    EngineBeginValidate(&context);
    EXPECT_EQ(context3d->renderStates[kDepthBias], FloatBits(0.0f)) << "hardware path: unchanged";
    context3d->validateStreams = 1;
    EngineBeginValidate(&context);
    EXPECT_EQ(context3d->renderStates[kDepthBias], FloatBits(0.0001f));
    // The saved value is the bit pattern of the old 0.0f, which is 0.
    EXPECT_EQ(support->savedFloatValue, 0u);
    EXPECT_TRUE(Marked29());
    // A non-zero current value is left alone.
    ClearMarks();
    // The bias is now 0.0001f and no longer zero, so the step leaves it alone and sets no mark;
    // otherwise each validation would report a change.
    EngineBeginValidate(&context);
    EXPECT_EQ(context3d->renderStates[kDepthBias], FloatBits(0.0001f));
    EXPECT_FALSE(Marked29());
}

// The last argument selects the kind of target: 1 for a render target, 0 for the depth-stencil
// surface. Render target i has its listener at bit i + 1 and the depth-stencil surface has bit 0.
TEST_F(EmitValidateTest, SetRenderTargetRemovesTheOldTargetsListener) {
    EmitSurface* old = NewSurface(1, 0);
    EmitSurface* fresh = NewSurface(2, 0);
    context3d->renderTargets[2] = H(old);
    // Bit 3 belongs to target 2 and bit 0 to the depth-stencil surface. Removing the first must
    // leave the second, so the mask goes from 9 to 1.
    context3d->listenerMask = 1u << 3 | 1;
    EXPECT_EQ(EngineSetRenderTarget(&context, 2, H(fresh), 1), 0u);
    ASSERT_EQ(Doubles().listenerRemovals.size(), 1u);
    const auto& r = Doubles().listenerRemovals[0];
    EXPECT_EQ(r.surface, H(old));
    EXPECT_EQ(r.kindMask, 4u);
    // The key is the low 32 bits of the 3D context's address, so on a 64-bit build the upper half
    // is dropped.
    EXPECT_EQ(r.key, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context3d)));
    EXPECT_EQ(r.index, 3u);
    EXPECT_EQ(context3d->listenerMask, 1u);
    EXPECT_EQ(context3d->renderTargets[2], H(fresh));
    // Without its listener bit nothing is removed.
    EngineSetRenderTarget(&context, 2, H(old), 1);
    EXPECT_EQ(Doubles().listenerRemovals.size(), 1u);
    EXPECT_EQ(context3d->renderTargets[2], H(old));
    // An index past the targets is ignored.
    EXPECT_EQ(EngineSetRenderTarget(&context, 4, H(old), 1), 0u);
}

TEST_F(EmitValidateTest, SetDepthStencilTracksTheChangeOnChipType2AndRemovesBit0) {
    EmitSurface* old = NewSurface(1, 0);
    EmitSurface* fresh = NewSurface(2, 0);
    SetChip(HW_CHIP_SIMULATOR);
    context3d->depthStencil = H(old);
    context3d->listenerMask = 1;
    EngineSetRenderTarget(&context, 0, H(fresh), 0);
    // The surface that is tracked is the one being replaced, not the new one.
    EXPECT_EQ(Doubles().trackedSurfaces, (std::vector<HAL_SURFACE*>{H(old)}));
    ASSERT_EQ(Doubles().listenerRemovals.size(), 1u);
    EXPECT_EQ(Doubles().listenerRemovals[0].index, 0u);
    EXPECT_EQ(context3d->listenerMask, 0u);
    EXPECT_EQ(context3d->depthStencil, H(fresh));
    // The same surface again: nothing tracked.
    EngineSetRenderTarget(&context, 0, H(fresh), 0);
    EXPECT_EQ(Doubles().trackedSurfaces.size(), 1u);
    // Other chips never track.
    SetChip(HW_CHIP_SECOND_BIOS);
    EngineSetRenderTarget(&context, 0, H(old), 0);
    EXPECT_EQ(Doubles().trackedSurfaces.size(), 1u);
}

TEST_F(EmitValidateTest, RenderStateHookCountsFramesAndSendsMarkersFromTheSecond) {
    Gpu().Head.FamilyIndex = 0;
    // A zero value is no frame: neither the mark nor the counter may change.
    EXPECT_EQ(EngineRenderStateHook(&context, 0), 0u);
    EXPECT_EQ(context3d->frameMark, 0u);
    EngineRenderStateHook(&context, 1);
    EXPECT_EQ(support->frameCounter, 1u);
    EXPECT_EQ(context3d->frameMark, 1u);
    EXPECT_TRUE(EmitDbl().calls.empty());
    EngineRenderStateHook(&context, 7);
    EngineRenderStateHook(&context, 7);
    // The second and third frame send two calls each, a text and a SimCommand3. The text is the
    // number of frames counted before the current one, hence \"1\" on the second frame and \"2\"
    // on the third.
    ASSERT_EQ(EmitDbl().calls.size(), 4u);
    EXPECT_EQ(EmitDbl().calls[0].text, "1");
    EXPECT_EQ(EmitDbl().calls[1].name, "SimCommand3");
    EXPECT_EQ(EmitDbl().calls[2].text, "2");
    EXPECT_EQ(support->frameCounter, 3u);
    // Family 1 only sets the mark.
    Gpu().Head.FamilyIndex = 1;
    context3d->frameMark = 0;
    EngineRenderStateHook(&context, 1);
    EXPECT_EQ(support->frameCounter, 3u);
    EXPECT_EQ(context3d->frameMark, 1u);
}

TEST_F(EmitValidateTest, DerivedStatePreparesTheEngineForA2DOperation) {
    EmitSurface* target = NewSurface(1, 0);
    EmitSurface* companion = NewSurface(2, 0);
    EmitSurface* depth = NewSurface(3, 0);
    target->companion = H(companion);
    depth->flagWord = 0x181;
    context3d->renderTargets[0] = H(target);
    context3d->depthStencil = H(depth);
    support->flags = SHADER_FLAG_PREPARE_2D;
    // The count is compared with its earlier value, so calls made before this point do not matter.
    size_t before = Doubles().Count("PrepareEngineStateForBlt");
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(Doubles().Count("PrepareEngineStateForBlt"), before + 1);
    // The flag is used up by the update, and the 2D preparation is followed by a full emission
    // because the register state can no longer be relied on.
    EXPECT_EQ(support->flags & SHADER_FLAG_PREPARE_2D, 0u);
    EXPECT_EQ(context3d->fullEmit, 1u);
    EXPECT_EQ(depth->flagWord, 0x101u) << "bit 7 of the depth-stencil's flag word is cleared";
}

// A deferred clear whose pair was broken is resolved by the derived-state update, from the render target's side
// or from the depth surface's, and the pending mark goes.
TEST_F(EmitValidateTest, DerivedStateResolvesAPendingDeferredClear) {
    HAL_SURFACE target{}, depth{}, oldDepth{}, oldTarget{};
    target.ClearPartner = &oldDepth;
    depth.ClearPartner = &oldTarget;
    struct Case {
        uint32_t flags;
        HAL_SURFACE *rt, *ds;
    } cases[] = {{0x20, &target, &oldDepth}, {0x60, &oldTarget, &depth}};
    // Flag 0x20 means that a clear is pending, and 0x40 that the depth surface holds the link to
    // its partner. The pair is reported as render target then depth in both cases: {target,
    // oldDepth} for 0x20 and {oldTarget, depth} for 0x60.
    for (const Case& k : cases) {
        orx_test::CtxDoubles().resolvedPairs.clear();
        context3d->renderTargets[0] = &target;
        context3d->depthStencil = nullptr;
        if (k.flags & 0x40) {
            context3d->renderTargets[0] = nullptr;
            context3d->depthStencil = &depth;
        }
        // Bit 24 has no part in the clear and is set to show that only the pending bit is removed.
        context3d->targetEngineFlags = k.flags | 0x1000000;
        support->flags = 0;
        EngineUpdateDerivedState(&context);
        ASSERT_EQ(orx_test::CtxDoubles().resolvedPairs.size(), 1u) << k.flags;
        EXPECT_EQ(orx_test::CtxDoubles().resolvedPairs[0].first, k.rt);
        EXPECT_EQ(orx_test::CtxDoubles().resolvedPairs[0].second, k.ds);
        EXPECT_EQ(context3d->targetEngineFlags & 0x20, 0u);
        EXPECT_EQ(context3d->targetEngineFlags & 0x1000000, 0x1000000u);
    }
    // Nothing pending: no resolve.
    orx_test::CtxDoubles().resolvedPairs.clear();
    // The side bit without the pending bit must not resolve anything, even with the links still in
    // place.
    context3d->targetEngineFlags = 0x40;
    EngineUpdateDerivedState(&context);
    EXPECT_TRUE(orx_test::CtxDoubles().resolvedPairs.empty());
    // The surfaces are locals of this test, so the context must not point to them once it ends.
    context3d->renderTargets[0] = nullptr;
    context3d->depthStencil = nullptr;
}

TEST_F(EmitValidateTest, DerivedStateRunsTheDepthStateAndTheTexcoordKinds) {
    support->flags = 0;
    context3d->fullEmit = 0;
    context3d->gpuMaskGrew = 0;
    // The counts below add up over the test: no trigger gives 0, the init flag gives 1, and
    // application 143 with its patch bit gives 2.
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(EmitDbl().Count("ComputeDerivedDepthState"), 0u);
    support->flags = SHADER_FLAG_INIT_24;
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(EmitDbl().Count("ComputeDerivedDepthState"), 1u);
    support->flags = 0;
    context.ApplicationId = 143;
    context.GamePatch[GAME_PATCH_2_HIGH] = 0x80;
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(EmitDbl().Count("ComputeDerivedDepthState"), 2u);

    // The low byte is replaced by the kinds the double returns, 0x25, while bit 20 lies outside it
    // and has to survive.
    support->texcoordWord = 0xFF | 1u << 20;
    context.GamePatch[GAME_PATCH_0_HIGH] = 0x8;
    EmitDbl().texcoordKinds = 0x25;
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(support->texcoordWord, 0x25u | 1u << 20);
}

// The extra outputs as the fixed-function area of the constant block keeps them: bit 0 of its output word, and
// with it the count in bits 11 to 13 of the stage-count word; the other bits of both words stay.
TEST_F(EmitValidateTest, ConstantBlockOutputsKeepTheOtherBitsOfBothWords) {
    auto block = std::make_unique<PACKED_CONST_BLOCK>();
    context3d->state.constBlock = block.get();
    context3d->ffpsRecord = FfpsRecordOf(block.get());
    FFPS_RECORD& record = *context3d->ffpsRecord;
    struct Case {
        uint32_t outputWord, stageCountWord, set, count;
        uint32_t outputAfter, stageCountAfter;
    };
    const Case cases[] = {
        {FFPS_OUT_ALPHA_TEST, 3, 1, 5, FFPS_OUT_ALPHA_TEST | FFPS_OUT_LAST_WRITES, 3 | 5u << 11},
        {FFPS_OUT_LAST_WRITES, 4 | 7u << 11, 1, 2, FFPS_OUT_LAST_WRITES, 4 | 2u << 11},
        {FFPS_OUT_LAST_WRITES | FFPS_OUT_SRGB, 3 | 5u << 11, 0, 0, FFPS_OUT_SRGB, 3 | 5u << 11},
        {0, 1u << 14 | 2, 1, 9, FFPS_OUT_LAST_WRITES, 1u << 14 | 1u << 11 | 2}, // three bits of the count only
    };
    // In the third row set is 0: the output bit goes, but the old count 5 stays in bits 11 to 13.
    // In the last row 9 & 7 leaves 1, and bit 14 next to the field is not disturbed.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " count " << c.count);
        record.outputWord = c.outputWord;
        record.stageCountWord = c.stageCountWord;
        orx_real_SetConstBlockOutputs(context3d, c.set, c.count);
        EXPECT_EQ(record.outputWord, c.outputAfter);
        EXPECT_EQ(record.stageCountWord, c.stageCountAfter);
    }
    // Without a constant block there is nothing to record.
    context3d->ffpsRecord = nullptr;
    orx_real_SetConstBlockOutputs(context3d, 1, 3);
    orx_real_SetConstBlockOutputs(nullptr, 1, 3);
    // The record itself still exists through the reference, so this also shows that neither call
    // wrote to it.
    EXPECT_EQ(record.stageCountWord, 1u << 14 | 1u << 11 | 2);
    context3d->state.constBlock = nullptr;
}

TEST_F(EmitValidateTest, DerivedStateRoutesThePixelShadersExtraOutputs) {
    context3d->pixelShaderBound = 1;
    // Bit 3 of the flag byte announces the extra outputs. Their count 5 goes into bits 10 to 12 of
    // the texcoord word, and bit 0 of the output word remembers that they are routed.
    EmitDbl().pixelFlagByte = 0x8;
    EmitDbl().pixelOutputCount = 5;
    context3d->validateStreams = 1;
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(support->outputWord & 1, 1u);
    EXPECT_EQ(support->texcoordWord >> 10 & 7, 5u);
    EXPECT_EQ(EmitDbl().Count("SetVertexProgramOutputFlag"), 1u);
    // The path decides who is told: the vertex program when streams are validated, otherwise the
    // constant block with the set flag and the count.
    context3d->validateStreams = 0;
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(EmitDbl().calls.back().name, "SetConstBlockOutputs");
    EXPECT_EQ(EmitDbl().calls.back().a, 1u);
    EXPECT_EQ(EmitDbl().calls.back().b, 5u);
    // Without extra outputs the earlier route is undone once.
    EmitDbl().pixelFlagByte = 0;
    EmitDbl().calls.clear();
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(support->outputWord & 1, 0u);
    EXPECT_EQ(EmitDbl().Count("SetVertexProgramOutputFlag"), 1u);
    // Bit 0 of the output word is already clear, so a further update makes no second call and the
    // count stays at 1.
    EngineUpdateDerivedState(&context);
    EXPECT_EQ(EmitDbl().Count("SetVertexProgramOutputFlag"), 1u);
}

// On a kind-8 context with a pixel shader, bit 4 of the shader-support kind word follows the context's
// pixel-state word (value 3); other contexts leave the bit alone.
TEST_F(EmitValidateTest, KindEightPixelStateWordSetsTheKindBit) {
    context3d->kind8.pixelStateWord = CONTEXT3D_KIND8_PIXEL_STATE;
    EXPECT_EQ(orx_real_QueryKind8StateWord(context3d), 3u);
    EXPECT_EQ(orx_real_QueryKind8StateWord(nullptr), 0u);
    context3d->pixelShaderBound = 1;
    // The shared rows show the bit being set and cleared. The device rows start once with the bit
    // clear and once with it set, to show that it is left alone in both directions.
    const struct {
        uint32_t kind, word, before, after;
    } rows[] = {{HAL_CONTEXT_KIND_SHARED, 3, 0, 0x10},
                {HAL_CONTEXT_KIND_SHARED, 2, 0x10, 0},
                {HAL_CONTEXT_KIND_DEVICE, 3, 0, 0},
                {HAL_CONTEXT_KIND_DEVICE, 0, 0x10, 0x10}};
    for (const auto& row : rows) {
        context.Kind = row.kind;
        EmitDbl().kind8StateWord = row.word;
        support->kindWord = row.before;
        EngineUpdateDerivedState(&context);
        EXPECT_EQ(support->kindWord, row.after) << row.kind << " " << row.word;
    }
    context.Kind = HAL_CONTEXT_KIND_DEVICE;
}

// The extra outputs reach bit 0 of the bound vertex program's flag word, and only that bit.
TEST_F(EmitValidateTest, VertexProgramOutputFlagIsBitZeroOfTheBoundProgram) {
    VS_VARIANT program{};
    program.Flags = VS_VARIANT_RESTRICTED | VS_VARIANT_DIFFUSE_MOVED;
    support->currentVertexProgram = &program;
    orx_real_SetVertexProgramOutputFlag(context3d, 1);
    EXPECT_EQ(program.Flags, VS_VARIANT_RESTRICTED | VS_VARIANT_DIFFUSE_MOVED | VS_VARIANT_PIXEL_OUTPUTS);
    orx_real_SetVertexProgramOutputFlag(context3d, 0);
    EXPECT_EQ(program.Flags, VS_VARIANT_RESTRICTED | VS_VARIANT_DIFFUSE_MOVED);
    // No bound program, no shader-support record, no context: nothing to record, no fault.
    support->currentVertexProgram = nullptr;
    orx_real_SetVertexProgramOutputFlag(context3d, 1);
    // The local program is no longer bound, so a changed flag here would mean a write through an
    // old pointer.
    EXPECT_EQ(program.Flags, VS_VARIANT_RESTRICTED | VS_VARIANT_DIFFUSE_MOVED);
    context3d->shaderSupport = nullptr;
    orx_real_SetVertexProgramOutputFlag(context3d, 1);
    orx_real_SetVertexProgramOutputFlag(nullptr, 1);
    context3d->shaderSupport = support.get();
}

// The register-0x2888 field of the current pixel variant: bits 6 to 13 of the word, the rest dropped. The fixed
// value 0x08822804 leaves 0x2800 there (0xA0 in the field).
TEST_F(EmitValidateTest, PixelVariantFieldKeepsBitsSixToThirteen) {
    PS_VARIANT variant{};
    variant.Bit2888 = 1;
    support->pixelBind.currentVariant = &variant;
    struct Case {
        uint32_t word;
        uint8_t field;
    };
    // Traced for the first row, 0x2804 & 0x3FC0 is 0x2800, and shifted right by 6 it is 0xA0. The
    // word 0x3F lies wholly below the field and gives 0.
    const Case cases[] = {{0x08822804u & 0x3FC0u, 0xA0}, {0x08822804u, 0xA0}, {0xFFFFFFFFu, 0xFF}, {0x3Fu, 0}};
    for (const Case& c : cases) {
        SetPixelVariantFieldWord(context3d, c.word);
        EXPECT_EQ(variant.Field2888, c.field) << std::hex << c.word;
        EXPECT_EQ(variant.Bit2888, 1u) << "bit 14 is not part of the field";
    }
    support->pixelBind.currentVariant = nullptr;
    SetPixelVariantFieldWord(context3d, 0x2800);
    SetPixelVariantFieldWord(nullptr, 0x2800);
    // The last case left the field at 0. Had either call still reached the variant, 0x2800 would
    // have made it 0xA0.
    EXPECT_EQ(variant.Field2888, 0u);
}

TEST_F(EmitValidateTest, StageCacheResetMarksEverySingleRegister) {
    EXPECT_EQ(AnySingleRegisterDirty(context3d), 0u);
    dirty->constantDirty[5] = 0x100;
    // The result is the set of dirty bits found and not a plain 0 or 1, so callers should test it
    // against zero.
    EXPECT_EQ(AnySingleRegisterDirty(context3d), 0x100u);
    // The reset marks all registers dirty instead of clean: after it nothing is known about what
    // the hardware holds, so each has to be written again.
    ResetStageCache(context3d);
    for (uint32_t w : dirty->constantDirty)
        EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_EQ(AnySingleRegisterDirty(context3d), 0xFFFFFFFFu);
}

} // namespace
} // namespace orx_test
