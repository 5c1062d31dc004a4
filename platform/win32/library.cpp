#include "platform/win32/library.h"

#include <algorithm>
#include <cctype>
#include <list>

namespace {

struct Library {
    std::string name; // as registered
    std::map<std::string, FARPROC> exports;
    int loads = 0;
};

struct LibraryState {
    std::list<Library> libraries; // stable addresses: a library's handle is its record
    std::vector<std::string> calls;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Library* Find(const std::string& name) {
    for (Library& library : State().libraries)
        if (Lower(library.name) == Lower(name))
            return &library;
    return nullptr;
}

Library* Loaded(HMODULE module) {
    for (Library& library : State().libraries)
        if (reinterpret_cast<HMODULE>(&library) == module && library.loads > 0)
            return &library;
    return nullptr;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    State().calls.push_back(std::string("LoadLibraryA ") + (name ? name : ""));
    Library* library = name ? Find(name) : nullptr;
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++library->loads;
    return reinterpret_cast<HMODULE>(library);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    State().calls.push_back(std::string("GetProcAddress ") + (name ? name : ""));
    Library* library = Loaded(module);
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto found = name ? library->exports.find(name) : library->exports.end();
    if (found == library->exports.end() || !found->second) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return found->second;
}

BOOL FreeLibrary(HMODULE module) {
    Library* library = Loaded(module);
    State().calls.push_back("FreeLibrary " + (library ? library->name : std::string()));
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --library->loads;
    return TRUE;
}

namespace plat::win32 {

void RegisterLibrary(const std::string& name, const std::map<std::string, FARPROC>& exports) {
    if (Library* library = Find(name)) {
        library->exports = exports;
        return;
    }
    State().libraries.push_back({name, exports, 0});
}

int LibraryLoadCount(const std::string& name) {
    const Library* library = Find(name);
    return library ? library->loads : 0;
}

std::vector<std::string> LibraryCalls() {
    return State().calls;
}

void ResetLibraries() {
    State() = LibraryState{};
}

} // namespace plat::win32
