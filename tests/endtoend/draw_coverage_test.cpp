// Draws through the loaded modules' device functions, set up by the adapter model's 3D engine: for a table of
// scenes (triangle lists, strips and fans; the cull modes; the scissor) the pixel centres the engine finds covered
// equal Direct3D 9's count computed here: the vertices mapped by the viewport of the 1024 x 768 target
// (X = (x + 1) W / 2, Y = (1 - y) H / 2), the triangles assembled as Direct3D 9 assembles the primitive (a strip's
// odd triangles keep the first one's winding), culled by D3DRS_CULLMODE (D3DCULL_CW drops triangles that run
// clockwise on screen, D3DCULL_CCW the others), and covered by the top-left rule with pixel centres at integer
// coordinates (d3d9_coverage.h), inside the scissor rectangle when the scissor test is on.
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

// D3DPRIMITIVETYPE, D3DRENDERSTATETYPE and D3DCULL numbers.
constexpr uint32_t kCoverageTriangleList = 4, kCoverageTriangleStrip = 5, kCoverageTriangleFan = 6;
constexpr uint32_t kCoverageRsCullMode = 22, kRsScissorTestEnable = 174;
constexpr uint32_t kCullNone = 1, kCullCw = 2, kCullCcw = 3;
constexpr uint32_t kMaxVertices = 8;

// The vertex layout of the session's declaration: position and colour.
struct CoverageVertex {
    float x, y, z;
    uint32_t colour;
};

struct CoverageScene {
    const char* name;
    uint32_t type;
    std::vector<Point> vertices; // clip space, w = 1
    uint32_t cull;
    bool scissor;
};

Point CoverageToScreen(Point p) {
    return {(p.x + 1) * kWidth / 2, (1 - p.y) * kHeight / 2};
}

// The Direct3D 9 count of a scene.
uint64_t CoverageReference(const CoverageScene& s) {
    std::vector<std::array<Point, 3>> triangles;
    const auto& v = s.vertices;
    for (size_t i = 0; i + 2 < v.size(); i += (s.type == kCoverageTriangleList ? 3 : 1)) {
        if (s.type == kCoverageTriangleList || (s.type == kCoverageTriangleStrip && i % 2 == 0))
            triangles.push_back({v[i], v[i + 1], v[i + 2]});
        else if (s.type == kCoverageTriangleStrip)
            triangles.push_back({v[i + 1], v[i], v[i + 2]});
        else if (i + 2 < v.size())
            triangles.push_back({v[0], v[i + 1], v[i + 2]});
    }
    uint64_t n = 0;
    for (auto t : triangles) {
        for (Point& p : t)
            p = CoverageToScreen(p);
        const double area = orx_test::d3d9::Area(t.data());
        if ((s.cull == kCullCw && area > 0) || (s.cull == kCullCcw && area < 0))
            continue;
        n += s.scissor ? orx_test::d3d9::CoveredCount(t.data(), kWidth, kHeight, 96, 64, 608, 448)
                       : orx_test::d3d9::CoveredCount(t.data(), kWidth, kHeight);
    }
    return n;
}

uint32_t PrimitiveCount(const CoverageScene& s) {
    const uint32_t n = static_cast<uint32_t>(s.vertices.size());
    return s.type == kCoverageTriangleList ? n / 3 : n - 2;
}

std::vector<CoverageScene> Scenes() {
    // A strip and a fan whose triangles all run clockwise on screen, a list with one of each winding.
    const std::vector<Point> strip = {{-0.75, 0.5}, {-0.5, 0.75}, {-0.5, -0.25},
                                      {0.25, 0.5},  {0.0, -0.75}, {0.75, 0.125}};
    const std::vector<Point> fan = {{0.0, 0.0}, {-0.5, -0.5}, {-0.625, 0.25}, {0.0, 0.75}, {0.5, 0.5}, {0.75, -0.25}};
    const std::vector<Point> list = {{-0.75, -0.5}, {-0.5, 0.5},    {0.0, -0.5},
                                     {0.125, -0.5}, {0.75, -0.375}, {0.5, 0.625}};
    return {
        {"list, no culling", kCoverageTriangleList, list, kCullNone, false},
        {"list, culling CCW", kCoverageTriangleList, list, kCullCcw, false},
        {"list, culling CW", kCoverageTriangleList, list, kCullCw, false},
        {"strip, culling CCW: every triangle kept", kCoverageTriangleStrip, strip, kCullCcw, false},
        {"strip, culling CW: every triangle dropped", kCoverageTriangleStrip, strip, kCullCw, false},
        {"strip, no culling, scissor", kCoverageTriangleStrip, strip, kCullNone, true},
        {"fan, culling CCW", kCoverageTriangleFan, fan, kCullCcw, false},
        {"fan, culling CW, scissor", kCoverageTriangleFan, fan, kCullCw, true},
    };
}

