#include "video_doubles.h"

#include <algorithm>

#include "UserModeDX/surface/surface_services.h"

namespace orx_test {

namespace {
VideoDoubles g_video;
} // namespace

size_t VideoDoubles::Count(const std::string& name) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), name));
}

VideoDoubles& VideoDbl() {
    return g_video;
}

void ResetVideoDoubles() {
    g_video = VideoDoubles{};
}

} // namespace orx_test

void* GetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id) {
    auto& d = orx_test::VideoDbl();
    if (id == 64) {
        d.log.emplace_back("attr64");
        auto it = d.videoState.find(surface);
        return it == d.videoState.end() ? nullptr : it->second;
    }
    if (id == 38) {
        d.log.emplace_back("attr38");
        auto it = d.mappedMemory.find(surface);
        return it == d.mappedMemory.end() ? nullptr : it->second;
    }
    d.log.emplace_back("attr" + std::to_string(id));
    return nullptr;
}

uint32_t LoadGamePatches(HAL_CONTEXT* context, uint32_t reselect) {
    auto& d = orx_test::VideoDbl();
    d.log.emplace_back("LoadGamePatches");
    if (context && reselect == 0) {
        context->GamePatch[GAME_PATCH_2_HIGH] = d.patchWord2High;
        context->ApplicationId = d.applicationId;
    }
    return 0;
}
