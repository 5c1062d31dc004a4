// Creation and destruction of the hardware context against recording doubles of the modules it creates:
// the order of both, a failure at every step with the release of exactly what exists, chip types, the
// adapter's context count, the 3D context list, the kind-8 chain, the video context, overlay parameters and
// the user settings.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/surface_row_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "doubles/context_doubles.h"
#include "doubles/hal_doubles.h"
#include "hw_fixture.h"
#include "platform/runtime/render_standin.h"
#include "platform/win32/control.h"
#include "shared/identifiers.h"
#include "support/adapter_info_builder.h"

namespace {

using orx_test::AdapterInfoBuilder;
using orx_test::CtxDoubles;
using orx_test::Doubles;
using orx_test::NewFakeContext3D;

// Builds hardware contexts on a described adapter and takes them apart again, using doubles that
// log their calls, can be told to fail and count what is still alive. A test fills a description
// through Desc, creates the context, checks its fields or the call log, and destroys it or leaves
// it in leftovers for TearDown. Heap blocks must then be back at the baseline taken in SetUp and
// the live counts of the doubles at zero. The log grows until it is cleared, so tests clear it
// before the part they want to judge.
constexpr uint16_t kChip9Device = 0x8E10;

class HalContextTest : public orx_test::HalTest {
protected:
    // The baseline is taken last, so that blocks held by the setup itself do not count as leaks.
    void SetUp() override {
        HalTest::SetUp();
        orx_test::ResetDoubles();
        orx_test::ResetContextDoubles();
        ResetMathOpsState();
        plat::runtime::ResetRenderStandIn();
        info = AdapterInfoBuilder(kChip9Device).Build();
        baseline = plat::win32::HeapLiveBlocks();
    }
    void TearDown() override {
        // Taken by reference because DestroyHalContext nulls the caller's pointer. The leftovers
        // must go before the balance is checked, and the balance must be checked before the
        // doubles are reset.
        for (HAL_CONTEXT*& c : leftovers)
            DestroyHalContext(&c);
        ExpectAllReleased();
        orx_test::ResetContextDoubles();
        ResetMathOpsState();
        HalTest::TearDown();
    }

    // The description points at members of the fixture and the context keeps both addresses, so
    // info must stay as it is while a context made from it is alive. A second context alive at the
    // same time needs an owner slot of its own.
    HAL_CONTEXT_DESC Desc(uint32_t kind = HAL_CONTEXT_KIND_DEVICE) {
        HAL_CONTEXT_DESC d{};
        d.Kind = kind;
        d.OwnerSlot = &owner;
        d.AdapterInfo = &info;
        return d;
    }
    // A failed creation is reported but does not stop the test. What comes back may then be null
    // or a partly built context, so the caller has to check before using it.
    HAL_CONTEXT* CreateOrFail(const HAL_CONTEXT_DESC& desc) {
        HAL_CONTEXT* c = nullptr;
        EXPECT_EQ(CreateHalContext(&c, &desc), HAL_OK);
        return c;
    }
    // Every block back to the heap and every double's creations balanced by releases.
    void ExpectAllReleased() {
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), baseline);
        EXPECT_EQ(CtxDoubles().liveDrawContexts, 0);
        EXPECT_EQ(CtxDoubles().liveResourceEngines, 0);
        EXPECT_EQ(CtxDoubles().LiveContexts3D(), 0u);
        EXPECT_EQ(CurrentMathCpuInfo(), nullptr);
    }
    // Finds the first occurrence of the name; a name that was not logged gives the size of the
    // log.
    size_t Position(const std::string& name) {
        auto& log = Doubles().log;
        return static_cast<size_t>(std::find(log.begin(), log.end(), name) - log.begin());
    }
    // Presence is checked first because a missing name would sit at the end of the log and pass as
    // the later one of a pair. Other calls may stand between the named ones, and repeats of a name
    // are not looked at.
    void ExpectOrder(const std::vector<std::string>& names) {
        for (const std::string& n : names)
            ASSERT_LT(Position(n), Doubles().log.size()) << n << " was not called";
        for (size_t i = 1; i < names.size(); ++i)
            EXPECT_LT(Position(names[i - 1]), Position(names[i])) << names[i - 1] << " before " << names[i];
    }

    UMD_ADAPTER_INFO info{};
    HAL_CONTEXT* owner = nullptr;
    size_t baseline = 0;
    // Contexts that a test does not destroy itself. TearDown also reaches them when an assertion
    // ends the test early.
    std::vector<HAL_CONTEXT*> leftovers;
};

