// The recording doubles of the decode tests: the surface's mapped memory (pointer attribute 38) and video state
// block (64) from the test's tables, the blit front end, the blend copy pass, the cinematic update and the
// dirty marking of the 3D state.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "UserModeDX/video/video_services.h"

namespace orx_test {

struct DecodeDoubles {
    std::map<const HAL_SURFACE*, void*> mapped;
    std::map<const HAL_SURFACE*, uint32_t*> videoState;
    size_t blits = 0;
    std::vector<const HAL_SURFACE*> bltSources, bltTargets; // of every blit, in order
    std::vector<SUBSTREAM_BLEND_RECORD> copyPasses;
    uint32_t copyPassAnswer = 0;
    std::vector<CINEMATIC_UPDATE_REQUEST> cinematic;
    uint32_t cinematicAnswer = 0;
    std::vector<uint32_t> marks; // render-state ids marked dirty, in order
};

DecodeDoubles& DecodeDbl();
void ResetDecodeDoubles();

} // namespace orx_test
