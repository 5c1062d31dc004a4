// The surface blit of the engine (slot 11): the surface layer's entry into the copy through the 3D engine. The
// source's listeners hear of the copy first; a copy from a resampled source marks the target for its duration.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t LISTENER_EVENT_BLT = 4;             // the event the source's listeners hear
constexpr uint32_t F_RESAMPLED_SOURCE = 0x80000;       // flag word F: the source is a resampled companion's
constexpr uint32_t FLAGS2_RESAMPLED_COPY_TARGET = 0x1; // B's second flag word while such a copy runs

} // namespace

uint32_t ResourceEngineSurfaceBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !request->Target || !request->Flags)
        return RE_BAD_REQUEST;
    const uint32_t f = request->Flags[BLT_FLAGS_MAIN];
    NotifySurfaceListeners(request->Source, LISTENER_EVENT_BLT, reinterpret_cast<void*>(uintptr_t{f}));
    HAL_SURFACE* b = request->Target;
    // Only a bit this call set is cleared again: one already set stays.
    const bool mark = (f & F_RESAMPLED_SOURCE) && !(b->Flags2 & FLAGS2_RESAMPLED_COPY_TARGET);
    if (mark)
        b->Flags2 |= FLAGS2_RESAMPLED_COPY_TARGET;
    const uint32_t result = ResourceEngineBlt3D(hal, request);
    if (mark)
        b->Flags2 &= ~FLAGS2_RESAMPLED_COPY_TARGET;
    return result;
}