// ---- creation and destruction

TEST_F(HalContextTest, CreationAndDestructionRunTheirStepsInOrder) {
    HAL_CONTEXT* context = nullptr;
    HAL_CONTEXT_DESC desc = Desc();
    ASSERT_EQ(CreateHalContext(&context, &desc), HAL_OK);
    ASSERT_NE(context, nullptr);
    ExpectOrder({"VidMemInitHook", "ApplyAppCompatFlags", "CreateDrawContext", "CreateContext3D", "InsertContext3D",
                 "SelectContext3D", "CreateVideoContext", "CreateResourceEngine"});
    EXPECT_EQ(owner, context);
    EXPECT_EQ(context->OwnerSlot, &owner);
    EXPECT_EQ(context->Kind, HAL_CONTEXT_KIND_DEVICE);
    EXPECT_EQ(context->Marker, HAL_CONTEXT_MARKER);
    EXPECT_EQ(context->SubmissionMode, HAL_SUBMIT_THROUGH_RUNTIME);
    EXPECT_EQ(context->AdapterInfo, &info);
    EXPECT_EQ(context->AdapterShared, nullptr);
    EXPECT_NE(context->EngineLimits, nullptr);
    ASSERT_NE(context->HwAdapter, nullptr);
    EXPECT_EQ(context->HwAdapter->ContextCount, 1u);
    EXPECT_EQ(context->DeviceConfigOps, DeviceConfigOpsRow(1));
    ASSERT_NE(context->CmdBufManager, nullptr);
    EXPECT_EQ(context->CmdBufManager->Ops, RuntimeCmdBufOps());
    ASSERT_NE(context->CmdBufManager->SubmitState, nullptr);
    EXPECT_EQ(context->CmdBufManager->SubmitState->Check[1], CMDBUF_CHECK_SEED);
    EXPECT_NE(context->ChipBlock, nullptr);
    EXPECT_NE(context->Current3D, nullptr);
    EXPECT_NE(context->VideoContext, nullptr);
    EXPECT_NE(context->ResourceEngine, nullptr);
    EXPECT_EQ(context->MathOps, CurrentMathCpuInfo());
    EXPECT_NE(context->MathOps, nullptr);
    // The chip block is zero-filled and as large as the chip code expects.
    const auto* chip = static_cast<const uint8_t*>(context->ChipBlock);
    EXPECT_TRUE(std::all_of(chip, chip + HAL_CHIP_BLOCK_BYTES, [](uint8_t b) { return b == 0; }));

    // Cleared so that the order below is judged on the calls of the destruction alone.
    Doubles().log.clear();
    EXPECT_EQ(DestroyHalContext(&context), HAL_OK);
    EXPECT_EQ(context, nullptr);
    ExpectOrder({"DestroyDrawContext", "DestroyResourceEngine", "FreeVideoIntermediateSurfaces", "ReleaseContext3D",
                 "DestroySyncRecord", "VidMemTermHook", "ConfigNoOp"});
}

TEST_F(HalContextTest, ContextsThatAreNotDeviceContextsAreNotCounted) {
    HAL_CONTEXT* context = CreateOrFail(Desc(HAL_CONTEXT_KIND_OBJECT));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->HwAdapter->ContextCount, 0u);
    // Bit 0 of the kind skips the device configuration and the game patches.
    HAL_CONTEXT* other = nullptr;
    HAL_CONTEXT* otherOwner = nullptr;
    HAL_CONTEXT_DESC skip = Desc(HAL_CONTEXT_KIND_DEVICE | HAL_DESC_SKIP_CONFIG);
    // The first context is still alive and registered in owner, so this one gets a different slot.
    skip.OwnerSlot = &otherOwner;
    Doubles().log.clear();
    ASSERT_EQ(CreateHalContext(&other, &skip), HAL_OK);
    // The skip bit is not part of the stored kind.
    EXPECT_EQ(other->Kind, HAL_CONTEXT_KIND_DEVICE);
    EXPECT_EQ(Doubles().Count("ApplyAppCompatFlags"), 0u);
    EXPECT_EQ(other->HwAdapter->ContextCount, 1u);
    DestroyHalContext(&other);
    DestroyHalContext(&context);
}

