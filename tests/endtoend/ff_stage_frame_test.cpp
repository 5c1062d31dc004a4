// Fixed-function draws (no vertex or pixel shader) whose vertices carry a diffuse and a specular colour, lighting
// off, drawn through the loaded modules' device functions and presented: the whole frame the adapter model shows
// is compared with Direct3D 9's picture computed here. With lighting off the vertex pipeline passes both colours
// of the vertex on; the texture stages combine them as the public stage semantics say (the cascade reference of
// tests/UserModeDX/ffpipe/ffps_cascade.h), and D3DRS_SPECULARENABLE adds the specular colour to red, green and
// blue after the stages. Identity transforms put the untransformed positions on the viewport as they are;
// coverage follows the top-left rule with pixel centres at integer coordinates; every vertex has the same colours,
// so the triangle is flat and each channel is stored as round(value x 255).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "tests/endtoend/ff_draw_readback.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tests/platform/adapter/d3d9_coverage.h"

// Its own namespace: the folder compiles as one unit, and the other files name their states alike.
namespace ff_stage_frame {
namespace {

using orx_test::d3d9::Point;
using namespace orx_test::pixels;
namespace cascade = orx_test::cascade;
namespace ffdraw = orx_test::ffdraw;
using ffdraw::ColourOf;
using StageFrameVertex = ffdraw::FfDrawVertex;

// Direct3D 9's numbers for the states, operations and arguments the cases set.
constexpr uint32_t kRsZEnable = 7, kRsAlphaBlendEnable = 27, kRsCullMode = 22, kRsSpecularEnable = 29,
                   kRsLighting = 137;
constexpr uint32_t kCullNone = 1;
constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3, kTssAlphaOp = 4, kTssAlphaArg1 = 5,
                   kTssAlphaArg2 = 6, kTssTexCoordIndex = 11;
constexpr uint32_t kTsView = 2, kTsProjection = 3, kTsWorld = 256;
constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kTopModulate = 4, kTopAdd = 7;
constexpr uint32_t kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2, kArgSpecular = 4;
constexpr uint32_t kTriangleList = 4;
constexpr uint8_t kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclColor = 4;
constexpr uint8_t kUsagePosition = 0, kUsageTexcoord = 5, kUsageColor = 10;
// Colours pass the interpolator and the program at a precision finer than a byte; the target rounds once.
constexpr int kStageTolerance = 2;

constexpr uint32_t kDiffuse = 0xC0306090, kSpecular = 0x40402010, kTexel = 0x80C08040;
const std::array<StageFrameVertex, 3> kTriangle = {{{-0.55f, -0.45f, 0.5f, kDiffuse, kSpecular, 0.25f, 0.25f},
                                                    {-0.05f, 0.65f, 0.5f, kDiffuse, kSpecular, 0.5f, 0.75f},
                                                    {0.6f, -0.5f, 0.5f, kDiffuse, kSpecular, 0.75f, 0.25f}}};

Point StageFrameToScreen(const StageFrameVertex& v) {
    return {(v.x + 1.0) * kWidth / 2, (1.0 - v.y) * kHeight / 2};
}

cascade::Stage FrameStage(uint32_t colourOp, uint32_t colourArg1, uint32_t colourArg2, uint32_t alphaOp,
                          uint32_t alphaArg1, uint32_t alphaArg2, bool textured) {
    cascade::Stage s = ffdraw::MakeStage(colourOp, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2);
    s.texture = textured ? ColourOf(kTexel) : cascade::Colour{0, 0, 0, 1};
    return s;
}

// One case: two stages (the texture on the stages named in `textured`), drawn with `specularBefore`; then, in the
// same command buffer, D3DRS_SPECULARENABLE set to `specularAfter` and the triangle drawn over itself. The frame
// shows the second draw.
struct StageFrameCase {
    const char* name;
    std::array<cascade::Stage, 2> stages;
    std::array<bool, 2> textured;
    bool specularBefore, specularAfter;
};

// The flat colour of the triangle: the cascade, the specular add under D3DRS_SPECULARENABLE, as stored.
uint32_t StageFrameColour(const StageFrameCase& c) {
    const cascade::Pixel pixel{ColourOf(kDiffuse), ColourOf(kSpecular), {}};
    const cascade::Colour out = ffdraw::CascadeColour({c.stages.begin(), c.stages.end()}, pixel, c.specularAfter);
    uint32_t colour = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch)
        colour |= uint32_t(std::lround(out[ch] * 255.0)) << (16 - 8 * ch);
    return colour;
}

class FfStageFrame : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        auto& d = Driver();
        buffer_ = CreateVertexBuffer("stage frame vertices", sizeof kTriangle, 0x7520);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, kTriangle.data(), sizeof kTriangle));
        texture_ = Create("stage frame texture", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, 4, 4, 0x7521);
        ASSERT_NE(texture_, nullptr);
        const std::vector<uint32_t> texels(4 * 4, kTexel);
        ASSERT_TRUE(Write(texture_, texels.data(), 4 * 4, 4));
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                                {0, 12, kDeclColor, 0, kUsageColor, 0},
                                                {0, 16, kDeclColor, 0, kUsageColor, 1},
                                                {0, 20, kDeclFloat2, 0, kUsageTexcoord, 0}};
        declaration_ = CreateDeclaration(elements);
        ASSERT_NE(declaration_, nullptr);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(StageFrameVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        for (uint32_t state : {kTsWorld, kTsView, kTsProjection}) {
            const D3DDDIARG_SETTRANSFORM t{state, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
            ASSERT_EQ(d.funcs.pfnSetTransform(d.handle, &t), S_OK);
        }
        Rs(kRsLighting, 0);
        Rs(kRsZEnable, 0);
        Rs(kRsCullMode, kCullNone);
        Rs(kRsAlphaBlendEnable, 0);
        Tss(2, kTssColorOp, kTopDisable);
        Tss(2, kTssAlphaOp, kTopDisable);
    }

    orx_tools::LoadedRunFrame Draw(const StageFrameCase& c) {
        auto& d = Driver();
        for (uint32_t i = 0; i < 2; ++i) {
            const cascade::Stage& s = c.stages[i];
            Tss(i, kTssColorOp, s.colourOp);
            Tss(i, kTssColorArg1, s.colourArg1);
            Tss(i, kTssColorArg2, s.colourArg2);
            Tss(i, kTssAlphaOp, s.alphaOp);
            Tss(i, kTssAlphaArg1, s.alphaArg1);
            Tss(i, kTssAlphaArg2, s.alphaArg2);
            Tss(i, kTssTexCoordIndex, 0);
            EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, i, c.textured[i] ? texture_ : nullptr), S_OK);
        }
        Rs(kRsSpecularEnable, c.specularBefore ? 1 : 0);
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
        EXPECT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
        Rs(kRsSpecularEnable, c.specularAfter ? 1 : 0);
        run::DrawStep step = session_->DrawAndPresent({draw});
        // Both draws reach the engine in the step (the first draw's buffer goes out with the present).
        EXPECT_TRUE(step.drawn == S_OK && step.presented == S_OK && step.waited && step.engineDraws == 2 &&
                    step.refusals.empty())
            << step.Describe();
        return std::move(step.frame);
    }

    D3DDDI_HANDLE buffer_ = nullptr, declaration_ = nullptr, texture_ = nullptr;
};

