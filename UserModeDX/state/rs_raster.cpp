// Rasterisation state: fill, shading, culling, wrapping, points and lines. Register 0x1F1C and its
// neighbours, the vertex key of the fixed-function record and the states that depend on the primitive drawn.
#include <cmath>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/shader_support_services.h"

namespace {

constexpr uint32_t kBlock1F1C = RegisterBlockOf(R_001F1C_SETUP), kBlock1F88 = RegisterBlockOf(R_001F88_LINE_WIDTH),
                   kRasterBlock1F8C = RegisterBlockOf(R_001F8C_LINE_WIDTH_BIAS),
                   kRasterBlock2044 = RegisterBlockOf(R_002040_RENDER_TARGET);
constexpr uint32_t kPointSizeConstant = 32;
constexpr uint32_t kKeyBitCullCw = 14; // vertex key word, kind-8 contexts: CULLMODE is CW

// 0x1F88 bits 8 to 31 from bits 7 to 30 of the width's float encoding; the low byte is kept.
void WriteLineWidthBits(CONTEXT_3D* c, float width) {
    uint32_t& r = rs::Reg(c, IMG_REG_1F88);
    // The shift moves encoding bit 7 to register bit 8, so the low byte stays free and the sign is
    // dropped. Width 1.0 is 0x3F800000 and leaves 0x7F0000 in bits 8 to 31.
    r = (r & 0xFF) | ((rs::FloatBits(width) & 0x7FFFFF80u) << 1);
    rs::MarkBlock(c, kBlock1F88);
}

// Width + 0.5, truncated and saturated to 0..255; NaN gives 0.
uint32_t RoundedLineWidth(float width) {
    // The sum is taken in double because float would round 0.49999997 + 0.5 up to 1.0 and give
    // width 1 instead of 0.
    const double v = static_cast<double>(width) + 0.5;
    // Written as a negated comparison so that NaN, for which v > 0.0 is false, also returns 0.
    if (!(v > 0.0))
        return 0;
    // Clamping comes before the cast, since converting a double outside the range of uint32_t is
    // undefined. A width of 2.5 passes both tests and becomes 3.
    if (v >= 255.0)
        return 255;
    return static_cast<uint32_t>(v);
}

void SetPointRendering(CONTEXT_3D* c, bool on) {
    rs::SetBit(rs::Ffps(c)->pointWord, 7, on);
}

} // namespace

void ApplyFillMode(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetField(rs::Ffps(c)->vertexKeyWord, 3, 2, rs::Rs(c, D3DRS_FILLMODE));
    rs::ReselectVertexProgram(c);
    uint32_t& r = rs::Reg(c, IMG_REG_1F1C);
    const uint32_t before = r;
    rs::SetRegisterField(r, W_001F1C_WIREFRAME, rs::Rs(c, D3DRS_FILLMODE) == rs::FILL_WIREFRAME);
    // The block is marked only when the wireframe bit changed, so a switch between point and solid
    // fill does not mark it; the vertex key above is updated in either case.
    if (r != before)
        rs::MarkBlock(c, kBlock1F1C);
    MarkStateDirty(c, RSID_DEPTHBIAS);
}

// Kind-8 contexts: the fill mode also reaches the viewport, whose constants these contexts derive from it.
void ApplyFillModeAlt(uint32_t id, uint32_t mask, CONTEXT_3D* c) {
    ApplyFillMode(id, mask, c);
    MarkStateDirty(c, RSID_VIEWPORT);
}

void ApplyShadeMode(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t mode = rs::Rs(c, D3DRS_SHADEMODE);
    // Only FLAT sets the two register bits; the key field below stores the mode itself, so Gouraud
    // and Phong stay distinct there.
    const bool flat = mode == rs::SHADE_FLAT;
    FFPS_RECORD* f = rs::Ffps(c);
    f->flatShading = flat ? 1 : 0;
    rs::SetRegisterField(rs::Reg(c, IMG_REG_1F1C), W_001F1C_FLAT_SHADING, flat);
    rs::SetRegisterField(rs::Reg(c, IMG_REG_2888), W_002888_FLAT_SHADING, flat);
    rs::SetField(f->vertexKeyWord, 1, 2, mode);
    if (rs::Draw(c))
        rs::SetField(rs::Draw(c)->pointWord, 13, 2, mode);
    rs::ReselectVertexProgram(c);
    rs::MarkBlock(c, kBlock1F1C);
    rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
}

void IgnoreLinePattern(uint32_t, uint32_t, CONTEXT_3D*) {}

void ApplyLastPixel(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetRegisterField(rs::Reg(c, IMG_REG_1F1C), W_001F1C_LAST_PIXEL, (rs::Rs(c, D3DRS_LASTPIXEL) & 1) != 0);
    rs::MarkBlock(c, kBlock1F1C);
}

