// Compiled vertex programs against a fair interpreter: vertices per second of the generated code (four per
// run) and of an interpreter that decodes the tokens once and runs four lanes per call
// (bench/support/vs_lane_interpreter.h) on the same inputs, with their ratio (goal: the generated code at least
// 10x the interpreter); also the ratio to the tests' reference interpreter, which walks the tokens for every
// vertex, and the compile time and code size of each program. The generated code runs only in a 32-bit build,
// and the machines here cannot execute 32-bit code natively: under an emulator the figures are records only,
// and the goal is measured where 32-bit code runs. The fair interpreter alone (BM_FairInterpreter) runs in
// every build, checked against the reference interpreter on four different vertices before it is timed.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/vs_interpreters.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "bench/support/vs_lane_interpreter.h"
#include "platform/win32/control.h"
#include "support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;
namespace interp = orx_test::interp;

std::vector<uint32_t> TransformOnly() {
    return Stream(2, 0).op(M4x4, oPos(), {v(0), c(0)}).op(MOV, oD(0), {v(1)}).op(MOV, oT(0), {v(2)}).end();
}

std::vector<uint32_t> Lit() {
    return Stream(2, 0)
        .op(M4x4, oPos(), {v(0), c(0)})
        .op(M3x3, r(0).m("xyz"), {v(1), c(4)})
        .op(NRM, r(1), {t(0)})
        .op(DP3, r(2).m("x"), {t(1), c(8)})
        .op(DP3, r(2).m("y"), {t(1), c(9)})
        .op(MOV, r(2).m("w"), {c(10).s("w")})
        .op(LIT, r(3), {t(2)})
        .op(MAD, r(4), {t(3).s("y"), c(11), c(12)})
        .op(MAD, oD(0).sat(), {t(3).s("z"), c(13), t(4)})
        .op(MOV, oT(0), {v(2)})
        .end();
}

// Sixteen iterations over a constant table, read through the loop register.
std::vector<uint32_t> LoopHeavy() {
    return Stream(3, 0)
        .dcl(kPosition, 0, dv(0))
        .dcl(kTexcoord, 0, Dst{kTexOut, 0})
        .dcl(kPosition, 0, Dst{kTexOut, 1})
        .defi(di(0), 16, 20, 1, 0)
        .op(MOV, r(0), {v(0)})
        .op(SUB, r(1), {v(0), v(0)})
        .op(LOOP, {Src{kLoop, 0}, i(0)})
        .op(MAD, r(1), {t(0), c(0).relLoop(), t(1)})
        .op(MUL, r(0), {t(0), c(1)})
        .op(ENDLOOP, {})
        .op(MOV, Dst{kTexOut, 1}, {t(1)})
        .op(MOV, Dst{kTexOut, 0}, {t(0)})
        .end();
}

interp::Inputs SampleInputs() {
    interp::Inputs in;
    for (uint32_t n = 0; n < 16; ++n)
        in.V[n] = {0.25f * n, 0.5f, -0.75f, 1.0f};
    for (uint32_t n = 0; n < 256; ++n)
        in.C[n] = {0.01f * n, 0.5f, 0.25f, 0.125f};
    return in;
}

// The inputs of vertex `lane` of the fair interpreter's check: each lane its own values.
interp::Inputs LaneInputs(uint32_t lane) {
    interp::Inputs in = SampleInputs();
    for (uint32_t n = 0; n < 16; ++n)
        in.V[n] = {0.25f * n - 0.5f * lane, 0.5f + 0.25f * lane, -0.75f + 0.125f * n, 1.0f + lane};
    return in;
}

// The fair interpreter set up for one program: decoded once, the constants loaded, four vertices in its lanes.
struct FAIR_INTERPRETER {
    orx_bench::LANE_PROGRAM program;
    orx_bench::LANE_MACHINE machine{};

    // Decodes, loads `lanes` (the four vertices' inputs; constants from the first) and checks one run against
    // the reference interpreter, vertex by vertex. An empty string when it agrees, else what went wrong.
    std::string Set(const std::vector<uint32_t>& tokens, const interp::Inputs (&lanes)[4]) {
        std::string error;
        if (!orx_bench::DecodeLaneProgram(tokens.data(), tokens.size(), &program, &error))
            return "decoding: " + error;
        orx_bench::LoadLaneConstants(program, reinterpret_cast<const float(*)[4]>(&lanes[0].C[0][0]), lanes[0].I,
                                     &machine);
        for (uint32_t lane = 0; lane < 4; ++lane)
            for (uint32_t n = 0; n < 16; ++n)
                for (uint32_t k = 0; k < 4; ++k)
                    machine.input[n].value[k][lane] = lanes[lane].V[n][k];
        if (!orx_bench::RunLaneProgram(program, &machine))
            return "the run stopped";
        for (uint32_t lane = 0; lane < 4; ++lane) {
            interp::Outputs expected;
            if (!interp::RunReference(tokens, lanes[lane], &expected, &error))
                return "reference: " + error;
            for (uint32_t o = 0; o < interp::kOutputs; ++o)
                for (uint32_t k = 0; k < 4; ++k) {
                    if (!(expected.Mask[o] & (1u << k)))
                        continue;
                    const float want = expected.Value[o][k], got = machine.output[o].value[k][lane];
                    if (!(std::fabs(got - want) <= 1e-6f * std::fmax(1.0f, std::fabs(want))))
                        return "output " + std::to_string(o) + "." + std::to_string(k) + " of vertex " +
                               std::to_string(lane) + ": " + std::to_string(got) + ", the reference " +
                               std::to_string(want);
                }
        }
        return {};
    }
    bool Run() { return orx_bench::RunLaneProgram(program, &machine); }
};

