// Command buffers and the graphics kernel. A buffer the kernel refuses loses the work batched in it, and the
// application is told so: the device function that submitted it, or the first one after it that reports errors (a
// draw, a clear, a flush, a lock or unlock, a present), answers the runtime's refusal once; the buffers after it are
// whole and draw. The refusal is forced from outside the driver: a word of the buffer the runtime handed to the
// driver is changed after the driver wrote it, so that the buffer no longer matches its check words and the miniport
// refuses it. The run's triangle drawn after it is compared with Direct3D 9's picture of it.
// And buffers the kernel must take: a draw that samples a bump format the caps offer, from the texture's creation to
// the present; the creation of a YUY2 surface, which the driver fills with black through the 2D engine, an
// overlay's included.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/runtime/kernel_runtime.h"
#include "shared/registers.h"
#include "tests/endtoend/ff_draw_readback.h"
#include "tests/endtoend/pixel_fixture.h"

namespace {

using namespace orx_test::pixels;

constexpr uint32_t kTriangleList = 4; // D3DPT_TRIANGLELIST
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
    enum class Submitter { Flush, Present, Deletion };
    struct Case {
        const char* name;
        Submitter submitter;
    };
    // A deletion submits the pending buffer but has no error to report: the next draw tells of the refusal.
    const Case cases[] = {{"submitted by a flush", Submitter::Flush},
                          {"submitted by a present", Submitter::Present},
                          {"submitted by a deletion, told by the next draw", Submitter::Deletion}};
    auto& d = Driver();
    plat::runtime::KernelDevice& k = session_->Kernel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DDDI_HANDLE declaration = nullptr;
        if (c.submitter == Submitter::Deletion) {
            constexpr uint8_t kFloat3 = 2, kUsagePosition = 0; // D3DDECLTYPE, D3DDECLUSAGE
            const D3DDDIVERTEXELEMENT element{0, 0, kFloat3, 0, kUsagePosition, 0};
            declaration = CreateDeclaration({&element, 1});
            ASSERT_NE(declaration, nullptr);
        }
        ClearAndDraw();
        SpoilTheBufferInUse();
        const size_t answers = k.renderStatuses.size();
        HRESULT told = S_OK;
        switch (c.submitter) {
            case Submitter::Flush:
                told = d.funcs.pfnFlush(d.handle);
                break;
            case Submitter::Present: {
                D3DDDIARG_PRESENT present{};
                present.hSrcResource = session_->Target();
                told = d.funcs.pfnPresent(d.handle, &present);
                break;
            }
            case Submitter::Deletion: {
                EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration), S_OK);
                const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
                told = d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr);
                break;
            }
        }
        ASSERT_GT(k.renderStatuses.size(), answers);
        EXPECT_FALSE(NT_SUCCESS(k.renderStatuses[answers])) << "the kernel refused the spoilt buffer";
        EXPECT_EQ(told, plat::runtime::HresultFromStatus(k.renderStatuses[answers])) << std::hex << told;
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

// A draw that samples an L6V5U5 texture (a bump format the caps offer with BUMPENVMAPLUMINANCE) goes in a buffer the
// kernel takes: every buffer from the texture's creation to the present is accepted, the engine receives the draw,
// and the unit it samples holds the texture's size. (The adapter model does not sample the bump formats yet, so the
// picture is not compared here.)
TEST_F(LostSubmission, ADrawSamplingAnL6V5U5TextureIsTaken) {
    constexpr uint32_t kFormatL6V5U5 = 61; // D3DFMT_L6V5U5
    constexpr uint32_t kTexWidth = 16, kTexHeight = 8;
    auto& d = Driver();
    plat::runtime::KernelDevice& k = session_->Kernel();
    const size_t answers = k.renderStatuses.size();
    const TexturedPipeline pipeline = CreateTexturedPipeline();
    const TexturedVertex quad[6] = {{-0.25f, 0.25f, 0.5f, 0, 0},  {0.25f, 0.25f, 0.5f, 1, 0},
                                    {-0.25f, -0.25f, 0.5f, 0, 1}, {0.25f, 0.25f, 0.5f, 1, 0},
                                    {0.25f, -0.25f, 0.5f, 1, 1},  {-0.25f, -0.25f, 0.5f, 0, 1}};
    const D3DDDI_HANDLE buffer = CreateVertexBuffer("quad", sizeof quad, 0x7800);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(Write(buffer, quad, sizeof quad));
    const D3DDDI_HANDLE texture = Create("bump", kFormatL6V5U5, D3DDDI_RESOURCE_TEXTURE, kTexWidth, kTexHeight, 0x7801);
    ASSERT_NE(texture, nullptr);
    std::vector<uint16_t> texels(kTexWidth * kTexHeight);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint16_t(0x8000 | (i % 31) << 5 | (i % 29)); // L 32, V and U varying
    ASSERT_TRUE(Write(texture, texels.data(), 2 * kTexWidth, kTexHeight));
    ASSERT_EQ(run::ClearTarget(d), S_OK);
    BindTexturedDraw(pipeline, texture, buffer);
    const size_t from = session_->Gpu().Submissions().size();
    run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 2}});
    EXPECT_EQ(step.drawn, S_OK);
    EXPECT_EQ(step.presented, S_OK);
    EXPECT_EQ(step.engineDraws, 1u);
    for (size_t i = answers; i < k.renderStatuses.size(); ++i)
        EXPECT_TRUE(NT_SUCCESS(k.renderStatuses[i])) << "buffer " << i << ": 0x" << std::hex << k.renderStatuses[i];
    orx_test::ffdraw::DrawReadback engine;
    const auto draws = orx_test::ffdraw::ReadDraws(session_->Gpu(), from, &engine);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(orx_test::ffdraw::SampledSamplers(draws[0]), std::vector<uint32_t>{0});
    const auto size = draws[0].registers.find(R_002180_TEXTURE_ADDRESS + 4);
    ASSERT_NE(size, draws[0].registers.end());
    EXPECT_EQ(G_002184_WIDTH(size->second), kTexWidth);
    EXPECT_EQ(G_002184_HEIGHT(size->second), kTexHeight);
    DeleteTexturedPipeline(pipeline);
    ExpectNoEngineFaults();
}

// A YUY2 surface the driver creates is filled black by the 2D engine before the application sees it; the fill goes
// in a buffer the kernel takes and stays inside the surface, for a plain surface and for one made for overlays
// (which the adapter, without tiling, lays out linearly like the other).
TEST_F(LostSubmission, ACreatedYuy2SurfaceIsFilledInABufferTheKernelTakes) {
    constexpr uint32_t kFormatYuy2 = 0x32595559; // 'YUY2'
    struct Case {
        const char* name;
        uint32_t flags;
    };
    const Case cases[] = {{"offscreen plain", 0}, {"overlay", D3DDDI_RESOURCE_OVERLAY}};
    auto& d = Driver();
    plat::runtime::KernelDevice& k = session_->Kernel();
    uintptr_t runtimeHandle = 0x7810;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t answers = k.renderStatuses.size();
        const D3DDDI_HANDLE surface = Create(c.name, kFormatYuy2, c.flags, 320, 240, runtimeHandle++);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        ASSERT_GT(k.renderStatuses.size(), answers) << "the fill was submitted";
        for (size_t i = answers; i < k.renderStatuses.size(); ++i)
            EXPECT_TRUE(NT_SUCCESS(k.renderStatuses[i])) << "buffer " << i << ": 0x" << std::hex << k.renderStatuses[i];
    }
    ExpectNoEngineFaults();
}

} // namespace
