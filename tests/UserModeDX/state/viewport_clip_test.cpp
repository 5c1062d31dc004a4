// The viewport, depth range, scissor, clipping and clip-plane handlers on a real 3D context: the vertex
// constants, the registers and blocks they write, the rectangle always inside the target, and the clip-plane
// transform against a double-precision reference.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/viewport_clip.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "doubles/state_doubles.h"
#include "platform/win32/control.h"

namespace {
// Both globals outlive a single test, so SetUp has to reset them. An empty optional makes the
// double below fail; a filled one makes it succeed.
std::optional<BLT_QUAD_REQUEST> g_quadAnswer; // what SetupBltQuad answers (none: it fails)
std::vector<BLT_QUAD_REQUEST> g_quadCalls;
} // namespace

// The resample transform of the resource engine: records the request and fills the answer the test set.
uint32_t SetupBltQuad(HAL_CONTEXT*, BLT_QUAD_REQUEST* request) {
    // The request is stored before the answer is checked, so a refused call is counted too, and
    // the copy holds the inputs as the handler passed them, not the outputs filled in below.
    g_quadCalls.push_back(*request);
    if (!g_quadAnswer)
        return 4;
    // Only the output fields are copied, so the mode, sizes and input rectangle in the caller's
    // request survive.
    if (request->Mode == BLT_QUAD_MODE_SCISSOR) {
        std::copy(std::begin(g_quadAnswer->RectOut), std::end(g_quadAnswer->RectOut), request->RectOut);
        std::copy(std::begin(g_quadAnswer->Bytes), std::end(g_quadAnswer->Bytes), request->Bytes);
        std::copy(std::begin(g_quadAnswer->Words), std::end(g_quadAnswer->Words), request->Words);
    } else {
        // A clip-plane request ignores the prepared answer's contents and gets its plane doubled,
        // which lets a test tell a plane that went through here from one that did not.
        for (int i = 0; i < 3; ++i)
            request->PlaneOut[i] = request->Plane[i] * 2.0f;
    }
    return 0;
}

namespace orx_test {
namespace {

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Holds one context wired by raw pointers to a register image, dirty list, constant block, shader
// support, HAL context and target that the fixture owns. Tests change the state, run a handler,
// then read the image, the dirty list and the constants.
class ViewportTest : public ::testing::Test {
public:
    // Must stay callable more than once in a test, because the edge-case table calls it for each
    // row. It rebuilds the objects and rewires the raw pointers, but does not reset decl.
    void SetUp() override {
        plat::win32::ResetWin32();
        // Clearing the shared doubles comes before the new context is registered below; otherwise
        // a repeated SetUp would leave a pointer to the destroyed context in the list.
        Doubles() = StateDoubles{};
        g_quadAnswer.reset();
        g_quadCalls.clear();
        c = std::make_unique<CONTEXT_3D>();
        image = std::make_unique<HW_REG_IMAGE>();
        dirty = std::make_unique<HW_REG_DIRTY_LIST>();
        consts = std::make_unique<PACKED_CONST_BLOCK>();
        support = std::make_unique<SHADER_SUPPORT>();
        hal = std::make_unique<HAL_CONTEXT>();
        target = std::make_unique<HAL_SURFACE>();
        c->state.regImage = image.get();
        c->state.regDirtyList = dirty.get();
        c->state.constBlock = consts.get();
        c->shaderSupport = support.get();
        c->owner = hal.get();
        hal->Current3D = c.get();
        hal->Kind = HAL_CONTEXT_KIND_DEVICE;
        Doubles().realContexts.push_back(c.get());
        c->renderTargets[0] = target.get();
        Target(640, 480);
        c->viewport = {0, 0, 640, 480, 0.0f, 1.0f};
        c->primitiveType = 4; // triangle list
        MATH_CPU_INFO info{};
        FillMathOps(&info);
    }
    void TearDown() override {
        Doubles() = StateDoubles{};
        plat::win32::ResetWin32();
    }
    // Overwrites the whole Bits word, so the rotation code is the only thing left in it and a call
    // without a code removes an earlier rotation.
    void Target(uint32_t w, uint32_t h, uint32_t rotation = 0) {
        target->Width = w;
        target->Height = h;
        target->Bits = rotation << SURFACE_BITS_ROTATION_SHIFT;
    }
    // Right and bottom are exclusive here: 10, 20, 110, 220 covers columns 10 to 109 and rows 20
    // to 219. The scissor test stays on for later runs in the same test.
    void Scissor(int32_t l, int32_t t, int32_t r, int32_t b) {
        c->renderStates[D3DRS_SCISSORTESTENABLE] = 1;
        c->scissor = {l, t, r, b};
    }
    void Run() { ApplyViewportAndScissor(RSID_VIEWPORT, 0, c.get()); }
    // Returns a reference, so tests also use it to seed a register before a run and see which bits
    // the handler keeps.
    uint32_t& Img(uint32_t n) { return image->words[n]; }
    const float* Const(uint32_t n) { return consts->vertex.constants[n]; }
    // One bit per constant in 32-bit words: constant 123 is bit 27 of word 3.
    bool ConstDirty(uint32_t n) { return (dirty->constantDirty[n / 32] >> (n % 32)) & 1; }
    const HW_REG_DIRTY_ENTRY& Entry(uint32_t block) { return dirty->entries[block]; }
    std::vector<uint32_t> Scissor4() {
        return {Img(IMG_REG_1F04), Img(IMG_REG_1F04 + 1), Img(IMG_REG_1F04 + 2), Img(IMG_REG_1F04 + 3)};
    }
    // Takes inclusive right and bottom edges. The first two words pack y in the high half and x in
    // the low half, and the last two repeat right and bottom as floats: for 0, 0, 639, 479 the
    // second word is 0x01DF027F.
    static std::vector<uint32_t> Expected(uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
        return {t << 16 | l, b << 16 | r, Bits(static_cast<float>(r)), Bits(static_cast<float>(b))};
    }

