/*
 * Builds an operations row whose entries do no engine work: each passes its slot number to Hit,
 * which logs the call, runs the test's action for that slot and returns the test's answer. The row
 * holds only function pointers; the log, actions and answers live in one shared object reached
 * through C3D, so a test can change them after the row is installed. ResetContext3DDoubles has to
 * run before a test relies on the default answers.
 */
#include "context3d_doubles.h"

#include "UserModeDX/placeholder.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "real_neighbours.h"

namespace orx_test {

namespace {

Context3DDoubles g_doubles;

// The answer is read after the action has run, so an action can decide the result of its own call.
// The fixture's slot 6 action uses this: when its allocation fails it stores HAL_NO_MEMORY in
// answer[6], and the same call returns it. Actions need the log entry to come first, so that calls
// they cause are listed after their cause.
uint32_t Hit(int slot, HAL_CONTEXT* hal, const std::string& text) {
    g_doubles.log.push_back(text);
    if (g_doubles.action[slot])
        g_doubles.action[slot](hal);
    return g_doubles.answer[slot];
}

template <int N> uint32_t Op(HAL_CONTEXT* hal) {
    return Hit(N, hal, std::to_string(N));
}
template <int N> uint32_t KindOp(HAL_CONTEXT* hal, uint32_t kind) {
    return Hit(N, hal, std::to_string(N) + ":" + std::to_string(kind));
}
template <int N> uint32_t WordsOp(HAL_CONTEXT* hal, uint32_t*) {
    return Hit(N, hal, std::to_string(N));
}
// Logs the first 32-bit word of the argument block as the handle. A null block is logged as handle
// 0, so "22:0" can mean either.
template <int N> uint32_t ArgsOp(HAL_CONTEXT* hal, void* args) {
    const int32_t handle = args ? *static_cast<int32_t*>(args) : 0;
    return Hit(N, hal, std::to_string(N) + ":" + std::to_string(handle));
}
uint32_t QueryOp(HAL_CONTEXT* hal, uint32_t*, uint32_t) {
    return Hit(45, hal, "45");
}
uint32_t UploadOp(HAL_CONTEXT* hal, void*) {
    return Hit(57, hal, "57");
}
uint32_t TargetOp(HAL_CONTEXT* hal, uint32_t, HAL_SURFACE*, uint32_t) {
    return Hit(58, hal, "58");
}

} // namespace

Context3DDoubles& C3D() {
    return g_doubles;
}

void ResetContext3DDoubles() {
    // The fresh object drops log, actions and counters together, so the two non-zero answers have
    // to be set after it.
    g_doubles = Context3DDoubles{};
    g_doubles.answer[8] = 1;
    g_doubles.answer[34] = 6;
}

CONTEXT_3D_OPS LoggingRow(uint32_t family) {
    CONTEXT_3D_OPS r{};
    r.pfnInit = Op<0>;
    r.pfnSetLimits = Op<1>;
    r.pfnBeginValidate = Op<2>;
    r.pfnEmitDirtyState = KindOp<3>;
    r.pfnUpdateDerivedState = Op<4>;
    r.pfnValidateDevice = WordsOp<5>;
    r.pfnInitShaderSupport = Op<6>;
    r.pfnRelease = Op<7>;
    r.pfnValidateVertexProgram = Op<8>;
    r.pfnValidatePixelProgram = Op<9>;
    r.pfnDeleteVertexShaderFunc = ArgsOp<22>;
    r.pfnRenderStateHook = KindOp<27>;
    r.pfnEmitSync = KindOp<28>;
    r.pfnEmitDrawRegisters = Op<34>;
    r.pfnUpdateStreamInputMask = Op<35>;
    r.pfnValidateVertexFetch = Op<36>;
    r.pfnQueryDrawQuirkFlags = WordsOp<41>;
    r.pfnSelectPixelShaderVariant = Op<43>;
    r.pfnQueryInfo = QueryOp;
    // For the other family these three stay as r{} left them, like the slots that are not assigned
    // above.
    if (family == HW_FAMILY_ROW_DEVICE_ID) {
        r.pfnFamilyHook = Op<54>;
        r.pfnEmitFenceMarker = WordsOp<55>;
        r.pfnReserved56 = Op<56>;
    }
    r.pfnUploadConstants = UploadOp;
    r.pfnSetRenderTarget = TargetOp;
    return r;
}

} // namespace orx_test

// The software vertex path's ring: the 3D-context tests count its destruction; the hardware-layer tests never
// reach it and see what the driver's placeholder does.
void SwvpRingDestroy(HAL_CONTEXT* hal) {
    if (!orx_test::RealNeighbours()) {
        NotePlaceholderCall("SwvpRingDestroy", {PlaceholderWord(hal)});
        return;
    }
    ++orx_test::g_doubles.ringDestroyed;
}
