// The fixed-function state blocks of a device as the device layer sees them: the vertex block, whose light
// array the light functions read, and the pixel block. Both are 64-byte aligned inside a larger heap block
// and own two buffers each; the fixed-function emulation fills the rest of them.
#pragma once

#include <cstddef>
#include <cstdint>

struct LH_DEVICE;

inline constexpr uint32_t FFVS_TOKEN_BUFFER_BYTES = 10242;
inline constexpr uint32_t FFVS_WORK_BUFFER_BYTES = 32768;
inline constexpr uint32_t FFPS_TOKEN_BUFFER_BYTES = 12290;
inline constexpr uint32_t FFPS_WORK_BUFFER_BYTES = 77824;
inline constexpr uint32_t FF_STATE_ALIGNMENT = 64;

// One light of the vertex block's light array: 29 words, word 26 in use, word 28 enabled.
struct FF_LIGHT {
    uint32_t Words[26];
    uint32_t InUse;
    uint32_t Reserved27;
    uint32_t Enabled;
};
static_assert(sizeof(FF_LIGHT) == 29 * 4);
static_assert(offsetof(FF_LIGHT, InUse) == 26 * 4);
static_assert(offsetof(FF_LIGHT, Enabled) == 28 * 4);

struct FF_LIGHT_ARRAY {
    uint32_t Count;    // lights created
    FF_LIGHT* Lights;  // private-heap block of Capacity records, or null; freed with the vertex block
    uint32_t Capacity; // records the block holds
};

struct alignas(64) FFVS_STATE {
    uint8_t* TokenBuffer;       // FFVS_TOKEN_BUFFER_BYTES
    uint8_t* WorkBuffer;        // FFVS_WORK_BUFFER_BYTES
    uint32_t DriverShaderCount; // driver-owned vertex shaders, handles -1 downwards
    FF_LIGHT_ARRAY LightArray;
    uint32_t ProgramKeyChanges;
    uint32_t ConstantChanges;
    uint32_t TransformLightChanges;
    uint32_t FeatureWord;
};

struct alignas(64) FFPS_STATE {
    uint8_t* TokenBuffer;       // FFPS_TOKEN_BUFFER_BYTES
    uint8_t* WorkBuffer;        // FFPS_WORK_BUFFER_BYTES
    uint32_t DriverShaderCount; // driver-owned pixel shaders, handles -1 downwards
    uint32_t ConstantRefreshFlag;
};

// Steps of device creation and teardown: the block with its two buffers (tag "DTz1"), stored in the device
// with the unaligned block beside it. 0, or 3 when any part cannot be allocated (nothing kept).
uint32_t CreateFfVertexState(LH_DEVICE* device);
uint32_t CreateFfPixelState(LH_DEVICE* device);
// Delete the driver-owned shaders the block counts, free its buffers and the block; null fields are skipped.
void DestroyFfVertexState(LH_DEVICE* device);
void DestroyFfPixelState(LH_DEVICE* device);
