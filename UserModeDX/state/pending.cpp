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
//   rasterisation (kind 8):           ApplyFillModeAlt ApplyCullModeAlt
//   render targets and streams:       ApplyRenderTargets ApplyStreamSources ApplyStreamSourcesAlt
//                                     ApplyRenderTargetRotation ApplyRenderTargetCompression
//                                     ApplyRenderTargetFeature207 ApplyPipelineFlag208 ApplyPipelineFlag209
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
TAVRUNE_PLACEHOLDER void ApplyFillModeAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyFillModeAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyCullModeAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyCullModeAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId28(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId28", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyClippingEnable(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyClippingEnable", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStateId44(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStateId44", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyUserClipPlanes(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyUserClipPlanes", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyViewportAndScissor(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyViewportAndScissor", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyViewportAndScissorAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyViewportAndScissorAlt", {id, mask, PlaceholderWord(context)});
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
TAVRUNE_PLACEHOLDER void ApplyStreamSources(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStreamSources", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStreamSourcesAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStreamSourcesAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyVertexShaderConstRange(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyVertexShaderConstRange", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyRenderTargetRotation(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyRenderTargetRotation", {id, mask, PlaceholderWord(context)});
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
