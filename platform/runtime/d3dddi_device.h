// The device callbacks of the Direct3D runtime and the records of the render callback, laid out as the
// published user-mode display driver interface defines them: the command buffer's allocation list and
// patch-location list entries, the render arguments with the fresh buffer and lists the runtime hands back,
// and the 22-entry callback table a device receives at creation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/apientry.h"
#include "platform/runtime/d3dddi_lists.h"
#include "platform/runtime/hresult.h"

struct D3DDDICB_RENDERFLAGS {
    uint32_t ResizeCommandBuffer : 1;
    uint32_t ResizeAllocationList : 1;
    uint32_t ResizePatchLocationList : 1;
    uint32_t Reserved : 29;
};
static_assert(sizeof(D3DDDICB_RENDERFLAGS) == 4);

// Arguments of pfnRenderCb. The first four members describe what is submitted; the runtime answers with the
// buffer and lists the driver fills next (a member left 0 means "keep what you have").
struct D3DDDICB_RENDER {
    uint32_t CommandLength; // bytes
    uint32_t CommandOffset; // bytes
    uint32_t NumAllocations;
    uint32_t NumPatchLocations;
    void* pNewCommandBuffer;
    uint32_t NewCommandBufferSize; // bytes
    D3DDDI_ALLOCATIONLIST* pNewAllocationList;
    uint32_t NewAllocationListSize; // entries
    D3DDDI_PATCHLOCATIONLIST* pNewPatchLocationList;
    uint32_t NewPatchLocationListSize; // entries
    D3DDDICB_RENDERFLAGS Flags;
    void* hContext;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_RENDER) == 48);
static_assert(sizeof(void*) != 4 || offsetof(D3DDDICB_RENDER, pNewCommandBuffer) == 16);
static_assert(sizeof(void*) != 4 || offsetof(D3DDDICB_RENDER, NewPatchLocationListSize) == 36);

// Arguments of pfnEscapeCb, which the runtime passes to the miniport's escape with the adapter handle.
struct D3DDDI_ESCAPEFLAGS {
    uint32_t HardwareAccess : 1;
    uint32_t Reserved : 31;
};
static_assert(sizeof(D3DDDI_ESCAPEFLAGS) == 4);

struct D3DDDICB_ESCAPE {
    void* hDevice;
    D3DDDI_ESCAPEFLAGS Flags;
    void* pPrivateDriverData;
    uint32_t PrivateDriverDataSize; // bytes
    void* hContext;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_ESCAPE) == 20);

struct D3DDDICB_ALLOCATE;
struct D3DDDICB_DEALLOCATE;
struct D3DDDICB_SETPRIORITY;

using PFND3DDDI_CALLBACK = HRESULT(APIENTRY*)(void* hDevice, void* arguments);
using PFND3DDDI_RENDERCB = HRESULT(APIENTRY*)(void* hDevice, D3DDDICB_RENDER* arguments);
using PFND3DDDI_ALLOCATECB = HRESULT(APIENTRY*)(void* hDevice, D3DDDICB_ALLOCATE* arguments);
using PFND3DDDI_DEALLOCATECB = HRESULT(APIENTRY*)(void* hDevice, const D3DDDICB_DEALLOCATE* arguments);
using PFND3DDDI_SETPRIORITYCB = HRESULT(APIENTRY*)(void* hDevice, const D3DDDICB_SETPRIORITY* arguments);

// The runtime's device callbacks; the argument records of the untyped members are declared by the modules
// that use them.
struct D3DDDI_DEVICECALLBACKS {
    PFND3DDDI_ALLOCATECB pfnAllocateCb;                    // 0
    PFND3DDDI_DEALLOCATECB pfnDeallocateCb;                // 1
    PFND3DDDI_SETPRIORITYCB pfnSetPriorityCb;              // 2
    PFND3DDDI_CALLBACK pfnQueryResidencyCb;                // 3
    PFND3DDDI_CALLBACK pfnSetDisplayModeCb;                // 4
    PFND3DDDI_CALLBACK pfnPresentCb;                       // 5
    PFND3DDDI_RENDERCB pfnRenderCb;                        // 6
    PFND3DDDI_CALLBACK pfnLockCb;                          // 7
    PFND3DDDI_CALLBACK pfnUnlockCb;                        // 8
    PFND3DDDI_CALLBACK pfnEscapeCb;                        // 9
    PFND3DDDI_CALLBACK pfnCreateOverlayCb;                 // 10
    PFND3DDDI_CALLBACK pfnUpdateOverlayCb;                 // 11
    PFND3DDDI_CALLBACK pfnFlipOverlayCb;                   // 12
    PFND3DDDI_CALLBACK pfnDestroyOverlayCb;                // 13
    PFND3DDDI_CALLBACK pfnCreateContextCb;                 // 14
    PFND3DDDI_CALLBACK pfnDestroyContextCb;                // 15
    PFND3DDDI_CALLBACK pfnCreateSynchronizationObjectCb;   // 16
    PFND3DDDI_CALLBACK pfnDestroySynchronizationObjectCb;  // 17
    PFND3DDDI_CALLBACK pfnWaitForSynchronizationObjectCb;  // 18
    PFND3DDDI_CALLBACK pfnSignalSynchronizationObjectCb;   // 19
    PFND3DDDI_CALLBACK pfnSetAsyncCallbacksCb;             // 20
    PFND3DDDI_CALLBACK pfnSetDisplayPrivateDriverFormatCb; // 21
};
static_assert(sizeof(D3DDDI_DEVICECALLBACKS) == 22 * sizeof(void*));
static_assert(offsetof(D3DDDI_DEVICECALLBACKS, pfnRenderCb) == 6 * sizeof(void*));
