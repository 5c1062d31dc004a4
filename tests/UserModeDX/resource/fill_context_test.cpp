// The fill context: a rectangle drawn through the 3D engine in the resource engine's private context, its
// vertices on the pixel centres, the context created and given its default state once, and the device's own
// context selected again on every way out.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/clear_doubles.h"
#include "doubles/command_doubles.h"
#include "doubles/fill_context_doubles.h"

namespace {

using FillContext = orx_test::HalTest;

// A device context, a target and a resource engine that has no fill context yet, so the first draw
// on each new object goes through creation. The tests build one per case, because the doubles'
// records are global and the engine keeps its fill context between draws.
struct FillSetup {
    FillSetup() : device(std::make_unique<CONTEXT_3D>()) {
        // A mask other than 0 makes the copy visible: the fill context must end up with the same
        // 3.
        device->gpuMask = 3;
        hw.GpuCount = 2; // the GPU mask is carried over only with more than one GPU
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Current3D = device.get();
        target.Width = 64;
        target.Height = 48;
        // A fill binds its target by this id, so 7 is expected later as the handle of render
        // target 0.
        target.SurfaceId = 7;
        orx_test::FillRecord() = {};
        orx_test::FillRecord().On = true;
        orx_test::Capture().On = true;
        // Ids marked under an earlier setup would otherwise make Marked succeed without the call
        // under test having marked them.
        orx_test::Capture().MarkedIds.clear();
    }
    ~FillSetup() {
        engine.FillContext = nullptr;
        orx_test::FillRecord() = {};
        orx_test::Capture().On = false;
    }
    // The request points at the by-value rectangle and at this object's target, so it is valid
    // only during the call. A null mapping leaves the corners where the rectangle puts them.
    uint32_t Fill(RECT r, const float* mapping = nullptr, uint32_t colour = 0xFF336699) {
        FILL_RECT_3D_REQUEST request{colour, &target, &r, mapping};
        return FillRectThrough3D(&hal, &request);
    }
    std::unique_ptr<CONTEXT_3D> device;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    HAL_SURFACE target{};
};

bool Marked(uint32_t id) {
    for (uint32_t m : orx_test::Capture().MarkedIds)
        if (m == id)
            return true;
    return false;
}

TEST_F(FillContext, RectangleBecomesAFanOnThePixelCentres) {
    // The mapping comes before the half-pixel shift. The left edge 10 gives 2 * 10 + 5 = 25, then
    // 24.5; shifting first would give 2 * 9.5 + 5 = 24. The top edge 20 gives 17, then 16.5.
    const float shift[16] = {2, 0, 0, 5, 0, 1, 0, -3, 0, 0, 1, 0, 0, 0, 0, 1}; // x' = 2x + 5, y' = y - 3
    struct Case {
        const float* mapping;
        // The corners run round the rectangle from the top left, as a fan needs: two triangles
        // then share the diagonal from corner 0 to corner 2. A row-by-row order would leave part
        // of the rectangle uncovered.
        std::vector<std::array<float, 2>> corners;
    } cases[] = {
        {nullptr, {{9.5f, 19.5f}, {29.5f, 19.5f}, {29.5f, 39.5f}, {9.5f, 39.5f}}},
        {shift, {{24.5f, 16.5f}, {64.5f, 16.5f}, {64.5f, 36.5f}, {24.5f, 36.5f}}},
    };
    for (const Case& k : cases) {
        FillSetup s;
        ASSERT_EQ(s.Fill({10, 20, 30, 40}, k.mapping, 0x80FF00FF), 0u);
        const auto& rec = orx_test::FillRecord();
        ASSERT_EQ(rec.Draws.size(), 1u);
        const auto& d = rec.Draws[0];
        EXPECT_EQ(d.PrimitiveType, 6u); // fan
        EXPECT_EQ(d.PrimitiveCount, 2u);
        // Four position floats take 16 bytes and the packed colour 4.
        EXPECT_EQ(d.Stride, 20u);
        ASSERT_EQ(d.Positions.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(d.Positions[i][0], k.corners[i][0]) << i;
            EXPECT_FLOAT_EQ(d.Positions[i][1], k.corners[i][1]) << i;
            EXPECT_FLOAT_EQ(d.Positions[i][2], 0.0f);
            EXPECT_FLOAT_EQ(d.Positions[i][3], 1.0f);
            EXPECT_EQ(d.Colours[i], 0x80FF00FFu);
        }
        // Drawn in the fill context into the target alone; the device's context is current again.
        CONTEXT_3D* fill = s.engine.FillContext;
        ASSERT_NE(fill, nullptr);
        EXPECT_EQ(d.Context, fill);
        EXPECT_EQ(fill->classWord, 66u);
        EXPECT_EQ(fill->renderTargets[0], &s.target);
        EXPECT_EQ(fill->depthStencil, nullptr);
        EXPECT_EQ(fill->renderTargetHandles[0], 7u);
        EXPECT_EQ(fill->viewport.x, 0u);
        EXPECT_EQ(fill->viewport.y, 0u);
        EXPECT_EQ(fill->renderStates[D3DRS_SCISSORTESTENABLE], 0u);
        EXPECT_EQ(fill->renderStates[D3DRS_ZWRITEENABLE], 0u);
        // The four low bits enable red, green, blue and alpha writes.
        EXPECT_EQ(fill->colorWriteEnable[0], 15u);
        EXPECT_EQ(fill->depthEnable, 0u);
        EXPECT_EQ(fill->gpuMask, 3u);
        EXPECT_EQ(fill->streams[0].cpuAddress, nullptr); // the stack vertices are let go
        EXPECT_EQ(s.hal.Current3D, s.device.get());
        // Storing a value in the context is not enough; the matching state id must be marked as
        // well, so both are checked.
        for (uint32_t id : std::initializer_list<uint32_t>{RSID_VIEWPORT, RSID_STREAM_SOURCES, RSID_SCISSORTESTENABLE,
                                                           RSID_ZENABLE_ON, MakeRenderStateId(RSID_RENDER_TARGETS, 0)})
            EXPECT_TRUE(Marked(id)) << id;
    }
}

TEST_F(FillContext, CreatedOnceWithItsDefaultStateAndFormat) {
    FillSetup s;
    ASSERT_EQ(s.Fill({0, 0, 4, 4}), 0u);
    ASSERT_EQ(s.Fill({1, 1, 2, 2}), 0u);
    const auto& rec = orx_test::FillRecord();
    // The first fill creates, inserts and selects the context and sets the declaration; the second
    // goes straight to select and draw. Each ends with a select that brings the device's context
    // back.
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"create", "insert", "select", "decl 68", "draw", "select", "select",
                                                    "draw", "select"}));
    CONTEXT_3D* fill = s.engine.FillContext;
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->validateError, 0u);
    // These are Direct3D 9 values. Together they let a pixel replace what is there: comparisons
    // always pass, culling is off, and source one with destination zero ignores the old colour.
    // 0x3F800000 is the bit pattern of 1.0f.
    struct Expected {
        uint32_t state, value;
    } states[] = {{D3DRS_ZFUNC, 8},
                  {D3DRS_FILLMODE, 3},
                  {D3DRS_SHADEMODE, 1},
                  {D3DRS_CULLMODE, 1},
                  {D3DRS_SRCBLEND, 2},
                  {D3DRS_DESTBLEND, 1},
                  {D3DRS_BLENDOP, 1},
                  {D3DRS_ALPHAFUNC, 8},
                  {D3DRS_STENCILFUNC, 8},
                  {D3DRS_STENCILPASS, 1},
                  {D3DRS_STENCILMASK, 0xFFFFFFFF},
                  {D3DRS_FOGEND, 0x3F800000},
                  {D3DRS_POINTSIZE_MAX, 0x3F800000},
                  {D3DRS_CLIPPING, 1},
                  {D3DRS_WRAP0 + 7, 0},
                  {D3DRS_ZBIAS, 0}};
    for (const Expected& e : states)
        EXPECT_EQ(fill->renderStates[e.state], e.value) << e.state;
    // Index 1 is the colour operation of the stage and index 4 the alpha operation. Selecting
    // argument 1 on both lets one input through unmodified.
    EXPECT_EQ(fill->stages[0].state[1], 2u); // select argument 1
    EXPECT_EQ(fill->stages[0].state[4], 2u);
    EXPECT_EQ(fill->stages[3].state[1], 1u); // disabled
    EXPECT_EQ(fill->stages[3].state[2], 1u); // current
    // Index 11 is the texture coordinate index, which defaults to the stage's own number.
    EXPECT_EQ(fill->stages[5].state[11], 5u);
    // Checking stage 7 shows that the defaults reach the last of the eight stages.
    EXPECT_TRUE(Marked(MakeRenderStateId(RSID_TSS_COLOROP, 7)));
}

