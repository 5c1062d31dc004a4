// The render-state, texture-stage, geometry and stream handlers on a device of their own: a hardware context
// whose current 3D context receives the values, the fixed-function blocks and the shadow state block. Every
// expected value below is read from the handlers' description, not from the code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/device_doubles.h"
#include "shared/placeholder_calls.h"

namespace {

using orx_test::AsSurface;
using orx_test::DevDoubles;
using orx_test::FakeSurface;
using orx_test::MarkLog;

// With sub defaulting to 0, Id(88) and Id(88, 0) are the same mark. The expected lists below use
// both spellings, the longer one where the sub-index is a stage or wrap set.
constexpr uint32_t Id(uint32_t id, uint32_t sub = 0) {
    return MakeRenderStateId(id, sub);
}

// Copies the bytes instead of converting the number, so the handlers receive a float the way a
// render-state word carries it: Bits(0.5f) is 0x3F000000, not 0.
uint32_t Bits(float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Both have all exponent bits set and differ in the mantissa: nonzero for the NaN, zero for
// infinity. A check on the exponent alone would refuse both, while the tables expect the NaN to be
// refused and infinity to be stored.
constexpr uint32_t kNaN = 0x7FC00000, kPlusInfinity = 0x7F800000;

// A global, because the hook is a plain function pointer and has no way to reach the fixture.
// SetUp empties it, so calls from one test do not show up in the next.
std::vector<uint32_t> g_hookCalls;
uint32_t RecordRenderStateHook(HAL_CONTEXT*, uint32_t value) {
    g_hookCalls.push_back(value);
    return 0;
}

// Builds the smallest device the handlers can run on and wires it with raw pointers: the device
// points to hal, and hal points to the settings and to the current context. A test that replaces
// one of the owned objects must set the matching pointer again.
class StateHandlers : public ::testing::Test {
protected:
    // Runs before each test and is also called by hand for each row of the two table tests. It
    // resets logs, flags and wiring but does not create new context, vertex, pixel or block
    // objects, so their contents survive such a call.
    void SetUp() override {
        orx_test::ResetDeviceDoubles();
        ResetPlaceholderCalls();
        StillDrawingFlag() = 0;
        g_hookCalls.clear();
        // The neutral gamma setting: with this value SRGBWRITEENABLE is stored as given, while 0
        // and 1 force the stored word to 0 or 1.
        settings.Words[DS_VKTDW_PerPixelGamma] = 0x80000000;
        // hal refers to the words in the fixture, so a test can change a setting afterwards and
        // the next handler call sees it.
        hal.Settings = settings.Words;
        hal.Current3D = c.get();
        row.pfnRenderStateHook = RecordRenderStateHook;
        c->ops = &row;
        // The MIPFILTER rows depend on this number: stage 1 counts as below the stage count and is
        // accepted, stage 9 lies beyond it and is refused.
        c->caps0 = 8;
        // Level 5 is the default for the tests. Those about older interfaces lower it after SetUp,
        // since SetUp would write 5 back.
        device.InterfaceVersion = 5;
        device.Hal = &hal;
        device.FfVertexState = vertex.get();
        device.FfPixelState = pixel.get();
        device.CurrentStateBlock = block.get();
    }
    // The flag lives outside the fixture, so it is cleared here too. Otherwise a test that ends
    // with it set would leak it into tests that do not use this fixture.
    void TearDown() override { StillDrawingFlag() = 0; }

    // Sends a list of one entry through the real handler, so range checks, recording and the
    // shadow copy are all exercised as they are for longer lists.
    void Rs(uint32_t state, uint32_t value) {
        const LH_STATE_ENTRY entry{state, value};
        SetRenderStateHandler(&device, 1, &entry);
    }
    // The value is pointer-sized because state 0 carries a texture address; a 32-bit parameter
    // would cut it off on a 64-bit build.
    void Tss(uint32_t stage, uint32_t state, uintptr_t value) {
        const LH_STAGE_STATE_ENTRY entry{stage, state, value};
        SetTextureStageStateHandler(&device, 1, &entry);
    }
    // Binding goes through stage state 0. A null surface is turned into the value 0, which unbinds
    // the stage.
    void Texture(uint32_t stage, FakeSurface* surface) {
        Tss(stage, 0, reinterpret_cast<uintptr_t>(surface ? AsSurface(surface) : nullptr));
    }
    // The fixture owns the surface and the doubles get a plain pointer to it. Holding each one by
    // unique_ptr keeps its address fixed when the vector grows, which matters because contexts and
    // device records store that address.
    FakeSurface* NewSurface() {
        surfaces.push_back(std::make_unique<FakeSurface>());
        DevDoubles().surfaces.push_back(surfaces.back().get());
        return surfaces.back().get();
    }
    // Starts a new count of marks without touching state. Change words such as Regenerate,
    // ConstantChanges or streamChangeWord and the hook log are left alone, so tests that want them
    // empty reset them by hand.
    void Clear() {
        MarkLog().clear();
        ResetPlaceholderCalls();
    }

    DRIVER_SETTINGS settings{};
    HAL_CONTEXT hal{};
    CONTEXT_3D_OPS row{};
    // Created with value initialisation; the tables rely on this, since rows for refused or
    // ignored values expect the word to read 0 afterwards.
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<FFVS_STATE> vertex = std::make_unique<FFVS_STATE>();
    std::unique_ptr<FFPS_STATE> pixel = std::make_unique<FFPS_STATE>();
    std::unique_ptr<STATE_BLOCK> block = std::make_unique<STATE_BLOCK>();
    LH_DEVICE device{};
    std::vector<std::unique_ptr<FakeSurface>> surfaces;
};

// ---- render states

struct RsEntry {
    uint32_t state, value;
};

// One row of the render-state table: bring the context to a starting point, apply one entry, then
// compare the marks and a single stored word.
struct RsCase {
    const char* name;
    std::vector<RsEntry> before; // applied first, their marks not counted
    RsEntry entry;
    // Compared as a whole list, so order and repeats count as well as the identifiers.
    std::vector<uint32_t> marks;
    // A function and not an index, because some states do not land in their own word: TEXTUREMAG
    // is found in stage 0, and WRAPU in render state 128.
    std::function<uint32_t(const CONTEXT_3D&)> word; // the word the entry stores
    uint32_t expected;
    // Has a default so that rows which do not depend on the setting can leave it out.
    uint32_t gamma = 0x80000000; // VKTDW_PerPixelGamma
};

uint32_t RsWord(const CONTEXT_3D& c, uint32_t state) {
    return c.renderStates[state];
}

// Walks the table with a new context per row. The rows cover storing, refusing, clamping,
// redirecting to stage 0 and the states that mark even when nothing changes.
TEST_F(StateHandlers, RenderStatesStoreAndMarkAsTheTableSays) {
    // Both helpers return a closure holding the index by value, so it stays valid after the helper
    // has returned and the row is evaluated much later.
    auto rs = [](uint32_t state) { return [state](const CONTEXT_3D& c) { return RsWord(c, state); }; };
    auto stage0 = [](uint32_t n) { return [n](const CONTEXT_3D& c) { return c.stages[0].state[n]; }; };
    // Rows with a starting list make the effect visible. CULLMODE 4 begins at 3, so ending at 1
    // proves a write. The wrap rows share word 128: WRAPU 1 gives 1, WRAPV 1 adds bit 1 for 3, and
    // WRAPU 0 then leaves 2. ZENABLE 0 after 2 marks Id(2) yet the word still reads 2.
    const RsCase cases[] = {
        {"SRCBLEND 21 is stored", {}, {19, 21}, {Id(10)}, rs(19), 21},
        {"SRCBLEND 22 is refused", {}, {19, 22}, {}, rs(19), 0},
        {"DESTBLEND 5", {}, {20, 5}, {Id(11)}, rs(20), 5},
        {"CULLMODE 0 becomes 1", {}, {22, 0}, {Id(12)}, rs(22), 1},
        {"CULLMODE 4 becomes 1", {{22, 3}}, {22, 4}, {Id(12)}, rs(22), 1},
        {"CULLMODE 1 again marks nothing", {{22, 1}}, {22, 1}, {}, rs(22), 1},
        {"ZENABLE 2 after 0 marks 2 and 3", {{7, 1}, {7, 0}}, {7, 2}, {Id(2), Id(3)}, rs(7), 2},
        {"ZENABLE 0 marks only 2, the word stays", {{7, 1}, {7, 0}, {7, 2}}, {7, 0}, {Id(2)}, rs(7), 2},
        {"FOGSTART NaN is ignored", {}, {36, kNaN}, {}, rs(36), 0},
        {"FOGSTART +infinity is stored", {}, {36, kPlusInfinity}, {Id(23)}, rs(36), kPlusInfinity},
        {"FOGDENSITY -infinity is stored", {}, {38, 0xFF800000}, {Id(25)}, rs(38), 0xFF800000},
        {"POINTSIZE_MAX NaN is ignored", {}, {166, 0xFFC00001}, {}, rs(166), 0},
        {"SRGBWRITEENABLE with gamma 0 forced to 0", {{194, 0}}, {194, 1}, {}, rs(194), 0, 0},
        {"SRGBWRITEENABLE with gamma 1 forced to 1", {}, {194, 0}, {Id(82)}, rs(194), 1, 1},
        {"SRGBWRITEENABLE by default kept", {}, {194, 1}, {Id(82)}, rs(194), 1},
        {"TEXTUREMAG 1 is point", {}, {17, 1}, {Id(103, 0)}, stage0(16), 1},
        {"TEXTUREMAG 3 is linear", {}, {17, 3}, {Id(103, 0)}, stage0(16), 2},
        {"TEXTUREMAG marks even unchanged", {{17, 1}}, {17, 1}, {Id(103, 0)}, stage0(16), 1},
        {"TEXTUREMIN 4: linear, point mips", {}, {18, 4}, {Id(104, 0), Id(105, 0)}, stage0(17), 2},
        {"TEXTUREMIN 6: mip filter 2", {}, {18, 6}, {Id(104, 0), Id(105, 0)}, stage0(18), 2},
        {"TEXTUREMIN 9 changes neither", {{18, 5}}, {18, 9}, {Id(104, 0), Id(105, 0)}, stage0(17), 1},
        {"TEXTUREMAPBLEND 3", {}, {21, 3}, {Id(88, 1), Id(88), Id(89), Id(90), Id(91), Id(92), Id(93)}, stage0(1), 13},
        {"TEXTUREMAPBLEND 2: alpha operation of its own",
         {},
         {21, 2},
         {Id(88, 1), Id(88), Id(89), Id(90), Id(91), Id(92), Id(93)},
         stage0(4),
         0x7FFFFFFF},
        {"TEXTUREMAPBLEND 1: arguments 2 stay", {}, {21, 1}, {Id(88, 1), Id(88), Id(89), Id(91), Id(92)}, stage0(1), 2},
        {"TEXTUREADDRESS 0x12 keeps three bits", {}, {3, 0x12}, {Id(100, 0), Id(101, 0)}, stage0(14), 2},
        {"WRAPU marks 42:0 even unchanged", {{5, 1}}, {5, 1}, {Id(42, 0)}, rs(128), 1},
        {"WRAPV sets bit 1", {{5, 1}}, {6, 1}, {Id(42, 0)}, rs(128), 3},
        {"WRAPU 0 clears bit 0", {{5, 1}, {6, 1}}, {5, 0}, {Id(42, 0)}, rs(128), 2},
        {"WRAP3 marks 42:3", {}, {131, 5}, {Id(42, 3)}, rs(131), 5},
        {"WRAP8 is ignored", {}, {198, 5}, {}, rs(198), 0},
        {"COLORWRITEENABLE2 marks 69:2", {}, {191, 7}, {Id(69, 2)}, rs(191), 7},
        {"STENCILWRITEMASK marks 39", {}, {59, 0xFF}, {Id(39)}, rs(59), 0xFF},
        {"CCW_STENCILFUNC marks 80", {}, {189, 3}, {Id(80)}, rs(189), 3},
        {"BLENDOPALPHA marks 86", {}, {209, 2}, {Id(86)}, rs(209), 2},
        {"BORDERCOLOR reaches stage 0", {}, {43, 0xFF00FF}, {Id(102, 0)}, stage0(15), 0xFF00FF},
        {"ANTIALIAS is stored, unmarked", {}, {2, 1}, {}, rs(2), 1},
        {"state 4 is accepted and ignored", {}, {4, 9}, {}, rs(4), 0},
        {"ZFUNC unchanged marks nothing", {{23, 4}}, {23, 4}, {}, rs(23), 4},
    };
    for (const RsCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Restores the shared wiring first; the lines after it then override parts of it, so this
        // call has to stay at the top of the loop body.
        SetUp();
        // A new context makes the words start from zero for this row. The state block, vertex and
        // pixel objects are carried over from earlier rows, so no row may assume they are empty.
        c = std::make_unique<CONTEXT_3D>();
        // SetUp pointed hal at the context that the previous line has just freed. The pointer, the
        // operations row and caps0 must be set again before a handler runs.
        hal.Current3D = c.get();
        c->ops = &row;
        c->caps0 = 8;
        // Has to follow SetUp, which writes the default gamma value into the same word.
        settings.Words[DS_VKTDW_PerPixelGamma] = k.gamma;
        for (const RsEntry& e : k.before)
            Rs(e.state, e.value);
        // Drops the marks made by the starting entries, so the comparison sees those of the tested
        // entry alone.
        Clear();
        Rs(k.entry.state, k.entry.value);
        EXPECT_EQ(MarkLog(), k.marks);
        EXPECT_EQ(k.word(*c), k.expected);
        // Checked for each row, including refused and adjusted values. CULLMODE 0 leaves 1 in the
        // context but 0 in the block, and the refused SRCBLEND 22 leaves the context at 0 while
        // the block holds 22.
        EXPECT_EQ(block->RenderStates[k.entry.state], k.entry.value); // the shadow keeps what was given
    }
}

// Follows the change bits as they pile up over several sets. Nothing here consumes them, so each
// expectation contains the bits of the earlier steps as well.
TEST_F(StateHandlers, RenderStatesOfTheFixedPipelinesSetTheirChangeBits) {
    Rs(36, kPlusInfinity); // FOGSTART
    EXPECT_EQ(vertex->ConstantChanges[0], FFVS_CONST_FOG_RANGE);
    Rs(154, Bits(2.0f)); // POINTSIZE
    EXPECT_EQ(vertex->ConstantChanges[0], FFVS_CONST_FOG_RANGE | FFVS_CONST_POINT_SIZE);
    Rs(28, 1); // FOGENABLE
    EXPECT_EQ(vertex->ProgramKeyChanges, FFVS_KEY_FOG);
    // 3 has bit 0 set, so the feature bit appears; the later value 2 has it clear. This tells a
    // test of bit 0 apart from a test for nonzero, which would keep the feature on for 2.
    Rs(29, 3); // SPECULARENABLE: feature bit from bit 0, stage 0 regenerated
    EXPECT_EQ(vertex->Key[FFVS_KEY_WORD_FEATURES], FFVS_FEATURE_SPECULAR);
    EXPECT_EQ(vertex->ProgramKeyChanges, FFVS_KEY_FOG | FFVS_KEY_SPECULAR);
    EXPECT_EQ(pixel->Regenerate, 0x1);
    Rs(41, 1); // COLORKEYENABLE
    EXPECT_EQ(pixel->ColorKeyEnable, 1u);
    // The colour key affects the whole pixel pipeline, so the mask grows from stage 0 alone to the
    // full set.
    EXPECT_EQ(pixel->Regenerate, FFPS_REGENERATE_ALL);
    Rs(60, 0x80808080); // TEXTUREFACTOR
    EXPECT_EQ(pixel->TextureFactor, 0x80808080u);
    EXPECT_EQ(pixel->TextureFactorChanged, 1u);
    Clear();
    // The stored word goes from 3 to 2, so Id(19) is still marked even though the new value turns
    // the feature off.
    Rs(29, 2); // SPECULARENABLE 2: a change, feature bit from bit 0 cleared
    EXPECT_EQ(vertex->Key[FFVS_KEY_WORD_FEATURES], 0u);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(19)}));
}

