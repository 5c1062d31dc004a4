// Cube and volume textures through the loaded modules: resources created with the cube-map and volume flags, each
// face and slice written through a lock, sampled by the fixed-function stage (a three-component coordinate set,
// D3DTOP_SELECTARG1 of the texture) and by a ps_2_0 texld from a cube or volume sampler, drawn into a small target
// and read back. Pretransformed quads (w = 1) carry a coordinate linear across them, so pixel (x, y) reads the
// coordinate at its centre. The reference computes every pixel from Direct3D 9's rules: a cube direction reads the
// face of its largest component with (s, t) by the cube-map table, clamped inside the face; a volume reads slice
// floor(w depth) with point filtering and mixes the two slices around w depth - 1/2 with linear filtering, the slice
// under D3DSAMP_ADDRESSW. A pixel whose direction lies within a rounding step of a face edge, or whose point sample
// lies on a texel edge, is not judged.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "support/ps_token_builder.h"
#include "support/texture_sampling.h"
#include "tests/endtoend/pixel_fixture.h"

namespace draw_cube_volume_test {
namespace {

using namespace orx_test::pixels;
using Mode = orx_test::sampling::AddressMode;

constexpr uint32_t kA8R8G8B8 = 21;
constexpr int kTargetWidth = 64, kTargetHeight = 32;
constexpr uint32_t kBackground = 0xFF102030;
// D3DTEXTURESTAGESTATETYPE and the sampler states as the device function takes them, and their values.
constexpr uint32_t kColorOp = 1, kColorArg1 = 2, kAlphaOp = 4, kAlphaArg1 = 5, kAddressU = 13, kAddressV = 14,
                   kMagFilter = 16, kMinFilter = 17, kMipFilter = 18, kAddressW = 25;
constexpr uint32_t kSelectArg1 = 2, kDisable = 1, kArgTexture = 2;
constexpr uint32_t kWrap = 1, kMirror = 2, kClamp = 3, kPoint = 1, kLinear = 2, kNone = 0;
constexpr uint32_t kTriangleList = 4, kClearTarget = 1;
constexpr uint32_t kRsCullMode = 22, kRsZEnable = 7, kRsLighting = 137, kCullNone = 1;
constexpr uint32_t kSamplerCube = 3, kSamplerVolume = 4; // D3DSAMPLER_TEXTURE_TYPE

// A pretransformed vertex with a three-component coordinate set.
struct Vertex {
    float x, y, z, rhw, u, v, w;
};

// A quad of the target, [left, left + size) x [top, top + size), whose coordinate is corner(a, b) at its corners (a
// and b -1 or 1, left / right and top / bottom): pixel (x, y) reads corner(2 (x - left) / size - 1, ...).
struct Quad {
    int left, top, size;
    std::function<std::array<double, 3>(double, double)> corner;
    std::array<double, 3> At(int x, int y) const {
        return corner(2.0 * (x - left) / size - 1, 2.0 * (y - top) / size - 1);
    }
    bool Covers(int x, int y) const { return x >= left && x < left + size && y >= top && y < top + size; }
};

// The six faces of the cube: 8 x 8, each texel of each face distinct.
constexpr uint32_t kFace = 8;
uint32_t CubeTexel(uint32_t face, uint32_t i, uint32_t j) {
    return 0xFF000000u | (40 * face + 12) << 16 | (30 * i + 9) << 8 | (30 * j + 5);
}
// The volume: 4 x 4 texels a slice, 4 slices.
constexpr uint32_t kVolume = 4, kSlices = 4;
uint32_t VolumeTexel(uint32_t i, uint32_t j, uint32_t k) {
    return 0xFF000000u | (60 * k + 20) << 16 | (55 * i + 7) << 8 | (50 * j + 30);
}

class DrawCubeVolume : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        auto& d = Driver();
        target_ = Create("small target", kA8R8G8B8, D3DDDI_RESOURCE_RENDERTARGET, kTargetWidth, kTargetHeight, 0x7D01);
        buffer_ = CreateVertexBuffer("quads", kMaxQuads * 6 * sizeof(Vertex), 0x7D02);
        ASSERT_TRUE(target_ && buffer_);
        const D3DDDIARG_SETRENDERTARGET rt{0, target_, 0};
        ASSERT_EQ(d.funcs.pfnSetRenderTarget(d.handle, &rt), S_OK);
        const D3DDDIARG_SETDEPTHSTENCIL noDepth{nullptr};
        ASSERT_EQ(d.funcs.pfnSetDepthStencil(d.handle, &noDepth), S_OK);
        const D3DDDIARG_VIEWPORTINFO viewport{0, 0, kTargetWidth, kTargetHeight};
        ASSERT_EQ(d.funcs.pfnSetViewport(d.handle, &viewport), S_OK);
        constexpr uint8_t kFloat3 = 2, kFloat4 = 3, kUsagePositionT = 9, kUsageTexcoord = 5;
        const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kFloat4, 0, kUsagePositionT, 0},
                                                 {0, 16, kFloat3, 0, kUsageTexcoord, 0}};
        declaration_ = CreateDeclaration(elements);
        for (uint32_t type : {kSamplerCube, kSamplerVolume}) {
            using namespace orx_test::ps;
            const std::vector<uint32_t> tokens = Stream(2, 0)
                                                     .dcl(kDclPlain, dt(0).m("xyz"))
                                                     .dcl(DclSampler(type), ds(0))
                                                     .op(TEX, dr(0), {t(0), s(0)})
                                                     .op(MOV, doC(0), {r(0)})
                                                     .end();
            D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            EXPECT_EQ(d.funcs.pfnCreatePixelShader(d.handle, &ps, tokens.data()), S_OK);
            (type == kSamplerCube ? cubeShader_ : volumeShader_) = ps.ShaderHandle;
        }
        ASSERT_TRUE(declaration_ && cubeShader_ && volumeShader_);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(Vertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        Rs(kRsCullMode, kCullNone);
        Rs(kRsZEnable, 0);
        Rs(kRsLighting, 0);
        for (auto [state, value] : {std::pair{kColorOp, kSelectArg1},
                                    {kColorArg1, kArgTexture},
                                    {kAlphaOp, kSelectArg1},
                                    {kAlphaArg1, kArgTexture}})
            Tss(0, state, value);
        Tss(1, kColorOp, kDisable);
        Tss(1, kAlphaOp, kDisable);
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 0, nullptr), S_OK);
        for (D3DDDI_HANDLE h : {cubeShader_, volumeShader_})
            if (h) {
                EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, h), S_OK);
            }
        if (declaration_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration_), S_OK);
        }
        session_.reset();
    }

    // A texture of one level with the cube-map or volume flag, `surfaces` of width x height x depth each (six faces
    // or one volume), each filled through a lock of its sub-resource by write(surface, data, pitch, slice pitch).
    D3DDDI_HANDLE MakeTexture(uint32_t flag, uint32_t surfaces, uint32_t size, uint32_t depth, uintptr_t runtimeHandle,
                              const std::function<void(uint32_t, uint8_t*, uint32_t, uint32_t)>& write) {
        auto& d = Driver();
        std::vector<D3DDDI_SURFACEINFO> infos(surfaces, D3DDDI_SURFACEINFO{size, size, depth, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE create{};
        create.Format = kA8R8G8B8;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = infos.data();
        create.SurfCount = surfaces;
        create.MipLevels = 1;
        create.Flags = D3DDDI_RESOURCE_TEXTURE | flag;
        create.hResource = reinterpret_cast<D3DDDI_HANDLE>(runtimeHandle);
        EXPECT_EQ(d.funcs.pfnCreateResource(d.handle, &create), S_OK);
        if (create.hResource == reinterpret_cast<D3DDDI_HANDLE>(runtimeHandle))
            return nullptr;
        d.resources.push_back(create.hResource);
        for (uint32_t i = 0; i < surfaces; ++i) {
            D3DDDIARG_LOCK lock{};
            lock.hResource = create.hResource;
            lock.SubResourceIndex = i;
            EXPECT_EQ(d.funcs.pfnLock(d.handle, &lock), S_OK);
            if (!lock.pSurfData)
                return nullptr;
            write(i, static_cast<uint8_t*>(lock.pSurfData), lock.Pitch, lock.SlicePitch);
            const D3DDDIARG_UNLOCK unlock{create.hResource, i, 0};
            EXPECT_EQ(d.funcs.pfnUnlock(d.handle, &unlock), S_OK);
        }
        return create.hResource;
    }
    D3DDDI_HANDLE Cube() {
        return MakeTexture(D3DDDI_RESOURCE_CUBEMAP, 6, kFace, 1, 0x7D10, [](uint32_t f, uint8_t* p, uint32_t pitch, uint32_t) {
            for (uint32_t j = 0; j < kFace; ++j)
                for (uint32_t i = 0; i < kFace; ++i) {
                    const uint32_t t = CubeTexel(f, i, j);
                    std::memcpy(p + size_t(j) * pitch + 4 * i, &t, 4);
                }
        });
    }
    D3DDDI_HANDLE Volume() {
        return MakeTexture(D3DDDI_RESOURCE_VOLUME, 1, kVolume, kSlices, 0x7D11,
                           [](uint32_t, uint8_t* p, uint32_t pitch, uint32_t slicePitch) {
                               for (uint32_t k = 0; k < kSlices; ++k)
                                   for (uint32_t j = 0; j < kVolume; ++j)
                                       for (uint32_t i = 0; i < kVolume; ++i) {
                                           const uint32_t t = VolumeTexel(i, j, k);
                                           std::memcpy(p + size_t(k) * slicePitch + size_t(j) * pitch + 4 * i, &t, 4);
                                       }
                           });
    }

    // Draws the quads with `texture` on stage 0 through the fixed-function stage or `shader`, under the sampler
    // states given; reads the target back after checking that the engine drew every draw and refused none.
    std::vector<uint32_t> DrawQuads(const std::vector<Quad>& quads, D3DDDI_HANDLE texture, D3DDDI_HANDLE shader,
                                    std::initializer_list<std::pair<uint32_t, uint32_t>> samplerStates) {
        auto& d = Driver();
        std::vector<Vertex> vertices;
        for (const Quad& q : quads) {
            Vertex corner[4];
            for (int k = 0; k < 4; ++k) {
                const double a = k & 1 ? 1 : -1, b = k & 2 ? 1 : -1;
                const auto c = q.corner(a, b);
                corner[k] = {float(q.left + (k & 1 ? q.size : 0)), float(q.top + (k & 2 ? q.size : 0)), 0.5f, 1.0f,
                             float(c[0]),
                             float(c[1]),
                             float(c[2])};
            }
            vertices.insert(vertices.end(), {corner[0], corner[1], corner[2], corner[1], corner[3], corner[2]});
        }
        EXPECT_LE(quads.size(), size_t(kMaxQuads));
        EXPECT_TRUE(Write(buffer_, vertices.data(), uint32_t(vertices.size() * sizeof(Vertex))));
        for (const auto& [state, value] : samplerStates)
            Tss(0, state, value);
        EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 0, texture), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, shader), S_OK);
        const D3DDDIARG_CLEAR clear{kClearTarget, kBackground, 1.0f, 0};
        EXPECT_EQ(d.funcs.pfnClear(d.handle, &clear, 0, nullptr), S_OK);
        auto& gpu = session_->Gpu();
        const size_t before = gpu.Engine().Draws3D().size();
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, uint32_t(2 * quads.size())};
        EXPECT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        EXPECT_EQ(gpu.WaitForFence(gpu.LastSubmittedFence()), STATUS_SUCCESS);
        const auto& done = gpu.Engine().Draws3D();
        EXPECT_EQ(done.size() - before, 1u) << "the engine's draws";
        for (size_t i = before; i < done.size(); ++i) {
            EXPECT_EQ(done[i].refused, nullptr) << done[i].refused;
            EXPECT_EQ(done[i].pixelsRefused, nullptr)
                << done[i].pixelsRefused << " 0x" << std::hex << done[i].pixelDetail;
        }
        ExpectNoEngineFaults();
        std::vector<uint32_t> pixels(size_t(kTargetWidth) * kTargetHeight, 0);
        D3DDDIARG_LOCK lock{};
        lock.hResource = target_;
        lock.Flags = D3DDDI_LOCK_READONLY;
        EXPECT_EQ(d.funcs.pfnLock(d.handle, &lock), S_OK);
        if (lock.pSurfData == nullptr)
            return pixels;
        for (int y = 0; y < kTargetHeight; ++y)
            std::memcpy(&pixels[size_t(y) * kTargetWidth],
                        static_cast<const uint8_t*>(lock.pSurfData) + size_t(y) * lock.Pitch, kTargetWidth * 4);
        const D3DDDIARG_UNLOCK unlock{target_, 0, 0};
        EXPECT_EQ(d.funcs.pfnUnlock(d.handle, &unlock), S_OK);
        return pixels;
    }

    // Every pixel against want(x, y) (0: not judged) within `tolerance` steps in R, G and B; the count judged.
    int Compare(const std::vector<uint32_t>& found, const std::function<uint32_t(int, int)>& want, int tolerance) {
        int wrong = 0, judged = 0;
        std::string first;
        for (int y = 0; y < kTargetHeight; ++y)
            for (int x = 0; x < kTargetWidth; ++x) {
                const uint32_t f = found[size_t(y) * kTargetWidth + x], w = want(x, y);
                if (w == 0)
                    continue;
                ++judged;
                if (!Near(f, w, tolerance) && wrong++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d): found %08X, Direct3D %08X", x, y, f, w);
                    first = text;
                }
            }
        EXPECT_EQ(wrong, 0) << "first at " << first;
        return judged;
    }

    static constexpr uint32_t kMaxQuads = 8;
    D3DDDI_HANDLE target_ = nullptr, buffer_ = nullptr, declaration_ = nullptr, cubeShader_ = nullptr,
                  volumeShader_ = nullptr;
};

