// The engine's clear (slot 46): the depth-stencil packing of a clear request, its special requests (resolves,
// the depth-surface reset, the hierarchical companions alone, the detached resampled target), and the choice
// per request among colour fills, the depth-stencil fill, the fast depth clear held in the hierarchical depth,
// the deferred colour clear kept with the depth surface and the rectangle drawn through the 3D engine.
#include <algorithm>
#include <cmath>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Turns one clear request into engine fills or a rectangle drawn by the 3D engine, and keeps the
// surfaces' clear state in step with it. EngineClear packs the depth-stencil value first, because
// the later fills read it from the request; it then serves the special requests, checks the
// rectangle, refreshes the target state and hands whole clears to Clear. Clear picks its steps
// from the requested bits, a pending deferred colour clear and the fast state of the depth. That
// state lives in Flags2, FastClearValue, DeferredColor and ClearPartner of the surfaces, so it
// outlasts the request.
constexpr uint32_t FLAG_COLOUR = CLEAR_FLAG_TARGET;
constexpr uint32_t FLAG_DEPTH = CLEAR_FLAG_DEPTH;
constexpr uint32_t FLAG_STENCIL = CLEAR_FLAG_STENCIL;
constexpr uint32_t FLAG_ONLY_SL1 = 0x8;
constexpr uint32_t FLAG_RESOLVE_COLOUR = 0x100000;
constexpr uint32_t FLAG_RESOLVE_DEPTH = 0x200000;
constexpr uint32_t FLAG_DETACHED_FILL = 0x800000;
constexpr uint32_t FLAG_RESOLVE_PRESENT = 0x10000000;
constexpr uint32_t FLAG_RESET_DEPTH = 0x20000000;
constexpr uint32_t FLAG_ONLY_ZL1 = 0x40000000;

constexpr uint32_t FORMAT_D16 = 4129;
constexpr uint32_t FORMAT_D24_BITS = 0x203E;
constexpr uint32_t KIND_TEXTURE = 0x20;
constexpr uint32_t KIND_DEPTH = 0x200;
constexpr uint32_t KIND_NO_COLOUR_CLEAR = 0x20000000;
constexpr uint32_t FLAGS2_AUTO_CLEARS = 0x10; // of the render target: the automatic clears may be used
constexpr uint32_t FLAGS2_DEFERRED = 0x20;    // of the depth surface: a deferred colour clear is pending
constexpr uint32_t FLAGS2_FAST = 0x40;        // the depth is in the fast-cleared state
constexpr uint32_t FLAGS2_CLEARED_FAR = 0x80; // known to be cleared to 1.0
constexpr uint32_t FEATURE_DEPTH_FAST_FILL = 0x40000;
constexpr uint32_t PATCH_AUTO_D_OFF = 1u << 13; // game-patch word 0L
constexpr uint32_t PATCH_AUTO_Z_OFF = 1u << 14;
constexpr uint32_t PATCH_NEAR_FAR = 1u << 15;
constexpr uint32_t PATCH2H_FULL_CLEAR = 0x180; // game-patch word 2H, for one application
constexpr uint32_t APPLICATION_FULL_CLEAR = 264;
constexpr uint32_t UPDATE_STENCIL_KNOWN = 0x10;
constexpr uint32_t UPDATE_STENCIL_STALE = 0x8;
constexpr uint32_t BLT_FILL = 0x80;
constexpr uint32_t BLT_FLAGS2_DEPTH_FAST = 0x200;
constexpr uint32_t SYNC_PIPELINE = 2;
constexpr RENDER_STATE_ID ID_ZFUNC = 13;
constexpr RENDER_STATE_ID ID_DEPTH_CLEAR = 206;
constexpr RENDER_STATE_ID ID_COLOUR_CLEAR = 207;

