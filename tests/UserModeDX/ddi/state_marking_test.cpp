// Dirty marking of render-state ids, the constant dirty masks, the list helpers and the default state of a
// new device, on a 3D context whose dirty slots follow the hardware handler table.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "doubles/state_doubles.h"
#include "support/stand_ins.h"

// This program stands in for the default-state loader (tests.cmake); these tests run the real one.
ORX_REAL_DECLARE(LoadDefaultState);

namespace {

// The dirty slots of a context working on a copy of the hardware handler table, numbered by the 3D context
// module.
void NumberSlots(CONTEXT_3D* c, const RS_HANDLER_TABLE& table) {
    // The byte count comes from the context's own array, so the table passed in must be at least
    // that large. Working on a copy keeps the shared hardware table unchanged whatever happens to
    // the context.
    std::memcpy(c->state.handlerCopy, table, sizeof c->state.handlerCopy);
    c->state.handlerTable = c->state.handlerCopy;
    // Runs last because the slots are numbered from the table that handlerTable now points at.
    BuildDirtyGroupSlots(c);
}

// Fixture with a fresh, numbered context for each test. Its helpers follow the same path as the
// marking code: stateClass turns an id into a dirty group, and the group's slot array turns it
// into a mask word.
class StateMarking : public ::testing::Test {
protected:
    void SetUp() override {
        // The misuse setting takes no context, so it outlives the fixture. It is off here because
        // some tests pass ids outside the table, and TearDown turns it back on for whatever runs
        // next.
        SetStateMisuseStop(0);
        NumberSlots(ctx(), kRsHandlerTableHw);
    }
    void TearDown() override { SetStateMisuseStop(1); }

    CONTEXT_3D* ctx() { return context.get(); }
    RS_DIRTY_GROUP& Group(uint32_t id) { return context->dirtyGroups[context->stateClass[id]]; }
    // Ids can share a slot, so this may return bits that were marked through a different id.
    uint32_t Mask(uint32_t id) { return Group(id).mask[Group(id).slot[id]]; }
    std::vector<uint32_t> Listed(uint32_t cls) {
        const RS_DIRTY_GROUP& g = context->dirtyGroups[cls];
        // Entries at count and beyond are not part of the list, so the copy stops there.
        return std::vector<uint32_t>(g.ids, g.ids + g.count);
    }

