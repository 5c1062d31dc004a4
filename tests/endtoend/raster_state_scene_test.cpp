// Stencil, depth bias, clipping, user clip planes and point sprites through the loaded modules' device functions
// into a 32 x 32 target, read back through a lock and compared pixel by pixel with Direct3D 9's picture computed
// here:
//   - the stencil: (reference & mask) func (stored & mask), then the depth test; the operation on a stencil fail,
//     a depth fail or a pass written through the write mask; with D3DRS_TWOSIDEDSTENCILMODE the counter-clockwise
//     triangles take the CCW_ states;
//   - coverage by the top-left rule with pixel centres at integer coordinates (d3d9_coverage.h); the viewport maps
//     clip space to X = (x / w + 1) 16, Y = (1 - y / w) 16 and z / w to the depth;
//   - every triangle is flat coloured (its vertices share a D3DCOLOR), so a drawn pixel has its colour exactly;
//   - a user clip plane keeps a . p >= 0, p in world space under fixed-function vertex processing and in clip
//     space under a vertex shader.
// The scenes run on one device one after another, in two orders; each sets back the states it changed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tests/platform/adapter/d3d9_coverage.h"

namespace raster_state_scene_test {

namespace {

using orx_test::d3d9::Point;
using namespace orx_test::pixels;

constexpr int kSize = 32; // the target's width and height
constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatD24S8 = 75;
constexpr uint32_t kTriangleList = 4; // D3DPT_TRIANGLELIST
constexpr uint32_t kBackground = 0xFF102030;
// D3DRENDERSTATETYPE numbers.
constexpr uint32_t kRsZEnable = 7, kRsZWriteEnable = 14, kRsCullMode = 22, kRsZFunc = 23, kRsStencilEnable = 52,
                   kRsStencilFail = 53, kRsStencilZFail = 54, kRsStencilPass = 55, kRsStencilFunc = 56,
                   kRsStencilRef = 57, kRsStencilMask = 58, kRsStencilWriteMask = 59, kRsColorWriteEnable = 168,
                   kRsTwoSidedStencil = 185, kRsCcwStencilFail = 186, kRsCcwStencilZFail = 187, kRsCcwStencilPass = 188,
                   kRsCcwStencilFunc = 189;
// D3DCMPFUNC, D3DSTENCILOP, D3DCULL, D3DCLEAR.
constexpr uint32_t kRsClipping = 136, kRsClipPlaneEnable = 152, kRsPointSize = 154, kRsPointSpriteEnable = 156,
                   kRsSlopeScaleDepthBias = 175, kRsDepthBias = 195;
constexpr uint32_t kNever = 1, kLess = 2, kLessEqual = 4, kEqual = 3, kAlways = 8;
constexpr uint32_t kKeep = 1, kZero = 2, kReplace = 3, kIncrSat = 4, kDecrSat = 5, kInvert = 6, kIncr = 7, kDecr = 8;
constexpr uint32_t kCullNone = 1;
constexpr uint32_t kPointList = 1; // D3DPT_POINTLIST
// D3DSAMPLERSTATETYPE numbers as the device functions take them, and their values.
constexpr uint32_t kAddressU = 13, kAddressV = 14, kMagFilter = 16, kMinFilter = 17, kMipFilter = 18;
constexpr uint32_t kClamp = 3, kPoint = 1, kNone = 0;
constexpr uint32_t kCheckerSize = 4;

// The sprites' texture: a 4 x 4 checker whose texels also differ in red and green.
uint32_t CheckerTexel(uint32_t i, uint32_t j) {
    return 0xFF000000u | (0x30 + 0x40 * i) << 16 | (0x30 + 0x40 * j) << 8 | (((i + j) & 1) ? 0xF0u : 0x10u);
}

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
constexpr uint32_t kClearTarget = 0x1, kClearZBuffer = 0x2, kClearStencil = 0x4, kClearComputeRects = 0x8;

struct SceneVertex {
    float x, y, z, w;
    uint32_t colour; // D3DCOLOR
    float u, v;
};

// ---------------------------------------------------------------- Direct3D 9's picture

uint32_t StencilOp(uint32_t op, uint32_t stored, uint32_t reference) {
    switch (op) {
        case kZero:
            return 0;
        case kReplace:
            return reference & 0xFF;
        case kIncrSat:
            return stored == 0xFF ? 0xFF : stored + 1;
        case kDecrSat:
            return stored == 0 ? 0 : stored - 1;
        case kInvert:
            return ~stored & 0xFF;
        case kIncr:
            return (stored + 1) & 0xFF;
        case kDecr:
            return (stored + 0xFF) & 0xFF;
        default:
            return stored;
    }
}

struct Side {
    uint32_t func = kAlways, fail = kKeep, zfail = kKeep, pass = kKeep;
};

// The render states the reference follows, at their Direct3D 9 defaults.
struct States {
    bool zEnable = false, zWrite = true;
    uint32_t zFunc = kLessEqual;
    bool stencil = false, twoSided = false;
    Side front, back;
    uint32_t ref = 0, mask = 0xFF, writeMask = 0xFF;
    uint32_t colourWrite = 0xF;
};

struct Pixel {
    uint32_t colour = kBackground;
    uint32_t depth = 0xFFFFFF; // 24-bit units
    uint32_t stencil = 0;
};

// A triangle on the screen: its vertices in pixels, one depth (flat) and its colour.
struct ScreenTriangle {
    Point p[3];
    double z;
    uint32_t colour;
};

struct Reference {
    std::vector<Pixel> pixels = std::vector<Pixel>(kSize * kSize);

