// The generated fixed-function vertex program at draw time: the make-current call with unchanged state (a cache
// hit, goal at most 0.5 microseconds and no heap allocation), the constant upload with every group dirty (goal at
// most 20 microseconds) and the build of the largest program (eight spot lights with specular, local viewer and
// colour-sourced materials, three blend matrices, range fog, point scale and eight transformed sphere-map
// coordinate sets; goal at most 100 microseconds).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/ff_state.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/vertex_decl.h"
#include "UserModeDX/swgeom/math_ops.h"
#include "platform/win32/control.h"

namespace {

struct World {
    LH_DEVICE Device{};
    std::unique_ptr<HAL_CONTEXT> Hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> Context = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_VERTEX_DECL> Decl = std::make_unique<HW_VERTEX_DECL>();
    CONTEXT_3D_OPS Row{};
    FF_LIGHT Lights[8]{};
    std::vector<uint32_t> Tokens = std::vector<uint32_t>(FFVS_TOKEN_BUFFER_BYTES / 4);

    World() {
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        CreatePrivateHeap();
        static MATH_CPU_INFO info{0, MATH_CPU_HAS_CPUID | MATH_CPU_MMX | MATH_CPU_SSE | MATH_CPU_SSE2};
        FillMathOps(&info);
        Context->ops = &Row;
        Context->owner = Hal.get();
        Context->currentHwDecl = Decl.get();
        Hal->Current3D = Context.get();
        Device.Hal = Hal.get();
        Device.Current3D = Context.get();
        CreateFfVertexState(&Device);
    }
    ~World() {
        if (Device.FfVertexState != nullptr) {
            Device.FfVertexState->LightArray.Lights = nullptr;
            DestroyFfVertexState(&Device);
        }
        DestroyPrivateHeap();
        ResetDriverProcessState();
        plat::win32::ResetWin32();
    }
    FFVS_STATE* S() { return Device.FfVertexState; }
    // Eight enabled spot lights and the largest key.
    void Largest() {
        FFVS_STATE* s = S();
        s->LightArray = {8, Lights, 8};
        for (uint32_t i = 0; i < 8; ++i) {
            Lights[i].Words[0] = 2; // D3DLIGHT_SPOT
            s->LightSlots[i] = static_cast<int32_t>(i);
        }
        s->ActiveSlotMask = 0xFF;
        s->LightTypeMask[1] = 0xFF;
        s->Lighting = 1;
        s->ColorVertex = 1;
        s->MaterialSource[0] = 1;
        s->MaterialSource[1] = 2;
        s->MaterialSource[2] = 1;
        s->MaterialSource[3] = 2;
        s->ActiveStageCount = 8;
        Decl->BlendWeightCount = 3;
        s->Key[0] = 0xA | 0x10 | 0x20 | 0x40 | 0x80 | (8u << 8) | 0xAAAA0000u;
        s->Key[2] = 0x1 | 0x2 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | (3u << 11) | (8u << 21);
        s->Key[3] = 3 | 0x3FC;
        s->Key[4] = 0x99999999;
        s->Key[5] = 0xFFFF | (8u << 16);
    }
};

void BM_BuildLargestProgram(benchmark::State& state) {
    World w;
    w.Largest();
    uint32_t bytes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildFixedVertexShader(&w.Device, w.Tokens.data(), &bytes));
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = bytes;
}
BENCHMARK(BM_BuildLargestProgram);

void BM_UploadEveryGroup(benchmark::State& state) {
    World w;
    w.Largest();
    uint32_t bytes = 0;
    BuildFixedVertexShader(&w.Device, w.Tokens.data(), &bytes);
    FFVS_PROGRAM_NODE node{};
    node.UsageMask = w.S()->UsageMask;
    for (auto _ : state) {
        w.S()->TransformLightChanges = 0xFFFFFFFF;
        w.S()->ConstantChanges[0] = 0xFFFFFFFF;
        UploadFixedVertexConstants(&w.Device, &node);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UploadEveryGroup);

// Unchanged state with the generated program current: no lookup, no build, no allocation.
void BM_MakeCurrentCacheHit(benchmark::State& state) {
    World w;
    w.Decl->FvfCode = 0x2 | 0x10 | 0x40;
    w.Context->programAbsent = 1;
    constexpr uint32_t kTriangleList = 4;
    UpdateFixedVertexShader(&w.Device, kTriangleList);
    const size_t before = plat::win32::HeapAllocationCount();
    for (auto _ : state) {
        UpdateFixedVertexShader(&w.Device, kTriangleList);
        benchmark::ClobberMemory();
    }
    state.counters["heap_allocations"] =
        static_cast<double>(plat::win32::HeapAllocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MakeCurrentCacheHit);

} // namespace