TEST_F(FfStageFrame, StagesAndTheSpecularAddShowInTheFrame) {
    const cascade::Stage modulateTexture =
        FrameStage(kTopModulate, kArgTexture, kArgCurrent, kTopModulate, kArgTexture, kArgCurrent, true);
    const cascade::Stage selectDiffuse =
        FrameStage(kTopSelectArg1, kArgDiffuse, kArgCurrent, kTopSelectArg1, kArgDiffuse, kArgCurrent, false);
    const cascade::Stage disabled =
        FrameStage(kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, false);
    const StageFrameCase cases[] = {
        {"stage 0 unbound adds specular to diffuse, stage 1 modulates its texture",
         {FrameStage(kTopAdd, kArgSpecular, kArgDiffuse, kTopSelectArg1, kArgDiffuse, kArgSpecular, false),
          modulateTexture},
         {false, true},
         false,
         false},
        {"stage 0 unbound selects diffuse, stage 1 modulates its texture",
         {selectDiffuse, modulateTexture},
         {false, true},
         false,
         false},
        {"stage 0 unbound selects specular, stage 1 modulates its texture",
         {FrameStage(kTopSelectArg1, kArgSpecular, kArgCurrent, kTopSelectArg1, kArgSpecular, kArgCurrent, false),
          modulateTexture},
         {false, true},
         false,
         false},
        {"specular switched on between two draws of one buffer",
         {selectDiffuse, disabled},
         {false, false},
         false,
         true},
        {"specular switched off between two draws of one buffer",
         {selectDiffuse, disabled},
         {false, false},
         true,
         false},
        {"specular switched on between two draws, a texture modulated",
         {selectDiffuse, modulateTexture},
         {false, true},
         false,
         true},
    };
    std::array<Point, 3> screen;
    for (int i = 0; i < 3; ++i)
        screen[i] = StageFrameToScreen(kTriangle[i]);
    // Every case draws the same triangle: its coverage asked once.
    const RegionMask covered(RegionAround(screen),
                             [&](int x, int y) { return orx_test::d3d9::Covers(screen.data(), x, y); });
    for (const StageFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t colour = StageFrameColour(c);
        const orx_tools::LoadedRunFrame frame = Draw(c);
        const FrameDifference d = CompareFrame(
            frame, [&](int x, int y) { return covered(x, y) ? colour : run::kClearColor; }, kStageTolerance,
            RegionAround(screen));
        EXPECT_GT(d.expected, 0u);
        EXPECT_EQ(d.drawn, d.expected);
    }
    ExpectNoEngineFaults();
}

