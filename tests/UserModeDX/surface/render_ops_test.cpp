// Rendering operations in surface management: the announcement of an operation (histories of a resampled depth
// surface, the multi-GPU ownership of the render target, the engine's clear slot) and the turn of an operation
// into the stored orientation of a turned render target and back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_resource.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::SurfaceTest;

// What slot 46 saw of each operation.
struct SlotCall {
    // Kept for its identity alone. The operations live on the tests' stacks and change afterwards,
    // so the other fields hold copies taken while the slot runs.
    RENDER_OP_DESC* Operation;
    uint32_t Flags;
    uint32_t DepthFlags2; // the depth-stencil surface's second flag word during the call
    bool HasRect;
    CONTEXT3D_RECT Rect;
};
// Globals, because the slot and the planner are plain functions with no pointer to the fixture.
// SetUp empties both, and a test that looks at one call after another clears them in between.
std::vector<SlotCall> g_slot;
std::vector<HAL_SURFACE*> g_planned; // PlanMultiGpuRendering's surfaces, in order

// Stands in for the engine's clear slot and takes its snapshot during the call. Reading the flags
// after TrackSurfaceUse returns would miss what is set just for the engine, such as bit 0x100000
// of the depth surface's Flags2.
uint32_t RecordSlot46(HAL_CONTEXT*, CLEAR_REQUEST* op) {
    g_slot.push_back({op, op->Flags, op->DepthStencil ? op->DepthStencil->Flags2 : 0, op->Rect != nullptr,
                      op->Rect ? *op->Rect : CONTEXT3D_RECT{}});
    // An answer that is neither 0 nor one of the error codes the tests expect, so a 5 from
    // TrackSurfaceUse shows that the slot was reached and its result handed back unchanged.
    return 5;
}

} // namespace

// The GPU split planning of the hardware layer, recorded.
void PlanMultiGpuRendering(HAL_CONTEXT*, HAL_SURFACE* target) {
    // The function sits outside the unnamed namespace because the code under test has to link
    // against this very symbol. The order of the pushes matters: the split-mode cases compare the
    // whole list.
    g_planned.push_back(target);
}

namespace {

constexpr uint32_t OWNER_BITS = 0xF0000000;

// Sets up a target that belongs to GPU 0 and a context that runs on GPU 1, so a change of owner
// shows. The top four bits of OwnerWord name the owners and the other 28 must survive: with
// gpuMask 0x2, 0x13000000 becomes 0x23000000.
class TrackUseTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        g_slot.clear();
        g_planned.clear();
        // A copy of the fake table, so a test can replace a slot without changing the table that
        // FakeEngineOps hands out. The engine points at this member, which is why setting
        // ops.pfnClear later in a test still takes effect.
        ops = *orx_test::FakeEngineOps();
        ops.pfnClear = RecordSlot46;
        engine.Ops = &ops;
        WithGpus(2);
        context = With3D();
        context->gpuMask = 0x2;
        // The value that turns up in the target's RingStamp when the context takes the target
        // over. It differs from 0, the stamp the cases start from.
        context->stampWord = 0x1234;
        target = NewSurface();
        target->Width = 640;
        target->Height = 480;
        target->OwnerWord = 0x10000000 | 0x03000000; // GPU 0 owned it; a pending packet count
        depth = NewSurface();
        depth->Width = 640;
        depth->Height = 480;
    }
    RESOURCE_ENGINE_OPS ops{};
    CONTEXT_3D* context = nullptr;
    HAL_SURFACE* target = nullptr;
    HAL_SURFACE* depth = nullptr;
};

