// CreateFileW and CloseHandle inside the sandbox folder (plat::FileSandbox()). "C:\dir\name" and a name
// relative to the current directory both map below the folder; another drive, ".." or no sandbox is refused.
#include <sys/stat.h>

#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/win32_state.h"

using namespace plat::win32::detail;

namespace {

// Drops a device prefix and the C: drive, then rebuilds the rest part by part under the sandbox
// folder, so "\\?\C:\a\.\b" becomes sandbox + "/a/b". out is written only on success.
bool MapPath(LPCWSTR name, std::string* out) {
    const std::string& sandbox = plat::FileSandbox();
    if (!name || sandbox.empty())
        return false;
    std::u16string path(name);
    for (std::u16string prefix : {u"\\\\?\\", u"\\\\.\\"})
        if (path.rfind(prefix, 0) == 0)
            path = path.substr(prefix.size());
    if (path.size() >= 2 && path[1] == u':') {
        if (path[0] != u'c' && path[0] != u'C')
            return false;
        path = path.substr(2);
    }
    std::string rest = plat::reg::Narrow(path);
    std::string result = sandbox;
    size_t start = 0;
    // The bound is <= so that a start equal to the size still ends cleanly: it gives one empty
    // part, which is skipped, and then start passes the size.
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        // The drive's colon is already gone here, so a colon still present refuses the name.
        // Checking whole parts keeps a name such as "a..b" valid while ".." is refused.
        if (part == ".." || part.find('?') != std::string::npos || part.find(':') != std::string::npos)
            return false;
        if (!part.empty() && part != ".")
            result += "/" + part;
        start = end + 1;
    }
    // Nothing was appended, as for "C:\" or ".", so the name means the sandbox folder itself and
    // not a file in it.
    if (result == sandbox)
        return false;
    *out = result;
    return true;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// The disposition and whether the file exists choose the fopen mode; a null mode means refusal.
// access is ignored, so an opened file can be both read and written.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD attributes, HANDLE templateFile) {
    (void)access;
    (void)share;
    (void)security;
    (void)attributes;
    (void)templateFile;
    auto& w = W();
    std::string path;
    if (!MapPath(name, &path)) {
        w.lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    bool exists = IsFile(path);
    const char* mode = nullptr;
    switch (disposition) {
        case CREATE_NEW:
            mode = exists ? nullptr : "w+b";
            w.lastError = exists ? ERROR_FILE_EXISTS : 0;
            break;
        case CREATE_ALWAYS:
            mode = "w+b";
            break;
        case OPEN_EXISTING:
            mode = exists ? "r+b" : nullptr;
            w.lastError = exists ? 0 : ERROR_FILE_NOT_FOUND;
            break;
        case OPEN_ALWAYS:
            mode = exists ? "r+b" : "w+b";
            break;
        case TRUNCATE_EXISTING:
            // "w+b" would create a missing file, so existence is checked first to keep this
            // disposition from making one.
            mode = exists ? "w+b" : nullptr;
            w.lastError = exists ? 0 : ERROR_FILE_NOT_FOUND;
            break;
        default:
            w.lastError = ERROR_INVALID_PARAMETER;
            break;
    }
    if (!mode)
        return INVALID_HANDLE_VALUE;
    FILE* fp = std::fopen(path.c_str(), mode);
    if (!fp) {
        w.lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // The handle is a number from a counter, not an address; it serves only as the key into
    // w.files.
    HANDLE h = reinterpret_cast<HANDLE>(w.nextFile);
    w.nextFile += 4;
    w.files[h] = plat::win32::detail::OpenFile{fp, path};
    return h;
}

BOOL CloseHandle(HANDLE handle) {
    auto& w = W();
    auto it = w.files.find(handle);
    // A handle already closed is no longer in the map, so a second close fails here instead of
    // closing the stream twice.
    if (it == w.files.end()) {
        w.lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    std::fclose(it->second.fp);
    w.files.erase(it);
    return TRUE;
}

namespace plat::win32 {

size_t OpenFileHandles() {
    return W().files.size();
}

namespace detail {
// Has to run before ResetWin32 replaces the state, since the map holds the stream pointers needed
// to close them.
void ReleaseFiles() {
    for (auto& [h, f] : W().files)
        std::fclose(f.fp);
    W().files.clear();
}
} // namespace detail

} // namespace plat::win32

namespace plat::win32 {

// The stream is not entered in w.files, so OpenFileHandles does not count it and ReleaseFiles does
// not close it; the caller must use CrtFclose.
FILE* CrtFopen(const char* name, const char* mode) {
    if (!name || !mode)
        return nullptr;
    std::u16string wide;
    // Going through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (const char* c = name; *c; ++c)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    std::string path;
    if (!MapPath(wide.c_str(), &path))
        return nullptr;
    return std::fopen(path.c_str(), mode);
}

int CrtFclose(FILE* file) {
    return file ? std::fclose(file) : EOF;
}

} // namespace plat::win32
