/*
 * Captures the words that draw code writes to the command buffer. Attach gives a context a manager
 * whose Reserve hands out scratch space and whose Commit appends the written part to E().words; a
 * submission moves those words to E().submitted and sets the submitted flag on the context. State
 * validation writes a marker through the same path, so its place among the draw's words can be
 * checked. Surfaces are looked up in E().buffers, and the three frame steps either record their
 * name or run the real function, depending on one switch.
 */
#include "tests/UserModeDX/draw/doubles/emit_doubles.h"

#include <cstring>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/swcull_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "support/stand_ins.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"

ORX_REAL_DECLARE(GetSurfacePool);
ORX_REAL_DECLARE(GetSurfaceAttribute);
ORX_REAL_DECLARE(PrepareDrawRenderTarget);
ORX_REAL_DECLARE(SkipDrawByProfile);
ORX_REAL_DECLARE(EmitDrawEpilogue);

namespace orx_test::emit {
namespace {

State g_state;
std::vector<uint32_t> g_space; // the open reservation's words
CMDBUF_MANAGER g_manager{};

uint32_t Reserve(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request) {
    State& s = E();
    ++s.reserves;
    s.classes.push_back(request->PacketClass);
    if (s.submitAtReserve != 0 && s.reserves == s.submitAtReserve) {
        s.submitted.push_back(s.words);
        s.words.clear();
        context->SubmitFlags |= CMDBUF_SUBMITTED_FLAG;
    }
    // Reserve numbers count from 1, and 0 turns this off. The failure still answers 0 and leaves
    // WriteAddress untouched, so a caller notices it only if its pointer was null before the call.
    if (s.failReserveAt != 0 && s.reserves == s.failReserveAt)
        return 0;
    // The fill pattern makes a word that was committed without being written stand out in the
    // captured stream.
    g_space.assign(request->DwordCount, 0xCDCDCDCD);
    *request->WriteAddress = g_space.data();
    return 0;
}

// Appends at most the reserved number of words: after a reservation of 6, a count of 2 takes the
// first two and a count of 9 takes six.
uint32_t Commit(HAL_CONTEXT*, const uint32_t* count) {
    State& s = E();
    const uint32_t n = *count < g_space.size() ? *count : static_cast<uint32_t>(g_space.size());
    s.words.insert(s.words.end(), g_space.begin(), g_space.begin() + n);
    return 0;
}

const CMDBUF_OPS kOps = [] {
    CMDBUF_OPS ops{};
    ops.pfnReserve = Reserve;
    ops.pfnCommit = Commit;
    return ops;
}();

} // namespace

State& E() {
    return g_state;
}

void Attach(HAL_CONTEXT* context, uint32_t bytes) {
    g_manager = CMDBUF_MANAGER{};
    g_manager.Ops = &kOps;
    context->CmdBufManager = &g_manager;
    context->CommandBufferSize = bytes;
}

// Does not touch the frame switch, so a test that called UseRealFrame(true) has to turn it off
// itself.
void Reset() {
    g_state = State{};
    g_space.clear();
}

} // namespace orx_test::emit

using orx_test::emit::E;

uint32_t ValidateDrawState(HAL_CONTEXT* context) {
    auto& s = E();
    ++s.validations;
    if (s.onValidate)
        s.onValidate(context);
    if (s.failValidationAt != 0 && s.validations == s.failValidationAt)
        return 4;
    // Cleared before the reservation and not after it, so that a submission caused by this very
    // reservation leaves the flag set for the caller to see.
    context->SubmitFlags &= ~CMDBUF_SUBMITTED_FLAG;
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{2, 6, &at, 0};
    if (CmdBufReserve(context, &request) != 0 || at == nullptr)
        return 4;
    at[0] = orx_test::emit::kStateMarker;
    at[1] = s.validations;
    const uint32_t two = 2;
    CmdBufCommit(context, &two);
    return 0;
}

void ForgetCurrentContext3D() {
    ++E().forgets;
}

uint32_t MapAllocation(HAL_CONTEXT*, HAL_SURFACE* surface, void** address) {
    ++E().maps;
    ++E().openMappings;
    const auto it = E().buffers.find(surface);
    *address = it == E().buffers.end() ? nullptr : it->second.Address;
    return 0;
}

uint32_t UnmapAllocation(HAL_CONTEXT*, HAL_SURFACE*) {
    ++E().unmaps;
    --E().openMappings;
    return 0;
}

