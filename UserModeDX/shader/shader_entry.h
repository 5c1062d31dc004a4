// The shader entry points: the vertex-shader handle table and the declaration handle array of the current
// 3D context, the argument records the device layer builds, and the forwards to the compiler's slots. The 3D
// context and its operations row are declared with the 3D engine (hal/context3d.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_decode.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_services.h"

inline constexpr uint32_t SWVP_OUTPUT_FORMAT_BYTES = 64;

// ---- vertex declarations: the records and builders are the render state's (state/vertex_decl.h).

// ---- the CPU program of a vertex shader: its record in the handle table, and its release
// (SwvpReleaseShaderProgram), are the software vertex path's (swvp_services.h).

// ---- variants
// Gives the vertex shader of a handle (0: the fixed-function program) its first variant record; non-zero on
// success, 0 when out of memory.
uint32_t InitVertexVariantList(CONTEXT_3D* context, int32_t handle);

// ---- the adapter
// The hardware feature word of the adapter (bit 0x4000: the texture-coordinate move case of application 298).
uint32_t QueryAdapterFeatureWord(HAL_CONTEXT* context);

struct VS_PROGRAM;

// ---- the handle table (its entry record, VS_OBJECT_ENTRY, and FindVertexShaderEntry: swvp_services.h)
inline constexpr int32_t VS_TABLE_INITIAL_SIDE = 32;
// Vertex-shader handles lie strictly between -VS_HANDLE_LIMIT and VS_HANDLE_LIMIT; the table refuses any
// other before it allocates. The runtime numbers the shaders of a device densely and reuses freed numbers,
// and the driver's own shaders count down from -1, so a handle follows the number of shaders alive at once;
// 65536 is far above what any application keeps, and bounds the table to 65536 entries a side.
inline constexpr int32_t VS_HANDLE_LIMIT = 65536;
inline constexpr uint32_t VS_DECL_ARRAY_INITIAL = 32;

// ---- argument records
inline constexpr uint32_t SHADER_CREATE_FROM_FIXED_FUNCTION = 2;
inline constexpr uint32_t SHADER_CREATE_PRETRANSFORMED = 4;

struct SHADER_CREATE_ARGS {
    int32_t Handle;
    const uint32_t* Tokens;
    const uint32_t* DeclTokens; // legacy combined create only
    uint32_t ByteSize;
    uint32_t CreateFlags;
};
static_assert(sizeof(void*) != 4 || sizeof(SHADER_CREATE_ARGS) == 20);

struct SHADER_HANDLE_ARGS {
    int32_t Handle;
    uint32_t Force; // deletes: 1 from teardown
};

struct VS_DECL_CREATE_ARGS {
    int32_t Handle;
    const D3DDDIVERTEXELEMENT* Elements;
    uint32_t ElementCount;
};

// Writes the shader slots of a row: the software variants of slots 12, 16, 21 and 22 when softwarePath.
void FillShaderOpsSlots(CONTEXT_3D_OPS* row, uint32_t softwarePath);

// Grows the 3D context's vertex-shader table so that it holds the handle: the side of the handle grows by
// the larger of what the handle needs and the side's count, every handle keeps its entry. 0 (also when the
// handle is already covered), 1 for a handle past the bound or a size that would not fit (nothing
// allocated, the old table intact), 3 out of memory.
uint32_t GrowVertexShaderTable(CONTEXT_3D* c, int32_t handle);

// ---- entry points: 0 success, 1 unknown handle or refused input, 3 out of memory, 4 failure
uint32_t HalCreateVertexShaderDecl(HAL_CONTEXT* context, VS_DECL_CREATE_ARGS* args);
uint32_t HalCreateVertexShaderFunc(HAL_CONTEXT* context, SHADER_CREATE_ARGS* args);
uint32_t HalSetVertexShaderDecl(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args);
uint32_t HalSetVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args);
uint32_t HalSetVertexShaderLegacy(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args);
uint32_t HalDeleteVertexShaderDecl(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args);
uint32_t HalDeleteVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args);
uint32_t HalCreateVertexShaderLegacy(HAL_CONTEXT* context, SHADER_CREATE_ARGS* args);
uint32_t HalDeleteVertexShaderLegacy(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args);
uint32_t HalCreatePixelShader(HAL_CONTEXT* context, SHADER_CREATE_ARGS* args);
uint32_t HalSetPixelShader(HAL_CONTEXT* context, void* args);
uint32_t HalGetPixelStageCount(HAL_CONTEXT* context);
uint32_t HalSetPixelShaderConst(HAL_CONTEXT* context, void* args);
uint32_t HalDeletePixelShader(HAL_CONTEXT* context, void* args);

// At engine release: deletes handle 0 with the force flag and every declaration handle from 1 upward, then
// frees every program and token copy left in the table. The table blocks themselves stay with the engine.
void ReleaseVertexShaderObjects(HAL_CONTEXT* context);

// ---- slots of other modules
uint32_t LinkLegacyVertexShader(HAL_CONTEXT* context, void* args);
uint32_t CreateVertexDeclState(HAL_CONTEXT* context, void* args);
uint32_t SetVertexShaderLegacy(HAL_CONTEXT* context, void* args);
uint32_t BindVertexDecl(HAL_CONTEXT* context, void* args);
uint32_t BindVertexShader(HAL_CONTEXT* context, void* args);
uint32_t FinalizeVertexShader(HAL_CONTEXT* context, int32_t handle);
uint32_t FinalizeVertexShaderSw(HAL_CONTEXT* context, int32_t handle);
uint32_t CompilePixelShader(HAL_CONTEXT* context, void* args);
uint32_t BindPixelShader(HAL_CONTEXT* context, void* args);
// Binds the current pixel-shader handle again through BindPixelShader; its result.
uint32_t BindCurrentPixelShader(HAL_CONTEXT* context);
// After the application sets float constants first to first + count - 1: the registers among them the bound pixel
// (vertex) shader defines with DEF take its values again. Under Direct3D 9 a DEF constant keeps its value while its
// shader is bound, whatever the application sets in that register.
void KeepPixelShaderDefConstants(CONTEXT_3D* context, uint32_t first, uint32_t count);
void KeepVertexShaderDefConstants(CONTEXT_3D* context, uint32_t first, uint32_t count);
uint32_t DeleteLegacyVertexShaderNoOp(HAL_CONTEXT* context, void* args);
uint32_t DeleteVertexDecl(HAL_CONTEXT* context, void* args);
uint32_t DeleteVertexDeclSw(HAL_CONTEXT* context, void* args);
uint32_t DeleteVertexShaderCode(HAL_CONTEXT* context, void* args);
uint32_t DeleteVertexShaderCodeSw(HAL_CONTEXT* context, void* args);
uint32_t DeletePixelShader(HAL_CONTEXT* context, void* args);
void LayoutSwVertexOutput(HAL_CONTEXT* context, SW_VERTEX_LAYOUT_REQUEST* request);
uint32_t SetPixelShaderConstNoOp(HAL_CONTEXT* context, void* args);
uint32_t GetPixelStageCount(HAL_CONTEXT* context);

// 2 when texture coordinate i feeds a depth texture (D24X8 or D24S8) under VKTDW_GamePatchFlags_0H bit 3, else 0.
// A bound ps_1_4 or later pixel shader may sample the coordinate in another stage.
uint32_t QueryTexcoordSampleKind(CONTEXT_3D* context, uint32_t i);
