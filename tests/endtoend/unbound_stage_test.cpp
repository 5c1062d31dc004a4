// A stage sampled with no texture bound, through the loaded modules' device functions. Direct3D 9 defines the texel
// of such a stage as (0, 0, 0, 1): no colour, opaque. A ps_2_0 program samples the stage and writes
// c0 x texel.a + texel, so the frame shows c0's colour exactly when the texel is (0, 0, 0, 1): a texel of 0 gives
// black, another texture's texel another colour. The quad covers screen X 384-640, Y 288-480 of the 1024 x 768
// target (X = (x + 1) W / 2, Y = (1 - y) H / 2); channels are stored as round(value x 255). Every draw must reach
// the engine (the kernel refuses a buffer whose sampled unit names no memory) and the engine must report no access
// outside the buffer's allocations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "tests/UserModeDX/shader/ps_program_mode.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tools/lib/command_stream.h"

namespace {

using namespace orx_test::pixels;

constexpr uint32_t kTriangleList = 4;
constexpr uint32_t kDeclFloat2 = 1, kDeclFloat3 = 2, kUsagePosition = 0, kUsageTexcoord = 5; // D3DDECLTYPE, USAGE

struct Vertex {
    float x, y, z, u, v;
};
constexpr Vertex kQuad[6] = {
    {-0.25f, 0.25f, 0.5f, 0, 0}, {0.25f, 0.25f, 0.5f, 1, 0},  {-0.25f, -0.25f, 0.5f, 0, 1},
    {0.25f, 0.25f, 0.5f, 1, 0},  {0.25f, -0.25f, 0.5f, 1, 1}, {-0.25f, -0.25f, 0.5f, 0, 1},
};
constexpr int kLeft = 384, kRight = 640, kTop = 288, kBottom = 480; // covered: [left, right) x [top, bottom)

constexpr std::array<double, 4> kC0 = {0.25, 0.5, 0.75, 0.0};
// The unbound texel Direct3D 9 defines.
constexpr std::array<double, 4> kUnboundTexel = {0.0, 0.0, 0.0, 1.0};

// What the program writes for a texel: c0 x texel.a + texel, saturated, as an X8R8G8B8 pixel.
uint32_t ProgramColour(const std::array<double, 4>& texel) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const double v = std::clamp(kC0[k] * texel[3] + texel[k], 0.0, 1.0);
        out |= uint32_t(std::lround(v * 255)) << (16 - 8 * k);
    }
    return out;
}

class UnboundStage : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                                 {0, 12, kDeclFloat2, 0, kUsageTexcoord, 0}};
        declaration_ = CreateDeclaration(elements);
        ASSERT_NE(declaration_, nullptr);
        using namespace orx_test::vs;
        const std::vector<uint32_t> tokens = Stream(2, 0)
                                                 .dcl(kPosition, 0, dv(0))
                                                 .dcl(kTexcoord, 0, dv(1))
                                                 .op(MOV, oPos(), {v(0)})
                                                 .op(MOV, oT(0), {v(1)})
                                                 .end();
        vertexShader_ = CreateVertexShader(tokens);
        ASSERT_NE(vertexShader_, nullptr);
        buffer_ = CreateVertexBuffer("quad", sizeof kQuad, 0x7600);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, kQuad, sizeof kQuad));
        // A texture of one colour, bound to another stage in some cases: its texel must not show.
        texture_ = Create("texture", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, 4, 4, 0x7601);
        ASSERT_NE(texture_, nullptr);
        const std::vector<uint32_t> texels(16, 0x80C04020u);
        ASSERT_TRUE(Write(texture_, texels.data(), 16, 4));
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        for (D3DDDI_HANDLE h : pixelShaders_) {
            EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, h), S_OK);
        }
        if (vertexShader_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, vertexShader_), S_OK);
        }
        if (declaration_) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration_), S_OK);
        }
        session_.reset();
    }

    // texld r0, t0, s[sampler]; mad oC0, c0, r0.a, r0 (c0 defined in the program).
    D3DDDI_HANDLE SamplingProgram(uint32_t sampler) {
        using namespace orx_test::ps;
        Stream program(2, 0);
        program.def(dc(0), float(kC0[0]), float(kC0[1]), float(kC0[2]), float(kC0[3]));
        program.dcl(kDclPlain, dt(0).m("xy"))
            .dcl(DclSampler(2), ds(sampler))
            .op(TEX, dr(0), {t(0), s(sampler)})
            .op(MAD, dr(1), {c(0), r(0).s("w"), r(0)})
            .op(MOV, doC(0), {r(1)});
        const std::vector<uint32_t> tokens = program.end();
        auto& d = Driver();
        D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
        EXPECT_EQ(d.funcs.pfnCreatePixelShader(d.handle, &ps, tokens.data()), S_OK);
        if (ps.ShaderHandle)
            pixelShaders_.push_back(ps.ShaderHandle);
        return ps.ShaderHandle;
    }

    orx_tools::LoadedRunFrame Draw(D3DDDI_HANDLE pixelShader) {
        auto& d = Driver();
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertexShader_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, pixelShader), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(Vertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 2}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    D3DDDI_HANDLE declaration_ = nullptr, vertexShader_ = nullptr, buffer_ = nullptr, texture_ = nullptr;
    std::vector<D3DDDI_HANDLE> pixelShaders_;
};

