// Draws without a vertex or pixel shader through the loaded modules' device functions, several in one command
// buffer, each after a change made through one device function. A change of what only the fixed-function vertex
// program's constants depend on (world, view or projection matrix, material, a light, a vertex shader constant)
// must not send the pixel program again, and the draw must still be the Direct3D 9 texture-stage cascade; a
// world, view or projection change sends the vertex constants. A change of what the pixel program depends on (a
// stage's operation or argument, a texture bound or unbound, a render state the program or its constants read)
// must reach the engine before the next draw: the program the engine then holds, run on the test-side native pixel
// executor with known texels and interpolated colours, gives the cascade of the new state (tests/UserModeDX/
// ffpipe/ffps_cascade.h, computed in the test), with a sampling fetch for every enabled stage that has a texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "tests/endtoend/ff_draw_readback.h"
#include "tests/endtoend/pixel_fixture.h"

namespace orx_test::state_parts {
namespace {

namespace cascade = orx_test::cascade;
namespace ffdraw = orx_test::ffdraw;
using PartsDraw = ffdraw::DrawReadback;
using PartsVertex = ffdraw::FfDrawVertex;
using ffdraw::ColourOf;

// Published numbers: texture-stage states, operations, arguments, render states, transforms, light types and
// declaration types and usages.
constexpr uint32_t kColourOp = 1, kColourArg1 = 2, kColourArg2 = 3, kAlphaOp = 4, kAlphaArg1 = 5, kAlphaArg2 = 6,
                   kTexCoordIndex = 11;
constexpr uint32_t kOpDisable = 1, kOpSelectArg1 = 2, kOpModulate = 4, kOpAdd = 7, kOpSubtract = 10;
constexpr uint32_t kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2, kArgTFactor = 3, kArgSpecular = 4;
constexpr uint32_t kRsSpecularEnable = 29, kRsTextureFactor = 60, kRsLighting = 137;
constexpr uint32_t kTsView = 2, kTsProjection = 3, kTsWorld = 256;
constexpr uint32_t kLightDirectional = 3;
constexpr uint8_t kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclColour = 4;
constexpr uint8_t kUsagePosition = 0, kUsageTexcoord = 5, kUsageColour = 10;
constexpr uint32_t kTriangleList = 4;

constexpr uint32_t kStageCount = 2;

constexpr uint32_t kTexelA = 0x80E06030, kTexelB = 0x4020A0F0;

// What the application has set: the stages (a texel of 0: no texture), specular add and texture factor.
struct PartsState {
    std::vector<cascade::Stage> stages;
    std::vector<uint32_t> texels;
    bool specular = false;
    uint32_t tfactor = 0x80C04020;
};

// The program the engine holds at draw `r`, run on the native executor with each stage's texel: its colour
// against the Direct3D 9 colour of the state (the cascade, then the specular add), and the enabled stages that
// have a texture against its sampling fetches (a stage whose texture was unbound may keep a fetch of the driver's
// stand-in texture that no argument reads; the colour shows whether one does).
::testing::AssertionResult HoldsTheCascade(const PartsState& s, const PartsDraw& r, const cascade::Pixel& p) {
    const std::vector<uint32_t> sampled = ffdraw::SampledSamplers(r);
    for (uint32_t i = 0; i < s.stages.size() && s.stages[i].colourOp != kOpDisable; ++i)
        if (s.texels[i] != 0 && std::find(sampled.begin(), sampled.end(), i) == sampled.end())
            return ::testing::AssertionFailure() << "stage " << i << " has a texture and no sampling fetch";
    std::vector<cascade::Stage> stages = s.stages;
    std::vector<cascade::Colour> texels;
    for (size_t i = 0; i < stages.size(); ++i) {
        stages[i].texture = ColourOf(s.texels[i]);
        texels.push_back(stages[i].texture);
    }
    return ffdraw::GivesColour(r, texels, p, ffdraw::CascadeColour(stages, p, s.specular));
}

class FfStateParts : public orx_test::pixels::LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        auto& d = Driver();
        const D3DDDIVERTEXELEMENT elements[4] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                                 {0, 12, kDeclColour, 0, kUsageColour, 0},
                                                 {0, 16, kDeclColour, 0, kUsageColour, 1},
                                                 {0, 20, kDeclFloat2, 0, kUsageTexcoord, 0}};
        declaration_ = CreateDeclaration(elements);
        ASSERT_NE(declaration_, nullptr);
        buffer_ = CreateVertexBuffer("vertices", 3 * sizeof(PartsVertex), 0x7300);
        ASSERT_NE(buffer_, nullptr);
        // The test reads the command stream, not the frame: a small triangle (about 64 x 48 pixels) keeps each of
        // the eighty draws cheap for the adapter model.
        const PartsVertex vertices[3] = {{-0.0625f, -0.0625f, 0.5f, diffuse_, specular_, 0.25f, 0.25f},
                                         {0.0f, 0.0625f, 0.5f, diffuse_, specular_, 0.5f, 0.75f},
                                         {0.0625f, -0.0625f, 0.5f, diffuse_, specular_, 0.75f, 0.25f}};
        ASSERT_TRUE(Write(buffer_, vertices, sizeof vertices));
        textures_[0] = Texture(kTexelA, 0x7200);
        textures_[1] = Texture(kTexelB, 0x7201);
        ASSERT_TRUE(textures_[0] && textures_[1]);
        // No vertex or pixel shader: both sides of the draw are the fixed-function programs.
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(PartsVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        ASSERT_EQ(RenderState(kRsLighting, 0), S_OK);
        // Stage 0 modulates its texture with the diffuse colour, stage 1 adds the texture factor's colour.
        state_.stages = {
            ffdraw::MakeStage(kOpModulate, kArgTexture, kArgDiffuse, kOpModulate, kArgTexture, kArgDiffuse),
            ffdraw::MakeStage(kOpAdd, kArgTFactor, kArgCurrent, kOpSelectArg1, kArgCurrent, kArgCurrent)};
        state_.texels = {kTexelA, 0};
        for (uint32_t i = 0; i < kStageCount; ++i) {
            const cascade::Stage& s = state_.stages[i];
            ASSERT_EQ(StageState(i, kColourOp, s.colourOp), S_OK);
            ASSERT_EQ(StageState(i, kColourArg1, s.colourArg1), S_OK);
            ASSERT_EQ(StageState(i, kColourArg2, s.colourArg2), S_OK);
            ASSERT_EQ(StageState(i, kAlphaOp, s.alphaOp), S_OK);
            ASSERT_EQ(StageState(i, kAlphaArg1, s.alphaArg1), S_OK);
            ASSERT_EQ(StageState(i, kAlphaArg2, s.alphaArg2), S_OK);
            ASSERT_EQ(StageState(i, kTexCoordIndex, 0), S_OK);
        }
        ASSERT_EQ(StageState(2, kColourOp, kOpDisable), S_OK);
        ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, 0, textures_[0]), S_OK);
        ASSERT_EQ(RenderState(kRsTextureFactor, state_.tfactor), S_OK);
        ASSERT_EQ(RenderState(kRsSpecularEnable, 0), S_OK);
    }
    void TearDown() override {
        if (session_ && declaration_) {
            EXPECT_EQ(Driver().funcs.pfnDeleteVertexShaderDecl(Driver().handle, declaration_), S_OK);
        }
        session_.reset();
    }

