// What the output-merger and rasteriser handlers share: the register words by address, the bit-field writes,
// the game-patch tests, the draw-state and fixed-function records of a context, and the Direct3D values they
// compare with. Private to the render state.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/ffps_record.h"
#include "UserModeDX/state/reg_state.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace rs {

// ---- Direct3D values
inline constexpr uint32_t BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_SRCCOLOR = 3, BLEND_SRCALPHA = 5, BLEND_INVSRCALPHA = 6,
                          BLEND_DESTALPHA = 7, BLEND_INVDESTALPHA = 8, BLEND_DESTCOLOR = 9, BLEND_INVDESTCOLOR = 10,
                          BLEND_BOTHSRCALPHA = 12, BLEND_BOTHINVSRCALPHA = 13;
inline constexpr uint32_t BLENDOP_ADD = 1, BLENDOP_SUBTRACT = 2, BLENDOP_REVSUBTRACT = 3;
inline constexpr uint32_t CMP_NEVER = 1, CMP_LESS = 2, CMP_EQUAL = 3, CMP_LESSEQUAL = 4, CMP_GREATER = 5,
                          CMP_NOTEQUAL = 6, CMP_GREATEREQUAL = 7, CMP_ALWAYS = 8;
inline constexpr uint32_t STENCILOP_KEEP = 1, STENCILOP_ZERO = 2, STENCILOP_INCRSAT = 4, STENCILOP_DECRSAT = 5,
                          STENCILOP_INCR = 7, STENCILOP_DECR = 8;
inline constexpr uint32_t CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3;
inline constexpr uint32_t FILL_POINT = 1, FILL_WIREFRAME = 2;
inline constexpr uint32_t SHADE_FLAT = 1;
inline constexpr uint32_t FOG_NONE = 0, FOG_EXP = 1, FOG_EXP2 = 2, FOG_LINEAR = 3;
inline constexpr uint32_t PRIM_POINTLIST = 1, PRIM_LINELIST = 2, PRIM_LINESTRIP = 3, PRIM_TRIANGLELIST = 4,
                          PRIM_TRIANGLEFAN = 6;
inline constexpr uint32_t WRAP_U = 1, WRAP_V = 2;

// ---- register words and fields
inline uint32_t& Reg(CONTEXT_3D* c, uint32_t imageIndex) {
    return c->state.regImage->words[imageIndex];
}
// Writes value (masked to the field) into bits shift .. shift + width - 1; no other bit changes.
inline void SetField(uint32_t& word, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
    word = (word & ~mask) | ((value << shift) & mask);
}
inline void SetBit(uint32_t& word, uint32_t bit, bool on) {
    word = on ? word | (1u << bit) : word & ~(1u << bit);
}
// Sets a field of a register word through the field's W_ maker: SetRegisterField(word, W_001F1C_CULL, on).
inline void SetRegisterField(uint32_t& word, uint32_t (*with)(uint32_t word, uint32_t value), uint32_t value) {
    word = with(word, value);
}
// A comparison or stencil operation as its 3-bit hardware code (value - 1, masked).
inline uint32_t Code3(uint32_t d3dValue) {
    return (d3dValue - 1) & 7;
}
inline void MarkBlock(CONTEXT_3D* c, uint32_t block, uint32_t count = 1) {
    MarkRegisterBlockDirty(c, block, 0, count);
}

// ---- render states
inline uint32_t Rs(const CONTEXT_3D* c, uint32_t d3drsNumber) {
    return c->renderStates[d3drsNumber];
}
inline float RsFloat(const CONTEXT_3D* c, uint32_t d3drsNumber) {
    float f;
    std::memcpy(&f, &c->renderStates[d3drsNumber], sizeof f);
    return f;
}
inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// ---- records of the context
inline FFPS_RECORD* Ffps(CONTEXT_3D* c) {
    return FfpsRecordOf(c->state.constBlock);
}
inline SHADER_SUPPORT* Draw(CONTEXT_3D* c) {
    return c->shaderSupport;
}
inline float* VertexConstant(CONTEXT_3D* c, uint32_t n) {
    return c->state.constBlock->vertex.constants[n];
}

// ---- the hardware context: game-patch words, application cases, capabilities
inline uint32_t Patch(const CONTEXT_3D* c, uint32_t half) {
    return c->owner ? c->owner->GamePatch[half] : 0;
}
inline bool PatchBit(const CONTEXT_3D* c, uint32_t half, uint32_t bit) {
    return (Patch(c, half) >> bit & 1) != 0;
}
// The detected application's own cases: its id under profile mask 0x180.
inline bool AppCase(const CONTEXT_3D* c, uint32_t appId) {
    return c->owner && c->owner->ApplicationId == appId && (Patch(c, GAME_PATCH_2_HIGH) & GAME_PATCH_2H_APP_CASES) != 0;
}
inline uint32_t EngineCapabilities(const CONTEXT_3D* c) {
    const HAL_CONTEXT* hal = c->owner;
    return hal && hal->HwAdapter && hal->HwAdapter->FeatureWord ? *hal->HwAdapter->FeatureWord : 0;
}
inline bool IsKind8(const CONTEXT_3D* c) {
    return c->owner && c->owner->Kind == HAL_CONTEXT_KIND_SHARED;
}

// ---- surfaces
inline uint32_t TargetFormat(const CONTEXT_3D* c) {
    return c->renderTargets[0] ? HalSurfaceFormatCode(c->renderTargets[0]) : 0;
}
inline bool FloatTarget(const CONTEXT_3D* c) {
    const uint32_t f = TargetFormat(c);
    return f == SURFACE_FORMAT_G16R16F || f == SURFACE_FORMAT_R32F;
}

// The program-validation flags: bit 2 asks for the vertex program to be reselected.
inline constexpr uint32_t VALIDATE_VERTEX_PROGRAM = 0x4;
inline void ReselectVertexProgram(CONTEXT_3D* c) {
    c->validateFlags |= VALIDATE_VERTEX_PROGRAM;
}

// Points are rendered: a point list, or a triangle type under FILLMODE POINT.
inline bool PointsRendered(const CONTEXT_3D* c) {
    const uint32_t type = c->primitiveType;
    return type == PRIM_POINTLIST ||
           (Rs(c, D3DRS_FILLMODE) == FILL_POINT && type >= PRIM_TRIANGLELIST && type <= PRIM_TRIANGLEFAN);
}

} // namespace rs

namespace rs {
// Sets bits of the draw state's flag word (nothing without a draw state).
inline void SetDrawFlags(CONTEXT_3D* c, uint32_t bits) {
    if (Draw(c))
        Draw(c)->flags |= bits;
}
// The colour-write change bit: the derived depth state re-evaluates at the next draw.
inline void SetColorWriteChange(CONTEXT_3D* c) {
    if (Draw(c))
        Draw(c)->colorWriteChange = 1;
}
// The fixed-function pixel program's epilogue (specular add, alpha-test mark, sRGB conversion, fog blend and the
// blend unit's mode) is kept by the pixel program variant, keyed by the stages alone, from one draw to the next:
// a handler whose state feeds it asks for it to be built again at the next draw.
inline void RebuildPixelEpilogue(CONTEXT_3D* c) {
    if (Draw(c))
        Draw(c)->changeFlags |= DRAW_CHANGE_PIXEL_EPILOGUE;
}
inline uint32_t DepthFlags(CONTEXT_3D* c) {
    return Draw(c) ? Draw(c)->depthFlags : 0;
}
} // namespace rs
