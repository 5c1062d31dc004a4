// Fixed-function draws whose stages read the values the driver keeps as 12-bit fixed pixel constants (the texture
// factor, the (0, 0, 0, 1) a stage reads for a texture that is not bound) show those
// values in the frame the adapter model draws. Through the loaded modules' device functions, without shaders, a
// flat-coloured triangle is drawn with untransformed positions (identity transforms, lighting off) over the clear
// colour, presented, and the whole frame is compared with Direct3D 9's picture computed here: coverage by the
// top-left rule with pixel centres at integer coordinates, the stage's result (D3DTOP_SELECTARG1, D3DTOP_MODULATE of
// colours as bytes / 255), blended SRCALPHA / INVSRCALPHA over the clear colour where a case blends, each channel
// stored as round(value x 255).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tests/platform/adapter/d3d9_coverage.h"

// Its own namespace: the folder compiles as one unit, and the other files name their states alike.
namespace ff_constant_pixels {
namespace {

using orx_test::d3d9::Point;
using namespace orx_test::pixels;

// Direct3D 9's numbers for the states and arguments the cases set.
constexpr uint32_t kRsZEnable = 7, kRsAlphaBlendEnable = 27, kRsSrcBlend = 19, kRsDestBlend = 20, kRsCullMode = 22,
                   kRsTextureFactor = 60, kRsLighting = 137;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kCullNone = 1;
constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3, kTssAlphaOp = 4, kTssAlphaArg1 = 5,
                   kTssAlphaArg2 = 6, kTssConstant = 32;
constexpr uint32_t kTsView = 2, kTsProjection = 3, kTsWorld = 256;
constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kTopModulate = 4;
constexpr uint32_t kArgDiffuse = 0, kArgTexture = 2, kArgTFactor = 3, kArgConstant = 6;
constexpr uint32_t kTriangleList = 4;
constexpr uint8_t kDeclFloat3 = 2, kDeclColor = 4, kUsagePosition = 0, kUsageColor = 10;
// The 12-bit fixed constants keep 1/1024 steps and the blend rounds once more: one step of 1/255 either way.
constexpr int kConstantTolerance = 1;

struct ConstVertex {
    float x, y, z;
    uint32_t colour; // D3DCOLOR
};

constexpr uint32_t kDiffuse = 0x4080FF40; // alpha 0x40: a case that blends with it shows a wrong alpha
const std::array<ConstVertex, 3> kTriangle = {
    {{-0.55f, -0.45f, 0.5f, kDiffuse}, {-0.05f, 0.65f, 0.5f, kDiffuse}, {0.6f, -0.5f, 0.5f, kDiffuse}}};

Point ConstToScreen(const ConstVertex& v) {
    return {(v.x + 1.0) * kWidth / 2, (1.0 - v.y) * kHeight / 2};
}

double Byte(uint32_t colour, int shift) {
    return double(colour >> shift & 0xFF) / 255.0;
}

struct ConstCase {
    const char* name;
    uint32_t colourOp, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2;
    uint32_t textureFactor;
    bool blend;
    uint32_t stageConstant = 0; // the stage's own constant colour (D3DTSS_CONSTANT)
};

// Direct3D 9's value of a stage argument (R, G, B, A at shifts 16, 8, 0, 24) for the case.
double Argument(const ConstCase& c, uint32_t arg, int shift) {
    switch (arg) {
        case kArgDiffuse:
            return Byte(kDiffuse, shift);
        case kArgTFactor:
            return Byte(c.textureFactor, shift);
        case kArgConstant:
            return Byte(c.stageConstant, shift);
        default: // a texture that is not bound: (0, 0, 0, 1)
            return shift == 24 ? 1.0 : 0.0;
    }
}

double Operation(const ConstCase& c, uint32_t op, uint32_t arg1, uint32_t arg2, int shift) {
    return op == kTopModulate ? Argument(c, arg1, shift) * Argument(c, arg2, shift) : Argument(c, arg1, shift);
}

// The stage's colour, blended over the clear colour when the case blends: the triangle is flat, so this is the
// colour of every pixel it covers.
uint32_t ConstColour(const ConstCase& c) {
    const double alpha = Operation(c, c.alphaOp, c.alphaArg1, c.alphaArg2, 24);
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        double v = Operation(c, c.colourOp, c.colourArg1, c.colourArg2, shift);
        if (c.blend)
            v = v * alpha + Byte(run::kClearColor, shift) * (1.0 - alpha);
        out |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)) << shift;
    }
    return out | 0xFF000000u;
}

