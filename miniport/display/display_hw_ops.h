// The per-view table of display hardware operations: sixty slots in a fixed order, filled once at start by
// InstallDisplayHwOps for the chip. Every operation takes the view it serves first. Results named "status" are
// 0 on success or a Win32-style error (87 as a rule, or the BIOS call gate's own result).
#pragma once

#include <cstddef>

#include "platform/kernel/nt_types.h"

// Forward declarations are enough because the table and the prototypes only pass pointers to these
// types, which keeps their headers out of this one.
struct VIEW_EXTENSION;
struct AGP_MEMORY_REQUEST;
struct VIDEO_POWER_MANAGEMENT;
struct VIDEOPARAMETERS;

// Must equal the number of pointers in the table: 20 before the gap, 7 in it and 33 after it make
// 60. The size assertion below stops the build when the two drift apart.
inline constexpr int DISPLAY_HW_OPS_SLOTS = 60;
inline constexpr int DISPLAY_HW_OPS_FIRST_UNUSED = 20; // slots 20 to 26 are never filled
// Sets the length of pfnUnused and with it the position of all that follows: 20 + 7 = 27 is the
// slot of pfnGetRefreshRate. Another length would trip the assertions from slot 27 on.
inline constexpr int DISPLAY_HW_OPS_UNUSED_COUNT = 7;

