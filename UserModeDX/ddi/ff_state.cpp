#include "UserModeDX/ddi/umd_device.h"

#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

void* AllocBlock(uint32_t size) {
    void* block = nullptr;
    if (AllocTagged(size, TAG_ENGINE_3D, &block) != HAL_OK)
        return nullptr;
    return block;
}

void FreeBlock(void* block) {
    if (block)
        FreeTagged(block);
}

// The record at the first 64-byte boundary of a block allocated 63 bytes larger than it.
template <typename T> T* Aligned(void* block) {
    const uintptr_t address =
        (reinterpret_cast<uintptr_t>(block) + FF_STATE_ALIGNMENT - 1) & ~static_cast<uintptr_t>(FF_STATE_ALIGNMENT - 1);
    return reinterpret_cast<T*>(address);
}

// Allocates the aligned record and its two buffers; all or nothing.
template <typename T> uint32_t CreateBlock(T** record, void** raw, uint32_t tokenBytes, uint32_t workBytes) {
    void* block = AllocBlock(static_cast<uint32_t>(sizeof(T)) + FF_STATE_ALIGNMENT - 1);
    auto* token = static_cast<uint8_t*>(AllocBlock(tokenBytes));
    auto* work = static_cast<uint8_t*>(AllocBlock(workBytes));
    if (!block || !token || !work) {
        FreeBlock(block);
        FreeBlock(token);
        FreeBlock(work);
        return HAL_NO_MEMORY;
    }
    T* state = Aligned<T>(block);
    state->TokenBuffer = token;
    state->WorkBuffer = work;
    *record = state;
    *raw = block;
    return HAL_OK;
}

template <typename T> void FreeBuffers(T* state, void** raw) {
    FreeBlock(state->TokenBuffer);
    FreeBlock(state->WorkBuffer);
    FreeBlock(*raw);
    *raw = nullptr;
}

} // namespace

uint32_t CreateFfVertexState(LH_DEVICE* device) {
    if (!device)
        return HAL_NOTHING_TO_DO;
    const uint32_t result =
        CreateBlock(&device->FfVertexState, &device->FfVertexBlock, FFVS_TOKEN_BUFFER_BYTES, FFVS_WORK_BUFFER_BYTES);
    // No light slot has been used yet.
    if (device->FfVertexState) {
        FFVS_STATE* state = device->FfVertexState;
        for (int32_t& slot : state->LightSlots)
            slot = FF_LIGHT_SLOT_UNUSED;
        // The constant image: zero except the fixed register nothing recomputes; the point-size and point-scale
        // groups are pending so that the first program that draws points gets them.
        std::memset(state->Constants, 0, sizeof(state->Constants));
        constexpr float kFixedRegister[4] = {0.0f, 0.5f, 1.0f, -1.0f};
        std::memcpy(state->Constants[FFVS_FIXED_CONSTANT_REGISTER], kFixedRegister, sizeof(kFixedRegister));
        state->ConstantChanges[0] |= FFVS_CONST_POINT_SIZE | FFVS_CONST_POINT_SCALE;
        state->NaNMask = 0;
        std::memset(state->LightSlotPosition, 0xFF, sizeof(state->LightSlotPosition));
        // Every part of the program key is computed at the first draw; the recorder's copies start at the
        // values of the default state; stage i reads coordinate set i.
        constexpr uint32_t kEveryChange = 0xFFFFFFFF, kStageReadsOwnSet = 0xFAC688;
        state->ProgramKeyChanges = kEveryChange;
        state->ColorVertex = 1;
        state->LocalViewer = 1;
        // The key's local-viewer bit follows the recorder's copy directly (no key pass recomputes it), so it
        // starts set with it: an application that sets the default value again changes nothing.
        constexpr uint32_t kKeyLocalViewer = 0x8;
        state->Key[FFVS_KEY_WORD_FEATURES] |= kKeyLocalViewer;
        state->PointScaleEnable = 0;
        state->PointScale[0] = state->PointScale[1] = state->PointScale[2] = 1.0f;
        state->Key[FFVS_KEY_WORD_TEXCOORD_INDEX] = kStageReadsOwnSet;
        // Texture space from clip space: x and y halved and moved by one half.
        std::memset(state->ClipToTexture, 0, sizeof(state->ClipToTexture));
        state->ClipToTexture[0] = state->ClipToTexture[5] = 0.5f;
        state->ClipToTexture[12] = state->ClipToTexture[13] = 0.5f;
        state->ClipToTexture[10] = state->ClipToTexture[15] = 1.0f;
    }
    // The texture-transform handlers read the texture matrices from here.
    if (device->FfVertexState && device->Hal && device->Hal->Current3D) {
        CONTEXT_3D* c = device->Hal->Current3D;
        c->texturing.textureMatrices = device->FfVertexState->TextureMatrices;
        c->ffVsConstDirty[FFVS_FIXED_CONSTANT_REGISTER / 32] |= 1u << (FFVS_FIXED_CONSTANT_REGISTER % 32);
        // The constant upload reads the application's constants until a generated program becomes current;
        // making one current points it at the generated image and marks that image's registers for upload.
        c->vsConstImage = c->vsFloatConstants;
        c->vsConstDirtyBits = c->constMaskVs;
        device->FfVertexState->ConstantSourceIsApplication = 1;
    }
    return result;
}

