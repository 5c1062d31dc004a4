// A device for the decode, video-process and overlay entries: a hardware context with its own video context
// current, the engine limits, a decode-device counter, the runtime's recording device callbacks with the
// escape stand-in (the miniport's shared counter), the private heap of the driver, and surfaces and resources
// built by the test. Leaked heap blocks fail the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/video_doubles.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/runtime/device_callbacks.h"
#include "platform/runtime/escape_standin.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"

namespace orx_test {

inline constexpr uint32_t kMaxSurfaceDimension = 2048;
inline constexpr uintptr_t kRuntimeAdapterHandle = 0xADA0;
inline constexpr uintptr_t kRuntimeDeviceHandle = 0xDE70;

class VideoEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        plat::runtime::ResetDeviceCallbacks();
        plat::runtime::ResetEscapeStandIn();
        ResetPlaceholderCalls();
        ResetVideoDoubles();
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        callbacks = plat::runtime::RecordingDeviceCallbacks();
        callbacks.pfnEscapeCb = plat::runtime::EscapeCb;
        limits[HW_LIMIT_MAX_TEXTURE_SIZE] = kMaxSurfaceDimension;
        hal.VideoContext = &ownVideo;
        hal.DecodeDeviceCount = &decodeCount;
        hal.EngineLimits = limits;
        hal.RuntimeCallbacks = &callbacks;
        hal.RuntimeAdapter = reinterpret_cast<void*>(kRuntimeAdapterHandle);
        hal.RuntimeDevice = reinterpret_cast<void*>(kRuntimeDeviceHandle);
        device = std::make_unique<LH_DEVICE>();
        device->Hal = &hal;
    }
    void TearDown() override {
        for (void* resource : resources)
            std::free(resource);
        ResetVideoDoubles();
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        plat::runtime::ResetEscapeStandIn();
        plat::runtime::ResetDeviceCallbacks();
        plat::win32::ResetWin32();
        plat::reg::Reset();
        plat::ResetKernel();
    }

    HAL_SURFACE* NewSurface(uint32_t format = 0, uint32_t size = 0x1000) {
        surfaces.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* surface = surfaces.back().get();
        surface->Format = format;
        surface->Size = size;
        return surface;
    }
    // A resource record with the given surfaces (entries may be null).
    void* NewResource(std::vector<HAL_SURFACE*> entries) {
        auto* resource = static_cast<LH_RESOURCE*>(std::calloc(1, LhResourceBytes(entries.size())));
        resource->Count = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            resource->Surfaces[i] = entries[i];
        resources.push_back(resource);
        return resource;
    }

    // The current context must be the device's own after every entry.
    void ExpectOwnContextCurrent() { EXPECT_EQ(hal.VideoContext, &ownVideo); }

    VIDEO_CONTEXT ownVideo{};
    HAL_CONTEXT hal{};
    uint32_t decodeCount = 0;
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    D3DDDI_DEVICECALLBACKS callbacks{};
    std::unique_ptr<LH_DEVICE> device;
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces;
    std::vector<void*> resources;
};

} // namespace orx_test
