// The two render-state handler tables, one row per id {flush class, handler}, and the choice and patching of
// a context's copy.
#include <cstring>

#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/render_state_ids.h"

// Hardware vertex processing.
const RS_HANDLER_TABLE kRsHandlerTableHw = {
    {0, IgnoreStateId0},               // 0
    {0, ApplyRenderTargets},           // 1
    {1, ApplyDepthState},              // 2
    {1, ApplyDepthState},              // 3
    {0, ApplyFillMode},                // 4
    {0, ApplyShadeMode},               // 5
    {0, IgnoreLinePattern},            // 6
    {1, ApplyDepthState},              // 7
    {0, ApplyAlphaTestEnable},         // 8
    {0, ApplyLastPixel},               // 9
    {2, ApplyBlendState},              // 10
    {2, ApplyBlendState},              // 11
    {0, ApplyCullMode},                // 12
    {1, ApplyDepthState},              // 13
    {0, ApplyAlphaRef},                // 14
    {0, ApplyAlphaFunc},               // 15
    {1, ApplyDitherEnable},            // 16
    {0, ApplyAlphaBlendEnable},        // 17
    {1, ApplyFogState},                // 18
    {0, ApplySpecularEnable},          // 19
    {0, ApplyFogColor},                // 20
    {1, ApplyFogState},                // 21
    {1, IgnoreRenderState},            // 22
    {2, ApplyFogRange},                // 23
    {2, ApplyFogRange},                // 24
    {2, ApplyFogRange},                // 25
    {0, IgnoreStateId26},              // 26
    {0, ApplyEdgeAntialias},           // 27
    {1, ApplyStateId28},               // 28
    {1, ApplyDepthBias},               // 29
    {1, ApplyDepthBias},               // 30
    {1, ApplyFogState},                // 31
    {2, ApplyStencilState},            // 32
    {2, ApplyStencilState},            // 33
    {2, ApplyStencilState},            // 34
    {2, ApplyStencilState},            // 35
    {2, ApplyStencilState},            // 36
    {2, ApplyStencilState},            // 37
    {2, ApplyStencilState},            // 38
    {2, ApplyStencilState},            // 39
    {2, ApplyStencilState},            // 40
    {0, ApplyPixelConstant4},          // 41
    {0, ApplyTextureWrap},             // 42
    {2, ApplyClippingEnable},          // 43
    {1, ApplyStateId44},               // 44
    {1, IgnoreRenderState},            // 45
    {1, ApplyFogState},                // 46
    {1, IgnoreRenderState},            // 47
    {1, IgnoreRenderState},            // 48
    {1, IgnoreRenderState},            // 49
    {1, IgnoreRenderState},            // 50
    {1, IgnoreRenderState},            // 51
    {1, IgnoreRenderState},            // 52
    {1, IgnoreRenderState},            // 53
    {1, IgnoreRenderState},            // 54
    {1, IgnoreRenderState},            // 55
    {1, IgnoreRenderState},            // 56
    {2, ApplyUserClipPlanes},          // 57
    {2, ApplyUserClipPlanes},          // 58
    {0, ApplyPointSize},               // 59
    {0, ApplyPointSize},               // 60
    {0, ApplyPointSize},               // 61
    {1, ApplyPointSpriteEnable},       // 62
    {1, IgnoreRenderState},            // 63
    {0, IgnoreRenderState},            // 64
    {0, IgnoreRenderState},            // 65
    {0, IgnoreRenderState},            // 66
    {0, IgnoreRenderState},            // 67
    {0, IgnoreRenderState},            // 68
    {1, ApplyColorWriteEnable},        // 69
    {0, IgnoreRenderState},            // 70
    {2, ApplyBlendState},              // 71
    {1, ApplyViewportAndScissor},      // 72
    {1, ApplyViewportAndScissor},      // 73
    {0, ApplySlopeScaleDepthBias},     // 74
    {1, ApplyAntialiasedLine},         // 75
    {2, ApplyStencilState},            // 76
    {2, ApplyStencilState},            // 77
    {2, ApplyStencilState},            // 78
    {2, ApplyStencilState},            // 79
    {2, ApplyStencilState},            // 80
    {0, ApplyBlendFactor},             // 81
    {0, ApplySrgbWrite},               // 82
    {2, ApplyBlendState},              // 83
    {2, ApplyBlendState},              // 84
    {2, ApplyBlendState},              // 85
    {2, ApplyBlendState},              // 86
    {0, ApplyTextureBinding},          // 87
    {0, ApplyTextureStageOps},         // 88
    {0, ApplyTextureStageOps},         // 89
    {0, ApplyTextureStageOps},         // 90
    {0, ApplyTextureStageOps},         // 91
    {0, ApplyTextureStageOps},         // 92
    {0, ApplyTextureStageOps},         // 93
    {0, ApplyBumpEnvMatrix},           // 94
    {0, ApplyBumpEnvMatrix},           // 95
    {0, ApplyBumpEnvMatrix},           // 96
    {0, ApplyBumpEnvMatrix},           // 97
    {1, ApplyTexCoordIndex},           // 98
    {0, IgnoreTextureAddressAll},      // 99
    {1, ApplyAddressU},                // 100
    {1, ApplyAddressV},                // 101
    {0, ApplyBorderColor},             // 102
    {1, ApplyTextureFilter},           // 103
    {1, ApplyTextureFilter},           // 104
    {1, ApplyTextureFilter},           // 105
    {0, IgnoreRenderState},            // 106
    {2, ApplyMipLodBias},              // 107
    {2, ApplyMaxMipLevel},             // 108
    {1, ApplyTextureFilter},           // 109
    {0, ApplyBumpEnvLuminance},        // 110
    {0, ApplyBumpEnvLuminance},        // 111
    {1, ApplyTextureTransformFlags},   // 112
    {1, ApplyAddressW},                // 113
    {0, ApplyTextureStageOps},         // 114
    {0, ApplyTextureStageOps},         // 115
    {0, ApplyTextureStageOps},         // 116
    {0, ApplyStageConstantColor},      // 117
    {0, ApplySrgbTexture},             // 118
    {0, IgnoreElementIndex},           // 119
    {0, IgnoreRenderState},            // 120
    {0, IgnoreRenderState},            // 121
    {0, IgnoreRenderState},            // 122
    {0, IgnoreRenderState},            // 123
    {0, IgnoreRenderState},            // 124
    {0, IgnoreRenderState},            // 125
    {0, IgnoreRenderState},            // 126
    {0, IgnoreRenderState},            // 127
    {0, IgnoreRenderState},            // 128
    {0, IgnoreRenderState},            // 129
    {0, ApplyTextureCoordScale},       // 130
    {0, ApplyTextureCoordScale},       // 131
    {0, ApplyTextureScaleFlags},       // 132
    {0, ApplyStageConstantVector},     // 133
    {1, ApplyStageConstantPairs},      // 134
    {0, IgnoreRenderState},            // 135
    {0, ApplyStageFractionControl},    // 136
    {0, ApplyStageFractionControl},    // 137
    {0, ApplyStageFractionControl},    // 138
    {0, ApplyWInfo},                   // 139
    {1, ApplyViewportAndScissor},      // 140
    {2, ApplyDepthScaleConstants},     // 141
    {0, ApplyStreamSources},           // 142
    {0, IgnoreRenderState},            // 143
    {0, IgnoreRenderState},            // 144
    {0, IgnoreRenderState},            // 145
    {0, IgnoreRenderState},            // 146
    {1, IgnoreRenderState},            // 147
    {0, IgnoreRenderState},            // 148
    {0, IgnoreRenderState},            // 149
    {0, IgnoreRenderState},            // 150
    {0, IgnoreRenderState},            // 151
    {0, IgnoreRenderState},            // 152
    {0, IgnoreRenderState},            // 153
    {0, IgnoreRenderState},            // 154
    {0, IgnoreRenderState},            // 155
    {0, ApplyVertexShaderConstRange},  // 156
    {0, IgnoreRenderState},            // 157
    {0, IgnoreRenderState},            // 158
    {0, IgnoreRenderState},            // 159
    {0, IgnoreStateId160},             // 160
    {0, IgnoreRenderState},            // 161
    {0, ApplyVertexOutputState},       // 162
    {0, ApplyPrimitiveType},           // 163
    {0, IgnoreStateId164},             // 164
    {0, IgnoreStateId165},             // 165
    {1, IgnoreRenderState},            // 166
    {1, IgnoreRenderState},            // 167
    {0, IgnoreStateId168},             // 168
    {0, ApplyStateId169},              // 169
    {0, IgnoreStateId170},             // 170
    {0, ApplyCullMode},                // 171
    {0, ApplyStateId172},              // 172
    {0, IgnoreRenderState},            // 173
    {0, IgnoreStateId174},             // 174
    {0, RefreshDepthBiasAndViewport},  // 175
    {0, RefreshDepthBiasAndViewport},  // 176
    {0, RefreshDepthBiasAndViewport},  // 177
    {0, IgnoreStateId178},             // 178
    {0, IgnoreStateId179},             // 179
    {0, IgnoreStateId180},             // 180
    {0, IgnoreStateId180},             // 181
    {2, ApplyBlendState},              // 182
    {0, ApplyLineWidth},               // 183
    {1, IgnoreRenderState},            // 184
    {0, ApplyStateId185},              // 185
    {0, IgnoreRenderState},            // 186
    {0, ApplyStateId187},              // 187
    {0, ApplyUserConstant188},         // 188
    {0, ApplyUserConstant189},         // 189
    {0, ApplyUserConstant190},         // 190
    {0, ApplyUserConstantPair191},     // 191
    {0, ApplyStateId192},              // 192
    {0, ApplyRenderTargetRotation},    // 193
    {1, IgnoreRenderState},            // 194
    {0, ApplyStateId195},              // 195
    {0, ApplyDepthBounds},             // 196
    {0, IgnoreRenderState},            // 197
    {2, IgnoreRenderState},            // 198
    {2, IgnoreRenderState},            // 199
    {2, ApplyPixelPipelineDerived},    // 200
    {1, RefreshTextureTransformAll},   // 201
    {0, IgnoreRenderState},            // 202
    {0, IgnoreRenderState},            // 203
    {0, IgnoreRenderState},            // 204
    {0, IgnoreRenderState},            // 205
    {3, ApplyRenderTargetCompression}, // 206
    {3, ApplyRenderTargetFeature207},  // 207
    {3, ApplyPipelineFlag208},         // 208
    {3, ApplyPipelineFlag209},         // 209
};

