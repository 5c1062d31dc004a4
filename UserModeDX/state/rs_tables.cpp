// The two render-state handler tables, one row per id {flush class, handler}, and the choice and patching of
// a context's copy.
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/state_services.h"

namespace {

// One row of a table written by id: the id, its flush class and its handler.
struct RS_TABLE_ROW {
    // Slot of the finished table that the row fills. In kHardwareRows it must also equal the row's
    // position, while the override rows may name ids in any order.
    uint32_t id;
    // Must be below RS_CLASS_COUNT. An override row replaces the class together with the handler,
    // so it has to restate the class even when only the handler differs.
    uint32_t cls;
    // Called with the state id, a mask and the context. Several ids can share one handler, as the
    // depth and stencil rows do, and the compile-time checks below do not look at it.
    RS_HANDLER handler;
};

// A whole table as a value, so that it can be computed at compile time.
struct RS_TABLE_VALUE {
    // A C++ function cannot return an array, so the struct carries it; this lets TableOf and
    // WithOverrides hand back whole tables by value in constant expressions.
    RS_HANDLER_TABLE rows;
};

// Demanding id i at position i proves at once that no id is missing, repeated or out of range.
// With rows 3 and 4 swapped, the loop stops at i = 3 because it finds id 4 there.
template <size_t N> constexpr bool EveryIdOnceInOrder(const RS_TABLE_ROW (&rows)[N]) {
    // The count is tested first because a list that merely ends too early would pass the loop
    // below.
    if (N != RS_ID_COUNT)
        return false;
    for (uint32_t i = 0; i < N; ++i) {
        if (rows[i].id != i || rows[i].cls >= RS_CLASS_COUNT)
            return false;
    }
    return true;
}

// Rows are placed by id and not by position. An id of RS_ID_COUNT or more would index past the
// array, which a constant expression turns into a build error.
template <size_t N> constexpr RS_TABLE_VALUE TableOf(const RS_TABLE_ROW (&rows)[N]) {
    // Value initialisation gives an id without a row class 0 and a null handler; the check on
    // kHardwareRows is what rules out such gaps.
    RS_TABLE_VALUE table{};
    for (const RS_TABLE_ROW& row : rows)
        table.rows[row.id] = {row.cls, row.handler};
    return table;
}

// A copy of `base` with the override rows put in place.
template <size_t N> constexpr RS_TABLE_VALUE WithOverrides(const RS_TABLE_VALUE& base, const RS_TABLE_ROW (&rows)[N]) {
    // Works on a copy, so the base table keeps its rows and both tables can exist side by side.
    RS_TABLE_VALUE table = base;
    // An override replaces the full row and a later duplicate would silently win, which is why
    // OverridesAreDistinct is asserted. RSID_PIXEL_SHADER, for example, keeps its
    // IgnoreRenderState handler but moves from class 0 to class 3.
    for (const RS_TABLE_ROW& row : rows)
        table.rows[row.id] = {row.cls, row.handler};
    return table;
}

// Every override names an id and a class, and no id is overridden twice. (Handlers are compared by the tests:
// a placeholder handler is weak, so its address is no constant.)
template <size_t N> constexpr bool OverridesAreDistinct(const RS_TABLE_ROW (&rows)[N]) {
    // Compares each row with those after it, so a pair is looked at once. The quadratic cost falls
    // on the build only.
    for (size_t i = 0; i < N; ++i) {
        const RS_TABLE_ROW& row = rows[i];
        // The id test also guards WithOverrides, which uses the id as an array index without
        // checking it.
        if (row.id >= RS_ID_COUNT || row.cls >= RS_CLASS_COUNT)
            return false;
        for (size_t j = i + 1; j < N; ++j) {
            if (rows[j].id == row.id)
                return false;
        }
    }
    return true;
}

// Hardware vertex processing, one row per id in id order.
constexpr RS_TABLE_ROW kHardwareRows[] = {
    {RSID_UNNAMED_0, 0, IgnoreStateId0},
    {RSID_RENDER_TARGETS, 0, ApplyRenderTargets},
    {RSID_ZENABLE_ON, 1, ApplyDepthState},
    {RSID_ZENABLE, 1, ApplyDepthState},
    {RSID_FILLMODE, 0, ApplyFillMode},
    {RSID_SHADEMODE, 0, ApplyShadeMode},
    {RSID_LINEPATTERN, 0, IgnoreLinePattern},
    {RSID_ZWRITEENABLE, 1, ApplyDepthState},
    {RSID_ALPHATESTENABLE, 0, ApplyAlphaTestEnable},
    {RSID_LASTPIXEL, 0, ApplyLastPixel},
    {RSID_SRCBLEND, 2, ApplyBlendState},
    {RSID_DESTBLEND, 2, ApplyBlendState},
    {RSID_CULLMODE, 0, ApplyCullMode},
    {RSID_ZFUNC, 1, ApplyDepthState},
    {RSID_ALPHAREF, 0, ApplyAlphaRef},
    {RSID_ALPHAFUNC, 0, ApplyAlphaFunc},
    {RSID_DITHERENABLE, 1, ApplyDitherEnable},
    {RSID_ALPHABLENDENABLE, 0, ApplyAlphaBlendEnable},
    {RSID_FOGENABLE, 1, ApplyFogState},
    {RSID_SPECULARENABLE, 0, ApplySpecularEnable},
    {RSID_FOGCOLOR, 0, ApplyFogColor},
    {RSID_FOGTABLEMODE, 1, ApplyFogState},
    {RSID_UNNAMED_22, 1, IgnoreRenderState},
    {RSID_FOGSTART, 2, ApplyFogRange},
    {RSID_FOGEND, 2, ApplyFogRange},
    {RSID_FOGDENSITY, 2, ApplyFogRange},
    {RSID_UNNAMED_26, 0, IgnoreStateId26},
    {RSID_EDGEANTIALIAS, 0, ApplyEdgeAntialias},
    {RSID_BLIT_COLORKEY, 1, ApplyStateId28},
    {RSID_ZBIAS, 1, ApplyDepthBias},
    {RSID_DEPTHBIAS, 1, ApplyDepthBias},
    {RSID_FOG_EXTRA, 1, ApplyFogState},
    {RSID_STENCILENABLE, 2, ApplyStencilState},
    {RSID_STENCILFAIL, 2, ApplyStencilState},
    {RSID_STENCILZFAIL, 2, ApplyStencilState},
    {RSID_STENCILPASS, 2, ApplyStencilState},
    {RSID_STENCILFUNC, 2, ApplyStencilState},
    {RSID_STENCILREF, 2, ApplyStencilState},
    {RSID_STENCILMASK, 2, ApplyStencilState},
    {RSID_STENCILWRITEMASK, 2, ApplyStencilState},
    {RSID_STENCIL_PRIMITIVE, 2, ApplyStencilState},
    {RSID_STATE_COLOR, 0, ApplyPixelConstant4},
    {RSID_WRAP, 0, ApplyTextureWrap},
    {RSID_CLIPPING, 2, ApplyClippingEnable},
    {RSID_VERTEX_LIGHTING, 1, ApplyStateId44},
    {RSID_UNNAMED_45, 1, IgnoreRenderState},
    {RSID_FOGVERTEXMODE, 1, ApplyFogState},
    {RSID_FF_VERTEX_47, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_48, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_49, 1, IgnoreRenderState},
    {RSID_UNNAMED_50, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_51, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_52, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_53, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_54, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_55, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_56, 1, IgnoreRenderState},
    {RSID_CLIPPLANEENABLE, 2, ApplyUserClipPlanes},
    {RSID_CLIPPLANES, 2, ApplyUserClipPlanes},
    {RSID_POINTSIZE, 0, ApplyPointSize},
    {RSID_POINTSIZE_MIN, 0, ApplyPointSize},
    {RSID_POINTSIZE_MAX, 0, ApplyPointSize},
    {RSID_POINTSPRITEENABLE, 1, ApplyPointSpriteEnable},
    {RSID_UNNAMED_63, 1, IgnoreRenderState},
    {RSID_UNNAMED_64, 0, IgnoreRenderState},
    {RSID_UNNAMED_65, 0, IgnoreRenderState},
    {RSID_UNNAMED_66, 0, IgnoreRenderState},
    {RSID_MULTISAMPLEANTIALIAS, 0, IgnoreRenderState},
    {RSID_MULTISAMPLEMASK, 0, IgnoreRenderState},
    {RSID_COLORWRITEENABLE, 1, ApplyColorWriteEnable},
    {RSID_UNNAMED_70, 0, IgnoreRenderState},
    {RSID_BLENDOP, 2, ApplyBlendState},
    {RSID_SCISSORTESTENABLE, 1, ApplyViewportAndScissor},
    {RSID_SCISSOR_RECT, 1, ApplyViewportAndScissor},
    {RSID_SLOPESCALEDEPTHBIAS, 0, ApplySlopeScaleDepthBias},
    {RSID_ANTIALIASEDLINEENABLE, 1, ApplyAntialiasedLine},
    {RSID_TWOSIDEDSTENCILMODE, 2, ApplyStencilState},
    {RSID_CCW_STENCILFAIL, 2, ApplyStencilState},
    {RSID_CCW_STENCILZFAIL, 2, ApplyStencilState},
    {RSID_CCW_STENCILPASS, 2, ApplyStencilState},
    {RSID_CCW_STENCILFUNC, 2, ApplyStencilState},
    {RSID_BLENDFACTOR, 0, ApplyBlendFactor},
    {RSID_SRGBWRITEENABLE, 0, ApplySrgbWrite},
    {RSID_SEPARATEALPHABLENDENABLE, 2, ApplyBlendState},
    {RSID_SRCBLENDALPHA, 2, ApplyBlendState},
    {RSID_DESTBLENDALPHA, 2, ApplyBlendState},
    {RSID_BLENDOPALPHA, 2, ApplyBlendState},
    {RSID_TEXTURE, 0, ApplyTextureBinding},
    {RSID_TSS_COLOROP, 0, ApplyTextureStageOps},
    {RSID_TSS_COLORARG1, 0, ApplyTextureStageOps},
    {RSID_TSS_COLORARG2, 0, ApplyTextureStageOps},
    {RSID_TSS_ALPHAOP, 0, ApplyTextureStageOps},
    {RSID_TSS_ALPHAARG1, 0, ApplyTextureStageOps},
    {RSID_TSS_ALPHAARG2, 0, ApplyTextureStageOps},
    {RSID_TSS_BUMPENVMAT00, 0, ApplyBumpEnvMatrix},
    {RSID_TSS_BUMPENVMAT01, 0, ApplyBumpEnvMatrix},
    {RSID_TSS_BUMPENVMAT10, 0, ApplyBumpEnvMatrix},
    {RSID_TSS_BUMPENVMAT11, 0, ApplyBumpEnvMatrix},
    {RSID_TSS_TEXCOORDINDEX, 1, ApplyTexCoordIndex},
    {RSID_TSS_ADDRESS, 0, IgnoreTextureAddressAll},
    {RSID_SAMP_ADDRESSU, 1, ApplyAddressU},
    {RSID_SAMP_ADDRESSV, 1, ApplyAddressV},
    {RSID_SAMP_BORDERCOLOR, 0, ApplyBorderColor},
    {RSID_SAMP_MAGFILTER, 1, ApplyTextureFilter},
    {RSID_SAMP_MINFILTER, 1, ApplyTextureFilter},
    {RSID_SAMP_MIPFILTER, 1, ApplyTextureFilter},
    {RSID_UNNAMED_106, 0, IgnoreRenderState},
    {RSID_SAMP_MIPMAPLODBIAS, 2, ApplyMipLodBias},
    {RSID_SAMP_MAXMIPLEVEL, 2, ApplyMaxMipLevel},
    {RSID_SAMP_MAXANISOTROPY, 1, ApplyTextureFilter},
    {RSID_TSS_BUMPENVLSCALE, 0, ApplyBumpEnvLuminance},
    {RSID_TSS_BUMPENVLOFFSET, 0, ApplyBumpEnvLuminance},
    {RSID_TSS_TEXTURETRANSFORMFLAGS, 1, ApplyTextureTransformFlags},
    {RSID_SAMP_ADDRESSW, 1, ApplyAddressW},
    {RSID_TSS_COLORARG0, 0, ApplyTextureStageOps},
    {RSID_TSS_ALPHAARG0, 0, ApplyTextureStageOps},
    {RSID_TSS_RESULTARG, 0, ApplyTextureStageOps},
    {RSID_TSS_CONSTANT, 0, ApplyStageConstantColor},
    {RSID_SAMP_SRGBTEXTURE, 0, ApplySrgbTexture},
    {RSID_SAMP_ELEMENTINDEX, 0, IgnoreElementIndex},
    {RSID_UNNAMED_120, 0, IgnoreRenderState},
    {RSID_UNNAMED_121, 0, IgnoreRenderState},
    {RSID_UNNAMED_122, 0, IgnoreRenderState},
    {RSID_UNNAMED_123, 0, IgnoreRenderState},
    {RSID_UNNAMED_124, 0, IgnoreRenderState},
    {RSID_UNNAMED_125, 0, IgnoreRenderState},
    {RSID_UNNAMED_126, 0, IgnoreRenderState},
    {RSID_UNNAMED_127, 0, IgnoreRenderState},
    {RSID_UNNAMED_128, 0, IgnoreRenderState},
    {RSID_UNNAMED_129, 0, IgnoreRenderState},
    {RSID_STAGE_COORD_SCALE_A, 0, ApplyTextureCoordScale},
    {RSID_STAGE_COORD_SCALE_B, 0, ApplyTextureCoordScale},
    {RSID_STAGE_SCALE_FLAGS, 0, ApplyTextureScaleFlags},
    {RSID_STAGE_CONSTANT_VECTOR, 0, ApplyStageConstantVector},
    {RSID_STAGE_CONSTANT_PAIRS, 1, ApplyStageConstantPairs},
    {RSID_UNNAMED_135, 0, IgnoreRenderState},
    {RSID_STAGE_FRACTION_A, 0, ApplyStageFractionControl},
    {RSID_STAGE_FRACTION_B, 0, ApplyStageFractionControl},
    {RSID_STAGE_FRACTION_C, 0, ApplyStageFractionControl},
    {RSID_W_RANGE, 0, ApplyWInfo},
    {RSID_VIEWPORT, 1, ApplyViewportAndScissor},
    {RSID_DEPTH_SCALE_CONSTANTS, 2, ApplyDepthScaleConstants},
    {RSID_STREAM_SOURCES, 0, ApplyStreamSources},
    {RSID_INDICES, 0, IgnoreRenderState},
    {RSID_PALETTE_BINDING, 0, IgnoreRenderState},
    {RSID_PALETTE_CONTENTS, 0, IgnoreRenderState},
    {RSID_UNNAMED_146, 0, IgnoreRenderState},
    {RSID_UNNAMED_147, 1, IgnoreRenderState},
    {RSID_UNNAMED_148, 0, IgnoreRenderState},
    {RSID_UNNAMED_149, 0, IgnoreRenderState},
    {RSID_UNNAMED_150, 0, IgnoreRenderState},
    {RSID_UNNAMED_151, 0, IgnoreRenderState},
    {RSID_UNNAMED_152, 0, IgnoreRenderState},
    {RSID_VERTEX_SHADER_LEGACY, 0, IgnoreRenderState},
    {RSID_UNNAMED_154, 0, IgnoreRenderState},
    {RSID_VERTEX_SHADER, 0, IgnoreRenderState},
    {RSID_VERTEX_SHADER_CONST_RANGE, 0, ApplyVertexShaderConstRange},
    {RSID_UNNAMED_157, 0, IgnoreRenderState},
    {RSID_UNNAMED_158, 0, IgnoreRenderState},
    {RSID_PIXEL_SHADER, 0, IgnoreRenderState},
    {RSID_UNNAMED_160, 0, IgnoreStateId160},
    {RSID_UNNAMED_161, 0, IgnoreRenderState},
    {RSID_VERTEX_DECL, 0, ApplyVertexOutputState},
    {RSID_PRIMITIVE_TYPE, 0, ApplyPrimitiveType},
    {RSID_UNNAMED_164, 0, IgnoreStateId164},
    {RSID_UNNAMED_165, 0, IgnoreStateId165},
    {RSID_FF_VERTEX_166, 1, IgnoreRenderState},
    {RSID_FF_VERTEX_167, 1, IgnoreRenderState},
    {RSID_UNNAMED_168, 0, IgnoreStateId168},
    {RSID_POINT_RENDERING, 0, ApplyStateId169},
    {RSID_UNNAMED_170, 0, IgnoreStateId170},
    {RSID_CULLMODE_AGAIN, 0, ApplyCullMode},
    {RSID_EXTRA_TEXCOORD_SET, 0, ApplyStateId172},
    {RSID_UNNAMED_173, 0, IgnoreRenderState},
    {RSID_UNNAMED_174, 0, IgnoreStateId174},
    {RSID_REFRESH_BIAS_VIEWPORT_A, 0, RefreshDepthBiasAndViewport},
    {RSID_REFRESH_BIAS_VIEWPORT_B, 0, RefreshDepthBiasAndViewport},
    {RSID_REFRESH_BIAS_VIEWPORT_C, 0, RefreshDepthBiasAndViewport},
    {RSID_UNNAMED_178, 0, IgnoreStateId178},
    {RSID_UNNAMED_179, 0, IgnoreStateId179},
    {RSID_UNNAMED_180, 0, IgnoreStateId180},
    {RSID_UNNAMED_181, 0, IgnoreStateId180},
    {RSID_FOG_BLEND, 2, ApplyBlendState},
    {RSID_LINE_WIDTH, 0, ApplyLineWidth},
    {RSID_FF_VERTEX_184, 1, IgnoreRenderState},
    {RSID_UNNAMED_185, 0, ApplyStateId185},
    {RSID_UNNAMED_186, 0, IgnoreRenderState},
    {RSID_UNNAMED_187, 0, ApplyStateId187},
    {RSID_USER_CONSTANT_251, 0, ApplyUserConstant188},
    {RSID_USER_CONSTANT_252, 0, ApplyUserConstant189},
    {RSID_USER_CONSTANT_253, 0, ApplyUserConstant190},
    {RSID_USER_CONSTANT_PAIR, 0, ApplyUserConstantPair191},
    {RSID_PROJECTION_SCALE_STEP, 0, ApplyStateId192},
    {RSID_RENDER_TARGET_ROTATION, 0, ApplyRenderTargetRotation},
    {RSID_FF_VERTEX_194, 1, IgnoreRenderState},
    {RSID_UNNAMED_195, 0, ApplyStateId195},
    {RSID_DEPTH_BOUNDS, 0, ApplyDepthBounds},
    {RSID_STREAM_REBIND, 0, IgnoreRenderState},
    {RSID_UNNAMED_198, 2, IgnoreRenderState},
    {RSID_UNNAMED_199, 2, IgnoreRenderState},
    {RSID_PIXEL_PIPELINE_DERIVED, 2, ApplyPixelPipelineDerived},
    {RSID_TEXTURE_TRANSFORM_ALL, 1, RefreshTextureTransformAll},
    {RSID_UNNAMED_202, 0, IgnoreRenderState},
    {RSID_UNNAMED_203, 0, IgnoreRenderState},
    {RSID_UNNAMED_204, 0, IgnoreRenderState},
    {RSID_UNNAMED_205, 0, IgnoreRenderState},
    {RSID_RT_COMPRESSION, 3, ApplyRenderTargetCompression},
    {RSID_RT_FEATURE, 3, ApplyRenderTargetFeature207},
    {RSID_PIPELINE_FLAG_2, 3, ApplyPipelineFlag208},
    {RSID_PIPELINE_FLAG_3, 3, ApplyPipelineFlag209},
};
// Adding an id means adding its row at the matching position, else the build stops here.
static_assert(EveryIdOnceInOrder(kHardwareRows));
constexpr RS_TABLE_VALUE kHardware = TableOf(kHardwareRows);

// Software vertex processing differs from the hardware table in these rows only: the vertex-side handlers in
// their software variants; alpha-blend enable handled with the blend state; the fixed-function vertex states
// that only the generated vertex program uses flag it for rebuilding; the LOD bias in class 0; the
// hardware-only fraction, driver-constant and depth-bounds rows do nothing; and three no-op rows in another
// class.
constexpr RS_TABLE_ROW kSoftwareOverrides[] = {
    {RSID_ALPHABLENDENABLE, 2, ApplyBlendState},
    {RSID_FOGENABLE, 1, ApplyFogStateSwTnl},
    {RSID_SPECULARENABLE, 0, ApplySpecularEnableSwTnl},
    {RSID_FOGTABLEMODE, 1, ApplyFogStateSwTnl},
    {RSID_FOGSTART, 2, ApplyFogRangeSwTnl},
    {RSID_FOGEND, 2, ApplyFogRangeSwTnl},
    {RSID_FOGDENSITY, 2, ApplyFogRangeSwTnl},
    {RSID_FOG_EXTRA, 1, ApplyFogStateSwTnl},
    {RSID_VERTEX_LIGHTING, 1, IgnoreStateIdSwTnl},
    {RSID_UNNAMED_45, 0, IgnoreRenderState},
    {RSID_FOGVERTEXMODE, 1, ApplyFogStateSwTnl},
    {RSID_FF_VERTEX_47, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_48, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_49, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_51, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_52, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_53, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_54, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_55, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_56, 1, IgnoreStateIdSwTnl},
    {RSID_TSS_TEXCOORDINDEX, 1, ApplyTexCoordIndexSwTnl},
    {RSID_SAMP_MIPMAPLODBIAS, 0, ApplyMipLodBias},
    {RSID_TSS_TEXTURETRANSFORMFLAGS, 1, ApplyTextureTransformFlagsSwTnl},
    {RSID_STAGE_FRACTION_A, 0, IgnoreRenderState},
    {RSID_STAGE_FRACTION_B, 0, IgnoreRenderState},
    {RSID_STAGE_FRACTION_C, 0, IgnoreRenderState},
    {RSID_UNNAMED_147, 0, IgnoreRenderState},
    {RSID_PIXEL_SHADER, 3, IgnoreRenderState},
    {RSID_VERTEX_DECL, 0, ApplyVertexOutputStateSwTnl},
    {RSID_FF_VERTEX_166, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_167, 1, IgnoreStateIdSwTnl},
    {RSID_FF_VERTEX_184, 1, IgnoreStateIdSwTnl},
    {RSID_USER_CONSTANT_251, 0, IgnoreRenderState},
    {RSID_USER_CONSTANT_252, 0, IgnoreRenderState},
    {RSID_USER_CONSTANT_253, 0, IgnoreRenderState},
    {RSID_USER_CONSTANT_PAIR, 0, IgnoreRenderState},
    {RSID_FF_VERTEX_194, 1, IgnoreStateIdSwTnl},
    {RSID_DEPTH_BOUNDS, 0, IgnoreRenderState},
};
// Order is not demanded here, unlike for the hardware rows, since an override list is expected to
// have gaps.
static_assert(OverridesAreDistinct(kSoftwareOverrides));
// Built from kHardware, so a change to a hardware row reaches software processing too unless that
// id is overridden. RSID_FILLMODE is taken over as it is; RSID_SAMP_MIPMAPLODBIAS keeps its
// handler and goes from class 2 to class 0.
constexpr RS_TABLE_VALUE kSoftware = WithOverrides(kHardware, kSoftwareOverrides);

} // namespace

