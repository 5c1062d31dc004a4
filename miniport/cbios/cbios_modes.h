// Look-ups over the back-end's mode and timing tables, and the current-mode scratch register CR41.
#pragma once

#include "miniport/cbios/cbios_context.h"

// The internal mode number that CR41 holds while a mode is set; below this value CR41 reads as 640 x 480 x 8.
inline constexpr UCHAR CBIOS_FIRST_MODE_NUMBER = 0x18;
inline constexpr UCHAR CBIOS_DEFAULT_MODE_NUMBER = 0x27;

// Kinds of CbiosLookupMode.
inline constexpr ULONG CBIOS_LOOKUP_BY_VBE = 0;
inline constexpr ULONG CBIOS_LOOKUP_BY_NUMBER = 1;
inline constexpr ULONG CBIOS_LOOKUP_BY_ROW = 2;

void CbiosReadModeNumber(CBIOS_CONTEXT* context, UCHAR* number);
void CbiosWriteModeNumber(CBIOS_CONTEXT* context, UCHAR number);

// 1 when found (each output written only when its pointer is given), else 0. Kind 2 answers 0 for a row
// outside the table.
ULONG CbiosLookupMode(CBIOS_CONTEXT* context, USHORT* vbeNumber, UCHAR* internalNumber, ULONG* rowIndex, ULONG kind);

// 1 when a row of that size has that refresh (refresh 0: the size's first row). On 0, *index names the size's
// first row when there is one and is untouched otherwise.
ULONG CbiosFindTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG refresh, ULONG* index);

// The refresh at position cursor of the mode's refresh list; 1 when there is one. The walk ends at the first
// row of another size, after a row with a nonzero flag nibble, and at the end of the table.
ULONG CbiosGetModeRefresh(CBIOS_CONTEXT* context, USHORT vbeNumber, ULONG cursor, UCHAR* refresh);

// What CbiosFindMode answers.
struct CBIOS_MODE_MATCH {
    USHORT VbeMode;
    UCHAR ModeNumber;
    ULONG RowIndex;
};

// The first row of width ECX >> 16, height CX and bits per pixel EDX bits 16-23 (the 0x4F80 layout); 1 found.
ULONG CbiosFindMode(CBIOS_CONTEXT* context, const CBIOS_REG_PACKET* packet, CBIOS_MODE_MATCH* out);

// BL of 0x4F06 that gives the length in bytes.
inline constexpr ULONG CBIOS_SCAN_LINE_SET_BYTES = 2;

// The display offset of a display controller (CR13, CR51 bits 4-6) from the request's mode row; iga 1 is the
// second controller. B's form writes through its own register classes.
void CbiosSetIgaPitch(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetIgaPitch_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
// DAC mask 0xFF, then entries 0 to 247 of the default palette when the row loads it.
void CbiosLoadDefaultPalette(CBIOS_CONTEXT* context, ULONG rowIndex);
void CbiosClearScreen(CBIOS_CONTEXT* context);
// For a mode larger than 1024 x 768: 1, with substitute = the 1024 x 768 mode of the same depth (8, 16, 32).
// 0 for smaller modes (substitute = 0) and for numbers below 0x18 or not in the table (substitute untouched).
ULONG CbiosTvSubstituteMode(CBIOS_CONTEXT* context, UCHAR internalNumber, UCHAR* substitute);
// The pixel clock (100 Hz) of the CEA format selected on an HDMI port; 0 when the port has none.
ULONG CbiosGetPortFormatClock(CBIOS_CONTEXT* context, ULONG port);
