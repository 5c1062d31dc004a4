/*
 * Replaces the modules around a hardware context with doubles that log their calls, keep simple
 * fake state and fail on request. Entries with an ORX_FORWARD_TO_REAL line first give the real
 * function the chance to take the call; what follows is the fake behaviour. Fake 3D contexts and
 * surfaces travel through the driver as cast pointers, while draw contexts, resource engines and
 * video contexts are blocks of the private heap. All settings, counters and fake 3D contexts sit
 * in g_context, which ResetContextDoubles must fill before a video context is made.
 */
#include "context_doubles.h"
#include "draw_doubles.h"

#include <algorithm>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "hal_doubles.h"
#include "real_neighbours.h"

namespace orx_test {

namespace {

ContextDoubles g_context;

void LogContextCall(const std::string& name) {
    Doubles().log.push_back(name);
}

// Only logs. The block made by CreateVideoContext is not released here, so it still belongs to the
// caller afterwards.
uint32_t VideoFree(HAL_CONTEXT*, VIDEO_CONTEXT*) {
    LogContextCall("VIDEO_OPS.5");
    return 0;
}
uint32_t VideoLockOp(HAL_CONTEXT*, void*) {
    LogContextCall("VIDEO_OPS.6");
    return 0x66;
}
// The result is read at call time, so a test can change it after the video context exists.
uint32_t VideoApplyOverlay(HAL_CONTEXT*, void*) {
    LogContextCall("VIDEO_OPS.8");
    return g_context.videoSlot8Result;
}
uint32_t VideoNop22(HAL_CONTEXT*, void*) {
    LogContextCall("VIDEO_OPS.22");
    return 0;
}

// Only these four operations are filled in; the code under test must not call another one through
// this table.
VIDEO_OPS TestVideoOps() {
    VIDEO_OPS ops{};
    ops.pfnFreeVideoContext = VideoFree;
    ops.pfnQueryVideoSurfaceInfo = VideoLockOp;
    ops.pfnNop8 = VideoApplyOverlay;
    ops.pfnNop22 = VideoNop22;
    return ops;
}

// Draw contexts and resource engines are blocks of the private heap, so that the heap's accounting sees them.
template <typename T> T* NewHeapObject() {
    // The block is 16 bytes whatever T is, and no constructor runs. The result is a token to
    // compare and free, so its fields must not be read or written. The block pointer starts as
    // null, which lets callers detect a failed allocation by testing the result.
    void* block = nullptr;
    AllocTagged(16, TAG_GENERAL, &block);
    return static_cast<T*>(block);
}

// Compares addresses only and returns null for a surface the test did not list, so a foreign
// pointer is never read as a FakeSurface.
FakeSurface* Known(const HAL_SURFACE* surface) {
    auto* fake = reinterpret_cast<FakeSurface*>(const_cast<HAL_SURFACE*>(surface));
    auto& known = g_context.surfaces;
    return std::find(known.begin(), known.end(), fake) != known.end() ? fake : nullptr;
}

uint32_t g_mixerState = 1;

} // namespace

// A plain cast without the lookup that Known does, so the pointer must come from NewFakeContext3D.
FakeContext3D* ContextDoubles::Fake(CONTEXT_3D* c) const {
    return reinterpret_cast<FakeContext3D*>(c);
}

ContextDoubles& CtxDoubles() {
    return g_context;
}

// Replacing the object destroys every fake 3D context, so CONTEXT_3D pointers from before the
// reset must not be used again. Heap blocks are only counted here, not owned, so draw contexts and
// resource engines have to be destroyed before the reset. The video table is part of the object
// and needs filling again.
void ResetContextDoubles() {
    g_context = ContextDoubles{};
    g_context.videoOps = TestVideoOps();
}

CONTEXT_3D* NewFakeContext3D(uint32_t id, CONTEXT3D_MARKER_OP marker) {
    auto fake = std::make_unique<FakeContext3D>();
    fake->id = id;
    fake->marker = marker;
    // Each context has its own allocation, so its address stays the same when the vector grows.
    // The move empties the local pointer, which is why the result is taken from back().
    g_context.contexts3d.push_back(std::move(fake));
    ++g_context.created3d;
    return AsContext3D(g_context.contexts3d.back().get());
}

} // namespace orx_test

using orx_test::CtxDoubles;
using orx_test::FakeContext3D;