// Two kinds of number are told apart: states without a case of their own, which are passed to the
// vertex recorder, and numbers past the table, which must leave no trace.
TEST_F(StateHandlers, OtherStatesGoToTheFixedVertexPipelineAndBigNumbersAreDropped) {
    Rs(140, 1); // FOGVERTEXMODE: kept by the fixed-function vertex recorder
    EXPECT_EQ(vertex->FogMode, 1u);
    EXPECT_EQ(vertex->ProgramKeyChanges & FFVS_KEY_FOG, FFVS_KEY_FOG);
    // A byte image of the whole structure catches a write to a field the test does not know about.
    // The same object is compared with its own earlier image, so padding bytes cause no false
    // difference.
    std::vector<uint8_t> copy(sizeof(FFVS_STATE));
    std::memcpy(copy.data(), vertex.get(), copy.size());
    Rs(198, 5); // WRAP8: the recorder ignores it
    EXPECT_EQ(std::memcmp(copy.data(), vertex.get(), copy.size()), 0);
    EXPECT_TRUE(PlaceholderCalls().empty());
    Clear();
    // Taken after the WRAP8 set, because that set does write its value into the block's shadow
    // words. An earlier image would differ for that reason.
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(block.get()),
                                      reinterpret_cast<uint8_t*>(block.get()) + sizeof(STATE_BLOCK));
    Rs(300, 1);
    // The dropped numbers are tried on both paths, 300 when applying and 256 when recording, since
    // each path writes to the block in its own way.
    device.Recording = 1;
    Rs(256, 1);
    EXPECT_EQ(std::memcmp(before.data(), block.get(), before.size()), 0);
    EXPECT_TRUE(MarkLog().empty());
    EXPECT_TRUE(PlaceholderCalls().empty());
}

