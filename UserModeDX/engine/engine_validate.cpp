// The validation steps of the 3D engine around the emission: the size limits, the first step of every
// validation with its per-application depth-bias cases, the derived-state step, the render-target binding
// with its surface listeners, and the render-state hook that counts frames for the simulator.
#include <cstdio>
#include <cstring>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kZBiasState = 47;      // D3DRS_ZBIAS: the stored value of RSID_ZBIAS
constexpr uint32_t kDepthBiasState = 195; // D3DRS_DEPTHBIAS: a float
constexpr RENDER_STATE_ID kZBiasId = RSID_ZBIAS;
// The pixel shader's extra-output count in the fixed-function record's stage-count word.
constexpr uint32_t kExtraOutputCountShift = 11;
constexpr uint32_t kExtraOutputCountMask = 7u << kExtraOutputCountShift;
constexpr uint32_t kListenerKindTarget = 4;
constexpr uint32_t kListenerKindDepth = 4;

// The words at the start of the chip block that the validation resets before every draw.
struct CHIP_BLOCK_PIXEL_WORDS {
    uint32_t perDrawPixelWord;
    uint32_t pixelProgramBinding;
    uint32_t afterBinding[4]; // the register-triple words among them
};
static_assert(sizeof(CHIP_BLOCK_PIXEL_WORDS) <= HAL_CHIP_BLOCK_BYTES);

CHIP_BLOCK_PIXEL_WORDS* ChipWords(HAL_CONTEXT* hal) {
    return static_cast<CHIP_BLOCK_PIXEL_WORDS*>(hal->ChipBlock);
}

float FloatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t BitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// "Fits": the surface's internal format code, its size and the first dword of its locked contents.
bool Fits(HAL_SURFACE* surface, uint32_t format, uint32_t contents, uint32_t width, uint32_t height) {
    return surface && HalSurfaceFormatCode(surface) == format && HalSurfaceFirstDword(surface) == contents &&
           HalSurfaceWidth(surface) == width && HalSurfaceHeight(surface) == height;
}

bool SoftwareVertexPathActive(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    if (EmitSetting(hal, DS_VKTDW_ForceSWTLPath))
        return context->swvpContext != nullptr;
    return context->validateStreams != 0;
}

// The per-application depth-bias cases; they read only what the surfaces record about their contents.
void AdjustDepthBias(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    uint32_t& zbias = context->renderStates[kZBiasState];
    uint32_t& depthBias = context->renderStates[kDepthBiasState];
    const uint32_t oldZBias = zbias, oldDepthBias = depthBias;
    SHADER_SUPPORT* support = context->shaderSupport;
    HAL_SURFACE* texture0 = context->stages[0].texture;
    switch (hal->ApplicationId) {
        case 91:
            if (SoftwareVertexPathActive(hal, context)) {
                if (support)
                    support->savedAppValue = zbias;
                zbias = static_cast<uint32_t>(-1);
            }
            break;
        case 216: {
            if (!texture0 || !context->validateStreams)
                break;
            context->deviceKind = 4;
            int32_t candidate = static_cast<int32_t>(zbias);
            if (Fits(texture0, 66560, 0x18A3B5B5, 256, 256))
                candidate = -2;
            else if (Fits(texture0, 8234, 0x06FFF2B3, 64, 64))
                candidate = -2048;
            else if (context->stampWord == 0x0132383C && Fits(texture0, 133129, 0x924900FF, 256, 128))
                candidate = -3;
            else if (Fits(texture0, 133129, 0x924900FF, 256, 256))
                candidate = 1;
            zbias = static_cast<uint32_t>(candidate);
            break;
        }
        case 234:
            if (Fits(texture0, 8252, 0, 128, 128) && FloatOf(depthBias) == 0.0f &&
                SoftwareVertexPathActive(hal, context)) {
                if (support)
                    support->savedFloatValue = static_cast<uint32_t>(static_cast<int32_t>(FloatOf(depthBias)));
                depthBias = BitsOf(0.0001f);
            }
            break;
        case 273:
            if (Fits(context->stages[3].texture, 8252, 0x16161616, 64, 64))
                zbias = (texture0 && HalSurfaceFirstDword(texture0) == 0x08204A28) ? 1u : static_cast<uint32_t>(-2);
            break;
        default:
            break;
    }
    if (zbias != oldZBias || depthBias != oldDepthBias)
        MarkStateDirty(context, kZBiasId);
}

} // namespace

