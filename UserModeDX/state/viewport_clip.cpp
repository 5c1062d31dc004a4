// The viewport, depth range, scissor and clipping handlers. The viewport becomes vertex constants the vertex
// programs read, the depth range two 0.32 fixed-point registers, the scissor rectangle the 16-bit fields of
// 0x1F04/0x1F08 and their float copies; every value from the application is limited here before it reaches a
// register: the rectangle is intersected with the render target on every path and the depth range saturates.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "UserModeDX/base/math_table_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/resource_row_services.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/rs_output.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/viewport_clip.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kBlockOutputControl = RegisterBlockOf(R_001F00_VS_OUTPUTS);         // 0x1F00
constexpr uint32_t kBlockScissor = RegisterBlockOf(R_001F04_SCISSOR_TOP_LEFT);         // 0x1F04 to 0x1F10
constexpr uint32_t kBlockSetup = RegisterBlockOf(R_001F1C_SETUP);                      // 0x1F1C
constexpr uint32_t kBlockClipPlanes = RegisterBlockOf(R_001F38_CLIP_PLANE_X);          // 0x1F38 + 12n
constexpr uint32_t kBlockResample = RegisterBlockOf(R_001F98_RESAMPLE);                // 0x1F98 to 0x1FA0
constexpr uint32_t kBlockDepthRange = RegisterBlockOf(R_0028F4_DEPTH_RANGE_FIXED_MIN); // 0x28F4, 0x28F8
constexpr uint32_t kImageClipPlanes = 693;
static_assert(kImageClipPlanes == kHwRegBlocks[kBlockClipPlanes].firstIndex);

constexpr uint32_t kSurfaceWidth = 6; // surface attributes
constexpr uint32_t kSurfaceHeight = 7;
constexpr uint32_t kSurfaceRotation = 23;

constexpr uint32_t kClipEnableBit = 1u << 18; // 0x1F1C
constexpr uint32_t kResampleOn = 0x80000000;  // 0x1F98
constexpr uint32_t kResample98Kept = 0x4000C000;
constexpr uint32_t kResample9CKept = ~0x03FF03FFu;

constexpr uint32_t kRotation180 = 3; // rotation codes of a context and a target
constexpr uint32_t kRotation90 = 16;
constexpr uint32_t kRotation270 = 19;

constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3; // D3DPRIMITIVETYPE
constexpr uint32_t kFillPoint = 1;                                // D3DFILL_POINT
constexpr uint32_t kFvfPositionMask = 0x400E, kFvfXyzRhw = 4;

constexpr uint32_t kGamePatchViewportToTarget = 0x80000; // word 2L (game-patch word 4)
constexpr uint32_t kGamePatchApp390Viewport = 0x100;     // word 2H
constexpr uint32_t kGamePatchApp334MinZ = 0x40;          // word 0H
constexpr uint32_t kGamePatchClipOff = 0x200000;         // word 0L
constexpr uint32_t kGamePatchClipOn = 0x400000;          // word 0L
constexpr uint32_t kGamePatchClipInKey = 0x1000;         // word 2L: the fixed-function key follows clipping
constexpr uint32_t kKeyWordClipping = 9;                 // the fixed-function vertex key word holding it
constexpr uint32_t kKeyBitClipping = 1u << 17;

uint32_t FloatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

HW_REG_IMAGE* Image(CONTEXT_3D* c) {
    CONTEXT_3D_STATE* s = Context3DState(c);
    return s ? s->regImage : nullptr;
}

uint32_t GamePatch(const CONTEXT_3D* c, uint32_t half) {
    return c->owner && half < HAL_GAME_PATCH_WORDS ? c->owner->GamePatch[half] : 0;
}

// Render target 0, or the face and level of it the context selects; null without one.
HAL_SURFACE* ViewTarget(CONTEXT_3D* c) {
    HAL_SURFACE* target = c->renderTargets[0];
    if ((c->rtFace != 0 || c->rtLevel != 0) && c->rtResource &&
        GetSubResourceByFaceLevel(c->rtResource, c->rtFace, static_cast<int32_t>(c->rtLevel), &target) != 0)
        target = nullptr;
    return target;
}

const HW_VERTEX_DECL* CurrentDecl(const CONTEXT_3D* c) {
    if (c->currentHwDecl)
        return c->currentHwDecl;
    return c->currentDecl ? &c->currentDecl->Decl : nullptr;
}

