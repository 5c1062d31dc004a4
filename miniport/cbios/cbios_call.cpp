// The entry of the call gate into the emulated BIOS, and the two fields the gate keeps in the context. They sit
// in their own unit so that a test program with its own stand-ins for these three links without the rest.
#include "miniport/cbios/cbios_services.h"
#include "miniport/display/display_neighbours.h"

ULONG CbiosCallInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !context->ops.pfnInt10) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnInt10(context, packet);
}

void CbiosSetCallingView(CBIOS_CONTEXT* context, VIEW_EXTENSION* view) {
    if (context) {
        context->pCallingView = view;
    }
}

// The gate keeps the calling view's mode-set flag where the calling view's index byte is kept; load sensing
// reads it from there.
void CbiosSetModeSetFlag(CBIOS_CONTEXT* context, UCHAR modeSetFlag) {
    if (context) {
        context->bCallingViewIndex = modeSetFlag;
    }
}
