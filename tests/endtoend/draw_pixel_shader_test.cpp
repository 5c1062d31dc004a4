// Application pixel shaders drawn through the loaded modules' device functions and read back from the frame the
// display controller shows. Every vertex of a pixel-aligned quad carries the same inputs (two coordinate sets of
// four floats and a colour), so every covered pixel has the same Direct3D 9 colour: the reference computes it here
// from the public instruction semantics of ps_1_1 to ps_2_0 (the registers' ranges, texcoord's and texcrd's
// coordinates, texld's point-sampled texel, def constants that stay while their shader is bound) and the whole
// frame is compared with it within what an 8-bit target shows. A draw the adapter model refuses is never counted
// right: the table test reports the refusal by its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "tests/endtoend/ff_draw_readback.h"
#include "tests/endtoend/pixel_fixture.h"

namespace draw_pixel_shader_test {
namespace {

using namespace orx_test::pixels;
using Vec = std::array<double, 4>; // x, y, z, w (r, g, b, a)

constexpr uint32_t kQuadTriangleList = 4;
constexpr uint32_t kAddressU = 13, kAddressV = 14, kMagFilter = 16, kMinFilter = 17, kMipFilter = 18;
constexpr uint32_t kClamp = 3, kPoint = 1, kNone = 0;
constexpr uint32_t kTexSize = 4;
constexpr int kLeft = 384, kRight = 640, kTop = 288, kBottom = 480; // covered: [left, right) x [top, bottom)
constexpr Region kQuadRegion{kLeft - 1, kTop - 1, kRight + 1, kBottom + 1};
// One step of an 8-bit channel and the rounding of the engine's arithmetic.
constexpr int kTolerance = 2;

// The inputs every vertex carries: coordinate sets 0 to 3 (four components each) and the diffuse colour.
struct Inputs {
    Vec t0{}, t1{}, colour{}, t2{}, t3{};
};

struct QuadVertex {
    float x, y, z;
    float t0[4], t1[4], colour[4], t2[4], t3[4];
};

// The texel (i, j) of the 4 x 4 texture, A8R8G8B8.
uint32_t TexelValue(uint32_t i, uint32_t j) {
    return (0x40u + 0x30 * j) << 24 | (0x18 + 0x3C * i) << 16 | (0xF0 - 0x38 * j) << 8 | (0x20 + 0x11 * i * j);
}
// Direct3D 9's point sample of the texture under clamp addressing, R G B A in [0, 1].
Vec Texel(double u, double v) {
    const auto index = [](double c) {
        return uint32_t(std::clamp(int(std::floor(c * kTexSize)), 0, int(kTexSize) - 1));
    };
    const uint32_t argb = TexelValue(index(u), index(v));
    return {(argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0, (argb & 0xFF) / 255.0, (argb >> 24) / 255.0};
}

uint32_t Pack(const Vec& rgba) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out |= uint32_t(std::lround(std::clamp(rgba[k], 0.0, 1.0) * 255)) << (k == 3 ? 24 : 16 - 8 * k);
    return out;
}

std::string Show(const Vec& v) {
    std::ostringstream os;
    os << "(" << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << ")";
    return os.str();
}

class DrawPixelShader : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        constexpr uint8_t kFloat3 = 2, kFloat4 = 3, kUsagePosition = 0, kUsageTexcoord = 5, kUsageColor = 10;
        const D3DDDIVERTEXELEMENT elements[6] = {
            {0, 0, kFloat3, 0, kUsagePosition, 0},  {0, 12, kFloat4, 0, kUsageTexcoord, 0},
            {0, 28, kFloat4, 0, kUsageTexcoord, 1}, {0, 44, kFloat4, 0, kUsageColor, 0},
            {0, 60, kFloat4, 0, kUsageTexcoord, 2}, {0, 76, kFloat4, 0, kUsageTexcoord, 3}};
        declaration_ = CreateDeclaration(elements);
        {
            using namespace orx_test::vs;
            vertexShader_ = CreateVertexShader(Stream(2, 0)
                                                   .dcl(kPosition, 0, dv(0))
                                                   .dcl(kTexcoord, 0, dv(1))
                                                   .dcl(kTexcoord, 1, dv(2))
                                                   .dcl(kColor, 0, dv(3))
                                                   .dcl(kTexcoord, 2, dv(4))
                                                   .dcl(kTexcoord, 3, dv(5))
                                                   .op(MOV, oPos(), {v(0)})
                                                   .op(MOV, oT(0), {v(1)})
                                                   .op(MOV, oT(1), {v(2)})
                                                   .op(MOV, oD(0), {v(3)})
                                                   .op(MOV, oT(2), {v(4)})
                                                   .op(MOV, oT(3), {v(5)})
                                                   .end());
        }
        ASSERT_FALSE(HasFailure());
        texture_ = Create("texture", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, kTexSize, kTexSize, 0x7601);
        ASSERT_NE(texture_, nullptr);
        std::vector<uint32_t> texels(kTexSize * kTexSize);
        for (uint32_t j = 0; j < kTexSize; ++j)
            for (uint32_t i = 0; i < kTexSize; ++i)
                texels[j * kTexSize + i] = TexelValue(i, j);
        ASSERT_TRUE(Write(texture_, texels.data(), 4 * kTexSize, kTexSize));
        for (uint32_t stage : {0u, 1u, 2u, 3u}) {
            for (auto [state, value] : {std::pair{kAddressU, kClamp},
                                        {kAddressV, kClamp},
                                        {kMagFilter, kPoint},
                                        {kMinFilter, kPoint},
                                        {kMipFilter, kNone}}) {
                const D3DDDIARG_TEXTURESTAGESTATE s{stage, state, value};
                ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &s), S_OK);
            }
        }
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        for (D3DDDI_HANDLE h : shaders_) {
            EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, h), S_OK);
        }
        if (otherVertexShader_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, otherVertexShader_), S_OK);
        }
        if (vertexShader_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, vertexShader_), S_OK);
        }
        if (declaration_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration_), S_OK);
        }
        session_.reset();
    }

    // The driver's pixel shader of `tokens`, deleted at the end; null with the driver's answer in *answer.
    D3DDDI_HANDLE PixelShader(const std::vector<uint32_t>& tokens, HRESULT* answer = nullptr) {
        auto& d = Driver();
        D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
        const HRESULT hr = d.funcs.pfnCreatePixelShader(d.handle, &ps, tokens.data());
        if (answer)
            *answer = hr;
        else
            EXPECT_EQ(hr, S_OK);
        if (hr == S_OK && ps.ShaderHandle)
            shaders_.push_back(ps.ShaderHandle);
        return hr == S_OK ? ps.ShaderHandle : nullptr;
    }
    void SetConstant(uint32_t reg, const Vec& v) {
        const float data[4] = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
        const D3DDDIARG_SETPIXELSHADERCONST set{reg, 1};
        EXPECT_EQ(Driver().funcs.pfnSetPixelShaderConst(Driver().handle, &set, data), S_OK);
    }
    // A texture-stage state that holds a float (the bump-environment matrix).
    void SetStageFloat(uint32_t stage, uint32_t state, float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        const D3DDDIARG_TEXTURESTAGESTATE set{stage, state, bits};
        EXPECT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &set), S_OK);
    }
    void BindPixelShader(D3DDDI_HANDLE shader) {
        EXPECT_EQ(Driver().funcs.pfnSetPixelShader(Driver().handle, shader), S_OK);
    }

    // Clears, draws the quad with every vertex carrying `in` under the bound pixel shader and presents. The
    // engine's pixel program at the draw is kept for a failure's message.
    run::DrawStep Draw(const Inputs& in) {
        auto& d = Driver();
        const float x0 = -0.25f, x1 = 0.25f, y0 = 0.25f, y1 = -0.25f;
        const std::pair<float, float> corners[6] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
        QuadVertex quad[6];
        for (int k = 0; k < 6; ++k) {
            quad[k] = {corners[k].first, corners[k].second, 0.5f, {}, {}, {}, {}, {}};
            for (int c = 0; c < 4; ++c) {
                quad[k].t0[c] = float(in.t0[c]);
                quad[k].t1[c] = float(in.t1[c]);
                quad[k].colour[c] = float(in.colour[c]);
                quad[k].t2[c] = float(in.t2[c]);
                quad[k].t3[c] = float(in.t3[c]);
            }
        }
        D3DDDI_HANDLE buffer = CreateVertexBuffer("quad", sizeof quad, 0x7700 + buffers_++);
        EXPECT_NE(buffer, nullptr);
        Write(buffer, quad, sizeof quad);
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, otherVertexShader_ ? otherVertexShader_ : vertexShader_),
                  S_OK);
        for (const auto& [reg, value] : vertexConstantsAfterBind_) {
            const float data[4] = {float(value[0]), float(value[1]), float(value[2]), float(value[3])};
            const D3DDDIARG_SETVERTEXSHADERCONST set{reg, 1};
            EXPECT_EQ(d.funcs.pfnSetVertexShaderConst(d.handle, &set, data), S_OK);
        }
        for (uint32_t stage : {0u, 1u, 2u, 3u}) {
            EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, stage, texture_), S_OK);
        }
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(QuadVertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        const size_t from = session_->Gpu().Submissions().size();
        run::DrawStep step = session_->DrawAndPresent({{kQuadTriangleList, 0, 2}});
        orx_test::ffdraw::DrawReadback engine;
        const auto draws = orx_test::ffdraw::ReadDraws(session_->Gpu(), from, &engine);
        program_ = "(no draw)";
        if (!draws.empty()) {
            program_ = orx_test::ffdraw::Listing(draws.back().program) + "  descriptors:";
            for (uint16_t w : orx_test::ffdraw::Descriptors(draws.back())) {
                std::ostringstream os;
                os << " " << std::hex << w;
                program_ += os.str();
            }
            program_ += "\n";
        }
        return step;
    }

    // Whether the frame shows `want` on every covered pixel and the clear colour elsewhere.
    ::testing::AssertionResult Shows(const orx_tools::LoadedRunFrame& frame, const Vec& want) {
        if (frame.width != uint32_t(kWidth) || frame.height != uint32_t(kHeight))
            return ::testing::AssertionFailure() << "no frame";
        const uint32_t expected = Pack(want);
        uint64_t wrong = 0;
        uint32_t first = 0;
        int fx = -1, fy = -1;
        for (int y = kQuadRegion.top; y < kQuadRegion.bottom; ++y)
            for (int x = kQuadRegion.left; x < kQuadRegion.right; ++x) {
                const bool inside = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
                const uint32_t e = inside ? expected : run::kClearColor, found = FramePixel(frame, x, y);
                if (!Near(found, e, inside ? kTolerance : 0) && wrong++ == 0)
                    first = found, fx = x, fy = y;
            }
        if (wrong == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << wrong << " pixels wrong, first (" << fx << ", " << fy << "): found " << std::hex << first
               << ", Direct3D " << expected << std::dec << " " << Show(want) << "\nengine program:\n"
               << program_;
    }

    // Draws and expects a clean draw showing `want`.
    void ExpectDraws(const Inputs& in, const Vec& want) {
        run::DrawStep step = Draw(in);
        ASSERT_TRUE(step.Clean()) << step.Describe();
        EXPECT_TRUE(Shows(step.frame, want));
    }

    D3DDDI_HANDLE declaration_ = nullptr, vertexShader_ = nullptr, texture_ = nullptr;
    // A vertex shader drawn in place of the fixture's, and vertex constants set right after it is bound.
    D3DDDI_HANDLE otherVertexShader_ = nullptr;
    std::vector<std::pair<uint32_t, Vec>> vertexConstantsAfterBind_;
    std::vector<D3DDDI_HANDLE> shaders_;
    uint32_t buffers_ = 0;
    std::string program_;
};

