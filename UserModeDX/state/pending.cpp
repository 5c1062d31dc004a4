// Neighbouring services and render-state handlers that this driver does not implement yet. Each is weak, so
// that the real module or a test double takes its place. The handlers have no result: until their module
// lands each is a distinct function that does nothing (the dirty groups share a slot by handler identity, so
// two placeholders must never be one function). When a module gains the real function, its name leaves this
// list.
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
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/render_state_ids.h"

#define ORX_PENDING __attribute__((weak))

#define RS_PENDING_HANDLER(name)                                                                                       \
    ORX_PENDING void name(uint32_t, uint32_t, CONTEXT_3D*) {}
RS_HANDLER_LIST(RS_PENDING_HANDLER)
#undef RS_PENDING_HANDLER
