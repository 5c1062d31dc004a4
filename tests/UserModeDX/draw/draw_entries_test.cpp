// The draw entries of pfnDrawPrimitive and pfnDrawIndexedPrimitive: dispatch by primitive type, the software
// fallback with its save and restore, the per-application cases, the two-pass alpha test, the two-sided
// stencil draws, the stride-0 expansion and the epilogue; and the hardware context's draw functions reaching
// them through the one table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"

namespace {

using orx_test::draw::S;
using Strings = std::vector<std::string>;
using Words = std::vector<uint32_t>;

// The two-sided stencil test writes this mask into patch word 2H; the application table below
// spells its own masks out.
constexpr uint32_t kProfile = GAME_PATCH_2H_APP_CASES;

// Builds one device context whose draw entries are the real ones while the steps they call are
// recorded by the doubles behind S(). A test sets the answers there, makes a draw, then reads back
// the call log, the slots reached and the dirty marks.
class DrawEntryOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kernel, Win32 and draw doubles keep global state, so it is reset before the heap is
        // created. Otherwise blocks or answers left by an earlier test would show up in this one's
        // counts.
        plat::ResetKernel();
        plat::win32::ResetWin32();
        orx_test::draw::Reset();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        adapter_ = std::make_unique<HW_ADAPTER>();
        c_ = std::make_unique<CONTEXT_3D>();
        support_ = std::make_unique<SHADER_SUPPORT>();
        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.HwAdapter = adapter_.get();
        hal_.Settings = settings_;
        hal_.Current3D = c_.get();
        hal_.DrawRecord = &record_;
        // The context gets the table that DrawOpsTable returns, so calls made through hal_ reach
        // the same entries as the tests that call them by name.
        drawContext_.Operations = DrawOpsTable();
        hal_.DrawModule = &drawContext_;
        c_->engineDrawState = support_.get();
        c_->currentHwDecl = &decl_;
        // Handles 7 and 5 are recognisable values: the fallback binds others for its re-draw, and
        // the tests look for "decl 7" and "vs 5" when it puts these back.
        c_->currentDeclHandle = 7;
        c_->currentVertexShader = 5;
        // The four bound fields are non-zero, so a restore that merely clears the stream, or
        // forgets one of these fields, fails Stream0AsBound.
        c_->streams[0].stride = 12;
        c_->streams[0].offset = 36;
        c_->streams[0].cpuAddress = vertices_;
        c_->streams[0].sourcePool = 3;
        // Path 1 is the default answer of the path choice. A test that resets the doubles midway
        // and then needs this path sets it again.
        S().path = 1;
    }
    void TearDown() override {
        // The clip and cull area is a block the fallback may have allocated. It must go back
        // before the private heap is destroyed, or the live-block check below fails.
        if (c_->swcullArea)
            FreeTagged(c_->swcullArea);
        c_->swcullArea = nullptr;
        DestroyPrivateHeap();
        // Runs after each test of the fixture, so a draw that leaks a heap block on an early way
        // out fails here even if its own expectations hold.
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
    }

    // The fixture owns the surface, so the raw pointer stays valid until the test ends, across
    // several rows of a table. The first word is kept in the doubles and not in the surface, so it
    // has to be entered again after a Reset.
    HAL_SURFACE* NewSurface(uint32_t format, uint32_t width, uint32_t height, uint32_t firstWord) {
        surfaces_.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces_.back().get();
        s->Format = format;
        s->Width = width;
        s->Height = height;
        S().firstWords[s] = firstWord;
        return s;
    }
    // Stream 0 as the application bound it.
    bool Stream0AsBound() const {
        // Compares five fields of the binding. The GPU address is not among them, so a difference
        // there goes unnoticed by this check.
        const CONTEXT3D_STREAM& s = c_->streams[0];
        return s.stride == 12 && s.offset == 36 && s.cpuAddress == vertices_ && s.sourcePool == 3 &&
               s.buffer == nullptr;
    }
    // Matches the whole name, so "DrawPrimitiveBody" does not count "DrawIndexedPrimitiveBody".
    // Slot calls are logged as plain "slot"; which slot it was is in S().slots.
    uint32_t Count(const std::string& call) const {
        uint32_t n = 0;
        for (const std::string& c : S().calls)
            n += c == call ? 1 : 0;
        return n;
    }
    // Counts repeats as well: a state that is changed for a draw and then put back is expected to
    // give 2, not 1.
    uint32_t Marked(uint32_t id) const {
        uint32_t n = 0;
        for (uint32_t m : S().marks)
            n += m == id ? 1 : 0;
        return n;
    }

    HAL_CONTEXT hal_{};
    // Zeroed, so a driver setting is off until a test writes its DS_ index. The context holds a
    // pointer to this array, and later writes take effect without another step.
    uint32_t settings_[256]{};
    std::unique_ptr<HW_ADAPTER> adapter_;
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<SHADER_SUPPORT> support_;
    SWVP_DRAW_RECORD record_{};
    DRAW_CONTEXT drawContext_{};
    HW_VERTEX_DECL decl_{};
    uint8_t vertices_[64]{};
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces_;
};

// ---- dispatch

TEST_F(DrawEntryOpsTest, EveryEntryDispatchesByPrimitiveType) {
    // (entry, type) -> slot; types 0 and 7 are refused with 1 before anything runs.
    const uint32_t kNonIndexed[8] = {0, 7, 5, 6, 2, 3, 4, 0};
    // Each indexed slot lies six above its plain counterpart, for example type 4 gives 2 plain and
    // 8 indexed. A 0 in either table stands for a refused type, not for slot 0.
    const uint32_t kIndexed[8] = {0, 13, 11, 12, 8, 9, 10, 0};
    for (uint32_t entry = 34; entry <= 37; ++entry) {
        for (uint32_t type = 0; type <= 7; ++type) {
            SCOPED_TRACE(testing::Message() << "slot " << entry << " type " << type);
            orx_test::draw::Reset();
            // Path 3 differs from the fixture's path 1, so the later check of drawPath shows that
            // the entry stored the path chosen for this very draw.
            S().path = 3;
            DRAW_ARGS d{};
            d.EdgeFlags = 0xFFFFFFFF;
            INDEXED_DRAW_ARGS id{};
            id.EdgeFlags = 0xFFFFFFFF;
            // The calls go through the table members, which also proves that each entry sits under
            // the right name there.
            const DRAW_OPS* ops = DrawOpsTable();
            uint32_t r = 0;
            switch (entry) {
                case 34:
                    r = ops->pfnDrawPrimitiveOp(&hal_, type, &d);
                    break;
                case 35:
                    r = ops->pfnDrawIndexedPrimitiveOp(&hal_, type, &id);
                    break;
                case 36:
                    r = ops->pfnDrawPrimitive2Op(&hal_, type, &d);
                    break;
                default:
                    r = ops->pfnDrawIndexedPrimitive2Op(&hal_, type, &id);
                    break;
            }
            const bool indexed = entry == 35 || entry == 37;
            const uint32_t want = indexed ? kIndexed[type] : kNonIndexed[type];
            // A refused type must leave the call log empty: even the render target preparation,
            // the first logged step of a normal draw, may not have run.
            if (want == 0) {
                EXPECT_EQ(r, 1u);
                EXPECT_TRUE(S().calls.empty());
                continue;
            }
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(S().slots, Words{want});
            EXPECT_EQ(c_->drawPath, 3u);
            EXPECT_EQ(Count("EmitDrawEpilogue"), 1u);
        }
    }
}

