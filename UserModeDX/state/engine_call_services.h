// The 3D engine's calls for the subsystems below it, in one row the engine fills: the 3D contexts a blit or a
// fill makes for itself, the pipeline syncs, the draw entry (the draw context, the CPU-processed draw bodies,
// the draw operations and the second draw function), the draw-state validation, the constant and pixel-variant
// words a render-state handler rebuilds, the multi-GPU plan of a new target, a surface dropped from the
// bindings, and the GPU load graphs drawn on present. The render-state handlers, the surface and resource
// engines, the draw paths and the video module call the engine through this row, so none of them names a
// function of the engine. The engine registers its row when the driver is loaded (and the device layer again
// with the per-device parts); before that every call fails (4) or does nothing.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct HAL_SURFACE;
struct CONTEXT_3D;
struct DRAW_ARGS;
struct INDEXED_DRAW_ARGS;
struct DRAW_INFO_RECORD;

struct ENGINE_CALL_ROW {
    // 3D contexts: 0 success, 3 out of memory or failed engine operation, 4 not found / already linked.
    uint32_t (*CreateContext3D)(HAL_CONTEXT* hal, CONTEXT_3D** out);
    uint32_t (*InsertContext3D)(HAL_CONTEXT* hal, CONTEXT_3D* context);
    uint32_t (*SelectContext3D)(HAL_CONTEXT* hal, CONTEXT_3D* context);
    uint32_t (*ReleaseContext3D)(HAL_CONTEXT* hal, CONTEXT_3D* context);
    // The pipeline sync of the kind; 0.
    uint32_t (*EmitPipelineSync)(HAL_CONTEXT* hal, uint32_t kind);
    // The current 3D context's image of register 0x2050 (0 without one).
    uint32_t (*EmitImage2050)(HAL_CONTEXT* hal);
    // Draw-state validation: 0, or 4 when a step set the validation error.
    uint32_t (*ValidateDrawState)(HAL_CONTEXT* hal);
    // The draw entry: the draw context, the draw operations of the context's kind, the second draw function
    // and the bodies of the draws whose vertices are processed on the CPU.
    uint32_t (*CreateDrawContext)(HAL_CONTEXT* hal);
    uint32_t (*DestroyDrawContext)(HAL_CONTEXT* hal);
    uint32_t (*QueryDrawInfo)(HAL_CONTEXT* hal, DRAW_INFO_RECORD* record);
    uint32_t (*HalDrawPrimitive2)(HAL_CONTEXT* hal, uint32_t primitiveType, DRAW_ARGS* draw);
    uint32_t (*DrawPrimitiveBody)(HAL_CONTEXT* hal, uint32_t primitiveType, DRAW_ARGS* draw);
    uint32_t (*DrawIndexedPrimitiveBody)(HAL_CONTEXT* hal, uint32_t primitiveType, INDEXED_DRAW_ARGS* draw);
    // The words a render-state handler rebuilds: the packed constants (0) and the pixel variant's field word.
    uint32_t (*BuildPackedConstants)(CONTEXT_3D* context);
    void (*SetPixelVariantFieldWord)(CONTEXT_3D* context, uint32_t word);
    // The multi-GPU plan of a new render target, and a surface dropped from the current context's bindings.
    void (*PlanMultiGpuRendering)(HAL_CONTEXT* hal, HAL_SURFACE* target);
    void (*InvalidateBoundSurface)(HAL_CONTEXT* hal, HAL_SURFACE* surface);
    // The GPU load graphs: one GPU's onto a target, and all of them onto the surface about to be shown.
    uint32_t (*BlitGpuOverlay)(HAL_CONTEXT* hal, uint32_t gpu, HAL_SURFACE* target);
    void (*BlitGpuOverlayAndRecord)(HAL_CONTEXT* hal, HAL_SURFACE* target);
};

// Keeps the row (the last one registered counts); false, the row before kept, for a null row or one with an
// empty slot. The row describes code, not state: the process reset leaves it.
bool RegisterEngineCalls(const ENGINE_CALL_ROW* row);
// The registered row; before one is registered, a row whose calls fail (4) or do nothing.
const ENGINE_CALL_ROW& EngineCalls();
