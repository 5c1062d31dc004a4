// The video module's scaler record as the resource engine's 3D copies read it: through the query the video
// module registers, so that the resource engine names no function of that module.
#include "UserModeDX/resource/resource_services.h"

namespace video_scaler {
namespace {

const VIDEO_SCALER_STATE* NoScaler(const HAL_CONTEXT*) {
    return nullptr;
}

VIDEO_SCALER_QUERY g_query = &NoScaler;

const VIDEO_SCALER_STATE* Scaler(const HAL_CONTEXT* hal) {
    return hal ? g_query(hal) : nullptr;
}

} // namespace
} // namespace video_scaler

bool RegisterVideoScalerQuery(VIDEO_SCALER_QUERY query) {
    if (!query)
        return false;
    video_scaler::g_query = query;
    return true;
}

uint32_t VideoScalerMode(const HAL_CONTEXT* hal) {
    const VIDEO_SCALER_STATE* s = video_scaler::Scaler(hal);
    return s ? s->Mode : 0;
}

uint32_t VideoScalerFlags(const HAL_CONTEXT* hal) {
    const VIDEO_SCALER_STATE* s = video_scaler::Scaler(hal);
    return s ? s->Flags : 0;
}

uint8_t VideoScalerSharpness(const HAL_CONTEXT* hal) {
    const VIDEO_SCALER_STATE* s = video_scaler::Scaler(hal);
    return s ? s->Sharpness : 0;
}

HAL_SURFACE* VideoScratchSurface(const HAL_CONTEXT* hal) {
    const VIDEO_SCALER_STATE* s = video_scaler::Scaler(hal);
    return s ? s->Scratch : nullptr;
}
