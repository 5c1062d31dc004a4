// Draws without a pixel shader through the loaded modules' device functions: the texture-stage state of each
// set-up is given as an application gives it, one triangle is drawn and flushed, and the pixel program the
// engine received (instruction words at 0x3000, phase words at 0x28E0, texture-coordinate descriptors at 0x2280,
// constants at 0x2A00) is read back from the command stream. The program then runs on the test-side native pixel
// executor with known texels and interpolated colours, and its colour is compared with the Direct3D 9
// texture-stage cascade computed in the test (tests/UserModeDX/ffpipe/ffps_cascade.h), with the specular add of
// D3DRS_SPECULARENABLE after it. The read-back and the run on the executor are tests/endtoend/ff_draw_readback.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/shader_token_builder.h"
#include "tests/endtoend/ff_draw_readback.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tools/lib/command_stream.h"

namespace {

namespace cascade = orx_test::cascade;
namespace ffdraw = orx_test::ffdraw;
using orx_tools::Packet;
using orx_tools::PacketKind;
using Received = ffdraw::DrawReadback;
using FixedPixelVertex = ffdraw::FfDrawVertex;

// Published numbers: texture-stage states, operations, arguments, render states, declaration types and usages.
enum : uint32_t {
    TSS_COLOROP = 1,
    TSS_COLORARG1 = 2,
    TSS_COLORARG2 = 3,
    TSS_ALPHAOP = 4,
    TSS_ALPHAARG1 = 5,
    TSS_ALPHAARG2 = 6,
    TSS_TEXCOORDINDEX = 11,
    TSS_COLORARG0 = 26,
    TSS_ALPHAARG0 = 27,
    TSS_RESULTARG = 28,
};
enum : uint32_t {
    TOP_DISABLE = 1,
    TOP_SELECTARG1 = 2,
    TOP_SELECTARG2 = 3,
    TOP_MODULATE = 4,
    TOP_MODULATE2X = 5,
    TOP_ADD = 7,
    TOP_SUBTRACT = 10,
    TOP_BLENDDIFFUSEALPHA = 12,
    TOP_BLENDTEXTUREALPHA = 13,
    TOP_LERP = 26,
};
enum : uint32_t { TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3, TA_SPECULAR = 4, TA_TEMP = 5 };
constexpr uint32_t TA_COMPLEMENT = 0x10, TA_ALPHAREPLICATE = 0x20;
constexpr uint32_t RS_FOGENABLE = 28, RS_SPECULARENABLE = 29, RS_TEXTUREFACTOR = 60, RS_FOGVERTEXMODE = 140;
constexpr uint32_t kFixedPixelFogLinear = 3;
constexpr uint8_t kFixedPixelDeclFloat2 = 1, kFixedPixelDeclFloat3 = 2, kDeclColor = 4;
constexpr uint8_t kFixedPixelUsagePosition = 0, kFixedPixelUsageTexcoord = 5, kFixedPixelUsageColor = 10;
constexpr uint32_t kFixedPixelTriangleList = 4;

// A descriptor that passes coordinates on (no sampling), and where it names its sampler.
constexpr uint32_t kDescriptorCoordinates = ffdraw::kDescriptorCoordinates,
                   kDescriptorSamplerShift = ffdraw::kDescriptorSamplerShift;

constexpr uint32_t kStages = 2;
using ffdraw::ColourOf;

// A stage as the application sets it: operations and arguments, and the texture's one colour (none: no texture).
struct StageSetup {
    uint32_t colourOp = TOP_DISABLE, colourArg1 = TA_TEXTURE, colourArg2 = TA_CURRENT, colourArg0 = TA_CURRENT;
    uint32_t alphaOp = TOP_DISABLE, alphaArg1 = TA_TEXTURE, alphaArg2 = TA_CURRENT, alphaArg0 = TA_CURRENT;
    bool resultTemp = false;
    bool textured = false;
    uint32_t texel = 0; // A8R8G8B8
};

struct StageCase {
    const char* name;
    std::vector<StageSetup> stages;
    bool specular = false;
    bool fog = false; // linear vertex fog on: the blend unit mixes in the fog colour after the program
};

class FixedPixelDraw : public orx_test::pixels::LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        // Position, diffuse, specular, one coordinate set.
        const D3DDDIVERTEXELEMENT elements[4] = {{0, 0, kFixedPixelDeclFloat3, 0, kFixedPixelUsagePosition, 0},
                                                 {0, 12, kDeclColor, 0, kFixedPixelUsageColor, 0},
                                                 {0, 16, kDeclColor, 0, kFixedPixelUsageColor, 1},
                                                 {0, 20, kFixedPixelDeclFloat2, 0, kFixedPixelUsageTexcoord, 0}};
        declaration_ = CreateDeclaration(elements);
        ASSERT_NE(declaration_, nullptr);
        // vs_2_0: the position as given, both colours and the coordinates into sets 0 and 1.
        using namespace orx_test::vs;
        const std::vector<uint32_t> tokens = Stream(2, 0)
                                                 .dcl(kPosition, 0, dv(0))
                                                 .dcl(kColor, 0, dv(1))
                                                 .dcl(kColor, 1, dv(2))
                                                 .dcl(kTexcoord, 0, dv(3))
                                                 .op(MOV, oPos(), {v(0)})
                                                 .op(MOV, oD(0), {v(1)})
                                                 .op(MOV, oD(1), {v(2)})
                                                 .op(MOV, oT(0), {v(3)})
                                                 .op(MOV, oT(1), {v(3)})
                                                 .end();
        vertexShader_ = CreateVertexShader(tokens);
        ASSERT_NE(vertexShader_, nullptr);
        // Three equal vertices but for position and coordinates: every pixel interpolates the same colours.
        vertexBuffer_ = CreateVertexBuffer("vertices", 3 * sizeof(FixedPixelVertex), 0x7300);
        ASSERT_NE(vertexBuffer_, nullptr);
        // The tests read the command stream, not the frame: a small triangle (about 64 x 48 pixels) keeps each
        // draw cheap for the adapter model.
        vertices_[0] = {-0.0625f, -0.0625f, 0.5f, diffuse_, specular_, 0.25f, 0.25f};
        vertices_[1] = {0.0f, 0.0625f, 0.5f, diffuse_, specular_, 0.5f, 0.75f};
        vertices_[2] = {0.0625f, -0.0625f, 0.5f, diffuse_, specular_, 0.75f, 0.25f};
        ASSERT_TRUE(Write(vertexBuffer_, vertices_, 3 * sizeof(FixedPixelVertex)));
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        if (vertexShader_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, vertexShader_), S_OK);
        }
        if (declaration_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration_), S_OK);
        }
        session_.reset();
    }

    HRESULT StageState(uint32_t stage, uint32_t state, uint32_t value) {
        auto& d = Driver();
        const D3DDDIARG_TEXTURESTAGESTATE s{stage, state, value};
        return d.funcs.pfnSetTextureStageState(d.handle, &s);
    }
    HRESULT RenderState(uint32_t state, uint32_t value) {
        auto& d = Driver();
        const D3DDDIARG_RENDERSTATE s{state, value};
        return d.funcs.pfnSetRenderState(d.handle, &s);
    }

    // A 4 x 4 texture of one colour.
    D3DDDI_HANDLE Texture(uint32_t argb) {
        D3DDDI_HANDLE t = Create("texture", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, 4, 4, 0x7200 + textures_++);
        if (!t)
            return nullptr;
        const std::vector<uint32_t> texels(4 * 4, argb);
        Write(t, texels.data(), 4 * 4, 4);
        return t;
    }

    // Sets the stages (the rest disabled) and the render states of a set-up.
    void Apply(const StageCase& s) {
        auto& d = Driver();
        for (uint32_t i = 0; i < kStages; ++i) {
            const StageSetup stage = i < s.stages.size() ? s.stages[i] : StageSetup{};
            ASSERT_EQ(StageState(i, TSS_COLOROP, stage.colourOp), S_OK);
            ASSERT_EQ(StageState(i, TSS_COLORARG1, stage.colourArg1), S_OK);
            ASSERT_EQ(StageState(i, TSS_COLORARG2, stage.colourArg2), S_OK);
            ASSERT_EQ(StageState(i, TSS_COLORARG0, stage.colourArg0), S_OK);
            ASSERT_EQ(StageState(i, TSS_ALPHAOP, stage.alphaOp), S_OK);
            ASSERT_EQ(StageState(i, TSS_ALPHAARG1, stage.alphaArg1), S_OK);
            ASSERT_EQ(StageState(i, TSS_ALPHAARG2, stage.alphaArg2), S_OK);
            ASSERT_EQ(StageState(i, TSS_ALPHAARG0, stage.alphaArg0), S_OK);
            ASSERT_EQ(StageState(i, TSS_RESULTARG, stage.resultTemp ? TA_TEMP : TA_CURRENT), S_OK);
            ASSERT_EQ(StageState(i, TSS_TEXCOORDINDEX, 0), S_OK);
            D3DDDI_HANDLE t = stage.textured ? Texture(stage.texel) : nullptr;
            ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, i, t), S_OK);
        }
        ASSERT_EQ(RenderState(RS_TEXTUREFACTOR, tfactor_), S_OK);
        ASSERT_EQ(RenderState(RS_SPECULARENABLE, s.specular ? 1 : 0), S_OK);
        ASSERT_EQ(RenderState(RS_FOGENABLE, s.fog ? 1 : 0), S_OK);
        ASSERT_EQ(RenderState(RS_FOGVERTEXMODE, s.fog ? kFixedPixelFogLinear : 0), S_OK);
    }

    // One triangle of equal vertices (colours diffuse_ and specular_), drawn without a pixel shader.
    void DrawOnly() {
        auto& d = Driver();
        const D3DDDIARG_SETSTREAMSOURCE stream{0, vertexBuffer_, 0, sizeof(FixedPixelVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertexShader_), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        const D3DDDIARG_DRAWPRIMITIVE draw{kFixedPixelTriangleList, 0, 1};
        ASSERT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
    }
    // Draws after each step (a state change, or none), flushes once and reads back every draw.
    std::vector<Received> DrawBatch(const std::vector<std::function<void()>>& steps) {
        auto& d = Driver();
        const size_t before = session_->Gpu().Submissions().size();
        for (const auto& step : steps) {
            step();
            DrawOnly();
        }
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        // Each batch is read from its own submissions alone: what the engine held before is not counted.
        Received engine;
        std::vector<Received> draws = ffdraw::ReadDraws(session_->Gpu(), before, &engine);
        EXPECT_EQ(draws.size(), steps.size()) << "a draw that answered S_OK is missing from the stream";
        return draws;
    }
    // One draw, flushed.
    void Draw(Received* out) {
        const std::vector<Received> draws = DrawBatch({[] {}});
        ASSERT_EQ(draws.size(), 1u);
        *out = draws[0];
    }

    cascade::Pixel Pixel() const { return {ColourOf(diffuse_), ColourOf(specular_), ColourOf(tfactor_)}; }

    D3DDDI_HANDLE declaration_ = nullptr, vertexShader_ = nullptr, vertexBuffer_ = nullptr;
    uint32_t textures_ = 0;
    uint32_t diffuse_ = 0xC0336699, specular_ = 0x40201008, tfactor_ = 0x80C04020;
    FixedPixelVertex vertices_[3]{};
};

