// A textured quad through the loaded modules' device functions: a texture created and filled through a lock,
// bound with SetTexture, sampled by a ps_2_0 texld under the sampler states an application sets, drawn, presented,
// and the frame the display controller shows compared with Direct3D 9's sampling computed here: the viewport maps
// the quad to the 1024 x 768 target (X = (x + 1) W / 2, Y = (1 - y) H / 2), the coordinate is interpolated at each
// pixel centre (integer coordinates; w = 1, so the interpolation is affine), point sampling takes texel
// floor(u width), linear sampling mixes the four texels around u width - 0.5, the address modes wrap, mirror and
// clamp act on texel indices, and channels are stored as round(value x 255). Pixels outside the quad keep the
// clear colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "support/texture_sampling.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace {

namespace run = orx_tools::loaded_run;

constexpr int kWidth = 1024, kHeight = 768;
constexpr uint32_t kFormatVertexData = 100;
constexpr uint32_t kTriangleList = 4;
// D3DDECLTYPE, D3DDECLUSAGE
constexpr uint32_t kDeclFloat2 = 1, kDeclFloat3 = 2, kUsagePosition = 0, kUsageTexcoord = 5;
// Sampler states as the device function takes them (the stage-state numbers of the sampler states), and their
// values.
constexpr uint32_t kAddressU = 13, kAddressV = 14, kMagFilter = 16, kMinFilter = 17, kMipFilter = 18;
constexpr uint32_t kWrap = 1, kMirror = 2, kClamp = 3, kPoint = 1, kLinear = 2, kNone = 0;
constexpr uint32_t kTexSize = 16;

struct Vertex {
    float x, y, z, u, v;
};
// The quad x, y in [-0.25, 0.25]: screen X 384-640, Y 288-480. Its coordinates keep every pixel centre's u 16 and
// v 16 at least 1/32 texel away from a texel edge, so point sampling has one answer.
constexpr float kU0 = -0.3f, kU1 = 1.7f, kV0 = -0.45f, kV1 = 1.55f;
constexpr Vertex kQuad[6] = {
    {-0.25f, 0.25f, 0.5f, kU0, kV0}, {0.25f, 0.25f, 0.5f, kU1, kV0},  {-0.25f, -0.25f, 0.5f, kU0, kV1},
    {0.25f, 0.25f, 0.5f, kU1, kV0},  {0.25f, -0.25f, 0.5f, kU1, kV1}, {-0.25f, -0.25f, 0.5f, kU0, kV1},
};
constexpr int kLeft = 384, kRight = 640, kTop = 288, kBottom = 480; // covered: [left, right) x [top, bottom)

uint32_t TexelValue(uint32_t i, uint32_t j) {
    return 0xFF000000u | (16 * i + 5) << 16 | (15 * j + 3) << 8 | ((i * j * 7 + 40 * i) & 0xFF);
}

using Mode = orx_test::sampling::AddressMode;

uint32_t Reference(bool linear, Mode m, int x, int y) {
    if (x < kLeft || x >= kRight || y < kTop || y >= kBottom)
        return run::kClearColor;
    const double u = kU0 + (kU1 - kU0) * (x - kLeft) / double(kRight - kLeft);
    const double v = kV0 + (kV1 - kV0) * (y - kTop) / double(kBottom - kTop);
    return orx_test::sampling::Pack(orx_test::sampling::Sample(linear, m, u, v, kTexSize, kTexSize, TexelValue));
}

