// The surface fields that the hardware layer and the resource engine read through one-field accessors, and
// the creation-record fields the resource engine reads.
#include "UserModeDX/surface/hal_surface.h"

uint32_t GetSurfacePool(HAL_SURFACE* surface) {
    return surface ? surface->Pool : 0;
}
// ---- fields read by the hardware layer and the resource engine
uint32_t HalSurfaceSyncWord(const HAL_SURFACE* surface) {
    return surface ? surface->SyncWord : 0;
}
void SetHalSurfaceSyncWord(HAL_SURFACE* surface, uint32_t word) {
    if (surface)
        surface->SyncWord = word;
}
uint32_t HalSurfaceLockCount(const HAL_SURFACE* surface) {
    return surface ? surface->LockCount : 0;
}
void SetHalSurfaceLockCount(HAL_SURFACE* surface, uint32_t count) {
    if (surface)
        surface->LockCount = count;
}
uint32_t HalSurfaceKindFlags(const HAL_SURFACE* surface) {
    return surface ? surface->KindFlags : 0;
}
uint32_t HalSurfaceSizeBytes(const HAL_SURFACE* surface) {
    return surface ? surface->Size : 0;
}
HAL_SURFACE* HalSurfaceResampledCompanion(const HAL_SURFACE* surface) {
    return surface ? surface->Resampled : nullptr;
}
void SetHalSurfaceResampledCompanion(HAL_SURFACE* surface, HAL_SURFACE* companion) {
    if (surface)
        surface->Resampled = companion;
}
uint32_t HalSurfaceResampledRefCount(const HAL_SURFACE* companion) {
    return companion ? companion->ResampledRefCount : 0;
}
void SetHalSurfaceResampledRefCount(HAL_SURFACE* companion, uint32_t count) {
    if (companion)
        companion->ResampledRefCount = count;
}
uint32_t HalSurfacePendingLock(const HAL_SURFACE* surface) {
    return surface ? surface->PendingLock : 0;
}
void SetHalSurfacePendingLock(HAL_SURFACE* surface, uint32_t word) {
    if (surface)
        surface->PendingLock = word;
}
HAL_SURFACE* HalSurfaceZL1Companion(const HAL_SURFACE* surface) {
    return surface ? surface->HizCompanion : nullptr;
}
uint32_t HalSurfaceStencilKnown(const HAL_SURFACE* surface, uint32_t* value) {
    if (value)
        *value = surface ? surface->StencilValue : 0;
    return surface ? surface->StencilKnown : 0;
}
void SetHalSurfaceStencilKnown(HAL_SURFACE* surface, uint32_t known, uint32_t value) {
    if (surface) {
        surface->StencilKnown = known;
        surface->StencilValue = value;
    }
}

// ---- the creation record
uint32_t SurfaceCreateKindFlags(const SURFACE_CREATE_INFO* info) {
    return info ? info->KindFlags : 0;
}
void SetSurfaceCreateKindFlags(SURFACE_CREATE_INFO* info, uint32_t flags) {
    if (info)
        info->KindFlags = flags;
}
// The sample record the creating request points to (scale x, scale y, multisample code, options), or null.
MULTISAMPLE_DESC* SurfaceCreateMultisample(const SURFACE_CREATE_INFO* info) {
    // The record belongs to the creating call; the surface layer and the resource engine only read it.
    return info ? const_cast<MULTISAMPLE_DESC*>(static_cast<const MULTISAMPLE_DESC*>(info->SampleInfo)) : nullptr;
}
uint32_t SurfaceCreateWidth(const SURFACE_CREATE_INFO* info) {
    return info ? info->Width : 0;
}
uint32_t SurfaceCreateHeight(const SURFACE_CREATE_INFO* info) {
    return info ? info->Height : 0;
}
uint32_t SurfaceCreateLevelCount(const SURFACE_CREATE_INFO* info) {
    return info ? info->MipLevels : 0;
}
uint32_t SurfaceCreateFormat(const SURFACE_CREATE_INFO* info) {
    return info ? info->Format : 0;
}
void SetSurfaceCreatePool(SURFACE_CREATE_INFO* info, uint32_t pool) {
    if (info)
        info->Pool = pool;
}

// The allocation handle of a surface, read by the command-buffer manager for its allocation list.
uint32_t HalSurfaceAllocationHandle(const HAL_SURFACE* surface) {
    return surface ? surface->AllocationHandle : 0;
}