TEST_F(FillContext, FailuresLeaveTheDevicesContextCurrent) {
    {
        FillSetup s;
        orx_test::FillRecord().RefuseCreate = true;
        EXPECT_EQ(s.Fill({0, 0, 4, 4}), 4u);
        EXPECT_TRUE(orx_test::FillRecord().Draws.empty());
        // A refused creation must leave the engine's pointer null, so no later fill can take it
        // for a finished context.
        EXPECT_EQ(s.engine.FillContext, nullptr);
        EXPECT_EQ(s.hal.Current3D, s.device.get());
    }
    {
        FillSetup s;
        orx_test::FillRecord().DrawResult = 4;
        EXPECT_EQ(s.Fill({0, 0, 4, 4}), 4u);
        // The double records the draw even when it reports failure, so a size of 1 also shows that
        // the draw is not retried.
        EXPECT_EQ(orx_test::FillRecord().Draws.size(), 1u);
        // The failure comes after the fill context was selected, so the way out has to switch back
        // before returning the error.
        EXPECT_EQ(s.hal.Current3D, s.device.get());
    }
}

// A clear drawn in the fill context over the device's targets.
struct ClearSetup : FillSetup {
    // The base constructor has already wired the device and the recorders. This one gives the
    // device its own bound targets, which the clear must copy into the fill context.
    ClearSetup() {
        target.KindFlags = 0;
        target.BitsPerPixel = 32;
        depth.Width = 64;
        depth.Height = 48;
        device->renderTargets[0] = &target;
        // Slot 1 stays null on purpose: the copy has to go on past a gap to reach slot 2.
        device->renderTargets[2] = &second;
        // Different from the target's surface id 7, so the test can tell a handle copied from the
        // device from one taken off the surface.
        device->renderTargetHandles[0] = 11;
        device->depthStencil = &depth;
        request.Context3D = device.get();
        request.Rect = &rect;
        request.Color = 0xFF336699;
        request.Depth = 0.25f;
        request.Stencil = 0x1A5;
        // Full masks make a colour clear write all four channels unless a test narrows them.
        for (auto& slot : request.WriteMasks)
            for (uint32_t& m : slot)
                m = 0xFFFFFFFF;
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
    }
    ~ClearSetup() { orx_test::Recorder() = {}; }
    HAL_SURFACE second{}, depth{};
    // The last two numbers are edges, not a size: the fan's far corner lies at 23.5, where a size
    // of 24 would put it at 31.5.
    CONTEXT3D_RECT rect{8, 8, 24, 24};
    CLEAR_REQUEST request{};
};