// The pixel shader's extra outputs as the fixed-function area of the packed-constant block records them: bit 0
// of its output word, and with it set the output count in bits 11 to 13 of its stage-count word (the low four
// bits of that word keep the stage count). A context without a constant block has nothing to record.
void SetConstBlockOutputs(CONTEXT_3D* context, uint32_t set, uint32_t count) {
    FFPS_RECORD* record = context ? context->ffpsRecord : nullptr;
    if (!record)
        return;
    if (!set) {
        record->outputWord &= ~FFPS_OUT_LAST_WRITES;
        return;
    }
    record->outputWord |= FFPS_OUT_LAST_WRITES;
    record->stageCountWord =
        (record->stageCountWord & ~kExtraOutputCountMask) | (count << kExtraOutputCountShift & kExtraOutputCountMask);
}

// The pixel shader's extra outputs as the current vertex program records them: bit 0 of its flag word. Nothing
// is recorded while no vertex program is bound.
void SetVertexProgramOutputFlag(CONTEXT_3D* context, uint32_t set) {
    SHADER_SUPPORT* support = context ? context->shaderSupport : nullptr;
    VS_VARIANT* program = support ? support->currentVertexProgram : nullptr;
    if (!program)
        return;
    if (set)
        program->Flags |= VS_VARIANT_PIXEL_OUTPUTS;
    else
        program->Flags &= ~VS_VARIANT_PIXEL_OUTPUTS;
}

// The current pixel-shader variant takes bits 6 to 13 of the word as its register-0x2888 field, which its load
// writes into the register; without a current variant there is nothing to keep.
void SetPixelVariantFieldWord(CONTEXT_3D* context, uint32_t word) {
    PS_VARIANT* variant = context ? CurrentPixelVariant(context) : nullptr;
    if (variant)
        variant->Field2888 = static_cast<uint8_t>(G_002888_BLEND_CONTROL(word));
}

uint32_t EngineSetLimits(HAL_CONTEXT* hal) {
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    if (!context)
        return 0;
    context->validateFlags |= ENGINE_VALIDATE_VERTEX_PROGRAM | ENGINE_VALIDATE_PIXEL_PROGRAM;
    context->regImageSize = ENGINE_REG_IMAGE_BYTES;
    context->constBlockSize = ENGINE_CONST_BLOCK_BYTES;
    context->engineLimit = ENGINE_LIMIT_VALUE;
    context->blockCount = ENGINE_BLOCK_COUNT;
    return 0;
}

uint32_t EngineBeginValidate(HAL_CONTEXT* hal) {
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    if (!context)
        return 0;
    CHIP_BLOCK_PIXEL_WORDS* chip = ChipWords(hal);
    HW_GPU_INFO* gpu = EmitGpu0(hal);
    if (gpu && gpu->Engine3D.ReemitWord) {
        context->fullEmit = 1;
        if (chip)
            chip->pixelProgramBinding = 0;
        gpu->Engine3D.ReemitWord = 0;
    }
    if (chip) {
        chip->perDrawPixelWord = 0xFFFFFFFFu;
        for (uint32_t& word : chip->afterBinding)
            word = 0;
    }
    if (context->ops && context->ops->pfnGetPixelStageCount)
        context->pixelStageCount = context->ops->pfnGetPixelStageCount(hal);
    if (EmitGamePatch(hal, GAME_PATCH_2_LOW) & 1)
        AdjustDepthBias(hal, context);
    return 0;
}

