// The scheduler's paging: paging buffers built by DxgkDdiBuildPagingBuffer and submitted with the paging flag,
// the zero fill and aperture map of a placed allocation, the unmap at its destruction, and eviction to system
// pages and back.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dxgk/gpu_scheduler.h"
#include "platform/kernel/control.h"
#include "platform/kernel/ntddk.h"

namespace plat::dxgk {

namespace {

// Moves allocations between their segment and system pages by having the miniport build command
// buffers and running them on the engine. An operation starts as a filled argument record given to
// Page, which calls the miniport once per pass, sends what it wrote through SubmitPaging and
// collects the fences; WaitPaged then waits for the last of them. One paging buffer is shared by
// all operations, so a pass first waits for the fence of the buffer's previous use.
// ReservePagingPhysical must run before pages can be made or an aperture mapped, and
// ReleasePagingPhysical ends that.
constexpr uint32_t kPagingPageBytes = 4096;
// Each scheduler pages through a physical window of its own: the aperture's backing pages first, then the
// system pages allocations are evicted to. Windows follow each other below the boards' address ranges.
constexpr uint64_t kPagingWindowBase = 0x80000000ull;
// Of the 64 MB, the first 16 MB belong to the aperture and the other 48 MB to system pages.
// Sixteen windows reach from 0x80000000 up to 0xC0000000.
constexpr uint64_t kPagingWindowBytes = 0x4000000ull; // 64 MB
constexpr unsigned kPagingWindows = 16;
constexpr uint64_t kApertureWindowBytes = 0x1000000ull; // the largest aperture the model backs
// What the place an evicted allocation left holds once it is handed on.
constexpr uint8_t kHandedOnByte = 0xDD;

// Counts reservations across all schedulers in the process; the modulo in ReservePagingPhysical
// turns it into a window number.
unsigned g_nextWindow = 0;

PHYSICAL_ADDRESS Address(uint64_t value) {
    PHYSICAL_ADDRESS p{};
    p.QuadPart = static_cast<LONGLONG>(value);
    return p;
}

} // namespace

// The address ranges are withdrawn before the memory is freed, so that no physical address still
// resolves to freed memory.
SystemPages::~SystemPages() {
    for (uint64_t p : registered)
        UnregisterPhysicalRange(p);
    std::free(host);
}

// Picks the next window and splits it. The third reservation, for example, gets base 0x88000000,
// with its system pages starting at 0x89000000 and ending at 0x8C000000.
void GpuScheduler::ReservePagingPhysical() {
    const uint64_t base = kPagingWindowBase + (g_nextWindow++ % kPagingWindows) * kPagingWindowBytes;
    apertureBacking_ = 0;
    if (apertureHost_) {
        apertureBacking_ = base;
        // The host pointer identifies the aperture's segment, whose size is needed here. The size
        // is capped at 16 MB so that the aperture cannot run into the system pages behind it.
        for (const GpuSegment& s : segments_)
            if (s.host == apertureHost_)
                RegisterPhysicalRange(base, apertureHost_, std::min<uint64_t>(s.size, kApertureWindowBytes));
    }
    nextSystemPhysical_ = base + kApertureWindowBytes;
    systemPhysicalEnd_ = base + kPagingWindowBytes;
}

// Zeroing both system-page bounds makes MakeSystemPages refuse until the next reservation. The
// paging buffer is freed and reset as well, so a later Page call places a new one and does not
// wait on an old fence.
void GpuScheduler::ReleasePagingPhysical() {
    if (apertureBacking_)
        UnregisterPhysicalRange(apertureBacking_);
    apertureBacking_ = 0;
    nextSystemPhysical_ = systemPhysicalEnd_ = 0;
    FreeDmaBuffer(paging_);
    paging_ = DmaBuffer{};
    pagingFences_.clear();
}

// Allocates zeroed host memory and gives it physical addresses from the window. For 10000 bytes it
// takes 3 pages, 12288 bytes of memory, and uses 12288 bytes of address space, or 24576 when
// fragmented. Returns null for zero bytes, without a reservation, when the window has too little
// left, or when memory runs out.
std::unique_ptr<SystemPages> GpuScheduler::MakeSystemPages(uint32_t bytes, bool fragmented) {
    const uint32_t pages = (bytes + kPagingPageBytes - 1) / kPagingPageBytes;
    // Fragmented pages leave a page free after each one.
    const uint64_t span = uint64_t(pages) * kPagingPageBytes * (fragmented ? 2 : 1);
    // Comparing with the space that remains, instead of adding the span to the next address, keeps
    // the test free of overflow.
    if (pages == 0 || nextSystemPhysical_ == 0 || span > systemPhysicalEnd_ - nextSystemPhysical_)
        return nullptr;
    auto sp = std::make_unique<SystemPages>();
    // The size is a whole number of pages, as aligned_alloc expects of a multiple of the
    // alignment.
    sp->host = static_cast<uint8_t*>(std::aligned_alloc(kPagingPageBytes, size_t(pages) * kPagingPageBytes));
    if (!sp->host)
        return nullptr;
    std::memset(sp->host, 0, size_t(pages) * kPagingPageBytes);
    sp->bytes = bytes;
    const uint64_t base = nextSystemPhysical_;
    nextSystemPhysical_ += span;
    if (fragmented) {
        // Page i at the (pages - 1 - i)-th even page of the span: no two neighbours follow each other.
        for (uint32_t i = 0; i < pages; ++i) {
            // With 3 pages, page 0 lies at base + 0x4000, page 1 at base + 0x2000 and page 2 at
            // base. A miniport that takes only the first page's address and counts upward would
            // miss the others.
            const uint64_t at = base + uint64_t(pages - 1 - i) * 2 * kPagingPageBytes;
            RegisterPhysicalRange(at, sp->host + size_t(i) * kPagingPageBytes, kPagingPageBytes);
            // Each page was registered on its own, so each address is remembered for the
            // destructor to withdraw.
            sp->registered.push_back(at);
        }
    } else {
        RegisterPhysicalRange(base, sp->host, size_t(pages) * kPagingPageBytes);
        sp->registered.push_back(base);
    }
    sp->mdl.Size = sizeof(MDL);
    sp->mdl.MdlFlags = MDL_PAGES_LOCKED;
    sp->mdl.StartVa = sp->host;
    sp->mdl.ByteOffset = 0;
    // Holds the exact byte count, not the rounded one, so the last page may be only partly
    // described.
    sp->mdl.ByteCount = bytes;
    return sp;
}

// Tags an address range with the space the engine sees it in. Aperture and AGP segments both count
// as aperture space; a segment id that is not found is treated as local.
GpuScheduler::AccessRange GpuScheduler::SegmentRange(ULONG segment, uint64_t address, uint64_t bytes) const {
    using Space = plat::adapter::CommandProcessor::Space;
    const GpuSegment* s = Segment(segment);
    const bool aperture = s && (s->flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP));
    return AccessRange{aperture ? Space::Aperture : Space::Local, address, bytes};
}

