// Pixel conversion of a 1024 x 1024 image row by row, every figure also as a ratio to memcpy of the same
// bytes in the same run (counter "x_memcpy": N pixels against memcpy of N x the larger bytes per pixel of
// the pair; above 1 is faster than memcpy).
//
// - PerPixel: one call per pixel through the pointer from GetPixelConverter, as the CPU copies call it;
// - Row: one call per row through GetPixelRowConverter (goal: 0.25 x memcpy or better for A8R8G8B8 to
//   R5G6B5 and back);
// - Build: BuildPixelConverterMatrix, run at every device creation (goal: at most 10 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "UserModeDX/resource/resource_services.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSide = 1024;

struct Buffer {
    explicit Buffer(size_t bytes) : data(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64))) {
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    uint8_t* data;
};

template <typename Body, typename Baseline>
void Measure(benchmark::State& state, size_t bytes, Body body, Baseline baseline) {
    double bodySeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        body();
        benchmark::ClobberMemory();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        bodySeconds += s;
    }
    const auto n = state.iterations();
    auto t0 = Clock::now();
    for (benchmark::IterationCount i = 0; i < n; ++i) {
        baseline();
        benchmark::ClobberMemory();
    }
    double baselineSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetBytesProcessed(static_cast<int64_t>(n) * static_cast<int64_t>(bytes));
    state.counters["x_memcpy"] = bodySeconds > 0 ? baselineSeconds / bodySeconds : 0.0;
}

void Convert(benchmark::State& state, uint32_t source, uint32_t target, bool rowForm) {
    BuildPixelConverterMatrix();
    const uint32_t sb = SurfaceFormatBytesPerPixel(source);
    const uint32_t db = SurfaceFormatBytesPerPixel(target);
    const size_t pixels = size_t{kSide} * kSide;
    const size_t wide = pixels * std::max(sb, db);
    Buffer src(pixels * sb), dst(pixels * db), copySrc(wide), copyDst(wide);
    PIXEL_CONVERTER pixel = GetPixelConverter(source, target);
    PIXEL_ROW_CONVERTER row = GetPixelRowConverter(source, target);
    if (pixel == nullptr || row == nullptr) {
        state.SkipWithError("pair has no converter");
        return;
    }
    auto baseline = [&] { std::memcpy(copyDst.data, copySrc.data, wide); };
    if (rowForm) {
        Measure(
            state, wide,
            [&] {
                for (uint32_t y = 0; y < kSide; ++y)
                    row(src.data + size_t{y} * kSide * sb, dst.data + size_t{y} * kSide * db, kSide);
            },
            baseline);
    } else {
        Measure(
            state, wide,
            [&] {
                for (uint32_t y = 0; y < kSide; ++y) {
                    const uint8_t* s = src.data + size_t{y} * kSide * sb;
                    uint8_t* d = dst.data + size_t{y} * kSide * db;
                    for (uint32_t x = 0; x < kSide; ++x, s += sb, d += db) {
                        uint32_t v = 0;
                        std::memcpy(&v, s, sb);
                        const uint32_t out = pixel(v);
                        std::memcpy(d, &out, db);
                    }
                }
            },
            baseline);
    }
}

#define PAIR(name, s, d)                                                                                               \
    void PerPixel_##name(benchmark::State& state) {                                                                    \
        Convert(state, s, d, false);                                                                                   \
    }                                                                                                                  \
    void Row_##name(benchmark::State& state) {                                                                         \
        Convert(state, s, d, true);                                                                                    \
    }                                                                                                                  \
    BENCHMARK(PerPixel_##name)->UseManualTime()->Unit(benchmark::kMicrosecond);                                        \
    BENCHMARK(Row_##name)->UseManualTime()->Unit(benchmark::kMicrosecond);

PAIR(A8R8G8B8ToR5G6B5, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5)
PAIR(R5G6B5ToA8R8G8B8, SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A8R8G8B8)
PAIR(A8R8G8B8ToA4R4G4B4, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A4R4G4B4)
PAIR(A1R5G5B5ToA8R8G8B8, SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_A8R8G8B8)
PAIR(L8ToA8R8G8B8, SURFACE_FORMAT_L8, SURFACE_FORMAT_A8R8G8B8)
PAIR(A8R8G8B8ToL8, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_L8)

void BuildMatrix(benchmark::State& state) {
    for (auto _ : state) {
        BuildPixelConverterMatrix();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BuildMatrix)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
