// Placeholders of the emulated BIOS: back-end operations, bus transactions, workers and INT 10h handlers that later
// BIOS layers build. Each is marked ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its
// place), notes its call and answers as miniport/placeholder.h states, or the failure its callers handle where the
// list says so. When a module builds the real function, its placeholder leaves this file.
//
//   B's panel power-off delay (0, no wait): CbiosGetPanelOffDelay_B
#include "miniport/cbios/cbios_power.h"
#include "miniport/placeholder.h"

// ---------------------------------------------------------------- panel steps
ORLIVEX_PLACEHOLDER USHORT CbiosGetPanelOffDelay_B(CBIOS_CONTEXT* context, UCHAR panelType) {
    NotePlaceholderCall("CbiosGetPanelOffDelay_B", {PlaceholderWord(context), panelType});
    return 0;
}
