// The lock answer for video surfaces (slot 6): decode buffers in AGP memory hand out their caller-memory
// address, A4I4 surfaces their pitch, and every other video surface waits for a pending GPU write first.
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

constexpr uint32_t kAttrPitch = 16;
constexpr uint32_t kAttrFormat = 35;
constexpr uint32_t kAttrPool = 54;
constexpr uint32_t kAttrCallerMemory = 0x26;
constexpr uint32_t kGpuWritePending = 0x80000; // bit 19 of the surface's state bits

} // namespace

uint32_t QueryVideoSurfaceInfo(HAL_CONTEXT* hal, void* request) {
    auto* r = static_cast<VIDEO_SURFACE_INFO_REQUEST*>(request);
    if (!r || !r->Surface)
        return VIDEO_OK;
    HAL_SURFACE* s = r->Surface;
    const uint32_t format = GetSurfaceAttribute(s, kAttrFormat);
    const bool decodeBuffer =
        format == SURFACE_FORMAT_RESIDUALDIFFERENCEDATA || format == SURFACE_FORMAT_MACROBLOCKDATA;
    if (GetSurfaceAttribute(s, kAttrPool) == SURFACE_POOL_NONLOCAL && decodeBuffer) {
        void* memory = GetSurfaceAttributePtr(s, kAttrCallerMemory);
        if (r->FirstPointer)
            *r->FirstPointer = memory;
        if (r->SecondPointer)
            *r->SecondPointer = memory;
        if (r->Pitch)
            *r->Pitch = GetSurfaceAttribute(s, kAttrPitch);
        if (r->Flag)
            *r->Flag = 1;
        return VIDEO_OK;
    }
    if (format == SURFACE_FORMAT_AI44) {
        if (r->Pitch) // each output only when its pointer is given
            *r->Pitch = GetSurfaceAttribute(s, kAttrPitch);
        return VIDEO_OK;
    }
    if (s->Bits & kGpuWritePending) {
        s->Bits &= ~kGpuWritePending;
        WaitForIdle(hal, nullptr);
    }
    return VIDEO_OK;
}
