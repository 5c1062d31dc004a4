// Depth test and writes, front and back stencil, depth bias and slope bias, and the depth-bounds test:
// registers 0x1FD0, 0x1FD4, 0x204C, 0x2048, 0x288C, 0x2890, 0x2898 and their neighbours.
#include <cmath>
#include <limits>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/rs_output.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/tex_common.h"
#include "shared/registers.h"

namespace {

// Translates the depth, stencil, bias and depth-bounds states into the register image, where
// several settings are stored in more than one register and the copies must change together.
// ApplyDepthState and ApplyStencilState write separate fields of 0x288C and 0x1FD4, the latter's
// extra bits depending on the draw state's L1 companion flag. ApplyStencilState takes its enable
// from ResolveStencilRef, which also updates what the depth surface records about its stencil
// content. ApplyDepthBias passes the application's value through LimitDepthBias and keeps the
// result in the context for EffectiveDepthBias.
constexpr uint32_t kBlock1F80 = RegisterBlockOf(R_001F80_DEPTH_BIAS),
                   kDepthBlock1F8C = RegisterBlockOf(R_001F8C_LINE_WIDTH_BIAS),
                   kBlock1FD0 = RegisterBlockOf(R_001FD0_DEPTH_L1_BUFFER),
                   kBlock1FD4 = RegisterBlockOf(R_001FD4_DEPTH_CONTROL),
                   kBlock2048 = RegisterBlockOf(R_002048_DEPTH_BUFFER),
                   kBlock20C0 = RegisterBlockOf(R_0020C0_DEPTH_BOUNDS_MIN),
                   kBlock20C4 = RegisterBlockOf(R_0020C4_DEPTH_BIAS_SCALE),
                   kBlock20CC = RegisterBlockOf(R_0020CC_BACK_STENCIL_REF),
                   kBlock20DC = RegisterBlockOf(R_0020DC_Z_STATE),
                   kBlock2884 = RegisterBlockOf(R_002884_DEPTH_COMPRESSION),
                   kDepthBlock288C = RegisterBlockOf(R_00288C_ALPHA_DEPTH_TEST),
                   kBlock2890 = RegisterBlockOf(R_002890_STENCIL_FRONT),
                   kBlock2898 = RegisterBlockOf(R_002898_STENCIL_BACK),
                   kBlock2900 = RegisterBlockOf(R_002900_DEPTH_BOUNDS),
                   kBlock2904 = RegisterBlockOf(R_002904_DEPTH_BIAS_FIXED),
                   kBlock2908 = RegisterBlockOf(R_002908_BACK_STENCIL_REF_COPY);
constexpr uint32_t kIndex1F80 = ImageIndexOf(R_001F80_DEPTH_BIAS), kIndex20C4 = ImageIndexOf(R_0020C4_DEPTH_BIAS_SCALE),
                   kIndex2904 = ImageIndexOf(R_002904_DEPTH_BIAS_FIXED);
constexpr uint32_t kCapSeparateBackRef = 1u << 19, kCapDepthBounds = 1u << 9, kCapNoBiasExponent = 1u << 21;
constexpr uint32_t kPoolLocalVideo = 2;
// From this device level up the bias is the float DEPTHBIAS state; below it, the integer ZBIAS.
constexpr uint32_t kD3DInterfaceDepthBias = 5;

// True when the operation cannot change the stored stencil. ZERO qualifies if the content is known
// to be 0; other operations count as changes even where the result might be equal.
bool StencilOpKeeps(uint32_t op, bool knownZero) {
    return op == rs::STENCILOP_KEEP || (op == rs::STENCILOP_ZERO && knownZero);
}

bool TwoSided(const CONTEXT_3D* c) {
    return rs::Rs(c, D3DRS_TWOSIDEDSTENCILMODE) != 0;
}

// The stencil word of one face: function, enable, masks, operations and the two-sided bit.
uint32_t StencilWord(const CONTEXT_3D* c, uint32_t enable, uint32_t func, uint32_t zfail, uint32_t fail,
                     uint32_t pass) {
    // Both faces share the read and write masks, so only the function and the three operations
    // come in as arguments. Codes are the Direct3D value minus 1: ALWAYS is stored as 7 and KEEP
    // as 0.
    uint32_t w = 0;
    rs::SetField(w, 0, 3, rs::Code3(func));
    rs::SetField(w, 3, 1, enable);
    rs::SetField(w, 4, 8, rs::Rs(c, D3DRS_STENCILMASK));
    rs::SetField(w, 12, 8, rs::Rs(c, D3DRS_STENCILWRITEMASK));
    rs::SetField(w, 20, 3, rs::Code3(zfail));
    rs::SetField(w, 23, 3, rs::Code3(fail));
    rs::SetField(w, 26, 3, rs::Code3(pass));
    rs::SetField(w, 29, 1, TwoSided(c) ? 1 : 0);
    return w;
}

// The counter-clockwise states count only in two-sided mode; otherwise their leftover values are
// ignored.
bool AllKeep(const CONTEXT_3D* c) {
    bool keep = rs::Rs(c, D3DRS_STENCILFAIL) == rs::STENCILOP_KEEP &&
                rs::Rs(c, D3DRS_STENCILZFAIL) == rs::STENCILOP_KEEP &&
                rs::Rs(c, D3DRS_STENCILPASS) == rs::STENCILOP_KEEP;
    if (TwoSided(c))
        keep = keep && rs::Rs(c, D3DRS_CCW_STENCILFAIL) == rs::STENCILOP_KEEP &&
               rs::Rs(c, D3DRS_CCW_STENCILZFAIL) == rs::STENCILOP_KEEP &&
               rs::Rs(c, D3DRS_CCW_STENCILPASS) == rs::STENCILOP_KEEP;
    return keep;
}

bool StencilAlways(const CONTEXT_3D* c) {
    return rs::Rs(c, D3DRS_STENCILFUNC) == rs::CMP_ALWAYS &&
           (!TwoSided(c) || rs::Rs(c, D3DRS_CCW_STENCILFUNC) == rs::CMP_ALWAYS);
}

// Application 275 draws with a 16-bit depth buffer and its depth-bias texture on stage 0: its bias is not raised
// to the minimum.
bool KeepsSmallDepthBias(CONTEXT_3D* c) {
    const bool depth16 = G_00204C_DEPTH_CLASS(rs::Reg(c, IMG_REG_204C)) == 0;
    return depth16 && tex::IsDepthBiasRuleTexture(c, tex::StageTexture(c, 0));
}

// A bound x 16777215, truncated and saturated to 0..16777215; NaN gives 0.
uint32_t DepthBound24(float bound) {
    // A bound of 0.5 gives 8388607.5, truncated to 8388607.
    const double v = static_cast<double>(bound) * 16777215.0;
    // Written as a negated comparison so that NaN takes this exit together with zero and negative
    // bounds; converting NaN to an integer would be undefined.
    if (!(v > 0.0))
        return 0;
    if (v >= 16777215.0)
        return 16777215;
    return static_cast<uint32_t>(v);
}

} // namespace

