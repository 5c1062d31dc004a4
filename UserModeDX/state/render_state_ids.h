// Render-state ids, handler rows and the two handler tables (hardware and software vertex processing). A 3D
// context works on its own copy of the chosen table, patched for its chip, hardware context and application;
// the const tables are never changed.
#pragma once

#include <cstddef>
#include <cstdint>

struct CONTEXT_3D;
struct HAL_CONTEXT;

// RENDER_STATE_ID: the id in bits 0 to 15 (0 to 209), a sub-index in bits 16 to 20 that becomes a bit number in
// the dirty mask; bits 21 to 31 are not used.
using RENDER_STATE_ID = uint32_t;
inline constexpr uint32_t RS_ID_COUNT = 210;
constexpr uint32_t RenderStateIdNumber(RENDER_STATE_ID id) {
    return id & 0xFFFF;
}
constexpr uint32_t RenderStateSubIndex(RENDER_STATE_ID id) {
    return (id >> 16) & 0x1F;
}
constexpr RENDER_STATE_ID MakeRenderStateId(uint32_t id, uint32_t subIndex) {
    return (id & 0xFFFF) | (subIndex & 0x1F) << 16;
}

// Flush classes run in order 0 to 3 at validation.
inline constexpr uint32_t RS_CLASS_COUNT = 4;

// handler(id, mask, context): id the listed id, mask the sub-indices marked since the last validation.
using RS_HANDLER = void (*)(uint32_t id, uint32_t mask, CONTEXT_3D* context);

struct RS_HANDLER_ENTRY {
    uint32_t cls; // flush class 0 to 3
    RS_HANDLER handler;
};
static_assert(sizeof(void*) != 4 || sizeof(RS_HANDLER_ENTRY) == 8);

using RS_HANDLER_TABLE = RS_HANDLER_ENTRY[RS_ID_COUNT];

extern const RS_HANDLER_TABLE kRsHandlerTableHw; // hardware vertex processing
extern const RS_HANDLER_TABLE kRsHandlerTableSw; // software vertex processing (VKTDW_ForceSWTLPath)

// Chooses the table by VKTDW_ForceSWTLPath, copies it into the context and installs the rows that depend on
// the chip type, the hardware context's kind and submission mode, the game-patch words and the application.
// The context's handlerTable then points at its copy. Safe to call again; each call starts from the table.
void SelectRenderStateTable(CONTEXT_3D* context, HAL_CONTEXT* hal);

// The shared no-op handler (the 3D context's module).
void IgnoreRenderState(uint32_t id, uint32_t mask, CONTEXT_3D* context);

