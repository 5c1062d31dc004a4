// Internal state of the kernel stand-in, shared by its source files.
#pragma once

#include "platform/kernel/fail_counter.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/control.h"

namespace plat::detail {

using FailCounter = plat::FailCounter;

struct PoolBlock {
    POOL_TYPE type;
    ULONG tag;
    size_t bytes;
};

struct ContiguousBlock {
    size_t bytes;
    uint64_t physical;
    MEMORY_CACHING_TYPE cache;
};

struct PhysicalRange {
    void* host;
    size_t bytes;
};

struct UserRange {
    uintptr_t base;
    size_t bytes;
    bool writable;
};

struct UserMapping {
    ProcessId pid;
    PMDL mdl;
};

} // namespace plat::detail

struct EPROCESS {
    plat::ProcessId pid;
    std::vector<plat::detail::UserRange> ranges;
    size_t references = 0;
};

struct CALLBACK_OBJECT {
    std::u16string name;
    struct Registration {
        PCALLBACK_FUNCTION fn;
        PVOID context;
        bool live;
    };
    std::vector<std::unique_ptr<Registration>> registrations;
};

namespace plat::detail {

struct OpenFile {
    FILE* fp;
    std::string path;
};

struct SectionObject {
    std::shared_ptr<std::vector<uint8_t>> memory; // null for "\\Device\\PhysicalMemory"
};
struct SectionView {
    std::shared_ptr<std::vector<uint8_t>> memory;
    size_t bytes;
};

struct KernelState {
    // pool
    std::map<const void*, PoolBlock> pool;
    size_t poolAllocations = 0;
    FailCounter poolFail;
    // contiguous memory and physical space
    std::map<const void*, ContiguousBlock> contiguous;
    FailCounter contiguousFail;
    uint64_t nextPhysical = 0x10000000ull;
    std::map<uint64_t, PhysicalRange> physical; // start -> range
    std::map<const void*, size_t> ioMappings;
    std::vector<std::pair<uint64_t, uint64_t>> ioMapRequests; // physical start, bytes (kept bounded)
    FailCounter ioSpaceFail;
    // MDLs
    std::set<PMDL> mdls;
    std::set<PMDL> locked;
    std::map<std::pair<ProcessId, void*>, UserMapping> userMappings; // (process, user address) -> mapping
    size_t freedWhileMapped = 0; // contiguous blocks freed while a process still mapped them
    FailCounter mdlFail, probeFail, userMapFail, guardedFail;
    // processes
    std::map<ProcessId, std::unique_ptr<EPROCESS>> processes;
    ProcessId current = kSystemProcess;
    ProcessId attached = kSystemProcess;
    // the current thread and the mode its request came from
    uintptr_t currentThread = 0x1000;
    KPROCESSOR_MODE previousMode = KernelMode;
    // IRQL, clock, DPCs
    KIRQL irql = PASSIVE_LEVEL;
    int64_t now = 0x01D0000000000000ll;
    int64_t stalledUs = 0;
    std::vector<uint32_t> stalls; // each stall's microseconds (kept bounded)
    size_t unboundedWaits = 0;
    std::function<void(PVOID)> waitHook;
    std::deque<KDPC*> dpcQueue;
    std::set<KTIMER*> timers;
    int fpDepth = 0;
    size_t fpSaves = 0;
    // callbacks, notify routines
    std::vector<std::unique_ptr<CALLBACK_OBJECT>> callbacks;
    std::vector<PLOAD_IMAGE_NOTIFY_ROUTINE> imageNotify;
    std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> processNotify;
    // output, files
    std::string debug;
    std::vector<std::string> debugLines;
    std::string sandbox;
    std::map<HANDLE, OpenFile> files;
    std::map<HANDLE, SectionObject> sections;
    std::map<std::pair<ProcessId, void*>, SectionView> sectionViews;
    FailCounter sectionCreateFail, sectionMapFail, sectionUnmapFail, sectionOpenFail;
    // Named synchronization events: the event of each name, and the name behind each open handle.
    std::map<std::u16string, std::shared_ptr<KEVENT>> namedEvents;
    std::map<HANDLE, std::u16string> eventHandles;
    FailCounter eventCreateFail;
    std::map<HANDLE, std::string> keys; // open registry keys: handle -> normalised path
    uintptr_t nextHandle = 0x100;
};

KernelState& K();
// ZwClose of a section handle; false when the handle is not a section.
bool CloseSectionHandle(HANDLE handle);
EPROCESS* FindProcess(ProcessId pid);
bool RangeIsUser(ProcessId pid, const void* address, size_t bytes, bool write);
std::string Narrow(const std::u16string& s);
std::u16string Lower(std::u16string s);
void ResetFiles();
bool CloseKeyHandle(HANDLE handle); // true when it was a key handle

} // namespace plat::detail
