// Recording doubles for the neighbours of the hardware layer that later modules build: the command-buffer
// manager, the sync-record operations, the 3D context, the direct-hardware row, the simulator library, the
// device configuration, surface management and video. Each call is logged by name; answers are settable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UserModeDX/hal/hw_adapter.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

struct HAL_SURFACE;

namespace orx_test {

struct HalDoubles {
    std::vector<std::string> log; // every call of a double, in order

    // A recording pfnFlush of the command-buffer row answers nonzero (work outstanding) this many times, then 0.
    uint32_t flushOutstanding = 0;

    // CreateSyncRecord: the answer, and the record it hands out on success.
    uint32_t createSyncRecordResult = HAL_NOT_AVAILABLE;
    SYNC_RECORD* createSyncRecordOut = nullptr;
    std::vector<SYNC_RECORD*> destroyedSyncRecords;

    uint32_t context3dMultiGpuWord = 0;
    uint32_t context3dGpuMask = 0;

    bool simulatorLoaded = false;
    bool directRowPresent = false; // the family-1 test row
    HW_ADAPTER_OPS directRow{};

    // ApplyAppCompatFlags: what the context held when it ran.
    uint32_t applyApplicationId = 0;
    uint32_t applyCompatibilityFlags = 0;
    uint32_t applyGamePatch[HAL_GAME_PATCH_WORDS] = {};
    std::function<void(HAL_CONTEXT*)> applyHook; // runs inside ApplyAppCompatFlags when set

    HW_LAYOUT_DESCRIPTOR* layoutDescriptors = nullptr; // InitLayoutDescriptors' argument

    // RemoveSurfaceListener's arguments and the depth-stencil surface each TrackSurfaceUse operation names.
    struct ListenerRemoval {
        HAL_SURFACE* surface;
        uint32_t kindMask;
        uint32_t key;
        uint32_t index;
    };
    std::vector<ListenerRemoval> listenerRemovals;
    std::vector<HAL_SURFACE*> trackedSurfaces;

    // HalBlt: what each request named (rectangles copied; a null rectangle stays all zero) and the answer.
    struct BltSeen {
        HAL_SURFACE* source;
        HAL_SURFACE* target;
        RECT sourceRect;
        RECT targetRect;
        uint32_t mainFlags;
    };
    std::vector<BltSeen> blts;
    uint32_t bltResult = 0;

    size_t Count(const std::string& name) const;
};

HalDoubles& Doubles();
// Clears the log and puts every answer back to its default; the test row gets its recording slots.
void ResetDoubles();

} // namespace orx_test