void ApplyEdgeAntialias(uint32_t, uint32_t, CONTEXT_3D* c) {
    // ApplyAntialiasedLine writes this same bit, so its value is the one left by whichever of the
    // two handlers ran last.
    rs::SetRegisterField(rs::Reg(c, IMG_REG_1F1C), W_001F1C_LINE_SMOOTH, (rs::Rs(c, D3DRS_EDGEANTIALIAS) & 1) != 0);
    rs::MarkBlock(c, kBlock1F1C);
}

void ApplyCullMode(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t cull = rs::Rs(c, D3DRS_CULLMODE);
    uint32_t& r = rs::Reg(c, IMG_REG_1F1C);
    rs::SetRegisterField(r, W_001F1C_CULL, cull == rs::CULL_CW || cull == rs::CULL_CCW);
    // This bit is set with culling off too: CW gives enable 1 and this bit 0, CCW gives 1 and 1,
    // NONE gives 0 and 1.
    rs::SetRegisterField(r, W_001F1C_CULL_NOT_CW, cull != rs::CULL_CW);
    rs::MarkBlock(c, kBlock1F1C);
}

// Kind-8 contexts: CULLMODE only marks the vertex key (bit 14 for CW); the culling itself follows the context's
// own words: bit 26 copies the enable word, and the winding culled - the front faces' winding when front faces
// are culled, the other one when back faces are - is kept as the cull direction and gives bit 27.
void ApplyCullModeAlt(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetBit(rs::Ffps(c)->vertexKeyWord, kKeyBitCullCw, rs::Rs(c, D3DRS_CULLMODE) == rs::CULL_CW);
    rs::ReselectVertexProgram(c);
    CONTEXT3D_KIND8_STATE& k = c->kind8;
    const bool frontIsCw = k.frontFace != CONTEXT3D_KIND8_FRONT_CCW;
    const bool cullFront = k.cullFace == CONTEXT3D_KIND8_CULL_FRONT;
    // Equality picks the culled winding: CW fronts with front culling give CW, CCW fronts with
    // back culling also give CW because the back faces are then CW, and the two mixed cases give
    // CCW.
    k.cullDirection = frontIsCw == cullFront ? rs::CULL_CW : rs::CULL_CCW;
    uint32_t& r = rs::Reg(c, IMG_REG_1F1C);
    rs::SetRegisterField(r, W_001F1C_CULL, k.cullEnable != 0);
    rs::SetRegisterField(r, W_001F1C_CULL_NOT_CW, k.cullDirection != rs::CULL_CW);
    rs::MarkBlock(c, kBlock1F1C);
}

void ApplyTextureWrap(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    uint32_t& r = rs::Reg(c, IMG_REG_1F1C);
    FFPS_RECORD* f = rs::Ffps(c);
    for (uint32_t k = 0; k < RENDER_STATE_WRAP_COUNT; ++k) {
        // Mask bit k stands for WRAPk, so sets not flagged keep their two bits in the register,
        // the key and the draw record.
        if (!(mask >> k & 1))
            continue;
        const uint32_t wrap = rs::Rs(c, D3DRS_WRAP0 + k);
        const uint32_t uv = (wrap & rs::WRAP_U ? 1u : 0u) | (wrap & rs::WRAP_V ? 2u : 0u);
        // Set k owns bits 2k and 2k + 1: WRAP3 with U and V puts the value 3 in bits 6 and 7.
        rs::SetField(r, 2 * k, 2, uv);
        rs::SetField(f->vertexKeyFlags, FFPS_KEYFLAG_WRAP_SHIFT + 2 * k, 2, uv);
        if (rs::Draw(c))
            rs::SetField(rs::Draw(c)->wrapMask, 2 * k, 2, uv);
    }
    rs::ReselectVertexProgram(c);
    rs::MarkBlock(c, kBlock1F1C);
}

void ApplyPrimitiveType(uint32_t, uint32_t, CONTEXT_3D* c) {
    FFPS_RECORD* f = rs::Ffps(c);
    const uint32_t type = c->primitiveType;
    rs::SetField(f->vertexKeyWord, 5, 4, type);
    const bool points = rs::PointsRendered(c);
    rs::SetBit(f->vertexKeyFlags, 4, points && c->drawStateValue == 3);
    rs::ReselectVertexProgram(c);
    // The sprite id is marked only when point rendering flips, so draws that keep it the same skip
    // that work.
    if (points != ((f->pointWord & FFPS_POINT_RENDERING) != 0)) {
        SetPointRendering(c, points);
        MarkStateDirty(c, RSID_POINTSPRITEENABLE);
    }
    MarkStateDirty(c, RSID_DEPTHBIAS);
    // ApplyAntialiasedLine turns smoothing off for point lists, so a new primitive type has to run
    // it again.
    MarkStateDirty(c, RSID_ANTIALIASEDLINEENABLE);
    if (rs::Rs(c, D3DRS_TWOSIDEDSTENCILMODE) != 0 && rs::Rs(c, D3DRS_STENCILENABLE) != 0)
        MarkStateDirty(c, RSID_STENCIL_PRIMITIVE);
    if (SHADER_SUPPORT* d = rs::Draw(c)) {
        const uint8_t pointsOrLines =
            c->currentVertexShader == 0 && type >= rs::PRIM_POINTLIST && type <= rs::PRIM_LINESTRIP ? 1 : 0;
        // The constants are flagged only on a change; a set vertex shader forces 0 even for points
        // and lines.
        if (pointsOrLines != d->pointsOrLines) {
            d->pointsOrLines = pointsOrLines;
            c->vsConstDirtyMask |= 0x3;
        }
    }
}

void ApplyPointSpriteEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    const bool points = rs::PointsRendered(c);
    const bool sprites = points && rs::Rs(c, D3DRS_POINTSPRITEENABLE) != 0;
    if (rs::Draw(c))
        rs::SetBit(rs::Draw(c)->fogWord, 5, points);
    rs::SetRegisterField(rs::Reg(c, IMG_REG_1F1C), W_001F1C_POINT_SPRITES, sprites);
    rs::MarkBlock(c, kBlock1F1C);
}

void ApplyPointSize(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!(mask & 1))
        return;
    const uint32_t msaa = rs::Draw(c) ? rs::Draw(c)->multisampleMode : 0;
    // The factors are the square roots of 2, 5 and 10; other modes, or no draw record, keep 1. In
    // mode 2 a point size of 4 is stored as about 8.94.
    float factor = 1.0f;
    if (msaa == 1 || msaa == 7)
        factor = 1.4142135f;
    else if (msaa == 2)
        factor = 2.236068f;
    else if (msaa == 3)
        factor = 3.1622777f;
    // x, y and z: w belongs to the viewport constants.
    float* v = rs::VertexConstant(c, kPointSizeConstant);
    v[0] = rs::RsFloat(c, D3DRS_POINTSIZE) * factor;
    v[1] = rs::RsFloat(c, D3DRS_POINTSIZE_MAX) * factor;
    v[2] = rs::RsFloat(c, D3DRS_POINTSIZE_MIN) * factor;
    SetRegisterDirtyBit(c, kPointSizeConstant);
    c->vsConstDirtyMask |= (1u << 3) | (1u << 7);
    if (rs::IsKind8(c))
        MarkStateDirty(c, RSID_VIEWPORT);
}

void ApplyAntialiasedLine(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t enable = rs::Rs(c, D3DRS_ANTIALIASEDLINEENABLE);
    const bool smooth =
        enable != 0 && c->primitiveType != rs::PRIM_POINTLIST && !rs::AppCase(c, 177) && !rs::AppCase(c, 333);
    FFPS_RECORD* f = rs::Ffps(c);
    rs::SetBit(f->outputFlags, 0, smooth);
    rs::SetBit(f->outputWord, 6, smooth);
    f->lineSmoothing = smooth ? 1 : 0;
    rs::SetRegisterField(rs::Reg(c, IMG_REG_2888), W_002888_LINE_SMOOTH, smooth);
    rs::SetRegisterField(rs::Reg(c, IMG_REG_1F1C), W_001F1C_LINE_SMOOTH, smooth);
    // Bit 0 of outputFlags was updated above, so turning smoothing off still keeps the target read
    // on while another output flag is set.
    rs::SetRegisterField(rs::Reg(c, IMG_REG_2044), W_002044_TARGET_READ, smooth || f->outputFlags != 0);
    rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
    MarkRegisterBlockDirty(c, kRasterBlock2044, 0, 2);
    rs::MarkBlock(c, kBlock1F1C);
    // Running this handler puts the line width back to 1.0; the test avoids marking the 0x1F88
    // block when it is already there.
    if (c->lineWidth != 1.0f) {
        c->lineWidth = 1.0f;
        WriteLineWidthBits(c, 1.0f);
    }
    if (rs::Draw(c))
        rs::SetBit(rs::Draw(c)->fogWord, 4, (enable & 1) != 0);
}

void ApplyLineWidth(uint32_t, uint32_t, CONTEXT_3D* c) {
    WriteLineWidthBits(c, c->lineWidth);
    // The width is kept in two forms, the float bits in 0x1F88 and this rounded byte; the upper
    // bits of 0x1F8C, which hold the depth-bias exponent code, must survive.
    rs::SetField(rs::Reg(c, IMG_REG_1F8C), 0, 8, RoundedLineWidth(c->lineWidth));
    rs::MarkBlock(c, kRasterBlock1F8C);
}
