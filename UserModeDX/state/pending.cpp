// Placeholders of the render state: the render-state handlers its later modules build. Each is weak
// (TAVRUNE_PLACEHOLDER) and notes its call (NotePlaceholderCall); the handlers have no result, so each does
// nothing else. Each is a distinct function with its own name in its note: the dirty groups share a slot by
// handler identity, so two placeholders must never be one function. When a module gains the real function,
// its name leaves this list. All of them do nothing:
//
//   texture binding:                  ApplyTextureBinding ApplyTextureBindingCompat ApplyStateId28
//   sampler addressing and filtering: IgnoreTextureAddressAll ApplyAddressU ApplyAddressUChip11 ApplyAddressV
//                                     ApplyAddressVChip11 ApplyAddressW ApplyAddressWChip11 ApplyBorderColor
//                                     ApplyBorderColorChip11 ApplyTextureFilter ApplyMipLodBias ApplyMaxMipLevel
//                                     ApplyMaxMipLevelCompat ApplySrgbTexture IgnoreElementIndex
//   texture-stage operations:         ApplyTextureStageOps ApplyBumpEnvMatrix ApplyTexCoordIndex
//                                     ApplyTexCoordIndexSwTnl ApplyBumpEnvLuminance ApplyTextureTransformFlags
//                                     ApplyTextureTransformFlagsSwTnl ApplyStageConstantColor
//                                     ApplyTextureCoordScale ApplyTextureScaleFlags ApplyStageConstantVector
//                                     ApplyStageConstantPairs ApplyStageFractionControl RefreshTextureTransformAll
//   alpha, blending and colour:       ApplyAlphaTestEnable ApplyBlendState ApplyAlphaRef ApplyAlphaFunc
//                                     ApplyDitherEnable ApplyAlphaBlendEnable ApplyPixelConstant4
//                                     ApplyColorWriteEnable ApplyBlendFactor ApplySrgbWrite
//                                     ApplyPixelPipelineDerived
//   depth and stencil:                ApplyDepthState ApplyDepthBias ApplyStencilState ApplySlopeScaleDepthBias
//                                     ApplyDepthBounds
//   rasterisation:                    ApplyFillMode ApplyFillModeAlt ApplyShadeMode IgnoreLinePattern
//                                     ApplyLastPixel ApplyCullMode ApplyCullModeAlt ApplyEdgeAntialias
//                                     ApplyTextureWrap ApplyPointSize ApplyPointSpriteEnable ApplyAntialiasedLine
//                                     ApplyPrimitiveType ApplyLineWidth
//   fog and specular:                 ApplyFogState ApplyFogStateSwTnl ApplySpecularEnable
//                                     ApplySpecularEnableSwTnl ApplyFogColor ApplyFogRange ApplyFogRangeSwTnl
//   render targets and streams:       ApplyRenderTargets ApplyStreamSources ApplyStreamSourcesAlt
//                                     ApplyRenderTargetRotation ApplyRenderTargetCompression
//                                     ApplyRenderTargetFeature207 ApplyPipelineFlag208 ApplyPipelineFlag209
//   depth and W range:                ApplyWInfo ApplyDepthScaleConstants
//   internal states:                  IgnoreStateId26 IgnoreStateIdSwTnl IgnoreStateId160 ApplyVertexOutputState
//                                     ApplyVertexOutputStateSwTnl IgnoreStateId164 IgnoreStateId165
//                                     IgnoreStateId168 ApplyStateId169 IgnoreStateId170 ApplyStateId172
//                                     IgnoreStateId174 RefreshDepthBiasAndViewport IgnoreStateId178
//                                     IgnoreStateId179 IgnoreStateId180 ApplyStateId185 ApplyStateId187
//                                     ApplyUserConstant188 ApplyUserConstant189 ApplyUserConstant190
//                                     ApplyUserConstantPair191 ApplyStateId192 ApplyStateId195
//   clipping, viewport and scissor:   ApplyClippingEnable ApplyUserClipPlanes ApplyViewportAndScissor
//                                     ApplyViewportAndScissorAlt
//   vertex-side states:               IgnoreStateId0 ApplyStateId44
//   fixed-function vertex constants:  ApplyVertexShaderConstRange
// And what the indexed draw entry calls for its two-pass alpha test, does nothing (no alternate program is
// swapped in): SwapPixelProgramVariant
#include "UserModeDX/placeholder.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/state_services.h"

TAVRUNE_PLACEHOLDER void SwapPixelProgramVariant(CONTEXT_3D* context, PS_OBJECT_ENTRY* entry) {
    NotePlaceholderCall("SwapPixelProgramVariant", {PlaceholderWord(context), PlaceholderWord(entry)});
}