// Covers the ways out where there is nothing to fall back to: the result goes to the caller as it
// is, and neither the epilogue nor software processing may run.
TEST_F(DrawEntryOpsTest, NoPathOrAFailingSlotWithoutFallbackReturnsAtOnce) {
    struct CASE {
        const char* name;
        uint32_t path, slotResult;
        uint32_t result;
        Words slots;
    };
    const CASE cases[] = {
        {"path 14", DRAW_PATH_NONE, 0, 4, {}},
        {"a failing slot", 2, 4, 4, {2}},
        {"an empty list's slot", 2, 1, 1, {2}},
    };
    for (const CASE& k : cases) {
        for (bool indexed : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.name << (indexed ? " indexed" : ""));
            orx_test::draw::Reset();
            S().path = k.path;
            S().slotResult = k.slotResult;
            // With the fallback forbidden, the slot's own result is what the caller gets: 4 stays
            // 4 and 1 stays 1.
            c_->fallbackAllowed = 0;
            DRAW_ARGS d{};
            INDEXED_DRAW_ARGS id{};
            const uint32_t r = indexed ? DrawIndexedPrimitiveOp(&hal_, 4, &id) : DrawPrimitiveOp(&hal_, 4, &d);
            EXPECT_EQ(r, k.result);
            Words slots = k.slots;
            // The table lists the plain slot. For an indexed draw of type 4, slot 2 becomes 8,
            // while the row without a path keeps its empty list because no slot is reached.
            if (indexed && !slots.empty())
                slots = {8};
            EXPECT_EQ(S().slots, slots);
            EXPECT_EQ(Count("EmitDrawEpilogue"), 0u);
            EXPECT_EQ(Count("SwvpProcessVerticesForDraw"), 0u);
        }
    }
}

TEST_F(DrawEntryOpsTest, TheEntriesRunTheirStepsInOrder) {
    // Slot 34 with the sync of word 0L bit 3, a validating slot and the cache invalidation.
    hal_.GamePatch[GAME_PATCH_0_LOW] = 0x8;
    settings_[DS_VKTDW_InvalidateCache] = 1;
    S().slotValidates = true;
    DRAW_ARGS d{};
    // Stands for a leftover value: the entry has to clear Scratch itself, whatever the caller
    // passed in.
    d.Scratch = 0x55;
    d.UseUserVertices = 1;
    hal_.DrawValidated = 1;
    EXPECT_EQ(DrawPrimitiveOp(&hal_, 4, &d), 0u);
    EXPECT_EQ(d.Scratch, 0u);
    EXPECT_EQ(S().calls, (Strings{"PrepareDrawRenderTarget", "SkipDrawByProfile", "EmitSync3D", "ChooseDrawPath",
                                  "slot", "EmitDrawEpilogue", "HalPrepareDrawSurfaces", "EmitSync3D"}));
    // Kind 1 is the sync asked for by the patch bit and comes before the path is chosen; kind 7 is
    // the closing one, after the draw surfaces are prepared. Swapping the two would change this
    // list.
    EXPECT_EQ(S().syncKinds, (Words{1, 7}));
    EXPECT_EQ(S().surfaceRequest, (Words{0, 1}));
    // A draw that stays in hardware leaves stage 0, where the fallback test below expects 2.
    EXPECT_EQ(c_->processingStage, 0u);

    // Slot 35 syncs on word 0L bit 4, not bit 3.
    orx_test::draw::Reset();
    S().path = 1;
    INDEXED_DRAW_ARGS id{};
    id.Scratch = 0x55;
    EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
    // Word 0L still holds bit 3 and the cache setting is still 1, yet no sync may come from this
    // entry.
    EXPECT_EQ(Count("EmitSync3D"), 0u);
    EXPECT_EQ(id.Scratch, 0u);
    hal_.GamePatch[GAME_PATCH_0_LOW] = 0x10;
    orx_test::draw::Reset();
    S().path = 1;
    EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
    EXPECT_EQ(S().syncKinds, Words{1});

    // A draw the profile skips: 0, nothing drawn.
    orx_test::draw::Reset();
    // The skip is decided before the path choice and reports 0, so the caller sees a successful
    // draw although no slot ran and no epilogue was written.
    S().skipDraw = 1;
    EXPECT_EQ(DrawPrimitiveOp(&hal_, 4, &d), 0u);
    EXPECT_EQ(S().calls, (Strings{"PrepareDrawRenderTarget", "SkipDrawByProfile"}));
}

TEST_F(DrawEntryOpsTest, TheEpilogueHandsTheTexturesFlagToRenderTargetZero) {
    struct CASE {
        uint32_t textureFlags, targetFlags, want;
        bool texture, target;
    };
    // The target's own bits 0x3 must survive. In the second row the texture has the other fifteen
    // of its low sixteen bits set, and none of them may reach the target. In the third there is no
    // texture to take the flag from.
    const CASE cases[] = {
        {0x100, 0x3, 0x103, true, true},
        {0xFEFF, 0x3, 0x3, true, true}, // only bit 0x100 moves
        {0x100, 0x3, 0x3, false, true},
    };
    for (const CASE& k : cases) {
        HAL_SURFACE* texture = NewSurface(0, 1, 1, 0);
        HAL_SURFACE* target = NewSurface(0, 1, 1, 0);
        texture->Flags2 = k.textureFlags;
        target->Flags2 = k.targetFlags;
        c_->stages[0].texture = k.texture ? texture : nullptr;
        c_->renderTargets[0] = k.target ? target : nullptr;
        DRAW_ARGS d{};
        EXPECT_EQ(DrawPrimitiveOp(&hal_, 4, &d), 0u);
        EXPECT_EQ(target->Flags2, k.want);
        // The plain form and the indexed entry leave it alone.
        target->Flags2 = k.targetFlags;
        EXPECT_EQ(DrawPrimitive2Op(&hal_, 4, &d), 0u);
        INDEXED_DRAW_ARGS id{};
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
        EXPECT_EQ(target->Flags2, k.targetFlags);
    }
}