// Adds the stretch between the end of a local segment and the end of the board's memory. With 128
// MB on the board and a 127 MB segment, that is 1 MB starting at 127 MB; a segment that fills the
// board adds nothing.
void GpuScheduler::AddDriverArea(std::vector<AccessRange>& ranges) const {
    // Video memory above the local segment is the driver's (its scratch surface, the GART table). The scratch
    // surface is tiled, and it is the one surface there the engine draws into.
    for (const GpuSegment& s : segments_)
        if (!(s.flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP)) &&
            s.size < options_.board.VideoMemoryBytes)
            ranges.push_back(AccessRange{plat::adapter::CommandProcessor::Space::Local, s.size,
                                         uint64_t(options_.board.VideoMemoryBytes) - s.size, true});
}

// Lists the memory a paging buffer is expected to touch, for the engine to use while the buffer
// runs. Fill and transfer name an allocation; the aperture map and unmap fall to the default case
// and contribute only the paging buffer and the driver's area.
std::vector<GpuScheduler::AccessRange> GpuScheduler::PagingRanges(const DXGKARG_BUILDPAGINGBUFFER& args) const {
    std::vector<AccessRange> ranges;
    // The allocation an operation names, where it lies.
    auto allocation = [&](HANDLE driver) {
        for (const auto& [handle, a] : allocations_)
            if (a.driver == driver && driver)
                ranges.push_back(SegmentRange(a.segment, a.address, a.size));
    };
    // The system pages an MDL describes, page by page by their physical addresses.
    auto pages = [&](const MDL* mdl) {
        if (!mdl)
            return;
        const auto* start = static_cast<const uint8_t*>(mdl->StartVa) + mdl->ByteOffset;
        for (uint64_t at = 0; at < mdl->ByteCount; at += kPagingPageBytes) {
            // Each page is looked up separately because neighbouring virtual pages need not be
            // neighbours physically, as with fragmented system pages.
            const PHYSICAL_ADDRESS p = MmGetPhysicalAddress(const_cast<uint8_t*>(start + at));
            const uint64_t page = uint64_t(p.QuadPart) / kPagingPageBytes * kPagingPageBytes;
            // A zero result means no physical address is known for the page, so it adds no range.
            if (p.QuadPart)
                ranges.push_back(AccessRange{plat::adapter::CommandProcessor::Space::System, page, kPagingPageBytes});
        }
    };
    switch (args.Operation) {
        case DXGK_OPERATION_FILL:
            allocation(args.Fill.hAllocation);
            break;
        case DXGK_OPERATION_TRANSFER:
            allocation(args.Transfer.hAllocation);
            // Segment 0 stands for system memory, and only then is the MDL the valid way to
            // describe that side of the transfer.
            if (args.Transfer.Source.SegmentId == 0)
                pages(args.Transfer.Source.pMdl);
            if (args.Transfer.Destination.SegmentId == 0)
                pages(args.Transfer.Destination.pMdl);
            break;
        default:
            break;
    }
    if (paging_.segment)
        ranges.push_back(SegmentRange(paging_.segment, uint64_t(paging_.address.QuadPart), pagingBytes_));
    AddDriverArea(ranges);
    return ranges;
}

