// Placeholders of the video module: its context, layout descriptors and parameters, until the module is
// built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer calls, answers HAL_NOT_AVAILABLE:
//     InitLayoutDescriptors CreateVideoContext FreeVideoIntermediateSurfaces GetVideoParam
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/video/video_services.h"

TAVRUNE_PLACEHOLDER uint32_t InitLayoutDescriptors(HAL_CONTEXT* hal, HW_GPU_INFO* gpuInfo) {
    NotePlaceholderCall("InitLayoutDescriptors", {PlaceholderWord(hal), PlaceholderWord(gpuInfo)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t CreateVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT** videoContextOut) {
    NotePlaceholderCall("CreateVideoContext", {PlaceholderWord(hal), PlaceholderWord(videoContextOut)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t FreeVideoIntermediateSurfaces(HAL_CONTEXT* hal) {
    NotePlaceholderCall("FreeVideoIntermediateSurfaces", {PlaceholderWord(hal)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t GetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param) {
    NotePlaceholderCall("GetVideoParam", {PlaceholderWord(hal), PlaceholderWord(param)});
    return HAL_NOT_AVAILABLE;
}
