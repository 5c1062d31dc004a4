// Pool, contiguous memory, the simulated physical address space, MDLs and user mappings.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/kernel/kernel_state.h"

using namespace plat::detail;

namespace plat::detail {
// Built on first use and shared by everything that calls it. Nothing here takes a lock.
KernelState& K() {
    static KernelState state;
    return state;
}
} // namespace plat::detail

// ---------------------------------------------------------------- pool
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
    auto& k = K();
    // Counts attempts, so allocations that are made to fail are included.
    ++k.poolAllocations;
    if (k.poolFail.hit())
        return nullptr;
    // A zero-byte request still gets one real byte, since malloc(0) may return null and that would
    // look like a failure.
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p)
        return nullptr;
    std::memset(p, 0xCD, bytes); // pool is not zeroed: callers must clear what they rely on
    k.pool[p] = PoolBlock{type, tag, bytes};
    return p;
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    auto& k = K();
    // Looking the block up first turns a double free or a foreign pointer into an immediate abort
    // instead of heap corruption.
    auto it = k.pool.find(block);
    if (it == k.pool.end()) {
        std::fprintf(stderr, "kernel stand-in: ExFreePoolWithTag of a block that is not pool (%p)\n", block);
        std::abort();
    }
    // A tag of zero skips the comparison; ExFreePool relies on this.
    if (tag != 0 && it->second.tag != tag) {
        std::fprintf(stderr, "kernel stand-in: pool block %p freed with tag %08x, allocated with %08x\n", block, tag,
                     it->second.tag);
        std::abort();
    }
    std::free(block);
    k.pool.erase(it);
}

void ExFreePool(PVOID block) {
    ExFreePoolWithTag(block, 0);
}

namespace plat {
size_t PoolLiveBlocks() {
    return detail::K().pool.size();
}
size_t PoolLiveBlocks(ULONG tag) {
    size_t n = 0;
    for (auto& [p, b] : detail::K().pool)
        n += b.tag == tag;
    return n;
}
size_t PoolLiveBlocks(POOL_TYPE type, ULONG tag) {
    size_t n = 0;
    for (auto& [p, b] : detail::K().pool)
        n += b.tag == tag && b.type == type;
    return n;
}
size_t PoolAllocationCount() {
    return detail::K().poolAllocations;
}
bool PoolIsLive(const void* block) {
    return detail::K().pool.count(block) != 0;
}
// Lists both pool and contiguous blocks; the result is empty when neither has a live block.
std::string PoolLeakReport() {
    std::ostringstream out;
    for (auto& [p, b] : detail::K().pool)
        out << "pool block " << p << " tag 0x" << std::hex << b.tag << std::dec << " type " << b.type << " " << b.bytes
            << " bytes\n";
    for (auto& [p, b] : detail::K().contiguous)
        out << "contiguous block " << p << " " << b.bytes << " bytes\n";
    return out.str();
}
void PoolFailNth(size_t n) {
    // Replaces the whole counter, so an earlier setting is discarded. PoolFailFrom differs only in
    // the second value.
    detail::K().poolFail = {n, false};
}
void PoolFailFrom(size_t n) {
    detail::K().poolFail = {n, true};
}
} // namespace plat

// ---------------------------------------------------------------- contiguous memory, physical space
PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T bytes, PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest,
                                             PHYSICAL_ADDRESS boundary, MEMORY_CACHING_TYPE cache) {
    (void)lowest;
    (void)boundary;
    auto& k = K();
    // The failure counter is tested last, so a request with a zero size or a bad cache type never
    // reaches it.
    if (bytes == 0 || cache < 0 || cache >= MmMaximumCacheType || k.contiguousFail.hit())
        return nullptr;
    // Rounds up to whole pages, as aligned_alloc expects a multiple of the alignment. With
    // 4096-byte pages, 5000 bytes become 8192.
    size_t rounded = (bytes + PAGE_SIZE - 1) & ~size_t(PAGE_SIZE - 1);
    uint64_t phys = k.nextPhysical;
    // Compares the last byte, not the end, with the limit; a limit of zero means none. A block of
    // 0x2000 at 0x10000000 fits when the limit is 0x10001FFF.
    if (highest.QuadPart != 0 && phys + rounded - 1 > uint64_t(highest.QuadPart))
        return nullptr;
    void* p = std::aligned_alloc(PAGE_SIZE, rounded);
    if (!p)
        return nullptr;
    std::memset(p, 0xCD, rounded);
    // Advances only once the memory is obtained, so a failed call uses up no physical addresses.
    // Steps are whole pages, which keeps each block page-aligned: after 0x2000 bytes at 0x10000000
    // the next starts at 0x10003000.
    k.nextPhysical += rounded + PAGE_SIZE; // a guard page between blocks
    // Keeps the requested size here, while the physical range below covers the rounded one.
    k.contiguous[p] = ContiguousBlock{bytes, phys, cache};
    k.physical[phys] = PhysicalRange{p, rounded};
    return p;
}

