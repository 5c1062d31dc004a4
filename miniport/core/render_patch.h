// Command buffers into DMA buffers: the copy and trailer check of DxgkDdiRender, the patching of addresses
// into the copy (DxgkDdiRender for resident allocations, DxgkDdiPatch for all), and the DMA-buffer private
// data in which class-44 patches leave their split records. The private data of one command buffer starts
// wherever the previous one ended, so it is read and written bytewise, never through a typed pointer.
#pragma once

#include "miniport/core/adapter_context.h"
#include "platform/dxgk/render_records.h"
#include "shared/command_words.h"
#include "shared/register_classes.h"

// One class-44 patch: the dword index of the command word before the patched address, the command word and
// the address word as they stand after patching.
struct SPLIT_PATCH_RECORD {
    ULONG Index;
    ULONG CommandWord;
    ULONG AddressWord;
};
static_assert(sizeof(SPLIT_PATCH_RECORD) == 12);

// The part of the DMA-buffer private data that belongs to one command buffer: the kernel address of the
// command buffer's copy in the DMA buffer, then one split record per class-44 patch. The header is 8 bytes
// in every build; the pointer is as wide as the build's.
struct DMA_PRIVATE_DATA {
    PVOID DmaBufferVirtual;
#if UINTPTR_MAX == 0xFFFFFFFFu
    ULONG Reserved;
#endif
};
static_assert(sizeof(DMA_PRIVATE_DATA) == 8);
inline constexpr ULONG DMA_PRIVATE_DATA_HEADER_BYTES = sizeof(DMA_PRIVATE_DATA);

// The check trailer that ends every command buffer.
inline constexpr ULONG CMDBUF_CHECK_TRAILER_BYTES = 12;
struct CMDBUF_CHECK_TRAILER {
    ULONG Words[3];
};
static_assert(sizeof(CMDBUF_CHECK_TRAILER) == CMDBUF_CHECK_TRAILER_BYTES);

// Writes the allocation's address (plus the entry's AllocationOffset) into the DMA buffer at the entry's
// PatchOffset, in the encoding of the entry's DriverId. A class-44 patch with private data appends a split
// record at privateData + 8 + 4 * *splitCounter and adds 3 to the counter; without private data it turns
// the command and its address into two NOP_COMMAND words. The caller has checked the offsets.
void ApplyPatchLocation(const VIEW_EXTENSION* view, void* dmaBuffer, DMA_PRIVATE_DATA* privateData, ULONG* splitCounter,
                        const D3DDDI_PATCHLOCATIONLIST* entry, const DXGK_ALLOCATIONLIST* allocation);

// The bytes display controller `controller` scans from a flip's start: the frame of the mode committed on it at the
// pitch the miniport gave it; 0 while no mode is committed there (a flip then has no frame to bound, and is refused).
inline uint64_t FlipFrameBytes(const VIEW_EXTENSION* view, ULONG controller) {
    const HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw || controller > 1)
        return 0;
    const ULONG resolution = hw->ControllerResolution[controller];
    return ScanoutFrameBytes(hw->ScanoutPitchShadow[controller], resolution >> 16, resolution & 0xFFFFu);
}
