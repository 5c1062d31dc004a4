// The cached ps_2_0 fixed-function pixel program of command-stream draws: the program of a documented set-up
// token for token, every texture operation and stage chains on the ps_2_0 reference interpreter against the
// public stage cascade, the colour-key discard, the key and its repacking, the cache's lists, replacement and
// failed builds, the driver constants and their hand-over, and the record's creation and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/ff_state.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/vertex_decl.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/control.h"
#include "tests/UserModeDX/ffpipe/ffps_cascade.h"
#include "tests/UserModeDX/shader/ps_interpreters.h"
#include "tests/support/ps_token_builder.h"

namespace ff_ps_cached_test {

namespace {

namespace ps = orx_test::ps;
namespace psi = orx_test::psi;
namespace cascade = orx_test::cascade;

// The numeric order matters to the tests: the operation loop runs from SELECTARG1 to LERP and
// reaches the unnamed values by number, and 18 to 21 are treated there as one range.
enum : uint32_t {
    DISABLE = 1,
    SELECTARG1 = 2,
    SELECTARG2 = 3,
    MODULATE = 4,
    MODULATE2X = 5,
    ADD = 7,
    PREMODULATE = 17,
    MODULATEALPHA_ADDCOLOR = 18,
    MODULATEINVCOLOR_ADDALPHA = 21,
    BUMPENVMAP = 22,
    BUMPENVMAPLUMINANCE = 23,
    DOTPRODUCT3 = 24,
    MULTIPLYADD = 25,
    LERP = 26,
};
// Source selectors occupy the low bits; the complement and alpha-replicate modifiers are ORed on
// top, so TA_TEXTURE with both is 0x32.
enum : uint32_t { TA_DIFFUSE, TA_CURRENT, TA_TEXTURE, TA_TFACTOR, TA_SPECULAR, TA_TEMP, TA_CONSTANT };
constexpr uint32_t kComplement = 0x10, kAlphaReplicate = 0x20;
constexpr uint32_t kRsSpecular = 29;
constexpr uint32_t kProjected = 0x100;
constexpr uint32_t kFvfXyzTex8 = 0x802; // XYZ with eight two-float sets

// What the hardware context's slots received.
struct Recorder {
    std::vector<uint32_t> tokens;
    // Points into the creator's own buffer and is used for its position only; the contents to
    // compare are in tokens.
    const uint32_t* tokenPointer = nullptr;
    std::vector<int32_t> created, bound, deleted;
    uint32_t createFlags = 0;
    // What RecordCreate answers. A test sets it to a non-zero value to make the next builds fail.
    uint32_t createResult = 0;
    uint32_t constCalls = 0;
    const void* constData = nullptr;
    uint32_t stageCount = 0;
};
// Static because the recording functions are plain function pointers with no place for a test
// object; SetUp resets it so that tests do not see each other's calls.
Recorder& Rec() {
    static Recorder r;
    return r;
}

// RecordConst reads the untyped argument block through this layout, so the order and sizes of the
// fields must match what the caller passes.
struct ConstRequest {
    uint32_t Register, Count;
    const void* Data;
};

uint32_t RecordCreate(HAL_CONTEXT*, void* args) {
    auto* a = static_cast<SHADER_CREATE_ARGS*>(args);
    Rec().created.push_back(a->Handle);
    Rec().createFlags = a->CreateFlags;
    Rec().tokenPointer = a->Tokens;
    // Copied because the pointer leads into the state's token buffer, which a later build can
    // overwrite. ByteSize is in bytes, hence the division by four.
    Rec().tokens.assign(a->Tokens, a->Tokens + a->ByteSize / 4);
    return Rec().createResult;
}
uint32_t RecordBind(HAL_CONTEXT* hal, void* args) {
    const int32_t handle = *static_cast<int32_t*>(args);
    Rec().bound.push_back(handle);
    // Leaves the handle in the context as the bound program, which the next update can compare
    // with. The constants test writes 3 into the same field to play an application shader.
    hal->Current3D->currentPixelShader = handle;
    return 0;
}
uint32_t RecordDelete(HAL_CONTEXT*, void* args) {
    Rec().deleted.push_back(static_cast<SHADER_HANDLE_ARGS*>(args)->Handle);
    return 0;
}
uint32_t RecordConst(HAL_CONTEXT*, void* args) {
    ++Rec().constCalls;
    Rec().constData = static_cast<ConstRequest*>(args)->Data;
    return 0;
}
uint32_t StageCount(HAL_CONTEXT*) {
    return Rec().stageCount;
}

// Channels are held as red, green, blue, alpha, so alpha moves from the last place to the top
// byte. lround rounds halves away from zero: {1, 0.5, 0, 1} becomes 0xFFFF8000. Channels must lie
// in 0 to 1, or they spill into their neighbours.
uint32_t Argb(const cascade::Colour& c) {
    auto byte = [](double x) { return static_cast<uint32_t>(std::lround(x * 255.0)); };
    return (byte(c[3]) << 24) | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
}
// Argb followed by FromArgb gives the eight-bit value of a colour. The tests use that pair so that
// the expected side loses the same precision as the driver's constants.
cascade::Colour FromArgb(uint32_t v) {
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, (v >> 24) / 255.0};
}

// Holds a device, hardware context and 3D context wired together, with the shader entry points
// replaced by recorders. A typical test sets stages and textures, calls Update to have a program
// built or found, and then compares its tokens or executes them through Run. The fixed random seed
// repeats the same colours on each run.
struct FfPsCachedTest : ::testing::Test {
    LH_DEVICE device{};
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    CONTEXT_3D_OPS row{};
    HW_VERTEX_DECL decl{};
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces;
    FFPS_STATE* s = nullptr;
    std::mt19937 random{115};
    bool ownsHeap = false;