// The states the output of the fixed-function pixel program depends on beyond the stages: the alpha test, the
// fog blend and the sRGB conversion of the written colour. Each case draws triangle A with `before`, changes in
// the same command buffer only the states that differ, and draws triangle B with `after`; the frame shows both.
struct OutputStates {
    bool alphaTest = false;
    uint32_t alphaFunc = 8, alphaRef = 0; // D3DCMP_ALWAYS
    bool fog = false, srgb = false;
    bool blend = false;       // SRCALPHA, INVSRCALPHA
    uint32_t writeMask = 0xF; // D3DCOLORWRITEENABLE: red 1, green 2, blue 4, alpha 8
};
struct OutputSwitchCase {
    const char* name;
    OutputStates before, after;
};

constexpr uint32_t kRsAlphaTestEnable = 15, kRsAlphaRef = 24, kRsAlphaFunc = 25, kRsFogEnable = 28, kRsFogColor = 34,
                   kRsFogTableMode = 35, kRsFogStart = 36, kRsFogEnd = 37, kRsRangeFogEnable = 48,
                   kRsFogVertexMode = 140, kRsSrgbWriteEnable = 194, kRsSrcBlend = 19, kRsDestBlend = 20,
                   kRsColorWriteEnable = 168;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
constexpr uint32_t kCmpLess = 2, kCmpGreater = 5, kCmpGreaterEqual = 7, kCmpAlways = 8;
constexpr uint32_t kFogNone = 0, kFogLinear = 3;
constexpr uint32_t kFogColour = 0xFF10E0F0;
constexpr float kFogStart = 0.0f, kFogEnd = 2.0f, kEyeDepth = 0.5f; // identity transforms: the eye depth is z
constexpr uint32_t kOutputDiffuse = 0xC0306090;
// Triangle A left of the centre, B right of it; every vertex at depth 0.5 with the same colours.
const std::array<StageFrameVertex, 6> kTwoTriangles = {{{-0.9f, -0.5f, 0.5f, kOutputDiffuse, kSpecular, 0.f, 0.f},
                                                        {-0.5f, 0.6f, 0.5f, kOutputDiffuse, kSpecular, 0.f, 0.f},
                                                        {-0.1f, -0.4f, 0.5f, kOutputDiffuse, kSpecular, 0.f, 0.f},
                                                        {0.1f, -0.5f, 0.5f, kOutputDiffuse, kSpecular, 0.f, 0.f},
                                                        {0.5f, 0.6f, 0.5f, kOutputDiffuse, kSpecular, 0.f, 0.f},
                                                        {0.9f, -0.4f, 0.5f, kOutputDiffuse, kSpecular, 0.f, 0.f}}};

