// The fixed-function vertex program's constants: the transform matrices of each world matrix in use, the
// lights in view space and the colour products, each rebuilt from its mark. Expected values are computed by
// hand from an identity world, a view translated by (1, 2, 3), a scaling projection and simple lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "UserModeDX/engine/vs_program.h"
#include "UserModeDX/swgeom/math_ops.h"
#include "emit_fixture.h"

namespace orx_test {
namespace {

using Vec = std::array<float, 4>;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}; // translate (1, 2, 3)
constexpr double kProjection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
constexpr float kWorld1[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}; // scale 2

class VsFfConstantsTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        MATH_CPU_INFO info{};
        FillMathOps(&info);
        block = std::make_unique<PACKED_CONST_BLOCK>();
        *block = PACKED_CONST_BLOCK{};
        context3d->state.constBlock = block.get();
        context3d->ffpsRecord = FfpsRecordOf(block.get());
        std::copy(std::begin(kIdentity), std::end(kIdentity), context3d->worldMatrices[0]);
        std::copy(std::begin(kWorld1), std::end(kWorld1), context3d->worldMatrices[1]);
        std::copy(std::begin(kView), std::end(kView), context3d->viewMatrix);
        std::copy(std::begin(kProjection), std::end(kProjection), Ff().projection);
        Ff().viewProjectionChange = FFPS_VIEW_PROJECTION_CHANGED;
        Ff().optionWord = 0x1;
        context3d->stateId44Value = 1;
        // Sentinels: a constant nobody writes keeps these.
        for (auto& c : block->vertex.constants)
            c[0] = c[1] = c[2] = c[3] = -7.0f;
    }
    FFPS_VERTEX_PROGRAM& Ff() { return context3d->ffpsRecord->vertexProgram; }
    Vec C(uint32_t n) {
        const float* f = block->vertex.constants[n];
        return {f[0], f[1], f[2], f[3]};
    }
    bool Dirty(uint32_t n) { return (dirty->constantDirty[n / 32] >> (n % 32) & 1) != 0; }
    void ExpectMatrix(uint32_t first, const std::array<Vec, 4>& rows) {
        for (uint32_t r = 0; r < 4; ++r) {
            for (uint32_t j = 0; j < 4; ++j)
                EXPECT_FLOAT_EQ(C(first + r)[j], rows[r][j]) << "constant " << first + r << " component " << j;
            EXPECT_TRUE(Dirty(first + r)) << first + r;
        }
    }
    void ExpectUntouched(uint32_t n) {
        EXPECT_EQ(C(n), (Vec{-7, -7, -7, -7})) << "constant " << n;
        EXPECT_FALSE(Dirty(n)) << n;
    }
    void LightSetUp() {
        CONTEXT_3D& c = *context3d;
        c.activeLightMask = 0x5; // slots 0 and 2
        c.lightSlotIndex[0] = 3;
        c.lightSlotIndex[2] = 1;
        c.lights[3] = CONTEXT3D_LIGHT{
            CONTEXT3D_LIGHT_DIRECTIONAL, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {9, 9, 9}, {0, 0, 2}, 0, {}};
        c.lights[1] = CONTEXT3D_LIGHT{CONTEXT3D_LIGHT_POINT,
                                      {1, 0.5f, 0.25f, 1},
                                      {1, 1, 1, 1},
                                      {0.5f, 0.5f, 0.5f, 1},
                                      {4, 5, 6},
                                      {0, 1, 0},
                                      0,
                                      {}};
        c.material = CONTEXT3D_MATERIAL{
            {0.5f, 0.5f, 0.5f, 1}, {0.2f, 0.4f, 0.6f, 1}, {0.25f, 0.5f, 1, 1}, {0.1f, 0.1f, 0.1f, 0}};
        c.ambientColor = 0x00FF8000;
    }

    std::unique_ptr<PACKED_CONST_BLOCK> block;
};

