// DxgkDdiRender, DxgkDdiPatch and the patch-location encodings.
//
// The command buffer and its patch-location list come from user mode. The command buffer is read once
// through the guarded copy (the packets into the DMA buffer, the trailer into locals) and checked on the
// copy; each patch entry is checked on its copy in the output list before anything is written through it.
#include "miniport/core/render_patch.h"

#include <cstddef>
#include <cstring>

#include "miniport/core/allocations.h"
#include "miniport/core/entry_points.h"
#include "platform/kernel/guarded.h"

namespace {

enum class MemoryKind { Local, Aperture, Other };

MemoryKind KindOf(const VIEW_EXTENSION* view, const DXGK_ALLOCATIONLIST* allocation) {
    ULONG segment = allocation->SegmentId;
    if (segment == view->LocalSegmentId)
        return MemoryKind::Local;
    // An adapter without an aperture segment reports id 0, which no resident allocation has.
    if (view->ApertureSegmentId != 0 && segment == view->ApertureSegmentId)
        return MemoryKind::Aperture;
    return MemoryKind::Other;
}

ULONG LoadDword(const UCHAR* at) {
    ULONG v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void StoreDword(UCHAR* at, ULONG v) {
    std::memcpy(at, &v, sizeof v);
}

// Bits 1 and 0 of the memory-kind forms: 2 for local memory, 1 for the aperture.
ULONG KindBits(MemoryKind kind) {
    return kind == MemoryKind::Local ? 2u : kind == MemoryKind::Aperture ? 1u : 0u;
}

bool IsSplitClass(ULONG driverId) {
    return driverId == PATCH_SPLIT;
}

} // namespace

void ApplyPatchLocation(const VIEW_EXTENSION* view, void* dmaBuffer, DMA_PRIVATE_DATA* privateData, ULONG* splitCounter,
                        const D3DDDI_PATCHLOCATIONLIST* entry, const DXGK_ALLOCATIONLIST* allocation) {
    const ULONG a = allocation->PhysicalAddress.u.LowPart + entry->AllocationOffset;
    const MemoryKind kind = KindOf(view, allocation);
    const LONG family = view->ChipFamily;
    UCHAR* at = static_cast<UCHAR*>(dmaBuffer) + entry->PatchOffset;
    ULONG p = LoadDword(at);
    const ULONG id = entry->DriverId;

    if (id == PATCH_PLAIN || id == PATCH_PLAIN_47 || id == PATCH_PLAIN_50 || id >= PATCH_PLAIN_FROM) {
        p = a;
    } else if (id <= PATCH_PLAIN_FAMILY_LAST) {
        p = a;
        if (IsBiosEngineFamily(family) && kind != MemoryKind::Local)
            p = a | 1;
    } else if (id <= PATCH_HIGH_HALF_LAST) {
        p = (p & 0xFFFF8000u) | ((a & 0x7FFF0000u) >> 16);
    } else if (id <= PATCH_SHIFTED_PAIR_LAST) {
        p = (p & 0x3Fu) | ((a & 0xFFFFFF80u) >> 1);
        ULONG next = LoadDword(at + 4);
        if (kind == MemoryKind::Local)
            next &= 0x7FFFFFFFu;
        else if (kind == MemoryKind::Aperture)
            next |= 0x80000000u;
        StoreDword(at + 4, next);
    } else if (id <= PATCH_KIND_BIT0_LAST || id == PATCH_KIND_BIT0_48 || id == PATCH_KIND_BIT0_49) {
        if (kind == MemoryKind::Local)
            p = a & 0xFFFFFFFCu;
        else if (kind == MemoryKind::Aperture)
            p = (a & 0xFFFFFFFCu) | 1;
    } else if (IsSplitClass(id)) {
        if (!privateData) {
            StoreDword(at - 4, NOP_COMMAND);
            p = NOP_COMMAND;
        } else {
            if (kind == MemoryKind::Local)
                p = a & 0xFFFFFFFEu;
            else if (kind == MemoryKind::Aperture)
                p = (a & 0xFFFFFFFEu) | 1;
            SPLIT_PATCH_RECORD record{entry->PatchOffset / 4 - 1, LoadDword(at - 4), p};
            auto* records = reinterpret_cast<UCHAR*>(privateData) + DMA_PRIVATE_DATA_HEADER_BYTES;
            std::memcpy(records + 4 * *splitCounter, &record, sizeof record);
            *splitCounter += 3;
        }
    } else if (id == PATCH_KIND_BITS) {
        p = (a & 0xFFFFFFFCu) | KindBits(kind);
    } else if (id == PATCH_ADD_KIND_BITS) {
        p = ((p & 0xFFFFFFFCu) + (a & 0xFFFFFFFCu)) | KindBits(kind);
    } else if (id <= PATCH_OR_LOW28_LAST) {
        p |= a & 0x0FFFFFFFu;
    } else if (id <= PATCH_PARAGRAPH_LAST) {
        p &= 0xF0000000u;
        p |= family == CHIP_FAMILY_FIRST_BIOS ? (a & 0xFFFFFFF0u) >> 4 : a & 0x0FFFFFF0u;
    } else if (id == PATCH_PLAIN_BIT0) {
        p = a | 1;
    } else if (id <= PATCH_PAGE512_LAST) {
        p = (p & 0xFFF80000u) | (a >> 9);
        if (kind == MemoryKind::Local)
            p &= 0xEFFFFFFFu;
        else if (kind == MemoryKind::Aperture)
            p |= 0x10000000u;
    } else if (id == PATCH_DWORD_ADDRESS) {
        p = (p & 0xC0000000u) | (a >> 2);
    } else if (id <= PATCH_KEEP_LOW2_LAST) {
        p = (p & 3u) | (a & 0xFFFFFFFCu);
    } else { // 62, 63
        p = (a & 0xFFFFFFF0u) | KindBits(kind);
    }
    StoreDword(at, p);
}

namespace {

// The offsets an entry may name inside L bytes of packets: a whole dword inside the packets; for the
// shifted pair also the dword after it; for the split class the command word before it, after the end of
// the previous split pair (splitEnd, in dwords).
bool PatchOffsetFits(const D3DDDI_PATCHLOCATIONLIST& entry, ULONG length, ULONG* splitEnd) {
    const ULONG offset = entry.PatchOffset;
    if (offset % 4 != 0 || offset > length || length - offset < 4)
        return false;
    if (entry.DriverId >= PATCH_SHIFTED_PAIR_FIRST && entry.DriverId <= PATCH_SHIFTED_PAIR_LAST && length - offset < 8)
        return false;
    if (IsSplitClass(entry.DriverId)) {
        if (offset < 4 || offset / 4 - 1 < *splitEnd)
            return false;
        *splitEnd = offset / 4 + 1;
    }
    return true;
}

} // namespace

NTSTATUS DxgkDdiRender(HANDLE context, DXGKARG_RENDER* args) {
    auto* node = static_cast<DEVICE_NODE*>(context);
    if (!node || !args)
        return STATUS_INVALID_PARAMETER;
    // A length below the trailer would wrap, an unaligned one would misplace the trailer.
    if (args->CommandLength < CMDBUF_CHECK_TRAILER_BYTES || args->CommandLength % 4 != 0)
        return STATUS_ILLEGAL_INSTRUCTION;
    const ULONG length = args->CommandLength - CMDBUF_CHECK_TRAILER_BYTES;
    if (length == 0)
        return STATUS_ILLEGAL_INSTRUCTION;
    if (args->DmaSize <= length || !args->pDmaBuffer)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;

    // One guarded read of the command buffer: the packets into the DMA buffer, the trailer into locals.
    auto* dma = static_cast<UCHAR*>(args->pDmaBuffer);
    CMDBUF_CHECK_TRAILER trailer;
    const auto* command = static_cast<const UCHAR*>(args->pCommand);
    if (!NT_SUCCESS(SafeCopyFromUser(dma, command, length)) ||
        !NT_SUCCESS(SafeCopyFromUser(&trailer, command + length, sizeof trailer)))
        return STATUS_PRIVILEGED_INSTRUCTION;
    // The fold over the copy; the caller's buffer is never written.
    ULONG fold[3] = {trailer.Words[0], trailer.Words[1], trailer.Words[2]};
    const ULONG dwords = length / 4;
    ULONG i = 0;
    for (; i + 3 <= dwords; i += 3) {
        fold[0] ^= LoadDword(dma + 4 * i);
        fold[1] ^= LoadDword(dma + 4 * i + 4);
        fold[2] ^= LoadDword(dma + 4 * i + 8);
    }
    for (; i < dwords; ++i)
        fold[i % 3] ^= LoadDword(dma + 4 * i);
    // Every fold must come back to the seed, or the buffer was changed after the user-mode driver sealed it.
    if (fold[0] != CMDBUF_CHECK_SEED || fold[1] != CMDBUF_CHECK_SEED || fold[2] != CMDBUF_CHECK_SEED)
        return STATUS_ILLEGAL_INSTRUCTION;

    // The private data must at least hold its header.
    auto* privateData = static_cast<DMA_PRIVATE_DATA*>(args->pDmaBufferPrivateData);
    if (!privateData || args->DmaBufferPrivateDataSize < DMA_PRIVATE_DATA_HEADER_BYTES)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    PVOID start = dma;
    std::memcpy(reinterpret_cast<UCHAR*>(privateData) + offsetof(DMA_PRIVATE_DATA, DmaBufferVirtual), &start,
                sizeof start);
    ULONG privateUsed = DMA_PRIVATE_DATA_HEADER_BYTES;

    // The output patch list must take every input entry, and a non-empty list needs both lists.
    if (args->PatchLocationListOutSize < args->PatchLocationListInSize)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    if (args->PatchLocationListInSize != 0 && (!args->pPatchLocationListIn || !args->pPatchLocationListOut))
        return STATUS_INVALID_PARAMETER;

    // Every check runs on the entry's copy in the output list, which user mode cannot reach.
    ULONG splitCounter = 0;
    ULONG splitEnd = 0;
    D3DDDI_PATCHLOCATIONLIST* out = args->pPatchLocationListOut;
    for (ULONG n = 0; n < args->PatchLocationListInSize; ++n) {
        const D3DDDI_PATCHLOCATIONLIST* in = &args->pPatchLocationListIn[n];
        std::memcpy(out, in, sizeof *out);
        if (IsSplitClass(out->DriverId)) {
            privateUsed += sizeof(SPLIT_PATCH_RECORD);
            if (args->DmaBufferPrivateDataSize < privateUsed)
                return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        }
        if (!args->pAllocationList || out->AllocationIndex >= args->AllocationListSize)
            return STATUS_ILLEGAL_INSTRUCTION;
        if (!PatchOffsetFits(*out, length, &splitEnd))
            return STATUS_ILLEGAL_INSTRUCTION;
        const DXGK_ALLOCATIONLIST* allocation = &args->pAllocationList[out->AllocationIndex];
        // A non-resident allocation is left for DxgkDdiPatch.
        if (allocation->SegmentId != 0)
            ApplyPatchLocation(node->Adapter, dma, privateData, &splitCounter, out, allocation);
        args->pPatchLocationListOut = ++out;
    }

    // Advance the DMA buffer and its private data past what this call used.
    args->pDmaBuffer = dma + length;
    args->pDmaBufferPrivateData = reinterpret_cast<UCHAR*>(privateData) + privateUsed;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiPatch(HANDLE adapter, const DXGKARG_PATCH* args) {
    if (!adapter || !args)
        return STATUS_SUCCESS;
    if (args->Flags.Paging)
        return STATUS_SUCCESS;
    auto* view = static_cast<const VIEW_EXTENSION*>(adapter);
    auto* privateData = static_cast<DMA_PRIVATE_DATA*>(args->pDmaBufferPrivateData);
    if (privateData) {
        PVOID start = args->pDmaBuffer;
        std::memcpy(reinterpret_cast<UCHAR*>(privateData) + offsetof(DMA_PRIVATE_DATA, DmaBufferVirtual), &start,
                    sizeof start);
    }
    if (!args->pPatchLocationList || !args->pAllocationList || !args->pDmaBuffer)
        return STATUS_SUCCESS;
    // The entries were checked by DxgkDdiRender; only the list index is checked again, as the lists are
    // handed back by the graphics kernel.
    ULONG splitCounter = 0;
    for (ULONG n = 0; n < args->PatchLocationListSubmissionLength; ++n) {
        const ULONG at = args->PatchLocationListSubmissionStart + n;
        if (at < n || at >= args->PatchLocationListSize)
            break;
        const D3DDDI_PATCHLOCATIONLIST* entry = &args->pPatchLocationList[at];
        if (entry->AllocationIndex >= args->AllocationListSize)
            continue;
        ApplyPatchLocation(view, args->pDmaBuffer, privateData, &splitCounter, entry,
                           &args->pAllocationList[entry->AllocationIndex]);
    }
    return STATUS_SUCCESS;
}