TEST_F(UnboundStage, APixelShaderSamplingAStageWithNoTextureReadsZeroColourOpaque) {
    const uint32_t want = ProgramColour(kUnboundTexel);
    // The reference tells the cases apart: a texel of 0 or the other texture's texel gives another colour.
    ASSERT_NE(want, ProgramColour({0, 0, 0, 0}));
    ASSERT_NE(want, ProgramColour({0xC0 / 255.0, 0x40 / 255.0, 0x20 / 255.0, 0x80 / 255.0}));
    struct Case {
        const char* name;
        uint32_t sampler;
        int boundStage; // the stage the other texture is bound to, or -1
    };
    const Case cases[] = {
        {"stage 0 sampled, no texture anywhere", 0, -1},
        {"stage 3 sampled, no texture anywhere", 3, -1},
        {"stage 1 sampled, a texture on stage 0", 1, 0},
        {"stage 0 sampled, a texture on stage 2", 0, 2},
    };
    auto& d = Driver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t stage = 0; stage < 4; ++stage)
            ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, stage, nullptr), S_OK);
        if (c.boundStage >= 0) {
            ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, uint32_t(c.boundStage), texture_), S_OK);
        }
        const D3DDDI_HANDLE shader = SamplingProgram(c.sampler);
        ASSERT_NE(shader, nullptr);
        const orx_tools::LoadedRunFrame frame = Draw(shader);
        const FrameDifference diff = CompareFrame(
            frame,
            [&](int x, int y) {
                return x >= kLeft && x < kRight && y >= kTop && y < kBottom ? want : run::kClearColor;
            },
            1);
        EXPECT_GT(diff.drawn, 0u) << "the draw reached the target";
    }
    ExpectNoEngineFaults();
}

// A texture bound to the sampled stage and then unbound: the stage reads (0, 0, 0, 1) again, not what the texture
// held.
TEST_F(UnboundStage, AStageWhoseTextureWasUnboundReadsZeroColourOpaque) {
    auto& d = Driver();
    const D3DDDI_HANDLE shader = SamplingProgram(0);
    ASSERT_NE(shader, nullptr);
    const uint32_t textured = ProgramColour({0xC0 / 255.0, 0x40 / 255.0, 0x20 / 255.0, 0x80 / 255.0});
    const uint32_t unbound = ProgramColour(kUnboundTexel);
    ASSERT_NE(textured, unbound);
    for (const bool bound : {true, false, true, false}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, 0, bound ? texture_ : nullptr), S_OK);
        const uint32_t want = bound ? textured : unbound;
        CompareFrame(
            Draw(shader),
            [&](int x, int y) {
                return x >= kLeft && x < kRight && y >= kTop && y < kBottom ? want : run::kClearColor;
            },
            1);
    }
    ExpectNoEngineFaults();
}

