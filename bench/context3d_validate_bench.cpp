// ValidateDrawState per draw with a row of empty operations, so that the cost measured is the validation's
// own: with nothing dirty, and with 20 dirty ids in two handler classes (marked and validated together, less
// the marks alone).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/baselines.h"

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

constexpr uint32_t kDirtyIds = 20;

void MarkTwentyIds(CONTEXT_3D* c) {
    for (uint32_t i = 0; i < kDirtyIds; ++i)
        MarkStateDirty(c, 10 + 7 * i);
}

// Clears the marks the way a validation leaves its dirty groups (every listed word zero, the lists empty), so
// that every round of marks finds its words clean as it does before a draw.
void ClearMarks(CONTEXT_3D* c) {
    for (RS_DIRTY_GROUP& group : c->dirtyGroups) {
        for (uint32_t k = 0; k < group.count; ++k)
            group.mask[group.slot[group.ids[k]]] = 0;
        group.count = 0;
    }
    c->anyDirty = 0;
}

// The marks alone (and their clearing), the part of the next row that is not the validation.
void BM_MarkTwentyIds(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        MarkTwentyIds(b.c.get());
        benchmark::ClobberMemory();
        ClearMarks(b.c.get());
        benchmark::ClobberMemory();
    }
    ForgetCurrentContext3D();
}
BENCHMARK(BM_MarkTwentyIds);

// 20 marks and the validation that consumes them, timed together: pausing the timer around the marks would
// cost more than the validation itself. The mark-only loop (as BM_MarkTwentyIds) is timed in the same run over
// as many rounds; the counters give both per round and the validation's own cost, their difference.
void BM_MarkAndValidateTwentyIds(benchmark::State& state) {
    Bench b;
    const double bothSeconds = bench::StateLoopSeconds(state, [&] {
        MarkTwentyIds(b.c.get());
        benchmark::DoNotOptimize(ValidateDrawState(&b.hal));
    });
    const double markSeconds = bench::LoopSeconds(state.iterations(), [&] {
        MarkTwentyIds(b.c.get());
        benchmark::ClobberMemory();
        ClearMarks(b.c.get());
    });
    const double rounds = static_cast<double>(state.iterations());
    constexpr double kNanoseconds = 1e9;
    state.counters["mark_validate_ns"] = bothSeconds / rounds * kNanoseconds;
    state.counters["mark_only_ns"] = markSeconds / rounds * kNanoseconds;
    state.counters["validate_ns"] = (bothSeconds - markSeconds) / rounds * kNanoseconds;
    ForgetCurrentContext3D();
}
BENCHMARK(BM_MarkAndValidateTwentyIds);

} // namespace
