// The software vertex path's row of per-device parts: it keeps no object per hardware context, only each
// thread's clip-code array.
#include "UserModeDX/hal/device_part_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

constexpr DEVICE_PART_ROW kSwvpPart{"software vertex path",   DEVICE_PART_AFTER_CONTEXT3D, nullptr, nullptr, nullptr,
                                    &SwvpReleaseClipCodeArray};

} // namespace

const DEVICE_PART_ROW* SwvpDevicePart() {
    return &kSwvpPart;
}
