// The generated fixed-function vertex program: examples token for token against the public token format, and
// programs run on the tests' vs_1_1 reference interpreter with the constants the upload wrote, against a
// double-precision model of the Direct3D 9 fixed-function vertex pipeline.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/state/ff_state.h"
#include "UserModeDX/state/vertex_decl.h"
#include "UserModeDX/swgeom/math_ops.h"
#include "tests/UserModeDX/shader/vs_interpreters.h"
#include "tests/support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;
namespace interp = orx_test::interp;

// Bits of the vertex format as `Key[0]` takes them. Tests add further D3DFVF bits as plain
// numbers: 0x4 for a pretransformed position, 0x20 for a point size, 0x80 for a specular colour,
// and the number of texture coordinate sets from bit 8, so that 1u << 8 is one set.
constexpr uint32_t kFvfXyz = 0x2, kFvfNormal = 0x10, kFvfDiffuse = 0x40, kFvfXyzB2 = 0x8;
constexpr uint32_t kK2Lighting = 0x1, kK2Specular = 0x2, kK2Normalize = 0x4, kK2LocalViewer = 0x8, kK2Fog = 0x20,
                   kK2RangeFog = 0x40, kK2PointList = 0x80;
// Each constant is a count of one in its own field of `Key[2]`, and the fields lie four bits
// apart. A multiple gives a larger count: 8u * kOneSpot is 8 << 21, which still fits in four bits.
// Bits 11 and 12, just below the point count, carry the blend weight number that the blending
// tests shift in.
constexpr uint32_t kOnePoint = 1u << 13, kOneDirectional = 1u << 17, kOneSpot = 1u << 21;
// The fog modes as `Key[3]` numbers them. They differ from D3DFOGMODE, where EXP is 1, EXP2 is 2
// and LINEAR is 3, so a test that also sets `FogMode` has to translate.
constexpr uint32_t kFogLinear = 1, kFogExp = 2, kFogExp2 = 3;
constexpr uint32_t kUsageBlendIndices = 2; // D3DDECLUSAGE_BLENDINDICES
constexpr uint32_t kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3;

// DCL of vs_1_1 carries its instruction length.
void Dcl(Stream& s, uint32_t usage, uint32_t index, uint32_t reg) {
    // After the opcode comes the usage token: bit 31 set, the usage in the low bits and the usage
    // index from bit 16, so blend indices of index 0 give 0x80000002. The register token follows
    // last, with a full destination encoding.
    s.raw(0x0200001F).raw(0x80000000u | usage | index << 16).raw(DstToken(dv(reg)));
}

// Builds a minimal device around one fixed-function vertex state. The context holds plain pointers
// to `row` and `decl`, and the light array points at `lights`, all owned by the fixture, so none
// of them may be replaced while the state is alive. `tokens` has exactly the size the builder is
// promised, which the bounds test at the end relies on.
struct FfVsBuilderTest : ::testing::Test {
    LH_DEVICE device{};
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_VERTEX_DECL> decl = std::make_unique<HW_VERTEX_DECL>();
    CONTEXT_3D_OPS row{};
    FF_LIGHT lights[8]{};
    FFVS_STATE* s = nullptr;
    bool ownsHeap = false;
    std::vector<uint32_t> tokens = std::vector<uint32_t>(FFVS_TOKEN_BUFFER_BYTES / 4);

    void SetUp() override {
        // The private heap is process-wide and may already exist when the test starts. The fixture
        // creates one only when there is none and remembers that, so `TearDown` never destroys a
        // heap that somebody else made.
        ownsHeap = GetPrivateHeap() == nullptr;
        // A fixed CPU description rather than one read from the host. It is static, so its address
        // stays valid after `SetUp` returns.
        static MATH_CPU_INFO info{0, MATH_CPU_HAS_CPUID | MATH_CPU_MMX | MATH_CPU_SSE | MATH_CPU_SSE2};
        FillMathOps(&info);
        if (ownsHeap) {
            ASSERT_NE(CreatePrivateHeap(), 0u);
        }
        // The device, the HAL context and the 3D context are linked before the state is created,
        // since `CreateFfVertexState` gets nothing but the device. The HAL and the device must
        // name the same 3D context.
        context->ops = &row;
        context->owner = hal.get();
        context->currentHwDecl = decl.get();
        hal->Current3D = context.get();
        device.Hal = hal.get();
        device.Current3D = context.get();
        ASSERT_EQ(CreateFfVertexState(&device), 0u);
        s = device.FfVertexState;
        s->Lighting = 0;
    }
    void TearDown() override {
        // The light array is a member of the fixture and was not allocated by the state. Its
        // pointer is cleared first so that the destruction meets no memory the state does not own.
        s->LightArray.Lights = nullptr;
        DestroyFfVertexState(&device);
        if (ownsHeap)
            DestroyPrivateHeap();
    }
    // Writes key words 0, 2 and 3 and leaves 1, 4, 5 and 6 as they were, so a loop over several
    // cases carries those over unless it sets them itself. `Lighting` is kept equal to the key's
    // lighting bit, because the key and the state must agree.
    void Key(uint32_t k0, uint32_t k2, uint32_t k3 = 0) {
        s->Key[0] = k0;
        s->Key[2] = k2;
        s->Key[3] = k3;
        s->Lighting = k2 & kK2Lighting;
    }
    std::vector<uint32_t> Build() {
        uint32_t bytes = 0;
        // The builder reports its length in bytes, hence the division by four. The check is an
        // EXPECT because a fatal assertion cannot be used in a function that returns a value. The
        // result is a copy, so a later build into `tokens` leaves it alone.
        EXPECT_EQ(BuildFixedVertexShader(&device, tokens.data(), &bytes), 1u);
        return {tokens.begin(), tokens.begin() + bytes / 4};
    }
    // An enabled light of `type` in slot `slot`.
    void Light(uint32_t slot, uint32_t type, std::array<float, 25> values) {
        s->LightArray = {8, lights, 8};
        lights[slot].Words[0] = type;
        // The 25 floats follow the type word in D3DLIGHT9 order: diffuse, specular and ambient
        // with four each, position and direction with three each, then range, falloff, three
        // attenuation factors, theta and phi (12 + 6 + 1 + 1 + 3 + 2 = 25).
        std::memcpy(&lights[slot].Words[1], values.data(), sizeof values);
        s->LightSlots[slot] = static_cast<int32_t>(slot);
        s->ActiveSlotMask |= 1u << slot;
        // The type masks have their own order, directional, spot, point, unlike D3DLIGHTTYPE with
        // point 1, spot 2, directional 3. A point light in slot 1 therefore sets bit 1 of mask 2,
        // giving 0x02. The count in `Key[2]` is separate, and the caller has to pass a matching
        // one.
        const uint32_t group = type == kLightDirectional ? 0 : type == kLightSpot ? 1 : 2;
        s->LightTypeMask[group] |= static_cast<uint8_t>(1u << slot);
    }
};

// ---- the examples, token for token

