// Placeholders of the draw module, until the module is built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer calls, answers a table of placeholder operations: slot 0 answers HAL_NOT_AVAILABLE
//   (so no draw context, and no device, is created), slot 1 does nothing, every draw slot notes its call and
//   answers HAL_FAILED:
//     DrawOpsTable
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"

namespace {

uint32_t PendingInit(HAL_CONTEXT* hal) {
    NotePlaceholderCall("InitDrawModule", {PlaceholderWord(hal)});
    return HAL_NOT_AVAILABLE;
}

uint32_t PendingNop(HAL_CONTEXT*) {
    return 0;
}

uint32_t PendingDraw(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawOpsSlot", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return HAL_FAILED;
}

uint32_t PendingTypedDraw(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw) {
    NotePlaceholderCall("DrawOpsEntry", {PlaceholderWord(hal), primitiveType, PlaceholderWord(draw)});
    return HAL_FAILED;
}

constexpr DRAW_OPS MakePendingTable() {
    DRAW_OPS ops{};
    ops.pfnInitDrawModule = PendingInit;
    ops.pfnDrawModuleNop = PendingNop;
    for (DRAW_OP& op : ops.DeviceDraws)
        op = PendingDraw;
    for (DRAW_OP& op : ops.SharedDraws)
        op = PendingDraw;
    ops.pfnDrawPrimitiveOp = PendingTypedDraw;
    ops.pfnDrawIndexedPrimitiveOp = PendingTypedDraw;
    ops.pfnDrawPrimitive2Op = PendingTypedDraw;
    ops.pfnDrawIndexedPrimitive2Op = PendingTypedDraw;
    return ops;
}

constexpr DRAW_OPS kPendingOps = MakePendingTable();

} // namespace

TAVRUNE_PLACEHOLDER const DRAW_OPS* DrawOpsTable() {
    NotePlaceholderCall("DrawOpsTable");
    return &kPendingOps;
}
