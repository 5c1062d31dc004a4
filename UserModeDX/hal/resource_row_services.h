// The resource row: what the render-state handlers and the surface layer ask of the resource engine, in one row
// of functions the resource engine registers when the driver is loaded (and the device layer again with the
// per-device parts, as it registers the 3D engine's row, state/engine_call_services.h). Through it a bound
// target gets its companion and its packed layout undone, the viewport and clip-plane handlers map through the
// resample transform, a new target keeps its listeners, a texture's content is copied between GPUs, the
// surface layer fills, stretches and converts on the CPU, and a released surface's companion stops standing
// in, so neither layer names a function of the resource engine. The records those calls take are here too.
// Before a row is registered every call fails (4), answers null or does nothing.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct HAL_SURFACE;
struct CONTEXT_3D;
struct BLT_REQUEST;
struct CPU_BLT_DESC;

// ---- the multi-GPU copy of a surface's content (the engine's slot 54): the surface and a control word
inline constexpr uint32_t MULTI_GPU_SYNC_KIND = 0x20000;    // bit 17
inline constexpr uint32_t MULTI_GPU_SYNC_DEST_SHIFT = 18;   // destination GPU, bits 18-19
inline constexpr uint32_t MULTI_GPU_SYNC_SOURCE_SHIFT = 20; // source GPU, bits 20-21
struct MULTI_GPU_SYNC_RECORD {
    HAL_SURFACE* Surface;
    uint32_t Control;
};
static_assert(sizeof(void*) != 4 || sizeof(MULTI_GPU_SYNC_RECORD) == 8);

// ---- the resample transform of a target drawn through a resampled companion surface
inline constexpr uint32_t BLT_QUAD_MODE_SCISSOR = 4;    // a scissor rectangle and the resample register fields
inline constexpr uint32_t BLT_QUAD_MODE_CLIP_PLANE = 5; // a clip plane's x, y and w through the inverse transform
struct BLT_QUAD_REQUEST {
    uint32_t Mode;
    uint32_t ResampleWord;
    uint32_t TargetWidth;
    uint32_t TargetHeight;
    int32_t Rect[4];   // mode 4 input: left, top, right, bottom
    float Plane[3];    // mode 5 input: x, y and w
    float RectOut[4];  // mode 4: left, top, right, bottom (inclusive)
    uint8_t Bytes[4];  // mode 4: b0 to b3
    uint32_t Words[5]; // mode 4: w0 to w4 (w4 bit 0 turns resampling on)
    float PlaneOut[3]; // mode 5
};

// ---- the single-pixel and row converters between internal surface formats (null: the pair cannot be converted)
using PIXEL_CONVERTER = uint32_t (*)(uint32_t pixel);
using PIXEL_ROW_CONVERTER = void (*)(const void* source, void* target, uint32_t count);

struct RESOURCE_CALL_ROW {
    // A bound target's companion (0 active or none needed, else the engine's failure), and the packing of a
    // small tiled surface undone (Ex) or done: 0 done or nothing to do, 1 not packable, 5 no space.
    uint32_t (*CreateCompanion)(HAL_CONTEXT* hal, HAL_SURFACE* surface);
    uint32_t (*FormatBlt)(HAL_CONTEXT* hal, HAL_SURFACE* surface);
    uint32_t (*FormatBltEx)(HAL_CONTEXT* hal, HAL_SURFACE* surface);
    // A rectangle or a clip plane through the resample transform: 0, or 4 when it cannot.
    uint32_t (*SetupBltQuad)(HAL_CONTEXT* hal, BLT_QUAD_REQUEST* request);
    // The listener entries of the bound target and depth surface kept in step with the context; 0.
    uint32_t (*UpdateTargetListeners)(CONTEXT_3D* context, uint32_t force);
    // The device's multi-GPU copy of a surface's content: the engine's answer, or 2 without an engine.
    uint32_t (*MultiGpuSync)(HAL_CONTEXT* hal, MULTI_GPU_SYNC_RECORD* record);
    // The processor's copies and fills of mapped surfaces.
    uint32_t (*CpuFillRect)(HAL_CONTEXT* hal, BLT_REQUEST* request);
    // The masked fill of a rectangle in the stored layout (CpuCopyBlocks).
    uint32_t (*CpuMaskedFillRect)(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t x, uint32_t y, uint32_t width,
                                  uint32_t height, uint32_t layoutFlag, uint32_t value, uint32_t mask,
                                  uint8_t* maskPlane);
    uint32_t (*CpuStretchBlt)(HAL_CONTEXT* hal, uint32_t key, CPU_BLT_DESC* desc, uint32_t index, uint8_t* maskPlane);
    PIXEL_CONVERTER (*GetPixelConverter)(uint32_t sourceCode, uint32_t targetCode);
    PIXEL_ROW_CONVERTER (*GetPixelRowConverter)(uint32_t sourceCode, uint32_t targetCode);
    // A surface about to be released stops being stood in for by its companion (its own memory back).
    void (*DeactivateSurfaceCompanion)(HAL_SURFACE* surface);
};

// Keeps the row (the last one registered counts); false, the row before kept, for a null row or one with an
// empty slot. The row describes code, not state: the process reset leaves it.
bool RegisterResourceCalls(const RESOURCE_CALL_ROW* row);
// The registered row; before one is registered, a row whose calls fail (4), answer null or do nothing.
const RESOURCE_CALL_ROW& ResourceCalls();
