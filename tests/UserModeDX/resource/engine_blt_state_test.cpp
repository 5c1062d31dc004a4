// The 3D state a 2D operation through the 3D engine disturbs is marked in the current context, so that the
// next validation programs it again; the context's own values stay as they are.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "doubles/clear_doubles.h"

namespace {

using EngineBltState = orx_test::HalTest;

TEST_F(EngineBltState, MarksTargetsStageZeroSamplerZeroAndRotation) {
    auto device = std::make_unique<CONTEXT_3D>();
    SHADER_SUPPORT support{};
    support.flags = 0x1000000;
    device->shaderSupport = &support;
    HAL_CONTEXT hal{};
    hal.Current3D = device.get();
    device->owner = &hal;
    HAL_SURFACE target{}, companion{};
    device->renderTargets[0] = &target;
    device->renderTargetRotation = 3;
    orx_test::Capture() = {};
    orx_test::Capture().On = true;
    const uint32_t answer = PrepareEngineStateForBlt(&hal, &target, &companion);
    const std::vector<uint32_t> marked = orx_test::Capture().MarkedIds;
    orx_test::Capture() = {};
    // Render targets (1), stage 0's colour and alpha operations (88, 91), sampler 0's magnification
    // filter (103), the target rotation (193), each with sub-index 0.
    EXPECT_EQ(marked, (std::vector<uint32_t>{1, 88, 91, 103, 193}));
    EXPECT_EQ(answer, 0x1000000u);
    EXPECT_EQ(device->renderTargets[0], &target);
    EXPECT_EQ(device->renderTargetRotation, 3u);
}

TEST_F(EngineBltState, WithoutACurrentContextNothingIsMarked) {
    HAL_CONTEXT hal{};
    HAL_SURFACE target{};
    orx_test::Capture() = {};
    orx_test::Capture().On = true;
    EXPECT_EQ(PrepareEngineStateForBlt(&hal, &target, nullptr), 0u);
    EXPECT_EQ(PrepareEngineStateForBlt(nullptr, &target, nullptr), 0u);
    EXPECT_TRUE(orx_test::Capture().MarkedIds.empty());
    orx_test::Capture() = {};
}

} // namespace
