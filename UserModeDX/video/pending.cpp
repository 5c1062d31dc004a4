// Placeholders of the video module: the intermediate surfaces of the video-process path and the operations of
// the video table that later work builds (overlay engine, colour controls, mixer buffers, decode passes, the
// video-process blit). Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as
// UserModeDX/placeholder.h states; when its module builds the real function, the placeholder leaves this file.
//
//   the cinematic update of an overlay unit, answers HAL_NOT_AVAILABLE (the unit is then programmed the
//   normal way and the cinematic mode turned off):
//     UpdateCinematicOverlay
//   operations of the video table, answer HAL_NOT_AVAILABLE:
//     PrepareOverlaySource
//     DecodeExecutePicture RunDecodeEnginePasses WaitDecodeTargetIdle
//     FlushDecodeShaderPass
//   the video hooks of a blit to the primary, answer HAL_NOT_AVAILABLE (the blit goes on without them):
//     EmitPresentVBlankWait DrawGpuOverlays
//   the vertical-blank wait of one GPU before a load graph is drawn, answers HAL_NOT_AVAILABLE (the graph is
//   drawn without it):
//     EmitWaitForVBlank
//   the entry points of the decode, video-process and overlay entries of the device, answer HAL_NOT_AVAILABLE:
//     VideoDecodeExecute
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/video/video_services.h"


TAVRUNE_PLACEHOLDER uint32_t UpdateCinematicOverlay(HAL_CONTEXT* hal, CINEMATIC_UPDATE_REQUEST* request) {
    NotePlaceholderCall("UpdateCinematicOverlay", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t PrepareOverlaySource(HAL_CONTEXT* hal, void* request) {
    NotePlaceholderCall("PrepareOverlaySource", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}


TAVRUNE_PLACEHOLDER uint32_t DecodeExecutePicture(HAL_CONTEXT* hal, void* request) {
    NotePlaceholderCall("DecodeExecutePicture", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t RunDecodeEnginePasses(HAL_CONTEXT* hal, void* request) {
    NotePlaceholderCall("RunDecodeEnginePasses", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t WaitDecodeTargetIdle(HAL_CONTEXT* hal, void* request) {
    NotePlaceholderCall("WaitDecodeTargetIdle", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}




TAVRUNE_PLACEHOLDER uint32_t FlushDecodeShaderPass(HAL_CONTEXT* hal, void* request) {
    NotePlaceholderCall("FlushDecodeShaderPass", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}


TAVRUNE_PLACEHOLDER uint32_t EmitPresentVBlankWait(HAL_CONTEXT* hal) {
    NotePlaceholderCall("EmitPresentVBlankWait", {PlaceholderWord(hal)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t DrawGpuOverlays(HAL_CONTEXT* hal) {
    NotePlaceholderCall("DrawGpuOverlays", {PlaceholderWord(hal)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t VideoDecodeExecute(HAL_CONTEXT* hal, DECODE_BUFFER_REQUEST* request) {
    NotePlaceholderCall("VideoDecodeExecute", {PlaceholderWord(hal), PlaceholderWord(request)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t EmitWaitForVBlank(HAL_CONTEXT* hal, uint32_t gpuIndex) {
    NotePlaceholderCall("EmitWaitForVBlank", {PlaceholderWord(hal), static_cast<uintptr_t>(gpuIndex)});
    return HAL_NOT_AVAILABLE;
}
