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

// A BIOS mode table as the scripted back-end answers it: 0x4F14/0x0202 (next mode, EDX the row cursor),
// 0x4F14/0x0302 (mode information), 0x4F88 (next refresh x 100) and 0x4F14/0x0201 (next refresh in hertz).
// Any other call answers AX 0x004F with the packet unchanged.
struct ModeRow {
    USHORT mode;
    ULONG width;
    ULONG height;
    ULONG bpp;
    ULONG model; // 4 packed pixel, 6 direct colour
    std::vector<ULONG> refresh;
};
struct ModeTableDouble {
    std::vector<ModeRow> rows;
    // Outputs: 0x4F14/0x0004 answers ECX connected and EDX status; 0x0103 answers ECX active; 0x0406 answers
    // ECX the panel's scaling. The switch calls (0x020A, 0x8003), 0x0306, 0x4F02 and 0x4F06 answer success.
    ULONG connected = 0;
    ULONG detectionStatus = 0;
    ULONG active = 0;
    ULONG panelScaling = 0;
    // Calls (AX | BX << 16 for 0x4F14) that answer AX 0x014F; and a cursor that never returns to 0.
    std::vector<ULONG> failing;
    bool endlessModes = false;
    bool endlessRefresh = false;
};

struct DisplayDoubles {
    BiosDouble bios;
    ModeTableDouble modeTable;
    FormatTimingDouble formatTiming;
};

DisplayDoubles& Doubles();
void ResetDoubles();
// Makes the BIOS double answer from Doubles().modeTable.
void ScriptModeTable();
// Installed as the BIOS object's INT 10h slot.
ULONG ScriptedInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);

} // namespace orx_test
