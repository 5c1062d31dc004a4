// Operations of the resource engine that later work builds. Each is weak, so that the real module or a test
// double takes its place; each records its call and answers 4 (failure), or 0 where it returns a number.
// When a module gains the real function, its placeholder leaves this file.
//
//   multi-GPU copy:   SyncSurfaceBetweenGpus
//   flips:            FlipMultiGpu FlipMultiGpuTripleBuffer
//   frame counting:   GetQueuedFrameCountMultiGpu (0) ResourceEngineGetQueuedFrameCount (0)
//
// Surface-management services the engine reads, until that module lands (accessors read 0 or null and
// store nothing; the releases answer 4):
//   HalSurfaceKindFlags HalSurfaceLockCount SetHalSurfaceLockCount HalSurfacePendingLock
//   SetHalSurfacePendingLock HalSurfaceResampledCompanion SetHalSurfaceResampledCompanion
//   HalSurfaceResampledRefCount SetHalSurfaceResampledRefCount ReleaseSubResources ReleaseSurfaceAllocations
//   ReleaseSurfaceChain SurfaceCreateKindFlags SetSurfaceCreateKindFlags SurfaceCreateWidth SurfaceCreateHeight
//   SurfaceCreateLevelCount SurfaceCreateFormat SetSurfaceCreatePool GetSurfacePool HalSurfaceSizeBytes
//   HalSurfaceZL1Companion
#include "UserModeDX/resource/resource_pending.h"

#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/surface/surface_services.h"

#define ORX_PENDING __attribute__((weak))

namespace {
std::vector<const char*> g_pendingCalls;
}

const std::vector<const char*>& ResourcePendingCalls() {
    return g_pendingCalls;
}
void ResetResourcePendingCalls() {
    g_pendingCalls.clear();
}

ORX_PENDING uint32_t SyncSurfaceBetweenGpus(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD*) {
    g_pendingCalls.push_back("SyncSurfaceBetweenGpus");
    return RE_FAILURE;
}
ORX_PENDING uint32_t FlipMultiGpu(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("FlipMultiGpu");
    return RE_FAILURE;
}
ORX_PENDING uint32_t FlipMultiGpuTripleBuffer(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("FlipMultiGpuTripleBuffer");
    return RE_FAILURE;
}
ORX_PENDING uint32_t GetQueuedFrameCountMultiGpu(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("GetQueuedFrameCountMultiGpu");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineGetQueuedFrameCount(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("ResourceEngineGetQueuedFrameCount");
    return 0;
}

ORX_PENDING uint32_t HalSurfaceKindFlags(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING uint32_t HalSurfaceLockCount(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING void SetHalSurfaceLockCount(HAL_SURFACE*, uint32_t) {}
ORX_PENDING uint32_t HalSurfacePendingLock(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING void SetHalSurfacePendingLock(HAL_SURFACE*, uint32_t) {}
ORX_PENDING HAL_SURFACE* HalSurfaceResampledCompanion(const HAL_SURFACE*) {
    return nullptr;
}
ORX_PENDING void SetHalSurfaceResampledCompanion(HAL_SURFACE*, HAL_SURFACE*) {}
ORX_PENDING uint32_t HalSurfaceResampledRefCount(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING void SetHalSurfaceResampledRefCount(HAL_SURFACE*, uint32_t) {}
ORX_PENDING uint32_t ReleaseSubResources(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ReleaseSubResources");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ReleaseSurfaceAllocations(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ReleaseSurfaceAllocations");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ReleaseSurfaceChain(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ReleaseSurfaceChain");
    return RE_FAILURE;
}
ORX_PENDING uint32_t SurfaceCreateKindFlags(const SURFACE_CREATE_INFO*) {
    return 0;
}
ORX_PENDING void SetSurfaceCreateKindFlags(SURFACE_CREATE_INFO*, uint32_t) {}
ORX_PENDING uint32_t SurfaceCreateWidth(const SURFACE_CREATE_INFO*) {
    return 0;
}
ORX_PENDING uint32_t SurfaceCreateHeight(const SURFACE_CREATE_INFO*) {
    return 0;
}
ORX_PENDING uint32_t SurfaceCreateLevelCount(const SURFACE_CREATE_INFO*) {
    return 0;
}
ORX_PENDING uint32_t SurfaceCreateFormat(const SURFACE_CREATE_INFO*) {
    return 0;
}
ORX_PENDING void SetSurfaceCreatePool(SURFACE_CREATE_INFO*, uint32_t) {}
ORX_PENDING uint32_t GetSurfacePool(HAL_SURFACE*) {
    return 0;
}
ORX_PENDING uint32_t HalSurfaceSizeBytes(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING HAL_SURFACE* HalSurfaceZL1Companion(const HAL_SURFACE*) {
    return nullptr;
}
