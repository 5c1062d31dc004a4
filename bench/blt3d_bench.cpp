// The blit through the 3D engine per call (items per second): a stretching copy of one source, with the blit
// context, its declaration and copy program already made (the first blit of a device is not measured) and a draw
// table whose non-indexed draw answers at once. The counter heap_allocs_per_blit must stay 0: a blit keeps its
// vertices on the stack and makes nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/control.h"

namespace {

constexpr uint32_t kSide = 256, kStages = 8, kRenderTargets = 4;

uint64_t g_draws = 0;
uint32_t RecordDraw(HAL_CONTEXT*, uint32_t, void*) {
    ++g_draws;
    return 0;
}

struct Setup {
    Setup() : gpu(new HW_GPU_INFO[1]()), device(new CONTEXT_3D()), blit(new CONTEXT_3D()) {
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        hw.GpuMask = 1;
        limits[HW_LIMIT_TEXTURE_STAGES] = kStages;
        limits[HW_LIMIT_RENDER_TARGETS] = kRenderTargets;
        drawOps.pfnDrawPrimitive2Op = RecordDraw;
        drawModule.Operations = &drawOps;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.EngineLimits = limits;
        hal.DrawModule = &drawModule;
        InsertContext3D(&hal, device.get());
        InsertContext3D(&hal, blit.get());
        SelectContext3D(&hal, device.get());
        // The blit context as the first blit leaves it: made, its copy program bound, one coordinate set.
        engine.Blt3DContext = blit.get();
        engine.Blt3DProgramCreated[BLT3D_COPY_PROGRAM] = 1;
        engine.Blt3DBoundProgram = BLT3D_COPY_PROGRAM;
        engine.Blt3DDeclCoordSets = 1;
        for (HAL_SURFACE* s : {&source, &target}) {
            s->Width = s->Height = kSide;
            s->SurfaceId = s == &source ? 1 : 2;
        }
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    std::unique_ptr<CONTEXT_3D> device, blit;
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HW_ADAPTER hw{};
    DRAW_OPS drawOps{};
    DRAW_CONTEXT drawModule{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    HAL_SURFACE source{}, target{};
};

void Blt3DStretch(benchmark::State& state) {
    Setup s;
    const RECT from{0, 0, 200, 100}, to{0, 0, 100, 50};
    const size_t heapBefore = plat::win32::HeapAllocationCount();
    uint64_t failed = 0;
    for (auto _ : state) {
        BLT3D_REQUEST r{};
        r.CoordSets = 1;
        r.SourceCount = 1;
        r.Sources[0] = {&s.source, 0, 2, 2, 0};
        r.Destination = &s.target;
        r.SourceRect = &from;
        r.DestinationRect = &to;
        failed += Blt3D(&s.hal, &r) != 0;
        benchmark::DoNotOptimize(r);
    }
    const size_t heapAfter = plat::win32::HeapAllocationCount();
    state.SetItemsProcessed(state.iterations());
    state.counters["heap_allocs_per_blit"] =
        benchmark::Counter(static_cast<double>(heapAfter - heapBefore) / static_cast<double>(state.iterations()));
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(Blt3DStretch);

} // namespace
