// The drivers as the system loads them, per frame and per draw: the miniport module opened by the graphics
// kernel (DriverEntry only), the user-mode module by the runtime (OpenAdapter only), an adapter started in the
// adapter model with its display set, one device with a render target, state and a checker surface.
//   BM_LoadedFrame: clear, blit the checker, draw one triangle, present and wait for the present's fence (items
//                   per second = frames per second), everything through the device functions.
//   BM_LoadedDraw:  a render-state change and one DrawPrimitive, flushed to the graphics kernel and through the
//                   miniport's render, patch and submit (items per second = draws per second).
// These are the end-to-end baselines of the draw-call overhead; chain_bench.cpp keeps the cost of one flush
// through the statically linked chain beside them.
#include <benchmark/benchmark.h>

#include "orx_build_paths.h"
#include "tools/lib/loaded_session.h"

namespace {

using orx_tools::loaded_run::Session;

void BM_LoadedFrame(benchmark::State& state) {
    Session session(ORX_MODULE_DIR);
    if (!session.Ok()) {
        state.SkipWithError("the loaded modules did not start");
        return;
    }
    for (auto _ : state)
        if (!session.Frame()) {
            state.SkipWithError("a frame failed");
            return;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadedFrame);

void BM_LoadedDraw(benchmark::State& state) {
    Session session(ORX_MODULE_DIR);
    if (!session.Ok()) {
        state.SkipWithError("the loaded modules did not start");
        return;
    }
    for (auto _ : state)
        if (!session.Draw()) {
            state.SkipWithError("a draw failed");
            return;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadedDraw);

} // namespace