bool Pretransformed(const CONTEXT_3D* c) {
    const HW_VERTEX_DECL* decl = CurrentDecl(c);
    return decl && (decl->FvfCode & kFvfPositionMask) == kFvfXyzRhw;
}

void SetConstant(CONTEXT_3D* c, uint32_t n, float x, float y, float z, float w) {
    CONTEXT_3D_STATE* s = Context3DState(c);
    if (!s || !s->constBlock)
        return;
    float* v = s->constBlock->vertex.constants[n];
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
    SetRegisterDirtyBit(c, n);
}

// An integer limited to 0..limit.
uint32_t Limit(int64_t v, uint32_t limit) {
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, limit));
}

// A float rectangle coordinate truncated toward zero and limited to 0..limit (NaN gives 0).
uint32_t LimitFloat(float v, uint32_t limit) {
    if (!(v > 0.0f))
        return 0;
    return v >= static_cast<float>(limit) ? limit : static_cast<uint32_t>(v);
}

struct Rect {
    uint32_t left, top, right, bottom; // right and bottom exclusive
};

// The application's scissor rectangle intersected with the target.
Rect ScissorInTarget(const CONTEXT_3D* c, uint32_t width, uint32_t height) {
    return {Limit(c->scissor.left, width), Limit(c->scissor.top, height), Limit(c->scissor.right, width),
            Limit(c->scissor.bottom, height)};
}

// 0x1F04 to 0x1F10 from a rectangle with inclusive right and bottom.
void WriteScissor(HW_REG_IMAGE& image, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, float rightF,
                  float bottomF) {
    image.words[IMG_REG_1F04] = (top & 0xFFFF) << 16 | (left & 0xFFFF);
    image.words[IMG_REG_1F04 + 1] = (bottom & 0xFFFF) << 16 | (right & 0xFFFF);
    image.words[IMG_REG_1F04 + 2] = FloatBits(rightF);
    image.words[IMG_REG_1F04 + 3] = FloatBits(bottomF);
}

void WriteExclusiveScissor(HW_REG_IMAGE& image, const Rect& r) {
    const uint32_t right = r.right > 0 ? r.right - 1 : 0;
    const uint32_t bottom = r.bottom > 0 ? r.bottom - 1 : 0;
    WriteScissor(image, r.left, r.top, right, bottom, static_cast<float>(right), static_cast<float>(bottom));
}

} // namespace

uint32_t DepthToFixed32(float z) {
    const float scaled = z * 4294967296.0f;
    if (!(scaled > 0.0f))
        return 0; // below 0, and NaN
    if (scaled >= 4294967296.0f)
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(scaled);
}

