// Fixed-function scenes whose picture depends on Direct3D 9 rules beyond the texture-stage operations, drawn
// through the loaded modules' device functions (lighting off; the scene table also has scenes with vertex and pixel
// shaders, drawn by the public instruction semantics) and presented; the whole frame the adapter model shows is
// compared with Direct3D 9's picture computed here:
//   - D3DTSS_TEXCOORDINDEX: stage n samples the coordinate set its index names (stage n's default is set n);
//   - a vertex without a diffuse element has opaque white as its diffuse colour, one without a specular element
//     black as its specular colour;
//   - fog on with D3DRS_FOGTABLEMODE and D3DRS_FOGVERTEXMODE both NONE takes the fog factor from the vertex's
//     specular alpha (untransformed and pretransformed vertices alike);
//   - flat shading takes each triangle's colours from its first vertex; the triangles of a strip are
//     (v0 v1 v2), (v1 v3 v2), (v2 v3 v4), ...;
//   - table fog: the factor of D3DRS_FOGTABLEMODE (LINEAR (end - d) / (end - start), EXP exp(-density d), EXP2
//     exp(-(density d)^2)) of the pixel's depth d: the eye-space depth w under a perspective projection, the
//     depth-buffer z in [0, 1] otherwise;
//   - fog blends red, green and blue as f x colour + (1 - f) x D3DRS_FOGCOLOR.
// Coverage follows the top-left rule with pixel centres at integer coordinates; the triangles are flat (equal
// colours, coordinates and depths at their vertices), so every covered pixel has the same colour, stored as
// round(value x 255).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "tests/endtoend/ff_draw_readback.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tests/platform/adapter/d3d9_coverage.h"

// Its own namespace: the folder compiles as one unit, and the other files name their states alike.
namespace ff_scene_rules {
namespace {

using orx_test::d3d9::Point;
using namespace orx_test::pixels;
namespace ffdraw = orx_test::ffdraw;

// Direct3D 9's numbers for the states, operations, arguments and vertex elements the scenes use.
constexpr uint32_t kRsZEnable = 7, kRsShadeMode = 9, kRsSrcBlend = 19, kRsDestBlend = 20, kRsCullMode = 22,
                   kRsAlphaBlendEnable = 27, kRsFogEnable = 28, kRsSpecularEnable = 29, kRsFogColor = 34,
                   kRsFogTableMode = 35, kRsFogStart = 36, kRsFogEnd = 37, kRsFogDensity = 38, kRsRangeFogEnable = 48,
                   kRsStencilEnable = 52, kRsStencilFail = 53, kRsStencilZFail = 54, kRsStencilPass = 55,
                   kRsStencilFunc = 56, kRsStencilRef = 57, kRsStencilMask = 58, kRsStencilWriteMask = 59,
                   kRsLighting = 137, kRsFogVertexMode = 140, kRsPointSize = 154, kRsPointSizeMax = 166;
constexpr uint32_t kCullNone = 1, kShadeFlat = 1, kShadeGouraud = 2;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
constexpr uint32_t kFogNone = 0, kFogExp = 1, kFogExp2 = 2, kFogLinear = 3;
constexpr uint32_t kStencilOpKeep = 1, kCmpEqual = 3, kCmpAlways = 8;
constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3, kTssAlphaOp = 4, kTssAlphaArg1 = 5,
                   kTssAlphaArg2 = 6, kTssTexCoordIndex = 11;
constexpr uint32_t kTsView = 2, kTsProjection = 3, kTsWorld = 256;
constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kTopModulate = 4, kTopSubtract = 10;
constexpr uint32_t kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2, kArgSpecular = 4;
constexpr uint32_t kPointList = 1, kTriangleList = 4, kTriangleStrip = 5;
constexpr uint8_t kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclFloat4 = 3, kDeclColor = 4;
constexpr uint8_t kUsagePosition = 0, kUsageTexcoord = 5, kUsagePositionT = 9, kUsageColor = 10;
constexpr uint32_t kFormatD24S8 = 75;
constexpr uint32_t kClearTargetFlag = 0x1, kClearStencilFlag = 0x4, kClearRects = 0x80000000u;
// Colours pass the interpolator and the program at a precision finer than a byte; the target rounds once.
constexpr int kSceneTolerance = 2;

// One vertex of every scene: the position (x, y, z and, for pretransformed vertices, 1/w), both colours and two
// coordinate sets. A declaration names the elements a scene's vertices have.
struct SceneVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u0, v0, u1, v1;
};
constexpr uint32_t kMaxSceneVertices = 64;

// The elements of a declaration.
struct Layout {
    bool pretransformed = false, diffuse = true, specular = true;
    uint32_t sets = 2;
    // Set 0 with three components (u0, v0 and u1; a 2D texture reads u and v): the vertex program then gives each
    // set an output register of its own, which the adapter model reads (it does not unpack two sets of two
    // components sharing one register).
    bool wideSet0 = false;
    bool operator<(const Layout& o) const {
        return std::tie(pretransformed, diffuse, specular, sets, wideSet0) <
               std::tie(o.pretransformed, o.diffuse, o.specular, o.sets, o.wideSet0);
    }
};

// The 2 x 2 texture: texel (column, row). Set 0 of the vertices samples texel (0, 0), set 1 texel (1, 1), both at
// texel centres, so that point and linear filtering give the texel itself.
constexpr uint32_t kTexel00 = 0xFFC03090, kTexel10 = 0xFF2060E0, kTexel01 = 0xFF90F020, kTexel11 = 0xFF408020;
constexpr float kSet0U = 0.25f, kSet0V = 0.25f, kSet1U = 0.75f, kSet1V = 0.75f;

// Channel ch (0 red, 1 green, 2 blue, 3 alpha) of a D3DCOLOR in [0, 1].
double Ch(uint32_t argb, int ch) {
    static constexpr int kShift[4] = {16, 8, 0, 24};
    return (argb >> kShift[ch] & 0xFF) / 255.0;
}
// The stored colour of red, green and blue values in [0, 1].
uint32_t Stored(const std::array<double, 3>& rgb) {
    uint32_t colour = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch)
        colour |= uint32_t(std::lround(std::clamp(rgb[ch], 0.0, 1.0) * 255.0)) << (16 - 8 * ch);
    return colour;
}
std::array<double, 3> Rgb(uint32_t argb) {
    return {Ch(argb, 0), Ch(argb, 1), Ch(argb, 2)};
}
std::array<double, 3> Modulate(uint32_t a, uint32_t b) {
    return {Ch(a, 0) * Ch(b, 0), Ch(a, 1) * Ch(b, 1), Ch(a, 2) * Ch(b, 2)};
}
// Direct3D 9's fog blend: f x colour + (1 - f) x the fog colour.
std::array<double, 3> Fogged(const std::array<double, 3>& colour, double f, uint32_t fogColour) {
    std::array<double, 3> out{};
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = f * colour[ch] + (1.0 - f) * Ch(fogColour, ch);
    return out;
}

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A flat triangle of the reference: its corners on the screen and its stored colour.
struct Shape {
    std::array<Point, 3> corners;
    uint32_t colour;
};

// Untransformed positions through identity transforms and the whole-target viewport; pretransformed positions
// are screen positions.
Point ScreenOf(const SceneVertex& v, bool pretransformed) {
    if (pretransformed)
        return {v.x, v.y};
    return {(v.x + 1.0) * kWidth / 2, (1.0 - v.y) * kHeight / 2};
}

