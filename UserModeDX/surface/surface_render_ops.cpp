// Rendering operations as surface management sees them: the announcement of an operation (recorded in the
// surface histories where a depth surface keeps a resampled companion, the per-application adjustments, the
// multi-GPU ownership of the render target, then the resource engine's clear slot), and the turn of an
// operation into the stored orientation of render targets kept turned, and back.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_resource.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// The surface-placement word's bit that keeps histories of the depth operations on a resampled depth surface.
constexpr uint32_t PLACEMENT_RECORD_DEPTH_HISTORY = 0x100000;
constexpr uint32_t FLAG2_DEPTH_RECORDED = 0x100000; // second flag word, while the operation runs
constexpr uint32_t FLAG3_STENCIL_WITH_DEPTH = 0x10; // third flag word of a depth surface

constexpr uint32_t APP_STENCIL_WITH_DEPTH = 318;
constexpr uint32_t APP_WHOLE_TARGET_A = 331; // operations without a rectangle cover the render targets
constexpr uint32_t APP_WHOLE_TARGET_B = 378;
constexpr uint32_t ALL_CHANNELS = 0xFFFFFFFF;

constexpr uint32_t MULTI_GPU_MODE_FIRST_SPLIT = 1;
constexpr uint32_t MULTI_GPU_MODE_SECOND_SPLIT = 2;
constexpr uint32_t OWNER_SHIFT = 28; // owner word bits 28-31: the GPUs that last rendered the whole surface
constexpr uint32_t OWNER_MASK = 0xF0000000;
constexpr uint32_t GPU_MASK_BITS = 0xF;

constexpr uint32_t DEPTH_STENCIL = RENDER_OP_DEPTH | RENDER_OP_STENCIL;

bool CoversWhole(const CONTEXT3D_RECT& r, const HAL_SURFACE* s) {
    return r.left <= 0 && r.top <= 0 && r.right >= 0 && r.bottom >= 0 && static_cast<uint32_t>(r.right) >= s->Width &&
           static_cast<uint32_t>(r.bottom) >= s->Height;
}

// The context's GPUs become the ones that last rendered the whole surface, with the context's stamp.
void TakeOwnership(const CONTEXT_3D* c, HAL_SURFACE* s) {
    s->OwnerWord = (s->OwnerWord & ~OWNER_MASK) | (SurfaceContextCalls().GpuMask(c) & GPU_MASK_BITS) << OWNER_SHIFT;
    s->RingStamp = SurfaceContextCalls().StampWord(c);
}

// Step 4: which GPUs hold which part of the surfaces the operation writes.
void PlanOperation(HAL_CONTEXT* hal, CONTEXT_3D* c, RENDER_OP_DESC* op) {
    if ((hal->ApplicationId == APP_WHOLE_TARGET_A || hal->ApplicationId == APP_WHOLE_TARGET_B) && !op->Rect) {
        op->Flags |= RENDER_OP_TARGETS;
        for (uint32_t& word : op->WriteMasks[0])
            word = ALL_CHANNELS;
    }
    HAL_SURFACE* rt0 = op->Targets[0];
    if ((op->Flags & RENDER_OP_TARGETS) && rt0) {
        const CONTEXT3D_RECT all{0, 0, static_cast<int32_t>(rt0->Width), static_cast<int32_t>(rt0->Height)};
        const bool whole = CoversWhole(op->Rect ? *op->Rect : all, rt0);
        if (whole)
            rt0->OwnerWord &= ~OWNER_MASK;
        SurfaceContextCalls().PlanMultiGpuRendering(hal, rt0);
        if (whole)
            TakeOwnership(c, rt0);
    }
    if ((op->Flags & RENDER_OP_WHOLE_TARGET) && rt0) {
        rt0->OwnerWord &= ~OWNER_MASK;
        SurfaceContextCalls().PlanMultiGpuRendering(hal, rt0);
        TakeOwnership(c, rt0);
    }
    if ((op->Flags & DEPTH_STENCIL) && op->DepthStencil)
        SurfaceContextCalls().PlanMultiGpuRendering(hal, op->DepthStencil);
}

// The surface whose rotation code and size the operation's rectangle follows.
HAL_SURFACE* RectSurface(const RENDER_OP_DESC* op) {
    return op->Targets[0] ? op->Targets[0] : op->DepthStencil;
}

bool IsQuarterTurn(uint32_t rotation) {
    return rotation == SURFACE_TURN_QUARTER_A || rotation == SURFACE_TURN_QUARTER_B;
}

void TurnOperationRect(RENDER_OP_DESC* op, uint32_t rotation, uint32_t width, uint32_t height) {
    CONTEXT3D_RECT& r = *op->Rect;
    const RECT turned = TurnRect(rotation, width, height, RECT{r.left, r.top, r.right, r.bottom});
    r = CONTEXT3D_RECT{static_cast<int32_t>(turned.left), static_cast<int32_t>(turned.top),
                       static_cast<int32_t>(turned.right), static_cast<int32_t>(turned.bottom)};
}

