// The registered row of the resource engine's calls (resource_row_services.h).
#include "UserModeDX/hal/resource_row_services.h"

namespace resource_row {
namespace {

constexpr uint32_t kNoEngine = 4;

// Fills every slot so that callers need no null test. The entries are matched by position, and the
// first three have the same signature, so a swapped order would still compile.
constexpr RESOURCE_CALL_ROW kUnregistered{
    [](HAL_CONTEXT*, HAL_SURFACE*) { return kNoEngine; },
    [](HAL_CONTEXT*, HAL_SURFACE*) { return kNoEngine; },
    [](HAL_CONTEXT*, HAL_SURFACE*) { return kNoEngine; },
    [](HAL_CONTEXT*, BLT_QUAD_REQUEST*) { return kNoEngine; },
    [](CONTEXT_3D*, uint32_t) { return kNoEngine; },
    [](HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD*) { return kNoEngine; },
    [](HAL_CONTEXT*, BLT_REQUEST*) { return kNoEngine; },
    [](HAL_CONTEXT*, HAL_SURFACE*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*) {
        return kNoEngine;
    },
    [](HAL_CONTEXT*, uint32_t, CPU_BLT_DESC*, uint32_t, uint8_t*) { return kNoEngine; },
    [](uint32_t, uint32_t) -> PIXEL_CONVERTER { return nullptr; },
    [](uint32_t, uint32_t) -> PIXEL_ROW_CONVERTER { return nullptr; },
    [](HAL_SURFACE*) {},
};

// Never null. The row is neither copied nor owned, so a registered row must outlive its use.
const RESOURCE_CALL_ROW* g_row = &kUnregistered;

} // namespace
} // namespace resource_row

bool RegisterResourceCalls(const RESOURCE_CALL_ROW* row) {
    // Callers use the slots untested, so each one is checked here. A slot added to the struct
    // needs a test here and an entry in kUnregistered.
    if (!row || !row->CreateCompanion || !row->FormatBlt || !row->FormatBltEx || !row->SetupBltQuad ||
        !row->UpdateTargetListeners || !row->MultiGpuSync || !row->CpuFillRect || !row->CpuMaskedFillRect ||
        !row->CpuStretchBlt || !row->GetPixelConverter || !row->GetPixelRowConverter ||
        !row->DeactivateSurfaceCompanion)
        return false;
    resource_row::g_row = row;
    return true;
}

// A held reference stays with the row current at the call and does not follow a later
// registration.
const RESOURCE_CALL_ROW& ResourceCalls() {
    return *resource_row::g_row;
}