// The scene word follows the flag as well as the value. With the flag at 1, value 1 gives scene
// word 1 and leaves the flag set; value 0 clears both; a second value 1 then finds the flag at 0
// and the scene word stays 0.
TEST_F(StateHandlers, SceneCaptureTakesTheStillDrawingFlagAndReachesTheContext) {
    StillDrawingFlag() = 1;
    Rs(62, 1);
    EXPECT_EQ(c->sceneWord, 1u);
    EXPECT_EQ(StillDrawingFlag(), 1u);
    Rs(62, 0);
    EXPECT_EQ(c->sceneWord, 0u);
    EXPECT_EQ(StillDrawingFlag(), 0u);
    Rs(62, 1);
    EXPECT_EQ(c->sceneWord, 0u);
    // The hook receives the value of the entry, not the resulting scene word: the last call passes
    // 1 although the scene word remains 0.
    EXPECT_EQ(g_hookCalls, (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_TRUE(MarkLog().empty());
}

// State 23 is set twice and marks twice, so entries are not merged and the last value, 7, wins.
// The out-of-range 300 is skipped without ending the list, which the mark for state 27 after it
// proves.
TEST_F(StateHandlers, AListOfEntriesIsAppliedInOrder) {
    const LH_STATE_ENTRY entries[] = {{23, 2}, {23, 7}, {300, 1}, {27, 1}};
    SetRenderStateHandler(&device, 4, entries);
    EXPECT_EQ(c->renderStates[23], 7u);
    EXPECT_EQ(c->renderStates[27], 1u);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(13), Id(13), Id(17)}));
}

