// The ps_2_0 token form of the fixed-function pixel pipeline: the programs of three documented set-ups token for
// token, every texture operation run on the ps_2_0 reference interpreter against the public stage cascade, bump
// mapping, the legacy alpha operation, the colour-key test, the driver constants and the failure results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/control.h"
#include "tests/UserModeDX/ffpipe/ffps_cascade.h"
#include "tests/UserModeDX/shader/ps_interpreters.h"
#include "tests/support/ps_token_builder.h"

namespace ff_ps_tokens_test {

namespace {

namespace ps = orx_test::ps;
namespace psi = orx_test::psi;
namespace cascade = orx_test::cascade;

// Direct3D values the tests set.
enum : uint32_t {
    // Values with no name here still matter: the operation test counts through every number from
    // SELECTARG1 to LERP, so 5, 6 or 8 are built as well.
    DISABLE = 1,
    SELECTARG1 = 2,
    SELECTARG2 = 3,
    MODULATE = 4,
    ADD = 7,
    ADDSIGNED2X = 9,
    PREMODULATE = 17,
    MODULATEALPHA_ADDCOLOR = 18,
    MODULATEINVCOLOR_ADDALPHA = 21,
    BUMPENVMAP = 22,
    BUMPENVMAPLUMINANCE = 23,
    DOTPRODUCT3 = 24,
    MULTIPLYADD = 25,
    LERP = 26,
};
// The order gives the argument selectors 0 to 6. A modifier is ORed on top, so TA_TEXTURE |
// kComplement is 0x12.
enum : uint32_t { TA_DIFFUSE, TA_CURRENT, TA_TEXTURE, TA_TFACTOR, TA_SPECULAR, TA_TEMP, TA_CONSTANT };
constexpr uint32_t kComplement = 0x10, kAlphaReplicate = 0x20;
constexpr uint32_t kLegacyAlphaOp = 0x7FFFFFFF;
constexpr uint32_t kRsSpecular = 29, kRsTextureFactor = 60;
// ORed with a coordinate count in TEXTURETRANSFORMFLAGS; the eight-stage test uses 4 | kProjected,
// which is 0x104.
constexpr uint32_t kProjected = 0x100;

// What the creation and binding slots received.
struct Recorder {
    // A copy of the stream passed to the creation slot, so tests can read it after the build has
    // returned.
    std::vector<uint32_t> tokens;
    // Both handles start at 99 because the tests expect 0, which would otherwise pass without a
    // slot having been called.
    int32_t createdHandle = 99;
    int32_t boundHandle = 99;
    uint32_t creates = 0, binds = 0;
    // What the slots return. A test sets these before Build to make creation or binding fail.
    uint32_t createResult = 0, bindResult = 0;
};
// The slots are plain function pointers with no user data, so they reach the recorder through this
// one static object. It outlives each test, which is why SetUp has to reset it.
Recorder& Rec() {
    static Recorder r;
    return r;
}

uint32_t RecordCreate(HAL_CONTEXT*, void* args) {
    auto* a = static_cast<SHADER_CREATE_ARGS*>(args);
    ++Rec().creates;
    Rec().createdHandle = a->Handle;
    // ByteSize counts bytes while tokens are 32-bit, hence the division by 4. The assignment
    // replaces the earlier program, so Run executes the one built last.
    Rec().tokens.assign(a->Tokens, a->Tokens + a->ByteSize / 4);
    return Rec().createResult;
}

uint32_t RecordBind(HAL_CONTEXT*, void* args) {
    ++Rec().binds;
    // The binding slot receives a pointer to the handle itself, not a structure as the creation
    // slot does.
    Rec().boundHandle = *static_cast<int32_t*>(args);
    return Rec().bindResult;
}

// Stage states are 32-bit integers, and float states are stored as their bit pattern: Bits(0.5f)
// is 0x3F000000. memcpy makes the conversion without breaking the aliasing rules.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Colour is ordered red, green, blue, alpha, while the packed word has alpha in its top byte. Each
// channel is rounded to 8 bits, so 0.25 becomes 63.75, then 64, and reads back as about 0.25098.
// That gap exceeds the 1e-5 tolerance, so callers unpack the word again for the expected value.
uint32_t Argb(const cascade::Colour& c) {
    auto byte = [](double x) { return static_cast<uint32_t>(std::lround(x * 255.0)); };
    return (byte(c[3]) << 24) | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
}

struct FfPsTokensTest : ::testing::Test {
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    // The context keeps a pointer to this table, so it has to live as long as the context is in
    // use.
    CONTEXT_3D_OPS row{};
    // Owns every surface a test creates, while stages hold raw pointers. Growth of the vector
    // moves only the unique_ptrs, so those pointers stay valid, and a surface dropped from a stage
    // lives on until the fixture ends.
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces;
    // The fixed seed makes a failing colour repeatable. Each test has its own fixture and so
    // starts the sequence afresh.
    std::mt19937 random{88};
    bool ownsHeap = false;

