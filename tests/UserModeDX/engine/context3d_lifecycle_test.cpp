// 3D contexts: creation from the family's row, failure at every allocation and engine step, the owner's list,
// release with its listeners, shaders and process-wide uses.
#include <string>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "context3d_tests_common.h"
#include "platform/win32/control.h"

// Drives the life of a 3D context against an owner whose engine slots log their numbers and answer
// what a test sets. Creation runs slot 1, then 6, then 0, and hands back an unlinked context.
// Inserting, selecting and removing then work on the owner's doubly linked list, where Current3D
// points at one member. Release undoes both the context's own allocations and its share of
// process-wide state, which is counted by users and freed with the last of them. Heap block counts
// taken before and after show that nothing stays behind.
ORX_REAL_DECLARE(SwvpEnsureClipCodeArray);

namespace orx_test {
namespace {

TEST_F(Context3DTest, CreationInitialisesThroughItsOwnRowAndLeavesTheOwnerAsItWas) {
    gpuInfo[0].Head.ChipType = 9;
    gpuInfo[0].Head.FamilyIndex = 1;
    CONTEXT_3D* c = Create();
    ASSERT_NE(c, nullptr);
    // Slot 6 sets up shader support and has to come before slot 0, the engine initialisation. The
    // failure test below relies on this order.
    EXPECT_EQ(C3D().log, (std::vector<std::string>{"1", "6", "0"}));
    EXPECT_EQ(hal.Current3D, nullptr); // not linked, not current
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(c->owner, &hal);
    EXPECT_EQ(c->chipType, 9u);
    EXPECT_EQ(c->state.chipType, 9u);
    // The context works through its own copy of the family's row, so a slot changed for one
    // context does not reach others of the same family.
    EXPECT_EQ(c->ops, &c->opsCopy);
    EXPECT_EQ(c->ops->pfnFamilyHook, rows[1].pfnFamilyHook); // the family-1 row
    EXPECT_NE(c->ops->pfnFamilyHook, nullptr);
    for (uint32_t w : c->stageCache)
        EXPECT_EQ(w, 0xFFFFFFFFu);
    for (const CONTEXT3D_UNIT_RECORD& u : c->units)
        EXPECT_EQ(u.active, 1u);
    EXPECT_EQ(c->componentMap, 0x76543210u);
    EXPECT_EQ(c->hookSave, CONTEXT3D_HOOK_SAVE_EMPTY);
    EXPECT_EQ(c->linkerWorkAPtr, c->linkerWorkA);
    EXPECT_EQ(c->splitRatio, 0.5f);
    EXPECT_EQ(c->splitState, 1u);
    // The mask starts as 1 over a previous mask of 0, which counts as growth and marks GPU 0 as
    // not yet having received anything.
    EXPECT_EQ(c->prevGpuMask, 0u);
    EXPECT_EQ(c->gpuMaskGrew, 1u);
    EXPECT_EQ(c->gpuMask, 1u);
    EXPECT_EQ(c->multiGpuMode, 0u);
    EXPECT_EQ(c->vsPositiveCount, 32);
    EXPECT_EQ(c->vsNegativeCount, 32);
    EXPECT_NE(c->state.regImage, nullptr);
    EXPECT_NE(c->blockLengths, nullptr);
    EXPECT_NE(c->blockFlags, nullptr);
    // The block is placed on a 64-byte boundary at or after the raw allocation. A raw address
    // ending in 0x10, for instance, would give a block ending in 0x40, so the two pointers may
    // differ and both are kept.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->state.constBlock) % 64, 0u);
    EXPECT_GE(reinterpret_cast<uintptr_t>(c->state.constBlock), reinterpret_cast<uintptr_t>(c->constBlockRaw));
    EXPECT_EQ(c->state.regSurfaces, &c->regSurfaces);
    EXPECT_EQ(c->fullEmit, 1);
    EXPECT_EQ(c->vsConstDirtyMask, 0xFFFFFFFFu);
    EXPECT_EQ(c->swvpContext, nullptr);
    EXPECT_EQ(ReleaseContext3D(&hal, c), HAL_OK);
}

TEST_F(Context3DTest, AFailureAtEveryStepLeavesNothingAndTheOwnerCurrent) {
    // A linked context gives each failed creation something to put back. With an empty list, a
    // lost Current3D would look the same as a restored one.
    CONTEXT_3D* other = CreateLinked();
    const size_t before = plat::win32::HeapLiveBlocks();
    auto expectClean = [&](const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
        EXPECT_EQ(hal.Current3D, other);
    };
    uint32_t failures = 0;
    // Fails the first allocation, then the second, and so on until creation succeeds. If creation
    // makes k allocations, rounds 1 to k fail and round k + 1 ends the loop, so failures ends as
    // k.
    for (size_t n = 1;; ++n) {
        // A failure answer left standing in slot 6 would stop creation for a reason other than the
        // nth allocation.
        C3D().answer[6] = 0;
        plat::win32::HeapFailNth(n);
        CONTEXT_3D* c = nullptr;
        const uint32_t r = CreateContext3D(&hal, &c);
        // Disarms the counter before anything else allocates. In the last round creation uses
        // fewer than n allocations, and the pending failure would otherwise strike a later one.
        plat::win32::HeapFailNth(0);
        if (r == HAL_OK) {
            ReleaseContext3D(&hal, c);
            break;
        }
        ++failures;
        EXPECT_EQ(r, HAL_NO_MEMORY);
        EXPECT_EQ(c, nullptr);
        expectClean("allocation " + std::to_string(n));
        // Keeps the loop from running without end if creation fails whatever n is.
        ASSERT_LT(n, 40u);
    }
    EXPECT_GE(failures, 6u); // record, block lengths and flags, image, constant block, shader table, support
    // Fails the two engine steps one at a time. The other slot answers 0, so the log shows how far
    // creation got and which undo step followed.
    for (int slot : {6, 0}) {
        C3D().log.clear();
        C3D().answer[6] = 0;
        C3D().answer[0] = 0;
        C3D().answer[slot] = HAL_FAILED;
        EXPECT_EQ(Create(HAL_NO_MEMORY), nullptr);
        expectClean("slot " + std::to_string(slot));
        // A failed initialisation is undone by the engine's release; a failed shader support undoes itself.
        EXPECT_EQ(C3D().log,
                  slot == 0 ? (std::vector<std::string>{"1", "6", "0", "7"}) : (std::vector<std::string>{"1", "6"}));
    }
    C3D().answer[0] = 0;
    ReleaseContext3D(&hal, other);
}

// Creation picks a multi-GPU mode first and derives the mask from it. With two GPUs, mode 0 gives
// mask 1, mode 1 gives 2, and modes 2 and 3 give 3. The forced default is stored as the mode even
// when it is unknown, as the 7 in the last row shows, while the mask falls back to 1.
TEST_F(Context3DTest, GpuMaskAtCreation) {
    struct Case {
        uint32_t gpus, kind, request, forceDefault, defaultMode;
        uint32_t mode, mask;
    };
    const Case cases[] = {
        {1, HAL_CONTEXT_KIND_DEVICE, 3, 0, 0, 0, 1}, // one GPU: nothing to choose
        {2, HAL_CONTEXT_KIND_OBJECT, 1, 0, 0, 0, 1}, // other kinds: mode 0 on GPU 0
        {2, HAL_CONTEXT_KIND_DEVICE, 1, 0, 0, 1, 2}, // request bit 0: mode 1 on GPU 1
        {2, HAL_CONTEXT_KIND_SHARED, 2, 0, 0, 2, 3}, // request bit 1: mode 2 on every GPU
        {2, HAL_CONTEXT_KIND_DEVICE, 0, 0, 0, 0, 1}, // no request
        {2, HAL_CONTEXT_KIND_DEVICE, 1, 1, 3, 3, 3}, // the forced default mode wins
        {2, HAL_CONTEXT_KIND_DEVICE, 0, 1, 7, 7, 1}, // an unknown mode keeps GPU 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gpus << " GPUs, kind " << c.kind << ", request " << c.request);
        MakeContext(c.gpus);
        // Kind, request and settings have to be in place before Create, since the mode and mask
        // are settled there.
        hal.Kind = c.kind;
        hal.EngineFlags = c.request;
        settings[DS_VKTDW_FORCE_DEFAULTMODE] = c.forceDefault;
        settings[DS_VKTDW_DEFAULT_MULTIG_MODE] = c.defaultMode;
        CONTEXT_3D* context = Create();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->multiGpuMode, c.mode);
        EXPECT_EQ(context->gpuMask, c.mask);
        ReleaseContext3D(&hal, context);
    }
}

TEST_F(Context3DTest, TheOwnersList) {
    // One list operation on one of three contexts. A result of 0 means it was done; 4 means it was
    // refused and the list stays as it was.
    struct Step {
        char op; // I insert, S select, R remove
        int context;
        uint32_t result;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        int current;              // -1: empty list
        std::vector<int> forward; // the list from its first member
    };
    // Insertion goes right behind the current context and leaves it current: with 0 current,
    // adding 1 and then 2 gives 0, 2, 1. Removal makes a neighbour of the removed context current,
    // the one before it if there is one, otherwise the one after. This holds even when the removed
    // context was not current: taking 1 out of 0, 2, 1 moves current from 0 to 2.
    const std::vector<Case> cases = {
        {"insert into an empty list", {{'I', 0, 0}}, 0, {0}},
        {"insert links after the current one", {{'I', 0, 0}, {'I', 1, 0}, {'I', 2, 0}}, 0, {0, 2, 1}},
        {"insert of a linked context", {{'I', 0, 0}, {'I', 1, 0}, {'I', 1, 4}, {'I', 0, 4}}, 0, {0, 1}},
        {"select of a context outside the list", {{'I', 0, 0}, {'I', 1, 0}, {'S', 2, 4}}, 0, {0, 1}},
        {"select backwards and forwards", {{'I', 0, 0}, {'I', 1, 0}, {'S', 1, 0}, {'S', 0, 0}}, 0, {0, 1}},
        {"remove the current of three", {{'I', 0, 0}, {'I', 1, 0}, {'S', 1, 0}, {'I', 2, 0}, {'R', 1, 0}}, 0, {0, 2}},
        {"remove the current first of three", {{'I', 0, 0}, {'I', 1, 0}, {'I', 2, 0}, {'R', 0, 0}}, 2, {2, 1}},
        {"remove one found forwards", {{'I', 0, 0}, {'I', 1, 0}, {'I', 2, 0}, {'R', 1, 0}}, 2, {0, 2}},
        {"remove one found backwards", {{'I', 0, 0}, {'I', 1, 0}, {'S', 1, 0}, {'R', 0, 0}}, 1, {1}},
        {"remove the only one", {{'I', 0, 0}, {'R', 0, 0}}, -1, {}},
        {"remove one outside the list", {{'I', 0, 0}, {'R', 1, 4}}, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<CONTEXT_3D>> contexts;
        for (int i = 0; i < 3; ++i)
            contexts.push_back(std::make_unique<CONTEXT_3D>());
        hal.Current3D = nullptr;
        for (const Step& s : c.steps) {
            CONTEXT_3D* x = contexts[s.context].get();
            const uint32_t r = s.op == 'I'   ? InsertContext3D(&hal, x)
                               : s.op == 'S' ? SelectContext3D(&hal, x)
                                             : RemoveContext3D(&hal, x);
            EXPECT_EQ(r, s.result) << s.op << s.context;
        }
        EXPECT_EQ(hal.Current3D, c.current < 0 ? nullptr : contexts[c.current].get());
        std::vector<int> forward;
        // The current context may stand anywhere in the list, so the walk first goes back to the
        // head. Starting at Current3D would miss the members before it.
        const CONTEXT_3D* first = hal.Current3D;
        while (first && first->prev)
            first = first->prev;
        for (const CONTEXT_3D* x = first; x; x = Context3DLink(x, CONTEXT3D_LINK_FORWARD))
            for (int i = 0; i < 3; ++i)
                if (contexts[i].get() == x)
                    forward.push_back(i);
        EXPECT_EQ(forward, c.forward);
        // The forward walk does not prove the back links, so each successor must also point back
        // at its predecessor.
        for (const auto& x : contexts) {
            if (x->next) {
                EXPECT_EQ(x->next->prev, x.get());
            }
        }
        // The contexts are destroyed at the end of this round, so the owner must let go of them
        // first.
        hal.Current3D = nullptr;
    }
}

TEST_F(Context3DTest, ReleaseUndoesEverything) {
    // With two render targets, index 2 is out of range although its pointer and listener bit are
    // set below.
    limits[HW_LIMIT_RENDER_TARGETS] = 2;
    const size_t before = plat::win32::HeapLiveBlocks();
    CONTEXT_3D* kept = CreateLinked();
    CONTEXT_3D* gone = CreateLinked();
    ASSERT_EQ(hal.Current3D, kept);
    HAL_SURFACE* surfaces[5];
    // These addresses serve as identities and point at no memory, so release may pass them on but
    // not read through them.
    for (int i = 0; i < 5; ++i)
        surfaces[i] = reinterpret_cast<HAL_SURFACE*>(0x1000 * (i + 1));
    // Targets 0 and 1 count; target 2 lies past the render-target count; target 1 carries no listener.
    gone->renderTargets[0] = surfaces[0];
    gone->renderTargets[1] = surfaces[1];
    gone->renderTargets[2] = surfaces[2];
    gone->depthStencil = surfaces[4];
    // Bit 0 belongs to the depth surface and bit i + 1 to target i. The mask 0xB therefore covers
    // depth, target 0 and target 2, and leaves out target 1, whose bit would be 0x4.
    gone->listenerMask = 0x1 | 0x2 | 0x8;
    // Vertex shaders in use on both sides of handle 0.
    gone->vsTable[3].InUse = 1;
    gone->vsTable[-2].InUse = 1;
    gone->vsTable[31].InUse = 1;
    // Process-wide uses: both contexts hold the ring, the released one the scratch buffer.
    CONTEXT3D_PROCESS_STATE& p = Context3DProcessState();
    // The user counts must agree with the per-context flags set here, since release takes one off
    // for each flag its context carries.
    p.ringUsers = 2;
    kept->usesVertexRing = 1;
    gone->usesVertexRing = 1;
    void* scratch = nullptr;
    // The scratch buffer comes from the counted heap, so the final block count also shows that
    // release freed it.
    ASSERT_EQ(AllocTagged(256, TAG_ENGINE_3D, &scratch), HAL_OK);
    p.vertexScratch = scratch;
    p.vertexScratchSize = 256;
    p.scratchUsers = 1;
    gone->usesVertexScratch = 1;
    p.current = kept;
    C3D().log.clear();

    EXPECT_EQ(ReleaseContext3D(&hal, gone), HAL_OK);
    const uint32_t key = Context3DListenerKey(gone);
    EXPECT_EQ(C3D().listenerRemovals,
              (std::vector<ListenerRemoval>{{surfaces[0], 7, key, 1}, {surfaces[4], 7, key, 0}}));
    // The engine's release in slot 7 runs before the shaders are deleted. Those go from handle 0
    // upwards first, then through the negative handles.
    EXPECT_EQ(C3D().log, (std::vector<std::string>{"7", "22:3", "22:31", "22:-2"}));
    // The process-wide current context was kept, not the released one, and it is forgotten all the
    // same.
    EXPECT_EQ(CurrentContext3D(), nullptr);
    EXPECT_EQ(hal.Current3D, kept); // the remembered context is current again
    EXPECT_EQ(kept->next, nullptr);
    EXPECT_EQ(p.ringUsers, 1u);
    EXPECT_EQ(C3D().ringDestroyed, 0u);
    EXPECT_EQ(p.scratchUsers, 0u);
    EXPECT_EQ(p.vertexScratch, nullptr);
    EXPECT_EQ(p.vertexScratchSize, 0u);

    EXPECT_EQ(ReleaseContext3D(&hal, kept), HAL_OK);
    EXPECT_EQ(C3D().ringDestroyed, 1u); // by the last user
    EXPECT_EQ(p.ringUsers, 0u);
    EXPECT_EQ(hal.Current3D, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

// The software geometry path's buffers of the calling thread (clip codes, cull indices, work area) go with the
// process's last 3D context, and only with the last; a later draw makes them again.
TEST_F(Context3DTest, TheLastContextTakesTheThreadsGeometryBuffersWithIt) {
    const size_t before = plat::win32::HeapLiveBlocks();
    CONTEXT_3D* kept = CreateLinked();
    CONTEXT_3D* gone = CreateLinked();
    const size_t withContexts = plat::win32::HeapLiveBlocks();
    auto makeBuffers = [] {
        ASSERT_EQ(SwcullAllocBuffers(), 1u);
        ASSERT_EQ(orx_real_SwvpEnsureClipCodeArray(100), 1u);
    };
    makeBuffers();
    // Two blocks come from the cull buffers, indices and work area, and one from the clip code
    // array.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), withContexts + 3);

    EXPECT_EQ(ReleaseContext3D(&hal, gone), HAL_OK);
    EXPECT_NE(SwcullIndexBuffer(), nullptr);
    EXPECT_NE(SwcullWorkArea(), nullptr);
    EXPECT_NE(SwvpClipCodeArray(), nullptr);

    EXPECT_EQ(ReleaseContext3D(&hal, kept), HAL_OK);
    EXPECT_EQ(SwcullIndexBuffer(), nullptr);
    EXPECT_EQ(SwcullWorkArea(), nullptr);
    EXPECT_EQ(SwvpClipCodeArray(), nullptr);
    // The capacity must fall together with the array. A count of 100 beside a null array could
    // make the next request believe there is room.
    EXPECT_EQ(SwvpClipCodeCapacity(), 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);

    // A new context draws again with new buffers; its release takes them too.
    CONTEXT_3D* again = CreateLinked();
    makeBuffers();
    EXPECT_EQ(ReleaseContext3D(&hal, again), HAL_OK);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

TEST_F(Context3DTest, ReleaseOfAContextOutsideTheListKeepsTheListAsItWas) {
    CONTEXT_3D* listed = CreateLinked();
    CONTEXT_3D* alone = Create();
    // Removing an unlinked context from the list is refused with 4, yet its release succeeds:
    // being linked is no condition for it.
    EXPECT_EQ(ReleaseContext3D(&hal, alone), HAL_OK);
    EXPECT_EQ(hal.Current3D, listed);
    EXPECT_EQ(ReleaseContext3D(&hal, nullptr), HAL_FAILED);
    ReleaseContext3D(&hal, listed);
}

TEST_F(Context3DTest, ClassWordAndTheHardwareContextsView) {
    // A null context is refused with 1, while a stored class answers 0.
    EXPECT_EQ(SetContext3DClass(nullptr, 0x22), 1u);
    CONTEXT_3D* c = Create();
    EXPECT_EQ(SetContext3DClass(c, CONTEXT3D_CLASS_DEVICE), 0u);
    EXPECT_EQ(c->classWord, 0x22u);
    c->multiGpuMode = 2;
    c->gpuMask = 3;
    EXPECT_EQ(Context3DMultiGpuWord(c), 2u);
    EXPECT_EQ(Context3DGpuMask(c), 3u);
    EXPECT_EQ(Context3DMarkerOp(c), nullptr); // family 0 has no slot 55
    ReleaseContext3D(&hal, c);
    // The row is chosen at creation, so the new family index needs a new context to show.
    gpuInfo[0].Head.FamilyIndex = 1;
    c = Create();
    EXPECT_EQ(Context3DMarkerOp(c), rows[1].pfnEmitFenceMarker);
    ReleaseContext3D(&hal, c);
}

// A device's reset clears the validation error its context carries and nothing else of it.
TEST_F(Context3DTest, TheDevicesResetClearsTheValidationError) {
    // A null context must be accepted without effect.
    ClearContext3DDeviceWord(nullptr);
    CONTEXT_3D* c = Create();
    SetContext3DClass(c, CONTEXT3D_CLASS_DEVICE);
    c->validateError = 4;
    c->gpuMask = 1;
    ClearContext3DDeviceWord(c);
    EXPECT_EQ(c->validateError, 0u);
    EXPECT_EQ(c->classWord, 0x22u);
    EXPECT_EQ(c->gpuMask, 1u);
    ReleaseContext3D(&hal, c);
}

} // namespace
} // namespace orx_test