// A context named by the request wins over the current one. The result is null when neither
// exists, and callers must allow for that.
CONTEXT_3D* ContextOf(HAL_CONTEXT* hal, const CLEAR_REQUEST* request) {
    return request->Context3D ? request->Context3D : (hal ? hal->Current3D : nullptr);
}

// A null, empty or inverted rectangle fails. The sign tests come before the casts, so a negative
// edge cannot turn into a huge unsigned value. Right and bottom are exclusive: 0,0,640,480 fits a
// 640 x 480 surface exactly.
bool RectInside(const CONTEXT3D_RECT* r, const HAL_SURFACE* s) {
    return r && r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
           static_cast<uint32_t>(r->right) <= s->Width && static_cast<uint32_t>(r->bottom) <= s->Height;
}

// Runs one step between the rotation adjustments of the request's targets.
template <typename Step> uint32_t Rotated(HAL_CONTEXT* hal, CLEAR_REQUEST* request, Step step) {
    // The source adjustment must come before the step and the destination adjustment after it, so
    // a step hands back its result here instead of returning from the caller directly.
    RotateBltSource(hal, request);
    const uint32_t result = step();
    RotateBltDest(hal, request);
    return result;
}

// The state of one clear as the tables read it.
struct Clear {
    HAL_CONTEXT* hal;
    CLEAR_REQUEST* request;
    CONTEXT_3D* context;
    HAL_SURFACE* ds;
    // Render target 0 of the context, which need not be the surface in request->Targets; null
    // without a context.
    HAL_SURFACE* rt0;
    float depth; // clamped to 0..1
    uint32_t w;  // target-state word
    // autoZ lets recorded state stand in for the depth fill, and autoD lets the colour fill be
    // deferred. EngineClear settles both before any step runs.
    bool autoZ, autoD;
    // Each step that emits a fill overwrites this, so the caller sees the outcome of the last one;
    // it stays 0 when none emits.
    uint32_t result = 0;