// ---- texture-stage states

struct TssCase {
    const char* name;
    uint32_t interfaceLevel;
    uint32_t stage, state, value;
    std::vector<uint32_t> marks;
    uint32_t word; // the stage record's word of the state afterwards
    // One bit per stage: stage 1 gives 0x2, stage 3 gives 0x8 and stage 6 gives 0x40. Filter,
    // address and bump rows expect 0, since they leave the pixel program as it is.
    uint8_t regenerate;
};

TEST_F(StateHandlers, TextureStageStatesCheckStoreAndMark) {
    // The interface level changes how filter numbers are read: at level 3 MAGFILTER 5 is stored as
    // 3 and 3 as 4, while at level 5 the number 5 stays. Out-of-range values differ by state:
    // COLORARG1 0x47 is refused, but MIPFILTER 7 is stored as 3 and ADDRESSW 6 as 1.
    const TssCase cases[] = {
        {"COLORARG1 0x47 refused", 5, 1, 2, 0x47, {}, 0, 0},
        {"COLORARG1 0x46 accepted", 5, 1, 2, 0x46, {Id(89, 1)}, 0x46, 0x2},
        {"COLORARG2 0x17 accepted", 5, 1, 3, 0x17, {Id(90, 1)}, 0x17, 0x2},
        {"ALPHAARG0 0x57 refused", 5, 1, 27, 0x57, {}, 0, 0},
        {"COLOROP 27 refused", 5, 2, 1, 27, {}, 0, 0},
        {"ALPHAOP 26 accepted", 5, 2, 4, 26, {Id(91, 2)}, 26, 0x4},
        {"RESULTARG stored", 5, 3, 28, 2, {Id(116, 3)}, 2, 0x8},
        {"MAGFILTER 5 at level 3 is 3", 3, 0, 16, 5, {Id(103, 0)}, 3, 0},
        {"MAGFILTER 3 at level 3 is 4", 3, 0, 16, 3, {Id(103, 0)}, 4, 0},
        {"MAGFILTER 5 at level 5 stays", 5, 0, 16, 5, {Id(103, 0)}, 5, 0},
        {"MIPFILTER 7 below the stage count is 3", 5, 1, 18, 7, {Id(105, 1)}, 3, 0},
        {"MIPFILTER beyond the stage count refused", 5, 9, 18, 2, {}, 0, 0},
        {"ADDRESS 7 is wrap", 5, 4, 12, 7, {Id(100, 4), Id(101, 4)}, 0, 0},
        {"ADDRESSW 6 is wrap", 5, 4, 25, 6, {Id(113, 4)}, 1, 0},
        {"BUMPENVMAT10 marks 96", 5, 5, 9, Bits(0.5f), {Id(96, 5)}, Bits(0.5f), 0},
        {"BUMPENVLSCALE NaN refused", 5, 5, 22, kNaN, {}, 0, 0},
        {"TEXTURETRANSFORMFLAGS marks 112", 5, 6, 24, 2, {Id(112, 6)}, 2, 0x40},
        {"TEXCOORDINDEX of stage 12 stores and marks", 5, 12, 11, 3, {Id(98, 12)}, 3, 0},
        {"SRGBTEXTURE marks 118", 5, 2, 29, 1, {Id(118, 2)}, 1, 0},
        {"ELEMENTINDEX marks 119", 5, 2, 30, 1, {Id(119, 2)}, 1, 0},
        {"DMAPOFFSET only kept in the copies", 5, 2, 31, 1, {}, 0, 0},
        {"CONSTANT marks 117", 5, 2, 32, 0xABCD, {Id(117, 2)}, 0xABCD, 0},
    };
    for (const TssCase& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        c = std::make_unique<CONTEXT_3D>();
        // The old context was freed by the line above, so hal must be pointed at the new one
        // before the set.
        hal.Current3D = c.get();
        c->caps0 = 8;
        *pixel = FFPS_STATE{};
        // Comes after SetUp, which would put the level back to 5.
        device.InterfaceVersion = k.interfaceLevel;
        Clear();
        Tss(k.stage, k.state, k.value);
        EXPECT_EQ(MarkLog(), k.marks);
        // State 12 sets both address directions, as its two marks 100 and 101 show, so the result
        // is read from word 13. The word column of that row is not used; 1, the wrap mode, is
        // expected instead.
        const uint32_t word = k.state == 12 ? c->stages[k.stage].state[13] : c->stages[k.stage].state[k.state];
        EXPECT_EQ(word, k.state == 12 ? 1u : k.word);
        EXPECT_EQ(pixel->Regenerate, k.regenerate);
        // The device's copy and the block's copy keep the value as it was passed, before reduction
        // or refusal: MAGFILTER 5 at level 3 leaves 3 in the context and 5 in both copies.
        EXPECT_EQ(device.TextureStageValues[k.stage][k.state], k.value);
        EXPECT_EQ(block->StageStates[k.stage][k.state], k.value);
    }
}

