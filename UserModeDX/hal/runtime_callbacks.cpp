#include "UserModeDX/hal/runtime_callbacks.h"

HRESULT RuntimeRenderCb(HAL_CONTEXT* context, D3DDDICB_RENDER* arguments) {
    if (!context || !context->RuntimeCallbacks || !context->RuntimeCallbacks->pfnRenderCb)
        return E_FAIL;
    return context->RuntimeCallbacks->pfnRenderCb(context->RuntimeDevice, arguments);
}

HRESULT RuntimeEscapeCb(HAL_CONTEXT* context, const D3DDDICB_ESCAPE* arguments) {
    if (!context || !context->RuntimeCallbacks || !context->RuntimeCallbacks->pfnEscapeCb)
        return E_FAIL;
    return context->RuntimeCallbacks->pfnEscapeCb(context->RuntimeAdapter, const_cast<D3DDDICB_ESCAPE*>(arguments));
}
