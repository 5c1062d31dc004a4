// The HDMI audio DPC work (HdmiAudioDpcWork) for 1,000 and 70,559 capture entries (the most one DPC takes, after
// a history reset): the time per entry of the copy, conversion and packetizing it does at dispatch level, which
// bounds the DPC's latency. The adapter model supplies the registers; the audio region is host memory reachable
// by physical address.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"
#include "platform/adapter/register_model.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/control.h"

namespace {

constexpr uint64_t kPhysical = 0xC0000000;
constexpr ULONG kRegionOffset = 4u << 20, kRegionBytes = 12u << 20;

struct Rig {
    plat::adapter::RegisterModel model{false};
    plat::dxgk::AdapterCallbacks callbacks;
    std::unique_ptr<ADAPTER_CONTEXT> adapter = std::make_unique<ADAPTER_CONTEXT>();
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    VIEW_EXTENSION* view = &adapter->View[0];
    std::vector<uint8_t> region = std::vector<uint8_t>(kRegionBytes);

    Rig() {
        view->HwDeviceExtension = hw.get();
        view->DxgkInterface = callbacks.Interface();
        hw->OwnerView = view;
        hw->MmioBase = model.Window();
        InstallPortIoOps(hw.get(), true);
        hw->FrameBufferPhysical.QuadPart = static_cast<LONGLONG>(kPhysical);
        hw->HdmiAudioBufferOffset = kRegionOffset;
        plat::RegisterPhysicalRange(kPhysical + kRegionOffset, region.data(), region.size());
        hw->DeviceSettings[DEVICE_SETTINGS_HDMI3].AudioEnabled = 1;
        for (size_t i = 0; i < region.size(); ++i)
            region[i] = static_cast<uint8_t>(i * 131 + 7);
        HdmiAudioInitI2S(view);
        HdmiInitTransmitter(view);
        HdmiAudioSetDefaultFormat(view);
        model.MmioSet(0x825C, HDMI_START_POSITION << 16);
        HdmiAudioDpcWork(view); // takes the history reset
    }
    ~Rig() {
        HdmiReleaseModule(view);
        plat::UnregisterPhysicalRange(kPhysical + kRegionOffset);
    }
};

void BM_HdmiAudioDpcWork(benchmark::State& state) {
    plat::ResetKernel();
    Rig rig;
    const ULONG entries = static_cast<ULONG>(state.range(0));
    ULONG position = HDMI_START_POSITION;
    uint64_t done = 0;
    HDMI_MODULE_STATE* module = HdmiModuleOf(rig.view);
    for (auto _ : state) {
        if (entries < 0xFFFF) {
            position = (position + entries) % 0xFFFF;
        } else {
            // The most one DPC takes: after a history reset, a position below the previous one is clamped.
            module->HistoryReset = 1;
            module->DmaPosition = HDMI_START_POSITION;
            position = 0;
        }
        rig.model.MmioSet(0x825C, position << 16);
        rig.model.SetAudioRecordsQueued(0);
        HdmiAudioDpcWork(rig.view);
        done += entries;
    }
    state.counters["entries_per_second"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    state.counters["seconds_per_entry"] = benchmark::Counter(
        double(done), benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_HdmiAudioDpcWork)->Arg(1000)->Arg(70559)->Unit(benchmark::kMicrosecond);

} // namespace
