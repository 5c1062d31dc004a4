// The HDMI steps of the display-device configuration stand in here: each notes its call where the
// configuration tests look for the steps it runs (the placeholder-call list), and touches no register.
#include "miniport/outputs/output_services.h"
#include "shared/placeholder_calls.h"

void HdmiAudioResetEngine(VIEW_EXTENSION* view) {
    NotePlaceholderCall("HdmiAudioResetEngine", {PlaceholderWord(view)});
}
void HdmiInitTransmitter(VIEW_EXTENSION* view) {
    NotePlaceholderCall("HdmiInitTransmitter", {PlaceholderWord(view)});
}
void HdmiAudioSetDefaultFormat(VIEW_EXTENSION* view) {
    NotePlaceholderCall("HdmiAudioSetDefaultFormat", {PlaceholderWord(view)});
}