// Refers to the rows inside the constant and copies nothing. The table is const and shared, so
// per-context changes go into the copy made by SelectRenderStateTable.
const RS_HANDLER_TABLE& kRsHandlerTableHw = kHardware.rows;
const RS_HANDLER_TABLE& kRsHandlerTableSw = kSoftware.rows;

namespace {

// Counts only on chips whose traits set ListedApplicationTextureBinding; the id is not in the
// profile list below, so on other chips it has no effect by itself.
constexpr uint32_t kTextureBindingChipApp = 258;
constexpr uint32_t kTextureBindingProfileApps[] = {136, 153, 276, 94, 95, 282};
constexpr uint32_t kMaxMipLevelProfileApps[] = {242, 60, 204};
constexpr uint32_t kProfileBits = 0x180; // game-patch word 2H

// Asks TestGamePatchFlags about one id at a time and stops at the first match. N is deduced from
// the array, so a list can grow without a separate count to update.
template <size_t N> bool ProfileApplication(HAL_CONTEXT* hal, const uint32_t (&ids)[N]) {
    for (uint32_t id : ids) {
        if (TestGamePatchFlags(hal, 0, kProfileBits, id))
            return true;
    }
    return false;
}

// One passing test is enough, and the application list is asked last, after the plain word tests
// and the chip test. GamePatch must already point at the patch words when this runs.
bool UseTextureBindingCompat(HAL_CONTEXT* hal, uint32_t chipType) {
    const uint32_t* patch = hal->GamePatch;
    if (patch[GAME_PATCH_2_LOW] & 0x1)
        return true;
    // A single bit suffices: 0x200 in the low word matches the 0xF00 mask, and bit 5 of the high
    // word counts on its own.
    if ((patch[GAME_PATCH_0_LOW] & 0xF00) || (patch[GAME_PATCH_0_HIGH] & 0x20))
        return true;
    // Both the chip trait and the application id must match; if only one does, control falls
    // through to the profile list.
    if (UmdChipTraits(chipType).ListedApplicationTextureBinding && hal->ApplicationId == kTextureBindingChipApp)
        return true;
    return ProfileApplication(hal, kTextureBindingProfileApps);
}

} // namespace

