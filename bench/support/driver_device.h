// The start-up the device benchmarks share: the driver linked into the program (not loaded as modules, so that
// a benchmark can read the device's HAL context), the miniport started on the adapter model by the graphics
// kernel's scheduler, the adapter opened by the runtime stand-in and one Direct3D 9 device created; torn down
// in reverse.
#pragma once

#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/kernel_runtime.h"

namespace bench {

struct DriverDevice {
    // Resets the kernel, registry and Win32 stand-ins, attaches the user-mode driver, creates process `app`,
    // runs DriverEntry, starts the adapter (16 MiB aperture), opens it and creates the device. `beforeDevice`
    // (when given) runs after the adapter is opened and before the device is created: a registry switch the
    // device reads at its creation goes there. Whatever failed leaves `hal` null.
    explicit DriverDevice(plat::ProcessId app, void (*beforeDevice)() = nullptr);
    ~DriverDevice();
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;

    // Submits what the device wrote and waits for the adapter.
    bool Flush();

    plat::ProcessId process;
    DRIVER_OBJECT driver;
    std::unique_ptr<plat::dxgk::GpuScheduler> gpu;
    std::unique_ptr<plat::runtime::KernelRuntime> runtime;
    D3DDDIARG_OPENADAPTER open{};
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    plat::runtime::KernelDevice* kernelDevice = nullptr;
    HAL_CONTEXT* hal = nullptr; // the device's HAL context; null when a step failed
    bool opened = false, created = false;
};

} // namespace bench
