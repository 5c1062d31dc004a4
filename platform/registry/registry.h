// The registry stand-in: one store for both deliverables. Kernel paths ("\Registry\Machine\...") and Win32
// paths under HKEY_LOCAL_MACHINE name the same keys. Key and value names compare without case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_types.h"

namespace plat::reg {

// The value types are the global Windows-named constants; these names refer to the same objects.
using ::REG_BINARY;
using ::REG_DWORD;
using ::REG_EXPAND_SZ;
using ::REG_MULTI_SZ;
using ::REG_NONE;
using ::REG_SZ;

struct Value {
    std::string name; // as first written
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

struct WriteRecord {
    std::string key; // normalised key path
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

// The normalised form of a key path: lower case, '\' separators, no leading "\registry\machine\" or
// "HKEY_LOCAL_MACHINE\", no leading or trailing separator.
std::string NormaliseKey(std::string_view path);
std::string Narrow(std::u16string_view s); // ASCII; other characters become '?'
std::u16string Widen(std::string_view s);

void CreateKey(std::string_view key);
bool KeyExists(std::string_view key);
void DeleteKey(std::string_view key); // and its values; subkeys are separate keys
std::optional<Value> GetValue(std::string_view key, std::string_view name);
std::vector<Value> Values(std::string_view key);
// Writes (creating the key) and appends to the write log.
void SetValue(std::string_view key, std::string_view name, uint32_t type, const void* data, size_t bytes);
// Writes without logging: how tests preload the store.
void Preload(std::string_view key, std::string_view name, uint32_t type, const void* data, size_t bytes);
void PreloadDword(std::string_view key, std::string_view name, uint32_t value);
void PreloadString(std::string_view key, std::string_view name, std::u16string_view value); // REG_SZ, terminated
bool DeleteValue(std::string_view key, std::string_view name);

const std::vector<WriteRecord>& WriteLog();
void ClearWriteLog();
// Empties the store and the log.
void Reset();

// The device key of the adapter (the key the kernel side reads its values under, and the primary display
// device's key on the user side).
inline constexpr std::string_view kAdapterDeviceKey =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{5A54A1A0-0000-4000-8000-547A00000000}\\0000";

} // namespace plat::reg
