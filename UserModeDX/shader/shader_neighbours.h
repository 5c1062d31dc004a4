// Services of other subsystems that the shader entry points and the vertex compiler call: the software
// vertex processor, the vertex-declaration builders (placeholders in shader/pending.cpp until they are
// built) and the adapter's feature word.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

#include "UserModeDX/swvp/swvp.h"

inline constexpr uint32_t SWVP_OUTPUT_FORMAT_BYTES = 64;

// Slot 33's request {shader entry, information block, output-format block}; the record is declared with
// the software vertex processor's services (swvp/swvp_services.h).
struct SW_VERTEX_LAYOUT_REQUEST;

// Destroys the CPU program of a vertex-shader table entry.
void SwvpReleaseShaderProgram(HAL_CONTEXT* context, int32_t handle);

// ---- vertex declarations
struct CONTEXT_3D;
struct VS_DECL_RECORD;
struct D3DDDIVERTEXELEMENT;

// 0, or 3 when memory runs out.
uint32_t GetVertexDeclSlot(CONTEXT_3D* context, uint32_t handle, VS_DECL_RECORD** record);
// 0 success, 1 when an element is refused.
uint32_t BuildVertexDeclFromElements(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                                     VS_DECL_RECORD* record);
uint32_t BuildVertexDeclFromElementsFixedFunction(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements,
                                                  uint32_t count, VS_DECL_RECORD* record);
// 0, or 1 for a stream number above 15.
uint32_t BuildShaderVertexDecl(HAL_CONTEXT* context, const uint32_t* tokens, VS_DECL_RECORD* record,
                               uint32_t fixedFunction);

// ---- the adapter
// The hardware feature word of the adapter (bit 0x4000: the texture-coordinate move case of application 298).
uint32_t QueryAdapterFeatureWord(HAL_CONTEXT* context);
