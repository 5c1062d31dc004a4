// The effective stencil enable, the depth bias with its exponent code and limits, and the depth bias that the
// hardware takes apart from the application's value.
#include <cmath>
#include <limits>

#include "rs_fixture.h"

namespace orx_test::rs_depth_test {
namespace {

// Operations and compare functions share this list but not a numbering: KEEP and NEVER are both 1,
// ZERO and LESS both 2, so the column of a row decides which meaning applies.
constexpr uint32_t KEEP = 1, ZERO = 2, INCR = 7, NEVER = 1, LESS = 2, NOTEQUAL = 6, ALWAYS = 8;

// One call of ResolveStencilRef: the surface's stencil mark and the render states before it, then
// the enable it should return and the mark it should leave. The CCW fail and z-fail operations
// have no column because the loop sets them to KEEP.
struct StencilRow {
    const char* what;
    bool depth;
    uint32_t pass, fail, zfail;
    uint32_t known, value;
    uint32_t ref, mask, func, enable;
    uint32_t twoSided, ccwFunc, ccwPass;
    uint32_t result;
    uint32_t knownAfter;
};

class StencilRefTest : public RsTest {};

// The stencil is dropped where a known value passes NOTEQUAL on every pixel. With value 0x15,
// reference 0x05 and mask 0x0F both sides become 5, so the compare fails and the result stays 1;
// reference 0x25 with mask 0xF0 compares 0x20 to 0x10, passes and gives 0. An operation that could
// alter the value clears the mark, while ZERO over a known 0 keeps it.
TEST_F(StencilRefTest, Table) {
    const StencilRow rows[] = {
        {"no depth surface", false, INCR, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 0, 0, KEEP, 0, 1},
        {"nothing known", true, KEEP, KEEP, KEEP, 0, 0, 3, 0xFF, NOTEQUAL, 1, 0, 0, KEEP, 1, 0},
        {"known 5, NOTEQUAL 3: every pixel passes", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 0, 0, KEEP, 0,
         1},
        {"known 5, NOTEQUAL 5: fails everywhere", true, KEEP, KEEP, KEEP, 1, 5, 5, 0xFF, NOTEQUAL, 1, 0, 0, KEEP, 1, 1},
        {"masked equal", true, KEEP, KEEP, KEEP, 1, 0x15, 0x05, 0x0F, NOTEQUAL, 1, 0, 0, KEEP, 1, 1},
        {"masked different", true, KEEP, KEEP, KEEP, 1, 0x15, 0x25, 0xF0, NOTEQUAL, 1, 0, 0, KEEP, 0, 1},
        {"mask above a byte", true, KEEP, KEEP, KEEP, 1, 0x15, 0x05, 0x10F, NOTEQUAL, 1, 0, 0, KEEP, 1, 1},
        {"LESS is not NOTEQUAL", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, LESS, 1, 0, 0, KEEP, 1, 1},
        {"INCR clears the mark", true, INCR, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 0, 0, KEEP, 1, 0},
        {"ZERO over a known 0 keeps it", true, ZERO, ZERO, KEEP, 1, 0, 1, 0xFF, NOTEQUAL, 1, 0, 0, KEEP, 0, 1},
        {"ZERO over a known 5 clears it", true, KEEP, KEEP, ZERO, 1, 5, 3, 0xFF, NOTEQUAL, 1, 0, 0, KEEP, 1, 0},
        {"two-sided, back LESS may fail", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 1, LESS, KEEP, 1, 1},
        {"two-sided, back NEVER", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 1, NEVER, KEEP, 1, 1},
        {"two-sided, back ALWAYS", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 1, ALWAYS, KEEP, 0, 1},
        {"two-sided, back NOTEQUAL", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 1, NOTEQUAL, KEEP, 0, 1},
        {"two-sided, back INCR clears", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 1, ALWAYS, INCR, 1, 0},
        {"one-sided ignores the back", true, KEEP, KEEP, KEEP, 1, 5, 3, 0xFF, NOTEQUAL, 1, 0, NEVER, INCR, 0, 1},
        {"stencil off", true, KEEP, KEEP, KEEP, 0, 0, 3, 0xFF, NOTEQUAL, 0, 0, 0, KEEP, 0, 0},
    };
    for (const StencilRow& row : rows) {
        SCOPED_TRACE(row.what);
        // gtest has already run SetUp once and runs TearDown after the body, so each row tears
        // down first and then builds a new world. This replaces w and c, and no mark or render
        // state carries over from the row before.
        TearDown();
        SetUp();
        if (row.depth)
            SetDepth(SURFACE_FORMAT_D24S8);
        // The mark belongs to the depth surface, not to the context. It is written even for the
        // row that attaches no surface, where the call must return 0 and leave it alone.
        w->depth.StencilKnown = row.known;
        w->depth.StencilValue = row.value;
        Rs(D3DRS_STENCILPASS, row.pass);
        Rs(D3DRS_STENCILFAIL, row.fail);
        Rs(D3DRS_STENCILZFAIL, row.zfail);
        Rs(D3DRS_STENCILREF, row.ref);
        Rs(D3DRS_STENCILMASK, row.mask);
        Rs(D3DRS_STENCILFUNC, row.func);
        Rs(D3DRS_STENCILENABLE, row.enable);
        Rs(D3DRS_TWOSIDEDSTENCILMODE, row.twoSided);
        Rs(D3DRS_CCW_STENCILFUNC, row.ccwFunc);
        Rs(D3DRS_CCW_STENCILPASS, row.ccwPass);
        Rs(D3DRS_CCW_STENCILFAIL, KEEP);
        Rs(D3DRS_CCW_STENCILZFAIL, KEEP);
        // The call has two effects to check: the returned enable and the change it makes to the
        // surface's mark.
        EXPECT_EQ(ResolveStencilRef(c), row.result);
        EXPECT_EQ(w->depth.StencilKnown, row.knownAfter);
        // A cleared mark stays cleared.
        if (row.known && !row.knownAfter) {
            // With these four the front and back operations are all KEEP, since the loop already
            // set the other two. The second call has nothing left to clear, so it would expose a
            // mark that was put back.
            Rs(D3DRS_STENCILPASS, KEEP);
            Rs(D3DRS_STENCILFAIL, KEEP);
            Rs(D3DRS_STENCILZFAIL, KEEP);
            Rs(D3DRS_CCW_STENCILPASS, KEEP);
            ResolveStencilRef(c);
            EXPECT_EQ(w->depth.StencilKnown, 0u);
        }
    }
}

// The exponent code from the formula, for finite values.
uint32_t CodeByFormula(double bias) {
    // The sign is dropped, so 4 and -4 share code 4.
    const double a = std::fabs(bias);
    if (a < 0.25)
        return 0;
    // From 1.0 up the code is the binary exponent plus 2: 3.0 gives 1 + 2 = 3 and 1e30 gives 99 +
    // 2 = 101.
    if (a >= 1.0)
        return static_cast<uint32_t>(std::floor(std::log2(a)) + 2);
    // Below 1.0 the logarithm of the reciprocal is rounded down: 0.3 gives 2 - 1 = 1, but 0.75
    // gives 2 - 0 = 2, the same code as 1.0. At 0.25 the result is 2 - 2 = 0, which joins the
    // cut-off above without a step.
    return static_cast<uint32_t>(2 - static_cast<int>(std::floor(std::log2(1.0 / a)))) & 0xFF;
}

// Infinity takes 129, the code the formula gives for the largest finite float (127 + 2), while NaN
// gives 0.
TEST(DepthBiasCode, Table) {
    struct Row {
        float bias;
        uint32_t code;
    } rows[] = {
        {0.5f, 1},
        {4.0f, 4},
        {0.1f, 0},
        {0.25f, 0},
        {1.0f, 2},
        {-4.0f, 4},
        {0.3f, 1},
        {0.75f, 2},
        {3.0f, 3},
        {0.2499f, 0},
        {-0.5f, 1},
        {1e30f, 101},
        {0.0f, 0},
        {1e-40f, 0},
        {std::numeric_limits<float>::infinity(), 129},
        {-std::numeric_limits<float>::infinity(), 129},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bias);
        EXPECT_EQ(DepthBiasExponentCode(row.bias), row.code);
        // Converting an infinite or NaN logarithm to an integer is undefined, so those rows rest
        // on the table alone.
        if (std::isfinite(row.bias)) {
            EXPECT_EQ(DepthBiasExponentCode(row.bias), CodeByFormula(row.bias));
        }
    }
}

class DepthBiasTest : public RsTest {};

TEST_F(DepthBiasTest, HandlerWritesBiasCodeAndConstants) {
    c->viewport.minZ = 0.25f;
    RsF(D3DRS_DEPTHBIAS, 0.5f);
    RsF(D3DRS_SLOPESCALEDEPTHBIAS, 2.0f);
    c->primitiveType = 4;
    ApplyDepthBias(RSID_DEPTHBIAS, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x1F8C), 0xFF00, 1u << 8));
    // The slope scale goes in as raw float bits: 0x40000000 is 2.0f.
    EXPECT_EQ(Reg(0x1F80), 0x40000000u);
    // Constant 124 takes the viewport's minZ plus the bias, 0.25 + 0.5, and constant 126 the bias
    // alone.
    EXPECT_FLOAT_EQ(Constant(124)[2], 0.75f);
    EXPECT_FLOAT_EQ(Constant(126)[2], 0.5f);
    EXPECT_TRUE(BlockDirty(12));
    EXPECT_TRUE(BlockDirty(15));
    // Constants are tracked by one bit each: 124 is bit 28 of word 3.
    EXPECT_EQ(w->dirty.constantDirty[124 / 32] >> (124 % 32) & 1, 1u);
    // A point list never applies the bias.
    c->primitiveType = 1;
    // The world is not rebuilt, so the 0.75, 0.5 and 2.0 written for triangles must be overwritten
    // here, not just left out.
    ApplyDepthBias(RSID_DEPTHBIAS, 1, c);
    EXPECT_FLOAT_EQ(Constant(124)[2], 0.25f);
    EXPECT_FLOAT_EQ(Constant(126)[2], 0.0f);
    EXPECT_EQ(Reg(0x1F80), 0u);
    // NaN from the application gives no bias.
    c->primitiveType = 4;
    RsF(D3DRS_DEPTHBIAS, std::numeric_limits<float>::quiet_NaN());
    ApplyDepthBias(RSID_DEPTHBIAS, 1, c);
    EXPECT_FLOAT_EQ(EffectiveDepthBias(c), 0.0f);
    EXPECT_TRUE(FieldIs(Reg(0x1F8C), 0xFF00, 0));
}