using namespace orx_test::ps;

// A constant a shader defines with def keeps its value while that shader is bound: what the application sets in
// that register, before or after SetPixelShader, does not reach the shader; a register it does not define takes
// the application's value.
TEST_F(DrawPixelShader, DefConstantsKeepTheirValueWhateverTheApplicationSets) {
    const Vec defined = {0.2, 0.6, 0.4, 1.0}, added = {0.1, 0.2, 0.3, 0.0}, other = {0.9, 0.1, 0.7, 0.5};
    for (const auto& [major, minor] : {std::pair{1u, 1u}, {1u, 4u}, {2u, 0u}}) {
        SCOPED_TRACE("ps_" + std::to_string(major) + "_" + std::to_string(minor));
        Stream st(major, minor);
        st.def(dc(0), float(defined[0]), float(defined[1]), float(defined[2]), float(defined[3]));
        if (major == 2)
            st.op(ADD, dr(0), {c(0), c(1)}).op(MOV, doC(0), {r(0)});
        else
            st.op(ADD, dr(0), {c(0), c(1)});
        const D3DDDI_HANDLE shader = PixelShader(st.end());
        ASSERT_NE(shader, nullptr);
        const Vec want = {defined[0] + added[0], defined[1] + added[1], defined[2] + added[2], 1.0};
        // Set before the shader.
        SetConstant(0, other);
        SetConstant(1, added);
        BindPixelShader(shader);
        ExpectDraws({}, want);
        // Set after it, as applications do.
        SetConstant(0, other);
        SetConstant(1, added);
        ExpectDraws({}, want);
        // A shader that does not define c0 reads what the application set there while the first was bound.
        Stream plain(major, minor);
        if (major == 2)
            plain.op(ADD, dr(0), {c(0), c(1)}).op(MOV, doC(0), {r(0)});
        else
            plain.op(ADD, dr(0), {c(0), c(1)});
        const D3DDDI_HANDLE reader = PixelShader(plain.end());
        ASSERT_NE(reader, nullptr);
        BindPixelShader(reader);
        ExpectDraws({}, {other[0] + added[0], other[1] + added[1], other[2] + added[2], other[3] + added[3]});
        // Bound again, the defining shader has its value back.
        BindPixelShader(shader);
        ExpectDraws({}, want);
        BindPixelShader(nullptr);
    }
}

// The same for a vertex shader: its def constant, which it writes to the diffuse colour, keeps its value whatever
// the application sets in that register after SetVertexShader.
TEST_F(DrawPixelShader, VertexDefConstantsKeepTheirValueWhateverTheApplicationSets) {
    const Vec defined = {0.25, 0.5, 0.75, 1.0}, other = {0.9, 0.1, 0.3, 1.0};
    {
        namespace vs = orx_test::vs;
        otherVertexShader_ = CreateVertexShader(
            vs::Stream(2, 0)
                .dcl(vs::kPosition, 0, vs::dv(0))
                .def(vs::dc(3), float(defined[0]), float(defined[1]), float(defined[2]), float(defined[3]))
                .op(vs::MOV, vs::oPos(), {vs::v(0)})
                .op(vs::MOV, vs::oD(0), {vs::c(3)})
                .end());
    }
    ASSERT_NE(otherVertexShader_, nullptr);
    const D3DDDI_HANDLE shader = PixelShader(Stream(2, 0).dcl(kDclPlain, dv(0)).op(MOV, doC(0), {v(0)}).end());
    ASSERT_NE(shader, nullptr);
    BindPixelShader(shader);
    vertexConstantsAfterBind_ = {{3, other}};
    ExpectDraws({}, defined);
}

// Under software vertex processing ("VKTDW_ForceSWTLPath" 1) the vertex shader runs on the CPU: its def constant
// reaches the pixels too, whatever the application set in that register after SetVertexShader.
TEST_F(DrawPixelShader, SoftwareVertexProcessingKeepsTheVertexDefConstants) {
    if constexpr (sizeof(void*) != 4)
        GTEST_SKIP() << "the software vertex path runs its generated 32-bit code in the 32-bit build only";
    TearDown();
    shaders_.clear();
    declaration_ = vertexShader_ = texture_ = otherVertexShader_ = nullptr;
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath", 1);
    SetUp();
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath");
    ASSERT_FALSE(HasFatalFailure());
    const Vec defined = {0.25, 0.5, 0.75, 1.0}, other = {0.9, 0.1, 0.3, 1.0};
    {
        namespace vs = orx_test::vs;
        otherVertexShader_ = CreateVertexShader(
            vs::Stream(2, 0)
                .dcl(vs::kPosition, 0, vs::dv(0))
                .def(vs::dc(3), float(defined[0]), float(defined[1]), float(defined[2]), float(defined[3]))
                .op(vs::MOV, vs::oPos(), {vs::v(0)})
                .op(vs::MOV, vs::oD(0), {vs::c(3)})
                .end());
    }
    ASSERT_NE(otherVertexShader_, nullptr);
    const D3DDDI_HANDLE shader = PixelShader(Stream(2, 0).dcl(kDclPlain, dv(0)).op(MOV, doC(0), {v(0)}).end());
    ASSERT_NE(shader, nullptr);
    BindPixelShader(shader);
    vertexConstantsAfterBind_ = {{3, other}};
    ExpectDraws({}, defined);
}

// ps_2_0 texld whose coordinate a temporary holds (a dependent read) samples at that coordinate.
TEST_F(DrawPixelShader, Ps20DependentTexldSamplesAtTheComputedCoordinate) {
    const Inputs in{{0.3, 0.2, 0.0, 1.0}, {0.25, 0.5, 0.0, 1.0}, {}};
    struct Case {
        const char* name;
        std::vector<uint32_t> tokens;
        Vec coordinate;
    };
    const std::vector<Case> cases = {
        {"t0 + c0",
         Stream(2, 0)
             .dcl(kDclPlain, dt(0))
             .dcl(DclSampler(2), ds(0))
             .def(dc(0), 0.5f, 0.4f, 0.0f, 0.0f)
             .op(ADD, dr(0), {t(0), c(0)})
             .op(TEX, dr(1), {r(0), s(0)})
             .op(MOV, doC(0), {r(1)})
             .end(),
         {0.8, 0.6, 0, 1}},
        {"texel of t1 as coordinate",
         Stream(2, 0)
             .dcl(kDclPlain, dt(1))
             .dcl(DclSampler(2), ds(0))
             .dcl(DclSampler(2), ds(1))
             .op(TEX, dr(0), {t(1), s(1)})
             .op(TEX, dr(1), {r(0), s(0)})
             .op(MOV, doC(0), {r(1)})
             .end(),
         Texel(0.25, 0.5)},
        {"constant",
         Stream(2, 0)
             .dcl(DclSampler(2), ds(0))
             .def(dc(2), 0.9f, 0.1f, 0.0f, 0.0f)
             .op(MOV, dr(0), {c(2)})
             .op(TEX, dr(1), {r(0), s(0)})
             .op(MOV, doC(0), {r(1)})
             .end(),
         {0.9, 0.1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const D3DDDI_HANDLE shader = PixelShader(c.tokens);
        ASSERT_NE(shader, nullptr);
        BindPixelShader(shader);
        ExpectDraws(in, Texel(c.coordinate[0], c.coordinate[1]));
        BindPixelShader(nullptr);
    }
}

// ps_1_4 texcrd gives the coordinate set itself (x, y, z; w as Direct3D 9 leaves it), not a texel.
TEST_F(DrawPixelShader, Ps14TexcrdGivesTheCoordinate) {
    constexpr uint32_t kTexcrd = TEXCOORD; // ps_1_4 spells texcoord texcrd
    const Inputs in{{0.15, 0.7, 0.45, 0.8}, {0.6, 0.35, 0.9, 1.0}, {}};
    const D3DDDI_HANDLE shader = PixelShader(Stream(1, 4)
                                                 .def(dc(0), 0.0f, 0.0f, 0.0f, 0.75f)
                                                 .op(kTexcrd, dr(0).m("xyz"), {t(1)})
                                                 .op(MOV, dr(0).m("w"), {c(0)})
                                                 .end());
    ASSERT_NE(shader, nullptr);
    BindPixelShader(shader);
    ExpectDraws(in, {0.6, 0.35, 0.9, 0.75});
}

// ps_1_1 to ps_1_3 texcoord gives (u, v, w, 1) clamped to [0, 1]: its alpha is 1 whatever the fourth component.
TEST_F(DrawPixelShader, Ps1xTexcoordGivesAlphaOne) {
    const Inputs in{{0.3, 1.4, -0.2, 0.25}, {}, {}};
    for (uint32_t minor : {1u, 2u, 3u}) {
        SCOPED_TRACE("ps_1_" + std::to_string(minor));
        // The alpha shows through cnd: r0.a > 0.5 chooses c0, else c1.
        const D3DDDI_HANDLE shader = PixelShader(Stream(1, minor)
                                                     .def(dc(0), 1.0f, 1.0f, 1.0f, 1.0f)
                                                     .def(dc(1), 0.0f, 0.0f, 0.0f, 0.0f)
                                                     .op(TEXCOORD, dt(0), {})
                                                     .op(MOV, dr(0), {t(0)})
                                                     .op(CND, dr(1), {r(0).s("w"), c(0), c(1)})
                                                     .op(MUL, dr(0).m("xyz"), {t(0), r(1)})
                                                     .co()
                                                     .op(MOV, dr(0).m("w"), {t(0)})
                                                     .end());
        ASSERT_NE(shader, nullptr);
        BindPixelShader(shader);
        ExpectDraws(in, {0.3, 1.0, 0.0, 1.0});
        BindPixelShader(nullptr);
    }
}

namespace table {

// Source modifiers and result shifts of the token format.
constexpr uint32_t kBias = 2, kSign = 4, kComp = 6, kX2 = 7, kAbs = 11;
constexpr uint32_t kShiftX2 = 1, kShiftD2 = 15;

// A reference's w that says the pixel is discarded.
constexpr double kKilled = -1000;

struct Values {
    Inputs in;
    Vec c[4];
};

// Texture-stage states of the bump-environment matrix (D3DTSS_BUMPENVMAT00, 01, 10, 11) and the matrix the
// bump cases set on the stage they name.
constexpr uint32_t kBumpEnvMat00 = 7, kBumpEnvMat01 = 8, kBumpEnvMat10 = 9, kBumpEnvMat11 = 10;
struct StageFloat {
    uint32_t stage, state;
    float value;
};
constexpr double kM00 = 0.5, kM01 = 0.125, kM10 = -0.25, kM11 = 0.375;
std::vector<StageFloat> BumpMatrixOf(uint32_t stage) {
    return {{stage, kBumpEnvMat00, float(kM00)},
            {stage, kBumpEnvMat01, float(kM01)},
            {stage, kBumpEnvMat10, float(kM10)},
            {stage, kBumpEnvMat11, float(kM11)}};
}
// The luminance states of a stage (D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET) with the bump matrix: the scale
// takes the luminance of about half the texels past 1, where it saturates.
constexpr uint32_t kBumpEnvLScale = 22, kBumpEnvLOffset = 23;
constexpr double kLumScale = 2.0, kLumOffset = 0.5;
std::vector<StageFloat> BumpLuminanceOf(uint32_t stage) {
    std::vector<StageFloat> states = BumpMatrixOf(stage);
    states.push_back({stage, kBumpEnvLScale, float(kLumScale)});
    states.push_back({stage, kBumpEnvLOffset, float(kLumOffset)});
    return states;
}
// Direct3D's bump-environment transform: (u + M00 du + M10 dv, v + M01 du + M11 dv).
std::pair<double, double> Bump(double u, double v, double du, double dv) {
    return {u + kM00 * du + kM10 * dv, v + kM01 * du + kM11 * dv};
}
// The sincos constants Direct3D 9 asks ps_2_0 to pass (D3DSINCOSCONST1 and 2).
constexpr float kSinCos1[4] = {-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f};
constexpr float kSinCos2[4] = {-0.020833334f, -0.12500000f, 1.0f, 0.50000000f};
Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], std::nan("")};
}

