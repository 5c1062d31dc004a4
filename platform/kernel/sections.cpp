// Sections backed by the paging file and their views in the current process.
#include <algorithm>
#include <cstring>

#include "platform/kernel/control.h"
#include "platform/kernel/kernel_state.h"

using namespace plat::detail;

NTSTATUS ZwCreateSection(HANDLE* section, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, LARGE_INTEGER* maximumSize,
                         ULONG pageProtection, ULONG allocationAttributes, HANDLE file) {
    (void)access;
    (void)attributes;
    auto& k = K();
    // Only committed, read-write sections without a file are supported. The arguments are checked
    // before the failure trigger, so a rejected call never reaches it.
    if (!section || !maximumSize || maximumSize->QuadPart <= 0 || file || pageProtection != PAGE_READWRITE ||
        allocationAttributes != SEC_COMMIT)
        return STATUS_INVALID_PARAMETER;
    if (k.sectionCreateFail.hit())
        return STATUS_INSUFFICIENT_RESOURCES;
    // Rounds up to whole 4 KiB pages: 0x1001 becomes 0x2000, while 0x1000 stays 0x1000.
    const size_t bytes = (size_t(maximumSize->QuadPart) + 0xFFF) & ~size_t(0xFFF);
    HANDLE handle = reinterpret_cast<HANDLE>(k.nextHandle++);
    // The zero-filled memory is held through a shared pointer, because views take their own
    // reference and may outlive the section handle.
    k.sections[handle] = SectionObject{std::make_shared<std::vector<uint8_t>>(bytes, 0)};
    *section = handle;
    return STATUS_SUCCESS;
}

namespace {
constexpr char16_t kPhysicalMemoryName[] = u"\\Device\\PhysicalMemory";

// A view of physical memory: the range must lie in one registered physical range.
NTSTATUS MapPhysicalView(PVOID* baseAddress, LARGE_INTEGER* sectionOffset, SIZE_T* viewSize) {
    auto& k = K();
    // Unlike a paged section, a physical view needs an explicit offset and a nonzero size; there
    // is no whole section to default to.
    if (!sectionOffset || sectionOffset->QuadPart < 0 || *viewSize == 0)
        return STATUS_INVALID_PARAMETER;
    PHYSICAL_ADDRESS first, last;
    first.QuadPart = sectionOffset->QuadPart;
    // The last address is inclusive: offset 0x1000 with size 0x1000 ends at 0x1FFF.
    last.QuadPart = sectionOffset->QuadPart + LONGLONG(*viewSize) - 1;
    auto* host = static_cast<uint8_t*>(MmGetVirtualForPhysical(first));
    // Both ends must translate, and their host addresses must be exactly size - 1 apart. This
    // rejects a range whose ends fall in separately placed host blocks.
    if (!host || MmGetVirtualForPhysical(last) != host + (*viewSize - 1))
        return STATUS_CONFLICTING_ADDRESSES;
    if (k.sectionMapFail.hit())
        return STATUS_NO_MEMORY;
    *baseAddress = host;
    // The view has no backing pointer because the host memory belongs to the physical range, so
    // unmapping does not free it.
    k.sectionViews[{k.current, host}] = SectionView{nullptr, *viewSize};
    plat::AddUserRange(k.current, host, *viewSize);
    return STATUS_SUCCESS;
}
} // namespace

NTSTATUS ZwOpenSection(HANDLE* section, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
    (void)access;
    auto& k = K();
    if (!section || !attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer)
        return STATUS_INVALID_PARAMETER;
    const UNICODE_STRING& name = *attributes->ObjectName;
    // Length is in bytes and the buffer may lack a terminator, so the string is built from an
    // explicit character count.
    const std::u16string given(name.Buffer, name.Length / 2);
    std::u16string lower = given, wanted = kPhysicalMemoryName;
    // Both names are folded, so the comparison ignores the case of ASCII letters.
    for (auto* t : {&lower, &wanted})
        for (char16_t& c : *t)
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c - u'A' + u'a');
    if (lower != wanted)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (k.sectionOpenFail.hit())
        return STATUS_INSUFFICIENT_RESOURCES;
    HANDLE handle = reinterpret_cast<HANDLE>(k.nextHandle++);
    // Null memory is what marks a physical-memory section; ZwMapViewOfSection tests it to choose
    // the mapping path.
    k.sections[handle] = SectionObject{nullptr};
    *section = handle;
    return STATUS_SUCCESS;
}

KEVENT* IoCreateSynchronizationEvent(UNICODE_STRING* name, HANDLE* handle) {
    auto& k = K();
    if (!name || !name->Buffer || !handle)
        return nullptr;
    if (k.eventCreateFail.hit())
        return nullptr;
    const std::u16string key(name->Buffer, name->Length / 2);
    // Indexing adds an empty slot for a new name. For a known name the existing event comes back
    // with its signal state unchanged, and only the handle is new.
    std::shared_ptr<KEVENT>& event = k.namedEvents[key];
    if (!event) {
        event = std::make_shared<KEVENT>();
        KeInitializeEvent(event.get(), SynchronizationEvent, FALSE);
    }
    *handle = reinterpret_cast<HANDLE>(k.nextHandle++);
    // These entries act as the event's reference count: CloseSectionHandle scans them for the same
    // name before dropping the event.
    k.eventHandles[*handle] = key;
    return event.get();
}