// What the first missing object of a partly built context says about the step that failed.
std::string FailedStep(const HAL_CONTEXT* c) {
    // The checks follow the order of creation. A failed step leaves the later objects null too, so
    // the first gap names the step: without a CmdBufManager, the draw module and what follows are
    // missing as well, and the answer is "manager".
    if (!c)
        return "context";
    if (!c->EngineLimits || !c->SpareBlock)
        return "limits block";
    // An adapter record without its operations counts as a failure of this step too.
    if (!c->HwAdapter || !c->HwAdapter->Ops)
        return "CreateHwAdapter";
    if (!c->CmdBufManager)
        return "manager";
    if (!c->DrawModule)
        return "draw context";
    if (!c->ChipBlock)
        return "chip block";
    if (!c->Current3D)
        return "CONTEXT_3D";
    if (!c->VideoContext)
        return "video context";
    if (!c->ResourceEngine)
        return "resource engine";
    if (!c->MathOps)
        return "math record";
    return "none";
}

TEST_F(HalContextTest, AFailureAtAnyStepLeavesAPartialContextThatDestroyReleasesExactly) {
    std::map<std::string, int> seen;
    auto check = [&](const char* trace) {
        SCOPED_TRACE(trace);
        // A junk address: creation has to overwrite the output even when the very first allocation
        // fails, or FailedStep would follow this pointer.
        HAL_CONTEXT* context = reinterpret_cast<HAL_CONTEXT*>(0x1);
        HAL_CONTEXT_DESC desc = Desc();
        owner = nullptr;
        uint32_t result = CreateHalContext(&context, &desc);
        // Disarms the heap. When n is above the number of allocations made, the failure is still
        // pending and would hit a later allocation that has nothing to do with this round.
        plat::win32::HeapFailNth(0);
        // Expected once n is larger than the number of allocations in a creation; there is no
        // partial context to look at then.
        if (result == HAL_OK) {
            DestroyHalContext(&context);
            return;
        }
        EXPECT_EQ(result, HAL_NO_MEMORY);
        std::string step = FailedStep(context);
        // Counts how many of the forced failures ended at this step; the totals are checked after
        // the loops.
        ++seen[step];
        EXPECT_NE(step, "none");
        if (context) {
            EXPECT_EQ(owner, context) << "the partial context is in the owner slot";
            EXPECT_EQ(context->Marker, HAL_CONTEXT_MARKER);
        }
        EXPECT_EQ(DestroyHalContext(&context), HAL_OK);
        EXPECT_EQ(context, nullptr);
        ExpectAllReleased();
    };
    // Every heap allocation of the creation in turn.
    for (size_t n = 1; n <= 120; ++n) {
        plat::win32::HeapFailNth(n);
        check(std::to_string(n).c_str());
    }
    // The modules that later work builds.
    for (const char* name : {"CreateDrawContext", "CreateContext3D", "CreateVideoContext", "CreateResourceEngine"}) {
        // The name is cleared after its round so that one module fails at a time.
        CtxDoubles().failing = name;
        check(name);
        CtxDoubles().failing.clear();
    }
    for (const char* step : {"context", "limits block", "CreateHwAdapter", "manager", "draw context", "chip block",
                             "CONTEXT_3D", "video context", "resource engine", "math record"})
        EXPECT_GE(seen[step], 1) << step;
    // A submit state that could not be allocated shows up as a missing manager, so this step must
    // have been hit by two different allocations.
    EXPECT_GE(seen["manager"], 2) << "the manager and its submit state";
    EXPECT_GE(seen["limits block"], 2) << "both pool blocks";
}