    void Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
        for (Pixel& p : pixels) {
            if (flags & kClearTarget)
                p.colour = colour;
            if (flags & kClearZBuffer)
                p.depth = uint32_t(std::llround(double(z) * 0xFFFFFF));
            if (flags & kClearStencil)
                p.stencil = stencil & 0xFF;
        }
    }
    void Draw(const States& s, const ScreenTriangle& t) {
        const bool counterClockwise = orx_test::d3d9::Area(t.p) < 0;
        const Side& side = s.twoSided && counterClockwise ? s.back : s.front;
        const uint32_t depth = uint32_t(std::llround(t.z * 0xFFFFFF));
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                if (!orx_test::d3d9::Covers(t.p, x, y))
                    continue;
                Pixel& p = pixels[size_t(y) * kSize + x];
                const bool stencilPasses =
                    !s.stencil || orx_test::d3d9::PassesCompare(side.func, s.ref & s.mask, p.stencil & s.mask);
                const bool depthPasses = !s.zEnable || orx_test::d3d9::PassesCompare(s.zFunc, depth, p.depth);
                if (s.stencil) {
                    const uint32_t op = !stencilPasses ? side.fail : !depthPasses ? side.zfail : side.pass;
                    const uint32_t result = StencilOp(op, p.stencil, s.ref);
                    p.stencil = (p.stencil & ~s.writeMask & 0xFF) | (result & s.writeMask);
                }
                if (!stencilPasses || !depthPasses)
                    continue;
                if (s.zEnable && s.zWrite)
                    p.depth = depth;
                uint32_t keep = 0;
                for (int k = 0; k < 4; ++k) // D3DCOLORWRITEENABLE: red, green, blue, alpha
                    if (!(s.colourWrite >> k & 1))
                        keep |= 0xFFu << (k == 3 ? 24 : 16 - 8 * k);
                p.colour = (p.colour & keep) | (t.colour & ~keep);
            }
    }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * kSize + x].colour; }
};

// A point of clip space (w = 1) on the 32 x 32 viewport.
Point OnScreen(double x, double y) {
    return {(x + 1) * kSize / 2, (1 - y) * kSize / 2};
}

// ---------------------------------------------------------------- the device

class RasterStateScene : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        auto& d = Driver();
        target_ = Create("small target", kFormatA8R8G8B8, D3DDDI_RESOURCE_RENDERTARGET, kSize, kSize, 0x7C01);
        depth_ = Create("small depth", kFormatD24S8, D3DDDI_RESOURCE_ZBUFFER, kSize, kSize, 0x7C02);
        buffer_ = CreateVertexBuffer("scene vertices", kMaxVertices * sizeof(SceneVertex), 0x7C03);
        ASSERT_TRUE(target_ && depth_ && buffer_);
        const D3DDDIARG_SETRENDERTARGET rt{0, target_, 0};
        ASSERT_EQ(d.funcs.pfnSetRenderTarget(d.handle, &rt), S_OK);
        const D3DDDIARG_SETDEPTHSTENCIL depthBinding{depth_};
        ASSERT_EQ(d.funcs.pfnSetDepthStencil(d.handle, &depthBinding), S_OK);
        const D3DDDIARG_VIEWPORTINFO viewport{0, 0, kSize, kSize};
        ASSERT_EQ(d.funcs.pfnSetViewport(d.handle, &viewport), S_OK);
        const D3DDDIARG_ZRANGE range{0.0f, 1.0f};
        ASSERT_EQ(d.funcs.pfnSetZRange(d.handle, &range), S_OK);
        constexpr uint8_t kFloat2 = 1, kFloat4 = 3, kDeclColor = 4, kUsagePosition = 0, kUsageTexcoord = 5,
                          kUsageColor = 10;
        const D3DDDIVERTEXELEMENT elements[3] = {{0, 0, kFloat4, 0, kUsagePosition, 0},
                                                 {0, 16, kDeclColor, 0, kUsageColor, 0},
                                                 {0, 20, kFloat2, 0, kUsageTexcoord, 0}};
        declaration_ = CreateDeclaration(elements);
        // The fixed-function form of the same vertices: x, y, z of the position and the colour.
        constexpr uint8_t kFloat3 = 2;
        const D3DDDIVERTEXELEMENT fixedElements[2] = {{0, 0, kFloat3, 0, kUsagePosition, 0},
                                                      {0, 16, kDeclColor, 0, kUsageColor, 0}};
        fixedDeclaration_ = CreateDeclaration(fixedElements);
        constexpr uint8_t kUsagePositionT = 9;
        const D3DDDIVERTEXELEMENT screenElements[2] = {{0, 0, kFloat4, 0, kUsagePositionT, 0},
                                                       {0, 16, kDeclColor, 0, kUsageColor, 0}};
        screenDeclaration_ = CreateDeclaration(screenElements);
        {
            using namespace orx_test::vs;
            vertexShader_ = CreateVertexShader(Stream(2, 0)
                                                   .dcl(kPosition, 0, dv(0))
                                                   .dcl(kColor, 0, dv(1))
                                                   .dcl(kTexcoord, 0, dv(2))
                                                   .op(MOV, oPos(), {v(0)})
                                                   .op(MOV, oD(0), {v(1)})
                                                   .op(MOV, oT(0), {v(2)})
                                                   .end());
        }
        {
            using namespace orx_test::ps;
            const std::vector<uint32_t> tokens = Stream(2, 0).dcl(kDclPlain, dv(0)).op(MOV, doC(0), {v(0)}).end();
            D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            ASSERT_EQ(d.funcs.pfnCreatePixelShader(d.handle, &ps, tokens.data()), S_OK);
            colourShader_ = ps.ShaderHandle;
        }
        {
            using namespace orx_test::vs;
            spriteVertexShader_ = CreateVertexShader(Stream(2, 0)
                                                         .dcl(kPosition, 0, dv(0))
                                                         .dcl(kColor, 0, dv(1))
                                                         .dcl(kTexcoord, 0, dv(2))
                                                         .op(MOV, oPos(), {v(0)})
                                                         .op(MOV, oD(0), {v(1)})
                                                         .op(MOV, oPts(), {v(2).s("x")})
                                                         .op(MOV, oT(0), {v(2)})
                                                         .end());
        }
        {
            using namespace orx_test::ps;
            const std::vector<uint32_t> tokens = Stream(2, 0)
                                                     .dcl(kDclPlain, dt(0).m("xy"))
                                                     .dcl(DclSampler(2), ds(0))
                                                     .op(TEX, dr(0), {t(0), s(0)})
                                                     .op(MOV, doC(0), {r(0)})
                                                     .end();
            D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            ASSERT_EQ(d.funcs.pfnCreatePixelShader(d.handle, &ps, tokens.data()), S_OK);
            textureShader_ = ps.ShaderHandle;
        }
        checker_ = Create("checker", kFormatA8R8G8B8, D3DDDI_RESOURCE_TEXTURE, kCheckerSize, kCheckerSize, 0x7C04);
        ASSERT_TRUE(declaration_ && fixedDeclaration_ && screenDeclaration_ && vertexShader_ && colourShader_ &&
                    spriteVertexShader_ && textureShader_ && checker_);
        std::vector<uint32_t> texels(kCheckerSize * kCheckerSize);
        for (uint32_t j = 0; j < kCheckerSize; ++j)
            for (uint32_t i = 0; i < kCheckerSize; ++i)
                texels[j * kCheckerSize + i] = CheckerTexel(i, j);
        ASSERT_TRUE(Write(checker_, texels.data(), 4 * kCheckerSize, kCheckerSize));
        for (auto [state, value] : {std::pair{kAddressU, kClamp},
                                    {kAddressV, kClamp},
                                    {kMagFilter, kPoint},
                                    {kMinFilter, kPoint},
                                    {kMipFilter, kNone}}) {
            const D3DDDIARG_TEXTURESTAGESTATE ts{0, state, value};
            ASSERT_EQ(d.funcs.pfnSetTextureStageState(d.handle, &ts), S_OK);
        }
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertexShader_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, colourShader_), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(SceneVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        Rs(kRsCullMode, kCullNone);
        // What the runtime's initial state calls leave (Direct3D 9's defaults) for the states the scenes change.
        Rs(kRsZEnable, 0);
        Rs(kRsZWriteEnable, 1);
        for (uint32_t op : {kRsCcwStencilFail, kRsCcwStencilZFail, kRsCcwStencilPass})
            Rs(op, kKeep);
        Rs(kRsCcwStencilFunc, kAlways);
        Rs(kRsClipping, 1);
    }

