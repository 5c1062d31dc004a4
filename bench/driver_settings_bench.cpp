// Cost of one full settings reading against the in-memory registry: every value enumerates the display
// devices and opens the key again, as the driver does at every device creation.
#include <benchmark/benchmark.h>

#include "UserModeDX/hal/hal_services.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"

namespace {

void BM_ReadDriverSettings(benchmark::State& state) {
    plat::reg::Reset();
    plat::win32::ResetWin32();
    ResetHalProcessState();
    CreatePrivateHeap();
    const std::string key(plat::reg::kAdapterDeviceKey);
    // A key with a handful of values set, the rest missing, as on an installed system.
    plat::reg::PreloadDword(key, "VKTDW_HWTnLEnable", 1);
    plat::reg::PreloadDword(key, "VKTDW_QueuedFrames", 2);
    plat::reg::PreloadDword(key, "VKTDW_DMASize", 0x400000);
    plat::reg::PreloadDword(key, "CorvaneGuardBandL", 0x100);
    HAL_CONTEXT context{};
    context.Marker = HAL_CONTEXT_MARKER;
    DRIVER_SETTINGS block{};
    DRIVER_SETTINGS_FACTS facts{1, 0, 1, nullptr};
    size_t enumsBefore = plat::win32::EnumDisplayDevicesCalls();
    for (auto _ : state) {
        ReadDriverSettingsWithFacts(&context, 0, &block, &facts);
        benchmark::DoNotOptimize(block);
    }
    state.counters["device_enumerations"] = benchmark::Counter(
        static_cast<double>(plat::win32::EnumDisplayDevicesCalls() - enumsBefore), benchmark::Counter::kAvgIterations);
    ResetHalProcessState();
    plat::win32::ResetWin32();
    plat::reg::Reset();
}
BENCHMARK(BM_ReadDriverSettings);

} // namespace

BENCHMARK_MAIN();