// ---- the handlers the tables name
#define RS_HANDLER_LIST(X)                                                                                             \
    X(IgnoreStateId0)                                                                                                  \
    X(ApplyRenderTargets)                                                                                              \
    X(ApplyDepthState)                                                                                                 \
    X(ApplyFillMode)                                                                                                   \
    X(ApplyFillModeAlt)                                                                                                \
    X(ApplyShadeMode)                                                                                                  \
    X(IgnoreLinePattern)                                                                                               \
    X(ApplyAlphaTestEnable)                                                                                            \
    X(ApplyLastPixel)                                                                                                  \
    X(ApplyBlendState)                                                                                                 \
    X(ApplyCullMode)                                                                                                   \
    X(ApplyCullModeAlt)                                                                                                \
    X(ApplyAlphaRef)                                                                                                   \
    X(ApplyAlphaFunc)                                                                                                  \
    X(ApplyDitherEnable)                                                                                               \
    X(ApplyAlphaBlendEnable)                                                                                           \
    X(ApplyFogState)                                                                                                   \
    X(ApplyFogStateSwTnl)                                                                                              \
    X(ApplySpecularEnable)                                                                                             \
    X(ApplySpecularEnableSwTnl)                                                                                        \
    X(ApplyFogColor)                                                                                                   \
    X(ApplyFogRange)                                                                                                   \
    X(ApplyFogRangeSwTnl)                                                                                              \
    X(IgnoreStateId26)                                                                                                 \
    X(ApplyEdgeAntialias)                                                                                              \
    X(ApplyStateId28)                                                                                                  \
    X(ApplyDepthBias)                                                                                                  \
    X(ApplyStencilState)                                                                                               \
    X(ApplyPixelConstant4)                                                                                             \
    X(ApplyTextureWrap)                                                                                                \
    X(ApplyClippingEnable)                                                                                             \
    X(ApplyStateId44)                                                                                                  \
    X(IgnoreStateIdSwTnl)                                                                                              \
    X(ApplyUserClipPlanes)                                                                                             \
    X(ApplyPointSize)                                                                                                  \
    X(ApplyPointSpriteEnable)                                                                                          \
    X(ApplyColorWriteEnable)                                                                                           \
    X(ApplyViewportAndScissor)                                                                                         \
    X(ApplyViewportAndScissorAlt)                                                                                      \
    X(ApplySlopeScaleDepthBias)                                                                                        \
    X(ApplyAntialiasedLine)                                                                                            \
    X(ApplyBlendFactor)                                                                                                \
    X(ApplySrgbWrite)                                                                                                  \
    X(ApplyTextureBinding)                                                                                             \
    X(ApplyTextureBindingCompat)                                                                                       \
    X(ApplyTextureStageOps)                                                                                            \
    X(ApplyBumpEnvMatrix)                                                                                              \
    X(ApplyTexCoordIndex)                                                                                              \
    X(ApplyTexCoordIndexSwTnl)                                                                                         \
    X(IgnoreTextureAddressAll)                                                                                         \
    X(ApplyAddressU)                                                                                                   \
    X(ApplyAddressUChip11)                                                                                             \
    X(ApplyAddressV)                                                                                                   \
    X(ApplyAddressVChip11)                                                                                             \
    X(ApplyBorderColor)                                                                                                \
    X(ApplyBorderColorChip11)                                                                                          \
    X(ApplyTextureFilter)                                                                                              \
    X(ApplyMipLodBias)                                                                                                 \
    X(ApplyMaxMipLevel)                                                                                                \
    X(ApplyMaxMipLevelCompat)                                                                                          \
    X(ApplyBumpEnvLuminance)                                                                                           \
    X(ApplyTextureTransformFlags)                                                                                      \
    X(ApplyTextureTransformFlagsSwTnl)                                                                                 \
    X(ApplyAddressW)                                                                                                   \
    X(ApplyAddressWChip11)                                                                                             \
    X(ApplyStageConstantColor)                                                                                         \
    X(ApplySrgbTexture)                                                                                                \
    X(IgnoreElementIndex)                                                                                              \
    X(ApplyTextureCoordScale)                                                                                          \
    X(ApplyTextureScaleFlags)                                                                                          \
    X(ApplyStageConstantVector)                                                                                        \
    X(ApplyStageConstantPairs)                                                                                         \
    X(ApplyStageFractionControl)                                                                                       \
    X(ApplyWInfo)                                                                                                      \
    X(ApplyDepthScaleConstants)                                                                                        \
    X(ApplyStreamSources)                                                                                              \
    X(ApplyStreamSourcesAlt)                                                                                           \
    X(ApplyVertexShaderConstRange)                                                                                     \
    X(IgnoreStateId160)                                                                                                \
    X(ApplyVertexOutputState)                                                                                          \
    X(ApplyVertexOutputStateSwTnl)                                                                                     \
    X(ApplyPrimitiveType)                                                                                              \
    X(IgnoreStateId164)                                                                                                \
    X(IgnoreStateId165)                                                                                                \
    X(IgnoreStateId168)                                                                                                \
    X(ApplyStateId169)                                                                                                 \
    X(IgnoreStateId170)                                                                                                \
    X(ApplyStateId172)                                                                                                 \
    X(IgnoreStateId174)                                                                                                \
    X(RefreshDepthBiasAndViewport)                                                                                     \
    X(IgnoreStateId178)                                                                                                \
    X(IgnoreStateId179)                                                                                                \
    X(IgnoreStateId180)                                                                                                \
    X(ApplyLineWidth)                                                                                                  \
    X(ApplyStateId185)                                                                                                 \
    X(ApplyStateId187)                                                                                                 \
    X(ApplyUserConstant188)                                                                                            \
    X(ApplyUserConstant189)                                                                                            \
    X(ApplyUserConstant190)                                                                                            \
    X(ApplyUserConstantPair191)                                                                                        \
    X(ApplyStateId192)                                                                                                 \
    X(ApplyRenderTargetRotation)                                                                                       \
    X(ApplyStateId195)                                                                                                 \
    X(ApplyDepthBounds)                                                                                                \
    X(ApplyPixelPipelineDerived)                                                                                       \
    X(RefreshTextureTransformAll)                                                                                      \
    X(ApplyRenderTargetCompression)                                                                                    \
    X(ApplyRenderTargetFeature207)                                                                                     \
    X(ApplyPipelineFlag208)                                                                                            \
    X(ApplyPipelineFlag209)

#define RS_DECLARE_HANDLER(name) void name(uint32_t id, uint32_t mask, CONTEXT_3D* context);
RS_HANDLER_LIST(RS_DECLARE_HANDLER)
#undef RS_DECLARE_HANDLER
