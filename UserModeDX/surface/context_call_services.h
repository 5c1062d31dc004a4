// The calls surface management makes of the 3D context and the 3D engine above it, in one row the render-state
// layer fills: the current context's pipeline sync and GPU mask, the few words of a context's record a blit or
// a render operation reads (its GPU mask, multi-GPU mode, stamp, first render target and count of counted
// blits), the dirty marks of the bindings that read a surface the CPU or a blit changed, the reprogramming of
// the texture units a surface is bound to, and the engine's multi-GPU plan of a new target, its drop of a
// surface from the bindings and its GPU load graph. Surface management calls these through the row, so it
// reads no field of a 3D context and names no function of the layers above it. The render-state layer
// registers its row when the driver is loaded (and the device layer again with the per-device parts); before
// that each call does nothing (the load graph answers 4) and each read answers 0 or null.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct HAL_SURFACE;
struct CONTEXT_3D;

struct SURFACE_CONTEXT_ROW {
    // The current 3D context's pipeline sync of the kind (the sync slot of its operations); 0.
    uint32_t (*EmitSync)(HAL_CONTEXT* hal, uint32_t kind);
    // On an adapter with more than one GPU stores the mask of the GPUs the following packets go to in the
    // current 3D context; 0.
    uint32_t (*SetGpuMask)(HAL_CONTEXT* hal, uint32_t mask);
    // A 3D context's GPU mask, its multi-GPU mode, its stamp word, its render target `index` (null past the
    // last) and its count of counted blits; 0 or null for a null context.
    uint32_t (*GpuMask)(const CONTEXT_3D* context);
    uint32_t (*MultiGpuMode)(const CONTEXT_3D* context);
    uint32_t (*StampWord)(const CONTEXT_3D* context);
    HAL_SURFACE* (*RenderTarget)(const CONTEXT_3D* context, uint32_t index);
    uint32_t (*CountedBlits)(const CONTEXT_3D* context);
    // Adds one to the context's count of counted blits.
    void (*CountBlit)(CONTEXT_3D* context);
    // Dirty marks of a context: its render targets; its stream sources; every stream binding of the buffer
    // (with the stream-change word); every pixel stage and vertex sampler the texture is bound to.
    void (*MarkTargetsDirty)(CONTEXT_3D* context);
    void (*MarkStreamsDirty)(CONTEXT_3D* context);
    void (*MarkStreamBindings)(CONTEXT_3D* context, const HAL_SURFACE* buffer);
    void (*MarkTextureBindings)(CONTEXT_3D* context, const HAL_SURFACE* texture);
    // Programs again every texture unit of the context the surface is bound to.
    void (*ProgramTextureUnits)(CONTEXT_3D* context, HAL_SURFACE* surface);
    // The 3D engine's: the multi-GPU plan of a new render target, a surface dropped from the current context's
    // bindings, and one GPU's load graph drawn onto a target (its answer).
    void (*PlanMultiGpuRendering)(HAL_CONTEXT* hal, HAL_SURFACE* target);
    void (*InvalidateBoundSurface)(HAL_CONTEXT* hal, HAL_SURFACE* surface);
    uint32_t (*BlitGpuOverlay)(HAL_CONTEXT* hal, uint32_t gpu, HAL_SURFACE* target);
};

// Keeps the row (the last one registered counts); false, the row before kept, for a null row or one with an
// empty slot. The row describes code, not state: the process reset leaves it.
bool RegisterSurfaceContextRow(const SURFACE_CONTEXT_ROW* row);
// The registered row; before one is registered, a row whose calls do nothing (the load graph answers 4) and whose
// reads answer 0 or null.
const SURFACE_CONTEXT_ROW& SurfaceContextCalls();
