// The lock an application makes every frame, through the device layer: pfnLock's body with no-overwrite and a
// range on a dynamic vertex buffer whose mapping is still held, then pfnUnlock's, which leaves a dynamic buffer
// mapped. Neither calls the runtime nor the surface layer's lock: items per second are lock and unlock pairs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/surface/hal_surface.h"
#include "bench/support/baselines.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"

namespace {

constexpr uint32_t kBufferBytes = 65536;
constexpr uint32_t kVertexBytes = 32;

void NoOverwriteRoundTrip(benchmark::State& state) {
    HAL_CONTEXT hal{};
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    LH_DEVICE device{};
    device.Hal = &hal;
    bench::AlignedBuffer memory(kBufferBytes);
    HAL_SURFACE buffer{};
    buffer.Pool = SURFACE_POOL_LOCAL;
    buffer.KindFlags = SURFACE_KIND_BUFFER;
    buffer.Width = kBufferBytes;
    buffer.Height = 1;
    buffer.Size = kBufferBytes;
    buffer.CpuAddress = memory.data; // the mapping an earlier discard lock took
    std::vector<uint64_t> record(LhResourceBytes(1) / sizeof(uint64_t) + 1, 0);
    auto* resource = reinterpret_cast<LH_RESOURCE*>(record.data());
    resource->Count = 1;
    resource->Pool = D3DDDIPOOL_VIDEOMEMORY;
    resource->Flags = D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_DYNAMIC;
    resource->Surfaces[0] = &buffer;
    D3DDDIARG_LOCK lock{};
    lock.hResource = resource;
    lock.Flags = D3DDDI_LOCK_NOOVERWRITE | D3DDDI_LOCK_RANGEVALID;
    lock.Range.Size = kVertexBytes * 3;
    const D3DDDIARG_UNLOCK unlock{resource, 0, 0};
    uint32_t offset = 0;
    for (auto _ : state) {
        lock.Range.Offset = offset;
        LH_Lock(&device, &lock);
        benchmark::DoNotOptimize(lock.pSurfData);
        LH_Unlock(&device, &unlock);
        offset = (offset + lock.Range.Size) % (kBufferBytes - lock.Range.Size);
    }
    lock.Range.Offset = 96;
    if (LH_Lock(&device, &lock) != S_OK || lock.pSurfData != static_cast<uint8_t*>(memory.data) + 96)
        state.SkipWithError("the lock did not hand out the held mapping");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NoOverwriteRoundTrip);

} // namespace