    void SetUp() override {
        // The heap is shared by the process. Only a fixture that found none creates it, and only
        // that one destroys it in TearDown.
        ownsHeap = GetPrivateHeap() == nullptr;
        if (ownsHeap) {
            // A fatal failure here keeps the test body from running without a heap.
            ASSERT_NE(CreatePrivateHeap(), 0u);
        }
        Rec() = Recorder{};
        row.pfnCreatePixelShader = RecordCreate;
        row.pfnSetPixelShader = RecordBind;
        context->ops = &row;
        context->owner = hal.get();
        hal->Current3D = context.get();
        context->componentMap = 0x76543210;
        context->chipType = 1;
    }
    void TearDown() override {
        // Done here too, so that a test which ends early does not leave an allocation failure
        // armed for the next one.
        plat::win32::HeapFailNth(0);
        if (ownsHeap)
            DestroyPrivateHeap(); // also the blocks the heap keeps for reuse
    }

    // Stage i: colour and alpha operations with their arguments (ARG1, ARG2, ARG0).
    void SetStage(uint32_t i, uint32_t cop, uint32_t c1, uint32_t c2, uint32_t aop, uint32_t a1, uint32_t a2,
                  uint32_t c0 = TA_CURRENT, uint32_t a0 = TA_CURRENT) {
        // Only the states listed here are written. The bump matrix, stage constant, transform
        // flags and bound texture keep their earlier values, so a test that needs a fresh stage
        // assigns CONTEXT3D_STAGE{} first.
        uint32_t* s = context->stages[i].state;
        s[tstage::COLOROP] = cop;
        s[tstage::COLORARG1] = c1;
        s[tstage::COLORARG2] = c2;
        s[tstage::COLORARG0] = c0;
        s[tstage::ALPHAOP] = aop;
        s[tstage::ALPHAARG1] = a1;
        s[tstage::ALPHAARG2] = a2;
        s[tstage::ALPHAARG0] = a0;
        // Forced to CURRENT on each call, so a stage that writes TEMP has to set RESULTARG after
        // SetStage.
        s[tstage::RESULTARG] = TA_CURRENT;
        // Stage i reads coordinate set i, which is why the expected programs pair t0 with s0 and
        // t1 with s1.
        s[tstage::TEXCOORDINDEX] = i;
    }
    // Binds a new surface and returns it, so the caller can go on to change its key, format or
    // bits. The fixture keeps ownership.
    HAL_SURFACE* Texture(uint32_t stage, uint32_t alphaFlag = 1) {
        surfaces.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* t = surfaces.back().get();
        t->Format = SURFACE_FORMAT_A8R8G8B8;
        // The legacy alpha operation depends on this flag: 1 means the texture has alpha, 0 that
        // it has none.
        t->PixelFormat.Flags = alphaFlag;
        context->stages[stage].texture = t;
        context->stages[stage].hasTexture = 1;
        return t;
    }
    // One call generates, creates and binds. The result is the builder's own code, and the tokens
    // and handles are left in Rec().
    uint32_t Build(uint32_t stages) {
        context->texturing.activeStageCount = stages;
        return BuildFixedPixelShader(context.get());
    }
    // Stays off 0 and 1, where different operations can agree: with an argument of 1, MODULATE
    // gives the same value as SELECTARG1.
    double Unit() { return std::uniform_real_distribution<double>(0.02, 0.98)(random); }
    cascade::Colour RandomColour() { return {Unit(), Unit(), Unit(), Unit()}; }