namespace {

// The viewport handler of Direct3D contexts, and (kind8Variant) the one of kind-8 contexts: those take
// centre-based viewport constants, have no application-390 case and no fixed depth range for pretransformed
// vertices, and see a rotated-storage target at the context's unrotated size while the context is rotated.
void ApplyViewport(CONTEXT_3D* c, bool kind8Variant) {
    HW_REG_IMAGE* imageRecord = c ? Image(c) : nullptr;
    HAL_SURFACE* target = c ? ViewTarget(c) : nullptr;
    if (!imageRecord || !target)
        return;
    HW_REG_IMAGE& image = *imageRecord;
    SHADER_SUPPORT* support = c->shaderSupport;
    uint32_t width = GetSurfaceAttribute(target, kSurfaceWidth);
    uint32_t height = GetSurfaceAttribute(target, kSurfaceHeight);
    // The unrotated size stands in for the target's own for this handler only; the surface is not written.
    if (kind8Variant && c->renderTargetRotation != 0 && HalSurfaceRotatedStorage(target)) {
        width = c->kind8.unrotatedWidth;
        height = c->kind8.unrotatedHeight;
    }
    CONTEXT3D_VIEWPORT& vp = c->viewport;
    const bool scissorTest = c->renderStates[D3DRS_SCISSORTESTENABLE] != 0;
    const uint32_t app = c->owner ? c->owner->ApplicationId : 0;

    // 2-4. Per-application adjustments, stored back into the context.
    if (GamePatch(c, GAME_PATCH_2_LOW) & kGamePatchViewportToTarget) {
        vp.width = std::min(vp.width, width);
        vp.height = std::min(vp.height, height);
    }
    if (!kind8Variant && app == 390 && (GamePatch(c, GAME_PATCH_2_HIGH) & kGamePatchApp390Viewport) && !scissorTest &&
        width == 1024 && height == 768 && vp.width == 510 && vp.height == 510)
        vp = {0, 0, 1024, 768, vp.minZ, vp.maxZ};
    if (app == 334 && (GamePatch(c, GAME_PATCH_0_HIGH) & kGamePatchApp334MinZ) && vp.minZ > 0.999f)
        vp.minZ -= 0.01f;

    // 5. A zero-sized viewport changes only the scissor, and only with the test on.
    if (vp.width == 0 || vp.height == 0) {
        if (scissorTest) {
            WriteExclusiveScissor(image, ScissorInTarget(c, width, height));
            MarkRegisterBlockDirty(c, kBlockScissor, 0, 4);
        }
        return;
    }

    // 6. The viewport constants.
    const bool pointsOrLines = c->primitiveType == kPointList || c->primitiveType == kLineList ||
                               c->primitiveType == kLineStrip || c->renderStates[D3DRS_FILLMODE] == kFillPoint;
    const float bias = pointsOrLines ? 0.0f : EffectiveDepthBias(c);
    const bool rotated = c->renderTargetRotation != 0;
    const uint64_t yPlusHeight = static_cast<uint64_t>(vp.y) + vp.height;
    const float left = static_cast<float>(static_cast<int32_t>(vp.x));
    const float top = static_cast<float>(static_cast<int32_t>(vp.y));
    const float halfWidth = static_cast<float>(vp.width) / 2.0f, halfHeight = static_cast<float>(vp.height) / 2.0f;
    if (kind8Variant)
        SetConstant(c, VC_VIEWPORT_OFFSET, left + halfWidth - 0.5f, top + halfHeight - 0.5f,
                    (vp.minZ + vp.maxZ) / 2.0f + bias, 0.0f);
    else
        SetConstant(c, VC_VIEWPORT_OFFSET, left, static_cast<float>(yPlusHeight), vp.minZ + bias, 0.0f);
    SetConstant(c, VC_TARGET_SIZE, rotated ? static_cast<float>(width) : 0.0f,
                rotated ? static_cast<float>(height) : 0.0f, bias, std::bit_cast<float>(VC_TINY_BITS));
    if (kind8Variant)
        SetConstant(c, VC_VIEWPORT_SCALE, halfWidth, -halfHeight, (vp.maxZ - vp.minZ) / 2.0f, 1.0f);
    else
        SetConstant(c, VC_VIEWPORT_SCALE, static_cast<float>(vp.width), -static_cast<float>(vp.height),
                    vp.maxZ - vp.minZ, 1.0f);
    if (CONTEXT_3D_STATE* s = Context3DState(c); s && s->constBlock) {
        s->constBlock->vertex.constants[VC_POINT_SCALE][3] = static_cast<float>(vp.height);
        SetRegisterDirtyBit(c, VC_POINT_SCALE);
    }

    // 7. The depth range, saturated.
    if (!kind8Variant && Pretransformed(c)) {
        image.words[IMG_REG_28F4] = 0;
        image.words[IMG_REG_28F8] = 0xFFFFFFFF;
    } else {
        image.words[IMG_REG_28F4] = DepthToFixed32(vp.minZ);
        image.words[IMG_REG_28F8] = DepthToFixed32(vp.maxZ);
    }
    MarkRegisterBlockDirty(c, kBlockDepthRange, 0, 2);

    // 8. The rectangle: the scissor, or the viewport, always inside the target.
    Rect r{};
    if (scissorTest) {
        r = ScissorInTarget(c, width, height);
    } else {
        const int64_t x = static_cast<int32_t>(vp.x), y = static_cast<int32_t>(vp.y);
        r = {Limit(x, width), Limit(y, height), Limit(x + vp.width, width), Limit(y + vp.height, height)};
    }
    // 9. A rotated context: the rectangle in the target's storage orientation.
    if (rotated) {
        const uint32_t code = GetSurfaceAttribute(target, kSurfaceRotation);
        const Rect o = r;
        if (code == kRotation180)
            r = {width - o.right, height - o.bottom, width - o.left, height - o.top};
        else if (code == kRotation90)
            r = {height - o.bottom, o.left, height - o.top, o.right};
        else if (code == kRotation270)
            r = {o.top, width - o.right, o.bottom, width - o.left};
    }

    // 10. Through the resample transform, or as it is.
    bool resampled = false;
    uint32_t rightInclusive = 0, bottomInclusive = 0, leftOut = 0;
    if (support && support->resampleWord) {
        BLT_QUAD_REQUEST q{};
        q.Mode = BLT_QUAD_MODE_SCISSOR;
        q.ResampleWord = support->resampleWord;
        q.TargetWidth = width;
        q.TargetHeight = height;
        q.Rect[0] = static_cast<int32_t>(r.left);
        q.Rect[1] = static_cast<int32_t>(r.top);
        q.Rect[2] = static_cast<int32_t>(r.right);
        q.Rect[3] = static_cast<int32_t>(r.bottom);
        if (ResourceCalls().SetupBltQuad(c->owner, &q) == 0) {
            resampled = true;
            uint32_t* w = &image.words[IMG_REG_1F98];
            w[0] =
                (w[0] & kResample98Kept) | (q.Words[0] & 0x3FFF) | (q.Words[2] & 0x3FFF) << 16 | (q.Words[4] & 1) << 31;
            w[1] = (w[1] & kResample9CKept) | (q.Words[1] & 0x3FF) | (q.Words[3] & 0x3FF) << 16;
            w[2] = static_cast<uint32_t>(q.Bytes[3]) | q.Bytes[2] << 8 | q.Bytes[1] << 16 |
                   static_cast<uint32_t>(q.Bytes[0]) << 24;
            leftOut = LimitFloat(q.RectOut[0], 0xFFFF);
            rightInclusive = LimitFloat(q.RectOut[2], 0xFFFF);
            bottomInclusive = LimitFloat(q.RectOut[3], 0xFFFF);
            WriteScissor(image, leftOut, LimitFloat(q.RectOut[1], 0xFFFF), rightInclusive, bottomInclusive,
                         q.RectOut[2], q.RectOut[3]);
        }
    }
    if (!resampled) {
        image.words[IMG_REG_1F98] &= ~kResampleOn;
        WriteExclusiveScissor(image, r);
        leftOut = r.left;
        rightInclusive = r.right > 0 ? r.right - 1 : 0;
        bottomInclusive = r.bottom > 0 ? r.bottom - 1 : 0;
    }

    // 11. A target split between two GPUs: the first rectangle ends above the split row, a second starts there.
    const uint32_t split = HalSurfaceSplitWord(target);
    const uint32_t splitRow = split & SURFACE_SPLIT_ROW_MASK;
    if (support) {
        if (!(split & SURFACE_SPLIT_NONE) && splitRow != 0) {
            uint32_t secondTop = bottomInclusive;
            uint32_t firstBottom = bottomInclusive;
            if (bottomInclusive >= splitRow) {
                firstBottom = splitRow - 1;
                secondTop = splitRow;
            }
            uint32_t& rb = image.words[IMG_REG_1F04 + 1];
            rb = (rb & 0xFFFF) | (firstBottom & 0xFFFF) << 16;
            image.words[IMG_REG_1F04 + 3] = FloatBits(static_cast<float>(firstBottom));
            support->secondGpuBlock7[0] = (secondTop & 0xFFFF) << 16 | (leftOut & 0xFFFF);
            support->secondGpuBlock7[1] = (bottomInclusive & 0xFFFF) << 16 | (rightInclusive & 0xFFFF);
            support->secondGpuBlock7[2] = image.words[IMG_REG_1F04 + 2];
            support->secondGpuBlock7[3] = FloatBits(static_cast<float>(bottomInclusive));
            support->splitScissor = 1;
        } else {
            support->splitScissor = 0;
        }
    }

    // Mark the scissor, the depth-scale constants and the resample words for emission.
    MarkRegisterBlockDirty(c, kBlockScissor, 0, 4);
    MarkStateDirty(c, RSID_DEPTH_SCALE_CONSTANTS);
    MarkRegisterBlockDirty(c, kBlockResample, 0, 3);
    // The Direct3D handler on a kind-8 context records that it ran.
    if (!kind8Variant && c->owner && c->owner->Kind == HAL_CONTEXT_KIND_SHARED)
        c->kind8.stateWord |= CONTEXT3D_KIND8_VIEWPORT_APPLIED;
}

} // namespace

