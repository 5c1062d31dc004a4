// Render targets, Clear and ValidateDevice of a device, with the 3D engine's binding slot, the validation slot,
// the substitute and the surface layer's tracking recorded. Expected values come from the handlers'
// description.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "UserModeDX/resource/resource_services.h"
#include "handler_fixture.h"

namespace {

using orx_test::AsSurface;
using orx_test::DevDoubles;
using orx_test::FakeSurface;
using orx_test::HandlerTest;
using orx_test::MarkLog;

constexpr uint32_t RtId(uint32_t index) {
    // The target index travels as the sub-index, which is how a mark for one particular target
    // appears in the mark log.
    return MakeRenderStateId(RSID_RENDER_TARGETS, index);
}

class TargetHandlers : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // Two targets make indices 0 and 1 valid and index 2 the first one refused.
        limits[HW_LIMIT_RENDER_TARGETS] = 2;
        // Cleared after the base set-up so that a test sees just the marks of its own calls.
        MarkLog().clear();
    }
    // The depth argument defaults to the "unchanged" marker, which is not the same as null: null
    // asks for no surface, while the marker leaves the present binding alone.
    HRESULT Set(uint32_t index, HAL_SURFACE* target, HAL_SURFACE* depth = LhSurfaceUnchanged()) {
        const LH_RENDER_TARGET_ARGS args{index, target, depth};
        return SetRenderTargetHandler(&device, &args);
    }
};

// One call and what it must leave behind. Surfaces are given as numbers because they are created
// anew for each row.
struct TargetRow {
    const char* name;
    uint32_t index;
    int target; // -1 none, -2 unchanged, k: surface k
    int depth;
    uint32_t substituteResult;
    HRESULT result;
    std::vector<uint32_t> marks;
    std::vector<std::pair<uint32_t, int>> bound; // index, surface (-1 none) after the call
};

// Index 0 set to none is the unusual row: the call answers E_INVALIDARG and yet unbinds the target
// and marks it. With a failing substitute, by contrast, nothing is marked and the colour bindings
// stay as they were.
TEST_F(TargetHandlers, SetRenderTargetAnswersAndMarksAsTheTableSays) {
    // Before every row: surface 0 is bound at index 0, surface 1 at index 1, surface 2 as depth.
    const TargetRow rows[] = {
        {"index equal to the count", 2, 3, -2, 0, E_INVALIDARG, {}, {{0, 0}, {1, 1}}},
        {"target 0 to none", 0, -1, -2, 0, E_INVALIDARG, {RtId(0)}, {{0, -1}, {1, 1}}},
        {"target 1 to none", 1, -1, -2, 0, S_OK, {RtId(1)}, {{0, 0}, {1, -1}}},
        {"the same target again", 0, 0, -2, 0, S_OK, {}, {{0, 0}, {1, 1}}},
        {"a new target", 1, 3, -2, 0, S_OK, {RSID_RENDER_TARGET_ROTATION, RtId(1)}, {{0, 0}, {1, 3}}},
        {"a new depth surface", 0, -2, 4, 0, S_OK, {RtId(0)}, {{0, 0}, {1, 1}}},
        {"the same depth surface", 0, -2, 2, 0, S_OK, {}, {{0, 0}, {1, 1}}},
        {"a failing substitute", 1, 3, -2, 4, E_OUTOFMEMORY, {}, {{0, 0}, {1, 1}}},
        {"a failing substitute of the depth", 0, -2, 4, 4, E_OUTOFMEMORY, {}, {{0, 0}, {1, 1}}},
    };
    for (const TargetRow& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<FakeSurface*> s;
        // Five surfaces cover the numbers 0 to 4 used in the rows: three bound beforehand and two
        // new ones.
        for (int i = 0; i < 5; ++i)
            s.push_back(NewSurface(64, 32));
        // Turns a row's number into an argument: -1 into null, -2 into the "unchanged" marker,
        // anything else into that surface.
        auto surface = [&](int k) {
            return k == -1 ? nullptr : k == -2 ? LhSurfaceUnchanged() : AsSurface(s[static_cast<size_t>(k)]);
        };
        // The bound and the given surfaces are set alike, so a row starts from a consistent state
        // and the rows that name the same surface again can expect no mark.
        c->renderTargets[0] = c->givenTargets[0] = AsSurface(s[0]);
        c->renderTargets[1] = c->givenTargets[1] = AsSurface(s[1]);
        c->depthStencil = c->givenDepthStencil = AsSurface(s[2]);
        // The logs are emptied after the bindings are prepared, so they hold just what this row's
        // call adds.
        MarkLog().clear();
        targetCalls.clear();
        // A non-zero result makes the substitution fail, which the handler must report as
        // E_OUTOFMEMORY.
        DevDoubles().substituteResult = r.substituteResult;
        EXPECT_EQ(Set(r.index, surface(r.target), surface(r.depth)), r.result);
        EXPECT_EQ(MarkLog(), r.marks);
        for (const auto& [index, k] : r.bound)
            EXPECT_EQ(c->renderTargets[index], surface(k)) << index;
        // Depth is compared just for rows that name a depth surface and succeed; both the bound
        // and the given pointer must then have followed.
        if (r.depth >= 0 && r.result == S_OK) {
            EXPECT_EQ(c->depthStencil, surface(r.depth));
            EXPECT_EQ(c->givenDepthStencil, surface(r.depth));
        }
    }
}

