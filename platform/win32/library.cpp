/*
 * Modules are records in one process-wide list, and a handle is the address of its record.
 * RegisterLibrary puts a module in; LoadLibraryA then finds it by name and counts a load,
 * GetProcAddress looks up an entry while that count is above zero, and FreeLibrary counts it down.
 * These three calls are logged whether they succeed or fail. The list and log are shared without a
 * lock.
 */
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

LibraryState& LibraryStateLocal() {
    static LibraryState state;
    return state;
}

std::string LibraryLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Library* LibraryFind(const std::string& name) {
    for (Library& library : LibraryStateLocal().libraries)
        if (LibraryLower(library.name) == LibraryLower(name))
            return &library;
    return nullptr;
}

// Compares addresses and never dereferences the handle, so a foreign one is simply not found. A
// record whose loads have dropped to 0 is refused too.
Library* Loaded(HMODULE module) {
    for (Library& library : LibraryStateLocal().libraries)
        if (reinterpret_cast<HMODULE>(&library) == module && library.loads > 0)
            return &library;
    return nullptr;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    LibraryStateLocal().calls.push_back(std::string("LoadLibraryA ") + (name ? name : ""));
    Library* library = name ? LibraryFind(name) : nullptr;
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++library->loads;
    return reinterpret_cast<HMODULE>(library);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    LibraryStateLocal().calls.push_back(std::string("GetProcAddress ") + (name ? name : ""));
    Library* library = Loaded(module);
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Entry names are matched exactly, unlike module names. A null name, or an entry registered
    // with a null pointer, counts as not exported.
    const auto found = name ? library->exports.find(name) : library->exports.end();
    if (found == library->exports.end() || !found->second) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return found->second;
}

BOOL FreeLibrary(HMODULE module) {
    Library* library = Loaded(module);
    LibraryStateLocal().calls.push_back("FreeLibrary " + (library ? library->name : std::string()));
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --library->loads;
    return TRUE;
}

namespace plat::win32 {

void RegisterLibrary(const std::string& name, const std::map<std::string, FARPROC>& exports) {
    // Registering a known name again swaps only its exports; the record keeps its address and load
    // count, so handles already given out still work.
    if (Library* library = LibraryFind(name)) {
        library->exports = exports;
        return;
    }
    LibraryStateLocal().libraries.push_back({name, exports, 0});
}

int LibraryLoadCount(const std::string& name) {
    const Library* library = LibraryFind(name);
    return library ? library->loads : 0;
}

std::vector<std::string> LibraryCalls() {
    return LibraryStateLocal().calls;
}

void ResetLibraries() {
    LibraryStateLocal() = LibraryState{};
}

} // namespace plat::win32
