// Doubles of the emission tests (see emit_doubles.h).
#include "emit_doubles.h"

#include <algorithm>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/hal/sync_record.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "real_neighbours.h"
#include "support/stand_ins.h"

namespace orx_test {

namespace {

// Shared by the surface lookups, the recorders and the settable answers below, so anything a test
// registers or sets stays in force until ResetEmitDoubles.
EmitDoubles g_emit;

// The handle is really an EmitSurface address in disguise. It is compared with the registered
// pointers before anything is read through it, so an unregistered surface or a stray pointer gives
// nullptr instead of a bad read. The getters turn that nullptr into 0 or null, and the setters
// drop the write.
EmitSurface* KnownEmit(const HAL_SURFACE* surface) {
    auto* s = reinterpret_cast<EmitSurface*>(const_cast<HAL_SURFACE*>(surface));
    auto& known = g_emit.surfaces;
    return std::find(known.begin(), known.end(), s) != known.end() ? s : nullptr;
}

// A null text becomes an empty string, because building a std::string from a null pointer is
// undefined.
void Record(const char* name, uint32_t a = 0, uint32_t b = 0, const char* text = nullptr) {
    g_emit.calls.push_back({name, a, b, text ? text : ""});
}

} // namespace

EmitDoubles& EmitDbl() {
    return g_emit;
}

// Assigns in place, so a reference taken earlier from EmitDbl() stays valid. The surfaces that
// RegisterEmitSurface also added to CtxDoubles() are in a separate list, which this does not
// clear.
void ResetEmitDoubles() {
    g_emit = EmitDoubles{};
}

// Both lists keep raw pointers, so the caller owns the surface and must keep it alive while it is
// registered. The returned handle is the surface's own address, which is what KnownEmit searches
// for.
HAL_SURFACE* RegisterEmitSurface(EmitSurface* surface) {
    g_emit.surfaces.push_back(surface);
    CtxDoubles().surfaces.push_back(&surface->fake);
    return reinterpret_cast<HAL_SURFACE*>(surface);
}

} // namespace orx_test

using orx_test::KnownEmit;

ORX_REAL_DECLARE(HalSurfaceAllocationOffset);
ORX_REAL_DECLARE(SetHalSurfaceKindFlags);
ORX_REAL_DECLARE(HalSurfaceFlagWord);
ORX_REAL_DECLARE(SetHalSurfaceFlagWord);
ORX_REAL_DECLARE(HalSurfaceWidth);
ORX_REAL_DECLARE(HalSurfaceHeight);
ORX_REAL_DECLARE(HalSurfaceFormatCode);
ORX_REAL_DECLARE(SetConstBlockOutputs);
ORX_REAL_DECLARE(QueryKind8StateWord);

uint32_t HalSurfaceAllocationOffset(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceAllocationOffset, surface);
    orx_test::EmitSurface* s = KnownEmit(surface);
    return s ? s->allocationOffset : 0;
}
// The flags go into the embedded FakeSurface, not into a field of EmitSurface, so that the context
// doubles see the same value.
void SetHalSurfaceKindFlags(HAL_SURFACE* surface, uint32_t flags) {
    ORX_FORWARD_TO_REAL(SetHalSurfaceKindFlags, surface, flags);
    if (orx_test::EmitSurface* s = KnownEmit(surface))
        s->fake.kindFlags = flags;
}
uint32_t HalSurfaceFlagWord(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceFlagWord, surface);
    orx_test::EmitSurface* s = KnownEmit(surface);
    return s ? s->flagWord : 0;
}
void SetHalSurfaceFlagWord(HAL_SURFACE* surface, uint32_t word) {
    ORX_FORWARD_TO_REAL(SetHalSurfaceFlagWord, surface, word);
    if (orx_test::EmitSurface* s = KnownEmit(surface))
        s->flagWord = word;
}
uint32_t HalSurfaceWidth(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceWidth, surface);
    orx_test::EmitSurface* s = KnownEmit(surface);
    return s ? s->width : 0;
}
uint32_t HalSurfaceHeight(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceHeight, surface);
    orx_test::EmitSurface* s = KnownEmit(surface);
    return s ? s->height : 0;
}
uint32_t HalSurfaceFormatCode(const HAL_SURFACE* surface) {
    ORX_FORWARD_TO_REAL(HalSurfaceFormatCode, surface);
    orx_test::EmitSurface* s = KnownEmit(surface);
    return s ? s->format : 0;
}
// Unlike the getters above, this one and HalSurfaceCompanion do not forward: they answer from the
// registered surface in either mode.
uint32_t HalSurfaceFirstDword(const HAL_SURFACE* surface) {
    orx_test::EmitSurface* s = KnownEmit(surface);
    return s ? s->firstDword : 0;
}
HAL_SURFACE* HalSurfaceCompanion(const HAL_SURFACE* surface) {
    orx_test::EmitSurface* s = KnownEmit(surface);
    return s ? s->companion : nullptr;
}