double Sat(double v) {
    return std::clamp(v, 0.0, 1.0);
}
Vec Map(const Vec& a, const std::function<double(double)>& f) {
    return {f(a[0]), f(a[1]), f(a[2]), f(a[3])};
}
Vec Zip(const Vec& a, const Vec& b, const std::function<double(double, double)>& f) {
    return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}
Vec Splat(double v) {
    return {v, v, v, v};
}
double Dot3(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// texcoord's value in ps_1_1-1_3: (u, v, w, 1) clamped to [0, 1].
Vec Texcoord(const Vec& t) {
    return {Sat(t[0]), Sat(t[1]), Sat(t[2]), 1.0};
}

struct Case {
    const char* name;
    std::vector<uint32_t> tokens;
    std::function<Vec(const Values&)> reference; // the colour; w kKilled: the pixel is discarded
    // What the adapter model answers when it refuses to run the case's program (part of the refusal's reason), or
    // null: the model runs it. A refused draw is reported, never counted right.
    const char* modelRefuses = nullptr;
    std::vector<StageFloat> stageStates = {}; // set before the case's draws
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto ps = [](uint32_t major, uint32_t minor) { return Stream(major, minor); };
    // ps_1_1 to ps_1_3: arithmetic on the colour and constants, modifiers, co-issue, cnd, def, texcoord, tex.
    cases.push_back({"ps_1_1 add", ps(1, 1).op(ADD, dr(0), {v(0), c(0)}).end(),
                     [](const Values& x) { return Zip(x.in.colour, x.c[0], std::plus<double>()); }});
    cases.push_back({"ps_1_1 mad", ps(1, 1).op(MAD, dr(0), {v(0), c(0), c(1)}).end(), [](const Values& x) {
                         return Vec{x.in.colour[0] * x.c[0][0] + x.c[1][0], x.in.colour[1] * x.c[0][1] + x.c[1][1],
                                    x.in.colour[2] * x.c[0][2] + x.c[1][2], x.in.colour[3] * x.c[0][3] + x.c[1][3]};
                     }});
    cases.push_back({"ps_1_1 sub", ps(1, 1).op(SUB, dr(0), {c(0), c(1)}).end(),
                     [](const Values& x) { return Zip(x.c[0], x.c[1], std::minus<double>()); }});
    cases.push_back({"ps_1_1 lrp", ps(1, 1).op(LRP, dr(0), {c(0), v(0), c(1)}).end(), [](const Values& x) {
                         Vec r;
                         for (int k = 0; k < 4; ++k)
                             r[k] = x.c[0][k] * x.in.colour[k] + (1 - x.c[0][k]) * x.c[1][k];
                         return r;
                     }});
    cases.push_back({"ps_1_1 dp3", ps(1, 1).op(DP3, dr(0), {c(0), v(0)}).end(),
                     [](const Values& x) { return Splat(Dot3(x.c[0], x.in.colour)); }});
    cases.push_back({"ps_1_1 mul_x2", ps(1, 1).op(MUL, dr(0).shl(kShiftX2), {v(0), c(0)}).end(), [](const Values& x) {
                         return Zip(x.in.colour, x.c[0], [](double a, double b) { return 2 * a * b; });
                     }});
    cases.push_back({"ps_1_1 add_d2", ps(1, 1).op(ADD, dr(0).shl(kShiftD2), {v(0), c(0)}).end(), [](const Values& x) {
                         return Zip(x.in.colour, x.c[0], [](double a, double b) { return (a + b) / 2; });
                     }});
    cases.push_back(
        {"ps_1_1 bias, complement", ps(1, 1).op(ADD, dr(0), {v(0).modifier(kBias), c(0).modifier(kComp)}).end(),
         [](const Values& x) { return Zip(x.in.colour, x.c[0], [](double a, double b) { return a - 0.5 + 1 - b; }); }});
    cases.push_back({"ps_1_1 bx2 dot", ps(1, 1).op(DP3, dr(0), {v(0).modifier(kSign), c(0).modifier(kSign)}).end(),
                     [](const Values& x) {
                         return Splat(Dot3(Map(x.in.colour, [](double a) { return 2 * a - 1; }),
                                           Map(x.c[0], [](double a) { return 2 * a - 1; })));
                     }});
    cases.push_back({"ps_1_1 negate, saturate",
                     ps(1, 1).op(ADD, dr(1).sat(), {c(0), c(1).neg()}).op(ADD, dr(0), {r(1), c(2)}).end(),
                     [](const Values& x) {
                         Vec r;
                         for (int k = 0; k < 4; ++k)
                             r[k] = Sat(x.c[0][k] - x.c[1][k]) + x.c[2][k];
                         return r;
                     }});
    cases.push_back({"ps_1_1 co-issue",
                     ps(1, 1).op(MUL, dr(0).m("xyz"), {v(0), c(0)}).co().op(ADD, dr(0).m("w"), {c(1), c(2)}).end(),
                     [](const Values& x) {
                         return Vec{x.in.colour[0] * x.c[0][0], x.in.colour[1] * x.c[0][1], x.in.colour[2] * x.c[0][2],
                                    x.c[1][3] + x.c[2][3]};
                     }});
    cases.push_back({"ps_1_1 cnd", ps(1, 1).op(MOV, dr(0), {c(0)}).op(CND, dr(0), {r(0).s("w"), c(1), c(2)}).end(),
                     [](const Values& x) { return x.c[0][3] > 0.5 ? x.c[1] : x.c[2]; }});
    cases.push_back({"ps_1_1 def", ps(1, 1).def(dc(2), 0.125f, 0.5f, 0.875f, 0.25f).op(MUL, dr(0), {c(2), v(0)}).end(),
                     [](const Values& x) {
                         return Zip(Vec{0.125, 0.5, 0.875, 0.25}, x.in.colour, std::multiplies<double>());
                     }});
    for (uint32_t minor : {1u, 3u})
        cases.push_back({minor == 1 ? "ps_1_1 texcoord" : "ps_1_3 texcoord",
                         ps(1, minor).op(TEXCOORD, dt(1), {}).op(MOV, dr(0), {t(1)}).end(),
                         [](const Values& x) { return Texcoord(x.in.t1); }});
    cases.push_back({"ps_1_1 tex", ps(1, 1).op(TEX, dt(0), {}).op(MUL, dr(0), {t(0), c(0)}).end(), [](const Values& x) {
                         return Zip(Texel(x.in.t0[0], x.in.t0[1]), x.c[0], std::multiplies<double>());
                     }});
    cases.push_back(
        {"ps_1_1 texkill", ps(1, 1).op(TEXKILL, dt(1), {}).op(MOV, dr(0), {v(0)}).end(), [](const Values& x) {
             const bool killed = x.in.t1[0] < 0 || x.in.t1[1] < 0 || x.in.t1[2] < 0;
             return killed ? Vec{0, 0, 0, kKilled} : x.in.colour;
         }});
    // ps_1_4: texcrd, texld, cmp, modifiers.
    cases.push_back(
        {"ps_1_4 texcrd", ps(1, 4).op(TEXCOORD, dr(1).m("xyz"), {t(0)}).op(MUL, dr(0), {r(1), c(0)}).end(),
         [](const Values& x) {
             return Vec{x.in.t0[0] * x.c[0][0], x.in.t0[1] * x.c[0][1], x.in.t0[2] * x.c[0][2], std::nan("")};
         }});
    cases.push_back({"ps_1_4 texld",
                     ps(1, 4).op(TEX, dr(1), {t(0)}).op(MAD, dr(0), {r(1), c(0), c(1).modifier(kBias)}).end(),
                     [](const Values& x) {
                         const Vec t = Texel(x.in.t0[0], x.in.t0[1]);
                         Vec r;
                         for (int k = 0; k < 4; ++k)
                             r[k] = t[k] * x.c[0][k] + x.c[1][k] - 0.5;
                         return r;
                     }});
    // Selectors other than x, y, z copy the coordinate through a temporary first: the copy reads the coordinate.
    cases.push_back({"ps_1_4 texld t0.xyw", ps(1, 4).op(TEX, dr(0), {t(0).s("xyww")}).end(),
                     [](const Values& x) { return Texel(x.in.t0[0], x.in.t0[1]); }});
    cases.push_back({"ps_1_4 texld, stage without a texture",
                     ps(1, 4).op(TEX, dr(4), {t(0)}).op(MOV, dr(0), {r(4)}).end(), [](const Values&) {
                         return Vec{0, 0, 0, 1};
                     }});
    cases.push_back(
        {"ps_1_4 cmp", ps(1, 4).op(CMP, dr(0), {c(0).modifier(kBias), c(1), c(2)}).end(), [](const Values& x) {
             Vec r;
             for (int k = 0; k < 4; ++k)
                 r[k] = x.c[0][k] - 0.5 >= 0 ? x.c[1][k] : x.c[2][k];
             return r;
         }});
    cases.push_back(
        {"ps_1_4 x2 modifier", ps(1, 4).op(MUL, dr(0), {v(0).modifier(kX2), c(0)}).end(),
         [](const Values& x) { return Zip(x.in.colour, x.c[0], [](double a, double b) { return 2 * a * b; }); }});
    // ps_2_0: the arithmetic instructions, texld at an interpolated and at a computed coordinate, texkill.
    const auto ps20 = [] { return Stream(2, 0).dcl(kDclPlain, dv(0)).dcl(kDclPlain, dt(0)).dcl(DclSampler(2), ds(0)); };
    cases.push_back(
        {"ps_2_0 mad", ps20().op(MAD, dr(0), {v(0), c(0), c(1)}).op(MOV, doC(0), {r(0)}).end(), [](const Values& x) {
             Vec r;
             for (int k = 0; k < 4; ++k)
                 r[k] = x.in.colour[k] * x.c[0][k] + x.c[1][k];
             return r;
         }});
    cases.push_back({"ps_2_0 dp4, rcp",
                     ps20()
                         .op(DP4, dr(0).m("x"), {c(0), c(1)})
                         .op(ADD, dr(0).m("x"), {r(0).s("x"), c(2).s("w")})
                         .op(RCP, dr(1).m("x"), {r(0).s("x")})
                         .op(MUL, dr(0), {r(1).s("x"), c(3)})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         const double d = x.c[0][0] * x.c[1][0] + x.c[0][1] * x.c[1][1] + x.c[0][2] * x.c[1][2] +
                                          x.c[0][3] * x.c[1][3] + x.c[2][3];
                         return Map(x.c[3], [d](double a) { return a / d; });
                     }});
    cases.push_back({"ps_2_0 rsq, exp, log",
                     ps20()
                         .op(RSQ, dr(0).m("x"), {c(0).s("x")})
                         .op(EXP, dr(0).m("y"), {c(0).s("y").neg()})
                         .op(LOG, dr(0).m("z"), {c(0).s("z")})
                         .op(ADD, dr(0).m("z"), {r(0).s("z"), c(1).s("z")})
                         .op(MOV, dr(0).m("w"), {c(1).s("w")})
                         .op(MUL, dr(0).m("x"), {r(0).s("x"), c(1).s("x")})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         return Vec{x.c[1][0] / std::sqrt(x.c[0][0]), std::exp2(-x.c[0][1]),
                                    std::log2(x.c[0][2]) + x.c[1][2], x.c[1][3]};
                     }});
    cases.push_back({"ps_2_0 min, max, abs, frc",
                     ps20()
                         .op(MIN, dr(0), {c(0), c(1)})
                         .op(SUB, dr(1), {c(2), c(3)})
                         .op(ABS, dr(1), {r(1)})
                         .op(MAX, dr(0), {r(0), r(1)})
                         .op(ADD, dr(2), {c(0), c(1)})
                         .op(FRC, dr(2), {r(2)})
                         .op(LRP, dr(0), {c(2).s("x"), r(0), r(2)})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         Vec r;
                         for (int k = 0; k < 4; ++k) {
                             const double m =
                                 std::max(std::min(x.c[0][k], x.c[1][k]), std::fabs(x.c[2][k] - x.c[3][k]));
                             const double s = x.c[0][k] + x.c[1][k], f = s - std::floor(s);
                             r[k] = x.c[2][0] * m + (1 - x.c[2][0]) * f;
                         }
                         return r;
                     }});
    cases.push_back({"ps_2_0 dp2add, cmp",
                     ps20()
                         .op(DP2ADD, dr(0).m("x"), {c(0), c(1), c(2).s("z")})
                         .op(SUB, dr(1), {c(0), c(3)})
                         .op(CMP, dr(2), {r(1), c(1), c(2)})
                         .op(MUL, dr(0), {r(2), r(0).s("x")})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         const double d = x.c[0][0] * x.c[1][0] + x.c[0][1] * x.c[1][1] + x.c[2][2];
                         Vec r;
                         for (int k = 0; k < 4; ++k)
                             r[k] = (x.c[0][k] - x.c[3][k] >= 0 ? x.c[1][k] : x.c[2][k]) * d;
                         return r;
                     }});
    cases.push_back(
        {"ps_2_0 texld", ps20().op(TEX, dr(0), {t(0), s(0)}).op(MUL, dr(0), {r(0), v(0)}).op(MOV, doC(0), {r(0)}).end(),
         [](const Values& x) { return Zip(Texel(x.in.t0[0], x.in.t0[1]), x.in.colour, std::multiplies<double>()); }});
    cases.push_back(
        {"ps_2_0 texld computed",
         ps20().op(MAD, dr(0), {c(0), c(1), t(0)}).op(TEX, dr(1), {r(0), s(0)}).op(MOV, doC(0), {r(1)}).end(),
         [](const Values& x) {
             return Texel(x.c[0][0] * x.c[1][0] + x.in.t0[0], x.c[0][1] * x.c[1][1] + x.in.t0[1]);
         }});
    cases.push_back({"ps_2_0 texkill",
                     ps20().op(SUB, dr(0), {c(0), c(1)}).op(TEXKILL, {r(0)}).op(MOV, doC(0), {v(0)}).end(),
                     [](const Values& x) {
                         bool killed = false;
                         for (int k = 0; k < 4; ++k)
                             killed = killed || x.c[0][k] - x.c[1][k] < 0;
                         return killed ? Vec{0, 0, 0, kKilled} : x.in.colour;
                     }});
    cases.push_back(
        {"ps_2_0 def",
         ps20().def(dc(1), 0.75f, 0.25f, 0.5f, 1.0f).op(MUL, dr(0), {c(1), c(0)}).op(MOV, doC(0), {r(0)}).end(),
         [](const Values& x) {
             return Zip(Vec{0.75, 0.25, 0.5, 1.0}, x.c[0], std::multiplies<double>());
         }});

    // ps_1_1 to ps_1_3 texture addressing: t0 is a texel of stage 0, the other registers the coordinate sets.
    const auto tex0 = [&](uint32_t minor) { return ps(1, minor).op(TEX, dt(0), {}); };
    const auto t0Texel = [](const Values& x) { return Texel(x.in.t0[0], x.in.t0[1]); };
    cases.push_back({"ps_1_1 texbem", tex0(1).op(TEXBEM, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(),
                     [t0Texel](const Values& x) {
                         const Vec d = t0Texel(x);
                         const auto [u, v] = Bump(x.in.t1[0], x.in.t1[1], d[0], d[1]);
                         return Texel(u, v);
                     },
                     nullptr, BumpMatrixOf(1)});
    // texbeml: texbem's texel times the luminance of stage N, saturate(tM.b * BUMPENVLSCALE + BUMPENVLOFFSET).
    cases.push_back({"ps_1_1 texbeml", tex0(1).op(TEXBEML, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(),
                     [t0Texel](const Values& x) {
                         const Vec d = t0Texel(x);
                         const auto [u, v] = Bump(x.in.t1[0], x.in.t1[1], d[0], d[1]);
                         const double l = Sat(d[2] * kLumScale + kLumOffset);
                         return Map(Texel(u, v), [l](double a) { return a * l; });
                     },
                     nullptr, BumpLuminanceOf(1)});
    cases.push_back({"ps_1_1 texm3x2pad, texm3x2tex",
                     tex0(1).op(TEXM3x2PAD, dt(1), {t(0)}).op(TEXM3x2TEX, dt(2), {t(0)}).op(MOV, dr(0), {t(2)}).end(),
                     [t0Texel](const Values& x) {
                         const Vec n = t0Texel(x);
                         return Texel(Dot3(x.in.t1, n), Dot3(x.in.t2, n));
                     }});
    const auto rows3 = [&](uint32_t minor) {
        return tex0(minor).op(TEXM3x3PAD, dt(1), {t(0)}).op(TEXM3x3PAD, dt(2), {t(0)});
    };
    const auto normal3 = [t0Texel](const Values& x) {
        const Vec n = t0Texel(x);
        return Vec{Dot3(x.in.t1, n), Dot3(x.in.t2, n), Dot3(x.in.t3, n), 0};
    };
    cases.push_back({"ps_1_1 texm3x3pad, texm3x3tex",
                     rows3(1).op(TEXM3x3TEX, dt(3), {t(0)}).op(MOV, dr(0), {t(3)}).end(), [normal3](const Values& x) {
                         const Vec n = normal3(x);
                         return Texel(n[0], n[1]);
                     }});
    // The eye vector e reflected about the normal n as Direct3D 9 defines it for texm3x3spec and texm3x3vspec,
    // for a normal of any length: 2 (n . e) / (n . n) n - e.
    const auto reflect = [](const Vec& n, const Vec& e) {
        const double f = 2 * Dot3(n, e) / Dot3(n, n);
        return Vec{f * n[0] - e[0], f * n[1] - e[1], f * n[2] - e[2], 0};
    };
    cases.push_back({"ps_1_1 texm3x3spec", rows3(1).op(TEXM3x3SPEC, dt(3), {t(0), c(0)}).op(MOV, dr(0), {t(3)}).end(),
                     [normal3, reflect](const Values& x) {
                         const Vec r = reflect(normal3(x), x.c[0]);
                         return Texel(r[0], r[1]);
                     }});

    cases.push_back({"ps_1_1 texm3x3vspec", rows3(1).op(TEXM3x3VSPEC, dt(3), {t(0)}).op(MOV, dr(0), {t(3)}).end(),
                     [normal3, reflect](const Values& x) {
                         const Vec r = reflect(normal3(x), Vec{x.in.t1[3], x.in.t2[3], x.in.t3[3], 0});
                         return Texel(r[0], r[1]);
                     }});
    cases.push_back({"ps_1_2 texm3x3", rows3(2).op(TEXM3x3, dt(3), {t(0)}).op(MUL, dr(0), {t(3), c(0)}).end(),
                     [normal3](const Values& x) {
                         const Vec n = normal3(x);
                         return Vec{n[0] * x.c[0][0], n[1] * x.c[0][1], n[2] * x.c[0][2], std::nan("")};
                     }});
    cases.push_back({"ps_1_1 texreg2ar", tex0(1).op(TEXREG2AR, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(),
                     [t0Texel](const Values& x) {
                         const Vec a = t0Texel(x);
                         return Texel(a[3], a[0]);
                     }});
    cases.push_back({"ps_1_1 texreg2gb", tex0(1).op(TEXREG2GB, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(),
                     [t0Texel](const Values& x) {
                         const Vec a = t0Texel(x);
                         return Texel(a[1], a[2]);
                     }});
    cases.push_back({"ps_1_2 texreg2rgb", tex0(2).op(TEXREG2RGB, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(),
                     [t0Texel](const Values& x) {
                         const Vec a = t0Texel(x);
                         return Texel(a[0], a[1]);
                     }});
    cases.push_back({"ps_1_2 texdp3", tex0(2).op(TEXDP3, dt(1), {t(0)}).op(MUL, dr(0), {t(1), c(0)}).end(),
                     [t0Texel](const Values& x) {
                         const double d = Dot3(x.in.t1, t0Texel(x));
                         return Map(x.c[0], [d](double a) { return a * d; });
                     }});
    cases.push_back({"ps_1_3 texdp3tex", tex0(3).op(TEXDP3TEX, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(),
                     [t0Texel](const Values& x) { return Texel(Dot3(x.in.t1, t0Texel(x)), 0); }});
    // Co-issued alpha moves: the colour instruction keeps its channels, the alpha is the move's.
    cases.push_back(
        {"ps_1_1 co-issued mov alpha",
         ps(1, 1).op(MUL, dr(0).m("xyz"), {v(0), c(0)}).co().op(MOV, dr(0).m("w"), {c(1)}).end(), [](const Values& x) {
             return Vec{x.in.colour[0] * x.c[0][0], x.in.colour[1] * x.c[0][1], x.in.colour[2] * x.c[0][2], x.c[1][3]};
         }});
    cases.push_back({"ps_1_4 co-issued mov alpha, then used",
                     ps(1, 4)
                         .op(MUL, dr(1).m("xyz"), {v(0), c(0)})
                         .co()
                         .op(MOV, dr(1).m("w"), {c(1).s("z")})
                         .op(MUL, dr(0), {r(1), r(1).s("w")})
                         .end(),
                     [](const Values& x) {
                         const double a = x.c[1][2];
                         return Vec{x.in.colour[0] * x.c[0][0] * a, x.in.colour[1] * x.c[0][1] * a,
                                    x.in.colour[2] * x.c[0][2] * a, a * a};
                     }});
    // ps_1_4 texdepth: the depth comes from r5, the colour from the arithmetic. The program compares the depth with
    // the stored one itself, which the pixel engine supplies in an input the adapter model does not hold: the
    // model refuses the draw by that name.
    cases.push_back(
        {"ps_1_4 texdepth",
         ps(1, 4).op(MOV, dr(5), {c(2)}).op(PHASE, {}).op(TEXDEPTH, dr(5), {}).op(MUL, dr(0), {v(0), c(1)}).end(),
         [](const Values& x) { return Zip(x.in.colour, x.c[1], std::multiplies<double>()); },
         "reads an input the pixel engine does not supply"});
    // ps_1_4 bem: the first phase perturbs r1.xy by the bump matrix of stage 1.
    cases.push_back({"ps_1_4 bem",
                     ps(1, 4)
                         .op(MOV, dr(1), {c(2)})
                         .op(BEM, dr(1).m("xy"), {c(0), c(1)})
                         .op(PHASE, {})
                         .op(MOV, dr(0), {r(1)})
                         .end(),
                     [](const Values& x) {
                         const auto [u, v] = Bump(x.c[0][0], x.c[0][1], x.c[1][0], x.c[1][1]);
                         return Vec{u, v, x.c[2][2], std::nan("")};
                     },
                     nullptr, BumpMatrixOf(1)});
    // ps_2_0: the remaining arithmetic, macros, texture forms and modifiers.
    const auto out = [](Stream st) { return st.op(MOV, doC(0), {r(0)}).end(); };
    cases.push_back({"ps_2_0 pow", out(ps20().op(MOV, dr(0), {c(1)}).op(POW, dr(0).m("x"), {c(0).s("x"), c(0).s("y")})),
                     [](const Values& x) {
                         return Vec{std::pow(x.c[0][0], x.c[0][1]), x.c[1][1], x.c[1][2], x.c[1][3]};
                     }});
    cases.push_back(
        {"ps_2_0 nrm", out(ps20().op(MOV, dr(0), {c(1)}).op(NRM, dr(0).m("xyz"), {c(0)})), [](const Values& x) {
             const double f = 1 / std::sqrt(Dot3(x.c[0], x.c[0]));
             return Vec{x.c[0][0] * f, x.c[0][1] * f, x.c[0][2] * f, x.c[1][3]};
         }});
    cases.push_back({"ps_2_0 crs", out(ps20().op(MOV, dr(0), {c(2)}).op(CRS, dr(0).m("xyz"), {c(0), c(1).s("zxyw")})),
                     [](const Values& x) {
                         const Vec b{x.c[1][2], x.c[1][0], x.c[1][1], 0};
                         Vec r = Cross(x.c[0], b);
                         r[3] = x.c[2][3];
                         return r;
                     }});
    cases.push_back({"ps_2_0 rcp, lrp",
                     out(ps20()
                             .op(ADD, dr(1), {c(0), c(3)})
                             .op(RCP, dr(1).m("w"), {r(1).s("x")})
                             .op(LRP, dr(0), {c(2), c(1), r(1).s("w")})),
                     [](const Values& x) {
                         const double q = 1 / (x.c[0][0] + x.c[3][0]);
                         return Map(Vec{0, 1, 2, 3}, [&](double k) {
                             const int i = int(k);
                             return x.c[2][i] * x.c[1][i] + (1 - x.c[2][i]) * q;
                         });
                     }});
    cases.push_back({"ps_2_0 m3x3",
                     ps20()
                         .def(dc(8), 0.25f, 0.25f, 0.25f, 0.25f)
                         .op(MOV, dr(0), {c(8)})
                         .op(M3x3, dr(0).m("xyz"), {v(0), c(1)})
                         .op(MUL, dr(0), {r(0), c(8)})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         Vec r;
                         for (int k = 0; k < 3; ++k)
                             r[k] = 0.25 * Dot3(x.in.colour, x.c[1 + k]);
                         r[3] = 0.0625;
                         return r;
                     }});
    cases.push_back({"ps_2_0 m4x4",
                     ps20()
                         .def(dc(8), 0.25f, 0.25f, 0.25f, 0.25f)
                         .op(M4x4, dr(0), {v(0), c(0)})
                         .op(MUL, dr(0), {r(0), c(8)})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         Vec r;
                         for (int k = 0; k < 4; ++k)
                             r[k] = 0.25 * (Dot3(x.in.colour, x.c[k]) + x.in.colour[3] * x.c[k][3]);
                         return r;
                     }});
    // sincos writes x and y; z is set again after it (Direct3D 9 leaves it undefined).
    cases.push_back({"ps_2_0 sincos",
                     ps20()
                         .def(dc(10), kSinCos1[0], kSinCos1[1], kSinCos1[2], kSinCos1[3])
                         .def(dc(11), kSinCos2[0], kSinCos2[1], kSinCos2[2], kSinCos2[3])
                         .op(SINCOS, dr(0).m("xy"), {c(0).s("x"), c(10), c(11)})
                         .op(MOV, dr(0).m("zw"), {c(1)})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         return Vec{std::cos(x.c[0][0]), std::sin(x.c[0][0]), x.c[1][2], x.c[1][3]};
                     }});
    // Direct3D 9 defines sincos's x and y only; its macro expansion takes the destination's z as scratch, so z is
    // undefined after it. w, outside the write mask and not used, keeps what was there (shown through z).
    cases.push_back({"ps_2_0 sincos keeps w",
                     ps20()
                         .def(dc(10), kSinCos1[0], kSinCos1[1], kSinCos1[2], kSinCos1[3])
                         .def(dc(11), kSinCos2[0], kSinCos2[1], kSinCos2[2], kSinCos2[3])
                         .op(MOV, dr(0), {c(1)})
                         .op(SINCOS, dr(0).m("xy"), {c(0).s("y"), c(10), c(11)})
                         .op(MOV, dr(0).m("z"), {r(0).s("w")})
                         .op(MOV, doC(0), {r(0)})
                         .end(),
                     [](const Values& x) {
                         return Vec{std::cos(x.c[0][1]), std::sin(x.c[0][1]), x.c[1][3], x.c[1][3]};
                     }});
    cases.push_back({"ps_2_0 texldp", out(ps20().op(TEX, dr(0), {t(0), s(0)}, kTexldProject)),
                     [](const Values& x) { return Texel(x.in.t0[0] / x.in.t0[3], x.in.t0[1] / x.in.t0[3]); }});
    cases.push_back({"ps_2_0 texldp computed",
                     out(ps20()
                             .def(dc(8), 1.0f, 1.0f, 1.0f, 1.0f)
                             .op(MOV, dr(1), {c(0)})
                             .op(ADD, dr(1).m("w"), {c(1).s("x"), c(8)})
                             .op(TEX, dr(0), {r(1), s(0)}, kTexldProject)),
                     [](const Values& x) {
                         const double q = 1 + x.c[1][0];
                         return Texel(x.c[0][0] / q, x.c[0][1] / q);
                     }});
    cases.push_back({"ps_2_0 texldb", out(ps20().op(TEX, dr(0), {t(0), s(0)}, kTexldBias)),
                     [](const Values& x) { return Texel(x.in.t0[0], x.in.t0[1]); }});
    cases.push_back({"ps_2_0 swizzles, write masks",
                     out(ps20()
                             .op(MOV, dr(0), {c(1).s("wzyx")})
                             .op(MOV, dr(0).m("xz"), {c(0).s("yyyy")})
                             .op(ADD, dr(0).m("w"), {c(2).s("x"), c(3).s("z").neg()})),
                     [](const Values& x) {
                         return Vec{x.c[0][1], x.c[1][2], x.c[0][1], x.c[2][0] - x.c[3][2]};
                     }});
    cases.push_back({"ps_2_0 _sat, _pp",
                     out(ps20().op(SUB, dr(1).sat(), {c(0), c(1)}).op(MAD, dr(0).pp(), {r(1), c(2), c(3).neg()})),
                     [](const Values& x) {
                         Vec r;
                         for (int k = 0; k < 4; ++k)
                             r[k] = Sat(x.c[0][k] - x.c[1][k]) * x.c[2][k] - x.c[3][k];
                         return r;
                     }});
    return cases;
}

} // namespace table

// A table of ps_1_1 to ps_2_0 shaders over the instructions, source and result modifiers, co-issue, def and the
// texture-addressing instructions, each drawn with inputs and constants from a fixed seed, the constants set once
// before SetPixelShader and once after it. Every draw must show Direct3D 9's colour; a draw the adapter model
// refuses is reported by its reason and fails the case.
TEST_F(DrawPixelShader, TableOfShadersDrawsDirect3DColours) {
    std::mt19937 random(138);
    std::uniform_real_distribution<double> unit(0.0, 1.0), coordinate(0.05, 0.95);
    const std::vector<table::Case> cases = table::Cases();
    uint32_t right = 0, draws = 0, refusedDraws = 0, shadersRight = 0;
    std::vector<std::string> refused;
    for (const table::Case& c : cases) {
        SCOPED_TRACE(c.name);
        const D3DDDI_HANDLE shader = PixelShader(c.tokens);
        ASSERT_NE(shader, nullptr);
        for (const table::StageFloat& st : c.stageStates)
            SetStageFloat(st.stage, st.state, st.value);
        uint32_t caseRight = 0, caseDraws = 0;
        std::string caseRefusal;
        for (int set = 0; set < 2; ++set) {
            table::Values x;
            for (int k = 0; k < 4; ++k) {
                x.in.t0[k] = coordinate(random);
                x.in.t1[k] = k == 3 ? unit(random) * 0.5 : coordinate(random);
                x.in.colour[k] = unit(random);
            }
            for (int k = 0; k < 4; ++k) { // the coordinate sets the matrix instructions read
                x.in.t2[k] = coordinate(random);
                x.in.t3[k] = coordinate(random);
            }
            if (std::string(c.name) == "ps_1_1 texkill" && set == 1)
                x.in.t1[1] = -0.25; // a negative coordinate: the pixel is discarded
            for (auto& reg : x.c)
                for (double& v : reg)
                    v = unit(random);
            for (bool after : {false, true}) {
                SCOPED_TRACE(after ? "constants set after the shader" : "constants set before the shader");
                BindPixelShader(nullptr);
                if (!after)
                    for (uint32_t r = 0; r < 4; ++r)
                        SetConstant(r, x.c[r]);
                BindPixelShader(shader);
                if (after)
                    for (uint32_t r = 0; r < 4; ++r)
                        SetConstant(r, x.c[r]);
                Vec want = c.reference(x);
                const bool killed = want[3] == table::kKilled;
                if (std::isnan(want[3]))
                    want[3] = 0; // not shown: the frame's alpha is not compared
                run::DrawStep step = Draw(x.in);
                ++draws, ++caseDraws;
                if (!step.refusals.empty()) {
                    // Refused: never counted right; accepted only where the model is known not to run the program.
                    ++refusedDraws;
                    caseRefusal = step.refusals.front();
                    if (c.modelRefuses == nullptr || caseRefusal.find(c.modelRefuses) == std::string::npos)
                        ADD_FAILURE() << "the adapter model refused the draw: " << step.Describe()
                                      << "\nengine program:\n"
                                      << program_;
                    continue;
                }
                EXPECT_TRUE(step.Clean()) << step.Describe();
                const ::testing::AssertionResult shown =
                    killed ? ::testing::AssertionResult(CompareFrame(
                                                            step.frame, [](int, int) { return run::kClearColor; }, 0)
                                                            .wrong == 0)
                           : Shows(step.frame, want);
                EXPECT_TRUE(shown);
                if (shown && step.Clean())
                    ++right, ++caseRight;
            }
        }
        shadersRight += caseRight == caseDraws;
        if (!caseRefusal.empty())
            refused.push_back(std::string(c.name) + ": " + caseRefusal);
        BindPixelShader(nullptr);
    }
    std::string report;
    for (const std::string& r : refused)
        report += "\n  refused by the adapter model: " + r;
    std::cout << "[ table    ] " << shadersRight << " of " << cases.size() << " shaders and " << right << " of "
              << draws << " draws show Direct3D 9's colour" << report << "\n";
    EXPECT_EQ(right + refusedDraws, draws);
}

// Every sixteenth shader of the table, each made once, drawn once in each of two shuffled orders from fixed seeds, one
// after the other on one device and without a state reset: a shader's picture must not depend on which shader,
// constants or stage states came before it (a pixel variant or a state that outlives its draw shows only so).
TEST_F(DrawPixelShader, TableShadersDrawTheSameInShuffledOrders) {
    const std::vector<table::Case> cases = table::Cases();
    std::vector<size_t> subset;
    std::vector<D3DDDI_HANDLE> shaders(cases.size(), nullptr);
    for (size_t k = 0; k < cases.size(); k += 16) {
        if (cases[k].modelRefuses != nullptr)
            continue;
        subset.push_back(k);
        shaders[k] = PixelShader(cases[k].tokens);
        ASSERT_NE(shaders[k], nullptr) << cases[k].name;
    }
    ASSERT_GE(subset.size(), 4u);
    std::uniform_real_distribution<double> unit(0.0, 1.0), coordinate(0.05, 0.95);
    std::string previous = "the start of the device";
    for (const unsigned seed : {7u, 1905u}) {
        std::mt19937 random(seed);
        std::vector<size_t> order = subset;
        std::shuffle(order.begin(), order.end(), random);
        for (const size_t k : order) {
            const table::Case& c = cases[k];
            SCOPED_TRACE(std::string(c.name) + " after " + previous + ", seed " + std::to_string(seed));
            previous = c.name;
            for (const table::StageFloat& st : c.stageStates)
                SetStageFloat(st.stage, st.state, st.value);
            table::Values x;
            for (int i = 0; i < 4; ++i) {
                x.in.t0[i] = coordinate(random);
                x.in.t1[i] = i == 3 ? unit(random) * 0.5 : coordinate(random);
                x.in.colour[i] = unit(random);
                x.in.t2[i] = coordinate(random);
                x.in.t3[i] = coordinate(random);
            }
            for (auto& reg : x.c)
                for (double& v : reg)
                    v = unit(random);
            BindPixelShader(shaders[k]);
            for (uint32_t r = 0; r < 4; ++r)
                SetConstant(r, x.c[r]);
            Vec want = c.reference(x);
            const bool killed = want[3] == table::kKilled;
            if (std::isnan(want[3]))
                want[3] = 0; // not shown: the frame's alpha is not compared
            run::DrawStep step = Draw(x.in);
            ASSERT_TRUE(step.Clean()) << step.Describe() << "\nengine program:\n" << program_;
            EXPECT_TRUE(killed
                            ? ::testing::AssertionResult(CompareFrame(
                                                             step.frame, [](int, int) { return run::kClearColor; }, 0)
                                                             .wrong == 0)
                            : Shows(step.frame, want));
        }
    }
    BindPixelShader(nullptr);
}

// Border addressing under a pixel shader: where the (projected) coordinate lies outside [0, 1] on an axis whose
// address mode is border, Direct3D 9 gives the stage's border colour; inside, the texel. The shaders read the
// coordinate set of the same number as the sampler (ps_1_1 tex t0, ps_1_4 texld r0, t0) and projected ones (ps_1_4
// _dw, ps_2_0 texldp).
// Two reads of one sampler at two coordinate sets test each its own coordinate.
TEST_F(DrawPixelShader, BorderAddressingGivesTheBorderColourOutside) {
    constexpr uint32_t kBorder = 4, kBorderColour = 15, kDivideW = 10;
    constexpr uint32_t kColour = 0x80C04020; // A, R, G, B
    const Vec border = {0xC0 / 255.0, 0x40 / 255.0, 0x20 / 255.0, 0x80 / 255.0};
    struct Shader {
        const char* name;
        std::vector<uint32_t> tokens;
        bool projected;
    };
    const auto ps20 = [] { return Stream(2, 0).dcl(kDclPlain, dt(0)).dcl(DclSampler(2), ds(0)); };
    const Shader shaders[] = {
        {"ps_1_1 tex", Stream(1, 1).op(TEX, dt(0), {}).op(MOV, dr(0), {t(0)}).end(), false},
        {"ps_1_4 texld", Stream(1, 4).op(TEX, dr(0), {t(0)}).end(), false},
        {"ps_1_4 texld _dw", Stream(1, 4).op(TEX, dr(0), {t(0).modifier(kDivideW)}).end(), true},
        {"ps_2_0 texld", ps20().op(TEX, dr(0), {t(0), s(0)}).op(MOV, doC(0), {r(0)}).end(), false},
        {"ps_2_0 texldp", ps20().op(TEX, dr(0), {t(0), s(0)}, kTexldProject).op(MOV, doC(0), {r(0)}).end(), true},
    };
    const Vec coordinates[] = {
        {0.3, 0.6, 0.0, 1.0}, {1.4, 0.6, 0.0, 1.0}, {0.3, -0.3, 0.0, 1.0}, {1.4, 0.6, 0.0, 2.0}, {0.6, 2.6, 0.0, 2.0},
    };
    for (uint32_t state : {kAddressU, kAddressV}) {
        const D3DDDIARG_TEXTURESTAGESTATE s{0, state, kBorder};
        ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &s), S_OK);
    }
    const D3DDDIARG_TEXTURESTAGESTATE colour{0, kBorderColour, kColour};
    ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &colour), S_OK);
    for (const Shader& sh : shaders) {
        const D3DDDI_HANDLE shader = PixelShader(sh.tokens);
        ASSERT_NE(shader, nullptr) << sh.name;
        BindPixelShader(shader);
        for (const Vec& t0 : coordinates) {
            SCOPED_TRACE(std::string(sh.name) + " at " + Show(t0));
            const double q = sh.projected ? t0[3] : 1.0;
            const double u = t0[0] / q, v = t0[1] / q;
            const bool outside = u < 0 || u > 1 || v < 0 || v > 1;
            ExpectDraws({t0, {}, {}}, outside ? border : Texel(u, v));
        }
        BindPixelShader(nullptr);
    }
    const D3DDDI_HANDLE two = PixelShader(Stream(2, 0)
                                              .dcl(kDclPlain, dt(0))
                                              .dcl(kDclPlain, dt(1))
                                              .dcl(DclSampler(2), ds(0))
                                              .op(TEX, dr(0), {t(0), s(0)})
                                              .op(TEX, dr(1), {t(1), s(0)})
                                              .op(MUL, dr(0), {r(0), r(1)})
                                              .op(MOV, doC(0), {r(0)})
                                              .end());
    ASSERT_NE(two, nullptr);
    BindPixelShader(two);
    const Vec pairs[][2] = {
        {{0.3, 0.6, 0.0, 1.0}, {0.8, 0.1, 0.0, 1.0}},
        {{0.3, 0.6, 0.0, 1.0}, {1.4, 0.1, 0.0, 1.0}},
        {{0.3, -0.6, 0.0, 1.0}, {0.8, 0.1, 0.0, 1.0}},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE("two coordinates at " + Show(pair[0]) + " and " + Show(pair[1]));
        Vec want{};
        for (uint32_t k = 0; k < 4; ++k) {
            want[k] = 1.0;
            for (const Vec& t : pair) {
                const bool outside = t[0] < 0 || t[0] > 1 || t[1] < 0 || t[1] > 1;
                want[k] *= outside ? border[k] : Texel(t[0], t[1])[k];
            }
        }
        ExpectDraws({pair[0], pair[1], {}}, want);
    }
    BindPixelShader(nullptr);
}

