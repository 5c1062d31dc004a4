// The hardware context's draw entry over a recording table of draw operations: the draw context, the four
// draw functions with the vertex-count fix-up, the two software-processing bodies with their swaps and
// restores, and the blit routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "doubles/context_doubles.h"
#include "doubles/draw_doubles.h"
#include "hw_fixture.h"
#include "platform/win32/control.h"
#include "support/stand_ins.h"

// Runs the context's draw entry points against a table of recording functions, so that each test
// can read which slot a draw reached and what state it saw. A test arranges the 3D context, the
// quirk flags and the answers kept in DrawDoubles(), calls one function, then reads back the
// recorded calls, marks and shader changes. DrawBodyTest adds a ready draw context and a filled
// stream 0 to DrawEntryTest, because the bodies swap that state and put it back. The answers and
// records are global, so SetUp resets them before a draw context is made.
ORX_REAL_DECLARE(CreateDrawContext);
ORX_REAL_DECLARE(DestroyDrawContext);

namespace {

using orx_test::DrawCall;
using orx_test::DrawDoubles;

// File-level because the query below is a plain function pointer and cannot capture the fixture.
// SetUp zeroes it, so a test that wants CPU clipping or culling sets the flag itself.
uint32_t g_drawFlags = 0;
// Installed in row.pfnQueryDrawQuirkFlags. The flags go out through the pointer, and the return
// value stays 0 whatever the flags are.
uint32_t AnswerDrawFlags(HAL_CONTEXT*, uint32_t* out) {
    *out = g_drawFlags;
    return 0;
}

// Leaves the draw context unmade, so tests can exercise creation, failing creation and draws
// without one. Tests that need it call MakeDrawContext first.
class DrawEntryTest : public orx_test::HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        Create();
        // The recorded calls and prepared answers outlive a single test, so they are reset here
        // before anything is recorded for this one.
        orx_test::ResetDrawDoubles();
        orx_test::CtxDoubles() = orx_test::ContextDoubles{};
        g_drawFlags = 0;
        // Settings refers to this same array. A test may therefore change settings.Words after
        // SetUp and the context sees the new value.
        context.Settings = settings.Words;
        row.pfnQueryDrawQuirkFlags = AnswerDrawFlags;
        c->ops = &row;
        // Digit k of this word, counted from the lowest, is k, so it maps each position to itself.
        // TheRestoreUndoesEverySwapInReverseOrder exchanges the two lowest digits.
        c->componentMap = 0x76543210;
        // The context gets a bare pointer. The fixture's unique_ptr keeps ownership, so c must
        // stay alive until teardown is done.
        context.Current3D = c.get();
    }
    void TearDown() override {
        // Destroying without a draw context returns HAL_FAILED, so the check keeps tests that
        // never made one, or already destroyed it, from failing here.
        if (context.DrawModule) {
            EXPECT_EQ(orx_real_DestroyDrawContext(&context), HAL_OK);
        }
        // The bodies make this tagged heap block on demand and keep it in the 3D context for later
        // draws, so the fixture has to release it.
        if (c->swcullArea)
            FreeTagged(c->swcullArea);
        HwTest::TearDown();
    }
    // Creation itself calls slot 0 of the table. The list is cleared afterwards so that a test
    // finds only the calls of its own draws.
    void MakeDrawContext() {
        ASSERT_EQ(orx_real_CreateDrawContext(&context), HAL_OK);
        DrawDoubles().calls.clear();
    }
    // Reduces the recorded calls to their slot numbers in call order, so one comparison checks the
    // number of calls, their slots and their order.
    std::vector<uint32_t> Slots() const {
        std::vector<uint32_t> slots;
        for (const DrawCall& call : DrawDoubles().calls)
            slots.push_back(call.Slot);
        return slots;
    }

    // The context and c hold pointers into settings and row, so these members must keep their
    // addresses for the whole test.
    DRIVER_SETTINGS settings{};
    CONTEXT_3D_OPS row{};
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();
};

// ---- the draw context

TEST_F(DrawEntryTest, CreationFillsTheDrawContextAndRunsTheModulesInitialisation) {
    // The setting alone decides whether a SwcullController is made: none at 0, one at 1. Each
    // round destroys what it created, so the second starts without a draw context.
    for (uint32_t cache : {0u, 1u}) {
        SCOPED_TRACE(cache);
        settings.Words[DS_VKTDW_SwCull] = cache;
        ASSERT_EQ(orx_real_CreateDrawContext(&context), HAL_OK);
        DRAW_CONTEXT* draw = context.DrawModule;
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(draw->Operations, &DrawDoubles().table);
        EXPECT_EQ(draw->ChipType, Gpu().Head.ChipType);
        // The expected feature words come from the same adapter query that the context answers,
        // not from constants, so the check holds whatever processor data the query reports.
        uint32_t cpu[DRAW_CPU_FEATURE_WORDS] = {};
        const HW_INFO_REQUEST request{HW_INFO_CPU, 0, 0, cpu};
        QueryHwAdapterInfo(&context, &request);
        for (uint32_t k = 0; k < DRAW_CPU_FEATURE_WORDS; ++k)
            EXPECT_EQ(draw->CpuFeatures[k], cpu[k]);
        EXPECT_EQ(draw->SwcullController != nullptr, cache == 1);
        EXPECT_NE(context.DrawRecord, nullptr);
        // Slot 0 is the initialisation, and creation must call nothing else in the table.
        EXPECT_EQ(Slots(), (std::vector<uint32_t>{0}));
        EXPECT_EQ(orx_real_DestroyDrawContext(&context), HAL_OK);
        EXPECT_EQ(DrawDoubles().nopCalls, 1u);
        EXPECT_EQ(context.DrawModule, nullptr);
        EXPECT_EQ(context.DrawRecord, nullptr);
        // Both records are emptied so that the second round's expectations of one slot call and
        // one nop call do not see those of the first.
        DrawDoubles().calls.clear();
        DrawDoubles().nopCalls = 0;
    }
    // The last round has already destroyed the draw context. A further destroy must report failure
    // and not work on the null pointer.
    EXPECT_EQ(orx_real_DestroyDrawContext(&context), HAL_FAILED);
}

