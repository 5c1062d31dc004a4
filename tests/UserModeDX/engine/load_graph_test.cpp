// The load graphs of an adapter-shared record: placement by display orientation, the rectangles that draw
// nothing, the first GPU's display-path flags, and the once/record variants.
#include <vector>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/hal_doubles.h"
#include "hal_fixture.h"

namespace orx_test {
namespace {

// The images keep the format they were initialised with, so the planner of a copy has to set this
// one on them first.
constexpr uint32_t kTargetFormat = 0x15;

// Builds a shared-kind context from plain members, with one load graph per GPU. Both records hold
// the same numbers but point to different images, so the source of a recorded copy tells which
// graph was drawn.
class LoadGraph : public HalTest {
protected:
    void SetUp() override {
        HalTest::SetUp();
        // The recorded calls are reached through a free function and outlive a single fixture, so
        // they are reset both before and after each test.
        ResetDoubles();
        adapter_.GpuInfo = &gpu_;
        hal_.Kind = HAL_CONTEXT_KIND_SHARED;
        hal_.AdapterShared = &shared_;
        hal_.HwAdapter = &adapter_;
        shared_.DisplayWidth = 800;
        shared_.DisplayHeight = 600;
        target_.Width = 800;
        target_.Height = 600;
        target_.Format = kTargetFormat;
        for (uint32_t g = 0; g < LOAD_GRAPH_GPUS; ++g) {
            LOAD_GRAPH_RECORD& r = shared_.LoadGraph[g];
            r.Enabled = 1;
            r.Placement = 1;
            r.X = 10;
            r.Y = 20;
            r.Width = 100;
            r.Height = 50;
            // The copy's source rectangle starts here and has the image's size: 4 + 100 and 2 + 50
            // give {4, 2, 104, 52}.
            r.SourceX = 4;
            r.SourceY = 2;
            r.ImageWidth = 100;
            r.ImageHeight = 50;
            r.Image = &image_[g];
        }
    }
    void TearDown() override {
        ResetDoubles();
        HalTest::TearDown();
    }

    // The braces give defined starting values to what SetUp leaves alone, such as MultiGpuFlag,
    // ActiveGpu, Drawn and the video flags. The tests rely on these being off unless they set
    // them.
    ADAPTER_SHARED_RECORD shared_{};
    HW_GPU_INFO gpu_{};
    HW_ADAPTER adapter_{};
    HAL_CONTEXT hal_{};
    HAL_SURFACE target_{};
    HAL_SURFACE image_[LOAD_GRAPH_GPUS]{};
};

// RECT is a plain C struct without a comparison operator, so the edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The four orientations place the graph at the display positions the formulas give for W 800, H 600,
// x 10, y 20, w 100, h 50; the copy takes the record's image part and the image takes the target's format.
TEST_F(LoadGraph, PlacementByOrientation) {
    struct Row {
        uint32_t orientation;
        uint8_t placement;
        RECT target;
    };
    // Worked out, orientation 3 gives {690, 530, 790, 580}, orientation 16 {20, 540, 120, 590} and
    // orientation 19 {680, 10, 780, 60}. In the last two x and y trade axes, but the graph stays
    // 100 wide and 50 high.
    const Row rows[] = {
        {0, 1, {10, 20, 110, 70}},
        {3, 1, {800 - 10 - 100, 600 - 20 - 50, 800 - 10, 600 - 20}},
        {16, 1, {20, 600 - 10 - 50, 120, 600 - 10}},
        {19, 1, {800 - 20 - 100, 10, 800 - 20, 60}},
        {3, 0, {0, 0, 100, 50}}, // no placement byte: the top left corner whatever the orientation
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.orientation * 10 + row.placement);
        // Starts the call log afresh, so the counts below hold for one row. The result is set
        // after it.
        ResetDoubles();
        shared_.DisplayOrientation = row.orientation;
        shared_.LoadGraph[1].Placement = row.placement;
        // Any value other than 0 would do: it tells a forwarded copy result from the 0 that means
        // nothing was drawn.
        Doubles().bltResult = 7;
        EXPECT_EQ(BlitGpuOverlay(&hal_, 1, &target_), 7u) << "the copy's result";
        // Stops the test when the list is empty, before its first element is read.
        ASSERT_EQ(Doubles().blts.size(), 1u);
        const auto& b = Doubles().blts[0];
        EXPECT_EQ(b.source, &image_[1]);
        EXPECT_EQ(b.target, &target_);
        EXPECT_TRUE(SameRect(b.targetRect, row.target)) << b.targetRect.left << "," << b.targetRect.top;
        EXPECT_TRUE(SameRect(b.sourceRect, RECT{4, 2, 104, 52}));
        EXPECT_EQ(b.mainFlags, 0u) << "a plain copy";
        EXPECT_EQ(Doubles().Count("SetSurfaceFormat"), 1u) << "the image takes the target's format";
    }
}

// Records from the registry are not trusted: a rectangle reaching outside the target, an empty one, an
// orientation the placement does not know, or a graph without an image draw nothing and answer 0.
TEST_F(LoadGraph, RectanglesOutsideTheTargetDrawNothing) {
    struct Row {
        const char* what;
        int32_t x, y;
        uint32_t w, h, orientation;
        bool image;
    };
    // The edges are judged after placement: 750 + 100 = 850 is past 800, 580 + 50 = 630 is past
    // 600, and orientation 3 puts the left edge at 800 - 750 - 100 = -50. The huge width reads as
    // -16 when taken as signed, so a check of the right edge alone would let it through.
    const Row rows[] = {
        {"beyond the right edge", 750, 20, 100, 50, 0, true},
        {"beyond the bottom", 10, 580, 100, 50, 0, true},
        {"negative position", -5, 20, 100, 50, 0, true},
        {"orientation 180 pushes it off the left", 750, 20, 100, 50, 3, true},
        {"huge size", 0, 0, 0xFFFFFFF0u, 50, 0, true},
        {"empty", 10, 20, 0, 50, 0, true},
        {"unknown orientation", 10, 20, 100, 50, 5, true},
        {"no image", 10, 20, 100, 50, 0, false},
    };
    Doubles().bltResult = 7;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Only the copy list is emptied, so the bltResult set before the loop stays in force and a
        // copy made by mistake would also show as 7.
        Doubles().blts.clear();
        LOAD_GRAPH_RECORD& r = shared_.LoadGraph[0];
        r.X = row.x;
        r.Y = row.y;
        r.Width = row.w;
        r.Height = row.h;
        r.Image = row.image ? &image_[0] : nullptr;
        shared_.DisplayOrientation = row.orientation;
        EXPECT_EQ(BlitGpuOverlay(&hal_, 0, &target_), 0u);
        EXPECT_TRUE(Doubles().blts.empty());
    }
}

