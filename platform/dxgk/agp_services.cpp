/*
 * Simulates the AGP aperture for one adapter. Query hands the caller a table of static callbacks
 * whose Context is the AgpServices object, and each callback that uses the context gets the object
 * back from it. The calls build on each other: reserve a run of aperture pages, commit host memory
 * behind it, reserve a virtual record over that reservation, then commit the record to get a CPU
 * pointer. The contexts given out are heap records kept as keys of physical_ and virtual_, so a
 * callback looks a context up before it reads through it.
 */
#include "platform/dxgk/agp_services.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/control.h"

namespace plat::dxgk {

namespace {
constexpr ULONG kPageBytes = 4096;
constexpr USHORT kVersion2Bytes = sizeof(DXGK_AGP_INTERFACE);
// A version 1 table is the same record cut off just before AgpSetRate, so its size is that
// member's offset.
constexpr USHORT kVersion1Bytes = offsetof(DXGK_AGP_INTERFACE, AgpSetRate);
} // namespace

// Drops what the caller still holds. A table filled by Query carries this object's address, so it
// must not be used after this point.
AgpServices::~AgpServices() {
    for (auto& [v, unused] : virtual_)
        delete v;
    for (auto& [p, unused] : physical_) {
        if (p->host) {
            // The range is unregistered before its memory is freed, so that the registration never
            // points at freed pages.
            UnregisterPhysicalRange(apertureBase + uint64_t(p->firstPage) * kPageBytes);
            std::free(p->host);
        }
        delete p;
    }
}

// Counts a step down to its injected failure. After FailNth(step, 3) two calls pass (3 to 2, 2 to
// 1), the third fails (1 to 0), and 0 then means no failure is pending. The callbacks test this
// last in their conditions, so a call refused for its arguments does not use up a count.
bool AgpServices::Fails(Step step) {
    size_t& n = failNth_[step];
    if (n == 0)
        return false;
    return --n == 0;
}

ULONG AgpServices::CommittedPages() const {
    ULONG n = 0;
    for (const auto& [p, unused] : physical_)
        n += p->committed;
    return n;
}

// Counts committed records, whereas CommittedPages adds up pages.
size_t AgpServices::VirtualCommits() const {
    size_t n = 0;
    for (const auto& [v, unused] : virtual_)
        n += v->committed != 0;
    return n;
}

NTSTATUS AgpServices::Query(INTERFACE* iface) {
    sizesAsked.push_back(iface->Size);
    // Size and version must both fit the same table: the version 1 size with version 2 is refused,
    // and the record stays untouched.
    const bool v2 = iface->Size == kVersion2Bytes && iface->Version == 2 && versionsOffered >= 2;
    const bool v1 = iface->Size == kVersion1Bytes && iface->Version == 1 && versionsOffered >= 1;
    if (!v1 && !v2)
        return STATUS_NOT_SUPPORTED;
    auto* agp = reinterpret_cast<DXGK_AGP_INTERFACE*>(iface);
    // Clearing starts after the first ULONG, which holds the caller's Size and Version, and stops
    // at the asked size, so a version 1 buffer is not overrun.
    std::memset(reinterpret_cast<uint8_t*>(agp) + sizeof(ULONG), 0, iface->Size - sizeof(ULONG));
    agp->Context = this;
    agp->InterfaceReference = ReferenceCall;
    agp->InterfaceDereference = ReferenceCall;
    agp->AgpReservePhysical = ReservePhysicalCall;
    agp->AgpReleasePhysical = ReleasePhysicalCall;
    agp->AgpCommitPhysical = CommitPhysicalCall;
    agp->AgpFreePhysical = FreePhysicalCall;
    agp->AgpReserveVirtual = ReserveVirtualCall;
    agp->AgpReleaseVirtual = ReleaseVirtualCall;
    agp->AgpCommitVirtual = CommitVirtualCall;
    agp->AgpFreeVirtual = FreeVirtualCall;
    // The widening comes before the multiplication so the product is 64-bit; the default 16384
    // pages give 67108864 bytes.
    agp->AgpAllocationLimit = uint64_t(aperturePages) * kPageBytes;
    // In a version 1 buffer this member would lie past the end.
    if (v2)
        agp->AgpSetRate = SetRateCall;
    return STATUS_SUCCESS;
}

// On failure the returned address is zero and physicalContext is not written.
PHYSICAL_ADDRESS AgpServices::ReservePhysicalCall(PVOID context, ULONG pages, ULONG caching, PVOID* physicalContext) {
    (void)caching;
    AgpServices* self = Self(context);
    PHYSICAL_ADDRESS none{};
    if (!physicalContext || pages == 0 || pages > self->aperturePages || self->Fails(ReservePhysical))
        return none;
    // The first run of free aperture pages.
    ULONG first = 0;
    // First fit: a clash moves the start to just after the clashing run. The map is ordered by
    // record address, not by page, so a move may land on a run already passed, and the scan
    // repeats until nothing moves. With pages 0-3 and 4-5 taken, a request for 2 goes from 0 to 4
    // to 6.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [p, unused] : self->physical_)
            if (first < p->firstPage + p->pages && p->firstPage < first + pages) {
                first = p->firstPage + p->pages;
                moved = true;
            }
        // The subtraction cannot wrap because pages was checked against aperturePages above. For
        // 16 pages of 16384 the last possible start is 16368.
        if (first > self->aperturePages - pages)
            return none;
    }
    auto* p = new Physical{first, pages, nullptr, 0};
    self->physical_[p] = true;
    *physicalContext = p;
    PHYSICAL_ADDRESS at{};
    at.QuadPart = static_cast<LONGLONG>(self->apertureBase + uint64_t(first) * kPageBytes);
    return at;
}