    void SetUp() override {
        // The heap is shared by the process, so it is created only when none exists, and TearDown
        // destroys it only in that case.
        ownsHeap = GetPrivateHeap() == nullptr;
        if (ownsHeap) {
            ASSERT_NE(CreatePrivateHeap(), 0u);
        }
        Rec() = Recorder{};
        // The entry points and the cross-links between contexts and device are in place before
        // CreateFfPixelState is handed the device.
        row.pfnCreatePixelShader = RecordCreate;
        row.pfnSetPixelShader = RecordBind;
        row.pfnDeletePixelShader = RecordDelete;
        row.pfnSetPixelShaderConst = RecordConst;
        row.pfnGetPixelStageCount = StageCount;
        context->ops = &row;
        context->owner = hal.get();
        hal->Current3D = context.get();
        device.Hal = hal.get();
        device.Current3D = context.get();
        device.InterfaceVersion = 9;
        decl.FvfCode = kFvfXyzTex8;
        context->currentHwDecl = &decl;
        ASSERT_EQ(CreateFfPixelState(&device), 0u);
        s = device.FfPixelState;
        // One hex digit per stage, the lowest for stage 0, so stage n takes coordinate set n.
        s->TexcoordRouting = 0x76543210;
    }
    void TearDown() override {
        plat::win32::HeapFailNth(0);
        // The cache test has already destroyed the state when this runs, so the routine has to
        // accept a second call on the same device.
        DestroyFfPixelState(&device);
        if (ownsHeap)
            DestroyPrivateHeap();
    }

    // Writes a complete stage in Direct3D's state words. The third arguments default to CURRENT,
    // which matters only to operations that read them.
    void SetStage(uint32_t i, uint32_t cop, uint32_t c1, uint32_t c2, uint32_t aop, uint32_t a1, uint32_t a2,
                  uint32_t c0 = TA_CURRENT, uint32_t a0 = TA_CURRENT) {
        uint32_t* w = context->stages[i].state;
        w[tstage::COLOROP] = cop;
        w[tstage::COLORARG1] = c1;
        w[tstage::COLORARG2] = c2;
        w[tstage::COLORARG0] = c0;
        w[tstage::ALPHAOP] = aop;
        w[tstage::ALPHAARG1] = a1;
        w[tstage::ALPHAARG2] = a2;
        w[tstage::ALPHAARG0] = a0;
        // Resets the destination on every call, so a test that wants TEMP has to write RESULTARG
        // after SetStage.
        w[tstage::RESULTARG] = TA_CURRENT;
        w[tstage::TEXCOORDINDEX] = i;
        // Direct writes to the state words tell the key packer nothing, so the stage is flagged
        // for repacking; stage 2 sets 0x04. The eight-bit mask limits i to 0 to 7.
        s->Regenerate |= static_cast<uint8_t>(1u << i);
    }
    // The fixture owns the surfaces and the context holds a bare pointer. A texture replaced on
    // its stage stays alive until the fixture goes, so no pointer to it dangles during a test.
    HAL_SURFACE* Texture(uint32_t stage) {
        surfaces.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* t = surfaces.back().get();
        t->Format = SURFACE_FORMAT_A8R8G8B8;
        t->PixelFormat.Flags = 1;
        context->stages[stage].texture = t;
        context->stages[stage].hasTexture = 1;
        return t;
    }
    // The stage count is set first because the update can ask for it through StageCount. Stages
    // beyond it keep their old words but take no part.
    void Update(uint32_t stages) {
        Rec().stageCount = stages;
        UpdateFixedPixelShaderDp2(&device);
    }
    // Stops short of 0 and 1, so no input starts out on a clamping limit.
    double Unit() { return std::uniform_real_distribution<double>(0.02, 0.98)(random); }
    cascade::Colour RandomColour() { return {Unit(), Unit(), Unit(), Unit()}; }

