// The registered row of the 3D engine's calls (engine_call_services.h).
#include "UserModeDX/state/engine_call_services.h"

namespace engine_calls {
namespace {

// Holds one pointer to a table of engine functions, which callers fetch and call through. The
// pointer starts at a built-in table of stubs, and registration swaps it only after checking the
// new table, so callers need no null test on the table or its slots.
constexpr uint32_t kNoEngine = 4;

// Entries are matched to the members of ENGINE_CALL_ROW by position, so both must keep the same
// order; neighbours with equal signatures would swap without a compile error. The sixth entry
// returns 0 because its result is a register image, not a status; the typed zero keeps the lambda
// convertible to the slot's type.
constexpr ENGINE_CALL_ROW kUnregistered{
    [](HAL_CONTEXT*, CONTEXT_3D**) { return kNoEngine; },
    [](HAL_CONTEXT*, CONTEXT_3D*) { return kNoEngine; },
    [](HAL_CONTEXT*, CONTEXT_3D*) { return kNoEngine; },
    [](HAL_CONTEXT*, CONTEXT_3D*) { return kNoEngine; },
    [](HAL_CONTEXT*, uint32_t) { return kNoEngine; },
    [](HAL_CONTEXT*) { return uint32_t{0}; },
    [](HAL_CONTEXT*) { return kNoEngine; },
    [](HAL_CONTEXT*) { return kNoEngine; },
    [](HAL_CONTEXT*) { return kNoEngine; },
    [](HAL_CONTEXT*, DRAW_INFO_RECORD*) { return kNoEngine; },
    [](HAL_CONTEXT*, uint32_t, DRAW_ARGS*) { return kNoEngine; },
    [](HAL_CONTEXT*, uint32_t, DRAW_ARGS*) { return kNoEngine; },
    [](HAL_CONTEXT*, uint32_t, INDEXED_DRAW_ARGS*) { return kNoEngine; },
    [](CONTEXT_3D*) { return kNoEngine; },
    [](CONTEXT_3D*, uint32_t) {},
    [](HAL_CONTEXT*, HAL_SURFACE*) {},
    [](HAL_CONTEXT*, HAL_SURFACE*) {},
    [](HAL_CONTEXT*, uint32_t, HAL_SURFACE*) { return kNoEngine; },
    [](HAL_CONTEXT*, HAL_SURFACE*) {},
};

const ENGINE_CALL_ROW* g_row = &kUnregistered;

} // namespace
} // namespace engine_calls

bool RegisterEngineCalls(const ENGINE_CALL_ROW* row) {
    // A slot added to ENGINE_CALL_ROW needs its test here too.
    if (!row || !row->CreateContext3D || !row->InsertContext3D || !row->SelectContext3D || !row->ReleaseContext3D ||
        !row->EmitPipelineSync || !row->EmitImage2050 || !row->ValidateDrawState || !row->CreateDrawContext ||
        !row->DestroyDrawContext || !row->QueryDrawInfo || !row->HalDrawPrimitive2 || !row->DrawPrimitiveBody ||
        !row->DrawIndexedPrimitiveBody || !row->BuildPackedConstants || !row->SetPixelVariantFieldWord ||
        !row->PlanMultiGpuRendering || !row->InvalidateBoundSurface || !row->BlitGpuOverlay ||
        !row->BlitGpuOverlayAndRecord)
        return false;
    // Only the address is kept, so the caller's row must outlive its use.
    engine_calls::g_row = row;
    return true;
}

const ENGINE_CALL_ROW& EngineCalls() {
    return *engine_calls::g_row;
}
