// The scheduler's present: DxgkDdiPresent, then patch and submit, over as many buffers as the miniport asks for.
#include <algorithm>
#include <cstring>

#include "platform/dxgk/gpu_scheduler.h"
#include "platform/kernel/ntddk.h"

namespace plat::dxgk {

namespace {
PHYSICAL_ADDRESS At(uint64_t value) {
    PHYSICAL_ADDRESS p{};
    p.QuadPart = static_cast<LONGLONG>(value);
    return p;
}

// The patch-location list a present hands the miniport, of the device's announced length: one list kept and
// handed out again (as a real graphics kernel keeps its lists), not a fresh list cleared for every pass. The
// miniport writes the entries it uses, and only those are patched and kept with the submission.
std::vector<D3DDDI_PATCHLOCATIONLIST>& PresentPatchList(ULONG entries) {
    static std::vector<D3DDDI_PATCHLOCATIONLIST> list;
    if (list.size() != entries)
        list.assign(entries, D3DDDI_PATCHLOCATIONLIST{});
    return list;
}
} // namespace

NTSTATUS GpuScheduler::PatchAndSubmit(GpuSubmission s, Device& d, DmaBuffer& b, std::vector<DXGK_ALLOCATIONLIST>& list,
                                      const std::vector<GpuAllocation*>& used,
                                      const std::vector<D3DDDI_PATCHLOCATIONLIST>& out, ULONG patchCount, ULONG written,
                                      ULONG privateUsed, DXGK_SUBMITCOMMANDFLAGS flags, ULONG* fence) {
    // Every allocation is resident now.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!used[i])
            continue;
        list[i].SegmentId = used[i]->segment;
        list[i].PhysicalAddress = At(used[i]->address);
    }
    const ULONG next = lastSubmitted_ + 1;
    DXGKARG_PATCH patch{};
    patch.hDevice = d.driver;
    patch.DmaBufferSegmentId = b.segment;
    patch.DmaBufferPhysicalAddress = b.address;
    patch.pDmaBuffer = b.host;
    patch.DmaBufferSize = d.info.DmaBufferSize;
    patch.DmaBufferSubmissionEndOffset = written;
    patch.pDmaBufferPrivateData = d.privateData;
    patch.DmaBufferPrivateDataSize = d.info.DmaBufferPrivateDataSize;
    patch.DmaBufferPrivateDataSubmissionEndOffset = privateUsed;
    patch.pAllocationList = list.data();
    patch.AllocationListSize = static_cast<ULONG>(list.size());
    patch.pPatchLocationList = out.data();
    patch.PatchLocationListSize = patchCount;
    patch.PatchLocationListSubmissionLength = patchCount;
    patch.SubmissionFenceId = next;
    patch.Flags.Present = flags.Present;
    patch.Flags.Paging = flags.Paging;
    NTSTATUS status = table_.DxgkDdiPatch(context_, &patch);
    if (!NT_SUCCESS(status)) {
        // Nothing was submitted: the fence id stays free for the next buffer.
        DbgPrint("graphics kernel: DxgkDdiPatch failed with 0x%08X\n", static_cast<unsigned>(status));
        return status;
    }

    s.fence = next;
    s.dmaBytes = written;
    s.dmaPatches.assign(out.begin(), out.begin() + std::min<size_t>(patchCount, out.size()));
    for (const GpuAllocation* a : used) {
        s.allocations.push_back(a ? a->handle : 0);
        s.allocationAddresses.push_back(a ? a->address : 0);
    }
    s.dma.resize(written / 4);
    std::memcpy(s.dma.data(), b.host, s.dma.size() * 4);