public:
    using LoadedPixelTest::Rs;

    // Starts a scene: its vertices written to the buffer, the engine's draws counted from here.
    void Begin(const std::vector<SceneVertex>& vertices) {
        ASSERT_LE(vertices.size(), size_t(kMaxVertices));
        ASSERT_TRUE(Write(buffer_, vertices.data(), uint32_t(vertices.size() * sizeof(SceneVertex))));
        engineBefore_ = session_->Gpu().Engine().Draws3D().size();
        requested_ = 0;
    }
    void Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
        const D3DDDIARG_CLEAR clear{flags | kClearComputeRects, colour, z, stencil};
        ASSERT_EQ(Driver().funcs.pfnClear(Driver().handle, &clear, 0, nullptr), S_OK);
    }
    void Draw(uint32_t first, uint32_t triangles) {
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, first, triangles};
        ASSERT_EQ(Driver().funcs.pfnDrawPrimitive(Driver().handle, &draw, nullptr), S_OK);
        ++requested_;
    }
    void DrawPoints(uint32_t first, uint32_t points) {
        const D3DDDIARG_DRAWPRIMITIVE draw{kPointList, first, points};
        ASSERT_EQ(Driver().funcs.pfnDrawPrimitive(Driver().handle, &draw, nullptr), S_OK);
        ++requested_;
    }
    void ClipPlane(uint32_t index, const std::array<double, 4>& plane) {
        const D3DDDIARG_SETCLIPPLANE set{index, {float(plane[0]), float(plane[1]), float(plane[2]), float(plane[3])}};
        ASSERT_EQ(Driver().funcs.pfnSetClipPlane(Driver().handle, &set), S_OK);
    }
    // The sprites' programs (the point size from the vertex, the checker sampled at t0) or the colour programs.
    void UseSpriteProgram(bool sprites) {
        auto& d = Driver();
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, sprites ? spriteVertexShader_ : vertexShader_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, sprites ? textureShader_ : colourShader_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, 0, sprites ? checker_ : nullptr), S_OK);
    }
    // Fixed-function processing of the vertices' x, y, z (lighting off, stage 0 passing the diffuse colour on)
    // under the world, view and projection matrices given, or the colour programs again.
    void UseFixedFunction(bool fixed, const std::array<std::array<float, 16>, 3>& transforms = {}) {
        auto& d = Driver();
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, fixed ? fixedDeclaration_ : declaration_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, fixed ? nullptr : vertexShader_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, fixed ? nullptr : colourShader_), S_OK);
        if (!fixed)
            return;
        constexpr uint32_t kTsWorld = 256, kTsView = 2, kTsProjection = 3;
        const uint32_t which[3] = {kTsWorld, kTsView, kTsProjection};
        for (int k = 0; k < 3; ++k) {
            D3DDDIARG_SETTRANSFORM t{which[k], {}};
            std::copy(transforms[k].begin(), transforms[k].end(), t.Matrix);
            ASSERT_EQ(d.funcs.pfnSetTransform(d.handle, &t), S_OK);
        }
        constexpr uint32_t kRsLighting = 137, kColorOp = 1, kColorArg1 = 2, kAlphaOp = 4, kAlphaArg1 = 5,
                           kSelectArg1 = 2, kArgDiffuse = 0;
        Rs(kRsLighting, 0);
        for (auto [state, value] : {std::pair{kColorOp, kSelectArg1},
                                    {kColorArg1, kArgDiffuse},
                                    {kAlphaOp, kSelectArg1},
                                    {kAlphaArg1, kArgDiffuse}}) {
            const D3DDDIARG_TEXTURESTAGESTATE ts{0, state, value};
            ASSERT_EQ(d.funcs.pfnSetTextureStageState(d.handle, &ts), S_OK);
        }
    }
    // Pretransformed vertices (x, y, z, 1/w on the screen) without programs, or the colour programs again.
    void UsePretransformed(bool screen) {
        auto& d = Driver();
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, screen ? screenDeclaration_ : declaration_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, screen ? nullptr : vertexShader_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, screen ? nullptr : colourShader_), S_OK);
    }
    // Submits, waits for the engine, checks that it drew every draw and refused none, reads the target back.
    std::vector<uint32_t> Finish() {
        auto& d = Driver();
        auto& gpu = session_->Gpu();
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        EXPECT_EQ(gpu.WaitForFence(gpu.LastSubmittedFence()), STATUS_SUCCESS);
        const auto& done = gpu.Engine().Draws3D();
        EXPECT_EQ(done.size() - engineBefore_, requested_) << "the engine's draws";
        for (size_t i = engineBefore_; i < done.size(); ++i) {
            EXPECT_EQ(done[i].refused, nullptr) << "draw " << i - engineBefore_ << ": " << done[i].refused;
            EXPECT_EQ(done[i].pixelsRefused, nullptr)
                << "draw " << i - engineBefore_ << " pixels: " << done[i].pixelsRefused << " 0x" << std::hex
                << done[i].pixelDetail;
        }
        ExpectNoEngineFaults();
        std::vector<uint32_t> pixels(kSize * kSize, 0);
        D3DDDIARG_LOCK lock{};
        lock.hResource = target_;
        lock.Flags = D3DDDI_LOCK_READONLY;
        EXPECT_EQ(d.funcs.pfnLock(d.handle, &lock), S_OK);
        if (lock.pSurfData == nullptr)
            return pixels;
        for (int y = 0; y < kSize; ++y)
            std::memcpy(&pixels[size_t(y) * kSize],
                        static_cast<const uint8_t*>(lock.pSurfData) + size_t(y) * lock.Pitch, kSize * 4);
        const D3DDDIARG_UNLOCK unlock{target_, 0, 0};
        EXPECT_EQ(d.funcs.pfnUnlock(d.handle, &unlock), S_OK);
        return pixels;
    }
    // Every pixel against the reference, exactly (RGB; the target's alpha too); `drawn` the least number of pixels
    // that must differ from the clear colour.
    void Compare(const std::vector<uint32_t>& found, const std::function<uint32_t(int, int)>& want, int drawn) {
        int wrong = 0, notBackground = 0;
        std::string first;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const uint32_t f = found[size_t(y) * kSize + x], w = want(x, y);
                notBackground += w != kBackground;
                if (f != w && wrong++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d): found %08X, expected %08X", x, y, f, w);
                    first = text;
                }
            }
        EXPECT_EQ(wrong, 0) << "first at " << first;
        EXPECT_GE(notBackground, drawn) << "the scene draws too little to show anything";
    }

    static constexpr uint32_t kMaxVertices = 64;
    D3DDDI_HANDLE target_ = nullptr, depth_ = nullptr, buffer_ = nullptr;
    D3DDDI_HANDLE declaration_ = nullptr, fixedDeclaration_ = nullptr, screenDeclaration_ = nullptr,
                  vertexShader_ = nullptr, colourShader_ = nullptr;
    D3DDDI_HANDLE spriteVertexShader_ = nullptr, textureShader_ = nullptr, checker_ = nullptr;
    size_t engineBefore_ = 0, requested_ = 0;
};

