// The Direct3D runtime's side of an adapter whose callbacks go through the graphics kernel's scheduler
// (platform/dxgk/gpu_scheduler.h) into the miniport, as on the real system:
//   - pfnQueryAdapterInfoCb: DxgkDdiQueryAdapterInfo, the private adapter data the started adapter produced;
//   - pfnAllocateCb / pfnDeallocateCb: DxgkDdiCreateAllocation / DxgkDdiDestroyAllocation, the private data
//     handed over during the call while the driver's process is current;
//   - pfnRenderCb: DxgkDdiRender, DxgkDdiPatch and DxgkDdiSubmitCommand with a fresh fence, then a fresh
//     command buffer and lists of the sizes DxgkDdiCreateDevice announced;
//   - pfnEscapeCb: DxgkDdiEscape (the fence page the driver maps is the miniport's own page);
//   - pfnLockCb / pfnUnlockCb: the allocation's memory once the GPU work that uses it has completed;
//   - pfnSetPriorityCb: accepted for live allocations (the scheduler never evicts, so it changes nothing);
//   - pfnQueryResidencyCb: every live allocation is resident in GPU memory (for the same reason);
//   - pfnPresentCb: DxgkDdiPresent of a blit from the source to the destination (the primary of source 0 when
//     none is named) over the committed mode's size, then patch and submit, as many buffers as it takes;
//   - pfnSetDisplayModeCb: DxgkDdiSetVidPnSourceAddress of source 0 with the primary allocation (one this
//     runtime created), flagged as a mode change;
//   - pfnCreateOverlayCb / pfnDestroyOverlayCb: DxgkDdiCreateOverlay / DxgkDdiDestroyOverlay; the runtime hands
//     out its own overlay handle (counting from 1) for the driver's.
// Every other callback is not routed yet: it answers E_FAIL and is logged (kNotRoutedCallbacks lists them).
//
// The driver runs in one simulated process: its command buffers and lists are user memory of that process,
// and during a call into the kernel the calling thread's stack is too (the private data names records on it).
// Nothing the real graphics kernel would refuse reaches the miniport: a render larger than the buffer in
// use, or with more list entries than announced, answers E_INVALIDARG without a kernel call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxgk/gpu_scheduler.h"
#include "platform/runtime/d3dddi_adapter.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_device.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_lock.h"
#include "platform/runtime/d3dddi_resource.h"

namespace plat::runtime {

// The callbacks that answer E_FAIL (logged) because the path behind them is not built yet.
inline constexpr const char* kNotRoutedCallbacks[] = {
    "pfnUpdateOverlayCb",
    "pfnFlipOverlayCb",
    "pfnCreateContextCb",
    "pfnDestroyContextCb",
    "pfnCreateSynchronizationObjectCb",
    "pfnDestroySynchronizationObjectCb",
    "pfnWaitForSynchronizationObjectCb",
    "pfnSignalSynchronizationObjectCb",
    "pfnSetAsyncCallbacksCb",
    "pfnSetDisplayPrivateDriverFormatCb",
};

class KernelRuntime;

// The runtime's record of one device: the kernel device, the command buffers and lists it hands to the
// driver (two sets, in turn, so that each render gets a fresh one), and its callback table.
struct KernelDevice {
    KernelRuntime* runtime = nullptr;
    uint32_t kernelDevice = 0;
    DXGK_DEVICEINFO info{};
    std::vector<uint8_t> commandBuffers[2];
    std::vector<D3DDDI_ALLOCATIONLIST> allocationLists[2];
    std::vector<D3DDDI_PATCHLOCATIONLIST> patchLists[2];
    int current = 0;
    D3DDDI_DEVICECALLBACKS callbacks{};
    // What the driver submitted: the fence of each accepted render, and the kernel's answers.
    std::vector<ULONG> fences;
    std::vector<NTSTATUS> renderStatuses;
};

class KernelRuntime {
public:
    // The process must exist (plat::CreateProcess); it is the driver's process for every call.
    KernelRuntime(plat::dxgk::GpuScheduler& gpu, ProcessId process);
    ~KernelRuntime();
    KernelRuntime(const KernelRuntime&) = delete;
    KernelRuntime& operator=(const KernelRuntime&) = delete;

    // ---- what OpenAdapter receives
    void* AdapterHandle() { return this; }
    const D3DDDI_ADAPTERCALLBACKS* AdapterCallbacks() const { return &adapterCallbacks_; }
    // Fills the open-adapter arguments (hAdapter, Interface, Version, callbacks, the driver's function table).
    void PrepareOpenAdapter(D3DDDIARG_OPENADAPTER* args, D3DDDI_ADAPTERFUNCS* funcs, uint32_t interfaceVersion = 9,
                            uint32_t version = 1);

