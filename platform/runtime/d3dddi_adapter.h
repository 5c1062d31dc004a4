// What the Direct3D runtime and the user-mode driver exchange when an adapter is opened and a device is
// created, in the published layout: the open-adapter arguments with the runtime's adapter callbacks and the
// driver's adapter functions, the capability query, and the device-creation arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/apientry.h"
#include "platform/runtime/d3dddi_device.h"
#include "platform/runtime/hresult.h"

struct D3DDDI_DEVICEFUNCS;

// Arguments of pfnQueryAdapterInfoCb: the buffer the miniport's adapter information is copied into.
struct D3DDDICB_QUERYADAPTERINFO {
    void* pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_QUERYADAPTERINFO) == 8);

struct D3DDDICB_GETMULTISAMPLEMETHODLIST;

using PFND3DDDI_QUERYADAPTERINFOCB = HRESULT(APIENTRY*)(void* hAdapter, const D3DDDICB_QUERYADAPTERINFO* arguments);
using PFND3DDDI_GETMULTISAMPLEMETHODLISTCB = HRESULT(APIENTRY*)(void* hAdapter,
                                                                D3DDDICB_GETMULTISAMPLEMETHODLIST* arguments);

struct D3DDDI_ADAPTERCALLBACKS {
    PFND3DDDI_QUERYADAPTERINFOCB pfnQueryAdapterInfoCb;
    PFND3DDDI_GETMULTISAMPLEMETHODLISTCB pfnGetMultisampleMethodListCb;
};
static_assert(sizeof(D3DDDI_ADAPTERCALLBACKS) == 2 * sizeof(void*));

// Arguments of pfnGetCaps.
struct D3DDDIARG_GETCAPS {
    uint32_t Type;
    void* pInfo;
    void* pData;
    uint32_t DataSize;
};

// Arguments of pfnCreateDevice. The runtime passes in its device handle and the first command buffer and
// lists; the driver answers with its own device handle and fills the function table.
struct D3DDDIARG_CREATEDEVICE {
    void* hDevice; // in: the runtime's device; out: the driver's
    uint32_t Interface;
    uint32_t Version;
    const D3DDDI_DEVICECALLBACKS* pCallbacks;
    void* pCommandBuffer;
    uint32_t CommandBufferSize; // bytes
    D3DDDI_ALLOCATIONLIST* pAllocationList;
    uint32_t AllocationListSize; // entries
    D3DDDI_PATCHLOCATIONLIST* pPatchLocationList;
    uint32_t PatchLocationListSize; // entries
    D3DDDI_DEVICEFUNCS* pDeviceFuncs;
    uint32_t Flags;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDIARG_CREATEDEVICE) == 48);
static_assert(sizeof(void*) != 4 || offsetof(D3DDDIARG_CREATEDEVICE, pDeviceFuncs) == 40);

using PFND3DDDI_GETCAPS = HRESULT(APIENTRY*)(void* hAdapter, const D3DDDIARG_GETCAPS* arguments);
using PFND3DDDI_CREATEDEVICE = HRESULT(APIENTRY*)(void* hAdapter, D3DDDIARG_CREATEDEVICE* arguments);
using PFND3DDDI_CLOSEADAPTER = HRESULT(APIENTRY*)(void* hAdapter);

struct D3DDDI_ADAPTERFUNCS {
    PFND3DDDI_GETCAPS pfnGetCaps;
    PFND3DDDI_CREATEDEVICE pfnCreateDevice;
    PFND3DDDI_CLOSEADAPTER pfnCloseAdapter;
};
static_assert(sizeof(D3DDDI_ADAPTERFUNCS) == 3 * sizeof(void*));

// Arguments of OpenAdapter, the driver's one export.
struct D3DDDIARG_OPENADAPTER {
    void* hAdapter; // in: the runtime's adapter; out: the driver's
    uint32_t Interface;
    uint32_t Version;
    const D3DDDI_ADAPTERCALLBACKS* pAdapterCallbacks;
    D3DDDI_ADAPTERFUNCS* pAdapterFuncs;
    uint32_t DriverVersion;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDIARG_OPENADAPTER) == 24);

using PFND3DDDI_OPENADAPTER = HRESULT(APIENTRY*)(D3DDDIARG_OPENADAPTER* arguments);
