// The processor fills of 1024 x 1024 pixels of 32 bits, linear and tiled, as a ratio to memset of the same bytes
// (counter "x_memcpy", here against memset; goal: at least 0.5, linear and tiled).
//
// - ClearRect_<layout>: CpuClearRect under the write mask 0xFFFFFFFF (the colour fill's processor path);
// - MaskedFill_<layout>: CpuMaskedFillRect under 0x00FFFFFF without a mask plane.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "bench/support/baselines.h"

namespace {

// Times two processor fills on a hand-built context, without starting a device. Each run
// constructs a Target, which wires a zeroed adapter, an engine row and a surface around one
// buffer, then gives the fill and a memset of equal size to the shared measuring helper. The
// memset writes to a second buffer, so the baseline leaves the filled surface alone. The linear
// and tiled entries differ in a single bool.
constexpr uint32_t kSide = 1024;
constexpr uint32_t kA8R8G8B8 = 8252;

// The context and surface point at sibling members and into the buffer, so an instance has to stay
// where it was built.
struct Target {
    explicit Target(bool tiled) : gpu(new HW_GPU_INFO[1]()), memory(size_t{kSide} * kSide * 4) {
        gpu[0].TileTable[HW_TILE_BYTES] = 4096;
        // Both shapes fill the 4096-byte tile: 64 bytes by 64 rows for entries 0 and 1, 256 bytes
        // by 16 rows above them.
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
            gpu[0].TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
        }
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        s.Format = kA8R8G8B8;
        s.Pool = 2;
        s.Width = s.AlignedWidth = s.Height = s.AlignedHeight = kSide;
        s.Pitch = s.AlignedPitch = kSide * 4;
        s.BitsPerPixel = 32;
        s.BytesPerPixel = 4;
        s.KindFlags = tiled ? SURFACE_KIND_TILED : 0;
        // A 4096-byte pitch gives 16 tiles across; at 16 rows a tile, 64 tile rows cover the
        // height, and 16 x 64 x 4096 is exactly the 4 MiB allocated.
        s.TilesAcross = kSide * 4 / 256;
        s.Size = static_cast<uint32_t>(memory.size);
        s.CpuAddress = memory.data;
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    HAL_SURFACE s{};
    bench::AlignedBuffer memory;
};

void ClearRect(benchmark::State& state, bool tiled) {
    Target t(tiled);
    bench::AlignedBuffer other(t.memory.size);
    const RECT r{0, 0, kSide, kSide};
    BLT_REQUEST request{};
    // The colour travels in the pointer field as a plain value, so this Source must not be
    // dereferenced.
    request.Source = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0xFF336699});
    request.FillMask[0] = 0xFFFFFFFF;
    request.Target = &t.s;
    request.TargetRect = &r;
    bench::MeasureAgainstMemcpy(
        state, t.memory.size, [&] { CpuClearRect(&t.hal, &request); },
        [&] { std::memset(other.data, 0x33, other.size); });
}

void MaskedFill(benchmark::State& state, bool tiled) {
    Target t(tiled);
    bench::AlignedBuffer other(t.memory.size);
    // The layout goes in twice, in the surface's KindFlags and as the argument after the size;
    // both come from the same bool and so agree.
    bench::MeasureAgainstMemcpy(
        state, t.memory.size,
        [&] { CpuMaskedFillRect(&t.hal, &t.s, 0, 0, kSide, kSide, tiled ? 1 : 0, 0x00336699, 0x00FFFFFF, nullptr); },
        [&] { std::memset(other.data, 0x33, other.size); });
}

void ClearRect_Linear(benchmark::State& state) {
    ClearRect(state, false);
}
void ClearRect_Tiled(benchmark::State& state) {
    ClearRect(state, true);
}
void MaskedFill_Linear(benchmark::State& state) {
    MaskedFill(state, false);
}
void MaskedFill_Tiled(benchmark::State& state) {
    MaskedFill(state, true);
}
BENCHMARK(ClearRect_Linear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ClearRect_Tiled)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MaskedFill_Linear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MaskedFill_Tiled)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