// Two 32 x 32 quads, directions (1, 1.5 b + 0.031, 1.5 a + 0.047) and (-1, ...): between them every face is read, each
// near its centre and its edges; pixels on a face edge or, under point sampling, on a texel edge are not judged.
TEST_F(DrawCubeVolume, ACubeLookupReadsTheFaceEachDirectionPointsAt) {
    const D3DDDI_HANDLE cube = Cube();
    ASSERT_NE(cube, nullptr);
    const std::vector<Quad> quads = {
        {0, 0, 32, [](double a, double b) { return std::array<double, 3>{1.0, 1.5 * b + 0.031, 1.5 * a + 0.047}; }},
        {32, 0, 32, [](double a, double b) { return std::array<double, 3>{-1.0, 1.5 * b + 0.031, 1.5 * a + 0.047}; }},
    };
    struct Case {
        const char* name;
        bool shader, linear;
    };
    for (const Case& c : {Case{"fixed function, point", false, false}, Case{"ps_2_0 texld, point", true, false},
                          Case{"fixed function, linear", false, true}, Case{"ps_2_0 texld, linear", true, true}}) {
        SCOPED_TRACE(c.name);
        const uint32_t filter = c.linear ? kLinear : kPoint;
        const auto found = DrawQuads(quads, cube, c.shader ? cubeShader_ : nullptr,
                                     {{kMagFilter, filter}, {kMinFilter, filter}, {kMipFilter, kNone}});
        uint32_t faces = 0;
        const int judged = Compare(
            found,
            [&](int x, int y) -> uint32_t {
                const Quad& q = quads[x < 32 ? 0 : 1];
                const auto dir = q.At(x, y);
                const auto l = orx_test::sampling::CubeDirection(dir[0], dir[1], dir[2]);
                const double s = l.s * kFace, t = l.t * kFace;
                if (l.margin < 0.02 ||
                    (!c.linear && (std::fabs(s - std::round(s)) < 0.02 || std::fabs(t - std::round(t)) < 0.02)))
                    return 0;
                faces |= 1u << l.face;
                return orx_test::sampling::Pack(
                    orx_test::sampling::Sample(c.linear, Mode::Clamp, l.s, l.t, kFace, kFace,
                                               [&](uint32_t i, uint32_t j) { return CubeTexel(l.face, i, j); }));
            },
            c.linear ? 2 : 0);
        EXPECT_GT(judged, 1500);
        EXPECT_EQ(faces, 0x3Fu) << "the faces the quads reach";
    }
}

