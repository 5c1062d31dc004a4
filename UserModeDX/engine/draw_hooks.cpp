// The per-application draw hooks and their two tables. A hook runs once per state validation of the 3D
// engine (through the family hook slot) and watches what the application is about to draw: when it recognises
// one of the application's textures or shaders it adjusts a register word, the depth bias or the z-bias, and
// puts them back when the draw no longer matches. Texture contents are read only through the surface layer's
// readable view; a texture whose contents cannot be read, or that holds fewer bytes than the words compared,
// is not recognised.
#include "UserModeDX/engine/draw_hooks_services.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// ---- register words and blocks the hooks edit
constexpr uint32_t kBlockRaster = RegisterBlockOf(R_001F1C_SETUP); // register 0 is image word IMG_REG_1F1C
constexpr uint32_t kHookTextureUnitBlock = RegisterBlockOf(R_002180_TEXTURE_ADDRESS); // unit u: registers 4u to 4u + 3
constexpr uint32_t kRasterBit18 = 0x40000;
// The packed-constant word the constant-nudging hook lowers: component z of vertex constant 124.
constexpr uint32_t kNudgedConstant = 124;
constexpr uint32_t kNudgedComponent = 2;
static_assert(offsetof(PACKED_CONST_BLOCK, vertex) + kNudgedConstant * 16 + kNudgedComponent * 4 == 0xBC8);

// ---- gates: bits of the game-patch halves
constexpr uint32_t kGate2LowBias = 0x1;   // word 2 low: the depth- and z-bias hooks
constexpr uint32_t kGate2LowRaster = 0x2; // word 2 low: the texture hooks of bit 18
constexpr uint32_t kGate2HighCases = GAME_PATCH_2H_APP_CASES;
constexpr uint32_t kGate2HighChip9 = 0x80;
constexpr uint32_t kGate0LowVertex = 0x2;            // word 0 low: the fixed-function vertex hook
constexpr uint32_t kGate0LowDither = 0x2000000;      // word 0 low: the locking dither hook
constexpr uint32_t kPatch0LowBlendCase = 0x20000000; // word 0 low: written by the blend-texture hook

// ---- depth-bias values (float bits)
constexpr uint32_t kShaderBiasNear = 0x3812CCF7;   // 3.5e-5
constexpr uint32_t kShaderBiasFar = 0xB812CCF7;    // -3.5e-5
constexpr uint32_t kLargeTextureBias = 0xB851B717; // -5e-5
constexpr float kBiasStepDown = 1e-6f;
constexpr float kBiasStepUp = 0.001f;
constexpr float kConstantStep = 0.0001f;
constexpr uint32_t kShaderTokenBytes = 248;

// Texture format codes the hooks compare.
constexpr uint32_t kFormat101C = 0x101C;
constexpr uint32_t kFormat10400 = 0x10400;
constexpr uint32_t kFormat203C = 0x203C;
constexpr uint32_t kFormat20807 = 0x20807;
constexpr uint32_t kFormat20809 = 0x20809;

// The sequence the shader-driven bias hook recognises: none in this driver (see SetShaderBiasTokens).
std::vector<uint32_t>& ShaderBiasTokenStore() {
    static std::vector<uint32_t> tokens;
    return tokens;
}

uint32_t& ImageWord(CONTEXT_3D* c, uint32_t index) {
    return c->state.regImage->words[index];
}

uint32_t& Patch(HAL_CONTEXT* hal, uint32_t half) {
    return hal->GamePatch[half];
}

// Sets or clears bit 18 of the raster word; only a change marks the block.
void SetRasterBit18(CONTEXT_3D* c, bool on) {
    uint32_t& word = ImageWord(c, IMG_REG_1F1C);
    const uint32_t wanted = on ? word | kRasterBit18 : word & ~kRasterBit18;
    if (wanted == word)
        return;
    word = wanted;
    MarkRegisterBlockDirty(c, kBlockRaster, 0, 1);
}

// Changes bit 18 and marks the block whether or not the bit changed.
void ForceRasterBit18(CONTEXT_3D* c, bool on) {
    uint32_t& word = ImageWord(c, IMG_REG_1F1C);
    word = on ? word | kRasterBit18 : word & ~kRasterBit18;
    MarkRegisterBlockDirty(c, kBlockRaster, 0, 1);
}

HAL_SURFACE* StageTexture(const CONTEXT_3D* c, uint32_t stage) {
    return c->stages[stage].texture;
}