TEST_F(DrawEntryTest, AFailingInitialisationOrHeapLeavesNoDrawContext) {
    // A non-zero result of the initialisation slot becomes the result of creation unchanged, and
    // what had been allocated until then must no longer be reachable from the context.
    DrawDoubles().initResult = 7;
    settings.Words[DS_VKTDW_SwCull] = 1;
    EXPECT_EQ(orx_real_CreateDrawContext(&context), 7u);
    EXPECT_EQ(context.DrawModule, nullptr);
    EXPECT_EQ(context.DrawRecord, nullptr);
    DrawDoubles().initResult = 0;
    // The first two allocations are required, so losing either one gives HAL_NO_MEMORY. The third,
    // tried after the loop, may fail without ending creation.
    for (size_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        plat::win32::HeapFailNth(n);
        EXPECT_EQ(orx_real_CreateDrawContext(&context), HAL_NO_MEMORY);
        EXPECT_EQ(context.DrawModule, nullptr);
    }
    // The vertex-cache record is optional: without it the context is still made.
    plat::win32::HeapFailNth(3);
    EXPECT_EQ(orx_real_CreateDrawContext(&context), HAL_OK);
    // The setting is 1 here, so a null controller shows that the failed allocation was tolerated,
    // not that the controller was never wanted.
    EXPECT_EQ(context.DrawModule->SwcullController, nullptr);
    plat::win32::HeapFailNth(0);
}

TEST_F(DrawEntryTest, QueryDrawInfoFillsThePositionsOfTheContextsKind) {
    MakeDrawContext();
    // A lambda without captures converts to a plain function pointer. Filling the record with it
    // lets the test tell a position left alone from one that was written.
    uint32_t (*sentinel)(HAL_CONTEXT*, void*) = [](HAL_CONTEXT*, void*) -> uint32_t { return 0; };
    DRAW_INFO_RECORD record{};
    for (auto& slot : record.Draws)
        slot = sentinel;
    EXPECT_EQ(QueryDrawInfo(&context, &record), HAL_OK);
    const DRAW_OPS& ops = DrawDoubles().table;
    // Gives the table slot expected at each position, with -1 for positions a device context must
    // leave untouched. DeviceDraws begins at slot 2, so position 3 holds slot 2 and expects
    // DeviceDraws[0], while position 19 holds slot 13 and expects DeviceDraws[11].
    const int kSlotOfPosition[DRAW_INFO_POSITIONS] = {-1, -1, -1, 2, 3, 4,  -1, 5,  6,  7,
                                                      -1, -1, -1, 8, 9, 10, -1, 11, 12, 13};
    for (uint32_t p = 0; p < DRAW_INFO_POSITIONS; ++p) {
        SCOPED_TRACE(p);
        if (kSlotOfPosition[p] < 0)
            EXPECT_EQ(record.Draws[p], sentinel);
        else
            EXPECT_EQ(record.Draws[p], ops.DeviceDraws[kSlotOfPosition[p] - 2]);
    }
    // For the shared kind, position and table index are the same and every position is written,
    // including those that still held the sentinel after the first query.
    context.Kind = HAL_CONTEXT_KIND_SHARED;
    EXPECT_EQ(QueryDrawInfo(&context, &record), HAL_OK);
    for (uint32_t p = 0; p < DRAW_INFO_POSITIONS; ++p)
        EXPECT_EQ(record.Draws[p], ops.SharedDraws[p]);
    // Put back so that teardown destroys the context under the kind it was created with.
    context.Kind = HAL_CONTEXT_KIND_DEVICE;
}

// ---- the draw functions