TEST_F(DepthBiasTest, OlderInterfacesRaiseToTheMinimum) {
    c->deviceLevel = 4;
    c->primitiveType = 4;
    Reg(0x204C) &= ~(3u << 18); // a 16-bit depth format
    Rs(D3DRS_ZBIAS, 1);
    ApplyDepthBias(RSID_ZBIAS, 1, c);
    // ZBIAS 1 by itself is -1/32767/256 on this format, smaller in size than the minimum, so it
    // comes out as -1/32767.
    EXPECT_FLOAT_EQ(EffectiveDepthBias(c), -1.0f / 32767.0f);
    Reg(0x204C) |= 1u << 18; // 24-bit: e = 2^-23, f = 1
    Rs(D3DRS_ZBIAS, 3);
    ApplyDepthBias(RSID_ZBIAS, 1, c);
    EXPECT_FLOAT_EQ(EffectiveDepthBias(c), -3.0f / 8388608.0f);
    // A zero bias is not raised to the minimum.
    Rs(D3DRS_ZBIAS, 0);
    ApplyDepthBias(RSID_ZBIAS, 1, c);
    EXPECT_FLOAT_EQ(EffectiveDepthBias(c), 0.0f);
}

TEST_F(DepthBiasTest, GamePatchScaleDoesNotCompound) {
    Patch(GAME_PATCH_0_LOW, 1u << 23);
    Patch(GAME_PATCH_DATA_LOW, 0x70003);
    RsF(D3DRS_DEPTHBIAS, 0.5f);
    const uint32_t asSet = c->renderStates[D3DRS_DEPTHBIAS];
    c->primitiveType = 4;
    // The factor is 3, so 0.5 becomes 1.5, whose exponent code is 0 + 2 = 2. If the handler stored
    // the scaled value back in the render state, the second run would already give 4.5.
    for (int run = 0; run < 10; ++run) {
        ApplyDepthBias(RSID_DEPTHBIAS, 1, c);
        EXPECT_FLOAT_EQ(EffectiveDepthBias(c), 1.5f);
        EXPECT_FLOAT_EQ(Constant(126)[2], 1.5f);
        EXPECT_TRUE(FieldIs(Reg(0x1F8C), 0xFF00, 2u << 8));
        EXPECT_EQ(c->renderStates[D3DRS_DEPTHBIAS], asSet);
    }
}

