/*
 * Serves Win32 page allocation calls from mmap and records each mapping's start and rounded length
 * in one shared state object. VirtualFree depends on that record, because munmap needs a length
 * its callers do not pass. The same object holds a call counter and two one-shot failure switches,
 * which the plat::win32 functions read, arm and reset.
 */
#include "platform/win32/virtual_memory.h"

#include <map>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct VirtualState {
    std::map<const void*, size_t> regions;
    size_t calls = 0;
    size_t failAt = 0; // absolute call number to fail, 0 = none
    bool failFree = false;
};

VirtualState& VirtualMemoryState() {
    static VirtualState state;
    return state;
}

// Adding page - 1 before dividing rounds up: with 4096-byte pages, 5000 gives 9095 / 4096 = 2
// pages, so 8192.
size_t PageRound(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

int Protection(DWORD protect) {
    switch (protect) {
        case PAGE_NOACCESS:
            return PROT_NONE;
        case PAGE_READONLY:
            return PROT_READ;
        case PAGE_READWRITE:
            return PROT_READ | PROT_WRITE;
        case PAGE_EXECUTE:
            return PROT_EXEC;
        case PAGE_EXECUTE_READ:
            return PROT_READ | PROT_EXEC;
        case PAGE_EXECUTE_READWRITE:
            return PROT_READ | PROT_WRITE | PROT_EXEC;
        default:
            return -1;
    }
}

} // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    VirtualState& s = VirtualMemoryState();
    // Counted before any check, so refused requests also move the count towards failAt.
    ++s.calls;
    if (s.failAt != 0 && s.calls == s.failAt) {
        s.failAt = 0;
        return nullptr;
    }
    int prot = Protection(protect);
    if (address != nullptr || size == 0 || (allocationType & MEM_COMMIT) == 0 || prot < 0 || size > (SIZE_T(1) << 30))
        return nullptr;
    size_t bytes = PageRound(size);
    void* p = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr; // a host that refuses writable and executable pages fails the commit
    s.regions[p] = bytes;
    return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    VirtualState& s = VirtualMemoryState();
    // Tested before the arguments, so a call that would be refused anyway also uses up the switch.
    if (s.failFree) {
        s.failFree = false;
        return 0;
    }
    // Matches only a region's exact start; a pointer into its middle is refused.
    auto it = s.regions.find(address);
    if (it == s.regions.end() || size != 0 || freeType != MEM_RELEASE)
        return 0;
    munmap(address, it->second);
    s.regions.erase(it);
    return 1;
}

namespace plat::win32 {

size_t VirtualCommitCount() {
    return VirtualMemoryState().regions.size();
}

size_t VirtualAllocCalls() {
    return VirtualMemoryState().calls;
}

size_t VirtualRegionSize(const void* address) {
    auto it = VirtualMemoryState().regions.find(address);
    return it == VirtualMemoryState().regions.end() ? 0 : it->second;
}

void VirtualAllocFailNth(size_t n) {
    // After 3 calls, n = 2 stores 5, so the second call from now fails.
    VirtualMemoryState().failAt = n == 0 ? 0 : VirtualMemoryState().calls + n;
}

void VirtualFreeFailNext() {
    VirtualMemoryState().failFree = true;
}

void ResetVirtualMemory() {
    VirtualState& s = VirtualMemoryState();
    // Unmap before clearing, as the map holds the only record of the lengths.
    for (auto& [p, bytes] : s.regions)
        munmap(const_cast<void*>(p), bytes);
    s.regions.clear();
    s.calls = 0;
    s.failAt = 0;
    s.failFree = false;
}

} // namespace plat::win32
