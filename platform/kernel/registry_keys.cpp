// Registry keys through kernel handles: open an existing key, query one value (full information) and set one
// value. Keys are never created here; a handle is closed with ZwClose.
#include <cstring>

#include "platform/kernel/kernel_state.h"
#include "platform/registry/registry.h"

namespace {
using plat::detail::K;

std::string KeyOf(HANDLE handle) {
    // An unknown handle yields an empty string, and the query and set calls below turn that into
    // STATUS_INVALID_HANDLE.
    auto it = K().keys.find(handle);
    return it == K().keys.end() ? std::string() : it->second;
}

std::string Narrow(const UNICODE_STRING* s) {
    if (!s || !s->Buffer)
        return {};
    // Length counts bytes, so it is divided by the character size; the buffer needs no terminator.
    return plat::reg::Narrow(std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)));
}
} // namespace

NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
    (void)access;
    if (!key || !attributes || !attributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    *key = nullptr;
    const std::string path = plat::reg::NormaliseKey(Narrow(attributes->ObjectName));
    if (!plat::reg::KeyExists(path))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto& k = K();
    HANDLE h = reinterpret_cast<HANDLE>(k.nextHandle);
    // The counter is shared with the section and event handles and only moves forward here, so a
    // key handle does not repeat one of theirs.
    k.nextHandle += 4;
    // The handle keeps the path, not the key itself. If the key is deleted while open, a query
    // finds no value and a set creates the key again.
    k.keys[h] = path;
    *key = h;
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* valueName, KEY_VALUE_INFORMATION_CLASS cls, PVOID information,
                         ULONG length, ULONG* resultLength) {
    const std::string path = KeyOf(key);
    if (path.empty())
        return STATUS_INVALID_HANDLE;
    if (cls != KeyValueFullInformation || !resultLength)
        return STATUS_INVALID_PARAMETER;
    const std::string name = Narrow(valueName);
    const auto value = plat::reg::GetValue(path, name);
    if (!value)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    const ULONG header = static_cast<ULONG>(offsetof(KEY_VALUE_FULL_INFORMATION, Name));
    // Data starts on a 4-byte boundary after the name. With a 20-byte header and a three-character
    // name, 20 + 6 + 3 = 29 rounds down to 28.
    const ULONG dataOffset = (header + nameBytes + 3) & ~3u;
    const ULONG total = dataOffset + static_cast<ULONG>(value->data.size());
    *resultLength = total;
    // The needed size is already stored, so a caller may pass length 0 first and then allocate.
    if (length < header)
        return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<KEY_VALUE_FULL_INFORMATION*>(information);
    info->TitleIndex = 0;
    info->Type = value->type;
    info->DataOffset = dataOffset;
    info->DataLength = static_cast<ULONG>(value->data.size());
    info->NameLength = nameBytes;
    // A buffer that holds the header but not the whole record gets the fixed fields only, without
    // name or data.
    if (length < total)
        return STATUS_BUFFER_OVERFLOW;
    const std::u16string wide = plat::reg::Widen(name);
    std::memcpy(info->Name, wide.data(), nameBytes);
    if (!value->data.empty())
        std::memcpy(static_cast<uint8_t*>(information) + dataOffset, value->data.data(), value->data.size());
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* valueName, ULONG titleIndex, ULONG type, PVOID data, ULONG size) {
    (void)titleIndex;
    const std::string path = KeyOf(key);
    if (path.empty())
        return STATUS_INVALID_HANDLE;
    // Null data is accepted only for an empty value.
    if (size && !data)
        return STATUS_INVALID_PARAMETER;
    plat::reg::SetValue(path, Narrow(valueName), type, data, size);
    return STATUS_SUCCESS;
}

namespace plat::detail {
bool CloseKeyHandle(HANDLE handle) {
    return K().keys.erase(handle) != 0;
}
} // namespace plat::detail

namespace plat {
size_t OpenKeyHandles() {
    return detail::K().keys.size();
}
} // namespace plat