// Application 275 (game-patch word 2L bit 0) with its 256 x 256 DXT1 texture on stage 0 and a 16-bit depth
// buffer keeps the small bias of an older interface instead of the minimum of 1/32767.
TEST_F(DepthBiasTest, Application275KeepsTheSmallBias) {
    const float small = -1.0f / 32767.0f / 256.0f; // ZBIAS 1 on a 16-bit depth format
    const float minimum = -1.0f / 32767.0f;
    constexpr uint32_t kNeverMapped = 1u << 28;
    struct Row {
        const char* what;
        uint32_t app, patch2L, format, width;
        uint32_t depthClass; // 0x204C bits 18-19
        uint32_t kind;       // added to the texture kind
        uint32_t flags3;
        uint32_t word0, word1, size;
        bool onStage0;
        float bias;
    } rows[] = {
        {"recognised by its data", 275, 1, SURFACE_FORMAT_DXT1, 256, 0, 0, 0, 0xFFFF0000, 0x55555555, 8, true, small},
        {"other data", 275, 1, SURFACE_FORMAT_DXT1, 256, 0, 0, 0, 0xFFFF0000, 0x55555554, 8, true, minimum},
        {"data flag without the data", 275, 1, SURFACE_FORMAT_DXT1, 256, 0, 0, 1, 0, 0, 8, true, minimum},
        {"allocation too small", 275, 1, SURFACE_FORMAT_DXT1, 256, 0, 0, 0, 0xFFFF0000, 0x55555555, 4, true, minimum},
        {"never mapped, marked", 275, 1, SURFACE_FORMAT_DXT1, 256, 0, kNeverMapped, 1, 0, 0, 0, true, small},
        {"never mapped, unmarked", 275, 1, SURFACE_FORMAT_DXT1, 256, 0, kNeverMapped, 0, 0xFFFF0000, 0x55555555, 8,
         true, minimum},
        {"another application", 274, 1, SURFACE_FORMAT_DXT1, 256, 0, 0, 0, 0xFFFF0000, 0x55555555, 8, true, minimum},
        {"without the game patch", 275, 0, SURFACE_FORMAT_DXT1, 256, 0, 0, 0, 0xFFFF0000, 0x55555555, 8, true, minimum},
        {"another format", 275, 1, SURFACE_FORMAT_DXT5, 256, 0, 0, 0, 0xFFFF0000, 0x55555555, 8, true, minimum},
        {"another size", 275, 1, SURFACE_FORMAT_DXT1, 128, 0, 0, 0, 0xFFFF0000, 0x55555555, 8, true, minimum},
        {"not on stage 0", 275, 1, SURFACE_FORMAT_DXT1, 256, 0, 0, 0, 0xFFFF0000, 0x55555555, 8, false, minimum},
        {"24-bit depth", 275, 1, SURFACE_FORMAT_DXT1, 256, 1, 0, 0, 0xFFFF0000, 0x55555555, 8, true, minimum},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        c->deviceLevel = 4;
        c->primitiveType = 4;
        Reg(0x204C) = (Reg(0x204C) & ~(3u << 18)) | row.depthClass << 18;
        Rs(D3DRS_ZBIAS, 1);
        w->hal.ApplicationId = row.app;
        Patch(GAME_PATCH_2_LOW, row.patch2L);
        uint32_t data[2] = {row.word0, row.word1};
        HAL_SURFACE texture{};
        texture.KindFlags = SURFACE_KIND_TEXTURE | row.kind;
        texture.Format = row.format;
        texture.Width = texture.Height = row.width;
        texture.Pool = SURFACE_POOL_LOCAL;
        texture.Flags3 = row.flags3;
        texture.CpuAddress = data;
        texture.Size = row.size;
        c->stages[row.onStage0 ? 0 : 1].texture = &texture;
        // The limit is passed as a positive size, the bias itself is negative. The mark in Flags3
        // counts just for the never-mapped kind, and there the data is not consulted; an ordinary
        // texture must hold both words within its size.
        EXPECT_FLOAT_EQ(LimitDepthBias(c, small, -minimum), row.bias);
        // On a 24-bit format ZBIAS is scaled differently, so the handler's value would not match
        // this table.
        if (row.depthClass == 0) { // the handler derives the same small bias from ZBIAS 1
            ApplyDepthBias(RSID_ZBIAS, 1, c);
            EXPECT_FLOAT_EQ(EffectiveDepthBias(c), row.bias);
            EXPECT_FLOAT_EQ(Constant(126)[2], row.bias);
        }
        // Looking at the texture's data must not leave its allocation locked.
        EXPECT_EQ(texture.AllocationLockCount, 0u);
        // The texture is a local of this loop body, so the stages must let go of it before it goes
        // out of scope.
        c->stages[0].texture = c->stages[1].texture = nullptr;
    }
}

TEST_F(DepthBiasTest, SlopeSignUnderGamePatch) {
    Patch(GAME_PATCH_2_LOW, 1u << 3);
    struct Row {
        float bias;
        float slope;
    } rows[] = {{0.5f, 1.0f}, {-0.5f, -1.0f}, {0.0f, 0.0f}};
    for (const Row& row : rows) {
        // LimitDepthBias also writes the slope register: the slope is 1 with the sign of the bias,
        // or 0 for no bias. The world is kept between rows, so the last row must overwrite the -1
        // before it.
        EXPECT_FLOAT_EQ(LimitDepthBias(c, row.bias, -1000.0f), row.bias);
        float slope;
        std::memcpy(&slope, &Reg(0x1F80), sizeof slope);
        EXPECT_FLOAT_EQ(slope, row.slope);
    }
}

} // namespace
} // namespace orx_test::rs_depth_test