// IEC 61966-2-1: the encoding of a linear channel for an sRGB target.
double LinearToSrgb(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Direct3D 9's value of channel `ch` (0 red, 1 green, 2 blue) of a triangle with the diffuse colour selected by
// stage 0, over a target channel holding `dst`, before the target stores it: blended with the fog colour by the
// linear vertex fog factor (end - d) / (end - start), else encoded for sRGB, else blended over `dst` by the vertex
// alpha (SRCALPHA, INVSRCALPHA); a channel D3DRS_COLORWRITEENABLE leaves out keeps `dst`. False when the alpha test
// (the vertex alpha as a byte against D3DRS_ALPHAREF) kills the pixel.
bool OutputChannel(const OutputStates& s, int ch, double dst, double* out) {
    const uint32_t alpha = kOutputDiffuse >> 24;
    if (s.alphaTest && !orx_test::d3d9::PassesCompare(s.alphaFunc, alpha, s.alphaRef))
        return false;
    const double f = std::clamp((kFogEnd - kEyeDepth) / (kFogEnd - kFogStart), 0.0f, 1.0f);
    const int shift = 16 - 8 * ch;
    double v = ((kOutputDiffuse >> shift) & 0xFF) / 255.0;
    if (s.fog)
        v = f * v + (1.0 - f) * (((kFogColour >> shift) & 0xFF) / 255.0);
    if (s.srgb)
        v = LinearToSrgb(v);
    if (s.blend) {
        const double a = alpha / 255.0;
        v = a * v + (1.0 - a) * dst;
    }
    if ((s.writeMask & (1u << ch)) == 0)
        v = dst;
    *out = std::clamp(v, 0.0, 1.0);
    return true;
}

// The stored colour of such a triangle on the run's 32-bit target cleared to the clear colour; the clear colour
// for a killed triangle.
uint32_t OutputColour(const OutputStates& s) {
    uint32_t colour = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
        const int shift = 16 - 8 * ch;
        double v = 0;
        if (!OutputChannel(s, ch, ((run::kClearColor >> shift) & 0xFF) / 255.0, &v))
            return run::kClearColor;
        colour |= uint32_t(std::lround(v * 255.0)) << shift;
    }
    return colour;
}

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