    void C() { result = ClearColorTargets(hal, request, 0); }
    void D() { result = ClearDepthStencilFill(hal, request, 0); }
    void X() { result = ClearThrough3D(hal, request, 0); }
    // The cleared-to-1.0 mark sits on the resampled surface when there is one in use, and Far()
    // makes the same choice. The fill is skipped only if the mark is set and 1.0 is asked for
    // again; a clear to 0.5 fills in any case. Z() must run before Far(), or the mark set for this
    // clear would suppress its own fill.
    void Z() {
        const HAL_SURFACE* far = (ds->Flags2 & 0x2) && ds->Resampled ? ds->Resampled : ds;
        if ((far->Flags2 & FLAGS2_CLEARED_FAR) && depth == 1.0f)
            return;
        result = FillHierarchicalDepth(hal, request);
    }
    // Needs both the SL1 bit of the target state and the stencil bit of the request, so callers
    // may run it unconditionally.
    void S() {
        if ((w & CONTEXT3D_TARGET_SL1) && (request->Flags & FLAG_STENCIL))
            result = FillHierarchicalStencil(hal, request);
    }
    // Records the depth just cleared for the next Z(). Any value other than 1.0 has to drop the
    // mark, otherwise a later clear to 1.0 would be skipped over different contents.
    void Far() {
        HAL_SURFACE* far = (ds->Flags2 & 0x2) && ds->Resampled ? ds->Resampled : ds;
        if (depth == 1.0f)
            far->Flags2 |= FLAGS2_CLEARED_FAR;
        else
            far->Flags2 &= ~FLAGS2_CLEARED_FAR;
    }
    void Mark() {
        if (context) {
            MarkStateDirty(context, ID_DEPTH_CLEAR);
            MarkStateDirty(context, ID_ZFUNC);
        }
    }
    void MarkC() {
        if (context) {
            MarkStateDirty(context, ID_COLOUR_CLEAR);
            MarkStateDirty(context, ID_ZFUNC);
        }
    }
    // Stands in for the depth fill: the packed value is kept on the surface and the flag says that
    // it counts. The value must be final before this runs.
    void Fast() {
        ds->Flags2 |= FLAGS2_FAST;
        ds->FastClearValue = request->PackedDepthStencil;
    }
    void Slow() { ds->Flags2 &= ~FLAGS2_FAST; }
    // Keeps one dword, the first of slot 0's fill value, so a deferred clear carries a single
    // 32-bit colour.
    void StoreColour() { ds->DeferredColor = request->FillValues[0][0]; }
    // Records the colour clear instead of filling. The two surfaces point at each other, so that
    // the pair can be found from either side when the clear is drawn later, as step 7 of
    // EngineClear does.
    void Defer() {
        if (rt0) {
            ds->ClearPartner = rt0;
            rt0->ClearPartner = ds;
        }
        ds->Flags2 |= FLAGS2_DEFERRED | FLAGS2_FAST;
        StoreColour();
        MarkC();
    }
    // Depth (and stencil) of a whole clear once the colour is dealt with.
    void DepthWhole() {
        // Only the second branch fills the depth surface itself; with autoZ the value is held in
        // FastClearValue and the hierarchical depth. The fast flag is dropped there because the
        // surface then holds real values.
        if (autoZ) {
            Fast();
            Z(), Far(), S(), Mark();
        } else {
            Slow();
            Z(), Far(), S(), D(), Mark();
        }
    }
    // Colour and depth of a whole clear with nothing pending and the depth not fast.
    void BothWholeSlow() {
        // Three levels: colour and depth both kept as state, colour filled with depth kept as
        // state, or both filled. autoD counts only together with autoZ, since Defer() puts the
        // depth surface in the deferred and fast states at once.
        if (autoZ && autoD) {
            Defer();
            Fast();
            Z(), Far(), S(), Mark();
        } else if (autoZ) {
            C();
            Fast();
            Z(), Far(), S(), Mark();
        } else {
            C(), Z(), Far(), S(), D(), Mark();
        }
    }
    // Colour and depth of a whole clear while a deferred clear is pending.
    void BothWholePending(bool fast) {
        // A whole clear hides everything the pending one would have produced, so the new colour
        // just replaces the stored one and nothing is drawn for the old. If red is pending and a
        // whole clear to blue arrives, DeferredColor becomes blue and the clear stays pending. The
        // depth is handled likewise when fast, and filled by D() when not.
        if (fast) {
            ds->FastClearValue = request->PackedDepthStencil;
            Z(), Far(), S(), Mark();
            StoreColour();
            MarkC();
        } else {
            StoreColour();
            MarkC();
            Z(), Far(), S(), D(), Mark();
        }
    }
    // Table c: a depth surface without stencil; only the colour and depth bits count.
    void WithoutStencil(uint32_t f, bool pending, bool fast) {
        f &= FLAG_COLOUR | FLAG_DEPTH;
        // A stencil-only request ends here with result 0, as there is no stencil to clear.
        if (f == 0)
            return;
        if (pending) {
            // Only a request that replaces both halves may rewrite the stored values in place;
            // colour alone or depth alone goes to the 3D engine.
            if (f != (FLAG_COLOUR | FLAG_DEPTH)) {
                X();
                return;
            }
            // The comma expression fixes the order: the steps run first and result is read
            // afterwards, so the lambda returns the updated value.
            Rotated(hal, request, [&] { return BothWholePending(fast), result; });
            return;
        }
        Rotated(hal, request, [&] {
            // With the depth already fast the colour is filled at once; BothWholeSlow(), which may
            // defer it, is reached only from the state that is not fast.
            if (f == FLAG_COLOUR)
                C();
            else if (f == FLAG_DEPTH)
                DepthWhole();
            else if (fast)
                C(), DepthWhole();
            else
                BothWholeSlow();
            return result;
        });
    }
    // Table d: a depth surface with stencil; all three bits count.
    void WithStencil(uint32_t f, bool pending, bool fast) {
        f &= FLAG_COLOUR | FLAG_DEPTH | FLAG_STENCIL;
        if (f == 0)
            return;
        constexpr uint32_t ALL = FLAG_COLOUR | FLAG_DEPTH | FLAG_STENCIL;
        constexpr uint32_t DEPTH_STENCIL = FLAG_DEPTH | FLAG_STENCIL;
        if (pending) {
            if (f != ALL) {
                X();
                return;
            }
            Rotated(hal, request, [&] { return BothWholePending(fast), result; });
            return;
        }
        if (fast) {
            // Depth and stencil share one FastClearValue, so a request may replace both or
            // neither. Depth without stencil, or stencil without depth, would have to keep part of
            // the old value and goes to the 3D engine, with or without colour.
            if (f != FLAG_COLOUR && f != DEPTH_STENCIL && f != ALL) {
                X();
                return;
            }
            Rotated(hal, request, [&] {
                if (f & FLAG_COLOUR)
                    C();
                // The depth bit implies the stencil bit here, because the test above let through
                // only colour, depth with stencil, or all three.
                if (f & FLAG_DEPTH)
                    DepthWhole();
                return result;
            });
            return;
        }
        Rotated(hal, request, [&] {
            // Only requests that replace depth and stencil together may enter the fast state. The
            // others fill through D(), where the depth-stencil mask limits which bits change.
            switch (f) {
                case FLAG_COLOUR:
                    C();
                    break;
                case FLAG_DEPTH:
                    // S() does nothing in this case and the next, as the request has no stencil
                    // bit.
                    Z(), Far(), S(), D(), Mark();
                    break;
                case FLAG_COLOUR | FLAG_DEPTH:
                    C(), Z(), Far(), S(), D(), Mark();
                    break;
                case FLAG_STENCIL:
                    // The depth does not change, so its hierarchical fill, the cleared-to-1.0 mark
                    // and the dirty ids are left alone.
                    S(), D();
                    break;
                case FLAG_COLOUR | FLAG_STENCIL:
                    C(), S(), D();
                    break;
                case DEPTH_STENCIL:
                    DepthWhole();
                    break;
                default:
                    // Only all three bits together get here: zero returned earlier and the other
                    // six combinations have their own cases.
                    BothWholeSlow();
                    break;
            }
            return result;
        });
    }
};

} // namespace

