// Marking a surface written: the surface's own bit, and the bindings of the current 3D context that read it.
#include <algorithm>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"

namespace {
inline constexpr uint32_t kStreamBindingChanged = 0x40; // stream-change word: a stream binding changed
inline constexpr uint32_t kFirstVertexSampler = 16;     // vertex samplers follow the pixel stages
} // namespace

uint32_t MarkSurfaceContentChanged(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return HAL_NOTHING_TO_DO;
    surface->Bits |= SURFACE_BITS_CONTENT_CHANGED;
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    if (!context)
        return HAL_OK;

    if ((surface->KindFlags & SURFACE_KIND_BUFFER) && !(surface->Flags2 & SURFACE_FLAG2_UNTRACKED_BUFFER)) {
        for (uint32_t stream = 0; stream < CONTEXT3D_STREAMS; ++stream) {
            if (context->streams[stream].buffer != surface)
                continue;
            context->streamChangeWord |= kStreamBindingChanged;
            MarkStateDirty(context, RSID_STREAM_SOURCES);
        }
    }
    if (surface->KindFlags & SURFACE_KIND_TEXTURE) {
        const uint32_t pixelStages = std::min(context->samplerCount, CONTEXT3D_PIXEL_SAMPLERS);
        for (uint32_t stage = 0; stage < pixelStages; ++stage)
            if (context->stages[stage].texture == surface)
                MarkStateDirty(context, MakeRenderStateId(RSID_TEXTURE, stage));
        const uint32_t vertexSamplers = std::min(context->vertexSamplerCount, CONTEXT3D_VERTEX_SAMPLERS);
        for (uint32_t sampler = 0; sampler < vertexSamplers; ++sampler)
            if (context->stages[CONTEXT3D_PIXEL_SAMPLERS + sampler].texture == surface)
                MarkStateDirty(context, MakeRenderStateId(RSID_TEXTURE, kFirstVertexSampler + sampler));
    }
    return HAL_OK;
}
