// Output detection of the emulated BIOS: which outputs are connected, found by reading each output's EDID over
// its DDC bus and by measuring the analog load on the DAC and on the TV encoder; the native mode of a DVI
// monitor; the DDC bus of an output (0x4F98) and the workers of OEM 0x0004 and B's 0x0806.
//
// Every EDID byte comes from a display: a failed read, a digital EDID on an analog output, or an analog one on a
// digital output leaves the output unconnected; nothing read from the block is used as an index.
#pragma once

#include "miniport/cbios/cbios_context.h"

// The supported mask without a ROM parameter block: CRT, TV, HDTV, DVI2, CRT2.
inline constexpr USHORT CBIOS_DEFAULT_SUPPORTED_DEVICES = 0x005D;
// Bits the detection never reports (no output behind them).
inline constexpr USHORT CBIOS_DEV_NOT_REPORTED = 0x8980;
// A DDC bus number that names no bus: the output has no EDID to read.
inline constexpr UCHAR CBIOS_NO_DDC_BUS = 4;
// Entries of the register tables saved around load sensing.
inline constexpr ULONG CBIOS_SENSE_TABLE_ENTRIES = 21;
inline constexpr ULONG CBIOS_SENSE_TABLE_ENTRIES_B = 20;

// The device mask of the outputs the board has (the ROM block's output flags, else the default above).
USHORT CbiosSupportedDevices(const CBIOS_CONTEXT* context);

// Detection of the outputs of all back-ends: the connected mask.
USHORT CbiosDetectAllDevices(CBIOS_CONTEXT* context);
USHORT CbiosDetectAllDevices_B(CBIOS_CONTEXT* context);
USHORT CbiosDetectAllDevices_C(CBIOS_CONTEXT* context);

// The CRT load test: 1 when a load is found on the DAC.
ULONG CbiosSenseCrtLoad(CBIOS_CONTEXT* context);
ULONG CbiosSenseCrtLoad_B(CBIOS_CONTEXT* context);

// The native mode of a DVI monitor (DVI index 0 DVI, 1 DVI2, 3 DVI3) from its EDID: CRC3 bit 4 for the three
// VESA established modes, the mode-table row of the first detailed timing's size (0 when none matches).
void CbiosRecordDviNativeMode(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG dviIndex);
void CbiosRecordDviNativeMode_B(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG dviIndex);
void CbiosRecordDviNativeMode_C(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG dviIndex);
// Width and height of the mode-table row recorded for a DVI index: 1, or 0 when there is no such row.
ULONG CbiosGetDviNativeSize_B(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height);
ULONG CbiosGetDviNativeSize_C(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height);

// The digital kinds of 0x4F98: EDX = the output's DDC bus, EDI = width << 16 | height of a DVI monitor.
void CbiosQueryOutputBus(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosQueryOutputBus_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosQueryOutputBus_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
// The analog kinds of 0x4F98 (CX 0 CRT, 3 CRT2): EDI = the largest detailed-timing size of the stored EDID,
// EDX = the output's DDC bus.
void CbiosGetCrtInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
// The four detailed timing descriptors of an EDID base block scanned for the largest size: a descriptor at least
// as wide as the widest so far becomes the widest and offers its height, kept when at least the tallest so far.
// Returns width << 16 | height (0 when no descriptor has a size).
ULONG CbiosLargestEdidTiming(const UCHAR* edid);