TEST_F(FfVsBuilderTest, PositionOnlyTransformsByTheWorldViewProjection) {
    Key(kFvfXyz, 0);
    Stream want = Stream::WithVersion(0xFFFE0101);
    Dcl(want, kPosition, 0, 0);
    // Without colours in the vertex, Direct3D 9's opaque white diffuse and black specular (c122 = 0, 0.5, 1, -1).
    want.op(M4x4, r(5), {v(0), c(8)})
        .op(MOV, oPos(), {t(5)})
        .op(MOV, oD(0), {c(122).s("zzzz")})
        .op(MOV, oD(1), {c(122).s("xxxx")});
    EXPECT_EQ(Build(), want.end());
    // Bit 2 goes with the matrix at c8 to c11, the only one this program reads.
    EXPECT_EQ(s->UsedMatrixMask, 1ull << 2);
}

TEST_F(FfVsBuilderTest, DirectionalLightWithSpecular) {
    Key(kFvfXyz | kFvfNormal | kFvfDiffuse, kK2Lighting | kK2Specular | kOneDirectional);
    // The mask is set by hand instead of through `Light`, because a token comparison needs only
    // the slot and type of a light and none of its values.
    s->LightTypeMask[0] = 1;
    Stream w = Stream::WithVersion(0xFFFE0101);
    Dcl(w, kPosition, 0, 0);
    Dcl(w, kNormal, 0, 1);
    Dcl(w, kColor, 0, 2);
    // r0 is the eye-space position, r5 the clip position and r1 the eye-space normal; r3 and r4
    // gather diffuse and specular. oPos is written before the lights because r5 is then reused as
    // scratch. c122.xxwx is (0, 0, -1, 0), so r7 becomes the half vector for a distant viewer. LIT
    // takes N.L in x, N.H in y and the power from c39.x in w, and returns the clamped diffuse
    // factor in y and the specular one in z.
    w.op(M4x3, r(0).m("xyz"), {v(0), c(4)})
        .op(M4x4, r(5), {v(0), c(8)})
        .op(M3x3, r(1).m("xyz"), {v(1), c(12)})
        .op(MOV, oPos(), {t(5)})
        .op(MOV, r(3).m("xyz").sat(), {c(40)})
        .op(MOV, r(4).m("xyz"), {c(122).s("x")})
        .op(ADD, r(3).m("xyz").sat(), {t(3), c(42)})
        .op(MOV, r(7).m("xyz"), {c(114).neg()})
        .op(ADD, r(7).m("xyz"), {c(122).s("xxwx"), t(7)})
        .op(DP3, r(5).m("x"), {t(7), t(7)})
        .op(RSQ, r(5).m("x"), {t(5).s("x")})
        .op(DP3, r(6).m("x"), {t(1), c(114).neg()})
        .op(MUL, r(7).m("xyz"), {t(7), t(5).s("x")})
        .op(MOV, r(6).m("w"), {c(39).s("x")})
        .op(DP3, r(6).m("y"), {t(1), t(7)})
        .op(LIT, r(6), {t(6)})
        .op(MAD, r(3).m("xyz").sat(), {t(6).s("y"), c(50), t(3)})
        .op(MAD, r(4).m("xyz").sat(), {t(6).s("z"), c(58), t(4)})
        .op(MOV, r(3).m("w").sat(), {c(35).s("w")})
        .op(MOV, oD(0), {t(3)})
        .op(MOV, r(4).m("w").sat(), {c(36).s("w")})
        .op(MOV, oD(1), {t(4)});
    EXPECT_EQ(Build(), w.end());
    // Only bits 0 and 11 are required here; the other bits of the mask are left open.
    EXPECT_EQ(s->UsageMask & 0x801u, 0x801u);
}

TEST_F(FfVsBuilderTest, PointLightWithoutSpecular) {
    Key(kFvfXyz | kFvfNormal | kFvfDiffuse, kK2Lighting | kOnePoint);
    s->LightTypeMask[2] = 1;
    Stream w = Stream::WithVersion(0xFFFE0101);
    Dcl(w, kPosition, 0, 0);
    Dcl(w, kNormal, 0, 1);
    Dcl(w, kColor, 0, 2);
    // r6 is the vector to the light and r7.yz its squared length. DST turns d*d and 1/d into (1,
    // d, d*d, 1/d): for d = 2, the inputs 4 and 0.5 give (1, 2, 4, 0.5). The dot product with c106
    // is then the attenuation polynomial, and RCP inverts it. SLT compares d*d with c106.w, so
    // that component is a squared range, and a vertex beyond it gets factor 0. Without specular in
    // the key no oD1 is written, and v2 is declared although nothing reads it.
    w.op(M4x3, r(0).m("xyz"), {v(0), c(4)})
        .op(M4x4, r(5), {v(0), c(8)})
        .op(M3x3, r(1).m("xyz"), {v(1), c(12)})
        .op(MOV, oPos(), {t(5)})
        .op(MOV, r(3).m("xyz").sat(), {c(40)})
        .op(ADD, r(6), {t(0).neg(), c(98)})
        .op(DP3, r(7).m("yz"), {t(6), t(6)})
        .op(RSQ, r(5).m("yw"), {t(7).s("y")})
        .op(DST, r(7), {t(7), t(5)})
        .op(DP3, r(5).m("w"), {t(7), c(106)})
        .op(MUL, r(6).m("xyz"), {t(6), t(7).s("w")})
        .op(RCP, r(6).m("w"), {t(5).s("w")})
        .op(SLT, r(5).m("w"), {t(7).s("z"), c(106).s("w")})
        .op(MUL, r(5).m("w"), {t(5).s("w"), t(6).s("w")})
        .op(DP3, r(7).m("x"), {t(1), t(6)})
        .op(MAD, r(3).m("xyz").sat(), {t(5).s("w"), c(42), t(3)})
        .op(LIT, r(7), {t(7)})
        .op(MUL, r(1).m("w"), {t(5).s("w"), t(7).s("y")})
        .op(MAD, r(3).m("xyz").sat(), {t(1).s("w"), c(50), t(3)})
        .op(MOV, r(3).m("w").sat(), {c(35).s("w")})
        .op(MOV, oD(0), {t(3)});
    EXPECT_EQ(Build(), w.end());
}

TEST_F(FfVsBuilderTest, LinearFogFromEyeZWithOneTextureSet) {
    Key(kFvfXyz | (1u << 8), kK2Fog, kFogLinear);
    Stream w = Stream::WithVersion(0xFFFE0101);
    Dcl(w, kPosition, 0, 0);
    Dcl(w, kTexcoord, 0, 1);
    // Fog by depth needs only eye-space z, so one DP4 with c6 replaces the whole M4x3. MAX of z
    // and -z is the absolute value. The MAD equals (end - d) / (end - start) when c34.w is 1 /
    // (end - start) and c34.y is end / (end - start): for start 1 and end 9 these are 0.125 and
    // 1.125, and d = 3 gives 0.75.
    w.op(DP4, r(0).m("z"), {v(0), c(6)})
        .op(M4x4, r(5), {v(0), c(8)})
        .op(MOV, oPos(), {t(5)})
        .op(MOV, oD(0), {c(122).s("zzzz")})
        .op(MOV, oD(1), {c(122).s("xxxx")})
        .op(MAX, r(3).m("w"), {t(0).s("z"), t(0).s("z").neg()})
        .op(MAD, r(3).m("w"), {t(3).s("w").neg(), c(34).s("w"), c(34).s("y")})
        .op(MOV, oFog(), {t(3).s("w")})
        .op(MOV, oT(0).m("xy"), {v(1)});
    EXPECT_EQ(Build(), w.end());
    // `TexcoordSizes` holds four bits per coordinate set with the number of components written, so
    // set 0 with two components is 2.
    EXPECT_EQ(s->TexcoordSizes, 2u);
}