TEST_F(LoadGraph, GatesBeforeTheCopy) {
    struct Row {
        const char* what;
        uint32_t gpu, enabled, videoFlags, multiGpu, active;
        uint32_t result;
        size_t blts, vblankWaits;
    };
    // Suppression answers with the flag itself rather than 0, so a caller can tell it from a
    // disabled graph. The vertical-blank row asks for graph 1 while the flags sit in the first
    // GPU's information, which shows that those flags govern both graphs.
    const Row rows[] = {
        {"enabled", 0, 1, 0, 0, 0, 7, 1, 0},
        {"disabled", 0, 0, 0, 0, 0, 0, 0, 0},
        {"suppressed by the first GPU's flags", 0, 1, LOAD_GRAPH_SUPPRESSED, 0, 0, LOAD_GRAPH_SUPPRESSED, 0, 0},
        {"vertical blank first", 1, 1, LOAD_GRAPH_WAIT_VBLANK, 0, 0, 7, 1, 1},
        {"multi-GPU: not the active GPU", 1, 1, 0, 1, 0, 0, 0, 0},
        {"multi-GPU: the active GPU", 1, 1, 0, 1, 1, 7, 1, 0},
        {"no third graph", 2, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ResetDoubles();
        Doubles().bltResult = 7;
        // The remainder keeps this write inside the array for the row that asks for graph 2; the
        // call below still gets the unreduced index.
        shared_.LoadGraph[row.gpu % LOAD_GRAPH_GPUS].Enabled = row.enabled;
        gpu_.VideoFlags = row.videoFlags;
        shared_.MultiGpuFlag = row.multiGpu;
        shared_.ActiveGpu = row.active;
        EXPECT_EQ(BlitGpuOverlay(&hal_, row.gpu, &target_), row.result);
        EXPECT_EQ(Doubles().blts.size(), row.blts);
        EXPECT_EQ(Doubles().Count("EmitWaitForVBlank"), row.vblankWaits);
    }
}

// The shared record stays attached and its graphs enabled, so the context's kind alone must stop
// all three entry points. Drawn must stay 0 too, or a later once-only draw would skip a graph that
// was never shown.
TEST_F(LoadGraph, KindFourContextsDrawNothing) {
    hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
    EXPECT_EQ(BlitGpuOverlay(&hal_, 0, &target_), 0u);
    EXPECT_EQ(BlitGpuOverlayOnce(&hal_, &target_), 0u);
    BlitGpuOverlayAndRecord(&hal_, &target_);
    EXPECT_TRUE(Doubles().blts.empty());
    EXPECT_EQ(shared_.LoadGraph[0].Drawn, 0u);
}

TEST_F(LoadGraph, OnceDrawsOnlyGraphsNotYetDrawn) {
    shared_.LoadGraph[0].Drawn = 1;
    BlitGpuOverlayOnce(&hal_, &target_);
    ASSERT_EQ(Doubles().blts.size(), 1u);
    EXPECT_EQ(Doubles().blts[0].source, &image_[1]);
    // With the multi-GPU flag only the active GPU's graph is considered.
    Doubles().blts.clear();
    // The mark set at the start would make the call skip graph 0, so it is taken back before the
    // multi-GPU choice is tested.
    shared_.LoadGraph[0].Drawn = 0;
    shared_.MultiGpuFlag = 1;
    shared_.ActiveGpu = 0;
    BlitGpuOverlayOnce(&hal_, &target_);
    ASSERT_EQ(Doubles().blts.size(), 1u);
    EXPECT_EQ(Doubles().blts[0].source, &image_[0]);
}

TEST_F(LoadGraph, AndRecordRemembersTheTarget) {
    // With one graph off, the single copy and the single address query below can belong only to
    // graph 0.
    shared_.LoadGraph[1].Enabled = 0;
    BlitGpuOverlayAndRecord(&hal_, &target_);
    ASSERT_EQ(Doubles().blts.size(), 1u);
    EXPECT_EQ(shared_.LoadGraph[0].RecordedTarget, &target_);
    EXPECT_EQ(Doubles().Count("GetSurfaceAttribute"), 1u) << "the target's device address is recorded";
    // This is the mark that BlitGpuOverlayOnce looks at, so recording a draw also keeps that call
    // from repeating it.
    EXPECT_EQ(shared_.LoadGraph[0].Drawn, 1u);
    EXPECT_EQ(shared_.LoadGraph[1].RecordedTarget, nullptr) << "a disabled graph is not recorded";
    EXPECT_EQ(shared_.LoadGraph[1].Drawn, 0u);
}

} // namespace
} // namespace orx_test