// The Direct3D 9 result of a set-up for one pixel: the stage cascade, then the specular add.
cascade::Colour FixedPixelReference(const StageCase& s, const cascade::Pixel& p) {
    std::vector<cascade::Stage> stages;
    for (const StageSetup& st : s.stages) {
        cascade::Stage c =
            ffdraw::MakeStage(st.colourOp, st.colourArg1, st.colourArg2, st.alphaOp, st.alphaArg1, st.alphaArg2);
        c.colourArg0 = st.colourArg0;
        c.alphaArg0 = st.alphaArg0;
        c.resultTemp = st.resultTemp;
        c.texture = ColourOf(st.texel);
        stages.push_back(c);
    }
    return ffdraw::CascadeColour(stages, p, s.specular);
}

// The program the draw sent, run with each stage's texel, gives the set-up's Direct3D 9 colour.
::testing::AssertionResult Matches(const StageCase& s, const Received& r, const cascade::Pixel& p) {
    std::vector<cascade::Colour> texels;
    for (const StageSetup& st : s.stages)
        texels.push_back(ColourOf(st.texel));
    return ffdraw::GivesColour(r, texels, p, FixedPixelReference(s, p));
}

// One fetch that samples per enabled stage with a texture, each from its own sampler.
::testing::AssertionResult FetchesMatch(const StageCase& s, const Received& r) {
    std::vector<uint32_t> want, got;
    for (uint32_t i = 0; i < s.stages.size() && s.stages[i].colourOp != TOP_DISABLE; ++i)
        if (s.stages[i].textured)
            want.push_back(i);
    got = ffdraw::SampledSamplers(r);
    std::sort(got.begin(), got.end());
    if (got == want)
        return ::testing::AssertionSuccess();
    std::ostringstream os;
    os << "sampling fetches of samplers {";
    for (uint32_t g : got)
        os << " " << g;
    os << " }, enabled stages with a texture {";
    for (uint32_t w : want)
        os << " " << w;
    return ::testing::AssertionFailure() << os.str() << " }";
}

