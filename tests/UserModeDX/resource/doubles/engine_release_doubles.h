// Recording stand-ins for the surface-management and 3D-context services the engine's release calls, until
// their modules land.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orx_test {
struct EngineCall {
    std::string Operation;
    const void* Object; // the surface, 3D context or context the call was about
    uint32_t Word;      // the release flag, or the use operation
    bool operator==(const EngineCall&) const = default;
};
std::vector<EngineCall>& EngineCalls();
} // namespace orx_test
