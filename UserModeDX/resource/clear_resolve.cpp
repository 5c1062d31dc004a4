// The fast-clear state of the bound targets: the target-state word derived from the bound render target and
// depth surface, the listener on the render target that resolves a pending clear before its content is used,
// and the resolves themselves, drawn as one large triangle through the resource engine's fill context: the
// deferred colour kept with a depth surface, and the fast depth value held in its hierarchical depth.
#include <array>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Request flags of the resolves (EngineClear's special requests).
constexpr uint32_t CLEAR_FLAG_RESOLVE_COLOUR = 0x100000;
constexpr uint32_t CLEAR_FLAG_RESOLVE_DEPTH = 0x200000;
constexpr uint32_t CLEAR_FLAG_RESOLVE_PRESENT = 0x10000000;

// Second flag word of a surface.
constexpr uint32_t FLAGS2_NO_RESOLVE = 0x1;           // of the render target: no pending resolve is looked for
constexpr uint32_t FLAGS2_COMPANION = 0x2;            // the pixels live in the resampled companion
constexpr uint32_t RESOLVE_FLAGS2_DEFERRED = 0x20;    // of the depth surface: a deferred colour clear is pending
constexpr uint32_t RESOLVE_FLAGS2_FAST = 0x40;        // the depth is in the fast-cleared state
constexpr uint32_t RESOLVE_FLAGS2_CLEARED_FAR = 0x80; // known to be cleared to 1.0
// Bits2 of a depth surface: the hierarchical depth is enabled, and that bit as the last update saw it.
constexpr uint32_t BITS2_ZL1_ENABLED = 0x1;
constexpr uint32_t BITS2_ZL1_SEEN = 0x2;

// Engine flag word of the bound targets.
constexpr uint32_t ENGINE_ZL1_OFF = 0x1;
constexpr uint32_t ENGINE_SL1_OFF = 0x2;
constexpr uint32_t ENGINE_RESOLVE_DRAWING = 0x4;
constexpr uint32_t ENGINE_RESOLVE_PRESENT = 0x10;
constexpr uint32_t ENGINE_TARGET_CHANGED = 0x1000000;
constexpr uint32_t UPDATE_TARGET_CHANGED = 0x1;

// The listener on render target 0: event kinds, its flag word and key b (listener bit 1 of the context).
constexpr uint32_t EVENT_RELEASE = 1;
constexpr uint32_t EVENT_CONTENT_USED = 4;
constexpr uint32_t EVENT_MASK_PRESENT = 0x6000000;
constexpr uint32_t LISTENER_FLAGS = 4;
constexpr uint32_t LISTENER_KEY_B = 1;
constexpr uint32_t LISTENER_BIT_TARGET0 = 0x2;
constexpr uint32_t CLASS_LISTENERS = 0x20; // context class bit: the target listeners are kept

constexpr uint32_t RESOLVE_FORMAT_D24S8 = 8255;
constexpr uint32_t APPLICATION_NO_SL1 = 329;
constexpr uint32_t ATTR_KIND_FLAGS = 1, ATTR_WIDTH = 6, ATTR_HEIGHT = 7, ATTR_TURN = 23, ATTR_RESAMPLE_MODE = 27;
constexpr uint32_t RESOLVE_KIND_TEXTURE = 0x20, KIND_RESAMPLED_COPY = 0x40;

// Direct3D values and texture-stage state numbers of the resolve's state.
constexpr uint32_t TSS_COLOROP = 1, TSS_ALPHAOP = 4, TSS_MAGFILTER = 16, TSS_MINFILTER = 17, TSS_MIPFILTER = 18;
constexpr uint32_t TOP_SELECTARG1 = 2, TEXF_NONE = 0, TEXF_POINT = 1;
constexpr uint32_t RESOLVE_ALL_CHANNELS = 0xF;
constexpr float DEPTH_UNITS = 16777215.0f;

uint32_t ResolveChipType(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->GpuCount && hal->HwAdapter->GpuInfo
               ? hal->HwAdapter->GpuInfo->Head.ChipType
               : 0;
}

