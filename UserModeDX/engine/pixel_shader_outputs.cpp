// What the validation reads of the bound pixel shader's compile: its flag byte (depth written, position input
// mapped) and the count of extra coordinate inputs that carry the position.
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/shader/shader_services.h"

void QueryPixelShaderOutputs(CONTEXT_3D* context, uint32_t* flagByte, uint32_t* count) {
    constexpr uint32_t kFlagByte = 0xFF, kCountBits = 0x7;
    *flagByte = 0;
    *count = 0;
    if (context == nullptr || context->currentPixelShader == 0 || context->psTable == nullptr)
        return;
    const PS_OBJECT_ENTRY* entry = FindPixelShaderEntry(context, context->currentPixelShader);
    const auto* ps = entry != nullptr ? static_cast<const PS_COMPILE_STATE*>(entry->compileState) : nullptr;
    if (ps == nullptr)
        return;
    *flagByte = ps->MoreFlags & kFlagByte;
    *count = ps->ExtraInputs & kCountBits;
}