void AgpServices::ReleasePhysicalCall(PVOID context, PVOID physicalContext) {
    AgpServices* self = Self(context);
    auto* p = static_cast<Physical*>(physicalContext);
    auto it = self->physical_.find(p);
    if (it == self->physical_.end())
        return;
    // Virtual records outlive the reservation but lose their link, so a later commit through them
    // returns null instead of reaching a deleted record.
    for (auto& [v, unused] : self->virtual_)
        if (v->physical == p)
            v->physical = nullptr;
    if (p->host) {
        UnregisterPhysicalRange(self->apertureBase + uint64_t(p->firstPage) * kPageBytes);
        std::free(p->host);
    }
    self->physical_.erase(it);
    delete p;
}

// A reservation takes one commit at a time, starting at its first page. It may cover fewer pages
// than were reserved, and another commit fails until FreePhysicalCall drops the first.
BOOLEAN AgpServices::CommitPhysicalCall(PVOID context, PVOID physicalContext, ULONG pages, ULONG offset) {
    AgpServices* self = Self(context);
    auto* p = static_cast<Physical*>(physicalContext);
    if (!self->physical_.count(p) || offset != 0 || pages == 0 || pages > p->pages || p->host ||
        self->Fails(CommitPhysical))
        return FALSE;
    // The pages exist from the commit on, reachable by their aperture address.
    p->host = static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, size_t(pages) * kPageBytes));
    if (!p->host)
        return FALSE;
    p->committed = pages;
    RegisterPhysicalRange(self->apertureBase + uint64_t(p->firstPage) * kPageBytes, p->host,
                          size_t(pages) * kPageBytes);
    return TRUE;
}

// Drops the whole commit whatever range is named. The reservation stays and can be committed
// again.
void AgpServices::FreePhysicalCall(PVOID context, PVOID physicalContext, ULONG pages, ULONG offset) {
    (void)pages;
    (void)offset;
    AgpServices* self = Self(context);
    auto* p = static_cast<Physical*>(physicalContext);
    if (!self->physical_.count(p) || !p->host)
        return;
    UnregisterPhysicalRange(self->apertureBase + uint64_t(p->firstPage) * kPageBytes);
    std::free(p->host);
    p->host = nullptr;
    p->committed = 0;
}

// The value returned is the record's own address, the same as the context; the pointer to the
// pages comes from CommitVirtualCall.
PVOID AgpServices::ReserveVirtualCall(PVOID context, HANDLE process, PVOID physicalContext, PVOID* virtualContext) {
    AgpServices* self = Self(context);
    auto* p = static_cast<Physical*>(physicalContext);
    // System space only: a mapping into a process is not modelled.
    if (!virtualContext || process || !self->physical_.count(p) || self->Fails(ReserveVirtual))
        return nullptr;
    auto* v = new Virtual{p, 0};
    self->virtual_[v] = true;
    *virtualContext = v;
    return v;
}

void AgpServices::ReleaseVirtualCall(PVOID context, PVOID virtualContext) {
    AgpServices* self = Self(context);
    auto* v = static_cast<Virtual*>(virtualContext);
    auto it = self->virtual_.find(v);
    if (it == self->virtual_.end())
        return;
    self->virtual_.erase(it);
    delete v;
}

// Needs a committed reservation underneath and at most its committed pages: over a commit of 8
// pages, asking for 9 returns null. The pointer is the host memory itself, so it ends when the
// physical pages are freed or released.
PVOID AgpServices::CommitVirtualCall(PVOID context, PVOID virtualContext, ULONG pages, ULONG offset) {
    AgpServices* self = Self(context);
    auto* v = static_cast<Virtual*>(virtualContext);
    if (!self->virtual_.count(v) || !v->physical || !v->physical->host || offset != 0 || pages == 0 ||
        pages > v->physical->committed || self->Fails(CommitVirtual))
        return nullptr;
    v->committed = pages;
    return v->physical->host;
}

void AgpServices::FreeVirtualCall(PVOID context, PVOID virtualContext, ULONG pages, ULONG offset) {
    (void)pages;
    (void)offset;
    AgpServices* self = Self(context);
    auto* v = static_cast<Virtual*>(virtualContext);
    if (self->virtual_.count(v))
        v->committed = 0;
}

// The rate is only recorded, for LastRate to report; any value succeeds.
NTSTATUS AgpServices::SetRateCall(PVOID context, ULONG rate) {
    Self(context)->rate_ = rate;
    return STATUS_SUCCESS;
}

} // namespace plat::dxgk
