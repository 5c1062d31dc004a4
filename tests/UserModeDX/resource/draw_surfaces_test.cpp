// Slot 44: the draw marks of the bound surfaces, per pair of flag words, and the GPUs recorded on the render
// targets of a multi-GPU adapter.
#include <gtest/gtest.h>

#include <memory>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

using DrawSurfaces = orx_test::HalTest;

// Runs each flag pair with one and with two GPUs on fresh records, so no mark or GPU bit carries
// over from one case to the next.
TEST_F(DrawSurfaces, MarksClearedPerFlagPair) {
    struct Case {
        uint32_t p0, p1;
        bool targets, depth;
    };
    // Pair 0,1 leaves the targets marked, and only 1,0 clears the depth surface. Textures are
    // expected to be cleared for all four pairs, so they need no column.
    const Case cases[] = {{0, 0, true, false}, {1, 0, true, true}, {0, 1, false, false}, {1, 1, true, false}};
    for (uint32_t gpus : {1u, 2u})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "P0 " << c.p0 << " P1 " << c.p1 << ", " << gpus << " GPU(s)");
            auto context = std::make_unique<CONTEXT_3D>();
            HW_ADAPTER hw{};
            hw.GpuCount = gpus;
            HAL_CONTEXT hal{};
            hal.HwAdapter = &hw;
            hal.Current3D = context.get();
            context->gpuMask = 0x2;
            HAL_SURFACE texture{}, second{}, target0{}, target2{}, depth{}, unbound{};
            // Marks start at 1, so a 0 afterwards proves that the call cleared them. The unbound
            // surface is the control that must keep its mark.
            for (HAL_SURFACE* s : {&texture, &second, &target0, &target2, &depth, &unbound})
                s->DrawMark = 1;
            // The bit already set shows that the GPU mask is added, not assigned: 0x1 with mask
            // 0x2 gives 0x3, while target2 starts at 0 and gives 0x2.
            target0.GpuUseWord = 0x1;
            context->stages[0].texture = &texture;
            // The gaps before texture stage 3 and target 2 catch a walk that stops at the first
            // empty slot.
            context->stages[3].texture = &second;
            context->renderTargets[0] = &target0;
            context->renderTargets[2] = &target2;
            context->depthStencil = &depth;
            EXPECT_EQ(ResourceEnginePrepareDrawSurfaces(&hal, c.p0, c.p1), RE_OK);
            EXPECT_EQ(texture.DrawMark, 0u);
            EXPECT_EQ(second.DrawMark, 0u);
            EXPECT_EQ(target0.DrawMark, c.targets ? 0u : 1u);
            EXPECT_EQ(target2.DrawMark, c.targets ? 0u : 1u);
            EXPECT_EQ(depth.DrawMark, c.depth ? 0u : 1u);
            EXPECT_EQ(unbound.DrawMark, 1u);
            // With one GPU the words keep their starting values even where the marks are cleared.
            EXPECT_EQ(target0.GpuUseWord, c.targets && gpus > 1 ? 0x3u : 0x1u);
            EXPECT_EQ(target2.GpuUseWord, c.targets && gpus > 1 ? 0x2u : 0u);
            EXPECT_EQ(depth.GpuUseWord, 0u);
        }
    // This context has no adapter either, so the call must return before it reads the GPU count.
    HAL_CONTEXT none{};
    EXPECT_EQ(ResourceEnginePrepareDrawSurfaces(&none, 1, 0), RE_OK) << "without a 3D context nothing to do";
}

} // namespace