void ApplyViewportAndScissor(uint32_t, uint32_t, CONTEXT_3D* c) {
    ApplyViewport(c, false);
}

void ApplyViewportAndScissorAlt(uint32_t, uint32_t, CONTEXT_3D* c) {
    ApplyViewport(c, true);
}

void ApplyClippingEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    HW_REG_IMAGE* image = c ? Image(c) : nullptr;
    if (!image)
        return;
    uint32_t clip = c->renderStates[D3DRS_CLIPPING] != 0 && (!Pretransformed(c) || c->renderStates[D3DRS_ZENABLE] != 0);
    const uint32_t patch = GamePatch(c, GAME_PATCH_0_LOW);
    if (patch & kGamePatchClipOff)
        clip = 0;
    else if (patch & kGamePatchClipOn)
        clip = 1;
    // The fixed-function program variant follows the clipping choice where the patch asks for it: its key
    // carries the choice, and a changed key has the vertex program chosen again.
    FFPS_RECORD* ff = FfpsRecordOf(c->state.constBlock);
    if ((GamePatch(c, GAME_PATCH_2_LOW) & kGamePatchClipInKey) != 0 && c->fixedFunction != 0 && ff) {
        uint32_t& key = ff->ffVertexKey[kKeyWordClipping];
        const uint32_t before = key;
        key = clip ? (key | kKeyBitClipping) : (key & ~kKeyBitClipping);
        if (key != before)
            rs::ReselectVertexProgram(c);
    }
    uint32_t& setup = image->words[IMG_REG_1F1C];
    if (((setup & kClipEnableBit) != 0) != (clip != 0)) {
        setup = clip ? (setup | kClipEnableBit) : (setup & ~kClipEnableBit);
        MarkRegisterBlockDirty(c, kBlockSetup, 0, 1);
    }
}

