// The mode set on one display controller (0x4F80 and the two slots pfnSetIgaTiming and pfnValidateModePair), VGA
// text mode 3 (0x0003), and the output-layer steps the mode set calls.
//
// IGA numbers are 0 for the first display controller and 1 for the second; the dispatcher refuses others.
#pragma once

#include <cstdint>

#include "miniport/cbios/cbios_context.h"

// One mode of CBIOS_MODE_PAIR_QUERY.
struct CBIOS_MODE_DESC {
    USHORT Width;
    USHORT Height;
    USHORT BitsPerPixel;
    UCHAR Refresh; // Hz
    UCHAR Pad;
    USHORT Devices; // outputs that show the mode; 0 in the second record: the second controller shows nothing
};
static_assert(sizeof(CBIOS_MODE_DESC) == 10);

// Argument of pfnValidateModePair: the first and second controller's modes, and the two FIFO threshold bytes
// the pair would need.
struct CBIOS_MODE_PAIR_QUERY {
    CBIOS_MODE_DESC* First;
    CBIOS_MODE_DESC* Second;
    UCHAR Threshold1;
    UCHAR Threshold2;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CBIOS_MODE_PAIR_QUERY) == 12);
#endif

// The state of one controller that the FIFO thresholds read: its mode row and refresh.
struct CBIOS_FIFO_DESC {
    ULONG ModeRow;
    UCHAR Refresh; // Hz; 0 takes the size's first timing row
};

// Counts of the mode set's register tables.
inline constexpr ULONG CBIOS_STANDARD_REG_ENTRIES = 44;
inline constexpr ULONG CBIOS_EXTENSION_REG_ENTRIES = 5;
inline constexpr ULONG CBIOS_TEXT_RESET_ENTRIES = 22;

// ---------------------------------------------------------------- the mode set (A; _B and _C by their differences)
void CbiosSetIgaMode(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetIgaMode_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetIgaMode_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
// The 44-entry standard and 5-entry extension tables in the controller's CRTC bank.
void CbiosLoadIgaStandardRegs(CBIOS_CONTEXT* context, UCHAR iga);
void CbiosProgramIgaPath(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosProgramIgaPath_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosProgramIgaPath_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
// Calls the output routine of every device bit of the controller's device word, in the fixed order.
void CbiosProgramIgaDevices(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosProgramIgaDevices_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosProgramIgaDevices_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
// SR15 reset pulses of the controller: five waits of 500 us.
void CbiosPulseIgaResets(CBIOS_CONTEXT* context, UCHAR iga);
void CbiosProgramDisplayQueue(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosProgramDisplayQueue_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosProgramDisplayQueue_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetMemoryModel(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
// CR67 bits 4-7 from the mode row's colour depth.
void CbiosSetColourDepth(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request);
// Computes the thresholds from both controllers' stored state and writes CR0B and CR0F of the class-9 bank.
void CbiosProgramFifoThresholds(CBIOS_CONTEXT* context);
void CbiosProgramFifoThresholds_B(CBIOS_CONTEXT* context);
void CbiosProgramFifoThresholds_C(CBIOS_CONTEXT* context);
// 1 with both bytes stored; 0 (nothing stored) for a missing output, a mode row outside the table or a missing
// timing row. devices2 = 0: the second controller shows nothing and desc2 is not read.
ULONG CbiosComputeFifoThresholds(CBIOS_CONTEXT* context, const CBIOS_FIFO_DESC* desc1, const CBIOS_FIFO_DESC* desc2,
                                 ULONG devices1, ULONG devices2, UCHAR* out1, UCHAR* out2);
ULONG CbiosComputeFifoThresholds_B(CBIOS_CONTEXT* context, const CBIOS_FIFO_DESC* desc1, const CBIOS_FIFO_DESC* desc2,
                                   ULONG devices1, ULONG devices2, UCHAR* out1, UCHAR* out2);
ULONG CbiosComputeFifoThresholds_C(CBIOS_CONTEXT* context, const CBIOS_FIFO_DESC* desc1, const CBIOS_FIFO_DESC* desc2,
                                   ULONG devices1, ULONG devices2, UCHAR* out1, UCHAR* out2);

// ---------------------------------------------------------------- output layers the mode set calls
// Output routines by device kind: each programs the controller's CRTC timing and pixel clock for its output and
// records the refresh it used in bIgaRefresh. Back-end C runs A's routines; B has its own.
void CbiosSetCrtOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetTvOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetHdtvOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetPanelOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetDviOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetDvi2Output(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetCrt2Output(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetDvi3Output(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetHdmiOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, ULONG port);
void CbiosSetCrtOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetTvOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetHdtvOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetPanelOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetDviOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetDvi2Output_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetCrt2Output_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosSetDvi3Output_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);

// Output path steps around the output routines (A; B has no preparation step).
void CbiosClearIdleOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosPrepareIgaOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosRouteIgaToOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosConfigureOutputPorts(CBIOS_CONTEXT* context, USHORT devices, UCHAR iga);
void CbiosFinishIgaOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosClearIdleOutputs_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosRouteIgaToOutputs_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosConfigureOutputPorts_B(CBIOS_CONTEXT* context, USHORT devices, UCHAR iga);
void CbiosFinishIgaOutputs_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosClearIdleOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosPrepareIgaOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosRouteIgaToOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosConfigureOutputPorts_C(CBIOS_CONTEXT* context, USHORT devices, UCHAR iga);
void CbiosFinishIgaOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
// The finishing routines the finishing step runs per output, with the context's back-end register access: the
// second controller's timing copied into the encoder's CRF registers (HDTV and HDMI on IGA2, the first or second
// DVI (selector 0 or 1) when CRC3 routed it to IGA2, the third DVI on IGA2), else the first controller's scaler
// pass-through (a DVI only while CRA2 bit 0 is clear).
void CbiosFinishHdtv(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosFinishHdmi(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
void CbiosFinishDvi(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, ULONG selector);
void CbiosFinishDvi3(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga);
