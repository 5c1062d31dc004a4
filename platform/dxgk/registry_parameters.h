// The display library's registry-parameter calls: values under the device key of the adapter that a device
// handle (DXGKRNL_INTERFACE::DeviceHandle) names.
#pragma once

#include "platform/dxgk/dxgk.h"

// Called with the value found; its result is the query's result (0 accepts the value).
using PMINIPORT_GET_REGISTRY_ROUTINE = ULONG (*)(PVOID deviceContext, PVOID context, const WCHAR* valueName,
                                                 const void* valueData, ULONG valueLength);

inline constexpr ULONG ERROR_FILE_NOT_FOUND = 2;

// Reads one value of the device key and hands its data to the routine. ERROR_FILE_NOT_FOUND when the value
// is absent (the routine is not called), otherwise the routine's result. With isFileName the data is handed
// over unchanged as well (the stand-in keeps no file-name values).
ULONG VideoPortGetRegistryParameters(HANDLE deviceHandle, PVOID deviceContext, const WCHAR* valueName, UCHAR isFileName,
                                     PMINIPORT_GET_REGISTRY_ROUTINE routine, PVOID context);
// Writes one value of the device key with the given type.
ULONG VideoPortSetRegistryParameters(HANDLE deviceHandle, const WCHAR* valueName, ULONG type, const void* data,
                                     ULONG length);
