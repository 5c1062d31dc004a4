// The fixed-function vertex constant upload against a double-precision reference of the row-vector pipeline:
// matrix blocks, light and material registers, render-state registers, the dirty-bit flags and the NaN guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/state/ff_state.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/swgeom/math_ops.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

namespace {

using Mat = std::array<double, 16>;

// Row-major product: element i,j sums row i of a against column j of b. With row vectors the left
// factor applies first, so Multiply(world, view) takes a point through world and then view;
// swapping the arguments changes the expected values.
Mat Multiply(const Mat& a, const Mat& b) {
    Mat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    return r;
}
// Moves each column of a row-major matrix into one run of four elements. ExpectBlock reads four
// elements per register, so a transposed reference means that each register holds one matrix
// column, ready for a dot product with a row vector.
Mat Transpose(const Mat& a) {
    Mat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[j * 4 + i] = a[i * 4 + j];
    return r;
}
Mat Identity() {
    Mat r{};
    // Index i * 5 walks the diagonal: 0, 5, 10, 15.
    for (int i = 0; i < 4; ++i)
        r[i * 5] = 1;
    return r;
}
// Gauss-Jordan with partial pivoting; the identity for a singular matrix.
Mat Invert(Mat a) {
    Mat r = Identity();
    for (int c = 0; c < 4; ++c) {
        // Picks the row at or below c with the largest magnitude in this column, which keeps the
        // later division from amplifying rounding error.
        int p = c;
        for (int i = c + 1; i < 4; ++i)
            if (std::fabs(a[i * 4 + c]) > std::fabs(a[p * 4 + c]))
                p = i;
        // Only an exact zero pivot counts as singular, and the partly reduced r is dropped for a
        // fresh identity. A nearly singular matrix still gets inverted.
        if (a[p * 4 + c] == 0)
            return Identity();
        for (int j = 0; j < 4; ++j) {
            // Both matrices take the same row swap. r records every row operation applied to a, so
            // it has become the inverse by the time a is reduced to the identity.
            std::swap(a[c * 4 + j], a[p * 4 + j]);
            std::swap(r[c * 4 + j], r[p * 4 + j]);
        }
        // Copied before the loop, because the pass with j == c overwrites this very element with 1
        // and the remaining columns would then be divided by the wrong number.
        const double d = a[c * 4 + c];
        for (int j = 0; j < 4; ++j) {
            a[c * 4 + j] /= d;
            r[c * 4 + j] /= d;
        }
        for (int i = 0; i < 4; ++i) {
            if (i == c)
                continue;
            // Copied for the same reason as the pivot: the step with j == c turns a[i * 4 + c]
            // into 0 while later columns still need the old factor.
            const double f = a[i * 4 + c];
            for (int j = 0; j < 4; ++j) {
                a[i * 4 + j] -= f * a[c * 4 + j];
                r[i * 4 + j] -= f * r[c * 4 + j];
            }
        }
    }
    return r;
}
Mat FromFloats(const float* m) {
    Mat r{};
    for (int i = 0; i < 16; ++i)
        r[i] = m[i];
    return r;
}

// Exposes the exact bit pattern, so a comparison can tell 0.0f from -0.0f, which compare equal as
// floats.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Owns all the objects that the raw pointers in the device refer to. GoogleTest builds a new
// fixture for each test, so pending bits, dirty flags and matrices do not carry over from one test
// to the next.
struct FfVsConstantsTest : ::testing::Test {
    std::unique_ptr<LH_DEVICE> device = std::make_unique<LH_DEVICE>();
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<FFVS_STATE> state = std::make_unique<FFVS_STATE>();
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::array<FF_LIGHT, 8> lights{};
    // The fixed seed restarts with each fixture, so a test sees the same matrices on every run
    // with a given standard library.
    std::mt19937 random{1234};
    FFVS_PROGRAM_NODE eyeSpace{0x1};

