// The marker that opens one source's benchmarks in the shared smoke program (bench/CMakeLists.txt): a benchmark
// named "smoke_source:<source>", registered before the source's own. A source's registrations run together, in
// the order they are written, and the sources one after another, so the benchmarks listed between a source's
// marker and the next marker are that source's (tools/bench_table.py --smoke --source reads them so).
#pragma once

#include <benchmark/benchmark.h>

// The prefix of every marker's name.
#define ORX_BENCH_SMOKE_MARKER "smoke_source:"

#define ORX_BENCH_SMOKE_SOURCE(source)                                                                                 \
    namespace {                                                                                                        \
    [[maybe_unused]] ::benchmark::internal::Benchmark* const orx_bench_smoke_marker =                                  \
        ::benchmark::RegisterBenchmark(ORX_BENCH_SMOKE_MARKER source, [](::benchmark::State& state) {                  \
            for (auto _ : state) {                                                                                     \
            }                                                                                                          \
        });                                                                                                            \
    }
