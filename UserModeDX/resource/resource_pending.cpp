// Operations of the resource engine that later work builds. Each is weak, so that the real module or a test
// double takes its place; each records its call and answers 4 (failure), or 0 where it returns a number.
// When a module gains the real function, its placeholder leaves this file.
//
//   multi-GPU copy:   SyncSurfaceBetweenGpus
//   flips:            FlipMultiGpu FlipMultiGpuTripleBuffer
//   frame counting:   GetQueuedFrameCountMultiGpu (0) ResourceEngineGetQueuedFrameCount (0)
#include "UserModeDX/resource/resource_pending.h"

#include "UserModeDX/resource/resource_engine.h"

#define ORX_PENDING __attribute__((weak))

namespace {
std::vector<const char*> g_pendingCalls;
}

const std::vector<const char*>& ResourcePendingCalls() {
    return g_pendingCalls;
}
void ResetResourcePendingCalls() {
    g_pendingCalls.clear();
}

ORX_PENDING uint32_t SyncSurfaceBetweenGpus(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD*) {
    g_pendingCalls.push_back("SyncSurfaceBetweenGpus");
    return RE_FAILURE;
}
ORX_PENDING uint32_t FlipMultiGpu(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("FlipMultiGpu");
    return RE_FAILURE;
}
ORX_PENDING uint32_t FlipMultiGpuTripleBuffer(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("FlipMultiGpuTripleBuffer");
    return RE_FAILURE;
}
ORX_PENDING uint32_t GetQueuedFrameCountMultiGpu(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("GetQueuedFrameCountMultiGpu");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineGetQueuedFrameCount(HAL_CONTEXT*, void*) {
    g_pendingCalls.push_back("ResourceEngineGetQueuedFrameCount");
    return 0;
}
