/*
 * Records what the draw code asks of its neighbours and gives back answers the test has set,
 * without drawing, processing vertices or copying pixels. Calls through the operations table,
 * shader changes, dirty marks, vertex processing and rectangle copies each leave their trace in
 * g_draw. ResetDrawDoubles fills the table that DrawOpsTable hands out, so it has to run before a
 * test draws. MarkStateDirty is the exception among the doubles: it records and then always calls
 * the real function.
 */
#include "draw_doubles.h"
#include <algorithm>
#include <utility>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "hal_doubles.h"
#include "real_neighbours.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(HalSetVertexShaderDecl);
ORX_REAL_DECLARE(HalSetVertexShaderFunc);
ORX_REAL_DECLARE(MarkStateDirty);

namespace orx_test {

namespace {

DrawDoublesState g_draw;

// Read at the moment of the draw, since the flag can change afterwards. 0xFFFFFFFF marks a call
// made without a context or without a current 3D context.
uint32_t IndexedFlag(HAL_CONTEXT* hal) {
    return hal && hal->Current3D ? hal->Current3D->indexed : 0xFFFFFFFF;
}

// The slot is a template argument because a plain function pointer cannot carry it; each slot gets
// its own function. The type is recorded as 0, as these operations receive none.
template <uint32_t Slot> uint32_t RecordSlot(HAL_CONTEXT* hal, void* draw) {
    g_draw.calls.push_back({Slot, 0, draw, IndexedFlag(hal)});
    return g_draw.slotResult;
}

template <uint32_t Slot> uint32_t RecordTyped(HAL_CONTEXT* hal, uint32_t type, void* draw) {
    g_draw.calls.push_back({Slot, type, draw, IndexedFlag(hal)});
    return g_draw.slotResult;
}

uint32_t RecordInit(HAL_CONTEXT*) {
    g_draw.calls.push_back({0, 0, nullptr, 0});
    return g_draw.initResult;
}

// Counted apart from the recorded calls, so it does not disturb a test's expected sequence of
// draws.
uint32_t RecordNop(HAL_CONTEXT*) {
    ++g_draw.nopCalls;
    return 0;
}

// Array positions are shifted to slot numbers of the whole table: DeviceDraws[0] records as slot 2
// and DeviceDraws[1] as slot 3.
template <uint32_t... Slots> void FillDraws(DRAW_OP* out, std::integer_sequence<uint32_t, Slots...>) {
    ((out[Slots] = RecordSlot<Slots + 2>), ...);
}
// The same shift with another base: SharedDraws[0] records as slot 14.
template <uint32_t... Slots> void FillShared(DRAW_OP* out, std::integer_sequence<uint32_t, Slots...>) {
    ((out[Slots] = RecordSlot<Slots + 14>), ...);
}

} // namespace

DrawDoublesState& DrawDoubles() {
    return g_draw;
}

void ResetDrawDoubles() {
    // Must come first, as it also replaces the table that the lines below fill.
    g_draw = DrawDoublesState{};
    g_draw.table.pfnInitDrawModule = RecordInit;
    g_draw.table.pfnDrawModuleNop = RecordNop;
    FillDraws(g_draw.table.DeviceDraws, std::make_integer_sequence<uint32_t, DRAW_OPS_DEVICE_DRAWS>{});
    FillShared(g_draw.table.SharedDraws, std::make_integer_sequence<uint32_t, DRAW_OPS_SHARED_DRAWS>{});
    g_draw.table.pfnDrawPrimitiveOp = RecordTyped<34>;
    g_draw.table.pfnDrawIndexedPrimitiveOp = RecordTyped<35>;
    g_draw.table.pfnDrawPrimitive2Op = RecordTyped<36>;
    g_draw.table.pfnDrawIndexedPrimitive2Op = RecordTyped<37>;
}

} // namespace orx_test

using orx_test::DrawDoubles;

// ---- the draw module's table
const DRAW_OPS* DrawOpsTable() {
    return &DrawDoubles().table;
}

// ---- the shader entry points the bodies swap with: the handle becomes current, nothing else
uint32_t HalSetVertexShaderDecl(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    ORX_FORWARD_TO_REAL(HalSetVertexShaderDecl, context, args);
    // The arguments must not be null, while a null context only skips the change of the current
    // handle.
    DrawDoubles().shaderCalls.push_back("decl " + std::to_string(args->Handle));
    if (context && context->Current3D)
        context->Current3D->currentDeclHandle = static_cast<uint32_t>(args->Handle);
    return 0;
}
uint32_t HalSetVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    ORX_FORWARD_TO_REAL(HalSetVertexShaderFunc, context, args);
    DrawDoubles().shaderCalls.push_back("vs " + std::to_string(args->Handle));
    if (context && context->Current3D)
        context->Current3D->currentVertexShader = args->Handle;
    return 0;
}

