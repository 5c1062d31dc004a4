// Compiled vertex programs against a fair interpreter: vertices per second of the generated code (four per
// run) and of an interpreter that decodes the tokens once and runs four lanes per call
// (bench/support/vs_lane_interpreter.h) on the same inputs, with their ratio (goal: the generated code at least
// 10x the interpreter); also the ratio to the tests' reference interpreter, which walks the tokens for every
// vertex, and the compile time and code size of each program. The programs, their inputs and both runners are
// bench/support/swvp_codegen_rig.h's, shared with the 32-bit build's own harness
// (bench/i386/swvp_codegen_figure.cpp), which is where the goal's figure is taken: the generated code runs only
// in a 32-bit build, for which no Google Benchmark library exists here. This program's compiled-code benchmarks
// therefore register only in a 32-bit build; the fair interpreter alone (BM_FairInterpreter) runs in every
// build, checked against the reference interpreter on four different vertices before it is timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/swvp_codegen_rig.h"

namespace {

using namespace orx_bench::codegen;

// The fair interpreter alone: four vertices per run.
void BM_FairInterpreter(benchmark::State& state, std::vector<uint32_t> (*program)()) {
    const std::vector<uint32_t> tokens = program();
    auto fair = std::make_unique<FAIR_INTERPRETER>();
    const std::string problem = fair->Set(tokens, FourVertices());
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(fair->Run());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(4 * static_cast<int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_FairInterpreter, transform_only, TransformOnly);
BENCHMARK_CAPTURE(BM_FairInterpreter, lit, Lit);
BENCHMARK_CAPTURE(BM_FairInterpreter, loop_heavy_vs_3_0, LoopHeavy);

#if defined(__i386__)
void BM_CompiledAgainstReference(benchmark::State& state, std::vector<uint32_t> (*program)()) {
    const std::vector<uint32_t> tokens = program();
    const LANE_INPUTS in = FourVertices();
    COMPILED_RIG rig;
    std::string problem = rig.SetAndCheck(tokens, in);
    if (!problem.empty()) {
        state.SkipWithError(("generated code: " + problem).c_str());
        return;
    }
    // The token-walking interpreter's rate over a fixed number of vertices, for the second ratio.
    constexpr uint32_t kReferenceVertices = 2000;
    interp::Outputs out;
    std::string error;
    const double begin = ThreadSeconds();
    for (uint32_t k = 0; k < kReferenceVertices; ++k)
        benchmark::DoNotOptimize(interp::RunReference(tokens, in.lane[k % 4], &out, &error));
    const double referenceRate = kReferenceVertices / (ThreadSeconds() - begin);
    // The fair interpreter's rate on the thread's CPU clock, the clock the benchmark loop reads.
    auto fair = std::make_unique<FAIR_INTERPRETER>();
    problem = fair->Set(tokens, in);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const double fairBegin = ThreadSeconds();
    for (uint32_t k = 0; k < kReferenceVertices / 4; ++k)
        benchmark::DoNotOptimize(fair->Run());
    const double fairRate = kReferenceVertices / (ThreadSeconds() - fairBegin);
    for (auto _ : state)
        rig.RunOnce();
    state.SetItemsProcessed(4 * static_cast<int64_t>(state.iterations()));
    state.counters["reference_vertices_per_second"] = referenceRate;
    state.counters["fair_interpreter_vertices_per_second"] = fairRate;
    state.counters["compile_us"] = rig.CompileMicroseconds;
    state.counters["code_bytes"] = rig.CodeBytes;
    // items_per_second / the fair interpreter's rate: the speed-up the goal is on (at least 10 on a host that
    // runs 32-bit code); the same against the token-walking reference beside it.
    state.counters["speedup"] = benchmark::Counter(4.0 / fairRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["speedup_over_token_walker"] =
        benchmark::Counter(4.0 / referenceRate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_CompiledAgainstReference, transform_only, TransformOnly);
BENCHMARK_CAPTURE(BM_CompiledAgainstReference, lit, Lit);
BENCHMARK_CAPTURE(BM_CompiledAgainstReference, loop_heavy_vs_3_0, LoopHeavy);
#endif

} // namespace