// A triangle of three vertices with the same colours, depth and coordinates.
std::array<SceneVertex, 3> Flat(Point a, Point b, Point c, uint32_t diffuse, uint32_t specular, float z = 0.5f,
                                float rhw = 1.0f) {
    std::array<SceneVertex, 3> t{};
    const Point p[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        t[i] = {float(p[i].x), float(p[i].y), z, rhw, diffuse, specular, kSet0U, kSet0V, kSet1U, kSet1V};
    return t;
}

class FfSceneRules : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        auto& d = Driver();
        buffer_ = CreateVertexBuffer("scene rule vertices", kMaxSceneVertices * sizeof(SceneVertex), 0x7530);
        ASSERT_NE(buffer_, nullptr);
        texture_ = Create("scene rule texture", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, 2, 2, 0x7531);
        ASSERT_NE(texture_, nullptr);
        const uint32_t texels[4] = {kTexel00, kTexel10, kTexel01, kTexel11};
        ASSERT_TRUE(Write(texture_, texels, 2 * 4, 2));
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        for (uint32_t state : {kTsWorld, kTsView, kTsProjection})
            SetTransform(state, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        Rs(kRsLighting, 0);
        Rs(kRsZEnable, 0);
        Rs(kRsCullMode, kCullNone);
        Rs(kRsAlphaBlendEnable, 0);
        Rs(kRsSrcBlend, kBlendSrcAlpha);
        Rs(kRsDestBlend, kBlendInvSrcAlpha);
        Rs(kRsSpecularEnable, 0);
        Rs(kRsFogEnable, 0);
        for (uint32_t i = 1; i < 8; ++i) {
            Tss(i, kTssColorOp, kTopDisable);
            Tss(i, kTssAlphaOp, kTopDisable);
        }
    }

    void SetTransform(uint32_t state, const std::array<float, 16>& m) {
        D3DDDIARG_SETTRANSFORM t{state, {}};
        std::copy(m.begin(), m.end(), t.Matrix);
        ASSERT_EQ(Driver().funcs.pfnSetTransform(Driver().handle, &t), S_OK);
    }

    // The declaration of `layout`, made once, bound with the scene's buffer as stream 0.
    void Bind(const Layout& layout) {
        auto& d = Driver();
        D3DDDI_HANDLE& h = declarations_[layout];
        if (h == nullptr) {
            std::vector<D3DDDIVERTEXELEMENT> e;
            if (layout.pretransformed)
                e.push_back({0, 0, kDeclFloat4, 0, kUsagePositionT, 0});
            else
                e.push_back({0, 0, kDeclFloat3, 0, kUsagePosition, 0});
            if (layout.diffuse)
                e.push_back({0, 16, kDeclColor, 0, kUsageColor, 0});
            if (layout.specular)
                e.push_back({0, 20, kDeclColor, 0, kUsageColor, 1});
            for (uint8_t s = 0; s < layout.sets; ++s)
                e.push_back({0, uint16_t(24 + 8 * s), s == 0 && layout.wideSet0 ? kDeclFloat3 : kDeclFloat2, 0,
                             kUsageTexcoord, s});
            h = CreateDeclaration(e);
            ASSERT_NE(h, nullptr);
        }
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, h), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(SceneVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
    }

    // Stage i: its operations and arguments, its coordinate index and the texture bound to it (or none).
    void Stage(uint32_t i, uint32_t colourOp, uint32_t colourArg1, uint32_t colourArg2, uint32_t alphaOp,
               uint32_t alphaArg1, uint32_t alphaArg2, uint32_t coordinateIndex, bool textured) {
        Tss(i, kTssColorOp, colourOp);
        Tss(i, kTssColorArg1, colourArg1);
        Tss(i, kTssColorArg2, colourArg2);
        Tss(i, kTssAlphaOp, alphaOp);
        Tss(i, kTssAlphaArg1, alphaArg1);
        Tss(i, kTssAlphaArg2, alphaArg2);
        Tss(i, kTssTexCoordIndex, coordinateIndex);
        EXPECT_EQ(Driver().funcs.pfnSetTexture(Driver().handle, i, textured ? texture_ : nullptr), S_OK);
    }
    // Stage 0 passes the diffuse colour and alpha on; the stages after it are off.
    void DiffuseOnly() {
        Stage(0, kTopSelectArg1, kArgDiffuse, kArgCurrent, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, false);
        Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
    }

    void Upload(const std::vector<SceneVertex>& vertices) {
        ASSERT_LE(vertices.size(), kMaxSceneVertices);
        ASSERT_TRUE(Write(buffer_, vertices.data(), uint32_t(vertices.size() * sizeof(SceneVertex))));
    }

    // Clears the target; the caller then sets its state and calls Draw for each draw but the last, which
    // Present makes, presents and reads back.
    void Begin() { EXPECT_EQ(run::ClearTarget(Driver()), S_OK); }
    void Draw(const D3DDDIARG_DRAWPRIMITIVE& draw) {
        EXPECT_EQ(Driver().funcs.pfnDrawPrimitive(Driver().handle, &draw, nullptr), S_OK);
    }
    orx_tools::LoadedRunFrame Present(const D3DDDIARG_DRAWPRIMITIVE& last, size_t draws) {
        run::DrawStep step = session_->DrawAndPresent({last});
        EXPECT_TRUE(step.drawn == S_OK && step.presented == S_OK && step.waited && step.engineDraws == draws &&
                    step.refusals.empty())
            << step.Describe();
        return std::move(step.frame);
    }

    // The frame against the shapes (a later shape over an earlier one) on the clear colour.
    void ExpectFrame(const orx_tools::LoadedRunFrame& frame, const std::vector<Shape>& shapes) {
        std::vector<Point> corners;
        for (const Shape& s : shapes)
            corners.insert(corners.end(), s.corners.begin(), s.corners.end());
        const FrameDifference d = CompareFrame(
            frame,
            [&](int x, int y) {
                for (auto s = shapes.rbegin(); s != shapes.rend(); ++s)
                    if (orx_test::d3d9::Covers(s->corners.data(), x, y))
                        return s->colour;
                return run::kClearColor;
            },
            kSceneTolerance, RegionAround(corners));
        EXPECT_GT(d.expected, 0u);
        EXPECT_EQ(d.drawn, d.expected);
    }

    D3DDDI_HANDLE buffer_ = nullptr, texture_ = nullptr;
    std::map<Layout, D3DDDI_HANDLE> declarations_;
    ffdraw::DrawReadback engine_; // what the engine holds after the draws read last
};

// Two triangles of untransformed vertices, left and right of the centre.
const Point kLeft[3] = {{-0.9, -0.5}, {-0.5, 0.6}, {-0.1, -0.4}};
const Point kRight[3] = {{0.1, -0.5}, {0.5, 0.6}, {0.9, -0.4}};
// The same places as pretransformed screen positions.
const Point kLeftScreen[3] = {{51.2, 576}, {256, 153.6}, {460.8, 537.6}};
const Point kRightScreen[3] = {{563.2, 576}, {768, 153.6}, {972.8, 537.6}};

std::array<Point, 3> Corners(const std::array<SceneVertex, 3>& t, bool pretransformed) {
    return {ScreenOf(t[0], pretransformed), ScreenOf(t[1], pretransformed), ScreenOf(t[2], pretransformed)};
}

// ---------------------------------------------------------------- D3DTSS_TEXCOORDINDEX

// Each case sets two stages and draws one triangle whose set 0 samples texel (0, 0) and set 1 texel (1, 1).
struct CoordinateCase {
    const char* name;
    uint32_t op0, index0; // stage 0: the texture's colour by op0 (SELECTARG1 of the texture)
    uint32_t op1, index1; // stage 1: op1 of its texture and the current colour, or DISABLE
    std::array<double, 3> want;
};

TEST_F(FfSceneRules, EachStageSamplesTheCoordinateSetItsIndexNames) {
    const auto sub = [](uint32_t a, uint32_t b) {
        return std::array<double, 3>{std::max(Ch(a, 0) - Ch(b, 0), 0.0), std::max(Ch(a, 1) - Ch(b, 1), 0.0),
                                     std::max(Ch(a, 2) - Ch(b, 2), 0.0)};
    };
    const CoordinateCase cases[] = {
        {"stage 0 on set 0", kTopSelectArg1, 0, kTopDisable, 1, Rgb(kTexel00)},
        {"stage 0 on set 1", kTopSelectArg1, 1, kTopDisable, 1, Rgb(kTexel11)},
        {"stage 1 on its default set 1 modulates stage 0 on set 0", kTopSelectArg1, 0, kTopModulate, 1,
         Modulate(kTexel00, kTexel11)},
        {"stage 1 on set 1 subtracts stage 0 on set 0", kTopSelectArg1, 0, kTopSubtract, 1, sub(kTexel11, kTexel00)},
        {"stage 1 on set 0 subtracts stage 0 on set 1", kTopSelectArg1, 1, kTopSubtract, 0, sub(kTexel00, kTexel11)},
        {"both stages on set 1", kTopSelectArg1, 1, kTopModulate, 1, Modulate(kTexel11, kTexel11)},
    };
    const auto triangle = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFFFFFFFF, 0);
    Upload({triangle.begin(), triangle.end()});
    Bind(Layout{false, true, true, 2, true});
    for (const CoordinateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stage(0, c.op0, kArgTexture, kArgCurrent, kTopSelectArg1, kArgDiffuse, kArgCurrent, c.index0, true);
        Stage(1, c.op1, kArgTexture, kArgCurrent, c.op1 == kTopDisable ? kTopDisable : kTopSelectArg1, kArgCurrent,
              kArgCurrent, c.index1, c.op1 != kTopDisable);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(triangle, false), Stored(c.want)}});
    }
    ExpectNoEngineFaults();
}

// A stage whose coordinate set the vertex does not have samples at the coordinates Direct3D 9 gives a missing
// input; on a 1 x 1 texture any coordinate gives its one texel.
TEST_F(FfSceneRules, AStageOnACoordinateSetTheVertexLacksSamplesItsTexture) {
    constexpr uint32_t kDiffuse = 0xFFC0A060, kOneTexel = 0xFF80C040;
    const D3DDDI_HANDLE one = Create("one texel", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, 1, 1, 0x7532);
    ASSERT_NE(one, nullptr);
    ASSERT_TRUE(Write(one, &kOneTexel, 4, 1));
    struct Case {
        const char* name;
        uint32_t sets;  // coordinate sets of the vertex
        bool twoStages; // stage 0 samples the 2 x 2 texture on set 0, stage 1 the texel on set 1
    };
    const Case cases[] = {
        {"no coordinate set, stage 0 on set 0", 0, false},
        {"one coordinate set, stage 1 on set 1", 1, true},
    };
    const auto triangle = Flat(kLeft[0], kLeft[1], kLeft[2], kDiffuse, 0);
    Upload({triangle.begin(), triangle.end()});
    auto& d = Driver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bind(Layout{false, true, false, c.sets});
        std::array<double, 3> want{};
        if (c.twoStages) {
            Stage(0, kTopModulate, kArgTexture, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, true);
            Stage(1, kTopModulate, kArgTexture, kArgCurrent, kTopSelectArg1, kArgCurrent, kArgCurrent, 1, false);
            EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 1, one), S_OK);
            const std::array<double, 3> first = Modulate(kTexel00, kDiffuse);
            for (int ch = 0; ch < 3; ++ch)
                want[ch] = Ch(kOneTexel, ch) * first[ch];
        } else {
            Stage(0, kTopModulate, kArgTexture, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, false);
            Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
            EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 0, one), S_OK);
            want = Modulate(kOneTexel, kDiffuse);
        }
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(triangle, false), Stored(want)}});
        EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 0, nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 1, nullptr), S_OK);
    }
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- missing vertex colours

struct MissingColourCase {
    const char* name;
    Layout layout;
    uint32_t colourOp, colourArg1, colourArg2;
    bool textured, specularAdd, blended;
    std::array<double, 3> want;
};