TEST_F(DrawEntryTest, EachDrawFunctionSetsTheIndexedFlagAndReachesItsSlot) {
    MakeDrawContext();
    DRAW_ARGS draw{};
    INDEXED_DRAW_ARGS indexed{};
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        // The value in before is the opposite of indexedFlag in each row, so a draw function that
        // forgot to write c->indexed would be caught.
        uint32_t before, slot, indexedFlag;
        void* record;
    };
    const Row rows[] = {
        {"HalDrawPrimitive", [&] { return HalDrawPrimitive(&context, 4, &draw); }, 1, 34, 0, &draw},
        {"HalDrawIndexedPrimitive", [&] { return HalDrawIndexedPrimitive(&context, 5, &indexed); }, 0, 35, 1, &indexed},
        {"HalDrawPrimitive2", [&] { return HalDrawPrimitive2(&context, 6, &draw); }, 1, 36, 0, &draw},
        {"HalDrawIndexedPrimitive2", [&] { return HalDrawIndexedPrimitive2(&context, 2, &indexed); }, 0, 37, 1,
         &indexed},
    };
    // Follows the primitive types written into the rows' calls, which are 4, 5, 6 and 2. The step
    // at the end of the loop produces the same sequence, so the two must change together.
    uint32_t type = 4;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DrawDoubles().calls.clear();
        orx_test::Doubles().log.clear();
        c->indexed = r.before;
        // 0x55 is the answer of the recording slots. Seeing it here shows that the slot's result
        // is handed back unchanged.
        EXPECT_EQ(r.call(), 0x55u);
        ASSERT_EQ(DrawDoubles().calls.size(), 1u);
        const DrawCall& call = DrawDoubles().calls[0];
        EXPECT_EQ(call.Slot, r.slot);
        EXPECT_EQ(call.PrimitiveType, type);
        EXPECT_EQ(call.Draw, r.record);
        EXPECT_EQ(call.Indexed, r.indexedFlag);
        EXPECT_EQ(orx_test::Doubles().log, (std::vector<std::string>{"TrackRenderTargetUse"}));
        type = type == 6 ? 2 : type + 1;
    }
}

TEST_F(DrawEntryTest, AnUnknownMinimumIndexTakesTheVertexCountOfTheBoundStreams) {
    MakeDrawContext();
    struct Stream {
        // The vertex count of a stream is bytes divided by stride. A stride of 0 must be skipped,
        // since it would otherwise divide by zero.
        uint32_t bytes, stride; // bytes 0: no buffer
    };
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        uint32_t minIndex, vertices;
        uint32_t expectMin, expectVertices;
    };
    // In the first row stream 0 holds 960 / 32 = 30 vertices, which differs from 40, so 30 is
    // taken and the search ends. In the second both streams hold 40, so the count stays. In the
    // third, stride 0 and the missing buffer are passed over and 640 / 16 = 40 replaces 8. An
    // unknown minimum index becomes 0 in each case, even with no stream.
    const Case cases[] = {
        {"the first differing stream wins", {{960, 32}, {480, 12}}, 0xFFFFFFFF, 40, 0, 30},
        {"an equal stream is passed over", {{1280, 32}, {480, 12}}, 0xFFFFFFFF, 40, 0, 40},
        {"stride 0 is skipped", {{64, 0}, {0, 0}, {640, 16}}, 0xFFFFFFFF, 8, 0, 40},
        {"no stream leaves the count", {}, 0xFFFFFFFF, 12, 0, 12},
        {"a known minimum index is left alone", {{960, 32}}, 3, 12, 3, 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::unique_ptr<HAL_SURFACE>> buffers;
        // The surfaces of the previous case were freed at the end of its iteration. Clearing the
        // streams first keeps the next draw from reading their old addresses.
        for (CONTEXT3D_STREAM& s : c->streams)
            s = CONTEXT3D_STREAM{};
        for (size_t i = 0; i < k.streams.size(); ++i) {
            if (k.streams[i].bytes == 0)
                continue;
            buffers.push_back(std::make_unique<HAL_SURFACE>());
            buffers.back()->Size = k.streams[i].bytes;
            c->streams[i].buffer = buffers.back().get();
            c->streams[i].stride = k.streams[i].stride;
        }
        HW_VERTEX_DECL decl{};
        decl.StreamCount = static_cast<uint8_t>(k.streams.size());
        c->currentHwDecl = &decl;
        INDEXED_DRAW_ARGS draw{};
        draw.MinIndex = k.minIndex;
        draw.NumVertices = k.vertices;
        EXPECT_EQ(HalDrawIndexedPrimitive(&context, 4, &draw), 0x55u);
        EXPECT_EQ(draw.MinIndex, k.expectMin);
        EXPECT_EQ(draw.NumVertices, k.expectVertices);
        // The declaration is a local of this iteration, so the pointer must not stay in the
        // context after it.
        c->currentHwDecl = nullptr;
    }
}

// No draw context is made here. The four functions must notice that before they reach for the
// table, and report HAL_FAILED with nothing recorded.
TEST_F(DrawEntryTest, WithoutADrawContextTheDrawFunctionsFail) {
    DRAW_ARGS draw{};
    INDEXED_DRAW_ARGS indexed{};
    EXPECT_EQ(HalDrawPrimitive(&context, 4, &draw), HAL_FAILED);
    EXPECT_EQ(HalDrawIndexedPrimitive(&context, 4, &indexed), HAL_FAILED);
    EXPECT_EQ(HalDrawPrimitive2(&context, 4, &draw), HAL_FAILED);
    EXPECT_EQ(HalDrawIndexedPrimitive2(&context, 4, &indexed), HAL_FAILED);
    EXPECT_TRUE(DrawDoubles().calls.empty());
}

// ---- the bodies

