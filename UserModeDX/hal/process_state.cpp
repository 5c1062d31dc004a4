#include "UserModeDX/hal/process_state.h"

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/sim_channel.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "UserModeDX/video/video_services.h"

namespace {
uint32_t g_stillDrawing = 0;
} // namespace

uint32_t& StillDrawingFlag() {
    return g_stillDrawing;
}

void ReleaseThreadDrawBuffers() {
    SwvpReleaseClipCodeArray();
    SwcullReleaseThreadBuffers();
}

void ResetHalProcessState() {
    g_stillDrawing = 0;
    SwcullReleaseBuffers(); // held in the heap that goes next
    DestroyPrivateHeap();
    ResetRequestServiceState();
    ResetRuntimeHwAdapterOps();
    ResetCmdBufOps();
    ResetLayoutTables();
    ResetDeviceCaps();
    UnloadSimulatorLibrary();
    ResetSimChannel();
    ResetDirectHwProcessState();
}
