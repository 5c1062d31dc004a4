// The resource subsystem's row of per-device parts: the resource engine of a hardware context.
#include "UserModeDX/hal/device_part_services.h"
#include "UserModeDX/resource/resource_services.h"

namespace {

uint32_t CreateResourcePart(HAL_CONTEXT* hal) {
    return CreateResourceEngine(hal, &hal->ResourceEngine) == HAL_OK ? HAL_OK : HAL_NO_MEMORY;
}

void ReleaseResourcePart(HAL_CONTEXT* hal) {
    if (hal->ResourceEngine)
        DestroyResourceEngine(hal, &hal->ResourceEngine);
}

constexpr DEVICE_PART_ROW kResourcePart{
    "resource engine", DEVICE_PART_AFTER_CONTEXT3D, &CreateResourcePart, &ReleaseResourcePart, nullptr, nullptr};

} // namespace

const DEVICE_PART_ROW* ResourceDevicePart() {
    return &kResourcePart;
}