public:
    // The changes of the table below make their calls through these.
    using LoadedPixelTest::Driver;
    HRESULT StageState(uint32_t stage, uint32_t state, uint32_t value) {
        const D3DDDIARG_TEXTURESTAGESTATE s{stage, state, value};
        return Driver().funcs.pfnSetTextureStageState(Driver().handle, &s);
    }
    HRESULT RenderState(uint32_t state, uint32_t value) {
        const D3DDDIARG_RENDERSTATE s{state, value};
        return Driver().funcs.pfnSetRenderState(Driver().handle, &s);
    }
    HRESULT SetTransform(uint32_t transform, float dx, float dy, float dz) {
        D3DDDIARG_SETTRANSFORM t{transform, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, dx, dy, dz, 1}};
        return Driver().funcs.pfnSetTransform(Driver().handle, &t);
    }
    D3DDDI_HANDLE Texture(uint32_t argb, uintptr_t runtimeHandle) {
        D3DDDI_HANDLE t = Create("texture", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, 4, 4, runtimeHandle);
        if (!t)
            return nullptr;
        const std::vector<uint32_t> texels(4 * 4, argb);
        return Write(t, texels.data(), 4 * 4, 4) ? t : nullptr;
    }
    cascade::Pixel Interpolated() const { return {ColourOf(diffuse_), ColourOf(specular_), ColourOf(state_.tfactor)}; }

    // Draws three times with nothing changed, then after `change` twice: one command buffer, flushed at the end;
    // the five draws read back.
    std::vector<PartsDraw> DrawAround(const std::function<void()>& change) {
        auto& d = Driver();
        const size_t before = session_->Gpu().Submissions().size();
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
        for (uint32_t k = 0; k < 5; ++k) {
            if (k == 3)
                change();
            EXPECT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
        }
        EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
        return ffdraw::ReadDraws(session_->Gpu(), before, &engine_);
    }

    D3DDDI_HANDLE declaration_ = nullptr, buffer_ = nullptr;
    D3DDDI_HANDLE textures_[2] = {};
    uint32_t diffuse_ = 0xC0336699, specular_ = 0x40201008;
    PartsState state_;
    PartsDraw engine_; // what the engine holds after the draws read last
};