// The fixed-function pixel path on the same quad, with a vs_2_0 giving the vertex colour (diffuse) and coordinate
// set 0, and blending on (SRCBLEND SRCALPHA, DESTBLEND INVSRCALPHA over the clear colour, Direct3D 9's
// src x a + dst x (1 - a) rounded as the target stores it), so that the alpha the stages give shows.
constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3, kTssAlphaOp = 4, kTssAlphaArg1 = 5,
                   kTssAlphaArg2 = 6;
constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kTopModulate = 4;
constexpr uint32_t kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2;
constexpr uint32_t kRsSrcBlend = 19, kRsDestBlend = 20, kRsAlphaBlendEnable = 27;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
constexpr uint32_t kDeclColor = 4, kUsageColor = 10;
constexpr uint32_t kDiffuse = 0x80C04020; // alpha 0x80

struct ColouredVertex {
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};

// src x a + dst x (1 - a) of a colour with alpha `alpha` over the stored clear colour.
uint32_t BlendOverClear(uint32_t argb, double alpha) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double src = (argb >> shift & 0xFF) / 255.0, dst = (run::kClearColor >> shift & 0xFF) / 255.0;
        out |= uint32_t(std::lround(std::clamp(src * alpha + dst * (1 - alpha), 0.0, 1.0) * 255.0)) << shift;
    }
    return out;
}

class UnboundFixedStage : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        const D3DDDIVERTEXELEMENT elements[3] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                                 {0, 12, kDeclColor, 0, kUsageColor, 0},
                                                 {0, 16, kDeclFloat2, 0, kUsageTexcoord, 0}};
        declaration_ = CreateDeclaration(elements);
        ASSERT_NE(declaration_, nullptr);
        using namespace orx_test::vs;
        const std::vector<uint32_t> tokens = Stream(2, 0)
                                                 .dcl(kPosition, 0, dv(0))
                                                 .dcl(kColor, 0, dv(1))
                                                 .dcl(kTexcoord, 0, dv(2))
                                                 .op(MOV, oPos(), {v(0)})
                                                 .op(MOV, oD(0), {v(1)})
                                                 .op(MOV, oT(0), {v(2)})
                                                 .end();
        vertexShader_ = CreateVertexShader(tokens);
        ASSERT_NE(vertexShader_, nullptr);
        ColouredVertex quad[6];
        for (int k = 0; k < 6; ++k)
            quad[k] = {kQuad[k].x, kQuad[k].y, kQuad[k].z, kDiffuse, kQuad[k].u, kQuad[k].v};
        buffer_ = CreateVertexBuffer("quad", sizeof quad, 0x7610);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, quad, sizeof quad));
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
    orx_tools::LoadedRunFrame Draw() {
        auto& d = Driver();
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertexShader_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(ColouredVertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 2}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    D3DDDI_HANDLE declaration_ = nullptr, vertexShader_ = nullptr, buffer_ = nullptr;
};

// Stage 0 with no texture under a colour operation that names the texture (MODULATE of TEXTURE and CURRENT, the
// default state of stage 0): the vertex colour is drawn, as every Direct3D 9 program that draws untextured with
// the default stage state relies on; the stage reads no texel and sends no unit to sample. The alpha comes from the
// diffuse alpha here, so the blend shows it.
TEST_F(UnboundFixedStage, AColourOperationReadingATextureThatIsNotThereDrawsTheVertexColour) {
    const double diffuseAlpha = (kDiffuse >> 24) / 255.0;
    struct Case {
        const char* name;
        uint32_t colourOp, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2;
        double alpha; // the alpha the stage gives the blend
    };
    const Case cases[] = {
        {"colour MODULATE of the texture and the current colour, alpha from the diffuse", kTopModulate, kTaTexture,
         kTaCurrent, kTopSelectArg1, kTaDiffuse, kTaCurrent, diffuseAlpha},
        {"colour MODULATE of the current colour and the texture, alpha from the diffuse", kTopModulate, kTaCurrent,
         kTaTexture, kTopSelectArg1, kTaDiffuse, kTaCurrent, diffuseAlpha},
    };
    auto& d = Driver();
    ASSERT_EQ(RenderState(kRsAlphaBlendEnable, 1), S_OK);
    ASSERT_EQ(RenderState(kRsSrcBlend, kBlendSrcAlpha), S_OK);
    ASSERT_EQ(RenderState(kRsDestBlend, kBlendInvSrcAlpha), S_OK);
    ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, 0, nullptr), S_OK);
    ASSERT_EQ(StageState(1, kTssColorOp, kTopDisable), S_OK);
    ASSERT_EQ(StageState(1, kTssAlphaOp, kTopDisable), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StageState(0, kTssColorOp, c.colourOp), S_OK);
        ASSERT_EQ(StageState(0, kTssColorArg1, c.colourArg1), S_OK);
        ASSERT_EQ(StageState(0, kTssColorArg2, c.colourArg2), S_OK);
        ASSERT_EQ(StageState(0, kTssAlphaOp, c.alphaOp), S_OK);
        ASSERT_EQ(StageState(0, kTssAlphaArg1, c.alphaArg1), S_OK);
        ASSERT_EQ(StageState(0, kTssAlphaArg2, c.alphaArg2), S_OK);
        const uint32_t want = BlendOverClear(kDiffuse, c.alpha);
        ASSERT_NE(want, run::kClearColor);
        CompareFrame(
            Draw(),
            [&](int x, int y) {
                return x >= kLeft && x < kRight && y >= kTop && y < kBottom ? want : run::kClearColor;
            },
            1);
    }
    ExpectNoEngineFaults();
}