// Turns the float depth and the stencil into the one dword that the fills write, plus the mask of
// bits they may change. Without a depth surface or a depth or stencil bit it returns early, and
// the request keeps the value and mask it came with.
void PackClearDepthStencil(HAL_CONTEXT* hal, CLEAR_REQUEST* request) {
    const uint32_t f = request->Flags;
    HAL_SURFACE* ds = request->DepthStencil;
    if (!ds || !(f & (FLAG_DEPTH | FLAG_STENCIL)))
        return;
    const uint32_t stencil = request->Stencil & 0xFF;
    if (f & FLAG_STENCIL) {
        // The recorded stencil is dropped first and set again only if the rectangle covers the
        // whole surface, since a partial clear can leave mixed values. A null rectangle counts as
        // partial.
        ds->StencilKnown = 0;
        ds->StencilValue = 0;
        const CONTEXT3D_RECT* r = request->Rect;
        if (r && r->left == 0 && r->top == 0 && static_cast<uint32_t>(r->right) == ds->Width &&
            static_cast<uint32_t>(r->bottom) == ds->Height) {
            ds->StencilKnown = 1;
            ds->StencilValue = stencil;
        }
    }
    const double z = ClampClearDepth(request->Depth);
    uint32_t value, mask = 0xFFFFFFFF;
    // Bits 8 to 15 of the format choose the layout. FORMAT_D16 is 4129, or 0x1021, which gives
    // 0x10 = 16; stencil plays no part there and the mask stays all ones.
    if (((ds->Format >> 8) & 0xFF) == 16) {
        value = std::min(static_cast<uint32_t>(z * 65535.0), 0xFFFFu);
    } else {
        // Depth takes the low 24 bits and stencil the high 8. Depth 0.5 gives 8388607.5, cut to
        // 0x7FFFFF; with stencil 0x12 the value is 0x127FFFFF. The mask is 0x00FFFFFF for depth
        // alone, 0xFF000000 for stencil alone and all ones for both.
        value = std::min(static_cast<uint32_t>(z * 16777215.0), 0xFFFFFFu);
        if (f & FLAG_STENCIL)
            value |= stencil << 24;
        if (!(f & FLAG_DEPTH))
            mask = 0xFF000000;
        if (!(f & FLAG_STENCIL))
            mask &= 0x00FFFFFF;
    }
    request->PackedDepthStencil = value;
    // A shared context keeps the mask already in the request; any other context, or none, gets the
    // computed one.
    if (!hal || hal->Kind != HAL_CONTEXT_KIND_SHARED)
        request->DepthStencilMask = mask;
}

