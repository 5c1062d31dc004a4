// A 128-byte EDID read over the software I2C master against the adapter model's DDC lines and EEPROM: the real
// time per byte, and the virtual microseconds per byte the line settling costs (each register read makes 117
// line changes of at least 5 microseconds, about 0.6 ms a byte).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "platform/adapter/register_model.h"
#include "platform/kernel/control.h"

namespace {

struct Rig {
    plat::adapter::RegisterModel model;
    std::unique_ptr<ADAPTER_CONTEXT> adapter = std::make_unique<ADAPTER_CONTEXT>();
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    VIEW_EXTENSION* view = &adapter->View[0];

    Rig() {
        view->HwDeviceExtension = hw.get();
        hw->OwnerView = view;
        hw->MmioBase = model.Window();
        InstallPortIoOps(hw.get(), true);
        std::vector<uint8_t> edid(128);
        for (int i = 0; i < 128; ++i)
            edid[i] = static_cast<uint8_t>(i * 37 + 11);
        model.Ddc(0).AttachEeprom(edid);
    }
};

void BM_EdidReadOverSoftwareI2c(benchmark::State& state) {
    plat::ResetKernel();
    Rig rig;
    const int64_t stalledBefore = plat::StalledMicroseconds();
    uint64_t bytes = 0;
    unsigned sum = 0;
    for (auto _ : state) {
        for (int offset = 0; offset < 128; ++offset)
            sum += I2cReadRegister(rig.view, DDC_PORT_REGISTERS[0], 0xA0, static_cast<UCHAR>(offset));
        bytes += 128;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["bytes_per_second"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsRate);
    state.counters["virtual_us_per_byte"] =
        double(plat::StalledMicroseconds() - stalledBefore) / double(bytes ? bytes : 1);
}
BENCHMARK(BM_EdidReadOverSoftwareI2c)->Unit(benchmark::kMillisecond);

} // namespace
