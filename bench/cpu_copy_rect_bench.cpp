// The processor copies between memory images of 1024 x 1024 pixels, as a ratio to memcpy of the same bytes
// (counter "x_memcpy").
//
// - Straight_A8R8G8B8: CopyRectStraight of 32-bit pixels;
// - Straight_DXT1: CopyRectStraight of a 4-bit block image (whole 4 x 4 blocks);
// - Converted_A8R8G8B8_to_R5G6B5: CopyRectConverted (memcpy baseline over the source's bytes), and "x_rows": the
//   time of the same rows through the format pair's row converter called directly, over the copy's time (goal:
//   the copy within 1.5x of its rows, x_rows >= 0.67).
#include <benchmark/benchmark.h>

#include <cstring>

#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/surface/surface_services.h"
#include "bench/support/baselines.h"

namespace {

constexpr int32_t kSide = 1024;
constexpr uint32_t kA8R8G8B8 = 8252, kR5G6B5 = 4124, kDxt1 = 66560;
constexpr uint32_t kDxt1BlockBytes = 8, kBlockSide = 4;

SURFACE_MEM_DESC Describe(uint32_t format, uint32_t pitch, uint8_t* memory) {
    SURFACE_MEM_DESC d{};
    d.Kind = SURFACE_MEM_DESCRIBED;
    d.Format = format;
    d.Address = memory;
    d.Width = kSide;
    d.Height = kSide;
    d.Pitch = pitch;
    return d;
}

void Straight(benchmark::State& state, uint32_t format, size_t bytes, uint32_t pitch) {
    bench::AlignedBuffer from(bytes), to(bytes);
    std::memset(from.data, 0x5A, from.size);
    SURFACE_MEM_DESC source = Describe(format, pitch, static_cast<uint8_t*>(from.data));
    SURFACE_MEM_DESC target = Describe(format, pitch, static_cast<uint8_t*>(to.data));
    const CPU_RECT rect{0, 0, kSide, kSide};
    if (CopyRectStraight(&source, &rect, &target, &rect, nullptr) != 0) {
        state.SkipWithError("the copy was refused");
        return;
    }
    bench::MeasureAgainstMemcpy(
        state, bytes, [&] { CopyRectStraight(&source, &rect, &target, &rect, nullptr); },
        [&] { std::memcpy(to.data, from.data, bytes); });
}

void Straight_A8R8G8B8(benchmark::State& state) {
    Straight(state, kA8R8G8B8, size_t{kSide} * kSide * 4, kSide * 4);
}
void Straight_DXT1(benchmark::State& state) {
    const uint32_t pitch = kSide / kBlockSide * kDxt1BlockBytes;
    Straight(state, kDxt1, size_t{pitch} * (kSide / kBlockSide), pitch);
}

void Converted_A8R8G8B8_to_R5G6B5(benchmark::State& state) {
    BuildPixelConverterMatrix();
    const size_t inBytes = size_t{kSide} * kSide * 4, outBytes = size_t{kSide} * kSide * 2;
    bench::AlignedBuffer from(inBytes), to(outBytes), other(inBytes);
    std::memset(from.data, 0x5A, from.size);
    SURFACE_MEM_DESC source = Describe(kA8R8G8B8, kSide * 4, static_cast<uint8_t*>(from.data));
    SURFACE_MEM_DESC target = Describe(kR5G6B5, kSide * 2, static_cast<uint8_t*>(to.data));
    const CPU_RECT rect{0, 0, kSide, kSide};
    if (CopyRectConverted(&source, &rect, &target, &rect, nullptr) != 0) {
        state.SkipWithError("no converter");
        ResetPixelConverterMatrix();
        return;
    }
    const PIXEL_ROW_CONVERTER row = GetPixelRowConverter(kA8R8G8B8, kR5G6B5);
    if (!row) {
        state.SkipWithError("no row converter");
        ResetPixelConverterMatrix();
        return;
    }
    const double copySeconds =
        bench::StateLoopSeconds(state, [&] { CopyRectConverted(&source, &rect, &target, &rect, nullptr); });
    state.SetIterationTime(copySeconds);
    const double memcpySeconds =
        bench::LoopSeconds(state.iterations(), [&] { std::memcpy(other.data, from.data, inBytes); });
    const double rowSeconds = bench::LoopSeconds(state.iterations(), [&] {
        for (int32_t y = 0; y < kSide; ++y)
            row(from.data + size_t(y) * kSide * 4, to.data + size_t(y) * kSide * 2, kSide);
    });
    bench::ReportAgainstMemcpy(state, inBytes, copySeconds, memcpySeconds);
    state.counters["x_rows"] = copySeconds > 0 ? rowSeconds / copySeconds : 0;
    ResetPixelConverterMatrix();
}

} // namespace

BENCHMARK(Straight_A8R8G8B8)->UseManualTime();
BENCHMARK(Straight_DXT1)->UseManualTime();
BENCHMARK(Converted_A8R8G8B8_to_R5G6B5)->UseManualTime();
