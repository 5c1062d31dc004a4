#include "UserModeDX/ddi/device_parts_services.h"

#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_row_services.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/device_part_services.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/hal/resource_row_services.h"
#include "UserModeDX/hal/surface_row_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

// The device layer's own process-wide part: the capability record.
constexpr DEVICE_PART_ROW kCapsPart{
    "capability record", DEVICE_PART_AFTER_ADAPTER, nullptr, nullptr, &ResetDeviceCaps, nullptr};

// What the hardware layer reads and does of a surface record. Kept apart from the functions it names, so that
// every call through it goes through their symbols.
constexpr SURFACE_ROW kSurfaceRow{
    &HalSurfaceAllocationHandle, &HalSurfaceLockCount,     &SetHalSurfaceLockCount,
    &HalSurfaceKindFlags,        &UnlockSurfaceAllocation, SURFACE_KIND_UNLOCK_EXEMPT,
};

} // namespace

void RegisterDeviceParts() {
    // The order is the order of creation within a stage: the draw context after the command-buffer manager;
    // the video context, then the resource engine, after the first 3D context; the math operations last. The
    // thread release frees the clip-code array before the culler's buffers.
    const DEVICE_PART_ROW* const rows[] = {DrawDevicePart(), VideoDevicePart(),  ResourceDevicePart(),
                                           SwvpDevicePart(), SwgeomDevicePart(), &kCapsPart};
    for (const DEVICE_PART_ROW* row : rows)
        RegisterDevicePart(row);
    // The 3D engine's calls for the subsystems below it, and the operations the hardware context runs on its
    // 3D contexts.
    RegisterEngineCalls(EngineCallRow());
    RegisterContext3DRow(EngineContext3DRow());
    // What surface management asks of the 3D context and the engine, which the render-state layer fills.
    RegisterSurfaceContextRow(StateSurfaceContextRow());
    // The resource engine's calls for the render-state handlers and the surface layer.
    RegisterResourceCalls(ResourceCallRow());
    // The surface layer's accessors the command-buffer manager reads.
    RegisterSurfaceRow(&kSurfaceRow);
    // The video module's fill of the layout descriptors, which the hardware adapter's start runs.
    RegisterLayoutDescriptorFill(&InitLayoutDescriptors);
}

void ResetDriverProcessState() {
    RegisterDeviceParts();
    ResetHalProcessState();
}