// This context kind takes types 1 to 10, where the device kind refuses 7, and its draws go
// straight from type to slot without a path choice.
TEST_F(DrawEntryOpsTest, KindEightDispatchesToItsOwnSlots) {
    hal_.Kind = HAL_CONTEXT_KIND_SHARED;
    // type -> slot and DrawFlags bit, for slot 34 and slot 35 (102 to 105: the indexed dispatchers).
    struct CASE {
        uint32_t type, slot, indexedSlot, flag;
    };
    const CASE cases[] = {{1, 23, 33, 0}, {2, 21, 102, 0},  {3, 22, 103, 0},  {4, 17, 104, 0},  {5, 18, 105, 0},
                          {6, 19, 29, 0}, {7, 20, 30, 0x8}, {8, 16, 26, 0x2}, {9, 15, 25, 0x4}, {10, 14, 24, 0x1}};
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.type);
        orx_test::draw::Reset();
        S().slotResult = 4; // the result is 0 whatever the slot says
        DRAW_ARGS d{};
        EXPECT_EQ(DrawPrimitiveOp(&hal_, k.type, &d), 0u);
        INDEXED_DRAW_ARGS id{};
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, k.type, &id), 0u);
        EXPECT_EQ(S().slots, (Words{k.slot, k.indexedSlot}));
        EXPECT_EQ(d.DrawFlags, k.flag);
        EXPECT_EQ(id.DrawFlags, k.indexedSlot >= 102 ? 0u : k.flag);
        EXPECT_EQ(Count("ChooseDrawPath"), 0u);
        // Two epilogues, one for the plain and one for the indexed draw, although both slots
        // answered 4. For this kind a slot's failure neither stops the entry nor starts the
        // fallback.
        EXPECT_EQ(Count("EmitDrawEpilogue"), 2u);
    }
    DRAW_ARGS d{};
    // Type 11 is the first one past the table and is refused with 1, as type 7 is on a device
    // context.
    EXPECT_EQ(DrawPrimitiveOp(&hal_, 11, &d), 1u);
}

// ---- the hardware context's draw functions reach the entries of the one table

TEST_F(DrawEntryOpsTest, TheHardwareContextsDrawFunctionsReachTheRealEntries) {
    struct CASE {
        const char* name;
        // The void pointer lets functions with two different argument structures share one table.
        // The lambdas capture nothing, which is what allows them to convert to a plain function
        // pointer.
        uint32_t (*call)(HAL_CONTEXT*, uint32_t, void*);
        uint32_t slot, indexed;
    };
    const CASE cases[] = {
        {"HalDrawPrimitive",
         [](HAL_CONTEXT* h, uint32_t t, void* d) { return HalDrawPrimitive(h, t, static_cast<DRAW_ARGS*>(d)); }, 6, 0},
        {"HalDrawIndexedPrimitive",
         [](HAL_CONTEXT* h, uint32_t t, void* d) {
             return HalDrawIndexedPrimitive(h, t, static_cast<INDEXED_DRAW_ARGS*>(d));
         },
         12, 1},
        {"HalDrawPrimitive2",
         [](HAL_CONTEXT* h, uint32_t t, void* d) { return HalDrawPrimitive2(h, t, static_cast<DRAW_ARGS*>(d)); }, 6, 0},
        {"HalDrawIndexedPrimitive2",
         [](HAL_CONTEXT* h, uint32_t t, void* d) {
             return HalDrawIndexedPrimitive2(h, t, static_cast<INDEXED_DRAW_ARGS*>(d));
         },
         12, 1},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        orx_test::draw::Reset();
        S().path = 1;
        // Reads the indexed flag while the slot is running, since its value after the draw would
        // not prove what the slot worked with. It is appended to the list of path arguments, hence
        // the look at the last element below.
        S().onSlot = [this](HAL_CONTEXT*, uint32_t, void*) { S().pathArgs.push_back(c_->indexed); };
        // Starts from the opposite value, so a function that forgets to set the flag is caught in
        // both directions.
        c_->indexed = k.indexed ? 0 : 1;
        DRAW_ARGS d{};
        INDEXED_DRAW_ARGS id{};
        // Type 3 on path 1 leads to slot 6 plain and slot 12 indexed, the same pairs as in the
        // dispatch tables above.
        EXPECT_EQ(k.call(&hal_, 3, k.indexed ? static_cast<void*>(&id) : static_cast<void*>(&d)), 0u);
        EXPECT_EQ(S().slots, Words{k.slot});
        EXPECT_EQ(S().pathArgs.back(), k.indexed); // the indexed flag as the slot saw it
        EXPECT_EQ(Count("EmitDrawEpilogue"), 1u);
    }
}

// ---- the software fallback

