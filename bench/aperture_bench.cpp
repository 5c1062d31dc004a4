// The aperture allocator's worst case: a full map of 65,536 pages in which only the last run is free, so the
// search walks every page before it finds the run (and, for one page more, walks them all and fails).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "miniport/core/kernel_services.h"

namespace {

constexpr ULONG kPages = 65536;

struct Rig {
    std::unique_ptr<ADAPTER_CONTEXT> adapter = std::make_unique<ADAPTER_CONTEXT>();
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::vector<ULONG> inUse = std::vector<ULONG>(kPages, 1);
    VIEW_EXTENSION* view = &adapter->View[0];

    explicit Rig(ULONG freeAtEnd) {
        view->HwDeviceExtension = hw.get();
        for (ULONG i = kPages - freeAtEnd; i < kPages; ++i)
            inUse[i] = 0;
        hw->Aperture.PageInUse = inUse.data();
        hw->Aperture.PageCount = kPages;
        hw->Aperture.FreePageCount = freeAtEnd;
        hw->Aperture.UsedPageCount = kPages - freeAtEnd;
    }
};

void BM_FindFreeAperturePagesWorstCase(benchmark::State& state) {
    const auto count = static_cast<ULONG>(state.range(0));
    Rig rig(16);
    ULONG found = 0;
    for (auto _ : state) {
        ULONG first = 0;
        found += FindFreeAperturePages(rig.view, count, &first);
        benchmark::DoNotOptimize(first);
    }
    benchmark::DoNotOptimize(found);
    state.counters["pages_per_second"] =
        benchmark::Counter(double(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}
// 16 pages: found at the very end; 17 pages: not found after the whole map.
BENCHMARK(BM_FindFreeAperturePagesWorstCase)->Arg(16)->Arg(17)->Unit(benchmark::kMicrosecond);

} // namespace