// A bound depth surface turns the depth test on, but only the depth flag turns depth writes on and
// puts the requested 0.25 into the vertices. Stencil follows its own flag. Without the colour flag
// the fan is still drawn, with colour writes at 0.
TEST_F(FillContext, ClearPicksDepthAndStencilStateByTargetsAndFlags) {
    constexpr uint32_t BOTH = CONTEXT3D_TARGET_BOTH, D32S = CONTEXT3D_TARGET_DEPTH32 | CONTEXT3D_TARGET_STENCIL;
    constexpr uint32_t C = CLEAR_FLAG_TARGET, D = CLEAR_FLAG_DEPTH, S = CLEAR_FLAG_STENCIL;
    struct Case {
        uint32_t w, flags;
        uint32_t zEnable, zWrite, stencilOn, stencilPass, stencilRef, colourWrite;
        float z;
    } cases[] = {
        {0, C, 0, 0, 0, 1, 0, 15, 0.0f},                       // no depth surface bound: depth untouched
        {BOTH, C | D, 1, 1, 0, 1, 0, 15, 0.25f},               // a 16-bit depth surface
        {BOTH | D32S, D, 1, 1, 0, 1, 0, 0, 0.25f},             // depth only
        {BOTH | D32S, S, 1, 0, 1, 3, 0xA5, 0, 0.0f},           // stencil only: reference is the low byte
        {BOTH | D32S, C | D | S, 1, 1, 1, 3, 0xA5, 15, 0.25f}, // both
        {BOTH | D32S, C, 1, 0, 0, 1, 0, 15, 0.0f},             // neither
    };
    for (const Case& k : cases) {
        ClearSetup s;
        s.device->targetStateWord = k.w;
        s.request.Flags = k.flags;
        ASSERT_EQ(ClearThrough3D(&s.hal, &s.request, 0), 0u);
        CONTEXT_3D* fill = s.engine.FillContext;
        ASSERT_NE(fill, nullptr);
        SCOPED_TRACE(k.w * 100 + k.flags);
        EXPECT_EQ(fill->depthEnable, k.zEnable);
        EXPECT_EQ(fill->renderStates[D3DRS_ZWRITEENABLE], k.zWrite);
        // Always pass: the new depth must be written whatever value is already stored.
        EXPECT_EQ(fill->renderStates[D3DRS_ZFUNC], 8u);
        EXPECT_EQ(fill->renderStates[D3DRS_STENCILENABLE], k.stencilOn);
        // 3 is replace and 1 is keep, so a stencil clear works by drawing pixels that store the
        // reference value.
        EXPECT_EQ(fill->renderStates[D3DRS_STENCILPASS], k.stencilPass);
        EXPECT_EQ(fill->renderStates[D3DRS_STENCILREF], k.stencilRef);
        EXPECT_EQ(fill->colorWriteEnable[0], k.colourWrite);
        // The device's targets, a viewport over the first, and the fan at the rectangle.
        EXPECT_EQ(fill->renderTargets[0], &s.target);
        EXPECT_EQ(fill->renderTargets[2], &s.second);
        EXPECT_EQ(fill->depthStencil, &s.depth);
        EXPECT_EQ(fill->renderTargetHandles[0], 11u);
        EXPECT_EQ(fill->viewport.width, 64u);
        EXPECT_EQ(fill->viewport.height, 48u);
        const auto& draws = orx_test::FillRecord().Draws;
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_FLOAT_EQ(draws[0].Positions[0][0], 7.5f);
        EXPECT_FLOAT_EQ(draws[0].Positions[2][1], 23.5f);
        EXPECT_FLOAT_EQ(draws[0].Positions[1][2], k.z);
        EXPECT_EQ(draws[0].Colours[3], 0xFF336699u);
        EXPECT_EQ(s.hal.Current3D, s.device.get());
        for (uint32_t id : {1u, MakeRenderStateId(RSID_RENDER_TARGETS, 3), 140u, 142u, 193u, 69u})
            EXPECT_TRUE(Marked(id)) << id;
        // The stencil states are looked for only where the case turns stencil on; the other cases
        // make no demand on them.
        if (k.stencilOn) {
            for (uint32_t id : {32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u, 76u})
                EXPECT_TRUE(Marked(id)) << id;
        }
        // The same pipeline event must open and close the recording, so the rest of the clear's
        // recorded events lie between the two.
        EXPECT_EQ(orx_test::Recorder().Events.front(), "pipeline 2");
        EXPECT_EQ(orx_test::Recorder().Events.back(), "pipeline 2");
    }
}

