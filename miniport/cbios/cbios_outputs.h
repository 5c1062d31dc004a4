// Output programming by device kind (back-ends A, B and C): the steps the output routines of a mode set share,
// the digital timing generator of the DVI, panel and HDMI paths, and the TV subcarrier. The routines themselves
// are declared with the mode set (cbios_modeset.h), the TV encoder switches with output power (cbios_power.h).
#pragma once

#include "miniport/cbios/cbios_context.h"

// DVI indexes of the shared digital timing code: 0 DVI, 1 DVI2, 3 DVI3, 4 the flat panel.
inline constexpr ULONG CBIOS_DIGITAL_PANEL = 4;

// What CbiosMatchEdidMode found.
inline constexpr ULONG CBIOS_EDID_MATCH_NONE = 0;
inline constexpr ULONG CBIOS_EDID_MATCH_DETAILED = 1;
inline constexpr ULONG CBIOS_EDID_MATCH_LISTED = 2; // a standard or established timing

// The digital timing generator's fields (in the SR bank that is selected).
struct CBIOS_DIGITAL_FIELDS {
    const CBIOS_REG_FIELD* HTotal;
    const CBIOS_REG_FIELD* HDisplayEnd;
    const CBIOS_REG_FIELD* HBlankStart;
    const CBIOS_REG_FIELD* HBlankEnd;
    const CBIOS_REG_FIELD* HSyncStart;
    const CBIOS_REG_FIELD* HSyncEnd;
    const CBIOS_REG_FIELD* VTotal;
    const CBIOS_REG_FIELD* VDisplayEnd;
    const CBIOS_REG_FIELD* VBlankStart;
    const CBIOS_REG_FIELD* VBlankEnd;
    const CBIOS_REG_FIELD* VSyncStart;
    const CBIOS_REG_FIELD* VSyncEnd;
    const CBIOS_REG_FIELD* HdmiLineX5;
    const CBIOS_REG_FIELD* HdmiHalfLine;
    const CBIOS_REG_FIELD* HdmiActiveWidth; // active width - 1
    const CBIOS_REG_FIELD* HdmiInterlaceHalfLine;
    const CBIOS_REG_FIELD* HdmiActiveStart;
};
const CBIOS_DIGITAL_FIELDS& CbiosDigitalFields();

// The DVI timing from the monitor's EDID copy (index 0, 1 or 3), or from the mode table.
void CbiosSetDviTiming(CBIOS_CONTEXT* context, const UCHAR* edid, const CBIOS_MODE_REQUEST* request, ULONG dviIndex,
                       UCHAR iga);
ULONG CbiosMatchEdidMode(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG width, ULONG height, ULONG refresh,
                         ULONG dviIndex, ULONG* descriptor);
void CbiosProgramDigitalFromEdid(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG descriptor, ULONG dviIndex,
                                 UCHAR iga);
void CbiosProgramDigitalFromTable(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, ULONG refresh,
                                  ULONG dviIndex, UCHAR iga);
// The HDMI port's timing from the CEA row of its format (formats 1 to 36 only; others leave the generator
// untouched), or from the detailed timing its support entry names.
void CbiosProgramHdmiFromTable(CBIOS_CONTEXT* context, UCHAR iga, ULONG port);
void CbiosProgramHdmiFromEdid(CBIOS_CONTEXT* context, UCHAR iga, ULONG port);
// The active-start constant of a CEA format (sync width plus back porch in pixels); 0 outside 1 to 36.
ULONG CbiosHdmiStartConstant(ULONG format);
// One of the six subcarrier rows (other indexes write nothing), unless CRA2 bit 2 is set.
void CbiosSetTvSubcarrier(CBIOS_CONTEXT* context, ULONG index);
