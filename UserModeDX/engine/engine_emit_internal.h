// What the emission modules read of the hardware context, its adapter and its current 3D context, and the
// services of the modules they call.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// GPU 0's record (null without an adapter).
inline HW_GPU_INFO* EmitGpu0(HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
}
inline uint32_t EmitChipType(HAL_CONTEXT* hal) {
    HW_GPU_INFO* gpu = EmitGpu0(hal);
    return gpu ? gpu->Head.ChipType : HW_CHIP_UNKNOWN;
}
inline uint32_t EmitFamilyIndex(HAL_CONTEXT* hal) {
    HW_GPU_INFO* gpu = EmitGpu0(hal);
    return gpu ? gpu->Head.FamilyIndex : 0;
}
inline uint32_t EmitLastSyncValue(HAL_CONTEXT* hal) {
    HW_GPU_INFO* gpu = EmitGpu0(hal);
    return gpu ? gpu->LastSyncValue : 0;
}
inline void SetEmitLastSyncValue(HAL_CONTEXT* hal, uint32_t value) {
    if (HW_GPU_INFO* gpu = EmitGpu0(hal))
        gpu->LastSyncValue = value;
}
inline uint32_t EmitSetting(HAL_CONTEXT* hal, uint32_t index) {
    return hal && hal->Settings && index < DRIVER_SETTINGS_WORDS ? hal->Settings[index] : 0;
}
// Capability word n of the engine limits block (word 25 is the flag word).
inline uint32_t EmitCapabilityWord(HAL_CONTEXT* hal, uint32_t n) {
    return hal && hal->EngineLimits && n < HW_ENGINE_LIMIT_WORDS ? hal->EngineLimits[n] : 0;
}
inline uint32_t EmitCapabilities(HAL_CONTEXT* hal) {
    return EmitCapabilityWord(hal, HW_LIMIT_CAPS);
}
// The adapter's register-feature word.
inline uint32_t EmitFeatureWord(HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->FeatureWord ? *hal->HwAdapter->FeatureWord : 0;
}
inline uint32_t EmitGamePatch(HAL_CONTEXT* hal, uint32_t half) {
    return hal && half < HAL_GAME_PATCH_WORDS ? hal->GamePatch[half] : 0;
}

// The render-state record of the current 3D context (null without one).
inline CONTEXT_3D_STATE* EmitState(HAL_CONTEXT* hal) {
    return hal && hal->Current3D ? Context3DState(hal->Current3D) : nullptr;
}
inline HW_REG_IMAGE* EmitImage(HAL_CONTEXT* hal) {
    CONTEXT_3D_STATE* state = EmitState(hal);
    return state ? state->regImage : nullptr;
}
// Image word n of the current 3D context (0 without one).
inline uint32_t EmitImageWord(HAL_CONTEXT* hal, uint32_t n) {
    HW_REG_IMAGE* image = EmitImage(hal);
    return image && n < HW_REG_IMAGE_WORDS ? image->words[n] : 0;
}

// ---- services of later modules
// The depth state derived per draw from the alpha test, the pixel program, stencil and depth writes: the
// early depth compare, the level-2 depth buffer and the hierarchical stencil of shadow-volume passes.
void ComputeDerivedDepthState(HAL_CONTEXT* hal);
// Whether the stencil state of the current 3D context can change no stencil value (1) or not (0); with the
// outputs (either may be null), whether it is a depth-pass or a depth-fail shadow-volume counting pass.
uint32_t ClassifyShadowVolumeStencil(HAL_CONTEXT* hal, uint32_t* depthPass, uint32_t* depthFail);
// The pixel shader's output description: its flag byte (bit 3: extra outputs) and 3-bit output count.
void QueryPixelShaderOutputs(CONTEXT_3D* context, uint32_t* flagByte, uint32_t* count);
// Bit 0 of the constant block's output word and, when set, the output count in bits 11 to 13 of its count word.
void SetConstBlockOutputs(CONTEXT_3D* context, uint32_t set, uint32_t count);
// Bit 0 of the current vertex program's flag word.
void SetVertexProgramOutputFlag(CONTEXT_3D* context, uint32_t set);
// The kind-8 pixel-state word of a context (CONTEXT3D_KIND8_STATE::pixelStateWord; its value 3 turns on bit 4 of
// the shader-support kind word); 0 for null.
uint32_t QueryKind8StateWord(CONTEXT_3D* context);
