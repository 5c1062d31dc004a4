// The per-application draw hooks, run on a hand-made 3D context with texture records whose contents the tests
// write: the raster word's bit 18 and its block, the other register words, the render states marked, the
// depth bias and z-bias with their save words, and contents the processor may not read.
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "UserModeDX/engine/draw_hooks_services.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/surface/hal_surface.h"
#include "doubles/draw_doubles.h"
#include "engine_fixture.h"

namespace {

// Looks up each application's draw hook by its number, runs it on a prepared 3D context and checks
// what it changed. A hook acts only when its bits in GamePatch are set, and it recognises its draw
// by the bound textures, the viewport, the shader or the vertex record. Its effects show in the
// register image, the dirty list, the render states and the marks kept in DrawDoubles(). The bias
// hooks also carry a saved value from one run to the next, so the order of runs within a test
// matters.
constexpr uint32_t kBit18 = 0x40000;
constexpr uint32_t kRasterWord = 686;  // block 9, register 0
constexpr uint32_t kDitherWord = 1273; // block 37, register 0
// These are the ids that appear in Marks(). They are numbered apart from the renderStates
// positions on the next line: z-bias, for example, is marked as 29 but stored at 47.
constexpr uint32_t kStateDither = 16, kStateZBias = 29, kStateDepthBias = 30, kStateClipping = 43;
constexpr uint32_t kDepthBias = 195, kZBias = 47, kAlphaTest = 15, kAlphaBlend = 27, kClipping = 136;

// Render states are stored as raw 32-bit words, so float values are compared bit for bit, with no
// tolerance.
uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// A texture record with contents the test writes. Readable by default (driver memory, no allocation handle).
struct Texture {
    std::unique_ptr<HAL_SURFACE> surface = std::make_unique<HAL_SURFACE>();
    // The surface's CpuAddress points into this vector, so it must not be resized after
    // construction.
    std::vector<uint32_t> data;

    Texture(uint32_t format, uint32_t width, uint32_t height, std::vector<uint32_t> words) : data(std::move(words)) {
        surface->Format = format;
        surface->Width = width;
        surface->Height = height;
        surface->Depth = 1;
        surface->KindFlags = 0x20;
        surface->CpuAddress = data.data();
        // The size is in bytes and follows the number of words given. Fixtures use it to offer
        // contents shorter than a hook compares: 3 words make 12 bytes where 16 are needed.
        surface->Size = static_cast<uint32_t>(data.size() * sizeof(uint32_t));
    }
    HAL_SURFACE* get() { return surface.get(); }
    // Memory of the runtime that is neither locked nor mapped: its address may not be read.
    Texture& Unreadable() {
        // A non-zero handle marks the memory as the runtime's. The contents stay as they were, so
        // only the rule about reading can keep a hook from recognising the texture.
        surface->AllocationHandle = 0x4D2;
        return *this;
    }
};

class DrawHooks : public orx_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        orx_test::UseRealNeighbours(true);
        orx_test::ResetDrawDoubles();
        c = &Make3D(9, 1);
        (*c)->state.regDirtyList = c->dirtyList.get();
        (*c)->hookSave = CONTEXT3D_HOOK_SAVE_EMPTY;
        // With zero patch words the gates tested here are closed, and a test opens only the one it
        // needs.
        std::memset(context.GamePatch, 0, sizeof context.GamePatch);
    }
    void TearDown() override {
        // The token sequence is held by the driver, not by the context, so it would otherwise
        // still be there for later tests.
        SetShaderBiasTokens({});
        orx_test::UseRealNeighbours(false);
        orx_test::ResetDrawDoubles();
        EngineTest::TearDown();
    }

public:
    // Tries the first table and then the second, and gives null for a number in neither. This and
    // the helpers below are public because the arrange functions of the raster rows reach them
    // through a DrawHooks reference.
    static HAL_DRAW_HOOK Hook(uint32_t app) {
        HAL_DRAW_HOOK hook = LookupAppHook(FirstDrawHookTable(), app);
        return hook ? hook : LookupAppHook(SecondDrawHookTable(), app);
    }
    void Run(uint32_t app) {
        HAL_DRAW_HOOK hook = Hook(app);
        // The number is printed when the lookup fails, and the assertion returns before a null
        // hook could be called.
        ASSERT_NE(hook, nullptr) << app;
        hook(&context, nullptr);
    }
    CONTEXT_3D* C() { return c->get(); }
    // A null texture unbinds the stage. The stage holds a bare pointer, so the Texture must
    // outlive the runs that use it.
    void Bind(uint32_t stage, Texture* t) { C()->stages[stage].texture = t ? t->get() : nullptr; }
    uint32_t& Raster() { return c->Image(kRasterWord); }
    bool Listed(uint32_t block) { return c->Dirty().entries[block].dirty != 0; }
    // Empties the dirty list and the marks but leaves the register image and render states alone,
    // so a following run shows only what it marks itself.
    void ClearMarks() {
        *c->dirtyList = HW_REG_DIRTY_LIST{};
        orx_test::DrawDoubles().marks.clear();
    }
    const std::vector<uint32_t>& Marks() { return orx_test::DrawDoubles().marks; }
    uint32_t& State(uint32_t rs) { return C()->renderStates[rs]; }

    orx_test::EngineContext3D* c = nullptr;
};

// ---- the tables

