// What a draw writes after another draw, through the loaded modules. Direct3D 9 keeps every state until the
// application changes it, so a draw with nothing changed since the last needs nothing but its draw packet; and
// every change between two draws must reach the engine before the second draw's packet. Each case draws,
// optionally changes one state, draws again and flushes; the command stream the engine received is decoded and
// the packets between the two draw packets are read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "session_devices.h"
#include "tools/lib/command_stream.h"
#include "tools/lib/loaded_session.h"

namespace {

using orx_tools::Packet;
using orx_tools::PacketKind;
using orx_tools::loaded_run::Session;

// ---------------------------------------------------------------- published numbers
constexpr uint32_t kDrawReemitTriangleList = 4;
constexpr uint32_t kTsView = 2, kTsProjection = 3, kDrawReemitTsWorld = 256;
constexpr uint32_t kRsCullMode = 22, kRsLighting = 137;
constexpr uint32_t kDrawReemitCullNone = 1, kDrawReemitCullCw = 2;
constexpr uint32_t kTssMinFilter = 17, kTexFilterPoint = 1, kTexFilterLinear = 2;
constexpr uint32_t kDrawReemitLightDirectional = 3;

// The engine's registers the changes land in.
constexpr uint32_t kDrawReemitVertexConstants = 0x0000, kVertexConstantsEnd = 0x1000; // c0 to c255, 16 bytes each
constexpr uint32_t kProgramRegisters = 0x1000, kProgramRegistersEnd = 0x1A00;
constexpr uint32_t kSetupControl = 0x1F1C;
constexpr uint32_t kTextureUnits = 0x2180, kTextureUnitsEnd = 0x2200; // 16 bytes per unit
constexpr uint32_t kPixelConstants = 0x2A00, kPixelConstantsEnd = 0x2E00;

// vs_2_0: dcl_position v0; dcl_color v1; add oPos, v0, c4; mov oD0, v1.
const uint32_t kConstantReadingShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F,
                                           0x8000000A, 0x900F0001, 0x03000002, 0xC00F0000, 0x90E40000,
                                           0xA0E40004, 0x02000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};
// ps_2_0: dcl v0; add oC0, v0, c2.
const uint32_t kConstantReadingPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000, 0x03000002,
                                                0x800F0800, 0x90E40000, 0xA0E40002, 0x0000FFFF};

