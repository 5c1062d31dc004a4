// The process-wide state of the 3D contexts: the current context (CurrentContext3D) and the use counts of the
// software vertex path's output ring and vertex scratch buffer. Unguarded, as every device's validation only
// causes extra full emissions when two threads race on it.
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/private_heap.h"

namespace {
CONTEXT3D_PROCESS_STATE g_process{};
} // namespace

CONTEXT3D_PROCESS_STATE& Context3DProcessState() {
    return g_process;
}

CONTEXT_3D* CurrentContext3D() {
    return g_process.current;
}

void ResetContext3DProcessState() {
    if (g_process.vertexScratch)
        FreeTagged(g_process.vertexScratch);
    g_process = CONTEXT3D_PROCESS_STATE{};
}