// One change through one device function between draws of one buffer. `pixel`: the change is one the pixel
// program depends on (the draw after it must send something; its program or constants are then the new state's);
// otherwise it must not send the pixel program. `vertexConstants`: the draw after it sends vertex constants.
struct PartsChange {
    const char* name;
    std::function<void(FfStateParts& t, PartsState& s)> apply;
    bool pixel;
    bool vertexConstants;
};

TEST_F(FfStateParts, EachChangeSendsWhatItsPartImpliesAndNothingOfTheOtherPart) {
    const std::vector<PartsChange> changes = {
        {"world matrix", [](FfStateParts& t, PartsState&) { ASSERT_EQ(t.SetTransform(kTsWorld, 0.25f, 0, 0), S_OK); },
         false, true},
        {"view matrix", [](FfStateParts& t, PartsState&) { ASSERT_EQ(t.SetTransform(kTsView, 0, 0.25f, 0), S_OK); },
         false, true},
        {"projection matrix",
         [](FfStateParts& t, PartsState&) { ASSERT_EQ(t.SetTransform(kTsProjection, 0, 0, 0.125f), S_OK); }, false,
         true},
        {"material",
         [](FfStateParts& t, PartsState&) {
             D3DDDIARG_SETMATERIAL m{};
             m.Diffuse[0] = m.Diffuse[1] = 0.5f;
             m.Ambient[2] = 0.25f;
             m.Power = 8;
             ASSERT_EQ(t.Driver().funcs.pfnSetMaterial(t.Driver().handle, &m), S_OK);
         },
         false, false},
        {"a directional light set and switched on",
         [](FfStateParts& t, PartsState&) {
             D3DDDIARG_CREATELIGHT light{0};
             ASSERT_EQ(t.Driver().funcs.pfnCreateLight(t.Driver().handle, &light), S_OK);
             D3DDDI_LIGHT data{};
             data.Type = kLightDirectional;
             data.Diffuse[0] = data.Diffuse[1] = data.Diffuse[2] = 1;
             data.Direction[2] = 1;
             D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA}, enable{0, D3DDDI_LIGHT_ENABLE};
             ASSERT_EQ(t.Driver().funcs.pfnSetLight(t.Driver().handle, &set, &data), S_OK);
             ASSERT_EQ(t.Driver().funcs.pfnSetLight(t.Driver().handle, &enable, nullptr), S_OK);
         },
         false, false},
        {"a vertex shader constant",
         [](FfStateParts& t, PartsState&) {
             const float value[4] = {0.25f, 0.5f, 0.75f, 1.0f};
             const D3DDDIARG_SETVERTEXSHADERCONST set{20, 1};
             ASSERT_EQ(t.Driver().funcs.pfnSetVertexShaderConst(t.Driver().handle, &set, value), S_OK);
         },
         false, false},
        {"stage 0's colour operation",
         [](FfStateParts& t, PartsState& s) {
             s.stages[0].colourOp = kOpSubtract;
             ASSERT_EQ(t.StageState(0, kColourOp, kOpSubtract), S_OK);
         },
         true, false},
        {"stage 0's arguments swapped",
         [](FfStateParts& t, PartsState& s) {
             s.stages[0].colourOp = kOpSubtract;
             s.stages[0].colourArg1 = kArgDiffuse;
             s.stages[0].colourArg2 = kArgTexture;
             ASSERT_EQ(t.StageState(0, kColourOp, kOpSubtract), S_OK);
             ASSERT_EQ(t.StageState(0, kColourArg1, kArgDiffuse), S_OK);
             ASSERT_EQ(t.StageState(0, kColourArg2, kArgTexture), S_OK);
         },
         true, false},
        {"stage 1's alpha operation",
         [](FfStateParts& t, PartsState& s) {
             s.stages[1].alphaOp = kOpAdd;
             s.stages[1].alphaArg1 = kArgTFactor;
             ASSERT_EQ(t.StageState(1, kAlphaArg1, kArgTFactor), S_OK);
             ASSERT_EQ(t.StageState(1, kAlphaOp, kOpAdd), S_OK);
         },
         true, false},
        {"a texture bound on stage 1",
         [](FfStateParts& t, PartsState& s) {
             s.stages[1].colourArg1 = kArgTexture;
             s.texels[1] = kTexelB;
             ASSERT_EQ(t.StageState(1, kColourArg1, kArgTexture), S_OK);
             ASSERT_EQ(t.Driver().funcs.pfnSetTexture(t.Driver().handle, 1, t.textures_[1]), S_OK);
         },
         true, false},
        {"stage 1 disabled",
         [](FfStateParts& t, PartsState& s) {
             s.stages[1].colourOp = kOpDisable;
             s.stages[1].alphaOp = kOpDisable;
             ASSERT_EQ(t.StageState(1, kColourOp, kOpDisable), S_OK);
             ASSERT_EQ(t.StageState(1, kAlphaOp, kOpDisable), S_OK);
         },
         true, false},
        {"the texture factor (a render state the program's constants read)",
         [](FfStateParts& t, PartsState& s) {
             s.tfactor = 0x30E0A050;
             ASSERT_EQ(t.RenderState(kRsTextureFactor, s.tfactor), S_OK);
         },
         true, false},
        {"stage 0 unbound adds specular to diffuse, stage 1 modulates its texture",
         [](FfStateParts& t, PartsState& s) {
             s.stages[0] =
                 ffdraw::MakeStage(kOpAdd, kArgSpecular, kArgDiffuse, kOpSelectArg1, kArgDiffuse, kArgSpecular);
             s.stages[1] =
                 ffdraw::MakeStage(kOpModulate, kArgTexture, kArgCurrent, kOpModulate, kArgTexture, kArgCurrent);
             s.texels = {0, kTexelB};
             for (uint32_t i = 0; i < kStageCount; ++i) {
                 const cascade::Stage& st = s.stages[i];
                 ASSERT_EQ(t.StageState(i, kColourOp, st.colourOp), S_OK);
                 ASSERT_EQ(t.StageState(i, kColourArg1, st.colourArg1), S_OK);
                 ASSERT_EQ(t.StageState(i, kColourArg2, st.colourArg2), S_OK);
                 ASSERT_EQ(t.StageState(i, kAlphaOp, st.alphaOp), S_OK);
                 ASSERT_EQ(t.StageState(i, kAlphaArg1, st.alphaArg1), S_OK);
                 ASSERT_EQ(t.StageState(i, kAlphaArg2, st.alphaArg2), S_OK);
             }
             ASSERT_EQ(t.Driver().funcs.pfnSetTexture(t.Driver().handle, 0, nullptr), S_OK);
             ASSERT_EQ(t.Driver().funcs.pfnSetTexture(t.Driver().handle, 1, t.textures_[1]), S_OK);
         },
         true, false},
        {"specular switched on, lighting off: the vertices' specular colour is added",
         [](FfStateParts& t, PartsState& s) {
             s.specular = true;
             ASSERT_EQ(t.RenderState(kRsSpecularEnable, 1), S_OK);
         },
         true, false},
        {"specular switched off again",
         [](FfStateParts& t, PartsState& s) {
             s.specular = false;
             ASSERT_EQ(t.RenderState(kRsSpecularEnable, 0), S_OK);
         },
         true, false},
        {"the world matrix and stage 0's operation together",
         [](FfStateParts& t, PartsState& s) {
             ASSERT_EQ(t.SetTransform(kTsWorld, 0, -0.25f, 0), S_OK);
             s.stages[0].colourOp = kOpAdd;
             ASSERT_EQ(t.StageState(0, kColourOp, kOpAdd), S_OK);
         },
         true, true},
    };
    // The changes follow one another on one device, each from the state the ones before left.
    for (const PartsChange& change : changes) {
        SCOPED_TRACE(change.name);
        const PartsState before = state_;
        const cascade::Pixel p0 = Interpolated();
        const std::vector<PartsDraw> draws = DrawAround([&] { change.apply(*this, state_); });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(draws.size(), 5u) << "a draw that answered S_OK is missing from the stream";
        EXPECT_TRUE(HoldsTheCascade(before, draws[0], p0)) << "the first draw of the buffer";
        for (uint32_t k : {1u, 2u, 4u})
            EXPECT_TRUE(draws[k].since.empty()) << "draw " << k << " changed nothing yet sent more than its packet";
        const PartsDraw& after = draws[3];
        if (change.pixel) {
            EXPECT_FALSE(after.since.empty()) << "the change of the pixel part did not reach the engine";
        } else {
            EXPECT_EQ(after.programPackets, 0u) << "a change of the vertex constants sent the pixel program again";
        }
        if (change.vertexConstants) {
            EXPECT_NE(after.vertexConstantWords, 0u) << "the changed transform's constants were not sent";
        }
        EXPECT_TRUE(HoldsTheCascade(state_, after, Interpolated())) << "after the change";
        EXPECT_TRUE(HoldsTheCascade(state_, draws[4], Interpolated())) << "the draw after that";
    }
}

} // namespace
} // namespace orx_test::state_parts