// Gives the written commands the next fence number and hands them to the miniport. The fence
// output is set only on success; on failure the number stays used up and the caller gets the
// miniport's status.
NTSTATUS GpuScheduler::SubmitPaging(ULONG written, ULONG* fence, std::vector<AccessRange> ranges) {
    const ULONG next = lastSubmitted_ + 1;
    GpuSubmission s;
    s.fence = next;
    s.dmaBytes = written;
    // Keeps a copy of the commands, because the shared buffer is overwritten by the next pass.
    // Only whole 32-bit words are copied: 10 written bytes give 2 words, while dmaBytes still says
    // 10.
    s.dma.resize(written / 4);
    std::memcpy(s.dma.data(), paging_.host, s.dma.size() * 4);
    DXGKARG_SUBMITCOMMAND submit{};
    submit.DmaBufferSegmentId = paging_.segment;
    submit.DmaBufferPhysicalAddress = paging_.address;
    submit.DmaBufferSize = pagingBytes_;
    submit.DmaBufferSubmissionEndOffset = written;
    submit.SubmissionFenceId = next;
    submit.Flags.Paging = 1;
    // The number is taken before the miniport is called, so a submission made later cannot be
    // given the same one.
    lastSubmitted_ = next;
    // The ranges have to be in place before the submit call, since the engine may already work on
    // the buffer inside it; EndBuffer closes that bracket on success and failure alike.
    engine_->BeginBuffer(std::move(ranges));
    const NTSTATUS status = table_.DxgkDdiSubmitCommand(context_, &submit);
    engine_->EndBuffer();
    if (!NT_SUCCESS(status)) {
        DbgPrint("graphics kernel: the paging buffer's DxgkDdiSubmitCommand failed with 0x%08X\n",
                 static_cast<unsigned>(status));
        s.aborted = true;
        // The engine will not report this fence, so it is counted as completed here; otherwise a
        // later wait on it would not end normally. The maximum keeps the completed number from
        // moving backwards.
        completed_ = std::max(completed_, next);
        submissions_.push_back(std::move(s));
        return status;
    }
    // Marks the shared buffer as in use, which is what the next pass in Page waits on.
    paging_.busyFence = next;
    pagingFences_.push_back(next);
    *fence = next;
    submissions_.push_back(std::move(s));
    // Runs last, when the submission and its fence are already on record, so that notifications
    // are handled against complete lists.
    TakeNotifications();
    return STATUS_SUCCESS;
}