TEST_F(FfSceneRules, AVertexWithoutColoursHasOpaqueWhiteDiffuseAndBlackSpecular) {
    // The vertices' own colours, where the declaration names them.
    constexpr uint32_t kDiffuse = 0x80306090, kSpecular = 0xC0402010;
    const auto white = Rgb(0xFFFFFFFF);
    const MissingColourCase cases[] = {
        {"no diffuse: the diffuse colour selected",
         {false, false, true, 1},
         kTopSelectArg1,
         kArgDiffuse,
         kArgCurrent,
         false,
         false,
         false,
         white},
        {"no colours: the texture modulated by the diffuse colour",
         {false, false, false, 1},
         kTopModulate,
         kArgTexture,
         kArgDiffuse,
         true,
         false,
         false,
         Rgb(kTexel00)},
        {"no colours: the diffuse colour blended by its own alpha",
         {false, false, false, 0},
         kTopSelectArg1,
         kArgDiffuse,
         kArgCurrent,
         false,
         false,
         true,
         white},
        {"no specular: the specular colour selected",
         {false, true, false, 1},
         kTopSelectArg1,
         kArgSpecular,
         kArgCurrent,
         false,
         false,
         false,
         {0, 0, 0}},
        {"no specular: the specular add leaves the diffuse colour",
         {false, true, false, 1},
         kTopSelectArg1,
         kArgDiffuse,
         kArgCurrent,
         false,
         true,
         false,
         Rgb(kDiffuse)},
        {"pretransformed, no diffuse: the diffuse colour selected",
         {true, false, true, 1},
         kTopSelectArg1,
         kArgDiffuse,
         kArgCurrent,
         false,
         false,
         false,
         white},
        {"pretransformed, no colours: the texture modulated by the diffuse colour",
         {true, false, false, 1},
         kTopModulate,
         kArgTexture,
         kArgDiffuse,
         true,
         false,
         false,
         Rgb(kTexel00)},
        {"pretransformed, no colours and no sets: the diffuse colour blended by its own alpha",
         {true, false, false, 0},
         kTopSelectArg1,
         kArgDiffuse,
         kArgCurrent,
         false,
         false,
         true,
         white},
        {"pretransformed, no specular: the specular colour selected",
         {true, true, false, 1},
         kTopSelectArg1,
         kArgSpecular,
         kArgCurrent,
         false,
         false,
         false,
         {0, 0, 0}},
        {"pretransformed, no colours: the specular add leaves the diffuse colour",
         {true, false, false, 1},
         kTopSelectArg1,
         kArgDiffuse,
         kArgCurrent,
         false,
         true,
         false,
         white},
        {"the diffuse colour present: selected",
         {false, true, true, 1},
         kTopSelectArg1,
         kArgDiffuse,
         kArgCurrent,
         false,
         false,
         false,
         Rgb(kDiffuse)},
    };
    const auto plain = Flat(kLeft[0], kLeft[1], kLeft[2], kDiffuse, kSpecular);
    const auto screen = Flat(kLeftScreen[0], kLeftScreen[1], kLeftScreen[2], kDiffuse, kSpecular);
    std::vector<SceneVertex> vertices(plain.begin(), plain.end());
    vertices.insert(vertices.end(), screen.begin(), screen.end());
    Upload(vertices);
    for (const MissingColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bind(c.layout);
        Stage(0, c.colourOp, c.colourArg1, c.colourArg2, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, c.textured);
        Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
        Rs(kRsSpecularEnable, c.specularAdd ? 1 : 0);
        Rs(kRsAlphaBlendEnable, c.blended ? 1 : 0);
        Begin();
        const auto frame = Present({kTriangleList, c.layout.pretransformed ? 3u : 0u, 1}, 1);
        ExpectFrame(frame,
                    {{Corners(c.layout.pretransformed ? screen : plain, c.layout.pretransformed), Stored(c.want)}});
    }
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- fog from the specular alpha

constexpr uint32_t kFogColour = 0xFF10E0F0;

TEST_F(FfSceneRules, FogWithoutAFogModeTakesTheSpecularAlpha) {
    constexpr uint32_t kDiffuse = 0xFFC03060;
    struct Case {
        const char* name;
        bool pretransformed;
        uint32_t specular; // its alpha is the fog factor; its colour is not added (D3DRS_SPECULARENABLE off)
    };
    const Case cases[] = {
        {"untransformed, a quarter", false, 0x40102030},      {"untransformed, none", false, 0xFF000000},
        {"untransformed, all fog", false, 0x00000000},        {"pretransformed, a quarter", true, 0x40102030},
        {"pretransformed, three quarters", true, 0xC0000000}, {"untransformed, three quarters", false, 0xC0FFFFFF},
    };
    Rs(kRsFogColor, kFogColour);
    Rs(kRsFogTableMode, kFogNone);
    Rs(kRsFogVertexMode, kFogNone);
    Rs(kRsRangeFogEnable, 0);
    DiffuseOnly();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = c.pretransformed ? Flat(kLeftScreen[0], kLeftScreen[1], kLeftScreen[2], kDiffuse, c.specular)
                                        : Flat(kLeft[0], kLeft[1], kLeft[2], kDiffuse, c.specular);
        Upload({t.begin(), t.end()});
        Bind(Layout{c.pretransformed, true, true, 1});
        Rs(kRsFogEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame,
                    {{Corners(t, c.pretransformed), Stored(Fogged(Rgb(kDiffuse), Ch(c.specular, 3), kFogColour))}});
        Rs(kRsFogEnable, 0);
    }
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- pretransformed draws one after the other

TEST_F(FfSceneRules, ATexturedPretransformedDrawAfterAFoggedOneDraws) {
    constexpr uint32_t kDiffuse = 0xFFC03060, kSpecular = 0x80000000;
    const auto fogged = Flat(kLeftScreen[0], kLeftScreen[1], kLeftScreen[2], kDiffuse, kSpecular);
    const auto textured = Flat(kRightScreen[0], kRightScreen[1], kRightScreen[2], kDiffuse, kSpecular);
    std::vector<SceneVertex> vertices(fogged.begin(), fogged.end());
    vertices.insert(vertices.end(), textured.begin(), textured.end());
    Upload(vertices);
    Rs(kRsFogColor, kFogColour);
    Rs(kRsFogTableMode, kFogNone);
    Rs(kRsFogVertexMode, kFogNone);
    for (const bool sameDeclaration : {true, false}) {
        SCOPED_TRACE(sameDeclaration ? "one declaration" : "the textured draw without colours");
        Begin();
        Bind(Layout{true, true, true, 1});
        DiffuseOnly();
        Rs(kRsFogEnable, 1);
        Draw({kTriangleList, 0, 1});
        Rs(kRsFogEnable, 0);
        if (!sameDeclaration)
            Bind(Layout{true, false, false, 1});
        Stage(0, kTopSelectArg1, kArgTexture, kArgCurrent, kTopSelectArg1, kArgTexture, kArgCurrent, 0, true);
        const auto frame = Present({kTriangleList, 3, 1}, 2);
        ExpectFrame(frame, {{Corners(fogged, true), Stored(Fogged(Rgb(kDiffuse), Ch(kSpecular, 3), kFogColour))},
                            {Corners(textured, true), Stored(Rgb(kTexel00))}});
    }
    ExpectNoEngineFaults();
}

// Two pretransformed draws in one frame, the second after a change of declaration or state: each draws what its
// own declaration and states ask for (the vertex program of the first is not the second's).
struct PretransformedStep {
    Layout layout;
    uint32_t colourArg; // stage 0 selects it
    uint32_t shade;
    bool fog; // fog on with both fog modes NONE: the specular alpha is the factor, 0 without a specular colour
};
struct PretransformedPair {
    const char* name;
    float rhw;
    PretransformedStep first, second;
};

TEST_F(FfSceneRules, EachPretransformedDrawRunsTheProgramOfItsOwnDeclarationAndStates) {
    constexpr uint32_t kDiffuse = 0xFFC03060, kSpecular = 0xC0402090;
    const Layout both{true, true, true, 1}, noSpecular{true, true, false, 1}, noDiffuse{true, false, true, 1};
    const PretransformedPair pairs[] = {
        {"a declaration without specular after one with it",
         1.0f,
         {both, kArgSpecular, kShadeGouraud, false},
         {noSpecular, kArgSpecular, kShadeGouraud, false}},
        {"a declaration with diffuse after one without it",
         1.0f,
         {noDiffuse, kArgDiffuse, kShadeGouraud, false},
         {noSpecular, kArgDiffuse, kShadeGouraud, false}},
        {"a declaration without diffuse after one with it",
         1.0f,
         {noSpecular, kArgDiffuse, kShadeGouraud, false},
         {noDiffuse, kArgDiffuse, kShadeGouraud, false}},
        {"Gouraud after flat shading, 1/w a half",
         0.5f,
         {both, kArgDiffuse, kShadeFlat, false},
         {both, kArgDiffuse, kShadeGouraud, false}},
        {"flat after Gouraud shading, 1/w a quarter",
         0.25f,
         {both, kArgSpecular, kShadeGouraud, false},
         {both, kArgSpecular, kShadeFlat, false}},
        {"fog off after fog on, no specular colour",
         1.0f,
         {noSpecular, kArgDiffuse, kShadeGouraud, true},
         {noSpecular, kArgDiffuse, kShadeGouraud, false}},
        {"fog on after fog off, no specular colour",
         1.0f,
         {noSpecular, kArgDiffuse, kShadeGouraud, false},
         {noSpecular, kArgDiffuse, kShadeGouraud, true}},
    };
    Rs(kRsFogColor, kFogColour);
    Rs(kRsFogTableMode, kFogNone);
    Rs(kRsFogVertexMode, kFogNone);
    // What Direct3D 9 draws for one step: the selected colour (opaque white for a missing diffuse, black for a
    // missing specular), fogged by the specular alpha when fog is on.
    const auto picture = [&](const PretransformedStep& step) {
        const uint32_t diffuse = step.layout.diffuse ? kDiffuse : 0xFFFFFFFF;
        const uint32_t specular = step.layout.specular ? kSpecular : 0;
        const std::array<double, 3> colour = Rgb(step.colourArg == kArgDiffuse ? diffuse : specular);
        return Stored(step.fog ? Fogged(colour, Ch(specular, 3), kFogColour) : colour);
    };
    for (const PretransformedPair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const auto left = Flat(kLeftScreen[0], kLeftScreen[1], kLeftScreen[2], kDiffuse, kSpecular, 0.5f, pair.rhw);
        const auto right = Flat(kRightScreen[0], kRightScreen[1], kRightScreen[2], kDiffuse, kSpecular, 0.5f, pair.rhw);
        std::vector<SceneVertex> vertices(left.begin(), left.end());
        vertices.insert(vertices.end(), right.begin(), right.end());
        Upload(vertices);
        const auto set = [&](const PretransformedStep& step) {
            Bind(step.layout);
            Stage(0, kTopSelectArg1, step.colourArg, kArgCurrent, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, false);
            Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
            Rs(kRsShadeMode, step.shade);
            Rs(kRsFogEnable, step.fog ? 1 : 0);
        };
        Begin();
        set(pair.first);
        Draw({kTriangleList, 0, 1});
        set(pair.second);
        const auto frame = Present({kTriangleList, 3, 1}, 2);
        ExpectFrame(frame, {{Corners(left, true), picture(pair.first)}, {Corners(right, true), picture(pair.second)}});
    }
    Rs(kRsShadeMode, kShadeGouraud);
    Rs(kRsFogEnable, 0);
    ExpectNoEngineFaults();
}

// A pretransformed draw whose stage reads a coordinate set or components the vertex does not have, next to a draw
// of vertices that have them, in both orders: Direct3D 9 gives a missing coordinate (0, 0, 0, 1). The stage
// samples the 2 x 2 texture point-filtered: set 0 of the vertices (0.75, 0.25) gives texel (1, 0), set 1
// (0.75, 0.75) texel (1, 1), the default (0, 0) texel (0, 0); projected by a w the vertex lacks, set 0 stays
// (0.75, 0.25).
struct LackingCoordinateStep {
    const char* name;
    uint32_t sets;      // coordinate sets of the vertex
    uint32_t index;     // D3DTSS_TEXCOORDINDEX of stage 0
    uint32_t transform; // D3DTSS_TEXTURETRANSFORMFLAGS of stage 0
    uint32_t texel;
};

TEST_F(FfSceneRules, APretransformedStageReadsTheDefaultOfACoordinateTheVertexLacks) {
    constexpr uint32_t kTssTransformFlags = 24, kCount4 = 4, kProjected = 0x100;
    constexpr uint32_t kSsMagFilter = 16, kSsMinFilter = 17, kFilterPoint = 1;
    // Each lacking step with a step of vertices that have what it reads, and with one of the same declaration
    // whose stage reads only what the vertex has (the program differs by the stage's state alone).
    const LackingCoordinateStep withSet1{"set 1 of the vertex", 2, 1, 0, kTexel11};
    const LackingCoordinateStep set0Only{"set 0 of a vertex with one set", 1, 0, 0, kTexel10};
    const LackingCoordinateStep lackingSet1{"set 1 the vertex lacks", 1, 1, 0, kTexel00};
    const LackingCoordinateStep lackingW{"set 0 projected by the w it lacks", 1, 0, kCount4 | kProjected, kTexel10};
    const std::pair<const LackingCoordinateStep*, const LackingCoordinateStep*> pairs[] = {
        {&lackingSet1, &withSet1}, {&lackingSet1, &set0Only}, {&lackingW, &withSet1}};
    Tss(0, kSsMagFilter, kFilterPoint);
    Tss(0, kSsMinFilter, kFilterPoint);
    for (const auto& [lacking, having] : pairs)
        for (const bool lackingFirst : {false, true}) {
            const LackingCoordinateStep& first = lackingFirst ? *lacking : *having;
            const LackingCoordinateStep& second = lackingFirst ? *having : *lacking;
            SCOPED_TRACE(std::string(first.name) + ", then " + second.name);
            auto left = Flat(kLeftScreen[0], kLeftScreen[1], kLeftScreen[2], 0xFFFFFFFF, 0);
            auto right = Flat(kRightScreen[0], kRightScreen[1], kRightScreen[2], 0xFFFFFFFF, 0);
            std::vector<SceneVertex> vertices(left.begin(), left.end());
            vertices.insert(vertices.end(), right.begin(), right.end());
            for (SceneVertex& v : vertices)
                v.u0 = 0.75f, v.v0 = 0.25f, v.u1 = 0.75f, v.v1 = 0.75f;
            Upload(vertices);
            const auto set = [&](const LackingCoordinateStep& step) {
                Bind(Layout{true, true, false, step.sets});
                Stage(0, kTopSelectArg1, kArgTexture, kArgCurrent, kTopSelectArg1, kArgTexture, kArgCurrent, step.index,
                      true);
                Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
                Tss(0, kTssTransformFlags, step.transform);
            };
            Begin();
            set(first);
            Draw({kTriangleList, 0, 1});
            set(second);
            const auto frame = Present({kTriangleList, 3, 1}, 2);
            ExpectFrame(frame, {{Corners(left, true), Stored(Rgb(first.texel))},
                                {Corners(right, true), Stored(Rgb(second.texel))}});
        }
    Tss(0, kTssTransformFlags, 0);
    EXPECT_EQ(Driver().funcs.pfnSetTexture(Driver().handle, 0, nullptr), S_OK);
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- what a draw changes without a state call

// An untransformed vertex at screen position (x, y) through the identity transforms.
SceneVertex AtScreen(double x, double y, uint32_t diffuse) {
    return {float(x / (kWidth / 2.0) - 1.0),
            float(1.0 - y / (kHeight / 2.0)),
            0.5f,
            1.0f,
            diffuse,
            0,
            kSet0U,
            kSet0V,
            kSet1U,
            kSet1V};
}

// The squares Direct3D 9 draws for points of `size` pixels around their screen positions, two triangles each.
template <size_t N> std::vector<Shape> PointSquares(const Point (&points)[N], double size, uint32_t colour) {
    std::vector<Shape> shapes;
    const double h = size / 2;
    for (const Point& p : points) {
        const Point a{p.x - h, p.y - h}, b{p.x + h, p.y - h}, c{p.x + h, p.y + h}, d{p.x - h, p.y + h};
        shapes.push_back({{a, b, c}, colour});
        shapes.push_back({{a, c, d}, colour});
    }
    return shapes;
}

// A point list right after a triangle list, no state call between them: the draw's primitive is all that
// changes, and the points are drawn with the state they ask for (points of size 1: the pixel whose centre the
// unit square around the point covers).
TEST_F(FfSceneRules, APointListRightAfterATriangleListDrawsItsPoints) {
    constexpr uint32_t kTriangleColour = 0xFFC03060, kPointColour = 0xFF30E0A0;
    const Point points[] = {{600.25, 200.25}, {700.25, 300.25}, {800.25, 250.25}, {650.25, 500.25}};
    for (const bool pretransformed : {false, true}) {
        SCOPED_TRACE(pretransformed ? "pretransformed vertices" : "untransformed vertices");
        const auto triangle = pretransformed ? Flat(kLeftScreen[0], kLeftScreen[1], kLeftScreen[2], kTriangleColour, 0)
                                             : Flat(kLeft[0], kLeft[1], kLeft[2], kTriangleColour, 0);
        std::vector<SceneVertex> vertices(triangle.begin(), triangle.end());
        for (const Point& p : points) {
            SceneVertex v = AtScreen(p.x, p.y, kPointColour);
            if (pretransformed) {
                v.x = float(p.x);
                v.y = float(p.y);
            }
            vertices.push_back(v);
        }
        Upload(vertices);
        Bind(Layout{pretransformed, true, false, 1});
        for (const bool textured : {false, true}) {
            SCOPED_TRACE(textured ? "the texture modulated by the diffuse colour" : "the diffuse colour");
            if (textured)
                Stage(0, kTopModulate, kArgTexture, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, true);
            else
                DiffuseOnly();
            const auto colourOf = [&](uint32_t diffuse) {
                return Stored(textured ? Modulate(kTexel00, diffuse) : Rgb(diffuse));
            };
            Begin();
            Draw({kTriangleList, 0, 1});
            const auto frame = Present({kPointList, 3, uint32_t(std::size(points))}, 2);
            std::vector<Shape> shapes = {{Corners(triangle, pretransformed), colourOf(kTriangleColour)}};
            for (const Point& p : points) {
                const Point a{p.x - 0.5, p.y - 0.5}, b{p.x + 0.5, p.y - 0.5}, c{p.x + 0.5, p.y + 0.5},
                    d{p.x - 0.5, p.y + 0.5};
                shapes.push_back({{a, b, c}, colourOf(kPointColour)});
                shapes.push_back({{a, c, d}, colourOf(kPointColour)});
            }
            ExpectFrame(frame, shapes);
        }
    }
    ExpectNoEngineFaults();
}

// With point sprites on, Direct3D 9 gives a sprite's texture stages coordinates across the point even where the
// vertices carry none: a point list interpolates one coordinate set more than the vertex program writes, a
// triangle list no more than it writes (the set count of 0x1F00). So a point list right after a triangle list, no
// state call between them, must send what it sends drawn on its own, and the triangle list before it what the
// triangles need; the adapter model draws points without sprite coordinates, so the words show it, not the frame.
TEST_F(FfSceneRules, APointSpriteListRightAfterATriangleListSendsItsOwnPixelState) {
    constexpr uint32_t kRsPointSpriteEnable = 156, kVertexOutputRegister = 0x1F00;
    const auto triangle = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFFC03060, 0);
    std::vector<SceneVertex> vertices(triangle.begin(), triangle.end());
    for (const Point& p : {Point{600.25, 200.25}, Point{700.25, 300.25}})
        vertices.push_back(AtScreen(p.x, p.y, 0xFF30E0A0));
    Upload(vertices);
    Bind(Layout{false, true, false, 0}); // no coordinate sets
    Stage(0, kTopModulate, kArgTexture, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, true);
    Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
    Rs(kRsPointSpriteEnable, 1);
    auto& d = Driver();
    const auto drawn = [&](std::initializer_list<D3DDDIARG_DRAWPRIMITIVE> list) {
        const size_t before = session_->Gpu().Submissions().size();
        for (const D3DDDIARG_DRAWPRIMITIVE& draw : list)
            Draw(draw);
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        return ffdraw::ReadDraws(session_->Gpu(), before, &engine_);
    };
    const D3DDDIARG_DRAWPRIMITIVE points{kPointList, 3, 2}, triangles{kTriangleList, 0, 1};
    const auto alone = drawn({points}), after = drawn({triangles, points});
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(after.size(), 2u);
    const auto word = [&](const ffdraw::DrawReadback& r) {
        const auto it = r.registers.find(kVertexOutputRegister);
        return it == r.registers.end() ? ~0u : it->second;
    };
    ASSERT_NE(word(alone[0]), ~0u);
    // The triangles interpolate fewer sets than the sprites: the configuration shows the primitive.
    EXPECT_NE(word(after[0]), word(alone[0]));
    EXPECT_EQ(word(after[1]), word(alone[0]));
    EXPECT_EQ(after[1].program, alone[0].program);
    Rs(kRsPointSpriteEnable, 0);
    ExpectNoEngineFaults();
}

// D3DRS_STENCILREF changed between two draws of one command buffer: the second draw's stencil reference is the
// new one in the engine's register that holds it (0x288C bits 0-7; its alpha-test fields are the driver's). With
// the level-2 depth sequence on, the driver sends 0x288C with every depth refresh; with it off ("VKTDW_ZL2Enable"
// 0) only the change of the reference sends it.
TEST_F(FfSceneRules, AStencilReferenceChangedBetweenTwoDrawsReachesTheEngine) {
    constexpr uint32_t kStencilReferenceRegister = 0x288C, kStencilReferenceMask = 0xFF;
    for (const bool level2 : {true, false}) {
        SCOPED_TRACE(level2 ? "the level-2 depth sequence on" : "the level-2 depth sequence off");
        if (!level2) {
            session_.reset();
            declarations_.clear();
            plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_ZL2Enable", 0);
            SetUp();
            plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_ZL2Enable");
            ASSERT_FALSE(HasFatalFailure());
        }
        auto& d = Driver();
        const D3DDDI_HANDLE depth =
            Create("scene rule stencil", kFormatD24S8, D3DDDI_RESOURCE_ZBUFFER, kWidth, kHeight, 0x7532);
        ASSERT_NE(depth, nullptr);
        const D3DDDIARG_SETDEPTHSTENCIL bind{depth};
        ASSERT_EQ(d.funcs.pfnSetDepthStencil(d.handle, &bind), S_OK);
        const auto triangle = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFFC03060, 0);
        Upload({triangle.begin(), triangle.end()});
        Bind(Layout{});
        DiffuseOnly();
        Rs(kRsStencilEnable, 1);
        Rs(kRsStencilFail, kStencilOpKeep);
        Rs(kRsStencilZFail, kStencilOpKeep);
        Rs(kRsStencilPass, kStencilOpKeep);
        Rs(kRsStencilMask, 0xFF);
        Rs(kRsStencilWriteMask, 0xFF);
        struct Case {
            uint32_t function, first, second;
        };
        for (const Case& c : {Case{kCmpEqual, 0x11, 0x5A}, Case{kCmpEqual, 0x5A, 0x00}, Case{kCmpAlways, 0x00, 0x7F},
                              Case{kCmpEqual, 0x7F, 0x7E}}) {
            SCOPED_TRACE("reference " + std::to_string(c.first) + " then " + std::to_string(c.second));
            Rs(kRsStencilFunc, c.function);
            Rs(kRsStencilRef, c.first);
            const size_t before = session_->Gpu().Submissions().size();
            Draw({kTriangleList, 0, 1});
            Rs(kRsStencilRef, c.second);
            Draw({kTriangleList, 0, 1});
            ASSERT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
            const std::vector<ffdraw::DrawReadback> draws = ffdraw::ReadDraws(session_->Gpu(), before, &engine_);
            ASSERT_EQ(draws.size(), 2u);
            for (size_t k = 0; k < 2; ++k) {
                const auto it = draws[k].registers.find(kStencilReferenceRegister);
                ASSERT_NE(it, draws[k].registers.end()) << "draw " << k;
                EXPECT_EQ(it->second & kStencilReferenceMask, k == 0 ? c.first : c.second) << "draw " << k;
            }
        }
        Rs(kRsStencilEnable, 0);
    }
}

