/*
 * Replaces the functions around a draw with bodies that write down how they were called and give
 * back answers chosen by the test. Both sides meet in one shared State: a test calls Reset, sets
 * answers through S(), runs the draw and then reads the lists. The calls list gives the order
 * across different functions, while shader binding, dirty marks and index copies go only to lists
 * of their own. The primitive slots all run through one helper, which can also call back into the
 * test in the middle of a draw.
 */
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"

#include <string>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swgeom/swcull_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace orx_test::draw {
namespace {
State g_state;
} // namespace
State& S() {
    return g_state;
}
// Assigning a fresh State empties the lists, puts the answers back to their defaults, such as 1
// for clipCodeAnswer, and drops onSlot, so that a callback holding references to one test's locals
// cannot run in the next.
void Reset() {
    g_state = State{};
}
} // namespace orx_test::draw

using orx_test::draw::S;

uint32_t ChooseDrawPath(HAL_CONTEXT*, uint32_t indexed, uint32_t user, uint32_t edgeFlags, uint32_t primitiveType) {
    S().calls.push_back("ChooseDrawPath");
    S().pathArgs = {indexed, user, edgeFlags, primitiveType};
    return S().path;
}
void HalPrepareDrawSurfaces(HAL_CONTEXT*, const DRAW_SURFACES_REQUEST* request) {
    S().calls.push_back("HalPrepareDrawSurfaces");
    S().surfaceRequest = {request->Indexed, request->User};
}
void SwcullInitController(HAL_CONTEXT*) {
    S().calls.push_back("SwcullInitController");
}
uint32_t EmitSync3D(HAL_CONTEXT*, uint32_t kind) {
    S().calls.push_back("EmitSync3D");
    S().syncKinds.push_back(kind);
    return 0;
}
// Leaves no entry in calls, so a test that compares the whole list need not expect this query.
uint32_t QueryDrawFlags3D(HAL_CONTEXT*, uint32_t* out) {
    *out = S().drawFlags;
    return 0;
}

// ---- the hardware context's software-processing bodies
uint32_t DrawPrimitiveBody(HAL_CONTEXT*, uint32_t, DRAW_ARGS*) {
    S().calls.push_back("DrawPrimitiveBody");
    return S().bodyResult;
}
uint32_t DrawIndexedPrimitiveBody(HAL_CONTEXT*, uint32_t, INDEXED_DRAW_ARGS*) {
    S().calls.push_back("DrawIndexedPrimitiveBody");
    return S().bodyResult;
}

// ---- software vertex processing
uint32_t SwvpEnsureClipCodeArray(uint32_t) {
    S().calls.push_back("SwvpEnsureClipCodeArray");
    return S().clipCodeAnswer;
}
uint32_t SwvpProcessVerticesForDraw(HAL_CONTEXT*, SWVP_DRAW_RECORD* record) {
    S().calls.push_back("SwvpProcessVerticesForDraw");
    auto& d = S();
    // A failing answer returns before the record is touched, so the caller sees its own values
    // there and not half of an output.
    if (d.processAnswer != 0)
        return d.processAnswer;
    record->OutputDecl = d.outputDecl;
    record->OutputStride = d.outputStride;
    record->OutputAddress = d.outputAddress;
    record->RingWord = d.ringWord;
    record->RingDwords = d.ringDwords;
    record->CpuCull = d.cpuCull;
    // The unset value is -1 and not 0, because 0 is a count a test may want: processing that
    // leaves no vertices.
    if (d.vertexCountAfter >= 0)
        record->VertexCount = static_cast<uint32_t>(d.vertexCountAfter);
    return 0;
}
void SwvpRingAdvance(HAL_CONTEXT*, uint32_t dwords) {
    S().ringAdvanced += dwords;
}
// The GPU address is the low 32 bits of the CPU address plus a fixed offset, so 0x00402000 becomes
// 0x10402000. A test can work out the expected address the same way; the sum wraps at 32 bits.
void SwvpRingCpuToGpu(const void* cpuAddress, uint32_t* gpuAddress) {
    *gpuAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cpuAddress)) + 0x10000000;
}

// ---- CPU clipping and culling
uint32_t ClipDraw(HAL_CONTEXT*, SWVP_DRAW_RECORD* record) {
    S().calls.push_back("ClipDraw");
    S().clipRingWordSeen = record->RingWord;
    return S().clipDrawAnswer;
}
uint32_t SwcullDrawPrimitive(HAL_CONTEXT*, uint32_t, uint32_t, void*, SWVP_DRAW_RECORD*) {
    S().calls.push_back("SwcullDrawPrimitive");
    return 0;
}
uint32_t SwcullDrawIndexedPrimitive16(HAL_CONTEXT*, uint32_t, uint32_t, void*, SWVP_DRAW_RECORD*) {
    S().calls.push_back("SwcullDrawIndexedPrimitive16");
    return 0;
}
uint32_t SwcullDrawIndexedPrimitive32(HAL_CONTEXT*, uint32_t, uint32_t, void*, SWVP_DRAW_RECORD*) {
    S().calls.push_back("SwcullDrawIndexedPrimitive32");
    return 0;
}

// ---- shader binding: the handle becomes current, nothing else
uint32_t HalSetVertexShaderDecl(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    S().shaderCalls.push_back("decl " + std::to_string(args->Handle));
    // The call is recorded even without a 3D context. With one, the handle is stored as current,
    // so code that reads it later in the draw sees the new binding.
    if (context && context->Current3D)
        context->Current3D->currentDeclHandle = static_cast<uint32_t>(args->Handle);
    return 0;
}
uint32_t HalSetVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    S().shaderCalls.push_back("vs " + std::to_string(args->Handle));
    if (context && context->Current3D)
        context->Current3D->currentVertexShader = args->Handle;
    return 0;
}

