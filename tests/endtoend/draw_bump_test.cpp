// Bump mapping through the loaded modules, with each bump format the caps offer: a 16 x 16 quad whose stage 0
// samples a 4 x 4 bump map (V8U8, Q8W8V8U8, X8L8V8U8, L6V5U5) and whose stage 1 samples an 8 x 8 colour texture
// at its own coordinates moved by the bump-environment matrix times the bump texel's (du, dv); with luminance the
// colour is scaled by saturate(L x BUMPENVLSCALE + BUMPENVLOFFSET). Drawn by the fixed-function stages (D3DTOP_
// BUMPENVMAP, BUMPENVMAPLUMINANCE) and by ps_1_1 texbem and texbeml. The reference computes every pixel from
// Direct3D 9's rules: pixel centres at whole positions, point sampling under clamp addressing, the bump formats'
// signed components as their two's complement code over the largest positive code (the most negative reads -1),
// luminance as an unsigned fraction. A pixel whose moved coordinate lies within a rounding step of a texel edge is
// not judged (either texel is Direct3D's).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "tests/endtoend/pixel_fixture.h"

namespace draw_bump_test {
namespace {

using namespace orx_test::pixels;

// D3DFORMAT codes.
constexpr uint32_t kA8R8G8B8 = 21, kV8U8 = 60, kL6V5U5 = 61, kX8L8V8U8 = 62, kQ8W8V8U8 = 63;
// D3DTEXTURESTAGESTATETYPE and the sampler states the DDI passes beside them, and their values.
constexpr uint32_t kColorOp = 1, kColorArg1 = 2, kAlphaOp = 4, kAlphaArg1 = 5, kMat00 = 7, kMat01 = 8, kMat10 = 9,
                   kMat11 = 10, kLScale = 22, kLOffset = 23;
constexpr uint32_t kAddressU = 13, kAddressV = 14, kMagFilter = 16, kMinFilter = 17, kMipFilter = 18;
constexpr uint32_t kClamp = 3, kPoint = 1, kNone = 0;
constexpr uint32_t kDisable = 1, kSelectArg1 = 2, kBumpEnvMap = 22, kBumpEnvMapLuminance = 23, kTaTexture = 2;
constexpr uint8_t kFloat2 = 1, kFloat3 = 2, kUsagePosition = 0, kUsageTexcoord = 5;
constexpr uint32_t kTriangleList = 4;

constexpr int kLeft = 496, kTop = 376, kSize = 16;
constexpr uint32_t kBumpSize = 4, kColourSize = 8;
constexpr double kM00 = 0.5, kM01 = 0.125, kM10 = -0.25, kM11 = 0.375, kLumScale = 1.5, kLumOffset = 0.1;
constexpr int kTolerance = 2;
constexpr double kEdge = 1e-3; // texel-coordinate distance from an edge below which a pixel is not judged

struct Vertex {
    float x, y, z, u0, v0, u1, v1;
};

// The bump map's codes at texel (i, j): signed du and dv codes, an unsigned luminance code.
struct BumpCodes {
    int du, dv, l;
};

struct BumpFormat {
    const char* name;
    uint32_t format, bytes;
    int signedBits, luminanceBits; // luminanceBits 0: no luminance
};
constexpr BumpFormat kFormats[] = {
    {"V8U8", kV8U8, 2, 8, 0},
    {"Q8W8V8U8", kQ8W8V8U8, 4, 8, 0},
    {"X8L8V8U8", kX8L8V8U8, 4, 8, 8},
    {"L6V5U5", kL6V5U5, 2, 5, 6},
};

BumpCodes Codes(const BumpFormat& f, uint32_t i, uint32_t j) {
    const int top = (1 << (f.signedBits - 1)) - 1; // the largest positive code; -top - 1 reads -1 too
    const int span = 2 * top + 2;
    BumpCodes c;
    c.du = int((i * 37 + j * 71) % uint32_t(span)) - top - 1;
    c.dv = int((i * 53 + j * 29 + 5) % uint32_t(span)) - top - 1;
    c.l = f.luminanceBits ? int((i * 61 + j * 23 + 3) % (1u << f.luminanceBits)) : 0;
    return c;
}
// Direct3D 9's value of a signed code of `bits` bits.
double Signed(int code, int bits) {
    return std::max(double(code) / double((1 << (bits - 1)) - 1), -1.0);
}
// The texel's bytes as the application writes them (U lowest).
uint32_t Encode(const BumpFormat& f, const BumpCodes& c) {
    if (f.format == kL6V5U5)
        return (uint32_t(c.du) & 0x1F) | (uint32_t(c.dv) & 0x1F) << 5 | uint32_t(c.l) << 10;
    const uint32_t third = f.format == kQ8W8V8U8 ? 0x81u : f.format == kX8L8V8U8 ? uint32_t(c.l) : 0;
    const uint32_t fourth = f.format == kQ8W8V8U8 ? 0x7Fu : f.format == kX8L8V8U8 ? 0xA5u : 0; // W, Q, or X
    return (uint32_t(c.du) & 0xFF) | (uint32_t(c.dv) & 0xFF) << 8 | third << 16 | fourth << 24;
}

uint32_t ColourTexel(uint32_t i, uint32_t j) {
    return 0xFF000000u | (0x10 + 0x1C * i) << 16 | (0x10 + 0x1C * j) << 8 | ((i * 5 + j * 3) * 13 & 0xFF);
}

// One clamp-addressed point sample's index along an axis, or -1 when the coordinate lies on an edge.
int PointIndex(double c, uint32_t size) {
    const double t = c * size;
    if (std::fabs(t - std::round(t)) < kEdge && t > kEdge && t < size - kEdge)
        return -1;
    return std::clamp(int(std::floor(t)), 0, int(size) - 1);
}

struct DrawCase {
    const char* name;
    bool shader;    // ps_1_1 texbem / texbeml, else the fixed-function stages
    bool luminance; // texbeml / BUMPENVMAPLUMINANCE
};

class DrawBump : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        const D3DDDIVERTEXELEMENT elements[3] = {{0, 0, kFloat3, 0, kUsagePosition, 0},
                                                 {0, 12, kFloat2, 0, kUsageTexcoord, 0},
                                                 {0, 20, kFloat2, 0, kUsageTexcoord, 1}};
        declaration_ = CreateDeclaration(elements);
        {
            using namespace orx_test::vs;
            vertexShader_ = CreateVertexShader(Stream(2, 0)
                                                   .dcl(kPosition, 0, dv(0))
                                                   .dcl(kTexcoord, 0, dv(1))
                                                   .dcl(kTexcoord, 1, dv(2))
                                                   .op(MOV, oPos(), {v(0)})
                                                   .op(MOV, oT(0), {v(1)})
                                                   .op(MOV, oT(1), {v(2)})
                                                   .end());
        }
        for (bool luminance : {false, true}) {
            using namespace orx_test::ps;
            const std::vector<uint32_t> tokens = Stream(1, 1)
                                                     .op(TEX, dt(0), {})
                                                     .op(luminance ? TEXBEML : TEXBEM, dt(1), {t(0)})
                                                     .op(MOV, dr(0), {t(1)})
                                                     .end();
            D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            EXPECT_EQ(Driver().funcs.pfnCreatePixelShader(Driver().handle, &ps, tokens.data()), S_OK);
            pixelShaders_[luminance] = ps.ShaderHandle;
        }
        colour_ = Create("colour", kA8R8G8B8, D3DDDI_RESOURCE_TEXTURE, kColourSize, kColourSize, 0x7F01);
        ASSERT_NE(colour_, nullptr);
        std::vector<uint32_t> texels(kColourSize * kColourSize);
        for (uint32_t j = 0; j < kColourSize; ++j)
            for (uint32_t i = 0; i < kColourSize; ++i)
                texels[j * kColourSize + i] = ColourTexel(i, j);
        ASSERT_TRUE(Write(colour_, texels.data(), 4 * kColourSize, kColourSize));
        // Both coordinate sets run from 1/32 to 1 + 1/32 across the quad: pixel k samples at (k + 1/2) / 16.
        const float x0 = float(kLeft) / 512 - 1, x1 = float(kLeft + kSize) / 512 - 1;
        const float y0 = 1 - float(kTop) / 384, y1 = 1 - float(kTop + kSize) / 384;
        const float a = 1.0f / 32, b = 1 + 1.0f / 32;
        const Vertex quad[6] = {{x0, y0, 0.5f, a, a, a, a}, {x1, y0, 0.5f, b, a, b, a}, {x0, y1, 0.5f, a, b, a, b},
                                {x1, y0, 0.5f, b, a, b, a}, {x1, y1, 0.5f, b, b, b, b}, {x0, y1, 0.5f, a, b, a, b}};
        buffer_ = CreateVertexBuffer("quad", sizeof quad, 0x7F02);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, quad, sizeof quad));
        for (uint32_t stage : {0u, 1u})
            for (auto [state, value] : {std::pair{kAddressU, kClamp},
                                        {kAddressV, kClamp},
                                        {kMagFilter, kPoint},
                                        {kMinFilter, kPoint},
                                        {kMipFilter, kNone}})
                Tss(stage, state, value);
        for (auto [state, value] : {std::pair{kMat00, kM00},
                                    {kMat01, kM01},
                                    {kMat10, kM10},
                                    {kMat11, kM11},
                                    {kLScale, kLumScale},
                                    {kLOffset, kLumOffset}}) {
            uint32_t bits = 0;
            const float f = float(value);
            std::memcpy(&bits, &f, 4);
            Tss(0, state, bits); // fixed function: the bump stage's matrix
            Tss(1, state, bits); // texbem t1: stage 1's
        }
        ASSERT_FALSE(HasFailure());
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        for (D3DDDI_HANDLE h : pixelShaders_) {
            if (h) {
                EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, h), S_OK);
            }
        }
        EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, vertexShader_), S_OK);
        EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration_), S_OK);
        session_.reset();
    }

    D3DDDI_HANDLE BumpMap(const BumpFormat& f) {
        D3DDDI_HANDLE h = Create(f.name, f.format, D3DDDI_RESOURCE_TEXTURE, kBumpSize, kBumpSize, 0x7F10 + maps_++);
        if (h == nullptr)
            return nullptr;
        std::vector<uint8_t> bytes(size_t(kBumpSize) * kBumpSize * f.bytes);
        for (uint32_t j = 0; j < kBumpSize; ++j)
            for (uint32_t i = 0; i < kBumpSize; ++i) {
                const uint32_t v = Encode(f, Codes(f, i, j));
                std::memcpy(&bytes[(j * kBumpSize + i) * f.bytes], &v, f.bytes);
            }
        return Write(h, bytes.data(), kBumpSize * f.bytes, kBumpSize) ? h : nullptr;
    }

    // Direct3D 9's colour at pixel (x, y) of the quad, or 0 when the pixel is not judged.
    uint32_t Reference(const BumpFormat& f, bool luminance, int x, int y) {
        const double u = (x - kLeft + 0.5) / kSize, v = (y - kTop + 0.5) / kSize;
        const BumpCodes c = Codes(f, uint32_t(PointIndex(u, kBumpSize)), uint32_t(PointIndex(v, kBumpSize)));
        const double du = Signed(c.du, f.signedBits), dv = Signed(c.dv, f.signedBits);
        const int i = PointIndex(u + kM00 * du + kM10 * dv, kColourSize);
        const int j = PointIndex(v + kM01 * du + kM11 * dv, kColourSize);
        if (i < 0 || j < 0)
            return 0;
        const uint32_t texel = ColourTexel(uint32_t(i), uint32_t(j));
        if (!luminance)
            return texel;
        const double l = std::clamp(double(c.l) / ((1 << f.luminanceBits) - 1) * kLumScale + kLumOffset, 0.0, 1.0);
        uint32_t out = 0xFF000000u;
        for (int shift : {0, 8, 16})
            out |= uint32_t(std::lround((texel >> shift & 0xFF) * l)) << shift;
        return out;
    }

    D3DDDI_HANDLE declaration_ = nullptr, vertexShader_ = nullptr, colour_ = nullptr, buffer_ = nullptr;
    D3DDDI_HANDLE pixelShaders_[2] = {};
    uint32_t maps_ = 0;
};

