/*
 * Forwards calls from the hardware layer to the callback table the Direct3D runtime supplied,
 * which is reached through the context. Each wrapper first checks the context, the table and the
 * wanted entry, and answers E_FAIL if one is missing; otherwise the callback's own result goes
 * back unchanged. Entries with typed arguments are called directly, while most of the untyped ones
 * share one helper that picks the entry by member pointer. The device callbacks receive the
 * context's runtime device handle, and the escape callback receives the adapter handle. No state
 * is kept here.
 */
#include "UserModeDX/hal/runtime_callbacks_services.h"

namespace {

// Folds a null context and a context without a table into one null result. A non-null table
// therefore also proves that the context may be dereferenced for its RuntimeDevice.
const D3DDDI_DEVICECALLBACKS* TableOf(const HAL_CONTEXT* context) {
    return context ? context->RuntimeCallbacks : nullptr;
}

} // namespace

HRESULT RuntimeRenderCb(HAL_CONTEXT* context, D3DDDICB_RENDER* arguments) {
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    // This E_FAIL looks the same as one returned by the callback itself. For allocation and
    // deallocation, the HasRuntime functions below tell whether an entry exists.
    if (!table || !table->pfnRenderCb)
        return E_FAIL;
    return table->pfnRenderCb(context->RuntimeDevice, arguments);
}

HRESULT RuntimeAllocateCb(HAL_CONTEXT* context, D3DDDICB_ALLOCATE* arguments) {
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    if (!table || !table->pfnAllocateCb)
        return E_FAIL;
    return table->pfnAllocateCb(context->RuntimeDevice, arguments);
}

HRESULT RuntimeDeallocateCb(HAL_CONTEXT* context, const D3DDDICB_DEALLOCATE* arguments) {
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    if (!table || !table->pfnDeallocateCb)
        return E_FAIL;
    return table->pfnDeallocateCb(context->RuntimeDevice, arguments);
}

HRESULT RuntimeSetPriorityCb(HAL_CONTEXT* context, const D3DDDICB_SETPRIORITY* arguments) {
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    if (!table || !table->pfnSetPriorityCb)
        return E_FAIL;
    return table->pfnSetPriorityCb(context->RuntimeDevice, arguments);
}

HRESULT RuntimeQueryResidencyCb(HAL_CONTEXT* context, void* arguments) {
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    if (!table || !table->pfnQueryResidencyCb)
        return E_FAIL;
    return table->pfnQueryResidencyCb(context->RuntimeDevice, arguments);
}

namespace {

// A callback of the table's untyped kind, by its member; E_FAIL without a table or entry.
HRESULT CallUntyped(HAL_CONTEXT* context, PFND3DDDI_CALLBACK D3DDDI_DEVICECALLBACKS::*member, void* arguments) {
    // The member pointer names a slot, not a function, so the slot is read from this context's
    // table at each call and contexts with different tables can share the helper.
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    if (!table || !(table->*member))
        return E_FAIL;
    return (table->*member)(context->RuntimeDevice, arguments);
}

} // namespace

HRESULT RuntimeLockCb(HAL_CONTEXT* context, void* arguments) {
    return CallUntyped(context, &D3DDDI_DEVICECALLBACKS::pfnLockCb, arguments);
}

HRESULT RuntimeUnlockCb(HAL_CONTEXT* context, void* arguments) {
    return CallUntyped(context, &D3DDDI_DEVICECALLBACKS::pfnUnlockCb, arguments);
}

HRESULT RuntimePresentCb(HAL_CONTEXT* context, void* arguments) {
    return CallUntyped(context, &D3DDDI_DEVICECALLBACKS::pfnPresentCb, arguments);
}

HRESULT RuntimeSetDisplayModeCb(HAL_CONTEXT* context, void* arguments) {
    return CallUntyped(context, &D3DDDI_DEVICECALLBACKS::pfnSetDisplayModeCb, arguments);
}

HRESULT RuntimeCreateOverlayCb(HAL_CONTEXT* context, void* arguments) {
    return CallUntyped(context, &D3DDDI_DEVICECALLBACKS::pfnCreateOverlayCb, arguments);
}

HRESULT RuntimeDestroyOverlayCb(HAL_CONTEXT* context, void* arguments) {
    return CallUntyped(context, &D3DDDI_DEVICECALLBACKS::pfnDestroyOverlayCb, arguments);
}

// Tests the same conditions as RuntimeAllocateCb without calling the runtime, so a caller can
// choose another path beforehand.
bool HasRuntimeAllocateCb(const HAL_CONTEXT* context) {
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    return table && table->pfnAllocateCb;
}

bool HasRuntimeDeallocateCb(const HAL_CONTEXT* context) {
    const D3DDDI_DEVICECALLBACKS* table = TableOf(context);
    return table && table->pfnDeallocateCb;
}

HRESULT RuntimeEscapeCb(HAL_CONTEXT* context, const D3DDDICB_ESCAPE* arguments) {
    if (!context || !context->RuntimeCallbacks || !context->RuntimeCallbacks->pfnEscapeCb)
        return E_FAIL;
    // Passes RuntimeAdapter where the other wrappers pass RuntimeDevice. The cast only fits the
    // callback's non-const parameter; the caller's record itself is handed over, not a copy.
    return context->RuntimeCallbacks->pfnEscapeCb(context->RuntimeAdapter, const_cast<D3DDDICB_ESCAPE*>(arguments));
}