// ---------------------------------------------------------------- flat shading of strips

// A strip of five vertices of different colours, flat-shaded: triangle t takes the colours of its first vertex in
// Direct3D 9's order (v0 v1 v2), (v1 v3 v2), (v2 v3 v4): v0, v1 and v2.
TEST_F(FfSceneRules, FlatShadingOfAStripTakesTheFirstVertexOfEachTriangle) {
    const Point p[5] = {{-0.8, -0.5}, {-0.5, 0.6}, {-0.1, -0.55}, {0.3, 0.5}, {0.8, -0.45}};
    const uint32_t colours[5] = {0xFFC03060, 0xFF30E0A0, 0xFF2040F0, 0xFFF0F020, 0xFF808080};
    std::vector<SceneVertex> strip;
    for (int i = 0; i < 5; ++i)
        strip.push_back({float(p[i].x), float(p[i].y), 0.5f, 1.0f, colours[i], 0, kSet0U, kSet0V, kSet1U, kSet1V});
    Upload(strip);
    Bind(Layout{false, true, false, 1});
    DiffuseOnly();
    for (const uint32_t mode : {kShadeFlat, kShadeGouraud, kShadeFlat}) {
        if (mode == kShadeGouraud)
            continue; // Gouraud shading is the interpolation the other tests check; the flat mode runs twice
        Rs(kRsShadeMode, mode);
        Begin();
        const auto frame = Present({kTriangleStrip, 0, 3}, 1);
        const auto at = [&](int i) { return ScreenOf(strip[i], false); };
        ExpectFrame(frame, {{{at(0), at(1), at(2)}, colours[0]},
                            {{at(1), at(3), at(2)}, colours[1]},
                            {{at(2), at(3), at(4)}, colours[2]}});
    }
    Rs(kRsShadeMode, kShadeGouraud);
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- vertex blending

// D3DRS_VERTEXBLEND with n weights blends n + 1 world matrices: matrix m < n weighs the element's component m, the
// last one 1 minus their sum, whatever the element holds past them (a D3DCOLOR's alpha, a FLOAT4's further
// components). World 0 is the identity and world m a translation: the triangle moves by the weighted translations.
TEST_F(FfSceneRules, VertexBlendingWeighsTheLastMatrixByOneMinusTheOthers) {
    constexpr uint32_t kRsVertexBlend = 151, kVbf1Weights = 1, kVbf2Weights = 2;
    constexpr uint8_t kUsageBlendWeight = 1;
    constexpr uint32_t kDiffuse = 0xFFC03060;
    const std::array<double, 2> move[3] = {{0, 0}, {0.7, 0.23}, {-0.37, 0.53}};
    struct Case {
        const char* name;
        uint32_t blend;
        D3DDDIVERTEXELEMENT weights;
        uint32_t colourWeights;            // the specular dword as a D3DCOLOR (x red, y green, z blue, w alpha)
        std::array<float, 4> floatWeights; // u0 v0 u1 v1 as a FLOAT4
        std::array<double, 2> weight;      // the weights of matrices 0 and 1 the element gives
    };
    const Case cases[] = {
        {"one D3DCOLOR weight of alpha 0",
         kVbf1Weights,
         {0, 20, kDeclColor, 0, kUsageBlendWeight, 0},
         0x00400000,
         {},
         {0x40 / 255.0, 0}},
        {"one FLOAT4 weight",
         kVbf1Weights,
         {0, 24, kDeclFloat4, 0, kUsageBlendWeight, 0},
         0,
         {0.25f, 0.5f, 0.125f, 0.75f},
         {0.25, 0}},
        {"two FLOAT4 weights",
         kVbf2Weights,
         {0, 24, kDeclFloat4, 0, kUsageBlendWeight, 0},
         0,
         {0.25f, 0.5f, 0.125f, 0.0f},
         {0.25, 0.5}},
    };
    for (uint32_t m = 1; m < 3; ++m)
        SetTransform(kTsWorld + m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(move[m][0]), float(move[m][1]), 0, 1});
    DiffuseOnly();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Flat(kLeft[0], kLeft[1], kLeft[2], kDiffuse, c.colourWeights);
        for (SceneVertex& v : t)
            std::tie(v.u0, v.v0, v.u1, v.v1) =
                std::tuple(c.floatWeights[0], c.floatWeights[1], c.floatWeights[2], c.floatWeights[3]);
        Upload({t.begin(), t.end()});
        const D3DDDIVERTEXELEMENT elements[] = {
            {0, 0, kDeclFloat3, 0, kUsagePosition, 0}, {0, 16, kDeclColor, 0, kUsageColor, 0}, c.weights};
        const D3DDDI_HANDLE declaration = CreateDeclaration(elements);
        ASSERT_NE(declaration, nullptr);
        auto& d = Driver();
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(SceneVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        Rs(kRsVertexBlend, c.blend);
        // The weights of the matrices: those the element gives, the last one the rest.
        double weight[3] = {c.weight[0], c.weight[1], 0};
        weight[c.blend] = 1 - (c.blend == 1 ? c.weight[0] : c.weight[0] + c.weight[1]);
        std::array<Point, 3> corners{};
        for (int i = 0; i < 3; ++i) {
            SceneVertex moved = t[i];
            for (uint32_t m = 0; m <= c.blend; ++m) {
                moved.x += float(weight[m] * move[m][0]);
                moved.y += float(weight[m] * move[m][1]);
            }
            corners[i] = ScreenOf(moved, false);
        }
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{corners, kDiffuse}});
        Rs(kRsVertexBlend, 0);
        EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration), S_OK);
    }
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- table fog

