// The tiled uploads' full-tile packers and the engine blit's inline rows, each as a ratio to memcpy of the same
// bytes (counter "x_memcpy"; goal: at least 0.5).
//
// - Pack8, SwizzleWord, SwizzleDword: 64 whole tiles (256 KB) from linear source rows;
// - InlineBlitRows: ResourceEngineBlt of a 256 x 256 32-bit system-memory image into a local linear surface,
//   its rows copied into a host command buffer that every submission hands back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "bench/support/baselines.h"
#include "bench/support/host_context.h"

namespace {

constexpr uint32_t kTiles = 64;
constexpr uint32_t kTileBytes = 4096;

// One row of kTiles tiles: 64 source rows of 64 bytes per tile at 8 bits, 16 rows of 256 bytes otherwise.
template <void (*Pack)(uint8_t*, const uint8_t*, uint32_t)>
void PackRow(benchmark::State& state, uint32_t rows, uint32_t tileRowBytes, bool pitchInDwords) {
    const uint32_t pitch = kTiles * tileRowBytes;
    bench::AlignedBuffer source(size_t{pitch} * rows), tiles(size_t{kTiles} * kTileBytes),
        other(size_t{kTiles} * kTileBytes);
    for (size_t i = 0; i < source.size; ++i)
        source.data[i] = static_cast<uint8_t>(i * 7);
    bench::MeasureAgainstMemcpy(
        state, tiles.size,
        [&] {
            for (uint32_t t = 0; t < kTiles; ++t)
                Pack(tiles.data + size_t{t} * kTileBytes, source.data + size_t{t} * tileRowBytes,
                     pitchInDwords ? pitch / 4 : pitch);
            benchmark::DoNotOptimize(tiles.data);
        },
        [&] { std::memcpy(other.data, source.data, other.size); });
}

void Pack8(benchmark::State& state) {
    PackRow<PackTile8>(state, 64, 64, false);
}
void SwizzleWord(benchmark::State& state) {
    PackRow<SwizzleTileWord>(state, 16, 256, true);
}
void SwizzleDword(benchmark::State& state) {
    PackRow<SwizzleTileDword>(state, 16, 256, true);
}

void InlineBlitRows(benchmark::State& state) {
    constexpr uint32_t kSide = 256, kA8R8G8B8 = 8252;
    bench::HostCommandContext host;
    bench::AlignedBuffer image(size_t{kSide} * kSide * 4), other(size_t{kSide} * kSide * 4);
    for (size_t i = 0; i < image.size; ++i)
        image.data[i] = static_cast<uint8_t>(i * 3);
    auto surface = [&](uint32_t pool) {
        HAL_SURFACE s{};
        s.Format = kA8R8G8B8;
        s.Pool = pool;
        s.Width = s.AlignedWidth = s.Height = s.AlignedHeight = kSide;
        s.Pitch = s.AlignedPitch = kSide * 4;
        s.BitsPerPixel = 32;
        s.BytesPerPixel = 4;
        s.PixelFormat.BitCount = 32;
        s.Size = kSide * kSide * 4;
        return s;
    };
    HAL_SURFACE source = surface(1), target = surface(2);
    source.CpuAddress = image.data;
    const RECT r{0, 0, kSide, kSide};
    BLT_REQUEST request{};
    request.Source = &source;
    request.Target = &target;
    request.SourceRect = &r;
    request.TargetRect = &r;
    bench::MeasureAgainstMemcpy(
        state, image.size, [&] { ResourceEngineBlt(&host.context, &request); },
        [&] { std::memcpy(other.data, image.data, other.size); });
}

} // namespace

BENCHMARK(Pack8)->UseManualTime();
BENCHMARK(SwizzleWord)->UseManualTime();
BENCHMARK(SwizzleDword)->UseManualTime();
BENCHMARK(InlineBlitRows)->UseManualTime();