// A triangle facing the light (normals towards -z, the light shining along +z). The tests read the command
// stream, not the frame: a small triangle (about 64 x 48 pixels) keeps each draw cheap for the adapter model.
struct LitVertex {
    float x, y, z, nx, ny, nz;
    uint32_t colour;
};
const LitVertex kLitTriangle[3] = {{-0.0625f, -0.0625f, 0.5f, 0, 0, -1, 0xFFFF0000},
                                   {0.0f, 0.0625f, 0.5f, 0, 0, -1, 0xFF00FF00},
                                   {0.0625f, -0.0625f, 0.5f, 0, 0, -1, 0xFF0000FF}};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class DrawAfterDraw : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(cases_.StartSession(session_));
        d_ = &session_->Driver();
    }
    // A case starts on a device nothing has drawn with (orx_test::CaseDevices): the session's own for the test's
    // first case, a new device of the same session for each case after it. Starting the modules and the adapter
    // again for every case cost most of the test's time under the emulator.
    void NewDevice() {
        orx_test::CaseDevices::From from;
        d_ = cases_.Next(session_, &from);
        ASSERT_NE(d_, nullptr);
    }
    D3DDDI_HANDLE H() const { return d_->handle; }
    void Rs(uint32_t state, uint32_t value) {
        const D3DDDIARG_RENDERSTATE rs{state, value};
        ASSERT_EQ(d_->funcs.pfnSetRenderState(H(), &rs), S_OK);
    }
    void Tss(uint32_t stage, uint32_t state, uint32_t value) {
        const D3DDDIARG_TEXTURESTAGESTATE tss{stage, state, value};
        ASSERT_EQ(d_->funcs.pfnSetTextureStageState(H(), &tss), S_OK);
    }
    void Transform(uint32_t which, const float (&m)[16]) {
        D3DDDIARG_SETTRANSFORM t{which, {}};
        std::memcpy(t.Matrix, m, sizeof m);
        ASSERT_EQ(d_->funcs.pfnSetTransform(H(), &t), S_OK);
    }
    void Light(float red) {
        D3DDDI_LIGHT data{};
        data.Type = kDrawReemitLightDirectional;
        data.Diffuse[0] = red, data.Diffuse[1] = 0.5f, data.Diffuse[2] = 0.25f, data.Diffuse[3] = 1;
        data.Direction[2] = 1;
        D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA};
        ASSERT_EQ(d_->funcs.pfnSetLight(H(), &set, &data), S_OK);
    }
    void Material(float red) {
        D3DDDIARG_SETMATERIAL m{};
        m.Diffuse[0] = red, m.Diffuse[1] = 0.75f, m.Diffuse[2] = 0.5f, m.Diffuse[3] = 1;
        ASSERT_EQ(d_->funcs.pfnSetMaterial(H(), &m), S_OK);
    }
    D3DDDI_HANDLE Texture(uintptr_t runtimeHandle) {
        HRESULT created = S_OK;
        D3DDDI_HANDLE t = d_->CreateResource("texture", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                             D3DDDI_RESOURCE_TEXTURE, 8, 8, runtimeHandle, &created);
        EXPECT_TRUE(t);
        return t;
    }
    // Fixed-function state: no shaders, vertices with normals (so that the light's colour counts), world, view
    // and projection set, one directional light enabled.
    void FixedFunction() {
        ASSERT_EQ(d_->funcs.pfnSetVertexShaderFunc(H(), nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnSetPixelShader(H(), nullptr), S_OK);
        constexpr uint8_t kFloat3 = 2, kColor = 4, kUsagePosition = 0, kUsageNormal = 3, kUsageColor = 10;
        static const D3DDDIVERTEXELEMENT kLit[] = {{0, 0, kFloat3, 0, kUsagePosition, 0},
                                                   {0, 12, kFloat3, 0, kUsageNormal, 0},
                                                   {0, 24, kColor, 0, kUsageColor, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{3, nullptr};
        ASSERT_EQ(d_->funcs.pfnCreateVertexShaderDecl(H(), &decl, kLit), S_OK);
        ASSERT_EQ(d_->funcs.pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
        const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(LitVertex)};
        ASSERT_EQ(d_->funcs.pfnSetStreamSourceUm(H(), &stream, kLitTriangle), S_OK);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Transform(kDrawReemitTsWorld, identity);
        Transform(kTsView, identity);
        Transform(kTsProjection, identity);
        Rs(kRsLighting, 1);
        D3DDDIARG_CREATELIGHT create{0};
        ASSERT_EQ(d_->funcs.pfnCreateLight(H(), &create), S_OK);
        Light(1.0f);
        D3DDDIARG_SETLIGHT enable{0, D3DDDI_LIGHT_ENABLE};
        ASSERT_EQ(d_->funcs.pfnSetLight(H(), &enable, nullptr), S_OK);
        Material(1.0f);
    }

    // Draws, lets `change` run, draws again and flushes; returns the packets the engine received between the
    // two draw packets (empty with *found false when the stream does not hold two draws). With `afterSecond`, a
    // third draw with nothing changed follows the second, and the packets between those two land there.
    std::vector<Packet> BetweenTwoDraws(const std::function<void()>& change, bool* found,
                                        std::vector<Packet>* afterSecond = nullptr) {
        const size_t from = session_->Gpu().Submissions().size();
        const D3DDDIARG_DRAWPRIMITIVE draw{kDrawReemitTriangleList, 0, 1};
        EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        change();
        EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        if (afterSecond) {
            EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        }
        EXPECT_EQ(d_->funcs.pfnFlush(H()), S_OK);
        std::vector<Packet> stream;
        const auto& all = session_->Gpu().Submissions();
        for (size_t i = from; i < all.size(); ++i) {
            const bool trailer = all[i].command.size() >= 3 && orx_tools::CheckTrailerValid(all[i].command);
            for (Packet& p : orx_tools::DecodeCommandStream(all[i].command, trailer))
                stream.push_back(std::move(p));
        }
        std::vector<Packet> between;
        int draws = 0;
        const int wanted = afterSecond ? 3 : 2;
        for (Packet& p : stream) {
            if (p.kind == PacketKind::Draw || p.kind == PacketKind::Split) {
                if (++draws == wanted)
                    break;
                continue;
            }
            if (draws == 1)
                between.push_back(std::move(p));
            else if (draws == 2 && afterSecond)
                afterSecond->push_back(std::move(p));
        }
        *found = draws == wanted;
        return between;
    }

    std::unique_ptr<Session> session_;
    orx_test::CaseDevices cases_;
    orx_tools::loaded_run::Device* d_ = nullptr;
};

std::string Describe(const std::vector<Packet>& packets) {
    std::string s;
    for (const Packet& p : packets)
        s += orx_tools::FormatPacket(p) + "\n";
    return s;
}

// Each register packet's (register, value) pairs.
std::vector<std::pair<uint32_t, uint32_t>> Writes(const std::vector<Packet>& packets) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Packet& p : packets)
        if (p.kind == PacketKind::Registers)
            for (size_t k = 0; k < p.values.size(); ++k)
                out.emplace_back(p.reg + 4 * uint32_t(k), p.values[k]);
    return out;
}