// The fixture still has two GPUs; multiGpuMode 0 is what leaves the ownership step out. The
// rectangle covers the whole target, which in mode 1 or 2 would have moved the owner word to
// 0x23000000.
TEST_F(TrackUseTest, OnOneGpuOnlyTheRecordingBitChanges) {
    CONTEXT3D_RECT rect{0, 0, 640, 480};
    RENDER_OP_DESC op;
    // Cleared with memset because the operation is compared byte by byte further down. Brace
    // initialisation need not clear padding, and stray padding would make memcmp fail for no
    // reason.
    std::memset(&op, 0, sizeof op);
    op.Flags = RENDER_OP_RECORD | RENDER_OP_TARGETS | RENDER_OP_DEPTH;
    op.Targets[0] = target;
    op.DepthStencil = depth;
    op.Rect = &rect;
    // Any value but 0 serves here: one application's rule sets this word to 0, and such a change
    // would show in the comparison.
    op.Word86 = 9;
    RENDER_OP_DESC expected;
    // Copies the bytes, padding included, so the one intended difference is the recording bit
    // removed on the next line.
    std::memcpy(&expected, &op, sizeof op);
    expected.Flags &= ~RENDER_OP_RECORD;
    context->multiGpuMode = 0;

    EXPECT_EQ(TrackSurfaceUse(&hal, &op), 5u) << "slot 46's answer";
    ASSERT_EQ(g_slot.size(), 1u);
    EXPECT_EQ(g_slot[0].Operation, &op);
    EXPECT_EQ(g_slot[0].Flags, RENDER_OP_TARGETS | RENDER_OP_DEPTH);
    EXPECT_EQ(std::memcmp(&op, &expected, sizeof op), 0) << "nothing else of the operation changed";
    EXPECT_EQ(target->OwnerWord, 0x13000000u);
    EXPECT_TRUE(g_planned.empty());
    // The recording bit was set, yet there is no entry: this depth surface was given no Resampled
    // surface, so the bit is just taken off and the depth part goes on to the engine.
    EXPECT_EQ(SurfaceHistoryLength(depth), 0u);
}

// Two separate effects in modes 1 and 2. The surfaces that the flags name are handed to the
// planner, whatever the rectangle. The owner word and the stamp change only when the whole target
// is written: 640 x 480 or no rectangle does it, 320 x 480 does not, since the rest of the target
// still lies with the old owner. A depth operation plans the depth surface and leaves the target's
// owner alone.
TEST_F(TrackUseTest, SplitModesGiveAWhollyRewrittenTargetToTheContextsGpus) {
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t flags;
        bool rect; // else no rectangle: the whole target
        CONTEXT3D_RECT r;
        uint32_t ownerAfter;
        uint32_t stampAfter;
        // Compared in order as well as in content: when an operation names both, the target is
        // planned before the depth surface.
        std::vector<HAL_SURFACE*> planned; // 0: target, 1: depth
    };
    HAL_SURFACE* const t = target;
    HAL_SURFACE* const d = depth;
    const Case cases[] = {
        {"full rectangle, mode 1", 1, RENDER_OP_TARGETS, true, {0, 0, 640, 480}, 0x23000000, 0x1234, {t}},
        {"half rectangle, mode 1", 1, RENDER_OP_TARGETS, true, {0, 0, 320, 480}, 0x13000000, 0, {t}},
        {"no rectangle, mode 2", 2, RENDER_OP_TARGETS, false, {}, 0x23000000, 0x1234, {t}},
        {"whole target rewritten", 1, RENDER_OP_WHOLE_TARGET, false, {}, 0x23000000, 0x1234, {t}},
        {"depth and stencil", 1, RENDER_OP_DEPTH | RENDER_OP_STENCIL, true, {0, 0, 640, 480}, 0x13000000, 0, {d}},
        {"targets and depth", 2, RENDER_OP_TARGETS | RENDER_OP_DEPTH, true, {0, 0, 320, 200}, 0x13000000, 0, {t, d}},
        {"mode 3 is not a split mode", 3, RENDER_OP_TARGETS, true, {0, 0, 640, 480}, 0x13000000, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_planned.clear();
        // Put back for each case, since a case that takes the target over leaves 0x23000000 and
        // the context's stamp behind, and the next one would then pass or fail on old values.
        target->OwnerWord = 0x13000000;
        target->RingStamp = 0;
        context->multiGpuMode = c.mode;
        // A copy, because the table is const and the operation takes a pointer it may write
        // through.
        CONTEXT3D_RECT rect = c.r;
        RENDER_OP_DESC op{};
        op.Flags = c.flags;
        op.Targets[0] = target;
        op.DepthStencil = depth;
        op.Rect = c.rect ? &rect : nullptr;
        TrackSurfaceUse(&hal, &op);
        EXPECT_EQ(target->OwnerWord, c.ownerAfter);
        EXPECT_EQ(target->RingStamp, c.stampAfter);
        EXPECT_EQ(g_planned, c.planned);
    }
}