// Programs the depth function and writes when a depth surface is bound and the test is enabled,
// and otherwise a state that passes every pixel and writes nothing. The colour-write change bit is
// set first in either case.
void ApplyDepthState(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetColorWriteChange(c);
    HAL_SURFACE* depth = c->depthStencil;
    const bool depthFlag = (rs::DepthFlags(c) & DRAW_DEPTH_L1_COMPANION) != 0;
    uint32_t& r1FD0 = rs::Reg(c, IMG_REG_1FD0);
    uint32_t& r1FD4 = rs::Reg(c, IMG_REG_1FD4);
    uint32_t& r204C = rs::Reg(c, IMG_REG_204C);
    uint32_t& r288C = rs::Reg(c, IMG_REG_288C);
    if (c->depthEnable != 0 && depth) {
        const uint32_t zfunc = rs::Rs(c, D3DRS_ZFUNC);
        // Bit 22 is set for functions whose outcome depends on the stored depth; NEVER and ALWAYS
        // decide without it.
        rs::SetBit(r204C, 22, zfunc != rs::CMP_NEVER && zfunc != rs::CMP_ALWAYS);
        uint32_t code = rs::Code3(zfunc);
        // With linear range fog in the vertex stage and fixedFunction at 0, this patch bit
        // tightens LESSEQUAL to LESS, code 3 to code 1.
        if (rs::PatchBit(c, GAME_PATCH_0_LOW, 24) && zfunc == rs::CMP_LESSEQUAL && rs::Rs(c, D3DRS_FOGENABLE) != 0 &&
            rs::Rs(c, D3DRS_RANGEFOGENABLE) != 0 && rs::Rs(c, D3DRS_FOGVERTEXMODE) == rs::FOG_LINEAR &&
            c->fixedFunction == 0)
            code = rs::Code3(rs::CMP_LESS);
        // The function code is held in both 0x1FD4 and 0x288C, and the two must match.
        rs::SetField(r1FD4, 0, 3, code);
        rs::SetField(r288C, 29, 3, code);
        rs::SetField(r1FD0, 30, 2, depthFlag ? 1 : 0);
        const bool writes = rs::Rs(c, D3DRS_ZWRITEENABLE) != 0;
        rs::SetBit(r204C, 21, writes);
        rs::SetBit(r288C, 23, writes);
        if (depthFlag)
            rs::SetBit(r1FD4, 3, writes);
        rs::SetBit(rs::Reg(c, IMG_REG_2048), 0, GetSurfacePool(depth) != kPoolLocalVideo);
    } else {
        // A disabled depth test also stops depth writes, whatever ZWRITEENABLE says.
        rs::SetBit(r1FD4, 3, false);
        rs::SetBit(r204C, 21, false);
        rs::SetBit(r204C, 22, false);
        bool path = false;
        if (depthFlag && depth) {
            const uint32_t kind = HalSurfaceKindFlags(depth);
            // A texture takes the path at once. The second half is reached only when texture is
            // false, so it amounts to a resampled surface with stencil enabled.
            const bool texture = (kind & SURFACE_KIND_TEXTURE) != 0;
            path =
                texture || ((kind & SURFACE_KIND_RESAMPLED) != 0 && texture != (rs::Rs(c, D3DRS_STENCILENABLE) != 0));
        }
        rs::SetField(r1FD0, 30, 2, path ? 1 : 0);
        rs::SetField(r1FD4, 0, 3, rs::Code3(rs::CMP_ALWAYS));
        rs::SetField(r288C, 29, 3, rs::Code3(rs::CMP_ALWAYS));
        rs::SetBit(r288C, 23, false);
    }
    MarkStateDirty(c, RSID_CLIPPING);
    MarkRegisterBlockDirty(c, kBlock2048, 0, 2);
    rs::MarkBlock(c, kDepthBlock288C);
    rs::MarkBlock(c, kBlock2884);
    rs::MarkBlock(c, kBlock1FD0);
    rs::MarkBlock(c, kBlock1FD4);
    // The derived alpha test requires depth writes to be off, so it has to be evaluated again.
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
    rs::SetDrawFlags(c, DRAW_FLAG_RELINK);
}

