/*
 * Answers resource creation from one script. Each scripted call logs its name and a copy of its
 * request, takes the next queued surface if its path makes one, and returns 3 if it is the path
 * named as failing. CreateHalResource follows the script only with WholeResources set.
 */
#include "companion_doubles.h"

#include "UserModeDX/surface/surface_services.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(CreateHalResource);

namespace orx_test {
CompanionScript& Companions() {
    static CompanionScript script;
    return script;
}
} // namespace orx_test

namespace {
// The layout path makes the surface; the storage path only completes it.
uint32_t Create(const char* name, SURFACE_CREATE_INFO* info, bool makesSurface) {
    auto& c = orx_test::Companions();
    c.Calls.push_back(name);
    c.Requests.push_back(*info);
    // An empty queue leaves ppSurface untouched. The failing path still uses up a surface before
    // it returns 3.
    if (makesSurface && !c.Surfaces.empty()) {
        *info->ppSurface = c.Surfaces.front();
        c.Surfaces.pop_front();
    }
    return c.Failing == name ? 3 : 0;
}
} // namespace

MULTISAMPLE_DESC* SurfaceCreateMultisample(const SURFACE_CREATE_INFO*) {
    return orx_test::Companions().Multisample;
}
uint32_t CreateZBufferResource(HAL_CONTEXT*, SURFACE_CREATE_INFO* info) {
    return Create("CreateZBufferResource", info, true);
}
uint32_t CreateSurfaceLayout(HAL_CONTEXT*, SURFACE_CREATE_INFO* info) {
    return Create("CreateSurfaceLayout", info, true);
}
uint32_t CreateBufferResource(HAL_CONTEXT*, SURFACE_CREATE_INFO* info) {
    return Create("CreateBufferResource", info, false);
}
uint32_t CreateHalResource(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info) {
    auto& c = orx_test::Companions();
    if (!c.WholeResources)
        return orx_real_CreateHalResource(context, info);
    // One shared bit is enough: RefusedPools 6 refuses Pool 2, and the queue keeps its surfaces.
    if (c.RefusedPools & info->Pool) {
        c.Calls.push_back("CreateHalResource");
        c.Requests.push_back(*info);
        return 2;
    }
    return Create("CreateHalResource", info, true);
}