// Surfaces the test did not register go to the real function. A registered one answers its size
// for id 19, its GPU address for id 8 and 0 for other ids.
uint32_t GetSurfaceAttribute(HAL_SURFACE* surface, uint32_t id) {
    const auto it = E().buffers.find(surface);
    if (it == E().buffers.end())
        return orx_real_GetSurfaceAttribute(surface, id);
    return id == 19 ? it->second.Size : id == 8 ? it->second.GpuAddress : 0;
}

uint32_t GetSurfacePool(HAL_SURFACE* surface) {
    const auto it = E().buffers.find(surface);
    return it == E().buffers.end() ? orx_real_GetSurfacePool(surface) : it->second.Pool;
}

uint32_t HalSurfaceAllocationOffset(const HAL_SURFACE* surface) {
    const auto it = E().buffers.find(surface);
    return it == E().buffers.end() ? 0 : it->second.AllocationOffset;
}

uint32_t CmdBufKickoff(HAL_CONTEXT* context) {
    auto& s = E();
    ++s.kickoffs;
    s.submitted.push_back(s.words);
    s.words.clear();
    context->SubmitFlags |= CMDBUF_SUBMITTED_FLAG;
    return 0;
}

// Has to run before the packet is committed, because base is the number of words already there.
// With 10 words committed and the patch word 3 after the packet's start, the reference is stored
// as 10 and 13. A refusal stores nothing.
uint32_t CmdBufAddAllocation(HAL_CONTEXT*, CMDBUF_ALLOCATION_REQUEST* request) {
    auto& s = E();
    if (s.refuseReference)
        return CMDBUF_NO_INDEX;
    // Positions inside the reservation, counted from the words committed so far.
    const auto base = static_cast<uint32_t>(s.words.size());
    const uint32_t* space = request->Packet;
    s.references.push_back({request->Surface, request->AllocationOffset, request->DriverId, base,
                            base + static_cast<uint32_t>(request->PatchWord - space)});
    return 0;
}

uint32_t EmitPipelineSync(HAL_CONTEXT*, uint32_t kind) {
    E().pipelineSyncs.push_back(kind);
    return 0;
}

uint32_t TrackSurfaceUse(HAL_CONTEXT*, RENDER_OP_DESC* operation) {
    E().surfaceUses.push_back(operation->Flags);
    E().surfaceUseNames.push_back(operation->Context3D);
    return 0;
}

uint32_t CmdBufFlush(HAL_CONTEXT*, uint32_t) {
    ++E().flushes;
    return E().backlog;
}

// The list handed out points into E().culledIndices, so it holds only until the test changes that
// vector or calls Reset.
uint32_t SwcullIndexedTriangles(HAL_CONTEXT*, uint32_t, void*, SWCULL_INDEX_LIST* out) {
    auto& s = E();
    ++s.cullCalls;
    out->Count = static_cast<uint32_t>(s.culledIndices.size());
    out->Indices = s.culledIndices.data();
    return s.cullAnswer;
}

void SwcullUpdateController(HAL_CONTEXT*, uint32_t) {
    ++E().controllerCalls;
}

VS_OBJECT_ENTRY* FindVertexShaderEntry(CONTEXT_3D*, int32_t) {
    return E().vertexShader;
}

// The frame's three steps: the entry tests record them; the frame tests reach the real ones.
bool g_realFrame = false;
namespace orx_test::emit {
void UseRealFrame(bool real) {
    g_realFrame = real;
}
} // namespace orx_test::emit

// The name goes into the other doubles' calls list, which puts the frame steps and the primitive
// slots in one common order.
void PrepareDrawRenderTarget(HAL_CONTEXT* context) {
    if (g_realFrame)
        return orx_real_PrepareDrawRenderTarget(context);
    orx_test::draw::S().calls.push_back("PrepareDrawRenderTarget");
}
uint32_t SkipDrawByProfile(HAL_CONTEXT* context) {
    if (g_realFrame)
        return orx_real_SkipDrawByProfile(context);
    orx_test::draw::S().calls.push_back("SkipDrawByProfile");
    return orx_test::draw::S().skipDraw;
}
void EmitDrawEpilogue(HAL_CONTEXT* context) {
    if (g_realFrame)
        return orx_real_EmitDrawEpilogue(context);
    orx_test::draw::S().calls.push_back("EmitDrawEpilogue");
}
