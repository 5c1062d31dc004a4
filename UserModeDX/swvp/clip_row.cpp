// The registered row through which the software vertex path reaches the clip record of a 3D context
// (swvp_services.h).
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace swvp_clip_row {
namespace {

constexpr SWVP_CLIP_ROW kUnregistered{
    [](CONTEXT_3D*) { return uint32_t{0}; },
    [](CONTEXT_3D*) { return uint32_t{0}; },
    [](const CONTEXT_3D*, float*) { return uint32_t{0}; },
};

const SWVP_CLIP_ROW* g_row = &kUnregistered;

} // namespace
} // namespace swvp_clip_row

bool RegisterSwvpClipRow(const SWVP_CLIP_ROW* row) {
    if (!row || !row->CreateClipState || !row->SetupViewport || !row->GuardBand)
        return false;
    swvp_clip_row::g_row = row;
    return true;
}

const SWVP_CLIP_ROW& SwvpClipCalls() {
    return *swvp_clip_row::g_row;
}