// A draw that sent its program: one sampling fetch per textured stage, and the Direct3D 9 colour.
void ExpectCascade(const StageCase& s, const Received& r, const cascade::Pixel& p) {
    EXPECT_EQ(r.programPackets, 1u);
    EXPECT_TRUE(FetchesMatch(s, r));
    EXPECT_TRUE(Matches(s, r, p));
}

// Stage set-ups by name. Texels differ per stage and in every channel, so a swapped argument or stage shows.
StageSetup Stage(uint32_t colourOp, uint32_t colourArg1, uint32_t colourArg2, uint32_t alphaOp, uint32_t alphaArg1,
                 uint32_t alphaArg2, uint32_t texel) {
    StageSetup s;
    s.colourOp = colourOp;
    s.colourArg1 = colourArg1;
    s.colourArg2 = colourArg2;
    s.alphaOp = alphaOp;
    s.alphaArg1 = alphaArg1;
    s.alphaArg2 = alphaArg2;
    s.textured = texel != 0;
    s.texel = texel;
    return s;
}
constexpr uint32_t kTexel0 = 0x80E06030, kTexel1 = 0x4020A0F0;

std::vector<StageCase> StageCases() {
    StageSetup temp = Stage(TOP_SELECTARG1, TA_TEXTURE, TA_DIFFUSE, TOP_SELECTARG1, TA_TEXTURE, TA_DIFFUSE, kTexel0);
    temp.resultTemp = true;
    return {
        {"modulate", {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}},
        {"add", {Stage(TOP_ADD, TA_TEXTURE, TA_DIFFUSE, TOP_SELECTARG1, TA_TEXTURE, TA_DIFFUSE, kTexel0)}},
        {"selectarg1 and selectarg2",
         {Stage(TOP_SELECTARG1, TA_TEXTURE, TA_DIFFUSE, TOP_SELECTARG2, TA_TEXTURE, TA_DIFFUSE, kTexel0)}},
        {"selectarg2 of the texture",
         {Stage(TOP_SELECTARG2, TA_DIFFUSE, TA_TEXTURE, TOP_SELECTARG1, TA_DIFFUSE, TA_TEXTURE, kTexel0)}},
        {"subtract", {Stage(TOP_SUBTRACT, TA_TEXTURE, TA_DIFFUSE, TOP_SUBTRACT, TA_DIFFUSE, TA_TEXTURE, kTexel0)}},
        {"modulate2x with complement and alpha replicate",
         {Stage(TOP_MODULATE2X, TA_TEXTURE | TA_COMPLEMENT, TA_DIFFUSE | TA_ALPHAREPLICATE, TOP_MODULATE,
                TA_TEXTURE | TA_COMPLEMENT, TA_DIFFUSE, kTexel0)}},
        {"blendtexturealpha",
         {Stage(TOP_BLENDTEXTUREALPHA, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}},
        {"blenddiffusealpha",
         {Stage(TOP_BLENDDIFFUSEALPHA, TA_TEXTURE, TA_TFACTOR, TOP_SELECTARG1, TA_DIFFUSE, TA_TEXTURE, kTexel0)}},
        {"tfactor", {Stage(TOP_MODULATE, TA_TEXTURE, TA_TFACTOR, TOP_SELECTARG2, TA_TEXTURE, TA_TFACTOR, kTexel0)}},
        {"two stages",
         {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0),
          Stage(TOP_ADD, TA_TEXTURE, TA_CURRENT, TOP_MODULATE, TA_TEXTURE, TA_CURRENT, kTexel1)}},
        {"two stages, the second reads the texture second",
         {Stage(TOP_SELECTARG1, TA_TEXTURE, TA_DIFFUSE, TOP_SELECTARG1, TA_TEXTURE, TA_DIFFUSE, kTexel0),
          Stage(TOP_SUBTRACT, TA_CURRENT, TA_TEXTURE, TOP_ADD, TA_CURRENT, TA_TEXTURE, kTexel1)}},
        {"disable at stage 1 with its texture bound",
         {Stage(TOP_SUBTRACT, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0),
          Stage(TOP_DISABLE, TA_TEXTURE, TA_CURRENT, TOP_DISABLE, TA_TEXTURE, TA_CURRENT, kTexel1)}},
        {"the first stage's result in TEMP",
         {temp, Stage(TOP_MODULATE, TA_TEMP, TA_DIFFUSE, TOP_ADD, TA_TEMP, TA_DIFFUSE, 0)}},
        {"specular add",
         {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)},
         true},
        {"fog on: the program's colour is the cascade's",
         {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)},
         false,
         true},
        {"no texture: diffuse and specular",
         {Stage(TOP_ADD, TA_DIFFUSE, TA_SPECULAR, TOP_SELECTARG1, TA_DIFFUSE, TA_SPECULAR, 0)}},
        {"stage 0 without a texture adds specular to diffuse, stage 1 modulates its texture",
         {Stage(TOP_ADD, TA_SPECULAR, TA_DIFFUSE, TOP_SELECTARG1, TA_DIFFUSE, TA_SPECULAR, 0),
          Stage(TOP_MODULATE, TA_TEXTURE, TA_CURRENT, TOP_MODULATE, TA_TEXTURE, TA_CURRENT, kTexel1)}},
        {"stage 0 without a texture selects diffuse, stage 1 modulates its texture",
         {Stage(TOP_SELECTARG1, TA_DIFFUSE, TA_SPECULAR, TOP_SELECTARG1, TA_SPECULAR, TA_DIFFUSE, 0),
          Stage(TOP_MODULATE, TA_TEXTURE, TA_CURRENT, TOP_MODULATE, TA_TEXTURE, TA_CURRENT, kTexel1)}},
    };
}