TEST_F(VsFfConstantsTest, WorldZeroGivesTheViewProjectionAndInverseMatrices) {
    Ff().constRebuildFlags = 0x3 | 0x30; // worlds 0 and 1 and their projection products; one world in use
    BuildFixedFunctionVertexConstants(context3d);
    // V(0): transpose of world 0 x view.
    ExpectMatrix(4, {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}});
    // T(0): transpose of world 0 x (view x projection).
    ExpectMatrix(8, {{{2, 0, 0, 2}, {0, 3, 0, 6}, {0, 0, 4, 12}, {0, 0, 0, 1}}});
    // I(0): inverse of world 0 x view, not transposed.
    ExpectMatrix(12, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, -2, -3, 1}}});
    // The product kept in the record, and its marks.
    EXPECT_DOUBLE_EQ(Ff().viewProjection[12], 2.0);
    EXPECT_DOUBLE_EQ(Ff().viewProjection[13], 6.0);
    EXPECT_DOUBLE_EQ(Ff().viewProjection[14], 12.0);
    EXPECT_EQ(Ff().viewProjectionChange, FFPS_VIEW_PROJECTION_NEW_INVERSE);
    // World 1 is not in use without blend weights: its marks stay and its constants are not written.
    EXPECT_EQ(Ff().constRebuildFlags, 0x2u | 0x20u);
    ExpectUntouched(144);
    ExpectUntouched(156);
    ExpectUntouched(168);
    ExpectUntouched(3);
    ExpectUntouched(16);
}

TEST_F(VsFfConstantsTest, BlendWeightsBringTheFurtherWorldMatricesToTheirConstants) {
    HW_VERTEX_DECL decl{};
    decl.BlendWeightCount = 1;
    context3d->currentHwDecl = &decl;
    Ff().constRebuildFlags = 0x2; // world 1 only
    Ff().viewProjectionChange = FFPS_VIEW_PROJECTION_CHANGED;
    BuildFixedFunctionVertexConstants(context3d);
    ExpectMatrix(144, {{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}, {0, 0, 0, 1}}});
    ExpectMatrix(156, {{{4, 0, 0, 2}, {0, 6, 0, 6}, {0, 0, 8, 12}, {0, 0, 0, 1}}});
    ExpectMatrix(168, {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {-0.5f, -1, -1.5f, 1}}});
    EXPECT_EQ(Ff().constRebuildFlags, 0u);
    for (uint32_t n = 4; n < 16; ++n)
        ExpectUntouched(n);
}

TEST_F(VsFfConstantsTest, WithoutTransformOptionsOnlyTheProjectionProductIsRebuilt) {
    Ff().optionWord = 0x00100000; // none of bits 0-19 and 31
    Ff().constRebuildFlags = 0x1 | 0x10;
    BuildFixedFunctionVertexConstants(context3d);
    ExpectMatrix(8, {{{2, 0, 0, 2}, {0, 3, 0, 6}, {0, 0, 4, 12}, {0, 0, 0, 1}}});
    ExpectUntouched(4);
    ExpectUntouched(12);
    EXPECT_EQ(Ff().constRebuildFlags, 0x1u); // the world mark waits for the option word
    // Bit 31 alone counts as a transform option.
    Ff().optionWord = 0x80000000u;
    BuildFixedFunctionVertexConstants(context3d);
    ExpectMatrix(4, {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}});
    EXPECT_EQ(Ff().constRebuildFlags, 0u);
}

