// Render-state ids, handler rows and the two handler tables (hardware and software vertex processing). A 3D
// context works on its own copy of the chosen table, patched for its chip, hardware context and application;
// the const tables are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/runtime/d3d9_states.h"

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

// The internal render-state ids, by what each stands for. Ids named after a Direct3D state carry that state
// (D3DRS_*, texture-stage D3DTSS_* or sampler D3DSAMP_* with the stage or sampler as sub-index); the others are
// the engine's own. RSID_FF_VERTEX_n are fixed-function vertex states that only the software vertex path reads
// (their rows flag the vertex program for rebuilding there); RSID_UNNAMED_n are ids whose purpose nothing in
// the driver tells (most are no-op rows).
enum RS_ID : uint32_t {
    RSID_UNNAMED_0 = 0,
    RSID_RENDER_TARGETS = 1, // render targets (sub-index = render-target index) and the depth-stencil surface
    RSID_ZENABLE_ON = 2,     // the on/off half of D3DRS_ZENABLE
    RSID_ZENABLE = 3,        // D3DRS_ZENABLE as stored (its kind: z or w buffering)
    RSID_FILLMODE = 4,
    RSID_SHADEMODE = 5,
    RSID_LINEPATTERN = 6,
    RSID_ZWRITEENABLE = 7,
    RSID_ALPHATESTENABLE = 8,
    RSID_LASTPIXEL = 9,
    RSID_SRCBLEND = 10,
    RSID_DESTBLEND = 11,
    RSID_CULLMODE = 12,
    RSID_ZFUNC = 13,
    RSID_ALPHAREF = 14,
    RSID_ALPHAFUNC = 15,
    RSID_DITHERENABLE = 16,
    RSID_ALPHABLENDENABLE = 17,
    RSID_FOGENABLE = 18,
    RSID_SPECULARENABLE = 19,
    RSID_FOGCOLOR = 20,
    RSID_FOGTABLEMODE = 21,
    RSID_UNNAMED_22 = 22, // a word the 3D blit clears beside the fog modes; no handler effect
    RSID_FOGSTART = 23,
    RSID_FOGEND = 24,
    RSID_FOGDENSITY = 25,
    RSID_UNNAMED_26 = 26,
    RSID_EDGEANTIALIAS = 27,
    RSID_BLIT_COLORKEY = 28, // colour-key word of the engine's own 3D blits
    RSID_ZBIAS = 29,
    RSID_DEPTHBIAS = 30,
    RSID_FOG_EXTRA = 31, // a further id of the fog-state handler; no device operation marks it
    RSID_STENCILENABLE = 32,
    RSID_STENCILFAIL = 33,
    RSID_STENCILZFAIL = 34,
    RSID_STENCILPASS = 35,
    RSID_STENCILFUNC = 36,
    RSID_STENCILREF = 37,
    RSID_STENCILMASK = 38,
    RSID_STENCILWRITEMASK = 39,
    RSID_STENCIL_PRIMITIVE = 40, // the stencil state again, marked when the primitive type changes
    RSID_STATE_COLOR = 41,       // the colour word loaded as pixel constant 4
    RSID_WRAP = 42,              // D3DRS_WRAP0 to WRAP7, sub-index 0 to 7
    RSID_CLIPPING = 43,
    RSID_VERTEX_LIGHTING = 44, // the context's switch of fixed-function vertex lighting (1 in the default state)
    RSID_UNNAMED_45 = 45,
    RSID_FOGVERTEXMODE = 46,
    RSID_FF_VERTEX_47 = 47,
    RSID_FF_VERTEX_48 = 48,
    RSID_FF_VERTEX_49 = 49,
    RSID_UNNAMED_50 = 50, // a word the 3D blit clears; no handler effect
    RSID_FF_VERTEX_51 = 51,
    RSID_FF_VERTEX_52 = 52,
    RSID_FF_VERTEX_53 = 53,
    RSID_FF_VERTEX_54 = 54,
    RSID_FF_VERTEX_55 = 55,
    RSID_FF_VERTEX_56 = 56,
    RSID_CLIPPLANEENABLE = 57,
    RSID_CLIPPLANES = 58, // the user clip planes
    RSID_POINTSIZE = 59,
    RSID_POINTSIZE_MIN = 60,
    RSID_POINTSIZE_MAX = 61,
    RSID_POINTSPRITEENABLE = 62,
    RSID_UNNAMED_63 = 63,
    RSID_UNNAMED_64 = 64,
    RSID_UNNAMED_65 = 65,
    RSID_UNNAMED_66 = 66,
    RSID_MULTISAMPLEANTIALIAS = 67,
    RSID_MULTISAMPLEMASK = 68,
    RSID_COLORWRITEENABLE = 69, // D3DRS_COLORWRITEENABLE and COLORWRITEENABLE1 to 3, sub-index 0 to 3
    RSID_UNNAMED_70 = 70,
    RSID_BLENDOP = 71,
    RSID_SCISSORTESTENABLE = 72,
    RSID_SCISSOR_RECT = 73,
    RSID_SLOPESCALEDEPTHBIAS = 74,
    RSID_ANTIALIASEDLINEENABLE = 75,
    RSID_TWOSIDEDSTENCILMODE = 76,
    RSID_CCW_STENCILFAIL = 77,
    RSID_CCW_STENCILZFAIL = 78,
    RSID_CCW_STENCILPASS = 79,
    RSID_CCW_STENCILFUNC = 80,
    RSID_BLENDFACTOR = 81,
    RSID_SRGBWRITEENABLE = 82,
    RSID_SEPARATEALPHABLENDENABLE = 83,
    RSID_SRCBLENDALPHA = 84,
    RSID_DESTBLENDALPHA = 85,
    RSID_BLENDOPALPHA = 86,
    RSID_TEXTURE = 87, // texture binding; sub-index = stage, or 16 + vertex sampler
    RSID_TSS_COLOROP = 88,
    RSID_TSS_COLORARG1 = 89,
    RSID_TSS_COLORARG2 = 90,
    RSID_TSS_ALPHAOP = 91,
    RSID_TSS_ALPHAARG1 = 92,
    RSID_TSS_ALPHAARG2 = 93,
    RSID_TSS_BUMPENVMAT00 = 94,
    RSID_TSS_BUMPENVMAT01 = 95,
    RSID_TSS_BUMPENVMAT10 = 96,
    RSID_TSS_BUMPENVMAT11 = 97,
    RSID_TSS_TEXCOORDINDEX = 98,
    RSID_TSS_ADDRESS = 99, // the legacy address state of both axes
    RSID_SAMP_ADDRESSU = 100,
    RSID_SAMP_ADDRESSV = 101,
    RSID_SAMP_BORDERCOLOR = 102,
    RSID_SAMP_MAGFILTER = 103,
    RSID_SAMP_MINFILTER = 104,
    RSID_SAMP_MIPFILTER = 105,
    RSID_UNNAMED_106 = 106,
    RSID_SAMP_MIPMAPLODBIAS = 107,
    RSID_SAMP_MAXMIPLEVEL = 108,
    RSID_SAMP_MAXANISOTROPY = 109,
    RSID_TSS_BUMPENVLSCALE = 110,
    RSID_TSS_BUMPENVLOFFSET = 111,
    RSID_TSS_TEXTURETRANSFORMFLAGS = 112,
    RSID_SAMP_ADDRESSW = 113,
    RSID_TSS_COLORARG0 = 114,
    RSID_TSS_ALPHAARG0 = 115,
    RSID_TSS_RESULTARG = 116,
    RSID_TSS_CONSTANT = 117,
    RSID_SAMP_SRGBTEXTURE = 118,
    RSID_SAMP_ELEMENTINDEX = 119,
    RSID_UNNAMED_120 = 120,
    RSID_UNNAMED_121 = 121,
    RSID_UNNAMED_122 = 122,
    RSID_UNNAMED_123 = 123,
    RSID_UNNAMED_124 = 124,
    RSID_UNNAMED_125 = 125,
    RSID_UNNAMED_126 = 126,
    RSID_UNNAMED_127 = 127,
    RSID_UNNAMED_128 = 128,
    RSID_UNNAMED_129 = 129,
    RSID_STAGE_COORD_SCALE_A = 130, // the per-stage coordinate scales, first and second id
    RSID_STAGE_COORD_SCALE_B = 131,
    RSID_STAGE_SCALE_FLAGS = 132,
    RSID_STAGE_CONSTANT_VECTOR = 133,
    RSID_STAGE_CONSTANT_PAIRS = 134, // driver vertex constants 210 to 241, sub-index = pair
    RSID_UNNAMED_135 = 135,
    RSID_STAGE_FRACTION_A = 136, // the per-stage fraction controls, three ids
    RSID_STAGE_FRACTION_B = 137,
    RSID_STAGE_FRACTION_C = 138,
    RSID_W_RANGE = 139,               // W near and far (the W-buffer information)
    RSID_VIEWPORT = 140,              // viewport with its depth range
    RSID_DEPTH_SCALE_CONSTANTS = 141, // depth and W range constants
    RSID_STREAM_SOURCES = 142,        // vertex streams and the start vertex
    RSID_INDICES = 143,               // index buffer
    RSID_PALETTE_BINDING = 144,
    RSID_PALETTE_CONTENTS = 145,
    RSID_UNNAMED_146 = 146,
    RSID_UNNAMED_147 = 147,
    RSID_UNNAMED_148 = 148,
    RSID_UNNAMED_149 = 149,
    RSID_UNNAMED_150 = 150,
    RSID_UNNAMED_151 = 151,
    RSID_UNNAMED_152 = 152,
    RSID_VERTEX_SHADER_LEGACY = 153, // a vertex shader set by a legacy handle (state-block execution)
    RSID_UNNAMED_154 = 154,
    RSID_VERTEX_SHADER = 155,
    RSID_VERTEX_SHADER_CONST_RANGE = 156, // a pending range of vertex constants (never marked)
    RSID_UNNAMED_157 = 157,
    RSID_UNNAMED_158 = 158,
    RSID_PIXEL_SHADER = 159,
    RSID_UNNAMED_160 = 160, // marked with the pixel shader by the video decoder's program load
    RSID_UNNAMED_161 = 161,
    RSID_VERTEX_DECL = 162, // vertex output state: the bound declaration changed
    RSID_PRIMITIVE_TYPE = 163,
    RSID_UNNAMED_164 = 164,
    RSID_UNNAMED_165 = 165,
    RSID_FF_VERTEX_166 = 166,
    RSID_FF_VERTEX_167 = 167,
    RSID_UNNAMED_168 = 168,
    RSID_POINT_RENDERING = 169, // the point-rendering key and relink from the primitive type and fill mode
    RSID_UNNAMED_170 = 170,
    RSID_CULLMODE_AGAIN = 171,     // a second id of the cull-mode handler
    RSID_EXTRA_TEXCOORD_SET = 172, // an extra texture-coordinate set in use
    RSID_UNNAMED_173 = 173,
    RSID_UNNAMED_174 = 174,
    RSID_REFRESH_BIAS_VIEWPORT_A = 175, // three ids that pass work on to the depth bias and the viewport
    RSID_REFRESH_BIAS_VIEWPORT_B = 176,
    RSID_REFRESH_BIAS_VIEWPORT_C = 177,
    RSID_UNNAMED_178 = 178,
    RSID_UNNAMED_179 = 179,
    RSID_UNNAMED_180 = 180,
    RSID_UNNAMED_181 = 181,
    RSID_FOG_BLEND = 182, // blending driven by the fog output route
    RSID_LINE_WIDTH = 183,
    RSID_FF_VERTEX_184 = 184,
    RSID_UNNAMED_185 = 185,
    RSID_UNNAMED_186 = 186,
    RSID_UNNAMED_187 = 187,
    RSID_USER_CONSTANT_251 = 188, // driver vertex constants 251, 252, 253
    RSID_USER_CONSTANT_252 = 189,
    RSID_USER_CONSTANT_253 = 190,
    RSID_USER_CONSTANT_PAIR = 191, // driver vertex constants 254 and 255, sub-index 0 and 1
    RSID_PROJECTION_SCALE_STEP = 192,
    RSID_RENDER_TARGET_ROTATION = 193,
    RSID_FF_VERTEX_194 = 194,
    RSID_UNNAMED_195 = 195,
    RSID_DEPTH_BOUNDS = 196,
    RSID_STREAM_REBIND = 197, // a stream binding changed without a new stride; stands for id 142
    RSID_UNNAMED_198 = 198,
    RSID_UNNAMED_199 = 199,
    RSID_PIXEL_PIPELINE_DERIVED = 200, // derived from alpha test, blending, depth and stencil
    RSID_TEXTURE_TRANSFORM_ALL = 201,
    RSID_UNNAMED_202 = 202,
    RSID_UNNAMED_203 = 203,
    RSID_UNNAMED_204 = 204,
    RSID_UNNAMED_205 = 205,
    RSID_RT_COMPRESSION = 206,  // depth compression of the bound depth surface
    RSID_RT_FEATURE = 207,      // depth-buffer feature word of the bound depth surface
    RSID_PIPELINE_FLAG_2 = 208, // pipeline flag bit 2 of the draw state (resolve drawing)
    RSID_PIPELINE_FLAG_3 = 209, // pipeline flag bit 3 of the draw state
    RSID_NONE = 0xFFFF,         // no internal id: MarkStateDirty refuses it
};
static_assert(RSID_PIPELINE_FLAG_3 + 1 == RS_ID_COUNT);

