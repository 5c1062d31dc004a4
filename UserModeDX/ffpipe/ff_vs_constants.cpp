// The constant image of the generated fixed-function vertex program: the groups the transform, light, material
// and render-state writers marked in the 64-bit constant-dirty mask are recomputed, stored in FFVS_STATE's image
// and flagged register by register in the 3D context's fixed-function dirty bits.
#include <cmath>
#include <cstring>

#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/device_record_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

namespace {

// Registers of the constant image.
constexpr uint32_t kProjection = 0;
constexpr uint32_t kWorldView0 = 4;
constexpr uint32_t kWorldViewProjection0 = 8;
constexpr uint32_t kNormal0 = 12;
constexpr uint32_t kTexture0 = 16; // stages 0 to 3
constexpr uint32_t kTweenPoint = 32;
constexpr uint32_t kPointScale = 33;
constexpr uint32_t kFog = 34;
constexpr uint32_t kMaterialDiffuse = 35;
constexpr uint32_t kMaterialSpecular = 36;
constexpr uint32_t kMaterialEmissive = 37;
constexpr uint32_t kMaterialAmbient = 38;
constexpr uint32_t kMaterialPower = 39;
constexpr uint32_t kSceneAmbient = 40;
constexpr uint32_t kAmbientColor = 41;
constexpr uint32_t kLightAmbientProduct = 42;
constexpr uint32_t kLightDiffuseProduct = 50;
constexpr uint32_t kLightSpecularProduct = 58;
constexpr uint32_t kLightAmbient = 66;
constexpr uint32_t kLightDiffuse = 74;
constexpr uint32_t kLightSpecular = 82;
constexpr uint32_t kSpotCone = 90;
constexpr uint32_t kLightPosition = 98;
constexpr uint32_t kAttenuation = 106;
// Biased base: the stages stored here start at i = 4, so c112 and c113 remain free for
// kAttenuation's last two lights and c114 to c121 for kLightDirection.
constexpr uint32_t kTexture4 = 112; // stage i of 4 to 7 at 112 + 4i (c128 to c143)
constexpr uint32_t kLightDirection = 114;
// The three blend bases are biased by one matrix, because i starts at 1. World-view takes c144 to
// c155, world-view-projection c156 to c167 and normals c168 to c179, so the blocks touch without
// overlapping.
constexpr uint32_t kWorldViewBlend = 140; // blend matrix i >= 1 at 140 + 4i
constexpr uint32_t kWorldViewProjectionBlend = 152;
constexpr uint32_t kNormalBlend = 164;

// Bits of the 64-bit mask.
constexpr uint32_t kBitWorld0 = 0;
// Per-matrix and per-slot groups take one bit per index, so world matrix 2 owns bits 2 and 6. Bits
// 0 to 31 come from TransformLightChanges and the rest from ConstantChanges[0]; the recorder's
// kDirty values must agree with these positions.
constexpr uint32_t kBitWorldViewProjection0 = 4;
constexpr uint32_t kBitLightPosition0 = 8;
constexpr uint32_t kBitLightColors0 = 16;
constexpr uint32_t kBitSceneAmbient = 24;
constexpr uint32_t kBitProjection = 25;
constexpr uint32_t kBitViewProjection = 26;
constexpr uint32_t kBitTexture0 = 32;
constexpr uint32_t kBitAmbientColor = 40;
constexpr uint32_t kBitTween = 41;
constexpr uint32_t kBitMaterial = 42;
constexpr uint32_t kBitLightValues0 = 43;
constexpr uint32_t kBitPointSize = 51;
constexpr uint32_t kBitPointScale = 52;
constexpr uint32_t kBitFog = 53;

constexpr uint64_t kWorldBits = 0xFull << kBitWorld0;
constexpr uint64_t kWvpBits = 0xFull << kBitWorldViewProjection0;
// Per-slot groups only. Scene ambient and material have bits of their own, which UploadLights
// tests separately.
constexpr uint64_t kLightBits = (0xFFFFull << kBitLightPosition0) | (0xFFull << kBitLightValues0);
constexpr uint64_t kTextureBits = 0xFFull << kBitTexture0;

// Program usage bits that read eye-space values (world-view or normal matrices).
constexpr uint32_t kUsageEyeSpace = 0x800FFFFF;
// Key word K2 bits that enable the tween, point and fog groups.
constexpr uint32_t kFeatureFog = 0x20;
constexpr uint32_t kFeaturePointScale = 0x100;
constexpr uint32_t kFeatureTween = 0x200 | 0x400;
constexpr uint32_t kFeatureBlendShift = 11, kFeatureBlendMask = 3;
// The palette transform's index offsets and D3DCOLOR index scale.
constexpr float kIndexConstant[4] = {-1.0f, -2.0f, -3.0f, 255.0f};
constexpr uint32_t kClipPlaneBits = 0x3F;
constexpr RENDER_STATE_ID kRsidClipMatrix = 58;
constexpr uint32_t kVsConstantsGamePatchNaNGuard = 0x20000000;
constexpr float kLog2E = 1.442694f;      // the program's exp is base 2: e^-x = 2^-(x log2 e)
constexpr float kSqrtLog2E = 1.2011224f; // squared inside the program for D3DFOG_EXP2
// Specular results below this count as zero when the material's cosine threshold is derived.
constexpr float kPowerFloor = 0.001f;
constexpr uint32_t kVsConstantsFogExp2 = 2; // D3DFOG_EXP2
constexpr uint32_t kVsConstantsLightPoint = 1, kVsConstantsLightSpot = 2, kVsConstantsLightDirectional = 3;

// Working set of one upload. The mask is a local copy: each group clears its bit once written, and
// what is left goes back to the state at the end, so a skipped group stays pending.
struct Upload {
    FFVS_STATE* state;
    CONTEXT_3D* context;
    uint64_t mask;
    bool nanGuard;
};

// One bit per register, 32 to a word: c35 is bit 3 of word 1. Registers past the end of the dirty
// array are dropped instead of written out of bounds.
void MarkRegisters(Upload& u, uint32_t first, uint32_t count) {
    for (uint32_t r = first; r < first + count && r < CONTEXT3D_FF_VS_CONSTANTS; ++r)
        u.context->ffVsConstDirty[r / 32] |= 1u << (r % 32);
}

// Writes all four components, so it does not suit a register whose halves belong to different
// groups, such as kTweenPoint.
void VsConstantsStore(Upload& u, uint32_t reg, float x, float y, float z, float w) {
    float* c = u.state->Constants[reg];
    c[0] = x;
    c[1] = y;
    c[2] = z;
    c[3] = w;
    MarkRegisters(u, reg, 1);
}

// A matrix block of four registers was written: flag them and, under the game patch, keep its NaN bit.
void MatrixWritten(Upload& u, uint32_t reg) {
    MarkRegisters(u, reg, 4);
    // Without the patch NaNMask is left as it was; UpdateFixedVertexShader reads it only under the
    // same patch bit.
    if (!u.nanGuard)
        return;
    // Matrix blocks start at multiples of four, so each has its own bit: c4 gives bit 1 and c176
    // bit 44, which needs the 64-bit shift.
    const uint64_t bit = 1ull << (reg / 4);
    if (MatrixHasNaN(u.state->Constants[reg]))
        u.state->NaNMask |= bit;
    else
        u.state->NaNMask &= ~bit;
}

bool Has(const Upload& u, uint32_t bit) {
    return (u.mask >> bit) & 1;
}
// The 64-bit one matters, since groups from kBitTexture0 up lie beyond bit 31.
void Clear(Upload& u, uint32_t bit) {
    u.mask &= ~(1ull << bit);
}

uint32_t WvpRegister(uint32_t i) {
    return i == 0 ? kWorldViewProjection0 : kWorldViewProjectionBlend + 4 * i;
}
uint32_t NormalRegister(uint32_t i) {
    return i == 0 ? kNormal0 : kNormalBlend + 4 * i;
}
uint32_t WorldViewRegister(uint32_t i) {
    return i == 0 ? kWorldView0 : kWorldViewBlend + 4 * i;
}

// The world matrices the current program may read: every one under the palette transform, else those its
// blend weights select (the key's blend field, or the record's weight count when that is larger).
uint32_t BlendMatrices(const FFVS_STATE* s) {
    const uint32_t features = s->Key[FFVS_KEY_WORD_FEATURES];
    if (features & FFVS_K2_INDEXED_BLEND)
        return FF_WORLD_MATRICES;
    // The field counts weights, and n weights blend n + 1 matrices: a field of 2 gives 3. A
    // BlendWeightCount of 3 raises that to 4, and a field of 0 still gives one matrix.
    const uint32_t blended = ((features >> kFeatureBlendShift) & kFeatureBlendMask) + 1;
    const uint32_t n = s->BlendWeightCount + 1 > blended ? s->BlendWeightCount + 1 : blended;
    return n < FF_WORLD_MATRICES ? n : FF_WORLD_MATRICES;
}

// Runs for a projection or a view change and refreshes the cached view-projection product. It
// raises no world-view-projection bits, so whoever changes either matrix has to mark those as
// well.
void UploadProjection(Upload& u) {
    FFVS_STATE* s = u.state;
    if (Has(u, kBitProjection)) {
        MathTranspose(s->Constants[kProjection], s->ProjectionMatrix);
        MatrixWritten(u, kProjection);
        Clear(u, kBitProjection);
    }
    CONTEXT_3D* c = u.context;
    // Kept untransposed in the context; UploadWorldViewProjection multiplies by it, so this has to
    // run before any world matrix is handled.
    MathMultiplyDFF(c->ffViewProjection, s->ViewMatrix, s->ProjectionMatrix);
    // The inverse is worked out only while one of the six planes is on. SetFixedVertexRenderState
    // raises the view-projection bit when the enable mask changes, which brings control back here
    // once a plane is switched on.
    if (c->renderStates[D3DRS_CLIPPLANEENABLE] & kClipPlaneBits) {
        double projectionToTexture[16];
        double clip[16];
        // Builds view x projection x clip-to-texture in doubles, then inverts it for the clip
        // planes.
        MathMultiplyDFF(projectionToTexture, s->ProjectionMatrix, s->ClipToTexture);
        MathMultiplyDFD(clip, s->ViewMatrix, projectionToTexture);
        MathInvertDD(c->clipPlaneMatrix, clip);
        MarkStateDirty(c, kRsidClipMatrix);
    }
    Clear(u, kBitProjection);
    Clear(u, kBitViewProjection);
}

// Depends on the cached ffViewProjection being current, and also serves UploadWorld, so clearing
// the bit here keeps the later world-view-projection pass from repeating the work.
void UploadWorldViewProjection(Upload& u, uint32_t i) {
    const uint32_t reg = WvpRegister(i);
    MathMultiplyFFDT(u.state->Constants[reg], u.state->WorldMatrices[i], u.context->ffViewProjection);
    MatrixWritten(u, reg);
    Clear(u, kBitWorldViewProjection0 + i);
}

// A new world matrix affects all three products, so the world-view-projection block is rewritten
// even when its own bit is not set.
void UploadWorld(Upload& u, uint32_t i) {
    FFVS_STATE* s = u.state;
    UploadWorldViewProjection(u, i);
    // Stored in the state first, because both the normal matrix and the transposed world-view
    // registers are derived from it.
    MathMultiplyDFF(s->WorldView[i], s->WorldMatrices[i], s->ViewMatrix);
    // Untransposed inverse: the program's m3x3 over its first three rows applies the inverse transpose.
    const uint32_t normal = NormalRegister(i);
    // If the world-view matrix doubles x, the inverse holds 0.5 there, which keeps normals
    // perpendicular under uneven scaling.
    MathInvertFD(s->Constants[normal], s->WorldView[i]);
    MatrixWritten(u, normal);
    const uint32_t worldView = WorldViewRegister(i);
    MathConvertTranspose(s->Constants[worldView], s->WorldView[i]);
    MatrixWritten(u, worldView);
    Clear(u, kBitWorld0 + i);
}

// Returns false, leaving the output untouched, when the slot is empty or its index lies outside
// the light array.
bool ReadLight(const FFVS_STATE* s, uint32_t slot, D3DDDI_LIGHT* light) {
    const int32_t index = s->LightSlots[slot];
    // The negative test comes first: cast to unsigned, an empty slot's -1 would become a huge
    // index.
    if (index < 0 || !s->LightArray.Lights || static_cast<uint32_t>(index) >= s->LightArray.Count ||
        static_cast<uint32_t>(index) >= s->LightArray.Capacity)
        return false;
    static_assert(sizeof(D3DDDI_LIGHT) == sizeof(FF_LIGHT::Words));
    std::memcpy(light, s->LightArray.Lights[index].Words, sizeof(*light));
    return true;
}

// The slot picks the dirty bits while k, the light's place in emission order, picks the registers.
// The two differ as soon as slots are disabled or types are mixed.
void UploadLight(Upload& u, uint32_t slot, uint32_t k, const D3DDDI_LIGHT& light) {
    FFVS_STATE* s = u.state;
    const float* material = s->Material; // diffuse, ambient, specular, emissive, power
    if (Has(u, kBitLightPosition0 + slot)) {
        float v[4];
        if (light.Type == kVsConstantsLightPoint || light.Type == kVsConstantsLightSpot) {
            MathTransformPoint(v, light.Position, s->ViewMatrix);
            // Copies three components, so w keeps its old value; the copy bypasses
            // VsConstantsStore and the register must be flagged by hand.
            std::memcpy(s->Constants[kLightPosition + k], v, 3 * sizeof(float));
            MarkRegisters(u, kLightPosition + k, 1);
        }
        if (light.Type == kVsConstantsLightSpot || light.Type == kVsConstantsLightDirectional) {
            MathTransformNormal(v, light.Direction, s->ViewMatrix);
            // The view matrix may carry scale, so the direction is brought back to unit length
            // after the transform.
            MathNormalize(v);
            std::memcpy(s->Constants[kLightDirection + k], v, 3 * sizeof(float));
            MarkRegisters(u, kLightDirection + k, 1);
        }
        Clear(u, kBitLightPosition0 + slot);
    }
    // These products mix light and material, yet kBitMaterial does not trigger them: a material
    // change must raise this bit for the lit slots too.
    if (Has(u, kBitLightColors0 + slot)) {
        const float* mDiffuse = material;
        const float* mAmbient = material + 4;
        const float* mSpecular = material + 8;
        VsConstantsStore(u, kLightAmbientProduct + k, light.Ambient[0] * mAmbient[0], light.Ambient[1] * mAmbient[1],
                         light.Ambient[2] * mAmbient[2], 1.0f);
        VsConstantsStore(u, kLightDiffuseProduct + k, light.Diffuse[0] * mDiffuse[0], light.Diffuse[1] * mDiffuse[1],
                         light.Diffuse[2] * mDiffuse[2], 1.0f);
        VsConstantsStore(u, kLightSpecularProduct + k, light.Specular[0] * mSpecular[0],
                         light.Specular[1] * mSpecular[1], light.Specular[2] * mSpecular[2], 1.0f);
        Clear(u, kBitLightColors0 + slot);
    }
    if (Has(u, kBitLightValues0 + slot)) {
        VsConstantsStore(u, kLightAmbient + k, light.Ambient[0], light.Ambient[1], light.Ambient[2], light.Ambient[3]);
        VsConstantsStore(u, kLightDiffuse + k, light.Diffuse[0], light.Diffuse[1], light.Diffuse[2], light.Diffuse[3]);
        VsConstantsStore(u, kLightSpecular + k, light.Specular[0], light.Specular[1], light.Specular[2],
                         light.Specular[3]);
        if (light.Type == kVsConstantsLightSpot) {
            // Theta and Phi are full cone angles, hence the halves. With 60 and 120 degrees the
            // cosines are 0.866 and 0.5 and spread is 0.366, giving x = 1.366 and w = 2.732. Then
            // cosine * w - x is 1 at the inner cone and 0 at the outer one.
            const float cosTheta = FloatCos(light.Theta * 0.5f);
            const float cosPhi = FloatCos(light.Phi * 0.5f);
            const float spread = cosTheta - cosPhi;
            // Equal cone angles leave no falloff band; a scale of 1 replaces the division by zero.
            if (spread == 0.0f)
                VsConstantsStore(u, kSpotCone + k, cosPhi, cosTheta, light.Falloff, 1.0f);
            else
                VsConstantsStore(u, kSpotCone + k, cosPhi / spread, cosTheta, light.Falloff, 1.0f / spread);
        }
        // Directional lights have no distance, so they get no attenuation. The range is stored
        // squared: 10 becomes 100.
        if (light.Type == kVsConstantsLightPoint || light.Type == kVsConstantsLightSpot)
            VsConstantsStore(u, kAttenuation + k, light.Attenuation0, light.Attenuation1, light.Attenuation2,
                             light.Range * light.Range);
        Clear(u, kBitLightValues0 + slot);
    }
}

// Called only while lighting is on. Otherwise the light, scene ambient and material bits wait in
// the mask until it is turned on.
void UploadLights(Upload& u) {
    FFVS_STATE* s = u.state;
    // Renumbering happens inside this block, so enabling or disabling a light must raise at least
    // one light bit or the others keep their old places.
    if (u.mask & kLightBits) {
        // Emission order: directional lights, then spot, then point, each in slot order.
        static constexpr uint32_t kOrder[] = {kVsConstantsLightDirectional, kVsConstantsLightSpot,
                                              kVsConstantsLightPoint};
        // Runs across all three types. With a point light in slot 0, a directional in slot 1 and a
        // spot in slot 2, the places are slot 1 at 0, slot 2 at 1 and slot 0 at 2.
        uint32_t k = 0;
        for (uint32_t type : kOrder) {
            for (uint32_t slot = 0; slot < FF_LIGHT_SLOTS; ++slot) {
                D3DDDI_LIGHT light;
                if (!((s->ActiveSlotMask >> slot) & 1) || !ReadLight(s, slot, &light) || light.Type != type)
                    continue;
                // A light that moved finds another light's values, or stale ones, in its new
                // registers, so all three of its groups are rewritten even if the light itself did
                // not change.
                if (s->LightSlotPosition[slot] != k) {
                    u.mask |= (1ull << (kBitLightPosition0 + slot)) | (1ull << (kBitLightColors0 + slot)) |
                              (1ull << (kBitLightValues0 + slot));
                    s->LightSlotPosition[slot] = static_cast<uint8_t>(k);
                }
                UploadLight(u, slot, k, light);
                ++k;
            }
        }
        // Groups of slots that hold no enabled light have nothing to write.
        for (uint32_t slot = 0; slot < FF_LIGHT_SLOTS; ++slot) {
            // Active slots are passed over: UploadLight has cleared their bits, and one whose
            // light could not be read keeps them for a later upload.
            if ((s->ActiveSlotMask >> slot) & 1)
                continue;
            Clear(u, kBitLightPosition0 + slot);
            Clear(u, kBitLightColors0 + slot);
            Clear(u, kBitLightValues0 + slot);
        }
    }
    const float* m = s->Material;
    if (Has(u, kBitSceneAmbient)) {
        const uint32_t a = s->Ambient;
        // Ambient is packed as ARGB; its alpha is ignored. Red is ambient * material ambient +
        // emissive: 0x80 with 1.0 and 0.1 gives 0.502 + 0.1 = 0.602. A material change therefore
        // has to raise this bit as well.
        VsConstantsStore(u, kSceneAmbient, ((a >> 16) & 0xFF) / 255.0f * m[4] + m[12],
                         ((a >> 8) & 0xFF) / 255.0f * m[5] + m[13], (a & 0xFF) / 255.0f * m[6] + m[14], 1.0f);
        Clear(u, kBitSceneAmbient);
    }
    if (Has(u, kBitMaterial)) {
        VsConstantsStore(u, kMaterialDiffuse, m[0], m[1], m[2], m[3]);
        // The material array is ordered diffuse, ambient, specular, emissive, but the registers
        // are not, so the offsets run 0, 8, 12, 4.
        VsConstantsStore(u, kMaterialSpecular, m[8], m[9], m[10], m[11]);
        VsConstantsStore(u, kMaterialEmissive, m[12], m[13], m[14], m[15]);
        VsConstantsStore(u, kMaterialAmbient, m[4], m[5], m[6], m[7]);
        const float power = m[16];
        float threshold = 0.0f;
        // Zero, negative and NaN powers fail this test and keep a threshold of 0, which also
        // avoids dividing by zero.
        if (power > kPowerFloor) {
            // Solves x^power = 0.001 for the cosine below which the highlight is negligible: a
            // power of 10 gives about 0.501, a power of 1 gives 0.001.
            MathPow(&threshold, kPowerFloor, 1.0f / power);
            // Written as a negation so that a NaN result is replaced too.
            if (!(threshold >= 0.0f))
                threshold = 0.0f;
        }
        VsConstantsStore(u, kMaterialPower, power, threshold, 0.0f, 0.0f);
        Clear(u, kBitMaterial);
    }
}

} // namespace

