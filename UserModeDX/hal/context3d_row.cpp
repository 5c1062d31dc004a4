// The registered 3D-context row (context3d_row_services.h).
#include "UserModeDX/hal/context3d_row_services.h"

#include "UserModeDX/base/results_services.h"

namespace {
// Holds the caller's pointer, not a copy, so the registered row must outlive every later call made
// through it; null until a registration succeeds.
const CONTEXT3D_ROW* g_row = nullptr;
} // namespace

bool RegisterContext3DRow(const CONTEXT3D_ROW* row) {
    if (!row || !row->Create || !row->Insert || !row->Select || !row->Release)
        return false;
    // EmitFenceMarker and the two draw hook table entries are not tested here, so a row without
    // them still registers; a caller has to check them before use, as DirectHwWaitIdle does.
    if (!row->Link || !row->MarkerOp || !row->MultiGpuWord || !row->GpuMask || !row->SetGpuMask ||
        !row->EngineInitWords)
        return false;
    // Reached only after both checks, so a refused row leaves the earlier registration in force.
    g_row = row;
    return true;
}

const CONTEXT3D_ROW* Context3DRow() {
    return g_row;
}

// ---- the view of a 3D context's record, through the registered row
CONTEXT_3D* HalContext3DLink(const CONTEXT_3D* context, uint32_t direction) {
    return g_row ? g_row->Link(context, direction) : nullptr;
}

CONTEXT3D_MARKER_OP HalContext3DMarkerOp(const CONTEXT_3D* context) {
    return g_row ? g_row->MarkerOp(context) : nullptr;
}

uint32_t HalContext3DMultiGpuWord(const CONTEXT_3D* context) {
    return g_row ? g_row->MultiGpuWord(context) : 0;
}

uint32_t HalContext3DGpuMask(const CONTEXT_3D* context) {
    return g_row ? g_row->GpuMask(context) : 0;
}

uint32_t HalSetGpuMask(HAL_CONTEXT* hal, uint32_t mask) {
    return g_row ? g_row->SetGpuMask(hal, mask) : HAL_OK;
}

const uint32_t* HalContext3DEngineInitWords(const CONTEXT_3D* context) {
    return g_row ? g_row->EngineInitWords(context) : nullptr;
}