ORX_REAL_DECLARE(SimFrameMarker);
ORX_REAL_DECLARE(SimCommand3);
ORX_REAL_DECLARE(SimCommand4);
// The text is copied into the call record, so the caller's buffer may be reused after the call.
void SimFrameMarker(HAL_CONTEXT* hal, const char* text) {
    ORX_FORWARD_TO_REAL(SimFrameMarker, hal, text);
    orx_test::Record("SimFrameMarker", 0, 0, text);
}
void SimCommand3(HAL_CONTEXT* hal) {
    ORX_FORWARD_TO_REAL(SimCommand3, hal);
    orx_test::Record("SimCommand3");
}
void SimCommand4(HAL_CONTEXT* hal) {
    ORX_FORWARD_TO_REAL(SimCommand4, hal);
    orx_test::Record("SimCommand4");
}
ORX_REAL_DECLARE(EmitEngineSyncPacket);
// The switch here is the realSyncPackets flag, so a test can run the real packets independently of
// the forwarding used elsewhere. When recording, a wait on target 2 with value 7 is stored as a =
// 2, b = 7, and a signal with the same fields as a = 0x102, b = 7.
uint32_t EmitEngineSyncPacket(HAL_CONTEXT* hal, const SYNC_REQUEST* request) {
    if (orx_test::EmitDbl().realSyncPackets)
        return orx_real_EmitEngineSyncPacket(hal, request);
    // The emission sends only the wait form; a signal is recorded with its target + 0x100.
    orx_test::Record("EmitEngineSyncPacket", request->Target + (request->Signal ? 0x100 : 0), request->Value);
    return 0;
}
void ComputeDerivedDepthState(HAL_CONTEXT*) {
    orx_test::Record("ComputeDerivedDepthState");
}
// The range test must come before the shift, since shifting a 32-bit word by 32 or more is
// undefined. With texcoordKinds = 5, coordinates 0 and 2 answer texcoordKindValue, while
// coordinate 1 and any index from 32 up answer 0.
uint32_t QueryTexcoordSampleKind(CONTEXT_3D*, uint32_t i) {
    return i < 32 && ((orx_test::EmitDbl().texcoordKinds >> i) & 1) != 0 ? orx_test::EmitDbl().texcoordKindValue : 0;
}

// The pixel shader's outputs, the constant block's and the vertex program's output words.
void QueryPixelShaderOutputs(CONTEXT_3D*, uint32_t* flagByte, uint32_t* count) {
    *flagByte = orx_test::EmitDbl().pixelFlagByte;
    *count = orx_test::EmitDbl().pixelOutputCount;
}
void SetConstBlockOutputs(CONTEXT_3D* context, uint32_t set, uint32_t count) {
    ORX_FORWARD_TO_REAL(SetConstBlockOutputs, context, set, count);
    orx_test::Record("SetConstBlockOutputs", set, count);
}
void SetVertexProgramOutputFlag(CONTEXT_3D*, uint32_t set) {
    orx_test::Record("SetVertexProgramOutputFlag", set);
}
uint32_t QueryKind8StateWord(CONTEXT_3D* context) {
    ORX_FORWARD_TO_REAL(QueryKind8StateWord, context);
    return orx_test::EmitDbl().kind8StateWord;
}