// The position of a member is part of the contract, not just its name. Inserting or removing one
// shifts every later slot, so the slot numbers, the slot count and the assertions have to change
// with it.
struct DISPLAY_HW_OPS {
    ULONG (*pfnSetDevicePowerState)(VIEW_EXTENSION* view, ULONG deviceId, VIDEO_POWER_MANAGEMENT* power); // 0
    ULONG (*pfnSetVbeMode)(VIEW_EXTENSION* view, ULONG modeNumber, ULONG keepScanLine);                   // 1
    ULONG (*pfnSaveDisplayRegisters)(VIEW_EXTENSION* view);                                               // 2
    // Answers a UCHAR, unlike the ULONG operations around it, so a function with a ULONG result
    // does not fit here.
    UCHAR (*pfnQueryOutputDevice)(VIEW_EXTENSION* view, PVOID buffer, ULONG length, ULONG deviceBit);     // 3
    ULONG (*pfnQueryChildState)(VIEW_EXTENSION* view, ULONG childUid);                                    // 4
    void (*pfnBuildOutputRecords)(VIEW_EXTENSION* view);                                                  // 5
    ULONG (*pfnConfigureDisplayDevices)(VIEW_EXTENSION* view);                                            // 6
    ULONG (*pfnSetTvType)(VIEW_EXTENSION* view, ULONG tvType);                                            // 7
    ULONG (*pfnGetTvType)(VIEW_EXTENSION* view);                                                          // 8
    // There is no result to report a failure with; the answer can only come back through mask.
    void (*pfnGetTvStandardMask)(VIEW_EXTENSION* view, ULONG* mask);                                      // 9
    // Two prototypes below have this signature, ProgramTvEncoder and ProgramTvEncoderBasic, so
    // either one can fill the slot.
    void (*pfnProgramTvEncoder)(VIEW_EXTENSION* view);                                                    // 10
    void (*pfnSelectTvTimingParameters)(VIEW_EXTENSION* view);                                            // 11
    // The restore pair here and the save pair in slots 15 and 16 receive nothing but the view, so
    // the saved values have to live in state outside the argument list. Only the save operations
    // return a result.
    void (*pfnRestoreTvEncoderRegisters)(VIEW_EXTENSION* view);                                           // 12
    void (*pfnRestoreTvSequencerState)(VIEW_EXTENSION* view);                                             // 13
    // The prototypes below name no function for this slot, but it still takes up a place: dropping
    // it would move slot 15 and everything after it.
    ULONG (*pfnReserved)(VIEW_EXTENSION* view);                                                           // 14
    ULONG (*pfnSaveTvEncoderRegisters)(VIEW_EXTENSION* view);                                             // 15
    ULONG (*pfnSaveTvSequencerState)(VIEW_EXTENSION* view);                                               // 16
    ULONG (*pfnUpdateActiveDeviceFlags)(VIEW_EXTENSION* view);                                            // 17
    ULONG (*pfnSetVideoParameters)(VIEW_EXTENSION* view, VIDEOPARAMETERS* parameters, ULONG length);      // 18
    // The arguments do not mirror pfnSetVideoParameters: a ULONG stands before the block here,
    // while the setter takes its length after it. No length is passed here, so the block must be a
    // complete VIDEOPARAMETERS.
    ULONG (*pfnGetVideoParameters)(VIEW_EXTENSION* view, ULONG unused, VIDEOPARAMETERS* parameters);      // 19
    // Element i is slot 20 + i, so pfnUnused[6] is slot 26. As they are never filled, these
    // entries must not be called.
    void (*pfnUnused[DISPLAY_HW_OPS_UNUSED_COUNT])(VIEW_EXTENSION* view);                                 // 20-26
    ULONG (*pfnGetRefreshRate)(VIEW_EXTENSION* view, ULONG deviceBit);                                    // 27
    ULONG (*pfnSetRefreshRate)(VIEW_EXTENSION* view, ULONG deviceBit, ULONG refreshHz);                   // 28
    ULONG (*pfnGetTvOverscan)(VIEW_EXTENSION* view, UCHAR request, ULONG kind);                           // 29
    ULONG (*pfnGetTvOverscanFlag)(VIEW_EXTENSION* view, UCHAR request);                                   // 30
    // The record travels as PVOID, so the compiler does not check its type; caller and
    // implementation must agree on it.
    ULONG (*pfnSetTvOutput)(VIEW_EXTENSION* view, PVOID deviceRecord);                                    // 31
    ULONG (*pfnGetTvOutput)(VIEW_EXTENSION* view);                                                        // 32
    ULONG (*pfnGetPanelSize)(VIEW_EXTENSION* view);                                                       // 33
    ULONG (*pfnQueryPanelScalingSetting)(VIEW_EXTENSION* view, ULONG unused);                             // 34
    ULONG (*pfnUpdateCenterExpandMode)(VIEW_EXTENSION* view, ULONG deviceBit);                            // 35
    ULONG (*pfnSetPanelScaling)(VIEW_EXTENSION* view, ULONG flags, ULONG skip);                           // 36
    ULONG (*pfnQueryPanelScaling)(VIEW_EXTENSION* view);                                                  // 37
    // The value read comes back through result, separately from the returned ULONG. The matching
    // setter in slot 41 has no such pointer.
    ULONG (*pfnQueryCbiosSetting)(VIEW_EXTENSION* view, ULONG subfunction, ULONG edx, ULONG* result);     // 38
    ULONG (*pfnGetTvFilter)(VIEW_EXTENSION* view, UCHAR request);                                         // 39
    ULONG (*pfnQueryCbiosDeviceData)(VIEW_EXTENSION* view, USHORT query, USHORT* pair);                   // 40
    ULONG (*pfnSetCbiosSetting)(VIEW_EXTENSION* view, ULONG subfunction, ULONG ecx);                      // 41
    ULONG (*pfnGetTvSharpness)(VIEW_EXTENSION* view, UCHAR request);                                      // 42
    ULONG (*pfnGetTvLevelCount)(VIEW_EXTENSION* view, ULONG unused1, ULONG unused2, ULONG* count);        // 43
    ULONG(*pfnGetTvAdjustmentRange)
    (VIEW_EXTENSION* view, ULONG* horizontal, ULONG* vertical,
     PVOID deviceRecord);                                                            // 44
    // This setter and those in slots 48, 49 and 51 take only the view, so the new value must
    // already be in state they can reach before the call. The getters, by contrast, take a request
    // byte.
    ULONG (*pfnSetTvFilter)(VIEW_EXTENSION* view);                                   // 45
    ULONG (*pfnSetClockFrequency)(VIEW_EXTENSION* view, ULONG selector, ULONG mhz);  // 46
    // Uses a pointer where the setter in slot 46 takes the frequency by value; both take the
    // selector in the same place.
    ULONG (*pfnGetClockFrequency)(VIEW_EXTENSION* view, ULONG selector, ULONG* mhz); // 47
    ULONG (*pfnSetTvOverscan)(VIEW_EXTENSION* view);                                 // 48
    ULONG (*pfnSetTvSharpness)(VIEW_EXTENSION* view);                                // 49
    ULONG (*pfnGetTvPictureSetting)(VIEW_EXTENSION* view, UCHAR request);            // 50
    ULONG (*pfnSetTvPictureSetting)(VIEW_EXTENSION* view);                           // 51
    // Slots 52 to 56 return BOOLEAN rather than ULONG, so the status convention described at the
    // top should not be assumed for them.
    BOOLEAN (*pfnInitAperture)(VIEW_EXTENSION* view);                                // 52
    BOOLEAN (*pfnAllocateUserAperturePages)(VIEW_EXTENSION* view, AGP_MEMORY_REQUEST* request,
                                            ULONG mode);                                               // 53
    BOOLEAN (*pfnFreeUserAperturePages)(VIEW_EXTENSION* view, AGP_MEMORY_REQUEST* request);            // 54
    // The count comes before the first entry, and both are ULONG, so swapping them compiles
    // without complaint.
    BOOLEAN (*pfnMapAperturePages)(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry); // 55
    // No source is passed, so a mapping is identified by count and first entry alone; the caller
    // has to remember both from the map call.
    BOOLEAN (*pfnUnmapAperturePages)(VIEW_EXTENSION* view, ULONG count, ULONG firstEntry);             // 56
    ULONG(*pfnGetDeviceCapability)
    (VIEW_EXTENSION* view, ULONG combination, ULONG dualView, ULONG* devices /* [2] */); // 57
    // Both blocks are PVOID, so the compiler cannot notice them being exchanged: the request comes
    // first, the limits second.
    ULONG (*pfnGetDeviceLimits)(VIEW_EXTENSION* view, PVOID request, PVOID limits);      // 58
    void (*pfnDetectMemoryConfiguration)(VIEW_EXTENSION* view);                          // 59
};