// Checks how per-stage fields are packed: three bits a stage for the coordinate index, four for
// the form and two for the transform count. Stage 2 therefore sits at bits 6, 8 and 4 of those
// words.
TEST_F(StateHandlers, CoordinateIndexAndTransformFlagsFillTheVertexWords) {
    // The low half of the value is the coordinate set and the high half the generation mode, so
    // 0x30001 yields index 1 and form 6.
    Tss(2, 11, 0x30001); // reflection vector from set 1
    EXPECT_EQ(vertex->Key[FFVS_KEY_WORD_TEXCOORD_INDEX], 1u << 6);
    EXPECT_EQ(vertex->TexCoordForm, 6u << 8);
    EXPECT_EQ(vertex->ProgramKeyChanges, FFVS_KEY_TEXCOORD_INDEX);
    EXPECT_EQ(pixel->Regenerate, 0x4);
    // The second set must replace the field. If the handler merely added bits, the index would
    // read 1 | 2 = 3 and the form 6 | 4 = 6 instead of 2 and 4.
    Tss(2, 11, 0x10002); // camera-space normal from set 2
    EXPECT_EQ(vertex->Key[FFVS_KEY_WORD_TEXCOORD_INDEX], 2u << 6);
    EXPECT_EQ(vertex->TexCoordForm, 4u << 8);

    struct Flags {
        uint32_t value;
        uint32_t formBit, count;
    };
    // The transform is on when the low byte is nonzero, and the count is that byte minus one: 3
    // and 0x103 both give 2, 4 gives 3, 1 gives 0. 0x100 has an empty low byte, so it counts as
    // off.
    const Flags flags[] = {{3, 1, 2}, {0x103, 1, 2}, {0x100, 0, 0}, {1, 1, 0}, {4, 1, 3}, {0, 0, 0}};
    for (const Flags& f : flags) {
        SCOPED_TRACE(f.value);
        Tss(3, 24, f.value);
        // Bit 0 of stage 3's four-bit form field is the transform flag, hence the shift by 12.
        // Shifts bind tighter than the mask, so no parentheses are needed.
        EXPECT_EQ(vertex->TexCoordForm >> 12 & 1, f.formBit);
        EXPECT_EQ(vertex->TransformCounts >> 6 & 3, f.count);
        // Guards the neighbouring field: clearing or setting stage 3 with too wide a mask would
        // disturb the 4 written for stage 2 above.
        EXPECT_EQ(vertex->TexCoordForm >> 8 & 0xF, 4u); // stage 2 untouched
    }
    EXPECT_NE(vertex->ProgramKeyChanges & FFVS_KEY_TEXTURE_TRANSFORM, 0u);

    // Stages 8 to 15 have no fields in the per-stage words.
    const uint32_t index = vertex->Key[FFVS_KEY_WORD_TEXCOORD_INDEX], form = vertex->TexCoordForm,
                   counts = vertex->TransformCounts;
    // Stages 0 to 7 at four bits each fill the 32-bit form word, so a shift for stage 8 would be
    // by 32, which C++ leaves undefined. The handler has to skip the vertex words yet still store
    // the value in the context, as the last line checks.
    Tss(8, 11, 0x40007);
    Tss(8, 24, 3);
    EXPECT_EQ(vertex->Key[FFVS_KEY_WORD_TEXCOORD_INDEX], index);
    EXPECT_EQ(vertex->TexCoordForm, form);
    EXPECT_EQ(vertex->TransformCounts, counts);
    EXPECT_EQ(c->stages[8].state[11], 0x40007u);
}

// 16 and 33 are the first stage and state past the valid ranges.
TEST_F(StateHandlers, StageAndStateOutOfRangeTouchNoCopy) {
    const std::vector<uint8_t> blockBefore(reinterpret_cast<uint8_t*>(block.get()),
                                           reinterpret_cast<uint8_t*>(block.get()) + sizeof(STATE_BLOCK));
    Tss(16, 1, 4);
    Tss(0, 33, 4);
    // State 0 would treat the value 4 as a surface address, so the stage must be rejected before
    // the value is used as a pointer.
    Tss(0xFFFF, 0, 4);
    EXPECT_EQ(std::memcmp(blockBefore.data(), block.get(), blockBefore.size()), 0);
    for (const auto& stage : device.TextureStageValues)
        for (uint32_t v : stage)
            EXPECT_EQ(v, 0u);
    EXPECT_TRUE(MarkLog().empty());
}

// Id(88) reports that a stage gained or lost its texture, Id(87) that a texture was set. Binding
// the same surface twice gives 88, 87, 87; unbinding twice gives 88, 87 and then nothing.
TEST_F(StateHandlers, TextureBindingMarksEverySurfaceAndNoneOnlyOnce) {
    FakeSurface* a = NewSurface();
    Texture(1, a);
    Texture(1, a);
    // The stage's operation is marked when it gains its texture, not again for the same one.
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(88, 1), Id(87, 1), Id(87, 1)}));
    EXPECT_EQ(c->stages[1].texture, AsSurface(a));
    EXPECT_EQ(c->stages[1].hasTexture, 1u);
    EXPECT_EQ(pixel->Regenerate, 0x2);
    Clear();
    // Clear does not reach the pixel state, so the bit left by the first binding is removed by
    // hand. Otherwise the check after unbinding would pass without the handler doing anything.
    pixel->Regenerate = 0;
    Texture(1, nullptr);
    Texture(1, nullptr);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(88, 1), Id(87, 1)}));
    EXPECT_EQ(c->stages[1].hasTexture, 0u);
    EXPECT_EQ(pixel->Regenerate, 0x2);
}