// Fills the request's targets slot by slot, each with its own four-dword value and write masks.
// Empty slots are skipped, and the result is that of the last target filled, or 0 if there was
// none.
uint32_t ClearColorTargets(HAL_CONTEXT* hal, CLEAR_REQUEST* request, uint32_t whole) {
    uint32_t result = 0;
    for (uint32_t slot = 0; slot < CLEAR_TARGET_SLOTS; ++slot) {
        HAL_SURFACE* target = request->Targets[slot];
        if (!target)
            continue;
        uint32_t flags[5] = {BLT_FILL, 0, 0, 0, 0};
        const RECT all{0, 0, static_cast<int32_t>(target->Width), static_cast<int32_t>(target->Height)};
        const RECT part =
            request->Rect ? RECT{request->Rect->left, request->Rect->top, request->Rect->right, request->Rect->bottom}
                          : RECT{};
        BLT_REQUEST fill{};
        // A fill has no source surface, so Source carries the first value dword as an integer and
        // must not be dereferenced while BLT_FILL is set. The other three dwords travel in
        // FillHigh.
        fill.Source = reinterpret_cast<HAL_SURFACE*>(uintptr_t{request->FillValues[slot][0]});
        fill.FillHigh[0] = request->FillValues[slot][1];
        fill.FillHigh[1] = request->FillValues[slot][2];
        fill.FillHigh[2] = request->FillValues[slot][3];
        for (uint32_t k = 0; k < 4; ++k)
            fill.FillMask[k] = request->WriteMasks[slot][k];
        fill.Target = target;
        fill.TargetRect = whole ? &all : &part;
        fill.Flags = flags;
        result = ResourceEngineColorFill(hal, &fill);
    }
    return result;
}

// Writes depth and stencil as a colour fill of the packed dword under the depth-stencil mask. Both
// must be in the request by then, from PackClearDepthStencil or as ResetDepthSurface sets them.
uint32_t ClearDepthStencilFill(HAL_CONTEXT* hal, CLEAR_REQUEST* request, uint32_t whole) {
    HAL_SURFACE* ds = request->DepthStencil;
    if (!ds)
        return 0;
    uint32_t flags[5] = {BLT_FILL, BLT_FLAGS2_DEPTH_FAST, 0, 0, 0};
    const RECT all{0, 0, static_cast<int32_t>(ds->Width), static_cast<int32_t>(ds->Height)};
    const RECT part = request->Rect
                          ? RECT{request->Rect->left, request->Rect->top, request->Rect->right, request->Rect->bottom}
                          : RECT{};
    const RECT* r = whole ? &all : &part;
    uint32_t value = request->PackedDepthStencil;
    // Holds for one application and only for a fill of exactly 0,0 to 1024,1024 with the value
    // 0xFFFFFF. Just the local copy changes; the request keeps its packed value.
    if (hal && hal->ApplicationId == APPLICATION_FULL_CLEAR &&
        (EngineSetting(hal, DS_VKTDW_GamePatchFlags_2H) & PATCH2H_FULL_CLEAR) && r->left == 0 && r->top == 0 &&
        r->right == 1024 && r->bottom == 1024 && value == 0xFFFFFF)
        value = 0xFFFFFFFE;
    BLT_REQUEST fill{};
    fill.Source = reinterpret_cast<HAL_SURFACE*>(uintptr_t{value});
    fill.FillMask[0] = request->DepthStencilMask;
    fill.Target = ds;
    fill.TargetRect = r;
    fill.Flags = flags;
    // The fill is bracketed by pipeline syncs to order it against 3D work on the depth surface
    // before and after it.
    EngineCalls().EmitPipelineSync(hal, SYNC_PIPELINE);
    const uint32_t result = ResourceEngineColorFill(hal, &fill);
    EngineCalls().EmitPipelineSync(hal, SYNC_PIPELINE);
    return result;
}