// The pixel program and constants the engine had received at the last draw of a session, run on the test-side
// native executor. The fixed-function program reads its render-state constants (the texture factor, the stage
// constants, the colour of a missing texture) in 12-bit fixed, and the adapter model reads every pixel constant as
// a 24-bit float, so its pixels do not show what such a constant holds; the executor reads each slot in its own
// format (a 24-bit float has exponent bits in the upper half of its word, the 12-bit fixed form only the lower).
namespace sent {

constexpr uint32_t kProgramRegister = 0x3000, kConstantRegister = 0x2A00, kConstantSlots = 64;
constexpr uint16_t kFloat24 = 0, kFixed12 = 2;

struct LastDraw {
    std::map<uint32_t, uint32_t> registers; // last value wins
    std::vector<uint32_t> program;
    bool drawn = false;
};

LastDraw Received(const plat::dxgk::GpuScheduler& gpu) {
    LastDraw last, open;
    for (const auto& submission : gpu.Submissions()) {
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(submission.command, true)) {
            if (p.kind == orx_tools::PacketKind::Draw) {
                last = open;
                last.drawn = true;
            }
            if (p.kind != orx_tools::PacketKind::Registers)
                continue;
            for (size_t k = 0; k < p.values.size(); ++k)
                open.registers[p.reg + 4 * static_cast<uint32_t>(k)] = p.values[k];
            if (p.reg == kProgramRegister)
                open.program = p.values;
        }
    }
    return last;
}

// The colour (R, G, B, A) the received program gives a pixel of diffuse colour `diffuse` (R, G, B, A).
::testing::AssertionResult Run(const LastDraw& d, const std::array<double, 4>& diffuse, std::array<double, 4>* out) {
    if (!d.drawn || d.program.empty() || d.program.size() % 4 != 0)
        return ::testing::AssertionFailure() << "no draw with a pixel program in the stream";
    orx_test::psp::Machine m;
    const float nan = std::nanf("");
    for (orx_test::psp::Vec4& t : m.Temp)
        t = {nan, nan, nan, nan};
    for (orx_test::psp::Vec4& t : m.Texture)
        t = {nan, nan, nan, nan};
    m.Input[0] = {float(diffuse[0]), float(diffuse[1]), float(diffuse[2]), float(diffuse[3])};
    std::vector<uint8_t> image(16 * kConstantSlots, 0);
    for (uint32_t n = 0; n < kConstantSlots; ++n) {
        uint32_t words[4] = {};
        bool fixed = true;
        for (uint32_t k = 0; k < 4; ++k) {
            const auto it = d.registers.find(kConstantRegister + 16 * n + 4 * k);
            words[k] = it != d.registers.end() ? it->second : 0;
            fixed = fixed && (words[k] >> 16) == 0;
        }
        m.SlotFormat[n] = fixed ? kFixed12 : kFloat24;
        std::memcpy(image.data() + 16 * n, words, sizeof words);
    }
    m.ConstImage = image.data();
    m.ConstImageBytes = static_cast<uint32_t>(image.size());
    std::vector<NATIVE_PS_INSTR> program;
    for (size_t k = 0; k + 3 < d.program.size(); k += 4)
        program.push_back({d.program[k], d.program[k + 1], d.program[k + 2], d.program[k + 3]});
    std::string error;
    if (!orx_test::psp::RunPsProgram(program.data(), static_cast<uint32_t>(program.size()), &m, &error))
        return ::testing::AssertionFailure() << "the executor stopped: " << error;
    if (m.OutputMask != 0xF)
        return ::testing::AssertionFailure() << "the program writes colour channels " << m.OutputMask;
    *out = {m.Output[0], m.Output[1], m.Output[2], m.Output[3]};
    return ::testing::AssertionSuccess();
}

} // namespace sent