// Software vertex processing: the vertex-side handlers in their software variants, the states that only the
// generated vertex program uses flag it for rebuilding, and the hardware-only constant and fraction rows
// do nothing.
const RS_HANDLER_TABLE kRsHandlerTableSw = {
    {0, IgnoreStateId0},                  // 0
    {0, ApplyRenderTargets},              // 1
    {1, ApplyDepthState},                 // 2
    {1, ApplyDepthState},                 // 3
    {0, ApplyFillMode},                   // 4
    {0, ApplyShadeMode},                  // 5
    {0, IgnoreLinePattern},               // 6
    {1, ApplyDepthState},                 // 7
    {0, ApplyAlphaTestEnable},            // 8
    {0, ApplyLastPixel},                  // 9
    {2, ApplyBlendState},                 // 10
    {2, ApplyBlendState},                 // 11
    {0, ApplyCullMode},                   // 12
    {1, ApplyDepthState},                 // 13
    {0, ApplyAlphaRef},                   // 14
    {0, ApplyAlphaFunc},                  // 15
    {1, ApplyDitherEnable},               // 16
    {2, ApplyBlendState},                 // 17
    {1, ApplyFogStateSwTnl},              // 18
    {0, ApplySpecularEnableSwTnl},        // 19
    {0, ApplyFogColor},                   // 20
    {1, ApplyFogStateSwTnl},              // 21
    {1, IgnoreRenderState},               // 22
    {2, ApplyFogRangeSwTnl},              // 23
    {2, ApplyFogRangeSwTnl},              // 24
    {2, ApplyFogRangeSwTnl},              // 25
    {0, IgnoreStateId26},                 // 26
    {0, ApplyEdgeAntialias},              // 27
    {1, ApplyStateId28},                  // 28
    {1, ApplyDepthBias},                  // 29
    {1, ApplyDepthBias},                  // 30
    {1, ApplyFogStateSwTnl},              // 31
    {2, ApplyStencilState},               // 32
    {2, ApplyStencilState},               // 33
    {2, ApplyStencilState},               // 34
    {2, ApplyStencilState},               // 35
    {2, ApplyStencilState},               // 36
    {2, ApplyStencilState},               // 37
    {2, ApplyStencilState},               // 38
    {2, ApplyStencilState},               // 39
    {2, ApplyStencilState},               // 40
    {0, ApplyPixelConstant4},             // 41
    {0, ApplyTextureWrap},                // 42
    {2, ApplyClippingEnable},             // 43
    {1, IgnoreStateIdSwTnl},              // 44
    {0, IgnoreRenderState},               // 45
    {1, ApplyFogStateSwTnl},              // 46
    {1, IgnoreStateIdSwTnl},              // 47
    {1, IgnoreStateIdSwTnl},              // 48
    {1, IgnoreStateIdSwTnl},              // 49
    {1, IgnoreRenderState},               // 50
    {1, IgnoreStateIdSwTnl},              // 51
    {1, IgnoreStateIdSwTnl},              // 52
    {1, IgnoreStateIdSwTnl},              // 53
    {1, IgnoreStateIdSwTnl},              // 54
    {1, IgnoreStateIdSwTnl},              // 55
    {1, IgnoreStateIdSwTnl},              // 56
    {2, ApplyUserClipPlanes},             // 57
    {2, ApplyUserClipPlanes},             // 58
    {0, ApplyPointSize},                  // 59
    {0, ApplyPointSize},                  // 60
    {0, ApplyPointSize},                  // 61
    {1, ApplyPointSpriteEnable},          // 62
    {1, IgnoreRenderState},               // 63
    {0, IgnoreRenderState},               // 64
    {0, IgnoreRenderState},               // 65
    {0, IgnoreRenderState},               // 66
    {0, IgnoreRenderState},               // 67
    {0, IgnoreRenderState},               // 68
    {1, ApplyColorWriteEnable},           // 69
    {0, IgnoreRenderState},               // 70
    {2, ApplyBlendState},                 // 71
    {1, ApplyViewportAndScissor},         // 72
    {1, ApplyViewportAndScissor},         // 73
    {0, ApplySlopeScaleDepthBias},        // 74
    {1, ApplyAntialiasedLine},            // 75
    {2, ApplyStencilState},               // 76
    {2, ApplyStencilState},               // 77
    {2, ApplyStencilState},               // 78
    {2, ApplyStencilState},               // 79
    {2, ApplyStencilState},               // 80
    {0, ApplyBlendFactor},                // 81
    {0, ApplySrgbWrite},                  // 82
    {2, ApplyBlendState},                 // 83
    {2, ApplyBlendState},                 // 84
    {2, ApplyBlendState},                 // 85
    {2, ApplyBlendState},                 // 86
    {0, ApplyTextureBinding},             // 87
    {0, ApplyTextureStageOps},            // 88
    {0, ApplyTextureStageOps},            // 89
    {0, ApplyTextureStageOps},            // 90
    {0, ApplyTextureStageOps},            // 91
    {0, ApplyTextureStageOps},            // 92
    {0, ApplyTextureStageOps},            // 93
    {0, ApplyBumpEnvMatrix},              // 94
    {0, ApplyBumpEnvMatrix},              // 95
    {0, ApplyBumpEnvMatrix},              // 96
    {0, ApplyBumpEnvMatrix},              // 97
    {1, ApplyTexCoordIndexSwTnl},         // 98
    {0, IgnoreTextureAddressAll},         // 99
    {1, ApplyAddressU},                   // 100
    {1, ApplyAddressV},                   // 101
    {0, ApplyBorderColor},                // 102
    {1, ApplyTextureFilter},              // 103
    {1, ApplyTextureFilter},              // 104
    {1, ApplyTextureFilter},              // 105
    {0, IgnoreRenderState},               // 106
    {0, ApplyMipLodBias},                 // 107
    {2, ApplyMaxMipLevel},                // 108
    {1, ApplyTextureFilter},              // 109
    {0, ApplyBumpEnvLuminance},           // 110
    {0, ApplyBumpEnvLuminance},           // 111
    {1, ApplyTextureTransformFlagsSwTnl}, // 112
    {1, ApplyAddressW},                   // 113
    {0, ApplyTextureStageOps},            // 114
    {0, ApplyTextureStageOps},            // 115
    {0, ApplyTextureStageOps},            // 116
    {0, ApplyStageConstantColor},         // 117
    {0, ApplySrgbTexture},                // 118
    {0, IgnoreElementIndex},              // 119
    {0, IgnoreRenderState},               // 120
    {0, IgnoreRenderState},               // 121
    {0, IgnoreRenderState},               // 122
    {0, IgnoreRenderState},               // 123
    {0, IgnoreRenderState},               // 124
    {0, IgnoreRenderState},               // 125
    {0, IgnoreRenderState},               // 126
    {0, IgnoreRenderState},               // 127
    {0, IgnoreRenderState},               // 128
    {0, IgnoreRenderState},               // 129
    {0, ApplyTextureCoordScale},          // 130
    {0, ApplyTextureCoordScale},          // 131
    {0, ApplyTextureScaleFlags},          // 132
    {0, ApplyStageConstantVector},        // 133
    {1, ApplyStageConstantPairs},         // 134
    {0, IgnoreRenderState},               // 135
    {0, IgnoreRenderState},               // 136
    {0, IgnoreRenderState},               // 137
    {0, IgnoreRenderState},               // 138
    {0, ApplyWInfo},                      // 139
    {1, ApplyViewportAndScissor},         // 140
    {2, ApplyDepthScaleConstants},        // 141
    {0, ApplyStreamSources},              // 142
    {0, IgnoreRenderState},               // 143
    {0, IgnoreRenderState},               // 144
    {0, IgnoreRenderState},               // 145
    {0, IgnoreRenderState},               // 146
    {0, IgnoreRenderState},               // 147
    {0, IgnoreRenderState},               // 148
    {0, IgnoreRenderState},               // 149
    {0, IgnoreRenderState},               // 150
    {0, IgnoreRenderState},               // 151
    {0, IgnoreRenderState},               // 152
    {0, IgnoreRenderState},               // 153
    {0, IgnoreRenderState},               // 154
    {0, IgnoreRenderState},               // 155
    {0, ApplyVertexShaderConstRange},     // 156
    {0, IgnoreRenderState},               // 157
    {0, IgnoreRenderState},               // 158
    {3, IgnoreRenderState},               // 159
    {0, IgnoreStateId160},                // 160
    {0, IgnoreRenderState},               // 161
    {0, ApplyVertexOutputStateSwTnl},     // 162
    {0, ApplyPrimitiveType},              // 163
    {0, IgnoreStateId164},                // 164
    {0, IgnoreStateId165},                // 165
    {1, IgnoreStateIdSwTnl},              // 166
    {1, IgnoreStateIdSwTnl},              // 167
    {0, IgnoreStateId168},                // 168
    {0, ApplyStateId169},                 // 169
    {0, IgnoreStateId170},                // 170
    {0, ApplyCullMode},                   // 171
    {0, ApplyStateId172},                 // 172
    {0, IgnoreRenderState},               // 173
    {0, IgnoreStateId174},                // 174
    {0, RefreshDepthBiasAndViewport},     // 175
    {0, RefreshDepthBiasAndViewport},     // 176
    {0, RefreshDepthBiasAndViewport},     // 177
    {0, IgnoreStateId178},                // 178
    {0, IgnoreStateId179},                // 179
    {0, IgnoreStateId180},                // 180
    {0, IgnoreStateId180},                // 181
    {2, ApplyBlendState},                 // 182
    {0, ApplyLineWidth},                  // 183
    {1, IgnoreStateIdSwTnl},              // 184
    {0, ApplyStateId185},                 // 185
    {0, IgnoreRenderState},               // 186
    {0, ApplyStateId187},                 // 187
    {0, IgnoreRenderState},               // 188
    {0, IgnoreRenderState},               // 189
    {0, IgnoreRenderState},               // 190
    {0, IgnoreRenderState},               // 191
    {0, ApplyStateId192},                 // 192
    {0, ApplyRenderTargetRotation},       // 193
    {1, IgnoreStateIdSwTnl},              // 194
    {0, ApplyStateId195},                 // 195
    {0, IgnoreRenderState},               // 196
    {0, IgnoreRenderState},               // 197
    {2, IgnoreRenderState},               // 198
    {2, IgnoreRenderState},               // 199
    {2, ApplyPixelPipelineDerived},       // 200
    {1, RefreshTextureTransformAll},      // 201
    {0, IgnoreRenderState},               // 202
    {0, IgnoreRenderState},               // 203
    {0, IgnoreRenderState},               // 204
    {0, IgnoreRenderState},               // 205
    {3, ApplyRenderTargetCompression},    // 206
    {3, ApplyRenderTargetFeature207},     // 207
    {3, ApplyPipelineFlag208},            // 208
    {3, ApplyPipelineFlag209},            // 209
};

