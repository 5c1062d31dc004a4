// A scripted INT 10h back-end for the real BIOS object, with a log of its runs.
#pragma once

#include <functional>
#include <vector>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace orx_test {

// One run of the BIOS object as the double saw it.
struct BiosRun {
    CBIOS_CONTEXT* context;
    CBIOS_REG_PACKET in;         // the packet as handed in
    VIEW_EXTENSION* callingView; // the context's calling-view pointer during the run
    UCHAR modeSetFlag;           // the context's mode-set copy during the run
};

struct BiosDouble {
    // Answers a run: may change the packet (the run's index counts from 0) and returns the call's result.
    // Default: AX = 0x004F, result 0.
    std::function<ULONG(CBIOS_REG_PACKET& packet, size_t run)> answer;
    std::vector<BiosRun> runs;
};

// The output devices' CEA format timing: answers a record per format number; unknown formats answer 3.
struct FormatTimingDouble {
    std::function<bool(ULONG device, ULONG format, UCHAR record[20])> fill;
    std::vector<std::pair<ULONG, ULONG>> calls; // device, format
};

struct DisplayDoubles {
    BiosDouble bios;
    FormatTimingDouble formatTiming;
};

DisplayDoubles& Doubles();
void ResetDoubles();
// Installed as the BIOS object's INT 10h slot.
ULONG ScriptedInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);

} // namespace orx_test