// The first n words of a texture's contents; false without a texture, without readable contents, or when the
// contents are shorter than n words.
template <size_t N> bool ReadWords(const HAL_SURFACE* texture, uint32_t (&out)[N], uint32_t n = N) {
    if (!texture || n > N)
        return false;
    uint32_t bytes = 0;
    const void* data = HalSurfaceReadableContents(texture, &bytes);
    if (!data || bytes < n * sizeof(uint32_t))
        return false;
    std::memcpy(out, data, n * sizeof(uint32_t));
    return true;
}

bool HasShape(const HAL_SURFACE* texture, uint32_t format, uint32_t width, uint32_t height) {
    return texture && HalSurfaceFormatCode(texture) == format && HalSurfaceWidth(texture) == width &&
           HalSurfaceHeight(texture) == height;
}

bool HasSize(const HAL_SURFACE* texture, uint32_t width, uint32_t height) {
    return texture && HalSurfaceWidth(texture) == width && HalSurfaceHeight(texture) == height;
}

bool FirstWordIs(const HAL_SURFACE* texture, uint32_t value) {
    uint32_t w[1];
    return ReadWords(texture, w) && w[0] == value;
}

uint32_t& DepthBias(CONTEXT_3D* c) {
    return c->renderStates[D3DRS_DEPTHBIAS];
}

float AsFloat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

uint32_t AsBits(float value) {
    return std::bit_cast<uint32_t>(value);
}

void MarkVertexBiasConstants(CONTEXT_3D* c) {
    c->vsConstDirtyMask |= 0x3;
}

// ---- the bit-18 texture hooks

// Bit 18 on while the recognised stage-0 texture is drawn.
void HookStageZeroMarker(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowRaster))
        return;
    uint32_t w[4];
    const bool recognised =
        ReadWords(StageTexture(c, 0), w) && w[0] == 0xEEEEEEEE && w[2] == 0x7AE87B09 && w[3] == 0x0A2AABBF;
    SetRasterBit18(c, recognised);
}

// Bit 18 off while one of four stage-0 textures is drawn, each known by its words 2 and 3 and whether a
// stage-1 texture goes with it.
void HookPairedTextures(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowRaster))
        return;
    struct PAIR {
        bool withStage1;
        uint32_t word2, word3;
    };
    static constexpr PAIR kPairs[] = {{false, 0x70209020, 0x252BABAA},
                                      {false, 0x0009000B, 0xB5B5B5B5},
                                      {true, 0xA577BE3A, 0x832D2F3D},
                                      {true, 0x84739D15, 0x292D272E}};
    bool recognised = false;
    uint32_t w[4];
    if (ReadWords(StageTexture(c, 0), w)) {
        const bool stage1 = StageTexture(c, 1) != nullptr;
        for (const PAIR& p : kPairs)
            recognised = recognised || (p.withStage1 == stage1 && w[2] == p.word2 && w[3] == p.word3);
    }
    SetRasterBit18(c, !recognised);
}

// Bit 18 off while a recognised stage-0 texture is drawn over a recognised stage-1 texture.
void HookTwoStageTextures(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowRaster))
        return;
    const bool recognised = FirstWordIs(StageTexture(c, 0), 0x9249FFFE) && FirstWordIs(StageTexture(c, 1), 0xFF000000);
    SetRasterBit18(c, !recognised);
}

// Bit 18 on while a small square stage-0 texture of black or clear contents is drawn.
void HookSquareTextures(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowRaster))
        return;
    const HAL_SURFACE* t = StageTexture(c, 0);
    bool recognised = false;
    const uint32_t side = t ? HalSurfaceWidth(t) : 0;
    if (t && HalSurfaceHeight(t) == side && (side == 32 || side == 64 || side == 128)) {
        uint32_t w[2];
        recognised =
            (ReadWords(t, w, 1) && w[0] == 0) || (ReadWords(t, w, 2) && w[0] == 0xFF000000 && w[1] == 0xFF000000);
    }
    SetRasterBit18(c, recognised);
}

// Bit 18 off while one large stage-0 texture is drawn; without a stage-0 texture nothing changes.
void HookLargeTextureMarker(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowRaster))
        return;
    const HAL_SURFACE* t = StageTexture(c, 0);
    if (!t)
        return;
    SetRasterBit18(c, !(HasShape(t, kFormat10400, 512, 512) && FirstWordIs(t, 0x7B8C944F)));
}