TEST_F(DrawHooks, TablesHoldEveryHookOnce) {
    // The numbers stand in table order. The walk below compares entry by entry and then expects
    // the end marker, so an added, removed or moved entry fails the test.
    const uint32_t first[] = {61,  158, 198, 213, 216, 218, 240, 242, 246, 247,
                              261, 270, 273, 332, 301, 92,  129, 56,  347, 348};
    const APP_HOOK_ENTRY* e = FirstDrawHookTable();
    for (uint32_t id : first) {
        ASSERT_EQ(e->ApplicationId, static_cast<int32_t>(id));
        EXPECT_NE(e->Hook, nullptr) << id;
        ++e;
    }
    EXPECT_EQ(e->ApplicationId, APP_HOOK_TABLE_END);
    EXPECT_EQ(SecondDrawHookTable()[0].ApplicationId, 378);
    EXPECT_EQ(SecondDrawHookTable()[1].ApplicationId, APP_HOOK_TABLE_END);
    // 216 and 273 share one hook, as do 347 and 348; the others are all different.
    EXPECT_EQ(Hook(216), Hook(273));
    EXPECT_EQ(Hook(347), Hook(348));
    std::vector<HAL_DRAW_HOOK> distinct;
    // 273 and 348 repeat the hooks of 216 and 347, so they are left out. That leaves 18 hooks of
    // the first table and one of the second, compared pair by pair.
    for (uint32_t id : first)
        if (id != 273 && id != 348)
            distinct.push_back(Hook(id));
    distinct.push_back(Hook(378));
    for (size_t i = 0; i < distinct.size(); ++i)
        for (size_t j = i + 1; j < distinct.size(); ++j)
            EXPECT_NE(distinct[i], distinct[j]) << i << " " << j;
}

// ---- the hooks of bit 18, one row per hook and fixture

struct RasterCase {
    const char* what;
    uint32_t app;
    uint32_t gateHalf, gateBits; // game-patch half and bits that open the gate (0 bits: gate left closed)
    // Called after the stages, the clipping state and the viewport have been cleared, so it only
    // has to set what its row needs.
    std::function<void(DrawHooks&)> arrange;
    bool start18; // bit 18 before the hook runs
    bool end18;   // bit 18 after
    bool block9;  // block 9 listed afterwards
    // Rows that leave this out expect no render state to be marked.
    std::vector<uint32_t> marks = {};
};

// Fixtures live for the whole test; rows bind them.
struct Fixtures {
    Texture t242{0x20, 64, 64, {0xEEEEEEEE, 1, 0x7AE87B09, 0x0A2AABBF}};
    // Differs from t242 only in the lowest bit of the last word, so the comparison must reach the
    // end of the contents.
    Texture t242Other{0x20, 64, 64, {0xEEEEEEEE, 1, 0x7AE87B09, 0x0A2AABBE}};
    Texture t242Short{0x20, 64, 64, {0xEEEEEEEE, 1, 0x7AE87B09}};
    Texture t242Unreadable{0x20, 64, 64, {0xEEEEEEEE, 1, 0x7AE87B09, 0x0A2AABBF}};
    Texture t246A{0x20, 64, 64, {0, 0, 0x70209020, 0x252BABAA}};
    Texture t246C{0x20, 64, 64, {0, 0, 0xA577BE3A, 0x832D2F3D}};
    Texture stage1{0x20, 16, 16, {0xFF000000}};
    Texture t247{0x20, 16, 16, {0x9249FFFE}};
    Texture t198Zero{0x20, 64, 64, {0, 5}};
    Texture t198Black{0x20, 128, 128, {0xFF000000, 0xFF000000}};
    Texture t198Wide{0x20, 128, 64, {0}};
    Texture t213{0x10400, 512, 512, {0x7B8C944F}};
    Texture t213Small{0x10400, 256, 512, {0x7B8C944F}};
    Texture t240{0x20, 8, 8, {0xFF727272}};
    Texture t240Other{0x20, 8, 8, {0xFF727273}};
    Texture t270{0x203C, 32, 32, {0x308}};
    // This texture has the same words as t242, so its row can fail only on readability.
    Fixtures() { t242Unreadable.Unreadable(); }
};