// Each name declared here has a matching ORX_FORWARD_TO_REAL in its double below; a new forwarding
// double needs both.
ORX_REAL_DECLARE(CreateContext3D);
ORX_REAL_DECLARE(InsertContext3D);
ORX_REAL_DECLARE(SelectContext3D);
ORX_REAL_DECLARE(ReleaseContext3D);
ORX_REAL_DECLARE(ForgetCurrentContext3D);
ORX_REAL_DECLARE(Context3DLink);
ORX_REAL_DECLARE(Context3DMarkerOp);
ORX_REAL_DECLARE(CreateResourceEngine);
ORX_REAL_DECLARE(DestroyResourceEngine);
ORX_REAL_DECLARE(HalSurfaceAllocationHandle);
ORX_REAL_DECLARE(HalSurfaceLockCount);
ORX_REAL_DECLARE(SetHalSurfaceLockCount);
ORX_REAL_DECLARE(HalSurfaceKindFlags);
ORX_REAL_DECLARE(UnlockSurfaceAllocation);
ORX_REAL_DECLARE(ResolveDeferredColorClear);

// ---- draw context
uint32_t CreateDrawContext(HAL_CONTEXT* context) {
    orx_test::Doubles().log.emplace_back("CreateDrawContext");
    // The call is logged before this test, so a creation that fails on request still appears in
    // the log, but the live count does not change.
    if (CtxDoubles().failing == "CreateDrawContext")
        return HAL_NO_MEMORY;
    context->DrawModule = orx_test::NewHeapObject<DRAW_CONTEXT>();
    if (!context->DrawModule)
        return HAL_NO_MEMORY;
    ++CtxDoubles().liveDrawContexts;
    return HAL_OK;
}
uint32_t DestroyDrawContext(HAL_CONTEXT* context) {
    orx_test::Doubles().log.emplace_back("DestroyDrawContext");
    // Destroying twice is reported as HAL_FAILED, because the first call clears the field. The
    // live count therefore drops once per block.
    if (!context->DrawModule)
        return HAL_FAILED;
    FreeTagged(context->DrawModule);
    context->DrawModule = nullptr;
    --CtxDoubles().liveDrawContexts;
    return HAL_OK;
}

// ---- 3D contexts
uint32_t CreateContext3D(HAL_CONTEXT* context, CONTEXT_3D** out) {
    ORX_FORWARD_TO_REAL(CreateContext3D, context, out);
    orx_test::Doubles().log.emplace_back("CreateContext3D");
    // On failure the out pointer is left untouched. On success the id is the creation count plus
    // one: the first context gets 1, NewFakeContext3D raises the count to 1, and the next gets 2.
    // The marker is copied now, so a later change of nextMarker affects only later contexts.
    if (CtxDoubles().failing == "CreateContext3D")
        return HAL_NO_MEMORY;
    *out = orx_test::NewFakeContext3D(CtxDoubles().created3d + 1, CtxDoubles().nextMarker);
    return HAL_OK;
}
uint32_t InsertContext3D(HAL_CONTEXT* context, CONTEXT_3D* c) {
    ORX_FORWARD_TO_REAL(InsertContext3D, context, c);
    orx_test::Doubles().log.emplace_back("InsertContext3D");
    FakeContext3D* fake = CtxDoubles().Fake(c);
    // Any link means the context is already in a list. A context inserted while none was current
    // has no links, so this test does not catch it.
    if (fake->forward || fake->backward)
        return HAL_FAILED;
    // Inserts directly after the current context. With A current, C behind it and B new, B points
    // back to A and forward to C, C points back to B, and A points forward to B. A's old forward
    // link must be read before it is overwritten. Current3D stays as it is, and without a current
    // context nothing is linked.
    if (CONTEXT_3D* current = context->Current3D) {
        FakeContext3D* at = CtxDoubles().Fake(current);
        fake->backward = current;
        fake->forward = at->forward;
        if (at->forward)
            CtxDoubles().Fake(at->forward)->backward = c;
        at->forward = c;
    }
    return HAL_OK;
}
uint32_t SelectContext3D(HAL_CONTEXT* context, CONTEXT_3D* c) {
    ORX_FORWARD_TO_REAL(SelectContext3D, context, c);
    orx_test::Doubles().log.emplace_back("SelectContext3D");
    context->Current3D = c;
    return HAL_OK;
}
uint32_t ReleaseContext3D(HAL_CONTEXT* context, CONTEXT_3D* c) {
    ORX_FORWARD_TO_REAL(ReleaseContext3D, context, c);
    orx_test::Doubles().log.emplace_back("ReleaseContext3D");
    FakeContext3D* fake = CtxDoubles().Fake(c);
    // The counter rises once per context, so the live count cannot fall below zero, while
    // releasedIds takes every call and shows a double release as a repeated id. The fake keeps its
    // links and memory until the next reset, so it can still be examined.
    if (!fake->released) {
        fake->released = true;
        ++CtxDoubles().released3d;
    }
    CtxDoubles().releasedIds.push_back(fake->id);
    return HAL_OK;
}
void ForgetCurrentContext3D() {
    ORX_FORWARD_TO_REAL(ForgetCurrentContext3D);
    orx_test::Doubles().log.emplace_back("ForgetCurrentContext3D");
}
CONTEXT_3D* Context3DLink(const CONTEXT_3D* c, uint32_t direction) {
    ORX_FORWARD_TO_REAL(Context3DLink, c, direction);
    if (!c)
        return nullptr;
    // Any direction other than CONTEXT3D_LINK_FORWARD gives the backward link. Walking the list is
    // not logged.
    const auto* fake = reinterpret_cast<const FakeContext3D*>(c);
    return direction == CONTEXT3D_LINK_FORWARD ? fake->forward : fake->backward;
}
CONTEXT3D_MARKER_OP Context3DMarkerOp(const CONTEXT_3D* c) {
    ORX_FORWARD_TO_REAL(Context3DMarkerOp, c);
    return c ? reinterpret_cast<const FakeContext3D*>(c)->marker : nullptr;
}

