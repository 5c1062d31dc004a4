// The emulated-BIOS gate of the output-device tests (defined in child_edid_test.cpp): every packet is recorded;
// while `scripted` is set the gate answers `ax` and `ecx` in the packet and returns `status`.
#pragma once

#include <vector>

#include "miniport/display/display_services.h"

namespace orx_test {
struct GateScript {
    bool scripted = false;
    ULONG ax = CBIOS_SUCCESS;
    ULONG ecx = 0;
    ULONG status = 0;
    std::vector<CBIOS_REG_PACKET> packets;
};
GateScript& Gate();
} // namespace orx_test
