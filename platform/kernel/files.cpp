// Zw file calls inside the test's sandbox folder. "\??\C:\dir\name" maps to <sandbox>/dir/name; a path that
// names another drive, climbs out with "..", or has no sandbox is refused.
#include <cstring>
#include <sys/stat.h>

#include "platform/kernel/kernel_state.h"

// Emulates file I/O on top of C stdio streams. An open call turns its kernel path into a host
// path, opens a stream and stores it in the shared kernel state under a fresh handle. Read, write,
// query and set calls look that handle up and work on the stream, whose own position serves as the
// file position. ZwClose or ResetFiles closes the stream and drops the entry, so a handle must not
// be used after either.
static bool KernelFileMapPath(const OBJECT_ATTRIBUTES* oa, std::string* out) {
    auto& k = plat::detail::K();
    if (!oa || !oa->ObjectName || !oa->ObjectName->Buffer || k.sandbox.empty())
        return false;
    // Length counts bytes, while the string constructor takes 16-bit units, hence the halving.
    std::u16string path(oa->ObjectName->Buffer, oa->ObjectName->Length / 2);
    std::u16string lower = plat::detail::Lower(path);
    // Prefixes are matched on the lowered copy but cut from both strings, so the two stay aligned
    // and the host path keeps the caller's letter case. At most one prefix is removed.
    for (std::u16string prefix : {u"\\??\\", u"\\dosdevices\\"})
        if (lower.rfind(prefix, 0) == 0) {
            path = path.substr(prefix.size());
            lower = lower.substr(prefix.size());
            break;
        }
    if (lower.rfind(u"c:\\", 0) != 0)
        return false;
    std::string rest = plat::detail::Narrow(path.substr(3));
    std::string result = k.sandbox;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        // A bad part refuses the whole path instead of being resolved, and out stays unwritten. A
        // "/" inside a part has to be refused because the host would treat it as another
        // separator.
        if (part == ".." || part.find('/') != std::string::npos || part.find('?') != std::string::npos)
            return false;
        if (!part.empty() && part != ".")
            result += "/" + part;
        start = end + 1;
    }
    *out = result;
    return true;
}

