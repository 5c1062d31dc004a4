// Placeholders of the output devices: the HDMI and TV services that the output-device module builds. Each
// is marked ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its place), notes
// its call and answers as miniport/placeholder.h states, or the failure its callers handle where the list says so.
// When a module builds the real function, its placeholder leaves this file.
//
//   TV and HDMI steps of the display-device configuration: ERROR_INVALID_FUNCTION ReadTvOutputSettings;
//       do nothing TvReloadContractionStatus TvRefreshContraction
//       TvRestoreSettings TvComputeOverscanTiming TvRestoreAllSettings
//   TV and HDTV settings of the registry and the encoder (ERROR_INVALID_FUNCTION): TvLoadStandard TvSaveStandard
//       TvQueryCapabilities TvLoadColorControls TvSaveColorControls TvLoadFlickerFilter TvSaveFlickerFilter
//       TvLoadSharpness TvSaveSharpness TvSaveAperture TvSaveApertureType TvLoadPosition TvSetLumaFilter
//       TvSetChromaFilter TvLoadContractionFactor TvSetContractionFactor TvSetPosition; do nothing
//       TvUpdatePositionRange
#include "miniport/outputs/output_services.h"
#include "miniport/placeholder.h"

ORLIVEX_PLACEHOLDER ULONG ReadTvOutputSettings(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("ReadTvOutputSettings", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER void TvReloadContractionStatus(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvReloadContractionStatus", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
}
ORLIVEX_PLACEHOLDER void TvRefreshContraction(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvRefreshContraction", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
}
ORLIVEX_PLACEHOLDER void TvRestoreSettings(VIEW_EXTENSION* view, PVOID outputRecord) {
    NotePlaceholderCall("TvRestoreSettings", {PlaceholderWord(view), PlaceholderWord(outputRecord)});
}
ORLIVEX_PLACEHOLDER void TvComputeOverscanTiming(VIEW_EXTENSION* view, PVOID outputRecord) {
    NotePlaceholderCall("TvComputeOverscanTiming", {PlaceholderWord(view), PlaceholderWord(outputRecord)});
}
ORLIVEX_PLACEHOLDER void TvRestoreAllSettings(VIEW_EXTENSION* view) {
    NotePlaceholderCall("TvRestoreAllSettings", {PlaceholderWord(view)});
}
ORLIVEX_PLACEHOLDER ULONG TvLoadStandard(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvLoadStandard", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSaveStandard(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvSaveStandard", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvQueryCapabilities(VIEW_EXTENSION* view) {
    NotePlaceholderCall("TvQueryCapabilities", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvLoadColorControls(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG subfunction, ULONG kind,
                                              ULONG* value) {
    NotePlaceholderCall("TvLoadColorControls", {PlaceholderWord(view), PlaceholderWord(deviceRecord), subfunction, kind,
                                                PlaceholderWord(value)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSaveColorControls(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG subfunction,
                                              ULONG level) {
    NotePlaceholderCall("TvSaveColorControls",
                        {PlaceholderWord(view), PlaceholderWord(deviceRecord), subfunction, level});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvLoadFlickerFilter(VIEW_EXTENSION* view, ULONG kind) {
    NotePlaceholderCall("TvLoadFlickerFilter", {PlaceholderWord(view), kind});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSaveFlickerFilter(VIEW_EXTENSION* view) {
    NotePlaceholderCall("TvSaveFlickerFilter", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvLoadSharpness(VIEW_EXTENSION* view, ULONG kind) {
    NotePlaceholderCall("TvLoadSharpness", {PlaceholderWord(view), kind});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvLoadContractionFactor(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvLoadContractionFactor", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSetContractionFactor(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvSetContractionFactor", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSetPosition(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvSetPosition", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER void TvUpdatePositionRange(VIEW_EXTENSION* view, ULONG kind) {
    NotePlaceholderCall("TvUpdatePositionRange", {PlaceholderWord(view), kind});
}
ORLIVEX_PLACEHOLDER ULONG TvSaveSharpness(VIEW_EXTENSION* view) {
    NotePlaceholderCall("TvSaveSharpness", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSaveAperture(VIEW_EXTENSION* view, ULONG kind) {
    NotePlaceholderCall("TvSaveAperture", {PlaceholderWord(view), kind});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSaveApertureType(VIEW_EXTENSION* view) {
    NotePlaceholderCall("TvSaveApertureType", {PlaceholderWord(view)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvLoadPosition(VIEW_EXTENSION* view, PVOID deviceRecord) {
    NotePlaceholderCall("TvLoadPosition", {PlaceholderWord(view), PlaceholderWord(deviceRecord)});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSetLumaFilter(VIEW_EXTENSION* view, ULONG value) {
    NotePlaceholderCall("TvSetLumaFilter", {PlaceholderWord(view), value});
    return ERROR_INVALID_FUNCTION;
}
ORLIVEX_PLACEHOLDER ULONG TvSetChromaFilter(VIEW_EXTENSION* view, ULONG value) {
    NotePlaceholderCall("TvSetChromaFilter", {PlaceholderWord(view), value});
    return ERROR_INVALID_FUNCTION;
}