    // make_unique value-initialises the context, which is why the tests can expect zero counts and
    // masks before the first mark.
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
};

// A mark sets bit (sub-index mod 32) in the mask of the id's slot, and the id joins its group's
// list just when that slot was not yet dirty. Marking ALPHAREF with sub-indices 0 and 3 therefore
// gives one list entry and the mask 0x1 | 0x8 = 0x9.
TEST_F(StateMarking, MarksListOnceAndCollectTheirBits) {
    struct Mark {
        uint32_t id, subIndex;
    };
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        uint32_t cls;
        std::vector<uint32_t> listed;
        // maskOf may name an id that was never marked. Reading the bits through it proves that it
        // shares the slot of the marked one.
        uint32_t maskOf, mask;
    };
    // Traced examples: sub-index 33 mod 32 is 1, giving 0x2, and 257 mod 32 is also 1. The three
    // stage operations mark bits 2, 0 and 7 of one word, so 0x4 | 0x1 | 0x80 = 0x85, while the
    // list keeps just the first id, ALPHAOP.
    const Case cases[] = {
        {"one id twice", {{RSID_ALPHAREF, 0}, {RSID_ALPHAREF, 3}}, 0, {RSID_ALPHAREF}, RSID_ALPHAREF, 0x9},
        {"two ids of one slot: the first is listed",
         {{RSID_ZFUNC, 0}, {RSID_ZENABLE_ON, 4}},
         1,
         {RSID_ZFUNC},
         RSID_ZENABLE_ON,
         0x11},
        {"sub-index 33 is bit 1", {{RSID_SAMP_ADDRESSU, 33}}, 1, {RSID_SAMP_ADDRESSU}, RSID_SAMP_ADDRESSU, 0x2},
        {"stages 0 and 5",
         {{RSID_TSS_COLOROP, 0}, {RSID_TSS_COLOROP, 5}},
         0,
         {RSID_TSS_COLOROP},
         RSID_TSS_COLOROP,
         0x21},
        {"stage operations share a slot",
         {{RSID_TSS_ALPHAOP, 2}, {RSID_TSS_COLOROP, 0}, {RSID_TSS_RESULTARG, 7}},
         0,
         {RSID_TSS_ALPHAOP},
         RSID_TSS_COLOROP,
         0x85},
        {"vertex sampler 257 is bit 1",
         {{RSID_SAMP_MINFILTER, 257}},
         1,
         {RSID_SAMP_MINFILTER},
         RSID_SAMP_MAGFILTER,
         0x2},
        {"different slots keep their order",
         {{RSID_ALPHAFUNC, 0}, {RSID_ALPHAREF, 0}, {RSID_ALPHAFUNC, 1}},
         0,
         {RSID_ALPHAFUNC, RSID_ALPHAREF},
         RSID_ALPHAFUNC,
         0x3},
        {"a no-op id lists in slot 0", {{RSID_UNNAMED_70, 2}}, 0, {RSID_UNNAMED_70}, RSID_UNNAMED_70, 0x4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new context drops the marks of the previous case. The slot numbers live in the context
        // too, so they have to be built again.
        context = std::make_unique<CONTEXT_3D>();
        NumberSlots(ctx(), kRsHandlerTableHw);
        // A mark word holds the id in its low 16 bits and the sub-index from bit 16 upwards.
        for (const Mark& m : k.marks)
            MarkStateDirty(ctx(), m.id | m.subIndex << 16);
        EXPECT_EQ(Listed(k.cls), k.listed);
        EXPECT_EQ(Mask(k.maskOf), k.mask);
        EXPECT_EQ(context->anyDirty, 1u);
    }
}

TEST_F(StateMarking, IdsOutsideTheTableMarkNothing) {
    // 0x1F00D2 is id 210 with sub-index 31, so the range check must look at the id after the
    // sub-index has been split off.
    for (uint32_t id : {210u, 211u, 0xFFFFu, 0x1F00D2u}) {
        MarkStateDirty(ctx(), id);
        for (const RS_DIRTY_GROUP& g : context->dirtyGroups)
            EXPECT_EQ(g.count, 0u) << id;
        EXPECT_EQ(context->anyDirty, 0u) << id;
    }
    // Bits above the sub-index field are not part of the id.
    MarkStateDirty(ctx(), RSID_ALPHAREF | 0x2u << 16 | 0x80000000u);
    EXPECT_EQ(Listed(0), (std::vector<uint32_t>{RSID_ALPHAREF}));
    // Sub-index 2 gives bit 2, which is 0x4; bit 31 of the mark word leaves no trace.
    EXPECT_EQ(Mask(RSID_ALPHAREF), 0x4u);
}

TEST_F(StateMarking, ConstantMasks) {
    SetAllDirtyBits(ctx());
    for (uint32_t i = 0; i < CONTEXT3D_CONST_MASK_WORDS; ++i) {
        EXPECT_EQ(context->constMaskVs[i], 0xFFFFFFFFu);
        EXPECT_EQ(context->constMaskFf[i], 0xFFFFFFFFu);
    }
    // SetAllDirtyBits filled both masks, so single bits can be seen again just on a new context.
    context = std::make_unique<CONTEXT_3D>();
    // Constant 37 is bit 5 of word 1 (37 = 32 + 5), hence 0x20 below.
    MarkFfConstantDirty(ctx(), 37);
    MarkFfConstantQuadDirty(ctx(), 64 + 30); // bits 30 and 31 of word 2; the rest stays inside that word
    EXPECT_EQ(context->constMaskFf[1], 0x20u);
    EXPECT_EQ(context->constMaskFf[2], 0xC0000000u);
    // A run of four from bit 30 would spill into bits 0 and 1 of this word if it carried over;
    // zero shows that it does not.
    EXPECT_EQ(context->constMaskFf[3], 0u);
    // The fixed-function marks leave the vertex-shader mask alone.
    EXPECT_EQ(context->constMaskVs[1], 0u);
}

TEST_F(StateMarking, ListHelpers) {
    LH_LIST_ENTRY head, a, b, c;
    // Walks the ring in both directions and compares the results, so a wrong Previous link is
    // caught even when the Next links are right. Both walks end at the head, which must have been
    // initialised first.
    auto order = [&]() {
        std::vector<LH_LIST_ENTRY*> forward, backward;
        for (LH_LIST_ENTRY* n = head.Next; n != &head; n = n->Next)
            forward.push_back(n);
        for (LH_LIST_ENTRY* n = head.Previous; n != &head; n = n->Previous)
            backward.insert(backward.begin(), n);
        EXPECT_EQ(forward, backward);
        return forward;
    };
    ListInit(&head);
    EXPECT_EQ(head.Next, &head);
    EXPECT_EQ(head.Previous, &head);
    ListInsertTail(&head, &a);
    ListInsertTail(&head, &b);
    ListInsertHead(&head, &c);
    EXPECT_EQ(order(), (std::vector<LH_LIST_ENTRY*>{&c, &a, &b}));
    ListRemove(&a);
    EXPECT_EQ(order(), (std::vector<LH_LIST_ENTRY*>{&c, &b}));
    // A removed node is linked to itself, whereas a popped node keeps its old links. Self-links
    // therefore cannot be used to tell whether a popped node has left the list.
    EXPECT_EQ(a.Next, &a);
    EXPECT_EQ(a.Previous, &a);
    ListPopFront(&head);
    EXPECT_EQ(order(), (std::vector<LH_LIST_ENTRY*>{&b}));
    EXPECT_EQ(c.Next, &b); // the popped node keeps its own links
    // The removed node can be inserted again: the list becomes b, a, and popping the back takes a
    // off once more.
    ListInsertTail(&head, &a);
    ListPopBack(&head);
    EXPECT_EQ(order(), (std::vector<LH_LIST_ENTRY*>{&b}));
    ListRemove(&b);
    EXPECT_EQ(order(), std::vector<LH_LIST_ENTRY*>{});
}

// ---- the default state
class DefaultState : public StateMarking {
protected:
    void SetUp() override {
        // The base set-up comes first because it numbers the slots of the context that the lines
        // below point the HAL at.
        StateMarking::SetUp();
        // The record of refreshed capabilities is shared between tests, so entries of an earlier
        // test must go.
        orx_test::RefreshedCaps().clear();
        gpu = std::make_unique<HW_GPU_INFO>();
        // These values come back in StagesAndSamplers: 1280 by 1024 as viewport and scissor size,
        // 12 as sampler state 20.
        gpu->Mode[0].Width = 1280;
        gpu->Mode[0].Height = 1024;
        gpu->MaxMipLevels = 12;
        adapter.GpuInfo = gpu.get();
        adapter.GpuCount = 1;
        hal.HwAdapter = &adapter;
        hal.EngineLimits = limits;
        // This is a raw pointer into the fixture's context. A test that replaces the context must
        // set it again, or it dangles.
        hal.Current3D = ctx();
        limits[HW_LIMIT_TEXTURE_STAGES] = 8;
        limits[HW_LIMIT_WORD1] = 16;
        // With one render target, just target 0 receives colour writes; StoredValuesAndMarks
        // expects those of target 1 to stay 0.
        limits[HW_LIMIT_RENDER_TARGETS] = 1;
        device.Hal = &hal;
        // A non-zero start value shows whether the load got as far as clearing this word.
        device.SpareWord = 0x55;
        // The capability copies of a chip-9 context, as its shader support made them.
        context->chipType = 9;
        // The loader's loops follow these counts: 8 texture stages, 16 samplers and no vertex
        // samplers.
        context->caps0 = 8;
        context->caps1 = 16;
        context->caps2 = 0;
    }
    uint32_t Load() { return orx_real_LoadDefaultState(&device); }
    // Render states keep floats as raw bits, so expected values are compared as bit patterns.
    static uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