// Despite its name, this returns the stencil enable, 1 or 0, and not a reference value. It gives 0
// without a context or depth surface, or when the known stencil content proves that the test
// passes everywhere and changes nothing.
uint32_t ResolveStencilRef(CONTEXT_3D* c) {
    HAL_SURFACE* depth = c ? c->depthStencil : nullptr;
    if (!depth)
        return 0;
    uint32_t value = 0;
    uint32_t known = HalSurfaceStencilKnown(depth, &value);
    const bool twoSided = TwoSided(c);
    if (known) {
        const bool zero = value == 0;
        bool keeps = StencilOpKeeps(rs::Rs(c, D3DRS_STENCILPASS), zero) &&
                     StencilOpKeeps(rs::Rs(c, D3DRS_STENCILFAIL), zero) &&
                     StencilOpKeeps(rs::Rs(c, D3DRS_STENCILZFAIL), zero);
        if (twoSided)
            keeps = keeps && StencilOpKeeps(rs::Rs(c, D3DRS_CCW_STENCILPASS), zero) &&
                    StencilOpKeeps(rs::Rs(c, D3DRS_CCW_STENCILFAIL), zero) &&
                    StencilOpKeeps(rs::Rs(c, D3DRS_CCW_STENCILZFAIL), zero);
        // Once an operation can alter the stencil, its uniform value is no longer known. The
        // surface record is cleared, and the shortcut below is skipped through the local copy.
        if (!keeps) {
            known = 0;
            SetHalSurfaceStencilKnown(depth, 0, value);
        }
    }
    if (known) {
        // Every pixel passes when the masked reference differs from the masked known value under NOTEQUAL
        // (ALWAYS for the back face passes as well).
        const uint32_t mask = rs::Rs(c, D3DRS_STENCILMASK) & 0xFF;
        // With known value 0, reference 1 and mask 0xFF the masked values differ, so NOTEQUAL
        // passes everywhere. With mask 0xFE they are equal and the test must stay on.
        const bool differs = ((rs::Rs(c, D3DRS_STENCILREF) ^ value) & mask) != 0;
        auto passesAll = [&](uint32_t func) { return func == rs::CMP_ALWAYS || (func == rs::CMP_NOTEQUAL && differs); };
        const bool front = rs::Rs(c, D3DRS_STENCILFUNC) == rs::CMP_NOTEQUAL && differs;
        if (front && (!twoSided || passesAll(rs::Rs(c, D3DRS_CCW_STENCILFUNC))))
            return 0;
    }
    return rs::Rs(c, D3DRS_STENCILENABLE) != 0 ? 1 : 0;
}