// Bit 18 off while a stage-0 texture whose first word is one of seven values is drawn; without a stage-0
// texture nothing changes.
void HookFirstWordList(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowRaster))
        return;
    const HAL_SURFACE* t = StageTexture(c, 0);
    if (!t)
        return;
    static constexpr uint32_t kWords[] = {0x00FFFFFF, 0x4A68CEB9, 0xFF000000, 0xFF070605,
                                          0xFF464C42, 0xFF727272, 0xFF878988};
    uint32_t w[1];
    bool recognised = false;
    if (ReadWords(t, w))
        for (uint32_t word : kWords)
            recognised = recognised || w[0] == word;
    SetRasterBit18(c, !recognised);
}

// Bit 18 on (block marked every time) while a small stage-0 texture is drawn with clipping off.
void HookUnclippedTexture(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowRaster))
        return;
    const HAL_SURFACE* t = StageTexture(c, 0);
    if (!(HasShape(t, kFormat203C, 32, 32) && FirstWordIs(t, 0x308) && c->renderStates[D3DRS_CLIPPING] == 0))
        return;
    MarkStateDirty(c, RSID_CLIPPING);
    ForceRasterBit18(c, true);
}

// ---- the viewport hooks

// Bit 18 off while the depth range is reversed and ends at or below 0.51.
void HookReversedDepthRange(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_HIGH) & kGate2HighCases))
        return;
    const CONTEXT3D_VIEWPORT& v = c->viewport;
    SetRasterBit18(c, !(v.maxZ < v.minZ && v.maxZ <= 0.51f));
}

// Bit 18 off (block marked every time) for one small viewport.
void HookSmallViewport(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_HIGH) & kGate2HighCases))
        return;
    const CONTEXT3D_VIEWPORT& v = c->viewport;
    if (v.x == 810 && v.y == 552 && v.width == 210 && v.height == 210)
        ForceRasterBit18(c, false);
}

// ---- other register words

// Volume textures of 512 x 512 x 4 on the stages of the draw get a fixed filtering choice.
void HookVolumeTextures(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_HIGH) & kGate2HighCases))
        return;
    const uint32_t stages = c->pixelStageCount < HW_TEXTURE_UNITS ? c->pixelStageCount : HW_TEXTURE_UNITS;
    for (uint32_t i = 0; i < stages; ++i) {
        const HAL_SURFACE* t = StageTexture(c, i);
        if (!t || HalSurfaceDimensionCount(t) != 3 || !HasSize(t, 512, 512) || HalSurfaceDepth(t) != 4)
            continue;
        uint32_t& word = ImageWord(c, ImageTextureUnitWord(i, 2));
        word = (word & ~0x28u) | 0x10u;
        word = (word & ~0x6u) | 0x1u;
        MarkRegisterBlockDirty(c, kHookTextureUnitBlock, 4 * i + 2, 1);
    }
}

// Dithering forced on while a white stage-0 texture of one format is drawn; the texture is locked for the read.
void HookLockedDitherTexture(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_0_LOW) & kGate0LowDither))
        return;
    HAL_SURFACE* t = StageTexture(c, 0);
    if (!t || LockSurfaceAllocation(hal, t, SURFACE_LOCK_READ_ONLY) != HAL_OK)
        return;
    if (HalSurfaceFormatCode(t) == kFormat101C && FirstWordIs(t, 0xFFFFFFFF)) {
        ImageWord(c, IMG_REG_2888) |= S_002888_DITHER(1);
        MarkRegisterBlockDirty(c, HW_BLOCK_OUTPUT_CONTROL, 0, 1);
        MarkStateDirty(c, RSID_DITHERENABLE);
    }
    UnlockSurfaceAllocation(hal, t);
}

// Lowers one packed vertex constant while two recognised textures are bound to stages 1 and 2.
void HookConstantNudge(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_HIGH) & kGate2HighChip9))
        return;
    const HAL_SURFACE* t1 = StageTexture(c, 1);
    const HAL_SURFACE* t2 = StageTexture(c, 2);
    if (!(HasShape(t1, kFormat20809, 256, 256) && FirstWordIs(t1, 0xFFFF) && HasSize(t2, 64, 64) &&
          FirstWordIs(t2, 0x9009FBFC)))
        return;
    c->state.constBlock->vertex.constants[kNudgedConstant][kNudgedComponent] -= kConstantStep;
    SetRegisterDirtyBit(c, kNudgedConstant);
    MarkStateDirty(c, RSID_DEPTHBIAS);
}

