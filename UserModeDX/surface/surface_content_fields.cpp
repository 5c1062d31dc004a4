// The surface fields the per-application draw hooks read to recognise a texture: its depth, its coordinate
// dimensions and the processor's view of its contents.
#include <cstring>

#include "UserModeDX/surface/hal_surface.h"

uint32_t HalSurfaceDepth(const HAL_SURFACE* surface) {
    return surface ? surface->Depth : 0;
}

uint32_t HalSurfaceDimensionCount(const HAL_SURFACE* surface) {
    if (!surface)
        return 0;
    return (surface->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)) != 0 ? 3 : 2;
}

const void* HalSurfaceReadableContents(const HAL_SURFACE* surface, uint32_t* bytes) {
    if (bytes)
        *bytes = 0;
    if (!surface || !surface->CpuAddress || (surface->KindFlags & SURFACE_KIND_NOT_LOCKABLE) != 0)
        return nullptr;
    // The processor address of memory the runtime owns holds only while the allocation is locked or mapped;
    // memory the driver or the caller owns (no allocation handle) stays addressable.
    const bool held = surface->AllocationLockCount != 0 || surface->LockCount != 0;
    if (surface->AllocationHandle != 0 && !held)
        return nullptr;
    if (bytes)
        *bytes = surface->Size;
    return surface->CpuAddress;
}

// The first 32-bit word of the contents, read only where the processor may read it now (the rules of
// HalSurfaceReadableContents) and where the contents hold a whole word; otherwise 0, which no caller takes as a
// signature.
uint32_t HalSurfaceFirstDword(const HAL_SURFACE* surface) {
    uint32_t bytes = 0;
    const void* data = HalSurfaceReadableContents(surface, &bytes);
    uint32_t word = 0;
    if (data && bytes >= sizeof word)
        std::memcpy(&word, data, sizeof word);
    return word;
}
