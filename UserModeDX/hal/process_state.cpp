#include "UserModeDX/hal/process_state_services.h"

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/device_parts.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/hal/simulator_runtime_services.h"

namespace {
uint32_t g_stillDrawing = 0;
} // namespace

uint32_t& StillDrawingFlag() {
    return g_stillDrawing;
}

void ReleaseThreadDrawBuffers() {
    ReleaseDevicePartsThreadBuffers();
}

void ResetHalProcessState() {
    g_stillDrawing = 0;
    ResetDevicePartsProcessState(); // their buffers are held in the heap that goes next
    DestroyPrivateHeap();
    ResetRequestServiceState();
    ResetRuntimeHwAdapterOps();
    ResetCmdBufOps();
    ResetSimulatorRuntime();
    UnloadSimulatorLibrary();
    ResetSimChannel();
    ResetDirectHwProcessState();
}

// ---- The process-wide state of the 3D contexts: the current context (CurrentContext3D) and the use counts
// of the software vertex path's output ring and vertex scratch buffer. Unguarded, as every device's validation only
// causes extra full emissions when two threads race on it.
namespace {
CONTEXT3D_PROCESS_STATE g_process{};
} // namespace

CONTEXT3D_PROCESS_STATE& Context3DProcessState() {
    return g_process;
}

CONTEXT_3D* CurrentContext3D() {
    return g_process.current;
}

// ---- Forgetting the process-wide current 3D context: the next validation of any context emits its whole
// state.
void ForgetCurrentContext3D() {
    Context3DProcessState().current = nullptr;
}