// Eight 16 x 16 quads, each at one w: on slice centres (1/8, 5/8), between slices (0.3, 0.45, 0.8), past the last
// and before the first (1.1, -0.2, 1.4); u and v run over [0.02, 1.02) across each quad. Point and linear filtering,
// W addressed by wrap, mirror and clamp.
TEST_F(DrawCubeVolume, AVolumeIsReadAtItsSlicesAndBetweenThem) {
    const D3DDDI_HANDLE volume = Volume();
    ASSERT_NE(volume, nullptr);
    const double ws[8] = {0.125, 0.625, 0.3, 0.45, 0.8, 1.1, -0.2, 1.4};
    std::vector<Quad> quads;
    for (int k = 0; k < 8; ++k) {
        const double w = ws[k];
        quads.push_back({16 * (k % 4), 16 * (k / 4), 16, [w](double a, double b) {
                             return std::array<double, 3>{0.52 + 0.5 * a, 0.52 + 0.5 * b, w};
                         }});
    }
    struct Case {
        const char* name;
        bool shader, linear;
        uint32_t addressW;
        Mode mode;
    };
    for (const Case& c : {Case{"ps_2_0 texld, point, wrap", true, false, kWrap, Mode::Wrap},
                          Case{"fixed function, point, clamp", false, false, kClamp, Mode::Clamp},
                          Case{"ps_2_0 texld, linear, mirror", true, true, kMirror, Mode::Mirror},
                          Case{"fixed function, linear, wrap", false, true, kWrap, Mode::Wrap}}) {
        SCOPED_TRACE(c.name);
        const uint32_t filter = c.linear ? kLinear : kPoint;
        const auto found = DrawQuads(quads, volume, c.shader ? volumeShader_ : nullptr,
                                     {{kAddressU, kWrap},
                                      {kAddressV, kWrap},
                                      {kAddressW, c.addressW},
                                      {kMagFilter, filter},
                                      {kMinFilter, filter},
                                      {kMipFilter, kNone}});
        const int judged = Compare(
            found,
            [&](int x, int y) -> uint32_t {
                const Quad& q = quads[size_t(x / 16 + 4 * (y / 16))];
                const auto uvw = q.At(x, y);
                return orx_test::sampling::Pack(orx_test::sampling::SampleVolume(
                    c.linear, Mode::Wrap, c.mode, uvw[0], uvw[1], uvw[2], kVolume, kVolume, kSlices, VolumeTexel));
            },
            c.linear ? 2 : 0);
        EXPECT_EQ(judged, kTargetWidth * kTargetHeight);
    }
}

} // namespace
} // namespace draw_cube_volume_test