// A set may be answered without its handler only when the handler would then store and mark nothing: the value
// is the one already held, and the state is not one that marks on every set. The same non-null texture bound again
// is not such a set (it marks the stage's texture); no texture on a stage without one is.
TEST_F(StateHandlers, ASetThatChangesNothingIsKnownAsSuch) {
    struct Case {
        const char* name;
        bool renderState;
        uint32_t stage, state, first, second; // set `first`, then ask about `second`
        bool changesNothing;
    };
    constexpr uint32_t kZFunc = 23, kAlphaBlend = 27, kCullMode = 22, kWrapU = 5, kSrcBlend = 19, kFogStart = 36;
    constexpr uint32_t kColorOp = 1, kAddressU = 13, kMagFilter = 16;
    // A "no" is allowed to be cautious; a "yes" has to be exact. CULLMODE 0 after 1 would leave
    // the context word at 1, but the block would go from 1 to 0, so it is not redundant. The
    // refused source blend 22 is likewise answered with false.
    const Case cases[] = {
        {"z function again", true, 0, kZFunc, 4, 4, true},
        {"z function changed", true, 0, kZFunc, 4, 8, false},
        {"blending enabled again", true, 0, kAlphaBlend, 1, 1, true},
        {"cull mode 0 again (stored as 1)", true, 0, kCullMode, 0, 0, true},
        {"cull mode 0 after 1 (the state block changes)", true, 0, kCullMode, 1, 0, false},
        {"WRAPU again (marks every time)", true, 0, kWrapU, 1, 1, false},
        {"source blend out of range", true, 0, kSrcBlend, 22, 22, false},
        {"fog start again", true, 0, kFogStart, Bits(0.5f), Bits(0.5f), true},
        {"colour operation again", false, 2, kColorOp, 4, 4, true},
        {"colour operation changed", false, 2, kColorOp, 4, 2, false},
        {"address U 7 after 1 (reduced)", false, 1, kAddressU, 1, 7, false},
        {"magnification filter again", false, 0, kMagFilter, 2, 2, true},
    };
    // The context is shared by the rows; each one sets its own first value before asking, so
    // leftovers from earlier rows do not decide the answer.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.renderState)
            Rs(k.state, k.first);
        else
            Tss(k.stage, k.state, k.first);
        // Asked before the second set is run, since running it first would make the values equal
        // and hide a wrong answer.
        const bool predicted = k.renderState ? RenderStateSetChangesNothing(&device, k.state, k.second)
                                             : StageStateSetChangesNothing(&device, k.stage, k.state, k.second);
        EXPECT_EQ(predicted, k.changesNothing);
        // Whatever it says, a set it calls redundant stores and marks nothing when it runs.
        if (predicted) {
            Clear();
            // Taken after the first set and just before the second, so a difference can only come
            // from the set that was called redundant.
            const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(c.get()),
                                              reinterpret_cast<uint8_t*>(c.get()) + sizeof(CONTEXT_3D));
            if (k.renderState)
                Rs(k.state, k.second);
            else
                Tss(k.stage, k.state, k.second);
            EXPECT_TRUE(MarkLog().empty());
            EXPECT_EQ(std::memcmp(before.data(), c.get(), before.size()), 0);
        }
    }
    // Textures: the same one again marks the stage's texture; none on a stage without one changes nothing.
    FakeSurface* t = NewSurface();
    Texture(3, t);
    EXPECT_FALSE(StageStateSetChangesNothing(&device, 3, 0, reinterpret_cast<uintptr_t>(AsSurface(t))));
    EXPECT_TRUE(StageStateSetChangesNothing(&device, 4, 0, 0));
    // Stage 3 still has its texture, so passing none would unbind it; the same request on the
    // empty stage 4 above has no effect.
    EXPECT_FALSE(StageStateSetChangesNothing(&device, 3, 0, 0));
    // While a state block records, every set goes to the handler.
    device.Recording = 1;
    // Passes the very value the context holds, so recording is the sole reason for the answer to
    // be false.
    EXPECT_FALSE(RenderStateSetChangesNothing(&device, kZFunc, c->renderStates[kZFunc]));
    device.Recording = 0;
    // Another value in the current state block (the device's shadow) is a change.
    block->RenderStates[kZFunc] ^= 1;
    // The context word is still 4 from the table while the shadow now reads 5. Comparing with the
    // context alone would wrongly skip the set and leave the shadow out of date.
    EXPECT_FALSE(RenderStateSetChangesNothing(&device, kZFunc, c->renderStates[kZFunc]));
}

// Covers two reasons for a texture to affect the pixel pipeline: a colour key on the surface,
// noted as one bit per stage (stage 3 gives 0x8), and a mismatch between the texture's alpha and
// the stage's descriptor.
TEST_F(StateHandlers, ColourKeyedAndAlphaTexturesOfOldInterfaces) {
    FakeSurface* keyed = NewSurface();
    keyed->attributes[48] = 1;
    Texture(3, keyed);
    EXPECT_EQ(pixel->ColorKeyedStages, 0x8);

    // Level 2: a DXT3 texture has alpha; the stage's descriptor says "no alpha" from an earlier texture.
    SURFACE_PIXEL_FORMAT opaque{32, 0, 0, 32, {}};
    // 0x33545844 is the text DXT3 with its first letter in the lowest byte. Alpha has to be
    // recognised from this code, as the format has no alpha mask to look at.
    SURFACE_PIXEL_FORMAT dxt3{32, 0x4, 0x33545844, 0, {}};
    FakeSurface* first = NewSurface();
    // The surface refers to the local format object, which therefore has to live until the last
    // binding in this test.
    first->pointers[0x22] = &opaque;
    FakeSurface* second = NewSurface();
    second->pointers[0x22] = &dxt3;
    struct Case {
        uint32_t level;
        uint8_t regenerate;
    };
    // The same sequence at two levels: the descriptor is compared with the new texture's alpha at
    // level 2, and at level 5 the swap regenerates nothing.
    for (const Case k : {Case{2, 0x1}, Case{5, 0}}) {
        SCOPED_TRACE(k.level);
        device.InterfaceVersion = k.level;
        Texture(0, first);
        // Set after the first texture is bound, and Regenerate is cleared next, so the swap to the
        // second texture is the one event measured. The stage already has a texture then, which
        // rules out the bit caused by gaining one.
        pixel->StageDescriptors[0] = FFPS_DESCRIPTOR_NO_ALPHA;
        pixel->Regenerate = 0;
        Texture(0, second);
        EXPECT_EQ(pixel->Regenerate, k.regenerate);
        pixel->Regenerate = 0;
        Texture(0, first); // no alpha, as the descriptor says
        EXPECT_EQ(pixel->Regenerate, 0);
    }
}

// The surface is bound to two stages with another one between them, so a search that stops at the
// first match, or one that clears stages without comparing, would fail. Marks come in stage order,
// the same pair as for an ordinary unbinding.
TEST_F(StateHandlers, DestroyingATextureUnbindsItFromEveryStage) {
    FakeSurface* t = NewSurface();
    FakeSurface* other = NewSurface();
    Texture(0, t);
    Texture(1, other);
    Texture(2, t);
    Clear();
    EXPECT_EQ(UnbindTextureFromStages(&device, AsSurface(t)), 0u);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(88, 0), Id(87, 0), Id(88, 2), Id(87, 2)}));
    EXPECT_EQ(c->stages[0].texture, nullptr);
    EXPECT_EQ(c->stages[2].texture, nullptr);
    EXPECT_EQ(c->stages[1].texture, AsSurface(other));
}

// ---- recording into a state block