// ---- resource engine
uint32_t CreateResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field) {
    ORX_FORWARD_TO_REAL(CreateResourceEngine, context, field);
    orx_test::Doubles().log.emplace_back("CreateResourceEngine");
    if (CtxDoubles().failing == "CreateResourceEngine")
        return HAL_NO_MEMORY;
    *field = orx_test::NewHeapObject<RESOURCE_ENGINE>();
    if (!*field)
        return HAL_NO_MEMORY;
    ++CtxDoubles().liveResourceEngines;
    return HAL_OK;
}
uint32_t DestroyResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field) {
    ORX_FORWARD_TO_REAL(DestroyResourceEngine, context, field);
    orx_test::Doubles().log.emplace_back("DestroyResourceEngine");
    // An absent field or an empty one is accepted and still answers HAL_OK, unlike
    // DestroyDrawContext. Clearing the field keeps a second call from freeing the block again.
    if (field && *field) {
        FreeTagged(*field);
        *field = nullptr;
        --CtxDoubles().liveResourceEngines;
    }
    return HAL_OK;
}
// The resolve of a deferred clear: logged with the pair it was given.
uint32_t ResolveDeferredColorClear(HAL_CONTEXT* context, HAL_SURFACE* renderTarget, HAL_SURFACE* depthStencil) {
    ORX_FORWARD_TO_REAL(ResolveDeferredColorClear, context, renderTarget, depthStencil);
    orx_test::Doubles().log.emplace_back("ResolveDeferredColorClear");
    CtxDoubles().resolvedPairs.push_back({renderTarget, depthStencil});
    return 0;
}
uint32_t PrepareEngineStateForBlt(HAL_CONTEXT*, HAL_SURFACE*, HAL_SURFACE*) {
    orx_test::Doubles().log.emplace_back("PrepareEngineStateForBlt");
    return 0;
}

