// Creation-time cost of vertex shaders through the create entry point (token copy and hardware compile into
// native records), then their delete: a 200-instruction vs_2_0 stream, and one heavy in SINCOS.
#include <benchmark/benchmark.h>

#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/win32/control.h"

namespace {

uint32_t Finalized(HAL_CONTEXT*, int32_t) {
    return 1;
}

uint32_t Param(uint32_t type, uint32_t reg, uint32_t rest) {
    return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | reg | rest;
}

// dcl v0-v3, then 200 arithmetic instructions over temporaries, inputs and constants, last the outputs.
std::vector<uint32_t> Shader200() {
    std::vector<uint32_t> t = {0xFFFE0200};
    for (uint32_t k = 0; k < 4; ++k) {
        t.push_back(0x0200001F);
        t.push_back(0x80000000u | (k == 0 ? 0 : 5) | (k == 0 ? 0 : (k - 1) << 16));
        t.push_back(Param(1, k, 0xF0000));
    }
    const uint32_t all = 0xF0000, identity = 0xE40000;
    for (uint32_t k = 0; k < 198; ++k) {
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
            case 2: // add rN, rJ, -cK.x
                t.insert(t.end(), {0x03000002, dst, Param(0, (k + 7) % 12, identity), Param(2, k % 96, 0x01000000)});
                break;
            default: // mul rN, rJ, vM
                t.insert(t.end(), {0x03000005, dst, Param(0, (k + 1) % 12, identity), Param(1, k % 4, identity)});
                break;
        }
    }
    t.insert(t.end(), {0x02000001, Param(4, 0, all), Param(0, 0, identity)});
    t.insert(t.end(), {0x02000001, Param(6, 0, all), Param(0, 1, identity)});
    t.push_back(0x0000FFFF);
    return t;
}

// Creates and deletes the shader of the tokens on every iteration, on a 3D context of the chip type given.
void RunCreateShader(benchmark::State& state, const std::vector<uint32_t>& tokens, uint32_t chipType) {
    plat::win32::ResetWin32();
    ResetDriverProcessState();
    CreatePrivateHeap();
    uint32_t limits[28] = {8, 16, 0, 4, 1, 0x140, 0x100, 16, 16};
    HAL_CONTEXT hal{};
    CONTEXT_3D context{};
    CONTEXT_3D_OPS ops{};
    FillShaderOpsSlots(&ops, 0);
    ops.pfnFinalizeVertexShader = Finalized;
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    hal.EngineLimits = limits;
    hal.Current3D = &context;
    AllocTagged(HAL_CHIP_BLOCK_BYTES, TAG_HAL_CONTEXT, &hal.ChipBlock);
    context.owner = &hal;
    context.ops = &ops;
    context.opcodeTable = SHADER_OPCODE_TABLE;
    context.chipType = chipType;
    void* table = nullptr;
    AllocTagged(64 * sizeof(VS_OBJECT_ENTRY), TAG_ENGINE_3D, &table);
    context.vsTable = static_cast<VS_OBJECT_ENTRY*>(table) + 32;
    context.vsPositiveCount = context.vsNegativeCount = 32;

    SHADER_CREATE_ARGS args{1, tokens.data(), nullptr, static_cast<uint32_t>(tokens.size() * 4), 0};
    SHADER_HANDLE_ARGS del{1, 0};
    uint32_t records = 0;
    for (auto _ : state) {
        if (HalCreateVertexShaderFunc(&hal, &args) != 0) {
            state.SkipWithError("create failed");
            break;
        }
        VS_PROGRAM* program = context.vsTable[1].Program;
        if (program->CannotRunOnHardware != 0) {
            state.SkipWithError("the shader did not compile for the hardware");
            break;
        }
        records = program->CompileState->NativeCount;
        HalDeleteVertexShaderFunc(&hal, &del);
    }
    state.counters["native_records"] = records;
    ReleaseVertexShaderObjects(&hal);
    DestroyPrivateHeap();
    ResetDriverProcessState();
    plat::win32::ResetWin32();
}
// dcl v0; 28 times: sincos rN.xy, v0.<k>, c0, c1 and add rN, rN, v0; the outputs last.
std::vector<uint32_t> SinCosShader() {
    std::vector<uint32_t> t = {0xFFFE0200, 0x0200001F, 0x80000000, Param(1, 0, 0xF0000)};
    const uint32_t identity = 0xE40000;
    for (uint32_t k = 0; k < 28; ++k) {
        const uint32_t reg = k % 8;
        const uint32_t replicate = (k % 4) * 0x55u << 16;
        t.insert(t.end(), {0x04000025, Param(0, reg, 0x30000), Param(1, 0, replicate), Param(2, 0, identity),
                           Param(2, 1, identity)});
        t.insert(t.end(), {0x03000002, Param(0, reg, 0xF0000), Param(0, reg, identity), Param(1, 0, identity)});
    }
    t.insert(t.end(), {0x02000001, Param(4, 0, 0xF0000), Param(1, 0, identity)});
    t.insert(t.end(), {0x02000001, Param(6, 0, 0xF0000), Param(0, 0, identity)});
    t.push_back(0x0000FFFF);
    return t;
}

void BM_CreateVertexShader200(benchmark::State& state) {
    RunCreateShader(state, Shader200(), 0);
}
BENCHMARK(BM_CreateVertexShader200);

// 28 SINCOS of vs_2_0 on the generic chips (eight native records each) and on chip type 11 (one or two): with
// the ADDs and moves 254 of Direct3D 9's 256 vs_2_0 instruction slots, and 254 of the engine's 312 records.
void BM_CreateSinCosShader(benchmark::State& state) {
    RunCreateShader(state, SinCosShader(), static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_CreateSinCosShader)->Arg(9)->Arg(11);

} // namespace
