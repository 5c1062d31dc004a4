// Neighbouring services of the hardware layer that this driver does not implement yet. Each is weak, so that
// the real module or a test double takes its place, and answers "not available" (HAL_NOT_AVAILABLE) or does
// nothing where its signature has no result. When a module gains the real function, its placeholder leaves
// this file.
//
//   command-buffer manager:       DirectCmdBufOps (null: no direct-hardware table)
//   draw context:                 CreateDrawContext DestroyDrawContext
//   3D contexts:                  CreateContext3D InsertContext3D SelectContext3D ReleaseContext3D
//                                 ForgetCurrentContext3D Context3DLink (null) Context3DMarkerOp (null: no slot 55)
//   resource engine:              PrepareEngineStateForBlt
//   surface management:           HalSurfaceFirstDword (0) HalSurfaceCompanion (null)
//                                 RemoveSurfaceListener TrackSurfaceUse
//   simulator channel:            SimFrameMarker SimCommand3 SimCommand4
//   3D context:                   SetGpuMask EmitSync3D
//   3D engine neighbours:         EmitEngineSyncPacket ComputeDerivedDepthState QueryTexcoordSampleKind (0)
//                                 QueryPixelShaderOutputs (no outputs) SetConstBlockOutputs
//                                 SetVertexProgramOutputFlag QueryKind8StateWord (0)
//   sync records:                 CreateSyncRecord DestroySyncRecord IssueSyncRecord QuerySyncRecord
//   3D context:                   Context3DMultiGpuWord Context3DGpuMask (0)
//   direct-hardware rows:         DirectHwAdapterOps (null: no row)
//   hardware-simulator library:   SimulatorLibraryLoaded (0: never loaded)
//   device configuration:         ConfigOneTimeSetup ConfigNoOp ApplyAppCompatFlags QueryDeviceConfig (0)
//                                 CopyConfigSettings ReadUserSettings
//   video:                        InitLayoutDescriptors CreateVideoContext FreeVideoIntermediateSurfaces
//                                 GetVideoParam
//   3D engine rows:               Context3DFamilyRow (an empty row) SelectVertexPathSlots InstallUploadConstantsSlot
//   3D engine constant upload:    EngineUploadConstants (no caller reaches slot 57; writes nothing)
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/context_seams.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/engine_emit_internal.h"
#include "UserModeDX/hal/hal_results.h"
#include "UserModeDX/hal/hw_neighbours.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

#define ORX_PENDING __attribute__((weak))

ORX_PENDING const CMDBUF_OPS* DirectCmdBufOps(uint32_t) {
    return nullptr;
}

ORX_PENDING uint32_t CreateDrawContext(HAL_CONTEXT*) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t DestroyDrawContext(HAL_CONTEXT*) {
    return HAL_FAILED;
}

ORX_PENDING uint32_t CreateContext3D(HAL_CONTEXT*, CONTEXT_3D**) {
    return HAL_NO_MEMORY;
}
ORX_PENDING uint32_t InsertContext3D(HAL_CONTEXT*, CONTEXT_3D*) {
    return HAL_FAILED;
}
ORX_PENDING uint32_t SelectContext3D(HAL_CONTEXT*, CONTEXT_3D*) {
    return HAL_FAILED;
}
ORX_PENDING uint32_t ReleaseContext3D(HAL_CONTEXT*, CONTEXT_3D*) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING void ForgetCurrentContext3D() {}
ORX_PENDING CONTEXT_3D* Context3DLink(const CONTEXT_3D*, uint32_t) {
    return nullptr;
}
ORX_PENDING CONTEXT3D_MARKER_OP Context3DMarkerOp(const CONTEXT_3D*) {
    return nullptr;
}

ORX_PENDING uint32_t HalSurfaceFirstDword(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING HAL_SURFACE* HalSurfaceCompanion(const HAL_SURFACE*) {
    return nullptr;
}
ORX_PENDING uint32_t RemoveSurfaceListener(HAL_SURFACE*, uint32_t, uint32_t, uint32_t) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t TrackSurfaceUse(HAL_CONTEXT*, void*) {
    return HAL_NOT_AVAILABLE;
}

ORX_PENDING uint32_t PrepareEngineStateForBlt(HAL_CONTEXT*, HAL_SURFACE*, HAL_SURFACE*) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t SetGpuMask(HAL_CONTEXT*, uint32_t) {
    return HAL_OK;
}
ORX_PENDING uint32_t EmitSync3D(HAL_CONTEXT*, uint32_t) {
    return HAL_OK;
}

ORX_PENDING void SimFrameMarker(HAL_CONTEXT*, const char*) {}
ORX_PENDING void SimCommand3(HAL_CONTEXT*) {}
ORX_PENDING void SimCommand4(HAL_CONTEXT*) {}
ORX_PENDING void EmitEngineSyncPacket(HAL_CONTEXT*, uint32_t, uint32_t) {}
ORX_PENDING void ComputeDerivedDepthState(HAL_CONTEXT*) {}
ORX_PENDING uint32_t QueryTexcoordSampleKind(CONTEXT_3D*, uint32_t) {
    return 0;
}
ORX_PENDING void QueryPixelShaderOutputs(CONTEXT_3D*, uint32_t* flagByte, uint32_t* count) {
    if (flagByte)
        *flagByte = 0;
    if (count)
        *count = 0;
}
ORX_PENDING void SetConstBlockOutputs(CONTEXT_3D*, uint32_t, uint32_t) {}
ORX_PENDING void SetVertexProgramOutputFlag(CONTEXT_3D*, uint32_t) {}
ORX_PENDING uint32_t QueryKind8StateWord(CONTEXT_3D*) {
    return 0;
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
ORX_PENDING uint32_t CreateVideoContext(HAL_CONTEXT*, VIDEO_CONTEXT**) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t FreeVideoIntermediateSurfaces(HAL_CONTEXT*) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t GetVideoParam(HAL_CONTEXT*, VIDEO_PARAM*) {
    return HAL_NOT_AVAILABLE;
}

ORX_PENDING const CONTEXT_3D_OPS* Context3DFamilyRow(uint32_t) {
    static const CONTEXT_3D_OPS empty{};
    return &empty;
}
ORX_PENDING void SelectVertexPathSlots(CONTEXT_3D_OPS*, uint32_t) {}
ORX_PENDING void InstallUploadConstantsSlot(CONTEXT_3D_OPS*) {}

ORX_PENDING uint32_t EngineUploadConstants(HAL_CONTEXT*, void*) {
    return HAL_NOT_AVAILABLE;
}