// Builds the stencil words of both faces, stores the reference, and updates the extra 0x1FD4 bits
// when the L1 companion is in use.
void ApplyStencilState(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetColorWriteChange(c);
    uint32_t e = ResolveStencilRef(c);
    // D24X8 has no stencil bits, so for application 268 a depth texture of that format gets no
    // stencil test.
    if (rs::AppCase(c, 268) && c->depthStencil && HalSurfaceFormatCode(c->depthStencil) == SURFACE_FORMAT_D24X8 &&
        (HalSurfaceKindFlags(c->depthStencil) & SURFACE_KIND_TEXTURE) != 0)
        e = 0;
    const bool twoSided = TwoSided(c);
    uint32_t front = StencilWord(c, e, rs::Rs(c, D3DRS_STENCILFUNC), rs::Rs(c, D3DRS_STENCILZFAIL),
                                 rs::Rs(c, D3DRS_STENCILFAIL), rs::Rs(c, D3DRS_STENCILPASS));
    // STENCILFAIL need not be checked, since ALWAYS never fails. Two-sided mode is excluded
    // because the back face may still have work to do.
    if (rs::Rs(c, D3DRS_STENCILFUNC) == rs::CMP_ALWAYS && rs::Rs(c, D3DRS_STENCILPASS) == rs::STENCILOP_KEEP &&
        rs::Rs(c, D3DRS_STENCILZFAIL) == rs::STENCILOP_KEEP && !twoSided)
        rs::SetBit(front, 3, false); // the test cannot change anything
    rs::Reg(c, IMG_REG_2890) = front;
    const uint32_t ref = rs::Rs(c, D3DRS_STENCILREF) & 0xFF;
    rs::SetField(rs::Reg(c, IMG_REG_288C), 0, 8, ref);
    if (twoSided) {
        rs::Reg(c, IMG_REG_2898) =
            StencilWord(c, e, rs::Rs(c, D3DRS_CCW_STENCILFUNC), rs::Rs(c, D3DRS_CCW_STENCILZFAIL),
                        rs::Rs(c, D3DRS_CCW_STENCILFAIL), rs::Rs(c, D3DRS_CCW_STENCILPASS));
        // Direct3D has one reference for both faces, so the back-face copies get the same value.
        // The image is updated in any case, but the blocks are marked only with the separate back
        // reference capability.
        rs::SetField(rs::Reg(c, IMG_REG_20CC), 0, 8, ref);
        rs::SetField(rs::Reg(c, IMG_REG_2908), 0, 8, ref);
    } else {
        rs::Reg(c, IMG_REG_2898) = 0;
    }
    rs::MarkBlock(c, kDepthBlock288C);
    rs::MarkBlock(c, kBlock2890);
    rs::MarkBlock(c, kBlock2898);
    if (rs::EngineCapabilities(c) & kCapSeparateBackRef) {
        rs::MarkBlock(c, kBlock20CC);
        rs::MarkBlock(c, kBlock2908);
    }
    if (rs::DepthFlags(c) & DRAW_DEPTH_L1_COMPANION) {
        uint32_t& r = rs::Reg(c, IMG_REG_1FD4);
        // Without a stencil test every pixel passes it and none changes the stencil, whatever the function and
        // the operations the application left set.
        const bool off = rs::Rs(c, D3DRS_STENCILENABLE) == 0;
        // These bits say that the test is on, that it passes every pixel, and that it leaves the
        // stencil unchanged.
        rs::SetBit(r, 5, e != 0);
        rs::SetBit(r, 4, off || StencilAlways(c));
        rs::SetBit(r, 11, off || AllKeep(c));
        rs::MarkBlock(c, kBlock1FD4);
    }
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
    rs::SetDrawFlags(c, DRAW_FLAG_RELINK);
}

