/*
 * Keeps surface words in maps keyed by surface address, which tests and the accessors reach
 * through the same references, and logs releases without freeing anything. The tables outlive a
 * test, so they need a reset in between; otherwise a new surface at a reused address would inherit
 * old values.
 */
#include "surface_doubles.h"

#include <map>

namespace orx_test {
namespace {
std::map<const HAL_SURFACE*, uint32_t>& PendingLocks() {
    static std::map<const HAL_SURFACE*, uint32_t> table;
    return table;
}
std::map<const HAL_SURFACE*, uint32_t>& RefCounts() {
    static std::map<const HAL_SURFACE*, uint32_t> table;
    return table;
}
} // namespace

// The first access creates an entry of 0, so an unknown surface reads as 0. The reference stays
// valid while other surfaces are added, but not after ResetSurfaceDoubles.
uint32_t& PendingLock(const HAL_SURFACE* surface) {
    return PendingLocks()[surface];
}
uint32_t& RefCount(const HAL_SURFACE* companion) {
    return RefCounts()[companion];
}
std::vector<SurfaceRelease>& SurfaceReleases() {
    static std::vector<SurfaceRelease> log;
    return log;
}
void ResetSurfaceDoubles() {
    SurfaceReleases().clear();
    PendingLocks().clear();
    RefCounts().clear();
}
} // namespace orx_test

uint32_t HalSurfacePendingLock(const HAL_SURFACE* s) {
    return orx_test::PendingLock(s);
}
void SetHalSurfacePendingLock(HAL_SURFACE* s, uint32_t word) {
    orx_test::PendingLock(s) = word;
}
uint32_t HalSurfaceResampledRefCount(const HAL_SURFACE* s) {
    return orx_test::RefCount(s);
}
void SetHalSurfaceResampledRefCount(HAL_SURFACE* s, uint32_t count) {
    orx_test::RefCount(s) = count;
}
uint32_t ReleaseSubResources(HAL_CONTEXT*, HAL_SURFACE* s, uint32_t, uint32_t) {
    orx_test::SurfaceReleases().push_back({"ReleaseSubResources", s});
    return 0;
}
uint32_t ReleaseSurfaceAllocations(HAL_CONTEXT*, HAL_SURFACE* s, uint32_t, uint32_t) {
    orx_test::SurfaceReleases().push_back({"ReleaseSurfaceAllocations", s});
    return 0;
}
uint32_t ReleaseSurfaceChain(HAL_CONTEXT*, HAL_SURFACE* s) {
    orx_test::SurfaceReleases().push_back({"ReleaseSurfaceChain", s});
    return 0;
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