TEST_F(StateHandlers, RecordingKeepsValuesInTheBlockOnly) {
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(c.get()),
                                      reinterpret_cast<uint8_t*>(c.get()) + sizeof(CONTEXT_3D));
    // From here the handlers write to the block's lists instead of the context, which the byte
    // comparison further down confirms.
    device.Recording = 1;
    Rs(23, 3);
    Rs(19, 5);
    // Setting state 23 again updates its existing entry: the list keeps two entries, 23 stays
    // first and its value becomes 6. Appending would give three entries.
    Rs(23, 6);
    Tss(1, 1, 7);
    // Stage states follow the same rule, so the two sets of stage 1 state 1 leave one entry
    // holding 4.
    Tss(1, 1, 4);
    const D3DDDIARG_VIEWPORTINFO viewport{1, 2, 300, 400};
    const D3DDDIARG_SETCLIPPLANE plane{3, {1, 2, 3, 4}};
    SetViewportHandler(&device, &viewport);
    SetClipPlaneHandler(&device, &plane);
    EXPECT_EQ(std::memcmp(before.data(), c.get(), before.size()), 0);
    EXPECT_TRUE(MarkLog().empty());
    EXPECT_EQ(block->RenderStateCount, 2u);
    EXPECT_EQ(block->RenderStateList[0][0], 23u);
    EXPECT_EQ(block->RenderStateList[0][1], 6u);
    EXPECT_EQ(block->RenderStateList[1][0], 19u);
    EXPECT_EQ(block->RenderStates[23], 6u);
    EXPECT_EQ(block->StageStateCount, 1u);
    EXPECT_EQ(block->StageStateList[0].Stage, 1u);
    EXPECT_EQ(block->StageStateList[0].Value, 4u);
    EXPECT_EQ(block->StateFlags, STATE_BLOCK_FLAG_VIEWPORT | STATE_BLOCK_FLAG_CLIP_PLANES);
    EXPECT_EQ(block->Viewport[2], 300u);
    // One bit per recorded plane, 1 << 3 for plane 3, so that applying the block later can tell
    // which of the planes were set.
    EXPECT_EQ(block->ClipPlaneMask, 0x8u);
    EXPECT_EQ(block->ClipPlanes[3].Index, 3u);
    EXPECT_EQ(block->ClipPlanes[3].Plane[2], 3.0f);

    // The texture is bound at once.
    FakeSurface* t = NewSurface();
    Texture(2, t);
    EXPECT_EQ(c->stages[2].texture, AsSurface(t));
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(88, 2), Id(87, 2)}));
    // The count is still the 1 from the operation recorded earlier: the binding went to the
    // context and was not added to the list.
    EXPECT_EQ(block->StageStateCount, 1u);
}

// ---- geometry

TEST_F(StateHandlers, ViewportAndDepthRangeMarkOnlyChanges) {
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, 640, 480};
    SetViewportHandler(&device, &viewport);
    SetViewportHandler(&device, &viewport);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(140)}));
    EXPECT_EQ(c->viewportChange, 0x300u);
    // A new viewport also makes the vertex pipeline's point-size constants out of date.
    EXPECT_EQ(vertex->ConstantChanges[0], FFVS_CONST_POINT_SIZE);
    EXPECT_EQ(c->viewport.width, 640u);

    Clear();
    // Reset by hand so that the 0x300 expected below must come from the depth-range call and not
    // from the viewport call above.
    c->viewportChange = 0;
    // -0.0f compares equal to 0.0f, so the second call is no change and marks nothing. A
    // comparison of bits would see 0x80000000 against 0 and mark again.
    const D3DDDIARG_ZRANGE range{0.0f, 1.0f}, negativeZero{-0.0f, 1.0f};
    SetZRangeHandler(&device, &range);
    SetZRangeHandler(&device, &negativeZero);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(140)}));
    EXPECT_EQ(c->viewportChange, 0x300u);
    // Shows that the negative zero was not stored either: the word is still the plain zero of the
    // first call.
    EXPECT_EQ(Bits(c->viewport.minZ), 0u);
    float nan = 0;
    std::memcpy(&nan, &kNaN, sizeof nan);
    const D3DDDIARG_ZRANGE withNaN{nan, 1.0f};
    // A NaN is unequal to itself, so both calls count as changes: one mark from the first range
    // plus two here makes three.
    SetZRangeHandler(&device, &withNaN);
    SetZRangeHandler(&device, &withNaN);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(140), Id(140), Id(140)}));

    Clear();
    const D3DDDIARG_WINFO w{0.5f, 100.0f};
    SetWInfoHandler(&device, &w);
    SetWInfoHandler(&device, &w);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(139)}));
    EXPECT_EQ(c->wFar, 100.0f);
}

// The scissor is marked without comparing, unlike the viewport. The second half checks that a
// plane index past 5 is dropped in both modes.
TEST_F(StateHandlers, ScissorMarksEveryTimeAndClipPlaneSixChangesNothing) {
    const RECT scissor{1, 2, 30, 40};
    SetScissorRectHandler(&device, &scissor);
    SetScissorRectHandler(&device, &scissor);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(73), Id(73)}));
    EXPECT_EQ(c->scissor.bottom, 40);

    Clear();
    const D3DDDIARG_SETCLIPPLANE plane{2, {0.5f, 0, 0, 1}};
    SetClipPlaneHandler(&device, &plane);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(58)}));
    // Plane 2 sets bit 1 << 2 in both masks.
    EXPECT_EQ(c->clipPlaneMasks[0], 0x4u);
    EXPECT_EQ(c->clipPlaneMasks[1], 0x4u);
    EXPECT_EQ(c->clipPlanes[2][0], 0.5f);

    Clear();
    const std::vector<uint8_t> context(reinterpret_cast<uint8_t*>(c.get()),
                                       reinterpret_cast<uint8_t*>(c.get()) + sizeof(CONTEXT_3D));
    const std::vector<uint8_t> blockBefore(reinterpret_cast<uint8_t*>(block.get()),
                                           reinterpret_cast<uint8_t*>(block.get()) + sizeof(STATE_BLOCK));
    // 6 is the first invalid index, and the largest value would be -1 if the check were made on a
    // signed number.
    for (uint32_t index : {6u, 7u, 0xFFFFFFFFu}) {
        const D3DDDIARG_SETCLIPPLANE bad{index, {1, 1, 1, 1}};
        // Applying and recording write to different places, so each bad index is sent through both
        // before the context and block images are compared.
        device.Recording = 0;
        SetClipPlaneHandler(&device, &bad);
        device.Recording = 1;
        SetClipPlaneHandler(&device, &bad);
    }
    EXPECT_EQ(std::memcmp(context.data(), c.get(), context.size()), 0);
    EXPECT_EQ(std::memcmp(blockBefore.data(), block.get(), blockBefore.size()), 0);
    EXPECT_TRUE(MarkLog().empty());
}

// ---- streams and indices

