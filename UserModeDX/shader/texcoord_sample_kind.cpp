// Whether a texture coordinate feeds a depth texture: the vertex program then scales it by the depth-texture
// factors and the texture-coordinate word records it.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kPatch0HDepthCoordinates = 1u << 3; // VKTDW_GamePatchFlags_0H
constexpr uint32_t kSampleKindDepth = 2;
constexpr uint8_t kDeclSkip = 0x8;    // texture-slot flag: the declaration reads no coordinate for a stage
constexpr uint8_t kDeclSampled = 0x2; // texture-slot flag: the coordinate is sampled (ps_2_0 and later)

// The stage that samples coordinate i under the bound ps_1_4 or later pixel shader; false when none does.
bool RemappedStage(CONTEXT_3D* c, uint32_t i, uint32_t* stage) {
    *stage = i;
    if (c->currentPixelShader == 0 || c->psTable == nullptr)
        return true;
    PS_OBJECT_ENTRY* entry = FindPixelShaderEntry(c, c->currentPixelShader);
    const auto* ps = entry != nullptr ? static_cast<const PS_COMPILE_STATE*>(entry->compileState) : nullptr;
    if (ps == nullptr || ps->VersionToken < D3DPS_VERSION(1, 4))
        return true;
    const bool v2 = ps->VersionToken >= D3DPS_VERSION(2, 0);
    for (const PS_TEX_SLOT& s : ps->TexSlots) {
        if (s.Texture == PS_SLOT_FREE || (s.Flags & kDeclSkip) != 0 || (v2 && (s.Flags & kDeclSampled) == 0))
            continue;
        if (s.Coordinate == i) {
            *stage = s.Texture;
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t QueryTexcoordSampleKind(CONTEXT_3D* context, uint32_t i) {
    HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
    if (hal == nullptr || (hal->GamePatch[GAME_PATCH_0_HIGH] & kPatch0HDepthCoordinates) == 0)
        return 0;
    uint32_t stage = i;
    if (!RemappedStage(context, i, &stage) || stage >= CONTEXT3D_STAGE_RECORDS)
        return 0;
    const HAL_SURFACE* texture = context->stages[stage].texture;
    if (texture == nullptr)
        return 0;
    return texture->Format == SURFACE_FORMAT_D24S8 || texture->Format == SURFACE_FORMAT_D24X8 ? kSampleKindDepth : 0;
}