    std::unique_ptr<CONTEXT_3D> c;
    std::unique_ptr<HW_REG_IMAGE> image;
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty;
    std::unique_ptr<PACKED_CONST_BLOCK> consts;
    std::unique_ptr<SHADER_SUPPORT> support;
    std::unique_ptr<HAL_CONTEXT> hal;
    std::unique_ptr<HAL_SURFACE> target;
    HW_VERTEX_DECL decl{};
};

// The baseline: 123 holds the scale (width, negated height, depth span) and 124 the offset (left
// edge, bottom edge, MinZ), so y runs upwards from 480. The 7.0 seeded into constant 32 shows that
// only its w is written.
TEST_F(ViewportTest, FullTargetViewportConstantsDepthRangeAndScissor) {
    consts->vertex.constants[32][0] = 7.0f; // x, y and z of constant 32 belong to the point-size handler
    Run();
    EXPECT_EQ(std::vector<float>(Const(123), Const(123) + 4), (std::vector<float>{640, -480, 1, 1}));
    EXPECT_EQ(std::vector<float>(Const(124), Const(124) + 4), (std::vector<float>{0, 480, 0, 0}));
    EXPECT_EQ(Bits(Const(126)[0]), 0u);
    EXPECT_EQ(Bits(Const(126)[1]), 0u);
    EXPECT_EQ(Bits(Const(126)[2]), 0u);
    // The exact bits are pinned here; the float comparison after it allows a few units in the last
    // place and only makes the value readable.
    EXPECT_EQ(Bits(Const(126)[3]), 0x2EDBE6FFu);
    EXPECT_FLOAT_EQ(Const(126)[3], 1e-10f);
    EXPECT_EQ(Const(32)[3], 480.0f);
    EXPECT_EQ(Const(32)[0], 7.0f);
    for (uint32_t n : {123u, 124u, 126u, 32u})
        EXPECT_TRUE(ConstDirty(n)) << n;
    EXPECT_EQ(Img(IMG_REG_28F4), 0u);
    EXPECT_EQ(Img(IMG_REG_28F8), 0xFFFFFFFFu);
    EXPECT_EQ(Scissor4(), Expected(0, 0, 639, 479));
    EXPECT_EQ(Entry(43).dirty, 1);
    EXPECT_EQ(Entry(43).length, 2u);
    EXPECT_EQ(Entry(7).length, 4u);
    EXPECT_EQ(Entry(16).length, 3u);
    // Comparing the whole vector also proves that no other state was marked for a later pass.
    EXPECT_EQ(Doubles().marks, std::vector<uint32_t>{RSID_DEPTH_SCALE_CONSTANTS});
    EXPECT_EQ(support->splitScissor, 0u);
}

// Each row starts from the 640 x 480 default and changes only what its name says, so the expected
// rectangle and depth words can be worked out from that one change.
TEST_F(ViewportTest, EdgeCasesOfTheViewportAndTheRectangle) {
    struct Case {
        const char* name;
        std::function<void(ViewportTest&)> setup;
        std::vector<uint32_t> scissor; // 0x1F04 to 0x1F10
        uint32_t minFixed, maxFixed;
    };
    const float nan = std::nanf("");
    // Edges are clamped one by one, so the inverted scissor 700, 900, -5, -9 becomes 640, 480, 0,
    // 0: still inverted, but with no coordinate beyond the target. MinZ 0.5 becomes 0x80000000,
    // half of the 32-bit range.
    const Case cases[] = {
        {"MinZ 0.5", [](ViewportTest& t) { t.c->viewport.minZ = 0.5f; }, Expected(0, 0, 639, 479), 0x80000000,
         0xFFFFFFFF},
        {"320 x 200 target", [](ViewportTest& t) { t.Target(320, 200); }, Expected(0, 0, 319, 199), 0, 0xFFFFFFFF},
        {"pretransformed",
         [](ViewportTest& t) {
             // This MinZ would give 0x40000000 for untransformed vertices; the expected 0 shows
             // that pretransformed ones get the full depth range.
             t.c->viewport.minZ = 0.25f;
             t.decl.FvfCode = 0x4 | 0x40; // XYZRHW | DIFFUSE
             t.c->currentHwDecl = &t.decl;
         },
         Expected(0, 0, 639, 479), 0, 0xFFFFFFFF},
        {"scissor test on, not limited by the viewport",
         [](ViewportTest& t) {
             // The 50-pixel viewport would end at column 49; the expected right edge of 109 shows
             // that the scissor replaces the viewport rectangle and is not intersected with it.
             t.c->viewport.width = 50;
             t.Scissor(10, 20, 110, 220);
         },
         Expected(10, 20, 109, 219), 0, 0xFFFFFFFF},
        {"scissor outside the target is intersected with it", [](ViewportTest& t) { t.Scissor(-100, 50, 9999, 70000); },
         Expected(0, 50, 639, 479), 0, 0xFFFFFFFF},
        {"inverted scissor stays in the target", [](ViewportTest& t) { t.Scissor(700, 900, -5, -9); },
         Expected(640, 480, 0, 0), 0, 0xFFFFFFFF},
        {"depth range outside 0..1 saturates",
         [](ViewportTest& t) {
             t.c->viewport.minZ = -0.5f;
             t.c->viewport.maxZ = 2.0f;
         },
         Expected(0, 0, 639, 479), 0, 0xFFFFFFFF},
        {"NaN depth range gives 0",
         [nan](ViewportTest& t) {
             t.c->viewport.minZ = nan;
             t.c->viewport.maxZ = nan;
         },
         Expected(0, 0, 639, 479), 0, 0},
        {"X + Width past 2^32 does not wrap",
         [](ViewportTest& t) {
             // The true right edge is -256 + 4294967295, far beyond the target, so it clamps to
             // 639. In 32 bits the sum would wrap to a negative number. Likewise 100 + 0xFFFFFFF0
             // would wrap to 84, above the top edge.
             t.c->viewport.x = 0xFFFFFF00; // -256
             t.c->viewport.width = 0xFFFFFFFF;
             t.c->viewport.y = 100;
             t.c->viewport.height = 0xFFFFFFF0;
         },
         Expected(0, 100, 639, 479), 0, 0xFFFFFFFF},
        {"viewport inside the target", [](ViewportTest& t) { t.c->viewport = {100, 50, 200, 100, 0.0f, 1.0f}; },
         Expected(100, 50, 299, 149), 0, 0xFFFFFFFF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Rebuilds the fixture for each row, so that a NaN depth range or an enabled scissor
        // cannot leak into the next one.
        SetUp();
        // The declaration is a plain member that SetUp leaves alone, so the FVF code of the
        // pretransformed row has to be cleared here.
        decl = HW_VERTEX_DECL{};
        k.setup(*this);
        Run();
        EXPECT_EQ(Scissor4(), k.scissor);
        EXPECT_EQ(Img(IMG_REG_28F4), k.minFixed);
        EXPECT_EQ(Img(IMG_REG_28F8), k.maxFixed);
    }
}

// A zero height makes the handler skip the constants, depth range and marks. The rectangle is
// still written if the scissor test is on, as it then does not depend on the viewport.
TEST_F(ViewportTest, ZeroSizeViewportTouchesOnlyTheScissorAndOnlyWithTheTestOn) {
    c->viewport.height = 0;
    // A pattern that no rectangle in this test produces, so an unwanted write would show.
    Img(IMG_REG_1F04) = 0x11111111;
    Run();
    EXPECT_EQ(Img(IMG_REG_1F04), 0x11111111u);
    EXPECT_EQ(dirty->count, 0u) << "no block is marked";
    EXPECT_FALSE(ConstDirty(123));
    EXPECT_TRUE(Doubles().marks.empty());

    // With the test on the rectangle is taken, inside the target.
    Scissor(-5, -7, 5000, 5000);
    Run();
    EXPECT_EQ(Scissor4(), Expected(0, 0, 639, 479));
    EXPECT_EQ(dirty->count, 1u);
    EXPECT_EQ(Entry(7).length, 4u);
    EXPECT_FALSE(ConstDirty(123));
    EXPECT_EQ(Img(IMG_REG_28F8), 0u) << "the depth range is left";
}

// Points, lines and line strips (1 to 3) get no bias; triangle primitives do, unless the fill mode
// is 1, which draws points. Wireframe (2) still counts as filled. The bias is added to MinZ in
// constant 124 and stands alone in 126.
TEST_F(ViewportTest, DepthBiasOnlyForFilledPrimitives) {
    // The effective bias the depth-bias handler derived, not the application's value.
    c->renderStates[D3DRS_DEPTHBIAS] = Bits(0.5f);
    // Differs from the render state's 0.5 on purpose: a handler reading the wrong source would
    // give 0.75 instead of 0.26.
    c->effectiveDepthBias = 0.01f;
    c->viewport.minZ = 0.25f;
    struct Case {
        uint32_t primitive, fill;
        float z124, z126;
    };
    const Case cases[] = {{1, 3, 0.25f, 0.0f},          {2, 3, 0.25f, 0.0f}, {3, 3, 0.25f, 0.0f},
                          {4, 3, 0.25f + 0.01f, 0.01f}, {4, 1, 0.25f, 0.0f}, {5, 2, 0.25f + 0.01f, 0.01f}};
    for (const Case& k : cases) {
        c->primitiveType = k.primitive;
        c->renderStates[D3DRS_FILLMODE] = k.fill;
        Run();
        EXPECT_EQ(Const(124)[2], k.z124) << k.primitive << " " << k.fill;
        EXPECT_EQ(Const(126)[2], k.z126) << k.primitive << " " << k.fill;
    }
}

// For left, top, right, bottom = 10, 20, 110, 220 on 640 x 480, code 3 mirrors both axes: left 640
// - 110 = 530, top 480 - 220 = 260. Code 16 swaps the axes: left 480 - 220 = 260, top 10. Code 19
// swaps them the other way: left 20, top 640 - 110 = 530.
TEST_F(ViewportTest, RotatedTargetsTurnTheScissor) {
    struct Case {
        uint32_t code;
        std::vector<uint32_t> scissor;
    };
    const Case cases[] = {
        {3, Expected(530, 260, 629, 459)},
        {16, Expected(260, 10, 459, 109)},
        {19, Expected(20, 530, 219, 629)},
        {7, Expected(10, 20, 109, 219)}, // another code leaves the rectangle
    };
    for (const Case& k : cases) {
        Target(640, 480, k.code);
        // The context's rotation stays 3 while the target's code varies: the first only has to be
        // nonzero to enable turning, the second picks the turn. It also makes the target size
        // appear in constant 126.
        c->renderTargetRotation = 3;
        Scissor(10, 20, 110, 220);
        Run();
        EXPECT_EQ(Scissor4(), k.scissor) << k.code;
        EXPECT_EQ(Const(126)[0], 640.0f);
        EXPECT_EQ(Const(126)[1], 480.0f);
    }
    // Without a rotated context the target's code is not consulted.
    c->renderTargetRotation = 0;
    Run();
    EXPECT_EQ(Scissor4(), Expected(10, 20, 109, 219));
    EXPECT_EQ(Const(126)[0], 0.0f);
}

// The kind-8 handler: centre-based constants 124 and 123, the same depth range for pretransformed vertices as
// for any other, no application-390 case; a rotated context sees a rotated-storage target at its unrotated size.
TEST_F(ViewportTest, KindEightViewportIsCentreBased) {
    hal->Kind = HAL_CONTEXT_KIND_SHARED;
    c->viewport = {10, 20, 300, 200, 0.25f, 0.75f};
    ApplyViewportAndScissorAlt(RSID_VIEWPORT, 0, c.get());
    EXPECT_EQ(std::vector<float>(Const(124), Const(124) + 4), (std::vector<float>{159.5f, 119.5f, 0.5f, 0.0f}));
    EXPECT_EQ(std::vector<float>(Const(123), Const(123) + 4), (std::vector<float>{150.0f, -100.0f, 0.25f, 1.0f}));
    EXPECT_EQ(Bits(Const(126)[3]), 0x2EDBE6FFu);
    // The depth registers take the range limits themselves, 0.25 and 0.75 of 2^32, even though the
    // constants hold centre and half span.
    EXPECT_EQ(Img(IMG_REG_28F4), 0x40000000u);
    EXPECT_EQ(Img(IMG_REG_28F8), 0xC0000000u);
    EXPECT_EQ(Scissor4(), Expected(10, 20, 309, 219));
    EXPECT_EQ(c->kind8.stateWord, 0u) << "only the Direct3D handler records that it ran";

    // A pretransformed declaration keeps the viewport's depth range.
    decl.FvfCode = 4; // XYZRHW
    c->currentHwDecl = &decl;
    ApplyViewportAndScissorAlt(RSID_VIEWPORT, 0, c.get());
    EXPECT_EQ(Img(IMG_REG_28F4), 0x40000000u);
    // Detaches the declaration so that the last part runs with ordinary vertices again.
    c->currentHwDecl = nullptr;

    // Application 390's 510 x 510 viewport on a 1024 x 768 target stays as it is.
    hal->ApplicationId = 390;
    hal->GamePatch[GAME_PATCH_2_HIGH] = 0x100;
    Target(1024, 768);
    c->viewport = {0, 0, 510, 510, 0.0f, 1.0f};
    ApplyViewportAndScissorAlt(RSID_VIEWPORT, 0, c.get());
    EXPECT_EQ(c->viewport.width, 510u);
    EXPECT_EQ(Scissor4(), Expected(0, 0, 509, 509));
}

// The target is stored as 480 x 640 but stands for a 640 x 480 picture. RotatedStorage decides
// which of the two sizes reaches constant 126 and the turn of the rectangle.
TEST_F(ViewportTest, KindEightRotatedStorageTargetUsesTheUnrotatedSize) {
    hal->Kind = HAL_CONTEXT_KIND_SHARED;
    Target(480, 640, 16);
    c->renderTargetRotation = 16;
    c->kind8.unrotatedWidth = 640;
    c->kind8.unrotatedHeight = 480;
    c->viewport = {0, 0, 640, 480, 0.0f, 1.0f};
    // Without the rotated-storage flag the target's own size limits the rectangle.
    ApplyViewportAndScissorAlt(RSID_VIEWPORT, 0, c.get());
    EXPECT_EQ(Const(126)[0], 480.0f);
    EXPECT_EQ(Const(126)[1], 640.0f);
    // With it, the unrotated size: the full viewport turned by code 16 (TW 640, TH 480).
    target->RotatedStorage = 1;
    ApplyViewportAndScissorAlt(RSID_VIEWPORT, 0, c.get());
    EXPECT_EQ(Const(126)[0], 640.0f);
    EXPECT_EQ(Const(126)[1], 480.0f);
    // Code 16 gives left 480 - 480 = 0, top 0, right 480 - 0 - 1 = 479 and bottom 640 - 1 = 639,
    // which covers the stored surface exactly.
    EXPECT_EQ(Scissor4(), Expected(0, 0, 479, 639));
    EXPECT_EQ(target->Width, 480u) << "the surface keeps its own size";
    EXPECT_EQ(target->Height, 640u);
}

// The flag needs both a shared-kind context and a run that gets past the zero-size return; each
// condition is removed in turn.
TEST_F(ViewportTest, DirectThreeDHandlerOnAKindEightContextRecordsThatItRan) {
    c->viewport = {0, 0, 640, 0, 0.0f, 1.0f}; // zero height: returns before the end
    hal->Kind = HAL_CONTEXT_KIND_SHARED;
    Run();
    EXPECT_EQ(c->kind8.stateWord, 0u);
    c->viewport.height = 480;
    Run();
    EXPECT_EQ(c->kind8.stateWord, CONTEXT3D_KIND8_VIEWPORT_APPLIED);
    // Cleared by hand so that the last check sees whether the device-kind run sets it, not what
    // the previous run left.
    c->kind8.stateWord = 0;
    hal->Kind = HAL_CONTEXT_KIND_DEVICE;
    Run();
    EXPECT_EQ(c->kind8.stateWord, 0u);
}

// A split at row 300 of 600 gives the first rectangle rows 0 to 299 and the second, kept in the
// shader support block, rows 300 to 599. Both keep the full width.
TEST_F(ViewportTest, SplitTargetGetsASecondRectangle) {
    Target(800, 600);
    c->viewport = {0, 0, 800, 600, 0.0f, 1.0f};
    target->SplitWord = 300;
    Run();
    EXPECT_EQ(Img(IMG_REG_1F04 + 1), 299u << 16 | 799);
    EXPECT_EQ(Img(IMG_REG_1F04 + 3), Bits(299.0f));
    EXPECT_EQ(support->secondGpuBlock7[0], 300u << 16 | 0);
    EXPECT_EQ(support->secondGpuBlock7[1], 599u << 16 | 799);
    EXPECT_EQ(support->secondGpuBlock7[2], Bits(799.0f));
    EXPECT_EQ(support->secondGpuBlock7[3], Bits(599.0f));
    EXPECT_EQ(support->splitScissor, 1u);

    // A rectangle that ends above the split: the second one starts at its bottom.
    Scissor(0, 0, 800, 200);
    Run();
    EXPECT_EQ(Img(IMG_REG_1F04 + 1), 199u << 16 | 799);
    // The second top is the smaller of the split row and the inclusive bottom, here 199 and not
    // 300.
    EXPECT_EQ(support->secondGpuBlock7[0], 199u << 16);
    EXPECT_EQ(support->splitScissor, 1u);

    // The row number is still there, but the flag turns the split off, so the 300 must be ignored.
    target->SplitWord = SURFACE_SPLIT_NONE | 300;
    Run();
    EXPECT_EQ(support->splitScissor, 0u);
}

// With a resample word set, the rectangle and three extra registers come from the transform's
// answer. Its values are all different, so a field that lands in the wrong place changes a
// register.
TEST_F(ViewportTest, ResampledTargetTakesTheTransformedRectangle) {
    BLT_QUAD_REQUEST answer{};
    // Fractions show the two conversions: the packed words truncate (100.75 to 100) without
    // subtracting one, while the float registers keep the fraction.
    answer.RectOut[0] = 1.5f;
    answer.RectOut[1] = 2.5f;
    answer.RectOut[2] = 100.75f;
    answer.RectOut[3] = 200.25f;
    answer.Bytes[0] = 1;
    answer.Bytes[1] = 2;
    answer.Bytes[2] = 3;
    answer.Bytes[3] = 4;
    answer.Words[0] = 0x1234;
    answer.Words[1] = 0x155;
    answer.Words[2] = 0x2345;
    answer.Words[3] = 0x2AA;
    answer.Words[4] = 1;
    g_quadAnswer = answer;
    support->resampleWord = 0x77;
    // Starting from all ones reveals the bits that the handler preserves around the fields it
    // replaces.
    Img(IMG_REG_1F98) = 0xFFFFFFFF;
    Img(IMG_REG_1F98 + 1) = 0xFFFFFFFF;
    Scissor(10, 20, 110, 220);
    Run();
    ASSERT_EQ(g_quadCalls.size(), 1u);
    EXPECT_EQ(g_quadCalls[0].Mode, 4u);
    EXPECT_EQ(g_quadCalls[0].ResampleWord, 0x77u);
    EXPECT_EQ(g_quadCalls[0].TargetWidth, 640u);
    EXPECT_EQ(g_quadCalls[0].TargetHeight, 480u);
    // The transform receives the rectangle with exclusive right and bottom edges, before the step
    // that makes them inclusive for the registers.
    EXPECT_EQ(std::vector<int32_t>(g_quadCalls[0].Rect, g_quadCalls[0].Rect + 4),
              (std::vector<int32_t>{10, 20, 110, 220}));
    // Words 0 and 2 fill 14-bit fields at bits 0 and 16. Bits 14, 15 and 30 survive from the seed,
    // and bit 31 is on while resampling.
    EXPECT_EQ(Img(IMG_REG_1F98), 0x4000C000u | 0x1234 | 0x2345u << 16 | 0x80000000u);
    // The same layout with 10-bit fields, filled from words 1 and 3.
    EXPECT_EQ(Img(IMG_REG_1F98 + 1), ~0x03FF03FFu | 0x155 | 0x2AAu << 16);
    // The bytes go in reversed, with byte 0 on top: 1, 2, 3, 4 give 0x01020304.
    EXPECT_EQ(Img(IMG_REG_1F98 + 2), 4u | 3u << 8 | 2u << 16 | 1u << 24);
    EXPECT_EQ(Scissor4(), (std::vector<uint32_t>{2u << 16 | 1, 200u << 16 | 100, Bits(100.75f), Bits(200.25f)}));

    // Without resampling bit 31 of 0x1F98 is cleared and its other bits kept.
    support->resampleWord = 0;
    Run();
    EXPECT_EQ(Img(IMG_REG_1F98), 0x4000C000u | 0x1234 | 0x2345u << 16);
}

// The result is bit 18 of the register. It follows D3DRS_CLIPPING, except that pretransformed
// vertices (0x004) without a depth test lose it, patch bit 0x200000 forces it off and 0x400000
// forces it on.
TEST_F(ViewportTest, ClippingEnable) {
    struct Case {
        uint32_t clipping, zenable, fvf, patch0, bit;
    };
    const Case cases[] = {
        {1, 1, 0x002, 0, 1},        {1, 0, 0x004, 0, 0},        {1, 1, 0x004, 0, 1}, {0, 1, 0x002, 0, 0},
        {1, 1, 0x002, 0x200000, 0}, {0, 0, 0x002, 0x400000, 1}, {1, 0, 0x002, 0, 1},
    };
    for (const Case& k : cases) {
        decl = HW_VERTEX_DECL{};
        decl.FvfCode = k.fvf;
        c->currentHwDecl = &decl;
        c->renderStates[D3DRS_CLIPPING] = k.clipping;
        c->renderStates[D3DRS_ZENABLE] = k.zenable;
        hal->GamePatch[GAME_PATCH_0_LOW] = k.patch0;
        // Seeding the opposite choice forces a real change, which the block mark depends on; the
        // low 0x5 must come through untouched.
        Img(IMG_REG_1F1C) = k.bit ? 0x5 : 0x40005; // the other state first
        *dirty = HW_REG_DIRTY_LIST{};
        ApplyClippingEnable(RSID_CLIPPING, 0, c.get());
        EXPECT_EQ(Img(IMG_REG_1F1C), k.bit ? 0x40005u : 0x5u) << k.clipping << k.zenable << k.fvf << k.patch0;
        EXPECT_EQ(Entry(9).dirty, 1);
        // Again: nothing changes, nothing is marked.
        *dirty = HW_REG_DIRTY_LIST{};
        ApplyClippingEnable(RSID_CLIPPING, 0, c.get());
        EXPECT_EQ(dirty->count, 0u);
    }
}

// With game-patch word 2L bit 12 the fixed-function vertex key (word 9, bit 17) carries the clipping choice,
// so that the fixed-function program variant follows it; other key bits stay.
TEST_F(ViewportTest, ClippingChoiceEntersTheFixedFunctionKey) {
    struct Case {
        uint32_t patch2L, fixedFunction, clipping, keyBefore, keyAfter, reselect;
    };
    // kOther sets the lowest and highest bits of the word, so a handler that overwrites the whole
    // word instead of bit 17 is caught.
    constexpr uint32_t kBit = 1u << 17, kOther = 0x80000001u;
    const Case cases[] = {
        {0x1000, 1, 1, kOther, kOther | kBit, 1},        // clipping on: the bit is set, the program chosen again
        {0x1000, 1, 0, kOther | kBit, kOther, 1},        // clipping off: cleared
        {0x1000, 1, 1, kOther | kBit, kOther | kBit, 0}, // unchanged key: no new choice
        {0x0000, 1, 1, kOther, kOther, 0},               // without the patch the key is left alone
        {0x1000, 0, 1, kOther, kOther, 0},               // a vertex shader drives the vertices: left alone
        {0x1001, 1, 1, 0, kBit, 1},                      // other patch bits do not matter
    };
    // The record is a view into the constant block, so it stays valid for all rows while the block
    // lives.
    FFPS_RECORD* ff = FfpsRecordOf(consts.get());
    ASSERT_NE(ff, nullptr);
    for (const Case& k : cases) {
        decl = HW_VERTEX_DECL{};
        decl.FvfCode = 0x002; // untransformed positions
        c->currentHwDecl = &decl;
        c->renderStates[D3DRS_CLIPPING] = k.clipping;
        // Depth test on, untransformed positions and no override patch make the clipping choice
        // equal the render state, so the key is tested on its own.
        c->renderStates[D3DRS_ZENABLE] = 1;
        c->fixedFunction = k.fixedFunction;
        c->validateFlags = 0;
        hal->GamePatch[GAME_PATCH_0_LOW] = 0;
        hal->GamePatch[GAME_PATCH_2_LOW] = k.patch2L;
        // The filler in the other words exposes a write to the wrong index.
        for (uint32_t w = 0; w < FFPS_VERTEX_KEY_WORDS; ++w)
            ff->ffVertexKey[w] = w == 9 ? k.keyBefore : 0x5A5A5A5Au;
        ApplyClippingEnable(RSID_CLIPPING, 0, c.get());
        EXPECT_EQ(ff->ffVertexKey[9], k.keyAfter) << k.patch2L << k.fixedFunction << k.clipping;
        for (uint32_t w = 0; w < FFPS_VERTEX_KEY_WORDS; ++w) {
            if (w != 9) {
                EXPECT_EQ(ff->ffVertexKey[w], 0x5A5A5A5Au) << w;
            }
        }
        // Bit 0x4 asks for the program to be chosen again. It must appear only when the key really
        // changed, which is why validateFlags is cleared for each row.
        EXPECT_EQ(c->validateFlags & 0x4u, k.reselect ? 0x4u : 0u) << k.patch2L << k.fixedFunction << k.clipping;
        // The register follows the same choice.
        EXPECT_EQ((Img(IMG_REG_1F1C) >> 18) & 1, k.clipping);
    }
}

// Enabled planes are packed into consecutive slots, so plane 2 takes the second slot and not the
// third. Each slot has three registers for x, y and w, while the sign of the depth term goes to a
// separate bit.
TEST_F(ViewportTest, UserClipPlanesLoadTheEnabledOnes) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(identity, identity + 16, c->viewMatrix);
    std::copy(identity, identity + 16, c->projectionMatrix);
    // Plane k is (k + 1) times (1, 1, -1, 1).
    for (uint32_t k = 0; k < 6; ++k)
        for (uint32_t i = 0; i < 4; ++i)
            c->clipPlanes[k][i] = static_cast<float>(k + 1) * (i == 2 ? -1.0f : 1.0f);
    // 0x45 enables planes 0 and 2 plus bit 6, which is outside the six planes; the handler strips
    // it from the render state and leaves it out of the count.
    c->renderStates[D3DRS_CLIPPLANEENABLE] = 0x45;
    // All six sign bits (20 to 25) start set, so stale ones must be cleared, while the low 0x7 has
    // to stay.
    Img(IMG_REG_1F00) = 0x03F00000 | 0x7;
    ApplyUserClipPlanes(RSID_CLIPPLANES, 0, c.get());
    EXPECT_EQ(c->renderStates[D3DRS_CLIPPLANEENABLE], 0x05u);
    EXPECT_EQ(Img(IMG_REG_1F1C) >> 29, 2u);
    EXPECT_EQ(support->clipPlaneCount, 2u);
    // Planes 0 and 2 at 0x1F38 and 0x1F44, each as TransformClipPlane gives it.
    for (uint32_t n = 0; n < 2; ++n) {
        float out[4];
        const uint32_t k = n == 0 ? 0 : 2;
        double m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = identity[i];
        TransformClipPlane(hal.get(), c->clipPlanes[k], m, out);
        EXPECT_EQ(Img(693 + 3 * n), Bits(out[0])) << n;
        EXPECT_EQ(Img(694 + 3 * n), Bits(out[1])) << n;
        EXPECT_EQ(Img(695 + 3 * n), Bits(out[3])) << n;
    }
    // The sign bits go by slot: planes 0 and 2 set bits 20 and 21, not 20 and 22.
    EXPECT_EQ(Img(IMG_REG_1F00), 0x7u | 0x3u << 20) << "both planes have a negative depth term";
    EXPECT_EQ(Entry(11).start, 0u);
    EXPECT_EQ(Entry(11).length, 6u);
    EXPECT_EQ(Entry(6).dirty, 1);

    // No plane: the count is cleared.
    c->renderStates[D3DRS_CLIPPLANEENABLE] = 0x40;
    ApplyUserClipPlanes(RSID_CLIPPLANES, 0, c.get());
    EXPECT_EQ(c->renderStates[D3DRS_CLIPPLANEENABLE], 0u);
    EXPECT_EQ(Img(IMG_REG_1F1C) >> 29, 0u);
}

// Calls the loader directly with its own matrix, so only the resample step differs from the plain
// path. The untransformed x is 1 / 640, and the double's factor makes it 1 / 320.
TEST_F(ViewportTest, ResampledClipPlanesGoThroughTheInverseTransform) {
    g_quadAnswer = BLT_QUAD_REQUEST{};
    support->resampleWord = 9;
    c->renderStates[D3DRS_CLIPPLANEENABLE] = 0x1;
    c->clipPlanes[0][0] = 1;
    c->clipPlanes[0][2] = 1;
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    LoadUserClipPlanes(identity, c.get());
    ASSERT_EQ(g_quadCalls.size(), 1u);
    EXPECT_EQ(g_quadCalls[0].Mode, 5u);
    float out[4];
    TransformClipPlane(hal.get(), c->clipPlanes[0], identity, out);
    EXPECT_EQ(Img(693), Bits(out[0] * 2));
    EXPECT_EQ(Img(695), Bits(out[3] * 2));
}

// The screen-space plane the clip-plane transform computes, in double precision.
struct RefOut {
    double x, y, z, w;
    uint32_t scaled;
};
// Multiplies the plane by the matrix, makes its depth coefficient 1, then rewrites it from clip
// space to target pixels for the given rotation.
RefOut Reference(const float* plane, const double* m, const CONTEXT3D_VIEWPORT& vp, uint32_t code) {
    double q[4];
    for (int i = 0; i < 4; ++i) {
        q[i] = 0;
        for (int j = 0; j < 4; ++j)
            q[i] += m[4 * i + j] * plane[j];
    }
    // a is the depth offset and b the span. A range of exactly 1 to 1 has no span and is treated
    // as 0 to 1.
    double a = vp.minZ, b = static_cast<double>(vp.maxZ) - vp.minZ;
    if (b == 0 && a == 1)
        b = 1, a = 0;
    const double X = vp.x, Y = vp.y, W = vp.width, H = vp.height;
    // e and f are the screen origin, g and h the extents along each axis; h is negative because y
    // grows downwards on screen. The codes below replace all four.
    double e = X, f = Y + H, g = W, h = -H;
    if (code == 3)
        e = W - X, f = -Y, g = -W, h = H;
    if (code == 16)
        e = -Y, f = X, g = H, h = W;
    if (code == 19)
        e = Y + H, f = W - X, g = -H, h = -W;
    RefOut r{};
    r.z = q[2] < 0 ? 1 : 0;
    if (q[2] != 0) {
        q[0] /= q[2], q[1] /= q[2], q[3] /= q[2];
    } else {
        // With no depth coefficient there is nothing to divide by, so the plane is scaled until
        // its largest remaining term is 1e15, making it almost vertical in depth. An all-zero
        // plane keeps a factor of 0.
        const double mm = std::max({std::fabs(q[0]), std::fabs(q[1]), std::fabs(q[3])});
        const double s = mm == 0 ? 0 : 1e15 / mm;
        q[0] *= s, q[1] *= s, q[3] *= s;
        r.scaled = 1;
    }
    const double sx = b / g, sy = b / h;
    const bool swap = code == 16 || code == 19;
    // The quarter-turn codes exchange the axes, so the plane's y term drives screen x and the
    // other way round.
    const double u = swap ? q[1] : q[0], v = swap ? q[0] : q[1];
    r.x = sx * u;
    r.y = sy * v;
    // The constant term must cancel what the x and y slopes add at the viewport origin, as well as
    // the depth offset.
    r.w = b * q[3] - (a + e * sx * u + f * sy * v);
    return r;
}

void ExpectNear(double expected, float actual, const char* what) {
    // The tolerance is relative for values above 1 and absolute below, so results near zero do not
    // need impossible precision.
    EXPECT_NEAR(actual, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << what;
}

// The viewport is off the origin and its depth range is narrower than 0 to 1, so each offset term
// matters. No plane here loses its depth term under either matrix; the next test takes that
// branch.
TEST_F(ViewportTest, TransformClipPlaneMatchesTheReference) {
    const float planes[][4] = {{1, 0, -1, 0}, {0.5f, -2, 3, 1}, {-1, 1, 0.25f, -4}, {0, 0, 2, 10}, {3, 1, -0.5f, 2}};
    const double matrices[][16] = {
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {2, 0.5, 0, 1, 0, 1.5, -1, 0, 0.25, 0, 1, 2, 1, 0, 0, 1},
    };
    const uint32_t codes[] = {0, 3, 16, 19};
    c->viewport = {16, 8, 640, 480, 0.1f, 0.9f};
    for (const double* m : matrices)
        for (const float* p : planes)
            for (uint32_t code : codes) {
                c->renderTargetRotation = code;
                float out[4];
                const uint32_t scaled = TransformClipPlane(hal.get(), p, m, out);
                const RefOut r = Reference(p, m, c->viewport, code);
                SCOPED_TRACE(::testing::Message() << "code " << code << " plane " << p[0] << "," << p[1]);
                EXPECT_EQ(scaled, r.scaled);
                ExpectNear(r.x, out[0], "x");
                ExpectNear(r.y, out[1], "y");
                EXPECT_EQ(out[2], r.z);
                ExpectNear(r.w, out[3], "w");
            }
}

// The largest term is 4, so s = 2.5e14. The y slope contributes -2s at the origin row 480, which
// makes w = 4s + 2s = 6s = 1.5e15.
TEST_F(ViewportTest, PlanesWithoutADepthTermAreScaled) {
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    c->viewport = {0, 0, 640, 480, 0.0f, 1.0f};
    const float plane[4] = {1, 2, 0, 4};
    float out[4];
    EXPECT_EQ(TransformClipPlane(hal.get(), plane, identity, out), 1u);
    const float s = 1e15f / 4.0f;
    EXPECT_EQ(out[2], 0.0f);
    ExpectNear(1.0 / 640 * s, out[0], "x");
    ExpectNear(2.0 / -480 * s, out[1], "y");
    ExpectNear(4.0 * s - (0 + 480.0 * (2.0 / -480) * s), out[3], "w");

    const float zero[4] = {0, 0, 0, 0};
    // A nonzero MinZ leaves something visible in w once the zero plane has removed all other
    // terms.
    c->viewport.minZ = 0.25f;
    EXPECT_EQ(TransformClipPlane(hal.get(), zero, identity, out), 1u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], -0.25f) << "only the depth offset is left";
}

// Bad input must come out as infinity or NaN. The first check accepts either, since scaling an
// infinite term can also yield NaN.
TEST_F(ViewportTest, NonFiniteValuesStayFloats) {
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float inf = INFINITY;
    const float plane[4] = {inf, std::nanf(""), 0, 1};
    float out[4];
    TransformClipPlane(hal.get(), plane, identity, out);
    EXPECT_FALSE(std::isfinite(out[0]));
    EXPECT_TRUE(std::isnan(out[1]));
    const float finite[4] = {1, 2, 3, 4};
    // Only the x slope is divided by the width, so x becomes infinite while y stays finite.
    c->viewport.width = 0; // zero-sized viewport: the division by zero stays a float
    TransformClipPlane(hal.get(), finite, identity, out);
    EXPECT_TRUE(std::isinf(out[0]));
    EXPECT_TRUE(std::isfinite(out[1]));
}

// Depth is multiplied by 2^32 and truncated. 1.0 would need 33 bits and saturates; 0.99999994, the
// float just below 1, is 1 - 2^-24 and gives 2^32 - 256 = 0xFFFFFF00; 1e-12 gives about 0.004 and
// so 0.
TEST(DepthToFixed32, SaturatesAndNeverWraps) {
    struct Case {
        float z;
        uint32_t fixed;
    };
    const Case cases[] = {{0.0f, 0},      {0.5f, 0x80000000}, {1.0f, 0xFFFFFFFF}, {0.25f, 0x40000000},
                          {-0.5f, 0},     {-1e30f, 0},        {1.5f, 0xFFFFFFFF}, {INFINITY, 0xFFFFFFFF},
                          {-INFINITY, 0}, {std::nanf(""), 0}, {1e-12f, 0},        {0.99999994f, 0xFFFFFF00}};
    for (const Case& k : cases)
        EXPECT_EQ(DepthToFixed32(k.z), k.fixed) << k.z;
}

} // namespace
} // namespace orx_test
