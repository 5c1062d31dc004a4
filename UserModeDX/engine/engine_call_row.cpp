// The 3D engine's row of calls for the subsystems below it (state/engine_call_services.h), registered when the
// driver is loaded. It is kept apart from the functions it names, so that every call through it goes through
// their symbols.
#include "UserModeDX/engine/engine_row_services.h"

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/state/engine_call_services.h"

namespace engine_call_row {
namespace {

constexpr ENGINE_CALL_ROW kEngineCalls{
    &CreateContext3D,         &InsertContext3D,         &SelectContext3D,    &ReleaseContext3D,
    &EmitPipelineSync,        &EmitImage2050,           &ValidateDrawState,  &CreateDrawContext,
    &DestroyDrawContext,      &QueryDrawInfo,           &HalDrawPrimitive2,  &DrawPrimitiveBody,
    &DrawIndexedPrimitiveBody, &BuildPackedConstants,   &SetPixelVariantFieldWord, &PlanMultiGpuRendering,
    &InvalidateBoundSurface,  &BlitGpuOverlay,          &BlitGpuOverlayAndRecord,
};

// Registered before any device exists, so that the subsystems' own tests and tools reach the engine as the
// driver does.
[[maybe_unused]] const bool kRegistered = RegisterEngineCalls(&kEngineCalls);

} // namespace
} // namespace engine_call_row

const ENGINE_CALL_ROW* EngineCallRow() {
    return &engine_call_row::kEngineCalls;
}
