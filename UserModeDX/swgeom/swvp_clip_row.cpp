// The row through which the software vertex path reaches the clip record of a 3D context (swvp_services.h):
// registered when the driver is loaded, so that the subsystems' own tests and tools reach it as the driver does.
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace swgeom_clip_row {
namespace {

uint32_t GuardBand(const CONTEXT_3D* context3d, float out[4]) {
    const CLIP_STATE* s = context3d ? context3d->swcullArea : nullptr;
    if (!s || !out)
        return 0;
    out[0] = s->sxg;
    out[1] = s->oxg;
    out[2] = s->syg;
    out[3] = s->oyg;
    return 1;
}

constexpr SWVP_CLIP_ROW kClipRow{&SwcullCreateClipState, &SwcullSetupViewport, &GuardBand};

[[maybe_unused]] const bool kRegistered = RegisterSwvpClipRow(&kClipRow);

} // namespace
} // namespace swgeom_clip_row