    DXGKARG_SUBMITCOMMAND submit{};
    submit.hDevice = d.driver;
    submit.DmaBufferSegmentId = b.segment;
    submit.DmaBufferPhysicalAddress = b.address;
    submit.DmaBufferSize = d.info.DmaBufferSize;
    submit.DmaBufferSubmissionEndOffset = written;
    submit.pDmaBufferPrivateData = d.privateData;
    submit.DmaBufferPrivateDataSize = d.info.DmaBufferPrivateDataSize;
    submit.DmaBufferPrivateDataSubmissionEndOffset = privateUsed;
    submit.SubmissionFenceId = next;
    submit.Flags = flags;
    lastSubmitted_ = next;
    // The engine reaches the allocations of the list and the buffer; a present also the driver's own area.
    std::vector<AccessRange> ranges;
    // A swizzled allocation's range holds a tiled surface: the engine's 3D side places its pixels so.
    for (const GpuAllocation* a : used)
        if (a) {
            ranges.push_back(SegmentRange(a->segment, a->address, a->size));
            ranges.back().tiled = a->swizzled;
        }
    if (b.segment)
        ranges.push_back(SegmentRange(b.segment, uint64_t(b.address.QuadPart), d.info.DmaBufferSize));
    if (flags.Present)
        AddDriverArea(ranges);
    engine_->BeginBuffer(std::move(ranges));
    status = table_.DxgkDdiSubmitCommand(context_, &submit);
    engine_->EndBuffer();
    if (!NT_SUCCESS(status)) {
        // Never reached the engine: the fence is retired at once so that nobody waits for it.
        DbgPrint("graphics kernel: DxgkDdiSubmitCommand failed with 0x%08X\n", static_cast<unsigned>(status));
        s.aborted = true;
        completed_ = std::max(completed_, next);
        submissions_.push_back(std::move(s));
        return status;
    }
    for (GpuAllocation* a : used) {
        if (!a)
            continue;
        a->referenced = true;
        a->lastFence = next;
    }
    b.busyFence = next;
    d.nextDma ^= 1;
    *fence = next;
    if (!options_.recordFolder.empty() && !s.command.empty())
        Record(s);
    submissions_.push_back(std::move(s));
    TakeNotifications(); // a polling adapter reported the fence during the submission
    return STATUS_SUCCESS;
}

