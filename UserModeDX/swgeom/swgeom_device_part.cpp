// The software geometry subsystem's row of per-device parts: the math operations a hardware context holds, and
// the culler's process-wide and per-thread buffers.
#include "UserModeDX/hal/device_part_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"

namespace {

uint32_t AcquireMathPart(HAL_CONTEXT* hal) {
    return AcquireMathOps(hal, &hal->MathOps) == MATH_OK ? HAL_OK : HAL_NO_MEMORY;
}

void ReleaseMathPart(HAL_CONTEXT* hal) {
    if (hal->MathOps)
        ReleaseMathOps(hal, &hal->MathOps);
}

constexpr DEVICE_PART_ROW kSwgeomPart{"math operations", DEVICE_PART_AFTER_ADAPTER, &AcquireMathPart,
                                      &ReleaseMathPart,  &SwcullReleaseBuffers,     &SwcullReleaseThreadBuffers};

} // namespace

const DEVICE_PART_ROW* SwgeomDevicePart() {
    return &kSwgeomPart;
}
