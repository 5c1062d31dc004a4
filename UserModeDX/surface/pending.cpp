// Placeholders of surface management: the surface services its later modules build.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the device layer calls, answers 0:
//     DestroyDeferredSurfaces
//   what the hardware layer calls, answers 0:
//     HalSurfaceFirstDword
//   what the hardware layer calls, answers null:
//     HalSurfaceCompanion
//   what the hardware layer calls, answers HAL_NOT_AVAILABLE:
//     RemoveSurfaceListener TrackSurfaceUse HalResolveCompanion
//   what the hardware layer calls, answers HAL_NOTHING_TO_DO: the failure its callers handle:
//     GetSubResourceByFaceLevel
//   what the device layer and the hardware layer call, answers HAL_NOT_AVAILABLE:
//     SyncBufferAcrossGpus TrackRenderTargetUse CopyRectStraight CopyRectConverted
//   what the resource engine calls, answers null:
//     SurfaceCreateMultisample
//   what the resource engine calls, answers 4 (RE_FAILURE): the failure its callers handle:
//     CreateZBufferResource CreateSurfaceLayout CreateBufferResource DestroyHalResource ReleaseSubResources
//     ReleaseSurfaceAllocations ReleaseSurfaceChain
//   what the resource engine calls, answers 0:
//     HalSurfacePendingLock HalSurfaceResampledRefCount
//   what the resource engine calls, do nothing:
//     SetHalSurfacePendingLock SetHalSurfaceResampledRefCount
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_services.h"