void MmFreeContiguousMemorySpecifyCache(PVOID base, SIZE_T bytes, MEMORY_CACHING_TYPE cache) {
    (void)bytes;
    (void)cache;
    auto& k = K();
    auto it = k.contiguous.find(base);
    if (it == k.contiguous.end()) {
        std::fprintf(stderr, "kernel stand-in: freeing contiguous memory that was not allocated (%p)\n", base);
        std::abort();
    }
    // Pages still mapped into a process must not be freed (the process would keep using them).
    const auto start = reinterpret_cast<uintptr_t>(base), end = start + it->second.bytes;
    // Half-open overlap test over the mappings of all processes. It reads the size from the MDL,
    // so a mapping has to be undone before its MDL is freed. The break counts a block once,
    // however many mappings touch it.
    for (auto& [key, m] : k.userMappings) {
        const auto a = reinterpret_cast<uintptr_t>(key.second);
        if (a < end && a + m.mdl->ByteCount > start) {
            ++k.freedWhileMapped;
            break;
        }
    }
    // The physical start is read from the contiguous entry, so that entry has to be erased second.
    k.physical.erase(it->second.physical);
    k.contiguous.erase(it);
    std::free(base);
}

// The map is ordered by physical start, so going from host address to physical takes a linear
// scan. An address outside every range gives zero.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID address) {
    PHYSICAL_ADDRESS out{};
    auto a = reinterpret_cast<uintptr_t>(address);
    for (auto& [phys, r] : K().physical) {
        auto h = reinterpret_cast<uintptr_t>(r.host);
        if (a >= h && a < h + r.bytes) {
            out.QuadPart = static_cast<LONGLONG>(phys + (a - h));
            return out;
        }
    }
    return out;
}

PVOID MmGetVirtualForPhysical(PHYSICAL_ADDRESS physical) {
    auto& k = K();
    auto p = static_cast<uint64_t>(physical.QuadPart);
    // Finds the first range starting after the address, then steps back to the last one starting
    // at or before it. With ranges of 0x2000 bytes at 0x10000000 and 0x10003000, 0x10001004 lands
    // in the first at offset 0x1004, and 0x10002010 falls in the gap and gives null.
    auto it = k.physical.upper_bound(p);
    if (it == k.physical.begin())
        return nullptr;
    --it;
    if (p >= it->first + it->second.bytes)
        return nullptr;
    return static_cast<uint8_t*>(it->second.host) + (p - it->first);
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T bytes, MEMORY_CACHING_TYPE cache) {
    (void)cache;
    auto& k = K();
    auto p = static_cast<uint64_t>(physical.QuadPart);
    // At the limit the older half is dropped at once, so the newest requests stay in order.
    if (k.ioMapRequests.size() >= plat::kKernelLogLimit)
        k.ioMapRequests.erase(k.ioMapRequests.begin(), k.ioMapRequests.begin() + plat::kKernelLogLimit / 2);
    // Logged before any check, so refused requests are recorded too.
    k.ioMapRequests.emplace_back(p, bytes);
    if (bytes == 0 || k.ioSpaceFail.hit())
        return nullptr;
    auto it = k.physical.upper_bound(p);
    if (it == k.physical.begin())
        return nullptr;
    --it;
    // The whole request has to lie inside one range; it cannot run on into a neighbouring one.
    if (p < it->first || p + bytes > it->first + it->second.bytes)
        return nullptr; // only ranges that exist can be mapped
    void* va = static_cast<uint8_t*>(it->second.host) + (p - it->first);
    // Mapping the same address again raises its count, and each mapping needs its own
    // MmUnmapIoSpace.
    k.ioMappings[va] += 1;
    return va;
}

void MmUnmapIoSpace(PVOID base, SIZE_T bytes) {
    (void)bytes;
    auto& k = K();
    auto it = k.ioMappings.find(base);
    if (it == k.ioMappings.end()) {
        std::fprintf(stderr, "kernel stand-in: MmUnmapIoSpace of an address that is not mapped (%p)\n", base);
        std::abort();
    }
    if (--it->second == 0)
        k.ioMappings.erase(it);
}