uint32_t CreateFfPixelState(LH_DEVICE* device) {
    if (!device)
        return HAL_NOTHING_TO_DO;
    const uint32_t result =
        CreateBlock(&device->FfPixelState, &device->FfPixelBlock, FFPS_TOKEN_BUFFER_BYTES, FFPS_WORK_BUFFER_BYTES);
    if (FFPS_STATE* state = device->FfPixelState) {
        // c0 = (0.5, 1, 2, 4) and c1 = (1/512, 1, 0, 0) with their register numbers and the low-register marker;
        // every stage is packed at the first draw; no cached program exists.
        constexpr float kUnits[4] = {0.5f, 1.0f, 2.0f, 4.0f};
        constexpr float kSmall[4] = {1.0f / 512.0f, 1.0f, 0.0f, 0.0f};
        constexpr uint8_t kLowRegisterMarker = 17, kHighRegisterMarker = 1, kLowRegisters = 11;
        std::memcpy(state->Constants[0], kUnits, sizeof kUnits);
        std::memcpy(state->Constants[1], kSmall, sizeof kSmall);
        for (uint32_t r = 0; r < FFPS_TOKEN_CONSTANTS; ++r) {
            state->ConstantRegister[r] = static_cast<uint8_t>(r);
            state->ConstantMarker[r] = r < kLowRegisters ? kLowRegisterMarker : kHighRegisterMarker;
        }
        state->Regenerate = FFPS_REGENERATE_ALL;
        for (uint16_t& list : state->Lists)
            list = FFPS_NO_NODE;
        state->FailedNodes = FFPS_NO_NODE;
        state->FreshNode = FFPS_NO_NODE;
    }
    return result;
}

void DestroyFfVertexState(LH_DEVICE* device) {
    if (!device || !device->FfVertexState)
        return;
    FFVS_STATE* state = device->FfVertexState;
    if (device->Hal && device->Hal->Current3D &&
        device->Hal->Current3D->texturing.textureMatrices == state->TextureMatrices)
        device->Hal->Current3D->texturing.textureMatrices = nullptr;
    // The driver's own vertex shaders of the fixed-function cache carry handles -1, -2, ...
    for (uint32_t i = 1; i <= state->DriverShaderCount; ++i) {
        SHADER_HANDLE_ARGS args{-static_cast<int32_t>(i), 1};
        HalDeleteVertexShaderFunc(device->Hal, &args);
    }
    if (state->LightArray.Lights)
        FreeBlock(state->LightArray.Lights);
    FreeBuffers(state, &device->FfVertexBlock);
    device->FfVertexState = nullptr;
}

void DestroyFfPixelState(LH_DEVICE* device) {
    if (!device || !device->FfPixelState)
        return;
    FFPS_STATE* state = device->FfPixelState;
    for (uint32_t i = 1; i <= state->DriverShaderCount; ++i) {
        SHADER_HANDLE_ARGS args{-static_cast<int32_t>(i), 1};
        HalDeletePixelShader(device->Hal, &args);
    }
    FreeBuffers(state, &device->FfPixelBlock);
    device->FfPixelState = nullptr;
}
