// Palettes of palettised textures: the device's table of surface-layer palettes by the runtime's palette
// handle, SetPalette (bind, create on first use) and UpdatePalette (new entries).
#include <cstdint>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Entry formats of a palette (internal format codes).
constexpr uint32_t CODE_PALETTE_R5G6B5 = 4124;
constexpr uint32_t CODE_PALETTE_A4R4G4B4 = 4127;
// Where CreateHalPalette places a palette: first choice, then the fallback.
constexpr uint32_t PALETTE_KIND_FIRST = 2;
// Tried by SetPaletteHandler only after creation with the first kind has failed.
constexpr uint32_t PALETTE_KIND_FALLBACK = 4;

// Returns null on failure. On success the caller owns the palette until it is stored in the
// device's table.
HAL_PALETTE* CreatePalette(HAL_CONTEXT* hal, uint32_t kind, uint32_t format) {
    HAL_PALETTE* palette = nullptr;
    PALETTE_CREATE_REQUEST request{kind, format, 0, &palette};
    if (CreateHalPalette(hal, &request) != 0)
        return nullptr;
    return palette;
}

// Without a HAL context or a current 3D context there is no state to mark, and the call does
// nothing.
void MarkPalette(LH_DEVICE* device, RENDER_STATE_ID id) {
    if (CONTEXT_3D* context = device->Hal ? device->Hal->Current3D : nullptr)
        MarkStateDirty(context, id);
}

} // namespace

// Handle 0 means no palette, so nothing is stored and the call still succeeds. A palette already
// in the slot is overwritten, not destroyed; SetPaletteHandler therefore stores only where it
// found none.
HRESULT SetPaletteEntry(LH_DEVICE* device, uint32_t handle, HAL_PALETTE* palette) {
    if (handle == 0)
        return S_OK;
    if (handle >= device->PaletteCount) {
        // The next multiple of the step above the handle, computed without wrap.
        const uint64_t wanted = (uint64_t{handle} / LH_PALETTE_TABLE_STEP + 1) * LH_PALETTE_TABLE_STEP;
        // Both the entry count and the byte size must fit 32 bits, since the table's count is a
        // uint32_t.
        const uint64_t bytes = wanted * sizeof(HAL_PALETTE*);
        if (wanted > UINT32_MAX || bytes > UINT32_MAX)
            return E_OUTOFMEMORY;
        // Growth works on local copies, so the device keeps its old table and count if it fails.
        void* table = device->Palettes;
        uint32_t count = device->PaletteCount;
        // Takes the number of entries to add, not the new total: with a step of 16, handle 20 and
        // a count of 16, wanted is 32 and 16 are added.
        if (GrowArray(&table, &count, static_cast<uint32_t>(wanted) - count, sizeof(HAL_PALETTE*)) != 0)
            return E_OUTOFMEMORY;
        device->Palettes = static_cast<HAL_PALETTE**>(table);
        device->PaletteCount = count;
    }
    device->Palettes[handle] = palette;
    return S_OK;
}

// A handle beyond the table reads as null, the same answer as an empty slot, so callers need a
// single test.
HAL_PALETTE* GetPaletteEntry(const LH_DEVICE* device, uint32_t handle) {
    return handle < device->PaletteCount ? device->Palettes[handle] : nullptr;
}

uint32_t PaletteEntryFormat(uint32_t paletteFlags) {
    return (paletteFlags & D3DDDISETPALETTE_ALPHA) ? CODE_PALETTE_A4R4G4B4 : CODE_PALETTE_R5G6B5;
}

// Needs the HAL context still alive. The table and count are reset, so a second call finds nothing
// to do.
void DestroyPalettes(LH_DEVICE* device) {
    for (uint32_t i = 0; i < device->PaletteCount; ++i)
        if (HAL_PALETTE* palette = device->Palettes[i]) {
            DestroyHalPalette(device->Hal, palette);
            device->Palettes[i] = nullptr;
        }
    if (device->Palettes)
        FreeTagged(device->Palettes);
    device->Palettes = nullptr;
    device->PaletteCount = 0;
}

HRESULT SetPaletteHandler(LH_DEVICE* device, const D3DDDIARG_SETPALETTE* arguments) {
    const auto* resource = static_cast<const LH_RESOURCE*>(arguments->hResource);
    // Only the first surface is looked at; a resource without surfaces is refused like a null one.
    HAL_SURFACE* surface = resource && resource->Count ? resource->Surfaces[0] : nullptr;
    if (!surface)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    const uint32_t handle = arguments->PaletteHandle;
    // Handle 0 takes the texture's palette away.
    if (handle == 0) {
        // Only the binding goes; the palette stays in the device's table for later use.
        SetTexturePalette(hal, surface, nullptr);
        return S_OK;
    }
    const uint32_t format = PaletteEntryFormat(arguments->PaletteFlags);
    HAL_PALETTE* palette = GetPaletteEntry(device, handle);
    if (!palette) {
        palette = CreatePalette(hal, PALETTE_KIND_FIRST, format);
        if (!palette)
            palette = CreatePalette(hal, PALETTE_KIND_FALLBACK, format);
        if (!palette)
            return E_OUTOFMEMORY;
        const HRESULT stored = SetPaletteEntry(device, handle, palette);
        if (stored != S_OK) {
            // The table did not take the palette, so nothing else would ever release it.
            DestroyHalPalette(hal, palette);
            return stored;
        }
    }
    SetTexturePalette(hal, surface, palette);
    // Done for a reused palette too, so that a handle first bound without alpha switches from 4124
    // to 4127 when bound again with the alpha flag.
    SetHalPaletteFlags(hal, palette, format);
    MarkPalette(device, RSID_PALETTE_BINDING);
    return S_OK;
}

// Works only on a handle that SetPaletteHandler has already given a palette. The range is summed
// in 64 bits so it cannot wrap: start 250 with 6 entries just fits, with 7 it is refused. Zero
// entries may come with a null pointer.
HRESULT UpdatePaletteHandler(LH_DEVICE* device, const D3DDDIARG_UPDATEPALETTE* arguments, const void* entries) {
    HAL_PALETTE* palette = GetPaletteEntry(device, arguments->PaletteHandle);
    if (!palette)
        return E_INVALIDARG;
    // The entries must lie inside the palette's 256.
    if (uint64_t{arguments->StartIndex} + arguments->NumEntries > LH_PALETTE_ENTRIES ||
        (arguments->NumEntries && !entries))
        return E_INVALIDARG;
    if (UpdateHalPalette(device->Hal, palette, arguments->StartIndex, arguments->NumEntries, entries) != 0)
        return E_FAIL;
    // Marked only after the new entries were accepted, and under a different state than a changed
    // binding.
    MarkPalette(device, RSID_PALETTE_CONTENTS);
    return S_OK;
}