// Applications 331 and 378 get the adjustment; 330 is the control. The trigger is the missing
// rectangle: the target flag is added and the first target's write masks are all set, so the
// target counts as wholly written.
TEST_F(TrackUseTest, TwoApplicationsTurnAnOperationWithoutRectangleIntoATargetWrite) {
    context->multiGpuMode = 1;
    for (uint32_t application : {331u, 378u, 330u}) {
        SCOPED_TRACE(application);
        hal.ApplicationId = application;
        g_planned.clear();
        RENDER_OP_DESC op{};
        // Depth alone, with no depth surface named. The planner therefore gets nothing from the
        // depth flag, and a planned surface can come only from the target flag that the rule adds.
        op.Flags = RENDER_OP_DEPTH;
        op.Targets[0] = target;
        TrackSurfaceUse(&hal, &op);
        const bool adjusted = application != 330;
        EXPECT_EQ(op.Flags, adjusted ? RENDER_OP_DEPTH | RENDER_OP_TARGETS : RENDER_OP_DEPTH);
        for (uint32_t word : op.WriteMasks[0])
            EXPECT_EQ(word, adjusted ? 0xFFFFFFFFu : 0u);
        // The second target's masks stay 0: the adjustment is for target 0 alone.
        EXPECT_EQ(op.WriteMasks[1][0], 0u);
        // Shows the order of the steps. The flag has to be added before the split planning looks
        // at the flags, or 331 and 378 would plan nothing, as 330 does.
        EXPECT_EQ(g_planned.size(), adjusted ? 1u : 0u);
    }
}

