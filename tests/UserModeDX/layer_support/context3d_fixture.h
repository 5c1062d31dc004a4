// A hand-built hardware context for the tests of sync records and 3D contexts: a hardware adapter of one or
// more GPUs with its sync-record pool and fence-page table, the runtime's render and escape stand-ins as
// callbacks, driver settings, engine limits, and on request a command-buffer manager over the render
// stand-in's first buffer. Every test starts from reset stand-ins and process-wide state, and runs the real 3D
// contexts, sync records and surface records (the program's doubles hand their calls to the real functions).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/sync_record.h"
#include "doubles/real_neighbours.h"
#include "hal_fixture.h"
#include "platform/runtime/escape_standin.h"
#include "platform/runtime/fence_executor.h"
#include "platform/runtime/render_standin.h"

namespace orx_test {

class Context3DFixture : public HalTest {
protected:
    void SetUp() override {
        HalTest::SetUp();
        UseRealNeighbours(true);
        ResetStandIns();
        ResetContext3DProcessState();
        MakeContext(1);
    }
    void TearDown() override {
        OverrideContext3DFamilyRows(nullptr);
        if (hal.CmdBufManager)
            DestroyCmdBufManager(&hal, &hal.CmdBufManager);
        ResetContext3DProcessState();
        ResetStandIns();
        UseRealNeighbours(false);
        HalTest::TearDown();
    }
    static void ResetStandIns() {
        plat::runtime::ResetRenderStandIn();
        plat::runtime::ResetEscapeStandIn();
        plat::runtime::ResetFenceExecutor();
    }

    void MakeContext(uint32_t gpus) {
        gpuInfo.assign(gpus, HW_GPU_INFO{});
        syncPool.assign(SYNC_RECORD_POOL_SIZE, SYNC_RECORD{});
        ResetSyncRecordPool(syncPool.data(), SYNC_RECORD_POOL_SIZE);
        fenceTable.assign(std::max<uint32_t>(gpus, 1), HW_FENCE_PAGE_ENTRY{});
        adapter = HW_ADAPTER{};
        adapter.Ops = DefaultRuntimeHwAdapterOps();
        adapter.GpuInfo = gpuInfo.data();
        adapter.SyncRecords = syncPool.data();
        adapter.FencePageTable = fenceTable.data();
        adapter.GpuCount = gpus;
        adapter.GpuMask = (1u << gpus) - 1;
        std::memset(&hal, 0, sizeof hal);
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        hal.Marker = HAL_CONTEXT_MARKER;
        hal.HwAdapter = &adapter;
        settings.assign(DRIVER_SETTINGS_WORDS, 0);
        hal.Settings = settings.data();
        std::fill(std::begin(limits), std::end(limits), 0);
        limits[HW_LIMIT_RENDER_TARGETS] = 4;
        hal.EngineLimits = limits;
        callbacks = plat::runtime::RenderOnlyCallbacks();
        callbacks.pfnEscapeCb = plat::runtime::EscapeCb;
        hal.RuntimeCallbacks = &callbacks;
        hal.RuntimeDevice = &deviceToken;
        hal.RuntimeAdapter = &adapterToken;
    }

    // A command-buffer manager over the render stand-in's first buffer and lists.
    void WithCommandBuffer() {
        ASSERT_EQ(CreateCmdBufManager(&hal, &hal.CmdBufManager), HAL_OK);
        plat::runtime::RenderBuffers b = plat::runtime::TakeInitialRenderBuffers();
        hal.CommandBuffer = static_cast<uint32_t*>(b.commandBuffer);
        hal.CommandBufferSize = b.commandBufferSize;
        hal.AllocationList = b.allocationList;
        hal.AllocationListSize = b.allocationListSize;
        hal.PatchLocationList = b.patchLocationList;
        hal.PatchLocationListSize = b.patchLocationListSize;
    }

    // The submitted buffers' dwords without their check trailers.
    static std::vector<uint32_t> Submitted(size_t call) {
        std::vector<uint32_t> d = plat::runtime::RenderCalls().at(call).Dwords();
        d.resize(d.size() - CMDBUF_TRAILER_DWORDS);
        return d;
    }

public:
    std::vector<HW_GPU_INFO> gpuInfo;
    std::vector<SYNC_RECORD> syncPool;
    std::vector<HW_FENCE_PAGE_ENTRY> fenceTable;
    std::vector<uint32_t> settings;
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HW_ADAPTER adapter{};
    HAL_CONTEXT hal{};
    D3DDDI_DEVICECALLBACKS callbacks{};
    uint32_t deviceToken = 0;
    uint32_t adapterToken = 0;
};

} // namespace orx_test