TEST_F(DrawEntryOpsTest, TheFallbackDrawsTheProcessedVerticesAndPutsEverythingBack) {
    struct CASE {
        const char* name;
        uint32_t flags;      // the 3D engine's quirk flags
        uint32_t clipCodes;  // SwvpEnsureClipCodeArray
        bool heapFails;      // the clipper's work block
        uint32_t process;    // SwvpProcessVerticesForDraw
        int32_t vertexCount; // after processing (-1: unchanged)
        Words slotResults;   // the hardware try, then the re-draw
        uint32_t cpuCull, clipAnswer;
        uint32_t result;
        bool swapped; // the output was bound (and put back)
        Words slots;
        Strings extra; // calls of the fallback's drawing step
    };
    // The first four rows stop before the output is bound, so nothing was swapped. The others bind
    // it and draw by CPU culling, by the clipper or by the slot again. In "the clipper declines"
    // the slot answers 4, ClipDraw answers 0, and the second slot call answers 0, which gives
    // slots 2, 2 and result 0.
    const CASE cases[] = {
        {"clip-code array missing", 0x2, 0, false, 0, -1, {4}, 0, 0, 4, false, {2}, {}},
        {"clipper block missing", 0x1, 1, true, 0, -1, {4}, 0, 0, 4, false, {2}, {}},
        {"software processing fails", 0, 1, false, 4, -1, {4}, 0, 0, 4, false, {2}, {}},
        {"no vertices left", 0, 1, false, 0, 0, {4}, 0, 0, 1, false, {2}, {}},
        {"the re-draw fails", 0, 1, false, 0, -1, {4, 4}, 0, 0, 4, true, {2, 2}, {}},
        {"the re-draw draws", 0, 1, false, 0, -1, {4, 0}, 0, 0, 0, true, {2, 2}, {}},
        {"CPU culling draws", 0x2, 1, false, 0, -1, {4}, 1, 0, 0, true, {2}, {"SwcullDrawPrimitive"}},
        {"culling flag without cull", 0x2, 1, false, 0, -1, {4, 0}, 0, 0, 0, true, {2, 2}, {}},
        {"the clipper draws", 0x1, 1, false, 0, -1, {4}, 0, 1, 0, true, {2}, {"ClipDraw"}},
        {"the clipper declines", 0x1, 1, false, 0, -1, {4, 0}, 0, 0, 0, true, {2, 2}, {"ClipDraw"}},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        orx_test::draw::Reset();
        S().path = 1;
        S().drawFlags = k.flags;
        S().clipCodeAnswer = k.clipCodes;
        S().processAnswer = k.process;
        S().vertexCountAfter = k.vertexCount;
        S().slotResults = k.slotResults;
        S().cpuCull = k.cpuCull;
        S().clipDrawAnswer = k.clipAnswer;
        // The ring must advance by these 24 dwords in the rows that bound the output, including
        // the one whose re-draw fails, and by 0 in the rows that stopped earlier.
        S().ringWord = 0x10004;
        S().ringDwords = 24;
        // The output lies 8 bytes into the array, so its address cannot be mistaken for the
        // application's own stream 0, which starts at byte 0.
        S().outputAddress = vertices_ + 8;
        // The stream-0 binding the slot sees during the re-draw.
        std::vector<CONTEXT3D_STREAM> seen;
        // Copies the binding at each slot call: the first copy belongs to the hardware try, the
        // second to the re-draw. The lambda refers to a vector local to this row, so it must be
        // replaced or dropped before a draw in a later row.
        S().onSlot = [&](HAL_CONTEXT*, uint32_t, void*) { seen.push_back(c_->streams[0]); };
        // Frees the area an earlier row may have made. The row with the failing heap needs an
        // allocation that can fail, and the clip record check at the end must see this row's area,
        // not an old one.
        if (c_->swcullArea) {
            FreeTagged(c_->swcullArea);
            c_->swcullArea = nullptr;
        }
        // Armed right before the draw and disarmed with 0 right after it, so the failure stays
        // within this row.
        if (k.heapFails)
            plat::win32::HeapFailNth(1);
        c_->fallbackAllowed = 1;
        DRAW_ARGS d{};
        d.PrimitiveCount = 2;
        // A start other than 0 shows both halves of the rule: the record keeps the application's
        // 9, while the re-draw arguments go to 0 because the processed vertices begin at the start
        // of the output.
        d.StartVertex = 9;
        const uint32_t r = DrawPrimitiveOp(&hal_, 4, &d);
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(r, k.result);
        EXPECT_EQ(S().slots, k.slots);
        // On every way out: declaration, stream 0 and vertex shader as they were.
        EXPECT_EQ(c_->currentDeclHandle, 7u);
        EXPECT_TRUE(Stream0AsBound());
        EXPECT_EQ(c_->currentVertexShader, 5);
        // Two marks: one when the output is bound as stream 0 and one when the application's
        // stream returns. Without the second, later draws could go on using the output's binding.
        EXPECT_EQ(Marked(RSID_STREAM_SOURCES), k.swapped ? 2u : 0u);
        // Declaration 65 and vertex shader 0 serve the processed vertices; then 7 and 5 come back
        // in the same order, declaration first.
        EXPECT_EQ(S().shaderCalls, k.swapped ? (Strings{"decl 65", "vs 0", "decl 7", "vs 5"}) : Strings{});
        EXPECT_EQ(S().ringAdvanced, k.swapped ? 24u : 0u);
        for (const std::string& call : k.extra)
            EXPECT_EQ(Count(call), 1u) << call;
        // The record of the draw.
        if (k.process == 0 && k.clipCodes != 0 && !k.heapFails) {
            // Also checked in the row where no vertices are left, so the record has to be filled
            // before the fallback looks at the vertex count.
            EXPECT_EQ(record_.PrimitiveType, 4u);
            EXPECT_EQ(record_.StartVertex, 9u);
            EXPECT_EQ(record_.DrawFlags, k.flags);
            EXPECT_EQ(c_->processingStage, 2u);
        }
        // Two copies mean the slot ran twice. Rows drawn by culling or by the clipper have one
        // copy, taken before the output was bound.
        if (seen.size() == 2) {
            // The re-draw read the output as stream 0, ring-backed, from its start.
            EXPECT_EQ(seen[1].stride, 32u);
            EXPECT_EQ(seen[1].sourcePool, 4u);
            // The expected address is the low 32 bits of the output's CPU address plus 0x10000000,
            // computed in 32 bits, so it may wrap just as the stored field does.
            EXPECT_EQ(seen[1].gpuAddress,
                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vertices_ + 8)) + 0x10000000u);
            EXPECT_EQ(seen[1].buffer, nullptr);
            EXPECT_EQ(seen[1].offset, 0u);
            EXPECT_EQ(d.StartVertex, 0u);
        }
        if ((k.flags & 0x1) && k.swapped) {
            EXPECT_EQ(S().clipRingWordSeen, 0x10004u);
        }
        if (k.flags == 0x1 && !k.heapFails && k.process == 0) {
            // The clip record, made with its kernels and the fixed guard band.
            ASSERT_NE(c_->swcullArea, nullptr);
            // The area was freed before the draw, so finding it here with its guard band filled in
            // proves that this draw both allocated and initialised it.
            EXPECT_EQ(c_->swcullArea->guardRight, 32676.0f);
        }
    }
}

