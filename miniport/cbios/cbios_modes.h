// Look-ups over the back-end's mode and timing tables, and the current-mode scratch register CR41.
#pragma once

#include "miniport/cbios/cbios_context.h"

// The internal mode number that CR41 holds while a mode is set; below this value CR41 reads as 640 x 480 x 8.
inline constexpr UCHAR CBIOS_FIRST_MODE_NUMBER = 0x18;
inline constexpr UCHAR CBIOS_DEFAULT_MODE_NUMBER = 0x27;
inline constexpr UCHAR CBIOS_MODE_NUMBER_REGISTER = 0x41;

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
