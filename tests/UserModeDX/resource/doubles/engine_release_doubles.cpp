/*
 * Logs the release calls in one shared list, in call order, each with its object and one word, and
 * answers 0 without freeing anything. The list is static, so entries stay until a test clears it.
 */
#include "engine_release_doubles.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace orx_test {
std::vector<EngineCall>& EngineCalls() {
    static std::vector<EngineCall> log;
    return log;
}
} // namespace orx_test

uint32_t DestroyHalResource(HAL_CONTEXT*, RESOURCE_RELEASE_REQUEST* request) {
    orx_test::EngineCalls().push_back({"DestroyHalResource", request->Surface, request->WholeChain});
    return 0;
}
uint32_t TrackSurfaceUse(HAL_CONTEXT*, RENDER_OP_DESC* use) {
    // Every word but the operation and the first target is zero.
    RENDER_OP_DESC rest;
    // A byte copy carries any padding along, and the comparison below includes it, so the caller
    // must zero the whole descriptor. The two expected fields are blanked in the copy, and the
    // caller's descriptor stays unchanged.
    std::memcpy(&rest, use, sizeof rest);
    rest.Flags = 0;
    rest.Targets[0] = nullptr;
    RENDER_OP_DESC zero;
    std::memset(&zero, 0, sizeof zero);
    const bool clean = std::memcmp(&rest, &zero, sizeof rest) == 0;
    orx_test::EngineCalls().push_back(
        {clean ? "TrackSurfaceUse" : "TrackSurfaceUse (stray words)", use->Targets[0], use->Flags});
    return 0;
}
uint32_t FreeSurfaceSnapshots(HAL_CONTEXT* context) {
    orx_test::EngineCalls().push_back({"FreeSurfaceSnapshots", context, 0});
    return 0;
}
uint32_t ReleaseContext3D(HAL_CONTEXT*, CONTEXT_3D* context3d) {
    orx_test::EngineCalls().push_back({"ReleaseContext3D", context3d, 0});
    return 0;
}
