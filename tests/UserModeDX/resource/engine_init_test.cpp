// The engine's chip state and the multi-GPU patches of its row.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"

namespace engine_init_test {

namespace {

using EngineInit = orx_test::HalTest;

// The tests compare the row's pointers with this function and the next one and call neither, so
// what matters is that their addresses differ from those of the patches.
uint32_t StoredFlip(HAL_CONTEXT*, FLIP_REQUEST*) {
    return 0x12;
}
uint32_t StoredCount(HAL_CONTEXT*, uint32_t*) {
    return 0x13;
}

// A stand-in row with its stored slots 12, 13 and 54.
RESOURCE_ENGINE_OPS StoredRow() {
    // Slots not named here stay null. The byte comparisons of whole rows rely on this known start.
    RESOURCE_ENGINE_OPS row{};
    row.pfnFlip = StoredFlip;
    row.pfnGetQueuedFrameCount = StoredCount;
    row.pfnMultiGpuSync = ResourceEngineMultiGpuSync;
    return row;
}

// The context points at this object's own hw and settings, so an Adapter must stay where it was
// built. GPU 0 alone gets the chip type; the other three records stay zero.
struct Adapter {
    explicit Adapter(uint32_t chipType, uint32_t gpus) : gpuInfo(new HW_GPU_INFO[4]()) {
        gpuInfo[0].Head.ChipType = chipType;
        hw.GpuInfo = gpuInfo.get();
        hw.GpuCount = gpus;
        // New elements are zero, so a setting that a test does not write reads as 0.
        settings.resize(DRIVER_SETTINGS_WORDS);
        context.HwAdapter = &hw;
        context.Settings = settings.data();
    }
    std::unique_ptr<HW_GPU_INFO[]> gpuInfo;
    HW_ADAPTER hw{};
    std::vector<uint32_t> settings;
    HAL_CONTEXT context{};
};

// These tests call ResourceEngineInit directly and run no matching release, so the chip state it
// allocated is freed here. Clearing the pointer lets the same engine be initialised again.
void FreeChipState(RESOURCE_ENGINE& engine) {
    if (engine.ChipState != nullptr) {
        FreeTagged(engine.ChipState);
        engine.ChipState = nullptr;
    }
}

TEST_F(EngineInit, PatchesOfSlots12_13And54) {
    const auto N = static_cast<RE_FLIP_OP>(nullptr);
    const auto NC = static_cast<RE_FRAME_COUNT_OP>(nullptr);
    struct Case {
        // In this table patches need chip type 9 or 11 and more than one GPU. Mode 3 with force 1
        // then selects the plain flip and frame count whatever triple says. Otherwise a non-zero
        // triple selects the triple-buffer flip: {11, 2, 3, 0, 1} gets it because force is 0. A
        // force of 0xFFFFFFFF does not count as 1, but a triple of 0xFFFFFFFF counts as set.
        uint32_t chip, gpus, mode, force, triple;
        RE_FLIP_OP flip;
        RE_FRAME_COUNT_OP count; // null: stays as stored
        bool sync;
    } cases[] = {
        // single GPU or other chip types: the row stays as stored
        {9, 1, 3, 1, 1, N, NC, false},
        {11, 1, 0, 0, 0, N, NC, false},
        {8, 2, 3, 1, 0, N, NC, false},
        {8, 2, 0, 0, 1, N, NC, false},
        // the forced mode needs both values; the triple buffer does not matter then
        {9, 2, 3, 1, 0, FlipMultiGpu, ResourceEngineGetQueuedFrameCount, true},
        {11, 2, 3, 1, 1, FlipMultiGpu, ResourceEngineGetQueuedFrameCount, true},
        {11, 2, 3, 0, 0, FlipMultiGpu, GetQueuedFrameCountMultiGpu, true},
        {11, 2, 3, 0, 1, FlipMultiGpuTripleBuffer, GetQueuedFrameCountMultiGpu, true},
        {9, 2, 0, 1, 1, FlipMultiGpuTripleBuffer, GetQueuedFrameCountMultiGpu, true},
        {9, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0, FlipMultiGpu, GetQueuedFrameCountMultiGpu, true},
        {9, 4, 0xFFFFFFFF, 1, 0xFFFFFFFF, FlipMultiGpuTripleBuffer, GetQueuedFrameCountMultiGpu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chip " << c.chip << " gpus " << c.gpus << " mode " << c.mode << " force "
                                          << c.force << " triple " << c.triple);
        Adapter a(c.chip, c.gpus);
        a.settings[DS_VKTDW_DEFAULT_MULTIG_MODE] = c.mode;
        a.settings[DS_VKTDW_FORCE_DEFAULTMODE] = c.force;
        a.settings[DS_VKTDW_AFR_Triple_Buffer] = c.triple;
        RESOURCE_ENGINE_OPS row = StoredRow();
        const RESOURCE_ENGINE_OPS stored = row;
        RESOURCE_ENGINE engine{};
        engine.Ops = &row;
        // Set beforehand so that the clearing by the init can be seen.
        engine.PresentMask = 0xF;
        ASSERT_EQ(ResourceEngineInit(&a.context, &engine), RE_OK);
        ASSERT_NE(engine.ChipState, nullptr);
        EXPECT_EQ(engine.PresentMask, 0u);
        EXPECT_EQ(row.pfnFlip, c.flip ? c.flip : stored.pfnFlip);
        EXPECT_EQ(row.pfnGetQueuedFrameCount, c.count ? c.count : stored.pfnGetQueuedFrameCount);
        if (c.sync) {
            EXPECT_EQ(row.pfnMultiGpuSync, SyncSurfaceBetweenGpus);
        } else {
            EXPECT_EQ(row.pfnMultiGpuSync, stored.pfnMultiGpuSync);
        }
        // Nothing else of the row moves.
        RESOURCE_ENGINE_OPS rest = row;
        rest.pfnFlip = stored.pfnFlip;
        rest.pfnGetQueuedFrameCount = stored.pfnGetQueuedFrameCount;
        rest.pfnMultiGpuSync = stored.pfnMultiGpuSync;
        // The three patched slots were put back in the copy, so a difference left over would mean
        // that the init wrote to some other slot.
        EXPECT_EQ(std::memcmp(&rest, &stored, sizeof rest), 0);
        FreeChipState(engine);
    }
}

TEST_F(EngineInit, ALaterSingleGpuEngineOnThePatchedRowKeepsThePatches) {
    RESOURCE_ENGINE_OPS row = StoredRow();
    Adapter twin(11, 2);
    RESOURCE_ENGINE first{};
    first.Ops = &row;
    ASSERT_EQ(ResourceEngineInit(&twin.context, &first), RE_OK);
    // One GPU of chip type 1 earns no patches of its own, and its init does not restore the stored
    // pointers either. What the row holds afterwards is what the first engine left there.
    Adapter single(1, 1);
    RESOURCE_ENGINE second{};
    second.Ops = &row;
    ASSERT_EQ(ResourceEngineInit(&single.context, &second), RE_OK);
    EXPECT_EQ(row.pfnFlip, FlipMultiGpu);
    EXPECT_EQ(row.pfnGetQueuedFrameCount, GetQueuedFrameCountMultiGpu);
    EXPECT_EQ(row.pfnMultiGpuSync, SyncSurfaceBetweenGpus);
    FreeChipState(first);
    FreeChipState(second);
}

TEST_F(EngineInit, ChipStateIsZeroedAndFailureLeavesRowAndHeapAlone) {
    // A successful init would patch the row for this adapter. The unchanged row after the failure
    // shows that the chip state is allocated before any slot is written.
    Adapter a(9, 2);
    RESOURCE_ENGINE_OPS row = StoredRow();
    const RESOURCE_ENGINE_OPS stored = row;
    RESOURCE_ENGINE engine{};
    engine.Ops = &row;
    const size_t live = plat::win32::HeapLiveBlocks();
    // Refuses the next heap allocation and then lets the following ones through, which is why the
    // second init below succeeds without a reset.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(ResourceEngineInit(&a.context, &engine), RE_OUT_OF_MEMORY);
    EXPECT_EQ(engine.ChipState, nullptr);
    EXPECT_EQ(std::memcmp(&row, &stored, sizeof row), 0);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);

