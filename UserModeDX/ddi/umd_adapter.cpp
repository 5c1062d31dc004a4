// The outer skin of the user-mode driver: the library's entry routine, the exported OpenAdapter, the adapter
// object with its capability device, and the three adapter functions.
#include <cstdio>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

inline constexpr uint32_t kCapsDeviceInterface = 9;

UMD_ADAPTER* Adapter(void* hAdapter) {
    return static_cast<UMD_ADAPTER*>(hAdapter);
}

} // namespace

int32_t APIENTRY DllMain(void*, uint32_t reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The subsystems' rows of per-device parts, which the thread and process releases below walk too.
        RegisterDeviceParts();
        // A heap that cannot be created leaves its handle null: every allocation then reports no memory.
        if (!CreatePrivateHeap())
            DestroyPrivateHeap();
    } else if (reason == DLL_THREAD_DETACH) {
        // The leaving thread's own buffers of the software geometry path.
        ReleaseThreadDrawBuffers();
    } else if (reason == DLL_PROCESS_DETACH) {
        // The detaching thread's buffers live in the heap that goes next.
        ReleaseThreadDrawBuffers();
        DestroyPrivateHeap();
    }
    return 1;
}

extern "C" HRESULT APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER* arguments) {
    if (!arguments)
        return E_INVALIDARG;
    RegisterDeviceParts();
    auto* adapter = static_cast<UMD_ADAPTER*>(DrvAlloc(sizeof(UMD_ADAPTER)));
    if (!adapter)
        return E_OUTOFMEMORY;
    const HRESULT result = InitUmdAdapter(adapter, arguments);
    if (result != S_OK) {
        DrvFree(adapter);
        return result;
    }
    return S_OK;
}

HRESULT InitUmdAdapter(UMD_ADAPTER* adapter, D3DDDIARG_OPENADAPTER* arguments) {
    // Keep the runtime's adapter handle, interface, version and callbacks.
    adapter->RuntimeAdapter = arguments->hAdapter;
    adapter->Interface = arguments->Interface;
    adapter->Version = arguments->Version;
    adapter->pfnQueryAdapterInfoCb =
        arguments->pAdapterCallbacks ? arguments->pAdapterCallbacks->pfnQueryAdapterInfoCb : nullptr;
    adapter->pfnGetMultisampleMethodListCb =
        arguments->pAdapterCallbacks ? arguments->pAdapterCallbacks->pfnGetMultisampleMethodListCb : nullptr;
    adapter->SimulatorState = nullptr;
    adapter->CapsDevice = nullptr;
    // The capability device: no runtime callbacks, no command buffer or lists.
    D3DDDI_DEVICECALLBACKS callbacks{};
    D3DDDI_DEVICEFUNCS scratch{};
    D3DDDIARG_CREATEDEVICE create{};
    create.hDevice = reinterpret_cast<void*>(uintptr_t{1});
    create.Interface = kCapsDeviceInterface;
    create.pCallbacks = &callbacks;
    create.pDeviceFuncs = &scratch;
    const HRESULT result = DdiCreateDevice(adapter, &create);
    // Keep the capability device.
    if (result != S_OK)
        return result;
    adapter->CapsDevice = static_cast<UMD_DEVICE*>(create.hDevice);
    // Hand the adapter and its functions to the runtime.
    arguments->hAdapter = adapter;
    if (arguments->pAdapterFuncs) {
        arguments->pAdapterFuncs->pfnGetCaps = DdiGetCaps;
        arguments->pAdapterFuncs->pfnCreateDevice = DdiCreateDevice;
        arguments->pAdapterFuncs->pfnCloseAdapter = DdiCloseAdapter;
    }
    return S_OK;
}

HRESULT APIENTRY DdiGetCaps(void* hAdapter, const D3DDDIARG_GETCAPS* arguments) {
    UMD_ADAPTER* adapter = Adapter(hAdapter);
    if (!adapter || !adapter->CapsDevice)
        return E_FAIL;
    return LH_GetCaps(adapter->CapsDevice->LhDevice, arguments);
}

HRESULT APIENTRY DdiCreateDevice(void* hAdapter, D3DDDIARG_CREATEDEVICE* arguments) {
    if (!arguments)
        return E_INVALIDARG;
    auto* device = static_cast<UMD_DEVICE*>(DrvAlloc(sizeof(UMD_DEVICE)));
    if (!device)
        return E_OUTOFMEMORY;
    if (ConstructUmdDevice(device, Adapter(hAdapter), arguments) != S_OK) {
        DrvFree(device);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT APIENTRY DdiCloseAdapter(void* hAdapter) {
    UMD_ADAPTER* adapter = Adapter(hAdapter);
    if (!adapter)
        return E_INVALIDARG;
    if (adapter->CapsDevice) {
        DdiDestroyDevice(adapter->CapsDevice);
        adapter->CapsDevice = nullptr;
    }
    DrvFree(adapter);
    return S_OK;
}
