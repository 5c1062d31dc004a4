// Operations of the back-ends: slot operations, back-end entries and initialisation, and the workers the
// INT 10h handlers call.
#pragma once

#include "miniport/cbios/cbios_context.h"

// ---------------------------------------------------------------- back-end entries and initialisation
ULONG CbiosStart(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom);   // A: 0 when the init succeeded, else 3
// B's and C's start entries take the same arguments as A's, so one call site can run each of them
// through one signature.
ULONG CbiosStart_B(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom); // B
ULONG CbiosStart_C(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom); // C
ULONG CbiosStart_D(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom); // D: 0
BOOLEAN CbiosInitContext(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom);
BOOLEAN CbiosInitContext_B(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom);
BOOLEAN CbiosInitContext_C(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom);
// D's initialisation returns nothing, so its start entry has no failure to report, while the other
// three return a BOOLEAN that their start entries turn into a result code.
void CbiosInitContext_D(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom);

// ---------------------------------------------------------------- slot operations
ULONG CbiosInt10_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosPost(CBIOS_CONTEXT* context);
void CbiosPost_B(CBIOS_CONTEXT* context);
void CbiosPost_C(CBIOS_CONTEXT* context);
void CbiosPost_D(CBIOS_CONTEXT* context);
ULONG CbiosScanRegisters(CBIOS_CONTEXT* context, ULONG ignored);
ULONG CbiosReadEdid(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request);
ULONG CbiosReadEdid_B(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request);
ULONG CbiosReadEdid_C(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request);
ULONG CbiosI2CRead(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
ULONG CbiosI2CWrite(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
ULONG CbiosGetDeviceKind(CBIOS_CONTEXT* context, ULONG* kind, ULONG device);
ULONG CbiosFindDeviceTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG device, ULONG* out);
// The output routines give CbiosCallSetClock a frequency in units of 100 Hz, so 148.5 MHz is
// 1485000, with the IGA number as the selector. B's TV path is the exception: it passes its timing
// row's PllWord.
ULONG CbiosSetClock(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector);
ULONG CbiosSetClock_B(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector);
ULONG CbiosSetClock_C(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector);
ULONG CbiosGetClock(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId);
ULONG CbiosGetClock_B(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId);
ULONG CbiosGetClock_C(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId);
ULONG CbiosDestroy(CBIOS_CONTEXT* context);
ULONG CbiosDestroy_B(CBIOS_CONTEXT* context); // B and C
ULONG CbiosDetectDevice(CBIOS_CONTEXT* context, ULONG deviceBits);
ULONG CbiosDetectDevice_B(CBIOS_CONTEXT* context, ULONG deviceBits);
USHORT CbiosSenseDevice(CBIOS_CONTEXT* context, ULONG flags);
USHORT CbiosSenseDevice_B(CBIOS_CONTEXT* context, ULONG flags);
// refresh is whole Hz in one byte, unlike the mode request, which carries hundredths of a hertz in
// RefreshX100. The iga argument is 0 or 1.
ULONG CbiosSetIgaTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
ULONG CbiosSetIgaTiming_B(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
ULONG CbiosSetIgaTiming_C(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
// The caller owns both mode records, because the query only points to them, and both must stay in
// place during the call. A second record with Devices = 0 stands for an idle second controller.
ULONG CbiosValidateModePair(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query);
ULONG CbiosValidateModePair_B(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query);
ULONG CbiosValidateModePair_C(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query);
// Starts from a device; CbiosGetCeaTiming below starts from the format number itself. Format
// numbers count from 1, and the output code reads its CEA tables at format - 1.
ULONG CbiosGetDeviceCeaTiming(CBIOS_CONTEXT* context, ULONG device, CBIOS_CEA_FORMAT_RECORD* out);
ULONG CbiosGetCeaTiming(CBIOS_CONTEXT* context, ULONG format, CBIOS_CEA_FORMAT_RECORD* out);

// Shared empty operations.
ULONG StubReturnZero(ULONG a, ULONG b, ULONG c);
void NoOpTwoArgs(ULONG a, ULONG b);

// ---------------------------------------------------------------- bus transactions and searches behind the slots
ULONG CbiosDdcReadEdid(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length); // 1 / 0
ULONG CbiosDdcReadEdid_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length);
ULONG CbiosDdcReadEdid_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length);
// 0, 3 no acknowledge of the address, 5 announced length too large.
ULONG CbiosI2CReadBytes(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, UCHAR* buffer,
                        ULONG flags);
// The result codes differ from those of CbiosI2CReadBytes, where 0 is the result without an error.
// One test cannot serve both calls.
ULONG CbiosI2CWriteBytes(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length,
                         const UCHAR* data); // 1 / 0
// The result is 1 and so says nothing about the search; the format comes back through the last
// argument.
ULONG CbiosFindNearestCeaFormat(CBIOS_CONTEXT* context, ULONG width, ULONG height, CBIOS_HDMI_SINK* sink,
                                ULONG* format); // 1

// ---------------------------------------------------------------- workers of the INT 10h handlers
void CbiosSetTextMode(CBIOS_CONTEXT* context);
void CbiosIgaScreenOff(CBIOS_CONTEXT* context, ULONG iga);
void CbiosIgaScreenOn(CBIOS_CONTEXT* context, ULONG iga);
void CbiosSetDevicePowerState(CBIOS_CONTEXT* context, ULONG state, ULONG deviceBits, ULONG iga);
void CbiosLinkControlOn_B(CBIOS_CONTEXT* context);
void CbiosLinkControlOff_B(CBIOS_CONTEXT* context, UCHAR value);
ULONG CbiosLinkControlState_B(CBIOS_CONTEXT* context);
// The three scan line workers return nothing. Their input and answers travel in the caller's
// register packet, so the handler must pass the packet it will hand back.
void CbiosSetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG rowIndex);
void CbiosGetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG rowIndex);
void CbiosGetMaxScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG rowIndex);
