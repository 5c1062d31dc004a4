/*
 * Turns the fills, marks, resolves and blits of a clear into short names appended to one shared
 * capture, so that a test can compare their order as a single string. The doubles with a real
 * counterpart declared below look at the capture's switch first and forward the call while it is
 * off; the two rotation doubles and the blit double record regardless of it. Nothing here empties
 * the capture, so steps add up until the test clears them.
 */
#include "clear_doubles.h"

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "fill_context_doubles.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(ResourceEngineColorFill);
ORX_REAL_DECLARE(FillHierarchicalDepth);
ORX_REAL_DECLARE(FillHierarchicalStencil);
ORX_REAL_DECLARE(MarkStateDirty);
ORX_REAL_DECLARE(ClearThrough3D);
ORX_REAL_DECLARE(ResolveFastClears);
ORX_REAL_DECLARE(ResolveDeferredColorClear);
ORX_REAL_DECLARE(UpdateTargetListeners);

namespace orx_test {
ClearCapture& Capture() {
    static ClearCapture c;
    return c;
}
std::string ClearCapture::Joined() const {
    std::string all;
    // The separator goes in front of each name but the first: the steps C, Z and MARK give "C Z
    // MARK".
    for (const std::string& s : Steps)
        all += (all.empty() ? "" : " ") + s;
    return all;
}
} // namespace orx_test

namespace {
// The name is logged before the scripted Result is returned, so a step that answers with an error
// still shows in the sequence.
uint32_t Step(const char* name) {
    auto& c = orx_test::Capture();
    c.Steps.push_back(name);
    return c.Result;
}
} // namespace

uint32_t ResourceEngineColorFill(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    auto& c = orx_test::Capture();
    if (!c.On)
        return orx_real_ResourceEngineColorFill(hal, request);
    // The surface is recognised by address, so the test must set DepthStencil first; while it is
    // null, a fill with a target counts as "C".
    const bool depth = request->Target == c.DepthStencil;
    if (depth) {
        // For a depth fill the Source field carries a number, not a surface: its low 32 bits are
        // kept and it must not be dereferenced. Colour fills leave FillValue and FillMask as they
        // were.
        c.FillValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request->Source));
        c.FillMask = request->FillMask[0];
    }
    return Step(depth ? "D" : "C");
}
uint32_t FillHierarchicalDepth(HAL_CONTEXT* hal, CLEAR_REQUEST* request) {
    if (!orx_test::Capture().On)
        return orx_real_FillHierarchicalDepth(hal, request);
    return Step("Z");
}
uint32_t FillHierarchicalStencil(HAL_CONTEXT* hal, CLEAR_REQUEST* request) {
    if (!orx_test::Capture().On)
        return orx_real_FillHierarchicalStencil(hal, request);
    return Step("S");
}
void MarkStateDirty(CONTEXT_3D* context, RENDER_STATE_ID id) {
    auto& c = orx_test::Capture();
    if (!c.On) {
        orx_real_MarkStateDirty(context, id);
        return;
    }
    c.MarkedIds.push_back(id);
    // Each id lands in MarkedIds, but just these two become steps, so other marks do not disturb
    // the joined string.
    if (id == 206)
        c.Steps.push_back("MARK");
    else if (id == 207)
        c.Steps.push_back("MARKC");
}
uint32_t ClearThrough3D(HAL_CONTEXT* hal, CLEAR_REQUEST* request, uint32_t whole) {
    // With the fill-context record on, the real function runs even during capture and no "X" is
    // logged.
    if (!orx_test::Capture().On || orx_test::FillRecord().On)
        return orx_real_ClearThrough3D(hal, request, whole);
    return Step("X");
}
uint32_t RotateBltSource(HAL_CONTEXT*, RENDER_OP_DESC*) {
    orx_test::Capture().Steps.push_back("<");
    return 0;
}
uint32_t RotateBltDest(HAL_CONTEXT*, RENDER_OP_DESC*) {
    orx_test::Capture().Steps.push_back(">");
    return 0;
}
uint32_t ResolveFastClears(CLEAR_REQUEST* request) {
    if (!orx_test::Capture().On || orx_test::Capture().RealResolves)
        return orx_real_ResolveFastClears(request);
    return Step("RESOLVE");
}
uint32_t ResolveDeferredColorClear(HAL_CONTEXT* hal, HAL_SURFACE* renderTarget, HAL_SURFACE* depthStencil) {
    if (!orx_test::Capture().On || orx_test::Capture().RealResolves)
        return orx_real_ResolveDeferredColorClear(hal, renderTarget, depthStencil);
    return Step("RESOLVE_D");
}
// While steps are captured the test sets the target-state word itself.
uint32_t UpdateTargetListeners(CONTEXT_3D* context, uint32_t force) {
    if (!orx_test::Capture().On || orx_test::Capture().RealResolves)
        return orx_real_UpdateTargetListeners(context, force);
    return 0;
}
uint32_t HalBlt(HAL_CONTEXT*, BLT_REQUEST* request) {
    // This must be sampled during the call, because the surface may be attached again by the time
    // the test looks. A null target gives false.
    orx_test::Capture().BltSawDetached = request->Target && request->Target->Resampled == nullptr;
    orx_test::Capture().BltSource = request->Source;
    orx_test::Capture().BltTarget = request->Target;
    orx_test::Capture().BltFlags = request->Flags ? request->Flags[BLT_FLAGS_MAIN] : 0;
    return Step("BLT");
}