    ASSERT_EQ(ResourceEngineInit(&a.context, &engine), RE_OK);
    const ENGINE_CHIP_STATE zero{};
    EXPECT_EQ(std::memcmp(engine.ChipState, &zero, sizeof zero), 0);
    FreeChipState(engine);
}

TEST_F(EngineInit, MissingAdapterOrSettingsPatchNothing) {
    RESOURCE_ENGINE_OPS row = StoredRow();
    const RESOURCE_ENGINE_OPS stored = row;
    HAL_CONTEXT bare{};
    RESOURCE_ENGINE engine{};
    engine.Ops = &row;
    ASSERT_EQ(ResourceEngineInit(&bare, &engine), RE_OK);
    EXPECT_EQ(std::memcmp(&row, &stored, sizeof row), 0);
    FreeChipState(engine);

    // Two GPUs but no settings block: the settings read as 0.
    Adapter a(9, 2);
    a.context.Settings = nullptr;
    ASSERT_EQ(ResourceEngineInit(&a.context, &engine), RE_OK);
    // With the settings read as 0 the mode is not forced and the triple buffer is off, which leads
    // to the plain multi-GPU flip and the multi-GPU frame count.
    EXPECT_EQ(row.pfnFlip, FlipMultiGpu);
    EXPECT_EQ(row.pfnGetQueuedFrameCount, GetQueuedFrameCountMultiGpu);
    FreeChipState(engine);
}

TEST_F(EngineInit, PatchTargetsRefuseRequestsWithoutTheirRecords) {
    ResetPlaceholderCalls();
    EXPECT_EQ(SyncSurfaceBetweenGpus(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(FlipMultiGpu(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(GetQueuedFrameCountMultiGpu(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(ResourceEngineGetQueuedFrameCount(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(FlipMultiGpuTripleBuffer(nullptr, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(FlipMultiGpuTripleBufferSteady(nullptr, nullptr), RE_BAD_REQUEST);
    // The refusals come before a placeholder is called. The log is process-wide, so it is emptied
    // before the calls and again afterwards.
    EXPECT_TRUE(PlaceholderCalls().empty());
    ResetPlaceholderCalls();
}

} // namespace

} // namespace engine_init_test