// Tests the bits, with no floating-point comparison: exponent all ones and a nonzero mantissa.
// 0x7FC00000 counts as NaN, while infinity, 0x7F800000, does not.
uint32_t MatrixHasNaN(const float* m) {
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &m[i], sizeof(bits));
        if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0)
            return 1;
    }
    return 0;
}

float FloatCos(float angle) {
    return static_cast<float>(std::cos(static_cast<double>(angle)));
}

// Called before a draw with the bound program's node, after the key is up to date. Groups the
// program does not use are skipped and stay pending, so they are written when a later program
// needs them.
void UploadFixedVertexConstants(LH_DEVICE* device, const FFVS_PROGRAM_NODE* node) {
    if (!device || !device->FfVertexState || !device->Current3D)
        return;
    FFVS_STATE* s = device->FfVertexState;
    // The second word is widened before the shift: its 0x100 becomes bit 40, the ambient colour.
    Upload u{s, device->Current3D, uint64_t{s->TransformLightChanges} | (uint64_t{s->ConstantChanges[0]} << 32),
             IsGamePatchEnabled(device->Hal, 0, kVsConstantsGamePatchNaNGuard) != 0};
    const uint32_t matrices = BlendMatrices(s);
    // No mask bit covers this register. Comparing first avoids flagging it again on each upload.
    if ((s->Key[FFVS_KEY_WORD_FEATURES] & FFVS_K2_INDEXED_BLEND) &&
        std::memcmp(s->Constants[FFVS_INDEX_CONSTANT_REGISTER], kIndexConstant, sizeof kIndexConstant) != 0)
        VsConstantsStore(u, FFVS_INDEX_CONSTANT_REGISTER, kIndexConstant[0], kIndexConstant[1], kIndexConstant[2],
                         kIndexConstant[3]);

    // Goes first, because both matrix passes below read the view-projection product it caches.
    if (Has(u, kBitProjection) || Has(u, kBitViewProjection))
        UploadProjection(u);
    // World-view and normal matrices only while the program reads eye-space values.
    if ((u.mask & kWorldBits) && node && (node->UsageMask & kUsageEyeSpace)) {
        // Bits of matrices beyond the count stay set, ready for a program that blends more of
        // them.
        for (uint32_t i = 0; i < matrices; ++i)
            if (Has(u, kBitWorld0 + i))
                UploadWorld(u, i);
    }
    // Picks up what UploadWorld did not cover: matrices whose view or projection changed, and all
    // of them when the program reads no eye-space values.
    if (u.mask & kWvpBits) {
        for (uint32_t i = 0; i < matrices; ++i)
            if (Has(u, kBitWorldViewProjection0 + i))
                UploadWorldViewProjection(u, i);
    }
    if (s->Lighting)
        UploadLights(u);
    if (u.mask & kTextureBits) {
        for (uint32_t i = 0; i < FF_TEXTURE_MATRICES; ++i) {
            if (!Has(u, kBitTexture0 + i))
                continue;
            // Stage 3 lands at c28 and stage 5 at 112 + 20 = c132.
            const uint32_t reg = i < 4 ? kTexture0 + 4 * i : kTexture4 + 4 * i;
            MathTranspose(s->Constants[reg], s->TextureMatrices[i]);
            MatrixWritten(u, reg);
            Clear(u, kBitTexture0 + i);
        }
    }
    // The plain ambient colour, without the material, so it is uploaded regardless of lighting.
    if (Has(u, kBitAmbientColor)) {
        const uint32_t a = s->Ambient;
        VsConstantsStore(u, kAmbientColor, ((a >> 16) & 0xFF) / 255.0f, ((a >> 8) & 0xFF) / 255.0f, (a & 0xFF) / 255.0f,
                         1.0f);
        Clear(u, kBitAmbientColor);
    }
    const uint32_t features = s->Key[FFVS_KEY_WORD_FEATURES];
    const CONTEXT_3D* c = u.context;
    // One register shared by two groups: x and y hold the tween weights, z and w the point size
    // and viewport height. Each group writes its own half so the other survives.
    float* point = s->Constants[kTweenPoint];
    if (Has(u, kBitTween) && (features & kFeatureTween)) {
        point[0] = s->TweenFactor;
        point[1] = 1.0f - s->TweenFactor;
        MarkRegisters(u, kTweenPoint, 1);
        Clear(u, kBitTween);
    }
    if (features & kFeaturePointScale) {
        if (Has(u, kBitPointSize)) {
            float size;
            // Render states are stored as 32-bit words; the float's bits are copied, not
            // converted.
            std::memcpy(&size, &c->renderStates[D3DRS_POINTSIZE], sizeof(size));
            point[2] = size;
            // The viewport height has no bit of its own here, so a viewport change must raise the
            // point size bit.
            point[3] = static_cast<float>(c->viewport.height);
            MarkRegisters(u, kTweenPoint, 1);
            Clear(u, kBitPointSize);
        }
        if (Has(u, kBitPointScale)) {
            VsConstantsStore(u, kPointScale, s->PointScale[0], s->PointScale[1], s->PointScale[2], 1.0f);
            Clear(u, kBitPointScale);
        }
    }
    if (Has(u, kBitFog) && (features & kFeatureFog)) {
        float start, end, density;
        std::memcpy(&start, &c->renderStates[D3DRS_FOGSTART], sizeof(start));
        std::memcpy(&end, &c->renderStates[D3DRS_FOGEND], sizeof(end));
        std::memcpy(&density, &c->renderStates[D3DRS_FOGDENSITY], sizeof(density));
        // Linear fog, (end - d) / (end - start), becomes q * end - d * q. Start 10 and end 110
        // give q = 0.01 and q * end = 1.1, so d = 60 yields 0.5. Equal distances use q = 0 instead
        // of dividing by zero.
        const float q = end == start ? 0.0f : 1.0f / (end - start);
        // EXP2 squares d x density x factor inside the program, so its factor is the square root of log2 e.
        const float factor = s->FogMode == kVsConstantsFogExp2 ? kSqrtLog2E : kLog2E;
        // Holds the terms of every fog mode at once: y and w serve linear fog, z the exponential
        // modes.
        VsConstantsStore(u, kFog, density, q * end, density * factor, q);
        Clear(u, kBitFog);
    }
    // Writing back the remainder, not zero, preserves the skipped groups. While any bit remains,
    // UpdateFixedVertexShader calls this function again on later draws.
    s->TransformLightChanges = static_cast<uint32_t>(u.mask);
    s->ConstantChanges[0] = static_cast<uint32_t>(u.mask >> 32);
}