TAVRUNE_PLACEHOLDER uint32_t DestroyDeferredSurfaces(HAL_CONTEXT* hal) {
    NotePlaceholderCall("DestroyDeferredSurfaces", {PlaceholderWord(hal)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t HalSurfaceFirstDword(const HAL_SURFACE* surface) {
    NotePlaceholderCall("HalSurfaceFirstDword", {PlaceholderWord(surface)});
    return 0;
}

TAVRUNE_PLACEHOLDER HAL_SURFACE* HalSurfaceCompanion(const HAL_SURFACE* surface) {
    NotePlaceholderCall("HalSurfaceCompanion", {PlaceholderWord(surface)});
    return nullptr;
}

TAVRUNE_PLACEHOLDER uint32_t RemoveSurfaceListener(HAL_SURFACE* surface, uint32_t value, uint32_t value2,
                                                   uint32_t value3) {
    NotePlaceholderCall("RemoveSurfaceListener", {PlaceholderWord(surface), static_cast<uintptr_t>(value),
                                                  static_cast<uintptr_t>(value2), static_cast<uintptr_t>(value3)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t TrackSurfaceUse(HAL_CONTEXT* hal, void* data) {
    NotePlaceholderCall("TrackSurfaceUse", {PlaceholderWord(hal), PlaceholderWord(data)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t HalResolveCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    NotePlaceholderCall("HalResolveCompanion", {PlaceholderWord(hal), PlaceholderWord(surface)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t GetSubResourceByFaceLevel(HAL_SURFACE* surface, uint32_t value, int32_t value2,
                                                       HAL_SURFACE** out) {
    NotePlaceholderCall("GetSubResourceByFaceLevel", {PlaceholderWord(surface), static_cast<uintptr_t>(value),
                                                      static_cast<uintptr_t>(value2), PlaceholderWord(out)});
    if (out)
        *out = nullptr;
    return HAL_NOTHING_TO_DO;
}

TAVRUNE_PLACEHOLDER MULTISAMPLE_DESC* SurfaceCreateMultisample(const SURFACE_CREATE_INFO* surfaceCreateInfo) {
    NotePlaceholderCall("SurfaceCreateMultisample", {PlaceholderWord(surfaceCreateInfo)});
    return nullptr;
}

TAVRUNE_PLACEHOLDER uint32_t CreateZBufferResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* surfaceCreateInfo) {
    NotePlaceholderCall("CreateZBufferResource", {PlaceholderWord(hal), PlaceholderWord(surfaceCreateInfo)});
    return RE_FAILURE;
}

TAVRUNE_PLACEHOLDER uint32_t CreateSurfaceLayout(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* surfaceCreateInfo) {
    NotePlaceholderCall("CreateSurfaceLayout", {PlaceholderWord(hal), PlaceholderWord(surfaceCreateInfo)});
    return RE_FAILURE;
}

TAVRUNE_PLACEHOLDER uint32_t CreateBufferResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* surfaceCreateInfo) {
    NotePlaceholderCall("CreateBufferResource", {PlaceholderWord(hal), PlaceholderWord(surfaceCreateInfo)});
    return RE_FAILURE;
}

TAVRUNE_PLACEHOLDER uint32_t DestroyHalResource(HAL_CONTEXT* hal, RESOURCE_RELEASE_REQUEST* resourceReleaseRequest) {
    NotePlaceholderCall("DestroyHalResource", {PlaceholderWord(hal), PlaceholderWord(resourceReleaseRequest)});
    return RE_FAILURE;
}

TAVRUNE_PLACEHOLDER uint32_t HalSurfacePendingLock(const HAL_SURFACE* surface) {
    NotePlaceholderCall("HalSurfacePendingLock", {PlaceholderWord(surface)});
    return 0;
}

TAVRUNE_PLACEHOLDER void SetHalSurfacePendingLock(HAL_SURFACE* surface, uint32_t value) {
    NotePlaceholderCall("SetHalSurfacePendingLock", {PlaceholderWord(surface), static_cast<uintptr_t>(value)});
}

TAVRUNE_PLACEHOLDER uint32_t HalSurfaceResampledRefCount(const HAL_SURFACE* surface) {
    NotePlaceholderCall("HalSurfaceResampledRefCount", {PlaceholderWord(surface)});
    return 0;
}

TAVRUNE_PLACEHOLDER void SetHalSurfaceResampledRefCount(HAL_SURFACE* surface, uint32_t value) {
    NotePlaceholderCall("SetHalSurfaceResampledRefCount", {PlaceholderWord(surface), static_cast<uintptr_t>(value)});
}

TAVRUNE_PLACEHOLDER uint32_t ReleaseSubResources(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    NotePlaceholderCall("ReleaseSubResources", {PlaceholderWord(hal), PlaceholderWord(surface)});
    return RE_FAILURE;
}

TAVRUNE_PLACEHOLDER uint32_t ReleaseSurfaceAllocations(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    NotePlaceholderCall("ReleaseSurfaceAllocations", {PlaceholderWord(hal), PlaceholderWord(surface)});
    return RE_FAILURE;
}

TAVRUNE_PLACEHOLDER uint32_t ReleaseSurfaceChain(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    NotePlaceholderCall("ReleaseSurfaceChain", {PlaceholderWord(hal), PlaceholderWord(surface)});
    return RE_FAILURE;
}

TAVRUNE_PLACEHOLDER uint32_t SyncBufferAcrossGpus(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    NotePlaceholderCall("SyncBufferAcrossGpus", {PlaceholderWord(hal), PlaceholderWord(surface)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t TrackRenderTargetUse(HAL_CONTEXT* hal) {
    NotePlaceholderCall("TrackRenderTargetUse", {PlaceholderWord(hal)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t CopyRectStraight(const void* source, const CPU_RECT* sourceRect, void* target,
                                              const CPU_RECT* targetRect) {
    NotePlaceholderCall("CopyRectStraight", {PlaceholderWord(source), PlaceholderWord(sourceRect),
                                             PlaceholderWord(target), PlaceholderWord(targetRect)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t CopyRectConverted(const void* source, const CPU_RECT* sourceRect, void* target,
                                               const CPU_RECT* targetRect) {
    NotePlaceholderCall("CopyRectConverted", {PlaceholderWord(source), PlaceholderWord(sourceRect),
                                              PlaceholderWord(target), PlaceholderWord(targetRect)});
    return HAL_NOT_AVAILABLE;
}
