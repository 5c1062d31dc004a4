// Output power switching of back-ends A, B and C: the per-kind power routines the dispatcher CbiosSetDevicesPower
// calls, the DAC power, and the TV encoder and panel steps of other layers that power switching and POST use.
#pragma once

#include "miniport/cbios/cbios_context.h"

// Panel switch-off waits.
inline constexpr ULONG CBIOS_PANEL_OFF_SETTLE_US = 200;
inline constexpr ULONG CBIOS_PANEL_OFF_WAIT_US = 175000;
inline constexpr ULONG CBIOS_PANEL_DELAY_UNIT_US = 350; // B: unit of the panel-type row's power-off delay

// IGA 0 uses SR0D, IGA 1 SR1F; other values do nothing.
void CbiosSetDacPower(CBIOS_CONTEXT* context, ULONG on, ULONG iga);

// Back-end A (C shares all but its DVI2 and DVI3 routines and the second CRT's switch-off).
void CbiosPowerCrt(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerCrt2(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerPanel(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerHdtv(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi2(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi3(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
// Ports 0 and 3 have no power routine.
void CbiosPowerHdmi(CBIOS_CONTEXT* context, ULONG on, ULONG iga, ULONG port);
// The 0x4F92 source selection of the first and second DVI output in SR2B (bits 3-0, bits 7-4): 0 for any state
// but 0 (on), else 2 when the last mode set routed that output to IGA2 (CRC3 bit 3, bit 2) and 1 otherwise.
void CbiosRouteDvi(CBIOS_CONTEXT* context, ULONG state);
void CbiosRouteDvi2(CBIOS_CONTEXT* context, ULONG state);
void CbiosPowerCrt2_C(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi2_C(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi3_C(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
// Back-end B.
void CbiosPowerCrt_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerCrt2_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerPanel_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerHdtv_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi2_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga);
void CbiosPowerDvi3_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga);

// ---------------------------------------------------------------- steps of other layers
// The TV encoder's output on or off, and the 0x4F92 switches of the TV encoder and the HDTV output (state 0 on,
// anything else off; switching on is skipped while the encoder is already on).
void CbiosSetTvEncoderOutput(CBIOS_CONTEXT* context, ULONG on);
void CbiosSetTvEncoderOutput_B(CBIOS_CONTEXT* context, ULONG on);
void CbiosSwitchTvEncoder(CBIOS_CONTEXT* context, ULONG state);
void CbiosSwitchHdtvPower(CBIOS_CONTEXT* context, ULONG state);
void CbiosSwitchTvEncoder_B(CBIOS_CONTEXT* context, ULONG state);
void CbiosSwitchHdtvPower_B(CBIOS_CONTEXT* context, ULONG state);
// The panel's EDID into EdidPanel: read over the panel's DDC bus (C leaves the panel DDC switched on), or built
// from the panel type.
void CbiosReadPanelEdid(CBIOS_CONTEXT* context);
void CbiosReadPanelEdid_C(CBIOS_CONTEXT* context);
void CbiosBuildPanelEdid(CBIOS_CONTEXT* context);
// B: the power-off delay of a panel-type row in units of 350 us.
USHORT CbiosGetPanelOffDelay_B(CBIOS_CONTEXT* context, UCHAR panelType);
