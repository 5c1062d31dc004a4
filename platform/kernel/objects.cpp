// Strings, callback objects, notify routines, debugger output and the reset of the whole stand-in.
#include <cstdarg>
#include <cstring>

#include "platform/kernel/kernel_state.h"

using namespace plat::detail;

namespace plat::detail {
// Lossy by design of the mapping: each UTF-16 unit from 0x80 up becomes one '?', so a surrogate
// pair yields two. The result has as many characters as the input has units.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}
// Works on its own copy and folds ASCII letters only; accented letters keep their case, so names
// that differ in those still compare as different.
std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}
} // namespace plat::detail

// ---------------------------------------------------------------- strings
void RtlInitUnicodeString(UNICODE_STRING* dest, const WCHAR* source) {
    // A null source leaves n at 0 and yields a null Buffer with both lengths 0. An empty but
    // non-null source instead gets Length 0 and MaximumLength 2, for its terminator.
    size_t n = 0;
    if (source)
        while (source[n])
            ++n;
    // Nothing is copied: dest points into the source, which must outlive it. Such a string must
    // not go to RtlFreeUnicodeString, which would hand the borrowed pointer to the pool.
    dest->Buffer = const_cast<WCHAR*>(source);
    dest->Length = static_cast<USHORT>(n * 2);
    dest->MaximumLength = static_cast<USHORT>(source ? n * 2 + 2 : 0);
}

void RtlInitAnsiString(ANSI_STRING* dest, const CHAR* source) {
    size_t n = source ? std::strlen(source) : 0;
    dest->Buffer = const_cast<CHAR*>(source);
    dest->Length = static_cast<USHORT>(n);
    dest->MaximumLength = static_cast<USHORT>(source ? n + 1 : 0);
}

NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* dest, const ANSI_STRING* source, BOOLEAN allocate) {
    size_t n = source->Length;
    // Byte counts must fit a USHORT with the terminator included. 32766 characters need 65534
    // bytes and pass; 32767 need 65536 and are refused, even when the caller supplies the buffer.
    if (n * 2 + 2 > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    // With allocate set, the old Buffer pointer is overwritten and the caller must release the new
    // one with RtlFreeUnicodeString. Otherwise the caller's buffer is used and has to hold the
    // text, though not a terminator.
    if (allocate) {
        dest->Buffer = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, n * 2 + 2, 0x72747355 /* 'Ustr' */));
        if (!dest->Buffer)
            return STATUS_NO_MEMORY;
        dest->MaximumLength = static_cast<USHORT>(n * 2 + 2);
    } else if (dest->MaximumLength < n * 2) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < n; ++i)
        dest->Buffer[i] = static_cast<unsigned char>(source->Buffer[i]);
    // A caller's buffer may hold the text exactly: 3 characters with MaximumLength 6 are converted
    // but left unterminated.
    if (dest->MaximumLength >= n * 2 + 2)
        dest->Buffer[n] = 0;
    dest->Length = static_cast<USHORT>(n * 2);
    return STATUS_SUCCESS;
}

// Clearing the fields means a second call on the same string finds a null Buffer and frees
// nothing.
void RtlFreeUnicodeString(UNICODE_STRING* string) {
    if (string->Buffer)
        ExFreePoolWithTag(string->Buffer, 0);
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

// Unlike memcmp, this returns the length of the equal prefix: 1,2,3 against 1,2,9 gives 2. The
// blocks are equal when the result is the byte count passed in, not when it is 0.
LONG RtlCompareMemory(const void* a, const void* b, SIZE_T bytes) {
    auto* x = static_cast<const uint8_t*>(a);
    auto* y = static_cast<const uint8_t*>(b);
    SIZE_T i = 0;
    while (i < bytes && x[i] == y[i])
        ++i;
    return static_cast<LONG>(i);
}

// ---------------------------------------------------------------- callback objects
static std::u16string NameOf(const OBJECT_ATTRIBUTES* oa) {
    if (!oa || !oa->ObjectName || !oa->ObjectName->Buffer)
        return {};
    // Length is in bytes, hence the halving; the name need not be terminated.
    return std::u16string(oa->ObjectName->Buffer, oa->ObjectName->Length / 2);
}

// The returned pointer is owned by the callbacks list. Each object has its own heap block, so the
// pointer survives growth of the list, but not DeleteSystemCallback or ResetKernel.
static CALLBACK_OBJECT* FindCallback(const std::u16string& name) {
    for (auto& cb : K().callbacks)
        if (Lower(cb->name) == Lower(name))
            return cb.get();
    return nullptr;
}

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* object, OBJECT_ATTRIBUTES* attributes, BOOLEAN create,
                          BOOLEAN allowMultiple) {
    (void)allowMultiple;
    std::u16string name = NameOf(attributes);
    CALLBACK_OBJECT* cb = FindCallback(name);
    if (!cb) {
        if (!create)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        plat::CreateSystemCallback(name);
        // CreateSystemCallback returns nothing, so the new object is fetched by a second lookup.
        cb = FindCallback(name);
    }
    *object = cb;
    return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT object, PCALLBACK_FUNCTION function, PVOID context) {
    // The record's heap address serves as the handle, so it must not move when the vector grows;
    // that is why the vector holds pointers.
    auto reg = std::make_unique<CALLBACK_OBJECT::Registration>(CALLBACK_OBJECT::Registration{function, context, true});
    PVOID handle = reg.get();
    object->registrations.push_back(std::move(reg));
    return handle;
}

