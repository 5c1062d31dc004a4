// Services of other subsystems that the shader entry points and the vertex compiler call: the software
// vertex processor and the vertex-declaration builders (those not yet built are placeholders in
// shader/pending.cpp), and the adapter's feature word.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

#if __has_include("UserModeDX/swvp/swvp.h")
#include "UserModeDX/swvp/swvp.h"
#else
struct SWVP_CONTEXT;
struct SWVP_PROGRAM;
struct SWVP_PROGRAM_INFO;
struct SWVP_OUTPUT_FORMAT;
using SWVP_RESULT = uint32_t;

struct SWVP_FLOAT_DEF {
    float Value[4];
    uint32_t Register;
};
struct SWVP_INT_DEF {
    int32_t Value[3];
    int32_t Zero;
    uint32_t Register;
};
struct SWVP_BOOL_DEF {
    uint8_t Value;
    uint8_t Spare[15];
    uint32_t Register;
};
// The constant-definition block: the three lists, then the three counts.
struct SWVP_CONST_DEFS {
    SWVP_FLOAT_DEF Float[256];
    SWVP_INT_DEF Int[16];
    SWVP_BOOL_DEF Bool[16];
    uint32_t FloatCount;
    uint32_t IntCount;
    uint32_t BoolCount;
};

SWVP_RESULT SwvpCreateContext(SWVP_CONTEXT** context);
SWVP_RESULT SwvpCreateProgram(SWVP_CONTEXT* context, SWVP_PROGRAM** program, const uint32_t* tokens,
                              uint32_t byteLength, uint32_t variantMask, uint32_t* codeSizes);
SWVP_RESULT SwvpDestroyProgram(SWVP_PROGRAM** program);
SWVP_RESULT SwvpApplyProgramConstants(SWVP_PROGRAM* program);
SWVP_RESULT SwvpGetProgramConstantDefs(SWVP_PROGRAM* program, const SWVP_CONST_DEFS** defs);
SWVP_RESULT SwvpGetProgramInfo(SWVP_PROGRAM* program, SWVP_PROGRAM_INFO** info);
SWVP_RESULT SwvpSetOutputFormat(SWVP_PROGRAM* program, const SWVP_OUTPUT_FORMAT* format);
#endif

inline constexpr uint32_t SWVP_OUTPUT_FORMAT_BYTES = 64;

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
