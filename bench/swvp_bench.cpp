// The software vertex processor: jump finalisation with shortening (every jump that fits takes its short form)
// and the math routines per four-lane call.
//
// Goal: finalisation linear in the jumps (the table judges 5,000 / 1,000 at <= 6x; 20,000 / 5,000 should stay
// near 4x). Figures (thread CPU time, median of 5, on a loaded 8-core x86-64), shortenable jumps, before ->
// after reading label positions from a flat table and moving, marking and patching the fix-ups in one walk:
//   1,000 / 5,000 / 20,000 jumps: 47.8 us / 409 us / 2.37 ms -> 43 us / 237 us / 1.3-1.7 ms
//   5,000 / 1,000: 8.6x -> 5.5x (reached); 20,000 / 5,000: 5.8x -> 5.6-7x (not reached).
// The instructions are linear (callgrind, finalisation only: 3.6 M at 5,000, 14.8 M at 20,000); what remains is
// the cache: the fix-up and label nodes of 20,000 jumps no longer fit the 1 MB second-level cache, and each walk
// of a list misses once per node (misses of a 1 MB cache at 20,000 jumps: 252 K before, 137 K after).
// Then, the removed bytes between a jump's field and its label summed directly (at most 66 jumps lie between for a
// jump that may fit) in place of two tree queries of log n steps: finalisation 3.1 M instructions at 5,000 and
// 12.5 M at 20,000 (4.0x, callgrind); CPU time 377-502 us / 1.7-2.2 ms, 20,000 / 5,000 3.4-5.8x from run to run on
// the loaded machine (before, same day: 442 us / 2.4 ms, 5.4x). The goal of <= 5x is reached in some runs, not
// reliably: the remaining excess is the cache, and the glibc heap folding its freed node chunks when the working
// memory is allocated.
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_kernels.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "platform/win32/control.h"

namespace {

// Times SwvpFinalizeCode with shortening on a buffer that `emit` fills with `jumps` jumps; building and
// releasing the buffer are not timed.
template <typename EMIT> void TimeFinalize(benchmark::State& state, EMIT emit) {
    plat::win32::ResetWin32();
    CreatePrivateHeap();
    const int jumps = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto* b = new SWVP_CODE_BUFFER();
        emit(b, jumps);
        state.ResumeTiming();
        benchmark::DoNotOptimize(SwvpFinalizeCode(b, SWVP_OPTION_SHORTEN_JUMPS));
        state.PauseTiming();
        delete b;
        state.ResumeTiming();
    }
    DestroyPrivateHeap();
    plat::win32::ResetWin32();
}

// Jumps that can all be shortened: each one skips a few bytes to a label of its own.
void BM_FinalizeShortenableJumps(benchmark::State& state) {
    TimeFinalize(state, [](SWVP_CODE_BUFFER* b, int jumps) {
        for (int i = 0; i < jumps; ++i) {
            const uint32_t label = SwvpNewLabel(b);
            if (i % 2)
                SwvpEmitJccLabel(b, 0x0F85, label);
            else
                SwvpEmitJmpLabel(b, 0xE9, label);
            SwvpEmitByteChecked(b, 0x90);
            SwvpPlaceLabel(b, label);
        }
    });
}
BENCHMARK(BM_FinalizeShortenableJumps)->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Jumps at the edge of the short form's reach, forward and backward: runs of jumps to one label 140 bytes away
// fit only once the jumps between them and the label have shrunk.
void BM_FinalizeJumpsAtTheReachEdge(benchmark::State& state) {
    TimeFinalize(state, [](SWVP_CODE_BUFFER* b, int jumps) {
        for (int i = 0; i < jumps; i += 20) {
            const uint32_t back = SwvpNewLabel(b);
            const uint32_t ahead = SwvpNewLabel(b);
            SwvpPlaceLabel(b, back);
            for (int k = 0; k < 10; ++k) {
                SwvpEmitJccLabel(b, 0x0F84, ahead);
                for (int n = 0; n < 8; ++n)
                    SwvpEmitByteChecked(b, 0x90);
            }
            SwvpPlaceLabel(b, ahead);
            for (int k = 0; k < 10; ++k) {
                for (int n = 0; n < 8; ++n)
                    SwvpEmitByteChecked(b, 0x90);
                SwvpEmitJmpLabel(b, 0xE9, back);
            }
        }
    });
}
BENCHMARK(BM_FinalizeJumpsAtTheReachEdge)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

template <__m128 (*Kernel)(__m128)> void BM_Kernel(benchmark::State& state) {
    __m128 x = _mm_setr_ps(0.3f, -1.7f, 2.5f, 0.9f);
    for (auto _ : state) {
        __m128 r = Kernel(x);
        benchmark::DoNotOptimize(r);
    }
}

template <__m128 (*Kernel)(__m128, __m128)> void BM_Kernel2(benchmark::State& state) {
    __m128 x = _mm_setr_ps(0.3f, 1.7f, 2.5f, 0.9f);
    __m128 y = _mm_setr_ps(2.0f, 10.0f, 0.5f, 32.0f);
    for (auto _ : state) {
        __m128 r = Kernel(x, y);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(BM_Kernel<SwvpKernelSin>)->Name("SwvpKernelSin");
BENCHMARK(BM_Kernel<SwvpKernelCos>)->Name("SwvpKernelCos");
BENCHMARK(BM_Kernel<SwvpKernelExp2Sse>)->Name("SwvpKernelExp2Sse");
BENCHMARK(BM_Kernel<SwvpKernelExp2Sse2>)->Name("SwvpKernelExp2Sse2");
BENCHMARK(BM_Kernel<SwvpKernelLog2Sse>)->Name("SwvpKernelLog2Sse");
BENCHMARK(BM_Kernel<SwvpKernelLog2Sse2>)->Name("SwvpKernelLog2Sse2");
BENCHMARK(BM_Kernel2<SwvpKernelPowSse>)->Name("SwvpKernelPowSse");
BENCHMARK(BM_Kernel2<SwvpKernelPowSse2>)->Name("SwvpKernelPowSse2");
BENCHMARK(BM_Kernel2<SwvpKernelLitPower>)->Name("SwvpKernelLitPower");

} // namespace
