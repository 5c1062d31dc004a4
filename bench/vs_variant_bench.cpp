// Per-draw costs of the vertex program binding: finding the variant of the current state among a shader's
// four variants when the state may have changed (the key compared under the program's mask, the declaration
// found in the variant's bitmap), and writing 256 dirty vertex constants with the driver constant groups.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/win32/control.h"

namespace {

uint32_t Param(uint32_t type, uint32_t reg, uint32_t rest) {
    return 0x80000000u | (type & 7) << 28 | (type >> 3) << 11 | rest | reg;
}

void BM_SelectVertexShaderVariantHit(benchmark::State& state) {
    plat::win32::ResetWin32();
    ResetDriverProcessState();
    CreatePrivateHeap();
    uint32_t limits[28] = {8, 16, 0, 4, 1, 0x140, 0x100, 16, 16};
    auto hal = std::make_unique<HAL_CONTEXT>();
    auto context = std::make_unique<CONTEXT_3D>();
    auto ops = std::make_unique<CONTEXT_3D_OPS>();
    auto ds = std::make_unique<ENGINE_DRAW_STATE>();
    auto dirty = std::make_unique<HW_REG_DIRTY_LIST>();
    FillShaderOpsSlots(ops.get(), 0);
    hal->Kind = HAL_CONTEXT_KIND_DEVICE;
    hal->EngineLimits = limits;
    hal->Current3D = context.get();
    AllocTagged(HAL_CHIP_BLOCK_BYTES, TAG_HAL_CONTEXT, &hal->ChipBlock);
    CONTEXT_3D& c = *context;
    c.owner = hal.get();
    c.ops = ops.get();
    c.opcodeTable = SHADER_OPCODE_TABLE;
    c.chipType = 1;
    c.engineDrawState = ds.get();
    c.shaderSupport = ds.get();
    c.state.regDirtyList = dirty.get();
    void* table = nullptr;
    AllocTagged(64 * sizeof(VS_OBJECT_ENTRY), TAG_ENGINE_3D, &table);
    c.vsTable = static_cast<VS_OBJECT_ENTRY*>(table) + 32;
    c.vsPositiveCount = c.vsNegativeCount = 32;
    // vs_1_1: mov oPos, v0; mov oT0, v1; the program's key mask covers key word 5.
    const std::vector<uint32_t> tokens = {
        0xFFFE0101, 0x00000001,           Param(4, 0, 0xF0000),  Param(1, 0, 0xE40000),
        0x00000001, Param(6, 0, 0xF0000), Param(1, 1, 0xE40000), 0x0000FFFF};
    SHADER_CREATE_ARGS args{1, tokens.data(), nullptr, static_cast<uint32_t>(tokens.size() * 4), 0};
    if (HalCreateVertexShaderFunc(hal.get(), &args) != 0 || c.vsTable[1].Program == nullptr ||
        InitVertexVariantList(&c, 1) == 0) {
        state.SkipWithError("the shader was not created");
        return;
    }
    VS_PROGRAM* program = c.vsTable[1].Program;
    program->CompileState->VariantKeyMask[5] = 0xFFFFFFFF;
    c.currentVertexShader = 1;
    ds->fetchProgramHandle = 1;
    // Four variants for four values of key word 5; the last made is the one at the head.
    VS_VARIANT* v = nullptr;
    for (uint32_t k = 0; k < 4; ++k) {
        ds->vsStateKey[5] = k;
        dirty->count = 1;
        SelectVertexShaderVariant(hal.get(), &v);
        RecordVariantState(&c, v, 1, program, 0);
    }
    uint32_t reused = 0;
    for (auto _ : state) {
        dirty->count = 1; // a register block changed: the selection searches
        reused += SelectVertexShaderVariant(hal.get(), &v) == 0 ? 1 : 0;
        benchmark::DoNotOptimize(v);
    }
    state.counters["reused"] = benchmark::Counter(reused, benchmark::Counter::kAvgIterations);
    ReleaseVertexShaderObjects(hal.get());
    FreeTagged(c.vsTable - c.vsNegativeCount);
    FreeTagged(hal->ChipBlock);
    DestroyPrivateHeap();
    ResetDriverProcessState();
    plat::win32::ResetWin32();
}
BENCHMARK(BM_SelectVertexShaderVariantHit);

void BM_EmitVsConstantPackets256(benchmark::State& state) {
    auto c = std::make_unique<CONTEXT_3D>();
    c->viewport.width = 640;
    c->viewport.height = 480;
    c->viewport.maxZ = 1.0f;
    c->primitiveType = 4;
    for (uint32_t r = 0; r < 256; ++r)
        for (uint32_t k = 0; k < 4; ++k)
            c->vsFloatConstants[r][k] = static_cast<float>(r * 4 + k);
    VS_BINDING_RECORD binding{};
    binding.RequestWord = 0x8F;
    binding.UploadCount = 256;
    for (uint32_t& w : binding.UsedConstants)
        w = 0xFFFFFFFF;
    binding.PointSize = 1.0f;
    binding.PointSizeMax = 64.0f;
    std::vector<uint32_t> out(256 * 5 + 32 * 5);
    for (auto _ : state) {
        for (uint32_t& w : c->constMaskVs)
            w = 0xFFFFFFFF;
        uint32_t* end = EmitVsConstantPackets(c.get(), &binding, out.data());
        benchmark::DoNotOptimize(end);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_EmitVsConstantPackets256);

} // namespace