TEST_F(DrawHooks, RasterBitFollowsTheRecognisedDraw) {
    Fixtures f;
    const uint32_t w2l = GAME_PATCH_2_LOW, w2h = GAME_PATCH_2_HIGH;
    // The helpers copy the texture pointers into the functions they return. The fixtures are
    // declared first and live through the loop, so the pointers stay valid.
    auto stage0 = [](Texture* t) { return [t](DrawHooks& h) { h.Bind(0, t); }; };
    auto stages01 = [](Texture* t0, Texture* t1) {
        return [t0, t1](DrawHooks& h) {
            h.Bind(0, t0);
            h.Bind(1, t1);
        };
    };
    auto viewport = [](uint32_t x, uint32_t y, uint32_t w, uint32_t ht, float minZ, float maxZ) {
        return [=](DrawHooks& h) { h.C()->viewport = {x, y, w, ht, minZ, maxZ}; };
    };
    // Where a hook changes the bit, block 9 is listed. Where the bit already has the wanted value,
    // it is not, except for 270 and 301, which list it on each recognised draw. Most rows start
    // with the bit opposite to the expected one so that the change can be seen.
    const RasterCase cases[] = {
        // 242: bit 18 on for its texture
        {"242 recognised", 242, w2l, 0x2, stage0(&f.t242), false, true, true},
        {"242 other contents", 242, w2l, 0x2, stage0(&f.t242Other), true, false, true},
        {"242 already set", 242, w2l, 0x2, stage0(&f.t242), true, true, false},
        {"242 no stage-0 texture", 242, w2l, 0x2, stage0(nullptr), true, false, true},
        {"242 contents shorter than the words compared", 242, w2l, 0x2, stage0(&f.t242Short), true, false, true},
        {"242 contents not readable", 242, w2l, 0x2, stage0(&f.t242Unreadable), true, false, true},
        {"242 gate closed", 242, w2l, 0x1, stage0(&f.t242), false, false, false},
        // 246: bit 18 off for one of its pairs
        {"246 pair without stage 1", 246, w2l, 0x2, stage0(&f.t246A), true, false, true},
        {"246 pair needing stage 1, none bound", 246, w2l, 0x2, stage0(&f.t246C), false, true, true},
        {"246 pair with stage 1", 246, w2l, 0x2, stages01(&f.t246C, &f.stage1), true, false, true},
        {"246 first pair with stage 1 bound", 246, w2l, 0x2, stages01(&f.t246A, &f.stage1), false, true, true},
        {"246 no stage-0 texture", 246, w2l, 0x2, stage0(nullptr), false, true, true},
        {"246 gate closed", 246, w2h, 0x180, stage0(&f.t246A), true, true, false},
        // 247: bit 18 off for its two stages
        {"247 recognised", 247, w2l, 0x2, stages01(&f.t247, &f.stage1), true, false, true},
        {"247 without stage 1", 247, w2l, 0x2, stage0(&f.t247), false, true, true},
        {"247 no stage-0 texture", 247, w2l, 0x2, stages01(nullptr, &f.stage1), false, true, true},
        {"247 gate closed", 247, w2l, 0, stages01(&f.t247, &f.stage1), true, true, false},
        // 198: bit 18 on for small square textures of black or clear contents
        {"198 square of first word 0", 198, w2l, 0x2, stage0(&f.t198Zero), false, true, true},
        {"198 square of two black words", 198, w2l, 0x2, stage0(&f.t198Black), false, true, true},
        {"198 not square", 198, w2l, 0x2, stage0(&f.t198Wide), true, false, true},
        {"198 no stage-0 texture", 198, w2l, 0x2, stage0(nullptr), true, false, true},
        {"198 gate closed", 198, w2l, 0, stage0(&f.t198Zero), false, false, false},
        // 213: bit 18 off for its texture, nothing without one
        {"213 recognised", 213, w2l, 0x2, stage0(&f.t213), true, false, true},
        {"213 other size", 213, w2l, 0x2, stage0(&f.t213Small), false, true, true},
        {"213 no stage-0 texture", 213, w2l, 0x2, stage0(nullptr), false, false, false},
        {"213 no stage-0 texture, bit set", 213, w2l, 0x2, stage0(nullptr), true, true, false},
        {"213 gate closed", 213, w2l, 0, stage0(&f.t213Small), false, false, false},
        // 240: bit 18 off for seven first words, nothing without a texture
        {"240 recognised", 240, w2l, 0x2, stage0(&f.t240), true, false, true},
        {"240 other word", 240, w2l, 0x2, stage0(&f.t240Other), false, true, true},
        {"240 no stage-0 texture", 240, w2l, 0x2, stage0(nullptr), true, true, false},
        {"240 gate closed", 240, w2l, 0, stage0(&f.t240), true, true, false},
        // 270: bit 18 added and the block marked every time, with clipping off only
        {"270 recognised", 270, w2l, 0x2, stage0(&f.t270), false, true, true, {kStateClipping}},
        {"270 recognised with the bit set", 270, w2l, 0x2, stage0(&f.t270), true, true, true, {kStateClipping}},
        {"270 clipping on", 270, w2l, 0x2,
         [&](DrawHooks& h) {
             h.Bind(0, &f.t270);
             // The texture is the recognised one, so the clipping state alone must hold the hook
             // back.
             h.State(kClipping) = 1;
         },
         false, false, false},
        {"270 other texture", 270, w2l, 0x2, stage0(&f.t240), false, false, false},
        {"270 gate closed", 270, w2l, 0, stage0(&f.t270), false, false, false},
        // 158: bit 18 off for a reversed depth range ending at or below 0.51
        {"158 reversed range", 158, w2h, 0x80, viewport(0, 0, 640, 480, 1.0f, 0.5f), true, false, true},
        {"158 reversed range at 0.51", 158, w2h, 0x100, viewport(0, 0, 640, 480, 1.0f, 0.51f), true, false, true},
        {"158 reversed range above 0.51", 158, w2h, 0x80, viewport(0, 0, 640, 480, 1.0f, 0.6f), false, true, true},
        {"158 plain range", 158, w2h, 0x80, viewport(0, 0, 640, 480, 0.0f, 0.5f), false, true, true},
        {"158 gate closed", 158, w2l, 0x2, viewport(0, 0, 640, 480, 1.0f, 0.5f), true, true, false},
        // 301: bit 18 off and the block marked every time for one viewport
        {"301 its viewport", 301, w2h, 0x80, viewport(810, 552, 210, 210, 0, 1), true, false, true},
        {"301 its viewport, bit clear", 301, w2h, 0x80, viewport(810, 552, 210, 210, 0, 1), false, false, true},
        {"301 other viewport", 301, w2h, 0x80, viewport(810, 552, 210, 211, 0, 1), true, true, false},
        {"301 gate closed", 301, w2h, 0x40, viewport(810, 552, 210, 210, 0, 1), true, true, false},
    };
    for (const RasterCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::memset(context.GamePatch, 0, sizeof context.GamePatch);
        context.GamePatch[k.gateHalf] = k.gateBits;
        for (CONTEXT3D_STAGE& s : C()->stages)
            s.texture = nullptr;
        State(kClipping) = 0;
        C()->viewport = {};
        k.arrange(*this);
        // The 0x5 stands for the word's other bits, which a hook must carry through unchanged. It
        // is written after the arrange step and before the marks are cleared, so the preparation
        // cannot be taken for the hook's work.
        Raster() = 0x5 | (k.start18 ? kBit18 : 0);
        ClearMarks();
        Run(k.app);
        EXPECT_EQ(Raster(), 0x5 | (k.end18 ? kBit18 : 0));
        EXPECT_EQ(Listed(9), k.block9);
        if (k.block9) {
            // Only register 0 of the block may be listed, so the range starts at 0 and has length
            // 1.
            EXPECT_EQ(c->Dirty().entries[9].start, 0u);
            EXPECT_EQ(c->Dirty().entries[9].length, 1u);
        }
        EXPECT_EQ(c->Dirty().count, k.block9 ? 1u : 0u);
        EXPECT_EQ(Marks(), k.marks);
    }
}