class DrawCoverage : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        auto& d = Driver();
        buffer_ = CreateVertexBuffer("scene vertices", kMaxVertices * sizeof(CoverageVertex), 0x7400);
        ASSERT_NE(buffer_, nullptr);
        const RECT scissor{96, 64, 608, 448};
        ASSERT_EQ(d.funcs.pfnSetScissorRect(d.handle, &scissor), S_OK);
    }

    // Fills the buffer with the scene's vertices, sets the state, draws, flushes and returns what the engine did.
    const plat::adapter::CommandProcessor::Draw3D* Draw(const CoverageScene& s) {
        auto& d = Driver();
        current_ = &s;
        std::string answers;
        EXPECT_TRUE(d.Fill(
            buffer_,
            [](uint8_t* data, uint32_t) {
                for (size_t i = 0; i < current_->vertices.size(); ++i) {
                    const CoverageVertex v{float(current_->vertices[i].x), float(current_->vertices[i].y), 0.5f,
                                           0xFF8040C0};
                    std::memcpy(data + i * sizeof v, &v, sizeof v);
                }
            },
            &answers))
            << answers;
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(CoverageVertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        const D3DDDIARG_RENDERSTATE cull{kCoverageRsCullMode, s.cull},
            scissor{kRsScissorTestEnable, s.scissor ? 1u : 0u};
        EXPECT_EQ(d.funcs.pfnSetRenderState(d.handle, &cull), S_OK);
        EXPECT_EQ(d.funcs.pfnSetRenderState(d.handle, &scissor), S_OK);
        auto& engine = session_->Gpu().Engine();
        const size_t before = engine.Draws3D().size();
        const D3DDDIARG_DRAWPRIMITIVE draw{s.type, 0, PrimitiveCount(s)};
        EXPECT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        session_->Gpu().WaitForFence(session_->Gpu().LastSubmittedFence());
        if (engine.Draws3D().size() != before + 1)
            return nullptr;
        return &engine.Draws3D().back();
    }

    D3DDDI_HANDLE buffer_ = nullptr;
    static inline const CoverageScene* current_ = nullptr;
};

TEST_F(DrawCoverage, EachSceneCoversWhatDirect3DCovers) {
    for (const CoverageScene& s : Scenes()) {
        SCOPED_TRACE(s.name);
        const uint64_t want = CoverageReference(s);
        const auto* done = Draw(s);
        ASSERT_NE(done, nullptr) << "the engine did not receive exactly one draw";
        ASSERT_EQ(done->refused, nullptr) << done->refused << " (" << done->detail << ")";
        EXPECT_EQ(done->vertices, s.vertices.size());
        EXPECT_EQ(done->covered, want);
    }
    EXPECT_EQ(session_->Gpu().Engine().FaultCount(), 0u) << "a draw reached outside its allocations";
}