// The fair interpreter alone: four vertices per run.
void BM_FairInterpreter(benchmark::State& state, std::vector<uint32_t> (*program)()) {
    const std::vector<uint32_t> tokens = program();
    const interp::Inputs lanes[4] = {LaneInputs(0), LaneInputs(1), LaneInputs(2), LaneInputs(3)};
    auto fair = std::make_unique<FAIR_INTERPRETER>();
    const std::string problem = fair->Set(tokens, lanes);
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
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Rig {
    SWVP_CONTEXT* Context = nullptr;
    SWVP_PROGRAM* Program = nullptr;
    uint8_t* Exec = nullptr;
    size_t ExecSize = 0;
    uint32_t CodeBytes = 0;
    double CompileMicroseconds = 0;

    bool Set(const std::vector<uint32_t>& tokens) {
        plat::win32::ResetWin32();
        CreatePrivateHeap();
        SwvpInitialize();
        SwvpCpuInfo.Sse2 = 1;
        if (SwvpCreateContext(&Context) != SWVP_OK || SwvpCreateConstStore(Context) != SWVP_OK)
            return false;
        SwvpAllocSwitch = 0;
        SwvpAllocateProgram(Context, &Program);
        Program->Constants = Context->Constants;
        SwvpCreateRunState(Program);
        SwvpAllocSwitch = 1;
        auto* code = new (DrvAlloc(sizeof(SWVP_CODE_BUFFER))) SWVP_CODE_BUFFER();
        const auto begin = std::chrono::steady_clock::now();
        SWVP_COMPILER* compiler =
            SwvpCreateCompiler(tokens.data(), static_cast<uint32_t>(tokens.size() * 4), Program, 0, code);
        const uint32_t result = compiler ? SwvpCompile(compiler) : 0;
        CompileMicroseconds =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        if (result == 1) {
            CodeBytes = SwvpCodeSize(code);
            ExecSize = (CodeBytes + 16 + 4095) & ~size_t{4095};
            Exec = static_cast<uint8_t*>(
                mmap(nullptr, ExecSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            Exec[0] = 0xC3; // the fetch and output stages: a lone RET
            std::memcpy(Exec + 16, code->start, CodeBytes);
        }
        SwvpDeleteCompiler(compiler);
        code->~SWVP_CODE_BUFFER();
        DrvFree(code);
        SwvpAllocSwitch = 0;
        return result == 1;
    }
    void Load(const interp::Inputs& in) {
        for (uint32_t lane = 0; lane < 4; ++lane)
            for (uint32_t n = 0; n < 16; ++n) {
                Context->Input[n].x[lane] = in.V[n][0];
                Context->Input[n].y[lane] = in.V[n][1];
                Context->Input[n].z[lane] = in.V[n][2];
                Context->Input[n].w[lane] = in.V[n][3];
            }
        SwvpSetFloatConstants(Program, 0, 256, &in.C[0][0]);
        SwvpApplyProgramConstants(Program);
        Context->FetchCode = Exec;
        Context->OutputCode = Exec;
    }
    void RunOnce() {
        reinterpret_cast<void (*)(SWVP_CONTEXT*)>(Exec + 16)(Context);
        __asm__ volatile("emms");
    }
    ~Rig() {
        if (Exec)
            munmap(Exec, ExecSize);
        SwvpDestroyProgram(&Program);
        SwvpDestroyContext(&Context);
        DestroyPrivateHeap();
        plat::win32::ResetWin32();
    }
};

void BM_CompiledAgainstReference(benchmark::State& state, std::vector<uint32_t> (*program)()) {
    const std::vector<uint32_t> tokens = program();
    const interp::Inputs in = SampleInputs();
    Rig rig;
    if (!rig.Set(tokens)) {
        state.SkipWithError("the program was not compiled");
        return;
    }
    rig.Load(in);
    // The interpreter's rate over a fixed number of vertices, for the ratio.
    constexpr uint32_t kReferenceVertices = 2000;
    interp::Outputs out;
    std::string error;
    const auto begin = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < kReferenceVertices; ++k)
        benchmark::DoNotOptimize(interp::RunReference(tokens, in, &out, &error));
    const double referenceRate =
        kReferenceVertices / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The fair interpreter's rate on the thread's CPU clock, the clock the benchmark loop reads.
    const interp::Inputs lanes[4] = {in, in, in, in};
    auto fair = std::make_unique<FAIR_INTERPRETER>();
    const std::string problem = fair->Set(tokens, lanes);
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

BENCHMARK_MAIN();