// ---- video
uint32_t CreateVideoContext(HAL_CONTEXT*, VIDEO_CONTEXT** out) {
    orx_test::Doubles().log.emplace_back("CreateVideoContext");
    // This comes before the failure setting, so a call without an out pointer succeeds even when
    // CreateVideoContext is set to fail.
    if (!out)
        return HAL_OK;
    if (CtxDoubles().failing == "CreateVideoContext")
        return 6;
    void* block = nullptr;
    // Allocated at full size, unlike the tokens of NewHeapObject, because the fields below are
    // written.
    if (AllocTagged(sizeof(VIDEO_CONTEXT), TAG_VIDEO, &block) != HAL_OK)
        return 6;
    auto* video = static_cast<VIDEO_CONTEXT*>(block);
    video->PendingSelection = -1;
    // Points into the shared state, so changes to videoOps also reach video contexts that already
    // exist.
    video->Ops = &CtxDoubles().videoOps;
    video->SyncRecord = CtxDoubles().videoSyncRecord;
    if (CtxDoubles().videoWithMixerState)
        video->MixerState = reinterpret_cast<VIDEO_MIXER_STATE*>(&orx_test::g_mixerState);
    // If the second allocation fails, the first block is given back and the out pointer stays
    // untouched, so the caller has nothing to free.
    if (CtxDoubles().videoWithDeinterlaceRecord && AllocTagged(64, TAG_VIDEO, &video->DeinterlaceRecord) != HAL_OK) {
        FreeTagged(video);
        return 6;
    }
    *out = video;
    return HAL_OK;
}
uint32_t FreeVideoIntermediateSurfaces(HAL_CONTEXT* context) {
    orx_test::Doubles().log.emplace_back("FreeVideoIntermediateSurfaces");
    // Captured during the call, because the caller may change its current video context
    // afterwards.
    CtxDoubles().currentVideoAtFree = context->VideoContext;
    return 0;
}
uint32_t GetVideoParam(HAL_CONTEXT*, VIDEO_PARAM* param) {
    orx_test::Doubles().log.emplace_back("GetVideoParam");
    // Other types, or a missing output pointer, also answer 0 but write nothing.
    if (param && param->Type == HAL_VIDEO_PARAM_TWO_PATH && param->Output)
        *reinterpret_cast<uint32_t*>(param->Output) = CtxDoubles().videoParam26Answer;
    return 0;
}

// ---- surface fields
uint32_t HalSurfaceAllocationHandle(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceAllocationHandle, surface);
    orx_test::FakeSurface* s = orx_test::Known(surface);
    return s ? s->allocationHandle : 0;
}
uint32_t HalSurfaceLockCount(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceLockCount, surface);
    orx_test::FakeSurface* s = orx_test::Known(surface);
    return s ? s->lockCount : 0;
}
void SetHalSurfaceLockCount(HAL_SURFACE* surface, uint32_t count) {
    ORX_FORWARD_TO_REAL(SetHalSurfaceLockCount, surface, count);
    // Writing the count is logged while reading the surface fields is not, so the log shows
    // changes only. A write to an unlisted surface is logged and otherwise ignored.
    orx_test::Doubles().log.emplace_back("SetHalSurfaceLockCount");
    if (orx_test::FakeSurface* s = orx_test::Known(surface))
        s->lockCount = count;
}
uint32_t HalSurfaceKindFlags(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceKindFlags, surface);
    orx_test::FakeSurface* s = orx_test::Known(surface);
    return s ? s->kindFlags : 0;
}
uint32_t UnlockSurfaceAllocation(HAL_CONTEXT* context, HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(UnlockSurfaceAllocation, context, surface);
    orx_test::Doubles().log.emplace_back("UnlockSurfaceAllocation");
    // Recorded even for a surface the test did not list. A listed one drops straight to zero, so a
    // lock count of 3 becomes 0 and not 2.
    CtxDoubles().unlocked.push_back(surface);
    if (orx_test::FakeSurface* s = orx_test::Known(surface))
        s->lockCount = 0;
    return 0;
}

// ---- draw module, clipping and culling entries
uint32_t InitDrawModule(HAL_CONTEXT*) {
    orx_test::Doubles().log.emplace_back("InitDrawModule");
    return 0;
}
uint32_t ClipDraw(HAL_CONTEXT*, SWVP_DRAW_RECORD*) {
    orx_test::Doubles().log.emplace_back("ClipDraw");
    // This answer belongs to the draw doubles, so ResetDrawDoubles restores it and
    // ResetContextDoubles does not.
    return orx_test::DrawDoubles().clipDrawAnswer;
}
uint32_t SwcullDrawPrimitive(HAL_CONTEXT*, uint32_t, uint32_t, void*, SWVP_DRAW_RECORD*) {
    orx_test::Doubles().log.emplace_back("SwcullDrawPrimitive");
    return 0;
}
uint32_t SwcullDrawIndexedPrimitive16(HAL_CONTEXT*, uint32_t, uint32_t, void*, SWVP_DRAW_RECORD*) {
    orx_test::Doubles().log.emplace_back("SwcullDrawIndexedPrimitive16");
    return 0;
}
uint32_t SwcullDrawIndexedPrimitive32(HAL_CONTEXT*, uint32_t, uint32_t, void*, SWVP_DRAW_RECORD*) {
    orx_test::Doubles().log.emplace_back("SwcullDrawIndexedPrimitive32");
    return 0;
}