class DrawBodyTest : public DrawEntryTest {
protected:
    // Gives the state that the bodies swap distinct, mostly non-zero values, so that a field they
    // fail to restore shows up in the comparisons.
    void SetUp() override {
        DrawEntryTest::SetUp();
        MakeDrawContext();
        c->currentDeclHandle = 7;
        c->currentVertexShader = 5;
        // The bodies must save, replace and restore this pointer without following it, because
        // there is no surface at that address.
        c->streams[0].buffer = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x1000});
        c->streams[0].stride = 24;
        c->streams[0].offset = 48;
        c->streams[0].sourcePool = 2;
        for (uint32_t i = 0; i < 8; ++i)
            c->stages[i].state[11] = i;
        // The processing double reports this buffer as the place of the processed vertices, so
        // stream 0 must point at it while the slot runs.
        DrawDoubles().outputAddress = output;
        DrawDoubles().marks.clear();
    }
    // The draw context keeps the record as an untyped pointer. It exists once SetUp has made the
    // draw context, and the bodies fill it before processing vertices.
    SWVP_DRAW_RECORD& Record() { return *static_cast<SWVP_DRAW_RECORD*>(context.DrawRecord); }

    uint8_t output[256] = {};
};

TEST_F(DrawBodyTest, NothingToDrawReturnsOneWithoutTouchingStreamZero) {
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 0;
    // A full copy, compared byte by byte after the call, covers each field of the stream without
    // naming them.
    const CONTEXT3D_STREAM before = c->streams[0];
    EXPECT_EQ(DrawPrimitiveBody(&context, 4, &draw), HAL_NOTHING_TO_DO);
    EXPECT_EQ(std::memcmp(&before, &c->streams[0], sizeof before), 0);
    EXPECT_TRUE(DrawDoubles().shaderCalls.empty());
    EXPECT_TRUE(DrawDoubles().calls.empty());
}

// A fan needs one vertex per triangle and two more to begin with, so 5 triangles take 5 + 2 = 7
// vertices.
TEST_F(DrawBodyTest, AFanOfFiveProcessesSevenVertices) {
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 5;
    draw.StartVertex = 9;
    EXPECT_EQ(DrawPrimitiveBody(&context, 6, &draw), 0x55u);
    EXPECT_EQ(Record().VertexCount, 7u);
    EXPECT_EQ(Record().PrimitiveType, 6u);
    EXPECT_EQ(Record().StartVertex, 9u);
    // The processed vertices are written from the start of the output, so the draw that follows
    // must begin at vertex 0. The application's start of 9 survives only in the record.
    EXPECT_EQ(draw.StartVertex, 0u);
}

TEST_F(DrawBodyTest, TheRestoreUndoesEverySwapInReverseOrder) {
    c->currentVertexShader = -3; // a driver vertex shader: texture-coordinate indices follow the component map
    c->componentMap = 0x76543201;
    c->stages[0].state[11] = 0;
    c->stages[1].state[11] = 1;
    const CONTEXT3D_STREAM before = c->streams[0];
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 2;
    // What the slot sees: the output stream, the output declaration, no vertex shader, indices 0 and 1 set.
    CONTEXT3D_STREAM during{};
    uint32_t declDuring = 0, tci0 = 0, tci1 = 0;
    int32_t vsDuring = 1;
    // The slot is a plain function pointer and its lambda cannot capture, so it reaches this run's
    // locals through static pointers. They are assigned again on each run, just below.
    static CONTEXT3D_STREAM* s_during;
    static uint32_t *s_decl, *s_tci0, *s_tci1;
    static int32_t* s_vs;
    static CONTEXT_3D* s_c;
    s_during = &during, s_decl = &declDuring, s_tci0 = &tci0, s_tci1 = &tci1, s_vs = &vsDuring, s_c = c.get();
    // DeviceDraws[0] is slot 2, the one for primitive type 4. Replacing it lets the test look at
    // the context while the swaps are in force, which a check after the call could not do.
    DrawDoubles().table.DeviceDraws[0] = [](HAL_CONTEXT*, void*) -> uint32_t {
        *s_during = s_c->streams[0];
        *s_decl = s_c->currentDeclHandle;
        *s_tci0 = s_c->stages[0].state[11];
        *s_tci1 = s_c->stages[1].state[11];
        *s_vs = s_c->currentVertexShader;
        return 9;
    };
    EXPECT_EQ(DrawPrimitiveBody(&context, 4, &draw), 9u);
    // Processed vertices lie in plain memory, so the stream has no buffer during the draw and is
    // described by its CPU address and the user-memory pool.
    EXPECT_EQ(during.buffer, nullptr);
    EXPECT_EQ(during.stride, 32u);
    EXPECT_EQ(during.cpuAddress, output);
    EXPECT_EQ(during.sourcePool, CONTEXT3D_POOL_USER_MEMORY);
    // 0x41 is 65, the declaration that also appears as "decl 65" in the shader calls below.
    EXPECT_EQ(declDuring, 0x41u);
    EXPECT_EQ(vsDuring, 0);
    EXPECT_EQ(tci0, 0u);
    EXPECT_EQ(tci1, 1u);
    // Everything is back, the shader calls undo in reverse order, and 142 and 98 were marked both ways.
    EXPECT_EQ(std::memcmp(&before, &c->streams[0], sizeof before), 0);
    EXPECT_EQ(c->currentDeclHandle, 7u);
    EXPECT_EQ(c->currentVertexShader, -3);
    EXPECT_EQ(c->stages[0].state[11], 0u);
    EXPECT_EQ(c->stages[1].state[11], 1u);
    EXPECT_EQ(DrawDoubles().shaderCalls, (std::vector<std::string>{"decl 65", "vs 0", "vs -3", "decl 7"}));
    const uint32_t v = RSID_VIEWPORT, s = RSID_STREAM_SOURCES;
    const uint32_t t0 = MakeRenderStateId(RSID_TSS_TEXCOORDINDEX, 0), t1 = MakeRenderStateId(RSID_TSS_TEXCOORDINDEX, 1);
    // On the way in the viewport, the stream and stages 0 and 1 are marked. On the way back the
    // order is stage 1, stage 0, then the stream, and the viewport is not marked again.
    EXPECT_EQ(DrawDoubles().marks, (std::vector<uint32_t>{v, s, t0, t1, t1, t0, s}));
}