// Puts the surface at the far plane whatever depth was asked: the depth memory over its full area,
// then the hierarchical depth, then the hierarchical stencil if that companion exists. It
// overwrites the request's depth, mask and packed value. Without a hierarchical companion it does
// nothing.
uint32_t ResetDepthSurface(HAL_CONTEXT* hal, CLEAR_REQUEST* request) {
    HAL_SURFACE* ds = request->DepthStencil;
    if (!ds || !ds->HizCompanion)
        return 0;
    request->Depth = 1.0f;
    request->DepthStencilMask = 0xFFFFFFFF;
    // All depth bits are ones and the stencil byte is 0; under the full mask the fill therefore
    // clears the stencil too.
    request->PackedDepthStencil = ds->Format == FORMAT_D16 ? 0xFFFF : 0xFFFFFF;
    uint32_t result = ClearDepthStencilFill(hal, request, 1);
    result = FillHierarchicalDepth(hal, request);
    if (HalSurfaceZL1Companion(ds->HizCompanion))
        result = FillHierarchicalStencil(hal, request);
    return result;
}

// The order of the steps matters. Packing and the near-far patch alter the request that later
// steps read. The special requests leave before the rectangle check, so their code cannot rely on
// request->Rect. An older deferred clear is drawn before this clear changes the surfaces.
uint32_t EngineClear(HAL_CONTEXT* hal, CLEAR_REQUEST* request) {
    if (!request)
        return RE_BAD_REQUEST;
    HAL_SURFACE* ds = request->DepthStencil;
    // 1-2. The packed depth-stencil value and mask; the near-far patch.
    PackClearDepthStencil(hal, request);
    float depth = ClampClearDepth(request->Depth);
    // With the patch a depth of 0.995 becomes 1.0 and the low 24 bits of the packed value become
    // ones; the OR leaves the stencil byte above them as it was.
    if (ds && (EngineSetting(hal, DS_VKTDW_GamePatchFlags_0L) & PATCH_NEAR_FAR) && depth > 0.99f) {
        // The far plane for every step that follows: the hierarchical fill and the cleared-to-1.0 mark too.
        request->PackedDepthStencil |= 0xFFFFFF;
        request->Depth = 1.0f;
        depth = 1.0f;
    }
    // 3. Special requests, each alone.
    const uint32_t flags = request->Flags;
    if (flags & (FLAG_RESOLVE_COLOUR | FLAG_RESOLVE_DEPTH | FLAG_RESOLVE_PRESENT))
        return ResolveFastClears(request);
    if (flags & FLAG_RESET_DEPTH)
        return Rotated(hal, request, [&] { return ResetDepthSurface(hal, request); });
    if (flags & FLAG_ONLY_SL1) {
        if (!ds || !ds->HizCompanion || !HalSurfaceZL1Companion(ds->HizCompanion))
            return 0;
        return Rotated(hal, request, [&] { return FillHierarchicalStencil(hal, request); });
    }
    if (flags & FLAG_ONLY_ZL1) {
        if (!ds || !ds->HizCompanion)
            return 0;
        return Rotated(hal, request, [&] { return FillHierarchicalDepth(hal, request); });
    }
    if (flags & FLAG_DETACHED_FILL) {
        HAL_SURFACE* target = request->Targets[0];
        if (!target)
            return 0;
        uint32_t fillFlags[5] = {BLT_FILL, 0, 0, 0, 0};
        const RECT all{0, 0, static_cast<int32_t>(target->Width), static_cast<int32_t>(target->Height)};
        BLT_REQUEST fill{};
        fill.FillMask[0] = fill.FillMask[1] = fill.FillMask[2] = fill.FillMask[3] = 0xFFFFFFFF;
        fill.Target = target;
        fill.TargetRect = &all;
        fill.Flags = fillFlags;
        // The blit must see a target without its resampled companion, so the pointer is taken off
        // for the call and has to be put back before returning. Source and FillHigh stay zero,
        // which makes the fill value 0.
        HAL_SURFACE* const companion = target->Resampled;
        target->Resampled = nullptr;
        const uint32_t result = HalBlt(hal, &fill);
        target->Resampled = companion;
        return result;
    }
    // The rectangle comes from the application: it must lie inside every surface it clears.
    for (HAL_SURFACE* target : request->Targets)
        if (target && (flags & FLAG_COLOUR) && !RectInside(request->Rect, target))
            return RE_BAD_REQUEST;
    if (ds && (flags & (FLAG_DEPTH | FLAG_STENCIL)) && !RectInside(request->Rect, ds))
        return RE_BAD_REQUEST;
    // A null rectangle gets this far only when no surface was checked above. Step 5 dereferences
    // it, so it has to be refused here.
    if (!request->Rect)
        return RE_BAD_REQUEST;
    CONTEXT_3D* context = ContextOf(hal, request);
    // 4. The target state as the bound targets give it.
    if (context)
        UpdateTargetListeners(context, 0);
    // Read after the update, so it describes the targets now bound. Without a context it is 0,
    // which leads to 9a, where colour is filled and depth is skipped.
    const uint32_t w = context ? context->targetStateWord : 0;
    HAL_SURFACE* rt0 = context ? context->renderTargets[0] : nullptr;
    // 5. A whole clear covers the first bound render target.
    const CONTEXT3D_RECT& r = *request->Rect;
    bool whole = true;
    if (context)
        for (HAL_SURFACE* bound : context->renderTargets)
            if (bound) {
                // Comparing sizes is enough for a target the rectangle was checked against: a
                // 640-wide rectangle inside a 640-wide surface can only start at 0. With nothing
                // bound the clear counts as whole.
                whole = static_cast<uint32_t>(r.right - r.left) == bound->Width &&
                        static_cast<uint32_t>(r.bottom - r.top) == bound->Height;
                // The bit is removed from the request itself, and f is read after this loop so
                // that it sees the change.
                if (bound->KindFlags & KIND_NO_COLOUR_CLEAR)
                    request->Flags &= ~FLAG_COLOUR;
                break;
            }
    const uint32_t f = request->Flags;
    const uint32_t resampleMode = context ? context->targetResampleMode : 0;
    // 6. The stencil-clear record of the update word.
    if (context && EngineSetting(hal, DS_VKTDW_SSV_Optimization) && resampleMode == 0 && (w & CONTEXT3D_TARGET_BOTH) &&
        (w & CONTEXT3D_TARGET_STENCIL) && (f & FLAG_STENCIL)) {
        // Bits 8 to 15 take the stencil value, the known bit is set and the stale bit dropped:
        // stencil 0x5A puts 0x5A10 into the word.
        context->targetUpdateWord = (context->targetUpdateWord & ~(UPDATE_STENCIL_STALE | 0xFF00u)) |
                                    UPDATE_STENCIL_KNOWN | (request->Stencil & 0xFF) << 8;
    }
    // 7. A deferred clear waiting on the previous pair is drawn first.
    if (context && (context->targetEngineFlags & CONTEXT3D_ENGINE_RESOLVE_PENDING)) {
        context->targetEngineFlags &= ~CONTEXT3D_ENGINE_RESOLVE_PENDING;
        // The FROM_DS bit tells which surface still leads to the other half of the old pair
        // through ClearPartner. This has to happen before Defer() can relink either surface.
        if (!(context->targetEngineFlags & CONTEXT3D_ENGINE_RESOLVE_FROM_DS)) {
            if (rt0)
                ResolveDeferredColorClear(hal, rt0, rt0->ClearPartner);
        } else if (ds) {
            ResolveDeferredColorClear(hal, ds->ClearPartner, ds);
        }
    }
    // 8. The automatic clears.
    const uint32_t patch = EngineSetting(hal, DS_VKTDW_GamePatchFlags_0L);
    const bool rtAuto = rt0 && (rt0->Flags2 & FLAGS2_AUTO_CLEARS);
    const bool autoZ = EngineSetting(hal, DS_VKTDW_AutoZClear) && !(patch & PATCH_AUTO_Z_OFF) &&
                       (w & CONTEXT3D_TARGET_ZL1) && (w & CONTEXT3D_TARGET_DEPTH32) && rtAuto;
    // rtAuto is tested before KindFlags because it also proves that rt0 is not null.
    const bool autoD = EngineSetting(hal, DS_VKTDW_AutoDClear) && !(patch & PATCH_AUTO_D_OFF) &&
                       (w & CONTEXT3D_TARGET_ZL1) && (w & CONTEXT3D_TARGET_DEPTH32) &&
                       (w & CONTEXT3D_TARGET_COLOUR32) && rtAuto && !(rt0->KindFlags & KIND_TEXTURE);
    Clear clear{hal, request, context, ds, rt0, depth, w, autoZ, autoD};
    const bool depthOrStencil = (f & (FLAG_DEPTH | FLAG_STENCIL)) != 0;
    // 9a. No usable hierarchical depth.
    if (!(w & CONTEXT3D_TARGET_ZL1)) {
        const bool d24 = ds && (ds->KindFlags & KIND_DEPTH) && (ds->Format & FORMAT_D24_BITS) == FORMAT_D24_BITS;
        // Two kinds of partial clear leave for the 3D engine: those of a resampled target, and
        // depth or stencil clears of a 24-bit depth surface where the feature and the setting
        // allow it. Everything else here is a plain fill.
        if ((resampleMode != 0 && !whole) ||
            (!whole && (w & CONTEXT3D_TARGET_BOTH) && depthOrStencil &&
             (EngineFeature(hal) & FEATURE_DEPTH_FAST_FILL) && EngineSetting(hal, DS_VKTDW_OptionACEnable) && d24))
            return ClearThrough3D(hal, request, 0);
        uint32_t result = 0;
        if (f & FLAG_COLOUR)
            result = Rotated(hal, request, [&] { return ClearColorTargets(hal, request, 0); });
        if ((w & CONTEXT3D_TARGET_BOTH) && depthOrStencil)
            result = Rotated(hal, request, [&] { return ClearDepthStencilFill(hal, request, 0); });
        return result;
    }
    // 9b. A part of the targets: the 3D engine.
    if (!whole || !ds)
        return ClearThrough3D(hal, request, 0);
    // 9c and 9d. A whole clear by the depth surface's state.
    const bool pending = (ds->Flags2 & FLAGS2_DEFERRED) != 0;
    // Both flags are read before any step runs, since the steps change Flags2 while the table must
    // follow the state before the clear.
    const bool fast = (ds->Flags2 & FLAGS2_FAST) != 0;
    if (w & CONTEXT3D_TARGET_STENCIL)
        clear.WithStencil(f, pending, fast);
    else
        clear.WithoutStencil(f, pending, fast);
    return clear.result;
}