// A game-patch bit that follows whether a black texture is alpha-blended without the alpha test.
void HookBlendedTexture(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return;
    const HAL_SURFACE* t = StageTexture(c, 0);
    const bool recognised = HasShape(t, kFormat20807, 64, 64) && FirstWordIs(t, 0) &&
                            c->renderStates[D3DRS_ALPHATESTENABLE] == 0 && c->renderStates[D3DRS_ALPHABLENDENABLE] == 1;
    uint32_t& word = Patch(hal, GAME_PATCH_0_LOW);
    word = recognised ? word | kPatch0LowBlendCase : word & ~kPatch0LowBlendCase;
}

// A driver-generated vertex program after a change of the fixed-function vertex record: bit 18 off when words
// 12 and 13 of the record are both non-zero; the change word's low four bits are cleared either way.
void HookFixedFunctionVertex(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_0_LOW) & kGate0LowVertex))
        return;
    if (c->currentVertexShader >= 0 || !(c->ffVertexChange & CONTEXT3D_FF_VERTEX_CHANGED))
        return;
    if (c->ffVertexRecord && AsFloat(c->ffVertexRecord[12]) != 0.0f && AsFloat(c->ffVertexRecord[13]) != 0.0f)
        ForceRasterBit18(c, false);
    c->ffVertexChange &= ~0xFu;
}

// ---- bias hooks

// The z-bias a recognised draw saved goes back.
void HookRestoreZBias(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowBias) || c->hookSave == CONTEXT3D_HOOK_SAVE_EMPTY)
        return;
    c->renderStates[D3DRS_ZBIAS] = c->hookSave;
    c->hookSave = CONTEXT3D_HOOK_SAVE_EMPTY;
    MarkStateDirty(c, RSID_ZBIAS);
}

// The depth bias moved by one step while a recognised texture is drawn. The save word keeps the application's
// own value: a bias that still holds the hook's nudged value is not saved again (so repeated recognised draws do
// not drift and the restore returns exactly the application's value), while a value the application set since
// is saved in its place.
uint32_t NudgedBias(const CONTEXT_3D* c, float step) {
    return AsBits(AsFloat(c->hookSave) + step);
}

void NudgeDepthBias(CONTEXT_3D* c, float step) {
    if (c->hookSave == CONTEXT3D_HOOK_SAVE_EMPTY || DepthBias(c) != NudgedBias(c, step))
        c->hookSave = DepthBias(c);
    DepthBias(c) = NudgedBias(c, step);
}

// The saved bias goes back while the bias still holds the nudged value; one the application set since stays.
// True when the bias changed.
bool RestoreDepthBias(CONTEXT_3D* c, float step) {
    if (c->hookSave == CONTEXT3D_HOOK_SAVE_EMPTY)
        return false;
    const bool ours = DepthBias(c) == NudgedBias(c, step);
    if (ours)
        DepthBias(c) = c->hookSave;
    c->hookSave = CONTEXT3D_HOOK_SAVE_EMPTY;
    return ours;
}

void HookWideTextureBias(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowBias))
        return;
    const HAL_SURFACE* t = StageTexture(c, 0);
    if (HasShape(t, kFormat10400, 2048, 512) && FirstWordIs(t, 0x3AB242B2)) {
        NudgeDepthBias(c, -kBiasStepDown);
        MarkStateDirty(c, RSID_DEPTHBIAS);
    } else {
        RestoreDepthBias(c, -kBiasStepDown); // no state is marked
    }
}

void HookSquareTextureBias(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !(Patch(hal, GAME_PATCH_2_LOW) & kGate2LowBias))
        return;
    const HAL_SURFACE* t = StageTexture(c, 0);
    uint32_t w[2];
    if (HasShape(t, kFormat10400, 256, 256) && ReadWords(t, w) && w[0] == 0x73F07BD1 && w[1] == 0xDD5D77DD) {
        NudgeDepthBias(c, kBiasStepUp);
        MarkStateDirty(c, RSID_DEPTHBIAS);
    } else if (RestoreDepthBias(c, kBiasStepUp)) {
        MarkStateDirty(c, RSID_DEPTHBIAS);
    }
}

// A fixed depth bias in place of the current one. The current one is kept in save unless it is one of the
// hook's own fixed values (a repeated replacement, or a switch from one fixed value to the other), so that
// save always holds the application's value.
void ReplaceDepthBias(CONTEXT_3D* c, uint32_t* save, uint32_t value, std::span<const uint32_t> own) {
    bool ownValue = false;
    for (uint32_t v : own)
        ownValue = ownValue || DepthBias(c) == v;
    if (!ownValue)
        *save = DepthBias(c);
    DepthBias(c) = value;
    MarkVertexBiasConstants(c);
}