TAVRUNE_PLACEHOLDER void IgnoreStateId0(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId0", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyRenderTargets(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyRenderTargets", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyDepthState(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyDepthState", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyFillMode(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFillMode", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyFillModeAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFillModeAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyShadeMode(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyShadeMode", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreLinePattern(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreLinePattern", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAlphaTestEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAlphaTestEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyLastPixel(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyLastPixel", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyBlendState(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyBlendState", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyCullMode(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyCullMode", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyCullModeAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyCullModeAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAlphaRef(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAlphaRef", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAlphaFunc(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAlphaFunc", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyDitherEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyDitherEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAlphaBlendEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAlphaBlendEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyFogState(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFogState", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyFogStateSwTnl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFogStateSwTnl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplySpecularEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplySpecularEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplySpecularEnableSwTnl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplySpecularEnableSwTnl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyFogColor(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFogColor", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyFogRange(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFogRange", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyFogRangeSwTnl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFogRangeSwTnl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId26(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId26", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyEdgeAntialias(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyEdgeAntialias", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId28(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId28", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyDepthBias(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyDepthBias", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStencilState(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStencilState", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyPixelConstant4(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyPixelConstant4", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureWrap(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureWrap", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyClippingEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyClippingEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId44(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId44", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateIdSwTnl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateIdSwTnl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyUserClipPlanes(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyUserClipPlanes", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyPointSize(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyPointSize", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyPointSpriteEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyPointSpriteEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyColorWriteEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyColorWriteEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyViewportAndScissor(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyViewportAndScissor", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyViewportAndScissorAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyViewportAndScissorAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplySlopeScaleDepthBias(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplySlopeScaleDepthBias", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAntialiasedLine(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAntialiasedLine", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyBlendFactor(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyBlendFactor", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplySrgbWrite(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplySrgbWrite", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureBinding(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureBinding", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureBindingCompat(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureBindingCompat", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureStageOps(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureStageOps", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyBumpEnvMatrix(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyBumpEnvMatrix", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTexCoordIndex(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTexCoordIndex", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTexCoordIndexSwTnl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTexCoordIndexSwTnl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreTextureAddressAll(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreTextureAddressAll", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAddressU(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAddressU", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAddressUChip11(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAddressUChip11", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAddressV(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAddressV", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAddressVChip11(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAddressVChip11", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyBorderColor(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyBorderColor", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyBorderColorChip11(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyBorderColorChip11", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureFilter(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureFilter", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyMipLodBias(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyMipLodBias", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyMaxMipLevel(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyMaxMipLevel", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyMaxMipLevelCompat(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyMaxMipLevelCompat", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyBumpEnvLuminance(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyBumpEnvLuminance", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureTransformFlags(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureTransformFlags", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureTransformFlagsSwTnl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureTransformFlagsSwTnl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAddressW(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAddressW", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyAddressWChip11(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyAddressWChip11", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStageConstantColor(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStageConstantColor", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplySrgbTexture(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplySrgbTexture", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreElementIndex(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreElementIndex", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureCoordScale(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureCoordScale", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyTextureScaleFlags(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyTextureScaleFlags", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStageConstantVector(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStageConstantVector", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStageConstantPairs(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStageConstantPairs", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStageFractionControl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStageFractionControl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyWInfo(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyWInfo", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyDepthScaleConstants(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyDepthScaleConstants", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStreamSources(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStreamSources", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStreamSourcesAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStreamSourcesAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyVertexShaderConstRange(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyVertexShaderConstRange", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId160(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId160", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyVertexOutputState(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyVertexOutputState", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyVertexOutputStateSwTnl(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyVertexOutputStateSwTnl", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyPrimitiveType(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyPrimitiveType", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId164(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId164", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId165(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId165", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId168(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId168", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId169(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId169", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId170(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId170", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId172(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId172", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId174(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId174", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void RefreshDepthBiasAndViewport(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("RefreshDepthBiasAndViewport", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId178(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId178", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId179(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId179", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void IgnoreStateId180(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("IgnoreStateId180", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyLineWidth(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyLineWidth", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId185(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId185", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId187(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId187", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyUserConstant188(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyUserConstant188", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyUserConstant189(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyUserConstant189", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyUserConstant190(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyUserConstant190", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyUserConstantPair191(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyUserConstantPair191", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId192(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId192", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyRenderTargetRotation(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyRenderTargetRotation", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId195(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId195", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyDepthBounds(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyDepthBounds", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyPixelPipelineDerived(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyPixelPipelineDerived", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void RefreshTextureTransformAll(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("RefreshTextureTransformAll", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyRenderTargetCompression(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyRenderTargetCompression", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyRenderTargetFeature207(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyRenderTargetFeature207", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyPipelineFlag208(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyPipelineFlag208", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyPipelineFlag209(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyPipelineFlag209", {id, mask, PlaceholderWord(context)});
}
