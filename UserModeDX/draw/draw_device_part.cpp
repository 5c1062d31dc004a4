// The draw module's row of per-device parts: the draw context of a hardware context and its vertex-cache
// simulation.
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/hal/device_part_services.h"

namespace {

void ReleaseDrawParts(HAL_CONTEXT* hal) {
    if (hal->DrawModule)
        EngineCalls().DestroyDrawContext(hal);
    FreeVertexCacheSim(hal);
}

constexpr DEVICE_PART_ROW kDrawPart{
    "draw context", DEVICE_PART_AFTER_MANAGER, [](HAL_CONTEXT* hal) { return EngineCalls().CreateDrawContext(hal); }, &ReleaseDrawParts, nullptr, nullptr};

} // namespace

const DEVICE_PART_ROW* DrawDevicePart() {
    return &kDrawPart;
}
