// Resource creation and destruction of surface management, with the recording runtime stand-in answering the
// allocate and deallocate callbacks.
//
// - CreateDestroy/Texture2048: a 2048 x 2048 A8R8G8B8 texture in local video memory with its full chain of 12
//   levels, created and destroyed;
// - CreateDestroy/VertexBuffer64K: a 64 KB dynamic vertex buffer in non-local video memory, created and destroyed.
// Time per resource (items: resources); the counter "heap_blocks" is the private-heap blocks one resource holds.
#include <benchmark/benchmark.h>

#include <memory>

#include "UserModeDX/surface/surface_resource.h"
#include "bench/support/host_context.h"
#include "platform/runtime/device_callbacks.h"
#include "platform/win32/control.h"

namespace {

struct ResourceDevice {
    ResourceDevice() {
        bench::StartUserModeProcess();
        plat::runtime::ResetDeviceCallbacks();
        callbacks = plat::runtime::RecordingDeviceCallbacks();
        bench::PrepareRuntimeContext(&hal);
        hal.RuntimeCallbacks = &callbacks;
        hal.RuntimeDevice = &callbacks; // any handle: the stand-in only records it
        gpu->Head.ChipType = 3;
        gpu->Head.MemorySize = 256u << 20;
        gpu->MaxMipLevels = 12;
        // No resource engine and an empty tile table: linear layouts, as before the geometry slots are built.
        gpu->AlignmentTable[HW_ALIGN_BUFFER] = 32;
        gpu->AlignmentTable[HW_ALIGN_TEXTURE] = 256;
        adapter.GpuInfo = gpu.get();
        adapter.GpuCount = 1;
        adapter.GpuMask = 1;
        hal.HwAdapter = &adapter;
        hal.Settings = settings.Words;
        hal.EngineLimits = limits;
    }
    ~ResourceDevice() { bench::EndUserModeProcess(); }
    ResourceDevice(const ResourceDevice&) = delete;
    ResourceDevice& operator=(const ResourceDevice&) = delete;

    D3DDDI_DEVICECALLBACKS callbacks{};
    std::unique_ptr<HW_GPU_INFO> gpu = std::make_unique<HW_GPU_INFO>();
    HW_ADAPTER adapter{};
    DRIVER_SETTINGS settings{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HAL_CONTEXT hal{};
};

void CreateDestroy(benchmark::State& state, SURFACE_CREATE_INFO request) {
    ResourceDevice device;
    HAL_SURFACE* made = nullptr;
    request.ppSurface = &made;
    request.hResource = &device;
    const size_t before = plat::win32::HeapLiveBlocks(GetPrivateHeap());
    size_t held = 0;
    for (auto _ : state) {
        SURFACE_CREATE_INFO info = request;
        if (CreateHalResource(&device.hal, &info) != SURFACE_OK || !made) {
            state.SkipWithError("the creation failed");
            break;
        }
        held = plat::win32::HeapLiveBlocks(GetPrivateHeap()) - before;
        RESOURCE_RELEASE_REQUEST release{made, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
        DestroyHalResource(&device.hal, &release);
        // The stand-in records every callback; its log is emptied so that it does not grow with the run.
        plat::runtime::ResetDeviceCallbacks();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["heap_blocks"] = double(held);
}

SURFACE_CREATE_INFO Texture2048() {
    SURFACE_CREATE_INFO info{};
    info.Pool = SURFACE_POOL_LOCAL;
    info.Width = info.Height = 2048;
    info.Depth = 1;
    info.MipLevels = 12;
    info.Format = SURFACE_FORMAT_A8R8G8B8;
    info.KindFlags = SURFACE_KIND_TEXTURE;
    return info;
}

SURFACE_CREATE_INFO VertexBuffer64K() {
    SURFACE_CREATE_INFO info{};
    info.Pool = SURFACE_POOL_NONLOCAL;
    info.Width = 0x10000;
    info.Height = info.Depth = info.MipLevels = 1;
    info.Format = SURFACE_FORMAT_A8R8G8B8;
    info.KindFlags = SURFACE_KIND_BUFFER;
    info.FlagWord2 = SURFACE_FLAG2_DYNAMIC;
    return info;
}

BENCHMARK_CAPTURE(CreateDestroy, Texture2048, Texture2048());
BENCHMARK_CAPTURE(CreateDestroy, VertexBuffer64K, VertexBuffer64K());

} // namespace
