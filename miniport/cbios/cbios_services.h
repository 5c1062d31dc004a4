// The emulated video BIOS as the rest of the miniport reaches it: the context record, its creation, the slot
// wrappers that call one operation of the back-end directly, the fields the call gate keeps in the context, and
// through the headers below the back-end operations and the INT 10h routing.
//
// The emulated BIOS and its callers call each other both ways: the display services' call gate and the miniport
// core call into the BIOS here, and the BIOS calls back into the display services
// (miniport/display/display_services.h: register accessors, the stall, the register save area) and into the
// core (miniport/core/kernel_services.h: pool, contiguous memory, mappings).
#pragma once

#include "miniport/cbios/cbios_context.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/edid_reader.h"

// Results of the slot wrappers: 0 success, 2 the back-end has no such operation, 3 a failed operation.
inline constexpr ULONG CBIOS_CALL_OK = 0;
inline constexpr ULONG CBIOS_CALL_NO_OPERATION = 2;
inline constexpr ULONG CBIOS_CALL_TRANSFER_FAILED = 3;

// Chooses the back-end by chip and family and lets it fill the record. The caller has zeroed the record and set
// its identity, register bases and pRegisterSave; rom may name no image. Always 0.
ULONG CbiosCreate(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom);

// Slot wrappers: each answers 2 when the back-end left the slot empty.
// Runs the packet on the BIOS object: 2 when it has no back-end, else the back-end's result (the outcome is in
// the packet's AX).
ULONG CbiosCallInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
// Stores the argument's two words (when given) whether or not there is a POST, then runs it; 0, or 2.
ULONG CbiosCallPost(CBIOS_CONTEXT* context, const CBIOS_POST_ARGS* arguments);
ULONG CbiosCallReadEdid(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request);
ULONG CbiosCallI2CRead(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
ULONG CbiosCallI2CWrite(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
ULONG CbiosCallGetDeviceKind(CBIOS_CONTEXT* context, ULONG* kind, ULONG device);
ULONG CbiosCallFindDeviceTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG device, ULONG* out);
ULONG CbiosCallSetClock(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector); // 0, or 2
ULONG CbiosCallGetClock(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId);                // 0, or 2
ULONG CbiosCallDestroy(CBIOS_CONTEXT* context);
ULONG CbiosCallSetIgaTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
ULONG CbiosCallDetectDevice(CBIOS_CONTEXT* context, ULONG deviceBits);
// The 16-bit device mask found by load sensing, or 2 when the back-end has no sensing. 2 is also the panel's
// device bit: callers that read the result as a mask must check that the slot exists first.
ULONG CbiosCallSenseDevice(CBIOS_CONTEXT* context, ULONG flags);
// The timing of CEA format `format` from the format and timing tables, reached without the slot: 0, or 3 when the
// back-end has no CEA tables or the number is outside them (the record is then untouched).
ULONG CbiosCallGetCeaTiming(CBIOS_CONTEXT* context, ULONG format, CBIOS_CEA_FORMAT_RECORD* out);
// True when the back-end has a sensing operation.
bool CbiosHasSenseDevice(const CBIOS_CONTEXT* context);

// The BIOS object's calling-view pointer and its copy of the calling view's mode-set flag, which the call gate
// sets.
void CbiosSetCallingView(CBIOS_CONTEXT* context, VIEW_EXTENSION* view);
void CbiosSetModeSetFlag(CBIOS_CONTEXT* context, UCHAR modeSetFlag);