TEST_F(DrawHooks, TheSameViewportTwiceMarksNothingTheSecondTime) {
    context.GamePatch[GAME_PATCH_2_HIGH] = 0x80;
    // The range runs from 1.0 down to 0.25, so it is reversed and ends below 0.51. The first run
    // clears the bit and lists the block; the second finds it clear and must list nothing.
    C()->viewport = {0, 0, 800, 600, 1.0f, 0.25f};
    Raster() = kBit18;
    Run(158);
    EXPECT_EQ(Raster(), 0u);
    EXPECT_TRUE(Listed(9));
    ClearMarks();
    Run(158);
    EXPECT_EQ(Raster(), 0u);
    EXPECT_FALSE(Listed(9));
    EXPECT_EQ(c->Dirty().count, 0u);
}

// A texture of the runtime's memory may be read while it is locked, not after.
TEST_F(DrawHooks, RuntimeMemoryIsReadOnlyWhileLocked) {
    Texture t{0x20, 64, 64, {0xEEEEEEEE, 1, 0x7AE87B09, 0x0A2AABBF}};
    t.Unreadable();
    context.GamePatch[GAME_PATCH_2_LOW] = 0x2;
    Bind(0, &t);
    // The contents are those 242 looks for, so bit 18 after each run tells whether the hook was
    // allowed to read them. Either lock count opens the memory, but the not-lockable flag in the
    // last step overrules a lock count of 1.
    t.surface->AllocationLockCount = 1;
    Run(242);
    EXPECT_EQ(Raster() & kBit18, kBit18);
    t.surface->AllocationLockCount = 0;
    Run(242);
    EXPECT_EQ(Raster() & kBit18, 0u);
    t.surface->LockCount = 1; // locked by the application
    Run(242);
    EXPECT_EQ(Raster() & kBit18, kBit18);
    t.surface->KindFlags |= SURFACE_KIND_NOT_LOCKABLE; // never mapped: its address means nothing
    Run(242);
    EXPECT_EQ(Raster() & kBit18, 0u);
}

// ---- other register words

TEST_F(DrawHooks, VolumeTexturesOfTheDrawGetTheirFilteringWords) {
    Texture flat{0x20, 512, 512, {0}};
    Texture volume{0x20, 512, 512, {0}};
    volume.surface->KindFlags |= SURFACE_KIND_VOLUME;
    volume.surface->Depth = 4;
    Texture shallow{0x20, 512, 512, {0}};
    shallow.surface->KindFlags |= SURFACE_KIND_VOLUME;
    // Only the depth differs from the volume above: 4 is enough for the hook and 2 is not.
    shallow.surface->Depth = 2;
    Bind(0, &flat);
    Bind(1, &volume);
    Bind(2, &shallow);
    Bind(3, &volume); // beyond the stages of the draw
    // The draw uses stages 0 to 2, so the deep volume on stage 3 must keep its word although it
    // would otherwise qualify.
    C()->pixelStageCount = 3;
    for (uint32_t u = 0; u < 4; ++u)
        c->Image(ImageTextureUnitWord(u, 2)) = 0xF0E;
    context.GamePatch[GAME_PATCH_2_HIGH] = 0x100;
    Run(61);
    // 0xF0E: 0x28 and 0x6 cleared, 0x10 and 0x1 set.
    EXPECT_EQ(c->Image(ImageTextureUnitWord(1, 2)), 0xF11u);
    EXPECT_EQ(c->Image(ImageTextureUnitWord(0, 2)), 0xF0Eu);
    EXPECT_EQ(c->Image(ImageTextureUnitWord(2, 2)), 0xF0Eu);
    EXPECT_EQ(c->Image(ImageTextureUnitWord(3, 2)), 0xF0Eu);
    EXPECT_EQ(c->Image(828 + 4), 0xF11u); // word 828 + 4i of stage 1
    ASSERT_TRUE(Listed(31));
    // Each unit takes four words and this one is the third of its unit, so for unit 1 the position
    // in the block is 4 * 1 + 2 = 6.
    EXPECT_EQ(c->Dirty().entries[31].start, 6u);
    EXPECT_EQ(c->Dirty().entries[31].length, 1u);
    EXPECT_EQ(c->Dirty().count, 1u);

    // Gate closed: nothing.
    ClearMarks();
    // Put back to the starting value, so that a run with the gate closed would show if it still
    // changed the word.
    c->Image(ImageTextureUnitWord(1, 2)) = 0xF0E;
    context.GamePatch[GAME_PATCH_2_HIGH] = 0;
    Run(61);
    EXPECT_EQ(c->Image(ImageTextureUnitWord(1, 2)), 0xF0Eu);
    EXPECT_EQ(c->Dirty().count, 0u);
}

