#include "engine_release_doubles.h"

#include <algorithm>
#include <iterator>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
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
uint32_t TrackSurfaceUse(HAL_CONTEXT*, void* descriptor) {
    const auto* use = static_cast<const SURFACE_USE_DESCRIPTOR*>(descriptor);
    // Every word but the operation and the first target is zero.
    SURFACE_USE_DESCRIPTOR rest = *use;
    rest.Header.Operation = 0;
    rest.Header.Targets[0] = nullptr;
    const SURFACE_USE_DESCRIPTOR zero{};
    const bool clean = std::equal(std::begin(rest.Bytes), std::end(rest.Bytes), std::begin(zero.Bytes));
    orx_test::EngineCalls().push_back(
        {clean ? "TrackSurfaceUse" : "TrackSurfaceUse (stray words)", use->Header.Targets[0], use->Header.Operation});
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