void ResolveSetState(CONTEXT_3D* c, uint32_t state, uint32_t value) {
    c->renderStates[state] = value;
    const RENDER_STATE_ID id = RenderStateIdOfD3DRS(state);
    if (id != RSID_NONE)
        MarkStateDirty(c, id);
}

void SetStage0(CONTEXT_3D* c, uint32_t state, uint32_t value, uint32_t id) {
    c->stages[0].state[state] = value;
    MarkStateDirty(c, MakeRenderStateId(id, 0));
}

void SetEngineFlags(CONTEXT_3D* c, uint32_t set, uint32_t clear) {
    c->targetEngineFlags = (c->targetEngineFlags & ~clear) | set;
    MarkStateDirty(c, RSID_PIPELINE_FLAG_2);
}

// The contexts that keep a listener on their render target, found again by the listener's key a.
std::array<CONTEXT_3D*, 64>& ListeningContexts() {
    static std::array<CONTEXT_3D*, 64> contexts{};
    return contexts;
}

bool RememberListeningContext(CONTEXT_3D* c) {
    for (CONTEXT_3D*& slot : ListeningContexts())
        if (slot == c)
            return true;
    for (CONTEXT_3D*& slot : ListeningContexts())
        if (!slot) {
            slot = c;
            return true;
        }
    return false;
}

CONTEXT_3D* ListeningContext(uint32_t key) {
    for (CONTEXT_3D* c : ListeningContexts())
        if (c && Context3DListenerKey(c) == key)
            return c;
    return nullptr;
}

// What one resolve draws: the targets bound in the fill context, its channels and the vertices' depth.
struct Resolve {
    HAL_SURFACE* target;
    uint32_t targetHandle;
    HAL_SURFACE* depth;
    uint32_t depthHandle;
    uint32_t width, height;
    uint32_t colourWrite;
    bool depthTest, depthWrite;
    uint32_t engineFlags; // set in the fill context while it draws
    float z;
    uint32_t colour;
};

// Draws a resolve in the fill context and selects the remembered context again, marking its depth and
// colour-clear state: 0, or 4 when the fill context cannot be had (*attempted false: nothing was done) or the
// draw fails.
uint32_t DrawResolve(HAL_CONTEXT* hal, const Resolve& r, bool* attempted) {
    *attempted = false;
    CONTEXT_3D* previous = hal->Current3D;
    if (SelectFillContext3D(hal) != RE_OK)
        return RE_FAILURE;
    *attempted = true;
    CONTEXT_3D* c = hal->Current3D;

    // The pair as the only targets: slots a rectangle fill left behind are let go, so that nothing but the pair
    // is drawn into. The turn of the render target; a viewport over it.
    c->renderTargetHandles[0] = r.targetHandle;
    SetRenderTarget3D(hal, 0, r.target, 1);
    for (uint32_t i = 1; i < CONTEXT3D_RENDER_TARGETS; ++i)
        if (c->renderTargets[i]) {
            c->renderTargetHandles[i] = 0;
            SetRenderTarget3D(hal, i, nullptr, 1);
        }
    c->depthStencilHandle = r.depthHandle;
    SetRenderTarget3D(hal, 0, r.depth, 0);
    MarkStateDirty(c, RSID_RENDER_TARGETS);
    uint32_t turn = 0;
    if (r.target && !(GetSurfaceAttribute(r.target, ATTR_KIND_FLAGS) & (RESOLVE_KIND_TEXTURE | KIND_RESAMPLED_COPY)))
        turn = GetSurfaceAttribute(r.target, ATTR_TURN);
    c->renderTargetRotation = turn;
    MarkStateDirty(c, RSID_RENDER_TARGET_ROTATION);
    // Stage 0 passes the colour on and samples by points.
    SetStage0(c, TSS_COLOROP, TOP_SELECTARG1, RSID_TSS_COLOROP);
    SetStage0(c, TSS_ALPHAOP, TOP_SELECTARG1, RSID_TSS_ALPHAOP);
    SetStage0(c, TSS_MAGFILTER, TEXF_POINT, RSID_SAMP_MAGFILTER);
    SetStage0(c, TSS_MINFILTER, TEXF_POINT, RSID_SAMP_MINFILTER);
    SetStage0(c, TSS_MIPFILTER, TEXF_NONE, RSID_SAMP_MIPFILTER);
    c->viewport.x = 0;
    c->viewport.y = 0;
    c->viewport.width = r.width;
    c->viewport.height = r.height;
    c->viewportChange |= CONTEXT3D_VIEWPORT_CHANGED;
    MarkStateDirty(c, RSID_VIEWPORT);
    c->colorWriteEnable[0] = r.colourWrite;
    ResolveSetState(c, D3DRS_COLORWRITEENABLE, r.colourWrite);
    c->depthEnable = r.depthTest ? 1 : 0;
    MarkStateDirty(c, RSID_ZENABLE_ON);
    ResolveSetState(c, D3DRS_ZENABLE, r.depthTest ? 1 : 0);
    ResolveSetState(c, D3DRS_ZWRITEENABLE, r.depthWrite ? 1 : 0);
    SetEngineFlags(c, r.engineFlags, 0);

    // One triangle over twice the target's size covers every pixel once clipped.
    const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
    const float corners[3][2] = {{-0.5f, -0.5f}, {2.0f * w - 0.5f, -0.5f}, {-0.5f, 2.0f * h - 0.5f}};
    const uint32_t drawn = DrawPretransformedFan(hal, c, corners, 3, r.z, r.colour);
    SetEngineFlags(c, 0, r.engineFlags);

    // The remembered context programs its depth and colour-clear state again.
    if (previous) {
        MarkStateDirty(previous, RSID_RT_FEATURE);
        MarkStateDirty(previous, RSID_ZFUNC);
        MarkStateDirty(previous, RSID_RT_COMPRESSION);
        EngineCalls().SelectContext3D(hal, previous);
    }
    return drawn == 0 ? RE_OK : RE_FAILURE;
}

} // namespace