TEST_F(FillContext, ClearOnTheSharedContextReadsTheMaskAndWidens565) {
    struct Case {
        // Each byte of the mask stands for one channel in A8R8G8B8 order: the low byte gives blue,
        // 4, and 0xFF00FF00 gives alpha and green, 8 | 2. A mask of 0 still draws, with nothing
        // enabled.
        uint32_t mask, bits, colour;
        uint32_t colourWrite, vertexColour;
    } cases[] = {
        {0x000000FF, 32, 0xFF336699, 4, 0xFF336699}, {0xFF00FF00, 32, 0x12345678, 2 | 8, 0x12345678},
        {0x00FF0000, 16, 0xF81F, 1, 0x00FF00FF},  // magenta
        {0x00000000, 16, 0x07E0, 0, 0x0000FF00},  // green
        {0xFFFFFFFF, 16, 0x8410, 15, 0x00848284}, // 16/31, 32/63, 16/31 of 255, rounded
    };
    for (const Case& k : cases) {
        ClearSetup s;
        s.hal.Kind = HAL_CONTEXT_KIND_SHARED;
        // At 32 bits the colour passes through unchanged. At 16 bits it is widened with alpha 0:
        // for 0x8410, 16 * 255 / 31 is 131.6, rounded to 0x84, and 32 * 255 / 63 is 129.5, rounded
        // to 0x82.
        s.target.BitsPerPixel = k.bits;
        s.request.WriteMasks[0][0] = k.mask;
        s.request.Color = k.colour;
        s.request.Flags = CLEAR_FLAG_TARGET;
        ASSERT_EQ(ClearThrough3D(&s.hal, &s.request, 0), 0u);
        EXPECT_EQ(s.engine.FillContext->colorWriteEnable[0], k.colourWrite) << k.mask;
        ASSERT_EQ(orx_test::FillRecord().Draws.size(), 1u);
        EXPECT_EQ(orx_test::FillRecord().Draws[0].Colours[0], k.vertexColour) << std::hex << k.colour;
    }
}