// A depth bias that holds the fixed value goes back to the saved one.
void RestoreReplacedBias(CONTEXT_3D* c, uint32_t save, uint32_t value) {
    if (DepthBias(c) != value)
        return;
    DepthBias(c) = save;
    MarkVertexBiasConstants(c);
}

bool ShaderMatches(CONTEXT_3D* c) {
    const std::vector<uint32_t>& tokens = ShaderBiasTokenStore();
    if (tokens.size() * sizeof(uint32_t) != kShaderTokenBytes || c->currentVertexShader == 0)
        return false;
    const VS_OBJECT_ENTRY* e = FindVertexShaderEntry(c, c->currentVertexShader);
    return e && e->TokenCopy && e->TokenCopySize == kShaderTokenBytes &&
           std::memcmp(e->TokenCopy, tokens.data(), kShaderTokenBytes) == 0;
}

// Two fixed depth biases for one vertex shader of the application, chosen by the stage-0 texture.
void HookShaderBias(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return;
    uint32_t& save = c->hookShaderBiasSave;
    if (!ShaderMatches(c)) {
        RestoreReplacedBias(c, save, kShaderBiasNear);
        RestoreReplacedBias(c, save, kShaderBiasFar);
        return;
    }
    const HAL_SURFACE* t = StageTexture(c, 0);
    uint32_t w[3];
    const bool read = ReadWords(t, w);
    static constexpr uint32_t kOwn[] = {kShaderBiasNear, kShaderBiasFar};
    const bool near = read && ((HasSize(t, 256, 128) && w[0] == 0x92490001 && w[1] == 0x24924 && w[2] == 0x5AA983CE) ||
                               (HasSize(t, 128, 64) && w[0] == 0x9249000B && w[1] == 0xB6D24 && w[2] == 0x31654A28));
    if (near)
        ReplaceDepthBias(c, &save, kShaderBiasNear, kOwn);
    else
        RestoreReplacedBias(c, save, kShaderBiasNear);
    const bool far = read && HasSize(t, 128, 128) && w[0] == 0x100 && w[1] == 0 && w[2] == 0x5B2D6BAF;
    if (far)
        ReplaceDepthBias(c, &save, kShaderBiasFar, kOwn);
    else
        RestoreReplacedBias(c, save, kShaderBiasFar);
}

// A fixed depth bias while one of the application's large textures is drawn.
void HookLargeTextureBias(HAL_CONTEXT* hal, void*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return;
    static constexpr uint32_t kWords[] = {0x5CDA, 0x7B65, 0xA5BA, 0xFE58, 0x43D84BD8, 0x5CDA64DA};
    const HAL_SURFACE* t = StageTexture(c, 0);
    uint32_t w[1];
    bool recognised = false;
    if (HasShape(t, kFormat10400, 2048, 2048) && ReadWords(t, w))
        for (uint32_t word : kWords)
            recognised = recognised || w[0] == word;
    static constexpr uint32_t kOwn[] = {kLargeTextureBias};
    if (recognised)
        ReplaceDepthBias(c, &c->hookLargeTextureBiasSave, kLargeTextureBias, kOwn);
    else
        RestoreReplacedBias(c, c->hookLargeTextureBiasSave, kLargeTextureBias);
}

constexpr APP_HOOK_ENTRY kFirstTable[] = {
    {61, HookVolumeTextures},      {158, HookReversedDepthRange},  {198, HookSquareTextures},
    {213, HookLargeTextureMarker}, {216, HookRestoreZBias},        {218, HookShaderBias},
    {240, HookFirstWordList},      {242, HookStageZeroMarker},     {246, HookPairedTextures},
    {247, HookTwoStageTextures},   {261, HookLockedDitherTexture}, {270, HookUnclippedTexture},
    {273, HookRestoreZBias},       {332, HookConstantNudge},       {301, HookSmallViewport},
    {92, HookWideTextureBias},     {129, HookBlendedTexture},      {56, HookFixedFunctionVertex},
    {347, HookLargeTextureBias},   {348, HookLargeTextureBias},    {APP_HOOK_TABLE_END, nullptr},
};
constexpr APP_HOOK_ENTRY kSecondTable[] = {{378, HookSquareTextureBias}, {APP_HOOK_TABLE_END, nullptr}};

} // namespace

const APP_HOOK_ENTRY* FirstDrawHookTable() {
    return kFirstTable;
}

const APP_HOOK_ENTRY* SecondDrawHookTable() {
    return kSecondTable;
}

void SetShaderBiasTokens(std::span<const uint32_t> tokens) {
    ShaderBiasTokenStore().assign(tokens.begin(), tokens.end());
}