uint32_t EngineUpdateDerivedState(HAL_CONTEXT* hal) {
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    SHADER_SUPPORT* support = context ? context->shaderSupport : nullptr;
    if (!context || !support)
        return 0;
    // A deferred clear whose pair was broken is drawn into the pixels before anything else.
    if (context->targetEngineFlags & CONTEXT3D_ENGINE_RESOLVE_PENDING) {
        context->targetEngineFlags &= ~CONTEXT3D_ENGINE_RESOLVE_PENDING;
        if (!(context->targetEngineFlags & CONTEXT3D_ENGINE_RESOLVE_FROM_DS)) {
            if (HAL_SURFACE* target = context->renderTargets[0])
                ResolveDeferredColorClear(hal, target, target->ClearPartner);
        } else if (HAL_SURFACE* depth = context->depthStencil) {
            ResolveDeferredColorClear(hal, depth->ClearPartner, depth);
        }
    }
    // Outputs of the pixel shader.
    if (context->pixelShaderBound) {
        if (hal->Kind == HAL_CONTEXT_KIND_SHARED) {
            if (QueryKind8StateWord(context) == 3)
                support->kindWord |= 0x10;
            else
                support->kindWord &= ~0x10u;
        }
        uint32_t flagByte = 0, count = 0;
        QueryPixelShaderOutputs(context, &flagByte, &count);
        if (!(flagByte & 0x8)) {
            if (support->outputWord & 1) {
                support->outputWord &= ~1u;
                SetConstBlockOutputs(context, 0, 0);
                SetVertexProgramOutputFlag(context, 0);
            }
        } else if (context->validateStreams) {
            SetVertexProgramOutputFlag(context, 1);
            support->outputWord |= 1;
            support->texcoordWord = (support->texcoordWord & ~(7u << 10)) | (count & 7) << 10;
        } else {
            SetConstBlockOutputs(context, 1, count & 7);
        }
    } else {
        support->outputWord &= ~1u;
        SetConstBlockOutputs(context, 0, 0);
    }
    // The sampling kind of the eight texture coordinates.
    if (EmitGamePatch(hal, GAME_PATCH_0_HIGH) & 0x8) {
        for (uint32_t i = 0; i < 8; ++i) {
            if (QueryTexcoordSampleKind(context, i))
                support->texcoordWord |= 1u << i;
            else
                support->texcoordWord &= ~(1u << i);
        }
    }
    // The derived depth state.
    if ((support->flags & SHADER_FLAG_INIT_24) || context->fullEmit || context->gpuMaskGrew ||
        (hal->ApplicationId == 143 && (EmitGamePatch(hal, GAME_PATCH_2_HIGH) & 0x80)))
        ComputeDerivedDepthState(hal);
    // The engine state a 2D operation needs.
    uint32_t result = support->flags;
    if (support->flags & SHADER_FLAG_PREPARE_2D) {
        support->flags &= ~SHADER_FLAG_PREPARE_2D;
        HAL_SURFACE* surface =
            (support->flags & SHADER_FLAG_PREPARE_DEPTH) ? context->depthStencil : context->renderTargets[0];
        HAL_SURFACE* companion = surface ? HalSurfaceCompanion(surface) : nullptr;
        result = PrepareEngineStateForBlt(hal, surface, companion);
        context->fullEmit = 1;
    }
    // The depth-stencil surface's bit 7 is cleared after every derived-state step.
    if (HAL_SURFACE* depth = context->depthStencil)
        SetHalSurfaceFlagWord(depth, HalSurfaceFlagWord(depth) & ~0x80u);
    return result;
}

uint32_t EngineSetRenderTarget(HAL_CONTEXT* hal, uint32_t index, HAL_SURFACE* surface, uint32_t isColour) {
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    if (!context)
        return 0;
    const auto key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    if (isColour) {
        if (index >= CONTEXT3D_RENDER_TARGETS)
            return 0;
        HAL_SURFACE* old = context->renderTargets[index];
        const uint32_t bit = 1u << (index + 1);
        if (old && (context->listenerMask & bit)) {
            RemoveSurfaceListener(old, kListenerKindTarget, key, index + 1);
            context->listenerMask &= ~bit;
        }
        context->renderTargets[index] = surface;
        return 0;
    }
    HAL_SURFACE* old = context->depthStencil;
    if (surface != old && EmitChipType(hal) == HW_CHIP_SIMULATOR) {
        RENDER_OP_DESC use{};
        use.DepthStencil = old;
        TrackSurfaceUse(hal, &use);
    }
    if (old && (context->listenerMask & 1)) {
        RemoveSurfaceListener(old, kListenerKindDepth, key, 0);
        context->listenerMask &= ~1u;
    }
    context->depthStencil = surface;
    return 0;
}

uint32_t EngineRenderStateHook(HAL_CONTEXT* hal, uint32_t value) {
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    if (!context || value == 0)
        return 0;
    SHADER_SUPPORT* support = context->shaderSupport;
    if (support && EmitFamilyIndex(hal) == 0) {
        if (support->frameCounter == 0) {
            support->frameCounter = 1;
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(support->frameCounter));
            support->frameCounter++;
            SimFrameMarker(hal, text);
            SimCommand3(hal);
        }
    }
    context->frameMark = 1;
    return 0;
}

void EngineNoOp(HAL_CONTEXT*) {}
void EngineNoOp(HAL_CONTEXT*, uint32_t) {}
