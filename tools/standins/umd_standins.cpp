// User-mode stand-ins of the end-to-end chain, in one place. A hardware context creates a draw context over
// the draw module's table, and its 3D context binds the fixed-function pixel program; later work builds
// these, and until then their placeholders fail and no device can be created. These answer "done, with
// nothing behind it": draws (only noted) and pixel programs are not part of the chain yet.
// They replace the weak placeholders only in programs that link the user-mode driver statically and name this
// file (the end-to-end tests, program and benchmarks); the loadable module keeps its placeholders. When the
// draw and pixel-program modules build these functions, this file goes.
#include "tools/standins/umd_standins.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

STANDIN_DRAW_CALL g_lastDraw{};

uint32_t InitNothing(HAL_CONTEXT*) {
    return HAL_OK;
}

uint32_t DrawNothing(HAL_CONTEXT*, void*) {
    return HAL_OK;
}

// Slot 34: the draw is noted, nothing is drawn.
uint32_t NoteDrawPrimitive(HAL_CONTEXT*, uint32_t primitiveType, void* draw) {
    const auto* args = static_cast<const DRAW_ARGS*>(draw);
    g_lastDraw = {34, primitiveType, args ? args->PrimitiveCount : 0, g_lastDraw.Count + 1};
    return HAL_OK;
}

uint32_t DrawTypedNothing(HAL_CONTEXT*, uint32_t, void*) {
    return HAL_OK;
}

constexpr DRAW_OPS MakeStandInOps() {
    DRAW_OPS ops{};
    ops.pfnInitDrawModule = InitNothing;
    ops.pfnDrawModuleNop = InitNothing;
    for (DRAW_OP& op : ops.DeviceDraws)
        op = DrawNothing;
    for (DRAW_OP& op : ops.SharedDraws)
        op = DrawNothing;
    ops.pfnDrawPrimitiveOp = NoteDrawPrimitive;
    ops.pfnDrawIndexedPrimitiveOp = DrawTypedNothing;
    ops.pfnDrawPrimitive2Op = DrawTypedNothing;
    ops.pfnDrawIndexedPrimitive2Op = DrawTypedNothing;
    return ops;
}

constexpr DRAW_OPS kStandInOps = MakeStandInOps();

} // namespace

// Render-target use is tracked for multi-GPU coherence; the chain runs one GPU, so there is nothing to track.
uint32_t TrackRenderTargetUse(HAL_CONTEXT* context) {
    (void)context;
    return HAL_OK;
}

// The draw module's table: its initialisation succeeds and its draws draw nothing.
const DRAW_OPS* DrawOpsTable() {
    return &kStandInOps;
}

STANDIN_DRAW_CALL StandInLastDraw() {
    return g_lastDraw;
}

uint32_t BindPixelShader(HAL_CONTEXT* context, void* arguments) {
    (void)context;
    (void)arguments;
    return 0;
}