    // Runs the recorded program on the reference interpreter with the driver constants and uniform textures.
    psi::Outputs Run(const cascade::Pixel& pixel, const std::vector<cascade::Colour>& textures,
                     const std::vector<psi::Texture>& detailed = {}) {
        psi::Inputs in;
        for (int k = 0; k < 4; ++k) {
            in.V[0][k] = static_cast<float>(pixel.diffuse[k]);
            in.V[1][k] = static_cast<float>(pixel.specular[k]);
        }
        // Constant n goes to register n for all 32 registers. The values are read from the context
        // now, not at build time, so states set between Build and Run would change the outcome.
        for (uint32_t n = 0; n < 32; ++n)
            EXPECT_EQ(GetFixedPixelShaderConstant(context.get(), n, in.C[n].data()), 0u);
        // Every texel of a uniform texture has the same colour, so the result does not depend on
        // the coordinates.
        for (size_t s = 0; s < textures.size(); ++s)
            for (auto& row4 : in.Tex[s].Texel)
                for (auto& texel : row4)
                    for (int k = 0; k < 4; ++k)
                        texel[k] = static_cast<float>(textures[s][k]);
        // Detailed textures take the samplers after the uniform ones: with one uniform texture,
        // detailed[0] lands on sampler 1.
        for (size_t s = 0; s < detailed.size(); ++s)
            in.Tex[s + textures.size()] = detailed[s];
        // The x values are texel centres of a 4-wide texture: t0 has 0.125, t1 0.375, t3 0.875,
        // and t4 starts again at 0.125. The last component is 1, so a projective divide changes
        // nothing.
        for (uint32_t t = 0; t < 8; ++t)
            in.T[t] = {0.125f + 0.25f * static_cast<float>(t % 4), 0.375f, 0.5f, 1.0f};
        psi::Outputs out;
        std::string error;
        // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(psi::RunPsReference(Rec().tokens, in, &out, &error)) << error;
        return out;
    }
    // Passing 3 channels leaves alpha to the caller. The tolerance covers the gap between the
    // interpreter's floats and the cascade's doubles.
    void ExpectColour(const psi::Outputs& out, const cascade::Colour& expected, const std::string& what,
                      uint32_t channels = 4) {
        for (uint32_t k = 0; k < channels; ++k)
            EXPECT_NEAR(out.Color[0][k], expected[k], 1e-5) << what << " channel " << k;
    }
};

constexpr uint32_t kPp = 2; // partial-precision destination modifier of the test builder

ps::Dst PP(ps::Dst d) {
    return d.pp();
}
// Stage results carry both modifiers. Texture loads, the specular add and the final move to oC0
// carry partial precision alone.
ps::Dst SatPP(ps::Dst d) {
    return d.sat().pp();
}

// The streams are compared whole, so a change of register, instruction order, write mask or
// modifier in the generator fails here even if the colours stay right.
TEST_F(FfPsTokensTest, DocumentedProgramsTokenForToken) {
    // No active stages: the diffuse colour; with the specular add on chip type 2.
    ASSERT_EQ(Build(0), 0u);
    ps::Stream none(2, 0);
    none.dcl(ps::kDclPlain, PP(ps::dv(0))).op(ps::MOV, PP(ps::doC(0)), {ps::v(0)});
    EXPECT_EQ(Rec().tokens, none.end());
    EXPECT_EQ(Rec().createdHandle, 0);
    EXPECT_EQ(Rec().boundHandle, 0);

    context->chipType = 2;
    context->renderStates[kRsSpecular] = 1;
    ASSERT_EQ(Build(0), 0u);
    ps::Stream specular(2, 0);
    // The add writes only xyz, so the output keeps the diffuse alpha.
    specular.dcl(ps::kDclPlain, PP(ps::dv(0)))
        .dcl(ps::kDclPlain, PP(ps::dv(1)))
        .op(ps::MOV, PP(ps::dr(1)), {ps::v(0)})
        .op(ps::ADD, PP(ps::dr(1).m("xyz")), {ps::r(1), ps::v(1)})
        .op(ps::MOV, PP(ps::doC(0)), {ps::r(1)});
    EXPECT_EQ(Rec().tokens, specular.end());
    // The specular render state stays at 1, so the programs below also show that chip type 1 gets
    // no specular add.
    context->chipType = 1;

    // One stage, colour and alpha SELECTARG1 of the texture: one combined pass, no v0.
    SetStage(0, SELECTARG1, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
    Texture(0);
    ASSERT_EQ(Build(1), 0u);
    ps::Stream one(2, 0);
    // Colour and alpha share operation and arguments, so a single MOV without a write mask serves
    // both. The diffuse argument is set but SELECTARG1 never reads it, hence no declaration of v0.
    one.dcl(ps::kDclPlain, PP(ps::dt(0).m("xy")))
        .dcl(ps::DclSampler(2), PP(ps::ds(0)))
        .op(ps::TEX, PP(ps::dr(0)), {ps::t(0), ps::s(0)})
        .op(ps::MOV, SatPP(ps::dr(1)), {ps::r(0)})
        .op(ps::MOV, PP(ps::doC(0)), {ps::r(1)});
    EXPECT_EQ(Rec().tokens, one.end());

    // Two stages: MODULATE (texture, diffuse) with alpha SELECTARG1 (diffuse); ADD (texture, current) with
    // alpha SELECTARG2 (current).
    SetStage(0, MODULATE, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE);
    SetStage(1, ADD, TA_TEXTURE, TA_CURRENT, SELECTARG2, TA_CURRENT, TA_CURRENT);
    Texture(1);
    // Stage 0 still has the texture bound for the one-stage program, so both stages sample.
    ASSERT_EQ(Build(2), 0u);
    ps::Stream two(2, 0);
    // Declarations come first, then the stages in order. r1 carries CURRENT from stage to stage,
    // and r0 is loaded anew with each stage's texture, so stage 0's texel is gone once stage 1
    // samples. SELECTARG2 of CURRENT still emits its move of r1 to itself, which applies the
    // saturation.
    two.dcl(ps::kDclPlain, PP(ps::dv(0)))
        .dcl(ps::kDclPlain, PP(ps::dt(0).m("xy")))
        .dcl(ps::DclSampler(2), PP(ps::ds(0)))
        .dcl(ps::kDclPlain, PP(ps::dt(1).m("xy")))
        .dcl(ps::DclSampler(2), PP(ps::ds(1)))
        .op(ps::TEX, PP(ps::dr(0)), {ps::t(0), ps::s(0)})
        .op(ps::MUL, SatPP(ps::dr(1).m("xyz")), {ps::r(0), ps::v(0)})
        .op(ps::MOV, SatPP(ps::dr(1).m("w")), {ps::v(0)})
        .op(ps::TEX, PP(ps::dr(0)), {ps::t(1), ps::s(1)})
        .op(ps::ADD, SatPP(ps::dr(1).m("xyz")), {ps::r(0), ps::r(1)})
        .op(ps::MOV, SatPP(ps::dr(1).m("w")), {ps::r(1)})
        .op(ps::MOV, PP(ps::doC(0)), {ps::r(1)});
    EXPECT_EQ(Rec().tokens, two.end());
    static_assert(kPp == 2);
}

// Every texture operation, as one combined pass and as separate colour and alpha passes, with the argument
// modifiers, against the public stage cascade.
TEST_F(FfPsTokensTest, EveryOperationMatchesTheStageCascade) {
    // These go on ARG2 alone; in the split runs the alpha ARG1 has its own complement.
    const uint32_t modifiers[] = {0, kComplement, kAlphaReplicate, kComplement | kAlphaReplicate};
    Texture(0);
    for (uint32_t op = SELECTARG1; op <= LERP; ++op) {
        // Bump operations shift the next stage's coordinates instead of giving a colour, so they
        // have a test of their own.
        if (op == BUMPENVMAP || op == BUMPENVMAPLUMINANCE)
            continue;
        for (uint32_t mod : modifiers) {
            for (bool split : {false, true}) {
                // Operations 18 to 21 are defined for colour only, so using one as the alpha
                // operation is a special case checked further down.
                const bool colourOnly = op >= MODULATEALPHA_ADDCOLOR && op <= MODULATEINVCOLOR_ADDALPHA;
                cascade::Pixel pixel{RandomColour(), RandomColour(), RandomColour()};
                const cascade::Colour tex = RandomColour();
                context->renderStates[kRsTextureFactor] = Argb(pixel.tfactor);
                // The factor is read back from its packed form, so the cascade works with the same
                // 8-bit values the driver constant holds.
                pixel.tfactor = {((Argb(pixel.tfactor) >> 16) & 0xFF) / 255.0,
                                 ((Argb(pixel.tfactor) >> 8) & 0xFF) / 255.0, (Argb(pixel.tfactor) & 0xFF) / 255.0,
                                 (Argb(pixel.tfactor) >> 24) / 255.0};
                cascade::Stage s;
                s.colourOp = op;
                s.colourArg1 = TA_TEXTURE;
                s.colourArg2 = TA_DIFFUSE | mod;
                s.colourArg0 = TA_TFACTOR;
                s.alphaOp = split ? SELECTARG1 : op;
                // The complement keeps the alpha pass different from the colour pass even when op
                // is itself SELECTARG1; otherwise the two could be combined and the split path
                // would go untested.
                s.alphaArg1 = split ? (TA_TEXTURE | kComplement) : s.colourArg1;
                s.alphaArg2 = s.colourArg2;
                s.alphaArg0 = s.colourArg0;
                s.texture = tex;
                SetStage(0, s.colourOp, s.colourArg1, s.colourArg2, s.alphaOp, s.alphaArg1, s.alphaArg2, s.colourArg0,
                         s.alphaArg0);
                ASSERT_EQ(Build(1), 0u);
                const psi::Outputs out = Run(pixel, {tex});
                const std::string what = cascade::DescribeStages({s}) + (split ? " split" : " combined");
                if (colourOnly && !split) {
                    // Colour-only operations set for both: the colour, and CURRENT's alpha kept.
                    ExpectColour(out, cascade::RunCascade({s}, pixel), what, 3);
                    // In stage 0 CURRENT is the diffuse colour, so the alpha that is kept is the
                    // diffuse alpha.
                    EXPECT_NEAR(out.Color[0][3], pixel.diffuse[3], 1e-5) << what;
                } else {
                    ExpectColour(out, cascade::RunCascade({s}, pixel), what);
                }
            }
        }
    }
}

TEST_F(FfPsTokensTest, StageChainsMatchTheStageCascade) {
    struct Case {
        const char* name;
        std::vector<cascade::Stage> stages;
        // Runs parallel to stages: entry i tells whether stage i has a texture bound.
        std::vector<bool> bound;
    };
    // c0 becomes ARG0 of both the colour and the alpha operation.
    auto stage = [](uint32_t cop, uint32_t c1, uint32_t c2, uint32_t aop, uint32_t a1, uint32_t a2, bool temp = false,
                    uint32_t c0 = TA_CURRENT) {
        cascade::Stage s;
        s.colourOp = cop;
        s.colourArg1 = c1;
        s.colourArg2 = c2;
        s.colourArg0 = c0;
        s.alphaOp = aop;
        s.alphaArg1 = a1;
        s.alphaArg2 = a2;
        s.alphaArg0 = c0;
        s.resultTemp = temp;
        return s;
    };
    // Stage 1 of the premodulate case names no texture argument but has one bound, because
    // PREMODULATE in stage 0 multiplies by the next stage's texture.
    const std::vector<Case> cases = {
        {"premodulate colour and alpha",
         {stage(PREMODULATE, TA_DIFFUSE, TA_DIFFUSE, PREMODULATE, TA_DIFFUSE, TA_DIFFUSE),
          stage(ADD, TA_CURRENT, TA_SPECULAR, SELECTARG1, TA_CURRENT, TA_CURRENT)},
         {true, true}},
        {"result to TEMP, read later",
         {stage(MODULATE, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_TEXTURE, true),
          stage(SELECTARG1, TA_SPECULAR, TA_SPECULAR, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE),
          stage(LERP, TA_TEMP, TA_CURRENT, LERP, TA_TEMP, TA_CURRENT, false, TA_TFACTOR)},
         {true, false, false}},
        {"TEMP read before written is zero",
         {stage(ADD, TA_TEMP, TA_DIFFUSE, ADD, TA_TEMP | kComplement, TA_DIFFUSE),
          stage(MULTIPLYADD, TA_TEXTURE, TA_CURRENT, MULTIPLYADD, TA_TEXTURE, TA_CURRENT, false, TA_CURRENT)},
         {false, true}},
        {"stage constant and current through three stages",
         {stage(MODULATE, TA_CONSTANT, TA_DIFFUSE, MODULATE, TA_CONSTANT, TA_DIFFUSE),
          stage(DOTPRODUCT3, TA_CURRENT, TA_TEXTURE, SELECTARG1, TA_CURRENT, TA_CURRENT),
          stage(MODULATEALPHA_ADDCOLOR, TA_CURRENT, TA_TEXTURE | kComplement, MODULATE, TA_TEXTURE, TA_CURRENT)},
         {false, true, true}},
    };
    for (const Case& c : cases) {
        cascade::Pixel pixel{RandomColour(), RandomColour(), {}};
        std::vector<cascade::Colour> textures;
        for (uint32_t i = 0; i < c.stages.size(); ++i) {
            // The random texture and constant are written into the case itself, since RunCascade
            // later reads the same stages.
            cascade::Stage& s = const_cast<cascade::Stage&>(c.stages[i]);
            s.texture = RandomColour();
            // Clears what the previous case left, above all its texture, so a stage marked unbound
            // really is. It has to precede Texture and SetStage, whose work it would wipe out.
            context->stages[i] = CONTEXT3D_STAGE{};
            if (c.bound[i])
                Texture(i);
            else
                s.texture = pixel.diffuse; // an unbound texture reads the diffuse colour
            const cascade::Colour constant = RandomColour();
            context->stages[i].state[tstage::CONSTANT] = Argb(constant);
            // Unpacked from the 8-bit word, as the rounding in Argb would otherwise show up as a
            // mismatch.
            s.constant = {((Argb(constant) >> 16) & 0xFF) / 255.0, ((Argb(constant) >> 8) & 0xFF) / 255.0,
                          (Argb(constant) & 0xFF) / 255.0, (Argb(constant) >> 24) / 255.0};
            SetStage(i, s.colourOp, s.colourArg1, s.colourArg2, s.alphaOp, s.alphaArg1, s.alphaArg2, s.colourArg0,
                     s.alphaArg0);
            // Has to follow SetStage, which resets the result to CURRENT.
            context->stages[i].state[tstage::RESULTARG] = s.resultTemp ? TA_TEMP : TA_CURRENT;
            // Unbound stages add an entry too, which keeps the list index equal to the sampler
            // number.
            textures.push_back(s.texture);
        }
        ASSERT_EQ(Build(static_cast<uint32_t>(c.stages.size())), 0u) << c.name;
        ExpectColour(Run(pixel, textures), cascade::RunCascade(c.stages, pixel), c.name);
    }
}

// Alpha DISABLE under an enabled colour operation gives alpha 1 in this program; the legacy alpha operation
// takes ARG1 when stage 0's texture has alpha (or no texture is bound), else ARG2.
TEST_F(FfPsTokensTest, AlphaDisableAndTheLegacyAlphaOperation) {
    cascade::Pixel pixel{RandomColour(), RandomColour(), {}};
    const cascade::Colour tex = RandomColour();
    SetStage(0, MODULATE, TA_TEXTURE, TA_DIFFUSE, DISABLE, TA_TEXTURE, TA_DIFFUSE);
    Texture(0);
    ASSERT_EQ(Build(1), 0u);
    psi::Outputs out = Run(pixel, {tex});
    EXPECT_NEAR(out.Color[0][0], tex[0] * pixel.diffuse[0], 1e-5);
    EXPECT_FLOAT_EQ(out.Color[0][3], 1.0f);

    struct Legacy {
        const char* name;
        bool bound;
        uint32_t alphaFlag;
        double expectedAlpha; // 0 texture, 1 diffuse
    };
    for (const Legacy& l : {Legacy{"texture with alpha", true, 1, 0}, Legacy{"texture without alpha", true, 0, 1},
                            Legacy{"no texture", false, 0, 1}}) {
        // Drops the texture of the previous round; without this the last case would still have one
        // bound.
        context->stages[0] = CONTEXT3D_STAGE{};
        SetStage(0, MODULATE, TA_TEXTURE, TA_DIFFUSE, kLegacyAlphaOp, TA_TEXTURE, TA_DIFFUSE);
        if (l.bound)
            Texture(0, l.alphaFlag);
        ASSERT_EQ(Build(1), 0u);
        out = Run(pixel, {tex});
        // Without a texture, the texture argument reads the diffuse colour as well.
        const double expected = l.expectedAlpha == 0 ? tex[3] : pixel.diffuse[3];
        EXPECT_NEAR(out.Color[0][3], expected, 1e-5) << l.name;
    }
}

TEST_F(FfPsTokensTest, BumpMappingOffsetsTheNextStagesCoordinates) {
    for (uint32_t op : {BUMPENVMAP, BUMPENVMAPLUMINANCE}) {
        // Read as du 0.25, dv -0.5 and luminance 0.75.
        const cascade::Colour perturbation = {0.25, -0.5, 0.75, 1.0};
        SetStage(0, op, TA_TEXTURE, TA_CURRENT, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE);
        // Stage 1 passes its texel through unchanged, so the output shows directly where the
        // texture was sampled.
        SetStage(1, SELECTARG1, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
        Texture(0);
        Texture(1);
        const float m[4] = {0.5f, -0.25f, 0.75f, 1.0f}; // 00, 01, 10, 11
        uint32_t* s = context->stages[0].state;
        s[tstage::BUMPENVMAT00] = Bits(m[0]);
        s[tstage::BUMPENVMAT01] = Bits(m[1]);
        s[tstage::BUMPENVMAT10] = Bits(m[2]);
        s[tstage::BUMPENVMAT11] = Bits(m[3]);
        s[tstage::BUMPENVLSCALE] = Bits(0.5f);
        s[tstage::BUMPENVLOFFSET] = Bits(0.125f);
        ASSERT_EQ(Build(2), 0u);
        // The texels differ across both axes, so a wrong offset gives a wrong colour.
        psi::Texture detailed;
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 4; ++u)
                detailed.Texel[v][u] = {0.1f * u, 0.2f * v, 0.05f * (u + v), 0.5f};
        cascade::Pixel pixel{RandomColour(), RandomColour(), {}};
        const psi::Outputs out = Run(pixel, {perturbation}, {detailed});
        // Stage 1's coordinate (t1) moved by the matrix times (du, dv), per the public bump-mapping formula.
        const float u = 0.375f + m[0] * 0.25f + m[2] * -0.5f;
        // With these numbers u is 0.375 + 0.125 - 0.375 = 0.125 and v is 0.375 - 0.0625 - 0.5 =
        // -0.1875. Each coordinate takes one column of the matrix: 00 and 10 for u, 01 and 11 for
        // v. Swapping 01 and 10 would move the sample. As v is negative, the expected colour also
        // depends on how psi::Sample treats coordinates outside the texture.
        const float v = 0.375f + m[1] * 0.25f + m[3] * -0.5f;
        psi::Vec4 expected = psi::Sample(detailed, u, v);
        if (op == BUMPENVMAPLUMINANCE) {
            // 0.75 * 0.5 + 0.125 gives 0.5, inside the clamp. Only red, green and blue are scaled;
            // alpha stays as sampled.
            const float l = std::min(1.0f, std::max(0.0f, 0.75f * 0.5f + 0.125f));
            for (int k = 0; k < 3; ++k)
                expected[k] *= l;
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(out.Color[0][k], expected[k], 1e-5) << "op " << op << " channel " << k;
    }
    // A bump stage as the last active stage ends the stages: the program outputs the diffuse colour.
    ASSERT_EQ(Build(1), 0u);
    cascade::Pixel pixel{RandomColour(), RandomColour(), {}};
    ExpectColour(Run(pixel, {}), pixel.diffuse, "bump as last stage");
}

TEST_F(FfPsTokensTest, ColourKeyTestDiscardsPixelsWithinOneIn512OfTheKey) {
    SetStage(0, SELECTARG1, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
    HAL_SURFACE* t = Texture(0);
    t->Bits |= SURFACE_BITS_KEY_BIT17;
    t->ColorKeyLow = 0xFF336699;
    // The same key as ColorKeyLow, 0xFF336699, split into channels from 0 to 1.
    const cascade::Colour key = {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1.0};
    cascade::Pixel pixel{RandomColour(), RandomColour(), {}};
    // Without the context's test flag no test is emitted.
    ASSERT_EQ(Build(1), 0u);
    EXPECT_FALSE(Run(pixel, {key}).Killed);
    // The key test is part of the program's instructions, so setting the flag takes effect only
    // with a new build.
    context->ffColorKeyTest = 1;
    ASSERT_EQ(Build(1), 0u);
    EXPECT_TRUE(Run(pixel, {key}).Killed);
    EXPECT_TRUE(Run(pixel, {{key[0] + 0.0008, key[1], key[2], 1.0}}).Killed);
    // Neither difference alone reaches 1/512, about 0.00195, yet the pixel must survive; their
    // sum, 0.0025, is above it.
    EXPECT_FALSE(Run(pixel, {{key[0] + 0.0015, key[1] + 0.001, key[2], 1.0}}).Killed);
    // A texel below the key has to count as different too, so the sign of the difference must not
    // matter.
    EXPECT_FALSE(Run(pixel, {{key[0], key[1], key[2] - 0.01, 1.0}}).Killed);
}

TEST_F(FfPsTokensTest, DriverConstants) {
    context->renderStates[kRsTextureFactor] = 0x80FF4000;
    // Per-stage constants come in blocks of eight: stage colours from 3, bump matrices from 11,
    // luminance pairs from 19 and colour keys from 27. Stage 5 is therefore 8, 16 and 24, and the
    // last key is 34.
    uint32_t* s = context->stages[5].state;
    s[tstage::CONSTANT] = 0x40102030;
    s[tstage::BUMPENVMAT00] = Bits(1.5f);
    s[tstage::BUMPENVMAT01] = Bits(-2.0f);
    s[tstage::BUMPENVMAT10] = Bits(0.25f);
    s[tstage::BUMPENVMAT11] = Bits(3.0f);
    s[tstage::BUMPENVLSCALE] = Bits(0.75f);
    s[tstage::BUMPENVLOFFSET] = Bits(-0.5f);
    struct Row {
        uint32_t kind;
        std::array<float, 4> value;
    };
    // Packed words come back as red, green, blue, alpha, so 0x40102030 ends with 0x40 / 255. The
    // matrix comes back as 00, 10, 01, 11, which puts the two factors of u in the first pair and
    // those of v in the second.
    const Row rows[] = {
        {0, {0.5f, 1, 2, 4}},
        {1, {1.0f / 512, 0, 0, 0}},
        {2, {1.0f, 64 / 255.0f, 0, 128 / 255.0f}},
        {8, {16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 64 / 255.0f}},
        {16, {1.5f, 0.25f, -2.0f, 3.0f}},
        {24, {0.75f, -0.5f, 0, 0}},
        {3, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        // Prefilled with 9, so a channel the call leaves unwritten is noticed, including those
        // expected to be 0.
        float out[4] = {9, 9, 9, 9};
        ASSERT_EQ(GetFixedPixelShaderConstant(context.get(), r.kind, out), 0u);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(out[k], r.value[k]) << "kind " << r.kind << " channel " << k;
    }
    float untouched[4] = {7, 7, 7, 7};
    // 35 is the first number past the eight colour keys. The call has to return 1 and leave the
    // caller's buffer alone.
    EXPECT_EQ(GetFixedPixelShaderConstant(context.get(), 35, untouched), 1u);
    EXPECT_FLOAT_EQ(untouched[0], 7.0f);
}

// The colour key by format: each field of the key scaled to [0, 1] by its width.
TEST_F(FfPsTokensTest, ColourKeyConstantDecodesPerFormat) {
    struct Row {
        uint32_t format;
        uint32_t key;
        std::array<float, 4> value;
    };
    // In 0x7F3A the nibbles are alpha 7, red 15, green 3 and blue 10, each divided by 15. L8
    // repeats its byte in all four channels, formats without alpha give 0 there, and DXT1 gives
    // zeros even for a key with every bit set.
    const Row rows[] = {
        {SURFACE_FORMAT_L8, 0x80, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f}},
        {SURFACE_FORMAT_R5G6B5, (31u << 11) | (16u << 5) | 3u, {1.0f, 16 / 63.0f, 3 / 31.0f, 0}},
        {SURFACE_FORMAT_A1R5G5B5, 0x8000u | (4u << 10) | (31u << 5) | 1u, {4 / 31.0f, 1.0f, 1 / 31.0f, 1.0f}},
        {SURFACE_FORMAT_X1R5G5B5, (4u << 10), {4 / 31.0f, 0, 0, 0}},
        {SURFACE_FORMAT_A4R4G4B4, 0x7F3A, {15 / 15.0f, 3 / 15.0f, 10 / 15.0f, 7 / 15.0f}},
        {SURFACE_FORMAT_X4R4G4B4, 0x0F3A, {1.0f, 3 / 15.0f, 10 / 15.0f, 0}},
        {SURFACE_FORMAT_A8R8G8B8, 0x11223344, {0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f, 0x11 / 255.0f}},
        {SURFACE_FORMAT_X8R8G8B8, 0x00FF0080, {1.0f, 0, 128 / 255.0f, 0}},
        {SURFACE_FORMAT_DXT1, 0xFFFFFFFF, {0, 0, 0, 0}},
    };
    // One surface serves all rows and is changed in place, so each call has to decode the format
    // and key as they stand at that moment.
    HAL_SURFACE* t = Texture(3);
    for (const Row& r : rows) {
        t->Format = r.format;
        t->ColorKeyLow = r.key;
        float out[4] = {9, 9, 9, 9};
        ASSERT_EQ(GetFixedPixelShaderConstant(context.get(), 27 + 3, out), 0u);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(out[k], r.value[k]) << "format " << r.format << " channel " << k;
    }
    // A stage without a texture has no key.
    float none[4] = {9, 9, 9, 9};
    ASSERT_EQ(GetFixedPixelShaderConstant(context.get(), 27 + 4, none), 0u);
    EXPECT_FLOAT_EQ(none[0] + none[1] + none[2] + none[3], 0.0f);
}

// The largest set-up eight stages allow fits the buffers and gives a program the reference runs.
TEST_F(FfPsTokensTest, WorstSetupOfEightStagesFits) {
    context->ffColorKeyTest = 1;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t m = kComplement | kAlphaReplicate;
        // Both colour operations take three arguments, and the alpha operation differs from them,
        // so no stage can merge its two passes. With both modifiers on each argument and a key
        // test and projection on each texture, every stage needs many instructions.
        SetStage(i, i % 2 ? LERP : MULTIPLYADD, TA_TEXTURE | m, TA_CONSTANT | m, ADDSIGNED2X, TA_TEMP | m,
                 TA_SPECULAR | m, TA_TFACTOR | m, TA_CURRENT | m);
        context->stages[i].state[tstage::TEXTURETRANSFORMFLAGS] = 4 | kProjected;
        Texture(i)->Bits |= SURFACE_BITS_KEY_BIT17;
    }
    ASSERT_EQ(Build(8), 0u);
    // Walk the instructions by their length fields: every one lies inside the stream, the end token last.
    const std::vector<uint32_t>& t = Rec().tokens;
    ASSERT_GE(t.size(), 2u);
    // The version token of ps_2_0, which is why the walk below starts at index 1.
    EXPECT_EQ(t.front(), 0xFFFF0200u);
    size_t i = 1, instructions = 0;
    while (i < t.size() && t[i] != 0x0000FFFFu) {
        // Bits 24 to 27 hold the number of tokens that follow the instruction token. A MOV,
        // 0x02000001, has 2, so the index moves on by 3.
        i += 1 + ((t[i] >> 24) & 0xF);
        ++instructions;
    }
    // Fails if a length field steps past the end or if an end token turns up before the last
    // position.
    EXPECT_EQ(i, t.size() - 1);
    // Declarations are counted as well, so this asks for more than ten instructions per stage on
    // average.
    EXPECT_GT(instructions, 8u * 10u);
}

TEST_F(FfPsTokensTest, FailuresReportAndBindNothing) {
    SetStage(0, MODULATE, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
    Texture(0);
    // Out of memory at either buffer: 3, no block left, nothing created.
    for (size_t n : {1u, 2u}) {
        // Taken anew for each round, so a block left behind by the first failure is not hidden in
        // the second.
        const size_t before = plat::win32::HeapLiveBlocks();
        // With 1 the first buffer fails; with 2 the first succeeds and the second fails, so the
        // builder has to release the first on its way out.
        plat::win32::HeapFailNth(n);
        EXPECT_EQ(Build(1), 3u) << "allocation " << n;
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
        // The count runs over the whole test, so this holds only while no earlier build here has
        // got as far as creation.
        EXPECT_EQ(Rec().creates, 0u);
    }
    // Creation refused: 4, nothing bound.
    Rec().createResult = 4;
    EXPECT_EQ(Build(1), 4u);
    // Also a running count: a refused creation must return before the binding slot is called.
    EXPECT_EQ(Rec().binds, 0u);
    // The binding's own result is passed on.
    Rec().createResult = 0;
    Rec().bindResult = 1;
    EXPECT_EQ(Build(1), 1u);
    // Of all the builds in this test, only the last one reaches the binding slot.
    EXPECT_EQ(Rec().binds, 1u);
}

} // namespace

} // namespace ff_ps_tokens_test
