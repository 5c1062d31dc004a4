// The graphics kernel's AGP memory services (DxgkCbQueryServices with DxgkServicesAgp) for one adapter: the
// aperture's pages reserved and committed physically, then mapped into system space (reserved and committed
// virtually), each step with failure injection and accounting. Offered as version 2 (with the rate routine) or
// version 1, by the size and version the caller asks for; off unless a test or tool turns it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/dxgk/dxgk.h"

namespace plat::dxgk {

class AgpServices {
public:
    // The steps that can be made to fail.
    enum Step : int { ReservePhysical, CommitPhysical, ReserveVirtual, CommitVirtual, kSteps };

    // 0: no AGP services (the query answers as the callback's result says and fills nothing); 1: version 1
    // only; 2: both versions.
    int versionsOffered = 0;
    // The aperture: its bus address and its pages. A reservation needs a run of free pages.
    uint64_t apertureBase = 0xF0000000ull;
    ULONG aperturePages = 16384; // 64 MB
    // Fails the n-th call of a step from now (1: the next one); 0: never.
    void FailNth(Step step, size_t n) { failNth_[step] = n; }

    // Answers a query: fills the interface when the size and version asked are offered.
    NTSTATUS Query(INTERFACE* iface);
    // Every size asked for, in order.
    std::vector<USHORT> sizesAsked;
    // What is held now.
    size_t PhysicalReservations() const { return physical_.size(); }
    ULONG CommittedPages() const;
    size_t VirtualReservations() const { return virtual_.size(); }
    size_t VirtualCommits() const;
    ULONG LastRate() const { return rate_; }

    AgpServices() = default;
    AgpServices(const AgpServices&) = delete;
    AgpServices& operator=(const AgpServices&) = delete;
    ~AgpServices();

private:
    struct Physical {
        ULONG firstPage = 0;
        ULONG pages = 0;
        uint8_t* host = nullptr; // the committed pages
        ULONG committed = 0;
    };
    struct Virtual {
        Physical* physical = nullptr;
        ULONG committed = 0;
    };
    bool Fails(Step step);
    static AgpServices* Self(PVOID context) { return static_cast<AgpServices*>(context); }
    static PHYSICAL_ADDRESS ReservePhysicalCall(PVOID context, ULONG pages, ULONG caching, PVOID* physicalContext);
    static void ReleasePhysicalCall(PVOID context, PVOID physicalContext);
    static BOOLEAN CommitPhysicalCall(PVOID context, PVOID physicalContext, ULONG pages, ULONG offset);
    static void FreePhysicalCall(PVOID context, PVOID physicalContext, ULONG pages, ULONG offset);
    static PVOID ReserveVirtualCall(PVOID context, HANDLE process, PVOID physicalContext, PVOID* virtualContext);
    static void ReleaseVirtualCall(PVOID context, PVOID virtualContext);
    static PVOID CommitVirtualCall(PVOID context, PVOID virtualContext, ULONG pages, ULONG offset);
    static void FreeVirtualCall(PVOID context, PVOID virtualContext, ULONG pages, ULONG offset);
    static NTSTATUS SetRateCall(PVOID context, ULONG rate);
    static void ReferenceCall(PVOID) {}

    size_t failNth_[kSteps] = {};
    std::map<Physical*, bool> physical_;
    std::map<Virtual*, bool> virtual_;
    ULONG rate_ = 0;
};

} // namespace plat::dxgk