// Vertices of a flat triangle of clip space (w = 1) and its screen form for the reference.
void AddTriangle(std::vector<SceneVertex>* v, std::vector<ScreenTriangle>* t, std::array<double, 6> xy, double z,
                 uint32_t colour) {
    ScreenTriangle s{{}, z, colour};
    for (int i = 0; i < 3; ++i) {
        v->push_back({float(xy[2 * i]), float(xy[2 * i + 1]), float(z), 1.0f, colour, 0.0f, 0.0f});
        s.p[i] = OnScreen(xy[2 * i], xy[2 * i + 1]);
    }
    t->push_back(s);
}

// ---------------------------------------------------------------- the scenes

struct Scene {
    const char* name;
    void (*run)(RasterStateScene& t);
};

// A shadow volume by the depth-fail method: an occluder writes depth 0.4 over the left part; with colour and
// depth writes off and two-sided stencil, a clockwise triangle at 0.6 increments where the depth test fails and a
// counter-clockwise one decrements there (and increments where it passes); then EQUAL 1 draws one colour and
// EQUAL 0xFF (the decrement's wrap) another over the whole target.
void ShadowVolume(RasterStateScene& t) {
    std::vector<SceneVertex> v;
    std::vector<ScreenTriangle> tri;
    AddTriangle(&v, &tri, {-1.2, 1.2, 0.1, 1.2, -1.2, -1.3}, 0.4, 0xFF806040);  // occluder
    AddTriangle(&v, &tri, {-0.9, 0.8, 0.8, 0.5, -0.6, -0.9}, 0.6, 0xFFFFFFFF);  // clockwise volume side
    AddTriangle(&v, &tri, {-0.7, 0.9, -0.8, -0.5, 0.9, -0.2}, 0.6, 0xFFFFFFFF); // counter-clockwise side
    AddTriangle(&v, &tri, {-1.5, 1.5, 1.5, 1.5, -1.5, -1.5}, 0.5, 0xFF20C040);  // EQUAL 1, two halves
    AddTriangle(&v, &tri, {1.5, 1.5, 1.5, -1.5, -1.5, -1.5}, 0.5, 0xFF20C040);
    AddTriangle(&v, &tri, {-1.5, 1.5, 1.5, 1.5, -1.5, -1.5}, 0.5, 0xFFC02060); // EQUAL 0xFF
    AddTriangle(&v, &tri, {1.5, 1.5, 1.5, -1.5, -1.5, -1.5}, 0.5, 0xFFC02060);
    ASSERT_LT(orx_test::d3d9::Area(tri[1].p) * orx_test::d3d9::Area(tri[2].p), 0) << "the sides' windings";
    t.Begin(v);
    Reference ref;
    States s;
    const uint32_t clearFlags = kClearTarget | kClearZBuffer | kClearStencil;
    t.Clear(clearFlags, kBackground, 1.0f, 0);
    ref.Clear(clearFlags, kBackground, 1.0f, 0);
    s.zEnable = true;
    t.Rs(kRsZEnable, 1);
    t.Rs(kRsZFunc, kLessEqual);
    t.Draw(0, 1);
    ref.Draw(s, tri[0]);

    s.zWrite = false;
    s.colourWrite = 0;
    s.stencil = s.twoSided = true;
    s.front = {kAlways, kKeep, kIncr, kKeep};
    s.back = {kAlways, kKeep, kDecr, kIncr};
    t.Rs(kRsZWriteEnable, 0);
    t.Rs(kRsColorWriteEnable, 0);
    t.Rs(kRsStencilEnable, 1);
    t.Rs(kRsTwoSidedStencil, 1);
    t.Rs(kRsStencilFunc, kAlways);
    t.Rs(kRsStencilZFail, kIncr);
    t.Rs(kRsCcwStencilFunc, kAlways);
    t.Rs(kRsCcwStencilZFail, kDecr);
    t.Rs(kRsCcwStencilPass, kIncr);
    t.Draw(3, 2);
    ref.Draw(s, tri[1]);
    ref.Draw(s, tri[2]);

    s.zEnable = false;
    s.colourWrite = 0xF;
    s.twoSided = false;
    s.front = {kEqual, kKeep, kKeep, kKeep};
    s.ref = 1;
    t.Rs(kRsZEnable, 0);
    t.Rs(kRsColorWriteEnable, 0xF);
    t.Rs(kRsTwoSidedStencil, 0);
    t.Rs(kRsStencilFunc, kEqual);
    t.Rs(kRsStencilZFail, kKeep);
    t.Rs(kRsStencilRef, 1);
    t.Draw(9, 2);
    ref.Draw(s, tri[3]);
    ref.Draw(s, tri[4]);
    s.ref = 0xFF;
    t.Rs(kRsStencilRef, 0xFF);
    t.Draw(15, 2);
    ref.Draw(s, tri[5]);
    ref.Draw(s, tri[6]);

    const std::vector<uint32_t> found = t.Finish();
    int ones = 0, wrapped = 0;
    for (const Pixel& p : ref.pixels)
        ones += p.stencil == 1, wrapped += p.stencil == 0xFF;
    ASSERT_GT(ones, 8);
    ASSERT_GT(wrapped, 8);
    t.Compare(
        found, [&](int x, int y) { return ref.At(x, y); }, 40);

    t.Rs(kRsZWriteEnable, 1);
    t.Rs(kRsStencilEnable, 0);
    t.Rs(kRsStencilFunc, kAlways);
    t.Rs(kRsStencilRef, 0);
    t.Rs(kRsCcwStencilFunc, kAlways);
    t.Rs(kRsCcwStencilZFail, kKeep);
    t.Rs(kRsCcwStencilPass, kKeep);
}

