// Registry values of the miniport under the adapter's device key, and the absolute-path DWORD writer. Registry
// data is outside input: every copy is bounded by its destination.
#include <cstring>

#include "miniport/core/adapter_startup.h"
#include "platform/kernel/hal_bus.h"
#include "platform/registry/registry.h"

ULONG WriteRegistryParameter(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG type, const void* data, ULONG length) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    return VideoPortSetRegistryParameters(cb.DeviceHandle, valueName, type, data, length);
}

ULONG CopyRegistryValue(PVOID deviceContext, PVOID destination, const WCHAR* valueName, const void* data,
                        ULONG length) {
    (void)deviceContext;
    (void)valueName;
    if (length == 0 || !data)
        return ERROR_INVALID_PARAMETER;
    auto* dest = static_cast<REGISTRY_DESTINATION*>(destination);
    if (!dest) {
        // The presence test: a value whose first dword is 0.
        ULONG first = 0;
        if (length < sizeof first)
            return ERROR_INVALID_PARAMETER;
        std::memcpy(&first, data, sizeof first);
        return first == 0 ? NO_ERROR : ERROR_INVALID_PARAMETER;
    }
    // A value longer than the destination is refused whole; the caller keeps its default.
    if (!dest->Buffer || length > dest->Size)
        return ERROR_INVALID_PARAMETER;
    std::memcpy(dest->Buffer, data, length);
    dest->Length = length;
    return NO_ERROR;
}

NTSTATUS WriteRegistryDword(const WCHAR* absoluteKeyPath, const WCHAR* valueName, ULONG value) {
    return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, absoluteKeyPath, valueName, REG_DWORD, &value, sizeof value);
}

BOOLEAN QueryRegistryDword(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG* value) {
    ULONG v = 0;
    if (ReadRegistryParameter(view, valueName, FALSE, CopyDwordRegistryValue, &v) != NO_ERROR)
        return FALSE;
    *value = v;
    return TRUE;
}

ULONG ReadRegistryDword(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG defaultValue) {
    ULONG v = defaultValue;
    return QueryRegistryDword(view, valueName, &v) ? v : defaultValue;
}

BOOLEAN ReadRegistryString(VIEW_EXTENSION* view, const WCHAR* valueName, WCHAR* buffer, ULONG capacity) {
    if (!buffer || capacity == 0)
        return FALSE;
    REGISTRY_DESTINATION dest{buffer, static_cast<ULONG>(capacity * sizeof(WCHAR)), 0};
    std::memset(buffer, 0, capacity * sizeof(WCHAR));
    if (ReadRegistryParameter(view, valueName, FALSE, CopyRegistryValue, &dest) != NO_ERROR)
        return FALSE;
    // The text must end inside the buffer: stored with its terminator, or one short of the capacity.
    ULONG chars = dest.Length / sizeof(WCHAR);
    for (ULONG i = 0; i < chars; ++i)
        if (buffer[i] == 0)
            return TRUE;
    if (chars < capacity) {
        buffer[chars] = 0;
        return TRUE;
    }
    std::memset(buffer, 0, capacity * sizeof(WCHAR));
    return FALSE;
}

void WriteRegistryNumber(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG value) {
    WriteRegistryParameter(view, valueName, REG_DWORD, &value, sizeof value);
}

void WriteRegistryWideText(VIEW_EXTENSION* view, const WCHAR* valueName, const WCHAR* text) {
    ULONG chars = 0;
    while (text[chars])
        ++chars;
    WriteRegistryParameter(view, valueName, REG_SZ, text, (chars + 1) * sizeof(WCHAR));
}

void WriteRegistryText(VIEW_EXTENSION* view, const WCHAR* valueName, const char* text) {
    WCHAR wide[128];
    ULONG i = 0;
    for (; text[i] && i + 1 < sizeof wide / sizeof wide[0]; ++i)
        wide[i] = static_cast<unsigned char>(text[i]);
    wide[i] = 0;
    WriteRegistryWideText(view, valueName, wide);
}
