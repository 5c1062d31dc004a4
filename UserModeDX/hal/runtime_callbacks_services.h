// The one way into the Direct3D runtime's device callbacks. A context may hold no callback table at all (the
// capability device has none) or a table with empty entries; every call then answers E_FAIL without calling.
#pragma once

#include "UserModeDX/hal/hal_context.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_device.h"

// pfnRenderCb with the context's runtime device handle.
HRESULT RuntimeRenderCb(HAL_CONTEXT* context, D3DDDICB_RENDER* arguments);
// pfnEscapeCb with the context's runtime adapter handle. The callback table holds it untyped; the arguments
// are a D3DDDICB_ESCAPE.
HRESULT RuntimeEscapeCb(HAL_CONTEXT* context, const D3DDDICB_ESCAPE* arguments);
// pfnAllocateCb, pfnDeallocateCb and pfnSetPriorityCb with the context's runtime device handle.
HRESULT RuntimeAllocateCb(HAL_CONTEXT* context, D3DDDICB_ALLOCATE* arguments);
HRESULT RuntimeDeallocateCb(HAL_CONTEXT* context, const D3DDDICB_DEALLOCATE* arguments);
HRESULT RuntimeSetPriorityCb(HAL_CONTEXT* context, const D3DDDICB_SETPRIORITY* arguments);
// pfnQueryResidencyCb with the context's runtime device handle; the arguments are a D3DDDICB_QUERYRESIDENCY.
HRESULT RuntimeQueryResidencyCb(HAL_CONTEXT* context, void* arguments);
// pfnLockCb and pfnUnlockCb (D3DDDICB_LOCK and D3DDDICB_UNLOCK), pfnPresentCb (D3DDDICB_PRESENT) and
// pfnSetDisplayModeCb (D3DDDICB_SETDISPLAYMODE) with the context's runtime device handle.
HRESULT RuntimeLockCb(HAL_CONTEXT* context, void* arguments);
HRESULT RuntimeUnlockCb(HAL_CONTEXT* context, void* arguments);
HRESULT RuntimePresentCb(HAL_CONTEXT* context, void* arguments);
HRESULT RuntimeSetDisplayModeCb(HAL_CONTEXT* context, void* arguments);
// pfnCreateOverlayCb (D3DDDICB_CREATEOVERLAY) and pfnDestroyOverlayCb (D3DDDICB_DESTROYOVERLAY) with the
// context's runtime device handle.
HRESULT RuntimeCreateOverlayCb(HAL_CONTEXT* context, void* arguments);
HRESULT RuntimeDestroyOverlayCb(HAL_CONTEXT* context, void* arguments);
// Whether the runtime gave the callback (the allocation path tests this before it builds anything).
bool HasRuntimeAllocateCb(const HAL_CONTEXT* context);
bool HasRuntimeDeallocateCb(const HAL_CONTEXT* context);