namespace {

constexpr uint32_t kChipTypeWithAppCase = 9;
constexpr uint32_t kChipTypeSamplerVariants = 11;
constexpr uint32_t kTextureBindingChipApp = 258;
constexpr uint32_t kTextureBindingProfileApps[] = {136, 153, 276, 94, 95, 282};
constexpr uint32_t kMaxMipLevelProfileApps[] = {242, 60, 204};
constexpr uint32_t kProfileBits = 0x180; // game-patch word 2H

template <size_t N> bool ProfileApplication(HAL_CONTEXT* hal, const uint32_t (&ids)[N]) {
    for (uint32_t id : ids) {
        if (TestGamePatchFlags(hal, 0, kProfileBits, id))
            return true;
    }
    return false;
}

bool UseTextureBindingCompat(HAL_CONTEXT* hal, uint32_t chipType) {
    const uint32_t* patch = hal->GamePatch;
    if (patch[GAME_PATCH_2_LOW] & 0x1)
        return true;
    if ((patch[GAME_PATCH_0_LOW] & 0xF00) || (patch[GAME_PATCH_0_HIGH] & 0x20))
        return true;
    if (chipType == kChipTypeWithAppCase && hal->ApplicationId == kTextureBindingChipApp)
        return true;
    return ProfileApplication(hal, kTextureBindingProfileApps);
}

} // namespace