TEST_F(FfVsBuilderTest, PointListWithoutSizeInputOrScaleWritesNoPointSize) {
    Key(kFvfXyz, kK2PointList);
    const std::vector<uint32_t> program = Build();
    // The loop leaves out the version and end tokens. The mask keeps the register type and number
    // and drops the write mask and modifiers, so a write to oPts is found whichever components it
    // names.
    for (size_t i = 1; i + 1 < program.size(); ++i)
        EXPECT_NE(program[i] & 0x70001FFFu, DstToken(oPts()) & 0x70001FFFu) << i;
}

TEST_F(FfVsBuilderTest, IndexedBlendingDeclaresTheIndicesAndWritesThePosition) {
    Key(kFvfXyzB2, (2u << 11) | FFVS_K2_INDEXED_BLEND);
    s->Key[1] = 0x10; // blend indices in the declaration
    decl->BlendWeightCount = 2;
    const std::vector<uint32_t> program = Build();
    bool indices = false, position = false;
    for (size_t i = 1; i + 1 < program.size(); ++i) {
        // A DCL opcode is followed by its usage token, whose low five bits are the usage. Looking
        // ahead to `i + 1` stays in range because the loop stops before the last token.
        indices |= program[i] == 0x0200001Fu && (program[i + 1] & 0x1F) == kUsageBlendIndices;
        position |= (program[i] & 0x70001FFFu) == (DstToken(oPos()) & 0x70001FFFu);
    }
    EXPECT_TRUE(indices);
    EXPECT_TRUE(position);
    EXPECT_EQ(s->UsedMatrixMask, (1ull << 2) | (1ull << 39) | (1ull << 40) | (1ull << 41));
}

TEST_F(FfVsBuilderTest, StageFourReadsItsMatrixFromC128AndAMissingSetIsZero) {
    // Stage 4 transforms its (missing) set with a two-component count: c122 scaled by 0 plus (0, 0, 1, 0).
    Key(kFvfXyz, 0);
    // Five active stages are needed to reach stage 4. `Key[4]` has four bits per stage, with the
    // transform flag lowest, so stage 4 starts at bit 16. `Key[5]` has two bits per stage holding
    // the component count minus one, here 1 at bit 8 for two components, and the number of stages
    // from bit 16.
    s->ActiveStageCount = 5;
    s->Key[4] = 0x1u << 16;
    s->Key[5] = (1u << 8) | (5u << 16);
    const std::vector<uint32_t> program = Build();
    Stream tail = Stream::WithVersion(0xFFFE0101);
    // c122.xxzx is (0, 0, 1, 0), so each DP4 picks the third component of its constant: x becomes
    // c128.z and y becomes c129.z, the translation of a two-component coordinate. The results go
    // to r4 first because both products read the unmodified r3. The first MOV belongs to stage 3,
    // which has no transform and takes the default directly.
    tail.op(MOV, oT(3).m("xy"), {c(122).s("xxxz")})
        .op(MAD, r(3), {c(122), c(122).s("x"), c(122).s("xxzx")})
        .op(DP4, r(4).m("y"), {t(3), c(129)})
        .op(DP4, r(4).m("x"), {t(3), c(128)})
        .op(MOV, r(3), {t(4)})
        .op(MOV, oT(4).m("xy"), {t(3)});
    std::vector<uint32_t> want = tail.end();
    want.erase(want.begin()); // no version token: the program's tail
    ASSERT_GE(program.size(), want.size());
    EXPECT_EQ(std::vector<uint32_t>(program.end() - want.size(), program.end()), want);
    // The routing also has four bits per stage, and here stage n takes output n. The sizes show
    // two components for each of the five stages, with nothing above them.
    EXPECT_EQ(s->TexcoordRouting, 0x76543210u);
    EXPECT_EQ(s->TexcoordSizes, 0x22222u);
}

TEST_F(FfVsBuilderTest, PretransformedProgramPassesTheVertexThrough) {
    Key(0x4 | kFvfDiffuse | 0x80 | (1u << 8), 0);
    uint32_t bytes = 0;
    // Pretransformed vertices go through a builder of their own, so `Build` cannot be used here.
    // The position passes unchanged, and the fog factor comes from the alpha of the specular
    // colour, v2.w.
    ASSERT_EQ(BuildPretransformedVertexShader(&device, tokens.data(), &bytes), 1u);
    Stream w = Stream::WithVersion(0xFFFE0101);
    Dcl(w, 9, 0, 0); // POSITIONT
    Dcl(w, kColor, 0, 1);
    Dcl(w, kColor, 1, 2);
    Dcl(w, kTexcoord, 0, 3);
    w.op(MOV, oPos(), {v(0)})
        .op(MOV, oD(0), {v(1)})
        .op(MOV, oD(1), {v(2)})
        .op(MOV, oFog(), {v(2).s("w")})
        .op(MOV, oT(0).m("xy"), {v(3)});
    EXPECT_EQ(std::vector<uint32_t>(tokens.begin(), tokens.begin() + bytes / 4), w.end());
}

// ---- numeric equivalence through the reference interpreter

using M4 = std::array<double, 16>;
using V4 = std::array<double, 4>;

