// The 3D engine's row for the hardware layer. It is kept apart from the functions it names, so that every
// call through it goes through their symbols.
#include "UserModeDX/engine/engine_row_services.h"

#include "UserModeDX/engine/draw_hooks_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr CONTEXT3D_ROW kEngineRow{
    &CreateContext3D,
    &InsertContext3D,
    &SelectContext3D,
    &ReleaseContext3D,
    &EngineEmitFenceMarker,
    &FirstDrawHookTable,
    &SecondDrawHookTable,
    // The view of a 3D context's record (state).
    &Context3DLink,
    &Context3DMarkerOp,
    &Context3DMultiGpuWord,
    &Context3DGpuMask,
    &SetGpuMask,
    &Context3DEngineInitWords,
};

} // namespace

const CONTEXT3D_ROW* EngineContext3DRow() {
    return &kEngineRow;
}
