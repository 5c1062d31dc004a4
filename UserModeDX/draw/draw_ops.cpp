// The draw module's one operation table, its initialisation and release, the steps every entry shares, and the
// draw entries of the plain form (slots 36 and 37): choose the draw path, dispatch by primitive type to the
// primitive slots, close the draw with the epilogue.
#include <cstring>

#include "UserModeDX/draw/draw_internal.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/swgeom/swcull_services.h"

namespace {

// Primitive types of a kind-4 context (D3DPRIMITIVETYPE).
constexpr uint32_t kOpsPointList = 1;
constexpr uint32_t kOpsTriangleFan = 6;
// The slot of each primitive type 1 to 6: non-indexed, then indexed.
constexpr uint32_t kSlotOfType[2][7] = {
    {0, 7, 5, 6, 2, 3, 4},
    {0, 13, 11, 12, 8, 9, 10},
};

// Replaces the default index threshold when the processor's vendor string equals kVendorAmd; the
// vertex budget then keeps its default.
constexpr uint32_t kCullThresholdAmd = 0;
constexpr uint32_t kCullThresholdPatched = 256;
constexpr uint32_t kCullBudgetPatched = 32;
// Exactly twelve characters with no terminating zero, so sizeof gives the length to compare and
// the array must not be used as a C string.
constexpr char kVendorAmd[12] = {'A', 'u', 't', 'h', 'e', 'n', 't', 'i', 'c', 'A', 'M', 'D'};

// Built at compile time from a zeroed table. The order of DeviceDraws is tied to kSlotOfType:
// triangle list, strip, fan, line list, strip, points, then the same six indexed. Moving an entry
// here without changing the slot numbers there sends a primitive type to the wrong routine.
constexpr DRAW_OPS MakeDrawOps() {
    DRAW_OPS ops{};
    ops.pfnInitDrawModule = InitDrawModule;
    ops.pfnDrawModuleNop = DrawModuleNop;
    ops.DeviceDraws[0] = DrawTriangleList;
    ops.DeviceDraws[1] = DrawTriangleStrip;
    ops.DeviceDraws[2] = DrawTriangleFan;
    ops.DeviceDraws[3] = DrawLineList;
    ops.DeviceDraws[4] = DrawLineStrip;
    ops.DeviceDraws[5] = DrawPointList;
    ops.DeviceDraws[6] = DrawIndexedTriangleList;
    ops.DeviceDraws[7] = DrawIndexedTriangleStrip;
    ops.DeviceDraws[8] = DrawIndexedTriangleFan;
    ops.DeviceDraws[9] = DrawIndexedLineList;
    ops.DeviceDraws[10] = DrawIndexedLineStrip;
    ops.DeviceDraws[11] = DrawIndexedPointList;
    ops.SharedDraws[0] = DrawPolygonKind8;
    ops.SharedDraws[1] = DrawQuadStripKind8;
    ops.SharedDraws[2] = DrawQuadsKind8;
    ops.SharedDraws[3] = DrawTriangleListKind8;
    ops.SharedDraws[4] = DrawTriangleStripKind8;
    ops.SharedDraws[5] = DrawTriangleFanKind8;
    ops.SharedDraws[6] = DrawLineLoopKind8;
    ops.SharedDraws[7] = DrawLineListKind8;
    ops.SharedDraws[8] = DrawLineStripKind8;
    ops.SharedDraws[9] = DrawPointListKind8;
    ops.SharedDraws[10] = DrawIndexedPolygonKind8;
    ops.SharedDraws[11] = DrawIndexedQuadStripKind8;
    ops.SharedDraws[12] = DrawIndexedQuadsKind8;
    ops.SharedDraws[13] = DrawIndexedTriangleListKind8;
    ops.SharedDraws[14] = DrawIndexedTriangleStripKind8;
    ops.SharedDraws[15] = DrawIndexedTriangleFanKind8;
    ops.SharedDraws[16] = DrawIndexedLineLoopKind8;
    ops.SharedDraws[17] = DrawIndexedLineListKind8;
    ops.SharedDraws[18] = DrawIndexedLineStripKind8;
    ops.SharedDraws[19] = DrawIndexedPointListKind8;
    ops.pfnDrawPrimitiveOp = DrawPrimitiveOp;
    ops.pfnDrawIndexedPrimitiveOp = DrawIndexedPrimitiveOp;
    ops.pfnDrawPrimitive2Op = DrawPrimitive2Op;
    ops.pfnDrawIndexedPrimitive2Op = DrawIndexedPrimitive2Op;
    ops.Reserved38 = nullptr;
    return ops;
}

constexpr DRAW_OPS kDrawOps = MakeDrawOps();

// Without a settings array every setting reads as 0, so the optional step that tests it stays off.
uint32_t OpsSetting(const HAL_CONTEXT* context, uint32_t index) {
    return context->Settings != nullptr ? context->Settings[index] : 0;
}

} // namespace

// Does a pending resync once, ahead of the draw's own packets. While ResyncHeld is set the request
// stays pending, and a later draw picks it up.
void ResyncGpusBeforeDraw(HAL_CONTEXT* context) {
    HW_ADAPTER* adapter = context->HwAdapter;
    if (adapter == nullptr || adapter->GpuInfo == nullptr || adapter->GpuInfo[0].ResyncPending == 0 ||
        adapter->ResyncHeld != 0)
        return;
    // The sync has to reach every GPU in the adapter's mask, so the mask is widened around it and
    // the earlier one put back; otherwise the draw that follows would go out under the wide mask.
    const uint32_t previous = context->Current3D != nullptr ? context->Current3D->gpuMask : 0;
    SetGpuMask(context, adapter->GpuMask);
    EmitSync3D(context, DRAW_SYNC_ALL_GPUS);
    SetGpuMask(context, previous);
    adapter->GpuInfo[0].ResyncPending = 0;
}