// Border addressing at a coordinate the shader computes: a ps_2_0 texld at a temporary, a ps_1_4 second-phase
// texld at a register the first phase wrote, and the ps_1_1 reads whose coordinate comes from a texel (texbem
// under the zero bump matrix, texm3x2tex): outside [0, 1] each shows the sampler's border colour, inside the texel.
TEST_F(DrawPixelShader, BorderAddressingAtAComputedCoordinate) {
    using table::Dot3, table::kBumpEnvMat00, table::kBumpEnvMat01, table::kBumpEnvMat10, table::kBumpEnvMat11;
    constexpr uint32_t kBorder = 4, kBorderColour = 15;
    constexpr uint32_t kColour = 0x80C04020; // A, R, G, B
    const Vec border = {0xC0 / 255.0, 0x40 / 255.0, 0x20 / 255.0, 0x80 / 255.0};
    const auto ps20 = [] { return Stream(2, 0).dcl(kDclPlain, dt(1)).dcl(DclSampler(2), ds(0)); };
    struct Shader {
        const char* name;
        std::vector<uint32_t> tokens;
        uint32_t stage;                          // the border-addressed stage the computed read samples
        std::function<Vec(const Inputs&)> where; // the coordinate the read samples at
    };
    // t0 of the ps_1_1 shaders is the texel of stage 0 (clamp) at (0.3, 0.6): texel (1, 2).
    const Vec t0At = {0.3, 0.6, 0.0, 1.0};
    const Shader shaders[] = {
        {"ps_2_0 texld at a temporary",
         ps20().op(ADD, dr(1), {t(1), c(0)}).op(TEX, dr(0), {r(1), s(0)}).op(MOV, doC(0), {r(0)}).end(), 0,
         [](const Inputs& in) { return in.t1; }},
        {"ps_2_0 texldp at a temporary",
         ps20().op(ADD, dr(1), {t(1), c(0)}).op(TEX, dr(0), {r(1), s(0)}, kTexldProject).op(MOV, doC(0), {r(0)}).end(),
         0,
         [](const Inputs& in) {
             return Vec{in.t1[0] / in.t1[3], in.t1[1] / in.t1[3], 0, 1};
         }},
        {"ps_1_4 phase-2 texld at r1",
         Stream(1, 4).op(TEXCOORD, dr(1).m("xyz"), {t(1)}).op(PHASE, {}).op(TEX, dr(0), {r(1)}).end(), 0,
         [](const Inputs& in) { return in.t1; }},
        {"ps_1_1 texbem", Stream(1, 1).op(TEX, dt(0), {}).op(TEXBEM, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(), 1,
         [](const Inputs& in) { return in.t1; }},
        {"ps_1_1 texm3x2tex",
         Stream(1, 1)
             .op(TEX, dt(0), {})
             .op(TEXM3x2PAD, dt(1), {t(0)})
             .op(TEXM3x2TEX, dt(2), {t(0)})
             .op(MOV, dr(0), {t(2)})
             .end(),
         2,
         [t0At](const Inputs& in) {
             const Vec n = Texel(t0At[0], t0At[1]);
             return Vec{Dot3(in.t1, n), Dot3(in.t2, n), 0, 1};
         }},
    };
    // Coordinate sets 1 and 2 (the texm3x2 rows) inside and outside, some with w = 2 for the projected read; c0 is
    // zero, so the temporary is t1 + 0.
    const Vec sets[][2] = {
        {{0.3, 0.6, 0.0, 1.0}, {0.2, 0.1, 0.3, 1.0}},  {{1.4, 0.6, 0.0, 1.0}, {0.2, -0.3, 0.1, 1.0}},
        {{0.3, -0.3, 0.0, 1.0}, {1.5, 0.2, 0.4, 1.0}}, {{1.4, 0.6, 0.0, 2.0}, {0.1, 0.3, 0.2, 1.0}},
        {{0.6, 2.6, 0.0, 2.0}, {0.4, 0.3, 0.1, 1.0}},
    };
    SetConstant(0, {0, 0, 0, 0});
    for (uint32_t m : {kBumpEnvMat00, kBumpEnvMat01, kBumpEnvMat10, kBumpEnvMat11})
        SetStageFloat(1, m, 0.0f);
    for (const Shader& sh : shaders) {
        for (uint32_t state : {kAddressU, kAddressV}) {
            const D3DDDIARG_TEXTURESTAGESTATE st{sh.stage, state, kBorder};
            ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &st), S_OK);
        }
        const D3DDDIARG_TEXTURESTAGESTATE colour{sh.stage, kBorderColour, kColour};
        ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &colour), S_OK);
        const D3DDDI_HANDLE shader = PixelShader(sh.tokens);
        ASSERT_NE(shader, nullptr) << sh.name;
        BindPixelShader(shader);
        for (const auto& set : sets) {
            const Inputs in{t0At, set[0], {}, set[1], {}};
            const Vec at = sh.where(in);
            SCOPED_TRACE(std::string(sh.name) + " at " + Show(at));
            const bool outside = at[0] < 0 || at[0] > 1 || at[1] < 0 || at[1] > 1;
            ExpectDraws(in, outside ? border : Texel(at[0], at[1]));
        }
        BindPixelShader(nullptr);
        for (uint32_t state : {kAddressU, kAddressV}) {
            const D3DDDIARG_TEXTURESTAGESTATE st{sh.stage, state, kClamp};
            ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &st), S_OK);
        }
    }
}

