#include "surface_doubles.h"

#include "UserModeDX/resource/resource_engine.h"

namespace orx_test {
std::vector<SurfaceRelease>& SurfaceReleases() {
    static std::vector<SurfaceRelease> log;
    return log;
}
} // namespace orx_test

uint32_t HalSurfaceKindFlags(const HAL_SURFACE* s) {
    return s->KindFlags;
}
uint32_t HalSurfaceLockCount(const HAL_SURFACE* s) {
    return s->LockCount;
}
void SetHalSurfaceLockCount(HAL_SURFACE* s, uint32_t count) {
    s->LockCount = count;
}
uint32_t HalSurfacePendingLock(const HAL_SURFACE* s) {
    return s->PendingLock;
}
void SetHalSurfacePendingLock(HAL_SURFACE* s, uint32_t word) {
    s->PendingLock = word;
}
HAL_SURFACE* HalSurfaceResampledCompanion(const HAL_SURFACE* s) {
    return s->ResampledCompanion;
}
void SetHalSurfaceResampledCompanion(HAL_SURFACE* s, HAL_SURFACE* companion) {
    s->ResampledCompanion = companion;
}
uint32_t HalSurfaceResampledRefCount(const HAL_SURFACE* s) {
    return s->ResampledRefCount;
}
void SetHalSurfaceResampledRefCount(HAL_SURFACE* s, uint32_t count) {
    s->ResampledRefCount = count;
}
uint32_t ReleaseSubResources(HAL_CONTEXT*, HAL_SURFACE* s) {
    orx_test::SurfaceReleases().push_back({"ReleaseSubResources", s});
    return 0;
}
uint32_t ReleaseSurfaceAllocations(HAL_CONTEXT*, HAL_SURFACE* s) {
    orx_test::SurfaceReleases().push_back({"ReleaseSurfaceAllocations", s});
    return 0;
}
uint32_t ReleaseSurfaceChain(HAL_CONTEXT*, HAL_SURFACE* s) {
    orx_test::SurfaceReleases().push_back({"ReleaseSurfaceChain", s});
    return 0;
}

uint32_t SurfaceCreateKindFlags(const SURFACE_CREATE_INFO* i) {
    return i->KindFlags;
}
void SetSurfaceCreateKindFlags(SURFACE_CREATE_INFO* i, uint32_t flags) {
    i->KindFlags = flags;
}
uint32_t SurfaceCreateWidth(const SURFACE_CREATE_INFO* i) {
    return i->Width;
}
uint32_t SurfaceCreateHeight(const SURFACE_CREATE_INFO* i) {
    return i->Height;
}
uint32_t SurfaceCreateLevelCount(const SURFACE_CREATE_INFO* i) {
    return i->MipLevels;
}
uint32_t SurfaceCreateFormat(const SURFACE_CREATE_INFO* i) {
    return i->Format;
}
void SetSurfaceCreatePool(SURFACE_CREATE_INFO* i, uint32_t pool) {
    i->Pool = pool;
}
uint32_t GetSurfacePool(HAL_SURFACE* s) {
    return s->Pool;
}
uint32_t HalSurfaceSizeBytes(const HAL_SURFACE* s) {
    return s->SizeBytes;
}
HAL_SURFACE* HalSurfaceZL1Companion(const HAL_SURFACE* s) {
    return s->ZL1Companion;
}
void SetHalSurfaceKindFlags(HAL_SURFACE* s, uint32_t flags) {
    s->KindFlags = flags;
}
uint32_t HalSurfaceWidth(const HAL_SURFACE* s) {
    return s->Width;
}
uint32_t HalSurfaceHeight(const HAL_SURFACE* s) {
    return s->Height;
}
void* HalSurfaceCpuAddress(const HAL_SURFACE* s) {
    return s->CpuAddress;
}
uint32_t SetSurfaceAttribute(HAL_SURFACE* s, uint32_t id, uint32_t value) {
    if (id == SURFACE_ATTRIBUTE_ROTATION) {
        s->Rotation = value;
    }
    return 0;
}