TEST_F(TargetHandlers, ANewTargetIsMadeARenderTargetAndSubstitutedBeforeBinding) {
    FakeSurface* s = NewSurface(64, 64);
    s->attributes[23] = 3; // rotation
    EXPECT_EQ(Set(0, AsSurface(s)), S_OK);
    // The handler itself is recorded first on its way in.
    ASSERT_EQ(DevDoubles().log.size(), 3u);
    EXPECT_EQ(DevDoubles().log[1].name, "SetSurfaceInfoByKind");
    EXPECT_EQ(DevDoubles().log[1].args, (std::vector<uintptr_t>{orx_test::W(&hal), orx_test::W(s), 2, 0x81000000}));
    EXPECT_EQ(DevDoubles().log[2].name, "SubstituteRenderTarget");
    // The engine's binding slot is called once for the one changed target, flagged as colour and
    // not as depth.
    ASSERT_EQ(targetCalls.size(), 1u);
    EXPECT_EQ(targetCalls[0].index, 0u);
    EXPECT_EQ(targetCalls[0].surface, AsSurface(s));
    EXPECT_EQ(targetCalls[0].isColour, 1u);
    EXPECT_EQ(c->givenTargets[0], AsSurface(s));
    EXPECT_EQ(c->lastTargetArgument, AsSurface(s));
    EXPECT_EQ(c->renderTargetRotation, 3u);
    // A texture target is not rotated.
    FakeSurface* texture = NewSurface(64, 64);
    // Bit 0x20 in attribute 1 makes the surface a texture. Its rotation attribute is 3 as well, so
    // the 0 expected below shows that the attribute is ignored and that the 3 of the previous
    // target does not linger.
    texture->attributes[1] = 0x20;
    texture->attributes[23] = 3;
    Set(0, AsSurface(texture));
    EXPECT_EQ(c->renderTargetRotation, 0u);
}

