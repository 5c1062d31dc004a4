// Depth and blending through the loaded modules' device functions, against Direct3D 9's picture computed here:
//   - depth: two overlapping triangles at different depths, drawn in both orders with D3DRS_ZENABLE,
//     ZWRITEENABLE and ZFUNC LESSEQUAL over a depth buffer cleared to 1.0: each covered pixel shows the triangle
//     with the smaller z, whichever came first;
//   - blending: ALPHABLENDENABLE with SRCBLEND SRCALPHA and DESTBLEND INVSRCALPHA, a translucent triangle over the
//     clear colour and a second one over both: each channel src x srcAlpha + dst x (1 - srcAlpha), the result
//     rounded to 8 bits after each draw, as the target stores it.
// Coverage is the top-left rule with pixel centres at integer coordinates (d3d9_coverage.h); the vertices are
// mapped by the viewport of the 1024 x 768 target (X = (x + 1) W / 2, Y = (1 - y) H / 2); the triangles are flat
// coloured, so every covered pixel of one triangle has its colour exactly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tests/platform/adapter/d3d9_coverage.h"

namespace {

using orx_test::d3d9::Point;
using namespace orx_test::pixels;

constexpr uint32_t kFormatD24S8 = 75;
constexpr uint32_t kDepthBlendTriangleList = 4; // D3DPT_TRIANGLELIST
// D3DRENDERSTATETYPE, D3DCMPFUNC, D3DBLEND and D3DCLEAR numbers.
constexpr uint32_t kRsZEnable = 7, kRsZWriteEnable = 14, kRsSrcBlend = 19, kRsDestBlend = 20, kRsZFunc = 23,
                   kRsAlphaBlendEnable = 27;
constexpr uint32_t kCmpLessEqual = 4, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
constexpr uint32_t kClearTarget = 0x1, kClearZBuffer = 0x2, kClearComputeRects = 0x8;
// A blended channel may differ from the reference by one step of 1/255 (a factor computed in single precision).
constexpr int kBlendTolerance = 1;

struct DepthBlendVertex {
    float x, y, z;
    uint32_t colour; // D3DCOLOR
};
using Triangle = std::array<DepthBlendVertex, 3>;

Triangle Flat(Point a, Point b, Point c, float z, uint32_t colour) {
    return {{{float(a.x), float(a.y), z, colour},
             {float(b.x), float(b.y), z, colour},
             {float(c.x), float(c.y), z, colour}}};
}

bool Covers(const Triangle& t, int x, int y) {
    Point p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = {(t[i].x + 1.0) * kWidth / 2, (1.0 - t[i].y) * kHeight / 2};
    return orx_test::d3d9::Covers(p, x, y);
}

// Direct3D 9's SRCALPHA / INVSRCALPHA blend of a D3DCOLOR over a stored 8-bit colour, rounded as stored.
uint32_t BlendOver(uint32_t src, uint32_t dst) {
    const double a = double(src >> 24) / 255.0;
    uint32_t out = 0;
    for (int shift : {0, 8, 16, 24}) {
        const double s = double(src >> shift & 0xFF) / 255.0, d = double(dst >> shift & 0xFF) / 255.0;
        out |= uint32_t(std::lround(std::clamp(s * a + d * (1 - a), 0.0, 1.0) * 255.0)) << shift;
    }
    return out;
}

class DrawDepthBlend : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (!HasFatalFailure())
            buffer_ = CreateVertexBuffer("scene vertices", 6 * sizeof(DepthBlendVertex), 0x7420);
        ASSERT_NE(buffer_, nullptr);
    }

    void State(uint32_t state, uint32_t value) {
        auto& d = Driver();
        const D3DDDIARG_RENDERSTATE rs{state, value};
        EXPECT_EQ(d.funcs.pfnSetRenderState(d.handle, &rs), S_OK) << "state " << state;
    }

    // Clears (the depth buffer too when `depth`), draws the triangles in one list, presents, returns the frame.
    orx_tools::LoadedRunFrame Draw(const std::vector<Triangle>& triangles, bool depth) {
        auto& d = Driver();
        Write(buffer_, triangles.data(), uint32_t(triangles.size() * sizeof(Triangle)));
        const D3DDDIARG_CLEAR clear{kClearTarget | (depth ? kClearZBuffer : 0u) | kClearComputeRects, run::kClearColor,
                                    1.0f, 0};
        EXPECT_EQ(d.funcs.pfnClear(d.handle, &clear, 0, nullptr), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(DepthBlendVertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        // One draw per triangle, in order, so that each one blends over what the last one stored.
        std::vector<D3DDDIARG_DRAWPRIMITIVE> draws;
        for (uint32_t t = 0; t < triangles.size(); ++t)
            draws.push_back({kDepthBlendTriangleList, 3 * t, 1});
        run::DrawStep step = session_->DrawAndPresent(draws);
        EXPECT_TRUE(step.Clean()) << step.Describe();
        for (const std::string& f : step.faults)
            ADD_FAILURE() << "fault: " << f;
        return std::move(step.frame);
    }

    // Compares every pixel of the frame with `reference`, which draws inside `triangles` only; the scene must draw
    // something.
    template <typename Reference>
    void Compare(const orx_tools::LoadedRunFrame& frame, const std::vector<Triangle>& triangles, Reference reference,
                 int tolerance) {
        std::vector<Point> corners;
        for (const Triangle& t : triangles)
            for (const DepthBlendVertex& v : t)
                corners.push_back({(v.x + 1.0) * kWidth / 2, (1.0 - v.y) * kHeight / 2});
        EXPECT_GT(CompareFrame(frame, reference, tolerance, RegionAround(corners)).expected, 0u);
    }

    // A depth buffer bound with LESSEQUAL, then two overlapping triangles at different depths drawn in both orders,
    // one frame (one command buffer) each: the nearer one shows where they overlap.
    void NearerTriangleShowsInBothOrders(uint32_t depthTag) {
        auto& d = Driver();
        D3DDDI_HANDLE depth = Create("depth", kFormatD24S8, D3DDDI_RESOURCE_ZBUFFER, kWidth, kHeight, depthTag);
        ASSERT_NE(depth, nullptr);
        const D3DDDIARG_SETDEPTHSTENCIL bind{depth};
        ASSERT_EQ(d.funcs.pfnSetDepthStencil(d.handle, &bind), S_OK);
        State(kRsZEnable, 1);
        State(kRsZWriteEnable, 1);
        State(kRsZFunc, kCmpLessEqual);
        const Triangle nearOne = Flat({-0.6, -0.5}, {0.1, 0.6}, {0.4, -0.45}, 0.25f, 0xFFD02010);
        const Triangle farOne = Flat({-0.3, 0.5}, {0.6, 0.4}, {-0.1, -0.7}, 0.75f, 0xFF10C040);
        for (bool nearFirst : {true, false}) {
            SCOPED_TRACE(nearFirst ? "near triangle first" : "far triangle first");
            const std::vector<Triangle> scene =
                nearFirst ? std::vector<Triangle>{nearOne, farOne} : std::vector<Triangle>{farOne, nearOne};
            const auto frame = Draw(scene, true);
            Compare(
                frame, scene,
                [&](int x, int y) {
                    if (Covers(nearOne, x, y))
                        return nearOne[0].colour;
                    if (Covers(farOne, x, y))
                        return farOne[0].colour;
                    return run::kClearColor;
                },
                0);
        }
    }

    D3DDDI_HANDLE buffer_ = nullptr;
};

TEST_F(DrawDepthBlend, TheNearerTriangleShowsInBothOrdersUnderLessEqual) {
    NearerTriangleShowsInBothOrders(0x7421);
}

// With the stencil companion setting off ("VKTDW_SL1Buffer" 0) depth-tested frames still draw, the second one
// too: the kernel refuses a depth draw whose command buffer does not say whether the stencil companion is on (a
// word an earlier buffer left may name memory no longer the process's), so the driver writes it switched off.
TEST_F(DrawDepthBlend, DepthTestedFramesDrawWithTheStencilCompanionSettingOff) {
    session_.reset();
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_SL1Buffer", 0);
    SetUp();
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_SL1Buffer");
    ASSERT_FALSE(HasFatalFailure());
    NearerTriangleShowsInBothOrders(0x7422);
}

TEST_F(DrawDepthBlend, SourceAlphaBlendsOverTheTargetAsDirect3DBlends) {
    State(kRsAlphaBlendEnable, 1);
    State(kRsSrcBlend, kBlendSrcAlpha);
    State(kRsDestBlend, kBlendInvSrcAlpha);
    const Triangle first = Flat({-0.6, -0.5}, {0.1, 0.6}, {0.4, -0.45}, 0.5f, 0x80F04020);
    const Triangle second = Flat({-0.3, 0.5}, {0.6, 0.4}, {-0.1, -0.7}, 0.5f, 0x4020E060);
    const std::vector<Triangle> scene = {first, second};
    const auto frame = Draw(scene, false);
    Compare(
        frame, scene,
        [&](int x, int y) {
            uint32_t c = run::kClearColor;
            if (Covers(first, x, y))
                c = BlendOver(first[0].colour, c);
            if (Covers(second, x, y))
                c = BlendOver(second[0].colour, c);
            return c;
        },
        kBlendTolerance);
}

} // namespace