// Differs from the plain fallback in two points: a vertex count of 0 after processing does not end
// the draw, and the culling routine depends on the width of the indices.
TEST_F(DrawEntryOpsTest, TheIndexedFallbackKeepsDrawingWithoutVerticesAndPicksTheCullingByIndexSize) {
    struct CASE {
        uint32_t indexSize, userIndices;
        const char* cull;
    };
    // The third row has a bound index buffer of size 4 but passes user indices, and is expected to
    // take the 16-bit routine. The bound buffer's size must not decide for indices that do not
    // come from it.
    const CASE cases[] = {{2, 0, "SwcullDrawIndexedPrimitive16"},
                          {4, 0, "SwcullDrawIndexedPrimitive32"},
                          {4, 1, "SwcullDrawIndexedPrimitive16"}};
    for (const CASE& k : cases) {
        orx_test::draw::Reset();
        S().path = 1;
        // One answer is enough: the hardware try fails, then the culling routine draws, and the
        // slot is not asked again.
        S().slotResults = {4};
        S().drawFlags = 0x2;
        S().cpuCull = 1;
        S().vertexCountAfter = 0; // an indexed draw goes on
        c_->fallbackAllowed = 1;
        c_->indices.indexSize = k.indexSize;
        INDEXED_DRAW_ARGS id{};
        id.UseUserIndices = k.userIndices;
        // The values all differ, so a record field filled from the wrong argument is noticed.
        id.BaseVertex = 40;
        id.MinIndex = 3;
        id.StartIndex = 6;
        id.NumVertices = 17;
        id.PrimitiveCount = 5;
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
        EXPECT_EQ(Count(k.cull), 1u) << k.cull;
        // Type 4 is a triangle list, so 5 primitives take 5 x 3 = 15 indices.
        EXPECT_EQ(record_.IndexCount, 15u);
        EXPECT_EQ(record_.StartVertex, 40u);
        EXPECT_EQ(record_.MinIndex, 3u);
        EXPECT_EQ(record_.StartIndex, 6u);
        // The record keeps the base vertex 40, but the arguments go to 0, since the processed
        // vertices are addressed from the start of the output.
        EXPECT_EQ(id.BaseVertex, 0);
        EXPECT_EQ(Count("EmitDrawEpilogue"), 1u);
        EXPECT_TRUE(Stream0AsBound());
        EXPECT_EQ(c_->currentDeclHandle, 7u);
        EXPECT_EQ(c_->currentVertexShader, 5);
    }
}

// ---- per-application cases

TEST_F(DrawEntryOpsTest, ApplicationCasesChooseBodyFallbackOrHardware) {
    // HARDWARE means one slot call, BODY means the draw is handed over to the software draw body,
    // and FALLBACK means the vertices are processed in software without a hardware try first.
    enum WAY { HARDWARE, BODY, FALLBACK };
    struct CASE {
        uint32_t app, profile;
        uint32_t format, width, height, firstWord;
        float view22;
        WAY plain, indexed;
    };
    // Next to the rows that match stand rows that differ from them in one condition, such as a
    // height of 128 for 256 or a first word higher by one, and these must go to hardware. A match
    // therefore needs application, profile, format, size and word together.
    const CASE cases[] = {
        // Application 344: the whole draw in software.
        {344, 0x100, 0x20807, 256, 256, 0x9AAAAAAA, 1.0f, BODY, BODY},
        {344, 0x080, 0x20807, 256, 256, 0x9AAAAAAA, 1.0f, BODY, BODY},
        {344, 0, 0x20807, 256, 256, 0x9AAAAAAA, 1.0f, HARDWARE, HARDWARE},
        {344, 0x100, 0x20807, 256, 128, 0x9AAAAAAA, 1.0f, HARDWARE, HARDWARE},
        {344, 0x100, 0x20807, 256, 256, 0x9AAAAAAB, 1.0f, HARDWARE, HARDWARE},
        {345, 0x100, 0x20807, 256, 256, 0x9AAAAAAA, 1.0f, HARDWARE, HARDWARE},
        // Application 90: a flat view with its texture; the 1e-7 edge is not flat.
        {90, 0x100, 0x10400, 64, 64, 0x18C32124, 0.0f, FALLBACK, FALLBACK},
        {90, 0x100, 0x10400, 64, 64, 0x18C32124, -9.9e-8f, FALLBACK, FALLBACK},
        {90, 0x100, 0x10400, 64, 64, 0x18C32124, 1e-7f, HARDWARE, HARDWARE},
        {90, 0x100, 0x10400, 64, 64, 0x18C32124, -1e-7f, HARDWARE, HARDWARE},
        {90, 0x100, 0x10400, 64, 32, 0x18C32124, 0.0f, HARDWARE, HARDWARE},
        {90, 0, 0x10400, 64, 64, 0x18C32124, 0.0f, HARDWARE, HARDWARE},
        // Application 199: its twelve textures (indexed draws only).
        {199, 0x100, 0x203C, 256, 128, 0xFF576F98, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203C, 256, 128, 0xFF526C98, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203C, 256, 128, 0xFF3E5F91, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203C, 256, 128, 0xFF7682A1, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203C, 512, 256, 0xFF566F97, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203C, 512, 256, 0xFF536C98, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203C, 512, 256, 0xFF3E5E91, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203C, 512, 256, 0xFF7581A0, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203D, 1024, 512, 0x00566F98, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203D, 1024, 512, 0x00536C98, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203D, 1024, 512, 0x003E5F91, 1.0f, HARDWARE, FALLBACK},
        {199, 0x100, 0x203D, 1024, 512, 0x0074809E, 1.0f, HARDWARE, FALLBACK},
        // ... and what is not one of them.
        {199, 0x100, 0x203C, 256, 128, 0xFF566F97, 1.0f, HARDWARE, HARDWARE}, // a word of another size
        {199, 0x100, 0x203D, 512, 256, 0xFF566F97, 1.0f, HARDWARE, HARDWARE}, // another format
        {199, 0x100, 0x203C, 256, 128, 0, 1.0f, HARDWARE, HARDWARE},          // first word unknown
        {199, 0, 0x203C, 256, 128, 0xFF576F98, 1.0f, HARDWARE, HARDWARE},     // no profile
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(testing::Message() << "application " << k.app << " format " << std::hex << k.format << " word "
                                        << k.firstWord << std::dec << " view " << k.view22);
        // Application, profile, texture and view value are written anew in each row, so nothing
        // carries over from the row before.
        hal_.ApplicationId = k.app;
        hal_.GamePatch[GAME_PATCH_2_HIGH] = k.profile;
        c_->stages[0].texture = NewSurface(k.format, k.width, k.height, k.firstWord);
        c_->viewMatrix[10] = k.view22;
        for (bool indexed : {false, true}) {
            SCOPED_TRACE(indexed ? "indexed" : "plain");
            orx_test::draw::Reset();
            // Reset comes after NewSurface here, so the texture's first word is entered again;
            // otherwise the entry could not recognise the texture.
            S().firstWords[c_->stages[0].texture] = k.firstWord;
            S().path = 1;
            // Stopping after processing makes the result 4 a sign of its own: the body and the
            // hardware slot both give 0. No slot has failed before it, so these cases enter the
            // fallback by themselves.
            S().processAnswer = 4; // the fallback stops after processing: it was reached
            DRAW_ARGS d{};
            INDEXED_DRAW_ARGS id{};
            const uint32_t r = indexed ? DrawIndexedPrimitiveOp(&hal_, 4, &id) : DrawPrimitiveOp(&hal_, 4, &d);
            const WAY want = indexed ? k.indexed : k.plain;
            const bool body = Count(indexed ? "DrawIndexedPrimitiveBody" : "DrawPrimitiveBody") == 1;
            const bool fallback = Count("SwvpProcessVerticesForDraw") == 1;
            EXPECT_EQ(body, want == BODY);
            EXPECT_EQ(fallback, want == FALLBACK);
            // A fallback draw must show no slot call at all, which sets it apart from a draw that
            // was tried in hardware and then fell back.
            EXPECT_EQ(S().slots.size(), want == HARDWARE ? 1u : 0u);
            EXPECT_EQ(r, want == FALLBACK ? 4u : 0u);
        }
    }
}