// Drives one operation through as many buffers as it needs. The arguments are taken by value and
// reused on every pass, so the MultipassOffset the miniport leaves in them carries its progress to
// the next call. A successful status means the work was submitted, not that it has finished; the
// fences tell that.
GpuScheduler::PagingResult GpuScheduler::Page(DXGKARG_BUILDPAGINGBUFFER args) {
    PagingResult result;
    if (!started_ || !table_.DxgkDdiBuildPagingBuffer || !table_.DxgkDdiSubmitCommand || pagingBytes_ < 4) {
        result.status = STATUS_DEVICE_NOT_READY;
        return result;
    }
    // The paging buffer: in the segment the miniport named for it, or in system memory.
    if (!paging_.host) {
        Device owner;
        owner.info.DmaBufferSize = pagingBytes_;
        // Segment ids count from 1 and the set has one bit per segment: segment 2 becomes 1 << 1,
        // which is 2. An empty set asks for system memory.
        owner.info.DmaBufferSegmentSet = pagingSegment_ ? 1u << (pagingSegment_ - 1) : 0;
        const int32_t chosen = options_.dmaBufferSegment;
        // Placement normally follows the configured option; for the paging buffer the miniport's
        // own announcement must win, so the option is swapped for this one call and restored
        // before the result is checked.
        options_.dmaBufferSegment = kDmaBufferSegmentAnnounced;
        const bool placed = PlaceDmaBuffer(owner, paging_);
        options_.dmaBufferSegment = chosen;
        if (!placed) {
            result.status = STATUS_NO_MEMORY;
            return result;
        }
        paging_.bytes = pagingBytes_;
    }
    for (int pass = 0; pass < kMaxPagingPasses; ++pass) {
        // The previous pass or operation may still be executing from this buffer, and building
        // into it now would change commands the engine has yet to read.
        if (paging_.busyFence && !FenceDone(paging_.busyFence)) {
            const NTSTATUS waited = WaitForFence(paging_.busyFence);
            if (!NT_SUCCESS(waited)) {
                result.status = waited;
                return result;
            }
        }
        args.pDmaBuffer = paging_.host;
        args.DmaSize = pagingBytes_;
        args.pDmaBufferPrivateData = nullptr;
        args.DmaBufferPrivateDataSize = 0;
        // Records where each pass starts, before the miniport changes the offset.
        result.passOffsets.push_back(args.MultipassOffset);
        const NTSTATUS status = table_.DxgkDdiBuildPagingBuffer(context_, &args);
        result.status = status;
        // This status is a failure code by value, but here it means that the buffer is full and
        // more work remains, so what was written is still submitted.
        const bool more = status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        if (!NT_SUCCESS(status) && !more)
            return result;
        const auto* end = static_cast<uint8_t*>(args.pDmaBuffer);
        // The miniport reports the length by moving the pointer, so it is checked against the
        // buffer before the difference is used as a size. An end exactly at the buffer's limit is
        // valid and means that it is full.
        if (end < paging_.host || end > paging_.host + pagingBytes_) {
            DbgPrint("graphics kernel: the paging buffer was moved out of range\n");
            result.status = STATUS_INVALID_PARAMETER;
            return result;
        }
        const ULONG written = static_cast<ULONG>(end - paging_.host);
        // A pass may succeed without writing, when there is nothing to do; then no fence is
        // issued.
        if (written) {
            ULONG fence = 0;
            const NTSTATUS submitted = SubmitPaging(written, &fence, PagingRanges(args));
            if (!NT_SUCCESS(submitted)) {
                result.status = submitted;
                return result;
            }
            result.fences.push_back(fence);
        }
        if (!more)
            return result;
        // Without progress another pass would only repeat the same call. The insufficient-buffer
        // status stays in the result, so the caller sees a failure.
        if (!written) {
            DbgPrint("graphics kernel: the paging operation asked for another buffer without writing anything\n");
            return result;
        }
    }
    DbgPrint("graphics kernel: the paging operation did not finish within %d buffers\n", kMaxPagingPasses);
    result.status = STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    return result;
}

