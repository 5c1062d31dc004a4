// The video hooks of a blit that presents to the primary: a decoded picture makes the command stream wait for
// the vertical blank of the display path that shows it, and the per-GPU overlay images of the adapter are drawn
// into the presented picture. The blit front end decides when each runs; the video module's decode passes and
// the GPU load graphs emit the wait too.
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Results: done, or no room in the command buffer.
constexpr uint32_t kHookOk = 0;
constexpr uint32_t kHookNoRoom = 4;

// One-word wait commands: the vertical blank of display path 0 or of display path 1.
constexpr uint32_t kWaitVBlankPath0 = 0x64000000;
constexpr uint32_t kWaitVBlankPath1 = 0x62000000;
constexpr uint32_t kWaitPacketClass = 14;

} // namespace

uint32_t EmitWaitForVBlank(HAL_CONTEXT* hal, uint32_t path) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST reserve{1, kWaitPacketClass, &at, 0};
    if (!hal || CmdBufReserve(hal, &reserve) != HAL_OK || !at)
        return kHookNoRoom;
    *at = path != 0 ? kWaitVBlankPath1 : kWaitVBlankPath0;
    const uint32_t n = 1;
    CmdBufCommit(hal, &n);
    return kHookOk;
}

uint32_t EmitPresentVBlankWait(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!gpu)
        return kHookOk;
    // The path that shows this context's source; in two-path mode a marked path hands the wait to the other.
    const uint32_t source = hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
    uint32_t path = gpu->OverlaySource[source].DisplayPath;
    if (path >= HW_DISPLAY_PATHS)
        return kHookOk; // no path of this adapter shows the source: nothing to wait for
    const bool twoPaths = gpu->Mode[0].HasMode == HW_DISPLAY_MODE_TWO_PATHS;
    if (twoPaths && (gpu->DisplayPaths[path].Flags & HW_PATH_MARKED) != 0)
        path = (path - 1) & 1;
    if ((gpu->DisplayPaths[path].Flags & HW_PATH_MARKED) == 0)
        EmitWaitForVBlank(hal, path);
    return kHookOk;
}

// The per-GPU overlay images live in the adapter-shared record, which no hardware context of a Direct3D device
// has: those contexts draw nothing. With single-GPU presentation only the active GPU's image is drawn, else
// those of GPUs 0 and 1; each only when its record is enabled, onto the surface the display shows.
uint32_t DrawGpuOverlays(HAL_CONTEXT* hal) {
    if (!hal || hal->Kind != HAL_CONTEXT_KIND_SHARED || !hal->AdapterShared)
        return kHookOk;
    const auto* shared = static_cast<const ADAPTER_SHARED_RECORD*>(hal->AdapterShared);
    HAL_SURFACE* presented = shared->FrontSurface;
    if (!presented)
        return kHookOk;
    for (uint32_t gpu = 0; gpu < LOAD_GRAPH_GPUS; ++gpu) {
        if (shared->MultiGpuFlag && gpu != shared->ActiveGpu)
            continue;
        if (shared->LoadGraph[gpu].Enabled)
            SurfaceContextCalls().BlitGpuOverlay(hal, gpu, presented);
    }
    return kHookOk;
}