// A shader drawn before its sampler's address mode becomes border (and after it goes back to clamp) shows what
// the current mode gives, at an interpolated and at a computed coordinate: the program linked for one mode is not
// reused for the other.
TEST_F(DrawPixelShader, BorderAddressingFollowsTheAddressModeAfterTheLink) {
    constexpr uint32_t kBorder = 4, kBorderColour = 15;
    constexpr uint32_t kColour = 0x80C04020; // A, R, G, B
    const Vec border = {0xC0 / 255.0, 0x40 / 255.0, 0x20 / 255.0, 0x80 / 255.0};
    const D3DDDIARG_TEXTURESTAGESTATE colour{0, kBorderColour, kColour};
    ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &colour), S_OK);
    const auto ps20 = [] { return Stream(2, 0).dcl(kDclPlain, dt(0)).dcl(DclSampler(2), ds(0)); };
    // At the interpolated coordinate, and at one the shader computes (t0 + c0, c0 zero).
    const std::vector<uint32_t> shaders[] = {
        ps20().op(TEX, dr(0), {t(0), s(0)}).op(MOV, doC(0), {r(0)}).end(),
        ps20().op(ADD, dr(1), {t(0), c(0)}).op(TEX, dr(0), {r(1), s(0)}).op(MOV, doC(0), {r(0)}).end(),
    };
    SetConstant(0, {0, 0, 0, 0});
    const Vec outside = {1.4, 0.6, 0.0, 1.0};
    for (const auto& tokens : shaders) {
        const D3DDDI_HANDLE shader = PixelShader(tokens);
        ASSERT_NE(shader, nullptr);
        BindPixelShader(shader);
        for (uint32_t mode : {kClamp, kBorder, kClamp, kBorder}) {
            SCOPED_TRACE(std::string(&tokens == &shaders[0] ? "interpolated, " : "computed, ") +
                         (mode == kBorder ? "border" : "clamp"));
            for (uint32_t state : {kAddressU, kAddressV}) {
                const D3DDDIARG_TEXTURESTAGESTATE s{0, state, mode};
                ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &s), S_OK);
            }
            ExpectDraws({outside, {}, {}}, mode == kBorder ? border : Texel(outside[0], outside[1]));
        }
        BindPixelShader(nullptr);
    }
}

