// The constants of the engine's own fixed-function vertex program: the transform matrices of each world
// matrix in use, the light positions and directions in view space, and the light and ambient colours
// multiplied with the material. Each group is rebuilt only when its mark in the constant rebuild flags is set.
#include <algorithm>
#include <cmath>

#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"

namespace {

// ---- constant layout
constexpr uint32_t kWorldView0 = 4;          // V(0): transpose of world 0 x view
constexpr uint32_t kWorldProjection0 = 8;    // T(0): transpose of world 0 x view-projection
constexpr uint32_t kWorldViewInverse0 = 12;  // I(0): inverse of world 0 x view
constexpr uint32_t kWorldViewN = 140;        // V(i) at 4i + 140 for i = 1 to 3
constexpr uint32_t kWorldProjectionN = 152;  // T(i) at 4i + 152
constexpr uint32_t kWorldViewInverseN = 164; // I(i) at 4i + 164
constexpr uint32_t kAmbientTerm = 40;
constexpr uint32_t kLightAmbient = 42;    // + slot
constexpr uint32_t kLightDiffuse = 50;    // + slot
constexpr uint32_t kLightSpecular = 58;   // + slot
constexpr uint32_t kLightPosition = 98;   // + slot
constexpr uint32_t kLightDirection = 114; // + slot
// The kind-8 rows beside them.
constexpr uint32_t kLightRawAmbient = 66;      // + slot
constexpr uint32_t kLightRawDiffuse = 74;      // + slot
constexpr uint32_t kLightRawSpecular = 82;     // + slot
constexpr uint32_t kLightConeCosine = 90;      // + slot
constexpr uint32_t kLightAttenuation = 106;    // + slot
constexpr uint32_t kLightSecondAmbient = 186;  // + slot
constexpr uint32_t kLightSecondDiffuse = 194;  // + slot
constexpr uint32_t kLightSecondSpecular = 202; // + slot
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

uint32_t WorldView(uint32_t i) {
    return i == 0 ? kWorldView0 : 4 * i + kWorldViewN;
}
uint32_t WorldProjection(uint32_t i) {
    return i == 0 ? kWorldProjection0 : 4 * i + kWorldProjectionN;
}
uint32_t WorldViewInverse(uint32_t i) {
    return i == 0 ? kWorldViewInverse0 : 4 * i + kWorldViewInverseN;
}

float* Constant(CONTEXT_3D* c, uint32_t n) {
    return c->state.constBlock->vertex.constants[n];
}
void MarkMatrix(CONTEXT_3D* c, uint32_t first) {
    for (uint32_t k = 0; k < 4; ++k)
        SetRegisterDirtyBit(c, first + k);
}

// Channel-wise product on red, green and blue; 1.0 in the fourth component.
void ColorProduct(float* out, const float* a, const float* b) {
    for (int j = 0; j < 3; ++j)
        out[j] = a[j] * b[j];
    out[3] = 1.0f;
}

void SetConstant(CONTEXT_3D* c, uint32_t n, float x, float y, float z, float w) {
    float* v = Constant(c, n);
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
    SetRegisterDirtyBit(c, n);
}

// The light of an active slot whose mark (a bit of the constant rebuild flags) is set; null otherwise.
const CONTEXT3D_LIGHT* MarkedLight(const CONTEXT_3D* c, uint32_t k, uint32_t mark) {
    if ((c->activeLightMask >> k & 1) == 0 || (c->ffpsRecord->vertexProgram.constRebuildFlags & mark << k) == 0 ||
        c->lightSlotIndex[k] >= CONTEXT3D_LIGHTS)
        return nullptr;
    return &c->lights[c->lightSlotIndex[k]];
}

// Direction and position in view space of a moved light (spot and directional lights have a direction, point
// and spot lights a position).
void PlaceLight(CONTEXT_3D* c, uint32_t k, const CONTEXT3D_LIGHT& light) {
    if (light.type == CONTEXT3D_LIGHT_SPOT || light.type == CONTEXT3D_LIGHT_DIRECTIONAL) {
        float* d = Constant(c, kLightDirection + k);
        pfnTransformNormal(d, light.direction, c->viewMatrix);
        pfnNormalize(d);
        SetRegisterDirtyBit(c, kLightDirection + k);
    }
    if (light.type == CONTEXT3D_LIGHT_POINT || light.type == CONTEXT3D_LIGHT_SPOT) {
        pfnTransformPoint(Constant(c, kLightPosition + k), light.position, c->viewMatrix);
        SetRegisterDirtyBit(c, kLightPosition + k);
    }
}

// The light's colours times the material's: ambient, diffuse and specular rows from the first constant of each.
void LightProducts(CONTEXT_3D* c, uint32_t k, const CONTEXT3D_LIGHT& light, const CONTEXT3D_MATERIAL& m,
                   uint32_t ambient, uint32_t diffuse, uint32_t specular) {
    ColorProduct(Constant(c, ambient + k), light.ambient, m.ambient);
    ColorProduct(Constant(c, diffuse + k), light.diffuse, m.diffuse);
    ColorProduct(Constant(c, specular + k), light.specular, m.specular);
    SetRegisterDirtyBit(c, ambient + k);
    SetRegisterDirtyBit(c, diffuse + k);
    SetRegisterDirtyBit(c, specular + k);
}

bool MathReady() {
    return pfnMultiplyDFD && pfnMultiplyDFF && pfnMultiplyFFDT && pfnInvertFD && pfnConvertTranspose &&
           pfnTransformNormal && pfnTransformPoint && pfnNormalize;
}

} // namespace

