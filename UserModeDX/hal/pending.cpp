// Neighbouring services of the hardware layer that this driver does not implement yet. Each is weak, so that
// the real module or a test double takes its place, and answers "not available" (HAL_NOT_AVAILABLE) or does
// nothing where its signature has no result. When a module gains the real function, its placeholder leaves
// this file.
//
//   command-buffer manager:       CmdBufFlush (0: nothing outstanding) CmdBufKickoff
//   sync records:                 CreateSyncRecord DestroySyncRecord IssueSyncRecord QuerySyncRecord
//   3D context:                   Context3DMultiGpuWord Context3DGpuMask (0)
//   direct-hardware rows:         DirectHwAdapterOps (null: no row)
//   hardware-simulator library:   SimulatorLibraryLoaded (0: never loaded)
//   device configuration:         ConfigOneTimeSetup ConfigNoOp ApplyAppCompatFlags QueryDeviceConfig (0)
//                                 CopyConfigSettings ReadUserSettings
//   video:                        InitLayoutDescriptors
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/hal_results.h"
#include "UserModeDX/hal/hw_neighbours.h"
#include "UserModeDX/video/video_services.h"

#define ORX_PENDING __attribute__((weak))

ORX_PENDING uint32_t CmdBufFlush(HAL_CONTEXT*, uint32_t) {
    return 0;
}
ORX_PENDING uint32_t CmdBufKickoff(HAL_CONTEXT*) {
    return HAL_NOT_AVAILABLE;
}

ORX_PENDING uint32_t CreateSyncRecord(HAL_CONTEXT*, SYNC_RECORD**) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING void DestroySyncRecord(HAL_CONTEXT*, SYNC_RECORD*) {}
ORX_PENDING void IssueSyncRecord(HAL_CONTEXT*, SYNC_RECORD*) {}
ORX_PENDING void QuerySyncRecord(HAL_CONTEXT*, SYNC_RECORD*) {}

ORX_PENDING uint32_t Context3DMultiGpuWord(const CONTEXT_3D*) {
    return 0;
}
ORX_PENDING uint32_t Context3DGpuMask(const CONTEXT_3D*) {
    return 0;
}

ORX_PENDING const HW_ADAPTER_OPS* DirectHwAdapterOps(uint32_t) {
    return nullptr;
}

ORX_PENDING uint32_t SimulatorLibraryLoaded() {
    return 0;
}

ORX_PENDING void ConfigOneTimeSetup(HAL_CONTEXT*) {}
ORX_PENDING void ConfigNoOp(HAL_CONTEXT*) {}
ORX_PENDING void ApplyAppCompatFlags(HAL_CONTEXT*) {}
ORX_PENDING uint64_t QueryDeviceConfig(HAL_CONTEXT*, uint32_t) {
    return 0;
}
ORX_PENDING void CopyConfigSettings(HAL_CONTEXT*, HAL_CONTEXT*) {}
ORX_PENDING uint32_t ReadUserSettings(HAL_CONTEXT*, void*) {
    return HAL_NOT_AVAILABLE;
}

ORX_PENDING uint32_t InitLayoutDescriptors(HAL_CONTEXT*, HW_GPU_INFO*) {
    return HAL_NOT_AVAILABLE;
}