class FfOutputSwitchFrame : public FfStageFrame {
protected:
    void SetUp() override {
        FfStageFrame::SetUp();
        if (HasFatalFailure())
            return;
        auto& d = Driver();
        twoTriangles_ = CreateVertexBuffer("output switch vertices", sizeof kTwoTriangles, 0x7522);
        ASSERT_NE(twoTriangles_, nullptr);
        ASSERT_TRUE(Write(twoTriangles_, kTwoTriangles.data(), sizeof kTwoTriangles));
        const D3DDDIARG_SETSTREAMSOURCE stream{0, twoTriangles_, 0, sizeof(StageFrameVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        const cascade::Stage selectDiffuse =
            FrameStage(kTopSelectArg1, kArgDiffuse, kArgCurrent, kTopSelectArg1, kArgDiffuse, kArgCurrent, false);
        const cascade::Stage disabled =
            FrameStage(kTopDisable, kArgTexture, kArgCurrent, kTopDisable, kArgTexture, kArgCurrent, false);
        const cascade::Stage stages[2] = {selectDiffuse, disabled};
        for (uint32_t i = 0; i < 2; ++i) {
            Tss(i, kTssColorOp, stages[i].colourOp);
            Tss(i, kTssColorArg1, stages[i].colourArg1);
            Tss(i, kTssColorArg2, stages[i].colourArg2);
            Tss(i, kTssAlphaOp, stages[i].alphaOp);
            Tss(i, kTssAlphaArg1, stages[i].alphaArg1);
            Tss(i, kTssAlphaArg2, stages[i].alphaArg2);
            ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, i, nullptr), S_OK);
        }
        Rs(kRsSpecularEnable, 0);
        Rs(kRsFogColor, kFogColour);
        Rs(kRsFogTableMode, kFogNone);
        Rs(kRsFogVertexMode, kFogLinear);
        Rs(kRsRangeFogEnable, 0);
        Rs(kRsFogStart, FloatBits(kFogStart));
        Rs(kRsFogEnd, FloatBits(kFogEnd));
        Rs(kRsSrcBlend, kBlendSrcAlpha);
        Rs(kRsDestBlend, kBlendInvSrcAlpha);
    }

    // Sets the states of `s` that differ from `was` (all of them when `was` is null).
    void SetOutputStates(const OutputStates& s, const OutputStates* was) {
        if (was == nullptr || s.alphaTest != was->alphaTest)
            Rs(kRsAlphaTestEnable, s.alphaTest ? 1 : 0);
        if (was == nullptr || s.alphaFunc != was->alphaFunc)
            Rs(kRsAlphaFunc, s.alphaFunc);
        if (was == nullptr || s.alphaRef != was->alphaRef)
            Rs(kRsAlphaRef, s.alphaRef);
        if (was == nullptr || s.fog != was->fog)
            Rs(kRsFogEnable, s.fog ? 1 : 0);
        if (was == nullptr || s.srgb != was->srgb)
            Rs(kRsSrgbWriteEnable, s.srgb ? 1 : 0);
        if (was == nullptr || s.blend != was->blend)
            Rs(kRsAlphaBlendEnable, s.blend ? 1 : 0);
        if (was == nullptr || s.writeMask != was->writeMask)
            Rs(kRsColorWriteEnable, s.writeMask);
    }

    orx_tools::LoadedRunFrame DrawBoth(const OutputSwitchCase& c) {
        auto& d = Driver();
        // The clear with sRGB writes off: the driver's clear follows D3DRS_SRGBWRITEENABLE, which is not the
        // subject here.
        Rs(kRsSrgbWriteEnable, 0);
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        SetOutputStates(c.before, nullptr);
        const D3DDDIARG_DRAWPRIMITIVE first{kTriangleList, 0, 1}, second{kTriangleList, 3, 1};
        EXPECT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &first, nullptr), S_OK);
        SetOutputStates(c.after, &c.before);
        run::DrawStep step = session_->DrawAndPresent({second});
        EXPECT_TRUE(step.drawn == S_OK && step.presented == S_OK && step.waited && step.engineDraws == 2 &&
                    step.refusals.empty())
            << step.Describe();
        return std::move(step.frame);
    }

    D3DDDI_HANDLE twoTriangles_ = nullptr;
};