uint32_t BuildFixedFunctionVertexConstants(CONTEXT_3D* c) {
    if (c == nullptr || c->ffpsRecord == nullptr || c->state.constBlock == nullptr || !MathReady())
        return 0;
    FFPS_VERTEX_PROGRAM& p = c->ffpsRecord->vertexProgram;
    // 1. The view-projection product.
    if ((p.viewProjectionChange & FFPS_VIEW_PROJECTION_CHANGED) != 0) {
        pfnMultiplyDFD(p.viewProjection, c->viewMatrix, p.projection);
        p.viewProjectionChange =
            (p.viewProjectionChange & ~FFPS_VIEW_PROJECTION_CHANGED) | FFPS_VIEW_PROJECTION_NEW_INVERSE;
    }
    // 2. The world matrices in use: one more than the blend weights, at most the four there are.
    const uint32_t weights = c->currentHwDecl ? c->currentHwDecl->BlendWeightCount : 0;
    const uint32_t n = std::min<uint32_t>(weights + 1, FFPS_WORLD_MATRICES);
    // 3. The three matrices of each changed world matrix.
    if ((p.constRebuildFlags & 0xF) != 0 && (p.optionWord & FFPS_OPTION_TRANSFORM_MASK) != 0) {
        for (uint32_t i = 0; i < n; ++i) {
            if ((p.constRebuildFlags & FFPS_REBUILD_WORLD << i) == 0)
                continue;
            pfnMultiplyDFF(p.worldView[i], c->worldMatrices[i], c->viewMatrix);
            pfnMultiplyFFDT(Constant(c, WorldProjection(i)), c->worldMatrices[i], p.viewProjection);
            pfnInvertFD(Constant(c, WorldViewInverse(i)), p.worldView[i]);
            pfnConvertTranspose(Constant(c, WorldView(i)), p.worldView[i]);
            MarkMatrix(c, WorldProjection(i));
            MarkMatrix(c, WorldViewInverse(i));
            MarkMatrix(c, WorldView(i));
            p.constRebuildFlags &= ~(FFPS_REBUILD_WORLD << i | FFPS_REBUILD_WORLD_PROJECTION << i);
        }
    }
    // 4. Only the projection product changed.
    for (uint32_t i = 0; i < n; ++i) {
        if ((p.constRebuildFlags & FFPS_REBUILD_WORLD_PROJECTION << i) == 0)
            continue;
        pfnMultiplyFFDT(Constant(c, WorldProjection(i)), c->worldMatrices[i], p.viewProjection);
        MarkMatrix(c, WorldProjection(i));
        p.constRebuildFlags &= ~(FFPS_REBUILD_WORLD_PROJECTION << i);
    }
    // 5. Without lighting the light constants are not computed.
    if (c->stateId44Value == 0)
        return 0;
    // 6, 7. The light constants; a kind-8 hardware context writes its own set of them.
    if (c->owner != nullptr && c->owner->Kind == HAL_CONTEXT_KIND_SHARED) {
        BuildLightConstantsKind8(c);
    } else {
        // 6. Moved lights: direction and position in view space. A slot naming no light is left alone.
        for (uint32_t k = 0; k < CONTEXT3D_LIGHT_SLOTS; ++k) {
            if (const CONTEXT3D_LIGHT* light = MarkedLight(c, k, FFPS_REBUILD_LIGHT_MOVED)) {
                PlaceLight(c, k, *light);
                p.constRebuildFlags &= ~(FFPS_REBUILD_LIGHT_MOVED << k);
            }
        }
        // 7. Changed light colours times the material.
        for (uint32_t k = 0; k < CONTEXT3D_LIGHT_SLOTS; ++k) {
            if (const CONTEXT3D_LIGHT* light = MarkedLight(c, k, FFPS_REBUILD_LIGHT_COLOR)) {
                LightProducts(c, k, *light, c->material, kLightAmbient, kLightDiffuse, kLightSpecular);
                p.constRebuildFlags &= ~(FFPS_REBUILD_LIGHT_COLOR << k);
            }
        }
    }
    // 8. The global ambient term: ambient colour x material ambient + material emissive.
    const CONTEXT3D_MATERIAL& m = c->material;
    if ((p.constRebuildFlags & FFPS_REBUILD_AMBIENT) != 0) {
        float* a = Constant(c, kAmbientTerm);
        const uint32_t shift[3] = {16, 8, 0}; // red, green, blue bytes of the D3DCOLOR
        for (int j = 0; j < 3; ++j)
            a[j] = static_cast<float>(c->ambientColor >> shift[j] & 0xFF) / 255.0f * m.ambient[j] + m.emissive[j];
        a[3] = 1.0f;
        SetRegisterDirtyBit(c, kAmbientTerm);
        p.constRebuildFlags &= ~FFPS_REBUILD_AMBIENT;
    }
    return 0;
}