TEST_F(VsFfConstantsTest, LightsGoToViewSpaceAndColoursMultiplyTheMaterial) {
    LightSetUp();
    // Slots 0 and 2 moved and 2's colours changed; slot 1 is marked but off; the ambient term changed.
    Ff().constRebuildFlags = 0x100 | 0x200 | 0x400 | 0x40000 | 0x20000 | FFPS_REBUILD_AMBIENT;
    BuildFixedFunctionVertexConstants(context3d);
    // Directional slot 0: its direction through the view (no translation), normalised; no position.
    const Vec d = C(114);
    EXPECT_FLOAT_EQ(d[0], 0.0f);
    EXPECT_FLOAT_EQ(d[1], 0.0f);
    EXPECT_FLOAT_EQ(d[2], 1.0f);
    EXPECT_TRUE(Dirty(114));
    ExpectUntouched(98);
    // Point slot 2: its position through the view; no direction.
    const Vec p = C(100);
    EXPECT_FLOAT_EQ(p[0], 5.0f);
    EXPECT_FLOAT_EQ(p[1], 7.0f);
    EXPECT_FLOAT_EQ(p[2], 9.0f);
    EXPECT_TRUE(Dirty(100));
    ExpectUntouched(116);
    // Slot 2's colour products with 1.0 in the fourth component.
    const Vec expected[3] = {{0.1f, 0.2f, 0.3f, 1}, {0.5f, 0.25f, 0.125f, 1}, {0.25f, 0.5f, 1, 1}};
    const uint32_t at[3] = {44, 52, 60};
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(C(at[k])[j], expected[k][j]) << at[k];
        EXPECT_TRUE(Dirty(at[k]));
    }
    ExpectUntouched(42); // slot 0's colours were not marked
    ExpectUntouched(43); // slot 1 is off
    // The global ambient term: colour bytes / 255 x material ambient + emissive.
    const Vec a = C(40);
    EXPECT_FLOAT_EQ(a[0], 1.0f * 0.2f + 0.1f);
    EXPECT_FLOAT_EQ(a[1], 128.0f / 255.0f * 0.4f + 0.1f);
    EXPECT_FLOAT_EQ(a[2], 0.0f * 0.6f + 0.1f);
    EXPECT_FLOAT_EQ(a[3], 1.0f);
    EXPECT_TRUE(Dirty(40));
    EXPECT_EQ(Ff().constRebuildFlags, 0x200u | 0x20000u); // only the inactive slot's marks stay
}

