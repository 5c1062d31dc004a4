// Placeholders of the display services: the video-request dispatcher, start-up steps and the operations of the
// hardware operations table that later display-service modules build. Each is marked ORLIVEX_PLACEHOLDER (weak, so
// the real function or a test double takes its place), notes its call and answers as miniport/placeholder.h states,
// or the failure its callers handle where the list says so. When a module builds the real function, its placeholder
// leaves this file.
//
//   start-up steps (do nothing): InitTvDefaults
//   operations of the hardware operations table with a status result (ERROR_INVALID_FUNCTION): SetTvType GetTvType
//       SaveTvEncoderRegisters SaveTvSequencerState SetVideoParameters GetVideoParameters
//       GetTvOverscan GetTvOverscanFlag SetTvOutput GetTvOutput
//       GetTvFilter GetTvSharpness GetTvLevelCount GetTvAdjustmentRange
//       SetTvFilter SetTvOverscan SetTvSharpness GetTvPictureSetting
//       SetTvPictureSetting
//   operations of the hardware operations table without a result (do nothing): GetTvStandardMask
//       ProgramTvEncoder ProgramTvEncoderBasic SelectTvTimingParameters RestoreTvEncoderRegisters
//       RestoreTvSequencerState
#include "miniport/display/display_services.h"
#include "miniport/placeholder.h"

ORLIVEX_PLACEHOLDER void InitTvDefaults(VIEW_EXTENSION* view) {
    NotePlaceholderCall("InitTvDefaults", {PlaceholderWord(view)});
}
ORLIVEX_PLACEHOLDER ULONG SetTvType(VIEW_EXTENSION* view, ULONG tvType) {
    NotePlaceholderCall("SetTvType", {PlaceholderWord(view), tvType});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvType(VIEW_EXTENSION* view) {
    NotePlaceholderCall("GetTvType", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SaveTvEncoderRegisters(VIEW_EXTENSION* view) {
    NotePlaceholderCall("SaveTvEncoderRegisters", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SaveTvSequencerState(VIEW_EXTENSION* view) {
    NotePlaceholderCall("SaveTvSequencerState", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SetVideoParameters(VIEW_EXTENSION* view, VIDEOPARAMETERS* parameters, ULONG length) {
    NotePlaceholderCall("SetVideoParameters", {PlaceholderWord(view), PlaceholderWord(parameters), length});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetVideoParameters(VIEW_EXTENSION* view, ULONG unused, VIDEOPARAMETERS* parameters) {
    NotePlaceholderCall("GetVideoParameters", {PlaceholderWord(view), unused, PlaceholderWord(parameters)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvOverscan(VIEW_EXTENSION* view, UCHAR request, ULONG kind) {
    NotePlaceholderCall("GetTvOverscan", {PlaceholderWord(view), request, kind});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvOverscanFlag(VIEW_EXTENSION* view, UCHAR request) {
    NotePlaceholderCall("GetTvOverscanFlag", {PlaceholderWord(view), request});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SetTvOutput(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("SetTvOutput", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvOutput(VIEW_EXTENSION* view) {
    NotePlaceholderCall("GetTvOutput", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvFilter(VIEW_EXTENSION* view, UCHAR request) {
    NotePlaceholderCall("GetTvFilter", {PlaceholderWord(view), request});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvSharpness(VIEW_EXTENSION* view, UCHAR request) {
    NotePlaceholderCall("GetTvSharpness", {PlaceholderWord(view), request});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvLevelCount(VIEW_EXTENSION* view, ULONG unused1, ULONG unused2, ULONG* count) {
    NotePlaceholderCall("GetTvLevelCount", {PlaceholderWord(view), unused1, unused2, PlaceholderWord(count)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvAdjustmentRange(VIEW_EXTENSION* view, ULONG* horizontal, ULONG* vertical,
                                               PVOID deviceRecord) {
    NotePlaceholderCall("GetTvAdjustmentRange", {PlaceholderWord(view), PlaceholderWord(horizontal),
                                                 PlaceholderWord(vertical), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SetTvFilter(VIEW_EXTENSION* view) {
    NotePlaceholderCall("SetTvFilter", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SetTvOverscan(VIEW_EXTENSION* view) {
    NotePlaceholderCall("SetTvOverscan", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SetTvSharpness(VIEW_EXTENSION* view) {
    NotePlaceholderCall("SetTvSharpness", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG GetTvPictureSetting(VIEW_EXTENSION* view, UCHAR request) {
    NotePlaceholderCall("GetTvPictureSetting", {PlaceholderWord(view), request});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG SetTvPictureSetting(VIEW_EXTENSION* view) {
    NotePlaceholderCall("SetTvPictureSetting", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER void GetTvStandardMask(VIEW_EXTENSION* view, ULONG* mask) {
    NotePlaceholderCall("GetTvStandardMask", {PlaceholderWord(view), PlaceholderWord(mask)});
}
ORLIVEX_PLACEHOLDER void ProgramTvEncoder(VIEW_EXTENSION* view) {
    NotePlaceholderCall("ProgramTvEncoder", {PlaceholderWord(view)});
}
ORLIVEX_PLACEHOLDER void ProgramTvEncoderBasic(VIEW_EXTENSION* view) {
    NotePlaceholderCall("ProgramTvEncoderBasic", {PlaceholderWord(view)});
}
ORLIVEX_PLACEHOLDER void SelectTvTimingParameters(VIEW_EXTENSION* view) {
    NotePlaceholderCall("SelectTvTimingParameters", {PlaceholderWord(view)});
}
ORLIVEX_PLACEHOLDER void RestoreTvEncoderRegisters(VIEW_EXTENSION* view) {
    NotePlaceholderCall("RestoreTvEncoderRegisters", {PlaceholderWord(view)});
}
ORLIVEX_PLACEHOLDER void RestoreTvSequencerState(VIEW_EXTENSION* view) {
    NotePlaceholderCall("RestoreTvSequencerState", {PlaceholderWord(view)});
}
