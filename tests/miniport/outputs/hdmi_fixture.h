// One or two adapters for the HDMI tests: each a register model in MMIO mode behind its view, a 12 MB audio
// region in simulated video memory reachable by physical address, the graphics kernel's callbacks (the map
// callback), and an HDMI3 settings record with a CEA format.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "miniport/core/adapter_context.h"
#include "miniport/core/kernel_services.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"
#include "platform/adapter/register_model.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/control.h"
#include "support/kernel_fixture.h"

namespace orx_test {

inline constexpr ULONG kRegionBytes = 12u << 20;
inline constexpr ULONG kRegionOffset = 4u << 20;
// The window the DPC reads from begins 2 MB into the region. The ring begins at the region's
// start, so the two must not grow into each other.
inline constexpr ULONG kWindowOffset = 0x200000;
inline constexpr ULONG kWindowBytes = 0x200000;

struct HdmiAdapter {
    // Adapters lie 64 MB apart. The region ends 16 MB above an adapter's base, so the ranges
    // registered for two adapters cannot overlap.
    explicit HdmiAdapter(int index) : region(kRegionBytes), physical(0xC0000000ull + uint64_t(index) * 0x4000000ull) {
        adapter = std::make_unique<ADAPTER_CONTEXT>();
        hw = std::make_unique<HW_DEVICE_EXTENSION>();
        view = &adapter->View[0];
        view->HwDeviceExtension = hw.get();
        view->DxgkInterface = callbacks.Interface();
        hw->OwnerView = view;
        hw->MmioBase = model.Window();
        InstallPortIoOps(hw.get(), true);
        hw->FrameBufferPhysical.QuadPart = static_cast<LONGLONG>(physical);
        hw->HdmiAudioBufferOffset = kRegionOffset;
        // Makes the vector's memory reachable at the physical address the driver computes from the
        // frame buffer base and the buffer offset. The vector must not be resized while the range
        // is registered.
        plat::RegisterPhysicalRange(physical + kRegionOffset, region.data(), region.size());
        SetMode(16, 1920, 1080, 1, 1485000);
        Hdmi3().AudioEnabled = 1;
    }
    // The module goes first, while its view and the physical range still exist. The range is
    // withdrawn before the members are destroyed, the region's memory among them.
    ~HdmiAdapter() {
        HdmiReleaseModule(view);
        plat::UnregisterPhysicalRange(physical + kRegionOffset);
    }
    DEVICE_SETTINGS_RECORD& Hdmi3() { return hw->DeviceSettings[DEVICE_SETTINGS_HDMI3]; }
    // Writes the fields at their byte offsets in the CEA record, with the clock in units of 100
    // Hz. Clearing the record first keeps anything of the previous mode from remaining.
    void SetMode(USHORT vic, USHORT width, USHORT height, UCHAR wide, ULONG clock100Hz) {
        UCHAR* r = Hdmi3().CeaFormat;
        std::memset(r, 0, CEA_FORMAT_RECORD_BYTES);
        std::memcpy(r + 0, &vic, 2);
        std::memcpy(r + 2, &width, 2);
        std::memcpy(r + 4, &height, 2);
        r[12] = wide;
        std::memcpy(r + 16, &clock100Hz, 4);
    }
    HDMI_MODULE_STATE* Module() { return HdmiModuleOf(view); }
    // The path as the start-up and one configuration of the outputs leave it.
    void Start() {
        HdmiAudioInitI2S(view);
        Configure();
    }
    // Leaves out HdmiAudioInitI2S, so calling it again stands for a repeated configuration of the
    // outputs and not for a new start.
    void Configure() {
        HdmiAudioResetEngine(view);
        HdmiInitTransmitter(view);
        HdmiAudioSetDefaultFormat(view);
    }
    std::array<uint8_t, 36> Slot(int index) const { return model.PacketSlot(index); }
    UCHAR* Ring() { return region.data(); }
    UCHAR* Window() { return region.data() + kWindowOffset; }
    // The position is held in the upper 16 bits of the register, so it can range from 0 to 0xFFFF.
    void SetPosition(ULONG position) { model.MmioSet(0x825C, position << 16); }

    plat::adapter::RegisterModel model{false};
    plat::dxgk::AdapterCallbacks callbacks;
    std::unique_ptr<ADAPTER_CONTEXT> adapter;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw;
    VIEW_EXTENSION* view = nullptr;
    std::vector<uint8_t> region;
    uint64_t physical;
};

class HdmiTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        a = std::make_unique<HdmiAdapter>(0);
    }
    void TearDown() override {
        // The adapter's destructor still releases pool memory and mappings, so it has to run
        // before the kernel fixture is torn down.
        a.reset();
        KernelTest::TearDown();
    }
    std::unique_ptr<HdmiAdapter> a;
};

} // namespace orx_test