// ---- Direct3D render states (D3DRENDERSTATETYPE) and the internal id each one marks
inline constexpr uint32_t RENDER_STATE_WRAP_COUNT = 8;   // WRAP0 to WRAP7 share one id; WRAP8 onward mark nothing
inline constexpr uint32_t RENDER_STATE_WORD_COUNT = 256; // numbers the device keeps a word for

struct D3DRS_TO_RS_ID {
    uint32_t state; // D3DRENDERSTATETYPE number
    RENDER_STATE_ID id;
};

// Every Direct3D render state that marks an internal id of its own when it is set. D3DRS_ZENABLE also keeps
// RSID_ZENABLE_ON, which its setter marks on a change between off and on; the legacy states that stand for
// texture-stage state of stage 0, and the fixed-function vertex states kept outside the 3D context, are not
// listed: they map to RSID_NONE.
inline constexpr D3DRS_TO_RS_ID kD3DRSToRenderStateId[] = {
    {D3DRS_ZENABLE, RSID_ZENABLE},
    {D3DRS_FILLMODE, RSID_FILLMODE},
    {D3DRS_SHADEMODE, RSID_SHADEMODE},
    {D3DRS_LINEPATTERN, RSID_LINEPATTERN},
    {D3DRS_ZWRITEENABLE, RSID_ZWRITEENABLE},
    {D3DRS_ALPHATESTENABLE, RSID_ALPHATESTENABLE},
    {D3DRS_LASTPIXEL, RSID_LASTPIXEL},
    {D3DRS_SRCBLEND, RSID_SRCBLEND},
    {D3DRS_DESTBLEND, RSID_DESTBLEND},
    {D3DRS_CULLMODE, RSID_CULLMODE},
    {D3DRS_ZFUNC, RSID_ZFUNC},
    {D3DRS_ALPHAREF, RSID_ALPHAREF},
    {D3DRS_ALPHAFUNC, RSID_ALPHAFUNC},
    {D3DRS_DITHERENABLE, RSID_DITHERENABLE},
    {D3DRS_ALPHABLENDENABLE, RSID_ALPHABLENDENABLE},
    {D3DRS_FOGENABLE, RSID_FOGENABLE},
    {D3DRS_SPECULARENABLE, RSID_SPECULARENABLE},
    {D3DRS_FOGCOLOR, RSID_FOGCOLOR},
    {D3DRS_FOGTABLEMODE, RSID_FOGTABLEMODE},
    {D3DRS_FOGSTART, RSID_FOGSTART},
    {D3DRS_FOGEND, RSID_FOGEND},
    {D3DRS_FOGDENSITY, RSID_FOGDENSITY},
    {D3DRS_EDGEANTIALIAS, RSID_EDGEANTIALIAS},
    {D3DRS_ZBIAS, RSID_ZBIAS},
    {D3DRS_STENCILENABLE, RSID_STENCILENABLE},
    {D3DRS_STENCILFAIL, RSID_STENCILFAIL},
    {D3DRS_STENCILZFAIL, RSID_STENCILZFAIL},
    {D3DRS_STENCILPASS, RSID_STENCILPASS},
    {D3DRS_STENCILFUNC, RSID_STENCILFUNC},
    {D3DRS_STENCILREF, RSID_STENCILREF},
    {D3DRS_STENCILMASK, RSID_STENCILMASK},
    {D3DRS_STENCILWRITEMASK, RSID_STENCILWRITEMASK},
    {D3DRS_WRAP0 + 0, MakeRenderStateId(RSID_WRAP, 0)},
    {D3DRS_WRAP0 + 1, MakeRenderStateId(RSID_WRAP, 1)},
    {D3DRS_WRAP0 + 2, MakeRenderStateId(RSID_WRAP, 2)},
    {D3DRS_WRAP0 + 3, MakeRenderStateId(RSID_WRAP, 3)},
    {D3DRS_WRAP0 + 4, MakeRenderStateId(RSID_WRAP, 4)},
    {D3DRS_WRAP0 + 5, MakeRenderStateId(RSID_WRAP, 5)},
    {D3DRS_WRAP0 + 6, MakeRenderStateId(RSID_WRAP, 6)},
    {D3DRS_WRAP0 + 7, MakeRenderStateId(RSID_WRAP, 7)},
    {D3DRS_CLIPPING, RSID_CLIPPING},
    {D3DRS_FOGVERTEXMODE, RSID_FOGVERTEXMODE},
    {D3DRS_CLIPPLANEENABLE, RSID_CLIPPLANEENABLE},
    {D3DRS_POINTSIZE, RSID_POINTSIZE},
    {D3DRS_POINTSIZE_MIN, RSID_POINTSIZE_MIN},
    {D3DRS_POINTSPRITEENABLE, RSID_POINTSPRITEENABLE},
    {D3DRS_MULTISAMPLEANTIALIAS, RSID_MULTISAMPLEANTIALIAS},
    {D3DRS_MULTISAMPLEMASK, RSID_MULTISAMPLEMASK},
    {D3DRS_POINTSIZE_MAX, RSID_POINTSIZE_MAX},
    {D3DRS_COLORWRITEENABLE, MakeRenderStateId(RSID_COLORWRITEENABLE, 0)},
    {D3DRS_BLENDOP, RSID_BLENDOP},
    {D3DRS_SCISSORTESTENABLE, RSID_SCISSORTESTENABLE},
    {D3DRS_SLOPESCALEDEPTHBIAS, RSID_SLOPESCALEDEPTHBIAS},
    {D3DRS_ANTIALIASEDLINEENABLE, RSID_ANTIALIASEDLINEENABLE},
    {D3DRS_TWOSIDEDSTENCILMODE, RSID_TWOSIDEDSTENCILMODE},
    {D3DRS_CCW_STENCILFAIL, RSID_CCW_STENCILFAIL},
    {D3DRS_CCW_STENCILZFAIL, RSID_CCW_STENCILZFAIL},
    {D3DRS_CCW_STENCILPASS, RSID_CCW_STENCILPASS},
    {D3DRS_CCW_STENCILFUNC, RSID_CCW_STENCILFUNC},
    {D3DRS_COLORWRITEENABLE1 + 0, MakeRenderStateId(RSID_COLORWRITEENABLE, 1)},
    {D3DRS_COLORWRITEENABLE1 + 1, MakeRenderStateId(RSID_COLORWRITEENABLE, 2)},
    {D3DRS_COLORWRITEENABLE1 + 2, MakeRenderStateId(RSID_COLORWRITEENABLE, 3)},
    {D3DRS_BLENDFACTOR, RSID_BLENDFACTOR},
    {D3DRS_SRGBWRITEENABLE, RSID_SRGBWRITEENABLE},
    {D3DRS_DEPTHBIAS, RSID_DEPTHBIAS},
    {D3DRS_SEPARATEALPHABLENDENABLE, RSID_SEPARATEALPHABLENDENABLE},
    {D3DRS_SRCBLENDALPHA, RSID_SRCBLENDALPHA},
    {D3DRS_DESTBLENDALPHA, RSID_DESTBLENDALPHA},
    {D3DRS_BLENDOPALPHA, RSID_BLENDOPALPHA},
};