class FfConstantPixels : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        auto& d = Driver();
        buffer_ = CreateVertexBuffer("constant scene vertices", sizeof kTriangle, 0x7510);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, kTriangle.data(), sizeof kTriangle));
        // The session's shaders are unbound: the draws are fixed-function draws.
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                                {0, 12, kDeclColor, 0, kUsageColor, 0}};
        declaration_ = CreateDeclaration(elements);
        ASSERT_NE(declaration_, nullptr);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(ConstVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, 0, nullptr), S_OK);
        // Identity world, view and projection: a position reaches the viewport as it is.
        for (uint32_t state : {kTsWorld, kTsView, kTsProjection}) {
            const D3DDDIARG_SETTRANSFORM t{state, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
            ASSERT_EQ(d.funcs.pfnSetTransform(d.handle, &t), S_OK);
        }
        Rs(kRsLighting, 0);
        Rs(kRsZEnable, 0);
        Rs(kRsCullMode, kCullNone);
        Rs(kRsSrcBlend, kBlendSrcAlpha);
        Rs(kRsDestBlend, kBlendInvSrcAlpha);
        Tss(1, kTssColorOp, kTopDisable);
        Tss(1, kTssAlphaOp, kTopDisable);
    }

    orx_tools::LoadedRunFrame Draw(const ConstCase& c) {
        Rs(kRsTextureFactor, c.textureFactor);
        Rs(kRsAlphaBlendEnable, c.blend ? 1 : 0);
        Tss(0, kTssConstant, c.stageConstant);
        Tss(0, kTssColorOp, c.colourOp);
        Tss(0, kTssColorArg1, c.colourArg1);
        Tss(0, kTssColorArg2, c.colourArg2);
        Tss(0, kTssAlphaOp, c.alphaOp);
        Tss(0, kTssAlphaArg1, c.alphaArg1);
        Tss(0, kTssAlphaArg2, c.alphaArg2);
        EXPECT_EQ(run::ClearTarget(Driver()), S_OK);
        run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 1}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    D3DDDI_HANDLE buffer_ = nullptr, declaration_ = nullptr;
};

TEST_F(FfConstantPixels, StagesReadingFixedPointConstantsShowTheirValuesInTheFrame) {
    const ConstCase cases[] = {
        {"SELECTARG1 TFACTOR", kTopSelectArg1, kArgTFactor, kArgDiffuse, kTopSelectArg1, kArgTFactor, kArgDiffuse,
         0xFF40A0C0, false},
        {"MODULATE DIFFUSE TFACTOR", kTopModulate, kArgDiffuse, kArgTFactor, kTopSelectArg1, kArgDiffuse, kArgDiffuse,
         0xFFC06030, false},
        {"the texture factor's alpha blends", kTopSelectArg1, kArgDiffuse, kArgDiffuse, kTopSelectArg1, kArgTFactor,
         kArgDiffuse, 0x80102030, true},
        {"alpha of a texture that is not bound is one", kTopSelectArg1, kArgDiffuse, kArgDiffuse, kTopSelectArg1,
         kArgTexture, kArgDiffuse, 0, true},
        {"MODULATE with the alpha of a texture that is not bound", kTopSelectArg1, kArgDiffuse, kArgDiffuse,
         kTopModulate, kArgTexture, kArgDiffuse, 0, true},
        // Set between draws: the new constant must reach the stage's slot though nothing else changed.
        {"SELECTARG1 of the stage's constant", kTopSelectArg1, kArgConstant, kArgDiffuse, kTopSelectArg1, kArgConstant,
         kArgDiffuse, 0xFF102030, false, 0xFF30C060},
        {"MODULATE DIFFUSE by the stage's constant, its alpha blending", kTopModulate, kArgDiffuse, kArgConstant,
         kTopSelectArg1, kArgConstant, kArgDiffuse, 0xFF102030, true, 0x60A0B0C0},
    };
    std::array<Point, 3> screen;
    for (int i = 0; i < 3; ++i)
        screen[i] = ConstToScreen(kTriangle[i]);
    // Every case draws the same triangle: its coverage asked once.
    const RegionMask covered(RegionAround(screen),
                             [&](int x, int y) { return orx_test::d3d9::Covers(screen.data(), x, y); });
    for (const ConstCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t colour = ConstColour(c);
        const orx_tools::LoadedRunFrame frame = Draw(c);
        // The stage's colour where the triangle covers, the clear colour elsewhere.
        const FrameDifference d = CompareFrame(
            frame, [&](int x, int y) { return covered(x, y) ? colour : run::kClearColor; }, kConstantTolerance,
            RegionAround(screen));
        EXPECT_GT(d.expected, 0u);
        EXPECT_EQ(d.drawn, d.expected);
    }
    ExpectNoEngineFaults();
}

} // namespace
} // namespace ff_constant_pixels