TEST_F(DrawHooks, TheDitherHookLocksReadsAndUnlocks) {
    Texture white{0x101C, 64, 64, {0xFFFFFFFF}};
    Texture grey{0x101C, 64, 64, {0xFFFFFFFE}};
    Texture otherFormat{0x1020, 64, 64, {0xFFFFFFFF}};
    struct Row {
        const char* what;
        Texture* t;
        uint32_t gate;
        bool recognised;
    };
    const Row rows[] = {
        {"recognised", &white, 0x2000000, true},          {"other contents", &grey, 0x2000000, false},
        {"other format", &otherFormat, 0x2000000, false}, {"no texture", nullptr, 0x2000000, false},
        {"gate closed", &white, 0x1000000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        context.GamePatch[GAME_PATCH_0_LOW] = r.gate;
        Bind(0, r.t);
        c->Image(kDitherWord) = 0x3;
        ClearMarks();
        Run(261);
        // Recognition adds 0x10000000 and keeps the low bits, so 0x3 becomes 0x10000003.
        EXPECT_EQ(c->Image(kDitherWord), r.recognised ? 0x10000003u : 0x3u);
        EXPECT_EQ(Listed(37), r.recognised);
        EXPECT_EQ(Marks(), r.recognised ? std::vector<uint32_t>{kStateDither} : std::vector<uint32_t>{});
        if (r.t) {
            // The hook takes a lock to read the contents, so the paths that do not recognise the
            // texture must give it back as well.
            EXPECT_EQ(r.t->surface->AllocationLockCount, 0u); // unlocked in every case
        }
    }
}

TEST_F(DrawHooks, TheDitherHookEndsWhenTheLockFails) {
    Texture white{0x101C, 64, 64, {0xFFFFFFFF}};
    white.Unreadable(); // runtime memory: the lock goes to the runtime, which knows no such allocation
    context.GamePatch[GAME_PATCH_0_LOW] = 0x2000000;
    Bind(0, &white);
    Run(261);
    EXPECT_EQ(c->Image(kDitherWord), 0u);
    // A lock that failed must not be followed by an unlock, so the count stays at 0.
    EXPECT_EQ(white.surface->AllocationLockCount, 0u);
    EXPECT_TRUE(Marks().empty());
}

TEST_F(DrawHooks, TheConstantHookLowersOneConstantForItsTwoTextures) {
    Texture one{0x20809, 256, 256, {0xFFFF}};
    Texture two{0x20, 64, 64, {0x9009FBFC}};
    Texture twoOther{0x20, 64, 64, {0x9009FBFD}};
    // The constant is reached by its byte offset in the block and read as a float, since the hook
    // changes it in place.
    float* word = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(C()->state.constBlock) + 0xBC8);
    *word = 1.0f;
    Bind(1, &one);
    Bind(2, &two);
    context.GamePatch[GAME_PATCH_2_HIGH] = 0x100; // chip 11's bit: closed
    Run(332);
    EXPECT_EQ(*word, 1.0f);
    EXPECT_TRUE(Marks().empty());

    context.GamePatch[GAME_PATCH_2_HIGH] = 0x80;
    Run(332);
    EXPECT_EQ(*word, 1.0f - 0.0001f);
    // Constant 124 is kept in word 124 / 32 = 3 of the dirty mask, at bit 124 % 32 = 28.
    EXPECT_EQ(c->Dirty().constantDirty[124 / 32], 1u << (124 % 32));
    EXPECT_EQ(Marks(), std::vector<uint32_t>{kStateDepthBias});
    Run(332);
    // The hook saves nothing, so each recognised draw lowers the constant again. The expected
    // value repeats the two subtractions because their rounding must match exactly.
    EXPECT_EQ(*word, (1.0f - 0.0001f) - 0.0001f);

    ClearMarks();
    Bind(2, &twoOther);
    Run(332);
    // An unrecognised draw leaves the lowered value where it is. Unlike the bias hooks, this one
    // has no restore.
    EXPECT_EQ(*word, (1.0f - 0.0001f) - 0.0001f);
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(c->Dirty().constantDirty[124 / 32], 0u);
}

