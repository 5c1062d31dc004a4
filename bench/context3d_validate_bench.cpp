// ValidateDrawState per draw with a row of empty operations, so that the cost measured is the validation's
// own: with nothing dirty, and with 20 dirty ids in two handler classes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"

namespace {

uint32_t Empty(HAL_CONTEXT*) {
    return 0;
}
uint32_t GoOn(HAL_CONTEXT*) {
    return 1;
}
uint32_t NotRestored(HAL_CONTEXT*) {
    return 6;
}
uint32_t EmptyKind(HAL_CONTEXT*, uint32_t) {
    return 0;
}
void Handler(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    benchmark::DoNotOptimize(mask);
    benchmark::DoNotOptimize(c);
}
// Twenty handlers, so that twenty ids keep twenty slots.
template <int N> void H(uint32_t id, uint32_t mask, CONTEXT_3D* c) {
    Handler(id + N, mask, c);
}
constexpr RS_HANDLER kHandlers[20] = {H<0>,  H<1>,  H<2>,  H<3>,  H<4>,  H<5>,  H<6>,  H<7>,  H<8>,  H<9>,
                                      H<10>, H<11>, H<12>, H<13>, H<14>, H<15>, H<16>, H<17>, H<18>, H<19>};

struct Bench {
    HW_GPU_INFO gpu{};
    HW_ADAPTER adapter{};
    HAL_CONTEXT hal{};
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();

    Bench() {
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        adapter.GpuMask = 1;
        hal.HwAdapter = &adapter;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        CONTEXT_3D_OPS& r = c->opsCopy;
        r.pfnBeginValidate = Empty;
        r.pfnUpdateDerivedState = Empty;
        r.pfnEmitDrawRegisters = NotRestored;
        r.pfnUpdateStreamInputMask = Empty;
        r.pfnValidateVertexFetch = Empty;
        r.pfnValidateVertexProgram = GoOn;
        r.pfnValidatePixelProgram = Empty;
        r.pfnEmitDirtyState = EmptyKind;
        c->ops = &r;
        c->owner = &hal;
        c->validateFlags = CONTEXT3D_VALIDATE_VERTEX | CONTEXT3D_VALIDATE_PIXEL;
        c->gpuMask = 1;
        for (RS_HANDLER_ENTRY& e : c->state.handlerCopy)
            e = {0, IgnoreRenderState};
        for (uint32_t i = 0; i < 20; ++i)
            c->state.handlerCopy[10 + 7 * i] = {i < 10 ? 0u : 1u, kHandlers[i]};
        c->state.handlerTable = c->state.handlerCopy;
        BuildDirtyGroupSlots(c.get());
        hal.Current3D = c.get();
        ValidateDrawState(&hal); // the first one emits everything
    }
};

void BM_ValidateNothingDirty(benchmark::State& state) {
    Bench b;
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidateDrawState(&b.hal));
    ForgetCurrentContext3D();
}
BENCHMARK(BM_ValidateNothingDirty);

void BM_ValidateTwentyDirtyIds(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < 20; ++i)
            MarkStateDirty(b.c.get(), 10 + 7 * i);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ValidateDrawState(&b.hal));
    }
    ForgetCurrentContext3D();
}
BENCHMARK(BM_ValidateTwentyDirtyIds);

} // namespace

BENCHMARK_MAIN();