uint32_t DepthBiasExponentCode(float bias) {
    const uint32_t bits = rs::FloatBits(bias) & 0x7FFFFFFF;
    const uint32_t exponentField = bits >> 23;
    if (exponentField == 0xFF && (bits & 0x7FFFFF) != 0)
        return 0; // NaN
    // With the sign bit cleared, float bit patterns order like the values, so an integer
    // comparison is enough.
    if (bits < rs::FloatBits(0.25f))
        return 0;
    // The general path would give 130 for infinity; this caps it at the code of the largest finite
    // exponent.
    if (exponentField == 0xFF)
        return 127 + 2;                                          // infinity: the largest float
    const int32_t e = static_cast<int32_t>(exponentField) - 127; // floor(log2 |bias|)
    if (e >= 0)
        return static_cast<uint32_t>(e + 2);
    const int32_t inverseFloor = (bits & 0x7FFFFF) == 0 ? -e : -e - 1; // floor(log2(1 / |bias|))
    return static_cast<uint32_t>(2 - inverseFloor) & 0xFF;
}

float LimitDepthBias(CONTEXT_3D* c, float bias, float minimum) {
    if (rs::PatchBit(c, GAME_PATCH_2_LOW, 3) && rs::RsFloat(c, D3DRS_SLOPESCALEDEPTHBIAS) == 0.0f) {
        rs::Reg(c, kIndex1F80) = rs::FloatBits(bias > 0.0f ? 1.0f : bias < 0.0f ? -1.0f : 0.0f);
        rs::MarkBlock(c, kBlock1F80);
    }
    // The scale is applied before the minimum, so the minimum is compared with the scaled bias.
    if (rs::PatchBit(c, GAME_PATCH_0_LOW, 23))
        bias *= static_cast<float>(rs::Patch(c, GAME_PATCH_DATA_LOW) & 0xFFFF);
    // A small nonzero bias is raised to the minimum with its sign kept, and zero stays zero. A
    // negative minimum makes this step do nothing.
    if (bias != 0.0f && std::fabs(bias) < minimum && !KeepsSmallDepthBias(c))
        bias = std::copysign(minimum, bias);
    return bias;
}

float EffectiveDepthBias(CONTEXT_3D* c) {
    return c ? c->effectiveDepthBias : 0.0f;
}