namespace plat {
size_t ContiguousLiveBlocks() {
    return detail::K().contiguous.size();
}
void ContiguousFailNth(size_t n) {
    detail::K().contiguousFail = {n, false};
}
void RegisterPhysicalRange(uint64_t physical, void* host, size_t bytes) {
    // The host memory stays the caller's. Registering the same start again replaces the earlier
    // range.
    detail::K().physical[physical] = detail::PhysicalRange{host, bytes};
}
void UnregisterPhysicalRange(uint64_t physical) {
    detail::K().physical.erase(physical);
}
// Adds up the counts, so an address mapped twice counts as two.
size_t IoSpaceLiveMappings() {
    size_t n = 0;
    for (auto& [va, c] : detail::K().ioMappings)
        n += c;
    return n;
}
// True when a logged request starts before the window or ends after it. For a window of 0x100
// bytes at 0x1000, a request for 0x20 bytes at 0x10F0 ends at 0x1110 and so counts as outside.
// Requests already dropped from the log are not seen.
bool IoSpaceRequestsOutside(uint64_t start, uint64_t bytes) {
    for (auto [p, n] : detail::K().ioMapRequests)
        if (p < start || p + n > start + bytes)
            return true;
    return false;
}
const std::vector<std::pair<uint64_t, uint64_t>>& IoSpaceRequests() {
    return detail::K().ioMapRequests;
}
void IoSpaceFailNth(size_t n) {
    detail::K().ioSpaceFail = {n, false};
}
} // namespace plat

// ---------------------------------------------------------------- MDLs
static ULONG PagesSpanned(const void* va, size_t bytes) {
    auto a = reinterpret_cast<uintptr_t>(va);
    // Adds the offset within the first page before rounding up, because a small buffer can
    // straddle two pages. With 4096-byte pages, 0x20 bytes at offset 0xFF0 give (0xFF0 + 0x20 +
    // 0xFFF) >> 12 = 2.
    return static_cast<ULONG>((((a & (PAGE_SIZE - 1)) + bytes + PAGE_SIZE - 1) >> PAGE_SHIFT));
}

