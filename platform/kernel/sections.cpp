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
    if (!section || !maximumSize || maximumSize->QuadPart <= 0 || file || pageProtection != PAGE_READWRITE ||
        allocationAttributes != SEC_COMMIT)
        return STATUS_INVALID_PARAMETER;
    if (k.sectionCreateFail.hit())
        return STATUS_INSUFFICIENT_RESOURCES;
    const size_t bytes = (size_t(maximumSize->QuadPart) + 0xFFF) & ~size_t(0xFFF);
    HANDLE handle = reinterpret_cast<HANDLE>(k.nextHandle++);
    k.sections[handle] = SectionObject{std::make_shared<std::vector<uint8_t>>(bytes, 0)};
    *section = handle;
    return STATUS_SUCCESS;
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
    if (process != NtCurrentProcess() || !baseAddress || !viewSize || (sectionOffset && sectionOffset->QuadPart))
        return STATUS_INVALID_PARAMETER;
    if (k.sectionMapFail.hit())
        return STATUS_NO_MEMORY;
    std::vector<uint8_t>& bytes = *it->second.memory;
    if (*viewSize > bytes.size())
        return STATUS_INVALID_PARAMETER;
    // Views are whole pages.
    *viewSize = *viewSize == 0 ? bytes.size() : (*viewSize + 0xFFF) & ~SIZE_T(0xFFF);
    *baseAddress = bytes.data();
    k.sectionViews[{k.current, bytes.data()}] = SectionView{it->second.memory, *viewSize};
    plat::AddUserRange(k.current, bytes.data(), *viewSize);
    return STATUS_SUCCESS;
}

NTSTATUS ZwUnmapViewOfSection(HANDLE process, PVOID baseAddress) {
    auto& k = K();
    if (process != NtCurrentProcess())
        return STATUS_INVALID_PARAMETER;
    auto it = k.sectionViews.find({k.current, baseAddress});
    if (it == k.sectionViews.end())
        return STATUS_NOT_MAPPED_VIEW;
    if (k.sectionUnmapFail.hit())
        return STATUS_UNSUCCESSFUL;
    plat::RemoveUserRange(k.current, baseAddress);
    k.sectionViews.erase(it);
    return STATUS_SUCCESS;
}

namespace plat::detail {
bool CloseSectionHandle(HANDLE handle) {
    auto& k = K();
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