void ApplyUserClipPlanes(uint32_t, uint32_t, CONTEXT_3D* c) {
    HW_REG_IMAGE* image = c ? Image(c) : nullptr;
    if (!image)
        return;
    c->renderStates[D3DRS_CLIPPLANEENABLE] &= 0x3F;
    if (c->renderStates[D3DRS_CLIPPLANEENABLE] == 0) {
        image->words[IMG_REG_1F1C] &= C_001F1C_CLIP_PLANES;
        MarkRegisterBlockDirty(c, kBlockSetup, 0, 1);
        return;
    }
    if (c->currentVertexShader >= 0 && !Pretransformed(c)) {
        // The fixed-function planes are in world space: the inverse of view x projection maps them to clip space.
        if (!pfnMultiplyDFF || !pfnInvertDD)
            return;
        double product[16];
        double inverse[16];
        pfnMultiplyDFF(product, c->viewMatrix, c->projectionMatrix);
        pfnInvertDD(inverse, product);
        LoadUserClipPlanes(inverse, c);
    } else {
        LoadUserClipPlanes(c->clipPlaneMatrix, c);
    }
}

void TransformPlaneByMatrix(const float* plane, const double* m, float* out) {
    for (uint32_t i = 0; i < 4; ++i) {
        double sum = 0.0;
        for (uint32_t j = 0; j < 4; ++j)
            sum += m[4 * i + j] * static_cast<double>(plane[j]);
        out[i] = static_cast<float>(sum);
    }
}

