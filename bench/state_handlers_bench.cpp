// The render-state and texture-stage handlers per call: the compare-then-mark path runs once per application
// state call, with an unchanged value (compare only) and a changed one (store and mark).
#include <benchmark/benchmark.h>

#include <memory>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// A device wired by hand, without starting the driver. device.Hal points at the hal member of this
// same object, so an instance must stay where it was built: after a move, the pointer would still
// refer to the old one.
struct BenchDevice {
    BenchDevice() {
        // The constructor body runs after all member initialisers, so context is already allocated
        // here although it is declared after hal.
        hal.Current3D = context.get();
        device.Hal = &hal;
        device.InterfaceVersion = 5;
        device.FfVertexState = vertex.get();
        device.FfPixelState = pixel.get();
        device.CurrentStateBlock = block.get();
        context->caps0 = 8;
    }
    HAL_CONTEXT hal{};
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<FFVS_STATE> vertex = std::make_unique<FFVS_STATE>();
    std::unique_ptr<FFPS_STATE> pixel = std::make_unique<FFPS_STATE>();
    std::unique_ptr<STATE_BLOCK> block = std::make_unique<STATE_BLOCK>();
    LH_DEVICE device{};
};

// These double as indices into renderStates and a stage's state array, which is how the loops read
// back the slot the handler was asked to set.
constexpr uint32_t kZFunc = 23, kMinFilter = 17;

void BM_SetRenderStateUnchanged(benchmark::State& state) {
    BenchDevice d;
    const LH_STATE_ENTRY entry{kZFunc, 4};
    // Sets the value once before timing, so that even the first timed call brings a value equal to
    // the stored one.
    SetRenderStateHandler(&d.device, 1, &entry);
    for (auto _ : state) {
        SetRenderStateHandler(&d.device, 1, &entry);
        benchmark::DoNotOptimize(d.context->renderStates[kZFunc]);
    }
}
BENCHMARK(BM_SetRenderStateUnchanged);

void BM_SetRenderStateChanged(benchmark::State& state) {
    BenchDevice d;
    // Both entries name the same state and differ only in value. With k flipping between 0 and 1
    // the calls bring 4, 5, 4, 5, so each call after the first differs from the one before. The
    // loop does not clear dirty marks between calls.
    const LH_STATE_ENTRY entries[2] = {{kZFunc, 4}, {kZFunc, 5}};
    uint32_t k = 0;
    for (auto _ : state) {
        SetRenderStateHandler(&d.device, 1, &entries[k]);
        benchmark::DoNotOptimize(d.context->renderStates[kZFunc]);
        k ^= 1;
    }
}
BENCHMARK(BM_SetRenderStateChanged);

void BM_SetTextureStageStateUnchanged(benchmark::State& state) {
    BenchDevice d;
    const LH_STAGE_STATE_ENTRY entry{1, kMinFilter, 2};
    // The untimed first call puts 2 into stage 1, so the timed calls repeat a value already there.
    SetTextureStageStateHandler(&d.device, 1, &entry);
    for (auto _ : state) {
        SetTextureStageStateHandler(&d.device, 1, &entry);
        benchmark::DoNotOptimize(d.context->stages[1].state[kMinFilter]);
    }
}
BENCHMARK(BM_SetTextureStageStateUnchanged);

void BM_SetTextureStageStateChanged(benchmark::State& state) {
    BenchDevice d;
    // Stage and state stay fixed while the value alternates between 1 and 2, which keeps an
    // equal-value call from following another.
    const LH_STAGE_STATE_ENTRY entries[2] = {{1, kMinFilter, 1}, {1, kMinFilter, 2}};
    uint32_t k = 0;
    for (auto _ : state) {
        SetTextureStageStateHandler(&d.device, 1, &entries[k]);
        benchmark::DoNotOptimize(d.context->stages[1].state[kMinFilter]);
        k ^= 1;
    }
}
BENCHMARK(BM_SetTextureStageStateChanged);

} // namespace
