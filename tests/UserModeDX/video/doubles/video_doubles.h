// The recording doubles of the video tests: the surface pointer attributes 38 (mapped memory) and 64 (video
// state block) answer from a test's surface table, and the reload of the game patches installs the words and
// application id a test chose; the registry service answers from a test's value table and records writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

struct HAL_SURFACE;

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
    // The surfaces the creation double made and still holds, what each creation asked for, how many were
    // released; creations fail by call number (1-based) or for every local-memory request.
    struct MadeSurface {
        HAL_SURFACE* surface; // null for a failed creation
        uint32_t pool, width, height, format, kind;
    };
    std::vector<HAL_SURFACE*> liveSurfaces;
    std::vector<MadeSurface> created;
    size_t releasedSurfaces = 0;
    std::vector<uint32_t> failCreateCalls;
    bool failLocalPool = false;
    // The blit requests the blit double got, with copies of their rectangles and flag words.
    struct Blit {
        HAL_SURFACE* source;
        HAL_SURFACE* target;
        RECT sourceRect, targetRect;
        uint32_t flags, second;
        uint32_t phase, strength, line;
        uint32_t sourceFormat, targetFormat; // the surfaces' formats during the blit
        uint8_t filter;                      // the request's filter byte
    };
    std::vector<Blit> blits;
    // What the next reload installs.
    uint32_t patchWord2High = 0;
    uint32_t applicationId = 0;
    size_t Count(const std::string& name) const;
};

VideoDoubles& VideoDbl();
void ResetVideoDoubles();

} // namespace orx_test
