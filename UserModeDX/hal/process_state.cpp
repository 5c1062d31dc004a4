#include "UserModeDX/hal/process_state_services.h"

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/device_parts.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/sim_channel_services.h"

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
    UnloadSimulatorLibrary();
    ResetSimChannel();
    ResetDirectHwProcessState();
}
