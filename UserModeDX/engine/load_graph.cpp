// The load graphs of an adapter-shared record: each GPU's graph image is copied onto the surface being
// presented, placed by the display's orientation. The record comes from the component that owns it and is
// filled from registry values without defaults, so a rectangle that does not lie inside the target draws
// nothing.
#include <cstdint>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

// Display orientations (the rotation codes of a surface).
constexpr uint32_t ORIENTATION_0 = 0;
constexpr uint32_t ORIENTATION_180 = 3;
constexpr uint32_t ORIENTATION_90 = 16;
constexpr uint32_t ORIENTATION_270 = 19;

ADAPTER_SHARED_RECORD* SharedOf(HAL_CONTEXT* hal) {
    if (!hal || hal->Kind != HAL_CONTEXT_KIND_SHARED)
        return nullptr;
    return static_cast<ADAPTER_SHARED_RECORD*>(hal->AdapterShared);
}

// The graph's top left corner on the display; false when the orientation is not one of the four.
bool PlaceGraph(const ADAPTER_SHARED_RECORD& shared, const LOAD_GRAPH_RECORD& graph, int64_t* left, int64_t* top) {
    if (!graph.Placement) {
        *left = 0;
        *top = 0;
        return true;
    }
    const int64_t W = shared.DisplayWidth, H = shared.DisplayHeight;
    const int64_t x = graph.X, y = graph.Y, w = graph.Width, h = graph.Height;
    switch (shared.DisplayOrientation) {
        case ORIENTATION_0:
            *left = x, *top = y;
            return true;
        case ORIENTATION_180:
            *left = W - x - w, *top = H - y - h;
            return true;
        case ORIENTATION_90:
            *left = y, *top = H - x - h;
            return true;
        case ORIENTATION_270:
            *left = W - y - w, *top = x;
            return true;
        default:
            return false;
    }
}

} // namespace

uint32_t BlitGpuOverlay(HAL_CONTEXT* hal, uint32_t gpu, HAL_SURFACE* target) {
    ADAPTER_SHARED_RECORD* shared = SharedOf(hal);
    if (!shared || gpu >= LOAD_GRAPH_GPUS || !target)
        return 0;
    const LOAD_GRAPH_RECORD& graph = shared->LoadGraph[gpu];
    if (!graph.Enabled)
        return 0;
    // The first GPU's display-path word may suppress the graph, or ask for the vertical blank first.
    const HW_GPU_INFO* first = hal->HwAdapter && hal->HwAdapter->GpuInfo ? &hal->HwAdapter->GpuInfo[0] : nullptr;
    if (first && (first->VideoFlags & LOAD_GRAPH_SUPPRESSED))
        return LOAD_GRAPH_SUPPRESSED;
    if (first && (first->VideoFlags & LOAD_GRAPH_WAIT_VBLANK))
        EmitWaitForVBlank(hal, gpu);
    if (shared->MultiGpuFlag && gpu != shared->ActiveGpu)
        return 0;
    // The target rectangle must be a non-empty part of the target.
    int64_t left = 0, top = 0;
    if (!PlaceGraph(*shared, graph, &left, &top))
        return 0;
    const int64_t right = left + graph.Width, bottom = top + graph.Height;
    if (graph.Width == 0 || graph.Height == 0 || left < 0 || top < 0 || right > target->Width ||
        bottom > target->Height)
        return 0;
    if (!graph.Image)
        return 0;
    const RECT targetRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                          static_cast<int32_t>(bottom)};
    const int64_t sourceRight = static_cast<int64_t>(graph.SourceX) + graph.ImageWidth;
    const int64_t sourceBottom = static_cast<int64_t>(graph.SourceY) + graph.ImageHeight;
    if (sourceRight > INT32_MAX || sourceBottom > INT32_MAX)
        return 0;
    const RECT sourceRect{graph.SourceX, graph.SourceY, static_cast<int32_t>(sourceRight),
                          static_cast<int32_t>(sourceBottom)};
    // A plain copy, the image taking the target's format first.
    SetSurfaceFormat(graph.Image, target->Format);
    uint32_t flags[BLT_FLAGS_WORDS] = {};
    BLT_REQUEST request{};
    request.Source = graph.Image;
    request.SourceRect = &sourceRect;
    request.Target = target;
    request.TargetRect = &targetRect;
    request.Flags = flags;
    return HalBlt(hal, &request);
}

uint32_t BlitGpuOverlayOnce(HAL_CONTEXT* hal, HAL_SURFACE* target) {
    ADAPTER_SHARED_RECORD* shared = SharedOf(hal);
    if (!shared)
        return 0;
    for (uint32_t gpu = 0; gpu < LOAD_GRAPH_GPUS; ++gpu) {
        if (shared->MultiGpuFlag && gpu != shared->ActiveGpu)
            continue;
        if (shared->LoadGraph[gpu].Drawn == 0)
            BlitGpuOverlay(hal, gpu, target);
    }
    return 0;
}

void BlitGpuOverlayAndRecord(HAL_CONTEXT* hal, HAL_SURFACE* target) {
    ADAPTER_SHARED_RECORD* shared = SharedOf(hal);
    if (!shared)
        return;
    for (uint32_t gpu = 0; gpu < LOAD_GRAPH_GPUS; ++gpu) {
        if (shared->MultiGpuFlag && gpu != shared->ActiveGpu)
            continue;
        LOAD_GRAPH_RECORD& graph = shared->LoadGraph[gpu];
        if (!graph.Enabled)
            continue;
        BlitGpuOverlay(hal, gpu, target);
        graph.RecordedTarget = target;
        graph.RecordedAddress = target ? GetSurfaceAttribute(target, SURFACE_ATTR_ADDRESS) : 0;
        graph.Drawn = 1;
    }
}