// Matrices are row-major and vectors are rows, as in Direct3D, so `Mul(a, b)` applies `a` first
// and then `b`. The sums accumulate in `r`, which therefore has to start at zero.
M4 Mul(const M4& a, const M4& b) {
    M4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
}
// Row vector times matrix. Elements 12 to 14 are the translation and count only as far as v[3]
// does: points pass 1 there and directions pass 0.
V4 Row(const V4& v, const M4& m) {
    V4 r{};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            r[j] += v[k] * m[4 * k + j];
    return r;
}
double Dot3(const V4& a, const V4& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// Normalises x, y and z and returns 0 in w, so that the result can go through `Row` as a
// direction. The length must not be zero, as there is no guard for the division.
V4 Normalize(V4 v) {
    const double l = std::sqrt(Dot3(v, v));
    return {v[0] / l, v[1] / l, v[2] / l, 0};
}

struct Scene {
    M4 world, view, projection;
};

Scene MakeScene() {
    // The world matrix is neither orthogonal nor uniformly scaled, so a normal transformed by the
    // matrix itself instead of its inverse transpose would come out differently. The view rotates
    // about x (0.8, 0.6) and translates. The projection copies eye z into w and maps z = 0.1 to
    // depth 0 and z = 10.1 to depth 1.
    Scene sc{};
    sc.world = {0.9, 0.1, 0.0, 0, -0.1, 0.9, 0.2, 0, 0.0, -0.2, 1.1, 0, 0.5, -0.25, 2.0, 1};
    sc.view = {1, 0, 0, 0, 0, 0.8, 0.6, 0, 0, -0.6, 0.8, 0, 0.1, 0.2, 3.0, 1};
    sc.projection = {1.2, 0, 0, 0, 0, 1.6, 0, 0, 0, 0, 1.01, 1, 0, 0, -0.101, 0};
    return sc;
}

struct NumericTest : FfVsBuilderTest {
    Scene sc = MakeScene();
    // Puts the scene, the material and the ambient colour into the state. It writes only world
    // matrix 0, so blending tests must store the others themselves. `Ambient` is 0xAARRGGBB, which
    // is why the models use 0x20, 0x40 and 0x60 over 255 for red, green and blue.
    void Load() {
        for (int i = 0; i < 16; ++i) {
            s->WorldMatrices[0][i] = static_cast<float>(sc.world[i]);
            s->ViewMatrix[i] = static_cast<float>(sc.view[i]);
            s->ProjectionMatrix[i] = static_cast<float>(sc.projection[i]);
        }
        // diffuse, ambient, specular, emissive, power
        const float material[17] = {0.8f, 0.6f, 0.4f,  0.5f,  0.2f, 0.3f, 0.1f, 1.0f, 0.9f,
                                    0.7f, 0.5f, 0.25f, 0.05f, 0.0f, 0.1f, 0.0f, 12.0f};
        std::memcpy(s->Material, material, sizeof material);
        s->Ambient = 0xFF204060;
        // Every change bit is set so that the next upload takes the whole state as new. Tests that
        // loop call `Load` again for each case for the same reason.
        s->TransformLightChanges = 0xFFFFFFFF;
        s->ConstantChanges[0] = 0xFFFFFFFF;
        std::memset(s->LightSlotPosition, 0xFF, sizeof s->LightSlotPosition);
    }
    interp::Outputs Run(const interp::Vec4& position, const interp::Vec4& normal) {
        // The program is built first because the build fills `UsageMask`, which the node must
        // carry into the upload. The constants are copied only after the upload has written them.
        std::vector<uint32_t> program = Build();
        FFVS_PROGRAM_NODE node{};
        node.UsageMask = s->UsageMask;
        UploadFixedVertexConstants(&device, &node);
        interp::Inputs in;
        // All 256 constants are copied, more than the 96 that vs_1_1 guarantees, because programs
        // here read registers as high as c129.
        for (uint32_t r = 0; r < 256; ++r)
            for (uint32_t i = 0; i < 4; ++i)
                in.C[r][i] = s->Constants[r][i];
        in.V[0] = position;
        // `normal` is simply whatever the program declares as v1. The point scale test passes its
        // point size through it, and programs without a second input get zeros.
        in.V[1] = normal;
        interp::Outputs out;
        std::string error;
        EXPECT_TRUE(interp::RunReference(program, in, &out, &error)) << error;
        return out;
    }
    V4 Eye(const V4& p) const { return Row(p, Mul(sc.world, sc.view)); }
    V4 EyeNormal(const V4& n) const {
        // The normal by the inverse transpose of the world-view; for these matrices the upper 3x3 is invertible.
        const M4 wv = Mul(sc.world, sc.view);
        const double a = wv[0], b = wv[1], c = wv[2], d = wv[4], e = wv[5], f = wv[6], g = wv[8], h = wv[9], i = wv[10];
        const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        // cofactor matrix / det = inverse transpose
        const double co[9] = {(e * i - f * h),  -(d * i - f * g), (d * h - e * g),  -(b * i - c * h), (a * i - c * g),
                              -(a * h - b * g), (b * f - c * e),  -(a * f - c * d), (a * e - b * d)};
        V4 r{};
        // Row vector times the cofactor matrix. Dividing by the determinant matters even though
        // the result is normalised afterwards: the length cancels, but a negative determinant
        // would otherwise leave the normal reversed.
        for (int col = 0; col < 3; ++col)
            r[col] = (n[0] * co[0 + col] + n[1] * co[3 + col] + n[2] * co[6 + col]) / det;
        return Normalize(r);
    }
};

void ExpectNear(const interp::Vec4& got, const V4& want, uint32_t count, double tolerance, const char* what) {
    // The tolerance is absolute up to a magnitude of 1 and relative above it: with 1e-4, an
    // expected 5.0 may be off by 5e-4 and an expected 0.2 by 1e-4. A tolerance of 0 demands
    // equality. `count` leaves out components the program does not write.
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i]))) << what << " component " << i;
}

TEST_F(NumericTest, ClipPositionMatchesTheTransformChain) {
    Key(kFvfXyz, 0);
    Load();
    const V4 p{0.3, -0.7, 1.9, 1};
    const interp::Outputs out = Run({0.3f, -0.7f, 1.9f, 1.0f}, {});
    // For this vertex the eye-space position is (0.94, -3.154, 5.422). The projection makes that
    // (1.128, -5.0464, 5.37522, 5.422), with w equal to the eye depth. The same vertex serves most
    // of the numeric tests below.
    const V4 clip = Row(p, Mul(Mul(sc.world, sc.view), sc.projection));
    ExpectNear(out.Value[interp::kOutPosition], clip, 4, 1e-4, "position");
}