// The table fog factor of Direct3D 9 at depth d.
double TableFog(uint32_t mode, double d, float start, float end, float density) {
    switch (mode) {
        case kFogLinear:
            return std::clamp((end - d) / (end - start), 0.0, 1.0);
        case kFogExp:
            return std::exp(-density * d);
        default:
            return std::exp(-(density * d) * (density * d));
    }
}

TEST_F(FfSceneRules, TableFogTakesTheFactorOfTheFogModeAtThePixelsDepth) {
    constexpr uint32_t kDiffuse = 0xFFC03060;
    // The perspective projection: 90 degrees vertically, the target's aspect, depth from 1 to 100. The triangle lies
    // at eye depth 8 (its w); without it (identity transforms) at depth-buffer z 0.5.
    constexpr double kNear = 1, kFar = 100, kEyeDepth = 8, kYScale = 1, kXScale = kYScale * kHeight / kWidth;
    const std::array<float, 16> perspective = {float(kXScale),
                                               0,
                                               0,
                                               0,
                                               0,
                                               float(kYScale),
                                               0,
                                               0,
                                               0,
                                               0,
                                               float(kFar / (kFar - kNear)),
                                               1,
                                               0,
                                               0,
                                               float(-kNear * kFar / (kFar - kNear)),
                                               0};
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        bool perspective;
        uint32_t mode;
        float start, end, density;
    };
    const Case cases[] = {
        {"LINEAR of z", false, kFogLinear, 0.25f, 0.75f, 1.0f},
        {"EXP of z", false, kFogExp, 0.0f, 1.0f, 1.5f},
        {"EXP2 of z", false, kFogExp2, 0.0f, 1.0f, 1.5f},
        {"LINEAR of w", true, kFogLinear, 4.0f, 12.0f, 1.0f},
        {"EXP of w", true, kFogExp, 0.0f, 1.0f, 0.1f},
        {"EXP2 of w", true, kFogExp2, 0.0f, 1.0f, 0.1f},
        {"LINEAR of w, beyond the end", true, kFogLinear, 1.0f, 6.0f, 1.0f},
    };
    Bind(Layout{false, true, false, 1});
    DiffuseOnly();
    Rs(kRsFogColor, kFogColour);
    Rs(kRsFogVertexMode, kFogNone);
    Rs(kRsRangeFogEnable, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eye-space positions at depth 8 under the perspective; the same screen places at z 0.5 without it.
        std::array<SceneVertex, 3> t = Flat(kLeft[0], kLeft[1], kLeft[2], kDiffuse, 0);
        std::array<Point, 3> corners = Corners(t, false);
        if (c.perspective)
            for (int i = 0; i < 3; ++i) {
                t[i].x = float(kLeft[i].x * kEyeDepth / kXScale);
                t[i].y = float(kLeft[i].y * kEyeDepth / kYScale);
                t[i].z = float(kEyeDepth);
                corners[i] = {(t[i].x * kXScale / kEyeDepth + 1.0) * kWidth / 2,
                              (1.0 - t[i].y * kYScale / kEyeDepth) * kHeight / 2};
            }
        Upload({t.begin(), t.end()});
        SetTransform(kTsProjection, c.perspective ? perspective : identity);
        // What the runtime hands the driver with a projection: the eye depths of the near and far planes of a
        // perspective (W-friendly) projection, 1 and 1 for any other.
        const D3DDDIARG_WINFO w{c.perspective ? float(kNear) : 1.0f, c.perspective ? float(kFar) : 1.0f};
        ASSERT_EQ(Driver().funcs.pfnUpdateWInfo(Driver().handle, &w), S_OK);
        Rs(kRsFogStart, FloatBits(c.start));
        Rs(kRsFogEnd, FloatBits(c.end));
        Rs(kRsFogDensity, FloatBits(c.density));
        Rs(kRsFogTableMode, c.mode);
        Rs(kRsFogEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        const double depth = c.perspective ? kEyeDepth : 0.5;
        const double f = TableFog(c.mode, depth, c.start, c.end, c.density);
        ExpectFrame(frame, {{corners, Stored(Fogged(Rgb(kDiffuse), f, kFogColour))}});
        Rs(kRsFogEnable, 0);
        Rs(kRsFogTableMode, kFogNone);
    }
    SetTransform(kTsProjection, identity);
    const D3DDDIARG_WINFO unit{1.0f, 1.0f};
    EXPECT_EQ(Driver().funcs.pfnUpdateWInfo(Driver().handle, &unit), S_OK);
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- state that leaks from one scene into the next

// Scenes of the rules above and scenes with vertex and pixel shaders, each setting what it needs on top of
// Direct3D 9's defaults and drawing one frame; between two scenes the application puts back the defaults of the
// states the scenes set and unbinds its shaders (ResetSceneStates). Each
// scene runs first on a device of its own right after its start, then all of them on one device in two shuffled
// orders from fixed seeds: a scene whose picture depends on what ran before shows a state (or a shader variant)
// that the driver keeps past its change.
class FfSceneLeaks : public FfSceneRules {
protected:
    // Direct3D 9's defaults of every state a scene below sets.
    void ResetSceneStates() {
        Rs(kRsFogEnable, 0);
        Rs(kRsFogTableMode, kFogNone);
        Rs(kRsFogVertexMode, kFogNone);
        Rs(kRsShadeMode, kShadeGouraud);
        Rs(kRsAlphaBlendEnable, 0);
        Rs(kRsSpecularEnable, 0);
        Rs(kRsPointSize, FloatBits(1.0f));
        Rs(kRsPointSizeMax, FloatBits(64.0f));
        Stage(0, kTopModulate, kArgTexture, kArgCurrent, kTopSelectArg1, kArgTexture, kArgCurrent, 0, false);
        Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
    }

    D3DDDI_HANDLE PixelShader(const std::vector<uint32_t>& tokens) {
        D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
        EXPECT_EQ(Driver().funcs.pfnCreatePixelShader(Driver().handle, &ps, tokens.data()), S_OK);
        EXPECT_NE(ps.ShaderHandle, nullptr);
        return ps.ShaderHandle;
    }
    void BindShaders(D3DDDI_HANDLE vertex, D3DDDI_HANDLE pixel) {
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertex), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, pixel), S_OK);
    }
    // vs_2_0 or vs_1_1: the position, the diffuse colour (or the constant c0 it defines) and coordinate set
    // `set` of the vertex into oT0; neither fog nor a point size. Made once per device: the scenes that name the
    // same program draw with one shader, whose variants then meet the states of several scenes.
    D3DDDI_HANDLE PassThroughVertexShader(uint32_t major, uint32_t minor, uint32_t set, bool constantDiffuse) {
        D3DDDI_HANDLE& h = vertexShaders_[{major, minor, set, constantDiffuse}];
        if (h == nullptr)
            h = MakePassThroughVertexShader(major, minor, set, constantDiffuse);
        return h;
    }
    D3DDDI_HANDLE MakePassThroughVertexShader(uint32_t major, uint32_t minor, uint32_t set, bool constantDiffuse) {
        namespace vs = orx_test::vs;
        vs::Stream st(major, minor);
        st.dcl(vs::kPosition, 0, vs::dv(0)).dcl(vs::kColor, 0, vs::dv(1)).dcl(vs::kTexcoord, set, vs::dv(2));
        if (constantDiffuse)
            st.def(vs::dc(0), 0.5f, 0.25f, 1.0f, 1.0f);
        st.op(vs::MOV, vs::oPos(), {vs::v(0)})
            .op(vs::MOV, vs::oD(0), {constantDiffuse ? vs::c(0) : vs::v(1)})
            .op(vs::MOV, vs::oT(0), {vs::v(2)});
        return CreateVertexShader(st.end());
    }

    // A new device's handles: the session was started again.
    void ForgetHandles() {
        declarations_.clear();
        vertexShaders_.clear();
    }

    std::map<std::tuple<uint32_t, uint32_t, uint32_t, bool>, D3DDDI_HANDLE> vertexShaders_;