PMDL IoAllocateMdl(PVOID va, ULONG bytes, BOOLEAN secondary, BOOLEAN charge, PVOID irp) {
    (void)secondary;
    (void)charge;
    (void)irp;
    auto& k = K();
    if (k.mdlFail.hit())
        return nullptr;
    ULONG pages = PagesSpanned(va, bytes);
    size_t size = sizeof(MDL) + pages * sizeof(ULONG_PTR); // header, then one page-frame number per page
    auto* mdl = static_cast<PMDL>(std::calloc(1, size));
    auto a = reinterpret_cast<uintptr_t>(va);
    mdl->Size = static_cast<CSHORT>(size);
    // The address is split into page start and offset; MdlAddress joins them again.
    mdl->StartVa = reinterpret_cast<PVOID>(a & ~uintptr_t(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(a & (PAGE_SIZE - 1));
    mdl->ByteCount = bytes;
    // Only MDLs entered here are accepted by IoFreeMdl; those from MmAllocatePagesForMdl are pool
    // blocks and would make it abort.
    k.mdls.insert(mdl);
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    auto& k = K();
    if (!k.mdls.erase(mdl)) {
        std::fprintf(stderr, "kernel stand-in: IoFreeMdl of an unknown MDL (%p)\n", static_cast<void*>(mdl));
        std::abort();
    }
    k.locked.erase(mdl);
    std::free(mdl);
}

static void* MdlAddress(PMDL mdl) {
    return static_cast<uint8_t*>(mdl->StartVa) + mdl->ByteOffset;
}

// Reports failure by throwing, so callers have to catch SehException. The flag and the locked set
// change only after both checks, which leaves a refused MDL unlocked.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION op) {
    auto& k = K();
    if (k.probeFail.hit())
        throw plat::SehException{STATUS_ACCESS_VIOLATION};
    // Only user-mode requests are checked against the attached process's ranges, and any operation
    // other than a read also needs write access.
    if (mode == UserMode && !RangeIsUser(k.attached, MdlAddress(mdl), mdl->ByteCount, op != IoReadAccess))
        throw plat::SehException{STATUS_ACCESS_VIOLATION};
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    k.locked.insert(mdl);
}

void MmUnlockPages(PMDL mdl) {
    auto& k = K();
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
    // The set records locked or not, without nesting, so one unlock undoes repeated locks of the
    // same MDL.
    k.locked.erase(mdl);
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache, PVOID requested,
                                   ULONG bugCheckOnFailure, ULONG priority) {
    (void)cache;
    (void)requested;
    (void)bugCheckOnFailure;
    (void)priority;
    auto& k = K();
    void* address = MdlAddress(mdl);
    // Kernel mappings reuse the buffer's own address and are noted only in the MDL, so they do not
    // appear in UserMappingCount.
    if (mode == KernelMode) {
        mdl->MappedSystemVa = address;
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        return address;
    }
    if (k.userMapFail.hit())
        throw plat::SehException{STATUS_INSUFFICIENT_RESOURCES};
    // A user mapping shows the same memory to the process that is current (or attached).
    plat::AddUserRange(k.attached, address, mdl->ByteCount, true);
    // Keyed by process and address, because two processes mapping the same pages get the same
    // address.
    k.userMappings[{k.attached, address}] = UserMapping{k.attached, mdl};
    return address;
}

void MmUnmapLockedPages(PVOID base, PMDL mdl) {
    auto& k = K();
    // Several processes may map the same pages (at the same address in this model): the mapping is the
    // attached process's own.
    auto it = k.userMappings.find({k.attached, base});
    // When the attached process has no matching mapping, another process holding this address and
    // MDL means the caller is attached to the wrong one.
    if (it == k.userMappings.end() || it->second.mdl != mdl) {
        for (auto& [key, m] : k.userMappings)
            if (key.second == base && m.mdl == mdl) {
                std::fprintf(stderr, "kernel stand-in: user mapping %p unmapped from the wrong process\n", base);
                std::abort();
            }
    }
    if (it != k.userMappings.end() && it->second.mdl == mdl) {
        plat::RemoveUserRange(it->second.pid, base);
        k.userMappings.erase(it);
        return;
    }
    // Reached when no user mapping matches, so the call is taken as undoing the kernel mapping.
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = nullptr;
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, PHYSICAL_ADDRESS skip, SIZE_T bytes) {
    (void)skip;
    auto& k = K();
    // Draws on the same failure counter as IoAllocateMdl. The allocations below can also fail
    // through the contiguous and pool counters.
    if (bytes == 0 || k.mdlFail.hit())
        return nullptr;
    void* pages = MmAllocateContiguousMemorySpecifyCache(bytes, low, high, PHYSICAL_ADDRESS{}, MmCached);
    if (!pages)
        return nullptr;
    // Replaces the 0xCD fill with zeros over the requested bytes.
    std::memset(pages, 0, bytes);
    // Such an MDL comes from pool: its owner frees it with ExFreePool after MmFreePagesFromMdl.
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), 0x206C644D /* 'Mdl ' */));
    if (!mdl) {
        // The pages have no other owner yet, so they are released here when the MDL cannot be
        // allocated.
        MmFreeContiguousMemorySpecifyCache(pages, bytes, MmCached);
        return nullptr;
    }
    std::memset(mdl, 0, sizeof(MDL));
    auto a = reinterpret_cast<uintptr_t>(pages);
    mdl->Size = sizeof(MDL);
    mdl->StartVa = pages;
    mdl->ByteOffset = static_cast<ULONG>(a & (PAGE_SIZE - 1));
    mdl->ByteCount = static_cast<ULONG>(bytes);
    mdl->MdlFlags = MDL_PAGES_FROM_POOL;
    return mdl;
}

void MmFreePagesFromMdl(PMDL mdl) {
    void* pages = MdlAddress(mdl);
    // The lookup skips pages that are no longer live, since the free routine aborts on an unknown
    // address.
    if (K().contiguous.count(pages))
        MmFreeContiguousMemorySpecifyCache(pages, mdl->ByteCount, MmCached);
    mdl->MdlFlags &= ~MDL_PAGES_FROM_POOL;
    // Cleared only after the free, whose overlap test reads this count: with zero, a mapping that
    // starts at the block would go unnoticed.
    mdl->ByteCount = 0;
}

namespace plat {
// Covers MDLs from IoAllocateMdl only; those from MmAllocatePagesForMdl count as pool blocks.
size_t MdlLiveCount() {
    return detail::K().mdls.size();
}
void MdlAllocateFailNth(size_t n) {
    detail::K().mdlFail = {n, false};
}
void ProbeAndLockFailNth(size_t n) {
    detail::K().probeFail = {n, false};
}
void UserMapFailNth(size_t n) {
    detail::K().userMapFail = {n, false};
}
size_t PagesFreedWhileMapped() {
    return detail::K().freedWhileMapped;
}
size_t UserMappingCount() {
    return detail::K().userMappings.size();
}
size_t LockedMdlCount() {
    return detail::K().locked.size();
}
} // namespace plat