void SelectRenderStateTable(CONTEXT_3D* context, HAL_CONTEXT* hal) {
    CONTEXT_3D_STATE* state = Context3DState(context);
    if (!state || !hal)
        return;
    bool software = hal->Settings && hal->Settings[DS_VKTDW_ForceSWTLPath] != 0;
    std::memcpy(state->handlerCopy, software ? kRsHandlerTableSw : kRsHandlerTableHw, sizeof(state->handlerCopy));
    RS_HANDLER_ENTRY* rows = state->handlerCopy;
    state->handlerTable = rows;

    rows[87].handler = UseTextureBindingCompat(hal, state->chipType) ? ApplyTextureBindingCompat : ApplyTextureBinding;
    rows[108].handler = ProfileApplication(hal, kMaxMipLevelProfileApps) ? ApplyMaxMipLevelCompat : ApplyMaxMipLevel;

    if (state->chipType == kChipTypeSamplerVariants) {
        rows[100].handler = ApplyAddressUChip11;
        rows[101].handler = ApplyAddressVChip11;
        rows[102].handler = ApplyBorderColorChip11;
        rows[113].handler = ApplyAddressWChip11;
    }

    // Only device contexts (kind 4) are created, so the kind-8 rows are never installed in practice.
    bool alternate = hal->Kind == HAL_CONTEXT_KIND_SHARED && hal->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME;
    rows[4].handler = alternate ? ApplyFillModeAlt : ApplyFillMode;
    rows[12].handler = alternate ? ApplyCullModeAlt : ApplyCullMode;
    rows[171].handler = rows[12].handler;
    rows[142].handler = alternate ? ApplyStreamSourcesAlt : ApplyStreamSources;
    rows[72].handler = alternate ? ApplyViewportAndScissorAlt : ApplyViewportAndScissor;
    rows[73].handler = rows[72].handler;
    rows[140].handler = rows[72].handler;
}
