// What the hardware context and its neighbours use of the resource engine: the per-device engine's creation
// and release, the state save before a 2D operation, and the two operation slots called from outside the
// engine. The engine's own sources define the table and its record.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"

struct HAL_SURFACE;

// Creates the device's resource engine into *field; 0, or nonzero when it cannot be made.
uint32_t CreateResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field);
// Writes the surface-size statistics when enabled, releases the engine and clears the field.
uint32_t DestroyResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field);
// Saves and marks dirty the 3D state a 2D operation disturbs; returns a flag word.
uint32_t PrepareEngineStateForBlt(HAL_CONTEXT* context, HAL_SURFACE* surface, HAL_SURFACE* companion);

// ---- RESOURCE_ENGINE_OPS slots used from outside the engine
inline constexpr uint32_t RESOURCE_ENGINE_SLOT_GET_TILE_SIZE = 34;
inline constexpr uint32_t RESOURCE_ENGINE_SLOT_MULTI_GPU_SYNC = 54;
inline constexpr uint32_t RESOURCE_ENGINE_NOTHING_TO_DO = 2; // slot 54 on a single GPU

// Slot 34: tile width in pixels and tile height in rows of an internal format code.
using PFN_RESOURCE_GET_TILE_SIZE = uint32_t (*)(HAL_CONTEXT* context, uint32_t formatCode, uint32_t* tileWidth,
                                                uint32_t* tileHeight);

// The record of slot 54: the surface and a control word.
inline constexpr uint32_t MULTI_GPU_SYNC_KIND = 0x20000;    // bit 17
inline constexpr uint32_t MULTI_GPU_SYNC_DEST_SHIFT = 18;   // destination GPU, bits 18-19
inline constexpr uint32_t MULTI_GPU_SYNC_SOURCE_SHIFT = 20; // source GPU, bits 20-21
struct MULTI_GPU_SYNC_RECORD {
    HAL_SURFACE* Surface;
    uint32_t Control;
};
static_assert(sizeof(void*) != 4 || sizeof(MULTI_GPU_SYNC_RECORD) == 8);

// Slot 54: copies the surface's content between GPUs; RESOURCE_ENGINE_NOTHING_TO_DO on one GPU.
using PFN_RESOURCE_MULTI_GPU_SYNC = uint32_t (*)(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);

// The resource engine's rows and operations, and the pixel converters.
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"