public:
    // The scenes, named by member pointers in the test's table.
    struct Scene {
        const char* name;
        void (FfSceneLeaks::*run)();
    };

    void FogFromSpecularAlpha() {
        const auto t = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFFC03060, 0x40000000);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, true, 1});
        DiffuseOnly();
        Rs(kRsFogColor, kFogColour);
        Rs(kRsFogEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(t, false), Stored(Fogged(Rgb(0xFFC03060), 0x40 / 255.0, kFogColour))}});
    }
    void LinearVertexFog() {
        const auto t = Flat(kRight[0], kRight[1], kRight[2], 0xFF3060C0, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, false, 1});
        DiffuseOnly();
        Rs(kRsFogColor, kFogColour);
        Rs(kRsFogVertexMode, kFogLinear);
        Rs(kRsFogStart, FloatBits(0.0f));
        Rs(kRsFogEnd, FloatBits(2.0f));
        Rs(kRsFogEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        // Identity transforms: the eye depth is z, 0.5; the factor (2 - 0.5) / 2.
        ExpectFrame(frame, {{Corners(t, false), Stored(Fogged(Rgb(0xFF3060C0), 0.75, kFogColour))}});
    }
    void TableFogOfZ() {
        const auto t = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFFC03060, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, false, 1});
        DiffuseOnly();
        Rs(kRsFogColor, kFogColour);
        Rs(kRsFogStart, FloatBits(0.25f));
        Rs(kRsFogEnd, FloatBits(0.75f));
        Rs(kRsFogTableMode, kFogLinear);
        Rs(kRsFogEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(t, false), Stored(Fogged(Rgb(0xFFC03060), 0.5, kFogColour))}});
    }
    void BlendedOverTheClear() {
        const auto t = Flat(kRight[0], kRight[1], kRight[2], 0x4000FF00, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, false, 1});
        DiffuseOnly();
        Rs(kRsAlphaBlendEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        const double a = 0x40 / 255.0;
        std::array<double, 3> want{};
        for (int ch = 0; ch < 3; ++ch)
            want[ch] = a * Ch(0x4000FF00, ch) + (1 - a) * Ch(run::kClearColor, ch);
        ExpectFrame(frame, {{Corners(t, false), Stored(want)}});
    }
    void FlatStrip() {
        const Point p[4] = {{-0.8, -0.5}, {-0.5, 0.6}, {-0.1, -0.55}, {0.3, 0.5}};
        const uint32_t colours[4] = {0xFFC03060, 0xFF30E0A0, 0xFF2040F0, 0xFFF0F020};
        std::vector<SceneVertex> strip;
        for (int i = 0; i < 4; ++i)
            strip.push_back({float(p[i].x), float(p[i].y), 0.5f, 1.0f, colours[i], 0, kSet0U, kSet0V, kSet1U, kSet1V});
        Upload(strip);
        Bind(Layout{false, true, false, 1});
        DiffuseOnly();
        Rs(kRsShadeMode, kShadeFlat);
        Begin();
        const auto frame = Present({kTriangleStrip, 0, 2}, 1);
        const auto at = [&](int i) { return ScreenOf(strip[i], false); };
        ExpectFrame(frame, {{{at(0), at(1), at(2)}, colours[0]}, {{at(1), at(3), at(2)}, colours[1]}});
    }
    void SecondCoordinateSet() {
        const auto t = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFFFFFFFF, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, true, 2, true});
        Stage(0, kTopSelectArg1, kArgTexture, kArgCurrent, kTopSelectArg1, kArgDiffuse, kArgCurrent, 1, true);
        Stage(1, kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, 1, false);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(t, false), Stored(Rgb(kTexel11))}});
    }
    void TextureWithoutColours() {
        const auto t = Flat(kRight[0], kRight[1], kRight[2], 0x80306090, 0x80402010);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, false, false, 1});
        Stage(0, kTopModulate, kArgTexture, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, true);
        Rs(kRsAlphaBlendEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(t, false), Stored(Rgb(kTexel00))}});
    }
    // ---- scenes with shaders
    // vs_2_0 and ps_2_0: the texel of coordinate set 1 (the vertex shader moves it into t0) times the diffuse colour.
    void ShaderTexelOfSetOneTimesDiffuse() {
        const auto t = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFFC03060, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, true, 2});
        namespace ps = orx_test::ps;
        const D3DDDI_HANDLE pixel = PixelShader(ps::Stream(2, 0)
                                                    .dcl(ps::kDclPlain, ps::dt(0).m("xy"))
                                                    .dcl(ps::kDclPlain, ps::dv(0))
                                                    .dcl(ps::DclSampler(2), ps::ds(0))
                                                    .op(ps::TEX, ps::dr(0), {ps::t(0), ps::s(0)})
                                                    .op(ps::MUL, ps::dr(0), {ps::r(0), ps::v(0)})
                                                    .op(ps::MOV, ps::doC(0), {ps::r(0)})
                                                    .end());
        BindShaders(PassThroughVertexShader(2, 0, 1, false), pixel);
        EXPECT_EQ(Driver().funcs.pfnSetTexture(Driver().handle, 0, texture_), S_OK);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(t, false), Stored(Modulate(kTexel11, 0xFFC03060))}});
    }
    // vs_1_1 and ps_1_1: tex t0 (set 0) times the diffuse colour, plus the constant the shader defines.
    void Shader11TexelTimesDiffusePlusConstant() {
        const auto t = Flat(kRight[0], kRight[1], kRight[2], 0xFF806040, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, true, 2});
        namespace ps = orx_test::ps;
        const D3DDDI_HANDLE pixel = PixelShader(ps::Stream(1, 1)
                                                    .def(ps::dc(0), 0.25f, 0.125f, 0.0f, 0.0f)
                                                    .op(ps::TEX, ps::dt(0), {})
                                                    .op(ps::MAD, ps::dr(0), {ps::t(0), ps::v(0), ps::c(0)})
                                                    .end());
        BindShaders(PassThroughVertexShader(1, 1, 0, false), pixel);
        EXPECT_EQ(Driver().funcs.pfnSetTexture(Driver().handle, 0, texture_), S_OK);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        std::array<double, 3> want = Modulate(kTexel00, 0xFF806040);
        want[0] += 0.25;
        want[1] += 0.125;
        ExpectFrame(frame, {{Corners(t, false), Stored(want)}});
    }
    // A vertex shader whose diffuse colour is its constant, under the fixed-function stages: the texture of set 0
    // modulated by it.
    void VertexShaderUnderTheStages() {
        const auto t = Flat(kLeft[0], kLeft[1], kLeft[2], 0xFF102030, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, true, 2});
        BindShaders(PassThroughVertexShader(2, 0, 0, true), nullptr);
        Stage(0, kTopModulate, kArgTexture, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, true);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        const std::array<double, 3> want = {Ch(kTexel00, 0) * 0.5, Ch(kTexel00, 1) * 0.25, Ch(kTexel00, 2) * 1.0};
        ExpectFrame(frame, {{Corners(t, false), Stored(want)}});
    }
    // The vs_1_1 pass-through program (no oFog) under vertex fog (D3DRS_FOGTABLEMODE NONE): the fog factor is the
    // shader's fog output, which it does not write and which reads as 0, so the triangle is the fog colour.
    void Shader11UnderVertexFog() {
        const auto t = Flat(kRight[0], kRight[1], kRight[2], 0xFFC03060, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, true, 2});
        BindShaders(PassThroughVertexShader(1, 1, 0, false), nullptr);
        DiffuseOnly();
        Rs(kRsFogColor, kFogColour);
        Rs(kRsFogEnable, 1);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        ExpectFrame(frame, {{Corners(t, false), Stored(Fogged(Rgb(0xFFC03060), 0.0, kFogColour))}});
    }
    // The vs_1_1 pass-through program (no oPts) drawing a point list with D3DRS_POINTSIZE 16: squares of 16 x 16
    // pixels around the points in their diffuse colour.
    void Shader11PointsOfSizeSixteen() {
        constexpr uint32_t kPointColour = 0xFF30E0A0;
        const Point points[] = {{600.25, 200.25}, {700.25, 300.25}, {650.25, 500.25}};
        std::vector<SceneVertex> vertices;
        for (const Point& p : points)
            vertices.push_back(AtScreen(p.x, p.y, kPointColour));
        Upload(vertices);
        Bind(Layout{false, true, true, 2});
        BindShaders(PassThroughVertexShader(1, 1, 0, false), nullptr);
        DiffuseOnly();
        // Direct3D 9's default bound (the driver starts from a bound of 1 until the runtime sends the default).
        Rs(kRsPointSizeMax, FloatBits(64.0f));
        Rs(kRsPointSize, FloatBits(16.0f));
        Begin();
        const auto frame = Present({kPointList, 0, uint32_t(std::size(points))}, 1);
        ExpectFrame(frame, PointSquares(points, 16, kPointColour));
    }
    // Fixed-function vertices under a ps_2_0 shader: the texel of set 0 times the constant set after the bind.
    void PixelShaderOverFixedVertices() {
        const auto t = Flat(kRight[0], kRight[1], kRight[2], 0xFF102030, 0);
        Upload({t.begin(), t.end()});
        Bind(Layout{false, true, true, 2});
        namespace ps = orx_test::ps;
        const D3DDDI_HANDLE pixel = PixelShader(ps::Stream(2, 0)
                                                    .dcl(ps::kDclPlain, ps::dt(0).m("xy"))
                                                    .dcl(ps::DclSampler(2), ps::ds(0))
                                                    .op(ps::TEX, ps::dr(0), {ps::t(0), ps::s(0)})
                                                    .op(ps::MUL, ps::dr(0), {ps::r(0), ps::c(3)})
                                                    .op(ps::MOV, ps::doC(0), {ps::r(0)})
                                                    .end());
        BindShaders(nullptr, pixel);
        const float constant[4] = {0.75f, 0.5f, 0.25f, 1.0f};
        const D3DDDIARG_SETPIXELSHADERCONST set{3, 1};
        EXPECT_EQ(Driver().funcs.pfnSetPixelShaderConst(Driver().handle, &set, constant), S_OK);
        EXPECT_EQ(Driver().funcs.pfnSetTexture(Driver().handle, 0, texture_), S_OK);
        Begin();
        const auto frame = Present({kTriangleList, 0, 1}, 1);
        const std::array<double, 3> want = {Ch(kTexel00, 0) * 0.75, Ch(kTexel00, 1) * 0.5, Ch(kTexel00, 2) * 0.25};
        ExpectFrame(frame, {{Corners(t, false), Stored(want)}});
    }
};

