// The video subsystem's row of per-device parts: the video context of a hardware context, and the process-wide
// surface-layout tables.
#include "UserModeDX/hal/device_part_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

uint32_t CreateVideoPart(HAL_CONTEXT* hal) {
    return CreateVideoContext(hal, &hal->VideoContext) == VIDEO_OK ? HAL_OK : HAL_NO_MEMORY;
}

void ReleaseVideoPart(HAL_CONTEXT* hal) {
    if (!hal->VideoContext)
        return;
    DestroyVideoContext(hal, hal->VideoContext);
    hal->VideoContext = nullptr;
}

constexpr DEVICE_PART_ROW kVideoPart{"video context",   DEVICE_PART_AFTER_CONTEXT3D, &CreateVideoPart,
                                     &ReleaseVideoPart, &ResetLayoutTables,          nullptr};

} // namespace

const DEVICE_PART_ROW* VideoDevicePart() {
    return &kVideoPart;
}