// A stage whose coordinate index names a set the vertex does not have reads the default coordinates of a missing
// input, (0, 0), from the output of that set; the sets the vertex has pass as they are.
TEST_F(NumericTest, AStageOnAMissingSetReadsTheDefaultCoordinates) {
    constexpr uint32_t kFvfTex1 = 0x100;
    struct Case {
        const char* name;
        uint32_t fvf, stages, indices; // indices: three bits per stage (D3DTSS_TEXCOORDINDEX)
        uint32_t defaulted;            // outputs holding (0, 0)
    };
    // In the third case two stages share the missing set 3, so output 3 is filled once and outputs
    // 1 and 2 stay unwritten. In the last case both stages read a set that exists, and nothing is
    // defaulted.
    const Case cases[] = {
        {"no set, stage 0 on set 0", kFvfXyz, 1, 0, 0x1},
        {"one set, stage 1 on set 1", kFvfXyz | kFvfTex1, 2, 0 | 1u << 3, 0x2},
        {"one set, stages 1 and 2 on set 3", kFvfXyz | kFvfTex1, 3, 0 | 3u << 3 | 3u << 6, 0x8},
        {"one set, both stages on it", kFvfXyz | kFvfTex1, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key(c.fvf, 0);
        s->Key[6] = c.indices;
        s->ActiveStageCount = c.stages;
        Load();
        std::vector<uint32_t> program = Build();
        FFVS_PROGRAM_NODE node{};
        node.UsageMask = s->UsageMask;
        UploadFixedVertexConstants(&device, &node);
        interp::Inputs in;
        for (uint32_t r = 0; r < 256; ++r)
            for (uint32_t i = 0; i < 4; ++i)
                in.C[r][i] = s->Constants[r][i];
        // Every input register gets the same nonzero values, so a default of (0, 0) cannot come
        // from reading some undeclared register by accident. The values are exact in binary, which
        // allows the comparisons below a tolerance of 0.
        for (interp::Vec4& v : in.V)
            v = {0.375f, -0.625f, 0.5f, 1.0f};
        interp::Outputs out;
        std::string error;
        ASSERT_TRUE(interp::RunReference(program, in, &out, &error)) << error;
        const uint32_t sets = (c.fvf >> 8) & 0xF;
        for (uint32_t set = 0; set < 8; ++set) {
            SCOPED_TRACE("output of set " + std::to_string(set));
            if ((c.defaulted >> set & 1) != 0) {
                EXPECT_EQ(out.Mask[interp::kOutTex0 + set], 0x3u);
                ExpectNear(out.Value[interp::kOutTex0 + set], {0, 0, 0, 0}, 2, 0, "default coordinates");
            } else if (set < sets) {
                EXPECT_EQ(out.Mask[interp::kOutTex0 + set], 0x3u);
                ExpectNear(out.Value[interp::kOutTex0 + set], {0.375, -0.625, 0, 0}, 2, 0, "the vertex's set");
            } else {
                // A set that is neither in the vertex nor named by a stage must not be written at
                // all, not even with zeros.
                EXPECT_EQ(out.Mask[interp::kOutTex0 + set], 0u);
            }
        }
        // Two components for each set written, passed or defaulted.
        uint32_t sizes = 0;
        // For the case with sets 0 and 3 this gives 0x2002.
        for (uint32_t set = 0; set < 8; ++set)
            if (set < sets || (c.defaulted >> set & 1) != 0)
                sizes |= 2u << (4 * set);
        EXPECT_EQ(s->TexcoordSizes, sizes);
    }
}

TEST_F(NumericTest, FogModesFollowTheirFormulas) {
    struct Row {
        uint32_t mode;
        bool range;
    };
    for (const Row row : {Row{kFogLinear, false}, Row{kFogExp, false}, Row{kFogExp2, false}, Row{kFogLinear, true},
                          Row{kFogExp, true}, Row{kFogExp2, true}}) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " range " << row.range);
        Key(kFvfXyz, kK2Fog | (row.range ? kK2RangeFog : 0), row.mode);
        s->FogMode = row.mode == kFogLinear ? 3 : row.mode == kFogExp ? 1 : 2; // D3DFOG_* of the vertex mode
        const float start = 1.0f, end = 9.0f, density = 0.2f;
        // Render states are stored as 32-bit words, so the floats are copied bit by bit; an
        // assignment would convert 1.0f to the integer 1.
        std::memcpy(&context->renderStates[36], &start, 4); // D3DRS_FOGSTART
        std::memcpy(&context->renderStates[37], &end, 4);   // D3DRS_FOGEND
        std::memcpy(&context->renderStates[38], &density, 4);
        Load();
        const V4 p{0.3, -0.7, 1.9, 1};
        const interp::Outputs out = Run({0.3f, -0.7f, 1.9f, 1.0f}, {});
        const V4 e = Eye(p);
        // Range fog uses the full distance to the eye, about 6.343 for this vertex, and plain fog
        // the depth 5.422. Linear fog from 1 to 9 therefore gives about 0.332 with range and 0.447
        // without, far enough apart for the tolerance to tell them from each other.
        const double d = row.range ? std::sqrt(Dot3(e, e)) : std::fabs(e[2]);
        const double fog = row.mode == kFogLinear ? (end - d) / (end - start)
                           : row.mode == kFogExp  ? std::exp(-d * density)
                                                  : std::exp(-(d * density) * (d * density));
        EXPECT_NEAR(out.Value[1][0], fog, 1e-3);
    }
}

TEST_F(NumericTest, DirectionalAndPointLightsLightTheVertex) {
    // Diffuse and specular (local viewer) of one directional and one point light with attenuation.
    // Normalised normals: the reference normalises the eye-space normal.
    Key(kFvfXyz | kFvfNormal, kK2Lighting | kK2Specular | kK2Normalize | kK2LocalViewer | kOneDirectional | kOnePoint);
    // The direction (0.36, -0.48, 0.8) comes after twelve colour values and three unused position
    // values. The point light below it has position (1, 2, 1.5), range 100 and attenuation factors
    // 1, 0.1 and 0.01.
    Light(0, kLightDirectional, {0.9f, 0.8f, 0.7f,  1,      0.5f, 0.5f, 0.5f, 1, 0.1f, 0.1f, 0.1f, 1, 0,
                                 0,    0,    0.36f, -0.48f, 0.8f, 0,    0,    0, 0,    0,    0,    0});
    Light(1, kLightPoint, {0.6f, 0.7f, 0.9f, 1, 0.4f, 0.4f,   0.4f, 1,    0.05f, 0.05f, 0.05f, 1, 1.0f,
                           2.0f, 1.5f, 0,    0, 0,    100.0f, 0,    1.0f, 0.1f,  0.01f, 0,     0});
    Load();
    const V4 p{0.3, -0.7, 1.9, 1}, n{0.2, 0.3, -0.9, 0};
    const interp::Outputs out = Run({0.3f, -0.7f, 1.9f, 1.0f}, {0.2f, 0.3f, -0.9f, 0.0f});
    // The pipeline in double: eye space, the lights' ambient, diffuse and specular (half vector to the eye).
    const M4 view = sc.view;
    const V4 e = Eye(p), nn = EyeNormal(n);
    const V4 toEye = Normalize({-e[0], -e[1], -e[2], 0});
    const double md[3] = {0.8, 0.6, 0.4}, ma[3] = {0.2, 0.3, 0.1}, ms[3] = {0.9, 0.7, 0.5}, me[3] = {0.05, 0, 0.1};
    const double ambient[3] = {0x20 / 255.0, 0x40 / 255.0, 0x60 / 255.0};
    V4 diffuse{}, specular{};
    for (int i = 0; i < 3; ++i)
        diffuse[i] = ma[i] * ambient[i] + me[i];
    // Adds one light to both sums. The ambient part is attenuated along with the diffuse part. The
    // exponent 12 is the material's power from `Load`.
    auto light = [&](const V4& toLight, double att, const double* ld, const double* ls, const double* la) {
        const double ndl = Dot3(nn, toLight);
        const V4 h = Normalize({toLight[0] + toEye[0], toLight[1] + toEye[1], toLight[2] + toEye[2], 0});
        const double ndh = Dot3(nn, h);
        for (int i = 0; i < 3; ++i) {
            diffuse[i] += att * (la[i] * ma[i] + std::max(ndl, 0.0) * ld[i] * md[i]);
            // LIT gives no specular when either N.L or N.H is not positive, so a light behind the
            // surface adds no highlight even where the half vector faces the normal.
            if (ndl > 0 && ndh > 0)
                specular[i] += att * std::pow(ndh, 12.0) * ls[i] * ms[i];
        }
    };
    {
        // A direction has w = 0, so the view's translation does not touch it. It points away from
        // the light, hence the negation to get the vector towards the light.
        const V4 dir = Row({0.36, -0.48, 0.8, 0}, view);
        const double ld[3] = {0.9, 0.8, 0.7}, ls[3] = {0.5, 0.5, 0.5}, la[3] = {0.1, 0.1, 0.1};
        light(Normalize({-dir[0], -dir[1], -dir[2], 0}), 1.0, ld, ls, la);
    }
    {
        // The position has w = 1 and does take the translation, ending at (1.1, 0.9, 5.4) in eye
        // space. The distance to the vertex is about 4.057, so the attenuation is 1 / (1 + 0.406 +
        // 0.165), about 0.637.
        const V4 pos = Row({1.0, 2.0, 1.5, 1}, view);
        const V4 l{pos[0] - e[0], pos[1] - e[1], pos[2] - e[2], 0};
        const double dist = std::sqrt(Dot3(l, l));
        const double ld[3] = {0.6, 0.7, 0.9}, ls[3] = {0.4, 0.4, 0.4}, la[3] = {0.05, 0.05, 0.05};
        light(Normalize(l), 1.0 / (1.0 + 0.1 * dist + 0.01 * dist * dist), ld, ls, la);
    }
    // The program saturates after each light, the model once at the end. Both agree because no
    // light adds a negative amount: once a sum has reached 1 it stays there.
    for (int i = 0; i < 3; ++i) {
        diffuse[i] = std::min(diffuse[i], 1.0);
        specular[i] = std::min(specular[i], 1.0);
    }
    // Alpha comes from the material alone, 0.5 for diffuse and 0.25 for specular; the lights add
    // nothing to it.
    diffuse[3] = 0.5;
    specular[3] = 0.25;
    ExpectNear(out.Value[interp::kOutColor0], diffuse, 4, 1e-3, "diffuse");
    ExpectNear(out.Value[interp::kOutColor0 + 1], specular, 4, 1e-3, "specular");
}

