// The steps that frame every draw entry: the render-target preparation before the draw, the per-application
// draw skip, and the epilogue that puts the render target's memory bit back after a draw into a target outside
// local video memory.
#include <cstdint>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// The depth surface's fast-clear bits in its second flag word: its contents are tracked across GPUs.
constexpr uint32_t kDepthTrackedBits = 0x20 | 0x40;
// The use descriptor handed to the surface tracking: 360 bytes, the operation word first and the 3D context
// in the word after it.
constexpr uint32_t kUseDepthByPixelProgram = 0x300000;

// The application whose translucent untextured quads are dropped, with the profile on.
constexpr uint32_t kAppDropTranslucentQuads = 136;
constexpr uint32_t kTopModulate = 4, kTopDisable = 1, kTaTFactor = 3;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;

// The chip type whose render target may lie outside local video memory, and the epilogue's packet.
constexpr uint32_t kRenderTargetNotLocal = 0x1; // bit 0 of register 0x2040
constexpr uint32_t kSyncAfterAperture = 1;
constexpr uint32_t kEpilogueDwords = 3;
constexpr uint32_t kClassRegisters = 1;

} // namespace

bool PixelProgramWritesDepth(const CONTEXT_3D* c) {
    if (c == nullptr || c->currentPixelShader == 0 || c->engineDrawState == nullptr)
        return false;
    const auto* variant = static_cast<const PS_VARIANT*>(c->engineDrawState->pixelBind.currentVariant);
    return variant != nullptr && variant->WritesDepth != 0;
}

void PrepareDrawRenderTarget(HAL_CONTEXT* context) {
    if (context == nullptr || context->Current3D == nullptr)
        return;
    CONTEXT_3D* c = context->Current3D;
    if (!PixelProgramWritesDepth(c))
        return;
    // The pixel program writes depth: the targets are programmed again, a tracked depth surface records the
    // use, and the depth buffer's level-1 use stays off.
    MarkStateDirty(c, RSID_RENDER_TARGETS);
    if (c->depthStencil != nullptr && (c->depthStencil->Flags2 & kDepthTrackedBits) != 0) {
        RENDER_OP_DESC use{};
        use.Flags = kUseDepthByPixelProgram;
        use.Context3D = c;
        TrackSurfaceUse(context, &use);
    }
    if (c->engineDrawState != nullptr)
        c->engineDrawState->changeFlags |= DRAW_CHANGE_PIXEL_WRITES_DEPTH;
}

uint32_t SkipDrawByProfile(HAL_CONTEXT* context) {
    if (context == nullptr || context->Current3D == nullptr)
        return 0;
    if (context->ApplicationId != kAppDropTranslucentQuads ||
        (context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) == 0)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const uint32_t* rs = c->renderStates;
    const bool drop = c->currentPixelShader == 0 && (c->pixelConstant4Color >> 24) == 0 &&
                      c->stages[0].state[tstage::ALPHAOP] == kTopModulate &&
                      c->stages[0].state[tstage::ALPHAARG2] == kTaTFactor &&
                      c->stages[1].state[tstage::ALPHAOP] == kTopDisable && rs[D3DRS_ZENABLE] == 0 &&
                      rs[D3DRS_STENCILENABLE] == 0 && rs[D3DRS_ALPHABLENDENABLE] != 0 &&
                      rs[D3DRS_SRCBLEND] == kBlendSrcAlpha && rs[D3DRS_DESTBLEND] == kBlendInvSrcAlpha;
    if (!drop)
        return 0;
    if (HAL_SURFACE* texture = c->stages[0].texture; texture != nullptr && texture->DropMark == 0)
        texture->DropMark = 1;
    return 1;
}

void EmitDrawEpilogue(HAL_CONTEXT* context) {
    if (context == nullptr || context->Current3D == nullptr)
        return;
    CONTEXT_3D* c = context->Current3D;
    if (!UmdChipTraits(c->chipType).ApertureDrawEpilogue || c->state.regImage == nullptr ||
        (c->state.regImage->words[IMG_REG_2040] & kRenderTargetNotLocal) == 0)
        return;
    HW_GPU_INFO* gpu = FirstGpuInfo(context);
    if (gpu == nullptr)
        return;
    // The render target lies outside local video memory: after the draw the engine's kept pair goes back
    // with the bit cleared.
    EmitSync3D(context, kSyncAfterAperture);
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{kEpilogueDwords, kClassRegisters, &at, 0};
    if (CmdBufReserve(context, &request) != 0 || at == nullptr)
        return;
    gpu->Shadow2040 &= ~kRenderTargetNotLocal;
    at[0] = RENDER_TARGET_PAIR_HEADER;
    at[1] = gpu->Shadow2040;
    at[2] = gpu->Shadow2044;
    const uint32_t written = kEpilogueDwords;
    CmdBufCommit(context, &written);
}
