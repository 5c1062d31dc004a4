// Palettes of palettised textures: the palette object with its 1,024 bytes of video memory, the conversion of
// the runtime's entries into the hardware's 16-bit layouts, updates of entry ranges and the entry format.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_resource.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Entry formats the converter knows (internal format codes).
constexpr uint32_t CODE_R5G6B5 = 4124;
constexpr uint32_t CODE_A1R5G5B5 = 4125;
constexpr uint32_t CODE_X1R5G5B5 = 4126;
constexpr uint32_t CODE_A4R4G4B4 = 4127;
constexpr uint32_t CODE_X4R4G4B4 = 4128;

// Bits of a hardware entry: bits 8 to 15 of the format code.
constexpr uint32_t FORMAT_BITS_SHIFT = 8;
constexpr uint32_t FORMAT_BITS_MASK = 0xFF;

// Results of the palette functions.
constexpr uint32_t PALETTE_OK = 0;
constexpr uint32_t PALETTE_REFUSED = 2;
constexpr uint32_t PALETTE_NO_MEMORY = 3;

uint32_t EntryBits(uint32_t format) {
    return (format >> FORMAT_BITS_SHIFT) & FORMAT_BITS_MASK;
}

bool IsVideoPlacement(uint32_t kind) {
    return kind == SURFACE_POOL_LOCAL || kind == SURFACE_POOL_NONLOCAL;
}

} // namespace

uint32_t ConvertPaletteEntry(const HAL_PALETTE* palette, uint32_t entry) {
    // The runtime's entry: red in bits 0-7, green 8-15, blue 16-23, alpha (flags) 24-31.
    const uint32_t red = entry & 0xFF;
    const uint32_t green = (entry >> 8) & 0xFF;
    const uint32_t blue = (entry >> 16) & 0xFF;
    const uint32_t alpha = entry >> 24;
    switch (palette->EntryFormat) {
        case CODE_R5G6B5:
            return (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
        case CODE_A1R5G5B5:
            return (alpha >> 7) << 15 | (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
        case CODE_X1R5G5B5:
            return 0x8000 | (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
        case CODE_A4R4G4B4:
            return (alpha >> 4) << 12 | (red >> 4) << 8 | (green >> 4) << 4 | blue >> 4;
        case CODE_X4R4G4B4:
            return 0xF000 | (red >> 4) << 8 | (green >> 4) << 4 | blue >> 4;
        default:
            return 0;
    }
}

uint32_t CreateHalPalette(HAL_CONTEXT* hal, PALETTE_CREATE_REQUEST* request) {
    if (!request || !request->Result)
        return SURFACE_BAD_REQUEST;
    *request->Result = nullptr;
    void* block = nullptr;
    if (AllocTagged(sizeof(HAL_PALETTE), TAG_SURFACE, &block) != HAL_OK || !block)
        return PALETTE_NO_MEMORY;
    auto* palette = static_cast<HAL_PALETTE*>(block);
    if (!IsVideoPlacement(request->Kind)) {
        FreeTagged(palette);
        return PALETTE_REFUSED;
    }
    palette->EntryFormat = request->EntryFormat;
    palette->Flags = PALETTE_FLAG_CREATED;

    // Non-local memory only where the first GPU has an aperture; otherwise local memory.
    uint32_t placement = request->Kind;
    if (placement == SURFACE_POOL_NONLOCAL && !IsGpuFeaturePairSet(SurfaceGpu(hal)))
        placement = SURFACE_POOL_LOCAL;
    palette->Placement = placement;

    UMD_ALLOCATION_DATA memory{};
    memory.SegmentKind = placement == SURFACE_POOL_NONLOCAL ? UMD_SEGMENT_APERTURE : UMD_SEGMENT_LOCAL;
    memory.Size = PALETTE_MEMORY_BYTES;
    memory.Alignment = SurfaceAlignmentRow(hal, 0);
    memory.Allocation = &palette->Allocation;
    if (CreateVideoMemory(hal, &memory) != HAL_OK) {
        FreeTagged(palette);
        return PALETTE_NO_MEMORY;
    }
    palette->AllocationAddress = palette->Allocation.AddressA;
    palette->CpuAddress = reinterpret_cast<uint8_t*>(memory.CpuAddress);
    palette->AlignedOffset = memory.AlignedAddress;
    *request->Result = palette;
    return PALETTE_OK;
}

uint32_t DestroyHalPalette(HAL_CONTEXT* hal, HAL_PALETTE* palette) {
    if (!palette)
        return SURFACE_BAD_REQUEST;
    const bool video = IsVideoPlacement(palette->Placement);
    if (video)
        FreeVideoMemory(hal, &palette->Allocation);
    FreeTagged(palette);
    return video ? PALETTE_OK : PALETTE_REFUSED;
}

uint32_t UpdateHalPalette(HAL_CONTEXT* hal, HAL_PALETTE* palette, uint32_t first, uint32_t count, const void* entries) {
    if (!palette)
        return SURFACE_BAD_REQUEST;
    // The range comes from the application: it must lie inside the 256 entries (no wrap), or nothing is
    // written.
    if (uint64_t{first} + count > PALETTE_ENTRIES || (count != 0 && !entries))
        return PALETTE_REFUSED;
    const uint32_t end = first + count;
    if (end > palette->EntriesInUse)
        palette->EntriesInUse = static_cast<uint16_t>(end);
    const auto* source = static_cast<const uint8_t*>(entries);
    const uint32_t bits = EntryBits(palette->EntryFormat);
    // A runtime allocation gives no lasting CPU address: its memory is locked for the write.
    uint8_t* memory = palette->CpuAddress;
    uint32_t lockedHandle = 0;
    // An allocation the runtime made without a kernel handle cannot be locked: only the converted values
    // are kept then.
    const uint32_t allocation = palette->Allocation.hAllocation;
    if (!memory && count != 0 && hal && allocation != 0 && allocation != ALLOCATION_HANDLE_UNSET) {
        uint32_t handle = allocation;
        void* address = nullptr;
        if (LH_LockAllocation(hal, &handle, &address, SURFACE_LOCK_WRITE_ONLY) == 0 && address) {
            memory = static_cast<uint8_t*>(address);
            lockedHandle = handle;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry;
        std::memcpy(&entry, source + 4 * i, sizeof entry);
        const uint32_t value = ConvertPaletteEntry(palette, entry);
        const uint32_t index = first + i;
        palette->Converted[index] = value;
        if (!memory)
            continue;
        if (bits == 8) {
            memory[index] = static_cast<uint8_t>(value);
        } else if (bits == 16) {
            const auto half = static_cast<uint16_t>(value);
            std::memcpy(memory + 2 * index, &half, sizeof half);
        } else if (bits == 32) {
            std::memcpy(memory + 4 * index, &value, sizeof value);
        }
    }
    if (lockedHandle != 0)
        LH_UnlockAllocation(hal, lockedHandle);
    palette->Flags = (palette->Flags & ~PALETTE_FLAG_CURRENT) | PALETTE_FLAG_UPDATED;
    return PALETTE_OK;
}

uint32_t SetHalPaletteFlags(HAL_CONTEXT*, HAL_PALETTE* palette, uint32_t format) {
    if (!palette)
        return SURFACE_BAD_REQUEST;
    if (format != palette->EntryFormat) {
        palette->EntryFormat = format;
        palette->Flags = (palette->Flags & ~PALETTE_FLAG_CURRENT) | PALETTE_FLAG_FORMAT_CHANGED;
    }
    return PALETTE_OK;
}
