// Placeholders of the shader subsystem, all in one place. Each stands for an operation that is built with a
// later part of the driver and answers that operation's refusal or failure code, so that nothing here can
// pass for finished work. They are weak so that test doubles can replace them.
//
//  - 3D engine slots of declaration binding, variants and the pixel compiler: their failure codes;
//  - declaration builders: 3 (record) and 1 (builders);
//  - the release of a shader's CPU program: destroys it;
//  - the first variant record of a vertex handle (InitVertexVariantList): succeeds without making one, so that
//    3D contexts can be initialised until the variant lists exist.
#include "UserModeDX/hal/engine.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/swvp/swvp_services.h"

#define ORX_PENDING __attribute__((weak))

// ---- 3D engine slots
ORX_PENDING uint32_t LinkLegacyVertexShader(HAL_CONTEXT*, void*) {
    return 4;
}
ORX_PENDING uint32_t CreateVertexDeclState(HAL_CONTEXT*, void*) {
    return 4;
}
ORX_PENDING uint32_t SetVertexShaderLegacy(HAL_CONTEXT*, void*) {
    return 4;
}
ORX_PENDING uint32_t BindVertexDecl(HAL_CONTEXT*, void*) {
    return 4;
}
ORX_PENDING uint32_t BindVertexShader(HAL_CONTEXT*, void*) {
    return 4;
}
// 0: the finishing step gave up, so the program is marked cannot-run-on-hardware.
ORX_PENDING uint32_t FinalizeVertexShader(HAL_CONTEXT*, int32_t) {
    return 0;
}
ORX_PENDING uint32_t FinalizeVertexShaderSw(HAL_CONTEXT*, int32_t) {
    return 0;
}
ORX_PENDING uint32_t CompilePixelShader(HAL_CONTEXT*, void*) {
    return 4;
}
ORX_PENDING uint32_t BindPixelShader(HAL_CONTEXT*, void*) {
    return 4;
}
ORX_PENDING uint32_t DeleteLegacyVertexShaderNoOp(HAL_CONTEXT*, void*) {
    return 0;
}
ORX_PENDING uint32_t DeleteVertexDecl(HAL_CONTEXT*, void*) {
    return 0;
}
ORX_PENDING uint32_t DeleteVertexDeclSw(HAL_CONTEXT*, void*) {
    return 0;
}

namespace {

// Until the variants exist, a program holds only what the compile made; releasing that keeps the heap clean.
uint32_t ReleaseCompiledProgram(HAL_CONTEXT* context, void* args) {
    auto* handleArgs = static_cast<SHADER_HANDLE_ARGS*>(args);
    if (context == nullptr || handleArgs == nullptr)
        return 1;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context->Current3D, handleArgs->Handle);
    if (entry == nullptr)
        return 1;
    FreeVertexProgram(entry);
    FreeVertexSwRecord(entry);
    return 0;
}

} // namespace

ORX_PENDING uint32_t DeleteVertexShaderCode(HAL_CONTEXT* context, void* args) {
    return ReleaseCompiledProgram(context, args);
}
ORX_PENDING uint32_t DeleteVertexShaderCodeSw(HAL_CONTEXT* context, void* args) {
    return ReleaseCompiledProgram(context, args);
}
ORX_PENDING uint32_t DeletePixelShader(HAL_CONTEXT*, void*) {
    return 0;
}
ORX_PENDING void LayoutSwVertexOutput(HAL_CONTEXT*, SW_VERTEX_LAYOUT_REQUEST*) {}
ORX_PENDING uint32_t SetPixelShaderConstNoOp(HAL_CONTEXT*, void*) {
    return 0;
}
ORX_PENDING uint32_t GetPixelStageCount(HAL_CONTEXT*) {
    return 0;
}

// ---- declaration builders
ORX_PENDING uint32_t GetVertexDeclSlot(CONTEXT_3D*, uint32_t, VS_DECL_RECORD** record) {
    *record = nullptr;
    return 3;
}
ORX_PENDING uint32_t BuildVertexDeclFromElements(HAL_CONTEXT*, const D3DDDIVERTEXELEMENT*, uint32_t, VS_DECL_RECORD*) {
    return 1;
}
ORX_PENDING uint32_t BuildVertexDeclFromElementsFixedFunction(HAL_CONTEXT*, const D3DDDIVERTEXELEMENT*, uint32_t,
                                                              VS_DECL_RECORD*) {
    return 1;
}
ORX_PENDING uint32_t BuildShaderVertexDecl(HAL_CONTEXT*, const uint32_t*, VS_DECL_RECORD*, uint32_t) {
    return 1;
}

// ---- the software vertex processor
ORX_PENDING void SwvpReleaseShaderProgram(HAL_CONTEXT* context, int32_t handle) {
    VS_OBJECT_ENTRY* entry = context != nullptr ? FindVertexShaderEntry(context->Current3D, handle) : nullptr;
    if (entry != nullptr && entry->SwRecord != nullptr && entry->SwRecord->Program != nullptr)
        SwvpDestroyProgram(&entry->SwRecord->Program);
}

ORX_PENDING uint32_t InitVertexVariantList(CONTEXT_3D*, int32_t) {
    return 1;
}
