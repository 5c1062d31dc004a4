// The two registry routines the display services also reach: the query of one value under the adapter's device
// key through the display library, and the callback that takes only 4-byte values.
#include <cstring>

#include "miniport/core/adapter_startup.h"

ULONG ReadRegistryParameter(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG isFileName,
                            REGISTRY_QUERY_CALLBACK callback, PVOID destination) {
    if (!view)
        return ERROR_INVALID_PARAMETER;
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    return VideoPortGetRegistryParameters(cb.DeviceHandle, view, valueName, isFileName ? TRUE : FALSE, callback,
                                          destination);
}

ULONG CopyDwordRegistryValue(PVOID deviceContext, PVOID destination, const WCHAR* valueName, const void* data,
                             ULONG length) {
    (void)deviceContext;
    (void)valueName;
    if (length != sizeof(ULONG) || !data || !destination)
        return ERROR_INVALID_PARAMETER;
    std::memcpy(destination, data, sizeof(ULONG));
    return NO_ERROR;
}
