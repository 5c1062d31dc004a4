// The Win32 registry calls over the shared registry store. Keys live below HKEY_LOCAL_MACHINE; a key handle
// remembers the normalised path of the key it names.
#include <cstring>

#include "platform/registry/registry.h"
#include "platform/win32/win32_state.h"

using namespace plat::win32::detail;

namespace {

// HKEY_LOCAL_MACHINE has no table entry and yields an empty path. The value calls test for that
// empty path to refuse the root, which holds no values here.
bool KeyPath(HKEY key, std::string* out) {
    if (key == HKEY_LOCAL_MACHINE) {
        out->clear();
        return true;
    }
    auto it = W().keys.find(key);
    if (it == W().keys.end())
        return false;
    *out = it->second.path;
    return true;
}

std::string NameOf(LPCWSTR name) {
    return name ? plat::reg::Narrow(name) : std::string();
}

} // namespace

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    auto& w = W();
    ++w.regOpens;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::string base;
    if (!KeyPath(key, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = base;
    // A null or empty subKey opens the same key again under a new handle. With HKEY_LOCAL_MACHINE
    // as key the path then stays empty, and the call answers ERROR_FILE_NOT_FOUND.
    if (subKey && *subKey)
        path = plat::reg::NormaliseKey(base.empty() ? std::string(subKey) : base + "\\" + subKey);
    if (path.empty() || !plat::reg::KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    // Each open takes its own number, so closing one handle leaves other handles to the same key
    // usable.
    HKEY h = reinterpret_cast<HKEY>(w.nextKey);
    w.nextKey += 4;
    w.keys[h] = OpenKey{path};
    *result = h;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
    (void)reserved;
    std::string path;
    if (!KeyPath(key, &path) || path.empty())
        return ERROR_INVALID_HANDLE;
    if (data && !dataBytes)
        return ERROR_INVALID_PARAMETER;
    auto value = plat::reg::GetValue(path, NameOf(name));
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    DWORD size = static_cast<DWORD>(value->data.size());
    // Without dataBytes the call only tests that the value exists and reports its type. With
    // dataBytes but null data it reports the size and copies nothing.
    if (!dataBytes)
        return ERROR_SUCCESS;
    // For a 4-byte value and a 2-byte buffer, dataBytes becomes 4 and data is left untouched, so
    // the caller can retry with enough room.
    if (data && *dataBytes < size) {
        *dataBytes = size;
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    if (data && size)
        std::memcpy(data, value->data.data(), size);
    *dataBytes = size;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD dataBytes) {
    (void)reserved;
    std::string path;
    if (!KeyPath(key, &path) || path.empty())
        return ERROR_INVALID_HANDLE;
    if (!data && dataBytes)
        return ERROR_INVALID_PARAMETER;
    auto& w = W();
    // The status is settled first so that the attempt is logged with it even when the key is
    // protected; only a permitted write reaches the store.
    LSTATUS status = w.protectedKeys.count(path) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    std::vector<uint8_t> bytes(data, data + dataBytes);
    w.setAttempts.push_back(plat::win32::RegistrySetAttempt{path, NameOf(name), type, bytes, status});
    if (status == ERROR_SUCCESS)
        plat::reg::SetValue(path, NameOf(name), type, data, dataBytes);
    return status;
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    // erase answers how many entries it removed, so closing a handle twice gives
    // ERROR_INVALID_HANDLE the second time.
    return W().keys.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace plat::win32 {
size_t OpenRegistryKeys() {
    return W().keys.size();
}
size_t RegistryOpenCalls() {
    return W().regOpens;
}
// Keys are normalised to match the paths that open handles hold. RegSetValueExW looks up the exact
// path, so protecting a key does not cover its subkeys.
void SetKeyWriteProtected(const std::string& key, bool isProtected) {
    if (isProtected)
        W().protectedKeys.insert(plat::reg::NormaliseKey(key));
    else
        W().protectedKeys.erase(plat::reg::NormaliseKey(key));
}
// This is the live log, not a copy: later RegSetValueExW calls add to it and may move its
// elements.
const std::vector<RegistrySetAttempt>& RegistrySetAttempts() {
    return W().setAttempts;
}
} // namespace plat::win32
