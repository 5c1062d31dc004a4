// Rasterisation state: fill, shading, culling, wrapping, points and lines. Register 0x1F1C and its
// neighbours, the vertex key of the fixed-function record and the states that depend on the primitive drawn.
#include <cmath>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/shader_support_services.h"

using namespace rs;

namespace {

constexpr uint32_t kBlock1F1C = 9, kBlock1F88 = 14, kBlock1F8C = 15, kBlock2044 = 21, kBlock2888 = 37;
constexpr uint32_t kBitSprites = 19, kBitLastPixel = 20, kBitLineSmooth = 21, kBitFlat = 24, kBitCullOn = 26,
                   kBitCullNotCw = 27, kBitWireframe = 28;
constexpr uint32_t kPointSizeConstant = 32;
constexpr uint32_t kKeyBitCullCw = 14; // vertex key word, kind-8 contexts: CULLMODE is CW

// 0x1F88 bits 8 to 31 from bits 7 to 30 of the width's float encoding; the low byte is kept.
void WriteLineWidthBits(CONTEXT_3D* c, float width) {
    uint32_t& r = Reg(c, IMG_REG_1F88);
    r = (r & 0xFF) | ((FloatBits(width) & 0x7FFFFF80u) << 1);
    MarkBlock(c, kBlock1F88);
}

// Width + 0.5, truncated and saturated to 0..255; NaN gives 0.
uint32_t RoundedLineWidth(float width) {
    const double v = static_cast<double>(width) + 0.5;
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint32_t>(v);
}

void SetPointRendering(CONTEXT_3D* c, bool on) {
    SetBit(Ffps(c)->pointWord, 7, on);
}

} // namespace

void ApplyFillMode(uint32_t, uint32_t, CONTEXT_3D* c) {
    SetField(Ffps(c)->vertexKeyWord, 3, 2, Rs(c, d3drs::FILLMODE));
    ReselectVertexProgram(c);
    uint32_t& r = Reg(c, IMG_REG_1F1C);
    const uint32_t before = r;
    SetBit(r, kBitWireframe, Rs(c, d3drs::FILLMODE) == FILL_WIREFRAME);
    if (r != before)
        MarkBlock(c, kBlock1F1C);
    MarkStateDirty(c, RSID_DEPTHBIAS);
}

// Kind-8 contexts: the fill mode also reaches the viewport, whose constants these contexts derive from it.
void ApplyFillModeAlt(uint32_t id, uint32_t mask, CONTEXT_3D* c) {
    ApplyFillMode(id, mask, c);
    MarkStateDirty(c, RSID_VIEWPORT);
}

void ApplyShadeMode(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t mode = Rs(c, d3drs::SHADEMODE);
    const bool flat = mode == SHADE_FLAT;
    FFPS_RECORD* f = Ffps(c);
    f->flatShading = flat ? 1 : 0;
    SetBit(Reg(c, IMG_REG_1F1C), kBitFlat, flat);
    SetBit(Reg(c, IMG_REG_2888), 3, flat);
    SetField(f->vertexKeyWord, 1, 2, mode);
    if (Draw(c))
        SetField(Draw(c)->pointWord, 13, 2, mode);
    ReselectVertexProgram(c);
    MarkBlock(c, kBlock1F1C);
    MarkBlock(c, kBlock2888);
}

void IgnoreLinePattern(uint32_t, uint32_t, CONTEXT_3D*) {}

void ApplyLastPixel(uint32_t, uint32_t, CONTEXT_3D* c) {
    SetBit(Reg(c, IMG_REG_1F1C), kBitLastPixel, (Rs(c, d3drs::LASTPIXEL) & 1) != 0);
    MarkBlock(c, kBlock1F1C);
}

void ApplyEdgeAntialias(uint32_t, uint32_t, CONTEXT_3D* c) {
    SetBit(Reg(c, IMG_REG_1F1C), kBitLineSmooth, (Rs(c, d3drs::EDGEANTIALIAS) & 1) != 0);
    MarkBlock(c, kBlock1F1C);
}

void ApplyCullMode(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t cull = Rs(c, d3drs::CULLMODE);
    uint32_t& r = Reg(c, IMG_REG_1F1C);
    SetBit(r, kBitCullOn, cull == CULL_CW || cull == CULL_CCW);
    SetBit(r, kBitCullNotCw, cull != CULL_CW);
    MarkBlock(c, kBlock1F1C);
}

// Kind-8 contexts: CULLMODE only marks the vertex key (bit 14 for CW); the culling itself follows the context's
// own words: bit 26 copies the enable word, and the winding culled - the front faces' winding when front faces
// are culled, the other one when back faces are - is kept as the cull direction and gives bit 27.
void ApplyCullModeAlt(uint32_t, uint32_t, CONTEXT_3D* c) {
    SetBit(Ffps(c)->vertexKeyWord, kKeyBitCullCw, Rs(c, d3drs::CULLMODE) == CULL_CW);
    ReselectVertexProgram(c);
    CONTEXT3D_KIND8_STATE& k = c->kind8;
    const bool frontIsCw = k.frontFace != CONTEXT3D_KIND8_FRONT_CCW;
    const bool cullFront = k.cullFace == CONTEXT3D_KIND8_CULL_FRONT;
    k.cullDirection = frontIsCw == cullFront ? CULL_CW : CULL_CCW;
    uint32_t& r = Reg(c, IMG_REG_1F1C);
    SetBit(r, kBitCullOn, k.cullEnable != 0);
    SetBit(r, kBitCullNotCw, k.cullDirection != CULL_CW);
    MarkBlock(c, kBlock1F1C);
}