GpuScheduler::PresentResult GpuScheduler::Present(const PresentRequest& request) {
    PresentResult result;
    auto dit = devices_.find(request.device);
    if (!started_ || dit == devices_.end() || !table_.DxgkDdiPresent) {
        result.status = STATUS_INVALID_HANDLE;
        return result;
    }
    Device& d = dit->second;
    // The list: entry 0 unused, 1 the source, 2 the destination, each by the device's handle.
    std::vector<DXGK_ALLOCATIONLIST> list(3);
    std::vector<GpuAllocation*> used(3, nullptr);
    const D3DKMT_HANDLE handles[3] = {0, request.source, request.destination};
    for (int i = 1; i < 3; ++i) {
        list[i] = DXGK_ALLOCATIONLIST{};
        if (!handles[i])
            continue;
        auto it = allocations_.find(handles[i]);
        if (it == allocations_.end()) {
            result.status = STATUS_INVALID_HANDLE;
            return result;
        }
        HANDLE mine = table_.DxgkDdiOpenAllocation ? nullptr : it->second.driver;
        if (auto own = d.opened.find(handles[i]); own != d.opened.end())
            mine = own->second;
        if (!mine) {
            result.status = STATUS_INVALID_HANDLE;
            return result;
        }
        if (it->second.evicted) {
            const NTSTATUS back = MakeResident(handles[i]);
            if (!NT_SUCCESS(back)) {
                result.status = back;
                return result;
            }
        }
        used[i] = &it->second;
        list[i].hDeviceSpecificAllocation = mine;
    }
    if (request.subRects.size() > 0xFFFF) {
        result.status = STATUS_INVALID_PARAMETER;
        return result;
    }

    ULONG offset = 0;
    for (int pass = 0; pass < kMaxPresentPasses; ++pass) {
        DmaBuffer& b = d.dma[d.nextDma];
        if (b.busyFence && !FenceDone(b.busyFence)) {
            NTSTATUS status = WaitForFence(b.busyFence);
            if (!NT_SUCCESS(status)) {
                result.status = status;
                return result;
            }
        }
        for (int i = 1; i < 3; ++i) {
            if (!used[i])
                continue;
            list[i].SegmentId = used[i]->referenced ? used[i]->segment : 0;
            list[i].PhysicalAddress = At(used[i]->referenced ? used[i]->address : 0);
        }
        std::vector<D3DDDI_PATCHLOCATIONLIST>& out = PresentPatchList(d.info.PatchLocationListSize);
        DXGKARG_PRESENT present{};
        present.pDmaBuffer = b.host;
        present.DmaSize = d.info.DmaBufferSize;
        present.pDmaBufferPrivateData = d.privateData;
        present.DmaBufferPrivateDataSize = d.info.DmaBufferPrivateDataSize;
        present.pAllocationList = list.data();
        present.AllocationListSize = static_cast<ULONG>(list.size());
        present.pPatchLocationListOut = out.data();
        present.PatchLocationListOutSize = static_cast<ULONG>(out.size());
        present.MultipassOffset = offset;
        present.Color = request.color;
        present.DstRect = request.dstRect;
        present.SrcRect = request.srcRect;
        present.SubRectCnt = static_cast<ULONG>(request.subRects.size());
        present.pDstSubRects = request.subRects.empty() ? nullptr : request.subRects.data();
        present.FlipInterval = request.flipInterval;
        present.Flags = request.flags;
        result.passOffsets.push_back(offset);
        const NTSTATUS status = table_.DxgkDdiPresent(d.driver, &present);
        result.status = status;
        const bool more = status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        if (!NT_SUCCESS(status) && !more && status != static_cast<NTSTATUS>(0xC01E0008))
            return result;
        const auto* dmaEnd = static_cast<uint8_t*>(present.pDmaBuffer);
        const auto* privateEnd = static_cast<uint8_t*>(present.pDmaBufferPrivateData);
        if (dmaEnd < b.host || dmaEnd > b.host + d.info.DmaBufferSize || present.pPatchLocationListOut < out.data() ||
            present.pPatchLocationListOut > out.data() + out.size() ||
            (d.privateData &&
             (privateEnd < d.privateData || privateEnd > d.privateData + d.info.DmaBufferPrivateDataSize))) {
            DbgPrint("graphics kernel: the present moved its buffers out of range\n");
            result.status = STATUS_INVALID_PARAMETER;
            return result;
        }
        const ULONG written = static_cast<ULONG>(dmaEnd - b.host);
        const ULONG privateUsed = d.privateData ? static_cast<ULONG>(privateEnd - d.privateData) : 0;
        const ULONG patchCount = static_cast<ULONG>(present.pPatchLocationListOut - out.data());
        if (written) {
            DXGK_SUBMITCOMMANDFLAGS flags{};
            flags.Present = 1;
            flags.FlipWithNoWait = request.flags.FlipWithNoWait;
            ULONG fence = 0;
            GpuSubmission s;
            s.device = request.device;
            s.patches.assign(out.begin(), out.begin() + patchCount);
            const NTSTATUS submitted =
                PatchAndSubmit(std::move(s), d, b, list, used, out, patchCount, written, privateUsed, flags, &fence);
            if (!NT_SUCCESS(submitted)) {
                result.status = submitted;
                return result;
            }
            result.fences.push_back(fence);
        }
        if (!more)
            return result;
        // A call that asks for another buffer must have made progress.
        if (!written) {
            DbgPrint("graphics kernel: the present asked for another buffer without writing anything\n");
            return result;
        }
        offset = present.MultipassOffset;
    }
    DbgPrint("graphics kernel: the present did not finish within %d buffers\n", kMaxPresentPasses);
    return result;
}

} // namespace plat::dxgk