TEST_F(DrawEntryOpsTest, ForcedSoftwareProcessingSparesPretransformedFixedFunctionDraws) {
    settings_[DS_VKTDW_ForceSWTLPath] = 1;
    struct CASE {
        uint32_t fixedFunction, fvf;
        bool body;
    };
    // A draw stays in hardware when it is fixed function and its position type is exactly 0x004,
    // the transformed position of Direct3D 9. In 0x4004 bit 0x4000 belongs to the position type
    // too, so that row does not count as pretransformed.
    const CASE cases[] = {{1, 0x004, false}, {1, 0x002, true}, {0, 0x004, true}, {1, 0x4004, true}};
    for (const CASE& k : cases) {
        SCOPED_TRACE(testing::Message() << k.fixedFunction << " " << std::hex << k.fvf);
        orx_test::draw::Reset();
        S().path = 1;
        c_->fixedFunction = k.fixedFunction;
        decl_.FvfCode = k.fvf;
        DRAW_ARGS d{};
        INDEXED_DRAW_ARGS id{};
        EXPECT_EQ(DrawPrimitiveOp(&hal_, 4, &d), 0u);
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
        // One plain and one indexed draw are made per row, so the two bodies together run twice or
        // not at all, and the slots the other way round.
        EXPECT_EQ(Count("DrawPrimitiveBody") + Count("DrawIndexedPrimitiveBody"), k.body ? 2u : 0u);
        EXPECT_EQ(S().slots.size(), k.body ? 0u : 2u);
    }
}

// ---- the two-pass alpha test

class TwoPassAlphaTest : public DrawEntryOpsTest {
protected:
    // Fulfils the conditions for the two-pass draw at once, so a test can take one away and expect
    // the single draw. Calling it again also repairs the shader entry, the compile state and the
    // patch word, which outlive the context.
    void SetUp() override {
        DrawEntryOpsTest::SetUp();
        hal_.GamePatch[GAME_PATCH_2_LOW] = 0x8000000;
        compileState_.Flags = PS_STATE_SUBSTITUTED;
        entries_[1].substitutedCode = &compileState_; // any block
        entries_[1].substitutedCompileState = &compileState_;
        c_->psTable = entries_;
        // Entry 1 is the last valid shader of the table; a test moves the handle to 2 to step just
        // past the end.
        c_->psPositiveCount = 2;
        c_->psNegativeCount = 0;
        c_->currentPixelShader = 1;
        uint32_t* rs = c_->renderStates;
        rs[D3DRS_ALPHATESTENABLE] = 1;
        rs[D3DRS_ZWRITEENABLE] = 1;
        rs[D3DRS_COLORWRITEENABLE] = 0xF;
        // The colour write mask exists twice, as a render state and as this copy. The passes have
        // to change and restore both, and the snapshots record both.
        c_->colorWriteEnable[0] = 0xF;
        rs[D3DRS_ALPHABLENDENABLE] = 1;
        rs[D3DRS_FOGENABLE] = 1;
        // In Direct3D 9, 4 is less-or-equal and 3 is equal; the second pass is expected to switch
        // from the one to the other.
        rs[D3DRS_ZFUNC] = 4;
        // What each pass's slot sees.
        S().onSlot = [this](HAL_CONTEXT*, uint32_t, void* draw) {
            const uint32_t* r = c_->renderStates;
            // Taken inside the slot, because after the draw the states are back and would show
            // nothing of the two passes.
            passes_.push_back({r[D3DRS_COLORWRITEENABLE], c_->colorWriteEnable[0], r[D3DRS_ALPHABLENDENABLE],
                               r[D3DRS_FOGENABLE], r[D3DRS_ZFUNC], r[D3DRS_ZWRITEENABLE],
                               support_->pixelLinkWord & 0x8u, S().swaps,
                               static_cast<uint32_t>(static_cast<INDEXED_DRAW_ARGS*>(draw)->BaseVertex)});
            S().marks.push_back(0xEEEE); // separates the ids marked before each pass
        };
    }
    // An even number of swaps means the original program is in place again, so this holds after an
    // ordinary single draw as well as after both passes.
    bool StatesAsBefore() const {
        const uint32_t* rs = c_->renderStates;
        return rs[D3DRS_COLORWRITEENABLE] == 0xF && c_->colorWriteEnable[0] == 0xF && rs[D3DRS_ALPHABLENDENABLE] == 1 &&
               rs[D3DRS_FOGENABLE] == 1 && rs[D3DRS_ZFUNC] == 4 && rs[D3DRS_ZWRITEENABLE] == 1 &&
               (support_->pixelLinkWord & 0x8) == 0 && S().swaps % 2 == 0;
    }

    PS_COMPILE_STATE compileState_{};
    PS_OBJECT_ENTRY entries_[2]{};
    std::vector<Words> passes_; // colour write (state, copy), blend, fog, zfunc, zwrite, link bit, swaps, base
};

TEST_F(TwoPassAlphaTest, PassOneWritesDepthWithTheAlternateProgramAndPassTwoDrawsColourWhereEqual) {
    INDEXED_DRAW_ARGS id{};
    id.BaseVertex = 12;
    // Cleared first, so bit 0x20 found afterwards was set by this draw.
    c_->programChange = 0;
    EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
    ASSERT_EQ(passes_.size(), 2u);
    // The first pass has colour writes, blending and fog off, the depth test unchanged at 4, depth
    // writes on and the alternate program in after one swap.
    EXPECT_EQ(passes_[0], (Words{0, 0, 0, 0, 4, 1, 0x8, 1, 12}));
    // The second pass has colour, blending and fog back, the depth test at 3, depth writes off and
    // the original program in after the second swap. The base vertex is 12 in both, so the first
    // pass may not spoil the arguments for the second.
    EXPECT_EQ(passes_[1], (Words{0xF, 0xF, 1, 1, 3, 0, 0, 2, 12}));
    EXPECT_TRUE(StatesAsBefore());
    EXPECT_EQ(c_->programChange & 0x20, 0x20u);
    // 0xEEEE closes the marks made before each pass. Ids 69, 17 and 18 are marked when changed and
    // again when put back between the passes; 13 and 7 are marked before the second pass and again
    // at the end.
    EXPECT_EQ(S().marks, (Words{69, 17, 18, 0xEEEE, 69, 13, 7, 17, 18, 0xEEEE, 2, 13, 7}));
    EXPECT_EQ(Count("EmitDrawEpilogue"), 1u);
}

