// Fixture of the video tests: a clean platform and private heap, and a hardware context built by hand around
// a one-GPU adapter whose sync-record operations count what they make and release. Leaks of heap blocks fail
// the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/video_doubles.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"

namespace orx_test {

// Bookkeeping shared by the two sync callbacks below. While a test runs, the size of live equals
// created minus destroyed, so a record left in it is a leak.
struct SyncCounts {
    std::vector<SYNC_RECORD*> live;
    size_t created = 0;
    size_t destroyed = 0;
    bool failCreate = false;
};
// The callbacks receive no pointer to the test, so they reach the counts through this one static,
// which SetUp replaces before each test.
inline SyncCounts& Syncs() {
    static SyncCounts counts;
    return counts;
}

// A refused creation returns before anything is recorded, so it can't show up later as a leak.
inline uint32_t CountingCreateSync(HAL_CONTEXT*, SYNC_RECORD** out) {
    if (Syncs().failCreate) {
        *out = nullptr;
        return HAL_FAILED;
    }
    auto* record = new SYNC_RECORD{};
    Syncs().live.push_back(record);
    ++Syncs().created;
    *out = record;
    return HAL_OK;
}

// The pointer is looked up in the live list before it is deleted, so a repeated or foreign release
// becomes a test failure instead of a double delete.
inline void CountingDestroySync(HAL_CONTEXT*, SYNC_RECORD* record) {
    auto& live = Syncs().live;
    for (auto it = live.begin(); it != live.end(); ++it) {
        if (*it == record) {
            live.erase(it);
            ++Syncs().destroyed;
            delete record;
            return;
        }
    }
    ADD_FAILURE() << "a sync record released that was never made (or twice)";
}

inline uint32_t StatusAnswer(HAL_CONTEXT*, HW_STATUS_QUERY* query) {
    query->Result = query->Kind == 1 ? 0x51 : 0x99;
    return HAL_OK;
}

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The resets come before the heap is created, so that the heap belongs to the fresh
        // platform state.
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        ResetVideoDoubles();
        Syncs() = SyncCounts{};
        ASSERT_NE(CreatePrivateHeap(), 0u);
        ops.pfnCreateSyncRecord = CountingCreateSync;
        ops.pfnDestroySyncRecord = CountingDestroySync;
        ops.pfnQueryStatus = StatusAnswer;
        gpu = HW_GPU_INFO{};
        gpu.Head.FamilyIndex = HW_FAMILY_ROW_DEVICE_ID;
        gpu.Head.ChipType = HW_CHIP_FIRST_BIOS;
        adapter.Ops = &ops;
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        adapter.FeatureWord = &capabilities;
        std::memset(&settings, 0, sizeof settings);
        std::memset(limits, 0, sizeof limits);
        limits[HW_LIMIT_MAX_TEXTURE_SIZE] = 2048;
        hal = HAL_CONTEXT{};
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.HwAdapter = &adapter;
        // The context points at members of the fixture, so a test that writes settings.Words or
        // gpu changes what the driver code reads on its next call.
        hal.Settings = settings.Words;
        hal.EngineLimits = limits;
    }
    void TearDown() override {
        // Contexts must go before the leak checks, since their own blocks and sync records would
        // otherwise be counted.
        for (VIDEO_CONTEXT* video : made)
            DestroyVideoContext(&hal, video);
        made.clear();
        // The heap is counted before ResetDriverProcessState clears the process state that
        // GetPrivateHeap reads.
        EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), 0u) << "video blocks left";
        EXPECT_TRUE(Syncs().live.empty()) << "sync records left";
        for (SYNC_RECORD* r : Syncs().live)
            delete r;
        ResetDriverProcessState();
        plat::win32::ResetWin32();
        plat::reg::Reset();
        plat::ResetKernel();
    }

    // A video context made for the test and released at its end; it is made current when asked.
    VIDEO_CONTEXT* Make(bool makeCurrent = true) {
        // A failed creation leaves this null: the failure is reported, nothing is queued for
        // release and the caller gets null back.
        VIDEO_CONTEXT* video = nullptr;
        EXPECT_EQ(CreateVideoContext(&hal, &video), VIDEO_OK);
        if (video) {
            made.push_back(video);
            if (makeCurrent)
                SetVideoContext(&hal, video);
        }
        return video;
    }
    size_t LiveBlocks() const { return plat::win32::HeapLiveBlocks(GetPrivateHeap()); }

    HW_ADAPTER_OPS ops{};
    HW_ADAPTER adapter{};
    HW_GPU_INFO gpu{};
    uint32_t capabilities = 0;
    DRIVER_SETTINGS settings{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HAL_CONTEXT hal{};
    std::vector<VIDEO_CONTEXT*> made;
};

} // namespace orx_test