TEST_F(DrawBodyTest, TheRedispatchSlotFollowsThePrimitiveType) {
    struct Case {
        uint32_t type, plain, indexed;
    };
    // The indexed slot is the plain slot plus 6 for each type. Type 4, for example, goes to slot 2
    // plain and to slot 8 indexed.
    const Case cases[] = {{1, 7, 13}, {2, 5, 11}, {3, 6, 12}, {4, 2, 8}, {5, 3, 9}, {6, 4, 10}};
    std::vector<uint16_t> indices(64);
    // With a CPU address and no bound buffer the indices are read straight from this memory. The
    // largest draw here reads 3 * 3 = 9 of the 64 entries.
    c->indices.cpuAddress = indices.data();
    c->indices.indexSize = 2;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        DrawDoubles().calls.clear();
        DRAW_ARGS draw{};
        draw.PrimitiveCount = 3;
        EXPECT_EQ(DrawPrimitiveBody(&context, k.type, &draw), 0x55u);
        INDEXED_DRAW_ARGS indexed{};
        indexed.PrimitiveCount = 3;
        indexed.NumVertices = 8;
        EXPECT_EQ(DrawIndexedPrimitiveBody(&context, k.type, &indexed), 0x55u);
        EXPECT_EQ(Slots(), (std::vector<uint32_t>{k.plain, k.indexed}));
    }
}

TEST_F(DrawBodyTest, CpuClippingAndCullingTakeTheDrawOverTheSlot) {
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    g_drawFlags = DRAW_FLAG_CPU_CLIP;
    // An answer of 1 means that the clipper has drawn the primitives itself, so the body returns 0
    // and must not call the slot. With 0, further down, the draw goes on to slot 2.
    DrawDoubles().clipDrawAnswer = 1;
    EXPECT_EQ(DrawPrimitiveBody(&context, 4, &draw), 0u);
    EXPECT_TRUE(DrawDoubles().calls.empty());
    // The first clipped draw makes the clipper record and leaves it in the 3D context.
    ASSERT_NE(c->swcullArea, nullptr);
    EXPECT_EQ(c->swcullArea->guardLeft, -32677.0f) << "made with its guard band";
    DrawDoubles().clipDrawAnswer = 0;
    EXPECT_EQ(DrawPrimitiveBody(&context, 4, &draw), 0x55u);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{2}));

    DrawDoubles().calls.clear();
    orx_test::Doubles().log.clear();
    g_drawFlags = DRAW_FLAG_CPU_CULL;
    DrawDoubles().cpuCull = 1;
    EXPECT_EQ(DrawPrimitiveBody(&context, 4, &draw), 0u);
    EXPECT_TRUE(DrawDoubles().calls.empty());
    std::vector<uint32_t> indices32(16);
    // The index size picks the culling routine: 4 bytes lead to the 32-bit one, 2 bytes to the
    // 16-bit one.
    c->indices.cpuAddress = indices32.data();
    c->indices.indexSize = 4;
    INDEXED_DRAW_ARGS indexed{};
    indexed.PrimitiveCount = 1;
    EXPECT_EQ(DrawIndexedPrimitiveBody(&context, 4, &indexed), 0u);
    c->indices.indexSize = 2;
    EXPECT_EQ(DrawIndexedPrimitiveBody(&context, 4, &indexed), 0u);
    std::vector<std::string> culls;
    for (const std::string& name : orx_test::Doubles().log)
        if (name.rfind("Swcull", 0) == 0)
            culls.push_back(name);
    EXPECT_EQ(culls, (std::vector<std::string>{"SwcullDrawPrimitive", "SwcullDrawIndexedPrimitive32",
                                               "SwcullDrawIndexedPrimitive16"}));
}

TEST_F(DrawBodyTest, FailuresReturnFourBeforeAnythingIsSwapped) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no clip-code array",
         [&] {
             // Culling needs the clip codes of the vertices, so the draw cannot go on without
             // their array.
             g_drawFlags = DRAW_FLAG_CPU_CULL;
             DrawDoubles().clipCodeAnswer = 0;
         }},
        {"no clipper record",
         [&] {
             g_drawFlags = DRAW_FLAG_CPU_CLIP;
             plat::win32::HeapFailNth(1);
         }},
        {"processing fails", [&] { DrawDoubles().processAnswer = 5; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from the working answers, so only what its own arrange step changes can
        // make the draw fail.
        g_drawFlags = 0;
        DrawDoubles().clipCodeAnswer = 1;
        DrawDoubles().processAnswer = 0;
        DrawDoubles().shaderCalls.clear();
        DrawDoubles().marks.clear();
        // A clipper record left by an earlier case would be reused and the failing allocation
        // never reached. The pointer is also cleared so that teardown does not free the block
        // again.
        if (c->swcullArea) {
            FreeTagged(c->swcullArea);
            c->swcullArea = nullptr;
        }
        const CONTEXT3D_STREAM before = c->streams[0];
        k.arrange();
        DRAW_ARGS draw{};
        draw.PrimitiveCount = 2;
        EXPECT_EQ(DrawPrimitiveBody(&context, 4, &draw), HAL_FAILED);
        // Switched off whether or not the body reached an allocation, so that a failure still
        // pending cannot hit a later case or the teardown.
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(std::memcmp(&before, &c->streams[0], sizeof before), 0);
        EXPECT_TRUE(DrawDoubles().shaderCalls.empty());
        EXPECT_TRUE(DrawDoubles().marks.empty());
        EXPECT_TRUE(DrawDoubles().calls.empty());
    }
}