uint32_t ResolveDeferredColorClear(HAL_CONTEXT* hal, HAL_SURFACE* renderTarget, HAL_SURFACE* depthStencil) {
    if (!hal || !renderTarget || !depthStencil)
        return RE_FAILURE;
    const Resolve r{renderTarget,
                    0,
                    depthStencil,
                    0,
                    GetSurfaceAttribute(renderTarget, ATTR_WIDTH),
                    GetSurfaceAttribute(renderTarget, ATTR_HEIGHT),
                    RESOLVE_ALL_CHANNELS,
                    true,
                    false,
                    ENGINE_RESOLVE_DRAWING,
                    0.0f,
                    depthStencil->DeferredColor};
    bool attempted;
    const uint32_t result = DrawResolve(hal, r, &attempted);
    // The pair is over and the depth surface no longer holds a deferred colour or a fast depth (kept for a later
    // resolve when the fill context could not be had and nothing was drawn).
    if (attempted) {
        renderTarget->ClearPartner = nullptr;
        depthStencil->ClearPartner = nullptr;
        depthStencil->Flags2 &= ~(RESOLVE_FLAGS2_DEFERRED | RESOLVE_FLAGS2_FAST);
    }
    return result;
}

uint32_t ResolveFastClears(CLEAR_REQUEST* request) {
    CONTEXT_3D* context = request ? request->Context3D : nullptr;
    HAL_CONTEXT* hal = context ? context->owner : nullptr;
    HAL_SURFACE* ds = context ? context->depthStencil : nullptr;
    if (!hal || !ds)
        return RE_OK;
    const uint32_t f = request->Flags;
    const bool colour =
        (f & (CLEAR_FLAG_RESOLVE_COLOUR | CLEAR_FLAG_RESOLVE_PRESENT)) && (ds->Flags2 & RESOLVE_FLAGS2_DEFERRED);
    const bool depth = (f & CLEAR_FLAG_RESOLVE_DEPTH) && (ds->Flags2 & RESOLVE_FLAGS2_FAST);
    if (!colour && !depth)
        return RE_OK;
    HAL_SURFACE* rt = context->renderTargets[0];
    // The size of the first render target; a depth resolve without one covers the depth surface.
    HAL_SURFACE* sized = rt ? rt : ds;
    const Resolve r{rt,
                    context->renderTargetHandles[0],
                    ds,
                    context->depthStencilHandle,
                    GetSurfaceAttribute(sized, ATTR_WIDTH),
                    GetSurfaceAttribute(sized, ATTR_HEIGHT),
                    colour ? RESOLVE_ALL_CHANNELS : 0,
                    depth,
                    depth,
                    ENGINE_RESOLVE_DRAWING | ((f & CLEAR_FLAG_RESOLVE_PRESENT) ? ENGINE_RESOLVE_PRESENT : 0),
                    depth ? static_cast<float>(ds->FastClearValue & 0xFFFFFF) / DEPTH_UNITS : 0.0f,
                    ds->DeferredColor};
    bool attempted;
    const uint32_t result = DrawResolve(hal, r, &attempted);
    if (!attempted)
        return result;
    ds->ClearPartner = nullptr;
    if (rt)
        rt->ClearPartner = nullptr;
    if (colour)
        ds->Flags2 &= ~RESOLVE_FLAGS2_DEFERRED;
    if (depth)
        ds->Flags2 &= ~RESOLVE_FLAGS2_FAST;
    if (f & CLEAR_FLAG_RESOLVE_PRESENT)
        ds->Flags2 |= RESOLVE_FLAGS2_CLEARED_FAR;
    return result;
}

