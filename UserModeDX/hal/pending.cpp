// Neighbouring services of the hardware layer that this driver does not implement yet. Each is weak, so that
// the real module or a test double takes its place, and answers "not available" (HAL_NOT_AVAILABLE) or does
// nothing where its signature has no result. When a module gains the real function, its placeholder leaves
// this file.
//
//   command-buffer manager:       DirectCmdBufOps (null: no direct-hardware table)
//   draw context:                 CreateDrawContext DestroyDrawContext
//   resource engine:              PrepareEngineStateForBlt
//   surface management:           HalSurfaceFirstDword (0) HalSurfaceCompanion (null)
//                                 RemoveSurfaceListener TrackSurfaceUse
//   simulator channel:            SimFrameMarker SimCommand3 SimCommand4
//   3D engine neighbours:         EmitEngineSyncPacket ComputeDerivedDepthState QueryTexcoordSampleKind (0)
//                                 QueryPixelShaderOutputs (no outputs) SetConstBlockOutputs
//                                 SetVertexProgramOutputFlag QueryKind8StateWord (0)
//   direct-hardware rows:         DirectHwAdapterOps (null: no row)
//   hardware-simulator library:   SimulatorLibraryLoaded (0: never loaded)
//   device configuration:         ConfigOneTimeSetup ConfigNoOp ApplyAppCompatFlags QueryDeviceConfig (0)
//                                 CopyConfigSettings ReadUserSettings
//   video:                        InitLayoutDescriptors CreateVideoContext FreeVideoIntermediateSurfaces
//                                 GetVideoParam
//   3D engine constant upload:    EngineUploadConstants (no caller reaches slot 57; writes nothing)
//   3D context neighbours:        ValidateDeviceStages ValidateVertexProgram ValidateVertexProgramSwTnl
//                                 ValidatePixelProgram UpdateStreamInputMask ValidateVertexFetch
//                                 ValidateVertexFetchSwTnl GetRegisterTripleDefaults GetRegisterTriple
//                                 SetRegisterTriple QueryDrawQuirkFlags SelectPixelShaderVariant
//                                 BuildFixedPixelShader SwvpRingDestroy HalResolveCompanion
//                                 GetSubResourceByFaceLevel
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

ORX_PENDING uint32_t EngineUploadConstants(HAL_CONTEXT*, void*) {
    return HAL_NOT_AVAILABLE;
}

// ---- the 3D context's neighbours
ORX_PENDING uint32_t ValidateDeviceStages(HAL_CONTEXT*, uint32_t*) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t ValidateVertexProgram(HAL_CONTEXT*) {
    return 0;
}
ORX_PENDING uint32_t ValidateVertexProgramSwTnl(HAL_CONTEXT*) {
    return 0;
}
ORX_PENDING uint32_t ValidatePixelProgram(HAL_CONTEXT*) {
    return 0;
}
ORX_PENDING uint32_t UpdateStreamInputMask(HAL_CONTEXT*) {
    return HAL_OK;
}
ORX_PENDING uint32_t ValidateVertexFetch(HAL_CONTEXT*) {
    return HAL_OK;
}
ORX_PENDING uint32_t ValidateVertexFetchSwTnl(HAL_CONTEXT*) {
    return HAL_OK;
}
ORX_PENDING uint32_t GetRegisterTripleDefaults(HAL_CONTEXT*, uint32_t* a, uint32_t* b, uint32_t* c) {
    for (uint32_t* word : {a, b, c})
        if (word)
            *word = 0;
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t GetRegisterTriple(HAL_CONTEXT*, uint32_t* a, uint32_t* b, uint32_t* c) {
    for (uint32_t* word : {a, b, c})
        if (word)
            *word = 0;
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t SetRegisterTriple(HAL_CONTEXT*, uint32_t, uint32_t, uint32_t) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t QueryDrawQuirkFlags(HAL_CONTEXT*, uint32_t*) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t SelectPixelShaderVariant(HAL_CONTEXT*) {
    return 0;
}
ORX_PENDING uint32_t BuildFixedPixelShader(CONTEXT_3D*) {
    return 0;
}
ORX_PENDING void SwvpRingDestroy(HAL_CONTEXT*) {}
ORX_PENDING uint32_t HalResolveCompanion(HAL_CONTEXT*, HAL_SURFACE*) {
    return HAL_NOT_AVAILABLE;
}
ORX_PENDING uint32_t GetSubResourceByFaceLevel(HAL_SURFACE*, uint32_t, int32_t, HAL_SURFACE** out) {
    if (out)
        *out = nullptr;
    return HAL_NOTHING_TO_DO;
}