    std::unique_ptr<HW_GPU_INFO> gpu;
    HW_ADAPTER adapter{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HAL_CONTEXT hal{};
    LH_DEVICE device{};
};

TEST_F(DefaultState, EverythingDirtyAndTheFirstListedIdOfItsClassIs44) {
    EXPECT_EQ(Load(), 1u);
    EXPECT_EQ(orx_test::RefreshedCaps(), std::vector<HAL_CONTEXT*>{&hal});
    EXPECT_EQ(context->anyDirty, 1u);
    for (uint32_t i = 0; i < CONTEXT3D_CONST_MASK_WORDS; ++i) {
        EXPECT_EQ(context->constMaskVs[i], 0xFFFFFFFFu);
        EXPECT_EQ(context->constMaskFf[i], 0xFFFFFFFFu);
    }
    // Stops the test on an empty list, as ids[0] would then mean nothing.
    ASSERT_GT(context->dirtyGroups[1].count, 0u);
    EXPECT_EQ(context->dirtyGroups[1].ids[0], RSID_VERTEX_LIGHTING);
    // Point-sprite enable is class 1; point size is the first class-0 id.
    EXPECT_EQ(context->dirtyGroups[0].ids[0], RSID_POINTSIZE);
    // Every id is listed once.
    std::vector<uint32_t> seen(RS_ID_COUNT);
    // The counters span all groups, so an id listed in two groups fails just like one listed twice
    // in the same group.
    for (const RS_DIRTY_GROUP& g : context->dirtyGroups) {
        for (uint32_t i = 0; i < g.count; ++i)
            EXPECT_EQ(++seen[g.ids[i]], 1u) << g.ids[i];
    }
}

TEST_F(DefaultState, StoredValuesAndMarks) {
    ASSERT_EQ(Load(), 1u);
    const uint32_t* rs = context->renderStates;
    struct Value {
        const char* name;
        uint32_t stored, expected;
    };
    // Some rows pack several small words into one number, one hex digit each: 0x110 means the
    // point-sprite words are 1, 1, 0, and 0x0102 means the draw-state words are 0, 1, 0, 2. The W
    // range row XORs the bits of near and far, so 0 means they are equal. The rows ending in
    // "stays" check that the load leaves zero there.
    const Value values[] = {
        {"vertex lighting switch", context->stateId44Value, 1},
        {"POINTSPRITEENABLE", rs[156], 0},
        {"point-sprite words",
         context->pointSpriteWords[0] << 8 | context->pointSpriteWords[1] << 4 | context->pointSpriteWords[2], 0x110},
        {"POINTSIZE", rs[154], F(1.0f)},
        {"POINTSIZE_MIN", rs[155], F(1.0f)},
        {"point words", F(context->pointWords[2]), F(1.0f)},
        {"POINTSIZE_MAX", rs[166], F(1.0f)},
        {"CLIPPING", rs[136], 1},
        {"LASTPIXEL", rs[16], 1},
        {"SRCBLEND", rs[19], 2},
        {"DESTBLEND", rs[20], 1},
        {"BLENDOP", rs[171], 1},
        {"BLENDFACTOR", rs[193], 0xFFFFFFFF},
        {"ALPHAFUNC", rs[25], 8},
        {"CULLMODE", rs[22], 3},
        {"FOGEND", rs[37], F(1.0f)},
        {"FOGDENSITY", rs[38], F(1.0f)},
        {"FILLMODE", rs[8], 3},
        {"SHADEMODE", rs[9], 2},
        {"ZENABLE", rs[7], 1},
        {"depth enable", context->depthEnable, 1},
        {"ZFUNC", rs[23], 4},
        {"W range", F(context->wNear) ^ F(context->wFar), 0},
        {"W near", F(context->wNear), F(1.0f)},
        {"STENCILFUNC", rs[56], 8},
        {"STENCILPASS", rs[55], 1},
        {"STENCILMASK", rs[58], 0xFFFFFFFF},
        {"STENCILWRITEMASK", rs[59], 0xFFFFFFFF},
        {"pixel constant 4", context->pixelConstant4Color, 0xFFFFFFFF},
        {"line width", F(context->lineWidth), F(1.0f)},
        {"COLORWRITEENABLE", rs[168], 0xF},
        {"COLORWRITEENABLE1 (one target only)", rs[190], 0},
        {"target 0 colour writes", context->colorWriteEnable[0], 0xF},
        {"target 1 colour writes", context->colorWriteEnable[1], 0},
        {"render-target word", context->renderTargetWord, 1},
        {"default-state words", context->defaultStateWords[0] << 4 | context->defaultStateWords[1], 0x10},
        {"spare word of the device", device.SpareWord, 0},
        {"viewport change", context->viewportChange, 0x300},
        {"draw-state words",
         context->drawStateWords[0] << 12 | context->drawStateWords[1] << 8 | context->drawStateWords[2] << 4 |
             context->drawStateWords[3],
         0x0102},
        {"ZWRITEENABLE stays", rs[14], 0},
        {"ALPHABLENDENABLE stays", rs[27], 0},
    };
    for (const Value& v : values)
        EXPECT_EQ(v.stored, v.expected) << v.name;

    struct MarkCase {
        uint32_t id, mask;
    };
    // States kept per stage carry one bit for each of the 8 stages (0xFF), sampler states one for
    // each of the 16 samplers (0xFFFF), and single states just bit 0.
    const MarkCase marks[] = {
        {RSID_WRAP, 0xFF},
        {RSID_COLORWRITEENABLE, 0x1},
        {RSID_TSS_COLOROP, 0xFF},
        {RSID_TSS_TEXCOORDINDEX, 0xFF},
        {RSID_TSS_RESULTARG, 0xFF},
        {RSID_TEXTURE, 0xFFFF},
        {RSID_SAMP_ADDRESSU, 0xFFFF},
        {RSID_SAMP_MAXMIPLEVEL, 0xFFFF},
        {RSID_SAMP_SRGBTEXTURE, 0xFFFF},
        {RSID_VIEWPORT, 0x1},
        {RSID_LINE_WIDTH, 0x1},
        {RSID_W_RANGE, 0x1},
        {RSID_ZENABLE_ON, 0x1},
        {RSID_STENCILFAIL, 0x1},
    };
    for (const MarkCase& m : marks)
        EXPECT_EQ(Mask(m.id), m.mask) << "id " << m.id;
}

TEST_F(DefaultState, StagesAndSamplers) {
    ASSERT_EQ(Load(), 1u);
    for (uint32_t s = 0; s < 8; ++s) {
        SCOPED_TRACE(testing::Message() << "stage " << s);
        const uint32_t* st = context->stages[s].state;
        // Stage 0 alone gets working operations; the others hold 1, the Direct3D value for a
        // disabled stage.
        EXPECT_EQ(st[1], s == 0 ? 4u : 1u); // COLOROP
        EXPECT_EQ(st[4], s == 0 ? 2u : 1u); // ALPHAOP
        EXPECT_EQ(st[2], 2u);               // COLORARG1 texture
        EXPECT_EQ(st[3], 1u);               // COLORARG2 current
        EXPECT_EQ(st[5], 2u);
        EXPECT_EQ(st[6], 1u);
        EXPECT_EQ(st[11], s); // TEXCOORDINDEX
        EXPECT_EQ(st[28], 1u);
    }
    EXPECT_EQ(context->stages[8].state[1], 0u); // beyond the stage count
    for (uint32_t s = 0; s < 16; ++s) {
        SCOPED_TRACE(testing::Message() << "sampler " << s);
        const uint32_t* st = context->stages[s].state;
        // Pairs of state index and expected value. Samplers use the same stages array as the
        // texture stages, so entries 8 to 15 hold sampler states without stage operations.
        const uint32_t expected[][2] = {{13, 1}, {14, 1}, {25, 1},  {16, 1}, {17, 1},
                                        {18, 0}, {21, 1}, {20, 12}, {29, 0}};
        for (const auto& e : expected)
            EXPECT_EQ(st[e[0]], e[1]) << "state " << e[0];
    }
    EXPECT_EQ(context->stages[16].state[13], 0u); // no vertex samplers on this chip
    const CONTEXT3D_VIEWPORT& vp = context->viewport;
    EXPECT_EQ(vp.x, 0u);
    EXPECT_EQ(vp.y, 0u);
    EXPECT_EQ(vp.width, 1280u);
    EXPECT_EQ(vp.height, 1024u);
    EXPECT_EQ(vp.minZ, 0.0f);
    EXPECT_EQ(vp.maxZ, 1.0f);
    EXPECT_EQ(context->scissor.left, 0);
    EXPECT_EQ(context->scissor.top, 0);
    EXPECT_EQ(context->scissor.right, 1280);
    EXPECT_EQ(context->scissor.bottom, 1024);
}

TEST_F(DefaultState, VertexSamplersMarkTheirSamplerNumbers) {
    // Without pixel samplers the masks show the vertex samplers alone; sixteen pixel samplers
    // would set 0xFFFF and hide bits 1 and 2.
    context->caps1 = 0;
    context->caps2 = 2;
    ASSERT_EQ(Load(), 1u);
    // Samplers 257 and 258 keep five bits of their numbers: bits 1 and 2.
    EXPECT_EQ(Mask(RSID_SAMP_ADDRESSU), 0x6u);
    EXPECT_EQ(Mask(RSID_SAMP_MAXMIPLEVEL), 0x6u);
    EXPECT_EQ(Mask(RSID_TEXTURE), 0u);
    // Vertex samplers are numbered from 257 when marked but stored from stage entry 16, so 257 and
    // 258 land in entries 16 and 17.
    for (uint32_t k = 16; k < 18; ++k) {
        EXPECT_EQ(context->stages[k].state[13], 1u);
        EXPECT_EQ(context->stages[k].state[20], 12u);
    }
    EXPECT_EQ(context->stages[0].state[13], 0u);
}

TEST_F(DefaultState, WithoutAContextNothingHappens) {
    hal.Current3D = nullptr;
    // The load answers 1 here as well, so its result does not tell a caller whether any state was
    // written.
    EXPECT_EQ(Load(), 1u);
    EXPECT_EQ(orx_test::RefreshedCaps(), std::vector<HAL_CONTEXT*>{&hal}); // the capabilities still refresh
    EXPECT_EQ(orx_real_LoadDefaultState(nullptr), 1u);
    device.Hal = nullptr;
    EXPECT_EQ(Load(), 1u);
    // Still one entry: the calls with a null device and a null HAL returned before the refresh.
    EXPECT_EQ(orx_test::RefreshedCaps().size(), 1u);
    EXPECT_EQ(device.SpareWord, 0x55u);
}

} // namespace