// D3DSAMP_SRGBTEXTURE changed while a shader stays bound: each draw reads the texel as the current setting says,
// made linear by the IEC 61966-2-1 curve when it is on, as stored when it is off.
TEST_F(DrawPixelShader, SrgbTextureFollowsTheSettingAfterTheLink) {
    constexpr uint32_t kSrgbTexture = 29; // D3DTSS_SRGBTEXTURE, the stage's sampler state
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    struct Shader {
        const char* name;
        std::vector<uint32_t> tokens;
    };
    const Shader shaders[] = {
        {"ps_1_1 tex", Stream(1, 1).op(TEX, dt(0), {}).op(MOV, dr(0), {t(0)}).end()},
        {"ps_1_4 texld", Stream(1, 4).op(TEX, dr(0), {t(0)}).end()},
        {"ps_2_0 texld", Stream(2, 0)
                             .dcl(kDclPlain, dt(0))
                             .dcl(DclSampler(2), ds(0))
                             .op(TEX, dr(0), {t(0), s(0)})
                             .op(MOV, doC(0), {r(0)})
                             .end()},
    };
    const Vec t0 = {0.6, 0.3, 0.0, 1.0};
    for (const Shader& sh : shaders) {
        const D3DDDI_HANDLE shader = PixelShader(sh.tokens);
        ASSERT_NE(shader, nullptr) << sh.name;
        BindPixelShader(shader);
        for (uint32_t srgb : {0u, 1u, 0u, 1u}) {
            SCOPED_TRACE(std::string(sh.name) + (srgb ? " sRGB" : " linear"));
            const D3DDDIARG_TEXTURESTAGESTATE st{0, kSrgbTexture, srgb};
            ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &st), S_OK);
            Vec want = Texel(t0[0], t0[1]);
            if (srgb)
                for (int k = 0; k < 3; ++k) // alpha is not converted
                    want[k] = linear(want[k]);
            ExpectDraws({t0, {}, {}}, want);
        }
        BindPixelShader(nullptr);
    }
    const D3DDDIARG_TEXTURESTAGESTATE off{0, kSrgbTexture, 0};
    ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &off), S_OK);
}