TEST_F(DrawHooks, TheBlendHookFollowsItsTextureInThePatchWord) {
    Texture black{0x20807, 64, 64, {0}};
    // These bits lie outside the one the hook controls and must survive each run.
    context.GamePatch[GAME_PATCH_0_LOW] = 0x5;
    Bind(0, &black);
    State(kAlphaBlend) = 1;
    State(kAlphaTest) = 0;
    Run(129);
    // Recognised with blending on and alpha test off, the hook adds 0x20000000 to the 0x5 already
    // there. The later runs change one condition at a time and expect that bit to go away.
    EXPECT_EQ(context.GamePatch[GAME_PATCH_0_LOW], 0x20000005u);
    State(kAlphaTest) = 1;
    Run(129);
    EXPECT_EQ(context.GamePatch[GAME_PATCH_0_LOW], 0x5u);
    State(kAlphaTest) = 0;
    // This run sets the bit again, so that the next one, with blending off, has something to
    // clear.
    Run(129);
    State(kAlphaBlend) = 0;
    Run(129);
    EXPECT_EQ(context.GamePatch[GAME_PATCH_0_LOW], 0x5u);
    State(kAlphaBlend) = 1;
    Bind(0, nullptr);
    Run(129);
    EXPECT_EQ(context.GamePatch[GAME_PATCH_0_LOW], 0x5u);
}