NTSTATUS ZwMapViewOfSection(HANDLE section, HANDLE process, PVOID* baseAddress, ULONG_PTR zeroBits, SIZE_T commitSize,
                            LARGE_INTEGER* sectionOffset, SIZE_T* viewSize, SECTION_INHERIT inherit,
                            ULONG allocationType, ULONG pageProtection) {
    (void)zeroBits;
    (void)commitSize;
    (void)inherit;
    (void)allocationType;
    (void)pageProtection;
    auto& k = K();
    auto it = k.sections.find(section);
    if (it == k.sections.end())
        return STATUS_INVALID_HANDLE;
    if (process != NtCurrentProcess() || !baseAddress || !viewSize)
        return STATUS_INVALID_PARAMETER;
    // Physical sections branch off before the offset check, since their offset is the physical
    // address, whereas a paged section must be mapped from its start.
    if (!it->second.memory)
        return MapPhysicalView(baseAddress, sectionOffset, viewSize);
    if (sectionOffset && sectionOffset->QuadPart)
        return STATUS_INVALID_PARAMETER;
    if (k.sectionMapFail.hit())
        return STATUS_NO_MEMORY;
    std::vector<uint8_t>& bytes = *it->second.memory;
    // The size is checked before rounding. The section is itself a whole number of pages, so
    // rounding cannot pass its end: 0x1800 in a 0x2000-byte section becomes 0x2000.
    if (*viewSize > bytes.size())
        return STATUS_INVALID_PARAMETER;
    // Views are whole pages.
    *viewSize = *viewSize == 0 ? bytes.size() : (*viewSize + 0xFFF) & ~SIZE_T(0xFFF);
    *baseAddress = bytes.data();
    // Storing the shared pointer keeps the bytes alive after the section handle is closed, until
    // the view is erased.
    k.sectionViews[{k.current, bytes.data()}] = SectionView{it->second.memory, *viewSize};
    plat::AddUserRange(k.current, bytes.data(), *viewSize);
    return STATUS_SUCCESS;
}

NTSTATUS ZwUnmapViewOfSection(HANDLE process, PVOID baseAddress) {
    auto& k = K();
    if (process != NtCurrentProcess())
        return STATUS_INVALID_PARAMETER;
    // The base must be the exact address returned by the mapping, in the same current process; an
    // address inside the view is not found.
    auto it = k.sectionViews.find({k.current, baseAddress});
    if (it == k.sectionViews.end())
        return STATUS_NOT_MAPPED_VIEW;
    // An injected failure leaves the view and its user range in place, so the unmap can be tried
    // again.
    if (k.sectionUnmapFail.hit())
        return STATUS_UNSUCCESSFUL;
    // The user range goes first, because erasing the view may release the last reference to the
    // memory it describes.
    plat::RemoveUserRange(k.current, baseAddress);
    k.sectionViews.erase(it);
    return STATUS_SUCCESS;
}

namespace plat::detail {
bool CloseSectionHandle(HANDLE handle) {
    auto& k = K();
    // A named event's handle: the event goes with its last handle.
    if (auto e = k.eventHandles.find(handle); e != k.eventHandles.end()) {
        // The name is copied because erasing the entry destroys the string it refers to.
        const std::u16string name = e->second;
        k.eventHandles.erase(e);
        bool open = false;
        for (const auto& [h, n] : k.eventHandles)
            open = open || n == name;
        // Once the last handle is gone the event is freed, and pointers returned by
        // IoCreateSynchronizationEvent for that name become invalid.
        if (!open)
            k.namedEvents.erase(name);
        return true;
    }
    // False means the handle is neither an event nor a section, which lets the caller tell it from
    // a successful close.
    auto it = k.sections.find(handle);
    if (it == k.sections.end())
        return false;
    k.sections.erase(it);
    return true;
}
} // namespace plat::detail

namespace plat {
size_t OpenSections() {
    return detail::K().sections.size();
}
size_t SectionViews() {
    return detail::K().sectionViews.size();
}
void SectionOpenFailNth(size_t n) {
    detail::K().sectionOpenFail = {n, false};
}
void NamedEventCreateFailNth(size_t n) {
    detail::K().eventCreateFail = {n, false};
}
KEVENT* NamedEvent(const std::u16string& name) {
    auto& k = detail::K();
    // Uses find rather than indexing, so asking for an unknown name does not add an empty event.
    auto it = k.namedEvents.find(name);
    return it == k.namedEvents.end() ? nullptr : it->second.get();
}
size_t NamedEventHandles() {
    return detail::K().eventHandles.size();
}
void SectionCreateFailNth(size_t n) {
    detail::K().sectionCreateFail = {n, false};
}
void SectionMapFailNth(size_t n) {
    detail::K().sectionMapFail = {n, false};
}
void SectionUnmapFailNth(size_t n) {
    detail::K().sectionUnmapFail = {n, false};
}
} // namespace plat
