// The render-state layer's row of the calls surface management makes of the 3D context and the 3D engine
// (surface/context_call_services.h), registered when the driver is loaded. The operations on a context's record
// are the ones surface management made itself before the row; the engine's calls go through the engine's row.
#include <algorithm>

#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace state_surface_row {
namespace {

inline constexpr uint32_t kStreamBindingChanged = 0x40; // stream-change word: a stream binding changed
inline constexpr uint32_t kFirstVertexSampler = 16;     // vertex samplers follow the pixel stages

uint32_t StampWord(const CONTEXT_3D* context) {
    return context ? context->stampWord : 0;
}

HAL_SURFACE* RenderTarget(const CONTEXT_3D* context, uint32_t index) {
    return context && index < CONTEXT3D_RENDER_TARGETS ? context->renderTargets[index] : nullptr;
}

uint32_t CountedBlits(const CONTEXT_3D* context) {
    return context ? context->countedBlits : 0;
}

void CountBlit(CONTEXT_3D* context) {
    if (context)
        ++context->countedBlits;
}

void MarkTargetsDirty(CONTEXT_3D* context) {
    if (context)
        MarkStateDirty(context, RSID_RENDER_TARGETS);
}

void MarkStreamsDirty(CONTEXT_3D* context) {
    if (context)
        MarkStateDirty(context, RSID_STREAM_SOURCES);
}

// Each stream bound to the buffer: the stream-change word notes a changed binding, and the stream sources are
// marked once per such stream.
void MarkStreamBindings(CONTEXT_3D* context, const HAL_SURFACE* buffer) {
    if (!context)
        return;
    for (uint32_t stream = 0; stream < CONTEXT3D_STREAMS; ++stream) {
        if (context->streams[stream].buffer != buffer)
            continue;
        context->streamChangeWord |= kStreamBindingChanged;
        MarkStateDirty(context, RSID_STREAM_SOURCES);
    }
}

// Each pixel stage and vertex sampler (of those the context uses) with the texture bound.
void MarkTextureBindings(CONTEXT_3D* context, const HAL_SURFACE* texture) {
    if (!context)
        return;
    const uint32_t pixelStages = std::min(context->samplerCount, CONTEXT3D_PIXEL_SAMPLERS);
    for (uint32_t stage = 0; stage < pixelStages; ++stage)
        if (context->stages[stage].texture == texture)
            MarkStateDirty(context, MakeRenderStateId(RSID_TEXTURE, stage));
    const uint32_t vertexSamplers = std::min(context->vertexSamplerCount, CONTEXT3D_VERTEX_SAMPLERS);
    for (uint32_t sampler = 0; sampler < vertexSamplers; ++sampler)
        if (context->stages[CONTEXT3D_PIXEL_SAMPLERS + sampler].texture == texture)
            MarkStateDirty(context, MakeRenderStateId(RSID_TEXTURE, kFirstVertexSampler + sampler));
}

void ProgramTextureUnits(CONTEXT_3D* context, HAL_SURFACE* surface) {
    ProgramTextureUnit(context, surface);
}

void PlanMultiGpuRendering(HAL_CONTEXT* hal, HAL_SURFACE* target) {
    EngineCalls().PlanMultiGpuRendering(hal, target);
}

void InvalidateBoundSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    EngineCalls().InvalidateBoundSurface(hal, surface);
}

uint32_t BlitGpuOverlay(HAL_CONTEXT* hal, uint32_t gpu, HAL_SURFACE* target) {
    return EngineCalls().BlitGpuOverlay(hal, gpu, target);
}

constexpr SURFACE_CONTEXT_ROW kRow{
    &EmitSync3D,         &SetGpuMask,          &Context3DGpuMask,    &Context3DMultiGpuWord, &StampWord,
    &RenderTarget,       &CountedBlits,        &CountBlit,           &MarkTargetsDirty,      &MarkStreamsDirty,
    &MarkStreamBindings, &MarkTextureBindings, &ProgramTextureUnits, &PlanMultiGpuRendering, &InvalidateBoundSurface,
    &BlitGpuOverlay,
};

// Registered before any device exists, so that surface management's own tests and tools reach the 3D context
// as the driver does.
[[maybe_unused]] const bool kRegistered = RegisterSurfaceContextRow(&kRow);

} // namespace
} // namespace state_surface_row

const SURFACE_CONTEXT_ROW* StateSurfaceContextRow() {
    return &state_surface_row::kRow;
}
