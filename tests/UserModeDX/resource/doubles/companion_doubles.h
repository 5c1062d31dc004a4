// Scripted stand-ins for the creation paths that the resampled companions go through, until surface
// management provides them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "UserModeDX/resource/resource_engine.h"
#include "shared/allocation_data.h"
#include "surface_doubles.h"

namespace orx_test {
struct CompanionScript {
    MULTISAMPLE_DESC* Multisample = nullptr;   // what every creation request carries
    std::deque<HAL_SURFACE*> Surfaces;         // handed out by the creation paths, in order
    std::string Failing;                       // a creation path that answers 3
    std::vector<std::string> Calls;            // creation paths in call order
    std::vector<SURFACE_CREATE_INFO> Requests; // what the creation paths were asked
    bool WholeResources = false;               // CreateHalResource answers from the script, not for real
    uint32_t RefusedPools = 0;                 // pools (bits) in which CreateHalResource fails with 2
};
CompanionScript& Companions();
} // namespace orx_test