// The face is the position of the capability bit counted from 0x400: 0x400 gives 0, 0x1000 gives
// 2, 0x2000 gives 3 and 0x8000 gives 5. Without a face bit the answer is 0.
TEST_F(TargetHandlers, CubeFacesRecordTheirFaceAndTheCubesFirstSurface) {
    FakeSurface* first = NewSurface(16, 16);
    struct Row {
        const char* name;
        uint32_t caps;
        bool subResource; // attribute 2 set, the cube reached through pointer attribute 0x28
        uint32_t face;
        bool rootIsFirst;
        uint32_t level;
    } const rows[] = {
        {"face 0x2000 of a cube", 0x200 | 0x2000, false, 3, true, 0},
        {"face 0x400", 0x200 | 0x400, false, 0, true, 0},
        {"face 0x8000", 0x200 | 0x8000, false, 5, true, 0},
        {"no face bit", 0x200, false, 0, true, 0},
        {"a level of a cube, face 0x1000", 0x200 | 0x1000, true, 2, true, 2},
        {"a level of a plain texture", 0, true, 0, false, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSurface* cube = NewSurface(16, 16);
        cube->subResource0 = first;
        FakeSurface* target = NewSurface(16, 16);
        // There are two ways to describe a target. A sub-resource carries its level in attribute
        // 17 and points to its parent, whose capability bits decide; any other surface carries the
        // bits and the first surface itself and counts as level 0.
        if (r.subResource) {
            target->attributes[2] = 1;
            target->attributes[17] = r.level;
            target->pointers[0x28] = AsSurface(cube);
            cube->capsEx = r.caps;
        } else {
            target->capsEx = r.caps;
            target->subResource0 = first;
        }
        EXPECT_EQ(Set(1, AsSurface(target)), S_OK);
        EXPECT_EQ(c->targetFaces[1], r.face);
        EXPECT_EQ(c->targetLevels[1], r.level);
        // For a cube the root is the cube's first surface; for a level of a plain texture it is
        // the parent itself.
        EXPECT_EQ(c->targetRoots[1], AsSurface(r.rootIsFirst ? first : cube));
    }
    // Index 0 repeats its description in the words the engine reads.
    FakeSurface* target = NewSurface(16, 16);
    target->capsEx = 0x200 | 0x2000;
    target->subResource0 = first;
    Set(0, AsSurface(target));
    EXPECT_EQ(c->rtResource, AsSurface(first));
    EXPECT_EQ(c->rtFace, 3u);
}

TEST_F(TargetHandlers, ChipsWithoutEngineLimitsBindNothing) {
    // Chip types whose engine limits are all zero: no render-target index is valid, and a clear finds no
    // target below the count.
    std::fill(std::begin(limits), std::end(limits), 0u);
    FakeSurface* s = NewSurface(64, 64);
    EXPECT_EQ(Set(0, AsSurface(s)), E_INVALIDARG);
    EXPECT_TRUE(targetCalls.empty());
    // Bound directly, since the handler has just refused it. The clear must skip this target
    // because the count is 0, not because nothing is bound.
    c->renderTargets[0] = AsSurface(s);
    const LH_CLEAR_ARGS args{0x1, 0, 0.0f, 0};
    const RECT rect{0, 0, 8, 8};
    ClearHandler(&device, &args, 1, &rect);
    EXPECT_EQ(DevDoubles().Count("TrackSurfaceUse"), 0u);
}

// ---- Clear

class ClearHandlers : public TargetHandlers {
protected:
    void SetUp() override {
        TargetHandlers::SetUp();
        // The size of 100 by 50 is the W and H that the rectangle rows are clipped against.
        target = NewSurface(100, 50);
        // Written straight into the context, so no handler call shows up in the logs.
        c->renderTargets[0] = c->givenTargets[0] = AsSurface(target);
    }
    // Runs one clear with fixed colour, depth and stencil values. The record is emptied first, so
    // Rects and FlagsOfFirst speak of this call alone; an empty list is passed as count 0 with a
    // null pointer.
    void Clear(uint32_t flags, std::vector<RECT> rects = {}) {
        const LH_CLEAR_ARGS args{flags, 0xFF336699, 0.25f, 7};
        DevDoubles().trackedUses.clear();
        ClearHandler(&device, &args, static_cast<uint32_t>(rects.size()), rects.empty() ? nullptr : rects.data());
    }
    // Rectangles of the requests TrackSurfaceUse received.
    std::vector<std::vector<int32_t>> Rects() const {
        // A recorded use is the request as 32-bit words, and the rectangle is its last four: left,
        // top, right, bottom. A field added to the request after the rectangle would break this
        // reading.
        std::vector<std::vector<int32_t>> out;
        for (const std::vector<uint32_t>& use : DevDoubles().trackedUses)
            out.push_back({static_cast<int32_t>(use[use.size() - 4]), static_cast<int32_t>(use[use.size() - 3]),
                           static_cast<int32_t>(use[use.size() - 2]), static_cast<int32_t>(use[use.size() - 1])});
        return out;
    }
    // Word 0 of the request holds the flags. The checked access throws when nothing was tracked,
    // so the test fails instead of reading past the end.
    uint32_t FlagsOfFirst() const { return DevDoubles().trackedUses.at(0).at(0); }
    FakeSurface* target = nullptr;
};

TEST_F(ClearHandlers, RectanglesComeFromTheListTheViewportOrNothing) {
    using R = std::vector<std::vector<int32_t>>;
    // The viewport below runs from (10, 20) to (210, 120), so the target limits it to {10, 20,
    // 100, 50}; intersected with the scissor rectangle {30, 10, 60, 40} it becomes {30, 20, 60,
    // 40}. In the list {5, 5, 200, 70} shrinks to {5, 5, 100, 50}, and a rectangle left without
    // area produces no request.
    struct Row {
        const char* name;
        uint32_t flags;
        std::vector<RECT> rects;
        bool scissor;
        R expected;
    } const rows[] = {
        {"no rectangles, no 0x8", 0x1, {}, false, {}},
        {"0x8: the viewport limited to the target", 0x9, {}, false, {{10, 20, 100, 50}}},
        {"a rectangle from W + 1 is skipped",
         0x1,
         {{0, 0, 10, 10}, {101, 0, 120, 10}, {5, 5, 200, 70}},
         false,
         {{0, 0, 10, 10}, {5, 5, 100, 50}}},
        {"a rectangle from H + 1 is skipped", 0x1, {{0, 51, 10, 60}}, false, {}},
        {"the scissor rectangle intersects", 0x1, {{0, 0, 100, 50}}, true, {{30, 10, 60, 40}}},
        {"the scissor rectangle with the viewport", 0x9, {}, true, {{30, 20, 60, 40}}},
        {"a negative origin is raised to 0", 0x1, {{-20, -5, 10, 10}}, false, {{0, 0, 10, 10}}},
        {"an inverted rectangle is dropped", 0x1, {{40, 10, 20, 30}, {1, 2, 3, 4}}, false, {{1, 2, 3, 4}}},
        {"an empty rectangle is dropped", 0x1, {{10, 10, 10, 30}}, false, {}},
        {"outside the scissor rectangle: dropped", 0x1, {{70, 0, 90, 50}}, true, {}},
        {"left equal to W is empty", 0x1, {{100, 0, 120, 10}}, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        c->viewport = {10, 20, 200, 100, 0.0f, 1.0f};
        c->scissor = {30, 10, 60, 40};
        // The scissor rectangle is filled in for all rows, but it may take effect just where this
        // state is on.
        c->renderStates[D3DRS_SCISSORTESTENABLE] = r.scissor ? 1 : 0;
        Clear(r.flags, r.rects);
        EXPECT_EQ(Rects(), r.expected);
    }
}

TEST_F(ClearHandlers, AViewportPastTheEndOfTheRangeIsLimitedNotWrapped) {
    // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which would look like a valid right edge. The
    // viewport really starts far to the right of the target, so nothing may be cleared.
    c->viewport = {0xFFFFFF00u, 0, 0x200, 10, 0.0f, 1.0f};
    Clear(0x9);
    EXPECT_TRUE(Rects().empty());
    // Here 20 + 0xFFFFFFF0 would wrap to 4, left of the start, and the clear would be lost.
    // Limited properly, the right edge is the target's 100 and the bottom its 50.
    c->viewport = {20, 0, 0xFFFFFFF0u, 0xFFFFFFF0u, 0.0f, 1.0f};
    Clear(0x9);
    EXPECT_EQ(Rects(), (std::vector<std::vector<int32_t>>{{20, 0, 100, 50}}));
}

TEST_F(ClearHandlers, NothingHappensWithoutATargetOfSize) {
    c->renderTargets[0] = nullptr;
    Clear(0x1, {{0, 0, 10, 10}});
    EXPECT_TRUE(Rects().empty());
    // The first bound target decides, at any index below the count.
    FakeSurface* second = NewSurface(8, 8);
    // Index 0 is still empty, so the target at index 1 supplies the size and cuts the rectangle to
    // 8 by 8.
    c->renderTargets[1] = AsSurface(second);
    Clear(0x1, {{0, 0, 100, 100}});
    EXPECT_EQ(Rects(), (std::vector<std::vector<int32_t>>{{0, 0, 8, 8}}));
    // A height of 0 leaves no area to clear, although a target is bound.
    FakeSurface* flat = NewSurface(8, 0);
    c->renderTargets[1] = AsSurface(flat);
    Clear(0x1, {{0, 0, 100, 100}});
    EXPECT_TRUE(Rects().empty());
}

TEST_F(ClearHandlers, DepthFlagsNeedABoundDepthSurface) {
    // Flag 0x1 is colour, 0x2 and 0x4 are depth and stencil. Without a depth surface 0x7 shrinks
    // to 0x1, and the handler adds 0x8000000 to what it passes on.
    Clear(0x7, {{0, 0, 10, 10}});
    ASSERT_EQ(DevDoubles().trackedUses.size(), 1u);
    EXPECT_EQ(FlagsOfFirst(), 0x8000001u);
    FakeSurface* depth = NewSurface(100, 50);
    c->depthStencil = AsSurface(depth);
    Clear(0x6, {{0, 0, 10, 10}});
    EXPECT_EQ(FlagsOfFirst(), 0x8000000u); // given but not bound through the handler: not cleared
    c->givenDepthStencil = AsSurface(depth);
    Clear(0x6, {{0, 0, 10, 10}});
    // With both pointers set the two depth flags get through: 0x6 | 0x8000000.
    EXPECT_EQ(FlagsOfFirst(), 0x8000006u);
}

TEST_F(ClearHandlers, TheColourIsConvertedPerBoundTarget) {
    FakeSurface* second = NewSurface(100, 50);
    c->renderTargets[1] = AsSurface(second);
    c->renderStates[D3DRS_SRGBWRITEENABLE] = 1;
    const LH_CLEAR_ARGS args{0x1, 0x00336699, 0.5f, 9};
    const RECT rect{0, 0, 4, 4};
    DevDoubles().trackedUses.clear();
    DevDoubles().log.clear();
    ClearHandler(&device, &args, 1, &rect);
    // One conversion for each of the two bound targets, since their formats may differ.
    EXPECT_EQ(DevDoubles().Count("ConvertFillColor"), 2u);
    const orx_test::DeviceCall* call = DevDoubles().Last("ConvertFillColor");
    ASSERT_NE(call, nullptr);
    // The last conversion belongs to target 1. Its third argument is the sRGB write state that was
    // switched on above.
    EXPECT_EQ(call->args, (std::vector<uintptr_t>{orx_test::W(second), 0x00336699, 1}));
    const std::vector<uint32_t>& use = DevDoubles().trackedUses.at(0);
    // The offsets are in bytes while the recorded use is an array of 32-bit words, hence the
    // division by 4.
    const size_t fill = offsetof(CLEAR_REQUEST, FillValues) / 4, mask = offsetof(CLEAR_REQUEST, WriteMasks) / 4;
    EXPECT_EQ(use[fill], 0x80336699u);     // target 0
    // A target's fill value takes four words, so target 1 starts at word 4 and target 2 at word 8.
    EXPECT_EQ(use[fill + 4], 0x80336699u); // target 1
    EXPECT_EQ(use[fill + 8], 0u);          // no target 2
    // Four mask words per target: words 0 to 7 belong to the two bound targets and are fully set,
    // while word 8 is the first of the unbound target 2 and stays 0.
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(use[mask + k], 0xFFFFFFFFu) << k;
    EXPECT_EQ(use[mask + 8], 0u);
    // Without the colour flag nothing is converted.
    DevDoubles().log.clear();
    // Flag 0x2 without 0x1 asks for depth alone.
    const LH_CLEAR_ARGS depthOnly{0x2, 0x00336699, 0.5f, 9};
    ClearHandler(&device, &depthOnly, 1, &rect);
    EXPECT_EQ(DevDoubles().Count("ConvertFillColor"), 0u);
}

TEST_F(ClearHandlers, TheRequestCarriesTheValuesAndTheContext) {
    FakeSurface* depth = NewSurface(100, 50);
    FakeSurface* second = NewSurface(100, 50);
    c->renderTargets[1] = AsSurface(second);
    // Both pointers are needed for the depth flag to survive, as DepthFlagsNeedABoundDepthSurface
    // shows.
    c->depthStencil = c->givenDepthStencil = AsSurface(depth);
    const LH_CLEAR_ARGS args{0x3, 0x11223344, 0.75f, 5};
    const RECT rects[2] = {{1, 1, 2, 2}, {3, 3, 4, 4}};
    DevDoubles().trackedRequests.clear();
    DevDoubles().log.clear();
    ClearHandler(&device, &args, 2, rects);
    // Two rectangles give two requests, and the loop checks that both carry the full set of values
    // rather than just the first.
    ASSERT_EQ(DevDoubles().trackedRequests.size(), 2u);
    for (const CLEAR_REQUEST& request : DevDoubles().trackedRequests) {
        EXPECT_EQ(request.Flags, 0x8000003u);
        EXPECT_EQ(request.Targets[0], AsSurface(target));
        EXPECT_EQ(request.Targets[1], AsSurface(second));
        EXPECT_EQ(request.Targets[2], nullptr);
        EXPECT_EQ(request.PackedDepthStencil, 0u);
        EXPECT_EQ(request.DepthStencilMask, 2u); // the render-target count
        EXPECT_EQ(request.DepthStencil, AsSurface(depth));
        EXPECT_EQ(request.Color, 0x11223344u);
        EXPECT_EQ(request.Depth, 0.75f);
        EXPECT_EQ(request.Stencil, 5u);
        EXPECT_EQ(request.Context3D, c.get());
    }
    const orx_test::DeviceCall* call = DevDoubles().Last("TrackSurfaceUse");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args[0], orx_test::W(&hal));
}

// ---- ValidateDevice

TEST_F(TargetHandlers, ValidateDeviceMapsTheFlagWord) {
    // When several bits are set, one of them decides: 0x41 answers like 0x1 and 0x42 like 0x2, so
    // 0x40 gives way to both.
    const struct {
        uint32_t flags;
        uint32_t result;
    } rows[] = {
        {0, 0},
        {0x1, 0x88760819},
        {0x2, 0x8876081B},
        {0x40, 0x8876081E},
        {0x4, 0x8876081A},
        {0x8, 0x88760821},
        {0x10, 0x88760821},
        {0x20, 0x8876081A},
        {0x80, 0x88760821},
        {0x100, 0x88760821},
        {0x200, 0x88760821},
        {0x400, 0x88760818},
        {0x800, 0x88760826},
        {0x1000, 0x88760826},
        {0x41, 0x88760819},
        {0x42, 0x8876081B},
        {0x80000, 0x88760819},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        // The recorded validation slot hands this word back to the handler, which has to translate
        // it into a result code.
        validateFlags = r.flags;
        uint32_t passes = 0;
        EXPECT_EQ(static_cast<uint32_t>(ValidateDeviceHandler(&device, &passes)), r.result);
        // The pass count is 1 for failing rows too.
        EXPECT_EQ(passes, 1u);
    }
    // The request says whether the interface is above level 4.
    EXPECT_EQ(validateRequests.back(), 1u);
    // Level 4 is the boundary: the request word must turn from 1 to 0 here.
    device.InterfaceVersion = 4;
    uint32_t passes = 0;
    ValidateDeviceHandler(&device, &passes);
    EXPECT_EQ(validateRequests.back(), 0u);
    // A null device is answered with an error code of its own instead of being dereferenced.
    EXPECT_EQ(static_cast<uint32_t>(ValidateDeviceHandler(nullptr, &passes)), 0x8876086Bu);
}

// The stage check of the older interface, against its description: stages 0 to 7 are walked; a stage is looked
// at when its colour operation is above DISABLE and it has a texture or does not name one, and not after a
// PREMODULATE stage; an operation out of range or a system-memory texture ends the walk, a filtered float or
// wide texture is remembered and the walk goes on.
struct StageSetup {
    // One stage as a row describes it. The last two filters have defaults, so most rows give just
    // the minification filter.
    uint32_t colorOp, alphaOp, arg1, arg2;
    int texture; // -1 none, else the index of the texture below
    uint32_t minFilter;
    uint32_t magFilter = 1, mipFilter = 0; // point, none
};
// A texture's place in the array below is the number that a stage's texture field refers to.
struct TextureSetup {
    uint32_t pool, format;
};
struct StageCheckRow {
    const char* name;
    uint32_t interfaceLevel;
    std::vector<StageSetup> stages; // stages 0, 1, ...
    HRESULT result;
};

TEST_F(TargetHandlers, TheOlderStageCheckWalksTheStageCopy) {
    // Values for the pool and format attributes of the test surfaces; local and system memory are
    // told apart by the pool alone.
    constexpr uint32_t kLocal = 2, kSystem = 1;
    constexpr uint32_t kA8R8G8B8 = 0x203C, kR32F = 0x204A, kG16R16F = 0x2049, kV16U16 = 0x2042, kG16R16 = 0x2048;
    const TextureSetup textures[] = {
        {kLocal, kA8R8G8B8}, {kSystem, kA8R8G8B8}, {kLocal, kR32F},
        {kLocal, kG16R16F},  {kLocal, kV16U16},    {kLocal, kG16R16},
    };
    // Texture, current and diffuse are argument values and point and linear are filter values; the
    // two sets overlap in number but go into different stage words.
    constexpr uint32_t kTex = 2, kCur = 1, kDiffuse = 0, kPoint = 1, kLinear = 2;
    const HRESULT kBadOp = static_cast<HRESULT>(0x88760819), kSysMem = static_cast<HRESULT>(0x88760818),
                  kFilter = static_cast<HRESULT>(0x8876081E);
    // Operation 99 serves as bait: where a stage holding it still yields S_OK, that stage was not
    // looked at. Operation 17 is PREMODULATE, so the stage after it is passed over and the next
    // one is examined again. The last mixed rows show the priority: a remembered filter conflict
    // is the answer unless a later stage brings an error that ends the walk.
    const StageCheckRow rows[] = {
        {"no stage enabled", 5, {}, S_OK},
        {"modulate of a local texture", 5, {{4, 2, kTex, kCur, 0, kLinear}}, S_OK},
        {"colour operation 27", 5, {{27, 2, kTex, kCur, 0, kPoint}}, kBadOp},
        {"the driver's own alpha operation", 5, {{4, 0x7FFFFFFF, kTex, kCur, 0, kPoint}}, S_OK},
        {"alpha operation 0", 5, {{4, 0, kTex, kCur, 0, kPoint}}, kBadOp},
        {"alpha operation 27", 5, {{4, 27, kTex, kCur, 0, kPoint}}, kBadOp},
        {"a system-memory texture", 5, {{4, 2, kTex, kCur, 1, kPoint}}, kSysMem},
        {"R32F filtered", 5, {{4, 2, kTex, kCur, 2, kLinear}}, kFilter},
        {"R32F point-sampled", 5, {{4, 2, kTex, kCur, 2, kPoint}}, S_OK},
        {"R32F with a linear mip filter", 5, {{4, 2, kTex, kCur, 2, kPoint, kPoint, kLinear}}, kFilter},
        {"R32F with a point mip filter", 5, {{4, 2, kTex, kCur, 2, kPoint, kPoint, kPoint}}, S_OK},
        {"R32F magnified linearly", 5, {{4, 2, kTex, kCur, 2, kPoint, kLinear, 0}}, kFilter},
        {"A8R8G8B8 with every filter linear", 5, {{4, 2, kTex, kCur, 0, kLinear, kLinear, kLinear}}, S_OK},
        {"G16R16F filtered", 5, {{4, 2, kTex, kCur, 3, kLinear}}, kFilter},
        {"V16U16 filtered on interface level 5", 5, {{4, 2, kTex, kCur, 4, kLinear}}, S_OK},
        {"V16U16 filtered on interface level 4", 4, {{4, 2, kTex, kCur, 4, kLinear}}, kFilter},
        {"G16R16 filtered on interface level 4", 4, {{4, 2, kTex, kCur, 5, kLinear}}, kFilter},
        {"a stage naming a texture it has not is not looked at", 5, {{99, 0, kTex, kCur, -1, kPoint}}, S_OK},
        {"a stage without texture that names none is", 5, {{99, 0, kDiffuse, kCur, -1, kPoint}}, kBadOp},
        {"the stage after PREMODULATE is skipped",
         5,
         {{17, 2, kTex, kCur, 0, kPoint}, {99, 2, kDiffuse, kCur, -1, kPoint}},
         S_OK},
        {"the one after that is not",
         5,
         {{17, 2, kTex, kCur, 0, kPoint}, {4, 2, kDiffuse, kCur, -1, kPoint}, {99, 2, kDiffuse, kCur, -1, kPoint}},
         kBadOp},
        {"a filter conflict lets the walk go on to a later error",
         5,
         {{4, 2, kTex, kCur, 2, kLinear}, {4, 2, kTex, kCur, 1, kPoint}},
         kSysMem},
        {"a filter conflict stays the answer",
         5,
         {{4, 2, kTex, kCur, 2, kLinear}, {4, 2, kTex, kCur, 0, kPoint}},
         kFilter},
        {"stage 8 is not walked",
         5,
         {{1, 0, 0, 0, -1, 0},
          {1, 0, 0, 0, -1, 0},
          {1, 0, 0, 0, -1, 0},
          {1, 0, 0, 0, -1, 0},
          {1, 0, 0, 0, -1, 0},
          {1, 0, 0, 0, -1, 0},
          {1, 0, 0, 0, -1, 0},
          {1, 0, 0, 0, -1, 0},
          {99, 0, kDiffuse, kCur, -1, kPoint}},
         S_OK},
    };
    // Created once and shared by the rows, as this test sets their pool and format here and does
    // not change them afterwards.
    std::vector<FakeSurface*> made;
    for (const TextureSetup& t : textures) {
        FakeSurface* s = NewSurface(16, 16);
        s->attributes[54] = t.pool;
        s->attributes[35] = t.format;
        made.push_back(s);
    }
    for (const StageCheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left. A zero colour operation is not above DISABLE, so
        // stages that a row does not mention are passed over.
        for (auto& stage : device.TextureStageValues)
            std::fill(std::begin(stage), std::end(stage), 0u);
        for (auto& stage : c->stages)
            stage.texture = nullptr;
        device.InterfaceVersion = row.interfaceLevel;
        for (size_t t = 0; t < row.stages.size(); ++t) {
            const StageSetup& st = row.stages[t];
            // The operations, arguments and filters go into the device's copy of the stage values,
            // while the texture goes into the context; the check needs both to agree on the stage
            // number.
            uint32_t* v = device.TextureStageValues[t];
            v[1] = st.colorOp;
            v[2] = st.arg1;
            v[3] = st.arg2;
            v[4] = st.alphaOp;
            // The stage words hold the magnification filter before the minification filter, the
            // reverse of the order in StageSetup.
            v[16] = st.magFilter;
            v[17] = st.minFilter;
            v[18] = st.mipFilter;
            c->stages[t].texture = st.texture >= 0 ? AsSurface(made[static_cast<size_t>(st.texture)]) : nullptr;
        }
        EXPECT_EQ(CheckTextureStages(&device), row.result);
    }
    EXPECT_EQ(CheckTextureStages(nullptr), static_cast<HRESULT>(0x8876086B));
}

TEST_F(TargetHandlers, SetBitRangeSetsARunOfTheVertexConstantMask) {
    // The run covers bits 30 to 33 and crosses a word boundary: bits 30 and 31 of word 0, then
    // bits 0 and 1 of word 1.
    SetBitRange(c.get(), 30, 4);
    EXPECT_EQ(c->constMaskVs[0], 0xC0000000u);
    EXPECT_EQ(c->constMaskVs[1], 0x3u);
    // An empty run must leave word 3, where bit 100 lies, untouched.
    SetBitRange(c.get(), 100, 0);
    EXPECT_EQ(c->constMaskVs[3], 0u);
    SetBitRange(c.get(), 250, 100); // nothing beyond bit 255
    // Bit 250 is bit 26 of word 7 (7 * 32 + 26), so the run is cut to bits 26 to 31, which is
    // 0xFC000000.
    EXPECT_EQ(c->constMaskVs[7], 0xFC000000u);
}

} // namespace