// STENCILFUNC NEVER draws nothing, and its STENCILFAIL operation (REPLACE 0x35 through write mask 0x0F over a
// stencil cleared to 0xA0) still writes; EQUAL 0xA5 under mask 0xFF then draws exactly where the first one reached.
void StencilNeverDrawsNothing(RasterStateScene& t) {
    std::vector<SceneVertex> v;
    std::vector<ScreenTriangle> tri;
    AddTriangle(&v, &tri, {-0.8, 0.7, 0.6, 0.9, 0.1, -0.8}, 0.5, 0xFFE0E000);
    AddTriangle(&v, &tri, {-1.5, 1.5, 1.5, 1.5, -1.5, -1.5}, 0.5, 0xFF3050F0);
    AddTriangle(&v, &tri, {1.5, 1.5, 1.5, -1.5, -1.5, -1.5}, 0.5, 0xFF3050F0);
    t.Begin(v);
    Reference ref;
    States s;
    const uint32_t clearFlags = kClearTarget | kClearStencil;
    t.Clear(clearFlags, kBackground, 1.0f, 0xA0);
    ref.Clear(clearFlags, kBackground, 1.0f, 0xA0);
    s.stencil = true;
    s.front = {kNever, kReplace, kKeep, kKeep};
    s.ref = 0x35;
    s.writeMask = 0x0F;
    t.Rs(kRsStencilEnable, 1);
    t.Rs(kRsStencilFunc, kNever);
    t.Rs(kRsStencilFail, kReplace);
    t.Rs(kRsStencilRef, 0x35);
    t.Rs(kRsStencilWriteMask, 0x0F);
    t.Draw(0, 1);
    ref.Draw(s, tri[0]);
    s.front = {kEqual, kKeep, kKeep, kKeep};
    s.ref = 0xA5;
    s.writeMask = 0xFF;
    t.Rs(kRsStencilFunc, kEqual);
    t.Rs(kRsStencilFail, kKeep);
    t.Rs(kRsStencilRef, 0xA5);
    t.Rs(kRsStencilWriteMask, 0xFF);
    t.Draw(3, 2);
    ref.Draw(s, tri[1]);
    ref.Draw(s, tri[2]);
    const std::vector<uint32_t> found = t.Finish();
    t.Compare(
        found, [&](int x, int y) { return ref.At(x, y); }, 40);
    t.Rs(kRsStencilEnable, 0);
    t.Rs(kRsStencilFunc, kAlways);
    t.Rs(kRsStencilRef, 0);
}

// A vertex of clip space.
struct Clip4 {
    double x, y, z, w;
};

// Direct3D 9's clipping of a polygon of clip space to 0 <= z <= w (and, for the test's planes, a . (x, y, z, w) >= 0
// each), then its projection on the viewport: the part that shows, as a fan of screen triangles.
std::vector<std::array<Point, 3>> ClippedFan(std::vector<Clip4> polygon,
                                             const std::vector<std::array<double, 4>>& planes) {
    std::vector<std::array<double, 4>> all = {{0, 0, 1, 0}, {0, 0, -1, 1}};
    all.insert(all.end(), planes.begin(), planes.end());
    for (const auto& a : all) {
        std::vector<Clip4> kept;
        for (size_t i = 0; i < polygon.size(); ++i) {
            const Clip4& p = polygon[i];
            const Clip4& q = polygon[(i + 1) % polygon.size()];
            const double dp = a[0] * p.x + a[1] * p.y + a[2] * p.z + a[3] * p.w;
            const double dq = a[0] * q.x + a[1] * q.y + a[2] * q.z + a[3] * q.w;
            if (dp >= 0)
                kept.push_back(p);
            if ((dp >= 0) != (dq >= 0)) {
                const double t = dp / (dp - dq);
                kept.push_back(
                    {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t, p.w + (q.w - p.w) * t});
            }
        }
        polygon = kept;
    }
    std::vector<std::array<Point, 3>> fan;
    for (size_t i = 1; i + 1 < polygon.size(); ++i) {
        std::array<Point, 3> t;
        for (int k = 0; k < 3; ++k) {
            const Clip4& c = polygon[k == 0 ? 0 : i + k - 1];
            t[k] = OnScreen(c.x / c.w, c.y / c.w);
        }
        fan.push_back(t);
    }
    return fan;
}