class DrawTexture : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<run::Session>(ORX_MODULE_DIR);
        ASSERT_TRUE(session_->Ok());
        auto& d = session_->Driver();
        const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                                 {0, 12, kDeclFloat2, 0, kUsageTexcoord, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
        ASSERT_EQ(d.funcs.pfnCreateVertexShaderDecl(d.handle, &decl, elements), S_OK);
        declaration_ = decl.ShaderHandle;
        {
            using namespace orx_test::vs;
            const std::vector<uint32_t> tokens = Stream(2, 0)
                                                     .dcl(kPosition, 0, dv(0))
                                                     .dcl(kTexcoord, 0, dv(1))
                                                     .op(MOV, oPos(), {v(0)})
                                                     .op(MOV, oT(0), {v(1)})
                                                     .end();
            D3DDDIARG_CREATEVERTEXSHADERFUNC vs{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            ASSERT_EQ(d.funcs.pfnCreateVertexShaderFunc(d.handle, &vs, tokens.data()), S_OK);
            vertexShader_ = vs.ShaderHandle;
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
            pixelShader_ = ps.ShaderHandle;
        }
        HRESULT created = S_OK;
        buffer_ = d.CreateResource("quad", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                                   sizeof kQuad, 1, 0x7500, &created);
        ASSERT_EQ(created, S_OK);
        std::string answers;
        ASSERT_TRUE(d.Fill(
            buffer_, [](uint8_t* data, uint32_t) { std::memcpy(data, kQuad, sizeof kQuad); }, &answers))
            << answers;
        texture_ = d.CreateResource("texture", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE,
                                    kTexSize, kTexSize, 0x7501, &created);
        ASSERT_EQ(created, S_OK);
        ASSERT_NE(texture_, nullptr);
        ASSERT_TRUE(d.Fill(
            texture_,
            [](uint8_t* data, uint32_t pitch) {
                for (uint32_t j = 0; j < kTexSize; ++j)
                    for (uint32_t i = 0; i < kTexSize; ++i) {
                        const uint32_t t = TexelValue(i, j);
                        std::memcpy(data + size_t(j) * pitch + 4 * i, &t, 4);
                    }
            },
            &answers))
            << answers;
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = session_->Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        for (D3DDDI_HANDLE h : extraShaders_) {
            EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, h), S_OK);
        }
        if (pixelShader_) {
            EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, pixelShader_), S_OK);
        }
        if (vertexShader_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, vertexShader_), S_OK);
        }
        if (declaration_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration_), S_OK);
        }
        session_.reset();
    }
    HRESULT SamplerState(uint32_t state, uint32_t value) {
        auto& d = session_->Driver();
        const D3DDDIARG_TEXTURESTAGESTATE s{0, state, value};
        return d.funcs.pfnSetTextureStageState(d.handle, &s);
    }

    // A pixel shader of the application, deleted at the end.
    D3DDDI_HANDLE PixelShader(const std::vector<uint32_t>& tokens) {
        auto& d = session_->Driver();
        D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
        EXPECT_EQ(d.funcs.pfnCreatePixelShader(d.handle, &ps, tokens.data()), S_OK);
        if (ps.ShaderHandle)
            extraShaders_.push_back(ps.ShaderHandle);
        return ps.ShaderHandle;
    }

    orx_tools::LoadedRunFrame Draw(D3DDDI_HANDLE pixelShader = nullptr) {
        auto& d = session_->Driver();
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertexShader_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, pixelShader ? pixelShader : pixelShader_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 0, texture_), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(Vertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 2}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    std::unique_ptr<run::Session> session_;
    D3DDDI_HANDLE declaration_ = nullptr, vertexShader_ = nullptr, pixelShader_ = nullptr;
    D3DDDI_HANDLE buffer_ = nullptr, texture_ = nullptr;
    std::vector<D3DDDI_HANDLE> extraShaders_;
};

uint32_t FramePixel(const orx_tools::LoadedRunFrame& f, int x, int y) {
    uint32_t v;
    std::memcpy(&v, &f.pixels[(size_t(y) * f.width + x) * 4], 4);
    return v;
}

TEST_F(DrawTexture, AQuadSampledByTexldShowsDirect3DTexels) {
    struct Case {
        const char* name;
        uint32_t filter, address;
        bool linear;
        Mode mode;
    };
    const Case cases[] = {
        {"point, wrap", kPoint, kWrap, false, Mode::Wrap},     {"point, mirror", kPoint, kMirror, false, Mode::Mirror},
        {"point, clamp", kPoint, kClamp, false, Mode::Clamp},  {"linear, wrap", kLinear, kWrap, true, Mode::Wrap},
        {"linear, clamp", kLinear, kClamp, true, Mode::Clamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SamplerState(kAddressU, c.address), S_OK);
        ASSERT_EQ(SamplerState(kAddressV, c.address), S_OK);
        ASSERT_EQ(SamplerState(kMagFilter, c.filter), S_OK);
        ASSERT_EQ(SamplerState(kMinFilter, c.filter), S_OK);
        ASSERT_EQ(SamplerState(kMipFilter, kNone), S_OK);
        const orx_tools::LoadedRunFrame frame = Draw();
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        ASSERT_EQ(frame.height, uint32_t(kHeight));
        const int tolerance = c.linear ? 1 : 0;
        uint64_t wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t want = Reference(c.linear, c.mode, x, y), found = FramePixel(frame, x, y);
                bool same = true;
                for (int shift : {0, 8, 16}) // the frame's alpha byte is not part of what the controller shows
                    same = same && std::abs(int(want >> shift & 0xFF) - int(found >> shift & 0xFF)) <=
                                       (want == run::kClearColor ? 0 : tolerance);
                if (!same && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found << ", expected "
                                  << want;
            }
        EXPECT_EQ(wrong, 0u);
    }
    for (const auto& f : session_->Gpu().Engine().Faults())
        ADD_FAILURE() << "fault: " << f.operation << " at 0x" << std::hex << f.address << ", 0x" << f.bytes << " bytes";
}

