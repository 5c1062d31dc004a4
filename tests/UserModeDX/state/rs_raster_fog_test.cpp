// Points and lines, and fog: the point sizes by multisample mode, the point rendering of a fill mode, line
// smoothing by primitive; the fog table and its range register against values computed here from the fog
// formulas, the vertex fog constant, and the fog source of software vertex processing.
#include <cmath>
#include <limits>

#include "rs_fixture.h"

namespace orx_test {
namespace {

// Adds nothing to RsTest; it only gives these tests a suite name of their own. The context c, the
// object w and helpers such as Rs, Reg, Ffps and Marked come from the fixture.
class PointsLinesTest : public RsTest {};

// The size and both of its limits are scaled by the same factor, so clamping stays consistent. In
// mode 2, size 4 becomes 4 * sqrt(5) = 8.944, the maximum 143.1 and the minimum 1.118. Mode 7
// expects the factor of mode 1.
TEST_F(PointsLinesTest, PointSizeByMultisampleMode) {
    struct Row {
        uint32_t mode;
        double factor;
    } rows[] = {{0, 1.0}, {1, std::sqrt(2.0)}, {2, std::sqrt(5.0)}, {3, std::sqrt(10.0)}, {7, std::sqrt(2.0)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        w->support.multisampleMode = row.mode;
        RsF(D3DRS_POINTSIZE, 4.0f);
        RsF(D3DRS_POINTSIZE_MAX, 64.0f);
        RsF(D3DRS_POINTSIZE_MIN, 0.5f);
        // A marker value in the fourth component. A handler that stored all four floats of
        // constant 32 would overwrite it and fail the last comparison below.
        Constant(32)[3] = 123.0f; // the viewport's
        ApplyPointSize(RSID_POINTSIZE, 1, c);
        EXPECT_NEAR(Constant(32)[0], 4.0 * row.factor, 1e-5);
        EXPECT_NEAR(Constant(32)[1], 64.0 * row.factor, 1e-4);
        EXPECT_NEAR(Constant(32)[2], 0.5 * row.factor, 1e-6);
        EXPECT_EQ(Constant(32)[3], 123.0f);
        // The dirty bits are packed 32 constants to a word, so constant 32 is bit 0 of word 1.
        EXPECT_EQ(w->dirty.constantDirty[1] & 1, 1u);
    }
}

// Fill mode 1 is D3DFILL_POINT and primitive type 4 a triangle list. The test walks through three
// calls: a change to points, a repeat that must mark nothing, and a change away from points.
TEST_F(PointsLinesTest, FillPointRendersPointsForTriangles) {
    Rs(D3DRS_FILLMODE, 1);
    c->primitiveType = 4;
    ApplyPrimitiveType(RSID_PRIMITIVE_TYPE, 1, c);
    // Shifts bind tighter than &, so this reads (pointWord >> 7) & 1. The same form is used for
    // the single-bit checks throughout.
    EXPECT_EQ(Ffps()->pointWord >> 7 & 1, 1u);
    EXPECT_TRUE(Marked(RSID_POINTSPRITEENABLE));
    EXPECT_TRUE(Marked(RSID_DEPTHBIAS));
    EXPECT_TRUE(Marked(RSID_ANTIALIASEDLINEENABLE));
    // Bits 5 to 8 of the vertex key hold the primitive type itself, 4 here, and not the points it
    // is drawn as.
    EXPECT_EQ(Ffps()->vertexKeyWord >> 5 & 0xF, 4u);
    // Unchanged: id 62 is not marked again.
    ClearMarks();
    ApplyPrimitiveType(RSID_PRIMITIVE_TYPE, 1, c);
    EXPECT_FALSE(Marked(RSID_POINTSPRITEENABLE));
    // A line list under FILLMODE POINT draws lines.
    c->primitiveType = 2;
    ApplyPrimitiveType(RSID_PRIMITIVE_TYPE, 1, c);
    EXPECT_EQ(Ffps()->pointWord >> 7 & 1, 0u);
    // The marks were cleared before the repeated call, which left this one unset, so it can only
    // come from the switch to the line list.
    EXPECT_TRUE(Marked(RSID_POINTSPRITEENABLE));
    EXPECT_EQ(w->support.pointsOrLines, 1);
}

// The kind-8 fill-mode handler does what the fill-mode handler does and also marks the viewport.
TEST_F(PointsLinesTest, KindEightFillModeAlsoMarksTheViewport) {
    const struct {
        void (*handler)(uint32_t, uint32_t, CONTEXT_3D*);
        bool viewport;
    } rows[] = {{ApplyFillMode, false}, {ApplyFillModeAlt, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.viewport);
        // Both rows run on the same context, so marks left by the first handler would otherwise
        // satisfy the depth bias check of the second.
        ClearMarks();
        Rs(D3DRS_FILLMODE, 2); // wireframe
        row.handler(RSID_FILLMODE, 0, c);
        EXPECT_TRUE(FieldIs(Reg(0x1F1C), 1u << 28, 1u << 28));
        EXPECT_EQ(Ffps()->vertexKeyWord >> 3 & 3, 2u);
        EXPECT_TRUE(Marked(RSID_DEPTHBIAS));
        EXPECT_EQ(Marked(RSID_VIEWPORT), row.viewport);
    }
}

// The kind-8 cull handler: CULLMODE marks only the vertex key; bit 26 follows the context's enable word and
// bit 27 the winding its cull-face and front-face words cull.
TEST_F(PointsLinesTest, KindEightCullModeFollowsTheContextsCullWords) {
    constexpr uint32_t kCullNone = 1, kCullCw = 2, kCullCcw = 3; // D3DCULL
    // The first four columns are inputs, the last four the results. Culling back faces while
    // counter-clockwise is front culls clockwise triangles, so bit 27 is 0 and the direction
    // kCullCw; culling front faces with the same winding gives the opposite. Key bit 14 is 1 just
    // in the rows whose CULLMODE is clockwise. The third row culls although CULLMODE is NONE, and
    // the last still reports a direction although its enable word is 0.
    struct Row {
        uint32_t cullMode, enable, cullFace, frontFace;
        uint32_t keyBit14, bit26, bit27, direction;
    } rows[] = {
        {kCullCw, 1, CONTEXT3D_KIND8_CULL_BACK, CONTEXT3D_KIND8_FRONT_CCW, 1, 1, 0, kCullCw},
        {kCullCcw, 1, CONTEXT3D_KIND8_CULL_BACK, CONTEXT3D_KIND8_FRONT_CW, 0, 1, 1, kCullCcw},
        {kCullNone, 1, CONTEXT3D_KIND8_CULL_FRONT, CONTEXT3D_KIND8_FRONT_CW, 0, 1, 0, kCullCw},
        {kCullCw, 0, CONTEXT3D_KIND8_CULL_FRONT, CONTEXT3D_KIND8_FRONT_CCW, 1, 0, 1, kCullCcw},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cullMode << " " << row.cullFace << " " << row.frontFace);
        Rs(D3DRS_CULLMODE, row.cullMode);
        c->kind8.cullEnable = row.enable;
        c->kind8.cullFace = row.cullFace;
        c->kind8.frontFace = row.frontFace;
        // Starts each row with an empty dirty list, so that the check of entry 9 proves this call
        // marked it and not an earlier row.
        w->dirty = HW_REG_DIRTY_LIST{};
        ApplyCullModeAlt(RSID_CULLMODE, 0, c);
        EXPECT_EQ(Ffps()->vertexKeyWord >> 14 & 1, row.keyBit14);
        EXPECT_EQ(Reg(0x1F1C) >> 26 & 1, row.bit26);
        EXPECT_EQ(Reg(0x1F1C) >> 27 & 1, row.bit27);
        EXPECT_EQ(c->kind8.cullDirection, row.direction);
        EXPECT_EQ(w->dirty.entries[9].dirty, 1);
    }
}

// Smoothing needs a line primitive as well as the render state, and applications 177 and 333 have
// it off even for lines. Application 178 is the control: an application number by itself changes
// nothing.
TEST_F(PointsLinesTest, PointListTurnsSmoothingOff) {
    struct Row {
        const char* what;
        uint32_t app;
        uint32_t type;
        uint32_t smooth;
    } rows[] = {{"line list", 0, 2, 1},
                {"point list", 0, 1, 0},
                {"application 177", 177, 2, 0},
                {"application 333", 333, 3, 0},
                {"application 178", 178, 2, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows share one test body, so the fixture is rebuilt by hand. Otherwise the application
        // set by one row would still be in force in the next. The last SetUp is paired with the
        // TearDown that the framework runs.
        TearDown();
        SetUp();
        if (row.app)
            Application(row.app);
        Rs(D3DRS_ANTIALIASEDLINEENABLE, 1);
        c->primitiveType = 4;
        ApplyPrimitiveType(RSID_PRIMITIVE_TYPE, 1, c);
        // The type is changed without calling ApplyPrimitiveType again, so the smoothing handler
        // has to read the context's current type and not rely on what the triangle list left
        // behind.
        c->primitiveType = row.type;
        ApplyAntialiasedLine(RSID_ANTIALIASEDLINEENABLE, 1, c);
        // One decision is stored in five places, three software words and two registers, and they
        // have to agree. The fog word bit checked last is set whether or not the lines are
        // smoothed.
        EXPECT_EQ(Ffps()->lineSmoothing, row.smooth);
        EXPECT_EQ(Ffps()->outputFlags & 1, row.smooth);
        EXPECT_EQ(Ffps()->outputWord >> 6 & 1, row.smooth);
        EXPECT_TRUE(FieldIs(Reg(0x2888), 1u << 5, row.smooth << 5));
        EXPECT_TRUE(FieldIs(Reg(0x1F1C), 1u << 21, row.smooth << 21));
        EXPECT_EQ(w->support.fogWord >> 4 & 1, 1u);
    }
}

// ---- fog

struct FogRange {
    uint32_t k, n, startField;
    double lo, hi;
};

// The range of a table fog from the formulas, in double precision.
FogRange RangeOf(double s, double e) {
    uint32_t n = 0;
    // Rounds the end up to a power of two: 7.24 gives n = 3 and 100 gives n = 7. The limit of 18
    // caps the range at 262144.
    while (n < 18 && std::pow(2.0, n) < e)
        ++n;
    const double top = std::pow(2.0, n);
    uint32_t k = 0;
    if (n != 0 && s >= 1.0) {
        k = n;
        for (int j = static_cast<int>(n) - 1; j >= 0; --j)
            if (std::pow(2.0, j) < top - s) {
                k = n - j;
                break;
            }
    }
    // A start below 1 is given the exponent -1, which yields the field 126 and also keeps log2
    // away from zero.
    const int f = s < 1.0 ? -1 : static_cast<int>(std::floor(std::log2(s)));
    double g = std::pow(2.0, n - k);
    // Each step doubles the width and lowers k by one, until the lower edge is no higher than the
    // start's power of two. At k = 0 the edge is 0 and the loop has to stop.
    while (k > 0 && std::pow(2.0, f) < top - g) {
        g *= 2;
        --k;
    }
    return {k, n, static_cast<uint32_t>(f + 127), top - g, top};
}

// The 64 one-byte entries lie in pairs of words: of each eight, the even ones fill the first word
// and the odd ones the second. Entry 13 has j = 1 and r = 5, so it is byte 2 of register 0x280C.
// Entry 63 ends the table in 0x283C, which makes 16 words.
uint8_t Entry(RsTest& t, uint32_t i) {
    const uint32_t j = i / 8, r = i % 8;
    const uint32_t reg = t.Reg(0x2800 + 8 * j + 4 * (r & 1));
    return static_cast<uint8_t>(reg >> (8 * (r / 2)));
}

class FogTest : public RsTest {};

TEST_F(FogTest, ExpTableOverTheComputedRange) {
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGTABLEMODE, 1);
    RsF(D3DRS_FOGDENSITY, 1.0f);
    c->wNear = 1.0f;
    c->wFar = 1000.0f;
    ApplyFogRange(RSID_FOGSTART, 1, c);
    // With density 1 the computed end is the near W of 1 plus 6.238324. RangeOf then gives n = 3
    // and widens k down to 0, so the table covers 0 to 8 and each entry is a step of 0.125.
    const double e = 1.0 + 6.238324; // 7.238324
    const FogRange r = RangeOf(1.0, e);
    ASSERT_EQ(r.n, 3u);
    const uint32_t range = Reg(0x2880);
    EXPECT_EQ(range & 31, r.k);
    EXPECT_EQ(range >> 5 & 31, 3u);
    EXPECT_EQ(range >> 10 & 0xFF, r.startField);
    // The end is stored as a biased exponent too: 127 + 3 = 130.
    EXPECT_EQ(range >> 18 & 0xFF, 130u);
    for (uint32_t i = 0; i < 64; ++i) {
        const double z = r.lo + i / 64.0 * (r.hi - r.lo);
        // Entries are truncated, not rounded. Entry 8 is z = 1, where exp(-1) * 255 = 93.8 is
        // stored as 93.
        EXPECT_EQ(Entry(*this, i), static_cast<uint32_t>(std::exp(-z) * 255.0)) << i;
    }
    EXPECT_TRUE(BlockDirty(33));
    EXPECT_EQ(w->dirty.entries[33].length, 16u);
    EXPECT_TRUE(BlockDirty(35));
}

TEST_F(FogTest, LinearTableZeroToHundred) {
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGTABLEMODE, 3);
    RsF(D3DRS_FOGSTART, 0.0f);
    RsF(D3DRS_FOGEND, 100.0f);
    c->wNear = 1.0f;
    c->wFar = 1000.0f;
    ApplyFogRange(RSID_FOGSTART, 1, c);
    // An end of 100 rounds up to 128, so n = 7 and the end field is 127 + 7 = 134; a start of 0
    // gives k = 0 and the field 126. Entries are then 2 apart, and entry 49 at z = 98 holds 0.02 *
    // 255 = 5.1, cut to 5.
    EXPECT_EQ(Reg(0x2880), 0u | 7u << 5 | 126u << 10 | 134u << 18);
    EXPECT_EQ(Entry(*this, 0), 255);
    EXPECT_EQ(Entry(*this, 49), 5);
    for (uint32_t i = 0; i < 64; ++i) {
        const double z = 2.0 * i;
        const double factor = z >= 100.0 ? 0.0 : z <= 0.0 ? 1.0 : (100.0 - z) / 100.0;
        EXPECT_EQ(Entry(*this, i), static_cast<uint32_t>(factor * 255.0)) << i;
    }
}

// Degenerate input must still give an n within 0 to 18. An end of 1e6 exceeds 2^18 and is capped,
// the equal start and end of 50 give 64 as the top, and a NaN end gives n = 0.
TEST_F(FogTest, BadRangesStayBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        uint32_t mode;
        float density, start, end;
        uint32_t patch2H;
        uint32_t n;
        int entry0; // -1: not checked
    } rows[] = {
        {"density 0 under 2H bit 5", 1, 0.0f, 0, 0, 1u << 5, 18, 255},
        {"negative density saturates", 1, -1.0f, 0, 0, 1u << 5, 0, 255},
        {"NaN density", 2, nan, 0, 0, 1u << 5, 0, 0},
        {"FOGEND beyond 2^18", 3, 0, 0.0f, 1e6f, 0, 18, 255},
        {"FOGSTART = FOGEND", 3, 0, 50.0f, 50.0f, 0, 6, 255},
        {"NaN FOGEND", 3, 0, 0.0f, nan, 0, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        Patch(GAME_PATCH_2_HIGH, row.patch2H);
        RsF(D3DRS_FOGDENSITY, row.density);
        RsF(D3DRS_FOGSTART, row.start);
        RsF(D3DRS_FOGEND, row.end);
        c->wNear = 1.0f;
        c->wFar = 1000.0f;
        BuildFogTable(c, row.mode);
        EXPECT_EQ(Reg(0x2880) >> 5 & 31, row.n);
        if (row.entry0 >= 0) {
            EXPECT_EQ(Entry(*this, 0), row.entry0);
        }
    }
}

// Source 2 stands for a table over the fixed range 0 to 1 and source 0 for one over the computed
// range. The rows come mostly in pairs that differ in one input, to pin down where the choice
// flips, as for application 196 when FOGEND goes from 1 to 2.
TEST_F(FogTest, FixedRangeSources) {
    struct Row {
        const char* what;
        uint32_t app;
        uint32_t range;
        float wNear, wFar, start, end;
        uint32_t mode;
        uint32_t source;
    } rows[] = {
        {"W 1 and 1", 0, 0, 1, 1, 0, 1, 1, 2},
        {"W 1 to 1000", 0, 0, 1, 1000, 0, 100, 1, 0},
        {"range fog, W 1 and 1", 0, 1, 1, 1, 0, 1, 1, 2},
        {"range fog, LINEAR", 0, 1, 1, 1, 0, 1, 3, 0},
        {"application 372", 372, 0, 1, 1000, 0, 1, 1, 2},
        {"application 196, 0 to 1", 196, 0, 1, 1000, 0, 1, 3, 2},
        {"application 196, 0 to 2", 196, 0, 1, 1000, 0, 2, 3, 0},
        {"W of mixed signs", 0, 0, -1, 1000, 0, 1, 2, 2},
        {"W of mixed signs, LINEAR", 0, 0, -1, 1000, 0, 1, 3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        if (row.app)
            Application(row.app);
        Rs(48, row.range); // RANGEFOGENABLE
        RsF(D3DRS_FOGDENSITY, 1.0f);
        RsF(D3DRS_FOGSTART, row.start);
        RsF(D3DRS_FOGEND, row.end);
        c->wNear = row.wNear;
        c->wFar = row.wFar;
        // Called directly with the mode as an argument, so the rows need neither FOGENABLE nor
        // FOGTABLEMODE.
        BuildFogTable(c, row.mode);
        EXPECT_TRUE(FieldIs(Reg(0x2888), 7u << 29, row.source << 29));
        if (row.source == 2) { // the table covers [0, 1]; entry 32 is z = 0.5
            // At z = 0.5 with density 1, EXP gives 0.6065 and a byte of 154, EXP2 squares the
            // distance and gives 198, and LINEAR from 0 to 1 gives 127.
            const double factor = row.mode == 3   ? (row.end - 0.5) / (row.end - row.start)
                                  : row.mode == 2 ? std::exp(-0.25)
                                                  : std::exp(-0.5);
            EXPECT_EQ(Entry(*this, 32), static_cast<uint32_t>(factor * 255.0));
        }
    }
}

TEST_F(FogTest, VertexFogConstant) {
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGVERTEXMODE, 3);
    RsF(D3DRS_FOGDENSITY, 0.5f);
    RsF(D3DRS_FOGSTART, 10.0f);
    RsF(D3DRS_FOGEND, 50.0f);
    ApplyFogRange(RSID_FOGSTART, 1, c);
    EXPECT_NEAR(Constant(34)[0], 0.5 * 1.201122, 1e-6);
    // Components 1 and 3 are end / (end - start) and 1 / (end - start). Taking z times the second
    // from the first, 1.25 - 0.025 z, gives 1 at the start of 10 and 0 at the end of 50.
    EXPECT_NEAR(Constant(34)[1], 50.0 / 40.0, 1e-6);
    EXPECT_NEAR(Constant(34)[2], 0.5 * 1.442694, 1e-6);
    EXPECT_NEAR(Constant(34)[3], 1.0 / 40.0, 1e-7);
    EXPECT_EQ(w->dirty.constantDirty[1] >> 2 & 1, 1u);
    // Equal start and end would divide by zero, so both linear components are expected to be 0.
    RsF(D3DRS_FOGSTART, 50.0f);
    ApplyFogRange(RSID_FOGSTART, 1, c);
    EXPECT_EQ(Constant(34)[1], 0.0f);
    EXPECT_EQ(Constant(34)[3], 0.0f);
    // Fog off: nothing.
    Constant(34)[0] = 9.0f;
    Rs(D3DRS_FOGENABLE, 0);
    ApplyFogRange(RSID_FOGSTART, 1, c);
    EXPECT_EQ(Constant(34)[0], 9.0f);
}

TEST_F(FogTest, FogStateWords) {
    SetTarget(SURFACE_FORMAT_R5G6B5);
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGVERTEXMODE, 1); // EXP
    Rs(48, 1);                  // RANGEFOGENABLE
    ApplyFogState(RSID_FOGENABLE, 1, c);
    EXPECT_EQ(Ffps()->outputMode & 3, 2u);
    EXPECT_EQ(Ffps()->vertexFlags & 0x60, 0x60u);
    // Compared as a whole word, so stray inputs fail as well. The second half expects only bit 31,
    // which shows that bits 1 and 28 do not survive the change of target and range fog.
    EXPECT_EQ(Ffps()->generationInputs, (1u << 1) | (1u << 28));
    EXPECT_EQ(Ffps()->vertexFogMode, 2u);
    EXPECT_EQ(Ffps()->outputWord >> 27 & 1, 1u);
    EXPECT_TRUE(Marked(RSID_FOGSTART));
    EXPECT_TRUE(Marked(RSID_FOG_BLEND));
    EXPECT_EQ(w->support.fogWord >> 8 & 1, 1u);
    EXPECT_EQ(w->support.flags & (1u << 16), 1u << 16);
    // A float target takes the fog into the pixel program.
    SetTarget(SURFACE_FORMAT_R32F);
    Rs(48, 0);
    ApplyFogState(RSID_FOGENABLE, 1, c);
    EXPECT_EQ(Ffps()->outputMode & 3, 1u);
    EXPECT_EQ(Ffps()->outputWord >> 1 & 1, 1u);
    EXPECT_EQ(Ffps()->generationInputs, 1u << 31);
}

