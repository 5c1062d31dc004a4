// Placeholders of the emulated BIOS: back-end operations, bus transactions, workers and INT 10h handlers that later
// BIOS layers build. Each is marked ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its
// place), notes its call and answers as miniport/placeholder.h states, or the failure its callers handle where the
// list says so. When a module builds the real function, its placeholder leaves this file.
//
//   output routines by device kind (no output programmed; each still programs the controller's timing through
//       CbiosProgramIgaTiming and records the requested refresh, so that a mode set produces a timing):
//       CbiosSetCrtOutput CbiosSetTvOutput CbiosSetHdtvOutput CbiosSetPanelOutput CbiosSetDviOutput
//       CbiosSetDvi2Output CbiosSetCrt2Output CbiosSetDvi3Output CbiosSetHdmiOutput and the _B forms of the first
//       eight
//   TV encoder and HDTV switches (do nothing): CbiosSetTvEncoderOutput CbiosSetTvEncoderOutput_B
//       CbiosSwitchTvEncoder CbiosSwitchTvEncoder_B CbiosSwitchHdtvPower CbiosSwitchHdtvPower_B
//   B's panel power-off delay (0, no wait): CbiosGetPanelOffDelay_B
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_modeset.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_timing.h"
#include "miniport/placeholder.h"


// ---------------------------------------------------------------- output layers of the mode set
namespace {
// What the output routines' placeholders still do: the controller's timing for the mode's size at the requested
// refresh, recorded as the refresh the controller runs.
void PlaceholderOutputTiming(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga,
                             ULONG (*program)(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR, UCHAR)) {
    if (!request || !context->pModeTable || request->ModeRow >= context->ulModeCount) {
        return;
    }
    const CBIOS_MODE_ENTRY& mode = context->pModeTable[request->ModeRow];
    const UCHAR refresh = static_cast<UCHAR>(request->RefreshX100 / 100);
    (void)program(context, mode.Width, mode.Height, refresh, iga);
    if (iga == 1) {
        CbiosSelectIga1Regs(context);
    }
    context->bIgaRefresh[iga & 1] = refresh;
}
} // namespace

#define CBIOS_OUTPUT_PLACEHOLDER(name, program)                                                                        \
    ORLIVEX_PLACEHOLDER void name(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {              \
        NotePlaceholderCall(#name, {PlaceholderWord(context), PlaceholderWord(request), iga});                         \
        PlaceholderOutputTiming(context, request, iga, program);                                                       \
    }
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetCrtOutput, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetTvOutput, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetHdtvOutput, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetPanelOutput, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetDviOutput, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetDvi2Output, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetCrt2Output, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetDvi3Output, CbiosProgramIgaTiming)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetCrtOutput_B, CbiosProgramIgaTiming_B)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetTvOutput_B, CbiosProgramIgaTiming_B)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetHdtvOutput_B, CbiosProgramIgaTiming_B)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetPanelOutput_B, CbiosProgramIgaTiming_B)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetDviOutput_B, CbiosProgramIgaTiming_B)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetDvi2Output_B, CbiosProgramIgaTiming_B)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetCrt2Output_B, CbiosProgramIgaTiming_B)
CBIOS_OUTPUT_PLACEHOLDER(CbiosSetDvi3Output_B, CbiosProgramIgaTiming_B)
#undef CBIOS_OUTPUT_PLACEHOLDER
ORLIVEX_PLACEHOLDER void CbiosSetHdmiOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga,
                                            ULONG port) {
    NotePlaceholderCall("CbiosSetHdmiOutput", {PlaceholderWord(context), PlaceholderWord(request), iga, port});
    PlaceholderOutputTiming(context, request, iga, CbiosProgramIgaTiming);
}


// ---------------------------------------------------------------- TV encoder, HDTV and panel steps
#define CBIOS_SWITCH_PLACEHOLDER(name)                                                                                 \
    ORLIVEX_PLACEHOLDER void name(CBIOS_CONTEXT* context, ULONG value) {                                               \
        NotePlaceholderCall(#name, {PlaceholderWord(context), value});                                                 \
    }
CBIOS_SWITCH_PLACEHOLDER(CbiosSetTvEncoderOutput)
CBIOS_SWITCH_PLACEHOLDER(CbiosSetTvEncoderOutput_B)
CBIOS_SWITCH_PLACEHOLDER(CbiosSwitchTvEncoder)
CBIOS_SWITCH_PLACEHOLDER(CbiosSwitchHdtvPower)
CBIOS_SWITCH_PLACEHOLDER(CbiosSwitchTvEncoder_B)
CBIOS_SWITCH_PLACEHOLDER(CbiosSwitchHdtvPower_B)
#undef CBIOS_SWITCH_PLACEHOLDER
ORLIVEX_PLACEHOLDER USHORT CbiosGetPanelOffDelay_B(CBIOS_CONTEXT* context, UCHAR panelType) {
    NotePlaceholderCall("CbiosGetPanelOffDelay_B", {PlaceholderWord(context), panelType});
    return 0;
}
