/*
 * Answers the main module's path from one shared state that tests set, counting calls that fail as
 * well. The null-module check comes first, then the forced failure, then the buffer checks.
 */
#include "platform/win32/module.h"

#include <cstring>

namespace {

struct ModuleState {
    std::string path = plat::win32::kDefaultModulePath;
    bool fails = false;
    size_t calls = 0;
};

ModuleState& ModuleStateLocal() {
    static ModuleState state;
    return state;
}

} // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    ModuleState& s = ModuleStateLocal();
    ++s.calls;
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (s.fails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t length = s.path.size();
    // Equal lengths do not fit either, because the terminator needs a byte: a 10-character path
    // with size 10 gives 9 characters, the terminator and the answer 10.
    if (length >= size) {
        std::memcpy(buffer, s.path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, s.path.c_str(), length + 1);
    return static_cast<DWORD>(length);
}

namespace plat::win32 {

void SetModuleFileName(const std::string& path) {
    ModuleStateLocal().path = path;
}
void SetModuleFileNameFails(bool fails) {
    ModuleStateLocal().fails = fails;
}
size_t ModuleFileNameCalls() {
    return ModuleStateLocal().calls;
}
void ResetModuleFileName() {
    ModuleStateLocal() = ModuleState{};
}

} // namespace plat::win32
