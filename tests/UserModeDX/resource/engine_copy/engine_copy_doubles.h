// The recorded services of the engine surface copy and the blit through temporaries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace engine_copy {

struct Event {
    std::string name;
    uint32_t word;
    bool operator==(const Event&) const = default;
};

struct World {
    std::vector<Event> events;
    uintptr_t counter = 0;               // the decode counter the escape answers
    std::vector<uint32_t> createResults; // answers of the next creations (0 when the list is empty)
    uint32_t copyResult = 0;             // HalCopyBlt's answer
    uint32_t context3DResult = 0;        // CreateContext3D's answer
    int32_t liveSurfaces = 0;            // created and not yet released
    std::vector<SURFACE_CREATE_INFO> creates;
    std::vector<BLT_REQUEST> copies; // HalCopyBlt's requests
    std::vector<RECT> copySourceRects, copyTargetRects;
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces;
    std::vector<std::unique_ptr<uint8_t[]>> memory;
    CONTEXT_3D context3D{};
};
inline World* g = nullptr;

} // namespace engine_copy
