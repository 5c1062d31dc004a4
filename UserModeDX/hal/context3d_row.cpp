// The registered 3D-context row (context3d_row_services.h).
#include "UserModeDX/hal/context3d_row_services.h"

namespace {
const CONTEXT3D_ROW* g_row = nullptr;
} // namespace

bool RegisterContext3DRow(const CONTEXT3D_ROW* row) {
    if (!row || !row->Create || !row->Insert || !row->Select || !row->Release)
        return false;
    g_row = row;
    return true;
}

const CONTEXT3D_ROW* Context3DRow() {
    return g_row;
}