// Compares a member's byte offset with slot times pointer size, so the check holds for 32-bit and
// 64-bit builds alike: slot 33 is offset 132 with 4-byte pointers and 264 with 8-byte ones. The
// message carries the member and slot names.
#define ORX_HW_OPS_SLOT(member, slot)                                                                                  \
    static_assert(offsetof(DISPLAY_HW_OPS, member) == (slot) * sizeof(void*), #member " sits in slot " #slot)
// Catches a member added or removed anywhere. Only some slots are pinned below, so exchanging two
// unpinned members of the same type, such as slots 15 and 16, still builds; their order has to be
// kept by hand.
static_assert(sizeof(DISPLAY_HW_OPS) == DISPLAY_HW_OPS_SLOTS * sizeof(void*));
ORX_HW_OPS_SLOT(pfnSetDevicePowerState, 0);
ORX_HW_OPS_SLOT(pfnProgramTvEncoder, 10);
ORX_HW_OPS_SLOT(pfnReserved, 14);
ORX_HW_OPS_SLOT(pfnGetVideoParameters, 19);
ORX_HW_OPS_SLOT(pfnUnused, 20);
// Together with the pin on slot 20, this proves that the unused block is exactly seven pointers
// long.
ORX_HW_OPS_SLOT(pfnGetRefreshRate, 27);
ORX_HW_OPS_SLOT(pfnGetTvOverscan, 29);
ORX_HW_OPS_SLOT(pfnGetPanelSize, 33);
ORX_HW_OPS_SLOT(pfnQueryCbiosSetting, 38);
ORX_HW_OPS_SLOT(pfnSetClockFrequency, 46);
ORX_HW_OPS_SLOT(pfnGetClockFrequency, 47);
ORX_HW_OPS_SLOT(pfnInitAperture, 52);
ORX_HW_OPS_SLOT(pfnMapAperturePages, 55);
ORX_HW_OPS_SLOT(pfnUnmapAperturePages, 56);
ORX_HW_OPS_SLOT(pfnGetDeviceCapability, 57);
// With the size check this fixes the end of the table: slot 59 is the last and nothing follows it.
ORX_HW_OPS_SLOT(pfnDetectMemoryConfiguration, 59);
#undef ORX_HW_OPS_SLOT

// The operations of later display-service steps that the table holds, in table order.
ULONG SetDevicePowerState(VIEW_EXTENSION* view, ULONG deviceId, VIDEO_POWER_MANAGEMENT* power);
// These prototypes are repeated in display_neighbours.h. C++ accepts the repeat, but a parameter
// list changed in one place alone declares a second overload instead of failing there, so change
// both prototypes and the slot type together.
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
// Has no slot of its own; it is an alternative for slot 10.
void ProgramTvEncoderBasic(VIEW_EXTENSION* view);
void SelectTvTimingParameters(VIEW_EXTENSION* view);
void RestoreTvEncoderRegisters(VIEW_EXTENSION* view);
void RestoreTvSequencerState(VIEW_EXTENSION* view);
// The list goes from slot 13 to slot 15 here, as the reserved slot has no prototype.
ULONG SaveTvEncoderRegisters(VIEW_EXTENSION* view);
ULONG SaveTvSequencerState(VIEW_EXTENSION* view);
ULONG UpdateActiveDeviceFlags(VIEW_EXTENSION* view);
ULONG SetVideoParameters(VIEW_EXTENSION* view, VIDEOPARAMETERS* parameters, ULONG length);
ULONG GetVideoParameters(VIEW_EXTENSION* view, ULONG unused, VIDEOPARAMETERS* parameters);
// Continues at slot 27, after the unused block.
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
// Slots 52 to 56 are left out before this one; the aperture operations for them are declared in
// display_neighbours.h, with several variants for some slots.
ULONG GetDeviceCapability(VIEW_EXTENSION* view, ULONG combination, ULONG dualView, ULONG* devices);
ULONG GetDeviceLimits(VIEW_EXTENSION* view, PVOID request, PVOID limits);
void DetectMemoryConfiguration(VIEW_EXTENSION* view);