bool FanCovers(const std::vector<std::array<Point, 3>>& fan, int x, int y) {
    for (const auto& t : fan)
        if (orx_test::d3d9::Covers(t.data(), x, y))
            return true;
    return false;
}

// Coplanar decals over a sloped quad (z = 0.45 + 0.25 x, LESS, depth writes on): Direct3D 9 offsets a triangle's
// depth by DEPTHBIAS + SLOPESCALEDEPTHBIAS x its largest depth slope (here 0.25 / 16 per pixel along x). A decal
// biased towards the eye (DEPTHBIAS -0.01, and one with slope bias -1 alone) shows over the quad; one biased away
// (+0.01, and slope bias +1) is hidden; a decal over the clear depth with slope bias -2 shows too.
void BiasedDecals(RasterStateScene& t) {
    auto plane = [](double x) { return 0.45 + 0.25 * x; };
    std::vector<SceneVertex> v;
    std::vector<std::array<Point, 3>> tri;
    auto add = [&](std::array<double, 6> xy, uint32_t colour) {
        std::array<Point, 3> s;
        for (int i = 0; i < 3; ++i) {
            v.push_back({float(xy[2 * i]), float(xy[2 * i + 1]), float(plane(xy[2 * i])), 1.0f, colour, 0, 0});
            s[i] = OnScreen(xy[2 * i], xy[2 * i + 1]);
        }
        tri.push_back(s);
    };
    constexpr uint32_t kBase = 0xFF404040, kNearer = 0xFF30D030, kSlopeNearer = 0xFF3030D0, kAway = 0xFFD03030;
    add({-0.9, 0.9, 0.9, 0.9, -0.9, -0.9}, kBase);
    add({0.9, 0.9, 0.9, -0.9, -0.9, -0.9}, kBase);
    add({-0.8, 0.8, -0.1, 0.7, -0.7, 0.05}, kNearer);           // DEPTHBIAS -0.01
    add({0.1, 0.75, 0.8, 0.8, 0.7, 0.1}, kAway);                // DEPTHBIAS +0.01
    add({-0.75, -0.1, -0.05, -0.15, -0.6, -0.8}, kSlopeNearer); // slope bias -1
    add({0.15, -0.1, 0.8, -0.2, 0.6, -0.85}, kAway);            // slope bias +1
    t.Begin(v);
    t.Clear(kClearTarget | kClearZBuffer, kBackground, 1.0f, 0);
    t.Rs(kRsZEnable, 1);
    t.Rs(kRsZFunc, kLess);
    t.Draw(0, 2);
    const struct { float bias, slope; } decals[4] = {{-0.01f, 0}, {0.01f, 0}, {0, -1.0f}, {0, 1.0f}};
    for (uint32_t k = 0; k < 4; ++k) {
        t.Rs(kRsDepthBias, FloatBits(decals[k].bias));
        t.Rs(kRsSlopeScaleDepthBias, FloatBits(decals[k].slope));
        t.Draw(6 + 3 * k, 1);
    }
    const std::vector<uint32_t> found = t.Finish();
    t.Compare(
        found,
        [&](int x, int y) {
            if (orx_test::d3d9::Covers(tri[2].data(), x, y))
                return kNearer;
            if (orx_test::d3d9::Covers(tri[4].data(), x, y))
                return kSlopeNearer;
            if (orx_test::d3d9::Covers(tri[0].data(), x, y) || orx_test::d3d9::Covers(tri[1].data(), x, y))
                return kBase;
            return kBackground;
        },
        200);
    t.Rs(kRsDepthBias, 0);
    t.Rs(kRsSlopeScaleDepthBias, 0);
    t.Rs(kRsZFunc, kLessEqual);
    t.Rs(kRsZEnable, 0);
}

// A quad from behind the eye (w = -1) to the distance (w = 3), its depth z = w - 0.5 (a near plane at w = 0.5),
// and a triangle whose apex lies past the far plane (z 1.6 at w = 1): Direct3D 9 draws the parts with 0 <= z <= w,
// projected (the reference clips the polygons itself).
void NearAndFarPlanes(RasterStateScene& t) {
    const std::vector<Clip4> quad = {
        {-0.6, -0.8, -1.5, -1}, {-1.8, 0.9, 2.5, 3}, {1.8, 0.9, 2.5, 3}, {0.6, -0.8, -1.5, -1}};
    const std::vector<Clip4> far = {{-0.9, -0.95, 0.5, 1}, {0.0, 0.9, 1.6, 1}, {0.9, -0.95, 0.5, 1}};
    constexpr uint32_t kQuad = 0xFFC0A020, kFar = 0xFF2080E0;
    std::vector<SceneVertex> v;
    for (int k : {0, 1, 2, 0, 2, 3})
        v.push_back({float(quad[k].x), float(quad[k].y), float(quad[k].z), float(quad[k].w), kQuad, 0, 0});
    for (const Clip4& c : far)
        v.push_back({float(c.x), float(c.y), float(c.z), float(c.w), kFar, 0, 0});
    const auto quadFan = ClippedFan(quad, {}), farFan = ClippedFan(far, {});
    t.Begin(v);
    t.Clear(kClearTarget, kBackground, 1.0f, 0);
    t.Draw(0, 2);
    t.Draw(6, 1);
    const std::vector<uint32_t> found = t.Finish();
    t.Compare(
        found,
        [&](int x, int y) { return FanCovers(farFan, x, y)    ? kFar
                                   : FanCovers(quadFan, x, y) ? kQuad
                                                              : kBackground; },
        200);
}