TEST_F(DrawHooks, TheFixedFunctionHookReadsTheVertexRecordAfterAChange) {
    uint32_t record[16] = {};
    record[12] = Bits(0.5f);
    record[13] = Bits(-2.0f);
    C()->ffVertexRecord = record;
    // A row acts only if the gate is open, the shader number is negative and bit 0 of the change
    // word is set. The value of word 13 then decides whether the raster bit is cleared.
    struct Row {
        const char* what;
        uint32_t gate;
        int32_t shader;
        uint32_t change;
        uint32_t word13;
        bool cleared; // bit 18 cleared and block 9 marked
        uint32_t changeAfter;
    };
    // Consuming the change clears its low four bits, so 0x1F becomes 0x10 and 0x3 becomes 0. It
    // happens even when word 13 is zero and nothing is cleared. When a condition before that
    // fails, the change word stays whole for a later draw. Negative zero has its sign bit set, so
    // the test for zero must compare floats and not raw bits.
    const Row rows[] = {
        {"driver program after a change", 0x2, -1, 0x1F, Bits(-2.0f), true, 0x10},
        {"a zero word", 0x2, -1, 0x1F, Bits(0.0f), false, 0x10},
        {"negative zero counts as zero", 0x2, -3, 0x3, Bits(-0.0f), false, 0},
        {"no change", 0x2, -1, 0x1E, Bits(-2.0f), false, 0x1E},
        {"application shader", 0x2, 4, 0x1, Bits(-2.0f), false, 0x1},
        {"fixed function", 0x2, 0, 0x1, Bits(-2.0f), false, 0x1},
        {"gate closed", 0x1, -1, 0x1, Bits(-2.0f), false, 0x1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        context.GamePatch[GAME_PATCH_0_LOW] = r.gate;
        C()->currentVertexShader = r.shader;
        C()->ffVertexChange = r.change;
        record[13] = r.word13;
        Raster() = kBit18;
        ClearMarks();
        Run(56);
        EXPECT_EQ(Raster(), r.cleared ? 0u : kBit18);
        EXPECT_EQ(Listed(9), r.cleared);
        EXPECT_EQ(C()->ffVertexChange, r.changeAfter);
    }
    // Without a record the change word is still consumed.
    C()->ffVertexRecord = nullptr;
    context.GamePatch[GAME_PATCH_0_LOW] = 0x2;
    C()->currentVertexShader = -1;
    // With no record there is nothing to judge the raster bit by, so it stays set, while 0x11
    // still becomes 0x10.
    C()->ffVertexChange = 0x11;
    Raster() = kBit18;
    Run(56);
    EXPECT_EQ(Raster(), kBit18);
    EXPECT_EQ(C()->ffVertexChange, 0x10u);
}

// ---- the bias hooks

TEST_F(DrawHooks, TheZBiasHookRestoresTheSavedValue) {
    for (uint32_t app : {216u, 273u}) {
        SCOPED_TRACE(app);
        context.GamePatch[GAME_PATCH_2_LOW] = 0x1;
        // With an empty save word the application's 9 must be left alone and nothing marked.
        State(kZBias) = 9;
        C()->hookSave = CONTEXT3D_HOOK_SAVE_EMPTY;
        ClearMarks();
        Run(app);
        EXPECT_EQ(State(kZBias), 9u);
        EXPECT_TRUE(Marks().empty());
        // A value in the save word is moved back into the render state, the word is emptied and
        // the state is marked once.
        C()->hookSave = 3;
        Run(app);
        EXPECT_EQ(State(kZBias), 3u);
        EXPECT_EQ(C()->hookSave, CONTEXT3D_HOOK_SAVE_EMPTY);
        EXPECT_EQ(Marks(), std::vector<uint32_t>{kStateZBias});
        // Gate closed: the saved value stays saved.
        context.GamePatch[GAME_PATCH_2_LOW] = 0x2;
        C()->hookSave = 4;
        Run(app);
        EXPECT_EQ(State(kZBias), 3u);
        EXPECT_EQ(C()->hookSave, 4u);
    }
}

// Two recognised draws and then another leave the application's depth bias exactly as it set it.
TEST_F(DrawHooks, TheWideTextureHookNudgesOnceAndRestoresTheApplicationsBias) {
    Texture wide{0x10400, 2048, 512, {0x3AB242B2}};
    Texture other{0x10400, 2048, 512, {0x3AB242B3}};
    const float bias = 0.125f;
    context.GamePatch[GAME_PATCH_2_LOW] = 0x1;
    State(kDepthBias) = Bits(bias);
    Bind(0, &wide);
    Run(92);
    // The nudge is computed from the application's bias in float, and that bias is kept bit for
    // bit in the save word.
    EXPECT_EQ(State(kDepthBias), Bits(bias - 1e-6f));
    EXPECT_EQ(C()->hookSave, Bits(bias));
    EXPECT_EQ(Marks(), std::vector<uint32_t>{kStateDepthBias});
    // A second recognised draw must not nudge the nudged value again, or the bias would drift
    // further with each draw.
    Run(92);
    EXPECT_EQ(State(kDepthBias), Bits(bias - 1e-6f));
    EXPECT_EQ(C()->hookSave, Bits(bias));
    ClearMarks();
    Bind(0, &other);
    Run(92);
    EXPECT_EQ(State(kDepthBias), Bits(bias));
    EXPECT_EQ(C()->hookSave, CONTEXT3D_HOOK_SAVE_EMPTY);
    EXPECT_TRUE(Marks().empty()); // the restore marks nothing
    Run(92);
    EXPECT_EQ(State(kDepthBias), Bits(bias));
    // No texture counts as not recognised; the gate closed does nothing.
    Bind(0, &wide);
    // Nudges the bias once more, so that unbinding the texture has something to restore.
    Run(92);
    Bind(0, nullptr);
    Run(92);
    EXPECT_EQ(State(kDepthBias), Bits(bias));
    context.GamePatch[GAME_PATCH_2_LOW] = 0x2;
    Bind(0, &wide);
    Run(92);
    EXPECT_EQ(State(kDepthBias), Bits(bias));
}

// A depth bias the application sets between recognised draws is the one nudged and then kept: the hook never
// brings back an older value over it.
TEST_F(DrawHooks, TheNudgingHooksKeepABiasTheApplicationSetsMeanwhile) {
    struct CASE {
        uint32_t app;
        Texture texture;
        float step;
    };
    // The two hooks work the same way but move the bias in opposite directions, by -0.000001 for
    // 92 and by 0.001 for 378.
    CASE cases[] = {{92, Texture{0x10400, 2048, 512, {0x3AB242B2}}, -1e-6f},
                    {378, Texture{0x10400, 256, 256, {0x73F07BD1, 0xDD5D77DD}}, 0.001f}};
    Texture other{0x10400, 64, 64, {0}};
    for (CASE& k : cases) {
        SCOPED_TRACE(k.app);
        C()->hookSave = CONTEXT3D_HOOK_SAVE_EMPTY;
        context.GamePatch[GAME_PATCH_2_LOW] = 0x1;
        State(kDepthBias) = Bits(0.25f);
        Bind(0, &k.texture);
        Run(k.app);
        EXPECT_EQ(State(kDepthBias), Bits(0.25f + k.step));
        // The application sets its own bias; the next recognised draw nudges that one.
        State(kDepthBias) = Bits(0.5f);
        Run(k.app);
        // The expected value is built on 0.5, not on the 0.25 saved earlier: a bias that is no
        // longer the hook's own nudged value counts as a new one from the application.
        EXPECT_EQ(State(kDepthBias), Bits(0.5f + k.step));
        Bind(0, &other);
        Run(k.app);
        EXPECT_EQ(State(kDepthBias), Bits(0.5f));
        // Set again while the nudge is in force and then drawn unrecognised: the new value stays.
        Bind(0, &k.texture);
        Run(k.app);
        // The save word still holds 0.5 at this point. The current value is not the nudged one, so
        // the hook must drop the saved bias and leave 2.0 in place.
        State(kDepthBias) = Bits(2.0f);
        Bind(0, &other);
        Run(k.app);
        EXPECT_EQ(State(kDepthBias), Bits(2.0f));
        EXPECT_EQ(C()->hookSave, CONTEXT3D_HOOK_SAVE_EMPTY);
    }
}

TEST_F(DrawHooks, TheSquareTextureHookRaisesTheBiasAndMarksTheRestore) {
    Texture square{0x10400, 256, 256, {0x73F07BD1, 0xDD5D77DD}};
    Texture onlyFirst{0x10400, 256, 256, {0x73F07BD1}};
    const float bias = -0.5f;
    context.GamePatch[GAME_PATCH_2_LOW] = 0x1;
    State(kDepthBias) = Bits(bias);
    Bind(0, &square);
    Run(378);
    Run(378);
    // Two runs raise the bias only once, as the nudge starts from the saved value.
    EXPECT_EQ(State(kDepthBias), Bits(bias + 0.001f));
    // Each recognised run marks the state, even the second, which leaves the value as it is. The
    // comparison is wrapped in parentheses because the macro would otherwise split its arguments
    // at the comma inside the braces.
    EXPECT_EQ((Marks() == std::vector<uint32_t>{kStateDepthBias, kStateDepthBias}), true);
    ClearMarks();
    Bind(0, &onlyFirst); // contents shorter than the two words compared
    Run(378);
    EXPECT_EQ(State(kDepthBias), Bits(bias));
    EXPECT_EQ(Marks(), std::vector<uint32_t>{kStateDepthBias});
    ClearMarks();
    Run(378); // nothing saved: nothing to do
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(State(kDepthBias), Bits(bias));
}

TEST_F(DrawHooks, TheShaderHookSetsAndRestoresTwoFixedBiases) {
    // 62 tokens of 4 bytes make the 248 bytes given as the program's size in the table entry
    // below.
    std::vector<uint32_t> tokens(62);
    for (uint32_t i = 0; i < tokens.size(); ++i)
        tokens[i] = 0xFFFE0101 + i * 7;
    // The entry points at this copy and not at the sequence handed to the driver, so a match must
    // come from comparing contents. The copy can also be altered later on its own.
    std::vector<uint32_t> copy = tokens;
    C()->vsTable[5] = VS_OBJECT_ENTRY{1, nullptr, copy.data(), 248, nullptr, 0};
    C()->currentVertexShader = 5;
    Texture nearA{0x20, 256, 128, {0x92490001, 0x24924, 0x5AA983CE}};
    Texture nearB{0x20, 128, 64, {0x9249000B, 0xB6D24, 0x31654A28}};
    Texture far{0x20, 128, 128, {0x100, 0, 0x5B2D6BAF}};
    Texture wrongSize{0x20, 128, 128, {0x92490001, 0x24924, 0x5AA983CE}};
    // The two fixed values differ only in the sign bit, about 0.000035 and -0.000035.
    const uint32_t app = Bits(0.75f), nearBias = 0x3812CCF7, farBias = 0xB812CCF7;
    State(kDepthBias) = app;

    // The driver holds no sequence: nothing matches.
    Bind(0, &nearA);
    Run(218);
    EXPECT_EQ(State(kDepthBias), app);
    EXPECT_EQ(C()->vsConstDirtyMask, 0u);

    SetShaderBiasTokens(tokens);
    struct Step {
        const char* what;
        Texture* t;
        int32_t shader;
        uint32_t bias;  // after the hook
        bool constants; // bits 0 and 1 of vsConstDirtyMask set
    };
    // The steps depend on each other, since each starts from the bias the previous one left. Going
    // from near to far replaces one fixed value by the other, and the application's 0.75 must
    // still come back afterwards.
    const Step steps[] = {
        {"first near texture", &nearA, 5, nearBias, true},
        {"again", &nearA, 5, nearBias, true},
        {"no texture: restored", nullptr, 5, app, true},
        {"no texture again: nothing", nullptr, 5, app, false},
        {"second near texture", &nearB, 5, nearBias, true},
        {"far texture: near restored, far set", &far, 5, farBias, true},
        {"another shader: restored", &far, 0, app, true},
        {"near texture, wrong size", &wrongSize, 5, app, false},
        {"far texture", &far, 5, farBias, true},
        {"far to near", &nearA, 5, nearBias, true},
        {"shader without the tokens", &nearA, 6, app, true},
    };
    // The tokens are the same but the size is 244 bytes, one token short, so entry 6 must not
    // match.
    C()->vsTable[6] = VS_OBJECT_ENTRY{1, nullptr, copy.data(), 244, nullptr, 0};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Bind(0, s.t);
        C()->currentVertexShader = s.shader;
        // Seeded with an unrelated bit, so that 0x13 shows the hook adding bits 0 and 1 without
        // losing it, and 0x10 shows that it did nothing.
        C()->vsConstDirtyMask = 0x10;
        Run(218);
        EXPECT_EQ(State(kDepthBias), s.bias);
        EXPECT_EQ(C()->vsConstDirtyMask, s.constants ? 0x13u : 0x10u);
    }
    // A value the hook did not set stays with a matching shader and no texture.
    State(kDepthBias) = Bits(0.25f);
    Bind(0, nullptr);
    C()->currentVertexShader = 5;
    Run(218);
    EXPECT_EQ(State(kDepthBias), Bits(0.25f));
    // A changed token does not match.
    copy[61] ^= 1;
    // The last token of the program has just changed, so a recognised texture alone must not bring
    // in the near bias.
    Bind(0, &nearA);
    Run(218);
    EXPECT_EQ(State(kDepthBias), Bits(0.25f));
}