// A ps_2_0 CMP and LRP through the compiler and the engine give Direct3D 9's results: cmp d, s0, s1, s2 =
// s0 >= 0 ? s1 : s2 and lrp d, s0, s1, s2 = s0 s1 + (1 - s0) s2 per component. The values are such that reading
// either instruction with its first two operands exchanged gives another colour, which the test checks too.
TEST_F(DrawTexture, CmpAndLrpGiveDirect3DResults) {
    using Vec = std::array<double, 4>;
    const Vec c0 = {0.25, -0.5, 0.75, 0.0}; // cmp's tested operand: one component negative, one zero
    const Vec c1 = {0.8, 0.2, 0.4, 0.6};
    const Vec c2 = {0.1, 0.9, 0.3, 0.5};
    const Vec c3 = {0.3, 0.6, 0.9, 0.2}; // lrp's weight
    auto cmp = [](const Vec& a, const Vec& b, const Vec& c) {
        Vec r{};
        for (int k = 0; k < 4; ++k)
            r[k] = a[k] >= 0 ? b[k] : c[k];
        return r;
    };
    auto lrp = [](const Vec& a, const Vec& b, const Vec& c) {
        Vec r{};
        for (int k = 0; k < 4; ++k)
            r[k] = a[k] * b[k] + (1 - a[k]) * c[k];
        return r;
    };
    auto colour = [](const Vec& v) {
        uint32_t out = 0;
        for (int k = 0; k < 3; ++k) // x, y, z: red, green, blue
            out |= uint32_t(std::lround(std::clamp(v[k], 0.0, 1.0) * 255)) << (16 - 8 * k);
        return out;
    };
    const uint32_t want = colour(lrp(c3, cmp(c0, c1, c2), c2));
    ASSERT_NE(want, colour(lrp(c3, cmp(c1, c0, c2), c2)));
    ASSERT_NE(want, colour(lrp(cmp(c0, c1, c2), c3, c2)));
    using namespace orx_test::ps;
    auto def = [](Stream& st, uint32_t n, const Vec& v) {
        st.def(dc(n), float(v[0]), float(v[1]), float(v[2]), float(v[3]));
    };
    Stream program(2, 0);
    def(program, 0, c0);
    def(program, 1, c1);
    def(program, 2, c2);
    def(program, 3, c3);
    program.op(CMP, dr(0), {c(0), c(1), c(2)}).op(LRP, dr(1), {c(3), r(0), c(2)}).op(MOV, doC(0), {r(1)});
    const D3DDDI_HANDLE shader = PixelShader(program.end());
    ASSERT_NE(shader, nullptr);
    const orx_tools::LoadedRunFrame frame = Draw(shader);
    ASSERT_EQ(frame.width, uint32_t(kWidth));
    uint64_t wrong = 0;
    for (int y = kTop - 2; y < kBottom + 2; ++y)
        for (int x = kLeft - 2; x < kRight + 2; ++x) {
            const bool inside = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
            const uint32_t expected = inside ? want : run::kClearColor, found = FramePixel(frame, x, y);
            bool same = true;
            for (int shift : {0, 8, 16})
                same = same && std::abs(int(expected >> shift & 0xFF) - int(found >> shift & 0xFF)) <= (inside ? 1 : 0);
            if (!same && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found << ", expected "
                              << expected;
        }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