// User clip planes 0 and 2 (CLIPPLANEENABLE 0b101) over a sloped quad: x + 0.5 y + 0.1 w >= 0, and y - z + 0.23 w
// >= 0, whose depth term is negative; the planes are in clip space, as for every programmable vertex shader.
void UserClipPlanes(RasterStateScene& t) {
    const std::array<double, 4> first = {1, 0.5, 0, 0.1}, second = {0, 1, -1, 0.23};
    const std::vector<Clip4> quad = {
        {-0.8, 0.8, 0.26, 1}, {0.8, 0.8, 0.74, 1}, {0.8, -0.8, 0.74, 1}, {-0.8, -0.8, 0.26, 1}};
    constexpr uint32_t kQuad = 0xFF70E0A0;
    std::vector<SceneVertex> v;
    for (int k : {0, 1, 2, 0, 2, 3})
        v.push_back({float(quad[k].x), float(quad[k].y), float(quad[k].z), float(quad[k].w), kQuad, 0, 0});
    const auto fan = ClippedFan(quad, {first, second});
    const auto whole = ClippedFan(quad, {});
    t.Begin(v);
    t.Clear(kClearTarget, kBackground, 1.0f, 0);
    t.ClipPlane(0, first);
    t.ClipPlane(1, {0, 0, 1, 0}); // not enabled
    t.ClipPlane(2, second);
    t.Rs(kRsClipPlaneEnable, 0b101);
    t.Draw(0, 2);
    const std::vector<uint32_t> found = t.Finish();
    int cut = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            cut += FanCovers(whole, x, y) && !FanCovers(fan, x, y);
    ASSERT_GT(cut, 100) << "the planes cut little of the quad";
    t.Compare(
        found, [&](int x, int y) { return FanCovers(fan, x, y) ? kQuad : kBackground; }, 100);
    t.Rs(kRsClipPlaneEnable, 0);
}

// One user clip plane, x - 0.4 >= 0, over two quads drawn one after the other into one frame, the upper one under
// fixed function and the lower one under a vertex shader (`shaderFirst` the other order). Direct3D 9 takes the
// plane in world space for fixed-function vertex processing and in clip space for a vertex shader: under a
// projection that scales x by 1/4 (world and view identity) the fixed-function quad is cut at the clip-space plane
// (4, 0, 0, -0.4), the shader's at (1, 0, 0, -0.4).
void ClipPlaneUnderFixedFunctionAndShader(RasterStateScene& t, bool shaderFirst) {
    constexpr double kScaleX = 0.25;
    const std::array<double, 4> plane = {1, 0, 0, -0.4};
    const std::array<double, 4> fixedInClip = {plane[0] / kScaleX, plane[1], plane[2], plane[3]};
    const auto quad = [](double top, double bottom) {
        return std::vector<Clip4>{
            {-0.8, top, 0.5, 1}, {0.8, top, 0.5, 1}, {0.8, bottom, 0.5, 1}, {-0.8, bottom, 0.5, 1}};
    };
    const std::vector<Clip4> upper = quad(0.9, 0.1), lower = quad(-0.1, -0.9);
    constexpr uint32_t kFixed = 0xFFA0C050, kShader = 0xFF5070E0;
    constexpr float I = 1, O = 0;
    const std::array<std::array<float, 16>, 3> transforms = {
        {{I, O, O, O, O, I, O, O, O, O, I, O, O, O, O, I},
         {I, O, O, O, O, I, O, O, O, O, I, O, O, O, O, I},
         {float(kScaleX), O, O, O, O, I, O, O, O, O, I, O, O, O, O, I}}};
    const auto fixedFan = ClippedFan(upper, {fixedInClip}), shaderFan = ClippedFan(lower, {plane});
    const auto fixedAsShader = ClippedFan(upper, {plane});
    int differ = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            differ += FanCovers(fixedFan, x, y) != FanCovers(fixedAsShader, x, y);
    ASSERT_GT(differ, 40) << "the two rules cut the quad alike";
    // The fixed-function vertices are in world space: x scaled back by the projection's 1/4.
    std::vector<SceneVertex> v;
    for (bool fixed : {!shaderFirst, shaderFirst})
        for (int i : {0, 1, 2, 0, 2, 3}) {
            const Clip4& c = fixed ? upper[i] : lower[i];
            v.push_back(
                {float(fixed ? c.x / kScaleX : c.x), float(c.y), float(c.z), 1.0f, fixed ? kFixed : kShader, 0, 0});
        }
    t.Begin(v);
    t.Clear(kClearTarget, kBackground, 1.0f, 0);
    t.ClipPlane(0, plane);
    t.Rs(kRsClipPlaneEnable, 1);
    t.UseFixedFunction(!shaderFirst, transforms);
    t.Draw(0, 2);
    t.UseFixedFunction(shaderFirst, transforms);
    t.Draw(6, 2);
    const std::vector<uint32_t> found = t.Finish();
    t.UseFixedFunction(false);
    t.Rs(kRsClipPlaneEnable, 0);
    t.Compare(
        found,
        [&](int x, int y) {
            return FanCovers(fixedFan, x, y) ? kFixed : FanCovers(shaderFan, x, y) ? kShader : kBackground;
        },
        100);
}

