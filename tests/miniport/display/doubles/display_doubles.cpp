#include "display_doubles.h"

#include "miniport/cbios/cbios_services.h"
#include "miniport/outputs/output_services.h"

namespace orx_test {
DisplayDoubles& Doubles() {
    static DisplayDoubles d;
    return d;
}
void ResetDoubles() {
    Doubles() = DisplayDoubles{};
}
} // namespace orx_test

namespace orx_test {
// The back-end's INT 10h slot: logs the run with the context's calling-view fields, then answers.
ULONG ScriptedInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    auto& bios = Doubles().bios;
    size_t run = bios.runs.size();
    bios.runs.push_back({context, *packet, context->pCallingView, context->bCallingViewIndex});
    if (bios.answer)
        return bios.answer(*packet, run);
    packet->Eax = CBIOS_SUCCESS;
    return 0;
}
} // namespace orx_test

ULONG HdmiGetFormatTiming(VIEW_EXTENSION*, ULONG device, ULONG format, UCHAR record[20]) {
    auto& d = orx_test::Doubles().formatTiming;
    d.calls.emplace_back(device, format);
    return d.fill && d.fill(device, format, record) ? 0 : 3;
}
