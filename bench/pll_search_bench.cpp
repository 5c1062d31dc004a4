// The divider search of the scratch-register chip's PLLs: 1024 x 4 x 5 x 4 x 4 candidates, a square root each.
// It runs under the hardware mutex on every clock change.
#include <benchmark/benchmark.h>

#include "miniport/cbios/cbios_d.h"

namespace {

void BM_PllSearch(benchmark::State& state) {
    const ULONG target = static_cast<ULONG>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(CbiosComputePllDividers_D(target));
    }
    state.SetItemsProcessed(state.iterations() * 327680);
}
BENCHMARK(BM_PllSearch)->Arg(25175000)->Arg(65000000)->Arg(154600000)->Unit(benchmark::kMicrosecond);

} // namespace