// A vertex shader's clip plane (clip space, x - 0.4 >= 0) right after a draw of pretransformed vertices under the
// same plane: the shader's quad is cut where Direct3D 9 cuts it in clip space. The pretransformed triangle lies
// outside the target, so that only the shader's quad shows whatever the plane does to it.
void ShaderClipPlaneAfterAPretransformedDraw(RasterStateScene& t) {
    const std::array<double, 4> plane = {1, 0, 0, -0.4};
    const std::vector<Clip4> quad = {
        {-0.8, 0.8, 0.5, 1}, {0.8, 0.8, 0.5, 1}, {0.8, -0.8, 0.5, 1}, {-0.8, -0.8, 0.5, 1}};
    constexpr uint32_t kQuad = 0xFF5070E0, kOutside = 0xFFFF00FF;
    std::vector<SceneVertex> v = {
        {40, 2, 0.5f, 1, kOutside, 0, 0}, {60, 2, 0.5f, 1, kOutside, 0, 0}, {40, 20, 0.5f, 1, kOutside, 0, 0}};
    for (int i : {0, 1, 2, 0, 2, 3})
        v.push_back({float(quad[i].x), float(quad[i].y), float(quad[i].z), 1.0f, kQuad, 0, 0});
    const auto fan = ClippedFan(quad, {plane});
    t.Begin(v);
    t.Clear(kClearTarget, kBackground, 1.0f, 0);
    t.ClipPlane(0, plane);
    t.Rs(kRsClipPlaneEnable, 1);
    t.UsePretransformed(true);
    t.Draw(0, 1);
    t.UsePretransformed(false);
    t.Draw(3, 2);
    const std::vector<uint32_t> found = t.Finish();
    t.Rs(kRsClipPlaneEnable, 0);
    t.Compare(
        found, [&](int x, int y) { return FanCovers(fan, x, y) ? kQuad : kBackground; }, 100);
}

// Two point sprites of 8 and 11 pixels with a 4 x 4 checker texture, point sampled: Direct3D 9 gives each pixel
// of a sprite the coordinates (u, v) of its centre across the sprite, (0, 0) at the top-left corner and (1, 1) at
// the bottom-right, and the texel floor(4 u), floor(4 v).
void PointSprites(RasterStateScene& t) {
    struct Sprite {
        double x, y, size; // screen centre, pixels
    };
    const Sprite sprites[2] = {{8.5, 9.25, 8}, {21.25, 20.5, 11}};
    std::vector<SceneVertex> v;
    for (const Sprite& s : sprites)
        v.push_back({float(s.x / 16 - 1), float(1 - s.y / 16), 0.5f, 1.0f, 0xFFFFFFFF, float(s.size), 0});
    t.Begin(v);
    t.Clear(kClearTarget, kBackground, 1.0f, 0);
    t.UseSpriteProgram(true);
    t.Rs(kRsPointSpriteEnable, 1);
    t.DrawPoints(0, 2);
    const std::vector<uint32_t> found = t.Finish();
    t.UseSpriteProgram(false);
    t.Rs(kRsPointSpriteEnable, 0);
    t.Compare(
        found,
        [&](int x, int y) {
            for (const Sprite& s : sprites) {
                const double left = s.x - s.size / 2, top = s.y - s.size / 2;
                // Centres c with left <= c < left + size (the top-left rule of a point's square).
                if (x < std::ceil(left) || x >= std::ceil(left + s.size) || y < std::ceil(top) ||
                    y >= std::ceil(top + s.size))
                    continue;
                const double u = (x - left) / s.size, v = (y - top) / s.size;
                return CheckerTexel(uint32_t(std::floor(4 * u)), uint32_t(std::floor(4 * v)));
            }
            return kBackground;
        },
        100);
}

// Points of D3DRS_POINTSIZE 6 from a shader that writes no size, with the point-size limits the device was created
// with: Direct3D 9's defaults (1 to 64) leave the size as it is, a square of 6 x 6 pixels around each centre.
void PointsOfTheRenderStateSize(RasterStateScene& t) {
    constexpr double kPointSize = 6;
    const Point centres[2] = {{9.5, 10}, {22, 21.5}};
    constexpr uint32_t kPoint = 0xFFE0A040;
    std::vector<SceneVertex> v;
    for (const Point& c : centres)
        v.push_back({float(c.x / 16 - 1), float(1 - c.y / 16), 0.5f, 1.0f, kPoint, 0, 0});
    t.Begin(v);
    t.Clear(kClearTarget, kBackground, 1.0f, 0);
    t.Rs(kRsPointSize, FloatBits(float(kPointSize)));
    t.DrawPoints(0, 2);
    const std::vector<uint32_t> found = t.Finish();
    t.Rs(kRsPointSize, FloatBits(1.0f));
    t.Compare(
        found,
        [&](int x, int y) {
            for (const Point& c : centres) {
                const double left = c.x - kPointSize / 2, top = c.y - kPointSize / 2;
                if (x >= std::ceil(left) && x < std::ceil(left + kPointSize) && y >= std::ceil(top) &&
                    y < std::ceil(top + kPointSize))
                    return kPoint;
            }
            return kBackground;
        },
        60);
}

const Scene kScenes[] = {
    {"a two-sided stencil shadow volume, then EQUAL tests", ShadowVolume},
    {"STENCILFUNC NEVER draws nothing but runs its fail operation", StencilNeverDrawsNothing},
    {"coplanar decals under depth bias and slope-scaled bias", BiasedDecals},
    {"a quad through the near plane and a triangle through the far one", NearAndFarPlanes},
    {"two user clip planes cutting a quad", UserClipPlanes},
    {"point sprites with a checker texture", PointSprites},
    {"points of the render state's size under the default limits", PointsOfTheRenderStateSize},
    {"a clip plane under fixed function, then under a vertex shader",
     [](RasterStateScene& t) { ClipPlaneUnderFixedFunctionAndShader(t, false); }},
    {"a clip plane under a vertex shader, then under fixed function",
     [](RasterStateScene& t) { ClipPlaneUnderFixedFunctionAndShader(t, true); }},
    {"a vertex shader's clip plane right after a pretransformed draw", ShaderClipPlaneAfterAPretransformedDraw},
};

TEST_F(RasterStateScene, EachSceneDrawsDirect3DsPictureInBothOrders) {
    const size_t n = std::size(kScenes);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < n; ++i) {
            const Scene& scene = kScenes[pass == 0 ? i : n - 1 - i];
            SCOPED_TRACE(std::string(scene.name) + (pass == 0 ? " (first order)" : " (reversed)"));
            scene.run(*this);
            if (HasFatalFailure())
                return;
        }
}

} // namespace

} // namespace raster_state_scene_test