TEST_F(TwoPassAlphaTest, AFailureInEitherPassPutsEverythingBack) {
    for (uint32_t failing : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "pass " << failing + 1);
        orx_test::draw::Reset();
        passes_.clear();
        // The fixture is rebuilt by hand inside the test. TearDown has to come first, because it
        // frees through the old context, and SetUp resets the doubles, so the slot answers are set
        // after it.
        TearDown();
        SetUp();
        S().slotResults = failing == 0 ? Words{4} : Words{0, 4};
        c_->fallbackAllowed = 0;
        INDEXED_DRAW_ARGS id{};
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 4u);
        EXPECT_EQ(passes_.size(), failing + 1);
        EXPECT_TRUE(StatesAsBefore());
        // Two swaps in both cases: a failure in the first pass must still put the original program
        // back.
        EXPECT_EQ(S().swaps, 2u);
        EXPECT_EQ(Count("EmitDrawEpilogue"), 0u);
        // If the first pass fails, the depth states were not touched yet, so 13 and 7 are not
        // marked. If the second fails, the marks are the same as for a successful draw.
        if (failing == 0)
            EXPECT_EQ(S().marks, (Words{69, 17, 18, 0xEEEE, 69, 17, 18}));
        else
            EXPECT_EQ(S().marks, (Words{69, 17, 18, 0xEEEE, 69, 13, 7, 17, 18, 0xEEEE, 2, 13, 7}));
    }
}

TEST_F(TwoPassAlphaTest, EveryConditionIsNeeded) {
    struct CASE {
        const char* name;
        std::function<void()> change;
    };
    // Each row spoils one condition of the full setup. The draw must then still succeed, but in
    // one pass and with no program swap.
    const CASE cases[] = {
        {"no patch bit", [this] { hal_.GamePatch[GAME_PATCH_2_LOW] = 0; }},
        {"no pixel shader", [this] { c_->currentPixelShader = 0; }},
        {"no alpha test", [this] { c_->renderStates[D3DRS_ALPHATESTENABLE] = 0; }},
        {"no depth writes", [this] { c_->renderStates[D3DRS_ZWRITEENABLE] = 0; }},
        {"no colour writes", [this] { c_->renderStates[D3DRS_COLORWRITEENABLE] = 0; }},
        {"no alternate program", [this] { entries_[1].substitutedCompileState = nullptr; }},
        {"alternate not flagged", [this] { compileState_.Flags = 0; }},
        {"shader beyond the table", [this] { c_->currentPixelShader = 2; }},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        orx_test::draw::Reset();
        passes_.clear();
        TearDown();
        SetUp();
        // Comes after SetUp, which would otherwise undo the change. The changes themselves are
        // undone by SetUp in the next row.
        k.change();
        INDEXED_DRAW_ARGS id{};
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
        EXPECT_EQ(passes_.size(), 1u);
        EXPECT_EQ(S().swaps, 0u);
    }
}

// ---- application 303: two-sided stencil in two draws

TEST_F(DrawEntryOpsTest, TwoSidedStencilIsDrawnClockwiseThenCounterClockwiseAndPutBack) {
    hal_.ApplicationId = 303;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = kProfile;
    uint32_t* rs = c_->renderStates;
    rs[D3DRS_TWOSIDEDSTENCILMODE] = 1;
    // Stencil starts disabled, so the 1 seen in both draws has to come from the entry, and the 0
    // has to be back afterwards.
    rs[D3DRS_STENCILENABLE] = 0;
    rs[D3DRS_CULLMODE] = 1;
    rs[D3DRS_STENCILFAIL] = 1, rs[D3DRS_STENCILZFAIL] = 2, rs[D3DRS_STENCILPASS] = 3, rs[D3DRS_STENCILFUNC] = 8;
    rs[D3DRS_STENCILREF] = 0x10, rs[D3DRS_STENCILMASK] = 0xF0, rs[D3DRS_STENCILWRITEMASK] = 0x0F;
    rs[D3DRS_CCW_STENCILFAIL] = 4, rs[D3DRS_CCW_STENCILZFAIL] = 5, rs[D3DRS_CCW_STENCILPASS] = 6,
    rs[D3DRS_CCW_STENCILFUNC] = 7;
    // The back reference and masks live in the context and not among the render states, and they
    // differ from the front ones, so the second draw shows whether they were carried over.
    c_->backStencilRef = 0x20, c_->backStencilMask = 0xAA, c_->backStencilWriteMask = 0x55;
    // A copy of 256 render states, so a change left behind in a state this test does not name is
    // also caught.
    std::vector<uint32_t> before(rs, rs + 256);
    std::vector<Words> draws;
    S().onSlot = [&](HAL_CONTEXT*, uint32_t, void* draw) {
        auto* a = static_cast<INDEXED_DRAW_ARGS*>(draw);
        draws.push_back({rs[D3DRS_TWOSIDEDSTENCILMODE], rs[D3DRS_STENCILENABLE], rs[D3DRS_CULLMODE],
                         rs[D3DRS_STENCILFAIL], rs[D3DRS_STENCILZFAIL], rs[D3DRS_STENCILPASS], rs[D3DRS_STENCILFUNC],
                         rs[D3DRS_STENCILREF], rs[D3DRS_STENCILMASK], rs[D3DRS_STENCILWRITEMASK],
                         static_cast<uint32_t>(a->BaseVertex)});
        S().marks.push_back(0xEEEE);
    };
    for (uint32_t firstResult : {0u, 4u}) {
        SCOPED_TRACE(firstResult);
        draws.clear();
        // The marks are cleared by themselves. A Reset would be too much here, since the slot
        // callback set before the loop is still needed.
        S().marks.clear();
        S().slotResults = {firstResult};
        INDEXED_DRAW_ARGS id{};
        id.BaseVertex = 21;
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), firstResult);
        ASSERT_EQ(draws.size(), firstResult == 0 ? 2u : 1u);
        // The first draw has two-sided mode off, stencil on, cull mode 2 and the front values. The
        // second has cull mode 3, operations 4, 5, 6, function 7 and the back values 0x20, 0xAA
        // and 0x55.
        EXPECT_EQ(draws[0], (Words{0, 1, 2, 1, 2, 3, 8, 0x10, 0xF0, 0x0F, 21}));
        if (firstResult == 0) {
            EXPECT_EQ(draws[1], (Words{0, 1, 3, 4, 5, 6, 7, 0x20, 0xAA, 0x55, 21}));
        }
        EXPECT_EQ(std::vector<uint32_t>(rs, rs + 256), before);
        Words marks = {76, 32, 12, 0xEEEE};
        if (firstResult == 0)
            marks.insert(marks.end(), {12, 36, 35, 33, 34, 37, 38, 39, 0xEEEE});
        // The closing list holds the same ten ids on both ways out: even if the first draw fails
        // and the second is not made, the whole group is put back and marked.
        marks.insert(marks.end(), {76, 32, 36, 12, 35, 33, 34, 37, 38, 39});
        EXPECT_EQ(S().marks, marks);
    }
    // Without the profile, or with one-sided stencil, one draw.
    hal_.GamePatch[GAME_PATCH_2_HIGH] = 0;
    draws.clear();
    INDEXED_DRAW_ARGS id{};
    EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
    EXPECT_EQ(draws.size(), 1u);
}