TEST_F(DrawHooks, TheLargeTextureHookReplacesAndRestoresTheBias) {
    Texture large{0x10400, 2048, 2048, {0xA5BA}};
    Texture largeOther{0x10400, 2048, 2048, {0xA5BB}};
    Texture largeUnreadable{0x10400, 2048, 2048, {0xA5BA}};
    largeUnreadable.Unreadable();
    // This bias is about -0.00005. It replaces the application's 0.01 outright and is not added to
    // it.
    const uint32_t app = Bits(0.01f), fixed = 0xB851B717;
    for (uint32_t id : {347u, 348u}) {
        SCOPED_TRACE(id);
        State(kDepthBias) = app;
        C()->vsConstDirtyMask = 0;
        Bind(0, &large);
        Run(id);
        // The second run must not take the fixed value for the application's own, or the restore
        // below would bring back the wrong bias.
        Run(id);
        EXPECT_EQ(State(kDepthBias), fixed);
        EXPECT_EQ(C()->vsConstDirtyMask, 0x3u);
        C()->vsConstDirtyMask = 0;
        Bind(0, &largeUnreadable);
        Run(id);
        EXPECT_EQ(State(kDepthBias), app);
        // Restoring also sets bits 0 and 1, because the constants have to follow the bias back.
        EXPECT_EQ(C()->vsConstDirtyMask, 0x3u);
        C()->vsConstDirtyMask = 0;
        Bind(0, &largeOther);
        Run(id);
        EXPECT_EQ(State(kDepthBias), app);
        // The bias was already restored in the step before, so there is nothing left to put back
        // and the mask stays empty.
        EXPECT_EQ(C()->vsConstDirtyMask, 0u);
    }
}

} // namespace