// Every set-up in one device, one after another, in the table's order and then in two shuffled orders from fixed
// seeds: each draw carries the program of its own stage state (a program left from the set-up before fails the
// comparison), with one sampling fetch per enabled stage that has a texture, and its colour is the Direct3D 9
// cascade's, whatever set-up came before it.
TEST_F(FixedPixelDraw, EachStageSetupDrawsTheDirect3DCascade) {
    const cascade::Pixel p = Pixel();
    const std::vector<StageCase> cases = StageCases();
    std::vector<size_t> order(cases.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::string previous = "the start of the device";
    for (const unsigned seed : {0u, 41u, 977u}) {
        if (seed != 0) {
            std::mt19937 shuffle(seed);
            std::shuffle(order.begin(), order.end(), shuffle);
        }
        for (const size_t k : order) {
            const StageCase& s = cases[k];
            SCOPED_TRACE(std::string(s.name) + " after " + previous +
                         (seed == 0 ? ", the table's order" : ", order of seed " + std::to_string(seed)));
            previous = s.name;
            Apply(s);
            Received r;
            Draw(&r);
            ExpectCascade(s, r, p);
        }
    }
}

// Draws in one command buffer: one whose stage state did not change sends no program; a changed texture factor
// alone sends its constant, which the program already loaded reads; a changed argument sends the new program.
TEST_F(FixedPixelDraw, TheProgramIsSentAgainOnlyWhenTheStageStateChanges) {
    const StageCase modulate{
        "modulate", {Stage(TOP_MODULATE, TA_TEXTURE, TA_TFACTOR, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}};
    StageCase swapped = modulate;
    swapped.stages[0].colourArg2 = TA_DIFFUSE;
    Apply(modulate);
    const uint32_t oldFactor = tfactor_, newFactor = 0x30E0A050;
    const std::vector<Received> draws =
        DrawBatch({[] {}, [] {}, [&] { ASSERT_EQ(RenderState(RS_TEXTUREFACTOR, newFactor), S_OK); },
                   [&] { ASSERT_EQ(StageState(0, TSS_COLORARG2, TA_DIFFUSE), S_OK); }});
    ASSERT_EQ(draws.size(), 4u);
    const cascade::Pixel before = Pixel();
    tfactor_ = newFactor;
    const cascade::Pixel after = Pixel();
    tfactor_ = oldFactor;
    EXPECT_EQ(draws[0].programPackets, 1u);
    EXPECT_TRUE(Matches(modulate, draws[0], before));
    EXPECT_EQ(draws[1].programPackets, 0u) << "the same stage state sent its program again";
    EXPECT_TRUE(Matches(modulate, draws[1], before));
    EXPECT_EQ(draws[2].programPackets, 0u) << "a texture factor alone changes no instruction";
    EXPECT_TRUE(Matches(modulate, draws[2], after)) << "the new texture factor did not reach the program";
    EXPECT_EQ(draws[3].programPackets, 1u);
    EXPECT_TRUE(Matches(swapped, draws[3], after));
}

// A draw with nothing changed since the one before in the same command buffer sends its draw packet and nothing
// else: no register, constant or program is written again, and its pixel colour is still the cascade's. Each
// draw sets its stream, declaration and shaders again to the values they already hold, as applications do.
TEST_F(FixedPixelDraw, ADrawWithNothingChangedSendsOnlyItsDrawPacket) {
    const StageCase s{"modulate",
                      {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}};
    Apply(s);
    const std::vector<Received> draws = DrawBatch({[] {}, [] {}, [] {}});
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_FALSE(draws[0].since.empty());
    for (size_t k = 1; k < draws.size(); ++k) {
        std::string sent;
        for (const Packet& p : draws[k].since)
            sent += orx_tools::FormatPacket(p) + "\n";
        EXPECT_TRUE(draws[k].since.empty()) << "draw " << k << " re-emitted:\n" << sent;
        EXPECT_TRUE(Matches(s, draws[k], Pixel()));
    }
}

// A vertex constant written while the bound vertex shader does not read it is not lost: the draws of that shader
// do not send it, and the first draw of a shader that reads it, in the same command buffer, carries its value.
TEST_F(FixedPixelDraw, AVertexConstantWrittenWhileUnreadReachesTheShaderThatReadsIt) {
    const StageCase s{"modulate",
                      {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}};
    Apply(s);
    auto& d = Driver();
    // vs_2_0 as the fixture's, but the specular colour is c10.
    using namespace orx_test::vs;
    const std::vector<uint32_t> tokens = Stream(2, 0)
                                             .dcl(kPosition, 0, dv(0))
                                             .dcl(kColor, 0, dv(1))
                                             .dcl(kTexcoord, 0, dv(3))
                                             .op(MOV, oPos(), {v(0)})
                                             .op(MOV, oD(0), {v(1)})
                                             .op(MOV, oD(1), {c(10)})
                                             .op(MOV, oT(0), {v(3)})
                                             .op(MOV, oT(1), {v(3)})
                                             .end();
    D3DDDIARG_CREATEVERTEXSHADERFUNC reading{static_cast<uint32_t>(tokens.size() * 4), nullptr};
    ASSERT_EQ(d.funcs.pfnCreateVertexShaderFunc(d.handle, &reading, tokens.data()), S_OK);
    const D3DDDI_HANDLE notReading = vertexShader_;
    const float value[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    constexpr uint32_t kC10 = 16 * 10;
    const std::vector<Received> draws =
        DrawBatch({[] {},
                   [&] {
                       const D3DDDIARG_SETVERTEXSHADERCONST set{10, 1};
                       ASSERT_EQ(d.funcs.pfnSetVertexShaderConst(d.handle, &set, value), S_OK);
                   },
                   [&] { vertexShader_ = reading.ShaderHandle; }});
    vertexShader_ = notReading;
    EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, reading.ShaderHandle), S_OK);
    ASSERT_EQ(draws.size(), 3u);
    for (const Packet& p : draws[1].since) {
        if (p.kind == PacketKind::Registers) {
            EXPECT_FALSE(p.reg <= kC10 && kC10 < p.reg + 4 * p.values.size())
                << "c10 went out with a shader that does not read it";
        }
    }
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &value[k], 4);
        const auto it = draws[2].registers.find(kC10 + 4 * k);
        ASSERT_NE(it, draws[2].registers.end()) << "c10." << k << " never reached the engine";
        EXPECT_EQ(it->second, bits) << "c10." << k;
    }
}

