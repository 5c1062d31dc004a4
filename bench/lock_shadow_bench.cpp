// Lock shadows and the video-plane preparation of the resource engine.
//
// - Tiled420/Detile and Tiled420/Retile: a 1920 x 1088 surface of the tiled 4:2:0 format turned into its lock
//   shadow's packed planes (at lock) and back (at the unlock of a written lock), as "x_memcpy" against memcpy of
//   the same bytes in the same run;
// - PrepareVideoPlanes: a 720 x 576 planar frame (864 rows with its chroma planes) rearranged into the chroma
//   textures with a recording slot 8: calls per second, and "strips" the slot-8 copies per call (one per
//   16-texel strip; tracked: a change means the strip walk changed).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/surface/surface_services.h"
#include "bench/support/baselines.h"

namespace {

constexpr uint32_t kFormatTiled420 = 4143;
constexpr uint32_t kWidth = 1920, kHeight = 1088;

void Tiled420(benchmark::State& state, uint32_t toPlanes) {
    const size_t tileBytes = size_t{kWidth / 16} * (kHeight / 16) * 512;
    const size_t planeBytes = size_t{kWidth} * kHeight * 3 / 2;
    bench::AlignedBuffer tiles(tileBytes), planes(planeBytes), copyFrom(planeBytes), copyTo(planeBytes);
    HAL_SURFACE surface{}, shadow{};
    surface.Format = kFormatTiled420;
    surface.Width = kWidth;
    surface.Height = kHeight;
    surface.Size = uint32_t(tileBytes);
    surface.CpuAddress = tiles.data;
    shadow.Size = uint32_t(planeBytes);
    shadow.CpuAddress = planes.data;
    if (ConvertTiled420(&surface, &shadow, toPlanes) != 0) {
        state.SkipWithError("the surface does not fit");
        return;
    }
    bench::MeasureAgainstMemcpy(
        state, planeBytes, [&] { ConvertTiled420(&surface, &shadow, toPlanes); },
        [&] { std::memcpy(copyTo.data, copyFrom.data, planeBytes); });
}
BENCHMARK_CAPTURE(Tiled420, Detile, 1u);
BENCHMARK_CAPTURE(Tiled420, Retile, 0u);

uint64_t g_strips = 0;
uint32_t CountStrip(HAL_CONTEXT*, BLT_REQUEST*) {
    ++g_strips;
    return 0;
}

void PrepareVideoPlanesBench(benchmark::State& state) {
    // The chroma textures exist (made on the first call and kept); the strip walk over the view is measured.
    constexpr uint32_t width = 720, height = 864;
    std::vector<uint8_t> frame(size_t{width} * height);
    HAL_SURFACE a{}, view{}, chroma[2]{};
    a.Format = 2058;
    a.Width = width;
    a.Height = height;
    a.Pitch = width;
    a.CpuAddress = frame.data();
    view.CpuAddress = frame.data();
    RESOURCE_ENGINE_OPS ops{};
    ops.pfnTransferSlow = CountStrip;
    ENGINE_CHIP_STATE chip{};
    chip.ChromaTexture[0] = &chroma[0];
    chip.ChromaTexture[1] = &chroma[1];
    RESOURCE_ENGINE engine{};
    engine.Ops = &ops;
    engine.ChipState = &chip;
    HAL_CONTEXT hal{};
    hal.ResourceEngine = &engine;
    uint64_t calls = 0;
    g_strips = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CopyChromaStrips(&hal, &view, &a));
        ++calls;
    }
    state.SetItemsProcessed(int64_t(calls));
    state.counters["strips"] = calls ? double(g_strips) / double(calls) : 0;
}
BENCHMARK(PrepareVideoPlanesBench)->Name("PrepareVideoPlanes");

} // namespace
