// Services the video requests offer on behalf of the core: the table of reference-counted kernel buffers that
// cooperating components share by index, the test whether a mode fits video memory while two sources are
// active, the palette load, and a bit count of a device mask.
#include <cstring>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

constexpr ULONG kSharedBufferTag = 0x7A54;
constexpr ULONG kOsVersionXp = 0x501;
// Win32 results of the requests.
constexpr ULONG kSuccess = 0;
constexpr ULONG kInvalidFunction = 1;
constexpr ULONG kInvalidParameter = 87;
constexpr ULONG kInsufficientBuffer = 122;
// Kinds of a shared buffer.
constexpr ULONG kSharedBufferPaged = 0;
constexpr ULONG kSharedBufferNonPaged = 1;
// Palette: entry count limit, the marker that makes the table name its target, and the shift-count bits.
constexpr ULONG kPaletteEntries = 256;
constexpr UCHAR kPaletteTargetMarker = 0xCC;
// The memory a mode needs beyond its frame: a fixed reserve of the display services.
constexpr ULONG kModeMemoryReserve = 0x50008;

SHARED_BUFFER_ENTRY* SharedEntry(HW_DEVICE_EXTENSION* hw, ULONG index) {
    if (!hw->SharedBufferTable || index >= hw->SharedBufferCount)
        return nullptr;
    return &hw->SharedBufferTable[index];
}

void FreeSharedBuffer(SHARED_BUFFER_ENTRY* entry) {
    if (entry->Buffer && (entry->Kind == kSharedBufferPaged || entry->Kind == kSharedBufferNonPaged))
        FreePool(entry->Buffer);
    *entry = SHARED_BUFFER_ENTRY{};
}

ULONG SharedBuffersRoundUp(ULONG value, ULONG multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

ULONG CreateSharedBufferTable(VIEW_EXTENSION* view, ULONG entryCount) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->SharedBufferTable)
        return kSuccess; // the first table stays, its count too
    if (entryCount == 0 || entryCount > 0xFFFFFFFFu / sizeof(SHARED_BUFFER_ENTRY))
        return kInsufficientBuffer;
    auto* table = static_cast<SHARED_BUFFER_ENTRY*>(
        AllocatePool(PagedPool, SIZE_T(entryCount) * sizeof(SHARED_BUFFER_ENTRY), kSharedBufferTag));
    if (!table)
        return kInsufficientBuffer;
    std::memset(table, 0, SIZE_T(entryCount) * sizeof(SHARED_BUFFER_ENTRY));
    hw->SharedBufferTable = table;
    hw->SharedBufferCount = entryCount;
    return kSuccess;
}

PVOID ReferenceSharedBuffer(VIEW_EXTENSION* view, ULONG index, ULONG size, ULONG kind) {
    SHARED_BUFFER_ENTRY* entry = SharedEntry(view->HwDeviceExtension, index);
    if (!entry)
        return nullptr;
    if (entry->ReferenceCount != 0) {
        // Later references share the first one's buffer; one asking for more than it holds is refused.
        if (size > entry->Size)
            return nullptr;
        ++entry->ReferenceCount;
        return entry->Buffer;
    }
    entry->ReferenceCount = 1;
    entry->Size = size;
    entry->Kind = kind;
    PVOID buffer = nullptr;
    if (kind == kSharedBufferPaged || kind == kSharedBufferNonPaged)
        buffer = AllocatePool(kind == kSharedBufferPaged ? PagedPool : NonPagedPool, size, kSharedBufferTag);
    if (!buffer) {
        *entry = SHARED_BUFFER_ENTRY{}; // the count returns to 0
        return nullptr;
    }
    std::memset(buffer, 0, size);
    entry->Buffer = buffer;
    return buffer;
}

ULONG ReleaseSharedBuffer(VIEW_EXTENSION* view, ULONG index) {
    SHARED_BUFFER_ENTRY* entry = SharedEntry(view->HwDeviceExtension, index);
    if (!entry || entry->ReferenceCount == 0)
        return kInvalidParameter;
    if (--entry->ReferenceCount == 0)
        FreeSharedBuffer(entry);
    return kSuccess;
}

void FreeSharedBufferTable(HW_DEVICE_EXTENSION* hw) {
    if (!hw->SharedBufferTable)
        return;
    for (ULONG i = 0; i < hw->SharedBufferCount; ++i)
        FreeSharedBuffer(&hw->SharedBufferTable[i]);
    FreePool(hw->SharedBufferTable);
    hw->SharedBufferTable = nullptr;
    hw->SharedBufferCount = 0;
}

BOOLEAN ModeFitsVideoMemory(VIEW_EXTENSION* view, ULONG index) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->OsVersionCode < kOsVersionXp || !hw->DualViewEnabled)
        return TRUE;
    if (!view->ModeList || index >= view->ModeCount)
        return FALSE;
    const VIDEO_MODE_INFORMATION& info = view->ModeList[index].Info;
    const ULONGLONG need = info.BitsPerPlane == 8 ? ULONGLONG(info.VisScreenHeight) * info.ScreenStride
                                                  : ULONGLONG(SharedBuffersRoundUp(info.VisScreenHeight, 16)) *
                                                        SharedBuffersRoundUp(info.ScreenStride, 128);
    return ULONGLONG(hw->DisplayMemoryLimit) >= need + hw->SecondReserveSize + kModeMemoryReserve ? TRUE : FALSE;
}

ULONG SetColorLut(VIEW_EXTENSION* view, const VIDEO_CLUT* clut, ULONG length) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    constexpr ULONG header = offsetof(VIDEO_CLUT, LookupTable);
    if (!clut || length < header)
        return kInsufficientBuffer;
    const ULONG entries = clut->NumEntries;
    if (length < header + entries * sizeof(ULONG))
        return kInsufficientBuffer;
    if (entries == 0 || clut->FirstEntry >= kPaletteEntries || clut->FirstEntry + entries > kPaletteEntries)
        return kInvalidParameter;

    // A table whose first spare byte carries the marker names the depth and dual-view state it was made for.
    if (clut->LookupTable[0].RgbArray.Unused == kPaletteTargetMarker) {
        if (entries < 3 || ULONG(clut->LookupTable[1].RgbArray.Unused) * 8 != view->CurrentMode.Request.BitsPerPixel ||
            clut->LookupTable[2].RgbArray.Unused != hw->DualViewEnabled)
            return kInvalidFunction;
    }

    // The controller (DAC) to load: the first below the dual-view systems, else the view's own; both while the
    // second controller shows the same source.
    if (hw->OsVersionCode < kOsVersionXp)
        return LoadDacPalette(view, clut, length, 0);
    if (!hw->DualViewEnabled && hw->BothIgasActive) {
        const ULONG first = LoadDacPalette(view, clut, length, 0);
        if (first != kSuccess)
            return first;
        return LoadDacPalette(view, clut, length, 1);
    }
    return LoadDacPalette(view, clut, length, view->OnIga2 ? 1 : 0);
}

ULONG CountSetBits(ULONG value) {
    ULONG count = 0;
    for (int round = 0; round < 32 && value != 0; ++round) {
        count += value & 1;
        value >>= 1;
    }
    return count;
}