// An active stage (its colour selects the diffuse colour) whose alpha operation reads the texture that is not there:
// Direct3D 9 reads it as (0, 0, 0, 1), so alpha SELECTARG1(TEXTURE) gives 1 and MODULATE(TEXTURE, DIFFUSE) the
// diffuse alpha. (A stage whose colour operation reads the missing texture is not active at all: the test above.)
// Every draw reaches the engine cleanly; the program it received gives those values.
TEST_F(UnboundFixedStage, AnAlphaOperationReadingATextureThatIsNotThereReadsAlphaOne) {
    const std::array<double, 4> diffuse = {(kDiffuse >> 16 & 0xFF) / 255.0, (kDiffuse >> 8 & 0xFF) / 255.0,
                                           (kDiffuse & 0xFF) / 255.0, (kDiffuse >> 24) / 255.0};
    const std::array<double, 4>& texel = kUnboundTexel;
    struct Case {
        const char* name;
        uint32_t colourOp, colourArg1, alphaOp, alphaArg1, alphaArg2;
        std::array<double, 4> want; // R, G, B, A
    };
    const Case cases[] = {
        {"alpha SELECTARG1 of the texture",
         kTopSelectArg1,
         kTaDiffuse,
         kTopSelectArg1,
         kTaTexture,
         kTaDiffuse,
         {diffuse[0], diffuse[1], diffuse[2], texel[3]}},
        {"alpha MODULATE of the texture and the diffuse",
         kTopSelectArg1,
         kTaDiffuse,
         kTopModulate,
         kTaTexture,
         kTaDiffuse,
         {diffuse[0], diffuse[1], diffuse[2], texel[3] * diffuse[3]}},
        {"alpha MODULATE of the diffuse and the texture",
         kTopSelectArg1,
         kTaDiffuse,
         kTopModulate,
         kTaDiffuse,
         kTaTexture,
         {diffuse[0], diffuse[1], diffuse[2], diffuse[3] * texel[3]}},
    };
    auto& d = Driver();
    ASSERT_EQ(d.funcs.pfnSetTexture(d.handle, 0, nullptr), S_OK);
    ASSERT_EQ(StageState(1, kTssColorOp, kTopDisable), S_OK);
    ASSERT_EQ(StageState(1, kTssAlphaOp, kTopDisable), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StageState(0, kTssColorOp, c.colourOp), S_OK);
        ASSERT_EQ(StageState(0, kTssColorArg1, c.colourArg1), S_OK);
        ASSERT_EQ(StageState(0, kTssColorArg2, kTaCurrent), S_OK);
        ASSERT_EQ(StageState(0, kTssAlphaOp, c.alphaOp), S_OK);
        ASSERT_EQ(StageState(0, kTssAlphaArg1, c.alphaArg1), S_OK);
        ASSERT_EQ(StageState(0, kTssAlphaArg2, c.alphaArg2), S_OK);
        Draw();
        std::array<double, 4> got{};
        ASSERT_TRUE(sent::Run(sent::Received(session_->Gpu()), diffuse, &got));
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(std::clamp(got[ch], 0.0, 1.0), c.want[ch], 0.5 / 255) << "channel "
                                                                              << "RGBA"[ch];
    }
    ExpectNoEngineFaults();
}

} // namespace