TEST_F(FfOutputSwitchFrame, OutputStatesSwitchedBetweenTwoDrawsOfOneBufferShowInTheFrame) {
    const OutputStates plain{};
    OutputStates kills = plain, keeps = plain;
    kills.alphaTest = keeps.alphaTest = true;
    kills.alphaFunc = kCmpGreater, kills.alphaRef = 0xE0; // 0xC0 > 0xE0 fails
    keeps.alphaFunc = kCmpGreater, keeps.alphaRef = 0x80;
    OutputStates killsByFunc = keeps, keepsAtRef = kills;
    killsByFunc.alphaFunc = kCmpLess;                                    // 0xC0 < 0x80 fails
    keepsAtRef.alphaFunc = kCmpGreaterEqual, keepsAtRef.alphaRef = 0xC0; // 0xC0 >= 0xC0 holds
    OutputStates fogged = plain, srgb = plain, blended = plain;
    fogged.fog = true;
    srgb.srgb = true;
    blended.blend = true;
    OutputStates foggedBlended = blended;
    foggedBlended.fog = true;
    // D3DCOLORWRITEENABLE: red 1, green 2, blue 4, alpha 8.
    OutputStates redAlone = plain, greenAlphaBlended = blended, redAloneBlended = blended, noChannel = plain;
    redAlone.writeMask = redAloneBlended.writeMask = 0x1;
    greenAlphaBlended.writeMask = 0x2 | 0x8;
    noChannel.writeMask = 0;
    OutputStates redAloneFogged = redAlone, redAloneKeeps = keeps, redAloneKills = kills;
    redAloneFogged.fog = true;
    redAloneKeeps.writeMask = redAloneKills.writeMask = 0x1;
    const OutputStates alwaysKept = [&] {
        OutputStates s = keeps;
        s.alphaFunc = kCmpAlways;
        return s;
    }();
    const OutputSwitchCase cases[] = {
        {"alpha test switched on, the second triangle killed", plain, kills},
        {"alpha test switched off, the first triangle killed", kills, plain},
        {"alpha reference raised, the second triangle killed", keeps, kills},
        {"alpha reference and function changed, the second triangle kept", kills, keepsAtRef},
        {"alpha function changed, the second triangle killed", keeps, killsByFunc},
        {"alpha function ALWAYS switched to GREATER, the second triangle killed", alwaysKept, kills},
        {"sRGB writes switched on", plain, srgb},
        {"sRGB writes switched off", srgb, plain},
        {"alpha blending switched on", plain, blended},
        {"alpha blending switched off", blended, plain},
        {"colour writes switched to red alone", plain, redAlone},
        {"colour writes switched back to every channel", redAlone, plain},
        {"green and alpha written, blended, switched from every channel", blended, greenAlphaBlended},
        {"red alone, blended, from the first draw", redAloneBlended, redAloneBlended},
        {"colour writes switched off", plain, noChannel},
        {"fog switched on", plain, fogged},
        // With fog off the blend unit keeps its fog form, with the fog source "off".
        {"fog switched off", fogged, plain},
        {"fog switched on with red alone written", redAlone, redAloneFogged},
        // The alpha test compares the program's alpha, which the mask does not write.
        {"alpha test passed with red alone written", redAlone, redAloneKeeps},
        {"alpha reference raised with red alone written, the second triangle killed", redAloneKeeps, redAloneKills},
        // Fog and blending: the fog blend comes before the blend, and fog once switched off stays off for every
        // later blended draw, in this buffer and in the cases after it.
        {"fog switched off, alpha blending switched on", fogged, blended},
        {"alpha blending after fog was on in an earlier case", blended, blended},
        {"fog switched on under alpha blending", blended, foggedBlended},
        {"fog switched off under alpha blending", foggedBlended, blended},
        {"alpha blending alone after fog under blending", blended, blended},
    };
    std::array<Point, 6> screen;
    for (int i = 0; i < 6; ++i)
        screen[i] = StageFrameToScreen(kTwoTriangles[i]);
    // Every case draws the same two triangles: their coverage asked once.
    const Region region = RegionAround(screen);
    const RegionMask coveredA(region, [&](int x, int y) { return orx_test::d3d9::Covers(screen.data(), x, y); });
    const RegionMask coveredB(region, [&](int x, int y) { return orx_test::d3d9::Covers(screen.data() + 3, x, y); });
    for (const OutputSwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t colourA = OutputColour(c.before), colourB = OutputColour(c.after);
        const orx_tools::LoadedRunFrame frame = DrawBoth(c);
        const FrameDifference d = CompareFrame(
            frame,
            [&](int x, int y) {
                if (coveredA(x, y))
                    return colourA;
                if (coveredB(x, y))
                    return colourB;
                return run::kClearColor;
            },
            kStageTolerance, region);
        EXPECT_GT(d.expected, 0u);
        EXPECT_EQ(d.drawn, d.expected);
    }
    ExpectNoEngineFaults();
}

