// The software vertex compiler's front half on straight-line blocks of 50, 200 and 800 instructions: token
// preparation, translation into the block's DAG and the DAG passes, reported per instruction so that growth
// from the linear equality search shows. Locations are 32-bit addresses, so the programs register only in a
// 32-bit build.
#include <benchmark/benchmark.h>

#include <new>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "platform/win32/control.h"

namespace {

#if defined(__i386__) || defined(ORX_BENCH_ANY_WIDTH)
uint32_t Param(uint32_t type, uint32_t reg, uint32_t rest) {
    return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | reg | rest;
}

// `count` vs_2_0 instructions over temporaries, inputs and constants, the last ones writing the outputs.
std::vector<uint32_t> Block(uint32_t count) {
    std::vector<uint32_t> t = {0xFFFE0200};
    const uint32_t all = 0xF0000, identity = 0xE40000;
    for (uint32_t k = 0; k + 2 < count; ++k) {
        const uint32_t dst = Param(0, k % 12, all);
        switch (k % 4) {
            case 0: // mad rN, vM, cK, rJ
                t.insert(t.end(), {0x04000004, dst, Param(1, k % 4, identity), Param(2, k % 96, identity),
                                   Param(0, (k + 5) % 12, identity)});
                break;
            case 1: // dp4 rN.x, rJ, cK
                t.insert(t.end(), {0x03000009, Param(0, k % 12, 0x10000), Param(0, (k + 3) % 12, identity),
                                   Param(2, k % 96, identity)});
                break;
            case 2: // mul rN, rJ, -rK.yzxw
                t.insert(t.end(), {0x03000005, dst, Param(0, (k + 7) % 12, identity),
                                   Param(0, (k + 1) % 12, 0x1000000 | 0xC90000)});
                break;
            default: // max rN, rJ, vM
                t.insert(t.end(), {0x0300000B, dst, Param(0, (k + 2) % 12, identity), Param(1, k % 4, identity)});
                break;
        }
    }
    t.insert(t.end(), {0x02000001, Param(4, 0, all), Param(0, 3, identity)}); // mov oPos, r3
    t.insert(t.end(), {0x02000001, Param(5, 0, all), Param(0, 7, identity)}); // mov oD0, r7
    t.push_back(0x0000FFFF);
    return t;
}

void BM_CompileFrontHalf(benchmark::State& state) {
    plat::win32::ResetWin32();
    CreatePrivateHeap();
    SwvpInitialize();
    SWVP_CONTEXT* context = nullptr;
    SwvpCreateContext(&context);
    SwvpCreateConstStore(context);
    const uint32_t instructions = static_cast<uint32_t>(state.range(0));
    const std::vector<uint32_t> tokens = Block(instructions);
    for (auto _ : state) {
        SWVP_PROGRAM* program = nullptr;
        SwvpAllocSwitch = 0;
        SwvpAllocateProgram(context, &program);
        program->Constants = context->Constants;
        SwvpCreateRunState(program);
        SwvpAllocSwitch = 1;
        auto* code = new (DrvAlloc(sizeof(SWVP_CODE_BUFFER))) SWVP_CODE_BUFFER();
        SWVP_COMPILER* compiler =
            SwvpCreateCompiler(tokens.data(), static_cast<uint32_t>(tokens.size() * 4), program, 0, code);
        SwvpComputeSuccessors(compiler->Builder);
        SwvpPrepareNodes(compiler->Builder);
        SwvpComputeLiveness(compiler->Builder);
        auto* block = static_cast<SWVP_BLOCK_NODE*>(compiler->Builder->Nodes[1]);
        benchmark::DoNotOptimize(SwvpCollectRoots(block->FrontEnd));
        SwvpOptimizeBlock(block->FrontEnd);
        SwvpDeleteCompiler(compiler);
        code->~SWVP_CODE_BUFFER();
        DrvFree(code);
        SwvpAllocSwitch = 0;
        SwvpDestroyProgram(&program);
    }
    state.counters["per_instruction"] = benchmark::Counter(
        static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    SwvpDestroyContext(&context);
    DestroyPrivateHeap();
    plat::win32::ResetWin32();
}

BENCHMARK(BM_CompileFrontHalf)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);
#endif

} // namespace