    // The last created program on the reference interpreter with the record's constants and uniform textures.
    psi::Outputs Run(const cascade::Pixel& pixel, const std::vector<cascade::Colour>& textures) {
        psi::Inputs in;
        for (int k = 0; k < 4; ++k) {
            in.V[0][k] = static_cast<float>(pixel.diffuse[k]);
            in.V[1][k] = static_cast<float>(pixel.specular[k]);
        }
        // Copies the constants as they stand now, so Run belongs directly after the Update whose
        // program it is to execute.
        for (uint32_t n = 0; n < 32; ++n)
            for (int k = 0; k < 4; ++k)
                in.C[n][k] = s->Constants[n][k];
        // Every texel of a texture gets the same colour, which makes the result independent of the
        // coordinates and of filtering.
        for (size_t t = 0; t < textures.size(); ++t)
            for (auto& texels : in.Tex[t].Texel)
                for (auto& texel : texels)
                    for (int k = 0; k < 4; ++k)
                        texel[k] = static_cast<float>(textures[t][k]);
        // The first two values fall on texel centres of a four by four texture: set 1 has 0.375,
        // and 0.375 * 4 = 1.5 is the middle of texel 1. The last value is 1, so a projective
        // divide changes nothing.
        for (uint32_t t = 0; t < 8; ++t)
            in.T[t] = {0.125f + 0.25f * static_cast<float>(t % 4), 0.375f, 0.5f, 1.0f};
        psi::Outputs out;
        std::string error;
        // An ASSERT cannot be used in a function that returns a value. After a failed run the
        // untouched outputs are returned, and the caller's comparisons still take place.
        EXPECT_TRUE(psi::RunPsReference(Rec().tokens, in, &out, &error)) << error;
        return out;
    }
    // With channels at 3 the alpha is left for the caller to check on its own.
    void ExpectColour(const psi::Outputs& out, const cascade::Colour& expected, const std::string& what,
                      uint32_t channels = 4) {
        for (uint32_t k = 0; k < channels; ++k)
            EXPECT_NEAR(out.Color[0][k], expected[k], 1e-5) << what << " channel " << k;
    }
};

ps::Dst PP(ps::Dst d) {
    return d.pp();
}
ps::Dst SatPP(ps::Dst d) {
    return d.sat().pp();
}

TEST_F(FfPsCachedTest, ModulateStageProgramTokenForToken) {
    // Colour and alpha use the same operation and arguments, so one full-mask multiply is expected
    // in place of an xyz and a w instruction.
    SetStage(0, MODULATE, TA_TEXTURE, TA_DIFFUSE, MODULATE, TA_TEXTURE, TA_DIFFUSE);
    Texture(0);
    Update(1);
    ps::Stream one(2, 0);
    one.dcl(ps::kDclPlain, PP(ps::dv(0)))
        .dcl(ps::kDclPlain, PP(ps::dt(0).m("xy")))
        .dcl(ps::DclSampler(2), PP(ps::ds(0)))
        .op(ps::TEX, PP(ps::dr(4)), {ps::t(0), ps::s(0)})
        .op(ps::MUL, SatPP(ps::dr(0)), {ps::r(4), ps::v(0)})
        .op(ps::MOV, PP(ps::doC(0)), {ps::r(0)});
    EXPECT_EQ(Rec().tokens, one.end());
    // Handles for generated programs count down from -1, which keeps them apart from the positive
    // handle used for an application shader below.
    EXPECT_EQ(Rec().created, std::vector<int32_t>{-1});
    EXPECT_EQ(Rec().bound, std::vector<int32_t>{-1});
    EXPECT_EQ(Rec().createFlags, 8u);
    // The version and v0 declaration end right before the body at byte 2048 of the token buffer.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(Rec().tokenPointer), s->TokenBuffer + 2048 - 4 * 4);
    EXPECT_EQ(context->ffSkipDraw, 0u);

    // The same state again binds nothing new and builds nothing.
    Update(1);
    EXPECT_EQ(Rec().created.size(), 1u);
    EXPECT_EQ(Rec().bound.size(), 1u);

    // MODULATE2X is one multiply with the destination shift; the specular colour is added whenever it is on.
    SetStage(0, MODULATE2X, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
    // Set without flagging a stage: the specular state has its own key, so the change still has to
    // lead to a new program.
    context->renderStates[kRsSpecular] = 1;
    Update(1);
    ps::Stream two(2, 0);
    // Alpha now differs from colour, so each half is written under its own mask. The specular add
    // covers xyz only, and alpha is carried over by a separate move.
    two.dcl(ps::kDclPlain, PP(ps::dv(0)))
        .dcl(ps::kDclPlain, PP(ps::dv(1)))
        .dcl(ps::kDclPlain, PP(ps::dt(0).m("xy")))
        .dcl(ps::DclSampler(2), PP(ps::ds(0)))
        .op(ps::TEX, PP(ps::dr(4)), {ps::t(0), ps::s(0)})
        .op(ps::MUL, SatPP(ps::dr(0).m("xyz")).shl(1), {ps::r(4), ps::v(0)})
        .op(ps::MOV, PP(ps::dr(0).m("w")), {ps::r(4)})
        .op(ps::ADD, SatPP(ps::dr(0).m("xyz")), {ps::r(0), ps::v(1)})
        .op(ps::MOV, PP(ps::dr(0).m("w")), {ps::r(0)})
        .op(ps::MOV, PP(ps::doC(0)), {ps::r(0)});
    EXPECT_EQ(Rec().tokens, two.end());
    EXPECT_EQ(Rec().created.back(), -2);
}

// Every texture operation, combined and split, with the argument modifiers, against the public cascade.
TEST_F(FfPsCachedTest, EveryOperationMatchesTheStageCascade) {
    const uint32_t modifiers[] = {0, kComplement, kAlphaReplicate, kComplement | kAlphaReplicate};
    Texture(0);
    // 25 operations less the two bump ones, times four modifiers and two forms, make 184 set-ups,
    // which stays below the cache's 512 nodes.
    for (uint32_t op = SELECTARG1; op <= LERP; ++op) {
        // These two act on the coordinates of the following stage, so one stage alone cannot show
        // their effect; they have their own test.
        if (op == BUMPENVMAP || op == BUMPENVMAPLUMINANCE)
            continue;
        for (uint32_t mod : modifiers) {
            for (bool split : {false, true}) {
                // Operations 18 to 21 define a colour result only. When alpha is given the same
                // operation, the cascade's alpha is not used and the program has to pass on the
                // current alpha, which at stage 0 is the diffuse alpha.
                const bool colourOnly = op >= MODULATEALPHA_ADDCOLOR && op <= MODULATEINVCOLOR_ADDALPHA;
                cascade::Pixel pixel{RandomColour(), RandomColour(), RandomColour()};
                const cascade::Colour tex = RandomColour();
                s->TextureFactor = Argb(pixel.tfactor);
                s->TextureFactorChanged = 1;
                // The driver receives the factor as eight-bit channels. Rounding can move a
                // channel by up to 1/510, about 0.002, far more than the 1e-5 tolerance, so the
                // expected side must use the rounded value too.
                pixel.tfactor = FromArgb(Argb(pixel.tfactor));
                cascade::Stage st;
                st.colourOp = op;
                st.colourArg1 = TA_TEXTURE | mod;
                // The second argument gets the opposite complement, so one of the two is
                // complemented in each round: modifier 0 gives 0x10 here, and 0x30 gives 0x20.
                st.colourArg2 = TA_DIFFUSE | (mod ^ kComplement);
                st.colourArg0 = TA_TFACTOR;
                // The split form fixes alpha to the complemented texture alpha, while the colour
                // operation goes on changing.
                st.alphaOp = split ? SELECTARG1 : op;
                st.alphaArg1 = split ? (TA_TEXTURE | kComplement) : st.colourArg1;
                st.alphaArg2 = st.colourArg2;
                st.alphaArg0 = st.colourArg0;
                st.texture = tex;
                SetStage(0, st.colourOp, st.colourArg1, st.colourArg2, st.alphaOp, st.alphaArg1, st.alphaArg2,
                         st.colourArg0, st.alphaArg0);
                Update(1);
                ASSERT_EQ(context->ffSkipDraw, 0u);
                const psi::Outputs out = Run(pixel, {tex});
                const std::string what = cascade::DescribeStages({st}) + (split ? " split" : " combined");
                if (colourOnly && !split) {
                    ExpectColour(out, cascade::RunCascade({st}, pixel), what, 3);
                    EXPECT_NEAR(out.Color[0][3], pixel.diffuse[3], 1e-5) << what;
                } else {
                    ExpectColour(out, cascade::RunCascade({st}, pixel), what);
                }
            }
        }
    }
}

TEST_F(FfPsCachedTest, StageChainsMatchTheStageCascade) {
    // c0 serves as third argument for both colour and alpha, and temp sends the whole stage result
    // to TEMP.
    auto stage = [](uint32_t cop, uint32_t c1, uint32_t c2, uint32_t aop, uint32_t a1, uint32_t a2, bool temp = false,
                    uint32_t c0 = TA_CURRENT) {
        cascade::Stage st;
        st.colourOp = cop;
        st.colourArg1 = c1;
        st.colourArg2 = c2;
        st.colourArg0 = c0;
        st.alphaOp = aop;
        st.alphaArg1 = a1;
        st.alphaArg2 = a2;
        st.alphaArg0 = c0;
        st.resultTemp = temp;
        return st;
    };
    struct Case {
        const char* name;
        std::vector<cascade::Stage> stages;
    };
    const std::vector<Case> cases = {
        {"premodulate colour and alpha",
         {stage(PREMODULATE, TA_DIFFUSE, TA_DIFFUSE, PREMODULATE, TA_DIFFUSE, TA_DIFFUSE),
          stage(ADD, TA_CURRENT, TA_SPECULAR, SELECTARG1, TA_CURRENT, TA_CURRENT)}},
        {"result to TEMP, read later",
         {stage(MODULATE, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_TEXTURE, true),
          stage(SELECTARG1, TA_SPECULAR, TA_SPECULAR, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE),
          stage(LERP, TA_TEMP, TA_CURRENT, LERP, TA_TEMP, TA_CURRENT, false, TA_TFACTOR)}},
        {"TEMP read before written is zero",
         {stage(ADD, TA_TEMP, TA_DIFFUSE, ADD, TA_TEMP | kComplement, TA_DIFFUSE),
          stage(MULTIPLYADD, TA_TEXTURE, TA_CURRENT, MULTIPLYADD, TA_TEXTURE, TA_CURRENT, false, TA_CURRENT)}},
        {"stage constant and current through three stages",
         {stage(MODULATE, TA_CONSTANT, TA_DIFFUSE, MODULATE, TA_CONSTANT, TA_DIFFUSE),
          stage(DOTPRODUCT3, TA_CURRENT | kComplement, TA_TEXTURE, SELECTARG1, TA_CURRENT, TA_CURRENT),
          stage(MODULATEALPHA_ADDCOLOR, TA_CURRENT, TA_TEXTURE | kComplement, MODULATE, TA_TEXTURE, TA_CURRENT)}},
    };
    for (const Case& k : cases) {
        cascade::Pixel pixel{RandomColour(), RandomColour(), {}};
        std::vector<cascade::Colour> textures;
        // State is written stage by stage into the same context for each case. A two-stage case
        // after a three-stage one leaves stage 2 filled in, and the count given to Update keeps it
        // out.
        for (uint32_t i = 0; i < k.stages.size(); ++i) {
            cascade::Stage& st = const_cast<cascade::Stage&>(k.stages[i]);
            st.texture = RandomColour();
            Texture(i);
            const cascade::Colour constant = RandomColour();
            context->stages[i].state[tstage::CONSTANT] = Argb(constant);
            // Expected from the packed form, since the driver sees only the eight-bit constant.
            st.constant = FromArgb(Argb(constant));
            // One bit per stage asks for that stage's constant to be loaded again; without it the
            // registers could still hold the previous case's colour.
            s->ConstantChanged |= static_cast<uint16_t>(1u << i);
            SetStage(i, st.colourOp, st.colourArg1, st.colourArg2, st.alphaOp, st.alphaArg1, st.alphaArg2,
                     st.colourArg0, st.alphaArg0);
            // Has to follow SetStage, which puts RESULTARG back to CURRENT.
            context->stages[i].state[tstage::RESULTARG] = st.resultTemp ? TA_TEMP : TA_CURRENT;
            textures.push_back(st.texture);
        }
        Update(static_cast<uint32_t>(k.stages.size()));
        ASSERT_EQ(context->ffSkipDraw, 0u) << k.name;
        ExpectColour(Run(pixel, textures), cascade::RunCascade(k.stages, pixel), k.name);
    }
}

// A stage reading an unbound texture reads (0, 0, 0, 1); alpha DISABLE gives the diffuse alpha.
TEST_F(FfPsCachedTest, UnboundTextureAndAlphaDisable) {
    // Black plus the diffuse colour is the diffuse colour, so all four expected channels equal the
    // pixel's diffuse input.
    SetStage(0, ADD, TA_TEXTURE, TA_DIFFUSE, DISABLE, TA_TEXTURE, TA_DIFFUSE);
    Update(1);
    const cascade::Pixel pixel{{0.25, 0.5, 0.125, 0.375}, {}, {}};
    const psi::Outputs out = Run(pixel, {});
    ExpectColour(out, {0.25, 0.5, 0.125, 0.375}, "unbound texture, alpha disabled");
}

TEST_F(FfPsCachedTest, BumpMappingOffsetsTheNextStagesCoordinates) {
    for (uint32_t op : {BUMPENVMAP, BUMPENVMAPLUMINANCE}) {
        SetStage(0, op, TA_TEXTURE, TA_CURRENT, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE);
        SetStage(1, SELECTARG1, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
        Texture(0);
        Texture(1);
        const float m[4] = {0.5f, -0.25f, 0.75f, 1.0f}; // 00, 01, 10, 11
        uint32_t* w = context->stages[0].state;
        // The stage words are 32-bit integers that carry the matrix and luminance values as raw
        // float bits, so the bits are copied, not converted.
        auto bits = [](float f) {
            uint32_t b;
            std::memcpy(&b, &f, 4);
            return b;
        };
        w[tstage::BUMPENVMAT00] = bits(m[0]);
        w[tstage::BUMPENVMAT01] = bits(m[1]);
        w[tstage::BUMPENVMAT10] = bits(m[2]);
        w[tstage::BUMPENVMAT11] = bits(m[3]);
        w[tstage::BUMPENVLSCALE] = bits(0.5f);
        w[tstage::BUMPENVLOFFSET] = bits(0.125f);
        // These flags have the matrix and luminance registers loaded from the stage words; both
        // are set again in the second round, although only that round's operation uses luminance.
        s->BumpMatrixChanged = 1;
        s->BumpLuminanceChanged = 1;
        Update(2);
        psi::Inputs in;
        // Red grows with the column and green with the row, so a wrong coordinate shows up as a
        // wrong colour. Run fills textures evenly, which is why this test prepares its own inputs.
        psi::Texture detailed;
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 4; ++u)
                detailed.Texel[v][u] = {0.1f * u, 0.2f * v, 0.05f * (u + v), 0.5f};
        // The first two channels are the offsets du and dv, the third is the luminance.
        const cascade::Colour perturbation = {0.25, -0.5, 0.75, 1.0};
        for (uint32_t n = 0; n < 32; ++n)
            for (int k = 0; k < 4; ++k)
                in.C[n][k] = s->Constants[n][k];
        for (auto& texels : in.Tex[0].Texel)
            for (auto& texel : texels)
                for (int k = 0; k < 4; ++k)
                    texel[k] = static_cast<float>(perturbation[k]);
        in.Tex[1] = detailed;
        for (uint32_t t = 0; t < 8; ++t)
            in.T[t] = {0.125f + 0.25f * static_cast<float>(t % 4), 0.375f, 0.5f, 1.0f};
        psi::Outputs out;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(Rec().tokens, in, &out, &error)) << error;
        // Stage 1's coordinate moved by the matrix times (du, dv), per the public bump-mapping formula.
        const float u = 0.375f + m[0] * 0.25f + m[2] * -0.5f;
        // With these numbers u is 0.375 + 0.125 - 0.375 = 0.125 and v is 0.375 - 0.0625 - 0.5 =
        // -0.1875. The negative v leaves the texture, so the expected colour goes through
        // psi::Sample for its addressing.
        const float v = 0.375f + m[1] * 0.25f + m[3] * -0.5f;
        psi::Vec4 expected = psi::Sample(detailed, u, v);
        if (op == BUMPENVMAPLUMINANCE) {
            // 0.75 * 0.5 + 0.125 is 0.5, so the colour is halved; alpha is not scaled.
            const float l = std::min(1.0f, std::max(0.0f, 0.75f * 0.5f + 0.125f));
            for (int k = 0; k < 3; ++k)
                expected[k] *= l;
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(out.Color[0][k], expected[k], 1e-5) << "op " << op << " channel " << k;
    }
}

// With D3DRS_COLORKEYENABLE on and a keyed texture, pixels whose colour sums to within 1/512 of the key go.
TEST_F(FfPsCachedTest, ColourKeyDiscardsWithinOneIn512) {
    SetStage(0, SELECTARG1, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
    HAL_SURFACE* t = Texture(0);
    t->Bits |= SURFACE_BITS_KEY_BIT17;
    t->ColorKeyLow = 0xFF336699;
    const cascade::Colour key = {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1.0};
    const cascade::Pixel pixel{RandomColour(), RandomColour(), {}};
    // Off: no test, and the key register stays as it was.
    s->ColorKeyedStages = 1;
    Update(1);
    EXPECT_FALSE(Run(pixel, {key}).Killed);
    // Register 27 receives the key colour for stage 0, so zero shows that nothing was loaded while
    // the test was off.
    EXPECT_EQ(s->Constants[27][0], 0.0f);
    s->ColorKeyEnable = 1;
    Update(1);
    EXPECT_FLOAT_EQ(s->Constants[27][1], 0x66 / 255.0f);
    EXPECT_TRUE(Run(pixel, {key}).Killed);
    // A difference of 0.0008 is below 1/512, about 0.00195, so the pixel still goes.
    EXPECT_TRUE(Run(pixel, {{key[0] + 0.0008, key[1], key[2], 1.0}}).Killed);
    // Neither 0.0015 nor 0.001 exceeds the limit alone, but their sum of 0.0025 does: the channel
    // differences are added, not tested one by one.
    EXPECT_FALSE(Run(pixel, {{key[0] + 0.0015, key[1] + 0.001, key[2], 1.0}}).Killed);
    // A colour below the key must survive as well, which fails if signed differences are summed
    // without taking their absolute value.
    EXPECT_FALSE(Run(pixel, {{key[0], key[1], key[2] - 0.01, 1.0}}).Killed);
}

// The largest set-up of eight stages fits the buffer and gives a program the reference runs.
TEST_F(FfPsCachedTest, WorstSetupOfEightStagesFits) {
    s->ColorKeyEnable = 1;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t m = kComplement | kAlphaReplicate;
        // Different operations for colour and alpha keep the two halves from sharing instructions,
        // and each argument carries both modifiers, which lengthens the program further.
        SetStage(i, i % 2 ? LERP : DOTPRODUCT3, TA_TEXTURE | m, TA_CONSTANT | m, MULTIPLYADD, TA_TEMP | m,
                 TA_SPECULAR | m, TA_TFACTOR | m, TA_CURRENT | m);
        // Four coordinates with projection, on top of a keyed texture on each stage.
        context->stages[i].state[tstage::TEXTURETRANSFORMFLAGS] = 4 | kProjected;
        HAL_SURFACE* t = Texture(i);
        t->Bits |= SURFACE_BITS_KEY_BIT17;
    }
    context->renderStates[kRsSpecular] = 1;
    Update(8);
    ASSERT_EQ(context->ffSkipDraw, 0u);
    // Walk the instructions by their length fields: every one lies inside the stream, the end token last, and
    // the stream inside the token buffer.
    const std::vector<uint32_t>& t = Rec().tokens;
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.front(), 0xFFFF0200u);
    size_t i = 1, instructions = 0;
    // Starts behind the version token. Bits 24 to 27 of an instruction token hold the number of
    // tokens after it, so a three-operand multiply with length 3 advances by 4.
    while (i < t.size() && t[i] != 0x0000FFFFu) {
        i += 1 + ((t[i] >> 24) & 0xF);
        ++instructions;
    }
    // An instruction reaching past the stream would leave i at or beyond the size, so this holds
    // only if the walk lands on the end token in the last place.
    EXPECT_EQ(i, t.size() - 1);
    // More than 64 instructions for eight stages proves that the set-up was really built at length
    // and not cut short.
    EXPECT_GT(instructions, 8u * 8u);
    EXPECT_LE(reinterpret_cast<const uint8_t*>(Rec().tokenPointer + t.size()),
              s->TokenBuffer + FFPS_TOKEN_BUFFER_BYTES);
}

// ---- key, cache and constants

TEST_F(FfPsCachedTest, KeyPacksEachStagesState) {
    SetStage(2, MODULATE, TA_TEXTURE | kComplement, TA_TEMP, ADD, TA_CONSTANT, TA_TFACTOR | kAlphaReplicate,
             TA_SPECULAR, TA_DIFFUSE);
    uint32_t* w = context->stages[2].state;
    w[tstage::RESULTARG] = TA_TEMP;
    w[tstage::TEXTURETRANSFORMFLAGS] = 3 | kProjected;
    s->TexcoordRouting = 0x00000500;
    HAL_SURFACE* t = Texture(2);
    t->Bits |= SURFACE_BITS_KEY_BIT17;
    t->KindFlags |= SURFACE_KIND_CUBE;
    s->ColorKeyEnable = 1;
    context->renderStates[kRsSpecular] = 1;
    // Called directly, so the keys can be examined without a program being built.
    PackFixedStageKeysDp2(&device);
    const uint32_t* key = s->StageKeys[2];
    // Two five-bit operations with three six-bit arguments between them, at bits 0, 5, 11, 17 and
    // 23. Here that is 4 + 0x240 + 0x2800 + 0x80000 + 0x3800000 = 0x3882A44.
    EXPECT_EQ(key[0], MODULATE | (TA_TEXTURE | kComplement) << 5 | TA_TEMP << 11 | TA_SPECULAR << 17 | ADD << 23);
    // The 5 at bit 20 is the routing digit of stage 2, taken from 0x00000500.
    EXPECT_EQ(key[1], TA_CONSTANT | (TA_TFACTOR | kAlphaReplicate) << 6 | TA_DIFFUSE << 12 | 1u << 18 | 1u << 19 |
                          5u << 20 | 3u << 23 | 1u << 26 | 1u << 28);
    EXPECT_EQ(key[2], 1u); // cube sampler
    EXPECT_EQ(key[3], 0u);
    EXPECT_EQ(s->SpecularKey, 1u);
    EXPECT_EQ(s->Regenerate, 0);
    // The texture's alpha enters only for the oldest interfaces.
    t->PixelFormat.Flags = 0;
    device.InterfaceVersion = 2;
    // Packing has cleared the mask, so stage 2 is flagged again by hand after the changes above.
    s->Regenerate = 0x4;
    PackFixedStageKeysDp2(&device);
    EXPECT_NE(s->StageKeys[2][1] & (1u << 27), 0u);
}

TEST_F(FfPsCachedTest, TextureChangesRepackWithoutAStateChange) {
    SetStage(0, SELECTARG1, TA_TEXTURE, TA_DIFFUSE, SELECTARG1, TA_TEXTURE, TA_DIFFUSE);
    // From here on no stage is flagged again; the updates have to notice the changed declaration
    // and texture kind themselves.
    Texture(0);
    Update(1);
    ASSERT_EQ(Rec().created.size(), 1u);
    // The declaration's set 0 grows to three components: the stage is packed again and a new program made.
    decl.FvfCode = kFvfXyzTex8 | 1u << 16;
    // In an FVF code the bits from 16 up give the size of set 0, and the value 1 there means three
    // floats.
    Update(1);
    ASSERT_EQ(Rec().created.size(), 2u);
    EXPECT_NE(std::find(Rec().tokens.begin(), Rec().tokens.end(), ps::DstToken(PP(ps::dt(0).m("xyz")))),
              Rec().tokens.end());
    // A cube texture in place of the 2D one changes the sampler declaration.
    context->stages[0].texture->KindFlags |= SURFACE_KIND_CUBE;
    Update(1);
    ASSERT_EQ(Rec().created.size(), 3u);
    EXPECT_NE(std::find(Rec().tokens.begin(), Rec().tokens.end(), ps::DclSampler(3)), Rec().tokens.end());
    // Back to the first state: a hit, bound again without a build.
    context->stages[0].texture->KindFlags &= ~SURFACE_KIND_CUBE;
    decl.FvfCode = kFvfXyzTex8;
    Update(1);
    EXPECT_EQ(Rec().created.size(), 3u);
    EXPECT_EQ(Rec().bound.back(), -1);
}

TEST_F(FfPsCachedTest, CacheMovesHitsReplacesTheLeastRecentAndDropsFailures) {
    Texture(0);
    // Distinct one-stage keys by the stage constant argument's modifier and operation.
    auto key = [&](uint32_t n) {
        // The four divisors act like digits of a number: 20 operations, 4 and 4 colour modifiers
        // and 2 alpha modifiers give 640 different keys. Key 600 therefore matches none of the
        // keys 0 to 511. Operations stop at 21, so no bump operation appears.
        SetStage(0, 2 + n % 20, TA_TEXTURE | (n / 20 % 4) << 4, TA_DIFFUSE | (n / 80 % 4) << 4, SELECTARG1,
                 TA_TEXTURE | (n / 320 % 2) << 4, TA_DIFFUSE);
    };
    // Fills the pool exactly, with key n holding handle -(n + 1).
    for (uint32_t n = 0; n < 512; ++n) {
        key(n);
        Update(1);
    }
    ASSERT_EQ(Rec().created.size(), 512u);
    EXPECT_EQ(s->NodesTaken, 512u);
    // Key 0 again: a hit, moved to the head.
    key(0);
    Update(1);
    EXPECT_EQ(Rec().created.size(), 512u);
    EXPECT_EQ(Rec().bound.back(), -1);
    // Lists stores node numbers, not pointers, and the nodes lie as an array in WorkBuffer. The
    // index is the stage count: one-stage programs are in Lists[1], two-stage ones in Lists[2].
    FFPS_PROGRAM_NODE* pool = reinterpret_cast<FFPS_PROGRAM_NODE*>(s->WorkBuffer);
    EXPECT_EQ(pool[s->Lists[1]].Handle, -1);
    // The 513th key replaces the least recently used node (key 1, handle -2) and deletes its program.
    key(600);
    Update(1);
    // Key 0 would have been the oldest, but the hit moved it to the front and left key 1 at the
    // end.
    EXPECT_EQ(Rec().deleted, std::vector<int32_t>{-2});
    EXPECT_EQ(Rec().created.back(), -2);
    // With the current list empty the lowest non-empty list gives its least recent node.
    SetStage(1, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE);
    Update(2);
    // The two-stage list is still empty, so the one-stage list gives up its oldest node, which is
    // now key 2 with handle -3.
    EXPECT_EQ(Rec().deleted.back(), -3);
    EXPECT_EQ(Rec().created.back(), -3);
    // A failed build drops the node, skips the draw and binds nothing; the node keeps its handle for the next.
    Rec().createResult = 4;
    const size_t binds = Rec().bound.size();
    SetStage(1, ADD, TA_DIFFUSE, TA_DIFFUSE, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE);
    Update(2);
    // The only node of this list was the one replaced: its program is gone and its handle waits aside.
    EXPECT_EQ(context->ffSkipDraw, 1u);
    EXPECT_EQ(Rec().bound.size(), binds);
    EXPECT_EQ(Rec().deleted.back(), -3);
    EXPECT_EQ(s->Lists[2], FFPS_NO_NODE);
    EXPECT_NE(s->FailedNodes, FFPS_NO_NODE);
    Rec().createResult = 0;
    // Cleared by hand, so the check at the end shows that a successful update does not set it
    // again.
    context->ffSkipDraw = 0;
    const size_t deletes = Rec().deleted.size();
    SetStage(1, SELECTARG2, TA_DIFFUSE, TA_DIFFUSE, SELECTARG1, TA_DIFFUSE, TA_DIFFUSE);
    Update(2);
    EXPECT_EQ(Rec().created.back(), -3); // the failed node, taken before any other and without a deletion
    EXPECT_EQ(Rec().deleted.size(), deletes);
    EXPECT_EQ(s->FailedNodes, FFPS_NO_NODE);
    EXPECT_EQ(context->ffSkipDraw, 0u);
    // Destruction deletes every handle once.
    Rec().deleted.clear();
    DestroyFfPixelState(&device);
    // One deletion for each node of the pool, including the one that had failed and was used
    // again; the sorted handles must run from -512 to -1 without gap or repeat.
    ASSERT_EQ(Rec().deleted.size(), 512u);
    std::vector<int32_t> sorted = Rec().deleted;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < 512; ++i)
        EXPECT_EQ(sorted[i], -512 + i);
}