TEST_F(NumericTest, ADistantViewerTakesTheHalfVectorFromTheViewDirection) {
    // Without D3DRS_LOCALVIEWER the viewer is taken at infinity on the eye's -z side: the half vector is the
    // light direction plus (0, 0, -1), normalised, whatever the vertex's position.
    Key(kFvfXyz | kFvfNormal, kK2Lighting | kK2Specular | kK2Normalize | kOneDirectional);
    // The specular and ambient colours differ in each channel here, so a swapped channel would
    // show.
    Light(0, kLightDirectional, {0.9f, 0.8f, 0.7f, 1,     0.5f, 0.6f, 0.7f, 1, 0.1f, 0.2f, 0.3f, 1, 0,
                                 0,    0,    0.2f, -0.3f, 0.9f, 0,    0,    0, 0,    0,    0,    0});
    Load();
    const V4 n{0.1, 0.2, -0.95, 0};
    const interp::Outputs out = Run({0.3f, -0.7f, 1.9f, 1.0f}, {0.1f, 0.2f, -0.95f, 0.0f});
    const V4 nn = EyeNormal(n);
    const V4 dir = Row({0.2, -0.3, 0.9, 0}, sc.view);
    const V4 toLight = Normalize({-dir[0], -dir[1], -dir[2], 0});
    const V4 h = Normalize({toLight[0], toLight[1], toLight[2] - 1.0, 0});
    const double ndl = Dot3(nn, toLight), ndh = Dot3(nn, h);
    const double md[3] = {0.8, 0.6, 0.4}, ma[3] = {0.2, 0.3, 0.1}, ms[3] = {0.9, 0.7, 0.5}, me[3] = {0.05, 0, 0.1};
    const double ambient[3] = {0x20 / 255.0, 0x40 / 255.0, 0x60 / 255.0};
    const double ld[3] = {0.9, 0.8, 0.7}, ls[3] = {0.5, 0.6, 0.7}, la[3] = {0.1, 0.2, 0.3};
    // The sums below have no clamp at zero and no test for a back-facing light, so the model holds
    // only when both products are positive. These checks stop the test if a changed light or
    // normal breaks that.
    ASSERT_GT(ndl, 0.0);
    ASSERT_GT(ndh, 0.0);
    V4 diffuse{}, specular{};
    for (int i = 0; i < 3; ++i) {
        diffuse[i] = std::min(1.0, ma[i] * ambient[i] + me[i] + la[i] * ma[i] + ndl * ld[i] * md[i]);
        specular[i] = std::min(1.0, std::pow(ndh, 12.0) * ls[i] * ms[i]);
    }
    diffuse[3] = 0.5;
    specular[3] = 0.25;
    ExpectNear(out.Value[interp::kOutColor0], diffuse, 4, 1e-3, "diffuse");
    ExpectNear(out.Value[interp::kOutColor0 + 1], specular, 4, 1e-3, "specular");
}

// The weight element's components past the blend weights, as the fetch gives them: FLOAT2 fills (z, w) with
// (0, 1), a D3DCOLOR carries its blue and alpha bytes (alpha 0 here), a FLOAT4 whatever the vertex holds. The last
// matrix weighs one minus the weights the state names, whatever they are.
struct FurtherWeightComponents {
    // `z` and `w` are the third and fourth components of v1. None of the values used equals the
    // expected last weight of 0.3, so a program that took that weight from the vertex would miss
    // the position.
    const char* name;
    float z, w;
};
const FurtherWeightComponents kFurtherWeightComponents[] = {
    {"FLOAT2 (the fetch's 0 and 1)", 0.0f, 1.0f},
    {"D3DCOLOR of alpha 0", 0.25f, 0.0f},
    {"FLOAT4 of other values", 0.375f, 0.625f},
};

TEST_F(NumericTest, TwoBlendWeightsMixThreeWorldMatrices) {
    for (const FurtherWeightComponents& further : kFurtherWeightComponents) {
        SCOPED_TRACE(further.name);
        Key(kFvfXyzB2, 2u << 11);
        decl->BlendWeightCount = 2;
        Load();
        const Scene other = MakeScene();
        M4 w1 = other.world, w2 = other.world;
        // Each matrix moves the vertex to a different place: the second shifts x by 1, the third
        // shifts y by -0.5 and scales x differently. Mixing up matrices or weights therefore
        // changes the result. They are stored after `Load`, which fills only matrix 0.
        w1[12] += 1.0;
        w2[13] -= 0.5;
        w2[0] = 1.3;
        for (int i = 0; i < 16; ++i) {
            s->WorldMatrices[1][i] = static_cast<float>(w1[i]);
            s->WorldMatrices[2][i] = static_cast<float>(w2[i]);
        }
        s->BlendWeightCount = 2;
        const V4 p{0.3, -0.7, 1.9, 1};
        // v1 carries the two weights; the third is 1 - 0.2 - 0.5.
        std::vector<uint32_t> program = Build();
        FFVS_PROGRAM_NODE node{};
        node.UsageMask = s->UsageMask;
        UploadFixedVertexConstants(&device, &node);
        interp::Inputs in;
        for (uint32_t r = 0; r < 256; ++r)
            for (uint32_t i = 0; i < 4; ++i)
                in.C[r][i] = s->Constants[r][i];
        in.V[0] = {0.3f, -0.7f, 1.9f, 1.0f};
        in.V[1] = {0.2f, 0.5f, further.z, further.w};
        interp::Outputs out;
        std::string error;
        ASSERT_TRUE(interp::RunReference(program, in, &out, &error)) << error;
        // The clip positions are blended, not the matrices. As the transform is linear, this gives
        // the same point as blending in world space and then applying view and projection.
        const M4 vp = Mul(sc.view, sc.projection);
        const V4 a = Row(p, Mul(sc.world, vp)), b = Row(p, Mul(w1, vp)), c = Row(p, Mul(w2, vp));
        V4 want{};
        for (int i = 0; i < 4; ++i)
            want[i] = 0.2 * a[i] + 0.5 * b[i] + 0.3 * c[i];
        ExpectNear(out.Value[interp::kOutPosition], want, 4, 1e-4, "blended position");
    }
}

