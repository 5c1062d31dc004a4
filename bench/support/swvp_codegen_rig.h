// The vertex programs the generated code is measured on, their inputs, and the two ways of running one program
// on four vertices at once: the code the software vertex compiler generates (COMPILED_RIG, only where 32-bit
// code runs) and the fair interpreter of bench/support/vs_lane_interpreter.h (FAIR_INTERPRETER). Each is
// checked against the tests' reference interpreter, vertex by vertex, before it is timed. Shared by
// bench/swvp_codegen.cpp (Google Benchmark, 64-bit builds: the fair interpreter alone) and
// bench/i386/swvp_codegen_figure.cpp (the 32-bit build's own harness: both, and their ratio). Header only: the
// programs that include it add tests/UserModeDX/shader/vs_interpreters.cpp and
// tests/support/shader_token_builder.cpp, with tests/ on their include path.
#pragma once

#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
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

namespace orx_bench::codegen {

namespace interp = orx_test::interp;

inline std::vector<uint32_t> TransformOnly() {
    using namespace orx_test::vs;
    return Stream(2, 0).op(M4x4, oPos(), {v(0), c(0)}).op(MOV, oD(0), {v(1)}).op(MOV, oT(0), {v(2)}).end();
}

inline std::vector<uint32_t> Lit() {
    using namespace orx_test::vs;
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
inline std::vector<uint32_t> LoopHeavy() {
    using namespace orx_test::vs;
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

struct PROGRAM_CASE {
    const char* name;
    std::vector<uint32_t> (*tokens)();
};
inline constexpr PROGRAM_CASE kPrograms[] = {
    {"transform_only", TransformOnly},
    {"lit", Lit},
    {"loop_heavy_vs_3_0", LoopHeavy},
};

inline interp::Inputs SampleInputs() {
    interp::Inputs in;
    for (uint32_t n = 0; n < 16; ++n)
        in.V[n] = {0.25f * n, 0.5f, -0.75f, 1.0f};
    for (uint32_t n = 0; n < 256; ++n)
        in.C[n] = {0.01f * n, 0.5f, 0.25f, 0.125f};
    return in;
}

// The inputs of vertex `lane` of a run of four: each lane its own values, the constants shared.
inline interp::Inputs LaneInputs(uint32_t lane) {
    interp::Inputs in = SampleInputs();
    for (uint32_t n = 0; n < 16; ++n)
        in.V[n] = {0.25f * n - 0.5f * lane, 0.5f + 0.25f * lane, -0.75f + 0.125f * n, 1.0f + lane};
    return in;
}

struct LANE_INPUTS {
    interp::Inputs lane[4];
};
inline LANE_INPUTS FourVertices() {
    return {{LaneInputs(0), LaneInputs(1), LaneInputs(2), LaneInputs(3)}};
}

// Compares the four lanes' outputs (got(output, component, lane)) with the reference interpreter's for each
// vertex: every component the reference writes, within absolute + relative × |reference|. An empty string
// when they agree, else the first difference.
template <typename GOT>
std::string CompareWithReference(const std::vector<uint32_t>& tokens, const LANE_INPUTS& in, GOT got, float relative,
                                 float absolute) {
    for (uint32_t lane = 0; lane < 4; ++lane) {
        interp::Outputs expected;
        std::string error;
        if (!interp::RunReference(tokens, in.lane[lane], &expected, &error))
            return "reference: " + error;
        for (uint32_t o = 0; o < interp::kOutputs; ++o)
            for (uint32_t k = 0; k < 4; ++k) {
                if (!(expected.Mask[o] & (1u << k)))
                    continue;
                const float want = expected.Value[o][k], value = got(o, k, lane);
                if (!(std::fabs(value - want) <= absolute + relative * std::fabs(want)))
                    return "output " + std::to_string(o) + "." + std::to_string(k) + " of vertex " +
                           std::to_string(lane) + ": " + std::to_string(value) + ", the reference " +
                           std::to_string(want);
            }
    }
    return {};
}

// The fair interpreter has the reference's arithmetic: it agrees to rounding.
inline constexpr float kFairRelative = 1e-6f, kFairAbsolute = 0.0f;
// Generated code uses the processor's approximate reciprocal and reciprocal square root (12 bits) and its own
// exponent and logarithm kernels: the bound of the code generator's own tests.
inline constexpr float kCompiledRelative = 2e-3f, kCompiledAbsolute = 2e-4f;

// The fair interpreter set up for one program: decoded once, the constants loaded, four vertices in its lanes.
struct FAIR_INTERPRETER {
    orx_bench::LANE_PROGRAM program;
    orx_bench::LANE_MACHINE machine{};

    // Decodes, loads the four vertices (constants from the first) and checks one run against the reference
    // interpreter. An empty string when it agrees, else what went wrong.
    std::string Set(const std::vector<uint32_t>& tokens, const LANE_INPUTS& in) {
        std::string error;
        if (!orx_bench::DecodeLaneProgram(tokens.data(), tokens.size(), &program, &error))
            return "decoding: " + error;
        orx_bench::LoadLaneConstants(program, reinterpret_cast<const float(*)[4]>(&in.lane[0].C[0][0]), in.lane[0].I,
                                     &machine);
        for (uint32_t lane = 0; lane < 4; ++lane)
            for (uint32_t n = 0; n < 16; ++n)
                for (uint32_t k = 0; k < 4; ++k)
                    machine.input[n].value[k][lane] = in.lane[lane].V[n][k];
        if (!orx_bench::RunLaneProgram(program, &machine))
            return "the run stopped";
        return CompareWithReference(
            tokens, in, [this](uint32_t o, uint32_t k, uint32_t lane) { return machine.output[o].value[k][lane]; },
            kFairRelative, kFairAbsolute);
    }
    bool Run() { return orx_bench::RunLaneProgram(program, &machine); }
};

// The thread's CPU time in seconds (the clock every figure of these programs is taken on).
inline double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

#if defined(__i386__)
// One program compiled by the software vertex compiler (SSE2 class) into executable memory, with a context
// whose fetch and output stages are a lone RET: a run executes the program's own code on the four vertices
// already in the context's input lanes.
struct COMPILED_RIG {
    SWVP_CONTEXT* Context = nullptr;
    SWVP_PROGRAM* Program = nullptr;
    uint8_t* Exec = nullptr;
    size_t ExecSize = 0;
    uint32_t CodeBytes = 0;
    double CompileMicroseconds = 0;

    COMPILED_RIG() = default;
    COMPILED_RIG(const COMPILED_RIG&) = delete;
    COMPILED_RIG& operator=(const COMPILED_RIG&) = delete;

    // Compiles; an empty string when the code is ready, else what failed.
    std::string Set(const std::vector<uint32_t>& tokens) {
        plat::win32::ResetWin32();
        CreatePrivateHeap();
        SwvpInitialize();
        SwvpCpuInfo.Sse2 = 1;
        if (SwvpCreateContext(&Context) != SWVP_OK || SwvpCreateConstStore(Context) != SWVP_OK)
            return "no context";
        SwvpAllocSwitch = 0;
        if (SwvpAllocateProgram(Context, &Program) != SWVP_OK)
            return "no program";
        Program->Constants = Context->Constants;
        if (SwvpCreateRunState(Program) != SWVP_OK)
            return "no run state";
        SwvpAllocSwitch = 1;
        auto* code = new (DrvAlloc(sizeof(SWVP_CODE_BUFFER))) SWVP_CODE_BUFFER();
        const auto begin = std::chrono::steady_clock::now();
        SWVP_COMPILER* compiler =
            SwvpCreateCompiler(tokens.data(), static_cast<uint32_t>(tokens.size() * 4), Program, 0, code);
        const uint32_t result = compiler ? SwvpCompile(compiler) : 0;
        CompileMicroseconds =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        std::string problem;
        if (result != 1) {
            problem = "the program was not compiled";
        } else {
            CodeBytes = SwvpCodeSize(code);
            ExecSize = (CodeBytes + 16 + 4095) & ~size_t{4095};
            void* memory =
                mmap(nullptr, ExecSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) {
                problem = "no executable memory";
                ExecSize = 0;
            } else {
                Exec = static_cast<uint8_t*>(memory);
                Exec[0] = 0xC3; // the fetch and output stages: a lone RET
                std::memcpy(Exec + 16, code->start, CodeBytes);
            }
        }
        SwvpDeleteCompiler(compiler);
        code->~SWVP_CODE_BUFFER();
        DrvFree(code);
        SwvpAllocSwitch = 0;
        return problem;
    }
    // The four vertices into the input lanes, the constants of the first.
    void Load(const LANE_INPUTS& in) {
        for (uint32_t lane = 0; lane < 4; ++lane)
            for (uint32_t n = 0; n < 16; ++n) {
                Context->Input[n].x[lane] = in.lane[lane].V[n][0];
                Context->Input[n].y[lane] = in.lane[lane].V[n][1];
                Context->Input[n].z[lane] = in.lane[lane].V[n][2];
                Context->Input[n].w[lane] = in.lane[lane].V[n][3];
            }
        SwvpSetFloatConstants(Program, 0, 256, &in.lane[0].C[0][0]);
        SwvpApplyProgramConstants(Program);
        Context->FetchCode = Exec;
        Context->OutputCode = Exec;
    }
    void RunOnce() {
        reinterpret_cast<void (*)(SWVP_CONTEXT*)>(Exec + 16)(Context);
        __asm__ volatile("emms"); // as the draw does after a program: the code may leave MMX state
    }
    float Output(uint32_t out, uint32_t comp, uint32_t lane) const {
        const SWVP_REGISTER* reg = out == interp::kOutPosition ? &Context->Position
                                   : out == 1                  ? &Context->Fog
                                   : out == 2                  ? &Context->PointSize
                                   : out < interp::kOutTex0    ? &Context->Color[out - interp::kOutColor0]
                                                               : &Context->TexCoord[out - interp::kOutTex0];
        const float* group = comp == 0 ? reg->x : comp == 1 ? reg->y : comp == 2 ? reg->z : reg->w;
        return group[lane];
    }
    // Loads the four vertices, runs once and compares with the reference interpreter.
    std::string Check(const std::vector<uint32_t>& tokens, const LANE_INPUTS& in) {
        Load(in);
        RunOnce();
        return CompareWithReference(
            tokens, in, [this](uint32_t o, uint32_t k, uint32_t lane) { return Output(o, k, lane); }, kCompiledRelative,
            kCompiledAbsolute);
    }
    // Compiles the program and checks it on the four vertices: what went wrong, or empty.
    std::string SetAndCheck(const std::vector<uint32_t>& tokens, const LANE_INPUTS& in) {
        const std::string problem = Set(tokens);
        return problem.empty() ? Check(tokens, in) : problem;
    }
    ~COMPILED_RIG() {
        if (Exec)
            munmap(Exec, ExecSize);
        if (Program)
            SwvpDestroyProgram(&Program);
        if (Context)
            SwvpDestroyContext(&Context);
        DestroyPrivateHeap();
        plat::win32::ResetWin32();
    }
};
#endif

} // namespace orx_bench::codegen
