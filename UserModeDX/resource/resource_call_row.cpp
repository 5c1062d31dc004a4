// The resource engine's row of calls for the layers below it (hal/resource_row_services.h): the render-state
// handlers' companion, packing, resample-transform, listener and multi-GPU calls, and the surface layer's
// processor fills, stretches and converters and its release of a companion. It is kept apart from the functions
// it names, so that every call through it goes through their symbols.
#include "UserModeDX/hal/resource_row_services.h"
#include "UserModeDX/resource/resource_services.h"

namespace resource_call_row {
namespace {

constexpr RESOURCE_CALL_ROW kResourceCalls{
    &EngineCreateCompanion, &EngineFormatBlt,   &EngineFormatBltEx,    &SetupBltQuad,
    &UpdateTargetListeners, &RunMultiGpuSync,   &CpuFillRect,          &CpuMaskedFillRect,
    &CpuStretchBlt,         &GetPixelConverter, &GetPixelRowConverter, &DeactivateSurfaceCompanion,
};

// Registered before any device exists, so that the subsystems' own tests and tools reach the engine as the
// driver does.
[[maybe_unused]] const bool kRegistered = RegisterResourceCalls(&kResourceCalls);

} // namespace
} // namespace resource_call_row

const RESOURCE_CALL_ROW* ResourceCallRow() {
    return &resource_call_row::kResourceCalls;
}