TEST_F(HalContextTest, OnlyChipTypesWithAChipBlockMakeADevice) {
    struct Case {
        uint16_t device;
        uint32_t chip;
        bool created;
    };
    // Type 10 is refused although 9 and 11 are accepted, so support depends on the single type and
    // not on a lower or upper limit.
    const Case cases[] = {{0x8E00, 1, true},  {0x8E04, 8, true},  {0x8E10, 9, true},  {0x8E45, 11, true},
                          {0x1234, 0, false}, {0x9002, 2, false}, {0x8E20, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        info = AdapterInfoBuilder(c.device).Build();
        HAL_CONTEXT* context = nullptr;
        HAL_CONTEXT_DESC desc = Desc();
        // An unsupported chip gives the same result code as a lack of memory, so the step that
        // stopped has to be read from the partial context.
        EXPECT_EQ(CreateHalContext(&context, &desc), c.created ? HAL_OK : HAL_NO_MEMORY);
        ASSERT_NE(context, nullptr);
        // The adapter is made before the chip block, so the chip type can be read even when the
        // creation fails.
        EXPECT_EQ(context->HwAdapter->GpuInfo[0].Head.ChipType, c.chip);
        EXPECT_EQ(FailedStep(context), c.created ? "none" : "chip block");
        if (!c.created) {
            // Called directly, the step reports HAL_FAILED; the creation turns that into
            // HAL_NO_MEMORY.
            EXPECT_EQ(AllocChipBlock(context), HAL_FAILED);
        }
        DestroyHalContext(&context);
        ExpectAllReleased();
    }
}

// The hardware context reaches the 3D engine only through the registered row: a row without one of its four
// context operations is refused and the row registered before stays; a complete row registered in its place is
// the one the creation and the destruction call.
TEST_F(HalContextTest, The3DContextsComeFromTheRegisteredRow) {
    // The row holds plain function pointers, which take lambdas without captures, so what the
    // lambdas use has to be static. Statics outlive one run of the test, hence the reset below.
    static const CONTEXT3D_ROW* engine = nullptr;
    static int creates = 0;
    static int releases = 0;
    engine = Context3DRow();
    creates = releases = 0;
    ASSERT_NE(engine, nullptr);
    // Static as well, so that the row exists for as long as it is registered.
    static CONTEXT3D_ROW counting{};
    // Starts as a copy of the engine's row. Creation and release are then replaced by versions
    // that count and forward, so the doubles still do their work and the balance in TearDown
    // holds.
    counting = *engine;
    counting.Create = [](HAL_CONTEXT* hal, CONTEXT_3D** out) {
        ++creates;
        return engine->Create(hal, out);
    };
    counting.Release = [](HAL_CONTEXT* hal, CONTEXT_3D* context3d) {
        ++releases;
        return engine->Release(hal, context3d);
    };
    struct Case {
        const char* name;
        CONTEXT3D_ROW row;
    };
    // The cases start as copies of the complete row and lose one entry each below, so a refusal
    // can be put down to that entry.
    Case cases[] = {{"no create", counting},         {"no insert", counting},   {"no select", counting},
                    {"no release", counting},        {"no link", counting},     {"no marker op", counting},
                    {"no multi-GPU word", counting}, {"no GPU mask", counting}, {"no GPU mask store", counting},
                    {"no register words", counting}};
    cases[0].row.Create = nullptr;
    cases[1].row.Insert = nullptr;
    cases[2].row.Select = nullptr;
    cases[3].row.Release = nullptr;
    cases[4].row.Link = nullptr;
    cases[5].row.MarkerOp = nullptr;
    cases[6].row.MultiGpuWord = nullptr;
    cases[7].row.GpuMask = nullptr;
    cases[8].row.SetGpuMask = nullptr;
    cases[9].row.EngineInitWords = nullptr;
    EXPECT_FALSE(RegisterContext3DRow(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RegisterContext3DRow(&c.row));
        EXPECT_EQ(Context3DRow(), engine);
    }
    ASSERT_TRUE(RegisterContext3DRow(&counting));
    HAL_CONTEXT* context = CreateOrFail(Desc());
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(releases, 0);
    DestroyHalContext(&context);
    EXPECT_EQ(releases, 1);
    // The row found at the start is put back after the context is gone: its release still went
    // through the counting row, and later tests do not use that row.
    EXPECT_TRUE(RegisterContext3DRow(engine));
}

// The command-buffer manager reaches surface records only through the registered surface row: a row without
// one of its functions is refused and the row registered before stays.
TEST_F(HalContextTest, AnIncompleteSurfaceRowIsRefused) {
    const SURFACE_ROW* registered = SurfaceRow();
    ASSERT_NE(registered, nullptr);
    struct Case {
        const char* name;
        SURFACE_ROW row;
    };
    // The copies start complete and lose one function each. No complete row is registered in this
    // test, so there is nothing to put back at the end.
    Case cases[] = {{"no allocation handle", *registered},
                    {"no lock count", *registered},
                    {"no lock count store", *registered},
                    {"no kind flags", *registered},
                    {"no unlock", *registered}};
    cases[0].row.AllocationHandle = nullptr;
    cases[1].row.LockCount = nullptr;
    cases[2].row.SetLockCount = nullptr;
    cases[3].row.KindFlags = nullptr;
    cases[4].row.UnlockAllocation = nullptr;
    EXPECT_FALSE(RegisterSurfaceRow(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RegisterSurfaceRow(&c.row));
        EXPECT_EQ(SurfaceRow(), registered);
    }
}

TEST_F(HalContextTest, EveryContext3DOfTheListIsReleasedOnce) {
    HAL_CONTEXT* context = CreateOrFail(Desc());
    ASSERT_NE(context, nullptr);
    // The creation made this one, so it is the first in the list.
    CONTEXT_3D* first = context->Current3D;
    CONTEXT_3D* middle = NewFakeContext3D(20);
    ASSERT_EQ(InsertContext3D(context, middle), HAL_OK);
    // Middle becomes current before the last one is inserted. The insertion must leave Current3D
    // alone, and the destruction must still start at the head of the list and not at the current
    // entry.
    SelectContext3D(context, middle);
    CONTEXT_3D* last = NewFakeContext3D(30);
    ASSERT_EQ(InsertContext3D(context, last), HAL_OK);
    ASSERT_EQ(context->Current3D, middle);
    EXPECT_EQ(HalFindContext3D(context, first), HAL_OK);
    EXPECT_EQ(HalFindContext3D(context, last), HAL_OK);
    CONTEXT_3D* stray = NewFakeContext3D(40);
    EXPECT_EQ(HalFindContext3D(context, stray), HAL_FAILED);
    // The stray is in no list, so destroying the context would leave it alive and the count of
    // live 3D contexts would not return to zero.
    ReleaseContext3D(context, stray);
    // Drops the stray's id, so that what follows holds just the releases made by the destruction.
    CtxDoubles().releasedIds.clear();
    DestroyHalContext(&context);
    // The expected order is that of insertion: the created one, then 20, then 30. The first id is
    // looked up after the release, so the double has to keep it that long.
    EXPECT_EQ(CtxDoubles().releasedIds, (std::vector<uint32_t>{CtxDoubles().Fake(first)->id, 20, 30}));
}

TEST_F(HalContextTest, TheSharedChainLosesAnyMemberCorrectly) {
    // Declared outside the loops because the contexts keep its address.
    ADAPTER_SHARED_RECORD shared{};
    shared.GpuCount = 1;
    struct Case {
        const char* name;
        std::vector<int> order; // members by position in the chain
    };
    const Case cases[] = {{"head first", {0, 1, 2}}, {"middle first", {1, 2, 0}}, {"tail first", {2, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three kind-8 contexts; the second and third give up their own adapter for the first one's.
        HAL_CONTEXT* members[3] = {};
        for (int i = 0; i < 3; ++i) {
            // This slot lives for one pass of the loop, so the owner slots are redirected further
            // down, before a member is destroyed.
            HAL_CONTEXT* slot = nullptr;
            HAL_CONTEXT_DESC desc = Desc(HAL_CONTEXT_KIND_SHARED);
            desc.AdapterShared = &shared;
            desc.OwnerSlot = &slot;
            desc.ApplicationIdOverrideFlag = 1;
            desc.ApplicationIdOverride = 700 + i;
            ASSERT_EQ(CreateHalContext(&members[i], &desc), HAL_OK);
            EXPECT_EQ(members[i]->ApplicationId, 700u + i);
            EXPECT_EQ(members[i]->AdapterShared, &shared);
            // The creation counted the context on its own adapter. That adapter is destroyed, the
            // settings pointer moves along with the adapter pointer, and the count of the first
            // adapter is raised by hand: 1 + 1 + 1 = 3.
            if (i > 0) {
                DestroyHwAdapter(members[i], &members[i]->HwAdapter);
                members[i]->HwAdapter = members[0]->HwAdapter;
                members[i]->Settings = members[0]->Settings;
                ++members[0]->HwAdapter->ContextCount;
            }
        }
        // The owner slot is the head of the chain and NextShared links the rest. Removing the head
        // has to rewrite the slot, while removing a later member has to rewrite the link of the
        // one before it.
        owner = members[0];
        members[0]->NextShared = members[1];
        members[1]->NextShared = members[2];
        for (HAL_CONTEXT* m : members)
            m->OwnerSlot = &owner;
        // Kept in a variable because the members go away one by one. It may be read as long as a
        // member is left, which is why the count checks below depend on remaining.
        HW_ADAPTER* adapter = members[0]->HwAdapter;
        ASSERT_EQ(adapter->ContextCount, 3u);

        std::vector<HAL_CONTEXT*> remaining(members, members + 3);
        // For the order 1, 2, 0 the chain must hold members 0 and 2 after the first step, member 0
        // after the second, and nothing after the third.
        for (int index : c.order) {
            HAL_CONTEXT* doomed = members[index];
            remaining.erase(std::find(remaining.begin(), remaining.end(), doomed));
            if (!remaining.empty()) {
                EXPECT_EQ(adapter->ContextCount, remaining.size() + 1);
            }
            DestroyHalContext(&doomed);
            EXPECT_EQ(doomed, nullptr);
            std::vector<HAL_CONTEXT*> chain;
            // The walk stops at four entries, so a chain that loops back fails the comparison
            // instead of hanging the test.
            for (HAL_CONTEXT* m = owner; m && chain.size() < 4; m = m->NextShared)
                chain.push_back(m);
            EXPECT_EQ(chain, remaining);
            if (!remaining.empty()) {
                EXPECT_EQ(adapter->ContextCount, remaining.size());
            }
        }
        EXPECT_EQ(owner, nullptr);
        ExpectAllReleased();
    }
}

// A null pointer and a pointer to null both count as success, and the empty log shows that no
// logging double was called.
TEST_F(HalContextTest, DestroyingNothingDoesNothing) {
    HAL_CONTEXT* none = nullptr;
    EXPECT_EQ(DestroyHalContext(&none), HAL_OK);
    EXPECT_EQ(DestroyHalContext(nullptr), HAL_OK);
    EXPECT_TRUE(Doubles().log.empty());
}

// ---- video context

TEST_F(HalContextTest, DestroyVideoContextReleasesWhatTheVideoContextHolds) {
    SYNC_RECORD record{};
    for (bool mixer : {true, false}) {
        SCOPED_TRACE(mixer ? "with a mixer state" : "without one");
        // These switches shape the video context that the double builds, so they must be set
        // before the creation.
        CtxDoubles().videoWithMixerState = mixer;
        CtxDoubles().videoWithDeinterlaceRecord = true;
        CtxDoubles().videoSyncRecord = &record;
        HAL_CONTEXT* context = CreateOrFail(Desc());
        ASSERT_NE(context, nullptr);
        VIDEO_CONTEXT* video = context->VideoContext;
        ASSERT_NE(video->DeinterlaceRecord, nullptr);
        // A second video context becomes current, so the one being destroyed is not. The
        // destruction has to make it current while its surfaces are freed and then switch back.
        VIDEO_CONTEXT* other = nullptr;
        ASSERT_EQ(CreateVideoContext(context, &other), HAL_OK);
        ASSERT_EQ(SetVideoContext(context, other), HAL_OK);
        Doubles().log.clear();
        Doubles().destroyedSyncRecords.clear();
        EXPECT_EQ(DestroyVideoContext(context, video), HAL_OK);
        EXPECT_EQ(CtxDoubles().currentVideoAtFree, video) << "its intermediates are freed as the current one";
        EXPECT_EQ(context->VideoContext, other) << "the previous current video context is back";
        // The second video context is still in use, so a count above 1 would mean that more than
        // the doomed one was released.
        EXPECT_EQ(Doubles().Count("DestroySyncRecord"), 1u) << "the sync record goes whenever there is one";
        EXPECT_EQ(Doubles().Count("VIDEO_OPS.5"), mixer ? 1u : 0u);
        if (mixer) {
            ExpectOrder({"FreeVideoIntermediateSurfaces", "DestroySyncRecord", "VIDEO_OPS.5"});
            ASSERT_EQ(Doubles().destroyedSyncRecords.size(), 1u);
            EXPECT_EQ(Doubles().destroyedSyncRecords[0], &record);
        }
        EXPECT_EQ(DestroyVideoContext(context, nullptr), HAL_OK);
        // This also releases the second video context, which the balance check then confirms.
        DestroyHalContext(&context);
        ExpectAllReleased();
    }
}

TEST_F(HalContextTest, OverlayParametersGoIntoTheOverlayStateFieldByField) {
    HAL_CONTEXT* context = CreateOrFail(Desc());
    ASSERT_NE(context, nullptr);
    leftovers.push_back(context);
    VIDEO_CONTEXT* video = context->VideoContext;
    // Serves as a recognisable address; the test compares it and does not read through it.
    HAL_SURFACE* surface = reinterpret_cast<HAL_SURFACE*>(&info);
    // Marks set beforehand: Deferred must survive the call, while both previous sources must be
    // cleared by it.
    video->Overlay.Deferred = 0xDEF;
    video->PreviousSources[0] = surface;
    video->PreviousSources[1] = surface;
    // What video operation 8 returns is handed on as the result of SetOverlayParams.
    CtxDoubles().videoSlot8Result = 0x1234;
    OVERLAY_PARAMS p{0x11, 0x22, 0x33, 0x44, {1, 2, 3, 4}, {5, 6, 7, 8}, surface, 0x99, 0x98};
    EXPECT_EQ(SetOverlayParams(context, &p), 0x1234u);
    EXPECT_EQ(Doubles().Count("VIDEO_OPS.8"), 1u);
    const OVERLAY_STATE& s = video->Overlay;
    EXPECT_EQ(s.Flags, 0x11u);
    EXPECT_EQ(s.Deferred, 0xDEFu) << "untouched";
    EXPECT_EQ(s.KeyLow, 0x22u);
    EXPECT_EQ(s.KeyHigh, 0x33u);
    EXPECT_EQ(s.KeyMode, 0x44u);
    auto same = [](const OVERLAY_RECT& a, const OVERLAY_RECT& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(s.SourceRect, p.SourceRect));
    EXPECT_TRUE(same(s.DestinationRect, p.DestinationRect));
    EXPECT_EQ(s.OverlaySurface, surface);
    // The source rectangle and the surface are stored a second time as the prepared ones. Both
    // units get the rectangles as well, with the destination as their window.
    EXPECT_TRUE(same(s.PreparedRect, p.SourceRect));
    EXPECT_EQ(s.PreparedSurface, surface);
    for (int unit = 0; unit < 2; ++unit) {
        EXPECT_TRUE(same(s.Unit[unit].Window, p.DestinationRect)) << unit;
        EXPECT_TRUE(same(s.Unit[unit].Source, p.SourceRect)) << unit;
    }
    EXPECT_EQ(video->PreviousSources[0], nullptr);
    EXPECT_EQ(video->PreviousSources[1], nullptr);

    struct Case {
        uint32_t modeWord;
        uint32_t answer;
        uint32_t twoPath;
        size_t asked;
    };
    // The video parameter is asked for with mode word 2, but not with 1 or 0. TwoPath becomes 1
    // when it was asked for and the answer is 1. The pair 2, 2 asks and gives 0; the pair 1, 1
    // gives 0 without asking, although the answer would fit.
    for (const Case& c : {Case{2, 1, 1, 1}, Case{2, 2, 0, 1}, Case{1, 1, 0, 0}, Case{0, 1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "mode word " << c.modeWord << " answer " << c.answer);
        context->HwAdapter->GpuInfo[0].Mode[0].HasMode = c.modeWord;
        CtxDoubles().videoParam26Answer = c.answer;
        Doubles().log.clear();
        OVERLAY_PARAMS back;
        // The fill makes a field that the call leaves unwritten show up; Word14, for one, has to
        // be written as zero.
        std::memset(&back, 0xEE, sizeof back);
        EXPECT_EQ(GetOverlayParams(context, &back), 0u);
        EXPECT_EQ(back.Flags, 0x11u);
        EXPECT_EQ(back.KeyLow, 0x22u);
        EXPECT_EQ(back.KeyHigh, 0x33u);
        EXPECT_EQ(back.KeyMode, 0x44u);
        EXPECT_TRUE(same(back.SourceRect, p.SourceRect));
        EXPECT_TRUE(same(back.DestinationRect, p.DestinationRect));
        EXPECT_EQ(back.Surface, surface);
        EXPECT_EQ(back.TwoPath, c.twoPath);
        EXPECT_EQ(back.Word14, 0u);
        EXPECT_EQ(Doubles().Count("GetVideoParam"), c.asked);
    }
    EXPECT_EQ(CallVideoLockOp(context, nullptr), 0x66u);
    // The result is 0, yet operation 22 is still called once. The log was last cleared in the
    // final pass of the loop above.
    EXPECT_EQ(HalVideoNop22(context), 0u);
    EXPECT_EQ(Doubles().Count("VIDEO_OPS.22"), 1u);
}

// ---- user settings

TEST_F(HalContextTest, UserSettingsFallBackToTheTableAndWritesUpdateIt) {
    HAL_CONTEXT* context = CreateOrFail(Desc());
    ASSERT_NE(context, nullptr);
    leftovers.push_back(context);
    // Bytes 4 to 7, low byte first, give 0x11223344. From index 1 the bytes are 01 02 03 44, which
    // gives 0x44030201, so the index counts bytes and need not be a multiple of 4.
    const uint8_t defaults[12] = {0, 1, 2, 3, 0x44, 0x33, 0x22, 0x11, 8, 9, 10, 11};
    orx_test::SetSetting("VKTDW_PresentValue", 0xCAFE);
    uint32_t value = 0;
    // The result is 1 for a stored value and for a default alike, so it does not tell the caller
    // which of the two it got.
    EXPECT_EQ(ReadUserDwordOrDefault(context, u"VKTDW_PresentValue", &value, defaults, 4), 1u);
    EXPECT_EQ(value, 0xCAFEu);
    EXPECT_EQ(ReadUserDwordOrDefault(context, u"VKTDW_MissingValue", &value, defaults, 4), 1u);
    EXPECT_EQ(value, 0x11223344u) << "the default at byte index 4";
    EXPECT_EQ(ReadUserDwordOrDefault(context, u"VKTDW_MissingValue", &value, defaults, 1), 1u);
    EXPECT_EQ(value, 0x44030201u) << "any byte index";

    uint8_t table[12] = {};
    // A successful write changes the table as well as the stored setting, here at byte index 8.
    EXPECT_EQ(WriteUserDword(context, u"VKTDW_Written", 0x5A5A1234, table, 8), 1);
    uint32_t stored = 0;
    std::memcpy(&stored, table + 8, 4);
    EXPECT_EQ(stored, 0x5A5A1234u);
    // The defaults at index 0 would give 0x03020100, so this value must come from the stored
    // setting.
    EXPECT_EQ(ReadUserDwordOrDefault(context, u"VKTDW_Written", &value, defaults, 0), 1u);
    EXPECT_EQ(value, 0x5A5A1234u);

    // A write the registry service refuses (here: one without a value name) leaves the table alone.
    uint8_t untouched[12] = {};
    EXPECT_EQ(WriteUserDword(context, nullptr, 7, untouched, 0), -1);
    EXPECT_TRUE(std::all_of(untouched, untouched + 12, [](uint8_t b) { return b == 0; }));
}

// ---- accessors

TEST_F(HalContextTest, TheAccessorsReadAndWriteTheirFields) {
    HAL_CONTEXT* context = CreateOrFail(Desc());
    ASSERT_NE(context, nullptr);
    leftovers.push_back(context);
    // Clearing sets the field to null and releases nothing, so the pointer is kept and put back.
    // Otherwise the destruction in TearDown could not find the manager, and its blocks would stay
    // on the heap. The adapter and the math record below are handled in the same way.
    CMDBUF_MANAGER* manager = HalGetCmdBufManager(context);
    HalClearCmdBufManager(context);
    EXPECT_EQ(context->CmdBufManager, nullptr);
    HalSetCmdBufManager(context, manager);
    EXPECT_EQ(HalGetCmdBufManager(context), manager);
    // The address of info is just a value to store and read back; the field is cleared again
    // before the context is destroyed.
    HalSetVidMemHookRecord(context, &info);
    EXPECT_EQ(HalGetVidMemHookRecord(context), &info);
    HalClearVidMemHookRecord(context);
    EXPECT_EQ(HalGetVidMemHookRecord(context), nullptr);
    EXPECT_EQ(HalGetResourceEngine(context), context->ResourceEngine);
    HW_ADAPTER* adapter = HalGetHwAdapter(context);
    HalClearHwAdapter(context);
    EXPECT_EQ(context->HwAdapter, nullptr);
    HalSetHwAdapter(context, adapter);
    MATH_CPU_INFO* math = HalGetMathRecord(context);
    HalClearMathRecord(context);
    EXPECT_EQ(context->MathOps, nullptr);
    HalSetMathRecord(context, math);
    EXPECT_EQ(HalGetCurrentContext3D(context), context->Current3D);
    const uint32_t words[HAL_GAME_PATCH_WORDS] = {1, 2, 3, 4, 5, 6, 7, 8};
    HalSetGamePatchWords(context, words);
    EXPECT_EQ(std::memcmp(context->GamePatch, words, sizeof words), 0);
    // A null context gives null just as the end of the chain does, so a caller walking the chain
    // needs no check of its own.
    EXPECT_EQ(HalNextSharedContext(nullptr), nullptr);
    EXPECT_EQ(HalNextSharedContext(context), nullptr);
    Doubles().log.clear();
    HalQueryDeviceConfig(context, 3);
    HalCopyDeviceConfig(context, context);
    HalUserSettings(context, nullptr);
    // The whole log is compared, so the three calls must each reach their module once, in this
    // order, with no other logged call between them.
    EXPECT_EQ(Doubles().log, (std::vector<std::string>{"QueryDeviceConfig", "CopyConfigSettings", "ReadUserSettings"}));
}

} // namespace