    void SetUp() override {
        // Static storage keeps the structure alive after SetUp returns, since FillMathOps receives
        // its address.
        static MATH_CPU_INFO info{0, MATH_CPU_HAS_CPUID | MATH_CPU_MMX | MATH_CPU_SSE | MATH_CPU_SSE2};
        FillMathOps(&info);
        hal->Kind = HAL_CONTEXT_KIND_DEVICE;
        device->Hal = hal.get();
        device->Current3D = context.get();
        device->FfVertexState = state.get();
        state->LightArray = {8, lights.data(), 8};
        for (int32_t& s : state->LightSlots)
            s = FF_LIGHT_SLOT_UNUSED;
        // Filling every byte with 0xFF leaves no element at zero, so a position of 0 seen later
        // must have been written by the upload.
        std::memset(state->LightSlotPosition, 0xFF, sizeof(state->LightSlotPosition));
        // The identity by default, so it has no effect on a product until a test replaces it.
        for (int i = 0; i < 16; ++i)
            state->ClipToTexture[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
    void RandomMatrix(float* m) {
        std::uniform_real_distribution<float> d(-2.0f, 2.0f);
        for (int i = 0; i < 16; ++i)
            m[i] = d(random);
    }
    // Copies the float's bits, the way Direct3D passes float render states through a DWORD. A
    // plain assignment to an integer element would convert the value instead.
    void SetRs(uint32_t rs, float value) { std::memcpy(&context->renderStates[rs], &value, 4); }
    // Spreads one 64-bit mask over two change words: bits 0 to 31 go to TransformLightChanges and
    // bits 32 to 63 to ConstantChanges[0]. Bit 53, for example, lands in bit 21 of the second
    // word. Earlier pending bits are replaced, not merged.
    void SetMask(uint64_t mask) {
        state->TransformLightChanges = static_cast<uint32_t>(mask);
        state->ConstantChanges[0] = static_cast<uint32_t>(mask >> 32);
    }
    uint64_t Mask() const {
        return uint64_t{state->TransformLightChanges} | (uint64_t{state->ConstantChanges[0]} << 32);
    }
    // Decodes one flag bit per register: c34 is bit 2 of word 1. The flags accumulate over
    // uploads, so a test that wants the result of a single upload has to clear ffVsConstDirty
    // first.
    std::set<uint32_t> DirtyRegisters() const {
        std::set<uint32_t> r;
        for (uint32_t i = 0; i < 256; ++i)
            if ((context->ffVsConstDirty[i / 32] >> (i % 32)) & 1)
                r.insert(i);
        return r;
    }
    // Compares four consecutive registers, four elements each. The tolerance is absolute for
    // values up to 1 in magnitude and relative above that: an expected 20 at 1e-4 may be off by
    // 0.002. A tolerance of 0 demands equality.
    void ExpectBlock(uint32_t reg, const Mat& expected, double tolerance = 1e-4) {
        for (int i = 0; i < 16; ++i) {
            const double e = expected[i];
            EXPECT_NEAR(state->Constants[reg + i / 4][i % 4], e, tolerance * std::max(1.0, std::fabs(e)))
                << "c" << reg + i / 4 << "[" << i % 4 << "]";
        }
    }
    void ExpectRegister(uint32_t reg, std::array<float, 4> expected) {
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(state->Constants[reg][i], expected[i]) << "c" << reg << "[" << i << "]";
    }
    // Binds a slot to the light of the same index, marks it active and clears the light so that
    // fields left unset are zero. The returned reference points into the fixture's array, so later
    // writes reach the upload directly. It sets no change bit; the caller must do that through
    // SetMask.
    D3DDDI_LIGHT& Light(uint32_t slot, uint32_t type) {
        state->LightSlots[slot] = static_cast<int32_t>(slot);
        state->ActiveSlotMask |= 1u << slot;
        auto* light = reinterpret_cast<D3DDDI_LIGHT*>(lights[slot].Words);
        *light = {};
        light->Type = type;
        return *light;
    }
};

// A NaN has all exponent bits set and a nonzero mantissa, whatever its sign. The zero cases sit
// right next to that rule: both infinities, the largest finite float and the smallest denormal.
TEST(MatrixHasNaN, ClassifiesEveryElementByExponentAndMantissa) {
    struct Case {
        uint32_t bits;
        uint32_t expected;
    } cases[] = {{0x7FC00000, 1}, {0x7F800001, 1}, {0xFFC00000, 1}, {0xFFFFFFFF, 1},
                 {0x7F800000, 0}, {0xFF800000, 0}, {0x7F7FFFFF, 0}, {0x00000001, 0}};
    for (const Case& c : cases) {
        for (int position : {0, 7, 15}) {
            float m[16] = {};
            // A byte copy keeps the exact pattern, where assigning the integer would store its
            // numeric value.
            std::memcpy(&m[position], &c.bits, 4);
            EXPECT_EQ(MatrixHasNaN(m), c.expected) << std::hex << c.bits << " at " << std::dec << position;
        }
    }
}

// The input 1.5707964f lies just above pi/2, where the cosine is about -4.4e-8. EXPECT_FLOAT_EQ
// works in units of the last place, so an absolute error that is harmless near 1 would fail there.
TEST(FloatCos, MatchesTheDoubleCosineInSinglePrecision) {
    for (float a : {0.0f, 0.5f, 1.0f, 1.5707964f, 3.1415927f, -2.0f, 10.0f})
        EXPECT_FLOAT_EQ(FloatCos(a), static_cast<float>(std::cos(double{a})));
}

TEST_F(FfVsConstantsTest, MatrixBlocksFollowTheRowVectorPipeline) {
    RandomMatrix(state->ProjectionMatrix);
    RandomMatrix(state->ViewMatrix);
    for (auto& w : state->WorldMatrices)
        RandomMatrix(w);
    for (auto& t : state->TextureMatrices)
        RandomMatrix(t);
    // A count of 3 brings world matrices 0 to 3 into play, which is why four sets of blocks are
    // checked below.
    state->BlendWeightCount = 3;
    // The low byte covers the world matrices, bit 25 the projection, bit 26 the view and bits 32
    // to 39 the eight texture matrices.
    SetMask((0xFFull << 0) | (1ull << 25) | (1ull << 26) | (0xFFull << 32));
    UploadFixedVertexConstants(device.get(), &eyeSpace);

    const Mat view = FromFloats(state->ViewMatrix), projection = FromFloats(state->ProjectionMatrix);
    const Mat vp = Multiply(view, projection);
    ExpectBlock(0, Transpose(projection));
    // First register of each block by world matrix. Matrix 0 has its blocks at c4, c8 and c12;
    // matrices 1 to 3 follow from c144, grouped by kind, four registers apart.
    const uint32_t wv[] = {4, 144, 148, 152}, wvp[] = {8, 156, 160, 164}, normal[] = {12, 168, 172, 176};
    for (uint32_t i = 0; i < 4; ++i) {
        const Mat world = FromFloats(state->WorldMatrices[i]);
        ExpectBlock(wvp[i], Transpose(Multiply(world, vp)));
        ExpectBlock(wv[i], Transpose(Multiply(world, view)));
        // No Transpose here: a normal matrix is the inverse transpose, and the register layout
        // transposes once more, so the two cancel. The wider tolerance allows for the rounding
        // that inversion magnifies.
        ExpectBlock(normal[i], Invert(Multiply(world, view)), 1e-3);
    }
    for (uint32_t i = 0; i < 8; ++i)
        // Stages 4 to 7 at c128 to c143: clear of the light directions (c114 up) and of c122.
        ExpectBlock(i < 4 ? 16 + 4 * i : 112 + 4 * i, Transpose(FromFloats(state->TextureMatrices[i])));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(context->ffViewProjection[i], vp[i], 1e-4 * std::max(1.0, std::fabs(vp[i])));
    EXPECT_EQ(Mask(), 0u);
    // Every register written is flagged, and nothing else.
    std::set<uint32_t> expected;
    // c0 to c31 are the projection, the three blocks of world matrix 0 and texture stages 0 to 3.
    for (uint32_t r = 0; r < 32; ++r)
        expected.insert(r);
    for (uint32_t r = 128; r < 144; ++r)
        expected.insert(r);
    // Nine blocks of four registers, three for each of world matrices 1 to 3.
    for (uint32_t r = 144; r < 180; ++r)
        expected.insert(r);
    EXPECT_EQ(DirtyRegisters(), expected);
}

// Bits 0 and 4 both concern world matrix 0. Writing c8 to c11 settles bit 4, while bit 0 must
// survive until a program that reads eye space gets c4 to c7 and c12 to c15. Dropping it early
// would leave those registers stale when such a program arrives.
TEST_F(FfVsConstantsTest, EyeSpaceBlocksWaitForAProgramThatReadsThem) {
    RandomMatrix(state->WorldMatrices[0]);
    RandomMatrix(state->ViewMatrix);
    RandomMatrix(state->ProjectionMatrix);
    SetMask(0x11 | (1ull << 26));
    const FFVS_PROGRAM_NODE positionOnly{0x00100000};
    for (const FFVS_PROGRAM_NODE* node : {static_cast<const FFVS_PROGRAM_NODE*>(nullptr), &positionOnly}) {
        std::memset(context->ffVsConstDirty, 0, sizeof(context->ffVsConstDirty));
        UploadFixedVertexConstants(device.get(), node);
        EXPECT_EQ(DirtyRegisters(), (std::set<uint32_t>{8, 9, 10, 11}));
        EXPECT_EQ(Mask(), 0x1u) << "the world bit stays pending";
        // Arms both bits again for the next pass, and after the last pass for the eye-space upload
        // below the loop.
        SetMask(0x11);
    }
    UploadFixedVertexConstants(device.get(), &eyeSpace);
    EXPECT_EQ(Mask(), 0u);
    const Mat worldView = Multiply(FromFloats(state->WorldMatrices[0]), FromFloats(state->ViewMatrix));
    ExpectBlock(4, Transpose(worldView));
    ExpectBlock(12, Invert(worldView), 1e-3);
}

TEST_F(FfVsConstantsTest, SingularWorldViewGivesTheIdentityNormalMatrix) {
    RandomMatrix(state->ViewMatrix);
    SetMask(0x1);
    UploadFixedVertexConstants(device.get(), &eyeSpace);
    // World matrix 0 was not filled in, so the world-view product is all zeros and has no inverse.
    // Tolerance 0 requires an exact identity.
    ExpectBlock(12, Identity(), 0);
}

TEST_F(FfVsConstantsTest, ClipPlanesKeepTheInverseClipMatrixAndMarkItsState) {
    RandomMatrix(state->ViewMatrix);
    RandomMatrix(state->ProjectionMatrix);
    RandomMatrix(state->ClipToTexture);
    // Enables plane 2 alone; one enabled plane is enough to have the inverse computed.
    context->renderStates[D3DRS_CLIPPLANEENABLE] = 0x4;
    SetMask(1ull << 26);
    UploadFixedVertexConstants(device.get(), nullptr);
    const Mat clip = Multiply(FromFloats(state->ViewMatrix),
                              Multiply(FromFloats(state->ProjectionMatrix), FromFloats(state->ClipToTexture)));
    const Mat inverse = Invert(clip);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(context->clipPlaneMatrix[i], inverse[i], 1e-6 * std::max(1.0, std::fabs(inverse[i])));
    EXPECT_NE(context->anyDirty, 0);
    // Without clip planes the matrix is left as it was.
    context->clipPlaneMatrix[0] = 42.0;
    // Only bit 6 is set. Direct3D's clip plane flags use bits 0 to 5, so this nonzero state still
    // counts as no plane enabled.
    context->renderStates[D3DRS_CLIPPLANEENABLE] = 0x40;
    SetMask(1ull << 26);
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_EQ(context->clipPlaneMatrix[0], 42.0);
}

TEST_F(FfVsConstantsTest, RenderStateRegisters) {
    // log2(e) and its square root. They turn a natural exponential into a base-2 one; the root
    // serves exp2 fog, where the product gets squared.
    constexpr float kLog2E = 1.442694f, kSqrtLog2E = 1.2011224f;
    struct Case {
        const char* name;
        uint32_t fogMode;
        float start, end, density;
        // Expected layout: density, end / (end - start), scaled density, 1 / (end - start). For 10
        // to 50 that gives 1.25 and 0.025, so a distance of 30 yields 1.25 - 0.75 = 0.5. With
        // start equal to end both quotients are 0 in place of a division by zero.
        std::array<float, 4> c34;
    } cases[] = {
        {"linear", 3, 10.0f, 50.0f, 0.25f, {0.25f, 50.0f / 40.0f, 0.25f * kLog2E, 1.0f / 40.0f}},
        {"start equals end", 3, 7.0f, 7.0f, 0.5f, {0.5f, 0.0f, 0.5f * kLog2E, 0.0f}},
        {"exp", 1, 0.0f, 1.0f, 0.75f, {0.75f, 1.0f, 0.75f * kLog2E, 1.0f}},
        {"exp2", 2, 0.0f, 1.0f, 0.75f, {0.75f, 1.0f, 0.75f * kSqrtLog2E, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Feature bit 0x20 opens the fog group; without it bit 53 would stay pending, as the later
        // part of this test shows.
        state->Key[FFVS_KEY_WORD_FEATURES] = 0x20;
        state->FogMode = c.fogMode;
        SetRs(D3DRS_FOGSTART, c.start);
        SetRs(D3DRS_FOGEND, c.end);
        SetRs(D3DRS_FOGDENSITY, c.density);
        SetMask(1ull << 53);
        UploadFixedVertexConstants(device.get(), nullptr);
        ExpectRegister(34, c.c34);
        EXPECT_EQ(Mask(), 0u);
    }
    // The program's base-2 exp of the factors gives the Direct3D fog curves.
    const double d = 3.0, density = 0.2;
    // Here d * density is 0.6, so the curves should give exp(-0.6), about 0.549, and exp(-0.36),
    // about 0.698.
    EXPECT_NEAR(std::exp2(-(d * density * kLog2E)), std::exp(-d * density), 1e-6);
    EXPECT_NEAR(std::exp2(-std::pow(d * density * kSqrtLog2E, 2)), std::exp(-std::pow(d * density, 2)), 1e-6);

    // Tween, point and fog groups wait for their key features.
    state->Key[FFVS_KEY_WORD_FEATURES] = 0;
    state->TweenFactor = 0.25f;
    state->PointScale[0] = 1.0f;
    state->PointScale[1] = 2.0f;
    state->PointScale[2] = 3.0f;
    SetRs(D3DRS_POINTSIZE, 4.0f);
    context->viewport.height = 600;
    const uint64_t pending = (1ull << 41) | (1ull << 51) | (1ull << 52) | (1ull << 53);
    SetMask(pending);
    std::memset(context->ffVsConstDirty, 0, sizeof(context->ffVsConstDirty));
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_EQ(Mask(), pending);
    EXPECT_TRUE(DirtyRegisters().empty());
    // The mask is not set again: the bits left pending by the previous upload must be enough once
    // the features appear. Fog's 0x20 is still absent, so bit 53 remains.
    state->Key[FFVS_KEY_WORD_FEATURES] = 0x200 | 0x100;
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_EQ(Mask(), 1ull << 53);
    // c32 packs the tween factor, its complement, the point size and the viewport height.
    ExpectRegister(32, {0.25f, 0.75f, 4.0f, 600.0f});
    ExpectRegister(33, {1.0f, 2.0f, 3.0f, 1.0f});
    EXPECT_EQ(DirtyRegisters(), (std::set<uint32_t>{32, 33}));

    // c41 from D3DRS_AMBIENT, lighting or not.
    state->Ambient = 0x00FF8000;
    SetMask(1ull << 40);
    UploadFixedVertexConstants(device.get(), nullptr);
    ExpectRegister(41, {1.0f, 128.0f / 255.0f, 0.0f, 1.0f});
}

TEST_F(FfVsConstantsTest, MaterialAndSceneAmbient) {
    state->Lighting = 1;
    // Field order is diffuse, ambient, specular, emissive, power. The registers use another order,
    // with specular in c36 and ambient in c38, so distinct values expose a mix-up.
    const float material[17] = {0.1f, 0.2f,  0.3f,  0.4f,  0.5f,  0.6f,  0.7f,  0.8f, 0.9f,
                                1.0f, 0.15f, 0.25f, 0.05f, 0.06f, 0.07f, 0.08f, 0};
    std::memcpy(state->Material, material, sizeof(material));
    state->Ambient = 0x00336699;
    struct Case {
        // The threshold is the base whose power equals 0.001, that is 0.001^(1 / power): about
        // 0.032 for 2 and 0.501 for 10. Zero, negative and tiny powers expect 0.
        float power, threshold;
    } cases[] = {
        {0.0f, 0.0f}, {0.001f, 0.0f}, {-5.0f, 0.0f}, {2.0f, std::sqrt(0.001f)}, {10.0f, std::pow(0.001f, 0.1f)}};
    for (const Case& c : cases) {
        state->Material[16] = c.power;
        SetMask((1ull << 24) | (1ull << 42));
        UploadFixedVertexConstants(device.get(), nullptr);
        EXPECT_FLOAT_EQ(state->Constants[39][0], c.power);
        EXPECT_NEAR(state->Constants[39][1], c.threshold, 1e-6) << c.power;
    }
    ExpectRegister(35, {0.1f, 0.2f, 0.3f, 0.4f});
    ExpectRegister(36, {0.9f, 1.0f, 0.15f, 0.25f});
    ExpectRegister(37, {0.05f, 0.06f, 0.07f, 0.08f});
    ExpectRegister(38, {0.5f, 0.6f, 0.7f, 0.8f});
    // Scene ambient times material ambient plus emissive. Red is 0x33 / 255 = 0.2, so 0.2 * 0.5 +
    // 0.05 = 0.15.
    ExpectRegister(40,
                   {0x33 / 255.0f * 0.5f + 0.05f, 0x66 / 255.0f * 0.6f + 0.06f, 0x99 / 255.0f * 0.7f + 0.07f, 1.0f});
}

TEST_F(FfVsConstantsTest, LightsTakeRegistersDirectionalThenSpotThenPoint) {
    RandomMatrix(state->ViewMatrix);
    const float material[17] = {0.5f, 0.5f, 0.5f, 1, 0.25f, 0.25f, 0.25f, 1, 1, 1, 1, 1, 0, 0, 0, 0, 4};
    std::memcpy(state->Material, material, sizeof(material));
    // The types are deliberately out of slot order, so a register position taken straight from the
    // slot number would fail.
    D3DDDI_LIGHT& point = Light(0, 1);
    point.Position[0] = 1.0f;
    point.Position[1] = 2.0f;
    point.Position[2] = 3.0f;
    point.Attenuation0 = 1.0f;
    point.Attenuation1 = 0.5f;
    point.Attenuation2 = 0.25f;
    point.Range = 10.0f;
    point.Diffuse[0] = 0.8f;
    D3DDDI_LIGHT& spot = Light(3, 2);
    spot.Direction[2] = 1.0f;
    spot.Theta = 0.5f;
    spot.Phi = 1.0f;
    spot.Falloff = 2.0f;
    spot.Range = 3.0f;
    D3DDDI_LIGHT& spotEqual = Light(5, 2);
    spotEqual.Direction[0] = 1.0f;
    // Equal cone angles make the difference of the cosines zero, the case in which the falloff
    // scale cannot be a plain reciprocal.
    spotEqual.Theta = spotEqual.Phi = 0.8f;
    D3DDDI_LIGHT& directional = Light(6, 3);
    directional.Direction[1] = -2.0f;
    directional.Ambient[1] = 0.5f;

    // Lighting off: every light bit stays pending.
    SetMask(0xFFFF00ull | (0xFFull << 43));
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_EQ(Mask(), 0xFFFF00ull | (0xFFull << 43));
    EXPECT_TRUE(DirtyRegisters().empty());

    state->Lighting = 1;
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_EQ(Mask(), 0u);
    // k: directional 0, spots 1 (slot 3) and 2 (slot 5), point 3.
    EXPECT_EQ(state->LightSlotPosition[6], 0);
    EXPECT_EQ(state->LightSlotPosition[3], 1);
    EXPECT_EQ(state->LightSlotPosition[5], 2);
    EXPECT_EQ(state->LightSlotPosition[0], 3);
    const Mat view = FromFloats(state->ViewMatrix);
    // Transforms by the upper 3x3 of the view only, because translation must not affect a
    // direction, and then normalises. The directional light's length of 2 checks that step.
    auto direction = [&](const float* d) {
        std::array<double, 3> v{};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                v[j] += d[i] * view[i * 4 + j];
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<double, 3>{v[0] / n, v[1] / n, v[2] / n};
    };
    const auto dirDirectional = direction(directional.Direction), dirSpot = direction(spot.Direction);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(state->Constants[114][j], dirDirectional[j], 1e-4);
        EXPECT_NEAR(state->Constants[115][j], dirSpot[j], 1e-4);
        // Starts from the view's translation row, which a position needs in addition to the
        // rotation part.
        double p = view[12 + j];
        for (int i = 0; i < 3; ++i)
            p += point.Position[i] * view[i * 4 + j];
        EXPECT_NEAR(state->Constants[101][j], p, 1e-4 * std::max(1.0, std::fabs(p)));
    }
    const float cosTheta = std::cos(0.25f), cosPhi = std::cos(0.5f);
    // The half angles are 0.25 and 0.5, with cosines of about 0.9689 and 0.8776. The scale 1 /
    // (cosTheta - cosPhi) is about 10.95 and the offset about 9.61, so cosine * scale - offset
    // runs from 0 at the outer cone to 1 at the inner one.
    EXPECT_NEAR(state->Constants[91][0], cosPhi / (cosTheta - cosPhi), 1e-3);
    EXPECT_NEAR(state->Constants[91][1], cosTheta, 1e-6);
    EXPECT_FLOAT_EQ(state->Constants[91][2], 2.0f);
    EXPECT_NEAR(state->Constants[91][3], 1.0f / (cosTheta - cosPhi), 1e-3);
    ExpectRegister(92, {std::cos(0.4f), std::cos(0.4f), 0.0f, 1.0f});
    // Register base plus position: 106 + 3 for the point light. The last component is the squared
    // range, 100 for 10 and, in c107, 9 for 3.
    ExpectRegister(109, {1.0f, 0.5f, 0.25f, 100.0f});
    ExpectRegister(107, {0.0f, 0.0f, 0.0f, 9.0f});
    ExpectRegister(53, {0.4f, 0.0f, 0.0f, 1.0f});   // point diffuse x material diffuse
    ExpectRegister(42, {0.0f, 0.125f, 0.0f, 1.0f}); // directional ambient x material ambient
    ExpectRegister(66, {0.0f, 0.5f, 0.0f, 0.0f});

    // Disabling the directional light moves every other light down one position and rewrites its registers.
    state->ActiveSlotMask &= ~(1u << 6);
    std::memset(context->ffVsConstDirty, 0, sizeof(context->ffVsConstDirty));
    // Only slot 6 is marked as changed. The point light has no bit of its own, yet moving from
    // position 3 to 2 must shift its attenuation from c109 to c108 and its position from c101 to
    // c100.
    SetMask(1ull << (8 + 6));
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_EQ(state->LightSlotPosition[0], 2);
    ExpectRegister(108, {1.0f, 0.5f, 0.25f, 100.0f});
    EXPECT_EQ(DirtyRegisters().count(100), 1u);
    EXPECT_EQ(Mask(), 0u);
}

TEST_F(FfVsConstantsTest, NaNMatricesAreTrackedOnlyUnderTheGamePatch) {
    state->ProjectionMatrix[5] = std::numeric_limits<float>::quiet_NaN();
    // An infinity is not a NaN, so this matrix must not add a bit to NaNMask even with the flag
    // set.
    state->TextureMatrices[6][0] = std::numeric_limits<float>::infinity();
    for (uint32_t flags : {0u, 0x20000000u}) {
        hal->CompatibilityFlags = flags;
        state->NaNMask = 0;
        SetMask((1ull << 25) | (1ull << 26) | (1ull << (32 + 6)));
        UploadFixedVertexConstants(device.get(), nullptr);
        EXPECT_EQ(state->NaNMask, flags ? 1ull : 0ull) << "texture matrix 6 (c120) holds only an infinity";
    }
    // A NaN-free rewrite clears the bit.
    state->ProjectionMatrix[5] = 1.0f;
    // The compatibility flag is still set from the last pass of the loop, so this upload runs with
    // tracking on.
    SetMask(1ull << 25);
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_EQ(state->NaNMask, 0u);
}

TEST_F(FfVsConstantsTest, CreationSeedsTheFixedRegisterAndPointGroups) {
    ASSERT_NE(CreatePrivateHeap(), 0u);
    LH_DEVICE fresh{};
    ASSERT_EQ(CreateFfVertexState(&fresh), 0u);
    FFVS_STATE* s = fresh.FfVertexState;
    // Compared as bits, so a negative zero would fail.
    EXPECT_EQ(Bits(s->Constants[122][0]), Bits(0.0f));
    EXPECT_EQ(s->Constants[122][1], 0.5f);
    EXPECT_EQ(s->Constants[122][2], 1.0f);
    EXPECT_EQ(s->Constants[122][3], -1.0f);
    // Both point bits must be set from the start, so the first upload with the matching key
    // features writes these groups without a prior state change.
    EXPECT_EQ(s->ConstantChanges[0] & (FFVS_CONST_POINT_SIZE | FFVS_CONST_POINT_SCALE),
              FFVS_CONST_POINT_SIZE | FFVS_CONST_POINT_SCALE);
    // The vertex state goes before the heap, the reverse of the creation order.
    DestroyFfVertexState(&fresh);
    DestroyPrivateHeap();
}

TEST_F(FfVsConstantsTest, MissingStateIsIgnored) {
    UploadFixedVertexConstants(nullptr, nullptr);
    device->Current3D = nullptr;
    SetMask(1ull << 25);
    UploadFixedVertexConstants(device.get(), nullptr);
    // With no current context the upload must leave the bit pending, or the change would be lost.
    EXPECT_EQ(Mask(), 1ull << 25);
    // A slot naming a light beyond the array is never read.
    device->Current3D = context.get();
    state->Lighting = 1;
    // Index 100 lies far past the fixture's eight lights, while the slot is active and its change
    // bits 10 and 18 are set, so only a range check keeps the upload from using it.
    state->LightSlots[2] = 100;
    state->ActiveSlotMask = 1u << 2;
    SetMask(0x10100ull << 2);
    UploadFixedVertexConstants(device.get(), nullptr);
    EXPECT_TRUE(DirtyRegisters().empty());
}

} // namespace