uint32_t TransformClipPlane(HAL_CONTEXT* hal, const float* plane, const double* matrix, float* out) {
    float q[4];
    TransformPlaneByMatrix(plane, matrix, q);
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    const CONTEXT3D_VIEWPORT vp = c ? c->viewport : CONTEXT3D_VIEWPORT{};
    const uint32_t code = c ? c->renderTargetRotation : 0;
    double a = vp.minZ;
    double b = static_cast<double>(vp.maxZ) - vp.minZ;
    if (b == 0.0 && a == 1.0) {
        b = 1.0;
        a = 0.0;
    }
    const double x = static_cast<int32_t>(vp.x), y = static_cast<int32_t>(vp.y);
    const double w = vp.width, h = vp.height;
    double e = x, f = y + h, g = w, hh = -h;
    if (code == kRotation180) {
        e = w - x, f = -y, g = -w, hh = h;
    } else if (code == kRotation90) {
        e = -y, f = x, g = h, hh = w;
    } else if (code == kRotation270) {
        e = y + h, f = w - x, g = -h, hh = -w;
    }
    out[2] = q[2] < 0.0f ? 1.0f : 0.0f;
    double qx = q[0], qy = q[1], qw = q[3];
    uint32_t scaled = 0;
    if (q[2] != 0.0f) {
        qx /= q[2];
        qy /= q[2];
        qw /= q[2];
    } else {
        // No depth term: the plane is kept as a direction, scaled so that its largest coefficient is 1e15.
        const float m = std::max({std::fabs(q[0]), std::fabs(q[1]), std::fabs(q[3])});
        if (m == 0.0f) {
            qx = qy = qw = 0.0;
        } else {
            const float s = 1e15f / m;
            qx *= s;
            qy *= s;
            qw *= s;
        }
        scaled = 1;
    }
    const double sx = b / g, sy = b / hh;
    const bool swap = code == kRotation90 || code == kRotation270;
    const double u = swap ? qy : qx, v = swap ? qx : qy;
    out[0] = static_cast<float>(sx * u);
    out[1] = static_cast<float>(sy * v);
    out[3] = static_cast<float>(b * qw - (a + e * sx * u + f * sy * v));
    return scaled;
}

void LoadUserClipPlanes(const double* matrix, CONTEXT_3D* c) {
    HW_REG_IMAGE* imageRecord = c ? Image(c) : nullptr;
    if (!imageRecord || !matrix)
        return;
    HW_REG_IMAGE& image = *imageRecord;
    SHADER_SUPPORT* support = c->shaderSupport;
    // The planes of an application's vertex shader are in clip space: written over x' = (x + w) / 2 and
    // y' = (y + w) / 2.
    static constexpr double kMapping[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    // An application's vertex shader drives the draw when the current handle is positive (a driver shader's is
    // negative, fixed function's 0).
    const bool mapped = c->processingStage != 0 || c->currentVertexShader > 0;
    const double* p = mapped ? kMapping : matrix;
    HAL_SURFACE* target = ViewTarget(c);
    uint32_t count = 0;
    image.words[IMG_REG_1F00] &= C_001F00_CLIP_PLANE_NEGATIVE;
    const uint32_t enabled = c->renderStates[D3DRS_CLIPPLANEENABLE];
    for (uint32_t k = 0; k < CONTEXT3D_CLIP_PLANES; ++k) {
        if (!(enabled & (1u << k)))
            continue;
        float out[4];
        TransformClipPlane(c->owner, c->clipPlanes[k], p, out);
        float x = out[0], y = out[1], w = out[3];
        if (support && support->resampleWord) {
            BLT_QUAD_REQUEST q{};
            q.Mode = BLT_QUAD_MODE_CLIP_PLANE;
            q.ResampleWord = support->resampleWord;
            q.TargetWidth = target ? GetSurfaceAttribute(target, kSurfaceWidth) : 0;
            q.TargetHeight = target ? GetSurfaceAttribute(target, kSurfaceHeight) : 0;
            q.Plane[0] = x;
            q.Plane[1] = y;
            q.Plane[2] = w;
            if (ResourceCalls().SetupBltQuad(c->owner, &q) == 0) {
                x = q.PlaneOut[0];
                y = q.PlaneOut[1];
                w = q.PlaneOut[2];
            }
        }
        image.words[kImageClipPlanes + 3 * count] = FloatBits(x);
        image.words[kImageClipPlanes + 3 * count + 1] = FloatBits(y);
        image.words[kImageClipPlanes + 3 * count + 2] = FloatBits(w);
        if (out[2] != 0.0f)
            image.words[IMG_REG_1F00] |= S_001F00_CLIP_PLANE_NEGATIVE(1u << count);
        MarkRegisterBlockDirty(c, kBlockClipPlanes, 3 * count, 3);
        ++count;
    }
    if (support)
        support->clipPlaneCount = count;
    image.words[IMG_REG_1F1C] = W_001F1C_CLIP_PLANES(image.words[IMG_REG_1F1C], count);
    MarkRegisterBlockDirty(c, kBlockSetup, 0, 1);
    MarkRegisterBlockDirty(c, kBlockOutputControl, 0, 1);
}
