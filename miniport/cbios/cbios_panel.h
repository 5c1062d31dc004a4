// The flat panel and the fixed-size DVI monitors: the panel type and its table, panel link programming, and the
// scaling steps (expansion, centring, scaler bits) behind the OEM scaling functions 0x0306 and 0x0406. The panel
// information handlers, the panel size and the panel EDID read and build are declared with their callers
// (cbios_services.h, cbios_timing.h, cbios_power.h).
#pragma once

#include "miniport/cbios/cbios_context.h"

// One row of a back-end's panel-type table: the panel's size, its pixel clock (10 kHz) and bytes 2-17 of the
// detailed timing descriptor built into a panel EDID without one of its own (back-ends A and C).
struct CBIOS_PANEL_TYPE_ROW {
    USHORT Width;
    USHORT Height;
    USHORT PixelClock;
    UCHAR Descriptor[16];
};
inline constexpr ULONG CBIOS_PANEL_TYPES = 16;

// The panel type: CR68 bits 5:3 (A, C) or bits 6:3 (B).
UCHAR CbiosGetPanelType(CBIOS_CONTEXT* context);
UCHAR CbiosGetPanelType_B(CBIOS_CONTEXT* context);
// The table row of a panel type (types above the table's reach answer the last row).
const CBIOS_PANEL_TYPE_ROW& CbiosPanelTypeRow(UCHAR type);
const CBIOS_PANEL_TYPE_ROW& CbiosPanelTypeRow_B(UCHAR type);

// The panel link registers before a mode set on the panel.
void CbiosProgramPanelLink(CBIOS_CONTEXT* context);
// Scaling steps of a display controller (IGA 0 or 1). Expansion works on IGA 0 only: the scaler factors from
// the mode's size and the native size (the panel's, or the DVI monitor's on the controller); nothing when the
// native size is not known; a mode wider than 1600 is not expanded.
void CbiosProgramPanelExpansion(CBIOS_CONTEXT* context, UCHAR iga);
void CbiosProgramPanelExpansion_B(CBIOS_CONTEXT* context, UCHAR iga);
void CbiosDisableExpansion(CBIOS_CONTEXT* context);
void CbiosSetExpansionClock(CBIOS_CONTEXT* context, ULONG on, UCHAR iga);
void CbiosSetExpansionClock_C(CBIOS_CONTEXT* context, ULONG on, UCHAR iga);
void CbiosSetPanelCentring(CBIOS_CONTEXT* context, ULONG on, UCHAR iga);
void CbiosSetScalerBits(CBIOS_CONTEXT* context, ULONG on, UCHAR iga);