// The operations first, the texture later: binding the texture alone brings the stage into the cascade.
TEST_F(FixedPixelDraw, ATextureBoundAfterTheOperationsIsFetched) {
    StageCase s{"modulate",
                {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}};
    s.stages[0].textured = false;
    Apply(s);
    Received without;
    Draw(&without);

    auto& d = Driver();
    ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, 0, Texture(kTexel0)), S_OK);
    s.stages[0].textured = true;
    Received with;
    Draw(&with);
    ExpectCascade(s, with, Pixel());
}

// A pixel shader in between: the draw after it, without one, runs the stage cascade again.
TEST_F(FixedPixelDraw, AfterAPixelShaderTheCascadeIsDrawnAgain) {
    const StageCase s{"two stages",
                      {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0),
                       Stage(TOP_ADD, TA_TEXTURE, TA_CURRENT, TOP_SELECTARG2, TA_TEXTURE, TA_CURRENT, kTexel1)}};
    Apply(s);
    Received before;
    Draw(&before);
    EXPECT_TRUE(Matches(s, before, Pixel()));

    auto& d = Driver();
    ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, d.pixelShader), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE draw{kFixedPixelTriangleList, 0, 1};
    ASSERT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
    ASSERT_EQ(d.funcs.pfnFlush(d.handle), S_OK);

    Received after;
    Draw(&after);
    ExpectCascade(s, after, Pixel());
}

