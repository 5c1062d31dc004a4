// Draw-time validation through a row of logging operations, the dirty groups with a small handler table, the
// rows and their two run-time choices, and the counting helpers.
#include <functional>
#include <string>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "context3d_tests_common.h"

namespace orx_test {
namespace {

using Log = std::vector<std::string>;

// Each entry is the number of a row slot, in the order validation calls them. The figure after 3
// tells the kind of emission: 1 writes the full state, 0 just what is dirty.
const Log kFull = {"2", "4", "34", "36", "8", "9", "3:1"};
// Differs from the full log in the last entry alone: the steps that derive state run for each of
// these draws, and the saving lies in what slot 3 writes.
const Log kDirty = {"2", "4", "34", "36", "8", "9", "3:0"};

// Joins two expected logs, for a draw that goes through validation twice.
Log operator+(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Records which id a handler was called with and the mask of gathered bits it received, so a test
// can check order and merging together.
struct HandlerCall {
    uint32_t id, mask;
    bool operator==(const HandlerCall&) const = default;
};
std::vector<HandlerCall> g_handlerCalls;
void HandlerA(uint32_t id, uint32_t mask, CONTEXT_3D*) {
    g_handlerCalls.push_back({id, mask});
}
// Adds to its own group while that group is being run. The dirty pass must therefore read the
// count again after each handler, or id 11 would stay listed and unhandled.
void HandlerB(uint32_t id, uint32_t mask, CONTEXT_3D* c) {
    g_handlerCalls.push_back({id, mask});
    // Passes work on to id 11 of the same class, as handlers do by marking.
    RS_DIRTY_GROUP& g = c->dirtyGroups[1];
    // An empty mask means the slot is not listed yet. The test has to come before the bit is set
    // below, or the id would never be appended.
    if (g.mask[g.slot[11]] == 0)
        g.ids[g.count++] = 11;
    g.mask[g.slot[11]] |= 4;
}
// Does the same as HandlerA but is a function of its own, because slots are given out by handler
// address and class.
void HandlerC(uint32_t id, uint32_t mask, CONTEXT_3D*) {
    g_handlerCalls.push_back({id, mask});
}
// Reports failure through the context's error word, as a handler has no return value. Validation
// turns that word into a result of 4.
void HandlerFails(uint32_t id, uint32_t mask, CONTEXT_3D* c) {
    g_handlerCalls.push_back({id, mask});
    c->validateError = 1;
}

// Lists an id as the dirty marking does.
void Mark(CONTEXT_3D* c, uint32_t id, uint32_t bit) {
    // The id's class picks the group and the group's slot table picks the mask. Ids that share a
    // slot gather their bits in one mask, and the first id marked stands in the list for all of
    // them.
    RS_DIRTY_GROUP& g = c->dirtyGroups[c->stateClass[id]];
    if (g.mask[g.slot[id]] == 0)
        g.ids[g.count++] = id;
    g.mask[g.slot[id]] |= 1u << bit;
    c->anyDirty = 1;
}

// Sets up a small handler table and a command buffer manager that logs its reset, and keeps the
// contexts a test makes so they can be released at the end.
class ValidateTest : public Context3DTest {
protected:
    void SetUp() override {
        Context3DTest::SetUp();
        g_handlerCalls.clear();
        // Each entry holds a class and a handler. The table has to be filled before a context is
        // made, because creation derives the classes, groups and slots from it.
        g_testTable[3] = {1, HandlerA};
        g_testTable[7] = {1, HandlerA};
        g_testTable[5] = {1, HandlerB};
        g_testTable[11] = {1, HandlerC};
        g_testTable[4] = {0, HandlerA};
        g_testTable[9] = {2, IgnoreRenderState};
        g_testTable[20] = {0, HandlerFails};
        cmdOps.pfnReset = [](HAL_CONTEXT*) -> uint32_t {
            C3D().log.push_back("reset");
            return 0;
        };
        manager.Ops = &cmdOps;
        hal.CmdBufManager = &manager;
    }
    void TearDown() override {
        hal.CmdBufManager = nullptr;
        // The contexts go before the base fixture is torn down, since their release still needs
        // the owner.
        for (CONTEXT_3D* c : made)
            ReleaseContext3D(&hal, c);
        Context3DTest::TearDown();
    }
    CONTEXT_3D* Make() {
        made.push_back(CreateLinked());
        return made.back();
    }

public:
    // Empties the log first, so that what is checked afterwards belongs to this draw and not to
    // creation or an earlier one. It is public because the case functions reach it through a
    // ValidateTest reference, which protected access from a derived test class would not allow.
    uint32_t Validate() {
        C3D().log.clear();
        return ValidateDrawState(&hal);
    }

    CMDBUF_OPS cmdOps{};
    CMDBUF_MANAGER manager{};
    std::vector<CONTEXT_3D*> made;
};

// Within a class, slots are numbered from 1 in order of id, with a new number for each handler not
// yet seen there. Slot 0 is left to ids whose changes are ignored.
TEST_F(ValidateTest, DirtyGroupSlotsByClassAndHandler) {
    CONTEXT_3D* c = Make();
    EXPECT_EQ(c->dirtyGroupCount, 3u); // highest class 2
    EXPECT_EQ(c->stateClass[5], 1u);
    EXPECT_EQ(c->stateClass[9], 2u);
    const RS_DIRTY_GROUP& g1 = c->dirtyGroups[1];
    EXPECT_EQ(g1.slot[3], 1u); // first of its handler in class 1
    EXPECT_EQ(g1.slot[5], 2u);
    EXPECT_EQ(g1.slot[7], 1u); // shares id 3's handler and class
    EXPECT_EQ(g1.slot[11], 3u);
    EXPECT_EQ(c->dirtyGroups[0].slot[4], 1u); // the same handler in class 0 has a slot of its own there
    EXPECT_EQ(c->dirtyGroups[0].slot[20], 2u);
    EXPECT_EQ(c->dirtyGroups[0].slot[0], 0u); // IgnoreRenderState
    EXPECT_EQ(c->dirtyGroups[2].slot[9], 0u);
}

TEST_F(ValidateTest, TheDirtyPassRunsEachSlotOnceAndEmptiesTheGroups) {
    CONTEXT_3D* c = Make();
    Mark(c, 3, 0);
    Mark(c, 7, 2); // shares the slot: not listed again
    Mark(c, 5, 1);
    Mark(c, 4, 3);
    RunDirtyStateHandlers(c);
    // Groups run in class order, so id 4 of class 0 comes first though it was marked last, with
    // bit 3 as mask 8. Ids 3 and 7 share one call with bits 0 and 2, which make 5. Id 5 gets bit 1
    // as 2, and its handler then brings in id 11 with mask 4.
    EXPECT_EQ(g_handlerCalls, (std::vector<HandlerCall>{{4, 8}, {3, 5}, {5, 2}, {11, 4}}));
    for (const RS_DIRTY_GROUP& g : c->dirtyGroups) {
        EXPECT_EQ(g.count, 0u);
        for (uint32_t m : g.mask)
            ASSERT_EQ(m, 0u);
    }
}

// Each case prepares the state, then one last draw is checked for its slot order, its result and
// what it leaves in the context. Failures must end before slot 3 and leave the remembered context
// as it was.
TEST_F(ValidateTest, OrderOfTheValidationSteps) {
    struct Case {
        std::string name;
        std::function<void(ValidateTest&, CONTEXT_3D* a, CONTEXT_3D* b)> run; // everything before the last draw
        Log log;
        uint32_t result;
    };
    auto noop = [](ValidateTest&, CONTEXT_3D*, CONTEXT_3D*) {};
    auto first = [](ValidateTest& t, CONTEXT_3D*, CONTEXT_3D*) { t.Validate(); };
    const std::vector<Case> cases = {
        {"first validation", noop, kFull, 0},
        {"nothing dirty", first, kDirty, 0},
        {"a switch and back",
         [](ValidateTest& t, CONTEXT_3D* a, CONTEXT_3D* b) {
             t.Validate();
             // A different context from the one last emitted needs a full emission, both on the
             // way to b and on the way back to a.
             SelectContext3D(&t.hal, b);
             EXPECT_EQ(t.Validate(), 0u);
             EXPECT_EQ(C3D().log, kFull);
             SelectContext3D(&t.hal, a);
         },
         kFull, 0},
        {"a kickoff between two draws",
         [](ValidateTest& t, CONTEXT_3D*, CONTEXT_3D*) {
             t.Validate();
             // A submission between two draws asks for the full state again, although the context
             // has not changed.
             t.hal.SubmitFlags |= CMDBUF_SUBMITTED_FLAG;
         },
         kFull, 0},
        {"draw registers restored after a switch",
         [](ValidateTest& t, CONTEXT_3D* a, CONTEXT_3D* b) {
             t.Validate();
             SelectContext3D(&t.hal, b);
             t.Validate();
             SelectContext3D(&t.hal, a);
             // An answer of 0 from slot 34 is what turns the full emission after a switch into a
             // dirty one.
             C3D().answer[34] = 0;
         },
         kDirty, 0},
        {"the re-emit word of GPU 0",
         [](ValidateTest& t, CONTEXT_3D*, CONTEXT_3D*) {
             t.Validate();
             // A set word on the GPU forces a full emission, and the emission clears it again.
             t.gpuInfo[0].Engine3D.ReemitWord = 1;
         },
         kFull, 0},
        {"no vertex program",
         [](ValidateTest&, CONTEXT_3D*, CONTEXT_3D*) { C3D().answer[8] = 0; },
         {"2", "4", "34", "36", "8"},
         0},
        {"no vertex program with an error",
         [](ValidateTest&, CONTEXT_3D*, CONTEXT_3D*) {
             C3D().answer[8] = 0;
             // Slot 8 answering 0 ends validation early without an error, as the case before shows
             // with result 0. The error word set on the way is what makes the result 4.
             C3D().action[8] = [](HAL_CONTEXT* h) { h->Current3D->validateError = 1; };
         },
         {"2", "4", "34", "36", "8"},
         4},
        {"a handler that fails", [](ValidateTest&, CONTEXT_3D* a, CONTEXT_3D*) { Mark(a, 20, 0); }, {"2"}, 4},
        {"a pixel program that could not be made",
         [](ValidateTest&, CONTEXT_3D*, CONTEXT_3D*) {
             // Slot 9 reports its failure through the error word, and validation stops before slot
             // 3.
             C3D().action[9] = [](HAL_CONTEXT* h) { h->Current3D->validateError = 4; };
         },
         {"2", "4", "34", "36", "8", "9"},
         4},
        {"a kickoff inside the emission",
         [](ValidateTest&, CONTEXT_3D*, CONTEXT_3D*) {
             // Removes itself before raising the flag, so the submission happens in the first
             // emission and not in the repeated one. Validation answers it with a reset and a
             // second full pass.
             C3D().action[3] = [](HAL_CONTEXT* h) {
                 C3D().action[3] = nullptr;
                 h->SubmitFlags |= CMDBUF_SUBMITTED_FLAG;
             };
             C3D().answer[8] = 1;
         },
         kFull + Log{"reset"} + kFull, 0},
        {"a stream re-derivation",
         [](ValidateTest&, CONTEXT_3D* a, CONTEXT_3D*) {
             // A handle above 0 brings in slot 35 between 34 and 36. The negative handle of the
             // next case does not.
             a->currentVertexShader = 5; // a shader without a vertex-input word
         },
         {"2", "4", "34", "35", "36", "8", "9", "3:1"},
         0},
        {"a driver shader",
         [](ValidateTest&, CONTEXT_3D* a, CONTEXT_3D*) { a->currentVertexShader = -3; },
         {"2", "4", "34", "36", "8", "9", "3:1"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers, actions and the remembered context of one case would change the outcome of the
        // next. Forgetting the context is what makes the first draw a full one.
        ResetContext3DDoubles();
        InstallRows();
        ForgetCurrentContext3D();
        CONTEXT_3D* a = Make();
        CONTEXT_3D* b = Make();
        SelectContext3D(&hal, a);
        c.run(*this, a, b);
        // Read after the case's own draws, so the comparison below covers the last draw alone.
        CONTEXT_3D* before = CurrentContext3D();
        EXPECT_EQ(Validate(), c.result);
        EXPECT_EQ(C3D().log, c.log);
        // The draw counts as validated and the submit flags are cleared whatever the result was,
        // failures included.
        EXPECT_EQ(hal.DrawValidated, 1u);
        EXPECT_EQ(hal.SubmitFlags, 0u);
        // An expected log that ends in slot 3 means the state was emitted. The search at position
        // 0 is a prefix test, so it accepts both 3:0 and 3:1.
        if (c.log.back().rfind("3:", 0) == 0) {
            EXPECT_EQ(CurrentContext3D(), a);
            EXPECT_EQ(a->fullEmit, 0);
            EXPECT_EQ(a->anyDirty, 0);
            EXPECT_EQ(a->gpuMaskGrew, 0u);
            EXPECT_EQ(gpuInfo[0].Engine3D.ReemitWord, 0u);
        } else {
            EXPECT_EQ(CurrentContext3D(), before); // nothing emitted
        }
        // The lists are emptied even when a handler failed, so the same marks are not run again at
        // the next draw.
        for (const RS_DIRTY_GROUP& g : a->dirtyGroups)
            EXPECT_EQ(g.count, 0u);
        for (CONTEXT_3D* x : made)
            ReleaseContext3D(&hal, x);
        // Without this, TearDown would release the same contexts a second time.
        made.clear();
        // Cleared so that the check in the next case proves that its own draw set it.
        hal.DrawValidated = 0;
    }
}

TEST_F(ValidateTest, TheFamilyHookAndTheGpuMaskThatGrew) {
    gpuInfo[0].Head.FamilyIndex = 1;
    CONTEXT_3D* c = Make();
    SelectContext3D(&hal, c);
    EXPECT_EQ(Validate(), 0u);
    // Family 1 fills slot 54, and its hook runs between slots 4 and 34. The row of family 0 leaves
    // it empty, so the logs above do not have it.
    EXPECT_EQ(C3D().log, (Log{"2", "4", "54", "34", "36", "8", "9", "3:1"}));
    // A mask that gains a GPU asks for everything, one that loses one does not.
    c->gpuMask = 3;
    Validate();
    EXPECT_EQ(C3D().log.back(), "3:1");
    c->gpuMask = 1;
    Validate();
    EXPECT_EQ(C3D().log.back(), "3:0");
    // The previous mask follows the current one down as well, so GPU 1 would count as gained again
    // if it came back later.
    EXPECT_EQ(c->prevGpuMask, 1u);
}

// The quick form runs its steps in another order, with slot 43 after the vertex program and slot
// 34 moved to just before the emission. While the context is still the remembered one, it shrinks
// to slot 2 and a dirty emission.
TEST_F(ValidateTest, TheQuickFormForSharedContexts) {
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    CONTEXT_3D* c = Make();
    SelectContext3D(&hal, c);
    c->quickRevalidate = 1;
    EXPECT_EQ(Validate(), 0u);
    EXPECT_EQ(C3D().log, (Log{"2", "36", "8", "43", "9", "34", "3:1"}));
    EXPECT_EQ(CurrentContext3D(), c);
    c->quickRevalidate = 1;
    EXPECT_EQ(Validate(), 0u);
    EXPECT_EQ(C3D().log, (Log{"2", "3:0"}));
    // A pixel program that could not be made stops the quick form before anything is written.
    ForgetCurrentContext3D();
    // With the remembered context forgotten the quick form takes its long path again, and there
    // slot 9 can fail. Slot 34 is not reached either.
    c->quickRevalidate = 1;
    C3D().action[9] = [](HAL_CONTEXT* h) { h->Current3D->validateError = 4; };
    EXPECT_EQ(Validate(), 4u);
    EXPECT_EQ(C3D().log, (Log{"2", "36", "8", "43", "9"}));
    EXPECT_EQ(CurrentContext3D(), nullptr);
    C3D().action[9] = nullptr;
}

// The companion surface belongs to a, which was current, and not to b, which is being drawn. It is
// resolved when validation moves from one to the other, not at the first draw.
TEST_F(ValidateTest, TheCompanionOfThePreviousContextIsResolvedBeforeAFullEmission) {
    CONTEXT_3D* a = Make();
    CONTEXT_3D* b = Make();
    HAL_SURFACE* companion = reinterpret_cast<HAL_SURFACE*>(0x4000);
    a->companionSurface = companion;
    SelectContext3D(&hal, a);
    Validate();
    EXPECT_TRUE(C3D().resolved.empty()); // nothing was current before
    SelectContext3D(&hal, b);
    Validate();
    EXPECT_EQ(C3D().resolved, (std::vector<HAL_SURFACE*>{companion}));
}

TEST_F(ValidateTest, TheFallbackFlagIsClearedByEveryValidation) {
    CONTEXT_3D* c = Make();
    SelectContext3D(&hal, c);
    c->fallbackAllowed = 1;
    Validate();
    EXPECT_EQ(c->fallbackAllowed, 0u);
    // Without a current context there is no row to call, and validation still has to answer 0.
    hal.Current3D = nullptr;
    EXPECT_EQ(ValidateDrawState(&hal), 0u); // no context: nothing but the re-emit word
}

// Each forwarder passes its argument on to one slot, as 27:7 and 28:2 show. QueryDrawFlags3D also
// hands back the slot's own answer, here the 9 set for slot 41.
TEST_F(ValidateTest, ForwardersGoToTheCurrentRow) {
    CONTEXT_3D* c = Make();
    SelectContext3D(&hal, c);
    C3D().log.clear();
    C3D().answer[41] = 9;
    uint32_t record[2]{};
    EXPECT_EQ(ValidateDevice3D(&hal, record), 0u);
    EXPECT_EQ(OnRenderState3D(&hal, 7), 0u);
    EXPECT_EQ(EmitSync3D(&hal, 2), 0u);
    EXPECT_EQ(SetRenderTarget3D(&hal, 0, nullptr, 1), 0u);
    EXPECT_EQ(QueryDrawFlags3D(&hal, record), 9u);
    EXPECT_EQ(C3D().log, (Log{"5", "27:7", "28:2", "58", "41"}));
    // The GPU mask is stored only on an adapter of several GPUs.
    EXPECT_EQ(SetGpuMask(&hal, 2), 0u);
    EXPECT_EQ(c->gpuMask, 1u);
    adapter.GpuCount = 2;
    SetGpuMask(&hal, 2);
    EXPECT_EQ(c->gpuMask, 2u);
}

// Slots 38 to 40 and 56 through their forwarders: the words a filled slot hands back arrive in the caller's
// three words, an empty slot gives zeros, and every forwarder answers 0.
namespace triple_slots {
// The handlers are plain functions without state of their own, so the stored words live here,
// where setting and getting can share them.
uint32_t g_stored[3];
uint32_t g_reserved56Calls;
uint32_t Defaults(HAL_CONTEXT*, uint32_t* a, uint32_t* b, uint32_t* c) {
    *a = 17148, *b = 28412, *c = 22780;
    return 0;
}
uint32_t Stored(HAL_CONTEXT*, uint32_t* a, uint32_t* b, uint32_t* c) {
    *a = g_stored[0], *b = g_stored[1], *c = g_stored[2];
    return 0;
}
uint32_t Store(HAL_CONTEXT*, uint32_t a, uint32_t b, uint32_t c) {
    g_stored[0] = a, g_stored[1] = b, g_stored[2] = c;
    return 0;
}
// Answers 7 so that a forwarder which passed the slot's answer on would be noticed.
uint32_t Reserved56(HAL_CONTEXT*) {
    ++g_reserved56Calls;
    return 7;
}
} // namespace triple_slots

TEST_F(ValidateTest, TheUncalledForwardersReachTheirSlotsOrAnswerZeros) {
    namespace ts = triple_slots;
    ts::g_stored[0] = ts::g_stored[1] = ts::g_stored[2] = 0;
    ts::g_reserved56Calls = 0;
    CONTEXT_3D* c = Make();
    SelectContext3D(&hal, c);
    CONTEXT_3D_OPS* own = c->ops;
    // A local copy of the row lets the test empty and fill single slots. The context points at it
    // for the length of the test.
    CONTEXT_3D_OPS row = *own;
    row.pfnGetRegisterTripleDefaults = nullptr;
    row.pfnGetRegisterTriple = nullptr;
    row.pfnSetRegisterTriple = nullptr;
    row.pfnReserved56 = nullptr;
    c->ops = &row;
    // Starts from 5 so that a zero afterwards proves the forwarder wrote the words and did not
    // leave them alone.
    uint32_t w[3] = {5, 5, 5};
    EXPECT_EQ(GetRegisterTripleDefaults3D(&hal, &w[0], &w[1], &w[2]), 0u);
    EXPECT_EQ(w[0] + w[1] + w[2], 0u);
    w[0] = w[1] = w[2] = 5;
    EXPECT_EQ(GetRegisterTriple3D(&hal, &w[0], &w[1], &w[2]), 0u);
    EXPECT_EQ(w[0] + w[1] + w[2], 0u);
    EXPECT_EQ(SetRegisterTriple3D(&hal, 1, 2, 3), 0u);
    EXPECT_EQ(RunReserved56Op3D(&hal), 0u);

    row.pfnGetRegisterTripleDefaults = ts::Defaults;
    row.pfnGetRegisterTriple = ts::Stored;
    row.pfnSetRegisterTriple = ts::Store;
    row.pfnReserved56 = ts::Reserved56;
    EXPECT_EQ(GetRegisterTripleDefaults3D(&hal, &w[0], &w[1], &w[2]), 0u);
    EXPECT_EQ(w[0], 17148u);
    EXPECT_EQ(w[1], 28412u);
    EXPECT_EQ(w[2], 22780u);
    // The words 11, 12 and 13 go in through one forwarder and come back through the other in the
    // same order, which shows that neither swaps them.
    EXPECT_EQ(SetRegisterTriple3D(&hal, 11, 12, 13), 0u);
    EXPECT_EQ(GetRegisterTriple3D(&hal, &w[0], &w[1], &w[2]), 0u);
    EXPECT_EQ(w[0], 11u);
    EXPECT_EQ(w[1], 12u);
    EXPECT_EQ(w[2], 13u);
    EXPECT_EQ(RunReserved56Op3D(&hal), 0u); // the slot's own answer is not passed on
    EXPECT_EQ(ts::g_reserved56Calls, 1u);
    GetRegisterTriple3D(&hal, nullptr, &w[1], nullptr); // a missing out word is skipped
    // A context without a row is treated like an empty slot: the words become 0 and so does the
    // answer. The owner without a context and the null owner below are accepted as well.
    c->ops = nullptr;
    w[0] = 5;
    EXPECT_EQ(GetRegisterTriple3D(&hal, &w[0], &w[1], &w[2]), 0u);
    EXPECT_EQ(w[0], 0u);
    HAL_CONTEXT none{};
    EXPECT_EQ(GetRegisterTripleDefaults3D(&none, &w[0], &w[1], &w[2]), 0u);
    EXPECT_EQ(SetRegisterTriple3D(nullptr, 1, 2, 3), 0u);
    // The local row ends with this function, while the context is released later in TearDown, so
    // its own row has to be put back first.
    c->ops = own;
}

TEST_F(ValidateTest, InvalidateBoundSurfaceMarksTheRenderTargetsOnlyForTarget0) {
    CONTEXT_3D* c = Make();
    SelectContext3D(&hal, c);
    HAL_SURFACE* target = reinterpret_cast<HAL_SURFACE*>(0x1000);
    c->renderTargets[0] = target;
    // A surface that is not bound must leave the context untouched.
    InvalidateBoundSurface(&hal, reinterpret_cast<HAL_SURFACE*>(0x2000));
    EXPECT_EQ(c->anyDirty, 0);
    InvalidateBoundSurface(&hal, target);
    EXPECT_EQ(c->anyDirty, 1);
    // The mark for render targets goes under id 1, whose class decides which group it lands in.
    const RS_DIRTY_GROUP& g = c->dirtyGroups[c->stateClass[1]];
    ASSERT_EQ(g.count, 1u);
    EXPECT_EQ(g.ids[0], 1u);
}

TEST(Context3DRows, FamiliesAndTheRunTimeChoices) {
    const CONTEXT_3D_OPS& row0 = *Context3DFamilyRow(0);
    const CONTEXT_3D_OPS& row1 = *Context3DFamilyRow(1);
    EXPECT_EQ(row0.pfnFamilyHook, nullptr);
    EXPECT_EQ(row0.pfnEmitFenceMarker, nullptr);
    EXPECT_EQ(row0.pfnReserved56, nullptr);
    EXPECT_NE(row1.pfnFamilyHook, nullptr);
    EXPECT_NE(row1.pfnEmitFenceMarker, nullptr);
    EXPECT_NE(row1.pfnReserved56, nullptr);
    // An index without a row of its own falls back to row 0.
    EXPECT_EQ(Context3DFamilyRow(7), &row0);
    for (const CONTEXT_3D_OPS* row : {&row0, &row1}) {
        EXPECT_EQ(row->pfnUploadConstants, nullptr); // written by the engine initialisation
        EXPECT_EQ(row->pfnInit, &EngineInit);
        EXPECT_EQ(row->pfnEmitSync, &EmitPipelineSync);
        EXPECT_EQ(row->pfnValidateVertexProgram, &ValidateVertexProgram);
        EXPECT_EQ(row->pfnCreatePixelShader, &CompilePixelShader);
    }
    // Rows 0 and 1 differ only in slots 54 to 56.
    CONTEXT_3D_OPS a = row0;
    CONTEXT_3D_OPS b = row1;
    // Empties the three family slots in the copy and then compares whole rows byte by byte, so a
    // difference in any other slot makes the test fail without having to be listed.
    b.pfnFamilyHook = nullptr;
    b.pfnEmitFenceMarker = nullptr;
    b.pfnReserved56 = nullptr;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

    // The six slots that must change together when the vertex path is chosen. A mixture would pair
    // the shaders of one path with the fetch of the other.
    struct Variant {
        uint32_t software;
        CTX3D_OP validateProgram;
        SHADER_ARGS_OP compile;
        SHADER_FINALIZE_OP finalize;
        SHADER_ARGS_OP deleteDecl;
        SHADER_ARGS_OP deleteCode;
        CTX3D_OP fetch;
    };
    // Software comes first because row 0 already holds hardware entries. The second round then has
    // to write each of the six slots back, which the other order would not prove.
    const Variant variants[] = {
        {1, ValidateVertexProgramSwTnl, CompileVertexShaderSw, FinalizeVertexShaderSw, DeleteVertexDeclSw,
         DeleteVertexShaderCodeSw, ValidateVertexFetchSwTnl},
        {0, ValidateVertexProgram, CompileVertexShader, FinalizeVertexShader, DeleteVertexDecl, DeleteVertexShaderCode,
         ValidateVertexFetch},
    };
    CONTEXT_3D_OPS row = row0;
    for (const Variant& v : variants) {
        SelectVertexPathSlots(&row, v.software);
        EXPECT_EQ(row.pfnValidateVertexProgram, v.validateProgram);
        EXPECT_EQ(row.pfnCreateVertexShaderFunc, v.compile);
        EXPECT_EQ(row.pfnFinalizeVertexShader, v.finalize);
        EXPECT_EQ(row.pfnDeleteVertexShaderDecl, v.deleteDecl);
        EXPECT_EQ(row.pfnDeleteVertexShaderFunc, v.deleteCode);
        EXPECT_EQ(row.pfnValidateVertexFetch, v.fetch);
    }
    InstallUploadConstantsSlot(&row);
    EXPECT_EQ(row.pfnUploadConstants, &EngineUploadConstants);
}

TEST_F(Context3DTest, AContextKeepsTheVertexPathItsInitialisationChose) {
    // Slot 6 makes the choice as the engine's shader-support initialisation does.
    auto makeSupport = C3D().action[6];
    // Runs the ordinary support step first and then chooses the path on the current context's row.
    // While slot 6 runs, the owner's current context is the one being created.
    C3D().action[6] = [makeSupport](HAL_CONTEXT* h) {
        makeSupport(h);
        SelectVertexPathSlots(h->Current3D->ops, h->Settings[DS_VKTDW_ForceSWTLPath]);
    };
    settings[DS_VKTDW_ForceSWTLPath] = 1;
    CONTEXT_3D* software = Create();
    // The setting changes between the two creations, and the first context must keep its software
    // path. The setting is thus read at creation and not at draw time.
    settings[DS_VKTDW_ForceSWTLPath] = 0;
    CONTEXT_3D* hardware = Create();
    EXPECT_EQ(software->ops->pfnValidateVertexProgram, &ValidateVertexProgramSwTnl);
    EXPECT_EQ(software->ops->pfnCreateVertexShaderFunc, &CompileVertexShaderSw);
    EXPECT_EQ(hardware->ops->pfnValidateVertexProgram, &ValidateVertexProgram);
    EXPECT_EQ(rows[0].pfnValidateVertexProgram, LoggingRow(0).pfnValidateVertexProgram); // the source row kept
    ReleaseContext3D(&hal, software);
    ReleaseContext3D(&hal, hardware);
}

TEST(Context3DCounts, VerticesOfPrimitives) {
    struct Case {
        uint32_t type, count, vertices;
    };
    // For n primitives the types give n, 2n, n + 1, 3n, n + 2 and n + 2 vertices, from type 1 to
    // type 6. A count of 0 gives 0 and not the 2 that n + 2 would yield, and the unknown types 0
    // and 7 give 0 for any count tried here.
    const Case cases[] = {
        {1, 4, 4}, {2, 4, 8}, {3, 4, 5}, {4, 4, 12}, {5, 4, 6}, {6, 5, 7}, {6, 0, 0}, {4, 0, 0}, {7, 3, 0}, {0, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VertexCountForPrimitives(c.type, c.count), c.vertices) << c.type << " " << c.count;
}

TEST(Context3DCounts, LeadingOnes) {
    struct Case {
        uint32_t limit, mask, ones;
    };
    // Counts set bits from bit 0 up to the first clear one, with both the limit and the 32 bits of
    // the mask as ceilings. So 0xF under a limit of 2 gives 2, and 0x6 gives 0 because bit 0 is
    // clear.
    const Case cases[] = {{32, 0x7, 3}, {2, 0xF, 2}, {32, 0xFFFFFFFF, 32}, {40, 0xFFFFFFFF, 32}, {8, 0x6, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CountLeadingOnes(c.limit, c.mask), c.ones) << c.limit << " " << std::hex << c.mask;
}

} // namespace
} // namespace orx_test