// The handle does not say which object it belongs to, so all are searched. The record is marked
// dead rather than erased, which lets a callback unregister itself while ExNotifyCallback is
// walking the same vector. An unknown handle has no effect.
void ExUnregisterCallback(PVOID registration) {
    for (auto& cb : K().callbacks)
        for (auto& r : cb->registrations)
            if (r.get() == registration)
                r->live = false;
}

// Runs in registration order and tests live just before each call, so a routine unregistered by an
// earlier one in the same pass is skipped.
void ExNotifyCallback(PCALLBACK_OBJECT object, PVOID arg1, PVOID arg2) {
    for (auto& r : object->registrations)
        if (r->live)
            r->fn(r->context, arg1, arg2);
}

// ---------------------------------------------------------------- notify routines
NTSTATUS PsSetLoadImageNotifyRoutine(PLOAD_IMAGE_NOTIFY_ROUTINE routine) {
    // Duplicates are kept: a routine registered twice runs twice per event and needs two removals.
    K().imageNotify.push_back(routine);
    return STATUS_SUCCESS;
}
NTSTATUS PsRemoveLoadImageNotifyRoutine(PLOAD_IMAGE_NOTIFY_ROUTINE routine) {
    auto& v = K().imageNotify;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == routine) {
            v.erase(it);
            return STATUS_SUCCESS;
        }
    return STATUS_NOT_FOUND;
}
// One entry point both adds and removes. Removal takes out the first match; an unknown routine
// gives STATUS_INVALID_PARAMETER, where the image-load counterpart gives STATUS_NOT_FOUND.
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove) {
    auto& v = K().processNotify;
    if (!remove) {
        v.push_back(routine);
        return STATUS_SUCCESS;
    }
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == routine) {
            v.erase(it);
            return STATUS_SUCCESS;
        }
    return STATUS_INVALID_PARAMETER;
}

// ---------------------------------------------------------------- debugger output
ULONG DbgPrint(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Output beyond 1023 characters is cut off. A negative result means formatting failed, and
    // then nothing is recorded.
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    // The same text is kept twice: joined in one string, and as one entry per call, whatever
    // newlines it contains.
    K().debug += buffer;
    K().debugLines.emplace_back(buffer);
    return 0;
}

namespace plat {
void CreateSystemCallback(const std::u16string& name) {
    if (FindCallback(name))
        return;
    auto cb = std::make_unique<CALLBACK_OBJECT>();
    cb->name = name;
    detail::K().callbacks.push_back(std::move(cb));
}
// Erasing destroys the object with its registrations, so pointers obtained from ExCreateCallback
// must not be used afterwards.
void DeleteSystemCallback(const std::u16string& name) {
    auto& v = detail::K().callbacks;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (Lower((*it)->name) == Lower(name)) {
            v.erase(it);
            return;
        }
}
void NotifySystemCallback(const std::u16string& name, PVOID arg1, PVOID arg2) {
    if (CALLBACK_OBJECT* cb = FindCallback(name))
        ExNotifyCallback(cb, arg1, arg2);
}
// Dead records stay in the vector after unregistering, so its size would count too many.
size_t CallbackRegistrations(const std::u16string& name) {
    CALLBACK_OBJECT* cb = FindCallback(name);
    size_t n = 0;
    if (cb)
        for (auto& r : cb->registrations)
            n += r->live;
    return n;
}
size_t LoadImageNotifyCount() {
    return detail::K().imageNotify.size();
}
size_t ProcessNotifyCount() {
    return detail::K().processNotify.size();
}
void FireLoadImage(const std::u16string& image, HANDLE pid) {
    UNICODE_STRING name;
    // Routines receive a non-const Buffer, so they are given a private copy that lasts until this
    // function returns.
    std::u16string copy = image;
    name.Buffer = copy.data();
    name.Length = static_cast<USHORT>(copy.size() * 2);
    name.MaximumLength = name.Length;
    IMAGE_INFO info{};
    // Iterating over a copy lets a routine add or remove registrations while it runs. Such changes
    // take effect at the next event; a routine removed during this pass is still called.
    auto routines = detail::K().imageNotify;
    for (auto r : routines)
        r(&name, pid, &info);
}
void FireProcessNotify(HANDLE parent, HANDLE pid, bool create) {
    auto routines = detail::K().processNotify;
    for (auto r : routines)
        r(parent, pid, create ? TRUE : FALSE);
}
// The reference follows later DbgPrint calls and ClearDebugOutput, whereas DebugLines returns a
// snapshot.
const std::string& DebugOutput() {
    return detail::K().debug;
}
std::vector<std::string> DebugLines() {
    return detail::K().debugLines;
}
void ClearDebugOutput() {
    detail::K().debug.clear();
    detail::K().debugLines.clear();
}

void ResetKernel() {
    auto& k = detail::K();
    detail::ResetFiles();
    // The maps hold raw addresses as keys, so the blocks must be freed before the state is
    // replaced below; afterwards their addresses would be lost.
    for (auto& [p, b] : k.pool)
        std::free(const_cast<void*>(p));
    for (auto& [p, b] : k.contiguous)
        std::free(const_cast<void*>(p));
    for (PMDL m : k.mdls)
        std::free(m);
    // Assigning through the reference replaces the contents in place. Processes, callbacks and
    // registrations go with the old state, so pointers to them are dead from here on.
    k = detail::KernelState{};
    // The startup object was lost with the old state; recreating it gives each test the same
    // starting point as a fresh program.
    CreateSystemCallback(u"\\Callback\\PowerState");
}

namespace {
// The system's callback objects exist from the start.
struct BootCallbacks {
    // Runs during static initialisation, before main, so K() has to be usable that early.
    BootCallbacks() { CreateSystemCallback(u"\\Callback\\PowerState"); }
} boot;
} // namespace
} // namespace plat