bool WritesIn(const std::vector<Packet>& packets, uint32_t first, uint32_t end) {
    for (const auto& [reg, value] : Writes(packets))
        if (reg >= first && reg < end)
            return true;
    return false;
}

// A second draw with nothing changed writes its draw packet and nothing else, with the application's shaders,
// without them, and without them with a texture on stage 0.
TEST_F(DrawAfterDraw, NothingChangedWritesOnlyTheDrawPacket) {
    enum Kind { kShaders, kFixedFunction, kFixedFunctionTextured };
    for (const Kind kind : {kShaders, kFixedFunction, kFixedFunctionTextured}) {
        SCOPED_TRACE(kind == kShaders ? "shader draw" : kind == kFixedFunction ? "fixed-function draw" : "textured");
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        if (kind != kShaders)
            FixedFunction();
        if (kind == kFixedFunctionTextured) {
            ASSERT_EQ(d_->funcs.pfnSetTexture(H(), 0, Texture(0x7604)), S_OK);
        }
        bool found = false;
        const std::vector<Packet> between = BetweenTwoDraws([] {}, &found);
        EXPECT_TRUE(found);
        EXPECT_TRUE(between.empty()) << Describe(between);
    }
}

// Every kind of state change between two draws reaches the engine before the second draw, and a third draw with
// nothing changed after it sends its draw packet alone.
TEST_F(DrawAfterDraw, EveryChangeReachesTheEngine) {
    struct Case {
        const char* name;
        std::function<void(DrawAfterDraw&)> setUp, change;
        std::function<void(const std::vector<Packet>&)> check;
    };
    const Case cases[] = {
        {"world transform, fixed function", [](DrawAfterDraw& t) { t.FixedFunction(); },
         [](DrawAfterDraw& t) {
             const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.25f, 0, 1};
             t.Transform(kDrawReemitTsWorld, world);
         },
         [](const std::vector<Packet>& b) {
             // p' = p x World: x' = x + 0.5 w, so some column of the position transform now carries 0.5 in w.
             EXPECT_TRUE(WritesIn(b, kDrawReemitVertexConstants, kVertexConstantsEnd));
             bool column = false;
             for (const auto& [reg, value] : Writes(b))
                 column = column || (reg < kVertexConstantsEnd && reg % 16 == 12 && value == Bits(0.5f));
             EXPECT_TRUE(column) << "no constant carries the translation 0.5";
         }},
        {"light colour", [](DrawAfterDraw& t) { t.FixedFunction(); }, [](DrawAfterDraw& t) { t.Light(0.125f); },
         [](const std::vector<Packet>& b) {
             bool red = false;
             for (const auto& [reg, value] : Writes(b))
                 red = red || (reg < kVertexConstantsEnd && value == Bits(0.125f));
             EXPECT_TRUE(red) << "the light's new red 0.125 is in no constant";
         }},
        {"material colour", [](DrawAfterDraw& t) { t.FixedFunction(); }, [](DrawAfterDraw& t) { t.Material(0.375f); },
         [](const std::vector<Packet>& b) {
             // Diffuse = material x light: 0.375 x 1.
             bool red = false;
             for (const auto& [reg, value] : Writes(b))
                 red = red || (reg < kVertexConstantsEnd && value == Bits(0.375f));
             EXPECT_TRUE(red) << "the material's new red 0.375 is in no constant";
         }},
        {"texture on stage 0",
         [](DrawAfterDraw& t) {
             t.FixedFunction();
             ASSERT_EQ(t.d_->funcs.pfnSetTexture(t.H(), 0, t.Texture(0x7601)), S_OK);
         },
         [](DrawAfterDraw& t) { ASSERT_EQ(t.d_->funcs.pfnSetTexture(t.H(), 0, t.Texture(0x7602)), S_OK); },
         [](const std::vector<Packet>& b) { EXPECT_TRUE(WritesIn(b, kTextureUnits, kTextureUnits + 16)); }},
        {"sampler minification filter",
         [](DrawAfterDraw& t) {
             t.FixedFunction();
             ASSERT_EQ(t.d_->funcs.pfnSetTexture(t.H(), 0, t.Texture(0x7603)), S_OK);
             t.Tss(0, kTssMinFilter, kTexFilterPoint);
         },
         [](DrawAfterDraw& t) { t.Tss(0, kTssMinFilter, kTexFilterLinear); },
         [](const std::vector<Packet>& b) { EXPECT_TRUE(WritesIn(b, kTextureUnits, kTextureUnitsEnd)); }},
        {"cull mode", [](DrawAfterDraw& t) { t.Rs(kRsCullMode, kDrawReemitCullNone); },
         [](DrawAfterDraw& t) { t.Rs(kRsCullMode, kDrawReemitCullCw); },
         [](const std::vector<Packet>& b) { EXPECT_TRUE(WritesIn(b, kSetupControl, kSetupControl + 4)); }},
        {"vertex shader", [](DrawAfterDraw&) {},
         [](DrawAfterDraw& t) {
             D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kConstantReadingShader, nullptr};
             ASSERT_EQ(t.d_->funcs.pfnCreateVertexShaderFunc(t.H(), &vs, kConstantReadingShader), S_OK);
             ASSERT_EQ(t.d_->funcs.pfnSetVertexShaderFunc(t.H(), vs.ShaderHandle), S_OK);
         },
         [](const std::vector<Packet>& b) { EXPECT_TRUE(WritesIn(b, kProgramRegisters, kProgramRegistersEnd)); }},
        {"vertex shader constant",
         [](DrawAfterDraw& t) {
             D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kConstantReadingShader, nullptr};
             ASSERT_EQ(t.d_->funcs.pfnCreateVertexShaderFunc(t.H(), &vs, kConstantReadingShader), S_OK);
             ASSERT_EQ(t.d_->funcs.pfnSetVertexShaderFunc(t.H(), vs.ShaderHandle), S_OK);
         },
         [](DrawAfterDraw& t) {
             const float c4[4] = {0.25f, -0.5f, 0.125f, 0};
             const D3DDDIARG_SETVERTEXSHADERCONST set{4, 1};
             ASSERT_EQ(t.d_->funcs.pfnSetVertexShaderConst(t.H(), &set, c4), S_OK);
         },
         [](const std::vector<Packet>& b) {
             // The four values arrive together as one constant register.
             bool found = false;
             for (const Packet& p : b)
                 found =
                     found || (p.kind == PacketKind::Registers && p.reg < kVertexConstantsEnd && p.values.size() >= 3 &&
                               p.values[0] == Bits(0.25f) && p.values[1] == Bits(-0.5f) && p.values[2] == Bits(0.125f));
             EXPECT_TRUE(found) << "c4 = (0.25, -0.5, 0.125, 0) is in no constant packet";
         }},
        {"pixel shader constant",
         [](DrawAfterDraw& t) {
             D3DDDIARG_CREATEPIXELSHADER ps{sizeof kConstantReadingPixelShader, nullptr};
             ASSERT_EQ(t.d_->funcs.pfnCreatePixelShader(t.H(), &ps, kConstantReadingPixelShader), S_OK);
             ASSERT_EQ(t.d_->funcs.pfnSetPixelShader(t.H(), ps.ShaderHandle), S_OK);
         },
         [](DrawAfterDraw& t) {
             const float c2[4] = {0.5f, 0.25f, 0.75f, 1};
             const D3DDDIARG_SETPIXELSHADERCONST set{2, 1};
             ASSERT_EQ(t.d_->funcs.pfnSetPixelShaderConst(t.H(), &set, c2), S_OK);
         },
         [](const std::vector<Packet>& b) {
             // The engine's pixel constants are 24-bit floats, in which these four values are exact; its channel
             // order is its own, so the four are looked for together in one constant register.
             bool found = false;
             for (const Packet& p : b) {
                 if (p.kind != PacketKind::Registers || p.reg < kPixelConstants || p.reg >= kPixelConstantsEnd)
                     continue;
                 for (size_t k = (16 - (p.reg - kPixelConstants) % 16) % 16 / 4; k + 4 <= p.values.size(); k += 4) {
                     double sum = 0, product = 1;
                     for (size_t c = 0; c < 4; ++c) {
                         sum += orx_tools::Fp24Value(p.values[k + c]);
                         product *= orx_tools::Fp24Value(p.values[k + c]);
                     }
                     // 0.5 + 0.25 + 0.75 + 1 and 0.5 x 0.25 x 0.75 x 1: no other set of these values has both.
                     found = found || (sum == 2.5 && product == 0.09375);
                 }
             }
             EXPECT_TRUE(found) << "c2 = (0.5, 0.25, 0.75, 1) is in no pixel constant";
         }},
        {"view transform, fixed function", [](DrawAfterDraw& t) { t.FixedFunction(); },
         [](DrawAfterDraw& t) {
             const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.625f, 1};
             t.Transform(kTsView, view);
         },
         [](const std::vector<Packet>& b) {
             // p' = p x View: z' = z + 0.625 w, carried by a constant of the position transform.
             bool column = false;
             for (const auto& [reg, value] : Writes(b))
                 column = column || (reg < kVertexConstantsEnd && value == Bits(0.625f));
             EXPECT_TRUE(column) << "no constant carries the view's translation 0.625";
         }},
        {"projection transform, fixed function", [](DrawAfterDraw& t) { t.FixedFunction(); },
         [](DrawAfterDraw& t) {
             const float projection[16] = {0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
             t.Transform(kTsProjection, projection);
         },
         [](const std::vector<Packet>& b) {
             bool scale = false;
             for (const auto& [reg, value] : Writes(b))
                 scale = scale || (reg < kVertexConstantsEnd && value == Bits(0.75f));
             EXPECT_TRUE(scale) << "no constant carries the projection's x scale 0.75";
         }},
        {"lighting switched off, fixed function", [](DrawAfterDraw& t) { t.FixedFunction(); },
         [](DrawAfterDraw& t) { t.Rs(kRsLighting, 0); },
         // Unlit, the program passes the vertex colour on: another program.
         [](const std::vector<Packet>& b) { EXPECT_TRUE(WritesIn(b, kProgramRegisters, kProgramRegistersEnd)); }},
        {"a flush: the second draw is the first of a new command buffer", [](DrawAfterDraw& t) { t.FixedFunction(); },
         [](DrawAfterDraw& t) { ASSERT_EQ(t.d_->funcs.pfnFlush(t.H()), S_OK); },
         // A new buffer starts with a full emission: the program and the setup go out again.
         [](const std::vector<Packet>& b) {
             EXPECT_TRUE(WritesIn(b, kProgramRegisters, kProgramRegistersEnd));
             EXPECT_TRUE(WritesIn(b, kSetupControl, kSetupControl + 4));
         }},
        {"a flush with the application's shaders", [](DrawAfterDraw& t) { t.Rs(kRsCullMode, kDrawReemitCullNone); },
         [](DrawAfterDraw& t) { ASSERT_EQ(t.d_->funcs.pfnFlush(t.H()), S_OK); },
         [](const std::vector<Packet>& b) {
             EXPECT_TRUE(WritesIn(b, kProgramRegisters, kProgramRegistersEnd));
             EXPECT_TRUE(WritesIn(b, kSetupControl, kSetupControl + 4));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        c.setUp(*this);
        bool found = false;
        std::vector<Packet> afterSecond;
        const std::vector<Packet> between = BetweenTwoDraws([&] { c.change(*this); }, &found, &afterSecond);
        ASSERT_TRUE(found);
        c.check(between);
        // The draw after the changed one, with nothing changed in between, sends its draw packet alone.
        EXPECT_TRUE(afterSecond.empty()) << "after the changed draw:\n" << Describe(afterSecond);
        if (HasFailure())
            ADD_FAILURE() << "between the draws:\n" << Describe(between);
    }
}

} // namespace
