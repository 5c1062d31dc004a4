/*
 * Keeps a registry in memory as a flat map from key path to values, plus a log of writes. Each
 * function that takes a key path passes it through NormaliseKey, and value names are looked up in
 * lower case, so differing spellings reach the same entry. SetValue and the preload functions all
 * end in RegistryWrite, which differs for them only in whether the write is logged. The store is
 * one shared static object that keeps its contents between calls until Reset empties it. Lookups
 * return copies, while WriteLog exposes the live log by reference.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace plat::reg {
namespace {

struct Key {
    std::map<std::string, Value> values; // by lower-case name
};

struct Store {
    std::map<std::string, Key> keys;
    std::vector<WriteRecord> log;
};

Store& S() {
    static Store store;
    return store;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void RegistryWrite(std::string_view key, std::string_view name, uint32_t type, const void* data, size_t bytes,
                   bool log) {
    std::string k = NormaliseKey(key);
    Value v;
    v.name = std::string(name);
    v.type = type;
    // With no bytes the data pointer is not used, so it may be null.
    if (bytes)
        v.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    // The record copies the value, so it must be made before the value is moved into the map.
    if (log)
        S().log.push_back(WriteRecord{k, v.name, type, v.data});
    // Indexing creates a missing key, but not its parents, which remain separate entries.
    S().keys[k].values[Lower(name)] = std::move(v);
}

} // namespace

std::string NormaliseKey(std::string_view path) {
    // Lower-casing and slash conversion come first because the prefixes are matched in that form.
    // For example, "\Registry\Machine\System//Video\" ends up as "system\video".
    std::string p = Lower(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    for (std::string_view prefix : {"\\registry\\machine\\", "registry\\machine\\", "hkey_local_machine\\", "hklm\\"})
        if (p.rfind(prefix, 0) == 0) {
            p = p.substr(prefix.size());
            break;
        }
    while (!p.empty() && p.front() == '\\')
        p.erase(p.begin());
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    // Collapse doubled separators.
    std::string out;
    for (char c : p)
        if (!(c == '\\' && !out.empty() && out.back() == '\\'))
            out += c;
    return out;
}

std::string Narrow(std::u16string_view s) {
    std::string out;
    // Each UTF-16 unit gives one character, so the length is preserved; a surrogate pair becomes
    // two question marks.
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string Widen(std::string_view s) {
    std::u16string out;
    for (char c : s)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

void CreateKey(std::string_view key) {
    S().keys[NormaliseKey(key)];
}
bool KeyExists(std::string_view key) {
    return S().keys.count(NormaliseKey(key)) != 0;
}
void DeleteKey(std::string_view key) {
    S().keys.erase(NormaliseKey(key));
}

std::optional<Value> GetValue(std::string_view key, std::string_view name) {
    auto k = S().keys.find(NormaliseKey(key));
    if (k == S().keys.end())
        return std::nullopt;
    auto v = k->second.values.find(Lower(name));
    if (v == k->second.values.end())
        return std::nullopt;
    return v->second;
}

std::vector<Value> Values(std::string_view key) {
    std::vector<Value> out;
    auto k = S().keys.find(NormaliseKey(key));
    // Values come out in order of their lower-case names; a missing key gives an empty list.
    if (k != S().keys.end())
        for (auto& [n, v] : k->second.values)
            out.push_back(v);
    return out;
}

void SetValue(std::string_view key, std::string_view name, uint32_t type, const void* data, size_t bytes) {
    RegistryWrite(key, name, type, data, bytes, true);
}

void Preload(std::string_view key, std::string_view name, uint32_t type, const void* data, size_t bytes) {
    RegistryWrite(key, name, type, data, bytes, false);
}

void PreloadDword(std::string_view key, std::string_view name, uint32_t value) {
    Preload(key, name, REG_DWORD, &value, 4);
}

void PreloadString(std::string_view key, std::string_view name, std::u16string_view value) {
    std::u16string s(value);
    // The size includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    Preload(key, name, REG_SZ, s.c_str(), (s.size() + 1) * 2);
}

bool DeleteValue(std::string_view key, std::string_view name) {
    auto k = S().keys.find(NormaliseKey(key));
    return k != S().keys.end() && k->second.values.erase(Lower(name)) != 0;
}

const std::vector<WriteRecord>& WriteLog() {
    return S().log;
}
void ClearWriteLog() {
    S().log.clear();
}
void Reset() {
    S().keys.clear();
    S().log.clear();
}

} // namespace plat::reg