TEST_F(FogTest, SoftwareFogSource) {
    struct Row {
        const char* what;
        uint32_t vertexMode, tableMode, fvf;
        int32_t shader;
        uint32_t source; // 0xFF: left to the table
    } rows[] = {
        {"vertex mode", 3, 0, 0x2, 0, 3},   {"pretransformed", 0, 0, 0x4, 0, 3},
        {"vertex shader", 0, 0, 0x2, 5, 3}, {"fog input", 0, 0, 0x2002, 0, 3},
        {"none", 0, 0, 0x2, 0, 4},          {"XYZB1 is not pretransformed", 0, 0, 0x6, 0, 4},
        {"table fog", 0, 1, 0x2, 0, 0xFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        VS_DECL_RECORD decl{};
        decl.Decl.FvfCode = row.fvf;
        c->currentDecl = &decl;
        c->currentVertexShader = row.shader;
        Rs(D3DRS_FOGENABLE, 1);
        Rs(D3DRS_FOGVERTEXMODE, row.vertexMode);
        Rs(D3DRS_FOGTABLEMODE, row.tableMode);
        ApplyFogStateSwTnl(RSID_FOGENABLE, 1, c);
        if (row.source == 0xFF) {
            EXPECT_TRUE(Marked(RSID_FOGSTART));
            // An empty field means that no bit of the register may change. With table fog the
            // handler only marks the fog range, whose own handler picks the source.
            EXPECT_TRUE(FieldIs(Reg(0x2888), 0, 0));
        } else {
            EXPECT_TRUE(FieldIs(Reg(0x2888), 7u << 29, row.source << 29));
        }
        EXPECT_TRUE(Marked(RSID_FOG_BLEND));
        EXPECT_TRUE(BlockDirty(37));
        // The record is local to this pass of the loop. The pointer has to be dropped before the
        // next TearDown, or the context would still refer to a destroyed object.
        c->currentDecl = nullptr;
    }
}

TEST_F(FogTest, ColorAndSpecular) {
    Rs(D3DRS_FOGCOLOR, 0x80FF0000);
    ApplyFogColor(RSID_FOGCOLOR, 1, c);
    EXPECT_EQ(Reg(0x2894), 0x80FF0000u);
    EXPECT_EQ(w->block.pixel.slots[0][PIXEL_SLOT_X] & 0xFFF, 1024u);
    EXPECT_TRUE(BlockDirty(40));
    Rs(D3DRS_SPECULARENABLE, 1);
    c->vertexColorWord = 1;
    ApplySpecularEnable(RSID_SPECULARENABLE, 1, c);
    EXPECT_EQ(Ffps()->vertexFlags & ((1u << 1) | (1u << 15)), (1u << 1) | (1u << 15));
    EXPECT_EQ(Ffps()->outputWord >> 3 & 1, 1u);
    EXPECT_EQ(c->validateFlags & 4, 4u);
    Rs(D3DRS_SPECULARENABLE, 0);
    // This relies on the hardware handler having set both bits just above: the software handler
    // clears the output bit but must leave vertex flag bit 1 as it was.
    ApplySpecularEnableSwTnl(RSID_SPECULARENABLE, 1, c);
    EXPECT_EQ(Ffps()->outputWord >> 3 & 1, 0u);
    EXPECT_EQ(Ffps()->vertexFlags >> 1 & 1, 1u); // the software path keeps the vertex flags
}

} // namespace
} // namespace orx_test
