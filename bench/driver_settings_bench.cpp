// Cost of one full settings reading against the in-memory registry, as the driver does at every device
// creation: one search of the display devices and one opening of the settings key for all the values.
#include <benchmark/benchmark.h>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/host_context.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"

namespace {

void BM_ReadDriverSettings(benchmark::State& state) {
    plat::reg::Reset();
    bench::StartUserModeProcess();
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
    size_t opensBefore = plat::win32::RegistryOpenCalls();
    for (auto _ : state) {
        ReadDriverSettingsWithFacts(&context, 0, &block, &facts);
        benchmark::DoNotOptimize(block);
    }
    state.counters["device_enumerations"] = benchmark::Counter(
        static_cast<double>(plat::win32::EnumDisplayDevicesCalls() - enumsBefore), benchmark::Counter::kAvgIterations);
    state.counters["key_opens"] = benchmark::Counter(
        static_cast<double>(plat::win32::RegistryOpenCalls() - opensBefore), benchmark::Counter::kAvgIterations);
    bench::EndUserModeProcess();
    plat::reg::Reset();
}
BENCHMARK(BM_ReadDriverSettings);

} // namespace