TEST_F(FfPsCachedTest, FreshNodeOfAFailedBuildReturnsToThePool) {
    SetStage(0, MODULATE, TA_TEXTURE, TA_DIFFUSE, MODULATE, TA_TEXTURE, TA_DIFFUSE);
    Texture(0);
    Rec().createResult = 4;
    Update(1);
    EXPECT_EQ(context->ffSkipDraw, 1u);
    // A node fresh from the pool is given back by lowering the count, unlike a replaced node,
    // which waits in FailedNodes.
    EXPECT_EQ(s->NodesTaken, 0u);
    EXPECT_EQ(s->Lists[1], FFPS_NO_NODE);
    EXPECT_TRUE(Rec().bound.empty());
    Rec().createResult = 0;
    // The state is unchanged since the failure, so this also shows that a failed key is not
    // remembered as built.
    Update(1);
    EXPECT_EQ(Rec().created.back(), -2); // a handle is never given out twice
    EXPECT_EQ(Rec().bound.back(), -2);
}

TEST_F(FfPsCachedTest, ConstantsAndTheirHandOver) {
    SetStage(0, MODULATE, TA_CONSTANT, TA_TFACTOR, MODULATE, TA_CONSTANT, TA_TFACTOR);
    // Creation values.
    EXPECT_FLOAT_EQ(s->Constants[0][3], 4.0f);
    // The same 1/512 that the colour-key test uses as its limit.
    EXPECT_FLOAT_EQ(s->Constants[1][0], 1.0f / 512.0f);
    EXPECT_FLOAT_EQ(s->Constants[1][1], 1.0f);
    // Registers 10 and 11 are checked because the marker changes between them.
    EXPECT_EQ(s->ConstantMarker[10], 17);
    EXPECT_EQ(s->ConstantMarker[11], 1);
    // Without a declaration nothing happens.
    context->currentHwDecl = nullptr;
    // The stage set above is flagged for repacking, so it is the absent declaration that stops the
    // build.
    Update(1);
    EXPECT_TRUE(Rec().created.empty());
    context->currentHwDecl = &decl;
    // Dirty constants are loaded and handed on.
    s->TextureFactor = 0x80FF4000;
    s->TextureFactorChanged = 1;
    context->stages[0].state[tstage::CONSTANT] = 0x40102030;
    s->ConstantChanged = 1;
    Update(1);
    EXPECT_EQ(Rec().constCalls, 1u);
    EXPECT_EQ(Rec().constData, s->Constants);
    // Register 2 holds the texture factor, whose green byte is 0x40, or 64; register 3 holds the
    // constant of stage 0, whose alpha byte is also 0x40.
    EXPECT_FLOAT_EQ(s->Constants[2][1], 64 / 255.0f);
    EXPECT_FLOAT_EQ(s->Constants[3][3], 64 / 255.0f);
    EXPECT_EQ(s->TextureFactorChanged, 0u);
    Update(1);
    // Nothing was flagged since the last update, so the count stays at 1.
    EXPECT_EQ(Rec().constCalls, 1u);
    // An application shader: its constants are handed over once, and the flag asks the constant handler for
    // every further write.
    context->currentPixelShader = 3;
    Update(1);
    Update(1);
    // Two updates add only one hand-over.
    EXPECT_EQ(Rec().constCalls, 2u);
    EXPECT_EQ(Rec().constData, context->psFloatConstants);
    EXPECT_EQ(context->psConstTable, context->psFloatConstants);
    EXPECT_EQ(context->psConstKinds[0], 1);
    EXPECT_EQ(s->ConstantRefreshFlag, 1u);
    // Back to the generated program: this record's table with the low registers' marker.
    context->currentPixelShader = 0;
    Update(1);
    // The generated program is found in the cache and bound again, although the handle in the
    // context had been replaced.
    EXPECT_EQ(Rec().bound.back(), -1);
    // No constant changed here; the third hand-over is due to the switch of tables alone.
    EXPECT_EQ(Rec().constCalls, 3u);
    EXPECT_EQ(context->psConstTable, s->Constants);
    EXPECT_EQ(context->psConstKinds[10], 17);
    EXPECT_EQ(context->psConstKinds[11], 1);
    EXPECT_EQ(s->ConstantRefreshFlag, 0u);
}

} // namespace

} // namespace ff_ps_cached_test
