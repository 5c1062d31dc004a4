// The CPU-dispatched forms of the math table against their fallbacks, every figure also as a ratio to
// memcpy of the same bytes measured in the same run (counter "x_memcpy": above 1 is faster than memcpy).
//
// - CopyDwords (plain, string move, SSE2 non-temporal) on command-buffer-like packets of 2, 4, 16 and 64
//   dwords written back to back through a 1 MB buffer, and on blocks of 4 KB to 64 MB;
// - CopyVectors, plain against SSE2, on the same blocks (goal: the SSE2 form at 0.9 x memcpy or better on
//   64 MB blocks; reached: 0.849x with one vector per step, 0.995x (median of 3, loaded machine) with a whole
//   line of four loads then four non-temporal stores per step; in a side-by-side run of the two loops against
//   memcpy the line step was 5-30 % faster in every one of five rounds);
// - unrolled against loop Transpose and ConvertTranspose, Fast against Impl change detection at 4, 16 and
//   17 dwords, equal and differing.
//
// Both the form and its memcpy baseline are timed as whole loops (no clock read per iteration).
//
// The non-temporal dword stores are meant for write-combined command memory, which ordinary host memory is
// not; on cached memory they are expected well below memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "UserModeDX/swgeom/clip_cull_services.h"
#include "bench/support/baselines.h"

namespace {

using bench::MeasureAgainstMemcpy;
using Buffer = bench::AlignedBuffer;

// ---- CopyDwords

const PFN_MATH_COPY_DWORDS kCopyDwordForms[] = {MathCopyDwords, MathCopyDwordsFast, MathCopyDwordsSse2};
const char* const kCopyDwordNames[] = {"plain", "string_move", "sse2"};

// Packets of range(1) dwords written back to back through a 1 MB buffer, as register and index packets
// fill a command buffer; one iteration fills the buffer once.
void BM_CopyDwordsPackets(benchmark::State& state) {
    const PFN_MATH_COPY_DWORDS form = kCopyDwordForms[state.range(0)];
    const uint32_t packet = static_cast<uint32_t>(state.range(1));
    state.SetLabel(kCopyDwordNames[state.range(0)]);
    Buffer dst(1 << 20);
    Buffer src(64 * 4);
    const size_t packets = dst.size / (packet * 4);
    MeasureAgainstMemcpy(
        state, packets * packet * 4,
        [&] {
            auto* p = reinterpret_cast<uint32_t*>(dst.data);
            for (size_t i = 0; i < packets; ++i)
                p = form(p, src.data, packet);
            benchmark::DoNotOptimize(p);
        },
        [&] {
            uint8_t* p = dst.data;
            for (size_t i = 0; i < packets; ++i) {
                std::memcpy(p, src.data, packet * 4);
                p += packet * 4;
            }
            benchmark::DoNotOptimize(p);
        });
}
BENCHMARK(BM_CopyDwordsPackets)->ArgsProduct({{0, 1, 2}, {2, 4, 16, 64}});

void BM_CopyDwordsBlock(benchmark::State& state) {
    const PFN_MATH_COPY_DWORDS form = kCopyDwordForms[state.range(0)];
    const size_t bytes = static_cast<size_t>(state.range(1));
    state.SetLabel(kCopyDwordNames[state.range(0)]);
    Buffer dst(bytes), src(bytes);
    MeasureAgainstMemcpy(
        state, bytes,
        [&] {
            benchmark::DoNotOptimize(
                form(reinterpret_cast<uint32_t*>(dst.data), src.data, static_cast<uint32_t>(bytes / 4)));
        },
        [&] { std::memcpy(dst.data, src.data, bytes); });
}
BENCHMARK(BM_CopyDwordsBlock)->ArgsProduct({{0, 1, 2}, {4 << 10, 256 << 10, 16 << 20, 64 << 20}});

// ---- CopyVectors

void BM_CopyVectorsBlock(benchmark::State& state) {
    const PFN_MATH_COPY_VECTORS form = state.range(0) ? MathCopyVectorsSse2 : MathCopyVectors;
    const size_t bytes = static_cast<size_t>(state.range(1));
    state.SetLabel(state.range(0) ? "sse2" : "plain");
    Buffer dst(bytes), src(bytes);
    MeasureAgainstMemcpy(
        state, bytes, [&] { benchmark::DoNotOptimize(form(dst.data, src.data, static_cast<uint32_t>(bytes / 16))); },
        [&] { std::memcpy(dst.data, src.data, bytes); });
}
BENCHMARK(BM_CopyVectorsBlock)->ArgsProduct({{0, 1}, {4 << 10, 256 << 10, 16 << 20, 64 << 20}});

// ---- the any-flag forms against their defaults; 1024 calls per iteration

constexpr int kCalls = 1024;

void BM_Transpose(benchmark::State& state) {
    const PFN_MATH_TRANSPOSE form = state.range(0) ? MathTransposeUnrolled : MathTransposeLoop;
    state.SetLabel(state.range(0) ? "unrolled" : "loop");
    float m[16], r[16];
    for (int k = 0; k < 16; ++k)
        m[k] = static_cast<float>(k);
    MeasureAgainstMemcpy(
        state, kCalls * sizeof(r),
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                form(r, m);
                benchmark::DoNotOptimize(r);
            }
        },
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                std::memcpy(r, m, sizeof(r));
                benchmark::DoNotOptimize(r);
            }
        });
}
BENCHMARK(BM_Transpose)->Arg(0)->Arg(1);

void BM_ConvertTranspose(benchmark::State& state) {
    const PFN_MATH_CONVERT_TRANSPOSE form = state.range(0) ? MathConvertTransposeUnrolled : MathConvertTransposeLoop;
    state.SetLabel(state.range(0) ? "unrolled" : "loop");
    double m[16];
    float r[16];
    for (int k = 0; k < 16; ++k)
        m[k] = k * 0.1;
    MeasureAgainstMemcpy(
        state, kCalls * sizeof(r),
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                form(r, m);
                benchmark::DoNotOptimize(r);
            }
        },
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                std::memcpy(r, m, sizeof(r));
                benchmark::DoNotOptimize(r);
            }
        });
}
BENCHMARK(BM_ConvertTranspose)->Arg(0)->Arg(1);

// range(0): 0 Impl, 1 Fast; range(1): dwords; range(2): 0 equal, 1 every call finds the last dword changed.
void BM_CopyIfChanged(benchmark::State& state) {
    const PFN_MATH_COPY_IF_CHANGED form = state.range(0) ? MathCopyIfChangedFast : MathCopyIfChangedImpl;
    const uint32_t n = static_cast<uint32_t>(state.range(1));
    const bool differing = state.range(2) != 0;
    state.SetLabel(std::string(state.range(0) ? "fast" : "impl") + (differing ? " differing" : " equal"));
    uint32_t src[17], dst[17];
    for (uint32_t k = 0; k < 17; ++k)
        src[k] = dst[k] = k * 0x01010101u;
    MeasureAgainstMemcpy(
        state, kCalls * n * 4,
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                if (differing)
                    dst[n - 1] = ~src[n - 1];
                benchmark::DoNotOptimize(form(dst, src, n));
            }
        },
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                if (differing)
                    dst[n - 1] = ~src[n - 1];
                std::memcpy(dst, src, n * 4);
                benchmark::DoNotOptimize(dst);
            }
        });
}
BENCHMARK(BM_CopyIfChanged)->ArgsProduct({{0, 1}, {4, 16, 17}, {0, 1}});

} // namespace