TEST_F(FfSceneLeaks, EveryScenesPictureIsTheSameWhateverRanBefore) {
    const Scene scenes[] = {
        {"fog from the specular alpha", &FfSceneLeaks::FogFromSpecularAlpha},
        {"linear vertex fog", &FfSceneLeaks::LinearVertexFog},
        {"linear table fog of z", &FfSceneLeaks::TableFogOfZ},
        {"a triangle blended over the clear colour", &FfSceneLeaks::BlendedOverTheClear},
        {"a flat-shaded strip", &FfSceneLeaks::FlatStrip},
        {"stage 0 on the second coordinate set", &FfSceneLeaks::SecondCoordinateSet},
        {"a texture on vertices without colours, blended", &FfSceneLeaks::TextureWithoutColours},
        {"vs_2_0 and ps_2_0: the texel of set 1 times the diffuse colour",
         &FfSceneLeaks::ShaderTexelOfSetOneTimesDiffuse},
        {"vs_1_1 and ps_1_1: the texel times the diffuse colour plus a constant",
         &FfSceneLeaks::Shader11TexelTimesDiffusePlusConstant},
        {"a vertex shader under the fixed-function stages", &FfSceneLeaks::VertexShaderUnderTheStages},
        {"vs_1_1 without a fog output under vertex fog", &FfSceneLeaks::Shader11UnderVertexFog},
        {"vs_1_1 points of size 16", &FfSceneLeaks::Shader11PointsOfSizeSixteen},
        {"a pixel shader over fixed-function vertices", &FfSceneLeaks::PixelShaderOverFixedVertices},
    };
    // Each scene on a device of its own, right after its start.
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(std::string(scene.name) + " on a new device");
        session_.reset();
        ForgetHandles();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        (this->*scene.run)();
    }
    // Then every scene once in each of two orders, one after the other on the last device.
    std::vector<size_t> order;
    for (const unsigned seed : {139u, 2718u}) {
        std::vector<size_t> round(std::size(scenes));
        for (size_t k = 0; k < round.size(); ++k)
            round[k] = k;
        std::mt19937 shuffle(seed);
        std::shuffle(round.begin(), round.end(), shuffle);
        order.insert(order.end(), round.begin(), round.end());
    }
    size_t previous = std::size(scenes);
    ResetSceneStates();
    for (const size_t k : order) {
        SCOPED_TRACE(std::string(scenes[k].name) + " after " +
                     (previous < std::size(scenes) ? scenes[previous].name : "the last scene on a new device"));
        (this->*scenes[k].run)();
        ResetSceneStates();
        previous = k;
    }
    ExpectNoEngineFaults();
}

// ---------------------------------------------------------------- every state a draw reads reaches the engine

// For each render state, texture-stage state and sampler state a fixed-function draw reads, two values A and B:
// in one command buffer the triangle is drawn with B, with B again, with A, and with B. The engine's registers
// (and its pixel program) at the last draw must be those of the second: every register the change from B to A
// moved must come back when B is set again between two draws. Registers that differ between the first two draws,
// whose state is the same, are the draws' own (ring addresses) and are not compared. A row whose values change no
// register of a state the draw reads fails: it would check nothing.
struct StateChange {
    const char* name;
    enum Kind { Render, Stage } kind;
    uint32_t state, a, b;
    // The draw reads the state as it is set up (lighting, blending, depth bias, mip levels, points, border
    // addressing and anisotropic filtering off read nothing of theirs): the change must move something it sends.
    bool read;
};