// ---- dirty marking, recorded on its way to the real one
void MarkStateDirty(CONTEXT_3D* context, RENDER_STATE_ID id) {
    DrawDoubles().marks.push_back(id);
    // Calls the real function by its own name and not through the forwarding macro, so a mark is
    // recorded and applied whether or not the real neighbours are on.
    orx_real_MarkStateDirty(context, id);
}

// ---- the software vertex processor's draw-time calls
uint32_t SwvpEnsureClipCodeArray(uint32_t) {
    return DrawDoubles().clipCodeAnswer;
}
uint32_t SwvpProcessVerticesForHalDraw(HAL_CONTEXT*, SWVP_DRAW_RECORD* record) {
    auto& d = DrawDoubles();
    d.processCalls.push_back("SwvpProcessVerticesForHalDraw");
    // A non-zero answer leaves the draw record untouched; the output fields are filled only on
    // success.
    if (d.processAnswer != 0)
        return d.processAnswer;
    record->OutputDecl = d.outputDecl;
    record->OutputStride = d.outputStride;
    record->OutputAddress = d.outputAddress;
    record->RingWord = d.ringWord;
    record->RingDwords = d.ringDwords;
    record->CpuCull = d.cpuCull;
    return 0;
}
uint32_t SwvpProcessIndexedVertices(HAL_CONTEXT*, const SWCULL_INDEX_LIST*, const uint16_t*, uint32_t, void*,
                                    SWVP_DRAW_RECORD*) {
    DrawDoubles().processCalls.push_back("SwvpProcessIndexedVertices");
    return DrawDoubles().indexedAnswer;
}
uint32_t SwcullIndexedTriangles(HAL_CONTEXT*, uint32_t, void*, SWCULL_INDEX_LIST* out) {
    auto& d = DrawDoubles();
    d.processCalls.push_back("SwcullIndexedTriangles");
    *out = SWCULL_INDEX_LIST{};
    // kDeclines stands for a cull that produces no list: the result is 0 and the list stays
    // cleared. Any other value is handed out with the test's list and the result 1.
    if (d.preCullKept == d.kDeclines)
        return 0;
    *out = SWCULL_INDEX_LIST{d.preCullKept, d.preCullList};
    return 1;
}
void SwvpRingAdvance(HAL_CONTEXT*, uint32_t dwords) {
    // Adds up over all calls since the last reset, so two advances of 8 and 4 dwords read as 12.
    DrawDoubles().ringAdvanced += dwords;
}
// Invents a GPU address from the low 32 bits of the CPU address plus a fixed offset, so a test can
// compute the expected value: 0x2000 becomes 0x10002000. The sum wraps at 32 bits.
void SwvpRingCpuToGpu(const void* cpuAddress, uint32_t* gpuAddress) {
    *gpuAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cpuAddress)) + 0x10000000;
}

// ---- the CPU rectangle copies
namespace {
uint32_t RecordCopy(const char* name, const CPU_RECT* source, const CPU_RECT* target) {
    auto& d = DrawDoubles();
    orx_test::Doubles().log.emplace_back(name);
    d.copyName = name;
    // The values are copied because the caller's rectangles may not outlive the call. Name and
    // rectangles describe the latest copy only, while the shared log keeps an entry for each.
    const int32_t s[4] = {source->Left, source->Top, source->Width, source->Height};
    const int32_t t[4] = {target->Left, target->Top, target->Width, target->Height};
    std::copy(s, s + 4, d.copySource);
    std::copy(t, t + 4, d.copyTarget);
    return d.copyAnswer;
}
} // namespace
// The surface descriptions and the last argument are ignored, so tests may check only the
// rectangles and which of the two copies was chosen.
uint32_t CopyRectStraight(SURFACE_MEM_DESC*, const CPU_RECT* sourceRect, SURFACE_MEM_DESC*, const CPU_RECT* targetRect,
                          uint8_t*) {
    return RecordCopy("CopyRectStraight", sourceRect, targetRect);
}
uint32_t CopyRectConverted(SURFACE_MEM_DESC*, const CPU_RECT* sourceRect, SURFACE_MEM_DESC*, const CPU_RECT* targetRect,
                           uint8_t*) {
    return RecordCopy("CopyRectConverted", sourceRect, targetRect);
}
