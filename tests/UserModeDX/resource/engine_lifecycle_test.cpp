// The process-wide rows, the engine's creation and release, its last operation and the adapter's surface-size
// statistics around them.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/engine_release_doubles.h"
#include "doubles/surface_doubles.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"

namespace {

using orx_test::EngineCall;
using orx_test::EngineCalls;

// What the adapter's operations saw.
struct AdapterLog {
    // Names in the order of the calls. Tests compare the whole list, so an extra, missing or
    // swapped call shows up as well.
    std::vector<std::string> calls;
    std::vector<uint32_t> accessWords; // value of the word handed to the access preparation
    // Makes the creation of the sync record fail; the engine is expected to come up without one.
    bool failSync = false;
    // The one record that CreateSync hands out. Its address is what DestroySync and the FrameSync
    // check compare with.
    SYNC_RECORD record{};
};
// The adapter's operations are plain functions, so they reach the log of the running test through
// this pointer. It is valid between SetUp and TearDown and null outside.
AdapterLog* g_adapterLog = nullptr;

uint32_t CreateSync(HAL_CONTEXT*, SYNC_RECORD** out) {
    g_adapterLog->calls.push_back("CreateSyncRecord");
    if (g_adapterLog->failSync) {
        // Answers without writing to out. The call has been logged by then, so a failed attempt
        // still appears in the list.
        return 3;
    }
    *out = &g_adapterLog->record;
    return 0;
}
void DestroySync(HAL_CONTEXT*, SYNC_RECORD* record) {
    // A record other than the one handed out is logged under another name, which makes the list
    // comparison fail instead of passing unnoticed.
    g_adapterLog->calls.push_back(record == &g_adapterLog->record ? "DestroySyncRecord" : "DestroySyncRecord (other)");
}
uint32_t PrepareAccess(HAL_CONTEXT*, void* word) {
    g_adapterLog->calls.push_back("PrepareSurfaceAccess");
    // Stores the value at the moment of the call and not the address. Finding 0x55 here shows that
    // the word had been given its saved value before the access was prepared.
    g_adapterLog->accessWords.push_back(*static_cast<uint32_t*>(word));
    return 0;
}

// A hardware context on an adapter of the given family and chip, optionally with an adapter-shared record.
struct Device {
    // The adapter and context point at members of this object, so a Device must not be moved. The
    // four GPU records start out alike, whatever the GPU count, and a test that needs them to
    // differ changes them afterwards.
    Device(uint32_t family, uint32_t chip, uint32_t gpus = 1) : gpuInfo(new HW_GPU_INFO[4]()) {
        for (uint32_t i = 0; i < 4; ++i) {
            gpuInfo[i].Head.FamilyIndex = family;
            gpuInfo[i].Head.ChipType = chip;
        }
        ops.pfnCreateSyncRecord = CreateSync;
        ops.pfnDestroySyncRecord = DestroySync;
        ops.pfnPrepareSurfaceAccess = PrepareAccess;
        adapter.Ops = &ops;
        adapter.GpuInfo = gpuInfo.get();
        adapter.GpuCount = gpus;
        adapter.AdapterSyncRecord = &adapterFence;
        // The settings start at zero, so the statistics stay off until Share() or a test switches
        // them on.
        settings.resize(DRIVER_SETTINGS_WORDS);
        context.HwAdapter = &adapter;
        context.Settings = settings.data();
        context.Marker = HAL_CONTEXT_MARKER;
    }
    // Kind 8 with the adapter-wide block; the statistics switched on.
    void Share() {
        context.Kind = HAL_CONTEXT_KIND_SHARED;
        // The statistics block is reached from the context through AdapterShared and then
        // AdapterWide. If either link is missing, no statistics are kept, even with the setting
        // on.
        shared.AdapterWide = &wide;
        context.AdapterShared = &shared;
        settings[DS_VKTDW_DbgMemorySize] = 1;
    }
    std::unique_ptr<HW_GPU_INFO[]> gpuInfo;
    HW_ADAPTER_OPS ops{};
    HW_ADAPTER adapter{};
    SYNC_RECORD adapterFence{};
    std::vector<uint32_t> settings;
    ADAPTER_WIDE_BLOCK wide{};
    ADAPTER_SHARED_RECORD shared{};
    HAL_CONTEXT context{};
};

// The operation rows and the pixel converter matrix belong to the process, and creating an engine
// can change both. They are put back before and after each test, so a patch made in one test
// cannot decide the result of another.
class EngineLifecycle : public orx_test::HalTest {
protected:
    void SetUp() override {
        HalTest::SetUp();
        plat::reg::CreateKey(DeviceKey()); // the settings key the statistics go to
        ResetResourceEngineProcessState();
        EngineCalls().clear();
        orx_test::ResetSurfaceDoubles();
        g_adapterLog = &log;
    }
    void TearDown() override {
        g_adapterLog = nullptr;
        EngineCalls().clear();
        ResetResourceEngineProcessState();
        HalTest::TearDown();
    }
    // Frees a statistics block that a test left in the adapter-wide block.
    static void FreeStats(Device& d) {
        // The block belongs to the adapter and outlives the engines: a release zeroes it but does
        // not free it. Tests that switch the statistics on therefore have to call this before the
        // heap is checked.
        if (d.wide.SurfaceSizeStats != nullptr) {
            FreeTagged(d.wide.SurfaceSizeStats);
            d.wide.SurfaceSizeStats = nullptr;
        }
    }
    AdapterLog log;
};

std::vector<uint32_t> NullSlots(const RESOURCE_ENGINE_OPS& row) {
    // Reads the row as a plain array of pointers, so index i is slot i. This holds as long as the
    // row consists of RESOURCE_ENGINE_SLOT_COUNT pointers in slot order and nothing else.
    void* slots[RESOURCE_ENGINE_SLOT_COUNT];
    std::memcpy(slots, &row, sizeof slots);
    std::vector<uint32_t> nulls;
    for (uint32_t i = 0; i < RESOURCE_ENGINE_SLOT_COUNT; ++i) {
        if (slots[i] == nullptr) {
            nulls.push_back(i);
        }
    }
    return nulls;
}

// ---------------------------------------------------------------------------------------------------------------
// Rows

TEST_F(EngineLifecycle, RowsHoldTheirOperationsAndOnlyTheListedNullSlots) {
    EXPECT_EQ(NullSlots(*ResourceEngineOpsRow(0)), (std::vector<uint32_t>{3, 4, 14, 52}));
    EXPECT_EQ(NullSlots(*ResourceEngineOpsRow(1)), (std::vector<uint32_t>{52}));
    // Row 2 exists but has no operation in it, while an index from 3 upwards has no row at all and
    // gives null. A caller has to tell these two cases apart.
    EXPECT_EQ(NullSlots(*ResourceEngineOpsRow(2)).size(), RESOURCE_ENGINE_SLOT_COUNT);
    EXPECT_EQ(ResourceEngineOpsRow(3), nullptr);
    EXPECT_EQ(ResourceEngineOpsRow(0xFFFFFFFF), nullptr);

    const RESOURCE_ENGINE_OPS& r0 = *ResourceEngineOpsRow(0);
    const RESOURCE_ENGINE_OPS& r1 = *ResourceEngineOpsRow(1);
    // The slots whose function differs between the rows.
    EXPECT_EQ(r0.pfnReserved5, ResourceEngineReserved5Family0);
    EXPECT_EQ(r1.pfnReserved5, ResourceEngineReserved5);
    EXPECT_EQ(r0.pfnTransfer, ResourceEngineTransferFamily0);
    EXPECT_EQ(r1.pfnTransfer, ResourceEngineTransfer);
    EXPECT_EQ(r0.pfnReserved10, ResourceEngineReserved10Family0);
    EXPECT_EQ(r1.pfnReserved10, ResourceEngineReserved10);
    EXPECT_EQ(r0.pfnFlip, ResourceEngineFlipFamily0);
    EXPECT_EQ(r1.pfnFlip, ResourceEngineFlip);
    EXPECT_EQ(r0.pfnGetQueuedFrameCount, ResourceEngineGetQueuedFrameCountFamily0);
    EXPECT_EQ(r1.pfnGetQueuedFrameCount, ResourceEngineGetQueuedFrameCount);
    EXPECT_EQ(r0.pfnCreateLockShadow, ResourceEngineCreateLockShadowFamily0);
    EXPECT_EQ(r1.pfnCommitLockView, ResourceEngineCommitLockView);
    EXPECT_EQ(r0.pfnComputePitch, ResourceEngineComputePitchFamily0);
    EXPECT_EQ(r1.pfnComputePitch, ResourceEngineComputePitch);
    EXPECT_EQ(r1.pfnUploadTiledWord, ResourceEngineUploadTiledWord);
    EXPECT_EQ(r1.pfnEmitEngineSync, ResourceEngineEmitEngineSync);
    // The slots built with the engine, the same in both rows.
    for (const RESOURCE_ENGINE_OPS* r : {&r0, &r1}) {
        EXPECT_EQ(r->pfnInit, ResourceEngineInit);
        EXPECT_EQ(r->pfnTerminate, ResourceEngineTerminate);
        EXPECT_EQ(r->pfnReleaseLevelStorage, ResourceEngineReleaseLevelStorage);
        EXPECT_EQ(r->pfnNop25, ResourceEngineNop25);
        EXPECT_EQ(r->pfnGetBlockAlignment, ResourceEngineGetBlockAlignment);
        EXPECT_EQ(r->pfnGetBlockAlignment2, ResourceEngineGetBlockAlignment);
        EXPECT_EQ(r->pfnGetTileSize, ResourceEngineGetTileSize);
        EXPECT_EQ(r->pfnPreCreateResource, ResourceEnginePreCreateResource);
        EXPECT_EQ(r->pfnNop51, ResourceOpNop);
        EXPECT_EQ(r->pfnMultiGpuSync, ResourceEngineMultiGpuSync);
        EXPECT_EQ(r->pfnCreateResource, ResourceEngineCreateResource);
        EXPECT_EQ(r->pfnReleaseResampled, ResourceEngineReleaseResampled);
        EXPECT_EQ(r->pfnNoteLock, ResourceEngineNoteLock);
        EXPECT_EQ(r->pfnCreateAllocation, ResourceEngineCreateAllocation);
    }
    // Fixed answers through the rows.
    EXPECT_EQ(r0.pfnTransfer(nullptr, nullptr), RE_NOT_SUPPORTED);
    EXPECT_EQ(r1.pfnReserved10(nullptr, nullptr), RE_NOT_SUPPORTED);
    EXPECT_EQ(r1.pfnMultiGpuSync(nullptr, nullptr), RE_NOT_SUPPORTED);
    // The built transfer and mip-chain copy refuse a missing request.
    EXPECT_EQ(r1.pfnTransfer(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(r1.pfnCopyMipChain(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(r0.pfnTransferSlow(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(r1.pfnBltThroughTemp(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(r1.pfnSurfaceBlt(nullptr, nullptr), RE_BAD_REQUEST);
}

TEST_F(EngineLifecycle, TheLaterSlotsRefuseARequestWithoutItsRecordsAndNoteNothing) {
    ResetPlaceholderCalls();
    const RESOURCE_ENGINE_OPS& r0 = *ResourceEngineOpsRow(0);
    const RESOURCE_ENGINE_OPS& r1 = *ResourceEngineOpsRow(1);
    // The copy through the 3D engine, the row-0 flip and frame count are built: a request without its records
    // is refused and no placeholder is reached.
    EXPECT_EQ(r1.pfnBlt3D(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(r0.pfnFlip(nullptr, nullptr), RE_BAD_REQUEST);
    // The frame count of row 0 answers 0 when its records are missing, where the two calls above
    // answer RE_BAD_REQUEST.
    EXPECT_EQ(r0.pfnGetQueuedFrameCount(nullptr, nullptr), 0u);
    EXPECT_TRUE(PlaceholderCalls().empty());
    ResetPlaceholderCalls();
}

TEST_F(EngineLifecycle, ResetPutsPatchedRowsBackAndClearsTheMatrix) {
    // Family 1 selects row 1, and two GPUs of chip type 11 make the init patch it. The creation
    // also fills the converter matrix, so the reset has both to undo.
    Device d(1, 11, 2);
    ASSERT_EQ(CreateResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
    EXPECT_EQ(ResourceEngineOpsRow(1)->pfnMultiGpuSync, SyncSurfaceBetweenGpus);
    EXPECT_NE(GetPixelConverter(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5), nullptr);
    ASSERT_EQ(DestroyResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
    ResetResourceEngineProcessState();
    for (uint32_t r = 0; r < RESOURCE_ENGINE_ROW_COUNT; ++r) {
        // Compares whole rows, so the check covers the patched slots and the ones that should
        // never have moved.
        EXPECT_EQ(std::memcmp(ResourceEngineOpsRow(r), &StoredResourceEngineOpsRow(r), sizeof(RESOURCE_ENGINE_OPS)), 0)
            << r;
    }
    EXPECT_EQ(GetPixelConverter(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5), nullptr);
}

TEST_F(EngineLifecycle, PatchesOfTheSharedRowReachLaterEnginesOfThatRowOnly) {
    Device twin(1, 11, 2);
    twin.settings[DS_VKTDW_DEFAULT_MULTIG_MODE] = 3; // forced mode needs both values: not taken
    twin.settings[DS_VKTDW_AFR_Triple_Buffer] = 1;
    RESOURCE_ENGINE* first = nullptr;
    ASSERT_EQ(CreateResourceEngine(&twin.context, &first), RE_OK);
    // With one GPU this device causes no patch itself. It sees the multi-GPU functions because its
    // engine points at the same row 1 that the first engine changed.
    Device single(1, 1, 1);
    RESOURCE_ENGINE* second = nullptr;
    ASSERT_EQ(CreateResourceEngine(&single.context, &second), RE_OK);
    ASSERT_EQ(second->Ops, ResourceEngineOpsRow(1));
    EXPECT_EQ(second->Ops->pfnFlip, FlipMultiGpuTripleBuffer);
    EXPECT_EQ(second->Ops->pfnGetQueuedFrameCount, GetQueuedFrameCountMultiGpu);
    EXPECT_EQ(second->Ops->pfnMultiGpuSync, SyncSurfaceBetweenGpus);
    // Patches go into the row of the engine being created, so row 0 keeps its stored pointers.
    EXPECT_EQ(std::memcmp(ResourceEngineOpsRow(0), &StoredResourceEngineOpsRow(0), sizeof(RESOURCE_ENGINE_OPS)), 0);
    DestroyResourceEngine(&single.context, &second);
    DestroyResourceEngine(&twin.context, &first);
}

TEST_F(EngineLifecycle, TheFirstGpuChoosesTheRow) {
    struct Case {
        uint32_t family, chip;
        int row; // -1: refused with 4, nothing made
    } cases[] = {
        {0, 1, 0}, {0, 9, 0}, {1, 9, 1}, {1, 2, 1}, {0, 2, -1}, {2, 1, -1}, {3, 9, -1}, {0xFFFFFFFF, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "family " << c.family << " chip " << c.chip);
        Device d(c.family, c.chip);
        // Later GPUs do not matter.
        d.gpuInfo[1].Head.FamilyIndex = 1 - std::min<uint32_t>(c.family, 1);
        d.adapter.GpuCount = 2;
        const size_t live = plat::win32::HeapLiveBlocks();
        RESOURCE_ENGINE* engine = nullptr;
        const uint32_t result = CreateResourceEngine(&d.context, &engine);
        if (c.row < 0) {
            EXPECT_EQ(result, RE_FAILURE);
            EXPECT_EQ(engine, nullptr);
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
            EXPECT_TRUE(log.calls.empty());
            continue;
        }
        ASSERT_EQ(result, RE_OK);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->Ops, ResourceEngineOpsRow(static_cast<uint32_t>(c.row)));
        DestroyResourceEngine(&d.context, &engine);
        EXPECT_EQ(engine, nullptr);
        // The log lives as long as the test, and the refused cases expect it empty. Without this,
        // {0, 2} would still see the calls of the four successful cases before it.
        log.calls.clear();
    }
    // No adapter at all.
    HAL_CONTEXT bare{};
    RESOURCE_ENGINE* engine = nullptr;
    EXPECT_EQ(CreateResourceEngine(&bare, &engine), RE_FAILURE);
    EXPECT_EQ(engine, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Creation and release

TEST_F(EngineLifecycle, ThePrivateHeapFailsTheNthAllocationOfOneTag) {
    // Counts the allocations of the given tag from here on. Of the four below, a is the first with
    // TAG_SURFACE, b has another tag, c is the second and is refused, and d passes because the
    // failure is used up. The failure tests further down rely on this counting.
    PrivateHeapFailNthOfTag(TAG_SURFACE, 2);
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    void* d = nullptr;
    EXPECT_EQ(AllocTagged(16, TAG_SURFACE, &a), 0u);
    EXPECT_EQ(AllocTagged(16, TAG_GENERAL, &b), 0u); // other tags do not count
    EXPECT_EQ(AllocTagged(16, TAG_SURFACE, &c), 3u);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(AllocTagged(16, TAG_SURFACE, &d), 0u); // once only
    for (void* block : {a, b, d}) {
        FreeTagged(block);
    }
}

TEST_F(EngineLifecycle, CreationFillsTheEngineAndReleaseUndoesIt) {
    Device d(1, 9);
    // Empties the matrix first, so the converter found below must have been entered by this
    // creation.
    ResetPixelConverterMatrix();
    ASSERT_EQ(CreateResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
    RESOURCE_ENGINE* engine = d.context.ResourceEngine;
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Ops, ResourceEngineOpsRow(1));
    EXPECT_NE(engine->ChipState, nullptr);
    // The adapter's own record, borrowed by the engine. FrameSync, in contrast, is made for the
    // engine and goes with it: the release logs a single DestroySyncRecord, and it is for
    // log.record.
    EXPECT_EQ(engine->AdapterFence, &d.adapterFence);
    EXPECT_EQ(engine->FrameSync, &log.record);
    EXPECT_EQ(engine->SnapshotList, nullptr);
    EXPECT_EQ(engine->WrittenSetWords, nullptr);
    EXPECT_EQ(engine->WrittenSetCapacity, 0u);
    EXPECT_EQ(engine->PresentMask, 0u);
    // The matrix is built with every engine.
    EXPECT_EQ(GetPixelConverter(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5), ConvertA8R8G8B8ToR5G6B5);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"CreateSyncRecord"}));

    ASSERT_EQ(DestroyResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
    EXPECT_EQ(d.context.ResourceEngine, nullptr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"CreateSyncRecord", "DestroySyncRecord"}));
    // Nothing optional was there, so nothing else is released; the fixture checks that no block is left.
    EXPECT_TRUE(EngineCalls().empty());
    // A null engine is allowed.
    RESOURCE_ENGINE* none = nullptr;
    // Two ways of having no engine: a valid pointer that holds null, and no pointer at all. Both
    // answer RE_OK.
    EXPECT_EQ(DestroyResourceEngine(&d.context, &none), RE_OK);
    EXPECT_EQ(DestroyResourceEngine(&d.context, nullptr), RE_OK);
}

TEST_F(EngineLifecycle, FailuresLeaveNoBlockBehind) {
    struct Case {
        const char* name;
        // The tag and number follow the order of allocation: the engine block is the first with
        // TAG_GENERAL, the chip state the first with TAG_SURFACE and the statistics block the
        // second. Refusing one of the first two ends the creation with its own code. Without the
        // statistics block or the sync record the engine still comes up.
        uint32_t tag, nth; // the refused allocation; nth 0: none
        bool failSync;
        uint32_t result;
    } cases[] = {
        {"engine block", TAG_GENERAL, 1, false, RE_ENGINE_NOT_ALLOCATED},
        {"chip state", TAG_SURFACE, 1, false, RE_OUT_OF_MEMORY},
        {"statistics block", TAG_SURFACE, 2, false, RE_OK},
        {"frame sync record", 0, 0, true, RE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log = AdapterLog{};
        log.failSync = c.failSync;
        Device d(0, 9, 2); // two GPUs of chip type 9: a successful init would patch row 0
        d.Share();
        const size_t live = plat::win32::HeapLiveBlocks();
        PrivateHeapFailNthOfTag(c.tag, c.nth);
        const uint32_t result = CreateResourceEngine(&d.context, &d.context.ResourceEngine);
        // Disarms the counter, so a failure that was not used up cannot hit the allocations of the
        // release or of the next case.
        PrivateHeapFailNthOfTag(0, 0);
        EXPECT_EQ(result, c.result);
        if (result != RE_OK) {
            EXPECT_EQ(d.context.ResourceEngine, nullptr);
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
            EXPECT_EQ(std::memcmp(ResourceEngineOpsRow(0), &StoredResourceEngineOpsRow(0), sizeof(RESOURCE_ENGINE_OPS)),
                      0);
            // The sync record is not requested when the engine block or the chip state is refused,
            // so the failure path has no record to give back.
            EXPECT_TRUE(log.calls.empty());
            continue;
        }
        RESOURCE_ENGINE* engine = d.context.ResourceEngine;
        ASSERT_NE(engine, nullptr);
        if (c.failSync) {
            EXPECT_EQ(engine->FrameSync, nullptr);
            EXPECT_NE(d.wide.SurfaceSizeStats, nullptr);
        } else {
            EXPECT_EQ(d.wide.SurfaceSizeStats, nullptr); // no statistics are kept
        }
        // The release is what writes the statistics, so the log is emptied here to count its
        // writes alone.
        plat::reg::ClearWriteLog();
        ASSERT_EQ(DestroyResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
        if (c.failSync) {
            // FrameSync was null, so the release had no record to destroy and the failed creation
            // stays the only entry.
            EXPECT_EQ(log.calls, (std::vector<std::string>{"CreateSyncRecord"}));
            // The missing sync record does not affect the statistics: the release still writes its
            // 17 values.
            EXPECT_EQ(plat::reg::WriteLog().size(), 17u);
        } else {
            EXPECT_TRUE(plat::reg::WriteLog().empty());
        }
        // The statistics block outlives the engine and has to go before the count of live blocks
        // is compared with the one taken at the start.
        FreeStats(d);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
        // The successful cases have patched row 0. A later case has to start from the stored row
        // again, or its result would depend on its place in the table.
        ResetResourceEngineProcessState();
    }
}

TEST_F(EngineLifecycle, ReleaseFreesEveryOptionalMemberOnceInOrder) {
    // The snapshots are freed for any non-zero setting, not just for 1; the value 0xFFFFFFFF
    // covers that.
    for (uint32_t swap : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(swap);
        EngineCalls().clear();
        Device d(1, 1);
        d.settings[DS_VKTDW_SurfSwapEnable] = swap;
        ASSERT_EQ(CreateResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
        RESOURCE_ENGINE* engine = d.context.ResourceEngine;
        HAL_SURFACE scratch{};
        HAL_SURFACE chroma0{};
        HAL_SURFACE chroma1{};
        // Made-up addresses that serve as identities in the call log. They do not point at
        // objects, so the release double must not read through them.
        auto* blt3d = reinterpret_cast<CONTEXT_3D*>(0x1000);
        auto* fill = reinterpret_cast<CONTEXT_3D*>(0x2000);
        auto* chip3d = reinterpret_cast<CONTEXT_3D*>(0x3000);
        engine->CpuBltScratch = &scratch;
        void* staging = nullptr;
        // The staging record, its buffer and the written set are real heap blocks, because the
        // release frees these itself. The surfaces and 3D contexts go to doubles that log the
        // call, so locals and made-up addresses will do for them.
        ASSERT_EQ(AllocTagged(sizeof(ENGINE_STAGING_BUFFER), TAG_SURFACE, &staging), 0u);
        engine->Staging = static_cast<ENGINE_STAGING_BUFFER*>(staging);
        BUFFER_HOLDER holder{};
        ASSERT_EQ(AllocZeroedBuffer(256, TAG_SURFACE, &holder), 0u);
        // From here on the staging record owns the block and the release frees it; the holder must
        // not be used to free it as well.
        engine->Staging->Buffer = holder.Block;
        engine->Staging->Size = 256;
        engine->Blt3DContext = blt3d;
        engine->FillContext = fill;
        void* words = nullptr;
        ASSERT_EQ(AllocTagged(64 * 4, TAG_SURFACE, &words), 0u);
        engine->WrittenSetWords = static_cast<uint32_t*>(words);
        // Matches the block allocated above at one bit per entry: 64 words of 32 bits make 2048.
        engine->WrittenSetCapacity = 2048;
        // The chip state was allocated by the creation, so its members can be set directly. The
        // release has to read these pointers before it frees the block that holds them.
        engine->ChipState->ChromaTexture[0] = &chroma0;
        engine->ChipState->ChromaTexture[1] = &chroma1;
        engine->ChipState->Context3D = chip3d;

        ASSERT_EQ(DestroyResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
        EXPECT_EQ(d.context.ResourceEngine, nullptr);
        // The engine's own members go first, then the snapshots if enabled, then what the chip
        // state holds. DestroySyncRecord is written to the adapter's separate log, so its place
        // among these calls is not checked.
        std::vector<EngineCall> expected = {
            {"DestroyHalResource", &scratch, 1},
            {"ReleaseContext3D", blt3d, 0},
            {"ReleaseContext3D", fill, 0},
        };
        if (swap != 0) {
            expected.push_back({"FreeSurfaceSnapshots", &d.context, 0});
        }
        expected.push_back({"DestroyHalResource", &chroma0, 1});
        expected.push_back({"DestroyHalResource", &chroma1, 1});
        expected.push_back({"ReleaseContext3D", chip3d, 0});
        EXPECT_EQ(EngineCalls(), expected);
        EXPECT_EQ(log.calls, (std::vector<std::string>{"CreateSyncRecord", "DestroySyncRecord"}));
        log.calls.clear();
        // The staging record and buffer, the written set, the chip state and the engine are gone: the fixture
        // checks that the heap is empty.
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The last operation

TEST_F(EngineLifecycle, TerminateGivesTheAccessWordBackOnlyWhenItWasSwitched) {
    // Table mark for a GPU that has no access word; the body turns it into a null SurfaceAccess
    // pointer.
    constexpr uint32_t kMissing = 0xDEAD;
    struct Case {
        // With an override, a word of 0xFFFFFFFF gets the saved 0x55 back and the access is
        // prepared, while any other value, such as 7, is left alone. The notification depends on
        // the override and a non-zero notify, but not on the word. Without the override neither
        // happens.
        uint32_t override, word, notify, gpuIndex;
        uint32_t wordAfter;
        bool prepared, notified;
    } cases[] = {
        {1, 0xFFFFFFFF, 0, 1, 0x55, true, false},
        {1, 0xFFFFFFFF, 1, 1, 0x55, true, true},
        {1, 7, 1, 1, 7, false, true},
        {1, kMissing, 1, 1, 0, false, true},
        {1, 0xFFFFFFFF, 0xFFFFFFFF, 4, 0xFFFFFFFF, false, true}, // index beyond the words: no word
        {0, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, false, false},
        {0, 7, 0, 1, 7, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "override " << c.override << " word " << c.word << " notify " << c.notify
                                          << " gpu " << c.gpuIndex);
        log.calls.clear();
        log.accessWords.clear();
        // The list of unserved request codes is kept across calls, so it is emptied to hold the
        // codes of this case alone.
        ResetRequestServiceState();
        Device d(1, 9, 2);
        d.Share();
        // Share() switched the statistics on. They are switched off again so that nothing but the
        // access word and the notification is at work.
        d.settings[DS_VKTDW_DbgMemorySize] = 0;
        // The other words start at the very value that would be replaced, so a write through the
        // wrong index would change access[0] and be caught.
        uint32_t access[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        access[1] = c.word;
        for (uint32_t i = 0; i < 4; ++i) {
            d.wide.SurfaceAccess[i] = &access[i];
        }
        if (c.word == kMissing) {
            d.wide.SurfaceAccess[1] = nullptr;
            // No pointer leads to this element any more. Its 0 matches the wordAfter of the row
            // and would change only by a stray write.
            access[1] = 0;
        }
        d.wide.KernelNotification = c.notify;
        d.shared.GpuIndex = c.gpuIndex;
        d.shared.SavedAccessValue = 0x55;
        RESOURCE_ENGINE engine{};
        engine.AccessOverride = c.override;
        ASSERT_EQ(ResourceEngineTerminate(&d.context, &engine), RE_OK);
        EXPECT_EQ(access[1], c.wordAfter);
        EXPECT_EQ(access[0], 0xFFFFFFFFu); // other GPUs' words are not touched
        EXPECT_EQ(log.accessWords, c.prepared ? std::vector<uint32_t>{0x55} : std::vector<uint32_t>{});
        EXPECT_EQ(UnservedRequestCodes(),
                  c.notified ? std::vector<uint32_t>{RE_NOTIFY_ACCESS_REQUEST} : std::vector<uint32_t>{});
    }
    // Without an adapter-shared record or its block there is nothing to give back.
    Device bare(1, 9, 2);
    RESOURCE_ENGINE engine{};
    engine.AccessOverride = 1;
    ResetRequestServiceState();
    EXPECT_EQ(ResourceEngineTerminate(&bare.context, &engine), RE_OK);
    // The second step: the record is now there, but its AdapterWide is still null because Share()
    // was not called.
    bare.context.AdapterShared = &bare.shared;
    EXPECT_EQ(ResourceEngineTerminate(&bare.context, &engine), RE_OK);
    EXPECT_TRUE(UnservedRequestCodes().empty());
}

TEST_F(EngineLifecycle, TerminateReleasesPresentSurfacesOfMaskBitsBelowTheGpuCount) {
    Device d(1, 9, 3);
    HAL_SURFACE s0{}, s2{}, s3{};
    HAL_SURFACE companion{};
    // The flip kept s0's own record; s0 now carries the state it was given for the multi-GPU present.
    void* saved = nullptr;
    // Allocated from the private heap because restoring frees the saved copy; a local record could
    // not be used here.
    ASSERT_EQ(AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &saved), 0u);
    auto* original = static_cast<HAL_SURFACE*>(saved);
    original->Width = 640;
    original->Format = SURFACE_FORMAT_A8R8G8B8;
    // The saved copy has a companion too, so restoring alone would leave one in s0. The null
    // checked below shows that the companion is dropped after the copy has been put back.
    original->Resampled = &companion;
    s0.Width = 1280;
    s0.Resampled = &companion;
    s0.SavedImage = saved;
    s2.Resampled = &companion;
    RESOURCE_ENGINE engine{};
    engine.PresentSurface[0] = &s0;     // bit set: released
    engine.PresentSurface[1] = nullptr; // bit set, no surface
    engine.PresentSurface[2] = &s2;     // bit clear: kept
    engine.PresentSurface[3] = &s3;     // bit set, beyond the GPU count: kept
    // Bits 0, 1 and 3. Three GPUs make indices 0 to 2 count, and index 1 has no surface, so s0 is
    // the only one released. The mask is then cleared as a whole, bit 3 included, although s3
    // stays in its slot.
    engine.PresentMask = 0b1011;
    ASSERT_EQ(ResourceEngineTerminate(&d.context, &engine), RE_OK);
    EXPECT_EQ(EngineCalls(), (std::vector<EngineCall>{{"TrackSurfaceUse", &s0, SURFACE_USE_RENDER_TARGET_CREATED},
                                                      {"DestroyHalResource", &s0, 1}}));
    // Restored from the saved copy, which is freed (the fixture checks the heap), then without companion.
    EXPECT_EQ(s0.Width, 640u);
    EXPECT_EQ(s0.Format, SURFACE_FORMAT_A8R8G8B8);
    EXPECT_EQ(s0.SavedImage, nullptr);
    EXPECT_EQ(s0.Resampled, nullptr);
    EXPECT_EQ(s2.Resampled, &companion);
    EXPECT_EQ(engine.PresentSurface[0], nullptr);
    EXPECT_EQ(engine.PresentSurface[2], &s2);
    EXPECT_EQ(engine.PresentSurface[3], &s3);
    EXPECT_EQ(engine.PresentMask, 0u);
    // Without a saved copy the record stays as it is.
    HAL_SURFACE plain{};
    plain.Width = 5;
    RestoreSurfaceSavedImage(&plain);
    RestoreSurfaceSavedImage(nullptr);
    EXPECT_EQ(plain.Width, 5u);
}

TEST_F(EngineLifecycle, TerminateWithoutChipStateReleasesNothingElse) {
    Device d(0, 1);
    // No init has run on this engine, so its ChipState is null and its present mask is 0. The last
    // operation has to cope with that, and below also with no engine at all.
    RESOURCE_ENGINE engine{};
    EXPECT_EQ(ResourceEngineTerminate(&d.context, &engine), RE_OK);
    EXPECT_TRUE(EngineCalls().empty());
    EXPECT_EQ(ResourceEngineTerminate(&d.context, nullptr), RE_OK);
}

// ---------------------------------------------------------------------------------------------------------------
// Statistics around creation and release

SURFACE_SIZE_RECORD PeakBytes(const std::vector<uint8_t>& data) {
    SURFACE_SIZE_RECORD r{};
    uint32_t words[6] = {};
    // Stops before a word that the data does not fill, and the remaining words stay 0. The tests
    // that need full data check the length of 24 bytes, six words, themselves.
    for (size_t w = 0; w < 6 && w * 4 + 3 < data.size(); ++w) {
        // Puts each word together from its lowest byte up, so the bytes 00 00 01 00 give 0x10000.
        // Widening to 32 bits before the shift keeps a high byte of 0x80 or more out of the sign
        // bit of an int.
        words[w] = static_cast<uint32_t>(data[w * 4]) | static_cast<uint32_t>(data[w * 4 + 1]) << 8 |
                   static_cast<uint32_t>(data[w * 4 + 2]) << 16 | static_cast<uint32_t>(data[w * 4 + 3]) << 24;
    }
    r = {words[0], words[1], words[2], words[3], words[4], words[5]};
    return r;
}

TEST_F(EngineLifecycle, ReleaseWritesTheSeventeenPeaksInIndexOrderThenRestarts) {
    Device d(1, 9);
    d.Share();
    ASSERT_EQ(CreateResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
    SURFACE_SIZE_STATS* stats = d.wide.SurfaceSizeStats;
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(AdapterSurfaceSizeStats(&d.context), stats);

    // A local render-target texture, a depth buffer with ZL1 in AGP and SL1 in local memory, a texture in AGP.
    using orx_test::MakeSurface;
    HAL_SURFACE rtTexture = MakeSurface(SURFACE_KIND_TEXTURE | SURFACE_KIND_RENDER_TARGET, 2, 0x10000);
    HAL_SURFACE sl1 = MakeSurface(0, 2, 0x100);
    HAL_SURFACE zl1 = MakeSurface(0, 4, 0x200, &sl1);
    HAL_SURFACE depth = MakeSurface(SURFACE_KIND_DEPTH_BUFFER, 2, 0x4000, &zl1);
    HAL_SURFACE agpTexture = MakeSurface(SURFACE_KIND_TEXTURE, 4, 0x800);
    AddResourceSizeStatistics(stats, &rtTexture);
    AddResourceSizeStatistics(stats, &depth);
    AddResourceSizeStatistics(stats, &agpTexture);
    // The adds count 1 for the texture, 3 for the depth buffer with its companions and 1 for the
    // AGP texture, 5 in all. The removal takes the current count to 4 and leaves the peak at 5.
    // With the halves different, the registry check can tell which one was written.
    RemoveResourceSizeStatistics(stats, &rtTexture);
    // Copied now because the release zeroes the block, and the values it wrote have to be compared
    // with the peaks from before.
    const SURFACE_SIZE_STATS before = *stats;
    EXPECT_EQ(before.Current[SURFACE_SIZE_TOTALMEM].Count, 4u); // depth, its two companions, the AGP texture
    EXPECT_EQ(before.Peak[SURFACE_SIZE_TOTALMEM].Count, 5u);

    plat::reg::ClearWriteLog();
    ASSERT_EQ(DestroyResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
    const auto& writes = plat::reg::WriteLog();
    ASSERT_EQ(writes.size(), 17u);
    size_t n = 0;
    for (uint32_t i = 0; i <= SURFACE_SIZE_LAST_INDEX; ++i) {
        const char16_t* name = SurfaceSizeValueName(i);
        // An index without a value name is not written. The counter n moves for named indices
        // only, which keeps it in step with the write log.
        if (name == nullptr) {
            continue;
        }
        SCOPED_TRACE(i);
        ASSERT_LT(n, writes.size());
        EXPECT_EQ(writes[n].key, plat::reg::NormaliseKey(DeviceKey()));
        EXPECT_EQ(writes[n].name, plat::reg::Narrow(name));
        EXPECT_EQ(writes[n].type, plat::reg::REG_BINARY);
        ASSERT_EQ(writes[n].data.size(), 24u);
        const SURFACE_SIZE_RECORD peak = PeakBytes(writes[n].data);
        EXPECT_EQ(std::memcmp(&peak, &before.Peak[i], sizeof peak), 0);
        ++n;
    }
    EXPECT_EQ(writes.front().name, "SurfaceSize\\PRIMARY");
    EXPECT_EQ(writes.back().name, "SurfaceSize\\TOTALMEM");
    // A value name with '\' and '&' is a value of the settings key, not a subkey.
    const auto stored = plat::reg::GetValue(DeviceKey(), "SurfaceSize\\RT&TEXTURE");
    ASSERT_TRUE(stored.has_value());
    // The texture had already been removed when the engine was released; its 0x10000 bytes are
    // here because peaks do not go down.
    EXPECT_EQ(PeakBytes(stored->data).Bytes, 0x10000u);
    EXPECT_EQ(PeakBytes(stored->data).LocalCount, 1u);
    // Both halves restart; the block stays with the adapter.
    ASSERT_EQ(d.wide.SurfaceSizeStats, stats);
    const SURFACE_SIZE_STATS zero{};
    EXPECT_EQ(std::memcmp(stats, &zero, sizeof zero), 0);
    FreeStats(d);
}

TEST_F(EngineLifecycle, ASecondEngineRestartsTheCountsAndKeepsThePeaks) {
    Device d(0, 1);
    d.Share();
    RESOURCE_ENGINE* first = nullptr;
    ASSERT_EQ(CreateResourceEngine(&d.context, &first), RE_OK);
    SURFACE_SIZE_STATS* stats = d.wide.SurfaceSizeStats;
    ASSERT_NE(stats, nullptr);
    // Index 5 is the one stored as SurfaceSize\TEXTURE. Pool 2 adds 4096 bytes and pool 4 adds
    // 1024, so the peak is 5120 bytes in two surfaces, of which 1024 are non-local.
    AddSurfaceStatisticByPool(stats, 5, 2, 4096);
    AddSurfaceStatisticByPool(stats, 5, 4, 1024);
    const SURFACE_SIZE_STATS before = *stats;

    RESOURCE_ENGINE* second = nullptr;
    ASSERT_EQ(CreateResourceEngine(&d.context, &second), RE_OK);
    EXPECT_EQ(d.wide.SurfaceSizeStats, stats); // one block per adapter
    const SURFACE_SIZE_STATS zero{};
    // The second creation finds the block already there and clears the current half alone; the
    // peaks still cover the time before it.
    EXPECT_EQ(std::memcmp(stats->Current, zero.Current, sizeof zero.Current), 0);
    EXPECT_EQ(std::memcmp(stats->Peak, before.Peak, sizeof before.Peak), 0);
    EXPECT_EQ(stats->Peak[5].Bytes, 4096u + 1024u);
    EXPECT_EQ(stats->Peak[5].Count, 2u);

    plat::reg::ClearWriteLog();
    ASSERT_EQ(DestroyResourceEngine(&d.context, &second), RE_OK);
    const auto texture = plat::reg::GetValue(DeviceKey(), "SurfaceSize\\TEXTURE");
    ASSERT_TRUE(texture.has_value());
    // The amount was added before the second engine existed, yet that engine's release writes it,
    // since the peaks belong to the adapter.
    EXPECT_EQ(PeakBytes(texture->data).NonLocalBytes, 1024u);
    // The first engine's release finds both halves at zero and writes zeros.
    plat::reg::ClearWriteLog();
    ASSERT_EQ(DestroyResourceEngine(&d.context, &first), RE_OK);
    ASSERT_EQ(plat::reg::WriteLog().size(), 17u);
    for (const auto& w : plat::reg::WriteLog()) {
        EXPECT_EQ(w.data, std::vector<uint8_t>(24, 0)) << w.name;
    }
    FreeStats(d);
}

TEST_F(EngineLifecycle, NoSharedRecordOrSettingOffKeepsNoStatistics) {
    struct Case {
        const char* name;
        // shared says whether Share() is called, and wide whether the adapter-wide block stays
        // linked. Each case breaks one condition while the setting or the records may be in order:
        // the last one has a non-zero setting and still keeps nothing.
        bool shared, wide;
        uint32_t setting;
    } cases[] = {
        {"Direct3D device context", false, false, 1},
        {"setting 0", true, true, 0},
        {"no adapter-wide block", true, false, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(1, 9);
        if (c.shared) {
            d.Share();
        }
        if (!c.wide) {
            d.shared.AdapterWide = nullptr;
        }
        // Has to come after Share(), which sets this word to 1 and would undo the value of the
        // case.
        d.settings[DS_VKTDW_DbgMemorySize] = c.setting;
        const size_t live = plat::win32::HeapLiveBlocks();
        ASSERT_EQ(CreateResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
        EXPECT_EQ(d.wide.SurfaceSizeStats, nullptr);
        EXPECT_EQ(AdapterSurfaceSizeStats(&d.context), nullptr);
        plat::reg::ClearWriteLog();
        ASSERT_EQ(DestroyResourceEngine(&d.context, &d.context.ResourceEngine), RE_OK);
        EXPECT_TRUE(plat::reg::WriteLog().empty());
        // With no statistics block in play, creation and release balance by themselves, so
        // FreeStats is not needed here.
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
        log.calls.clear();
    }
}

} // namespace
