// The recording doubles of the video tests: the surface pointer attributes 38 (mapped memory) and 64 (video
// state block) answer from a test's surface table, and the reload of the game patches installs the words and
// application id a test chose; the registry service answers from a test's value table and records writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"

namespace orx_test {

struct VideoDoubles {
    // Per surface: the video state block (attribute 64) and the mapped memory (attribute 38); a surface not
    // listed answers null.
    std::map<const HAL_SURFACE*, uint32_t*> videoState;
    std::map<const HAL_SURFACE*, void*> mappedMemory;
    std::vector<std::string> log; // "attr64", "attr38", "LoadGamePatches"
    // The registry values the registry service answers (a name not listed is missing) and the writes it got
    // as {name, write kind, value}.
    std::map<std::u16string, uint32_t> registry;
    struct RegistryWrite {
        std::u16string name;
        uint32_t kind;
        uint32_t value;
    };
    std::vector<RegistryWrite> registryWrites;
    // What the next reload installs.
    uint32_t patchWord2High = 0;
    uint32_t applicationId = 0;
    size_t Count(const std::string& name) const;
};

VideoDoubles& VideoDbl();
void ResetVideoDoubles();

} // namespace orx_test
