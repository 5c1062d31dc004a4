// The blit front end's routing cost, calls per second (items per second), with an engine table whose slots answer
// at once: a plain copy between two render targets in local memory (to slot 2) and a general copy of the same
// pair (to slot 8); counters slot2, slot8 and other give the share of calls that reached each slot.
#include <benchmark/benchmark.h>

#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kA8R8G8B8 = 8252, kSide = 256, kLocalPool = 2;

uint64_t g_slot2 = 0, g_slot8 = 0, g_other = 0;
uint32_t Slot2(HAL_CONTEXT*, BLT_REQUEST*) {
    ++g_slot2;
    return 0;
}
uint32_t Slot8(HAL_CONTEXT*, BLT_REQUEST*) {
    ++g_slot8;
    return 0;
}
uint32_t Other(HAL_CONTEXT*, BLT_REQUEST*) {
    ++g_other;
    return 0;
}

struct Pair {
    Pair() : gpu(new HW_GPU_INFO[1]()) {
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        ops.pfnBlt = Slot2;
        ops.pfnTransferSlow = Slot8;
        ops.pfnBltThroughTemp = Other;
        engine.Ops = &ops;
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        for (HAL_SURFACE* s : {&a, &b}) {
            s->Format = kA8R8G8B8;
            s->Pool = kLocalPool;
            s->KindFlags = SURFACE_KIND_RENDER_TARGET;
            s->Width = s->AlignedWidth = s->Height = s->AlignedHeight = kSide;
            s->Depth = 1;
            s->Pitch = s->AlignedPitch = kSide * 4;
            s->BitsPerPixel = 32;
            s->BytesPerPixel = 4;
            s->LevelCount = 1;
        }
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE_OPS ops{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    HAL_SURFACE a{}, b{};
};

void Route(benchmark::State& state, uint32_t flags) {
    Pair p;
    g_slot2 = g_slot8 = g_other = 0;
    const RECT r{0, 0, kSide, kSide};
    for (auto _ : state) {
        uint32_t block[BLT_FLAGS_WORDS] = {flags, 0, 0, 0, 0};
        BLT_REQUEST request{};
        request.Source = &p.a;
        request.Target = &p.b;
        request.SourceRect = &r;
        request.TargetRect = &r;
        request.Flags = block;
        benchmark::DoNotOptimize(HalBlt(&p.hal, &request));
    }
    state.SetItemsProcessed(state.iterations());
    // Where the calls went (one slot should have them all).
    const double calls = double(state.iterations());
    state.counters["slot2"] = double(g_slot2) / calls;
    state.counters["slot8"] = double(g_slot8) / calls;
    state.counters["other"] = double(g_other) / calls;
}

void PlainCopy(benchmark::State& state) {
    Route(state, BLT_FLAG_PLAIN_COPY);
}
void GeneralCopy(benchmark::State& state) {
    Route(state, BLT_FLAG_GENERAL_COPY);
}

} // namespace

BENCHMARK(PlainCopy);
BENCHMARK(GeneralCopy);
