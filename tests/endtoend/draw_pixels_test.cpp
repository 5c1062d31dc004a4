// Draws through the loaded modules' device functions reach the render target: over a clear, a flat-coloured and a
// Gouraud-shaded triangle are drawn with the session's shaders (the vertex colour passed to oD0 and from v0 to
// oC0), presented, and the frame the display controller shows is compared with Direct3D 9's picture computed here:
// the vertices mapped by the viewport of the 1024 x 768 target (X = (x + 1) W / 2, Y = (1 - y) H / 2), coverage by
// the top-left rule with pixel centres at integer coordinates (d3d9_coverage.h), the colour of a covered pixel the
// vertex colours weighted by the pixel centre's barycentric coordinates (all vertices have w = 1, so linear and
// perspective-correct interpolation agree), each channel stored as round(value x 255); every other pixel keeps the
// clear colour.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tests/platform/adapter/d3d9_coverage.h"

namespace {

using orx_test::d3d9::Point;
using namespace orx_test::pixels;

constexpr uint32_t kPixelsTriangleList = 4; // D3DPT_TRIANGLELIST
// An interpolated channel may differ from the reference by one step of 1/255 (rounding of a value computed in
// single precision); a flat colour must be exact.
constexpr int kInterpolatedTolerance = 1;

struct PixelsVertex {
    float x, y, z;
    uint32_t colour; // D3DCOLOR (A8R8G8B8)
};

struct PixelsScene {
    const char* name;
    std::array<PixelsVertex, 3> vertices;
    int tolerance;
};

Point PixelsToScreen(const PixelsVertex& v) {
    return {(v.x + 1.0) * kWidth / 2, (1.0 - v.y) * kHeight / 2};
}

double Channel(uint32_t colour, int shift) {
    return double(colour >> shift & 0xFF) / 255.0;
}

// Direct3D 9's colour of pixel (x, y) of the scene, or the clear colour outside the triangle.
uint32_t PixelsReference(const PixelsScene& s, int x, int y) {
    Point t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = PixelsToScreen(s.vertices[i]);
    if (!orx_test::d3d9::Covers(t, x, y))
        return run::kClearColor;
    const double area = orx_test::d3d9::Area(t);
    const Point p{double(x), double(y)};
    // Barycentric weight of vertex i: the area of the triangle opposite it over the whole.
    double w[3];
    for (int i = 0; i < 3; ++i) {
        const Point q[3] = {p, t[(i + 1) % 3], t[(i + 2) % 3]};
        w[i] = orx_test::d3d9::Area(q) / area;
    }
    uint32_t out = 0;
    for (int shift : {0, 8, 16, 24}) {
        double v = 0;
        for (int i = 0; i < 3; ++i)
            v += w[i] * Channel(s.vertices[i].colour, shift);
        out |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)) << shift;
    }
    return out;
}

class DrawPixels : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (!HasFatalFailure())
            buffer_ = CreateVertexBuffer("scene vertices", 3 * sizeof(PixelsVertex), 0x7410);
        ASSERT_NE(buffer_, nullptr);
    }

    // Clears, draws the scene's triangle, presents and returns the frame on the screen.
    orx_tools::LoadedRunFrame Draw(const PixelsScene& s) {
        auto& d = Driver();
        Write(buffer_, s.vertices.data(), 3 * sizeof(PixelsVertex));
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(PixelsVertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        run::DrawStep step = session_->DrawAndPresent({{kPixelsTriangleList, 0, 1}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    D3DDDI_HANDLE buffer_ = nullptr;
};

TEST_F(DrawPixels, TrianglesOverAClearShowDirect3DColoursAndCoverage) {
    const PixelsScene scenes[] = {
        {"flat",
         {{{-0.6f, -0.4f, 0.5f, 0xFF30C050}, {-0.1f, 0.7f, 0.5f, 0xFF30C050}, {0.5f, -0.55f, 0.5f, 0xFF30C050}}},
         0},
        {"Gouraud",
         {{{-0.5f, -0.5f, 0.5f, 0xFFFF0000}, {0.0f, 0.5f, 0.5f, 0xFF00FF00}, {0.5f, -0.5f, 0.5f, 0xFF0000FF}}},
         kInterpolatedTolerance},
    };
    for (const PixelsScene& s : scenes) {
        SCOPED_TRACE(s.name);
        const orx_tools::LoadedRunFrame frame = Draw(s);
        // Every pixel: inside the triangle the interpolated colour, outside the clear colour; and the count of
        // pixels that changed equals the count of covered centres.
        const FrameDifference d = CompareFrame(
            frame, [&](int x, int y) { return PixelsReference(s, x, y); }, s.tolerance,
            RegionAround(std::array<Point, 3>{PixelsToScreen(s.vertices[0]), PixelsToScreen(s.vertices[1]),
                                              PixelsToScreen(s.vertices[2])}));
        EXPECT_GT(d.expected, 0u);
        EXPECT_EQ(d.drawn, d.expected);
    }
    ExpectNoEngineFaults();
}

} // namespace