uint32_t UpdateTargetListeners(CONTEXT_3D* context, uint32_t force) {
    if (!context)
        return 0;
    CONTEXT_3D* c = context;
    HAL_CONTEXT* hal = c->owner;
    HAL_SURFACE* rt = c->renderTargets[0];
    HAL_SURFACE* ds = c->depthStencil;
    // 1. Nothing to do when the same pair is bound and the depth surface's hierarchical depth did not change.
    if (!force && rt == c->targetSeenRenderTarget && ds == c->targetSeenDepthStencil) {
        if (!ds)
            return 0;
        if (((ds->Bits2 & BITS2_ZL1_ENABLED) != 0) == ((ds->Bits2 & BITS2_ZL1_SEEN) != 0))
            return 0;
    }
    if (ds)
        ds->Bits2 = (ds->Bits2 & ~BITS2_ZL1_SEEN) | ((ds->Bits2 & BITS2_ZL1_ENABLED) ? BITS2_ZL1_SEEN : 0);
    // 2. The pair is remembered; the word is built anew.
    c->targetSeenRenderTarget = rt;
    c->targetSeenDepthStencil = ds;
    const uint32_t previous = c->targetStateWord;
    uint32_t w = 0;
    // 3. The render target's size and resampling; which depth surface holds the pixels.
    HAL_SURFACE* examined = ds;
    if (rt) {
        if (rt->BitsPerPixel == 32)
            w |= CONTEXT3D_TARGET_COLOUR32;
        c->targetResampleMode = UsesResampledTarget(hal) ? GetSurfaceAttribute(rt, ATTR_RESAMPLE_MODE) : 0;
        if (c->shaderSupport) {
            // The mode also drives the resampled scissor, clip planes and position of the drawing path.
            c->shaderSupport->multisampleMode = c->targetResampleMode;
            c->shaderSupport->resampleWord = c->targetResampleMode;
        }
        if (c->targetResampleMode != 0) {
            rt->Flags2 |= FLAGS2_COMPANION;
            examined = ds ? ds->Resampled : nullptr;
        } else {
            rt->Flags2 &= ~FLAGS2_COMPANION;
        }
    }
    // 4. The hierarchical depth is usable.
    if (EngineSetting(hal, DS_VKTDW_ZL1Buffer) && examined && examined->HizCompanion &&
        (examined->Bits2 & BITS2_ZL1_ENABLED) && !(c->targetEngineFlags & ENGINE_ZL1_OFF))
        w |= CONTEXT3D_TARGET_ZL1;
    if ((w ^ previous) & CONTEXT3D_TARGET_ZL1) {
        c->targetEngineFlags |= ENGINE_TARGET_CHANGED;
        c->targetUpdateWord |= UPDATE_TARGET_CHANGED;
    }
    // 5. Both targets bound: depth size, stencil, sizes, and the hierarchical stencil.
    if (rt && ds) {
        if (ds->BitsPerPixel == 32)
            w |= CONTEXT3D_TARGET_DEPTH32;
        w |= CONTEXT3D_TARGET_BOTH;
        if (ds->Format == RESOLVE_FORMAT_D24S8)
            w |= CONTEXT3D_TARGET_STENCIL;
        if (rt->Width != ds->Width || rt->Height != ds->Height)
            w |= CONTEXT3D_TARGET_SIZES_DIFFER;
        if (c->targetResampleMode != 0)
            ds->Flags2 |= FLAGS2_COMPANION;
        else
            ds->Flags2 &= ~FLAGS2_COMPANION;
        const HAL_SURFACE* zl1 = examined ? examined->HizCompanion : nullptr;
        if ((w & CONTEXT3D_TARGET_ZL1) && EngineSetting(hal, DS_VKTDW_ZL2Enable) &&
            EngineSetting(hal, DS_VKTDW_SL1Buffer) && zl1 && HalSurfaceZL1Companion(zl1) &&
            !(c->targetEngineFlags & ENGINE_SL1_OFF) && (w & CONTEXT3D_TARGET_STENCIL) &&
            !(UmdChipTraits(ResolveChipType(hal)).ListedApplicationNoSl1 && hal->ApplicationId == APPLICATION_NO_SL1))
            w |= CONTEXT3D_TARGET_SL1;
        if ((w ^ previous) & CONTEXT3D_TARGET_SL1)
            c->targetEngineFlags |= ENGINE_TARGET_CHANGED;
    }
    c->targetStateWord = w;
    // 6. Without a render target nothing waits on it.
    if (!rt)
        return 0;
    // 7. A deferred clear whose pair was broken waits to be drawn.
    if (!(rt->Flags2 & FLAGS2_NO_RESOLVE)) {
        if (rt->ClearPartner && rt->ClearPartner != ds) {
            c->targetEngineFlags |= CONTEXT3D_ENGINE_RESOLVE_PENDING;
            c->targetEngineFlags &= ~CONTEXT3D_ENGINE_RESOLVE_FROM_DS;
        } else if ((w & CONTEXT3D_TARGET_BOTH) && ds->ClearPartner && ds->ClearPartner != rt) {
            c->targetEngineFlags |= CONTEXT3D_ENGINE_RESOLVE_PENDING | CONTEXT3D_ENGINE_RESOLVE_FROM_DS;
        }
    }
    // 8. The listener on the render target.
    if (c->classWord & CLASS_LISTENERS) {
        const uint32_t key = Context3DListenerKey(c);
        if (c->listenerMask & LISTENER_BIT_TARGET0) {
            RemoveSurfaceListener(rt, LISTENER_FLAGS, key, LISTENER_KEY_B);
            c->listenerMask &= ~LISTENER_BIT_TARGET0;
        }
        if ((w & CONTEXT3D_TARGET_BOTH) && RememberListeningContext(c) &&
            AddSurfaceListener(rt, LISTENER_FLAGS, key, LISTENER_KEY_B, OnRenderTargetEvent) == 0)
            c->listenerMask |= LISTENER_BIT_TARGET0;
    }
    return 0;
}

uint32_t OnRenderTargetEvent(HAL_SURFACE* surface, uint32_t event, uint32_t keyA, uint32_t keyB, void* argument) {
    CONTEXT_3D* c = ListeningContext(keyA);
    if (!c || !surface || keyB != LISTENER_KEY_B || surface != c->renderTargets[0])
        return 0;
    if (event == EVENT_RELEASE) {
        // The render target goes away: the context forgets it, and its listener with it.
        c->renderTargets[0] = nullptr;
        c->listenerMask &= ~LISTENER_BIT_TARGET0;
        return 0;
    }
    if (event == EVENT_CONTENT_USED) {
        HAL_SURFACE* ds = c->depthStencil;
        if (!ds || !(ds->Flags2 & RESOLVE_FLAGS2_DEFERRED))
            return 0;
        const uint32_t mask = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
        CLEAR_REQUEST request{};
        request.Flags = (mask & EVENT_MASK_PRESENT) ? CLEAR_FLAG_RESOLVE_PRESENT : CLEAR_FLAG_RESOLVE_COLOUR;
        request.Context3D = c;
        return EngineClear(c->owner, &request);
    }
    return 0;
}