// Indexed blending: slot m uses world matrix (index m), the last slot weighs one minus the others; the blended
// position is the weighted sum of the slots' clip positions (Direct3D 9's D3DRS_INDEXEDVERTEXBLENDENABLE).
struct IndexedCase {
    const char* name;
    uint32_t blendField; // D3DRS_VERTEXBLEND weights (0: D3DVBF_0WEIGHTS)
    bool color;          // indices as a D3DCOLOR
    uint32_t indices[4];
};
// The cases cover the largest and smallest number of slots, both index formats, a matrix used
// twice and an index out of range. Entries of `indices` beyond the slots in use must have no
// effect, such as the 3 in the case with two slots of one matrix.
const IndexedCase kIndexedCases[] = {
    {"three weights, four slots", 3, false, {2, 0, 3, 1}},
    {"one weight, two slots, D3DCOLOR", 1, true, {3, 1, 0, 0}},
    {"no weight, one slot", 0, false, {2, 0, 0, 0}},
    {"two slots of one matrix", 2, false, {1, 1, 3, 0}},
    {"an index past the matrices takes world matrix 0", 1, false, {9, 2, 0, 0}},
};

TEST_F(NumericTest, IndexedBlendingUsesTheMatricesTheIndicesName) {
    M4 worlds[4] = {sc.world, sc.world, sc.world, sc.world};
    worlds[1][12] += 1.0;
    worlds[2][13] -= 0.5;
    worlds[2][0] = 1.3;
    worlds[3][14] += 0.75;
    worlds[3][5] = 0.6;
    const double weights[3] = {0.2, 0.5, 0.125};
    for (const IndexedCase& ic : kIndexedCases)
        for (const float further : {1.0f, 0.0f, 0.625f}) {
            // The weight element's fourth component: the fetch's 1 for FLOAT3, a D3DCOLOR's alpha of 0, a FLOAT4's w.
            SCOPED_TRACE(std::string(ic.name) + ", fourth weight component " + std::to_string(further));
            Key(kFvfXyzB2, (ic.blendField << 11) | FFVS_K2_INDEXED_BLEND | (ic.color ? FFVS_K2_INDEXED_COLOR : 0));
            s->Key[1] = 0x10;
            // The declaration offers three weights in every case while the key may name fewer. The
            // last slot must follow the key: with one weight its share is 1 - 0.2 = 0.8, not the
            // 0.5 that stands in v1.y.
            decl->BlendWeightCount = 3;
            Load();
            for (int m = 1; m < 4; ++m)
                for (int i = 0; i < 16; ++i)
                    s->WorldMatrices[m][i] = static_cast<float>(worlds[m][i]);
            std::vector<uint32_t> program = Build();
            FFVS_PROGRAM_NODE node{};
            node.UsageMask = s->UsageMask;
            UploadFixedVertexConstants(&device, &node);
            interp::Inputs in;
            for (uint32_t r = 0; r < 256; ++r)
                for (uint32_t i = 0; i < 4; ++i)
                    in.C[r][i] = s->Constants[r][i];
            in.V[0] = {0.3f, -0.7f, 1.9f, 1.0f};
            in.V[1] = {0.2f, 0.5f, 0.125f, further};
            // UBYTE4 gives the bytes; a D3DCOLOR gives (byte 2, byte 1, byte 0, byte 3) / 255.
            const uint32_t* b = ic.indices;
            // For the indices {3, 1, 0, 0} as a D3DCOLOR the register holds (0, 1/255, 3/255, 0).
            // The program has to scale by 255 and swap x and z back before it can choose matrices.
            in.V[2] = ic.color ? interp::Vec4{b[2] / 255.0f, b[1] / 255.0f, b[0] / 255.0f, b[3] / 255.0f}
                               : interp::Vec4{float(b[0]), float(b[1]), float(b[2]), float(b[3])};
            interp::Outputs out;
            std::string error;
            ASSERT_TRUE(interp::RunReference(program, in, &out, &error)) << error;
            const V4 p{0.3, -0.7, 1.9, 1};
            const M4 vp = Mul(sc.view, sc.projection);
            const uint32_t slots = ic.blendField + 1;
            V4 want{};
            double rest = 1;
            // `rest` starts at 1 and loses each weight as it is used. Four slots get 0.2, 0.5,
            // 0.125 and 0.175, and a single slot gets 1, which is the case without weights.
            for (uint32_t m = 0; m < slots; ++m) {
                const double w = m + 1 == slots ? rest : weights[m];
                rest -= w;
                // World matrices 0 to 3 are available here, and a larger index falls back to
                // matrix 0, so 9 selects the same matrix as 0.
                const V4 clip = Row(p, Mul(worlds[b[m] < 4 ? b[m] : 0], vp));
                for (int i = 0; i < 4; ++i)
                    want[i] += w * clip[i];
            }
            ExpectNear(out.Value[interp::kOutPosition], want, 4, 1e-4, "blended position");
        }
}

TEST_F(NumericTest, PointScaleFollowsTheDistanceFormula) {
    // Ss = Vh * Si * sqrt(1 / (A + B De + C De^2)) with De the eye distance.
    Key(kFvfXyz | 0x20, kK2PointList | 0x100);
    context->viewport.height = 480;
    const float size = 4.0f;
    // The state's size is 4 while the vertex brings 3 in v1. The expected value uses 3, so a
    // program that preferred the render state would fail.
    std::memcpy(&context->renderStates[154], &size, 4); // D3DRS_POINTSIZE, used without a size input
    s->PointScale[0] = 0.5f;
    s->PointScale[1] = 0.25f;
    s->PointScale[2] = 0.125f;
    Load();
    const V4 p{0.3, -0.7, 1.9, 1};
    const interp::Outputs out = Run({0.3f, -0.7f, 1.9f, 1.0f}, {3.0f, 0, 0, 0}); // v1 is the point size
    const V4 e = Eye(p);
    const double d = std::sqrt(Dot3(e, e));
    // With a distance of about 6.343 the polynomial is about 7.114, so the size comes to 480 * 3 /
    // 2.667, close to 540. The tolerance is scaled by the viewport height like the result.
    EXPECT_NEAR(out.Value[2][0], 480.0 * 3.0 * std::sqrt(1.0 / (0.5 + 0.25 * d + 0.125 * d * d)), 1e-3 * 480.0);
}