// Under D3DRS_SRGBWRITEENABLE a clear and a draw store their colour through one curve, the sRGB standard's encoding
// (12.92 x up to 0.0031308, 1.055 x^(1 / 2.4) - 0.055 above): the target cleared to the run's clear colour around a
// quad drawn in a constant colour shows the encoding of each, a mid-grey 0x7F as 0xBB. The frame is read
// after the setting is switched off again, and a clear without it stores the colour as given.
TEST_F(DrawPixelShader, ClearsAndDrawsUnderSrgbWritesTakeTheStandardCurve) {
    constexpr uint32_t kSrgbWriteEnable = 194; // D3DRS_SRGBWRITEENABLE
    const auto encode = [](double linear) {
        return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    };
    // R G B A of a D3DCOLOR and the 8-bit sRGB value of each colour channel.
    const auto channels = [](uint32_t argb) {
        return Vec{(argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                   (argb >> 24) / 255.0};
    };
    const auto encoded = [&](uint32_t argb) {
        Vec c = channels(argb);
        for (int k = 0; k < 3; ++k)
            c[k] = encode(c[k]);
        return Pack(c);
    };
    constexpr uint32_t kQuadColour = 0xFF7F4001; // mid-grey red, a quarter green, the darkest blue step
    const D3DDDI_HANDLE shader = PixelShader(Stream(2, 0).dcl(kDclPlain, dv(0)).op(MOV, doC(0), {c(0)}).end());
    ASSERT_NE(shader, nullptr);
    BindPixelShader(shader);
    SetConstant(0, channels(kQuadColour));
    for (uint32_t srgb : {1u, 0u}) {
        SCOPED_TRACE(srgb ? "sRGB writes" : "linear writes");
        Rs(kSrgbWriteEnable, srgb);
        run::DrawStep step = Draw({});
        ASSERT_TRUE(step.Clean()) << step.Describe();
        const uint32_t quad = srgb ? encoded(kQuadColour) : Pack(channels(kQuadColour));
        const uint32_t around = srgb ? encoded(run::kClearColor) : run::kClearColor;
        if (srgb) {
            EXPECT_EQ(quad >> 16 & 0xFF, 0xBBu); // the standard's value of 0x7F
        }
        uint64_t wrong = 0;
        for (int y = kTop - 8; y < kBottom + 8; ++y)
            for (int x = kLeft - 8; x < kRight + 8; ++x) {
                const bool inside = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
                const uint32_t found = FramePixel(step.frame, x, y);
                if (!Near(found, inside ? quad : around, 1) && wrong++ == 0)
                    ADD_FAILURE() << "(" << x << ", " << y << "): found " << std::hex << found << ", expected "
                                  << (inside ? quad : around);
            }
        EXPECT_EQ(wrong, 0u);
    }
    BindPixelShader(nullptr);
}

// ps_2_0 texkill discards the pixel where any of the four components of its register is negative, w included: of
// a temporary, of an interpolated coordinate (t0) and of a coordinate whose only negative component is w.
TEST_F(DrawPixelShader, Ps20TexkillTestsEveryComponent) {
    const Vec colour = {0.25, 0.5, 0.75, 1.0};
    struct Case {
        const char* name;
        bool temporary; // texkill r0 (r0 = c0) rather than texkill t0
        Vec value;      // c0, or the coordinate set 0
    };
    const Case cases[] = {
        {"temporary, w negative", true, {0.25, 0.5, 0.75, -0.5}},
        {"temporary, x negative", true, {-0.25, 0.5, 0.75, 0.5}},
        {"temporary, none negative", true, {0.25, 0.5, 0.75, 0.5}},
        {"coordinate, w negative", false, {0.25, 0.5, 0.75, -0.5}},
        {"coordinate, y negative", false, {0.25, -0.5, 0.75, 0.5}},
        {"coordinate, none negative", false, {0.25, 0.5, 0.75, 0.5}},
    };
    const D3DDDI_HANDLE fromTemporary = PixelShader(
        Stream(2, 0).dcl(kDclPlain, dv(0)).op(MOV, dr(0), {c(0)}).op(TEXKILL, {r(0)}).op(MOV, doC(0), {v(0)}).end());
    const D3DDDI_HANDLE fromCoordinate = PixelShader(
        Stream(2, 0).dcl(kDclPlain, dv(0)).dcl(kDclPlain, dt(0)).op(TEXKILL, {t(0)}).op(MOV, doC(0), {v(0)}).end());
    ASSERT_NE(fromTemporary, nullptr);
    ASSERT_NE(fromCoordinate, nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BindPixelShader(k.temporary ? fromTemporary : fromCoordinate);
        Inputs in;
        in.colour = colour;
        if (k.temporary)
            SetConstant(0, k.value);
        else
            in.t0 = k.value;
        const bool killed = std::any_of(k.value.begin(), k.value.end(), [](double v) { return v < 0; });
        run::DrawStep step = Draw(in);
        ASSERT_TRUE(step.Clean()) << step.Describe();
        if (killed)
            EXPECT_EQ(CompareFrame(
                          step.frame, [](int, int) { return run::kClearColor; }, 0)
                          .wrong,
                      0u)
                << program_;
        else
            EXPECT_TRUE(Shows(step.frame, colour));
    }
    BindPixelShader(nullptr);
}

// texldb through a record (a computed coordinate, a swizzled interpolated one): the bias in w only chooses the
// level, so a one-level texture gives the texel at (u, v).
TEST_F(DrawPixelShader, TexldbThroughARecordSamplesAtTheCoordinate) {
    const auto ps20 = [] { return Stream(2, 0).dcl(kDclPlain, dt(0)).dcl(DclSampler(2), ds(0)); };
    struct Shader {
        const char* name;
        std::vector<uint32_t> tokens;
        bool swapped;
    };
    const Shader shaders[] = {
        {"computed",
         ps20().op(MOV, dr(1), {t(0)}).op(TEX, dr(0), {r(1), s(0)}, kTexldBias).op(MOV, doC(0), {r(0)}).end(), false},
        {"swizzled", ps20().op(TEX, dr(0), {t(0).s("yxzw"), s(0)}, kTexldBias).op(MOV, doC(0), {r(0)}).end(), true},
    };
    const Vec t0 = {0.3, 0.6, 0.0, 0.5};
    for (const Shader& sh : shaders) {
        SCOPED_TRACE(sh.name);
        const D3DDDI_HANDLE shader = PixelShader(sh.tokens);
        ASSERT_NE(shader, nullptr);
        BindPixelShader(shader);
        ExpectDraws({t0, {}, {}}, sh.swapped ? Texel(t0[1], t0[0]) : Texel(t0[0], t0[1]));
        BindPixelShader(nullptr);
    }
}

// A shader the driver accepts but cannot link: 24 sincos in a row make a program longer than the pixel engine
// holds (Direct3D 9 counts eight slots for each, far past ps_2_0's 64).
std::vector<uint32_t> UnlinkableShader() {
    Stream st = Stream(2, 0)
                    .dcl(kDclPlain, dt(0))
                    .dcl(DclSampler(2), ds(0))
                    .def(dc(10), table::kSinCos1[0], table::kSinCos1[1], table::kSinCos1[2], table::kSinCos1[3])
                    .def(dc(11), table::kSinCos2[0], table::kSinCos2[1], table::kSinCos2[2], table::kSinCos2[3])
                    .op(TEX, dr(0), {t(0), s(0)});
    for (uint32_t k = 0; k < 24; ++k)
        st.op(SINCOS, dr(k % 8 + 1).m("xy"), {r(k % 8).s("x"), c(10), c(11)});
    return st.op(MOV, doC(0), {r(8)}).end();
}

// A shader the driver cannot link never reaches the engine: each of its draws is dropped with the same answer and
// sends nothing (no empty program for the engine to refuse), and a good shader bound after it draws right.
TEST_F(DrawPixelShader, AShaderThatFailsToLinkSendsNothingAndTheNextDrawsRight) {
    const D3DDDI_HANDLE unlinkable = PixelShader(UnlinkableShader());
    ASSERT_NE(unlinkable, nullptr);
    const Inputs in{{0.3, 0.6, 0.2, 1.0}, {0.4, 0.7, 0.5, 1.0}, {0.25, 0.5, 0.75, 1.0}};
    BindPixelShader(unlinkable);
    const run::DrawStep first = Draw(in);
    for (int draw = 0; draw < 3; ++draw) {
        SCOPED_TRACE("draw " + std::to_string(draw + 1) + " with the shader that fails to link");
        run::DrawStep step = draw == 0 ? first : Draw(in);
        EXPECT_EQ(step.drawn, first.drawn) << step.Describe();
        EXPECT_EQ(step.engineDraws, 0u) << step.Describe() << "\nengine program:\n" << program_;
        EXPECT_TRUE(step.refusals.empty()) << step.Describe();
        EXPECT_TRUE(step.faults.empty()) << step.Describe();
        EXPECT_EQ(CompareFrame(
                      step.frame, [](int, int) { return run::kClearColor; }, 0)
                      .wrong,
                  0u);
    }
    const D3DDDI_HANDLE good = PixelShader(Stream(1, 1).op(MOV, dr(0), {v(0)}).end());
    ASSERT_NE(good, nullptr);
    BindPixelShader(good);
    ExpectDraws(in, in.colour);
    BindPixelShader(nullptr);
}

// A shader that reads a register its version does not have, or a constant past the version's limit, stays
// refused with D3DERR_INVALIDCALL.
TEST_F(DrawPixelShader, ShadersOutsideTheirVersionStayRefused) {
    constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL
    struct Bad {
        const char* name;
        std::vector<uint32_t> tokens;
    };
    const Bad bad[] = {
        {"ps_1_1 reads c8", Stream(1, 1).op(MOV, dr(0), {c(8)}).end()},
        {"ps_1_1 writes r2", Stream(1, 1).op(MOV, dr(2), {v(0)}).op(MOV, dr(0), {r(2)}).end()},
        {"ps_1_4 texcrd of t6", Stream(1, 4).op(TEXCOORD, dr(0).m("xyz"), {t(6)}).end()},
        {"ps_2_0 reads c32", Stream(2, 0).op(MOV, doC(0), {c(32)}).end()},
        {"ps_2_0 reads r12", Stream(2, 0).op(MOV, doC(0), {r(12)}).end()},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        HRESULT answer = S_OK;
        EXPECT_EQ(PixelShader(b.tokens, &answer), nullptr);
        EXPECT_EQ(answer, kInvalidCall);
    }
}

} // namespace
} // namespace draw_pixel_shader_test