// Computes the bias and spreads it over vertex constants 124 and 126 and the bias registers. The
// result depends on the primitive type, the viewport's minimum depth and the depth class as well,
// so a change to one of them makes it stale.
void ApplyDepthBias(uint32_t, uint32_t, CONTEXT_3D* c) {
    // The application's value, the minimum magnitude by interface.
    float bias, minimum;
    if (c->deviceLevel >= kD3DInterfaceDepthBias) {
        bias = rs::RsFloat(c, D3DRS_DEPTHBIAS);
        minimum = -1000.0f; // below every magnitude: never raises
    } else {
        const bool wide = G_00204C_DEPTH_CLASS(rs::Reg(c, IMG_REG_204C)) != 0;
        const float e = wide ? 1.0f / 8388608.0f : 1.0f / 32767.0f;
        const float f = wide ? 1.0f : 1.0f / 256.0f;
        // ZBIAS 3 on a wide buffer gives -3/8388608. In the 16-bit class ZBIAS 1 gives
        // -1/32767/256, which LimitDepthBias raises to -1/32767 unless its exception applies.
        bias = -static_cast<float>(static_cast<int32_t>(rs::Rs(c, D3DRS_ZBIAS))) * e * f;
        minimum = e;
    }
    // NaN must go before the limit step, whose comparisons would let it through into the
    // constants.
    if (std::isnan(bias))
        bias = 0.0f;
    // The hardware bias is derived from the application's value at each run and kept apart from it.
    bias = LimitDepthBias(c, bias, minimum);
    c->effectiveDepthBias = bias;
    float* c124 = rs::VertexConstant(c, 124);
    float* c126 = rs::VertexConstant(c, 126);
    const uint32_t type = c->primitiveType;
    // Point and line primitives get no bias: the depth offset is the viewport minimum alone and
    // the slope register is zero.
    if (type >= rs::PRIM_POINTLIST && type <= rs::PRIM_LINESTRIP) {
        c124[2] = c->viewport.minZ;
        c126[2] = 0.0f;
        rs::Reg(c, kIndex1F80) = 0;
    } else {
        c124[2] = c->viewport.minZ + bias;
        c126[2] = bias;
        rs::Reg(c, kIndex1F80) = rs::Rs(c, D3DRS_SLOPESCALEDEPTHBIAS);
    }
    rs::MarkBlock(c, kBlock1F80);
    SetRegisterDirtyBit(c, 124);
    SetRegisterDirtyBit(c, 126);
    if (!(rs::EngineCapabilities(c) & kCapNoBiasExponent)) {
        rs::SetField(rs::Reg(c, IMG_REG_1F8C), 8, 8, DepthBiasExponentCode(bias));
        rs::MarkBlock(c, kDepthBlock1F8C);
    }
    c->vsConstDirtyMask |= 0x3;
}

// The render state already holds the float's bit pattern, so it is copied without conversion.
void ApplySlopeScaleDepthBias(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::Reg(c, kIndex1F80) = rs::Rs(c, D3DRS_SLOPESCALEDEPTHBIAS);
    rs::MarkBlock(c, kBlock1F80);
}

// Without the capability none of the depth-bounds registers is touched.
void ApplyDepthBounds(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!(rs::EngineCapabilities(c) & kCapDepthBounds))
        return;
    const bool enable = c->depthBoundsEnable != 0;
    uint32_t& r288C = rs::Reg(c, IMG_REG_288C);
    // Bit 19 of 0x288C stands for all three copies in this comparison, so the other two must not
    // be changed separately.
    if (enable != ((r288C >> 19 & 1) != 0)) {
        rs::SetBit(rs::Reg(c, IMG_REG_1FD4), 19, enable);
        rs::SetBit(r288C, 19, enable);
        rs::SetBit(rs::Reg(c, IMG_REG_20DC), 19, enable);
        rs::MarkBlock(c, kDepthBlock288C);
        rs::MarkBlock(c, kBlock1FD4);
        rs::MarkBlock(c, kBlock20DC);
    }
    // The bounds are compared with the image even while the test is disabled, so they are current
    // when it is enabled.
    const uint32_t lo = DepthBound24(c->depthBoundsMin), hi = DepthBound24(c->depthBoundsMax);
    if (lo != rs::Reg(c, IMG_REG_20C0)) {
        rs::Reg(c, IMG_REG_20C0) = lo;
        rs::Reg(c, IMG_REG_2900) = lo;
        rs::MarkBlock(c, kBlock20C0);
        rs::MarkBlock(c, kBlock2900);
    }
    // The names of these two registers speak of depth bias, but here they receive the upper bound,
    // as 0x20C0 and 0x2900 receive the lower one.
    if (hi != rs::Reg(c, kIndex20C4)) {
        rs::Reg(c, kIndex20C4) = hi;
        rs::Reg(c, kIndex2904) = hi;
        rs::MarkBlock(c, kBlock20C4);
        rs::MarkBlock(c, kBlock2904);
    }
}
