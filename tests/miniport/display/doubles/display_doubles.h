// Doubles of what the display services call in modules that are not built yet: the registry read of the
// miniport core (over the registry stand-in) and a scriptable BIOS object.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "miniport/core/adapter_context.h"
#include "miniport/display/display_neighbours.h"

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
    bool noBackEnd = false; // every run answers 2 and leaves the packet alone
    std::vector<BiosRun> runs;
    // The context fields the gate writes (one context is used per test).
    VIEW_EXTENSION* callingView = nullptr;
    UCHAR modeSetFlag = 0xEE;
    size_t callingViewWrites = 0;
};

struct RegistryRead {
    std::string name;
};

struct DisplayDoubles {
    BiosDouble bios;
    std::vector<RegistryRead> registryReads;
};

DisplayDoubles& Doubles();
void ResetDoubles();

} // namespace orx_test