void ApplyTextureWrap(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    uint32_t& r = Reg(c, IMG_REG_1F1C);
    FFPS_RECORD* f = Ffps(c);
    for (uint32_t k = 0; k < d3drs::WRAP_COUNT; ++k) {
        if (!(mask >> k & 1))
            continue;
        const uint32_t wrap = Rs(c, d3drs::WRAP0 + k);
        const uint32_t uv = (wrap & WRAP_U ? 1u : 0u) | (wrap & WRAP_V ? 2u : 0u);
        SetField(r, 2 * k, 2, uv);
        SetField(f->vertexKeyFlags, FFPS_KEYFLAG_WRAP_SHIFT + 2 * k, 2, uv);
        if (Draw(c))
            SetField(Draw(c)->wrapMask, 2 * k, 2, uv);
    }
    ReselectVertexProgram(c);
    MarkBlock(c, kBlock1F1C);
}

void ApplyPrimitiveType(uint32_t, uint32_t, CONTEXT_3D* c) {
    FFPS_RECORD* f = Ffps(c);
    const uint32_t type = c->primitiveType;
    SetField(f->vertexKeyWord, 5, 4, type);
    const bool points = PointsRendered(c);
    SetBit(f->vertexKeyFlags, 4, points && c->drawStateValue == 3);
    ReselectVertexProgram(c);
    if (points != ((f->pointWord & FFPS_POINT_RENDERING) != 0)) {
        SetPointRendering(c, points);
        MarkStateDirty(c, RSID_POINTSPRITEENABLE);
    }
    MarkStateDirty(c, RSID_DEPTHBIAS);
    MarkStateDirty(c, RSID_ANTIALIASEDLINEENABLE);
    if (Rs(c, d3drs::TWOSIDEDSTENCILMODE) != 0 && Rs(c, d3drs::STENCILENABLE) != 0)
        MarkStateDirty(c, RSID_STENCIL_PRIMITIVE);
    if (SHADER_SUPPORT* d = Draw(c)) {
        const uint8_t pointsOrLines =
            c->currentVertexShader == 0 && type >= PRIM_POINTLIST && type <= PRIM_LINESTRIP ? 1 : 0;
        if (pointsOrLines != d->pointsOrLines) {
            d->pointsOrLines = pointsOrLines;
            c->vsConstDirtyMask |= 0x3;
        }
    }
}

void ApplyPointSpriteEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    const bool points = PointsRendered(c);
    const bool sprites = points && Rs(c, d3drs::POINTSPRITEENABLE) != 0;
    if (Draw(c))
        SetBit(Draw(c)->fogWord, 5, points);
    SetBit(Reg(c, IMG_REG_1F1C), kBitSprites, sprites);
    MarkBlock(c, kBlock1F1C);
}

void ApplyPointSize(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!(mask & 1))
        return;
    const uint32_t msaa = Draw(c) ? Draw(c)->multisampleMode : 0;
    float factor = 1.0f;
    if (msaa == 1 || msaa == 7)
        factor = 1.4142135f;
    else if (msaa == 2)
        factor = 2.236068f;
    else if (msaa == 3)
        factor = 3.1622777f;
    // x, y and z: w belongs to the viewport constants.
    float* v = VertexConstant(c, kPointSizeConstant);
    v[0] = RsFloat(c, d3drs::POINTSIZE) * factor;
    v[1] = RsFloat(c, d3drs::POINTSIZE_MAX) * factor;
    v[2] = RsFloat(c, d3drs::POINTSIZE_MIN) * factor;
    SetRegisterDirtyBit(c, kPointSizeConstant);
    c->vsConstDirtyMask |= (1u << 3) | (1u << 7);
    if (IsKind8(c))
        MarkStateDirty(c, RSID_VIEWPORT);
}

void ApplyAntialiasedLine(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t enable = Rs(c, d3drs::ANTIALIASEDLINEENABLE);
    const bool smooth = enable != 0 && c->primitiveType != PRIM_POINTLIST && !AppCase(c, 177) && !AppCase(c, 333);
    FFPS_RECORD* f = Ffps(c);
    SetBit(f->outputFlags, 0, smooth);
    SetBit(f->outputWord, 6, smooth);
    f->lineSmoothing = smooth ? 1 : 0;
    SetBit(Reg(c, IMG_REG_2888), 5, smooth);
    SetBit(Reg(c, IMG_REG_1F1C), kBitLineSmooth, smooth);
    SetBit(Reg(c, IMG_REG_2044), 22, smooth || f->outputFlags != 0);
    MarkBlock(c, kBlock2888);
    MarkRegisterBlockDirty(c, kBlock2044, 0, 2);
    MarkBlock(c, kBlock1F1C);
    if (c->lineWidth != 1.0f) {
        c->lineWidth = 1.0f;
        WriteLineWidthBits(c, 1.0f);
    }
    if (Draw(c))
        SetBit(Draw(c)->fogWord, 4, (enable & 1) != 0);
}

void ApplyLineWidth(uint32_t, uint32_t, CONTEXT_3D* c) {
    WriteLineWidthBits(c, c->lineWidth);
    SetField(Reg(c, IMG_REG_1F8C), 0, 8, RoundedLineWidth(c->lineWidth));
    MarkBlock(c, kBlock1F8C);
}