// CPU pre-culling of a 16-bit triangle list: everything culled ends the draw; a reduced list whose vertices
// the processor could not process leaves the draw as it was, drawn through the ordinary processing; a
// processed reduced list is drawn from index 0 in place of the application's.
TEST_F(DrawBodyTest, PreCullingEndsReducesOrLeavesTheDraw) {
    const uint16_t indices[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    c->indices.cpuAddress = indices;
    c->indices.indexSize = 2;
    c->renderStates[22] = 3; // counter-clockwise culling
    // Set after SetUp has made the draw context, so it had no part in creation, and the
    // pre-culling tested here works without a SwcullController.
    settings.Words[DS_VKTDW_SwCull] = 1;
    struct Case {
        const char* name;
        // kept counts indices, not triangles. An indexedAnswer of 0 means that the reduced list
        // could not be processed.
        uint32_t kept, indexedAnswer;
        uint32_t result;
        std::vector<std::string> calls;
        bool reduced;
    };
    using V = std::vector<std::string>;
    // In the last row 6 kept indices make 6 / 3 = 2 triangles, so PrimitiveCount drops from 4 to 2
    // and the arguments point at the reduced list. In the row before it the arguments must stay at
    // 4 triangles, because the ordinary processing still needs the whole draw.
    const Case cases[] = {
        {"declined", orx_test::DrawDoublesState::kDeclines, 0, 0x55,
         V{"SwcullIndexedTriangles", "SwvpProcessVerticesForHalDraw"}, false},
        {"everything culled", 0, 0, 0, V{"SwcullIndexedTriangles"}, false},
        {"reduced list not processed", 3, 0, 0x55,
         V{"SwcullIndexedTriangles", "SwvpProcessIndexedVertices", "SwvpProcessVerticesForHalDraw"}, false},
        {"reduced list processed", 6, 1, 0x55, V{"SwcullIndexedTriangles", "SwvpProcessIndexedVertices"}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DrawDoubles().processCalls.clear();
        DrawDoubles().calls.clear();
        DrawDoubles().preCullKept = k.kept;
        DrawDoubles().indexedAnswer = k.indexedAnswer;
        INDEXED_DRAW_ARGS draw{};
        draw.NumVertices = 12;
        draw.PrimitiveCount = 4;
        draw.StartIndex = 0;
        EXPECT_EQ(DrawIndexedPrimitiveBody(&context, 4, &draw), k.result);
        EXPECT_EQ(DrawDoubles().processCalls, k.calls);
        EXPECT_EQ(draw.UseUserIndices, k.reduced ? 1u : 0u);
        EXPECT_EQ(draw.CulledList, k.reduced ? 1u : 0u);
        EXPECT_EQ(draw.PrimitiveCount, k.reduced ? 2u : 4u);
        EXPECT_EQ(draw.UserIndices, k.reduced ? static_cast<const void*>(DrawDoubles().preCullList) : nullptr);
        // The slot runs once whenever something is left to draw. Only the fully culled row, with
        // result 0, skips it.
        EXPECT_EQ(DrawDoubles().calls.size(), k.result == 0x55 ? 1u : 0u);
    }
}

TEST_F(DrawBodyTest, IndicesBeyondTheBoundBufferAreRefused) {
    auto buffer = std::make_unique<HAL_SURFACE>();
    buffer->Size = 60; // 30 16-bit indices
    c->indices.buffer = buffer.get();
    c->indices.indexSize = 2;
    INDEXED_DRAW_ARGS draw{};
    draw.PrimitiveCount = 4; // 12 indices
    draw.StartIndex = 19;    // to index 30: one beyond
    EXPECT_EQ(DrawIndexedPrimitiveBody(&context, 4, &draw), HAL_FAILED);
    draw.StartIndex = 0xFFFFFFF0; // a start that wraps in 32 bits
    EXPECT_EQ(DrawIndexedPrimitiveBody(&context, 4, &draw), HAL_FAILED);
    EXPECT_TRUE(DrawDoubles().shaderCalls.empty());
    EXPECT_TRUE(DrawDoubles().calls.empty());
    // The range is checked before the buffer is mapped, so the refused draws leave no mapping to
    // undo.
    EXPECT_EQ(std::count(orx_test::Doubles().log.begin(), orx_test::Doubles().log.end(), "MapAllocation"), 0);
    draw.StartIndex = 18;                                                // to index 30: fits
    EXPECT_EQ(DrawIndexedPrimitiveBody(&context, 4, &draw), HAL_FAILED); // the stand-in maps nothing
    // Both outcomes are HAL_FAILED, so the mapping call is what tells them apart: 18 + 12 = 30
    // indices pass the check and get as far as the mapping.
    EXPECT_EQ(std::count(orx_test::Doubles().log.begin(), orx_test::Doubles().log.end(), "MapAllocation"), 1);
}

TEST_F(DrawBodyTest, TheVertexRingGivesStreamZeroItsGpuAddressAndIsAdvanced) {
    DrawDoubles().ringWord = 0x20004;
    DrawDoubles().ringDwords = 24;
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    static CONTEXT3D_STREAM s_during;
    static CONTEXT_3D* s_c;
    s_c = c.get();
    DrawDoubles().table.DeviceDraws[0] = [](HAL_CONTEXT*, void*) -> uint32_t {
        s_during = s_c->streams[0];
        return 0;
    };
    EXPECT_EQ(DrawPrimitiveBody(&context, 4, &draw), 0u);
    EXPECT_EQ(s_during.sourcePool, 4u);
    // The expected address is the low 32 bits of the CPU address plus 0x10000000, added in 32 bits
    // so that it wraps as the field does.
    EXPECT_EQ(s_during.gpuAddress, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(output)) + 0x10000000);
    // The ring has to move on by the 24 dwords this draw used, or the next draw would write over
    // vertices that are still needed.
    EXPECT_EQ(DrawDoubles().ringAdvanced, 24u);
}

// ---- routines of the blit paths

TEST(DrawRoutines, TransformBltVertexInItsThreeForms) {
    // The two entries of 99 take no part in a 2D transform and would spoil the results if they
    // were read. For the point (10, 20) the matrix gives 20 + 10 + 3 = 33 and -10 + 20 + 4 = 14.
    const BLT_MATRIX m{2, 0.5f, 99, 3, -1, 1, 99, 4};
    float u = 0, v = 0;
    TransformBltVertex(&u, &v, 10, 20, 1, 2, 64, 32, &m, 1);
    EXPECT_FLOAT_EQ(u, 1 + (2 * 10 + 0.5f * 20 + 3));
    EXPECT_FLOAT_EQ(v, 2 + (-1 * 10 + 1 * 20 + 4));
    TransformBltVertex(&u, &v, 10, 20, 1, 2, 64, 32, &m, 0);
    // With a last argument of 0 the point is moved back by half a pixel, transformed, moved
    // forward again and divided by the size: (1 + 3 + 19 + 9.75 + 0.5) / 64 = 33.25 / 64 for u and
    // 16.5 / 32 for v.
    EXPECT_FLOAT_EQ(u, (1 + 3 + 2 * 9.5f + 0.5f * 19.5f + 0.5f) / 64);
    EXPECT_FLOAT_EQ(v, (-1 * 9.5f + 1 * 19.5f + 4 + 2 + 0.5f) / 32);
    TransformBltVertex(&u, &v, 10, 20, 1, 2, 64, 32, nullptr, 0);
    // Without a matrix the half-pixel steps drop out, leaving the offset point divided by the
    // size.
    EXPECT_FLOAT_EQ(u, 11.0f / 64);
    EXPECT_FLOAT_EQ(v, 22.0f / 32);
    TransformBltVertex(&u, &v, 10, 20, 1, 2, 64, 32, nullptr, 1);
    EXPECT_FLOAT_EQ(u, 11.0f);
    EXPECT_FLOAT_EQ(v, 22.0f);
    float x = 0, y = 0;
    TransformPoint2D(&x, &y, 10, 20, 1, 2, 0.25f, 0.5f, &m);
    EXPECT_FLOAT_EQ(x, 0.25f + 1 + 33);
    EXPECT_FLOAT_EQ(y, 0.5f + 2 + 14);
    TransformPoint2D(&x, &y, 10, 20, 1, 2, 0.25f, 0.5f, nullptr);
    EXPECT_FLOAT_EQ(x, 11.25f);
    EXPECT_FLOAT_EQ(y, 22.5f);
}

TEST(DrawRoutines, IndexReadersReadUnalignedLittleEndian) {
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    // The position counts indices, not bytes, so index 1 starts at byte 2 and 0x33, 0x44 read as
    // 0x4433. Starting from bytes + 1 gives odd addresses, which an aligned load would not allow
    // for.
    EXPECT_EQ(ReadIndex16(bytes, 1), 0x4433u);
    EXPECT_EQ(ReadIndex16(bytes + 1, 0), 0x3322u);
    EXPECT_EQ(ReadIndex32(bytes, 1), 0x88776655u);
    EXPECT_EQ(ReadIndex32(bytes + 1, 1), 0x99887766u);
}

TEST_F(DrawEntryTest, GpuFeaturePairNeedsBothWords) {
    HW_GPU_INFO& gpu = Gpu();
    for (uint32_t start : {0u, 1u})
        for (uint32_t word : {0u, 1u}) {
            gpu.StartWord = start;
            gpu.Head.EngineWord1 = word;
            // The answer is exactly 1 or 0, and either word being zero is enough for 0.
            EXPECT_EQ(IsGpuFeaturePairSet(&gpu), start && word ? 1u : 0u);
        }
}

TEST_F(DrawEntryTest, ClipBltRectsCopiesOnlyTheOverlap) {
    orx_test::UseRealNeighbours(true); // the surfaces' real fields
    auto source = std::make_unique<HAL_SURFACE>();
    auto target = std::make_unique<HAL_SURFACE>();
    source->Width = 64, source->Height = 32, source->Format = 21;
    target->Width = 128, target->Height = 128, target->Format = 21;
    uint32_t flags = 0;
    RECT s{}, t{};
    BLT_REQUEST request{};
    request.Source = source.get();
    request.Target = target.get();
    request.SourceRect = &s;
    request.TargetRect = &t;
    request.Flags = &flags;
    struct Case {
        const char* name;
        RECT source, target;
        uint32_t sourceFormat;
        const char* copy; // null: nothing copied, result 0
        // The copy routines receive left, top, width and height, while the RECTs of the request
        // hold right and bottom edges.
        int32_t sourceRect[4], targetRect[4];
    };
    // In the first row the source has 64 - 40 = 24 columns and 32 - 8 = 24 rows left, so both
    // sides shrink to 24 by 24. In the second the target has 128 - 120 = 8 by 128 - 100 = 28 left.
    // Right and bottom overhang is cut off, but a negative left or top refuses the whole copy.
    const Case cases[] = {
        {"a source larger than its surface",
         {40, 8, 100, 60},
         {0, 0, 60, 52},
         21,
         "CopyRectStraight",
         {40, 8, 24, 24},
         {0, 0, 24, 24}},
        {"the smaller target decides",
         {0, 0, 64, 32},
         {120, 100, 200, 200},
         21,
         "CopyRectStraight",
         {0, 0, 8, 28},
         {120, 100, 8, 28}},
        {"another format converts",
         {0, 0, 16, 16},
         {0, 0, 16, 16},
         22,
         "CopyRectConverted",
         {0, 0, 16, 16},
         {0, 0, 16, 16}},
        {"a left beyond the surface", {65, 0, 70, 4}, {0, 0, 5, 4}, 21, nullptr, {}, {}},
        {"a negative left", {-4, 0, 8, 8}, {0, 0, 12, 8}, 21, nullptr, {}, {}},
        {"a negative top of the target", {0, 0, 8, 8}, {0, -1, 8, 7}, 21, nullptr, {}, {}},
        {"empty after clipping", {64, 0, 80, 8}, {0, 0, 16, 8}, 21, nullptr, {}, {}},
        {"inverted", {10, 10, 4, 20}, {0, 0, 16, 16}, 21, nullptr, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        s = k.source;
        t = k.target;
        // The target stays at format 21, so the source format alone decides between the straight
        // and the converting copy.
        source->Format = k.sourceFormat;
        DrawDoubles().copyName.clear();
        DrawDoubles().copyAnswer = 6;
        const uint32_t result = ClipBltRects(&context, &request);
        if (!k.copy) {
            EXPECT_EQ(result, 0u);
            EXPECT_TRUE(DrawDoubles().copyName.empty());
            continue;
        }
        EXPECT_EQ(result, 6u);
        EXPECT_EQ(DrawDoubles().copyName, k.copy);
        EXPECT_EQ(std::vector<int32_t>(DrawDoubles().copySource, DrawDoubles().copySource + 4),
                  std::vector<int32_t>(k.sourceRect, k.sourceRect + 4));
        EXPECT_EQ(std::vector<int32_t>(DrawDoubles().copyTarget, DrawDoubles().copyTarget + 4),
                  std::vector<int32_t>(k.targetRect, k.targetRect + 4));
    }
}

TEST_F(DrawEntryTest, SameSurfaceAreaNeedsOneAllocationFormatSizeAndWholeRectangles) {
    orx_test::UseRealNeighbours(true);
    auto a = std::make_unique<HAL_SURFACE>();
    auto b = std::make_unique<HAL_SURFACE>();
    // The two surfaces are separate objects that share allocation handle 9, so the comparison has
    // to go by the allocation and not by the surface pointers.
    for (HAL_SURFACE* s : {a.get(), b.get()}) {
        s->Width = 32, s->Height = 16, s->Format = 21, s->AllocationHandle = 9;
    }
    RECT whole{0, 0, 32, 16}, part{0, 0, 16, 16};
    BLT_REQUEST request{};
    request.Source = a.get();
    request.Target = b.get();
    request.SourceRect = &whole;
    request.TargetRect = &whole;
    EXPECT_EQ(IsSameSurfaceArea(&context, &request), 1u);
    // From here on one condition is broken at a time and repaired before the next, so each 0 has a
    // single cause.
    request.TargetRect = &part;
    EXPECT_EQ(IsSameSurfaceArea(&context, &request), 0u);
    request.TargetRect = &whole;
    b->KindFlags = 0x100000;
    EXPECT_EQ(IsSameSurfaceArea(&context, &request), 0u);
    b->KindFlags = 0;
    b->AllocationHandle = 10;
    EXPECT_EQ(IsSameSurfaceArea(&context, &request), 0u);
    b->AllocationHandle = 9;
    b->Format = 22;
    EXPECT_EQ(IsSameSurfaceArea(&context, &request), 0u);
    // A request without a target must answer 0 before the surface's fields are read.
    request.Target = nullptr;
    EXPECT_EQ(IsSameSurfaceArea(&context, &request), 0u);
}

} // namespace
