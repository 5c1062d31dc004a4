// One adapter for the display-service tests: two views sharing a hardware extension, the register model
// behind PORT_IO_OPS, one BIOS object (its INT 10h slot scripted) reached through view 0, and the graphics
// kernel's callbacks, whose device handle names the adapter's registry key.
#pragma once

#include <memory>

#include "doubles/display_doubles.h"
#include "miniport/cbios/cbios_services.h"
#include "platform/adapter/register_model.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace orx_test {

class DisplayTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ResetDoubles();
        bios = std::make_unique<CBIOS_CONTEXT>();
        bios->ops.pfnInt10 = ScriptedInt10;
        callbacks = std::make_unique<plat::dxgk::AdapterCallbacks>(); // its device key is the adapter's
        adapter = std::make_unique<ADAPTER_CONTEXT>();
        hw = std::make_unique<HW_DEVICE_EXTENSION>();
        view0 = &adapter->View[0];
        view1 = &adapter->View[1];
        view1->ViewIndex = 1;
        for (VIEW_EXTENSION* v : {view0, view1}) {
            v->HwDeviceExtension = hw.get();
            v->CbiosContext = Context();
            v->ChipFamily = 9;
            v->DxgkInterface = callbacks->Interface();
        }
        hw->OwnerView = view0;
        hw->SecondView = view1;
        hw->CbiosContext = Context();
        hw->MmioBase = model.Window();
        SetMmio(false);
    }

    void SetMmio(bool mmio) { InstallPortIoOps(hw.get(), mmio); }

    CBIOS_CONTEXT* Context() { return bios.get(); }

    static void PreloadDword(const char* name, ULONG value) {
        plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, name, value);
    }
    static void PreloadBytes(const char* name, std::vector<uint8_t> bytes) {
        plat::reg::Preload(plat::reg::kAdapterDeviceKey, name, plat::reg::REG_BINARY, bytes.data(), bytes.size());
    }

    plat::adapter::RegisterModel model;
    std::unique_ptr<ADAPTER_CONTEXT> adapter;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw;
    VIEW_EXTENSION* view0 = nullptr;
    VIEW_EXTENSION* view1 = nullptr;
    std::unique_ptr<CBIOS_CONTEXT> bios;
    std::unique_ptr<plat::dxgk::AdapterCallbacks> callbacks;
};

} // namespace orx_test
