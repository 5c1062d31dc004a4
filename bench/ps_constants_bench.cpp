// Per-draw cost of encoding a pixel variant's constants: 32 Direct3D constants beside the usual driver
// constants (the two colours, the output bias, the depth constant and the YCbCr rows).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Times only the encoding. The context, one shader entry and the slot layout are built once before
// the loop, so each iteration re-encodes the same constants into the same variant.
void BM_ComputePixelProgramConstants32(benchmark::State& state) {
    std::vector<uint32_t> settings(DRIVER_SETTINGS_WORDS, 0);
    auto hal = std::make_unique<HAL_CONTEXT>();
    auto c = std::make_unique<CONTEXT_3D>();
    auto q = std::make_unique<PS_COMPILE_STATE>();
    auto v = std::make_unique<PS_VARIANT>();
    PS_OBJECT_ENTRY entries[2]{};
    hal->Settings = settings.data();
    hal->Current3D = c.get();
    hal->GamePatch[GAME_PATCH_0_LOW] = 1u << 29;
    c->owner = hal.get();
    c->psTable = &entries[0];
    c->psPositiveCount = 2;
    c->currentPixelShader = 1;
    entries[1].compileState = q.get();
    q->Handle = 1;
    q->VersionToken = 0xFFFF0104; // clamped, as below version 2.0
    q->MoreFlags = PS_MORE_DEPTH_WRITTEN;
    // Marks each constant as used and gives every component its own value, 0.01 apart starting
    // from -0.5: constant 1 holds -0.46 to -0.43.
    for (uint32_t i = 0; i < PS_CONSTANTS; ++i) {
        q->ConstMap[i] = PS_CONST_USED;
        for (uint32_t k = 0; k < 4; ++k)
            c->psFloatConstants[i][k] = 0.01f * static_cast<float>(i * 4 + k) - 0.5f;
    }
    ResetPixelProgramConstants(hal.get());
    for (uint16_t d = PS_DCONST_YCBCR; d < PS_DCONST_YCBCR + 3; ++d)
        AllocPsConstSlot(c.get(), q.get(), d, PS_ALLOC_FLOAT);
    // The variant takes its layout only after the reset and the three YCbCr allocations, because a
    // count read earlier would miss those rows.
    v->HalfSlotCount = q->ConstLayout.HalfSlotCount;
    v->ConstHalves = q->ConstLayout.Halves;
    for (auto _ : state) {
        ComputePixelProgramConstants(hal.get(), v.get());
        benchmark::DoNotOptimize(v->ConstImage);
    }
    // Two half slots make one slot, so a count of 8 is reported as 4.
    state.counters["slots"] = v->HalfSlotCount / 2;
}
BENCHMARK(BM_ComputePixelProgramConstants32);

} // namespace
