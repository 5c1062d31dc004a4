// A video context of the hardware context, made with its mixer state, and surfaces that each carry a video state
// block of their own (the surface double answers it); the blits the blit double recorded.
#pragma once

#include <memory>
#include <vector>

#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_services.h"
#include "video_fixture.h"

namespace orx_test {

class VideoSurfaceTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        video = Make(true);
        ASSERT_NE(video, nullptr);
    }
    void TearDown() override {
        for (auto& s : surfaces)
            VideoDbl().videoState.erase(s.get());
        VideoTest::TearDown();
    }
    // A surface with a video state block of its own.
    HAL_SURFACE* Surface(uint32_t w, uint32_t h, uint32_t format, uint32_t pool = SURFACE_POOL_LOCAL,
                         uint32_t kind = 0) {
        surfaces.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces.back().get();
        s->Width = w;
        s->Height = h;
        s->Format = format;
        s->Pool = pool;
        s->KindFlags = kind;
        states.push_back(std::make_unique<SURFACE_VIDEO_PLANE>());
        VideoDbl().videoState[s] = reinterpret_cast<uint32_t*>(states.back().get());
        return s;
    }
    uint32_t& StateOf(HAL_SURFACE* s) { return *VideoDbl().videoState[s]; }
    const std::vector<VideoDoubles::Blit>& Blits() { return VideoDbl().blits; }

    VIDEO_CONTEXT* video = nullptr;
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces;
    std::vector<std::unique_ptr<SURFACE_VIDEO_PLANE>> states;
};

} // namespace orx_test