// The internal id (with its sub-index) that setting Direct3D render state `state` marks; RSID_NONE for a state
// that marks none of its own, and for any number outside the table.
constexpr RENDER_STATE_ID RenderStateIdOfD3DRS(uint32_t state) {
    for (const D3DRS_TO_RS_ID& entry : kD3DRSToRenderStateId) {
        if (entry.state == state)
            return entry.id;
    }
    return RSID_NONE;
}

// Each state listed once, below RENDER_STATE_WORD_COUNT, with an id of the handler tables.
constexpr bool D3DRSTableIsWellFormed() {
    for (size_t i = 0; i < std::size(kD3DRSToRenderStateId); ++i) {
        const D3DRS_TO_RS_ID& a = kD3DRSToRenderStateId[i];
        if (a.state >= RENDER_STATE_WORD_COUNT || RenderStateIdNumber(a.id) >= RS_ID_COUNT)
            return false;
        for (size_t j = i + 1; j < std::size(kD3DRSToRenderStateId); ++j) {
            if (kD3DRSToRenderStateId[j].state == a.state)
                return false;
        }
    }
    return true;
}
static_assert(D3DRSTableIsWellFormed(), "each state once, below 256, with an id of the tables");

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

// The tables are computed at compile time (the software table as the hardware table with the rows that differ)
// and handed out as references to them.
extern const RS_HANDLER_TABLE& kRsHandlerTableHw; // hardware vertex processing
extern const RS_HANDLER_TABLE& kRsHandlerTableSw; // software vertex processing (VKTDW_ForceSWTLPath)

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
