// Stencil, depth bias, clipping, user clip planes and point sprites through the loaded modules' device functions
// into a 32 x 32 target, read back through a lock and compared pixel by pixel with Direct3D 9's picture computed
// here:
//   - the stencil: (reference & mask) func (stored & mask), then the depth test; the operation on a stencil fail,
//     a depth fail or a pass written through the write mask; with D3DRS_TWOSIDEDSTENCILMODE the counter-clockwise
//     triangles take the CCW_ states;
//   - coverage by the top-left rule with pixel centres at integer coordinates (d3d9_coverage.h); the viewport maps
//     clip space to X = (x / w + 1) 16, Y = (1 - y / w) 16 and z / w to the depth;
//   - every triangle is flat coloured (its vertices share a D3DCOLOR), so a drawn pixel has its colour exactly.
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
constexpr uint32_t kNever = 1, kLessEqual = 4, kEqual = 3, kAlways = 8;
constexpr uint32_t kKeep = 1, kZero = 2, kReplace = 3, kIncrSat = 4, kDecrSat = 5, kInvert = 6, kIncr = 7, kDecr = 8;
constexpr uint32_t kCullNone = 1;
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
        const D3DDDIARG_SETDEPTHSTENCIL ds{depth_};
        ASSERT_EQ(d.funcs.pfnSetDepthStencil(d.handle, &ds), S_OK);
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
        ASSERT_TRUE(declaration_ && vertexShader_ && colourShader_);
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
    D3DDDI_HANDLE declaration_ = nullptr, vertexShader_ = nullptr, colourShader_ = nullptr;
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

const Scene kScenes[] = {
    {"a two-sided stencil shadow volume, then EQUAL tests", ShadowVolume},
    {"STENCILFUNC NEVER draws nothing but runs its fail operation", StencilNeverDrawsNothing},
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