// A kind-8 hardware context also keeps each light's own colours, its products with the second (back-face)
// material, a spot light's cone as the cosine of half its outer angle (the Direct3D 9 spot test compares the
// cosine of the angle to the axis with cos(Phi / 2)), and the attenuation coefficients as set.
TEST_F(VsFfConstantsTest, KindEightLightsKeepConeAttenuationAndBothMaterials) {
    LightSetUp();
    CONTEXT_3D& c = *context3d;
    c.activeLightMask = 0x7; // slots 0 (directional), 1 (spot) and 2 (point)
    c.lightSlotIndex[1] = 5;
    c.lights[5] = CONTEXT3D_LIGHT{
        CONTEXT3D_LIGHT_SPOT, {0.5f, 0.5f, 1, 1}, {1, 0, 0, 1}, {0, 0.25f, 0, 0.5f}, {0, 0, 0}, {0, 0, -4}, 60.0f,
        {1, 0.5f, 0.25f}};
    c.lights[1].attenuation[0] = 0;
    c.lights[1].attenuation[1] = 2;
    c.lights[1].attenuation[2] = 0;
    c.lights[3].phi = 90.0f; // a directional light has neither cone nor attenuation
    c.secondMaterial = CONTEXT3D_MATERIAL{{1, 0, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}};
    const auto run = [&](uint32_t kind) {
        c.owner->Kind = kind;
        for (auto& v : block->vertex.constants)
            v[0] = v[1] = v[2] = v[3] = -7.0f;
        std::fill(std::begin(dirty->constantDirty), std::end(dirty->constantDirty), 0u);
        Ff().constRebuildFlags = 0x700 | 0x70000;
        BuildFixedFunctionVertexConstants(context3d);
        EXPECT_EQ(Ff().constRebuildFlags, 0u);
    };
    // Positions and directions are compared in x, y and z; the fourth component is the math routines' own.
    const auto expect = [&](uint32_t n, Vec want, int components = 4) {
        for (int j = 0; j < components; ++j)
            EXPECT_FLOAT_EQ(C(n)[j], want[j]) << "constant " << n << " component " << j;
        EXPECT_TRUE(Dirty(n)) << n;
    };
    run(HAL_CONTEXT_KIND_SHARED);
    // The spot light (slot 1): at the view's origin moved by (1, 2, 3), looking down -z, half-angle 30 degrees.
    const float cone = std::sqrt(3.0f) / 2;
    expect(91, {cone, cone, cone, cone});
    expect(99, {1, 2, 3, 0}, 3);
    expect(115, {0, 0, -1, 0}, 3);
    expect(107, {1, 0.5f, 0.25f, 0});
    // The point light (slot 2): position and attenuation, no cone and no direction.
    expect(108, {0, 2, 0, 0});
    ExpectUntouched(92);
    ExpectUntouched(116);
    // The directional light (slot 0): only its direction.
    expect(114, {0, 0, 1, 0}, 3);
    ExpectUntouched(90);
    ExpectUntouched(98);
    ExpectUntouched(106);
    // The spot light's colours: as set, and times each material (1.0 in the fourth component of a product).
    expect(67, {0, 0.25f, 0, 0.5f}); // ambient
    expect(75, {0.5f, 0.5f, 1, 1});  // diffuse
    expect(83, {1, 0, 0, 1});        // specular
    expect(43, {0, 0.25f * 0.4f, 0, 1});
    expect(51, {0.25f, 0.25f, 0.5f, 1});
    expect(59, {0.25f, 0, 0, 1});
    expect(187, {0, 0.125f, 0, 1});
    expect(195, {0.5f, 0, 0.5f, 1});
    expect(203, {0, 0, 0, 1});
    // A kind-4 context writes only the rows every context has.
    run(HAL_CONTEXT_KIND_DEVICE);
    expect(43, {0, 0.25f * 0.4f, 0, 1});
    expect(99, {1, 2, 3, 0}, 3);
    for (uint32_t n : {67u, 75u, 83u, 91u, 107u, 108u, 187u, 195u, 203u})
        ExpectUntouched(n);
}

TEST_F(VsFfConstantsTest, WithoutLightingTheLightMarksWait) {
    LightSetUp();
    context3d->stateId44Value = 0;
    Ff().constRebuildFlags = 0x1 | 0x400 | 0x40000 | FFPS_REBUILD_AMBIENT;
    BuildFixedFunctionVertexConstants(context3d);
    EXPECT_TRUE(Dirty(4)); // the transforms still run
    for (uint32_t n : {40u, 44u, 52u, 60u, 100u})
        ExpectUntouched(n);
    EXPECT_EQ(Ff().constRebuildFlags, 0x400u | 0x40000u | FFPS_REBUILD_AMBIENT);
}

TEST_F(VsFfConstantsTest, ASlotNamingNoLightIsLeftAlone) {
    LightSetUp();
    context3d->lightSlotIndex[2] = CONTEXT3D_LIGHTS; // beyond the table
    Ff().constRebuildFlags = 0x400 | 0x40000;
    BuildFixedFunctionVertexConstants(context3d);
    for (uint32_t n : {44u, 52u, 60u, 100u, 116u})
        ExpectUntouched(n);
}

TEST_F(VsFfConstantsTest, ClearedMarksMakeASecondRunWriteNothing) {
    LightSetUp();
    Ff().constRebuildFlags = FFPS_REBUILD_AMBIENT;
    BuildFixedFunctionVertexConstants(context3d);
    const Vec first = C(40);
    // A second run with no marks changes nothing.
    block->vertex.constants[40][0] = -7.0f;
    BuildFixedFunctionVertexConstants(context3d);
    EXPECT_EQ(C(40)[0], -7.0f);
    EXPECT_FLOAT_EQ(first[0], 0.3f);
}

} // namespace
} // namespace orx_test
