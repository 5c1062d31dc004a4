// The vertex-shader handle table of a 3D context as the software vertex path reads it: the entry of a handle,
// and the release of the CPU program an entry's record holds.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_services.h"

VS_OBJECT_ENTRY* FindVertexShaderEntry(CONTEXT_3D* context, int32_t handle) {
    if (context == nullptr || context->vsTable == nullptr)
        return nullptr;
    if (handle >= 0)
        return handle < context->vsPositiveCount ? context->vsTable + handle : nullptr;
    return -static_cast<int64_t>(handle) < context->vsNegativeCount ? context->vsTable + handle : nullptr;
}

// Drops the CPU program of a shader but keeps its record: the program goes, the compiled flag and the variant
// mask are cleared and the output-format scratch is freed, so the next software draw compiles and lays out
// afresh. An unused entry or one without a record is left alone.
void SwvpReleaseShaderProgram(HAL_CONTEXT* context, int32_t handle) {
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    VS_OBJECT_ENTRY* entry = c != nullptr ? FindVertexShaderEntry(c, handle) : nullptr;
    if (entry == nullptr || entry->InUse == 0 || entry->SwRecord == nullptr)
        return;
    VS_SW_RECORD* record = entry->SwRecord;
    if (record->Program != nullptr)
        SwvpDestroyProgram(&record->Program);
    record->Compiled = 0;
    FreeTagged(record->OutputFormat);
    record->OutputFormat = nullptr;
    record->VariantMask = 0;
}
