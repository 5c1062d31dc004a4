// What the texture binding, the sampler handlers and the texture-stage handlers share: the unit words, the
// stage descriptors, the stage values, the bound texture and its attributes, and the marks. Private to the
// render state.
#pragma once

#include <bit>
#include <cstdint>

#include "UserModeDX/hal/resource_row_services.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/texture_state.h"

namespace tex {

using namespace rs;

inline constexpr uint32_t kBlockFilterKernel = 30;
inline constexpr uint32_t kBlockTextureUnits = RegisterBlockOf(R_002180_TEXTURE_ADDRESS);
inline constexpr uint32_t kBlockBorderColors = 47;

// Unit word numbers.
inline constexpr uint32_t kWordAddress = 0, kWordSize = 1, kWordSampler = 2, kWordBorder = 3;

// Surface bits the texture binding reads ("state bits" are the surface's bit word, the "second flag word" its
// third flag word).
inline constexpr uint32_t kStateColorKeyed = 1u << 17;
inline constexpr uint32_t kStateContentChanged = 1u << 18;
inline constexpr uint32_t kStatePendingTiled = 1u << 22;
inline constexpr uint32_t kStateSmallLevel = 1u << 23;
inline constexpr uint32_t kStateDepthCompare = 1u << 30;
inline constexpr uint32_t kFlagDepthBiasTexture = 1u << 0; // set by the upload on application 275's texture
inline constexpr uint32_t kFlagReprogram = 1u << 1;
inline constexpr uint32_t kFlagProjectionRule = 1u << 2;
inline constexpr uint32_t kFlagRelabelled = 1u << 16;
inline constexpr uint32_t kKindRenderTargets = 0xFFFFFF80; // kind flags from 0x80 up
inline constexpr uint32_t kKindNeverMapped = 1u << 28;

// Texture types (the 3-bit surface attribute).
inline constexpr uint32_t kType2D = 2, kTypeVolume = 3, kTypeCube = 4;

// Engine capability bits (the adapter's engine capability word).
inline constexpr uint32_t kCapFeature6 = 1u << 6, kCapBit10 = 1u << 10, kCapBit18 = 1u << 18, kCapBit22 = 1u << 22;

inline uint32_t& Unit(CONTEXT_3D* c, uint32_t s, uint32_t k) {
    return Reg(c, ImageTextureUnitWord(s, k));
}
inline void MarkUnit(CONTEXT_3D* c, uint32_t s, uint32_t k) {
    MarkRegisterBlockDirty(c, kBlockTextureUnits, 4 * s + k, 1);
}
inline void Mark(CONTEXT_3D* c, uint32_t id, uint32_t s) {
    MarkStateDirty(c, MakeRenderStateId(id, s));
}
// Stage descriptor word k (0 flags, 1 colour operation, 2 alpha operation) of stages 0 to 7; null above.
inline uint32_t* Descriptor(CONTEXT_3D* c, uint32_t s, uint32_t k = 0) {
    FFPS_RECORD* f = Ffps(c);
    return f && s < TEXTURE_FF_STAGES ? &f->stageDescriptors[s][k] : nullptr;
}
inline uint32_t St(const CONTEXT_3D* c, uint32_t s, uint32_t n) {
    return c->stages[s].state[n];
}
inline float StF(const CONTEXT_3D* c, uint32_t s, uint32_t n) {
    return BitsFloat(c->stages[s].state[n]);
}
inline TEXTURE_DRAW_STATE* TexDraw(CONTEXT_3D* c) {
    return c->shaderSupport ? &c->shaderSupport->texture : nullptr;
}
// Counts a change of what a pixel shader of version 1.3 or older is patched for (the textures' kinds and types,
// the coordinate indices, the projected stages): its linked variant is patched again at the next draw.
inline void CountTextureStateChange(CONTEXT_3D* c) {
    if (c->shaderSupport)
        ++c->shaderSupport->textureStateCounter;
}
// The stage's texture: a bound surface with the texture kind flag, else none.
inline HAL_SURFACE* StageTexture(const CONTEXT_3D* c, uint32_t s) {
    HAL_SURFACE* t = c->stages[s].texture;
    return t && (t->KindFlags & SURFACE_KIND_TEXTURE) ? t : nullptr;
}
inline uint32_t TextureType(const HAL_SURFACE* t) {
    return (t->Bits & SURFACE_BITS_SHAPE_MASK) >> SURFACE_BITS_SHAPE_SHIFT;
}
inline uint32_t FormatId(const HAL_SURFACE* t) {
    return t->Format & 0xFF;
}
inline bool IsDepthTexture(const HAL_SURFACE* t) {
    return t && (t->Format == SURFACE_FORMAT_D24X8 || t->Format == SURFACE_FORMAT_D24S8);
}
inline uint32_t CapsWord(const CONTEXT_3D* c, uint32_t n) {
    const HAL_CONTEXT* hal = c->owner;
    return hal && hal->EngineLimits ? hal->EngineLimits[n] : 0;
}
// Stages of the device (the caps block's texture-stage count), at most 16.
inline uint32_t DeviceStages(const CONTEXT_3D* c) {
    const uint32_t n = CapsWord(c, HW_LIMIT_TEXTURE_STAGES);
    return n < TEXTURE_STAGES ? n : TEXTURE_STAGES;
}
inline uint32_t Setting(const CONTEXT_3D* c, uint32_t n) {
    return c->owner && c->owner->Settings ? c->owner->Settings[n] : 0;
}
inline uint32_t AppId(const CONTEXT_3D* c) {
    return c->owner ? c->owner->ApplicationId : 0;
}

// Reads the first `count` 32-bit words of a texture's data through a lock of its allocation; false (nothing
// read) when the lock fails or the allocation holds fewer bytes. The lock is always undone.
bool ReadTextureWords(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t* words, uint32_t count);

// Application 275's depth-bias texture (game-patch word 2L bit 0): a 256 x 256 DXT1 texture recognised, when
// its allocation is never CPU-mapped, by the mark its upload left (bit 0 of its second flag word), otherwise by
// its first two data words read through a lock.
bool IsDepthBiasRuleTexture(CONTEXT_3D* c, HAL_SURFACE* t);

// Border bookkeeping of stage s (addressing handlers).
void BorderBookkeeping(CONTEXT_3D* c, uint32_t s);

} // namespace tex