TEST_F(FillContext, ClearDepthsAreClampedAndFailuresSelectTheDeviceAgain) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN fails every ordered comparison, so a clamp made of two plain range tests would let it
    // through to the vertices; the expected result is 0.
    for (auto [in, out] : {std::pair{2.0f, 1.0f}, {-1.0f, 0.0f}, {nan, 0.0f}, {0.5f, 0.5f}}) {
        ClearSetup s;
        s.request.Flags = CLEAR_FLAG_DEPTH;
        s.request.Depth = in;
        ASSERT_EQ(ClearThrough3D(&s.hal, &s.request, 0), 0u);
        EXPECT_FLOAT_EQ(orx_test::FillRecord().Draws[0].Positions[0][2], out);
    }
    // The whole flag covers the first render target.
    {
        ClearSetup s;
        s.request.Flags = CLEAR_FLAG_TARGET;
        ASSERT_EQ(ClearThrough3D(&s.hal, &s.request, 1), 0u);
        // The far corner is the target's size less half a pixel, 64 - 0.5 and 48 - 0.5, so the
        // request's rectangle ending at 24 was not used.
        EXPECT_FLOAT_EQ(orx_test::FillRecord().Draws[0].Positions[2][0], 63.5f);
        EXPECT_FLOAT_EQ(orx_test::FillRecord().Draws[0].Positions[2][1], 47.5f);
    }
    {
        ClearSetup s;
        orx_test::FillRecord().DrawResult = 4;
        EXPECT_EQ(ClearThrough3D(&s.hal, &s.request, 0), 4u);
        EXPECT_EQ(s.hal.Current3D, s.device.get());
        // A failed draw must not skip the closing steps: the device's context is selected and the
        // pipeline event sent as after a success.
        EXPECT_EQ(orx_test::Recorder().Events.back(), "pipeline 2");
    }
    {
        ClearSetup s;
        orx_test::FillRecord().RefuseCreate = true;
        // Refused creation gives the same code 4 as the failed draw, but here nothing may have
        // been drawn.
        EXPECT_EQ(ClearThrough3D(&s.hal, &s.request, 0), 4u);
        EXPECT_TRUE(orx_test::FillRecord().Draws.empty());
        EXPECT_EQ(s.hal.Current3D, s.device.get());
    }
}

} // namespace
