// The draw module's table, its initialisation and the plain draw entries: dispatch by primitive type, the
// path choice, the epilogue and its draw-surface step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"

namespace {

using orx_test::draw::S;

// Each test gets a device-kind context wired to a fresh adapter, 3D context and settings array.
// The services around the draw module are doubles: S() says what they answer and records what was
// called, so the tests check results and call order together.
class DrawTest : public ::testing::Test {
protected:
    // S() is shared by all the tests, so it is reset here before anything is built; otherwise
    // calls and answers from one test would leak into the next.
    void SetUp() override {
        plat::ResetKernel();
        plat::win32::ResetWin32();
        orx_test::draw::Reset();
        adapter_ = std::make_unique<HW_ADAPTER>();
        context3d_ = std::make_unique<CONTEXT_3D>();
        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.HwAdapter = adapter_.get();
        hal_.Settings = settings_;
        hal_.Current3D = context3d_.get();
    }

    HAL_CONTEXT hal_{};
    // The context holds this array's address, so a test changes a setting by writing an element
    // here, even after SetUp.
    uint32_t settings_[256]{};
    std::unique_ptr<HW_ADAPTER> adapter_;
    std::unique_ptr<CONTEXT_3D> context3d_;
};

TEST_F(DrawTest, TheTableHoldsEveryOperationInItsSlot) {
    const DRAW_OPS* ops = DrawOpsTable();
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(DrawOpsTable(), ops); // one table
    EXPECT_EQ(ops->pfnInitDrawModule, &InitDrawModule);
    EXPECT_EQ(ops->pfnDrawModuleNop, &DrawModuleNop);
    // Slot order: six plain draws, then their indexed forms in the same order, so an indexed draw
    // sits six places after its plain one (triangle list 0 and 6, point list 5 and 11).
    const DRAW_OP device[] = {
        DrawTriangleList,       DrawTriangleStrip,   DrawTriangleFan,         DrawLineList,
        DrawLineStrip,          DrawPointList,       DrawIndexedTriangleList, DrawIndexedTriangleStrip,
        DrawIndexedTriangleFan, DrawIndexedLineList, DrawIndexedLineStrip,    DrawIndexedPointList};
    // The bound is the table's own constant, so the list above must grow with it.
    for (uint32_t i = 0; i < DRAW_OPS_DEVICE_DRAWS; ++i)
        EXPECT_EQ(ops->DeviceDraws[i], device[i]) << i;
    // Ten plain forms followed by the ten indexed ones in the same order: the polygon is at 0 and
    // 10, the point list at 9 and 19.
    const DRAW_OP shared[] = {DrawPolygonKind8,
                              DrawQuadStripKind8,
                              DrawQuadsKind8,
                              DrawTriangleListKind8,
                              DrawTriangleStripKind8,
                              DrawTriangleFanKind8,
                              DrawLineLoopKind8,
                              DrawLineListKind8,
                              DrawLineStripKind8,
                              DrawPointListKind8,
                              DrawIndexedPolygonKind8,
                              DrawIndexedQuadStripKind8,
                              DrawIndexedQuadsKind8,
                              DrawIndexedTriangleListKind8,
                              DrawIndexedTriangleStripKind8,
                              DrawIndexedTriangleFanKind8,
                              DrawIndexedLineLoopKind8,
                              DrawIndexedLineListKind8,
                              DrawIndexedLineStripKind8,
                              DrawIndexedPointListKind8};
    for (uint32_t i = 0; i < DRAW_OPS_SHARED_DRAWS; ++i)
        EXPECT_EQ(ops->SharedDraws[i], shared[i]) << i;
    EXPECT_EQ(ops->pfnDrawPrimitiveOp, &DrawPrimitiveOp);
    EXPECT_EQ(ops->pfnDrawIndexedPrimitiveOp, &DrawIndexedPrimitiveOp);
    EXPECT_EQ(ops->pfnDrawPrimitive2Op, &DrawPrimitive2Op);
    EXPECT_EQ(ops->pfnDrawIndexedPrimitive2Op, &DrawIndexedPrimitive2Op);
    EXPECT_EQ(ops->Reserved38, nullptr);
    EXPECT_EQ(DrawModuleNop(&hal_), 0u);
}

TEST_F(DrawTest, InitialisationSetsTheCullingThresholds) {
    struct CASE {
        const char* name;
        const char* vendor;
        uint32_t patchWord; // index into GamePatch, or 99 for none
        uint32_t threshold, budget;
    };
    // A set bit in either half of word 2 decides before the vendor does: AuthenticAMD with word 2H
    // gives 256 and 32, not 0 and 6. Word 1L changes nothing for either vendor. The last row
    // differs from AuthenticAMD only in its twelfth character, so a comparison of a shorter prefix
    // would fail it.
    const CASE cases[] = {
        {"default", "GenuineIntel", 99, 2560, 6},
        {"the vendor of step 2", "AuthenticAMD", 99, 0, 6},
        {"word 2L", "GenuineIntel", GAME_PATCH_2_LOW, 256, 32},
        {"word 2H over the vendor", "AuthenticAMD", GAME_PATCH_2_HIGH, 256, 32},
        {"word 1L alone", "AuthenticAMD", GAME_PATCH_1_LOW, 0, 6},
        {"word 1L alone, other vendor", "GenuineIntel", GAME_PATCH_1_LOW, 2560, 6},
        {"a vendor that only starts alike", "AuthenticAMX", 99, 2560, 6},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        orx_test::draw::Reset();
        // The context lives through all the rows, so the previous row's patch bit has to be
        // removed.
        std::memset(hal_.GamePatch, 0, sizeof hal_.GamePatch);
        // The vendor is twelve characters with no terminator copied.
        std::memcpy(adapter_->Cpu.Vendor, c.vendor, 12);
        if (c.patchWord != 99)
            hal_.GamePatch[c.patchWord] = 0x1;
        // A value no row expects, so a field that initialisation leaves unwritten is noticed.
        hal_.SwCullIndexThreshold = 0x1234;
        hal_.SwCullVertexBudget = 0x1234;
        EXPECT_EQ(InitDrawModule(&hal_), 0u);
        EXPECT_EQ(hal_.SwCullIndexThreshold, c.threshold);
        EXPECT_EQ(hal_.SwCullVertexBudget, c.budget);
        EXPECT_EQ(S().calls, std::vector<std::string>{"SwcullInitController"});
    }
}

TEST_F(DrawTest, PlainEntriesDispatchByPrimitiveType) {
    struct CASE {
        uint32_t type;
        // Slots number two above the positions in DeviceDraws: type 4, the triangle list, is
        // position 0 there and slot 2 here, and its indexed form is position 6 and slot 8. That
        // leaves 0 free to mean no slot.
        uint32_t slot, indexedSlot; // 0: refused with 1, no slot
    };
    const CASE cases[] = {{0, 0, 0}, {1, 7, 13}, {2, 5, 11}, {3, 6, 12},        {4, 2, 8},
                          {5, 3, 9}, {6, 4, 10}, {7, 0, 0},  {0xFFFFFFFF, 0, 0}};
    S().path = 3;
    for (const CASE& c : cases) {
        for (uint32_t indexed : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " indexed " << indexed);
            S().calls.clear();
            S().slots.clear();
            DRAW_ARGS draw{};
            // Nonzero on purpose: the entry must clear it before it returns, which is checked
            // below.
            draw.Scratch = 0x55;
            // All ones, so the path choice can be seen to receive the plain draw's flags; for an
            // indexed draw it is expected to receive 0.
            draw.EdgeFlags = 0xFFFFFFFF;
            INDEXED_DRAW_ARGS indexedDraw{};
            indexedDraw.Scratch = 0x55;
            indexedDraw.UseUserIndices = 0;
            context3d_->drawPath = 0;
            const uint32_t r = indexed != 0 ? DrawIndexedPrimitive2Op(&hal_, c.type, &indexedDraw)
                                            : DrawPrimitive2Op(&hal_, c.type, &draw);
            const uint32_t want = indexed != 0 ? c.indexedSlot : c.slot;
            EXPECT_EQ(DrawSlotForType(c.type, indexed), want);
            // An unknown type is refused before the render target is prepared, so no call at all
            // is recorded.
            if (want == 0) {
                EXPECT_EQ(r, 1u);
                EXPECT_TRUE(S().calls.empty());
                continue;
            }
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(S().slots, std::vector<uint32_t>{want});
            // The entry stores the chosen path in the 3D context; it was zeroed above, so the 3
            // comes from this draw.
            EXPECT_EQ(context3d_->drawPath, 3u);
            EXPECT_EQ(S().pathArgs, (std::vector<uint32_t>{indexed, 0, indexed != 0 ? 0u : 0xFFFFFFFFu, c.type}));
            EXPECT_EQ(indexed != 0 ? indexedDraw.Scratch : draw.Scratch, 0u);
            EXPECT_EQ(S().calls, (std::vector<std::string>{"PrepareDrawRenderTarget", "ChooseDrawPath", "slot",
                                                           "EmitDrawEpilogue"}));
        }
    }
}