// True for regular files only; a directory of that name counts as absent.
static bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lets ZwCreateFile report a missing folder separately from a missing file, since fopen creates no
// folders. For /tmp/s/logs/a.txt it tests /tmp/s/logs.
static bool ParentExists(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    struct stat st;
    return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Hands the stream over to the handle table, which closes it in ZwClose or ResetFiles.
static HANDLE NewHandle(FILE* fp, const std::string& path) {
    auto& k = plat::detail::K();
    HANDLE h = reinterpret_cast<HANDLE>(k.nextHandle);
    k.nextHandle += 4;
    k.files[h] = plat::detail::OpenFile{fp, path};
    return h;
}

NTSTATUS ZwCreateFile(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* iosb,
                      LARGE_INTEGER* allocationSize, ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                      ULONG options, PVOID eaBuffer, ULONG eaLength) {
    (void)access;
    (void)allocationSize;
    (void)fileAttributes;
    (void)shareAccess;
    (void)options;
    (void)eaBuffer;
    (void)eaLength;
    if (!handle || !iosb)
        return STATUS_INVALID_PARAMETER;
    std::string path;
    if (!KernelFileMapPath(attributes, &path))
        return STATUS_OBJECT_NAME_INVALID;
    // From here on failures are also recorded in iosb, except for an unknown disposition; the
    // refusals above leave it untouched.
    if (!ParentExists(path))
        return iosb->Status = STATUS_OBJECT_PATH_NOT_FOUND;
    bool exists = Exists(path);
    FILE* fp = nullptr;
    ULONG_PTR info = 0;
    // The mode decides whether content survives: "r+b" keeps it and needs an existing file, while
    // "w+b" creates or truncates. That is why the existence checks come before fopen, and why
    // exists was sampled earlier: afterwards the file would be there either way and info could not
    // tell created from opened.
    switch (disposition) {
        case FILE_OPEN_IF:
            fp = std::fopen(path.c_str(), exists ? "r+b" : "w+b");
            info = exists ? FILE_OPENED : FILE_CREATED;
            break;
        case FILE_OVERWRITE_IF:
        case FILE_SUPERSEDE:
            fp = std::fopen(path.c_str(), "w+b");
            info = exists ? FILE_OVERWRITTEN : FILE_CREATED;
            break;
        case FILE_OPEN:
            if (!exists)
                return iosb->Status = STATUS_OBJECT_NAME_NOT_FOUND;
            fp = std::fopen(path.c_str(), "r+b");
            info = FILE_OPENED;
            break;
        case FILE_CREATE:
            if (exists)
                return iosb->Status = STATUS_OBJECT_NAME_INVALID;
            fp = std::fopen(path.c_str(), "w+b");
            info = FILE_CREATED;
            break;
        case FILE_OVERWRITE:
            if (!exists)
                return iosb->Status = STATUS_OBJECT_NAME_NOT_FOUND;
            fp = std::fopen(path.c_str(), "w+b");
            info = FILE_OVERWRITTEN;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    if (!fp)
        return iosb->Status = STATUS_ACCESS_DENIED;
    *handle = NewHandle(fp, path);
    iosb->Status = STATUS_SUCCESS;
    iosb->Information = info;
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenFile(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* iosb,
                    ULONG shareAccess, ULONG options) {
    (void)access;
    (void)shareAccess;
    (void)options;
    if (!handle || !iosb)
        return STATUS_INVALID_PARAMETER;
    std::string path;
    if (!KernelFileMapPath(attributes, &path))
        return STATUS_OBJECT_NAME_INVALID;
    if (!Exists(path))
        return iosb->Status = STATUS_OBJECT_NAME_NOT_FOUND;
    // The stream is read-only whatever access was requested, so ZwWriteFile on such a handle
    // reports STATUS_UNSUCCESSFUL for a non-empty write.
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return iosb->Status = STATUS_ACCESS_DENIED;
    *handle = NewHandle(fp, path);
    iosb->Status = STATUS_SUCCESS;
    iosb->Information = FILE_OPENED;
    return STATUS_SUCCESS;
}

// The result points into the handle table, so it is valid only until that entry is erased.
static plat::detail::OpenFile* KernelFileFind(HANDLE h) {
    auto it = plat::detail::K().files.find(h);
    return it == plat::detail::K().files.end() ? nullptr : &it->second;
}

NTSTATUS ZwReadFile(HANDLE handle, HANDLE event, PVOID apc, PVOID apcContext, IO_STATUS_BLOCK* iosb, PVOID buffer,
                    ULONG length, LARGE_INTEGER* offset, ULONG* key) {
    (void)event;
    (void)apc;
    (void)apcContext;
    (void)key;
    plat::detail::OpenFile* f = KernelFileFind(handle);
    if (!f)
        return STATUS_INVALID_HANDLE;
    // Without an offset the read continues where the stream stands.
    if (offset)
        std::fseek(f->fp, static_cast<long>(offset->QuadPart), SEEK_SET);
    size_t n = std::fread(buffer, 1, length, f->fp);
    iosb->Information = n;
    // A short read is still a success. With a 10-byte file, a 16-byte read from 0 returns 10
    // bytes, and the next one returns 0 and STATUS_END_OF_FILE. A zero-length read succeeds.
    iosb->Status = (n == 0 && length) ? STATUS_END_OF_FILE : STATUS_SUCCESS;
    return iosb->Status;
}

NTSTATUS ZwWriteFile(HANDLE handle, HANDLE event, PVOID apc, PVOID apcContext, IO_STATUS_BLOCK* iosb,
                     const void* buffer, ULONG length, LARGE_INTEGER* offset, ULONG* key) {
    (void)event;
    (void)apc;
    (void)apcContext;
    (void)key;
    plat::detail::OpenFile* f = KernelFileFind(handle);
    if (!f)
        return STATUS_INVALID_HANDLE;
    if (offset)
        std::fseek(f->fp, static_cast<long>(offset->QuadPart), SEEK_SET);
    size_t n = std::fwrite(buffer, 1, length, f->fp);
    // Pushes the data out of the stdio buffer, so that another handle or the test itself can see
    // it in the host file before this one is closed.
    std::fflush(f->fp);
    iosb->Information = n;
    iosb->Status = n == length ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    return iosb->Status;
}

NTSTATUS ZwQueryInformationFile(HANDLE handle, IO_STATUS_BLOCK* iosb, PVOID info, ULONG length,
                                FILE_INFORMATION_CLASS cls) {
    plat::detail::OpenFile* f = KernelFileFind(handle);
    if (!f)
        return STATUS_INVALID_HANDLE;
    if (cls == FileStandardInformation && length >= sizeof(FILE_STANDARD_INFORMATION)) {
        // The size is found by seeking to the end, so the position is saved and restored;
        // otherwise the caller's next read without an offset would start at the end.
        long pos = std::ftell(f->fp);
        std::fseek(f->fp, 0, SEEK_END);
        long end = std::ftell(f->fp);
        std::fseek(f->fp, pos, SEEK_SET);
        auto* out = static_cast<FILE_STANDARD_INFORMATION*>(info);
        std::memset(out, 0, sizeof(*out));
        out->EndOfFile.QuadPart = end;
        // Rounds up to whole 4096-byte units: 5000 becomes 8192, and 0 stays 0.
        out->AllocationSize.QuadPart = (end + 4095) & ~4095L;
        out->NumberOfLinks = 1;
    } else if (cls == FilePositionInformation && length >= sizeof(FILE_POSITION_INFORMATION)) {
        static_cast<FILE_POSITION_INFORMATION*>(info)->CurrentByteOffset.QuadPart = std::ftell(f->fp);
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    iosb->Status = STATUS_SUCCESS;
    iosb->Information = length;
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetInformationFile(HANDLE handle, IO_STATUS_BLOCK* iosb, PVOID info, ULONG length,
                              FILE_INFORMATION_CLASS cls) {
    plat::detail::OpenFile* f = KernelFileFind(handle);
    if (!f)
        return STATUS_INVALID_HANDLE;
    if (cls != FilePositionInformation || length < sizeof(FILE_POSITION_INFORMATION))
        return STATUS_INVALID_PARAMETER;
    // Moves the point where the next read or write without an offset begins.
    std::fseek(f->fp, static_cast<long>(static_cast<FILE_POSITION_INFORMATION*>(info)->CurrentByteOffset.QuadPart),
               SEEK_SET);
    iosb->Status = STATUS_SUCCESS;
    iosb->Information = 0;
    return STATUS_SUCCESS;
}

// Section, file and key handles all close through here, tried in that order; a handle none of them
// knows yields STATUS_INVALID_HANDLE.
NTSTATUS ZwClose(HANDLE handle) {
    if (plat::detail::CloseSectionHandle(handle))
        return STATUS_SUCCESS;
    auto& k = plat::detail::K();
    auto it = k.files.find(handle);
    if (it == k.files.end())
        return plat::detail::CloseKeyHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
    std::fclose(it->second.fp);
    k.files.erase(it);
    return STATUS_SUCCESS;
}

namespace plat {
// Affects only paths mapped afterwards; files already open keep their streams.
void SetFileSandbox(const std::string& folder) {
    detail::K().sandbox = folder;
}
const std::string& FileSandbox() {
    return detail::K().sandbox;
}
size_t OpenFileHandles() {
    return detail::K().files.size();
}
} // namespace plat

namespace plat::detail {
// Closes streams the test left open before forgetting them. The sandbox folder and the handle
// counter are not touched here.
void ResetFiles() {
    for (auto& [h, f] : K().files)
        std::fclose(f.fp);
    K().files.clear();
}
} // namespace plat::detail
