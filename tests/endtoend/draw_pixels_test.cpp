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
#include "platform/runtime/d3dddi_resource.h"
#include "tests/platform/adapter/d3d9_coverage.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace {

using orx_test::d3d9::Point;
namespace run = orx_tools::loaded_run;

constexpr int kDrawPixelsWidth = 1024, kDrawPixelsHeight = 768;
constexpr uint32_t kDrawPixelsFormatVertexData = 100;
constexpr uint32_t kDrawPixelsTriangleList = 4; // D3DPT_TRIANGLELIST
// An interpolated channel may differ from the reference by one step of 1/255 (rounding of a value computed in
// single precision); a flat colour must be exact.
constexpr int kInterpolatedTolerance = 1;

struct DrawPixelsVertex {
    float x, y, z;
    uint32_t colour; // D3DCOLOR (A8R8G8B8)
};

struct DrawPixelsScene {
    const char* name;
    std::array<DrawPixelsVertex, 3> vertices;
    int tolerance;
};

Point DrawPixelsToScreen(const DrawPixelsVertex& v) {
    return {(v.x + 1.0) * kDrawPixelsWidth / 2, (1.0 - v.y) * kDrawPixelsHeight / 2};
}

double Channel(uint32_t colour, int shift) {
    return double(colour >> shift & 0xFF) / 255.0;
}

// Direct3D 9's colour of pixel (x, y) of the scene, or the clear colour outside the triangle.
uint32_t DrawPixelsReference(const DrawPixelsScene& s, int x, int y) {
    Point t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = DrawPixelsToScreen(s.vertices[i]);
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

uint32_t DrawPixelsFramePixel(const orx_tools::LoadedRunFrame& f, int x, int y) {
    uint32_t v;
    std::memcpy(&v, &f.pixels[(size_t(y) * f.width + x) * 4], 4);
    return v;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) // the frame's alpha byte is not part of what the controller shows
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

class DrawPixels : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<run::Session>(ORX_MODULE_DIR);
        ASSERT_TRUE(session_->Ok());
        HRESULT created = S_OK;
        buffer_ = session_->Driver().CreateResource("scene vertices", kDrawPixelsFormatVertexData,
                                                    D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                                                    3 * sizeof(DrawPixelsVertex), 1, 0x7410, &created);
        ASSERT_EQ(created, S_OK);
        ASSERT_NE(buffer_, nullptr);
    }

    // Clears, draws the scene's triangle, presents and returns the frame on the screen.
    orx_tools::LoadedRunFrame Draw(const DrawPixelsScene& s) {
        auto& d = session_->Driver();
        current_ = &s;
        std::string answers;
        EXPECT_TRUE(d.Fill(
            buffer_,
            [](uint8_t* data, uint32_t) { std::memcpy(data, current_->vertices.data(), 3 * sizeof(DrawPixelsVertex)); },
            &answers))
            << answers;
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(DrawPixelsVertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        run::DrawStep step = session_->DrawAndPresent({{kDrawPixelsTriangleList, 0, 1}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    std::unique_ptr<run::Session> session_;
    D3DDDI_HANDLE buffer_ = nullptr;
    static inline const DrawPixelsScene* current_ = nullptr;
};

TEST_F(DrawPixels, TrianglesOverAClearShowDirect3DColoursAndCoverage) {
    const DrawPixelsScene scenes[] = {
        {"flat",
         {{{-0.6f, -0.4f, 0.5f, 0xFF30C050}, {-0.1f, 0.7f, 0.5f, 0xFF30C050}, {0.5f, -0.55f, 0.5f, 0xFF30C050}}},
         0},
        {"Gouraud",
         {{{-0.5f, -0.5f, 0.5f, 0xFFFF0000}, {0.0f, 0.5f, 0.5f, 0xFF00FF00}, {0.5f, -0.5f, 0.5f, 0xFF0000FF}}},
         kInterpolatedTolerance},
    };
    for (const DrawPixelsScene& s : scenes) {
        SCOPED_TRACE(s.name);
        const orx_tools::LoadedRunFrame frame = Draw(s);
        ASSERT_EQ(frame.width, uint32_t(kDrawPixelsWidth));
        ASSERT_EQ(frame.height, uint32_t(kDrawPixelsHeight));
        // Every pixel: inside the triangle the interpolated colour, outside the clear colour; and the count of
        // pixels that changed equals the count of covered centres.
        uint64_t drawn = 0, want = 0, wrong = 0;
        int firstX = -1, firstY = -1;
        for (int y = 0; y < kDrawPixelsHeight; ++y)
            for (int x = 0; x < kDrawPixelsWidth; ++x) {
                const uint32_t expected = DrawPixelsReference(s, x, y), found = DrawPixelsFramePixel(frame, x, y);
                want += expected != run::kClearColor;
                drawn += !Near(found, run::kClearColor, 0);
                if (!Near(found, expected, expected == run::kClearColor ? 0 : s.tolerance) && wrong++ == 0)
                    firstX = x, firstY = y;
            }
        EXPECT_EQ(drawn, want);
        EXPECT_EQ(wrong, 0u) << "first at (" << firstX << ", " << firstY << "): found " << std::hex
                             << (firstX < 0 ? 0 : DrawPixelsFramePixel(frame, firstX, firstY)) << ", expected "
                             << (firstX < 0 ? 0 : DrawPixelsReference(s, firstX, firstY));
    }
    for (const auto& f : session_->Gpu().Engine().Faults())
        ADD_FAILURE() << "fault: " << f.operation << " at 0x" << std::hex << f.address << ", 0x" << f.bytes << " bytes";
}

} // namespace
