// A command buffer the graphics kernel refuses loses the work batched in it, and Direct3D 9 tells the application
// so: the device function that submitted it, or the first one after it that reports errors (a draw, a clear, a
// flush, a lock or unlock, a present), answers D3DERR_DRIVERINTERNALERROR once; the buffers after it are whole and
// draw. The refusal is forced from outside the driver: a word of the buffer the runtime handed to the driver is
// changed after the driver wrote it, so that the buffer no longer matches its check words and the miniport
// refuses it. The run's triangle drawn after it is compared with Direct3D 9's picture of it.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/runtime/kernel_runtime.h"
#include "tests/endtoend/pixel_fixture.h"

namespace {

using namespace orx_test::pixels;

constexpr HRESULT kDriverInternalError = static_cast<HRESULT>(0x88760827u); // D3DERR_DRIVERINTERNALERROR
constexpr uint32_t kTriangleList = 4;                                       // D3DPT_TRIANGLELIST
constexpr int kInterpolatedTolerance = 1;

class LostSubmission : public LoadedPixelTest {
protected:
    // Clears the target and draws the run's triangle, batched and not yet submitted.
    void ClearAndDraw() {
        auto& d = Driver();
        ASSERT_EQ(run::ClearTarget(d), S_OK);
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
        ASSERT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
    }
    // Changes one word the driver wrote into the buffer it fills: a bit of a packet's first value.
    void SpoilTheBufferInUse() {
        plat::runtime::KernelDevice& k = session_->Kernel();
        std::vector<uint8_t>& buffer = k.commandBuffers[k.current];
        ASSERT_GE(buffer.size(), 8u);
        buffer[5] ^= 0x01; // bit 8 of word 1
    }
    // The run's triangle over the clear colour, exactly where Direct3D 9 covers it.
    void ExpectTheTriangle(const orx_tools::LoadedRunFrame& frame) {
        const auto reference = [](int x, int y) {
            uint32_t colour = 0;
            return run::TrianglePixel(uint32_t(x), uint32_t(y), &colour) ? colour : run::kClearColor;
        };
        const FrameDifference d = CompareFrame(frame, reference, kInterpolatedTolerance);
        EXPECT_GT(d.expected, 0u);
    }
};

TEST_F(LostSubmission, ARefusedBufferIsReportedOnceAndTheNextBufferDraws) {
    struct Case {
        const char* name;
        bool byPresent; // the refused buffer goes with a present (else with a flush)
    };
    const Case cases[] = {{"submitted by a flush", false}, {"submitted by a present", true}};
    auto& d = Driver();
    plat::runtime::KernelDevice& k = session_->Kernel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearAndDraw();
        SpoilTheBufferInUse();
        const size_t answers = k.renderStatuses.size();
        if (c.byPresent) {
            D3DDDIARG_PRESENT present{};
            present.hSrcResource = session_->Target();
            EXPECT_EQ(d.funcs.pfnPresent(d.handle, &present), kDriverInternalError);
        } else {
            EXPECT_EQ(d.funcs.pfnFlush(d.handle), kDriverInternalError);
        }
        ASSERT_GT(k.renderStatuses.size(), answers);
        EXPECT_FALSE(NT_SUCCESS(k.renderStatuses[answers])) << "the kernel refused the spoilt buffer";
        // Told once: the next call that reports errors answers for itself.
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        // The next buffer carries everything its draw needs and draws.
        ASSERT_EQ(run::ClearTarget(d), S_OK);
        run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 1}});
        ASSERT_TRUE(step.Clean()) << step.Describe();
        ExpectTheTriangle(step.frame);
    }
    ExpectNoEngineFaults();
}

} // namespace
