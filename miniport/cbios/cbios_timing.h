// CRTC timing of a display controller from the back-end's timing table, and the fetch count of a mode.
#pragma once

#include "miniport/cbios/cbios_context.h"

// DVI indexes of the native-size records.
inline constexpr ULONG CBIOS_DVI_INDEX_DVI = 0;
inline constexpr ULONG CBIOS_DVI_INDEX_DVI2 = 1;
inline constexpr ULONG CBIOS_DVI_INDEX_HDMI3 = 2;
inline constexpr ULONG CBIOS_DVI_INDEX_DVI3 = 3;

// Polarity, the twelve CRTC values and the pixel clock (through pfnSetClock) of the row for (width, height,
// refresh), or of the size's first row when the refresh is 0 or not in the table. IGA 1 returns with the second
// display controller's registers selected. 1 programmed; 0 when the table has no row of the size (nothing
// written).
ULONG CbiosProgramIgaTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
ULONG CbiosProgramIgaTiming_B(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
ULONG CbiosProgramIgaTiming_C(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
// The same without the clock, for the size of the request's mode row.
ULONG CbiosProgramModeTiming(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga);
ULONG CbiosProgramModeTiming_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga);
ULONG CbiosProgramModeTiming_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga);

// CR90/CR91: the bytes per line the display controller fetches for its outputs, in 32-byte units (answered).
ULONG CbiosProgramFetchCount(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
ULONG CbiosProgramFetchCount_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
ULONG CbiosProgramFetchCount_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);

// Sizes the fetch count reads from the output layers: the panel's native width (B: from its panel-type table),
// the selected CEA format of an HDMI port (the record's Number names it) and a DVI monitor's native size.
// 1 found, 0 not known.
ULONG CbiosGetPanelSize(CBIOS_CONTEXT* context, USHORT* width, USHORT* height);
ULONG CbiosGetPanelSize_B(CBIOS_CONTEXT* context, USHORT* width, USHORT* height);
ULONG CbiosLookupCeaFormat(CBIOS_CONTEXT* context, CBIOS_CEA_FORMAT_RECORD* record);
ULONG CbiosGetDviNativeSize(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height);
