// What the hardware context and its neighbours use of the resource engine: the per-device engine's creation
// and release, the state save before a 2D operation, and the two operation slots called from outside the
// engine. The engine's own sources define the table and its record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/resource_row_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

struct HAL_SURFACE;

// Creates the device's resource engine into *field; 0, or nonzero when it cannot be made.
uint32_t CreateResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field);
// Writes the surface-size statistics when enabled, releases the engine and clears the field.
uint32_t DestroyResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field);
// Saves and marks dirty the 3D state a 2D operation disturbs; returns a flag word.
uint32_t PrepareEngineStateForBlt(HAL_CONTEXT* context, HAL_SURFACE* surface, HAL_SURFACE* companion);

// ---- the clear request: built zeroed by the Clear entry, one per rectangle, and handed to TrackSurfaceUse,
// which passes it on to the engine's clear slot. It is a render-operation record (surface_services.h): flags,
// fill words, mask words, targets, the engine's packed depth-stencil words, the depth-stencil surface, colour,
// depth, stencil, the 3D context and the rectangle.
using CLEAR_REQUEST = RENDER_OP_DESC;
inline constexpr uint32_t CLEAR_TARGET_SLOTS = RENDER_OP_TARGET_SLOTS;
inline constexpr uint32_t CLEAR_FLAG_TARGET = RENDER_OP_TARGETS;
inline constexpr uint32_t CLEAR_FLAG_DEPTH = RENDER_OP_DEPTH;
inline constexpr uint32_t CLEAR_FLAG_STENCIL = RENDER_OP_STENCIL;
inline constexpr uint32_t CLEAR_FLAG_APPLICATION = RENDER_OP_RECORD; // bit 27: a clear the application asked for

// ---- RESOURCE_ENGINE_OPS slots used from outside the engine
inline constexpr uint32_t RESOURCE_ENGINE_SLOT_GET_TILE_SIZE = 34;
inline constexpr uint32_t RESOURCE_ENGINE_SLOT_MULTI_GPU_SYNC = 54;
inline constexpr uint32_t RESOURCE_ENGINE_NOTHING_TO_DO = 2; // slot 54 on a single GPU

// Slot 34: tile width in pixels and tile height in rows of an internal format code.
using PFN_RESOURCE_GET_TILE_SIZE = uint32_t (*)(HAL_CONTEXT* context, uint32_t formatCode, uint32_t* tileWidth,
                                                uint32_t* tileHeight);

// Slot 54 (its record, MULTI_GPU_SYNC_RECORD, is hal/resource_row_services.h's): copies the surface's content
// between GPUs; RESOURCE_ENGINE_NOTHING_TO_DO on one GPU.
using PFN_RESOURCE_MULTI_GPU_SYNC = uint32_t (*)(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);
// Runs the device's slot 54 on the record: its answer, or RESOURCE_ENGINE_NOTHING_TO_DO without an engine or
// a slot.
uint32_t RunMultiGpuSync(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);

// The resource engine's rows and operations, and the pixel converters.
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"

// ---- the resample transform of a target drawn through a resampled companion surface (its request,
// BLT_QUAD_REQUEST, is hal/resource_row_services.h's)
// Maps a rectangle or a clip plane through the resample transform: 0, or 4 when it cannot.
uint32_t SetupBltQuad(HAL_CONTEXT* context, BLT_QUAD_REQUEST* request);
// Keeps the listener entries of the bound render target and depth surface in step with the context and
// recomputes the draw-state fields derived from them (multisample mode, depth flags); returns 0.
uint32_t UpdateTargetListeners(CONTEXT_3D* context, uint32_t force);
// Draws the deferred colour clear kept with the depth surface into the render target, through the fill context,
// and ends the pair's fast-clear state: 0, or 4 when the draw fails or a surface is missing.
uint32_t ResolveDeferredColorClear(HAL_CONTEXT* context, HAL_SURFACE* renderTarget, HAL_SURFACE* depthStencil);

// ---- the video module's post-processing scaler, as the resource engine's 3D copies read it
// Its mode (0x80, 0x90 and 0x91 carry their own sharpness; 0x90 and 0x91 with VIDEO_SCALER_ADAPTIVE are the
// adaptive scaler), its sharpness byte, and the scratch surface a two-pass copy may borrow (owned by the video
// module, null when there is none). The video module keeps the record in its video context and hands it over
// through the query it registers (RegisterVideoScalerQuery); the resource engine names nothing of that module.
inline constexpr uint32_t VIDEO_SCALER_ADAPTIVE = 0x20;
struct VIDEO_SCALER_STATE {
    uint32_t Mode;
    uint32_t Flags; // VIDEO_SCALER_ADAPTIVE
    uint8_t Sharpness;
    HAL_SURFACE* Scratch;
};
// The scaler record of a hardware context's video context, or null when it has none.
using VIDEO_SCALER_QUERY = const VIDEO_SCALER_STATE* (*)(const HAL_CONTEXT* hal);
// Keeps the query (the last one registered counts; a null query is refused and the one before kept). It
// describes code, not state: the process reset leaves it. Before one is registered no context has a scaler.
bool RegisterVideoScalerQuery(VIDEO_SCALER_QUERY query);
// The fields of that record: 0 or null without a video context.
uint32_t VideoScalerMode(const HAL_CONTEXT* hal);
uint32_t VideoScalerFlags(const HAL_CONTEXT* hal);
uint8_t VideoScalerSharpness(const HAL_CONTEXT* hal);
HAL_SURFACE* VideoScratchSurface(const HAL_CONTEXT* hal);

// This subsystem's row of per-device parts (hal/device_part_services.h), which the device layer registers.
struct DEVICE_PART_ROW;
const DEVICE_PART_ROW* ResourceDevicePart();
// The resource engine's row of calls for the layers below it (hal/resource_row_services.h), registered when the
// driver is loaded. It is kept apart from the functions it names, so that every call through it goes through
// their symbols.
const RESOURCE_CALL_ROW* ResourceCallRow();