// Starts from a shared constant table, copies it into the context and then patches single
// handlers, so contexts can differ without touching each other. The copy has to come first, or it
// would overwrite the patches. Running it again begins from fresh rows, so no earlier patch
// lingers. Flush classes are not patched: a replaced handler keeps the class its table row gave.
void SelectRenderStateTable(CONTEXT_3D* context, HAL_CONTEXT* hal) {
    CONTEXT_3D_STATE* state = Context3DState(context);
    // Without either object the function leaves without setting handlerTable, so whatever it held
    // before stays.
    if (!state || !hal)
        return;
    // A missing settings block means hardware processing; any non-zero value of the setting
    // selects the software table.
    bool software = hal->Settings && hal->Settings[DS_VKTDW_ForceSWTLPath] != 0;
    // Both tables have the same array type, so the size of the destination fits either one.
    std::memcpy(state->handlerCopy, software ? kRsHandlerTableSw : kRsHandlerTableHw, sizeof(state->handlerCopy));
    RS_HANDLER_ENTRY* rows = state->handlerCopy;
    // Points into the same state object, so the patches below are seen through it, and it is valid
    // only as long as that object stays where it is.
    state->handlerTable = rows;

    // Both outcomes are written out, which replaces whatever the table held. None of the ids
    // patched in this function has a row in kSoftwareOverrides; a handler added there for one of
    // them could be overwritten here.
    rows[RSID_TEXTURE].handler =
        UseTextureBindingCompat(hal, state->chipType) ? ApplyTextureBindingCompat : ApplyTextureBinding;
    rows[RSID_SAMP_MAXMIPLEVEL].handler =
        ProfileApplication(hal, kMaxMipLevelProfileApps) ? ApplyMaxMipLevelCompat : ApplyMaxMipLevel;

    // No else branch is needed, because the fresh copy already holds the ordinary handlers for
    // these four ids.
    if (UmdChipTraits(state->chipType).SamplerAddressVariants) {
        rows[RSID_SAMP_ADDRESSU].handler = ApplyAddressUChip11;
        rows[RSID_SAMP_ADDRESSV].handler = ApplyAddressVChip11;
        rows[RSID_SAMP_BORDERCOLOR].handler = ApplyBorderColorChip11;
        rows[RSID_SAMP_ADDRESSW].handler = ApplyAddressWChip11;
    }

    // Only device contexts (kind 4) are created, so the kind-8 rows are never installed in practice.
    bool alternate = hal->Kind == HAL_CONTEXT_KIND_SHARED && hal->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME;
    // The alternate handlers need both the shared context kind and submission through the runtime;
    // either one alone leaves the ordinary handlers.
    rows[RSID_FILLMODE].handler = alternate ? ApplyFillModeAlt : ApplyFillMode;
    rows[RSID_CULLMODE].handler = alternate ? ApplyCullModeAlt : ApplyCullMode;
    // Reads the row just chosen, so it must stay after the CULLMODE line; both ids then run the
    // same cull handler and cannot leave different results.
    rows[RSID_CULLMODE_AGAIN].handler = rows[RSID_CULLMODE].handler;
    rows[RSID_STREAM_SOURCES].handler = alternate ? ApplyStreamSourcesAlt : ApplyStreamSources;
    rows[RSID_SCISSORTESTENABLE].handler = alternate ? ApplyViewportAndScissorAlt : ApplyViewportAndScissor;
    // The scissor enable, scissor rectangle and viewport rows share one handler in the table and
    // have to be switched together; taking it from the first row keeps them equal and needs that
    // row set first.
    rows[RSID_SCISSOR_RECT].handler = rows[RSID_SCISSORTESTENABLE].handler;
    rows[RSID_VIEWPORT].handler = rows[RSID_SCISSORTESTENABLE].handler;
}