// The colour write mask on a 16-bit target: the two triangles drawn into an R5G6B5 render target cleared to the
// clear colour, which is then copied point for point into the run's target and presented. R5G6B5 stores channel c
// in n bits (5, 6, 5) as round(c (2^n - 1)) and has no alpha (INVSRCALPHA reads only the source's); the copy stores
// stored / (2^n - 1) as round(value x 255), so the frame gives each stored value back exactly. A channel
// D3DRS_COLORWRITEENABLE leaves out keeps what the clear stored, which the test reads where no triangle covers; a
// written channel is Direct3D 9's value within one step of its bits (the colours pass the interpolator and the
// program at a precision finer than the channel).
TEST_F(FfOutputSwitchFrame, ColourWriteMasksOnASixteenBitTargetKeepTheUnwrittenChannels) {
    auto& d = Driver();
    const D3DDDI_HANDLE target16 =
        Create("R5G6B5 target", D3DDDIFMT_R5G6B5, D3DDDI_RESOURCE_RENDERTARGET, kWidth, kHeight, 0x7523);
    ASSERT_NE(target16, nullptr);
    const OutputStates plain{};
    OutputStates blended = plain;
    blended.blend = true;
    // D3DCOLORWRITEENABLE: red 1, green 2, blue 4, alpha 8.
    OutputStates redAlone = plain, greenAlphaBlended = blended, redAloneBlended = blended, noChannel = plain;
    redAlone.writeMask = redAloneBlended.writeMask = 0x1;
    greenAlphaBlended.writeMask = 0x2 | 0x8;
    noChannel.writeMask = 0;
    const OutputSwitchCase cases[] = {
        {"red alone written, from the first draw", redAlone, redAlone},
        {"colour writes switched to red alone", plain, redAlone},
        {"colour writes switched back to every channel", redAlone, plain},
        {"green and alpha written, blended, switched from every channel", blended, greenAlphaBlended},
        {"red alone, blended, from the first draw", redAloneBlended, redAloneBlended},
        {"colour writes switched off", plain, noChannel},
    };
    constexpr int kBits[3] = {5, 6, 5};
    std::array<Point, 6> screen;
    for (int i = 0; i < 6; ++i)
        screen[i] = StageFrameToScreen(kTwoTriangles[i]);
    const Region region = RegionAround(screen);
    // The stored value of channel ch that the frame's byte stands for, for every byte: a table, asked per pixel.
    std::array<std::array<int, 256>, 3> storedOf{};
    for (int ch = 0; ch < 3; ++ch)
        for (int byte = 0; byte < 256; ++byte)
            storedOf[ch][byte] = int(std::lround(byte * double((1 << kBits[ch]) - 1) / 255.0));
    const auto stored = [&](uint32_t pixel, int ch) { return storedOf[ch][(pixel >> (16 - 8 * ch)) & 0xFF]; };
    // Every case draws the same two triangles: their coverage asked once.
    const RegionMask coveredA(region, [&](int x, int y) { return orx_test::d3d9::Covers(screen.data(), x, y); });
    const RegionMask coveredB(region, [&](int x, int y) { return orx_test::d3d9::Covers(screen.data() + 3, x, y); });
    for (const OutputSwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const D3DDDIARG_SETRENDERTARGET to16{0, target16, 0}, back{0, session_->Target(), 0};
        ASSERT_EQ(d.funcs.pfnSetRenderTarget(d.handle, &to16), S_OK);
        Rs(kRsSrgbWriteEnable, 0);
        ASSERT_EQ(run::ClearTarget(d), S_OK);
        SetOutputStates(c.before, nullptr);
        const D3DDDIARG_DRAWPRIMITIVE first{kTriangleList, 0, 1}, second{kTriangleList, 3, 1};
        ASSERT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &first, nullptr), S_OK);
        SetOutputStates(c.after, &c.before);
        ASSERT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &second, nullptr), S_OK);
        SetOutputStates(plain, &c.after);
        ASSERT_EQ(d.funcs.pfnSetRenderTarget(d.handle, &back), S_OK);
        D3DDDIARG_BLT copy{};
        copy.hSrcResource = target16;
        copy.SrcRect = RECT{0, 0, kWidth, kHeight};
        copy.hDstResource = session_->Target();
        copy.DstRect = copy.SrcRect;
        copy.Flags = D3DDDIBLT_POINT;
        ASSERT_EQ(d.funcs.pfnBlt(d.handle, &copy), S_OK);
        const run::DrawStep step = session_->DrawAndPresent({});
        ASSERT_TRUE(step.presented == S_OK && step.waited && step.engineDraws >= 2 && step.refusals.empty())
            << step.Describe();
        const orx_tools::LoadedRunFrame& frame = step.frame;
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        ASSERT_EQ(frame.height, uint32_t(kHeight));
        // The clear's stored value, where no triangle reaches.
        const uint32_t background = FramePixel(frame, 0, 0) & 0xFFFFFF;
        // Each channel's stored value and tolerance where triangle A (the states before), B (after) or neither
        // covers: the triangles are flat, so these are the same at every pixel they cover.
        struct Expected {
            int want[3], tolerance[3];
        };
        const auto expectedOf = [&](const OutputStates* s) {
            Expected e{};
            for (int ch = 0; ch < 3; ++ch) {
                const int top = (1 << kBits[ch]) - 1, dst = stored(background, ch);
                double v = 0;
                const bool drawn = s != nullptr && OutputChannel(*s, ch, double(dst) / top, &v);
                e.want[ch] = drawn ? int(std::lround(v * top)) : dst;
                e.tolerance[ch] = drawn && (s->writeMask >> ch & 1) != 0 ? 1 : 0;
            }
            return e;
        };
        const Expected onA = expectedOf(&c.before), onB = expectedOf(&c.after), onNeither = expectedOf(nullptr);
        uint64_t wrong = 0, covered = 0, changed = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t found = FramePixel(frame, x, y) & 0xFFFFFF;
                const bool inside = x >= region.left && x < region.right && y >= region.top && y < region.bottom;
                const Expected* e = &onNeither;
                if (inside && coveredA(x, y))
                    e = &onA;
                else if (inside && coveredB(x, y))
                    e = &onB;
                covered += e != &onNeither;
                changed += found != background;
                for (int ch = 0; ch < 3; ++ch) {
                    const int want = e->want[ch], tolerance = e->tolerance[ch];
                    if (std::abs(stored(found, ch) - want) > tolerance && wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << ch << ": stored "
                                      << stored(found, ch) << ", expected " << want << std::hex << " (frame " << found
                                      << ", background " << background << ")";
                }
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(covered, 0u);
        EXPECT_GT(changed, 0u); // every case writes at least one channel of one triangle
    }
    ExpectNoEngineFaults();
}

} // namespace
} // namespace ff_stage_frame
