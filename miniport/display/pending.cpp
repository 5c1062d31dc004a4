// Operations the display services reach that are not built yet: the core's aperture operations and the display
// operations of later steps that the hardware operations table holds. Each answers "not supported" (status 1,
// FALSE, 0 or nothing). All are weak, so the real module, or a test double, takes their place; when one is
// built, its placeholder leaves this file.
//
//   miniport core:     InitGartAperture InitSoftwareAperture AllocateUserAperturePages FreeUserAperturePages
//                      MapGartPages MapAperturePagesFromMdl MapAperturePagesContiguous UnmapGartPages
//                      UnmapAperturePages
//   display services:  SetDevicePowerState SetVbeMode SaveDisplayRegisters QueryOutputDevice QueryChildState
//                      BuildOutputRecords ConfigureDisplayDevices SetTvType GetTvType GetTvStandardMask
//                      ProgramTvEncoder ProgramTvEncoderBasic SelectTvTimingParameters RestoreTvEncoderRegisters
//                      RestoreTvSequencerState SaveTvEncoderRegisters SaveTvSequencerState UpdateActiveDeviceFlags
//                      SetVideoParameters GetVideoParameters GetRefreshRate SetRefreshRate GetTvOverscan
//                      GetTvOverscanFlag SetTvOutput GetTvOutput GetPanelSize QueryPanelScalingSetting
//                      UpdateCenterExpandMode SetPanelScaling QueryPanelScaling QueryCbiosSetting GetTvFilter
//                      QueryCbiosDeviceData SetCbiosSetting GetTvSharpness GetTvLevelCount GetTvAdjustmentRange
//                      SetTvFilter SetClockFrequency GetClockFrequency SetTvOverscan SetTvSharpness
//                      GetTvPictureSetting SetTvPictureSetting GetDeviceCapability GetDeviceLimits
//                      DetectMemoryConfiguration
#include "miniport/display/display_neighbours.h"

__attribute__((weak)) BOOLEAN InitGartAperture(VIEW_EXTENSION*) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN InitSoftwareAperture(VIEW_EXTENSION*) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN AllocateUserAperturePages(VIEW_EXTENSION*, USER_APERTURE_REQUEST*, ULONG) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN FreeUserAperturePages(VIEW_EXTENSION*, USER_APERTURE_REQUEST*) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN MapGartPages(VIEW_EXTENSION*, PVOID, ULONG, ULONG) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN MapAperturePagesFromMdl(VIEW_EXTENSION*, PVOID, ULONG, ULONG) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN MapAperturePagesContiguous(VIEW_EXTENSION*, PVOID, ULONG, ULONG) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN UnmapGartPages(VIEW_EXTENSION*, ULONG, ULONG) {
    return FALSE;
}
__attribute__((weak)) BOOLEAN UnmapAperturePages(VIEW_EXTENSION*, ULONG, ULONG) {
    return FALSE;
}
__attribute__((weak)) ULONG SetDevicePowerState(VIEW_EXTENSION*, ULONG, VIDEO_POWER_MANAGEMENT*) {
    return 1;
}
__attribute__((weak)) ULONG SetVbeMode(VIEW_EXTENSION*, ULONG, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG SaveDisplayRegisters(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) UCHAR QueryOutputDevice(VIEW_EXTENSION*, PVOID, ULONG, ULONG) {
    return 0;
}
__attribute__((weak)) ULONG QueryChildState(VIEW_EXTENSION*, ULONG) {
    return 1;
}
__attribute__((weak)) void BuildOutputRecords(VIEW_EXTENSION*) {}
__attribute__((weak)) ULONG ConfigureDisplayDevices(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG SetTvType(VIEW_EXTENSION*, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG GetTvType(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) void GetTvStandardMask(VIEW_EXTENSION*, ULONG*) {}
__attribute__((weak)) void ProgramTvEncoder(VIEW_EXTENSION*) {}
__attribute__((weak)) void ProgramTvEncoderBasic(VIEW_EXTENSION*) {}
__attribute__((weak)) void SelectTvTimingParameters(VIEW_EXTENSION*) {}
__attribute__((weak)) void RestoreTvEncoderRegisters(VIEW_EXTENSION*) {}
__attribute__((weak)) void RestoreTvSequencerState(VIEW_EXTENSION*) {}
__attribute__((weak)) ULONG SaveTvEncoderRegisters(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG SaveTvSequencerState(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG UpdateActiveDeviceFlags(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG SetVideoParameters(VIEW_EXTENSION*, VIDEOPARAMETERS*, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG GetVideoParameters(VIEW_EXTENSION*, ULONG, VIDEOPARAMETERS*) {
    return 1;
}
__attribute__((weak)) ULONG GetRefreshRate(VIEW_EXTENSION*, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG SetRefreshRate(VIEW_EXTENSION*, ULONG, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG GetTvOverscan(VIEW_EXTENSION*, UCHAR, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG GetTvOverscanFlag(VIEW_EXTENSION*, UCHAR) {
    return 1;
}
__attribute__((weak)) ULONG SetTvOutput(VIEW_EXTENSION*, PVOID) {
    return 1;
}
__attribute__((weak)) ULONG GetTvOutput(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG GetPanelSize(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG QueryPanelScalingSetting(VIEW_EXTENSION*, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG UpdateCenterExpandMode(VIEW_EXTENSION*, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG SetPanelScaling(VIEW_EXTENSION*, ULONG, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG QueryPanelScaling(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG QueryCbiosSetting(VIEW_EXTENSION*, ULONG, ULONG, ULONG*) {
    return 1;
}
__attribute__((weak)) ULONG GetTvFilter(VIEW_EXTENSION*, UCHAR) {
    return 1;
}
__attribute__((weak)) ULONG QueryCbiosDeviceData(VIEW_EXTENSION*, USHORT, USHORT*) {
    return 1;
}
__attribute__((weak)) ULONG SetCbiosSetting(VIEW_EXTENSION*, ULONG, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG GetTvSharpness(VIEW_EXTENSION*, UCHAR) {
    return 1;
}
__attribute__((weak)) ULONG GetTvLevelCount(VIEW_EXTENSION*, ULONG, ULONG, ULONG*) {
    return 1;
}
__attribute__((weak)) ULONG GetTvAdjustmentRange(VIEW_EXTENSION*, ULONG*, ULONG*, PVOID) {
    return 1;
}
__attribute__((weak)) ULONG SetTvFilter(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG SetClockFrequency(VIEW_EXTENSION*, ULONG, ULONG) {
    return 1;
}
__attribute__((weak)) ULONG GetClockFrequency(VIEW_EXTENSION*, ULONG, ULONG*) {
    return 1;
}
__attribute__((weak)) ULONG SetTvOverscan(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG SetTvSharpness(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG GetTvPictureSetting(VIEW_EXTENSION*, UCHAR) {
    return 1;
}
__attribute__((weak)) ULONG SetTvPictureSetting(VIEW_EXTENSION*) {
    return 1;
}
__attribute__((weak)) ULONG GetDeviceCapability(VIEW_EXTENSION*, ULONG, ULONG, ULONG*) {
    return 1;
}
__attribute__((weak)) ULONG GetDeviceLimits(VIEW_EXTENSION*, PVOID, PVOID) {
    return 1;
}
__attribute__((weak)) void DetectMemoryConfiguration(VIEW_EXTENSION*) {}
