// Creation-time cost of the largest ps_2_0 shader: 64 arithmetic and 32 texture instruction slots (lrp 2,
// sincos 8, mad and mov 1, texld 1 at the public reference's costs), compiled into records and run through the
// post passes, then deleted.
#include <benchmark/benchmark.h>

#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/win32/control.h"

namespace {

uint32_t Param(uint32_t type, uint32_t reg, uint32_t rest) {
    return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | reg | rest;
}

// texlds texld, lrps lrp and sincoses sincos instructions, then a mad and the colour output: the 96-slot
// program with 32, 15 and 4.
std::vector<uint32_t> ShaderOfMix(uint32_t texlds, uint32_t lrps, uint32_t sincoses) {
    const uint32_t all = 0xF0000, identity = 0xE40000, wwww = 0xFF0000;
    std::vector<uint32_t> t = {0xFFFF0200};
    for (uint32_t k = 0; k < 8; ++k) // dcl tK
        t.insert(t.end(), {0x0200001F, 0x80000000u, Param(3, k, all)});
    for (uint32_t k = 0; k < 16; ++k) // dcl_2d sK
        t.insert(t.end(), {0x0200001F, 0x80000000u | 2u << 27, Param(10, k, all)});
    for (uint32_t k = 0; k < texlds; ++k) // texld rN, tN, sK
        t.insert(t.end(), {0x03000042, Param(0, k % 8, all), Param(3, k % 8, identity), Param(10, k % 16, identity)});
    for (uint32_t k = 0; k < lrps; ++k) // lrp
        t.insert(t.end(), {0x04000012, Param(0, 8 + k % 4, all), Param(0, k % 8, identity),
                           Param(0, (k + 1) % 8, identity), Param(2, k, identity)});
    for (uint32_t k = 0; k < sincoses; ++k) // sincos rK.xy, r(8+K).w, c20, c21
        t.insert(t.end(), {0x04000025, Param(0, k, 0x30000), Param(0, 8 + k, wwww), Param(2, 20, identity),
                           Param(2, 21, identity)});
    t.insert(t.end(),
             {0x04000004, Param(0, 0, all), Param(0, 0, identity), Param(0, 1, identity), Param(0, 2, identity)});
    t.insert(t.end(), {0x02000001, Param(8, 0, all), Param(0, 0, identity)});
    t.push_back(0x0000FFFF);
    return t;
}

// A ps_2_0 program of four texld and `arithmetic` mad instructions (a dependent chain through r0-r7 and
// constants c0-c31) and the colour output: the creation cost against the program length.
std::vector<uint32_t> ShaderOfLength(uint32_t arithmetic) {
    const uint32_t all = 0xF0000, identity = 0xE40000;
    std::vector<uint32_t> t = {0xFFFF0200};
    for (uint32_t k = 0; k < 4; ++k) // dcl tK
        t.insert(t.end(), {0x0200001F, 0x80000000u, Param(3, k, all)});
    for (uint32_t k = 0; k < 4; ++k) // dcl_2d sK
        t.insert(t.end(), {0x0200001F, 0x80000000u | 2u << 27, Param(10, k, all)});
    for (uint32_t k = 0; k < 4; ++k) // texld rK, tK, sK
        t.insert(t.end(), {0x03000042, Param(0, k, all), Param(3, k, identity), Param(10, k, identity)});
    for (uint32_t k = 0; k < arithmetic; ++k) // mad r(4 + k % 4), r(k % 8), r((k + 1) % 8), c(k % 32)
        t.insert(t.end(), {0x04000004, Param(0, 4 + k % 4, all), Param(0, k % 8, identity),
                           Param(0, (k + 1) % 8, identity), Param(2, k % 32, identity)});
    t.insert(t.end(), {0x02000001, Param(8, 0, all), Param(0, 4, identity)});
    t.push_back(0x0000FFFF);
    return t;
}

void CreateAndDelete(benchmark::State& state, const std::vector<uint32_t>& tokens) {
    plat::win32::ResetWin32();
    ResetDriverProcessState();
    CreatePrivateHeap();
    uint32_t limits[28] = {8,  16, 0, 4,  1,       0x140,   0x100,  16,    16,     0xC0, 40, 0,     0, 0,
                           40, 32, 6, 16, 0x20000, 0x20000, 0x2000, 0x800, 0x1000, 0,    0,  0x56F, 0, 0};
    HAL_CONTEXT hal{};
    CONTEXT_3D context{};
    CONTEXT_3D_OPS ops{};
    FillShaderOpsSlots(&ops, 0);
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    hal.EngineLimits = limits;
    hal.Current3D = &context;
    AllocTagged(HAL_CHIP_BLOCK_BYTES, TAG_HAL_CONTEXT, &hal.ChipBlock);
    context.owner = &hal;
    context.ops = &ops;
    context.opcodeTable = SHADER_OPCODE_TABLE;
    context.chipType = 9;

    SHADER_CREATE_ARGS args{1, tokens.data(), nullptr, static_cast<uint32_t>(tokens.size() * 4), 0};
    uint32_t records = 0;
    for (auto _ : state) {
        if (CompilePixelShader(&hal, &args) != 0) {
            state.SkipWithError("the shader did not compile");
            break;
        }
        const PS_OBJECT_ENTRY* e = FindPixelShaderEntry(&context, 1);
        records = static_cast<const PS_COMPILE_STATE*>(e->compileState)->RecordCount;
        int32_t handle = 1;
        DeletePixelShader(&hal, &handle);
    }
    state.counters["records"] = records;
    if (context.psTable != nullptr)
        FreeTagged(context.psTable - context.psNegativeCount);
    if (context.nativeScratch != nullptr) {
        POOL_BLOCK_RELEASE release{VS_SCRATCH_POOL, context.nativeScratch};
        FreePoolBlock(&hal, &release);
    }
    FreeTagged(hal.ChipBlock);
    DestroyPrivateHeap();
    ResetDriverProcessState();
    plat::win32::ResetWin32();
}

void BM_CreatePixelShader96Slots(benchmark::State& state) {
    CreateAndDelete(state, ShaderOfMix(32, 15, 4));
}

// The same mix at about half the length (16 texld, 7 lrp, 2 sincos: 27 instructions against 53): the cost of
// creation should grow with the length no faster than linearly (scripts/bench's table: time per instruction of
// the long program over the short one's, goal <= 1.25). Measured on the shared machine under load (thread CPU
// time, median of 3): 54.2 us and 26.9 us, 1.03; counted with callgrind, one creation executes 730,849 and
// 365,522 instructions (67 and 34 records): the work is linear, the earlier 22 us -> 92 us was the clock.
void BM_CreatePixelShaderHalfMix(benchmark::State& state) {
    CreateAndDelete(state, ShaderOfMix(16, 7, 2));
}

// Range: the number of mad instructions; items are instructions of the program (texld, mad and the output).
void BM_CreatePixelShaderOfLength(benchmark::State& state) {
    const auto arithmetic = static_cast<uint32_t>(state.range(0));
    CreateAndDelete(state, ShaderOfLength(arithmetic));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (arithmetic + 5));
}

} // namespace

BENCHMARK(BM_CreatePixelShader96Slots);
BENCHMARK(BM_CreatePixelShaderHalfMix);
BENCHMARK(BM_CreatePixelShaderOfLength)->Arg(8)->Arg(16)->Arg(32)->Arg(59);
