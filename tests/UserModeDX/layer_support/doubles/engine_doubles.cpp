/*
 * Replaces the shader and sync operations that engine code calls through its tables, so tests can
 * check which calls were made and choose some of the answers. The install functions put the
 * private functions into an operations row or the runtime adapter table, and those functions write
 * to one shared state that tests reach through EngDoubles(). Resetting clears the log, count and
 * answers but leaves installed pointers in place.
 */
#include "engine_doubles.h"

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/shader/shader_services.h"
#include "real_neighbours.h"
#include "tests/support/stand_ins.h"

namespace orx_test {

namespace {

EngineDoubles g_engine;

// Laid over the untyped argument block of the shader slots. The handle is signed, so -3 is logged
// as "DeletePixelShader -3".
struct HandleArgs {
    int32_t handle;
    uint32_t flag;
};

void LogEngineCall(const char* name, int64_t value) {
    g_engine.log.push_back(std::string(name) + " " + std::to_string(value));
}

uint32_t SetPixelShader(HAL_CONTEXT*, void* args) {
    LogEngineCall("SetPixelShader", static_cast<HandleArgs*>(args)->handle);
    return g_engine.setPixelShaderResult;
}
uint32_t DeletePixelShader(HAL_CONTEXT*, void* args) {
    LogEngineCall("DeletePixelShader", static_cast<HandleArgs*>(args)->handle);
    return 0;
}
uint32_t DeleteVertexShader(HAL_CONTEXT*, void* args) {
    LogEngineCall("DeleteVertexShader", static_cast<HandleArgs*>(args)->handle);
    return 0;
}
uint32_t DeleteVertexDecl(HAL_CONTEXT*, void* args) {
    LogEngineCall("DeleteVertexDecl", static_cast<HandleArgs*>(args)->handle);
    return 0;
}
uint32_t EmitSync(HAL_CONTEXT*, uint32_t kind) {
    LogEngineCall("EmitSync", kind);
    return 0;
}
uint32_t InitEngineRegisters(HAL_CONTEXT*) {
    ++g_engine.initEngineRegisters;
    return 0;
}

} // namespace

EngineDoubles& EngDoubles() {
    return g_engine;
}

void ResetEngineDoubles() {
    g_engine = EngineDoubles{};
}

// Overwrites just these five slots; the rest of the row keeps what the caller put there.
void InstallEngineRowDoubles(CONTEXT_3D_OPS* row) {
    row->pfnSetPixelShader = SetPixelShader;
    row->pfnDeletePixelShader = DeletePixelShader;
    row->pfnDeleteVertexShaderFunc = DeleteVertexShader;
    row->pfnDeleteVertexShaderDecl = DeleteVertexDecl;
    row->pfnEmitSync = EmitSync;
}

void InstallEngineRegisterInitDouble() {
    RuntimeHwAdapterOps()->pfnInitEngineRegisters = InitEngineRegisters;
}

} // namespace orx_test

// The shader modules' variant list of a vertex handle; the real one with the real neighbours on.
ORX_REAL_DECLARE(InitVertexVariantList);
uint32_t InitVertexVariantList(CONTEXT_3D* context3d, int32_t handle) {
    if (orx_test::RealNeighbours())
        return orx_real_InitVertexVariantList(context3d, handle);
    // Logged only when the double itself answers; a forwarded call leaves no entry.
    orx_test::LogEngineCall("InitVertexVariantList", handle);
    return orx_test::g_engine.initVariantListResult;
}
