// Shared pieces of the benchmark programs: aligned test buffers, whole-loop timing, and the memcpy baselines
// the programs report their figures against (counter "x_memcpy": the memcpy time of the same bytes over the
// time measured; above 1 is faster than memcpy).
//
// Every figure is timed over a whole loop, never per iteration: a clock read or a timer pause per iteration
// costs tens to hundreds of nanoseconds, as much as some of the work measured, and the baseline loop would
// not pay it.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace bench {

// The CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID): a body and its baseline timed in the same run
// on this clock compare their own work, however busy the machine is; the wall clock of a shared machine
// counts the time other processes ran as well.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
    }
};

// A 64-byte aligned buffer, every byte written once so that no page is first touched while timed.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t bytes);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    size_t size;
    uint8_t* data;
};

// Seconds taken by `n` calls of `body` in one timed loop.
template <typename Body> double LoopSeconds(benchmark::IterationCount n, Body body) {
    const auto t0 = Clock::now();
    for (benchmark::IterationCount i = 0; i < n; ++i) {
        body();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs the benchmark loop over `body` and returns its seconds, read once before and once after the loop.
template <typename Body> double StateLoopSeconds(benchmark::State& state, Body body) {
    const auto t0 = Clock::now();
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// True in a smoke run (tools/bench_table.py --smoke sets ORX_BENCH_SMOKE=1 in the program's environment): the
// run shows that the benchmarks build, run and pass their checks, and measures nothing, so a benchmark whose one
// pass is long (a large image, batches of thousands of draws) does its smallest work instead.
bool SmokeRun();

// Seconds of `n` memcpy calls of `bytes` bytes from `from` to `to`.
double MemcpySeconds(void* to, const void* from, size_t bytes, benchmark::IterationCount n);

// Sets bytes processed and the "x_memcpy" counter from the seconds of the work and of its baseline, both taken
// over state.iterations() runs.
void ReportAgainstMemcpy(benchmark::State& state, size_t bytesPerIteration, double bodySeconds, double baselineSeconds);

// Times `body` over the benchmark loop, then `baseline` (memcpy of the same bytes, or a loop of memcpy calls
// shaped like the body) the same number of times, both as whole loops, and reports the ratio.
template <typename Body, typename Baseline>
void MeasureAgainstMemcpy(benchmark::State& state, size_t bytesPerIteration, Body body, Baseline baseline) {
    const double bodySeconds = StateLoopSeconds(state, body);
    // Benchmarks registered with UseManualTime report the same whole-loop time (others ignore it).
    state.SetIterationTime(bodySeconds);
    const double baselineSeconds = LoopSeconds(state.iterations(), baseline);
    ReportAgainstMemcpy(state, bytesPerIteration, bodySeconds, baselineSeconds);
}

} // namespace bench
