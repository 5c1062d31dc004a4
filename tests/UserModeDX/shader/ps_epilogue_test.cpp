// The epilogue templates and the epilogue a render state asks for, read back as text and run in program mode
// against the colour each state combination must produce.
#include <algorithm>
#include <cstring>
#include <functional>

#include "UserModeDX/state/shader_support_services.h"
#include "tests/UserModeDX/shader/ps_link_fixture.h"

namespace orx_test {
namespace {

using V = psp::Vec4;

// Expected values pass through this wherever a listing carries the _sat suffix; for example, green
// 0.3 plus specular green 0.9 gives 1.2 and is expected as 1.0.
float Sat(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

// ---- the templates: each read back as the operation its meaning states

struct TemplateRow {
    uint32_t number;
    // Passed as the last argument of PixelEpilogueTemplate. The rows show it matter for template
    // 9, where the alpha slot of the bias operand changes from G to A.
    uint32_t fixedFunction;
    // Written to D3DRS_STENCILZFAIL before the template is built. In template 11 a value of 0
    // negates c3, and 7 leaves it positive.
    uint32_t stencilZFail;
    const char* text;
};

// Builds each template with format value 2 and compares its disassembly with the row, then checks
// the fields that the text comparison does not cover: Word3, the alpha-test mark and the formats.
TEST(PixelEpilogueTemplates, ReadAsTheirMeaning) {
    auto c = std::make_unique<CONTEXT_3D>();
    c->nativeRegisters[0] = 0, c->nativeRegisters[1] = 1, c->nativeRegisters[2] = 2;
    const std::vector<TemplateRow> rows = {
        {1, 0, 0, "mov r0.rgba, r0.rrrr"},                          // replicate red
        {2, 0, 0, "add_sat r0.rgb, r0, v1"},                        // specular
        {3, 0, 0, "srgb r4.rgba, v3"},                              // destination to linear
        {4, 0, 0, "op14_sat r0.rgba, r0"},                          // to sRGB
        {5, 0, 0, "lrp_sat_coissue r0.rgba, r0.bgrb, v2.aaaa, c0"}, // fog blend, alpha from t0
        {6, 0, 0, "mov_sat r0.rgba, r0"},                           // alpha-test mark
        {7, 0, 0, "mov_sat oC.rgba, r0.rrrr"},                      // R32F output
        {8, 0, 0, "mov_sat oC.rgba, r0.rbga"},                      // G16R16F output: R, B, G, A in B, G, R, A
        {9, 0, 0, "add_sat oC.rgba, r0, c2.bbbg"},                  // biased output of a pixel shader
        {9, 1, 0, "add_sat oC.rgba, r0, c2.bbba"},                  // ... of the fixed-function program
        {10, 0, 0, "mov_sat oC.rgba, r0"},                          // plain output
        {11, 0, 0, "add oC.g, v3, -c3"},                            // replacement, slot 3 negated
        {11, 0, 7, "add oC.g, v3, c3"},
    };
    for (const TemplateRow& row : rows) {
        SCOPED_TRACE(row.number);
        // Set for each row, zero included, because all rows share one context and a value left by
        // an earlier row would change the sign in template 11.
        c->renderStates[D3DRS_STENCILZFAIL] = row.stencilZFail;
        const NATIVE_PS_INSTR in = PixelEpilogueTemplate(c.get(), row.number, 2, row.fixedFunction);
        EXPECT_EQ(PsText(in), row.text);
        EXPECT_EQ(in.Word3, 0u);
        // The mark does not show in the text: template 6 reads as an ordinary saturating move of
        // r0 onto itself, so the flag has to be tested on its own.
        EXPECT_EQ(GetPsField(in, PS_AUX_FLAG21), row.number == 6 ? 1u : 0u);
    }
    // The format value lands in the destination and source formats where the table puts it.
    const NATIVE_PS_INSTR e1 = PixelEpilogueTemplate(c.get(), 1, 1, 0);
    EXPECT_EQ(GetPsField(e1, PS_DST_FORMAT), 1u);
    EXPECT_EQ(GetPsField(e1, PS_SRC0_FORMAT), 1u);
    // Format value 0 is passed in here, yet the destination format must be 1, which tells this
    // template apart from template 8, where the same argument gives 0.
    EXPECT_EQ(GetPsField(PixelEpilogueTemplate(c.get(), 7, 0, 0), PS_DST_FORMAT), 1u); // fmt1
    EXPECT_EQ(GetPsField(PixelEpilogueTemplate(c.get(), 8, 0, 0), PS_DST_FORMAT), 0u); // fmt0
    EXPECT_EQ(GetPsField(PixelEpilogueTemplate(c.get(), 4, 0, 0), PS_SRC0_FORMAT), 0u);
    // The two ends of template 4 differ: with argument 0 the source stays in format 0 while the
    // destination is format 2.
    EXPECT_EQ(GetPsField(PixelEpilogueTemplate(c.get(), 4, 0, 0), PS_DST_FORMAT), 2u);
}

// ---- the epilogue of a state combination

const V kColour = {0.8f, 0.3f, 0.55f, 0.6f};     // the program's result (input 0 here)
// Large enough that red, green and blue all pass 1 when added to kColour (1.1, 1.2, 1.15), so the
// specular rows also prove the clamp.
const V kSpecular = {0.3f, 0.9f, 0.6f, 0.0f};    // input 1
// The factor weights the program's colour and the rest goes to the fog colour: red becomes 0.4 *
// 0.8 + 0.6 * 0.1 = 0.38.
const V kFog = {0.0f, 0.0f, 0.0f, 0.4f};         // input 2: the fog factor in alpha
const V kTarget = {0.2f, 0.9f, 0.4f, 0.35f};     // input 3
const V kFogColour = {0.1f, 0.2f, 0.9f, 0.5f};   // constant slot 0
// B, G and A differ so that a wrong swizzle shows. With bbbg, alpha gets 0.6 + 0.0 = 0.6; reading
// the bias's A instead would give 1.1, clamped to 1.
const V kBias = {0.25f, 0.0f, 0.125f, 0.5f};     // constant slot 2
const V kReplacement = {0.0f, 0.5f, 0.0f, 0.0f}; // constant slot 3

// Direct3D 9 D3DBLEND values, as the render states D3DRS_SRCBLEND and D3DRS_DESTBLEND take them.
enum : uint32_t { SRCALPHA = 5, INVSRCALPHA = 6, INVSRCCOLOR = 4, SRCALPHASAT = 11 };

// Gives each test a variant whose program is one final instruction copying input 0, plus known
// constants, so that whatever else appears in the epilogue comes from the render state under test.
class PixelEpilogueTest : public PixelLinkTest {
protected:
    // Runs once through the test framework and again before each row of StateCombinations, so it
    // has to put back whatever a row may have changed.
    void SetUp() override {
        PixelLinkTest::SetUp();
        // The program's final instruction: t0 = input 0.
        v_->FinalInstr = {0x1E00, 0x7200 | (PS_SEL_INPUT + 0), PS_DEFAULT_WORD2, 0};
        // AppendPixelProgramEpilogue builds on FinalInstr only when this is set;
        // WithoutAFinalInstructionNothingIsAppended covers the other case.
        v_->HasFinalInstr = 1;
        // The index is the constant number seen in the listings: slot 2 is c2. A null entry skips
        // the slot and leaves its bytes alone.
        const V* slots[4] = {&kFogColour, nullptr, &kBias, &kReplacement};
        // A slot takes 16 bytes of the image, four floats, so slot 3 starts at byte 48.
        for (uint32_t s = 0; s < 4; ++s)
            if (slots[s] != nullptr)
                EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FLOAT_ZYXW, slots[s]->data(), v_->ConstImage + 16 * s, 0);
    }
    // Handle 0 means no pixel shader is bound, which selects the fixed-function rules. With
    // lastWrites false, output swizzles and the alpha-test mark get a move of their own instead of
    // being folded into the final instruction.
    void FixedFunction(bool lastWrites) {
        c_->currentPixelShader = 0;
        // Replaces the whole word, so any other bit set in it before this call is lost.
        Ff()->outputWord = lastWrites ? FFPS_OUT_LAST_WRITES : 0;
    }
    // Executes only the epilogue, whose first instruction is normally the program's final one. The
    // machine is new on each call, so no output or mask carries over from an earlier row.
    psp::Machine Run() {
        psp::Machine m;
        m.Input[0] = kColour, m.Input[1] = kSpecular, m.Input[2] = kFog, m.Input[3] = kTarget;
        m.ConstImage = v_->ConstImage;
        m.ConstImageBytes = sizeof v_->ConstImage;
        std::string error;
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void.
        // After a failure the caller still gets the machine and its checks run on it.
        EXPECT_TRUE(psp::RunPsProgram(epilogue_.data(), v_->EpilogueCount, &m, &error)) << error;
        return m;
    }
};

// One state combination with everything it must yield: the text, the inputs it asks for and the
// computed colour.
struct EpilogueRow {
    const char* name;
    // Called after SetUp and before the epilogue is built; it changes the fixture's objects
    // through the captured this pointer.
    std::function<void()> state;
    std::vector<std::string> listing;
    // The inputs that the epilogue itself needs, as PS_EPI_INPUT bits. Input 0 is not counted,
    // because it belongs to the final instruction.
    uint32_t inputWord;
    std::function<void(const psp::Machine&)> check;
};

// Bit i of the mask stands for Output[i] in the order R, G, B, A, so 0x5 is red and blue. The mask
// must match exactly; channels outside it are not compared.
void ExpectColour(const psp::Machine& m, const V& want, uint32_t mask = 0xF) {
    EXPECT_EQ(m.OutputMask, mask);
    for (uint32_t i = 0; i < 4; ++i) {
        if ((mask >> i) & 1) {
            EXPECT_NEAR(m.Output[i], want[i], 1e-4f) << "channel " << i;
        }
    }
}

// Each row starts from a fresh fixture, applies its state, builds the epilogue, compares the text
// and input word, and then runs the result. The text pins the instruction choice, while the run
// proves that the choice computes the right colour.
TEST_F(PixelEpilogueTest, StateCombinations) {
    const V plain = {Sat(kColour[0]), Sat(kColour[1]), Sat(kColour[2]), Sat(kColour[3])};
    const std::vector<EpilogueRow> rows = {
        {"no render target",
         [&] { c_->renderTargets[0] = nullptr; },
         {"mov oC., v0"},
         0,
         [&](const psp::Machine& m) { EXPECT_EQ(m.OutputMask, 0u); }},
        {"plain target", [] {}, {"mov_sat oC.rgba, v0"}, 0, [&](const psp::Machine& m) { ExpectColour(m, plain); }},
        {"R32F, the final instruction writes",
         [&] { target_->Format = SURFACE_FORMAT_R32F; },
         {"mov oC.rgba, v0.rgra"},
         0,
         [&](const psp::Machine& m) {
             EXPECT_EQ(m.OutputMask, 0xFu);
             EXPECT_EQ(m.Output[2], kColour[0]); // red in the B channel, unclamped
         }},
        {"R32F, a separate move",
         [&] {
             target_->Format = SURFACE_FORMAT_R32F;
             FixedFunction(false);
         },
         {"mov r0.rgba, v0", "mov_sat oC.rgba, r0.rrrr"},
         0,
         [&](const psp::Machine& m) {
             // Red alone reaches the target, so all four channels are expected to hold 0.8.
             ExpectColour(m, {plain[0], plain[0], plain[0], plain[0]});
         }},
        {"R32F with specular",
         [&] {
             target_->Format = SURFACE_FORMAT_R32F;
             FixedFunction(true);
             c_->renderStates[D3DRS_SPECULARENABLE] = 1;
         },
         {"mov r0.rgba, v0", "mov r0.rgba, r0.rrrr", "add_sat r0.rgb, r0, v1", "mov_sat oC.rgba, r0.rrrr"},
         PS_EPI_INPUT_1,
         [&](const psp::Machine& m) {
             // Red is replicated before the specular add and again at the output, so the result
             // depends on red alone: 0.8 + 0.3 = 1.1, clamped to 1.
             const float r = Sat(kColour[0] + kSpecular[0]);
             ExpectColour(m, {r, r, r, r});
         }},
        {"G16R16F, the final instruction writes",
         [&] { target_->Format = SURFACE_FORMAT_G16R16F; },
         {"mov oC.rgba, v0.rgga"},
         0,
         [&](const psp::Machine& m) {
             // Source swizzles in the listings run in the order B, G, R, A, so rgga puts red in B
             // and green in both G and R.
             EXPECT_EQ(m.Output[2], kColour[0]); // red in B, green in R
             EXPECT_EQ(m.Output[0], kColour[1]);
         }},
        {"G16R16F, a separate move",
         [&] {
             target_->Format = SURFACE_FORMAT_G16R16F;
             FixedFunction(false);
         },
         {"mov r0.rgba, v0", "mov_sat oC.rgba, r0.rbga"},
         0,
         [&](const psp::Machine& m) {
             EXPECT_EQ(m.Output[2], plain[0]);
             EXPECT_EQ(m.Output[0], plain[1]);
         }},
        {"sRGB write",
         [&] { c_->renderStates[D3DRS_SRGBWRITEENABLE] = 1; },
         {"mov r0.rgba, v0", "op14_sat oC.rgba, r0"},
         0,
         [&](const psp::Machine& m) {
             // Only the three colours go through the sRGB curve; alpha stays at 0.6.
             ExpectColour(m, {Sat(psp::LinearToSrgb(kColour[0])), Sat(psp::LinearToSrgb(kColour[1])),
                              Sat(psp::LinearToSrgb(kColour[2])), plain[3]});
         }},
        {"sRGB write with blending in the program",
         [&] {
             c_->renderStates[D3DRS_SRGBWRITEENABLE] = 1;
             c_->renderStates[D3DRS_ALPHABLENDENABLE] = 1;
             c_->renderStates[D3DRS_SRCBLEND] = SRCALPHA;
             c_->renderStates[D3DRS_DESTBLEND] = INVSRCALPHA;
             c_->renderStates[D3DRS_BLENDOP] = 1;
             Ff()->outputMode = FFPS_MODE_UNIT_BLEND;
         },
         {"mov r0.rgba, v0", "srgb r4.rgba, v3", "lrp_sat oC.rgba, r0, r0.aaaa, r4"},
         PS_EPI_INPUT_3,
         [&](const psp::Machine& m) {
             // The target is made linear before blending, except for its alpha: 0.6 * 0.6 + 0.35 *
             // 0.4 = 0.5. The listing ends with the blend, so the expected colour stays linear.
             V want{};
             for (uint32_t i = 0; i < 4; ++i) {
                 const float d = i < 3 ? psp::SrgbToLinear(kTarget[i]) : kTarget[i];
                 want[i] = Sat(kColour[i] * kColour[3] + d * (1 - kColour[3]));
             }
             ExpectColour(m, want);
         }},
        {"specular of the fixed-function program",
         [&] {
             FixedFunction(true);
             c_->renderStates[D3DRS_SPECULARENABLE] = 1;
         },
         {"mov r0.rgba, v0", "add_sat r0.rgb, r0, v1", "mov_sat oC.rgba, r0"},
         PS_EPI_INPUT_1,
         [&](const psp::Machine& m) {
             ExpectColour(m, {Sat(kColour[0] + kSpecular[0]), Sat(kColour[1] + kSpecular[1]),
                              Sat(kColour[2] + kSpecular[2]), plain[3]});
         }},
        {"a pixel shader ignores SPECULARENABLE",
         [&] { c_->renderStates[D3DRS_SPECULARENABLE] = 1; },
         {"mov_sat oC.rgba, v0"},
         0,
         [&](const psp::Machine& m) { ExpectColour(m, plain); }},
        {"fog",
         [&] {
             FixedFunction(true);
             Ff()->outputMode = FFPS_FOG_ROUTE_PROGRAM;
         },
         {"mov r0.rgba, v0", "lrp_sat_coissue oC.rgba, r0.bgrb, v2.aaaa, c0"},
         PS_EPI_INPUT_2,
         [&](const psp::Machine& m) {
             const float f = kFog[3];
             // Alpha is not fogged: it stays at 0.6 although the fog colour's alpha is 0.5.
             ExpectColour(m, {f * kColour[0] + (1 - f) * kFogColour[0], f * kColour[1] + (1 - f) * kFogColour[1],
                              f * kColour[2] + (1 - f) * kFogColour[2], kColour[3]});
         }},
        {"alpha test on the final instruction",
         [&] { c_->renderStates[D3DRS_ALPHATESTENABLE] = 1; },
         {"mov_sat oC.rgba, v0"},
         0,
         [&](const psp::Machine& m) {
             // The listing equals that of the plain target; only this flag shows that the alpha
             // test was taken into account.
             EXPECT_EQ(GetPsField(epilogue_[0], PS_AUX_FLAG21), 1u);
             ExpectColour(m, plain);
         }},
        {"alpha test as a mark of its own",
         [&] {
             FixedFunction(false);
             // The request comes through the support word here, with the render state left as
             // SetUp leaves it.
             support_->alphaTestWord = 1;
         },
         {"mov r0.rgba, v0", "mov_sat r0.rgba, r0", "mov_sat oC.rgba, r0"},
         0,
         [&](const psp::Machine& m) {
             EXPECT_EQ(GetPsField(epilogue_[1], PS_AUX_FLAG21), 1u);
             ExpectColour(m, plain);
         }},
        {"write mask red and blue",
         [&] { c_->renderStates[D3DRS_COLORWRITEENABLE] = 0x5; },
         {"mov_sat oC.rb, v0"},
         0,
         [&](const psp::Machine& m) { ExpectColour(m, plain, 0x5); }},
        {"write mask of G16R16F red",
         [&] {
             target_->Format = SURFACE_FORMAT_G16R16F;
             c_->renderStates[D3DRS_COLORWRITEENABLE] = 0x1;
         },
         {"mov oC.rg, v0.rgga"},
         0,
         [&](const psp::Machine& m) { EXPECT_EQ(m.OutputMask, 0x3u); }},
        {"write mask of G16R16F green",
         [&] {
             target_->Format = SURFACE_FORMAT_G16R16F;
             c_->renderStates[D3DRS_COLORWRITEENABLE] = 0x2;
         },
         {"mov oC.ba, v0.rgga"},
         0,
         [&](const psp::Machine& m) { EXPECT_EQ(m.OutputMask, 0xCu); }},
        {"write mask of R32F red",
         [&] {
             // Red is spread over every channel of this format, so enabling red alone must open
             // the full mask.
             target_->Format = SURFACE_FORMAT_R32F;
             c_->renderStates[D3DRS_COLORWRITEENABLE] = 0x1;
         },
         {"mov oC.rgba, v0.rgra"},
         0,
         [&](const psp::Machine& m) { EXPECT_EQ(m.OutputMask, 0xFu); }},
        {"X8R8G8B8 kept from alpha",
         [&] {
             target_->Format = SURFACE_FORMAT_X8R8G8B8;
             target_->KindFlags = 1u << 25;
         },
         {"mov_sat oC.rgb, v0"},
         0,
         [&](const psp::Machine& m) { ExpectColour(m, plain, 0x7); }},
        {"shader 60 writes alpha only",
         [&] { support_->pixelBindFlags = DRAW_BIND_ALPHA_ONLY; },
         {"mov_sat_d4 oC.a, v0"},
         0,
         [&](const psp::Machine& m) {
             EXPECT_EQ(m.OutputMask, 0x8u);
             // The _d4 suffix divides the result by four: 0.6 becomes 0.15.
             EXPECT_NEAR(m.Output[3], kColour[3] / 4, 1e-6f);
         }},
        {"the output replaced",
         [&] { support_->pixelBindFlags = DRAW_BIND_REPLACE_OUTPUT; },
         {"add oC.g, v3, -c3"},
         PS_EPI_INPUT_3,
         [&](const psp::Machine& m) {
             EXPECT_EQ(m.OutputMask, 0x2u);
             // The program's colour is dropped altogether. Green is the target's 0.9 minus the
             // constant's 0.5, which is 0.4.
             EXPECT_NEAR(m.Output[1], kTarget[1] - kReplacement[1], 1e-4f);
         }},
        {"biased output",
         [&] { hal_->GamePatch[GAME_PATCH_0_LOW] = 1u << 29; },
         {"mov r0.rgba, v0", "add_sat oC.rgba, r0, c2.bbbg"},
         0,
         [&](const psp::Machine& m) {
             // B, G and R add the bias's B; A adds its G.
             ExpectColour(m, {Sat(kColour[0] + kBias[2]), Sat(kColour[1] + kBias[2]), Sat(kColour[2] + kBias[2]),
                              Sat(kColour[3] + kBias[1])});
         }},
    };
    for (const EpilogueRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, a format, render state or patch bit set by one row would leak into the
        // next.
        SetUp();
        row.state();
        // Read after the row's state is applied, so the comparison below is against the row's own
        // value and not the one from SetUp.
        const uint32_t savedMode = Ff()->outputMode;
        AppendPixelProgramEpilogue(c_.get(), v_.get());
        EXPECT_EQ(EpilogueText(), row.listing);
        EXPECT_EQ(v_->EpilogueInput, row.inputWord);
        EXPECT_EQ(Ff()->outputMode, savedMode); // the blend-emulation word is restored
        row.check(Run());
    }
}

// The longest combination: A1R5G5B5 conversion, specular, sRGB with in-program blending of the general kind,
// fog and the alpha test, with the biased output.
TEST_F(PixelEpilogueTest, TheWorstCombinationFitsTheBuffer) {
    FixedFunction(false);
    target_->Format = SURFACE_FORMAT_A1R5G5B5;
    c_->renderStates[D3DRS_SPECULARENABLE] = 1;
    c_->renderStates[D3DRS_SRGBWRITEENABLE] = 1;
    c_->renderStates[D3DRS_ALPHABLENDENABLE] = 1;
    c_->renderStates[D3DRS_ALPHATESTENABLE] = 1;
    c_->renderStates[D3DRS_SRCBLEND] = SRCALPHASAT;
    c_->renderStates[D3DRS_DESTBLEND] = INVSRCCOLOR;
    c_->renderStates[D3DRS_BLENDOP] = 2;
    hal_->GamePatch[GAME_PATCH_0_LOW] = 1u << 29;
    Ff()->outputMode = FFPS_FOG_ROUTE_PROGRAM | FFPS_MODE_UNIT_BLEND;
    // Fills the buffer with a marker so that the check behind the last instruction can tell
    // whether anything was written past the count.
    epilogue_.fill({0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD});
    AppendPixelProgramEpilogue(c_.get(), v_.get());
    EXPECT_LE(v_->EpilogueCount, PS_EPILOGUE_INSTRS);
    // Order matters: specular and fog change r0 before the blend reads it. The first cmp turns
    // target alpha into 1 from 0.5 upwards and 0 below; the second picks the smaller of source
    // alpha and 1 - target alpha. Colour and alpha need separate MADs because SRCALPHASAT uses a
    // factor of one for alpha.
    EXPECT_EQ(EpilogueText(), (std::vector<std::string>{
                                  "mov r0.rgba, v0",
                                  "add_sat r0.rgb, r0, v1",                        // specular
                                  "srgb r4.rgba, v3",                              // the target's colour made linear
                                  "lrp_sat_coissue r0.rgba, r0.bgrb, v2.aaaa, c0", // fog, marked for the alpha test
                                  "mov_sat r3.rgb, r4",                            // A1R5G5B5: one bit of alpha
                                  "cmp_sat r3.a, one, r4_bias.aaaa, zero",
                                  "add r5.rgba, 1-r3.aaaa, -r0.aaaa", // SRCALPHASAT
                                  "cmp_sat r5.rgba, r0.aaaa, r5, 1-r3.aaaa",
                                  "mul_sat r6.rgba, r3, 1-r0", // SUBTRACT: src * f - dst * (1 - src)
                                  "mad_sat r0.rgb, r0, r5, -r6", "mad_sat r0.a, r0, one, -r6",
                                  "add_sat oC.rgba, r0, c2.bbba", // the biased output
                              }));
    // Index 3 is the fog blend, which carries the mark itself, so no separate marking move is
    // spent.
    EXPECT_EQ(GetPsField(epilogue_[3], PS_AUX_FLAG21), 1u);
    EXPECT_EQ(v_->EpilogueInput, PS_EPI_INPUT_1 | PS_EPI_INPUT_2 | PS_EPI_INPUT_3);
    EXPECT_EQ(epilogue_[v_->EpilogueCount].Word0, 0xDEADu);
    EXPECT_EQ(GetPsField(epilogue_[v_->EpilogueCount - 1], PS_DST_SEL), PS_DSTSEL_COLOR);
    EXPECT_EQ(Ff()->outputMode, FFPS_FOG_ROUTE_PROGRAM | FFPS_MODE_UNIT_BLEND);
}

TEST_F(PixelEpilogueTest, WithoutAFinalInstructionNothingIsAppended) {
    v_->HasFinalInstr = 0;
    // An arbitrary nonzero count, so that a count left alone can be told from one reset to zero.
    v_->EpilogueCount = 7;
    AppendPixelProgramEpilogue(c_.get(), v_.get());
    EXPECT_EQ(v_->EpilogueCount, 7u);
    // With no target either, the count is cleared instead of kept. When a final instruction
    // exists, the same target state gives one move with an empty mask.
    c_->renderTargets[0] = nullptr;
    AppendPixelProgramEpilogue(c_.get(), v_.get());
    EXPECT_EQ(v_->EpilogueCount, 0u);
}

TEST_F(PixelEpilogueTest, TheBlendControlFollowsTheEmulationWord) {
    c_->renderStates[D3DRS_SRCBLEND] = SRCALPHA;
    c_->renderStates[D3DRS_DESTBLEND] = INVSRCALPHA;
    FixedFunction(true);
    Ff()->outputMode = FFPS_MODE_UNIT_BLEND;
    AppendPixelProgramEpilogue(c_.get(), v_.get());
    EXPECT_EQ(v_->BlendControl, 1u << 6); // a = 0, c = 1
    // Bits 2 and 1 together: bit 1 becomes bit 0 (the fog blend) and the control takes the default.
    Ff()->outputMode = FFPS_MODE_PROGRAM_BLEND | 0x2;
    // Called again without SetUp, so the control and input word must be worked out anew from the
    // changed mode rather than kept from the first call.
    AppendPixelProgramEpilogue(c_.get(), v_.get());
    EXPECT_EQ(v_->BlendControl, 2u << 10);
    EXPECT_NE(v_->EpilogueInput & PS_EPI_INPUT_2, 0u);
}

TEST_F(PixelEpilogueTest, ADepthWriteIsNeverTheColourWrite) {
    // The low six bits of Word0 are the destination selector; the rest of the instruction stays as
    // SetUp built it.
    v_->FinalInstr.Word0 = (v_->FinalInstr.Word0 & ~0x3Fu) | PS_DSTSEL_DEPTH;
    c_->renderStates[D3DRS_ALPHATESTENABLE] = 1;
    c_->renderStates[D3DRS_COLORWRITEENABLE] = 0;
    // No blending or fog here: the alpha test marks the final instruction, and R is cleared by the depth
    // write, so the output is a separate move.
    AppendPixelProgramEpilogue(c_.get(), v_.get());
    // Fatal, because the next line reads the second instruction. A colour-writing final
    // instruction would have taken the mark and the output in one, as in the alpha-test row above.
    ASSERT_EQ(v_->EpilogueCount, 2u);
    // The move is emitted even though COLORWRITEENABLE is 0; its mask is simply empty.
    EXPECT_EQ(PsText(epilogue_[1]), "mov_sat oC., r0");
}

} // namespace
} // namespace orx_test
