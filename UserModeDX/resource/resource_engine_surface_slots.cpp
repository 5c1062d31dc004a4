// The slots that keep a surface's resampled companion and its lock count.
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/surface/surface_services.h"

void ResourceEngineReleaseResampled(HAL_CONTEXT* context, HAL_SURFACE* surface) {
    if (surface == nullptr || (HalSurfaceKindFlags(surface) & SURFACE_KIND_RESAMPLED) == 0) {
        return;
    }
    HAL_SURFACE* companion = HalSurfaceResampledCompanion(surface);
    if (companion == nullptr) {
        return;
    }
    const uint32_t references = HalSurfaceResampledRefCount(companion);
    if (references == 0) {
        return; // already released by its last holder: never count below zero or release twice
    }
    SetHalSurfaceResampledRefCount(companion, references - 1);
    if (references - 1 != 0) {
        return;
    }
    // A shared depth companion goes with its hierarchical-depth chain; a colour one sub-resources first.
    if (HalSurfaceKindFlags(surface) & SURFACE_KIND_DEPTH_BUFFER) {
        ReleaseSurfaceChain(context, companion);
    } else {
        ReleaseSubResources(context, companion);
        ReleaseSurfaceAllocations(context, companion);
    }
}

uint32_t ResourceEngineNoteLock(HAL_CONTEXT*, HAL_SURFACE* surface) {
    SetHalSurfaceLockCount(surface, HalSurfaceLockCount(surface) + 1);
    SetHalSurfacePendingLock(surface, 0);
    return RE_OK;
}