// A strip of pretransformed vertices drawn with D3DFILL_POINT and culling on: Direct3D 9 culls each triangle by its
// winding as the primitive assembles it (an odd strip triangle with its first two vertices exchanged), then draws
// the corners of the triangles it keeps as points. The strip's two triangles both run clockwise on screen once
// assembled, so culling CCW keeps both (every vertex drawn) and culling CW drops both (nothing drawn); vertex 3
// belongs to the odd triangle alone. Each vertex is looked for in the 5 x 5 pixels around it.
TEST_F(DrawCoverage, APointFilledStripIsCulledByItsAssembledWinding) {
    struct ScreenVertex {
        float x, y, z, rhw;
        uint32_t diffuse;
    };
    constexpr uint32_t kColour = 0xFF30C060;
    const ScreenVertex strip[4] = {{200.25f, 300.25f, 0.5f, 1.0f, kColour},
                                   {250.25f, 200.25f, 0.5f, 1.0f, kColour},
                                   {300.25f, 300.25f, 0.5f, 1.0f, kColour},
                                   {350.25f, 200.25f, 0.5f, 1.0f, kColour}};
    // D3DRENDERSTATETYPE, D3DFILLMODE, D3DTEXTURESTAGESTATETYPE and argument numbers.
    constexpr uint32_t kRsFillMode = 8, kFillPoint = 1;
    constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssAlphaOp = 4, kTssAlphaArg1 = 5;
    constexpr uint32_t kSelectArg1 = 2, kArgDiffuse = 0;
    constexpr uint8_t kFloat4 = 3, kColor = 4, kUsagePositionT = 9, kUsageColor = 10;
    auto& d = Driver();
    ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
    ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
    for (const auto& [state, value] : {std::pair{kTssColorOp, kSelectArg1}, std::pair{kTssColorArg1, kArgDiffuse},
                                       std::pair{kTssAlphaOp, kSelectArg1}, std::pair{kTssAlphaArg1, kArgDiffuse}}) {
        const D3DDDIARG_TEXTURESTAGESTATE tss{0, state, value};
        ASSERT_EQ(d.funcs.pfnSetTextureStageState(d.handle, &tss), S_OK);
    }
    const D3DDDIVERTEXELEMENT elements[] = {{0, 0, kFloat4, 0, kUsagePositionT, 0}, {0, 16, kColor, 0, kUsageColor, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    ASSERT_EQ(d.funcs.pfnCreateVertexShaderDecl(d.handle, &decl, elements), S_OK);
    ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, decl.ShaderHandle), S_OK);
    const D3DDDIARG_RENDERSTATE fill{kRsFillMode, kFillPoint};
    ASSERT_EQ(d.funcs.pfnSetRenderState(d.handle, &fill), S_OK);

    // The corners Direct3D 9 draws under a cull mode.
    auto visibleCorners = [&](uint32_t cull) {
        std::array<bool, 4> drawn{};
        for (uint32_t t = 0; t < 2; ++t) {
            const uint32_t i0 = t % 2 == 0 ? t : t + 1, i1 = t % 2 == 0 ? t + 1 : t, i2 = t + 2;
            const Point corners[3] = {
                {strip[i0].x, strip[i0].y}, {strip[i1].x, strip[i1].y}, {strip[i2].x, strip[i2].y}};
            const double area = orx_test::d3d9::Area(corners);
            if ((cull == kCullCw && area > 0) || (cull == kCullCcw && area < 0))
                continue;
            drawn[i0] = drawn[i1] = drawn[i2] = true;
        }
        return drawn;
    };
    for (uint32_t cull : {kCullCcw, kCullCw}) {
        SCOPED_TRACE(cull == kCullCcw ? "culling CCW" : "culling CW");
        const std::array<bool, 4> want = visibleCorners(cull);
        const D3DDDIARG_RENDERSTATE cullState{kCoverageRsCullMode, cull};
        ASSERT_EQ(d.funcs.pfnSetRenderState(d.handle, &cullState), S_OK);
        const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(ScreenVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSourceUm(d.handle, &stream, strip), S_OK);
        ASSERT_EQ(orx_tools::loaded_run::ClearTarget(d), S_OK);
        const orx_tools::loaded_run::DrawStep step = session_->DrawAndPresent({{kCoverageTriangleStrip, 0, 2}});
        ASSERT_EQ(step.presented, S_OK);
        ASSERT_TRUE(step.waited);
        EXPECT_TRUE(step.refusals.empty()) << step.Describe();
        const auto& frame = step.frame;
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        for (int i = 0; i < 4; ++i) {
            const int cx = int(std::floor(strip[i].x)), cy = int(std::floor(strip[i].y));
            int found = 0;
            for (int y = cy - 2; y <= cy + 2; ++y)
                for (int x = cx - 2; x <= cx + 2; ++x) {
                    found += (FramePixel(frame, x, y) & 0xFFFFFF) == (kColour & 0xFFFFFF) ? 1 : 0;
                }
            EXPECT_EQ(found > 0, want[i]) << "vertex " << i << ": " << found << " pixels of its colour";
        }
    }
    const D3DDDIARG_RENDERSTATE solid{kRsFillMode, 3}; // D3DFILL_SOLID
    EXPECT_EQ(d.funcs.pfnSetRenderState(d.handle, &solid), S_OK);
    EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, decl.ShaderHandle), S_OK);
}

} // namespace
