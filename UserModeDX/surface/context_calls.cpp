// The registered row of the calls surface management makes of the 3D context and the 3D engine
// (context_call_services.h).
#include "UserModeDX/surface/context_call_services.h"

namespace surface_context_calls {
namespace {

// Keeps one pointer to a whole row of calls and hands it out by reference, so registering a new
// row switches all the slots at once. The pointer starts at a row of empty lambdas, which lets a
// caller use a slot without testing it for null, even before registration.
constexpr uint32_t kNoEngine = 4;

constexpr SURFACE_CONTEXT_ROW kUnregistered{
    [](HAL_CONTEXT*, uint32_t) { return uint32_t{0}; },
    [](HAL_CONTEXT*, uint32_t) { return uint32_t{0}; },
    [](const CONTEXT_3D*) { return uint32_t{0}; },
    [](const CONTEXT_3D*) { return uint32_t{0}; },
    [](const CONTEXT_3D*) { return uint32_t{0}; },
    [](const CONTEXT_3D*, uint32_t) -> HAL_SURFACE* { return nullptr; },
    [](const CONTEXT_3D*) { return uint32_t{0}; },
    [](CONTEXT_3D*) {},
    [](CONTEXT_3D*) {},
    [](CONTEXT_3D*) {},
    [](CONTEXT_3D*, const HAL_SURFACE*) {},
    [](CONTEXT_3D*, const HAL_SURFACE*) {},
    [](CONTEXT_3D*, HAL_SURFACE*) {},
    [](HAL_CONTEXT*, HAL_SURFACE*) {},
    [](HAL_CONTEXT*, HAL_SURFACE*) {},
    [](HAL_CONTEXT*, uint32_t, HAL_SURFACE*) { return kNoEngine; },
};

// The pointer is kept, not a copy of the row, so a registered row must outlive the calls made
// through it.
const SURFACE_CONTEXT_ROW* g_row = &kUnregistered;

} // namespace
} // namespace surface_context_calls

// A slot added to the struct needs its test here and its lambda at the same position in
// kUnregistered, because that row is filled by order, not by name.
bool RegisterSurfaceContextRow(const SURFACE_CONTEXT_ROW* row) {
    if (!row || !row->EmitSync || !row->SetGpuMask || !row->GpuMask || !row->MultiGpuMode || !row->StampWord ||
        !row->RenderTarget || !row->CountedBlits || !row->CountBlit || !row->MarkTargetsDirty ||
        !row->MarkStreamsDirty || !row->MarkStreamBindings || !row->MarkTextureBindings || !row->ProgramTextureUnits ||
        !row->PlanMultiGpuRendering || !row->InvalidateBoundSurface || !row->BlitGpuOverlay)
        return false;
    surface_context_calls::g_row = row;
    return true;
}

const SURFACE_CONTEXT_ROW& SurfaceContextCalls() {
    return *surface_context_calls::g_row;
}
