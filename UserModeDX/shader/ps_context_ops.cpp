// Small operations of the 3D context's row that belong to the shader compiler: the per-draw flag query and
// the register triple of slots 38 to 41.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kQuirkCapabilityFlag = 0x8; // the flag word of an adapter whose capability word is set
constexpr uint32_t kQuirkApplicationFlag = 0x1;
constexpr uint32_t kQuirkApplications[] = {90, 199, 344, 302};
constexpr uint32_t kTripleDefaults[3] = {0x42FC, 0x6EFC, 0x58FC};

} // namespace

// The flag word is both input and output. Without the adapter capability, bits the caller passed
// in survive except 0x8, while a set capability replaces the whole word: 0x9 becomes 0x1 in the
// first case and 0x8 in the second, before the application test may add 0x1.
uint32_t QueryDrawQuirkFlags(HAL_CONTEXT* hal, uint32_t* flags) {
    if (hal == nullptr || flags == nullptr)
        return 0;
    const HW_ADAPTER* adapter = hal->HwAdapter;
    // The count is checked before entry 0 is read, so an adapter without GPU entries counts as
    // lacking the capability.
    const uint32_t capability = adapter != nullptr && adapter->GpuInfo != nullptr && adapter->GpuCount != 0
                                    ? adapter->GpuInfo[0].DrawQuirkCapability
                                    : 0;
    if (capability != 0)
        *flags = kQuirkCapabilityFlag;
    else
        *flags &= ~kQuirkCapabilityFlag;
    if ((hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0)
        for (uint32_t app : kQuirkApplications)
            if (hal->ApplicationId == app)
                *flags |= kQuirkApplicationFlag;
    return *flags;
}

uint32_t GetRegisterTripleDefaults(HAL_CONTEXT*, uint32_t* a, uint32_t* b, uint32_t* c) {
    uint32_t* out[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; ++k)
        if (out[k] != nullptr)
            *out[k] = kTripleDefaults[k];
    return 0;
}

uint32_t GetRegisterTriple(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c) {
    CONTEXT_3D* context = hal != nullptr ? hal->Current3D : nullptr;
    uint32_t* out[3] = {a, b, c};
    // Without a current 3D context the requested outputs are set to zero rather than left
    // untouched.
    for (uint32_t k = 0; k < 3; ++k)
        if (out[k] != nullptr)
            *out[k] = context != nullptr ? context->registerTriple[k] : 0;
    return 0;
}

uint32_t SetRegisterTriple(HAL_CONTEXT* hal, uint32_t a, uint32_t b, uint32_t c) {
    CONTEXT_3D* context = hal != nullptr ? hal->Current3D : nullptr;
    // With no current context the values are dropped; the return value is 0 here too and cannot
    // signal that.
    if (context == nullptr)
        return 0;
    context->registerTriple[0] = a;
    context->registerTriple[1] = b;
    context->registerTriple[2] = c;
    return 0;
}