NTSTATUS GpuScheduler::WaitPaged(const PagingResult& r) {
    if (!NT_SUCCESS(r.status))
        return r.status;
    // Fence numbers rise with each pass, so waiting for the last one covers the earlier ones too.
    // An operation that wrote nothing has no fence and is complete at once.
    return r.fences.empty() ? STATUS_SUCCESS : WaitForFence(r.fences.back());
}

// True only for a segment with the aperture flag itself; the AGP flag alone does not count here,
// although SegmentRange groups the two. It also needs backing pages, without which there is
// nothing to map.
bool GpuScheduler::InDriverAperture(const GpuAllocation& a) const {
    const GpuSegment* s = Segment(a.segment);
    return s && (s->flags & DXGK_SEGMENTFLAGS_APERTURE) && apertureBacking_ != 0;
}

// Maps or unmaps whole pages: an allocation of 10000 bytes at 0x5000 gives page offset 5 and 3
// pages. The work is waited for before returning, which also keeps the MDL on this stack frame
// alive for as long as it is needed.
NTSTATUS GpuScheduler::MapAperturePages(GpuAllocation& a, bool map) {
    const uint32_t pages = (a.size + kPagingPageBytes - 1) / kPagingPageBytes;
    DXGKARG_BUILDPAGINGBUFFER args{};
    // The pages behind the allocation's place in the aperture, by their frames.
    MDL mdl{};
    mdl.Size = sizeof(MDL);
    mdl.MdlFlags = MDL_PAGES_LOCKED;
    mdl.StartVa = apertureHost_ + a.address;
    mdl.ByteCount = pages * kPagingPageBytes;
    if (map) {
        args.Operation = DXGK_OPERATION_MAP_APERTURE_SEGMENT;
        args.MapApertureSegment.SegmentId = a.segment;
        args.MapApertureSegment.OffsetInPages = a.address / kPagingPageBytes;
        args.MapApertureSegment.NumberOfPages = pages;
        args.MapApertureSegment.pMdl = &mdl;
    } else {
        args.Operation = DXGK_OPERATION_UNMAP_APERTURE_SEGMENT;
        args.UnmapApertureSegment.SegmentId = a.segment;
        args.UnmapApertureSegment.OffsetInPages = a.address / kPagingPageBytes;
        args.UnmapApertureSegment.NumberOfPages = pages;
    }
    const NTSTATUS status = WaitPaged(Page(args));
    // The flag follows the outcome, so after a failure it still describes the state before the
    // call.
    if (NT_SUCCESS(status))
        a.apertureMapped = map;
    return status;
}

NTSTATUS GpuScheduler::PageIn(GpuAllocation& a) {
    // The mapping must come first, since the fill below reaches the allocation through the
    // aperture.
    if (InDriverAperture(a)) {
        const NTSTATUS mapped = MapAperturePages(a, true);
        if (!NT_SUCCESS(mapped))
            return mapped;
    }
    DXGKARG_BUILDPAGINGBUFFER args{};
    args.Operation = DXGK_OPERATION_FILL;
    args.Fill.hAllocation = a.driver;
    args.Fill.FillSize = a.size;
    args.Fill.FillPattern = 0;
    args.Fill.Destination.SegmentId = a.segment;
    args.Fill.Destination.SegmentAddress = Address(a.address);
    const PagingResult r = Page(args);
    if (!NT_SUCCESS(r.status))
        return r.status;
    // The fill is not waited for. Its fence is stored as the allocation's last use, and Evict
    // waits on that before it moves the contents.
    if (!r.fences.empty())
        a.lastFence = r.fences.back();
    return STATUS_SUCCESS;
}

