/*
 * Drives a miniport's entry points through the life of a command buffer: Run has it rendered,
 * patched and submitted, and Step calls the interrupt routine and any DPC left queued. Segment
 * numbers and the local or aperture memory must be set before a Run that uses them, while system
 * memory is allocated on first use and kept until destruction. Runs share the private data buffer
 * and the fence counter, and each starts at the beginning of its placement's memory.
 */
#include "platform/dxgk/scheduler.h"

#include <cstring>

namespace plat::dxgk {

namespace {
constexpr ULONG kSystemBufferBytes = 0x20000;
}

Scheduler::Scheduler(const SchedulerEntryPoints& entries, HANDLE adapter, HANDLE device, AdapterCallbacks& callbacks,
                     ULONG privateDataSize)
    : entries_(entries), adapter_(adapter), device_(device), callbacks_(callbacks), privateData_(privateDataSize) {}

Scheduler::~Scheduler() {
    if (systemBuffer_)
        MmFreeContiguousMemorySpecifyCache(systemBuffer_, kSystemBufferBytes, MmCached);
}

void Scheduler::SetSegments(ULONG system, ULONG local, ULONG aperture) {
    system_ = system;
    local_ = local;
    aperture_ = aperture;
}
void Scheduler::SetLocalMemory(uint32_t busAddress, void* host, size_t bytes) {
    localBus_ = busAddress;
    localHost_ = static_cast<uint8_t*>(host);
    localBytes_ = bytes;
}
void Scheduler::SetApertureMemory(uint32_t busAddress, void* host, size_t bytes) {
    apertureBus_ = busAddress;
    apertureHost_ = static_cast<uint8_t*>(host);
    apertureBytes_ = bytes;
}

// Stops early when the placement has no memory or Render fails; nothing is then patched or
// submitted. The returned dmaBuffer points into the placement's own memory, not at a copy, so a
// later run there can overwrite it.
Scheduler::Result Scheduler::Run(const void* command, ULONG commandLength,
                                 const std::vector<DXGK_ALLOCATIONLIST>& allocations,
                                 const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches, DmaPlacement placement) {
    Result result;
    uint8_t* dma = nullptr;
    size_t dmaBytes = 0;
    PHYSICAL_ADDRESS dmaPhysical{};
    ULONG segment = local_;
    switch (placement) {
        case DmaPlacement::Local:
            dma = localHost_;
            dmaBytes = localBytes_;
            dmaPhysical.QuadPart = localBus_;
            segment = local_;
            break;
        case DmaPlacement::Aperture:
            dma = apertureHost_;
            dmaBytes = apertureBytes_;
            dmaPhysical.QuadPart = apertureBus_;
            segment = aperture_;
            break;
        case DmaPlacement::System:
            if (!systemBuffer_) {
                PHYSICAL_ADDRESS low{}, high{}, boundary{};
                // Keeps the buffer below 4 GB, so its physical address fits in 32 bits.
                high.QuadPart = 0xFFFFFFFF;
                systemBuffer_ =
                    MmAllocateContiguousMemorySpecifyCache(kSystemBufferBytes, low, high, boundary, MmCached);
            }
            dma = static_cast<uint8_t*>(systemBuffer_);
            dmaBytes = systemBuffer_ ? kSystemBufferBytes : 0;
            dmaPhysical = MmGetPhysicalAddress(systemBuffer_);
            segment = system_;
            break;
    }
    if (!dma)
        return result;

    // Render takes writable lists, so it gets copies; Patch later reads the same allocation copy,
    // including any change Render made.
    std::vector<DXGK_ALLOCATIONLIST> list = allocations;
    std::vector<D3DDDI_PATCHLOCATIONLIST> in = patches, out(patches.size() + 1);
    DXGKARG_RENDER render{};
    render.pCommand = command;
    render.CommandLength = commandLength;
    render.pDmaBuffer = dma;
    render.DmaSize = static_cast<ULONG>(dmaBytes);
    render.pDmaBufferPrivateData = privateData_.data();
    render.DmaBufferPrivateDataSize = static_cast<ULONG>(privateData_.size());
    render.pAllocationList = list.data();
    render.AllocationListSize = static_cast<ULONG>(list.size());
    render.pPatchLocationListIn = in.data();
    render.PatchLocationListInSize = static_cast<ULONG>(in.size());
    render.pPatchLocationListOut = out.data();
    render.PatchLocationListOutSize = static_cast<ULONG>(out.size());
    render.DmaBufferSegmentId = segment;
    render.DmaBufferPhysicalAddress = dmaPhysical;
    result.renderStatus = entries_.Render(device_, &render);
    if (result.renderStatus != STATUS_SUCCESS)
        return result;
    // Render moves both buffer pointers past what it wrote, so the distance from the start is the
    // size used: a start of 0x1000 and an end of 0x1040 give 0x40 bytes.
    const ULONG written = static_cast<ULONG>(static_cast<uint8_t*>(render.pDmaBuffer) - dma);
    const ULONG privateUsed =
        static_cast<ULONG>(static_cast<uint8_t*>(render.pDmaBufferPrivateData) - privateData_.data());
    result.dmaBytes = written;
    result.dmaBuffer = dma;

    // Every allocation is resident by now: patch them all.
    DXGKARG_PATCH patch{};
    patch.DmaBufferSegmentId = segment;
    patch.DmaBufferPhysicalAddress = dmaPhysical;
    patch.pDmaBuffer = dma;
    patch.DmaBufferSize = static_cast<ULONG>(dmaBytes);
    patch.DmaBufferSubmissionEndOffset = written;
    patch.pDmaBufferPrivateData = privateData_.data();
    patch.DmaBufferPrivateDataSize = static_cast<ULONG>(privateData_.size());
    patch.DmaBufferPrivateDataSubmissionEndOffset = privateUsed;
    patch.pAllocationList = list.data();
    patch.AllocationListSize = static_cast<ULONG>(list.size());
    patch.pPatchLocationList = out.data();
    patch.PatchLocationListSize = static_cast<ULONG>(patches.size());
    patch.PatchLocationListSubmissionLength = static_cast<ULONG>(patches.size());
    // Announces the number the submission takes below: with fence_ at 4, both get 5. The counter
    // moves only at the submission, so a failed Render uses up no number.
    patch.SubmissionFenceId = fence_ + 1;
    entries_.Patch(adapter_, &patch);

    DXGKARG_SUBMITCOMMAND submit{};
    submit.DmaBufferSegmentId = segment;
    submit.DmaBufferPhysicalAddress = dmaPhysical;
    submit.DmaBufferSize = static_cast<ULONG>(dmaBytes);
    submit.DmaBufferSubmissionEndOffset = written;
    submit.pDmaBufferPrivateData = privateData_.data();
    submit.DmaBufferPrivateDataSize = static_cast<ULONG>(privateData_.size());
    submit.DmaBufferPrivateDataSubmissionEndOffset = privateUsed;
    submit.SubmissionFenceId = ++fence_;
    entries_.SubmitCommand(adapter_, &submit);
    result.fence = fence_;
    return result;
}

// The interrupt routine runs at DEVICE_LEVEL, and IRQL is lowered before the DPC runs at
// DISPATCH_LEVEL. The result is the interrupt routine's answer alone, whether or not a DPC ran.
bool Scheduler::Step() {
    KIRQL old;
    KeRaiseIrql(DEVICE_LEVEL, &old);
    const bool handled = entries_.InterruptRoutine(adapter_, 0) != FALSE;
    KeLowerIrql(old);
    if (callbacks_.DpcQueued) {
        // Cleared before the routine runs, so a DPC queued from inside it stays marked for the
        // next Step.
        callbacks_.DpcQueued = false;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        entries_.DpcRoutine(adapter_);
        KeLowerIrql(old);
    }
    return handled;
}

} // namespace plat::dxgk