// ---- dirty marking, recorded only
void MarkStateDirty(CONTEXT_3D*, RENDER_STATE_ID id) {
    S().marks.push_back(id);
}

// ---- the pixel program's variant swap and the surface services
void SwapPixelProgramVariant(CONTEXT_3D*, PS_OBJECT_ENTRY*) {
    S().calls.push_back("SwapPixelProgramVariant");
    ++S().swaps;
}
uint32_t CopyIndexDataLocked(HAL_CONTEXT*, HAL_SURFACE* surface, uint32_t count, uint32_t size, uint32_t offset) {
    S().copies.push_back({surface, count, size, offset});
    return 0;
}
// Looks up with find, since operator[] would add an entry for each surface asked about. A surface
// the test did not register reads as 0.
uint32_t HalSurfaceFirstDword(const HAL_SURFACE* surface) {
    auto it = S().firstWords.find(surface);
    return it == S().firstWords.end() ? 0 : it->second;
}

// ---- the primitive slots
namespace {
// Common body of the primitive slots. It first marks the context validated if asked to, then
// records the slot number, then runs onSlot, and picks the answer last. The callback therefore
// sees DrawValidated already set, and a result it puts into the State counts for this same call.
uint32_t Slot_(HAL_CONTEXT* context, uint32_t slot, void* draw) {
    auto& d = S();
    d.calls.push_back("slot");
    if (d.slotValidates)
        context->DrawValidated = 1;
    d.slots.push_back(slot);
    if (d.onSlot)
        d.onSlot(context, slot, draw);
    // Queued answers are used up one per call: with slotResults {4, 0} and slotResult 7, four
    // calls answer 4, 0, 7 and 7.
    if (!d.slotResults.empty()) {
        const uint32_t r = d.slotResults.front();
        d.slotResults.erase(d.slotResults.begin());
        return r;
    }
    return d.slotResult;
}
} // namespace

#define ORX_DRAW_SLOT(name, slot)                                                                                      \
    uint32_t name(HAL_CONTEXT* context, void* draw) {                                                                  \
        return Slot_(context, slot, draw);                                                                             \
    }
// The numbers are what tests find in the slots list. An indexed form lies 6 above its plain form
// in the first group (2 and 8 for triangle lists) and 10 above it in the kind-8 group (17 and 27).
ORX_DRAW_SLOT(DrawTriangleList, 2)
ORX_DRAW_SLOT(DrawTriangleStrip, 3)
ORX_DRAW_SLOT(DrawTriangleFan, 4)
ORX_DRAW_SLOT(DrawLineList, 5)
ORX_DRAW_SLOT(DrawLineStrip, 6)
ORX_DRAW_SLOT(DrawPointList, 7)
ORX_DRAW_SLOT(DrawIndexedTriangleList, 8)
ORX_DRAW_SLOT(DrawIndexedTriangleStrip, 9)
ORX_DRAW_SLOT(DrawIndexedTriangleFan, 10)
ORX_DRAW_SLOT(DrawIndexedLineList, 11)
ORX_DRAW_SLOT(DrawIndexedLineStrip, 12)
ORX_DRAW_SLOT(DrawIndexedPointList, 13)
ORX_DRAW_SLOT(DrawPolygonKind8, 14)
ORX_DRAW_SLOT(DrawQuadStripKind8, 15)
ORX_DRAW_SLOT(DrawQuadsKind8, 16)
ORX_DRAW_SLOT(DrawTriangleListKind8, 17)
ORX_DRAW_SLOT(DrawTriangleStripKind8, 18)
ORX_DRAW_SLOT(DrawTriangleFanKind8, 19)
ORX_DRAW_SLOT(DrawLineLoopKind8, 20)
ORX_DRAW_SLOT(DrawLineListKind8, 21)
ORX_DRAW_SLOT(DrawLineStripKind8, 22)
ORX_DRAW_SLOT(DrawPointListKind8, 23)
ORX_DRAW_SLOT(DrawIndexedPolygonKind8, 24)
ORX_DRAW_SLOT(DrawIndexedQuadStripKind8, 25)
ORX_DRAW_SLOT(DrawIndexedQuadsKind8, 26)
ORX_DRAW_SLOT(DrawIndexedTriangleListKind8, 27)
ORX_DRAW_SLOT(DrawIndexedTriangleStripKind8, 28)
ORX_DRAW_SLOT(DrawIndexedTriangleFanKind8, 29)
ORX_DRAW_SLOT(DrawIndexedLineLoopKind8, 30)
ORX_DRAW_SLOT(DrawIndexedLineListKind8, 31)
ORX_DRAW_SLOT(DrawIndexedLineStripKind8, 32)
ORX_DRAW_SLOT(DrawIndexedPointListKind8, 33)
// The kind-8 dispatchers, recorded as slots 102 to 105 (line list, line strip, triangle list, strip).
ORX_DRAW_SLOT(DispatchIndexedLineListKind8, 102)
ORX_DRAW_SLOT(DispatchIndexedLineStripKind8, 103)
ORX_DRAW_SLOT(DispatchIndexedTriangleListKind8, 104)
ORX_DRAW_SLOT(DispatchIndexedTriangleStripKind8, 105)
#undef ORX_DRAW_SLOT