TEST_F(DrawTest, PlainEntriesFailOnNoPathAndCloseWithTheSurfaces) {
    // Path 14: 4, no slot, no epilogue.
    S().path = DRAW_PATH_NONE;
    DRAW_ARGS draw{};
    // The render target is prepared before the path is chosen, so that call is recorded even
    // though the draw fails.
    EXPECT_EQ(DrawPrimitive2Op(&hal_, 4, &draw), 4u);
    EXPECT_TRUE(S().slots.empty());
    EXPECT_EQ(S().calls, (std::vector<std::string>{"PrepareDrawRenderTarget", "ChooseDrawPath"}));
    // A failing slot's result is the result; the plain form has no fallback.
    S().path = 2;
    S().slotResult = 4;
    S().calls.clear();
    // Fallback is allowed here, yet slot 2 must be the only one recorded: the plain entry returns
    // the slot's 4 and tries nothing else.
    context3d_->fallbackAllowed = 1;
    EXPECT_EQ(DrawPrimitive2Op(&hal_, 4, &draw), 4u);
    EXPECT_EQ(S().slots, std::vector<uint32_t>{2});
    // The validation ran during the draw: the surfaces are prepared, with the cache invalidation when set.
    struct CASE {
        // validated makes the slot double report a validation during the draw; tail is what must
        // follow the slot call.
        uint32_t validated, invalidate, indexed, user;
        std::vector<std::string> tail;
    };
    // The first row has the invalidation set but no validation, so only the epilogue follows. It
    // also catches a stale DrawValidated, which would bring in the surface step. The third row
    // fixes the order: epilogue, surfaces, then the sync.
    const CASE cases[] = {
        {0, 1, 0, 0, {"EmitDrawEpilogue"}},
        {1, 0, 0, 1, {"EmitDrawEpilogue", "HalPrepareDrawSurfaces"}},
        {1, 1, 1, 1, {"EmitDrawEpilogue", "HalPrepareDrawSurfaces", "EmitSync3D"}},
        {1, 0, 1, 0, {"EmitDrawEpilogue", "HalPrepareDrawSurfaces"}},
    };
    // The failing result set above would otherwise persist and make every row return 4.
    S().slotResult = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << c.validated << c.invalidate << c.indexed << c.user);
        S().calls.clear();
        S().syncKinds.clear();
        S().surfaceRequest.clear();
        S().slotValidates = c.validated != 0;
        settings_[DS_VKTDW_InvalidateCache] = c.invalidate;
        hal_.DrawValidated = 1; // left from an earlier draw: cleared at entry
        DRAW_ARGS d{};
        d.UseUserVertices = c.user;
        INDEXED_DRAW_ARGS id{};
        id.UseUserIndices = c.user;
        const uint32_t r = c.indexed != 0 ? DrawIndexedPrimitive2Op(&hal_, 4, &id) : DrawPrimitive2Op(&hal_, 4, &d);
        EXPECT_EQ(r, 0u);
        std::vector<std::string> want = {"PrepareDrawRenderTarget", "ChooseDrawPath", "slot"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(S().calls, want);
        // Without a validation there is no request to compare; the call list above already shows
        // that the surface step did not run.
        if (c.validated != 0) {
            EXPECT_EQ(S().surfaceRequest, (std::vector<uint32_t>{c.indexed, c.user}));
        }
        if (c.validated != 0 && c.invalidate != 0)
            EXPECT_EQ(S().syncKinds, std::vector<uint32_t>{7});
        else
            EXPECT_TRUE(S().syncKinds.empty());
    }
}

} // namespace
