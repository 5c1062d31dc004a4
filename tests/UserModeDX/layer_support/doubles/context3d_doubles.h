// Recording doubles for the neighbours of the 3D context that later work builds (surface listeners, companion
// resolution, the software vertex path's ring), and a row of 60 logging operations with settable answers
// and actions, for the creation, release and validation tests. The doubles record here while the real
// neighbours are on (real_neighbours.h); the listener and companion doubles live in hal_doubles.cpp.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "UserModeDX/engine/context3d_engine.h"

namespace orx_test {

struct ListenerRemoval {
    HAL_SURFACE* surface;
    uint32_t kindMask;
    uint32_t key;
    uint32_t index;
    bool operator==(const ListenerRemoval&) const = default;
};

struct Context3DDoubles {
    std::vector<std::string> log; // slots as "N" (slot 3 as "3:kind", slot 22 as "22:handle")
    std::array<uint32_t, CONTEXT3D_OPS_SLOTS> answer{};
    std::array<std::function<void(HAL_CONTEXT*)>, CONTEXT3D_OPS_SLOTS> action{};
    std::vector<ListenerRemoval> listenerRemovals;
    std::vector<HAL_SURFACE*> resolved;
    uint32_t ringDestroyed = 0;
};

Context3DDoubles& C3D();
// Puts every answer back: slot 8 answers 1 (go on), slot 34 answers 6 (not restored), others 0.
void ResetContext3DDoubles();
// A row whose every slot logs, answers and acts as the doubles say; slots 54 to 56 only for family 1.
CONTEXT_3D_OPS LoggingRow(uint32_t family);

} // namespace orx_test