// The epilogue is emitted for every draw that gets here. The surface step and the optional cache
// invalidation follow only if DrawValidated is no longer the 0 the entries store before dispatch.
void CloseDraw(HAL_CONTEXT* context, uint32_t indexed, uint32_t user) {
    EmitDrawEpilogue(context);
    if (context->DrawValidated == 0)
        return;
    DRAW_SURFACES_REQUEST request{indexed, user};
    HalPrepareDrawSurfaces(context, &request);
    if (OpsSetting(context, DS_VKTDW_InvalidateCache) != 0)
        EmitSync3D(context, DRAW_SYNC_INVALIDATE_CACHE);
}

const DRAW_OPS* DrawOpsTable() {
    return &kDrawOps;
}

// Slot 0 means no draw, which callers test for. The range check also keeps the type inside the
// seven columns: type 5, a triangle strip, gives slot 3 non-indexed and slot 9 indexed.
uint32_t DrawSlotForType(uint32_t primitiveType, uint32_t indexed) {
    if (primitiveType < kOpsPointList || primitiveType > kOpsTriangleFan)
        return 0;
    return kSlotOfType[indexed != 0 ? 1 : 0][primitiveType];
}

// The argument block is passed on untyped, so it must match the slot: DRAW_ARGS for the
// non-indexed slots, INDEXED_DRAW_ARGS for the indexed ones.
uint32_t CallDrawSlot(HAL_CONTEXT* context, uint32_t slot, void* draw) {
    if (slot < DRAW_OPS_FIRST_DEVICE_DRAW || slot >= DRAW_OPS_FIRST_DEVICE_DRAW + DRAW_OPS_DEVICE_DRAWS)
        return HAL_NOTHING_TO_DO;
    return kDrawOps.DeviceDraws[slot - DRAW_OPS_FIRST_DEVICE_DRAW](context, draw);
}

uint32_t InitDrawModule(HAL_CONTEXT* context) {
    if (context == nullptr)
        return HAL_FAILED;
    context->SwCullIndexThreshold = HAL_SWCULL_INDEX_THRESHOLD_DEFAULT;
    context->SwCullVertexBudget = HAL_SWCULL_VERTEX_BUDGET_DEFAULT;
    if (context->HwAdapter != nullptr &&
        std::memcmp(context->HwAdapter->Cpu.Vendor, kVendorAmd, sizeof kVendorAmd) == 0)
        context->SwCullIndexThreshold = kCullThresholdAmd;
    // Tested after the vendor so that it wins: with either word non-zero, the threshold is 256
    // even where the vendor check had just made it 0.
    if (context->GamePatch[GAME_PATCH_2_LOW] != 0 || context->GamePatch[GAME_PATCH_2_HIGH] != 0) {
        context->SwCullIndexThreshold = kCullThresholdPatched;
        context->SwCullVertexBudget = kCullBudgetPatched;
    }
    // Comes last, once both culling limits have their final values.
    SwcullInitController(context);
    return HAL_OK;
}

uint32_t DrawModuleNop(HAL_CONTEXT*) {
    return HAL_OK;
}

// Slots 36 and 37: no application cases, no kind check and no software path.
uint32_t DrawPrimitive2Op(HAL_CONTEXT* context, uint32_t primitiveType, void* draw) {
    auto* args = static_cast<DRAW_ARGS*>(draw);
    const uint32_t slot = DrawSlotForType(primitiveType, 0);
    if (context == nullptr || args == nullptr || context->Current3D == nullptr || slot == 0)
        return HAL_NOTHING_TO_DO;
    PrepareDrawRenderTarget(context);
    // Cleared per draw, so that CloseDraw cannot act on a value left by an earlier one.
    context->DrawValidated = 0;
    args->Scratch = 0;
    ResyncGpusBeforeDraw(context);
    const uint32_t path = ChooseDrawPath(context, 0, args->UseUserVertices, args->EdgeFlags, primitiveType);
    // No path means nothing was dispatched, so the draw ends here without CloseDraw and its
    // epilogue.
    if (path == DRAW_PATH_NONE)
        return HAL_FAILED;
    context->Current3D->drawPath = path;
    const uint32_t result = CallDrawSlot(context, slot, args);
    // Runs whatever the primitive routine returned; that result is still what the caller gets.
    CloseDraw(context, 0, args->UseUserVertices);
    return result;
}

uint32_t DrawIndexedPrimitive2Op(HAL_CONTEXT* context, uint32_t primitiveType, void* draw) {
    auto* args = static_cast<INDEXED_DRAW_ARGS*>(draw);
    const uint32_t slot = DrawSlotForType(primitiveType, 1);
    if (context == nullptr || args == nullptr || context->Current3D == nullptr || slot == 0)
        return HAL_NOTHING_TO_DO;
    PrepareDrawRenderTarget(context);
    context->DrawValidated = 0;
    args->Scratch = 0;
    ResyncGpusBeforeDraw(context);
    // User indices rule out the hardware index buffer but not fetched vertices: where bound
    // indices would give base path 3, user indices give 1.
    const uint32_t path =
        ChooseDrawPath(context, 1, args->UseUserIndices, static_cast<uint32_t>(args->EdgeFlags), primitiveType);
    if (path == DRAW_PATH_NONE)
        return HAL_FAILED;
    context->Current3D->drawPath = path;
    const uint32_t result = CallDrawSlot(context, slot, args);
    CloseDraw(context, 1, args->UseUserIndices);
    return result;
}