TEST_F(StateHandlers, StreamBindingsSetTheChangeBits) {
    FakeSurface* vb = NewSurface();
    // This attribute is what the stream record reports as its source pool below.
    vb->attributes[54] = 4;
    const LH_STREAM_SOURCE_ARGS first{1, AsSurface(vb), 16, 24};
    SetStreamSourceHandler(&device, &first);
    EXPECT_EQ(c->streamChangeWord, 0xC0u);
    // The word gathers bits, so it is emptied between calls to see what each call adds.
    c->streamChangeWord = 0;
    SetStreamSourceHandler(&device, &first);
    EXPECT_EQ(c->streamChangeWord, 0x40u);
    c->streamChangeWord = 0;
    const LH_STREAM_SOURCE_ARGS restride{1, AsSurface(vb), 16, 32};
    SetStreamSourceHandler(&device, &restride);
    EXPECT_EQ(c->streamChangeWord, 0xC0u);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(142), Id(142), Id(142)}));
    // A reference into the context, so the later checks after unbinding read the current contents
    // of the same record.
    const CONTEXT3D_STREAM& s = c->streams[1];
    EXPECT_EQ(s.buffer, AsSurface(vb));
    EXPECT_EQ(s.resourceValue, AsSurface(vb));
    EXPECT_EQ(s.sourcePool, 4u);
    EXPECT_EQ(s.stride, 32u);
    EXPECT_EQ(s.offset, 16u);
    EXPECT_EQ(device.Streams[1].Surface, AsSurface(vb));
    EXPECT_EQ(device.Streams[1].Stride, 32u);

    // No buffer: the binding is emptied, nothing marked.
    Clear();
    // The buffer is dropped but the device still notes the new offset 8, so its record mirrors the
    // last call and not the last valid binding.
    const LH_STREAM_SOURCE_ARGS none{1, nullptr, 8, 32};
    SetStreamSourceHandler(&device, &none);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.sourcePool, CONTEXT3D_POOL_USER_MEMORY);
    EXPECT_EQ(device.Streams[1].Surface, nullptr);
    EXPECT_EQ(device.Streams[1].Offset, 8u);
    EXPECT_TRUE(MarkLog().empty());
}

// Streams and indices taken straight from caller memory keep the pointer itself and have no buffer
// surface. The stream is marked; the indices are not, while indices from a surface are marked with
// Id(143).
TEST_F(StateHandlers, UserMemoryStreamsAndIndices) {
    const uint8_t vertices[96] = {};
    const LH_STREAM_SOURCE_UM_ARGS um{0, 12, vertices, LH_USER_BUFFER_LIMIT};
    SetStreamSourceUmHandler(&device, &um);
    const CONTEXT3D_STREAM& s = c->streams[0];
    EXPECT_EQ(s.cpuAddress, vertices);
    EXPECT_EQ(s.userMemorySize, 0x7FFFFFFFu);
    EXPECT_EQ(s.sourcePool, 8u);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(c->streamChangeWord, 0xC0u);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(142)}));

    Clear();
    const uint16_t indices[3] = {0, 1, 2};
    const LH_INDICES_UM_ARGS iu{2, indices};
    SetIndicesUmHandler(&device, &iu);
    EXPECT_TRUE(MarkLog().empty());
    EXPECT_EQ(c->indices.cpuAddress, indices);
    EXPECT_EQ(c->indices.indexSize, 2u);
    EXPECT_EQ(c->indices.sourcePool, 8u);

    FakeSurface* ib = NewSurface();
    ib->attributes[54] = 2;
    const LH_INDICES_ARGS bound{AsSurface(ib), 4};
    SetIndicesHandler(&device, &bound);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{Id(143)}));
    // Masked, because the word still holds 0xC0 from the stream set at the start of the test.
    EXPECT_EQ(c->streamChangeWord & 0x100, 0x100u);
    EXPECT_EQ(c->indices.buffer, AsSurface(ib));
    EXPECT_EQ(c->indices.sourcePool, 2u);
    // The index buffer has its own slot in the same array as the vertex streams.
    EXPECT_EQ(device.Streams[LH_INDEX_BINDING].Surface, AsSurface(ib));
}

// The pending bit triggers the synchronisation and is cleared by it, so the second binding finds
// nothing to do. The unrelated bit 0x10 must survive, which rules out writing zero to the whole
// word.
TEST_F(StateHandlers, APendingBufferIsSynchronisedOnce) {
    FakeSurface* vb = NewSurface();
    vb->syncWord = SURFACE_SYNC_PENDING_GPU | 0x10;
    const LH_STREAM_SOURCE_ARGS args{0, AsSurface(vb), 0, 16};
    SetStreamSourceHandler(&device, &args);
    SetStreamSourceHandler(&device, &args);
    EXPECT_EQ(DevDoubles().Count("SyncBufferAcrossGpus"), 1u);
    EXPECT_EQ(vb->syncWord, 0x10u);
    FakeSurface* ib = NewSurface();
    ib->syncWord = SURFACE_SYNC_PENDING_GPU;
    const LH_INDICES_ARGS indices{AsSurface(ib), 2};
    SetIndicesHandler(&device, &indices);
    SetIndicesHandler(&device, &indices);
    // The doubles count over the whole test, so 2 means one call for the vertex buffer and one for
    // the index buffer.
    EXPECT_EQ(DevDoubles().Count("SyncBufferAcrossGpus"), 2u);
    EXPECT_EQ(ib->syncWord, 0u);
}

TEST_F(StateHandlers, StreamNumbersFromSixteenAreIgnored) {
    FakeSurface* vb = NewSurface();
    const uint8_t vertices[16] = {};
    const std::vector<uint8_t> context(reinterpret_cast<uint8_t*>(c.get()),
                                       reinterpret_cast<uint8_t*>(c.get()) + sizeof(CONTEXT_3D));
    // The image spans the whole array, including the slot of the index buffer, so a stream number
    // that ran past the vertex streams into it would be noticed.
    const std::vector<uint8_t> streams(reinterpret_cast<uint8_t*>(device.Streams),
                                       reinterpret_cast<uint8_t*>(device.Streams) + sizeof device.Streams);
    // 16 is the first number past the range, and 0x80000000 is negative as a signed integer, so it
    // would slip through a signed test for less than 16.
    for (uint32_t stream : {16u, 17u, 0x80000000u}) {
        const LH_STREAM_SOURCE_ARGS args{stream, AsSurface(vb), 0, 16};
        SetStreamSourceHandler(&device, &args);
        const LH_STREAM_SOURCE_UM_ARGS um{stream, 16, vertices, LH_USER_BUFFER_LIMIT};
        SetStreamSourceUmHandler(&device, &um);
    }
    EXPECT_EQ(std::memcmp(context.data(), c.get(), context.size()), 0);
    EXPECT_EQ(std::memcmp(streams.data(), device.Streams, streams.size()), 0);
    EXPECT_TRUE(MarkLog().empty());
}

} // namespace