bool GpuScheduler::Resident(D3DKMT_HANDLE handle) const {
    const GpuAllocation* a = Allocation(handle);
    return a && !a->evicted;
}

// Copies an allocation out to new system pages and gives up its contents in the segment. It
// refuses an allocation that is already evicted, has no segment or is locked. The segment and
// address stay in the record, since MakeResident copies back to the same place. On an early return
// the new pages are freed with the local pointer and the allocation still counts as resident.
NTSTATUS GpuScheduler::Evict(D3DKMT_HANDLE handle, bool fragmented) {
    auto it = allocations_.find(handle);
    if (!started_ || it == allocations_.end())
        return STATUS_INVALID_HANDLE;
    GpuAllocation& a = it->second;
    if (a.evicted || a.segment == 0 || a.locks)
        return STATUS_INVALID_PARAMETER;
    // Work that still uses the allocation has to finish first, or the copy could miss its last
    // writes.
    if (a.lastFence && !FenceDone(a.lastFence)) {
        const NTSTATUS waited = WaitForFence(a.lastFence);
        if (!NT_SUCCESS(waited))
            return waited;
    }
    std::shared_ptr<SystemPages> pages = MakeSystemPages(a.size, fragmented);
    if (!pages)
        return STATUS_NO_MEMORY;
    DXGKARG_BUILDPAGINGBUFFER args{};
    args.Operation = DXGK_OPERATION_TRANSFER;
    args.Transfer.hAllocation = a.driver;
    args.Transfer.TransferSize = a.size;
    args.Transfer.Source.SegmentId = a.segment;
    args.Transfer.Source.SegmentAddress = Address(a.address);
    args.Transfer.Destination.SegmentId = 0;
    args.Transfer.Destination.pMdl = &pages->mdl;
    NTSTATUS status = WaitPaged(Page(args));
    if (!NT_SUCCESS(status))
        return status;
    // The unmap comes after the copy has finished, because the copy reads through this mapping.
    if (a.apertureMapped) {
        status = MapAperturePages(a, false);
        if (!NT_SUCCESS(status))
            return status;
    }
    // The place is handed on: what it holds now is someone else's.
    std::memset(a.host, kHandedOnByte, a.size);
    // Storing the pages is what marks the allocation as evicted, so it happens only after every
    // step that can fail.
    a.evicted = std::move(pages);
    return STATUS_SUCCESS;
}

// Brings the contents back to the place they were evicted from. An allocation that is already
// resident succeeds without any work.
NTSTATUS GpuScheduler::MakeResident(D3DKMT_HANDLE handle) {
    auto it = allocations_.find(handle);
    if (!started_ || it == allocations_.end())
        return STATUS_INVALID_HANDLE;
    GpuAllocation& a = it->second;
    if (!a.evicted)
        return STATUS_SUCCESS;
    // Evict removed the aperture mapping, so it has to be restored before the transfer writes
    // through it.
    if (InDriverAperture(a)) {
        const NTSTATUS mapped = MapAperturePages(a, true);
        if (!NT_SUCCESS(mapped))
            return mapped;
    }
    DXGKARG_BUILDPAGINGBUFFER args{};
    args.Operation = DXGK_OPERATION_TRANSFER;
    args.Transfer.hAllocation = a.driver;
    args.Transfer.TransferSize = a.size;
    args.Transfer.Source.SegmentId = 0;
    args.Transfer.Source.pMdl = &a.evicted->mdl;
    args.Transfer.Destination.SegmentId = a.segment;
    args.Transfer.Destination.SegmentAddress = Address(a.address);
    const NTSTATUS status = WaitPaged(Page(args));
    if (!NT_SUCCESS(status))
        return status;
    // The transfer has been waited for, so the system pages are no longer read and can be dropped.
    // If it failed, they are kept, the allocation stays evicted and the call can be repeated.
    a.evicted.reset();
    return STATUS_SUCCESS;
}

} // namespace plat::dxgk