    // ---- devices
    // A kernel device (DxgkDdiCreateDevice) and what the runtime passes to the driver's pfnCreateDevice: its
    // device handle, the callbacks, the first command buffer and lists. Null when the kernel refuses.
    KernelDevice* CreateDevice(D3DDDIARG_CREATEDEVICE* args);
    // What a Direct3D 9 runtime sends a device the driver has just created, before any call of the application:
    // the default values of the render states whose start the driver does not give as Direct3D 9 defines it (the
    // point-size limits and scale factors). The first refusal is returned.
    static HRESULT SendInitialDeviceState(const D3DDDI_DEVICEFUNCS& funcs, D3DDDI_HANDLE device);
    // After the driver's pfnDestroyDevice: the kernel device goes (its work waited for, bounded).
    NTSTATUS DestroyDevice(KernelDevice* device);
    size_t LiveDevices() const { return devices_.size(); }

    plat::dxgk::GpuScheduler& Gpu() { return gpu_; }
    ProcessId Process() const { return process_; }

    // ---- the log
    struct Call {
        std::string name;
        HRESULT result;
    };
    const std::vector<Call>& Calls() const { return calls_; }
    size_t CallCount(const std::string& name) const;
    // Allocation handles created through pfnAllocateCb and not freed yet.
    size_t LiveAllocations() const { return liveAllocations_.size(); }
    // The same handles in the order they were created.
    const std::vector<D3DKMT_HANDLE>& AllocationHandles() const { return liveAllocations_; }

    // The callbacks themselves (static: the runtime's handle is the first argument).
    static HRESULT APIENTRY QueryAdapterInfoCb(void* hAdapter, const D3DDDICB_QUERYADAPTERINFO* arguments);
    static HRESULT APIENTRY AllocateCb(void* hDevice, D3DDDICB_ALLOCATE* arguments);
    static HRESULT APIENTRY DeallocateCb(void* hDevice, const D3DDDICB_DEALLOCATE* arguments);
    static HRESULT APIENTRY SetPriorityCb(void* hDevice, const D3DDDICB_SETPRIORITY* arguments);
    static HRESULT APIENTRY QueryResidencyCb(void* hDevice, void* arguments);
    static HRESULT APIENTRY RenderCb(void* hDevice, D3DDDICB_RENDER* arguments);
    static HRESULT APIENTRY EscapeCb(void* hAdapter, void* arguments);
    static HRESULT APIENTRY SetDisplayModeCb(void* hDevice, void* arguments);
    static HRESULT APIENTRY PresentCb(void* hDevice, void* arguments);
    static HRESULT APIENTRY LockCb(void* hDevice, void* arguments);
    static HRESULT APIENTRY UnlockCb(void* hDevice, void* arguments);
    static HRESULT APIENTRY CreateOverlayCb(void* hDevice, void* arguments);
    static HRESULT APIENTRY DestroyOverlayCb(void* hDevice, void* arguments);
    // A call of a callback that is not routed (logged, answered E_FAIL by the callback).
    void NoteNotRouted(const char* name);

private:
    HRESULT Log(const char* name, HRESULT result);
    HRESULT Allocate(KernelDevice* device, D3DDDICB_ALLOCATE* arguments);
    HRESULT Deallocate(KernelDevice* device, const D3DDDICB_DEALLOCATE* arguments);
    HRESULT Render(KernelDevice* device, D3DDDICB_RENDER* arguments);
    HRESULT Escape(const D3DDDICB_ESCAPE* arguments);
    HRESULT SetDisplayMode(const D3DDDICB_SETDISPLAYMODE* arguments);
    HRESULT Present(KernelDevice* device, const D3DDDICB_PRESENT* arguments);
    HRESULT Lock(D3DDDICB_LOCK* arguments);
    HRESULT Unlock(const D3DDDICB_UNLOCK* arguments);
    void HandOut(KernelDevice* device, int set);

    // A resource of the runtime: its handle, the driver's resource handle, the kernel handle, its allocations.
    struct RuntimeResource {
        void* runtime;
        HANDLE driver;
        D3DKMT_HANDLE kernel;
        std::vector<D3DKMT_HANDLE> allocations;
    };

    plat::dxgk::GpuScheduler& gpu_;
    ProcessId process_;
    D3DDDI_ADAPTERCALLBACKS adapterCallbacks_{};
    std::vector<std::unique_ptr<KernelDevice>> devices_;
    std::vector<D3DKMT_HANDLE> liveAllocations_;
    std::vector<RuntimeResource> resources_;
    std::vector<Call> calls_;
    std::vector<HANDLE> overlays_; // the driver's overlay handles; the runtime's handle is the index + 1
};

// Maps the kernel's answers to what the runtime reports to the driver.
HRESULT HresultFromStatus(NTSTATUS status);

} // namespace plat::runtime