void BuildLightConstantsKind8(CONTEXT_3D* c) {
    if (c == nullptr || c->ffpsRecord == nullptr || c->state.constBlock == nullptr || !MathReady())
        return;
    FFPS_VERTEX_PROGRAM& p = c->ffpsRecord->vertexProgram;
    for (uint32_t k = 0; k < CONTEXT3D_LIGHT_SLOTS; ++k) {
        // A moved light: its place, and what goes with it by type (the cone of a spot light, the attenuation of
        // the lights that have a position).
        if (const CONTEXT3D_LIGHT* light = MarkedLight(c, k, FFPS_REBUILD_LIGHT_MOVED)) {
            PlaceLight(c, k, *light);
            if (light->type == CONTEXT3D_LIGHT_SPOT) {
                const auto cone = static_cast<float>(std::cos(light->phi * 0.5 * kRadiansPerDegree));
                SetConstant(c, kLightConeCosine + k, cone, cone, cone, cone);
            }
            if (light->type == CONTEXT3D_LIGHT_POINT || light->type == CONTEXT3D_LIGHT_SPOT)
                SetConstant(c, kLightAttenuation + k, light->attenuation[0], light->attenuation[1],
                            light->attenuation[2], 0.0f);
            p.constRebuildFlags &= ~(FFPS_REBUILD_LIGHT_MOVED << k);
        }
        // Changed colours: the products with both materials, and the colours themselves.
        if (const CONTEXT3D_LIGHT* light = MarkedLight(c, k, FFPS_REBUILD_LIGHT_COLOR)) {
            LightProducts(c, k, *light, c->material, kLightAmbient, kLightDiffuse, kLightSpecular);
            LightProducts(c, k, *light, c->secondMaterial, kLightSecondAmbient, kLightSecondDiffuse,
                          kLightSecondSpecular);
            const struct {
                uint32_t row;
                const float* colour;
            } raw[] = {{kLightRawAmbient, light->ambient},
                       {kLightRawDiffuse, light->diffuse},
                       {kLightRawSpecular, light->specular}};
            for (const auto& [row, colour] : raw)
                SetConstant(c, row + k, colour[0], colour[1], colour[2], colour[3]);
            p.constRebuildFlags &= ~(FFPS_REBUILD_LIGHT_COLOR << k);
        }
    }
}