TEST_F(FfSceneRules, EveryStateChangedBetweenTwoDrawsReachesTheEngine) {
    constexpr uint32_t kFloatOne = 0x3F800000, kFloatHalf = 0x3F000000, kFloatTwo = 0x40000000;
    constexpr uint32_t kRsFillMode = 8, kRsZWriteEnable = 14, kRsAlphaTestEnable = 15, kRsZFunc = 23, kRsAlphaRef = 24,
                       kRsAlphaFunc = 25, kRsDitherEnable = 26, kRsTextureFactor = 60, kRsAmbient = 139,
                       kRsColorVertex = 141, kRsNormalize = 143, kRsDiffuseSource = 145, kRsColorWriteEnable = 168,
                       kRsBlendOp = 171, kRsScissorTest = 174, kRsSlopeScaleDepthBias = 175, kRsTwoSidedStencil = 185,
                       kRsCcwStencilFunc = 189, kRsBlendFactor = 193, kRsSrgbWrite = 194, kRsDepthBias = 195,
                       kRsSeparateAlpha = 206;
    constexpr uint32_t kTssTextureTransformFlags = 24, kTssResultArg = 28, kTssConstant = 32;
    constexpr uint32_t kSsAddressU = 13, kSsAddressV = 14, kSsBorderColor = 15, kSsMagFilter = 16, kSsMinFilter = 17,
                       kSsMipFilter = 18, kSsMipLodBias = 19, kSsMaxMipLevel = 20, kSsMaxAnisotropy = 21;
    const StateChange rows[] = {
        {"FILLMODE", StateChange::Render, kRsFillMode, 2, 3, true},
        {"SHADEMODE", StateChange::Render, kRsShadeMode, kShadeFlat, kShadeGouraud, true},
        {"ZENABLE", StateChange::Render, kRsZEnable, 0, 1, true},
        {"ZWRITEENABLE", StateChange::Render, kRsZWriteEnable, 0, 1, true},
        {"ZFUNC", StateChange::Render, kRsZFunc, 2, 4, true},
        {"ALPHATESTENABLE", StateChange::Render, kRsAlphaTestEnable, 1, 0, true},
        {"ALPHAREF", StateChange::Render, kRsAlphaRef, 0x10, 0x80, true},
        {"ALPHAFUNC", StateChange::Render, kRsAlphaFunc, 2, 5, true},
        {"SRCBLEND", StateChange::Render, kRsSrcBlend, 2, kBlendSrcAlpha, false},
        {"DESTBLEND", StateChange::Render, kRsDestBlend, 2, kBlendInvSrcAlpha, false},
        {"CULLMODE", StateChange::Render, kRsCullMode, 3, kCullNone, true},
        {"DITHERENABLE", StateChange::Render, kRsDitherEnable, 1, 0, true},
        {"ALPHABLENDENABLE", StateChange::Render, kRsAlphaBlendEnable, 1, 0, true},
        {"FOGENABLE", StateChange::Render, kRsFogEnable, 1, 0, true},
        {"SPECULARENABLE", StateChange::Render, kRsSpecularEnable, 1, 0, true},
        {"FOGCOLOR", StateChange::Render, kRsFogColor, 0xFF102030, 0xFF405060, true},
        {"STENCILFUNC", StateChange::Render, kRsStencilFunc, kCmpEqual, kCmpAlways, true},
        {"STENCILREF", StateChange::Render, kRsStencilRef, 0x11, 0x22, true},
        {"STENCILMASK", StateChange::Render, kRsStencilMask, 0x0F, 0xFF, true},
        {"STENCILWRITEMASK", StateChange::Render, kRsStencilWriteMask, 0x0F, 0xFF, true},
        {"TEXTUREFACTOR", StateChange::Render, kRsTextureFactor, 0x80102030, 0xFFFFFFFF, true},
        {"LIGHTING", StateChange::Render, kRsLighting, 1, 0, true},
        {"AMBIENT", StateChange::Render, kRsAmbient, 0xFF808080, 0, false},
        {"COLORVERTEX", StateChange::Render, kRsColorVertex, 0, 1, false},
        {"NORMALIZENORMALS", StateChange::Render, kRsNormalize, 1, 0, false},
        {"DIFFUSEMATERIALSOURCE", StateChange::Render, kRsDiffuseSource, 0, 1, false},
        {"POINTSIZE", StateChange::Render, kRsPointSize, kFloatTwo, kFloatOne, false},
        {"COLORWRITEENABLE", StateChange::Render, kRsColorWriteEnable, 0x3, 0xF, true},
        {"BLENDOP", StateChange::Render, kRsBlendOp, 2, 1, false},
        {"SCISSORTESTENABLE", StateChange::Render, kRsScissorTest, 1, 0, true},
        {"SLOPESCALEDEPTHBIAS", StateChange::Render, kRsSlopeScaleDepthBias, kFloatHalf, 0, true},
        {"DEPTHBIAS", StateChange::Render, kRsDepthBias, 0x3A800000, 0, false},
        {"TWOSIDEDSTENCILMODE", StateChange::Render, kRsTwoSidedStencil, 1, 0, true},
        {"CCW_STENCILFUNC", StateChange::Render, kRsCcwStencilFunc, kCmpEqual, kCmpAlways, true},
        {"BLENDFACTOR", StateChange::Render, kRsBlendFactor, 0x80808080, 0xFFFFFFFF, true},
        {"SRGBWRITEENABLE", StateChange::Render, kRsSrgbWrite, 1, 0, true},
        {"SEPARATEALPHABLENDENABLE", StateChange::Render, kRsSeparateAlpha, 1, 0, false},
        {"COLOROP", StateChange::Stage, kTssColorOp, kTopSelectArg1, kTopModulate, true},
        {"COLORARG1", StateChange::Stage, kTssColorArg1, kArgSpecular, kArgTexture, true},
        {"COLORARG2", StateChange::Stage, kTssColorArg2, kArgSpecular, kArgDiffuse, true},
        {"ALPHAOP", StateChange::Stage, kTssAlphaOp, kTopModulate, kTopSelectArg1, true},
        {"ALPHAARG1", StateChange::Stage, kTssAlphaArg1, kArgTexture, kArgDiffuse, true},
        {"TEXCOORDINDEX", StateChange::Stage, kTssTexCoordIndex, 1, 0, true},
        {"TEXTURETRANSFORMFLAGS", StateChange::Stage, kTssTextureTransformFlags, 2, 0, true},
        {"RESULTARG", StateChange::Stage, kTssResultArg, 6, kArgCurrent, false},
        {"CONSTANT", StateChange::Stage, kTssConstant, 0xFF102030, 0, true},
        {"ADDRESSU", StateChange::Stage, kSsAddressU, 3, 1, true},
        {"ADDRESSV", StateChange::Stage, kSsAddressV, 2, 1, true},
        {"BORDERCOLOR", StateChange::Stage, kSsBorderColor, 0xFF102030, 0, false},
        {"MAGFILTER", StateChange::Stage, kSsMagFilter, 2, 1, true},
        {"MINFILTER", StateChange::Stage, kSsMinFilter, 2, 1, true},
        {"MIPFILTER", StateChange::Stage, kSsMipFilter, 2, 0, true},
        {"MIPMAPLODBIAS", StateChange::Stage, kSsMipLodBias, kFloatOne, 0, true},
        {"MAXMIPLEVEL", StateChange::Stage, kSsMaxMipLevel, 1, 0, false},
        {"MAXANISOTROPY", StateChange::Stage, kSsMaxAnisotropy, 4, 1, false},
    };
    auto& d = Driver();
    const D3DDDI_HANDLE depth =
        Create("state change depth", kFormatD24S8, D3DDDI_RESOURCE_ZBUFFER, kWidth, kHeight, 0x7533);
    ASSERT_NE(depth, nullptr);
    const D3DDDIARG_SETDEPTHSTENCIL bind{depth};
    ASSERT_EQ(d.funcs.pfnSetDepthStencil(d.handle, &bind), S_OK);
    const auto triangle = Flat(kLeft[0], kLeft[1], kLeft[2], 0xC0306090, 0x40102030);
    Upload({triangle.begin(), triangle.end()});
    Bind(Layout{});
    Stage(0, kTopModulate, kArgTexture, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgCurrent, 0, true);
    ffdraw::DrawReadback engine;
    constexpr uint32_t kPixelProgramRegister = 0x3000, kVertexProgramRegister = 0x1000, kVertexControlRegister = 0x1A00,
                       kLastInstructionMask = 0x1FF;
    for (const StateChange& row : rows) {
        SCOPED_TRACE(row.name);
        const auto set = [&](uint32_t value) {
            if (row.kind == StateChange::Render)
                Rs(row.state, value);
            else
                Tss(0, row.state, value);
        };
        set(row.b);
        const size_t before = session_->Gpu().Submissions().size();
        for (const uint32_t value : {row.b, row.b, row.a, row.b}) {
            set(value);
            Draw({kTriangleList, 0, 1});
        }
        ASSERT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        const std::vector<ffdraw::DrawReadback> draws = ffdraw::ReadDraws(session_->Gpu(), before, &engine);
        ASSERT_EQ(draws.size(), 4u);
        const auto valueAt = [&](const ffdraw::DrawReadback& r, uint32_t reg) {
            const auto it = r.registers.find(reg);
            return it != r.registers.end() ? int64_t(it->second) : int64_t(-1);
        };
        std::set<uint32_t> registers;
        for (const auto& r : draws)
            for (const auto& [reg, value] : r.registers)
                registers.insert(reg);
        uint32_t moved = 0;
        for (const uint32_t reg : registers) {
            // The program words are compared as a whole below (a shorter program leaves a longer one's words).
            if (reg >= kPixelProgramRegister || (reg >= kVertexProgramRegister && reg < kVertexControlRegister))
                continue;
            const int64_t b1 = valueAt(draws[0], reg), b2 = valueAt(draws[1], reg), a = valueAt(draws[2], reg),
                          b3 = valueAt(draws[3], reg);
            if (b1 != b2 || b2 < 0 || a == b2)
                continue; // the draws' own, past what B's draw wrote, or not moved by the change
            ++moved;
            // A register that still holds A's value at the last draw missed the change back to B (a counter the
            // driver steps with every change takes a third value).
            EXPECT_NE(b3, a) << std::hex << "register 0x" << reg << ": 0x" << b2 << " with the value B, 0x" << a
                             << " with A, and still 0x" << b3 << " with B set again between two draws";
        }
        const bool programMoved = draws[0].program == draws[1].program && draws[2].program != draws[1].program;
        if (programMoved) {
            EXPECT_EQ(draws[3].program, draws[1].program) << "the pixel program of B did not come back";
        }
        // The vertex program: its instructions up to the last one register 0x1A00 names, two words each.
        const auto vertexProgram = [&](const ffdraw::DrawReadback& r) {
            std::vector<int64_t> words;
            const int64_t control = valueAt(r, kVertexControlRegister);
            const uint32_t instructions = control < 0 ? 0 : (uint32_t(control) & kLastInstructionMask) + 1;
            for (uint32_t k = 0; k < 2 * instructions; ++k)
                words.push_back(valueAt(r, kVertexProgramRegister + 4 * k));
            return words;
        };
        const bool vertexMoved =
            vertexProgram(draws[0]) == vertexProgram(draws[1]) && vertexProgram(draws[2]) != vertexProgram(draws[1]);
        if (vertexMoved) {
            EXPECT_EQ(vertexProgram(draws[3]), vertexProgram(draws[1])) << "the vertex program of B did not come back";
        }
        if (row.read) {
            EXPECT_TRUE(moved != 0 || programMoved || vertexMoved) << "the change moves nothing the draw sends";
        }
    }
    Rs(kRsStencilEnable, 0);
    Rs(kRsZEnable, 0);
}

} // namespace
} // namespace ff_scene_rules
