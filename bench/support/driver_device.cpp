// The device start-up of the benchmarks.
#include "bench/support/driver_device.h"

#include "UserModeDX/ddi/ddi_services.h"
#include "miniport/core/kernel_services.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"

namespace bench {

namespace {
constexpr uint32_t kInterfaceD3D9 = 9;
constexpr uint32_t kApertureBytes = 0x1000000;
} // namespace

// Each failing step returns early, and the members set so far (opened, created, kernelDevice) tell
// the destructor what there is to undo.
DriverDevice::DriverDevice(plat::ProcessId app, void (*beforeDevice)()) : process(app) {
    plat::ResetKernel();
    plat::reg::Reset();
    plat::win32::ResetWin32();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    plat::CreateProcess(process);
    UNICODE_STRING path{};
    if (DriverEntry(&driver, &path) != STATUS_SUCCESS)
        return;
    gpu = std::make_unique<plat::dxgk::GpuScheduler>(driver.InitData);
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = kApertureBytes;
    if (gpu->Start(options) != STATUS_SUCCESS)
        return;
    runtime = std::make_unique<plat::runtime::KernelRuntime>(*gpu, process);
    runtime->PrepareOpenAdapter(&open, &adapterFuncs);
    opened = OpenAdapter(&open) == S_OK;
    if (!opened)
        return;
    // The last point at which the caller can change what device creation will read.
    if (beforeDevice)
        beforeDevice();
    kernelDevice = runtime->CreateDevice(&create);
    // These fields are filled after the runtime has been handed create and before the driver's
    // pfnCreateDevice receives it.
    create.Interface = kInterfaceD3D9;
    create.Version = 1;
    create.pDeviceFuncs = &funcs;
    // Without a kernel device the driver is not called at all, and created stays false.
    created = kernelDevice && adapterFuncs.pfnCreateDevice(open.hAdapter, &create) == S_OK;
    auto* umd = static_cast<UMD_DEVICE*>(create.hDevice);
    hal = created && umd->LhDevice ? umd->LhDevice->Hal : nullptr;
}

// The user-mode device goes before its kernel device, and both before the adapter. runtime was
// built on *gpu, so it is released first, and the scheduler goes before the miniport is unloaded.
DriverDevice::~DriverDevice() {
    if (created)
        funcs.pfnDestroyDevice(create.hDevice);
    if (kernelDevice)
        runtime->DestroyDevice(kernelDevice);
    if (opened)
        adapterFuncs.pfnCloseAdapter(open.hAdapter);
    runtime.reset();
    gpu.reset();
    if (driver.InitData.DxgkDdiUnload)
        driver.InitData.DxgkDdiUnload();
    plat::DestroyProcess(process);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    plat::reg::Reset();
    plat::win32::ResetWin32();
    plat::ResetKernel();
}

// Needs a created device, because funcs is zeroed until creation fills it. A failed flush returns
// false without waiting.
bool DriverDevice::Flush() {
    return funcs.pfnFlush(create.hDevice) == S_OK && gpu->WaitIdle() == STATUS_SUCCESS;
}

} // namespace bench
