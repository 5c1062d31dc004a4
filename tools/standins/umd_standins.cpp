// User-mode stand-ins of the end-to-end chain, in one place. A draw goes through the draw module's real entry
// to its path choice and primitive slots, and a 3D context binds the fixed-function pixel program; later work
// builds these, and until then their placeholders fail. These answer "done, with nothing behind it": draws
// (only noted) and pixel programs are not part of the chain yet.
// They replace the weak placeholders only in programs that link the user-mode driver statically and name this
// file (the end-to-end tests, program and benchmarks); the loadable module keeps its placeholders. When the
// draw and pixel-program modules build these functions, this file goes.
#include "tools/standins/umd_standins.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

STANDIN_DRAW_CALL g_lastDraw{};
uint32_t g_lastChosenType = 0;

// A primitive slot notes the draw (its slot, the type the path choice was asked for, the count) and draws
// nothing.
uint32_t NoteDraw(uint32_t slot, void* draw) {
    const auto* args = static_cast<const DRAW_ARGS*>(draw);
    g_lastDraw = {slot, g_lastChosenType, args ? args->PrimitiveCount : 0, g_lastDraw.Count + 1};
    return HAL_OK;
}

} // namespace

// The draw paths and the primitive slots of the draw module: the render-target preparation, the profile's
// skip test and the epilogue do nothing, the path choice notes the primitive type and answers the first path,
// and the non-indexed primitive slots note the draw.
void PrepareDrawRenderTarget(HAL_CONTEXT*) {}
uint32_t SkipDrawByProfile(HAL_CONTEXT*) {
    return 0;
}
void EmitDrawEpilogue(HAL_CONTEXT*) {}
uint32_t ChooseDrawPath(HAL_CONTEXT*, uint32_t, uint32_t, uint32_t, uint32_t primitiveType) {
    g_lastChosenType = primitiveType;
    return 0;
}
uint32_t DrawTriangleList(HAL_CONTEXT*, void* draw) {
    return NoteDraw(2, draw);
}
uint32_t DrawTriangleStrip(HAL_CONTEXT*, void* draw) {
    return NoteDraw(3, draw);
}
uint32_t DrawTriangleFan(HAL_CONTEXT*, void* draw) {
    return NoteDraw(4, draw);
}
uint32_t DrawLineList(HAL_CONTEXT*, void* draw) {
    return NoteDraw(5, draw);
}
uint32_t DrawLineStrip(HAL_CONTEXT*, void* draw) {
    return NoteDraw(6, draw);
}
uint32_t DrawPointList(HAL_CONTEXT*, void* draw) {
    return NoteDraw(7, draw);
}

STANDIN_DRAW_CALL StandInLastDraw() {
    return g_lastDraw;
}

uint32_t BindPixelShader(HAL_CONTEXT* context, void* arguments) {
    (void)context;
    (void)arguments;
    return 0;
}