// ---- stride-0 streams

TEST_F(DrawEntryOpsTest, StrideZeroStreamsAreMarkedAndExpandedInLocalAndAgpMemory) {
    // The streams have different element sizes, so the copy size of 8 can come from stream 1
    // alone.
    decl_.StreamCount = 3;
    decl_.Streams[0].Bytes = 12;
    decl_.Streams[1].Bytes = 8;
    decl_.Streams[2].Bytes = 4;
    struct CASE {
        uint32_t pool;
        bool expanded;
    };
    // The mark is expected in all five pools, the expansion in pools 2 and 4.
    const CASE cases[] = {{1, false}, {2, true}, {3, false}, {4, true}, {8, false}};
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.pool);
        orx_test::draw::Reset();
        S().path = 1;
        HAL_SURFACE* zero = NewSurface(0, 0, 0, 0);
        HAL_SURFACE* strided = NewSurface(0, 0, 0, 0);
        zero->Pool = k.pool;
        // The mark is bit 0x20000. This surface starts without it and must gain it, going from 0x1
        // to 0x20001, while the strided one starts with it and must lose it. Bit 0x1 has to
        // survive in both.
        zero->Flags2 = 0x1;
        strided->Pool = 2;
        strided->Flags2 = 0x20001;
        c_->streams[1] = CONTEXT3D_STREAM{};
        c_->streams[1].buffer = zero;
        c_->streams[1].offset = 44;
        c_->streams[2] = CONTEXT3D_STREAM{};
        c_->streams[2].buffer = strided;
        c_->streams[2].stride = 16;
        INDEXED_DRAW_ARGS id{};
        // The expansion covers vertices from 0 to the end of the range, so its count is 5 + 30 =
        // 35 and not 30.
        id.MinIndex = 5;
        id.NumVertices = 30;
        EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
        EXPECT_EQ(zero->Flags2, 0x20001u);
        EXPECT_EQ(strided->Flags2, 0x1u);
        ASSERT_EQ(S().copies.size(), k.expanded ? 1u : 0u);
        if (k.expanded) {
            EXPECT_EQ(S().copies[0].Surface, zero);
            EXPECT_EQ(S().copies[0].Count, 35u);
            EXPECT_EQ(S().copies[0].Size, 8u);
            EXPECT_EQ(S().copies[0].Offset, 44u);
        }
    }
    // A sum beyond 32 bits expands nothing but still marks; chip 11 does neither; the plain entries do neither.
    orx_test::draw::Reset();
    S().path = 1;
    HAL_SURFACE* zero = NewSurface(0, 0, 0, 0);
    zero->Pool = 2;
    c_->streams[1] = CONTEXT3D_STREAM{};
    c_->streams[1].buffer = zero;
    INDEXED_DRAW_ARGS wrap{};
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits. Taking that as the count would expand 16
    // vertices for a range far beyond them, so no copy may be made.
    wrap.MinIndex = 0xFFFFFFF0;
    wrap.NumVertices = 0x20;
    EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &wrap), 0u);
    EXPECT_TRUE(S().copies.empty());
    EXPECT_EQ(zero->Flags2, 0x20000u);
    zero->Flags2 = 0;
    drawContext_.ChipType = 11;
    INDEXED_DRAW_ARGS id{};
    id.NumVertices = 3;
    EXPECT_EQ(DrawIndexedPrimitiveOp(&hal_, 4, &id), 0u);
    EXPECT_EQ(zero->Flags2, 0u);
    // Back to a chip other than 11, so the flag staying 0 is now due to the choice of entry and
    // not to the chip.
    drawContext_.ChipType = 9;
    EXPECT_EQ(DrawIndexedPrimitive2Op(&hal_, 4, &id), 0u);
    EXPECT_EQ(zero->Flags2, 0u);
    EXPECT_TRUE(S().copies.empty());
}

// ---- multi-GPU resynchronisation

TEST_F(DrawEntryOpsTest, APendingResyncGoesToEveryGpuOnceUnlessHeld) {
    auto gpu = std::make_unique<HW_GPU_INFO>();
    adapter_->GpuInfo = gpu.get();
    adapter_->GpuMask = 0x3;
    gpu->ResyncPending = 1;
    adapter_->ResyncHeld = 1;
    DRAW_ARGS d{};
    EXPECT_EQ(DrawPrimitiveOp(&hal_, 4, &d), 0u);
    EXPECT_TRUE(S().syncKinds.empty());
    // Holding back does not discard: the request is still there for the draw after the hold ends.
    EXPECT_EQ(gpu->ResyncPending, 1u);
    adapter_->ResyncHeld = 0;
    EXPECT_EQ(DrawPrimitiveOp(&hal_, 4, &d), 0u);
    INDEXED_DRAW_ARGS id{};
    EXPECT_EQ(DrawIndexedPrimitive2Op(&hal_, 4, &id), 0u);
    // One sync of kind 6 for two draws: the first clears the request, so the indexed draw finds
    // nothing left to do.
    EXPECT_EQ(S().syncKinds, Words{6});
    EXPECT_EQ(gpu->ResyncPending, 0u);
    // The GPU block belongs to this test and is destroyed when it returns, while the adapter lives
    // on in the fixture. Clearing the pointer keeps TearDown from meeting a dangling one.
    adapter_->GpuInfo = nullptr;
}

} // namespace