TEST_F(DrawBump, EachBumpFormatMovesTheNextStagesCoordinatesAsDirect3DDoes) {
    const DrawCase draws[] = {{"BUMPENVMAP", false, false},
                              {"texbem", true, false},
                              {"BUMPENVMAPLUMINANCE", false, true},
                              {"texbeml", true, true}};
    auto& d = Driver();
    for (const BumpFormat& f : kFormats) {
        const D3DDDI_HANDLE map = BumpMap(f);
        ASSERT_NE(map, nullptr) << f.name;
        for (const DrawCase& c : draws) {
            if (c.luminance != (f.luminanceBits != 0))
                continue;
            SCOPED_TRACE(std::string(f.name) + " " + c.name);
            EXPECT_EQ(run::ClearTarget(d), S_OK);
            EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
            EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertexShader_), S_OK);
            EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, c.shader ? pixelShaders_[c.luminance] : nullptr), S_OK);
            EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 0, map), S_OK);
            EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 1, colour_), S_OK);
            Tss(0, kColorOp, c.luminance ? kBumpEnvMapLuminance : kBumpEnvMap);
            Tss(0, kColorArg1, kTaTexture);
            Tss(1, kColorOp, kSelectArg1);
            Tss(1, kColorArg1, kTaTexture);
            Tss(1, kAlphaOp, kSelectArg1);
            Tss(1, kAlphaArg1, kTaTexture);
            Tss(2, kColorOp, kDisable);
            const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(Vertex)};
            EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
            run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 2}});
            ASSERT_TRUE(step.Clean()) << step.Describe();
            uint64_t judged = 0, wrong = 0;
            std::string first;
            for (int y = kTop - 2; y < kTop + kSize + 2; ++y)
                for (int x = kLeft - 2; x < kLeft + kSize + 2; ++x) {
                    const bool inside = x >= kLeft && x < kLeft + kSize && y >= kTop && y < kTop + kSize;
                    const uint32_t want = inside ? Reference(f, c.luminance, x, y) : run::kClearColor;
                    if (want == 0)
                        continue;
                    ++judged;
                    const uint32_t found = FramePixel(step.frame, x, y);
                    if (!Near(found, want, inside ? kTolerance : 0) && wrong++ == 0)
                        first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): found " +
                                std::to_string(found & 0xFFFFFF) + ", Direct3D " + std::to_string(want & 0xFFFFFF);
                }
            EXPECT_EQ(wrong, 0u) << "first at " << first;
            EXPECT_GT(judged, uint64_t(kSize * kSize * 3 / 4)); // edge pixels are few
        }
    }
    ExpectNoEngineFaults();
}

} // namespace
} // namespace draw_bump_test
