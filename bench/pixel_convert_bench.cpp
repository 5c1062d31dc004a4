// Pixel conversion of a 1024 x 1024 image row by row, every figure also as a ratio to memcpy of the same
// bytes in the same run (counter "x_memcpy": N pixels against memcpy of N x the larger bytes per pixel of
// the pair; above 1 is faster than memcpy; both timed as whole loops).
//
// - PerPixel: one call per pixel through the pointer from GetPixelConverter, as the CPU copies call it;
// - Row_<source>To<target>: one call per row through GetPixelRowConverter, for every straight cell of the
//   matrix (goal: 0.25 x memcpy or better in every cell);
// - Build: BuildPixelConverterMatrix, run at every device creation (goal: at most 10 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "UserModeDX/resource/resource_services.h"
#include "bench/support/baselines.h"

namespace {

constexpr uint32_t kSide = 1024;

using Buffer = bench::AlignedBuffer;

// The row or pixel loop and its memcpy baseline, both timed as whole loops.
template <typename Body, typename Baseline>
void Measure(benchmark::State& state, size_t bytes, Body body, Baseline baseline) {
    bench::MeasureAgainstMemcpy(state, bytes, body, baseline);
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
    BENCHMARK(PerPixel_##name)->UseManualTime()->Unit(benchmark::kMicrosecond);

PAIR(A8R8G8B8ToR5G6B5, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5)
PAIR(R5G6B5ToA8R8G8B8, SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A8R8G8B8)
PAIR(A8R8G8B8ToA4R4G4B4, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A4R4G4B4)
PAIR(A1R5G5B5ToA8R8G8B8, SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_A8R8G8B8)
PAIR(L8ToA8R8G8B8, SURFACE_FORMAT_L8, SURFACE_FORMAT_A8R8G8B8)
PAIR(A8R8G8B8ToL8, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_L8)

// Every straight cell of the matrix: each named converter's pair, and R5G6B5 into X8R8G8B8 that reuses one.
struct StraightCell {
    const char* Name;
    uint32_t Source;
    uint32_t Target;
};

#define ORX_PIXEL_CONVERTER(src, dst) {"Row_" #src "To" #dst, SURFACE_FORMAT_##src, SURFACE_FORMAT_##dst},
const StraightCell kStraightCells[] = {
#include "UserModeDX/resource/pixel_converters.inc"
    {"Row_R5G6B5ToX8R8G8B8", SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_X8R8G8B8},
};
#undef ORX_PIXEL_CONVERTER

void BuildMatrix(benchmark::State& state) {
    for (auto _ : state) {
        BuildPixelConverterMatrix();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BuildMatrix)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    for (const StraightCell& cell : kStraightCells) {
        benchmark::RegisterBenchmark(
            cell.Name, [cell](benchmark::State& state) { Convert(state, cell.Source, cell.Target, true); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