// Three things must hold together: application 318, bit 0x10 in the depth surface's Flags3 and
// 0x80 or 0x100 in the game-patch word. Then the stencil flag joins the depth flag and Word86
// becomes 0. With one of them missing, as in the last two cases, both stay as the caller set them.
TEST_F(TrackUseTest, OneApplicationClearsStencilWithDepth) {
    hal.ApplicationId = 318;
    depth->Flags3 = 0x10;
    struct Case {
        const char* name;
        uint32_t profile; // game-patch word 2H
        uint32_t flags3;
        uint32_t flagsAfter;
        uint32_t word86After;
    };
    const Case cases[] = {
        {"profile 0x80", 0x80, 0x10, RENDER_OP_DEPTH | RENDER_OP_STENCIL, 0},
        {"profile 0x100", 0x100, 0x10, RENDER_OP_DEPTH | RENDER_OP_STENCIL, 0},
        {"no profile", 0, 0x10, RENDER_OP_DEPTH, 7},
        {"surface without the bit", 0x80, 0, RENDER_OP_DEPTH, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hal.GamePatch[GAME_PATCH_2_HIGH] = c.profile;
        depth->Flags3 = c.flags3;
        RENDER_OP_DESC op{};
        op.Flags = RENDER_OP_DEPTH;
        op.DepthStencil = depth;
        // Starts at 7 so that the 0 written by the rule can be told from a word left alone.
        op.Word86 = 7;
        TrackSurfaceUse(&hal, &op);
        EXPECT_EQ(op.Flags, c.flagsAfter);
        EXPECT_EQ(op.Word86, c.word86After);
    }
}

// An operation with a colour and a depth part is split in two. The colour part goes to the engine
// now; the depth and stencil part is put in the histories of the depth surface and of its
// Resampled surface, to be replayed later. The caller still gets the engine's answer.
TEST_F(TrackUseTest, DepthOperationsOnAResampledDepthSurfaceGoToBothHistories) {
    HAL_SURFACE* companion = NewSurface();
    depth->Resampled = companion;
    // The placement bit that turns recording on. It has the same value as the mark in the depth
    // surface's Flags2 checked below, but the two are different words.
    hal.CompatibilityFlags = 0x100000;
    CONTEXT3D_RECT rect{0, 0, 64, 32};
    RENDER_OP_DESC op{};
    op.Flags = RENDER_OP_RECORD | RENDER_OP_TARGETS | RENDER_OP_DEPTH | RENDER_OP_STENCIL;
    op.Targets[0] = target;
    op.DepthStencil = depth;
    op.Rect = &rect;

    EXPECT_EQ(TrackSurfaceUse(&hal, &op), 5u);
    ASSERT_EQ(g_slot.size(), 1u);
    EXPECT_EQ(g_slot[0].Flags, RENDER_OP_TARGETS) << "the engine gets the colour part alone";
    EXPECT_EQ(g_slot[0].DepthFlags2 & 0x100000, 0x100000u) << "marked while the engine runs";
    // The mark must not outlive the call: it is set before the slot runs and taken off after it.
    EXPECT_EQ(depth->Flags2 & 0x100000, 0u) << "and not after";
    EXPECT_EQ(SurfaceHistoryLength(depth), 1u);
    EXPECT_EQ(SurfaceHistoryLength(companion), 1u);
    // The target takes part in the operation but has no history of its own; recording follows the
    // depth surface.
    EXPECT_EQ(SurfaceHistoryLength(target), 0u);

    // The recorded part is the depth and stencil alone, over the same rectangle (its own copy).
    g_slot.clear();
    // Wipes the caller's rectangle before the replay. If the history kept the pointer instead of a
    // copy, the replayed operations would show 0 for right and bottom, not 64 and 32.
    rect = CONTEXT3D_RECT{};
    // The replay answers with the number of operations it sent, here the one entry, and runs them
    // through the same slot 46.
    EXPECT_EQ(ReplaySurfaceHistory(&hal, depth), 1u);
    EXPECT_EQ(ReplaySurfaceHistory(&hal, companion), 1u);
    ASSERT_EQ(g_slot.size(), 2u);
    for (const SlotCall& call : g_slot) {
        EXPECT_EQ(call.Flags, RENDER_OP_DEPTH | RENDER_OP_STENCIL);
        ASSERT_TRUE(call.HasRect);
        EXPECT_EQ(call.Rect.right, 64);
        EXPECT_EQ(call.Rect.bottom, 32);
    }

    // Without the placement bit, without bit 27 or without a companion nothing is recorded.
    for (uint32_t variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        // Takes away one condition per round: the placement bit in round 0, the recording bit in
        // round 1 and the Resampled surface in round 2. The other two stay in force, so each is
        // shown to be needed.
        hal.CompatibilityFlags = variant == 0 ? 0 : 0x100000;
        depth->Resampled = variant == 2 ? nullptr : companion;
        RENDER_OP_DESC plain{};
        plain.Flags = (variant == 1 ? 0 : RENDER_OP_RECORD) | RENDER_OP_DEPTH;
        plain.DepthStencil = depth;
        TrackSurfaceUse(&hal, &plain);
        // The recording bit is gone in all three rounds, but the depth flag stays: what is not
        // recorded is left for the engine.
        EXPECT_EQ(plain.Flags, RENDER_OP_DEPTH);
        // Length 0 also means that the entries replayed above are no longer there.
        EXPECT_EQ(SurfaceHistoryLength(depth), 0u);
        EXPECT_EQ(SurfaceHistoryLength(companion), 0u);
    }
}

// With RENDER_OP_WHOLE_TARGET as the sole flag, the ownership and planning steps run first and the
// call then returns 0 without the slot. The order matters: returning earlier would leave the owner
// word at 0x13000000.
TEST_F(TrackUseTest, TheEndOfATargetsTrackingDoesNotReachTheEngine) {
    // A target's creation or release: the split-mode ownership is kept, and nothing is filled.
    context->multiGpuMode = 1;
    RENDER_OP_DESC op{};
    op.Flags = RENDER_OP_WHOLE_TARGET;
    op.Targets[0] = target;
    EXPECT_EQ(TrackSurfaceUse(&hal, &op), 0u);
    EXPECT_TRUE(g_slot.empty());
    EXPECT_EQ(target->OwnerWord, 0x23000000u);
    EXPECT_EQ(g_planned, std::vector<HAL_SURFACE*>{target});
    // With anything else to do the operation goes on to the engine.
    op.Flags = RENDER_OP_WHOLE_TARGET | RENDER_OP_TARGETS;
    // The answer changes from 0 to the slot's 5, which tells the two paths apart.
    EXPECT_EQ(TrackSurfaceUse(&hal, &op), 5u);
    EXPECT_EQ(g_slot.size(), 1u);
}

// The engine table is there but its clear slot is null, which must be reported and not called.
TEST_F(TrackUseTest, WithoutTheEngineSlotTheOperationIsNotSupported) {
    ops.pfnClear = nullptr;
    RENDER_OP_DESC op{};
    op.Flags = RENDER_OP_RECORD;
    EXPECT_EQ(TrackSurfaceUse(&hal, &op), RE_NOT_SUPPORTED);
    // The recording bit is taken off before the slot is looked up, so it is gone even from an
    // operation that fails.
    EXPECT_EQ(op.Flags, 0u);
    // The slot is still null here, so getting RE_BAD_REQUEST and not RE_NOT_SUPPORTED shows that
    // the arguments are checked first.
    EXPECT_EQ(TrackSurfaceUse(&hal, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(TrackSurfaceUse(nullptr, &op), RE_BAD_REQUEST);
}

// ---- turned render targets

class TurnTest : public SurfaceTest {
protected:
    // A surface W x H stored turned by the code, with the other orientation's layout numbers in its level
    // layout record.
    HAL_SURFACE* Turned(uint32_t rotation, uint32_t width, uint32_t height) {
        // Example for 200 x 100: pitch 800 and 25 x 12 tiles on the surface, against pitch 400 and
        // 12 x 25 tiles in the layout record. The 12 is 100 / 8 cut down, on both sides alike, so
        // an exchange and its reverse give back the same numbers.
        HAL_SURFACE* s = NewSurface();
        // The rotation code lives in a bit field of Bits. The turn reads it there and must leave
        // it in place.
        s->Bits = rotation << SURFACE_BITS_ROTATION_SHIFT;
        s->Width = width;
        s->Height = height;
        s->Pitch = width * 4;
        s->AlignedWidth = width;
        s->AlignedHeight = height;
        s->AlignedPitch = width * 4;
        s->TilesAcross = width / 8;
        s->TilesDown = height / 8;
        // Words 1 to 6 in the order they exchange with pitch, aligned width, aligned height, aligned pitch,
        // tiles across and tiles down.
        layouts.push_back(std::make_unique<SURFACE_LEVEL_LAYOUT>(
            SURFACE_LEVEL_LAYOUT{height * 4, height, width, height * 4, height / 8, width / 8, 0}));
        // The surface gets a bare pointer; the fixture's list owns the record.
        s->LevelLayout = layouts.back().get();
        return s;
    }
    // A snapshot of what an exchange may touch. Flags2 is included, so a surface equals its
    // earlier shape only once the SURFACE_FLAG2_SHOWS_STORED bit is cleared again. The rotation
    // code is not part of it and is checked separately.
    struct Shape {
        uint32_t width, height, pitch, alignedWidth, alignedHeight, alignedPitch, across, down, flags2;
        SURFACE_LEVEL_LAYOUT layout;
        bool operator==(const Shape& o) const {
            return width == o.width && height == o.height && pitch == o.pitch && alignedWidth == o.alignedWidth &&
                   alignedHeight == o.alignedHeight && alignedPitch == o.alignedPitch && across == o.across &&
                   down == o.down && flags2 == o.flags2 && layout.TurnedPitch == o.layout.TurnedPitch &&
                   layout.AlignedWidth == o.layout.AlignedWidth &&
                   layout.TurnedTilesAcross == o.layout.TurnedTilesAcross &&
                   layout.TurnedTilesDown == o.layout.TurnedTilesDown &&
                   layout.TurnedAlignedHeight == o.layout.TurnedAlignedHeight && layout.Reserved5 == o.layout.Reserved5;
        }
    };
    // Copies the layout record by value, since the exchange writes into it; a kept pointer would
    // compare the record with itself. The surface must have a LevelLayout, as those made by Turned
    // do.
    static Shape ShapeOf(const HAL_SURFACE* s) {
        return {s->Width,        s->Height,      s->Pitch,     s->AlignedWidth, s->AlignedHeight,
                s->AlignedPitch, s->TilesAcross, s->TilesDown, s->Flags2,       *s->LevelLayout};
    }
    // Holds pointers and not the records themselves: growing the vector would move records stored
    // in it and leave earlier surfaces pointing at freed memory.
    std::vector<std::unique_ptr<SURFACE_LEVEL_LAYOUT>> layouts;
};

// Worked through: the half turn gives (90, 30, 190, 80), quarter A (30, 10, 80, 110) and quarter B
// (20, 90, 70, 190). The 100 x 50 rectangle becomes 50 x 100 in the quarter turns, and only those
// exchange the surfaces' dimensions.
TEST_F(TurnTest, SourceTurnsTheRectangleAndDestTurnsItBack) {
    // The rectangle (10, 20, 110, 70) on a 200 x 100 target in the stored orientation of each code.
    struct Case {
        uint32_t rotation;
        CONTEXT3D_RECT stored;
        bool exchanged;
    };
    const Case cases[] = {
        {SURFACE_TURN_HALF, {200 - 110, 100 - 70, 200 - 10, 100 - 20}, false},
        {SURFACE_TURN_QUARTER_A, {100 - 70, 10, 100 - 20, 110}, true},
        {SURFACE_TURN_QUARTER_B, {20, 200 - 110, 70, 200 - 10}, true},
        {0, {10, 20, 110, 70}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        HAL_SURFACE* t0 = Turned(c.rotation, 200, 100);
        // Has no rotation code of its own, nor does the depth surface, yet both are exchanged with
        // the first target: that target's code decides for the whole operation, so all surfaces
        // keep the same size.
        HAL_SURFACE* t1 = Turned(0, 200, 100);
        HAL_SURFACE* depth = Turned(0, 200, 100);
        const Shape before[] = {ShapeOf(t0), ShapeOf(t1), ShapeOf(depth)};
        CONTEXT3D_RECT rect{10, 20, 110, 70};
        RENDER_OP_DESC op{};
        op.Targets[0] = t0;
        // Slot 1 stays null on purpose: a gap in the target list must not end the walk before slot
        // 2.
        op.Targets[2] = t1;
        op.DepthStencil = depth;
        op.Rect = &rect;

        EXPECT_EQ(RotateBltSource(&hal, &op), 0u);
        EXPECT_EQ(rect.left, c.stored.left);
        EXPECT_EQ(rect.top, c.stored.top);
        EXPECT_EQ(rect.right, c.stored.right);
        EXPECT_EQ(rect.bottom, c.stored.bottom);
        // After a quarter turn the numbers come from the layout record: width 100, pitch 100 * 4 =
        // 400 and 100 / 8 = 12 tiles across.
        for (HAL_SURFACE* s : {t0, t1, depth}) {
            EXPECT_EQ(s->Width, c.exchanged ? 100u : 200u);
            EXPECT_EQ(s->Pitch, c.exchanged ? 400u : 800u);
            EXPECT_EQ(s->TilesAcross, c.exchanged ? 12u : 25u);
            EXPECT_EQ(s->Flags2 & SURFACE_FLAG2_SHOWS_STORED, c.exchanged ? SURFACE_FLAG2_SHOWS_STORED : 0u);
        }

        // Uses the same operation, whose rectangle was rewritten in place. For a quarter turn the
        // surfaces now read 100 x 200, so the way back has to allow for the exchange when it
        // mirrors the rectangle.
        EXPECT_EQ(RotateBltDest(&hal, &op), 0u);
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
        EXPECT_EQ(rect.right, 110);
        EXPECT_EQ(rect.bottom, 70);
        EXPECT_TRUE(ShapeOf(t0) == before[0]);
        EXPECT_TRUE(ShapeOf(t1) == before[1]);
        EXPECT_TRUE(ShapeOf(depth) == before[2]);
        EXPECT_EQ(SurfaceRotation(t0), c.rotation) << "the code itself is left as it was";
    }
}

TEST_F(TurnTest, ADepthSurfaceAloneComesBackToItsRectangle) {
    // No render target: the rectangle follows the depth surface, which keeps its dimensions (only a turned
    // first render target exchanges them); the way back still gives the rectangle it started from.
    for (uint32_t rotation : {SURFACE_TURN_QUARTER_A, SURFACE_TURN_QUARTER_B, SURFACE_TURN_HALF}) {
        SCOPED_TRACE(rotation);
        HAL_SURFACE* depth = Turned(rotation, 200, 100);
        const Shape before = ShapeOf(depth);
        CONTEXT3D_RECT rect{10, 20, 110, 70};
        RENDER_OP_DESC op{};
        op.DepthStencil = depth;
        op.Rect = &rect;
        RotateBltSource(&hal, &op);
        // The shape includes Flags2, so the exchanged mark is not set either. The way back must
        // then mirror within 200 x 100, where an exchanged target would show it 100 x 200.
        EXPECT_TRUE(ShapeOf(depth) == before);
        RotateBltDest(&hal, &op);
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
        EXPECT_EQ(rect.right, 110);
        EXPECT_EQ(rect.bottom, 70);
    }
}

// The exchange is its own inverse, so treating the surface once per mention would undo it: two
// passes would leave the width at 200. The operation also has no rectangle, which both directions
// must accept.
TEST_F(TurnTest, ASurfaceNamedTwiceIsExchangedOnce) {
    HAL_SURFACE* t0 = Turned(SURFACE_TURN_QUARTER_A, 200, 100);
    const Shape before = ShapeOf(t0);
    RENDER_OP_DESC op{};
    op.Targets[0] = t0;
    op.Targets[1] = t0;
    op.DepthStencil = t0;
    RotateBltSource(&hal, &op);
    EXPECT_EQ(t0->Width, 100u);
    EXPECT_EQ(t0->Height, 200u);
    RotateBltDest(&hal, &op);
    EXPECT_TRUE(ShapeOf(t0) == before);
    // A null operation is answered with 0, as nothing to turn, and not with an error.
    EXPECT_EQ(RotateBltSource(&hal, nullptr), 0u);
    EXPECT_EQ(RotateBltDest(&hal, nullptr), 0u);
}

} // namespace