// The opposite turn of a rotation code: the two quarter turns exchanged, the half turn its own opposite.
uint32_t OppositeTurn(uint32_t rotation) {
    if (rotation == SURFACE_TURN_QUARTER_A)
        return SURFACE_TURN_QUARTER_B;
    if (rotation == SURFACE_TURN_QUARTER_B)
        return SURFACE_TURN_QUARTER_A;
    return rotation;
}

// Every render target of the operation and its depth-stencil surface, each once.
template <typename Visit> void ForEachSurface(RENDER_OP_DESC* op, Visit visit) {
    for (HAL_SURFACE* s : op->Targets)
        if (s)
            visit(s);
    if (op->DepthStencil)
        visit(op->DepthStencil);
}

} // namespace

uint32_t TrackSurfaceUse(HAL_CONTEXT* hal, RENDER_OP_DESC* op) {
    if (!hal || !op)
        return RE_BAD_REQUEST;
    HAL_SURFACE* ds = op->DepthStencil;
    // 1. A depth operation on a depth surface with a resampled companion is kept in both surfaces' histories,
    // and leaves the rest of the operation to the engine.
    HAL_SURFACE* marked = nullptr;
    if ((hal->CompatibilityFlags & PLACEMENT_RECORD_DEPTH_HISTORY) && (op->Flags & RENDER_OP_RECORD) &&
        (op->Flags & DEPTH_STENCIL) && ds && ds->Resampled) {
        RENDER_OP_DESC depthPart = *op;
        depthPart.Flags &= DEPTH_STENCIL;
        RecordSurfaceOperation(hal, ds, &depthPart);
        RecordSurfaceOperation(hal, ds->Resampled, &depthPart);
        op->Flags &= ~DEPTH_STENCIL;
        ds->Flags2 |= FLAG2_DEPTH_RECORDED;
        marked = ds;
    }
    // 2. One application's depth clears on a surface that keeps stencil with depth clear the stencil too.
    if (hal->ApplicationId == APP_STENCIL_WITH_DEPTH && (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) &&
        (op->Flags & RENDER_OP_DEPTH) && ds && (ds->Flags3 & FLAG3_STENCIL_WITH_DEPTH)) {
        op->Flags |= RENDER_OP_STENCIL;
        op->Word86 = 0;
    }
    // 3. The engine never sees the recording bit.
    op->Flags &= ~RENDER_OP_RECORD;
    // 4. The multi-GPU bookkeeping of the split modes.
    CONTEXT_3D* c = hal->Current3D;
    const uint32_t mode = c ? SurfaceContextCalls().MultiGpuMode(c) : 0;
    if (c && (mode == MULTI_GPU_MODE_FIRST_SPLIT || mode == MULTI_GPU_MODE_SECOND_SPLIT))
        PlanOperation(hal, c, op);
    // 5. The engine's clear slot carries the operation out. A bare report that a target's tracking ends (its
    // creation or its release) has nothing for the engine: its clear slot would read the flag as a zero fill
    // of the target, and on a release that fill would write into memory being freed.
    uint32_t result = RE_OK;
    if (op->Flags != RENDER_OP_WHOLE_TARGET || op->Rect) {
        const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
        result = ops && ops->pfnClear ? ops->pfnClear(hal, op) : RE_NOT_SUPPORTED;
    }
    if (marked)
        marked->Flags2 &= ~FLAG2_DEPTH_RECORDED;
    return result;
}

uint32_t RotateBltSource(HAL_CONTEXT*, RENDER_OP_DESC* op) {
    if (!op)
        return 0;
    // 1. The rectangle in the stored orientation of the surface it lies on.
    if (const HAL_SURFACE* s = RectSurface(op); s && op->Rect)
        TurnOperationRect(op, SurfaceRotation(s), s->Width, s->Height);
    // 2. Under a quarter-turned first target every surface of the operation shows its stored dimensions.
    if (IsQuarterTurn(SurfaceRotation(op->Targets[0])))
        ForEachSurface(op, [](HAL_SURFACE* s) {
            if (!(s->Flags2 & SURFACE_FLAG2_SHOWS_STORED)) // a surface named twice is exchanged once
                ExchangeSurfaceDimensions(s, true);
        });
    return 0;
}

uint32_t RotateBltDest(HAL_CONTEXT*, RENDER_OP_DESC* op) {
    if (!op)
        return 0;
    // The rectangle turns back with the opposite turn, measured in the stored orientation it now lies in: the
    // surface's current size when its dimensions were exchanged, else its size turned by a quarter turn (a
    // depth surface turned a quarter under no render target keeps its own dimensions). Then the exchanged
    // surfaces get their own dimensions back.
    if (const HAL_SURFACE* s = RectSurface(op); s && op->Rect) {
        const uint32_t rotation = SurfaceRotation(s);
        const bool exchange = IsQuarterTurn(rotation) && !(s->Flags2 & SURFACE_FLAG2_SHOWS_STORED);
        TurnOperationRect(op, OppositeTurn(rotation), exchange ? s->Height : s->Width, exchange ? s->Width : s->Height);
    }
    ForEachSurface(op, [](HAL_SURFACE* s) {
        if (s->Flags2 & SURFACE_FLAG2_SHOWS_STORED)
            ExchangeSurfaceDimensions(s, false);
    });
    return 0;
}
