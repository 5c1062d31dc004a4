/*
 * Reads and writes registry values under the DeviceKey of the adapter that the device handle
 * points to. Both calls check their arguments before touching the registry; a read passes a copy
 * of the data to the caller's routine, whose result becomes its own.
 */
#include "platform/dxgk/registry_parameters.h"

#include <vector>

#include "platform/dxgk/graphics_kernel.h"
#include "platform/registry/registry.h"

ULONG VideoPortGetRegistryParameters(HANDLE deviceHandle, PVOID deviceContext, const WCHAR* valueName, UCHAR isFileName,
                                     PMINIPORT_GET_REGISTRY_ROUTINE routine, PVOID context) {
    (void)isFileName;
    auto* adapter = static_cast<plat::dxgk::AdapterCallbacks*>(deviceHandle);
    if (!adapter || !valueName || !routine)
        return ERROR_INVALID_PARAMETER;
    auto value = plat::reg::GetValue(adapter->DeviceKey, plat::reg::Narrow(valueName));
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    // The routine gets its own copy, as the library hands over a buffer of its own.
    std::vector<uint8_t> data = value->data;
    // An empty value reaches the routine as a null pointer with length 0, so the routine has to
    // check the length before reading.
    return routine(deviceContext, context, valueName, data.empty() ? nullptr : data.data(),
                   static_cast<ULONG>(data.size()));
}

ULONG VideoPortSetRegistryParameters(HANDLE deviceHandle, const WCHAR* valueName, ULONG type, const void* data,
                                     ULONG length) {
    auto* adapter = static_cast<plat::dxgk::AdapterCallbacks*>(deviceHandle);
    if (!adapter || !valueName || (length && !data))
        return ERROR_INVALID_PARAMETER;
    plat::reg::SetValue(adapter->DeviceKey, plat::reg::Narrow(valueName), type, data, length);
    return NO_ERROR;
}
