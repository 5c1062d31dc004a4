// What the display services use of the miniport core and of the BIOS emulation, and the operations of later
// display-service steps that the hardware operations table names. Until their modules exist, each answers
// "not supported" from miniport/display/pending.cpp.
#pragma once

#include "miniport/core/bandwidth.h" // InstallBandwidthOps
#include "miniport/display/display_hw_ops.h"
#include "miniport/display/display_services.h"

struct CBIOS_CONTEXT;
struct BANDWIDTH_OPS;

// ---- miniport core: registry
//
// Query callback of ReadRegistryParameter: gets the value's data and length and answers 0 when it took them.
using REGISTRY_QUERY_CALLBACK = ULONG (*)(PVOID deviceContext, PVOID destination, const WCHAR* valueName,
                                          const void* data, ULONG length);
// Reads the named value under the view's device key and hands data and length to the callback; 0 when the
// value exists and the callback accepted it, non-zero otherwise (the destination is then unchanged).
ULONG ReadRegistryParameter(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG isFileName,
                            REGISTRY_QUERY_CALLBACK callback, PVOID destination);
// Query callback that copies a value of exactly 4 bytes; any other length answers 87 (read as "missing").
ULONG CopyDwordRegistryValue(PVOID deviceContext, PVOID destination, const WCHAR* valueName, const void* data,
                             ULONG length);

// ---- miniport core: aperture operations (slots 52 to 56)
BOOLEAN InitGartAperture(VIEW_EXTENSION* view);
BOOLEAN InitSoftwareAperture(VIEW_EXTENSION* view);
BOOLEAN AllocateUserAperturePages(VIEW_EXTENSION* view, USER_APERTURE_REQUEST* request, ULONG mode);
BOOLEAN FreeUserAperturePages(VIEW_EXTENSION* view, USER_APERTURE_REQUEST* request);
BOOLEAN MapGartPages(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry);
BOOLEAN MapAperturePagesFromMdl(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry);
BOOLEAN MapAperturePagesContiguous(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry);
BOOLEAN UnmapGartPages(VIEW_EXTENSION* view, ULONG count, ULONG firstEntry);
BOOLEAN UnmapAperturePages(VIEW_EXTENSION* view, ULONG count, ULONG firstEntry);

// ---- BIOS emulation
// Runs the packet on the BIOS object: 2 when it has no back-end, else the back-end's result (the outcome is in
// the packet's AX).
ULONG CbiosCallInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
// The BIOS object's calling-view pointer and its copy of the calling view's mode-set flag, which the gate sets.
void CbiosSetCallingView(CBIOS_CONTEXT* context, VIEW_EXTENSION* view);
void CbiosSetModeSetFlag(CBIOS_CONTEXT* context, UCHAR modeSetFlag);

// ---- operations of later display-service steps, in table order
ULONG SetDevicePowerState(VIEW_EXTENSION* view, ULONG deviceId, VIDEO_POWER_MANAGEMENT* power);
ULONG SetVbeMode(VIEW_EXTENSION* view, ULONG modeNumber, ULONG keepScanLine);
ULONG SaveDisplayRegisters(VIEW_EXTENSION* view);
UCHAR QueryOutputDevice(VIEW_EXTENSION* view, PVOID buffer, ULONG length, ULONG deviceBit);
ULONG QueryChildState(VIEW_EXTENSION* view, ULONG childUid);
void BuildOutputRecords(VIEW_EXTENSION* view);
ULONG ConfigureDisplayDevices(VIEW_EXTENSION* view);
ULONG SetTvType(VIEW_EXTENSION* view, ULONG tvType);
ULONG GetTvType(VIEW_EXTENSION* view);
void GetTvStandardMask(VIEW_EXTENSION* view, ULONG* mask);
void ProgramTvEncoder(VIEW_EXTENSION* view);
void ProgramTvEncoderBasic(VIEW_EXTENSION* view);
void SelectTvTimingParameters(VIEW_EXTENSION* view);
void RestoreTvEncoderRegisters(VIEW_EXTENSION* view);
void RestoreTvSequencerState(VIEW_EXTENSION* view);
ULONG SaveTvEncoderRegisters(VIEW_EXTENSION* view);
ULONG SaveTvSequencerState(VIEW_EXTENSION* view);
ULONG UpdateActiveDeviceFlags(VIEW_EXTENSION* view);
ULONG SetVideoParameters(VIEW_EXTENSION* view, VIDEOPARAMETERS* parameters, ULONG length);
ULONG GetVideoParameters(VIEW_EXTENSION* view, ULONG unused, VIDEOPARAMETERS* parameters);
ULONG GetRefreshRate(VIEW_EXTENSION* view, ULONG deviceBit);
ULONG SetRefreshRate(VIEW_EXTENSION* view, ULONG deviceBit, ULONG refreshHz);
ULONG GetTvOverscan(VIEW_EXTENSION* view, UCHAR request, ULONG kind);
ULONG GetTvOverscanFlag(VIEW_EXTENSION* view, UCHAR request);
ULONG SetTvOutput(VIEW_EXTENSION* view, PVOID deviceRecord);
ULONG GetTvOutput(VIEW_EXTENSION* view);
ULONG GetPanelSize(VIEW_EXTENSION* view);
ULONG QueryPanelScalingSetting(VIEW_EXTENSION* view, ULONG unused);
ULONG UpdateCenterExpandMode(VIEW_EXTENSION* view, ULONG deviceBit);
ULONG SetPanelScaling(VIEW_EXTENSION* view, ULONG flags, ULONG skip);
ULONG QueryPanelScaling(VIEW_EXTENSION* view);
ULONG QueryCbiosSetting(VIEW_EXTENSION* view, ULONG subfunction, ULONG edx, ULONG* result);
ULONG GetTvFilter(VIEW_EXTENSION* view, UCHAR request);
ULONG QueryCbiosDeviceData(VIEW_EXTENSION* view, USHORT query, USHORT* pair);
ULONG SetCbiosSetting(VIEW_EXTENSION* view, ULONG subfunction, ULONG ecx);
ULONG GetTvSharpness(VIEW_EXTENSION* view, UCHAR request);
ULONG GetTvLevelCount(VIEW_EXTENSION* view, ULONG unused1, ULONG unused2, ULONG* count);
ULONG GetTvAdjustmentRange(VIEW_EXTENSION* view, ULONG* horizontal, ULONG* vertical, PVOID deviceRecord);
ULONG SetTvFilter(VIEW_EXTENSION* view);
ULONG SetClockFrequency(VIEW_EXTENSION* view, ULONG selector, ULONG mhz);
ULONG GetClockFrequency(VIEW_EXTENSION* view, ULONG selector, ULONG* mhz);
ULONG SetTvOverscan(VIEW_EXTENSION* view);
ULONG SetTvSharpness(VIEW_EXTENSION* view);
ULONG GetTvPictureSetting(VIEW_EXTENSION* view, UCHAR request);
ULONG SetTvPictureSetting(VIEW_EXTENSION* view);
ULONG GetDeviceCapability(VIEW_EXTENSION* view, ULONG combination, ULONG dualView, ULONG* devices);
ULONG GetDeviceLimits(VIEW_EXTENSION* view, PVOID request, PVOID limits);
void DetectMemoryConfiguration(VIEW_EXTENSION* view);
