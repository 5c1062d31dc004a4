// The registered surface row (surface_row_services.h).
#include "UserModeDX/hal/surface_row_services.h"

namespace {
const SURFACE_ROW* g_surfaceRow = nullptr;
} // namespace

// Only the pointer is kept, so the row must outlive its use. A refused row leaves the earlier
// registration in place.
bool RegisterSurfaceRow(const SURFACE_ROW* row) {
    if (!row || !row->AllocationHandle || !row->LockCount || !row->SetLockCount || !row->KindFlags ||
        !row->UnlockAllocation)
        return false;
    g_surfaceRow = row;
    return true;
}

const SURFACE_ROW* SurfaceRow() {
    return g_surfaceRow;
}