// Operations, arguments and stages outside what Direct3D 9 defines are not taken: the draw goes on with the
// cascade last set, whole.
TEST_F(FixedPixelDraw, OutOfRangeStageValuesLeaveTheCascadeAsItWas) {
    const StageCase s{
        "blendtexturealpha",
        {Stage(TOP_BLENDTEXTUREALPHA, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}};
    Apply(s);
    Received first;
    Draw(&first);
    EXPECT_TRUE(Matches(s, first, Pixel()));

    const uint32_t kBadOperations[] = {0, 27, 0xFF, 0x7FFFFFFE};
    const uint32_t kBadArguments[] = {0x47, 0x7F, 0xFFFFFFFF};
    for (uint32_t op : kBadOperations) {
        StageState(0, TSS_COLOROP, op);
        StageState(0, TSS_ALPHAOP, op);
    }
    for (uint32_t arg : kBadArguments)
        for (uint32_t state : {TSS_COLORARG1, TSS_COLORARG2, TSS_ALPHAARG1, TSS_ALPHAARG2, TSS_COLORARG0})
            StageState(0, state, arg);
    StageState(16, TSS_COLOROP, TOP_ADD);
    StageState(0, 33, TOP_ADD);
    Received after;
    Draw(&after);
    // The program is the one already loaded, or a new one of the same cascade.
    Received now = after.program.empty() ? first : after;
    for (const auto& [reg, value] : after.registers)
        now.registers[reg] = value;
    EXPECT_TRUE(FetchesMatch(s, now));
    EXPECT_TRUE(Matches(s, now, Pixel()));
}

// D3DTTFF_PROJECTED on stage 0: the engine's fetch divides the stage's coordinates by their last component when the
// stage's sampling descriptor carries the projection bit, and takes them as they are otherwise. Each row changes only
// the transform flags: the descriptor follows them, one fetch per textured stage stays, and the colour is the
// cascade's.
TEST_F(FixedPixelDraw, ProjectedStagesFetchWithTheDivide) {
    constexpr uint32_t TSS_TEXTURETRANSFORMFLAGS = 24;
    constexpr uint32_t kTtffCount2 = 2, kTtffCount3 = 3, kTtffCount4 = 4, kTtffProjected = 0x100;
    constexpr uint16_t kDescriptorProjected = 1u << 6; // the fetch divides by the last coordinate
    const StageCase s{"modulate",
                      {Stage(TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, kTexel0)}};
    struct Row {
        const char* name;
        uint32_t flags;
    };
    const Row rows[] = {{"COUNT3, projected", kTtffCount3 | kTtffProjected},
                        {"no transform flags", 0},
                        {"COUNT4, projected", kTtffCount4 | kTtffProjected},
                        {"COUNT2", kTtffCount2},
                        {"COUNT2, projected", kTtffCount2 | kTtffProjected}};
    Apply(s);
    Received now;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(StageState(0, TSS_TEXTURETRANSFORMFLAGS, row.flags), S_OK);
        Received r;
        Draw(&r);
        // The program and registers the engine holds after this draw.
        if (!r.program.empty())
            now.program = r.program;
        for (const auto& [reg, value] : r.registers)
            now.registers[reg] = value;
        std::vector<uint16_t> sampling;
        for (uint16_t d : ffdraw::Descriptors(now))
            if (d != 0 && (d & kDescriptorCoordinates) == 0 && (d >> kDescriptorSamplerShift & 0xF) == 0)
                sampling.push_back(d);
        ASSERT_EQ(sampling.size(), 1u) << "stage 0 is not fetched once";
        EXPECT_EQ((sampling[0] & kDescriptorProjected) != 0, (row.flags & kTtffProjected) != 0)
            << "descriptor 0x" << std::hex << sampling[0];
        EXPECT_TRUE(FetchesMatch(s, now));
        EXPECT_TRUE(Matches(s, now, Pixel()));
    }
}

} // namespace