TEST_F(NumericTest, CameraSpacePositionThroughTheTextureMatrix) {
    // Stage 0 generates the eye-space position and transforms it with a three-component count.
    Key(kFvfXyz, 0);
    s->ActiveStageCount = 1;
    s->Key[4] = 0x3;              // transform, generation 1 (camera-space position)
    s->Key[5] = 0x2 | (1u << 16); // count 3
    // Row-major like the other matrices, with (0.25, 0.5, 0.75) as its translation row. The eye
    // position enters with w = 1, so the translation counts: x is 0.94 * 0.5 + 5.422 * 0.1 + 0.25
    // = 1.2622.
    const M4 texture{0.5, 0.1, 0.0, 0.3, 0.0, 0.5, 0.2, 0.0, 0.1, 0.0, 0.5, 0.0, 0.25, 0.5, 0.75, 1.0};
    for (int i = 0; i < 16; ++i)
        s->TextureMatrices[0][i] = static_cast<float>(texture[i]);
    Load();
    const V4 p{0.3, -0.7, 1.9, 1};
    const interp::Outputs out = Run({0.3f, -0.7f, 1.9f, 1.0f}, {});
    const V4 e = Eye(p);
    const V4 want = Row({e[0], e[1], e[2], 1.0}, texture);
    ExpectNear(out.Value[interp::kOutTex0], want, 3, 1e-4, "coordinate");
    // A count of three writes x, y and z and leaves w alone. The recorded size has to match the
    // components written.
    EXPECT_EQ(out.Mask[interp::kOutTex0], 0x7);
    EXPECT_EQ(s->TexcoordSizes, 3u);
}

TEST_F(NumericTest, SpotLightConeAndFalloff) {
    // Diffuse of one spot light: attenuation times ((cos rho - cos(phi/2)) / (cos(theta/2) - cos(phi/2)))^falloff
    // inside the penumbra.
    Key(kFvfXyz | kFvfNormal, kK2Lighting | kK2Normalize | kOneSpot);
    const float theta = 0.6f, phi = 1.4f;
    // The light's specular and ambient colours are black and its attenuation factors are 1, 0 and
    // 0, so the cone factor and N.L alone scale its diffuse colour. The last values are a range of
    // 100, a falloff of 2, and the two cone angles.
    Light(0, kLightSpot, {1.0f,  1.0f, 1.0f, 1,    0,     0,      0,    1,    0,    0,    0,     1,  0.5f,
                          -2.0f, 4.0f, 0.0f, 0.8f, -0.6f, 100.0f, 2.0f, 1.0f, 0.0f, 0.0f, theta, phi});
    Load();
    const V4 p{0.3, -0.7, 1.9, 1}, n{0.2, 0.3, -0.9, 0};
    const interp::Outputs out = Run({0.3f, -0.7f, 1.9f, 1.0f}, {0.2f, 0.3f, -0.9f, 0.0f});
    const V4 e = Eye(p), nn = EyeNormal(n);
    const V4 pos = Row({0.5, -2.0, 4.0, 1}, sc.view);
    const V4 dir = Normalize(Row({0.0, 0.8, -0.6, 0}, sc.view));
    const V4 l = Normalize({pos[0] - e[0], pos[1] - e[1], pos[2] - e[2], 0});
    // `l` points from the vertex to the light and `dir` away from the light, so the sign is
    // reversed to get the cosine of the angle off the cone's axis. A larger cosine means closer to
    // the axis, which is why `cosTheta` of the inner cone exceeds `cosPhi`.
    const double rho = -Dot3(l, dir);
    const double cosTheta = std::cos(theta / 2.0), cosPhi = std::cos(phi / 2.0);
    // Below `cosPhi` the base of the power would be negative, and above `cosTheta` it would exceed
    // 1. The formula without clamps is valid only between the two.
    ASSERT_GT(rho, cosPhi);
    ASSERT_LT(rho, cosTheta); // inside the penumbra, where the falloff shapes the factor
    const double spot = std::pow((rho - cosPhi) / (cosTheta - cosPhi), 2.0);
    const double md[3] = {0.8, 0.6, 0.4}, ma[3] = {0.2, 0.3, 0.1}, me[3] = {0.05, 0, 0.1};
    const double ambient[3] = {0x20 / 255.0, 0x40 / 255.0, 0x60 / 255.0};
    V4 want{};
    for (int i = 0; i < 3; ++i)
        want[i] = std::min(1.0, ma[i] * ambient[i] + me[i] + spot * std::max(0.0, Dot3(nn, l)) * md[i]);
    want[3] = 0.5;
    ExpectNear(out.Value[interp::kOutColor0], want, 4, 1e-3, "diffuse");
}

// ---- bounds: the largest setup fits its buffer

TEST_F(FfVsBuilderTest, EightSpotLightsWithEverythingFit) {
    // 0xAAAA0000 puts the value 2 into the two format bits of each of the eight coordinate sets,
    // which is D3DFVF's code for four components. Together with 8u << 8 this declares eight sets
    // of the largest size.
    Key(kFvfXyzB2 | kFvfNormal | kFvfDiffuse | 0x80 | 0x20 | (8u << 8) | 0xAAAA0000u,
        kK2Lighting | kK2Specular | kK2LocalViewer | 0x10 | kK2Fog | kK2RangeFog | kK2PointList | 0x100 | (3u << 11) |
            (8u * kOneSpot),
        kFogExp2 | 0x3FC);
    // Agrees with the three blend weights that 3u << 11 names in the key.
    decl->BlendWeightCount = 3;
    s->ColorVertex = 1;
    // The sources 1 and 2 are D3DMCS_COLOR1 and D3DMCS_COLOR2. The material colours therefore come
    // from the vertex's diffuse and specular colours, both of which the format above includes.
    s->MaterialSource[0] = 1;
    s->MaterialSource[1] = 2;
    s->MaterialSource[2] = 1;
    s->MaterialSource[3] = 2;
    s->LightTypeMask[1] = 0xFF;
    s->ActiveStageCount = 8;
    // Each group of four bits is 9: the transform flag in bit 0 and the generation mode 4 above
    // it. In `Key[5]` the sixteen set bits give a count of four components on all eight stages.
    s->Key[4] = 0x99999999; // sphere map with a transform on every stage
    s->Key[5] = 0xFFFF | (8u << 16);
    uint32_t bytes = 0;
    // This has to be a fatal check: after a failed build `bytes` could still be 0, and `bytes / 4
    // - 1` would wrap round to an index far outside the buffer.
    ASSERT_EQ(BuildFixedVertexShader(&device, tokens.data(), &bytes), 1u);
    EXPECT_LE(bytes, FFVS_TOKEN_BUFFER_BYTES);
    // The end token must be the last one counted in `bytes`, which shows that the reported length
    // covers a complete program.
    EXPECT_EQ(tokens[bytes / 4 - 1], kEnd);
    EXPECT_EQ(s->TexcoordRouting, 0x76543210u);
    EXPECT_EQ(s->TexcoordSizes, 0x44444444u);
}

} // namespace
